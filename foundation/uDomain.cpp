/*
 * Turns URLs into lower-case hosts and registrable domains, and reads and writes a vault's
 * encrypted file of domain groups. GetDomainOfURL looks the whole URL text up in a mutex-guarded
 * cache; on a miss it runs ExtractHost and then GetBaseDomain, and stores a non-empty answer. With
 * `simple` it takes the last two labels and leaves the cache alone. Loading and saving the groups
 * share one pass phrase and one key size, which have to agree for a saved file to be read again.
 */
#include "foundation/uDomain.h"

#include "foundation/uBase64.h"
#include "foundation/uChilkat.h"
#include "foundation/uFileProcs.h"
#include "foundation/uJSON.h"
#include "foundation/uJSONParser.h"
#include "foundation/uLmCrypt3.h"
#include "foundation/uPublicSuffix.h"

#include <QDir>

#include <mutex>
#include <unordered_map>

namespace lm {

namespace {

bool IsLower(QChar c)
{
    return c >= u'a' && c <= u'z';
}

// The first character must be a letter; digits, "." and "-" may follow. "chrome-extension" passes
// and "1http" fails.
bool IsValidScheme(QStringView scheme)
{
    if (scheme.isEmpty() || !IsLower(scheme[0].toLower()))
        return false;
    for (QChar c : scheme) {
        const QChar l = c.toLower();
        if (!IsLower(l) && !(c >= u'0' && c <= u'9') && c != u'.' && c != u'-')
            return false;
    }
    return true;
}

// A drive path ("C:\...") or a network path ("\\server\...").
bool IsLocalOrUNCPath(QStringView path)
{
    // The size test comes first, because path[1] would be out of range on a shorter text.
    return (path.size() >= 2 && path[1] == u':') || path.startsWith(u"\\\\");
}

bool EndsAuthority(QChar c)
{
    return c == u'/' || c == u'?' || c == u'#' || c == u'\\';
}

// In "mail.example.com" the last dot is at 12 and the one before at 4, so the text from 5 on,
// "example.com", is the answer. A host with fewer than two dots comes back whole.
QString LastTwoLabels(const QString& host)
{
    const qsizetype last = host.lastIndexOf(u'.');
    // With `last` at 0 the start position would be -1, which Qt takes as the last character, so
    // the search would find the same dot again.
    const qsizetype previous = last > 0 ? host.lastIndexOf(u'.', last - 1) : -1;
    return previous < 0 ? host : host.mid(previous + 1);
}

// ExtractHost keeps the brackets of an IPv6 literal, so the bracket is enough to know one. The
// empty host counts as an address too, through IsIPAddress.
bool IsAddress(QStringView host)
{
    return IsIPAddress(host) || host.startsWith(u'[');
}

// Keyed by the URL text as given, so two URLs of one host take two entries. Find and Store lock
// separately: two threads may both miss and compute the same domain, and the later Store
// overwrites the earlier one.
class TDomainCache
{
  public:
    static TDomainCache& Instance()
    {
        static TDomainCache cache;
        return cache;
    }

    QString Find(const QString& url) const
    {
        std::lock_guard lock(m_lock);
        const auto it = m_domains.find(url);
        return it == m_domains.end() ? QString() : it->second;
    }

    void Store(const QString& url, const QString& domain)
    {
        std::lock_guard lock(m_lock);
        // Starting over keeps the cache bounded at the cost of a few recomputations.
        if (qsizetype(m_domains.size()) >= DomainCacheLimit)
            m_domains.clear();
        // When the map already holds 4096 entries it has just been emptied, and this entry becomes
        // the first of a new round.
        m_domains.insert_or_assign(url, domain);
    }

    qsizetype Size() const
    {
        std::lock_guard lock(m_lock);
        return qsizetype(m_domains.size());
    }

  private:
    mutable std::mutex m_lock;
    std::unordered_map<QString, QString> m_domains;
};

// Used for both decryption and encryption; files written with another size would not open.
constexpr int kEquivalenceKeyBits = 128;

} // namespace

QString ExtractHost(QStringView url)
{
    QStringView rest = url;
    const qsizetype sep = url.indexOf(u"://");
    if (sep >= 0) {
        if (!IsValidScheme(url.first(sep)))
            return {};
        rest = url.sliced(sep + 3);
    } else if (IsLocalOrUNCPath(url)) {
        return url.toString();
    }
    // The authority is cut off first, so that an "@" or ":" in the path or query is not taken for
    // user information or a port.
    qsizetype end = 0;
    while (end < rest.size() && !EndsAuthority(rest[end]))
        ++end;
    QStringView host = rest.first(end);
    const qsizetype at = host.lastIndexOf(u'@');
    if (at >= 0)
        host = host.sliced(at + 1);
    // The colons inside an IPv6 literal do not start a port: "[::1]:8080" gives "[::1]".
    if (host.startsWith(u'[')) {
        const qsizetype close = host.indexOf(u']');
        if (close >= 0)
            host = host.first(close + 1);
    } else {
        const qsizetype colon = host.indexOf(u':');
        if (colon >= 0)
            host = host.first(colon);
    }
    return host.toString().toLower();
}

bool IsIPAddress(QStringView text)
{
    for (QChar c : text)
        if (!(c >= u'0' && c <= u'9') && c != u'.')
            return false;
    return true;
}

QString GetBaseDomain(QStringView host)
{
    if (IsAddress(host))
        return host.toString();
    const QString domain = TPublicSuffixList::Instance().RegistrableDomain(host);
    return domain.isEmpty() ? host.toString() : domain;
}

QString GetLastTwoLabels(QStringView url)
{
    const QString host = ExtractHost(url);
    return IsAddress(host) ? host : LastTwoLabels(host);
}

QString GetDomainOfURL(QStringView url, bool simple)
{
    if (simple)
        return GetLastTwoLabels(url);
    const QString key = url.toString();
    TDomainCache& cache = TDomainCache::Instance();
    QString domain = cache.Find(key);
    // An empty text stands for a miss, which is why an empty domain is not stored below; such a
    // URL is worked out again on the next call.
    if (!domain.isEmpty())
        return domain;
    const QString host = ExtractHost(url);
    domain = GetBaseDomain(host);
    if (!domain.isEmpty())
        cache.Store(key, domain);
    return domain;
}

qsizetype DomainCacheSize()
{
    return TDomainCache::Instance().Size();
}

// Only the line feed ends the text, so a carriage return before it stays: "a\r\nb" gives "a\r".
QString CutAtLineBreak(QStringView text)
{
    const qsizetype lf = text.indexOf(u'\n');
    return (lf < 0 ? text : text.first(lf)).toString();
}

// Loading and saving both take the phrase from here; a changed setting would leave files already
// written unreadable.
TPassword DomainEquivalencePassPhrase()
{
    return MakePassword(BuiltInKeyToCommaBytes(DomainEquivalenceKeySetting.Default), peCommaBytes);
}

QString DomainEquivalenceFilePath(const QString& vaultFolder)
{
    return QDir(vaultFolder).filePath(QStringLiteral("config/domains"));
}

std::unique_ptr<TJSONObject> LoadDomainEquivalences(const QString& vaultFolder, int& version)
{
    if (vaultFolder.isEmpty())
        return nullptr;
    const QByteArray text = ReadFileText(DomainEquivalenceFilePath(vaultFolder));
    if (text.trimmed().isEmpty())
        return nullptr;
    ICrypt2 crypt = CreateChilkatCrypt();
    const ISecureStringA plain =
        TLmCrypt3().DecryptBase64(*crypt, text, kEquivalenceKeyBits, DomainEquivalencePassPhrase());
    // Released ahead of the checks, so that the early return below needs no release of its own.
    ReleaseChilkatCrypt(crypt);
    // The text must begin with "{" at once, without blanks before it; other decrypted text is
    // dropped before the parser sees it.
    if (!plain || !plain->Text().view().startsWith('{'))
        return nullptr;
    std::unique_ptr<TJSONObject> groups = ParseJSONObject(plain->Text().view());
    // `version` is written only once an object was parsed; on the nil returns it keeps the
    // caller's value.
    if (groups)
        version = ReadJSONInteger(groups.get(), "version", 0);
    return groups;
}

// Version 3 with one group of a.com and b.com becomes {"version":3,"values":[["a.com","b.com"]]},
// which is then encrypted and stored as base64 text.
bool SaveDomainEquivalences(const QString& vaultFolder, const QList<QStringList>& groups, int version)
{
    if (vaultFolder.isEmpty())
        return false;
    auto values = std::make_unique<TJSONArray>();
    for (const QStringList& group : groups) {
        auto domains = std::make_unique<TJSONArray>();
        for (const QString& domain : group)
            domains->Add(std::make_unique<TJSONString>(QStringView(domain), false));
        values->Add(std::move(domains));
    }
    TJSONObject root;
    root.AddPair(TJSONPair::CreateNamed("version", false, std::make_unique<TJSONNumber>(qint64(version))));
    root.AddPair(TJSONPair::CreateNamed("values", false, std::move(values)));

    ICrypt2 crypt = CreateChilkatCrypt();
    const QByteArray sealed = TLmCrypt3::EncryptToBinary(*crypt, JSONToText(&root), kEquivalenceKeyBits,
                                                         DomainEquivalencePassPhrase());
    ReleaseChilkatCrypt(crypt);
    // Without encrypted bytes or the "config" folder nothing is written, and an existing file
    // stays as it was.
    if (sealed.isEmpty() || !QDir().mkpath(QDir(vaultFolder).filePath(QStringLiteral("config"))))
        return false;
    return WriteTextFileSafely(DomainEquivalenceFilePath(vaultFolder), Base64Encode(sealed), false);
}

} // namespace lm
