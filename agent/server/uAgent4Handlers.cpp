/*
 * Turns the actions a browser connection sends into popups, page fills, typed logins and save
 * windows. Dispatch routes an action to its handler, and most answers leave through Send as
 * numbered messages. On the newer road a fill takes two trips: FillItem asks the page for its
 * documents, and CollectDocumentResults answers with a fill script. Between messages the state
 * lives in m_request, the lazily made timers, the waiting-bookmark flag and the uuids offered to
 * each connection. Windows run their own event loops, so handlers keep a TConnectionRef and ask it
 * again once a window has closed.
 */
#include "agent/server/uAgent4Handlers.h"

#include "agent/app/uCopyTOTP.h"
#include "agent/app/uLmNoetic.h"
#include "agent/app/uLog.h"
#include "agent/server/uLazyTimer.h"
#include "agent/server/uLmAuth.h"
#include "agent/server/uSynapse.h"
#include "agent/server/uWebSocketTypes.h"
#include "foundation/uConstants.h"
#include "foundation/uDomain.h"
#include "foundation/uJSONParser.h"
#include "foundation/uTranslate.h"
#include "platform/win/WinTextPassing.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat.h"

#include <QDateTime>
#include <QGuiApplication>

#include <cstring>

namespace lm {

namespace {

// Both messages carry a byte count in WPARAM and a global atom of the text in LPARAM. This one
// carries the item's uuid and is posted before the balloon.
constexpr UINT LM_REPORT_ITEM = 0x801B;
constexpr UINT LM_ERROR_BALLOON_POST = 0x8019;
// The items one connection may have been offered and not filled yet.
constexpr qsizetype kMaxOfferedItems = 256;

// Zeroes a text that held item secrets before it is freed.
struct TWipeOnExit
{
    // Only a reference is held, so declare the guard after its text: destructors run in reverse
    // order, and the bytes are zeroed while the array still exists.
    QByteArray& text;
    ~TWipeOnExit()
    {
        if (!text.isEmpty())
            std::memset(text.data(), 0, size_t(text.size()));
    }
};

// A window for the connection: it may show when the agent's gate lets it (Open), and raises
// begin-modal now and end-modal when it goes, however the scope is left.
class TModalBracket
{
  public:
    // The gate is asked first, then begin-modal is raised even when the gate refused. The
    // destructor raises end-modal just as unconditionally, so the two stay paired.
    TModalBracket(const TAgent4Handlers& handlers, ILmConnection* owner)
        : m_handlers(handlers), m_window(handlers.Services().windowGate.get(), owner)
    {
        m_handlers.BeginModal();
    }
    // The body runs before m_window is destroyed, so end-modal goes out while the gate window is
    // still held.
    ~TModalBracket() { m_handlers.EndModal(); }
    // A copy would raise end-modal a second time for a single begin-modal.
    TModalBracket(const TModalBracket&) = delete;
    TModalBracket& operator=(const TModalBracket&) = delete;
    // The bracket does not stop a refused caller by itself: whoever wants to show a window has to
    // test this first.
    bool Open() const { return m_window.Open(); }

  private:
    const TAgent4Handlers& m_handlers;
    TGateWindow m_window;
};

// Byte arrays fold ASCII letters only in Qt, so "SHOWPOPUP" matches "showPopup". The lengths must
// be equal too: a prefix does not match.
bool SameText(QByteArrayView a, const char* b)
{
    return a.compare(QByteArrayView(b), Qt::CaseInsensitive) == 0;
}

// A value outside 1 to 3 gives a null string. The value 0 means the page already open and needs no
// mode; SendFillItemOlder leaves the member out for anything outside the range.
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

// Kind 1 and every kind not listed share the login action, so a new kind is filled as a login
// until it gets a case here.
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

// Order and duplicates are kept, and an empty list gives an empty array rather than null.
std::unique_ptr<TJSONArray> StringArray(const QStringList& items)
{
    auto array = std::make_unique<TJSONArray>();
    for (const QString& item : items)
        array->Add(std::make_unique<TJSONString>(QStringView(item), false));
    return array;
}

// A null array counts as one without the text, which lets callers pass on a failed read. The match
// is exact, letter case included.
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
    // A missing member reads as the default 0 and so is not positive.
    return ReadJSONInt64(object, name, 0) > 0;
}

// The object member, made empty when missing.
TJSONObject* ObjectMember(TJSONObject* parent, QByteArrayView name)
{
    TJSONObject* member = ReadJSONObject(parent, name);
    if (!member) {
        SetJSONValue(parent, name, std::make_unique<TJSONObject>(), false);
        // Ownership of the new object has moved into the parent, so it is read back from there.
        // The pointer lives only as long as that member does.
        member = ReadJSONObject(parent, name);
    }
    return member;
}

} // namespace

// Shared message steps.

TOpenedPayload OpenPayload(ILmConnection& connection, const TJSONObject& sent, const TJSONObject* envelope)
{
    // Fills the result step by step and returns at the first obstacle: method lookup, the method's
    // own check, the replay guard, and only then the opening and parsing.
    TOpenedPayload result;
    // A payload without "alg" came unsealed and is passed through as it is. The result then
    // borrows the caller's object, so "sent" must outlive it.
    if (!sent.FindPair("alg")) {
        result.payload = &sent;
        return result;
    }
    const TLmCustomAuth* method = TAuthClassList::Instance().ByAlgName(ReadJSONString(&sent, "alg"));
    if (!method) {
        result.fail = TAuthFailReason::NoAlg;
        return result;
    }
    // This comes before the replay guard, so a message that fails the check is not recorded there
    // as seen.
    if (!method->CanOpen(connection, &sent)) {
        result.fail = TAuthFailReason::BadMac;
        return result;
    }
    if (TReplayGuard* replays = connection.Replays()) {
        // The counter stays empty when there is no envelope or its number cannot be read as an
        // integer. The guard then gets the hmac alone.
        std::optional<qint64> counter;
        int number = 0;
        if (envelope && envelope->FindPair("number") && GetJSONInteger(envelope, "number", number, 0))
            counter = number;
        if (!replays->Take(ReadJSONString(&sent, "hmac"), counter)) {
            result.replayed = true;
            return result;
        }
    }
    std::optional<QByteArray> plain = method->Open(connection, &sent);
    if (plain) {
        const TWipeOnExit wipe{*plain};
        result.opened = ParseJSONObjectSecure(NewSecureStringA(*plain));
    }
    // The payload points into the object that "opened" owns. When Open gave nothing it is null
    // while fail and replayed are left untouched, so callers must test the pointer as well.
    result.payload = result.opened.get();
    return result;
}

// Pairing's own actions need no algorithm and go out unsealed. Any other action needs one from the
// connection's capabilities even before authorisation, but the payload is sealed only once the
// connection is authorised.
TSealResult SealAndNumber(ILmConnection& connection, const QString& action, TLmMessage& message)
{
    const QByteArray name = action.toUtf8();
    const TLmCustomAuth* alg = nullptr;
    if (!TLmPairing::IsAuthAction(name)) {
        alg = TAuthClassList::Instance().AlgOfCapabilities(connection.Capabilities().Items());
        if (!alg)
            return TSealResult::NoAlgorithm;
    }
    if (alg && connection.AuthState() == asAuthorised) {
        QByteArray plain = message.PayloadText();
        const TWipeOnExit wipe{plain};
        // A payload that could not be sealed is never sent in its place.
        if (!message.SetPayload(alg->Seal(connection, plain)))
            return TSealResult::Failed;
    }
    // The number rises only for a message that got past sealing, so a failed one leaves no gap.
    // With the connection at 7, this message carries 8 and the connection then stands at 8.
    connection.SetMessageNumber(connection.MessageNumber() + 1);
    // Action and number are written on the message itself after sealing, so they stay readable
    // outside the sealed payload.
    message.SetString("action", name);
    message.SetInteger("number", connection.MessageNumber());
    return TSealResult::Ready;
}

// Just one of three things happens: a missing algorithm goes to authFail, a failed seal is only
// logged, and a ready message has its text handed to transmit. The caller gets no return value to
// tell them apart.
void SendSealed(ILmConnection& connection, const QString& action, TLmMessage& message, const QObject* source,
                const std::function<void(TAuthFailReason)>& authFail,
                const std::function<void(const QByteArray& text)>& transmit)
{
    switch (SealAndNumber(connection, action, message)) {
    case TSealResult::NoAlgorithm:
        authFail(TAuthFailReason::NoAlg);
        return;
    case TSealResult::Failed:
        TLmLog::Error(source, AuthFailText(TAuthFailReason::Internal));
        return;
    case TSealResult::Ready:
        transmit(message.Text());
        return;
    }
}

// The handlers.

TAgent4Handlers::TAgent4Handlers(TAgent4Link link, TAgent4Services services)
    : m_link(std::move(link)), m_services(std::move(services))
{
    // The other methods use the desktop without a null test, so it must be set from here on.
    if (!m_services.desktop)
        m_services.desktop = std::make_shared<TX11Agent4Desktop>();
    // ActiveURL calls this without testing it, so an unset service gets the default match.
    if (!m_services.itemMatchesPage)
        m_services.itemMatchesPage = ItemFitsPage;
}

TAgent4Handlers::~TAgent4Handlers()
{
    // The ticks and the popup's events call back into this object. They are ended here, while the
    // members they use still exist.
    m_activeUrlTimer.reset();
    m_loginClickTimer.reset();
    m_autoTypeTimer.reset();
    m_popup.reset();
}

void TAgent4Handlers::BeginModal() const
{
    // The link's callbacks are optional, so each use tests for them; an unset one makes the step
    // do nothing.
    if (m_link.beginModal)
        m_link.beginModal();
}

void TAgent4Handlers::EndModal() const
{
    if (m_link.endModal)
        m_link.endModal();
}

QString TAgent4Handlers::SourceName(ILmConnection& connection) const
{
    return m_link.sourceName ? m_link.sourceName(connection) : connection.Origin();
}

QString TAgent4Handlers::InvalidData(ILmConnection& connection) const
{
    return QStringLiteral("Invalid incoming data from %1").arg(SourceName(connection));
}

TXWindow TAgent4Handlers::BrowserWindowOf(ILmConnection* connection) const
{
    // Zero stands for no window, and a null connection gives it too. BringBrowserForward relies on
    // this.
    return connection && m_link.browserWindow ? m_link.browserWindow(*connection) : 0;
}

qint64 TAgent4Handlers::Now() const
{
    // By default this is the wall clock, which can be set back, so a difference of two readings
    // may be negative. ShowPopup allows for that.
    return m_services.now ? m_services.now() : QDateTime::currentMSecsSinceEpoch();
}

TLmMessage TAgent4Handlers::NewMessage() const
{
    return m_link.agent ? m_link.agent->NewMessage() : TLmMessage(4);
}

void TAgent4Handlers::Send(ILmConnection& connection, const QString& action, TLmMessage& message)
{
    // Without an agent the message is dropped silently and the handler carries on as if it had
    // gone out.
    if (m_link.agent)
        m_link.agent->SendMessageObject(connection, action, message);
}

// True says only that the action is known, not that it succeeded: handlers log or drop bad input
// themselves. The payload may be null.
bool TAgent4Handlers::Dispatch(ILmConnection& connection, QByteArrayView action, const TJSONObject* payload)
{
    if (SameText(action, "showPopup"))
        ShowPopup(connection, payload);
    else if (SameText(action, "activeURL"))
        ActiveURL(payload);
    else if (SameText(action, "activeURLRequestIgnored")) {
        // A popup waiting for its page address is shown by this timer's tick, so stopping the
        // timer drops that popup.
        if (m_activeUrlTimer)
            m_activeUrlTimer->stop();
    } else if (SameText(action, "saveLogin"))
        SaveLogin(connection, payload);
    else if (SameText(action, "pressEnterKey"))
        PressEnterKey();
    else if (SameText(action, "loginBookmarkLoaded"))
        LoginBookmarkLoaded(connection, payload);
    else if (SameText(action, "fillItemResults"))
        FillItemResults(connection, payload);
    else if (SameText(action, "collectDocumentResults"))
        CollectDocumentResults(connection, payload);
    else
        return false;
    return true;
}

void TAgent4Handlers::OnDisconnect(ILmConnection& connection)
{
    // The map is keyed by the connection's address. An entry left behind would pass its offers to
    // a later connection made at the same address.
    m_offered.remove(&connection);
    if (m_request.connection.Get() == &connection)
        m_request.connection = {};
    if (m_popup && m_popup->Connection() == &connection)
        m_popup->Cancel();
}

void TAgent4Handlers::VaultLocked()
{
    // The popup object itself is kept, with its last popup time, and is used again for the next
    // request.
    if (m_popup)
        m_popup->Cancel();
}

// Pairing's share.

void TAgent4Handlers::BindToBrowserWindow(ILmConnection& connection)
{
    IAgent4Desktop& desktop = *m_services.desktop;
    TXWindow window = desktop.ForegroundWindow();
    const quint8 kind = m_link.browserKind ? m_link.browserKind(connection) : bkUnknown;
    // The foreground window is kept when the browser kind is unknown, when it already fits, or
    // when no window of the wanted kind is found. Only a found match replaces it.
    if (kind != bkUnknown && kind != desktop.BrowserKindOfWindow(window))
        if (const TXWindow found = desktop.FindBrowserWindow(kind))
            window = found;
    if (m_link.setBrowserWindow)
        m_link.setBrowserWindow(connection, window);
}

void TAgent4Handlers::LogNoeticVersion(const TJSONObject* payload)
{
    const TJSONArray* capabilities = nullptr;
    // Set back to null on failure, so the search below sees no array whatever the failed read left
    // in the pointer.
    if (!GetJSONArray(payload, "capabilities", capabilities))
        capabilities = nullptr;
    if (ArrayHasString(capabilities, u"NextGenFillItem") && NoeticLibraryExists(m_services.noeticFolder)) {
        TLmNoetic noetic(m_services.noeticFolder);
        TLmLog::Info(m_link.logSource, QStringLiteral("Noetic version: %1.").arg(noetic.BuildNumber()));
    }
}

QStringList TAgent4Handlers::WelcomeCapabilities(ILmConnection& connection, bool offerSalted) const
{
    QStringList capabilities{QStringLiteral("press-enter-key")};
    // Offered only when both sides can do it: the browser named it and the library is in its
    // folder. FillItem tests the same pair before it takes the newer road, so the two must stay
    // alike.
    if (connection.Capabilities().Contains(u"NextGenFillItem") &&
        NoeticLibraryExists(m_services.noeticFolder))
        capabilities << QStringLiteral("NextGenFillItem");
    if (offerSalted && connection.Capabilities().Contains(u"S"))
        capabilities << QStringLiteral("S");
    // The one registered method.
    if (const TLmCustomAuth* method =
            TAuthClassList::Instance().ByMethodName(TAuth_SMA_HMAC256().MethodName()))
        capabilities << QString::fromUtf8(method->MethodName()) << QString::fromUtf8(method->AlgName());
    return capabilities;
}

// The popup.

ILmPopup4* TAgent4Handlers::Popup()
{
    // Made on first use and then kept. Without a factory this gives null, and ShowPopupNow shows
    // nothing.
    if (!m_popup && m_services.popupFactory) {
        // The popup outlives single requests, so the events capture only this, and the connection
        // arrives as an argument of each call.
        TPopup4Events events;
        events.onUnlock = [this](ILmConnection* c, QPoint point) { return EnsureUnlocked(c, point); };
        events.onFill = [this](quint8 source, const QString& url, const QByteArray& uuid, int openIn,
                               int kind, ILmConnection* c,
                               QPoint point) { FillItem(source, url, uuid, openIn, kind, c, point); };
        events.onReport = [this](ILmConnection* c) { ReportWebsiteIssue(c); };
        events.onSaveLogin = [this](ILmConnection* c, QPoint point) {
            if (!c)
                return;
            // Saving by hand needs an open vault. When it is open the browser is asked to collect
            // its forms; when it stays locked, the browser is only brought back to the front.
            if (EnsureUnlocked(c, point)) {
                if (m_link.sendAction)
                    m_link.sendAction(*c, QStringLiteral("collectFormsForManualSave"));
            } else {
                BringBrowserForward(c);
            }
        };
        events.beforeDialog = [this] { BeginModal(); };
        events.afterDialog = [this] { EndModal(); };
        m_popup = m_services.popupFactory(std::move(events));
    }
    return m_popup.get();
}

void TAgent4Handlers::BringBrowserForward(ILmConnection* connection)
{
    const TXWindow window = BrowserWindowOf(connection);
    IAgent4Desktop& desktop = *m_services.desktop;
    // A hidden window is not raised, and one already in front is left alone. Window 0 ends the
    // test before the desktop is asked about it.
    if (window != 0 && desktop.IsVisible(window) && desktop.ForegroundWindow() != window)
        desktop.ForceForeground(window);
}

// The tick is the fallback for an address that never came: it shows the popup with whatever
// m_request.url holds, and an empty one becomes about:blank.
QTimer& TAgent4Handlers::ActiveUrlTimer()
{
    return LazyTimer(m_activeUrlTimer, this, kAgent4TimerMs, [this] { ShowPopupNow(); });
}

TLoginClickTimer& TAgent4Handlers::LoginClickTimer()
{
    return LazyTimer(m_loginClickTimer, this, kAgent4TimerMs, [this] { LoginClickTick(); });
}

TAutoTypeTimer& TAgent4Handlers::AutoTypeTimer()
{
    return LazyTimer(m_autoTypeTimer, this, kAgent4TimerMs, [this] { AutoTypeTick(); });
}

void TAgent4Handlers::ShowPopup(ILmConnection& connection, const TJSONObject* payload)
{
    if (m_popup && m_popup->LastPopupTime() > 0) {
        const qint64 ago = Now() - m_popup->LastPopupTime();
        // A negative difference means that the clock was set back. The request is then accepted,
        // as otherwise popups would be refused until the clock had caught up.
        if (ago >= 0 && ago < kPopupRepeatMs) {
            TLmLog::Info(m_link.logSource,
                         QStringLiteral("Another showPopup received %1 ms ago. Ignoring.").arg(ago));
            return;
        }
    }
    // Source 1 is the context menu and 0 any other request that comes as a message. ShowPopupNow
    // treats 2 specially, which this method never sets.
    const quint8 source =
        SameText(ReadJSONString(ReadJSONObject(payload, "options"), "source"), "context-menu") ? 1 : 0;
    IAgent4Desktop& desktop = *m_services.desktop;
    const TXWindow foreground = desktop.ForegroundWindow();
    const quint8 kind = m_link.browserKind ? m_link.browserKind(connection) : bkUnknown;
    // The foreground window is bound only if its browser kind equals the connection's, so a popup
    // asked for behind another program does not bind that program's window. Two unknown kinds
    // count as equal only when the link allows it.
    if ((kind != bkUnknown || m_link.bindsUnknownBrowser) &&
        kind == desktop.BrowserKindOfWindow(foreground) && m_link.setBrowserWindow)
        m_link.setBrowserWindow(connection, foreground);
    // The point (0, 0) is Qt's null point, and ShowPopupFor replaces it with the cursor's
    // position.
    ShowPopupFor(connection, source, ReadJSONWideString(payload, "url"), QPoint(0, 0));
}

void TAgent4Handlers::ShowPopupFor(ILmConnection& connection, quint8 source, const QString& url, QPoint point)
{
    // There is one request slot: a newer request overwrites one still waiting for its address.
    m_request.source = source;
    m_request.connection = TConnectionRef(&connection);
    m_request.point = point.isNull() ? m_services.desktop->CursorPos() : point;
    m_request.url = url;
    if (!url.isEmpty()) {
        ShowPopupNow();
        return;
    }
    BringBrowserForward(&connection);
    // Started before the address is asked for, because ActiveURL shows the popup only if it finds
    // this timer active.
    ActiveUrlTimer().start();
    if (m_link.sendAction)
        m_link.sendAction(connection, QStringLiteral("getActiveURL"));
}

void TAgent4Handlers::ActiveURL(const TJSONObject* payload)
{
    const QString url = ReadJSONWideString(payload, "url");
    // Popups and login bookmarks both send getActiveURL, and the answer does not say which one it
    // is for. A waiting bookmark takes it first and leaves m_request untouched.
    if (m_bookmarkWaiting) {
        // A login bookmark fills only a login that fits the page it opened.
        m_bookmarkWaiting = false;
        TLoginClickTimer& timer = LoginClickTimer();
        timer.stop();
        TKeychain* vault = Vault(false);
        // The uuid is copied out and the timer cleared before the fill, which may run an event
        // loop in which another bookmark uses the same timer.
        const QByteArray uuid = timer.uuid;
        timer.uuid.clear();
        ILmConnection* connection = timer.connection.Get();
        // The arguments mean source 5 (a bookmark), the page already open (0) and a login (kind
        // 1). Source 5 keeps FillItem from raising the browser before it sends.
        if (connection && vault && !uuid.isEmpty() && m_services.itemMatchesPage(*vault, uuid, url))
            FillItem(5, {}, uuid, 0, 1, connection, QPoint(0, 0));
        return;
    }
    // The address is stored even when no popup waits. Only an active timer leads to a popup, so an
    // answer after the tick does not show a second one.
    m_request.url = url;
    if (m_activeUrlTimer && m_activeUrlTimer->isActive()) {
        m_activeUrlTimer->stop();
        ShowPopupNow();
    }
}

void TAgent4Handlers::ShowPopupNow()
{
    // This is reached from the tick, from ActiveURL and directly. Without the stop, a timer still
    // running could show the popup again.
    if (m_activeUrlTimer)
        m_activeUrlTimer->stop();
    if (m_request.url.isEmpty())
        m_request.url = QStringLiteral("about:blank");
    // Each window below runs its own event loop: the connection is asked for again after it.
    const TConnectionRef ref = m_request.connection;
    ILmConnection* connection = ref.Get();
    TKeychain* vault = Vault(false);
    if (!connection || !vault)
        return;
    // The page's address came while another window shows: the popup shows after it.
    if (WaitForWindows(connection, [this, request = m_request] {
            // The request was copied into the lambda because a newer one may have overwritten
            // m_request during the wait. It is put back, and every check then runs afresh.
            m_request = request;
            ShowPopupNow();
        }))
        return;
    // The whole road may show windows; while another client's shows, this one is not offered.
    const TGateWindow road(m_services.windowGate.get(), connection);
    if (!road.Open()) {
        TLmLog::Warn(m_link.logSource,
                     QStringLiteral("Another window is open: no popup for %1.").arg(SourceName(*connection)));
        return;
    }
    bool usable = true;
    if (m_services.checkAgentVault) {
        const TModalBracket modal(*this, connection);
        usable = m_services.checkAgentVault(*vault);
    }
    // Fetched again because the vault check may have shown a window, during which the connection
    // could close.
    if (!(connection = ref.Get()))
        return;
    if (!usable) {
        BringBrowserForward(connection);
        return;
    }
    const bool unlocked = EnsureUnlocked(connection, m_request.point);
    if (!(connection = ref.Get()))
        return;
    // Done before the result is looked at, so a vault left locked also ends with the browser in
    // front.
    BringBrowserForward(connection);
    if (!unlocked)
        return;
    ILmPopup4* popup = Popup();
    if (!popup)
        return;
    // Source 2 fills straight away when a login fits the page. On a blank page, or with no fitting
    // login, it goes on to the ordinary popup.
    if (m_request.source == 2 && !IsBlankPage(m_request.url) && m_services.findLoginForPage) {
        const QByteArray uuid = m_services.findLoginForPage(*vault, m_request.url);
        if (!uuid.isEmpty()) {
            popup->FillItem(connection, uuid);
            return;
        }
    }
    const quint8 kind = m_link.browserKind ? m_link.browserKind(*connection) : bkUnknown;
    popup->Popup(*vault, connection, CanReportIssue(connection), kind, m_request.url, m_request.source,
                 m_request.point, BrowserWindowOf(connection));
}

// May run an event loop while the master password is asked for, so a connection pointer held over
// the call can be stale afterwards.
bool TAgent4Handlers::EnsureUnlocked(ILmConnection* connection, QPoint point)
{
    TKeychain* vault = Vault(true);
    if (!vault)
        return false;
    if (vault->IsLocked()) {
        const TModalBracket modal(*this, connection);
        if (!modal.Open()) {
            TLmLog::Warn(m_link.logSource,
                         QStringLiteral("Another window is open: the vault stays locked for %1.")
                             .arg(connection ? SourceName(*connection) : QString()));
            return false;
        }
        // The vault's own unlock request (set by the agent window) asks for the master password.
        vault->EnsureUnlocked(quintptr(BrowserWindowOf(connection)), point);
    }
    // The vault is asked again instead of relying on the call above: true means it is open at this
    // moment, however the window was closed.
    return !vault->IsLocked();
}

// Filling.

bool ItemAutoSubmits(TKeychainFormat& format, const QByteArray& uuid,
                     const std::function<bool(TSettingIndex)>& setting)
{
    // The item's own choice wins: 1 submits and 2 does not. Any other value leaves it to the
    // global setting, and without a setting callback the answer is no.
    const int policy = ParseAutoSubmit(QString::fromUtf8(format.ItemAutosubmit(uuid)));
    if (policy == 1)
        return true;
    if (policy == 2)
        return false;
    return setting && setting(siAutoSubmit);
}

// True means the item was dealt with here and FillItem stops; false lets it go on to fill through
// the page.
bool AutoTypeVaultItem(const TAgent4Services& services, TKeychain& vault, const QByteArray& uuid,
                       TXWindow window, const std::function<bool(TSettingIndex)>& setting,
                       TUnparsedDetails unparsed)
{
    TKeychainFormat* format = vault.GetFormat();
    const QString userName = format ? format->ItemUsername(uuid) : QString();
    // A missing format also ends here, since it gives an empty user name, so the format is not
    // null below.
    if (userName.isEmpty())
        return false;
    const std::unique_ptr<TJSONObject> details = format->ParseDetails(uuid);
    // With TypeNothing, details that cannot be parsed type nothing. With TypeUserName, which both
    // callers in this class use, the user name may still be typed.
    if (!details && unparsed == TUnparsedDetails::TypeNothing)
        return false;
    const ISecureStringW password = ItemPassword(details.get());
    const bool submit = ItemAutoSubmits(*format, uuid, setting);
    const bool selectAll = format->ItemCtrlA(uuid);
    // Without a password only the user name is typed, through the plain text service.
    if (IsSecureStringEmpty(password)) {
        if (services.autoTypeText)
            services.autoTypeText(window, userName, selectAll, submit);
    } else if (services.autoTypeCredentials) {
        services.autoTypeCredentials(window, userName, password->View(), submit, selectAll);
    }
    return true;
}

bool TAgent4Handlers::AutoSubmitOf(TKeychainFormat& format, const QByteArray& uuid) const
{
    return ItemAutoSubmits(format, uuid, m_link.setting);
}

QStringList TAgent4Handlers::NakedDomains(TKeychainFormat& format, const QByteArray& uuid) const
{
    QStringList domains;
    // The addresses come as one text split at newlines. From "a\n \nb" the split keeps three
    // parts, the trim below drops the blank one, and two domains remain. Duplicates are not
    // removed.
    for (const QString& url : format.ItemUrls(uuid, true).split(u'\n', Qt::SkipEmptyParts)) {
        const QString trimmed = url.trimmed();
        if (!trimmed.isEmpty())
            domains << GetDomainOfURL(trimmed);
    }
    return domains;
}

void TAgent4Handlers::AutoTypeTick()
{
    TAutoTypeTimer& timer = AutoTypeTimer();
    // Returning without a stop leaves the timer running, so the next tick looks again. Keys typed
    // while Ctrl is down would act as shortcuts.
    if (m_services.desktop->CtrlDown())
        return;
    timer.stop();
    // The vault may have been locked while Ctrl was held, so it is checked again before anything
    // is typed.
    TKeychain* vault = Vault(true);
    if (vault && !vault->IsLocked() && !timer.uuid.isEmpty())
        AutoTypeVaultItem(m_services, *vault, timer.uuid, timer.window, m_link.setting,
                          TUnparsedDetails::TypeUserName);
    timer.uuid.clear();
}

// Tries several roads in turn: copy the password when Ctrl is held, type into the window, then
// send a message to the browser. With openIn at 0 the page already open is filled; other values
// first ask for a page to be opened.
void TAgent4Handlers::FillItem(quint8 source, const QString& url, const QByteArray& uuid, int openIn,
                               int kind, ILmConnection* connection, QPoint point)
{
    if (!connection)
        return;
    // Its master password is asked for once the window on screen has gone.
    if (TKeychain* vault = Vault(true);
        vault && vault->IsLocked() && WaitForWindows(connection, [=, this, ref = TConnectionRef(connection)] {
            // A connection that closed during the wait gives null, and its fill is dropped.
            if (ILmConnection* waiting = ref.Get())
                FillItem(source, url, uuid, openIn, kind, waiting, point);
        }))
        return;
    // Each window below runs its own event loop: the connection is asked for again after it.
    const TConnectionRef ref(connection);
    // Read before the unlock window, as the user will have let go of the key by the time the
    // master password is entered.
    const bool ctrl = m_services.desktop->CtrlDown();
    const bool unlocked = EnsureUnlocked(connection, point);
    if (!(connection = ref.Get()))
        return;
    if (!unlocked) {
        BringBrowserForward(connection);
        return;
    }
    TKeychain* vault = Vault(true);
    TKeychainFormat* format = vault ? vault->GetFormat() : nullptr;
    if (!format)
        return;
    const TXWindow window = BrowserWindowOf(connection);
    // Ctrl turns a fill into a copy of the password, except for source 2. An item without a
    // password falls through to the ordinary roads.
    if (ctrl && source != 2) {
        const std::unique_ptr<TJSONObject> details = format->ParseDetails(uuid);
        const ISecureStringW password = ItemPassword(details.get());
        if (!IsSecureStringEmpty(password)) {
            {
                // Copying shows no window, so Open is not asked: the password is copied even when
                // the notice below is refused.
                const TModalBracket modal(*this, connection);
                if (m_services.setClipboardText)
                    m_services.setClipboardText(password->View());
            }
            {
                // The first bracket has been left, so this one asks the gate anew, with the
                // connection fetched again.
                const TModalBracket modal(*this, ref.Get());
                if (modal.Open() && m_services.showCopiedNotice)
                    m_services.showCopiedNotice(window);
            }
            BringBrowserForward(ref.Get());
            return;
        }
    }
    if (openIn == 0 && format->ItemAutoType(uuid)) {
        // Typing has to wait until Ctrl is up. The window is noted now, so the keys go to the
        // browser of this request.
        if (ctrl) {
            TAutoTypeTimer& timer = AutoTypeTimer();
            timer.uuid = uuid;
            timer.window = window;
            timer.start();
            return;
        }
        // False means the item has no user name to type, and the fill goes on through the browser.
        if (AutoTypeVaultItem(m_services, *vault, uuid, window, m_link.setting,
                              TUnparsedDetails::TypeUserName))
            return;
    }
    const QStringList urls = format->ItemUrls(uuid, true).split(u'\n', Qt::SkipEmptyParts);
    // Only a login needs an address to open. A first line of blanks counts as none, because that
    // line is the one that may be opened below.
    if (openIn != 0 && kind == 1 && (urls.isEmpty() || urls.first().trimmed().isEmpty())) {
        {
            const TModalBracket modal(*this, connection);
            if (modal.Open() && m_services.showAgentError)
                m_services.showAgentError(window, Translate("This login item does not have a URL."));
        }
        BringBrowserForward(ref.Get());
        return;
    }
    // A password item is copied as well as filled, so it can be pasted where the fill finds no
    // field.
    if (kind == 5) {
        const std::unique_ptr<TJSONObject> details = format->ParseDetails(uuid);
        const ISecureStringW password = ItemPassword(details.get());
        if (!IsSecureStringEmpty(password) && m_services.setClipboardText)
            m_services.setClipboardText(password->View());
    }
    if (source != 5)
        BringBrowserForward(connection);
    if (connection->Capabilities().Contains(u"NextGenFillItem") &&
        NoeticLibraryExists(m_services.noeticFolder)) {
        TJSONObject context;
        SetJSONString(&context, "itemUUID", uuid, false);
        SetJSONInteger(&context, "itemType", kind);
        TLmMessage message = NewMessage();
        // The context travels as JSON text inside a string. CollectDocumentResults reads the uuid
        // back from it, and FillItemResults reads the item type.
        message.SetPathString({"payload", "context"}, 1, JSONToText(&context));
        // Noted before sending, so that MayFill finds the offer when the page's documents come
        // back.
        Offer(*connection, uuid);
        if (openIn == 0) {
            Send(*connection, QStringLiteral("collectDocuments"), message);
            return;
        }
        message.SetPathString({"payload", "itemUUID"}, 1, uuid);
        message.SetPathString({"payload", "openInTabMode"}, 1, OpenInTabMode(openIn).toUtf8());
        SetJSONValue(message.Payload(), "nakedDomains", StringArray(NakedDomains(*format, uuid)), false);
        // The caller's address goes first, then the item's first one. The empty text is left for
        // kinds other than login, which pass the test above without any address.
        const QString target = !url.isEmpty() ? url : urls.isEmpty() ? QString() : urls.first().trimmed();
        message.SetPathString({"payload", "url"}, 1, target.toUtf8());
        Send(*connection, QStringLiteral("openURL"), message);
        return;
    }
    SendFillItemOlder(*connection, *vault, url, uuid, openIn, kind);
}

void TAgent4Handlers::SendFillItemOlder(ILmConnection& connection, TKeychain& vault, const QString& url,
                                        const QByteArray& uuid, int openIn, int kind)
{
    // Dereferenced without a test: FillItem has already checked the format, and a new caller has
    // to do the same.
    TKeychainFormat& format = *vault.GetFormat();
    TLmMessage message = NewMessage();
    TJSONObject* payload = message.Payload();
    auto item = std::make_unique<TJSONObject>();
    SetJSONString(item.get(), "uuid", uuid, false);
    SetJSONString(item.get(), "overview", format.OverviewJsonText(uuid, url.toUtf8(), kWsMaxMessage), false,
                  TJSONTextKind::Object);
    const ISecureStringA secure = format.StrippedDetailsText(uuid);
    // The member is an object either way: without stripped details it becomes an empty one.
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
    Send(connection, QStringLiteral("fillItem"), message);
}

void TAgent4Handlers::CollectDocumentResults(ILmConnection& connection, const TJSONObject* payload)
{
    const QByteArray documentUuid = ReadJSONString(payload, "documentUUID");
    const QByteArray contextText = ReadJSONString(payload, "context");
    // The context comes back from the browser and is input like any other. The uuid in it must
    // name a live item and pass MayFill before the item's contents are read.
    const std::unique_ptr<TJSONObject> context =
        contextText.isEmpty() ? nullptr : ParseJSONObject(contextText);
    const QByteArray uuid = ReadJSONString(context.get(), "itemUUID");
    TKeychain* vault = Vault(true);
    TLmOverview overview;
    if (documentUuid.isEmpty() || uuid.isEmpty() || !vault || vault->IsLocked() ||
        !vault->FindOverviewByUuid(uuid, overview, lmLive)) {
        TLmLog::Error(m_link.logSource, InvalidData(connection));
        return;
    }
    const int kind = overview.Kind;
    // Zero means that this category has no fill kind, and no session is opened for it.
    const int fillKind = TLmNoetic::KindOfCategory(kind);
    if (fillKind == 0) {
        TLmLog::Error(m_link.logSource,
                      QStringLiteral("Cannot fill item type: %1.").arg(CategoryDisplayName(kind)));
        return;
    }
    if (!MayFill(connection, *vault, uuid, payload)) {
        TLmLog::Error(m_link.logSource, InvalidData(connection));
        return;
    }
    TKeychainFormat& format = *vault->GetFormat();
    TLmNoetic noetic(m_services.noeticFolder);
    noetic.SetLogger(NoeticLogCallback);
    const int session = noetic.CreateSession(fillKind);
    // Session 0 stands for failure and has nothing to close. From here to CloseSession there is no
    // early return, so an opened session is closed.
    if (session == 0) {
        TLmLog::Error(
            m_link.logSource,
            QStringLiteral("lockmere_noeticext_session_create(%1) = %2").arg(fillKind).arg(session));
        return;
    }
    // Declared outside the block so it outlives the item text and the collected text, which are
    // wiped at the block's end, before any message is built.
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
    // Only a text that begins with "{" and is accepted as a payload goes on as a script. Anything
    // else is logged as an error, cut to 200 bytes.
    if (!answer.startsWith('{') || !message.SetPayload(answer)) {
        // A text that looks like a script may hold the item's values: it stays out of the log.
        const QString shown =
            answer.startsWith('{') ? QStringLiteral("...") : QString::fromUtf8(answer.left(200));
        TLmLog::Error(
            m_link.logSource,
            QStringLiteral("lockmere_noeticext_session_execute(%1) = '%2'").arg(session).arg(shown));
        return;
    }
    TJSONObject* script = message.Payload();
    // The script carries the same context text, which ties it to the item it was made for.
    SetJSONString(script, "fillContextIdentifier", contextText, false);
    TJSONObject* options = ObjectMember(script, "options");
    if (kind == 5)
        SetJSONBoolean(options, "markFilling", false);
    SetJSONBoolean(options, "animate", Setting(siAnimate));
    TJSONObject* autosubmit = ObjectMember(script, "autosubmit");
    // Replaces whatever the script said about submitting: only a login (kind 1) may submit, and
    // then by the item's own choice or the setting.
    SetJSONBoolean(autosubmit, "submit", kind == 1 && AutoSubmitOf(format, uuid));
    // Both links press Enter themselves.
    SetJSONBoolean(autosubmit, "helper-capable-of-press-enter-key", true);
    // A list already in the script stands; the item's own domains are added only when it has none.
    if (kind == 1 && !script->FindPair("nakedDomains"))
        SetJSONValue(script, "nakedDomains", StringArray(NakedDomains(format, uuid)), false);
    Send(connection, QStringLiteral("executeFillScript"), message);

    // Read again because the earlier copy ended with its block. The one-time code is copied only
    // after the script was sent, and an item without such a field skips this.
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
    // CanReportIssue and ReportWebsiteIssue depend on this record; without it the connection is
    // offered no report.
    if (m_link.setLastFilledItem)
        m_link.setLastFilledItem(connection, overview.Uuid);
}

void TAgent4Handlers::Offer(ILmConnection& connection, const QByteArray& uuid)
{
    // The first offer creates the set. An offer that finds 256 uuids empties it and then stands
    // alone, so the earlier items must pass MayFill's page match instead.
    QSet<QByteArray>& offered = m_offered[&connection];
    // A long-lived connection offered many items keeps the newest ones.
    if (offered.size() >= kMaxOfferedItems)
        offered.clear();
    offered.insert(uuid);
}

bool TAgent4Handlers::MayFill(ILmConnection& connection, TKeychain& vault, const QByteArray& uuid,
                              const TJSONObject* payload) const
{
    const auto offered = m_offered.constFind(&connection);
    // An offer is not used up by a fill, so the same item may be asked for again, for example by a
    // page that sends several documents.
    if (offered != m_offered.constEnd() && offered->contains(uuid))
        return true;
    // An item that was not offered is allowed only if it fits the address named in the payload. An
    // empty address never fits.
    const QString pageUrl = QString::fromUtf8(ReadJSONString(payload, "url"));
    return !pageUrl.isEmpty() && m_services.itemMatchesPage &&
           m_services.itemMatchesPage(vault, uuid, pageUrl);
}

void TAgent4Handlers::FillItemResults(ILmConnection& connection, const TJSONObject* payload)
{
    const TJSONObject* details = ReadJSONObject(payload, "details");
    // A single sign of success, either count or a non-empty list of filled fields, ends this
    // quietly: the notice is only for a fill that did nothing.
    if (Positive(details, "numberOfFieldsFilled") || Positive(details, "numberOfPasswordsFilled"))
        return;
    const TJSONArray* filled = nullptr;
    if (GetJSONArray(details, "filledOpids", filled) && filled->Count() > 0)
        return;
    const QByteArray contextText = ReadJSONString(payload, "context");
    const std::unique_ptr<TJSONObject> context =
        contextText.isEmpty() ? nullptr : ParseJSONObject(contextText);
    // A missing type counts as 1, a login. Failed fills of other kinds are not reported, while a
    // result without any context is.
    if (context && ReadJSONInteger(context.get(), "itemType", 1) != 1)
        return;
    if (!Setting(siSynapseNotification))
        return;
    QByteArray uuid = ReadJSONString(payload, "uuid");
    if (uuid.isEmpty())
        uuid = ReadJSONString(context.get(), "itemUUID");
    // An overlong uuid is treated as none: it is not looked up or posted, and the text then speaks
    // of "this page."
    if (uuid.size() > TLmPairing::kMaxMember)
        uuid.clear();
    TKeychain* vault = Vault(true);
    TLmOverview overview;
    QString text = Translate("Lockmere could not fill any fields on ");
    if (vault && !uuid.isEmpty() && vault->FindOverviewByUuid(uuid, overview, lmLive))
        text += overview.GetLocationKey();
    else
        text += Translate("this page.");
    if (m_services.postToAgentWindow && Setting(siTrayIcon)) {
        if (CanReportIssue(&connection)) {
            // A location key usually ends without a full stop, so "on shop" becomes "on shop. "
            // before the prompt. "this page." already has one and gets only the space.
            if (!text.endsWith(u'.') && !text.endsWith(u' '))
                text += u'.';
            if (!text.endsWith(u' '))
                text += u' ';
            text += TSynapse::ReportPrompt();
            m_services.postToAgentWindow(LM_REPORT_ITEM, WPARAM(uuid.size()),
                                         LPARAM(StringToGlobalAtom(uuid)));
        }
        // The size sent is in UTF-8 bytes, not characters: an "é" counts as two.
        const QByteArray utf8 = text.toUtf8();
        m_services.postToAgentWindow(LM_ERROR_BALLOON_POST, WPARAM(utf8.size()),
                                     LPARAM(StringToGlobalAtom(utf8)));
        return;
    }
    const TConnectionRef ref(&connection);
    {
        const TModalBracket modal(*this, &connection);
        if (modal.Open() && m_services.showErrorDialog)
            m_services.showErrorDialog(BrowserWindowOf(&connection), text);
    }
    BringBrowserForward(ref.Get());
}

bool TAgent4Handlers::CanReportIssue(ILmConnection* connection)
{
    // Two things are needed: an item filled earlier on this connection, and a browser that named
    // the Synapse capability.
    return connection && m_link.lastFilledItem && !m_link.lastFilledItem(*connection).isEmpty() &&
           connection->Capabilities().Contains(u"Synapse");
}

void TAgent4Handlers::ReportWebsiteIssue(ILmConnection* connection)
{
    TKeychain* vault = Vault(true);
    if (!connection || !vault || vault->IsLocked())
        return;
    const QByteArray uuid = m_link.lastFilledItem ? m_link.lastFilledItem(*connection) : QByteArray();
    TLmOverview overview;
    // An item that can no longer be found does not stop the report: it goes out with an empty
    // category and zero times.
    const bool found = !uuid.isEmpty() && vault->FindOverviewByUuid(uuid, overview, lmLive);
    TKeychainFormat& format = *vault->GetFormat();
    std::optional<int> build;
    if (NoeticLibraryExists(m_services.noeticFolder)) {
        TLmNoetic noetic(m_services.noeticFolder);
        build = noetic.BuildNumber();
    }
    TLmMessage message = NewMessage();
    TJSONObject* payload = message.Payload();
    const QString browser = m_link.browserName ? m_link.browserName(*connection) : QString();
    SetJSONWideString(payload, "app_version", VersionWithNoeticBuild(build), false);
    SetJSONBoolean(payload, "app_beta", false);
    SetJSONWideString(payload, "browser_name", browser.toLower(), false);
    SetJSONString(payload, "item_category", found ? ItemCategoryCode(overview.Kind) : QByteArray(), false);
    SetJSONInt64(payload, "item_created_at", found ? format.ItemCreatedAt(uuid) : 0);
    SetJSONInt64(payload, "item_updated_at", found ? overview.Updated : 0);
    bool fromBrowser = false;
    if (found) {
        const std::unique_ptr<TJSONObject> details = format.ParseDetails(uuid);
        // An item counts as saved from a browser when its details hold a form object or any of the
        // four non-empty HTML members below. One is enough.
        fromBrowser = ReadJSONObject(details.get(), "htmlForm") != nullptr;
        for (const char* member : {"htmlId", "htmlName", "htmlMethod", "htmlAction"})
            fromBrowser = fromBrowser || !ReadJSONString(details.get(), member).isEmpty();
    }
    SetJSONString(payload, "src_app", fromBrowser ? "browser" : "app", false);
    Send(*connection, QStringLiteral("reportWebsiteIssue"), message);
}

void TAgent4Handlers::SaveLogin(ILmConnection& connection, const TJSONObject* payload)
{
    // The payload is handed on by reference, so a null one has to be turned away here.
    if (!m_services.saveLogin || !payload)
        return;
    // The road may ask for the master password first.
    const TGateWindow road(m_services.windowGate.get(), &connection);
    if (!road.Open()) {
        TLmLog::Warn(
            m_link.logSource,
            QStringLiteral("Another window is open: no save window for %1.").arg(SourceName(connection)));
        return;
    }
    // The gate window above is held until this returns, so it covers the password request and the
    // save window alike.
    m_services.saveLogin(*this, connection, *payload);
}

// True means that run was queued and the caller must return at once. False means go on now, and it
// is also the answer when the gate would not queue the request, so callers still test the gate
// before showing a window.
bool TAgent4Handlers::WaitForWindows(ILmConnection* connection, std::function<void()> run)
{
    TAgentWindowGate* gate = m_services.windowGate.get();
    if (!gate || !connection || !gate->MustWaitFor(connection))
        return false;
    // The handlers' owner outlives them; what the request calls into is this.
    if (!gate->Wait(connection, this, std::move(run)))
        return false;
    TLmLog::Info(
        m_link.logSource,
        QStringLiteral("A window is open: the request of %1 waits for it.").arg(SourceName(*connection)));
    return true;
}

// Letter case is ignored as in Dispatch. For fillItemResults the answer follows the settings at
// the moment of asking.
bool TAgent4Handlers::MayShowWindow(QByteArrayView action) const
{
    return SameText(action, "showPopup") || SameText(action, "saveLogin") ||
           (SameText(action, "fillItemResults") && ResultsShowDialog());
}

bool TAgent4Handlers::ResultsShowDialog() const
{
    // Mirrors the choice in FillItemResults: the dialog shows only when notices are on and the
    // tray balloon cannot be used. Change both together.
    return Setting(siSynapseNotification) && !(m_services.postToAgentWindow && Setting(siTrayIcon));
}

void TAgent4Handlers::PressEnterKey()
{
    IAgent4Desktop& desktop = *m_services.desktop;
    // A key made up for a peer would answer the window in front: an agent window is answered by
    // its user's own keys only.
    const TAgentWindowGate* gate = m_services.windowGate.get();
    // Three tests because each sees something different: a window held by the gate, a focused Qt
    // window of this process, and what the desktop says about focus.
    if ((gate && gate->IsOpen()) || QGuiApplication::focusWindow() || desktop.OwnWindowHasFocus()) {
        TLmLog::Warn(m_link.logSource, QStringLiteral("A window of the agent is open: Enter not pressed."));
        return;
    }
    // Released first, since Enter with Ctrl still down would reach the page as Ctrl+Enter.
    if (desktop.CtrlDown())
        desktop.ReleaseCtrl();
    desktop.PressEnter();
}

void TAgent4Handlers::LoginBookmarkLoaded(ILmConnection& connection, const TJSONObject* payload)
{
    const QByteArray uuid = ReadJSONString(payload, "uuid");
    if (uuid.isEmpty() || uuid.size() > 255) {
        TLmLog::Error(m_link.logSource, InvalidData(connection));
        return;
    }
    // There is one timer for bookmarks, so a second bookmark replaces one that still waits for its
    // address.
    TLoginClickTimer& timer = LoginClickTimer();
    timer.connection = TConnectionRef(&connection);
    timer.uuid = uuid;
    // Set before the address is asked for, so that ActiveURL gives the answer to the bookmark and
    // not to a popup.
    m_bookmarkWaiting = true;
    timer.start();
    if (m_link.sendAction)
        m_link.sendAction(connection, QStringLiteral("getActiveURL"));
}

void TAgent4Handlers::LoginClickTick()
{
    // No page address came in time: nothing is filled.
    TLoginClickTimer& timer = LoginClickTimer();
    timer.stop();
    timer.uuid.clear();
    // Cleared so that a late address goes to the popup road again instead of being taken as the
    // bookmark's answer.
    m_bookmarkWaiting = false;
}

} // namespace lm
