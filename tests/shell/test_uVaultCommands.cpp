// The whole-vault commands apart from their windows: repair, the restore over the open vault
// with failing steps, the icon download run, and the Wi-Fi log file.
#include "shell/uNewVault.h"
#include "shell/uVaultCommands.h"
#include "tests/support/TestSupport.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat3.h"
#include "vault/uVaultFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace lm {
namespace {

using test::ReadAll;
using test::WriteAll;

// Runs against real vault folders, with the format kind as the parameter. The template root is set
// outside the fixture object, so TearDown clears it for the tests that follow.
class VaultCommands : public ::testing::TestWithParam<int>
{
  protected:
    // path() drops the last part of the template folder's name, so the root is the folder that
    // holds the template folder.
    void SetUp() override { SetVaultTemplateRoot(QFileInfo(TKeychainFormat3::TemplateFolder()).path()); }
    void TearDown() override { SetVaultTemplateRoot({}); }
    QTemporaryDir m_dir;
};

TEST_P(VaultCommands, RepairRestoresAMissingFolderFile)
{
    TKeychain vault;
    vault.SetLockSound(nullptr);
    vault.SetAgentLink(nullptr);
    const QString folder =
        CreateVaultFolder(vault, FormatClassOfKind(GetParam()), m_dir.filePath(QStringLiteral("v")),
                          NewSecureStringW(QStringLiteral("pw")));
    vault.Open(folder);
    // The result says whether anything was repaired, not whether the vault is in order: false for
    // the untouched vault, true once desktop.ini is gone. RepairMessage takes that same value.
    EXPECT_FALSE(RepairVaultFolder(vault, GetParam()));
    EXPECT_TRUE(RepairMessage(false).startsWith(QStringLiteral("Your Lockmere Vault is healthy.")));
    ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/desktop.ini")));
    EXPECT_TRUE(RepairVaultFolder(vault, GetParam()));
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/desktop.ini")));
    EXPECT_EQ(RepairMessage(true), QStringLiteral("Your Lockmere Vault has been repaired."));
}

// Each test of the fixture runs twice, once for kind 0 and once for LmVaultFormatKind.
INSTANTIATE_TEST_SUITE_P(BothFormats, VaultCommands, ::testing::Values(0, LmVaultFormatKind));

// Two sibling folders, the open vault with old.txt and the restored one with new.txt. The file
// found under the vault's name afterwards tells which of the two is in place.
class ReplaceFolder : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        m_vault = m_dir.filePath(QStringLiteral("Mine.tervakeychain"));
        m_restored = m_dir.filePath(QStringLiteral("Restored.tervakeychain"));
        WriteAll(m_vault + QStringLiteral("/data/old.txt"), "old");
        WriteAll(m_restored + QStringLiteral("/data/new.txt"), "new");
    }
    // Hidden entries are listed too, since a leftover whose name starts with a dot would otherwise
    // go unseen.
    QStringList Entries() const
    {
        return QDir(m_dir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    QTemporaryDir m_dir;
    QString m_vault;
    QString m_restored;
};

TEST_F(ReplaceFolder, SuccessLeavesTheRestoredVaultAndNoStrayFolder)
{
    EXPECT_TRUE(ReplaceVaultFolder(m_vault, m_restored, DefaultFolderOps()));
    EXPECT_EQ(ReadAll(m_vault + QStringLiteral("/data/new.txt")), "new");
    EXPECT_FALSE(QFileInfo::exists(m_vault + QStringLiteral("/data/old.txt")));
    // The restored folder is used up as well: the vault's own name is all that remains.
    EXPECT_EQ(Entries(), QStringList{QStringLiteral("Mine.tervakeychain")});
}

TEST_F(ReplaceFolder, FailuresLeaveTheOldVaultWhole)
{
    const struct
    {
        const char* name;
        int failCopy;   // a half-made copy, then failure
        int failRename; // the n-th rename fails (1 the old folder aside, 2 the copy into place)
    } cases[] = {{"copy", 1, 0}, {"rename aside", 0, 1}, {"rename into place", 0, 2}};
    for (const auto& c : cases) {
        TFolderOps ops = DefaultFolderOps();
        const TFolderOps real = DefaultFolderOps();
        // The two renames are the road where the file system cannot swap folders.
        ops.Exchange = nullptr;
        int renames = 0;
        if (c.failCopy)
            ops.CopyTree = [](const QString&, const QString& target) {
                // Leaves a partial copy behind, which the replacement has to clear away before it
                // returns; the check of Entries() below would show it.
                WriteAll(target + QStringLiteral("/half"), "x");
                return false;
            };
        ops.Rename = [&](const QString& from, const QString& to) {
            // The count starts at 1, so a failRename of 0 never matches. Only the n-th call fails
            // and later ones are real: with 2, the old folder has been moved aside, and a further
            // rename can still bring it back.
            return ++renames == c.failRename ? false : real.Rename(from, to);
        };
        EXPECT_FALSE(ReplaceVaultFolder(m_vault, m_restored, ops)) << c.name;
        EXPECT_EQ(ReadAll(m_vault + QStringLiteral("/data/old.txt")), "old") << c.name;
        // After a failure the restored folder is kept too, so the restore can be tried again.
        EXPECT_EQ(Entries(), (QStringList{QStringLiteral("Mine.tervakeychain"),
                                          QStringLiteral("Restored.tervakeychain")}))
            << c.name;
    }
}

// A restore killed part way, and the next start: the vault is there under its name, whole, and
// nothing else stays beside it.
TEST_F(ReplaceFolder, TheNextStartFinishesAReplacementKilledPartWay)
{
    // Up to the kill point the steps are real. With killAt 2 on a rename, the first rename is done
    // and the second is not, so the vault's name is vacant and the next start must put the new
    // folder there. With killAt 1 nothing has moved yet and the old vault stays.
    const struct
    {
        const char* name;
        bool exchange; // the file system swaps folders in one step
        int killAt;    // the n-th step of its kind is never made: the process dies there
        bool inRemove; // the step is a removal (else a rename)
        const char* expected;
    } cases[] = {
        {"between the two renames", false, 2, false, "new"},
        {"before the first rename", false, 1, false, "old"},
        {"after the swap, before the clean-up", true, 1, true, "new"},
        // The old folder set aside under a bare name would stay for good.
        {"after the two renames, before the clean-up", false, 1, true, "new"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier case may have left the new files under the vault's name, so each case builds
        // the old vault again from nothing.
        QDir(m_vault).removeRecursively();
        WriteAll(m_vault + QStringLiteral("/data/old.txt"), "old");
        WriteAll(m_restored + QStringLiteral("/data/new.txt"), "new");
        // The replacement runs in a child process, so that its sudden end leaves the folders just
        // as they stood while the test goes on in the parent.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            TFolderOps ops = DefaultFolderOps();
            const TFolderOps real = DefaultFolderOps();
            if (!c.exchange)
                ops.Exchange = nullptr;
            int renames = 0;
            int removals = 0;
            ops.Rename = [&](const QString& from, const QString& to) {
                // The exit comes before the real rename, and _exit runs no destructors or exit
                // handlers, so nothing gets tidied up on the way out.
                if (!c.inRemove && ++renames == c.killAt)
                    ::_exit(9);
                return real.Rename(from, to);
            };
            ops.Remove = [&](const QString& folder) {
                if (c.inRemove && ++removals == c.killAt)
                    ::_exit(9);
                real.Remove(folder);
            };
            // Coming back from this call means the kill point was never reached. The child then
            // exits with 0 and the parent's check for 9 fails, so a case can't pass without its
            // kill.
            ReplaceVaultFolder(m_vault, m_restored, ops);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 9);
        // True in every case, even where the old vault stays: there was an interrupted replacement
        // to settle. The second call below must return false, as the first left nothing to do.
        EXPECT_TRUE(FinishVaultReplace(m_vault));
        // The expected word is both file name and content: "new" stands for data/new.txt holding
        // "new".
        EXPECT_EQ(
            ReadAll(m_vault + QStringLiteral("/data/") + QLatin1String(c.expected) + QStringLiteral(".txt")),
            QByteArray(c.expected));
        EXPECT_EQ(Entries(), (QStringList{QStringLiteral("Mine.tervakeychain"),
                                          QStringLiteral("Restored.tervakeychain")}));
        EXPECT_FALSE(FinishVaultReplace(m_vault));
    }
}

// A kill between the replace record's link and its rename leaves the record's temporary beside
// the vault: the next start and the next restore remove it, and nothing else of that shape.
TEST_F(ReplaceFolder, TheRecordsTemporaryGoesAtTheNextStartOrRestore)
{
    const QString parent = QFileInfo(m_vault).path() + u'/';
    const QString debris = parent + QStringLiteral("..Mine.tervakeychain.replacing.lmwq7x0a2zz");
    // Differs from the debris in the vault's name alone, so a clean-up that matched just the
    // ending would delete it.
    const QString other = parent + QStringLiteral("..Other.tervakeychain.replacing.lmwq7x0a2zz");
    WriteAll(other, "kept");
    // The start goes first because a successful restore replaces the vault and uses up the
    // restored folder.
    for (const bool restore : {false, true}) {
        SCOPED_TRACE(restore ? "restore" : "start");
        WriteAll(debris, "restored\nold\n");
        if (restore) {
            WriteAll(m_restored + QStringLiteral("/data/new.txt"), "new");
            EXPECT_TRUE(ReplaceVaultFolder(m_vault, m_restored, DefaultFolderOps()));
        } else {
            // A temporary by itself is no replacement to finish, so the result is false although
            // the file is removed.
            EXPECT_FALSE(FinishVaultReplace(m_vault));
        }
        EXPECT_FALSE(QFileInfo::exists(debris));
        EXPECT_TRUE(QFileInfo::exists(other));
    }
}

// Counts the stop requests and ends nothing by itself, so a test decides when a stopped download
// is over.
class TFakeDownload : public IThumbDownload
{
  public:
    void RequestStop() override { ++Stops; }
    int Stops = 0;
};

// Plays the outside world for a TIconDownloadRun. Needs and Succeeds are indexed by item without a
// bounds check, so they must cover the run's whole count. The hooks keep a pointer to the fixture,
// so it has to outlive the run; the tests declare it first for that reason.
struct TIconFixture
{
    std::vector<bool> Needs;
    std::vector<bool> Succeeds;
    TThumbDownloadDone Pending;
    std::shared_ptr<TFakeDownload> Download = std::make_shared<TFakeDownload>();
    QStringList Log;
    size_t Current = 0;

    TIconDownloadRun::THooks Hooks()
    {
        TIconDownloadRun::THooks hooks;
        hooks.Needs = [this](size_t index, TIconTarget& target) {
            // The item's index travels as text in Location: Start turns "2" back into 2 and keeps
            // it in Current, where Succeeded looks up the result.
            target.Location = QString::number(index);
            return Needs[index];
        };
        hooks.Start = [this](const TIconTarget& target, TThumbDownloadDone done) {
            Current = target.Location.toUInt();
            // The callback is stored and not called, so the download counts as running until
            // End().
            Pending = std::move(done);
            return Download;
        };
        hooks.Succeeded = [this](const TIconTarget&) { return bool(Succeeds[Current]); };
        hooks.Progress = [this](int position, int total, const QString&) {
            Log << QStringLiteral("%1/%2").arg(position).arg(total);
        };
        hooks.Finished = [this](int downloaded, int failed) {
            Log << QStringLiteral("finished %1 %2").arg(downloaded).arg(failed);
        };
        return hooks;
    }
    void End()
    {
        // The callback is moved out and Pending cleared before the call, because the call may
        // start the next download, which stores its own callback in Pending. Clearing afterwards
        // would lose that one. With nothing pending, End() does nothing.
        TThumbDownloadDone done = std::move(Pending);
        Pending = {};
        if (done)
            done();
    }
};

TEST(IconDownloadRun, AllCurrentFinishesAtOnce)
{
    TIconFixture f;
    f.Needs = {false, false};
    f.Succeeds = {false, false};
    TIconDownloadRun run(2, f.Hooks());
    run.Begin();
    // With nothing to fetch, Finished arrives inside Begin() and no progress is reported.
    EXPECT_EQ(f.Log, QStringList{QStringLiteral("finished 0 0")});
    EXPECT_FALSE(run.Running());
}

TEST(IconDownloadRun, CountsDownloadsAndFailures)
{
    TIconFixture f;
    f.Needs = {true, false, true, true};
    f.Succeeds = {true, false, false, true};
    TIconDownloadRun run(4, f.Hooks());
    run.Begin();
    f.End();
    f.End();
    f.End();
    // Item 2 is current, so it is passed over without a progress line and the position jumps from
    // 1 to 3. Items 1 and 4 succeed and item 3 fails, which gives "finished 2 1".
    EXPECT_EQ(f.Log, (QStringList{QStringLiteral("1/4"), QStringLiteral("3/4"), QStringLiteral("4/4"),
                                  QStringLiteral("finished 2 1")}));
}

TEST(IconDownloadRun, CancelFinishesAfterTheRunningDownloadEnds)
{
    TIconFixture f;
    f.Needs = {true, true, true};
    f.Succeeds = {true, true, true};
    TIconDownloadRun run(3, f.Hooks());
    run.Begin();
    run.Cancel();
    // Cancel only asks the download to stop. The run goes on until the callback comes, still
    // counts that download by its result, and starts no other: there is no "2/3".
    EXPECT_EQ(f.Download->Stops, 1);
    EXPECT_TRUE(run.Running());
    f.End();
    EXPECT_EQ(f.Log, (QStringList{QStringLiteral("1/3"), QStringLiteral("finished 1 0")}));
    EXPECT_FALSE(run.Running());
}

TEST(IconSite, OnlySchemeAndHostLeave)
{
    // Path and query are dropped, so the user name in the address doesn't reach the icon request.
    EXPECT_EQ(IconSiteOfLocation(QStringLiteral("https://bank.example/login?user=me")),
              "https://bank.example/");
    EXPECT_TRUE(IconSiteOfLocation(QStringLiteral("not a web address")).isEmpty());
}

TEST(WiFiLog, NewPrivateFileAndNoLinkFollowed)
{
    QTemporaryDir dir;
    const QString path = WriteWiFiLog({QStringLiteral("one"), QStringLiteral("two")}, dir.path());
    ASSERT_FALSE(path.isEmpty());
    // The line break stands between the lines, with none after the last.
    EXPECT_EQ(ReadAll(path), "one\r\ntwo");
    struct stat info
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // A link in its place is replaced by a new file, never written through.
    QTemporaryDir other;
    ASSERT_TRUE(QFile::remove(path));
    const QString target = other.filePath(QStringLiteral("victim"));
    WriteAll(target, "keep");
    ASSERT_TRUE(QFile::link(target, path));
    // The same folder gives the same file name, so the link lies exactly where the second log is
    // written.
    EXPECT_EQ(WriteWiFiLog({QStringLiteral("x")}, dir.path()), path);
    EXPECT_EQ(ReadAll(target), "keep");
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    EXPECT_EQ(ReadAll(path), "x");
}

} // namespace
} // namespace lm
