// The lmvault vault format: a profile with the key derivation parameters and the wrapped vault
// keys, band files of sealed item records, the folders file and attachment files.
#pragma once

#include "vault/uBandFile4.h"
#include "vault/uKeychainFormat.h"
#include "vault/uLmEnvelope.h"

#include "foundation/VqFile.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace lm {

namespace format4 {
struct TRecordFacts;
} // namespace format4

// The profile of one vault ("default/profile.js").
struct TProfile
{
    QByteArray Uuid;
    QByteArray Salt; // base64
    qint64 CreatedAt = 0;
    QByteArray MasterKey;   // base64 envelope of the master key material
    QByteArray OverviewKey; // base64 envelope of the overview key material
    int Iterations = 40000;
};

class TKeychainFormat4 : public TCloudKeychainFormat, public IItemSummaryFormat
{
  public:
    explicit TKeychainFormat4(IKeychainFormatHost* vault);
    ~TKeychainFormat4() override;

    bool IsLocked() const override;
    QString KeysFilePath() const override;
    void LoadKeysFile(const QString& fileName) override;
    QString FolderExtension() const override;
    int KeyBits() const override;
    bool IsCloudKeychain() const override;
    int DefaultIterations() const override;
    std::unique_ptr<TJSONObject> ParseDetails(const QByteArray& uuid) override;
    TJSONObject* DetailsJson(const QByteArray& uuid) override;
    void WriteKeysFile(const QString& folder, const ISecureStringW& oldPassword,
                       const ISecureStringW& newPassword) override;
    void CreateVault(const QString& folder, const ISecureStringW& password) override;
    [[nodiscard]] bool Unlock(const ISecureStringW& password) override;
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
    void CollectTags(QByteArrayView text, QStringList& tags) override;
    void CollectTagsOfKinds(TLmKindSet kinds, QByteArrayView text, QStringList& tags) override;
    void CollectMatchingOverviews(TLmKindSet kinds, QByteArrayView text, TLmOverviews& overviews,
                                  QStringView tag) override;
    int CountItemsInText(QByteArrayView text, bool trashed) override;
    int CountFavouritesInText(QByteArrayView text) override;
    bool OpenOverviewsInText(QByteArrayView text, std::size_t most) override;
    // A band's memo is its two hashes, worked out beside the read, and the parse they found.
    void MemoTexts(std::size_t count, const TTextSource& textOf, TTextMemos& memos) override;
    void SetTextMemo(QByteArrayView text, const TTextMemo* memo) override;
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
    // Folders compare without regard to case.
    QByteArray FolderKey(const QByteArray& folderUuid) const override { return folderUuid.toUpper(); }
    ISecureStringA GetDetails(const QByteArray& uuid) override;
    void BeginItemUpdate(const QByteArray& uuid) override;
    void EndItemUpdate(const QByteArray& uuid) override;
    qint32 ItemFileAge(const QByteArray& uuid) override;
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
    void KeepStrengths(const QHash<QByteArray, int>& strengths) override;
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
    // A batch changes each band file and the folders file with one locked read-change-write.
    bool BeginBatch() override;
    bool CommitBatch() override;
    void CancelBatch() override;
    bool InBatch() const override { return m_batch != nullptr; }
    // A batch that a kill stopped is finished or undone, from its own record.
    void FinishInterruptedWrites() override;
    int GetAttachments(const QByteArray& itemUuid, TLmListMode mode, TLmAttachments& attachments) override;
    bool IsAttachmentDeleted(const TLmAttachment& attachment) override;
    bool FindAttachment(const QByteArray& attachmentUuid, TLmAttachment& attachment) override;
    ISecureStringA AttachmentContents(const TLmAttachment& attachment) override;
    qint64 DeleteAttachment(const TLmAttachment& attachment) override;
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
    bool KindHasSections(int kind) override;
    // Only the kinds that have a category code of their own.
    bool SupportsKind(int kind) override;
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
    bool RecordsHoldStrength() const override { return true; }
    void SetItemLocation(const QByteArray& uuid, QStringView location) override;
    void SetItemFolder(const QByteArray& uuid, const QByteArray& folderUuid, bool isParent) override;
    void SetItemCtrlA(const QByteArray& uuid, bool on) override;
    void SetItemAutoType(const QByteArray& uuid, bool on) override;
    QString DataFolder() const override;
    QString ItemFileExtension() const override;
    std::pair<QString, QString> ExtraFiles() const override;
    QString FormatId() const override;

    // The field writers also mirror a card's or identity's field as a top-level member.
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
    // The times of the attachment's metadata; the file's own when it cannot be read.
    qint64 AttachmentCreatedAt(const TLmAttachment& attachment) override;
    qint64 AttachmentUpdatedAt(const TLmAttachment& attachment) override;
    // A login's user name from its summary line; other kinds from their details.
    QString ItemUsername(const QByteArray& uuid) override;

    const TProfile& Profile() const { return m_profile; }
    void SetItemSummary(const QByteArray& uuid, QStringView summary) override;
    // Fills title, location, tags, URLs, folder, scope and update time from an item record.
    void FillOverview(Crypt2& crypt, const TJSONObject& record, TLmOverview& overview);
    // The records of a band or folders text with their overview and details opened, joined by
    // the export separator; the wiped text, and the uuids and count in the out values.
    ISecureStringA ExportText(QByteArrayView text, const QList<QByteArray>* filter, QList<QByteArray>& uuids,
                              int& count) override;

    // The band file of an item; empty for a uuid that cannot name a file. A band named in the
    // other letter case is taken when only that one exists (a folder that came from Windows).
    QString BandFilePath(const QByteArray& uuid) const;
    QString FoldersFilePath() const;
    // A new record object read from the band file; nullptr when missing.
    std::unique_ptr<TJSONObject> ReadItemJson(const QByteArray& uuid);
    // The cached record; nullptr when missing, or when its MAC fails (it is then damaged).
    TJSONObject* ItemJson(const QByteArray& uuid);
    // An item read while unlocked whose MAC did not verify, or whose overview or details did not
    // open.
    bool IsItemDamaged(const QByteArray& uuid) const { return m_damage.contains(uuid); }
    std::unique_ptr<TJSONObject> OverviewOf(const TJSONObject* record);
    std::unique_ptr<TJSONObject> ReadOverview(const QByteArray& uuid);
    // The cached decrypted overview; nullptr when it does not open.
    TJSONObject* OverviewJson(const QByteArray& uuid);
    ISecureStringA CachedOverviewText(Crypt2& crypt, const QByteArray& uuid, qint64 updated,
                                      QByteArrayView sealed);
    bool GetItemKey(const QByteArray& uuid, TLmKeyPair& key);
    // True when the item key, or one of the details' "backupKeys", verifies the envelope.
    bool VerifyItemKeyMac(const QByteArray& uuid, const TLMDATA1& data, TLmKeyPair& key);
    QByteArray EncryptOverview(Crypt2& crypt, QByteArrayView json);
    bool DecryptDetails(Crypt2& crypt, QByteArrayView sealed, QByteArrayView k, ISecureStringA& details);
    // Empty when the item key does not open.
    QByteArray EncryptDetails(Crypt2& crypt, QByteArrayView json, QByteArrayView k);
    bool SaveItemToBand(const TLmNewItem& item, const TLmKeyPair& itemKey);

    // The folder that holds the template profile ("LM4CKF/default/profile.js"); empty for the
    // folder beside the running program. For tests and for installs that keep it elsewhere.
    static void SetTemplateFolder(const QString& folder);
    static QString TemplateProfilePath();

  private:
    // Keyed by the sealed text too (two hashes of it stand for it): two saves within one second
    // share their "updated".
    struct TOverviewText
    {
        qint64 Updated = 0;
        size_t SealedHash = 0;
        size_t SealedCheck = 0;
        ISecureStringA Text;
    };

    // The details text; false when they cannot be read (locked, missing, damaged).
    bool OpenDetails(const QByteArray& uuid, ISecureStringA& text);
    // OpenDetails over the item's record, whose MAC was checked; `crypt` may be null.
    bool OpenRecordDetails(Crypt2* crypt, const QByteArray& uuid, const TJSONObject& record,
                           ISecureStringA& text);
    // ParseDetails' parse of the opened details text.
    std::unique_ptr<TJSONObject> ParseOpenedDetails(const QByteArray& uuid, const ISecureStringA& text);
    // OpenRecordDetails without noting the damage: false when the details do not open.
    bool OpenedDetailsText(Crypt2& crypt, const TJSONObject& record, ISecureStringA& text);
    // What opening one record's details found, worked out on any thread of the batch read: it
    // reads the keys and nothing else of this object.
    struct TOpenedDetails
    {
        std::unique_ptr<TJSONObject> Details;
        bool MacFailed = false;
        const char* Damage = nullptr; // the damage note, when there is one
    };
    TOpenedDetails OpenedRecordDetails(Crypt2& crypt, const format4::TRecordFacts& facts,
                                       const TJSONObject& record);
    // What the batch read gives of one record of a band it answers for, on the vault's thread.
    TItemRead ReadOfRecord(const format4::TRecordFacts& facts, TOpenedDetails opened, const QString& band,
                           const TFileStamp& bandStamp);
    // What ItemStrength holds for the record before it asks its callback; none where only
    // ItemStrength can tell.
    std::optional<int> HeldStrength(const format4::TRecordFacts& facts, bool macFailed, const QString& band,
                                    const TFileStamp& bandStamp);
    // Hands `add` the overview of every record of the text that CollectFolderOverviews lists
    // under some folder, the folder of the record with it; parents go to `parentUuids`.
    void ForEachFolderOverview(int kind, bool exact, QList<QByteArray>& parentUuids, TLmListMode mode,
                               QByteArrayView text,
                               const std::function<TLmOverviews*(const QByteArray& folder)>& listOf);
    bool RecordMacValid(Crypt2& crypt, const TJSONObject* record);
    // The band as the file now holds it, its text read again only when the file changed; nullptr
    // when its records cannot be found by a scan.
    const TBandText* HeldBand(const QString& path, const TFileStamp& stamp);
    std::unique_ptr<TJSONObject> FoundRecord(const QString& path, const TFileStamp& stamp,
                                             const QByteArray& uuid);
    // SetVaultRecord of the record into its band, the band held here patched where it can be.
    int WriteBandRecord(const QString& path, QByteArrayView newText, const QByteArray& uuid,
                        const TJSONObject& record);
    // A band or folders text read once for the many queries asked of one text; two hashes of the
    // text stand for it, so that no second copy of it is kept.
    struct TParsedText
    {
        qsizetype Size = 0;
        size_t Hash = 0;
        size_t Check = 0;
        std::vector<format4::TRecordFacts> Records;
        qsizetype Members = 0; // of the parsed object, records or not
        // Where each member's value lies in the text, found by a scan when a part is opened;
        // empty when the scan does not meet the parse's members one for one.
        std::vector<std::pair<qsizetype, qsizetype>> Spans;
        bool Scanned = false;
        // While unlocked, every record's MAC was checked and its overview opened, once.
        bool Opened = false;
        QHash<int, int> Counted; // by question
    };
    // What a listing keeps beside a band's text: its hashes, and the parse they last found, so
    // that a question asked of the text again hashes nothing.
    struct TBandMemo : TTextMemo
    {
        size_t Hash = 0;
        size_t Check = 0;
        mutable std::weak_ptr<TParsedText> Parsed;
    };
    // The records a query shows; none stands for all of them.
    using TRecordTest = std::function<bool(const format4::TRecordFacts&)>;
    // With `open`, the records `wanted` are opened too (OpenRecords), in the same parse when the
    // text is new.
    std::shared_ptr<TParsedText> ParsedText(QByteArrayView text, Crypt2* open = nullptr,
                                            const TRecordTest& wanted = {});
    // Checks the MAC of each wanted record of the text not opened yet and opens its sealed
    // overview into the fill cache, in one parse of the text; nothing while locked or when done
    // before.
    void OpenRecords(TParsedText& parsed, QByteArrayView text, Crypt2& crypt, const TRecordTest& wanted = {});
    // The record at a member index of the band; nullptr for none.
    using TRecordAt = std::function<const TJSONObject*(qsizetype index)>;
    void OpenRecords(TParsedText& parsed, const TRecordAt& recordAt, Crypt2& crypt,
                     const TRecordTest& wanted);
    // Fills the spans of the text's members; false when they cannot serve.
    static bool ScanSpans(TParsedText& parsed, QByteArrayView text);
    void OpenRecord(Crypt2& crypt, const TJSONObject& record, format4::TRecordFacts& facts);
    void FillOverview(const format4::TRecordFacts& record, TLmOverview& overview);
    // What a listing shows of one sealed overview.
    struct TOverviewFill
    {
        size_t SealedHash = 0;
        size_t SealedCheck = 0;
        QString Title;
        QString Location;
        // As a fresh overview holds them once its tags and URLs are added: handed out shared.
        QString Tags;
        QString Url;
        qint64 FaveIndex = 0;
        int Strength = 0; // "ps"
        // The location a fresh overview shows: the first of Url's lines, this long, where the
        // overview names none itself; 0 for Location.
        int ShownLength = 0;
    };
    const TOverviewFill* FillOf(const format4::TRecordFacts& record) const;
    // The fill a listing opened of the record's sealed overview, while the record seals that one.
    const TOverviewFill* FillOf(const QByteArray& uuid, const TJSONObject& record) const;
    // What opening one record gives, worked out on any thread: it reads the record, the overview
    // key and nothing the format keeps; `seal` says whether its sealed overview is to be opened
    // (the fill cache lacks it). KeepOpened takes the result in on the format's own thread.
    struct TOpenedRecord
    {
        bool MacFailed = false;
        bool Unopened = false; // its sealed overview did not open
        std::optional<TOverviewFill> Fill;
    };
    TOpenedRecord OpenedRecord(Crypt2& crypt, const TJSONObject& record, const format4::TRecordFacts& facts,
                               bool seal) const;
    void KeepOpened(format4::TRecordFacts& facts, TOpenedRecord opened);
    // The record's favourite position: its "fave", else its overview's "faveIndex".
    qint64 FavePosition(TParsedText& parsed, QByteArrayView text, const format4::TRecordFacts& record);
    void NoteDamage(const QByteArray& uuid, const char* why);
    bool FileResult(int result, const QString& path);
    void ForgetItemObjects(const QByteArray& uuid);
    // The records gathered by a batch, by file.
    struct TBatch;
    // Gathers the record (nullptr: its removal) as the file's member `uuid`; `newText` is what a
    // missing file starts as, empty when the file must exist.
    void Gather(const QString& path, QByteArrayView newText, const QByteArray& uuid,
                std::unique_ptr<TJSONObject> record);
    // The batch's record for the uuid in the file: its own (nullptr when gathered as removed), or
    // nullptr in `found` false when the batch has none.
    const TJSONObject* GatheredRecord(const QString& path, const QByteArray& uuid, bool& found) const;
    // The folder's record as the batch or the folders file holds it; nullptr when there is none.
    std::unique_ptr<TJSONObject> CurrentFolderRecord(const QByteArray& uuid);
    void EndBatch();

    TProfile m_profile;
    TLmKeyPair m_master;
    TLmKeyPair m_overview;
    TJSONObjectList m_records;
    TJSONObjectList m_overviews;
    TJSONObjectList m_details;
    QHash<QString, TBandText> m_bands; // by path
    // The last band text a read of one record took from the disk, until a save takes it.
    struct TReadBand
    {
        QString Path;
        TFileStamp Stamp;
        QByteArray Text;
    } m_readBand;
    // Where the records of each band read whole from the disk lay, by path; kept over a lock,
    // as their stamps vouch for them.
    QHash<QString, TBandPlaces> m_places;
    QHash<QByteArray, TOverviewText> m_ovrvCache;
    // Why each item known damaged is, for ItemDamage; filled by the readers.
    QHash<QByteArray, QString> m_damage;
    // Items whose last SetDetailsJson text was refused: their save fails.
    QSet<QByteArray> m_refusedDetails;
    std::vector<std::shared_ptr<TParsedText>> m_parsedTexts; // most recent last
    // The memo of the text the per-text questions are asked of now, and that text.
    const TBandMemo* m_memo = nullptr;
    QByteArrayView m_memoText;
    // The bytes of the most texts one listing memoed: how many records the fill cache will hold
    // is reckoned from it before they are all parsed.
    qsizetype m_listedBytes = 0;
    QHash<QByteArray, TOverviewFill> m_fillCache;
    std::unique_ptr<TBatch> m_batch;
};

// The record of a new item, or (with `merge`) the band text with it merged in.
QByteArray BuildItemRecord(QByteArrayView bandText, bool merge, const TLmKeyPair& master,
                           const TLmKeyPair& overview, const TLmKeyPair& itemKey, const TLmNewItem& item);
QByteArray NewBandText(const TLmKeyPair& master, const TLmKeyPair& overview, const TLmKeyPair& itemKey,
                       const TLmNewItem& item);
// The record of a folder, or (with `merge`) the folders text with it merged in.
QByteArray BuildFolderRecord(QByteArrayView foldersText, bool merge, const TLmKeyPair& overview,
                             const QByteArray& uuid, const QByteArray& parentUuid, bool trashed,
                             qint64 updated, qint64 created, QStringView title);
// The metadata of an attachment as the synchronisation sends it.
QByteArray BuildAttachmentJson(const TLmAttachment& attachment, const TLmKeyPair& overview, bool trashed,
                               qint64 created, qint64 updated, QByteArrayView contents,
                               const TLmKeyPair& itemKey);
QByteArray NewFoldersText(const TLmKeyPair& overview, const QByteArray& uuid, const QByteArray& parentUuid,
                          bool trashed, qint64 updated, qint64 created, QStringView title);

inline constexpr int kLmVaultDefaultIterations = 40000;
// Between two records of an export text.
inline constexpr QByteArrayView kLmExportSeparator = "\r\n***5642bee8-a5ff-11dc-8314-0800200c9a66***\r\n";

// PBKDF2-HMAC-SHA512 of the UTF-8 password over the decoded salt, 64 bytes; nil on failure.
ISecureStringA DeriveKeyPbkdf2(const ISecureStringW& password, int iterations, QByteArrayView base64Salt);
// Opens the profile's two key materials into the key pairs; the master pair is written last.
bool UnlockProfile(const TProfile& profile, const ISecureStringW& password, TLmKeyPair& master,
                   TLmKeyPair& overview);
// The text of a new profile file; the profile takes the new salt, counts and materials. Raises
// ELockmere when the old password does not open the keys or the template is missing.
QByteArray BuildProfileText(TProfile& profile, const ISecureStringW& oldPassword,
                            const ISecureStringW& newPassword);
QByteArray CreateProfileText(TProfile& profile, const ISecureStringW& newPassword);
void ResetProfile(TProfile& profile);
// False when the text holds no JSON object.
bool ReadProfileText(QByteArrayView text, TProfile& profile);

} // namespace lm
