// The tervakeychain vault format: a folder of one JSON file per item, each item's details
// encrypted with one of two vault keys ("SL3", "SL5") that the keys files hold under the master
// password, a contents index beside them, and attachments and thumbnails below "a/default/".
#pragma once

#include "foundation/uJSON.h"
#include "foundation/uLmCrypt3.h"
#include "vault/uKeychainFormat.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>

namespace lm {

class TKeychainContents;

class TKeychainFormat3 : public TCloudKeychainFormat, public IItemEraseFormat, public IUsernameHashFormat
{
  public:
    // New vault keys: their length in bytes, and the iteration count, which is also the least
    // ever written.
    static constexpr int NewKeyLength = 1024;
    static constexpr int NewKeyIterations = 10000;

    explicit TKeychainFormat3(IKeychainFormatHost* vault);
    ~TKeychainFormat3() override;

    // Life cycle and vault constants.
    bool IsLocked() const override;
    QString KeysFilePath() const override;
    void LoadKeysFile(const QString& fileName) override;
    QString FolderExtension() const override;
    int KeyBits() const override { return 128; }
    bool IsCloudKeychain() const override { return false; }
    int DefaultIterations() const override { return 1000; }
    std::unique_ptr<TJSONObject> ParseDetails(const QByteArray& uuid) override;
    TJSONObject* DetailsJson(const QByteArray& uuid) override;

    // Section fields, mirrored into flat top-level members of the details for older items.
    QByteArray GetFieldText(const QByteArray& uuid, QByteArrayView section, QByteArrayView field) override;
    QByteArray GetFieldMemberText(const QByteArray& uuid, QByteArrayView section, QByteArrayView member,
                                  QByteArrayView field) override;
    QString GetFieldWideText(const QByteArray& uuid, QByteArrayView section, QByteArrayView field) override;
    QString GetFieldMemberWideText(const QByteArray& uuid, QByteArrayView section, QByteArrayView member,
                                   QByteArrayView field) override;
    qint64 GetFieldInt64(const QByteArray& uuid, QByteArrayView section, QByteArrayView field) override;
    void SetFieldText(int kind, const QByteArray& uuid, bool clearIfEmpty, QStringView title, int fieldKind,
                      QByteArrayView value, QByteArrayView field, const TLmSectionInfo& section) override;
    void SetFieldMemberText(int kind, const QByteArray& uuid, QStringView title, int fieldKind,
                            QByteArrayView value, QByteArrayView member, QByteArrayView field,
                            const TLmSectionInfo& section) override;
    void SetFieldWideText(int kind, const QByteArray& uuid, bool clearIfEmpty, QStringView title,
                          int fieldKind, QStringView value, QByteArrayView field,
                          const TLmSectionInfo& section) override;
    void SetFieldMemberWideText(int kind, const QByteArray& uuid, QStringView title, int fieldKind,
                                QStringView value, QByteArrayView member, QByteArrayView field,
                                const TLmSectionInfo& section) override;
    void SetFieldInt64(int kind, const QByteArray& uuid, QStringView title, int fieldKind, qint64 value,
                       QByteArrayView field, const TLmSectionInfo& section) override;
    void RemoveField(int kind, const QByteArray& uuid, QByteArrayView field, QByteArrayView section) override;

    // Keys. WriteKeysFile raises ELockmere while the vault is locked.
    void WriteKeysFile(const QString& folder, const ISecureStringW& oldPassword,
                       const ISecureStringW& newPassword) override;
    void CreateVault(const QString& folder, const ISecureStringW& password) override;
    [[nodiscard]] bool Unlock(const ISecureStringW& password) override;
    // Forgets both open keys and every decrypted details object.
    void ForgetKeys() override;
    void ClearCaches() override;
    void ForgetItem(const QByteArray& uuid) override;
    QByteArray ItemKeyId() override;
    QByteArray VaultId() override;

    bool IsItemFile(const TLmSearchRec& file, bool acceptAnySize, bool includeFoldersFile) override;
    bool IsItemFileOfKind(int kind, const TLmSearchRec& file, bool acceptAnySize) override;
    bool IsItemText(QByteArrayView text, bool allowEmpty) override;
    bool IsItemFileText(QByteArrayView text, const QString& fileName, bool allowEmpty) override;
    QByteArray TextUuid(QByteArrayView text) override;
    int TextKind(QByteArrayView text, int defaultKind) override;
    QString TextTitle(QByteArrayView text, QStringView defaultTitle) override;
    QString TextUrls(QByteArrayView text, QStringView defaultUrls) override;
    QByteArray TextDetails(QByteArrayView text) override;
    qint64 TextCreatedAt(QByteArrayView text, qint64 defaultTime) override;
    qint64 TextUpdatedAt(QByteArrayView text, qint64 defaultTime) override;
    bool TextIsTrashed(QByteArrayView text) override;
    qint64 TextFaveIndex(QByteArrayView text) override;
    QString TextTags(QByteArrayView text) override;
    QByteArray TextAutosubmit(QByteArrayView text, QByteArrayView defaultPolicy) override;
    QByteArray TextCustomIcon(QByteArrayView text) override;
    QStringList TextFolderPath(const QList<QByteArray>& folderTexts, QByteArrayView itemText) override;
    bool IsFileOfItem(const TLmSearchRec& file, QByteArrayView text, const QByteArray& uuid) override;
    bool IsItemTrashedInText(QByteArrayView text, const QByteArray& uuid) override;
    bool IsItemSystemInText(QByteArrayView text, const QByteArray& uuid) override;
    QByteArray OverviewJsonText(const QByteArray& uuid, QByteArrayView url, qsizetype sizeLimit) override;
    ISecureStringA StrippedDetailsText(const QByteArray& uuid) override;
    void AddOverviewFromText(const QString& fileName, QByteArrayView text, TLmOverviews& overviews,
                             bool fillableOnly) override;

    void MemoTexts(std::size_t count, const TTextSource& textOf, TTextMemos& memos) override;
    bool MemosStandForTexts() const override { return true; }
    void SetTextMemo(QByteArrayView text, const TTextMemo* memo) override;
    void CollectTags(QByteArrayView text, QStringList& tags) override;
    void CollectTagsOfKinds(TLmKindSet kinds, QByteArrayView text, QStringList& tags) override;
    void CollectMatchingOverviews(TLmKindSet kinds, QByteArrayView text, TLmOverviews& overviews,
                                  QStringView tag) override;
    int CountItemsInText(QByteArrayView text, bool trashed) override;
    int CountFavouritesInText(QByteArrayView text) override;
    bool CollectFavePositions(const QString& path, QByteArrayView text,
                              QHash<QByteArray, qint64>& positions) override;
    bool CollectItemReads(const QString& path, QByteArrayView text, const QSet<QByteArray>& wanted,
                          const TItemReadVisit& visit) override;
    qint64 MaxFaveIndexInText(QByteArrayView text) override;
    qint64 OldestCreatedAtInText(QByteArrayView text) override;
    int CountKindInText(int kind, bool exact, QByteArrayView text) override;
    void CollectOverviewsOfKinds(TLmKindSet kinds, bool exact, TLmOverviews& overviews,
                                 QByteArrayView text) override;
    void CollectOverviews(const QString& fileName, QByteArrayView text, TLmOverviews& overviews,
                          TLmListMode mode) override;
    void CollectFolderItems(QByteArrayView text, const QByteArray& folderUuid,
                            TLmOverviews& overviews) override;
    void CollectFolderOverviews(int kind, bool exact, TLmOverviews& overviews, QList<QByteArray>& parentUuids,
                                TLmListMode mode, const QByteArray& folderUuid, QByteArrayView text) override;
    bool CollectFolderOverviewsOfAll(int kind, bool exact, QHash<QByteArray, TLmOverviews>& byFolder,
                                     QList<QByteArray>& parentUuids, TLmListMode mode,
                                     QByteArrayView text) override;

    ISecureStringA GetDetails(const QByteArray& uuid) override;
    void BeginItemUpdate(const QByteArray& uuid) override;
    void EndItemUpdate(const QByteArray& uuid) override;
    QString ItemUsername(const QByteArray& uuid) override;
    qint32 ItemFileAge(const QByteArray& uuid) override;
    // A file a batch holds back is not there yet: it has no age until the batch writes it.
    qint32 NewItemFileAge(const QByteArray& uuid, qint64 updated) override;
    qint64 ItemCreatedAt(const QByteArray& uuid) override;
    qint64 ItemFaveIndex(const QByteArray& uuid) override;
    QByteArray ItemEncryptedDetails(const QByteArray& uuid) override;
    TJSONObject* DetailsForRead(const QByteArray& uuid) override;
    QByteArray ItemAutosubmit(const QByteArray& uuid) override;
    QString ItemUrls(const QByteArray& uuid, bool withLocation) override;
    bool ItemContentsHash(const QByteArray& uuid, QByteArray& hash,
                          const TContentsHashCallback& callback) override;
    bool ItemCtrlA(const QByteArray& uuid) override;
    bool ItemAutoType(const QByteArray& uuid) override;
    int ItemStrength(const QByteArray& uuid, const TStrengthCallback& callback) override;
    // An item file that does not parse, or details that do not open (also under a key the vault
    // does not hold).
    QString ItemDamage(const QByteArray& uuid) override;

    void BeginSave(const QByteArray& uuid) override;
    [[nodiscard]] bool SaveItem(int kind, const QByteArray& uuid, qint64 updated, bool trashed,
                                QStringView location, QStringView title,
                                const QByteArray& folderUuid) override;
    bool SaveFolder(const QByteArray& uuid, const QByteArray& parentUuid, qint64 updated, bool trashed,
                    QStringView title) override;
    void EndSave(const QByteArray& uuid) override;
    [[nodiscard]] bool CreateItem(const TLmNewItem& item) override;
    bool CancelItem(const QByteArray& uuid) override;
    [[nodiscard]] bool CommitItem(const QByteArray& uuid) override;
    bool CreateFolder(const QByteArray& uuid, const QByteArray& parentUuid, bool trashed, qint64 updated,
                      qint64 created, QStringView title) override;
    bool CancelFolder(const QByteArray& uuid) override;
    bool CommitFolder(const QByteArray& uuid) override;
    // A batch writes its item files and then the contents index once.
    bool BeginBatch() override;
    bool CommitBatch() override;
    void CancelBatch() override;
    bool InBatch() const override { return m_batch != nullptr; }

    int GetAttachments(const QByteArray& itemUuid, TLmListMode mode, TLmAttachments& attachments) override;
    bool IsAttachmentDeleted(const TLmAttachment& attachment) override;
    bool FindAttachment(const QByteArray& attachmentUuid, TLmAttachment& attachment) override;
    ISecureStringA AttachmentContents(const TLmAttachment& attachment) override;
    qint64 DeleteAttachment(const TLmAttachment& attachment) override;
    // Raises ELmNotImpl: this format has no trash for attachments.
    bool TrashAttachment(const QByteArray& itemUuid, const QByteArray& attachmentUuid, qint64 time) override;
    bool AddAttachment(const QByteArray& itemUuid, const QByteArray& attachmentUuid, const QString& fileName,
                       qint64 updated, qint64 created, QByteArrayView contents) override;
    QByteArray ItemIconData(const QByteArray& uuid) override;
    QString ItemIconFile(const QByteArray& uuid, bool refresh) override;
    void SetItemIcon(const QByteArray& uuid, const QString& fileName) override;
    void DeleteItemIcon(const QByteArray& uuid) override;

    QByteArray UrlsToJson(QStringView urls) override;
    std::unique_ptr<TJSONObject> ItemExportJson(const QByteArray& uuid) override;
    bool RepairVault() override;
    void FinishInterruptedWrites() override;
    bool KindHasSections(int kind) override;
    std::unique_ptr<TLmCustomTemplate> CreateTemplate(int kind) override;

    void SetItemScope(const QByteArray& uuid, QByteArrayView scope) override;
    void SetOverviewJson(const QByteArray& uuid, QByteArrayView json) override;
    void SetDetailsJson(const QByteArray& uuid, const ISecureStringA& json) override;
    void SetItemAutosubmit(const QByteArray& uuid, QByteArrayView policy) override;
    void SetItemTrashed(const QByteArray& uuid, bool trashed) override;
    void SetItemFaveIndex(const QByteArray& uuid, qint64 position) override;
    void SetItemKind(const QByteArray& uuid, int kind) override;
    void SetItemTags(const QByteArray& uuid, QStringView tags) override;
    void SetItemUrls(const QByteArray& uuid, QStringView urls) override;
    void SetItemTitle(const QByteArray& uuid, QStringView title) override;
    void SetItemLocationKey(const QByteArray& uuid, QStringView locationKey) override;
    void SetItemStrength(const QByteArray& uuid, int strength) override;
    void SetItemLocation(const QByteArray& uuid, QStringView location) override;
    void SetItemFolder(const QByteArray& uuid, const QByteArray& folderUuid, bool isParent) override;
    void SetItemCtrlA(const QByteArray& uuid, bool on) override;
    void SetItemAutoType(const QByteArray& uuid, bool on) override;

    QString DataFolder() const override;
    QString ItemFileExtension() const override;
    std::pair<QString, QString> ExtraFiles() const override;
    QString FormatId() const override;

    // ---- keys ----

    // A keys-file text whose SL5 key carries data of more than 16 bytes.
    static bool IsValidKeysText(QByteArrayView text);
    // Writes the JSON keys file from the property-list one when only that exists; true when
    // it was written.
    static bool ConvertKeysPlist(const QString& vaultFolder);
    // The folder of the template files new vault folders start with: "LM3TKF" beside the program.
    static QString TemplateFolder();

    // The SL3 record for the SL3 identifier (case ignored), else the SL5 record.
    const TEncKeyData& KeyDataById(QByteArrayView identifier) const;
    // `defaultValue` for an empty identifier, "null" or "undefined"; else whether it names
    // one of the two keys (case ignored).
    bool IsKnownKeyId(QByteArrayView identifier, bool defaultValue) const;
    // Whether item readers skip items of unknown keys (the VerifyKeyID setting).
    bool VerifyKeyIds() const;
    const TEncKeyData& Sl3Key() const { return m_sl3; }
    const TEncKeyData& Sl5Key() const { return m_sl5; }

    // ---- item files ----

    QString ItemFilePath(const QByteArray& uuid) const;
    // A new object of the item file; nullptr when it is missing, does not parse or the uuid
    // is no item identifier.
    std::unique_ptr<TJSONObject> ReadItemFile(const QByteArray& uuid);
    // The item file as the setters change it, read on first use; owned by the format.
    TJSONObject* CachedItemFile(const QByteArray& uuid);
    // The salted format (bytes) of the plain text under the key the item is written with;
    // empty when that key is not open.
    QByteArray EncryptForItem(const QByteArray& uuid, QByteArrayView plain);
    // The same under the key of that identifier.
    QByteArray EncryptWithKeyId(const QByteArray& keyId, QByteArrayView plain);
    // The plain bytes of salted data under the key of that identifier; nil when it does not
    // decrypt.
    ISecureStringA DecryptWithKeyId(QByteArrayView keyId, QByteArrayView data);
    // The key identifier an item is read with, and the one a save writes it with.
    QByteArray KeyIdOfItem(const TJSONObject* item) const;
    QByteArray KeyIdForItem(const QByteArray& uuid);
    // Empties the item's file to "{}" and drops its index row.
    bool EraseItem(const QByteArray& uuid) override;
    void SetItemUsernameHash(const QByteArray& uuid, QByteArrayView hash) override;
    QByteArray GetUsernameHash(const QByteArray& uuid) override;
    // The stored "contentsHash" of details with the item's plain facts.
    static QByteArray ContentsHash(QByteArrayView details, int kind, bool trashed,
                                   const QByteArray& folderUuid, QByteArrayView securityLevel,
                                   QStringView location, QStringView title);
    // The same of details already parsed (nullptr: details that do not parse).
    static QByteArray ContentsHash(const TJSONValue* details, int kind, bool trashed,
                                   const QByteArray& folderUuid, QByteArrayView securityLevel,
                                   QStringView location, QStringView title);

    // The folder of an item's attachments.
    QString AttachmentFolder(const QByteArray& itemUuid) const;
    // The file name a property-list attachment definition holds.
    static QString PlistFileName(const QString& text);
    // Where the item's icon is cached: the maker's application-data folder.
    QString ItemIconCachePath(const QByteArray& uuid) const;
    // The item text with its details decrypted into "secureContents"; nil (and no uuid) for a
    // text without uuid or one the filter leaves out.
    ISecureStringA ExportText(QByteArrayView text, const QList<QByteArray>* uuidFilter,
                              QList<QByteArray>& uuids, int& count) override;
    // The property-list keys file filled from a JSON keys text; empty when a key is incomplete
    // or the template is empty.
    static QByteArray FillPlistFromKeysText(QByteArrayView keysText, QByteArrayView plistTemplate);

    TKeychainContents& Contents();
    // Calls `visit` with every item file of the data folder and its text.
    void ForEachItemFile(const std::function<void(const TLmSearchRec&, const QByteArray&)>& visit);
    // The raw "keyID" of an item text.
    static QByteArray RawKeyId(QByteArrayView text);

  private:
    struct TKeySet;
    // The item files gathered by a batch, by upper-case uuid.
    struct TBatch
    {
        struct TFile
        {
            QByteArray Uuid;
            QByteArray Text;
            bool Removed = false;
            // Made by this batch where no file was: the commit need not look for an old one.
            bool New = false;
        };
        std::map<QByteArray, TFile> Files;
        // The data folder, held open so that a new item's name is looked for in it alone.
        int DataFolderFd = -1;
        TBatch() = default;
        TBatch(const TBatch&) = delete;
        TBatch& operator=(const TBatch&) = delete;
        ~TBatch();
    };
    // The item's file is there (in the batch's open data folder while a batch runs).
    bool ItemFileExists(const QByteArray& uuid) const;
    // The gathered text of the item's file; nullptr when the batch has none or removes it, with
    // `found` telling which.
    const QByteArray* GatheredText(const QByteArray& uuid, bool& found) const;
    // Fails a save over an item whose file is missing, or whose details did not open, with why.
    bool FailUnopened(const QByteArray& uuid, const TJSONObject* item);
    // Writes the item file now, or gathers it in a batch; why it could not, for LastError.
    bool WriteItemFile(const QByteArray& uuid, const QByteArray& text, bool waitWhileLocked,
                       bool isNew = false);
    void EndBatch();
    void WriteKeyFiles(const QString& folder, const TKeySet& keys, bool creating);
    bool TryUnlock(const ISecureStringA& password);
    QByteArray BuildItemFileText(int kind, const QByteArray& uuid, qint64 created, qint64 updated,
                                 qint64 faveIndex, bool trashed, const QByteArray& folderUuid,
                                 QStringView title, QStringView location, QStringView locationKey,
                                 QStringView tags, QByteArrayView autosubmit, const QByteArray& details,
                                 const TJSONObject* parsedDetails = nullptr);
    TJSONObject* OpenContents(const QByteArray& uuid);
    void ForEachDataFile(const std::function<void(const QString&, const QByteArray&)>& visit);
    bool RepairMisnamedFiles();
    bool RepairUnencryptedItems();
    bool RepairThumbnails();
    bool RepairObsoleteMembers();
    bool RepairOldTombstones();
    bool RepairPlist();
    ISecureStringA DecryptDetails(const QByteArray& uuid, bool* opened);
    // DecryptDetails over the item's parsed file.
    ISecureStringA DecryptItemDetails(const QByteArray& uuid, const TJSONObject& item, bool* opened);
    // ParseDetails over the text of the item's file, read already.
    std::unique_ptr<TJSONObject> ParseDetailsOfText(const QByteArray& uuid, QByteArrayView text);
    void MirrorText(const QByteArray& uuid, QByteArrayView name, QStringView value);
    bool KeyKnownInText(QByteArrayView text) const;
    void FillOverview(const QString& fileName, QByteArrayView text, TLmOverview& overview);
    // What the listings read of one item text, worked out once per distinct text: the listings
    // ask many questions of every file, and the files hold no secret in these members.
    struct TTextFacts : TTextMemo
    {
        // What many texts have alike, held once for them all: the type name and what it tells,
        // the key, the folder and the scope.
        struct TKind
        {
            QString TypeName;
            QByteArray KeyId;
            QByteArray FolderUuid;
            QByteArray Scope;
            quint32 ExactKinds = 0; // the kinds whose exact test the type name passes, by bit
            quint32 GroupKinds = 0; // and those whose group test it passes
            quint8 Kind = 0;        // of the type name
        };
        // The listed members alone, not a whole overview: ten thousand of these are kept.
        struct TFilled
        {
            QByteArray Uuid;
            QString Tags;
            QString Title;
            QString Location;
            QString LocationKey;
            qint64 Updated = 0;
        };
        size_t Check = 0;
        std::shared_ptr<const TKind> Alike;
        qint64 FaveIndex = 0;
        qint64 CreatedAt = 0;
        qint64 OpenFaveIndex = 0; // the open contents' position, else the item's
        // The text's size modulo 4 GiB, beside its hashes.
        quint32 Size = 0;
        // The flags in one byte: every listed item keeps a set.
        bool Trashed : 1 = false;
        bool System : 1 = false;
        bool Parses : 1 = false;
        bool Damaged : 1 = false;  // a text that does not parse
        bool UuidIsId : 1 = false; // the text's uuid is an item identifier
        bool Empty : 1 = false;    // no text, or "{}"
        bool Braced : 1 = false;   // the text begins with "{" and ends with "}"
        // The text parsed and its tags read back from their lines: these facts answer for it.
        bool StandsIn : 1 = false;
        TFilled Filled; // Uuid and, when the text parses, its listed members
        bool IsOfSize(qsizetype size) const { return Size == quint32(size); }
        bool StandsForText() const override { return StandsIn; }
    };
    // The memo set for the text, when one is; the text itself may then be let go.
    const TTextFacts* MemoOf(QByteArrayView text) const;
    // What IsItemText and IsItemFileText tell of a text of these facts.
    static bool IsItemTextOf(const TTextFacts& facts, bool allowEmpty);
    bool IsItemFileTextOf(const TTextFacts& facts, const QString& name, bool allowEmpty) const;
    // Adds the text's tags not in the list yet, read from the facts where they stand for it.
    static void AddNewTags(const TTextFacts& facts, QByteArrayView text, QStringList& tags);
    const TTextFacts& FactsOf(QByteArrayView text);
    // The two hashes that stand for a text.
    struct TTextKey
    {
        size_t Key = 0;
        size_t Check = 0;
    };
    static TTextKey KeyOf(QByteArrayView text);
    // The facts of a text, with the set of what it has alike kept once; touches nothing else
    // but that set's table, under its lock, so that many texts may be read at once.
    std::shared_ptr<TTextFacts> ReadFacts(QByteArrayView text);
    // The kept set equal to this one, kept now when there is none.
    std::shared_ptr<const TTextFacts::TKind> KeptAlike(TTextFacts::TKind&& alike);
    // The text that tells a set of what texts have alike from every other.
    static QByteArray AlikeKey(const TTextFacts::TKind& alike);
    // The facts kept for a text of that key and size; null when none are.
    std::shared_ptr<const TTextFacts> FoundFacts(const TTextKey& key, qsizetype size) const;
    // Keeps facts worked out by ReadFacts, their repeated texts held once.
    std::shared_ptr<const TTextFacts> KeepFacts(const TTextKey& key, std::shared_ptr<TTextFacts> facts);
    static bool PassesKind(const TTextFacts& facts, int kind, bool exact);
    // ItemFilePath(uuid) == path, told without building the item's path.
    bool IsItemFilePath(QStringView path, QByteArrayView uuid) const;
    // The folder under which CollectFolderOverviews lists the text's item, its parent added to
    // `parentUuids`; nullptr when it lists it under none.
    const QByteArray* FolderOverviewParent(int kind, bool exact, QList<QByteArray>& parentUuids,
                                           TLmListMode mode, const TTextFacts& facts) const;
    void AppendFolderOverview(TLmOverviews& overviews, const TTextFacts& facts);
    // The facts of the item's file; nullptr when it is missing or the uuid is no item identifier.
    const TTextFacts* ItemFacts(const QByteArray& uuid);
    bool KeyKnown(const TTextFacts& facts) const;
    void FillOverview(const QString& fileName, const TTextFacts& facts, TLmOverview& overview);

    void NoteDamage(const QByteArray& uuid, const char* why);

    TEncKeyData m_sl3;
    TEncKeyData m_sl5;
    TJSONObjectList m_itemFiles;
    TJSONObjectList m_details;
    std::unique_ptr<TKeychainContents> m_contents;
    // Why each item the readers found damaged is; an item that opens again leaves it.
    QHash<QByteArray, QString> m_damage;
    // Items whose last SetDetailsJson text was refused, until their save bracket ends.
    QSet<QByteArray> m_refusedDetails;
    std::unique_ptr<TBatch> m_batch;
    QHash<size_t, std::shared_ptr<const TTextFacts>> m_facts; // by the hash of the text
    // The text the listing visits and its facts, so that its questions need no look-up.
    QByteArrayView m_memoText;
    const TTextFacts* m_memoFacts = nullptr;
    // The few sets of a type name, key, folder and scope the facts of every item repeat, each
    // held once, by their texts joined.
    QHash<QByteArray, std::shared_ptr<const TTextFacts::TKind>> m_kinds;
    std::shared_mutex m_kindsLock;
};

} // namespace lm
