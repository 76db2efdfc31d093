// The storage interface of a vault folder: every operation the rest of the program asks of a
// vault format, the parts the formats share (template-section fields, login user names,
// attachment times), and the records handed across it (item overviews, attachments).
#pragma once

#include "foundation/VqFile.h"
#include "foundation/uJSON.h"
#include "foundation/uSecureString.h"
#include "vault/uCustomTemplate.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace lm {

class TLmEngine;
struct TLmSearchRec;

// What a format asks of the vault that owns it: the vault folder its paths are relative to, and
// the script engine the older format runs its built-in scripts on.
class IKeychainFormatHost
{
  public:
    virtual ~IKeychainFormatHost() = default;
    // The vault folder, without a trailing separator; empty before a folder is opened.
    virtual const QString& Path() const = 0;
    // Created on first use; the host owns it.
    virtual TLmEngine* GetEngine() = 0;
    // The text of a vault file as the vault's current listing holds it, when it was read at that
    // stamp: a reader of one record need not read the file again. Empty when it holds none.
    virtual QByteArray ListedText(const QString& path, const TFileStamp& stamp)
    {
        (void)path;
        (void)stamp;
        return {};
    }
    // The file is about to be rewritten: the listing lets go of its text, stale once written, so
    // that a writer holding the same text patches it without a copy. Read again if still asked.
    virtual void ReleaseListedText(const QString& path) { (void)path; }
};

// Key-derivation counts above this would keep an unlock busy for minutes: a vault of either
// format whose keys ask for more is refused.
inline constexpr int kMaxKeyIterations = 10000000;
// Raises ELockmere, with a message naming the count, when it is above kMaxKeyIterations.
void CheckKeyIterations(int iterations);

// The summary of one item that lists are built from without decrypting the item.
struct TLmOverview
{
    QString LocationKey; // the domain logins are matched by; filled on demand
    QString Url;         // the URL list, one a line; filled on demand from the location
    QByteArray Uuid;
    QString Tags; // one a line
    QString Title;
    QByteArray Scope;
    qint64 Updated = 0; // Unix seconds
    QString Location;   // the main URL
    QByteArray FolderUuid;
    // The small members last, in one word: a listing keeps an overview per item, twice.
    quint8 Kind = 0;
    bool Trashed = false;
    bool HasChildren = false;
    // The item's record, overview or details did not open; the format's ItemDamage says why.
    bool Damaged = false;
    // The password strength the overview holds ("ps"), where the listing opened it; 0 for none.
    int Strength = 0;

    QString GetLocationKey();
    // The tags equal the tag, or one of their lines does (case ignored).
    bool HasTag(QStringView tag) const;
    void AddTag(QStringView tag);
    QString GetUrl();
    bool HasUrl(QStringView url);
    // Also makes the URL the location when there is none.
    void AddUrl(QStringView url);

    bool operator==(const TLmOverview&) const = default;
};

using TLmOverviews = std::vector<TLmOverview>;

// The record every field of which is empty, zero or false.
const TLmOverview& EmptyOverview();
void ClearOverview(TLmOverview& overview);

// One attachment as a format hands it out.
struct TLmAttachment
{
    QByteArray Uuid;
    QByteArray ItemUuid;
    QByteArray KeyId; // empty where the format keeps no key per attachment
    QString Path;     // the attachment's file
    QString FileName; // the name of the attached file

    bool operator==(const TLmAttachment&) const = default;
};

using TLmAttachments = std::vector<TLmAttachment>;

// What a listing takes: the live records, the trashed ones, or all.
enum TLmListMode : int { lmLive = 0, lmTrashed = 1, lmAll = 2 };

struct TPasswordInfo
{
    bool HasPassword = false;
    qint64 NewestHistoryTime = 0; // Unix seconds; 0 without history
};

// How new items ask for their site icons: the setting, and the folder the icons go to (with its
// closing slash), as a run of many items read them once.
struct TLmIconRequests
{
    bool Download = false;
    QString Folder;
};

// The values of a new item: what CreateItem writes at once.
struct TLmNewItem
{
    int Kind = 1;
    QByteArray Uuid{};
    qint64 Created = 0;
    qint64 Updated = 0;
    qint64 FaveIndex = 0;
    bool Trashed = false;
    QByteArray FolderUuid{};
    QString Title{};
    QString Urls{}; // one a line
    QString Tags{}; // one a line
    QByteArray Icon{};
    QByteArray Autosubmit{};
    ISecureStringA Details{};
    // The password strength that lists show, where the maker knows it; formats that keep it in
    // the record write it there.
    std::optional<int> Strength{};
};

// Item kinds 0 to 26 as bits.
using TLmKindSet = quint32;
constexpr TLmKindSet KindBit(int kind)
{
    return TLmKindSet(1) << (kind & 127);
}

class TKeychainFormat;
// Fills `hash` for an item that has none stored yet; the result is what the format returns.
using TContentsHashCallback =
    std::function<bool(TKeychainFormat& format, const QByteArray& uuid, QByteArray& hash)>;
// Computes the password strength of an item that has none cached.
using TStrengthCallback = std::function<int(TKeychainFormat& format, const QByteArray& uuid)>;

// What a batch read gives of one item: its details as ParseDetails gives them (nullptr where it
// gives none or raises), and, where the pass knew them, the strength ItemStrength holds for the
// item before it would ask its callback (0: none held, so ItemStrength would ask) and what
// ItemCreatedAt gives.
struct TItemRead
{
    std::unique_ptr<TJSONObject> Details;
    std::optional<int> HeldStrength;
    std::optional<qint64> Created;
};
using TItemReadVisit = std::function<void(const QByteArray& uuid, TItemRead read)>;

// Finds or makes the sections and fields of an item's details when a field is written.
class TFields4
{
  public:
    TFields4() = delete;

    // The first section whose "title" equals the info's title (case ignored), or a new one.
    static TJSONObject* SectionFor(TJSONObject* details, const TLmSectionInfo& section);
    // The first field whose "n" equals the name (case ignored), or a new one of that kind.
    static TJSONObject* FieldFor(TJSONObject* section, int fieldKind, QByteArrayView name, QStringView title);
    // The field's "v" as an object, made empty when it is missing or no object.
    static TJSONObject* ValueObject(TJSONObject* field);
};

// Texts are UTF-8 unless wide (QString); times are Unix seconds; a uuid is an item identifier.
// Readers give empty or zero results for what is missing and never raise; an operation a format
// cannot do raises ELmNotImpl.
class TKeychainFormat
{
  public:
    explicit TKeychainFormat(IKeychainFormatHost* vault) : m_vault(vault) {}
    virtual ~TKeychainFormat() = default;
    TKeychainFormat(const TKeychainFormat&) = delete;
    TKeychainFormat& operator=(const TKeychainFormat&) = delete;

    // Life cycle and vault constants.
    virtual bool IsLocked() const = 0;
    virtual QString KeysFilePath() const = 0;
    virtual void LoadKeysFile(const QString& fileName) = 0;
    virtual QString FolderExtension() const = 0;
    virtual int KeyBits() const = 0;
    virtual bool IsCloudKeychain() const = 0;
    virtual int DefaultIterations() const = 0;
    // A new details object with wipe-marked strings; nullptr when there are none.
    virtual std::unique_ptr<TJSONObject> ParseDetails(const QByteArray& uuid) = 0;
    // The cached details object, loaded on first use; owned by the format.
    virtual TJSONObject* DetailsJson(const QByteArray& uuid) = 0;

    // Template-section fields: read by section "name" and field "n" (ASCII case ignored),
    // written by section title and field name (case ignored).
    virtual QByteArray GetFieldText(const QByteArray& uuid, QByteArrayView section, QByteArrayView field);
    virtual QByteArray GetFieldMemberText(const QByteArray& uuid, QByteArrayView section,
                                          QByteArrayView member, QByteArrayView field);
    virtual QString GetFieldWideText(const QByteArray& uuid, QByteArrayView section, QByteArrayView field);
    virtual QString GetFieldMemberWideText(const QByteArray& uuid, QByteArrayView section,
                                           QByteArrayView member, QByteArrayView field);
    virtual qint64 GetFieldInt64(const QByteArray& uuid, QByteArrayView section, QByteArrayView field);
    // With `clearIfEmpty` an empty value removes the field's value.
    virtual void SetFieldText(int kind, const QByteArray& uuid, bool clearIfEmpty, QStringView title,
                              int fieldKind, QByteArrayView value, QByteArrayView field,
                              const TLmSectionInfo& section);
    virtual void SetFieldMemberText(int kind, const QByteArray& uuid, QStringView title, int fieldKind,
                                    QByteArrayView value, QByteArrayView member, QByteArrayView field,
                                    const TLmSectionInfo& section);
    virtual void SetFieldWideText(int kind, const QByteArray& uuid, bool clearIfEmpty, QStringView title,
                                  int fieldKind, QStringView value, QByteArrayView field,
                                  const TLmSectionInfo& section);
    virtual void SetFieldMemberWideText(int kind, const QByteArray& uuid, QStringView title, int fieldKind,
                                        QStringView value, QByteArrayView member, QByteArrayView field,
                                        const TLmSectionInfo& section);
    virtual void SetFieldInt64(int kind, const QByteArray& uuid, QStringView title, int fieldKind,
                               qint64 value, QByteArrayView field, const TLmSectionInfo& section);
    virtual void RemoveDetailsMember(const QByteArray& uuid, QByteArrayView member);
    virtual void RemoveField(int kind, const QByteArray& uuid, QByteArrayView field, QByteArrayView section);

    // Keys.
    // Raises ELockmere "%s does not exist." for a missing folder.
    virtual void WriteKeysFile(const QString& folder, const ISecureStringW& oldPassword,
                               const ISecureStringW& newPassword) = 0;
    virtual void CreateVault(const QString& folder, const ISecureStringW& password) = 0;
    [[nodiscard]] virtual bool Unlock(const ISecureStringW& password) = 0;
    virtual void ForgetKeys() = 0;
    virtual void ClearCaches() = 0;
    virtual void ForgetItem(const QByteArray& uuid) = 0;
    virtual QByteArray ItemKeyId() = 0;
    virtual QByteArray VaultId() = 0;

    // Item files and their raw texts (read once and handed in as text).
    virtual bool IsItemFile(const TLmSearchRec& file, bool acceptAnySize, bool includeFoldersFile) = 0;
    virtual bool IsItemFileOfKind(int kind, const TLmSearchRec& file, bool acceptAnySize) = 0;
    virtual bool IsItemText(QByteArrayView text, bool allowEmpty) = 0;
    virtual bool IsItemFileText(QByteArrayView text, const QString& fileName, bool allowEmpty) = 0;
    virtual QByteArray TextUuid(QByteArrayView text) = 0;
    virtual int TextKind(QByteArrayView text, int defaultKind) = 0;
    virtual QString TextTitle(QByteArrayView text, QStringView defaultTitle) = 0;
    // Location and URLs, one a line.
    virtual QString TextUrls(QByteArrayView text, QStringView defaultUrls) = 0;
    // The embedded details JSON, "{}" when none.
    virtual QByteArray TextDetails(QByteArrayView text) = 0;
    virtual qint64 TextCreatedAt(QByteArrayView text, qint64 defaultTime) = 0;
    virtual qint64 TextUpdatedAt(QByteArrayView text, qint64 defaultTime) = 0;
    virtual bool TextIsTrashed(QByteArrayView text) = 0;
    virtual qint64 TextFaveIndex(QByteArrayView text) = 0;
    virtual QString TextTags(QByteArrayView text) = 0;
    virtual QByteArray TextAutosubmit(QByteArrayView text, QByteArrayView defaultPolicy) = 0;
    virtual QByteArray TextCustomIcon(QByteArrayView text) = 0;
    // Folder titles from the item's folder upwards; empty when the item has no folder.
    virtual QStringList TextFolderPath(const QList<QByteArray>& folderTexts, QByteArrayView itemText) = 0;
    virtual bool IsFileOfItem(const TLmSearchRec& file, QByteArrayView text, const QByteArray& uuid) = 0;
    virtual bool IsItemTrashedInText(QByteArrayView text, const QByteArray& uuid) = 0;
    // A tombstone or synchronisation record.
    virtual bool IsItemSystemInText(QByteArrayView text, const QByteArray& uuid) = 0;
    // "{}" when none.
    virtual QByteArray OverviewJsonText(const QByteArray& uuid, QByteArrayView url, qsizetype sizeLimit) = 0;
    // The details without their sections, notes, backup keys and password history; "{}" when none.
    virtual ISecureStringA StrippedDetailsText(const QByteArray& uuid) = 0;
    // Appends the items of the kinds that can be filled into pages (1, 2, 4; without
    // `fillableOnly` also 0 and 5).
    virtual void AddOverviewFromText(const QString& fileName, QByteArrayView text, TLmOverviews& overviews,
                                     bool fillableOnly) = 0;

    // What a format works out once of an item text that the vault's listing holds, kept by the
    // listing beside the text so that later passes neither hash the text nor look it up.
    struct TTextMemo
    {
        virtual ~TTextMemo() = default;
        // The memo answers every per-text question below by itself, so the listing may let the
        // text go: those questions are then asked of an empty text with this memo set.
        virtual bool StandsForText() const { return false; }
    };
    using TTextMemos = std::vector<std::shared_ptr<const TTextMemo>>;
    // Gives the i-th text, reading it first where need be; called once for each i, on any of a
    // few threads at once. Where MemosStandForTexts, the text lasts only until the step that
    // asked for it returns.
    using TTextSource = std::function<QByteArrayView(std::size_t)>;
    // Whether this format's memos may stand for their texts: MemoTexts then keeps no view of a
    // text past the step that read it, and the listing keeps only the texts whose memos do not.
    virtual bool MemosStandForTexts() const { return false; }
    // The memo of each of `count` texts, worked out together (spread over threads where the
    // format can, each text read by the step that works out its memo); null where the format
    // keeps none.
    virtual void MemoTexts(std::size_t count, const TTextSource& textOf, TTextMemos& memos);
    // The memo of the text that the per-text questions up to the next call are asked of;
    // nullptr for none.
    virtual void SetTextMemo(QByteArrayView text, const TTextMemo* memo);

    // Per-file collectors, applied by the vault to every item file.
    virtual void CollectTags(QByteArrayView text, QStringList& tags) = 0;
    virtual void CollectTagsOfKinds(TLmKindSet kinds, QByteArrayView text, QStringList& tags) = 0;
    virtual void CollectMatchingOverviews(TLmKindSet kinds, QByteArrayView text, TLmOverviews& overviews,
                                          QStringView tag) = 0;
    virtual int CountItemsInText(QByteArrayView text, bool trashed) = 0;
    virtual int CountFavouritesInText(QByteArrayView text) = 0;
    // Opens up to `most` more of the text's records that a listing left unopened (their MACs
    // checked, their overviews opened), so that a later question of the text finds them open
    // and takes a short while each; true once none is left.
    virtual bool OpenOverviewsInText(QByteArrayView text, std::size_t most)
    {
        (void)text;
        (void)most;
        return true;
    }
    // Adds the favourite position ItemFaveIndex gives of every item of the file's text that has
    // one, by uuid, in one pass over the text; false where the format answers item by item alone.
    virtual bool CollectFavePositions(const QString& path, QByteArrayView text,
                                      QHash<QByteArray, qint64>& positions);
    // Hands `visit` what a batch read gives of every item of the file's text whose uuid `wanted`
    // holds, in one pass over the text that decrypts the details of those items alone; false
    // where the format reads item by item alone.
    virtual bool CollectItemReads(const QString& path, QByteArrayView text, const QSet<QByteArray>& wanted,
                                  const TItemReadVisit& visit);
    virtual qint64 MaxFaveIndexInText(QByteArrayView text) = 0;
    // 0 when the text holds no live item.
    virtual qint64 OldestCreatedAtInText(QByteArrayView text) = 0;
    virtual int CountKindInText(int kind, bool exact, QByteArrayView text) = 0;
    virtual void CollectOverviewsOfKinds(TLmKindSet kinds, bool exact, TLmOverviews& overviews,
                                         QByteArrayView text) = 0;
    virtual void CollectOverviews(const QString& fileName, QByteArrayView text, TLmOverviews& overviews,
                                  TLmListMode mode) = 0;
    virtual void CollectFolderItems(QByteArrayView text, const QByteArray& folderUuid,
                                    TLmOverviews& overviews) = 0;
    // Also adds every parent uuid met to `parentUuids`.
    virtual void CollectFolderOverviews(int kind, bool exact, TLmOverviews& overviews,
                                        QList<QByteArray>& parentUuids, TLmListMode mode,
                                        const QByteArray& folderUuid, QByteArrayView text) = 0;
    // CollectFolderOverviews for every folder at once: each overview it would add for some
    // folder goes to that folder's list in `byFolder`, under FolderKey of the folder; false
    // where the format collects folder by folder alone.
    virtual bool CollectFolderOverviewsOfAll(int kind, bool exact, QHash<QByteArray, TLmOverviews>& byFolder,
                                             QList<QByteArray>& parentUuids, TLmListMode mode,
                                             QByteArrayView text);
    // The key of a folder in CollectFolderOverviewsOfAll: folders that CollectFolderOverviews
    // takes for one have one key.
    virtual QByteArray FolderKey(const QByteArray& folderUuid) const;

    // Reading one item.
    // The decrypted details JSON text.
    virtual ISecureStringA GetDetails(const QByteArray& uuid) = 0;
    virtual void BeginItemUpdate(const QByteArray& uuid) = 0;
    virtual void EndItemUpdate(const QByteArray& uuid) = 0;
    // The first non-empty value of a web-form field designated "username".
    virtual QString ItemUsername(const QByteArray& uuid);
    // DOS date and time of the item's stored record.
    virtual qint32 ItemFileAge(const QByteArray& uuid) = 0;
    // The same for a record just made with its `updated` time, where the format stamps it so:
    // nothing is read back.
    virtual qint32 NewItemFileAge(const QByteArray& uuid, qint64 updated);
    virtual qint64 ItemCreatedAt(const QByteArray& uuid) = 0;
    virtual qint64 ItemFaveIndex(const QByteArray& uuid) = 0;
    virtual QByteArray ItemEncryptedDetails(const QByteArray& uuid) = 0;
    // The details object the field readers use.
    virtual TJSONObject* DetailsForRead(const QByteArray& uuid) = 0;
    virtual QByteArray ItemAutosubmit(const QByteArray& uuid) = 0;
    virtual QString ItemUrls(const QByteArray& uuid, bool withLocation) = 0;
    virtual bool ItemContentsHash(const QByteArray& uuid, QByteArray& hash,
                                  const TContentsHashCallback& callback) = 0;
    virtual bool ItemCtrlA(const QByteArray& uuid) = 0;
    virtual bool ItemAutoType(const QByteArray& uuid) = 0;
    virtual int ItemStrength(const QByteArray& uuid, const TStrengthCallback& callback) = 0;
    // Keeps the strengths worked out for items that held none, by uuid, as ItemStrength keeps
    // its callback's answers.
    virtual void KeepStrengths(const QHash<QByteArray, int>& strengths);
    // Why the item cannot be read whole (its record fails its check, its overview or details do
    // not open), as a text for the user; empty when nothing is known wrong, and while locked.
    // A damaged item reads empty, and SaveItem refuses to write over it.
    virtual QString ItemDamage(const QByteArray& uuid) = 0;

    // Saving. SaveItem and SaveFolder report whether the item was written. SaveItem writes nothing
    // after SetDetailsJson refused a text, nor over a damaged item.
    virtual void BeginSave(const QByteArray& uuid) = 0;
    // An update time of 0 means now.
    [[nodiscard]] virtual bool SaveItem(int kind, const QByteArray& uuid, qint64 updated, bool trashed,
                                        QStringView location, QStringView title,
                                        const QByteArray& folderUuid) = 0;
    virtual bool SaveFolder(const QByteArray& uuid, const QByteArray& parentUuid, qint64 updated,
                            bool trashed, QStringView title) = 0;
    virtual void EndSave(const QByteArray& uuid) = 0;
    [[nodiscard]] virtual bool CreateItem(const TLmNewItem& item) = 0;
    virtual bool CancelItem(const QByteArray& uuid) = 0;
    [[nodiscard]] virtual bool CommitItem(const QByteArray& uuid) = 0;
    virtual bool CreateFolder(const QByteArray& uuid, const QByteArray& parentUuid, bool trashed,
                              qint64 updated, qint64 created, QStringView title) = 0;
    virtual bool CancelFolder(const QByteArray& uuid) = 0;
    virtual bool CommitFolder(const QByteArray& uuid) = 0;

    // Batches, for import, restore and synchronisation. Between BeginBatch and CommitBatch this
    // object's item and folder writes (CreateItem, SaveItem, CancelItem, CommitItem and their
    // folder peers) are gathered in memory, and its reads of one item see them; listings see the
    // files. CommitBatch writes every touched file once, all or nothing: false leaves no change of
    // the batch in the files. Either way, and after CancelBatch, the batch is over. BeginBatch is
    // false while locked or in a batch. A format without batches raises ELmNotImpl.
    virtual bool BeginBatch();
    virtual bool CommitBatch();
    virtual void CancelBatch();
    virtual bool InBatch() const;

    // Attachments and icons.
    virtual int GetAttachments(const QByteArray& itemUuid, TLmListMode mode, TLmAttachments& attachments) = 0;
    // The attachment file's creation time (its last write where the file system keeps none).
    virtual qint64 AttachmentCreatedAt(const TLmAttachment& attachment);
    virtual qint64 AttachmentUpdatedAt(const TLmAttachment& attachment);
    virtual bool IsAttachmentDeleted(const TLmAttachment& attachment) = 0;
    virtual bool FindAttachment(const QByteArray& attachmentUuid, TLmAttachment& attachment) = 0;
    virtual ISecureStringA AttachmentContents(const TLmAttachment& attachment) = 0;
    // Why the attachment's contents do not open, as a text for the user; empty when they open,
    // and while locked.
    virtual QString AttachmentDamage(const TLmAttachment& attachment);
    // The time used; 0 on failure.
    virtual qint64 DeleteAttachment(const TLmAttachment& attachment) = 0;
    virtual bool TrashAttachment(const QByteArray& itemUuid, const QByteArray& attachmentUuid,
                                 qint64 time) = 0;
    virtual bool AddAttachment(const QByteArray& itemUuid, const QByteArray& attachmentUuid,
                               const QString& fileName, qint64 updated, qint64 created,
                               QByteArrayView contents) = 0;
    // The custom icon as base64 PNG.
    virtual QByteArray ItemIconData(const QByteArray& uuid) = 0;
    virtual QString ItemIconFile(const QByteArray& uuid, bool refresh) = 0;
    // The folder items' icon files are kept in, with its closing slash, and an item's icon file
    // in it, so that many new items resolve the folder once.
    static QString IconFolder();
    static QString IconFileIn(const QString& iconFolder, const QByteArray& uuid);
    // An empty file name removes the icon.
    virtual void SetItemIcon(const QByteArray& uuid, const QString& fileName) = 0;
    virtual void DeleteItemIcon(const QByteArray& uuid) = 0;

    // Conversion, export and templates.
    virtual QByteArray UrlsToJson(QStringView urls) = 0;
    virtual std::unique_ptr<TJSONObject> ItemExportJson(const QByteArray& uuid) = 0;
    // True when something was changed.
    virtual bool RepairVault() = 0;
    // Finishes what a writer killed half-way left in the vault's files; called once after the
    // vault is opened, before its data folder is first read.
    virtual void FinishInterruptedWrites() {}
    // The items of one file text with their parts decrypted, for export and synchronisation,
    // joined in one wiped text; the uuids taken (only those of the filter, when one is given)
    // and their count in the out values.
    virtual ISecureStringA ExportText(QByteArrayView text, const QList<QByteArray>* uuidFilter,
                                      QList<QByteArray>& uuids, int& count) = 0;
    virtual bool KindHasSections(int kind) = 0;
    // Items of the kind can be stored: every item kind but folders, unless a format says less.
    virtual bool SupportsKind(int kind);
    // nullptr when the kind has no built-in template.
    virtual std::unique_ptr<TLmCustomTemplate> CreateTemplate(int kind) = 0;

    // Item setters: they change the cached objects, SaveItem writes them.
    virtual void SetItemScope(const QByteArray& uuid, QByteArrayView scope) = 0;
    virtual void SetOverviewJson(const QByteArray& uuid, QByteArrayView json) = 0;
    // Text that ParseDetailsForSave refuses leaves the details as they were and fails the save.
    virtual void SetDetailsJson(const QByteArray& uuid, const ISecureStringA& json) = 0;
    virtual void SetItemAutosubmit(const QByteArray& uuid, QByteArrayView policy) = 0;
    virtual void SetItemTrashed(const QByteArray& uuid, bool trashed) = 0;
    // 0 removes the favourite position.
    virtual void SetItemFaveIndex(const QByteArray& uuid, qint64 position) = 0;
    virtual void SetItemKind(const QByteArray& uuid, int kind) = 0;
    virtual void SetItemTags(const QByteArray& uuid, QStringView tags) = 0;
    virtual void SetItemUrls(const QByteArray& uuid, QStringView urls) = 0;
    virtual void SetItemTitle(const QByteArray& uuid, QStringView title) = 0;
    virtual void SetItemLocationKey(const QByteArray& uuid, QStringView locationKey) = 0;
    virtual void SetItemStrength(const QByteArray& uuid, int strength) = 0;
    // A new item's record holds the strength its maker gives (TLmNewItem::Strength); where it
    // does not, the strength is worked out when a list first asks for it.
    virtual bool RecordsHoldStrength() const { return false; }
    virtual void SetItemLocation(const QByteArray& uuid, QStringView location) = 0;
    virtual void SetItemFolder(const QByteArray& uuid, const QByteArray& folderUuid, bool isParent) = 0;
    virtual void SetItemCtrlA(const QByteArray& uuid, bool on) = 0;
    virtual void SetItemAutoType(const QByteArray& uuid, bool on) = 0;

    // The owning vault, never owned; nullptr for a format on its own.
    IKeychainFormatHost* Vault() const { return m_vault; }
    QString VaultPath() const { return m_vault ? m_vault->Path() : QString(); }
    TLmEngine* Engine() const { return m_vault ? m_vault->GetEngine() : nullptr; }

    // Top-level members of the details.
    QByteArray GetItemString(const QByteArray& uuid, QByteArrayView member);
    QString GetItemWideString(const QByteArray& uuid, QByteArrayView member);
    int GetItemInteger(const QByteArray& uuid, QByteArrayView member);
    // False without details, or when an object or array text does not parse.
    bool SetItemString(const QByteArray& uuid, QByteArrayView member, TJSONTextKind kind,
                       QByteArrayView text);
    bool SetItemWideString(const QByteArray& uuid, QByteArrayView member, QStringView text);
    bool SetItemInteger(const QByteArray& uuid, QByteArrayView member, int value);

    // The field readers on a given details object.
    static QByteArray GetSectionFieldText(const TJSONObject* details, QByteArrayView section,
                                          QByteArrayView field);
    static QString GetSectionFieldWideText(const TJSONObject* details, QByteArrayView section,
                                           QByteArrayView field);
    static qint64 GetSectionFieldInt(const TJSONObject* details, QByteArrayView section,
                                     QByteArrayView field);
    // Removes the "fields" of the section of that name (case ignored).
    void ClearSectionFields(const QByteArray& uuid, QByteArrayView section);
    // Removes the first section of that name (ASCII case ignored).
    void RemoveSection(const QByteArray& uuid, QByteArrayView section);
    // Attaches each file in turn, skipping empty ones and, with a limit above 0, those larger than
    // it; the number attached.
    int AddAttachmentFiles(const QByteArray& itemUuid, const QStringList& fileNames, qint64 sizeLimit);

    // Why the last write of an item (a save, create, commit or delete) wrote nothing, as a text
    // for the user; empty after one that worked.
    const QString& LastError() const { return m_lastError; }

  protected:
    // Keeps the message for LastError; false, for the failed call to return.
    bool Fail(const QString& message);
    // Fail with the reason the system gave for the write of `path` (the last error), where it
    // gave one.
    bool FailWrite(const QString& path);
    void ClearLastError() { m_lastError.clear(); }

  private:
    IKeychainFormatHost* m_vault;
    QString m_lastError;
};

// The formats both vault kinds are stored in.
class TCloudKeychainFormat : public TKeychainFormat
{
  public:
    using TKeychainFormat::TKeychainFormat;

    // The data folder relative to the vault folder.
    virtual QString DataFolder() const = 0;
    virtual QString ItemFileExtension() const = 0;
    // The two files of the vault folder that hold no data.
    virtual std::pair<QString, QString> ExtraFiles() const = 0;
    virtual QString FormatId() const = 0;
};

// A details text as the setters take it: a leading byte-order mark and surrounding blanks are
// dropped, blank text is an empty object. nullptr for damaged text or text that is no object, so
// that the details stored before are never replaced by an empty object.
std::unique_ptr<TJSONObject> ParseDetailsForSave(const ISecureStringA& json);
// A batch of writes on a vault's format: begun when made, cancelled unless committed.
class TKeychainBatch
{
  public:
    explicit TKeychainBatch(TKeychainFormat& format);
    ~TKeychainBatch();
    TKeychainBatch(const TKeychainBatch&) = delete;
    TKeychainBatch& operator=(const TKeychainBatch&) = delete;

    // Began, and neither committed nor cancelled yet.
    bool IsOpen() const { return m_open; }
    // The format's answer; false when the batch was not open.
    bool Commit();
    void Cancel();

  private:
    TKeychainFormat& m_format;
    bool m_open;
};

// Lower-case hexadecimal SHA-256 of the two texts joined, in the ANSI code page: the user-name
// hash of a login and the fingerprints of its password.
QByteArray Sha256HexLower(QStringView first, QStringView second);

// What some formats offer beyond the interface; the item classes ask for them by cast.

// What a format that shows a summary line under each login offers (lmvault: the "ainfo" member
// of the overview). The login stores its user name there.
class IItemSummaryFormat
{
  public:
    virtual ~IItemSummaryFormat() = default;
    virtual void SetItemSummary(const QByteArray& uuid, QStringView text) = 0;
};

// What a format that keeps a user-name hash beside each login offers (tervakeychain: the
// "usernameHash" of "openContents").
class IUsernameHashFormat
{
  public:
    virtual ~IUsernameHashFormat() = default;
    virtual void SetItemUsernameHash(const QByteArray& uuid, QByteArrayView hash) = 0;
    // The stored hash; empty when the item or its hash is missing.
    virtual QByteArray GetUsernameHash(const QByteArray& uuid) = 0;
};

// What the tervakeychain format offers to erase an item for good: its contents-index row goes
// and its file is overwritten with "{}".
class IItemEraseFormat
{
  public:
    virtual ~IItemEraseFormat() = default;
    // False when the item's file could not be emptied.
    virtual bool EraseItem(const QByteArray& uuid) = 0;
};

// The login's user name in the details' web-form fields; empty when none.
QString ItemUsername(const TJSONObject* details);
// The password field's value, else the top-level "password"; an empty text without details.
ISecureStringW ItemPassword(const TJSONObject* details);
TPasswordInfo GetPasswordInfo(TKeychainFormat& format, const QByteArray& uuid);

} // namespace lm
