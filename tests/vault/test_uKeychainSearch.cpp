// The item search: the quick test on the overview record and the deep test through the item's
// decrypted details, and the texts the deep test looks through.
#include "FolderFormat.h"
#include "InMemoryFormat.h"
#include "foundation/uJSONParser.h"
#include "vault/uCustomTemplate.h"
#include "vault/uKeychain.h"

#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace lm::test {
namespace {

// Runs the item search against a vault whose format is held in memory, filled by the fixture with
// a login, a note and a card. The matching tests pass hand-built overview records to ItemMatches,
// so quick hits depend only on the record, while deep hits need the details stored under the same
// uuid. The remaining tests feed small JSON texts straight to the helpers that turn details into
// searchable strings. Field names are taken from the built-in templates at run time, so the JSON
// always fits the template under test.
constexpr char kLogin[] = "0123456789ABCDEF0123456789ABCDEF";
constexpr char kNote[] = "11111111111111111111111111111111";
constexpr char kCard[] = "22222222222222222222222222222222";

// The first field of a kind in the built-in template of an item kind.
struct TFoundField
{
    // Keeps alive what Section and Field point into, so the struct has to outlive every use of
    // them.
    std::unique_ptr<TLmCustomTemplate> Template;
    TLmCustomSection* Section = nullptr;
    TLmCustomField* Field = nullptr;
};

// Walks the template in its own order and tries all wanted kinds on each field, so the earliest
// field wins whatever the order of fieldKinds. Without a template or a matching field, Field and
// Section stay null; check Field before passing the result to SectionDetails, which dereferences
// both.
TFoundField FindTemplateField(TKeychainFormat& format, int itemKind, std::initializer_list<int> fieldKinds)
{
    TFoundField found;
    found.Template = format.CreateTemplate(itemKind);
    TLmCustomSections* sections = found.Template ? found.Template->Sections() : nullptr;
    for (qsizetype s = 0; sections && s < sections->Count(); ++s) {
        TLmCustomFields* fields = sections->GetSection(s)->Fields();
        for (qsizetype f = 0; fields && f < fields->Count(); ++f)
            for (int kind : fieldKinds)
                if (fields->GetField(f)->Kind() == kind) {
                    found.Section = sections->GetSection(s);
                    found.Field = fields->GetField(f);
                    return found;
                }
    }
    return found;
}

// The value goes in as raw JSON: a string must bring its own quotes, as the card number does,
// while 201503 becomes a number.
QByteArray SectionDetails(const TFoundField& found, const QByteArray& value)
{
    return "{\"sections\":[{\"name\":\"" + found.Section->Name() + "\",\"fields\":[{\"n\":\"" +
           found.Field->Name() + "\",\"v\":" + value + "}]}]}";
}

class KeychainSearch : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The date test looks for the English word "March", so the machine's own locale must not
        // decide the format. The default holds for the whole process, hence the reset in TearDown.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        ASSERT_TRUE(m_dir.isValid());
        auto format = std::make_unique<TInMemoryFormat>(true, &m_vault);
        // Taken before the move into m_vault, which leaves the local pointer empty.
        m_format = format.get();
        m_format->CreateVault(m_dir.path(), NewSecureStringW(u"pw"));
        ASSERT_TRUE(m_format->Unlock(NewSecureStringW(u"pw")));
        m_vault.SetFormat(std::move(format));
        ASSERT_TRUE(m_format->CreateItem(TLmNewItem{
            .Kind = 1,
            .Uuid = kLogin,
            .Created = 1,
            .Updated = 1,
            .Title = QStringLiteral("Bank of Zork"),
            .Urls = QStringLiteral("https://bank.example/in\nhttps://other.example"),
            .Details = NewSecureStringA(QByteArrayView(
                R"({"fields":[{"designation":"username","value":"alice@example.com"},)"
                R"({"designation":"password","value":"Hunter2Secret"},{"name":"pin","value":"4711"}],)"
                R"("notesPlain":"Feed the Zebra"})"))}));
        m_format->PutItem(kNote, 3, R"({"notesPlain":"plain"})");
        // The card number is stored under the name of the template's first string field, so the
        // deep search can reach it through the template.
        const TFoundField number = FindTemplateField(*m_format, 2, {fkString});
        ASSERT_TRUE(number.Field);
        m_format->PutItem(kCard, 2, SectionDetails(number, "\"4111222233334444\""));
    }
    void TearDown() override { QLocale::setDefault(QLocale::c()); }

    // The kind is narrowed to eight bits, so only 0 to 255 arrive unchanged; the tests go up to
    // 137.
    static TLmOverview Overview(const char* uuid, int kind, const char* title, const char* tags = "",
                                const char* location = "")
    {
        TLmOverview o;
        o.Uuid = uuid;
        o.Kind = quint8(kind);
        o.Title = QString::fromUtf8(title);
        o.Tags = QString::fromUtf8(tags);
        o.Location = QString::fromUtf8(location);
        return o;
    }

    QTemporaryDir m_dir;
    TFolderKeychain m_vault;
    // Borrowed: m_vault owns the format once SetUp has handed it over.
    TInMemoryFormat* m_format = nullptr;
};

TEST_F(KeychainSearch, MatchesByTheRules)
{
    // Tags are separated by line breaks. The location holds just the first of the item's two
    // addresses, so "other.example" can be found by the deep search alone.
    const TLmOverview login = Overview(kLogin, 1, "Bank of Zork", "Home\nWORK", "https://bank.example/in");
    // The title itself contains the searched text, which tells the two paths apart: "tag:Work"
    // looks at the tags, of which there are none, while "TAG:Work" finds the title regardless of
    // case.
    const TLmOverview note = Overview(kNote, 3, "Tag:work list");
    const TLmOverview card = Overview(kCard, 2, "Visa");
    struct Case
    {
        const TLmOverview& overview;
        const char* text;
        bool deep;
        bool expected;
    };
    // A uuid counts only when given whole, in either case: its first 16 digits find nothing. Other
    // texts may match in the middle, as "22223333" does within 4111222233334444. An empty search
    // matches, but "tag:" without a name does not.
    const Case cases[] = {
        {login, "", false, true},
        {login, "0123456789abcdef0123456789abcdef", false, true},
        {login, "0123456789abcdef", false, false},
        {login, "tag:", true, false},
        {login, "tag:Work", false, true},
        {login, "tag:Zork", true, false}, // a tag search looks at nothing else
        {note, "tag:Work", false, false},
        {note, "TAG:Work", false, true}, // capitals: a plain search
        {login, "zork", false, true},
        {login, "BANK.EXAMPLE", false, true},
        {login, "home", false, true},
        {login, "other.example", false, false},
        {login, "other.example", true, true},
        {login, "hunter2", false, false},
        {login, "hunter2", true, true},
        {login, "ALICE", true, true},
        {login, "4711", true, true},
        {login, "zebra", true, true},
        {login, "nowhere", true, false},
        {note, "PLAIN", true, true},
        {card, "4111", false, false},
        {card, "22223333", true, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(m_vault.ItemMatches(c.overview, QString::fromUtf8(c.text), c.deep), c.expected)
            << c.overview.Title.toStdString() << " '" << c.text << "' deep " << c.deep;
}

// The empty text and the exact title would both match an ordinary item, so only the kind can cause
// the refusal. 137 is 9 with the 128 bit set.
TEST_F(KeychainSearch, FoldersAndTombstonesNeverMatch)
{
    for (int kind : {0, 9, 128, 137})
        for (const char* text : {"", "Same"})
            EXPECT_FALSE(m_vault.ItemMatches(Overview(kLogin, kind, "Same"), QString::fromUtf8(text), true))
                << kind << " '" << text << "'";
}

TEST_F(KeychainSearch, MonthYearTexts)
{
    const TFoundField expiry = FindTemplateField(*m_format, 2, {fkMonthYear, fkExpiration});
    ASSERT_TRUE(expiry.Field);
    struct Case
    {
        const char* value;
        const char* expected;
    };
    // The first four digits are the year and the rest is the month as written: 201503 gives
    // "03/2015", 20151 gives "1/2015" without padding, and 2015 has no month to show.
    const Case cases[] = {{"201503", "03/2015"}, {"2015", "2015"}, {"20151", "1/2015"}, {"0", ""}};
    for (const Case& c : cases) {
        const auto details = ParseJSONObject(SectionDetails(expiry, c.value));
        EXPECT_EQ(MonthYearFieldText(*expiry.Section, *expiry.Field, details.get(), *m_format, u'/'),
                  QString::fromUtf8(c.expected))
            << c.value;
    }
}

TEST_F(KeychainSearch, TervaKeychainMonthYearFallsBackToFlatMembers)
{
    TInMemoryFormat terva(false);
    const TFoundField expiry = FindTemplateField(terva, 2, {fkMonthYear, fkExpiration});
    ASSERT_TRUE(expiry.Field);
    const QByteArray name = expiry.Field->Name();
    // There is no "sections" member here, so the text can come only from the two flat members, the
    // month a string and the year a number.
    const auto details = ParseJSONObject("{\"" + name + "_mm\":\"07\",\"" + name + "_yy\":2019}");
    EXPECT_EQ(MonthYearFieldText(*expiry.Section, *expiry.Field, details.get(), terva, u'.'),
              QStringLiteral("07.2019"));
    // The newer format keeps no flat members.
    EXPECT_EQ(MonthYearFieldText(*expiry.Section, *expiry.Field, details.get(), *m_format, u'.'), QString());
}

TEST_F(KeychainSearch, TemplateFieldTextsShowDatesAndMonths)
{
    // Stops at the first kind whose template has a date field; FAIL is reached only when none has,
    // so the test cannot pass without checking a date.
    for (int kind = 2; kind <= 26; ++kind) {
        const TFoundField date = FindTemplateField(*m_format, kind, {fkDate});
        if (!date.Field)
            continue;
        // 15 March 2015, noon UTC: the same day in every zone.
        const auto details = ParseJSONObject(SectionDetails(date, "1426420800"));
        const QStringList texts = TemplateFieldTexts(*m_format, details.get(), kind);
        // Only one field has a value, so the template's other fields must add no text; the
        // assertion also guards texts[0].
        ASSERT_EQ(texts.size(), 1) << kind;
        EXPECT_TRUE(texts[0].contains(u"March") && texts[0].contains(u"15") && texts[0].contains(u"2015"))
            << texts[0].toStdString();
        return;
    }
    FAIL() << "no built-in template has a date field";
}

TEST(KeychainSearchHelpers, WebFormValuesInOrderWithoutEmptyOnes)
{
    // The empty value and the field without a value are both skipped, and "a" stays ahead of "b".
    const auto details =
        ParseJSONObject(R"({"fields":[{"value":"a"},{"value":""},{"name":"x"},{"value":"b"}]})");
    EXPECT_EQ(WebFormValues(details.get()), QStringList({"a", "b"}));
    const auto none = ParseJSONObject(R"({"fields":[]})");
    EXPECT_TRUE(WebFormValues(none.get()).isEmpty());
    EXPECT_TRUE(WebFormValues(nullptr).isEmpty());
}

TEST(KeychainSearchHelpers, SectionValuesOfTheItemsOwnSections)
{
    TInMemoryFormat format;
    // Covers an empty value and a section without a "fields" member; neither may add an entry or
    // end the walk early.
    const auto details =
        ParseJSONObject(R"({"sections":[{"name":"a","fields":[{"n":"x","v":"one"},{"n":"y","v":""}]},)"
                        R"({"name":"b","fields":[{"n":"z","v":"two"}]},{"name":"c"}]})");
    EXPECT_EQ(SectionValues(format, details.get(), 2), QStringList({"one", "two"}));
}

TEST(KeychainSearchHelpers, UpperCaseOfTheLocale)
{
    // The sharp s becomes two letters, so 12 characters turn into 13 and positions in the result
    // need not fit the source text.
    EXPECT_EQ(LocaleUpper(u"ärger straße"), QStringLiteral("ÄRGER STRASSE"));
}

} // namespace
} // namespace lm::test
