#include "platform/ie/WebBrowser.h"

#include <algorithm>
#include <utility>

namespace lm {

IWebBrowser2::IWebBrowser2() = default;

IWebBrowser2::~IWebBrowser2()
{
    for (DWebBrowserEvents2* sink : std::exchange(m_sinks, {}))
        sink->OnQuit();
}

void IWebBrowser2::Advise(DWebBrowserEvents2* sink)
{
    if (sink && std::find(m_sinks.begin(), m_sinks.end(), sink) == m_sinks.end())
        m_sinks.push_back(sink);
}

void IWebBrowser2::Unadvise(DWebBrowserEvents2* sink)
{
    std::erase(m_sinks, sink);
}

IHTMLDocument2* IWebBrowser2::Document() const
{
    if (m_documentFails)
        throw EOleError("The object invoked has disconnected from its clients.");
    return m_document.get();
}

int IWebBrowser2::ReadyState() const
{
    if (m_readyStateFails)
        throw EOleError("The object invoked has disconnected from its clients.");
    return m_readyState;
}

void IWebBrowser2::Navigate(const QString& url, int flags, const QByteArray& postData, const QString& headers)
{
    TNavigateRequest request{url, flags, headers, postData, false};
    // As in the browser, the tab is busy from the navigation's start, so a helper can tell its
    // own submission; a cancelled one leaves it as it was.
    const bool wasBusy = m_busy;
    const int wasReady = m_readyState;
    if (!(flags & navOpenInNewTab)) {
        m_readyState = READYSTATE_LOADING;
        m_busy = true;
    }
    if (BeforeNavigate2)
        BeforeNavigate2(request);
    // A sink may unadvise itself while it is told.
    for (DWebBrowserEvents2* sink : std::vector(m_sinks))
        if (std::find(m_sinks.begin(), m_sinks.end(), sink) != m_sinks.end())
            sink->BeforeNavigate2(request);
    if (request.Cancel) {
        m_busy = wasBusy;
        m_readyState = wasReady;
        return;
    }
    if (NavigateRequested)
        NavigateRequested(request);
}

bool IWebBrowser2::LoadPage(const QUrl& url, QByteArrayView html, const TPageSource& source)
{
    // The old document goes first, so that two whole pages are never held at once.
    m_document.reset();
    m_document = ParseHTMLDocument(url, html, this, source);
    m_location = url.toString();
    m_readyState = READYSTATE_COMPLETE;
    m_busy = false;
    if (NavigateComplete2)
        NavigateComplete2(m_location);
    for (DWebBrowserEvents2* sink : std::vector(m_sinks))
        if (std::find(m_sinks.begin(), m_sinks.end(), sink) != m_sinks.end())
            sink->NavigateComplete2(m_location);
    return m_document != nullptr;
}

void IWebBrowser2::SetFaults(bool documentFails, bool readyStateFails)
{
    m_documentFails = documentFails;
    m_readyStateFails = readyStateFails;
}

} // namespace lm
