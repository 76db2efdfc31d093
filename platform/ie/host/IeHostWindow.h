// The stand-in browser host: a top-level window per browser (X11 class "IEFrame") with a native
// child per tab (class "Frame Tab"), each tab a browser of the object model whose page inputs
// are shown as edits bound to their elements.
#pragma once

#include "platform/ie/WebBrowser.h"
#include "platform/ie/host/IeHelperSite.h"
#include "platform/ie/host/IeHostRegistry.h"

#include <QMainWindow>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QTabWidget>
#include <QTimer>

#include <functional>
#include <vector>

namespace lm {

class TBrowserTab : public QWidget
{
  public:
    explicit TBrowserTab(QNetworkAccessManager* network, QWidget* parent = nullptr);
    ~TBrowserTab() override;

    // Sites a new object of each helper class on this tab's browser.
    void AttachHelpers(const TBrowserHelpers& helpers, TBrowserTabRegistry* tabs);
    // The site of this tab (made by AttachHelpers); nullptr before.
    TBrowserSite* Site() const { return m_site.Get(); }

    IWebBrowser2& Browser() { return m_browser; }
    // Starts loading the address (with post data for a submitted form).
    void Open(const TNavigateRequest& request);

    std::function<void(const QString& url)> OnNewTab;
    std::function<void(const QString& title)> OnTitle;

  private:
    void Loaded(const QUrl& url, const QByteArray& html);
    void Rebuild();
    void AddControls(IHTMLDocument2* document, QWidget* page, int depth);
    void Refresh();
    // The bytes of a frame's address, fetched while the page loads.
    std::optional<QByteArray> Fetch(const QUrl& url);

    struct TBinding
    {
        IHTMLElement* Element;
        QPointer<QWidget> Widget;
    };

    QNetworkAccessManager* m_network;
    IWebBrowser2 m_browser;
    QWidget* m_page = nullptr;
    std::vector<TBinding> m_bindings;
    QTimer m_refresh;
    int m_loads = 0;
    ComPtr<TBrowserSite> m_site;
    std::vector<ComPtr<IObjectWithSite>> m_helpers;
};

// A frame with the helpers of the registry (kept alive by the caller, and longer than the
// frame) on each tab and their buttons on its toolbar.
class TBrowserFrame : public QMainWindow
{
  public:
    explicit TBrowserFrame(const TBrowserHelpers* helpers = nullptr, bool protectedMode = false);
    ~TBrowserFrame() override;
    TBrowserTab* AddTab(const QString& url);
    TBrowserTab* CurrentTab() const;

  private:
    void AddButtons();
    void ButtonClicked(size_t index);

    QNetworkAccessManager m_network;
    QTabWidget* m_tabs;
    const TBrowserHelpers* m_helpers;
    ComPtr<TBrowserTabRegistry> m_registry;
    // One object per button, made at its first click and kept, as the browser does.
    std::vector<ComPtr<IUnknown>> m_buttonObjects;
};

// Gives a native window its X11 class (instance and class both `name`); nothing without X11.
void SetX11Class(QWidget* widget, const char* name);
// Names a native window for tools that find windows by name.
void SetX11Name(QWidget* widget, const QString& name);

} // namespace lm
