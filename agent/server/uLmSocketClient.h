// The socket of one accepted connection: what the connection reads and writes through, and
// the peer's name for the log.
#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QByteArrayView>
#include <QPointer>
#include <QString>
#include <QTcpSocket>

namespace lm {

class TLmSocketClient
{
  public:
    // Each connection asks for this much kernel receive buffer, and holds at most this much
    // unread in Qt's buffer: a paused connection leaves the rest waiting in the kernel.
    static constexpr int kReceiveBuffer = 0x80000;

    // `socket` stays owned by its QObject parent.
    explicit TLmSocketClient(QTcpSocket* socket);

    static const char* ClassName() { return "TLmSocketClient"; }
    QTcpSocket* Socket() const { return m_socket; }
    // "address:port" of the peer.
    QString PeerName() const;
    QAbstractSocket::SocketState State() const;
    bool IsConnected() const { return State() == QAbstractSocket::ConnectedState; }

    qint64 BytesAvailable() const;
    // Appends everything readable to `buffer`.
    void ReadAvailable(QByteArray& buffer);
    // Writes only while connected.
    void Send(QByteArrayView bytes);
    // Closes once what was sent has gone out.
    void Disconnect();
    // Closes at once, dropping what was not sent.
    void Abort();

  private:
    // Bytes went to the kernel straight since the event loop last ran: Qt would still hold them,
    // and a close waits for the loop as it would then. Kept on the socket, which the loop's
    // reset may outlive this object's.
    void MarkSentStraight();
    bool SentStraight() const;

    QPointer<QTcpSocket> m_socket;
    bool m_closing = false;
};

} // namespace lm
