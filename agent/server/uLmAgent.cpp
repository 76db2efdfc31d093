/*
 * Joins a WebSocket server to the agent: the constructor hooks the server's events, a new
 * connection is judged by the checks, and the outcome goes to the log. Message texts are handed to
 * the subclass's HandleMessage, and a disconnect may lock the vault. The vault is not kept here
 * but asked of the owner's callback at each use. The connection searches walk the server's list
 * from its end.
 */
#include "agent/server/uLmAgent.h"

#include "agent/app/uLog.h"
#include "vault/uKeychain.h"

namespace lm {

TLmCustomAgent::TLmCustomAgent(TGetVaultEvent getVault, QObject* mainWindow, TAgentEnvironment environment)
    : m_server(std::make_unique<TWebSocketServer>()), m_getVault(std::move(getVault)),
      m_mainWindow(mainWindow), m_environment(std::move(environment))
{
    // An environment built by hand may carry an empty probe, which the first check would
    // dereference.
    if (!m_environment.probe)
        m_environment.probe = std::make_shared<TSystemPeerProbe>();
    // The environment's own default leaves this empty, so the fallback is set here, before the
    // disconnect hook can call it.
    if (!m_environment.lockVault)
        m_environment.lockVault = [](TKeychain& vault) { vault.Lock(5); };
    m_server->SetOnLog([this](const QString& text, int level) { OnServerLog(text, level); });
    m_server->SetOnConnect([this](TWebSocketConnection& c, bool& accept) { OnConnect(c, accept); });
    m_server->SetOnMessage(
        [this](TWebSocketConnection& c, const QByteArray& text) { HandleMessage(c, text); });
    m_server->SetOnDisconnect([this](TWebSocketConnection& c) { OnDisconnect(c); });
}

TLmCustomAgent::~TLmCustomAgent()
{
    // The server's connections call back into the agent as they go.
    m_server->SetOnDisconnect({});
    m_server->SetOnMessage({});
    // As the first member declared, the server would otherwise be destroyed last, after the
    // environment and the callbacks. Ending it here lets its log hook, which is still set, find a
    // whole agent.
    m_server.reset();
}

TCheckInput TLmCustomAgent::CheckInputOf(TWebSocketConnection& connection)
{
    TCheckInput input;
    input.hasServer = m_server != nullptr;
    input.pauseCount = m_server ? m_server->PauseCount() : 0;
    // Without a socket the address stays empty and the ports 0; the check then denies, as it wants
    // exactly 127.0.0.1.
    if (const QTcpSocket* socket = connection.Client().Socket()) {
        input.peerAddress = socket->peerAddress().toString();
        input.peerPort = socket->peerPort();
        // Our end of the accepted socket. With peerPort it names the browser's socket in the owner
        // lookup, where local and remote change places.
        input.serverPort = socket->localPort();
    }
    input.handshakeComplete = connection.HandshakeComplete();
    input.kind = ConnectionKind(&connection);
    input.verifyCodeSignature = m_environment.readSetting(siVerifyCodeSignature);
    input.verifyOrigin = m_environment.cmdLine.VerifyOrigin();
    return input;
}

quint16 TLmCustomAgent::CheckConnection(TWebSocketConnection& connection)
{
    return CheckConnectionBase(CheckInputOf(connection), *m_environment.probe);
}

void TLmCustomAgent::OnDisconnect(TWebSocketConnection& connection)
{
    TLmLog::Info(this, QStringLiteral("Disconnecting from %1").arg(connection.PeerName()));
    if (!m_environment.readSetting(siLockOnDisconnect))
        return;
    // Nothing is locked when the owner has no vault to give.
    if (TKeychain* vault = Vault())
        m_environment.lockVault(*vault);
}

// Forgets the last filled item of each connection, so FindConnectionByItem finds none until a
// later fill sets one again.
void TLmCustomAgent::LockStateChanged()
{
    for (int i = 0; m_server && i < m_server->Count(); ++i)
        m_server->Connection(i)->SetLastFilledItem({});
}

void TLmCustomAgent::BeginModal()
{
    if (m_onBeginModal)
        m_onBeginModal(*this);
}

void TLmCustomAgent::EndModal()
{
    if (m_onEndModal)
        m_onEndModal(*this);
}

TKeychain* TLmCustomAgent::GetVault(bool fromCache)
{
    return m_getVault ? m_getVault(*this, fromCache) : nullptr;
}

// Before the handshake is complete the origin is not consulted and the kind is 0, so a search for
// bkUnknown also finds connections still in their handshake.
quint8 TLmCustomAgent::ConnectionKind(const TWebSocketConnection* connection)
{
    if (!connection || !connection->HandshakeComplete())
        return bkUnknown;
    return BrowserKind(connection->Origin());
}

QString TLmCustomAgent::BrowserName(const TWebSocketConnection* connection)
{
    return BrowserKindName(ConnectionKind(connection));
}

TWebSocketConnection* TLmCustomAgent::FindConnectionByWindow(HWND window) const
{
    for (int i = m_server->Count() - 1; i >= 0; --i)
        if (m_server->Connection(i)->BrowserWindow() == window)
            return m_server->Connection(i);
    return nullptr;
}

TWebSocketConnection* TLmCustomAgent::FindConnectionByKind(quint8 kind)
{
    for (int i = m_server->Count() - 1; i >= 0; --i)
        if (ConnectionKind(m_server->Connection(i)) == kind)
            return m_server->Connection(i);
    return nullptr;
}

TWebSocketConnection* TLmCustomAgent::FindConnectionByItem(const QByteArray& uuid) const
{
    // LockStateChanged stores an empty uuid, so searching for one would match a connection with no
    // filled item.
    if (uuid.isEmpty())
        return nullptr;
    for (int i = m_server->Count() - 1; i >= 0; --i)
        if (m_server->Connection(i)->LastFilledItem() == uuid)
            return m_server->Connection(i);
    return nullptr;
}

TLmMessage TLmCustomAgent::NewMessage()
{
    return TLmMessage(ProtocolVersion());
}

// Reason 2 for peer P gives "Denying connection from P. Invalid code signature." and then "Denying
// connection from P"; a reason without a text of its own gives the second line alone.
QStringList TLmCustomAgent::DenialLines(const QString& peerName, quint8 reason)
{
    const QString denial = QStringLiteral("Denying connection from %1").arg(peerName);
    QStringList lines;
    switch (reason) {
    case crUnknownBundle:
        lines << QStringLiteral("%1. Unknown bundle.").arg(denial);
        break;
    case crInvalidSignature:
        lines << QStringLiteral("%1. Invalid code signature.").arg(denial);
        break;
    case crInvalidUserToken:
        lines << QStringLiteral("%1. Invalid user token.").arg(denial);
        break;
    case crInvalidSession:
        lines << QStringLiteral("%1. Invalid session.").arg(denial);
        break;
    default:
        break;
    }
    lines << denial;
    return lines;
}

void TLmCustomAgent::OnConnect(TWebSocketConnection& connection, bool& accept)
{
    // The call is virtual, so a subclass's stricter check decides here too. An invalid session
    // comes back as 0x0400: low byte 0 denies, high byte 4 picks the log line.
    const quint16 result = CheckConnection(connection);
    accept = CheckAccepted(result);
    if (accept) {
        TLmLog::Info(this, QStringLiteral("Connecting to %1").arg(connection.PeerName()));
        return;
    }
    for (const QString& line : DenialLines(connection.PeerName(), CheckReason(result)))
        TLmLog::Warn(this, line);
}

void TLmCustomAgent::OnServerLog(const QString& text, int level)
{
    QString line = text;
    line.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    // Level 1 is a warning and 2 an error; any other number is logged as information.
    if (level == 1)
        TLmLog::Warn(this, line);
    else if (level == 2)
        TLmLog::Error(this, line);
    else
        TLmLog::Info(this, line);
}

} // namespace lm
