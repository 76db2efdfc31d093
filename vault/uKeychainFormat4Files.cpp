// Export, attachments and item icons of the lmvault format.
#include "vault/uKeychainFormat4.h"
#include "vault/uKeychainFormat4Internal.h"

#include "foundation/uBase64.h"
#include "foundation/uChilkat.h"
#include "foundation/uConstants.h"
#include "foundation/uFileProcs.h"
#include "foundation/uJSONParser.h"
#include "foundation/uRandom.h"
#include "foundation/uTranslate.h"
#include "vault/uBandFile4.h"
#include "vault/uFileCache4.h"
#include "vault/uItemRecord4.h"
#include "vault/uResourceTemplate.h"
#include "vault/uVaultFolder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace lm {

using format4::kKeyBits;
using format4::ParseRecord;
using format4::ReadFlag;

// ---- export ----

std::unique_ptr<TJSONObject> TKeychainFormat4::ItemExportJson(const QByteArray& uuid)
{
    // ItemJson hands out the cached record, so the export works on a clone; taking "o" or "d" out
    // of the cached object would damage the item for its next reader.
    const TJSONObject* record = ItemJson(uuid);
    if (!record)
        return nullptr;
    std::unique_ptr<TJSONObject> exported = record->Clone();
    // The sealed member is removed only once its opened form is at hand. An overview or details
    // that do not open stay in the export as their sealed "o" or "d", so the reader must expect
    // either form.
    if (const TJSONObject* overview = OverviewJson(uuid)) {
        RemoveJSONMember(exported.get(), "o");
        SetJSONValue(exported.get(), "overview", overview->Clone(), true);
    }
    // ParseDetails returns an object of its own, which can be moved in; the overview above belongs
    // to the cache and has to be cloned.
    if (std::unique_ptr<TJSONObject> details = ParseDetails(uuid)) {
        RemoveJSONMember(exported.get(), "d");
        SetJSONValue(exported.get(), "details", std::move(details), true);
    }
    return exported;
}

// Works from the given text alone and not from the cached records. While the vault is locked the
// records still come out, with their "o" and "d" left sealed. The entries of `uuids` run in the
// order of the records in the joined text, one for each of the `count` records.
ISecureStringA TKeychainFormat4::ExportText(QByteArrayView text, const QList<QByteArray>* filter,
                                            QList<QByteArray>& uuids, int& count)
{
    uuids.clear();
    count = 0;
    const TScriptFile file = ParseScriptFile(text);
    if (!file.Object)
        return NewSecureStringA(QByteArrayView());
    // A band and the folders file share one record layout, so the text's opening call is what
    // tells them apart; only folder records are given a type name here.
    const bool folders = text.startsWith("loadFolders(");
    ICrypt2 crypt = CreateChilkatCrypt();
    QByteArray joined;
    joined.reserve(text.size() * 2);
    for (qsizetype i = 0; i < file.Object->Count(); ++i) {
        const TJSONPair* pair = file.Object->PairAt(i);
        const QByteArray uuid = JSONValueToUTF8(pair->NameNode());
        const auto* stored = dynamic_cast<const TJSONObject*>(pair->ValueNode());
        // Members that are not objects or have no name are passed over. A null filter takes every
        // record, while an empty one takes none; the uuids are compared exactly, letter case
        // included.
        if (!stored || uuid.isEmpty() || (filter && !filter->contains(uuid)))
            continue;
        std::unique_ptr<TJSONObject> record = stored->Clone();
        if (folders)
            SetJSONWideString(record.get(), "typeName", CategoryToTypeName(9), false);
        // The lock is tested before the overview is tried, so a locked vault leaves "o" as it is.
        if (std::unique_ptr<TJSONObject> overview = IsLocked() ? nullptr : OverviewOf(record.get())) {
            RemoveJSONMember(record.get(), "o");
            SetJSONValue(record.get(), "overview", std::move(overview), true);
        }
        ISecureStringA details;
        const QByteArray sealed = ReadJSONString(record.get(), "d");
        if (!IsLocked() && !sealed.isEmpty() &&
            DecryptDetails(*crypt, sealed, ReadJSONString(record.get(), "k"), details)) {
            RemoveJSONMember(record.get(), "d");
            SetJSONValue(record.get(), "details", ParseJSONObjectSecure(details), true);
        }
        // The separator goes before each record but the first, so three records have two
        // separators and the text neither begins nor ends with one.
        if (count > 0)
            joined.append(kLmExportSeparator);
        // The record's text may hold opened details, so this buffer is wiped as soon as it has
        // been appended.
        QByteArray recordText = JSONToText(record.get());
        joined.append(recordText);
        SecureZero(recordText.data(), size_t(recordText.size()));
        uuids.append(uuid);
        ++count;
    }
    return NewSecureStringA(joined);
}

// ---- attachments ----

namespace {

// The header is the 7 magic bytes, one byte of value 2, the metadata length in two bytes with the
// low one first, and 6 zero bytes: 7 + 1 + 2 + 6 = 16. AttachmentHeader writes this layout and
// AttachmentMetadata reads it, so the two must change together.
constexpr QByteArrayView kAttachmentMagic = "LMCLDAT";
constexpr qsizetype kAttachmentHeader = 16;
constexpr qsizetype kMaxMetadata = 0xFFFF;

// The metadata of an attachment file and where its contents begin; nullptr when unreadable.
std::unique_ptr<TJSONObject> AttachmentMetadata(QByteArrayView file, qsizetype* contentsAt = nullptr)
{
    // The size is tested first because the length bytes at 8 and 9 are read right after this.
    if (file.size() < kAttachmentHeader || !file.startsWith(kAttachmentMagic))
        return nullptr;
    // The bytes go through quint8 because a signed char of 0x80 or more would spread its sign over
    // the result. For a length of 300 the bytes are 0x2C and 0x01: 44 + 256 = 300, and the
    // contents begin at 16 + 300 = 316.
    const qsizetype size = quint8(file[8]) | (qsizetype(quint8(file[9])) << 8);
    if (size == 0 || file.size() < kAttachmentHeader + size)
        return nullptr;
    // Set before the metadata is parsed, so a caller learns where the contents begin even when the
    // metadata is not valid JSON. When the header or its length does not fit the file, the value
    // is left as the caller set it.
    if (contentsAt)
        *contentsAt = kAttachmentHeader + size;
    return ParseRecord(file.sliced(kAttachmentHeader, size));
}

// Header and metadata; empty when the metadata does not fit its 16-bit length.
QByteArray AttachmentHeader(const TJSONObject& metadata)
{
    const QByteArray text = JSONToText(&metadata);
    // A longer text is refused and not cut: its length would lose the bits above 16 and the reader
    // would look for the contents in the wrong place.
    if (text.isEmpty() || text.size() > kMaxMetadata)
        return {};
    QByteArray out = kAttachmentMagic.toByteArray();
    out.append(char(2));
    out.append(char(text.size() & 0xFF));
    out.append(char((text.size() >> 8) & 0xFF));
    out.append(QByteArray(6, '\0'));
    out.append(text);
    return out;
}

// "<item>_<attachment>.attachment" split; false for a name that is not two identifiers.
bool SplitAttachmentName(const QString& name, QByteArray& item, QByteArray& attachment)
{
    if (!name.endsWith(QStringLiteral(".attachment"), Qt::CaseInsensitive))
        return false;
    // 11 is the length of ".attachment". The first underscore then divides the two identifiers.
    const QString stem = name.chopped(11);
    const qsizetype at = stem.indexOf(u'_');
    if (at < 0)
        return false;
    // Both out values are written before they are checked, so they mean something only when the
    // result is true.
    item = stem.left(at).toLatin1();
    attachment = stem.mid(at + 1).toLatin1();
    return IsUUID(QString::fromLatin1(item)) && IsUUID(QString::fromLatin1(attachment));
}

// Used before a uuid from a caller is made part of a file name, so that text with path characters
// in it is turned away.
bool IsIdentifier(const QByteArray& uuid)
{
    return IsUUID(QString::fromLatin1(uuid));
}

} // namespace

// Finds the attachments by file name and reads each matching file whole, for its metadata. Returns
// how many it listed; an invalid uuid gives an empty list.
int TKeychainFormat4::GetAttachments(const QByteArray& itemUuid, TLmListMode mode,
                                     TLmAttachments& attachments)
{
    attachments.clear();
    if (!IsIdentifier(itemUuid))
        return 0;
    const QString data = VaultPath() + DataFolder();
    const QStringList names =
        QDir(data).entryList({QStringLiteral("*.attachment")}, QDir::Files | QDir::Hidden);
    ICrypt2 crypt = CreateChilkatCrypt();
    for (const QString& name : names) {
        QByteArray item;
        QByteArray uuid;
        // Letter case is ignored because the file name and the caller may spell the same uuid
        // differently.
        if (!SplitAttachmentName(name, item, uuid) || item.compare(itemUuid, Qt::CaseInsensitive) != 0)
            continue;
        const QString path = data + name;
        const std::unique_ptr<TJSONObject> metadata = AttachmentMetadata(ReadFileRaw(path));
        if (!metadata)
            continue;
        const bool trashed = ReadFlag(metadata.get(), "trashed");
        // Any mode other than these two lists live and trashed attachments alike.
        if ((mode == lmLive && trashed) || (mode == lmTrashed && !trashed))
            continue;
        TLmAttachment attachment;
        attachment.Uuid = uuid;
        // As the file names it, so that a trash or delete replaces this very file.
        attachment.ItemUuid = item;
        attachment.Path = path;
        const QByteArray sealed = ReadJSONString(metadata.get(), "overview");
        // The file name stays empty while the vault is locked, and also for an attachment trashed
        // by TrashAttachment, whose metadata has no overview.
        if (!sealed.isEmpty() && !IsLocked()) {
            const ISecureStringA text =
                CachedOverviewText(*crypt, ReadJSONString(metadata.get(), "uuid"),
                                   ReadJSONInt64(metadata.get(), "updatedAt", 0), sealed);
            attachment.FileName = ReadJSONWideString(ParseJSONObjectSecure(text).get(), "filename");
        }
        attachments.push_back(std::move(attachment));
    }
    return int(attachments.size());
}

// FindPair tells a missing time from a stored 0; only a missing one falls back to the base class.
// Files written by TrashAttachment have no "createdAt" and take that way.
qint64 TKeychainFormat4::AttachmentCreatedAt(const TLmAttachment& attachment)
{
    const std::unique_ptr<TJSONObject> metadata = AttachmentMetadata(ReadFileRaw(attachment.Path));
    return metadata && metadata->FindPair("createdAt") ? ReadJSONInt64(metadata.get(), "createdAt", 0)
                                                       : TKeychainFormat::AttachmentCreatedAt(attachment);
}

qint64 TKeychainFormat4::AttachmentUpdatedAt(const TLmAttachment& attachment)
{
    const std::unique_ptr<TJSONObject> metadata = AttachmentMetadata(ReadFileRaw(attachment.Path));
    return metadata && metadata->FindPair("updatedAt") ? ReadJSONInt64(metadata.get(), "updatedAt", 0)
                                                       : TKeychainFormat::AttachmentUpdatedAt(attachment);
}

// A file whose metadata cannot be read, one that is gone included, counts as deleted.
bool TKeychainFormat4::IsAttachmentDeleted(const TLmAttachment& attachment)
{
    const std::unique_ptr<TJSONObject> metadata = AttachmentMetadata(ReadFileRaw(attachment.Path));
    return !metadata || ReadFlag(metadata.get(), "trashed");
}

// The file names lead to the owning item, then GetAttachments fills in the rest, so both ways of
// reaching an attachment give the same values. Trashed attachments are found too, as lmAll is
// asked for.
bool TKeychainFormat4::FindAttachment(const QByteArray& attachmentUuid, TLmAttachment& attachment)
{
    const QString data = VaultPath() + DataFolder();
    const QStringList names =
        QDir(data).entryList({QStringLiteral("*.attachment")}, QDir::Files | QDir::Hidden);
    for (const QString& name : names) {
        QByteArray item;
        QByteArray uuid;
        if (!SplitAttachmentName(name, item, uuid) ||
            uuid.compare(attachmentUuid, Qt::CaseInsensitive) != 0 ||
            !AttachmentMetadata(ReadFileRaw(data + name)))
            continue;
        TLmAttachments found;
        GetAttachments(item, lmAll, found);
        for (TLmAttachment& candidate : found) {
            // An exact comparison is enough here: both uuids were split from file names, and only
            // the caller's spelling may differ in case.
            if (candidate.Uuid == uuid) {
                attachment = std::move(candidate);
                return true;
            }
        }
    }
    return false;
}

bool TKeychainFormat4::VerifyItemKeyMac(const QByteArray& uuid, const TLMDATA1& data, TLmKeyPair& key)
{
    ICrypt2 crypt = CreateChilkatCrypt();
    // The item's present key is tried first, as the backup keys cost an opening and parse of the
    // item's details.
    const bool opened = GetItemKey(uuid, key);
    if (opened && EnvelopeMacMatches(*crypt, data, key.MacKey()))
        return true;
    bool anyCandidate = opened;
    const std::unique_ptr<TJSONObject> details = ParseDetails(uuid);
    const TJSONArray* backups = nullptr;
    if (GetJSONArray(static_cast<const TJSONObject*>(details.get()), "backupKeys", backups)) {
        for (qsizetype i = 0; i < backups->Count(); ++i) {
            QByteArray bytes = Base64Decode(JSONArrayStringAt(backups, i));
            // Each backup key is loaded into the caller's `key`, so when one matches it is already
            // in place for the decryption.
            const bool fits = key.Assign(bytes);
            // Wiped whether or not the bytes made a key pair, since they are key material either
            // way.
            SecureZero(bytes.data(), size_t(bytes.size()));
            if (!fits)
                continue;
            anyCandidate = true;
            if (EnvelopeMacMatches(*crypt, data, key.MacKey()))
                return true;
        }
    }
    return anyCandidate;
}

// Gives null when the vault is locked, when no envelope is found in the file or when it cannot be
// split. The contents are opened from the same offset that the MAC was split from.
ISecureStringA TKeychainFormat4::AttachmentContents(const TLmAttachment& attachment)
{
    if (IsLocked())
        return nullptr;
    const QByteArray file = ReadFileRaw(attachment.Path);
    // Stays -1 when the header is unusable, which sends the search below through the whole file.
    qsizetype at = -1;
    AttachmentMetadata(file, &at);
    // Our files keep the contents right after the metadata; other writers' are found by the magic.
    if (at < 0 || !QByteArrayView(file).sliced(std::min(at, file.size())).startsWith(kLmDataMagic))
        at = file.indexOf(kLmDataMagic);
    if (at < 0)
        return nullptr;
    TLMDATA1 data;
    if (!SplitEnvelopeMac(QByteArrayView(file).sliced(at), false, data))
        return nullptr;
    TLmKeyPair key;
    if (!VerifyItemKeyMac(attachment.ItemUuid, data, key))
        return nullptr;
    ICrypt2 crypt = CreateChilkatCrypt();
    return DecryptEnvelopeBytes(*crypt, kKeyBits, QByteArrayView(file).sliced(at), key);
}

// Both envelopes are sealed in memory before the disk is touched, so a failure up to there leaves
// an existing file as it was. Empty contents are refused.
bool TKeychainFormat4::AddAttachment(const QByteArray& itemUuid, const QByteArray& attachmentUuid,
                                     const QString& fileName, qint64 updated, qint64 created,
                                     QByteArrayView contents)
{
    if (contents.isEmpty() || IsLocked() || !IsIdentifier(itemUuid) || !IsIdentifier(attachmentUuid))
        return false;
    TLmKeyPair itemKey;
    // Without the item's key the contents could not be kept: nothing is written.
    if (!GetItemKey(itemUuid, itemKey))
        return Fail(Translate("The item %1 cannot be saved: its record is missing or damaged.")
                        .arg(QString::fromLatin1(itemUuid)));
    ICrypt2 crypt = CreateChilkatCrypt();
    TJSONObject name;
    SetJSONWideString(&name, "filename", fileName, true);
    TJSONObject metadata;
    SetJSONString(&metadata, "uuid", attachmentUuid, false);
    SetJSONString(&metadata, "itemUUID", itemUuid, false);
    SetJSONInt64(&metadata, "createdAt", created);
    SetJSONInt64(&metadata, "updatedAt", updated);
    // The name is sealed with the overview key and the contents with the item's own key, so
    // GetAttachments can show names without opening any item key.
    SetJSONString(&metadata, "overview", SealEnvelope(*crypt, kKeyBits, JSONToText(&name), m_overview),
                  false);
    QByteArray file = AttachmentHeader(metadata);
    const QByteArray sealed = SealEnvelopeBytes(*crypt, kKeyBits, contents, TLmPadding::Zero, itemKey);
    // The header is empty when the metadata outgrows 65535 bytes, which a very long file name can
    // cause.
    if (file.isEmpty() || sealed.isEmpty())
        return Fail(Translate("The attachment %1 is too large to be stored.").arg(fileName));
    // The envelope follows the metadata directly, where AttachmentContents looks first.
    file.append(sealed);
    const QString path = VaultPath() + DataFolder() + QString::fromLatin1(itemUuid) + u'_' +
                         QString::fromLatin1(attachmentUuid) + QStringLiteral(".attachment");
    if (!WriteTextFileSafely(path, file, false))
        return Fail(Translate("%1 could not be written.").arg(path));
    ClearLastError();
    return true;
}

// Replaces the attachment's file with one that holds only metadata marked as trashed: the
// contents, the sealed name and the creation time are gone, while the file stays as the mark of
// the deletion. No key is needed, so this works while locked too.
bool TKeychainFormat4::TrashAttachment(const QByteArray& itemUuid, const QByteArray& attachmentUuid,
                                       qint64 time)
{
    if (!IsIdentifier(itemUuid) || !IsIdentifier(attachmentUuid))
        return false;
    TJSONObject metadata;
    SetJSONString(&metadata, "uuid", attachmentUuid, false);
    SetJSONString(&metadata, "itemUUID", itemUuid, false);
    SetJSONInt64(&metadata, "updatedAt", time);
    SetJSONValue(&metadata, "trashed", std::make_unique<TJSONTrue>(), false);
    const QString path = VaultPath() + DataFolder() + QString::fromLatin1(itemUuid) + u'_' +
                         QString::fromLatin1(attachmentUuid) + QStringLiteral(".attachment");
    return WriteTextFileSafely(path, AttachmentHeader(metadata), false);
}

// Deleting is trashing with the present time. That time is returned, or 0 when the file could not
// be written.
qint64 TKeychainFormat4::DeleteAttachment(const TLmAttachment& attachment)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    return TrashAttachment(attachment.ItemUuid, attachment.Uuid, now) ? now : 0;
}

// Takes both key pairs as arguments and depends on no vault object. Unlike the attachment file,
// the contents travel inside the JSON as base64, which adds about a third: 3 sealed bytes become 4
// characters.
QByteArray BuildAttachmentJson(const TLmAttachment& attachment, const TLmKeyPair& overview, bool trashed,
                               qint64 created, qint64 updated, QByteArrayView contents,
                               const TLmKeyPair& itemKey)
{
    ICrypt2 crypt = CreateChilkatCrypt();
    TJSONObject name;
    SetJSONWideString(&name, "filename", attachment.FileName, true);
    TJSONObject metadata;
    SetJSONString(&metadata, "uuid", attachment.Uuid, false);
    SetJSONString(&metadata, "itemUUID", attachment.ItemUuid, false);
    SetJSONInt64(&metadata, "createdAt", created);
    SetJSONInt64(&metadata, "updatedAt", updated);
    SetJSONInteger(&metadata, "trashed", trashed ? 1 : 0);
    // The size of the plain contents, not of the sealed envelope that follows.
    SetJSONInt64(&metadata, "contentsSize", contents.size());
    SetJSONInteger(&metadata, "external", 1);
    SetJSONString(&metadata, "overview", SealEnvelope(*crypt, kKeyBits, JSONToText(&name), overview), false);
    SetJSONString(&metadata, "externalContents",
                  Base64Encode(SealEnvelopeBytes(*crypt, kKeyBits, contents, TLmPadding::Zero, itemKey)),
                  false);
    return JSONToText(&metadata);
}

// ---- icons ----

QByteArray TKeychainFormat4::ItemIconData(const QByteArray& uuid)
{
    return ReadJSONString(OverviewJson(uuid), "icon");
}

// Without `refresh` this only works out the path, and the file need not exist. With it, the icon
// is taken from the overview and written out when the file is missing or its time differs from the
// item's.
QString TKeychainFormat4::ItemIconFile(const QByteArray& uuid, bool refresh)
{
    if (!IsIdentifier(uuid))
        return {};
    if (refresh)
        GetMakerAppDataFolder(true);
    const QString path = IconFileIn(IconFolder(), uuid);
    if (!refresh)
        return path;
    const qint32 age = ItemFileAge(uuid);
    const TFileStamp stamp = GetFileStamp(path);
    // The file's time is set to the record's "updated" further down, so equal times mean the file
    // was written for this state of the item and nothing needs to be opened.
    if (stamp.Exists && FileAgeOfStamp(stamp) == age)
        return path;
    const QString band = BandFilePath(uuid);
    TLmFileCache4& cache = PropertyCache4(TLmProperty4::Icon);
    QByteArray bytes;
    if (const auto cached = cache.Lookup(band, uuid))
        bytes = cached->toByteArray();
    else {
        bytes = Base64Decode(ItemIconData(uuid));
        // An empty result is stored as well, so an item without an icon does not have its overview
        // searched again on each call.
        cache.SetCachedValue(band, uuid, bytes);
    }
    // The path is returned even when there is no icon or the write failed; callers have to check
    // that the file exists.
    if (bytes.isEmpty() || !WriteTextFileSafely(path, bytes, false))
        return path;
    const std::unique_ptr<TJSONObject> record = ReadItemJson(uuid);
    QFile file(path);
    // Done after the write, which itself sets the time to now. ReadWrite opens the file without
    // emptying it, as WriteOnly alone would do.
    if (file.open(QIODevice::ReadWrite))
        file.setFileTime(QDateTime::fromSecsSinceEpoch(ReadJSONInt64(record.get(), "updated", 0)),
                         QFileDevice::FileModificationTime);
    return path;
}

// Changes only the cached overview object; no band file is written here. An empty file name, or a
// file that yields no bytes, removes the icon.
void TKeychainFormat4::SetItemIcon(const QByteArray& uuid, const QString& fileName)
{
    TJSONObject* overview = OverviewJson(uuid);
    if (!overview)
        return;
    const QByteArray bytes = fileName.isEmpty() ? QByteArray() : ReadFileRaw(fileName);
    if (bytes.isEmpty())
        RemoveJSONMember(overview, "icon");
    else
        SetJSONString(overview, "icon", Base64Encode(bytes), false);
}

// Removes the written icon file only. The overview keeps its "icon", so a later refresh can write
// the file again. The path is asked for without a refresh, which would otherwise create the file
// just to delete it.
void TKeychainFormat4::DeleteItemIcon(const QByteArray& uuid)
{
    const QString path = ItemIconFile(uuid, false);
    if (!path.isEmpty() && QFileInfo::exists(path))
        DeleteWatchedFile(path);
}

} // namespace lm
