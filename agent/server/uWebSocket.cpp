/*
 * Listens on the local host, turns each accepted socket into a connection object and passes its
 * messages and its end to the hooks. The list of connections is the shared state: Accept adds to
 * it, OnDisconnected removes from it, and pausing, closing and timeouts walk through it. One timer
 * drives the time limits of all connections and runs only while one of them waits on the clock. A
 * connection leaves the list when its socket is gone, not when its closing begins.
 */
#include "agent/server/uWebSocket.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <algorithm>
#include <utility>

namespace lm {

namespace {

constexpr int kTimeoutCheckMs = 1000;

// Errors without a counterpart here become -1, so a failed listen never leaves the 0 that stands
// for success.
int WinsockError(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::AddressInUseError:
        return WSAEADDRINUSE;
    case QAbstractSocket::SocketAccessError:
        return WSAEACCES;
    case QAbstractSocket::SocketAddressNotAvailableError:
        return WSAEADDRNOTAVAIL;
    default:
        return -1;
    }
}

} // namespace

TWebSocketServer::TWebSocketServer(QObject* parent) : QObject(parent), m_clock(SteadyWsClock())
{
    connect(&m_listener, &QTcpServer::newConnection, this, &TWebSocketServer::OnNewConnection);
    connect(&m_listener, &QTcpServer::acceptError, this,
            [this](QAbstractSocket::SocketError) { Log(m_listener.errorString(), wsError); });
    m_timer.setInterval(kTimeoutCheckMs);
    connect(&m_timer, &QTimer::timeout, this, &TWebSocketServer::CheckTimeouts);
}

// The connections are children of this object and are deleted after this body. Both signal paths
// are cut before the abort, so no connection reports its end to a server half torn down; the
// disconnect hook is not called for them.
TWebSocketServer::~TWebSocketServer()
{
    m_timer.stop();
    if (m_listener.isListening())
        m_listener.close();
    const QList<TWebSocketConnection*> connections = std::exchange(m_connections, {});
    for (TWebSocketConnection* connection : connections) {
        connection->disconnect(this);
        if (QTcpSocket* socket = connection->Client().Socket()) {
            socket->disconnect(connection);
            socket->abort();
        }
    }
}

void TWebSocketServer::Log(const QString& text, int level) const
{
    if (m_onLog)
        m_onLog(text, level);
}

void TWebSocketServer::RecordError()
{
    m_lastError = WinsockError(m_listener.serverError());
    m_lastErrorText = m_listener.errorString();
}

// Asking for the state it is already in succeeds without touching the socket. Stopping closes only
// the listener; accepted connections live on.
bool TWebSocketServer::SetActive(bool on)
{
    if (on == IsListening())
        return true;
    if (!on) {
        m_listener.close();
        return true;
    }
    if (!m_listener.listen(QHostAddress(QHostAddress::LocalHost), m_port)) {
        RecordError();
        return false;
    }
    m_lastError = 0;
    m_lastErrorText.clear();
    // Pause may have been called before listening began, so the count is applied to the new
    // listener here.
    if (m_pause > 0)
        m_listener.pauseAccepting();
    return true;
}

// A change of port while listening stops the listener, and the caller must call SetActive(true) to
// listen on the new one.
void TWebSocketServer::SetPort(quint16 port)
{
    if (IsListening() && m_listener.serverPort() == port)
        return;
    if (IsListening())
        SetActive(false);
    m_port = port;
}

quint16 TWebSocketServer::Port() const
{
    return IsListening() ? m_listener.serverPort() : m_port;
}

void TWebSocketServer::Pause()
{
    if (++m_pause == 1)
        m_listener.pauseAccepting();
    for (TWebSocketConnection* connection : m_connections)
        connection->Pause();
}

// A resume without a matching pause is ignored, so the count cannot fall below 0. After two
// pauses, the first resume leaves the listener paused.
void TWebSocketServer::Resume()
{
    if (m_pause == 0)
        return;
    if (--m_pause == 0)
        m_listener.resumeAccepting();
    for (TWebSocketConnection* connection : m_connections)
        connection->Resume();
}

void TWebSocketServer::CloseAll()
{
    for (TWebSocketConnection* connection : m_connections) {
        if (connection->HandshakeComplete())
            connection->SendClose(kWsCloseNormal);
    }
}

void TWebSocketServer::Disconnect(TWebSocketConnection& connection, std::uint16_t code)
{
    // The close frame must go first: once DisconnectClient has run, the connection counts as
    // disconnecting and refuses to send.
    if (code != 0 && connection.HandshakeComplete())
        connection.SendClose(code);
    connection.DisconnectClient();
}

int TWebSocketServer::IndexOf(const TWebSocketConnection* connection) const
{
    return int(m_connections.indexOf(connection));
}

// Accept hands the clock to each connection as it is made, so a new clock reaches only later
// connections. An empty one brings back the steady clock.
void TWebSocketServer::SetClock(TWsClock clock)
{
    m_clock = clock ? std::move(clock) : SteadyWsClock();
}

void TWebSocketServer::CheckTimeouts()
{
    // A timeout can end a connection and take it out of the list during the walk, so the walk uses
    // a copy and skips those no longer listed.
    const QList<TWebSocketConnection*> connections = m_connections;
    for (TWebSocketConnection* connection : connections) {
        if (m_connections.contains(connection))
            connection->CheckTimeouts();
    }
    if (std::ranges::none_of(m_connections, &TWebSocketConnection::WaitsOnClock))
        m_timer.stop();
}

// Starting a running QTimer begins its interval anew, so frequent calls would keep putting off the
// check.
void TWebSocketServer::WatchClock()
{
    if (!m_timer.isActive())
        m_timer.start();
}

void TWebSocketServer::OnNewConnection()
{
    // One signal can stand for several pending clients, so the queue is emptied.
    while (QTcpSocket* socket = m_listener.nextPendingConnection())
        Accept(socket);
}

int TWebSocketServer::LiveCount() const
{
    return int(std::ranges::count_if(m_connections,
                                     [](const TWebSocketConnection* c) { return !c->Disconnecting(); }));
}

bool TWebSocketServer::MakeRoom()
{
    if (LiveCount() < kWsMaxConnections)
        return true;
    // Paired clients are served first, then pairing ones: the one silent longest of the rest
    // makes room, so that idle peers cannot keep a paired extension out.
    const auto rank = [](const TWebSocketConnection* c) { return std::pair(c->Pairing(), c->LastHeard()); };
    TWebSocketConnection* idlest = nullptr;
    for (TWebSocketConnection* connection : m_connections)
        if (connection->MayMakeRoom() && (!idlest || rank(connection) < rank(idlest)))
            idlest = connection;
    if (!idlest)
        return false;
    Log(QStringLiteral("Too many connections (%1). Dropping the idle %2.")
            .arg(LiveCount())
            .arg(idlest->PeerName()),
        wsWarning);
    // This marks the connection as disconnecting, so LiveCount drops at once although the socket
    // may still be closing.
    Disconnect(*idlest, kWsCloseNormal);
    return true;
}

void TWebSocketServer::Accept(QTcpSocket* socket)
{
    if (!MakeRoom()) {
        Log(QStringLiteral("Too many connections (%1). Refusing %2:%3.")
                .arg(LiveCount())
                .arg(socket->peerAddress().toString())
                .arg(socket->peerPort()),
            wsWarning);
        socket->abort();
        socket->deleteLater();
        return;
    }
    auto* connection = new TWebSocketConnection(socket, m_clock, this);
    connection->SetBudget(m_budget);
    bool accept = true;
    // The hook runs before the connection is listed, so IndexOf gives -1 for it here, and a
    // refused client gets no disconnect event.
    if (m_onConnect)
        m_onConnect(*connection, accept);
    if (!accept) {
        // Without this, the abort would call back into the connection about to be deleted. The
        // socket is its child and goes with it.
        socket->disconnect(connection);
        socket->abort();
        delete connection; // NOLINT(cppcoreguidelines-owning-memory): refused before the server took it
        return;
    }
    // These handlers look up the server's hooks at each call, so a hook set later also serves
    // connections already open.
    connection->SetLog([this](const QString& text, int level) { Log(text, level); });
    connection->SetMessageHandler([this](TWebSocketConnection& from, const QByteArray& text) {
        if (m_onMessage)
            m_onMessage(from, text);
    });
    connect(connection, &TWebSocketConnection::Disconnected, this, &TWebSocketServer::OnDisconnected);
    connect(connection, &TWebSocketConnection::Waiting, this, &TWebSocketServer::WatchClock);
    m_connections.append(connection);
    WatchClock();
    // The socket may have closed or received bytes before its signals were connected, and those
    // signals do not come again. Both cases are queued, so they run after Accept has returned, and
    // are dropped if the connection is deleted first.
    if (socket->state() != QAbstractSocket::ConnectedState)
        QMetaObject::invokeMethod(
            connection, [this, connection] { OnDisconnected(connection); }, Qt::QueuedConnection);
    else if (socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(connection, &TWebSocketConnection::DataAvailable, Qt::QueuedConnection);
}

// The removal comes first, so a second report finds nothing and the hook sees a list without this
// connection. The object is still whole during the hook, as Release comes last.
void TWebSocketServer::OnDisconnected(TWebSocketConnection* connection)
{
    if (!m_connections.removeOne(connection))
        return;
    if (m_onDisconnect)
        m_onDisconnect(*connection);
    connection->Release();
}

} // namespace lm
