/*
 * Tests local pipes that carry messages with a length in front, between this program and a helper
 * and between two ends in this process. A server creates a name, a client connects to it, and
 * Connect hands out a handle for that client; messages then go through ReadPipeMessage and
 * WritePipeMessage. A client can connect before the server calls Connect, which lets one thread
 * play both sides. A failure shows as a false or empty result, with the reason in the last error.
 */
#include "platform/win/WinPipe.h"
#include "platform/win/WinTcpTable.h"
#include "tests/platform/WinTestSupport.h"

#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>

using namespace lm;
using lm::test::TPeer;

namespace {

class WinPipe : public lm::test::WinSession
{
};

const QString kName = QStringLiteral("\\\\.\\pipe\\lockmere4.1");

} // namespace

TEST_F(WinPipe, FramedMessagesTravelBothWays)
{
    TNamedPipeServer server;
    ASSERT_TRUE(server.Create(kName));
    TPeer client({QStringLiteral("pipe-client"), QStringLiteral("lockmere4.1"), QStringLiteral("{\"a\":1}"),
                  QStringLiteral("{\"b\":\"ü\"}")});
    TPipeHandle pipe = server.Connect(10000);
    ASSERT_TRUE(pipe);
    EXPECT_EQ(qint64(pipe.PeerProcessId()), client.Pid());
    EXPECT_EQ(ReadPipeMessage(pipe, 1 << 20), QByteArray("{\"a\":1}"));
    EXPECT_EQ(ReadPipeMessage(pipe, 1 << 20), QByteArray("{\"b\":\"ü\"}"));
    ASSERT_TRUE(WritePipeMessage(pipe, "{\"ok\":true}"));
    EXPECT_EQ(client.WaitForLine(QStringLiteral("answer ")), QStringLiteral("{\"ok\":true}"));
    EXPECT_EQ(client.WaitForExit(), 0);
    char byte;
    // Reading after the client's exit meets the end of the stream instead of blocking.
    EXPECT_EQ(pipe.Read(&byte, 1), 0);
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
}

// The other end's socket tells who holds it: the client process, and no one once it has gone.
TEST_F(WinPipe, EachEndNamesTheSocketAtTheOtherEnd)
{
    TNamedPipeServer server;
    ASSERT_TRUE(server.Create(kName));
    EXPECT_EQ(TPipeHandle().PeerSocketInode(), 0u);
    TPipeHandle own = CreatePipeClient(kName);
    ASSERT_TRUE(own);
    TPipeHandle ownServed = server.Connect(1000);
    ASSERT_TRUE(ownServed);
    EXPECT_NE(own.PeerSocketInode(), 0u);
    // A handle gives the inode of the other end, and the two ends are separate sockets, so the
    // numbers differ though this process owns both.
    EXPECT_NE(own.PeerSocketInode(), ownServed.PeerSocketInode());
    const std::vector<DWORD> us{DWORD(::getpid())};
    EXPECT_EQ(GetSocketOwnerPids(own.PeerSocketInode()), us);
    EXPECT_EQ(GetSocketOwnerPids(ownServed.PeerSocketInode()), us);

    TPeer client({QStringLiteral("pipe-client"), QStringLiteral("lockmere4.1"), QStringLiteral("{}")});
    TPipeHandle pipe = server.Connect(10000);
    ASSERT_TRUE(pipe);
    // Taken while the client lives, so the same inode can be looked up again after it has gone;
    // this end of the pipe stays open all along.
    const quint64 theirs = pipe.PeerSocketInode();
    EXPECT_EQ(GetSocketOwnerPids(theirs), std::vector<DWORD>{DWORD(client.Pid())});
    ASSERT_TRUE(WritePipeMessage(pipe, "{}"));
    EXPECT_EQ(client.WaitForExit(), 0);
    EXPECT_TRUE(GetSocketOwnerPids(theirs).empty());
}

TEST_F(WinPipe, ALengthAboveTheLimitIsRefused)
{
    TNamedPipeServer server;
    ASSERT_TRUE(server.Create(kName));
    TPipeHandle client = CreatePipeClient(kName);
    ASSERT_TRUE(client);
    TPipeHandle pipe = server.Connect(1000);
    ASSERT_TRUE(pipe);
    // The first four bytes are the length, at least 2147483647 in either byte order and far above
    // 262140. Only two bytes follow and the client stays open, so a reader that waited for the
    // whole body would hang.
    ASSERT_TRUE(client.Write(QByteArray("\xff\xff\xff\x7f{}", 6)));
    EXPECT_FALSE(ReadPipeMessage(pipe, 262140));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
}

TEST_F(WinPipe, OneServerHoldsANameAndADeadOnesSocketIsTakenOver)
{
    {
        TNamedPipeServer first;
        ASSERT_TRUE(first.Create(kName));
        TNamedPipeServer second;
        EXPECT_FALSE(second.Create(kName));
        EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
    }
    // A socket that nobody listens on any more, as a crashed server leaves it.
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(PipePath(kName));
        memcpy(address.sun_path, path.constData(), size_t(path.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // bind makes the socket file and closing the descriptor does not remove it, so the name is
        // left with no listener behind it. The zeroed address keeps the copied path terminated.
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    TNamedPipeServer again;
    EXPECT_TRUE(again.Create(kName));
}

TEST_F(WinPipe, StopEndsTheWaitButNotTheClientsAlreadyIn)
{
    TNamedPipeServer server;
    ASSERT_TRUE(server.Create(kName));
    TPipeHandle early = CreatePipeClient(kName);
    TPipeHandle earlyServerSide = server.Connect(1000);
    ASSERT_TRUE(earlyServerSide);

    QElapsedTimer clock;
    clock.start();
    std::thread stopper([&] {
        // Gives Connect time to be waiting already when Stop is called.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        server.Stop();
    });
    // With no time limit, only the stop can end this wait.
    EXPECT_FALSE(server.Connect(INFINITE));
    stopper.join();
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    EXPECT_LT(clock.elapsed(), 2000);

    EXPECT_FALSE(CreatePipeClient(kName));
    ASSERT_TRUE(WritePipeMessage(early, "still here"));
    EXPECT_EQ(ReadPipeMessage(earlyServerSide, 100), QByteArray("still here"));
}

TEST_F(WinPipe, AClientOfAnotherUserIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the other side as nobody";
    TNamedPipeServer server;
    ASSERT_TRUE(server.Create(kName));
    // Open the way to the socket, as a mistaken mode would, so only the peer check stands.
    const QString socket = PipePath(kName);
    for (const QString& path : {Root(), RuntimeDir(), RuntimeDir() + QStringLiteral("/lockmere"),
                                RuntimeDir() + QStringLiteral("/lockmere/pipe"), socket})
        ::chmod(QFile::encodeName(path).constData(), 0777);
    TPeer nobody({QStringLiteral("raw-as-nobody"), socket, QStringLiteral("pipe")});
    // The refused client does not count as a connection: the wait goes on until its 1500 ms are
    // over.
    EXPECT_FALSE(server.Connect(1500));
    EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
    EXPECT_EQ(nobody.WaitForExit(), 0) << "1: could not connect, 2: was answered";
}
