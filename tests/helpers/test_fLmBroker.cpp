// The broker window over real window messages, in this process: records of the wrong size, the
// commands' answers, the folders and keys it refuses, and a find driven by the file layer's client.
#include "foundation/uBroker.h"
#include "foundation/uLocale.h"
#include "foundation/uProcessKind.h"
#include "helpers/broker/fLmBroker.h"
#include "helpers/broker/uBrokerRules.h"
#include "platform/win/WinMapping.h"
#include "platform/win/WinMutex.h"
#include "platform/win/WinRegistry.h"
#include "platform/win/WinRuntimeDir.h"
#include "tests/support/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <QProcess>

#include <sys/stat.h>
#include <utime.h>

namespace lm {
namespace {

// Fixture with a broker window and a reply window in one process. Send passes a record to the
// broker in the name of the reply window; the answer comes back as a separate WM_COPYDATA, which
// the handler stores. The tests read last, lastName and replyCount straight after Send, so they
// rely on the reply having arrived by the time Send returns.
class BrokerWindow : public ::testing::Test
{
  protected:
    // The check passed in accepts whatever it is given, so these tests meet only the rules for
    // records, paths and keys. The rule about senders is tested by itself in BrokerRules.
    BrokerWindow() : broker([](DWORD) { return true; }), replies(QStringLiteral("TBrokerTestReply"))
    {
        replies.SetHandler([this](TMessage& message) {
            if (message.Msg == WM_COPYDATA && message.CopyData &&
                message.CopyData->cbData == kBrokerMessageSize) {
                // Copied at once, because the data of a WM_COPYDATA may be used only while the
                // message is being handled.
                std::memcpy(&last, message.CopyData->lpData, sizeof last);
                ++replyCount;
                // A find reply carries the file name as a string in slot 2. A refused bcFindNext
                // answers with a single parameter, so the count is checked before that slot is
                // read.
                if (last.ParamCount > 2 && (last.Command == bcFindFirst || last.Command == bcFindNext))
                    lastName = ReadBrokerParamString(last.Params[2]);
                message.Result = 1;
            }
        });
    }

    // Sends the record as a client would; the WM_COPYDATA result.
    LRESULT Send(const TBrokerMessage& request, DWORD size = kBrokerMessageSize)
    {
        COPYDATASTRUCT data;
        // The size is passed apart from the record so that a test can announce a wrong one, while
        // lpData still points at a whole record.
        data.cbData = size;
        data.lpData = &request;
        // Starts at -1 so that a call which never fills it in is not mistaken for the 0 of a
        // refused record.
        LRESULT result = -1;
        EXPECT_TRUE(SendCopyDataTimeout(broker.Handle(), replies.Handle(), data, 5000, &result));
        return result;
    }

    // Puts the texts into the slots from 0 upwards and counts them in ParamCount. There must be no
    // more texts than the record has slots; numeric parameters are set by the test afterwards.
    static TBrokerMessage Request(TBrokerCommand command, std::initializer_list<QString> texts)
    {
        TBrokerMessage request;
        request.Command = command;
        request.ParamCount = int(texts.size());
        int slot = 0;
        for (const QString& text : texts)
            WriteBrokerParamString(request.Params[slot++], text);
        return request;
    }

    QString File(const QString& name) const { return temp.filePath(name); }

    TFrmLmBroker broker;
    TMessageWindow replies;
    // Keeps the latest reply and is not cleared between sends, so a test that expects silence has
    // to look at replyCount instead.
    TBrokerMessage last;
    QString lastName;
    int replyCount = 0;
    // In the user's own temporary folder, which the broker writes in: the chosen TMPDIR, else the
    // private one under the runtime folder.
    QTemporaryDir temp{(qEnvironmentVariableIsEmpty("TMPDIR") ? PrivateRuntimeFolder(QStringLiteral("temp"))
                                                              : QDir::tempPath()) +
                       QStringLiteral("/broker-XXXXXX")};
};

TEST_F(BrokerWindow, RecordOfWrongSizeGetsNoReply)
{
    const QString path = File(QStringLiteral("a.txt"));
    test::WriteAll(path, "x");
    const TBrokerMessage request = Request(bcFileAge, {path});
    // One byte short of the record: result 0 and no reply. The same path in a record of full size
    // is answered further down, so the size alone made the difference.
    EXPECT_EQ(Send(request, kBrokerMessageSize - 1), 0);
    EXPECT_EQ(replyCount, 0);
    // The refused record's string was not used by any command, so the test releases it itself.
    DiscardBrokerParamString(request.Params[0]);
    EXPECT_NE(Send(Request(bcFileAge, {path})), 0);
    EXPECT_EQ(replyCount, 1);
}

TEST_F(BrokerWindow, CopyOntoItselfAnswersZero)
{
    const QString path = File(QStringLiteral("same.txt"));
    test::WriteAll(path, "keep");
    Send(Request(bcCopyFile, {path, path}));
    ASSERT_EQ(replyCount, 1);
    EXPECT_EQ(last.Params[0].Value(), 0);
    EXPECT_EQ(test::ReadAll(path), "keep");
    // Neither "new" nor "new/deeper" exists yet; the answer 1 and the copied text show that the
    // copy makes the missing folders.
    Send(Request(bcCopyFile, {path, File(QStringLiteral("new/deeper/copy.txt"))}));
    EXPECT_EQ(last.Params[0].Value(), 1);
    EXPECT_EQ(test::ReadAll(File(QStringLiteral("new/deeper/copy.txt"))), "keep");
}

TEST_F(BrokerWindow, WriteTextOverALongerFileLeavesExactlyTheNewText)
{
    const QString path = File(QStringLiteral("long.txt"));
    test::WriteAll(path, "a much longer old content");
    // Five characters over twenty-five: without cutting the file, the result would read "shorth
    // longer old content".
    Send(Request(bcWriteText, {path, QStringLiteral("short")}));
    EXPECT_EQ(last.Command, bcWriteText);
    EXPECT_EQ(last.Params[0].Value(), 1);
    EXPECT_EQ(test::ReadAll(path), "short");
}

TEST_F(BrokerWindow, FileDateOfAFolderIsZeroAndOfAFileItsDosDate)
{
    Send(Request(bcFileAge, {temp.path()}));
    EXPECT_EQ(last.Params[0].Value(), 0);

    const QString path = File(QStringLiteral("dated.txt"));
    test::WriteAll(path, "d");
    // An odd second, which a DOS time cannot hold.
    const time_t when = QDateTime(QDate(2021, 7, 14), QTime(13, 45, 17)).toSecsSinceEpoch();
    // Access time and modification time, both set to the same moment.
    utimbuf times{when, when};
    ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
    Send(Request(bcFileAge, {path}));
    QByteArray expected;
    // Python works out the expected value independently, in local time like the QDateTime above.
    // For 2021-07-14 13:45:17 the date is 41<<9|7<<5|14 = 21230 and the time is 13<<11|45<<5|8 =
    // 28072, where 17//2 = 8 stands for second 16. Together, date<<16|time gives 1391357352.
    ASSERT_EQ(test::RunPython({QStringLiteral("-c"),
                               QStringLiteral("import sys,time,zipfile\n"
                                              "z=zipfile.ZipInfo('x',time.localtime(%1)[:6])\n"
                                              "d=(z.date_time[0]-1980)<<9|z.date_time[1]<<5|z.date_time[2]\n"
                                              "t=z.date_time[3]<<11|z.date_time[4]<<5|z.date_time[5]//2\n"
                                              "print(d<<16|t)")
                                   .arg(qint64(when))},
                              {}, &expected),
              0);
    // Compared unsigned, since dates from 2044 on set the top bit and would be negative in a
    // signed 32-bit value.
    EXPECT_EQ(quint32(last.Params[0].Value()), expected.trimmed().toUInt());
}

TEST_F(BrokerWindow, FindCloseAnswersThroughTheResult)
{
    test::WriteAll(File(QStringLiteral("one.js")), "1");
    Send(Request(bcFindFirst, {File(QStringLiteral("*.js"))}));
    // A find reports success as 0, whereas the file commands answer 1 for work done.
    ASSERT_EQ(last.Params[0].Value(), 0);
    ASSERT_EQ(last.ParamCount, 5);
    EXPECT_EQ(lastName, QStringLiteral("one.js"));
    // The reply gives the find's number in slot 3, but a later request about that find sends it
    // back in slot 2.
    const qint32 number = last.Params[3].Value();
    // Open searches are counted per client process, and here the client is this process.
    EXPECT_EQ(broker.SearchCount(::getpid()), 1);
    // Reset so that the count below speaks of the close alone: it is answered by the message
    // result 1, without a reply record.
    replyCount = 0;
    TBrokerMessage close;
    close.Command = bcFindClose;
    close.ParamCount = 4;
    close.Params[2].SetValue(number);
    EXPECT_EQ(Send(close), 1);
    EXPECT_EQ(replyCount, 0);
    EXPECT_EQ(broker.SearchCount(::getpid()), 0);
}

TEST_F(BrokerWindow, RefusesForeignFindNumbersPathsOutsideAndKeysOutside)
{
    TBrokerMessage next;
    next.Command = bcFindNext;
    next.ParamCount = 4;
    // A number that no find in this test handed out. The refusal is a non-zero code as the only
    // parameter.
    next.Params[2].SetValue(12345);
    Send(next);
    EXPECT_NE(last.Params[0].Value(), 0);
    EXPECT_EQ(last.ParamCount, 1);

    // The home folder itself is not one the broker writes in, so the answer must be 0 and no file
    // may appear.
    const QString outside = QDir::homePath() + QStringLiteral("/.lockmere-broker-test");
    Send(Request(bcWriteText, {outside, QStringLiteral("x")}));
    EXPECT_EQ(last.Params[0].Value(), 0);
    EXPECT_FALSE(QFileInfo::exists(outside));
    // A way out through "..".
    Send(Request(bcWriteText, {temp.path() + QStringLiteral("/../../etc-lockmere"), QStringLiteral("x")}));
    EXPECT_EQ(last.Params[0].Value(), 0);

    // The message result is 1 even for a refused key, so the refusal can be seen only in the
    // registry, where the key must still be missing.
    EXPECT_EQ(
        Send(Request(bcWriteString, {QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Run"),
                                     QStringLiteral("evil"), QStringLiteral("/tmp/x")})),
        1);
    TRegistry registry(HKEY_CURRENT_USER);
    EXPECT_FALSE(registry.KeyExists(QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Run")));
    // The same command below the product's own key does write, which shows that the missing key
    // above comes from a refusal and not from a command that does nothing.
    const QString own = GetProductRegistryKey() + QStringLiteral("\\BrokerTest");
    Send(Request(bcWriteString, {own, QStringLiteral("v"), QStringLiteral("ok")}));
    ASSERT_TRUE(registry.OpenKeyReadOnly(own));
    EXPECT_EQ(registry.ReadString(QStringLiteral("v")), QStringLiteral("ok"));
}

TEST_F(BrokerWindow, TestOpenNeverEmptiesAnExistingFile)
{
    const QString path = File(QStringLiteral("keep.txt"));
    test::WriteAll(path, "contents");
    struct TCase
    {
        DWORD disposition;
        int expected;
    };
    // The file exists in each round. The two dispositions that would empty it are refused, the two
    // that open it as it stands succeed, and CREATE_NEW fails because the name is taken.
    for (const TCase c : {TCase{CREATE_ALWAYS, 0}, TCase{TRUNCATE_EXISTING, 0}, TCase{OPEN_EXISTING, 1},
                          TCase{OPEN_ALWAYS, 1}, TCase{CREATE_NEW, 0}}) {
        TBrokerMessage request = Request(bcTestOpenFile, {path});
        request.Params[1].SetValue(qint32(c.disposition));
        Send(request);
        EXPECT_EQ(last.Params[0].Value(), c.expected) << c.disposition;
        EXPECT_EQ(test::ReadAll(path), "contents") << c.disposition;
    }
    // With no file at the name, CREATE_ALWAYS has nothing to empty and is answered with 1.
    TBrokerMessage fresh = Request(bcTestOpenFile, {File(QStringLiteral("fresh.txt"))});
    fresh.Params[1].SetValue(qint32(CREATE_ALWAYS));
    Send(fresh);
    EXPECT_EQ(last.Params[0].Value(), 1);
}

// A link planted in a folder the broker writes in, at the name a request gives or at a folder on
// its way, never turns the work onto the link's target: a replacing write replaces the link, a
// delete removes the link itself, and everything else fails.
TEST_F(BrokerWindow, NoPlantedLinkRedirectsAWrite)
{
    // Name puts the link at the requested path itself, Folder at the parent folder of that path.
    enum class TPlace : quint8 { Name, Folder };
    // Fails expects the answer 0 and the link still standing; the other two expect 1 and differ in
    // what is left at the link's name.
    enum class TOutcome : quint8 { Fails, ReplacesLink, RemovesLink };
    struct TCase
    {
        const char* what;
        TBrokerCommand command;
        // Used only by bcTestOpenFile; the other commands carry 0 here.
        DWORD disposition;
        TPlace place;
        TOutcome outcome;
    };
    const TCase cases[] = {
        {"write text", bcWriteText, 0, TPlace::Name, TOutcome::ReplacesLink},
        {"write text", bcWriteText, 0, TPlace::Folder, TOutcome::Fails},
        {"write bytes", bcWriteStream, 0, TPlace::Name, TOutcome::ReplacesLink},
        {"write bytes", bcWriteStream, 0, TPlace::Folder, TOutcome::Fails},
        {"copy", bcCopyFile, 0, TPlace::Name, TOutcome::ReplacesLink},
        {"copy", bcCopyFile, 0, TPlace::Folder, TOutcome::Fails},
        {"delete", bcDeleteFile, 0, TPlace::Name, TOutcome::RemovesLink},
        {"delete", bcDeleteFile, 0, TPlace::Folder, TOutcome::Fails},
        {"make folders", bcCreateFolders, 0, TPlace::Name, TOutcome::Fails},
        {"make folders", bcCreateFolders, 0, TPlace::Folder, TOutcome::Fails},
        {"open existing", bcTestOpenFile, OPEN_EXISTING, TPlace::Name, TOutcome::Fails},
        {"open existing", bcTestOpenFile, OPEN_EXISTING, TPlace::Folder, TOutcome::Fails},
        {"open always", bcTestOpenFile, OPEN_ALWAYS, TPlace::Name, TOutcome::Fails},
        {"open always", bcTestOpenFile, OPEN_ALWAYS, TPlace::Folder, TOutcome::Fails},
        {"create new", bcTestOpenFile, CREATE_NEW, TPlace::Folder, TOutcome::Fails},
        {"create always", bcTestOpenFile, CREATE_ALWAYS, TPlace::Folder, TOutcome::Fails},
        {"truncate", bcTestOpenFile, TRUNCATE_EXISTING, TPlace::Name, TOutcome::Fails},
    };
    // Holds the same text that the two write commands send, so one comparison serves all three
    // commands that replace the link.
    const QString source = File(QStringLiteral("source.txt"));
    test::WriteAll(source, "from the client");
    int round = 0;
    for (const TCase& c : cases) {
        const bool atName = c.place == TPlace::Name;
        SCOPED_TRACE(std::string(c.what) + (atName ? " at the name" : " at a folder"));
        // The link's target lies in the broker's folders too, so only the link stands in the way.
        const QString real = File(QStringLiteral("real%1").arg(++round));
        // Each round gets its own folder and link, because some outcomes use up the link and
        // leftovers would blur the next case.
        ASSERT_TRUE(QDir().mkpath(real));
        const QString victim = real + QStringLiteral("/victim");
        test::WriteAll(victim, "precious");
        const QString link = File(QStringLiteral("link%1").arg(round));
        // The link must lead to a folder when something is to be reached below it or when folders
        // are to be made there; otherwise it leads straight to the victim file.
        const QString linkTarget = c.command == bcCreateFolders || !atName ? real : victim;
        ASSERT_TRUE(QFile::link(linkTarget, link));
        // Chosen so that following the link would leave a trace. In round 2 the path is
        // link2/victim, which resolves to real2/victim; making folders through a link would create
        // "new" inside the real folder.
        const QString below =
            c.command == bcCreateFolders ? QStringLiteral("/new") : QStringLiteral("/victim");
        const QString path = atName ? link : link + below;

        TBrokerMessage request;
        // Declared outside the branches so that the mapping with the bytes stays open until the
        // record has been sent.
        TFileMapping section;
        if (c.command == bcCopyFile) {
            request = Request(c.command, {source, path});
        } else {
            request = Request(c.command, {path});
            // Counts slot 1 as well, which is filled below for the commands that take a second
            // parameter.
            request.ParamCount = 2;
        }
        if (c.command == bcWriteText)
            WriteBrokerParamString(request.Params[1], QStringLiteral("from the client"));
        else if (c.command == bcWriteStream)
            section = WriteBrokerParamStream(request.Params[1], "from the client");
        else if (c.command == bcTestOpenFile)
            request.Params[1].SetValue(qint32(c.disposition));
        replyCount = 0;
        Send(request);
        ASSERT_EQ(replyCount, 1);
        EXPECT_EQ(last.Params[0].Value(), c.outcome == TOutcome::Fails ? 0 : 1);

        EXPECT_EQ(test::ReadAll(victim), "precious");
        // Hidden entries are listed too, so a leftover with a leading dot would also be noticed.
        EXPECT_EQ(QDir(real).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList{QStringLiteral("victim")});
        const QFileInfo after(link);
        switch (c.outcome) {
        case TOutcome::Fails:
            EXPECT_TRUE(after.isSymLink());
            break;
        case TOutcome::ReplacesLink:
            EXPECT_FALSE(after.isSymLink());
            EXPECT_EQ(test::ReadAll(link), "from the client");
            break;
        case TOutcome::RemovesLink:
            // Both questions are needed: exists() follows a link and is false for a dangling one,
            // while isSymLink() looks at the link itself.
            EXPECT_FALSE(after.exists() || after.isSymLink());
            break;
        }
    }
    // The same commands still do their work where no link stands.
    const QString plain = File(QStringLiteral("plain/deeper"));
    Send(Request(bcCreateFolders, {plain}));
    EXPECT_EQ(last.Params[0].Value(), 1);
    Send(Request(bcCopyFile, {source, plain + QStringLiteral("/copy.txt")}));
    EXPECT_EQ(last.Params[0].Value(), 1);
    EXPECT_EQ(test::ReadAll(plain + QStringLiteral("/copy.txt")), "from the client");
    Send(Request(bcDeleteFile, {plain + QStringLiteral("/copy.txt")}));
    EXPECT_EQ(last.Params[0].Value(), 1);
    EXPECT_FALSE(QFileInfo::exists(plain + QStringLiteral("/copy.txt")));
}

// Runs a whole find through the client functions instead of hand-made records: first, next until
// the result is no longer 0, then close.
TEST_F(BrokerWindow, FindThroughTheFileLayerClient)
{
    for (const char* name : {"b.txt", "a.txt", "c.txt"})
        test::WriteAll(File(QString::fromLatin1(name)), "x");
    // The handle lives until the test ends, so a mutex of the broker's name exists throughout the
    // find.
    const TMutexHandle mutex = CreateMutex(QString::fromLatin1(kBrokerMutexName));
    SetInternetExplorerProcess(true, true);
    // Reset after each change of the process kind, so that an earlier decision about using the
    // broker does not linger.
    ResetBrokerDecision();
    QStringList names;
    TSearchRec rec;
    const HWND window = GetBrokerWindow();
    // The lookup may find the window of another broker; the find would then not run in the one
    // whose searches are counted below.
    if (window != broker.Handle())
        GTEST_SKIP() << "another broker runs for this user";
    int result = BrokerFindFirst(File(QStringLiteral("*.txt")), 0, rec);
    EXPECT_NE(rec.FindHandle, 0) << "the search did not run in the broker";
    while (result == 0) {
        names << rec.Name;
        result = BrokerFindNext(window, rec);
    }
    // Test programs running beside this one may have broker windows of their own.
    const bool alone = GetBrokerWindow() == broker.Handle();
    BrokerFindClose(rec);
    SetInternetExplorerProcess(false, false);
    ResetBrokerDecision();
    // The order in which a search delivers names is not part of the test.
    names.sort();
    EXPECT_EQ(names,
              (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")}));
    // If another window was found just before closing, the close may have gone there, and this
    // broker's count would prove nothing.
    if (alone) {
        EXPECT_EQ(broker.SearchCount(::getpid()), 0);
    }
}

TEST(BrokerRules, OnlySendersOfOurOwnBuildAreAllowed)
{
    // In a build that is not signed, a program beside the broker (this test program is) is ours;
    // a program from elsewhere is not.
    EXPECT_TRUE(IsBrokerSenderAllowed(DWORD(::getpid())));
    QProcess other;
    // Runs from a system folder, not from beside this program, and long enough to be alive while
    // it is checked.
    other.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(other.waitForStarted());
    EXPECT_FALSE(IsBrokerSenderAllowed(DWORD(other.processId())));
    other.kill();
    // Waits for the end, so that the QProcess is not destroyed while its program is still running.
    other.waitForFinished();
    EXPECT_FALSE(IsBrokerSenderAllowed(0));
}

TEST(BrokerRules, PathsResolveBeforeTheyAreJudged)
{
    QTemporaryDir temp;
    // Resolved first, because the temporary folder may itself lie behind a link and paths are
    // judged in their resolved form.
    const QString inside = QFileInfo(temp.path()).canonicalFilePath();
    const QStringList folders{inside};
    ASSERT_TRUE(QFile::link(QStringLiteral("/etc"), inside + QStringLiteral("/out")));
    struct TCase
    {
        QString path;
        bool allowed;
    };
    // A path may name folders that do not exist yet, and the folder itself is allowed. The path
    // with "x/y" added without a slash is a neighbour that merely shares the beginning of the
    // name, so comparing prefixes is not enough. A relative path is refused.
    const TCase cases[] = {
        {inside + QStringLiteral("/a/b/new.txt"), true}, {inside, true},
        {inside + QStringLiteral("/../x"), false},       {inside + QStringLiteral("/out/passwd"), false},
        {inside + QStringLiteral("x/y"), false},         {QStringLiteral("relative/x"), false},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(IsBrokerPathAllowed(c.path, folders), c.allowed) << c.path.toStdString();
}

// Without TMPDIR the temporary folder the broker writes in is the user's private one, never the
// shared system folder.
TEST(BrokerRules, TheTemporaryFolderIsTheUsersOwn)
{
    const QByteArray kept = qgetenv("TMPDIR");
    // Asked separately, since qgetenv returns an empty value both for an unset and for an empty
    // variable.
    const bool wasSet = qEnvironmentVariableIsSet("TMPDIR");
    qunsetenv("TMPDIR");
    const QStringList folders = BrokerAllowedFolders();
    const QString own = PrivateRuntimeFolder(QStringLiteral("temp"));
    // Put back before the first assertion, because a failing ASSERT leaves the test at once and
    // later tests would run without the variable.
    if (wasSet)
        qputenv("TMPDIR", kept);
    ASSERT_FALSE(own.isEmpty());
    EXPECT_TRUE(folders.contains(QFileInfo(own).canonicalFilePath())) << folders.join(u' ').toStdString();
    EXPECT_FALSE(IsBrokerPathAllowed(QStringLiteral("/tmp/planted-link"), folders));
    struct stat st
    {
    };
    // lstat does not follow links, so a link standing in for the folder would fail the directory
    // check.
    ASSERT_EQ(::lstat(QFile::encodeName(own).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask includes the set-id and sticky bits, so the mode must be exactly 0700.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST(BrokerRules, KeysOnlyBelowTheProductKey)
{
    EXPECT_TRUE(IsBrokerKeyAllowed(GetProductRegistryKeyFor(1) + QStringLiteral("\\Categories\\x")));
    // The product key itself counts as allowed, and neither a leading backslash nor a different
    // case matters.
    EXPECT_TRUE(IsBrokerKeyAllowed(QStringLiteral("\\") + GetProductRegistryKeyFor(2).toUpper()));
    // Added without a backslash, this names a neighbouring key that only begins like the product
    // key.
    EXPECT_FALSE(IsBrokerKeyAllowed(GetProductRegistryKeyFor(1) + QStringLiteral("Evil")));
    EXPECT_FALSE(IsBrokerKeyAllowed(QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Run")));
    EXPECT_FALSE(IsBrokerKeyAllowed({}));
}

} // namespace
} // namespace lm
