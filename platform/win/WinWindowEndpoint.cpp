/*
 * Gives each window a listening Unix socket in the endpoint folder and turns the frames that
 * arrive there into Qt events or direct calls on the window. Accepted connections buffer their
 * bytes until ServiceConnection takes out whole frames and passes them to HandleFrame. Callbacks
 * carry a handle, not a pointer, and look it up again in TLocalWindows, because a handler may end
 * its own window. Socket notifiers drive this from the event loop; TOwnEndpoints drives the same
 * functions from a caller's poll array, Collect before the poll and Service after it.
 */
#include "platform/win/WinWindowEndpoint.h"

#include "platform/win/WinMessageWire.h"
#include "platform/win/WinRuntimeDir.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>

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
// How long a reply may wait for room in a busy sender's socket.
constexpr int kWriteTimeoutMs = 5000;
constexpr quint32 kFirstHandle = 0x00010000;
constexpr quint32 kLastHandle = 0x7FFFFFFE;

// Eight upper-case hex digits, so 0x1A2B4 gives "0001A2B4". The folder sweep and IsEndpointLink
// count on this fixed width.
QString HandleText(HWND window)
{
    return QStringLiteral("%1").arg(window.Value(), 8, 16, QLatin1Char('0')).toUpper();
}

bool WriteFrame(int fd, const TMessageFrame& frame)
{
    const QByteArray bytes = EncodeFrame(frame);
    // The count is not used: a frame sent in part cannot be resumed, and a false result makes the
    // caller close the connection.
    qsizetype written = 0;
    return SendAll(fd, bytes.constData(), bytes.size(), QDeadlineTimer(kWriteTimeoutMs), written);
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
        // The event queue owns the event and the window sees it on a later turn of the loop; the
        // sender gets no reply.
        QCoreApplication::postEvent(endpoint->Window(), new TPostedMessageEvent(message));
        return true;
    }
    case TFrameKind::Send: {
        // Lives on this stack and points into the frame's bytes, so the window must be done with
        // it, or have copied it, when Deliver returns.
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
        // The handler may have ended the window, which closes this connection, so there is no
        // descriptor left to reply on. True is right here because the caller's loop stops on
        // Closed by itself.
        if (connection.Closed)
            return true;
        TMessageFrame reply;
        reply.Kind = TFrameKind::Reply;
        // Echoes the request's number, which ties the reply to it.
        reply.Seq = frame.Seq;
        reply.LParam = message.Result;
        return WriteFrame(connection.Fd.Get(), reply);
    }
    case TFrameKind::GetText: {
        TMessageFrame reply;
        reply.Kind = TFrameKind::Reply;
        reply.Seq = frame.Seq;
        // Answered from the stored title, without delivering a message to the window.
        reply.Data = endpoint->Title().toUtf8();
        return WriteFrame(connection.Fd.Get(), reply);
    }
    // Replies do not belong on a connection a window accepted, so one closes it.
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
    // The connection is null when the caller's weak pointer had already expired.
    if (!connection || connection->Closed)
        return;
    // A sender may post and exit before we read: what it wrote is handled before the close.
    const bool peerOpen = ReceiveAvailable(connection->Fd.Get(), connection->Buffer);
    bool open = true;
    while (open && !connection->Closed) {
        bool malformed = false;
        auto frame = TakeFrame(connection->Buffer, malformed);
        // After a malformed frame the start of the next one is unknown, so the rest of the buffer
        // is given up with the connection.
        if (malformed) {
            open = false;
            break;
        }
        // No whole frame is left; what remains in the buffer waits for the next read, unless the
        // peer has closed.
        if (!frame)
            break;
        open = HandleFrame(window, *connection, *frame);
    }
    // The window is looked up afresh, since a handler may have destroyed it; its destructor has
    // then closed the connection already.
    if (!open || !peerOpen)
        if (TWindowEndpoint* endpoint = TLocalWindows::Instance().OnThisThread(window))
            endpoint->Close(connection);
}

void AcceptOn(HWND window)
{
    if (TWindowEndpoint* endpoint = TLocalWindows::Instance().OnThisThread(window))
        endpoint->AcceptPending();
}

// A socket that refuses a connection belongs to a window that died.
void ProbeEndpoint(HWND window)
{
    sockaddr_un address;
    if (TLocalWindows::Instance().Contains(window) || !FillSocketAddress(WindowEndpointPath(window), address))
        return;
    // Non-blocking, so a live window with a full backlog fails with another error instead of
    // stalling the sweep. Only ECONNREFUSED counts as dead.
    TFileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.IsValid() &&
        ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
        errno == ECONNREFUSED)
        RemoveStaleEndpoint(window);
}

// Removes links whose window socket is gone, sockets that nobody listens on, and sockets
// left half made by programs that died while making a window.
void SweepStaleEndpoints(const QString& folder)
{
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return;
    // Sockets are gathered first and probed after the walk, because a probe may itself walk the
    // folder and delete from it.
    std::vector<HWND> sockets;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        HWND window;
        struct stat st
        {
        };
        bool ok = false;
        if (IsEndpointLink(name, {}, window)) {
            // Without AT_SYMLINK_NOFOLLOW this follows the link, so it fails once the socket
            // behind it is gone.
            if (::fstatat(::dirfd(dir), entry->d_name, &st, 0) != 0)
                ::unlinkat(::dirfd(dir), entry->d_name, 0);
        } else if (name.size() == 9 && name.startsWith('w')) {
            // A socket's name is "w" and eight hex digits, such as "w0001A2B4": nine characters.
            window = HWND(name.mid(1).toUInt(&ok, 16));
            if (ok)
                sockets.push_back(window);
        } else if (name.startsWith('t')) {
            // "t1234-7" has its dash at index 5, so four characters are taken and the pid is 1234.
            const int pid = name.mid(1, name.indexOf('-') - 1).toInt(&ok);
            // Signal 0 only tests for the process. A failure with EPERM means it exists, so only
            // ESRCH allows the removal.
            if (ok && pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH)
                ::unlinkat(::dirfd(dir), entry->d_name, 0);
        }
    }
    ::closedir(dir);
    for (HWND window : sockets)
        ProbeEndpoint(window);
}

} // namespace

TPostedMessageEvent::TPostedMessageEvent(const TMessage& message) : QEvent(Type()), Message(message) {}

QEvent::Type TPostedMessageEvent::Type()
{
    // Registered once, on first use, so senders and receivers in this process compare against the
    // same number.
    static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
    return type;
}

TLocalWindows& TLocalWindows::Instance()
{
    static TLocalWindows instance;
    return instance;
}

// The handle is the key, so the endpoint must have been given one before it is added.
void TLocalWindows::Add(TWindowEndpoint* endpoint)
{
    std::lock_guard lock(m_mutex);
    m_windows[endpoint->Handle().Value()] = endpoint;
}

// The map holds plain pointers, so an endpoint has to be taken out before it is destroyed.
void TLocalWindows::Remove(HWND window)
{
    std::lock_guard lock(m_mutex);
    m_windows.erase(window.Value());
}

// Null for an unknown window and also for one of another thread. The pointer is used after the
// lock is released, which relies on an endpoint being destroyed only on its owner's thread, here
// the caller's.
TWindowEndpoint* TLocalWindows::OnThisThread(HWND window)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_windows.find(window.Value());
    return it != m_windows.end() && it->second->Owner() == std::this_thread::get_id() ? it->second : nullptr;
}

bool TLocalWindows::Contains(HWND window)
{
    std::lock_guard lock(m_mutex);
    return m_windows.count(window.Value()) != 0;
}

// No value means no such window here, as distinct from an empty title. The title's own mutex is
// taken while this one is held, so code holding a title mutex must not call into this class.
std::optional<QString> TLocalWindows::Title(HWND window)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_windows.find(window.Value());
    if (it == m_windows.end())
        return std::nullopt;
    return it->second->Title();
}

bool TLocalWindows::Post(HWND window, const TMessage& message)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_windows.find(window.Value());
    if (it == m_windows.end())
        return false;
    // Posted under the lock, so the window cannot be removed between the lookup and the post. This
    // works from any thread.
    QCoreApplication::postEvent(it->second->Window(), new TPostedMessageEvent(message));
    return true;
}

// Appends to `fds`, which may already hold the caller's own entries; each watch remembers its
// index there. Only windows of the calling thread are included, as their handlers must run on it.
void TOwnEndpoints::Collect(std::vector<pollfd>& fds)
{
    m_watches.clear();
    TLocalWindows& windows = TLocalWindows::Instance();
    std::lock_guard lock(windows.m_mutex);
    for (const auto& [handle, endpoint] : windows.m_windows) {
        if (endpoint->Owner() != std::this_thread::get_id())
            continue;
        m_watches.push_back({fds.size(), HWND(handle), true, {}});
        fds.push_back({endpoint->ListenFd(), POLLIN, 0});
        for (const auto& connection : endpoint->Connections()) {
            m_watches.push_back({fds.size(), HWND(handle), false, connection});
            fds.push_back({connection->Fd.Get(), POLLIN, 0});
        }
    }
}

// Needs the array that Collect filled, with its entries still in the same places.
void TOwnEndpoints::Service(const std::vector<pollfd>& fds)
{
    // Handling may end windows and connections; each is looked up again first.
    for (const TWatch& watch : m_watches) {
        // Any event counts, not just POLLIN: a hang-up or error must also reach ServiceConnection
        // so that the connection gets closed.
        if (fds[watch.Index].revents == 0)
            continue;
        if (watch.Listening)
            AcceptOn(watch.Window);
        else
            ServiceConnection(watch.Window, watch.Connection.lock());
    }
}

// Parses "c.<class>.<eight hex digits>" from the end, so dots within the class do no harm.
// "c.Foo.0001A2B4" has 14 characters: its second dot is at index 5 and the class is the 3
// characters from index 2. An empty `escapedClass` matches any class. `window` may be written even
// when the result is false.
bool IsEndpointLink(const QByteArray& name, const QByteArray& escapedClass, HWND& window)
{
    if (!name.startsWith("c.") || name.size() < 2 + 1 + 8 || name[name.size() - 9] != '.')
        return false;
    if (!escapedClass.isEmpty() && name.mid(2, name.size() - 11) != escapedClass)
        return false;
    bool ok = false;
    const uint value = name.right(8).toUInt(&ok, 16);
    window = HWND(value);
    return ok && value != 0;
}

void RemoveStaleEndpoint(HWND window)
{
    const QString folder = WindowEndpointFolder();
    if (folder.isEmpty())
        return;
    ::unlink(QFile::encodeName(WindowEndpointPath(window)).constData());
    // The class is not known here, so links are matched by the handle at their end.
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

// If no folder or socket can be had, the constructor returns early, leaving the endpoint without a
// notifier or names in the folder.
TWindowEndpoint::TWindowEndpoint(TMessageWindow* window, const QString& className, const QString& title)
    : m_window(window), m_className(className), m_title(title)
{
    const QString folder = WindowEndpointFolder();
    if (folder.isEmpty())
        return;
    SweepStaleEndpoints(folder);
    if (!Listen(folder))
        return;
    m_linkPath =
        folder + QStringLiteral("/c.") + EscapedFileName(className) + QLatin1Char('.') + HandleText(m_handle);
    // The target is relative, so it resolves within the folder that holds the link.
    const QByteArray target = QStringLiteral("w%1").arg(HandleText(m_handle)).toLatin1();
    // Without the link the window still listens under its handle. The path is cleared so that the
    // destructor does not remove a link this endpoint did not make.
    if (::symlink(target.constData(), QFile::encodeName(m_linkPath).constData()) != 0) {
        m_linkPath.clear();
        SetLastError(ErrorFromErrno(errno));
    }
    m_listenNotifier = new QSocketNotifier(qintptr(m_listen.Get()), QSocketNotifier::Read);
    // The callback captures the handle by value and not `this`, so a late activation finds no
    // window instead of a destroyed object.
    const HWND handle = m_handle;
    QObject::connect(m_listenNotifier, &QSocketNotifier::activated, [handle] { AcceptOn(handle); });
}

// The socket listens under a name of this program's own and only then is linked under the
// window's name, so a socket that can be found always listens, and a refused connection
// always means a dead window.
bool TWindowEndpoint::Listen(const QString& folder)
{
    // With the pid, the counter gives every window of this program its own temporary name, also
    // when threads make windows at once.
    static std::atomic<quint32> counter{0};
    const QString temporary = folder + QStringLiteral("/t%1-%2").arg(::getpid()).arg(++counter);
    sockaddr_un address;
    if (!FillSocketAddress(temporary, address)) {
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
        // Drawn from half the range and doubled, so handles are even and never zero: the lowest is
        // 0x00010000 and the highest 0x7FFFFFFC.
        const auto value =
            quint32(QRandomGenerator::global()->bounded(kFirstHandle / 2, kLastHandle / 2)) * 2;
        const HWND handle(value);
        const QString path = WindowEndpointPath(handle);
        // link fails with EEXIST rather than replacing a file, so two programs cannot both claim a
        // number. Only that error is worth another draw.
        if (::link(temporaryName.constData(), QFile::encodeName(path).constData()) != 0) {
            if (errno == EEXIST)
                continue;
            break;
        }
        ::unlink(temporaryName.constData());
        // Handle and path are set only once the name is ours, so the destructor never unlinks
        // another window's socket.
        m_handle = handle;
        m_socketPath = path;
        m_listen = std::move(fd);
        return true;
    }
    // errno is read before the unlink, which could overwrite it. When all 32 draws were taken the
    // error is ERROR_ALREADY_EXISTS.
    SetLastError(ErrorFromErrno(errno));
    ::unlink(temporaryName.constData());
    return false;
}

TWindowEndpoint::~TWindowEndpoint()
{
    // The names go first, so no new sender can find the window while the rest is taken down.
    if (!m_linkPath.isEmpty())
        ::unlink(QFile::encodeName(m_linkPath).constData());
    if (!m_socketPath.isEmpty())
        ::unlink(QFile::encodeName(m_socketPath).constData());
    if (m_listenNotifier) {
        m_listenNotifier->setEnabled(false);
        // Deleted later, as this destructor may be running inside that notifier's own signal.
        m_listenNotifier->deleteLater();
    }
    for (const auto& connection : m_connections) {
        // A ServiceConnection further up the stack may still hold this connection; the flag stops
        // its loop.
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
    // Takes every waiting connection, until accept4 has none left or fails.
    for (;;) {
        TFileDescriptor fd(::accept4(m_listen.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!fd.IsValid())
            return;
        TSocketPeer peer;
        // Only programs of the same effective user may send. A refused socket closes as `fd` goes
        // out of scope.
        if (!SocketPeer(fd.Get(), peer) || peer.Uid != DWORD(::geteuid())) {
            qWarning("Refused a message to window class %s from uid %u (pid %u).", qPrintable(m_className),
                     peer.Uid, peer.Pid);
            continue;
        }
        auto connection = std::make_shared<TInConnection>();
        connection->Peer = peer;
        // The notifier needs the descriptor's number, so it is made before the move below empties
        // `fd`.
        connection->Notifier = new QSocketNotifier(qintptr(fd.Get()), QSocketNotifier::Read);
        connection->Fd = std::move(fd);
        const HWND handle = m_handle;
        // A shared pointer in the callback would keep the connection alive for as long as its own
        // notifier exists.
        const std::weak_ptr<TInConnection> weak = connection;
        QObject::connect(connection->Notifier, &QSocketNotifier::activated,
                         [handle, weak] { ServiceConnection(handle, weak.lock()); });
        m_connections.push_back(std::move(connection));
    }
}

// May be called twice for one connection, as nested handling can close it first: the second call
// finds no notifier, no descriptor and nothing to erase.
void TWindowEndpoint::Close(const std::shared_ptr<TInConnection>& connection)
{
    connection->Closed = true;
    if (connection->Notifier) {
        // Switched off before the descriptor closes, since the system may give the same number to
        // a new file at once.
        connection->Notifier->setEnabled(false);
        connection->Notifier->deleteLater();
        connection->Notifier = nullptr;
    }
    connection->Fd.Reset();
    std::erase(m_connections, connection);
}

QString TWindowEndpoint::Title() const
{
    // Other threads read the title through TLocalWindows, so it has a lock of its own and is
    // returned by value.
    std::lock_guard lock(m_titleMutex);
    return m_title;
}

void TWindowEndpoint::SetTitle(const QString& title)
{
    std::lock_guard lock(m_titleMutex);
    m_title = title;
}

} // namespace lm
