// The agent's WebSocket server: a listening socket on 127.0.0.1, its connections, nested
// pausing while the agent shows a modal window, and the events the agent hooks. Our own code
// over QTcpServer, since the handshake and frames it must speak (hixie-76 among them) are not
// what Qt WebSockets offers.
#pragma once

#include "agent/server/uWebSocketConnection.h"
#include "agent/server/uWebSocketTypes.h"

#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>

namespace lm {

// Winsock's codes, which the agent's callers test for.
constexpr int WSAEACCES = 10013;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;

class TWebSocketServer : public QObject
{
    Q_OBJECT

  public:
    using TLogEvent = std::function<void(const QString& text, int level)>;
    // `accept` comes in true; false turns the client away.
    using TConnectEvent = std::function<void(TWebSocketConnection& connection, bool& accept)>;
    using TMessageEvent = std::function<void(TWebSocketConnection& connection, const QByteArray& text)>;
    using TDisconnectEvent = std::function<void(TWebSocketConnection& connection)>;

    explicit TWebSocketServer(QObject* parent = nullptr);
    ~TWebSocketServer() override;

    void SetOnLog(TLogEvent event) { m_onLog = std::move(event); }
    void SetOnConnect(TConnectEvent event) { m_onConnect = std::move(event); }
    void SetOnMessage(TMessageEvent event) { m_onMessage = std::move(event); }
    void SetOnDisconnect(TDisconnectEvent event) { m_onDisconnect = std::move(event); }

    // Listens on 127.0.0.1 at the set port, or stops. False when the port cannot be bound,
    // with LastError set (WSAEADDRINUSE when another program has it).
    bool SetActive(bool on);
    bool IsListening() const { return m_listener.isListening(); }
    // Port 0 lets the system choose.
    void SetPort(quint16 port);
    // The bound port while listening, else the set one.
    quint16 Port() const;
    int LastError() const { return m_lastError; }
    QString LastErrorText() const { return m_lastErrorText; }

    // Nested: the first pause stops accepting and each pause pauses every connection.
    void Pause();
    void Resume();
    int PauseCount() const { return m_pause; }

    // A close frame with status 1000 to every connection whose handshake is complete.
    void CloseAll();
    // With a code other than 0 and a complete handshake, a close frame first; then the
    // client is disconnected.
    void Disconnect(TWebSocketConnection& connection, std::uint16_t code);

    int Count() const { return int(m_connections.size()); }
    TWebSocketConnection* Connection(int index) const { return m_connections.value(index); }
    int IndexOf(const TWebSocketConnection* connection) const;

    // The clock that handshakes and frames are timed by; checked every second while a
    // connection waits on it.
    void SetClock(TWsClock clock);
    void CheckTimeouts();
    // The bytes the unfinished messages of all connections hold, and their limit.
    TWsBudget& Budget() { return *m_budget; }
    bool WatchesClock() const { return m_timer.isActive(); }

  private:
    void Log(const QString& text, int level) const;
    void OnNewConnection();
    void Accept(QTcpSocket* socket);
    // Connections that are not on their way out.
    int LiveCount() const;
    // False when the limit is reached and every connection is paired or pairing.
    bool MakeRoom();
    void OnDisconnected(TWebSocketConnection* connection);
    void RecordError();
    void WatchClock();

    QTcpServer m_listener;
    QList<TWebSocketConnection*> m_connections;
    QTimer m_timer;
    TWsClock m_clock;
    TLogEvent m_onLog;
    TConnectEvent m_onConnect;
    TMessageEvent m_onMessage;
    TDisconnectEvent m_onDisconnect;
    std::shared_ptr<TWsBudget> m_budget = std::make_shared<TWsBudget>();
    int m_pause = 0;
    quint16 m_port = 0;
    int m_lastError = 0;
    QString m_lastErrorText;
};

} // namespace lm
