// Hosts and registrable domains of URLs for login matching, security audits and icons, with a
// bounded cache, and the vault's encrypted domain-equivalence file.
#pragma once

#include <QString>
#include <QStringView>

namespace lm {

// The host of a URL in lower case, by RFC 3986: after a valid scheme and "://" (an invalid
// scheme gives ""), without user information ("user:pass@") and port, ended by "/", "?", "#"
// or "\"; an IPv6 literal keeps its brackets. A drive or network path comes back unchanged.
QString ExtractHost(QStringView url);

// Only digits and dots (the empty text counts).
bool IsIPAddress(QStringView text);

// The registrable domain of a lower-case host by the public-suffix list; the host itself when
// it is an address, a public suffix or not a well-formed name.
QString GetBaseDomain(QStringView host);

// The URL's host with everything up to and including its second dot from the right removed;
// an address stays whole.
QString GetLastTwoLabels(QStringView url);

// The domain logins are matched by: an address as it is, else the host's registrable domain
// (GetBaseDomain). With `simple`, GetLastTwoLabels. Answers are cached per URL.
QString GetDomainOfURL(QStringView url, bool simple = false);
// The number of URLs the cache holds now; it never holds more than DomainCacheLimit.
qsizetype DomainCacheSize();
inline constexpr qsizetype DomainCacheLimit = 4096;

// The text before its first line feed.
QString CutAtLineBreak(QStringView text);

} // namespace lm
