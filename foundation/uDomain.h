// Hosts and registrable domains of URLs for login matching, security audits and icons, with a
// bounded cache, and the vault's encrypted domain-equivalence file.
#pragma once

#include "foundation/uByteStrings.h"
#include "foundation/uConstants.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <memory>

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

class TJSONObject;

// The pass phrase of every vault's domain-equivalence file. It is fixed by the file format:
// copies of the program read each other's files with it, and it protects nothing. Its items
// are read in decimal modulo 256 ("917" is byte 149, "052" byte 52).
inline constexpr TBuiltInStringSetting DomainEquivalenceKeySetting{
    "DomainEquivalenceKey", "917,1,734,91,052,38,68,39,397,281,0,02,960,186,19,257,"
                            "49,864,30,163,815,17,187,396,6,576,000,24,773,40,904,39"};
// The pass phrase as a password of 32 bytes.
TPassword DomainEquivalencePassPhrase();

// The file "config/domains" of a vault folder.
QString DomainEquivalenceFilePath(const QString& vaultFolder);

// The vault's domain groups, {"version":N,"values":[[main, other, ...], ...]}, with the stored
// version in `version` (0 when there is none). Nil when the folder is empty, or the file is
// missing, empty, damaged or does not hold a JSON object.
std::unique_ptr<TJSONObject> LoadDomainEquivalences(const QString& vaultFolder, int& version);

// Writes the groups (each its main domain followed by the domains that count as the same site)
// and the version, replacing the file whole; true when it was written.
bool SaveDomainEquivalences(const QString& vaultFolder, const QList<QStringList>& groups, int version);

} // namespace lm
