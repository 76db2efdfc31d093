// The phone synchronisation's server on the loopback: the port list, the icon GET and messages
// from a python websocket client.
#include "integration/uWiFiSyncServer.h"

#include "integration/uWiFiSyncProtocol.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QWebSocket>

#include <gtest/gtest.h>

namespace lm {
namespace {

// Runs python on the script while the event loop serves; its stdout, or empty when it failed.
QByteArray RunPythonAsync(const QString& script, const QStringList& args = {})
{
    QProcess python;
    python.start(QStringLiteral(LM_PYTHON), QStringList{QStringLiteral("-c"), script} + args);
    QElapsedTimer timer;
    timer.start();
    // The server under test lives in this thread, so simply blocking until python ends would leave
    // its request unanswered. Events are served in turns with short waits, for 30 seconds at most.
    while (python.state() != QProcess::NotRunning && timer.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        python.waitForFinished(5);
    }
    // A failed assert in a script ends python with a non-zero code, so its traceback becomes the
    // message of the test failure.
    if (python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0) {
        ADD_FAILURE() << python.readAllStandardError().constData();
        return {};
    }
    return python.readAllStandardOutput();
}

TEST(WiFiSyncServer, TakesTheFirstFreePortAndStaysInactiveWhenAllAreTaken)
{
    // Keeps the blockers listening until the test ends; a destroyed one would free its port again.
    std::vector<std::unique_ptr<QTcpServer>> taken;
    TWiFiSyncServer server;
    for (size_t i = 0; i < std::size(kWiFiSyncPorts); ++i) {
        auto blocker = std::make_unique<QTcpServer>();
        // A port held by another program would shift which one is the first free, so the test is
        // skipped rather than failed.
        if (!blocker->listen(QHostAddress::LocalHost, quint16(kWiFiSyncPorts[i])))
            GTEST_SKIP() << "port " << kWiFiSyncPorts[i] << " is in use here";
        taken.push_back(std::move(blocker));
        // With the first two ports taken, the server must land on the third, kWiFiSyncPorts[2]. It
        // stops at once because the next round's blocker needs that very port.
        if (i == 1) {
            ASSERT_TRUE(server.Start(QHostAddress::LocalHost));
            EXPECT_EQ(server.Port(), kWiFiSyncPorts[2]);
            server.Stop();
        }
    }
    // By now every port of the list has a blocker, so the start fails and the port reads 0.
    EXPECT_FALSE(server.Start(QHostAddress::LocalHost));
    EXPECT_FALSE(server.IsActive());
    EXPECT_EQ(server.Port(), 0);
}

TEST(WiFiSyncServer, AnswersTheIconGetAndHandsMessagesOn)
{
    TWiFiSyncServer server;
    server.SetIconPng(QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg=="));
    QList<QByteArray> received;
    server.SetMessageHandler([&](ISyncConnection& connection, const QByteArray& text) {
        received << text;
        connection.SendText("echo " + text);
    });
    if (!server.Start(QHostAddress::LocalHost))
        GTEST_SKIP() << "no port of the list is free";
    const QString port = QString::number(server.Port());
    // A plain HTTP GET and, below, a websocket client use the same port. The script checks the PNG
    // signature and reads width and height from bytes 16 to 23 of the reply.
    const QByteArray icon =
        RunPythonAsync(QStringLiteral("import sys, urllib.request, zlib, struct\n"
                                      "data = urllib.request.urlopen('http://127.0.0.1:%1/icon.png').read()\n"
                                      "assert data[:8] == b'\\x89PNG\\r\\n\\x1a\\n'\n"
                                      "w, h = struct.unpack('>II', data[16:24])\n"
                                      "print(w, h)")
                           .arg(port));
    EXPECT_EQ(icon.trimmed(), "1 1");
    // The script ends only once an answer has come, so the echo shows that a handler can reply
    // through the connection it is given.
    const QByteArray echo =
        RunPythonAsync(QStringLiteral("import asyncio, websockets\n"
                                      "async def main():\n"
                                      "    async with websockets.connect('ws://127.0.0.1:%1/') as ws:\n"
                                      "        await ws.send('auth')\n"
                                      "        print(await ws.recv())\n"
                                      "asyncio.run(main())")
                           .arg(port));
    EXPECT_EQ(echo.trimmed(), "echo auth");
    EXPECT_EQ(received, QList<QByteArray>{"auth"});
}

TEST(WiFiSyncServer, ClosesAConnectionWhoseMessageIsAbove64MiB)
{
    TWiFiSyncServer server;
    // Only the sizes are kept, which is enough to tell the two messages apart.
    QList<qsizetype> received;
    server.SetMessageHandler([&](ISyncConnection&, const QByteArray& text) { received << text.size(); });
    if (!server.Start(QHostAddress::LocalHost))
        GTEST_SKIP() << "no port of the list is free";
    QWebSocket client;
    client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(server.Port())));
    QElapsedTimer timer;
    timer.start();
    while (client.state() != QAbstractSocket::ConnectedState && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(client.state(), QAbstractSocket::ConnectedState);
    // Goes first to show that the connection works and the handler is called, so the silence after
    // the second message is due to its size.
    client.sendTextMessage(QStringLiteral("small"));
    // One character above the limit; "x" is a single byte in UTF-8, so the message is one byte too
    // long as well.
    client.sendTextMessage(QString(kWiFiMaxMessageSize + 1, QLatin1Char('x')));
    timer.restart();
    // Client and server share this thread, so this loop carries the whole large message through
    // both ends; hence the longer limit.
    while (client.state() != QAbstractSocket::UnconnectedState && timer.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(client.state(), QAbstractSocket::UnconnectedState);
    EXPECT_EQ(client.closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
    // 5 is the length of "small": the large message never reached the handler, not even in part.
    EXPECT_EQ(received, QList<qsizetype>{5});
}

// A client of this process on the loopback, connected before it returns.
bool Connect(QWebSocket& client, const TWiFiSyncServer& server)
{
    // open() returns before the handshake is done, and the server can answer it only while this
    // thread's event loop runs.
    client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(server.Port())));
    QElapsedTimer timer;
    timer.start();
    while (client.state() != QAbstractSocket::ConnectedState && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return client.state() == QAbstractSocket::ConnectedState;
}

bool WaitUntil(const std::function<bool()>& done)
{
    // The condition is looked at before any event is served, so one that already holds returns at
    // once. It is asked again at the end, so the result is its present state even after the 10
    // seconds.
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

TEST(WiFiSyncServer, AHandlerWaitingOnAPromptOutlivesThePhoneHangingUp)
{
    // The handler runs inside the server's delivery of "auth" and keeps its connection reference
    // throughout: the client aborts, a nested loop runs until the disconnect is counted, the
    // socket is deleted, and only then is the connection used again.
    TWiFiSyncServer server;
    QWebSocket client;
    bool sawGone = false;
    int disconnects = 0;
    server.SetOnDisconnect([&] { ++disconnects; });
    server.SetMessageHandler([&](ISyncConnection& connection, const QByteArray&) {
        // The prompt's own event loop, while the phone hangs up and its socket is deleted.
        client.abort();
        EXPECT_TRUE(WaitUntil([&] { return disconnects > 0; }));
        // Asks for the pending deletions now; otherwise they could wait until the handler had
        // returned, and the calls below would still find the socket alive.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        sawGone = !connection.IsConnected();
        // With the phone gone, sending and closing must do nothing and the peer's address must be
        // empty, since a handler cannot know what happened during its prompt.
        connection.SendText("late answer");
        connection.Close(1000);
        EXPECT_EQ(connection.PeerHost(), QString());
    });
    if (!server.Start(QHostAddress::LocalHost))
        GTEST_SKIP() << "no port of the list is free";
    ASSERT_TRUE(Connect(client, server));
    client.sendTextMessage(QStringLiteral("auth"));
    // The handler runs within this wait's event processing on the same thread, so the condition is
    // seen here only after it has returned and sawGone is set.
    ASSERT_TRUE(WaitUntil([&] { return disconnects > 0; }));
    EXPECT_TRUE(sawGone);
    // The handler's late Close must not report the same phone a second time.
    EXPECT_EQ(disconnects, 1);
}

TEST(WiFiSyncServer, StopsWithSeveralConnectionsOpen)
{
    // Held by pointer so that the server can be destroyed below while a client is still there to
    // watch it.
    auto server = std::make_unique<TWiFiSyncServer>();
    int messages = 0;
    int disconnects = 0;
    server->SetMessageHandler([&](ISyncConnection&, const QByteArray&) { ++messages; });
    server->SetOnDisconnect([&] { ++disconnects; });
    if (!server->Start(QHostAddress::LocalHost))
        GTEST_SKIP() << "no port of the list is free";
    QWebSocket phones[3];
    for (QWebSocket& phone : phones) {
        ASSERT_TRUE(Connect(phone, *server));
        phone.sendTextMessage(QStringLiteral("auth"));
    }
    // Three handled messages prove that the server itself has all three connections open before it
    // is stopped.
    ASSERT_TRUE(WaitUntil([&] { return messages == 3; }));
    server->Stop();
    EXPECT_FALSE(server->IsActive());
    // The closing reaches the clients only through the event loop, so each is waited for.
    for (QWebSocket& phone : phones)
        EXPECT_TRUE(WaitUntil([&] { return phone.state() == QAbstractSocket::UnconnectedState; }));
    // Stopped on purpose: no phone is reported as lost, and the server starts again.
    EXPECT_EQ(disconnects, 0);
    ASSERT_TRUE(server->Start(QHostAddress::LocalHost));
    QWebSocket again;
    ASSERT_TRUE(Connect(again, *server));
    again.sendTextMessage(QStringLiteral("auth"));
    // The count goes from 3 to 4 through the handler set before the first start, so stopping must
    // keep it.
    EXPECT_TRUE(WaitUntil([&] { return messages == 4; }));
    // The window closing with a phone still connected.
    server.reset();
    // Destroying the server without a call to Stop must close its connections too.
    EXPECT_TRUE(WaitUntil([&] { return again.state() == QAbstractSocket::UnconnectedState; }));
}

} // namespace
} // namespace lm
