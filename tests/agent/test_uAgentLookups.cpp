// The agent's vault lookups: whether saving may be offered, finding a stored login by user name
// or password, the equivalent domains, and where windows and the main program are.
#include "agent/app/uAgentLookups.h"

#include "foundation/uDomain.h"
#include "foundation/uSettings.h"
#include "tests/vault/Format3Vault.h"
#include "tests/vault/LmVaultUnlocked.h"
#include "vault/uKeychain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace lm::test {
namespace {

// The text lives in one static buffer, so the pointer holds only until the next call: use or copy
// it before asking for another login. User and password go in unescaped, so a quote or backslash
// in either would break the JSON.
const char* LoginDetails(const char* user, const char* password)
{
    static QByteArray text;
    text = QByteArray(R"({"fields":[{"designation":"username","name":"u","value":")") + user +
           R"("},{"designation":"password","name":"p","value":")" + password + R"("}]})";
    return text.constData();
}

// A real lmvault vault opened by the vault object the agent holds.
class AgentLookups : public LmVaultUnlocked
{
  protected:
    // The items must be written before this call, as the tests do, since the agent's vault is a
    // separate object from the one that writes them. With unlock false the vault stays locked. A
    // failed assertion here leaves only this helper, not the test that called it.
    void OpenAgentVault(bool unlock = true)
    {
        m_agentVault.Open(m_folder);
        if (unlock) {
            ASSERT_TRUE(m_agentVault.Unlock(VaultPassword()));
        }
    }

    TKeychain m_agentVault;
};

TEST_F(AgentLookups, FindLoginByPasswordComparesExactly)
{
    NewItem(1, LoginDetails("ann", "Secret1"), 'A', u"Shop", u"https://shop.example.com/login");
    NewItem(1, LoginDetails("bob", "null"), 'B', u"Other", u"https://other.org/");
    OpenAgentVault();
    const QStringList domains{"example.com"};
    TLmOverview found;
    EXPECT_TRUE(FindLoginByPassword(m_agentVault, NewSecureStringW(u"Secret1"), &domains, &found));
    EXPECT_EQ(found.Title, "Shop");
    // Differs from the stored password in the first letter's case alone, which is enough for no
    // match.
    EXPECT_FALSE(FindLoginByPassword(m_agentVault, NewSecureStringW(u"secret1"), &domains));
    const QStringList other{"other.org"};
    // "null" is an empty value, never a stored password.
    EXPECT_FALSE(FindLoginByPassword(m_agentVault, NewSecureStringW(u"null"), &other));
    EXPECT_FALSE(FindLoginByPassword(m_agentVault, NewSecureStringW(u""), &domains));
    // A null list of domains finds nothing; it does not mean every domain.
    EXPECT_FALSE(FindLoginByPassword(m_agentVault, NewSecureStringW(u"Secret1"), nullptr));
    // Passwords cannot be compared in a locked vault, so the same search that succeeded above now
    // answers false.
    m_agentVault.Lock(0);
    EXPECT_FALSE(FindLoginByPassword(m_agentVault, NewSecureStringW(u"Secret1"), &domains));
}

TEST_F(AgentLookups, SameLoginExistsComparesContentsExactly)
{
    const QByteArray contents = LoginDetails("ann", "Secret1");
    const QByteArray uuid = NewItem(1, contents, 'A', u"Shop", u"https://shop.example.com/login");
    OpenAgentVault();
    // The comparison starts from what the vault gives back, not from the text that was written, so
    // it does not depend on both being the same byte for byte.
    const ISecureStringA stored = m_agentVault.GetItemContents(uuid);
    ASSERT_TRUE(stored);
    const QByteArray text = stored->Text().view().toByteArray();
    // The scheme may differ in case, but the contents may not: below, one changed letter in the
    // password makes it another login.
    EXPECT_TRUE(SameLoginExists(m_agentVault, u"HTTPS://shop.example.com/login", text));
    QByteArray changed = text;
    changed.replace("Secret1", "secret1");
    EXPECT_FALSE(SameLoginExists(m_agentVault, u"https://shop.example.com/login", changed));
    EXPECT_FALSE(SameLoginExists(m_agentVault, u"", text));
    m_agentVault.Lock(0);
    EXPECT_FALSE(SameLoginExists(m_agentVault, u"https://shop.example.com/login", text));
}

// Of three generated passwords only the first agrees in both password and domain. The second
// differs by case and the third by site, and both must survive.
TEST_F(AgentLookups, TrashGeneratedPasswordsTrashesOnlyTheSamePassword)
{
    const QByteArray same =
        NewItem(5, R"({"password":"Secret1"})", 'A', u"Generated", u"https://example.com/");
    const QByteArray otherCase =
        NewItem(5, R"({"password":"secret1"})", 'B', u"Generated 2", u"https://example.com/");
    const QByteArray otherSite =
        NewItem(5, R"({"password":"Secret1"})", 'C', u"Generated 3", u"https://else.org/");
    OpenAgentVault();
    TrashGeneratedPasswords(m_agentVault, u"example.com", NewSecureStringW(u"Secret1"));
    // Looks among all items, so one in the trash can still be found. An item that is missing
    // altogether gives false, not a pass.
    const auto trashed = [&](const QByteArray& uuid) {
        TLmOverview overview;
        return m_agentVault.FindOverviewByUuid(uuid, overview, lmAll) && overview.Trashed;
    };
    EXPECT_TRUE(trashed(same));
    EXPECT_FALSE(trashed(otherCase));
    EXPECT_FALSE(trashed(otherSite));
}

TEST_F(AgentLookups, AutoSaveAllowedByIgnoreListAndLock)
{
    OpenAgentVault();
    WriteSettingBool(siAutoSave, true);
    // Patterns match the whole domain without regard to case, and the dot is literal. "example.*"
    // therefore covers "EXAMPLE.org" but not "examples.com", and "blocked.net" does not reach
    // "blocked.net.au".
    SaveIgnoreList({"example.*", "blocked.net"});
    const struct
    {
        const char* domain;
        bool allowed;
    } cases[] = {{"example.com", false}, {"EXAMPLE.org", false},   {"examples.com", true},
                 {"Blocked.NET", false}, {"blocked.net.au", true}, {"other.org", true}};
    for (const auto& c : cases)
        EXPECT_EQ(AutoSaveAllowed(m_agentVault, QString::fromUtf8(c.domain)), c.allowed) << c.domain;
    SaveIgnoreList({"*"});
    EXPECT_FALSE(AutoSaveAllowed(m_agentVault, u"any.org"));
    // Emptied so that only the lock and the two settings decide the rows below.
    SaveIgnoreList({});

    m_agentVault.Lock(0);
    // With a locked vault both settings must be on; siAutoSaveLocked alone does not allow saving.
    const struct
    {
        bool autoSave, autoSaveLocked, allowed;
    } locked[] = {{true, true, true}, {true, false, false}, {false, true, false}, {false, false, false}};
    for (const auto& c : locked) {
        WriteSettingBool(siAutoSave, c.autoSave);
        WriteSettingBool(siAutoSaveLocked, c.autoSaveLocked);
        EXPECT_EQ(AutoSaveAllowed(m_agentVault, u"other.org"), c.allowed) << c.autoSave << c.autoSaveLocked;
    }
}

TEST_F(AgentLookups, EnsureUnlockedAsksOnlyWhenLocked)
{
    OpenAgentVault(false);
    int asked = 0;
    QPoint seen;
    // Starts at 1 so that the 0 expected later must have come from the handler.
    quintptr seenOwner = 1;
    // Without a handler a locked vault reads as unlocked: callers test the lock again.
    EXPECT_TRUE(m_agentVault.EnsureUnlocked(0, QPoint(1, 2)));
    m_agentVault.SetOnUnlockRequest([&](TKeychain& sender, quintptr owner, QPoint point, bool& unlocked) {
        EXPECT_EQ(&sender, &m_agentVault);
        ++asked;
        seen = point;
        seenOwner = owner;
        unlocked = false;
    });
    // The overload with a point alone passes owner 0, and the one with an owner alone, below,
    // passes the point (0, 0).
    EXPECT_FALSE(m_agentVault.EnsureUnlocked(QPoint(5, 6)));
    EXPECT_EQ(seen, QPoint(5, 6));
    EXPECT_EQ(seenOwner, 0u);
    EXPECT_FALSE(m_agentVault.EnsureUnlocked(quintptr(7)));
    EXPECT_EQ(seen, QPoint(0, 0));
    EXPECT_EQ(seenOwner, 7u);
    ASSERT_TRUE(m_agentVault.Unlock(VaultPassword()));
    // Once unlocked, the call answers true without asking, so the count stays at the two earlier
    // requests.
    EXPECT_TRUE(m_agentVault.EnsureUnlocked(0, QPoint()));
    EXPECT_EQ(asked, 2);
    // The handler's answer stands: one that unlocks makes the call true.
    m_agentVault.Lock(0);
    // Replaces the refusing handler. Its flag becomes the call's result, and the vault really is
    // open afterwards.
    m_agentVault.SetOnUnlockRequest([&](TKeychain& sender, quintptr, QPoint, bool& unlocked) {
        unlocked = sender.Unlock(VaultPassword());
    });
    EXPECT_TRUE(m_agentVault.EnsureUnlocked(quintptr(0)));
    EXPECT_FALSE(m_agentVault.IsLocked());
}

TEST_F(AgentLookups, EquivalentDomainsOfAnLmVaultAreTheDomainAlone)
{
    OpenAgentVault();
    EXPECT_EQ(GetEquivalentDomains(m_agentVault, u"example.com"), QStringList{"example.com"});
    EXPECT_TRUE(GetEquivalentDomains(m_agentVault, u"").isEmpty());
}

// Empty values are passed over and the search goes on into later sections. In the first row TOTP_1
// is empty and "pin" is not a code field, so TOTP_2 in section b is taken. Text that does not
// parse gives an empty code, not a failure.
TEST_F(AgentLookups, ItemOTPFieldIsTheFirstFilledOne)
{
    const struct
    {
        const char* details;
        const char* code;
    } cases[] = {
        {R"({"sections":[{"name":"a","fields":[{"n":"TOTP_1","k":"string","v":""}]},)"
         R"({"name":"b","fields":[{"n":"pin","k":"string","v":"1"},{"n":"TOTP_2","k":"string","v":"otpauth://x"}]}]})",
         "otpauth://x"},
        {R"({"sections":[{"name":"a","fields":[{"n":"pin","k":"string","v":"1"}]}]})", ""},
        {"not json", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetItemOTPField(*m_format, NewSecureStringA(QByteArrayView(c.details)), 1), c.code)
            << c.details;
}

TEST(AgentMatching, SingleUrlMatchesByLocationKeyOnly)
{
    TLmOverview login;
    login.Location = "https://accounts.example.com/login";
    login.Url = login.Location;
    // The host accounts.example.com counts under its domain example.com, and case is ignored.
    EXPECT_TRUE(MatchesDomain(login, u"EXAMPLE.com"));
    EXPECT_FALSE(MatchesDomain(login, u"example.org"));
    // Several addresses are held in one text, parted by line breaks; the second one now matches
    // too.
    login.Url = "https://accounts.example.com/login\nhttps://shop.example.org/";
    EXPECT_TRUE(MatchesDomain(login, u"example.org"));
    EXPECT_TRUE(MatchesHost(login, u"shop.example.org"));
    // MatchesHost wants the whole host name, where MatchesDomain above was content with the
    // domain.
    EXPECT_FALSE(MatchesHost(login, u"example.org"));
    // One matching domain in the list is enough; a null list matches nothing.
    const QStringList domains{"none.net", "example.org"};
    EXPECT_TRUE(OverviewMatchesDomains(login, &domains));
    EXPECT_FALSE(OverviewMatchesDomains(login, nullptr));
}

TEST(AgentMatching, HttpsAndOfferable)
{
    TLmOverview login;
    login.Location = "HTTPS://a.example.com/";
    // Url is still empty here, so the location alone is judged.
    EXPECT_TRUE(AllURLsHttps(login));
    // A single http address is enough to fail the whole login.
    login.Url = "https://a.example.com/\nhttp://b.example.com/";
    EXPECT_FALSE(AllURLsHttps(login));
    EXPECT_TRUE(IsHttpsURL(u"HTTPS://x"));
    EXPECT_FALSE(IsHttpsURL(u"http://x"));
    EXPECT_FALSE(IsHttpsURL(u"https:x"));
    EXPECT_FALSE(IsHttpsURL(u"xhttps://x"));
    login.Scope = "never";
    EXPECT_FALSE(IsOfferable(login));
    login.Scope = "Always";
    EXPECT_TRUE(IsOfferable(login));
}

TEST(AgentMatching, StripWwwPrefixIsExactLowerCase)
{
    EXPECT_EQ(StripWwwPrefix(u"www.example.com"), "example.com");
    EXPECT_EQ(StripWwwPrefix(u"WWW.example.com"), "WWW.example.com");
    EXPECT_EQ(StripWwwPrefix(u"wwwexample.com"), "wwwexample.com");
}

TEST(AgentPlacement, KeepInsideWorkArea)
{
    // A form that sticks out is moved back by its own size: right 1000 less width 200 gives 800,
    // and bottom 750 less height 100 gives 650. One that ends exactly on the edge stays put, and
    // limits of 0 and -1 leave the form where it was.
    const struct
    {
        QRect form;
        int right, bottom;
        QPoint topLeft;
    } cases[] = {
        {QRect(900, 700, 200, 100), 1000, 750, QPoint(800, 650)},
        {QRect(10, 20, 200, 100), 1000, 750, QPoint(10, 20)},
        {QRect(900, 700, 200, 100), 0, -1, QPoint(900, 700)},
        {QRect(800, 650, 200, 100), 1000, 750, QPoint(800, 650)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KeepInsideWorkArea(c.form, c.right, c.bottom), c.topLeft);
    // Each axis is limited on its own. Here x becomes 1920 - 300 = 1620 while y stays 100; on the
    // second area x fits and y becomes 1024 - 200 = 824.
    EXPECT_EQ(PlaceAtPoint(QRect(0, 0, 300, 200), QPoint(1800, 100), QRect(0, 0, 1920, 1040)),
              QPoint(1620, 100));
    EXPECT_EQ(PlaceAtPoint(QRect(0, 0, 300, 200), QPoint(2000, 1000), QRect(1920, 0, 1280, 1024)),
              QPoint(2000, 824));
}

TEST(AgentPaths, MainProgramFallsBackToTheSecondName)
{
    QTemporaryDir dir;
    // With neither file present the answer is still a path, the second name, so a path returned
    // does not prove that the program exists.
    EXPECT_EQ(MainProgramExePathIn(dir.path()), dir.path() + "/TervaLockmere");
    QFile first(dir.filePath("Lockmere"));
    ASSERT_TRUE(first.open(QIODevice::WriteOnly));
    first.close();
    // An existing first name wins, and a slash at the end of the folder is not doubled.
    EXPECT_EQ(MainProgramExePathIn(dir.path() + "/"), dir.path() + "/Lockmere");
}

} // namespace
} // namespace lm::test

namespace lm::test {
namespace {

// A tervakeychain vault made from the template, its logins written by the format, then opened
// locked by the vault object the agent holds.
class AgentLookups3 : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        m_format = m_folder.NewFormat();
        m_format->CreateVault(m_folder.Folder(), WidePassword(u"items"));
    }
    // The user name doubles as the title, so a test can tell from found.Title which login was
    // found.
    QByteArray NewLogin(const char* user, QStringView urls)
    {
        const QByteArray uuid = NewUUID().toLatin1();
        EXPECT_TRUE(m_format->CreateItem(
            TLmNewItem{.Kind = 1,
                       .Uuid = uuid,
                       .Created = 100,
                       .Updated = 200,
                       .Title = QString::fromUtf8(user),
                       .Urls = urls.toString(),
                       .Details = NewSecureStringA(QByteArrayView(LoginDetails(user, "pw")))}));
        EXPECT_TRUE(m_format->CommitItem(uuid));
        return uuid;
    }

    TFormat3Folder m_folder;
    std::unique_ptr<TOwnedFormat3> m_format;
    TKeychain m_agentVault;
};

// The vault is opened but never unlocked, so a user name has to be found without the master
// password.
TEST_F(AgentLookups3, FindLoginByUsernameWhileLockedUsesEachLoginsOwnKey)
{
    NewLogin("ann", u"https://mail.example.com/");
    NewLogin("bob", u"https://shop.example.org/");
    m_agentVault.Open(m_folder.Folder());
    ASSERT_TRUE(m_agentVault.IsLocked());
    const QStringList both{"example.com", "example.org"};
    TLmOverview found;
    EXPECT_TRUE(FindLoginByUsername(m_agentVault, u"ann", &both, &found));
    EXPECT_EQ(found.Title, "ann");
    // The second login's hash was made from its own location key.
    EXPECT_TRUE(FindLoginByUsername(m_agentVault, u"bob", &both, &found));
    EXPECT_EQ(found.Title, "bob");
    EXPECT_FALSE(FindLoginByUsername(m_agentVault, u"carol", &both));
    const QStringList first{"example.com"};
    // bob exists, but his only address lies outside the given domain, so the user name alone is
    // not enough.
    EXPECT_FALSE(FindLoginByUsername(m_agentVault, u"bob", &first));
}

TEST_F(AgentLookups3, EquivalentDomainsTakeTheFirstGroupOnly)
{
    ASSERT_TRUE(SaveDomainEquivalences(
        m_folder.Folder(), {{"a.com", "b.com"}, {"c.com", "A.COM", "d.com"}, {"e.com", "f.com"}}, 1));
    m_agentVault.Open(m_folder.Folder());
    // The answer starts with the domain as the caller spelled it, then the others of its group in
    // their order. "A.com" is in two groups by case-blind comparison, but only the first counts,
    // so "c.com" and "d.com" stay out. "d.com" brings in "A.COM" but not that one's partner
    // "b.com".
    const struct
    {
        const char* domain;
        QStringList expected;
    } cases[] = {
        {"A.com", {"A.com", "b.com"}},
        {"d.com", {"d.com", "c.com", "A.COM"}},
        {"f.com", {"f.com", "e.com"}},
        {"z.com", {"z.com"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetEquivalentDomains(m_agentVault, QString::fromUtf8(c.domain)), c.expected) << c.domain;
}

TEST_F(AgentLookups3, EquivalentDomainsWithoutDocumentAreTheDomainAlone)
{
    m_agentVault.Open(m_folder.Folder());
    EXPECT_EQ(GetEquivalentDomains(m_agentVault, u"a.com"), QStringList{"a.com"});
}

} // namespace
} // namespace lm::test
