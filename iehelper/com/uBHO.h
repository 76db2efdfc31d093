// The library's two COM classes: the browser helper object, which lives in every tab, watches
// its navigations for posted logins, fills that had to navigate first and bookmark fills; and
// the toolbar button, which asks the agent for its popup. Both are sited objects that own a
// page walker and an agent link.
#pragma once

#include "iehelper/com/uJSE4.h"
#include "platform/ie/BrowserHost.h"

#include <QVariant>

#include <atomic>
#include <functional>
#include <memory>

namespace lm {

class TLmObjectWithSite : public IObjectWithSite
{
  public:
    TLmObjectWithSite();
    TLmObjectWithSite(const TLmObjectWithSite&) = delete;
    TLmObjectWithSite& operator=(const TLmObjectWithSite&) = delete;

    HRESULT QueryInterface(const IID& iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT SetSite(IUnknown* site) override;
    HRESULT GetSite(const IID& iid, void** out) override;

    virtual IWebBrowser2* GetWebBrowser(bool bCurrTab) = 0;
    TLmDOM& GetDOM();
    TLmJSE4& JSE4() { return *FJSE4; }
    // The tab's "Frame Tab" window, from the site's window; null without one.
    HWND GetTabWindow();
    // The browser of the visible tab of the frame, from the host's tab registry.
    IWebBrowser2* GetTabBrowserFromWindow(quint64 frameWindow);
    LRESULT HandleAgentRequest(HWND sender, const TAgentRequest& request);

  protected:
    virtual ~TLmObjectWithSite();
    virtual void AttachSite(IUnknown* site);
    virtual void DetachSite();
    // Further interfaces of a descendant.
    virtual bool QueryMore(const IID& iid, void** out);
    // Connects the link with the frame and tab windows of the browser.
    void ConnectLink(IWebBrowser2* browser);
    // The site's browser, asked as `service` of its service provider (none: the site itself).
    IWebBrowser2* SiteBrowser(bool topLevel);

    ComPtr<IUnknown> FObjectSite;

  private:
    std::atomic<ULONG> m_refs{0};
    std::unique_ptr<TLmDOM> FDOM;
    std::unique_ptr<TLmJSE4> FJSE4;
};

// The browser's navigation events for one helper object (DWebBrowserEvents2).
class TWebBrowserEvents final : public DWebBrowserEvents2
{
  public:
    ~TWebBrowserEvents();
    void Connect(IWebBrowser2* browser);
    void Disconnect();

    std::function<void(TNavigateRequest&)> OnBeforeNavigate2;
    std::function<void(const QString& url)> OnNavigateComplete2;
    std::function<void()> Quit;

  private:
    void BeforeNavigate2(TNavigateRequest& request) override;
    void NavigateComplete2(const QString& url) override;
    void OnQuit() override;

    IWebBrowser2* m_browser = nullptr;
};

class TLmBrowserHelperObject final : public TLmObjectWithSite
{
  public:
    IWebBrowser2* GetWebBrowser(bool bCurrTab) override;
    void OnBeforeNavigate2(TNavigateRequest& request);
    void OnNavigateComplete2(const QString& URL);

  protected:
    void AttachSite(IUnknown* site) override;
    void DetachSite() override;

  private:
    std::unique_ptr<TWebBrowserEvents> FEvents;
};

class TLmButtonObject final : public TLmObjectWithSite, public IOleCommandTarget
{
  public:
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        return TLmObjectWithSite::QueryInterface(iid, out);
    }
    ULONG AddRef() override { return TLmObjectWithSite::AddRef(); }
    ULONG Release() override { return TLmObjectWithSite::Release(); }
    IWebBrowser2* GetWebBrowser(bool bCurrTab) override;
    HRESULT QueryStatus(const TGUID* group, ULONG count, OLECMD* commands) override;
    HRESULT Exec(const TGUID* group, DWORD commandId, DWORD options) override;

  protected:
    bool QueryMore(const IID& iid, void** out) override;
};

// A variant's text: bytes one character each, anything else its text form.
QString VariantText(const QVariant& value);
// The item identifier a bookmark address asks to fill: the letters, digits and "-" after the
// character that follows "lockmrfill" (case-sensitive); empty when none.
QString BookmarkItemId(const QString& url);

// Releases the process-wide notice window (library unload).
void ReleaseEPMNotice();

} // namespace lm
