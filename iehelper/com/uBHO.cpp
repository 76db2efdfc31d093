/*
 * Ties the browser's sites to the agent link. SetSite stores the site; for the helper object it
 * also subscribes to navigation events and opens the link, while the button opens it on a click. A
 * finished navigation is offered to a waiting fill first and then checked for a bookmark fill, and
 * posted forms are handed over for saving. Requests from the agent arrive in HandleAgentRequest,
 * which picks the browser to act on. Browser pointers are bare and rely on the site, so events
 * must be disconnected before the site is released.
 */
#include "iehelper/com/uBHO.h"

#include "foundation/uBroker.h"
#include "foundation/uProcessKind.h"
#include "iehelper/forms/fEPM.h"
#include "iehelper/uFactory.h"
#include "iehelper/uMSIE.h"

#include <QCursor>
#include <QPointer>

namespace lm {

namespace {

constexpr char16_t kBookmarkMarker[] = u"lockmrfill";

QPointer<TFrmEPM>& EPMNotice()
{
    static QPointer<TFrmEPM> notice;
    return notice;
}

// The returned browser carries no reference of its own: app is released on return, so the pointer
// depends on the site staying alive.
IWebBrowser2* BrowserOf(const ComPtr<IUnknown>& object, const IID& iid)
{
    auto app = object.As<IWebBrowserApp>(iid);
    return app ? app->Browser() : nullptr;
}

bool IsIdChar(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-';
}

} // namespace

QString VariantText(const QVariant& value)
{
    // QVariant's own conversion reads bytes as UTF-8, which would merge or replace bytes above
    // 0x7F; Latin-1 maps each byte to one character.
    if (value.typeId() == QMetaType::QByteArray)
        return QString::fromLatin1(value.toByteArray());
    return value.toString();
}

QString BookmarkItemId(const QString& url)
{
    const qsizetype p = url.indexOf(QStringView(kBookmarkMarker));
    if (p < 0)
        return {};
    // The character right after the marker ("=", "/") is skipped.
    const qsizetype start = p + qsizetype(std::char_traits<char16_t>::length(kBookmarkMarker)) + 1;
    // For "lockmrfill=ab-12&x" the marker is at 0 and 10 long, so start is 11; end stops at the
    // "&" at 16, and the result is "ab-12".
    qsizetype end = start;
    while (end < url.size() && IsIdChar(url[end]))
        ++end;
    // When the marker ends the address, start lies at or past the end and there is no identifier.
    return start < url.size() ? url.mid(start, end - start) : QString();
}

void ReleaseEPMNotice()
{
    delete EPMNotice().data();
}

TLmObjectWithSite::TLmObjectWithSite()
{
    ComObjectCreated();
    // The callbacks are only stored here. GetWebBrowser is still pure virtual while this
    // constructor runs, so nothing may call it until the object is complete.
    FJSE4 = std::make_unique<TLmJSE4>([this]() -> TLmDOM& { return GetDOM(); },
                                      [this](bool bCurrTab) { return GetWebBrowser(bCurrTab); });
    FJSE4->FOnMessage = [this](HWND sender, const TAgentRequest& request) {
        return HandleAgentRequest(sender, request);
    };
}

TLmObjectWithSite::~TLmObjectWithSite()
{
    // The agent is told first, while the link still exists. The link then goes before the page
    // walker, since its callback would create a new walker through GetDOM.
    FJSE4->Disconnect();
    FJSE4.reset();
    FDOM.reset();
    ComObjectDestroyed();
}

HRESULT TLmObjectWithSite::QueryInterface(const IID& iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // IUnknown is answered through the IObjectWithSite base, so the button, which has two
    // interface bases, still gives one identity pointer.
    if (ComQuery<IUnknown>(static_cast<IObjectWithSite*>(this), iid, IID_IUnknown, out) ||
        ComQuery<IObjectWithSite>(this, iid, IID_IObjectWithSite, out) || QueryMore(iid, out))
        return S_OK;
    return E_NOINTERFACE;
}

bool TLmObjectWithSite::QueryMore(const IID&, void**)
{
    return false;
}

ULONG TLmObjectWithSite::AddRef()
{
    return ++m_refs;
}

ULONG TLmObjectWithSite::Release()
{
    const ULONG left = --m_refs;
    if (left == 0)
        delete this;
    return left;
}

HRESULT TLmObjectWithSite::SetSite(IUnknown* site)
{
    // Outside the browser the objects answer and stay idle.
    if (HostKind() != hkInternetExplorer)
        return S_OK;
    // An exception must not cross the COM boundary into the host, so it becomes a failure code.
    try {
        if (site)
            AttachSite(site);
        else
            DetachSite();
        return S_OK;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT TLmObjectWithSite::GetSite(const IID&, void** out)
{
    if (out)
        *out = nullptr;
    return E_FAIL;
}

void TLmObjectWithSite::AttachSite(IUnknown* site)
{
    if (!site)
        return;
    FObjectSite = site;
    // The host tells whether its tabs run in protected mode, before any file or registry work.
    if (auto provider = FObjectSite.As<IServiceProvider>(IID_IServiceProvider)) {
        void* out = nullptr;
        if (SUCCEEDED(provider->QueryService(SID_SBrowserTabs, IID_IBrowserTabs, &out)) && out) {
            auto tabs = ComPtr<IBrowserTabs>::Attach(static_cast<IBrowserTabs*>(out));
            // The library starts with protected mode off. For a protected tab the two values
            // differ, so the mode is recorded and any broker decision made under the other mode is
            // dropped; when they agree the decision stands.
            if (tabs->ProtectedMode() != IsIEProtectedModeProcess()) {
                SetInternetExplorerProcess(true, tabs->ProtectedMode());
                ResetBrokerDecision();
            }
        }
    }
}

void TLmObjectWithSite::DetachSite()
{
    FObjectSite.Reset();
}

TLmDOM& TLmObjectWithSite::GetDOM()
{
    if (!FDOM)
        FDOM = std::make_unique<TLmDOM>();
    return *FDOM;
}

HWND TLmObjectWithSite::GetTabWindow()
{
    auto provider = FObjectSite.As<IServiceProvider>(IID_IServiceProvider);
    void* out = nullptr;
    if (!provider || FAILED(provider->QueryService(SID_SShellBrowser, IID_IOleWindow, &out)) || !out)
        return HWND();
    auto window = ComPtr<IOleWindow>::Attach(static_cast<IOleWindow*>(out));
    HWND handle;
    return SUCCEEDED(window->GetWindow(&handle)) ? handle : HWND();
}

IWebBrowser2* TLmObjectWithSite::GetTabBrowserFromWindow(quint64 frameWindow)
{
    auto provider = FObjectSite.As<IServiceProvider>(IID_IServiceProvider);
    void* out = nullptr;
    if (!provider || FAILED(provider->QueryService(SID_SBrowserTabs, IID_IBrowserTabs, &out)) || !out)
        return nullptr;
    auto tabs = ComPtr<IBrowserTabs>::Attach(static_cast<IBrowserTabs*>(out));
    IWebBrowserApp* app = nullptr;
    if (FAILED(tabs->GetVisibleTab(HWND(std::uint32_t(frameWindow)), &app)) || !app)
        return nullptr;
    // The tab keeps its site while it is open; the reference is not needed beyond this call.
    auto held = ComPtr<IWebBrowserApp>::Attach(app);
    return held->Browser();
}

IWebBrowser2* TLmObjectWithSite::SiteBrowser(bool topLevel)
{
    if (!topLevel)
        return BrowserOf(FObjectSite, IID_IWebBrowser2);
    // The top-level browser takes two queries: the site gives the top-level service provider,
    // which then gives the browser itself.
    auto provider = FObjectSite.As<IServiceProvider>(IID_IServiceProvider);
    void* out = nullptr;
    if (!provider || FAILED(provider->QueryService(SID_STopLevelBrowser, IID_IServiceProvider, &out)) || !out)
        return nullptr;
    auto top = ComPtr<IServiceProvider>::Attach(static_cast<IServiceProvider*>(out));
    // Cleared so that a failed second query cannot leave the provider's pointer to be taken for a
    // browser.
    out = nullptr;
    if (FAILED(top->QueryService(IID_IWebBrowserApp, IID_IWebBrowser2, &out)) || !out)
        return nullptr;
    auto app = ComPtr<IWebBrowserApp>::Attach(static_cast<IWebBrowserApp*>(out));
    return app->Browser();
}

void TLmObjectWithSite::ConnectLink(IWebBrowser2* browser)
{
    if (browser)
        FJSE4->Connect(HWND(std::uint32_t(browser->HWND())), GetTabWindow());
}

LRESULT TLmObjectWithSite::HandleAgentRequest(HWND sender, const TAgentRequest& request)
{
    // Opening a sealed fill needs the session key that Connect makes, so a missing link is opened
    // before the request is dispatched.
    if (!FJSE4->Connected())
        ConnectLink(GetWebBrowser(false));
    switch (request.ID) {
    case kAgentDisconnect:
        FJSE4->HandleDisconnect();
        return 1;
    case kAgentActiveURL:
        return FJSE4->SendActiveURL(sender) ? 1 : 0;
    case kAgentManualSave:
        // Saving and filling act on the visible tab, which may not be the one this object is sited
        // in.
        return FJSE4->HandleManualSave(GetWebBrowser(true)) ? 1 : 0;
    case kAgentFill:
        return FJSE4->HandleFillLogin(GetWebBrowser(true), request) ? 1 : 0;
    default:
        return 0;
    }
}

TWebBrowserEvents::~TWebBrowserEvents()
{
    Disconnect();
}

void TWebBrowserEvents::Connect(IWebBrowser2* browser)
{
    // Leaving the old browser first keeps this sink from staying registered with a browser it no
    // longer tracks.
    Disconnect();
    m_browser = browser;
    if (m_browser)
        m_browser->Advise(this);
}

void TWebBrowserEvents::Disconnect()
{
    if (m_browser)
        m_browser->Unadvise(this);
    m_browser = nullptr;
}

void TWebBrowserEvents::BeforeNavigate2(TNavigateRequest& request)
{
    if (OnBeforeNavigate2)
        OnBeforeNavigate2(request);
}

void TWebBrowserEvents::NavigateComplete2(const QString& url)
{
    if (OnNavigateComplete2)
        OnNavigateComplete2(url);
}

void TWebBrowserEvents::OnQuit()
{
    // Cleared before Quit runs, because Quit leads through DetachSite to Disconnect, which would
    // otherwise call Unadvise on a browser that is closing.
    m_browser = nullptr;
    if (Quit)
        Quit();
}

IWebBrowser2* TLmBrowserHelperObject::GetWebBrowser(bool bCurrTab)
{
    IWebBrowser2* browser = SiteBrowser(false);
    // Without a frame window or a visible tab the object's own browser is the answer, so callers
    // get null only when the site has no browser.
    if (bCurrTab && browser && browser->HWND())
        if (IWebBrowser2* visible = GetTabBrowserFromWindow(browser->HWND()))
            return visible;
    return browser;
}

void TLmBrowserHelperObject::AttachSite(IUnknown* site)
{
    TLmObjectWithSite::AttachSite(site);
    if (!FEvents) {
        FEvents = std::make_unique<TWebBrowserEvents>();
        FEvents->Quit = [this] { DetachSite(); };
    }
    IWebBrowser2* browser = GetWebBrowser(false);
    if (browser)
        FEvents->Connect(browser);
    FEvents->OnBeforeNavigate2 = [this](TNavigateRequest& request) { OnBeforeNavigate2(request); };
    FEvents->OnNavigateComplete2 = [this](const QString& url) { OnNavigateComplete2(url); };
    if (!JSE4().Connected())
        ConnectLink(browser);
}

void TLmBrowserHelperObject::DetachSite()
{
    // The sink holds a bare browser pointer, so it lets go while the site is still referenced.
    if (FEvents)
        FEvents->Disconnect();
    TLmObjectWithSite::DetachSite();
}

void TLmBrowserHelperObject::OnBeforeNavigate2(TNavigateRequest& request)
{
    // The helper's own submission.
    if (GetSubmitting() && GetDOM().Busy(GetWebBrowser(false)))
        return;
    // The headers are lowered because their case is free. A multipart upload or an empty body is
    // not passed on.
    if (!request.Headers.toLower().contains(u"application/x-www-form-urlencoded") ||
        request.PostData.isEmpty())
        return;
    if (!JSE4().Connected())
        ConnectLink(GetWebBrowser(false));
    JSE4().FormPost(GetWebBrowser(true), request.PostData);
}

void TLmBrowserHelperObject::OnNavigateComplete2(const QString& URL)
{
    // A waiting same-tab fill claims the navigation, and a bookmark marker in the address is then
    // ignored.
    if (JSE4().HandleNavigateComplete())
        return;
    const QString id = BookmarkItemId(URL);
    if (id.isEmpty())
        return;
    if (!JSE4().Connected())
        ConnectLink(GetWebBrowser(false));
    JSE4().BookmarkLoaded(id, URL);
}

IWebBrowser2* TLmButtonObject::GetWebBrowser(bool bCurrTab)
{
    IWebBrowser2* browser = SiteBrowser(true);
    if (bCurrTab && browser && browser->HWND())
        if (IWebBrowser2* visible = GetTabBrowserFromWindow(browser->HWND()))
            return visible;
    return browser;
}

bool TLmButtonObject::QueryMore(const IID& iid, void** out)
{
    return ComQuery<IOleCommandTarget>(this, iid, IID_IOleCommandTarget, out);
}

HRESULT TLmButtonObject::QueryStatus(const TGUID*, ULONG, OLECMD*)
{
    return S_OK;
}

HRESULT TLmButtonObject::Exec(const TGUID*, DWORD, DWORD)
{
    if (IsEnhancedProtectedMode()) {
        QPointer<TFrmEPM>& notice = EPMNotice();
        if (!notice) {
            notice = new TFrmEPM(EPMStatusText());
            // The suffix is added on creation only, so repeated clicks on the same notice do not
            // append it again.
            notice->setWindowTitle(notice->windowTitle() + QStringLiteral(" (x32)"));
        }
        notice->move(QCursor::pos());
        notice->show();
        return S_OK;
    }
    IWebBrowser2* browser = GetWebBrowser(false);
    if (!browser)
        return S_OK;
    if (!JSE4().Connected())
        ConnectLink(browser);
    // Called even if connecting failed, because ShowPopupMenu is what tells the user that the
    // agent is missing.
    JSE4().ShowPopupMenu(browser->HWND(), browser->LocationURL());
    return S_OK;
}

} // namespace lm
