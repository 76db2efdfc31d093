/*
 * Turns proxy settings from two sources into a host and a port: registry values, read afresh on
 * each call, and environment variables. The environment's variables are first rewritten as one
 * list of "scheme=address" entries for ParseProxyList, while registry text goes to
 * ParseSystemProxyServer. Both end in SplitProxyAddress, which decides whether an address is
 * valid. Reading the registry's server does not look at its switch, so a caller that cares asks
 * IsSystemProxyEnabled as well. IsProxyBypassed works on text alone and takes the bypass list the
 * environment reader fills.
 */
#include "foundation/VqProxy.h"

#include "platform/win/WinRegistry.h"

#include <QList>

namespace lm {

namespace {

const QString kInternetSettings =
    QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");

bool IsHostCharacter(QChar c)
{
    // Letters and digits of any script pass, so names outside ASCII are accepted; blanks, "/", "@"
    // and "=" are not.
    return c.isLetterOrNumber() || c == u'.' || c == u'-' || c == u'_';
}

bool IsIPv6Character(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F') || c == u':' ||
           c == u'.';
}

bool IsValidPort(QStringView port)
{
    // Digits alone: the number reader stops at a NUL and takes what came before it.
    if (port.isEmpty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return false;
    // With at most five digits the value is at most 99999, so the conversion cannot overflow.
    // Leading zeros pass: "00080" is port 80.
    const int number = port.toInt();
    return number >= 1 && number <= 65535;
}

bool IsValidIPv6(QStringView inner)
{
    return inner.contains(u':') && std::all_of(inner.begin(), inner.end(), IsIPv6Character);
}

// The entries of a list separated by blanks, commas or semicolons.
QList<QStringView> ListEntries(QStringView list)
{
    // The entries are views into the list's text, which must outlive them.
    QList<QStringView> entries;
    qsizetype begin = 0;
    // The loop goes one step past the end so that the last entry is closed without a separator
    // after it. Empty stretches are dropped: "a;;b" gives two entries.
    for (qsizetype i = 0; i <= list.size(); ++i) {
        if (i < list.size() && list[i] != u' ' && list[i] != u',' && list[i] != u';' && list[i] != u'\t')
            continue;
        if (i > begin)
            entries.append(list.sliced(begin, i - begin));
        begin = i + 1;
    }
    return entries;
}

// "*" stands for any text; the rest compares without regard to letter case.
bool WildcardMatch(QStringView text, QStringView pattern)
{
    // `star` is the last "*" met and `resume` the text offset where the piece after it was last
    // tried; a mismatch tries that piece one character further on. For "a.b.com" against "*.com"
    // the "." at offset 1 fits, "b" fails against "c", and the retries succeed from offset 3.
    qsizetype t = 0, p = 0, star = -1, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == u'*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p].toLower() == text[t].toLower()) {
            ++p;
            ++t;
        } else if (star >= 0) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    // The text is used up, so what is left of the pattern must be stars, which may stand for
    // nothing.
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

QStringView WithoutBrackets(QStringView host)
{
    if (host.size() >= 2 && host.startsWith(u'[') && host.endsWith(u']'))
        return host.sliced(1, host.size() - 2);
    return host;
}

// An environment proxy "[http://][user:password@]host[:port][/]" as a list entry's address;
// empty for another scheme, whose proxies this client does not speak.
QString EnvironmentAddress(const QString& value)
{
    QString text = value.trimmed();
    const qsizetype scheme = text.indexOf(u"://");
    if (scheme >= 0) {
        if (text.first(scheme).compare(u"http", Qt::CaseInsensitive) != 0)
            return {};
        text.remove(0, scheme + 3);
    }
    // The path goes before the user part is looked for, so an "@" in the path is not taken for the
    // end of a password.
    const qsizetype slash = text.indexOf(u'/');
    if (slash >= 0)
        text.truncate(slash);
    // The last "@" counts, since a password may hold one itself: "user:p@ss@host:3128" gives
    // "host:3128".
    const qsizetype at = text.lastIndexOf(u'@');
    if (at >= 0)
        text.remove(0, at + 1);
    return text;
}

QString Environment(const char* lower, const char* upper)
{
    QString value = qEnvironmentVariable(lower);
    // An empty variable counts as unset. A null `upper` means there is no second name to try.
    if (value.isEmpty() && upper)
        value = qEnvironmentVariable(upper);
    return value;
}

} // namespace

bool SplitProxyAddress(QStringView text, QString& host, QString& port)
{
    // Cleared first so that every refusal below leaves both empty. `text` must therefore not be a
    // view into either of them.
    host.clear();
    port.clear();
    text = text.trimmed();
    QStringView h = text;
    QStringView p;
    // "[::1]:8080" splits into "[::1]" and "8080"; anything but a colon after the bracket is
    // refused.
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close < 0)
            return false;
        h = text.first(close + 1);
        const QStringView rest = text.sliced(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(u':'))
            return false;
        p = rest.isEmpty() ? QStringView() : rest.sliced(1).trimmed();
        if (!IsValidIPv6(WithoutBrackets(h)))
            return false;
    } else if (text.count(u':') > 1) {
        // Two or more colons without brackets are read as an address throughout: "::1:8080" has no
        // port of its own.
        if (!IsValidIPv6(text))
            return false;
        h = text; // a bare IPv6 address has no port
    } else {
        const qsizetype colon = text.indexOf(u':');
        if (colon >= 0) {
            h = text.first(colon).trimmed();
            p = text.sliced(colon + 1).trimmed();
        }
        if (h.isEmpty() || !std::all_of(h.begin(), h.end(), IsHostCharacter))
            return false;
    }
    // This covers "host:" as well as "host".
    if (p.isEmpty())
        p = u"80";
    if (!IsValidPort(p))
        return false;
    // A bare IPv6 address gains its brackets here, so that host, colon and port can be joined
    // again without doubt about where the port starts.
    host = h.startsWith(u'[') || !h.contains(u':') ? h.toString() : u'[' + h.toString() + u']';
    port = p.toString();
    return true;
}

bool IsSystemProxyEnabled()
{
    TRegistry registry(HKEY_CURRENT_USER);
    if (!registry.OpenKeyReadOnly(kInternetSettings))
        return false;
    const std::optional<TRegValue> value = registry.ReadValue(QStringLiteral("ProxyEnable"));
    if (!value)
        return false;
    // On when at least one byte is not zero, whatever the byte order or width. Empty data has no
    // such byte and counts as off.
    if (value->Type == REG_DWORD || value->Type == REG_QWORD)
        return value->Data.count('\0') != value->Data.size();
    if (value->Type == REG_BINARY)
        return !value->Data.isEmpty() && value->Data[0] != '\0';
    return false;
}

bool ParseSystemProxyServer(QStringView value, bool ftp, QString& host, QString& port)
{
    const QStringView marker = ftp ? QStringView(u"ftp=") : QStringView(u"http=");
    QStringView text = value;
    // When the marker is absent the whole value is tried. A list that names only other schemes
    // then fails in SplitProxyAddress, because "=" is neither a host character nor part of an IPv6
    // address or a port.
    const qsizetype at = value.indexOf(marker, 0, Qt::CaseInsensitive);
    if (at >= 0) {
        text = value.sliced(at + marker.size());
        const qsizetype end = text.indexOf(u';');
        if (end >= 0)
            text.truncate(end);
    }
    return SplitProxyAddress(text, host, port);
}

bool ReadSystemProxyServer(QString& host, QString& port, bool ftp)
{
    host.clear();
    port.clear();
    TRegistry registry(HKEY_CURRENT_USER);
    if (!registry.OpenKeyReadOnly(kInternetSettings))
        return false;
    const std::optional<TRegValue> value = registry.ReadValue(QStringLiteral("ProxyServer"));
    if (!value || (value->Type != REG_SZ && value->Type != REG_EXPAND_SZ))
        return false;
    // NULs are removed because a terminator kept in the data would make the host or port check
    // fail.
    return ParseSystemProxyServer(QString::fromUtf8(value->Data).remove(QChar(0)), ftp, host, port);
}

TProxySetting ParseProxyList(QStringView list, QStringView bypass, QStringView scheme)
{
    TProxySetting setting;
    QStringView chosen;
    const QString prefix = scheme.toString() + u'=';
    // An entry for the scheme ends the search, while plain entries overwrite one another. "a:1
    // http=b:2 c:3" gives b:2 for http and c:3 for ftp.
    for (QStringView entry : ListEntries(list)) {
        if (entry.startsWith(prefix, Qt::CaseInsensitive)) {
            chosen = entry.sliced(prefix.size());
            break;
        }
        if (!entry.contains(u'='))
            chosen = entry;
    }
    // A malformed choice leaves the host empty; no other entry is tried in its place.
    if (!chosen.isEmpty())
        SplitProxyAddress(chosen, setting.Host, setting.Port);
    QStringList bypassed;
    for (QStringView entry : ListEntries(bypass))
        bypassed.append(entry.toString());
    setting.Bypass = bypassed.join(u',');
    return setting;
}

bool GetWinInetProxy(QStringView scheme, TProxySetting& setting)
{
    // Like curl and most programs, the upper-case HTTP_PROXY is not read: a web server's
    // CGI programs get it from a request header.
    struct TVariable
    {
        const char* Scheme;
        const char* Lower;
        const char* Upper;
    };
    static constexpr TVariable variables[] = {{"http", "http_proxy", nullptr},
                                              {"https", "https_proxy", "HTTPS_PROXY"},
                                              {"ftp", "ftp_proxy", "FTP_PROXY"}};
    QStringList entries;
    for (const TVariable& v : variables) {
        const QString address = EnvironmentAddress(Environment(v.Lower, v.Upper));
        if (!address.isEmpty())
            entries.append(QString::fromLatin1(v.Scheme) + u'=' + address);
    }
    // Without a "scheme=" prefix this entry serves the schemes that have no entry of their own,
    // including one whose variable EnvironmentAddress turned down.
    const QString all = EnvironmentAddress(Environment("all_proxy", "ALL_PROXY"));
    if (!all.isEmpty())
        entries.append(all);
    setting = ParseProxyList(entries.join(u' '), Environment("no_proxy", "NO_PROXY"), scheme);
    if (setting.Host.isEmpty()) {
        // ParseProxyList fills the bypass list even when it finds no host, so the whole setting is
        // reset.
        setting = {};
        return false;
    }
    return true;
}

bool IsProxyBypassed(QStringView host, QStringView bypass)
{
    const QStringView bare = WithoutBrackets(host);
    if (bare.isEmpty())
        return false;
    for (QStringView entry : ListEntries(bypass)) {
        if (entry == u"*")
            return true;
        if (entry.compare(u"<local>", Qt::CaseInsensitive) == 0) {
            // The colon test keeps IPv6 addresses, which have no dot either, from counting as
            // local names.
            if (!bare.contains(u'.') && !bare.contains(u':'))
                return true;
            continue;
        }
        const QStringView pattern = WithoutBrackets(entry);
        if (pattern.contains(u'*')) {
            if (WildcardMatch(bare, pattern))
                return true;
            continue;
        }
        const QStringView domain = pattern.startsWith(u'.') ? pattern.sliced(1) : pattern;
        if (bare.compare(domain, Qt::CaseInsensitive) == 0)
            return true;
        // The character before the suffix must be a dot. For "notexample.org" and "example.org" it
        // is the one at 14 - 11 - 1 = 2, a "t", so the host is not below that domain.
        if (bare.size() > domain.size() && bare.endsWith(domain, Qt::CaseInsensitive) &&
            bare[bare.size() - domain.size() - 1] == u'.')
            return true;
    }
    return false;
}

QString GetSystemAutoConfigURL()
{
    TRegistry registry(HKEY_CURRENT_USER);
    if (!registry.OpenKeyReadOnly(kInternetSettings))
        return {};
    const std::optional<TRegValue> value = registry.ReadValue(QStringLiteral("AutoConfigURL"));
    if (!value || (value->Type != REG_SZ && value->Type != REG_EXPAND_SZ))
        return {};
    return QString::fromUtf8(value->Data).remove(QChar(0)).trimmed();
}

} // namespace lm
