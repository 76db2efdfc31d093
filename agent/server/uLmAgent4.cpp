#include "agent/server/uLmAgent4.h"

#include "agent/app/uBrowserWindows.h"
#include "agent/app/uCopyTOTP.h"
#include "agent/app/uLmNoetic.h"
#include "agent/app/uLog.h"
#include "agent/server/uLazyTimer.h"
#include "agent/server/uSaltedText.h"
#include "agent/server/uSynapse.h"
#include "foundation/uConstants.h"
#include "foundation/uDomain.h"
#include "foundation/uExceptions.h"
#include "foundation/uJSONParser.h"
#include "foundation/uTranslate.h"
#include "platform/win/WinTextPassing.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat.h"

#include <QDateTime>
#include <QHash>

#include <cstring>

namespace lm {

namespace {

constexpr UINT LM_REPORT_ITEM = 0x801B;
constexpr UINT LM_ERROR_BALLOON_POST = 0x8019;
// How much of a text that is not JSON goes into the log: enough to recognise it, too little to
// carry a page's values.
constexpr qsizetype kLoggedTextLimit = 40;

// Zeroes a text that held item secrets before it is freed.
struct TWipeOnExit
{
    QByteArray& text;
    ~TWipeOnExit()
    {
        if (!text.isEmpty())
            std::memset(text.data(), 0, size_t(text.size()));
    }
};

bool SameText(QByteArrayView a, const char* b)
{
    return a.compare(QByteArrayView(b), Qt::CaseInsensitive) == 0;
}

QString OpenInTabMode(int openIn)
{
    switch (openIn) {
    case 1:
        return QStringLiteral("NewTab");
    case 2:
        return QStringLiteral("NewWindow");
    case 3:
        return QStringLiteral("CurrentTab");
    default:
        return {};
    }
}

QByteArray FillAction(int kind)
{
    switch (kind) {
    case 2:
        return "fillCreditCard";
    case 4:
        return "fillIdentity";
    case 5:
        return "fillPassword";
    default:
        return "fillLogin";
    }
}

std::unique_ptr<TJSONArray> StringArray(const QStringList& items)
{
    auto array = std::make_unique<TJSONArray>();
    for (const QString& item : items)
        array->Add(std::make_unique<TJSONString>(QStringView(item), false));
    return array;
}

bool ArrayHasString(const TJSONArray* array, QStringView text)
{
    for (qsizetype i = 0; array && i < array->Count(); ++i)
        if (JSONArrayWideStringAt(array, i) == text)
            return true;
    return false;
}

// A positive number member of the object.
bool Positive(const TJSONObject* object, QByteArrayView name)
{
    return ReadJSONInt64(object, name, 0) > 0;
}

} // namespace

QByteArray ItemCategoryCode(int kind)
{
    static const QHash<int, QByteArray> kCodes{
        {0, "099"},  {1, "001"},  {2, "002"},  {3, "003"},  {4, "004"},  {5, "005"},  {6, "100"},
        {7, "101"},  {8, "102"},  {10, "111"}, {11, "111"}, {19, "109"}, {20, "110"}, {21, "107"},
        {22, "105"}, {23, "106"}, {24, "103"}, {25, "108"}, {26, "104"}};
    return kCodes.value(kind);
}

bool IsWrappedAction(QByteArrayView action)
{
    return !(action == "welcome" || TLmPairing::IsAuthAction(action));
}

bool IsPayloadLoggedAction(QByteArrayView action)
{
    return !(action == "fillItem" || action == "executeFillScript");
}

bool IsBlankPage(QStringView url)
{
    return url.isEmpty() || url.startsWith(u"about:home") || url.startsWith(u"about:blank") ||
           url.startsWith(u"chrome://newtab");
}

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
    return GetCursorPos(x, y) ? QPoint(x, y) : QPoint();
}

bool TX11Agent4Desktop::CtrlDown()
{
    return IsKeyDown(VK_CONTROL);
}

void TX11Agent4Desktop::ReleaseCtrl()
{
    if (const std::uint8_t code = MapVirtualKey(VK_CONTROL))
        keybd_event(code, true);
}

void TX11Agent4Desktop::PressEnter()
{
    if (const std::uint8_t code = MapVirtualKey(VK_RETURN)) {
        keybd_event(code, false);
        keybd_event(code, true);
    }
}

// The agent.

TLmAgent4::TLmAgent4(TGetVaultEvent getVault, QObject* mainWindow, TAgent4Services services,
                     TAgentEnvironment environment)
    : TLmCustomAgent(std::move(getVault), mainWindow, std::move(environment)),
      m_services(std::move(services)), m_pairing([this] {
          TPairingHost host;
          host.agent = this;
          host.ui = m_services.ui;
          host.beginModal = [this] { BeginModal(); };
          host.endModal = [this] { EndModal(); };
          host.browserName = [this](ILmConnection& c) { return BrowserName(WebSocketOf(&c)); };
          host.sendWelcome = [this](ILmConnection& c) { Welcome(c); };
          return host;
      }())
{
    if (!m_services.desktop)
        m_services.desktop = std::make_shared<TX11Agent4Desktop>();
    if (!m_services.itemMatchesPage)
        m_services.itemMatchesPage = ItemFitsPage;
}

TLmAgent4::~TLmAgent4()
{
    m_activeUrlTimer.reset();
    m_loginClickTimer.reset();
    m_autoTypeTimer.reset();
    m_popup.reset();
}

qint64 TLmAgent4::Now() const
{
    return m_services.now ? m_services.now() : QDateTime::currentMSecsSinceEpoch();
}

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
    if (Server()->IsListening())
        return;
    for (const quint16 port : kAgent4Ports) {
        Server()->SetPort(port);
        if (Server()->SetActive(true)) {
            TLmLog::Info(this, QStringLiteral("Listening on port %1").arg(port));
            return;
        }
    }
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

void TLmAgent4::Transmit(ILmConnection& connection, const QString& action, const QByteArray& text)
{
    LogOutgoing(connection, action, text);
    const QByteArray wire =
        WrapOutgoingText(connection.Capabilities().Contains(u"S"), IsWrappedAction(action.toUtf8()), text);
    if (TWebSocketConnection* socket = WebSocketOf(&connection))
        socket->SendText(wire);
}

void TLmAgent4::SendMessageObject(ILmConnection& connection, const QString& action, TLmMessage& message)
{
    const QByteArray name = action.toUtf8();
    const bool authAction = TLmPairing::IsAuthAction(name);
    const TLmCustomAuth* alg = nullptr;
    if (!authAction) {
        alg = TAuthClassList::Instance().AlgOfCapabilities(connection.Capabilities().Items());
        if (!alg) {
            SendAuthFail(connection, TAuthFailReason::NoAlg);
            return;
        }
    }
    if (alg && connection.AuthState() == asAuthorised) {
        QByteArray plain = message.PayloadText();
        const TWipeOnExit wipe{plain};
        // A payload that could not be sealed is never sent in its place.
        if (!message.SetPayload(alg->Seal(connection, plain))) {
            TLmLog::Error(this, AuthFailText(TAuthFailReason::Internal));
            return;
        }
    }
    connection.SetMessageNumber(connection.MessageNumber() + 1);
    message.SetString("action", name);
    message.SetInteger("number", connection.MessageNumber());
    Transmit(connection, action, message.Text());
}

void TLmAgent4::SendMessage(ILmConnection& connection, const QString& action)
{
    const QByteArray name = action.toUtf8();
    QByteArray payload = "{}";
    if (!TLmPairing::IsAuthAction(name) && connection.AuthState() == asAuthorised) {
        const TLmCustomAuth* alg =
            TAuthClassList::Instance().AlgOfCapabilities(connection.Capabilities().Items());
        if (!alg) {
            SendAuthFail(connection, TAuthFailReason::NoAlg);
            return;
        }
        payload = alg->Seal(connection, payload);
        if (payload.isEmpty()) {
            TLmLog::Error(this, AuthFailText(TAuthFailReason::Internal));
            return;
        }
    }
    connection.SetMessageNumber(connection.MessageNumber() + 1);
    TJSONString quoted(QByteArrayView(name), false);
    const QByteArray text = "{\"payload\":" + payload +
                            ",\"version\":\"4\",\"action\":" + JSONToText(&quoted) +
                            ",\"number\":" + QByteArray::number(connection.MessageNumber()) + "}";
    Transmit(connection, action, text);
}

// Receiving.

void TLmAgent4::HandleMessage(TWebSocketConnection& connection, const QByteArray& received)
{
    const QString sourceName =
        connection.HandshakeComplete() ? connection.Origin() : QStringLiteral("Unknown");
    const QString invalid = QStringLiteral("Invalid incoming data from %1").arg(sourceName);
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
    const quint16 check = CheckConnection(connection);
    if (!CheckAccepted(check)) {
        for (const QString& line : DenialLines(sourceName, CheckReason(check)))
            TLmLog::Warn(this, line);
        if (CheckReason(check) == crInvalidSignature && !SameText(action, "hello") && m_services.ui) {
            const TModalScope modal(*this);
            m_services.ui->ShowInvalidSignature(BrowserName(&connection),
                                                m_services.desktop->WindowRect(BrowserWindowOf(&connection)));
        }
        return;
    }
    if (action.isEmpty() || action.size() > TLmPairing::kMaxMember) {
        TLmLog::Error(this, invalid);
        return;
    }
    const TJSONObject* sent = ReadJSONObject(root.get(), "payload");
    if (!sent) {
        TLmLog::Error(this, invalid);
        return;
    }
    std::unique_ptr<TJSONObject> opened;
    const TJSONObject* payload = sent;
    if (sent->FindPair("alg")) {
        const TLmCustomAuth* method = TAuthClassList::Instance().ByAlgName(ReadJSONString(sent, "alg"));
        if (!method) {
            SendAuthFail(connection, TAuthFailReason::NoAlg);
            return;
        }
        if (!method->CanOpen(connection, sent)) {
            SendAuthFail(connection, TAuthFailReason::BadMac);
            return;
        }
        std::optional<QByteArray> plain = method->Open(connection, sent);
        if (plain) {
            const TWipeOnExit wipe{*plain};
            opened = ParseJSONObjectSecure(NewSecureStringA(*plain));
        }
        if (!opened) {
            TLmLog::Error(this, invalid);
            return;
        }
        payload = opened.get();
    }
    const bool pairing = SameText(action, "hello") || TLmPairing::IsAuthAction(action);
    if (!pairing && connection.AuthState() != asAuthorised) {
        connection.Drop();
        return;
    }
    const QString prefix = TrafficPrefix(BrowserName(&connection), true);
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
    else if (SameText(action, "showPopup"))
        ShowPopup(connection, payload);
    else if (SameText(action, "activeURL"))
        ActiveURL(payload);
    else if (SameText(action, "activeURLRequestIgnored")) {
        if (m_activeUrlTimer)
            m_activeUrlTimer->stop();
    } else if (SameText(action, "saveLogin"))
        SaveLogin(connection, payload);
    else if (SameText(action, "pressEnterKey"))
        PressEnterKey();
    else if (SameText(action, "loginBookmarkLoaded"))
        LoginBookmarkLoaded(connection, payload, sourceName);
    else if (SameText(action, "fillItemResults"))
        FillItemResults(connection, payload);
    else if (SameText(action, "collectDocumentResults"))
        CollectDocumentResults(connection, payload, sourceName);
    else
        TLmLog::Error(this, QStringLiteral("Unknown action: %1").arg(QString::fromUtf8(action)));
}

void TLmAgent4::OnDisconnect(TWebSocketConnection& connection)
{
    if (m_request.connection == &connection)
        m_request.connection = nullptr;
    if (m_popup && m_popup->Connection() == &connection)
        m_popup->Cancel();
    TLmCustomAgent::OnDisconnect(connection);
}

// Pairing.

void TLmAgent4::Hello(TWebSocketConnection& connection, const TJSONObject* payload)
{
    IAgent4Desktop& desktop = *m_services.desktop;
    TXWindow window = desktop.ForegroundWindow();
    const quint8 kind = ConnectionKind(&connection);
    if (kind != bkUnknown && kind != desktop.BrowserKindOfWindow(window))
        if (const TXWindow found = desktop.FindBrowserWindow(kind))
            window = found;
    connection.SetBrowserWindow(HWND(window));

    QString version = ReadJSONWideString(payload, "version").left(TLmPairing::kMaxMember);
    if (version.isEmpty() && kind != bkUnknown && m_services.extensionVersion)
        version = m_services.extensionVersion(kind);
    if (!version.isEmpty())
        TLmLog::Info(this, QStringLiteral("JSE version: %1.").arg(version));

    const TJSONArray* capabilities = nullptr;
    if (!GetJSONArray(payload, "capabilities", capabilities))
        capabilities = nullptr;
    if (ArrayHasString(capabilities, u"NextGenFillItem") && NoeticLibraryExists(m_services.noeticFolder)) {
        TLmNoetic noetic(m_services.noeticFolder);
        TLmLog::Info(this, QStringLiteral("Noetic version: %1.").arg(noetic.BuildNumber()));
    }
    m_pairing.OnHello(connection, payload);
}

void TLmAgent4::Welcome(ILmConnection& connection)
{
    TLmMessage message = NewMessage();
    QStringList capabilities;
    if (CanPressEnter())
        capabilities << QStringLiteral("press-enter-key");
    if (connection.Capabilities().Contains(u"NextGenFillItem") &&
        NoeticLibraryExists(m_services.noeticFolder))
        capabilities << QStringLiteral("NextGenFillItem");
    if (connection.Capabilities().Contains(u"S"))
        capabilities << QStringLiteral("S");
    // The one registered method.
    if (const TLmCustomAuth* method =
            TAuthClassList::Instance().ByMethodName(TAuth_SMA_HMAC256().MethodName()))
        capabilities << QString::fromUtf8(method->MethodName()) << QString::fromUtf8(method->AlgName());
    SetJSONValue(message.Payload(), "capabilities", StringArray(capabilities), false);
    SendMessageObject(connection, QStringLiteral("welcome"), message);
}

// The popup.

ILmPopup4* TLmAgent4::Popup()
{
    if (!m_popup && m_services.popupFactory) {
        TPopup4Events events;
        events.onUnlock = [this](ILmConnection* c, QPoint point) {
            return EnsureUnlocked(WebSocketOf(c), point);
        };
        events.onFill = [this](quint8 source, const QString& url, const QByteArray& uuid, int openIn,
                               int kind, ILmConnection* c, QPoint point) {
            FillItem(source, url, uuid, openIn, kind, WebSocketOf(c), point);
        };
        events.onReport = [this](ILmConnection* c) { ReportWebsiteIssue(WebSocketOf(c)); };
        events.onSaveLogin = [this](ILmConnection* c, QPoint point) {
            TWebSocketConnection* socket = WebSocketOf(c);
            if (!socket)
                return;
            if (EnsureUnlocked(socket, point))
                SendMessage(*socket, QStringLiteral("collectFormsForManualSave"));
            else
                BringBrowserForward(socket);
        };
        events.beforeDialog = [this] { BeginModal(); };
        events.afterDialog = [this] { EndModal(); };
        m_popup = m_services.popupFactory(std::move(events));
    }
    return m_popup.get();
}

void TLmAgent4::BringBrowserForward(TWebSocketConnection* connection)
{
    const TXWindow window = BrowserWindowOf(connection);
    IAgent4Desktop& desktop = *m_services.desktop;
    if (window != 0 && desktop.IsVisible(window) && desktop.ForegroundWindow() != window)
        desktop.ForceForeground(window);
}

QTimer& TLmAgent4::ActiveUrlTimer()
{
    return LazyTimer(m_activeUrlTimer, this, kAgent4TimerMs, [this] { ShowPopupNow(); });
}

TLoginClickTimer& TLmAgent4::LoginClickTimer()
{
    return LazyTimer(m_loginClickTimer, this, kAgent4TimerMs, [this] { LoginClickTick(); });
}

TAutoTypeTimer& TLmAgent4::AutoTypeTimer()
{
    return LazyTimer(m_autoTypeTimer, this, kAgent4TimerMs, [this] { AutoTypeTick(); });
}

void TLmAgent4::ShowPopup(TWebSocketConnection& connection, const TJSONObject* payload)
{
    if (m_popup && m_popup->LastPopupTime() > 0) {
        const qint64 ago = Now() - m_popup->LastPopupTime();
        if (ago >= 0 && ago < kPopupRepeatMs) {
            TLmLog::Info(this, QStringLiteral("Another showPopup received %1 ms ago. Ignoring.").arg(ago));
            return;
        }
    }
    const quint8 source =
        SameText(ReadJSONString(ReadJSONObject(payload, "options"), "source"), "context-menu") ? 1 : 0;
    IAgent4Desktop& desktop = *m_services.desktop;
    const TXWindow foreground = desktop.ForegroundWindow();
    if (ConnectionKind(&connection) == desktop.BrowserKindOfWindow(foreground))
        connection.SetBrowserWindow(HWND(foreground));
    ShowPopupFor(connection, source, ReadJSONWideString(payload, "url"), QPoint(0, 0));
}

void TLmAgent4::ShowPopupFor(TWebSocketConnection& connection, quint8 source, const QString& url,
                             QPoint point)
{
    m_request.source = source;
    m_request.connection = &connection;
    m_request.point = point.isNull() ? m_services.desktop->CursorPos() : point;
    m_request.url = url;
    if (!url.isEmpty()) {
        ShowPopupNow();
        return;
    }
    BringBrowserForward(&connection);
    ActiveUrlTimer().start();
    SendMessage(connection, QStringLiteral("getActiveURL"));
}

void TLmAgent4::ActiveURL(const TJSONObject* payload)
{
    const QString url = ReadJSONWideString(payload, "url");
    if (m_bookmarkWaiting) {
        // A login bookmark fills only a login that fits the page it opened.
        m_bookmarkWaiting = false;
        TLoginClickTimer& timer = LoginClickTimer();
        timer.stop();
        TKeychain* vault = GetVault(false);
        const QByteArray uuid = timer.uuid;
        timer.uuid.clear();
        if (timer.connection && vault && !uuid.isEmpty() && m_services.itemMatchesPage(*vault, uuid, url))
            FillItem(5, {}, uuid, 0, 1, timer.connection, QPoint(0, 0));
        return;
    }
    m_request.url = url;
    if (m_activeUrlTimer && m_activeUrlTimer->isActive()) {
        m_activeUrlTimer->stop();
        ShowPopupNow();
    }
}

void TLmAgent4::ShowPopupNow()
{
    if (m_activeUrlTimer)
        m_activeUrlTimer->stop();
    if (m_request.url.isEmpty())
        m_request.url = QStringLiteral("about:blank");
    TWebSocketConnection* connection = m_request.connection;
    TKeychain* vault = GetVault(false);
    if (!connection || !vault)
        return;
    bool usable = true;
    if (m_services.checkAgentVault) {
        const TModalScope modal(*this);
        usable = m_services.checkAgentVault(*vault);
    }
    if (!usable) {
        BringBrowserForward(connection);
        return;
    }
    const bool unlocked = EnsureUnlocked(connection, m_request.point);
    BringBrowserForward(connection);
    if (!unlocked)
        return;
    ILmPopup4* popup = Popup();
    if (!popup)
        return;
    if (m_request.source == 2 && !IsBlankPage(m_request.url) && m_services.findLoginForPage) {
        const QByteArray uuid = m_services.findLoginForPage(*vault, m_request.url);
        if (!uuid.isEmpty()) {
            popup->FillItem(connection, uuid);
            return;
        }
    }
    popup->Popup(*vault, connection, CanReportIssue(connection), ConnectionKind(connection), m_request.url,
                 m_request.source, m_request.point, BrowserWindowOf(connection));
}

bool TLmAgent4::EnsureUnlocked(TWebSocketConnection* connection, QPoint point)
{
    TKeychain* vault = Vault();
    if (!vault)
        return false;
    if (vault->IsLocked()) {
        const TModalScope modal(*this);
        // The vault's own unlock request (set by the agent window) asks for the master password.
        vault->EnsureUnlocked(quintptr(BrowserWindowOf(connection)), point);
    }
    return !vault->IsLocked();
}

// Filling.

bool TLmAgent4::AutoSubmitOf(TKeychainFormat& format, const QByteArray& uuid)
{
    const int policy = ParseAutoSubmit(QString::fromUtf8(format.ItemAutosubmit(uuid)));
    if (policy == 1)
        return true;
    if (policy == 2)
        return false;
    return Setting(siAutoSubmit);
}

QStringList TLmAgent4::NakedDomains(TKeychainFormat& format, const QByteArray& uuid)
{
    QStringList domains;
    for (const QString& url : format.ItemUrls(uuid, true).split(u'\n', Qt::SkipEmptyParts)) {
        const QString trimmed = url.trimmed();
        if (!trimmed.isEmpty())
            domains << GetDomainOfURL(trimmed);
    }
    return domains;
}

bool TLmAgent4::AutoTypeItem(TKeychain& vault, const QByteArray& uuid, TXWindow window)
{
    TKeychainFormat* format = vault.GetFormat();
    const QString userName = format ? format->ItemUsername(uuid) : QString();
    if (userName.isEmpty())
        return false;
    const std::unique_ptr<TJSONObject> details = format->ParseDetails(uuid);
    const ISecureStringW password = ItemPassword(details.get());
    const bool submit = AutoSubmitOf(*format, uuid);
    const bool selectAll = format->ItemCtrlA(uuid);
    if (!password || password->Text().isEmpty()) {
        if (m_services.autoTypeText)
            m_services.autoTypeText(window, userName, selectAll, submit);
    } else if (m_services.autoTypeCredentials) {
        m_services.autoTypeCredentials(window, userName, password->Text(), submit, selectAll);
    }
    return true;
}

void TLmAgent4::AutoTypeTick()
{
    TAutoTypeTimer& timer = AutoTypeTimer();
    if (m_services.desktop->CtrlDown())
        return;
    timer.stop();
    TKeychain* vault = Vault();
    if (vault && !vault->IsLocked() && !timer.uuid.isEmpty())
        AutoTypeItem(*vault, timer.uuid, timer.window);
    timer.uuid.clear();
}

void TLmAgent4::FillItem(quint8 source, const QString& url, const QByteArray& uuid, int openIn, int kind,
                         TWebSocketConnection* connection, QPoint point)
{
    if (!connection)
        return;
    const bool ctrl = m_services.desktop->CtrlDown();
    if (!EnsureUnlocked(connection, point)) {
        BringBrowserForward(connection);
        return;
    }
    TKeychain* vault = Vault();
    TKeychainFormat* format = vault ? vault->GetFormat() : nullptr;
    if (!format)
        return;
    const TXWindow window = BrowserWindowOf(connection);
    if (ctrl && source != 2) {
        const std::unique_ptr<TJSONObject> details = format->ParseDetails(uuid);
        const ISecureStringW password = ItemPassword(details.get());
        if (password && !password->Text().isEmpty()) {
            {
                const TModalScope modal(*this);
                if (m_services.setClipboardText)
                    m_services.setClipboardText(password->Text());
            }
            if (m_services.showCopiedNotice)
                m_services.showCopiedNotice(window);
            BringBrowserForward(connection);
            return;
        }
    }
    if (openIn == 0 && format->ItemAutoType(uuid)) {
        if (ctrl) {
            TAutoTypeTimer& timer = AutoTypeTimer();
            timer.uuid = uuid;
            timer.window = window;
            timer.start();
            return;
        }
        if (AutoTypeItem(*vault, uuid, window))
            return;
    }
    const QStringList urls = format->ItemUrls(uuid, true).split(u'\n', Qt::SkipEmptyParts);
    if (openIn != 0 && kind == 1 && (urls.isEmpty() || urls.first().trimmed().isEmpty())) {
        {
            const TModalScope modal(*this);
            if (m_services.showAgentError)
                m_services.showAgentError(window, Translate("This login item does not have a URL."));
        }
        BringBrowserForward(connection);
        return;
    }
    if (kind == 5) {
        const std::unique_ptr<TJSONObject> details = format->ParseDetails(uuid);
        const ISecureStringW password = ItemPassword(details.get());
        if (password && !password->Text().isEmpty() && m_services.setClipboardText)
            m_services.setClipboardText(password->Text());
    }
    if (source != 5)
        BringBrowserForward(connection);
    if (connection->Capabilities().Contains(u"NextGenFillItem") &&
        NoeticLibraryExists(m_services.noeticFolder)) {
        TJSONObject context;
        SetJSONString(&context, "itemUUID", uuid, false);
        SetJSONInteger(&context, "itemType", kind);
        TLmMessage message = NewMessage();
        message.SetPathString({"payload", "context"}, 1, JSONToText(&context));
        if (openIn == 0) {
            SendMessageObject(*connection, QStringLiteral("collectDocuments"), message);
            return;
        }
        message.SetPathString({"payload", "itemUUID"}, 1, uuid);
        message.SetPathString({"payload", "openInTabMode"}, 1, OpenInTabMode(openIn).toUtf8());
        SetJSONValue(message.Payload(), "nakedDomains", StringArray(NakedDomains(*format, uuid)), false);
        const QString target = !url.isEmpty() ? url : urls.isEmpty() ? QString() : urls.first().trimmed();
        message.SetPathString({"payload", "url"}, 1, target.toUtf8());
        SendMessageObject(*connection, QStringLiteral("openURL"), message);
        return;
    }
    SendFillItemOlder(*connection, *vault, url, uuid, openIn, kind);
}

void TLmAgent4::SendFillItemOlder(TWebSocketConnection& connection, TKeychain& vault, const QString& url,
                                  const QByteArray& uuid, int openIn, int kind)
{
    TKeychainFormat& format = *vault.GetFormat();
    TLmMessage message = NewMessage();
    TJSONObject* payload = message.Payload();
    auto item = std::make_unique<TJSONObject>();
    SetJSONString(item.get(), "uuid", uuid, false);
    SetJSONString(item.get(), "overview", format.OverviewJsonText(uuid, url.toUtf8(), kWsMaxMessage), false,
                  TJSONTextKind::Object);
    const ISecureStringA secure = format.StrippedDetailsText(uuid);
    if (secure)
        SetJSONSecureString(item.get(), "secureContents", secure, TJSONTextKind::Object);
    else
        SetJSONString(item.get(), "secureContents", "{}", false, TJSONTextKind::Object);
    SetJSONValue(item.get(), "nakedDomains", StringArray(NakedDomains(format, uuid)), false);
    SetJSONValue(payload, "item", std::move(item), true);
    SetJSONString(payload, "action", FillAction(kind), false);
    if (openIn >= 1 && openIn <= 3)
        SetJSONString(payload, "openInTabMode", OpenInTabMode(openIn).toUtf8(), false);
    auto options = std::make_unique<TJSONObject>();
    SetJSONBoolean(options.get(), "animate", Setting(siAnimate));
    SetJSONBoolean(options.get(), "autosubmit", AutoSubmitOf(format, uuid));
    SetJSONValue(payload, "options", std::move(options), false);
    SendMessageObject(connection, QStringLiteral("fillItem"), message);
}

void TLmAgent4::CollectDocumentResults(TWebSocketConnection& connection, const TJSONObject* payload,
                                       const QString& sourceName)
{
    const QString invalid = QStringLiteral("Invalid incoming data from %1").arg(sourceName);
    const QByteArray documentUuid = ReadJSONString(payload, "documentUUID");
    const QByteArray contextText = ReadJSONString(payload, "context");
    const std::unique_ptr<TJSONObject> context =
        contextText.isEmpty() ? nullptr : ParseJSONObject(contextText);
    const QByteArray uuid = ReadJSONString(context.get(), "itemUUID");
    TKeychain* vault = Vault();
    TLmOverview overview;
    if (documentUuid.isEmpty() || uuid.isEmpty() || !vault || vault->IsLocked() ||
        !vault->FindOverviewByUuid(uuid, overview, lmLive)) {
        TLmLog::Error(this, invalid);
        return;
    }
    const int kind = overview.Kind;
    const int fillKind = TLmNoetic::KindOfCategory(kind);
    if (fillKind == 0) {
        TLmLog::Error(this, QStringLiteral("Cannot fill item type: %1.").arg(CategoryDisplayName(kind)));
        return;
    }
    TKeychainFormat& format = *vault->GetFormat();
    TLmNoetic noetic(m_services.noeticFolder);
    noetic.SetLogger(NoeticLogCallback);
    const int session = noetic.CreateSession(fillKind);
    if (session == 0) {
        TLmLog::Error(
            this, QStringLiteral("lockmere_noeticext_session_create(%1) = %2").arg(fillKind).arg(session));
        return;
    }
    QByteArray answer;
    {
        const ISecureStringA details = vault->GetItemContents(uuid);
        TJSONObject item;
        SetJSONString(&item, "uuid", overview.Uuid, false);
        auto itemOverview = std::make_unique<TJSONObject>();
        SetJSONWideString(itemOverview.get(), "title", overview.Title, false);
        SetJSONWideString(itemOverview.get(), "url", overview.Location, false);
        SetJSONValue(&item, "overview", std::move(itemOverview), false);
        if (!details || !SetJSONSecureString(&item, "secureContents", details, TJSONTextKind::Object))
            SetJSONString(&item, "secureContents", "{}", false, TJSONTextKind::Object);
        QByteArray itemText = JSONToText(&item);
        const TWipeOnExit wipeItem{itemText};
        QByteArray collected = JSONToText(payload);
        const TWipeOnExit wipeCollected{collected};
        noetic.SetItemJson(session, itemText);
        noetic.SetCollectedJson(session, collected);
        answer = noetic.Execute(session);
        noetic.CloseSession(session);
    }
    const TWipeOnExit wipeAnswer{answer};
    TLmMessage message = NewMessage();
    if (!answer.startsWith('{') || !message.SetPayload(answer)) {
        // A text that looks like a script may hold the item's values: it stays out of the log.
        const QString shown =
            answer.startsWith('{') ? QStringLiteral("...") : QString::fromUtf8(answer.left(200));
        TLmLog::Error(
            this, QStringLiteral("lockmere_noeticext_session_execute(%1) = '%2'").arg(session).arg(shown));
        return;
    }
    TJSONObject* script = message.Payload();
    SetJSONString(script, "fillContextIdentifier", contextText, false);
    TJSONObject* options = ReadJSONObject(script, "options");
    if (!options) {
        SetJSONValue(script, "options", std::make_unique<TJSONObject>(), false);
        options = ReadJSONObject(script, "options");
    }
    if (kind == 5)
        SetJSONBoolean(options, "markFilling", false);
    SetJSONBoolean(options, "animate", Setting(siAnimate));
    TJSONObject* autosubmit = ReadJSONObject(script, "autosubmit");
    if (!autosubmit) {
        SetJSONValue(script, "autosubmit", std::make_unique<TJSONObject>(), false);
        autosubmit = ReadJSONObject(script, "autosubmit");
    }
    SetJSONBoolean(autosubmit, "submit", kind == 1 && AutoSubmitOf(format, uuid));
    SetJSONBoolean(autosubmit, "helper-capable-of-press-enter-key", CanPressEnter());
    if (kind == 1 && !script->FindPair("nakedDomains"))
        SetJSONValue(script, "nakedDomains", StringArray(NakedDomains(format, uuid)), false);
    SendMessageObject(connection, QStringLiteral("executeFillScript"), message);

    const ISecureStringA details = vault->GetItemContents(uuid);
    const QString otp = details ? GetItemOTPField(format, details, kind) : QString();
    if (!otp.isEmpty() && m_services.oneTimeCode) {
        const QByteArray code = m_services.oneTimeCode(otp.toUtf8());
        if (!code.isEmpty()) {
            if (m_services.copyOneTimeCode)
                m_services.copyOneTimeCode(QString::fromLatin1(code));
            else if (TCopyTOTP* copy = CopyTOTPInstance())
                copy->Copy(QString::fromLatin1(code));
        }
    }
    connection.SetLastFilledItem(overview.Uuid);
}

void TLmAgent4::FillItemResults(TWebSocketConnection& connection, const TJSONObject* payload)
{
    const TJSONObject* details = ReadJSONObject(payload, "details");
    if (Positive(details, "numberOfFieldsFilled") || Positive(details, "numberOfPasswordsFilled"))
        return;
    const TJSONArray* filled = nullptr;
    if (GetJSONArray(details, "filledOpids", filled) && filled->Count() > 0)
        return;
    const QByteArray contextText = ReadJSONString(payload, "context");
    const std::unique_ptr<TJSONObject> context =
        contextText.isEmpty() ? nullptr : ParseJSONObject(contextText);
    if (context && ReadJSONInteger(context.get(), "itemType", 1) != 1)
        return;
    if (!Setting(siSynapseNotification))
        return;
    QByteArray uuid = ReadJSONString(payload, "uuid");
    if (uuid.isEmpty())
        uuid = ReadJSONString(context.get(), "itemUUID");
    if (uuid.size() > TLmPairing::kMaxMember)
        uuid.clear();
    TKeychain* vault = Vault();
    TLmOverview overview;
    QString text = Translate("Lockmere could not fill any fields on ");
    if (vault && !uuid.isEmpty() && vault->FindOverviewByUuid(uuid, overview, lmLive))
        text += overview.GetLocationKey();
    else
        text += Translate("this page.");
    if (m_services.postToAgentWindow && Setting(siTrayIcon)) {
        if (CanReportIssue(&connection)) {
            if (!text.endsWith(u'.') && !text.endsWith(u' '))
                text += u'.';
            if (!text.endsWith(u' '))
                text += u' ';
            text += TSynapse::ReportPrompt();
            m_services.postToAgentWindow(LM_REPORT_ITEM, WPARAM(uuid.size()),
                                         LPARAM(StringToGlobalAtom(uuid)));
        }
        const QByteArray utf8 = text.toUtf8();
        m_services.postToAgentWindow(LM_ERROR_BALLOON_POST, WPARAM(utf8.size()),
                                     LPARAM(StringToGlobalAtom(utf8)));
        return;
    }
    {
        const TModalScope modal(*this);
        if (m_services.showErrorDialog)
            m_services.showErrorDialog(BrowserWindowOf(&connection), text);
    }
    BringBrowserForward(&connection);
}

bool TLmAgent4::CanReportIssue(const TWebSocketConnection* connection)
{
    return connection && !connection->LastFilledItem().isEmpty() && connection->HasCapability(u"Synapse");
}

void TLmAgent4::ReportWebsiteIssue(TWebSocketConnection* connection)
{
    TKeychain* vault = Vault();
    if (!connection || !vault || vault->IsLocked())
        return;
    const QByteArray uuid = connection->LastFilledItem();
    TLmOverview overview;
    const bool found = !uuid.isEmpty() && vault->FindOverviewByUuid(uuid, overview, lmLive);
    TKeychainFormat& format = *vault->GetFormat();
    std::optional<int> build;
    if (NoeticLibraryExists(m_services.noeticFolder)) {
        TLmNoetic noetic(m_services.noeticFolder);
        build = noetic.BuildNumber();
    }
    TLmMessage message = NewMessage();
    TJSONObject* payload = message.Payload();
    SetJSONWideString(payload, "app_version", VersionWithNoeticBuild(build), false);
    SetJSONBoolean(payload, "app_beta", false);
    SetJSONWideString(payload, "browser_name", BrowserName(connection).toLower(), false);
    SetJSONString(payload, "item_category", found ? ItemCategoryCode(overview.Kind) : QByteArray(), false);
    SetJSONInt64(payload, "item_created_at", found ? format.ItemCreatedAt(uuid) : 0);
    SetJSONInt64(payload, "item_updated_at", found ? overview.Updated : 0);
    bool fromBrowser = false;
    if (found) {
        const std::unique_ptr<TJSONObject> details = format.ParseDetails(uuid);
        fromBrowser = ReadJSONObject(details.get(), "htmlForm") != nullptr;
        for (const char* member : {"htmlId", "htmlName", "htmlMethod", "htmlAction"})
            fromBrowser = fromBrowser || !ReadJSONString(details.get(), member).isEmpty();
    }
    SetJSONString(payload, "src_app", fromBrowser ? "browser" : "app", false);
    SendMessageObject(*connection, QStringLiteral("reportWebsiteIssue"), message);
}

void TLmAgent4::SaveLogin(TWebSocketConnection& connection, const TJSONObject* payload)
{
    if (m_services.saveLogin && payload)
        m_services.saveLogin(*this, connection, *payload);
}

void TLmAgent4::PressEnterKey()
{
    IAgent4Desktop& desktop = *m_services.desktop;
    if (desktop.CtrlDown())
        desktop.ReleaseCtrl();
    desktop.PressEnter();
}

void TLmAgent4::LoginBookmarkLoaded(TWebSocketConnection& connection, const TJSONObject* payload,
                                    const QString& sourceName)
{
    const QByteArray uuid = ReadJSONString(payload, "uuid");
    if (uuid.isEmpty() || uuid.size() > 255) {
        TLmLog::Error(this, QStringLiteral("Invalid incoming data from %1").arg(sourceName));
        return;
    }
    TLoginClickTimer& timer = LoginClickTimer();
    timer.connection = &connection;
    timer.uuid = uuid;
    m_bookmarkWaiting = true;
    timer.start();
    SendMessage(connection, QStringLiteral("getActiveURL"));
}

void TLmAgent4::LoginClickTick()
{
    // No page address came in time: nothing is filled.
    TLoginClickTimer& timer = LoginClickTimer();
    timer.stop();
    timer.uuid.clear();
    m_bookmarkWaiting = false;
}

} // namespace lm
