/*
 * Tests starting, waiting for, ending and identifying processes, and the tables that tie TCP
 * connections and task counts to them. Children are mostly runs of the helper program, whose first
 * argument picks what it does; a shell, a Python interpreter and a forked copy of this program
 * serve in other tests. Several checks read the live system, so they compare with what this
 * process knows of itself or its children, while the parsing and listing rules are tested on a
 * temporary folder and on callbacks.
 */
#include "platform/win/WinProcess.h"
#include "platform/win/WinTcpTable.h"
#include "tests/platform/WinTestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <vector>

using namespace lm;
using lm::test::PeerPath;
using lm::test::TPeer;

namespace {

// Gives the exit code of a helper run with these arguments. The checks inside do not stop the
// test, so after a timeout the code stays STILL_ACTIVE, which no caller expects.
DWORD RunToEnd(const QStringList& arguments)
{
    TProcessHandle process = CreateProcess(PeerPath(), arguments);
    EXPECT_TRUE(process);
    EXPECT_EQ(WaitForSingleObject(process, 10000), WAIT_OBJECT_0);
    DWORD code = STILL_ACTIVE;
    EXPECT_TRUE(GetExitCodeProcess(process, &code));
    return code;
}

} // namespace

TEST(WinProcess, ExitCodesKeepAll32Bits)
{
    // A plain exit status keeps 8 bits, so 256 would read as 0, 666 as 154 and 0xC001 as 1; these
    // must come back whole.
    for (const DWORD code : {0u, 1u, 255u, 256u, 666u, 0xC001u, 0xFFFFFFFFu})
        EXPECT_EQ(RunToEnd({QStringLiteral("exit"), QString::number(code)}), code);
    // A program that ends the ordinary way gives its exit status.
    EXPECT_EQ(RunToEnd({QStringLiteral("unknown-mode")}), 64u);
    // The channel is this child's alone: its own children do not see it.
    EXPECT_EQ(RunToEnd({QStringLiteral("env-has"), QStringLiteral("LM_EXIT_CODE_CHANNEL")}), 0u);
}

TEST(WinProcess, ArgumentsAndFolderReachTheProgramUntouched)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("args.txt"));
    // Each would change if a shell saw it: split at the space, run as a command, closed as a
    // quote, expanded as a pattern, or dropped as empty.
    const QStringList tricky = {QStringLiteral("two words"),
                                QStringLiteral("$(touch %1/pwned)").arg(dir.path()),
                                QStringLiteral("'\"; exit 1"), QStringLiteral("*"), QString()};
    TProcessHandle process =
        CreateProcess(PeerPath(), QStringList{QStringLiteral("args-to"), out} + tricky, dir.path());
    ASSERT_TRUE(process);
    ASSERT_EQ(WaitForSingleObject(process, 10000), WAIT_OBJECT_0);
    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // The helper writes its folder and then one argument to a line, so 1 + 5 lines are compared;
    // mid leaves out whatever follows them.
    EXPECT_EQ(lines.mid(0, 6), QStringList{dir.path()} + tricky);
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("pwned"))));
}

TEST(WinProcess, WaitTimesOutAndTerminateSetsTheCode)
{
    TProcessHandle process = CreateProcess(PeerPath(), {QStringLiteral("sleep")});
    ASSERT_TRUE(process);
    EXPECT_EQ(WaitForSingleObject(process, 50), WAIT_TIMEOUT);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(process, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    ASSERT_TRUE(TerminateProcess(process, 1234));
    // A wait of 0 ms suffices: the process has ended by the time TerminateProcess returns.
    EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeProcess(process, &code));
    EXPECT_EQ(code, 1234u);

    // A program that cannot be started is reported by CreateProcess itself, not by a child's exit
    // code.
    EXPECT_FALSE(CreateProcess(QStringLiteral("/no/such/program"), {}));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(WinProcess, SnapshotShowsAChildWithItsParentUserAndSession)
{
    TProcessHandle child = CreateProcess(PeerPath(), {QStringLiteral("sleep")});
    ASSERT_TRUE(child);
    // Set inside the loop, since without it a snapshot lacking the child would pass with nothing
    // checked.
    bool found = false;
    for (const TProcessEntry& entry : CreateToolhelp32Snapshot()) {
        if (entry.th32ProcessID != child.ProcessId())
            continue;
        found = true;
        EXPECT_EQ(entry.th32ParentProcessID, DWORD(::getpid()));
        EXPECT_EQ(entry.szExeFile, QStringLiteral("lm_win_peer"));
        EXPECT_EQ(entry.UserId, DWORD(::geteuid()));
        DWORD mine = 0;
        // A child starts in its parent's session, so this process's own number is the expected
        // one.
        ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &mine));
        EXPECT_EQ(entry.SessionId, mine);
    }
    EXPECT_TRUE(found);
    TerminateProcess(child, 0);
    DWORD session = 0;
    EXPECT_FALSE(ProcessIdToSessionId(child.ProcessId(), &session)) << "a reaped process has no session";
}

TEST(WinProcess, TheProgramFileOfAProcessMustStillBeTheOneItRuns)
{
    QString path;
    ASSERT_TRUE(QueryFullProcessImageName(GetCurrentProcessId(), path));
    EXPECT_EQ(path, QCoreApplication::applicationFilePath());

    QTemporaryDir dir;
    // A copy is run so that its file can be replaced without touching the helper the other tests
    // use.
    const QString copy = dir.filePath(QStringLiteral("peer-copy"));
    ASSERT_TRUE(QFile::copy(PeerPath(), copy));
    TProcessHandle process = CreateProcess(copy, {QStringLiteral("sleep")});
    ASSERT_TRUE(process);
    ASSERT_TRUE(QueryFullProcessImageName(process.ProcessId(), path));
    EXPECT_EQ(path, copy);
    // Another file put in its place is not the program that runs.
    ASSERT_TRUE(QFile::remove(copy));
    // The new file has the same path and the same bytes, so comparing those would not show the
    // change; it is a different file all the same.
    ASSERT_TRUE(QFile::copy(PeerPath(), copy));
    EXPECT_FALSE(QueryFullProcessImageName(process.ProcessId(), path));
    EXPECT_TRUE(path.isEmpty());
    TerminateProcess(process, 0);
}

// A peer of this user that hid itself (not dumpable) is named by the absolute path it was started
// by; a relative one names nothing. Root reads its program file all the same.
TEST(WinProcess, APeerThatHidesItselfIsNamedByThePathItWasStartedBy)
{
    // Links are resolved, because the path compared below is that of the real program file.
    const QString python = QFileInfo(QStringLiteral(LM_PYTHON)).canonicalFilePath();
    const bool root = ::geteuid() == 0;
    // clang-format off
    const struct { const char* name; const char* argv0; bool hides; bool named; bool hidden; } cases[] = {
        {"shown",                 "", false, true,          false},
        {"hidden, absolute path", "", true,  true,          !root},
        {"hidden, relative name", "python3", true, root,    false},
    };
    // clang-format on
    for (const auto& c : cases) {
        // The word ready is printed after the process has hidden itself, and flushed because
        // output to a pipe is buffered, so the queries below see the final state.
        const QString code =
            QStringLiteral("import ctypes, time\n%1print('ready', flush=True)\ntime.sleep(30)\n")
                .arg(c.hides ? QStringLiteral("ctypes.CDLL(None).prctl(4, 0, 0, 0, 0)\n") : QString());
        const QString argv0 = *c.argv0 ? QString::fromLatin1(c.argv0) : python;
        QProcess peer;
        // In bash, exec -a sets the name a program is started by apart from its file. exec also
        // keeps the process id, so the id of this QProcess is the interpreter's.
        peer.start(
            QStringLiteral("/bin/bash"),
            {QStringLiteral("-c"), QStringLiteral("exec -a \"$0\" \"$1\" -c \"$2\""), argv0, python, code});
        ASSERT_TRUE(peer.waitForReadyRead(10000)) << c.name;
        // Its user is told whether or not it hides.
        DWORD uid = 0;
        EXPECT_TRUE(GetProcessUserId(DWORD(peer.processId()), &uid)) << c.name;
        EXPECT_EQ(uid, DWORD(::geteuid())) << c.name;
        QString path;
        // Starts as true so that the cases expecting false show it was written.
        bool hidden = true;
        const bool named = QueryPeerProgramName(DWORD(peer.processId()), path, hidden);
        EXPECT_EQ(named, c.named) << c.name;
        if (named) {
            EXPECT_EQ(path, python) << c.name;
            EXPECT_EQ(hidden, c.hidden) << c.name;
        }
        peer.kill();
        peer.waitForFinished(5000);
    }
    QString path;
    bool hidden = false;
    EXPECT_FALSE(QueryPeerProgramName(0, path, hidden));
}

TEST(WinTcpTable, TheOwnerOfALoopbackConnectionIsFound)
{
    // Over IPv4 the far end is the helper, over IPv6 this process itself, where the listening row
    // is checked too.
    for (const QHostAddress& loopback :
         {QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6)}) {
        QTcpServer server;
        ASSERT_TRUE(server.listen(loopback, 0));
        if (loopback.protocol() == QAbstractSocket::IPv4Protocol) {
            // The other end is another program.
            TPeer peer({QStringLiteral("tcp-connect"), QString::number(server.serverPort())});
            const quint16 peerPort = quint16(peer.WaitForLine(QStringLiteral("connected ")).toUInt());
            ASSERT_NE(peerPort, 0);
            // Waiting for the peer's line may have taken the connection in already.
            ASSERT_TRUE(server.hasPendingConnections() || server.waitForNewConnection(5000));
            // Held open for the lookups below, and declared after the server so that it is deleted
            // first; the server owns it as a child and would otherwise delete it a second time.
            std::unique_ptr<QTcpSocket> accepted(server.nextPendingConnection());
            // The first address and port are the end whose owner is asked for: the peer's port
            // gives the peer, the swapped pair gives this process.
            EXPECT_EQ(qint64(GetTcpConnectionOwnerPid(loopback, peerPort, loopback, server.serverPort())),
                      peer.Pid());
            EXPECT_EQ(GetTcpConnectionOwnerPid(loopback, server.serverPort(), loopback, peerPort),
                      GetCurrentProcessId());
            // A port one off matches no connection, though the other three parts do, and gives 0.
            EXPECT_EQ(
                GetTcpConnectionOwnerPid(loopback, peerPort, loopback, quint16(server.serverPort() + 1)), 0u);
            continue;
        }
        QTcpSocket client;
        client.connectToHost(loopback, server.serverPort());
        ASSERT_TRUE(client.waitForConnected(5000));
        ASSERT_TRUE(server.waitForNewConnection(5000));
        std::unique_ptr<QTcpSocket> accepted(server.nextPendingConnection());
        EXPECT_EQ(GetTcpConnectionOwnerPid(loopback, client.localPort(), loopback, server.serverPort()),
                  GetCurrentProcessId());
        bool listed = false;
        for (const TTcpRow& row : GetExtendedTcpTable(true))
            if (row.LocalPort == server.serverPort() && row.State == MIB_TCP_STATE_LISTEN) {
                listed = true;
                EXPECT_EQ(row.OwningPid, GetCurrentProcessId());
                EXPECT_EQ(row.LocalAddress, loopback);
            }
        EXPECT_TRUE(listed);
    }
}

// The count of tasks started, from a folder standing in for /proc, and from the real one.
TEST(WinTcpTable, TheTasksStartedAreReadFromTheSystemsCount)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // clang-format off
    const struct { const char* text; std::optional<quint64> count; } cases[] = {
        {"cpu  1 2 3\nctxt 99\nprocesses 389839\nprocs_running 2\n", 389839},
        {"processes 7\n",                                              7},
        {"cpu 1\nprocesses 18446744073709551615",                      18446744073709551615ull},
        {"cpu 1\nprocs_running 2\n",                                  std::nullopt},
        {"cpu 1\nmyprocesses 5\n",                                    std::nullopt},
        {"cpu 1\nprocesses x5\n",                                     std::nullopt},
        {"",                                                           std::nullopt},
    };
    // clang-format on
    for (const auto& c : cases) {
        // Only a line that starts with the word processes and goes on with a number counts:
        // "myprocesses 5" and "processes x5" give none. The largest 64-bit value must fit, and the
        // last line needs no newline.
        QFile stat(dir.filePath(QStringLiteral("stat")));
        ASSERT_TRUE(stat.open(QIODevice::WriteOnly | QIODevice::Truncate));
        stat.write(c.text);
        stat.close();
        const TFileDescriptor folder(
            ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY));
        EXPECT_EQ(TasksStartedSinceBoot(folder.Get()), c.count) << c.text;
    }
    // The folder does not exist, so open fails and the descriptor passed on is not valid.
    const TFileDescriptor empty(::open(QFile::encodeName(dir.path() + "/none").constData(), O_RDONLY));
    EXPECT_EQ(TasksStartedSinceBoot(empty.Get()), std::nullopt);

    // A child started counts.
    const TFileDescriptor proc(::open("/proc", O_RDONLY | O_DIRECTORY));
    const std::optional<quint64> before = TasksStartedSinceBoot(proc.Get());
    ASSERT_TRUE(before.has_value());
    EXPECT_EQ(RunToEnd({QStringLiteral("exit"), QStringLiteral("0")}), 0u);
    const std::optional<quint64> after = TasksStartedSinceBoot(proc.Get());
    ASSERT_TRUE(after.has_value());
    // Other programs start tasks too, so the count may have grown by more than one.
    EXPECT_GT(*after, *before);
}

// The pids are listed again whenever the count of tasks started is not the one read before the
// kept listing, or there is no count, or the listing is of another /proc. A listing leaves out
// the kernel threads only after the last one served a walk of its own.
TEST(WinTcpTable, TheProcessesAreListedAgainOnceATaskStarted)
{
    TListedProcessIds listed;
    std::optional<quint64> count = 10;
    int listings = 0;
    std::vector<bool> leftOut;
    std::vector<DWORD> live{1, 2, 3};
    std::function<void()> duringListing;
    // Each call passes a folder number, a way to read the count and a way to list. The callbacks
    // note how often a listing was made and whether it was asked to leave out kernel threads.
    const auto get = [&](quint64 folder = 1) {
        return listed.Get(
            folder, [&] { return count; },
            [&](bool leaveOutKernelThreads) {
                ++listings;
                leftOut.push_back(leaveOutKernelThreads);
                // A snapshot: `duringListing` may change the live set.
                const std::vector<DWORD> seen = live; // NOLINT(performance-unnecessary-copy-initialization)
                // Runs after the copy is taken, as a task starting too late to be seen would.
                if (duringListing)
                    duringListing();
                return seen;
            });
    };
    EXPECT_EQ(get(), (std::vector<DWORD>{1, 2, 3}));
    EXPECT_EQ(listings, 1);
    // Nothing started: the same pids, even for a process that ended meanwhile.
    live = {1, 3};
    EXPECT_EQ(get(), (std::vector<DWORD>{1, 2, 3}));
    EXPECT_EQ(listings, 1);
    // Another /proc is another namespace's processes.
    EXPECT_EQ(get(2), (std::vector<DWORD>{1, 3}));
    EXPECT_EQ(listings, 2);
    // Only one listing is kept, so going back to the first folder lists again though the count is
    // still 10.
    EXPECT_EQ(get(1), (std::vector<DWORD>{1, 3}));
    EXPECT_EQ(listings, 3);
    // A task started: listed again.
    count = 11;
    live = {1, 3, 4};
    EXPECT_EQ(get(), (std::vector<DWORD>{1, 3, 4}));
    EXPECT_EQ(listings, 4);
    // A task started while the listing ran, which it may have missed: the next call lists again.
    count = 12;
    duringListing = [&] {
        count = 13;
        live = {1, 3, 4, 5};
    };
    // This listing is kept under 12, the count read before it ran. The next call reads 13, so it
    // lists again and finds pid 5; had 13 been kept, pid 5 would stay unseen.
    EXPECT_EQ(get(), (std::vector<DWORD>{1, 3, 4}));
    duringListing = nullptr;
    EXPECT_EQ(get(), (std::vector<DWORD>{1, 3, 4, 5}));
    EXPECT_EQ(listings, 6);
    EXPECT_EQ(get(), (std::vector<DWORD>{1, 3, 4, 5}));
    EXPECT_EQ(listings, 6);
    // No count: every call lists.
    count = std::nullopt;
    get();
    get();
    // Listings 7 and 8 come from the two calls above. Listing 7 follows one that was used twice,
    // as listing 2 does, but without a count it does not leave the kernel threads out.
    EXPECT_EQ(listings, 8);
    // Left out only by the listing after one that served a walk: the one of another /proc.
    EXPECT_EQ(leftOut, (std::vector<bool>{false, true, false, false, false, false, false, false}));
}

TEST(WinTcpTable, KernelThreadsAreToldByTheirFlags)
{
    const TFileDescriptor proc(::open("/proc", O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(proc.IsValid());
    EXPECT_FALSE(IsKernelThread(proc.Get(), GetCurrentProcessId()));
    EXPECT_FALSE(IsKernelThread(proc.Get(), 0));
    // The child only waits, so that it is alive when its flags are read; _exit keeps it out of the
    // remaining tests.
    const pid_t child = ::fork();
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    EXPECT_FALSE(IsKernelThread(proc.Get(), DWORD(child)));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    QFile name(QStringLiteral("/proc/2/comm"));
    if (!name.open(QIODevice::ReadOnly) || name.readAll().trimmed() != "kthreadd")
        GTEST_SKIP() << "pid 2 is no kthreadd here (another pid namespace)";
    EXPECT_TRUE(IsKernelThread(proc.Get(), 2));
}

TEST(WinProcess, PipesCarryTheChildsInputAndOutput)
{
    TChildPipes pipes;
    TProcessHandle process =
        CreateProcess(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("tr a-z A-Z; exit 7")},
                      {}, {}, &pipes);
    ASSERT_TRUE(process);
    ASSERT_TRUE(pipes.Input.IsValid());
    ASSERT_TRUE(pipes.Output.IsValid());
    const QByteArray input = "secret line\n";
    // The line is far smaller than a pipe's buffer, so the write does not block although nothing
    // is read yet.
    ASSERT_EQ(::write(pipes.Input.Get(), input.constData(), size_t(input.size())), input.size());
    // End of file for the child.
    pipes.Input.Reset();
    QByteArray output;
    char buffer[256];
    ssize_t n;
    // Ends when the child has closed its output. tr runs until it meets the end of its input, so
    // without the Reset above this loop would hang.
    while ((n = ::read(pipes.Output.Get(), buffer, sizeof buffer)) > 0)
        output.append(buffer, n);
    ASSERT_EQ(WaitForSingleObject(process, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(process, &code));
    EXPECT_EQ(code, 7u);
    EXPECT_EQ(output, "SECRET LINE\n");
    // The parent's ends are kept from other children.
    EXPECT_EQ(::fcntl(pipes.Output.Get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
}
