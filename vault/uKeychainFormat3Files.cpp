// Attachments, item icons, export, templates and the repair run of the tervakeychain format.
#include "vault/uKeychainFormat3.h"

#include "foundation/uBase64.h"
#include "foundation/uChilkat.h"
#include "foundation/uCodePage.h"
#include "foundation/uConstants.h"
#include "foundation/uExceptions.h"
#include "foundation/uFileProcs.h"
#include "foundation/uFileTypeIcons.h"
#include "foundation/uJSONParser.h"
#include "foundation/uLmFileCache.h"
#include "foundation/uRandom.h"
#include "foundation/uTextHelpers.h"
#include "vault/uKeychainContents.h"
#include "vault/uResourceTemplate.h"
#include "vault/uVaultFolder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <zlib.h>

#include <algorithm>

namespace lm {

namespace {

// Both folder names begin and end with a slash: they are appended straight to VaultPath(), and an
// item identifier or a size name follows them directly.
const QString kFilesFolder = QStringLiteral("/a/default/files/");
const QString kThumbFolder = QStringLiteral("/a/default/thumb/");
// The sizes are subfolders of the thumbnail folder. Deleting and repairing go through all three,
// while ItemIconFile reads "s" alone.
const char* const kThumbSizes[] = {"s", "m", "l"};
constexpr qint64 kSecondsPerDay = 86400;
// Compared in whole days, so a record of 60 days and 23 hours is still kept and one of 61 days,
// 5270400 seconds, is blanked.
constexpr qint64 kTombstoneDays = 60;
// The large file-type icons of the attachment list.
constexpr int kAttachmentIconSize = 32;

// Methods here run this check before an identifier becomes part of a path, so that no separator or
// dot in it can lead to another folder.
bool IsId(QByteArrayView uuid)
{
    return IsUUID(QString::fromLatin1(uuid));
}

// The file names of a folder that match the suffix (case ignored), sorted.
QStringList FilesEndingWith(const QString& folder, const QString& suffix)
{
    QStringList names;
    // Hidden entries must be asked for, as a listing leaves them out otherwise. A folder that does
    // not exist gives an empty list, so callers need no check of their own.
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    // The size test drops a name that is nothing but the suffix: ".def" would leave an empty
    // identifier once Stem cuts it.
    for (const QFileInfo& entry : entries)
        if (entry.fileName().endsWith(suffix, Qt::CaseInsensitive) && entry.fileName().size() > suffix.size())
            names << entry.fileName();
    return names;
}

// Cuts at the last dot: "AB.def" gives "AB", and a name without a dot stays whole, as thumbnails
// without an extension need.
QString Stem(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? name : name.left(dot);
}

// The last component of a name another client wrote: a stored name never names a folder. A
// backslash is a character of a file name here, not a separator.
QString PlainFileName(const QString& name)
{
    // "x/y/a.txt" becomes "a.txt"; a name that ends in a slash becomes empty.
    const qsizetype cut = name.lastIndexOf(u'/');
    return cut < 0 ? name : name.mid(cut + 1);
}

QByteArray WithoutBomAndBlanks(const QByteArray& text)
{
    // Trimmed on both sides of the byte order mark: the mark is recognised at the very start, so
    // blanks before it have to go first, and blanks after it would still precede the JSON.
    const QByteArray trimmed = text.trimmed();
    return trimmed.startsWith("\xEF\xBB\xBF") ? trimmed.mid(3).trimmed() : trimmed;
}

// The file name of a definition that is no valid JSON: other writers put the name into the
// pattern unescaped, so it runs from the "filename" member to the start of the next one, as
// the pattern lays them out; without that member, to the next quote.
QString UnescapedDefFileName(QByteArrayView text)
{
    static constexpr QByteArrayView kStart = "\"filename\":\"";
    static constexpr QByteArrayView kNext = "\",\"encryptionKey\":";
    const qsizetype start = text.indexOf(kStart);
    if (start < 0)
        return {};
    const qsizetype from = start + kStart.size();
    // For a name like a"b.txt the search for the next member passes over the inner quote and
    // yields the whole name, where a search for the next quote would stop after the "a".
    qsizetype end = text.indexOf(kNext, from);
    if (end < 0)
        end = text.indexOf('"', from);
    return end < 0 ? QString() : QString::fromUtf8(text.sliced(from, end - from));
}

// The "<string>" after "<key>name</key>", the key found without regard to case.
QString PlistString(const QString& text, QStringView key)
{
    const QString tag = QStringLiteral("<key>") + key.toString() + QStringLiteral("</key>");
    const qsizetype at = text.indexOf(tag, 0, Qt::CaseInsensitive);
    if (at < 0)
        return {};
    // Searching from the end of the key tag keeps a string that belongs to an earlier key from
    // being taken.
    const qsizetype open = text.indexOf(u"<string>", at + tag.size());
    if (open < 0)
        return {};
    const qsizetype close = text.indexOf(u"</string>", open);
    // The 8 is the length of the opening string tag: with open at 10 and close at 21, the value is
    // the three characters from position 18. An unclosed element gives an empty text.
    return close < 0 ? QString() : text.mid(open + 8, close - open - 8).trimmed();
}

// CRC-32 as lower-case hex without leading zeros, so the text can be shorter than eight digits;
// empty data gives "0".
QByteArray CrcHex(QByteArrayView data)
{
    uLong crc = crc32(0, nullptr, 0);
    for (qsizetype at = 0; at < data.size();) {
        // zlib takes the length as an unsigned int, so large data goes in pieces of at most 1 GiB.
        // Each call continues the running sum, and the cuts do not show in the result.
        const uInt chunk = uInt(std::min<qsizetype>(data.size() - at, 1 << 30));
        crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data() + at), chunk);
        at += chunk;
    }
    return QByteArray::number(quint32(crc), 16);
}

bool WriteBytes(const QString& path, QByteArrayView data)
{
    return WriteFileReplacing(path, data, 0600);
}

// Opening for reading and writing keeps the contents but would create a missing file, so
// ItemIconFile calls this after the file has been written or copied. An invalid time returns false
// before anything is opened.
bool SetModified(const QString& path, const QDateTime& time)
{
    QFile file(path);
    return time.isValid() && file.open(QIODevice::ReadWrite) &&
           file.setFileTime(time, QFileDevice::FileModificationTime);
}

// Sealed texts are stored with a NUL at their end that is no part of the Base64. A text without
// one comes back unchanged.
QByteArray CutAtNul(QByteArray text)
{
    const qsizetype nul = text.indexOf('\0');
    if (nul >= 0)
        text.truncate(nul);
    return text;
}

// The words null and undefined, in any case, count as no value, so that a member holding one is
// not taken for sealed details.
bool IsNullText(QByteArrayView text)
{
    return text.isEmpty() || text.compare("null", Qt::CaseInsensitive) == 0 ||
           text.compare("undefined", Qt::CaseInsensitive) == 0;
}

} // namespace

// ---- attachments ----

QString TKeychainFormat3::AttachmentFolder(const QByteArray& itemUuid) const
{
    // Builds the path without checking the identifier; the callers here run IsId first.
    return VaultPath() + kFilesFolder + QString::fromLatin1(itemUuid);
}

// Lists attachments by their file names: a live one has a definition "X.def" beside its contents
// "X", a deleted one has "X.tombstone". The list is cleared first, so a bad identifier leaves it
// empty. With lmAll the live ones come before the deleted ones.
int TKeychainFormat3::GetAttachments(const QByteArray& itemUuid, TLmListMode mode,
                                     TLmAttachments& attachments)
{
    attachments.clear();
    if (!IsId(itemUuid))
        return 0;
    const QString folder = AttachmentFolder(itemUuid);
    if (mode == lmLive || mode == lmAll) {
        for (const QString& name : FilesEndingWith(folder, QStringLiteral(".def"))) {
            const QByteArray bytes = ReadFileText(folder + u'/' + name);
            // A definition that is empty or not valid UTF-8 is skipped and does not show in the
            // list at all.
            const QString text = IsValidUtf8(bytes) ? QString::fromUtf8(bytes) : QString();
            if (text.isEmpty())
                continue;
            TLmAttachment attachment;
            attachment.Uuid = Stem(name).toLatin1();
            attachment.ItemUuid = itemUuid;
            // Path names the contents file and not the definition, so AttachmentContents can read
            // it and IsAttachmentDeleted can tell whether it is there.
            attachment.Path = folder + u'/' + Stem(name);
            // Trimmed before the test, so blanks ahead of the XML declaration do not send a
            // property list to the JSON branch.
            const QString trimmed = QStringView(text).trimmed().toString();
            if (trimmed.startsWith(u"<?xml", Qt::CaseInsensitive)) {
                attachment.KeyId = PlistString(trimmed, u"encryptionkey").toUtf8();
                attachment.FileName = PlistFileName(trimmed);
            } else {
                TJSONParseStatus status = TJSONParseStatus::Damaged;
                const std::unique_ptr<TJSONObject> def = ParseJSONObject(WithoutBomAndBlanks(bytes), &status);
                attachment.FileName = def && status == TJSONParseStatus::Parsed
                                          ? ReadJSONWideString(def.get(), "filename")
                                          : UnescapedDefFileName(bytes);
                // Read from the bytes and not from def, which may be null here: the key can still
                // be found when the definition does not parse.
                attachment.KeyId = ExtractJSONMember(bytes, "encryptionKey", true);
            }
            attachment.FileName = PlainFileName(attachment.FileName);
            attachments.push_back(std::move(attachment));
        }
    }
    if (mode == lmTrashed || mode == lmAll) {
        for (const QString& name : FilesEndingWith(folder, QStringLiteral(".tombstone"))) {
            TLmAttachment attachment;
            attachment.Uuid = Stem(name).toLatin1();
            attachment.ItemUuid = itemUuid;
            // Here Path is the tombstone itself, whose ending tells IsAttachmentDeleted what it
            // is. File name and key stay empty, since a tombstone holds neither.
            attachment.Path = folder + u'/' + name;
            attachments.push_back(std::move(attachment));
        }
    }
    return int(attachments.size());
}

QString TKeychainFormat3::PlistFileName(const QString& text)
{
    return PlistString(text, u"filename");
}

// A live definition whose contents file is missing counts as deleted too, not just an entry that
// came from a tombstone.
bool TKeychainFormat3::IsAttachmentDeleted(const TLmAttachment& attachment)
{
    return attachment.Path.isEmpty() || !QFileInfo::exists(attachment.Path) ||
           attachment.Path.endsWith(u".tombstone", Qt::CaseInsensitive);
}

// Lists one item folder after the other in name order and reads their definitions on the way, so
// the cost grows with the attachments of the whole vault. Folders whose names are no identifiers
// yield nothing, and the output stays untouched when nothing matches.
bool TKeychainFormat3::FindAttachment(const QByteArray& attachmentUuid, TLmAttachment& attachment)
{
    const QStringList items =
        QDir(VaultPath() + kFilesFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& item : items) {
        TLmAttachments found;
        GetAttachments(item.toLatin1(), lmAll, found);
        for (const TLmAttachment& a : found)
            if (a.Uuid == attachmentUuid) {
                attachment = a;
                return true;
            }
    }
    return false;
}

// Nil stands for a missing or empty contents file as well as for a key that is not open; the
// result does not tell which.
ISecureStringA TKeychainFormat3::AttachmentContents(const TLmAttachment& attachment)
{
    const QByteArray data = ReadFileRawW(attachment.Path);
    if (data.isEmpty())
        return nullptr;
    return DecryptWithKeyId(attachment.KeyId, data);
}

// Returns the deletion time in Unix seconds, taken from the new tombstone, or 0 when an identifier
// is bad or the tombstone cannot be written. The paths are built from the checked identifiers, not
// taken from attachment.Path.
qint64 TKeychainFormat3::DeleteAttachment(const TLmAttachment& attachment)
{
    if (!IsId(attachment.ItemUuid) || !IsId(attachment.Uuid))
        return 0;
    const QString base = AttachmentFolder(attachment.ItemUuid) + u'/' + QString::fromLatin1(attachment.Uuid);
    // A definition left beside the tombstone would make GetAttachments list the same attachment
    // twice under lmAll.
    for (const QString& path : {base, base + QStringLiteral(".def"), base + QStringLiteral(".icn")})
        if (QFileInfo::exists(path))
            DeleteWatchedFile(path);
    const QString tombstone = base + QStringLiteral(".tombstone");
    if (!WriteTextFileSafely(tombstone, {}, false))
        return 0;
    const TFileStamp stamp = GetFileStamp(tombstone);
    // Nanoseconds to whole seconds: 1700000000500000000 becomes 1700000000.
    return stamp.Exists ? stamp.ModifiedNs / 1000000000 : 0;
}

bool TKeychainFormat3::TrashAttachment(const QByteArray&, const QByteArray&, qint64)
{
    throw ELmNotImpl();
}

// Seals the contents with the item's key and writes them beside a definition that names that key.
// The second identifier and the two numbers passed in are not used: the attachment gets a new
// UUID. Empty contents are refused.
bool TKeychainFormat3::AddAttachment(const QByteArray& itemUuid, const QByteArray&, const QString& fileName,
                                     qint64, qint64, QByteArrayView contents)
{
    if (!IsId(itemUuid) || contents.isEmpty() || IsLocked())
        return false;
    const QString folder = AttachmentFolder(itemUuid);
    if (!CreateFolderTree(folder))
        return false;
    // Sealing comes before the first file is written, so a key that is not open leaves no
    // definition behind.
    const QByteArray encrypted = EncryptForItem(itemUuid, contents);
    if (encrypted.isEmpty())
        return false;
    const QString base = folder + u'/' + NewUUID();
    TJSONObject def;
    SetJSONWideString(&def, "filename", fileName, false);
    // EncryptForItem picks its key through KeyIdForItem too, so the definition names the key that
    // sealed the contents.
    SetJSONString(&def, "encryptionKey", KeyIdForItem(itemUuid), false);
    SetJSONString(&def, "contentsHash", CrcHex(contents), false);
    SetJSONBoolean(&def, "encrypted", true);
    if (!WriteTextFileSafely(base + QStringLiteral(".def"), JSONToText(&def), false))
        return false;
    // A definition without its contents would count as a deleted attachment: the data is lost.
    if (!WriteBytes(base, encrypted)) {
        DeleteWatchedFile(base + QStringLiteral(".def"));
        return false;
    }
    // The icon is an extra: when it cannot be made, sealed or written, the attachment stands
    // without it and the result is still true.
    const QByteArray icon = FileTypeIconPng(fileName, kAttachmentIconSize);
    if (!icon.isEmpty()) {
        const QByteArray encryptedIcon = EncryptForItem(itemUuid, icon);
        if (!encryptedIcon.isEmpty())
            WriteBytes(base + QStringLiteral(".icn"), encryptedIcon);
    }
    return true;
}

// ---- icons ----

QByteArray TKeychainFormat3::ItemIconData(const QByteArray& uuid)
{
    // The icon is Base64 text inside the sealed details, so reading it means decrypting them.
    return ReadJSONString(ParseDetails(uuid).get(), "customIcon");
}

QString TKeychainFormat3::ItemIconCachePath(const QByteArray& uuid) const
{
    return IconFileIn(IconFolder(), uuid);
}

// Gives the path of the icon's cache file and, with refresh, brings that file up to date. The
// cache file carries the modification time of the item file it was made from, so equal ages mean
// it still fits. The icon in the details is tried first, then the small thumbnail. The path comes
// back even when no icon was found, so callers must expect that there may be no file.
QString TKeychainFormat3::ItemIconFile(const QByteArray& uuid, bool refresh)
{
    if (!IsId(uuid))
        return {};
    const QString cache = ItemIconCachePath(uuid);
    if (!refresh)
        return cache;
    const QString itemFile = ItemFilePath(uuid);
    const TFileAge age = GetFileAge(itemFile);
    const QDateTime itemTime = QFileInfo(itemFile).lastModified();
    if (QFileInfo::exists(cache)) {
        if (QFileInfo(cache).size() <= 0)
            DeleteFileRetrying(cache);
        else if (GetFileAge(cache) == age)
            return cache;
    }
    TLmFileCache& icons = LmFileCache(TLmCacheFamily::ItemIconData);
    const TFileStamp stamp = GetFileStamp(itemFile);
    QByteArray bytes;
    // The decoded bytes are remembered per item file and stamp, empty ones too, so that an item
    // without an icon is not decrypted again until its file changes.
    if (const auto cached = icons.Lookup(itemFile, stamp)) {
        bytes = cached->toByteArray();
    } else {
        bytes = Base64Decode(ItemIconData(uuid));
        // A locked vault gives no details; remembering that empty result would hide the icon after
        // unlocking.
        if (!IsLocked() && stamp.Exists)
            icons.SetCacheItem(itemFile, bytes, stamp);
    }
    if (!bytes.isEmpty() && CreateFolderTree(GetParentFolder(cache)) && WriteBytes(cache, bytes)) {
        // Taking over the item's time is what lets the age comparison above succeed at the next
        // refresh.
        SetModified(cache, itemTime);
        return cache;
    }
    const QString thumbnail = VaultPath() + kThumbFolder + QStringLiteral("s/") + QString::fromLatin1(uuid);
    if (QFileInfo::exists(thumbnail)) {
        // The old icon goes first, so a copy that fails does not leave an outdated picture behind.
        if (QFileInfo::exists(cache))
            DeleteFileRetrying(cache);
        if (CreateFolderTree(GetParentFolder(cache)) && CopyFileReplacing(thumbnail, cache))
            SetModified(cache, itemTime);
    }
    return cache;
}

// Changes the cached details alone; SaveItem seals and writes them. The old icon is removed before
// the new one is read, so an empty name or a file that gives no bytes leaves the item without one.
void TKeychainFormat3::SetItemIcon(const QByteArray& uuid, const QString& fileName)
{
    TJSONObject* details = DetailsJson(uuid);
    if (!details)
        return;
    RemoveJSONMember(details, "customIcon");
    const QByteArray bytes = fileName.isEmpty() ? QByteArray() : ReadFileRawW(fileName);
    if (!bytes.isEmpty())
        SetJSONString(details, "customIcon", Base64Encode(bytes), false);
}

// Removes the pictures kept outside the item file: the thumbnails with their definitions, and the
// cache file. An icon inside the details is the business of SetItemIcon.
void TKeychainFormat3::DeleteItemIcon(const QByteArray& uuid)
{
    if (!IsId(uuid))
        return;
    for (const char* size : kThumbSizes) {
        const QString base =
            VaultPath() + kThumbFolder + QLatin1StringView(size) + u'/' + QString::fromLatin1(uuid);
        for (const QString& path : {base, base + QStringLiteral(".def")})
            if (QFileInfo::exists(path))
                DeleteWatchedFile(path);
    }
    const QString cache = ItemIconCachePath(uuid);
    if (QFileInfo::exists(cache))
        DeleteFileRetrying(cache);
}

// ---- export and templates ----

std::unique_ptr<TJSONObject> TKeychainFormat3::ItemExportJson(const QByteArray& uuid)
{
    // Read anew and owned here, so replacing members does not touch the object in m_itemFiles that
    // a save would write.
    std::unique_ptr<TJSONObject> item = ReadItemFile(uuid);
    if (!item)
        return nullptr;
    if (!IsNullText(CutAtNul(ReadJSONString(item.get(), "encrypted")))) {
        std::unique_ptr<TJSONObject> details = ParseJSONObjectSecure(GetDetails(uuid));
        SetJSONValue(item.get(), "details", std::move(details), true);
        RemoveJSONMember(item.get(), "encrypted");
    }
    // The location appears here under the name "url"; the item's own title and location members
    // stay where they are.
    auto overview = std::make_unique<TJSONObject>();
    SetJSONWideString(overview.get(), "title", ReadJSONWideString(item.get(), "title"), false);
    SetJSONWideString(overview.get(), "url", ReadJSONWideString(item.get(), "location"), false);
    SetJSONValue(item.get(), "overview", std::move(overview), false);
    return item;
}

// Exports from the text handed in rather than from the item's file. A null filter lets any
// identifier pass. Both outputs are reset first, so an early return reports nothing exported; on
// success they hold one item.
ISecureStringA TKeychainFormat3::ExportText(QByteArrayView text, const QList<QByteArray>* uuidFilter,
                                            QList<QByteArray>& uuids, int& count)
{
    uuids.clear();
    count = 0;
    const QByteArray uuid = TextUuid(text);
    if (uuid.isEmpty() || (uuidFilter && !uuidFilter->contains(uuid)))
        return nullptr;
    std::unique_ptr<TJSONObject> item = ParseJSONObject(text);
    if (!item)
        return nullptr;
    if (!IsNullText(CutAtNul(ReadJSONString(item.get(), "encrypted")))) {
        const QByteArray keyId = KeyIdOfItem(item.get());
        ICrypt2 crypt = CreateChilkatCrypt();
        const ISecureStringA plain = TLmCrypt3().DecryptWithEncKey(
            *crypt, CutAtNul(ReadJSONString(item.get(), "encrypted")), KeyBits(), KeyDataById(keyId));
        ReleaseChilkatCrypt(crypt);
        SetJSONValue(item.get(), "secureContents", ParseJSONObjectSecure(plain), true);
        RemoveJSONMember(item.get(), "encrypted");
    }
    count = 1;
    uuids << uuid;
    QByteArray out = JSONToText(item.get());
    return NewSecureStringA(out);
}

// The kinds 1, 3, 5 and 9 fall between these ranges and have no sections; 9 is the kind SaveFolder
// writes.
bool TKeychainFormat3::KindHasSections(int kind)
{
    return kind == 2 || kind == 4 || (kind >= 6 && kind <= 8) || (kind >= 10 && kind <= 26);
}

std::unique_ptr<TLmCustomTemplate> TKeychainFormat3::CreateTemplate(int kind)
{
    return CreateResourceTemplate(false, kind);
}

// ---- repair ----

namespace {

struct TDataFile
{
    QString Name;
    QByteArray Text;
};

} // namespace

bool TKeychainFormat3::RepairMisnamedFiles()
{
    bool changed = false;
    const QString folder = VaultPath() + DataFolder();
    for (const QString& name : FilesEndingWith(folder, QStringLiteral("777"))) {
        const QByteArray text = ReadFileText(folder + name);
        const QByteArray uuid = TextUuid(text);
        // Only a checked identifier names the new file, so no text can move a file elsewhere.
        if (!IsItemText(text, false) || !IsId(uuid))
            continue;
        const QString target = folder + QString::fromLatin1(uuid) + ItemFileExtension();
        // A file that already has the right name is not replaced; the misnamed one then stays
        // where it is.
        if (!QFileInfo::exists(target) && QFile::rename(folder + name, target))
            changed = true;
    }
    return changed;
}

// Works in two passes: the first collects the items whose stored details are missing, the second
// saves them, so the walk is over before any file changes.
bool TKeychainFormat3::RepairUnencryptedItems()
{
    if (IsLocked())
        return false;
    bool changed = false;
    std::vector<QByteArray> pending;
    // Tombstones, sync points and folders hold no details; a save would only restamp them.
    ForEachDataFile([&](const QString&, const QByteArray& text) {
        const QByteArray uuid = TextUuid(text);
        const bool folder = ExtractJSONMember(text, "typeName", true).startsWith("system.folder");
        if (IsId(uuid) && !folder && !IsItemSystemInText(text, uuid) &&
            IsNullText(ItemEncryptedDetails(uuid)))
            pending.push_back(uuid);
    });
    for (const QByteArray& uuid : pending) {
        const QByteArray text = ReadFileText(ItemFilePath(uuid));
        const std::unique_ptr<TJSONObject> parsed = ParseJSONObject(text);
        BeginSave(uuid);
        try {
            // Plain details of an importer are encrypted, and leave the file.
            if (TJSONObject* item = CachedItemFile(uuid)) {
                TJSONObject* plain = ReadJSONObject(item, "secureContents");
                if (plain) {
                    // The plain object is cloned into the details cache before its member is
                    // removed, as it goes with the member. SaveItem then finds the clone through
                    // DetailsJson and seals it.
                    m_details.Remove(uuid);
                    m_details.Add(uuid, plain->Clone());
                    RemoveJSONMember(item, "secureContents");
                }
            }
            const int kind =
                TypeNameToCategory(QString::fromUtf8(ExtractJSONMember(text, "typeName", true)), 0);
            // The call stands left of the ||, so each item is saved even when an earlier one has
            // already set changed.
            changed = SaveItem(kind, uuid, QDateTime::currentSecsSinceEpoch(),
                               IsItemTrashedInText(text, uuid), ReadJSONWideString(parsed.get(), "location"),
                               ReadJSONWideString(parsed.get(), "title"),
                               ExtractJSONMember(text, "folderUuid", true)) ||
                      changed;
        } catch (...) {
            EndSave(uuid);
            throw;
        }
        EndSave(uuid);
    }
    return changed;
}

bool TKeychainFormat3::RepairThumbnails()
{
    bool changed = false;
    const QString data = VaultPath() + DataFolder();
    for (const char* size : kThumbSizes) {
        const QString folder = VaultPath() + kThumbFolder + QLatin1StringView(size) + u'/';
        const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
        for (const QFileInfo& entry : entries) {
            // Stem maps both "X" and "X.def" to the item X, so a picture and its definition go
            // together once the item's file is gone.
            const QString item = data + Stem(entry.fileName()) + ItemFileExtension();
            if (!QFileInfo(item).isFile() && DeleteWatchedFile(entry.filePath()))
                changed = true;
        }
    }
    return changed;
}

bool TKeychainFormat3::RepairObsoleteMembers()
{
    bool changed = false;
    ForEachDataFile([&](const QString& path, const QByteArray& text) {
        // A look at the bytes spares parsing the files that do not hold the member.
        if (!text.contains("\"passwordStrength\":"))
            return;
        TJSONParseStatus status = TJSONParseStatus::Damaged;
        const std::unique_ptr<TJSONObject> item = ParseJSONObject(text, &status);
        // A file that does not parse completely is not rewritten, since what the parser missed
        // would be lost.
        if (!item || status != TJSONParseStatus::Parsed)
            return;
        bool found = false;
        // The member counts in neither place for the contents hash, so the stored hash still fits
        // after the removal.
        for (TJSONObject* object : {item.get(), ReadJSONObject(item.get(), "openContents")})
            while (object && object->FindPair("passwordStrength")) {
                RemoveJSONMember(object, "passwordStrength");
                found = true;
            }
        if (found && WriteTextFileSafely(path, JSONToText(item.get()), false))
            changed = true;
    });
    return changed;
}

// The file of an old record stays, with an empty object as its text, the same text that EraseItem
// leaves.
bool TKeychainFormat3::RepairOldTombstones()
{
    bool changed = false;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    ForEachDataFile([&](const QString& path, const QByteArray& text) {
        const QString type = QString::fromUtf8(ExtractJSONMember(text, "typeName", true));
        const bool record = type.compare(u"system.Tombstone", Qt::CaseInsensitive) == 0 ||
                            type.compare(u"system.sync.Point", Qt::CaseInsensitive) == 0;
        const bool trashedFolder = type.startsWith(u"system.folder") && IsItemTrashedInText(text, {});
        if (!record && !trashedFolder)
            return;
        bool ok = false;
        const qint64 updated = ExtractJSONMember(text, "updatedAt", false).toLongLong(&ok);
        // Without a readable date, or with 0, the age is unknown and the record is kept.
        if (!ok || updated == 0 || (now - updated) / kSecondsPerDay <= kTombstoneDays)
            return;
        if (WriteTextFileSafely(path, "{}", false))
            changed = true;
    });
    return changed;
}

// Makes a missing key list from the keys text and a template. One that exists is left alone, and
// nothing is written when the keys text or the filled result is empty.
bool TKeychainFormat3::RepairPlist()
{
    const QString plistFile = VaultPath() + DataFolder() + QStringLiteral("lockmere.keys");
    const QByteArray keysText = ReadFileText(VaultPath() + KeysFilePath(), true);
    if (QFileInfo::exists(plistFile) || keysText.isEmpty())
        return false;
    const QByteArray plistTemplate =
        ReadFileText(TemplateFolder() + DataFolder() + QStringLiteral("lockmere.keys"));
    const QByteArray filled = FillPlistFromKeysText(keysText, plistTemplate);
    return !filled.isEmpty() && WriteTextFileSafely(plistFile, filled, false);
}

// Every ".lockmere" file of the data folder that holds item text, with its path.
void TKeychainFormat3::ForEachDataFile(const std::function<void(const QString&, const QByteArray&)>& visit)
{
    const QString folder = VaultPath() + DataFolder();
    // The texts are read before the first visit, so a visitor may write files without disturbing
    // the listing. What it gets is the text from before the run, not what an earlier visit wrote.
    std::vector<TDataFile> files;
    for (const QString& name : FilesEndingWith(folder, ItemFileExtension())) {
        QByteArray text = ReadFileText(folder + name);
        if (IsItemText(text, false))
            files.push_back({name, std::move(text)});
    }
    for (const TDataFile& file : files)
        visit(folder + file.Name, file.Text);
}

// Each step stands left of the ||, so it runs whatever the earlier ones returned. Misnamed files
// come first: under their wrong names ForEachDataFile passes them over, and RepairThumbnails would
// delete their pictures as having no item. The index is rebuilt once the items are saved.
bool TKeychainFormat3::RepairVault()
{
    bool changed = RepairMisnamedFiles();
    changed = RepairUnencryptedItems() || changed;
    changed = Contents().Rebuild() || changed;
    changed = RepairThumbnails() || changed;
    changed = RepairObsoleteMembers() || changed;
    changed = RepairOldTombstones() || changed;
    changed = RepairPlist() || changed;
    // Some steps write files directly, past the caches, so what those still hold may be out of
    // date.
    ClearCaches();
    return changed;
}

// CreateItem writes the file and CommitItem saves the index later, so a run cut off in between
// leaves a file without a row. The index is written when such rows were added, and left alone
// otherwise.
void TKeychainFormat3::FinishInterruptedWrites()
{
    if (Contents().AddMissingRows())
        Contents().SaveEdits();
}

} // namespace lm
