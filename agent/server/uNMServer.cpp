/*
 * Takes clients on a named pipe and turns the bytes they send into handler calls on the server's
 * own thread. Start opens the pipe and runs Listen, which gives each client an id, an entry in
 * m_clients and a thread in Serve. Serve reads, cuts messages with SplitPipeRead and passes them
 * on through RunOnMain one at a time, so a client's next read waits until its last request was
 * handled. m_lock guards the client map, and m_closing releases waiting threads at destruction.
 */
#include "agent/server/uNMServer.h"

#include "foundation/uExceptions.h"

#include <QMetaObject>
#include <QtEndian>

#include <condition_variable>
#include <vector>

namespace lm {

namespace {

// The pause after a failed wait, before the next one.
constexpr DWORD kListenWaitMs = 100;

// A "{" at the start of a message begins one sent without its length, unless it is the low byte
// of a length (a message of 123 bytes, or 123 more than a multiple of 256): a length's high byte
// is 0 or 1, since no message passes 16 MiB, and JSON text holds neither byte. Of a length cut
// short by the end of the read only the first bytes have come; without a "}" they are no object.
bool IsBareMessageAt(QByteArrayView read, qsizetype p)
{
    if (read[p] != '{')
        return false;
    if (read.size() - p < 4)
        return read.sliced(p).contains('}');
    // The bytes 7B 00 00 00 are the length 123 and fail here, while {"a":1} has a quote in this
    // place and passes.
    return read[p + 3] != '\0' && read[p + 3] != '\1';
}

} // namespace

bool SplitPipeRead(TPipeSplitState& state, QByteArrayView read, QList<QByteArray>& messages)
{
    if (read.isEmpty()) {
        state = {};
        return true;
    }
    const qsizetype n = read.size();
    qsizetype p = 0;
    while (p < n) {
        if (state.length != 0) {
            const qsizetype take = std::min<qsizetype>(state.length - state.body.size(), n - p);
            state.body.append(read.sliced(p, take));
            p += take;
            if (state.body.size() == qsizetype(state.length)) {
                messages.append(std::exchange(state.body, {}));
                state.length = 0;
            }
            continue;
        }
        // Asked only at the start of a message: once part of a length is held, a "{" is one of its
        // remaining bytes.
        if (state.header.isEmpty() && IsBareMessageAt(read, p)) {
            // A message without its length runs up to the length of the next one, whose
            // high byte is 0 right before that message's "{".
            qsizetype end = n;
            // With {"a":1} followed by 02 00 00 00 and {}, the second brace stands at 11 after a
            // zero byte, so end becomes 7, where the length starts. Without such a brace the
            // message takes the rest of the read.
            for (qsizetype q = p + 1; q < n; ++q)
                if (read[q] == '{' && read[q - 1] == '\0') {
                    end = q - 4;
                    break;
                }
            // A zero byte this near the start leaves no room for a message ahead of the length.
            // Nothing is pending in state here, so it needs no reset.
            if (end <= p)
                return false;
            messages.append(read.sliced(p, end - p).toByteArray());
            p = end;
            continue;
        }
        // A read that ends after two bytes of a length leaves them in header, and the next read
        // supplies the other two.
        const qsizetype take = std::min<qsizetype>(4 - state.header.size(), n - p);
        state.header.append(read.sliced(p, take));
        p += take;
        if (state.header.size() < 4)
            continue;
        state.length = qFromLittleEndian<quint32>(state.header.constData());
        state.header.clear();
        // Past a bad length the next message cannot be found, so the caller has to give up the
        // stream.
        if (state.length == 0 || state.length > kPipeMaxMessage) {
            state = {};
            return false;
        }
        // The length is only the peer's claim: one of 16 MiB reserves 256 KiB, and the body grows
        // further as bytes arrive.
        state.body.reserve(std::min<qsizetype>(state.length, kPipeReadSize));
    }
    return true;
}

// Shared by the map, the client's thread and callers such as Send, so it outlives its removal from
// the map while one of them uses it. The id, pid and socket are set before the entry is published
// and stay unchanged, hence they are read without a lock.
struct TNMServer::TClient
{
    TPipeId id = 0;
    TPipeHandle handle;
    DWORD pid = 0;
    quint64 socket = 0;
    // Keeps two messages from mixing on the pipe and Serve from closing the handle during a write.
    // Reads go without it, so a waiting read does not hold up Send.
    std::mutex writeLock;
    std::atomic<bool> dropped{false};
    std::thread thread;
};

TNMServer::TNMServer() : m_context(std::make_unique<QObject>()) {}

TNMServer::~TNMServer()
{
    *m_closing = true;
    // Joins the listener first, so no client can be added while the map is emptied below.
    Stop();
    std::vector<std::thread> threads;
    {
        const std::lock_guard guard(m_lock);
        for (auto& [id, client] : m_clients) {
            client->dropped = true;
            client->handle.Disconnect();
            if (client->thread.joinable())
                threads.push_back(std::move(client->thread));
        }
    }
    // The threads must be joined before the map is cleared: destroying a joinable std::thread
    // terminates the program.
    for (std::thread& thread : threads)
        thread.join();
    m_clients.clear();
    // Calls still queued hold a pointer to this server; destroying their context object discards
    // them.
    m_context.reset();
}

void TNMServer::Start()
{
    if (!OnExecuteRequest)
        throw ELockmere(QStringLiteral("OnExecuteRequest not assigned"));
    if (m_active)
        return;
    // Set before the pipe is made, so after a failed Create another Start does nothing until Stop
    // has cleared it.
    m_active = true;
    auto pipe = std::make_unique<TNamedPipeServer>();
    if (!pipe->Create(m_serverName)) {
        PostError(0, int(GetLastError()), QStringLiteral("Could not create new pipe instance."));
        return;
    }
    m_pipe = std::move(pipe);
    m_listener = std::thread([this, pipe = m_pipe.get()] { Listen(*pipe); });
}

void TNMServer::Stop()
{
    if (!m_active)
        return;
    m_active = false;
    // The listener is woken before the join, and joined before the pipe goes, since Listen uses
    // the pipe by reference.
    if (m_pipe)
        m_pipe->Stop();
    if (m_listener.joinable())
        m_listener.join();
    m_pipe.reset();
}

std::shared_ptr<TNMServer::TClient> TNMServer::ClientOf(TPipeId pipe) const
{
    const std::lock_guard guard(m_lock);
    const auto found = m_clients.find(pipe);
    return found == m_clients.end() ? nullptr : found->second;
}

bool TNMServer::Send(TPipeId pipe, QByteArrayView text)
{
    if (text.isEmpty() || text.size() > qsizetype(kPipeMaxMessage))
        return false;
    const std::shared_ptr<TClient> client = ClientOf(pipe);
    if (!client)
        return false;
    bool written = false;
    {
        const std::lock_guard guard(client->writeLock);
        written = client->handle.IsValid() && WritePipeMessage(client->handle, text);
    }
    if (!written && OnServerError)
        OnServerError(pipe, int(GetLastError()), {});
    return written;
}

void TNMServer::Disconnect(TPipeId pipe)
{
    if (const std::shared_ptr<TClient> client = ClientOf(pipe)) {
        // Set ahead of the lock, so ClientGone can answer while a Send still holds it, and Serve
        // does not report the read that fails because of this call.
        client->dropped = true;
        const std::lock_guard guard(client->writeLock);
        client->handle.Disconnect();
    }
}

bool TNMServer::ClientGone(TPipeId pipe) const
{
    const std::shared_ptr<TClient> client = ClientOf(pipe);
    if (!client || client->dropped)
        return true;
    const std::lock_guard guard(client->writeLock);
    return client->handle.PeerGone();
}

DWORD TNMServer::ClientProcessId(TPipeId pipe) const
{
    const std::shared_ptr<TClient> client = ClientOf(pipe);
    return client ? client->pid : 0;
}

quint64 TNMServer::ClientSocketInode(TPipeId pipe) const
{
    const std::shared_ptr<TClient> client = ClientOf(pipe);
    return client ? client->socket : 0;
}

// Must not be called on the main thread, which would then wait for a queued call only it can run.
bool TNMServer::RunOnMain(std::function<void()> call)
{
    struct TWait
    {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
    };
    // Shared with the queued call, which may outlast this method when the wait is given up.
    const auto wait = std::make_shared<TWait>();
    const std::shared_ptr<std::atomic<bool>> closing = m_closing;
    if (*closing)
        return false;
    QMetaObject::invokeMethod(
        m_context.get(),
        [wait, closing, call = std::move(call)] {
            if (!*closing)
                call();
            const std::lock_guard guard(wait->lock);
            wait->finished = true;
            wait->done.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock guard(wait->lock);
    // The destructor blocks the main thread in its joins, where no queued call runs; looking at
    // closing every 50 ms lets the task thread out.
    while (!wait->finished)
        // A server going away drops the calls it has not run yet.
        if (!wait->done.wait_for(guard, std::chrono::milliseconds(50), [&] { return wait->finished; }) &&
            *closing)
            return false;
    return !*closing;
}

// Does not wait for the handler: the main thread may be inside Stop, joining the very listener
// that reports the error.
void TNMServer::PostError(TPipeId pipe, int code, const QString& description)
{
    QMetaObject::invokeMethod(
        m_context.get(),
        [this, pipe, code, description] {
            if (OnServerError)
                OnServerError(pipe, code, description);
        },
        Qt::QueuedConnection);
}

void TNMServer::Listen(TNamedPipeServer& pipe)
{
    for (;;) {
        // Stop wakes the wait itself: no time-out to poll on while no client comes.
        TPipeHandle handle = pipe.Connect(INFINITE);
        if (!handle) {
            const DWORD error = GetLastError();
            if (error == ERROR_OPERATION_ABORTED)
                return;
            PostError(0, int(error), QStringLiteral("Error waiting for Pipe to connect"));
            std::this_thread::sleep_for(std::chrono::milliseconds(kListenWaitMs));
            continue;
        }
        auto client = std::make_shared<TClient>();
        // Ids start at 1, which leaves 0 for errors that belong to no client.
        client->id = m_nextId++;
        client->pid = handle.PeerProcessId();
        client->socket = handle.PeerSocketInode();
        client->handle = std::move(handle);
        // Held until the thread is stored: a client that ends at once is forgotten under the same
        // lock, and so is not erased before its thread can be joined.
        const std::lock_guard guard(m_lock);
        m_clients[client->id] = client;
        client->thread = std::thread([this, client] { Serve(client); });
    }
}

void TNMServer::Serve(const std::shared_ptr<TClient>& client)
{
    const TPipeId id = client->id;
    bool serving = RunOnMain([this, id] {
        if (OnClientConnect)
            OnClientConnect(id);
    });
    std::vector<char> buffer(kPipeReadSize);
    TPipeSplitState state;
    QList<QByteArray> messages;
    while (serving) {
        const qint64 n = client->handle.Read(buffer.data(), qint64(buffer.size()));
        if (n == 0)
            break;
        if (n < 0) {
            if (!client->dropped)
                PostError(id, int(GetLastError()), {});
            break;
        }
        messages.clear();
        const bool whole = SplitPipeRead(state, QByteArrayView(buffer.data(), n), messages);
        for (const QByteArray& message : messages)
            if (!(serving = RunOnMain([this, id, message] {
                      if (OnExecuteRequest)
                          OnExecuteRequest(id, message);
                  })))
                break;
        // Checked after the loop, so whole messages cut ahead of the bad length are still handed
        // over.
        if (!whole) {
            PostError(id, int(ERROR_INVALID_DATA), QStringLiteral("Invalid message length"));
            break;
        }
    }
    // Runs before the client leaves the map, so the handler can still look up its process id.
    RunOnMain([this, id] {
        if (OnClientDisconnect)
            OnClientDisconnect(id);
    });
    {
        const std::lock_guard guard(client->writeLock);
        client->handle.Disconnect();
        client->handle.Close();
    }
    // The main thread forgets the client and joins this thread once it has ended.
    if (*m_closing)
        return;
    QMetaObject::invokeMethod(
        m_context.get(),
        [this, id] {
            // Keeps the client past its removal, so the join happens with m_lock released and does
            // not hold up Listen or ClientOf.
            std::shared_ptr<TClient> gone;
            {
                const std::lock_guard guard(m_lock);
                const auto found = m_clients.find(id);
                if (found == m_clients.end())
                    return;
                gone = found->second;
                m_clients.erase(found);
            }
            if (gone->thread.joinable())
                gone->thread.join();
        },
        Qt::QueuedConnection);
}

} // namespace lm
