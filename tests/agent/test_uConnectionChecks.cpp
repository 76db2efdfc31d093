// Browser kinds of origins, the check sequence over a fake system, and the real system: the
// owner of a loopback connection, its program file and parent, and the package trust of a
// browser's program.
#include "agent/server/uConnectionChecks.h"
#include "agent/server/uLmAgent.h"
#include "agent/server/uPeerOwners.h"
#include "platform/win/WinPackageTrust.h"
#include "platform/win/WinSockDiag.h"
#include "platform/win/WinTcpTable.h"
#include "tests/agent/WsTestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <optional>
#include <thread>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lm {
namespace {

const TOriginTable& Table()
{
    static const TOriginTable table =
        TOriginTable::FromText(u"chrome-extension://abcdefghijklmnopabcdefghijklmnop "
                               u"chrome-extension://ponmlkjihgfedcbaponmlkjihgfedcba "
                               u"safari-extension://com.example.lockmere-ABCD resource://test@example.org "
                               u"resource://test-at-example-dot-org");
    return table;
}

TEST(BrowserKind, OriginsFollowTheRulesInOrder)
{
    struct Case
    {
        const char16_t* origin;
        quint8 kind;
    };
    for (const Case& c : std::vector<Case>{
             {u"chrome-extension://abcdefghijklmnopabcdefghijklmnop", bkChrome},
             {u"chrome-extension://abcdefghijklmnopabcdefghijklmnop/", bkChrome},
             {u"CHROME-EXTENSION://ponmlkjihgfedcbaponmlkjihgfedcba", bkChrome},
             {u"chrome-extension://ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP", bkUnknown},
             {u"chrome-extension://zzzz", bkUnknown},
             {u"https://abcdefghijklmnopabcdefghijklmnop", bkUnknown},
             {u"safari-extension://com.example.lockmere-ABCD", bkSafari},
             {u"SAFARI-EXTENSION://COM.EXAMPLE.LOCKMERE-abcd/page", bkSafari},
             {u"safari-extension://com.example.lockmere-ABC", bkUnknown},
             {u"resource://test@example.org", bkFirefox},
             {u"Resource://test-at-example-dot-org/x", bkFirefox},
             {u"resource://TEST@example.org", bkUnknown},
             {u"moz-extension://test@example.org", bkUnknown},
             {u"", bkUnknown},
         })
        EXPECT_EQ(BrowserKindOfOrigin(QStringView(c.origin), Table()), c.kind)
            << QString::fromUtf16(c.origin).toStdString();
}

TEST(BrowserKind, TheBuiltInListHasFourChromeOneSafariAndThreeFirefoxEntries)
{
    const TOriginTable table = TOriginTable::BuiltIn();
    EXPECT_EQ(table.chrome.size(), 4);
    ASSERT_EQ(table.safari.size(), 1);
    EXPECT_EQ(table.safari[0].size(), 45);
    EXPECT_EQ(table.firefox.size(), 3);
    for (const QString& id : table.chrome)
        EXPECT_EQ(BrowserKindOfOrigin(QStringLiteral("chrome-extension://") + id, table), bkChrome);
}

struct TFakeProbe final : IPeerProbe
{
    DWORD pid = 4242;
    bool sameUser = true;
    bool sameSession = true;
    bool signedBrowser = true;
    mutable int signatureAsks = 0;
    mutable int ownerLooks = 0;
    DWORD PidOfTcpPort(quint16, quint16) const override
    {
        ++ownerLooks;
        return pid;
    }
    bool IsProcessOfCurrentUser(DWORD p) const override { return p != 0 && sameUser; }
    bool IsProcessInCurrentSession(DWORD p) const override { return p != 0 && sameSession; }
    bool IsProcessSignatureValid(DWORD p, quint8) const override
    {
        ++signatureAsks;
        return p == pid && signedBrowser;
    }
};

TEST(ConnectionCheck, StepsDenyWithTheirReasons)
{
    struct Case
    {
        const char* name;
        std::function<void(TCheckInput&, TFakeProbe&)> change;
        quint16 expected;
    };
    const std::vector<Case> cases = {
        {"all well", [](TCheckInput&, TFakeProbe&) {}, CheckResult(true, crNone)},
        {"no server", [](TCheckInput& i, TFakeProbe&) { i.hasServer = false; }, CheckResult(false, crNone)},
        {"paused", [](TCheckInput& i, TFakeProbe&) { i.pauseCount = 1; }, CheckResult(false, crNone)},
        {"127.0.0.2", [](TCheckInput& i, TFakeProbe&) { i.peerAddress = "127.0.0.2"; },
         CheckResult(false, crNone)},
        {"::1", [](TCheckInput& i, TFakeProbe&) { i.peerAddress = "::1"; }, CheckResult(false, crNone)},
        {"mapped", [](TCheckInput& i, TFakeProbe&) { i.peerAddress = "::ffff:127.0.0.1"; },
         CheckResult(false, crNone)},
        {"other user", [](TCheckInput&, TFakeProbe& p) { p.sameUser = false; },
         CheckResult(false, crInvalidUserToken)},
        {"owner not found", [](TCheckInput&, TFakeProbe& p) { p.pid = 0; },
         CheckResult(false, crInvalidUserToken)},
        {"other session", [](TCheckInput&, TFakeProbe& p) { p.sameSession = false; },
         CheckResult(false, crInvalidSession)},
        {"unsigned browser", [](TCheckInput&, TFakeProbe& p) { p.signedBrowser = false; },
         CheckResult(false, crInvalidSignature)},
        {"unknown origin", [](TCheckInput& i, TFakeProbe&) { i.kind = bkUnknown; },
         CheckResult(false, crUnknownBundle)},
        {"origin check off", [](TCheckInput& i, TFakeProbe&) { i.kind = bkUnknown, i.verifyOrigin = false; },
         CheckResult(true, crNone)},
        {"setting 23 off skips user, session and signature",
         [](TCheckInput& i, TFakeProbe& p) {
             i.verifyCodeSignature = false;
             p.sameUser = p.sameSession = p.signedBrowser = false;
         },
         CheckResult(true, crNone)},
        {"setting 23 off keeps the origin check",
         [](TCheckInput& i, TFakeProbe&) { i.verifyCodeSignature = false, i.kind = bkUnknown; },
         CheckResult(false, crUnknownBundle)},
        {"before the handshake no origin or signature",
         [](TCheckInput& i, TFakeProbe& p) {
             i.handshakeComplete = false;
             i.kind = bkUnknown;
             p.signedBrowser = false;
         },
         CheckResult(true, crNone)},
    };
    for (const Case& c : cases) {
        TCheckInput input{.hasServer = true,
                          .peerAddress = "127.0.0.1",
                          .peerPort = 50000,
                          .serverPort = 6263,
                          .handshakeComplete = true,
                          .kind = bkChrome,
                          .verifyCodeSignature = true,
                          .verifyOrigin = true};
        TFakeProbe probe;
        c.change(input, probe);
        EXPECT_EQ(CheckConnectionSigned(input, probe), c.expected) << c.name;
        // One walk of the process table a check: the trust step asks of the owner it found.
        EXPECT_LE(probe.ownerLooks, 1) << c.name;
    }
}

TEST(ConnectionCheck, DenialLinesNameTheReason)
{
    const QString peer = "127.0.0.1:50000";
    const QString denial = "Denying connection from 127.0.0.1:50000";
    EXPECT_EQ(TLmCustomAgent::DenialLines(peer, crNone), QStringList{denial});
    EXPECT_EQ(TLmCustomAgent::DenialLines(peer, crUnknownBundle),
              (QStringList{denial + ". Unknown bundle.", denial}));
    EXPECT_EQ(TLmCustomAgent::DenialLines(peer, crInvalidSignature),
              (QStringList{denial + ". Invalid code signature.", denial}));
    EXPECT_EQ(TLmCustomAgent::DenialLines(peer, crInvalidUserToken),
              (QStringList{denial + ". Invalid user token.", denial}));
    EXPECT_EQ(TLmCustomAgent::DenialLines(peer, crInvalidSession),
              (QStringList{denial + ". Invalid session.", denial}));
    EXPECT_EQ(TLmCustomAgent::DenialLines(peer, 9), QStringList{denial});
}

TEST(ConnectionCheckSystem, TheOwnerOfALoopbackConnectionIsThisProcess)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    ASSERT_TRUE(client.waitForConnected(5000));
    ASSERT_TRUE(server.waitForNewConnection(5000));
    const quint16 port = client.localPort();
    EXPECT_EQ(PidOfTcpPort(port, server.serverPort()), DWORD(::getpid()));
    // Both ends must match: the same port towards another listening port is no one's.
    EXPECT_EQ(PidOfTcpPort(port, quint16(server.serverPort() + 1)), 0u);
    EXPECT_EQ(PidOfTcpPort(0, server.serverPort()), 0u);
    EXPECT_TRUE(IsProcessOfCurrentUser(DWORD(::getpid())));
    EXPECT_TRUE(IsProcessInCurrentSession(DWORD(::getpid())));
    EXPECT_FALSE(IsProcessOfCurrentUser(0));
    EXPECT_FALSE(IsProcessInCurrentSession(0));
    EXPECT_EQ(ProcessImagePath(DWORD(::getpid())), QFile::symLinkTarget("/proc/self/exe"));
    EXPECT_EQ(ParentProcessId(DWORD(::getpid())), DWORD(::getppid()));

    // ss, which no one here wrote, names the same process for that connection.
    QProcess ss;
    ss.start("ss", {"-tnpH", QStringLiteral("sport = :%1").arg(port)});
    if (ss.waitForFinished(10000) && ss.exitCode() == 0) {
        EXPECT_TRUE(
            ss.readAllStandardOutput().contains(QByteArray("pid=") + QByteArray::number(::getpid()) + ","));
    }

    // The benchmark of the check every message repeats: owner, user, session, kept trust verdict.
    TSystemPeerProbe probe;
    TCheckInput input{.hasServer = true,
                      .peerAddress = "127.0.0.1",
                      .peerPort = port,
                      .serverPort = server.serverPort(),
                      .handshakeComplete = true,
                      .kind = bkChrome,
                      .verifyCodeSignature = true,
                      .verifyOrigin = true};
    std::vector<double> ms;
    for (int i = 0; i < 41; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const quint16 result = CheckConnectionSigned(input, probe);
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        // This test program is no browser.
        EXPECT_EQ(result, CheckResult(false, crInvalidSignature));
    }
    std::sort(ms.begin(), ms.end());
    std::printf("per-message check: median %.3f ms over %zu runs\n", ms[ms.size() / 2], ms.size());
    RecordProperty("median_check_ms", std::to_string(ms[ms.size() / 2]));
}

// A loopback connection to the port whose descriptor a fork or an exec keeps; -1 on failure.
int ConnectInheritably(quint16 serverPort, quint16& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(serverPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in local{};
    socklen_t size = sizeof local;
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    port = ntohs(local.sin_port);
    return fd;
}

// A loopback connection whose descriptor a child inherits: the child runs another program (it
// forked and exec'd, as a program that starts a browser does) or stays this program.
TEST(ConnectionCheckSystem, EveryHolderOfTheConnectionCounts)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    // clang-format off
    const struct { const char* name; bool exec; bool owned; } cases[] = {
        {"another program holds it too", true,  false},
        {"a fork of this program",       false, true},
    };
    // clang-format on
    for (const auto& c : cases) {
        quint16 port = 0;
        const int fd = ConnectInheritably(server.serverPort(), port);
        ASSERT_GE(fd, 0);
        int ready[2];
        ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            if (c.exec)
                ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
            ::close(ready[0]);
            ::close(ready[1]);
            ::pause();
            ::_exit(0);
        }
        ASSERT_GT(child, 0);
        ::close(ready[1]);
        // Closed by the exec or the child's own close: the child holds the socket from then on.
        char byte = 0;
        (void)::read(ready[0], &byte, 1);
        ::close(ready[0]);
        const DWORD owner = PidOfTcpPort(port, server.serverPort());
        if (c.owned)
            EXPECT_TRUE(owner == DWORD(::getpid()) || owner == DWORD(child)) << c.name << ": " << owner;
        else
            EXPECT_EQ(owner, 0u) << c.name;
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ::close(fd);
    }
}

// One descriptor over a Unix socket, as a program passes it on (`fd` -1 to receive one).
bool PassDescriptor(int channel, int fd)
{
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char room[CMSG_SPACE(sizeof(int))]{};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = room;
    message.msg_controllen = sizeof room;
    if (fd < 0)
        return ::recvmsg(channel, &message, 0) == 1;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    return ::sendmsg(channel, &message, 0) == 1;
}

// A process that gets the connection's descriptor after a check found this process its only
// holder: a fork that then runs another program, or a program already running that is passed
// the descriptor. The next check must see it.
TEST(ConnectionCheckSystem, AHolderAddedAfterACheckCounts)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    // clang-format off
    const struct { const char* name; bool passed; } cases[] = {
        {"a fork runs another program", false},
        {"a running program is passed it", true},
    };
    // clang-format on
    for (const auto& c : cases) {
        // The running program's end of a channel to pass the descriptor over, made before the
        // connection so that it inherits nothing of it.
        int channel[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel), 0);
        int ready[2];
        ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        // The exec closes `ready`: the child runs the other program from then on.
        const auto runSleep = [&] {
            ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
            ::_exit(1);
        };
        pid_t child = -1;
        if (c.passed) {
            child = ::fork();
            if (child == 0) {
                if (!PassDescriptor(channel[1], -1))
                    ::_exit(1);
                runSleep();
            }
            ASSERT_GT(child, 0);
        }
        quint16 port = 0;
        const int fd = ConnectInheritably(server.serverPort(), port);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(PidOfTcpPort(port, server.serverPort()), DWORD(::getpid())) << c.name;

        if (c.passed) {
            ASSERT_TRUE(PassDescriptor(channel[0], fd)) << c.name;
        } else {
            child = ::fork();
            if (child == 0)
                runSleep();
            ASSERT_GT(child, 0);
        }
        ::close(ready[1]);
        char byte = 0;
        (void)::read(ready[0], &byte, 1);
        ::close(ready[0]);
        EXPECT_EQ(PidOfTcpPort(port, server.serverPort()), 0u) << c.name;
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ::close(fd);
        ::close(channel[0]);
        ::close(channel[1]);
    }
}

// A child of this test: it keeps or closes its copy of the connection's descriptor, tells that
// it did, then waits for a byte and on it runs another program; killed when it goes.
struct TChildHolder
{
    pid_t pid = -1;
    int go = -1;
    TChildHolder(int fd, bool keep)
    {
        int ready[2];
        int wait[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(wait, O_CLOEXEC) != 0)
            return;
        pid = ::fork();
        if (pid == 0) {
            if (!keep)
                ::close(fd);
            ::close(ready[1]);
            char byte = 0;
            if (::read(wait[0], &byte, 1) == 1)
                ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(wait[0]);
        go = wait[1];
        // The child's close of its end, at its exit or exec, says it is ready.
        char byte = 0;
        (void)::read(ready[0], &byte, 1);
        ::close(ready[0]);
    }
    // Runs the other program and waits until it does (its program file is then sleep's).
    void RunOther() const
    {
        (void)::write(go, "x", 1);
        const QString sleep = QFileInfo("/bin/sleep").canonicalFilePath();
        for (int i = 0; i < 2000 && ProcessImagePath(DWORD(pid)) != sleep; ++i)
            ::usleep(5000);
    }
    ~TChildHolder()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (go >= 0)
            ::close(go);
    }
};

// An owner judged by a walk of every process is kept while no holder can have been added, and
// judged again by a whole walk when one may have been: a holder's program changed or it ended,
// or a process started since holds the socket. A process started since that does not hold it,
// and a thread of a holder, change nothing.
TEST(ConnectionCheckSystem, AKeptOwnerIsJudgedAgainWhenAHolderMayHaveBeenAdded)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const DWORD self = DWORD(::getpid());
    // clang-format off
    enum class TChange { None, Twice, Thread, ChildWithout, ForkRunsOther, ForkKeepsProgram, HolderRunsOther, HolderEnds };
    const struct { const char* name; TChange change; bool childHolds; int walks; bool selfOwns; } cases[] = {
        {"nothing changes",                     TChange::None,             false, 1, true},
        {"the holder holds it twice",           TChange::Twice,            false, 1, true},
        {"a thread of the holder starts",       TChange::Thread,           false, 1, true},
        {"a process starts without it",         TChange::ChildWithout,     false, 1, true},
        {"a fork runs another program",         TChange::ForkRunsOther,    false, 2, false},
        {"a fork keeps this program",           TChange::ForkKeepsProgram, false, 2, true},
        {"the one holder runs another program", TChange::HolderRunsOther,  true,  2, false},
        {"the one holder ends",                 TChange::HolderEnds,       true,  2, false},
    };
    // clang-format on
    for (const auto& c : cases) {
        int walks = 0;
        TPeerOwners owners(
            [&walks](quint64 inode) {
                ++walks;
                return GetSocketOwnerPids(inode);
            },
            [](const std::vector<DWORD>& holders) {
                // The one program all run, as the agent judges.
                const QString first = holders.empty() ? QString() : ProcessImagePath(holders.front());
                for (const DWORD pid : holders)
                    if (first.isEmpty() || ProcessImagePath(pid) != first)
                        return DWORD(0);
                return first.isEmpty() ? DWORD(0) : holders.front();
            });
        quint16 port = 0;
        const int fd = ConnectInheritably(server.serverPort(), port);
        ASSERT_GE(fd, 0);
        const QHostAddress loopback(QHostAddress::LocalHost);
        TTcpSocketFacts facts;
        ASSERT_TRUE(QueryTcpSocket(loopback, port, loopback, server.serverPort(), facts)) << c.name;
        // A child that is the one holder: this process lets its own copy go.
        std::optional<TChildHolder> holder;
        if (c.childHolds) {
            holder.emplace(fd, true);
            ::close(fd);
        }
        const int twice = c.change == TChange::Twice ? ::dup(fd) : -1;
        const DWORD first = holder ? DWORD(holder->pid) : self;
        EXPECT_EQ(owners.OwnerOf(facts.inode, port, server.serverPort()), first) << c.name;

        std::optional<TChildHolder> child;
        // A thread that still runs when the owner is asked again, so its id names it then.
        std::promise<void> release;
        std::thread thread;
        switch (c.change) {
        case TChange::None:
        case TChange::Twice:
            break;
        case TChange::Thread:
            thread = std::thread([done = release.get_future()] { done.wait(); });
            break;
        case TChange::ChildWithout:
            child.emplace(fd, false);
            break;
        case TChange::ForkRunsOther:
            child.emplace(fd, true);
            child->RunOther();
            break;
        case TChange::ForkKeepsProgram:
            child.emplace(fd, true);
            break;
        case TChange::HolderRunsOther:
            holder->RunOther();
            break;
        case TChange::HolderEnds:
            holder.reset();
            break;
        }
        const DWORD owner = owners.OwnerOf(facts.inode, port, server.serverPort());
        if (thread.joinable()) {
            release.set_value();
            thread.join();
        }
        EXPECT_EQ(walks, c.walks) << c.name;
        if (c.selfOwns)
            EXPECT_TRUE(owner == self || (child && owner == DWORD(child->pid))) << c.name << ": " << owner;
        else if (c.change == TChange::HolderRunsOther)
            // Judged again: the one holder now runs sleep, which the agent's trust step refuses.
            EXPECT_EQ(owner, DWORD(holder->pid)) << c.name;
        else
            EXPECT_EQ(owner, 0u) << c.name;
        // Once judged again, the judgment is kept again.
        EXPECT_EQ(owners.OwnerOf(facts.inode, port, server.serverPort()), owner) << c.name;
        EXPECT_EQ(walks, owner == 0 ? c.walks + 1 : c.walks) << c.name;
        if (!c.childHolds)
            ::close(fd);
        if (twice >= 0)
            ::close(twice);
    }
}

// Another user's process holding a connection is no owner for us, while our own connection's
// owner is still found: the look of a user without capabilities, which passes over processes it
// may not signal. Root holds one connection and lets a child, turned into nobody, look.
TEST(ConnectionCheckSystem, AnotherUsersHolderIsNoOwnerForAUser)
{
    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || !nobody)
        GTEST_SKIP() << "needs root to look as another user";
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    quint16 rootsPort = 0;
    const int roots = ConnectInheritably(server.serverPort(), rootsPort);
    ASSERT_GE(roots, 0);
    const quint16 serverPort = server.serverPort();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(roots);
        if (::setresgid(nobody->pw_gid, nobody->pw_gid, nobody->pw_gid) != 0 ||
            ::setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) != 0)
            ::_exit(10);
        quint16 ownPort = 0;
        const int own = ConnectInheritably(serverPort, ownPort);
        if (own < 0)
            ::_exit(11);
        // Root's process still holds its end; the parent keeps it open until this child ends.
        if (PidOfTcpPort(rootsPort, serverPort) != 0)
            ::_exit(12);
        ::_exit(PidOfTcpPort(ownPort, serverPort) == DWORD(::getpid()) ? 0 : 13);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(roots);
    ASSERT_TRUE(WIFEXITED(status));
    // 12: root's connection passed for nobody's; 13: nobody's own was not found.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

QString ChromiumBinary()
{
    for (const char* path : {"/usr/lib/chromium/chromium"})
        if (QFile::exists(path))
            return path;
    return {};
}

TEST(BrowserTrust, DebiansChromiumCountsForChromeAndACopyOrPythonDoesNot)
{
    const QString chromium = ChromiumBinary();
    if (chromium.isEmpty())
        GTEST_SKIP() << "Debian's chromium is not installed";
    EXPECT_TRUE(IsBrowserSignatureValid(chromium, bkChrome));
    EXPECT_FALSE(IsBrowserSignatureValid(chromium, bkFirefox));
    EXPECT_FALSE(IsBrowserSignatureValid(chromium, bkSafari));
    EXPECT_FALSE(IsBrowserSignatureValid(chromium, bkUnknown));
    EXPECT_FALSE(IsBrowserSignatureValid(QString(), bkChrome));
    EXPECT_FALSE(IsBrowserSignatureValid(QFile::symLinkTarget(LM_PYTHON), bkChrome));
    EXPECT_FALSE(IsBrowserSignatureValid(LM_PYTHON, bkChrome));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString copy = dir.filePath("chromium");
    ASSERT_TRUE(QFile::copy(chromium, copy));
    EXPECT_FALSE(IsBrowserSignatureValid(copy, bkChrome));
}

TEST(BrowserTrust, AFileAlteredOrWritableByOthersIsNoLongerTrusted)
{
    // A package database of our own: one package listing one file by its digest.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("browser");
    test::WriteAll(file, "program bytes");
    QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                    QFile::ReadOther);
    const QByteArray digest = QCryptographicHash::hash("program bytes", QCryptographicHash::Md5).toHex();
    const QString info = dir.filePath("info");
    test::WriteAll(info + "/browser-pkg:amd64.md5sums",
                   digest + "  " + QFile::encodeName(file).mid(1) + "\n");
    ClearPackageTrustCache();
    if (::geteuid() != 0)
        GTEST_SKIP() << "the files must belong to root";
    EXPECT_TRUE(VerifyPackageFile(file, {"browser-pkg"}, info).trusted);
    EXPECT_EQ(VerifyPackageFile(file, {"browser-pkg"}, info).package, "browser-pkg");
    EXPECT_FALSE(VerifyPackageFile(file, {"other"}, info).trusted);
    QFile::setPermissions(file, QFile::permissions(file) | QFile::WriteOther);
    EXPECT_FALSE(VerifyPackageFile(file, {"browser-pkg"}, info).trusted);
    QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    EXPECT_TRUE(VerifyPackageFile(file, {"browser-pkg"}, info).trusted);
    test::WriteAll(file, "program bytez");
    EXPECT_FALSE(VerifyPackageFile(file, {"browser-pkg"}, info).trusted);
}

} // namespace
} // namespace lm
