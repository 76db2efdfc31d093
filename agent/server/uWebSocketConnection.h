// One accepted WebSocket client: its handshake, its frames, its own nested pause, and what
// the agent sends it. Lives on the main thread, owned by the server.
#pragma once

#include "agent/server/uLmConnection.h"
#include "agent/server/uLmSocketClient.h"
#include "agent/server/uWebSocketFrameReader.h"
#include "agent/server/uWebSocketHandshake.h"
#include "agent/server/uWebSocketTypes.h"
#include "platform/win/WinTypes.h"

#include <QByteArray>
#include <QObject>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QTcpSocket;

namespace lm {

class TWebSocketConnection : public QObject, public ILmConnection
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

    void SetCapabilities(QStringList capabilities) { m_capabilities.SetItems(std::move(capabilities)); }
    bool HasCapability(QStringView name) const { return m_capabilities.Contains(name); }

    QString ExtId() const override { return m_extId; }
    void SetExtId(const QString& id) override { m_extId = id; }
    QString Origin() const override { return m_request.origin; }
    QObject* ConnectionObject() override { return this; }
    TAuthInfo& AuthInfo() override { return m_authInfo; }
    TCapabilities& Capabilities() override { return m_capabilities; }
    QString Code() const override { return m_code; }
    void SetCode(const QString& code) override { m_code = code; }
    quint8 AuthState() const override { return m_authState; }
    void SetAuthState(quint8 state) override { m_authState = state; }
    int MessageNumber() const override { return m_messageNumber; }
    void SetMessageNumber(int number) override { m_messageNumber = number; }
    void Drop() override { DisconnectClient(); }
    // A peer that sent its close while one of its messages is handled has gone too: its close is
    // read only after that message, which may wait on a window for as long as the user takes.
    bool Gone() const override { return m_gone || Disconnecting() || PeerSentClose(); }
    TReplayGuard* Replays() override { return &m_replays; }
    std::unique_ptr<TKeptKeys>* KeptKeys() override { return &m_keptKeys; }

    // The browser window the connection is bound to, and the item last filled through it.
    HWND BrowserWindow() const { return m_browserWindow; }
    void SetBrowserWindow(HWND window) { m_browserWindow = window; }
    const QByteArray& LastFilledItem() const { return m_lastFilledItem; }
    void SetLastFilledItem(const QByteArray& uuid) { m_lastFilledItem = uuid; }

    bool HandshakeComplete() const { return m_handshakeComplete; }
    const TWebSocketRequest& Request() const { return m_request; }
    const TFrameInfo* FrameInfo() const { return m_reader ? &m_reader->Info() : nullptr; }
    QString PeerName() const { return m_client.PeerName(); }
    TLmSocketClient& Client() { return m_client; }

    void SetLog(TWsLog log) { m_log = std::move(log); }
    // What the server's connections may hold together; set before the handshake ends.
    void SetBudget(std::shared_ptr<TWsBudget> budget) { m_budget = std::move(budget); }
    // Called for each whole message once the handshake is complete.
    void SetMessageHandler(TMessageHandler handler) { m_onMessage = std::move(handler); }

    // Reads what has come and acts on it.
    void DataAvailable();
    // Ends a handshake, frame or close that has waited too long.
    void CheckTimeouts();
    // Closes the socket once what was sent has gone out; cut off if that takes too long.
    void DisconnectClient();
    bool Disconnecting() const { return m_closingStart.has_value(); }
    // Frees the connection once no message of it is being handled: a handler may be inside a
    // window's event loop with this connection and its reader on the stack.
    void Release();
    // May give its place to a newcomer: neither paired, nor being handled, nor on its way out.
    bool MayMakeRoom() const { return m_authState == asNone && !m_processing && !m_gone && !Disconnecting(); }
    // Waits for its pairing window with a code shown in the browser.
    bool Pairing() const { return !m_code.isEmpty(); }
    // When the peer last sent a byte.
    qint64 LastHeard() const { return m_lastHeard; }
    // A handshake, frame or close is under way and has a time limit.
    bool WaitsOnClock() const;

  signals:
    // The socket is gone; emitted once.
    void Disconnected(TWebSocketConnection* connection);
    // Something began that `CheckTimeouts` must end if it takes too long.
    void Waiting();

  private:
    void Log(const QString& text, int level) const;
    void Process();
    void ReadHandshake();
    void ReadFrames();
    void KeepUnread(qsizetype used);
    bool CanSend(bool disconnectIfLost);
    void OnSocketGone();
    void TellIfWaiting();
    bool PeerSentClose() const;

    TWsClock m_clock;
    TLmSocketClient m_client;
    TWsLog m_log;
    TMessageHandler m_onMessage;
    TCapabilities m_capabilities;
    TAuthInfo m_authInfo;
    QString m_extId;
    QString m_code;
    quint8 m_authState = asNone;
    int m_messageNumber = 0;
    HWND m_browserWindow;
    QByteArray m_lastFilledItem;
    TReplayGuard m_replays;
    std::unique_ptr<TKeptKeys> m_keptKeys;
    TWebSocketRequest m_request;
    bool m_handshakeComplete = false;
    std::optional<qint64> m_handshakeStart;
    std::optional<qint64> m_closingStart;
    std::optional<qint64> m_closeSentAt;
    // When the peer last sent a byte.
    qint64 m_lastHeard = 0;
    std::shared_ptr<TWsBudget> m_budget;
    std::unique_ptr<TWebSocketFrameReader> m_reader;
    QByteArray m_input;
    int m_pause = 0;
    bool m_processing = false;
    bool m_gone = false;
    bool m_released = false;
    // What the last look for a close frame saw, so that the same bytes are not looked at again.
    mutable qint64 m_lookedAt = -1;
    mutable bool m_peerSentClose = false;
};

} // namespace lm
