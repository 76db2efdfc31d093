// Backup file names, the item count in them, and which older backups pruning may delete.
#include "integration/uBackupFiles.h"

#include "tests/integration/BackupTestSupport.h"

#include <QFile>
#include <QFileInfo>

#include <utime.h>

namespace lm {
namespace {

using test::TBackupFolders;

// Checks the backup file name from both ends: how it is built from vault path, time and item
// count, and how it is later read to decide which files belong to a vault and may be pruned. The
// count tests cover the number that goes into the name, with vaults in both formats written below
// the fixture's folders. The pruning tests use dummy files whose names and modification times are
// set by hand, list them with ListVaultBackups and pass that list on to PruneBackups. The order of
// the list matters, since pruning takes from its front.
TEST(BackupFileName, PadsDateAndTimeAndPicksTheExtension)
{
    // Each part has one digit here, so the name shows the padding: 5:06:07 becomes "050607". A
    // time of another width would no longer pass IsBackupNameOf, which refuses "0506" further
    // down.
    const QDateTime time(QDate(2026, 3, 4), QTime(5, 6, 7));
    EXPECT_EQ(BackupFileName(QStringLiteral("/v/Home.lmvault"), time, 0, QStringLiteral(".lmvault_zip")),
              QStringLiteral("Home 2026-03-04 050607 (0 items).lmvault_zip"));
    // The closing slash must not leave an empty name, and just the last extension is cut:
    // "My.Vault.tervakeychain/" gives "My.Vault" with its inner dot kept.
    EXPECT_EQ(BackupFileName(QStringLiteral("/v/My.Vault.tervakeychain/"),
                             QDateTime(QDate(2026, 12, 31), QTime(23, 59, 58)), 1234,
                             QStringLiteral(".tervakeychain_zip")),
              QStringLiteral("My.Vault 2026-12-31 235958 (1234 items).tervakeychain_zip"));

    QTemporaryDir dir;
    const QString lmvault = dir.filePath(QStringLiteral("A.lmvault"));
    test::WriteAll(lmvault + QStringLiteral("/default/profile.js"), "var profile={};");
    EXPECT_EQ(BackupExtension(lmvault), QStringLiteral(".lmvault_zip"));
    // Nothing was written at B.tervakeychain, so this answer has to come from the path alone.
    EXPECT_EQ(BackupExtension(dir.filePath(QStringLiteral("B.tervakeychain"))),
              QStringLiteral(".tervakeychain_zip"));
}

class BackupItemCount : public TBackupFolders
{
};

TEST_F(BackupItemCount, CountsLiveItemsAndSkipsCopiesAndTinyFiles)
{
    const QString lmvault = Path(QStringLiteral("Ten.lmvault"));
    test::MakeLmVault(lmvault, 10);
    // Items 0 and 7 are trashed.
    EXPECT_EQ(CountBackupItems(lmvault), 8);
    // A conflicted copy of a band file and a band file that is no ".js" do not count.
    const QStringList bands =
        QDir(lmvault + QStringLiteral("/default")).entryList({QStringLiteral("band_*.js")});
    // first() needs a non-empty list, so the test stops here if the vault has no band file.
    ASSERT_FALSE(bands.isEmpty());
    const QString band = lmvault + QStringLiteral("/default/") + bands.first();
    // The copies hold the same text as a real band, so just their names can keep them out. If one
    // were read as a band, its items could be counted twice and the name would promise too many.
    ASSERT_TRUE(QFile::copy(band, lmvault + QStringLiteral("/default/band_0 (conflicted copy).js")));
    ASSERT_TRUE(QFile::copy(band, lmvault + QStringLiteral("/default/band_0 - Copy.js")));
    ASSERT_TRUE(QFile::copy(band, lmvault + QStringLiteral("/default/band_0.js.bak")));
    EXPECT_EQ(CountBackupItems(lmvault), 8);

    const QString terva = Path(QStringLiteral("T.tervakeychain"));
    test::WriteAll(terva + QStringLiteral("/data/default/encryptionKeys.js"), "{\"list\":[]}");
    const QByteArray item =
        "{\"uuid\":\"0123456789ABCDEF0123456789ABCDEF\",\"typeName\":\"webforms.WebForm\","
        "\"title\":\"x\",\"encrypted\":\"e\"}";
    // The same bytes are written twice, once under the item's uuid and once with " (1)" added. The
    // expected count of 1 therefore shows that the file name decides.
    test::WriteAll(terva + QStringLiteral("/data/default/0123456789ABCDEF0123456789ABCDEF.lockmere"), item);
    test::WriteAll(terva + QStringLiteral("/data/default/0123456789ABCDEF0123456789ABCDEF (1).lockmere"),
                   item);
    // This name is well formed but the body is two bytes, so the content has to be what rules it
    // out. Three item files thus count as 1.
    test::WriteAll(terva + QStringLiteral("/data/default/FFFF456789ABCDEF0123456789ABCDEF.lockmere"), "{}");
    EXPECT_EQ(CountBackupItems(terva), 1);

    // A vault folder that does not exist counts as empty and is no error.
    EXPECT_EQ(CountBackupItems(Path(QStringLiteral("Missing.lmvault"))), 0);
}

// Item files of a writer that puts blanks after its colons (python's json.dump) count as the
// JSON reader reads them, so that the backup's name tells their number.
TEST_F(BackupItemCount, CountsItemFilesOfAnotherWritersFormatting)
{
    const QString terva = Path(QStringLiteral("Python.tervakeychain"));
    test::MakeTervaVault(terva);
    // The count is taken first so that the test does not depend on how many items the ready-made
    // vault has. The check above zero makes sure that the vault is being counted at all.
    const int before = CountBackupItems(terva);
    ASSERT_GT(before, 0);
    // Two different uuids give two files, which is where the expected rise of 2 comes from.
    for (const char* uuid : {"0123456789ABCDEF0123456789ABCDEF", "FEDCBA9876543210FEDCBA9876543210"}) {
        QByteArray err;
        ASSERT_EQ(test::RunPython({test::ScriptPath(QStringLiteral("tervakeychain.py")),
                                   QStringLiteral("write-item"), terva,
                                   QString::fromLatin1(test::kVaultPassword.toHex()), QLatin1String(uuid),
                                   QStringLiteral("Spaced"), QStringLiteral("{}")},
                                  {}, nullptr, &err),
                  0)
            << err.constData();
        // Makes sure that the script did put a blank after the colon. If it wrote tight JSON, the
        // count below would pass without testing the other formatting.
        ASSERT_TRUE(test::ReadAll(terva + QStringLiteral("/data/default/") + QLatin1String(uuid) +
                                  QStringLiteral(".lockmere"))
                        .contains("\"uuid\": \""));
    }
    EXPECT_EQ(CountBackupItems(terva), before + 2);
}

TEST(BackupNames, BelongOnlyToTheirOwnVault)
{
    const QString home = QStringLiteral("/v/Home.lmvault");
    // A name is the vault's own when the vault name is followed directly by date, six-digit time,
    // item count and a backup extension, with letter case ignored. "Home Office ..." starts with
    // "Home " too, but a date has to come next. The extension may be that of the other vault
    // format, as the second case shows.
    const struct
    {
        const char* name;
        bool ours;
    } cases[] = {
        {"Home 2026-03-04 050607 (3 items).lmvault_zip", true},
        {"home 2026-03-04 050607 (0 items).TERVAKEYCHAIN_ZIP", true},
        {"Home 2026-03-04 050607 (12 items).tervakeychain_backup", true},
        {"Home Office 2026-03-04 050607 (3 items).lmvault_zip", false},
        {"Home 2026-03-04 050607 (3 items).lmvault_zip.partial", false},
        {".lmbackup-12-Home 2026-03-04 050607 (3 items).lmvault_zip.partial", false},
        {"Home 2026-03-04 0506 (3 items).lmvault_zip", false},
        {"Home 2026-03-04 050607.lmvault_zip", false},
        {"Homes 2026-03-04 050607 (3 items).lmvault_zip", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsBackupNameOf(home, QString::fromUtf8(c.name)), c.ours) << c.name;
}

class BackupPruning : public TBackupFolders
{
  protected:
    // Two bytes of content will do, because these tests look at names and times. The time is in
    // seconds since 1970. The helper returns a value, so it has to use EXPECT: a fatal ASSERT
    // works only in functions that return void.
    QString MakeBackup(const QString& name, time_t modified)
    {
        const QString path = m_backups + u'/' + name;
        // Write first, then set the time: writing afterwards would move the modification time to
        // now.
        test::WriteAll(path, "PK");
        const utimbuf times{modified, modified};
        EXPECT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
        return path;
    }
};

TEST_F(BackupPruning, DeletesTheOldestByModificationTimeAndSparesOtherVaults)
{
    // Names sort the other way round from their times, so that the order must come from the times.
    const QString oldest = MakeBackup(QStringLiteral("Home 2026-01-05 000000 (1 items).lmvault_zip"), 1000);
    const QString older = MakeBackup(QStringLiteral("Home 2026-01-04 000000 (1 items).lmvault_zip"), 2000);
    const QString kept1 = MakeBackup(QStringLiteral("Home 2026-01-03 000000 (1 items).lmvault_zip"), 3000);
    const QString kept2 = MakeBackup(QStringLiteral("Home 2026-01-02 000000 (1 items).lmvault_zip"), 4000);
    const QString newest = MakeBackup(QStringLiteral("Home 2026-01-01 000000 (1 items).lmvault_zip"), 5000);
    // With time 10 this is the oldest file of all. If "Home Office" were taken for "Home", it
    // would be the first to be deleted.
    const QString office =
        MakeBackup(QStringLiteral("Home Office 2026-01-01 000000 (1 items).lmvault_zip"), 10);

    const QString vault = Path(QStringLiteral("Home.lmvault"));
    // The list runs from oldest to newest, though the dates in the names run the other way.
    const QStringList backups = ListVaultBackups(m_backups, vault);
    EXPECT_EQ(backups, (QStringList{oldest, older, kept1, kept2, newest}));

    // Five backups with three to keep leave 5 - 3 = 2 to delete, and the result names the deleted
    // files in the order of the list.
    EXPECT_EQ(PruneBackups(backups, 3, newest), (QStringList{oldest, older}));
    EXPECT_EQ(ListVaultBackups(m_backups, vault), (QStringList{kept1, kept2, newest}));
    EXPECT_TRUE(QFile::exists(office));
    // Nothing goes when all are kept, and the new backup never goes.
    EXPECT_TRUE(PruneBackups(ListVaultBackups(m_backups, vault), 0, newest).isEmpty());
    // The file passed as the new backup is the oldest of the three here. It takes the single place
    // that is kept, so both later files go instead of it.
    EXPECT_EQ(PruneBackups(ListVaultBackups(m_backups, vault), 1, kept1), (QStringList{kept2, newest}));
    EXPECT_TRUE(QFile::exists(kept1));
    EXPECT_TRUE(ListVaultBackups(Path(QStringLiteral("nowhere")), vault).isEmpty());
}

} // namespace
} // namespace lm
