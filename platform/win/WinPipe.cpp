/*
 * Carries named byte streams over Unix domain sockets at paths that PipePath derives from pipe
 * names. A server calls Create to bind and listen, then Connect for each client; CreatePipeClient
 * is the other side, and Create also uses it to probe whether a name is still served. Both sides
 * check the peer's user before they fill a handle. WritePipeMessage and ReadPipeMessage lay
 * length-prefixed messages over the handle's Write and Read.
 */
#include "platform/win/WinPipe.h"

#include "platform/win/WinLocalSocket.h"
#include "platform/win/WinRuntimeDir.h"
#include "platform/win/WinSockDiag.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace lm {

namespace {

constexpr int kOutBuffer = 0x100000;
constexpr int kInBuffer = 0x400000;

// The pid is filled in even when the user differs, so that Connect can name the refused program.
bool PeerIsThisUser(int fd, DWORD& pid)
{
    TSocketPeer peer;
    if (!SocketPeer(fd, peer))
        return false;
    pid = peer.Pid;
    return peer.Uid == DWORD(::geteuid());
}

void SizeBuffers(int fd)
{
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kOutBuffer, sizeof kOutBuffer);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kInBuffer, sizeof kInBuffer);
}

// A stream keeps no message borders, so Read may return less than asked and is repeated. With size
// 0 it is not called at all: a recv of no bytes returns 0, which Read would take for a closed
// pipe.
bool ReadExactly(TPipeHandle& pipe, char* buffer, qint64 size)
{
    for (qint64 done = 0; done < size;) {
        const qint64 n = pipe.Read(buffer + done, size - done);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

// "\\.\PIPE\x" and "x" lead to the same path. Empty when nothing follows the prefix or there is no
// folder.
QString PipePath(const QString& name)
{
    QString bare = name;
    const QString prefix = QStringLiteral("\\\\.\\pipe\\");
    if (bare.startsWith(prefix, Qt::CaseInsensitive))
        bare = bare.mid(prefix.size());
    const QString folder = PrivateRuntimeFolder(QStringLiteral("pipe"));
    if (bare.isEmpty() || folder.isEmpty())
        return {};
    return folder + QLatin1Char('/') + EscapedFileName(bare);
}

quint64 TPipeHandle::PeerSocketInode() const
{
    return m_fd.IsValid() ? QueryUnixPeerInode(m_fd.Get()) : 0;
}

qint64 TPipeHandle::Read(char* buffer, qint64 size)
{
    for (;;) {
        const ssize_t n = ::recv(m_fd.Get(), buffer, size_t(size), 0);
        if (n > 0)
            return n;
        if (n == 0) {
            SetLastError(ERROR_BROKEN_PIPE);
            return 0;
        }
        if (errno == EINTR)
            continue;
        // The other end closed with bytes of ours still unread; for the reader this is an end like
        // any other.
        if (errno == ECONNRESET) {
            SetLastError(ERROR_BROKEN_PIPE);
            return 0;
        }
        SetLastError(ErrorFromErrno(errno));
        return -1;
    }
}

bool TPipeHandle::Write(QByteArrayView bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into EPIPE; without it SIGPIPE would by
        // default end the program.
        const ssize_t n = ::send(m_fd.Get(), bytes.data() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            SetLastError(errno == EPIPE || errno == ECONNRESET ? ERROR_NO_DATA : ErrorFromErrno(errno));
            return false;
        }
        done += n;
    }
    return true;
}

bool TPipeHandle::PeerGone() const
{
    if (!m_fd.IsValid())
        return true;
    // POLLRDHUP has to be asked for; the other three flags come unasked. It is also set while
    // bytes sent before the close still wait, so Read may yet return data.
    pollfd fd{m_fd.Get(), POLLRDHUP, 0};
    while (::poll(&fd, 1, 0) < 0)
        if (errno != EINTR)
            return false;
    return (fd.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void TPipeHandle::Disconnect()
{
    // The descriptor stays open, so its number cannot be reused under a thread that is still in
    // Read.
    if (m_fd.IsValid())
        ::shutdown(m_fd.Get(), SHUT_RDWR);
}

TNamedPipeServer::~TNamedPipeServer()
{
    Stop();
}

bool TNamedPipeServer::Create(const QString& name)
{
    m_path = PipePath(name);
    sockaddr_un address;
    if (!FillSocketAddress(m_path, address)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // Servers take a name one at a time, so none mistakes another's half-made socket for a
    // dead one.
    TFileDescriptor lock(::open(QFile::encodeName(m_path + QStringLiteral(".lock")).constData(),
                                O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock.IsValid() || ::flock(lock.Get(), LOCK_EX) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    TFileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.IsValid())
        return false;
    if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EADDRINUSE) {
            SetLastError(ErrorFromErrno(errno));
            return false;
        }
        // Someone still serves the name, or a server died and left its socket behind.
        if (CreatePipeClient(name)) {
            SetLastError(ERROR_PIPE_BUSY);
            return false;
        }
        ::unlink(QFile::encodeName(m_path).constData());
        if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            SetLastError(ErrorFromErrno(errno));
            return false;
        }
    }
    if (::listen(fd.Get(), SOMAXCONN) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    // Made anew on each Create, because Stop leaves the old one readable: nothing reads it back to
    // 0.
    m_wake.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    m_listen = std::move(fd);
    m_stopped = false;
    return true;
}

TPipeHandle TNamedPipeServer::Connect(DWORD timeoutMs)
{
    TPipeHandle pipe;
    if (!m_listen.IsValid() || m_stopped) {
        SetLastError(ERROR_OPERATION_ABORTED);
        return pipe;
    }
    const QDeadlineTimer deadline =
        timeoutMs == INFINITE ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(qint64(timeoutMs));
    for (;;) {
        pollfd fds[2] = {{m_listen.Get(), POLLIN, 0}, {m_wake.Get(), POLLIN, 0}};
        // -1 for a deadline that never ends, which poll takes as no limit. Otherwise just the rest
        // is waited: of 5000 ms, after 1200 spent on a refused client, 3800.
        const qint64 remaining = deadline.remainingTime();
        const int ready = ::poll(fds, 2, remaining < 0 ? -1 : int(std::min<qint64>(remaining, 1 << 30)));
        // Tested before poll's result, so that Stop wins over a client waiting at the same moment.
        if (m_stopped) {
            SetLastError(ERROR_OPERATION_ABORTED);
            return pipe;
        }
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            SetLastError(ready == 0 ? ERROR_TIMEOUT : ErrorFromErrno(errno));
            return pipe;
        }
        TFileDescriptor client(::accept4(m_listen.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client.IsValid())
            continue;
        DWORD pid = 0;
        if (!PeerIsThisUser(client.Get(), pid)) {
            qWarning("Refused a pipe client of another user (pid %u).", pid);
            continue;
        }
        SizeBuffers(client.Get());
        pipe.m_fd = std::move(client);
        pipe.m_peerPid = pid;
        return pipe;
    }
}

void TNamedPipeServer::Stop()
{
    // The exchange lets the first call alone go on, so a later one cannot unlink the socket of a
    // successor. The flag is set before the eventfd is written, so a Connect woken by it sees the
    // stop. m_listen stays open, as that thread may still be polling it.
    if (!m_listen.IsValid() || m_stopped.exchange(true))
        return;
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wake.Get(), &one, sizeof one);
    ::unlink(QFile::encodeName(m_path).constData());
}

TPipeHandle CreatePipeClient(const QString& name)
{
    TPipeHandle pipe;
    sockaddr_un address;
    if (!FillSocketAddress(PipePath(name), address)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return pipe;
    }
    TFileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // A socket file left by a dead server refuses the connection and gives the same error as a
    // missing one; Create relies on this failure to take the name over.
    if (!fd.IsValid() ||
        ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return pipe;
    }
    DWORD pid = 0;
    if (!PeerIsThisUser(fd.Get(), pid)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return pipe;
    }
    SizeBuffers(fd.Get());
    pipe.m_fd = std::move(fd);
    pipe.m_peerPid = pid;
    return pipe;
}

bool WritePipeMessage(TPipeHandle& pipe, QByteArrayView text)
{
    // "hi" goes out as 02 00 00 00 68 69.
    QByteArray message(4 + text.size(), '\0');
    qToLittleEndian(quint32(text.size()), message.data());
    std::memcpy(message.data() + 4, text.data(), size_t(text.size()));
    return pipe.Write(message);
}

std::optional<QByteArray> ReadPipeMessage(TPipeHandle& pipe, quint32 maxSize)
{
    char length[4];
    if (!ReadExactly(pipe, length, 4))
        return std::nullopt;
    const quint32 size = qFromLittleEndian<quint32>(length);
    // Checked before the buffer is allocated. The text stays unread and the next call would take
    // its first bytes for a length, so the pipe can carry no further messages.
    if (size > maxSize) {
        SetLastError(ERROR_INVALID_DATA);
        return std::nullopt;
    }
    QByteArray text(size, '\0');
    if (!ReadExactly(pipe, text.data(), size))
        return std::nullopt;
    return text;
}

} // namespace lm
