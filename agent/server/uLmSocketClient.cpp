#include "agent/server/uLmSocketClient.h"

#include <QHostAddress>

namespace lm {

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
    return m_socket ? m_socket->state() : QAbstractSocket::UnconnectedState;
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
    if (m_socket && IsConnected() && !bytes.isEmpty())
        m_socket->write(bytes.data(), bytes.size());
}

void TLmSocketClient::Disconnect()
{
    if (m_socket)
        m_socket->disconnectFromHost();
}

void TLmSocketClient::Abort()
{
    if (m_socket)
        m_socket->abort();
}

} // namespace lm
