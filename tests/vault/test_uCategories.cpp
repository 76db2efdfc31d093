// The category set over a fixture vault on each vault format: every category's items and counts, the folder
// tree, the favourites order and the four audits' findings; then the sort settings, the category of a kind,
// folder deletion and emptying the trash.
#include "BeaconryExamples.h"
#include "Format3Vault.h"
#include "LmVaultFixture.h"

#include "foundation/uDates.h"
#include "foundation/uExceptions.h"
#include "foundation/uFileProcs.h"
#include "foundation/uRandom.h"
#include "foundation/uSettings.h"
#include "foundation/uTranslate.h"
#include "vault/uAuditRules.h"
#include "vault/uBeaconry.h"
#include "vault/uCategories.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat3.h"
#include "vault/uPasswordStrength.h"
#include "vault/uSecurityAudits.h"
#include "vault/uVaultFolder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace lm::test {
namespace {

// The date is taken in the local time zone, so the seconds returned shift with TZ. The fixture's
// dates keep days or years away from the cutoffs they are tested against, which makes that shift
// harmless.
qint64 At(int year, int month, int day, int hour = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, 0)).toSecsSinceEpoch();
}

// Builds the details JSON by joining text. Nothing is escaped, so a password holding a quote or a
// backslash would give broken JSON. The arguments choose the shape: LoginDetails("abc") gives a
// username and a password field, LoginDetails(QString()) the username alone, and a non-zero
// historyTime adds one old password with that time.
QByteArray LoginDetails(const QString& password, qint64 historyTime = 0)
{
    QString json = QStringLiteral(R"({"fields":[{"designation":"username","name":"u","value":"user"})");
    // Null and empty differ here: a null string leaves the password field out altogether, while an
    // empty one that is not null would write a field with an empty value.
    if (!password.isNull())
        json += QStringLiteral(R"(,{"designation":"password","name":"p","value":"%1"})").arg(password);
    // Closes the fields array opened in the first literal. The history, when there is one, must
    // follow it as a sibling of the fields, and the outer brace is closed only on return.
    json += u']';
    if (historyTime)
        json += QStringLiteral(R"(,"passwordHistory":[{"value":"old","time":%1}])").arg(historyTime);
    return (json + u'}').toUtf8();
}

// A row sink that records what a category writes.
struct TRecordedRow : ILmListRow
{
    TLmItem* Data = nullptr;
    QString Caption;
    // Starts at -2 because -1 is a value a category can pass for a missing image, so an index that
    // was never set stays distinguishable.
    int Image = -2;
    QStringList SubItems;
    // Both bar members stay -1 until ShowStrengthBar is called, which is how a test sees that a
    // row was filled without a bar.
    int BarColumn = -1;
    int BarStrength = -1;
    void SetData(TLmItem* item) override { Data = item; }
    void SetCaption(const QString& caption) override { Caption = caption; }
    void SetImageIndex(int index) override { Image = index; }
    void ClearSubItems() override { SubItems.clear(); }
    void AddSubItem(const QString& text) override { SubItems.append(text); }
    int SubItemCount() const override { return int(SubItems.size()); }
    void ShowStrengthBar(int column, int strength) override
    {
        BarColumn = column;
        BarStrength = strength;
    }
};

// Keeps the order of the category's list, for the tests where order matters, such as favourites.
// GetItem is asked only for indexes below ItemCount, so an empty list gives an empty result.
QStringList Titles(const TLmCustomCategory& category)
{
    QStringList titles;
    for (int i = 0; i < category.ItemCount(); ++i)
        titles.append(category.GetItem(i)->GetTitle());
    return titles;
}

// For checks where only membership matters. The sort compares case-sensitively by character code,
// and the expected lists in the tests are written in that order.
QStringList SortedTitles(const TLmCustomCategory& category)
{
    QStringList titles = Titles(category);
    titles.sort();
    return titles;
}

// Collects the folders (kind 9) of one mode with an empty parent. For lmLive that gives the top
// level only, archive and Bank in the fixture; for lmTrashed the deletion test also expects nested
// folders in the result.
QSet<QByteArray> FolderUuids(TKeychain& vault, TLmListMode mode)
{
    TLmOverviews folders;
    vault.GetFolderOverviews(9, true, folders, mode, {});
    QSet<QByteArray> uuids;
    // Upper case on both sides makes the comparison independent of how a format writes its uuids,
    // so callers must convert the uuids they look up as well.
    for (const TLmOverview& folder : folders)
        uuids.insert(folder.Uuid.toUpper());
    return uuids;
}

// Dates the folder's last change that long ago, as if it had been made then: the vault's
// listing then trusts its stamp, as it does once a change has settled.
void BackdateFolder(const QString& folder, qint64 secondsAgo)
{
    // UTIME_OMIT leaves the access time alone; only the second entry, the modification time, is
    // set. Tests pass 100 before a change and 50 after it, so that the two stamps are both old and
    // yet differ; the same age twice could make a changed folder look unchanged.
    const timespec times[2] = {{0, UTIME_OMIT}, {time_t(QDateTime::currentSecsSinceEpoch() - secondsAgo), 0}};
    // A failed ASSERT returns from this helper only, and the calling test goes on. That form of
    // ASSERT also requires the helper to return void.
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(folder).constData(), times, 0), 0);
}

// How often each item's details were decrypted and parsed by the formats of TCountingKeychain.
QHash<QByteArray, int> g_detailsRead;

template <typename Format> class TCountingFormat : public Format
{
  public:
    using Format::Format;
    // Counts before delegating, so a parse that fails or returns null is counted too.
    std::unique_ptr<TJSONObject> ParseDetails(const QByteArray& uuid) override
    {
        ++g_detailsRead[uuid];
        return Format::ParseDetails(uuid);
    }
    // A batch read counts each item whose details it hands over.
    bool CollectItemReads(const QString& path, QByteArrayView text, const QSet<QByteArray>& wanted,
                          const TItemReadVisit& visit) override
    {
        // Wraps the caller's visitor rather than replacing it, so the audits get the same reads as
        // without counting. The visitor is captured by reference and so must outlive the call.
        return Format::CollectItemReads(path, text, wanted, [&](const QByteArray& uuid, TItemRead read) {
            // This check has to come before the move below, which may leave read without its
            // details. Reads that carry no details are passed on uncounted.
            if (read.Details)
                ++g_detailsRead[uuid];
            visit(uuid, std::move(read));
        });
    }
};

// A vault whose tervakeychain format counts its decryptions of item details (the lmvault
// format is final).
class TCountingKeychain : public TKeychain
{
  protected:
    // Replaces the format class for tervakeychain vaults only. With lmvault nothing reaches
    // g_detailsRead, which is why the tests that count expect 0 there and 6 on tervakeychain.
    TKeychainFormatClass FormatClassFor(bool lmvault) const override
    {
        if (lmvault)
            return TKeychain::FormatClassFor(true);
        return [](TKeychain* vault) -> std::unique_ptr<TCloudKeychainFormat> {
            return std::make_unique<TCountingFormat<TKeychainFormat3>>(vault);
        };
    }
};

// The parameter: an lmvault vault, else a tervakeychain one.
class CategoriesTest : public ::testing::TestWithParam<bool>
{
  protected:
    // The order matters: the format is chosen before GetFormat is used, the vault is created
    // before it is opened, and it is unlocked before the fixture writes items with details. A
    // failed ASSERT here ends the set-up, and GoogleTest then skips the test body.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        WriteSettingBool(siSounds, false);
        // Settings outlive a single test, and several tests write these. Resetting them here means
        // that a test which stopped half-way cannot change the columns, groups or weak limit seen
        // by the next one.
        for (TSettingIndex s : {siShowUserNameColumn, siShowPasswordStrength, siShowFolderName, siWallet,
                                siAccounts, siWeakPasswordStrength})
            ResetSetting(s);
        // The sound and the agent link are detached before the vault is first opened or locked, so
        // that the tests run without either.
        m_vault.SetLockSound(nullptr);
        m_vault.SetAgentLink(nullptr);
        QString folder;
        if (GetParam()) {
            folder = NewLmVaultFolder(m_dir.path(), QStringLiteral("Fixture.lmvault"));
        } else {
            // A tervakeychain vault is prepared from a template copied into an empty folder,
            // whereas the lmvault helper hands back a folder that is ready for use.
            folder = m_dir.filePath(QStringLiteral("Fixture.tervakeychain"));
            ASSERT_TRUE(QDir().mkpath(folder));
            ASSERT_TRUE(CopyTemplateInto(folder));
        }
        m_vault.ChooseFormat(folder);
        // Guards against both parameter values running on the same format, which would let half of
        // the suite pass without testing anything new.
        ASSERT_EQ(m_vault.GetFormat()->IsCloudKeychain(), GetParam());
        m_vault.GetFormat()->CreateVault(folder, WidePassword(u"fixture password"));
        m_vault.Open(folder);
        ASSERT_TRUE(m_vault.Unlock(WidePassword(u"fixture password")));
        BuildFixture();
        // Made after the settings were reset and the vault filled, since a category set takes
        // settings such as the folder name column into account when it is made. Tests that change
        // such a setting make a second set.
        m_categories = std::make_unique<TLmCategories>(&m_vault);
    }
    // The Heartbleed list is global and not part of the vault, so it must be emptied or it would
    // leak into the next test.
    void TearDown() override { SetHeartbleedList({}); }

    TCloudKeychainFormat& Format() { return *m_vault.GetFormat(); }
    // Joins the two parts without adding a separator. Callers append a file name directly, so the
    // format's folder name has to end in one.
    QString DataFolder() { return m_vault.Path() + Format().DataFolder(); }

    // Writes an item straight through the format, past the categories, so a category that already
    // holds a count is not told of it. Returns the uuid, which is also kept under the title.
    QByteArray Add(int kind, const QString& title, const QString& url = {}, const QByteArray& details = "{}",
                   qint64 created = 0, qint64 fave = 0, const QByteArray& folder = {}, bool trashed = false)
    {
        const QByteArray uuid = NewUUID().toLatin1();
        // Zero stands for 1 January 2020. That lies after April 2014 and 2015, so a login added
        // without a date is not old enough for the Heartbleed or Beaconry cases that depend on
        // age.
        const qint64 made = created ? created : At(2020, 1, 1);
        // EXPECT is used because ASSERT cannot be used in a function that returns a value. A
        // failure is reported, and the uuid is returned even so.
        EXPECT_TRUE(Format().CreateItem(TLmNewItem{.Kind = kind,
                                                   .Uuid = uuid,
                                                   .Created = made,
                                                   .Updated = made + 60,
                                                   .FaveIndex = fave,
                                                   .Trashed = trashed,
                                                   .FolderUuid = folder,
                                                   .Title = title,
                                                   .Urls = url,
                                                   .Autosubmit = "default",
                                                   .Details = NewSecureStringA(QByteArrayView(details))}));
        EXPECT_TRUE(Format().CommitItem(uuid));
        // Titles are the keys for later lookups, shared between items and folders. A second use of
        // a title would replace the first uuid, so titles must stay unique within a test.
        m_uuids[title] = uuid;
        return uuid;
    }
    // An empty parent puts the folder at the top level. The title goes into the same map as the
    // item titles, hence "Bank" for the folder and "Bank account" for the item.
    QByteArray AddFolder(const QString& title, const QByteArray& parent = {}, bool trashed = false)
    {
        const QByteArray uuid = NewUUID().toLatin1();
        EXPECT_TRUE(Format().CreateFolder(uuid, parent, trashed, At(2020, 1, 1), At(2020, 1, 1), title));
        EXPECT_TRUE(Format().CommitFolder(uuid));
        m_uuids[title] = uuid;
        return uuid;
    }

    // Strong passwords share the first two; the third differs only in letter case.
    static constexpr char16_t Strong[] = u"Correct-Horse-Battery-Staple-42!";
    // Same letters, digits and signs as Strong, so an audit that compared without regard to case
    // would report this login as a duplicate.
    static constexpr char16_t StrongOtherCase[] = u"correct-horse-battery-staple-42!";

    // The fixture's logins with their passwords (the "Shop" login shares Alpha's).
    struct TLoginPassword
    {
        const char* title;
        QByteArray password;
    };
    // Must be kept in step with the passwords in BuildFixture. "No password" is listed as empty
    // although its details have no password field at all, because both are expected to score the
    // same.
    static std::vector<TLoginPassword> LoginPasswords()
    {
        return {{"Alpha", QString::fromUtf16(Strong).toUtf8()},
                {"Yahoo", "abc"},
                {"No password", ""},
                {"Other case", QString::fromUtf16(StrongOtherCase).toUtf8()},
                {"Changed late", "Zq8#mP2$vL9@xR4!"}};
    }

    // Leaves 13 live items, 6 of them logins, plus one trashed login, three live folders and one
    // trashed folder. Many tests check these totals as plain numbers, so adding an item here means
    // updating them.
    void BuildFixture()
    {
        // The lower-case name is deliberate: a case-sensitive sort would put "archive" after
        // "Bank", and the folder tree test would notice.
        const QByteArray archive = AddFolder(QStringLiteral("archive"));
        const QByteArray bank = AddFolder(QStringLiteral("Bank"));
        // The only nested folder. It shows whether a parent lists its own items alone, and whether
        // deleting the parent reaches below the first level.
        const QByteArray cards = AddFolder(QStringLiteral("Cards"), bank);
        AddFolder(QStringLiteral("Old"), {}, true);

        // Shares its password with Shop, which makes the expected duplicate pair. Its position 2
        // places it between Visa (1) and Note (3), although it is written before both.
        Add(1, QStringLiteral("Alpha"), QStringLiteral("https://alpha.example/"),
            LoginDetails(QString::fromUtf16(Strong)), 0, 2);
        // Weak, and made a week before the Heartbleed date of 8 April 2014. The host is a
        // subdomain, so the audit has to match login.yahoo.com to the listed yahoo.com.
        Add(1, QStringLiteral("Yahoo"), QStringLiteral("https://login.yahoo.com/"),
            LoginDetails(QStringLiteral("abc")), At(2014, 4, 1));
        // The one login inside a folder: it is missing from the unassigned list and is what a load
        // of archive limited to logins returns.
        Add(1, QStringLiteral("Shop"), QStringLiteral("https://shop.vulnerable.example/"),
            LoginDetails(QString::fromUtf16(Strong)), 0, 0, archive);
        // Made in 2010, well before the 2015 fix of fixed.example, so Beaconry has to ask for a
        // new password even though the site is no longer vulnerable.
        Add(1, QStringLiteral("Other case"), QStringLiteral("https://fixed.example/"),
            LoginDetails(QString::fromUtf16(StrongOtherCase)), At(2010, 1, 1));
        // Its site is on the Heartbleed list and its date is early enough, so only the absence of
        // a password keeps it out of that audit. The weak audit does list it.
        Add(1, QStringLiteral("No password"), QStringLiteral("https://imgur.com/"), LoginDetails(QString()),
            At(2014, 1, 1));
        // Made before the cutoff like Yahoo, but its history shows a change on 9 April 2014, one
        // day after the date in the alert text, so it must not be reported.
        Add(1, QStringLiteral("Changed late"), QStringLiteral("https://flickr.com/"),
            LoginDetails(QStringLiteral("Zq8#mP2$vL9@xR4!"), At(2014, 4, 9)), At(2014, 1, 1));
        // First in the favourites though written after Alpha, and stored two folder levels down,
        // so the Bank folder's own list must leave it out.
        Add(2, QStringLiteral("Visa"), {}, "{}", 0, 1, cards);
        Add(23, QStringLiteral("Passport"));
        Add(11, QStringLiteral("Bank account"), {}, "{}", 0, 0, bank);
        Add(3, QStringLiteral("Note"), {}, R"({"notesPlain":"hello"})", 0, 3);
        Add(4, QStringLiteral("Me"));
        Add(5, QStringLiteral("Generated"), QStringLiteral("https://gen.example/"));
        Add(6, QStringLiteral("Licence"));
        // Would qualify for the favourites (position 4), the logins and the duplicates, as it has
        // Alpha's password. Being trashed has to keep it out of all three.
        Add(1, QStringLiteral("Binned"), QStringLiteral("https://bin.example/"),
            LoginDetails(QString::fromUtf16(Strong)), 0, 4, {}, true);
    }

    QTemporaryDir m_dir;
    TCountingKeychain m_vault;
    std::unique_ptr<TLmCategories> m_categories;
    std::map<QString, QByteArray> m_uuids;
};

TEST_P(CategoriesTest, AllAndTrashFillEveryRowWithoutRaising)
{
    for (bool folderColumn : {false, true}) {
        // Written before the set below is made, because the column appears only in a set made
        // afterwards.
        WriteSettingBool(siShowFolderName, folderColumn);
        TLmCategories categories(&m_vault);
        for (TLmCustomCategory* category :
             std::initializer_list<TLmCustomCategory*>{categories.GetAll(), categories.GetTrash()}) {
            category->RefreshAll();
            // Without this an empty list would skip the row checks and the test would pass
            // unnoticed.
            ASSERT_GT(category->ItemCount(), 0) << category->Caption().toStdString();
            for (int i = 0; i < category->ItemCount(); ++i) {
                TRecordedRow row;
                ASSERT_NO_THROW(category->FillListItem(i, &row, false)) << i;
                EXPECT_EQ(row.Data, category->GetItem(i));
                EXPECT_EQ(row.Caption, category->GetItem(i)->GetTitle());
                // The caption fills the first column and each further column needs one sub-item,
                // so five columns mean four sub-items. Too few or too many would shift texts under
                // the wrong heading.
                EXPECT_EQ(row.SubItemCount() + 1, int(category->Columns().size()))
                    << category->Caption().toStdString() << " " << folderColumn;
            }
            // One row serves both bad indexes, one past the end and -1. Its Data staying null
            // shows that neither call touched it.
            TRecordedRow outside;
            EXPECT_NO_THROW(category->FillListItem(category->ItemCount(), &outside, false));
            EXPECT_NO_THROW(category->FillListItem(-1, &outside, false));
            EXPECT_EQ(outside.Data, nullptr);
            EXPECT_NO_THROW(category->FillListItem(0, nullptr, false));
        }
    }
    ResetSetting(siShowFolderName);
}

TEST_P(CategoriesTest, CountsWithAndWithoutTheCache)
{
    TLmCustomSystemCategory* notes = m_categories->GetSecureNotes();
    EXPECT_EQ(notes->Count(true), 1);
    // Saved behind the category's back, so its cached count of 1 is now out of date.
    Add(3, QStringLiteral("Second note"));
    EXPECT_EQ(notes->Count(true), 1); // the cached count until asked afresh
    EXPECT_EQ(notes->Count(false), 2);
    // The fresh count replaced the cached one, so the cache now answers 2 as well.
    EXPECT_EQ(notes->Count(true), 2);
    EXPECT_EQ(notes->ItemCount(), 0); // counting loads no list
}

TEST_P(CategoriesTest, EveryCategoryListsItsItemsAndCounts)
{
    // The titles are in sorted order to match SortedTitles; the order in which a category itself
    // lists them is not checked here.
    struct Case
    {
        TLmCustomSystemCategory* category;
        QStringList titles;
    } cases[] = {
        {m_categories->GetLogins(), {"Alpha", "Changed late", "No password", "Other case", "Shop", "Yahoo"}},
        {m_categories->GetWallet(), {"Passport", "Visa"}},
        {m_categories->GetAccounts(), {"Bank account"}},
        {m_categories->GetSecureNotes(), {"Note"}},
        {m_categories->GetIdentities(), {"Me"}},
        {m_categories->GetGeneratedPasswords(), {"Generated"}},
        {m_categories->GetSoftware(), {"Licence"}},
    };
    for (const Case& c : cases) {
        c.category->RefreshAll();
        EXPECT_EQ(SortedTitles(*c.category), c.titles) << c.category->Caption().toStdString();
        EXPECT_EQ(c.category->Count(false), c.titles.size()) << c.category->Caption().toStdString();
        // A search that matches nothing empties the list but leaves the count.
        c.category->Refresh(u"no such text anywhere", false);
        EXPECT_EQ(c.category->ItemCount(), 0);
        // ItemCount is the length of the filtered list, while ItemsCount is the total without the
        // search. Both the total and the cached count must survive a search with no hits.
        EXPECT_EQ(c.category->ItemsCount(), c.titles.size());
        EXPECT_EQ(c.category->Count(true), c.titles.size());
    }
    TLmAll* all = m_categories->GetAll();
    all->RefreshAll();
    // Every live item once, whatever its kind or folder; the trashed login and the folders are not
    // included.
    EXPECT_EQ(all->ItemCount(), 13);
    TLmUnassigned* unassigned = m_categories->GetUnassigned();
    unassigned->RefreshAll();
    // Ten of the 13 live items: Shop (archive), Visa (Cards) and Bank account (Bank) each have a
    // folder.
    EXPECT_EQ(SortedTitles(*unassigned),
              QStringList({"Alpha", "Changed late", "Generated", "Licence", "Me", "No password", "Note",
                           "Other case", "Passport", "Yahoo"}));
    // Load with an item class narrows the list to that class. Five logins remain, since Shop is in
    // a folder.
    unassigned->Load(ItemClassOfKind(1));
    EXPECT_EQ(SortedTitles(*unassigned),
              QStringList({"Alpha", "Changed late", "No password", "Other case", "Yahoo"}));
    TLmTrash* trash = m_categories->GetTrash();
    trash->RefreshAll();
    EXPECT_EQ(Titles(*trash), QStringList{"Binned"});
    // Narrowing by class is supported by the unassigned list and by user folders. The trash, the
    // All list and a category tied to its own kind refuse it with an exception rather than ignore
    // the argument.
    EXPECT_THROW(trash->Load(ItemClassOfKind(1)), ELockmere);
    EXPECT_THROW(all->Load(ItemClassOfKind(1)), ELockmere);
    EXPECT_THROW(m_categories->GetLogins()->Load(ItemClassOfKind(1)), ELockmere);
}

TEST_P(CategoriesTest, FolderTreeIsDepthFirstAndSortedWithoutCase)
{
    TLmUserFolders* top = m_categories->GetUserFolders();
    top->Load();
    ASSERT_EQ(top->Count(), 2); // the trashed folder is not listed
    EXPECT_EQ(top->GetFolder(0)->Caption(), "archive");
    EXPECT_EQ(top->GetFolder(1)->Caption(), "Bank");
    TLmUserFolder* bank = top->GetFolder(1);
    // Checked before GetSubFolders is used, so that the test looks at the list the load made and
    // not at one made on request.
    ASSERT_TRUE(bank->HasSubFolderList());
    ASSERT_EQ(bank->GetSubFolders().Count(), 1);
    TLmUserFolder* cards = bank->GetSubFolders().GetFolder(0);
    EXPECT_EQ(cards->Caption(), "Cards");
    EXPECT_EQ(cards->ParentUuid(), m_uuids["Bank"]);
    cards->RefreshAll();
    EXPECT_EQ(Titles(*cards), QStringList{"Visa"});
    // Visa lies in Cards, below Bank, and must not appear here: a folder lists its direct items
    // only.
    bank->RefreshAll();
    EXPECT_EQ(Titles(*bank), QStringList{"Bank account"});
    top->GetFolder(0)->Load(ItemClassOfKind(1));
    EXPECT_EQ(Titles(*top->GetFolder(0)), QStringList{"Shop"});
    // Every loaded folder's title is cached for the All list.
    EXPECT_EQ(m_categories->GetFolderNames().size(), 3);
    // The names are found without regard to the uuid's letter case, hence the lower-case key.
    EXPECT_EQ(m_categories->FolderName(m_uuids["Cards"].toLower()), "Cards");
}

TEST_P(CategoriesTest, FavouritesFollowTheirPositions)
{
    TLmFavorites* favorites = m_categories->GetFavorites();
    favorites->RefreshAll();
    // Expected in the order of the positions 1, 2 and 3, which differs from both the alphabetical
    // order and the order of creation.
    EXPECT_EQ(Titles(*favorites), QStringList({"Visa", "Alpha", "Note"}));
    EXPECT_EQ(favorites->Count(true), 3);
    EXPECT_EQ(favorites->Count(false), 3);
    favorites->Refresh(u"alpha", false);
    EXPECT_EQ(Titles(*favorites), QStringList{"Alpha"});
    // The search shortened the list to one title, but the total still covers all three favourites.
    EXPECT_EQ(favorites->ItemsCount(), 3);
}

TEST_P(CategoriesTest, AuditsFindWhatTheyShould)
{
    // Sets the global list the Heartbleed audit reads. Three fixture sites are named, but only one
    // of their logins meets the other conditions too.
    SetHeartbleedList("yahoo.com\r\nimgur.com\r\nflickr.com\r\n");
    TLmWeakPasswords* weak = m_categories->GetWeakPasswords();
    weak->RefreshAll();
    // These three checks guard the fixture itself. If the strength formula changed, a failure here
    // would point to the sample passwords and not to the audit.
    ASSERT_LE(GetPasswordStrength(QByteArrayView("abc")), 30);
    ASSERT_GT(GetPasswordStrength(QString::fromUtf16(Strong).toUtf8()), 30);
    ASSERT_GT(GetPasswordStrength(QByteArrayView("Zq8#mP2$vL9@xR4!")), 30);
    EXPECT_EQ(SortedTitles(*weak), QStringList({"No password", "Yahoo"}));
    EXPECT_EQ(weak->Count(false), 2);
    // With the limit at 100 each of the six live logins counts as weak, the strong ones included,
    // which tells the count apart from the single search hit.
    WriteSettingInteger(siWeakPasswordStrength, 100);
    weak->Refresh(u"yahoo", false);
    EXPECT_EQ(Titles(*weak), QStringList{"Yahoo"});
    // Expected from the cache right after the refresh, so the refresh must have replaced the
    // earlier count of 2.
    EXPECT_EQ(weak->Count(true), 6); // the count ignores the search

    TLmDuplicatePasswords* duplicates = m_categories->GetDuplicatePasswords();
    duplicates->RefreshAll();
    // "Other case" differs only in letter case and is no duplicate.
    EXPECT_EQ(SortedTitles(*duplicates), QStringList({"Alpha", "Shop"}));
    EXPECT_EQ(duplicates->Count(true), 2);
    duplicates->Refresh(u"nothing matches this", false);
    EXPECT_EQ(duplicates->ItemCount(), 0);
    EXPECT_EQ(duplicates->Count(true), 2);

    TLmHeartbleed* heartbleed = m_categories->GetHeartbleed();
    heartbleed->RefreshAll();
    // Not "No password" (no password), not "Changed late" (history after the cutoff).
    ASSERT_EQ(Titles(*heartbleed), QStringList{"Yahoo"});
    EXPECT_EQ(heartbleed->GetItem(0)->SecurityAlertText(),
              "yahoo.com appeared vulnerable for Heartbleed on April 8, 2014. Please update your password.");
    heartbleed->Refresh(u"nothing matches this", false);
    // Unlike the weak and duplicate audits above, the count here follows the search and drops to
    // 0.
    EXPECT_EQ(heartbleed->Count(true), 0);

    const QString database = m_dir.filePath(QStringLiteral("vuln.sqlite"));
    const QString zip = test::ExampleBeaconryZip();
    ASSERT_TRUE(RefreshBeaconryDatabase(zip, database));
    TLmBeaconry* beaconry = m_categories->GetBeaconry();
    // The path must be set before the refresh, which looks the sites up in that database.
    beaconry->SetDatabasePath(database);
    beaconry->RefreshAll();
    // "Shop": its host is not listed, its location key is; "Other case": fixed in 2015, made in 2010.
    ASSERT_EQ(SortedTitles(*beaconry), QStringList({"Other case", "Shop"}));
    for (int i = 0; i < beaconry->ItemCount(); ++i) {
        TLmItem* item = beaconry->GetItem(i);
        if (item->GetTitle() == "Shop") {
            // The item's host is shop.vulnerable.example, but the link and the text name the
            // shorter vulnerable.example, the key under which the site is listed.
            EXPECT_EQ(item->SecurityAlertUrl(), "https://beaconry.tervalon.com/check?h=vulnerable.example");
            EXPECT_EQ(item->SecurityAlertText(),
                      "We believe vulnerable.example is vulnerable. We recommend avoiding "
                      "this website until the issue is fixed.");
        } else {
            EXPECT_EQ(item->SecurityAlertUrl(), "https://beaconry.tervalon.com/check?h=fixed.example");
            // The text between these two checks is a date written in a local format, so only its
            // surroundings are compared. The date itself is tested separately in several time
            // zones.
            EXPECT_TRUE(item->SecurityAlertText().startsWith("fixed.example appeared vulnerable on "));
            EXPECT_TRUE(item->SecurityAlertText().endsWith(
                " and has since been fixed. Please update your password."));
        }
    }
    EXPECT_EQ(beaconry->Count(false), 2);
    beaconry->Refresh(u"nothing matches this", false);
    // As with Heartbleed, the count falls to 0 along with the filtered list; the unfiltered count
    // just above was 2.
    EXPECT_EQ(beaconry->Count(true), 0);
}

// What the four audits list, each as sorted titles.
QStringList AuditFindings(TLmCategories& categories, const QString& database)
{
    // Returns four strings in a fixed order: weak, duplicate, Heartbleed, Beaconry. The unchanged
    // fixture gives "No password,Yahoo", "Alpha,Shop", "Yahoo" and "Other case,Shop". The
    // Heartbleed list is not set here, so callers have to do that first.
    categories.GetBeaconry()->SetDatabasePath(database);
    QStringList findings;
    for (TLmCustomSystemCategory* audit : std::initializer_list<TLmCustomSystemCategory*>{
             categories.GetWeakPasswords(), categories.GetDuplicatePasswords(), categories.GetHeartbleed(),
             categories.GetBeaconry()}) {
        audit->RefreshAll();
        findings.append(SortedTitles(*audit).join(u','));
    }
    return findings;
}

// Builds the database in the test's own temporary folder, so it disappears with the fixture.
// RefreshBeaconryDatabase must succeed for the fourth audit to have anything to look up.
QString BeaconryDatabase(const QTemporaryDir& dir)
{
    const QString database = dir.filePath(QStringLiteral("vuln.sqlite"));
    const QString zip = test::ExampleBeaconryZip();
    EXPECT_TRUE(RefreshBeaconryDatabase(zip, database));
    return database;
}

// One refresh of every audit decrypts each login once at most, and refreshing them over the
// unchanged vault decrypts nothing and finds the same.
// What the format's folder-by-folder collector gives over every item file of the data folder.
TLmOverviews FolderByFolder(TKeychain& vault, int kind, bool exact, TLmListMode mode,
                            const QByteArray& folder)
{
    // Serves as the slow reference for GetFolderOverviews: it reads every file from disk on each
    // call and uses nothing the vault has kept.
    TCloudKeychainFormat& format = *vault.GetFormat();
    const QString data = vault.Path() + format.DataFolder();
    TLmOverviews overviews;
    QList<QByteArray> parents;
    for (const QFileInfo& info : QDir(data).entryInfoList(QDir::Files, QDir::Name)) {
        const TLmSearchRec file{info.fileName(), false, info.size()};
        const QByteArray text = ReadFileText(info.filePath());
        // The cheap test on name and size comes first and the one on the text second; a file has
        // to pass both before its overviews are collected.
        if (format.IsItemFileOfKind(kind, file, false) && format.IsItemFileText(text, info.fileName(), false))
            format.CollectFolderOverviews(kind, exact, overviews, parents, mode, folder, text);
    }
    // Can be done only once all files are read, because a child's file may come after its parent's
    // in name order. Setting it inside the loop would miss those children.
    for (TLmOverview& overview : overviews)
        overview.HasChildren = parents.contains(overview.Uuid);
    return overviews;
}

QStringList Described(const TLmOverviews& overviews)
{
    // Turns each overview into one line of uuid, title and 0 or 1 for HasChildren, then sorts
    // them. Two collectors can then be compared even if they list the folders in a different
    // order.
    QStringList lines;
    for (const TLmOverview& o : overviews)
        lines << QStringLiteral("%1 %2 %3").arg(QString::fromLatin1(o.Uuid), o.Title).arg(o.HasChildren);
    lines.sort();
    return lines;
}

// One pass serves the folder overviews of every folder: each is what the folder-by-folder
// collector gives, asked first or answered from what the pass kept.
// fixed.example was fixed on 1 January 2015 (midnight UTC): that day, east and west of UTC.
TEST_P(CategoriesTest, BeaconryNamesTheDisclosuresOwnDayInEveryZone)
{
    const QString database = m_dir.filePath(QStringLiteral("vuln.sqlite"));
    ASSERT_TRUE(RefreshBeaconryDatabase(test::ExampleBeaconryZip(), database));
    TDateTime day = 0;
    ASSERT_TRUE(TryEncodeDate(2015, 1, 1, day));
    // One text for all zones. Turning midnight UTC into local time would give 31 December 2014 in
    // Los Angeles, which is the mistake this test would catch.
    const QString expected =
        QStringLiteral("fixed.example appeared vulnerable on %1 and has since been fixed. "
                       "Please update your password.")
            .arg(FormatShortDate(day));
    // qgetenv returns a null array for a variable that is not set and an empty one for a variable
    // set to nothing; the restore at the end depends on that difference.
    const QByteArray saved = qgetenv("TZ");
    for (const char* zone : {"America/Los_Angeles", "Pacific/Auckland", "UTC"}) {
        qputenv("TZ", zone);
        // The C library keeps the zone it read earlier, so a changed TZ takes effect reliably only
        // after tzset.
        tzset();
        TLmBeaconry* beaconry = m_categories->GetBeaconry();
        beaconry->SetDatabasePath(database);
        // Refreshed inside the loop so that the alert text is made under the zone just set.
        beaconry->RefreshAll();
        // Starts empty for each zone, so a login missing from the findings shows as a mismatch and
        // not as the previous zone's text.
        QString text;
        for (int i = 0; i < beaconry->ItemCount(); ++i)
            if (beaconry->GetItem(i)->GetTitle() == "Other case")
                text = beaconry->GetItem(i)->SecurityAlertText();
        // EXPECT and not ASSERT: leaving the test here would skip the restore below and let the
        // following tests run in the wrong zone.
        EXPECT_EQ(text, expected) << zone;
    }
    if (saved.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", saved);
    tzset();
}

TEST_P(CategoriesTest, OnePassGivesEveryFoldersOverviews)
{
    // An old stamp lets the vault keep its listing, so that the second round below is answered
    // from what the first one kept.
    BackdateFolder(DataFolder(), 100);
    const QByteArray bank = m_uuids["Bank"];
    const struct
    {
        // The cases cover folders (kind 9, exact) and item classes (not exact), the three list
        // modes, a parent uuid in lower case, and a random uuid that no folder has.
        int kind;
        bool exact;
        TLmListMode mode;
        QByteArray folder;
    } cases[] = {
        {9, true, lmLive, {}},
        {9, true, lmLive, bank},
        {9, true, lmLive, bank.toLower()},
        {9, true, lmLive, m_uuids["Cards"]},
        {9, true, lmTrashed, {}},
        {9, true, lmAll, {}},
        {9, true, lmLive, NewUUID().toLatin1()},
        {1, false, lmLive, {}},
        {1, false, lmLive, m_uuids["archive"]},
        {2, false, lmLive, m_uuids["Cards"]},
    };
    // The first round may have to read the files, the second finds them unchanged. Both must agree
    // with the reference, which is worked out afresh each time.
    for (int round = 0; round < 2; ++round)
        for (const auto& c : cases) {
            SCOPED_TRACE(QStringLiteral("%1 %2 %3 %4")
                             .arg(c.kind)
                             .arg(c.exact)
                             .arg(c.mode)
                             .arg(QString::fromLatin1(c.folder))
                             .toStdString());
            TLmOverviews overviews;
            m_vault.GetFolderOverviews(c.kind, c.exact, overviews, c.mode, c.folder);
            EXPECT_EQ(Described(overviews),
                      Described(FolderByFolder(m_vault, c.kind, c.exact, c.mode, c.folder)));
        }
    TLmOverviews top;
    m_vault.GetFolderOverviews(9, true, top, lmLive, {});
    // Checks the reference as well: if both collectors were wrong in the same way, the comparison
    // above would still pass.
    EXPECT_EQ(top.size(), 2u); // archive and Bank
}

// The strength bars of the list then ask no login to be decrypted again.
TEST_P(CategoriesTest, TheAuditPassLeavesEachLoginsStrengthForTheList)
{
    m_categories->GetWeakPasswords()->RefreshAll();
    for (const auto& c : LoginPasswords()) {
        // A login without a password holds no strength: ItemStrength keeps none of 0.
        if (c.password.isEmpty())
            continue;
        int asked = 0;
        // The callback is meant for a strength that is not held yet. Here it only counts and
        // answers -1, so a strength missing after the audit shows up twice: in asked and in the
        // value.
        const int strength =
            Format().ItemStrength(m_uuids[c.title], [&](TKeychainFormat&, const QByteArray&) {
                ++asked;
                return -1;
            });
        EXPECT_EQ(asked, 0) << c.title;
        EXPECT_EQ(strength, GetPasswordStrength(c.password)) << c.title;
    }
}

// The Weak Passwords audit and the list's sort by strength learn the strengths in one pass, so
// that whichever comes second decrypts nothing; a changed login's strength is learnt anew, and a
// lock forgets what was learnt.
TEST_P(CategoriesTest, TheAuditAndTheStrengthSortShareOnePass)
{
    BackdateFolder(DataFolder(), 100);
    // Counted on tervakeychain; lmvault learns the same strengths.
    const qsizetype logins = GetParam() ? 0 : 6;
    TLmWeakPasswords* weak = m_categories->GetWeakPasswords();
    // Reads what is known without learning anything, so -1 means that this login's strength is not
    // known at the moment.
    const auto strengthOf = [&](const char* title) {
        return m_categories->Facts().Login(m_uuids[title]).Strength;
    };
    for (const bool auditFirst : {true, false}) {
        SCOPED_TRACE(auditFirst ? "audit first" : "sort first");
        // Forgets the strengths learnt in the previous round, so that each order starts from
        // nothing.
        m_categories->Clear();
        g_detailsRead.clear();
        if (auditFirst)
            weak->RefreshAll();
        else
            LearnLoginStrengths(*m_categories);
        EXPECT_EQ(g_detailsRead.size(), logins);
        // Emptied between the two steps so that the second one is judged on its own decryptions.
        g_detailsRead.clear();
        if (auditFirst)
            LearnLoginStrengths(*m_categories);
        else
            weak->RefreshAll();
        EXPECT_TRUE(g_detailsRead.isEmpty()) << g_detailsRead.size();
        EXPECT_EQ(SortedTitles(*weak), QStringList({"No password", "Yahoo"}));
        for (const auto& c : LoginPasswords())
            EXPECT_EQ(strengthOf(c.title), GetPasswordStrength(c.password)) << c.title;
    }

    const QByteArray yahoo = m_uuids["Yahoo"];
    Format().SetDetailsJson(yahoo, NewSecureStringA(LoginDetails(QString::fromUtf16(Strong))));
    ASSERT_TRUE(Format().SaveItem(1, yahoo, 0, false, u"https://login.yahoo.com/", u"Yahoo", {}));
    // The save changed the folder's stamp. Setting it to 50 seconds ago makes it settled again,
    // yet different from the 100 used above, so the vault sees a change.
    BackdateFolder(DataFolder(), 50);
    // Cleared after the save, so that a read of details made while saving is not taken for one
    // made by the learning pass.
    g_detailsRead.clear();
    LearnLoginStrengths(*m_categories);
    EXPECT_EQ(strengthOf("Yahoo"), GetPasswordStrength(QString::fromUtf16(Strong).toUtf8()));
    // Only the changed login is checked: it has to be decrypted again on tervakeychain, while on
    // lmvault nothing is counted and the answer is false.
    EXPECT_EQ(g_detailsRead.contains(yahoo), !GetParam());
    weak->RefreshAll();
    EXPECT_EQ(SortedTitles(*weak), QStringList{"No password"});

    m_vault.Lock(lcVault);
    // The lock drops the strengths at once, and the unlock below does not bring them back; only
    // another pass does.
    EXPECT_EQ(strengthOf("Alpha"), -1);
    ASSERT_TRUE(m_vault.Unlock(WidePassword(u"fixture password")));
    EXPECT_EQ(strengthOf("Alpha"), -1);
    LearnLoginStrengths(*m_categories);
    EXPECT_EQ(strengthOf("Alpha"), GetPasswordStrength(QString::fromUtf16(Strong).toUtf8()));
}

// Enough logins that the pass decrypts them and works out their strengths over a few threads:
// each audit still lists what each login's own password says.
TEST_P(CategoriesTest, AuditsAmongManyLoginsFindWhatEachPasswordSays)
{
    // Starts with the fixture's own findings, since the six original logins are still in the vault
    // and are audited together with the new ones.
    QStringList weakTitles{"No password", "Yahoo"};
    QStringList duplicateTitles{"Alpha", "Shop"};
    QHash<QString, QByteArray> passwords;
    // Groups the 704 additions into one batch, which must be committed before the audits run.
    ASSERT_TRUE(Format().BeginBatch());
    // A multiple of eight: every shared password has its pair.
    for (int i = 0; i < 704; ++i) {
        const QString title = QStringLiteral("Many %1").arg(i, 3, 10, QChar(u'0'));
        // Weak ones, pairs that share a strong password, and strong ones of their own.
        const QString password = i % 4 == 0   ? QStringLiteral("abc%1").arg(i)
                                 : i % 4 == 1 ? QStringLiteral("Shared-Strong-Pass-%1!").arg(i / 8)
                                              : QStringLiteral("Own-Strong-Pass-%1!Qz").arg(i);
        // Add commits each item on its own as well; inside the batch the final write is left to
        // CommitBatch.
        Add(1, title, QStringLiteral("https://many.example/"), LoginDetails(password));
        passwords.insert(title, password.toUtf8());
        // Weak titles are decided by the real strength function, not by the pattern used, so the
        // expectation holds even if one of the intended strong passwords scored low.
        if (GetPasswordStrength(password.toUtf8()) <= 30)
            weakTitles << title;
        // i / 8 gives the same number to the two matching indexes in each block of eight: 1 and 5
        // share number 0, 9 and 13 share number 1. With 704 logins that makes 88 pairs.
        if (i % 4 == 1)
            duplicateTitles << title;
    }
    ASSERT_TRUE(Format().CommitBatch());
    weakTitles.sort();
    duplicateTitles.sort();

    TLmWeakPasswords* weak = m_categories->GetWeakPasswords();
    weak->RefreshAll();
    EXPECT_EQ(SortedTitles(*weak), weakTitles);
    TLmDuplicatePasswords* duplicates = m_categories->GetDuplicatePasswords();
    duplicates->RefreshAll();
    EXPECT_EQ(SortedTitles(*duplicates), duplicateTitles);
    // Checks that each strength was stored under its own login. The callback answers -1, so a
    // strength that was lost between threads would fail the comparison.
    for (auto it = passwords.cbegin(); it != passwords.cend(); ++it)
        ASSERT_EQ(
            Format().ItemStrength(m_uuids[it.key()], [](TKeychainFormat&, const QByteArray&) { return -1; }),
            GetPasswordStrength(it.value()))
            << it.key().toStdString();
}

TEST_P(CategoriesTest, AuditsDecryptEachLoginOnceAndNotAgainOverAnUnchangedVault)
{
    SetHeartbleedList("yahoo.com\r\nimgur.com\r\nflickr.com\r\n");
    const QString database = BeaconryDatabase(m_dir);
    BackdateFolder(DataFolder(), 100);
    // Building the fixture or the database may have touched details, so counting starts just
    // before the first audit run.
    g_detailsRead.clear();
    const QStringList first = AuditFindings(*m_categories, database);
    EXPECT_EQ(first, QStringList({"No password,Yahoo", "Alpha,Shop", "Yahoo", "Other case,Shop"}));
    // Counted on tervakeychain; lmvault shows the same findings.
    const qsizetype logins = GetParam() ? 0 : 6;
    EXPECT_EQ(g_detailsRead.size(), logins); // every live login, for the duplicates
    for (auto it = g_detailsRead.cbegin(); it != g_detailsRead.cend(); ++it)
        EXPECT_EQ(it.value(), 1) << it.key().toStdString();
    // The second run is measured alone. The folder has not changed since, so all four audits must
    // be answered from what was learnt.
    g_detailsRead.clear();
    EXPECT_EQ(AuditFindings(*m_categories, database), first);
    EXPECT_TRUE(g_detailsRead.isEmpty());
    // Clearing the categories, as a lock does, forgets what was learnt.
    m_categories->Clear();
    EXPECT_EQ(AuditFindings(*m_categories, database), first);
    // The same six logins are read anew, which shows that Clear dropped the knowledge kept by the
    // vault and not only the lists.
    EXPECT_EQ(g_detailsRead.size(), logins);
}

// What one category set learnt serves the next one over the same vault, as when the main window
// makes its lists anew; a lock forgets it, and so does a write by another vault object.
TEST_P(CategoriesTest, ANewCategorySetStartsFromWhatTheVaultLearnt)
{
    SetHeartbleedList("yahoo.com\r\nimgur.com\r\nflickr.com\r\n");
    const QString database = BeaconryDatabase(m_dir);
    BackdateFolder(DataFolder(), 100);
    const QStringList first = AuditFindings(*m_categories, database);
    const qsizetype logins = GetParam() ? 0 : 6;
    g_detailsRead.clear();
    // The temporary set lives only for this statement and starts with empty lists, so finding the
    // same without a decryption means that the knowledge is held by the vault.
    EXPECT_EQ(AuditFindings(*std::make_unique<TLmCategories>(&m_vault), database), first);
    EXPECT_TRUE(g_detailsRead.isEmpty());

    m_vault.Lock(lcVault);
    ASSERT_TRUE(m_vault.Unlock(WidePassword(u"fixture password")));
    EXPECT_EQ(AuditFindings(*std::make_unique<TLmCategories>(&m_vault), database), first);
    // Nothing was decrypted in the step before, so these six reads all come after the unlock.
    EXPECT_EQ(g_detailsRead.size(), logins);

    // A second vault object over the same folder stands in for another program: m_vault is told
    // nothing and can notice the change only on disk.
    TKeychain other;
    other.SetLockSound(nullptr);
    other.SetAgentLink(nullptr);
    other.Open(m_vault.Path());
    ASSERT_TRUE(other.Unlock(WidePassword(u"fixture password")));
    const QByteArray yahoo = m_uuids["Yahoo"];
    TCloudKeychainFormat& format = *other.GetFormat();
    format.SetDetailsJson(yahoo, NewSecureStringA(LoginDetails(QString::fromUtf16(Strong))));
    ASSERT_TRUE(format.SaveItem(1, yahoo, 0, false, u"https://login.yahoo.com/", u"Yahoo", {}));
    BackdateFolder(DataFolder(), 50);
    // Yahoo leaves the weak findings and joins the duplicates, as it now has the password of Alpha
    // and Shop.
    EXPECT_EQ(AuditFindings(*std::make_unique<TLmCategories>(&m_vault), database),
              QStringList({"No password", "Alpha,Shop,Yahoo", "Yahoo", "Other case,Shop"}));
}

// A password that another vault object (or program) changes reaches the audits at their next
// refresh, though the logins are the same ones in the same order.
TEST_P(CategoriesTest, AuditsFollowAPasswordChangedByAnotherVaultObject)
{
    SetHeartbleedList("yahoo.com\r\n");
    const QString database = BeaconryDatabase(m_dir);
    BackdateFolder(DataFolder(), 100);
    // ASSERT, because the comparison after the change means nothing unless the audits had first
    // learnt the old password.
    ASSERT_EQ(AuditFindings(*m_categories, database),
              QStringList({"No password,Yahoo", "Alpha,Shop", "Yahoo", "Other case,Shop"}));
    TKeychain other;
    other.SetLockSound(nullptr);
    other.SetAgentLink(nullptr);
    other.Open(m_vault.Path());
    ASSERT_TRUE(other.Unlock(WidePassword(u"fixture password")));
    const QByteArray yahoo = m_uuids["Yahoo"];
    TCloudKeychainFormat& format = *other.GetFormat();
    // The details are replaced in memory first; SaveItem then writes them to disk, where m_vault
    // can find them.
    format.SetDetailsJson(yahoo, NewSecureStringA(LoginDetails(QString::fromUtf16(Strong))));
    ASSERT_TRUE(format.SaveItem(1, yahoo, 0, false, u"https://login.yahoo.com/", u"Yahoo", {}));
    BackdateFolder(DataFolder(), 50);
    // Strong now, shared with two others, and given after the Heartbleed cutoff it is not.
    EXPECT_EQ(AuditFindings(*m_categories, database),
              QStringList({"No password", "Alpha,Shop,Yahoo", "Yahoo", "Other case,Shop"}));
}

TEST_P(CategoriesTest, CategoryOfKindFollowsTheGroupSettings)
{
    EXPECT_EQ(m_categories->CategoryOfKind(1), m_categories->GetLogins());
    EXPECT_EQ(m_categories->CategoryOfKind(23), m_categories->GetWallet());
    EXPECT_EQ(m_categories->CategoryOfKind(11), m_categories->GetAccounts());
    // Kind 9 is a folder and 0 is what an erased item carries; neither belongs to a category, so
    // callers have to expect a null pointer.
    EXPECT_EQ(m_categories->CategoryOfKind(9), nullptr);
    EXPECT_EQ(m_categories->CategoryOfKind(0), nullptr);
    // With the groups switched off, each kind in them gets a category of its own. The change takes
    // effect on the existing category set, without a rebuild.
    WriteSettingBool(siWallet, false);
    WriteSettingBool(siAccounts, false);
    TLmCustomSystemCategory* passport = m_categories->CategoryOfKind(23);
    ASSERT_NE(passport, nullptr);
    EXPECT_EQ(passport->Caption(), CategoryDisplayName(23));
    // Asking again must return the same object; otherwise its list and count would be lost between
    // two calls.
    EXPECT_EQ(m_categories->CategoryOfKind(23), passport);
    // Only the passport category has been asked for so far, so the group has one member: members
    // are added on demand, not for every kind of the group.
    EXPECT_EQ(m_categories->GetWalletGroup()->MemberCount(), 1);
    passport->RefreshAll();
    EXPECT_EQ(Titles(*passport), QStringList{"Passport"});
    TLmCustomSystemCategory* bankAccounts = m_categories->CategoryOfKind(11);
    bankAccounts->RefreshAll();
    EXPECT_EQ(Titles(*bankAccounts), QStringList{"Bank account"});
    EXPECT_EQ(bankAccounts->Count(false), 1);
}

TEST_P(CategoriesTest, SortColumnsAreStoredPerCategory)
{
    // Gives the test a known start, whatever an earlier one stored. The key is the translated
    // caption, the same one notes->Caption() yields below.
    WriteSettingInteger(siSortColumn, -1, Translate("Secure Notes"));
    TLmSystemCategory* notes = m_categories->GetSecureNotes();
    EXPECT_EQ(notes->SortColumn(), -1);
    notes->SetSortColumn(1);
    EXPECT_EQ(ReadCategorySettingInteger(siSortColumn, notes->Caption()), 1);
    // Favorites never store theirs.
    m_categories->GetFavorites()->SetSortColumn(2);
    EXPECT_EQ(ReadCategorySettingInteger(siSortColumn, m_categories->GetFavorites()->Caption()), -1);
    // A user folder's setting is keyed by its uuid, so a rename keeps it.
    TLmUserFolders* top = m_categories->GetUserFolders();
    top->Load();
    top->GetFolder(0)->SetSortColumn(3);
    WriteSettingBool(siDescending, true, QString::fromLatin1(m_uuids["archive"]));
    top->GetFolder(0)->SetTitle(QStringLiteral("Attic"));
    // Drops the folder objects, so the load that follows makes new ones. Their sort column and
    // direction can then come only from the stored settings.
    m_categories->Clear();
    top->Load();
    EXPECT_EQ(top->GetFolder(0)->Caption(), "Attic");
    EXPECT_EQ(top->GetFolder(0)->SortColumn(), 3);
    EXPECT_TRUE(top->GetFolder(0)->Columns()[3].Descending);
    // A stored column out of range sets no Descending flag.
    WriteSettingInteger(siSortColumn, 7, notes->Caption());
    WriteSettingBool(siDescending, true, notes->Caption());
    TLmCategories fresh(&m_vault);
    // The stored 7 is returned as it is, beyond the columns there are, so code that uses
    // SortColumn as an index must check the range itself.
    EXPECT_EQ(fresh.GetSecureNotes()->SortColumn(), 7);
    for (const TLmColumn& column : fresh.GetSecureNotes()->Columns())
        EXPECT_FALSE(column.Descending);
}

TEST_P(CategoriesTest, LoginColumnsAndRowsFollowTheSettings)
{
    WriteSettingBool(siShowUserNameColumn, false);
    WriteSettingBool(siShowPasswordStrength, false);
    TLmSystemCategory* logins = m_categories->GetLogins();
    ASSERT_EQ(logins->Columns().size(), 3u);
    // With three columns the valid indexes are 0 to 2, so a stored 3 points past the end, as
    // happens when a user hides the column the list was sorted by.
    WriteSettingInteger(siSortColumn, 3, logins->Caption());
    m_categories->RebuildLoginColumns();
    EXPECT_EQ(logins->SortColumn(), 0);
    // The corrected column is also written back, so the bad value does not return at the next
    // start.
    EXPECT_EQ(ReadCategorySettingInteger(siSortColumn, logins->Caption()), 0);

    WriteSettingBool(siShowUserNameColumn, true);
    WriteSettingBool(siShowPasswordStrength, true);
    m_categories->RebuildLoginColumns();
    ASSERT_EQ(logins->Columns().size(), 5u);
    EXPECT_EQ(logins->Columns()[3].DataType, TLmDataType::dtPassword);
    logins->Refresh(u"alpha", false);
    ASSERT_EQ(logins->ItemCount(), 1);
    TRecordedRow row;
    logins->FillListItem(0, &row, false);
    EXPECT_EQ(row.Caption, "Alpha");
    ASSERT_EQ(row.SubItems.size(), 4);
    EXPECT_EQ(row.SubItems[0], "alpha.example");
    EXPECT_EQ(row.SubItems[1], "user");
    // Column 3 shows the strength as a bar, so its sub-item stays blank. It must still be added,
    // or the text of column 4 would move into its place.
    EXPECT_EQ(row.SubItems[2], "");
    EXPECT_FALSE(row.SubItems[3].isEmpty());
    // The bar is addressed by column number, where the caption is 0, so column 3 corresponds to
    // SubItems[2].
    EXPECT_EQ(row.BarColumn, 3);
    EXPECT_EQ(row.BarStrength, GetPasswordStrength(QString::fromUtf16(Strong).toUtf8()));
    // Passing true as the last argument fills the row without its strength bar.
    TRecordedRow skipped;
    logins->FillListItem(0, &skipped, true);
    EXPECT_EQ(skipped.BarColumn, -1);
    TRecordedRow outside;
    logins->FillListItem(5, &outside, false);
    EXPECT_EQ(outside.Data, nullptr);

    WriteSettingBool(siShowFolderName, true);
    TLmCategories fresh(&m_vault);
    TLmAll* all = fresh.GetAll();
    ASSERT_EQ(all->Columns().size(), 5u);
    all->Refresh(u"visa", false);
    ASSERT_EQ(all->ItemCount(), 1);
    TRecordedRow visa;
    all->FillListItem(0, &visa, false);
    ASSERT_EQ(visa.SubItems.size(), 4);
    EXPECT_EQ(visa.SubItems[1], CategoryDisplayName(2));
    // The name is found although this test never loaded the folder tree of the new set.
    EXPECT_EQ(visa.SubItems[3], "Cards");
}

TEST_P(CategoriesTest, FolderNamesAreAddedReplacedAndRemoved)
{
    EXPECT_EQ(m_categories->SetFolderName("AAAA", QStringLiteral("One")), 0);
    EXPECT_EQ(m_categories->SetFolderName("BBBB", QStringLiteral("Two")), 1);
    // The lower-case uuid finds the existing entry: the index stays 0 and only the name changes,
    // while the key keeps its first spelling.
    EXPECT_EQ(m_categories->SetFolderName("aaaa", QStringLiteral("Uno")), 0);
    EXPECT_EQ(m_categories->GetFolderNames(), QStringList({"AAAA=Uno", "BBBB=Two"}));
    // An empty name removes the entry and returns -1. The next line shows that removing an unknown
    // uuid gives the same result and is no error.
    EXPECT_EQ(m_categories->SetFolderName("AAAA", {}), -1);
    EXPECT_EQ(m_categories->SetFolderName("CCCC", {}), -1);
    EXPECT_EQ(m_categories->GetFolderNames(), QStringList{"BBBB=Two"});
    EXPECT_EQ(m_categories->FolderName("bbbb"), "Two");
    // An unknown folder yields a null string, which a caller can tell apart from one that is
    // merely empty.
    EXPECT_TRUE(m_categories->FolderName("AAAA").isNull());
}

TEST_P(CategoriesTest, DeletingAFolderTrashesItsUnloadedSubFolders)
{
    // Adds a third level, Bank, Cards, Deeper, so that trashing only the direct children would not
    // be enough.
    const QByteArray deeper = AddFolder(QStringLiteral("Deeper"), m_uuids["Cards"]);
    // Only the top level is loaded, without sub-folders: a fresh folder object.
    TLmUserFolder bank(m_categories.get(), QStringLiteral("Bank"), {}, m_uuids["Bank"]);
    ASSERT_FALSE(bank.HasSubFolderList());
    // This object has no list of sub-folders, so Delete has to find them in the vault by itself.
    bank.Delete();
    TLmUserFolders* top = m_categories->GetUserFolders();
    top->Load();
    ASSERT_EQ(top->Count(), 1);
    EXPECT_EQ(top->GetFolder(0)->Caption(), "archive");
    const QSet<QByteArray> trashed = FolderUuids(m_vault, lmTrashed);
    for (const QByteArray& uuid : {m_uuids["Bank"], m_uuids["Cards"], deeper})
        EXPECT_TRUE(trashed.contains(uuid.toUpper())) << uuid.constData();
    EXPECT_EQ(FolderUuids(m_vault, lmLive), QSet<QByteArray>{m_uuids["archive"].toUpper()});
    // Their items keep their folder.
    TLmAll* all = m_categories->GetAll();
    all->Refresh(u"visa", false);
    ASSERT_EQ(all->ItemCount(), 1);
    // Trashing a folder leaves its items live and still pointing at it, so their folder uuid can
    // name a trashed folder.
    EXPECT_EQ(all->GetItem(0)->GetFolderUUID(), m_uuids["Cards"]);
}

TEST_P(CategoriesTest, EmptyingTheTrashErasesItemsAndKeepsFolders)
{
    TLmTrash* trash = m_categories->GetTrash();
    // Called on a trash that was never loaded, so emptying must not rely on the list in memory.
    trash->Empty();
    EXPECT_EQ(trash->ItemCount(), 0);
    trash->RefreshAll();
    EXPECT_EQ(trash->ItemCount(), 0);
    TLmOverview overview;
    // A remaining record is allowed but not required, so the checks on it run only when one is
    // found.
    if (m_vault.FindOverviewByUuid(m_uuids["Binned"], overview, lmAll)) {
        // What is left is a tombstone, so that other copies of the vault learn of the erase.
        EXPECT_EQ(overview.Kind, 0);
        EXPECT_TRUE(overview.Title.isEmpty());
    }
    EXPECT_FALSE(m_vault.FindOverviewByUuid(m_uuids["Binned"], overview, lmLive));
    EXPECT_TRUE(FolderUuids(m_vault, lmTrashed).contains(m_uuids["Old"].toUpper()));
    // Live items are untouched.
    m_categories->GetAll()->RefreshAll();
    EXPECT_EQ(m_categories->GetAll()->ItemCount(), 13);
}

TEST_P(CategoriesTest, ClearKeepsTheCategoryObjects)
{
    TLmSystemCategory* logins = m_categories->GetLogins();
    logins->RefreshAll();
    ASSERT_GT(logins->ItemCount(), 0);
    m_categories->GetUserFolders()->Load();
    m_categories->Clear();
    // Callers may hold on to these pointers across a Clear; only the contents go.
    EXPECT_EQ(m_categories->GetLogins(), logins);
    EXPECT_EQ(logins->ItemCount(), 0);
    // -1 means not counted yet, as opposed to 0 for a category known to be empty.
    EXPECT_EQ(logins->ItemsCount(), -1);
    EXPECT_EQ(m_categories->GetUserFolders()->Count(), 0);
    EXPECT_TRUE(m_categories->GetFolderNames().isEmpty());
}

TEST_P(CategoriesTest, ImagesComeFromTheShellsTables)
{
    // Without a main window every table entry is -1.
    EXPECT_EQ(TLmCategories::ImageIndexOf(m_categories->GetFavorites()), -1);
    EXPECT_EQ(TLmCategories::ImageIndexOf(m_categories->GetLogins()), -1);
    EXPECT_EQ(TLmCategories::ImageIndexOf(m_categories->GetAll()), -1);
    EXPECT_EQ(TLmCategories::ImageIndexOf(nullptr), -1);
}

// The lists are kept while the data folder is unchanged; an item another vault object (or
// program) saves changes the folder, and the next refresh lists it.
TEST_P(CategoriesTest, ListsFollowAnItemSavedByAnotherVaultObject)
{
    BackdateFolder(DataFolder(), 100);
    TLmSystemCategory* logins = m_categories->GetLogins();
    // The second round runs over an unchanged folder and has to give the same six logins from the
    // kept lists.
    for (int round = 0; round < 2; ++round) {
        logins->RefreshAll();
        EXPECT_EQ(logins->ItemCount(), 6);
    }
    EXPECT_EQ(logins->Count(false), 6);
    TKeychain other;
    other.SetLockSound(nullptr);
    other.SetAgentLink(nullptr);
    other.Open(m_vault.Path());
    ASSERT_TRUE(other.Unlock(WidePassword(u"fixture password")));
    const QByteArray uuid = NewUUID().toLatin1();
    ASSERT_TRUE(other.GetFormat()->CreateItem(TLmNewItem{.Kind = 1,
                                                         .Uuid = uuid,
                                                         .Created = At(2020, 1, 1),
                                                         .Updated = At(2020, 1, 1),
                                                         .Title = QStringLiteral("Newcomer"),
                                                         .Urls = QStringLiteral("https://new.example/"),
                                                         .Autosubmit = "default",
                                                         .Details = NewSecureStringA(QByteArrayView("{}"))}));
    ASSERT_TRUE(other.GetFormat()->CommitItem(uuid));
    // Moves the stamp to a settled time other than the first 100 seconds, so the new item is
    // noticed and the listing can be kept again.
    BackdateFolder(DataFolder(), 50);
    logins->RefreshAll();
    EXPECT_EQ(SortedTitles(*logins), QStringList({"Alpha", "Changed late", "Newcomer", "No password",
                                                  "Other case", "Shop", "Yahoo"}));
    EXPECT_EQ(logins->Count(false), 7);
    m_categories->GetAll()->RefreshAll();
    EXPECT_EQ(m_categories->GetAll()->ItemCount(), 14);
}

// A tervakeychain item file rewritten with a title of the same length is read anew.
TEST_P(CategoriesTest, AnItemFileRewrittenToTheSameSizeIsReadAgain)
{
    // The test edits the title as plain text inside the file, which is possible only with
    // tervakeychain.
    if (GetParam())
        GTEST_SKIP() << "lmvault records are sealed";
    BackdateFolder(DataFolder(), 100);
    TLmAll* all = m_categories->GetAll();
    all->RefreshAll();
    ASSERT_TRUE(Titles(*all).contains("Alpha"));
    const QString path = DataFolder() + QString::fromLatin1(m_uuids["Alpha"]) + Format().ItemFileExtension();
    QFile in(path);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    QByteArray text = in.readAll();
    in.close();
    ASSERT_TRUE(text.contains("\"Alpha\""));
    // The replacement has the same length, so the file size stays equal and cannot reveal the
    // change.
    text.replace("\"Alpha\"", "\"Alphb\"");
    // QSaveFile writes a temporary file and renames it over the old one on commit. That changes
    // the folder itself, which writing in place would not do.
    QSaveFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(text);
    ASSERT_TRUE(out.commit());
    BackdateFolder(DataFolder(), 50);
    all->RefreshAll();
    EXPECT_TRUE(Titles(*all).contains("Alphb"));
    EXPECT_FALSE(Titles(*all).contains("Alpha"));
}

// Locking forgets the overviews listed while open: an lmvault listing while locked shows no
// title, and after the unlock they are read again.
TEST_P(CategoriesTest, LockingForgetsTheListedOverviews)
{
    BackdateFolder(DataFolder(), 100);
    TLmAll* all = m_categories->GetAll();
    all->RefreshAll();
    ASSERT_TRUE(Titles(*all).contains("Alpha"));
    m_vault.Lock(lcVault);
    TLmOverviews listed;
    m_vault.GetOverviews(lmLive, listed);
    // In a tervakeychain vault the titles stand readable in the item files, so only lmvault can be
    // expected to hide them while locked.
    if (GetParam()) {
        // An empty listing would make the loop below pass without checking a single title.
        ASSERT_FALSE(listed.empty());
        for (const TLmOverview& overview : listed)
            EXPECT_TRUE(overview.Title.isEmpty()) << overview.Title.toStdString();
    }
    ASSERT_TRUE(m_vault.Unlock(WidePassword(u"fixture password")));
    all->RefreshAll();
    EXPECT_EQ(all->ItemCount(), 13);
    EXPECT_TRUE(Titles(*all).contains("Alpha"));
}

// Both formats on disk.
INSTANTIATE_TEST_SUITE_P(Formats, CategoriesTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // Names the two runs after their format instead of a number.
                             // GoogleTest accepts only letters, digits and underscores here.
                             return std::string(info.param ? "LmVault" : "TervaKeychain");
                         });

} // namespace
} // namespace lm::test
