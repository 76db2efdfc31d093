// What the shell and the agent rely on of both vault formats beyond their own tests: the kinds a
// format stores, the user-name hash, an item's field values as text, a new item read back whole,
// and templates that belong to their caller.
#include "Format3Vault.h"
#include "LmVaultFixture.h"

#include "foundation/uDates.h"
#include "foundation/uJSONParser.h"
#include "foundation/uRandom.h"
#include "foundation/uSettings.h"
#include "vault/uCustomTemplate.h"
#include "vault/uItemFieldValues.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat3.h"

#include <QDateTime>
#include <QLocale>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace lm::test {
namespace {

// The parameter: an lmvault vault, else a tervakeychain one.
class NeighbourServicesTest : public ::testing::TestWithParam<bool>
{
  protected:
    // Builds a fresh vault of the parameter's format and leaves it unlocked, so a test body can
    // use Format() at once. The ASSERT macros matter here: a fatal failure in SetUp makes gtest
    // skip the test body, which would otherwise run on a vault that isn't open.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        WriteSettingBool(siSounds, false);
        m_vault.SetLockSound(nullptr);
        m_vault.SetAgentLink(nullptr);
        QString folder;
        if (GetParam()) {
            folder = NewLmVaultFolder(m_dir.path(), QStringLiteral("Fixture.lmvault"));
        } else {
            // This branch makes the folder itself and then copies the template into it, because
            // the copy needs an existing target; the other branch gets its folder from the helper.
            folder = m_dir.filePath(QStringLiteral("Fixture.tervakeychain"));
            ASSERT_TRUE(QDir().mkpath(folder));
            ASSERT_TRUE(CopyTemplateInto(folder));
        }
        // Has to come before the first call of Format(), which dereferences the format pointer
        // without checking it.
        m_vault.ChooseFormat(folder);
        // The vault is created on disk first and only then opened and unlocked, with the same
        // password in both places.
        Format().CreateVault(folder, WidePassword(u"fixture password"));
        m_vault.Open(folder);
        ASSERT_TRUE(m_vault.Unlock(WidePassword(u"fixture password")));
    }

    // Valid only after ChooseFormat; there is no null check.
    TCloudKeychainFormat& Format() { return *m_vault.GetFormat(); }

    // Stores an item with fixed title and times, so a test only picks the kind and the details.
    // The checks are EXPECT because ASSERT can't be used in a function that returns a value; after
    // a failure the UUID is still returned and later checks may fail as well.
    QByteArray Add(int kind, QByteArrayView details)
    {
        const QByteArray uuid = NewUUID().toLatin1();
        EXPECT_TRUE(Format().CreateItem({.Kind = kind,
                                         .Uuid = uuid,
                                         .Created = 1600000000,
                                         .Updated = 1600000060,
                                         .Title = QStringLiteral("Item"),
                                         .Autosubmit = "default",
                                         .Details = NewSecureStringA(details)}));
        EXPECT_TRUE(Format().CommitItem(uuid));
        return uuid;
    }

    // The parsed object lives until the call returns, and the result is a list of strings of its
    // own, so nothing points into the freed JSON afterwards.
    QStringList FieldValues(int kind, QByteArrayView details, bool withTitles)
    {
        const std::unique_ptr<TJSONObject> object = ParseJSONObject(details.toByteArray());
        return GetItemFieldValues(Format(), object.get(), kind, withTitles);
    }

    // Declared before m_vault, and members are destroyed in reverse order: the vault goes first,
    // then the folder it lies in is removed.
    QTemporaryDir m_dir;
    TKeychain m_vault;
};

TEST_P(NeighbourServicesTest, SupportedKinds)
{
    // lmvault stores the kinds that have a category code of their own; tervakeychain every item kind.
    const QList<int> lmvault{1, 2, 3, 4, 5, 6, 7, 8, 11, 19, 20, 21, 22, 23, 24, 25, 26};
    // 0 and 27 lie just outside the item kinds and must be refused by both formats. Of the kinds
    // between, lmvault refuses 9, 10 and 12 to 18, tervakeychain only 9.
    for (int kind = 0; kind <= 27; ++kind) {
        const bool expected = GetParam() ? lmvault.contains(kind) : (kind >= 1 && kind <= 26 && kind != 9);
        EXPECT_EQ(Format().SupportsKind(kind), expected) << kind;
    }
}

TEST_P(NeighbourServicesTest, FieldValuesOfACardInTemplateOrder)
{
    // The fields are deliberately not in display order: expiry comes first here but fourth in the
    // result, which shows that the template sets the order and not the JSON.
    const QByteArray card =
        R"({"sections":[{"name":"","fields":[{"n":"expiry","k":"monthYear","v":201512},)"
        R"({"n":"ccnum","k":"string","v":"4111 1111 1111 1111"},{"n":"cardholder","k":"string","v":"Ann Lee"},)"
        R"({"n":"cvv","k":"concealed","v":""},{"n":"validFrom","k":"monthYear","v":201101},)"
        R"({"n":"type","k":"cctype","v":"visa"}]},)"
        R"({"name":"details","fields":[{"n":"pin","k":"concealed","v":"0042"}]}]})";
    // Taken from the locale, so the expected text holds on a machine with other date settings.
    const QChar sep = LocaleDateSeparator();
    const QStringList plain = FieldValues(2, card, false);
    // Seven fields go in and six values come out, as the empty cvv is dropped. A monthYear is year
    // * 100 + month: 201512 becomes 12, the separator and 2015.
    EXPECT_EQ(plain,
              (QStringList{"Ann Lee", "visa", "4111 1111 1111 1111", QStringLiteral("12") + sep + "2015",
                           QStringLiteral("01") + sep + "2011", "0042"}));
    const QStringList titled = FieldValues(2, card, true);
    // Fatal, because the loop below indexes both lists with the same i.
    ASSERT_EQ(titled.size(), plain.size());
    for (int i = 0; i < titled.size(); ++i) {
        EXPECT_TRUE(titled[i].endsWith(QLatin1Char('=') + plain[i])) << titled[i].toStdString();
        // An index above 0 means at least one character stands before the equals sign, so no title
        // is empty.
        EXPECT_GT(titled[i].indexOf(QLatin1Char('=')), 0) << titled[i].toStdString();
    }
    EXPECT_EQ(titled[0], QStringLiteral("Cardholder name=Ann Lee"));
    EXPECT_EQ(titled[5], QStringLiteral("PIN=0042"));
    // An object without sections and no object at all both give an empty list.
    EXPECT_TRUE(FieldValues(2, "{}", true).isEmpty());
    EXPECT_TRUE(GetItemFieldValues(Format(), nullptr, 2, true).isEmpty());
}

TEST_P(NeighbourServicesTest, FieldValuesOfAnIdentityWithDateAndAddress)
{
    // Noon UTC keeps the calendar day at 17 May in local zones from twelve hours behind UTC to
    // just under twelve ahead.
    const qint64 birth = QDateTime(QDate(1980, 5, 17), QTime(12, 0), QTimeZone::utc()).toSecsSinceEpoch();
    const QByteArray identity =
        QStringLiteral(
            R"({"sections":[{"name":"name","fields":[{"n":"firstname","v":"Ann"},)"
            R"({"n":"birthdate","k":"date","v":%1}]},)"
            R"({"name":"address","fields":[{"n":"address","k":"address","v":)"
            R"({"street":"1 Main St","city":"Springfield","state":"","zip":"12345","country":"us"}}]}]})")
            .arg(birth)
            .toUtf8();
    // The address below has an empty state, which the one-line form leaves out without a doubled
    // comma.
    const QStringList values = FieldValues(4, identity, false);
    const QString joined = values.join(u'|');
    // value() gives an empty string when the list is too short, so a missing entry fails the check
    // instead of reading past the end.
    EXPECT_EQ(values.value(0), QStringLiteral("Ann")) << joined.toStdString();
    EXPECT_EQ(values.value(1), FormatLongDate(UnixToDate(birth))) << joined.toStdString();
    // Only the lmvault identity keeps its address as one compound field.
    EXPECT_EQ(values.contains(QStringLiteral("1 Main St, Springfield, 12345, us")), GetParam())
        << joined.toStdString();
}

TEST_P(NeighbourServicesTest, FieldValuesForEveryKindWithATemplate)
{
    // A value in every template field comes back once per field, in order, and never raises.
    for (int kind = 1; kind <= 26; ++kind) {
        // Kinds without sections have no template to walk, so the fatal check on CreateTemplate
        // applies only to the others.
        if (!Format().SupportsKind(kind) || !Format().KindHasSections(kind))
            continue;
        const std::unique_ptr<TLmCustomTemplate> builtIn = Format().CreateTemplate(kind);
        ASSERT_TRUE(builtIn) << kind;
        QStringList expected;
        // The older folder format keeps the values of built-in fields at the top level.
        QByteArray topLevel;
        QByteArray json = R"({"sections":[)";
        TLmCustomSections* sections = builtIn->Sections();
        for (qsizetype s = 0; s < sections->Count(); ++s) {
            TLmCustomSection* section = sections->GetSection(s);
            json += (s ? "," : "") + QByteArray(R"({"name":")") + section->Name() + R"(","fields":[)";
            TLmCustomFields* fields = section->Fields();
            // A section may have no field list; the null test then leaves its JSON array empty.
            for (qsizetype f = 0; fields && f < fields->Count(); ++f) {
                const TLmCustomField* field = fields->GetField(f);
                // Dates and addresses are not plain text. They are stored as 0 and left out of the
                // expected list, so the test also requires that such a value yields no entry.
                const bool text = field->Kind() != fkDate && field->Kind() != fkMonthYear &&
                                  field->Kind() != fkExpiration && field->Kind() != fkAddress;
                // Built from the section and field index, for example v1_2 for the third field of
                // the second section, so a swapped or repeated value shows up in the comparison.
                const QByteArray value = "v" + QByteArray::number(s) + "_" + QByteArray::number(f);
                const QByteArray stored = text ? '"' + value + '"' : QByteArray("0");
                // For lmvault the value sits inside the field; for tervakeychain the field carries
                // only its name, and the value goes to the top level under that name.
                json += (f ? "," : "") + QByteArray(R"({"n":")") + field->Name() + '"' +
                        (GetParam() ? ",\"v\":" + stored : QByteArray()) + "}";
                topLevel += ",\"" + field->Name() + "\":" + stored;
                if (text)
                    expected << field->Title() + QLatin1Char('=') + QString::fromLatin1(value);
            }
            json += "]}";
        }
        // Each top-level entry starts with a comma, which is right because it follows the closed
        // sections array.
        json += "]" + (GetParam() ? QByteArray() : topLevel) + "}";
        // Joined into one string, so order, number and content are compared at once.
        EXPECT_EQ(FieldValues(kind, json, true).join(u'|'), expected.join(u'|')) << kind;
    }
}

TEST_P(NeighbourServicesTest, UsernameHashOfTheTervakeychainFormat)
{
    // The hash is an optional interface: the cast gives null for a format that doesn't implement
    // it, and callers have to check for that.
    auto* hashes = dynamic_cast<IUsernameHashFormat*>(&Format());
    if (GetParam()) {
        EXPECT_EQ(hashes, nullptr);
        return;
    }
    ASSERT_NE(hashes, nullptr);
    const QByteArray uuid = Add(1, "{}");
    // An item has no hash until one is set, and an unknown UUID, tried last, also gives an empty
    // one instead of an error.
    EXPECT_TRUE(hashes->GetUsernameHash(uuid).isEmpty());
    hashes->SetItemUsernameHash(uuid, "ab12cd");
    EXPECT_EQ(hashes->GetUsernameHash(uuid), QByteArray("ab12cd"));
    EXPECT_TRUE(hashes->GetUsernameHash(NewUUID().toLatin1()).isEmpty());
}

TEST_P(NeighbourServicesTest, CreatedItemReadsBackEveryArgument)
{
    const QByteArray folder = NewUUID().toLatin1();
    // The folder is created and committed before the item that refers to it.
    ASSERT_TRUE(Format().CreateFolder(folder, {}, false, 1500000000, 1500000000, u"Box"));
    ASSERT_TRUE(Format().CommitFolder(folder));
    const QByteArray uuid = NewUUID().toLatin1();
    // Every argument has a value of its own, even the two times, which differ by one second, so
    // arguments that were mixed up on the way would be noticed.
    ASSERT_TRUE(
        Format().CreateItem({.Kind = 1,
                             .Uuid = uuid,
                             .Created = 1600000001,
                             .Updated = 1600000002,
                             .FaveIndex = 7,
                             .Trashed = true,
                             .FolderUuid = folder,
                             .Title = QStringLiteral("Distinct title"),
                             .Urls = QStringLiteral("https://one.example/\nhttps://two.example/"),
                             .Tags = QStringLiteral("red\nblue"),
                             .Autosubmit = "always",
                             .Details = NewSecureStringA(QByteArrayView(R"({"notesPlain":"the note"})"))}));
    ASSERT_TRUE(Format().CommitItem(uuid));

    TLmOverview overview;
    // The item was created in the trash, hence the lmTrashed argument.
    ASSERT_TRUE(m_vault.FindOverviewByUuid(uuid, overview, lmTrashed));
    // Only the low seven bits are compared; a flag in a higher bit does not matter here.
    EXPECT_EQ(overview.Kind & 127, 1);
    EXPECT_EQ(overview.Title, QStringLiteral("Distinct title"));
    // Compared in upper case, since a format may hand the UUID back in another letter case.
    EXPECT_EQ(overview.FolderUuid.toUpper(), folder.toUpper());
    EXPECT_TRUE(overview.Trashed);
    EXPECT_EQ(overview.Updated, 1600000002);
    EXPECT_EQ(overview.Tags.split(u'\n', Qt::SkipEmptyParts), (QStringList{"red", "blue"}));
    // The overview holds just the first of the two addresses; ItemUrls below returns both.
    EXPECT_EQ(overview.Location, QStringLiteral("https://one.example/"));
    EXPECT_EQ(Format().ItemCreatedAt(uuid), 1600000001);
    EXPECT_EQ(Format().ItemFaveIndex(uuid), 7);
    EXPECT_EQ(Format().ItemAutosubmit(uuid), QByteArray("always"));
    EXPECT_EQ(Format().ItemUrls(uuid, true).split(u'\n', Qt::SkipEmptyParts),
              (QStringList{"https://one.example/", "https://two.example/"}));
    EXPECT_EQ(ReadJSONWideString(Format().DetailsForRead(uuid), "notesPlain"), QStringLiteral("the note"));
}

TEST_P(NeighbourServicesTest, TemplatesBelongToTheirCaller)
{
    std::unique_ptr<TLmCustomTemplate> first = Format().CreateTemplate(2);
    std::unique_ptr<TLmCustomTemplate> second = Format().CreateTemplate(2);
    ASSERT_TRUE(first && second);
    ASSERT_NE(first.get(), second.get());
    TLmCustomField* field = first->Sections()->GetSection(0)->Fields()->GetField(0);
    const QString title = second->Sections()->GetSection(0)->Fields()->GetField(0)->Title();
    // Changes one copy and then frees it. The second copy and a newly made one must both keep the
    // old title, which would fail if templates shared their fields or handed out a cached object.
    field->SetTitle(QStringLiteral("changed"));
    EXPECT_EQ(second->Sections()->GetSection(0)->Fields()->GetField(0)->Title(), title);
    first.reset();
    EXPECT_EQ(Format().CreateTemplate(2)->Sections()->GetSection(0)->Fields()->GetField(0)->Title(), title);
    // Kind 0 has no template; callers get null.
    EXPECT_EQ(Format().CreateTemplate(0), nullptr);
}

// Bool() runs each test with false and then true; the lambda turns the value into a readable
// suffix of the test name.
INSTANTIATE_TEST_SUITE_P(BothFormats, NeighbourServicesTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "lmvault" : "tervakeychain";
                         });

} // namespace
} // namespace lm::test
