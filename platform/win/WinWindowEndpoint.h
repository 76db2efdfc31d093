// The receiving side of window messages: a window's endpoint (its listening socket, its class
// link and its connections), the windows of this program, and the handling of what arrives.
// Only WinMessages uses it.
#pragma once

#include "platform/win/WinLocalSocket.h"
#include "platform/win/WinMessages.h"

#include <QByteArray>
#include <QEvent>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

struct pollfd;
class QSocketNotifier;

namespace lm {

// A posted message waiting in the window's event queue.
class TPostedMessageEvent : public QEvent
{
  public:
    explicit TPostedMessageEvent(const TMessage& message);
    static QEvent::Type Type();
    TMessage Message;
};

// One program's connection to a window.
struct TInConnection
{
    TFileDescriptor Fd;
    QSocketNotifier* Notifier = nullptr; // freed with deleteLater, as it may be signalling
    QByteArray Buffer;
    TSocketPeer Peer;
    bool Closed = false;
};

class TWindowEndpoint
{
  public:
    TWindowEndpoint(TMessageWindow* window, const QString& className, const QString& title);
    ~TWindowEndpoint();
    TWindowEndpoint(const TWindowEndpoint&) = delete;
    TWindowEndpoint& operator=(const TWindowEndpoint&) = delete;

    HWND Handle() const { return m_handle; }
    const QString& ClassName() const { return m_className; }
    QString Title() const;
    void SetTitle(const QString& title);
    std::thread::id Owner() const { return m_owner; }
    TMessageWindow* Window() const { return m_window; }
    void Deliver(TMessage& message) { m_window->Deliver(message); }
    int ListenFd() const { return m_listen.Get(); }
    const std::vector<std::shared_ptr<TInConnection>>& Connections() const { return m_connections; }

    // Takes the programs that wait to connect; those of other users are turned away.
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

// The windows of this program, by handle. An endpoint is used only on its own thread, or
// under this registry's lock.
class TLocalWindows
{
  public:
    static TLocalWindows& Instance();

    void Add(TWindowEndpoint* endpoint);
    void Remove(HWND window);
    // The endpoint, when the window is this thread's own.
    TWindowEndpoint* OnThisThread(HWND window);
    bool Contains(HWND window);
    std::optional<QString> Title(HWND window);
    // Queues a posted message for a window of this program, on whatever thread owns it.
    bool Post(HWND window, const TMessage& message);

  private:
    friend class TOwnEndpoints;
    std::mutex m_mutex;
    std::unordered_map<quint32, TWindowEndpoint*> m_windows;
};

// For a thread that waits for a reply: the sockets of its own windows, to be watched beside
// the reply and handled when they are ready.
class TOwnEndpoints
{
  public:
    // Appends the sockets to `fds` and remembers where they stand.
    void Collect(std::vector<pollfd>& fds);
    // Handles those of them that poll found ready.
    void Service(const std::vector<pollfd>& fds);

  private:
    struct TWatch
    {
        size_t Index;
        HWND Window;
        bool Listening;
        std::weak_ptr<TInConnection> Connection;
    };
    std::vector<TWatch> m_watches;
};

// "c.<class>.<8 hex digits>": the link FindWindow reads; any class when `escapedClass` is empty.
bool IsEndpointLink(const QByteArray& name, const QByteArray& escapedClass, HWND& window);
// Removes a dead window's socket and links.
void RemoveStaleEndpoint(HWND window);

} // namespace lm
