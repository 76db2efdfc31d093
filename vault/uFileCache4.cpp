/*
 * Takes single values out of item JSON and remembers computed values per band file and item. One
 * group of readers searches the raw text for a member; the other parses the whole item through
 * ParsedItem and then looks in its "overview" or "details". Missing values turn into the caller's
 * default where a reader accepts one. Category codes and kind numbers are converted through one
 * shared table. The caches are independent of the readers: a stored value carries its band file's
 * stamp and is returned only while the stamp given at lookup has the same content.
 */
#include "vault/uFileCache4.h"

#include "foundation/uConstants.h"
#include "foundation/uJSON.h"
#include "foundation/uJSONParser.h"
#include "foundation/uSettings.h"
#include "foundation/uTextHelpers.h"

#include <QFileInfo>

#include <array>

namespace lm {

namespace {

struct TCodeKind
{
    const char* Code;
    int Kind;
};

// Searched in both directions. "099" has no row, so reading it gives the caller's default, and
// kind 10 has none either and is handled separately when writing.
constexpr TCodeKind kCodes[] = {
    {"001", 1},  {"002", 2},  {"003", 3},  {"004", 4},  {"005", 5},  {"100", 6},
    {"101", 7},  {"102", 8},  {"103", 24}, {"104", 26}, {"105", 22}, {"106", 23},
    {"107", 21}, {"108", 25}, {"109", 19}, {"110", 20}, {"111", 11},
};

// A number member found by plain search (blanks around its colon as any writer puts them);
// nothing when it is missing or no whole number.
std::optional<qint64> PlainNumber(QByteArrayView text, QByteArrayView name)
{
    bool found = false;
    const QByteArray number = ExtractJSONMember(text, name, false, &found);
    bool ok = false;
    const qint64 value = number.toLongLong(&ok);
    // Both tests are needed: the member must exist and its text must convert completely, so that a
    // stored 0 stays distinct from a missing number.
    return found && ok ? std::optional<qint64>(value) : std::nullopt;
}

QByteArray PlainString(QByteArrayView text, QByteArrayView name)
{
    return ExtractJSONMember(text, name, true);
}

bool HasPlainString(QByteArrayView text, QByteArrayView name)
{
    bool found = false;
    ExtractJSONMember(text, name, true, &found);
    return found;
}

// The plain "overview" object of an item text; nullptr when there is none.
std::unique_ptr<TJSONObject> ParsedItem(QByteArrayView text)
{
    TJSONParseStatus status = TJSONParseStatus::Damaged;
    auto item = ParseJSONObject(text, &status);
    // Returns the whole item, from which callers pick the object they need. Anything but a full
    // parse is dropped, so callers must expect nullptr.
    return status == TJSONParseStatus::Parsed ? std::move(item) : nullptr;
}

} // namespace

int CategoryCodeToKind(QByteArrayView code, int defaultKind)
{
    for (const TCodeKind& row : kCodes)
        if (code == row.Code)
            return row.Kind;
    return defaultKind;
}

QByteArray KindToCategoryCode(int kind)
{
    // Only the low seven bits count: 129 becomes 1 and gives "001", while 128 becomes 0 and gives
    // "099".
    kind &= 127;
    if (kind == 0)
        return "099";
    // Kind 10 shares its code with kind 11, so it reads back as 11.
    if (kind == 10)
        return "111";
    for (const TCodeKind& row : kCodes)
        if (row.Kind == kind)
            return row.Code;
    return {};
}

QByteArray CachedItemUuid(QByteArrayView text)
{
    return PlainString(text, "uuid");
}

int CachedItemCategory(QByteArrayView text, int defaultKind)
{
    // The first of the two members that is present decides. If its code is unknown the default is
    // returned at once, without trying the other member or "typeName".
    for (QByteArrayView name : {QByteArrayView("category"), QByteArrayView("categoryUUID")})
        if (HasPlainString(text, name))
            return CategoryCodeToKind(PlainString(text, name), defaultKind);
    if (!HasPlainString(text, "typeName"))
        return defaultKind;
    return TypeNameToCategory(QString::fromUtf8(PlainString(text, "typeName")), defaultKind);
}

qint64 CachedItemCreated(QByteArrayView text, qint64 defaultTime)
{
    // The "created" member wins when it holds a whole number, even 0; otherwise "createdAt" is
    // tried before the default.
    if (const auto created = PlainNumber(text, "created"))
        return *created;
    return PlainNumber(text, "createdAt").value_or(defaultTime);
}

qint64 CachedItemUpdated(QByteArrayView text, qint64 defaultTime)
{
    if (const auto updated = PlainNumber(text, "updated"))
        return *updated;
    return PlainNumber(text, "updatedAt").value_or(defaultTime);
}

// Reads the value unquoted and accepts "true" in any letter case; any other text counts as not
// trashed.
bool CachedItemTrashed(QByteArrayView text)
{
    return ExtractJSONMember(text, "trashed", false).compare("true", Qt::CaseInsensitive) == 0;
}

QByteArray CachedItemIcon(QByteArrayView text)
{
    return PlainString(text, "icon");
}

QString ObjectUrls(const TJSONObject* object, QStringView defaultUrls)
{
    QString result = defaultUrls.toString();
    // The single "url" member replaces the default as the starting text. The entries of "URLs" are
    // then added to whichever of the two is in place.
    if (object && object->FindPair("url"))
        result = ReadJSONWideString(object, "url", defaultUrls);
    const TJSONArray* urls = nullptr;
    if (!GetJSONArray(object, "URLs", urls))
        return result;
    for (qsizetype i = 0; i < urls->Count(); ++i) {
        const TJSONObject* entry = nullptr;
        if (!GetJSONArrayObject(urls, i, entry))
            continue;
        const QString url = ReadJSONWideString(entry, "u");
        if (result.isEmpty())
            result = url;
        else if (!result.contains(url))
            result += u'\n' + url;
    }
    return result;
}

QString CachedItemTitle(QByteArrayView text, QStringView defaultTitle)
{
    // Keep the parsed item in scope for as long as the overview is used, because that pointer
    // leads into its tree.
    const auto item = ParsedItem(text);
    const TJSONObject* overview = ReadJSONObject(static_cast<const TJSONObject*>(item.get()), "overview");
    return overview && overview->FindPair("title") ? ReadJSONWideString(overview, "title", defaultTitle)
                                                   : defaultTitle.toString();
}

QString CachedItemUrls(QByteArrayView text, QStringView defaultUrls)
{
    const auto item = ParsedItem(text);
    const TJSONObject* overview = ReadJSONObject(static_cast<const TJSONObject*>(item.get()), "overview");
    return overview ? ObjectUrls(overview, defaultUrls) : defaultUrls.toString();
}

QByteArray CachedItemDetails(QByteArrayView text)
{
    const auto item = ParsedItem(text);
    const TJSONObject* details = ReadJSONObject(static_cast<const TJSONObject*>(item.get()), "details");
    // Writes the object out again from the parsed tree, so spacing may differ from the source
    // text. Without details the result is still a valid, empty object.
    return details ? JSONToText(details) : QByteArray("{}");
}

qint64 CachedItemFaveIndex(QByteArrayView text)
{
    const auto item = ParsedItem(text);
    const TJSONObject* object = item.get();
    const qint64 fave = ReadJSONInt64(object, "fave", 0);
    // A top-level "fave" of 0 counts as absent, so the overview's "faveIndex" is consulted; 0 from
    // both means no position.
    return fave != 0 ? fave : ReadJSONInt64(ReadJSONObject(object, "overview"), "faveIndex", 0);
}

QString CachedItemTags(QByteArrayView text)
{
    const auto item = ParsedItem(text);
    const TJSONArray* tags = nullptr;
    QString result;
    if (!GetJSONArray(ReadJSONObject(static_cast<const TJSONObject*>(item.get()), "overview"), "tags", tags))
        return result;
    for (qsizetype i = 0; i < tags->Count(); ++i) {
        const QString tag = JSONArrayWideStringAt(tags, i);
        if (tag.isEmpty())
            continue;
        // The separator goes in only between tags already kept, so "a", "" and "b" give two lines
        // with no blank one.
        if (!result.isEmpty())
            result += u'\n';
        result += tag;
    }
    return result;
}

QByteArray CachedItemAutosubmit(QByteArrayView text, QByteArrayView defaultPolicy)
{
    const auto item = ParsedItem(text);
    const TJSONObject* overview = ReadJSONObject(static_cast<const TJSONObject*>(item.get()), "overview");
    const QByteArray policy = overview && overview->FindPair("autosubmit")
                                  ? ReadJSONString(overview, "autosubmit")
                                  : defaultPolicy.toByteArray();
    // The default passes through the same parsing as a stored policy, so the result is one of
    // three fixed words whatever the caller supplied.
    switch (ParseAutoSubmit(QString::fromUtf8(policy))) {
    case 1:
        return "always";
    case 2:
        return "never";
    default:
        return "default";
    }
}

int FileKindOfName(const QString& path)
{
    // Only the last path component is compared, so the folder the file lies in does not matter.
    return QFileInfo(path).fileName().compare(u"folders.js", Qt::CaseInsensitive) == 0 ? 9 : 0;
}

// ---- property caches ----

std::optional<QVariant> TLmFileCache4::Lookup(const QString& bandPath, const QByteArray& uuid) const
{
    // Takes a fresh stamp on each call; a loop over many records of one band can take it once and
    // use the other overload.
    return Lookup(bandPath, uuid, GetFileStamp(bandPath));
}

std::optional<QVariant> TLmFileCache4::Lookup(const QString& bandPath, const QByteArray& uuid,
                                              const TFileStamp& bandStamp) const
{
    const auto it = m_entries.constFind(bandPath + u'|' + QString::fromLatin1(uuid));
    // An outdated entry is reported just like a missing one. It stays in the map until a new value
    // replaces it or the cache is cleared.
    if (it == m_entries.constEnd() || !it->Stamp.SameContent(bandStamp))
        return std::nullopt;
    return it->Value;
}

void TLmFileCache4::SetCachedValue(const QString& bandPath, const QByteArray& uuid, QVariant value)
{
    SetCachedValue(bandPath, uuid, std::move(value), GetFileStamp(bandPath));
}

void TLmFileCache4::SetCachedValue(const QString& bandPath, const QByteArray& uuid, QVariant value,
                                   const TFileStamp& bandStamp)
{
    // Inserting under an existing key replaces both value and stamp, which is how an outdated
    // entry becomes valid again.
    m_entries.insert(bandPath + u'|' + QString::fromLatin1(uuid), Entry{bandStamp, std::move(value)});
}

TLmFileCache4& PropertyCache4(TLmProperty4 property)
{
    // Created on the first call and shared by all callers until the program ends. The size must
    // cover the highest enum value, now 4, because the property is used directly as an index
    // without a range check.
    static std::array<TLmFileCache4, 5> caches;
    return caches[size_t(property)];
}

} // namespace lm
