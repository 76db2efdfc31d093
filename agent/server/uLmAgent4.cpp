/*
 * Exchanges JSON messages with the browser extensions over the WebSocket server. An incoming text
 * is unwrapped and parsed, its connection is checked again, and it may be held while a window is
 * open; only then is its payload opened and passed to the pairing or to the handlers. Outgoing
 * messages are sealed where the connection is authorised, then logged, wrapped and sent through
 * Transmit. Pairing and handlers reach back into the agent through callbacks that turn a general
 * connection into its WebSocket, so they must not outlive it.
 */
#include "agent/server/uLmAgent4.h"

#include "agent/app/uBrowserWindows.h"
#include "agent/app/uLog.h"
#include "agent/server/uAgent4Handlers.h"
#include "agent/server/uSaltedText.h"
#include "agent/server/uSynapse.h"
#include "foundation/uDomain.h"
#include "foundation/uExceptions.h"
#include "foundation/uJSONParser.h"
#include "platform/components/SecretMemory.h"
#include "vault/uKeychain.h"

#include <QGuiApplication>
#include <QHash>
#include <QWindow>

#include <algorithm>

namespace lm {

namespace {

// How much of a text that is not JSON goes into the log: enough to recognise it, too little to
// carry a page's values.
constexpr qsizetype kLoggedTextLimit = 40;

// Incoming action names are matched in any case, so "Hello" and "hello" take the same path.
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

} // namespace

// Kinds 10 and 11 share the code "111"; a kind not in the table, such as 9, gives an empty array.
QByteArray ItemCategoryCode(int kind)
{
    static const QHash<int, QByteArray> kCodes{
        {0, "099"},  {1, "001"},  {2, "002"},  {3, "003"},  {4, "004"},  {5, "005"},  {6, "100"},
        {7, "101"},  {8, "102"},  {10, "111"}, {11, "111"}, {19, "109"}, {20, "110"}, {21, "107"},
        {22, "105"}, {23, "106"}, {24, "103"}, {25, "108"}, {26, "104"}};
    return kCodes.value(kind);
}

// "welcome" and the pairing actions are kept out of the wrapping; Transmit combines this answer
// with the connection's "S" capability.
bool IsWrappedAction(QByteArrayView action)
{
    return !(action == "welcome" || TLmPairing::IsAuthAction(action));
}

// The two fill actions carry the values to be filled in, so LogOutgoing writes only their names.
// The comparison is in exact case, unlike SameText.
bool IsPayloadLoggedAction(QByteArrayView action)
{
    return !(action == "fillItem" || action == "executeFillScript");
}

// Only the beginning counts, so "about:blank#x" is blank as well; an empty address is treated the
// same way.
bool IsBlankPage(QStringView url)
{
    return url.isEmpty() || url.startsWith(u"about:home") || url.startsWith(u"about:blank") ||
           url.startsWith(u"chrome://newtab");
}

// Decides whether an item may be used on a page: the page must have a domain, the item must be
// live, offerable and have a location, and its login must match one of the page's equivalent
// domains.
bool ItemFitsPage(TKeychain& vault, const QByteArray& uuid, const QString& pageUrl)
{
    const QStringList domains = GetEquivalentDomains(vault, GetDomainOfURL(pageUrl));
    TLmOverview overview;
    if (domains.isEmpty() || !vault.FindOverviewByUuid(uuid, overview, lmLive) || !IsOfferable(overview) ||
        overview.GetLocationKey().isEmpty())
        return false;
    if (!LoginMatchesDomains(vault, overview, &domains, true))
        return false;
    return IsHttpsURL(pageUrl) || !IsHttpsOnlyItem(vault, overview, true);
}

// The X11 desktop.

TXWindow TX11Agent4Desktop::ForegroundWindow()
{
    return GetForegroundWindow();
}

quint8 TX11Agent4Desktop::BrowserKindOfWindow(TXWindow window)
{
    return lm::BrowserKindOfWindow(window);
}

TXWindow TX11Agent4Desktop::FindBrowserWindow(quint8 kind)
{
    return lm::FindBrowserWindow(kind);
}

bool TX11Agent4Desktop::IsVisible(TXWindow window)
{
    return IsWindowVisible(window);
}

void TX11Agent4Desktop::ForceForeground(TXWindow window)
{
    SetForegroundWindow(window);
}

QRect TX11Agent4Desktop::WindowRect(TXWindow window)
{
    const TWindowRect r = GetWindowRect(window);
    return QRect(r.Left, r.Top, r.Width, r.Height);
}

QPoint TX11Agent4Desktop::CursorPos()
{
    int x = 0, y = 0;
    // A failed query gives the point (0, 0), which a caller cannot tell from the real screen
    // corner.
    return GetCursorPos(x, y) ? QPoint(x, y) : QPoint();
}

bool TX11Agent4Desktop::CtrlDown()
{
    return IsKeyDown(VK_CONTROL);
}

void TX11Agent4Desktop::ReleaseCtrl()
{
    // Code 0 means the key has no mapping, and then no event is sent. The second argument of
    // keybd_event is true for a release, as the press and release pair in PressEnter shows.
    if (const std::uint8_t code = MapVirtualKey(VK_CONTROL))
        keybd_event(code, true);
}

void TX11Agent4Desktop::PressEnter()
{
    if (const std::uint8_t code = MapVirtualKey(VK_RETURN)) {
        keybd_event(code, false);
        keybd_event(code, true);
        // Delivered before this program maps a window of its own, which could take the focus.
        SyncInput();
    }
}

bool TX11Agent4Desktop::OwnWindowHasFocus()
{
    // The focus, the frame a window manager put round it, and the window it made active.
    std::vector<TXWindow> focused = GetFocusPath();
    // The active window is added to the focus path, so a match on either one is enough.
    focused.push_back(GetForegroundWindow());
    const QWindowList windows = QGuiApplication::topLevelWindows();
    return std::ranges::any_of(windows, [&focused](const QWindow* window) {
        return window->handle() && std::ranges::find(focused, TXWindow(window->winId())) != focused.end();
    });
}

// The agent.

TLmAgent4::TLmAgent4(TGetVaultEvent getVault, QObject* mainWindow, TAgent4Services services,
                     TAgentEnvironment environment)
    : TLmCustomAgent(std::move(getVault), mainWindow, std::move(environment)),
      m_pairing([this, ui = services.ui, gate = services.windowGate] {
          // Copies ui and gate out of services, which the initialiser of m_handlers moves away.
          // The pairing must therefore be initialised first, and it is the order of the members in
          // the class that settles this.
          TPairingHost host;
          host.agent = this;
          host.ui = ui;
          host.gate = gate;
          // The pairing windows pause only their own connection: the others go on being served.
          host.browserName = [this](ILmConnection& c) { return BrowserName(WebSocketOf(&c)); };
          // Services() goes through m_handlers, which does not exist yet while this host is built;
          // the callback may run only after construction.
          host.browserRect = [this](ILmConnection& c) {
              const std::shared_ptr<IAgent4Desktop>& desktop = Services().desktop;
              return desktop ? desktop->WindowRect(BrowserWindowOf(WebSocketOf(&c))) : QRect();
          };
          host.bringBrowserForward = [this](ILmConnection& c) { m_handlers->BringBrowserForward(&c); };
          host.sendWelcome = [this](ILmConnection& c) { Welcome(c); };
          return host;
      }()),
      m_handlers(std::make_unique<TAgent4Handlers>(Link(), std::move(services)))
{
}

TLmAgent4::~TLmAgent4()
{
    // The handlers hold callbacks into this agent, so they end first, while its other members and
    // the base class with the server are still there.
    m_handlers.reset();
}

// Each callback captures the bare agent pointer, so whoever holds the link must be gone before the
// agent is.
TAgent4Link TLmAgent4::Link()
{
    TAgent4Link link;
    link.agent = this;
    link.logSource = this;
    link.vault = [this](bool fromCache) { return GetVault(fromCache); };
    link.beginModal = [this] { BeginModal(); };
    link.endModal = [this] { EndModal(); };
    link.setting = [this](TSettingIndex index) { return Setting(index); };
    link.sendAction = [this](ILmConnection& c, const QString& action) { SendMessage(c, action); };
    link.browserKind = [this](ILmConnection& c) { return ConnectionKind(WebSocketOf(&c)); };
    link.browserName = [this](ILmConnection& c) { return BrowserName(WebSocketOf(&c)); };
    link.sourceName = [this](ILmConnection& c) {
        const TWebSocketConnection* socket = WebSocketOf(&c);
        return socket && socket->HandshakeComplete() ? socket->Origin() : QStringLiteral("Unknown");
    };
    link.browserWindow = [this](ILmConnection& c) { return BrowserWindowOf(WebSocketOf(&c)); };
    // Does nothing for a connection that is not a WebSocket, as there is no place to keep the
    // window.
    link.setBrowserWindow = [this](ILmConnection& c, TXWindow window) {
        if (TWebSocketConnection* socket = WebSocketOf(&c))
            socket->SetBrowserWindow(HWND(window));
    };
    link.lastFilledItem = [this](ILmConnection& c) {
        const TWebSocketConnection* socket = WebSocketOf(&c);
        return socket ? socket->LastFilledItem() : QByteArray();
    };
    link.setLastFilledItem = [this](ILmConnection& c, const QByteArray& uuid) {
        if (TWebSocketConnection* socket = WebSocketOf(&c))
            socket->SetLastFilledItem(uuid);
    };
    return link;
}

const TAgent4Services& TLmAgent4::Services() const
{
    return m_handlers->Services();
}

// The cast gives nullptr for another kind of connection, such as a TCopyDataConnection, so callers
// must test the result even when they passed a connection.
TWebSocketConnection* TLmAgent4::WebSocketOf(ILmConnection* connection) const
{
    return connection ? qobject_cast<TWebSocketConnection*>(connection->ConnectionObject()) : nullptr;
}

TXWindow TLmAgent4::BrowserWindowOf(const TWebSocketConnection* connection) const
{
    return connection ? connection->BrowserWindow().Value() : 0;
}

quint8 TLmAgent4::BrowserKind(QStringView origin)
{
    return BrowserKindOfOrigin(origin, Environment().origins);
}

void TLmAgent4::SetEnabled(bool on)
{
    if (!on) {
        Server()->SetActive(false);
        return;
    }
    // Already listening: keep the port in use, as trying the list again could move the server away
    // from its connected browsers.
    if (Server()->IsListening())
        return;
    // Ports are tried in the listed order and the first that opens is kept; if the first is taken
    // and the second is free, the agent listens on the second.
    for (const quint16 port : kAgent4Ports) {
        Server()->SetPort(port);
        if (Server()->SetActive(true)) {
            TLmLog::Info(this, QStringLiteral("Listening on port %1").arg(port));
            return;
        }
    }
    // Reached when no port opened. The error of the last attempt decides: an address in use leaves
    // the agent quietly not listening, anything else is thrown to the caller.
    if (Server()->LastError() != WSAEADDRINUSE)
        throw ELockmere(Server()->LastErrorText());
}

// Sending.

void TLmAgent4::SendAuthFail(ILmConnection& connection, TAuthFailReason reason)
{
    m_pairing.SendFail(connection, TAuthClassList::Base(), reason);
}

void TLmAgent4::LogOutgoing(ILmConnection& connection, const QString& action, const QByteArray& text)
{
    const QString prefix = TrafficPrefix(BrowserName(WebSocketOf(&connection)), false);
    if (IsPayloadLoggedAction(action.toUtf8()))
        TLmLog::Info(this, TrafficLine(prefix, action, QString::fromUtf8(text)), true);
    else
        TLmLog::Info(this, TrafficLine(prefix, action), true);
}

// The log gets the text before wrapping, so its lines stay readable whatever the connection's
// capabilities. For a connection without a WebSocket the message is logged but not sent.
void TLmAgent4::Transmit(ILmConnection& connection, const QString& action, const QByteArray& text)
{
    LogOutgoing(connection, action, text);
    const QByteArray wire =
        WrapOutgoingText(connection.Capabilities().Contains(u"S"), IsWrappedAction(action.toUtf8()), text);
    if (TWebSocketConnection* socket = WebSocketOf(&connection))
        socket->SendText(wire);
}

// SendSealed reports through the two callbacks: one tells the peer why sealing failed, the other
// sends the finished text. Both borrow the arguments of this call and must not be kept beyond it.
void TLmAgent4::SendMessageObject(ILmConnection& connection, const QString& action, TLmMessage& message)
{
    SendSealed(
        connection, action, message, this, [&](TAuthFailReason reason) { SendAuthFail(connection, reason); },
        [&](const QByteArray& text) { Transmit(connection, action, text); });
}

// Sends an action with an empty payload, building the message text by hand instead of going
// through a TLmMessage.
void TLmAgent4::SendMessage(ILmConnection& connection, const QString& action)
{
    const QByteArray name = action.toUtf8();
    QByteArray payload = "{}";
    // Pairing actions, and whatever is sent before the connection is authorised, go out with the
    // plain "{}" because no agreed session protects them yet.
    if (!TLmPairing::IsAuthAction(name) && connection.AuthState() == asAuthorised) {
        const TLmCustomAuth* alg =
            TAuthClassList::Instance().AlgOfCapabilities(connection.Capabilities().Items());
        if (!alg) {
            SendAuthFail(connection, TAuthFailReason::NoAlg);
            return;
        }
        payload = alg->Seal(connection, payload);
        // An empty result means the sealing failed. The message is dropped with a log line rather
        // than sent with its payload open.
        if (payload.isEmpty()) {
            TLmLog::Error(this, AuthFailText(TAuthFailReason::Internal));
            return;
        }
    }
    // Counted only once sealing has succeeded, so a message given up above uses no number: after
    // 6, a failed seal leaves 6 and the next message sent is 7.
    connection.SetMessageNumber(connection.MessageNumber() + 1);
    TJSONString quoted(QByteArrayView(name), false);
    // The payload is inserted as it stands, so it must already be JSON text; the action goes
    // through the JSON writer, which quotes and escapes it.
    const QByteArray text = "{\"payload\":" + payload +
                            ",\"version\":\"4\",\"action\":" + JSONToText(&quoted) +
                            ",\"number\":" + QByteArray::number(connection.MessageNumber()) + "}";
    Transmit(connection, action, text);
}

// Receiving.

quint16 TLmAgent4::CheckConnection(TWebSocketConnection& connection)
{
    // Adds the program's trust to the base checks. Being the virtual hook, it serves both the
    // connect event and every message in HandleMessage.
    return CheckConnectionSigned(CheckInputOf(connection), *Environment().probe);
}

void TLmAgent4::HandleMessage(TWebSocketConnection& connection, const QByteArray& received)
{
    // A fill reads, fills, seals and sends a password through calls that leave pieces of it in
    // their frames.
    const TStackWipe wipe;
    const QString sourceName =
        connection.HandshakeComplete() ? connection.Origin() : QStringLiteral("Unknown");
    const QString invalid = QStringLiteral("Invalid incoming data from %1").arg(sourceName);
    // Size is tested on the raw bytes, before any unwrapping or parsing work is spent on them.
    if (received.size() > kWsMaxMessage) {
        TLmLog::Error(this, invalid);
        return;
    }
    const QByteArray text = UnwrapIncomingText(connection.Capabilities().Contains(u"S"), received);
    if (!text.startsWith('{')) {
        TLmLog::Error(
            this,
            QStringLiteral("%1 is not a JSON message.").arg(QString::fromUtf8(text.left(kLoggedTextLimit))));
        return;
    }
    const std::unique_ptr<TJSONObject> root = ParseJSONObject(text);
    if (!root) {
        TLmLog::Error(this, invalid);
        return;
    }
    const QByteArray action = ReadJSONString(root.get(), "action");
    // A connection accepted earlier is judged again, as the server may have been paused or a
    // setting changed since. The action is read first because the denial below depends on it.
    const quint16 check = CheckConnection(connection);
    if (!CheckAccepted(check)) {
        for (const QString& line : DenialLines(sourceName, CheckReason(check)))
            TLmLog::Warn(this, line);
        // A "hello" denied for its signature is only logged; any other action also brings up the
        // notice, placed by the browser's window.
        if (CheckReason(check) == crInvalidSignature && !SameText(action, "hello"))
            m_pairing.ShowInvalidSignature(connection,
                                           Services().desktop->WindowRect(BrowserWindowOf(&connection)));
        return;
    }
    // Bounded before the name is used for dispatch or written into the waiting and traffic log
    // lines.
    if (action.isEmpty() || action.size() > TLmPairing::kMaxMember) {
        TLmLog::Error(this, invalid);
        return;
    }
    // Before its payload is opened: the replay guard takes it when it is handled.
    if (WaitForWindows(connection, action, received))
        return;
    const TJSONObject* sent = ReadJSONObject(root.get(), "payload");
    if (!sent) {
        TLmLog::Error(this, invalid);
        return;
    }
    const TOpenedPayload opened = OpenPayload(connection, *sent, root.get());
    // The outcomes are told apart in this order: a replay is dropped without an answer, a failure
    // with a reason is reported to the peer, and a missing payload is only logged.
    if (opened.replayed) {
        TLmLog::Warn(this, QStringLiteral("Replayed message from %1 ignored.").arg(sourceName));
        return;
    }
    if (opened.fail) {
        SendAuthFail(connection, *opened.fail);
        return;
    }
    if (!opened.payload) {
        TLmLog::Error(this, invalid);
        return;
    }
    const TJSONObject* payload = opened.payload;
    // These actions set up the authorisation, so they must pass without it; requiring it here
    // would keep a new browser from ever pairing.
    const bool pairing = SameText(action, "hello") || TLmPairing::IsAuthAction(action);
    // Any other action on an unauthorised connection ends the connection instead of just being
    // ignored.
    if (!pairing && connection.AuthState() != asAuthorised) {
        connection.Drop();
        return;
    }
    const QString prefix = TrafficPrefix(BrowserName(&connection), true);
    // These actions may carry login, page or pairing data, so only their names are logged. For the
    // others the logged text is the message as it arrived, not the opened payload.
    if (SameText(action, "saveLogin") || SameText(action, "collectDocumentResults") ||
        SameText(action, "authRegister"))
        TLmLog::Info(this, TrafficLine(prefix, QString::fromUtf8(action)), true);
    else
        TLmLog::Info(this, TrafficLine(prefix, QString::fromUtf8(action), QString::fromUtf8(text)), true);

    if (SameText(action, "hello"))
        Hello(connection, payload);
    else if (SameText(action, "authRegister"))
        m_pairing.OnAuthRegister(connection, payload);
    else if (SameText(action, "authBegin"))
        m_pairing.OnAuthBegin(connection, payload);
    else if (SameText(action, "authFail"))
        m_pairing.OnAuthFail(connection, payload);
    else if (SameText(action, "authVerify"))
        m_pairing.OnAuthVerify(connection, payload);
    else if (!m_handlers->Dispatch(connection, action, payload))
        TLmLog::Error(this, QStringLiteral("Unknown action: %1").arg(QString::fromUtf8(action)));
}

bool TLmAgent4::NeedsWindow(ILmConnection& connection, QByteArrayView action) const
{
    // A registration that joins the pairing window already on screen needs no new one; made to
    // wait, it would be held up by the very window it belongs to.
    if (SameText(action, "authRegister"))
        return !m_pairing.JoinsShownWindow(connection);
    return m_handlers->MayShowWindow(action);
}

// True means the message has been queued and the caller must stop; false means it is to be handled
// now, which is also the answer when the gate does not take it.
bool TLmAgent4::WaitForWindows(TWebSocketConnection& connection, QByteArrayView action,
                               const QByteArray& received)
{
    TAgentWindowGate* gate = Services().windowGate.get();
    if (!gate || !gate->MustWait() || !NeedsWindow(connection, action))
        return false;
    // The socket's reading stops until this one is handled: what the peer sends next comes after.
    const ISecureStringA held = NewSecureStringA(QByteArrayView(received));
    // The connection can go away during the wait; the reference then yields nothing and the
    // callback ends without touching it.
    const TConnectionRef ref(&connection);
    const bool queued = gate->Wait(&connection, this, [this, ref, held] {
        TWebSocketConnection* socket = WebSocketOf(ref.Get());
        if (!socket)
            return;
        // The message runs through all of HandleMessage again, including the connection check, so
        // a browser that no longer passes is denied even though its message was queued earlier.
        HandleMessage(*socket, held->Text().borrowed());
        // Looked up afresh, since handling the message may have ended the connection; a socket
        // that is left resumes reading.
        if ((socket = WebSocketOf(ref.Get())))
            socket->Resume();
    });
    if (!queued)
        return false;
    // Paused only after the gate has taken the message: without a queued callback nothing here
    // would resume the socket.
    connection.Pause();
    TLmLog::Info(this, QStringLiteral("A window is open: %1 from %2 waits for it.")
                           .arg(QString::fromUtf8(action.toByteArray()), connection.Origin()));
    return true;
}

void TLmAgent4::OnDisconnect(TWebSocketConnection& connection)
{
    // Waiting messages are withdrawn first, then the handlers let go of the connection; the base
    // comes last, as it may lock the vault.
    if (const std::shared_ptr<TAgentWindowGate>& gate = Services().windowGate)
        gate->Forget(&connection);
    m_handlers->OnDisconnect(connection);
    TLmCustomAgent::OnDisconnect(connection);
}

// Pairing.

void TLmAgent4::Hello(TWebSocketConnection& connection, const TJSONObject* payload)
{
    // Bound before the pairing runs, because its windows are placed by the rectangle of the
    // connection's browser window.
    m_handlers->BindToBrowserWindow(connection);
    const quint8 kind = ConnectionKind(&connection);
    // The peer chooses this text, so its length is cut before it is stored or logged.
    QString version = ReadJSONWideString(payload, "version").left(TLmPairing::kMaxMember);
    // A version the extension sends is passed on to the service; when it sends none, the line
    // below asks the service for the version of that browser kind instead. Neither is done for an
    // unknown kind.
    if (!version.isEmpty() && kind != bkUnknown && Services().helloVersion)
        Services().helloVersion(kind, version);
    if (version.isEmpty() && kind != bkUnknown && Services().extensionVersion)
        version = Services().extensionVersion(kind);
    if (!version.isEmpty())
        TLmLog::Info(this, QStringLiteral("JSE version: %1.").arg(version));
    m_handlers->LogNoeticVersion(payload);
    m_pairing.OnHello(connection, payload);
}

// Called back by the pairing through sendWelcome; the capabilities come from the handlers, and the
// message is sealed like other message objects but left out of the wrapping.
void TLmAgent4::Welcome(ILmConnection& connection)
{
    TLmMessage message = NewMessage();
    SetJSONValue(message.Payload(), "capabilities",
                 StringArray(m_handlers->WelcomeCapabilities(connection, true)), false);
    SendMessageObject(connection, QStringLiteral("welcome"), message);
}

// The handlers.

ILmPopup4* TLmAgent4::Popup()
{
    // The popup and fill state live in the handlers; this and the methods below only pass calls
    // on, so they must not be used once the destructor has reset m_handlers.
    return m_handlers->Popup();
}

bool TLmAgent4::ActiveURLWaiting() const
{
    return m_handlers->ActiveURLWaiting();
}

void TLmAgent4::ShowPopup(TWebSocketConnection& connection, const TJSONObject* payload)
{
    m_handlers->ShowPopup(connection, payload);
}

void TLmAgent4::ShowPopupFor(TWebSocketConnection& connection, quint8 source, const QString& url,
                             QPoint point)
{
    m_handlers->ShowPopupFor(connection, source, url, point);
}

void TLmAgent4::FillItem(quint8 source, const QString& url, const QByteArray& uuid, int openIn, int kind,
                         TWebSocketConnection* connection, QPoint point)
{
    m_handlers->FillItem(source, url, uuid, openIn, kind, connection, point);
}

bool TLmAgent4::CanReportIssue(TWebSocketConnection* connection)
{
    return m_handlers->CanReportIssue(connection);
}

void TLmAgent4::ReportWebsiteIssue(TWebSocketConnection* connection)
{
    m_handlers->ReportWebsiteIssue(connection);
}

} // namespace lm
