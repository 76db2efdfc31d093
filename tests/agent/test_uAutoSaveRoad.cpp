// The save road: the form readers, which window a "saveLogin" leads to on vaults of both
// formats, and what the save windows write.
#include "agent/app/uAutoSaveRoad.h"
#include "agent/app/uAutoSaveWrites.h"

#include "foundation/uJSONParser.h"
#include "foundation/uSettings.h"
#include "tests/agent/PopupTestVault.h"
#include "vault/uItems.h"
#include "vault/uLoginFields.h"

namespace lm::test {
namespace {

// The caller owns the result and must keep it while it uses a raw pointer taken from it. Text that
// doesn't parse fails the test but still returns null.
std::unique_ptr<TJSONObject> Json(const QByteArray& text)
{
    auto object = ParseJSONObject(text);
    EXPECT_TRUE(object) << text.constData();
    return object;
}

// Pastes its arguments in unescaped, so they must hold no quotes or backslashes. The arguments
// username, T, u and ann give {"designation":"username","type":"T","name":"u","value":"ann"}.
QByteArray Field(const char* designation, const char* type, const char* name, const char* value)
{
    return QByteArray(R"({"designation":")") + designation + R"(","type":")" + type + R"(","name":")" + name +
           R"(","value":")" + value + R"("})";
}

QByteArray Contents(std::initializer_list<QByteArray> fields)
{
    QByteArrayList list(fields);
    return "{\"fields\":[" + list.join(',') + "]}";
}

TEST(AutoSaveReaders, FormReadersTable)
{
    struct Case
    {
        QByteArray contents;
        QString userName;
        QString password;
        QString otherName;
        QString otherValue;
    };
    // Values made only of stars count as masked, not real. In the second row "***" is passed over
    // for "Real"; in the third both are masked, so the password is the last, "***", and the other
    // password the first, "**".
    const Case cases[] = {
        {Contents({Field("username", "T", "u", "ann"), Field("password", "P", "p", "Pw1")}), "ann", "Pw1",
         "p", "Pw1"},
        // The first real password, else the last one.
        {Contents({Field("password", "P", "a", "***"), Field("password", "P", "b", "Real")}), "", "Real", "b",
         "Real"},
        // None real: the last for the password, the first in form order for the other password.
        {Contents({Field("password", "P", "a", "**"), Field("password", "P", "b", "***")}), "", "***", "",
         "**"},
        // A change-password form: the other password is the last one that differs.
        {Contents({Field("USERNAME", "T", "u", "bob"), Field("password", "P", "old", "Old1"),
                   Field("", "P", "new", "New1"), Field("", "P", "confirm", "New1")}),
         "bob", "Old1", "confirm", "New1"},
        {"{}", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contents.constData());
        const auto secure = Json(c.contents);
        // The designation is matched without regard to case: the change-password row writes
        // USERNAME and still yields bob.
        EXPECT_EQ(FormUserName(secure.get()), c.userName);
        // The reader returns an object even when the form has no password, as for "{}", so its
        // text can be read without a null check.
        EXPECT_EQ(FormPassword(secure.get())->Text(), c.password);
        const TLastPassword other = FormOtherPassword(secure.get(), NewSecureStringW(u""));
        EXPECT_EQ(other.Name, c.otherName);
        EXPECT_EQ(other.Value->Text(), c.otherValue);
    }
    // Given the old password, a new one differing only in letter case still counts.
    const auto secure =
        Json(Contents({Field("password", "P", "old", "Secret"), Field("", "P", "new", "SECRET")}));
    EXPECT_EQ(FormOtherPassword(secure.get(), NewSecureStringW(u"Secret")).Value->Text(), "SECRET");
    const auto same =
        Json(Contents({Field("password", "P", "old", "Secret"), Field("", "P", "new", "Secret")}));
    // Neither field differs from the old password, yet the reader still returns one. A caller has
    // to compare it with the old password to learn that nothing changed.
    const TLastPassword none = FormOtherPassword(same.get(), NewSecureStringW(u"Secret"));
    EXPECT_EQ(none.Value->Text(), "Secret");
}

TEST(AutoSaveReaders, SaveTitleFallsBackToHostThenOverview)
{
    const auto answer = Json(R"({"overview":{"title":"From library"}})");
    const auto login = Json(R"({"tabURL":"https://www.shop.example.com/a","overview":{"title":"Page"}})");
    // The library's title wins over both the host and the page's own title.
    EXPECT_EQ(SaveTitle(*login, answer.get()), "From library");
    EXPECT_EQ(SaveTitle(*login, nullptr), "shop.example.com");
    const auto noTab = Json(R"({"overview":{"title":"Page"}})");
    EXPECT_EQ(SaveTitle(*noTab, nullptr), "Page");
}

// Runs DecideSaveLogin against a real test vault, with hooks in place of the windows. The hooks do
// what a user would, and m_modal follows how many modal sections are open.
class AutoSaveRoad : public PopupVault
{
  protected:
    void SetUp() override
    {
        PopupVault::SetUp();
        // Each setting the tests rely on is written again here, and the ignore list emptied,
        // because some tests change them and must not affect the next one.
        WriteSettingBool(siAutoSave, true);
        WriteSettingBool(siAutoSaveLocked, true);
        WriteSettingBool(siSecureDesktop, false);
        SaveIgnoreList({});
        m_hooks.componentsPresent = [] { return true; };
        m_hooks.vaultUsable = [](TKeychain&) { return true; };
        m_hooks.beginModal = [this] { ++m_modal; };
        m_hooks.endModal = [this] { --m_modal; };
    }

    // Pastes `secure` in as raw JSON, so a test can pass any kind of value, not just an object.
    // The request holds a plain pointer to the payload, which therefore has to live until the
    // decision is made.
    TSaveDecision Decide(const QByteArray& context, const QByteArray& secure,
                         const QByteArray& tab = "https://shop.example.com/login")
    {
        const auto payload = Json(
            "{\"context\":\"" + context + "\",\"login\":{\"tabURL\":\"" + tab +
            "\",\"overview\":{\"location\":\"\",\"title\":\"Shop\"},\"secureContents\":" + secure + "}}");
        TSaveLoginRequest request;
        request.payload = payload.get();
        request.sourceName = "test";
        TSaveDecision decision = DecideSaveLogin(&Vault(), request, m_hooks);
        // Checked after every decision: whichever way the road ends, each beginModal must have
        // been matched by an endModal.
        EXPECT_EQ(m_modal, 0);
        return decision;
    }

    TSaveRoadHooks m_hooks;
    int m_modal = 0;
};

const QByteArray kAnn =
    Contents({Field("username", "T", "u", "ann"), Field("password", "P", "p", "Typed-Pa55")});

TEST_P(AutoSaveRoad, ContextsOnAnEmptyVault)
{
    for (const char* context : {"auto-save", "manual-save", "change-password"}) {
        SCOPED_TRACE(context);
        const TSaveDecision d = Decide(context, kAnn);
        EXPECT_EQ(d.window, TSaveWindow::Save2);
        // The payload's own title is "Shop", but the host of the tab URL comes first.
        EXPECT_EQ(d.title, "shop.example.com");
        EXPECT_EQ(d.urls, "https://shop.example.com/login");
        EXPECT_EQ(d.password->Text(), "Typed-Pa55");
        // A position is set only when a Save1 window came before, and an unlocked vault needs
        // none.
        EXPECT_FALSE(d.position);
    }
}

TEST_P(AutoSaveRoad, StarsOnlyShowNothingUnlessManual)
{
    const QByteArray stars = Contents({Field("password", "P", "p", "*****")});
    EXPECT_EQ(Decide("auto-save", stars).window, TSaveWindow::None);
    EXPECT_EQ(Decide("manual-save", stars).window, TSaveWindow::Save2);
    // The ignore list and setting AutoSave hold back all but manual saves.
    SaveIgnoreList({"example.com"});
    // The entry example.com also covers the subdomain shop.example.com. The same login opened
    // Save2 for auto-save on an empty vault, so the list alone makes the difference.
    EXPECT_EQ(Decide("auto-save", kAnn).window, TSaveWindow::None);
    EXPECT_EQ(Decide("manual-save", kAnn).window, TSaveWindow::Save2);
}

TEST_P(AutoSaveRoad, KnownLoginsShowNothing)
{
    Add(1, "Shop", "https://shop.example.com/login", 0, kAnn);
    // The same contents a second time, and a known password while unlocked.
    EXPECT_EQ(Decide("manual-save", kAnn).window, TSaveWindow::None);
    EXPECT_EQ(Decide("auto-save", kAnn).window, TSaveWindow::None);
    // Differs from the stored password only in letter case, which makes it a new password and so
    // worth offering.
    const QByteArray otherCase =
        Contents({Field("username", "T", "u", "ann"), Field("password", "P", "p", "typed-pa55")});
    EXPECT_EQ(Decide("auto-save", otherCase).window, TSaveWindow::Save2);
}

TEST_P(AutoSaveRoad, ALoginSavedFromTheFormIsNotOfferedAgain)
{
    TSaveLoginData data;
    data.title = "Shop";
    data.urls = "https://shop.example.com/login";
    data.detailsText = NewSecureStringA(kAnn);
    // The two callbacks do nothing here. A UUID that isn't empty shows the item was really
    // created, without which the next check would prove nothing.
    ASSERT_FALSE(CreateSavedLogin(Vault(), data, {[] {}, [](const QByteArray&) {}}).isEmpty());
    EXPECT_EQ(Decide("manual-save", kAnn).window, TSaveWindow::None);
    // Same site and user name but another password, so the saved login no longer counts as the
    // same one.
    const QByteArray changed =
        Contents({Field("username", "T", "u", "ann"), Field("password", "P", "p", "Other")});
    EXPECT_EQ(Decide("manual-save", changed).window, TSaveWindow::Save2);
}

TEST_P(AutoSaveRoad, ChangePasswordShowsSave3ForAnyDifference)
{
    // The stored password equals the form's old one, which lets the road tie the form to this item
    // and return its UUID for the update.
    const QByteArray uuid = Add(1, "Shop", "https://shop.example.com/login", 0, LoginJson("ann", "Secret"));
    const auto form = [](const char* next) {
        return Contents({Field("username", "T", "u", "ann"), Field("password", "P", "old", "Secret"),
                         Field("", "P", "new", next)});
    };
    // From "Secret" to "SECRET" only the case changes, and that is enough for Save3. The new
    // password goes in `password` and the stored one in `oldPassword`.
    TSaveDecision d = Decide("change-password", form("SECRET"));
    ASSERT_EQ(d.window, TSaveWindow::Save3);
    EXPECT_EQ(d.password->Text(), "SECRET");
    EXPECT_EQ(d.oldPassword->Text(), "Secret");
    EXPECT_EQ(d.loginUuid, uuid);
    EXPECT_EQ(d.userName, "ann");
    // Old and new are equal, so there is nothing to update and no window.
    EXPECT_EQ(Decide("change-password", form("Secret")).window, TSaveWindow::None);
}

TEST_P(AutoSaveRoad, LockedWithoutSecureDesktopShowsSave1ThenSave2AtItsPlace)
{
    Vault().Lock(0);
    int shown = 0;
    // Plays the user who unlocks in the first window. The vault is open when the hook returns, and
    // the point it returns is where Save2 is to appear, hence the position of 33, 44 below.
    m_hooks.showSave1 = [&](const TSave1Args& args) -> std::optional<QPoint> {
        ++shown;
        // The window must run inside a modal section; Decide checks that it is closed again
        // afterwards.
        EXPECT_EQ(m_modal, 1);
        EXPECT_EQ(args.title, "shop.example.com");
        EXPECT_TRUE(m_vault.Unlock(VaultPassword()));
        return QPoint(33, 44);
    };
    const TSaveDecision d = Decide("manual-save", kAnn);
    EXPECT_EQ(shown, 1);
    ASSERT_EQ(d.window, TSaveWindow::Save2);
    EXPECT_EQ(d.position, QPoint(33, 44));
    // Cancelled: nothing.
    m_vault.Lock(0);
    m_hooks.showSave1 = [](const TSave1Args&) -> std::optional<QPoint> { return std::nullopt; };
    EXPECT_EQ(Decide("manual-save", kAnn).window, TSaveWindow::None);
}

TEST_P(AutoSaveRoad, LockedWithSecureDesktopAnswers)
{
    WriteSettingBool(siSecureDesktop, true);
    int save1 = 0;
    m_hooks.showSave1 = [&](const TSave1Args&) -> std::optional<QPoint> {
        ++save1;
        return std::nullopt;
    };
    int retries = 0;
    m_hooks.askRetryUnlock = [&](quintptr) {
        ++retries;
        return true;
    };
    QList<QString> answers;
    // Each call uses up one scripted answer. "-1" and "0" are returned as those codes; other text
    // is handed over as the typed password with result 1. The list must hold an answer for each
    // prompt, since takeFirst needs a list that isn't empty.
    m_hooks.secureDesktopLogin = [&](quintptr, const QString& title, ISecureStringW& password) {
        EXPECT_EQ(title, "Unlock to save this Login");
        EXPECT_EQ(m_modal, 1);
        const QString next = answers.takeFirst();
        if (next == "-1" || next == "0")
            return next.toInt();
        password = NewSecureStringW(next);
        return 1;
    };
    Vault().Lock(0);
    // Minus one makes the road fall back to the Save1 window, so save1 rises to 1. That hook
    // returns no point, which counts as cancelled.
    answers = {"-1"};
    EXPECT_EQ(Decide("manual-save", kAnn).window, TSaveWindow::None);
    EXPECT_EQ(save1, 1);
    // Zero ends the road at once: save1 stays at 1, so no other window was tried.
    answers = {"0"};
    EXPECT_EQ(Decide("manual-save", kAnn).window, TSaveWindow::None);
    EXPECT_EQ(save1, 1);
    // The wrong password fails to unlock, askRetryUnlock is asked once and says yes, and the
    // second answer opens the vault. The road then goes on to Save2 without showing Save1.
    answers = {"wrong", VaultPassword()->Text()};
    const TSaveDecision d = Decide("manual-save", kAnn);
    EXPECT_EQ(retries, 1);
    EXPECT_EQ(save1, 1);
    EXPECT_EQ(d.window, TSaveWindow::Save2);
    EXPECT_FALSE(m_vault.IsLocked());
}

TEST_P(AutoSaveRoad, KnownUserNameWhileLockedShowsNothing)
{
    TSaveLoginData data;
    data.title = "Shop";
    data.urls = "https://shop.example.com/login";
    data.detailsText = NewSecureStringA(kAnn);
    ASSERT_FALSE(CreateSavedLogin(Vault(), data, {[] {}, [](const QByteArray&) {}}).isEmpty());
    m_vault.Lock(0);
    // Would let the road go on if it were asked, so the result None doesn't come from a cancelled
    // window.
    m_hooks.showSave1 = [](const TSave1Args&) -> std::optional<QPoint> { return QPoint(); };
    EXPECT_EQ(Decide("auto-save", kAnn).window, TSaveWindow::None);
}

TEST_P(AutoSaveRoad, MalformedInputShowsNothing)
{
    // A form of 3000 otherwise valid fields, to show that sheer size is turned down as well as a
    // wrong shape.
    QByteArray many = "{\"fields\":[";
    for (int i = 0; i < 3000; ++i)
        many += (i ? "," : "") + Field("", "T", "f", "v");
    many += "]}";
    for (const QByteArray& secure : {QByteArray("[]"), QByteArray("\"text\""), QByteArray(R"({"fields":{}})"),
                                     QByteArray(R"({"fields":[{"designation":"password","value":7}]})"),
                                     QByteArray(R"({"fields":[3]})"), many}) {
        SCOPED_TRACE(secure.left(60).constData());
        // Uses manual-save because it is the most willing context, opening a window even for a
        // password of stars. None here therefore comes from the malformed contents.
        EXPECT_EQ(Decide("manual-save", secure).window, TSaveWindow::None);
    }
    // Built by hand because Decide always makes `login` an object, and this case needs it to be a
    // string.
    const auto payload = Json(R"({"context":"manual-save","login":"x"})");
    TSaveLoginRequest request;
    request.payload = payload.get();
    EXPECT_EQ(DecideSaveLogin(&Vault(), request, m_hooks).window, TSaveWindow::None);
}

// Runs every test of the fixture twice, once for each of the two vault formats.
INSTANTIATE_TEST_SUITE_P(Formats, AutoSaveRoad, ::testing::Bool(), FormatName);

} // namespace
} // namespace lm::test
