/*
 * Exchanges WM_COPYDATA requests with the agent's window. Connect finds or starts the agent and
 * sets up a session key, and most later requests depend on the FConnected flag it sets. A fill
 * request is either carried out on the current page or stored as the pending fill across a
 * navigation, where timers wait for the page to load and the stored fill is then used once. The
 * pending fill and the not-found window are shared by the whole process, while timers, key and
 * connection belong to one link. Saving runs the other way: a login is collected from the page and
 * sent to the agent.
 */
#include "iehelper/com/uJSE4.h"

#include "foundation/uDomain.h"
#include "foundation/uRandom.h"
#include "foundation/uSecret.h"
#include "foundation/uTranslate.h"
#include "iehelper/forms/fAgentNotFound.h"
#include "iehelper/uFillPage.h"
#include "iehelper/uHTML.h"
#include "iehelper/uLoginCapture.h"
#include "platform/win/WinRegistry.h"
#include "platform/win/WinShell.h"

#include <QDateTime>
#include <QPointer>
#include <QThread>

#include <vector>

namespace lm {

namespace {

constexpr int kNavigateTimerMs = 100;
constexpr int kLoginTimerMs = 1000;
constexpr int kBookmarkTimerMs = 500;
constexpr int kAgentStartWaitMs = 500;

// One slot for the whole process: storing a fill replaces the one before, and a link can complete
// a fill that another link stored.
TLmLoginInfo& Pending()
{
    static TLmLoginInfo info;
    return info;
}

QPointer<TFrmAgentNotFound>& NotFoundWindow()
{
    static QPointer<TFrmAgentNotFound> window;
    return window;
}

qint64 NowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// A request with its texts, kept until the send has returned.
class TRequestBuilder
{
  public:
    TRequestBuilder(qint32 id, qint32 nArgs) : m_request(MakeAgentRequest(id, nArgs)) {}
    TRequestBuilder& Text(int slot, const QString& text)
    {
        m_mappings.push_back(SetAgentArgText(m_request.Args[size_t(slot)], text));
        return *this;
    }
    TRequestBuilder& Number(int slot, quint32 value)
    {
        SetAgentArgNumber(m_request.Args[size_t(slot)], value);
        return *this;
    }
    const TAgentRequest& Request() const { return m_request; }

  private:
    TAgentRequest m_request;
    std::vector<TAgentArgMapping> m_mappings;
};

void ShowAgentNotFound(quint64 parent)
{
    QPointer<TFrmAgentNotFound>& window = NotFoundWindow();
    if (!window)
        window = new TFrmAgentNotFound();
    window->CenterOnWindow(parent);
    window->show();
    window->raise();
}

} // namespace

TLmAgentBroker::TLmAgentBroker()
    : FWindowHandle(std::make_unique<TMessageWindow>(QStringLiteral("TPUtilWindow")))
{
    // WM_COPYDATA carries the sender's window in WParam, which is where an answer can go. Other
    // messages, and data that does not parse as a request, leave Result untouched.
    FWindowHandle->SetHandler([this](TMessage& message) {
        if (message.Msg != WM_COPYDATA)
            return;
        const std::optional<TAgentRequest> request = TAgentRequest::FromCopyData(message.CopyData);
        if (request && FOnMessage)
            message.Result = FOnMessage(HWND(std::uint32_t(message.WParam)), *request);
    });
}

bool TLmAgentBroker::Send(HWND AHandle, const TAgentRequest& ARequest) const
{
    const QByteArray bytes = ARequest.ToBytes();
    COPYDATASTRUCT data;
    data.cbData = DWORD(bytes.size());
    data.lpData = bytes.constData();
    return SendCopyData(AHandle, Handle(), data) != 0;
}

QString GetAgentStartCommand()
{
    // A missing key, an empty value or a registry error leads to the protocol address below, which
    // ShellExecute can open in place of a command.
    try {
        TRegistry registry(HKEY_LOCAL_MACHINE);
        if (registry.OpenKeyReadOnly(QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Run"))) {
            const QString command = registry.ReadString(QStringLiteral("TervaLmAgent"));
            if (!command.isEmpty())
                return command;
        }
    } catch (const ERegistryException&) {
    }
    return QStringLiteral("lockmere4-extension://");
}

const TLmLoginInfo& PendingFill()
{
    return Pending();
}

void SetPendingFill(TLmLoginInfo info)
{
    Pending() = std::move(info);
}

void ClearPendingFill()
{
    Pending() = TLmLoginInfo();
}

bool PendingFillFitsPage(const TLmLoginInfo& info, const QString& pageURL, qint64 nowMs)
{
    // A fill is still accepted at exactly ExpiresMs and refused a millisecond later.
    if (info.IsEmpty() || nowMs > info.ExpiresMs)
        return false;
    const QString itemDomain = GetDomainOfURL(FillURL(info.Ovv));
    // The empty check keeps two addresses without a domain from counting as the same site.
    return !itemDomain.isEmpty() && itemDomain.compare(GetDomainOfURL(pageURL), Qt::CaseInsensitive) == 0;
}

void ReleaseAgentNotFound()
{
    delete NotFoundWindow().data();
}

TLmJSE4::TLmJSE4(TLmGetDOM getDOM, TLmGetWebBrowser getWebBrowser)
    : FGetDOM(std::move(getDOM)), FGetWebBrowser(std::move(getWebBrowser))
{
}

TLmJSE4::~TLmJSE4() = default;

TLmAgentBroker& TLmJSE4::AgentBroker()
{
    if (!FAgentBroker) {
        FAgentBroker = std::make_unique<TLmAgentBroker>();
        FAgentBroker->FOnMessage = [this](HWND sender, const TAgentRequest& request) -> LRESULT {
            const TAgentRequest copy = request;
            return FOnMessage ? FOnMessage(sender, copy) : 0;
        };
    }
    return *FAgentBroker;
}

QTimer& TLmJSE4::LoginTimer()
{
    // The timer repeats until its tick stops it, which is how a tick can wait for a busy page.
    if (!FLoginTimer) {
        FLoginTimer = std::make_unique<QTimer>();
        FLoginTimer->setInterval(kLoginTimerMs);
        QObject::connect(FLoginTimer.get(), &QTimer::timeout, [this] { LoginTimerTick(); });
    }
    return *FLoginTimer;
}

QTimer& TLmJSE4::NavigateTimer()
{
    if (!FNavigateTimer) {
        FNavigateTimer = std::make_unique<QTimer>();
        FNavigateTimer->setInterval(kNavigateTimerMs);
        QObject::connect(FNavigateTimer.get(), &QTimer::timeout, [this] { NavigateTimerTick(); });
    }
    return *FNavigateTimer;
}

TTimerEx& TLmJSE4::BookmarkTimer()
{
    if (!FBookmarkTimer) {
        FBookmarkTimer = std::make_unique<TTimerEx>();
        FBookmarkTimer->setInterval(kBookmarkTimerMs);
        QObject::connect(FBookmarkTimer.get(), &QTimer::timeout, [this] { BookmarkTimerTick(); });
    }
    return *FBookmarkTimer;
}

IWebBrowser2* TLmJSE4::GetWebBrowser(bool bCurrTab) const
{
    return FGetWebBrowser ? FGetWebBrowser(bCurrTab) : nullptr;
}

bool TLmJSE4::Send(HWND window, const TAgentRequest& request)
{
    return AgentBroker().Send(window, request);
}

HWND TLmJSE4::GetAgentHWND(bool CanStart)
{
    HWND window = FindWindow(QString::fromLatin1("TFrmLmAgent"));
    if (window)
        return window;
    if (CanStart) {
        // ShellExecute reports success with a value above 32.
        if (ShellExecute(HWND(), QStringLiteral("open"), GetAgentStartCommand()) <= 32) {
            FConnected = false;
            return HWND();
        }
        // A single wait that blocks the calling thread. An agent that needs longer counts as
        // missing this time, and a later call can find its window.
        QThread::msleep(kAgentStartWaitMs);
        window = FindWindow(QString::fromLatin1("TFrmLmAgent"));
    }
    if (!window)
        FConnected = false;
    return window;
}

void TLmJSE4::Connect(HWND AppHWND, HWND TabHWND)
{
    const HWND window = GetAgentHWND(true);
    if (!window) {
        FConnected = false;
        return;
    }
    // A new identifier for each connect gives a new session key. The identifier goes to the agent
    // sealed under the machine key, and together with the time window in slot 3 it is what the
    // agent needs to derive the same key.
    const QString identifier = NewUUID();
    Crypt2 crypt;
    // Both sides derive the key in the same window: the agent is told which one.
    const qint64 seconds = LocalClockSeconds();
    FEncKey = MakeSessionToken(crypt, identifier, seconds);
    const ISecureStringW machineKey = BuildMachineKey(kMachineKeyAll);
    const QString sealed =
        EncryptSecretWithCrypt(crypt, identifier, machineKey ? machineKey->View() : QStringView(), 4);
    if (!FEncKey || sealed.isEmpty()) {
        FConnected = false;
        return;
    }
    TRequestBuilder builder(kAgentConnect, 4);
    builder.Number(0, AppHWND.Value())
        .Number(1, TabHWND.Value())
        .Text(2, sealed)
        .Number(3, quint32(TimeTokenWindow(seconds)));
    // The link counts as connected when the agent answers with a non-zero result.
    FConnected = Send(window, builder.Request());
}

void TLmJSE4::Disconnect()
{
    if (!FConnected)
        return;
    // The agent is not started just to be told goodbye. When it is gone, GetAgentHWND has already
    // cleared FConnected; when it refuses the message, the flag stays set.
    const HWND window = GetAgentHWND(false);
    if (!window)
        return;
    if (Send(window, MakeAgentRequest(kAgentDisconnect, 0)))
        FConnected = false;
}

bool TLmJSE4::ShowPopupMenu(quint64 AParent, const QString& URL)
{
    const HWND window = GetAgentHWND(true);
    if (!window) {
        // The user pressed the button: a missing agent is always explained.
        ShowAgentNotFound(AParent);
        FConnected = false;
        return false;
    }
    if (!FConnected)
        return false;
    TRequestBuilder builder(kAgentShowPopup, 1);
    builder.Text(0, URL);
    return Send(window, builder.Request());
}

bool TLmJSE4::ShowError(const QString& Value, bool bSevere)
{
    if (Value.isEmpty())
        return false;
    // A severe message may start the agent, while a mild one is sent only when the agent already
    // runs.
    const HWND window = GetAgentHWND(bSevere);
    if (!window)
        return false;
    TRequestBuilder builder(kAgentShowMessage, 2);
    builder.Text(0, Value).Number(1, bSevere ? 1 : 0);
    return Send(window, builder.Request());
}

bool TLmJSE4::PressEnterKey()
{
    const HWND window = GetAgentHWND(false);
    return window && Send(window, MakeAgentRequest(kAgentPressEnter, 0));
}

// A fill that ran but filled no field still returns true, with a mild message; only a failed fill
// returns false.
bool TLmJSE4::ReportFill(IWebBrowser2* WB, const QString& Ovv, const ISecureStringA& Dec, const QString& Opt)
{
    const TLmFillResult result = FillPage(WB, FGetDOM(), Ovv, Dec, Opt);
    if (!result.Success) {
        ShowError(result.Error, true);
        return false;
    }
    if (!result.Filled) {
        const QString url = FillURL(Ovv);
        ShowError(Translate("Lockmere could not fill any fields on ") +
                      (url.isEmpty() ? Translate("this page.") : url),
                  false);
    }
    if (result.PressEnter) {
        // Set before the key press, so that the helper object can recognise the resulting
        // navigation as its own and not offer it for saving.
        SetSubmitting(true);
        PressEnterKey();
    }
    return true;
}

bool TLmJSE4::HandleFillLogin(IWebBrowser2* WB, const TAgentRequest& AR)
{
    // Every slot's atom is taken, even from a request that is refused.
    QString texts[3];
    for (int i = 0; i < 3 && i < AR.nArgs; ++i)
        texts[i] = GetAgentArgText(AR.Args[size_t(i)]);
    // With two arguments or fewer there is no slot 2, and the options in it decide below whether
    // to navigate first.
    if (!WB || AR.nArgs <= 2)
        return false;
    const QString& ovv = texts[0];
    const QString& opt = texts[2];
    QByteArray plain = texts[1].toUtf8();
    if (!texts[1].isEmpty()) {
        Crypt2 crypt;
        // Text that does not open stays as it came, and the fill reports it as damaged.
        if (ISecureStringW opened =
                DecryptSecretWithCrypt(crypt, texts[1], FEncKey ? FEncKey->View() : QStringView(), 1))
            plain = opened->View().toUtf8();
    }
    // Overwritten after its last use, so nothing below may read it; the fill works from dec.
    texts[1].fill(u'\0');
    const ISecureStringA dec = NewSecureStringA(plain);
    if (FillNavigate(opt)) {
        const QString url = FillURL(ovv);
        // Stored before navigating, because HandleNavigateComplete looks for it when the page
        // arrives.
        SetPendingFill({ovv, dec, opt, NowMs() + kPendingFillMs});
        // A new tab is opened from the timer tick, after this request has returned to the agent.
        // In the same tab navigation starts at once, and its completion event starts the login
        // timer.
        if (FillNewTab(opt))
            NavigateTimer().start();
        else
            FGetDOM().Navigate(WB, url, false);
        return true;
    }
    return ReportFill(WB, ovv, dec, opt);
}

void TLmJSE4::NavigateTimerTick()
{
    // Stopped at once, so the repeating timer fires one time per start.
    NavigateTimer().stop();
    const TLmLoginInfo& info = PendingFill();
    const QString url = FillURL(info.Ovv);
    if (info.IsEmpty() || url.isEmpty())
        return;
    if (IWebBrowser2* WB = GetWebBrowser(true)) {
        FGetDOM().Navigate(WB, url, FillNewTab(info.Opt));
        // HandleNavigateComplete ignores new-tab fills, so the wait for their page has to start
        // here.
        LoginTimer().start();
    }
}

bool TLmJSE4::HandleNavigateComplete()
{
    const TLmLoginInfo& info = PendingFill();
    if (info.IsEmpty() || FillNewTab(info.Opt))
        return false;
    // Starting a running timer restarts it, so a further navigation, such as a redirect, begins
    // the 1000 ms wait anew. The true result tells the helper object to skip its bookmark check.
    LoginTimer().start();
    return true;
}

void TLmJSE4::LoginTimerTick()
{
    IWebBrowser2* WB = GetWebBrowser(true);
    // The timer is left running here, so the check repeats every 1000 ms until the page is ready.
    if (!WB || FGetDOM().Busy(WB))
        return;
    LoginTimer().stop();
    // A copy, since the original is cleared below.
    const TLmLoginInfo info = PendingFill(); // NOLINT(performance-unnecessary-copy-initialization)
    if (info.IsEmpty())
        return;
    // Taken or not, the pending fill is used once: a page of another site, or one that came
    // too late, gets nothing.
    ClearPendingFill();
    if (PendingFillFitsPage(info, WB->LocationURL(), NowMs()))
        ReportFill(WB, info.Ovv, info.Dec, info.Opt);
}

void TLmJSE4::BookmarkLoaded(const QString& sUUID, const QString& sURL)
{
    // A second bookmark before the tick replaces the first and restarts the 500 ms wait.
    TTimerEx& timer = BookmarkTimer();
    timer.UUID = sUUID;
    timer.URL = sURL;
    timer.start();
}

void TLmJSE4::BookmarkTimerTick()
{
    IWebBrowser2* WB = GetWebBrowser(true);
    if (!WB || FGetDOM().Busy(WB))
        return;
    TTimerEx& timer = BookmarkTimer();
    timer.stop();
    // Checked after the wait, since the link can drop while the page loads.
    if (!FConnected)
        return;
    const HWND window = GetAgentHWND(true);
    if (!window) {
        FConnected = false;
        return;
    }
    TRequestBuilder builder(kAgentBookmarkFill, 2);
    builder.Text(0, timer.UUID).Text(1, timer.URL);
    Send(window, builder.Request());
}

bool TLmJSE4::FormPost(IWebBrowser2* WB, QByteArrayView PostData)
{
    if (!FConnected)
        return false;
    const HWND window = GetAgentHWND(true);
    if (!window) {
        FConnected = false;
        return false;
    }
    if (!WB)
        return false;
    const QString url = WB->LocationURL();
    TRequestBuilder ask(kAgentMayAutoSave, 1);
    ask.Text(0, url);
    // The agent is asked before the posted login is collected, and a zero answer ends here, so
    // fields are gathered only with its consent.
    if (!Send(window, ask.Request()))
        return false;
    const TLmCapturedLogin login = CollectPostedLogin(WB, FGetDOM(), PostData);
    if (login.Fields.empty())
        return false;
    // The capture picks the request number. Slots 1 and 2 are built from the same field list, so
    // the kinds stay matched to the fields.
    TRequestBuilder save(login.Request, 4);
    save.Text(0, url)
        .Text(1, FieldsText(login.Fields))
        .Text(2, KindsText(login.Fields))
        .Text(3, login.FormText);
    return Send(window, save.Request());
}

bool TLmJSE4::HandleManualSave(IWebBrowser2* WB)
{
    if (!FConnected || !WB)
        return false;
    const HWND window = GetAgentHWND(true);
    if (!window) {
        FConnected = false;
        return false;
    }
    TLmDOM& DOM = FGetDOM();
    const TLmCapturedLogin login = CollectPageLogin(WB, DOM);
    if (login.Fields.empty()) {
        // The walker's own error is preferred because it can name the cause; the general text
        // covers a page that gave no error and no login.
        const QString error = DOM.LastErrorMsg();
        ShowError(error.isEmpty() ? Translate("Lockmere cannot find a login on this page.") : error, true);
        return false;
    }
    TRequestBuilder save(kAgentManualSave, 4);
    save.Text(0, WB->LocationURL())
        .Text(1, FieldsText(login.Fields))
        .Text(2, KindsText(login.Fields))
        .Text(3, login.FormText);
    return Send(window, save.Request());
}

bool TLmJSE4::SendActiveURL(HWND sender)
{
    // The visible tab's address goes straight to the window that asked, so no search for the agent
    // and no session is needed.
    IWebBrowser2* WB = GetWebBrowser(true);
    if (!sender || !WB)
        return false;
    TRequestBuilder answer(kAgentActiveURL, 1);
    answer.Text(0, WB->LocationURL());
    return Send(sender, answer.Request());
}

} // namespace lm
