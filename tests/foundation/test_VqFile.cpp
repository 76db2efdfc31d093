/*
 * Checks path joining, folder creation, deletion, copying, replacing writes, mask searches, DOS
 * times and window owners against a real file system. Most tests share a fixture that builds names
 * inside one working folder, so counting that folder's entries after a failed or finished write
 * shows whether a temporary file was left behind. Writers that must run out of space or be killed
 * run as a TFilePeer, which is given its job as a list of words and answers with lines of text
 * that the test waits for. The expected state is then read back from disk in the test itself.
 */
#include "foundation/VqFile.h"

#include "platform/win/WinMessages.h"
#include "tests/foundation/FilePeerContent.h"
#include "tests/foundation/FileTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace lm;
using namespace lm::test;

namespace {

class VqFileTest : public FileSession
{
  protected:
    // Joins without tidying the name, so a trailing slash or a nested path such as "A/B/C/"
    // reaches the routine under test just as written.
    QString At(const QString& name) const { return Work() + u'/' + name; }
};

// Permission bits with set-id and sticky bits, read through a link to its target. A path that
// cannot be read gives 0, which no expectation here asks for, so a missing file fails the
// comparison.
mode_t ModeOf(const QString& path)
{
    struct stat st
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

TEST(VqFilePaths, JoinPathWith)
{
    struct Case
    {
        const char* first;
        const char* second;
        char delimiter;
        const char* joined;
    };
    // The delimiter is added only between two parts that need it: one already ending the first
    // part is not doubled, an empty second part takes the trailing one away, and an empty first
    // part adds none in front. The root "/" keeps its single slash.
    const Case cases[] = {
        {"C:\\Data", "x.txt", '\\', "C:\\Data\\x.txt"},
        {"C:\\Data\\", "x.txt", '\\', "C:\\Data\\x.txt"},
        {"C:\\Data\\", "", '\\', "C:\\Data"},
        {"", "x.txt", '\\', "x.txt"},
        {"/home/u", "v", '/', "/home/u/v"},
        {"/home/u/", "", '/', "/home/u"},
        {"/", "etc", '/', "/etc"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JoinPathWith(QString::fromLatin1(c.first), QString::fromLatin1(c.second),
                               QLatin1Char(c.delimiter)),
                  QString::fromLatin1(c.joined))
            << c.first << " + " << c.second;
}

TEST(VqFilePaths, GetParentFolder)
{
    // Everything from the last slash on is cut, so "/a/b/" gives "/a/b" and not "/a". A file
    // directly under the root keeps "/" as its parent, and a bare name has an empty one.
    const std::pair<const char*, const char*> cases[] = {
        {"/a/b/c.txt", "/a/b"}, {"/a/b/", "/a/b"}, {"/c.txt", "/"}, {"c.txt", ""}, {"", ""}};
    for (const auto& [path, parent] : cases)
        EXPECT_EQ(GetParentFolder(QString::fromLatin1(path)), QString::fromLatin1(parent)) << path;
}

TEST_F(VqFileTest, CreateFolderTreeMakesTheMissingParts)
{
    ASSERT_TRUE(QDir().mkpath(At(QStringLiteral("A"))));
    // The trailing slash must not count as one more, nameless folder to make.
    const QString deep = At(QStringLiteral("A/B/C/"));
    EXPECT_TRUE(CreateFolderTree(deep));
    EXPECT_TRUE(IsExistingFolder(At(QStringLiteral("A/B/C"))));
    // B is a folder made on the way, not the last one, so this shows that the private mode goes to
    // the intermediate folders too. A is not checked because QDir made it.
    EXPECT_EQ(ModeOf(At(QStringLiteral("A/B"))), 0700u);
    // A tree that already stands counts as success, as do an empty path and the root, where there
    // is nothing to make.
    EXPECT_TRUE(CreateFolderTree(deep));
    EXPECT_TRUE(CreateFolderTree(QString()));
    EXPECT_TRUE(CreateFolderTree(QStringLiteral("/")));

    // A plain file in the way is a failure both as a parent and as the last part, although the
    // name exists in the second case.
    WriteFile(At(QStringLiteral("file")), "x");
    EXPECT_FALSE(CreateFolderTree(At(QStringLiteral("file/sub"))));
    EXPECT_FALSE(CreateFolderTree(At(QStringLiteral("file"))));
}

// Only a safe write's own temporary name, and only once it is old, is taken for debris.
TEST_F(VqFileTest, StaleSafeWriteTemporariesAreRemoved)
{
    // The removed names begin with a dot and end in ".lmw" plus eight lower-case letters or
    // digits. The kept ones each break one condition: a further suffix, upper case, no leading
    // dot, seven characters, or, for the last two, an age that is too low.
    const struct
    {
        const char* name;
        bool old;
        bool removed;
    } cases[] = {
        {".a1b2c3d4e5.js.lmwabcd1234", true, true},  {".contents.js.lmw0000zzzz", true, true},
        {".contents.js.lmw0000zzzz.x", true, false}, {".contents.js.lmwABCD1234", true, false},
        {"contents.js.lmwabcd1234", true, false},    {".contents.js.lmwabcd123", true, false},
        {".contents.js.lmwfresh123", false, false},  {".contents.js.lmwfreshabc", false, false},
    };
    // One hour back, so the aged files are well apart from those written a moment ago.
    const time_t old = ::time(nullptr) - 3600;
    for (const auto& c : cases) {
        const QString path = At(QLatin1String(c.name));
        WriteFile(path, "x");
        if (c.old) {
            // The first entry is the access time and the second the modification time; both are
            // moved back.
            const struct timespec times[2] = {{old, 0}, {old, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
        }
    }
    // A folder of that name is never touched.
    ASSERT_TRUE(QDir().mkpath(At(QStringLiteral(".folder.lmwabcd1234"))));
    // Taken from the table, so a new row needs no change here; with the present rows it is 2.
    int expected = 0;
    for (const auto& c : cases)
        expected += c.removed ? 1 : 0;
    EXPECT_EQ(RemoveStaleSafeWriteTemporaries(Work()), expected);
    // Checks the names as well as the number: a correct count with the wrong file removed would
    // fail here.
    for (const auto& c : cases)
        EXPECT_EQ(QFileInfo::exists(At(QLatin1String(c.name))), !c.removed) << c.name;
    EXPECT_TRUE(IsExistingFolder(At(QStringLiteral(".folder.lmwabcd1234"))));
    // A folder that does not exist is no error, just nothing to remove.
    EXPECT_EQ(RemoveStaleSafeWriteTemporaries(At(QStringLiteral("missing"))), 0);
}

TEST_F(VqFileTest, CountFolderEntries)
{
    // A missing folder and an empty one both count 0, so the count alone does not tell whether a
    // folder exists.
    EXPECT_EQ(CountFolderEntries(At(QStringLiteral("missing"))), 0);
    ASSERT_TRUE(QDir().mkpath(At(QStringLiteral("empty"))));
    EXPECT_EQ(CountFolderEntries(At(QStringLiteral("empty"))), 0);
    EXPECT_TRUE(IsFolderEmpty(At(QStringLiteral("empty"))));
    ASSERT_TRUE(QDir().mkpath(At(QStringLiteral("dot/sub"))));
    WriteFile(At(QStringLiteral("dot/.hidden")), "x");
    // One subfolder and one hidden file make 2. Hidden entries have to count, because the tests
    // below rely on it to notice temporary files whose names begin with a dot.
    EXPECT_EQ(CountFolderEntries(At(QStringLiteral("dot"))), 2);

    // A folder with entries is refused, not cleared; only the empty one goes.
    EXPECT_FALSE(RemoveEmptyFolder(At(QStringLiteral("dot"))));
    EXPECT_TRUE(RemoveEmptyFolder(At(QStringLiteral("empty"))));
    EXPECT_FALSE(IsExistingFolder(At(QStringLiteral("empty"))));
}

TEST_F(VqFileTest, DeleteFileRetrying)
{
    const QString path = At(QStringLiteral("ro.txt"));
    WriteFile(path, "x");
    ::chmod(QFile::encodeName(path).constData(), 0444);
    // The file is read-only for its owner too, and must still be deleted.
    EXPECT_TRUE(DeleteFileRetrying(path));
    EXPECT_FALSE(QFile::exists(path));
    // Once the file is gone a second call reports failure, so true means that this call removed
    // something. A folder is refused as well.
    EXPECT_FALSE(DeleteFileRetrying(path));
    EXPECT_FALSE(DeleteFileRetrying(Work()));
}

TEST_F(VqFileTest, CopyFileReplacing)
{
    const QString source = At(QStringLiteral("a.txt"));
    WriteFile(source, "new contents");
    // Names that differ in letter case alone are two files here.
    const QString otherCase = At(QStringLiteral("A.txt"));
    EXPECT_TRUE(CopyFileReplacing(source, otherCase));
    EXPECT_EQ(ReadFile(otherCase), "new contents");

    const QString existing = At(QStringLiteral("existing.txt"));
    // The old text is longer than the new, so a copy that wrote over it without cutting the rest
    // would leave a tail that the comparison shows.
    WriteFile(existing, "old contents, longer than the new ones");
    EXPECT_TRUE(CopyFileReplacing(source, existing));
    EXPECT_EQ(ReadFile(existing), "new contents");

    // Neither x nor x/y exists yet: a copy makes the missing folders of its target, while
    // WriteFileReplacing fails in that case.
    const QString deep = At(QStringLiteral("x/y/z.txt"));
    EXPECT_TRUE(CopyFileReplacing(source, deep));
    EXPECT_EQ(ReadFile(deep), "new contents");

    // A source that cannot be read must be noticed before the target is touched, so the target
    // keeps what the copy above gave it.
    EXPECT_FALSE(CopyFileReplacing(At(QStringLiteral("missing")), existing));
    EXPECT_EQ(ReadFile(existing), "new contents");
    EXPECT_FALSE(CopyFileReplacing(source, Work()));
    // The four are a.txt, A.txt, existing.txt and the folder x.
    EXPECT_EQ(CountFolderEntries(Work()), 4) << "no temporary file is left";
}

// Emptying or replacing the target before the source is read would destroy the only copy, so a
// target that is the source itself is refused however it is named.
TEST_F(VqFileTest, CopyOntoItselfUnderAnotherNameIsRefused)
{
    const QString source = At(QStringLiteral("a.txt"));
    WriteFile(source, "keep me");
    const QString link = At(QStringLiteral("link.txt"));
    // The link's text is relative and is resolved from the folder that holds the link, so it
    // points at the source beside it.
    ASSERT_EQ(::symlink("a.txt", QFile::encodeName(link).constData()), 0);
    const QString hard = At(QStringLiteral("hard.txt"));
    // A hard link has a path of its own and is no symbolic link, so comparing resolved paths would
    // not find it; the identity of the file must be compared.
    ASSERT_EQ(::link(QFile::encodeName(source).constData(), QFile::encodeName(hard).constData()), 0);
    for (const QString& target : {source, link, hard, Work() + QStringLiteral("/./a.txt")})
        EXPECT_FALSE(CopyFileReplacing(source, target)) << qPrintable(target);
    EXPECT_EQ(ReadFile(source), "keep me");
}

TEST_F(VqFileTest, FailedCopyLeavesTheTargetWhole)
{
    const QString source = At(QStringLiteral("big"));
    // The source is 256 KiB and the peer may write 64 KiB, so the copy breaks off after it has
    // begun, not at the opening of the target.
    WriteFile(source, VersionContent(1, 256 * 1024));
    const QString target = At(QStringLiteral("target"));
    const QByteArray old = VersionContent(7, 4096);
    WriteFile(target, old);
    TFilePeer peer(
        {QStringLiteral("limited"), QStringLiteral("65536"), QStringLiteral("copy"), source, target});
    // WaitForLine finds the line by its beginning and returns it whole, so the comparison also
    // checks that nothing follows the word.
    EXPECT_EQ(peer.WaitForLine(QStringLiteral("failed")), QStringLiteral("failed"));
    EXPECT_EQ(ReadFile(target), old);
    // Source and target alone: the partly written temporary is gone.
    EXPECT_EQ(CountFolderEntries(Work()), 2);
}

TEST_F(VqFileTest, WriteFileReplacingKeepsPermissionsAndFollowsLinks)
{
    const QString path = At(QStringLiteral("shared.txt"));
    WriteFile(path, "old");
    ::chmod(QFile::encodeName(path).constData(), 0440);
    // Filled by the write and compared below with a stamp read from the path, so a caller can
    // later tell its own write from someone else's.
    TFileStamp stamp;
    // The mode argument is for a file that does not exist yet. Here 0440 gains the owner's write
    // bit and becomes 0640, while the fresh file below gets 0600.
    EXPECT_TRUE(WriteFileReplacing(path, "new", 0600, &stamp));
    EXPECT_EQ(ReadFile(path), "new");
    EXPECT_EQ(ModeOf(path), 0640u) << "made writable by its owner, the rest kept";
    EXPECT_TRUE(stamp.SameContent(GetFileStamp(path)));

    const QString fresh = At(QStringLiteral("fresh.txt"));
    EXPECT_TRUE(WriteFileReplacing(fresh, "x", 0600));
    EXPECT_EQ(ModeOf(fresh), 0600u);

    const QString link = At(QStringLiteral("link.txt"));
    ASSERT_EQ(::symlink("shared.txt", QFile::encodeName(link).constData()), 0);
    // The file behind the link is replaced and the link stays. Renaming a temporary over the
    // link's own name would turn it into a plain file and leave shared.txt with its old text.
    EXPECT_TRUE(WriteFileReplacing(link, "through the link"));
    EXPECT_EQ(ReadFile(path), "through the link");
    EXPECT_TRUE(QFileInfo(link).isSymLink());

    EXPECT_FALSE(WriteFileReplacing(At(QStringLiteral("missing/x.txt")), "x"));
    EXPECT_FALSE(WriteFileReplacing(Work(), "x"));
    // The two failed writes add nothing to shared.txt, fresh.txt and link.txt, and the folder
    // "missing" is not made.
    EXPECT_EQ(CountFolderEntries(Work()), 3);
}

// A walk by handle follows the links on the way to a trusted folder (the user's own layout) and
// none at or below it; it makes missing folders only on the way to one or below it.
TEST_F(VqFileTest, WalkBeneathTrustedFolders)
{
    // Links in the path of the working folder itself are resolved first, so the links met below
    // are those this test makes.
    const QString work = QFileInfo(Work()).canonicalFilePath();
    const QString root = work + QStringLiteral("/root");
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/sub")));
    ASSERT_TRUE(QDir().mkpath(work + QStringLiteral("/elsewhere")));
    ASSERT_TRUE(QFile::link(root, work + QStringLiteral("/alias")));
    // This link stays inside the root and is still refused: below a root the walk rejects a link
    // wherever it leads.
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/sub"), root + QStringLiteral("/inner")));
    ASSERT_TRUE(QFile::link(work + QStringLiteral("/elsewhere"), root + QStringLiteral("/out")));
    // A root that does not exist yet. The walk has to make a and b to reach it, and may make
    // nothing else on that level.
    const QString unmade = work + QStringLiteral("/a/b");
    const QStringList roots{root, unmade};
    struct TCase
    {
        QString path;
        bool make;
        bool reached;
    };
    // The order matters, since the folders made by one row are there for the next. "/new/f"
    // without making must fail before "/new/deeper/f" makes "new", and "/a/other/f" runs when "a"
    // already exists, so it fails because "other" does not lead to a root. A path with ".." is
    // refused even where it would end inside the root, and so is a relative one.
    const TCase cases[] = {
        {root + QStringLiteral("/sub/f"), false, true},
        {root + QStringLiteral("/f"), false, true},
        {work + QStringLiteral("/alias/sub/f"), false, true},
        {root + QStringLiteral("/inner/f"), false, false},
        {root + QStringLiteral("/out/f"), true, false},
        {work + QStringLiteral("/elsewhere/f"), false, false},
        {work + QStringLiteral("/f"), false, false},
        {root + QStringLiteral("/sub/../sub/f"), false, false},
        {QStringLiteral("root/sub/f"), false, false},
        {root + QStringLiteral("/new/f"), false, false},
        {root + QStringLiteral("/new/deeper/f"), true, true},
        {unmade + QStringLiteral("/c/f"), true, true},
        {work + QStringLiteral("/a/other/f"), true, false},
    };
    for (const TCase& c : cases) {
        TFileAt at;
        EXPECT_EQ(OpenFileBeneath(c.path, roots, c.make, at), c.reached) << qPrintable(c.path);
        // The name is set apart from its folder, which is what was opened. No file "f" exists in
        // these folders, so success says nothing about the file.
        if (c.reached) {
            EXPECT_EQ(at.Name, QByteArray("f"));
        }
    }
    // Folders made by the walk are private to their owner.
    EXPECT_EQ(ModeOf(root + QStringLiteral("/new/deeper")), 0700u);
    EXPECT_TRUE(IsExistingFolder(unmade + QStringLiteral("/c")));
    EXPECT_FALSE(IsExistingFolder(work + QStringLiteral("/a/other")));
    EXPECT_FALSE(IsExistingFolder(work + QStringLiteral("/elsewhere/f")));

    // For a folder the last part is walked too: the root itself and a link leading to it are
    // accepted, a link inside the root is not, and neither is the parent of a root.
    EXPECT_TRUE(OpenFolderBeneath(root, roots, false).IsValid());
    EXPECT_TRUE(OpenFolderBeneath(work + QStringLiteral("/alias"), roots, false).IsValid());
    EXPECT_FALSE(OpenFolderBeneath(root + QStringLiteral("/inner"), roots, true).IsValid());
    EXPECT_FALSE(OpenFolderBeneath(work, roots, false).IsValid());
}

TEST_F(VqFileTest, AGroupOfFilesIsReplacedWholeOrLeftAsItWas)
{
    const QString shared = At(QStringLiteral("shared.txt"));
    WriteFile(shared, "old");
    ::chmod(QFile::encodeName(shared).constData(), 0440);
    const QString fresh = At(QStringLiteral("fresh.txt"));
    const QByteArray big = VersionContent(2, 300000);

    // Starts at a value no call returns, so a count that was not set would show.
    qsizetype replaced = -1;
    std::vector<TFileStamp> stamps;
    // One group mixes an existing file and a new one: the first keeps its mode apart from the
    // owner's write bit, the second takes 0600.
    ASSERT_TRUE(WriteFilesReplacing({{shared, "new"}, {fresh, big}}, 0600, replaced, &stamps));
    EXPECT_EQ(replaced, 2);
    EXPECT_EQ(ReadFile(shared), "new");
    EXPECT_EQ(ReadFile(fresh), big);
    EXPECT_EQ(ModeOf(shared), 0640u) << "made writable by its owner, the rest kept";
    EXPECT_EQ(ModeOf(fresh), 0600u);
    // Must hold before the second stamp is read. Stamps stand in the order of the files passed in.
    ASSERT_EQ(stamps.size(), 2u);
    EXPECT_TRUE(stamps[1].SameContent(GetFileStamp(fresh)));

    // A file that cannot be written: nothing of the group is replaced and no temporary stays.
    EXPECT_FALSE(
        WriteFilesReplacing({{shared, "lost"}, {At(QStringLiteral("missing/x.txt")), "x"}}, 0600, replaced));
    // The bad file comes second, yet the first keeps its text: the whole group has to be written
    // out before any file of it is replaced.
    EXPECT_EQ(replaced, 0);
    EXPECT_EQ(ReadFile(shared), "new");
    // A file that may not be placed (its lock is held): the ones before it are, none after.
    const QString third = At(QStringLiteral("third.txt"));
    // The step receives the path and a function that does the placing. Here "&&" stops before the
    // call for fresh.txt, so that file is not placed and the group ends there.
    const auto refuseFresh = [&](const QString& path, const std::function<bool()>& place) {
        return path != fresh && place();
    };
    EXPECT_FALSE(WriteFilesReplacing({{shared, "first"}, {fresh, "second"}, {third, "third"}}, 0600, replaced,
                                     nullptr, refuseFresh));
    // Files already placed are not put back: shared.txt has its new text, fresh.txt its old one
    // and third.txt was not reached. The count tells the caller where it stopped.
    EXPECT_EQ(replaced, 1);
    EXPECT_EQ(ReadFile(shared), "first");
    EXPECT_EQ(ReadFile(fresh), big);
    EXPECT_FALSE(QFileInfo::exists(third));
    EXPECT_EQ(CountFolderEntries(Work()), 2)
        << QDir(Work()).entryList(QDir::AllEntries | QDir::Hidden).join(u' ').toStdString();

    // A file its caller made where none was is placed without the step; the others still take it.
    const QString made = At(QStringLiteral("made.txt"));
    // Collects the paths for which the step was called; the third member, true for made.txt, keeps
    // that file out of the list.
    QStringList stepped;
    const auto noting = [&](const QString& path, const std::function<bool()>& place) {
        stepped << path;
        return place();
    };
    ASSERT_TRUE(
        WriteFilesReplacing({{shared, "again"}, {made, "made", true}}, 0600, replaced, nullptr, noting));
    EXPECT_EQ(replaced, 2);
    EXPECT_EQ(stepped, QStringList{shared});
    EXPECT_EQ(ReadFile(shared), "again");
    EXPECT_EQ(ReadFile(made), "made");
}

// Each folder of a group is opened once: the files of two folders and one reached through a link
// must each land in their own folder.
TEST_F(VqFileTest, AGroupReplacesALinksTargetAndFilesOfTwoFolders)
{
    ASSERT_TRUE(CreateFolderTree(At(QStringLiteral("one"))));
    ASSERT_TRUE(CreateFolderTree(At(QStringLiteral("two"))));
    const QString target = At(QStringLiteral("two/target.txt"));
    WriteFile(target, "old");
    ::chmod(QFile::encodeName(target).constData(), 0640);
    // The link lies in "one" and its target in "two", so the replacement belongs in a folder other
    // than the one the given path names.
    const QString link = At(QStringLiteral("one/link.txt"));
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
    const QString first = At(QStringLiteral("one/a.txt"));
    const QString second = At(QStringLiteral("two/b.txt"));

    qsizetype replaced = -1;
    ASSERT_TRUE(WriteFilesReplacing({{first, "a"}, {link, "through"}, {second, "b"}}, 0600, replaced));
    EXPECT_EQ(replaced, 3);
    EXPECT_EQ(ReadFile(first), "a");
    EXPECT_EQ(ReadFile(second), "b");
    EXPECT_EQ(ReadFile(target), "through");
    EXPECT_TRUE(QFileInfo(link).isSymLink()) << "the link stays a link";
    EXPECT_EQ(ModeOf(target), 0640u);
    // The link and a.txt here, the target and b.txt in the other folder: no temporary is left on
    // either side of the link.
    EXPECT_EQ(CountFolderEntries(At(QStringLiteral("one"))), 2);
    EXPECT_EQ(CountFolderEntries(At(QStringLiteral("two"))), 2);

    // A name its caller made new is not looked at again: a link that came there since is
    // replaced by the file, and its target is never written through it.
    const QString kept = At(QStringLiteral("two/kept.txt"));
    WriteFile(kept, "kept");
    const QString came = At(QStringLiteral("one/came.txt"));
    ASSERT_EQ(::symlink(QFile::encodeName(kept).constData(), QFile::encodeName(came).constData()), 0);
    ASSERT_TRUE(WriteFilesReplacing({{came, "new", true}}, 0600, replaced));
    EXPECT_FALSE(QFileInfo(came).isSymLink());
    EXPECT_EQ(ReadFile(came), "new");
    EXPECT_EQ(ReadFile(kept), "kept");
    EXPECT_EQ(ModeOf(came), 0600u);
    // A folder standing at a new file's name fails the group and leaves no temporary.
    ASSERT_TRUE(CreateFolderTree(At(QStringLiteral("one/taken"))));
    EXPECT_FALSE(WriteFilesReplacing({{At(QStringLiteral("one/taken")), "x", true}}, 0600, replaced));
    EXPECT_EQ(replaced, 0);
    // link.txt, a.txt, came.txt and the folder "taken".
    EXPECT_EQ(CountFolderEntries(At(QStringLiteral("one"))), 4);
}

// Each new file of a group is whole or absent after the writer is killed at any moment, and a
// group that meets a full disk places none of its files and leaves no temporary behind.
TEST_F(VqFileTest, AGroupsNewFilesAreWholeOrAbsentAfterAKillOrAFullDisk)
{
    const QString folder = At(QStringLiteral("killed"));
    ASSERT_TRUE(CreateFolderTree(folder));
    constexpr int kFiles = 40;
    // The rounds share one folder, so later writers work among the files and temporaries left by
    // the earlier kills.
    for (int round = 0; round < 8; ++round) {
        TFilePeer writer({QStringLiteral("groups"), folder, QString::number(kFiles)});
        // Waits for the first finished group, so the kill falls into a later one and at least one
        // whole group is there to be counted.
        ASSERT_FALSE(writer.WaitForLine(QStringLiteral("written")).isEmpty());
        // A pause of 0 to 29 ms, so the kills hit different points of the work.
        std::this_thread::sleep_for(std::chrono::milliseconds(QRandomGenerator::global()->bounded(30)));
        writer.KillHard();
    }
    int whole = 0;
    // Without the Hidden flag the names beginning with a dot are left out; those are looked at
    // separately below.
    for (const QString& name : QDir(folder).entryList(QDir::Files)) {
        // The number stands between the first "-" and the next ".", so a name of the form
        // "a-12.txt" gives 12.
        const int i = name.section(u'-', 1).section(u'.', 0, 0).toInt();
        // The expected length comes from the name, i + 1 lines for file i, so a file cut off at
        // the end of a line does not pass as whole.
        ASSERT_GT(WholeVersion(ReadFile(folder + u'/' + name), qsizetype(i + 1) * kContentLine), 0)
            << qPrintable(name);
        ++whole;
    }
    EXPECT_GE(whole, kFiles) << "every run placed its first group";
    // What a kill left between the write and the rename is only ever a temporary.
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
        if (name.startsWith(u'.')) {
            EXPECT_TRUE(name.contains(QStringLiteral(".lmw"))) << qPrintable(name);
        }
    }

    const QString full = At(QStringLiteral("full"));
    ASSERT_TRUE(CreateFolderTree(full));
    // File i holds (i + 1) lines: the 64th and later pass the 4 KiB limit.
    TFilePeer limited({QStringLiteral("limited"), QStringLiteral("4096"), QStringLiteral("group"), full,
                       QStringLiteral("100")});
    // The number after the word is the count of replaced files. The early files would have fitted,
    // but one failure keeps the whole group from being placed.
    EXPECT_EQ(limited.WaitForLine(QStringLiteral("failed")), QStringLiteral("failed 0"));
    // The peer ended by itself after reporting the failure; the limit did not bring it down.
    EXPECT_EQ(limited.WaitForExit(), 0);
    EXPECT_EQ(CountFolderEntries(full), 0);
}

TEST_F(VqFileTest, FullDiskLeavesTheOldFileWhole)
{
    const QString path = At(QStringLiteral("vault.js"));
    const QByteArray old = VersionContent(1, 8192);
    WriteFile(path, old);
    // A write of 256 KiB against a limit of 64 KiB, over an old file of 8 KiB that must come
    // through unchanged.
    TFilePeer peer({QStringLiteral("limited"), QStringLiteral("65536"), QStringLiteral("write"), path,
                    QStringLiteral("262144")});
    EXPECT_EQ(peer.WaitForLine(QStringLiteral("failed")), QStringLiteral("failed"));
    EXPECT_EQ(ReadFile(path), old);
    EXPECT_EQ(CountFolderEntries(Work()), 1);
}

TEST_F(VqFileTest, FindFirstAndNext)
{
    for (const char* name : {"a.js", "b.JS", "c.txt", ".hidden.js", "noext"})
        WriteFile(At(QString::fromLatin1(name)), "x");
    // A folder whose name fits the mask, to show that the attributes and not the name decide
    // whether it is found.
    ASSERT_TRUE(QDir().mkpath(At(QStringLiteral("sub.js"))));
    // Runs one whole search: FindFirst and FindNext return 0 for as long as there is an entry, and
    // FindClose follows also when the first call found nothing.
    const auto names = [this](const char* mask, int attr) {
        QSet<QString> found;
        TSearchRec rec;
        for (int r = FindFirst(At(QString::fromLatin1(mask)), attr, rec); r == 0; r = FindNext(rec))
            found << rec.Name;
        FindClose(rec);
        return found;
    };
    using Set = QSet<QString>;
    // The attributes add to the plain files and do not restrict the result to their own kind: 0
    // gives plain files alone, faHidden adds hidden files and faDirectory adds folders. Masks
    // ignore letter case, so "*.js" finds b.JS.
    EXPECT_EQ(names("*.js", 0), (Set{"a.js", "b.JS"}));
    EXPECT_EQ(names("*.js", faHidden), (Set{"a.js", "b.JS", ".hidden.js"}));
    EXPECT_EQ(names("*.js", faDirectory), (Set{"a.js", "b.JS", "sub.js"}));
    // As under DOS, "*.*" also takes a name without a dot.
    EXPECT_EQ(names("*.*", 0), (Set{"a.js", "b.JS", "c.txt", "noext"}));
    EXPECT_EQ(names("?.txt", faAnyFile), (Set{"c.txt"}));

    TSearchRec rec;
    // Two different codes: the folder is there but nothing fits, or the folder itself is missing.
    EXPECT_EQ(FindFirst(At(QStringLiteral("*.none")), faAnyFile, rec), int(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(FindFirst(At(QStringLiteral("missing/*")), faAnyFile, rec), int(ERROR_PATH_NOT_FOUND));

    ASSERT_EQ(FindFirst(At(QStringLiteral("c.txt")), 0, rec), 0);
    // The same entry is given twice, in the record's own fields and in the Windows structure
    // inside it, and both must agree. The size is the one byte written above.
    EXPECT_EQ(rec.Size, 1);
    EXPECT_EQ(rec.Attr, faArchive);
    EXPECT_EQ(QByteArray(rec.FindData.cFileName), "c.txt");
    EXPECT_EQ(rec.FindData.nFileSizeLow, 1u);
    EXPECT_NE(rec.Time, 0);
}

TEST(VqFileAges, DosDateAndTime)
{
    // A null array means the variable was not set and an empty one that it was set to nothing; the
    // end of the test restores either state.
    const QByteArray oldZone = qgetenv("TZ");
    // The expected values are computed for UTC, so the zone of the machine must not shift them.
    // tzset makes the C library read the changed variable.
    qputenv("TZ", "UTC");
    ::tzset();
    struct Case
    {
        int year, month, day, hour, minute, second;
        quint32 age;
    };
    // The high word is (year - 1980) * 512 + month * 32 + day, the low word hour * 2048 + minute *
    // 32 + second / 2. For 29 February 2024 that is 0x5800 + 0x40 + 0x1D = 0x585D, and 23:59:59
    // gives 0xB800 + 0x760 + 0x1D = 0xBF7D. Seven bits hold the year, so dates before 1980 or
    // after 2107 give 0.
    const Case cases[] = {
        {1980, 1, 1, 0, 0, 0, 0x00210000},
        {1980, 1, 1, 0, 0, 1, 0x00210000}, // two-second steps round down
        {2024, 2, 29, 23, 59, 59, 0x585DBF7D},
        {2107, 12, 31, 23, 59, 58, 0xFF9FBF7D},
        {1979, 12, 31, 23, 59, 59, 0},
        {2108, 1, 1, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        struct tm t
        {
        };
        // The C structure counts years from 1900 and months from 0.
        t.tm_year = c.year - 1900;
        t.tm_mon = c.month - 1;
        t.tm_mday = c.day;
        t.tm_hour = c.hour;
        t.tm_min = c.minute;
        t.tm_sec = c.second;
        // timegm reads the fields as UTC. The comparison is unsigned because dates late in the
        // range set the top bit.
        EXPECT_EQ(quint32(UnixTimeToFileAge(::timegm(&t))), c.age)
            << c.year << "-" << c.month << "-" << c.day;
    }
    // Setting an empty value in place of removing the variable could change the zone for later
    // tests in this process.
    if (oldZone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", oldZone);
    ::tzset();
}

TEST_F(VqFileTest, WindowProgramPathIsTheOwnersProgramFile)
{
    // The window belongs to this process, so the program found through it must be the running test
    // itself.
    TMessageWindow window(QStringLiteral("TLmTestWindow"));
    ASSERT_TRUE(window.Handle());
    QString path;
    ASSERT_TRUE(GetWindowProgramPath(window.Handle(), path));
    // The proc entry is a link, so it is resolved to the real path before comparing.
    EXPECT_EQ(path, QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath());
    EXPECT_FALSE(GetWindowProgramPath(HWND(), path));
}
