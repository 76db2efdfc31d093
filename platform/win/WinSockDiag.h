// One TCP connection looked up by its exact ends through the kernel's socket-diagnostics
// netlink interface: a hash lookup, where reading /proc/net/tcp walks the whole table. Gives
// the socket's inode and user, which is what tells the owner of a loopback connection. The
// same interface names the other end of a connected Unix socket, which tells who holds it.
#pragma once

#include "platform/win/WinTypes.h"

#include <QHostAddress>

namespace lm {

struct TTcpSocketFacts
{
    quint64 inode = 0;
    DWORD userId = 0;
};

// False when no socket has exactly these ends, or the kernel cannot be asked (IPv4 only).
bool QueryTcpSocket(const QHostAddress& localAddress, quint16 localPort, const QHostAddress& remoteAddress,
                    quint16 remotePort, TTcpSocketFacts& facts);

// The inode of the socket at the other end of this connected Unix socket; 0 when it has none or
// the kernel cannot be asked.
quint64 QueryUnixPeerInode(int fd);

} // namespace lm
