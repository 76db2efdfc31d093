/*
 * Runs a real echo server and raw TCP clients in one process and checks bytes, counts and log
 * lines on both sides. The clients write their own bytes, so they can send half a frame, garbage
 * or nothing. Since events must run before anything arrives, a test waits with WaitFor or Take, or
 * calls processEvents, before it looks at a result. Time limits need no real waiting: the test
 * moves echo.clock.now on in milliseconds and calls CheckTimeouts itself. The flood at the end
 * comes from a child process while this one measures its own memory.
 */
#include "agent/server/uWebSocket.h"

#include "tests/agent/WsTestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cstdio>

namespace lm {
namespace {

using test::TEchoServer;
using test::TRawClient;
using test::WaitFor;

// Clients must mask their frames and servers must not, so Masked builds what the tests send and
// Echo, with the writer's defaults, what they expect back.
QByteArray Masked(const QByteArray& text, std::uint8_t opcode = wsText)
{
    return TWebSocketFrameWriter::Frame(opcode, text, true, true);
}

QByteArray Echo(const QByteArray& text)
{
    return TWebSocketFrameWriter::Frame(wsText, text);
}

TEST(WebSocketServer, EchoesAndCountsItsConnections)
{
    TEchoServer echo;
    TRawClient client(echo.Port());
    ASSERT_TRUE(client.Open());
    ASSERT_TRUE(WaitFor([&] { return echo.server.Count() == 1; }));
    TWebSocketConnection* connection = echo.server.Connection(0);
    EXPECT_TRUE(connection->HandshakeComplete());
    EXPECT_EQ(connection->Request().origin, "chrome-extension://lockmere-test-extension-origin");
    EXPECT_EQ(connection->Request().resource, "ws");
    EXPECT_EQ(echo.server.IndexOf(connection), 0);
    // Both frames go out in one write, so the server has to find the boundary between them and
    // answer in order.
    client.Send(Masked("first") + Masked("second"));
    // An echo has a two-byte header here: 2 + 5 for "first" and 2 + 6 for "second" make 15, which
    // is 7 * 2 + 1.
    EXPECT_EQ(client.Take(Echo("first").size() * 2 + 1), Echo("first") + Echo("second"));
    client.Socket().disconnectFromHost();
    EXPECT_TRUE(WaitFor([&] { return echo.disconnects == 1; }));
    EXPECT_EQ(echo.server.Count(), 0);
}

TEST(WebSocketServer, ConnectHandlerMayTurnClientsAway)
{
    TEchoServer echo;
    int asked = 0;
    // The handler answers through the accept reference. A refused client never enters the list, so
    // no disconnect is reported for it either, unlike a peer that fails later in the handshake.
    echo.server.SetOnConnect([&](TWebSocketConnection&, bool& accept) {
        ++asked;
        accept = false;
    });
    TRawClient client(echo.Port());
    EXPECT_TRUE(client.WaitClosed());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(echo.server.Count(), 0);
    EXPECT_EQ(echo.disconnects, 0);
}

TEST(WebSocketServer, TwoPausesNeedTwoResumes)
{
    TEchoServer echo;
    TRawClient client(echo.Port());
    ASSERT_TRUE(client.Open());
    ASSERT_TRUE(WaitFor([&] { return echo.server.Count() == 1; }));
    TWebSocketConnection* connection = echo.server.Connection(0);

    // Pauses are counted and the connection follows the server's count, so one Resume must not
    // restart reading while another pause holds.
    echo.server.Pause();
    echo.server.Pause();
    EXPECT_EQ(connection->PauseCount(), 2);
    client.Send(Masked("waiting"));
    // Without this wait the checks below could pass just because the frame had not arrived yet.
    ASSERT_TRUE(WaitFor([&] { return connection->Client().BytesAvailable() > 0; }));
    TRawClient late(echo.Port()); // the kernel takes it; the server does not yet
    QCoreApplication::processEvents();
    EXPECT_TRUE(echo.messages.isEmpty());
    EXPECT_EQ(echo.server.Count(), 1);

    echo.server.Resume();
    QCoreApplication::processEvents();
    EXPECT_TRUE(echo.messages.isEmpty());
    EXPECT_EQ(echo.server.Count(), 1);

    echo.server.Resume();
    echo.server.Resume(); // one too many changes nothing
    EXPECT_EQ(echo.server.PauseCount(), 0);
    // The frame came during the pause and no further bytes follow, so Resume itself has to get the
    // waiting data read.
    EXPECT_TRUE(WaitFor([&] { return echo.messages.size() == 1; }));
    EXPECT_TRUE(WaitFor([&] { return echo.server.Count() == 2; }));
    EXPECT_TRUE(echo.log.Mentions("Pause connection with 127.0.0.1:"));
    EXPECT_TRUE(echo.log.Mentions("Resume connection with 127.0.0.1:"));
}

TEST(WebSocketServer, CloseAllSkipsConnectionsStillInTheHandshake)
{
    TEchoServer echo;
    TRawClient open(echo.Port());
    ASSERT_TRUE(open.Open());
    TRawClient shaking(echo.Port());
    shaking.Send("GET / HTTP/1.1\r\n");
    ASSERT_TRUE(WaitFor([&] { return echo.server.Count() == 2; }));
    ASSERT_TRUE(WaitFor([&] { return echo.log.Mentions("Handshake not complete (rcvd: 16)"); }));
    echo.server.CloseAll();
    // A close frame: 0x88 is the final close opcode, 2 the payload length, and 0x03e8 is 1000, a
    // normal close.
    EXPECT_EQ(open.Take(4), QByteArray("\x88\x02\x03\xe8", 4));
    shaking.Send("Host: h\r\n"); // a round trip through the server: it had its chance to send
    ASSERT_TRUE(WaitFor([&] { return echo.log.Mentions("Handshake not complete (rcvd: 25)"); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(shaking.Received().isEmpty());
}

TEST(WebSocketServer, DisconnectSendsItsCodeFirst)
{
    TEchoServer echo;
    TRawClient client(echo.Port());
    ASSERT_TRUE(client.Open());
    ASSERT_TRUE(WaitFor([&] { return echo.server.Count() == 1; }));
    echo.server.Disconnect(*echo.server.Connection(0), 1001);
    EXPECT_TRUE(client.WaitClosed());
    // 0x03e9 is 1001. Nothing else may be in the buffer, so the close frame is both the first and
    // the last thing sent after the handshake.
    EXPECT_EQ(client.Received(), QByteArray("\x88\x02\x03\xe9", 4));
    EXPECT_TRUE(WaitFor([&] { return echo.disconnects == 1; }));
}

TEST(WebSocketServer, StalledPeerIsDroppedWhileAnotherIsServed)
{
    TEchoServer echo;
    TRawClient stalled(echo.Port());
    ASSERT_TRUE(stalled.Open());
    TRawClient busy(echo.Port());
    ASSERT_TRUE(busy.Open());
    const QByteArray frame = Masked("secret-page-contents " + QByteArray(100, 'p'));
    // 30 of 127 bytes: a 2-byte header, the 4-byte mask and 24 payload bytes, enough to hold the
    // whole phrase that must not turn up in the log.
    stalled.Send(frame.first(30));
    ASSERT_TRUE(WaitFor([&] { return echo.log.Mentions("Frame end not found"); }));

    // The limit counts whole seconds: 20.5 s is not more than 20 yet, 21.5 s is.
    echo.clock.now += 20'500;
    echo.server.CheckTimeouts();
    busy.Send(Masked("still here"));
    EXPECT_EQ(busy.Take(Echo("still here").size()), Echo("still here"));
    EXPECT_EQ(echo.server.Count(), 2);

    echo.clock.now += 1'000;
    echo.server.CheckTimeouts();
    EXPECT_TRUE(stalled.WaitClosed());
    EXPECT_TRUE(echo.log.Has("Waited for more than 20 seconds. Disconnecting."));
    EXPECT_FALSE(echo.log.Mentions("secret-page-contents"));
    busy.Send(Masked("and still"));
    EXPECT_EQ(busy.Take(Echo("and still").size()), Echo("and still"));
}

// The server's clock runs only while a handshake, an unpaired peer's silence, an unfinished frame
// or a close is under way: an idle agent with idle paired extensions is not woken every second.
TEST(WebSocketServer, WatchesTheClockOnlyWhileAConnectionWaits)
{
    TEchoServer echo;
    EXPECT_FALSE(echo.server.WatchesClock()) << "no connection";
    TRawClient client(echo.Port());
    ASSERT_TRUE(WaitFor([&] { return echo.server.Count() == 1; }));
    EXPECT_TRUE(echo.server.WatchesClock()) << "in the handshake";
    ASSERT_TRUE(client.Open());
    echo.server.CheckTimeouts();
    EXPECT_TRUE(echo.server.WatchesClock()) << "open and not paired: timed for its silence";
    // Pairing lifts the silence limit; the check that follows finds nothing left to time and lets
    // the clock stop.
    echo.server.Connection(0)->SetAuthState(asAuthorised);
    echo.server.CheckTimeouts();
    EXPECT_FALSE(echo.server.WatchesClock()) << "open, paired and idle";

    const QByteArray frame = Masked("half a frame " + QByteArray(100, 'p'));
    client.Send(frame.first(30));
    // No CheckTimeouts call comes before this: the arrival of the half frame must start the clock
    // by itself.
    ASSERT_TRUE(WaitFor([&] { return echo.server.WatchesClock(); })) << "mid-frame";
    echo.server.CheckTimeouts();
    EXPECT_TRUE(echo.server.WatchesClock()) << "still mid-frame";
    client.Send(frame.sliced(30));
    EXPECT_EQ(client.Take(Echo("half a frame " + QByteArray(100, 'p')).size()),
              Echo("half a frame " + QByteArray(100, 'p')));
    echo.server.CheckTimeouts();
    EXPECT_FALSE(echo.server.WatchesClock()) << "the frame is whole";

    echo.server.Disconnect(*echo.server.Connection(0), 0);
    // The close may already be finished here, so either state is right.
    EXPECT_TRUE(echo.server.WatchesClock() || echo.server.Count() == 0) << "closing";
    EXPECT_TRUE(client.WaitClosed());
}

TEST(WebSocketServer, HandshakeHasTenSeconds)
{
    TEchoServer echo;
    TRawClient silent(echo.Port());
    TRawClient slow(echo.Port());
    slow.Send(test::RfcRequest().first(100));
    ASSERT_TRUE(WaitFor([&] { return echo.log.Mentions("Handshake not complete (rcvd: 100)"); }));
    ASSERT_EQ(echo.server.Count(), 2);
    // 10,999 ms still counts as 10 whole seconds, which is not more than 10. One more millisecond
    // makes it 11 and both peers are dropped.
    echo.clock.now += 10'999;
    echo.server.CheckTimeouts();
    QCoreApplication::processEvents();
    EXPECT_EQ(echo.server.Count(), 2);
    echo.clock.now += 1;
    echo.server.CheckTimeouts();
    EXPECT_TRUE(silent.WaitClosed());
    EXPECT_TRUE(slow.WaitClosed());
    EXPECT_TRUE(echo.log.Has("Waited for more than 10 seconds. Disconnecting."));
}

TEST(WebSocketServer, BadPeersEndOnlyTheirOwnConnection)
{
    TEchoServer echo;
    TRawClient good(echo.Port());
    ASSERT_TRUE(good.Open());
    struct TCase
    {
        const char* name;
        QByteArray bytes;
        bool closesAfter; // the peer itself closes after sending
    };
    const QByteArray frame = Masked(QByteArray(1000, 'm'));
    // 400 bytes are past the handshake parser's minimum, so the garbage is judged and not just
    // waited for.
    const TCase cases[] = {
        {"garbage", QByteArray(400, '\x01'), false},
        {"garbage lines", QByteArray(400, '\n'), false},
        {"endless header", "GET / HTTP/1.1\r\nHost: h\r\nConnection: Upgrade\r\n" + QByteArray(70000, 'h'),
         false},
        {"closes mid-frame", test::RfcRequest() + frame.first(500), true},
    };
    for (const TCase& c : cases) {
        const int before = echo.disconnects;
        TRawClient bad(echo.Port());
        bad.Send(c.bytes);
        if (c.closesAfter) {
            // The close has to come after the server met the half frame, or the case would not
            // test a close in the middle of one.
            ASSERT_TRUE(WaitFor([&] { return echo.log.Mentions("Frame end not found"); })) << c.name;
            bad.Socket().disconnectFromHost();
        }
        EXPECT_TRUE(bad.WaitClosed()) << c.name;
        EXPECT_TRUE(WaitFor([&] { return echo.disconnects == before + 1; })) << c.name;
        good.Send(Masked(c.name));
        EXPECT_EQ(good.Take(Echo(c.name).size()), Echo(c.name)) << c.name;
    }
}

TEST(WebSocketServer, PortInUseIsWinsockAddressInUse)
{
    TEchoServer first;
    TWebSocketServer second;
    second.SetPort(first.Port());
    EXPECT_FALSE(second.SetActive(true));
    EXPECT_EQ(second.LastError(), WSAEADDRINUSE);
    EXPECT_FALSE(second.IsListening());
    // The port asked for is kept after a failure, so a second SetActive can try it again without a
    // new SetPort.
    EXPECT_EQ(second.Port(), first.Port());
    first.server.SetActive(false);
    EXPECT_TRUE(second.SetActive(true));
    EXPECT_EQ(second.LastError(), 0);
}

TEST(WebSocketServer, SendingNeedsACompleteHandshake)
{
    TEchoServer echo;
    TRawClient client(echo.Port());
    ASSERT_TRUE(WaitFor([&] { return echo.server.Count() == 1; }));
    TWebSocketConnection* connection = echo.server.Connection(0);
    // The client never sends a request, so both calls come before the handshake and are answered
    // with the same log line.
    connection->SendText("too early");
    connection->SendClose(1000);
    EXPECT_EQ(echo.log.lines.count("Handshake not completed"), 2);
    connection->SetCapabilities({"S", "NextGenFillItem"});
    EXPECT_TRUE(connection->HasCapability(u"S"));
    // Names are matched whole: "S" does not answer for "Synapse".
    EXPECT_FALSE(connection->HasCapability(u"Synapse"));
}

// What a peer can make the agent hold is bounded: connections that are not paired go when they
// fall silent, and at the connection limit the idle ones give way, or newcomers are turned away.
TEST(WebSocketServer, SilentUnpairedPeersGoAndTheConnectionCountIsCapped)
{
    TEchoServer echo;
    TRawClient idle(echo.Port());
    ASSERT_TRUE(idle.Open());
    TRawClient paired(echo.Port());
    ASSERT_TRUE(paired.Open());
    ASSERT_TRUE(WaitFor([&] { return echo.server.Count() == 2; }));
    // Connections are listed in the order they came, so index 1 is the paired client.
    echo.server.Connection(1)->SetAuthState(asAuthorised);
    // At 59 s the idle client sends a frame, which restarts its 60 s. The next step brings it to
    // exactly 60, still allowed, and one more second to 61, when it goes; the paired client has
    // then been silent for 120 s and stays.
    echo.clock.now += (kWsUnpairedIdleSeconds - 1) * 1000;
    idle.Send(Masked("still here"));
    ASSERT_TRUE(WaitFor([&] { return echo.messages.size() == 1; }));
    echo.clock.now += kWsUnpairedIdleSeconds * 1000;
    echo.server.CheckTimeouts();
    EXPECT_EQ(echo.server.Count(), 2) << "a byte restarts the wait";
    echo.clock.now += 1000;
    echo.server.CheckTimeouts();
    EXPECT_TRUE(idle.WaitClosed());
    EXPECT_TRUE(echo.log.Mentions("Not paired and idle for more than 60 seconds. Disconnecting."));
    ASSERT_TRUE(WaitFor([&] { return echo.server.Count() == 1; }));
    EXPECT_EQ(paired.Socket().state(), QAbstractSocket::ConnectedState);

    std::vector<std::unique_ptr<TRawClient>> flood;
    // The paired client holds one place, so this many newcomers come to one over the limit and
    // only the last of them forces another out.
    for (int i = 0; i < kWsMaxConnections; ++i) {
        flood.push_back(std::make_unique<TRawClient>(echo.Port()));
        // Accepted in the order they came.
        QCoreApplication::processEvents();
    }
    // The last of them takes the place of the one silent longest; the paired client stays.
    EXPECT_TRUE(flood.front()->WaitClosed());
    ASSERT_TRUE(WaitFor([&] { return echo.server.Count() == kWsMaxConnections; }));
    EXPECT_TRUE(echo.log.Mentions(
        QStringLiteral("Too many connections (%1). Dropping the idle").arg(kWsMaxConnections)));
    EXPECT_EQ(flood.back()->Socket().state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(paired.Socket().state(), QAbstractSocket::ConnectedState);

    // With every place paired, a newcomer is turned away.
    for (int i = 0; i < echo.server.Count(); ++i)
        echo.server.Connection(i)->SetAuthState(asAuthorised);
    TRawClient late(echo.Port());
    EXPECT_TRUE(late.WaitClosed());
    EXPECT_TRUE(
        echo.log.Mentions(QStringLiteral("Too many connections (%1). Refusing").arg(kWsMaxConnections)));
    EXPECT_EQ(echo.server.Count(), kWsMaxConnections);
}

// Physical memory this process holds now, from the VmRSS line of /proc, or 0 when it cannot be
// read. The line gives kB: "VmRSS: 2048 kB" becomes 2048 * 1024 = 2097152.
qint64 ResidentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    return 0;
}

// Thirty peers each send 16 MiB of a message they do not end, in either framing: the server holds
// at most its cap of unfinished messages, not the flood. The ratio to the idle server is printed.
class WebSocketFlood : public testing::TestWithParam<const char*>
{
};

TEST_P(WebSocketFlood, HoldsTheCapNotTheFlood)
{
    TEchoServer echo(false);
    QCoreApplication::processEvents();
    const qint64 idle = ResidentBytes();
    // The peers live in a child process, so the memory they use is not counted in this one's
    // resident size.
    QProcess flood;
    flood.start(QStringLiteral(LM_PYTHON),
                {test::ScriptPath("ws_flood.py"), QString::number(echo.Port()), QStringLiteral("30"),
                 QString::number(kWsMaxMessage), QString::fromLatin1(GetParam())});
    ASSERT_TRUE(flood.waitForStarted(10000));
    // Ends on the script's first line or on its death, so a crashed script does not cost the full
    // two minutes.
    ASSERT_TRUE(WaitFor([&] { return flood.canReadLine() || flood.state() != QProcess::Running; }, 120000));
    ASSERT_EQ(flood.readLine(), "sent\n") << flood.readAllStandardError().toStdString();
    QTest::qWait(200);
    const qint64 flooded = ResidentBytes();
    std::printf("resident idle %.1f MiB, under the flood %.1f MiB, ratio %.2f, held %.1f MiB\n",
                idle / 1048576.0, flooded / 1048576.0, double(flooded) / double(idle),
                echo.server.Budget().held / 1048576.0);
    RecordProperty("floodToIdleRatioPercent", int(100 * flooded / idle));
    // held is the server's own count and has to keep to the cap exactly; the resident size below
    // gets 96 MiB on top for growth that this count leaves out.
    EXPECT_LE(echo.server.Budget().held, kWsMaxHeld);
#ifndef LM_ADDRESS_SANITIZER
    // The address sanitizer keeps freed memory aside, so only a plain build shows what is held.
    EXPECT_LT(flooded - idle, kWsMaxHeld + 96 * 1024 * 1024);
#endif
    flood.closeWriteChannel();
    EXPECT_TRUE(flood.waitForFinished(20000));
}

// Each framing is a test of its own with a fresh server and a fresh baseline.
INSTANTIATE_TEST_SUITE_P(Framings, WebSocketFlood, testing::Values("rfc", "hixie"));

} // namespace
} // namespace lm
