// A vault format that keeps its items in memory: the reference the format contract suite runs
// on beside the real formats, and the format behind the template tests. Saved state and the
// cached objects that setters change are kept apart, as the real formats keep them.
#pragma once

#include "foundation/uExceptions.h"
#include "foundation/uJSON.h"
#include "foundation/uJSONParser.h"
#include "vault/uItems.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat.h"
#include "vault/uResourceTemplate.h"
#include "vault/uVaultFolder.h"

#include <QDateTime>
#include <QDir>

#include <map>
#include <optional>
#include <set>

namespace lm::test {

// Keeps a vault's items, attachments and password in maps and fields instead of files. Saved
// records live in m_items; setters change a copy in m_working, and edited details stay as parsed
// JSON in m_details until SaveItem merges both into the saved record. A password must be set
// through CreateVault or WriteKeysFile and matched by Unlock before items can be created or saved.
// An edit then runs BeginSave, setters, SaveItem, EndSave, where both ends discard cached changes.
// Methods that would work on item files or their text throw ELmNotImpl, for a derived format to
// override.
class TInMemoryFormat : public TCloudKeychainFormat,
                        public IItemSummaryFormat,
                        public IUsernameHashFormat,
                        public IItemEraseFormat
{
  public:
    // `lmvault` chooses which built-in templates the format hands out.
    explicit TInMemoryFormat(bool lmvault = true, IKeychainFormatHost* vault = nullptr)
        : TCloudKeychainFormat(vault), m_lmvault(lmvault)
    {
    }

    // Adds a saved item at once, as a vault read from disk would hold it.
    void PutItem(const QByteArray& uuid, int kind, QByteArrayView details)
    {
        // Works on a locked vault too, and replaces the whole record when the uuid is taken. The
        // item isn't pending, so CancelItem refuses it.
        TItem item;
        item.Kind = kind;
        item.Details = NewSecureStringA(details);
        m_items[uuid] = item;
    }
    // The saved details text, whatever the cache holds.
    QByteArray StoredDetails(const QByteArray& uuid) const
    {
        // Unknown items and records without details both give an empty array.
        const auto it = m_items.find(uuid);
        return it == m_items.end() || !it->second.Details ? QByteArray()
                                                          : it->second.Details->Text().view().toByteArray();
    }

    // The saved record as a listing would give it.
    std::optional<TLmOverview> StoredOverview(const QByteArray& uuid) const
    {
        // Reads the saved record, so a setter's change shows here after SaveItem and not before.
        const TItem* item = Stored(uuid);
        if (!item)
            return std::nullopt;
        TLmOverview overview;
        overview.Kind = quint8(item->Kind);
        overview.Uuid = uuid;
        overview.Title = item->Title;
        overview.Location = item->Location;
        overview.LocationKey = item->LocationKey;
        // The URLs are reported for an lmvault format alone; the other kind leaves them empty
        // though they are stored.
        overview.Url = m_lmvault ? item->Urls : QString();
        overview.FolderUuid = item->Folder;
        overview.Trashed = item->Trashed;
        overview.Tags = item->Tags;
        overview.Scope = item->Scope;
        overview.Updated = item->Updated;
        return overview;
    }
    // Saved values that only some formats keep.
    QString StoredSummary(const QByteArray& uuid) const
    {
        return Stored(uuid) ? Stored(uuid)->Summary : QString();
    }
    QByteArray StoredUsernameHash(const QByteArray& uuid) const
    {
        return Stored(uuid) ? Stored(uuid)->UsernameHash : QByteArray();
    }
    QByteArray StoredOverviewJson(const QByteArray& uuid) const
    {
        return Stored(uuid) ? Stored(uuid)->OverviewJson : QByteArray();
    }
    int StoredStrength(const QByteArray& uuid) const { return Stored(uuid) ? Stored(uuid)->Strength : 0; }
    // An erased uuid stays in the set, even when an item is created under it again.
    bool IsErased(const QByteArray& uuid) const { return m_erased.count(uuid) > 0; }
    // The item's bracket and save calls in order, for the tests of the item classes.
    QList<QByteArray> Calls;

    void SetItemSummary(const QByteArray& uuid, QStringView text) override
    {
        Write(uuid, &TItem::Summary, text.toString());
    }
    void SetItemUsernameHash(const QByteArray& uuid, QByteArrayView hash) override
    {
        Write(uuid, &TItem::UsernameHash, hash.toByteArray());
    }
    // Unlike StoredUsernameHash, this sees a hash that was set but not yet saved.
    QByteArray GetUsernameHash(const QByteArray& uuid) override
    {
        return Read(uuid, &TItem::UsernameHash, QByteArray());
    }
    bool EraseItem(const QByteArray& uuid) override
    {
        // The call is recorded before the item is looked up, so a failed erase shows in Calls as
        // well.
        Calls << "EraseItem";
        Drop(uuid);
        // The map returns how many records it removed, so an unknown uuid ends here and is not
        // marked as erased.
        if (!m_items.erase(uuid))
            return false;
        m_erased.insert(uuid);
        return true;
    }

    bool IsLocked() const override { return !m_unlocked; }
    QString KeysFilePath() const override { return VaultKeysFilePath(m_lmvault ? LmVaultFormatKind : 0); }
    // There is no keys file to read; the password comes through WriteKeysFile.
    void LoadKeysFile(const QString&) override { throw ELmNotImpl(); }
    QString FolderExtension() const override
    {
        return VaultFolderExtension(m_lmvault ? LmVaultFormatKind : 0);
    }
    int KeyBits() const override { return 256; }
    bool IsCloudKeychain() const override { return m_lmvault; }
    int DefaultIterations() const override { return 1; }

    // Parses the saved details anew and gives the caller its own object, without edits waiting in
    // m_details. Null when the item is unknown or the vault is locked.
    std::unique_ptr<TJSONObject> ParseDetails(const QByteArray& uuid) override
    {
        const TItem* item = Stored(uuid);
        if (!item || IsLocked())
            return nullptr;
        return ParseJSONObjectSecure(item->Details);
    }
    // Hands out the cached object itself: changes made through the pointer are what SaveItem
    // writes. m_details owns it, so the pointer dies when the item is dropped, its update bracket
    // begins or ends, or the caches are cleared.
    TJSONObject* DetailsJson(const QByteArray& uuid) override
    {
        // This makes an empty entry when there is none. If parsing gives null, for instance on a
        // locked vault, the entry stays null and the next call tries again.
        auto& cached = m_details[uuid];
        if (!cached)
            cached = ParseDetails(uuid);
        return cached.get();
    }

    // Stores the new password in memory and writes nothing to disk. The folder must exist, as it
    // would for a real keys file. The format stays locked or unlocked as it was.
    void WriteKeysFile(const QString& folder, const ISecureStringW&,
                       const ISecureStringW& newPassword) override
    {
        if (!QDir(folder).exists())
            throw ELockmere(QStringLiteral("%1 does not exist.").arg(folder));
        m_password = newPassword;
    }
    void CreateVault(const QString& folder, const ISecureStringW& password) override
    {
        WriteKeysFile(folder, {}, password);
    }
    bool Unlock(const ISecureStringW& password) override
    {
        // False until a password has been set, or when the given handle is null. A wrong password
        // also locks a format that was unlocked.
        m_unlocked = m_password && password && m_password->View() == password->View();
        return m_unlocked;
    }
    // Locks without forgetting m_password, so the same password unlocks again.
    void ForgetKeys() override { m_unlocked = false; }
    // Setter changes and edited details that were not saved are lost here; the saved records stay.
    void ClearCaches() override
    {
        m_details.clear();
        m_working.clear();
    }
    void ForgetItem(const QByteArray& uuid) override { Drop(uuid); }
    QByteArray ItemKeyId() override { return "memory"; }
    QByteArray VaultId() override { return "memory"; }

    // Items here have no files and no text form, so the methods that take either throw rather than
    // return a made-up answer.
    bool IsItemFile(const TLmSearchRec&, bool, bool) override { throw ELmNotImpl(); }
    bool IsItemFileOfKind(int, const TLmSearchRec&, bool) override { throw ELmNotImpl(); }
    bool IsItemText(QByteArrayView, bool) override { throw ELmNotImpl(); }
    bool IsItemFileText(QByteArrayView, const QString&, bool) override { throw ELmNotImpl(); }
    QByteArray TextUuid(QByteArrayView) override { throw ELmNotImpl(); }
    int TextKind(QByteArrayView, int) override { throw ELmNotImpl(); }
    QString TextTitle(QByteArrayView, QStringView) override { throw ELmNotImpl(); }
    QString TextUrls(QByteArrayView, QStringView) override { throw ELmNotImpl(); }
    QByteArray TextDetails(QByteArrayView) override { throw ELmNotImpl(); }
    qint64 TextCreatedAt(QByteArrayView, qint64) override { throw ELmNotImpl(); }
    qint64 TextUpdatedAt(QByteArrayView, qint64) override { throw ELmNotImpl(); }
    bool TextIsTrashed(QByteArrayView) override { throw ELmNotImpl(); }
    qint64 TextFaveIndex(QByteArrayView) override { throw ELmNotImpl(); }
    QString TextTags(QByteArrayView) override { throw ELmNotImpl(); }
    QByteArray TextAutosubmit(QByteArrayView, QByteArrayView) override { throw ELmNotImpl(); }
    QByteArray TextCustomIcon(QByteArrayView) override { throw ELmNotImpl(); }
    QStringList TextFolderPath(const QList<QByteArray>&, QByteArrayView) override { throw ELmNotImpl(); }
    bool IsFileOfItem(const TLmSearchRec&, QByteArrayView, const QByteArray&) override { throw ELmNotImpl(); }
    bool IsItemTrashedInText(QByteArrayView, const QByteArray&) override { throw ELmNotImpl(); }
    bool IsItemSystemInText(QByteArrayView, const QByteArray&) override { throw ELmNotImpl(); }
    QByteArray OverviewJsonText(const QByteArray&, QByteArrayView, qsizetype) override { throw ELmNotImpl(); }
    ISecureStringA StrippedDetailsText(const QByteArray&) override { throw ELmNotImpl(); }
    void AddOverviewFromText(const QString&, QByteArrayView, TLmOverviews&, bool) override
    {
        throw ELmNotImpl();
    }

    void CollectTags(QByteArrayView, QStringList&) override { throw ELmNotImpl(); }
    void CollectTagsOfKinds(TLmKindSet, QByteArrayView, QStringList&) override { throw ELmNotImpl(); }
    void CollectMatchingOverviews(TLmKindSet, QByteArrayView, TLmOverviews&, QStringView) override
    {
        throw ELmNotImpl();
    }
    int CountItemsInText(QByteArrayView, bool) override { throw ELmNotImpl(); }
    int CountFavouritesInText(QByteArrayView) override { throw ELmNotImpl(); }
    qint64 MaxFaveIndexInText(QByteArrayView) override { throw ELmNotImpl(); }
    qint64 OldestCreatedAtInText(QByteArrayView) override { throw ELmNotImpl(); }
    int CountKindInText(int, bool, QByteArrayView) override { throw ELmNotImpl(); }
    void CollectOverviewsOfKinds(TLmKindSet, bool, TLmOverviews&, QByteArrayView) override
    {
        throw ELmNotImpl();
    }
    void CollectOverviews(const QString&, QByteArrayView, TLmOverviews&, TLmListMode) override
    {
        throw ELmNotImpl();
    }
    void CollectFolderItems(QByteArrayView, const QByteArray&, TLmOverviews&) override { throw ELmNotImpl(); }
    void CollectFolderOverviews(int, bool, TLmOverviews&, QList<QByteArray>&, TLmListMode, const QByteArray&,
                                QByteArrayView) override
    {
        throw ELmNotImpl();
    }

    ISecureStringA GetDetails(const QByteArray& uuid) override
    {
        const TItem* item = Stored(uuid);
        // A missing item or a locked vault gives "{}", so callers still get text that parses as an
        // object. Edits in m_details are not seen.
        return item && !IsLocked() ? item->Details : NewSecureStringA(QByteArrayView("{}"));
    }
    // Both ends of the bracket throw away the parsed details, so the next DetailsJson starts from
    // the saved text. Edits to the details must be saved before EndItemUpdate. Values in m_working
    // are not touched.
    void BeginItemUpdate(const QByteArray& uuid) override { m_details.erase(uuid); }
    void EndItemUpdate(const QByteArray& uuid) override { m_details.erase(uuid); }
    // No file has an age here: 1 stands for an item that exists and 0 for one that doesn't.
    qint32 ItemFileAge(const QByteArray& uuid) override { return Stored(uuid) ? 1 : 0; }
    // The default is written as qint64(0) because Read deduces its type from the field and the
    // default together; a plain 0 would be an int and not compile.
    qint64 ItemCreatedAt(const QByteArray& uuid) override { return Read(uuid, &TItem::Created, qint64(0)); }
    qint64 ItemFaveIndex(const QByteArray& uuid) override { return Read(uuid, &TItem::FaveIndex, qint64(0)); }
    // Nothing is encrypted in memory, so this is the plain details text.
    QByteArray ItemEncryptedDetails(const QByteArray& uuid) override { return StoredDetails(uuid); }
    // Readers and writers share one object, so unsaved edits are visible to a reader.
    TJSONObject* DetailsForRead(const QByteArray& uuid) override { return DetailsJson(uuid); }
    QByteArray ItemAutosubmit(const QByteArray& uuid) override
    {
        return Read(uuid, &TItem::Autosubmit, QByteArray());
    }
    QString ItemUrls(const QByteArray& uuid, bool) override { return Read(uuid, &TItem::Urls, QString()); }
    bool ItemContentsHash(const QByteArray& uuid, QByteArray& hash,
                          const TContentsHashCallback& callback) override
    {
        // Without a callback the call succeeds and leaves `hash` as it was.
        return callback ? callback(*this, uuid, hash) : true;
    }
    bool ItemCtrlA(const QByteArray& uuid) override { return Read(uuid, &TItem::CtrlA, false); }
    bool ItemAutoType(const QByteArray& uuid) override { return Read(uuid, &TItem::AutoType, false); }
    int ItemStrength(const QByteArray& uuid, const TStrengthCallback& callback) override
    {
        const int strength = Read(uuid, &TItem::Strength, 0);
        // Strength 0 means "not worked out": the callback is then asked, and its answer is
        // returned but not stored. With no callback the result is 0.
        return strength == 0 && callback ? callback(*this, uuid) : strength;
    }
    // Items in memory are never damaged.
    QString ItemDamage(const QByteArray&) override { return {}; }

    void BeginSave(const QByteArray& uuid) override
    {
        Calls << "BeginSave";
        // Starts the save from the saved record. Setters must come after this call, because
        // changes made before it are dropped.
        Drop(uuid);
    }
    // Merges the working copy, the arguments and the cached details into the saved record. It
    // doesn't clear the caches; that is left to EndSave.
    bool SaveItem(int kind, const QByteArray& uuid, qint64 updated, bool trashed, QStringView location,
                  QStringView title, const QByteArray& folderUuid) override
    {
        Calls << "SaveItem";
        const auto stored = m_items.find(uuid);
        // SaveItem never creates an item: CreateItem or PutItem has to come first. It also fails
        // while the vault is locked or the last details given were refused, and the saved record
        // then stays unchanged.
        if (stored == m_items.end() || IsLocked() || m_refused.count(uuid))
            return false;
        // The working copy carries what has no argument here, such as tags, URLs and strength. The
        // arguments below win over setters: after SetItemTitle with "A", saving with title "B"
        // stores "B".
        TItem item = Working(uuid) ? *Working(uuid) : stored->second;
        item.Kind = kind;
        // An `updated` of 0 asks for the current time.
        item.Updated = updated ? updated : QDateTime::currentSecsSinceEpoch();
        item.Trashed = trashed;
        item.Location = location.toString();
        item.Title = title.toString();
        item.Folder = folderUuid;
        // Without cached details the old text is kept. The second test is needed because
        // DetailsJson can leave a null entry.
        if (const auto cached = m_details.find(uuid); cached != m_details.end() && cached->second)
            item.Details = NewSecureStringA(JSONToText(cached->second.get()));
        stored->second = item;
        return true;
    }
    bool SaveFolder(const QByteArray& uuid, const QByteArray& parentUuid, qint64 updated, bool trashed,
                    QStringView title) override
    {
        // A folder is an ordinary record of kind 9, with its parent in the Folder field and an
        // empty location.
        return SaveItem(9, uuid, updated, trashed, {}, title, parentUuid);
    }
    void EndSave(const QByteArray& uuid) override
    {
        Calls << "EndSave";
        // Whatever SaveItem didn't store is gone after this, also when the save failed.
        Drop(uuid);
    }
    // Adds the record to the saved items at once, marked as pending, so it can be read and saved
    // before CommitItem. Fails on a locked vault or a uuid already in use, leaving the existing
    // item alone.
    bool CreateItem(const TLmNewItem& created) override
    {
        if (IsLocked() || m_items.count(created.Uuid))
            return false;
        TItem item;
        item.Kind = created.Kind;
        item.Created = created.Created;
        item.Updated = created.Updated;
        item.FaveIndex = created.FaveIndex;
        item.Trashed = created.Trashed;
        item.Folder = created.FolderUuid;
        item.Title = created.Title;
        item.Urls = created.Urls;
        item.Tags = created.Tags;
        item.Autosubmit = created.Autosubmit;
        // A null handle becomes an empty object, so later parsing has text to work on.
        item.Details = created.Details ? created.Details : NewSecureStringA(QByteArrayView("{}"));
        item.Pending = true;
        m_items[created.Uuid] = item;
        return true;
    }
    // Takes back an item that was created but not committed; a committed one is refused, so this
    // can't delete saved data.
    bool CancelItem(const QByteArray& uuid) override
    {
        const auto it = m_items.find(uuid);
        if (it == m_items.end() || !it->second.Pending)
            return false;
        Drop(uuid);
        m_items.erase(it);
        return true;
    }
    // Ends the pending state. Committing twice does no harm: the second call also returns true.
    bool CommitItem(const QByteArray& uuid) override
    {
        const auto it = m_items.find(uuid);
        if (it == m_items.end())
            return false;
        it->second.Pending = false;
        return true;
    }
    bool CreateFolder(const QByteArray& uuid, const QByteArray& parentUuid, bool trashed, qint64 updated,
                      qint64 created, QStringView title) override
    {
        // Details are not given, so CreateItem stores "{}" for a folder.
        return CreateItem(TLmNewItem{.Kind = 9,
                                     .Uuid = uuid,
                                     .Created = created,
                                     .Updated = updated,
                                     .Trashed = trashed,
                                     .FolderUuid = parentUuid,
                                     .Title = title.toString()});
    }
    bool CancelFolder(const QByteArray& uuid) override { return CancelItem(uuid); }
    bool CommitFolder(const QByteArray& uuid) override { return CommitItem(uuid); }

    // Fills the list afresh and returns its size. Attachments here are never in the trash, so
    // lmTrashed gives an empty list. The map is keyed by attachment uuid, so finding those of one
    // item means going through all of them.
    int GetAttachments(const QByteArray& itemUuid, TLmListMode mode, TLmAttachments& attachments) override
    {
        attachments.clear();
        for (const auto& [uuid, entry] : m_attachments)
            if (entry.Record.ItemUuid == itemUuid && mode != lmTrashed)
                attachments.push_back(entry.Record);
        return int(attachments.size());
    }
    bool IsAttachmentDeleted(const TLmAttachment& attachment) override
    {
        // Deleting removes the record, so a uuid that was never added counts as deleted too.
        return !m_attachments.count(attachment.Uuid);
    }
    bool FindAttachment(const QByteArray& attachmentUuid, TLmAttachment& attachment) override
    {
        const auto it = m_attachments.find(attachmentUuid);
        if (it == m_attachments.end())
            return false;
        attachment = it->second.Record;
        return true;
    }
    ISecureStringA AttachmentContents(const TLmAttachment& attachment) override
    {
        const auto it = m_attachments.find(attachment.Uuid);
        // A null handle means there is no such attachment; an empty one still has a handle.
        return it == m_attachments.end() ? ISecureStringA() : it->second.Contents;
    }
    qint64 DeleteAttachment(const TLmAttachment& attachment) override
    {
        // Returns the time of deletion in seconds, or 0 when there was nothing to delete.
        return m_attachments.erase(attachment.Uuid) ? QDateTime::currentSecsSinceEpoch() : 0;
    }
    bool TrashAttachment(const QByteArray&, const QByteArray&, qint64) override { throw ELmNotImpl(); }
    // Needs an unlocked vault and an item that already exists. Adding under a uuid in use replaces
    // that attachment.
    bool AddAttachment(const QByteArray& itemUuid, const QByteArray& attachmentUuid, const QString& fileName,
                       qint64, qint64, QByteArrayView contents) override
    {
        if (IsLocked() || !Stored(itemUuid))
            return false;
        m_attachments[attachmentUuid] = {{attachmentUuid, itemUuid, {}, {}, fileName},
                                         NewSecureStringA(contents)};
        return true;
    }
    QByteArray ItemIconData(const QByteArray&) override { throw ELmNotImpl(); }
    // The format keeps no icon files.
    QString ItemIconFile(const QByteArray&, bool) override { return {}; }
    void SetItemIcon(const QByteArray&, const QString&) override { throw ELmNotImpl(); }
    // Recorded in Calls although there is no icon to delete, so a test can check that it was asked
    // for.
    void DeleteItemIcon(const QByteArray&) override { Calls << "DeleteItemIcon"; }

    QByteArray UrlsToJson(QStringView) override { throw ELmNotImpl(); }
    std::unique_ptr<TJSONObject> ItemExportJson(const QByteArray&) override { throw ELmNotImpl(); }
    bool RepairVault() override { return false; }
    ISecureStringA ExportText(QByteArrayView, const QList<QByteArray>*, QList<QByteArray>&, int&) override
    {
        throw ELmNotImpl();
    }
    bool KindHasSections(int kind) override
    {
        // Bit 128 is dropped before the ranges are tested, so kind 140 is judged as 12.
        kind &= 127;
        // The newer templates leave out the online-service kinds 12 to 18.
        const bool onlineService = kind >= 12 && kind <= 18;
        // Kind 12 has sections in the older format but not in lmvault, kind 19 has them in both,
        // and kinds 5 and 9 in neither.
        return kind == 2 || kind == 4 || (kind >= 6 && kind <= 8) ||
               (kind >= 10 && kind <= 26 && !(m_lmvault && onlineService));
    }
    std::unique_ptr<TLmCustomTemplate> CreateTemplate(int kind) override
    {
        return CreateResourceTemplate(m_lmvault, kind);
    }

    // This setter and most of those below go through Write: the value waits in the working copy,
    // is seen by readers that use Read, and reaches the saved record with SaveItem.
    void SetItemScope(const QByteArray& uuid, QByteArrayView scope) override
    {
        Write(uuid, &TItem::Scope, scope.toByteArray());
    }
    void SetOverviewJson(const QByteArray& uuid, QByteArrayView json) override
    {
        Write(uuid, &TItem::OverviewJson, json.toByteArray());
    }
    // Replaces the cached details with newly parsed ones. Text that can't be used is remembered as
    // a refusal, which SaveItem reports, since this method returns nothing.
    void SetDetailsJson(const QByteArray& uuid, const ISecureStringA& json) override
    {
        if (!Stored(uuid))
            return;
        std::unique_ptr<TJSONObject> details = ParseDetailsForSave(json);
        if (!details) {
            // Blocks saving, so that SaveItem fails instead of quietly keeping the old details.
            // Usable details lift the block, and so does Drop.
            m_refused.insert(uuid);
            return;
        }
        m_refused.erase(uuid);
        m_details[uuid] = std::move(details);
    }
    void SetItemAutosubmit(const QByteArray& uuid, QByteArrayView policy) override
    {
        Write(uuid, &TItem::Autosubmit, policy.toByteArray());
    }
    void SetItemTrashed(const QByteArray& uuid, bool trashed) override
    {
        Write(uuid, &TItem::Trashed, trashed);
    }
    void SetItemFaveIndex(const QByteArray& uuid, qint64 position) override
    {
        Write(uuid, &TItem::FaveIndex, position);
    }
    void SetItemKind(const QByteArray& uuid, int kind) override { Write(uuid, &TItem::Kind, kind); }
    void SetItemTags(const QByteArray& uuid, QStringView tags) override
    {
        Write(uuid, &TItem::Tags, tags.toString());
    }
    void SetItemUrls(const QByteArray& uuid, QStringView urls) override
    {
        Write(uuid, &TItem::Urls, urls.toString());
    }
    void SetItemTitle(const QByteArray& uuid, QStringView title) override
    {
        Write(uuid, &TItem::Title, title.toString());
    }
    void SetItemLocationKey(const QByteArray& uuid, QStringView key) override
    {
        Write(uuid, &TItem::LocationKey, key.toString());
    }
    void SetItemStrength(const QByteArray& uuid, int strength) override
    {
        Write(uuid, &TItem::Strength, strength);
    }
    void SetItemLocation(const QByteArray& uuid, QStringView location) override
    {
        Write(uuid, &TItem::Location, location.toString());
    }
    void SetItemFolder(const QByteArray& uuid, const QByteArray& folderUuid, bool) override
    {
        Write(uuid, &TItem::Folder, folderUuid);
    }
    void SetItemCtrlA(const QByteArray& uuid, bool on) override { Write(uuid, &TItem::CtrlA, on); }
    void SetItemAutoType(const QByteArray& uuid, bool on) override { Write(uuid, &TItem::AutoType, on); }

    // The paths and names come from the shared folder functions, so a derived format that reads
    // real files finds them in the layout of its kind.
    QString DataFolder() const override { return VaultDataFolder(m_lmvault ? LmVaultFormatKind : 0); }
    QString ItemFileExtension() const override
    {
        return VaultItemFileExtension(m_lmvault ? LmVaultFormatKind : 0);
    }
    std::pair<QString, QString> ExtraFiles() const override
    {
        return VaultExtraFiles(m_lmvault ? LmVaultFormatKind : 0);
    }
    QString FormatId() const override { return VaultFormatId(m_lmvault ? LmVaultFormatKind : 0); }

  private:
    // One record, copied whole from m_items to m_working on the first write and back on saving. A
    // new field is therefore carried along by itself, but needs a setter or an argument to change.
    struct TItem
    {
        int Kind = 0;
        ISecureStringA Details;
        qint64 Created = 0, Updated = 0, FaveIndex = 0;
        // Pending is true from CreateItem until CommitItem, and is what allows CancelItem.
        bool Trashed = false, CtrlA = false, AutoType = false, Pending = false;
        int Strength = 0;
        QByteArray Autosubmit, Scope, Folder, UsernameHash, OverviewJson;
        QString Title, Urls, Tags, Location, LocationKey, Summary;
    };
    struct TStoredAttachment
    {
        TLmAttachment Record;
        ISecureStringA Contents;
    };

    // The pointer leads into the map and stays valid while other items come and go, until this one
    // is erased.
    const TItem* Stored(const QByteArray& uuid) const
    {
        const auto it = m_items.find(uuid);
        return it == m_items.end() ? nullptr : &it->second;
    }
    TItem* Working(const QByteArray& uuid)
    {
        const auto it = m_working.find(uuid);
        return it == m_working.end() ? nullptr : &it->second;
    }
    // Prefers the working copy, so a value just set is read back before it is saved. `missing` is
    // returned when the uuid is unknown.
    template <typename T> T Read(const QByteArray& uuid, T TItem::*member, T missing)
    {
        if (const TItem* item = Working(uuid))
            return item->*member;
        const TItem* item = Stored(uuid);
        return item ? item->*member : missing;
    }
    template <typename T> void Write(const QByteArray& uuid, T TItem::*member, T value)
    {
        const TItem* stored = Stored(uuid);
        // Setting a value on an unknown item does nothing, so setters can't bring an item into
        // being.
        if (!stored)
            return;
        // Copies the saved record on the first write alone; try_emplace leaves an existing copy in
        // place, so a tag set first survives a title set next.
        auto [it, added] = m_working.try_emplace(uuid, *stored);
        it->second.*member = std::move(value);
    }
    // Forgets everything unsaved about the item, a refusal of its details included. The saved
    // record is not touched.
    void Drop(const QByteArray& uuid)
    {
        m_details.erase(uuid);
        m_working.erase(uuid);
        m_refused.erase(uuid);
    }

    bool m_lmvault;
    bool m_unlocked = false;
    // Null until a password is set, which keeps Unlock from succeeding on a vault not yet made.
    ISecureStringW m_password;
    std::map<QByteArray, TItem> m_items;
    // Holds items with setter changes; having no entry means the saved record stands.
    std::map<QByteArray, TItem> m_working;
    // Parsed details, kept apart from m_working because they are edited in place and turned into
    // text when saved. An entry may be null.
    std::map<QByteArray, std::unique_ptr<TJSONObject>> m_details;
    std::map<QByteArray, TStoredAttachment> m_attachments;
    std::set<QByteArray> m_erased;
    // Items whose last details could not be parsed for saving; SaveItem refuses them.
    std::set<QByteArray> m_refused;
};

} // namespace lm::test
