/*
 * Sends and posts window messages, and finds windows, within this program and across programs of
 * the same user. A send to a window of this thread calls its handler directly, and a post to a
 * window of this program goes through TLocalWindows; the rest becomes a frame that DeliverFrame
 * writes to the window's socket. A sender then sits in WaitForReply, which also serves this
 * thread's own windows, so calls can nest on one connection. Connections are kept per thread and
 * reused, also by the calls that only ask whether a window lives.
 */
#include "platform/win/WinMessages.h"

#include "platform/win/WinLocalSocket.h"
#include "platform/win/WinMessageWire.h"
#include "platform/win/WinRuntimeDir.h"
#include "platform/win/WinWindowEndpoint.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>

#include <cerrno>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace lm {

namespace {

// How long a post may wait for room in a busy receiver's socket.
constexpr int kWriteTimeoutMs = 5000;
// How long FindWindow waits for a busy window to tell its title.
constexpr int kTitleTimeoutMs = 1000;
constexpr size_t kMaxCachedConnections = 64;

TSocketPeer Self()
{
    return {GetCurrentProcessId(), DWORD(::geteuid())};
}

// One connection can serve several sends at once, when a handler run during a wait sends to the
// same window. Awaited holds the numbers still waited for, and Replies keeps an answer that an
// inner wait read for an outer one.
struct TOutConnection
{
    TFileDescriptor Fd;
    QByteArray Buffer;
    TSocketPeer Peer;
    std::set<quint32> Awaited;
    std::map<quint32, TMessageFrame> Replies;
    bool Broken = false;
};

// This thread's connections to other windows, kept for the next message.
thread_local std::unordered_map<quint32, std::shared_ptr<TOutConnection>> t_connections;
thread_local quint32 t_nextSeq = 0;

// A new connection to the window's endpoint; the endpoint of a program that died is removed.
std::shared_ptr<TOutConnection> Connect(HWND window)
{
    sockaddr_un address;
    if (!FillSocketAddress(WindowEndpointPath(window), address))
        return nullptr;
    TFileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.IsValid())
        return nullptr;
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // Refusal means that the socket file is there but nobody listens; other errors do not
        // prove that, and leave the file alone.
        if (errno == ECONNREFUSED)
            RemoveStaleEndpoint(window);
        return nullptr;
    }
    auto connection = std::make_shared<TOutConnection>();
    // A window of another user is no window of ours.
    if (!SocketPeer(fd.Get(), connection->Peer) || connection->Peer.Uid != DWORD(::geteuid()))
        return nullptr;
    connection->Fd = std::move(fd);
    return connection;
}

bool HasHungUp(const TOutConnection& connection)
{
    pollfd p{connection.Fd.Get(), POLLIN, 0};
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
    // This copy raises the use count to at least 2, so the trimming below, which drops entries
    // counted 1, spares the connection about to be returned. Connections in use elsewhere are
    // spared too, so the cache may exceed its limit.
    auto connection = cached;
    if (t_connections.size() > kMaxCachedConnections)
        std::erase_if(t_connections, [](const auto& entry) { return entry.second.use_count() == 1; });
    return connection;
}

void Forget(HWND window, const std::shared_ptr<TOutConnection>& connection)
{
    // A nested call may have put a newer connection in this place; only the one that failed is
    // dropped.
    const auto it = t_connections.find(window.Value());
    if (it != t_connections.end() && it->second == connection)
        t_connections.erase(it);
}

// Takes the replies that arrived; false when the connection broke or spoke out of turn.
bool ReadReplies(TOutConnection& connection)
{
    // The result is kept for the end, so replies written just before the other end closed are
    // still taken.
    const bool open = ReceiveAvailable(connection.Fd.Get(), connection.Buffer);
    for (;;) {
        bool malformed = false;
        auto frame = TakeFrame(connection.Buffer, malformed);
        if (malformed || (frame && frame->Kind != TFrameKind::Reply))
            return false;
        if (!frame)
            break;
        // A reply that nobody awaits any more, because its sender timed out, is dropped here.
        if (connection.Awaited.count(frame->Seq))
            connection.Replies[frame->Seq] = std::move(*frame);
    }
    return open;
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
        // The order of the three checks matters: a reply already here wins over a broken
        // connection and over a passed deadline.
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
        // The connection must stay at index 0, which is read below. The list is built anew each
        // round, since handlers can create or destroy windows in the meantime.
        std::vector<pollfd> fds{{connection.Fd.Get(), POLLIN, 0}};
        TOwnEndpoints own;
        own.Collect(fds);
        const qint64 remaining = deadline.remainingTime();
        // -1 waits without end; a wait longer than 2^30 ms is cut to that, and the loop goes round
        // again.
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
        // Handlers run here may send and wait on this same connection and so read our reply; the
        // next round finds it in Replies.
        own.Service(fds);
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
        if (!SendAll(connection->Fd.Get(), bytes.constData(), bytes.size(), writeDeadline, written)) {
            // errno is saved before Forget, which may close the descriptor and change it. The
            // connection goes even after a timeout, since half a frame may be in the stream and
            // the next would be misread.
            const int error = errno;
            Forget(window, connection);
            // Nothing went out, so trying again cannot deliver the message twice. After a partial
            // write the call fails instead.
            if (written == 0 && (error == EPIPE || error == ECONNRESET))
                continue;
            SetLastError(error == EAGAIN ? ERROR_TIMEOUT : ERROR_BROKEN_PIPE);
            return false;
        }
        if (frame.Kind == TFrameKind::Post)
            return true;
        TMessageFrame answer;
        // No second attempt here: the frame is out and the receiver may have acted on it. After a
        // timeout the connection is kept, as a late reply is recognised by its number.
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
    return timeoutMs == INFINITE ? QDeadlineTimer(QDeadlineTimer::Forever)
                                 : QDeadlineTimer(qint64(timeoutMs));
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
    // Checked before the choice of path, so a record that is too large fails for a local window
    // just as for a remote one.
    if (data && data->cbData > kMaxFrameData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (TWindowEndpoint* endpoint = TLocalWindows::Instance().OnThisThread(window)) {
        TMessage message;
        message.Msg = msg;
        message.WParam = wParam;
        message.LParam = lParam;
        // The message points at the caller's own structure, not at a copy, so a handler must not
        // keep the pointer after it returns.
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
    // HasData marks even a record that carries no bytes, so the receiver can tell it from a
    // message without one.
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

bool IsLive(HWND window)
{
    return TLocalWindows::Instance().Contains(window) || ConnectionTo(window) != nullptr;
}

} // namespace

TMessageWindow::TMessageWindow(const QString& className, const QString& windowName, QObject* parent)
    : QObject(parent), m_endpoint(std::make_unique<TWindowEndpoint>(this, className, windowName))
{
    if (m_endpoint->Handle())
        TLocalWindows::Instance().Add(m_endpoint.get());
}

TMessageWindow::~TMessageWindow()
{
    // The registry was given a bare pointer to the endpoint, so the window is taken out before the
    // member is destroyed.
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
    if (event->type() != TPostedMessageEvent::Type())
        return QObject::event(event);
    // A post has no one to answer, so the Result that the handler sets is dropped with the event.
    Deliver(static_cast<TPostedMessageEvent*>(event)->Message);
    return true;
}

void TMessageWindow::Deliver(TMessage& message)
{
    // Exceptions end here, because Qt does not support them passing through its event loop; the
    // message's result is then 0.
    try {
        WndProc(message);
    } catch (const std::exception& error) {
        qWarning("Message 0x%x to window class %s failed: %s", message.Msg, qPrintable(ClassName()),
                 error.what());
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
    // The names are collected first, since checking a window can remove a dead endpoint from the
    // folder while it is being read.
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
        // A window that does not tell its title in time counts as having an empty one and so does
        // not match a given name.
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
    // Both the return value and processId carry the process id; there is no separate thread id.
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
    // A post returns before the message is handled, and copied data would have to outlive the
    // call.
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
    // True means that the frame was written, not that the window has handled it.
    return DeliverFrame(window, frame, QDeadlineTimer(kWriteTimeoutMs), nullptr);
}

LRESULT SendMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    // A failed send and a handler that answers 0 look the same here; SendMessageTimeout tells them
    // apart.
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

bool SendCopyDataTimeout(HWND window, HWND sender, const COPYDATASTRUCT& data, UINT timeoutMs,
                         LRESULT* result)
{
    return Send(window, WM_COPYDATA, sender.Value(), 0, &data, timeoutMs, result);
}

} // namespace lm
