// The phone synchronisation's server: a websocket server on the first free of the fixed ports,
// behind our own TCP listener that answers a plain GET of the icon itself.
#pragma once

#include "integration/uWiFiSyncMessages.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace lm {

class TWiFiSyncServer : public QObject
{
  public:
    // The connection stays valid through the call, also when the phone hangs up meanwhile;
    // it then answers IsConnected false and sends nothing.
    using TMessageHandler = std::function<void(ISyncConnection& connection, const QByteArray& text)>;

    explicit TWiFiSyncServer(QObject* parent = nullptr);
    ~TWiFiSyncServer() override;

    // Listens on the first free port of the list; false (inactive) when every one is taken.
    bool Start(const QHostAddress& address = QHostAddress::Any);
    void Stop();
    bool IsActive() const;
    quint16 Port() const;
    void SetMessageHandler(TMessageHandler handler) { m_onMessage = std::move(handler); }
    void SetOnDisconnect(std::function<void()> handler) { m_onDisconnect = std::move(handler); }
    void SetOnError(std::function<void(const QString&)> handler) { m_onError = std::move(handler); }
    // The body of the answer to a GET of "icon.png".
    void SetIconPng(QByteArray png) { m_iconPng = std::move(png); }

  private:
    class TConnection;
    void Accept();
    void Route(QTcpSocket* socket);
    void Opened();
    // One message at a time: one that arrives while a handler waits on a prompt (a phone
    // retrying its handshake) waits its turn instead of running inside that prompt.
    // A handler's exception is told as the server's error, and the next message served.
    void Received(const std::weak_ptr<TConnection>& connection, const QByteArray& text);
    void Failed(const QString& error);

    std::unique_ptr<QTcpServer> m_tcp;
    std::unique_ptr<QWebSocketServer> m_ws;
    std::vector<std::shared_ptr<TConnection>> m_connections;
    std::deque<std::pair<std::weak_ptr<TConnection>, QByteArray>> m_waiting;
    bool m_handling = false;
    TMessageHandler m_onMessage;
    std::function<void()> m_onDisconnect;
    std::function<void(const QString&)> m_onError;
    QByteArray m_iconPng;
};

} // namespace lm
