// What every vault format must do through the format interface. Each format joins the suite
// with a harness that makes a fresh, unlocked vault of its kind in a temporary folder.

#include "Format3Vault.h"
#include "InMemoryFormat.h"
#include "LmVaultFixture.h"
#include "TestKeychain.h"

#include "foundation/uExceptions.h"
#include "foundation/uJSON.h"
#include "foundation/uJSONParser.h"
#include "foundation/uRandom.h"
#include "vault/uItemTemplate.h"
#include "vault/uKeychainFormat.h"
#include "vault/uKeychainFormat4.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace lm {
namespace {

// A harness: `Folder` names the vault folder below a temporary folder, `NewFormat` makes the
// format object, and `TrashesAttachments` says whether the format can trash an attachment
// (otherwise it raises ELmNotImpl). `ItemFile` names the file that stores an item (empty for a
// format without files), `SealedMember` the member of its record that holds the sealed details.
struct InMemoryVault
{
    // The temporary folder itself serves as the vault folder. It exists already, so the mkpath in
    // SetUp has nothing to add here.
    static QString Folder(const QString& base) { return base; }
    static std::unique_ptr<TCloudKeychainFormat> NewFormat()
    {
        return std::make_unique<test::TInMemoryFormat>();
    }
    static constexpr bool TrashesAttachments = false;
    // The empty name is a signal to the tests: the damage test skips its file checks on it, and
    // the export test expects ELmNotImpl instead of a text. SealedMember is not read after that,
    // so it can stay empty.
    static QString ItemFile(const QString&, const QByteArray&) { return {}; }
    static constexpr const char* SealedMember = "";
};

// An lmvault vault made from the template folder, as the program's vault creation makes one.
struct LmVault
{
    // Must run before NewFormat, which hands out a pointer to the keychain made here. Assigning to
    // Vault() also destroys the keychain of the previous test, whose fixture and format are gone
    // by then.
    static QString Folder(const QString& base)
    {
        const QString folder = test::NewLmVaultFolder(base);
        Vault() = std::make_unique<test::TTestKeychain>(folder);
        return folder;
    }
    static std::unique_ptr<TCloudKeychainFormat> NewFormat()
    {
        // The format receives a bare pointer while the keychain stays owned by Vault(), so the
        // keychain has to live longer than each format made from it. A second call in the same
        // test gives another format on the same keychain.
        return std::make_unique<TKeychainFormat4>(Vault().get());
    }
    static constexpr bool TrashesAttachments = true;
    // Items share band files, picked by the first character of the uuid: one starting with "3"
    // lies in default/band_3.js. The uuid must not be empty, as front() needs a character.
    static QString ItemFile(const QString& folder, const QByteArray& uuid)
    {
        return folder + QStringLiteral("/default/band_") + QChar::fromLatin1(uuid.front()) +
               QStringLiteral(".js");
    }
    static constexpr const char* SealedMember = "d";

    // Harness functions are static and NewFormat takes no arguments, so the keychain passes from
    // Folder to NewFormat through this function-local static. It holds one keychain at a time,
    // which suits tests that run one after another.
    static std::unique_ptr<test::TTestKeychain>& Vault()
    {
        static std::unique_ptr<test::TTestKeychain> vault;
        return vault;
    }
};

// The fixture behind every test of the suite. It gives each test its own temporary folder and an
// unlocked vault, plus helpers that make items, save changes and write input files. Tests reach
// its members through `this->`, because the base class depends on the harness type and plain names
// would not be looked up in it.
template <typename Harness> class KeychainFormatContract : public ::testing::Test
{
  protected:
    // The order matters: Folder prepares what NewFormat relies on, the folder must exist before
    // CreateVault, and the items of the tests need the vault unlocked. A failed ASSERT here keeps
    // the test body from running.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_folder = Harness::Folder(m_dir.path());
        QDir().mkpath(m_folder);
        m_format = Harness::NewFormat();
        m_format->CreateVault(m_folder, Password());
        ASSERT_TRUE(m_format->Unlock(Password()));
    }

    // Makes a new secure string on each call with the same text, so that a test can lock the vault
    // and unlock it again with the password it was created with.
    static ISecureStringW Password() { return NewSecureStringW(QStringView(u"correct horse battery")); }

    // Creates an item and commits it at once, so that it outlasts ClearCaches and ForgetItem. The
    // details go in as given, which lets tests store odd shapes such as a "sections" that is no
    // array. Tests that need an uncommitted item call CreateItem themselves.
    QByteArray NewItem(int kind, QByteArrayView details)
    {
        const QByteArray uuid = NewUUID().toLatin1();
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        EXPECT_TRUE(m_format->CreateItem(TLmNewItem{.Kind = kind,
                                                    .Uuid = uuid,
                                                    .Created = now,
                                                    .Updated = now,
                                                    .Title = QStringLiteral("Item"),
                                                    .Details = NewSecureStringA(details)}));
        EXPECT_TRUE(m_format->CommitItem(uuid));
        return uuid;
    }

    // Changes an item inside one save bracket, as the item classes do.
    void Save(int kind, const QByteArray& uuid, const std::function<void()>& changes)
    {
        // The changes run between BeginSave and SaveItem, so they are what SaveItem writes. The
        // check on SaveItem is an EXPECT and not an ASSERT, so EndSave still closes the bracket
        // after a failed save.
        m_format->BeginSave(uuid);
        changes();
        EXPECT_TRUE(m_format->SaveItem(kind, uuid, 0, false, {}, u"Item", {}));
        m_format->EndSave(uuid);
    }

    // The "sections" of the cached details as compact JSON.
    QByteArray SectionsText(const QByteArray& uuid)
    {
        // Reads the cached details, so changes show up before they are saved. The result is empty
        // when there is no "sections" array. Members keep their order in the text, which is why
        // the expected texts of the tests depend on the order in which the writers add members.
        const TJSONArray* sections = nullptr;
        if (!GetJSONArray(static_cast<const TJSONObject*>(m_format->DetailsJson(uuid)), "sections", sections))
            return {};
        return JSONToText(sections);
    }

    // Puts the file into the "in" folder below the temporary folder, so it disappears with the
    // test. The QFile closes on return, which flushes the contents before a caller hands the path
    // to the format.
    QString WriteFile(const QString& name, const QByteArray& contents)
    {
        const QString path = m_dir.filePath(QStringLiteral("in/") + name);
        QDir().mkpath(m_dir.filePath(QStringLiteral("in")));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
        return path;
    }

    // Declared before m_format on purpose: members are destroyed in reverse order, so the format
    // goes first and the folder is removed only after nothing uses it.
    QTemporaryDir m_dir;
    QString m_folder;
    std::unique_ptr<TCloudKeychainFormat> m_format;
};

// A tervakeychain folder made from the program's template, as new vaults are.
struct TervakeychainVault
{
    // Remembers the folder chosen by Folder for NewFormat, which has no parameter for it. Each
    // SetUp overwrites it, so it names the vault of the running test.
    static QString& CurrentFolder()
    {
        static QString folder;
        return folder;
    }
    static QString Folder(const QString& base)
    {
        CurrentFolder() = base + QStringLiteral("/Contract.tervakeychain");
        test::CopyTemplateInto(CurrentFolder());
        return CurrentFolder();
    }
    static std::unique_ptr<TCloudKeychainFormat> NewFormat()
    {
        return std::make_unique<test::TOwnedFormat3>(CurrentFolder());
    }
    static constexpr bool TrashesAttachments = false;
    // This format keeps one file per item, named after the uuid, unlike the shared band files of
    // LmVault. CutSealedDetails has to cope with both layouts.
    static QString ItemFile(const QString& folder, const QByteArray& uuid)
    {
        return folder + QStringLiteral("/data/default/") + QString::fromLatin1(uuid) +
               QStringLiteral(".lockmere");
    }
    static constexpr const char* SealedMember = "encrypted";
};

using Formats = ::testing::Types<InMemoryVault, LmVault, TervakeychainVault>;
// Every TYPED_TEST below runs once for each type in Formats. A new format joins by adding its
// harness to that list, and it then has to offer all the static members that the tests read
// through TypeParam.
TYPED_TEST_SUITE(KeychainFormatContract, Formats);

// ---- field readers ----

TYPED_TEST(KeychainFormatContract, FieldReadersTakeTheFirstMatchOnly)
{
    struct Case
    {
        const char* details;
        const char* section;
        const char* field;
        const char* expected;
    };
    // Each row gives the details, the section and field asked for, and the text expected back. In
    // the first row both sections are named "s", so the answer is "first" and the second section
    // is never consulted. A number is read as its text, entries that are no objects are passed
    // over, and a missing section, field or value reads as empty.
    const Case cases[] = {
        {R"({"sections":[{"name":"s","fields":[{"n":"f","v":"first"}]},{"name":"s","fields":[{"n":"f","v":"second"}]}]})",
         "s", "f", "first"},
        // The first section of the name ends the search even without fields.
        {R"({"sections":[{"name":"s"},{"name":"s","fields":[{"n":"f","v":"x"}]}]})", "s", "f", ""},
        {R"({"sections":[{"name":"Main","fields":[{"n":"CCNum","v":"4111"}]}]})", "main", "ccnum", "4111"},
        // Only ASCII letters are matched without regard to case.
        {R"({"sections":[{"name":"\u00c9t\u00e9","fields":[{"n":"f","v":"x"}]}]})", "\xC3\xA9t\xC3\xA9", "f",
         ""},
        {R"({"sections":[1,"s",{"name":"s","fields":[null,"f",{"n":"f","v":"found"}]}]})", "s", "f", "found"},
        {R"({"sections":[{"name":"s","fields":[{"n":"f","v":42}]}]})", "s", "f", "42"},
        {R"({"sections":[{"name":"s","fields":[{"n":"f","v":"x"}]}]})", "other", "f", ""},
        {R"({"sections":[{"name":"s","fields":[{"n":"f"}]}]})", "s", "f", ""},
        {R"({"sections":{"name":"s"}})", "s", "f", ""},
    };
    // Both readers run on the same item, since the byte and the wide reader have to agree on which
    // field they find.
    for (const Case& c : cases) {
        const QByteArray uuid = this->NewItem(2, c.details);
        EXPECT_EQ(this->m_format->GetFieldText(uuid, c.section, c.field), QByteArray(c.expected))
            << c.details;
        EXPECT_EQ(this->m_format->GetFieldWideText(uuid, c.section, c.field), QString::fromUtf8(c.expected))
            << c.details;
    }
}

TYPED_TEST(KeychainFormatContract, FieldReadersOfNumbersAndMembers)
{
    const QByteArray uuid = this->NewItem(
        2,
        R"({"sections":[{"name":"s","fields":[{"n":"num","v":"123"},{"n":"obj","v":{"city":"Z\u00fcrich"}},{"n":"str","v":"plain"}]}]})");
    // The value is stored as the text "123", so the integer reader has to convert it. A missing
    // field gives 0, which a caller cannot tell from a stored zero.
    EXPECT_EQ(this->m_format->GetFieldInt64(uuid, "s", "num"), 123);
    EXPECT_EQ(this->m_format->GetFieldInt64(uuid, "s", "missing"), 0);
    // The member name comes before the field name in these calls: "city" is looked up inside the
    // value of the field "obj".
    EXPECT_EQ(this->m_format->GetFieldMemberText(uuid, "s", "city", "obj"), QByteArray("Z\xC3\xBCrich"));
    EXPECT_EQ(this->m_format->GetFieldMemberWideText(uuid, "s", "city", "obj"), QString::fromUtf8("Zürich"));
    // The value of "str" is a text and not an object, so it has no members and the reader gives an
    // empty result.
    EXPECT_EQ(this->m_format->GetFieldMemberText(uuid, "s", "city", "str"), QByteArray());
}

// ---- field writers ----

TYPED_TEST(KeychainFormatContract, FieldWritersFindSectionsByTitleAndFieldsByName)
{
    const char* start =
        R"({"sections":[{"name":"s","title":"One","fields":[{"n":"\u00c9t\u00e9","t":"Old","v":"old"}]}]})";
    struct Case
    {
        const char* what;
        std::function<void(TKeychainFormat&, const QByteArray&)> write;
        const char* sections;
    };
    // Each row writes to a fresh copy of the start item and gives the whole "sections" text
    // expected afterwards. The kind number matters for a field that is made new: 1 gives "string",
    // 2 "concealed" and 5 "monthYear". An existing field keeps its members as they are, so "Été"
    // gains no "k" in any row.
    const Case cases[] = {
        {"same name under another title adds a section",
         [](TKeychainFormat& f, const QByteArray& u) {
             f.SetFieldText(2, u, false, u"T", 1, "new", "f", {"s", "Two"});
         },
         R"([{"name":"s","title":"One","fields":[{"n":"Été","t":"Old","v":"old"}]},{"title":"Two","name":"s","fields":[{"k":"string","n":"f","v":"new","t":"T"}]}])"},
        {"title and field name match without regard to case",
         [](TKeychainFormat& f, const QByteArray& u) {
             // The section name "x" matches nothing, yet the write lands in the existing section,
             // because the title "ONE" decides. The name stays "s". The field is found although É
             // and é differ in case beyond ASCII, which the field readers do not allow.
             f.SetFieldText(2, u, false, {}, 1, "new", "\xC3\xA9t\xC3\xA9", {"x", "ONE"});
         },
         R"([{"name":"s","title":"One","fields":[{"n":"Été","t":"Old","v":"new"}]}])"},
        {"a title replaces the field's title",
         [](TKeychainFormat& f, const QByteArray& u) {
             // The new title ends up behind the value: the field starts as n, t, v and comes out
             // as n, v, t. The old "t" is therefore taken out and added again at the end, not
             // changed in place.
             f.SetFieldWideText(2, u, false, u"New", 1, u"w", "\xC3\x89t\xC3\xA9", {"s", "One"});
         },
         R"([{"name":"s","title":"One","fields":[{"n":"Été","v":"w","t":"New"}]}])"},
        {"clear-if-empty makes the field without a value",
         [](TKeychainFormat& f, const QByteArray& u) {
             f.SetFieldText(2, u, true, u"Pin", 2, "", "pin", {"s2", "Two"});
         },
         R"([{"name":"s","title":"One","fields":[{"n":"Été","t":"Old","v":"old"}]},{"title":"Two","name":"s2","fields":[{"k":"concealed","n":"pin","t":"Pin"}]}])"},
        {"clear-if-empty removes a value",
         [](TKeychainFormat& f, const QByteArray& u) {
             // Clearing takes away only "v". The title "X" passed along is not applied, so "t"
             // remains "Old".
             f.SetFieldWideText(2, u, true, u"X", 1, {}, "\xC3\x89t\xC3\xA9", {"s", "One"});
         },
         R"([{"name":"s","title":"One","fields":[{"n":"Été","t":"Old"}]}])"},
        {"an expiration is written as monthYear",
         [](TKeychainFormat& f, const QByteArray& u) {
             // The value is stored as a JSON number and not as text, hence 202612 without quotes
             // in the expected section.
             f.SetFieldInt64(2, u, u"Exp", 5, 202612, "expiry", {"s", "One"});
         },
         R"([{"name":"s","title":"One","fields":[{"n":"Été","t":"Old","v":"old"},{"k":"monthYear","n":"expiry","v":202612,"t":"Exp"}]}])"},
        {"a member writer turns a text value into an object",
         [](TKeychainFormat& f, const QByteArray& u) {
             // The old text value "old" is lost, since a text cannot hold members. The title given
             // here is not applied to a field that exists already.
             f.SetFieldMemberText(2, u, u"Ignored", 12, "Bern", "city", "\xC3\x89t\xC3\xA9", {"s", "One"});
         },
         R"([{"name":"s","title":"One","fields":[{"n":"Été","t":"Old","v":{"city":"Bern"}}]}])"},
    };
    for (const Case& c : cases) {
        // A fresh item for every row keeps the rows independent, as each write changes the cached
        // details. Nothing is saved, so the comparison is with the cache.
        const QByteArray uuid = this->NewItem(2, start);
        c.write(*this->m_format, uuid);
        EXPECT_EQ(this->SectionsText(uuid), QByteArray(c.sections)) << c.what;
    }
}

TYPED_TEST(KeychainFormatContract, FieldWritersCreateSectionsInItemsWithoutAny)
{
    const QByteArray uuid = this->NewItem(2, "{}");
    // One call has to build three levels: the "sections" array with its section, the field, and
    // the object that holds "street". Here "t" comes before "v" in a new field, the other way
    // round than with SetFieldText.
    this->m_format->SetFieldMemberWideText(2, uuid, u"Address", 12, u"Main St", "street", "address",
                                           {"addr", "Home"});
    EXPECT_EQ(
        this->SectionsText(uuid),
        QByteArray(
            R"([{"title":"Home","name":"addr","fields":[{"k":"address","n":"address","t":"Address","v":{"street":"Main St"}}]}])"));
}

TYPED_TEST(KeychainFormatContract, SectionAndFieldNamesSurviveEveryCharacter)
{
    // Names that imported items can carry; none may break the details or add members.
    const QByteArray names[] = {"quote\"d", "back\\slash", "inj\",\"x\":\"y", "line\nbreak",
                                "\xE2\x82\xAC uro"};
    for (const QByteArray& name : names) {
        const QByteArray uuid = this->NewItem(2, "{}");
        const QString title = QString::fromUtf8(name) + QStringLiteral(" title");
        // The same awkward text serves as section name, field name and part of the title, so each
        // place where a name enters the JSON is covered.
        this->Save(2, uuid, [&] {
            this->m_format->SetFieldText(2, uuid, false, title, 1, "value", name, {name, title});
        });
        // Without this the reads would come from the objects in memory. Only details parsed again
        // from the stored text show whether the names were escaped properly.
        this->m_format->ClearCaches();
        EXPECT_EQ(this->m_format->GetFieldText(uuid, name, name), QByteArray("value")) << name.constData();
        // The sections and section pointers below point into this copy, so it has to stay alive
        // until the last check on them.
        const std::unique_ptr<TJSONObject> details = this->m_format->ParseDetails(uuid);
        const TJSONArray* sections = nullptr;
        ASSERT_TRUE(GetJSONArray(static_cast<const TJSONObject*>(details.get()), "sections", sections));
        ASSERT_EQ(sections->Count(), 1);
        const TJSONObject* section = nullptr;
        ASSERT_TRUE(GetJSONArrayObject(sections, 0, section));
        // The three members are title, name and fields. A name such as inj","x":"y pasted in
        // without escaping would close its string early and bring in a fourth member "x".
        EXPECT_EQ(section->Count(), 3) << name.constData();
        EXPECT_EQ(ReadJSONWideString(section, "title"), title);
    }
}

TYPED_TEST(KeychainFormatContract, RemovalsOfFieldsAndSections)
{
    const char* start =
        R"({"sections":[{"name":"a","fields":[{"n":"x","v":"1"},{"n":"y","v":"2"}]},{"name":"B","fields":[{"n":"z","v":"3"}]}],"notesPlain":"n"})";
    const QByteArray uuid = this->NewItem(2, start);
    auto& f = *this->m_format;
    // The field name comes first and the section name second. Both match without regard to case,
    // so "X" in "A" removes "x" from section "a" and leaves "y" alone.
    f.RemoveField(2, uuid, "X", "A");
    EXPECT_EQ(
        this->SectionsText(uuid),
        QByteArray(
            R"([{"name":"a","fields":[{"n":"y","v":"2"}]},{"name":"B","fields":[{"n":"z","v":"3"}]}])"));
    // Clearing removes the whole "fields" member and keeps the section, so "B" ends as
    // {"name":"B"} and not with an empty array. RemoveSection takes the section itself away.
    f.ClearSectionFields(uuid, "b");
    f.RemoveSection(uuid, "A");
    EXPECT_EQ(this->SectionsText(uuid), QByteArray(R"([{"name":"B"}])"));
    f.RemoveDetailsMember(uuid, "notesPlain");
    EXPECT_EQ(ReadJSONString(f.DetailsJson(uuid), "notesPlain"), QByteArray());
}

// ---- caches and saving ----

TYPED_TEST(KeychainFormatContract, ChangesLastOnlyWhenSaved)
{
    const QByteArray uuid =
        this->NewItem(2, R"({"sections":[{"name":"s","title":"S","fields":[{"n":"f","v":"old"}]}]})");
    auto& f = *this->m_format;
    // Written outside a save bracket, so the change lives only in the cache. The next read sees
    // it, and ForgetItem drops it, after which the stored "old" comes back.
    f.SetFieldText(2, uuid, false, {}, 1, "unsaved", "f", {"s", "S"});
    EXPECT_EQ(f.GetFieldText(uuid, "s", "f"), QByteArray("unsaved"));
    f.ForgetItem(uuid);
    EXPECT_EQ(f.GetFieldText(uuid, "s", "f"), QByteArray("old"));

    this->Save(2, uuid, [&] {
        f.SetFieldText(2, uuid, false, {}, 1, "saved", "f", {"s", "S"});
        // These settings travel with the same save as the field. They are set inside the bracket
        // so that the checks after ClearCaches show that one SaveItem stores all of them.
        f.SetItemFaveIndex(uuid, 7);
        f.SetItemUrls(uuid, u"https://a.example\nhttps://b.example");
        f.SetItemAutosubmit(uuid, "never");
        f.SetItemCtrlA(uuid, true);
        f.SetItemAutoType(uuid, true);
    });
    f.ClearCaches();
    EXPECT_EQ(f.GetFieldText(uuid, "s", "f"), QByteArray("saved"));
    EXPECT_EQ(f.ItemFaveIndex(uuid), 7);
    EXPECT_EQ(f.ItemUrls(uuid, false), QStringLiteral("https://a.example\nhttps://b.example"));
    EXPECT_EQ(f.ItemAutosubmit(uuid), QByteArray("never"));
    EXPECT_TRUE(f.ItemCtrlA(uuid));
    EXPECT_TRUE(f.ItemAutoType(uuid));
}

TYPED_TEST(KeychainFormatContract, ParsedDetailsAreTheCallersOwnCopy)
{
    const QByteArray uuid = this->NewItem(2, R"({"notesPlain":"n"})");
    auto& f = *this->m_format;
    const std::unique_ptr<TJSONObject> copy = f.ParseDetails(uuid);
    ASSERT_TRUE(copy);
    // Changes only the parsed copy. If ParseDetails handed out the cached object, the read below
    // would give "changed" instead of "n".
    SetJSONWideString(copy.get(), "notesPlain", u"changed", true);
    EXPECT_EQ(f.GetItemString(uuid, "notesPlain"), QByteArray("n"));
    // Compares pointers: two calls in a row must return the same cached object, unlike
    // ParseDetails, which gives its caller an object to own.
    EXPECT_EQ(f.DetailsJson(uuid), f.DetailsJson(uuid));
}

TYPED_TEST(KeychainFormatContract, CancelledItemsAreGone)
{
    auto& f = *this->m_format;
    const QByteArray uuid = NewUUID().toLatin1();
    // Calls CreateItem directly because NewItem would commit, and this test needs an item that is
    // still open to CancelItem.
    ASSERT_TRUE(
        f.CreateItem(TLmNewItem{.Kind = 3,
                                .Uuid = uuid,
                                .Created = 1,
                                .Updated = 1,
                                .Title = QStringLiteral("Note"),
                                .Details = NewSecureStringA(QByteArrayView(R"({"notesPlain":"secret"})"))}));
    EXPECT_TRUE(f.CancelItem(uuid));
    EXPECT_EQ(f.ParseDetails(uuid), nullptr);
    EXPECT_EQ(f.GetItemString(uuid, "notesPlain"), QByteArray());
}

TYPED_TEST(KeychainFormatContract, UnknownItemsReadEmptyAndTakeNoWrites)
{
    auto& f = *this->m_format;
    // A well-formed uuid that no item was created with, so the results below come from the missing
    // item and not from a malformed name.
    const QByteArray uuid = NewUUID().toLatin1();
    EXPECT_EQ(f.DetailsJson(uuid), nullptr);
    EXPECT_EQ(f.GetFieldText(uuid, "s", "f"), QByteArray());
    EXPECT_EQ(f.GetFieldInt64(uuid, "s", "f"), 0);
    EXPECT_EQ(f.ItemUsername(uuid), QString());
    // These writers are called for their effect alone, so the test looks at DetailsJson
    // afterwards. It has to stay null: a write to an unknown item must not start an entry in the
    // cache.
    f.SetFieldText(2, uuid, false, u"T", 1, "v", "f", {"s", "S"});
    f.RemoveField(2, uuid, "f", "s");
    f.RemoveSection(uuid, "s");
    EXPECT_EQ(f.DetailsJson(uuid), nullptr);
    EXPECT_FALSE(f.SetItemString(uuid, "notesPlain", TJSONTextKind::String, "x"));
    EXPECT_FALSE(f.SetItemWideString(uuid, "notesPlain", u"x"));
    EXPECT_FALSE(f.SetItemInteger(uuid, "n", 1));
    // Saving fails as well, so a caller has to check the result and cannot count on SaveItem to
    // create an item.
    EXPECT_FALSE(f.SaveItem(2, uuid, 0, false, {}, {}, {}));
    const TPasswordInfo info = GetPasswordInfo(f, uuid);
    EXPECT_FALSE(info.HasPassword);
    EXPECT_EQ(info.NewestHistoryTime, 0);
}

TYPED_TEST(KeychainFormatContract, TopLevelMembersByKind)
{
    const QByteArray uuid = this->NewItem(1, "{}");
    auto& f = *this->m_format;
    // The kind tells how the text is taken: String stores it as a text value, while Object and
    // Array parse it into JSON. That is why the damaged object text can fail, and why "obj" still
    // reads as {"a":1} after the attempt.
    EXPECT_TRUE(f.SetItemString(uuid, "notesPlain", TJSONTextKind::String, "caf\xC3\xA9"));
    EXPECT_TRUE(f.SetItemString(uuid, "obj", TJSONTextKind::Object, R"({"a":1})"));
    EXPECT_TRUE(f.SetItemString(uuid, "arr", TJSONTextKind::Array, "[1,2]"));
    // A damaged object text keeps what was there.
    EXPECT_FALSE(f.SetItemString(uuid, "obj", TJSONTextKind::Object, R"({"a":)"));
    EXPECT_TRUE(f.SetItemWideString(uuid, "title", u"T\u00eft"));
    EXPECT_TRUE(f.SetItemInteger(uuid, "count", -5));
    EXPECT_EQ(f.GetItemString(uuid, "notesPlain"), QByteArray("caf\xC3\xA9"));
    EXPECT_EQ(f.GetItemString(uuid, "obj"), QByteArray(R"({"a":1})"));
    EXPECT_EQ(f.GetItemString(uuid, "arr"), QByteArray("[1,2]"));
    EXPECT_EQ(f.GetItemWideString(uuid, "title"), QStringLiteral(u"T\u00eft"));
    EXPECT_EQ(f.GetItemInteger(uuid, "count"), -5);
    // A missing integer reads as 0 rather than failing, so 0 does not prove that the member
    // exists.
    EXPECT_EQ(f.GetItemInteger(uuid, "missing"), 0);
}

TYPED_TEST(KeychainFormatContract, DetailsTextsAreTrimmedOrRefused)
{
    // Refused texts leave the details as they were and fail the save; nothing is lost.
    struct Case
    {
        QByteArray text;
        bool saved;
        const char* notes;
    };
    const QByteArray kept = R"({"notesPlain":"kept"})";
    // Whitespace around the object and a leading byte order mark are dropped. An empty text is
    // accepted and leaves the item without notes. Anything else around or instead of one object is
    // refused, even when it is valid JSON such as null or an array around the object.
    const Case cases[] = {
        {kept, true, "kept"},
        {kept + "\n", true, "kept"},
        {"  \t" + kept + " \r\n ", true, "kept"},
        {"\xEF\xBB\xBF" + kept, true, "kept"},
        {"\xEF\xBB\xBF\r\n" + kept + "\n", true, "kept"},
        {"", true, ""},
        {R"({"notesPlain":"kept")", false, "old"},
        {R"({"notesPlain":})", false, "old"},
        {kept + "}", false, "old"},
        {"[" + kept + "]", false, "old"},
        {"null", false, "old"},
        {"notes " + kept, false, "old"},
    };
    auto& f = *this->m_format;
    for (const Case& c : cases) {
        const QByteArray uuid = this->NewItem(3, R"({"notesPlain":"old"})");
        f.BeginSave(uuid);
        f.SetDetailsJson(uuid, NewSecureStringA(c.text));
        // This reads inside the bracket, before the save: accepted details show at once, and after
        // a refusal the old notes are still there.
        EXPECT_EQ(f.GetItemString(uuid, "notesPlain"), QByteArray(c.saved ? c.notes : "old"))
            << c.text.constData();
        // SetDetailsJson does not report the refusal through a result checked here; it surfaces
        // when SaveItem returns false. The read after ClearCaches then shows that the stored item
        // still holds "old".
        EXPECT_EQ(f.SaveItem(3, uuid, 0, false, {}, u"Item", {}), c.saved) << c.text.constData();
        f.EndSave(uuid);
        f.ClearCaches();
        EXPECT_EQ(f.GetItemString(uuid, "notesPlain"), QByteArray(c.notes)) << c.text.constData();
        // The refusal ends with its save bracket.
        this->Save(3, uuid, [&] { f.SetItemTitle(uuid, u"Again"); });
    }
}

// ---- damage ----

// Drops the last base64 group of an item's sealed details in its stored file, so that they no
// longer open (and, where a MAC covers them, the record fails it).
inline void CutSealedDetails(const QString& file, const QByteArray& uuid, const char* member)
{
    QByteArray text = test::ReadAll(file);
    // A band file keys its records by uuid; a file of one item names it anywhere.
    const QByteArray key = QByteArray("\"") + member + "\":\"";
    // Only a band file contains the uuid as a key followed by an object. In a file of one item
    // this gives -1, which the max below turns into 0, so the search for the member starts at the
    // beginning.
    const qsizetype record = text.indexOf("\"" + uuid + "\":{");
    const qsizetype at = text.indexOf(key, std::max<qsizetype>(0, record));
    // A failed ASSERT leaves only this helper, not the calling test, which would then go on with
    // an unchanged file.
    ASSERT_GE(at, 0) << file.toStdString();
    qsizetype end = text.indexOf('"', at + key.size());
    if (text.mid(end - 6, 6) == "\\u0000")
        end -= 6;
    // Four characters form one base64 group, so what is left still decodes but is up to three
    // bytes short. The damage thus shows when the details are opened and not as malformed base64.
    text.remove(end - 4, 4);
    test::WriteAll(file, text);
}

TYPED_TEST(KeychainFormatContract, DamagedItemsSayWhyAndAreNeverSavedOver)
{
    auto& f = *this->m_format;
    const QByteArray uuid = this->NewItem(3, R"({"notesPlain":"secret"})");
    const QString file = TypeParam::ItemFile(this->m_folder, uuid);
    EXPECT_EQ(f.ItemDamage(uuid), QString());
    if (file.isEmpty())
        GTEST_SKIP() << "the format stores no files";
    const QString name = QFileInfo(file).fileName();
    TLmOverviews sound;
    // A check of the intact file first, so that the Damaged flag found later can be put down to
    // the cut. CollectOverviews works on the name and contents passed in.
    f.CollectOverviews(name, test::ReadAll(file), sound, lmAll);
    ASSERT_EQ(sound.size(), 1u);
    EXPECT_FALSE(sound.front().Damaged);

    CutSealedDetails(file, uuid, TypeParam::SealedMember);
    // Details cached before the cut could still answer the reads below, so they have to go for the
    // damage to be noticed.
    f.ClearCaches();
    // Taken after the cut, so the comparison at the end shows that the refused save left even the
    // damaged bytes as they were.
    const QByteArray stored = test::ReadAll(file);
    const QString damage = f.ItemDamage(uuid);
    EXPECT_TRUE(damage.contains(QString::fromLatin1(uuid))) << damage.toStdString();
    EXPECT_EQ(f.GetItemString(uuid, "notesPlain"), QByteArray());
    TLmOverviews listed;
    f.CollectOverviews(name, stored, listed, lmAll);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_TRUE(listed.front().Damaged);

    f.BeginSave(uuid);
    f.SetItemTitle(uuid, u"Changed");
    // Complete new details do not make the item savable. SaveItem has to refuse all the same,
    // because saving would overwrite the sealed details that could not be opened.
    f.SetDetailsJson(uuid, NewSecureStringA(QByteArrayView(R"({"notesPlain":"over"})")));
    EXPECT_FALSE(f.SaveItem(3, uuid, 0, false, {}, u"Changed", {}));
    f.EndSave(uuid);
    EXPECT_EQ(test::ReadAll(file), stored);
    EXPECT_EQ(f.ItemDamage(uuid), damage);

    // A locked vault knows nothing of it.
    f.ForgetKeys();
    EXPECT_EQ(f.ItemDamage(uuid), QString());
}

TYPED_TEST(KeychainFormatContract, DamagedAttachmentsSayWhy)
{
    auto& f = *this->m_format;
    const QByteArray item = this->NewItem(3, "{}");
    // A limit of 0 means no limit, as the cases of the size limit test show.
    ASSERT_EQ(f.AddAttachmentFiles(item, {this->WriteFile(QStringLiteral("a.txt"), "some contents")}, 0), 1);
    TLmAttachments attachments;
    ASSERT_EQ(f.GetAttachments(item, lmLive, attachments), 1);
    const TLmAttachment attachment = attachments.front();
    EXPECT_EQ(f.AttachmentDamage(attachment), QString());
    if (attachment.Path.isEmpty())
        GTEST_SKIP() << "the format stores no files";
    const QByteArray contents = test::ReadAll(attachment.Path);
    // Five bytes fewer at the end of the stored file are enough: the contents come back null, and
    // the damage text names the file the user attached.
    test::WriteAll(attachment.Path, contents.chopped(5));
    EXPECT_FALSE(f.AttachmentContents(attachment));
    EXPECT_TRUE(f.AttachmentDamage(attachment).contains(u"a.txt"));
    f.ForgetKeys();
    EXPECT_EQ(f.AttachmentDamage(attachment), QString());
}

// ---- export ----

TYPED_TEST(KeychainFormatContract, ExportTextOpensTheItemsOfAFileText)
{
    const QByteArray uuid = this->NewItem(3, R"({"notesPlain":"exported"})");
    TKeychainFormat& f = *this->m_format;
    const QString file = TypeParam::ItemFile(this->m_folder, uuid);
    QList<QByteArray> uuids;
    // Starts at -1, a value no export gives, so the check for 1 can pass only if ExportText sets
    // the count.
    int count = -1;
    if (file.isEmpty()) {
        EXPECT_THROW(f.ExportText("{}", nullptr, uuids, count), ELmNotImpl);
        return;
    }
    // Null as the list of wanted items means all items of the text. The list passed below limits
    // the export to its uuids.
    const ISecureStringA text = f.ExportText(test::ReadAll(file), nullptr, uuids, count);
    ASSERT_TRUE(text);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(uuids, QList<QByteArray>{uuid});
    EXPECT_TRUE(text->Text().view().contains("exported"));
    const QList<QByteArray> other{NewUUID().toLatin1()};
    // The list still holds the uuid from the first call, so finding it empty afterwards shows that
    // ExportText resets it rather than adding to it.
    f.ExportText(test::ReadAll(file), &other, uuids, count);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(uuids.isEmpty());
}

// ---- logins ----

TYPED_TEST(KeychainFormatContract, LoginUserNameAndPasswordInfo)
{
    // The first user name is empty and is passed over, and the second counts although its
    // designation is in capitals, giving "alice". Of the history times 300 and 1700000000 the
    // larger is reported. The entry "x" is no object and the last one has no time, and neither may
    // disturb the search.
    const QByteArray uuid = this->NewItem(1, R"({"fields":[
        {"designation":"username","value":""},
        {"designation":"USERNAME","value":"alice"},
        {"designation":"password","value":"pw"}],
        "passwordHistory":[{"value":"a","time":300},{"value":"b","time":1700000000},"x",{"value":"c"}]})");
    EXPECT_EQ(this->m_format->ItemUsername(uuid), QStringLiteral("alice"));
    const TPasswordInfo info = GetPasswordInfo(*this->m_format, uuid);
    EXPECT_TRUE(info.HasPassword);
    EXPECT_EQ(info.NewestHistoryTime, 1700000000);

    const QByteArray bare = this->NewItem(1, R"({"fields":[{"designation":"username","value":"bob"}]})");
    EXPECT_FALSE(GetPasswordInfo(*this->m_format, bare).HasPassword);
}

// ---- attachments ----

TYPED_TEST(KeychainFormatContract, AttachmentFilesRespectTheSizeLimit)
{
    const QByteArray ten(10, 'x');
    const QString exact = this->WriteFile(QStringLiteral("exact.bin"), ten);
    const QString larger = this->WriteFile(QStringLiteral("larger.bin"), ten + "y");
    const QString empty = this->WriteFile(QStringLiteral("empty.bin"), {});
    const QString missing = this->m_dir.filePath(QStringLiteral("in/missing.bin"));
    struct Case
    {
        qint64 limit;
        QStringList files;
        QStringList attached;
    };
    // The limit is inclusive: with 10, the file of 10 bytes is attached and the one of 11 is not,
    // and with 9 neither is. Zero and negative limits let every size through. Empty and missing
    // files are skipped without failing the call, so the first row attaches two of its four files.
    const Case cases[] = {
        {0, {exact, larger, empty, missing}, {"exact.bin", "larger.bin"}},
        {10, {exact, larger}, {"exact.bin"}},
        {9, {exact, larger}, {}},
        {-1, {larger}, {"larger.bin"}},
    };
    for (const Case& c : cases) {
        const QByteArray item = this->NewItem(3, "{}");
        EXPECT_EQ(this->m_format->AddAttachmentFiles(item, c.files, c.limit), c.attached.size()) << c.limit;
        TLmAttachments attachments;
        this->m_format->GetAttachments(item, lmLive, attachments);
        QStringList names;
        for (const TLmAttachment& a : attachments) {
            names << a.FileName;
            EXPECT_EQ(a.ItemUuid, item);
            EXPECT_TRUE(IsUUID(QString::fromLatin1(a.Uuid)));
            const ISecureStringA contents = this->m_format->AttachmentContents(a);
            ASSERT_TRUE(contents);
            // Only the two files with contents can turn up here, so the name is enough to tell
            // which of the two texts to expect.
            EXPECT_EQ(contents->Text().view(), a.FileName == u"exact.bin" ? ten : ten + "y");
        }
        // The order of GetAttachments is not part of the contract, so the names are sorted to
        // match the alphabetical lists in the cases.
        names.sort();
        EXPECT_EQ(names, c.attached) << c.limit;
    }
}

TYPED_TEST(KeychainFormatContract, TrashingAnAttachmentIsDoneOrRefused)
{
    const QByteArray item = this->NewItem(3, "{}");
    ASSERT_EQ(this->m_format->AddAttachmentFiles(item, {this->WriteFile(QStringLiteral("a.txt"), "data")}, 0),
              1);
    TLmAttachments attachments;
    ASSERT_EQ(this->m_format->GetAttachments(item, lmLive, attachments), 1);
    const TLmAttachment attachment = attachments.front();
    if constexpr (TypeParam::TrashesAttachments) {
        EXPECT_TRUE(this->m_format->TrashAttachment(item, attachment.Uuid, 1000));
        EXPECT_EQ(this->m_format->GetAttachments(item, lmLive, attachments), 0);
    } else {
        // A refusal has to be an exception and must not change anything, so the attachment is
        // still listed as live afterwards.
        EXPECT_THROW(this->m_format->TrashAttachment(item, attachment.Uuid, 1000), ELmNotImpl);
        EXPECT_EQ(this->m_format->GetAttachments(item, lmLive, attachments), 1);
    }
}

// ---- keys ----

TYPED_TEST(KeychainFormatContract, LockingHidesTheDetails)
{
    auto& f = *this->m_format;
    const QByteArray uuid = this->NewItem(3, R"({"notesPlain":"secret"})");
    f.ClearCaches();
    // Both steps matter: ForgetKeys locks the vault, and with the caches cleared first, the reads
    // below cannot be answered from details opened earlier.
    f.ForgetKeys();
    EXPECT_TRUE(f.IsLocked());
    EXPECT_EQ(f.GetItemString(uuid, "notesPlain"), QByteArray());
    // A wrong password is reported by the result, not by an exception, and leaves the vault locked
    // so that the right one can still be tried.
    EXPECT_FALSE(f.Unlock(NewSecureStringW(QStringView(u"wrong"))));
    EXPECT_TRUE(f.IsLocked());
    ASSERT_TRUE(f.Unlock(this->Password()));
    EXPECT_EQ(f.GetItemString(uuid, "notesPlain"), QByteArray("secret"));
}

TYPED_TEST(KeychainFormatContract, NewVaultNeedsAnExistingFolder)
{
    // A second format object beside the one from SetUp, whose vault exists already. CreateVault
    // does not make missing folders, which is why SetUp calls mkpath first.
    const std::unique_ptr<TCloudKeychainFormat> format = TypeParam::NewFormat();
    EXPECT_THROW(
        format->CreateVault(this->m_dir.filePath(QStringLiteral("no/such/folder")), this->Password()),
        ELockmere);
}

// ---- templates ----

TYPED_TEST(KeychainFormatContract, KindsWithSectionsHaveTemplatesWithFields)
{
    auto& f = *this->m_format;
    // Goes through the kinds 0 to 26 and tests those that report sections. For each of them
    // CreateTemplate must give a template whose first section has fields.
    for (int kind = 0; kind < 27; ++kind) {
        if (!f.KindHasSections(kind))
            continue;
        const std::unique_ptr<TLmCustomTemplate> builtIn = f.CreateTemplate(kind);
        ASSERT_TRUE(builtIn) << kind;
        // A borrowed pointer into the template, valid as long as builtIn lives.
        TLmCustomSections* sections = builtIn->Sections();
        ASSERT_GT(sections->Count(), 0) << kind;
        EXPECT_GT(sections->GetSection(0)->Fields()->Count(), 0) << kind;
    }
    EXPECT_FALSE(f.KindHasSections(1));
    EXPECT_FALSE(f.KindHasSections(9));
    // A kind without sections gives null instead of an empty template, so callers have to check
    // the result.
    EXPECT_EQ(f.CreateTemplate(9), nullptr);
}

TYPED_TEST(KeychainFormatContract, ItemTemplateBorrowsBehaviourFromTheBuiltInOne)
{
    auto& f = *this->m_format;
    const QByteArray uuid = this->NewItem(
        2,
        R"({"sections":[{"name":"","fields":[{"n":"type","k":"menu","v":"visa"},{"n":"myown","k":"string"},{"n":"TOTP_code","k":"string"}]}]})");
    // Built from the details of the item together with its kind. The details hold only names,
    // kinds and a value, so what else the fields offer, such as the menu of "type", has to come
    // from the built-in template of kind 2.
    TLmItemTemplate itemTemplate(&f, f.GetDetails(uuid), 2);
    QStringList menu;
    TLmCustomField* type = itemTemplate.FindField("type");
    ASSERT_TRUE(type);
    ASSERT_TRUE(type->GetMenuItems(&menu, false));
    ASSERT_FALSE(menu.isEmpty());
    // The saved value "visa" leads the menu.
    EXPECT_EQ(menu.front(), QStringLiteral("visa"));
    TLmCustomField* own = itemTemplate.FindField("myown");
    ASSERT_TRUE(own);
    // No built-in field is called "myown", so there is nothing to borrow: it has no menu and its
    // width is 0.
    EXPECT_FALSE(own->GetMenuItems(&menu, false));
    EXPECT_EQ(own->Width(), 0);
    // Found without regard to case. The field is stored with the kind "string", so its treatment
    // as fkTOTP, concealed but copyable, can only follow from the name "TOTP_code".
    TLmCustomField* code = itemTemplate.FindField("totp_code");
    ASSERT_TRUE(code);
    EXPECT_EQ(code->Kind(), fkTOTP);
    EXPECT_TRUE(code->IsConcealed());
    EXPECT_TRUE(code->IsCopyable());
}

} // namespace
} // namespace lm
