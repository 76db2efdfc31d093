// The rules of the icon downloader that need no network: picture kinds by their first bytes,
// a PNG's declared size, the favicon link of a page, its resolution against the page's
// address, and which addresses a page may send us to.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QSize>
#include <QString>

#include <optional>

namespace lm {

enum class TPictureKind { Unknown, Icon, Png, Gif, Bitmap, Jpeg, Jpeg2000 };

// The kind a stream's first bytes announce.
TPictureKind SniffPictureKind(QByteArrayView bytes);

// Width and height from the IHDR chunk, read as the full 32-bit values; nothing when the
// bytes do not begin as a PNG with its IHDR.
std::optional<QSize> PngHeaderSize(QByteArrayView bytes);

// The favicon link a page's text names; empty when it names none.
QByteArray FindFaviconLink(QByteArrayView page);

// Scheme and host (with its port) of a URL, without a trailing "/"; empty when it has no "://".
QString UrlOrigin(const QString& url);

// The link made absolute against the page's URL: "//" takes the page's scheme, "/" its
// origin, a relative link replaces a file name or follows a folder; an absolute one stays.
QString ResolveFaviconLink(const QString& pageUrl, const QString& link);

// A page-supplied address we may fetch: http or https only, and never a loopback, link-local
// or private address unless the page itself is on one.
bool IsAllowedLinkTarget(const QString& pageUrl, const QString& target);

} // namespace lm
