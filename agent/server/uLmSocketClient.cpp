#include "agent/server/uLmSocketClient.h"

#include <QHostAddress>

#include <cerrno>
#include <sys/socket.h>

namespace lm {

namespace {

constexpr char kSentStraight[] = "lmSentStraight";

} // namespace

TLmSocketClient::TLmSocketClient(QTcpSocket* socket) : m_socket(socket)
{
    if (!m_socket)
        return;
    m_socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, kReceiveBuffer);
    m_socket->setReadBufferSize(kReceiveBuffer);
}

QString TLmSocketClient::PeerName() const
{
    if (!m_socket)
        return {};
    return QStringLiteral("%1:%2").arg(m_socket->peerAddress().toString()).arg(m_socket->peerPort());
}

QAbstractSocket::SocketState TLmSocketClient::State() const
{
    if (!m_socket)
        return QAbstractSocket::UnconnectedState;
    const QAbstractSocket::SocketState state = m_socket->state();
    return m_closing && state == QAbstractSocket::ConnectedState ? QAbstractSocket::ClosingState : state;
}

qint64 TLmSocketClient::BytesAvailable() const
{
    return m_socket ? m_socket->bytesAvailable() : 0;
}

void TLmSocketClient::ReadAvailable(QByteArray& buffer)
{
    if (!m_socket)
        return;
    const qint64 available = m_socket->bytesAvailable();
    if (available <= 0)
        return;
    const qsizetype start = buffer.size();
    buffer.resize(start + qsizetype(available));
    const qint64 got = m_socket->read(buffer.data() + start, available);
    buffer.resize(start + qsizetype(qMax<qint64>(got, 0)));
}

void TLmSocketClient::Send(QByteArrayView bytes)
{
    if (!m_socket || !IsConnected() || bytes.isEmpty())
        return;
    // Qt's write buffer keeps a drained chunk for the next write, and with it the fill answers
    // that passed through it: what the kernel takes at once goes to it straight, and only the
    // rest (a peer that does not read) waits in that buffer, behind which nothing may pass. A
    // plain TCP socket only: a subclass (TLS) puts its own layer between the bytes and the fd.
    const qintptr fd = m_socket->socketDescriptor();
    if (fd >= 0 && m_socket->metaObject() == &QTcpSocket::staticMetaObject && m_socket->bytesToWrite() == 0) {
        ssize_t sent;
        do
            sent = ::send(int(fd), bytes.data(), size_t(bytes.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        while (sent < 0 && errno == EINTR);
        if (sent > 0) {
            bytes = bytes.sliced(qsizetype(sent));
            MarkSentStraight();
        }
    }
    if (!bytes.isEmpty())
        m_socket->write(bytes.data(), bytes.size());
}

void TLmSocketClient::MarkSentStraight()
{
    if (SentStraight())
        return;
    m_socket->setProperty(kSentStraight, true);
    QMetaObject::invokeMethod(
        m_socket, [socket = m_socket.data()] { socket->setProperty(kSentStraight, false); },
        Qt::QueuedConnection);
}

bool TLmSocketClient::SentStraight() const
{
    return m_socket && m_socket->property(kSentStraight).toBool();
}

void TLmSocketClient::Disconnect()
{
    if (!m_socket)
        return;
    if (!SentStraight()) {
        m_socket->disconnectFromHost();
        return;
    }
    m_closing = true;
    QMetaObject::invokeMethod(
        m_socket, [socket = m_socket.data()] { socket->disconnectFromHost(); }, Qt::QueuedConnection);
}

void TLmSocketClient::Abort()
{
    if (m_socket)
        m_socket->abort();
}

} // namespace lm
