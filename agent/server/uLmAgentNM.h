// The agent of the extensions that reach it through the native-messaging host: it serves the
// host's pipe, tells each client's browser from its process chain, pairs the extension as the
// protocol-4 agent does, and keeps the host's copy of the pairing state in step through the
// connection state record ("~" and a JSON object).
#pragma once

#include "agent/app/uAgentUi.h"
#include "agent/server/uAgent4Handlers.h"
#include "agent/server/uLmAgent.h"
#include "agent/server/uLmAgent4.h"
#include "agent/server/uLmConnection.h"
#include "agent/server/uLmPairing.h"
#include "agent/server/uNMServer.h"

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

namespace lm {

class TKeychain;
class TLmAgentNM;
class TJSONObject;

// The host program's file name.
inline constexpr char kNativeMessagingHostName[] = "Lockmere.NativeMessagingHost";

// What the browser-kind walk asks of the system; tests answer with their own.
struct TNMProcessProbe
{
    std::function<QString(DWORD pid)> imagePath;
    std::function<DWORD(DWORD pid)> parentPid;
    // The host program carries the maker's trusted signature.
    std::function<bool(const QString& path)> isHostSigned;
    std::function<bool(const QString& path, quint8 kind)> isBrowserSigned;
    // The browser process itself holds the other ends of the host's standard input and output,
    // and no process but the two does; unset, not asked.
    std::function<bool(DWORD host, DWORD browser)> isHostOfBrowser;
    // No process but the host holds its end of the pipe to us; unset, not asked.
    std::function<bool(quint64 socket, DWORD host)> isSocketOfHostAlone;

    // The system's answers; the host must be signed by `signerName`.
    static TNMProcessProbe System(const QString& signerName);
};

// Whether the process `parent` holds the other ends of the pipes on the standard input and output
// of `child`, and no third process holds either: the child talks to that process and to no other.
bool StdioPipesHeldOnlyBy(DWORD child, DWORD parent);
// Whether `pid` holds the socket and no other process this user may look into does: a program
// that started the host with our pipe in hand, or took it from the host, could speak through it.
bool SocketHeldOnlyBy(quint64 socket, DWORD pid);

// The maker's signer name the host must carry (a build setting).
QString NativeHostSignerName();
// The browser kind of a pipe client, the process `pid` at the end `socket` of our pipe: its
// program must be our signed host, alone on that end, and the host's parent, a browser whose
// program passes for kind 3, 2 or 1 and that holds the host's pipes, decides; 0 otherwise.
quint8 BrowserKindOfPipeClient(DWORD pid, quint64 socket, const TNMProcessProbe& probe);

class TNMConnection final : public QObject, public ILmConnection
{
  public:
    TNMConnection(TLmAgentNM& agent, TPipeId pipe, quint8 kind);

    QString ExtId() const override { return m_extId; }
    void SetExtId(const QString& id) override { m_extId = id; }
    // The last "bundleId"; the browser's name while there is none.
    QString Origin() const override;
    QObject* ConnectionObject() override { return this; }
    TAuthInfo& AuthInfo() override { return m_authInfo; }
    TCapabilities& Capabilities() override { return m_capabilities; }
    QString Code() const override { return m_code; }
    void SetCode(const QString& code) override { m_code = code; }
    quint8 AuthState() const override { return m_authState; }
    void SetAuthState(quint8 state) override { m_authState = state; }
    int MessageNumber() const override { return m_messageNo; }
    void SetMessageNumber(int number) override { m_messageNo = number; }
    // Ends this client's pipe; the others stay.
    void Drop() override;
    // Asks the pipe too: its hang-up is handed over only after the request in hand.
    bool Gone() const override;
    void MarkGone() { m_gone = true; }
    TReplayGuard* Replays() override { return &m_replays; }
    std::unique_ptr<TKeptKeys>* KeptKeys() override { return &m_keptKeys; }

    TPipeId Pipe() const { return m_pipe; }
    quint8 BrowserKind() const { return m_kind; }
    TXWindow BrowserWindow() const { return m_browserWindow; }
    void SetBrowserWindow(TXWindow window) { m_browserWindow = window; }
    void SetSource(const QString& source) { m_source = source; }
    const QByteArray& LastItem() const { return m_lastItem; }
    void SetLastItem(const QByteArray& uuid) { m_lastItem = uuid; }

  private:
    TLmAgentNM& m_agent;
    TPipeId m_pipe;
    quint8 m_kind;
    TXWindow m_browserWindow = 0;
    QString m_extId;
    QString m_source;
    TCapabilities m_capabilities;
    QString m_code;
    quint8 m_authState = asNone;
    TAuthInfo m_authInfo;
    int m_messageNo = 0;
    QByteArray m_lastItem;
    bool m_gone = false;
    TReplayGuard m_replays;
    std::unique_ptr<TKeptKeys> m_keptKeys;
};

// The connection state record the agent and the host exchange.
class TNMConnectionState
{
  public:
    // {"extId", "capabilities", "authCode", "authState", "authInfo", "messageNo"} in this order.
    static QByteArray Write(ILmConnection& connection);
    // Sets what the record holds, a missing or mistyped member keeping the value it replaces.
    static void Apply(ILmConnection& connection, const TJSONObject& record);
};

// Actions the protocol-4 handlers do not know, with the connection's opened payload; false (or
// unset) logs them as unknown.
using TNMActionRoad = std::function<bool(TLmAgentNM& agent, TNMConnection& connection, QByteArrayView action,
                                         const TJSONObject* payload)>;

struct TAgentNMServices
{
    // The seams the pipe agent shares with the websocket agent: desktop, popup, dialogs, saves.
    TAgent4Services common;
    TNMProcessProbe probe = TNMProcessProbe::System(NativeHostSignerName());
    TNMActionRoad actions;
    // The pipe's name; "lockmere4." and this process's session when empty.
    QString serverName;
};

class TLmAgentNM : public QObject, public ILmAgent
{
    Q_OBJECT

  public:
    using TGetVaultEvent = std::function<TKeychain*(TLmAgentNM& agent, bool fromCache)>;
    using TModalEvent = std::function<void(TLmAgentNM& agent)>;

    TLmAgentNM(TGetVaultEvent getVault, QObject* mainWindow, TAgentNMServices services = {},
               TAgentEnvironment environment = {});
    ~TLmAgentNM() override;

    void SetActive(bool on);
    bool IsActive() const { return m_server && m_server->Active(); }
    int ProtocolVersion() const { return 4; }
    bool CanPressEnter() const { return true; }
    QString ServerName() const;

    TNMConnection* FindConnectionByPipe(TPipeId pipe) const;
    TNMConnection* FindConnectionByWindow(TXWindow window) const;
    TNMConnection* FindConnectionByKind(quint8 kind) const;
    TNMConnection* FindConnectionByItem(const QByteArray& uuid) const;
    void ForgetLastItems();
    void OnVaultChanged() {}
    // The shortcut's and the tray's requests, as the websocket agent's.
    void ShowPopupFor(TNMConnection& connection, quint8 source, const QString& url, QPoint point);
    bool CanReportIssue(TNMConnection* connection);
    void ReportWebsiteIssue(TNMConnection* connection);
    // The handlers after pairing, shared with the websocket agent.
    TAgent4Handlers& Handlers() { return *m_handlers; }
    qsizetype ConnectionCount() const { return qsizetype(m_connections.size()); }

    void SetOnBeginModal(TModalEvent event) { m_onBeginModal = std::move(event); }
    void SetOnEndModal(TModalEvent event) { m_onEndModal = std::move(event); }

    TLmMessage NewMessage() override { return TLmMessage(4); }
    void SendMessageObject(ILmConnection& connection, const QString& action, TLmMessage& message) override;
    // An envelope with an empty payload, sealed once the connection is authorised.
    void SendAction(ILmConnection& connection, const QString& action);
    void Disconnect(TPipeId pipe);
    bool ClientGone(TPipeId pipe) const { return !m_server || m_server->ClientGone(pipe); }

    // The pipe-server handlers.
    void ClientConnected(TPipeId pipe);
    void ExecuteRequest(TPipeId pipe, const QByteArray& text);
    void ClientDisconnected(TPipeId pipe);
    void ServerError(TPipeId pipe, int code, const QString& description);

    static QString BrowserNameOfKind(quint8 kind);
    // Setting 23 off, or a kind that came from the signature chain.
    bool PassesCheck(const TNMConnection& connection) const;

  private:
    // `waited`: the request comes from the windows' queue, its turn come.
    void Execute(TNMConnection* connection, const QByteArray& text, bool waited = false);
    void ExecuteFor(TNMConnection* connection, const QByteArray& text, bool waited = false);
    // While a window shows, a request for another queues behind it, and with it every later
    // request of its pipe; true when it was queued (or dropped from a full queue).
    bool WaitForWindows(TNMConnection& connection, QByteArrayView action, const QByteArray& received);
    TNMServer& Server();
    TAgent4Link Link();
    void Hello(TNMConnection& connection, const TJSONObject* payload);
    void Welcome(ILmConnection& connection);
    void SendAuthFail(ILmConnection& connection, TAuthFailReason reason);
    void Transmit(ILmConnection& connection, const QString& action, const QByteArray& text);
    void BeginModal();
    void EndModal();
    bool Setting(TSettingIndex index) const { return m_environment.readSetting(index); }

    TGetVaultEvent m_getVault;
    QObject* m_mainWindow;
    // Its common part has gone to the handlers.
    TAgentNMServices m_services;
    TAgentEnvironment m_environment;
    TLmPairing m_pairing;
    std::unique_ptr<TAgent4Handlers> m_handlers;
    std::unique_ptr<TNMServer> m_server;
    std::vector<std::unique_ptr<TNMConnection>> m_connections;
    // Connections whose client went while a request was being handled: freed once none is.
    std::vector<std::unique_ptr<TNMConnection>> m_retired;
    int m_executing = 0;
    TModalEvent m_onBeginModal;
    TModalEvent m_onEndModal;
};

} // namespace lm
