/*
 * Sends the update check's requests and follows the redirects they meet. The base class passes one
 * request to the shared client; the derived class repeats it in a loop, working out each next URL
 * with UpdateRedirectTarget until an answer is final or a redirect is refused.
 */
#include "integration/VqWebUpdate.h"

#include "foundation/uTranslate.h"

namespace lm {

bool TVqStreamSecHTTP::HTTPMethod(QByteArrayView method, QString& url)
{
    return RequestWithRetry(method, url);
}

QString TVqStreamSecHTTP::StatusText() const
{
    for (const QByteArray& line : Headers())
        if (line.startsWith("HTTP/")) {
            const QList<QByteArray> parts = line.split(' ');
            // In "HTTP/1.1 404 Not Found" the phrase starts at 8 + 3 + 2 = 13, which keeps its own
            // blanks. A line without a phrase gives an empty text.
            return parts.size() > 2
                       ? QString::fromUtf8(line.mid(parts[0].size() + parts[1].size() + 2)).trimmed()
                       : QString();
        }
    return {};
}

void TVqHTTP::SetProgressHandler(TProgressHandler handler)
{
    SetProgress(std::move(handler));
}

QString UpdateRedirectTarget(const QString& current, const QString& location)
{
    if (!location.startsWith(u'/'))
        return location;
    const qsizetype scheme = current.indexOf(u"://");
    if (scheme < 0)
        return location;
    qsizetype end = current.size();
    for (const QChar stop : {u'/', u':', u'?'}) {
        // Starting behind "://" skips the scheme's own colon and slashes.
        const qsizetype at = current.indexOf(stop, scheme + 3);
        if (at >= 0)
            end = std::min(end, at);
    }
    return current.left(end) + location;
}

bool TVqHTTP::HTTPMethod(QByteArrayView method, QString& url)
{
    m_redirectError.clear();
    for (int hops = 0;; ++hops) {
        // The qualified name is needed: a plain call would come back to this override and recurse.
        if (!TVqStreamSecHTTP::HTTPMethod(method, url))
            return false;
        if (ResultCode() != 301 && ResultCode() != 302)
            return true;
        const QString location = QString::fromUtf8(HeaderValue("Location"));
        if (location.isEmpty() || location == url)
            return true;
        const QString next = UpdateRedirectTarget(url, location);
        // Ten redirects are followed and the eleventh fails. Both refusals come before url is
        // changed, so it still names the last URL asked for.
        if (hops >= kMaxRedirects) {
            m_redirectError = Translate("Too many redirects.");
            return false;
        }
        if (url.startsWith(u"https:", Qt::CaseInsensitive) &&
            !next.startsWith(u"https:", Qt::CaseInsensitive)) {
            m_redirectError = Translate("The server redirected to an unprotected address.");
            return false;
        }
        url = next;
    }
}

} // namespace lm
