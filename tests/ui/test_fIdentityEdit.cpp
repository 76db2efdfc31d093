/*
 * Checks the identity editor at three depths: the free functions behind it, a form filled from an
 * identity in an in-memory vault, and a full save and reload on two on-disk formats. A form test
 * puts an item in a vault, opens it, hands it to LoadItem, reads or changes the controls, calls
 * SaveItem and opens the item again. The last comparison is therefore with what the vault holds,
 * not with what the form still shows. The interface language and the locale folder are set outside
 * the form, so a test that wants German texts changes them before it builds its form.
 */
#include "DiskVaults.h"

#include "foundation/uLocale.h"
#include "foundation/uSettings.h"
#include "foundation/uTranslate.h"
#include "tests/support/TestSupport.h"
#include "ui/fIdentityEdit.h"
#include "ui/uCombo.h"
#include "ui/uEdit.h"
#include "ui/uMemo.h"
#include "ui/uScrollBox.h"
#include "ui/uTagEditor.h"
#include "vault/uCountryMapping.h"
#include "vault/uIdentity.h"
#include "vault/uItemFactory.h"

#include <QGroupBox>
#include <QLabel>
#include <QScrollBar>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace lm {
namespace {

using test::InMemoryLmVault;
using test::TItemVault;

// German texts for the interface while it lives.
class TGermanInterface
{
  public:
    // Create this before the form, whose texts are checked without any later step that would
    // translate them. The strings go into a de folder below a temporary one, and the translations
    // are reset last, once both the folder and the language are in place.
    explicit TGermanInterface(const QByteArray& strings)
    {
        test::WriteAll(m_locale.filePath(QStringLiteral("de/default.strings")), strings);
        SetLocaleFolder(m_locale.path() + QLatin1Char('/'));
        WriteSettingString(siLanguage, u"de_DE");
        ResetTranslations();
    }
    // Puts back fixed values, English and an empty folder, whatever was set before. The body runs
    // before m_locale is destroyed, so the temporary folder still exists until the locale has
    // stopped pointing to it.
    ~TGermanInterface()
    {
        WriteSettingString(siLanguage, u"en");
        SetLocaleFolder({});
        ResetTranslations();
    }

  private:
    QTemporaryDir m_locale;
};

// Zero and below count as no date and become an invalid QDate, which is what an expected {} in the
// table below compares equal to.
QDate DateOf(TDateTime value)
{
    return value > 0 ? DateTimeToQDateTime(value).date() : QDate();
}

TEST(IdentityEdit, TheBirthDateIsKeptOnlyWhenItIsAValidDate)
{
    struct Case
    {
        const char16_t* day;
        int monthIndex;
        const char16_t* year;
        QDate expected;
    };
    // The month is an index from 0, so 1 is February: day 31 is refused, and so is 29 in 2001,
    // while 29 in the leap year 2000 passes. Spaces around the numbers do no harm: " 7", index 4
    // and "1985 " give 7 May 1985. A month of -1, an empty day or a year in words gives no date.
    const Case cases[] = {
        {u"31", 1, u"2000", {}},
        {u"29", 1, u"2001", {}},
        {u"29", 1, u"2000", QDate(2000, 2, 29)},
        {u" 7", 4, u"1985 ", QDate(1985, 5, 7)},
        {u"12", -1, u"1990", {}},
        {u"", 4, u"1990", {}},
        {u"12", 4, u"nineteen", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(
            DateOf(IdentityBirthDate(QString::fromUtf16(c.day), c.monthIndex, QString::fromUtf16(c.year))),
            c.expected)
            << QString::fromUtf16(c.day).toStdString() << " " << c.monthIndex;
}

TEST(IdentityEdit, TheAddressIsSplitAtTheFirstLineFeedAndJoinedBack)
{
    struct Case
    {
        const char16_t* stored;
        const char16_t* line1;
        const char16_t* line2;
        const char16_t* saved;
    };
    // Only the first line feed splits, so further ones stay inside the second line. Spaces at the
    // end of the first line are dropped, which is why the second row is saved differently from how
    // it was stored. An empty second line adds no line feed when joined.
    const Case cases[] = {
        {u"12 High Street", u"12 High Street", u"", u"12 High Street"},
        {u"12 High Street  \nFlat 3", u"12 High Street", u"Flat 3", u"12 High Street\nFlat 3"},
        {u"12 High Street\nFlat 3\nBack door", u"12 High Street", u"Flat 3\nBack door",
         u"12 High Street\nFlat 3\nBack door"},
        {u"", u"", u"", u""},
    };
    for (const Case& c : cases) {
        const auto [line1, line2] = SplitAddress(QString::fromUtf16(c.stored));
        EXPECT_EQ(line1, QString::fromUtf16(c.line1));
        EXPECT_EQ(line2, QString::fromUtf16(c.line2));
        EXPECT_EQ(JoinAddress(line1, line2), QString::fromUtf16(c.saved));
    }
}

TEST(IdentityEdit, TheSexIsOneOfTwoFixedWords)
{
    // Stored words match in any case, but a translated word does not: the German one gives -1 like
    // any other unknown text.
    const std::pair<const char16_t*, int> cases[] = {{u"male", 0}, {u"Male", 0},           {u"FEMALE", 1},
                                                     {u"", -1},    {u"m\u00e4nnlich", -1}, {u"other", -1}};
    for (const auto& [stored, index] : cases)
        EXPECT_EQ(IdentitySexIndex(QString::fromUtf16(stored)), index)
            << QString::fromUtf16(stored).toStdString();
    // The way back gives the lower-case English word, and -1, nothing selected, gives an empty
    // text.
    EXPECT_EQ(IdentitySexValue(0), u"male");
    EXPECT_EQ(IdentitySexValue(1), u"female");
    EXPECT_EQ(IdentitySexValue(-1), u"");
}

TEST(IdentityEdit, TheColumnsAreEqualAndMakeRoomForTheScrollBar)
{
    struct Case
    {
        int clientWidth;
        bool overflows;
        int width, rightX;
    };
    // With a margin of 8 and a bar of 17, the first row ends the right column at 379 + 355 = 734,
    // one margin before 742. When the content overflows, the bar comes off first: 371 + 346 = 717,
    // which is 742 - 17 - 8. At 743 the odd pixel does not widen the columns but moves the right
    // one from 379 to 380.
    const Case cases[] = {
        {742, false, 355, 379},
        {742, true, 346, 371},
        {743, false, 355, 380},
        {0, true, -24, 10},
    };
    for (const Case& c : cases) {
        const TIdentityColumns columns = IdentityColumns(c.clientWidth, 8, 17, c.overflows);
        EXPECT_EQ(columns.Width, c.width) << c.clientWidth << " " << c.overflows;
        EXPECT_EQ(columns.RightX, c.rightX) << c.clientWidth << " " << c.overflows;
    }
}

TEST(IdentityEdit, ATooWideCaptionKeepsItsLastCharacterAfterTheEllipsis)
{
    // Ten units for each character make the limits easy to count and keep real fonts out of the
    // test.
    const auto tenEach = [](const QString& text) { return int(text.size()) * 10; };
    // The text has 17 characters and 100 units hold ten: eight from the start, the ellipsis and
    // the colon.
    EXPECT_EQ(ShortenBeforeLastChar(QStringLiteral("City/Town/Suburb:"), 100, tenEach), u"City/Tow\u2026:");
    // 17 characters need exactly 170 units, so a text that just fits is left whole.
    EXPECT_EQ(ShortenBeforeLastChar(QStringLiteral("City/Town/Suburb:"), 170, tenEach), u"City/Town/Suburb:");
    // With room for two characters nothing of the word remains, yet the ellipsis and the colon do.
    EXPECT_EQ(ShortenBeforeLastChar(QStringLiteral("City:"), 20, tenEach), u"\u2026:");
}

TEST(IdentityEdit, TheBoxesFormTwoEqualColumns)
{
    TItemVault<InMemoryLmVault> vault;
    TFrmIdentityEdit form(nullptr, &vault.Vault());
    form.show();
    for (int width : {742, 900}) {
        form.resize(width, form.height());
        // Lets the form handle the resize before its geometry is read.
        QCoreApplication::processEvents();
        const int m = form.Scale(8);
        // The address box decides whether a scroll bar is needed. QRect::bottom() is the last row
        // inside the box, hence the + 1 before comparing with the height.
        const bool overflows = form.gbAddress->geometry().bottom() + 1 > form.SB->height();
        // The bar's width depends on the style, so it is asked for here instead of being fixed at
        // 17 as in the test of the plain function.
        const int bar = form.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, form.SB);
        const TIdentityColumns columns = IdentityColumns(form.SB->width(), m, bar, overflows);
        for (QGroupBox* box : {form.gbIdentification, form.gbAddress, form.gbPhone, form.gbDetails})
            EXPECT_EQ(box->width(), columns.Width) << box->objectName().toStdString();
        EXPECT_EQ(form.gbIdentification->x(), m);
        EXPECT_EQ(form.gbPhone->x(), columns.RightX);
        EXPECT_EQ(form.gbDetails->x(), columns.RightX);
    }
}

TEST(IdentityEdit, ATranslatedCityLabelTooWideKeepsItsColon)
{
    // The key is the English caption with its colon. The German text is made long enough that the
    // label has to shorten it.
    TGermanInterface german("\"City/Town/Suburb:\" = \"Stadt, Ortschaft oder Vorort der Gemeinde:\";\n");
    TItemVault<InMemoryLmVault> vault;
    TFrmIdentityEdit form(nullptr, &vault.Vault());
    auto* label = form.gbAddress->findChild<QLabel*>(QStringLiteral("lblCity"));
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->text().endsWith(QStringLiteral("\u2026:"))) << label->text().toStdString();
    EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(label->text()), label->contentsRect().width());
    // The hint carries the full caption without the colon, so the words cut from the label can
    // still be read.
    EXPECT_EQ(label->toolTip(), u"Stadt, Ortschaft oder Vorort der Gemeinde");
}

// An identity saved in the vault with the given sections, loaded into an editor.
struct TIdentityFixture
{
    // Type 4 is the one that opens as TLmIdentity, which Reopened() depends on.
    explicit TIdentityFixture(QByteArrayView details)
    {
        uuid = vault.AddItem(4, details);
        item = vault.Open(uuid);
        form.LoadItem(item.get());
    }
    // Call SaveItem first if the edits matter. Assigning to item destroys the object the form was
    // loaded with and any that an earlier call returned, so a returned pointer holds only until
    // the next call. The result is null if the item is no identity.
    TLmIdentity* Reopened()
    {
        item = vault.Open(uuid);
        return dynamic_cast<TLmIdentity*>(item.get());
    }
    TItemVault<InMemoryLmVault> vault;
    QByteArray uuid;
    std::unique_ptr<TLmItem> item;
    // Declared last because it needs the vault when it is built; it is also destroyed first, while
    // the item and the vault still exist.
    TFrmIdentityEdit form{nullptr, &vault.Vault()};
};

// The values are stored in their neutral form, the word male and the code de, so the same data
// serves both languages.
constexpr char kMaleInGermany[] =
    R"({"sections":[{"name":"name","title":"Identification","fields":[)"
    R"({"n":"sex","t":"sex","k":"menu","v":"male"}]},)"
    R"({"name":"address","title":"Address","fields":[)"
    R"({"n":"address","t":"address","k":"address","v":{"country":"de","city":"Bremen"}}]}]})";

TEST(IdentityEdit, AStoredSexSelectsItsEntryAndIsSavedBackInEveryLanguage)
{
    for (bool german : {false, true}) {
        // Declared before the fixture, so the German texts are there when the form is built and go
        // away only after it is destroyed.
        std::optional<TGermanInterface> interface;
        if (german)
            interface.emplace("\"Male\" = \"M\u00e4nnlich\";\n\"Female\" = \"Weiblich\";\n");
        TIdentityFixture f(kMaleInGermany);
        // The entry is translated while the saved word below stays "male"; saving the visible text
        // would break the German round.
        EXPECT_EQ(f.form.cboSex->itemText(0), german ? u"M\u00e4nnlich" : u"Male");
        EXPECT_EQ(f.form.cboSex->currentIndex(), 0) << german;
        f.form.SaveItem();
        EXPECT_EQ(f.Reopened()->Sex(), u"male") << german;
    }
}

TEST(IdentityEdit, NoSexSelectedSavesNothing)
{
    TIdentityFixture f(kMaleInGermany);
    // The item was loaded with "male", so an empty result shows that saving clears the old value
    // and does not just skip the field.
    f.form.cboSex->setCurrentIndex(-1);
    f.form.SaveItem();
    EXPECT_EQ(f.Reopened()->Sex(), u"");
}

TEST(IdentityEdit, TheCountryIsChosenByItsCodeAndAnUnknownCodeSelectsNothing)
{
    TCountryMapping countries;
    {
        TIdentityFixture f(kMaleInGermany);
        EXPECT_EQ(f.form.cboCountry->currentIndex(), countries.IndexOfCode(u"de"));
        EXPECT_EQ(f.form.cboCountry->currentText(), countries.GetName(countries.IndexOfCode(u"de")));
    }
    // The code zz selects nothing, and saving in that state empties the stored country. The city,
    // which sits in the same address value, has to survive.
    TIdentityFixture f(QByteArray(kMaleInGermany).replace("\"de\"", "\"zz\""));
    EXPECT_EQ(f.form.cboCountry->currentIndex(), -1);
    f.form.SaveItem();
    EXPECT_EQ(f.Reopened()->Country(), "");
    EXPECT_EQ(f.Reopened()->City(), u"Bremen");
}

// The whole round on a vault of each format: an identity from a factory, edited, saved,
// reopened and loaded again.
template <typename Harness> class IdentityEditor : public ::testing::Test
{
};
using Formats = ::testing::Types<test::LmVaultOnDisk, test::TervakeychainOnDisk>;
TYPED_TEST_SUITE(IdentityEditor, Formats);

TYPED_TEST(IdentityEditor, EveryValueIsSavedAndReadBack)
{
    test::TPrivateDataHome data;
    TItemVault<TypeParam> vault;
    TLmItemFactory factory(&vault.Vault(), {}, u"", u"Identity", 4);
    ASSERT_NE(factory.Item(), nullptr);
    // Taken now because the item is opened again by this id after the commit.
    const QByteArray uuid = factory.Item()->GetUUID();
    TCountryMapping countries;
    const int canada = int(countries.IndexOfCode(u"ca"));
    // Object name, value; the edits of the form.
    const std::vector<std::pair<const char*, QString>> edits = {
        {"edtTitle", "Work identity"},
        {"edtFirstName", "Mira"},
        {"edtInitial", "K."},
        {"edtLastName", "Lindqvist"},
        {"edtBirthDay", "9"},
        {"edtBirthYear", "1984"},
        {"edtOccupation", "Engineer"},
        {"edtCompany", "Northwind"},
        {"edtDepartment", "Research"},
        {"edtJobTitle", "Lead"},
        {"edtState", "Ontario"},
        {"edtAddress1", "12 Bay Street"},
        {"edtAddress2", "Suite 400\nReception"},
        {"edtCity", "Toronto"},
        {"edtZip", "M5J 2N8"},
        {"edtDefault", "+1 416 555 0100"},
        {"edtHome", "+1 416 555 0101"},
        {"edtCell", "+1 416 555 0102"},
        {"edtBusiness", "+1 416 555 0103"},
        {"edtUserName", "mira.k"},
        {"edtReminderQ", "First pet?"},
        {"edtReminderA", "Pixel"},
        {"edtEmail", "mira@example.org"},
        {"edtWebSite", "https://example.org"},
        {"edtICQ", "1234567"},
        {"edtSkype", "mira.skype"},
        {"edtAIM", "mira.aim"},
        {"edtYahoo", "mira.yahoo"},
        {"edtMSN", "mira.msn"},
        {"edtForumSig", "-- Mira"},
    };
    {
        // The form lives in its own block, so it is gone before the commit and cannot lend its
        // state to the second form below.
        TFrmIdentityEdit form(nullptr, &vault.Vault());
        form.LoadItem(factory.Item());
        for (const auto& [name, value] : edits) {
            // Found by object name, so renaming a control in the form breaks this list. The
            // assertion names the missing one.
            auto* edit = form.findChild<TTntEdit*>(QString::fromLatin1(name));
            ASSERT_NE(edit, nullptr) << name;
            edit->WriteText(value);
        }
        form.findChild<TComboBox*>(QStringLiteral("cboSex"))->setCurrentIndex(1);
        form.findChild<TComboBox*>(QStringLiteral("cboBirthMonth"))->setCurrentIndex(10);
        form.findChild<TComboBox*>(QStringLiteral("cboCountry"))->setCurrentIndex(canada);
        // The two line feeds at the end are dropped on the way: the note is expected back as
        // "Badge at desk".
        form.findChild<TTntMemo*>(QStringLiteral("edtNote"))
            ->setPlainText(QStringLiteral("Badge at desk\n\n"));
        form.findChild<TTagEditor*>(QStringLiteral("edtTags"))->SetTags({QStringLiteral("work")});
        form.SaveItem();
    }
    // SaveItem wrote to the factory's item; the commit comes before the vault is asked for it.
    ASSERT_TRUE(factory.Commit());
    // The vault's type depends on the template parameter, so the keyword template is needed before
    // OpenAs.
    auto reopened = vault.template OpenAs<TLmIdentity>(uuid);
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->GetTitle(), u"Work identity");
    EXPECT_EQ(reopened->FirstName(), u"Mira");
    EXPECT_EQ(reopened->Sex(), u"female");
    // Month index 10 is November, so day 9 and year 1984 make 9 November 1984.
    EXPECT_EQ(DateOf(reopened->BirthDate()), QDate(1984, 11, 9));
    EXPECT_EQ(reopened->Country(), "ca");
    // The second address edit held a line feed of its own, so the joined text has three lines.
    EXPECT_EQ(reopened->Address(), u"12 Bay Street\nSuite 400\nReception");
    EXPECT_EQ(reopened->BusinessPhone(), "+1 416 555 0103");
    EXPECT_EQ(reopened->MessengerId(4), u"mira.msn");
    EXPECT_EQ(reopened->GetNotes(), u"Badge at desk");
    EXPECT_EQ(reopened->GetTags(), u"work");

    TFrmIdentityEdit form(nullptr, &vault.Vault());
    form.LoadItem(reopened.get());
    // The same list is now the expectation. This also covers the address, which has to split again
    // into the two texts that were typed.
    for (const auto& [name, value] : edits)
        EXPECT_EQ(form.findChild<TTntEdit*>(QString::fromLatin1(name))->ReadText(), value) << name;
    EXPECT_EQ(form.cboSex->currentIndex(), 1);
    EXPECT_EQ(form.cboBirthMonth->currentIndex(), 10);
    EXPECT_EQ(form.cboCountry->currentIndex(), canada);
    EXPECT_EQ(form.edtNote->toPlainText(), u"Badge at desk");
    EXPECT_EQ(form.TagEditor->Tags(), QStringList{QStringLiteral("work")});
}

} // namespace
} // namespace lm
