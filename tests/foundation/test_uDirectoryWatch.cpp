/*
 * Runs TDirectoryWatch on a real work folder and counts its callbacks. The callback raises
 * m_changes while events are pumped, so a test changes files, pumps through WaitUntil or
 * SettledChanges, and then checks the count. StartWatching sets filter and folder before it
 * switches the watch on; a quiet time is set ahead of it. The cases cover merged bursts, nested
 * pauses with own and foreign writes, new folders and filters, and a stop with a report still
 * queued.
 */
#include "foundation/uDirectoryWatch.h"

#include "foundation/uFileProcs.h"
#include "tests/foundation/FileTestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

using namespace lm;
using namespace lm::test;

namespace {

class DirectoryWatchTest : public FileSession
{
  public:
    void SetUp() override
    {
        FileSession::SetUp();
        m_watch.SetOnChange([this](TDirectoryWatch& sender) {
            EXPECT_EQ(&sender, &m_watch);
            ++m_changes;
        });
    }
    void TearDown() override
    {
        m_watch.SetActive(false);
        FileSession::TearDown();
    }
    QString At(const QString& name) const { return Work() + u'/' + name; }
    void StartWatching(TNotifyFilter filter = kDefaultNotifyFilter)
    {
        // Filter and folder are in place before the switch goes on, so a generation read
        // afterwards belongs to a start with the final settings. A failed assertion leaves only
        // this helper, not the test that called it.
        m_watch.SetNotifyFilter(filter);
        m_watch.SetFolder(Work());
        m_watch.SetActive(true);
        ASSERT_TRUE(m_watch.IsWatching());
    }
    // The changes reported within the time, after which no more came for `quietMs`.
    int SettledChanges(int quietMs = 250)
    {
        // No count is -1, so events are pumped at least once. With one report on its way, seen
        // goes -1, 0, 1, and the loop ends after a pump that added nothing.
        int seen = -1;
        while (seen != m_changes) {
            seen = m_changes;
            PumpEvents(quietMs);
        }
        return m_changes;
    }

    TDirectoryWatch m_watch;
    int m_changes = 0;
};

} // namespace

TEST_F(DirectoryWatchTest, BurstOfAThousandChangesIsReportedOnce)
{
    // A loaded machine may stall one of the writes for a while: the quiet time must outlast it.
    m_watch.SetQuietTime(1000);
    StartWatching();
    // The 1000 writes go round 50 names: each file is created once and rewritten 19 times, all
    // within one burst.
    for (int i = 0; i < 1000; ++i)
        WriteFile(At(QStringLiteral("f%1").arg(i % 50)), QByteArray::number(i));
    EXPECT_TRUE(WaitUntil([this] { return m_changes > 0; }, 10000));
    EXPECT_EQ(SettledChanges(1500), 1);
}

TEST_F(DirectoryWatchTest, SeparateBurstsAreReportedEach)
{
    StartWatching();
    WriteFile(At(QStringLiteral("a")), "1");
    // The second write waits for the first report. Made back to back, both could fall in one quiet
    // time and be reported together.
    ASSERT_TRUE(WaitUntil([this] { return m_changes == 1; }, 5000));
    WriteFile(At(QStringLiteral("b")), "2");
    ASSERT_TRUE(WaitUntil([this] { return m_changes == 2; }, 5000));
    EXPECT_EQ(SettledChanges(), 2);
}

TEST_F(DirectoryWatchTest, OwnWritesWhilePausedAreNotReported)
{
    StartWatching();
    m_watch.Pause();
    TFileStamp stamp;
    ASSERT_TRUE(WriteFileReplacing(At(QStringLiteral("item.js")), "ours", 0600, &stamp));
    // Noted before Resume, since that is when the changes of the pause are judged. The stamp ties
    // the note to this one write, not just to the file name.
    m_watch.NoteOwnChange(At(QStringLiteral("item.js")), stamp);
    m_watch.Resume();
    EXPECT_EQ(SettledChanges(), 0);
    EXPECT_TRUE(m_watch.IsWatching());
}

TEST_F(DirectoryWatchTest, ChangesByOthersWhilePausedAreReportedOnResume)
{
    struct Case
    {
        const char* name;
        std::function<void(DirectoryWatchTest&)> whilePaused;
    };
    WriteFile(At(QStringLiteral("existing.js")), "before");
    WriteFile(At(QStringLiteral("doomed.js")), "before");
    // The rows run in order in one folder, and each leaves its files to the next. existing.js and
    // doomed.js are there before the watch starts, so their rows are a rewrite and a removal, not
    // a creation.
    const Case cases[] = {
        {"a new file", [](DirectoryWatchTest& t) { WriteFile(t.At(QStringLiteral("new.js")), "theirs"); }},
        {"a rewrite",
         [](DirectoryWatchTest& t) { WriteFile(t.At(QStringLiteral("existing.js")), "theirs!"); }},
        {"a removal", [](DirectoryWatchTest& t) { QFile::remove(t.At(QStringLiteral("doomed.js"))); }},
        {"theirs after ours to one file",
         [](DirectoryWatchTest& t) {
             TFileStamp stamp;
             ASSERT_TRUE(WriteFileReplacing(t.At(QStringLiteral("existing.js")), "ours", 0600, &stamp));
             t.m_watch.NoteOwnChange(t.At(QStringLiteral("existing.js")), stamp);
             // The note covers only the stamp of our own write. This write gives the file another
             // one, so the pause must end in a report.
             ASSERT_TRUE(WriteFileReplacing(t.At(QStringLiteral("existing.js")), "theirs"));
         }},
    };
    StartWatching();
    for (const Case& c : cases) {
        m_changes = 0;
        m_watch.Pause();
        // Pauses nest: after two calls the first Resume must report nothing, and the second brings
        // the one report.
        m_watch.Pause();
        c.whilePaused(*this);
        m_watch.Resume();
        PumpEvents(200);
        EXPECT_EQ(m_changes, 0) << c.name << ": still paused once";
        m_watch.Resume();
        EXPECT_EQ(SettledChanges(), 1) << c.name;
    }
}

// Another program's change during a pause, beside or over our own saves, is reported on resume;
// our own saves and the temporary files they make and rename away are not.
TEST_F(DirectoryWatchTest, AnotherProgramsChangeDuringAPauseIsReportedOnResume)
{
    struct Case
    {
        const char* name;
        QStringList peer; // the other program's command; none: only our own save
        bool reported;
    };
    WriteFile(At(QStringLiteral("theirs.js")), "before");
    WriteFile(At(QStringLiteral("gone.js")), "before");
    const Case cases[] = {
        {"only our own save", {}, false},
        {"a new file beside ours",
         {LM_FILE_PEER, "writes", At(QStringLiteral("new.js")), "40", "1", "1"},
         true},
        {"a rewrite of another file",
         {LM_FILE_PEER, "writes", At(QStringLiteral("theirs.js")), "40", "1", "1"},
         true},
        {"a rewrite of the file we saved",
         {LM_FILE_PEER, "writes", At(QStringLiteral("ours.js")), "40", "7", "1"},
         true},
        {"a removal", {"rm", "-f", At(QStringLiteral("gone.js"))}, true},
    };
    StartWatching();
    for (const Case& c : cases) {
        m_changes = 0;
        m_watch.Pause();
        ASSERT_TRUE(WriteTextFileSafely(At(QStringLiteral("ours.js")), "ours", true)) << c.name;
        // Read before the other program starts. Read later, it could be the stamp of that
        // program's write, which would then pass for ours.
        TFileStamp stamp = GetFileStamp(At(QStringLiteral("ours.js")));
        m_watch.NoteOwnChange(At(QStringLiteral("ours.js")), stamp);
        if (!c.peer.isEmpty()) {
            QProcess peer;
            peer.start(c.peer.first(), c.peer.mid(1));
            // The other program has to finish within the pause, or its change would be an ordinary
            // one after Resume.
            ASSERT_TRUE(peer.waitForFinished(20000)) << c.name;
            ASSERT_EQ(peer.exitCode(), 0) << c.name;
        }
        PumpEvents(50);
        EXPECT_EQ(m_changes, 0) << c.name << ": still paused";
        m_watch.Resume();
        EXPECT_EQ(SettledChanges(), c.reported ? 1 : 0) << c.name;
    }
}

// A report that falls due during a pause is kept for its end, not dropped.
TEST_F(DirectoryWatchTest, AReportDueDuringAPauseComesAtItsEnd)
{
    m_watch.SetQuietTime(1);
    StartWatching();
    WriteFile(At(QStringLiteral("before-the-pause.js")), "theirs");
    // The thread has reported by now; the report waits in the event queue.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    m_watch.Pause();
    // Delivers the queued report while the watch is paused, so a count of 0 means that it was held
    // back.
    PumpEvents(50);
    EXPECT_EQ(m_changes, 0);
    m_watch.Resume();
    EXPECT_EQ(SettledChanges(), 1);
}

// A new filter during a pause keeps what the pause saw.
TEST_F(DirectoryWatchTest, AFilterChangeDuringAPauseKeepsWhatItSaw)
{
    StartWatching();
    m_watch.Pause();
    WriteFile(At(QStringLiteral("theirs.js")), "theirs");
    // 17 is another set than the default, and such a change restarts a running watch. What the
    // pause saw has to outlive that.
    m_watch.SetNotifyFilter(17);
    m_watch.Resume();
    EXPECT_EQ(SettledChanges(), 1);
}

TEST_F(DirectoryWatchTest, SetFolder)
{
    // Two folders that differ only in letter case, so the test needs a file system that tells them
    // apart.
    ASSERT_TRUE(QDir().mkpath(At(QStringLiteral("v"))));
    ASSERT_TRUE(QDir().mkpath(At(QStringLiteral("V"))));
    m_watch.SetFolder(At(QStringLiteral("v")));
    EXPECT_EQ(m_watch.Folder(), At(QStringLiteral("v/")));
    m_watch.SetActive(true);
    // The generation tells a restart from a call that changed nothing: it stays for the same
    // folder, with or without the final slash, and grows for another one.
    const quint64 started = m_watch.Generation();
    m_watch.SetFolder(At(QStringLiteral("v/")));
    EXPECT_EQ(m_watch.Generation(), started) << "the same folder again";
    m_watch.SetFolder(At(QStringLiteral("V/")));
    EXPECT_EQ(m_watch.Folder(), At(QStringLiteral("V/")));
    EXPECT_GT(m_watch.Generation(), started);
    WriteFile(At(QStringLiteral("V/x")), "x");
    EXPECT_TRUE(WaitUntil([this] { return m_changes == 1; }, 5000));

    // A folder that does not exist is refused and the current one stays, while an empty name
    // clears the folder and switches the watch off.
    m_watch.SetFolder(At(QStringLiteral("missing")));
    EXPECT_EQ(m_watch.Folder(), At(QStringLiteral("V/")));
    m_watch.SetFolder(QString());
    EXPECT_TRUE(m_watch.Folder().isEmpty());
    EXPECT_FALSE(m_watch.Active());
    EXPECT_FALSE(m_watch.IsWatching());
}

TEST_F(DirectoryWatchTest, ActivatingAFolderThatIsGoneLeavesTheWatchOff)
{
    const QString folder = At(QStringLiteral("gone"));
    ASSERT_TRUE(QDir().mkpath(folder));
    m_watch.SetFolder(folder);
    // Removed only after SetFolder, which would have refused a missing folder; this way it is the
    // activation that finds it gone.
    ASSERT_TRUE(QDir().rmdir(folder));
    m_watch.SetActive(true);
    EXPECT_FALSE(m_watch.Active());
    EXPECT_FALSE(m_watch.IsWatching());
}

TEST_F(DirectoryWatchTest, FilterChangeRestartsOnlyWhenTheSetChanges)
{
    StartWatching(17);
    const quint64 started = m_watch.Generation();
    m_watch.SetNotifyFilter(17);
    EXPECT_EQ(m_watch.Generation(), started);
    m_watch.SetNotifyFilter(kDefaultNotifyFilter);
    EXPECT_EQ(m_watch.Generation(), started + 1);
}

TEST_F(DirectoryWatchTest, FilterDecidesWhatCounts)
{
    struct Case
    {
        TNotifyFilter filter;
        bool write;
        bool reported;
    };
    // Each filter is tried with a change it counts and one it must ignore: 17 reports the write
    // but not the chmod, and the attribute filter the reverse.
    const Case cases[] = {
        {17, true, true},
        {17, false, false},
        {1 << nkAttributes, false, true},
        {1 << nkAttributes, true, false},
    };
    const QString path = At(QStringLiteral("file"));
    WriteFile(path, "x");
    for (const Case& c : cases) {
        StartWatching(c.filter);
        m_changes = 0;
        if (c.write)
            WriteFile(path, "changed contents");
        else
            ::chmod(QFile::encodeName(path).constData(), 0640);
        // A loaded machine only delays a report: one that is due is waited for, and one that
        // is not must stay away for the quiet time.
        if (c.reported)
            EXPECT_TRUE(WaitUntil([this] { return m_changes > 0; }, 10000))
                << int(c.filter) << " " << c.write;
        else
            EXPECT_EQ(SettledChanges(), 0) << int(c.filter) << " " << c.write;
        ::chmod(QFile::encodeName(path).constData(), 0600);
        // The mode is back at 0600, so the next chmod to 0640 is a real change again. Stopping
        // here keeps the report of that reset out of the next row's count.
        m_watch.SetActive(false);
    }
}

TEST_F(DirectoryWatchTest, NoReportArrivesAfterTheWatchStops)
{
    m_watch.SetQuietTime(1);
    for (int round = 0; round < 20; ++round) {
        StartWatching();
        m_changes = 0;
        WriteFile(At(QStringLiteral("x")), QByteArray::number(round));
        // The thread has reported by now; the report waits in the event queue.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        m_watch.SetActive(false);
        // Gives the queued report its chance to arrive; it must be dropped because the watch was
        // stopped before it was delivered.
        PumpEvents(30);
        ASSERT_EQ(m_changes, 0) << "round " << round;
    }
}
