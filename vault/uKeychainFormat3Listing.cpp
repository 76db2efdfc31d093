// Listing a tervakeychain vault: the per-text queries the vault object asks of every item file,
// and the per-item getters that read one item file, with their process-wide value caches.
#include "vault/uKeychainFormat3.h"

#include "foundation/uConstants.h"
#include "foundation/uExceptions.h"
#include "foundation/uFileProcs.h"
#include "foundation/uJSONParser.h"
#include "foundation/uLmFileCache.h"
#include "foundation/uParallel.h"
#include "foundation/uRandom.h"
#include "foundation/uSettings.h"
#include "foundation/uTextHelpers.h"
#include "vault/uVaultFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <typeinfo>

namespace lm {

namespace {

// Handed to the shared helpers that take a format kind: the item file candidate test, the kind
// test and the two text tests below.
constexpr int kFormatKind = 0;

// The "url" of each entry of the details' "URLs", one a line.
QString UrlLinesOfDetails(const TJSONObject* details)
{
    const TJSONArray* list = nullptr;
    QStringList lines;
    if (GetJSONArray(details, "URLs", list))
        for (qsizetype i = 0; i < JSONArrayCount(list); ++i) {
            const TJSONObject* entry = nullptr;
            // An entry that is not an object still adds an empty line, so the lines keep the
            // places of the entries.
            lines << (GetJSONArrayObject(list, i, entry) ? ReadJSONWideString(entry, "url") : QString());
        }
    QString urls = lines.join(u'\n');
    // Blank lines are cut at the end alone: entries "a", "", "b", "" give "a", a blank line and
    // "b".
    while (urls.endsWith(u'\n'))
        urls.chop(1);
    return urls;
}

// Raw values as the JSON reader would find them, whatever blanks the writer put around colons.
QByteArray RawText(QByteArrayView text, const char* key)
{
    return ExtractJSONMember(text, key, true);
}

// The counterpart of RawText for values without quotes; the last argument of ExtractJSONMember is
// what tells the two apart.
QByteArray RawNumber(QByteArrayView text, const char* key)
{
    return ExtractJSONMember(text, key, false);
}

// The default comes back whenever toLongLong refuses the bytes: nothing found, a fraction such as
// 12.5, or a number too large for 64 bits.
qint64 RawInt64(QByteArrayView text, const char* key, qint64 defaultValue)
{
    bool ok = false;
    const qint64 value = RawNumber(text, key).toLongLong(&ok);
    return ok ? value : defaultValue;
}

// Byte-exact: "{}" counts as empty, "{ }" does not.
bool IsEmptyText(QByteArrayView text)
{
    return text.isEmpty() || text == "{}";
}

QString RawTypeName(QByteArrayView text)
{
    return QString::fromUtf8(RawText(text, "typeName"));
}

// An empty text counts as a system text, so the queries that pass over system texts pass over
// empty files too. The two type names must match whole; a folder's type is therefore not a system
// text here.
bool IsSystemText(QByteArrayView text)
{
    if (IsEmptyText(text))
        return true;
    const QString type = RawTypeName(text);
    return type.compare(u"system.Tombstone", Qt::CaseInsensitive) == 0 ||
           type.compare(u"system.sync.Point", Qt::CaseInsensitive) == 0;
}

// Searches the bytes and does not parse, so it also answers for a text that is not valid JSON. For
// "trashed": TRUE the search finds the key, steps over quote, colon and blank, and compares four
// bytes without regard to case.
bool IsTrashedText(QByteArrayView text)
{
    static const QByteArrayView key("trashed");
    // A hit that is not a key, or whose value is not true, does not end the search; it goes on one
    // byte further.
    for (qsizetype at = text.indexOf(key); at >= 0; at = text.indexOf(key, at + 1)) {
        qsizetype i = at + key.size();
        // The length test comes first because the next two tests read the bytes at i and i + 1.
        if (i + 1 >= text.size() || (text[i] != '"' && text[i] != '\'') || text[i + 1] != ':')
            continue;
        i += 2;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
            ++i;
        // The piece is cut to what is left, so a text that ends right after the colon compares a
        // shorter piece and fails instead of reading past the end.
        if (text.sliced(i)
                .first(std::min<qsizetype>(4, text.size() - i))
                .compare("true", Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// CategoryToTypeName of every kind, made once: the facts of every text test them all.
const QString& KindTypeName(int kind, bool group)
{
    // The language makes sure that a local static is built once even when several threads arrive
    // together, as the parallel steps of MemoTexts can through ReadFacts and KeptAlike.
    static const std::array<std::array<QString, 2>, LmItemKindCount> names = [] {
        std::array<std::array<QString, 2>, LmItemKindCount> made;
        for (int k = 0; k < LmItemKindCount; ++k)
            made[std::size_t(k)] = {CategoryToTypeName(k), CategoryToTypeName(k, true)};
        return made;
    }();
    // Static because a reference to it is returned for a kind out of range.
    static const QString none;
    return kind >= 0 && kind < LmItemKindCount ? names[std::size_t(kind)][group ? 1 : 0] : none;
}

// The kind test of the listings: with `exact` the type name must begin with the kind's; without
// it, with the kind's group name, and the item must belong to the kind's group.
bool PassesKindTest(int kind, bool exact, const QString& type)
{
    // Keeps the low seven bits, so 130 is tested as kind 2. PassesKind masks in the same way; the
    // two must agree.
    kind &= 127;
    // The test for an empty name is needed because every string starts with the empty string: a
    // kind without a name would otherwise match each type.
    if (exact)
        return !KindTypeName(kind, false).isEmpty() &&
               type.startsWith(KindTypeName(kind, false), Qt::CaseInsensitive);
    const QString& group = KindTypeName(kind, true);
    if (group.isEmpty() || !type.startsWith(group, Qt::CaseInsensitive))
        return false;
    // The group's name as a prefix is not enough for the kinds below, so the type's own kind is
    // looked up as well. Asked for kind 2, a type of kind 7 or 23 passes and one of kind 9 fails,
    // even if its name begins with the group's.
    const int itemKind = TypeNameToCategory(type, 0);
    switch (kind) {
    case 2:
        return itemKind == 2 || itemKind == 7 || (itemKind >= 21 && itemKind <= 26);
    case 6:
        return type.compare(u"wallet.computer.License", Qt::CaseInsensitive) == 0;
    case 8:
        return itemKind == 8 || (itemKind >= 10 && itemKind <= 20);
    case 9:
        return type.compare(u"system.folder.Regular", Qt::CaseInsensitive) == 0;
    default:
        return true;
    }
}

// Gives an object only when the whole status is Parsed, so callers need no more than a null test
// to tell a damaged text.
std::unique_ptr<TJSONObject> Parsed(QByteArrayView text)
{
    TJSONParseStatus status = TJSONParseStatus::Damaged;
    std::unique_ptr<TJSONObject> object = ParseJSONObject(text, &status);
    return status == TJSONParseStatus::Parsed ? std::move(object) : nullptr;
}

// The list inside "openContents" comes first; the item's own "tags" is looked at only when that
// one is not found. Empty tags are dropped, so the joined form has no blank line from them.
QStringList TagsOf(const TJSONObject* item)
{
    const TJSONArray* tags = nullptr;
    if (!GetJSONArray(ReadJSONObject(item, "openContents"), "tags", tags) &&
        !GetJSONArray(item, "tags", tags))
        return {};
    QStringList lines;
    for (qsizetype i = 0; i < JSONArrayCount(tags); ++i) {
        const QString tag = JSONArrayWideStringAt(tags, i);
        if (!tag.isEmpty())
            lines << tag;
    }
    return lines;
}

// Keeps the order in which tags are first met. The comparison is exact, so "Work" and "work" are
// two tags.
void AddNewTags(const TJSONObject* item, QStringList& tags)
{
    for (const QString& tag : TagsOf(item))
        if (!tags.contains(tag))
            tags << tag;
}

// A new, cleared overview at the end of the list.
TLmOverview& AppendCleared(TLmOverviews& overviews)
{
    // Callers fill the entry through this reference before they append another one.
    overviews.emplace_back();
    return overviews.back();
}

// Whether the file name is the uuid and the extension, case ignored, told without building the
// name; none for a uuid that is not plain ASCII.
std::optional<bool> IsNamedAfter(QStringView name, QByteArrayView uuid, QStringView extension)
{
    // Without a uuid there is nothing a name could match, so this is a firm no and not the
    // undecided answer.
    if (uuid.isEmpty())
        return false;
    // Beyond ASCII the number of bytes and the number of characters differ, and the length test
    // below would mean nothing. The caller then builds the name and compares it.
    for (const char c : uuid)
        if (static_cast<unsigned char>(c) >= 0x80)
            return std::nullopt;
    // Besides ruling out most names cheaply, equal lengths keep first() and sliced() below within
    // the name.
    if (name.size() != uuid.size() + extension.size())
        return false;
    // Item files are named exactly so; the case-blind test is for the few that are not.
    if (name.first(uuid.size()) == QLatin1StringView(uuid) && name.sliced(uuid.size()) == extension)
        return true;
    return name.first(uuid.size()).compare(QLatin1StringView(uuid), Qt::CaseInsensitive) == 0 &&
           name.sliced(uuid.size()).compare(extension, Qt::CaseInsensitive) == 0;
}

// Cuts at the last dot: "a.b.ext" gives "a.b", and a name without a dot comes back whole.
QString FileStem(const QString& fileName)
{
    const QString name = QFileInfo(fileName).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? name : name.left(dot);
}

} // namespace

// ---- item files of the data folder ----

void TKeychainFormat3::ForEachItemFile(
    const std::function<void(const TLmSearchRec&, const QByteArray&)>& visit)
{
    // The file name is appended straight to this, so the two parts together must end in a
    // separator. IsItemFilePath relies on the same plain joining.
    const QString folder = VaultPath() + DataFolder();
    std::error_code error;
    // With the error code argument the iterator does not throw: a folder that cannot be opened
    // gives no visits, and an error while stepping ends the loop.
    std::filesystem::directory_iterator it(QFile::encodeName(folder).toStdString(), error), end;
    for (; !error && it != end; it.increment(error)) {
        const TLmSearchRec rec = TLmSearchRec::FromEntry(*it);
        // Name and directory entry are tested before the file is opened, so other files in the
        // folder cost no read.
        if (!rec.Name.endsWith(ItemFileExtension(), Qt::CaseInsensitive) || !IsItemFile(rec, false, false))
            continue;
        const QByteArray text = ReadFileText(folder + rec.Name);
        // The text must also carry the uuid its file is named after; a renamed copy of an item
        // file, or an empty one, is not visited.
        if (IsItemFileText(text, rec.Name, false))
            visit(rec, text);
    }
}

QByteArray TKeychainFormat3::RawKeyId(QByteArrayView text)
{
    return RawText(text, "keyID");
}

// With key checking off, every text passes, whatever its "keyID". KeyKnown gives the same answer
// from facts already read.
bool TKeychainFormat3::KeyKnownInText(QByteArrayView text) const
{
    return !VerifyKeyIds() || IsKnownKeyId(RawKeyId(text), true);
}

bool TKeychainFormat3::KeyKnown(const TTextFacts& facts) const
{
    return !VerifyKeyIds() || IsKnownKeyId(facts.Alike->KeyId, true);
}

// The first hash is the place in m_facts; the second is stored with the facts as Check and
// compared by FoundFacts. The seeds are fixed, so an equal text gives an equal key at every call.
TKeychainFormat3::TTextKey TKeychainFormat3::KeyOf(QByteArrayView text)
{
    // Two hashes of the text stand for the text itself, so that no second copy of it is kept.
    return {qHash(text, 0), qHash(text, size_t(0x9e3779b97f4a7c15))};
}

// Type "ab" with key id "c" begins "2:ab1:c", while "a" with "bc" begins "1:a2:bc"; simply joined,
// both would begin "abc". Kind and the two masks are left out, as they follow from the type name.
QByteArray TKeychainFormat3::AlikeKey(const TTextFacts::TKind& alike)
{
    // Each part after its length, so that no two sets give one key.
    QByteArray key;
    for (const QByteArray& part : {alike.TypeName.toUtf8(), alike.KeyId, alike.FolderUuid, alike.Scope})
        key += QByteArray::number(part.size()) + ':' + part;
    return key;
}

// Many items share type, key, folder and scope, so one set serves all their facts. Looked up under
// a shared lock, worked out under none, then stored under the exclusive one.
std::shared_ptr<const TKeychainFormat3::TTextFacts::TKind>
TKeychainFormat3::KeptAlike(TTextFacts::TKind&& alike)
{
    const QByteArray key = AlikeKey(alike);
    {
        // A shared lock lets the parallel steps of MemoTexts look up sets side by side. It ends
        // with this block: taking the exclusive lock while still holding it would block for good.
        const std::shared_lock<std::shared_mutex> reading(m_kindsLock);
        if (const auto kept = m_kinds.constFind(key); kept != m_kinds.constEnd())
            return *kept;
    }
    alike.Kind = quint8(TypeNameToCategory(alike.TypeName, 0));
    // Runs outside both locks, so the string tests hold no other thread up. One bit stands for one
    // kind: a type that passes for kinds 2 and 3 gets 4 + 8 = 12. The shift of an unsigned int
    // leaves room for 32 kinds.
    for (int kind = 0; kind < LmItemKindCount; ++kind) {
        if (PassesKindTest(kind, true, alike.TypeName))
            alike.ExactKinds |= 1U << kind;
        if (PassesKindTest(kind, false, alike.TypeName))
            alike.GroupKinds |= 1U << kind;
    }
    const std::unique_lock<std::shared_mutex> writing(m_kindsLock);
    // Another text's step may have kept an equal set meanwhile.
    auto kept = m_kinds.find(key);
    if (kept == m_kinds.end())
        kept = m_kinds.insert(key, std::make_shared<const TTextFacts::TKind>(std::move(alike)));
    return *kept;
}

std::shared_ptr<TKeychainFormat3::TTextFacts> TKeychainFormat3::ReadFacts(QByteArrayView text)
{
    // Worked out first and dropped at once where a kept set is the same, so that the facts take
    // the room it leaves and what stays of the step lies together.
    std::shared_ptr<const TTextFacts::TKind> alike = KeptAlike(TTextFacts::TKind{
        .TypeName = RawTypeName(text),
        .KeyId = RawKeyId(text),
        .FolderUuid = RawText(text, "folderUuid"),
        .Scope = RawText(text, "scope"),
    });
    // Touches none of the format's tables but the locked one of KeptAlike, which is what lets
    // MemoTexts call this from several threads. Check stays unset until KeepFacts fills it in.
    auto made = std::make_shared<TTextFacts>();
    TTextFacts& facts = *made;
    facts.Size = quint32(text.size());
    facts.Alike = std::move(alike);
    facts.Trashed = IsTrashedText(text);
    facts.System = IsSystemText(text);
    // Taken from the raw text, and so known even where parsing fails. The favourite count and the
    // highest index use this one; positions and ItemFaveIndex use OpenFaveIndex.
    facts.FaveIndex = RawInt64(text, "faveIndex", 0);
    facts.Filled.Uuid = RawText(text, "uuid");
    facts.UuidIsId = IsUUID(QString::fromLatin1(facts.Filled.Uuid));
    facts.Empty = IsEmptyText(text);
    facts.Braced = text.startsWith('{') && text.endsWith('}');
    // Presumed damaged until it parses, unless empty: a file of no bytes ends up neither parsed
    // nor damaged.
    facts.Damaged = !facts.Empty;
    if (const std::unique_ptr<TJSONObject> item = Parsed(text)) {
        facts.Parses = true;
        facts.Damaged = false;
        facts.CreatedAt = ReadJSONInt64(item.get(), "createdAt", 0);
        const TJSONObject* open = ReadJSONObject(static_cast<const TJSONObject*>(item.get()), "openContents");
        // FindPair tells a missing member from one that is 0: a "faveIndex" of 0 in "openContents"
        // wins over a 5 in the item itself, which counts only when the inner one is absent.
        facts.OpenFaveIndex = open && open->FindPair("faveIndex") ? ReadJSONInt64(open, "faveIndex", 0)
                                                                  : ReadJSONInt64(item.get(), "faveIndex", 0);
        const QStringList tags = TagsOf(item.get());
        // Joined into one string to keep the facts small; AddNewTags splits it again. Tags "a" and
        // "b" come back as two, but a single tag holding a line break would come back as two as
        // well, hence the flag below.
        facts.Filled.Tags = tags.join(u'\n');
        // A tag of more than one line would not be read back from the joined lines.
        facts.StandsIn =
            std::none_of(tags.cbegin(), tags.cend(), [](const QString& tag) { return tag.contains(u'\n'); });
        facts.Filled.Title = ReadJSONWideString(item.get(), "title");
        facts.Filled.Location = ReadJSONWideString(item.get(), "location");
        facts.Filled.LocationKey = ReadJSONWideString(item.get(), "locationKey");
        facts.Filled.Updated = ReadJSONInt64(item.get(), "updatedAt", 0);
    }
    return made;
}

// Answers from the masks KeptAlike made, without touching the type name. The range test must come
// before the shift. With a mask of 12, kind 3 gives 12 >> 3 = 1 and passes; kind 1 gives 6, whose
// lowest bit is 0, and fails.
bool TKeychainFormat3::PassesKind(const TTextFacts& facts, int kind, bool exact)
{
    kind &= 127;
    return kind < LmItemKindCount &&
           ((exact ? facts.Alike->ExactKinds : facts.Alike->GroupKinds) >> kind & 1U) != 0;
}

std::shared_ptr<const TKeychainFormat3::TTextFacts> TKeychainFormat3::FoundFacts(const TTextKey& key,
                                                                                 qsizetype size) const
{
    // A lookup that changes nothing, so parallel steps may share it as long as nobody writes to
    // m_facts. An entry with another size or Check belongs to a different text with the same first
    // hash and counts as not found.
    const auto found = m_facts.constFind(key.Key);
    if (found != m_facts.constEnd() && (*found)->IsOfSize(size) && (*found)->Check == key.Check)
        return *found;
    return nullptr;
}

std::shared_ptr<const TKeychainFormat3::TTextFacts>
TKeychainFormat3::KeepFacts(const TTextKey& key, std::shared_ptr<TTextFacts> facts)
{
    // Texts of items changed since are left behind; a bound keeps them from piling up. Facts a
    // listing still holds stay alive with it.
    if (m_facts.size() > 262144) {
        // Reached once the table holds 262145 entries. The shared sets go with it, since otherwise
        // those of vanished texts would stay; facts still held elsewhere keep their set through
        // their own pointer.
        m_facts.clear();
        const std::unique_lock<std::shared_mutex> writing(m_kindsLock);
        m_kinds.clear();
    }
    // Must be set before the facts go into the table, as FoundFacts compares it.
    facts->Check = key.Check;
    // An entry already under this hash, left by a different text, is replaced.
    m_facts.insert(key.Key, facts);
    return facts;
}

// Compares address and length, not the bytes, so it costs next to nothing. The memo answers for
// the very view handed to SetTextMemo; an equal copy elsewhere in memory goes through the hashes
// instead.
const TKeychainFormat3::TTextFacts* TKeychainFormat3::MemoOf(QByteArrayView text) const
{
    return m_memoFacts && text.data() == m_memoText.data() && text.size() == m_memoText.size() ? m_memoFacts
                                                                                               : nullptr;
}

// Tries the memo, then the table, and reads the text last. The reference points into one of the
// first two: use it before asking for another text's facts, because KeepFacts may then clear the
// table, and before the memo is let go.
const TKeychainFormat3::TTextFacts& TKeychainFormat3::FactsOf(QByteArrayView text)
{
    if (const TTextFacts* memo = MemoOf(text))
        return *memo;
    const TTextKey key = KeyOf(text);
    if (const std::shared_ptr<const TTextFacts> found = FoundFacts(key, text.size()))
        return *found;
    return *KeepFacts(key, ReadFacts(text));
}

void TKeychainFormat3::MemoTexts(std::size_t count, const TTextSource& textOf, TTextMemos& memos)
{
    // Sized beforehand so that step i writes to slot i alone; the steps then need no lock for
    // their results.
    std::vector<TTextKey> keys(count);
    std::vector<qsizetype> sizes(count);
    std::vector<std::shared_ptr<const TTextFacts>> found(count);
    std::vector<std::shared_ptr<TTextFacts>> read(count);
    // Each step reads its text and works out its facts at once, unless kept facts answer for it
    // (the table is only read meanwhile); the text is not looked at after its step.
    ParallelFor(count, [&](std::size_t i) {
        // textOf is called from several threads at once and must allow for that.
        const QByteArrayView text = textOf(i);
        keys[i] = KeyOf(text);
        sizes[i] = text.size();
        found[i] = FoundFacts(keys[i], sizes[i]);
        if (!found[i])
            read[i] = ReadFacts(text);
    });
    // Kept here in turn: only this thread changes the format's tables. An equal text met earlier
    // in this call is kept once.
    memos.assign(count, nullptr);
    for (std::size_t i = 0; i < count; ++i) {
        // The second look is for equal texts in one call. If texts 0 and 3 are the same and new,
        // both steps read facts; text 0 is kept first, text 3 then finds it here, and its own
        // facts are dropped.
        std::shared_ptr<const TTextFacts> facts =
            found[i] ? std::move(found[i]) : FoundFacts(keys[i], sizes[i]);
        // Facts that were not found were always read by their step, so this works even if
        // KeepFacts has just emptied the table.
        if (!facts)
            facts = KeepFacts(keys[i], std::move(read[i]));
        memos[i] = std::move(facts);
    }
}

// The memo is not owned: the caller keeps it and the text alive until it sets another. A null
// memo, or one of a different type, clears the previous one, and queries go back to the table.
void TKeychainFormat3::SetTextMemo(QByteArrayView text, const TTextMemo* memo)
{
    // Only this format's own memos are taken; a type test is cheaper than a cast that searches.
    m_memoFacts =
        memo && typeid(*memo) == typeid(TTextFacts) ? static_cast<const TTextFacts*>(memo) : nullptr;
    m_memoText = m_memoFacts ? text : QByteArrayView();
}

// ---- per-text queries ----

bool TKeychainFormat3::IsItemFile(const TLmSearchRec& file, bool acceptAnySize, bool includeFoldersFile)
{
    return IsItemFileCandidate(kFormatKind, file, acceptAnySize, includeFoldersFile);
}

bool TKeychainFormat3::IsItemFileOfKind(int kind, const TLmSearchRec& file, bool acceptAnySize)
{
    // The qualifier is needed: inside the class the plain name means this method, not the shared
    // function.
    return lm::IsItemFileOfKind(kFormatKind, kind, file, acceptAnySize);
}

// The order matters for "{}", which is both empty and braced: allowEmpty alone decides about it.
bool TKeychainFormat3::IsItemTextOf(const TTextFacts& facts, bool allowEmpty)
{
    return facts.Empty ? allowEmpty : facts.Braced;
}

bool TKeychainFormat3::IsItemText(QByteArrayView text, bool allowEmpty)
{
    if (const TTextFacts* memo = MemoOf(text))
        return IsItemTextOf(*memo, allowEmpty);
    // Without a memo the shared test looks at the text directly, which spares hashing it for so
    // simple a question.
    return IsItemJsonText(kFormatKind, text, allowEmpty);
}

bool TKeychainFormat3::IsItemFileTextOf(const TTextFacts& facts, const QString& name, bool allowEmpty) const
{
    if (!IsItemTextOf(facts, allowEmpty))
        return false;
    // No name means that only the text is asked about, and an empty text has no uuid to compare,
    // so both pass here.
    if (name.isEmpty() || facts.Empty)
        return true;
    const QByteArray& uuid = facts.Filled.Uuid;
    // Undecided only for a uuid beyond ASCII; the full name is then built and compared below.
    if (const std::optional<bool> named = IsNamedAfter(name, uuid, ItemFileExtension()))
        return *named;
    return !uuid.isEmpty() &&
           name.compare(QString::fromUtf8(uuid) + ItemFileExtension(), Qt::CaseInsensitive) == 0;
}

bool TKeychainFormat3::IsItemFileText(QByteArrayView text, const QString& fileName, bool allowEmpty)
{
    // Every listing asks this of every text: the uuid comes from the text's facts, found once.
    const QString name = fileName.contains(u'/') ? QFileInfo(fileName).fileName() : fileName;
    const TTextFacts* memo = MemoOf(text);
    // Cases settled without a uuid are sorted out first, so a text that is no item text is neither
    // hashed nor given an entry in the table. The uuid is passed as a function and is fetched only
    // if the shared test calls for it.
    if (!memo && (name.isEmpty() || IsEmptyText(text) || !IsItemText(text, allowEmpty)))
        return IsItemFileOf(kFormatKind, text, name, allowEmpty, [&] { return FactsOf(text).Filled.Uuid; });
    return IsItemFileTextOf(memo ? *memo : FactsOf(text), name, allowEmpty);
}

QByteArray TKeychainFormat3::TextUuid(QByteArrayView text)
{
    return RawText(text, "uuid");
}

// A text without a type is treated as having the default kind's type name, then takes the same way
// back to a kind as any other.
int TKeychainFormat3::TextKind(QByteArrayView text, int defaultKind)
{
    QString type = RawTypeName(text);
    if (type.isEmpty())
        type = CategoryToTypeName(defaultKind);
    return TypeNameToCategory(type, 0);
}

QString TKeychainFormat3::TextTitle(QByteArrayView text, QStringView defaultTitle)
{
    // A text that parses gives its own title, even an empty one; the raw search and the default
    // serve a text that does not parse.
    if (const std::unique_ptr<TJSONObject> item = Parsed(text))
        return ReadJSONWideString(item.get(), "title");
    return ExtractJSONValueUtf8(text, u"\"title\":\"", defaultTitle);
}

// The location comes first, followed by the detail URLs not yet in the text, one a line. The
// result is a single string, built up as it goes.
QString TKeychainFormat3::TextUrls(QByteArrayView text, QStringView defaultUrls)
{
    QString urls = ExtractJSONValueUtf8(text, u"\"location\":\"", defaultUrls);
    const std::unique_ptr<TJSONObject> item = Parsed(text);
    const TJSONArray* list = nullptr;
    if (GetJSONArray(ReadJSONObject(item.get(), "secureContents"), "URLs", list)) {
        for (qsizetype i = 0; i < list->Count(); ++i) {
            const TJSONObject* entry = nullptr;
            const QString url =
                GetJSONArrayObject(list, i, entry) ? ReadJSONWideString(entry, "url") : QString();
            if (url.isEmpty() || urls.contains(url))
                continue;
            // The break is added only between two entries, so a missing location leaves no blank
            // first line.
            if (!urls.isEmpty() && !urls.endsWith(u'\n'))
                urls += u'\n';
            urls += url;
        }
    }
    while (urls.endsWith(u'\n'))
        urls.chop(1);
    return urls;
}

QByteArray TKeychainFormat3::TextDetails(QByteArrayView text)
{
    const std::unique_ptr<TJSONObject> item = Parsed(text);
    const TJSONObject* details =
        ReadJSONObject(static_cast<const TJSONObject*>(item.get()), "secureContents");
    // "{}" stands for missing details, so the result can be handled as an object's text either
    // way.
    return details ? JSONToText(details) : QByteArray("{}");
}

qint64 TKeychainFormat3::TextCreatedAt(QByteArrayView text, qint64 defaultTime)
{
    return RawInt64(text, "createdAt", defaultTime);
}

qint64 TKeychainFormat3::TextUpdatedAt(QByteArrayView text, qint64 defaultTime)
{
    return RawInt64(text, "updatedAt", defaultTime);
}

bool TKeychainFormat3::TextIsTrashed(QByteArrayView text)
{
    return IsTrashedText(text);
}

qint64 TKeychainFormat3::TextFaveIndex(QByteArrayView text)
{
    return RawInt64(text, "faveIndex", 0);
}

QString TKeychainFormat3::TextTags(QByteArrayView text)
{
    return TagsOf(Parsed(text).get()).join(u'\n');
}

QByteArray TKeychainFormat3::TextAutosubmit(QByteArrayView text, QByteArrayView defaultPolicy)
{
    // ParseAutoSubmit's result is the index, so the order here must follow its values and it must
    // stay within 0 to 2.
    static const char* const names[] = {"default", "always", "never"};
    const QByteArray raw = RawText(text, "autosubmit");
    // The default is handed back as given, without being brought to one of the three names.
    if (raw.isEmpty())
        return defaultPolicy.toByteArray();
    return names[ParseAutoSubmit(QString::fromUtf8(raw))];
}

QByteArray TKeychainFormat3::TextCustomIcon(QByteArrayView text)
{
    return RawText(text, "customIcon");
}

// Walks from the item's folder outwards, so the innermost title comes first: an item in B, which
// lies in A, gives B, A. An item outside any folder gives an empty path.
QStringList TKeychainFormat3::TextFolderPath(const QList<QByteArray>& folderTexts, QByteArrayView itemText)
{
    QByteArray folder = RawText(itemText, "folderUuid");
    if (folder.isEmpty())
        return {};
    QStringList path;
    QSet<QByteArray> visited;
    // A chain that leads back to a folder already met ends there.
    while (!folder.isEmpty() && !visited.contains(folder.toLower())) {
        visited.insert(folder.toLower());
        // Needle and text are both lower-cased, so the case in which a uuid was written does not
        // matter; the visited set is lower-cased for the same reason.
        const QByteArray needle = "\"uuid\":\"" + folder.toLower();
        const QByteArray* found = nullptr;
        for (const QByteArray& text : folderTexts)
            if (!text.isEmpty() && text.startsWith('{') && text.toLower().contains(needle)) {
                found = &text;
                break;
            }
        // A folder whose text is not in the list ends the walk; the titles found so far are still
        // returned.
        if (!found)
            break;
        path << TextTitle(*found, {});
        folder = RawText(*found, "folderUuid");
    }
    return path;
}

bool TKeychainFormat3::IsFileOfItem(const TLmSearchRec& file, QByteArrayView text, const QByteArray& uuid)
{
    const QString id = QString::fromLatin1(uuid);
    // An empty text has no uuid to check, so the file's stem alone decides. Otherwise the uuid in
    // the text and the whole file name must both agree.
    if (IsEmptyText(text))
        return FileStem(file.Name).compare(id, Qt::CaseInsensitive) == 0;
    return QString::fromUtf8(TextUuid(text)).compare(id, Qt::CaseInsensitive) == 0 &&
           file.Name.compare(id + ItemFileExtension(), Qt::CaseInsensitive) == 0;
}

// The uuid is not needed: in this format the item's own text tells whether it is trashed, as it
// does for system items below.
bool TKeychainFormat3::IsItemTrashedInText(QByteArrayView text, const QByteArray&)
{
    return IsTrashedText(text);
}

bool TKeychainFormat3::IsItemSystemInText(QByteArrayView text, const QByteArray&)
{
    return IsSystemText(text);
}

QByteArray TKeychainFormat3::OverviewJsonText(const QByteArray& uuid, QByteArrayView url, qsizetype)
{
    const std::unique_ptr<TJSONObject> item = ReadItemFile(uuid);
    if (!item)
        return "{}";
    TJSONObject overview;
    SetJSONWideString(&overview, "title", ReadJSONWideString(item.get(), "title"), false);
    // A URL given by the caller takes the place of the item's stored location.
    SetJSONWideString(&overview, "url",
                      url.isEmpty() ? ReadJSONWideString(item.get(), "location") : QString::fromUtf8(url),
                      false);
    return JSONToText(&overview);
}

ISecureStringA TKeychainFormat3::StrippedDetailsText(const QByteArray& uuid)
{
    const std::unique_ptr<TJSONObject> details = ParseDetails(uuid);
    if (!details)
        return NewSecureStringA(QByteArrayView("{}"));
    // Removed from the object ParseDetails handed over, which belongs to this method; the item
    // file is not changed.
    for (const char* member : {"sections", "notesPlain", "customIcon", "backupKeys", "passwordHistory"})
        RemoveJSONMember(details.get(), member);
    QByteArray text = JSONToText(details.get());
    return NewSecureStringA(text);
}

// ---- overviews ----

void TKeychainFormat3::FillOverview(const QString& fileName, QByteArrayView text, TLmOverview& overview)
{
    FillOverview(fileName, FactsOf(text), overview);
}

void TKeychainFormat3::FillOverview(const QString& fileName, const TTextFacts& facts, TLmOverview& overview)
{
    // A uuid the caller set stays, then the text's own, then the file's stem. This has to be
    // settled before the damage test below, which looks the uuid up. Kind, Trashed and FolderUuid
    // are not touched here; callers set those they need.
    if (overview.Uuid.isEmpty())
        overview.Uuid = facts.Filled.Uuid;
    if (overview.Uuid.isEmpty() && !fileName.isEmpty())
        overview.Uuid = FileStem(fileName).toLatin1();
    if (overview.Scope.isEmpty())
        overview.Scope = facts.Alike->Scope;
    // Unlike uuid and scope, these replace whatever the overview held. A text that does not parse
    // leaves them alone.
    if (facts.Parses) {
        overview.Tags = facts.Filled.Tags;
        overview.Title = facts.Filled.Title;
        overview.Location = facts.Filled.Location;
        overview.LocationKey = facts.Filled.LocationKey;
        overview.Updated = facts.Filled.Updated;
    } else if (facts.Damaged) {
        overview.Damaged = true;
    }
    // Details a reader found not to open.
    if (!IsLocked() && m_damage.contains(overview.Uuid))
        overview.Damaged = true;
    // The file's time stands in for a missing update time. Callers that pass no file name skip
    // this, so they cost no file access and Updated stays 0.
    if (overview.Updated == 0 && !fileName.isEmpty()) {
        const QString path =
            QFileInfo(fileName).isAbsolute() ? fileName : VaultPath() + DataFolder() + fileName;
        const TFileStamp stamp = GetFileStamp(path);
        // Nanoseconds to whole seconds: 5900000000 becomes 5.
        if (stamp.Exists)
            overview.Updated = stamp.ModifiedNs / 1000000000;
    }
}

void TKeychainFormat3::AddOverviewFromText(const QString& fileName, QByteArrayView text,
                                           TLmOverviews& overviews, bool fillableOnly)
{
    const int kind = TextKind(text, 0);
    // Kinds 1, 2 and 4 are taken in both modes, kinds 0 and 5 only when fillableOnly is off.
    const bool wanted = kind == 1 || kind == 2 || kind == 4 || (!fillableOnly && (kind == 0 || kind == 5));
    // An empty text has no "keyID" that could be known, so as kind 0 it is let through without the
    // key test.
    if (!wanted || (!KeyKnownInText(text) && !(kind == 0 && IsEmptyText(text))))
        return;
    TLmOverview& overview = AppendCleared(overviews);
    overview.Kind = quint8(kind);
    overview.Trashed = IsTrashedText(text);
    overview.FolderUuid = RawText(text, "folderUuid");
    FillOverview(fileName, text, overview);
}

void TKeychainFormat3::AddNewTags(const TTextFacts& facts, QByteArrayView text, QStringList& tags)
{
    // The joined tags cannot be split back reliably here, so the text is parsed once more. The
    // qualifier picks the function at the top, which this method's name hides.
    if (!facts.StandsIn) {
        lm::AddNewTags(Parsed(text).get(), tags);
        return;
    }
    // Splitting an empty string gives one empty part, which would otherwise be added as a tag.
    if (facts.Filled.Tags.isEmpty())
        return;
    // Works on views into the joined string; a string of its own is made just for a tag that is
    // new.
    for (const QStringView tag : QStringView(facts.Filled.Tags).split(u'\n'))
        if (!tags.contains(tag))
            tags << tag.toString();
}

void TKeychainFormat3::CollectTags(QByteArrayView text, QStringList& tags)
{
    const TTextFacts& facts = FactsOf(text);
    if (!facts.System && !facts.Trashed)
        AddNewTags(facts, text, tags);
}

void TKeychainFormat3::CollectTagsOfKinds(TLmKindSet kinds, QByteArrayView text, QStringList& tags)
{
    const TTextFacts& facts = FactsOf(text);
    if (facts.System)
        return;
    for (int kind = 0; kind < LmItemKindCount; ++kind) {
        // The whole type name must be equal here, case included, unlike the prefix tests of
        // PassesKind.
        if (!(kinds & KindBit(kind)) || facts.Alike->TypeName != KindTypeName(kind, false))
            continue;
        if (!facts.Trashed)
            AddNewTags(facts, text, tags);
        // The first kind with this name settles the text, trashed or not, so the remaining kinds
        // are not tried.
        return;
    }
}

void TKeychainFormat3::CollectMatchingOverviews(TLmKindSet kinds, QByteArrayView text,
                                                TLmOverviews& overviews, QStringView tag)
{
    const TTextFacts& facts = FactsOf(text);
    for (int kind = 0; kind < LmItemKindCount; ++kind) {
        if (!(kinds & KindBit(kind)) || facts.Alike->TypeName != KindTypeName(kind, false))
            continue;
        if (facts.System || facts.Trashed || !KeyKnown(facts))
            return;
        // Built aside because HasTag needs the tags filled in; an overview without the tag does
        // not reach the list.
        TLmOverview overview;
        FillOverview({}, facts, overview);
        if (overview.HasTag(tag)) {
            overview.Kind = quint8(kind);
            overviews.push_back(std::move(overview));
        }
        return;
    }
}

// Adds up to a count when asked of text after text. Folders are left out by their type's prefix,
// and `trashed` chooses which side is counted.
int TKeychainFormat3::CountItemsInText(QByteArrayView text, bool trashed)
{
    const TTextFacts& facts = FactsOf(text);
    return !facts.System && !facts.Alike->TypeName.startsWith(u"system.folder") && facts.Trashed == trashed &&
                   KeyKnown(facts)
               ? 1
               : 0;
}

int TKeychainFormat3::CountFavouritesInText(QByteArrayView text)
{
    const TTextFacts& facts = FactsOf(text);
    // An index of 0 or below means the item is not a favourite.
    return !facts.System && !facts.Trashed && facts.FaveIndex > 0 ? 1 : 0;
}

bool TKeychainFormat3::CollectFavePositions(const QString& path, QByteArrayView text,
                                            QHash<QByteArray, qint64>& positions)
{
    const TTextFacts& facts = FactsOf(text);
    // The uuid the listing shows for this file.
    const bool own = !facts.Filled.Uuid.isEmpty();
    // A copy, not a reference into the facts: ItemFaveIndex below may look up another text and
    // thereby clear the table.
    const QByteArray uuid = own ? facts.Filled.Uuid : FileStem(path).toLatin1();
    // ItemFaveIndex reads the file its uuid names; only that file's text answers for it here.
    const bool isId = own ? facts.UuidIsId : IsUUID(QString::fromLatin1(uuid));
    // Three cases: a uuid of the wrong form has position 0; a file named after its uuid answers
    // from the facts at hand; for any other file, such as a copy under a different name, the file
    // the uuid names is read.
    const qint64 fave = !isId ? 0 : IsItemFilePath(path, uuid) ? facts.OpenFaveIndex : ItemFaveIndex(uuid);
    if (fave > 0)
        positions.insert(uuid, fave);
    return true;
}

bool TKeychainFormat3::IsItemFilePath(QStringView path, QByteArrayView uuid) const
{
    const QString vault = VaultPath();
    const QString data = DataFolder();
    const QString extension = ItemFileExtension();
    // Compares piece by piece without building the path. Parts of 20, 8, 32 and 11 characters let
    // only a path of 71 go on, which also guarantees that what remains after the two cuts is
    // exactly as long as uuid and extension.
    if (path.size() != vault.size() + data.size() + uuid.size() + extension.size() || !path.startsWith(vault))
        return false;
    path = path.sliced(vault.size());
    if (!path.startsWith(data))
        return false;
    path = path.sliced(data.size());
    return path.first(uuid.size()) == QLatin1StringView(uuid) && path.sliced(uuid.size()) == extension;
}

// Hands the details and creation time of each wanted item to `visit`. An item that is not wanted
// returns true as well, just like one that was visited.
bool TKeychainFormat3::CollectItemReads(const QString& path, QByteArrayView text,
                                        const QSet<QByteArray>& wanted, const TItemReadVisit& visit)
{
    const TTextFacts& facts = FactsOf(text);
    const QByteArray uuid = !facts.Filled.Uuid.isEmpty() ? facts.Filled.Uuid : FileStem(path).toLatin1();
    if (!wanted.contains(uuid))
        return true;
    // ParseDetails reads the file its uuid names, unless a batch holds a newer text: only then
    // does this text answer for it.
    bool gathered = false;
    // Called for the flag alone, which tells whether a batch holds a text for this uuid; the text
    // itself is not used.
    GatheredText(uuid, gathered);
    const bool ownText = IsUUID(QString::fromLatin1(uuid)) && !gathered && ItemFilePath(uuid) == path;
    // A text the listing let go is read again for its details.
    const bool held = facts.IsOfSize(text.size());
    // Read again only when this text is to answer and its bytes are gone; otherwise no file is
    // touched here.
    const QByteArray again = ownText && !held ? ReadFileText(path) : QByteArray();
    TItemRead read;
    try {
        // A file gone since it was listed is read as any reader of the uuid reads it.
        if (!ownText || (!held && again.isEmpty()))
            read.Details = ParseDetails(uuid);
        else
            read.Details = ParseDetailsOfText(uuid, held ? text : QByteArrayView(again));
    } catch (const ELockmere&) {
        // Details that cannot be read are passed on as null, so one bad item does not end the walk
        // over the others.
        read.Details = nullptr;
    }
    // Set only when this file is the one its uuid names; otherwise Created keeps its initial
    // value.
    if (ownText)
        read.Created = facts.CreatedAt;
    visit(uuid, std::move(read));
    return true;
}

// Only system texts are left out; a trashed item's index still counts towards the highest.
qint64 TKeychainFormat3::MaxFaveIndexInText(QByteArrayView text)
{
    const TTextFacts& facts = FactsOf(text);
    return facts.System ? 0 : facts.FaveIndex;
}

qint64 TKeychainFormat3::OldestCreatedAtInText(QByteArrayView text)
{
    const TTextFacts& facts = FactsOf(text);
    // The 0 returned here is also what a text without a creation date gives, so it has to be read
    // as "no date" and not as the oldest one.
    if (facts.System || facts.Trashed || facts.Alike->TypeName.startsWith(u"system.folder"))
        return 0;
    return facts.CreatedAt;
}

int TKeychainFormat3::CountKindInText(int kind, bool exact, QByteArrayView text)
{
    const TTextFacts& facts = FactsOf(text);
    return !facts.System && !facts.Trashed && KeyKnown(facts) && PassesKind(facts, kind, exact) ? 1 : 0;
}

void TKeychainFormat3::CollectOverviewsOfKinds(TLmKindSet kinds, bool exact, TLmOverviews& overviews,
                                               QByteArrayView text)
{
    const TTextFacts& facts = FactsOf(text);
    if (facts.System || facts.Trashed || !KeyKnown(facts))
        return;
    // One text can pass for several of the kinds asked for and gets an entry for each of them.
    for (int kind = 0; kind < LmItemKindCount; ++kind) {
        if (!(kinds & KindBit(kind)) || !PassesKind(facts, kind, exact))
            continue;
        TLmOverview& overview = AppendCleared(overviews);
        // The item's own kind, not the one asked for: a type of kind 7 listed under group 2 shows
        // as 7.
        overview.Kind = facts.Alike->Kind;
        overview.FolderUuid = facts.Alike->FolderUuid;
        FillOverview({}, facts, overview);
    }
}

void TKeychainFormat3::CollectOverviews(const QString& fileName, QByteArrayView text, TLmOverviews& overviews,
                                        TLmListMode mode)
{
    const TTextFacts& facts = FactsOf(text);
    // lmAll takes every text, system texts and unknown keys included; the other two modes split
    // the rest by the trashed flag and require a known key.
    bool wanted = mode == lmAll;
    if (mode == lmLive)
        wanted = !facts.System && !facts.Trashed && KeyKnown(facts);
    else if (mode == lmTrashed)
        wanted = !facts.System && facts.Trashed && KeyKnown(facts);
    if (!wanted)
        return;
    TLmOverview& overview = AppendCleared(overviews);
    overview.Kind = facts.Alike->Kind;
    overview.FolderUuid = facts.Alike->FolderUuid;
    overview.Trashed = facts.Trashed;
    FillOverview(fileName, facts, overview);
}

void TKeychainFormat3::CollectFolderItems(QByteArrayView text, const QByteArray& folderUuid,
                                          TLmOverviews& overviews)
{
    const TTextFacts& facts = FactsOf(text);
    // The comparison is exact, case included. An empty folderUuid picks the items that name no
    // folder.
    if (facts.System || facts.Trashed || !KeyKnown(facts) || facts.Alike->FolderUuid != folderUuid)
        return;
    TLmOverview& overview = AppendCleared(overviews);
    overview.FolderUuid = folderUuid;
    overview.Kind = facts.Alike->Kind;
    FillOverview({}, facts, overview);
}

// Null means the text is not wanted. A pointer to an empty uuid is something else: a wanted folder
// at the top level. The pointer leads into the facts and is good for as long as they are.
const QByteArray* TKeychainFormat3::FolderOverviewParent(int kind, bool exact, QList<QByteArray>& parentUuids,
                                                         TLmListMode mode, const TTextFacts& facts) const
{
    if (facts.System || !PassesKind(facts, kind, exact))
        return nullptr;
    const QByteArray& parent = facts.Alike->FolderUuid;
    // Noted before the mode and key tests, so a parent is recorded even when the folder itself is
    // not listed, for example a trashed one in a live listing.
    if (!parent.isEmpty() && !parentUuids.contains(parent))
        parentUuids << parent;
    const bool trashed = facts.Trashed;
    const bool fits = mode == lmAll || (mode == lmLive && !trashed) || (mode == lmTrashed && trashed);
    return fits && KeyKnown(facts) ? &parent : nullptr;
}

void TKeychainFormat3::AppendFolderOverview(TLmOverviews& overviews, const TTextFacts& facts)
{
    TLmOverview& overview = AppendCleared(overviews);
    overview.FolderUuid = facts.Alike->FolderUuid;
    overview.Kind = facts.Alike->Kind;
    // Starts as false; this method sees a single text and cannot tell whether other folders name
    // this one as their parent.
    overview.HasChildren = false;
    FillOverview({}, facts, overview);
}

void TKeychainFormat3::CollectFolderOverviews(int kind, bool exact, TLmOverviews& overviews,
                                              QList<QByteArray>& parentUuids, TLmListMode mode,
                                              const QByteArray& folderUuid, QByteArrayView text)
{
    const TTextFacts& facts = FactsOf(text);
    // Parents are gathered from every text of the kind, whereas the overview is added only for
    // direct children of folderUuid.
    if (const QByteArray* parent = FolderOverviewParent(kind, exact, parentUuids, mode, facts);
        parent && *parent == folderUuid)
        AppendFolderOverview(overviews, facts);
}

bool TKeychainFormat3::CollectFolderOverviewsOfAll(int kind, bool exact,
                                                   QHash<QByteArray, TLmOverviews>& byFolder,
                                                   QList<QByteArray>& parentUuids, TLmListMode mode,
                                                   QByteArrayView text)
{
    const TTextFacts& facts = FactsOf(text);
    // Sorts the folders under their parents in one pass, where CollectFolderOverviews needs a pass
    // for each folder. The list of a parent is created when its first child arrives.
    if (const QByteArray* parent = FolderOverviewParent(kind, exact, parentUuids, mode, facts))
        AppendFolderOverview(byFolder[*parent], facts);
    return true;
}

// ---- per-item getters ----

QString TKeychainFormat3::ItemUsername(const QByteArray& uuid)
{
    if (!IsUUID(QString::fromLatin1(uuid)))
        return {};
    const QString path = ItemFilePath(uuid);
    // Taken before the name is worked out: if the file changes meanwhile, the value is filed under
    // the older stamp and does not pass for the new file's.
    const TFileStamp stamp = GetFileStamp(path);
    // Without a file there is no stamp to file a value under, so the base class answers and
    // nothing is cached.
    if (!stamp.Exists)
        return TCloudKeychainFormat::ItemUsername(uuid);
    TLmFileCache& cache = LmFileCache(TLmCacheFamily::ItemUsername);
    if (const auto cached = cache.Lookup(path, stamp))
        return cached->toString();
    const QString name = TCloudKeychainFormat::ItemUsername(uuid);
    // An empty name is not kept, so it is worked out afresh at the next call.
    if (!name.isEmpty())
        cache.SetCacheItem(path, name, stamp);
    return name;
}

qint32 TKeychainFormat3::ItemFileAge(const QByteArray& uuid)
{
    return IsUUID(QString::fromLatin1(uuid)) ? GetFileAge(ItemFilePath(uuid)) : 0;
}

qint32 TKeychainFormat3::NewItemFileAge(const QByteArray& uuid, qint64)
{
    bool gathered = false;
    GatheredText(uuid, gathered);
    // A text still waiting in a batch is newer than the file on disk, so that file's age would be
    // the wrong answer.
    return gathered ? 0 : ItemFileAge(uuid);
}

// Null for a malformed uuid, a missing file or a folder of that name; the two getters below turn
// it into 0. The pointer leads into the facts table, so read what is needed before asking for
// another item.
const TKeychainFormat3::TTextFacts* TKeychainFormat3::ItemFacts(const QByteArray& uuid)
{
    if (!IsUUID(QString::fromLatin1(uuid)))
        return nullptr;
    const QString path = ItemFilePath(uuid);
    // Read here as the listing reads the folder's files, past the broker: one stat, no message.
    const TFileStamp stamp = GetFileStamp(path);
    if (!stamp.Exists || stamp.IsFolder)
        return nullptr;
    return &FactsOf(ReadFileCached(path, FileAgeOfStamp(stamp)));
}

// Both read the facts of the file's text, parsed once for the listings and the audits.
qint64 TKeychainFormat3::ItemCreatedAt(const QByteArray& uuid)
{
    const TTextFacts* facts = ItemFacts(uuid);
    return facts ? facts->CreatedAt : 0;
}

qint64 TKeychainFormat3::ItemFaveIndex(const QByteArray& uuid)
{
    const TTextFacts* facts = ItemFacts(uuid);
    return facts ? facts->OpenFaveIndex : 0;
}

QByteArray TKeychainFormat3::ItemAutosubmit(const QByteArray& uuid)
{
    const std::unique_ptr<TJSONObject> item = ReadItemFile(uuid);
    // Reads the stored value as it stands; unlike TextAutosubmit it neither applies a default nor
    // maps the value to one of three names.
    return ReadJSONString(ReadJSONObject(static_cast<const TJSONObject*>(item.get()), "openContents"),
                          "autosubmit");
}

// The cache keeps the URL list and the location together under the file's stamp, so that a
// look-up over an unchanged file reads neither the file nor its details.
QString TKeychainFormat3::ItemUrls(const QByteArray& uuid, bool withLocation)
{
    if (!IsUUID(QString::fromLatin1(uuid)))
        return {};
    // A batch's pending text is not the file the stamp describes.
    bool gathered = false;
    GatheredText(uuid, gathered);
    const QString path = ItemFilePath(uuid);
    const TFileStamp stamp = GetFileStamp(path);
    TLmFileCache& cache = LmFileCache(TLmCacheFamily::ItemUrls);
    QStringList known;
    // A pending text skips the cache here and is not stored below either, so the file's entry
    // stays true to the file.
    if (const auto cached = gathered ? std::nullopt : cache.Lookup(path, stamp))
        known = cached->toStringList();
    // Covers both a miss and a cached value that is not the expected pair. Place 0 holds the URL
    // lines, place 1 the location.
    if (known.size() != 2) {
        const std::unique_ptr<TJSONObject> item = ReadItemFile(uuid);
        if (!item)
            return {};
        known = {QString(), ReadJSONWideString(item.get(), "location")};
        // Without readable details the URL part stays empty and the location can still be
        // returned.
        if (const std::unique_ptr<TJSONObject> details = ParseDetails(uuid)) {
            known[0] = UrlLinesOfDetails(details.get());
            // Only what the open vault read is cached: a locked vault reads no URLs.
            if (!gathered)
                cache.SetCacheItem(path, known, stamp);
        }
    }
    QString urls = known[0];
    const QString& location = known[1];
    // The location goes in front: "L" with lines "A" and "B" gives L, A, B. It is added after the
    // cache, so one entry serves calls with and without it.
    if (withLocation && !location.isEmpty() && !urls.contains(location))
        urls = urls.isEmpty() ? location : location + u'\n' + urls;
    return urls;
}

bool TKeychainFormat3::ItemContentsHash(const QByteArray& uuid, QByteArray& hash,
                                        const TContentsHashCallback& callback)
{
    if (!IsUUID(QString::fromLatin1(uuid)))
        return false;
    const QString path = ItemFilePath(uuid);
    const TFileStamp stamp = GetFileStamp(path);
    TLmFileCache& cache = LmFileCache(TLmCacheFamily::ItemContentsHash);
    if (const auto cached = cache.Lookup(path, stamp)) {
        hash = cached->toByteArray();
        return true;
    }
    const std::unique_ptr<TJSONObject> item = ReadItemFile(uuid);
    hash = ReadJSONString(item.get(), "contentsHash");
    // Looks in the item itself, then in "openContents", and asks the callback last, when neither
    // has a hash.
    if (hash.isEmpty())
        hash = ReadJSONString(ReadJSONObject(static_cast<const TJSONObject*>(item.get()), "openContents"),
                              "contentsHash");
    bool result = !hash.isEmpty();
    if (hash.isEmpty() && callback)
        result = callback(*this, uuid, hash);
    // The words "null" and "undefined" can stand where a hash belongs. They are neither cached nor
    // reported as success, though `hash` still holds them when false is returned.
    const bool usable = !hash.isEmpty() && hash.compare("null", Qt::CaseInsensitive) != 0 &&
                        hash.compare("undefined", Qt::CaseInsensitive) != 0;
    if (usable && stamp.Exists)
        cache.SetCacheItem(path, hash, stamp);
    return result && usable;
}

bool TKeychainFormat3::ItemCtrlA(const QByteArray& uuid)
{
    bool value = false;
    // The value counts only if the member was read as a boolean, so a missing member gives false.
    return GetJSONBoolean(ReadItemFile(uuid).get(), "ctrlA", value) && value;
}

bool TKeychainFormat3::ItemAutoType(const QByteArray& uuid)
{
    bool value = false;
    return GetJSONBoolean(ReadItemFile(uuid).get(), "autoType", value) && value;
}

int TKeychainFormat3::ItemStrength(const QByteArray& uuid, const TStrengthCallback& callback)
{
    if (!IsUUID(QString::fromLatin1(uuid)))
        return 0;
    const QString path = ItemFilePath(uuid);
    const TFileStamp stamp = GetFileStamp(path);
    TLmFileCache& cache = LmFileCache(TLmCacheFamily::ItemStrength);
    if (const auto cached = cache.Lookup(path, stamp))
        return cached->toInt();
    // Nothing is cached in this case, so a later call with a callback still works the strength
    // out.
    if (!callback)
        return 0;
    const int strength = callback(*this, uuid);
    // A strength of 0 is cached like any other, so the callback does not run again until the
    // file's stamp changes.
    if (stamp.Exists)
        cache.SetCacheItem(path, strength, stamp);
    return strength;
}

// Stores the value in the cache ItemStrength reads, under the file's present stamp; call it once
// the file has the content that was rated.
void TKeychainFormat3::SetItemStrength(const QByteArray& uuid, int strength)
{
    if (!IsUUID(QString::fromLatin1(uuid)))
        return;
    // A batch's pending text is not the file a stamp would describe: its strength is worked out
    // again once the file is there.
    bool gathered = false;
    GatheredText(uuid, gathered);
    if (gathered)
        return;
    const QString path = ItemFilePath(uuid);
    const TFileStamp stamp = GetFileStamp(path);
    if (stamp.Exists)
        LmFileCache(TLmCacheFamily::ItemStrength).SetCacheItem(path, strength, stamp);
}

} // namespace lm
