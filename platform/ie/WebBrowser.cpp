#include "platform/ie/WebBrowser.h"

namespace lm {

IWebBrowser2::IWebBrowser2() = default;

IWebBrowser2::~IWebBrowser2() = default;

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
    if (BeforeNavigate2)
        BeforeNavigate2(request);
    if (request.Cancel)
        return;
    if (!(flags & navOpenInNewTab)) {
        m_readyState = READYSTATE_LOADING;
        m_busy = true;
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
    return m_document != nullptr;
}

void IWebBrowser2::SetFaults(bool documentFails, bool readyStateFails)
{
    m_documentFails = documentFails;
    m_readyStateFails = readyStateFails;
}

} // namespace lm
