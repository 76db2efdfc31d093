// The field model's texts and saves, and the controls built for every built-in template, over
// items of an in-memory vault.
#include "tests/vault/ItemTestVault.h"

#include "foundation/uDates.h"
#include "foundation/uExceptions.h"
#include "foundation/uJSONParser.h"
#include "ui/uCombo.h"
#include "ui/uControlBuilder.h"
#include "ui/uControls.h"
#include "ui/uFieldModel.h"
#include "vault/uCountryMapping.h"
#include "vault/uResourceTemplate.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <gtest/gtest.h>

using namespace lm;

namespace {

// Kinds handed to AddItem. The kind picks the item's default template, so a test may look up only
// field names which that template has.
constexpr int kCreditCard = 2;
constexpr int kIdentity = 4;
constexpr int kPassport = 23;

// Takes year, month, day, while SaveDate and FormatOlderDate take the day first. A date that can't
// be encoded is reported, but the test goes on.
qint64 UnixDate(int y, int m, int d)
{
    TDateTime date = 0;
    EXPECT_TRUE(TryEncodeDate(y, m, d, date));
    return DateToUnix(date);
}

// The title under "t" repeats the name, so a fixture field is told apart by its name alone.
QJsonObject Field(const char* name, const char* kind, const QJsonValue& value)
{
    return {{"n", name}, {"k", kind}, {"t", QString::fromLatin1(name)}, {"v", value}};
}

// The writers find a section by its title, so a fixture's titles are the template's.
QByteArray Details(const QJsonArray& fields, const QJsonObject& top = {}, const char* section = "",
                   const char* title = "")
{
    // Members in top stay beside "sections" at the root of the details. Tests use this to plant
    // the loose older parts, such as issue_date_dd, that belong to no section.
    QJsonObject details = top;
    details["sections"] = QJsonArray{QJsonObject{{"name", section}, {"title", title}, {"fields", fields}}};
    return QJsonDocument(details).toJson(QJsonDocument::Compact);
}

// A value of the field's kind, as another client would have stored it.
QJsonValue FixtureValue(TLmCustomField& field)
{
    switch (field.Kind()) {
    case fkMenu:
    case fkCCType:
    case fkGender: {
        QStringList items;
        // With false the list holds the stored values, such as "amex", not the texts shown to the
        // user. The second entry is taken, and "other" stands in when the list has fewer than two.
        field.GetMenuItems(&items, false);
        return items.value(1, QStringLiteral("other"));
    }
    case fkDate:
        return double(UnixDate(2021, 3, 4));
    case fkExpiration:
    case fkMonthYear:
        // A month is stored as year times 100 plus month, so this is July 2023.
        return 202307;
    case fkCountry:
        return "de";
    case fkAddress:
        return QJsonObject{{"street", "1 Main St"},
                           {"city", "Springfield"},
                           {"state", "IL"},
                           {"country", "us"},
                           {"zip", "62701"}};
    case fkTOTP:
        return "otpauth://totp/alice?secret=JBFHX9CSUMMI2IFV";
    default:
        // The field's name is part of the value, so a save that put one field's text into another
        // would change the details.
        return QStringLiteral("value of ") + QString::fromUtf8(field.Name());
    }
}

// Copies the template's names, titles and kinds section by section, so a later save finds a home
// for each value and has no field to add. A round trip can then demand that the details stay the
// same to the byte.
QByteArray TemplateFixture(TLmCustomTemplate& tmpl)
{
    QJsonArray sections;
    TLmCustomSections* list = tmpl.Sections();
    for (qsizetype s = 0; s < list->Count(); ++s) {
        TLmCustomSection* section = list->GetSection(s);
        QJsonArray fields;
        TLmCustomFields* fieldList = section->Fields();
        // A section may have no field list. It is still written, with an empty array, which keeps
        // the section indexes of the fixture and the template equal.
        for (qsizetype f = 0; fieldList && f < fieldList->Count(); ++f) {
            TLmCustomField* field = fieldList->GetField(f);
            fields.append(QJsonObject{{"n", QString::fromUtf8(field->Name())},
                                      {"k", QString::fromUtf8(FieldKindName(field->Kind()))},
                                      {"t", field->Title()},
                                      {"v", FixtureValue(*field)}});
        }
        sections.append(QJsonObject{
            {"name", QString::fromUtf8(section->Name())}, {"title", section->Title()}, {"fields", fields}});
    }
    return QJsonDocument(QJsonObject{{"sections", sections}}).toJson(QJsonDocument::Compact);
}

// The remaining members keep their defaults. A test that wants a click handler sets OnFieldClick
// on the result before it builds controls.
TFieldBuild Build(QWidget* parent, TLmItem* item, bool displayMode)
{
    TFieldBuild build;
    build.Parent = parent;
    build.Item = item;
    build.DisplayMode = displayMode;
    return build;
}

// Comparing the whole details as text catches a member that was added or dropped as well as a
// changed value.
QByteArray DetailsText(TLmItem& item)
{
    return JSONToText(item.GetDetails());
}

// The first field of that name in the item's default template.
struct TFound
{
    // Section and Field are plain pointers into this template, so a TFound has to stay alive for
    // as long as they are used.
    std::unique_ptr<TLmCustomTemplate> Template;
    TLmCustomSection* Section = nullptr;
    TLmCustomField* Field = nullptr;
    int SectionIndex = -1;
};
// The loop ends at the first section that holds the name, so Section and SectionIndex then belong
// to Field. Without a match they stay on the last section and Field is null; the check reports
// that but does not stop the caller.
TFound FindField(TLmItem& item, QByteArrayView name)
{
    TFound found{item.GetDefaultTemplate()};
    TLmCustomSections* sections = found.Template->Sections();
    for (qsizetype s = 0; s < sections->Count() && !found.Field; ++s) {
        found.Section = sections->GetSection(s);
        found.SectionIndex = int(s);
        found.Field = TLmCustomTemplate::FindFieldInSection(found.Section, name);
    }
    EXPECT_NE(found.Field, nullptr) << name.data();
    return found;
}

class FieldModel : public ::testing::Test
{
  protected:
    std::unique_ptr<TLmItem> Item(int kind, const QByteArray& details)
    {
        // Each call adds a new item and opens it, so two calls in one test never share details.
        return m_vault.Open(m_vault.AddItem(kind, details));
    }
    TFound Find(TLmItem& item, QByteArrayView name) { return FindField(item, name); }

    // GoogleTest builds a new fixture for each test, so keys forgotten in one test are present
    // again in the next.
    test::TItemVault<test::InMemoryLmVault> m_vault;
};

} // namespace

TEST(FieldModelTexts, FormatsDatesMonthsPhonesAndAddresses)
{
    // The older form keeps day, month and year apart and prints them as they are, even for a day
    // that February never has. A day of 0 drops out of the text, and a date that exists reads the
    // same as one from FormatLongDate.
    EXPECT_EQ(FormatOlderDate(31, 2, 2020), QStringLiteral("February 31, 2020"));
    EXPECT_EQ(FormatOlderDate(0, 2, 2020), QStringLiteral("February, 2020"));
    EXPECT_EQ(FormatOlderDate(4, 3, 2021), FormatLongDate(UnixToDate(UnixDate(2021, 3, 4))));
    // 202003 splits into year 2020 and month 3. A bare 2020 is a year without a month, and 0 means
    // no value, hence no text.
    EXPECT_EQ(FormatMonthYear(202003), QStringLiteral("March 2020"));
    EXPECT_EQ(FormatMonthYear(2020), QStringLiteral("2020"));
    EXPECT_EQ(FormatMonthYear(0), QString());
    // The scheme is put in front only when it is missing, and the test for it ignores case. Blanks
    // in the number are kept.
    EXPECT_EQ(PhoneLink(QStringLiteral("555 1234")), QStringLiteral("tel:555 1234"));
    EXPECT_EQ(PhoneLink(QStringLiteral("TEL:555")), QStringLiteral("TEL:555"));

    TCountryMapping countries;
    // The expected name comes from the same mapping the formatter gets, so the test doesn't depend
    // on its wording. In the cases below, a known code becomes a name, the unknown "zz" is printed
    // as stored, and an empty country leaves no line and no trailing newline. The parts are passed
    // with the country before the zip, but the text puts the zip first.
    const QString us = countries.GetName(countries.IndexOfCode(u"us"));
    ASSERT_FALSE(us.isEmpty());
    // clang-format off
    const struct { const char* country; QString expected; } cases[] = {
        {"us", QStringLiteral("1 Main St\nSpringfield\nIL\n62701\n") + us},
        {"zz", QStringLiteral("1 Main St\nSpringfield\nIL\n62701\nzz")},
        {"",   QStringLiteral("1 Main St\nSpringfield\nIL\n62701")},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(
            FormatAddress({QStringLiteral("1 Main St"), QStringLiteral("Springfield"), QStringLiteral("IL"),
                           QString::fromLatin1(c.country), QStringLiteral("62701")},
                          countries),
            c.expected)
            << c.country;
    // The month needs no leading zero; year, month and day are read in that order.
    EXPECT_EQ(ParseValuesDate(QStringLiteral("2020-3-31")).Day, 31);
    EXPECT_EQ(ParseValuesDate(QStringLiteral("2020-3-31")).Month, 3);
    EXPECT_EQ(ParseValuesDate(QStringLiteral("2020-3-31")).Year, 2020);
}

TEST_F(FieldModel, ReadsStoredAndOlderValues)
{
    // The issue date exists only as three loose numbers at the root, with no field in the section,
    // so its text has to come from those parts. The birth date is a single stored number.
    auto item = Item(
        kPassport,
        Details({Field("birthdate", "date", double(UnixDate(2021, 3, 4))), Field("sex", "menu", "female")},
                {{"issue_date_dd", 31}, {"issue_date_mm", 2}, {"issue_date_yy", 2020}}));
    TFieldModel model(item.get());
    auto birth = Find(*item, "birthdate");
    EXPECT_EQ(model.FormatText(*birth.Section, *birth.Field),
              FormatLongDate(UnixToDate(UnixDate(2021, 3, 4))));
    auto issue = Find(*item, "issue_date");
    EXPECT_EQ(model.FormatText(*issue.Section, *issue.Field), QStringLiteral("February 31, 2020"));
    auto sex = Find(*item, "sex");
    // A menu value that has a translation is shown translated, here "female" as "Female".
    EXPECT_EQ(model.FormatText(*sex.Section, *sex.Field), QStringLiteral("Female"));

    // The two months cover both stored forms: 202003 with a month, and 2019 as a year alone.
    auto card =
        Item(kCreditCard, Details({Field("type", "menu", "visa"), Field("expiry", "monthYear", 202003),
                                   Field("validFrom", "monthYear", 2019)}));
    TFieldModel cards(card.get());
    auto type = Find(*card, "type");
    EXPECT_EQ(cards.FormatText(*type.Section, *type.Field), QStringLiteral("VISA"));
    auto expiry = Find(*card, "expiry");
    EXPECT_EQ(cards.FormatText(*expiry.Section, *expiry.Field), QStringLiteral("March 2020"));
    auto from = Find(*card, "validFrom");
    EXPECT_EQ(cards.FormatText(*from.Section, *from.Field), QStringLiteral("2019"));

    // A menu value with no translation is shown as stored instead of being hidden or refused.
    auto untranslated = Item(kCreditCard, Details({Field("type", "menu", "martian")}));
    TFieldModel plain(untranslated.get());
    auto martian = Find(*untranslated, "type");
    EXPECT_EQ(plain.FormatText(*martian.Section, *martian.Field), QStringLiteral("martian"));
}

TEST_F(FieldModel, ReadsOlderPhonePartsOnlyForBuiltInFieldsOfAnUnlockedVault)
{
    // The phone number is given only as four loose parts at the root. The blank "bank" field is
    // there so that the "contactInfo" section exists.
    auto item = Item(kCreditCard, Details({Field("bank", "string", "")},
                                          {{"phoneLocal_country", "1"},
                                           {"phoneLocal_area", "555"},
                                           {"phoneLocal_exchange", "123"},
                                           {"phoneLocal_local", "4567"}},
                                          "contactInfo"));
    TFieldModel model(item.get());
    auto phone = Find(*item, "phoneLocal");
    EXPECT_TRUE(model.ReadsOlderParts(*phone.Field));
    // The parts are joined in the order country, area, exchange, local, with nothing between them:
    // 1, 555, 123 and 4567.
    EXPECT_EQ(model.PhoneText(*phone.Section, *phone.Field), QStringLiteral("15551234567"));
    // Once the keys are gone the older parts are no longer read, yet the same field still counts
    // as one whose older parts are written. The two questions have different conditions and can't
    // stand in for each other.
    m_vault.Format().ForgetKeys();
    EXPECT_FALSE(model.ReadsOlderParts(*phone.Field));
    EXPECT_TRUE(model.WritesOlderParts(*phone.Field)) << "a wallet item keeps them in step";
}

TEST_F(FieldModel, SavesDatesMonthsAndMenusAsTheirStoredForms)
{
    auto item =
        Item(kCreditCard, Details({Field("type", "menu", "visa"), Field("expiry", "monthYear", 202003)}));
    TFieldModel model(item.get());
    auto expiry = Find(*item, "expiry");
    // Month 0 means none was chosen, so the year is stored alone. With month 7 the stored number
    // is 2031 * 100 + 7 = 203107.
    model.SaveMonthYear(*expiry.Section, *expiry.Field, 0, QStringLiteral("2031"));
    EXPECT_EQ(item->GetSectionFieldInt64(expiry.Section->Name(), "expiry"), 2031);
    model.SaveMonthYear(*expiry.Section, *expiry.Field, 7, QStringLiteral("2031"));
    EXPECT_EQ(item->GetSectionFieldInt64(expiry.Section->Name(), "expiry"), 203107);
    // An empty or zero year clears the field even though a month is chosen. The valid save at the
    // start of each turn gives the second save something to clear.
    for (const QString& year : {QString(), QStringLiteral("0")}) {
        model.SaveMonthYear(*expiry.Section, *expiry.Field, 7, QStringLiteral("2031"));
        model.SaveMonthYear(*expiry.Section, *expiry.Field, 7, year);
        EXPECT_TRUE(item->GetSectionField(expiry.Section->Name(), "expiry").isEmpty()) << year.toStdString();
    }

    auto type = Find(*item, "type");
    QStringList plain;
    type.Field->GetMenuItems(&plain, false);
    // SaveMenu takes an index into the list of stored values, so the position of "amex" is looked
    // up in that list. An index of -1, no selection, clears the field.
    model.SaveMenu(*type.Section, *type.Field, int(plain.indexOf(QStringLiteral("amex"))));
    EXPECT_EQ(item->GetSectionFieldWide(type.Section->Name(), "type"), QStringLiteral("amex"));
    model.SaveMenu(*type.Section, *type.Field, -1);
    EXPECT_TRUE(item->GetSectionFieldWide(type.Section->Name(), "type").isEmpty());

    auto passport = Item(kPassport, Details({Field("birthdate", "date", double(UnixDate(2021, 3, 4)))}));
    TFieldModel dates(passport.get());
    auto birth = Find(*passport, "birthdate");
    // clang-format off
    const struct { int day, month; const char* year; qint64 stored; } cases[] = {
        {5, 6, "1990", UnixDate(1990, 6, 5)},
        {0, 6, "1990", 0},   // empty day entry
        {31, 2, "1990", 0},  // no such date
        {5, 0, "1990", 0},   // empty month entry
        {5, 6, "", 0},
    };
    // clang-format on
    for (const auto& c : cases) {
        // A valid date goes in first. A stored 0 afterwards shows that an incomplete or impossible
        // date removes the old one, where a save that merely did nothing would leave 1 January
        // 2000 behind.
        dates.SaveDate(*birth.Section, *birth.Field, 1, 1, QStringLiteral("2000"));
        dates.SaveDate(*birth.Section, *birth.Field, c.day, c.month, QString::fromLatin1(c.year));
        EXPECT_EQ(passport->GetSectionFieldInt64(birth.Section->Name(), "birthdate"), c.stored)
            << c.day << "/" << c.month << "/" << c.year;
    }
}

TEST_F(FieldModel, EachAddressPartEditedAloneRoundTrips)
{
    const QJsonObject stored{{"street", "1 Main St"},
                             {"city", "Springfield"},
                             {"state", "IL"},
                             {"country", "us"},
                             {"zip", "62701"}};
    // The order here has to match the order of the pointers in part below, because one index picks
    // both the member's name and the struct member to change.
    const char* members[] = {"street", "city", "state", "country", "zip"};
    for (size_t index = 0; index < std::size(members); ++index) {
        const char* member = members[index];
        // A new item for each turn, so the change from the turn before can't hide a part that was
        // lost.
        auto item = Item(kIdentity, Details({Field("address", "address", stored)}, {}, "address", "Address"));
        TFieldModel model(item.get());
        auto address = Find(*item, "address");
        TAddressParts parts = model.AddressValue(*address.Section, *address.Field);
        // A country is stored as a code, so it gets another code where the other parts get free
        // text.
        const QString changed =
            qstrcmp(member, "country") == 0 ? QStringLiteral("de") : QStringLiteral("New");
        QString* part[] = {&parts.Street, &parts.City, &parts.State, &parts.Country, &parts.Zip};
        *part[index] = changed;
        // All five parts are handed over though one differs; the loop below checks that the four
        // others come back as stored.
        model.SaveAddress(*address.Section, *address.Field, parts);
        for (const char* other : members) {
            // This compares pointers, not text. It works because both come from the members array.
            const QString expected = other == member ? changed : stored[other].toString();
            EXPECT_EQ(item->GetSectionFieldPartWide(address.Section->Name(), "address", other), expected)
                << member << " changed, " << other << " read";
        }
    }
}

TEST_F(FieldModel, KindZeroIsAnUnknownFieldType)
{
    auto item = Item(kCreditCard, Details({Field("odd", "", "x")}));
    // The item's own template is used here, not the default one, because the odd field exists only
    // in the item.
    std::unique_ptr<TLmCustomTemplate> tmpl = item->GetTemplate();
    TLmCustomSection* section = tmpl->Sections()->GetSection(0);
    TLmCustomField* field = section->Fields()->GetField(0);
    ASSERT_EQ(field->Kind(), fkNone);
    TFieldModel model(item.get());
    try {
        // FAIL is reached only when no exception came. In the expected message nothing stands
        // between the colon and the full stop because this kind has an empty name.
        model.FormatText(*section, *field);
        FAIL() << "no error";
    } catch (const ELockmere& error) {
        EXPECT_EQ(error.Message(), QStringLiteral("Unknown field type: ."));
    }
    QWidget parent;
    parent.resize(400, 300);
    int top = 0;
    const TFieldBuild build = Build(&parent, item.get(), false);
    // Building the controls hits the same unknown kind and passes the error on to the caller.
    EXPECT_THROW(CreateSectionControls(build, top, 0, tmpl->Sections()), ELockmere);
}

// Every built-in template's fields, shown and edited from an item that holds a value for each,
// are saved back without a change.
template <typename Harness> void RoundTripEveryTemplate(bool lmvault)
{
    test::TItemVault<Harness> vault;
    int built = 0;
    for (int kind = 0; kind < 27; ++kind) {
        // Not each number below 27 has a template in both formats. Those without one are skipped
        // here, those without sections a few lines further on.
        if (!HasResourceTemplate(lmvault, kind) || !CreateResourceTemplate(lmvault, kind))
            continue;
        std::unique_ptr<TLmCustomTemplate> builtIn = CreateResourceTemplate(lmvault, kind);
        if (builtIn->Sections()->Count() == 0)
            continue;
        auto item = vault.Open(vault.AddItem(kind, TemplateFixture(*builtIn)));
        ASSERT_NE(item, nullptr) << kind;
        // The controls and the save work on the opened item's default template, as the other tests
        // do; builtIn only served to make the fixture.
        std::unique_ptr<TLmCustomTemplate> tmpl = item->GetDefaultTemplate();
        const QByteArray before = DetailsText(*item);
        // The display pass must leave the details alone just by building controls. The edit pass
        // then saves the untouched controls, and both are held against the text taken before
        // either of them.
        for (const bool display : {true, false}) {
            QWidget parent;
            parent.resize(460, 600);
            int top = 0;
            const TFieldBuild build = Build(&parent, item.get(), display);
            QList<QWidget*> controls;
            // top is passed by reference and moves down with each section, so the sections follow
            // one another in one column. The controls of all sections are gathered for a single
            // save.
            for (int s = 0; s < tmpl->Sections()->Count(); ++s)
                controls += CreateSectionControls(build, top, s, tmpl->Sections());
            EXPECT_FALSE(controls.isEmpty()) << kind;
            if (!display)
                SaveControlValues(controls, item.get(), tmpl->Sections());
            EXPECT_EQ(DetailsText(*item), before) << "kind " << kind << (display ? " display" : " edit");
        }
        ++built;
    }
    // Guards against an empty success: if kinds were skipped by mistake, the loop would check
    // little or nothing.
    EXPECT_GT(built, 10);
}

// The flag and the harness have to name the same format, since the flag picks the template and the
// harness the vault it is stored in.
TEST(FieldBuilder, EveryBuiltInTemplateSavesBackUnchangedInAnLmVault)
{
    RoundTripEveryTemplate<test::InMemoryLmVault>(true);
}

TEST(FieldBuilder, EveryBuiltInTemplateSavesBackUnchangedInATervaKeychain)
{
    RoundTripEveryTemplate<test::InMemoryTervaKeychain>(false);
}

TEST(FieldBuilder, ACountryIsADropDownThatSavesItsCode)
{
    test::TItemVault<test::InMemoryTervaKeychain> vault;
    auto item = vault.Open(
        vault.AddItem(kIdentity, Details({Field("country", "country", "de")}, {}, "address", "Address")));
    TFound found = FindField(*item, "country");
    ASSERT_EQ(found.Field->Kind(), fkCountry);
    TLmCustomSections* sections = found.Template->Sections();
    const int sectionIndex = found.SectionIndex;
    QWidget parent;
    parent.resize(460, 600);
    int top = 0;
    const TFieldBuild build = Build(&parent, item.get(), false);
    const QList<QWidget*> controls = CreateSectionControls(build, top, sectionIndex, sections);
    // The control is found through its field, then cast. It stays null if the field has no control
    // or the control is no drop-down, and the assertion below covers both.
    TComboBox* country = nullptr;
    for (QWidget* control : controls)
        if (GetFieldOfControl(sections, control)->Name() == "country")
            country = qobject_cast<TComboBox*>(control);
    ASSERT_NE(country, nullptr) << "a country field is a drop-down in edit mode";
    // The entry's data holds the code, its text the name. Case is levelled because only the code
    // itself matters here.
    EXPECT_EQ(country->currentData().toString().toLower(), QStringLiteral("de"));
    // The first save makes the template's fields the item lacked; the next writes nothing.
    SaveControlValues(controls, item.get(), sections);
    const QByteArray before = DetailsText(*item);
    SaveControlValues(controls, item.get(), sections);
    EXPECT_EQ(DetailsText(*item), before) << "an unchanged country writes nothing";
    EXPECT_EQ(item->GetSectionFieldWide(found.Section->Name(), "country").toLower(), QStringLiteral("de"));
    // findData gives -1 when no entry has that code. The selection would then be empty and the
    // last check would fail.
    country->setCurrentIndex(country->findData(QStringLiteral("fr")));
    SaveControlValues(controls, item.get(), sections);
    EXPECT_EQ(item->GetSectionFieldWide(found.Section->Name(), "country").toLower(), QStringLiteral("fr"));
}

TEST_F(FieldModel, BlankFieldsGetNoControlsInDisplayMode)
{
    // A value of two blanks counts as blank, just like the template's fields the item has no value
    // for. Only the cardholder is left to show.
    auto item =
        Item(kCreditCard, Details({Field("cardholder", "string", "Alice"), Field("type", "menu", "  ")}));
    std::unique_ptr<TLmCustomTemplate> tmpl = item->GetDefaultTemplate();
    QWidget parent;
    parent.resize(460, 600);
    // A start other than 0 shows that building adds to top and does not set it anew. One field
    // takes a gap of 6 plus its control's height.
    int top = 10;
    const TFieldBuild build = Build(&parent, item.get(), true);
    const QList<QWidget*> controls = CreateSectionControls(build, top, 0, tmpl->Sections());
    ASSERT_EQ(controls.size(), 1);
    EXPECT_EQ(qobject_cast<TTntEdit*>(controls[0])->ReadText(), QStringLiteral("Alice"));
    // The tag packs the section and field index. It is what leads from a control back to its
    // field.
    EXPECT_EQ(ControlTag(controls[0]), FieldAddress(0, 0));
    EXPECT_EQ(top, 10 + 6 + controls[0]->height());
    // Labels are left out along with their controls, so a blank field leaves no title behind.
    EXPECT_EQ(parent.findChildren<TLmCtrlLabel*>().size(), 1);
}

TEST(FieldLabel, ALongTitleEndsInDotsAndAColonWithItsFullTitleAsHint)
{
    QWidget parent;
    TLmCtrlLabel label(&parent);
    label.resize(60, 16);
    label.SetFieldTitle(QStringLiteral("A very long registration title"));
    EXPECT_TRUE(label.text().endsWith(QStringLiteral("\u2026:"))) << label.text().toStdString();
    // The width is allowed to run over by one average character, so the shortened title need not
    // fit to the pixel.
    EXPECT_LE(label.fontMetrics().horizontalAdvance(label.text()),
              60 + label.fontMetrics().averageCharWidth());
    EXPECT_EQ(label.toolTip(), QStringLiteral("A very long registration title"));
    TLmCtrlLabel fits(&parent);
    fits.resize(200, 16);
    fits.SetFieldTitle(QStringLiteral("PIN"));
    EXPECT_EQ(fits.text(), QStringLiteral("PIN:"));
    // A title that fits gets no hint, since the label already shows all of it.
    EXPECT_TRUE(fits.toolTip().isEmpty());
}

TEST(FieldCombos, DayAndMonthListsHaveTheirEntries)
{
    QWidget parent;
    TComboBox days(&parent), months(&parent), plainMonths(&parent);
    FillDayItems(&days);
    FillMonthItems(&months, true);
    FillMonthItems(&plainMonths, false);
    // One entry more than there are days, so index and day agree: entry 31 is "31", and entry 0 is
    // the empty choice. The months have 13 entries for the same reason, and May is entry 5.
    EXPECT_EQ(days.count(), 32);
    EXPECT_EQ(days.itemText(31), QStringLiteral("31"));
    EXPECT_EQ(months.count(), 13);
    EXPECT_EQ(months.itemText(5), QStringLiteral("May (05)"));
    EXPECT_TRUE(IsMonthCombo(&months));
    // A month list filled with false has month names too, but is not recognised as a month combo.
    EXPECT_FALSE(IsMonthCombo(&plainMonths));
    EXPECT_FALSE(IsMonthCombo(&days));
}

TEST_F(FieldModel, AnchoredControlsFollowTheParentsWidth)
{
    auto item =
        Item(kCreditCard, Details({Field("cardholder", "string", "Alice"), Field("cvv", "concealed", "123"),
                                   Field("expiry", "monthYear", 202003)}));
    std::unique_ptr<TLmCustomTemplate> tmpl = item->GetDefaultTemplate();
    QWidget parent;
    parent.resize(460, 600);
    int top = 0;
    const QList<QWidget*> controls =
        CreateSectionControls(Build(&parent, item.get(), false), top, 0, tmpl->Sections());
    ASSERT_FALSE(controls.isEmpty());
    // Width and position are read before the resize, so the checks measure the change and not a
    // fixed layout.
    const int width = controls.first()->width();
    QWidget* year = controls.last();
    const int yearX = year->x();
    // Qt holds back resize events for a hidden widget, so the parent is shown before it grows.
    parent.show();
    parent.resize(560, 600);
    // The parent grows from 460 to 560. The first control takes up the 100 pixels in its width,
    // while the year box moves right by 100 and stays 60 wide.
    EXPECT_EQ(controls.first()->width(), width + 100);
    EXPECT_EQ(year->x(), yearX + 100);
    EXPECT_EQ(year->width(), 60);
}

TEST_F(FieldModel, AClickOnAnEditLabelReportsItsField)
{
    auto item = Item(kCreditCard, Details({Field("cardholder", "string", "Alice")}));
    std::unique_ptr<TLmCustomTemplate> tmpl = item->GetDefaultTemplate();
    QWidget parent;
    parent.resize(460, 600);
    int top = 0;
    TFieldBuild build = Build(&parent, item.get(), false);
    int clicked = -1;
    // The handler gets the two indexes, packed here in the same way as a control's tag. clicked
    // stays -1 if it is never called.
    build.OnFieldClick = [&](TLmCtrlLabel*, int section, int field) {
        clicked = FieldAddress(section, field);
    };
    // Builds one field, index 2 of section 0, so there is exactly one control and one label to
    // look at.
    const QList<QWidget*> controls = CreateFieldControls(build, top, 0, 2, tmpl->Sections());
    ASSERT_EQ(controls.size(), 1);
    auto* label = parent.findChild<TLmCtrlLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->FocusControl(), controls[0]);
    EXPECT_EQ(label->cursor().shape(), Qt::PointingHandCursor);
    // The event is delivered before mouseClick returns, so the result can be read at once.
    QTest::mouseClick(label, Qt::LeftButton);
    EXPECT_EQ(clicked, FieldAddress(0, 2));
}
