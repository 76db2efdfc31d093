// Small helpers over the Unix-domain stream sockets under window endpoints and pipes:
// addresses, the peer's credentials, and reads and writes that do not block forever.
#pragma once

#include "platform/win/WinTypes.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

struct sockaddr_un;

namespace lm {

struct TSocketPeer
{
    DWORD Pid = 0;
    DWORD Uid = 0;
};

// False when the path does not fit a socket address.
bool FillSocketAddress(const QString& path, sockaddr_un& address);
// The program at the other end, as the kernel vouches for it.
bool SocketPeer(int fd, TSocketPeer& peer);
// Writes every byte, waiting for room until the deadline; `written` tells how far it got
// (errno tells why it stopped).
bool SendAll(int fd, const char* data, qsizetype size, QDeadlineTimer deadline, qsizetype& written);
// Appends what the socket holds without waiting; false when the other end has gone, which
// leaves what it wrote before going in the buffer.
bool ReceiveAvailable(int fd, QByteArray& buffer);

} // namespace lm
