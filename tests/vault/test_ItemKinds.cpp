// Every item class sets and reads back its properties on every vault format. A format joins the
// suite with a harness (see ItemTestVault.h): the folder, the format object for the vault, and
// the saved overview of an item as the vault lists it.

#include "Format3Vault.h"
#include "ItemTestVault.h"
#include "LmVaultFixture.h"

#include "vault/uIdentity.h"
#include "vault/uItems.h"
#include "vault/uLoginFields.h"

#include <gtest/gtest.h>

namespace lm {
namespace {

// Each test gets a fixture of its own and so a new vault, with nothing left over from other tests.
// The base class depends on the type parameter, which is why the test bodies reach its members
// through `this->`.
template <typename Harness> class ItemKinds : public ::testing::Test
{
  protected:
    QByteArray Add(int kind, QByteArrayView details = "{}") { return m_vault.AddItem(kind, details); }
    std::unique_ptr<TLmItem> Open(const QByteArray& uuid) { return m_vault.Open(uuid); }
    template <typename Class> std::unique_ptr<Class> OpenAs(const QByteArray& uuid)
    {
        // The type of m_vault depends on Harness, so the word `template` is needed for the
        // compiler to read `<Class>` as a template argument and not as a comparison.
        return m_vault.template OpenAs<Class>(uuid);
    }
    bool IsCloud() { return m_vault.Format().IsCloudKeychain(); }

    test::TItemVault<Harness> m_vault;
};

// The two formats on disk, each in a folder made as the program makes new vaults.
struct LmVaultOnDisk
{
    static QString Folder(const QString& base)
    {
        // TItemVault calls this while constructing its vault, so the template profile is already
        // in the folder when CreateVault runs.
        return test::NewLmVaultFolder(base, QStringLiteral("Items.lmvault"));
    }
    // The format writes both e-mail kinds with the newer kind's code.
    static int StoredKind(int kind) { return kind == 10 ? 11 : kind; }
    static std::unique_ptr<TCloudKeychainFormat> NewFormat(TKeychain* vault)
    {
        // The format gets a plain pointer to the vault that will own it through Adopt; it must not
        // be used after that vault is gone.
        return std::make_unique<TKeychainFormat4>(vault);
    }
    static std::optional<TLmOverview> Stored(TKeychain& vault, const QByteArray& uuid)
    {
        // Goes through the files in the data folder, so a value that was only set in memory would
        // not be found here.
        return test::ListedOverview(vault, uuid);
    }
};

// Has no StoredKind, so the tests expect each kind back from this format under the number it was
// created with.
struct TervaKeychainOnDisk
{
    static QString Folder(const QString& base)
    {
        const QString folder = base + QStringLiteral("/Items.tervakeychain");
        test::CopyTemplateInto(folder);
        return folder;
    }
    static std::unique_ptr<TCloudKeychainFormat> NewFormat(TKeychain* vault)
    {
        return std::make_unique<TKeychainFormat3>(vault);
    }
    static std::optional<TLmOverview> Stored(TKeychain& vault, const QByteArray& uuid)
    {
        return test::ListedOverview(vault, uuid);
    }
};

using Formats =
    ::testing::Types<test::InMemoryLmVault, test::InMemoryTervaKeychain, LmVaultOnDisk, TervaKeychainOnDisk>;
TYPED_TEST_SUITE(ItemKinds, Formats);

template <typename Harness> int StoredKind(int kind)
{
    // The requires expression is false for a harness without the function, and the call is then
    // discarded instead of failing to compile. Kind 10 is thus expected back as 11 from
    // LmVaultOnDisk and as 10 from the other harnesses.
    if constexpr (requires { Harness::StoredKind(kind); })
        return Harness::StoredKind(kind);
    return kind;
}

TYPED_TEST(ItemKinds, EveryKindKeepsItsCommonProperties)
{
    const QString urls = QStringLiteral("https://www.example.com/sign-in\nhttps://b.example.org/");
    for (int kind : {1, 2, 3, 4, 5, 6, 7, 8, 10, 20, 21, 26}) {
        const QByteArray uuid = this->Add(kind);
        {
            // The object that sets the values lives only in this block. What is checked below
            // comes from a second object, made from the stored overview, so a setter whose value
            // stays in the first object fails the test. No save is called here; the setters have
            // to store by themselves.
            const auto item = this->Open(uuid);
            ASSERT_TRUE(item) << kind;
            // Compares with the kind in the class entry found for the number; the number that was
            // stored is checked below with GetKind.
            EXPECT_EQ(item->Kind(), ItemClassOfKind(kind)->Kind) << kind;
            item->SetTitle(QStringLiteral("Title \u00e9 %1").arg(kind));
            item->SetTags(QStringLiteral("work\nhome"));
            item->SetFolderUUID("F0F0F0F0F0F0F0F0F0F0F0F0F0F0F0F0");
            item->SetFaveIndex(3);
            item->SetScope(2);
            item->SetNotes(QStringLiteral("first\nsecond"));
            item->SetURLs(true, urls);
            item->SetTrashed(true);
        }
        // The item is in the trash by now and must still open. For the formats on disk this works
        // because ListedOverview collects with lmAll.
        const auto item = this->Open(uuid);
        EXPECT_EQ(item->GetKind(), StoredKind<TypeParam>(kind));
        EXPECT_EQ(item->GetTitle(), QStringLiteral("Title \u00e9 %1").arg(kind));
        EXPECT_EQ(item->GetTags(), QStringLiteral("work\nhome"));
        EXPECT_EQ(item->GetFolderUUID(), "F0F0F0F0F0F0F0F0F0F0F0F0F0F0F0F0");
        EXPECT_EQ(item->GetFaveIndex(), 3);
        EXPECT_EQ(item->GetScope(), 2);
        EXPECT_EQ(item->GetNotes(), QStringLiteral("first\nsecond"));
        // Of the two addresses only the first is the location, while GetURLs gives both back,
        // still parted by the newline.
        EXPECT_EQ(item->GetLocation(), QStringLiteral("https://www.example.com/sign-in"));
        EXPECT_EQ(item->GetURLs(), urls);
        EXPECT_EQ(item->GetLocationKey(), QStringLiteral("example.com"));
        EXPECT_TRUE(item->GetTrashed());
        // The times come from the clock, so they can only be checked for being set.
        EXPECT_GT(item->GetUpdated(), 0);
        EXPECT_GT(item->GetCreated(), 0);
        EXPECT_FALSE(item->GetKindName().isEmpty());
    }
}

TYPED_TEST(ItemKinds, KindChangesStick)
{
    const QByteArray uuid = this->Add(7);
    // The object is a temporary that ends with this statement, so the next Open has only the
    // stored kind to choose a class by.
    this->Open(uuid)->SetKind(21);
    const auto item = this->Open(uuid);
    EXPECT_EQ(item->GetKind(), 21);
    // The number alone would not show that the object is of the right class; the cast proves that
    // the item now opens as a wallet item.
    EXPECT_NE(dynamic_cast<TLmWalletItem*>(item.get()), nullptr);
}

TYPED_TEST(ItemKinds, LoginsKeepTheirFormAndFlags)
{
    const QByteArray uuid = this->Add(1);
    {
        const auto login = this->template OpenAs<TLmLogin>(uuid);
        login->SetURLs(true, QStringLiteral("https://www.example.com/"));
        // The form is reset before the name and password go in, and its own Save comes after them.
        // The history entry is added later and needs the Save of the login that closes the block.
        login->GetFields().ResetToDefault(false);
        login->GetFields().SetUserName(u"alice");
        login->GetFields().SetPassword(u"Ab1!");
        login->GetFields().Save();
        login->SetAutoSubmit(2);
        login->SetCtrlA(true);
        login->SetAutoType(true);
        login->GetHistory().Add("older", 1000);
        login->Save();
    }
    const auto login = this->template OpenAs<TLmLogin>(uuid);
    EXPECT_EQ(login->GetUserName(), QStringLiteral("alice"));
    EXPECT_EQ(login->GetPassword()->View(), u"Ab1!");
    EXPECT_TRUE(login->HasPassword());
    EXPECT_FALSE(login->GetMatchHash().isEmpty());
    EXPECT_EQ(login->GetAutoSubmit(), 2);
    EXPECT_TRUE(login->GetCtrlA());
    EXPECT_TRUE(login->GetAutoType());
    EXPECT_EQ(login->GetPasswordStrength(), 31);
    // This login is a new object, so its form is loaded from the stored item before it is asked
    // about custom fields. A form with just the default fields must report none.
    login->GetFields().Load();
    EXPECT_FALSE(login->HasCustomFields());
    login->GetHistory().Load();
    // Stops the test when the entry is missing, since GetEntry(0) below needs one.
    ASSERT_EQ(login->GetHistory().Count(), 1);
    EXPECT_EQ(login->GetHistory().GetEntry(0).Value->View(), u"older");
    EXPECT_EQ(login->GetHistory().GetEntry(0).UnixTime, 1000);
    // Only the length is checked, so a change in how the hashes are computed passes as long as
    // they keep 64 characters.
    EXPECT_EQ(login->GetDomainHash("", nullptr).size(), 64);
    EXPECT_EQ(login->GetDomainHash2("", nullptr).size(), 64);
}

TYPED_TEST(ItemKinds, GeneratedPasswordsKeepTheirPassword)
{
    const QByteArray uuid = this->Add(5);
    // There is no Save here: the setter on this temporary object has to store the password itself.
    this->template OpenAs<TLmPassword>(uuid)->SetPassword(u"kV9#q2!zLw");
    const auto password = this->template OpenAs<TLmPassword>(uuid);
    EXPECT_EQ(password->GetPassword()->View(), u"kV9#q2!zLw");
}

TYPED_TEST(ItemKinds, IdentitiesKeepEveryProperty)
{
    const QByteArray uuid = this->Add(4);
    TDateTime birth = 0;
    ASSERT_TRUE(TryEncodeDate(1975, 12, 1, birth));
    // Builds each value from the property's name, such as "FirstName ü", so a value that lands in
    // the wrong property is noticed and text beyond ASCII is tried in each of them. Country is the
    // exception and gets "fr".
    auto valueOf = [](const char* name) {
        return QByteArrayView(name) == "Country" ? QStringLiteral("fr")
                                                 : QStringLiteral("%1 \u00fc").arg(name);
    };
    {
        // As the factory hands out a new identity: its template is the built-in one.
        const auto identity = this->m_vault.template OpenAs<TLmIdentity>(uuid, true);
        for (const TIdentityProperty& property : IdentityProperties()) {
            // Properties without a Write function are left out here and in the loop that reads
            // back.
            if (property.Write)
                property.Write(*identity, valueOf(property.Name));
        }
        // These setters run after the table's values are written, and the loop below still expects
        // the table's values. They must therefore not share storage with a writable property: it
        // would read back as "Pilot", say, and fail.
        identity->SetBirthDate(birth);
        identity->SetOccupation(QStringLiteral("Pilot"));
        identity->SetDepartment(QStringLiteral("Air"));
        identity->SetJobTitle(QStringLiteral("Captain"));
        // Each phone gets a different digit, so two numbers that were swapped cannot pass.
        identity->SetDefaultPhone("1");
        identity->SetHomePhone("2");
        identity->SetCellPhone("3");
        identity->SetBusinessPhone("4");
        identity->SetUserName(QStringLiteral("ann"));
        identity->SetReminderQuestion(QStringLiteral("Pet?"));
        identity->SetReminderAnswer(QStringLiteral("Rex"));
        for (int i = 0; i < 5; ++i)
            identity->SetMessengerId(i, QStringLiteral("im%1").arg(i));
    }
    const auto identity = this->template OpenAs<TLmIdentity>(uuid);
    for (const TIdentityProperty& property : IdentityProperties()) {
        if (property.Write) {
            EXPECT_EQ(property.Read(*identity), valueOf(property.Name)) << property.Name;
        }
    }
    // The full name joins three properties with single spaces, giving "FirstName ü Initial ü
    // LastName ü".
    EXPECT_EQ(identity->YourName(),
              valueOf("FirstName") + u' ' + valueOf("Initial") + u' ' + valueOf("LastName"));
    EXPECT_EQ(identity->BirthDate(), birth);
    EXPECT_EQ(identity->Occupation(), QStringLiteral("Pilot"));
    EXPECT_EQ(identity->Department(), QStringLiteral("Air"));
    EXPECT_EQ(identity->JobTitle(), QStringLiteral("Captain"));
    EXPECT_EQ(identity->DefaultPhone(), "1");
    EXPECT_EQ(identity->HomePhone(), "2");
    EXPECT_EQ(identity->CellPhone(), "3");
    EXPECT_EQ(identity->BusinessPhone(), "4");
    EXPECT_EQ(identity->UserName(), QStringLiteral("ann"));
    EXPECT_EQ(identity->ReminderQuestion(), QStringLiteral("Pet?"));
    EXPECT_EQ(identity->ReminderAnswer(), QStringLiteral("Rex"));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(identity->MessengerId(i), QStringLiteral("im%1").arg(i));
}

TYPED_TEST(ItemKinds, TemplateItemsKeepTheirSectionFields)
{
    for (int kind : {2, 6, 8, 21}) {
        const QByteArray uuid = this->Add(kind);
        {
            const auto item = this->Open(uuid);
            const TLmSectionInfo section{"extra", QStringLiteral("Extra")};
            // The four field changes are made between BeginModify and EndModify, and EndModify
            // must come before the block ends, as the checks read a new object.
            item->BeginModify();
            item->SetSectionFieldWide(section, "note", false, u"Note", fkString, u"wide \u00e9");
            item->SetSectionField(section, "code", false, u"Code", fkString, "A-1");
            item->SetSectionFieldInt64(section, "issued", u"Issued", fkDate, 1234567890);
            // Sets only the "city" part of the address field, which is read back by the same part
            // name.
            item->SetSectionFieldPartWide(section, "where", u"Where", fkAddress, u"Lyon", "city");
            item->EndModify();
        }
        const auto item = this->Open(uuid);
        EXPECT_EQ(item->GetSectionFieldWide("extra", "note"), QStringLiteral("wide \u00e9")) << kind;
        EXPECT_EQ(item->GetSectionField("extra", "code"), "A-1") << kind;
        EXPECT_EQ(item->GetSectionFieldInt64("extra", "issued"), 1234567890) << kind;
        EXPECT_EQ(item->GetSectionFieldPartWide("extra", "where", "city"), QStringLiteral("Lyon")) << kind;
        EXPECT_TRUE(item->HasTemplateSections()) << kind;
    }
}

TYPED_TEST(ItemKinds, TheFormatOffersWhatLoginsAndErasingNeed)
{
    TCloudKeychainFormat& format = this->m_vault.Format();
    // The optional interfaces differ by format: the cloud kind offers item summaries, the other
    // kind user name hashes and erasing. The casts fail if a format class stops deriving from one
    // of them.
    if (this->IsCloud()) {
        EXPECT_NE(dynamic_cast<IItemSummaryFormat*>(&format), nullptr);
    } else {
        EXPECT_NE(dynamic_cast<IUsernameHashFormat*>(&format), nullptr);
        EXPECT_NE(dynamic_cast<IItemEraseFormat*>(&format), nullptr);
    }
}

TYPED_TEST(ItemKinds, ErasedItemsAreGoneFromListings)
{
    const QByteArray uuid = this->Add(3, R"({"notesPlain":"secret"})");
    this->Open(uuid)->Erase();
    // Asks the storage and not the item object, because an erased item may leave a record behind.
    const std::optional<TLmOverview> stored = TypeParam::Stored(this->m_vault.Vault(), uuid);
    // Both outcomes count as erased: no record at all, or one that has kind 0 and an empty title.
    EXPECT_TRUE(!stored || stored->Kind == 0);
    if (stored) {
        EXPECT_TRUE(stored->Title.isEmpty());
    }
}

} // namespace
} // namespace lm
