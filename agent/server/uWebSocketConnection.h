// One accepted WebSocket client: its handshake, its frames, its own nested pause, and what
// the agent sends it. Lives on the main thread, owned by the server.
#pragma once

#include "agent/server/uLmSocketClient.h"
#include "agent/server/uWebSocketFrameReader.h"
#include "agent/server/uWebSocketHandshake.h"
#include "agent/server/uWebSocketTypes.h"

#include <QByteArray>
#include <QObject>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QTcpSocket;

namespace lm {

class TWebSocketConnection : public QObject
{
    Q_OBJECT

  public:
    using TMessageHandler = std::function<void(TWebSocketConnection& connection, const QByteArray& text)>;

    // Takes `socket` as its child; the handshake's time starts now.
    TWebSocketConnection(QTcpSocket* socket, TWsClock clock, QObject* parent = nullptr);
    ~TWebSocketConnection() override;

    // One text message; nothing for empty text.
    void SendText(QByteArrayView text);
    void SendClose(std::uint16_t code);

    // Nested: reading stops at the first pause and starts again at the last resume; bytes
    // that come meanwhile wait.
    void Pause();
    void Resume();
    int PauseCount() const { return m_pause; }

    void SetCapabilities(QStringList capabilities) { m_capabilities = std::move(capabilities); }
    bool HasCapability(QStringView name) const { return m_capabilities.contains(name); }

    bool HandshakeComplete() const { return m_handshakeComplete; }
    const TWebSocketRequest& Request() const { return m_request; }
    const TFrameInfo* FrameInfo() const { return m_reader ? &m_reader->Info() : nullptr; }
    QString PeerName() const { return m_client.PeerName(); }
    TLmSocketClient& Client() { return m_client; }

    void SetLog(TWsLog log) { m_log = std::move(log); }
    // Called for each whole message once the handshake is complete.
    void SetMessageHandler(TMessageHandler handler) { m_onMessage = std::move(handler); }

    // Reads what has come and acts on it.
    void DataAvailable();
    // Ends a handshake, frame or close that has waited too long.
    void CheckTimeouts();
    // Closes the socket once what was sent has gone out; cut off if that takes too long.
    void DisconnectClient();
    bool Disconnecting() const { return m_closingStart.has_value(); }

  signals:
    // The socket is gone; emitted once.
    void Disconnected(TWebSocketConnection* connection);

  private:
    void Log(const QString& text, int level) const;
    void Process();
    void ReadHandshake();
    void ReadFrames();
    void KeepUnread(qsizetype used);
    bool CanSend(bool disconnectIfLost);
    void OnSocketGone();

    TWsClock m_clock;
    TLmSocketClient m_client;
    TWsLog m_log;
    TMessageHandler m_onMessage;
    QStringList m_capabilities;
    TWebSocketRequest m_request;
    bool m_handshakeComplete = false;
    std::optional<qint64> m_handshakeStart;
    std::optional<qint64> m_closingStart;
    std::optional<qint64> m_closeSentAt;
    std::unique_ptr<TWebSocketFrameReader> m_reader;
    QByteArray m_input;
    int m_pause = 0;
    bool m_processing = false;
    bool m_gone = false;
};

} // namespace lm
