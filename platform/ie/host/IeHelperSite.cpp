/*
 * Answers the COM queries helper objects make about the tab they are attached to. A helper starts
 * from its tab's site, asks it through QueryService for the browser or for the shared registry,
 * and asks the registry which tab of a frame window is visible; the answer is that tab's site.
 * Sites and the registry are reference counted and can still be held after the tab closes, so
 * Detach and Close leave them answering that there is no browser.
 */
#include "platform/ie/host/IeHelperSite.h"

namespace lm {

TBrowserTabRegistry::TBrowserTabRegistry(TVisibleTab visibleTab, bool protectedMode)
    : m_visibleTab(std::move(visibleTab)), m_protectedMode(protectedMode)
{
}

HRESULT TBrowserTabRegistry::QueryInterface(const IID& iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (ComQuery<IUnknown>(static_cast<IBrowserTabs*>(this), iid, IID_IUnknown, out) ||
        ComQuery<IBrowserTabs>(this, iid, IID_IBrowserTabs, out))
        return S_OK;
    return E_NOINTERFACE;
}

HRESULT TBrowserTabRegistry::GetVisibleTab(HWND frameWindow, IWebBrowserApp** out)
{
    if (!out)
        return E_POINTER;
    *out = m_visibleTab ? m_visibleTab(frameWindow) : nullptr;
    // The callback's pointer is only lent; the caller gets a reference of its own to release.
    if (!*out)
        return E_FAIL;
    (*out)->AddRef();
    return S_OK;
}

TBrowserSite::TBrowserSite(IWebBrowser2* browser, TBrowserTabRegistry* tabs)
    : m_browser(browser), m_tabs(tabs)
{
}

HRESULT TBrowserSite::QueryInterface(const IID& iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // IUnknown goes through the same base each time, since COM tells objects apart by that
    // pointer.
    if (ComQuery<IUnknown>(static_cast<IServiceProvider*>(this), iid, IID_IUnknown, out) ||
        ComQuery<IServiceProvider>(this, iid, IID_IServiceProvider, out) ||
        ComQuery<IOleWindow>(this, iid, IID_IOleWindow, out) ||
        ComQuery<IWebBrowserApp>(this, iid, IID_IWebBrowser2, out) ||
        ComQuery<IWebBrowserApp>(this, iid, IID_IWebBrowserApp, out))
        return S_OK;
    return E_NOINTERFACE;
}

HRESULT TBrowserSite::QueryService(const TGUID& service, const IID& iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (service == SID_SBrowserTabs)
        return m_tabs ? m_tabs->QueryInterface(iid, out) : E_NOINTERFACE;
    if (service == SID_STopLevelBrowser || service == SID_SShellBrowser || service == IID_IWebBrowserApp)
        return QueryInterface(iid, out);
    return E_NOINTERFACE;
}

HRESULT TBrowserSite::GetWindow(HWND* window)
{
    if (!window)
        return E_POINTER;
    *window = m_browser ? HWND(std::uint32_t(m_browser->TabWindow())) : HWND();
    return *window ? S_OK : E_FAIL;
}

} // namespace lm
