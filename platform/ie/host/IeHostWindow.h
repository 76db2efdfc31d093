// The stand-in browser host: a top-level window per browser (X11 class "IEFrame") with a native
// child per tab (class "Frame Tab"), each tab a browser of the object model whose page inputs
// are shown as edits bound to their elements.
#pragma once

#include "platform/ie/WebBrowser.h"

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
};

class TBrowserFrame : public QMainWindow
{
  public:
    TBrowserFrame();
    TBrowserTab* AddTab(const QString& url);

  private:
    QNetworkAccessManager m_network;
    QTabWidget* m_tabs;
};

// Gives a native window its X11 class (instance and class both `name`); nothing without X11.
void SetX11Class(QWidget* widget, const char* name);
// Names a native window for tools that find windows by name.
void SetX11Name(QWidget* widget, const QString& name);

} // namespace lm
