// Records of the lmvault format: band files and the folders file, batches of writes, item
// texts, item properties, the setters the item model changes an item through, field writers.
#include "vault/uKeychainFormat4.h"
#include "vault/uKeychainFormat4Internal.h"

#include "foundation/uChilkat.h"
#include "foundation/uConstants.h"
#include "foundation/uFileProcs.h"
#include "foundation/uJSONParser.h"
#include "foundation/uRandom.h"
#include "foundation/uTranslate.h"
#include "platform/win/WinErrorText.h"
#include "vault/uBandFile4.h"
#include "vault/uFileCache4.h"
#include "vault/uItemRecord4.h"
#include "vault/uResourceTemplate.h"
#include "vault/uVaultFolder.h"

#include <QDateTime>
#include <QFileInfo>

namespace lm {

using format4::kKeyBits;
using format4::ParseRecord;
using format4::ReadFlag;

// ---- records and band files ----

namespace {

// The text a band starts from when a new item is its first. SaveItemToBand hands it over with the
// write; SaveItem and CancelItem hand over an empty text instead, since they change a record that
// should already be there.
constexpr QByteArrayView kNewBandText = "ld({});";
constexpr QByteArrayView kNewFoldersText = "loadFolders({});";

// A cheap look at the two ends, not a parse: "{}" passes, " {}" and "null" do not, and neither
// does a lone "{". A text that passes can still be broken inside, so OverviewOf and
// ParseOpenedDetails parse it afterwards.
bool IsObjectText(QByteArrayView text)
{
    return text.startsWith('{') && text.endsWith('}');
}

// Details that open to nothing, or to null or undefined in any letter case, count as an item
// without details. OpenedDetailsText turns them into "{}", so such an item is not noted as damaged
// and can still be saved.
bool IsBlankDetails(QByteArrayView text)
{
    return text.isEmpty() || text.compare("null", Qt::CaseInsensitive) == 0 ||
           text.compare("undefined", Qt::CaseInsensitive) == 0;
}

// An empty link is valid and means no folder. The test on emptiness comes first because an empty
// text would not pass as a uuid.
bool IsValidFolderLink(const QByteArray& uuid)
{
    return uuid.isEmpty() || IsUUID(QString::fromLatin1(uuid));
}

// The sealed overview of a folder: {"title": ...}.
QByteArray SealFolderTitle(Crypt2& crypt, QStringView title, const TLmKeyPair& overview)
{
    // The title is sealed with the overview keys, as an item's overview is; a folder has no key of
    // its own. An empty result means the sealing failed, and both callers test for it before they
    // use it.
    TJSONObject object;
    SetJSONWideString(&object, "title", title, true);
    return SealEnvelope(crypt, kKeyBits, JSONToText(&object), overview);
}

// Three key pairs take part: the master pair wraps the item key into "k", the item key seals the
// details into "d", and the overview pair seals "o" and makes the check in "hmac". A reader
// therefore needs the master pair for the details but can list titles with the overview pair
// alone. Returns nullptr when a part could not be sealed.
std::unique_ptr<TJSONObject> NewItemRecord(Crypt2& crypt, const TLmKeyPair& master,
                                           const TLmKeyPair& overview, const TLmKeyPair& itemKey,
                                           const TLmNewItem& item)
{
    // A kind without a category code, and one whose code is 099, are both stored as 001, so that a
    // new record has a usable category. SetItemKind differs: there a kind without a code leaves
    // the category as it was.
    QByteArray code = KindToCategoryCode(item.Kind);
    if (code.isEmpty() || code == "099")
        code = "001";
    const QByteArray k = WrapItemKey(crypt, itemKey, master);
    // Empty details become "{}", so that there is an object text to seal in "d" and to parse for
    // BuildOverviewText below.
    const ISecureStringA details =
        IsSecureStringEmpty(item.Details) ? NewSecureStringA(QByteArrayView("{}")) : item.Details;
    const std::unique_ptr<TJSONObject> detailsObject = ParseJSONObjectSecure(details);
    const QByteArray o =
        SealEnvelope(crypt, kKeyBits,
                     BuildOverviewText(item.Kind, item.Title, item.Urls, item.Tags, item.Icon,
                                       item.Autosubmit, detailsObject.get(), item.Strength),
                     overview);
    const QByteArray d = SealEnvelopeSecure(crypt, kKeyBits, details, itemKey);
    // Tested before the record is built, so that no record with an empty key, overview or details
    // can reach a band.
    if (k.isEmpty() || o.isEmpty() || d.isEmpty())
        return nullptr;
    auto record = std::make_unique<TJSONObject>();
    SetJSONString(record.get(), "category", code, false);
    SetJSONInt64(record.get(), "created", item.Created);
    SetJSONString(record.get(), "k", k, false);
    SetJSONInt64(record.get(), "tx", item.Updated);
    SetJSONInt64(record.get(), "updated", item.Updated);
    SetJSONString(record.get(), "uuid", item.Uuid, false);
    // Zero, false and empty are stored by leaving the member out, which is also how
    // SetItemFaveIndex, SetItemTrashed and SetItemFolder clear them. A FaveIndex of 0 or below
    // writes no "fave" at all.
    if (item.FaveIndex > 0)
        SetJSONInt64(record.get(), "fave", item.FaveIndex);
    if (item.Trashed)
        SetJSONValue(record.get(), "trashed", std::make_unique<TJSONTrue>(), false);
    if (!item.FolderUuid.isEmpty())
        SetJSONString(record.get(), "folder", item.FolderUuid, false);
    SetJSONString(record.get(), "o", o, false);
    SetJSONString(record.get(), "d", d, false);
    // The check is computed from the record itself, so it has to follow the last member set.
    // Adding a member below this line would leave it out of the computation. The sort that follows
    // moves members but changes no value.
    SetJSONString(record.get(), "hmac", ComputeItemHmac(crypt, record.get(), overview), false);
    SortJSONObject(record.get());
    return record;
}

// A folder's record is simpler than an item's: it carries neither "k" nor "hmac", its sealed title
// stands under "overview" where a new item uses "o", and its link stands under "parent" where a
// new item uses "folder". Returns nullptr when the title could not be sealed.
std::unique_ptr<TJSONObject> NewFolderRecord(Crypt2& crypt, const TLmKeyPair& overview,
                                             const QByteArray& uuid, const QByteArray& parentUuid,
                                             bool trashed, qint64 updated, qint64 created, QStringView title)
{
    const QByteArray sealed = SealFolderTitle(crypt, title, overview);
    if (sealed.isEmpty())
        return nullptr;
    auto record = std::make_unique<TJSONObject>();
    SetJSONInt64(record.get(), "created", created);
    SetJSONInt64(record.get(), "tx", updated);
    SetJSONInt64(record.get(), "updated", updated);
    SetJSONString(record.get(), "uuid", uuid, false);
    if (trashed)
        SetJSONValue(record.get(), "trashed", std::make_unique<TJSONTrue>(), false);
    if (!parentUuid.isEmpty())
        SetJSONString(record.get(), "parent", parentUuid, false);
    SetJSONString(record.get(), "overview", sealed, false);
    SortJSONObject(record.get());
    return record;
}

// The record's text alone, or the script text with the record set as member `uuid`.
QByteArray RecordOrMerged(std::unique_ptr<TJSONObject> record, QByteArrayView scriptText, bool merge,
                          const QByteArray& uuid)
{
    // A record that could not be built and a script text that does not parse both end as an empty
    // text, so callers have one sign of failure to test.
    if (!record)
        return {};
    if (!merge)
        return JSONToText(record.get());
    TScriptFile file = ParseScriptFile(scriptText);
    if (!file.Object)
        return {};
    SetMemberIgnoringCase(file.Object.get(), uuid, std::move(record));
    SortJSONObject(file.Object.get());
    return file.Text();
}

} // namespace

// Works on texts alone and touches no file. With merge false, bandText is not read and the result
// is the bare record; with merge true, it is the whole script text with the record put in under
// item.Uuid.
QByteArray BuildItemRecord(QByteArrayView bandText, bool merge, const TLmKeyPair& master,
                           const TLmKeyPair& overview, const TLmKeyPair& itemKey, const TLmNewItem& item)
{
    ICrypt2 crypt = CreateChilkatCrypt();
    return RecordOrMerged(NewItemRecord(*crypt, master, overview, itemKey, item), bandText, merge, item.Uuid);
}

QByteArray NewBandText(const TLmKeyPair& master, const TLmKeyPair& overview, const TLmKeyPair& itemKey,
                       const TLmNewItem& item)
{
    // Merging into the blank band gives a complete script text that holds this one record.
    return BuildItemRecord(kNewBandText, true, master, overview, itemKey, item);
}

QByteArray BuildFolderRecord(QByteArrayView foldersText, bool merge, const TLmKeyPair& overview,
                             const QByteArray& uuid, const QByteArray& parentUuid, bool trashed,
                             qint64 updated, qint64 created, QStringView title)
{
    ICrypt2 crypt = CreateChilkatCrypt();
    return RecordOrMerged(
        NewFolderRecord(*crypt, overview, uuid, parentUuid, trashed, updated, created, title), foldersText,
        merge, uuid);
}

QByteArray NewFoldersText(const TLmKeyPair& overview, const QByteArray& uuid, const QByteArray& parentUuid,
                          bool trashed, qint64 updated, qint64 created, QStringView title)
{
    return BuildFolderRecord(kNewFoldersText, true, overview, uuid, parentUuid, trashed, updated, created,
                             title);
}

// The first reason noted for an item stays until ForgetItemObjects or ClearCaches drops it; later
// ones are ignored. `why` is the untranslated text, marked by LM_TR_NOOP at the call, with %1 for
// the uuid.
void TKeychainFormat4::NoteDamage(const QByteArray& uuid, const char* why)
{
    if (!m_damage.contains(uuid))
        m_damage.insert(uuid, Translate(why).arg(QString::fromLatin1(uuid)));
}

// Turns the result of a write into the bool and last error that the public methods answer with.
// The result comes as an int and is cast back to TVaultFileResult here.
bool TKeychainFormat4::FileResult(int result, const QString& path)
{
    switch (TVaultFileResult(result)) {
    case TVaultFileResult::Written:
        ClearLastError();
        return true;
    // For a single change, nothing changed means the record was not found, and so a failure.
    // CommitBatch takes this result as success and deals with it before it calls here.
    case TVaultFileResult::Unchanged:
        return Fail(Translate("The item is not in %1.").arg(path));
    case TVaultFileResult::Missing:
        return Fail(Translate("%1 does not exist.").arg(path));
    case TVaultFileResult::Damaged:
        return Fail(Translate("%1 is damaged; it was left as it is.").arg(path));
    case TVaultFileResult::Locked:
        // With no system error there is no reason to show, so a text of our own is used. With one,
        // the case falls through to FailWrite. This relies on the last error belonging to this
        // write, which is why WriteBandRecord resets it beforehand.
        if (GetLastError() == ERROR_SUCCESS)
            return Fail(Translate("%1 is in use by another program.").arg(path));
        [[fallthrough]];
    case TVaultFileResult::WriteFailed:
        break;
    }
    // The system's reason, which the write left as the last error.
    return FailWrite(path);
}

// The first character of the uuid picks the band, and the file may carry it in either case. For a
// uuid that starts with A, band_A is taken if it is there, else band_a if that is there, else
// band_A as the name for a new file. The result is empty for an invalid uuid, which callers must
// test before they write.
QString TKeychainFormat4::BandFilePath(const QByteArray& uuid) const
{
    // Has to come before uuid.front(), which needs at least one character.
    if (!IsUUID(QString::fromLatin1(uuid)))
        return {};
    const QString folder = VaultPath() + DataFolder() + QStringLiteral("band_");
    const QChar first = QChar::fromLatin1(uuid.front());
    const QString exact = folder + first + ItemFileExtension();
    // A band the open batch writes is the one its items go to: no need to ask the disk again.
    if (!first.isLetter() || (m_batch && m_batch->Files.count(exact)) || QFileInfo::exists(exact))
        return exact;
    const QChar other = first.isUpper() ? first.toLower() : first.toUpper();
    const QString otherCase = folder + other + ItemFileExtension();
    // Keeps one band from being split over two files while neither is on disk yet. If a batch has
    // gathered an item starting with a into band_a, an item starting with A finds no band_A in the
    // batch or on disk and joins band_a.
    const bool gathered = m_batch && m_batch->Files.count(otherCase) && !m_batch->Files.count(exact);
    return gathered || QFileInfo::exists(otherCase) ? otherCase : exact;
}

QString TKeychainFormat4::FoldersFilePath() const
{
    return VaultPath() + DataFolder() + QStringLiteral("folders.js");
}

// Gives the band's text split into its records, read again when the file's stamp no longer matches
// the one held. The pointer is into m_bands, so use it before that map changes. nullptr means the
// text could not be taken apart; ReadItemJson then parses the file as a whole.
const TBandText* TKeychainFormat4::HeldBand(const QString& path, const TFileStamp& stamp)
{
    TBandText& band = m_bands[path];
    if (band.IsHeld() && band.Stamp().SameContent(stamp))
        return &band;
    // Read past a whole parse: a save reads and writes one record of it. The text the vault's
    // listing holds serves when it is the file's, so that the list's rows read no band again
    // (a save's patch then copies it once). Else past the file cache too: the band is held
    // here, and a cached copy would be copied again on every save; with room to patch it.
    QByteArray text = Vault() ? Vault()->ListedText(path, stamp) : QByteArray();
    // FoundRecord may have read this very file a moment ago. Its text is moved over rather than
    // copied, since the band held here takes its place.
    if (text.isEmpty() && m_readBand.Path == path && m_readBand.Stamp.SameContent(stamp))
        text = std::move(m_readBand.Text);
    // Dropped whether or not it was used, so that the text of one band is not kept in two places
    // and that of another is not kept on.
    m_readBand = {};
    if (text.isEmpty())
        text = ReadFileText(path, false, SpliceRoom(stamp.Size));
    if (band.Assign(std::move(text), stamp, false))
        return &band;
    // The entry made at the top of this method goes again, so that no band that failed to load
    // stays behind in m_bands.
    m_bands.remove(path);
    return nullptr;
}

// Replaces or adds one record in a band and gives the TVaultFileResult as an int for FileResult.
// When no band could be held, m_bands[path] makes an empty entry for the write to work with, so
// whoever looks a band up must ask IsHeld as well as find it.
int TKeychainFormat4::WriteBandRecord(const QString& path, QByteArrayView newText, const QByteArray& uuid,
                                      const TJSONObject& record)
{
    // Held from the listing's text when that is the file's, else read once: even the first save
    // into a band patches its record, in place of a parse and a whole write of every record.
    if (const TFileStamp stamp = GetFileStamp(path); stamp.Exists && !stamp.IsFolder) {
        // The stamp is compared even for a band already held: another program may have written the
        // file since, and a patch of the old text would undo that.
        const auto held = m_bands.constFind(path);
        if (held == m_bands.constEnd() || !held->IsHeld() || !held->Stamp().SameContent(stamp))
            HeldBand(path, stamp);
    }
    // The held band may share its text with the listing's, which the write makes stale: let go
    // of that one, so that the patch is made in place of a copy of the whole band.
    if (Vault())
        Vault()->ReleaseListedText(path);
    // Clears what earlier calls left, so that FileResult can tell a lock without a system error
    // from one with a reason to show.
    SetLastError(ERROR_SUCCESS);
    return int(SetVaultRecord(path, newText, uuid, JSONToText(&record), m_bands[path]));
}

// One record read from a band not held here by a search for its name, so that a read costs the
// same in a band of any size; nullptr when the search cannot tell it, and the band is scanned.
std::unique_ptr<TJSONObject> TKeychainFormat4::FoundRecord(const QString& path, const TFileStamp& stamp,
                                                           const QByteArray& uuid)
{
    // Accepts a record only when its own "uuid" is the one asked for, in any letter case; a null
    // record is refused too. Each route below that finds a candidate goes through this test.
    const auto isRecord = [&](const std::unique_ptr<TJSONObject>& record) {
        // A member of that name inside another record is no record of the band.
        return record && ReadJSONString(record.get(), "uuid").compare(uuid, Qt::CaseInsensitive) == 0;
    };
    // The text is looked for where it costs no read: first in the vault's listing, then in the
    // last band read here. Both count only at the same stamp, so a file changed since is not
    // answered from an old text.
    QByteArray text = Vault() ? Vault()->ListedText(path, stamp) : QByteArray();
    if (text.isEmpty() && m_readBand.Path == path && m_readBand.Stamp.SameContent(stamp))
        text = m_readBand.Text;
    // A band whose places were taken at this stamp gives the record's own bytes: out of the text
    // held, else read from the file alone. Another record standing there is no answer.
    const auto places = m_places.constFind(path);
    if (places != m_places.constEnd()) {
        // The file is read for this one record only when no text is at hand. The view taken next
        // points into `read` or `text`, so both have to live until the record is parsed.
        const QByteArray read = text.isEmpty() ? places->Read(path, stamp, uuid) : QByteArray();
        const QByteArrayView value =
            text.isEmpty() ? QByteArrayView(read) : places->ValueIn(text, stamp, uuid);
        if (std::unique_ptr<TJSONObject> record = value.startsWith('{') ? ParseRecord(value) : nullptr;
            isRecord(record))
            return record;
    }
    // A text held already (the listing's, or one a read took) is held here at once: one pass
    // tells every record of it, where a search for the name would pass over it twice (in both
    // cases), and a save into the band that follows patches it without another.
    if (!text.isEmpty()) {
        // Once the band is held, its answer is final, and a record not in it gives nullptr. Only a
        // text that HeldBand cannot take apart goes on to the search below.
        if (const TBandText* band = HeldBand(path, stamp)) {
            const QByteArrayView value = band->Value(uuid);
            std::unique_ptr<TJSONObject> record = value.startsWith('{') ? ParseRecord(value) : nullptr;
            return isRecord(record) ? std::move(record) : nullptr;
        }
    }
    // Marks a text read just now. Its stamp was taken before the read, so the file may have
    // changed in between, and the stamp has to be compared once more before places are noted.
    bool fresh = false;
    if (text.isEmpty()) {
        // Kept for the next read and for a save that follows, so that neither reads it again.
        text = ReadFileText(path, false, SpliceRoom(stamp.Size));
        m_readBand = {path, stamp, text};
        fresh = true;
    }
    // The places are the text's only when the file kept its stamp through a read. A text held
    // already is scanned for them at its second read.
    if (places == m_places.constEnd() || !places->Holds(stamp)) {
        // Asked before the entry in m_places changes. A text held already is marked with Defer the
        // first time; at the next read with the same stamp IsDeferred holds and Note does the
        // scan, so a band read just once is spared it.
        const bool deferred = places != m_places.constEnd() && places->IsDeferred(stamp);
        // A text whose length differs from the file's, or a file whose stamp moved during the
        // read, would give places that point at the wrong bytes later on. The entry is removed
        // rather than kept half right.
        if (text.size() != stamp.Size || (fresh && !GetFileStamp(path).SameContent(stamp)))
            m_places.remove(path);
        else if (fresh || deferred)
            m_places[path].Note(text, stamp);
        else
            m_places[path].Defer(stamp);
    }
    // The places just taken tell the record without a search of the text for its name.
    if (const auto noted = m_places.constFind(path); noted != m_places.constEnd()) {
        // A place that gives no object, or a record with another uuid, is not taken as an answer;
        // the search by name below is still tried.
        const QByteArrayView value = noted->ValueIn(text, stamp, uuid);
        if (std::unique_ptr<TJSONObject> record = value.startsWith('{') ? ParseRecord(value) : nullptr;
            isRecord(record))
            return record;
    }
    QByteArrayView leading;
    QByteArrayView trailing;
    // The last resort is a search for the name in the object part of the script. If it hits a
    // member inside another record, the uuid test refuses it, and nullptr sends ReadItemJson on to
    // scan the band.
    const QByteArrayView value = FindMemberValue(SplitScriptText(text, leading, trailing), uuid);
    std::unique_ptr<TJSONObject> record = value.startsWith('{') ? ParseRecord(value) : nullptr;
    return isRecord(record) ? std::move(record) : nullptr;
}

// Gives a copy that belongs to the caller, from the open batch if that holds the item, else from
// the band file. It does not look at m_records, so unsaved changes of the setters are not in it,
// and it does not verify the check; ItemJson does that.
std::unique_ptr<TJSONObject> TKeychainFormat4::ReadItemJson(const QByteArray& uuid)
{
    const QString path = BandFilePath(uuid);
    bool gathered = false;
    // A gathered record that is null means the batch removes the item. The answer has to end here,
    // or the file, which is not yet changed, would bring the item back.
    if (const TJSONObject* record = GatheredRecord(path, uuid, gathered); gathered)
        return record ? record->Clone() : nullptr;
    const TFileStamp stamp = path.isEmpty() ? TFileStamp() : GetFileStamp(path);
    if (!stamp.Exists || stamp.IsFolder)
        return nullptr;
    // The search for one record is tried when the band is not held at the file's present stamp. A
    // held band is already split into records and answers at once below.
    const auto held = m_bands.constFind(path);
    if (held == m_bands.constEnd() || !held->IsHeld() || !held->Stamp().SameContent(stamp)) {
        if (std::unique_ptr<TJSONObject> record = FoundRecord(path, stamp, uuid))
            return record;
    }
    // Reached when the band was held, or when the search could not tell the record. A null from
    // FoundRecord does not prove that the item is absent; this scan decides it.
    if (const TBandText* band = HeldBand(path, stamp)) {
        const QByteArrayView text = band->Value(uuid);
        return text.startsWith('{') ? ParseRecord(text) : nullptr;
    }
    // Reached when HeldBand could not take the text apart. The script is parsed as a whole, and
    // the record is cloned because the parsed band ends with this method.
    const TScriptFile band = ParseScriptFile(ReadFileCached(path, FileAgeOfStamp(stamp)));
    const qsizetype index = MemberIndexIgnoringCase(band.Object.get(), uuid);
    const auto* record =
        index < 0 ? nullptr : dynamic_cast<const TJSONObject*>(band.Object->PairAt(index)->ValueNode());
    return record ? record->Clone() : nullptr;
}

// The check is made with the overview keys, so it can be verified without opening the item key. A
// null record counts as not valid.
bool TKeychainFormat4::RecordMacValid(Crypt2& crypt, const TJSONObject* record)
{
    return record && VerifyItemHmac(crypt, *record, m_overview);
}

// The working copy of an item's record, which the setters change in place and SaveItem writes. It
// belongs to m_records, so the pointer is good until the entry is removed, as ForgetItemObjects
// and a successful SaveItem do. nullptr can itself be a remembered answer.
TJSONObject* TKeychainFormat4::ItemJson(const QByteArray& uuid)
{
    const qsizetype index = m_records.IndexOf(uuid);
    if (index >= 0)
        return m_records.GetObject(index);
    std::unique_ptr<TJSONObject> record = ReadItemJson(uuid);
    if (record && !IsLocked()) {
        ICrypt2 crypt = CreateChilkatCrypt();
        // A record that does not match its check is dropped, and the reason goes into m_damage.
        // Callers then see the same nullptr as for an absent item, and ItemDamage tells the two
        // apart.
        if (!RecordMacValid(*crypt, record.get())) {
            NoteDamage(uuid, LM_TR_NOOP("The item %1 is damaged: its record does not match its check."));
            record.reset();
        }
    }
    // Taken before the record moves into the list; the move hands over ownership but leaves the
    // object at its address.
    TJSONObject* result = record.get();
    // A miss is remembered only where it is final: a locked vault may find more once unlocked.
    if (record || !IsLocked())
        m_records.Add(uuid, std::move(record));
    return result;
}

// Opens a sealed overview, or answers with the text opened earlier if the sealed one is still the
// same. An overview that does not open gives an empty text, not null, and is not cached, so the
// next call tries again.
ISecureStringA TKeychainFormat4::CachedOverviewText(Crypt2& crypt, const QByteArray& uuid, qint64 updated,
                                                    QByteArrayView sealed)
{
    // The fixed seeds make the hashes comparable from one call to the next. Two of them stand for
    // the sealed text, so the cache need not keep a copy of it.
    const size_t hash = qHash(sealed, 0);
    const size_t check = qHash(sealed, format4::kCheckSeed);
    const auto cached = m_ovrvCache.constFind(uuid);
    // The time alone is not enough: two saves within one second share it, and then the hashes tell
    // them apart. A record without an "updated" time reads as 0 and is opened anew each time.
    if (cached != m_ovrvCache.constEnd() && cached->Updated > 0 && cached->Updated == updated &&
        cached->SealedHash == hash && cached->SealedCheck == check)
        return cached->Text;
    ISecureStringA text = DecryptEnvelopeSecure(crypt, kKeyBits, sealed, m_overview);
    if (!text)
        return NewSecureStringA(QByteArrayView());
    m_ovrvCache.insert(uuid, {updated, hash, check, text});
    return text;
}

// Opens what the record has sealed, not the changes cached in m_overviews. nullptr means no
// record, a locked vault or an overview that does not open; an empty object means the record has
// none, which is no damage.
std::unique_ptr<TJSONObject> TKeychainFormat4::OverviewOf(const TJSONObject* record)
{
    if (!record || IsLocked())
        return nullptr;
    // An item may carry its overview under either name, and "o" wins. SaveItem writes "o" and
    // takes "overview" away, so one name is left after a save.
    QByteArray sealed = ReadJSONString(record, "o");
    if (sealed.isEmpty())
        sealed = ReadJSONString(record, "overview");
    if (sealed.isEmpty())
        return std::make_unique<TJSONObject>();
    ICrypt2 crypt = CreateChilkatCrypt();
    const QByteArray uuid = ReadJSONString(record, "uuid");
    const ISecureStringA text = CachedOverviewText(*crypt, uuid, ReadJSONInt64(record, "updated", 0), sealed);
    // Starts as Damaged so that a text that is empty or not an object, and so is not parsed at
    // all, ends in the same note as one that fails to parse.
    TJSONParseStatus status = TJSONParseStatus::Damaged;
    std::unique_ptr<TJSONObject> overview = IsSecureStringEmpty(text) || !IsObjectText(text->Text().view())
                                                ? nullptr
                                                : ParseJSONObjectSecure(text, &status);
    if (status != TJSONParseStatus::Parsed) {
        NoteDamage(uuid, LM_TR_NOOP("The item %1 is damaged: its overview does not open."));
        return nullptr;
    }
    return overview;
}

std::unique_ptr<TJSONObject> TKeychainFormat4::ReadOverview(const QByteArray& uuid)
{
    return OverviewOf(ItemJson(uuid));
}

// The working copy of the overview, with the same ownership as ItemJson's record. The record keeps
// the old sealed text until SaveItem seals this object again, so a change made here is seen by
// later calls but not by OverviewOf.
TJSONObject* TKeychainFormat4::OverviewJson(const QByteArray& uuid)
{
    const qsizetype index = m_overviews.IndexOf(uuid);
    if (index >= 0)
        return m_overviews.GetObject(index);
    std::unique_ptr<TJSONObject> overview = ReadOverview(uuid);
    TJSONObject* result = overview.get();
    if (overview || !IsLocked())
        m_overviews.Add(uuid, std::move(overview));
    return result;
}

// The key is cleared first, so a caller that reuses one variable for several items does not go on
// with the previous item's key when this one has no record or the vault is locked.
bool TKeychainFormat4::GetItemKey(const QByteArray& uuid, TLmKeyPair& key)
{
    key.Clear();
    const TJSONObject* record = IsLocked() ? nullptr : ItemJson(uuid);
    if (!record)
        return false;
    ICrypt2 crypt = CreateChilkatCrypt();
    return DecryptItemKey(*crypt, ReadJSONString(record, "k"), m_master, key);
}

QByteArray TKeychainFormat4::EncryptOverview(Crypt2& crypt, QByteArrayView json)
{
    return SealEnvelope(crypt, kKeyBits, json, m_overview);
}

// Opens in two steps: the master keys unwrap the item key from `k`, and that key opens the
// details. `details` is set to null first, so a failure at either step leaves nothing in it.
bool TKeychainFormat4::DecryptDetails(Crypt2& crypt, QByteArrayView sealed, QByteArrayView k,
                                      ISecureStringA& details)
{
    details = nullptr;
    TLmKeyPair itemKey;
    if (!DecryptItemKey(crypt, k, m_master, itemKey))
        return false;
    details = DecryptEnvelopeSecure(crypt, kKeyBits, sealed, itemKey);
    return details != nullptr;
}

// Both texts must belong to the same item: the details are sealed with the key inside `k`, so they
// open again only beside that `k`. The result is empty when `k` does not unwrap.
QByteArray TKeychainFormat4::EncryptDetails(Crypt2& crypt, QByteArrayView json, QByteArrayView k)
{
    TLmKeyPair itemKey;
    if (!DecryptItemKey(crypt, k, m_master, itemKey))
        return {};
    return SealEnvelope(crypt, kKeyBits, json, itemKey);
}

// A locked vault or an absent record gives false without a note of damage. The null crypt makes
// OpenRecordDetails create one; a caller with its own can pass that instead.
bool TKeychainFormat4::OpenDetails(const QByteArray& uuid, ISecureStringA& text)
{
    text = nullptr;
    const TJSONObject* record = IsLocked() ? nullptr : ItemJson(uuid);
    return record && OpenRecordDetails(nullptr, uuid, *record, text);
}

bool TKeychainFormat4::OpenRecordDetails(Crypt2* crypt, const QByteArray& uuid, const TJSONObject& record,
                                         ISecureStringA& text)
{
    // Declared outside the block because `crypt` points into it until the method ends.
    ICrypt2 own;
    if (!crypt) {
        own = CreateChilkatCrypt();
        crypt = own.get();
    }
    if (OpenedDetailsText(*crypt, record, text))
        return true;
    NoteDamage(uuid, LM_TR_NOOP("The item %1 is damaged: its details do not open."));
    return false;
}

// Gives true with "{}" for a record without details or with blank ones, true with the opened text
// for an object, and false with a null text for the rest. It notes no damage itself, which leaves
// that to the caller.
bool TKeychainFormat4::OpenedDetailsText(Crypt2& crypt, const TJSONObject& record, ISecureStringA& text)
{
    text = nullptr;
    const QByteArray sealed = ReadJSONString(&record, "d");
    if (sealed.isEmpty()) {
        text = NewSecureStringA(QByteArrayView("{}"));
        return true;
    }
    ISecureStringA opened;
    const bool decrypted = DecryptDetails(crypt, sealed, ReadJSONString(&record, "k"), opened);
    // The view points into the text of `opened`, so it must not be used after that string is gone.
    const QByteArrayView view = decrypted ? opened->Text().view() : QByteArrayView();
    if (decrypted && IsBlankDetails(view)) {
        text = NewSecureStringA(QByteArrayView("{}"));
        return true;
    }
    if (!decrypted || !IsObjectText(view))
        return false;
    text = opened;
    return true;
}

// Locked, absent and damaged all read as "{}" here. Use OpenDetails where the difference matters,
// above all before writing anything back.
ISecureStringA TKeychainFormat4::GetDetails(const QByteArray& uuid)
{
    ISecureStringA text;
    return OpenDetails(uuid, text) ? text : NewSecureStringA(QByteArrayView("{}"));
}

std::unique_ptr<TJSONObject> TKeychainFormat4::ParseDetails(const QByteArray& uuid)
{
    ISecureStringA text;
    return OpenDetails(uuid, text) ? ParseOpenedDetails(uuid, text) : nullptr;
}

// The second half of opening: OpenedDetailsText looked only at the outer braces, so a text such as
// {x} gets this far and is noted as damaged here.
std::unique_ptr<TJSONObject> TKeychainFormat4::ParseOpenedDetails(const QByteArray& uuid,
                                                                  const ISecureStringA& text)
{
    TJSONParseStatus status = TJSONParseStatus::Damaged;
    std::unique_ptr<TJSONObject> details = ParseJSONObjectSecure(text, &status);
    if (status == TJSONParseStatus::Parsed)
        return details;
    NoteDamage(uuid, LM_TR_NOOP("The item %1 is damaged: its details do not open."));
    return nullptr;
}

// The working copy of the details, which the field writers change and SaveItem seals. As with
// ItemJson, a failure is remembered only while the vault is unlocked, so that unlocking gives it
// another try.
TJSONObject* TKeychainFormat4::DetailsJson(const QByteArray& uuid)
{
    const qsizetype index = m_details.IndexOf(uuid);
    if (index >= 0)
        return m_details.GetObject(index);
    std::unique_ptr<TJSONObject> details = ParseDetails(uuid);
    TJSONObject* result = details.get();
    if (details || !IsLocked())
        m_details.Add(uuid, std::move(details));
    return result;
}

TJSONObject* TKeychainFormat4::DetailsForRead(const QByteArray& uuid)
{
    return DetailsJson(uuid);
}

// Reads through ReadItemJson, so it gives the sealed details as the file or the open batch has
// them, not the unsaved changes in m_details. Nothing is opened, so no key is needed.
QByteArray TKeychainFormat4::ItemEncryptedDetails(const QByteArray& uuid)
{
    const std::unique_ptr<TJSONObject> record = ReadItemJson(uuid);
    return ReadJSONString(record.get(), "d");
}

// Details that cannot be parsed are not taken over, and the item is put in m_refusedDetails.
// SaveItem then fails for it; without that mark it would write the former details and report
// success. A valid text given later lifts the mark.
void TKeychainFormat4::SetDetailsJson(const QByteArray& uuid, const ISecureStringA& json)
{
    if (!ItemJson(uuid))
        return;
    std::unique_ptr<TJSONObject> details = ParseDetailsForSave(json);
    if (!details) {
        m_refusedDetails.insert(uuid);
        return;
    }
    m_refusedDetails.remove(uuid);
    // The old object is removed first, which ends any pointer DetailsJson gave out earlier. Ask
    // for it again after this call.
    m_details.Remove(uuid);
    m_details.Add(uuid, std::move(details));
}

void TKeychainFormat4::SetOverviewJson(const QByteArray& uuid, QByteArrayView json)
{
    if (!ItemJson(uuid))
        return;
    // Pointers from OverviewJson end here. A text that does not parse leaves null in the list, and
    // SaveItem then keeps the overview sealed as stored.
    m_overviews.Remove(uuid);
    m_overviews.Add(uuid, ParseRecord(json));
}

// Unsaved changes to the item go with its objects, and so do pointers from ItemJson, OverviewJson
// and DetailsJson. Clearing the damage note as well lets an item that has since been replaced on
// disk be judged afresh.
void TKeychainFormat4::ForgetItemObjects(const QByteArray& uuid)
{
    // Every item object forgets itself as it goes: an empty cache costs it no key folding.
    for (TJSONObjectList* list : {&m_records, &m_overviews, &m_details})
        if (list->Count() > 0)
            list->Remove(uuid);
    // Found again by the readers, from what the file holds then.
    m_damage.remove(uuid);
    m_refusedDetails.remove(uuid);
}

// Drops the changes of every item that were not saved and ends all pointers into the three object
// lists.
void TKeychainFormat4::ClearCaches()
{
    m_bands.clear();
    m_readBand = {};
    m_records.Clear();
    m_overviews.Clear();
    m_details.Clear();
    m_damage.clear();
    m_refusedDetails.clear();
}

void TKeychainFormat4::ForgetItem(const QByteArray& uuid)
{
    ForgetItemObjects(uuid);
}

// Drops the cached details so that the update starts from the stored ones. EndItemUpdate drops
// them once more, so changes to the details that were not saved in between are lost.
void TKeychainFormat4::BeginItemUpdate(const QByteArray& uuid)
{
    m_details.Remove(uuid);
}

void TKeychainFormat4::EndItemUpdate(const QByteArray& uuid)
{
    m_details.Remove(uuid);
}

void TKeychainFormat4::BeginSave(const QByteArray&) {}

// Makes the next read of the item come from what was written, or from the open batch, in place of
// the objects the save worked on.
void TKeychainFormat4::EndSave(const QByteArray& uuid)
{
    ForgetItemObjects(uuid);
}

// Seals the cached record, overview and details of an existing item again and writes them under
// its old item key. Everything that could lose data is refused first: a locked vault, details that
// were refused, stored parts that do not open, and a record without "uuid" or "k". In an open
// batch, success means gathered, not yet written.
bool TKeychainFormat4::SaveItem(int kind, const QByteArray& uuid, qint64 updated, bool, QStringView,
                                QStringView, const QByteArray&)
{
    if (IsLocked())
        return Fail(Translate("The vault is locked."));
    if (m_refusedDetails.contains(uuid))
        return Fail(Translate("The item %1 was not saved: its details are no valid JSON object.")
                        .arg(QString::fromLatin1(uuid)));
    // Nothing is written over what did not open: it may still be read whole elsewhere.
    if (const QString damage = ItemDamage(uuid); !damage.isEmpty())
        return Fail(damage);
    TJSONObject* record = ItemJson(uuid);
    // A cancelled item's placeholder or a damaged record is never written back.
    if (!record || ReadJSONString(record, "uuid").isEmpty() || ReadJSONString(record, "k").isEmpty())
        return Fail(Translate("The item %1 cannot be saved: its record is missing or damaged.")
                        .arg(QString::fromLatin1(uuid)));
    ICrypt2 crypt = CreateChilkatCrypt();
    // The wrapped key is carried over unchanged. Unwrapping it here, before anything is sealed,
    // proves that the details written below can be opened with the "k" they will stand beside.
    const QByteArray k = ReadJSONString(record, "k");
    TLmKeyPair itemKey;
    if (!DecryptItemKey(*crypt, k, m_master, itemKey))
        return Fail(Translate("The item %1 cannot be saved: its record is missing or damaged.")
                        .arg(QString::fromLatin1(uuid)));

    // The work is done on a copy, so a failure on the way leaves the cached record with its old
    // times, sealed texts and check.
    std::unique_ptr<TJSONObject> next = record->Clone();
    // A time of 0 asks for the present one, in seconds since 1970.
    if (updated == 0)
        updated = QDateTime::currentSecsSinceEpoch();
    SetJSONInt64(next.get(), "tx", updated);
    SetJSONInt64(next.get(), "updated", updated);
    TJSONObject* overview = OverviewJson(uuid);
    const TJSONObject* details = DetailsJson(uuid);
    if (overview && details) {
        // The summary is made from the details, so it is renewed only when both parts are open. An
        // empty one removes "ainfo" instead of storing an empty text.
        const QString summary = ItemSummaryText(kind, details);
        if (summary.isEmpty())
            RemoveJSONMember(overview, "ainfo");
        else
            SetJSONWideString(overview, "ainfo", summary, true);
    }
    // What did not open stays sealed as stored.
    if (overview) {
        const QByteArray o = EncryptOverview(*crypt, JSONToText(overview));
        if (o.isEmpty())
            return Fail(Translate("%1 could not be written.").arg(BandFilePath(uuid)));
        // Leaves one overview in the record. The old name would otherwise stay behind with an
        // outdated text.
        RemoveJSONMember(next.get(), "overview");
        SetJSONString(next.get(), "o", o, false);
    }
    if (details) {
        const ISecureStringA text = NewSecureStringA(JSONToText(details));
        const QByteArray d = SealEnvelopeSecure(*crypt, kKeyBits, text, itemKey);
        if (d.isEmpty())
            return Fail(Translate("%1 could not be written.").arg(BandFilePath(uuid)));
        SetJSONString(next.get(), "d", d, false);
    }
    // Follows every change to the members, as in NewItemRecord. With a check left from before,
    // ItemJson would take the item for damaged at its next read and refuse it.
    SetJSONString(next.get(), "hmac", ComputeItemHmac(*crypt, next.get(), m_overview), false);
    SortJSONObject(next.get());

    const QString path = BandFilePath(uuid);
    if (m_batch) {
        // The batch gets a copy of its own and the cache keeps the other, so later setters change
        // the cached record without reaching into what is already gathered. They need another
        // SaveItem to get into the batch.
        Gather(path, {}, uuid, next->Clone());
        m_records.Remove(uuid);
        m_records.Add(uuid, std::move(next));
        ClearLastError();
        return true;
    }
    const int result = WriteBandRecord(path, {}, uuid, *next);
    if (!FileResult(result, path))
        return false;
    // The cache takes the new record only after the write succeeded; a failed save keeps the
    // changes there for another try. `record` points to nothing from here on.
    m_records.Remove(uuid);
    m_records.Add(uuid, std::move(next));
    return true;
}

// Writes a whole record from `item`, replacing one that has the same uuid. Nothing of a former
// record is merged in, so `item` has to carry all that is to be kept.
bool TKeychainFormat4::SaveItemToBand(const TLmNewItem& item, const TLmKeyPair& itemKey)
{
    if (IsLocked())
        return Fail(Translate("The vault is locked."));
    const QString path = BandFilePath(item.Uuid);
    if (path.isEmpty() || !IsValidFolderLink(item.FolderUuid))
        return Fail(Translate("%1 is not a valid item identifier.").arg(QString::fromLatin1(item.Uuid)));
    ICrypt2 crypt = CreateChilkatCrypt();
    std::unique_ptr<TJSONObject> record = NewItemRecord(*crypt, m_master, m_overview, itemKey, item);
    if (!record)
        return Fail(Translate("%1 could not be written.").arg(path));
    if (m_batch) {
        Gather(path, kNewBandText, item.Uuid, std::move(record));
        ForgetItemObjects(item.Uuid);
        m_damage.remove(item.Uuid);
        ClearLastError();
        return true;
    }
    // The objects are forgotten whether or not the write succeeded: they belong to a former record
    // of this uuid, and the next read shows what the file holds.
    const int result = WriteBandRecord(path, kNewBandText, item.Uuid, *record);
    ForgetItemObjects(item.Uuid);
    return FileResult(result, path);
}

// Each new item gets a key pair of its own. It outlives this call only in wrapped form, as the
// record's "k".
bool TKeychainFormat4::CreateItem(const TLmNewItem& item)
{
    TLmKeyPair itemKey;
    NewKeyPair(itemKey);
    return SaveItemToBand(item, itemKey);
}

bool TKeychainFormat4::CancelItem(const QByteArray& uuid)
{
    const QString path = BandFilePath(uuid);
    if (path.isEmpty())
        return Fail(Translate("%1 is not a valid item identifier.").arg(QString::fromLatin1(uuid)));
    if (m_batch) {
        // Removing an item that is not there fails at once, as it does without a batch, instead of
        // going unnoticed until the commit. The lookup sees gathered records too, so an item
        // created in this same batch can be cancelled.
        if (!ReadItemJson(uuid))
            return FileResult(int(TVaultFileResult::Unchanged), path);
        Gather(path, {}, uuid, nullptr);
        ForgetItemObjects(uuid);
        ClearLastError();
        return true;
    }
    const int result = int(
        ChangeVaultFile(path, {}, [&](TJSONObject& band) { return RemoveMemberIgnoringCase(&band, uuid); }));
    if (!FileResult(result, path))
        return false;
    ForgetItemObjects(uuid);
    return true;
}

// Writes nothing; it answers whether the item's record is there. An item that the open batch
// removes answers false even while the file still has it.
bool TKeychainFormat4::CommitItem(const QByteArray& uuid)
{
    // A record the batch gathers is answered without a copy of it.
    bool gathered = false;
    const TJSONObject* record = GatheredRecord(BandFilePath(uuid), uuid, gathered);
    return gathered ? record != nullptr : ReadItemJson(uuid) != nullptr;
}

// ---- folders ----

bool TKeychainFormat4::CreateFolder(const QByteArray& uuid, const QByteArray& parentUuid, bool trashed,
                                    qint64 updated, qint64 created, QStringView title)
{
    if (IsLocked())
        return Fail(Translate("The vault is locked."));
    // Both identifiers are tested before anything is sealed. A folder needs a uuid of its own,
    // while an empty parent is allowed and puts it at the top level.
    if (!IsUUID(QString::fromLatin1(uuid)) || !IsValidFolderLink(parentUuid))
        return Fail(Translate("%1 is not a valid item identifier.").arg(QString::fromLatin1(uuid)));
    ICrypt2 crypt = CreateChilkatCrypt();
    std::unique_ptr<TJSONObject> record =
        NewFolderRecord(*crypt, m_overview, uuid, parentUuid, trashed, updated, created, title);
    const QString path = FoldersFilePath();
    if (!record)
        return Fail(Translate("%1 could not be written.").arg(path));
    if (m_batch) {
        Gather(path, kNewFoldersText, uuid, std::move(record));
        ClearLastError();
        return true;
    }
    return FileResult(int(ChangeVaultFile(path, kNewFoldersText,
                                          [&](TJSONObject& folders) {
                                              // The record is moved out of the captured variable,
                                              // so this change can be made just once.
                                              SetMemberIgnoringCase(&folders, uuid, std::move(record));
                                              return true;
                                          })),
                      path);
}

bool TKeychainFormat4::SaveFolder(const QByteArray& uuid, const QByteArray& parentUuid, qint64 updated,
                                  bool trashed, QStringView title)
{
    if (IsLocked())
        return Fail(Translate("The vault is locked."));
    if (!IsValidFolderLink(parentUuid))
        return Fail(Translate("%1 is not a valid item identifier.").arg(QString::fromLatin1(parentUuid)));
    ICrypt2 crypt = CreateChilkatCrypt();
    const QByteArray sealed = SealFolderTitle(*crypt, title, m_overview);
    const QString path = FoldersFilePath();
    // One change serves both ways of writing: on a copy of the current record in a batch, or on
    // the parsed file. Members it does not name, such as "created", stay as they are. Without a
    // record or a sealed title it gives false and leaves the folder untouched.
    const auto update = [&](TJSONObject* record) {
        if (!record || sealed.isEmpty())
            return false;
        if (trashed)
            SetJSONValue(record, "trashed", std::make_unique<TJSONTrue>(), false);
        else
            RemoveJSONMember(record, "trashed");
        if (parentUuid.isEmpty())
            RemoveJSONMember(record, "parent");
        else
            SetJSONString(record, "parent", parentUuid, false);
        SetJSONInt64(record, "tx", updated);
        SetJSONInt64(record, "updated", updated);
        SetJSONString(record, "overview", sealed, false);
        SortJSONObject(record);
        return true;
    };
    if (m_batch) {
        // Starts from what the batch already holds for this folder, so that two saves in one batch
        // build on each other.
        std::unique_ptr<TJSONObject> record = CurrentFolderRecord(uuid);
        if (!update(record.get()))
            return FileResult(int(TVaultFileResult::Unchanged), path);
        Gather(path, {}, uuid, std::move(record));
        ClearLastError();
        return true;
    }
    return FileResult(int(ChangeVaultFile(path, {},
                                          [&](TJSONObject& folders) {
                                              const qsizetype index = MemberIndexIgnoringCase(&folders, uuid);
                                              return update(index < 0
                                                                ? nullptr
                                                                : dynamic_cast<TJSONObject*>(
                                                                      folders.PairAt(index)->ValueNode()));
                                          })),
                      path);
}

bool TKeychainFormat4::CancelFolder(const QByteArray& uuid)
{
    const QString path = FoldersFilePath();
    if (m_batch) {
        // Checked now for the same reason as in CancelItem: the commit would pass over a removal
        // that finds nothing.
        if (!CurrentFolderRecord(uuid))
            return FileResult(int(TVaultFileResult::Unchanged), path);
        Gather(path, {}, uuid, nullptr);
        ClearLastError();
        return true;
    }
    return FileResult(
        int(ChangeVaultFile(path, {},
                            [&](TJSONObject& folders) { return RemoveMemberIgnoringCase(&folders, uuid); })),
        path);
}

bool TKeychainFormat4::CommitFolder(const QByteArray& uuid)
{
    return CurrentFolderRecord(uuid) != nullptr;
}

// The batch's record comes before the file's, and a folder the batch removes gives nullptr. The
// result is a clone because the parsed file ends with this method; changes to it have to be
// gathered to count.
std::unique_ptr<TJSONObject> TKeychainFormat4::CurrentFolderRecord(const QByteArray& uuid)
{
    const QString path = FoldersFilePath();
    bool gathered = false;
    if (const TJSONObject* record = GatheredRecord(path, uuid, gathered); gathered)
        return record ? record->Clone() : nullptr;
    const TScriptFile folders = ParseScriptFile(ReadFileCached(path, GetFileAge(path)));
    const qsizetype index = MemberIndexIgnoringCase(folders.Object.get(), uuid);
    const auto* record =
        index < 0 ? nullptr : dynamic_cast<const TJSONObject*>(folders.Object->PairAt(index)->ValueNode());
    return record ? record->Clone() : nullptr;
}

// ---- batches ----

namespace {

// Sets and removes the gathered members, finding each as MemberIndexIgnoringCase would, through
// one index of the object's names.
template <typename TRecords> bool MergeGathered(TJSONObject& object, TRecords& records)
{
    // An exact name wins over one that differs in case. With "ab" at 0 and "AB" at 3, the uuid
    // "AB" finds 3 through the first index, while "Ab" finds 0 through the second. The indexes
    // spare a search through all names for every gathered record.
    QHash<QByteArray, qsizetype> exact;
    QHash<QByteArray, qsizetype> folded;
    const auto note = [&](const QByteArray& name, qsizetype i) {
        exact.insert(name, i);
        folded.insert(name.toUpper(), i);
    };
    // From the last, so the first of the members whose names differ only in case is found.
    for (qsizetype i = object.Count() - 1; i >= 0; --i)
        note(JSONValueToUTF8(object.PairAt(i)->NameNode()), i);
    bool changed = false;
    // Removals are collected by name and done after the loop, because taking a member out in
    // between would shift the positions both indexes hold.
    QList<QByteArray> removed;
    for (auto& [key, gathered] : records) {
        const qsizetype at = exact.value(gathered.Uuid, folded.value(gathered.Uuid.toUpper(), -1));
        if (!gathered.Record) {
            if (at >= 0)
                removed << JSONValueToUTF8(object.PairAt(at)->NameNode());
            continue;
        }
        changed = true;
        if (at >= 0) {
            // The member keeps its place and its spelling of the name; just the value is
            // exchanged. The record is moved out of the batch, and a null one stands for a
            // removal, so the same records must not be merged a second time.
            object.PairAt(at)->AddChild(std::move(gathered.Record));
            continue;
        }
        object.AddPair(TJSONPair::CreateNamed(gathered.Uuid, false, std::move(gathered.Record)));
        note(gathered.Uuid, object.Count() - 1);
    }
    for (const QByteArray& name : removed)
        RemoveJSONMember(&object, name);
    // False tells the caller that the file needs no write, as when the only gathered records are
    // removals of members it does not have.
    return changed || !removed.isEmpty();
}

} // namespace

// From here on the item and folder writers gather their records instead of writing, until
// CommitBatch or CancelBatch. Batches do not nest: a second call gives false and leaves the open
// one as it is.
bool TKeychainFormat4::BeginBatch()
{
    if (IsLocked() || m_batch)
        return false;
    m_batch = std::make_unique<TBatch>();
    return true;
}

// Needs an open batch. A null record stands for a removal, and the last record gathered for a uuid
// wins.
void TKeychainFormat4::Gather(const QString& path, QByteArrayView newText, const QByteArray& uuid,
                              std::unique_ptr<TJSONObject> record)
{
    TBatch::TFile& file = m_batch->Files[path];
    // The first text that is not empty stays. If a save with an empty text comes first and a new
    // item for the same band follows, the file still gets the text to start from.
    if (file.NewText.isEmpty())
        file.NewText = newText.toByteArray();
    // The upper-case key makes two spellings of one uuid share an entry, while Uuid keeps the
    // latest spelling for the member's name.
    file.Records[uuid.toUpper()] = {uuid, std::move(record)};
}

// `found` separates the two meanings of nullptr: with false the batch does not know the record and
// the file must be asked; with true the batch removes it. The pointer belongs to the batch and
// ends when the uuid is gathered again or the batch closes.
const TJSONObject* TKeychainFormat4::GatheredRecord(const QString& path, const QByteArray& uuid,
                                                    bool& found) const
{
    found = false;
    if (!m_batch)
        return nullptr;
    const auto file = m_batch->Files.find(path);
    if (file == m_batch->Files.end())
        return nullptr;
    const auto record = file->second.Records.find(uuid.toUpper());
    if (record == file->second.Records.end())
        return nullptr;
    found = true;
    return record->second.Record.get();
}

// Turns the gathered records into one edit per file and writes them together. The batch is closed
// whatever the result, so after a failure the changes have to be gathered anew.
bool TKeychainFormat4::CommitBatch()
{
    if (!m_batch)
        return Fail(Translate("No batch is open."));
    std::vector<TVaultFileEdit> edits;
    for (auto& [path, file] : m_batch->Files) {
        const bool onlyRemovals = std::all_of(file.Records.cbegin(), file.Records.cend(),
                                              [](const auto& record) { return !record.second.Record; });
        // Removing what a file that is gone never held changes nothing.
        if (onlyRemovals && !QFileInfo::exists(path))
            continue;
        // The edit refers to the records inside m_batch and does not copy them, so the batch has
        // to stay open until ChangeVaultFiles returns.
        edits.push_back({path, file.NewText, [&records = file.Records](TJSONObject& object) {
                             return MergeGathered(object, records);
                         }});
    }
    QString failedPath;
    const TVaultFileResult result = ChangeVaultFiles(std::move(edits), failedPath);
    EndBatch();
    // Nothing to change is a success here. An item created and cancelled in the same batch leaves
    // one removal, and if its band never held the item, MergeGathered reports no change.
    if (result == TVaultFileResult::Unchanged) {
        ClearLastError();
        return true;
    }
    return FileResult(int(result), failedPath);
}

void TKeychainFormat4::FinishInterruptedWrites()
{
    if (!VaultPath().isEmpty())
        FinishVaultBatch(VaultPath() + DataFolder());
}

// No file is touched, but the cached objects of the gathered items are dropped too, so the item
// model sees the stored state again.
void TKeychainFormat4::CancelBatch()
{
    EndBatch();
}

// The batch's items are read again from the files, as they now are.
void TKeychainFormat4::EndBatch()
{
    if (!m_batch)
        return;
    // Moved out first, so that m_batch is already empty while the items are forgotten and later
    // reads go to the files. The records end with this method.
    const std::unique_ptr<TBatch> batch = std::move(m_batch);
    for (const auto& [path, file] : batch->Files)
        for (const auto& [key, record] : file.Records)
            ForgetItemObjects(record.Uuid);
}

QByteArray TKeychainFormat4::UrlsToJson(QStringView urls)
{
    const std::unique_ptr<TJSONArray> array = UrlsToJsonArray(urls);
    return JSONToText(array.get());
}

// ---- item texts ----

QByteArray TKeychainFormat4::TextUuid(QByteArrayView text)
{
    // The Text methods work from the given text alone and use neither the keys nor the open batch.
    // Where a default is taken, it is passed on with the text.
    return CachedItemUuid(text);
}

int TKeychainFormat4::TextKind(QByteArrayView text, int defaultKind)
{
    return CachedItemCategory(text, defaultKind);
}

QString TKeychainFormat4::TextTitle(QByteArrayView text, QStringView defaultTitle)
{
    return CachedItemTitle(text, defaultTitle);
}

QString TKeychainFormat4::TextUrls(QByteArrayView text, QStringView defaultUrls)
{
    return CachedItemUrls(text, defaultUrls);
}

QByteArray TKeychainFormat4::TextDetails(QByteArrayView text)
{
    return CachedItemDetails(text);
}

qint64 TKeychainFormat4::TextCreatedAt(QByteArrayView text, qint64 defaultTime)
{
    return CachedItemCreated(text, defaultTime);
}

qint64 TKeychainFormat4::TextUpdatedAt(QByteArrayView text, qint64 defaultTime)
{
    return CachedItemUpdated(text, defaultTime);
}

bool TKeychainFormat4::TextIsTrashed(QByteArrayView text)
{
    return CachedItemTrashed(text);
}

qint64 TKeychainFormat4::TextFaveIndex(QByteArrayView text)
{
    return CachedItemFaveIndex(text);
}

QString TKeychainFormat4::TextTags(QByteArrayView text)
{
    return CachedItemTags(text);
}

QByteArray TKeychainFormat4::TextAutosubmit(QByteArrayView text, QByteArrayView defaultPolicy)
{
    return CachedItemAutosubmit(text, defaultPolicy);
}

QByteArray TKeychainFormat4::TextCustomIcon(QByteArrayView text)
{
    return CachedItemIcon(text);
}

// ---- properties ----

namespace {

// One address to a line, with no line break at the end: entries a and b give a, a line break, then
// b. Entries that are not objects are skipped, and a missing "URLs" gives an empty text.
QString JoinedUrls(const TJSONObject* overview)
{
    const TJSONArray* urls = nullptr;
    QString result;
    if (!GetJSONArray(overview, "URLs", urls))
        return result;
    for (qsizetype i = 0; i < urls->Count(); ++i) {
        const TJSONObject* entry = nullptr;
        if (!GetJSONArrayObject(urls, i, entry))
            continue;
        if (!result.isEmpty())
            result += u'\n';
        result += ReadJSONWideString(entry, "u");
    }
    return result;
}

// Off is stored by leaving the member out, which ReadFlag reads back as false.
void SetFlag(TJSONObject* object, QByteArrayView name, bool on)
{
    if (on)
        SetJSONValue(object, name, std::make_unique<TJSONTrue>(), false);
    else
        RemoveJSONMember(object, name);
}

// Fields of cards and identities are also kept as top-level members, unless the user added them.
bool MirrorsFields(int kind, QByteArrayView field)
{
    // Only the low seven bits tell the kind here, so 130 (128 + 2) is treated as 2. The field's
    // name decides the rest: one that is a uuid is not mirrored.
    kind &= 127;
    return (kind == 2 || kind == 4) && !IsUUID(QString::fromUtf8(field));
}

} // namespace

// For kind 1 the summary in the overview answers, which SaveItem keeps in step with the details.
// An empty summary or another kind goes to the base class.
QString TKeychainFormat4::ItemUsername(const QByteArray& uuid)
{
    const TJSONObject* record = ItemJson(uuid);
    if (record && CategoryCodeToKind(ReadJSONString(record, "category"), 0) == 1) {
        const QString summary = ReadJSONWideString(OverviewJson(uuid), "ainfo");
        if (!summary.isEmpty())
            return summary;
    }
    return TKeychainFormat::ItemUsername(uuid);
}

// The file's own time would not do, since many items share a band, so the age comes from the
// record's "updated". It is cached by band and uuid; without a band file the answer is 0 and
// nothing is cached.
qint32 TKeychainFormat4::ItemFileAge(const QByteArray& uuid)
{
    const QString band = BandFilePath(uuid);
    if (band.isEmpty() || !QFileInfo::exists(band))
        return 0;
    TLmFileCache4& cache = PropertyCache4(TLmProperty4::FileAge);
    if (const auto cached = cache.Lookup(band, uuid))
        return cached->toInt();
    const std::unique_ptr<TJSONObject> record = ReadItemJson(uuid);
    const qint32 age = UnixTimeToFileAge(time_t(ReadJSONInt64(record.get(), "updated", 0)));
    cache.SetCachedValue(band, uuid, age);
    return age;
}

// A record's age is its "updated" time.
qint32 TKeychainFormat4::NewItemFileAge(const QByteArray&, qint64 updated)
{
    return UnixTimeToFileAge(time_t(updated));
}

qint64 TKeychainFormat4::ItemCreatedAt(const QByteArray& uuid)
{
    const std::unique_ptr<TJSONObject> record = ReadItemJson(uuid);
    return ReadJSONInt64(record.get(), "created", 0);
}

qint64 TKeychainFormat4::ItemFaveIndex(const QByteArray& uuid)
{
    const QString band = BandFilePath(uuid);
    if (band.isEmpty() || !QFileInfo::exists(band))
        return 0;
    TLmFileCache4& cache = PropertyCache4(TLmProperty4::FaveIndex);
    if (const auto cached = cache.Lookup(band, uuid))
        return cached->toLongLong();
    const std::unique_ptr<TJSONObject> record = ReadItemJson(uuid);
    qint64 fave = 0;
    // A "fave" in the record decides even when it is 0; the overview's "faveIndex" is asked only
    // when the record has no such member. The overview is thus not opened for records that carry
    // their own position.
    if (record && record->FindPair("fave"))
        fave = ReadJSONInt64(record.get(), "fave", 0);
    else if (record)
        fave = ReadJSONInt64(OverviewJson(uuid), "faveIndex", 0);
    cache.SetCachedValue(band, uuid, fave);
    return fave;
}

QByteArray TKeychainFormat4::ItemAutosubmit(const QByteArray& uuid)
{
    return ReadJSONString(OverviewJson(uuid), "autosubmit");
}

QString TKeychainFormat4::ItemUrls(const QByteArray& uuid, bool withLocation)
{
    const TJSONObject* overview = OverviewJson(uuid);
    QString urls = JoinedUrls(overview);
    const QString location = ReadJSONWideString(overview, "url");
    // The location goes in front, so that it is the first line of the result. With location a and
    // address b the answer is a, a line break, then b.
    if (withLocation && !location.isEmpty() && !urls.contains(location))
        urls = urls.isEmpty() ? location : location + u'\n' + urls;
    return urls;
}

// Gives false when the overview already stores a hash, which is then in `hash`. Otherwise `hash`
// is empty and the callback fills it and supplies the answer; without a callback the answer is
// true.
bool TKeychainFormat4::ItemContentsHash(const QByteArray& uuid, QByteArray& hash,
                                        const TContentsHashCallback& callback)
{
    hash = ReadJSONString(OverviewJson(uuid), "contentsHash");
    if (!hash.isEmpty())
        return false;
    return callback ? callback(*this, uuid, hash) : true;
}

bool TKeychainFormat4::ItemCtrlA(const QByteArray& uuid)
{
    const QString band = BandFilePath(uuid);
    if (band.isEmpty() || !QFileInfo::exists(band))
        return false;
    TLmFileCache4& cache = PropertyCache4(TLmProperty4::CtrlA);
    if (const auto cached = cache.Lookup(band, uuid))
        return cached->toBool();
    const bool on = ReadFlag(OverviewJson(uuid), "ctrlA");
    cache.SetCachedValue(band, uuid, on);
    return on;
}

bool TKeychainFormat4::ItemAutoType(const QByteArray& uuid)
{
    return ReadFlag(OverviewJson(uuid), "autoType");
}

// The sources are tried from cheap to costly: the property cache, the overview a listing opened,
// the overview itself, then the callback. The listing is passed over when m_overviews already has
// the item, since that object may hold a strength not yet saved.
int TKeychainFormat4::ItemStrength(const QByteArray& uuid, const TStrengthCallback& callback)
{
    const QString band = BandFilePath(uuid);
    if (band.isEmpty() || !QFileInfo::exists(band))
        return 0;
    TLmFileCache4& cache = PropertyCache4(TLmProperty4::Strength);
    if (const auto cached = cache.Lookup(band, uuid))
        return cached->toInt();
    // The overview a listing opened answers while the record still seals it: it is not opened
    // again only to find that it holds no strength.
    const TJSONObject* record = m_overviews.IndexOf(uuid) < 0 ? ItemJson(uuid) : nullptr;
    const TOverviewFill* listed = record ? FillOf(uuid, *record) : nullptr;
    int strength = listed ? listed->Strength : ReadJSONInteger(OverviewJson(uuid), "ps", 0);
    if (strength == 0 && callback)
        strength = callback(*this, uuid);
    // Zero stands for not known and is not cached, so a later call with a callback can still find
    // the value.
    if (strength != 0)
        cache.SetCachedValue(band, uuid, strength);
    return strength;
}

// Runs the readers for the notes they leave and gives the one found, or an empty text when
// everything opens. A locked vault gives an empty text too, since nothing can be tested without
// the keys.
QString TKeychainFormat4::ItemDamage(const QByteArray& uuid)
{
    if (IsLocked())
        return {};
    // The readers note what does not open. What is stored counts, not the changes cached over it.
    if (const TJSONObject* record = ItemJson(uuid)) {
        OverviewOf(record);
        ISecureStringA stored;
        // Details not cached yet are read through DetailsJson, which keeps them for the save that
        // may follow. Cached ones may have been changed, so there the stored text is opened
        // separately and thrown away.
        if (m_details.IndexOf(uuid) < 0)
            DetailsJson(uuid);
        else
            OpenDetails(uuid, stored);
    }
    return m_damage.value(uuid);
}

// ---- setters ----

void TKeychainFormat4::SetItemScope(const QByteArray& uuid, QByteArrayView scope)
{
    // Like the other setters, this changes the cached object alone, and SaveItem brings it to the
    // file. An item without a readable record is passed over silently.
    TJSONObject* record = ItemJson(uuid);
    if (!record)
        return;
    if (scope.isEmpty())
        RemoveJSONMember(record, "scope");
    else
        SetJSONString(record, "scope", scope, false);
}

void TKeychainFormat4::SetItemAutosubmit(const QByteArray& uuid, QByteArrayView policy)
{
    if (TJSONObject* overview = OverviewJson(uuid))
        SetJSONString(overview, "autosubmit", policy, false);
}

void TKeychainFormat4::SetItemTrashed(const QByteArray& uuid, bool trashed)
{
    if (TJSONObject* record = ItemJson(uuid))
        SetFlag(record, "trashed", trashed);
}

void TKeychainFormat4::SetItemFaveIndex(const QByteArray& uuid, qint64 position)
{
    TJSONObject* record = ItemJson(uuid);
    if (!record)
        return;
    if (position == 0)
        RemoveJSONMember(record, "fave");
    else
        SetJSONInt64(record, "fave", position);
    // ItemFaveIndex reads the cache and then the stored record, not this changed one, so without
    // this line the new position would not show before a save.
    PropertyCache4(TLmProperty4::FaveIndex).SetCachedValue(BandFilePath(uuid), uuid, position);
}

void TKeychainFormat4::SetItemKind(const QByteArray& uuid, int kind)
{
    const QByteArray code = KindToCategoryCode(kind);
    TJSONObject* record = ItemJson(uuid);
    if (record && !code.isEmpty())
        SetJSONString(record, "category", code, false);
}

void TKeychainFormat4::SetItemTags(const QByteArray& uuid, QStringView tags)
{
    TJSONObject* overview = OverviewJson(uuid);
    if (!overview)
        return;
    auto array = std::make_unique<TJSONArray>();
    for (QStringView line : tags.tokenize(u'\n')) {
        // The carriage return goes before the test for emptiness, so a blank line with a Windows
        // ending adds no tag. A text of a, an empty line and b gives two tags, a and b.
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (!line.isEmpty())
            array->Add(std::make_unique<TJSONString>(line, true));
    }
    // No tags left means no member, in place of an empty array.
    if (array->Count() == 0)
        RemoveJSONMember(overview, "tags");
    else
        SetJSONValue(overview, "tags", std::move(array), true);
}

void TKeychainFormat4::SetItemUrls(const QByteArray& uuid, QStringView urls)
{
    TJSONObject* overview = OverviewJson(uuid);
    if (!overview)
        return;
    if (urls.isEmpty())
        RemoveJSONMember(overview, "URLs");
    else
        SetJSONValue(overview, "URLs", UrlsToJsonArray(urls), true);
}

void TKeychainFormat4::SetItemTitle(const QByteArray& uuid, QStringView title)
{
    if (TJSONObject* overview = OverviewJson(uuid))
        SetJSONWideString(overview, "title", title, true);
}

// Puts many strengths into the property cache at once and leaves the overviews alone. Zeros are
// skipped, since ItemStrength takes 0 for not known.
void TKeychainFormat4::KeepStrengths(const QHash<QByteArray, int>& strengths)
{
    TLmFileCache4& cache = PropertyCache4(TLmProperty4::Strength);
    // The items of one band share its path and stamp: one look per band.
    QHash<char, std::pair<QString, TFileStamp>> bands;
    for (auto it = strengths.cbegin(); it != strengths.cend(); ++it) {
        const QByteArray& uuid = it.key();
        if (it.value() == 0)
            continue;
        if (!IsUUID(QString::fromLatin1(uuid))) {
            cache.SetCachedValue(BandFilePath(uuid), uuid, it.value());
            continue;
        }
        // Uuids that start with the same character share one entry. Those starting with a and A
        // get one each, and BandFilePath may lead both to the same file.
        auto band = bands.constFind(uuid.front());
        if (band == bands.constEnd()) {
            const QString path = BandFilePath(uuid);
            band = bands.insert(uuid.front(), {path, GetFileStamp(path)});
        }
        cache.SetCachedValue(band->first, uuid, it.value(), band->second);
    }
}

void TKeychainFormat4::SetItemStrength(const QByteArray& uuid, int strength)
{
    TJSONObject* overview = OverviewJson(uuid);
    if (!overview)
        return;
    SetJSONInteger(overview, "ps", strength);
    // ItemStrength asks the cache before the overview, so both have to be set, or the old value
    // would go on being shown.
    PropertyCache4(TLmProperty4::Strength).SetCachedValue(BandFilePath(uuid), uuid, strength);
}

void TKeychainFormat4::SetItemLocation(const QByteArray& uuid, QStringView location)
{
    TJSONObject* overview = OverviewJson(uuid);
    if (!overview)
        return;
    if (location.isEmpty())
        RemoveJSONMember(overview, "url");
    else
        SetJSONWideString(overview, "url", location, true);
}

// An invalid uuid is ignored and the old link stays. An empty one takes the item out of its folder
// by removing both members it may be linked through; any other sets the one that isParent picks.
void TKeychainFormat4::SetItemFolder(const QByteArray& uuid, const QByteArray& folderUuid, bool isParent)
{
    TJSONObject* record = ItemJson(uuid);
    if (!record || !IsValidFolderLink(folderUuid))
        return;
    if (folderUuid.isEmpty()) {
        RemoveJSONMember(record, "folder");
        RemoveJSONMember(record, "parent");
        return;
    }
    SetJSONString(record, isParent ? "parent" : "folder", folderUuid, false);
}

void TKeychainFormat4::SetItemCtrlA(const QByteArray& uuid, bool on)
{
    TJSONObject* overview = OverviewJson(uuid);
    if (!overview)
        return;
    SetFlag(overview, "ctrlA", on);
    // Cached for off as well as on, since ItemCtrlA would otherwise answer with the value cached
    // before.
    PropertyCache4(TLmProperty4::CtrlA).SetCachedValue(BandFilePath(uuid), uuid, on);
}

void TKeychainFormat4::SetItemAutoType(const QByteArray& uuid, bool on)
{
    if (TJSONObject* overview = OverviewJson(uuid))
        SetFlag(overview, "autoType", on);
}

void TKeychainFormat4::SetItemSummary(const QByteArray& uuid, QStringView summary)
{
    // SaveItem makes "ainfo" anew whenever both the overview and the details are open, so a
    // summary set here lasts until then.
    if (TJSONObject* overview = OverviewJson(uuid))
        SetJSONWideString(overview, "ainfo", summary, true);
}

// ---- field writers ----

void TKeychainFormat4::SetFieldText(int kind, const QByteArray& uuid, bool clearIfEmpty, QStringView title,
                                    int fieldKind, QByteArrayView value, QByteArrayView field,
                                    const TLmSectionInfo& section)
{
    // The base class writes the field first; the copy at the top level of the details is then
    // brought into line. An empty value removes that copy whatever clearIfEmpty says.
    TKeychainFormat::SetFieldText(kind, uuid, clearIfEmpty, title, fieldKind, value, field, section);
    TJSONObject* details = DetailsJson(uuid);
    if (!details || !MirrorsFields(kind, field))
        return;
    if (value.isEmpty())
        RemoveJSONMember(details, field);
    else
        SetJSONString(details, field, value, true);
}

void TKeychainFormat4::SetFieldMemberText(int kind, const QByteArray& uuid, QStringView title, int fieldKind,
                                          QByteArrayView value, QByteArrayView member, QByteArrayView field,
                                          const TLmSectionInfo& section)
{
    TKeychainFormat::SetFieldMemberText(kind, uuid, title, fieldKind, value, member, field, section);
    TJSONObject* details = DetailsJson(uuid);
    // The field decides whether a copy is kept, but the copy is stored under `member`, so one
    // field can have several such copies.
    if (!details || !MirrorsFields(kind, field))
        return;
    if (value.isEmpty())
        RemoveJSONMember(details, member);
    else
        SetJSONString(details, member, value, true);
}

void TKeychainFormat4::SetFieldWideText(int kind, const QByteArray& uuid, bool clearIfEmpty,
                                        QStringView title, int fieldKind, QStringView value,
                                        QByteArrayView field, const TLmSectionInfo& section)
{
    // Does the same as SetFieldText for a wide value; both keep their copy under the field's own
    // name.
    TKeychainFormat::SetFieldWideText(kind, uuid, clearIfEmpty, title, fieldKind, value, field, section);
    TJSONObject* details = DetailsJson(uuid);
    if (!details || !MirrorsFields(kind, field))
        return;
    if (value.isEmpty())
        RemoveJSONMember(details, field);
    else
        SetJSONWideString(details, field, value, true);
}

void TKeychainFormat4::SetFieldMemberWideText(int kind, const QByteArray& uuid, QStringView title,
                                              int fieldKind, QStringView value, QByteArrayView member,
                                              QByteArrayView field, const TLmSectionInfo& section)
{
    TKeychainFormat::SetFieldMemberWideText(kind, uuid, title, fieldKind, value, member, field, section);
    TJSONObject* details = DetailsJson(uuid);
    if (!details || !MirrorsFields(kind, field))
        return;
    if (value.isEmpty())
        RemoveJSONMember(details, member);
    else
        SetJSONWideString(details, member, value, true);
}

void TKeychainFormat4::SetFieldInt64(int kind, const QByteArray& uuid, QStringView title, int fieldKind,
                                     qint64 value, QByteArrayView field, const TLmSectionInfo& section)
{
    TKeychainFormat::SetFieldInt64(kind, uuid, title, fieldKind, value, field, section);
    TJSONObject* details = DetailsJson(uuid);
    // Zero is stored like any other number; unlike the text writers, this one has no value that
    // removes the copy.
    if (details && MirrorsFields(kind, field))
        SetJSONInt64(details, field, value);
}

void TKeychainFormat4::RemoveField(int kind, const QByteArray& uuid, QByteArrayView field,
                                   QByteArrayView section)
{
    TKeychainFormat::RemoveField(kind, uuid, field, section);
    TJSONObject* details = DetailsJson(uuid);
    // The copy has to go with the field, or the details would still hold the value after the field
    // is gone.
    if (details && MirrorsFields(kind, field))
        RemoveJSONMember(details, field);
}

} // namespace lm
