// The sites the host gives its helper objects: one per tab, answering for the tab's browser,
// its window and the host's tab registry, and the registry itself, which knows each frame's
// visible tab.
#pragma once

#include "platform/ie/BrowserHost.h"

#include <functional>

namespace lm {

class TBrowserTabRegistry final : public TComObject<IBrowserTabs>
{
  public:
    // Gives the site of the frame's visible tab; nullptr when none.
    using TVisibleTab = std::function<IWebBrowserApp*(HWND frameWindow)>;
    TBrowserTabRegistry(TVisibleTab visibleTab, bool protectedMode);

    HRESULT QueryInterface(const IID& iid, void** out) override;
    HRESULT GetVisibleTab(HWND frameWindow, IWebBrowserApp** out) override;
    bool ProtectedMode() override { return m_protectedMode; }
    // The host's windows go away: nothing is visible any more.
    void Close() { m_visibleTab = nullptr; }

  private:
    TVisibleTab m_visibleTab;
    bool m_protectedMode;
};

class TBrowserSite final : public TComObject<IServiceProvider, IOleWindow, IWebBrowserApp>
{
  public:
    TBrowserSite(IWebBrowser2* browser, TBrowserTabRegistry* tabs);

    HRESULT QueryInterface(const IID& iid, void** out) override;
    HRESULT QueryService(const TGUID& service, const IID& iid, void** out) override;
    HRESULT GetWindow(HWND* window) override;
    IWebBrowser2* Browser() override { return m_browser; }
    // The tab closes: the site answers for no browser any more.
    void Detach() { m_browser = nullptr; }

  private:
    IWebBrowser2* m_browser;
    ComPtr<TBrowserTabRegistry> m_tabs;
};

} // namespace lm
