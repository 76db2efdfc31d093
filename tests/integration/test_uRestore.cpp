// Restoring backups: which files are backups, the restored folder's name, the vault kind in a
// zip, restores of our own zips, of the zip tool's and of old tar.gz backups that the python
// readers then unlock, and hostile archives that must write nothing outside.
#include "integration/uRestore.h"

#include "integration/uBackup.h"
#include "integration/uBackupFiles.h"
#include "tests/integration/BackupTestSupport.h"
#include "vault/uVaultFolder.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QUuid>

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lm {
namespace {

using test::TBackupFolders;

QString ArchiveScript()
{
    return test::ScriptPath(QStringLiteral("make_archives.py"));
}

// A failed ASSERT leaves only this helper and not the test that called it, so that test runs on
// and fails again where it uses the archives. Python's error output goes into the failure message.
void MakeArchives(const QStringList& args)
{
    QByteArray err;
    ASSERT_EQ(test::RunPython(QStringList{ArchiveScript()} + args, {}, nullptr, &err, 300000), 0)
        << err.constData();
}

class Restore : public TBackupFolders
{
  protected:
    // The entries in `folder` other than those there before the test.
    QStringList Entries(const QString& folder) const
    {
        // Hidden is needed because a staging folder's name begins with a dot; without it a
        // leftover would go unseen and the tests that compare the whole listing would pass
        // wrongly. Sorting by name makes the result comparable with a fixed list.
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                      QDir::Name);
    }
    QString Target(const QString& name) const { return m_documents + u'/' + name; }
};

TEST_F(Restore, TellsBackupFilesByTheirFirstBytes)
{
    MakeArchives({QStringLiteral("kinds"), m_dir.path()});
    const struct
    {
        const char* name;
        int kind;
    } cases[] = {
        {"x.lm4_zip", bkNone},
        {"x.LM4_ZIP", bkZip},
        {"x.lmvault_zip", bkZip},
        {"flags31.tervakeychain_backup", bkGzip},
        {"flags32.tervakeychain_backup", bkNone},
        {"nine.tervakeychain_backup", bkNone},
        {"text.lmvault_zip", bkNone},
        {"missing.lmvault_zip", bkNone},
    };
    // Both functions are held to the one column: IsBackupFile must be true for exactly those files
    // whose kind is not bkNone.
    for (const auto& c : cases) {
        EXPECT_EQ(GetBackupFileKind(Path(QString::fromUtf8(c.name))), c.kind) << c.name;
        EXPECT_EQ(IsBackupFile(Path(QString::fromUtf8(c.name))), c.kind != bkNone) << c.name;
    }
}

TEST_F(Restore, NamesTheRestoredFolderAfterTheBackup)
{
    // The date, time and item count go, and so does a trailing run of digits, separators and
    // spaces: "My (old) vault_1-2 " becomes "My (old) vault", while the brackets in the middle
    // stay. A name made of a date alone has nothing left and falls back to "Lockmere".
    const struct
    {
        const char* file;
        const char* base;
    } cases[] = {
        {"/b/Home 2026-03-04 050607 (3 items).lmvault_zip", "Home"},
        {"/b/Home Office 2026-03-04 050607 (0 items).tervakeychain_zip", "Home Office"},
        {"/b/Vault2.tervakeychain_backup", "Vault"},
        {"/b/My (old) vault_1-2 .zip", "My (old) vault"},
        {"/b/2026-03-04.zip", "Lockmere"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RestoreBaseName(QString::fromUtf8(c.file)), QString::fromUtf8(c.base)) << c.file;

    // A vault named Home restored twice gives Home, then Home 2.
    const QString vault = Path(QStringLiteral("Home.lmvault"));
    test::MakeLmVault(vault, 3);
    ASSERT_TRUE(RunBackupAndWait(vault, kBackupModeZip));
    // With no backup listed, value(0) gives an empty path, so the test fails at the unpacking
    // below instead of reading past the end of the list.
    const QString backup = ListVaultBackups(m_backups, vault).value(0);
    QStringList made;
    for (int i = 0; i < 2; ++i) {
        // The name must be asked for anew in each round, because it depends on what m_documents
        // holds by then: the first round finds no Home.lmvault there, the second finds the one
        // just restored and gets "Home 2". The extension is not part of the name and is added for
        // the target.
        const QString name = UniqueRestoreName(RestoreBaseName(backup), LmVaultFormatKind, m_documents);
        QString error;
        ASSERT_TRUE(UnpackBackup(backup, LmVaultFormatKind, Target(name + QStringLiteral(".lmvault")), error))
            << error.toStdString();
        made.append(name);
    }
    EXPECT_EQ(made, (QStringList{QStringLiteral("Home"), QStringLiteral("Home 2")}));
    // A space sorts before a dot, so "Home 2.lmvault" comes first. Comparing the whole listing
    // also shows that neither restore left a staging folder.
    EXPECT_EQ(Entries(m_documents),
              (QStringList{QStringLiteral("Home 2.lmvault"), QStringLiteral("Home.lmvault")}));
}

TEST_F(Restore, FindsTheLmVaultProfileWithEitherSeparator)
{
    // Takes pairs of arguments, a zip path and an entry name, and writes each zip with other.txt
    // and that entry. A name ending in a slash is written without content, as a folder entry.
    // Python on Linux keeps a backslash in an entry name as it is, which the second zip relies on.
    const QString script = QStringLiteral("import sys, zipfile\n"
                                          "for path, name in zip(sys.argv[1::2], sys.argv[2::2]):\n"
                                          "    with zipfile.ZipFile(path, 'w') as z:\n"
                                          "        z.writestr('other.txt', 'x')\n"
                                          "        z.writestr(name, '' if name.endswith('/') else 'p')\n");
    test::RunScript(script,
                    {Path(QStringLiteral("slash.zip")), QStringLiteral("default/profile.js"),
                     Path(QStringLiteral("back.zip")), QStringLiteral("default\\profile.js"),
                     Path(QStringLiteral("folder.zip")), QStringLiteral("default/profile.js/"),
                     Path(QStringLiteral("terva.zip")), QStringLiteral("data/default/encryptionKeys.js")});
    // Either separator counts, but the entry has to be a file: a folder called profile.js does not
    // make a vault. A zip that was never written gives false as well.
    EXPECT_TRUE(IsLMVaultBackup(nullptr, Path(QStringLiteral("slash.zip"))));
    EXPECT_TRUE(IsLMVaultBackup(nullptr, Path(QStringLiteral("back.zip"))));
    EXPECT_FALSE(IsLMVaultBackup(nullptr, Path(QStringLiteral("folder.zip"))));
    EXPECT_FALSE(IsLMVaultBackup(nullptr, Path(QStringLiteral("terva.zip"))));
    EXPECT_FALSE(IsLMVaultBackup(nullptr, Path(QStringLiteral("missing.zip"))));
}

TEST_F(Restore, OurBackupsOfBothFormatsUnlockAfterTheRestore)
{
    const QString lmvault = Path(QStringLiteral("Home.lmvault"));
    const QString terva = Path(QStringLiteral("Work.tervakeychain"));
    test::MakeLmVault(lmvault, 20);
    test::MakeTervaVault(terva);
    for (const QString& vault : {lmvault, terva}) {
        const bool isLm = vault == lmvault;
        ASSERT_TRUE(RunBackupAndWait(vault, kBackupModeZip));
        const QString backup = ListVaultBackups(m_backups, vault).value(0);
        // The kind is read from the archive, not from the vault's extension, so this also checks
        // the detection for both formats. 0 is passed for the kind of a .tervakeychain vault.
        const int kind = IsLMVaultBackup(nullptr, backup) ? LmVaultFormatKind : 0;
        EXPECT_EQ(kind == LmVaultFormatKind, isLm);
        const QString target = Target(QFileInfo(vault).fileName());
        QString error;
        ASSERT_TRUE(UnpackBackup(backup, kind, target, error)) << error.toStdString();
        const QByteArray before = test::ReadVault(vault, isLm);
        // Without this, two readings that both failed and came back empty would compare as equal.
        ASSERT_FALSE(before.isEmpty());
        EXPECT_EQ(test::ReadVault(target, isLm), before);
    }
    // Only the two vault folders: no staging folder stays.
    EXPECT_EQ(Entries(m_documents),
              (QStringList{QStringLiteral("Home.lmvault"), QStringLiteral("Work.tervakeychain")}));
}

TEST_F(Restore, AZipOfTheZipToolRestores)
{
    const QString vault = Path(QStringLiteral("Tool.lmvault"));
    test::MakeLmVault(vault, 5);
    const QString backup = Path(QStringLiteral("tool.lmvault_zip"));
    QProcess zip;
    zip.setWorkingDirectory(vault);
    // Run inside the vault on ".", so the entries are relative to the vault and do not carry its
    // folder name. -D leaves out the folder entries, so the restore has to create the folders from
    // the paths of the files alone.
    zip.start(QStringLiteral("zip"),
              {QStringLiteral("-qr"), QStringLiteral("-D"), backup, QStringLiteral(".")});
    // Also false when the zip tool could not be started, so a machine without it fails here.
    ASSERT_TRUE(zip.waitForFinished(30000));
    ASSERT_EQ(zip.exitCode(), 0) << zip.readAllStandardError().constData();
    ASSERT_TRUE(IsLMVaultBackup(nullptr, backup));
    QString error;
    ASSERT_TRUE(UnpackBackup(backup, LmVaultFormatKind, Target(QStringLiteral("Tool.lmvault")), error))
        << error.toStdString();
    EXPECT_EQ(test::ReadVault(Target(QStringLiteral("Tool.lmvault")), true), test::ReadVault(vault, true));
}

TEST_F(Restore, OldTarBackupsAreReRootedIntoTheVaultFolder)
{
    const QString vault = Path(QStringLiteral("Old.tervakeychain"));
    test::MakeTervaVault(vault);
    const QByteArray expected = test::ReadVault(vault, false);
    // Neither root is the name of the target folder, so the vault can only be read back if the
    // root in the tar is replaced by the target.
    for (const QString& root : {QStringLiteral("lockmere"), QStringLiteral("Old Name.tervakeychain")}) {
        const QString backup = Path(root + QStringLiteral(".tervakeychain_backup"));
        MakeArchives({QStringLiteral("oldtar"), vault, backup, root});
        ASSERT_EQ(GetBackupFileKind(backup), bkGzip);
        ASSERT_FALSE(IsLMVaultBackup(nullptr, backup));
        const QString target = Target(root + QStringLiteral(" restored.tervakeychain"));
        QString error;
        ASSERT_TRUE(UnpackBackup(backup, 0, target, error)) << error.toStdString();
        EXPECT_EQ(test::ReadVault(target, false), expected) << root.toStdString();
        // Equal readings do not show that nothing else was unpacked, so these are looked for by
        // name: the first two inside the restored vault, the last one beside it.
        EXPECT_FALSE(QFile::exists(target + QStringLiteral("/data/default/._encryptionKeys.js")));
        EXPECT_FALSE(QFile::exists(target + QStringLiteral("/PaxHeader")));
        EXPECT_FALSE(QFile::exists(m_documents + QStringLiteral("/Other Folder")));
    }

    // Truncated, or holding no vault of the kind: false, and no folder.
    const QString backup = Path(QStringLiteral("lockmere.tervakeychain_backup"));
    const QByteArray whole = test::ReadAll(backup);
    const QString cut = Path(QStringLiteral("cut.tervakeychain_backup"));
    test::WriteAll(cut, whole.left(whole.size() / 2));
    QString error;
    EXPECT_FALSE(UnpackBackup(cut, 0, Target(QStringLiteral("Cut.tervakeychain")), error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Cannot decompress"))) << error.toStdString();
    const QString named = Path(QStringLiteral("Old Name.tervakeychain.tervakeychain_backup"));
    // The archive itself is whole and was restored above as kind 0. Only the kind asked for is
    // wrong, and that alone must make the restore fail.
    EXPECT_FALSE(UnpackBackup(named, LmVaultFormatKind, Target(QStringLiteral("Wrong.lmvault")), error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Cannot decompress"))) << error.toStdString();
    // The two vaults restored in the loop; the failed restores must add nothing, not even a hidden
    // folder.
    EXPECT_EQ(Entries(m_documents).size(), 2);
}

TEST_F(Restore, HostileArchivesWriteNothingOutsideAndLeaveNoFolder)
{
    const QString hostile = Path(QStringLiteral("hostile"));
    ASSERT_TRUE(QDir().mkpath(hostile));
    // The random part makes sure that nothing of this name exists beforehand, so finding it
    // afterwards can only mean that an entry with an absolute path was followed.
    const QString absolute =
        QStringLiteral("/tmp/lm-restore-%1/evil").arg(QUuid::createUuid().toString(QUuid::Id128));
    MakeArchives({QStringLiteral("hostile"), hostile, absolute});
    // The documents folder sits two below the temporary folder, so "../x" and "..\..\x" aim
    // at real places inside it.
    const QString nested = m_documents + QStringLiteral("/inner");
    ASSERT_TRUE(QDir().mkpath(nested));
    const QStringList archives = QDir(hostile).entryList(QDir::Files, QDir::Name);
    // Guards the loop: if the script wrote fewer archives, the missing ones would otherwise pass
    // untested. An archive added to the script needs this count raised.
    ASSERT_EQ(archives.size(), 13);
    for (const QString& name : archives) {
        // The archive's file name picks the kind: names beginning with "zip" are restored as
        // LmVaultFormatKind, the others as kind 0.
        const int kind = name.startsWith(u"zip") ? LmVaultFormatKind : 0;
        const QString target = nested + QStringLiteral("/Home") +
                               (kind ? QStringLiteral(".lmvault") : QStringLiteral(".tervakeychain"));
        QString error;
        EXPECT_FALSE(UnpackBackup(hostile + u'/' + name, kind, target, error)) << name.toStdString();
        EXPECT_FALSE(error.isEmpty()) << name.toStdString();
        // Checked after each archive, so that a failure names the one that caused it. It covers
        // the target, a staging folder and a file written one level up, and it lets the archives
        // share the same target.
        EXPECT_TRUE(Entries(nested).isEmpty())
            << name.toStdString() << ": " << Entries(nested).join(u',').toStdString();
    }
    EXPECT_EQ(Entries(m_documents), QStringList{QStringLiteral("inner")});
    // From a target inside `nested`, two steps up end in the documents folder, and the temporary
    // folder lies above that, so "x" is looked for in both.
    EXPECT_FALSE(QFile::exists(m_dir.filePath(QStringLiteral("x"))));
    EXPECT_FALSE(QFile::exists(m_documents + QStringLiteral("/x")));
    // The parent folder is checked, not the file "evil", so that a restore which only created the
    // folder is caught too.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(absolute).path()));
}

// A restore killed while it unpacks leaves its hidden staging folder; the next restore and the
// next backup beside it remove it, and leave a staging folder of a live process alone.
TEST_F(Restore, AStagingFolderOfAKilledRestoreGoesWithTheNextRestoreOrBackup)
{
    const QString vault = Path(QStringLiteral("Big.tervakeychain"));
    test::MakeTervaVault(vault);
    // Enough to unpack for a while: random, so that no bound on the packing ratio stops it.
    QByteArray filler(12 * 1024 * 1024, Qt::Uninitialized);
    // fillRange counts 32-bit words, hence the division by 4. The size must stay a multiple of 4,
    // or the last bytes would be left uninitialized.
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(filler.data()), filler.size() / 4);
    test::WriteAll(vault + QStringLiteral("/data/default/filler.bin"), filler);
    const QString backup = Path(QStringLiteral("big.tervakeychain_backup"));
    QProcess tar;
    // Run from the vault's parent, so that the entries begin with the vault's folder name.
    tar.setWorkingDirectory(QFileInfo(vault).path());
    tar.start(QStringLiteral("tar"), {QStringLiteral("czf"), backup, QFileInfo(vault).fileName()});
    ASSERT_TRUE(tar.waitForFinished(60000));
    ASSERT_EQ(tar.exitCode(), 0);
    // A staging folder of a live process: this one's parent stands for it.
    const QString live =
        m_documents + QStringLiteral("/.Other.tervakeychain.restore-%1-abcdef").arg(::getppid());
    ASSERT_TRUE(QDir().mkpath(live));

    // Restores in a child process and kills it at the first entry created in the documents folder.
    // True only if the child died by the signal and left its staging folder. The child can also
    // finish or move the folder before the signal arrives, so there are up to five attempts.
    const auto killedRestore = [&](const QString& name) {
        const QString target = Target(name);
        for (int attempt = 0; attempt < 5; ++attempt) {
            // The watch is set up before the fork; set up after it, it could miss the creation of
            // the staging folder.
            const int watch = ::inotify_init1(IN_CLOEXEC);
            ::inotify_add_watch(watch, QFile::encodeName(m_documents).constData(), IN_CREATE);
            const pid_t child = ::fork();
            // The child leaves through _exit, so it never returns into the test run it was copied
            // from and runs no exit handlers or static destructors.
            if (child == 0) {
                QString error;
                UnpackBackup(backup, 0, target, error);
                ::_exit(0);
            }
            char events[4096];
            pollfd ready{watch, POLLIN, 0};
            // If nothing is created within 30 seconds no signal is sent, and the wait below lasts
            // until the child ends by itself.
            if (::poll(&ready, 1, 30000) == 1 && ::read(watch, events, sizeof events) > 0)
                ::kill(child, SIGKILL);
            // The child is reaped before anything else is checked. Until then its process id still
            // exists, and its staging folder could pass for one of a live process.
            int status = 0;
            ::waitpid(child, &status, 0);
            ::close(watch);
            // A restore that beat the signal has left a finished vault, which would get in the way
            // of the next attempt and of the listings compared later.
            QDir(target).removeRecursively();
            const QStringList left = Entries(m_documents).filter(QStringLiteral(".restore-"));
            // Two means the live folder made above and the one of the killed child.
            if (WIFSIGNALED(status) && left.size() == 2)
                return true;
        }
        return false;
    };
    ASSERT_TRUE(killedRestore(QStringLiteral("Restored.tervakeychain")));
    QString error;
    // Restored under another name than the killed one, so the leftover has to be found without
    // having the same target.
    ASSERT_TRUE(UnpackBackup(backup, 0, Target(QStringLiteral("Again.tervakeychain")), error))
        << error.toStdString();
    EXPECT_EQ(Entries(m_documents),
              (QStringList{QFileInfo(live).fileName(), QStringLiteral("Again.tervakeychain")}));

    // Counts on two staging folders again, which holds only because the restore above has removed
    // the first leftover.
    ASSERT_TRUE(killedRestore(QStringLiteral("Restored.tervakeychain")));
    // The vault backed up lies in the documents folder, beside the leftover. The backup itself
    // goes elsewhere, so the listing must be the same as after the restore.
    ASSERT_TRUE(RunBackupAndWait(Target(QStringLiteral("Again.tervakeychain")), kBackupModeZip));
    EXPECT_EQ(Entries(m_documents),
              (QStringList{QFileInfo(live).fileName(), QStringLiteral("Again.tervakeychain")}));
}

} // namespace
} // namespace lm
