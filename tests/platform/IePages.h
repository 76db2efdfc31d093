// Small hand-written pages in a browser of the object model: the first page is shown, the
// others are the addresses its frames load.
#pragma once

#include "platform/ie/WebBrowser.h"

#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace lm::test {

using TPages = std::vector<std::pair<QString, QByteArray>>;

inline TPageSource PagesSource(const TPages& pages)
{
    std::map<QString, QByteArray> byUrl(pages.begin(), pages.end());
    return [byUrl](const QUrl& url) -> std::optional<QByteArray> {
        const auto it = byUrl.find(url.toString());
        if (it == byUrl.end())
            return std::nullopt;
        return it->second;
    };
}

inline std::unique_ptr<IWebBrowser2> OpenPages(const TPages& pages, bool crossOriginReadable = false)
{
    auto browser = std::make_unique<IWebBrowser2>();
    browser->SetCrossOriginFramesReadable(crossOriginReadable);
    browser->LoadPage(QUrl(pages.front().first), pages.front().second, PagesSource(pages));
    return browser;
}

inline std::unique_ptr<IWebBrowser2> OpenPage(const QByteArray& html,
                                              const QString& url = "http://bank.example/login")
{
    return OpenPages({{url, html}});
}

// The element whose "id" is `id`, in the page or its readable frames.
inline IHTMLElement* ById(IHTMLDocument2* document, const QString& id)
{
    if (!document)
        return nullptr;
    for (IHTMLElement* e : document->all())
        if (e->RawAttribute(u"id") == id)
            return e;
    for (IHTMLWindow2* frame : document->frames()) {
        if (frame->IsDenied())
            continue;
        if (IHTMLElement* e = ById(frame->document(), id))
            return e;
    }
    return nullptr;
}

inline IHTMLElement* ById(IWebBrowser2& browser, const QString& id)
{
    return ById(browser.TopDocument(), id);
}

} // namespace lm::test
