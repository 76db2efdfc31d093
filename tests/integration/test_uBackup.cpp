// The backup engine: when a backup is due, the target check, the zip it writes as python and
// unzip read it, pruning after a scheduled backup, and what a failed, killed or full-disk
// backup leaves behind.
#include "integration/uBackup.h"

#include "foundation/uDates.h"
#include "integration/uBackupFiles.h"
#include "platform/win/WinRegistry.h"
#include "shell/uLmDR.h"
#include "tests/integration/BackupTestSupport.h"
#include "ui/fProgressDlg.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <cmath>
#include <random>
#include <vector>

#include <signal.h>
#include <sys/mount.h>
#include <utime.h>

namespace lm {
namespace {

using test::TBackupFolders;

// Keeps the event loop turning while it waits, since a backup reports its end through it. Reaching
// the timeout is not an error here: the function just returns, so the caller has to check its
// condition afterwards.
void WaitUntil(const std::function<bool()>& done, int timeoutMs = 60000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Hidden files are listed too, because a backup still being written has a name that begins with a
// dot; without them a leftover would go unseen. Folders are not listed.
QStringList Entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// A small tmpfs at the path while it lives.
class TSmallDisk
{
  public:
    TSmallDisk(const QString& path, const char* options) : m_path(path)
    {
        // A mount needs an existing folder to be mounted on.
        QDir().mkpath(path);
        // Mounting needs rights that a test run may not have. Failure is only remembered, and the
        // tests ask Mounted() and skip.
        m_mounted = ::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", 0, options) == 0;
    }
    ~TSmallDisk()
    {
        // MNT_DETACH takes the mount out of the tree at once, even if something still has a file
        // open there; a plain unmount would fail as busy.
        if (m_mounted)
            ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
    }
    // A copy would unmount the same path a second time.
    TSmallDisk(const TSmallDisk&) = delete;
    TSmallDisk& operator=(const TSmallDisk&) = delete;
    bool Mounted() const { return m_mounted; }
    const QString& Path() const { return m_path; }

  private:
    QString m_path;
    bool m_mounted = false;
};

// Adds nothing to the folders of the base class; it gives these tests a suite of their own, apart
// from those that need a vault made in SetUp.
class BackupSchedule : public TBackupFolders
{
};

TEST_F(BackupSchedule, IsDueAfterWholeDaysOfTheInterval)
{
    const TDateTime now = QDateTimeToDateTime(QDateTime::currentDateTime());
    // First use stores the time and is not due.
    EXPECT_FALSE(IsBackupDue());
    // The tolerance is in days: 1/24 is one hour.
    EXPECT_NEAR(ReadSettingDateTime(siBackupLastCheck), now, 1.0 / 24);

    const struct
    {
        // The setting is a choice, not a number of days: the cases show 0 as 1 day, 1 as 7 days
        // and 2 as 30 days. The unknown value 5 falls back to 1 day.
        int interval;
        double daysAgo;
        bool due;
    } cases[] = {
        {1, 6.9, false},  {1, 7.01, true}, {2, 29.99, false}, {2, 30.01, true},
        {0, 0.99, false}, {0, 1.01, true}, {5, 1.01, true},   {5, 0.5, false},
    };
    for (const auto& c : cases) {
        WriteSettingInteger(siBackupInterval, c.interval);
        // Dates are counted in days, so the fraction subtracted is part of a day: 6.9 days ago is
        // still short of a week, 7.01 is past it.
        WriteSettingDateTime(siBackupLastCheck, now - c.daysAgo);
        EXPECT_EQ(IsBackupDue(), c.due) << c.interval << " " << c.daysAgo;
    }
    WriteSettingInteger(siBackupInterval, 5);
    EXPECT_EQ(GetBackupIntervalDays(), 1);
    WriteSettingBool(siAutoBackup, false);
    // Long overdue by any interval, so only the switched-off automatic backup can make the answer
    // false.
    WriteSettingDateTime(siBackupLastCheck, now - 100);
    EXPECT_FALSE(IsBackupDue());
}

TEST_F(BackupSchedule, ChecksTheVaultAndTheBackupFolder)
{
    const QString vault = Path(QStringLiteral("V.lmvault"));
    ASSERT_TRUE(QDir().mkpath(vault));
    EXPECT_EQ(CheckBackupTarget(vault, QStringLiteral(".js"), kBackupModeZip), btReady);
    EXPECT_EQ(CheckBackupTarget(Path(QStringLiteral("gone.lmvault")), QStringLiteral(".js"), kBackupModeZip),
              btNoVault);
    // A missing backup folder is made; one that cannot be made is told as such.
    WriteSettingString(siBackupPath, Path(QStringLiteral("new/backups")));
    EXPECT_EQ(CheckBackupTarget(vault, QStringLiteral(".js"), kBackupModeZip), btReady);
    EXPECT_TRUE(QFileInfo(Path(QStringLiteral("new/backups"))).isDir());
    test::WriteAll(Path(QStringLiteral("file")), "x");
    // No folder can be made below a plain file, whatever rights the user has, so this fails for
    // root as well.
    WriteSettingString(siBackupPath, Path(QStringLiteral("file/below")));
    EXPECT_EQ(CheckBackupTarget(vault, QStringLiteral(".js"), kBackupModeZip), btNoFolder);
    // Root writes into any folder; the rights are the user's to test.
    if (::geteuid() != 0) {
        const QString closed = Path(QStringLiteral("closed"));
        ASSERT_TRUE(QDir().mkpath(closed));
        // Reading and entering stay allowed and only writing is taken away, so the folder is found
        // and the answer is btNotWritable, not btNoFolder.
        ASSERT_TRUE(QFile::setPermissions(closed, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        WriteSettingString(siBackupPath, closed);
        EXPECT_EQ(CheckBackupTarget(vault, QStringLiteral(".js"), kBackupModeZip), btNotWritable);
        QFile::setPermissions(closed,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
}

TEST_F(BackupSchedule, FindsAClassServerInTheMachineHive)
{
    const QString id = QStringLiteral("{DB90DEA9-0897-4B02-9FE0-1E321A22EAB0}");
    EXPECT_EQ(GetComServerPath(id), QString());
    EXPECT_FALSE(IsComServerPresent(id));
    const QString library = Path(QStringLiteral("server.so"));
    {
        // The inner block ends the registry object before the lookup opens the same key for
        // itself.
        TRegistry registry(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(
            registry.OpenKey(QStringLiteral("Software\\Classes\\CLSID\\%1\\InprocServer32").arg(id), true));
        registry.WriteString(QString(), library);
    }
    // Braces or none.
    EXPECT_EQ(GetComServerPath(QStringLiteral("DB90DEA9-0897-4B02-9FE0-1E321A22EAB0")), library);
    // Being registered is not enough: the path is known by now, but the server counts as present
    // only once the file is there.
    EXPECT_FALSE(IsComServerPresent(id));
    test::WriteAll(library, "elf");
    EXPECT_TRUE(IsComServerPresent(id));
    // The hive outlives this test, so the class is taken out again; otherwise the first checks
    // here would find it in a later run on the same hive.
    TRegistry(HKEY_LOCAL_MACHINE).DeleteKey(QStringLiteral("Software\\Classes\\CLSID\\%1").arg(id));
}

class Backup : public TBackupFolders
{
  protected:
    void SetUp() override
    {
        // The base class goes first, since the vault is placed inside the folders it looks after.
        TBackupFolders::SetUp();
        m_vault = Path(QStringLiteral("Home.lmvault"));
        test::MakeLmVault(m_vault, 10);
        // The length has to be given: the text starts with a zero byte, and without a length
        // QByteArray would take it as empty. The eight bytes are the zero, the six letters and
        // 0xff, which is not valid UTF-8 either, so any treatment as text would show.
        test::WriteAll(m_vault + QStringLiteral("/.hidden file"), QByteArray("\x00hidden\xff", 8));
    }

    // Fails the test if there is not exactly one backup of the vault. With none it returns an
    // empty string, so the caller goes on without reading past the end of the list.
    QString OnlyBackup()
    {
        const QStringList backups = ListVaultBackups(m_backups, m_vault);
        EXPECT_EQ(backups.size(), 1) << backups.join(u',').toStdString();
        return backups.value(0);
    }

    QString m_vault;
};

TEST_F(Backup, WritesAZipThatUnzipAndPythonRead)
{
    ASSERT_TRUE(RunBackupAndWait(m_vault, kBackupModeZip));
    const QString file = OnlyBackup();
    EXPECT_TRUE(QFileInfo(file).fileName().endsWith(QStringLiteral(" (8 items).lmvault_zip")))
        << file.toStdString();
    // Compares the whole folder, hidden files included, so a working file left beside the backup
    // would fail here.
    EXPECT_EQ(Entries(m_backups), QStringList{QFileInfo(file).fileName()});
    // The archive holds the whole vault, so other users of the machine must not be able to read
    // it.
    EXPECT_EQ(QFile::permissions(file) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);

    // A second reader besides python: its listing shows that folders are kept with forward slashes
    // and that the hidden file went in.
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-l"), file});
    ASSERT_TRUE(unzip.waitForFinished(30000));
    EXPECT_EQ(unzip.exitCode(), 0);
    const QByteArray listing = unzip.readAllStandardOutput();
    EXPECT_TRUE(listing.contains("default/profile.js")) << listing.constData();
    EXPECT_TRUE(listing.contains(".hidden file")) << listing.constData();

    // testzip reads each entry and checks its checksum. The sorted name lists must be equal, so a
    // file too many fails as well as one missing, and each entry is compared byte for byte with
    // the vault. The script prints how many files it compared.
    const QByteArray out = test::RunScript(
        QStringLiteral("import os, sys, zipfile\n"
                       "z = zipfile.ZipFile(sys.argv[1])\n"
                       "assert z.testzip() is None\n"
                       "names = []\n"
                       "for root, _, files in os.walk(sys.argv[2]):\n"
                       "    for f in files:\n"
                       "        p = os.path.join(root, f)\n"
                       "        names.append(os.path.relpath(p, sys.argv[2]))\n"
                       "assert sorted(names) == sorted(z.namelist()), z.namelist()\n"
                       "for n in names:\n"
                       "    assert '\\\\' not in n and not n.startswith('/')\n"
                       "    assert z.read(n) == open(os.path.join(sys.argv[2], n), 'rb').read(), n\n"
                       "print(len(names))\n"),
        {file, m_vault});
    // With an empty vault the comparisons above would pass without checking anything; this makes
    // sure there were several files.
    EXPECT_GT(out.trimmed().toInt(), 2);
}

// The name's count comes from the bytes the archive read, not from a listing of its own: it
// must count what a listing counts, file for file, among files it must not count.
TEST_F(Backup, TheNamesCountIsTheCountOfTheFilesItArchived)
{
    const QString terva = Path(QStringLiteral("Other.tervakeychain"));
    test::MakeTervaVault(terva);
    const QByteArray item = "{\"uuid\":\"%1\",\"typeName\":\"webforms.WebForm\",\"title\":\"x\"}";
    const auto itemText = [&](const char* uuid) {
        return QString::fromLatin1(item).arg(QLatin1String(uuid)).toLatin1();
    };
    const QString data = terva + QStringLiteral("/data/default/");
    const QString bands = m_vault + QStringLiteral("/default/");
    // Takes the name of the first band file that exists, as the real one may differ between
    // vaults. If there is none, value(0) is empty and the path ends in a slash, which the next
    // line catches.
    const QString band = bands + QDir(bands).entryList({QStringLiteral("band_*.js")}).value(0);
    ASSERT_FALSE(band.endsWith(u'/'));
    const QByteArray bandText = test::ReadAll(band);
    const struct
    {
        const char* what;
        bool lmvault;
        const char* file;
        QByteArray text;
        // By how much the file should raise the count: 0 for a file that looks like an item or a
        // band but is not one.
        int adds;
    } cases[] = {
        {"a hidden item file", false, ".0123456789ABCDEF0123456789ABCDE0.lockmere", {}, 0},
        {"an item file in upper case", false, "1123456789ABCDEF0123456789ABCDEF.LOCKMERE",
         itemText("1123456789ABCDEF0123456789ABCDEF"), 1},
        {"an item file one folder deeper", false, "sub/2123456789ABCDEF0123456789ABCDEF.lockmere",
         itemText("2123456789ABCDEF0123456789ABCDEF"), 0},
        {"a conflicted copy", false, "3123456789ABCDEF0123456789ABCDEF (1).lockmere",
         itemText("3123456789ABCDEF0123456789ABCDEF"), 0},
        {"a file of two bytes", false, "4123456789ABCDEF0123456789ABCDEF.lockmere", "{}", 0},
        {"a file named for another item", false, "5123456789ABCDEF0123456789ABCDEF.lockmere",
         itemText("6123456789ABCDEF0123456789ABCDEF"), 0},
        {"a tombstone", false, "7123456789ABCDEF0123456789ABCDEF.lockmere",
         "{\"uuid\":\"7123456789ABCDEF0123456789ABCDEF\",\"typeName\":\"system.Tombstone\"}", 0},
        {"a band's copy", true, "band_0 - Copy.js", bandText, 0},
        {"a band file that is no .js", true, "band_0.js.bak", bandText, 0},
        {"a band one folder deeper", true, "sub/band_Z.js", bandText, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString vault = c.lmvault ? m_vault : terva;
        // Counted anew for each case because the added files stay in the vault: the upper-case
        // item still counts in the cases that follow it.
        const int before = CountBackupItems(vault);
        const QString path = (c.lmvault ? bands : data) + QLatin1String(c.file);
        QDir().mkpath(QFileInfo(path).path());
        // The {} in the table is a null QByteArray and stands for a valid item with the uuid of
        // the hidden file's name, so only the leading dot can keep it out. The two-byte text "{}"
        // is not null and is written as it is.
        test::WriteAll(path, c.text.isNull() ? itemText("0123456789ABCDEF0123456789ABCDE0") : c.text);
        const int counted = CountBackupItems(vault);
        EXPECT_EQ(counted, before + c.adds);
        // Leaves the new backup as the only one, so value(0) below can't pick the file of an
        // earlier case.
        for (const QString& old : ListVaultBackups(m_backups, vault))
            QFile::remove(old);
        ASSERT_TRUE(RunBackupAndWait(vault, kBackupModeZip));
        const QString file = ListVaultBackups(m_backups, vault).value(0);
        // Ties the two counts together: the number in the name, gathered while archiving, must
        // equal what CountBackupItems found in its own pass.
        EXPECT_TRUE(QFileInfo(file).fileName().contains(QStringLiteral(" (%1 items).").arg(counted)))
            << file.toStdString();
    }
}

TEST_F(Backup, AScheduledBackupStoresItsTimeAndPrunesOnceWhole)
{
    // The number of backups to keep.
    WriteSettingInteger(siBackupGrowth, 3);
    QStringList old;
    for (int i = 0; i < 4; ++i) {
        const QString path =
            m_backups + QStringLiteral("/Home 2025-01-0%1 000000 (1 items).lmvault_zip").arg(i + 1);
        test::WriteAll(path, "old");
        // Both times of the file, in seconds since 1970: 1000 to 1003. The files get older in the
        // same order as the dates in their names, so either way of sorting removes the same ones.
        const utimbuf times{1000 + i, 1000 + i};
        ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
        old.append(path);
    }
    // The backup of another vault whose name begins with "Home" too. Matching by prefix alone
    // would count it, and delete it, as one of this vault's.
    const QString office = m_backups + QStringLiteral("/Home Office 2025-01-01 000000 (1 items).lmvault_zip");
    test::WriteAll(office, "other vault");

    // A manual backup deletes nothing.
    std::optional<bool> manual;
    // The third argument tells a scheduled backup from a manual one. The optional stays empty
    // until the answer comes, which keeps "not finished" apart from "failed".
    StartBackup(nullptr, m_vault, false, kBackupModeZip, [&manual](bool ok) { manual = ok; });
    // StartBackup has returned and the backup goes on by itself, so this has to be asked before
    // the event loop runs.
    EXPECT_TRUE(IsBackupRunning());
    WaitUntil([&manual] { return manual.has_value(); });
    ASSERT_EQ(manual, std::optional<bool>(true));
    EXPECT_FALSE(IsBackupRunning());
    // The backup and its window go with the next turn of the event loop after the answer.
    WaitUntil([] { return FindProgressDlg() == nullptr; });
    EXPECT_EQ(FindProgressDlg(), nullptr);
    // Four old files and the new one, two more than the setting keeps: only a scheduled backup
    // prunes.
    EXPECT_EQ(ListVaultBackups(m_backups, m_vault).size(), 5);

    // The scheduled one: four old and two new make six; the three oldest go.
    ResetSetting(siBackupLastCheck);
    std::optional<bool> scheduled;
    QThread::msleep(1100); // a name of its own second
    StartBackup(nullptr, m_vault, true, kBackupModeZip, [&scheduled](bool ok) { scheduled = ok; });
    WaitUntil([&scheduled] { return scheduled.has_value(); });
    ASSERT_EQ(scheduled, std::optional<bool>(true));
    const QStringList left = ListVaultBackups(m_backups, m_vault);
    ASSERT_EQ(left.size(), 3);
    // The list begins with the oldest. Of the four old files only the last is kept, beside the two
    // new backups.
    EXPECT_EQ(left.first(), old.last());
    EXPECT_TRUE(QFile::exists(office));
    // The setting was reset before the scheduled run, so a value here was written by that run.
    EXPECT_GT(ReadSettingDateTime(siBackupLastCheck, false), 0);
}

TEST_F(Backup, AFailedBackupLeavesNothingAndSaysSo)
{
    // Three different causes follow: a vault that does not exist, a mode the engine does not take,
    // and a backup folder that can't be made.
    EXPECT_FALSE(RunBackupAndWait(Path(QStringLiteral("Missing.lmvault")), kBackupModeZip));
    EXPECT_FALSE(RunBackupAndWait(m_vault, 1));
    test::WriteAll(Path(QStringLiteral("file")), "x");
    WriteSettingString(siBackupPath, Path(QStringLiteral("file/below")));
    EXPECT_FALSE(RunBackupAndWait(m_vault, kBackupModeZip));
    // Looks at the hidden files as well, so a partly written archive would be seen.
    EXPECT_TRUE(Entries(m_backups).isEmpty());
    EXPECT_FALSE(IsBackupRunning());
}

TEST_F(Backup, AKilledBackupLeavesNoFileThatCountsAsABackup)
{
    // 200 MB that do not pack, so that the backup is still being written when it is killed.
    QFile big(m_vault + QStringLiteral("/default/attachments/big.bin"));
    // Opening a file does not make its folder, so that has to exist first.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(big).path()));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // A fixed seed gives the same bytes in each run.
    std::mt19937_64 random(56);
    // 1 << 17 words of 8 bytes are 1 << 20 bytes, the size each write below must report.
    std::vector<quint64> block(1 << 17);
    for (int i = 0; i < 200; ++i) {
        for (quint64& word : block)
            word = random();
        ASSERT_EQ(big.write(reinterpret_cast<const char*>(block.data()), qint64(block.size() * 8)), 1 << 20);
    }
    big.close();

    QProcess helper;
    // Runs the backup in a process of its own, so that it can be killed without ending the test.
    helper.start(QStringLiteral(LM_BACKUP_HELPER), {m_vault, m_backups});
    ASSERT_TRUE(helper.waitForStarted());
    // Waits for a dot file that already has content: writing has begun, and the archive does not
    // have its final name yet.
    WaitUntil([this] {
        for (const QString& name : Entries(m_backups)) {
            if (name.startsWith(u'.') && QFileInfo(m_backups + u'/' + name).size() > 0)
                return true;
        }
        return false;
    });
    // If the helper had finished already, the kill would hit nothing and the checks below would
    // prove nothing.
    ASSERT_EQ(helper.state(), QProcess::Running) << "the backup ended before it could be killed";
    ::kill(pid_t(helper.processId()), SIGKILL);
    ASSERT_TRUE(helper.waitForFinished());
    // The kill leaves no time for tidying up, so it is the name alone that keeps the partial file
    // from being taken for a backup.
    EXPECT_TRUE(ListVaultBackups(m_backups, m_vault).isEmpty())
        << Entries(m_backups).join(u',').toStdString();
    for (const QString& name : Entries(m_backups))
        EXPECT_TRUE(name.startsWith(QStringLiteral(".lmbackup-"))) << name.toStdString();

    // The next backup clears what the killed one left.
    ASSERT_TRUE(QFile::remove(big.fileName()));
    ASSERT_TRUE(RunBackupAndWait(m_vault, kBackupModeZip));
    // Exactly one entry, hidden files included: the killed run's working file is gone.
    EXPECT_EQ(Entries(m_backups), QStringList{QFileInfo(OnlyBackup()).fileName()});
}

TEST_F(Backup, AFullDiskKeepsTheOlderBackups)
{
    // The disk holds 1 MiB. The older backup takes 300 KiB of it and the new one needs over 2 MiB,
    // so it would not fit even if the older one were deleted.
    const TSmallDisk disk(Path(QStringLiteral("small")), "size=1m");
    if (!disk.Mounted())
        GTEST_SKIP() << "no tmpfs can be mounted here";
    const QString& small = disk.Path();

    const QString older = small + QStringLiteral("/Home 2025-01-01 000000 (8 items).lmvault_zip");
    const QByteArray olderBytes(300 * 1024, 'o');
    test::WriteAll(older, olderBytes);
    // Random bytes do not pack, so the new backup cannot fit.
    test::WriteAll(
        m_vault + QStringLiteral("/default/attachments/noise.bin"),
        test::RunScript(QStringLiteral("import os, sys; sys.stdout.buffer.write(os.urandom(2 << 20))"), {}));
    WriteSettingString(siBackupPath, small);
    EXPECT_FALSE(RunBackupAndWait(m_vault, kBackupModeZip));
    // The partial archive is removed and the older backup is not given up to make room; the next
    // line checks that its content is untouched too.
    EXPECT_EQ(Entries(small), QStringList{QFileInfo(older).fileName()});
    EXPECT_EQ(test::ReadAll(older), olderBytes);
}

// A backup that fails tells the user why: a manual one every time, a scheduled one once per
// reason (again after the reason changed); the last failure stays for the diagnostics report.
TEST_F(Backup, AFailedBackupTellsTheUserWhy)
{
    const TSmallDisk disk(Path(QStringLiteral("small")), "size=256k");
    if (!disk.Mounted())
        GTEST_SKIP() << "no tmpfs can be mounted here";
    const QString& small = disk.Path();
    test::WriteAll(
        m_vault + QStringLiteral("/default/attachments/noise.bin"),
        test::RunScript(QStringLiteral("import os, sys; sys.stdout.buffer.write(os.urandom(1 << 20))"), {}));
    test::WriteAll(Path(QStringLiteral("file")), "x");
    const QString fullDisk = small;
    const QString underAFile = Path(QStringLiteral("file/below"));

    QStringList told;
    // A message box runs its own event loop and would wait for a user. The timer also fires inside
    // that loop, notes the text and closes the box, so the test can go on.
    QTimer closer;
    closer.setInterval(10);
    QObject::connect(&closer, &QTimer::timeout, [&told] {
        if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            const auto* text = modal->findChild<QLabel*>(QStringLiteral("lblError"));
            // A dialog without the error label is noted by its object name, so an unexpected
            // window shows up in the failed comparison.
            told << (text ? text->text() : modal->objectName());
            modal->reject();
        }
    });
    closer.start();
    // The order of the rows matters, since a scheduled backup is silent when its reason equals the
    // one told last. Disk full is told, then silent; the folder reason is told, then silent; disk
    // full is told again because the other reason came between. The manual row repeats a reason
    // just told and still shows it.
    const struct
    {
        const char* backup;
        bool scheduled;
        // A reference to one of the two strings above, which live longer than the table.
        const QString& folder;
        const char* reason; // what the message shows; nullptr: no message
    } cases[] = {
        {"manual, disk full", false, fullDisk, "No space left on device"},
        {"scheduled, disk full", true, fullDisk, "No space left on device"},
        {"scheduled, disk still full", true, fullDisk, nullptr},
        {"scheduled, folder under a file", true, underAFile, "Cannot create the backup folder"},
        {"scheduled, folder still under a file", true, underAFile, nullptr},
        {"scheduled, disk full again", true, fullDisk, "No space left on device"},
        {"manual, disk still full", false, fullDisk, "No space left on device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.backup);
        WriteSettingString(siBackupPath, c.folder);
        told.clear();
        bool ended = false;
        // Starts as true, so that only the callback's answer can make the check below pass.
        bool result = true;
        StartBackup(nullptr, m_vault, c.scheduled, kBackupModeZip, [&](bool succeeded) {
            result = succeeded;
            ended = true;
        });
        // The callback refers to local variables, so the loop must not go on to the next case
        // before it has been called.
        WaitUntil([&] { return ended; });
        ASSERT_TRUE(ended);
        EXPECT_FALSE(result);
        if (!c.reason) {
            EXPECT_EQ(told, QStringList());
            continue;
        }
        ASSERT_EQ(told.size(), 1);
        EXPECT_TRUE(told[0].startsWith(QStringLiteral("Lockmere could not back up your Lockmere Vault.")))
            << told[0].toStdString();
        EXPECT_TRUE(told[0].contains(QLatin1String(c.reason))) << told[0].toStdString();
    }
    EXPECT_TRUE(LastBackupFailure().contains(QStringLiteral("No space left on device")))
        << LastBackupFailure().toStdString();
    // The diagnostics report has to carry the reason as well, not just the message shown at the
    // time.
    EXPECT_TRUE(TLmDR::SettingsExport().contains(QStringLiteral("No space left on device")));
    // After a backup that worked, the same failure is news again.
    WriteSettingString(siBackupPath, m_backups);
    bool ended = false;
    // A backup that succeeds has to clear the remembered reason. The last failure told was the
    // full disk, so without that the scheduled run below would stay silent.
    StartBackup(nullptr, m_vault, false, kBackupModeZip, [&](bool) { ended = true; });
    WaitUntil([&] { return ended; });
    WriteSettingString(siBackupPath, fullDisk);
    told.clear();
    ended = false;
    StartBackup(nullptr, m_vault, true, kBackupModeZip, [&](bool) { ended = true; });
    WaitUntil([&] { return ended; });
    // The same reason as before the success is told once more, and only once.
    EXPECT_EQ(told.size(), 1);
}

} // namespace
} // namespace lm
