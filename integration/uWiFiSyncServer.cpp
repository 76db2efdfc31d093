/*
 * Accepts phone connections on one TCP port and serves their messages one after another. Accept
 * watches each new socket, and Route looks at its request head to either answer it as plain HTTP
 * or pass it to the websocket server, whose finished handshakes arrive in Opened. Text messages
 * then go by a queued signal to Received, which lines them up in m_waiting and calls the message
 * handler for one at a time. The handler may run a nested event loop, so connections are shared
 * between m_connections and the running call, and everyone else holds them weakly.
 */
#include "integration/uWiFiSyncServer.h"

#include "foundation/uExceptions.h"
#include "integration/uWiFiSyncProtocol.h"

#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

#include <utility>

namespace lm {

namespace {

// A request head larger than this is no GET we answer.
constexpr qsizetype kMaxHead = 16 * 1024;

} // namespace

// Wraps one websocket for the message handler and can outlive it. It does not own the socket: once
// that is deleted the QPointer turns null, and the methods do nothing or answer with empty values.
class TWiFiSyncServer::TConnection final : public ISyncConnection
{
  public:
    explicit TConnection(QWebSocket* socket) : Socket(socket) {}
    void SendText(const QByteArray& text) override
    {
        if (Socket)
            Socket->sendTextMessage(QString::fromLatin1(text));
    }
    void Close(int code) override
    {
        if (Socket)
            Socket->close(QWebSocketProtocol::CloseCode(code));
    }
    bool IsConnected() const override { return Socket && Socket->state() == QAbstractSocket::ConnectedState; }
    QString PeerHost() const override { return Socket ? Socket->peerAddress().toString() : QString(); }

    QPointer<QWebSocket> Socket;
    // Message handlers running for this connection; its socket is not deleted under them.
    int Busy = 0;
    // Set when the phone hangs up while Busy is above 0; the release guard in Received then
    // deletes the socket.
    bool DeleteWhenIdle = false;
};

// The websocket server never listens itself. It gets its sockets from Route through
// handleConnection, which lets one port serve both the icon and the synchronisation.
TWiFiSyncServer::TWiFiSyncServer(QObject* parent)
    : QObject(parent), m_tcp(std::make_unique<QTcpServer>()),
      m_ws(std::make_unique<QWebSocketServer>(QStringLiteral("Lockmere"), QWebSocketServer::NonSecureMode))
{
    connect(m_tcp.get(), &QTcpServer::newConnection, this, &TWiFiSyncServer::Accept);
    connect(m_ws.get(), &QWebSocketServer::newConnection, this, &TWiFiSyncServer::Opened);
    connect(m_ws.get(), &QWebSocketServer::serverError, this, [this](QWebSocketProtocol::CloseCode) {
        if (m_onError)
            m_onError(m_ws->errorString());
    });
}

TWiFiSyncServer::~TWiFiSyncServer()
{
    Stop();
}

bool TWiFiSyncServer::Start(const QHostAddress& address)
{
    // A second Start changes nothing, even with another address; call Stop first to move the
    // listener.
    if (m_tcp->isListening())
        return true;
    for (int port : kWiFiSyncPorts)
        if (m_tcp->listen(address, quint16(port)))
            return true;
    return false;
}

void TWiFiSyncServer::Stop()
{
    m_tcp->close();
    m_waiting.clear();
    // An abort reports the disconnection at once; its handler must not walk this list meanwhile.
    const std::vector<std::shared_ptr<TConnection>> connections = std::exchange(m_connections, {});
    for (const auto& connection : connections)
        if (QWebSocket* socket = connection->Socket) {
            // Cut off before the abort, so the disconnected handler does not run and
            // m_onDisconnect is not called for connections ended by Stop.
            disconnect(socket, nullptr, this, nullptr);
            socket->abort();
            socket->deleteLater();
        }
}

bool TWiFiSyncServer::IsActive() const
{
    return m_tcp->isListening();
}

quint16 TWiFiSyncServer::Port() const
{
    return m_tcp->isListening() ? m_tcp->serverPort() : 0;
}

void TWiFiSyncServer::Accept()
{
    while (QTcpSocket* socket = m_tcp->nextPendingConnection()) {
        // Taken from the listener, which would otherwise own the socket as its child.
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Route(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

// Peeks at the request head: a plain GET of the icon is answered here, anything else is handed
// to the websocket server whole.
void TWiFiSyncServer::Route(QTcpSocket* socket)
{
    // Peeking leaves the bytes in the socket, so the websocket server can still read the complete
    // handshake from its start.
    const QByteArray head = socket->peek(kMaxHead);
    const qsizetype end = head.indexOf("\r\n\r\n");
    // The head is not complete yet: wait for the next readyRead, which peeks from the beginning
    // again. Once 16 KiB are there without a blank line, the routing goes ahead with what has
    // come.
    if (end < 0 && head.size() < kMaxHead)
        return;
    // The routing is decided once; data arriving later must not start it again.
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    const QByteArray requestLine = head.left(head.indexOf("\r\n"));
    const bool upgrade = head.toLower().contains("upgrade: websocket");
    if (requestLine.startsWith("GET ") && !upgrade) {
        // For "GET /icon.png HTTP/1.1" this is "/icon.png". With no second word, value() gives an
        // empty array and the answer is 404.
        const QByteArray document = requestLine.split(' ').value(1);
        QByteArray answer;
        if (document.contains("icon.png"))
            answer = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                     QByteArray::number(m_iconPng.size()) + "\r\nConnection: close\r\n\r\n" + m_iconPng;
        else
            answer = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        socket->write(answer);
        // Closes only after the pending answer is written; the disconnected signal then deletes
        // the socket.
        socket->disconnectFromHost();
        return;
    }
    // Every connection goes, including the deleteLater set in Accept, since from here on the
    // websocket server manages the socket's life.
    disconnect(socket, nullptr, nullptr, nullptr);
    socket->setParent(nullptr);
    m_ws->handleConnection(socket);
}

void TWiFiSyncServer::Opened()
{
    while (QWebSocket* socket = m_ws->nextPendingConnection()) {
        socket->setParent(this);
        socket->setMaxAllowedIncomingMessageSize(quint64(kWiFiMaxMessageSize));
        socket->setMaxAllowedIncomingFrameSize(quint64(kWiFiMaxMessageSize));
        auto connection = std::make_shared<TConnection>(socket);
        m_connections.push_back(connection);
        // Weak, so the lambdas do not keep a connection alive. A message delivered after its phone
        // has hung up finds nothing to lock and is dropped in Received.
        const std::weak_ptr<TConnection> held = connection;
        // The handler may wait on a prompt (its own event loop) while the phone hangs up. It runs
        // after the socket's own signal has returned, as the socket cannot be re-entered there,
        // and holds the connection, and the socket, until it returns.
        connect(
            socket, &QWebSocket::textMessageReceived, this,
            [this, held](const QString& text) { Received(held, text.toUtf8()); }, Qt::QueuedConnection);
        // Takes the connection off the list at once, but leaves the socket to the release guard in
        // Received while a handler still uses it. The callback comes last, when the list no longer
        // holds this connection.
        connect(socket, &QWebSocket::disconnected, this, [this, held, socket] {
            const std::shared_ptr<TConnection> connection = held.lock();
            std::erase(m_connections, connection);
            if (connection && connection->Busy > 0)
                connection->DeleteWhenIdle = true;
            else
                socket->deleteLater();
            if (m_onDisconnect)
                m_onDisconnect();
        });
    }
}

void TWiFiSyncServer::Received(const std::weak_ptr<TConnection>& held, const QByteArray& text)
{
    // Queued before the test, so a call made from inside a handler's event loop only leaves its
    // message here, and the outer loop below picks it up in order of arrival.
    m_waiting.emplace_back(held, text);
    if (m_handling)
        return;
    m_handling = true;
    // However a handler ends, the next message is served.
    const auto idle = qScopeGuard([this] { m_handling = false; });
    while (!m_waiting.empty()) {
        // Moved out and popped before the handler runs, because nested calls may append to the
        // queue meanwhile.
        auto [weak, message] = std::move(m_waiting.front());
        m_waiting.pop_front();
        // This strong reference keeps the connection object alive through the handler even after
        // the disconnected handler has erased it from the list.
        const std::shared_ptr<TConnection> connection = weak.lock();
        if (!connection || !m_onMessage)
            continue;
        ++connection->Busy;
        // Declared after the strong reference and so run before it is released, also when the
        // handler throws.
        const auto release = qScopeGuard([&connection] {
            if (--connection->Busy == 0 && connection->DeleteWhenIdle && connection->Socket)
                connection->Socket->deleteLater();
        });
        try {
            m_onMessage(*connection, message);
        } catch (const ELockmere& e) {
            Failed(e.Message());
        } catch (const std::exception& e) {
            Failed(QString::fromUtf8(e.what()));
        }
    }
}

void TWiFiSyncServer::Failed(const QString& error)
{
    if (m_onError)
        m_onError(error);
}

} // namespace lm
