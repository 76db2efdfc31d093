// Pages read into the browser object model: HTML parsed by gumbo, frames loaded from the same
// source, within bounds that keep a hostile page from exhausting memory or the stack.
#pragma once

#include "platform/ie/MsHtml.h"

#include <QByteArrayView>

#include <functional>
#include <optional>

namespace lm {

// The bytes of the page at an address; nullopt when it cannot be had.
using TPageSource = std::function<std::optional<QByteArray>(const QUrl& url)>;

// A page (its frames included) above this size is not loaded.
inline constexpr qint64 kMaxPageBytes = 16 * 1024 * 1024;
// Frames nested deeper than this stay empty.
inline constexpr int kMaxFrameDepth = 8;

// file: addresses read from disk, up to the page bound; nothing else.
TPageSource FilePageSource();

// The document of `html` at `url`, its frames of the same origin loaded through `source`
// (which may be empty); nullptr when the page is above the bound.
std::unique_ptr<IHTMLDocument2> ParseHTMLDocument(const QUrl& url, QByteArrayView html, IWebBrowser2* browser,
                                                  const TPageSource& source);

} // namespace lm
