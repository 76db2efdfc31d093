#include "platform/win/WinMessages.h"

#include "platform/win/WinMessageWire.h"
#include "platform/win/WinRuntimeDir.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QFile>
#include <QRandomGenerator>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace lm {

namespace {

constexpr int kListenBacklog = 128;
// How long a post or a reply may wait for room in a busy receiver's socket.
constexpr int kWriteTimeoutMs = 5000;
// How long FindWindow waits for a busy window to tell its title.
constexpr int kTitleTimeoutMs = 1000;
constexpr size_t kMaxCachedConnections = 64;
constexpr quint32 kFirstHandle = 0x00010000;
constexpr quint32 kLastHandle = 0x7FFFFFFE;

const QEvent::Type kPostedMessageEvent = QEvent::Type(QEvent::registerEventType());

class TPostedMessageEvent : public QEvent
{
public:
    explicit TPostedMessageEvent(const TMessage& message) : QEvent(kPostedMessageEvent), Message(message) {}
    TMessage Message;
};

struct TPeer
{
    DWORD Pid = 0;
    DWORD Uid = 0;
};

bool PeerOf(int fd, TPeer& peer)
{
    ucred credentials {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return false;
    peer = {DWORD(credentials.pid), DWORD(credentials.uid)};
    return true;
}

TPeer Self()
{
    return {GetCurrentProcessId(), DWORD(::geteuid())};
}

QString HandleText(HWND window)
{
    return QStringLiteral("%1").arg(window.Value(), 8, 16, QLatin1Char('0')).toUpper();
}

bool FillAddress(const QString& path, sockaddr_un& address)
{
    const QByteArray native = QFile::encodeName(path);
    if (native.isEmpty() || native.size() >= qsizetype(sizeof address.sun_path))
        return false;
    address = {};
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, native.constData(), size_t(native.size()));
    return true;
}

// Writes every byte, waiting for room until the deadline; `written` tells how far it got.
bool WriteAll(int fd, const QByteArray& bytes, QDeadlineTimer deadline, qsizetype& written)
{
    written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + written, size_t(bytes.size() - written),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            written += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p {fd, POLLOUT, 0};
            const qint64 remaining = deadline.remainingTime();
            if (remaining == 0 || ::poll(&p, 1, int(std::min<qint64>(remaining, 1 << 30))) < 0)
                return false;
            continue;
        }
        return false;
    }
    return true;
}

// Reads what the socket holds; false when the peer has gone.
bool ReadAvailable(int fd, QByteArray& buffer)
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

// ---- receiving side -------------------------------------------------------------------

struct TInConnection
{
    TFileDescriptor Fd;
    QSocketNotifier* Notifier = nullptr; // freed with deleteLater, as it may be signalling
    QByteArray Buffer;
    TPeer Peer;
    bool Closed = false;
};

} // namespace

// The endpoint of one window: its listening socket, the class link that FindWindow reads,
// and the connections of the programs that talk to it.
class TWindowEndpoint
{
public:
    TWindowEndpoint(TMessageWindow* window, const QString& className, const QString& title);
    ~TWindowEndpoint();

    HWND Handle() const { return m_handle; }
    const QString& ClassName() const { return m_className; }
    QString Title() const
    {
        std::lock_guard lock(m_titleMutex);
        return m_title;
    }
    void SetTitle(const QString& title)
    {
        std::lock_guard lock(m_titleMutex);
        m_title = title;
    }
    std::thread::id Owner() const { return m_owner; }
    TMessageWindow* Window() const { return m_window; }
    void Deliver(TMessage& message) { m_window->Deliver(message); }
    int ListenFd() const { return m_listen.Get(); }
    const std::vector<std::shared_ptr<TInConnection>>& Connections() const { return m_connections; }

    void AcceptPending();
    void Close(const std::shared_ptr<TInConnection>& connection);

private:
    bool Listen(const QString& folder);

    TMessageWindow* m_window;
    QString m_className;
    mutable std::mutex m_titleMutex;
    QString m_title;
    std::thread::id m_owner = std::this_thread::get_id();
    HWND m_handle;
    QString m_socketPath;
    QString m_linkPath;
    TFileDescriptor m_listen;
    QSocketNotifier* m_listenNotifier = nullptr;
    std::vector<std::shared_ptr<TInConnection>> m_connections;
};

namespace {

// The windows of this program, by handle. An endpoint is used only on its own thread, or
// under this registry's lock.
class TLocalWindows
{
public:
    static TLocalWindows& Instance()
    {
        static TLocalWindows instance;
        return instance;
    }

    void Add(TWindowEndpoint* endpoint)
    {
        std::lock_guard lock(m_mutex);
        m_windows[endpoint->Handle().Value()] = endpoint;
    }
    void Remove(HWND window)
    {
        std::lock_guard lock(m_mutex);
        m_windows.erase(window.Value());
    }
    // The endpoint, when the window is this thread's own.
    TWindowEndpoint* OnThisThread(HWND window)
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_windows.find(window.Value());
        return it != m_windows.end() && it->second->Owner() == std::this_thread::get_id() ? it->second : nullptr;
    }
    std::vector<HWND> OfThisThread()
    {
        std::lock_guard lock(m_mutex);
        std::vector<HWND> windows;
        for (const auto& [handle, endpoint] : m_windows)
            if (endpoint->Owner() == std::this_thread::get_id())
                windows.push_back(HWND(handle));
        return windows;
    }
    bool Contains(HWND window)
    {
        std::lock_guard lock(m_mutex);
        return m_windows.count(window.Value()) != 0;
    }
    std::optional<QString> Title(HWND window)
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_windows.find(window.Value());
        if (it == m_windows.end())
            return std::nullopt;
        return it->second->Title();
    }
    // Queues a posted message for a window of this program, on whatever thread owns it.
    bool Post(HWND window, const TMessage& message)
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_windows.find(window.Value());
        if (it == m_windows.end())
            return false;
        QCoreApplication::postEvent(it->second->Window(), new TPostedMessageEvent(message));
        return true;
    }

private:
    std::mutex m_mutex;
    std::unordered_map<quint32, TWindowEndpoint*> m_windows;
};

bool WriteFrame(int fd, const TMessageFrame& frame)
{
    qsizetype written = 0;
    return WriteAll(fd, EncodeFrame(frame), QDeadlineTimer(kWriteTimeoutMs), written);
}

// Handles one frame that arrived at a window; false when the connection must close.
bool HandleFrame(HWND window, TInConnection& connection, TMessageFrame& frame)
{
    TWindowEndpoint* endpoint = TLocalWindows::Instance().OnThisThread(window);
    if (!endpoint)
        return false;
    switch (frame.Kind) {
    case TFrameKind::Post: {
        TMessage message;
        message.Msg = frame.Msg;
        message.WParam = frame.WParam;
        message.LParam = frame.LParam;
        message.SenderPid = connection.Peer.Pid;
        message.SenderUid = connection.Peer.Uid;
        QCoreApplication::postEvent(endpoint->Window(), new TPostedMessageEvent(message));
        return true;
    }
    case TFrameKind::Send: {
        COPYDATASTRUCT data;
        TMessage message;
        message.Msg = frame.Msg;
        message.WParam = frame.WParam;
        message.LParam = frame.LParam;
        message.SenderPid = connection.Peer.Pid;
        message.SenderUid = connection.Peer.Uid;
        message.Sent = true;
        if (frame.HasData) {
            data.dwData = frame.DataId;
            data.cbData = DWORD(frame.Data.size());
            data.lpData = frame.Data.isEmpty() ? nullptr : frame.Data.constData();
            message.CopyData = &data;
        }
        endpoint->Deliver(message);
        if (connection.Closed)
            return true;
        TMessageFrame reply;
        reply.Kind = TFrameKind::Reply;
        reply.Seq = frame.Seq;
        reply.LParam = message.Result;
        return WriteFrame(connection.Fd.Get(), reply);
    }
    case TFrameKind::GetText: {
        TMessageFrame reply;
        reply.Kind = TFrameKind::Reply;
        reply.Seq = frame.Seq;
        reply.Data = endpoint->Title().toUtf8();
        return WriteFrame(connection.Fd.Get(), reply);
    }
    case TFrameKind::Reply:
        break;
    }
    return false;
}

// Reads and handles what one connection of a window holds. A handler may send messages of
// its own, during which this runs again for other frames; each frame is taken off the buffer
// before it is handled, and the window may be gone afterwards.
void ServiceConnection(HWND window, const std::shared_ptr<TInConnection>& connection)
{
    if (!connection || connection->Closed)
        return;
    bool open = ReadAvailable(connection->Fd.Get(), connection->Buffer);
    while (open && !connection->Closed) {
        bool malformed = false;
        auto frame = TakeFrame(connection->Buffer, malformed);
        if (malformed) {
            open = false;
            break;
        }
        if (!frame)
            break;
        open = HandleFrame(window, *connection, *frame);
    }
    if (!open)
        if (TWindowEndpoint* endpoint = TLocalWindows::Instance().OnThisThread(window))
            endpoint->Close(connection);
}

void AcceptOn(HWND window)
{
    if (TWindowEndpoint* endpoint = TLocalWindows::Instance().OnThisThread(window))
        endpoint->AcceptPending();
}

// ---- sending side ---------------------------------------------------------------------

struct TOutConnection
{
    TFileDescriptor Fd;
    QByteArray Buffer;
    TPeer Peer;
    std::set<quint32> Awaited;
    std::map<quint32, TMessageFrame> Replies;
    bool Broken = false;
};

// This thread's connections to other windows, kept for the next message.
thread_local std::unordered_map<quint32, std::shared_ptr<TOutConnection>> t_connections;
thread_local quint32 t_nextSeq = 0;

void RemoveStaleEndpoint(HWND window)
{
    const QString folder = WindowEndpointFolder();
    if (folder.isEmpty())
        return;
    ::unlink(QFile::encodeName(WindowEndpointPath(window)).constData());
    const QByteArray suffix = '.' + HandleText(window).toLatin1();
    if (DIR* dir = ::opendir(QFile::encodeName(folder).constData())) {
        while (const dirent* entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name.startsWith("c.") && name.endsWith(suffix))
                ::unlinkat(::dirfd(dir), entry->d_name, 0);
        }
        ::closedir(dir);
    }
}

// A new connection to the window's endpoint; the endpoint of a program that died is removed.
std::shared_ptr<TOutConnection> Connect(HWND window)
{
    sockaddr_un address;
    if (!FillAddress(WindowEndpointPath(window), address))
        return nullptr;
    TFileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.IsValid())
        return nullptr;
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno == ECONNREFUSED)
            RemoveStaleEndpoint(window);
        return nullptr;
    }
    auto connection = std::make_shared<TOutConnection>();
    // A window of another user is no window of ours.
    if (!PeerOf(fd.Get(), connection->Peer) || connection->Peer.Uid != DWORD(::geteuid()))
        return nullptr;
    connection->Fd = std::move(fd);
    return connection;
}

bool HasHungUp(const TOutConnection& connection)
{
    pollfd p {connection.Fd.Get(), POLLIN, 0};
    return connection.Broken || (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)) != 0);
}

std::shared_ptr<TOutConnection> ConnectionTo(HWND window)
{
    auto& cached = t_connections[window.Value()];
    if (cached && HasHungUp(*cached))
        cached.reset();
    if (!cached) {
        cached = Connect(window);
        if (!cached) {
            t_connections.erase(window.Value());
            return nullptr;
        }
    }
    auto connection = cached;
    if (t_connections.size() > kMaxCachedConnections)
        std::erase_if(t_connections, [](const auto& entry) { return entry.second.use_count() == 1; });
    return connection;
}

void Forget(HWND window, const std::shared_ptr<TOutConnection>& connection)
{
    const auto it = t_connections.find(window.Value());
    if (it != t_connections.end() && it->second == connection)
        t_connections.erase(it);
}

// Takes the replies that arrived; false when the connection broke or spoke out of turn.
bool ReadReplies(TOutConnection& connection)
{
    const bool open = ReadAvailable(connection.Fd.Get(), connection.Buffer);
    for (;;) {
        bool malformed = false;
        auto frame = TakeFrame(connection.Buffer, malformed);
        if (malformed || (frame && frame->Kind != TFrameKind::Reply))
            return false;
        if (!frame)
            break;
        if (connection.Awaited.count(frame->Seq))
            connection.Replies[frame->Seq] = std::move(*frame);
    }
    return open;
}

// What the waiting thread watches besides its reply: its own windows' endpoints.
struct TWatch
{
    HWND Window;
    bool Listening = false;
    std::weak_ptr<TInConnection> Connection;
};

void CollectOwnEndpoints(std::vector<pollfd>& fds, std::vector<TWatch>& watches)
{
    for (HWND window : TLocalWindows::Instance().OfThisThread()) {
        TWindowEndpoint* endpoint = TLocalWindows::Instance().OnThisThread(window);
        if (!endpoint)
            continue;
        fds.push_back({endpoint->ListenFd(), POLLIN, 0});
        watches.push_back({window, true, {}});
        for (const auto& connection : endpoint->Connections()) {
            fds.push_back({connection->Fd.Get(), POLLIN, 0});
            watches.push_back({window, false, connection});
        }
    }
}

// Waits for the reply to `seq`, handling meanwhile the messages sent to this thread's own
// windows (a receiver may answer by sending back). Posted messages wait in the event queue.
bool WaitForReply(TOutConnection& connection, quint32 seq, QDeadlineTimer deadline, TMessageFrame& reply)
{
    connection.Awaited.insert(seq);
    const auto done = [&](bool delivered) {
        connection.Awaited.erase(seq);
        connection.Replies.erase(seq);
        return delivered;
    };
    for (;;) {
        if (const auto it = connection.Replies.find(seq); it != connection.Replies.end()) {
            reply = std::move(it->second);
            return done(true);
        }
        if (connection.Broken) {
            SetLastError(ERROR_BROKEN_PIPE);
            return done(false);
        }
        if (deadline.hasExpired()) {
            SetLastError(ERROR_TIMEOUT);
            return done(false);
        }
        std::vector<pollfd> fds {{connection.Fd.Get(), POLLIN, 0}};
        std::vector<TWatch> watches {{HWND(), false, {}}};
        CollectOwnEndpoints(fds, watches);
        const qint64 remaining = deadline.remainingTime();
        const int timeout = remaining < 0 ? -1 : int(std::min<qint64>(remaining, 1 << 30));
        const int ready = ::poll(fds.data(), nfds_t(fds.size()), timeout);
        if (ready < 0 && errno != EINTR) {
            connection.Broken = true;
            continue;
        }
        if (ready <= 0)
            continue;
        if (fds[0].revents != 0 && !ReadReplies(connection))
            connection.Broken = true;
        for (size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents == 0)
                continue;
            if (watches[i].Listening)
                AcceptOn(watches[i].Window);
            else
                ServiceConnection(watches[i].Window, watches[i].Connection.lock());
        }
    }
}

// Delivers one frame to another program's window (or another thread's); for a send, waits
// for the reply. A cached connection that went stale is replaced once.
bool DeliverFrame(HWND window, TMessageFrame frame, QDeadlineTimer deadline, TMessageFrame* reply)
{
    if (frame.Kind != TFrameKind::Post)
        frame.Seq = ++t_nextSeq;
    const QByteArray bytes = EncodeFrame(frame);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto connection = ConnectionTo(window);
        if (!connection) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return false;
        }
        qsizetype written = 0;
        const QDeadlineTimer writeDeadline =
            frame.Kind == TFrameKind::Post ? QDeadlineTimer(kWriteTimeoutMs) : deadline;
        if (!WriteAll(connection->Fd.Get(), bytes, writeDeadline, written)) {
            const int error = errno;
            Forget(window, connection);
            if (written == 0 && (error == EPIPE || error == ECONNRESET))
                continue;
            SetLastError(error == EAGAIN ? ERROR_TIMEOUT : ERROR_BROKEN_PIPE);
            return false;
        }
        if (frame.Kind == TFrameKind::Post)
            return true;
        TMessageFrame answer;
        if (!WaitForReply(*connection, frame.Seq, deadline, answer)) {
            if (connection->Broken)
                Forget(window, connection);
            return false;
        }
        if (reply)
            *reply = std::move(answer);
        return true;
    }
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
}

QDeadlineTimer DeadlineOf(UINT timeoutMs)
{
    return timeoutMs == INFINITE ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(qint64(timeoutMs));
}

bool Send(HWND window, UINT msg, WPARAM wParam, LPARAM lParam, const COPYDATASTRUCT* data, UINT timeoutMs,
          LRESULT* result)
{
    if (result)
        *result = 0;
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    if (data && data->cbData > kMaxFrameData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (TWindowEndpoint* endpoint = TLocalWindows::Instance().OnThisThread(window)) {
        TMessage message;
        message.Msg = msg;
        message.WParam = wParam;
        message.LParam = lParam;
        message.CopyData = data;
        message.SenderPid = Self().Pid;
        message.SenderUid = Self().Uid;
        message.Sent = true;
        endpoint->Deliver(message);
        if (result)
            *result = message.Result;
        return true;
    }
    TMessageFrame frame;
    frame.Kind = TFrameKind::Send;
    frame.Msg = msg;
    frame.WParam = wParam;
    frame.LParam = lParam;
    if (data) {
        frame.HasData = true;
        frame.DataId = data->dwData;
        if (data->cbData > 0 && data->lpData)
            frame.Data = QByteArray(static_cast<const char*>(data->lpData), data->cbData);
    }
    TMessageFrame reply;
    if (!DeliverFrame(window, std::move(frame), DeadlineOf(timeoutMs), &reply))
        return false;
    if (result)
        *result = reply.LParam;
    return true;
}

bool IsEndpointLink(const QByteArray& name, const QByteArray& escapedClass, HWND& window)
{
    // "c.<class>.<8 hex digits>"
    if (!name.startsWith("c.") || name.size() < 2 + 1 + 8 || name[name.size() - 9] != '.')
        return false;
    if (!escapedClass.isEmpty() && name.mid(2, name.size() - 11) != escapedClass)
        return false;
    bool ok = false;
    const uint value = name.right(8).toUInt(&ok, 16);
    window = HWND(value);
    return ok && value != 0;
}

bool IsLive(HWND window)
{
    return TLocalWindows::Instance().Contains(window) || ConnectionTo(window) != nullptr;
}

// Removes links whose window socket is gone and sockets that nobody listens on.
void SweepStaleEndpoints(const QString& folder)
{
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return;
    std::vector<HWND> sockets;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        HWND window;
        struct stat st {};
        if (IsEndpointLink(name, {}, window) && ::fstatat(::dirfd(dir), entry->d_name, &st, 0) != 0)
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
        else if (name.size() == 9 && name.startsWith('w'))
            if (bool ok = false; (window = HWND(name.mid(1).toUInt(&ok, 16))), ok)
                sockets.push_back(window);
        // A socket left half made by a program that died while making a window.
        if (name.startsWith('t')) {
            bool ok = false;
            const int pid = name.mid(1, name.indexOf('-') - 1).toInt(&ok);
            if (ok && pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH)
                ::unlinkat(::dirfd(dir), entry->d_name, 0);
        }
    }
    ::closedir(dir);
    for (HWND window : sockets)
        IsLive(window); // a refused connection removes the endpoint
}

} // namespace

TWindowEndpoint::TWindowEndpoint(TMessageWindow* window, const QString& className, const QString& title)
    : m_window(window), m_className(className), m_title(title)
{
    const QString folder = WindowEndpointFolder();
    if (folder.isEmpty())
        return;
    SweepStaleEndpoints(folder);
    if (!Listen(folder))
        return;
    m_linkPath = folder + QStringLiteral("/c.") + EscapedFileName(className) + QLatin1Char('.') + HandleText(m_handle);
    const QByteArray target = QStringLiteral("w%1").arg(HandleText(m_handle)).toLatin1();
    if (::symlink(target.constData(), QFile::encodeName(m_linkPath).constData()) != 0) {
        m_linkPath.clear();
        SetLastError(ErrorFromErrno(errno));
    }
    m_listenNotifier = new QSocketNotifier(qintptr(m_listen.Get()), QSocketNotifier::Read);
    const HWND handle = m_handle;
    QObject::connect(m_listenNotifier, &QSocketNotifier::activated, [handle] { AcceptOn(handle); });
}

// The socket listens under a name of this program's own and only then is linked under the
// window's name, so a socket that can be found always listens, and a refused connection
// always means a dead window.
bool TWindowEndpoint::Listen(const QString& folder)
{
    static std::atomic<quint32> counter {0};
    const QString temporary = folder + QStringLiteral("/t%1-%2").arg(::getpid()).arg(++counter);
    sockaddr_un address;
    if (!FillAddress(temporary, address)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const QByteArray temporaryName = QFile::encodeName(temporary);
    ::unlink(temporaryName.constData());
    TFileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.IsValid() || ::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.Get(), kListenBacklog) != 0) {
        SetLastError(ErrorFromErrno(errno));
        ::unlink(temporaryName.constData());
        return false;
    }
    for (int attempt = 0; attempt < 32; ++attempt) {
        const auto value = quint32(QRandomGenerator::global()->bounded(kFirstHandle / 2, kLastHandle / 2)) * 2;
        const HWND handle(value);
        const QString path = WindowEndpointPath(handle);
        if (::link(temporaryName.constData(), QFile::encodeName(path).constData()) != 0) {
            if (errno == EEXIST)
                continue;
            break;
        }
        ::unlink(temporaryName.constData());
        m_handle = handle;
        m_socketPath = path;
        m_listen = std::move(fd);
        return true;
    }
    SetLastError(ErrorFromErrno(errno));
    ::unlink(temporaryName.constData());
    return false;
}

TWindowEndpoint::~TWindowEndpoint()
{
    if (!m_linkPath.isEmpty())
        ::unlink(QFile::encodeName(m_linkPath).constData());
    if (!m_socketPath.isEmpty())
        ::unlink(QFile::encodeName(m_socketPath).constData());
    if (m_listenNotifier) {
        m_listenNotifier->setEnabled(false);
        m_listenNotifier->deleteLater();
    }
    for (const auto& connection : m_connections) {
        connection->Closed = true;
        if (connection->Notifier) {
            connection->Notifier->setEnabled(false);
            connection->Notifier->deleteLater();
            connection->Notifier = nullptr;
        }
        connection->Fd.Reset();
    }
}

void TWindowEndpoint::AcceptPending()
{
    for (;;) {
        TFileDescriptor fd(::accept4(m_listen.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!fd.IsValid())
            return;
        TPeer peer;
        if (!PeerOf(fd.Get(), peer) || peer.Uid != DWORD(::geteuid())) {
            qWarning("Refused a message to window class %s from uid %u (pid %u).", qPrintable(m_className),
                     peer.Uid, peer.Pid);
            continue;
        }
        auto connection = std::make_shared<TInConnection>();
        connection->Peer = peer;
        connection->Notifier = new QSocketNotifier(qintptr(fd.Get()), QSocketNotifier::Read);
        connection->Fd = std::move(fd);
        const HWND handle = m_handle;
        const std::weak_ptr<TInConnection> weak = connection;
        QObject::connect(connection->Notifier, &QSocketNotifier::activated,
                         [handle, weak] { ServiceConnection(handle, weak.lock()); });
        m_connections.push_back(std::move(connection));
    }
}

void TWindowEndpoint::Close(const std::shared_ptr<TInConnection>& connection)
{
    connection->Closed = true;
    if (connection->Notifier) {
        connection->Notifier->setEnabled(false);
        connection->Notifier->deleteLater();
        connection->Notifier = nullptr;
    }
    connection->Fd.Reset();
    std::erase(m_connections, connection);
}

TMessageWindow::TMessageWindow(const QString& className, const QString& windowName, QObject* parent)
    : QObject(parent), m_endpoint(std::make_unique<TWindowEndpoint>(this, className, windowName))
{
    if (m_endpoint->Handle())
        TLocalWindows::Instance().Add(m_endpoint.get());
}

TMessageWindow::~TMessageWindow()
{
    TLocalWindows::Instance().Remove(m_endpoint->Handle());
}

HWND TMessageWindow::Handle() const
{
    return m_endpoint->Handle();
}

QString TMessageWindow::ClassName() const
{
    return m_endpoint->ClassName();
}

QString TMessageWindow::WindowText() const
{
    return m_endpoint->Title();
}

void TMessageWindow::SetWindowText(const QString& text)
{
    m_endpoint->SetTitle(text);
}

void TMessageWindow::SetHandler(THandler handler)
{
    m_handler = std::move(handler);
}

void TMessageWindow::WndProc(TMessage& message)
{
    if (m_handler)
        m_handler(message);
}

bool TMessageWindow::event(QEvent* event)
{
    if (event->type() != kPostedMessageEvent)
        return QObject::event(event);
    Deliver(static_cast<TPostedMessageEvent*>(event)->Message);
    return true;
}

void TMessageWindow::Deliver(TMessage& message)
{
    try {
        WndProc(message);
    } catch (const std::exception& error) {
        qWarning("Message 0x%x to window class %s failed: %s", message.Msg, qPrintable(ClassName()), error.what());
        message.Result = 0;
    } catch (...) {
        qWarning("Message 0x%x to window class %s failed.", message.Msg, qPrintable(ClassName()));
        message.Result = 0;
    }
}

HWND FindWindow(const QString& className, const QString& windowName)
{
    const QString folder = WindowEndpointFolder();
    if (folder.isEmpty())
        return {};
    const QByteArray escapedClass = EscapedFileName(className).toLatin1();
    std::vector<HWND> candidates;
    if (DIR* dir = ::opendir(QFile::encodeName(folder).constData())) {
        while (const dirent* entry = ::readdir(dir)) {
            HWND window;
            if (IsEndpointLink(QByteArray(entry->d_name), escapedClass, window))
                candidates.push_back(window);
        }
        ::closedir(dir);
    }
    for (HWND window : candidates) {
        if (!IsLive(window))
            continue;
        if (windowName.isEmpty() || GetWindowText(window).compare(windowName, Qt::CaseInsensitive) == 0)
            return window;
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return {};
}

bool IsWindow(HWND window)
{
    return window && IsLive(window);
}

QString GetWindowText(HWND window)
{
    if (const auto title = TLocalWindows::Instance().Title(window))
        return *title;
    TMessageFrame frame;
    frame.Kind = TFrameKind::GetText;
    TMessageFrame reply;
    if (!window || !DeliverFrame(window, frame, QDeadlineTimer(kTitleTimeoutMs), &reply))
        return {};
    return QString::fromUtf8(reply.Data);
}

DWORD GetWindowThreadProcessId(HWND window, DWORD* processId)
{
    DWORD pid = 0;
    if (TLocalWindows::Instance().Contains(window))
        pid = GetCurrentProcessId();
    else if (const auto connection = window ? ConnectionTo(window) : nullptr)
        pid = connection->Peer.Pid;
    if (processId)
        *processId = pid;
    if (pid == 0)
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return pid;
}

bool PostMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (!window || msg == WM_COPYDATA) {
        SetLastError(window ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    TMessage message;
    message.Msg = msg;
    message.WParam = wParam;
    message.LParam = lParam;
    message.SenderPid = Self().Pid;
    message.SenderUid = Self().Uid;
    if (TLocalWindows::Instance().Post(window, message))
        return true;
    TMessageFrame frame;
    frame.Kind = TFrameKind::Post;
    frame.Msg = msg;
    frame.WParam = wParam;
    frame.LParam = lParam;
    return DeliverFrame(window, frame, QDeadlineTimer(kWriteTimeoutMs), nullptr);
}

LRESULT SendMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    Send(window, msg, wParam, lParam, nullptr, INFINITE, &result);
    return result;
}

bool SendMessageTimeout(HWND window, UINT msg, WPARAM wParam, LPARAM lParam, UINT timeoutMs, LRESULT* result)
{
    return Send(window, msg, wParam, lParam, nullptr, timeoutMs, result);
}

LRESULT SendCopyData(HWND window, HWND sender, const COPYDATASTRUCT& data)
{
    LRESULT result = 0;
    Send(window, WM_COPYDATA, sender.Value(), 0, &data, INFINITE, &result);
    return result;
}

bool SendCopyDataTimeout(HWND window, HWND sender, const COPYDATASTRUCT& data, UINT timeoutMs, LRESULT* result)
{
    return Send(window, WM_COPYDATA, sender.Value(), 0, &data, timeoutMs, result);
}

} // namespace lm
