/*
 * Runs the file helpers against real files in the session's work folder. The cache tests set
 * modification times by hand, so a rewrite is either indistinguishable from the old file or
 * differs by a fraction of a second. The lock tests play a second writer through a flock on a
 * separate descriptor, while the torn-file tests start peer processes and require that whatever is
 * read back is one whole version. The rest covers folder watching, path rules, standard folders,
 * permissions and process lookup.
 */
#include "foundation/uFileProcs.h"

#include "foundation/uDirectoryWatch.h"
#include "platform/win/WinProcess.h"
#include "tests/foundation/FilePeerContent.h"
#include "tests/foundation/FileTestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

using namespace lm;
using namespace lm::test;

namespace {

class FileProcs : public FileSession
{
  protected:
    QString At(const QString& name) const { return Work() + u'/' + name; }
};

// Rewrites a file in place (same inode) and puts back the given modification time.
void RewriteInPlace(const QString& path, const QByteArray& bytes, const timespec& modified)
{
    // ReadWrite keeps the inode and does not truncate, so shorter bytes would leave the old tail
    // behind; the callers here pass content of unchanged length.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_EQ(file.write(bytes), bytes.size());
    // Closing flushes the buffered bytes first. A flush after utimensat would move the
    // modification time forward again.
    file.close();
    const timespec times[2] = {modified, modified};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

timespec ModifiedOf(const QString& path)
{
    // Zeroed up front, so a failed stat yields time zero instead of garbage.
    struct stat st
    {
    };
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mtim;
}

// Gives the permission bits without the file type, so a regular file's 0100644 becomes 0644. A
// failed stat gives 0.
mode_t ModeOf(const QString& path)
{
    struct stat st
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// Another writer of ours that holds the file.
class TLockHolder
{
  public:
    // A flock belongs to the open file description, so this separate open conflicts with other
    // opens even inside the same process. An exclusive flock does not need write access.
    explicit TLockHolder(const QString& path) : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY))
    {
        EXPECT_EQ(::flock(m_fd, LOCK_EX), 0);
    }
    ~TLockHolder() { Release(); }
    // Closing the one descriptor drops the lock. Setting it to -1 lets the destructor run after an
    // explicit release without closing a number that may have been reused.
    void Release()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

  private:
    int m_fd;
};

struct TChangeCounter
{
    int Count = 0;
    void Attach(TDirectoryWatch& watch)
    {
        watch.SetOnChange([this](TDirectoryWatch&) { ++Count; });
    }
};

} // namespace

TEST_F(FileProcs, ReadFileTextKeepsOrCutsZeros)
{
    const QString path = At(QStringLiteral("zeros"));
    // The explicit length is needed because the constructor would otherwise stop at the zero byte
    // and store two bytes instead of five.
    WriteFile(path, QByteArray("ab\0cd", 5));
    EXPECT_EQ(ReadFileText(path, false), QByteArray("ab"));
    EXPECT_EQ(ReadFileText(path, true), QByteArray("ab\0cd", 5));
    EXPECT_EQ(ReadFileRaw(path), QByteArray("ab\0cd", 5));
    for (bool keep : {false, true})
        EXPECT_TRUE(ReadFileText(At(QStringLiteral("missing")), keep).isEmpty());
    // A folder reads as empty, just like a missing file.
    EXPECT_TRUE(ReadFileText(Work()).isEmpty());
    EXPECT_TRUE(CanOpenFile(path));
    EXPECT_FALSE(CanOpenFile(At(QStringLiteral("missing"))));
}

TEST_F(FileProcs, CachedReadComesFromMemoryWhileTheFileIsUnchanged)
{
    const QString path = At(QStringLiteral("band_0.js"));
    WriteFile(path, "one!");
    const TFileAge age = GetFileAge(path);
    // Zero is the age of a missing file, so it must be ruled out before the value can serve as a
    // real age.
    ASSERT_NE(age, 0);
    EXPECT_EQ(ReadFileCached(path, age), "one!");
    // Same size, same inode, same time to the nanosecond: nothing tells the rewrite.
    RewriteInPlace(path, "two!", ModifiedOf(path));
    // The outdated text is the proof that this answer came from memory.
    EXPECT_EQ(ReadFileCached(path, age), "one!");
    // Passing age 0 gets past the remembered bytes and reads the disk.
    EXPECT_EQ(ReadFileCached(path, 0), "two!");
}

TEST_F(FileProcs, CachedReadSeesARewriteWithinOneFileAge)
{
    const QString path = At(QStringLiteral("band_1.js"));
    WriteFile(path, "old!");
    timespec modified = ModifiedOf(path);
    // Starting at a whole second keeps the later step of 500000 ns, half a millisecond, inside the
    // same second and so inside the same two-second age.
    modified.tv_nsec = 0;
    const timespec times[2] = {modified, modified};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    const TFileAge age = GetFileAge(path);
    EXPECT_EQ(ReadFileCached(path, age), "old!");
    // Another program rewrites it a moment later: same size, same two-second age.
    modified.tv_nsec = 500000;
    RewriteInPlace(path, "new!", modified);
    // With equal ages, the new text can be returned only if the cache compares something finer
    // than the age it is given.
    ASSERT_EQ(GetFileAge(path), age);
    EXPECT_EQ(ReadFileCached(path, age), "new!");
}

TEST_F(FileProcs, SafeWriteKeepsTheCacheAsADiskReadWouldSeeIt)
{
    const QString path = At(QStringLiteral("profile.js"));
    WriteFile(path, "first");
    EXPECT_EQ(ReadFileCached(path, GetFileAge(path)), "first");
    // Eleven bytes: six for "second", one zero and four for "tail". The disk must hold them all,
    // while the cached and text reads both stop at the zero.
    const QByteArray written("second\0tail", 11);
    ASSERT_TRUE(WriteTextFileSafely(path, written, true));
    EXPECT_EQ(ReadFile(path), written);
    EXPECT_EQ(ReadFileCached(path, GetFileAge(path)), "second");
    EXPECT_EQ(ReadFileText(path), "second");
    // A count of one shows that the safe write left no helper file beside the target.
    EXPECT_EQ(CountFolderEntries(Work()), 1);
}

TEST_F(FileProcs, SafeWriteWaitsForAnotherWriterAndNeverOverwritesIt)
{
    const QString path = At(QStringLiteral("held.js"));
    WriteFile(path, "theirs");
    // Long enough that a loaded machine's slow write without waiting stays below it.
    constexpr int kLimitMs = 1500;
    SetFileLockWaitLimit(kLimitMs);
    {
        TLockHolder holder(path);
        EXPECT_TRUE(IsFileLocked(path));
        for (const bool wait : {true, false}) {
            QElapsedTimer timer;
            timer.start();
            EXPECT_FALSE(WriteTextFileSafely(path, "mine", wait)) << wait;
            // With wait set, the call must use up the full 1500 ms before failing; without it, it
            // must fail sooner. Both must return within 6000 ms.
            EXPECT_EQ(timer.elapsed() >= kLimitMs, wait) << timer.elapsed();
            EXPECT_LT(timer.elapsed(), 4 * kLimitMs);
        }
        EXPECT_EQ(ReadFile(path), "theirs");
    }
    // The holder's scope has ended, so its destructor has released the lock.
    EXPECT_FALSE(IsFileLocked(path));

    // The limit now lies far above the 100 ms after which the thread releases the lock, so the
    // write should succeed by waiting rather than time out.
    SetFileLockWaitLimit(5000);
    TLockHolder holder(path);
    std::thread release([&holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        holder.Release();
    });
    EXPECT_TRUE(WriteTextFileSafely(path, "mine", true));
    // Joining comes before both locals are destroyed: a joinable std::thread ends the program in
    // its destructor, and the lambda still refers to the holder.
    release.join();
    EXPECT_EQ(ReadFile(path), "mine");
}

TEST_F(FileProcs, ReadOnlyFileCountsAsLockedAndIsStillWritten)
{
    const QString path = At(QStringLiteral("ro.js"));
    WriteFile(path, "old");
    ::chmod(QFile::encodeName(path).constData(), 0444);
    // Missing write permission is reported as a lock here, yet the write below succeeds without
    // waiting and turns mode 0444 into 0644, after which the file no longer counts as locked.
    EXPECT_TRUE(IsFileLocked(path));
    EXPECT_TRUE(WriteTextFileSafely(path, "new", false));
    EXPECT_EQ(ReadFile(path), "new");
    EXPECT_EQ(ModeOf(path), 0644u);
    EXPECT_FALSE(IsFileLocked(path));
    EXPECT_FALSE(IsFileLocked(At(QStringLiteral("missing"))));
}

TEST_F(FileProcs, TwoProcessesWritingOneFileLoseNothing)
{
    const QString path = At(QStringLiteral("shared.js"));
    constexpr qsizetype kSize = 64 * 1024;
    constexpr int kWrites = 150;
    WriteFile(path, VersionContent(1, kSize));
    // The starting numbers lie far apart, so the final version tells which writer finished last:
    // with 150 writes each, it is 1000149 or 2000149.
    TFilePeer first({QStringLiteral("writes"), path, QString::number(kSize), QStringLiteral("1000000"),
                     QString::number(kWrites)});
    TFilePeer second({QStringLiteral("writes"), path, QString::number(kSize), QStringLiteral("2000000"),
                      QString::number(kWrites)});
    int reads = 0;
    while (first.Running() || second.Running()) {
        const QByteArray seen = ReadFileText(path);
        ASSERT_GT(WholeVersion(seen, kSize), 0) << "a reader saw a torn file after " << reads << " reads";
        ++reads;
    }
    EXPECT_EQ(first.WaitForExit(), 0);
    EXPECT_EQ(second.WaitForExit(), 0);
    const qint64 last = WholeVersion(ReadFile(path), kSize);
    EXPECT_TRUE(last == 1000000 + kWrites - 1 || last == 2000000 + kWrites - 1) << last;
    EXPECT_EQ(CountFolderEntries(Work()), 1);
}

TEST_F(FileProcs, KillDuringALargeWriteNeverTearsTheFile)
{
    const QString path = At(QStringLiteral("large.js"));
    constexpr qsizetype kSize = 4 * 1024 * 1024;
    // The seed is version 0 and the check below wants more than 0, so passing also requires that a
    // later version reached the file.
    WriteFile(path, VersionContent(0, kSize));
    for (int round = 0; round < 12; ++round) {
        TFilePeer writer({QStringLiteral("loop"), path, QString::number(kSize)});
        // Waiting for the first report ensures the peer is already writing. The random pause of 0
        // to 39 ms then spreads the kills over different moments of a write.
        ASSERT_FALSE(writer.WaitForLine(QStringLiteral("written")).isEmpty());
        std::this_thread::sleep_for(std::chrono::milliseconds(QRandomGenerator::global()->bounded(40)));
        writer.KillHard();
        ASSERT_GT(WholeVersion(ReadFile(path), kSize), 0) << "round " << round;
    }
}

TEST_F(FileProcs, SafeWriteIntoTheWatchedFolderIsNotReported)
{
    TDirectoryWatch& watch = DirectoryWatch();
    TChangeCounter changes;
    changes.Attach(watch);
    watch.SetFolder(Work());
    watch.SetActive(true);
    // Without a running watch, the zero count below would prove nothing.
    ASSERT_TRUE(watch.IsWatching());

    ASSERT_TRUE(WriteTextFileSafely(At(QStringLiteral("item.js")), "ours", true));
    ASSERT_TRUE(DeleteWatchedFile(At(QStringLiteral("item.js"))));
    // Events need time to arrive, so the count is checked only after they have been pumped for a
    // while.
    PumpEvents(300);
    EXPECT_EQ(changes.Count, 0);
    EXPECT_TRUE(watch.IsWatching());

    const quint64 generation = watch.Generation();
    ASSERT_TRUE(WriteTextFileSafely(Root() + QStringLiteral("/elsewhere.js"), "ours", true));
    EXPECT_EQ(watch.Generation(), generation);

    // Written without the safe writer, this must be reported, which also shows that the earlier
    // silence did not come from a dead watch.
    WriteFile(At(QStringLiteral("theirs.js")), "another program's");
    EXPECT_TRUE(WaitUntil([&] { return changes.Count == 1; }, 5000));
}

TEST_F(FileProcs, FileSizeAndAges)
{
    const QString big = At(QStringLiteral("sparse"));
    WriteFile(big, "");
    // Extending by truncate makes a file of 5 GiB, 5368709120 bytes, without writing data; that
    // size does not fit in 32 bits.
    ASSERT_EQ(::truncate(QFile::encodeName(big).constData(), 5LL << 30), 0);
    EXPECT_EQ(GetFileSize64(big), 5LL << 30);
    EXPECT_EQ(GetFileSize64(At(QStringLiteral("missing"))), -1);
    // A folder has size 0 while a missing file has -1, so the two stay distinguishable by size,
    // though both have age 0.
    EXPECT_EQ(GetFileSize64(Work()), 0);

    EXPECT_NE(GetFileAge(big), 0);
    EXPECT_NE(GetFileAgeDirect(big), 0);
    for (const QString& none : {Work(), At(QStringLiteral("missing"))}) {
        EXPECT_EQ(GetFileAge(none), 0);
        EXPECT_EQ(GetFileAgeDirect(none), 0);
    }
}

TEST(FileProcsPaths, IsLocalOrUNCPath)
{
    const std::pair<const char*, bool> cases[] = {
        {"C:\\x", true},     {"\\\\server\\share", true},
        {"/home/u/v", true}, {"x\\y", false},
        {"C", false},        {"/", false},
        {"", false},         {"vault/x", false},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(IsLocalOrUNCPath(QString::fromLatin1(text)), expected) << text;
}

TEST(FileProcsPaths, IsValidFilePath)
{
    // Surrounding blanks are tolerated, but a text of nothing else is refused. Slashes pass, while
    // wildcards, quotes, angle brackets and pipes do not.
    const std::pair<const char*, bool> cases[] = {
        {"C:\\Data\\Vault", true},
        {"My Vault", true},
        {"", false},
        {"   ", false},
        {" \t\n", false},
        {"why?", false},
        {"a/b", true},
        {"/", true},
        {"/home/alice/Documents/Lockmere.lmvault", true},
        {"  /home/alice/My Vault  ", true},
        {"/home/alice/why?.lmvault", false},
        {"/home/a|b/Vault", false},
        {"a\"b", false},
        {"a*b", false},
        {"a<b", false},
        {"a>b", false},
        {"a|b", false},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(IsValidFilePath(QString::fromLatin1(text)), expected) << text;
    // Tested apart from the table because a C string ends at its first zero character and could
    // not carry this one.
    EXPECT_FALSE(IsValidFilePath(QStringLiteral("/home/a") + QChar(0) + QStringLiteral("b")));
}

TEST_F(FileProcs, UserAndProductFolders)
{
    EXPECT_EQ(GetMakerFolderName(), QStringLiteral("Tervalon"));
    EXPECT_EQ(GetMakerFolderName(false), QStringLiteral("Marrowfen"));
    const QString maker = Root() + QStringLiteral("/data/Tervalon");
    EXPECT_EQ(GetMakerAppDataFolder(false), maker);
    // Asking with false only works out the path; the call with true creates the folder.
    EXPECT_FALSE(IsExistingFolder(maker));
    EXPECT_EQ(GetMakerAppDataFolder(true), maker);
    EXPECT_TRUE(IsExistingFolder(maker));

    QString documents;
    EXPECT_TRUE(GetProductDocumentsFolder(false, documents));
    EXPECT_EQ(documents, Root() + QStringLiteral("/home/Documents/Lockmere"));
    EXPECT_FALSE(IsExistingFolder(documents));
    const QString backups = GetBackupsFolder(true);
    EXPECT_EQ(backups, documents + QStringLiteral("/Backups"));
    // The documents folder did not exist a moment ago, so this also shows that missing parents are
    // created.
    EXPECT_TRUE(IsExistingFolder(backups));
    EXPECT_EQ(GetDesktopFolder(), Root() + QStringLiteral("/home/Desktop"));
    EXPECT_EQ(GetProfileFolder(), Root() + QStringLiteral("/home"));
}

TEST_F(FileProcs, WriteFileWPermissions)
{
    const QString path = At(QStringLiteral("attachment.pdf"));
    WriteFile(path, "old");
    ::chmod(QFile::encodeName(path).constData(), 0644);
    EXPECT_TRUE(WriteFileW(path, "decrypted", FILE_ATTRIBUTE_ENCRYPTED));
    EXPECT_EQ(ReadFile(path), "decrypted");
    // The encrypted attribute must narrow an existing file from 0644 to owner-only access.
    EXPECT_EQ(ModeOf(path), 0600u);

    // The umask applies to the whole process, so it is fixed for one write and put back at once.
    // With 022, the usual 0666 becomes 0644 whatever the caller's environment.
    const mode_t mask = ::umask(022);
    const QString saved = At(QStringLiteral("saved.pdf"));
    EXPECT_TRUE(WriteFileW(saved, "exported", FILE_ATTRIBUTE_NORMAL));
    ::umask(mask);
    EXPECT_EQ(ModeOf(saved), 0644u);
    EXPECT_FALSE(WriteFileW(At(QStringLiteral("missing/x.pdf")), "x", FILE_ATTRIBUTE_NORMAL));
}

TEST_F(FileProcs, FolderWritableProbeLeavesNothing)
{
    EXPECT_TRUE(IsFolderWritable(Work()));
    EXPECT_EQ(CountFolderEntries(Work()), 0);
    EXPECT_FALSE(IsFolderWritable(At(QStringLiteral("missing"))));
}

TEST_F(FileProcs, ResolveShortcutFollowsLinksOnly)
{
    const QString target = At(QStringLiteral("target"));
    WriteFile(target, "x");
    const QString link = At(QStringLiteral("link"));
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
    // Compared in canonical form, since the work folder's own path may pass through links.
    EXPECT_EQ(ResolveShortcut(link), QFileInfo(target).canonicalFilePath());
    EXPECT_TRUE(ResolveShortcut(target).isEmpty());
}

TEST(FileProcsComponents, RequiredComponentsArePresent)
{
    EXPECT_TRUE(AreRequiredComponentsPresent());
    EXPECT_TRUE(FindJavaScriptEngineLibrary().contains(QStringLiteral("mozjs")));
    const QString ssl = FindOpenSSLFolder();
    EXPECT_TRUE(ssl.endsWith(u'/'));
    EXPECT_TRUE(IsExistingFolder(ssl));
}

TEST(FileProcsProcesses, IsProcessRunningIgnoresLetterCase)
{
    // Five seconds outlast the checks, and the process ends by itself if a failed assertion skips
    // the termination.
    TProcessHandle sleeper = CreateProcess(QStringLiteral("sleep"), {QStringLiteral("5")});
    ASSERT_TRUE(sleeper);
    EXPECT_TRUE(GetProcessNames().contains(QStringLiteral("sleep")));
    EXPECT_TRUE(IsProcessRunning(QStringLiteral("SLEEP")));
    EXPECT_FALSE(IsProcessRunning(QStringLiteral("no-such-program-here")));
    EXPECT_FALSE(IsMcShieldRunning());
    TerminateProcess(sleeper, 1);
}
