/*
 * Exercises the identity item's typed getters and setters against in-memory vaults of two formats.
 * The usual path is to add an item with given details, change it through a setter, then open it
 * again by UUID, so that the expectation falls on what was saved and not on the object that was
 * changed. Several values live twice, in a section field and in flat members of the details; the
 * tests pin down which copies are written, and that the older format falls back to the flat ones
 * while the newer one ignores them.
 */
#include "ItemTestVault.h"

#include "foundation/uJSONParser.h"
#include "vault/uIdentity.h"

#include <QDate>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace lm {
namespace {

using test::Memory;

// The Harness type picks the format, so one set of helpers serves both. The vault is a member and
// has to outlive the identities opened from it.
template <typename Harness> struct IdentityVault
{
    std::unique_ptr<TLmIdentity> Open(QByteArrayView details, bool isNew = false)
    {
        return vault.template OpenAs<TLmIdentity>(vault.AddItem(4, details), isNew);
    }
    test::TInMemoryFormat& Format() { return Memory(vault.Vault()); }
    test::TItemVault<Harness> vault;
};
using OlderVault = IdentityVault<test::InMemoryTervaKeychain>;
using NewerVault = IdentityVault<test::InMemoryLmVault>;

// Runs a block under one TZ value and puts the old one back.
class TTimeZone
{
  public:
    explicit TTimeZone(const char* zone)
    {
        // The text is copied at once, because setenv may invalidate the pointer that getenv
        // returned.
        if (const char* old = std::getenv("TZ"))
            m_old = old;
        setenv("TZ", zone, 1);
        // Makes the C library take up the new value. TZ belongs to the whole process, so other
        // threads would see the change as well.
        tzset();
    }
    ~TTimeZone()
    {
        // m_old stays empty when TZ was not set; the variable is then removed.
        if (m_old.empty())
            unsetenv("TZ");
        else
            setenv("TZ", m_old.c_str(), 1);
        tzset();
    }

  private:
    std::string m_old;
};

TEST(Identity, YourNameJoinsTheNamesWithSingleBlanks)
{
    struct Case
    {
        const char16_t* first;
        const char16_t* initial;
        const char16_t* last;
        const char16_t* expected;
    };
    // The first name and the initial each bring a blank behind them, the last name none. So "Ann"
    // alone gives "Ann ", while "Ann " with "Smith" does not get a second blank.
    const Case cases[] = {
        {u"", u"", u"Smith", u"Smith"},
        {u"", u"", u"", u""},
        {u"Ann", u"", u"", u"Ann "},
        {u"Ann", u"", u"Smith", u"Ann Smith"},
        {u"Ann", u"B.", u"Smith", u"Ann B. Smith"},
        {u"Ann ", u"", u"Smith", u"Ann Smith"},
        {u"", u"B.", u"", u"B. "},
    };
    OlderVault older;
    for (const Case& c : cases) {
        // New, as the factory hands it out: every field of the built-in template can be written.
        const auto identity = older.Open("{}", true);
        identity->SetFirstName(QString::fromUtf16(c.first));
        identity->SetInitial(QString::fromUtf16(c.initial));
        identity->SetLastName(QString::fromUtf16(c.last));
        EXPECT_EQ(older.vault.template OpenAs<TLmIdentity>(identity->GetUUID())->YourName(),
                  QString::fromUtf16(c.expected));
    }
}

TEST(Identity, AddressesKeepTheirLinesAndFlatCopies)
{
    OlderVault older;
    const auto identity = older.Open("{}");
    identity->SetAddress(QStringLiteral("1 Main St  \nApt 2"));
    const auto again = older.vault.template OpenAs<TLmIdentity>(identity->GetUUID());
    // The flat copies hold one line each with the trailing blanks cut; the section's street keeps
    // the text exactly as it was given.
    EXPECT_EQ(again->GetDetailWideValue("address1"), QStringLiteral("1 Main St"));
    EXPECT_EQ(again->GetDetailWideValue("address2"), QStringLiteral("Apt 2"));
    EXPECT_EQ(again->GetSectionFieldPartWide("address", "address", "street"),
              QStringLiteral("1 Main St  \nApt 2"));
    EXPECT_EQ(again->Address(), QStringLiteral("1 Main St  \nApt 2"));

    // With no address section, the older format joins the flat lines with a newline. The newer one
    // gives an empty address for the same kind of details.
    const auto flat = older.Open(R"({"address1":"Old Road 5","address2":"Floor 3"})");
    EXPECT_EQ(flat->Address(), QStringLiteral("Old Road 5\nFloor 3"));
    NewerVault newer;
    EXPECT_EQ(newer.Open(R"({"address1":"Old Road 5"})")->Address(), QString());
}

TEST(Identity, BirthDatesReadBackInEveryTimeZone)
{
    TDateTime date = 0;
    ASSERT_TRUE(TryEncodeDate(1980, 5, 17, date));
    // The date is stored as 12:01 UTC on that day. In Los Angeles this is 05:01 and in Tokyo
    // 21:01, both still the 17th, whereas midnight UTC would fall on the 16th in Los Angeles.
    const qint64 stored = QDateTime(QDate(1980, 5, 17), QTime(12, 1), Qt::UTC).toSecsSinceEpoch();
    for (const char* zone : {"America/Los_Angeles", "Asia/Tokyo", "UTC"}) {
        // Has to be a named object: a temporary would restore the zone at the end of this
        // statement. Being declared first, it is also destroyed last, after the vault and the
        // identities.
        const TTimeZone timeZone(zone);
        OlderVault older;
        const auto identity = older.Open("{}");
        identity->SetBirthDate(date);
        const auto again = older.vault.template OpenAs<TLmIdentity>(identity->GetUUID());
        EXPECT_EQ(again->BirthDate(), date) << zone;
        EXPECT_EQ(again->GetSectionFieldInt64("name", "birthdate"), stored) << zone;
        EXPECT_EQ(again->GetDetailInteger("birthdate_dd"), 17);
        EXPECT_EQ(again->GetDetailInteger("birthdate_mm"), 5);
        EXPECT_EQ(again->GetDetailInteger("birthdate_yy"), 1980);
    }
}

TEST(Identity, ClearingTheBirthDateBlanksEveryCopy)
{
    OlderVault older;
    // No section field here, so the date is put together from the three flat parts: 3 April 1999.
    const auto identity = older.Open(R"({"birthdate_dd":3,"birthdate_mm":4,"birthdate_yy":1999})");
    TDateTime date = 0;
    ASSERT_TRUE(TryEncodeDate(1999, 4, 3, date));
    EXPECT_EQ(identity->BirthDate(), date);
    // Zero stands for no date.
    identity->SetBirthDate(0);
    const auto again = older.vault.template OpenAs<TLmIdentity>(identity->GetUUID());
    EXPECT_EQ(again->BirthDate(), 0);
    EXPECT_EQ(again->GetSectionField("name", "birthdate"), "");
    for (const char* key : {"birthdate_dd", "birthdate_mm", "birthdate_yy"}) {
        const std::unique_ptr<TJSONObject> details = again->ParseDetails();
        // The preset tells an emptied member from an untouched result: the pair must still exist
        // and hold an empty string, not be removed.
        QByteArray value = "missing";
        EXPECT_TRUE(GetJSONString(details.get(), key, value)) << key;
        EXPECT_EQ(value, "") << key;
    }
    // 31 February is no date and reads as 0 instead of rolling over into March.
    EXPECT_EQ(older.Open(R"({"birthdate_dd":31,"birthdate_mm":2,"birthdate_yy":1999})")->BirthDate(), 0);
}

TEST(Identity, PhonesReadFlatPartsAndWriteOneNumber)
{
    OlderVault older;
    const auto identity =
        older.Open(R"({"homephone_area":"555","homephone_local":"1234","homephone_country":""})");
    // The flat parts are joined without separators: an empty country, "555" and "1234".
    EXPECT_EQ(identity->HomePhone(), "5551234");
    identity->SetHomePhone("+1 555 9876");
    const auto again = older.vault.template OpenAs<TLmIdentity>(identity->GetUUID());
    EXPECT_EQ(again->HomePhone(), "+1 555 9876");
    const std::unique_ptr<TJSONObject> details = again->ParseDetails();
    // Writing puts the whole number into the local part and removes the other two pairs, unlike
    // the birth date, whose parts stay as empty strings.
    EXPECT_EQ(details->FindPair("homephone_area"), nullptr);
    EXPECT_EQ(details->FindPair("homephone_country"), nullptr);
    EXPECT_EQ(ReadJSONString(details.get(), "homephone_local"), "+1 555 9876");

    // The newer template keeps phones in their own section; the value still goes under "address".
    NewerVault newer;
    const auto modern = newer.Open("{}", true);
    modern->SetCellPhone("0170 1234");
    EXPECT_EQ(newer.vault.template OpenAs<TLmIdentity>(modern->GetUUID())
                  ->GetSectionFieldWide("address", "cellphone"),
              QStringLiteral("0170 1234"));
    EXPECT_EQ(newer.Open(R"({"cellphone_local":"1"})")->CellPhone(), "");
}

TEST(Identity, WritersNeedTheirTemplateField)
{
    OlderVault older;
    // An item with sections of its own is limited to the fields they list, here just "firstname".
    // Details of "{}" impose no such limit: the address test writes to such an item.
    const auto own =
        older.Open(R"({"sections":[{"name":"name","title":"Name","fields":[{"n":"firstname","v":"A"}]}]})");
    // Opening the vault and the item may already have recorded calls, so counting starts here.
    older.Format().Calls.clear();
    own->SetEmail("a@example.com");
    own->SetCity(QStringLiteral("Paris"));
    own->SetMessengerId(5, QStringLiteral("x"));
    EXPECT_EQ(own->MessengerId(5), QString());
    // Covers every recorded call, not just saves: a setter without its field returns before it
    // reaches the format.
    EXPECT_TRUE(older.Format().Calls.isEmpty());
    own->SetFirstName(QStringLiteral("B"));
    EXPECT_EQ(older.Format().Calls.count("SaveItem"), 1);
    EXPECT_EQ(older.vault.template OpenAs<TLmIdentity>(own->GetUUID())->FirstName(), QStringLiteral("B"));
}

TEST(Identity, NewIdentitiesTakeTheBuiltInTitlesAndKinds)
{
    OlderVault older;
    const auto identity = older.Open("{}", true);
    identity->SetFirstName(QStringLiteral("Ann"));
    identity->SetHomePhone("123");
    // The expected titles come from the template itself, so rewording one does not break the test.
    const std::unique_ptr<TLmCustomTemplate> builtIn = identity->GetDefaultTemplate();
    TLmCustomSection* name = builtIn->FindSection("name");
    TLmCustomField* first = TLmCustomTemplate::FindFieldInSection(name, "firstname");
    const std::unique_ptr<TJSONObject> details = identity->ParseDetails();
    const QByteArray text = JSONToText(details.get());
    // Searches the raw text, so this relies on JSONToText putting no blanks round the colon and on
    // titles that need no JSON escaping.
    EXPECT_TRUE(text.contains("\"title\":\"" + name->Title().toUtf8() + "\"")) << text.constData();
    EXPECT_TRUE(text.contains("\"t\":\"" + first->Title().toUtf8() + "\"")) << text.constData();
    EXPECT_TRUE(text.contains("\"k\":\"phone\"")) << text.constData();
}

} // namespace
} // namespace lm
