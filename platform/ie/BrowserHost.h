// What a browser host hands the helper objects it sites: the tab's browser behind a COM
// interface, and the host's tab registry, which tells the visible tab of a frame window in
// place of asking that tab's window for its document.
#pragma once

#include "platform/ie/ComObj.h"
#include "platform/ie/WebBrowser.h"

namespace lm {

class IWebBrowserApp : public IUnknown
{
  public:
    // Borrowed; valid while the interface is held and the tab is open, else nullptr.
    virtual IWebBrowser2* Browser() = 0;

  protected:
    ~IWebBrowserApp() = default;
};

class IBrowserTabs : public IUnknown
{
  public:
    // The browser of the frame's visible tab; E_FAIL when the frame has none.
    virtual HRESULT GetVisibleTab(HWND frameWindow, IWebBrowserApp** out) = 0;
    // The host runs in protected mode: its helpers do their file and registry work through the
    // broker.
    virtual bool ProtectedMode() = 0;

  protected:
    ~IBrowserTabs() = default;
};

// The host's service of its tab registry, asked of a site's IServiceProvider.
inline constexpr TGUID SID_SBrowserTabs{
    0x7A1E5C20, 0x4B1D, 0x4E7A, {0x9C, 0x51, 0x2D, 0x6B, 0x0E, 0x3F, 0x81, 0x44}};
inline constexpr TGUID IID_IBrowserTabs = SID_SBrowserTabs;

} // namespace lm
