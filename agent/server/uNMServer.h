// The transport under the native-messaging agent: a server on this session's pipe that keeps
// accepting clients on a listening thread, reads each client on a task thread of its own and
// hands connect, request and disconnect to the main thread, waiting until each has run.
#pragma once

#include "platform/win/WinPipe.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace lm {

// Identifies one client for its whole life; never 0.
using TPipeId = quintptr;

// Longest message either way; a longer length ends the client.
inline constexpr quint32 kPipeMaxMessage = 16u * 1024 * 1024;
inline constexpr qint64 kPipeReadSize = 0x40000;

// What the splitter keeps between two reads of one client.
struct TPipeSplitState
{
    QByteArray header;  // bytes of a length not yet whole
    quint32 length = 0; // length of the body being gathered; 0 when none
    QByteArray body;
};

// Splits one read into whole messages: 4-byte little-endian length and body, or a bare JSON
// object that runs up to the length of the next message. Lengths and bodies may span reads; an
// empty read forgets a pending length. False on a length of 0 or above kPipeMaxMessage.
bool SplitPipeRead(TPipeSplitState& state, QByteArrayView read, QList<QByteArray>& messages);

class TNMServer
{
  public:
    using TErrorEvent = std::function<void(TPipeId pipe, int code, const QString& description)>;
    using TPipeEvent = std::function<void(TPipeId pipe)>;
    using TRequestEvent = std::function<void(TPipeId pipe, const QByteArray& text)>;

    TNMServer();
    ~TNMServer();
    TNMServer(const TNMServer&) = delete;
    TNMServer& operator=(const TNMServer&) = delete;

    QString ServerName() const { return m_serverName; }
    void SetServerName(const QString& name) { m_serverName = name; }
    bool Active() const { return m_active; }

    // Throws ELockmere "OnExecuteRequest not assigned" without a request handler. A pipe that
    // cannot be made reaches OnServerError; the server then counts as active all the same.
    void Start();
    // Ends accepting; connected clients stay served.
    void Stop();
    // Length and text in one write; false for an empty or too long text, an unknown client or
    // a failed write (the latter reported to OnServerError).
    bool Send(TPipeId pipe, QByteArrayView text);
    // Ends one client; its disconnect follows on the main thread.
    void Disconnect(TPipeId pipe);
    // The client has hung up or was dropped, though its disconnect waits for the request in
    // hand: a window's request learns it before it returns.
    bool ClientGone(TPipeId pipe) const;
    // The program at the other end of a client; 0 when unknown.
    DWORD ClientProcessId(TPipeId pipe) const;
    // The inode of the client's own end of the pipe; 0 when unknown.
    quint64 ClientSocketInode(TPipeId pipe) const;

    // Every handler runs on the thread that made the server.
    TErrorEvent OnServerError;
    TPipeEvent OnClientConnect;
    TRequestEvent OnExecuteRequest;
    TPipeEvent OnClientDisconnect;

  private:
    struct TClient;

    // The listening thread's and each task thread's work.
    void Listen(TNamedPipeServer& pipe);
    void Serve(const std::shared_ptr<TClient>& client);
    // Runs the call on the main thread and waits; false when the server is going away.
    bool RunOnMain(std::function<void()> call);
    void PostError(TPipeId pipe, int code, const QString& description);
    std::shared_ptr<TClient> ClientOf(TPipeId pipe) const;

    QString m_serverName;
    bool m_active = false;
    std::unique_ptr<QObject> m_context;
    std::unique_ptr<TNamedPipeServer> m_pipe;
    std::thread m_listener;
    mutable std::mutex m_lock;
    std::map<TPipeId, std::shared_ptr<TClient>> m_clients;
    std::atomic<TPipeId> m_nextId{1};
    // Set while the server is being destroyed: task threads stop handing over.
    std::shared_ptr<std::atomic<bool>> m_closing = std::make_shared<std::atomic<bool>>(false);
};

} // namespace lm
