// Real peers on 127.0.0.1: Debian's python websockets client and raw python sockets.
#include "tests/agent/WsTestSupport.h"

#include <gtest/gtest.h>

namespace lm {
namespace {

using test::RunPeer;
using test::TEchoServer;

// Runs outside client processes against an echo server living in the test. A client checks its own
// side and reports through its exit code, with its output printed on failure; the test then checks
// what the server recorded. Each test builds its own server and passes its port to the client, so
// counts start afresh.
TEST(WebSocketPeers, PythonClientGetsEchoesInBothBrowserHeaderOrders)
{
    for (const char* order : {"firefox", "chrome"}) {
        TEchoServer echo(false);
        const test::TPeerRun run = RunPeer({"rfc", QString::number(echo.Port()), order});
        EXPECT_EQ(run.exitCode, 0) << order << ": " << run.out.toStdString() << run.err.toStdString();
        EXPECT_EQ(echo.messages.size(), 4) << order;
        EXPECT_TRUE(echo.log.Mentions("Ping received. Sending pong: mid-message")) << order;
        // The client's exit and the server's notice of it are separate events, so the count is
        // waited for before disconnects is read.
        EXPECT_TRUE(test::WaitFor([&] { return echo.server.Count() == 0; })) << order;
        EXPECT_EQ(echo.disconnects, 1) << order;
    }
}

TEST(WebSocketPeers, PythonHixieClientGetsTheDigestAndEchoes)
{
    TEchoServer echo(false);
    const test::TPeerRun run = RunPeer({"hixie", QString::number(echo.Port())});
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_EQ(echo.messages, (QList<QByteArray>{"one", "two", "three"}));
}

TEST(WebSocketPeers, MessageOf20MiBGetsClose1009AndTheServerGoesOn)
{
    TEchoServer echo(false);
    const test::TPeerRun run = RunPeer({"big", QString::number(echo.Port())});
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(echo.messages.isEmpty());
    EXPECT_TRUE(echo.log.Mentions("Closing with 1009."));
    // The same server object serves this second client, which shows that refusing the oversized
    // message ended one connection and not the listening.
    const test::TPeerRun after = RunPeer({"rfc", QString::number(echo.Port()), "firefox"});
    EXPECT_EQ(after.exitCode, 0) << after.out.toStdString() << after.err.toStdString();
}

} // namespace
} // namespace lm
