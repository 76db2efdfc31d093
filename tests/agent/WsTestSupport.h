// Helpers of the agent's WebSocket tests: a fake clock, a log capture, an echo server, a raw
// TCP client that waits for events, and python peers that run while the server serves.
#pragma once

#include "agent/server/uWebSocket.h"
#include "agent/server/uWebSocketFrameWriter.h"

#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

// Gives the WebSocket tests readable gtest output, a server, and peers that share its thread. A
// test sends bytes with TRawClient or starts a script with RunPeer; both wait by running the event
// loop, which is what lets TEchoServer answer meanwhile. The server's callbacks record messages,
// log lines and disconnects in its own fields for the test to check. The two printers stand in the
// global namespace, where gtest's argument-dependent lookup finds them for Qt's types.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

// Cuts at 200 bytes: 200 print whole, 201 print as the first 200 and "...".
inline void PrintTo(const QByteArray& bytes, std::ostream* os)
{
    *os << '"' << bytes.left(200).toStdString() << (bytes.size() > 200 ? "..." : "") << '"';
}

namespace lm::test {

// Clock() returns a reader of this object's own field, so the object must stay in place while a
// server uses it. Time moves when a test changes now.
struct TFakeClock
{
    qint64 now = 1'000'000;
    TWsClock Clock()
    {
        return [this] { return now; };
    }
};

struct TLogCapture
{
    QStringList lines;
    TWsLog Sink()
    {
        return [this](const QString& text, int) { lines.append(text); };
    }
    // Has wants the whole line, Mentions a part of one: with "port 80 open" logged, Has("port 80")
    // is false and Mentions("port 80") is true.
    bool Has(const QString& text) const { return lines.contains(text); }
    bool Mentions(const QString& part) const
    {
        for (const QString& line : lines) {
            if (line.contains(part))
                return true;
        }
        return false;
    }
};

// A server on a free loopback port that echoes every text message.
struct TEchoServer
{
    TWebSocketServer server;
    TLogCapture log;
    TFakeClock clock;
    QList<QByteArray> messages;
    int disconnects = 0;

    // With fakeClock false the server keeps its own clock. The callbacks capture this, so the
    // object must not be moved or copied.
    explicit TEchoServer(bool fakeClock = true)
    {
        if (fakeClock)
            server.SetClock(clock.Clock());
        server.SetOnLog(log.Sink());
        server.SetOnMessage([this](TWebSocketConnection& connection, const QByteArray& text) {
            messages.append(text);
            connection.SendText(text);
        });
        server.SetOnDisconnect([this](TWebSocketConnection&) { ++disconnects; });
        // Port 0 has the system choose a free port; Port() tells which once the server is active.
        server.SetPort(0);
        EXPECT_TRUE(server.SetActive(true)) << server.LastErrorText().toStdString();
    }
    quint16 Port() const { return server.Port(); }
};

inline bool WaitFor(const std::function<bool()>& done, int timeoutMs = 10000)
{
    return QTest::qWaitFor(done, timeoutMs);
}

// Each header in extra must bring its own line end, as in "X-A: 1\r\n"; the last "\r\n" added here
// is the blank line that ends the request.
inline QByteArray RfcRequest(const QByteArray& extra = {})
{
    return "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\n"
           "Origin: chrome-extension://lockmere-test-extension-origin\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
           "User-Agent: the agent's own tests\r\n" +
           extra + "\r\n";
}

// A peer that writes raw bytes and reads what comes back, spinning the event loop meanwhile.
class TRawClient
{
  public:
    explicit TRawClient(quint16 port)
    {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        // The system completes the connection from the listen queue, so this blocking wait needs
        // no turn of the server's loop.
        EXPECT_TRUE(m_socket.waitForConnected(5000));
        QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] { m_received += m_socket.readAll(); });
    }
    void Send(const QByteArray& bytes)
    {
        m_socket.write(bytes);
        m_socket.flush();
    }
    // Completes the RFC 6455 handshake.
    bool Open()
    {
        Send(RfcRequest());
        if (!WaitFor([this] { return m_received.contains("\r\n\r\n"); }))
            return false;
        const bool ok = m_received.startsWith("HTTP/1.1 101 Switching Protocols\r\n");
        // Drops the answer through its blank line and keeps the rest: with the blank line at index
        // 120, 124 bytes go, and frames that came along stay for Take.
        m_received.remove(0, m_received.indexOf("\r\n\r\n") + 4);
        return ok;
    }
    // Waits until `size` bytes have come, and takes them.
    QByteArray Take(qsizetype size, int timeoutMs = 10000)
    {
        // The wait's result is not passed on: if 2 of 4 bytes have come by the timeout, those 2
        // are returned, so callers must check the size.
        WaitFor([&] { return m_received.size() >= size; }, timeoutMs);
        const QByteArray taken = m_received.left(size);
        m_received.remove(0, taken.size());
        return taken;
    }
    bool WaitClosed(int timeoutMs = 10000)
    {
        return WaitFor([this] { return m_socket.state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
    }
    QByteArray& Received() { return m_received; }
    QTcpSocket& Socket() { return m_socket; }

  private:
    QTcpSocket m_socket;
    QByteArray m_received;
};

// Runs Debian's python with `args` while this thread's loop goes on serving.
struct TPeerRun
{
    // Stays -1 for a peer that did not start, crashed or was killed at the timeout.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

inline TPeerRun RunPeer(const QStringList& args, int timeoutMs = 60000)
{
    QProcess process;
    process.start(QStringLiteral(LM_PYTHON), QStringList{ScriptPath("ws_peer.py")} + args);
    TPeerRun run;
    if (!process.waitForStarted(10000))
        return run;
    QSignalSpy finished(&process, &QProcess::finished);
    if (!finished.wait(timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

} // namespace lm::test
