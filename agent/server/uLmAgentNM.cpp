/*
 * Serves browser extensions that arrive through the native-messaging host on a local pipe. On
 * connect, the client's process chain is walked once to settle its browser kind, and a connection
 * object keeps that kind for its whole life. Incoming text then passes through Execute, which
 * parses it, checks the kind, queues it behind an open window if need be, opens the payload and
 * offers it to pairing, the shared handlers and the extra actions in turn. Replies go the other
 * way through SendMessageObject and Transmit. Handling a request may nest, so connections that
 * leave meanwhile are parked in m_retired until the outermost request ends.
 */
#include "agent/server/uLmAgentNM.h"

#include "agent/app/uLog.h"
#include "agent/server/uConnectionChecks.h"
#include "agent/server/uSynapse.h"
#include "foundation/uCodeSign.h"
#include "foundation/uJSONParser.h"
#include "platform/components/SecretMemory.h"
#include "platform/win/WinProcess.h"
#include "platform/win/WinTcpTable.h"
#include "vault/uKeychain.h"

#include <QFileInfo>

#include <dirent.h>
#include <unistd.h>

namespace lm {

namespace {

// A chain deeper than this is no browser's.
constexpr int kMaxChain = 8;
// Counted in bytes of the raw message, since the cut is made before the text is decoded as UTF-8.
constexpr qsizetype kLoggedTextLimit = 40;

bool SameText(QByteArrayView a, const char* b)
{
    return a.compare(QByteArrayView(b), Qt::CaseInsensitive) == 0;
}

std::unique_ptr<TJSONArray> StringArray(const QStringList& items)
{
    auto array = std::make_unique<TJSONArray>();
    for (const QString& item : items)
        array->Add(std::make_unique<TJSONString>(QStringView(item), false));
    return array;
}

// The result brings its own quotation marks and escapes, so callers put it into a record as it is.
QByteArray Quoted(const QString& text)
{
    const TJSONString string{QStringView(text), false};
    return JSONToText(&string);
}

// A number also passes the cast to a string node, hence the second cast that turns it away. A
// missing, mistyped, null or over-long member gives the same null pointer, so callers cannot tell
// these cases apart; a text of exactly kMaxMember is still accepted.
const TJSONString* StringMember(const TJSONObject& object, QByteArrayView name)
{
    const TJSONPair* pair = object.FindPair(name);
    const auto* string = pair ? dynamic_cast<const TJSONString*>(pair->ValueNode()) : nullptr;
    return string && !dynamic_cast<const TJSONNumber*>(string) && !string->IsNull() &&
                   string->Text().size() <= TLmPairing::kMaxMember
               ? string
               : nullptr;
}

// The inode of the pipe on one of a process's descriptors, or 0.
quint64 PipeInode(DWORD pid, int fd)
{
    const QByteArray path = "/proc/" + QByteArray::number(pid) + "/fd/" + QByteArray::number(fd);
    char buffer[64];
    // readlink writes no terminator and returns -1 on failure, so the view below takes its length
    // from n and is empty when the link cannot be read.
    const ssize_t n = ::readlink(path.constData(), buffer, sizeof buffer);
    const QByteArrayView text(buffer, n > 0 ? n : 0);
    if (!text.startsWith("pipe:[") || !text.endsWith("]") || text.size() <= 7)
        return 0;
    bool ok = false;
    // The six characters of the prefix and the closing bracket make 7: "pipe:[48213]" is 12 long,
    // so 5 digits are read from index 6.
    const quint64 inode = text.sliced(6, text.size() - 7).toULongLong(&ok);
    return ok ? inode : 0;
}

} // namespace

// Compares pipe inodes: those on the child's descriptors 0 and 1 are looked for among the
// descriptors of the other processes in /proc. The parent must show both, and one match in a third
// process makes the answer false. If both descriptors were the same pipe, the input branch would
// take every match and the answer would be false too.
bool StdioPipesHeldOnlyBy(DWORD child, DWORD parent)
{
    const quint64 input = PipeInode(child, 0);
    const quint64 output = PipeInode(child, 1);
    // A 0 inode means that the link could not be read or that the descriptor is not a pipe; either
    // way there is nothing to search for.
    if (child == 0 || parent == 0 || input == 0 || output == 0)
        return false;
    bool parentHoldsInput = false;
    bool parentHoldsOutput = false;
    DIR* processes = ::opendir("/proc");
    if (!processes)
        return false;
    bool alone = true;
    while (const dirent* entry = ::readdir(processes)) {
        bool numeric = false;
        const DWORD pid = QByteArrayView(entry->d_name).toUInt(&numeric);
        // Entries of /proc that are not process numbers, such as "self", fail the conversion. The
        // child is left out because it holds its own ends by definition.
        if (!numeric || pid == child)
            continue;
        const QByteArray folder = "/proc/" + QByteArray::number(pid) + "/fd";
        DIR* fds = ::opendir(folder.constData());
        // A process whose descriptors cannot be listed is passed over, so the answer covers those
        // this user may look into. If that process is the parent, its two flags stay false and the
        // result is false.
        if (!fds)
            continue;
        while (const dirent* fd = ::readdir(fds)) {
            bool isFd = false;
            const int number = QByteArrayView(fd->d_name).toInt(&isFd);
            if (!isFd)
                continue;
            const quint64 inode = PipeInode(pid, number);
            if (inode == 0 || (inode != input && inode != output))
                continue;
            if (pid != parent)
                alone = false;
            else if (inode == input)
                parentHoldsInput = true;
            else
                parentHoldsOutput = true;
        }
        ::closedir(fds);
        // One foreign holder settles the matter, so the scan ends here; the break, unlike a
        // return, still reaches the closedir below.
        if (!alone)
            break;
    }
    ::closedir(processes);
    return alone && parentHoldsInput && parentHoldsOutput;
}

bool SocketHeldOnlyBy(quint64 socket, DWORD pid)
{
    // Comparing whole lists demands exactly one owner: an empty list fails just as a list of two
    // does.
    return socket != 0 && pid != 0 && GetSocketOwnerPids(socket) == std::vector<DWORD>{pid};
}

QString NativeHostSignerName()
{
    return QStringLiteral(LM_HOST_SIGNER_NAME);
}

// Fills the probe with the real system queries. The signer name is captured by value, so the probe
// may outlive the argument and be copied freely.
TNMProcessProbe TNMProcessProbe::System(const QString& signerName)
{
    TNMProcessProbe probe;
    probe.imagePath = [](DWORD pid) { return ProcessImagePath(pid); };
    probe.parentPid = [](DWORD pid) { return ParentProcessId(pid); };
    // The maker's host, or the host of our own build (the one beside the agent, in a build that
    // is not signed).
    probe.isHostSigned = [signerName](const QString& path) {
        const QString signer = GetFileSignerName(path);
        return IsSameSigner(signer, signerName) || IsOwnBuildProgram(path, signer);
    };
    probe.isBrowserSigned = [](const QString& path, quint8 kind) {
        return IsBrowserSignatureValid(path, kind);
    };
    probe.isHostOfBrowser = StdioPipesHeldOnlyBy;
    probe.isSocketOfHostAlone = SocketHeldOnlyBy;
    return probe;
}

// Checks the client first, then climbs from parent to parent until it meets a program that is not
// the host; that program alone decides, and nothing above it is tried. With host 900 started by
// host 800 started by Chrome 700, the first step accepts 800 and goes on, and the second asks
// whether 700 holds the pipes of 800 and then tests its signature.
quint8 BrowserKindOfPipeClient(DWORD pid, quint64 socket, const TNMProcessProbe& probe)
{
    // These four callbacks are required, and without one of them no client gets a kind. The two
    // about pipe and socket holders are optional and are tested for where they are used.
    if (pid == 0 || !probe.imagePath || !probe.parentPid || !probe.isHostSigned || !probe.isBrowserSigned)
        return bkUnknown;
    const QString hostName = QString::fromLatin1(kNativeMessagingHostName);
    // Only our signed host may stand between the pipe and the browser.
    QString path = probe.imagePath(pid);
    if (path.isEmpty() || QFileInfo(path).fileName() != hostName || !probe.isHostSigned(path))
        return bkUnknown;
    if (probe.isSocketOfHostAlone && !probe.isSocketOfHostAlone(socket, pid))
        return bkUnknown;
    for (int depth = 0; depth < kMaxChain; ++depth) {
        // Kept because the pipe check below concerns the process directly under the browser, which
        // is not the pipe's client when hosts are nested.
        const DWORD child = pid;
        pid = probe.parentPid(pid);
        path = pid ? probe.imagePath(pid) : QString();
        // Covers both the top of the chain, where the parent is 0, and a process whose image path
        // cannot be read.
        if (path.isEmpty())
            return bkUnknown;
        if (QFileInfo(path).fileName() == hostName) {
            if (!probe.isHostSigned(path))
                return bkUnknown;
            // Each nested host uses up one of the kMaxChain steps, so eight host ancestors in a
            // row end the loop with an unknown kind.
            continue;
        }
        // A program that started the host and then became the browser by exec no longer holds
        // the host's pipes: whoever talks to the host is not the browser.
        if (probe.isHostOfBrowser && !probe.isHostOfBrowser(child, pid))
            return bkUnknown;
        for (const quint8 kind : {bkChrome, bkFirefox, bkSafari})
            if (probe.isBrowserSigned(path, kind))
                return kind;
        return bkUnknown;
    }
    return bkUnknown;
}

// The connection.

TNMConnection::TNMConnection(TLmAgentNM& agent, TPipeId pipe, quint8 kind)
    : m_agent(agent), m_pipe(pipe), m_kind(kind)
{
}

QString TNMConnection::Origin() const
{
    return m_source.isEmpty() ? TLmAgentNM::BrowserNameOfKind(m_kind) : m_source;
}

bool TNMConnection::Gone() const
{
    return m_gone || m_agent.ClientGone(m_pipe);
}

void TNMConnection::Drop()
{
    // Set before the pipe is closed, so that Gone answers true from here on, whatever the server
    // reports. The object itself stays in the agent's list until ClientDisconnected takes it out.
    m_gone = true;
    m_agent.Disconnect(m_pipe);
}

// The state record.

QByteArray TNMConnectionState::Write(ILmConnection& connection)
{
    // The members are joined by hand to keep their order fixed. The top bit of the state is masked
    // off, so 0x83 would be written as 3; Apply accepts nothing beyond asAuthorised.
    return "{\"extId\":" + Quoted(connection.ExtId()) +
           ",\"capabilities\":" + connection.Capabilities().ToJSON() +
           ",\"authCode\":" + Quoted(connection.Code()) +
           ",\"authState\":" + QByteArray::number(connection.AuthState() & 0x7F) +
           ",\"authInfo\":" + connection.AuthInfo().ToJSON() +
           ",\"messageNo\":" + QByteArray::number(connection.MessageNumber()) + "}";
}

// Each member is applied on its own, so a record with one bad member still sets the others; there
// is no rollback.
void TNMConnectionState::Apply(ILmConnection& connection, const TJSONObject& record)
{
    if (const TJSONString* extId = StringMember(record, "extId"))
        connection.SetExtId(extId->Value());
    if (const TJSONString* code = StringMember(record, "authCode"))
        connection.SetCode(code->Value());
    int number = 0;
    // The range is tested on the int, before the narrowing: 259 cast to quint8 would otherwise
    // pass as 3.
    if (GetJSONInteger(&record, "authState", number, 0) && number >= asNone && number <= asAuthorised)
        connection.SetAuthState(quint8(number));
    if (GetJSONInteger(&record, "messageNo", number, 0) && number >= 0)
        connection.SetMessageNumber(number);
    const TJSONArray* capabilities = nullptr;
    // The parsed branch is turned back into text because FromJSON reads text, the same form that
    // ToJSON gave to Write.
    if (GetJSONArray(&record, "capabilities", capabilities))
        connection.Capabilities().FromJSON(JSONToText(capabilities));
    const TJSONObject* info = nullptr;
    if (GetJSONObject(&record, "authInfo", info))
        connection.AuthInfo().FromJSON(JSONToText(info));
}

// The agent.

TLmAgentNM::TLmAgentNM(TGetVaultEvent getVault, QObject* mainWindow, TAgentNMServices services,
                       TAgentEnvironment environment)
    : m_getVault(std::move(getVault)), m_mainWindow(mainWindow), m_services(std::move(services)),
      m_environment(std::move(environment)), m_pairing([this] {
          // Runs while m_pairing is being built, before m_handlers exists. The ui and the gate
          // must be copied now, because the next initialiser moves m_services.common away; the
          // lambdas may name m_handlers only because they are called later. This relies on the
          // order in which the members are declared, and after construction the common services
          // are reached through m_handlers->Services().
          TPairingHost host;
          host.agent = this;
          host.ui = m_services.common.ui;
          host.gate = m_services.common.windowGate;
          // The pairing windows hold only their own pipe: the others go on being served.
          host.browserName = [](ILmConnection& c) {
              return BrowserNameOfKind(static_cast<TNMConnection&>(c).BrowserKind());
          };
          host.browserRect = [this](ILmConnection& c) {
              const std::shared_ptr<IAgent4Desktop>& desktop = m_handlers->Services().desktop;
              return desktop ? desktop->WindowRect(static_cast<TNMConnection&>(c).BrowserWindow()) : QRect();
          };
          host.bringBrowserForward = [this](ILmConnection& c) { m_handlers->BringBrowserForward(&c); };
          host.sendWelcome = [this](ILmConnection& c) { Welcome(c); };
          // A host proven by the signature chain pairs its extension without the code window.
          host.silentPairing = [this](ILmConnection& c) {
              return Setting(siVerifyCodeSignature) &&
                     static_cast<TNMConnection&>(c).BrowserKind() != bkUnknown;
          };
          return host;
      }()),
      m_handlers(std::make_unique<TAgent4Handlers>(Link(), std::move(m_services.common)))
{
    if (!m_environment.lockVault)
        m_environment.lockVault = [](TKeychain& vault) { vault.Lock(5); };
}

// Called from the constructor's initialiser list, so it may only store callbacks and must not
// touch m_handlers. The callbacks hold a bare pointer to this agent, which therefore has to
// outlive the handlers.
TAgent4Link TLmAgentNM::Link()
{
    // The cast is unchecked. It holds because the connections this agent keeps are all created as
    // TNMConnection in ClientConnected.
    const auto nm = [](ILmConnection& c) -> TNMConnection& { return static_cast<TNMConnection&>(c); };
    TAgent4Link link;
    link.agent = this;
    link.logSource = this;
    link.vault = [this](bool fromCache) { return m_getVault ? m_getVault(*this, fromCache) : nullptr; };
    link.beginModal = [this] { BeginModal(); };
    link.endModal = [this] { EndModal(); };
    link.setting = [this](TSettingIndex index) { return Setting(index); };
    link.sendAction = [this](ILmConnection& c, const QString& action) { SendAction(c, action); };
    link.browserKind = [nm](ILmConnection& c) { return nm(c).BrowserKind(); };
    link.browserName = [nm](ILmConnection& c) { return BrowserNameOfKind(nm(c).BrowserKind()); };
    link.sourceName = [](ILmConnection& c) { return c.Origin(); };
    link.browserWindow = [nm](ILmConnection& c) { return nm(c).BrowserWindow(); };
    link.setBrowserWindow = [nm](ILmConnection& c, TXWindow window) { nm(c).SetBrowserWindow(window); };
    link.lastFilledItem = [nm](ILmConnection& c) { return nm(c).LastItem(); };
    link.setLastFilledItem = [nm](ILmConnection& c, const QByteArray& uuid) { nm(c).SetLastItem(uuid); };
    // A connection of an unknown browser keeps the window it has.
    link.bindsUnknownBrowser = false;
    return link;
}

TLmAgentNM::~TLmAgentNM()
{
    // The server's last disconnects must not reach a half-destroyed agent.
    if (m_server) {
        m_server->OnClientDisconnect = {};
        m_server->OnClientConnect = {};
        m_server->OnExecuteRequest = {};
        m_server->OnServerError = {};
    }
    // From here m_server is null, which Disconnect and ClientGone allow for: the first does
    // nothing and the second answers true.
    m_server.reset();
    m_handlers.reset();
    m_connections.clear();
}

QString TLmAgentNM::BrowserNameOfKind(quint8 kind)
{
    switch (kind) {
    case bkSafari:
        return QStringLiteral("Safari");
    case bkFirefox:
        return QStringLiteral("Firefox");
    case bkChrome:
        return QStringLiteral("Chrome");
    default:
        return QStringLiteral("Unknown");
    }
}

QString TLmAgentNM::ServerName() const
{
    if (!m_services.serverName.isEmpty())
        return m_services.serverName;
    DWORD session = 0;
    // Session 2 gives "lockmere4.2", so agents in different sessions get different names; a failed
    // lookup counts as session 0.
    if (!ProcessIdToSessionId(DWORD(::getpid()), &session))
        session = 0;
    return QStringLiteral("lockmere4.%1").arg(session);
}

// Creates the server at first use, with its callbacks in place before anything can start it. Code
// that must not bring a server into being, such as IsActive and Disconnect, tests m_server
// instead.
TNMServer& TLmAgentNM::Server()
{
    if (!m_server) {
        m_server = std::make_unique<TNMServer>();
        m_server->OnClientConnect = [this](TPipeId pipe) { ClientConnected(pipe); };
        m_server->OnExecuteRequest = [this](TPipeId pipe, const QByteArray& text) {
            ExecuteRequest(pipe, text);
        };
        m_server->OnClientDisconnect = [this](TPipeId pipe) { ClientDisconnected(pipe); };
        m_server->OnServerError = [this](TPipeId pipe, int code, const QString& text) {
            ServerError(pipe, code, text);
        };
    }
    return *m_server;
}

void TLmAgentNM::SetActive(bool on)
{
    // Also keeps a call to switch off an agent that was never on from creating a server.
    if (on == IsActive())
        return;
    TNMServer& server = Server();
    if (on) {
        // The name is worked out again at every start and has to be set before the server begins
        // to listen.
        server.SetServerName(ServerName());
        server.Start();
        TLmLog::Info(this, QStringLiteral("Listening to ") + server.ServerName());
    } else {
        server.Stop();
        TLmLog::Info(this, QStringLiteral("Stopped"));
    }
}

void TLmAgentNM::BeginModal()
{
    if (m_onBeginModal)
        m_onBeginModal(*this);
}

void TLmAgentNM::EndModal()
{
    if (m_onEndModal)
        m_onEndModal(*this);
}

bool TLmAgentNM::PassesCheck(const TNMConnection& connection) const
{
    return !Setting(siVerifyCodeSignature) || connection.BrowserKind() != bkUnknown;
}

TNMConnection* TLmAgentNM::FindConnectionByPipe(TPipeId pipe) const
{
    for (const auto& connection : m_connections)
        if (connection->Pipe() == pipe)
            return connection.get();
    return nullptr;
}

// Searches from the back, where ClientConnected adds, so the newest connection wins when several
// share a window. FindConnectionByKind and FindConnectionByItem do the same.
TNMConnection* TLmAgentNM::FindConnectionByWindow(TXWindow window) const
{
    for (auto it = m_connections.rbegin(); it != m_connections.rend(); ++it)
        if ((*it)->BrowserWindow() == window)
            return it->get();
    return nullptr;
}

TNMConnection* TLmAgentNM::FindConnectionByKind(quint8 kind) const
{
    for (auto it = m_connections.rbegin(); it != m_connections.rend(); ++it)
        if ((*it)->BrowserKind() == kind)
            return it->get();
    return nullptr;
}

TNMConnection* TLmAgentNM::FindConnectionByItem(const QByteArray& uuid) const
{
    // A connection that has filled nothing holds an empty item, so without the first test an empty
    // uuid would match it.
    for (auto it = m_connections.rbegin(); it != m_connections.rend(); ++it)
        if (!uuid.isEmpty() && (*it)->LastItem() == uuid)
            return it->get();
    return nullptr;
}

void TLmAgentNM::ForgetLastItems()
{
    for (const auto& connection : m_connections)
        connection->SetLastItem({});
}

void TLmAgentNM::ShowPopupFor(TNMConnection& connection, quint8 source, const QString& url, QPoint point)
{
    m_handlers->ShowPopupFor(connection, source, url, point);
}

bool TLmAgentNM::CanReportIssue(TNMConnection* connection)
{
    return m_handlers->CanReportIssue(connection);
}

void TLmAgentNM::ReportWebsiteIssue(TNMConnection* connection)
{
    m_handlers->ReportWebsiteIssue(connection);
}

void TLmAgentNM::Disconnect(TPipeId pipe)
{
    // This only asks the server to close the pipe; the connection leaves the list when
    // ClientDisconnected is called.
    if (m_server)
        m_server->Disconnect(pipe);
}

// The pipe-server handlers.

void TLmAgentNM::ClientConnected(TPipeId pipe)
{
    TLmLog::Info(this,
                 QStringLiteral("Pipe %1 connected to Server %2.").arg(pipe).arg(Server().ServerName()));
    // A client of unknown kind is kept as well. Whether it is served is decided for each request
    // in Execute, since the setting may change while it is connected.
    const quint8 kind = BrowserKindOfPipeClient(Server().ClientProcessId(pipe),
                                                Server().ClientSocketInode(pipe), m_services.probe);
    m_connections.push_back(std::make_unique<TNMConnection>(*this, pipe, kind));
}

// Takes the connection out of the list, lets the window gate and the handlers let go of it, and
// frees or parks it. When the last one has left and the setting asks for it, the vault is locked.
void TLmAgentNM::ClientDisconnected(TPipeId pipe)
{
    TLmLog::Info(this,
                 QStringLiteral("Pipe %1 disconnected from Server %2.").arg(pipe).arg(Server().ServerName()));
    const auto found = std::find_if(m_connections.begin(), m_connections.end(),
                                    [pipe](const auto& connection) { return connection->Pipe() == pipe; });
    if (found != m_connections.end()) {
        // Ownership moves out before the erase, so the object is still alive for the calls below
        // while lookups no longer find it.
        std::unique_ptr<TNMConnection> connection = std::move(*found);
        m_connections.erase(found);
        connection->MarkGone();
        if (TAgentWindowGate* gate = m_handlers->Services().windowGate.get())
            gate->Forget(connection.get());
        m_handlers->OnDisconnect(*connection);
        // A request being handled (its window open) may still hold it.
        if (m_executing > 0)
            m_retired.push_back(std::move(connection));
    }
    if (!m_connections.empty() || !Setting(siLockOnDisconnect) || !m_getVault)
        return;
    // A null result means there is no vault to lock.
    if (TKeychain* vault = m_getVault(*this, true))
        m_environment.lockVault(*vault);
}

void TLmAgentNM::ServerError(TPipeId pipe, int code, const QString& description)
{
    TLmLog::Info(
        this,
        QStringLiteral("Server error. Pipe: %1. Code: %2. Desc: %3.").arg(pipe).arg(code).arg(description));
}

void TLmAgentNM::ExecuteRequest(TPipeId pipe, const QByteArray& received)
{
    // A pipe without a connection passes null on, which Execute logs as invalid data.
    ExecuteFor(FindConnectionByPipe(pipe), received);
}

void TLmAgentNM::ExecuteFor(TNMConnection* connection, const QByteArray& received, bool waited)
{
    // Counts requests in progress, because a window opened by one may let another request or a
    // disconnect in. If A opens a window and B runs inside it, the count is 2; a client leaving
    // now is parked, B's end brings the count to 1, and only A's end at 0 frees it.
    ++m_executing;
    // A destructor does the counting down, so each early return in Execute is covered.
    struct TDone
    {
        TLmAgentNM& agent;
        ~TDone()
        {
            if (--agent.m_executing == 0)
                agent.m_retired.clear();
        }
    } done{*this};
    Execute(connection, received, waited);
}

bool TLmAgentNM::WaitForWindows(TNMConnection& connection, QByteArrayView action, const QByteArray& received)
{
    // Without a gate nothing is ever queued and each request is handled as it arrives.
    TAgentWindowGate* gate = m_handlers->Services().windowGate.get();
    if (!gate)
        return false;
    // A pipe goes on reading: once one of its requests waits, the ones after it wait behind it.
    const bool needs = SameText(action, "authRegister") ? !m_pairing.JoinsShownWindow(connection)
                                                        : m_handlers->MayShowWindow(action);
    // Two reasons to wait: the pipe already has a request in the queue, or this one needs a window
    // and one is open. A request that needs none passes at once on a pipe with nothing waiting.
    if (!gate->Waits(&connection) && !(needs && gate->MustWait()))
        return false;
    // The request may carry a login, so the copy that lies in the queue is held in a secure
    // string.
    const ISecureStringA held = NewSecureStringA(QByteArrayView(received));
    // The reference gives null if the client has left by the time its turn comes, and the request
    // is then skipped. The final true stops ExecuteFor from queueing it a second time.
    const bool queued = gate->Wait(&connection, this, [this, ref = TConnectionRef(&connection), held] {
        if (ILmConnection* waiting = ref.Get())
            ExecuteFor(static_cast<TNMConnection*>(waiting), held->Text().borrowed(), true);
    });
    if (!queued) {
        TLmLog::Warn(this, QStringLiteral("Too many requests wait for a window: %1 from %2 is dropped.")
                               .arg(QString::fromUtf8(action.toByteArray()), Server().ServerName()));
        // True here too: the caller must not go on to handle a request that was dropped.
        return true;
    }
    TLmLog::Info(this, QStringLiteral("A window is open: %1 from %2 waits for it.")
                           .arg(QString::fromUtf8(action.toByteArray()), Server().ServerName()));
    return true;
}

// The order of the steps matters: the state record is dealt with before an action is looked for,
// the signature check comes before any waiting, and the payload is opened only when the request is
// about to be handled. Whatever fails a step goes no further.
void TLmAgentNM::Execute(TNMConnection* connection, const QByteArray& received, bool waited)
{
    // A fill reads, fills, seals and sends a password through calls that leave pieces of it in
    // their frames.
    const TStackWipe wipe;
    const QString serverName = Server().ServerName();
    const QString invalid = QStringLiteral("Invalid incoming data from %1.").arg(serverName);
    // Skips whatever stands before the object, such as the "~" of a state record, where the object
    // starts at index 1.
    const qsizetype start = received.indexOf('{');
    if (start < 0) {
        TLmLog::Error(this, QStringLiteral("%1 is not a JSON message.")
                                .arg(QString::fromUtf8(received.left(kLoggedTextLimit))));
        return;
    }
    const QByteArrayView text = QByteArrayView(received).sliced(start);
    const std::unique_ptr<TJSONObject> root = ParseJSONObject(text);
    if (!root || !connection) {
        // The text may carry a login: it stays out of the log.
        TLmLog::Error(this, invalid);
        return;
    }
    // This test is stricter than PassesCheck: with the signature setting off, records are ignored
    // even from a known browser.
    if (received.startsWith('~')) {
        // Only a host proven by the signature chain may hand back the state it kept.
        if (Setting(siVerifyCodeSignature) && connection->BrowserKind() != bkUnknown)
            TNMConnectionState::Apply(*connection, *root);
        else
            TLmLog::Warn(this, QStringLiteral("State record from %1 ignored.").arg(serverName));
        return;
    }
    const QByteArray action = ReadJSONString(root.get(), "action");
    if (action.isEmpty() || action.size() > TLmPairing::kMaxMember) {
        TLmLog::Error(this, invalid);
        return;
    }
    if (!PassesCheck(*connection)) {
        TLmLog::Warn(this,
                     QStringLiteral("Denying connection from %1. Invalid code signature.").arg(serverName));
        // A denied client's hello was never handled: its browser is the window in front now.
        if (action != "hello" && !connection->BrowserWindow())
            m_handlers->BindToBrowserWindow(*connection);
        // A denied hello leaves only the log line; the window appears when the client asks for
        // something more.
        if (action != "hello")
            m_pairing.ShowInvalidSignature(
                *connection, m_handlers->Services().desktop->WindowRect(connection->BrowserWindow()),
                connection->BrowserWindow());
        return;
    }
    // Before its payload is opened: the replay guard takes it when it is handled.
    if (!waited && WaitForWindows(*connection, action, received))
        return;
    if (const TJSONString* bundle = StringMember(*root, "bundleId"); bundle && !bundle->Value().isEmpty())
        connection->SetSource(bundle->Value());
    const TJSONObject* sent = nullptr;
    if (!GetJSONObject(root.get(), "payload", sent) || !sent) {
        TLmLog::Error(this, invalid);
        return;
    }
    const TOpenedPayload opened = OpenPayload(*connection, *sent, root.get());
    // The three outcomes are told apart in this order: a replay is dropped without an answer, a
    // failure is reported to the client with its reason, and a missing payload is only logged.
    if (opened.replayed) {
        TLmLog::Warn(this, QStringLiteral("Replayed message from %1 ignored.").arg(serverName));
        return;
    }
    if (opened.fail) {
        SendAuthFail(*connection, *opened.fail);
        return;
    }
    if (!opened.payload) {
        TLmLog::Error(this, invalid);
        return;
    }
    // A borrowed pointer: keep both opened and root in scope until the dispatch below has
    // returned.
    const TJSONObject* payload = opened.payload;
    // Before the proof only pairing passes; a client that tries more is let go.
    if (!TLmPairing::IsAuthAction(action) && connection->AuthState() != asAuthorised) {
        TLmLog::Warn(this,
                     QStringLiteral("Unauthorised %1 from %2.").arg(QString::fromUtf8(action), serverName));
        connection->Drop();
        return;
    }
    const QString prefix = TrafficPrefix(BrowserNameOfKind(connection->BrowserKind()), true);
    // Only the names of these three actions are logged. The comparison ignores case, so another
    // spelling does not bring the text into the log.
    if (SameText(action, "saveLogin") || SameText(action, "collectDocumentResults") ||
        SameText(action, "authRegister"))
        TLmLog::Info(this, TrafficLine(prefix, QString::fromUtf8(action)), true);
    else
        TLmLog::Info(this, TrafficLine(prefix, QString::fromUtf8(action), QString::fromUtf8(text)), true);

    // The first taker ends the chain: pairing, then the shared handlers, then the extra actions,
    // each returning false for an action that is not its own. Unlike the logging test above,
    // "hello" must match in exact case.
    if (action == "hello")
        Hello(*connection, payload);
    else if (m_pairing.Handle(*connection, action, payload) ||
             m_handlers->Dispatch(*connection, action, payload))
        return;
    else if (!m_services.actions || !m_services.actions(*this, *connection, action, payload))
        TLmLog::Error(this, QStringLiteral("Unknown action: %1").arg(QString::fromUtf8(action)));
}

void TLmAgentNM::Hello(TNMConnection& connection, const TJSONObject* payload)
{
    // Bound before OnHello runs, because the pairing windows are placed by the rectangle of this
    // window.
    m_handlers->BindToBrowserWindow(connection);
    const quint8 kind = connection.BrowserKind();
    const auto& extensionVersion = m_handlers->Services().extensionVersion;
    QString version = ReadJSONWideString(payload, "version").left(TLmPairing::kMaxMember);
    // A development build's marker is not reported as a version. For a known browser it is
    // replaced by what extensionVersion returns, just as when the member is missing.
    if (version == u"DEVMODE")
        version.clear();
    if (!version.isEmpty() && kind != bkUnknown && m_handlers->Services().helloVersion)
        m_handlers->Services().helloVersion(kind, version);
    if (version.isEmpty() && kind != bkUnknown && extensionVersion)
        version = extensionVersion(kind);
    if (!version.isEmpty())
        TLmLog::Info(this, QStringLiteral("LMX version: %1.").arg(version));
    m_handlers->LogNoeticVersion(payload);
    m_pairing.OnHello(connection, payload);
}

// Sends the capabilities through the sealing path, then the state record directly through the
// server. Bypassing Transmit keeps the pairing code and auth info in that record out of the
// traffic log. The "~" in front is the mark by which Execute knows the record when the host sends
// it back.
void TLmAgentNM::Welcome(ILmConnection& connection)
{
    TLmMessage message = NewMessage();
    // The pipe never carries the salted layer.
    SetJSONValue(message.Payload(), "capabilities",
                 StringArray(m_handlers->WelcomeCapabilities(connection, false)), false);
    SendMessageObject(connection, QStringLiteral("welcome"), message);
    // The host keeps the state to hand back should the agent restart.
    Server().Send(static_cast<TNMConnection&>(connection).Pipe(),
                  "~" + TNMConnectionState::Write(connection));
}

void TLmAgentNM::SendAuthFail(ILmConnection& connection, TAuthFailReason reason)
{
    m_pairing.SendFail(connection, TAuthClassList::Base(), reason);
}

void TLmAgentNM::Transmit(ILmConnection& connection, const QString& action, const QByteArray& text)
{
    const auto& nm = static_cast<TNMConnection&>(connection);
    const QString prefix = TrafficPrefix(BrowserNameOfKind(nm.BrowserKind()), false);
    // Outgoing text is logged only for the actions this function names, whereas Execute logs
    // incoming text unless the action is one of its exceptions.
    if (IsPayloadLoggedAction(action.toUtf8()))
        TLmLog::Info(this, TrafficLine(prefix, action, QString::fromUtf8(text)), true);
    else
        TLmLog::Info(this, TrafficLine(prefix, action), true);
    Server().Send(nm.Pipe(), text);
}

void TLmAgentNM::SendMessageObject(ILmConnection& connection, const QString& action, TLmMessage& message)
{
    // Both callbacks capture this method's arguments by reference, so they are valid only until it
    // returns. One reports a failure to the client, the other passes the finished text to the
    // pipe.
    SendSealed(
        connection, action, message, this, [&](TAuthFailReason reason) { SendAuthFail(connection, reason); },
        [&](const QByteArray& text) { Transmit(connection, action, text); });
}

void TLmAgentNM::SendAction(ILmConnection& connection, const QString& action)
{
    TLmMessage message = NewMessage();
    // Called for its effect: asking for the payload puts an empty one into the envelope.
    message.Payload();
    SendMessageObject(connection, action, message);
}

} // namespace lm
