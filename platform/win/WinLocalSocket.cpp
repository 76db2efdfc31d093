/*
 * Moves bytes over connected Unix-domain sockets, names such sockets by path and asks who is at
 * the other end. Calls on the socket itself do not block: SendAll waits in poll until its
 * deadline, while ReceiveAvailable takes what is there and returns.
 */
#include "platform/win/WinLocalSocket.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

namespace lm {

bool FillSocketAddress(const QString& path, sockaddr_un& address)
{
    const QByteArray native = QFile::encodeName(path);
    // The test uses >= because the path needs a closing zero byte: with the 108 bytes that Linux
    // gives sun_path, 107 is the longest. Clearing the address below supplies that byte.
    if (native.isEmpty() || native.size() >= qsizetype(sizeof address.sun_path))
        return false;
    address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    return true;
}

bool SocketPeer(int fd, TSocketPeer& peer)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return false;
    peer = {DWORD(credentials.pid), DWORD(credentials.uid)};
    return true;
}

bool SendAll(int fd, const char* data, qsizetype size, QDeadlineTimer deadline, qsizetype& written)
{
    written = 0;
    while (written < size) {
        const ssize_t n = ::send(fd, data + written, size_t(size - written), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            written += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A full socket is waited on with poll and then tried again. Once the deadline has passed,
        // errno still says EAGAIN, which a caller can read as a timeout.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            const qint64 remaining = deadline.remainingTime();
            if (remaining == 0 ||
                ::poll(&p, 1, remaining < 0 ? -1 : int(std::min<qint64>(remaining, 1 << 30))) < 0)
                return false;
            continue;
        }
        return false;
    }
    return true;
}

bool ReceiveAvailable(int fd, QByteArray& buffer)
{
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            buffer.append(chunk, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        return false;
    }
}

} // namespace lm
