#include "ItemTestVault.h"

#include "foundation/uIntegrationServices.h"
#include "foundation/uJSONParser.h"
#include "foundation/uSettings.h"
#include "tests/support/TestSupport.h"
#include "vault/uIdentity.h"
#include "vault/uItems.h"
#include "vault/uLoginFields.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace lm {
namespace {

using test::Memory;

int CountOf(const QList<QByteArray>& calls, QByteArrayView name)
{
    return int(std::count(calls.begin(), calls.end(), name));
}

QByteArray LoginDetails(QStringView password, QStringView userName = u"alice")
{
    QJsonArray fields{
        QJsonObject{
            {"type", "T"}, {"name", "username"}, {"value", userName.toString()}, {"designation", "username"}},
        QJsonObject{{"type", "P"},
                    {"name", "password"},
                    {"value", password.toString()},
                    {"designation", "password"}}};
    return QJsonDocument(QJsonObject{{"fields", fields}}).toJson(QJsonDocument::Compact);
}

class ItemTest : public ::testing::Test
{
  protected:
    std::unique_ptr<TLmItem> Open(int kind, QByteArrayView details = "{}")
    {
        const QByteArray uuid = m_vault.AddItem(kind, details);
        std::unique_ptr<TLmItem> item = m_vault.Open(uuid);
        Memory(m_vault.Vault()).Calls.clear();
        return item;
    }
    std::unique_ptr<TLmLogin> OpenLogin(QByteArrayView details = "{}")
    {
        std::unique_ptr<TLmItem> item = Open(1, details);
        return std::unique_ptr<TLmLogin>(static_cast<TLmLogin*>(item.release()));
    }
    QList<QByteArray>& Calls() { return Memory(m_vault.Vault()).Calls; }
    test::TInMemoryFormat& Format() { return Memory(m_vault.Vault()); }

    test::TItemVault<test::InMemoryLmVault> m_vault;
};

TEST(ItemClasses, EveryKindByteHasItsClass)
{
    auto expected = [](int kind) -> int {
        kind &= 127;
        if (kind == 1 || kind == 3 || kind == 4 || kind == 5 || kind == 6)
            return kind;
        if (kind == 2 || kind == 7 || (kind >= 21 && kind <= 26))
            return 2;
        if (kind == 8 || (kind >= 10 && kind <= 20))
            return 8;
        return -1;
    };
    for (int kind = 0; kind < 256; ++kind) {
        const TLmItemClass itemClass = ItemClassOfKind(kind);
        EXPECT_EQ(itemClass ? itemClass->Kind : -1, expected(kind)) << kind;
    }
    EXPECT_EQ(ItemClassOfKind(129), ItemClassOfKind(1));
    EXPECT_EQ(ItemClassOfKind(137), nullptr);
}

TEST(ItemClasses, ObjectsKeepTheirOwnKindOnceTheRecordIsIn)
{
    test::TItemVault<test::InMemoryLmVault> vault;
    const std::unique_ptr<TLmItem> fresh = CreateItemOfKind(23, &vault.Vault(), "ABC");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->GetKind(), 2);
    EXPECT_EQ(fresh->Kind(), 2);
    const std::unique_ptr<TLmItem> opened = vault.Open(vault.AddItem(23));
    EXPECT_EQ(opened->GetKind(), 23);
    EXPECT_NE(dynamic_cast<TLmIdentity*>(CreateItemOfKind(4, &vault.Vault(), "ABC").get()), nullptr);
    EXPECT_EQ(CreateItemOfKind(9, &vault.Vault(), "ABC"), nullptr);
}

TEST(ItemClasses, AnItemWithoutAVaultFormatRaises)
{
    // A vault makes its format on first use; only an item without a vault has none.
    TLmNote note(nullptr, "ABC");
    EXPECT_THROW(note.SetTitle(QStringLiteral("x")), ELockmere);
}

TEST_F(ItemTest, SavesInsideAModifyBracketWriteOnceAtItsEnd)
{
    const auto item = Open(3);
    item->BeginModify();
    item->BeginModify();
    item->Save();
    item->Save();
    item->SetTitle(QStringLiteral("One"));
    item->EndModify();
    item->Save();
    EXPECT_EQ(CountOf(Calls(), "SaveItem"), 0);
    item->EndModify();
    EXPECT_EQ(Calls(), (QList<QByteArray>{"BeginSave", "SaveItem", "EndSave"}));
    item->EndModify();
    EXPECT_EQ(item->ModifyCount(), 0);
    EXPECT_EQ(CountOf(Calls(), "SaveItem"), 1);
    EXPECT_EQ(Format().StoredOverview(item->GetUUID())->Title, QStringLiteral("One"));
}

TEST_F(ItemTest, ChangesOutsideABracketSurviveTheNextBracket)
{
    const auto login = OpenLogin(LoginDetails(u"pw"));
    login->SetCtrlA(true);
    login->SetPasswordStrength(77);
    login->SetTitle(QStringLiteral("Renamed"));
    EXPECT_EQ(CountOf(Calls(), "BeginSave"), 1);
    EXPECT_EQ(Calls().last(), "EndSave");
    const auto again = m_vault.OpenAs<TLmLogin>(login->GetUUID());
    EXPECT_TRUE(again->GetCtrlA());
    EXPECT_EQ(Format().StoredStrength(login->GetUUID()), 77);
    EXPECT_EQ(again->GetTitle(), QStringLiteral("Renamed"));
}

TEST_F(ItemTest, AnUnsavedChangeIsClosedWhenTheObjectGoes)
{
    auto login = OpenLogin();
    const QByteArray uuid = login->GetUUID();
    login->SetAutoType(true);
    login.reset();
    EXPECT_EQ(Calls(), (QList<QByteArray>{"BeginSave", "EndSave"}));
    EXPECT_FALSE(m_vault.OpenAs<TLmLogin>(uuid)->GetAutoType());
}

TEST_F(ItemTest, ADetailsBracketKeepsUnsavedEdits)
{
    const auto item = Open(3, R"({"notesPlain":"old"})");
    item->SetDetailWideValue("notesPlain", u"new");
    item->BeginUpdate();
    EXPECT_EQ(item->GetNotes(), QStringLiteral("new"));
    item->EndUpdate();
    item->Save();
    EXPECT_EQ(Format().StoredDetails(item->GetUUID()), R"({"notesPlain":"new"})");
}

// Records the icon requests instead of downloading.
class TRecordingServices : public TNullIntegrationServices
{
  public:
    explicit TRecordingServices(QList<QByteArray>& requests) : m_requests(requests) {}
    std::shared_ptr<IThumbDownload> StartThumbDownload(const QByteArray& url, const QString&,
                                                       TThumbDownloadDone, qint64) override
    {
        m_requests << url;
        return nullptr;
    }

  private:
    QList<QByteArray>& m_requests;
};

TEST_F(ItemTest, IconRequestsNameOnlyTheSite)
{
    QList<QByteArray> requests;
    SetIntegrationServices(std::make_unique<TRecordingServices>(requests));
    WriteSettingBool(siDownloadThumbs, true);
    const QByteArray uuid = m_vault.AddItem(1);
    TLmOverview overview = *Format().StoredOverview(uuid);
    overview.Location = QStringLiteral("https://user:secret@www.example.com:8443/account?token=abc#x");
    const auto fresh = CreateItemFromOverview(&m_vault.Vault(), overview, true);
    const auto loaded = CreateItemFromOverview(&m_vault.Vault(), overview, false);
    fresh->SetURLs(true, QStringLiteral("https://shop.example.org/cart?session=1"));
    SetIntegrationServices(nullptr);
    EXPECT_EQ(requests, (QList<QByteArray>{"https://www.example.com:8443/", "https://shop.example.org/"}));
}

TEST_F(ItemTest, SettersCompareFirst)
{
    const auto item = Open(1);
    item->SetTitle(QStringLiteral("Item"));
    item->SetTags({});
    item->SetTrashed(false);
    item->SetFolderUUID({});
    item->SetFaveIndex(0);
    item->SetKind(1);
    static_cast<TLmLogin&>(*item).SetAutoSubmit(0);
    EXPECT_TRUE(Calls().isEmpty());
    item->SetTitle(QStringLiteral("item"));
    EXPECT_EQ(CountOf(Calls(), "SaveItem"), 1);
}

TEST_F(ItemTest, ScopesAreWrittenExactlyAndReadWithoutCase)
{
    const auto item = Open(1);
    item->SetScope(0);
    EXPECT_EQ(CountOf(Calls(), "SaveItem"), 1);
    EXPECT_EQ(Format().StoredOverview(item->GetUUID())->Scope, "Always");
    item->SetScope(0);
    EXPECT_EQ(CountOf(Calls(), "SaveItem"), 1);

    struct Case
    {
        const char* stored;
        int expected;
    };
    const Case cases[] = {{"", 0},      {"Always", 0}, {"regular", 1}, {"BASICAUTH", 2},
                          {"Never", 3}, {"never ", 0}, {"other", 0}};
    for (const Case& c : cases) {
        TLmOverview overview = item->Overview();
        overview.Scope = c.stored;
        item->SetOverview(overview, false);
        EXPECT_EQ(item->GetScope(), c.expected) << c.stored;
    }
    // "never" is read as 3 but is not the text "Never": the setter writes.
    TLmOverview overview = item->Overview();
    overview.Scope = "never";
    item->SetOverview(overview, false);
    Calls().clear();
    item->SetScope(3);
    EXPECT_EQ(CountOf(Calls(), "SaveItem"), 1);
    EXPECT_EQ(item->Overview().Scope, "Never");
}

TEST_F(ItemTest, EmptyNotesAreRemovedAndSaved)
{
    const auto item = Open(3, R"({"notesPlain":"old"})");
    item->SetNotes({});
    EXPECT_EQ(CountOf(Calls(), "SaveItem"), 1);
    EXPECT_EQ(Format().StoredDetails(item->GetUUID()), "{}");
    item->SetNotes({});
    EXPECT_EQ(CountOf(Calls(), "SaveItem"), 2);
}

TEST_F(ItemTest, LocationFallsBackToTheFirstUrl)
{
    test::TItemVault<test::InMemoryTervaKeychain> older;
    const QByteArray uuid = older.AddItem(1);
    older.Format().SetItemUrls(uuid, u"https://a.example/\nhttps://b.example/");
    const auto item = older.Open(uuid);
    EXPECT_EQ(item->GetLocation(), QStringLiteral("https://a.example/"));
}

TEST_F(ItemTest, SettingTheSameUrlsTwiceSavesOnce)
{
    const auto item = Open(1);
    const QString urls = QStringLiteral("https://www.example.com/login\nhttps://other.example.org/");
    item->SetURLs(true, urls);
    EXPECT_EQ(CountOf(Calls(), "SaveItem"), 1);
    EXPECT_EQ(item->GetLocation(), QStringLiteral("https://www.example.com/login"));
    EXPECT_EQ(item->GetLocationKey(), QStringLiteral("example.com"));
    item->SetURLs(true, urls);
    EXPECT_EQ(CountOf(Calls(), "SaveItem"), 1);
    const auto again = m_vault.Open(item->GetUUID());
    EXPECT_EQ(again->GetURLs(), urls);
    EXPECT_EQ(again->GetLocationKey(), QStringLiteral("example.com"));
}

TEST_F(ItemTest, DetailSettersRefuseTextThatWouldReplaceStoredFields)
{
    const auto item = Open(1, LoginDetails(u"secret"));
    EXPECT_FALSE(item->SetDetailValue("fields", "[{\"value\":\"\x01\"", TJSONTextKind::Array));
    EXPECT_FALSE(item->SetDetailValue("fields", "{}", TJSONTextKind::Array));
    EXPECT_FALSE(item->SetDetailValue("fields", "not json", TJSONTextKind::Array));
    item->Save();
    EXPECT_EQ(ItemPassword(ParseJSONObject(Format().StoredDetails(item->GetUUID())).get())->View(),
              u"secret");
}

// Domain hashes against Python's hashlib, with the host taken by urllib and the rules applied
// with re; the base domains of the second hash are given.
TEST_F(ItemTest, DomainHashesMatchHashlib)
{
    struct Case
    {
        const char* url;
        const char* rules;       // for the item
        const char* pythonRules; // the same rules for re, without the ones re cannot run
        const char* baseDomain;  // nullptr: the first hash
    };
    const Case cases[] = {
        {"https://User:pw@WWW.Example.COM:8443/login?x=1", "null", "null", nullptr},
        {"https:///only/a/path", "null", "null", nullptr},
        {"https://www.example.com/", R"([{"match":".*","result":"fixed.example"}])",
         R"([{"match":".*","result":"fixed.example"}])", nullptr},
        {"https://www.example.com/",
         R"([7,{"match":"example"},{"match":"nomatch","result":"x"},{"match":"www\\.","result":"rewritten.example"}])",
         R"([{"match":"example"},{"match":"nomatch","result":"x"},{"match":"www\\.","result":"rewritten.example"}])",
         nullptr},
        // A pattern that does not compile and one that runs out of steps are passed over.
        {"https://xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx.example/",
         R"([{"match":"(","result":"bad"},{"match":"(x+x+)+y","result":"slow"}])", "null", nullptr},
        // One the engine gives up on is skipped, and the next rule still applies.
        {"https://xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx.example/",
         R"([{"match":"(x|xx){2,}y","result":"undecided"},{"match":"x\\.example","result":"next.example"}])",
         R"([{"match":"x\\.example","result":"next.example"}])", nullptr},
        {"https://login.shop.example.co.uk/", "null", "null", "example.co.uk"},
        {"https://login.shop.example.co.uk/", R"([{"match":"shop","result":"a.b.example.com"}])",
         R"([{"match":"shop","result":"a.b.example.com"}])", "example.com"},
        {"http://192.168.1.10/", "null", "null", "192.168.1.10"},
    };
    QJsonArray input;
    for (const Case& c : cases)
        input.append(QJsonObject{{"url", c.url},
                                 {"rules", QJsonDocument::fromJson(c.pythonRules).array()},
                                 {"base", c.baseDomain ? QJsonValue(c.baseDomain) : QJsonValue()}});
    const char* script = R"(
import hashlib, json, re, sys, urllib.parse
prefix = b"lm-prefix:"
for case in json.load(sys.stdin):
    host = urllib.parse.urlsplit(case["url"]).hostname or ""
    if not host:
        print("-"); continue
    for rule in case["rules"]:
        if re.search(rule["match"], host) and "result" in rule:
            host = rule["result"]; break
    if case["base"] is not None:
        host = case["base"]
    print(hashlib.sha256(prefix + host.encode()).hexdigest())
)";
    QByteArray out, err;
    ASSERT_EQ(test::RunPython({"-c", script}, QJsonDocument(input).toJson(), &out, &err), 0)
        << err.constData();
    const QList<QByteArray> expected = out.trimmed().split('\n');
    ASSERT_EQ(expected.size(), qsizetype(std::size(cases)));

    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const auto login = OpenLogin();
        login->SetURLs(true, QString::fromLatin1(c.url));
        ASSERT_TRUE(login->CanHashDomain());
        const std::unique_ptr<TJSONValue> rules = ParseJSONValue(c.rules);
        const auto* array = dynamic_cast<const TJSONArray*>(rules.get());
        QElapsedTimer timer;
        timer.start();
        const QByteArray hash = c.baseDomain ? login->GetDomainHash2("lm-prefix:", array)
                                             : login->GetDomainHash("lm-prefix:", array);
        EXPECT_LT(timer.elapsed(), 2000) << c.url;
        EXPECT_EQ(hash.isEmpty() ? QByteArray("-") : hash, expected[qsizetype(i)]) << c.url << " " << c.rules;
    }
}

TEST_F(ItemTest, PasswordFingerprintsMatchHashlibAndZlib)
{
    const char* script = R"(
import hashlib, json, sys, zlib
data = json.load(sys.stdin)
uuid = data["uuid"].encode()
def token(password):
    b = uuid + password.encode()
    h = hashlib.sha256(b).digest()
    h = hashlib.sha256(h + b).digest()
    h = hashlib.sha256(h + b).digest()
    return format(zlib.crc32(h), "x")
passwords = data["passwords"]
n = 0
while len(token("pw%d" % n)) == 8:
    n += 1
passwords.append("pw%d" % n)
for p in passwords:
    print(json.dumps(p) + "\t" + token(p))
)";
    const QByteArray uuid = m_vault.AddItem(1);
    QJsonObject input{
        {"uuid", QString::fromLatin1(uuid)},
        {"passwords", QJsonArray{"", "secret", QString::fromUtf8("p\xC3\xA4sswort \xE2\x82\xAC")}}};
    QByteArray out, err;
    ASSERT_EQ(test::RunPython({"-c", script}, QJsonDocument(input).toJson(), &out, &err), 0)
        << err.constData();
    const QList<QByteArray> lines = out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 4);
    for (const QByteArray& line : lines) {
        const QList<QByteArray> parts = line.split('\t');
        const QString password = QJsonDocument::fromJson("[" + parts[0] + "]").array().at(0).toString();
        auto login = m_vault.OpenAs<TLmLogin>(uuid);
        login->GetFields().Load();
        login->GetFields().SetPassword(password);
        login->GetFields().Save();
        login = m_vault.OpenAs<TLmLogin>(uuid);
        EXPECT_EQ(login->GetMatchHash(), parts[1]) << parts[0].constData();
        EXPECT_EQ(login->HasPassword(), !password.isEmpty());
    }
    EXPECT_LT(lines.last().split('\t')[1].size(), 8);
}

TEST_F(ItemTest, UserNameInfoGoesWhereTheFormatKeepsIt)
{
    const auto login = OpenLogin();
    login->SetURLs(true, QStringLiteral("https://www.example.com/"));
    login->SetUserNameInfo(QStringLiteral("alice"));
    login->Save();
    EXPECT_EQ(Format().StoredSummary(login->GetUUID()), QStringLiteral("alice"));

    test::TItemVault<test::InMemoryTervaKeychain> older;
    const auto oldLogin = older.template OpenAs<TLmLogin>(older.AddItem(1));
    oldLogin->SetURLs(true, QStringLiteral("https://www.example.com/"));
    oldLogin->SetUserNameInfo(QString::fromUtf8("\xC3\xA4lice"));
    oldLogin->Save();
    QByteArray out;
    ASSERT_EQ(
        test::RunPython(
            {"-c",
             "import hashlib; print(hashlib.sha256('example.com\\u00e4lice'.encode('cp1252')).hexdigest())"},
            {}, &out),
        0);
    EXPECT_EQ(Memory(older.Vault()).StoredUsernameHash(oldLogin->GetUUID()), out.trimmed());
    oldLogin->SetUserNameInfo({});
    oldLogin->Save();
    EXPECT_EQ(Memory(older.Vault()).StoredUsernameHash(oldLogin->GetUUID()), "");
}

TEST_F(ItemTest, CustomFieldsAreAnythingButTheDefaultPair)
{
    struct Case
    {
        const char* fields;
        bool custom;
    };
    const Case cases[] = {
        {R"([{"name":"username","designation":"username"},{"name":"password","designation":"password"}])",
         false},
        {R"([{"name":"USERNAME","designation":"username"},{"type":"P","name":"Password"}])", false},
        {R"([{"name":"login","designation":"username"},{"name":"password","designation":"password"}])", true},
        {R"([{"name":"username","designation":"username"}])", true},
        {R"([{"name":"username","designation":"username"},{"name":"password","designation":"password"},{"name":"x"}])",
         true},
        {R"([{"name":"username"},{"name":"password"}])", true},
    };
    for (const Case& c : cases) {
        const auto login = OpenLogin(QByteArray("{\"fields\":") + c.fields + "}");
        login->GetFields().Load();
        EXPECT_EQ(login->HasCustomFields(), c.custom) << c.fields;
    }
}

TEST_F(ItemTest, ErasingAnLmVaultItemLeavesATombstoneInOneWrite)
{
    const auto item = Open(1, LoginDetails(u"secret"));
    item->SetURLs(true, QStringLiteral("https://www.example.com/"));
    item->SetFolderUUID("F0F0F0F0F0F0F0F0F0F0F0F0F0F0F0F0");
    ASSERT_TRUE(Format().AddAttachment(item->GetUUID(), "A1", QStringLiteral("a.txt"), 0, 0, "x"));
    Calls().clear();
    EXPECT_TRUE(item->Erase());
    EXPECT_EQ(Calls(), (QList<QByteArray>{"DeleteItemIcon", "BeginSave", "SaveItem", "EndSave"}));
    const TLmOverview stored = *Format().StoredOverview(item->GetUUID());
    EXPECT_EQ(stored.Kind, 0);
    EXPECT_TRUE(stored.Title.isEmpty());
    EXPECT_TRUE(stored.FolderUuid.isEmpty());
    EXPECT_TRUE(stored.Location.isEmpty());
    EXPECT_TRUE(stored.Url.isEmpty());
    EXPECT_EQ(Format().StoredDetails(item->GetUUID()), "{}");
    EXPECT_EQ(Format().StoredOverviewJson(item->GetUUID()), "{}");
    TLmAttachments attachments;
    EXPECT_EQ(Format().GetAttachments(item->GetUUID(), lmAll, attachments), 0);
}

TEST_F(ItemTest, ErasingATervaKeychainItemHandsItToTheFormat)
{
    test::TItemVault<test::InMemoryTervaKeychain> older;
    const auto item = older.Open(older.AddItem(3, R"({"notesPlain":"x"})"));
    Memory(older.Vault()).Calls.clear();
    EXPECT_TRUE(item->Erase());
    EXPECT_EQ(Memory(older.Vault()).Calls, (QList<QByteArray>{"DeleteItemIcon", "EraseItem"}));
    EXPECT_TRUE(Memory(older.Vault()).IsErased(item->GetUUID()));
    EXPECT_FALSE(item->Erase()) << "an item already gone is reported";
}

TEST_F(ItemTest, GeneratedPasswordsStoreTheirStrength)
{
    const auto item = Open(5, R"({"password":"old"})");
    auto& password = static_cast<TLmPassword&>(*item);
    password.SetPassword(u"Ab1!");
    EXPECT_EQ(CountOf(Calls(), "SaveItem"), 1);
    EXPECT_EQ(Format().StoredStrength(item->GetUUID()), 31);
    EXPECT_EQ(password.GetPassword()->View(), u"Ab1!");
    password.BeginUpdate();
    EXPECT_EQ(password.GetPassword()->View(), u"Ab1!");
    password.EndUpdate();

    TLmPassword missing(&m_vault.Vault(), "00000000000000000000000000000000");
    Calls().clear();
    missing.SetPassword(u"new");
    EXPECT_EQ(CountOf(Calls(), "SaveItem"), 0);
}

TEST_F(ItemTest, TemplatesComeFromTheItemOrTheBuiltInOnes)
{
    test::TItemVault<test::InMemoryTervaKeychain> older;
    const auto plain = older.Open(older.AddItem(4, "{}"));
    EXPECT_FALSE(plain->HasTemplateSections());
    ASSERT_TRUE(plain->GetTemplate());
    EXPECT_NE(plain->GetTemplate()->FindSection("address"), nullptr);
    const auto own = older.Open(
        older.AddItem(4, R"({"sections":[{"name":"mine","title":"Mine","fields":[{"n":"f","v":"1"}]}]})"));
    EXPECT_TRUE(own->HasTemplateSections());
    EXPECT_NE(own->GetTemplate()->FindSection("mine"), nullptr);
    EXPECT_EQ(own->GetTemplate()->FindSection("address"), nullptr);

    // The cloud format too: its own sections when it has some, else its kind's.
    test::TItemVault<test::InMemoryLmVault> cloud;
    const auto bare = cloud.Open(cloud.AddItem(4, "{}"));
    ASSERT_TRUE(bare->GetTemplate());
    EXPECT_NE(bare->GetTemplate()->FindSection("address"), nullptr);
    const auto emptySections = cloud.Open(cloud.AddItem(2, R"({"sections":[]})"));
    ASSERT_TRUE(emptySections->GetTemplate());
    EXPECT_EQ(emptySections->GetTemplate()->Sections()->Count(),
              emptySections->GetDefaultTemplate()->Sections()->Count());
    EXPECT_GT(emptySections->GetTemplate()->Sections()->Count(), 0);
    const auto mine = cloud.Open(
        cloud.AddItem(4, R"({"sections":[{"name":"mine","title":"Mine","fields":[{"n":"f","v":"1"}]}]})"));
    EXPECT_NE(mine->GetTemplate()->FindSection("mine"), nullptr);
    EXPECT_EQ(mine->GetTemplate()->FindSection("address"), nullptr);
}

} // namespace
} // namespace lm
