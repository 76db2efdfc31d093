// Listing an lmvault vault: the queries and counts over band texts the vault object asks.
#include "vault/uKeychainFormat4.h"
#include "vault/uKeychainFormat4Internal.h"

#include "foundation/uChilkat.h"
#include "foundation/uConstants.h"
#include "foundation/uExceptions.h"
#include "foundation/uFileProcs.h"
#include "foundation/uJSONParser.h"
#include "foundation/uParallel.h"
#include "foundation/uRandom.h"
#include "foundation/uTranslate.h"
#include "vault/uBandFile4.h"
#include "vault/uFileCache4.h"
#include "vault/uItemRecord4.h"
#include "vault/uResourceTemplate.h"
#include "vault/uVaultFolder.h"

#include <QFileInfo>

#include <algorithm>
#include <functional>
#include <memory>
#include <numeric>
#include <typeinfo>

namespace lm {

using format4::kKeyBits;
using format4::ParseRecord;

// ---- listing over band texts ----

namespace {

// Folds the detailed kinds into two broad classes: 7 and 21 to 26 count as 2, and 10 to 20 count
// as 8. Every other kind is its own class, so 8 itself falls through to the default and still
// meets 10 to 20. For example 22 and 7 both give 2 and so match each other, while 5 matches just
// 5.
int ItemClassOfKind(int kind)
{
    switch (kind) {
    case 2:
    case 7:
    case 21:
    case 22:
    case 23:
    case 24:
    case 25:
    case 26:
        return 2;
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
    case 17:
    case 18:
    case 19:
    case 20:
        return 8;
    default:
        return kind;
    }
}

// The default of -1 is what tells a code without a kind from one whose kind is 0. "099" is tested
// by itself because KindOfCode maps it to 0 without asking CategoryCodeToKind; the two functions
// must go on treating it alike.
bool IsKnownCode(QByteArrayView code)
{
    return code == "099" || CategoryCodeToKind(code, -1) >= 0;
}

// The caller picks what an unknown code becomes: 0, the kind of the file, or the kind that was
// being asked for. "099" is a known code, so it gives 0 whatever the default is.
int KindOfCode(QByteArrayView code, int defaultKind)
{
    return code == "099" ? 0 : CategoryCodeToKind(code, defaultKind);
}

// An unknown code matches every class.
bool KindMatchesClass(QByteArrayView code, int itemClass)
{
    // The mask keeps the low seven bits of the class asked for, so 130 is compared as 2. The
    // unknown-code test has to come first: past it KindOfCode would hand back the default 0, and
    // the record would match class 0 alone.
    return !IsKnownCode(code) || ItemClassOfKind(KindOfCode(code, 0)) == ItemClassOfKind(itemClass & 127);
}

bool CodeIsOfKind(QByteArrayView code, int kind)
{
    // A kind without a category code matches nothing here. Without the empty test, a record that
    // has no "category" would compare equal to such a kind.
    const QByteArray own = KindToCategoryCode(kind);
    return !own.isEmpty() && code == own;
}

constexpr int kFolderKind4 = 9;

// The exact form compares category codes, so an unknown code does not match unless it is the very
// code of that kind. The other form compares classes and lets unknown codes through, which is why
// the two can give different counts for the same kind and text.
bool KindMatches(QByteArrayView code, int kind, bool exact)
{
    return exact ? CodeIsOfKind(code, kind) : KindMatchesClass(code, kind);
}

using format4::TRecordFacts;

// Room for `more` records, growing geometrically: a listing appends band after band.
template <typename C> void ReserveMore(C& container, qsizetype size, qsizetype capacity, std::size_t more)
{
    // Reserving exactly what each band needs would reallocate on every band. With size 90,
    // capacity 100 and 20 more, 110 are needed and 200 are reserved; with 300 more, the 390 needed
    // exceed the doubled capacity and are reserved as they are.
    const auto needed = size + qsizetype(more);
    if (needed > capacity)
        container.reserve(std::max(needed, capacity * 2));
}

bool IsLive(const TRecordFacts& record)
{
    return !record.System && !record.Trashed;
}

// lmAll is answered before the system test, so it is the one mode that lets system records
// through. Of the rest, lmTrashed takes the trashed records and any other mode takes the untrashed
// ones.
bool TakenByMode(const TRecordFacts& record, TLmListMode mode)
{
    if (mode == lmAll)
        return true;
    if (record.System)
        return false;
    return record.Trashed == (mode == lmTrashed);
}

// "folder" wins over "parent" when both are present. An empty result means the record stands in no
// folder, and the callers rely on that to find unassigned items and the top of the folder tree.
QByteArray FolderOf(const TJSONObject& record)
{
    const QByteArray folder = ReadJSONString(&record, "folder");
    return folder.isEmpty() ? ReadJSONString(&record, "parent") : folder;
}

// A string member's text without a copy; empty for anything else.
QStringView StringMemberText(const TJSONObject& object, QByteArrayView name)
{
    // The view points into the object's own text, so it must not be used after the object is gone.
    const TJSONPair* pair = object.FindPair(name);
    const auto* value = pair ? dynamic_cast<const TJSONString*>(pair->ValueNode()) : nullptr;
    return value ? value->Text() : QStringView();
}

// The sealed overview stands under "o" or, when that is missing or empty, under "overview". The
// hashes in the facts, both forms of FillOf and the decryption all take the text from here; if
// they read different members, a kept fill would no longer match its record.
QStringView SealedOverview(const TJSONObject& record)
{
    const QStringView sealed = StringMemberText(record, "o");
    return sealed.isEmpty() ? StringMemberText(record, "overview") : sealed;
}

// The set's equal text, added when missing: the codes, folders and scopes that thousands of
// records repeat are held once.
QByteArray Interned(QSet<QByteArray>& set, QByteArray text)
{
    // An empty text is answered without entering the set, so records that lack a category, folder
    // or scope add nothing to it.
    if (text.isEmpty())
        return {};
    auto found = set.constFind(text);
    if (found == set.constEnd())
        found = set.insert(std::move(text));
    return *found;
}

// Copies out of a parsed record what the listings ask, so the JSON tree can be dropped afterwards.
// The Has flags keep a missing member apart from one that holds 0: a "fave" of 0 is an answer,
// while a missing one sends FavePosition to the overview. The sealed overview itself is not kept,
// just whether there is one and its two hashes.
TRecordFacts FactsOfRecord(const QByteArray& member, const TJSONObject& record, QSet<QByteArray>& repeated)
{
    TRecordFacts facts;
    facts.Member = member;
    facts.Uuid = ReadJSONString(&record, "uuid");
    // When both texts are equal, the assignment makes them share one buffer, so the usual record
    // holds its uuid once instead of twice.
    if (facts.Uuid == facts.Member)
        facts.Uuid = facts.Member;
    facts.Code = Interned(repeated, ReadJSONString(&record, "category"));
    facts.Folder = Interned(repeated, FolderOf(record));
    facts.Scope = Interned(repeated, ReadJSONString(&record, "scope"));
    facts.HasUpdated = record.FindPair("updated") != nullptr;
    facts.Updated = ReadJSONInt64(&record, "updated", 0);
    facts.Created = ReadJSONInt64(&record, "created", 0);
    facts.HasFave = record.FindPair("fave") != nullptr;
    facts.Fave = ReadJSONInt64(&record, "fave", 0);
    facts.HasKey = record.FindPair("k") != nullptr;
    const QStringView sealed = SealedOverview(record);
    facts.HasSealed = !sealed.isEmpty();
    // Two hashes of the same text under different seeds stand in for the text when FillOf decides
    // whether a kept fill still belongs to it. A chance match would have to occur under both
    // seeds.
    facts.SealedHash = qHash(sealed, 0);
    facts.SealedCheck = qHash(sealed, format4::kCheckSeed);
    facts.System = IsSystemRecord(&record);
    facts.Trashed = IsTrashedRecord(&record);
    return facts;
}

// A member's name as the facts keep it while its text is listed: its own size, without the room
// a conversion takes for the widest text.
QByteArray KeptName(const TJSONAncestor* node)
{
    const auto* name = dynamic_cast<const TJSONString*>(node);
    // Number nodes also pass the cast to TJSONString, so they are sent to the general conversion
    // below. ASCII text can go through toLatin1 because its bytes are the same in Latin-1 and
    // UTF-8; a name with any wider character needs the real conversion.
    if (name && !dynamic_cast<const TJSONNumber*>(node)) {
        const QStringView text = name->Text();
        if (std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; }))
            return text.toLatin1();
    }
    QByteArray converted = JSONValueToUTF8(node);
    converted.squeeze();
    return converted;
}

// Calls `visit` with the member name and facts of every record of a parsed text.
template <typename Parsed, typename F> void ForEachRecord(const Parsed& parsed, F&& visit)
{
    for (const TRecordFacts& record : parsed->Records)
        visit(record.Member, record);
}

// The first kind of the set, in ascending order, that passes the test; -1 when none.
template <typename F> int FirstKindOf(TLmKindSet kinds, F&& test)
{
    // Kinds run from 0 to 26, so a bit above 26 in the set is not looked at. Going upwards makes
    // the result definite when several kinds match: for the kinds 2 and 7 and a record of class 2,
    // the answer is 2.
    for (int kind = 0; kind <= 26; ++kind)
        if ((kinds & KindBit(kind)) && test(kind))
            return kind;
    return -1;
}

// The band's records by member index.
std::function<const TJSONObject*(qsizetype)> MemberRecords(const TJSONObject& band)
{
    // The function holds the band by reference, so the band must outlive it. A member that is not
    // an object, or an index out of range, gives nullptr, which the opening step skips.
    return [&band](qsizetype index) {
        return index >= 0 && index < band.Count()
                   ? dynamic_cast<const TJSONObject*>(band.PairAt(index)->ValueNode())
                   : nullptr;
    };
}

// Runs open(crypt, chunk) for every chunk of `count` steps of `size` each: on this thread with
// `crypt` for one chunk, else over a few threads, each with a crypt object of its own.
void OpenInChunks(std::size_t count, std::size_t size, Crypt2& crypt,
                  const std::function<void(Crypt2&, std::size_t)>& open)
{
    // Rounds up, so a last, partly filled chunk counts as well: 130 steps of 64 give (130 + 63) /
    // 64 = 3 chunks. No steps give 0 chunks, and then neither branch runs. The callback has to cut
    // its last chunk at the real count itself.
    const std::size_t chunks = (count + size - 1) / size;
    if (chunks == 1)
        open(crypt, 0);
    else if (chunks > 1)
        ParallelFor(
            chunks,
            [&](std::size_t chunk) {
                // The caller's crypt object is not shared between the threads: every chunk makes
                // its own, and so `crypt` goes unused when there is more than one chunk.
                const ICrypt2 own = CreateChilkatCrypt();
                open(*own, chunk);
            },
            2);
}

} // namespace

// Makes one memo for each text with the two hashes ParsedText would otherwise work out itself.
// Each step writes just its own slots of `made` and `sizes`, which were sized beforehand, so the
// threads need no lock; the caller's list and the byte total are written after they are done.
void TKeychainFormat4::MemoTexts(std::size_t count, const TTextSource& textOf, TTextMemos& memos)
{
    // Hashed on the threads that read the bands, while each text is still in the cache.
    std::vector<std::shared_ptr<TBandMemo>> made(count);
    std::vector<qsizetype> sizes(count);
    ParallelFor(count, [&](std::size_t i) {
        const QByteArrayView text = textOf(i);
        auto memo = std::make_shared<TBandMemo>();
        memo->Hash = qHash(text, 0);
        memo->Check = qHash(text, format4::kCheckSeed);
        made[i] = std::move(memo);
        sizes[i] = text.size();
    });
    memos.assign(made.begin(), made.end());
    // Keeps the largest total listed so far, so a later listing of a few texts does not shrink the
    // estimate from which OpenRecords sizes the fill cache.
    m_listedBytes = std::max(m_listedBytes, std::accumulate(sizes.begin(), sizes.end(), qsizetype(0)));
}

// The exact type test is what allows the static_cast; a memo of another type counts as none. Memo
// and text are kept as a bare pointer and a view, so both must stay in place and unchanged until
// the next call replaces them.
void TKeychainFormat4::SetTextMemo(QByteArrayView text, const TTextMemo* memo)
{
    m_memo = memo && typeid(*memo) == typeid(TBandMemo) ? static_cast<const TBandMemo*>(memo) : nullptr;
    m_memoText = m_memo ? text : QByteArrayView();
}

// Returns the facts of a text, from the kept parses or by parsing it. The list runs from least to
// most recently used and holds up to 32. With `open`, the records that pass `wanted`, or all
// without a test, are also decrypted and checked. A text without a JSON object gives a parse
// without records, which is kept too, so it is not parsed again at every question.
std::shared_ptr<TKeychainFormat4::TParsedText> TKeychainFormat4::ParsedText(QByteArrayView text, Crypt2* open,
                                                                            const TRecordTest& wanted)
{
    // The vault reads each file once and asks several questions of its text; the listing's memo
    // of the text finds its parse without hashing it again.
    constexpr size_t kKept = 32;
    // The memo is recognised by address and length alone, without comparing bytes. Any other view,
    // even of equal text, falls back to hashing and can still find the same kept parse.
    const TBandMemo* memo =
        m_memo && text.data() == m_memoText.data() && text.size() == m_memoText.size() ? m_memo : nullptr;
    const std::shared_ptr<TParsedText> memoed = memo ? memo->Parsed.lock() : nullptr;
    const size_t hash = memoed ? memoed->Hash : memo ? memo->Hash : qHash(text, 0);
    const size_t check = memoed ? memoed->Check : memo ? memo->Check : qHash(text, format4::kCheckSeed);
    for (auto it = m_parsedTexts.begin(); it != m_parsedTexts.end(); ++it) {
        if ((*it)->Size == text.size() && (*it)->Hash == hash && (*it)->Check == check) {
            // Moves the hit to the back and keeps the order of the others: a hit on A in A, B, C
            // gives B, C, A. The front is then the one to drop when the list is full.
            std::rotate(it, it + 1, m_parsedTexts.end());
            if (memo)
                memo->Parsed = m_parsedTexts.back();
            if (open)
                OpenRecords(*m_parsedTexts.back(), text, *open, wanted);
            return m_parsedTexts.back();
        }
    }
    auto parsed = std::make_shared<TParsedText>();
    parsed->Size = text.size();
    parsed->Hash = hash;
    parsed->Check = check;
    const TScriptFile file = ParseScriptFile(text);
    if (const TJSONObject* object = file.Object.get()) {
        QSet<QByteArray> repeated;
        // Counts every member, including those that are not objects and get no record. ScanSpans
        // compares its own count with this one, and Index below is a position among all members,
        // not among the records.
        parsed->Members = object->Count();
        parsed->Records.reserve(size_t(object->Count()));
        for (qsizetype i = 0; i < object->Count(); ++i) {
            const TJSONPair* pair = object->PairAt(i);
            if (const auto* record = dynamic_cast<const TJSONObject*>(pair->ValueNode())) {
                parsed->Records.push_back(FactsOfRecord(KeptName(pair->NameNode()), *record, repeated));
                parsed->Records.back().Index = i;
            }
        }
        // A query that shows overviews opens the records in this same parse.
        if (open)
            OpenRecords(*parsed, MemberRecords(*object), *open, wanted);
    }
    if (m_parsedTexts.size() >= kKept)
        m_parsedTexts.erase(m_parsedTexts.begin());
    m_parsedTexts.push_back(parsed);
    if (memo)
        memo->Parsed = parsed;
    return parsed;
}

// Opens the wanted records of a text whose JSON tree is already gone. It does nothing while
// locked, so the records stay unopened and can be opened after an unlock. The cheap tests come
// first because the rest has to go through the text again.
void TKeychainFormat4::OpenRecords(TParsedText& parsed, QByteArrayView text, Crypt2& crypt,
                                   const TRecordTest& wanted)
{
    if (IsLocked() || parsed.Opened)
        return;
    // A text is parsed again only for records still to open.
    if (std::none_of(parsed.Records.begin(), parsed.Records.end(),
                     [&](const TRecordFacts& facts) { return !facts.Opened && (!wanted || wanted(facts)); }))
        return;
    if (wanted && ScanSpans(parsed, text)) {
        // A part of the band is opened from its records' own texts: a step that opens a few of
        // them parses no more of it.
        std::vector<std::unique_ptr<TJSONObject>> records;
        OpenRecords(
            parsed,
            [&](qsizetype index) -> const TJSONObject* {
                if (index < 0 || index >= qsizetype(parsed.Spans.size()))
                    return nullptr;
                const auto [at, length] = parsed.Spans[size_t(index)];
                // The vector owns the parsed records until the inner call has returned, as the
                // threads there still read them. It may grow in between: that moves the pointers
                // and leaves the objects where they are.
                records.push_back(ParseRecord(text.sliced(at, length)));
                return records.back().get();
            },
            crypt, wanted);
        return;
    }
    const TScriptFile file = ParseScriptFile(text);
    if (file.Object)
        OpenRecords(parsed, MemberRecords(*file.Object), crypt, wanted);
    else
        parsed.Opened = true;
}

// Notes where each member's value stands in the text, once per parse; a failed scan is remembered
// as well and not repeated. The spans are offsets and not pointers because the parse outlives the
// text it came from and may be used later with an equal text at another address.
bool TKeychainFormat4::ScanSpans(TParsedText& parsed, QByteArrayView text)
{
    if (!parsed.Scanned) {
        parsed.Scanned = true;
        const QByteArrayView object = TrimToBraces(text);
        const bool scanned =
            !object.isEmpty() && ForEachScannedMember(object, [&](QByteArrayView, QByteArrayView value) {
                parsed.Spans.emplace_back(value.data() - text.data(), value.size());
                return true;
            });
        // The parse keeps every member in the text's order: one for one, or not at all.
        if (!scanned || qsizetype(parsed.Spans.size()) != parsed.Members)
            parsed.Spans = {};
    }
    return !parsed.Spans.empty();
}

// Works in three steps: gather the records to open, work them out on a few threads, keep the
// results on this one. The gathered entries point into parsed.Records, so that vector must not
// change its size until the last step is over.
void TKeychainFormat4::OpenRecords(TParsedText& parsed, const TRecordAt& recordAt, Crypt2& crypt,
                                   const TRecordTest& wanted)
{
    if (IsLocked())
        return;
    // With each record whether its overview is to be opened: the fill cache is read here, never
    // on the threads below.
    struct TToOpen
    {
        TRecordFacts* Facts;
        const TJSONObject* Record;
        bool Seal;
    };
    std::vector<TToOpen> records;
    bool all = true;
    for (TRecordFacts& facts : parsed.Records) {
        if (facts.Opened)
            continue;
        // The first screen shows one category: the others' overviews wait until they are asked.
        if (wanted && !wanted(facts)) {
            all = false;
            continue;
        }
        // Set before the work and whatever its outcome, so a damaged or missing record is tried
        // once and its damage is noted once per parse.
        facts.Opened = true;
        // A record whose overview is already in the fill cache is still queued, with Seal false:
        // its MAC has yet to be checked for this parse, and just the decryption is saved.
        if (const TJSONObject* record = recordAt(facts.Index))
            records.push_back({&facts, record, facts.HasSealed && !FillOf(facts)});
    }
    // True when this pass left no record behind, counting those opened earlier. Of ten records
    // with four opened before, a test that accepts three leaves three, so the parse stays partly
    // opened; a pass that takes those three completes it.
    parsed.Opened = all;
    // Grown at once to every record the listed texts are likely to hold, reckoned from the parsed
    // ones' records per byte: a growth rehashes every fill kept, and one in a later step of a
    // count would hold the window up for as long.
    if (const qsizetype needed = m_fillCache.size() + qsizetype(records.size());
        needed > m_fillCache.capacity()) {
        qsizetype known = 0;
        qsizetype knownBytes = 0;
        for (const std::shared_ptr<TParsedText>& text : m_parsedTexts) {
            known += qsizetype(text->Records.size());
            knownBytes += text->Size;
        }
        const qsizetype expected = knownBytes > 0 && m_listedBytes > knownBytes
                                       ? qsizetype(double(known) * double(m_listedBytes) / double(knownBytes))
                                       : known;
        m_fillCache.reserve(std::max({needed, m_fillCache.capacity() * 2, expected}));
    }
    // The MACs and overviews are worked out on a few threads, each into its own slot; only this
    // thread keeps them, in the records' order.
    constexpr std::size_t kChunk = 64;
    std::vector<TOpenedRecord> opened(records.size());
    const auto openChunk = [&](Crypt2& own, std::size_t chunk) {
        for (std::size_t i = chunk * kChunk; i < std::min(records.size(), (chunk + 1) * kChunk); ++i)
            opened[i] = OpenedRecord(own, *records[i].Record, *records[i].Facts, records[i].Seal);
    };
    OpenInChunks(records.size(), kChunk, crypt, openChunk);
    // Runs after all chunks are done. KeepOpened writes the damage notes and the fill cache, which
    // are shared and written without a lock here, and the fixed order keeps the result independent
    // of how the threads ran.
    for (std::size_t i = 0; i < records.size(); ++i)
        KeepOpened(*records[i].Facts, std::move(opened[i]));
}

void TKeychainFormat4::OpenRecord(Crypt2& crypt, const TJSONObject& record, TRecordFacts& facts)
{
    KeepOpened(facts, OpenedRecord(crypt, record, facts, facts.HasSealed && !FillOf(facts)));
}

// Stores one outcome: a failed MAC, an overview that did not open, or a fill. A result with none
// of them means there was nothing to open or the fill was already kept. MacFailed is also set on
// the facts, because FillOverview and FavePosition must not use a fill from the cache for such a
// record.
void TKeychainFormat4::KeepOpened(TRecordFacts& facts, TOpenedRecord opened)
{
    if (opened.MacFailed) {
        facts.MacFailed = true;
        NoteDamage(facts.Member, LM_TR_NOOP("The item %1 is damaged: its record does not match its check."));
    } else if (opened.Unopened) {
        NoteDamage(facts.Uuid, LM_TR_NOOP("The item %1 is damaged: its overview does not open."));
    } else if (opened.Fill) {
        m_fillCache.emplace(facts.Uuid, std::move(*opened.Fill));
    }
}

// Runs on the worker threads, so it changes no member: everything it finds goes back in the result
// for KeepOpened to store. The MAC comes before the decryption, so an overview from a record that
// fails its check is not opened at all.
TKeychainFormat4::TOpenedRecord TKeychainFormat4::OpenedRecord(Crypt2& crypt, const TJSONObject& record,
                                                               const TRecordFacts& facts, bool seal) const
{
    TOpenedRecord result;
    // Records of the folders file carry no MAC; item records whose MAC fails show no title.
    if (facts.HasKey && !VerifyItemHmac(crypt, record, m_overview)) {
        result.MacFailed = true;
        return result;
    }
    if (!seal)
        return result;
    // Opened past the per-item cache of overview texts: a listing keeps what it shows, not
    // every overview's whole text.
    const ISecureStringA text =
        DecryptEnvelopeSecure(crypt, kKeyBits, SealedOverview(record).toLatin1(), m_overview);
    // Starts as Damaged so that a decryption that gives no text, where the parser is not called,
    // ends in the same branch as a text that does not parse.
    TJSONParseStatus status = TJSONParseStatus::Damaged;
    const std::unique_ptr<TJSONObject> opened =
        IsSecureStringEmpty(text) ? nullptr : ParseJSONObjectSecure(text, &status);
    if (status != TJSONParseStatus::Parsed) {
        result.Unopened = true;
        return result;
    }
    TOverviewFill made;
    made.SealedHash = facts.SealedHash;
    made.SealedCheck = facts.SealedCheck;
    made.Title = ReadJSONWideString(opened.get(), "title");
    made.Location = ReadJSONWideString(opened.get(), "url");
    made.FaveIndex = ReadJSONInt64(opened.get(), "faveIndex", 0);
    made.Strength = ReadJSONInteger(opened.get(), "ps", 0);
    // A scratch overview, used so that tags and URLs pass through the same AddTag and AddUrl as in
    // a real listing. It gets the location first because AddUrl can make the first URL the
    // location, which is detected below.
    TLmOverview shown;
    shown.Location = made.Location;
    const TJSONArray* tags = nullptr;
    if (GetJSONArray(static_cast<const TJSONObject*>(opened.get()), "tags", tags))
        for (qsizetype i = 0; i < tags->Count(); ++i)
            shown.AddTag(JSONArrayWideStringAt(tags, i));
    const TJSONArray* urls = nullptr;
    if (GetJSONArray(static_cast<const TJSONObject*>(opened.get()), "URLs", urls)) {
        for (qsizetype i = 0; i < urls->Count(); ++i) {
            const TJSONObject* entry = nullptr;
            if (GetJSONArrayObject(urls, i, entry))
                shown.AddUrl(ReadJSONWideString(entry, "u"));
        }
    }
    made.Tags = std::move(shown.Tags);
    made.Url = std::move(shown.Url);
    // A login's one URL is most often its location: kept once, for as long as it is listed.
    if (made.Url == made.Location)
        made.Url = made.Location;
    // The URL that became the location was the first one added.
    made.ShownLength = shown.Location == made.Location ? 0 : int(shown.Location.size());
    Q_ASSERT(made.ShownLength == 0 || made.Url.startsWith(shown.Location));
    result.Fill = std::move(made);
    return result;
}

// Looks up by uuid, then proves by both hashes that the fill was made from the sealed text the
// record has now; after a change of the overview the old fill no longer matches. The result points
// into the cache, so it must be used before anything is added there.
const TKeychainFormat4::TOverviewFill* TKeychainFormat4::FillOf(const QByteArray& uuid,
                                                                const TJSONObject& record) const
{
    const auto fill = m_fillCache.constFind(uuid);
    if (fill == m_fillCache.constEnd())
        return nullptr;
    const QStringView sealed = SealedOverview(record);
    return !sealed.isEmpty() && fill->SealedHash == qHash(sealed, 0) &&
                   fill->SealedCheck == qHash(sealed, format4::kCheckSeed)
               ? &*fill
               : nullptr;
}

// The same test from the hashes in the facts, which avoids hashing the sealed text again. A record
// without a sealed overview has to be ruled out by the caller through HasSealed.
const TKeychainFormat4::TOverviewFill* TKeychainFormat4::FillOf(const TRecordFacts& record) const
{
    const auto fill = m_fillCache.constFind(record.Uuid);
    return fill != m_fillCache.constEnd() && fill->SealedHash == record.SealedHash &&
                   fill->SealedCheck == record.SealedCheck
               ? &*fill
               : nullptr;
}

// For a single record outside any kept parse. Facts are made on the spot under the overview's
// uuid, and the record is opened first, since the second form below just reads what the fill cache
// holds.
void TKeychainFormat4::FillOverview(Crypt2& crypt, const TJSONObject& record, TLmOverview& overview)
{
    QSet<QByteArray> repeated;
    TRecordFacts facts = FactsOfRecord(overview.Uuid, record, repeated);
    if (!IsLocked())
        OpenRecord(crypt, record, facts);
    FillOverview(facts, overview);
}

// Copies facts and the kept fill into an overview without opening anything. An unlocked caller
// must have had this record opened already: a sealed record without a fill is reported as damaged.
// Folder and scope are set just where they are still empty, so a value the caller put there stays.
void TKeychainFormat4::FillOverview(const TRecordFacts& record, TLmOverview& overview)
{
    if (overview.FolderUuid.isEmpty())
        overview.FolderUuid = record.Folder;
    if (overview.Scope.isEmpty())
        overview.Scope = record.Scope;
    if (record.HasUpdated)
        overview.Updated = record.Updated;
    if (IsLocked())
        return;
    // Covers damage that the fill test further down would miss, such as a failed MAC on a record
    // that has no sealed overview and returns at the next test.
    if (m_damage.contains(overview.Uuid))
        overview.Damaged = true;
    if (!record.HasSealed)
        return;
    const TOverviewFill* fill = record.MacFailed ? nullptr : FillOf(record);
    // The record failed its MAC, or its overview did not open: OpenRecord noted which.
    if (!fill) {
        overview.Damaged = true;
        return;
    }
    overview.Title = fill->Title;
    overview.Strength = fill->Strength;
    // With nothing to merge, the kept strings are assigned whole and share their buffers with the
    // cache. An overview that already has tags or URLs takes the longer way below, one line at a
    // time through AddTag and AddUrl.
    if (overview.Tags.isEmpty() && overview.Url.isEmpty()) {
        overview.Location = fill->ShownLength > 0 ? fill->Url.left(fill->ShownLength) : fill->Location;
        overview.Tags = fill->Tags;
        overview.Url = fill->Url;
        return;
    }
    overview.Location = fill->Location;
    for (QStringView tag : QStringView(fill->Tags).tokenize(u'\n'))
        overview.AddTag(tag);
    for (QStringView url : QStringView(fill->Url).tokenize(u'\n'))
        overview.AddUrl(url);
}

namespace {

// The reference points into the list and is good until the next append, so callers fill the
// overview at once. The uuid has to be set here because FillOverview looks up noted damage by it.
TLmOverview& AppendOverview(TLmOverviews& overviews, const QByteArray& uuid, int kind, bool trashed)
{
    TLmOverview& overview = overviews.emplace_back();
    overview.Uuid = uuid;
    overview.Kind = quint8(kind);
    overview.Trashed = trashed;
    return overview;
}

void AddTagLines(const TLmOverview& overview, QStringList& tags)
{
    // Tags are held one to a line. They are compared without regard to case, so the spelling met
    // first stays: "Work" followed by "work" leaves just "Work".
    for (QStringView tag : QStringView(overview.Tags).tokenize(u'\n'))
        if (!tag.isEmpty() && !tags.contains(tag, Qt::CaseInsensitive))
            tags.append(tag.toString());
}

} // namespace

// Follows the folder links upwards from the item and returns the titles from the innermost folder
// outwards: an item in B, which lies in A, gives B, A. The walk ends at a folder without a parent,
// or at a link no text answers, keeping the titles found so far.
QStringList TKeychainFormat4::TextFolderPath(const QList<QByteArray>& folderTexts, QByteArrayView itemText)
{
    const std::unique_ptr<TJSONObject> item = ParseRecord(itemText);
    QByteArray link = item ? FolderOf(*item) : QByteArray();
    if (link.isEmpty())
        return {};
    ICrypt2 crypt = CreateChilkatCrypt();
    QStringList titles;
    QSet<QByteArray> visited;
    // The visited links end a walk through folders that contain each other: A in B in A gives two
    // titles and stops. They are held in upper case because the uuids are compared without regard
    // to case below.
    while (!link.isEmpty() && !visited.contains(link.toUpper())) {
        visited.insert(link.toUpper());
        QByteArray next;
        bool found = false;
        for (const QByteArray& text : folderTexts) {
            const std::unique_ptr<TJSONObject> folder = text.startsWith('{') ? ParseRecord(text) : nullptr;
            if (!folder || ReadJSONString(folder.get(), "uuid").compare(link, Qt::CaseInsensitive) != 0)
                continue;
            QString title;
            // An overview stored as a plain object is read without a key. A sealed one needs the
            // vault unlocked; while it is locked an empty title is still added, so the path keeps
            // its depth.
            if (const TJSONObject* plain =
                    ReadJSONObject(static_cast<const TJSONObject*>(folder.get()), "overview"))
                title = ReadJSONWideString(plain, "title");
            else if (!IsLocked()) {
                const ISecureStringA opened = DecryptEnvelopeSecure(
                    *crypt, kKeyBits, ReadJSONString(folder.get(), "overview"), m_overview);
                title = ReadJSONWideString(ParseJSONObjectSecure(opened).get(), "title");
            }
            titles.append(title);
            next = FolderOf(*folder);
            found = true;
            break;
        }
        if (!found)
            break;
        link = next;
    }
    return titles;
}

// The name test comes first and saves parsing bands that cannot hold the item: a uuid starting
// with 3 belongs in band_3.js. The right name is not enough, since the item must also be a member
// of that text. The empty test is needed because front() requires at least one character.
bool TKeychainFormat4::IsFileOfItem(const TLmSearchRec& file, QByteArrayView text, const QByteArray& uuid)
{
    if (uuid.isEmpty())
        return false;
    const QString name = QStringLiteral("band_") + QChar::fromLatin1(uuid.front()) + QStringLiteral(".js");
    if (file.Name.compare(name, Qt::CaseInsensitive) != 0)
        return false;
    const TScriptFile band = ParseScriptFile(text);
    return MemberIndexIgnoringCase(band.Object.get(), uuid) >= 0;
}

bool TKeychainFormat4::IsItemTrashedInText(QByteArrayView text, const QByteArray& uuid)
{
    const TScriptFile band = ParseScriptFile(text);
    const qsizetype index = MemberIndexIgnoringCase(band.Object.get(), uuid);
    // The object is reached through only after an index was found. A member that is not an object
    // arrives in the test as nullptr because of the dynamic_cast.
    return index >= 0 &&
           IsTrashedRecord(dynamic_cast<const TJSONObject*>(band.Object->PairAt(index)->ValueNode()));
}

bool TKeychainFormat4::IsItemSystemInText(QByteArrayView text, const QByteArray& uuid)
{
    const TScriptFile band = ParseScriptFile(text);
    const qsizetype index = MemberIndexIgnoringCase(band.Object.get(), uuid);
    return index >= 0 &&
           IsSystemRecord(dynamic_cast<const TJSONObject*>(band.Object->PairAt(index)->ValueNode()));
}

QByteArray TKeychainFormat4::OverviewJsonText(const QByteArray& uuid, QByteArrayView, qsizetype sizeLimit)
{
    const TJSONObject* overview = OverviewJson(uuid);
    if (!overview)
        return "{}";
    // The members are removed from a clone, because the overview from OverviewJson is not this
    // method's to change.
    std::unique_ptr<TJSONObject> copy = overview->Clone();
    for (QByteArrayView name : {QByteArrayView("ps"), QByteArrayView("icon"), QByteArrayView("ainfo")})
        RemoveJSONMember(copy.get(), name);
    QByteArray text = JSONToText(copy.get());
    // A negative limit means none. A text that just reaches the limit is reduced too: at a limit
    // of 4096, 4095 bytes stay whole and 4096 are cut down to "url" and "title". The reduced text
    // is not measured again, so long values can still exceed the limit.
    if (sizeLimit >= 0 && text.size() >= sizeLimit) {
        auto reduced = std::make_unique<TJSONObject>();
        for (QByteArrayView name : {QByteArrayView("url"), QByteArrayView("title")})
            if (const TJSONPair* pair = copy->FindPair(name))
                reduced->AddPair(pair->Clone());
        text = JSONToText(reduced.get());
    }
    return text;
}

// An item whose details cannot be had gives an empty object, so the caller gets JSON text either
// way. The members are removed from the parsed object this method owns.
ISecureStringA TKeychainFormat4::StrippedDetailsText(const QByteArray& uuid)
{
    const std::unique_ptr<TJSONObject> details = ParseDetails(uuid);
    if (!details)
        return NewSecureStringA(QByteArrayView("{}"));
    for (QByteArrayView name : {QByteArrayView("sections"), QByteArrayView("notesPlain"),
                                QByteArrayView("backupKeys"), QByteArrayView("passwordHistory")})
        RemoveJSONMember(details.get(), name);
    return NewSecureStringA(JSONToText(details.get()));
}

void TKeychainFormat4::AddOverviewFromText(const QString&, QByteArrayView text, TLmOverviews& overviews,
                                           bool fillableOnly)
{
    ICrypt2 crypt = CreateChilkatCrypt();
    const auto parsed = ParsedText(text, crypt.get());
    ForEachRecord(parsed, [&](const QByteArray& uuid, const TRecordFacts& record) {
        const int kind = KindOfCode(record.Code, 0);
        // An unknown code gives kind 0 and is therefore listed only when fillableOnly is false.
        // Trashed records are not left out here; they carry their flag in the overview.
        const bool fillable =
            kind == 1 || kind == 2 || kind == 4 || (!fillableOnly && (kind == 0 || kind == 5));
        if (fillable)
            FillOverview(record, AppendOverview(overviews, uuid, kind, record.Trashed));
    });
}

void TKeychainFormat4::CollectTags(QByteArrayView text, QStringList& tags)
{
    CollectTagsOfKinds(~TLmKindSet(0), text, tags);
}

void TKeychainFormat4::CollectTagsOfKinds(TLmKindSet kinds, QByteArrayView text, QStringList& tags)
{
    ICrypt2 crypt = CreateChilkatCrypt();
    // The full set skips the code test altogether. Trying the kinds one by one would lose the
    // records whose code belongs to none of them, and their tags with them.
    const bool allKinds = kinds == ~TLmKindSet(0);
    const auto parsed = ParsedText(text, crypt.get());
    ForEachRecord(parsed, [&](const QByteArray& uuid, const TRecordFacts& record) {
        if (!IsLive(record) ||
            (!allKinds && FirstKindOf(kinds, [&](int k) { return CodeIsOfKind(record.Code, k); }) < 0))
            return;
        TLmOverview overview;
        overview.Uuid = uuid;
        FillOverview(record, overview);
        AddTagLines(overview, tags);
    });
}

void TKeychainFormat4::CollectMatchingOverviews(TLmKindSet kinds, QByteArrayView text,
                                                TLmOverviews& overviews, QStringView tag)
{
    ICrypt2 crypt = CreateChilkatCrypt();
    const auto parsed = ParsedText(text, crypt.get());
    ForEachRecord(parsed, [&](const QByteArray& uuid, const TRecordFacts& record) {
        if (!IsLive(record) || FirstKindOf(kinds, [&](int k) { return CodeIsOfKind(record.Code, k); }) < 0)
            return;
        TLmOverview overview;
        overview.Uuid = uuid;
        overview.Kind = quint8(KindOfCode(record.Code, 0));
        FillOverview(record, overview);
        // The tags come from the opened overview, so this test has to follow FillOverview. While
        // the vault is locked nothing is opened, and the overview has no tags to match.
        if (overview.HasTag(tag))
            overviews.push_back(std::move(overview));
    });
}

int TKeychainFormat4::CountItemsInText(QByteArrayView text, bool trashed)
{
    const auto parsed = ParsedText(text);
    // Counts are kept with the parse, so they last as long as the text is unchanged and its parse
    // is held. The keys here are negative because CountKindInText uses 0 and up in the same table.
    const int key = trashed ? -2 : -1;
    if (const auto counted = parsed->Counted.constFind(key); counted != parsed->Counted.constEnd())
        return *counted;
    int count = 0;
    ForEachRecord(parsed, [&](const QByteArray&, const TRecordFacts& record) {
        if (!record.System && record.Trashed == trashed)
            ++count;
    });
    parsed->Counted.insert(key, count);
    return count;
}

// The first record without a "fave" makes this open all the rest of the text, so one call pays for
// those that follow. Callers are then in the middle of a walk over parsed.Records: opening changes
// the records in place but does not add or move any, so the walk goes on and `record` shows the
// new MacFailed.
qint64 TKeychainFormat4::FavePosition(TParsedText& parsed, QByteArrayView text, const TRecordFacts& record)
{
    // "fave" when the record has it, else the overview's "faveIndex" (none while locked).
    if (record.HasFave)
        return record.Fave;
    if (IsLocked())
        return 0;
    if (!parsed.Opened) {
        ICrypt2 crypt = CreateChilkatCrypt();
        OpenRecords(parsed, text, *crypt);
    }
    const TOverviewFill* fill = record.MacFailed ? nullptr : FillOf(record);
    return fill ? fill->FaveIndex : 0;
}

int TKeychainFormat4::CountFavouritesInText(QByteArrayView text)
{
    int count = 0;
    const auto parsed = ParsedText(text);
    ForEachRecord(parsed, [&](const QByteArray&, const TRecordFacts& record) {
        if (IsLive(record) && FavePosition(*parsed, text, record) > 0)
            ++count;
    });
    return count;
}

// Opens a text in steps of at most `most` records, so that a caller can spread the work. `most`
// must be at least 1: with 0 nothing is opened and the remaining records stay unopened.
bool TKeychainFormat4::OpenOverviewsInText(QByteArrayView text, std::size_t most)
{
    if (IsLocked())
        return true;
    const auto parsed = ParsedText(text);
    if (parsed->Opened)
        return true;
    // The first `most` records still unopened, in the text's order.
    const TRecordFacts* end = parsed->Records.data() + parsed->Records.size();
    std::size_t left = most;
    for (const TRecordFacts& facts : parsed->Records)
        if (!facts.Opened && left-- == 0) {
            end = &facts;
            break;
        }
    ICrypt2 crypt = CreateChilkatCrypt();
    OpenRecords(*parsed, text, *crypt, [end](const TRecordFacts& facts) { return &facts < end; });
    return parsed->Opened;
}

bool TKeychainFormat4::CollectFavePositions(const QString& path, QByteArrayView text,
                                            QHash<QByteArray, qint64>& positions)
{
    const QString name = QFileInfo(path).fileName();
    // ItemFaveIndex finds an item only in the band its uuid names: one look a first character.
    QHash<char, bool> inOwnBand;
    const auto parsed = ParsedText(text);
    ForEachRecord(parsed, [&](const QByteArray& uuid, const TRecordFacts& record) {
        // Rejects other names before front() is used and before a band path is asked for them.
        if (!IsUUID(QString::fromLatin1(uuid)))
            return;
        auto own = inOwnBand.constFind(uuid.front());
        if (own == inOwnBand.constEnd())
            own = inOwnBand.insert(
                uuid.front(),
                QFileInfo(BandFilePath(uuid)).fileName().compare(name, Qt::CaseInsensitive) == 0);
        if (!*own)
            return;
        if (const qint64 fave = FavePosition(*parsed, text, record); fave > 0)
            positions.insert(uuid, fave);
    });
    return true;
}

// Reads the wanted items of one band in a single pass and hands each to `visit`. A record that
// qualifies is opened from this text; the others go through ParseDetails one by one. The result
// false, given while locked, means that nothing was visited.
bool TKeychainFormat4::CollectItemReads(const QString& path, QByteArrayView text,
                                        const QSet<QByteArray>& wanted, const TItemReadVisit& visit)
{
    if (IsLocked())
        return false;
    ICrypt2 crypt = CreateChilkatCrypt();
    const auto parsed = ParsedText(text, crypt.get());
    std::unique_ptr<TJSONObject> band;
    bool bandRead = false;
    TFileStamp bandStamp;
    // ItemJson finds an item in the band its uuid names, at the first member of that name, and
    // keeps a record it read or changed: only a first record of its own band, neither kept nor
    // gathered in a batch, answers here; any other is read by itself.
    QHash<char, bool> inOwnBand;
    QSet<QByteArray> met;
    struct TWanted
    {
        const TRecordFacts* Facts;
        const TJSONObject* Record; // nullptr: read by itself
    };
    std::vector<TWanted> reads;
    for (const TRecordFacts& record : parsed->Records) {
        const QByteArray& uuid = record.Member;
        // Noted for every record, before the `wanted` test, so that a repeated member is
        // recognised as a later one and does not answer from this text.
        const bool first = !met.contains(uuid);
        met.insert(uuid);
        if (!wanted.contains(uuid))
            continue;
        auto own = inOwnBand.constFind(uuid.front());
        if (own == inOwnBand.constEnd())
            own = inOwnBand.insert(uuid.front(),
                                   IsUUID(QString::fromLatin1(uuid)) && BandFilePath(uuid) == path);
        const bool answers = first && *own && !m_batch && m_records.IndexOf(uuid) < 0;
        // The text is parsed again just once, and only if some record answers from it, as the kept
        // parse holds facts and no JSON. `band` must live to the end of the method because the
        // gathered reads point into it.
        if (answers && !bandRead) {
            band = ParseScriptFile(text).Object;
            bandStamp = GetFileStamp(path);
            bandRead = true;
        }
        const auto* object = answers && band && record.Index < band->Count()
                                 ? dynamic_cast<const TJSONObject*>(band->PairAt(record.Index)->ValueNode())
                                 : nullptr;
        reads.push_back({&record, object});
    }
    // The MACs are checked and the details opened and parsed on a few threads, each into its own
    // slot; only this thread notes damage and hands the reads over, in the records' order. A
    // slice at a time, so that few opened details are held at once.
    constexpr std::size_t kChunk = 32;
    // Two chunks for each worker: with 4 workers, 32 * 2 * 4 = 256 reads are opened, handed over
    // and released before the next slice begins.
    const std::size_t slice = kChunk * 2 * LmParallelWorkers();
    std::vector<TOpenedDetails> opened;
    for (std::size_t from = 0; from < reads.size(); from += slice) {
        const std::size_t to = std::min(reads.size(), from + slice);
        opened.clear();
        opened.resize(to - from);
        const auto openChunk = [&](Crypt2& own, std::size_t chunk) {
            for (std::size_t i = from + chunk * kChunk; i < std::min(to, from + (chunk + 1) * kChunk); ++i)
                if (reads[i].Record) {
                    // An exception for one item ends here, so the other items of the chunk are
                    // still opened. Its slot is left empty and without a damage text, so nothing
                    // is noted and the visitor gets a read without details.
                    try {
                        opened[i - from] = OpenedRecordDetails(own, *reads[i].Facts, *reads[i].Record);
                    } catch (const ELockmere&) {
                        opened[i - from] = TOpenedDetails{};
                    }
                }
        };
        OpenInChunks(to - from, kChunk, *crypt, openChunk);
        for (std::size_t i = from; i < to; ++i) {
            const QByteArray& uuid = reads[i].Facts->Member;
            TItemRead read;
            try {
                if (reads[i].Record)
                    read = ReadOfRecord(*reads[i].Facts, std::move(opened[i - from]), path, bandStamp);
                else
                    read.Details = ParseDetails(uuid);
            } catch (const ELockmere&) {
                read = TItemRead{};
            }
            visit(uuid, std::move(read));
        }
    }
    opened.clear();
    return true;
}

// Runs on the worker threads, so damage is returned as a text for ReadOfRecord to note. It relies
// on the facts being opened first, as CollectItemReads does by passing a crypt object to
// ParsedText: for a record with an item key, facts.MacFailed has no meaning before that.
TKeychainFormat4::TOpenedDetails
TKeychainFormat4::OpenedRecordDetails(Crypt2& crypt, const TRecordFacts& facts, const TJSONObject& record)
{
    TOpenedDetails opened;
    // The listing's parse checked the MAC of a record with an item key; ItemJson checks every one.
    opened.MacFailed = facts.MacFailed || (!facts.HasKey && !RecordMacValid(crypt, &record));
    if (opened.MacFailed) {
        opened.Damage = LM_TR_NOOP("The item %1 is damaged: its record does not match its check.");
        return opened;
    }
    ISecureStringA text;
    TJSONParseStatus status = TJSONParseStatus::Damaged;
    if (OpenedDetailsText(crypt, record, text))
        opened.Details = ParseJSONObjectSecure(text, &status);
    if (status != TJSONParseStatus::Parsed) {
        opened.Details.reset();
        opened.Damage = LM_TR_NOOP("The item %1 is damaged: its details do not open.");
    }
    return opened;
}

// Must run on the calling thread, since it writes the damage notes and the strength cache.
TItemRead TKeychainFormat4::ReadOfRecord(const TRecordFacts& facts, TOpenedDetails opened,
                                         const QString& band, const TFileStamp& bandStamp)
{
    TItemRead read;
    if (opened.Damage)
        NoteDamage(facts.Member, opened.Damage);
    read.Details = std::move(opened.Details);
    read.HeldStrength = HeldStrength(facts, opened.MacFailed, band, bandStamp);
    read.Created = facts.Created;
    return read;
}

// Returns the strength if it can be told without reading the item again; no value leaves the
// question to ItemStrength. The order matters: the cached value for this file stamp comes first,
// then a changed overview rules out the listing's fill, which was made from the stored text.
std::optional<int> TKeychainFormat4::HeldStrength(const TRecordFacts& facts, bool macFailed,
                                                  const QString& band, const TFileStamp& bandStamp)
{
    // ItemStrength's cache, else its overview's "ps", as the listing opened it.
    TLmFileCache4& cache = PropertyCache4(TLmProperty4::Strength);
    if (const auto cached = cache.Lookup(band, facts.Member, bandStamp))
        return cached->toInt();
    // A changed overview is ItemStrength's to read.
    if (m_overviews.IndexOf(facts.Member) >= 0)
        return std::nullopt;
    // No record, or an empty overview.
    if (macFailed || !facts.HasSealed)
        return 0;
    // One that did not open is ItemStrength's to note.
    const TOverviewFill* fill = FillOf(facts);
    if (!fill)
        return std::nullopt;
    // A strength of 0 is returned but not cached.
    if (fill->Strength != 0)
        cache.SetCachedValue(band, facts.Member, fill->Strength, bandStamp);
    return fill->Strength;
}

// Unlike CountFavouritesInText, this takes trashed records into account and leaves out just the
// system ones. 0 means that no record has a position above 0.
qint64 TKeychainFormat4::MaxFaveIndexInText(QByteArrayView text)
{
    qint64 highest = 0;
    const auto parsed = ParsedText(text);
    ForEachRecord(parsed, [&](const QByteArray&, const TRecordFacts& record) {
        if (!record.System)
            highest = std::max(highest, FavePosition(*parsed, text, record));
    });
    return highest;
}

// 0 stands for "none found yet" and is also the result when no live record has a creation time:
// the times 0, 500, 300 give 300.
qint64 TKeychainFormat4::OldestCreatedAtInText(QByteArrayView text)
{
    qint64 oldest = 0;
    const auto parsed = ParsedText(text);
    ForEachRecord(parsed, [&](const QByteArray&, const TRecordFacts& record) {
        // A record without a creation time says nothing about the oldest one.
        if (IsLive(record) && record.Created > 0 && (oldest == 0 || record.Created < oldest))
            oldest = record.Created;
    });
    return oldest;
}

int TKeychainFormat4::CountKindInText(int kind, bool exact, QByteArrayView text)
{
    const auto parsed = ParsedText(text);
    // Kind and mode share one number, the lowest bit being the mode: kind 5 gives 11 when exact
    // and 10 by class. Without that bit the two counts would overwrite each other.
    const int key = (kind & 127) * 2 + (exact ? 1 : 0);
    if (const auto counted = parsed->Counted.constFind(key); counted != parsed->Counted.constEnd())
        return *counted;
    int count = 0;
    ForEachRecord(parsed, [&](const QByteArray&, const TRecordFacts& record) {
        if (IsLive(record) && KindMatches(record.Code, kind, exact))
            ++count;
    });
    parsed->Counted.insert(key, count);
    return count;
}

void TKeychainFormat4::CollectOverviewsOfKinds(TLmKindSet kinds, bool exact, TLmOverviews& overviews,
                                               QByteArrayView text)
{
    ICrypt2 crypt = CreateChilkatCrypt();
    // This test must accept every record the loop below fills. A record it left out would have no
    // fill, and FillOverview would mark it as damaged.
    const auto parsed = ParsedText(text, crypt.get(), [&](const TRecordFacts& record) {
        return IsLive(record) &&
               FirstKindOf(kinds, [&](int k) { return KindMatches(record.Code, k, exact); }) >= 0;
    });
    ReserveMore(overviews, qsizetype(overviews.size()), qsizetype(overviews.capacity()),
                parsed->Records.size());
    ForEachRecord(parsed, [&](const QByteArray& uuid, const TRecordFacts& record) {
        if (!IsLive(record))
            return;
        const int match = FirstKindOf(kinds, [&](int k) { return KindMatches(record.Code, k, exact); });
        // The kind that matched serves as the default, so under a class search for 2 an unknown
        // code is listed as 2. A known code keeps its own kind: a record of kind 22 found through
        // 2 is still listed as 22.
        if (match >= 0)
            FillOverview(record, AppendOverview(overviews, uuid, KindOfCode(record.Code, match), false));
    });
}

void TKeychainFormat4::CollectOverviews(const QString& fileName, QByteArrayView text, TLmOverviews& overviews,
                                        TLmListMode mode)
{
    // The kind that goes with the file name is given to records whose code is unknown.
    const int otherKind = FileKindOfName(fileName);
    ICrypt2 crypt = CreateChilkatCrypt();
    const auto parsed = ParsedText(text, crypt.get());
    ReserveMore(overviews, qsizetype(overviews.size()), qsizetype(overviews.capacity()),
                parsed->Records.size());
    ForEachRecord(parsed, [&](const QByteArray& uuid, const TRecordFacts& record) {
        if (!TakenByMode(record, mode))
            return;
        const int kind = KindOfCode(record.Code, otherKind);
        FillOverview(record, AppendOverview(overviews, uuid, kind, record.Trashed));
    });
}

// Folder uuids are compared without regard to case. The count of records is not reserved
// beforehand, as a folder may hold a few of them or none.
void TKeychainFormat4::CollectFolderItems(QByteArrayView text, const QByteArray& folderUuid,
                                          TLmOverviews& overviews)
{
    ICrypt2 crypt = CreateChilkatCrypt();
    const auto parsed = ParsedText(text, crypt.get());
    ForEachRecord(parsed, [&](const QByteArray& uuid, const TRecordFacts& record) {
        // No folder is the folder of the unassigned items.
        if (!IsLive(record) || record.Folder.compare(folderUuid, Qt::CaseInsensitive) != 0)
            return;
        TLmOverview& overview = AppendOverview(overviews, uuid, KindOfCode(record.Code, 0), false);
        overview.FolderUuid = record.Folder;
        FillOverview(record, overview);
    });
}

// The common walk of the two folder listings below: `listOf` names the list that takes a record of
// the given folder, or nullptr to pass it over. The returned list is used before the next call, so
// it need not stay in place longer than that.
void TKeychainFormat4::ForEachFolderOverview(
    int kind, bool exact, QList<QByteArray>& parentUuids, TLmListMode mode, QByteArrayView text,
    const std::function<TLmOverviews*(const QByteArray& folder)>& listOf)
{
    ICrypt2 crypt = CreateChilkatCrypt();
    const auto parsed = ParsedText(text, crypt.get());
    ForEachRecord(parsed, [&](const QByteArray& uuid, const TRecordFacts& record) {
        const QByteArray& folder = record.Folder;
        // Records of the folders file without a known code are folders.
        const bool folderRecord = kind == kFolderKind4 && !IsKnownCode(record.Code);
        if (!TakenByMode(record, mode) || !(folderRecord || KindMatches(record.Code, kind, exact)))
            return;
        // Records without a folder stand at the top, asked for with an empty folder.
        if (!folder.isEmpty() && !parentUuids.contains(folder))
            parentUuids.append(folder);
        TLmOverviews* overviews = listOf(folder);
        if (!overviews)
            return;
        TLmOverview& overview =
            AppendOverview(*overviews, uuid, KindOfCode(record.Code, kind), record.Trashed);
        overview.FolderUuid = folder;
        FillOverview(record, overview);
    });
}

// Lists one folder by answering nullptr for every other one. An empty folderUuid selects the
// records at the top.
void TKeychainFormat4::CollectFolderOverviews(int kind, bool exact, TLmOverviews& overviews,
                                              QList<QByteArray>& parentUuids, TLmListMode mode,
                                              const QByteArray& folderUuid, QByteArrayView text)
{
    ForEachFolderOverview(kind, exact, parentUuids, mode, text, [&](const QByteArray& folder) {
        return folder.compare(folderUuid, Qt::CaseInsensitive) == 0 ? &overviews : nullptr;
    });
}

bool TKeychainFormat4::CollectFolderOverviewsOfAll(int kind, bool exact,
                                                   QHash<QByteArray, TLmOverviews>& byFolder,
                                                   QList<QByteArray>& parentUuids, TLmListMode mode,
                                                   QByteArrayView text)
{
    // Sorts the text into one list per folder in a single pass, where CollectFolderOverviews would
    // need one pass for each folder. The index operator makes a list at the first record of a
    // folder, so a folder without matching records gets no entry from here.
    ForEachFolderOverview(kind, exact, parentUuids, mode, text,
                          [&](const QByteArray& folder) { return &byFolder[FolderKey(folder)]; });
    return true;
}

} // namespace lm
