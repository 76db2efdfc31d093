// The browser of one tab in place of Internet Explorer's IWebBrowser2: its document, address,
// navigation with the new-tab flag, ready state and busy flag, and the navigation events.
#pragma once

#include "platform/ie/MsHtmlParser.h"

#include <functional>
#include <vector>

namespace lm {

enum tagREADYSTATE {
    READYSTATE_UNINITIALIZED = 0,
    READYSTATE_LOADING = 1,
    READYSTATE_LOADED = 2,
    READYSTATE_INTERACTIVE = 3,
    READYSTATE_COMPLETE = 4
};

// Navigate's flag that opens the address in a new tab.
inline constexpr int navOpenInNewTab = 0x800;

// One navigation as the before-navigate event sees it; a handler may cancel it.
struct TNavigateRequest
{
    QString URL;
    int Flags = 0;
    QString Headers;
    QByteArray PostData;
    bool Cancel = false;
};

// A listener of a browser's navigation events (DWebBrowserEvents2), connected with Advise.
class DWebBrowserEvents2
{
  public:
    virtual void BeforeNavigate2(TNavigateRequest& request) = 0;
    virtual void NavigateComplete2(const QString& url) = 0;
    // The browser goes away; the sink is already disconnected.
    virtual void OnQuit() = 0;

  protected:
    ~DWebBrowserEvents2() = default;
};

class IWebBrowser2
{
  public:
    IWebBrowser2();
    ~IWebBrowser2();
    IWebBrowser2(const IWebBrowser2&) = delete;
    IWebBrowser2& operator=(const IWebBrowser2&) = delete;

    // The page's document; nullptr before the first page. Throws while a fault is set.
    IHTMLDocument2* Document() const;
    // The document without the fault, for the model's own use.
    IHTMLDocument2* TopDocument() const { return m_document.get(); }
    QString LocationURL() const { return m_location; }
    // Throws while a fault is set.
    int ReadyState() const;
    bool Busy() const { return m_busy; }

    // Fires BeforeNavigate2; unless cancelled, the browser is loading (a new tab leaves it as it
    // is) and NavigateRequested hands the request to whoever fetches pages.
    void Navigate(const QString& url, int flags = 0, const QByteArray& postData = {},
                  const QString& headers = {});
    // Shows the page at `url`, frames from `source`, and fires NavigateComplete2; false, and no
    // document, when the page is above the bound.
    bool LoadPage(const QUrl& url, QByteArrayView html, const TPageSource& source = {});

    // The X11 windows of the browser's frame ("IEFrame") and of its tab ("Frame Tab"); 0 when
    // the browser is not shown.
    quint64 HWND() const { return m_frameWindow; }
    quint64 TabWindow() const { return m_tabWindow; }
    void SetWindows(quint64 frameWindow, quint64 tabWindow)
    {
        m_frameWindow = frameWindow;
        m_tabWindow = tabWindow;
    }

    // Lets the page read frames of other origins, as a zone that allows access across domains
    // does; off by default, when such a frame refuses access. Applies to pages loaded afterwards.
    void SetCrossOriginFramesReadable(bool on) { m_crossOriginReadable = on; }
    bool CrossOriginFramesReadable() const { return m_crossOriginReadable; }

    // A browser whose document or ready state cannot be read, as a failing tab answers.
    void SetFaults(bool documentFails, bool readyStateFails);

    // Connects a sink of a helper object; each is told after the browser's own handlers.
    void Advise(DWebBrowserEvents2* sink);
    void Unadvise(DWebBrowserEvents2* sink);

    std::function<void(TNavigateRequest&)> BeforeNavigate2;
    std::function<void(const TNavigateRequest&)> NavigateRequested;
    std::function<void(const QString& url)> NavigateComplete2;

  private:
    std::unique_ptr<IHTMLDocument2> m_document;
    QString m_location;
    int m_readyState = READYSTATE_UNINITIALIZED;
    bool m_busy = false;
    bool m_documentFails = false;
    bool m_readyStateFails = false;
    bool m_crossOriginReadable = false;
    quint64 m_frameWindow = 0;
    quint64 m_tabWindow = 0;
    std::vector<DWebBrowserEvents2*> m_sinks;
};

} // namespace lm
