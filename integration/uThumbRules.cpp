/*
 * Decides from bytes and strings alone how a site's icon is found, addressed and recognised; it
 * opens no connection and keeps no state between calls. FindFaviconLink takes a link out of a
 * page, ResolveFaviconLink makes it absolute, and IsAllowedLinkTarget judges an absolute address
 * against the page that supplied it. Picture data goes through SniffPictureKind, which
 * PngHeaderSize also consults before it reads a size. A search or parse that finds nothing gives
 * an empty value, nullopt or Unknown.
 */
#include "integration/uThumbRules.h"

#include "foundation/uDomain.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>

namespace lm {

namespace {

// The caller must make sure that four bytes follow `at`. The step through quint8 keeps a byte such
// as 0x89 from being sign-extended into the higher bits.
quint32 BigEndian32(QByteArrayView bytes, qsizetype at)
{
    const auto b = [&](qsizetype i) { return quint32(quint8(bytes[at + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

qsizetype IndexOfNoCase(QByteArrayView text, QByteArrayView what, qsizetype from = 0)
{
    if (from < 0)
        from = 0;
    for (qsizetype i = from; i + what.size() <= text.size(); ++i)
        if (text.sliced(i, what.size()).compare(what, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// The last occurrence that begins before `before`.
qsizetype LastIndexOfNoCase(QByteArrayView text, QByteArrayView what, qsizetype before)
{
    // The start is capped so that sliced() stays inside the text; a `what` longer than the text
    // makes it negative and skips the loop.
    for (qsizetype i = std::min(before, text.size() - what.size()); i >= 0; --i)
        if (i < before && text.sliced(i, what.size()).compare(what, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// The quoted value right after "href=" at `href`.
QByteArray QuotedAfterHref(QByteArrayView page, qsizetype href)
{
    const qsizetype quoteAt = href + 5;
    if (quoteAt >= page.size())
        return {};
    const char quote = page[quoteAt];
    const qsizetype end = page.indexOf(quote, quoteAt + 1);
    if (end < 0)
        return {};
    return page.sliced(quoteAt + 1, end - quoteAt - 1).toByteArray();
}

bool IsInternalAddress(const QString& host)
{
    if (host.compare(u"localhost", Qt::CaseInsensitive) == 0 ||
        host.endsWith(u".localhost", Qt::CaseInsensitive))
        return true;
    QString bare = host;
    // URLs write an IPv6 host in brackets, which QHostAddress does not parse: "[::1]" becomes
    // "::1".
    if (bare.startsWith(u'[') && bare.endsWith(u']'))
        bare = bare.mid(1, bare.size() - 2);
    QHostAddress address;
    if (!address.setAddress(bare)) {
        // Shortened or numeric forms ("127.1", "2130706433") that a resolver still takes.
        return !bare.isEmpty() && std::all_of(bare.begin(), bare.end(), [](QChar c) {
            return c.isDigit() || c == u'.' || c == u'x' || c == u'X';
        });
    }
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        bool mapped = false;
        const quint32 v4 = address.toIPv4Address(&mapped);
        if (mapped)
            address = QHostAddress(v4);
    }
    return address.isLoopback() || address.isLinkLocal() || address.isSiteLocal() ||
           address.isUniqueLocalUnicast() || address.isNull() || address.isMulticast() ||
           address.isEqual(QHostAddress::AnyIPv4) || address.isEqual(QHostAddress::AnyIPv6) ||
           address.isInSubnet(QHostAddress(QStringLiteral("10.0.0.0")), 8) ||
           address.isInSubnet(QHostAddress(QStringLiteral("172.16.0.0")), 12) ||
           address.isInSubnet(QHostAddress(QStringLiteral("192.168.0.0")), 16) ||
           address.isInSubnet(QHostAddress(QStringLiteral("100.64.0.0")), 10) ||
           address.isInSubnet(QHostAddress(QStringLiteral("0.0.0.0")), 8);
}

} // namespace

TPictureKind SniffPictureKind(QByteArrayView bytes)
{
    const qsizetype n = bytes.size();
    const auto at = [&](qsizetype i) { return quint8(bytes[i]); };
    // The little-endian word at offset 2 must be 0 or 1. A PNG has 4E 47 there, which gives
    // 0x474E, and JPEG 2000 has 00 0C, which gives 0x0C00, so both get past this first test.
    if (n >= 6 && (at(2) | at(3) << 8) < 2)
        return TPictureKind::Icon;
    if (n >= 8 && bytes.first(8) == QByteArrayView("\x89PNG\r\n\x1a\n", 8))
        return TPictureKind::Png;
    if (n >= 4 && bytes.first(4) == "GIF8")
        return TPictureKind::Gif;
    if (n >= 14 && bytes.first(2) == "BM")
        return TPictureKind::Bitmap;
    if (n >= 2 && at(0) == 0xFF && at(1) == 0xD8)
        return TPictureKind::Jpeg;
    if (n >= 8 && bytes.first(7) == QByteArrayView("\x00\x00\x00\x0C\x6A\x50\x20", 7))
        return TPictureKind::Jpeg2000;
    return TPictureKind::Unknown;
}

std::optional<QSize> PngHeaderSize(QByteArrayView bytes)
{
    // After the 8-byte signature come the chunk's length at 8, its type at 12, the width at 16 and
    // the height at 20, so 24 bytes suffice.
    if (bytes.size() < 24 || SniffPictureKind(bytes) != TPictureKind::Png || bytes.sliced(12, 4) != "IHDR")
        return std::nullopt;
    const quint32 width = BigEndian32(bytes, 16);
    const quint32 height = BigEndian32(bytes, 20);
    // QSize holds int, so a larger value would turn negative in the cast. Zero passes and is left
    // to the caller.
    if (width > 0x7FFFFFFF || height > 0x7FFFFFFF)
        return std::nullopt;
    return QSize(int(width), int(height));
}

QByteArray FindFaviconLink(QByteArrayView page)
{
    // A literal favicon.ico goes ahead of the rel markers. The next quote closes the value and the
    // nearest same quote before the name opens it: href="/favicon.ico?v=2" yields
    // /favicon.ico?v=2.
    const qsizetype favicon = IndexOfNoCase(page, "favicon.ico");
    if (favicon >= 0) {
        qsizetype quoteAt = -1;
        for (qsizetype i = favicon + 11; i < page.size(); ++i)
            if (page[i] == '"' || page[i] == '\'') {
                quoteAt = i;
                break;
            }
        if (quoteAt >= 0) {
            const qsizetype open = page.first(favicon).lastIndexOf(page[quoteAt]);
            if (open >= 0)
                return page.sliced(open + 1, quoteAt - open - 1).toByteArray();
        }
    }
    // The first marker present, in the order of this list and not of the page, decides the result.
    for (const QByteArrayView marker :
         {QByteArrayView("shortcut icon"), QByteArrayView("rel='icon'"), QByteArrayView("rel=\"icon\"")}) {
        const qsizetype found = IndexOfNoCase(page, marker);
        if (found < 0)
            continue;
        const qsizetype start = found + marker.size();
        const qsizetype href = IndexOfNoCase(page, "href=", start);
        const qsizetype close = page.indexOf('>', start);
        // An href beyond the tag's '>' would belong to a later element.
        if (href >= 0 && (close < 0 || href < close))
            return QuotedAfterHref(page, href);
        // The href may also stand before the marker, as in <link href="/i.png" rel="icon">; the
        // last '<' must precede it, which shows that both are in one tag.
        const qsizetype backHref = LastIndexOfNoCase(page, "href=", start);
        const qsizetype open = page.first(start).lastIndexOf('<');
        if (backHref >= 0 && open >= 0 && open < backHref)
            return QuotedAfterHref(page, backHref);
        return {};
    }
    return {};
}

QString UrlOrigin(const QString& url)
{
    const qsizetype scheme = url.indexOf(u"://");
    if (scheme < 0)
        return {};
    qsizetype end = url.size();
    for (const QChar stop : {u'/', u'?', u'#'}) {
        const qsizetype at = url.indexOf(stop, scheme + 3);
        if (at >= 0)
            end = std::min(end, at);
    }
    return url.left(end);
}

QString ResolveFaviconLink(const QString& pageUrl, const QString& link)
{
    if (link.startsWith(u"//")) {
        QString scheme = pageUrl.left(pageUrl.indexOf(u"://") + 3);
        while (scheme.endsWith(u'/'))
            scheme.chop(1);
        return scheme + link;
    }
    if (link.startsWith(u'/'))
        return UrlOrigin(pageUrl) + link;
    if (link.contains(u"://"))
        return link;
    // Only the path decides between a file name and a folder: the dots of the host do not.
    const QString origin = UrlOrigin(pageUrl);
    QString path = pageUrl.mid(origin.size());
    // The query goes first, so that a dot or slash in "?v=1.2" has no say below.
    const qsizetype query = path.indexOf(QRegularExpression(QStringLiteral("[?#]")));
    if (query >= 0)
        path.truncate(query);
    const qsizetype slash = path.lastIndexOf(u'/');
    const qsizetype dot = path.lastIndexOf(u'.');
    // With the link "i.png", "/docs/index.html" gives "/docs/i.png"; "/docs" has no dot after its
    // slash, counts as a folder and gives the same.
    if (dot > slash && slash >= 0)
        return origin + path.left(slash + 1) + link;
    if (!path.endsWith(u'/'))
        path += u'/';
    return origin + path + link;
}

// The target must already be absolute: a relative link has no scheme and is refused.
bool IsAllowedLinkTarget(const QString& pageUrl, const QString& target)
{
    const QUrl url(target, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty())
        return false;
    if (!IsInternalAddress(ExtractHost(target)))
        return true;
    return IsInternalAddress(ExtractHost(pageUrl));
}

} // namespace lm
