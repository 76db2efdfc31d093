/*
 * Fills the item lists from the vault's overview records: a refresh empties the list, asks the
 * keychain for the records of its kind, folder or state, drops those the search rejects and wraps
 * the rest in item objects the list owns. FillListItem then writes one item into a row. System
 * categories keep a count apart from the list, so it includes items the search hid, and -1 means
 * not yet counted. Sort settings are stored under the caption or, for user folders, the uuid, and
 * can be read in full only once the columns exist. User folders form an owned tree loaded depth
 * first.
 */
#include "vault/uCategoryLists.h"

#include "foundation/uConstants.h"
#include "foundation/uExceptions.h"
#include "foundation/uSettings.h"
#include "foundation/uTranslate.h"
#include "vault/uCategories.h"
#include "vault/uCategoryFacts.h"
#include "vault/uKeychain.h"

#include <QCollator>
#include <QDateTime>
#include <QLocale>
#include <QSet>

#include <algorithm>

namespace lm {

namespace {

constexpr int LoginKind = 1;
// Folders are records in the same listing as the items, so a pass over all records has to skip
// this kind itself, as the favourites and the emptying of the trash do.
constexpr int FolderKind = 9;

// The settings key of a user folder is its uuid, not its title, so a renamed folder keeps its sort
// column.
QString FolderKey(const QByteArray& uuid)
{
    return QString::fromLatin1(uuid);
}

} // namespace

TLmColumn MakeColumn(const QString& caption, TLmDataType type)
{
    return TLmColumn{caption.left(255), false, type};
}

QString FormatUpdateTime(qint64 unixTime)
{
    // 0 stands for no time; formatted, it would read as a date around the start of 1970.
    if (unixTime == 0)
        return {};
    return QLocale().toString(QDateTime::fromSecsSinceEpoch(unixTime).toLocalTime(), QLocale::ShortFormat);
}

// ---- TLmCustomCategory ----

TLmCustomCategory::TLmCustomCategory(TLmCategories* categories) : m_categories(categories) {}

TLmCustomCategory::~TLmCustomCategory() = default;

// Null without categories. The refreshes and counts use the result unchecked, so they need
// categories with a keychain.
TKeychain* TLmCustomCategory::GetKeychain() const
{
    return m_categories ? m_categories->Keychain() : nullptr;
}

// Changes the number in memory only. The overrides also store it, and TLmAll::RebuildColumns calls
// this one on purpose to leave the setting alone.
void TLmCustomCategory::SetSortColumn(int index)
{
    m_sortColumn = index;
}

void TLmCustomCategory::FillListItem(int index, ILmListRow* row, bool skipBar)
{
    (void)skipBar;
    TLmItem* item = GetItem(index);
    if (!item || !row)
        return;
    row->SetData(item);
    row->SetCaption(item->GetTitle());
    row->SetImageIndex(item->GetImageIndex());
    // Overrides call this method first and then append, so a reused row must be emptied here or
    // its old sub-items would stay in front.
    row->ClearSubItems();
}

void TLmCustomCategory::Load(TLmItemClass itemClass)
{
    (void)itemClass;
    Clear();
}

void TLmCustomCategory::Refresh(QStringView search, bool deep)
{
    (void)search;
    (void)deep;
    Clear();
}

void TLmCustomCategory::Clear()
{
    m_items.clear();
}

TLmItem* TLmCustomCategory::GetItem(int index) const
{
    // The sign is tested before the cast, as -1 turned into a size_t would be a huge position.
    return index >= 0 && index < ItemCount() ? m_items[std::size_t(index)].get() : nullptr;
}

void TLmCustomCategory::AddItem(std::unique_ptr<TLmItem> item)
{
    // A null item is dropped, so the entries of m_items can be used without a check.
    if (item)
        m_items.push_back(std::move(item));
}

void TLmCustomCategory::ReadSortSettings(const QString& key)
{
    m_sortColumn = ReadCategorySettingInteger(siSortColumn, key);
    // A stored number beyond the present columns stays in m_sortColumn as read; just the flag is
    // skipped, since there is no column to hold it.
    if (m_sortColumn >= 0 && m_sortColumn < int(m_columns.size()))
        m_columns[std::size_t(m_sortColumn)].Descending = ReadCategorySettingBool(siDescending, key);
}

void TLmCustomCategory::WriteSortColumn(const QString& key) const
{
    WriteSettingInteger(siSortColumn, m_sortColumn, key);
}

void TLmCustomCategory::AddMatching(TLmOverviews& records, QStringView search, bool deep)
{
    TKeychain* keychain = GetKeychain();
    // The kind is tested first, so a record that no class can show is skipped without being
    // searched.
    for (TLmOverview& record : records)
        if (ItemClassOfKind(record.Kind) && keychain->ItemMatches(record, search, deep))
            AddItem(CreateItemFromOverview(keychain, record, false));
}

void TLmCustomCategory::AddAll(const TLmOverviews& records, TLmItemClass itemClass)
{
    if (!itemClass)
        return;
    TKeychain* keychain = GetKeychain();
    // Reserves on top of what is there, because this method appends; emptying the list is up to
    // the caller.
    m_items.reserve(m_items.size() + records.size());
    for (const TLmOverview& record : records) {
        // Each item gets the class passed in, whatever the kind of its record, unlike AddMatching,
        // which goes by the record.
        std::unique_ptr<TLmItem> item = itemClass->Create(keychain, record.Uuid);
        item->SetOverview(record, false);
        AddItem(std::move(item));
    }
}

void TLmCustomCategory::RaiseNoLoad(const char* className) const
{
    // The message is the class and the method, for example "TLmAll.Load".
    throw ELockmere(QStringLiteral("%1.%2").arg(QString::fromLatin1(className), QStringLiteral("Load")));
}

// ---- TLmCustomSystemCategory ----

TLmCustomSystemCategory::TLmCustomSystemCategory(TLmCategories* categories, TFillRowEvent fillRow,
                                                 TLmColumns columns, const QString& caption,
                                                 bool storesSortColumn)
    : TLmCustomCategory(categories), m_captionText(caption), m_onFillRow(std::move(fillRow)),
      m_storesSortColumn(storesSortColumn)
{
    // The caption limit is applied again because columns can reach this constructor without
    // passing through MakeColumn.
    for (TLmColumn& column : columns)
        column.Caption.truncate(255);
    m_columns = std::move(columns);
    // Has to follow the assignment of m_columns: with no columns yet, the stored Descending flag
    // would find no place and be lost.
    if (m_storesSortColumn)
        ReadSortSettings(m_captionText);
}

void TLmCustomSystemCategory::Clear()
{
    TLmCustomCategory::Clear();
    // Unknown rather than 0: an emptied list says nothing about the vault, so the next Count(true)
    // of a kind list asks the keychain again.
    m_itemsCount = -1;
}

void TLmCustomSystemCategory::SetSortColumn(int index)
{
    if (index == m_sortColumn)
        return;
    m_sortColumn = index;
    if (m_storesSortColumn)
        WriteSortColumn(m_captionText);
}

void TLmCustomSystemCategory::FillListItem(int index, ILmListRow* row, bool skipBar)
{
    TLmCustomCategory::FillListItem(index, row, skipBar);
    // Runs after the base row, which empties the sub-items. It is called even when the index has
    // no item, so the filler has to check GetItem itself.
    if (m_onFillRow && row)
        m_onFillRow(*this, index, skipBar, *row);
}

void TLmCustomSystemCategory::Load(TLmItemClass itemClass)
{
    (void)itemClass;
    RaiseNoLoad("TLmCustomSystemCategory");
}

// ---- TLmSystemCategory ----

TLmSystemCategory::TLmSystemCategory(TLmCategories* categories, TFillRowEvent fillRow, TLmColumns columns,
                                     const QString& caption, TLmItemClass itemClass, bool storesSortColumn)
    : TLmCustomSystemCategory(categories, std::move(fillRow), std::move(columns), caption, storesSortColumn),
      m_itemClass(itemClass)
{
}

void TLmSystemCategory::RefreshKinds(int kind, bool exact, QStringView search, bool deep)
{
    // Only the list: the parent's Clear would mark the count as not yet known.
    TLmCustomCategory::Clear(); // NOLINT(bugprone-parent-virtual-call)
    // Set before the early return, so a category without a class ends up with a known count of 0.
    m_itemsCount = 0;
    if (!m_itemClass)
        return;
    TKeychain* keychain = GetKeychain();
    TLmOverviews records;
    keychain->GetOverviewsByTypes(KindBit(kind), exact, records);
    // Taken before the search is applied: with 12 records of which 3 match, the list holds 3 items
    // and the count is 12.
    m_itemsCount = int(records.size());
    for (TLmOverview& record : records)
        if (keychain->ItemMatches(record, search, deep)) {
            // The item is made from the category's class, not from the record's kind, which lets
            // several single-kind categories share one class, as the wallet group does.
            std::unique_ptr<TLmItem> item = m_itemClass->Create(keychain, record.Uuid);
            item->SetOverview(record, false);
            AddItem(std::move(item));
        }
}

void TLmSystemCategory::Refresh(QStringView search, bool deep)
{
    // Without a class nothing is touched, not even the old list and count.
    if (m_itemClass)
        RefreshKinds(m_itemClass->Kind, false, search, deep);
}

int TLmSystemCategory::Count(bool useCached)
{
    // Without a class there is nothing to ask the keychain for, so the present value is returned
    // even when a recount was wanted, and it may be -1.
    if ((m_itemsCount == -1 || !useCached) && m_itemClass)
        m_itemsCount = GetKeychain()->CountCategoryItems(m_itemClass->Kind, false);
    return m_itemsCount;
}

bool TLmSystemCategory::CountStep(const QDeadlineTimer& deadline)
{
    if (!m_itemClass)
        return true;
    const std::optional<int> count =
        GetKeychain()->CountCategoryItemsStep(m_itemClass->Kind, false, deadline);
    // No value means the deadline passed before the count was complete: the cached number stays as
    // it was and the caller has to call again.
    if (count)
        m_itemsCount = *count;
    return count.has_value();
}

// ---- TLmSystemCategory4 ----

TLmSystemCategory4::TLmSystemCategory4(TLmCategories* categories, TFillRowEvent fillRow, TLmColumns columns,
                                       TLmItemClass itemClass, int kind)
    : TLmSystemCategory(categories, std::move(fillRow), std::move(columns), CategoryDisplayName(kind),
                        itemClass),
      m_kind(kind)
{
}

void TLmSystemCategory4::Refresh(QStringView search, bool deep)
{
    // Goes by m_kind and not by the class's own kind, because the members of a group share one
    // class; exact matching keeps their lists apart.
    RefreshKinds(m_kind, true, search, deep);
}

int TLmSystemCategory4::Count(bool useCached)
{
    // No test for a class as in the parent: the count depends on the kind alone.
    if (m_itemsCount == -1 || !useCached)
        m_itemsCount = GetKeychain()->CountCategoryItems(m_kind, true);
    return m_itemsCount;
}

bool TLmSystemCategory4::CountStep(const QDeadlineTimer& deadline)
{
    const std::optional<int> count = GetKeychain()->CountCategoryItemsStep(m_kind, true, deadline);
    if (count)
        m_itemsCount = *count;
    return count.has_value();
}

// ---- TLmSecurityAudit ----

TLmSecurityAudit::TLmSecurityAudit(TLmCategories* categories, TFillRowEvent fillRow, TLmColumns columns,
                                   const QString& caption, TLmItemClass itemClass, const QByteArray& name,
                                   bool storesSortColumn)
    : TLmSystemCategory(categories, std::move(fillRow), std::move(columns), caption, itemClass,
                        storesSortColumn),
      m_name(name)
{
}

int TLmSecurityAudit::Count(bool useCached)
{
    (void)useCached;
    // Clear puts the count back to -1, which reads as 0 here until the next refresh.
    return std::max(m_itemsCount, 0);
}

TLmOverviews TLmSecurityAudit::StartAudit()
{
    // Only the list: the parent's Clear would mark the count as not yet known.
    TLmCustomCategory::Clear(); // NOLINT(bugprone-parent-virtual-call)
    // AddLogin does not raise this count, so a derived Refresh that starts here must set it
    // itself.
    m_itemsCount = 0;
    TLmOverviews records;
    GetKeychain()->GetOverviewsByTypes(KindBit(LoginKind), false, records);
    return records;
}

TLmItem* TLmSecurityAudit::AddLogin(const TLmOverview& record)
{
    auto login = std::make_unique<TLmLogin>(GetKeychain(), record.Uuid);
    login->SetOverview(record, false);
    // Taken before the move, which leaves `login` null. The list owns the object, so the pointer
    // is good only until the list is cleared.
    TLmItem* added = login.get();
    AddItem(std::move(login));
    return added;
}

// ---- TLmFavorites ----

TLmFavorites::TLmFavorites(TLmCategories* categories, TFillRowEvent fillRow, TLmColumns columns,
                           const QString& caption)
    : TLmSecurityAudit(categories, std::move(fillRow), std::move(columns), caption, nullptr, "Favorites",
                       false)
{
}

void TLmFavorites::Refresh(QStringView search, bool deep)
{
    // Only the list: the parent's Clear would mark the count as not yet known.
    TLmCustomCategory::Clear(); // NOLINT(bugprone-parent-virtual-call)
    m_itemsCount = 0;
    TKeychain* keychain = GetKeychain();
    TLmOverviews records;
    keychain->GetOverviews(lmLive, records);
    // The positions are asked of the format item by item, so once per state of the vault.
    std::optional<TLmCategoryFacts::TListedRecords>& favourites = Categories()->Facts().Favourites();
    // This check proves that the stored positions still point at the same records. A change of the
    // favourite order alone would pass it, so the facts must already be those of the vault's
    // present state.
    if (!favourites || !TLmCategoryFacts::StillListed(*favourites, records)) {
        favourites = TLmCategoryFacts::TListedRecords{};
        favourites->Of = records.size();
        TCloudKeychainFormat* format = keychain->GetFormat();
        QHash<QByteArray, qint64> positions;
        // When the positions can be had in one pass, the hash answers for every record; otherwise
        // the format is asked record by record.
        const bool inOnePass = keychain->GetFavePositions(positions);
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (records[i].Kind == FolderKind)
                continue;
            // A uuid missing from the hash gives 0, which counts as no favourite, like any value
            // below 1.
            const qint64 fave =
                inOnePass ? positions.value(records[i].Uuid) : format->ItemFaveIndex(records[i].Uuid);
            if (fave > 0)
                favourites->Records.push_back({int(i), records[i].Uuid, fave});
        }
        // Stable, so equal positions keep the listing's order: A at 20, B at 10 and C at 10 come
        // out as B, C, A.
        std::stable_sort(favourites->Records.begin(), favourites->Records.end(),
                         [](const auto& a, const auto& b) { return a.Order < b.Order; });
    }
    // Counts every favourite, including those the search or a missing class keeps out of the list
    // below.
    m_itemsCount = int(favourites->Records.size());
    for (const TLmCategoryFacts::TListed& favourite : favourites->Records) {
        // The position is within range: either StillListed has just checked it or the pass above
        // took it from these same records.
        TLmOverview& record = records[std::size_t(favourite.Position)];
        if (ItemClassOfKind(record.Kind) && keychain->ItemMatches(record, search, deep))
            AddItem(CreateItemFromOverview(keychain, record, false));
    }
}

int TLmFavorites::Count(bool useCached)
{
    // Unlike the parent's, this count can be worked out without a refresh, so -1 leads to a real
    // count and not to 0.
    if (m_itemsCount == -1 || !useCached)
        m_itemsCount = GetKeychain()->CountFavourites();
    return m_itemsCount;
}

bool TLmFavorites::CountStep(const QDeadlineTimer& deadline)
{
    const std::optional<int> count = GetKeychain()->CountFavouritesStep(deadline);
    if (count)
        m_itemsCount = *count;
    return count.has_value();
}

// ---- TLmCustomFolder ----

TLmCustomFolder::TLmCustomFolder(TLmCategories* categories) : TLmCustomCategory(categories)
{
    // Virtual calls in a constructor do not reach derived classes, so a folder with other columns
    // has to run its own InitColumns again, as TLmAll does.
    TLmCustomFolder::InitColumns();
}

void TLmCustomFolder::InitColumns()
{
    m_columns = {MakeColumn(Translate(LM_TR_NOOP("Title")), TLmDataType::dtString),
                 MakeColumn(Translate(LM_TR_NOOP("Location")), TLmDataType::dtString),
                 MakeColumn(Translate(LM_TR_NOOP("Type")), TLmDataType::dtString),
                 MakeColumn(Translate(LM_TR_NOOP("Modified")), TLmDataType::dtDate)};
}

void TLmCustomFolder::FillListItem(int index, ILmListRow* row, bool skipBar)
{
    TLmCustomCategory::FillListItem(index, row, skipBar);
    TLmItem* item = GetItem(index);
    if (!item || !row)
        return;
    // The order must be that of InitColumns: the caption is column 0, so these three land in
    // columns 1 to 3.
    row->AddSubItem(item->GetLocationKey());
    row->AddSubItem(item->GetKindName());
    row->AddSubItem(FormatUpdateTime(item->GetUpdated()));
}

// ---- TLmSystemFolder ----

TLmSystemFolder::TLmSystemFolder(TLmCategories* categories, const QString& caption)
    : TLmCustomFolder(categories), m_caption(caption)
{
    InitSortColumn();
}

void TLmSystemFolder::InitSortColumn()
{
    ReadSortSettings(m_caption);
}

void TLmSystemFolder::SetSortColumn(int index)
{
    if (index == m_sortColumn)
        return;
    m_sortColumn = index;
    WriteSortColumn(m_caption);
}

// ---- TLmAll ----

TLmAll::TLmAll(TLmCategories* categories) : TLmSystemFolder(categories, Translate(LM_TR_NOOP("All")))
{
    // The base constructors set up just the four common columns and read the sort settings against
    // them. Both steps are repeated so that a stored sort by column 4, the folder name, finds its
    // column and gets its Descending flag.
    TLmAll::InitColumns();
    InitSortColumn();
}

void TLmAll::InitColumns()
{
    // Assigns the whole column list anew, so calling this again does not add a second folder
    // column.
    TLmCustomFolder::InitColumns();
    if (ReadSettingBool(siShowFolderName))
        m_columns.push_back(MakeColumn(Translate(LM_TR_NOOP("Folder Name")), TLmDataType::dtString));
}

void TLmAll::RebuildColumns()
{
    InitColumns();
    InitSortColumn();
    // With the folder column gone the columns are 0 to 3, so a stored 4 falls back to 0. The base
    // setter leaves the stored 4 in place, and it applies again once the column is back.
    if (SortColumn() >= int(m_columns.size()))
        TLmCustomCategory::SetSortColumn(0);
}

void TLmAll::FillListItem(int index, ILmListRow* row, bool skipBar)
{
    TLmCustomFolder::FillListItem(index, row, skipBar);
    TLmItem* item = GetItem(index);
    // InitColumns goes by the same setting, so after a change RebuildColumns has to run before
    // rows are filled, or sub-items and columns would differ in number.
    if (item && row && ReadSettingBool(siShowFolderName))
        row->AddSubItem(FolderTitle(item->GetFolderUUID()));
}

QString TLmAll::FolderTitle(const QByteArray& folderUuid) const
{
    if (folderUuid.isEmpty())
        return {};
    const QString cached = Categories()->FolderName(folderUuid);
    // Tests for null and not for empty: a cached title that is empty is an answer too and needs no
    // lookup.
    if (!cached.isNull())
        return cached;
    TLmOverview folder;
    // Just live folders are searched, so an item whose folder is in the trash shows an empty cell.
    // A miss is not cached and is looked up again next time.
    if (!GetKeychain()->FindOverviewByUuid(folderUuid, folder, lmLive))
        return {};
    Categories()->SetFolderName(folderUuid, folder.Title);
    return folder.Title;
}

void TLmAll::Load(TLmItemClass itemClass)
{
    (void)itemClass;
    RaiseNoLoad("TLmAll");
}

void TLmAll::Refresh(QStringView search, bool deep)
{
    Clear();
    TLmOverviews records;
    GetKeychain()->GetOverviews(lmLive, records);
    AddMatching(records, search, deep);
}

// ---- TLmUnassigned ----

TLmUnassigned::TLmUnassigned(TLmCategories* categories)
    : TLmSystemFolder(categories, Translate(LM_TR_NOOP("Unassigned")))
{
}

void TLmUnassigned::Load(TLmItemClass itemClass)
{
    Clear();
    if (!itemClass)
        return;
    TLmOverviews records;
    // The empty uuid in place of a folder's asks for the items that are in no folder.
    GetKeychain()->GetFolderOverviews(itemClass->Kind, false, records, lmLive, {});
    AddAll(records, itemClass);
}

void TLmUnassigned::Refresh(QStringView search, bool deep)
{
    Clear();
    TLmOverviews records;
    GetKeychain()->GetFolderItems({}, records);
    AddMatching(records, search, deep);
}

// ---- TLmTrash ----

TLmTrash::TLmTrash(TLmCategories* categories) : TLmSystemFolder(categories, Translate(LM_TR_NOOP("Trash"))) {}

void TLmTrash::Load(TLmItemClass itemClass)
{
    (void)itemClass;
    RaiseNoLoad("TLmTrash");
}

void TLmTrash::Refresh(QStringView search, bool deep)
{
    Clear();
    TLmOverviews records;
    GetKeychain()->GetOverviews(lmTrashed, records);
    AddMatching(records, search, deep);
}

void TLmTrash::Empty()
{
    TKeychain* keychain = GetKeychain();
    TLmOverviews records;
    // The trash is listed afresh and not taken from m_items, so items hidden by a search are
    // erased as well.
    keychain->GetOverviews(lmTrashed, records);
    TCloudKeychainFormat& format = *keychain->GetFormat();
    for (const TLmOverview& record : records) {
        if (record.Kind == FolderKind)
            continue;
        if (std::unique_ptr<TLmItem> item = CreateItemFromOverview(keychain, record, false)) {
            item->Erase();
            continue;
        }
        // A kind without a class: its files go all the same, and tervakeychain erases it.
        format.DeleteItemIcon(record.Uuid);
        TLmAttachments attachments;
        // lmAll takes in trashed attachments as well as live ones, so that none is left behind
        // without its item.
        if (format.GetAttachments(record.Uuid, lmAll, attachments) > 0)
            for (const TLmAttachment& attachment : attachments)
                format.DeleteAttachment(attachment);
        if (!format.IsCloudKeychain())
            if (auto* eraser = dynamic_cast<IItemEraseFormat*>(&format))
                eraser->EraseItem(record.Uuid);
    }
    Clear();
}

// ---- TLmUserFolder ----

TLmUserFolder::TLmUserFolder(TLmCategories* categories, const QString& title, const QByteArray& parentUuid,
                             const QByteArray& uuid)
    : TLmCustomFolder(categories), m_uuid(uuid), m_title(title), m_parentUuid(parentUuid)
{
    // Puts the title into the name cache, which spares TLmAll a lookup for items in this folder.
    if (categories)
        categories->SetFolderName(uuid, title);
    ReadSortSettings(FolderKey(m_uuid));
}

// Defined here because TLmUserFolders is still incomplete where the header declares this class,
// and the unique_ptr needs the full type to destroy it.
TLmUserFolder::~TLmUserFolder() = default;

void TLmUserFolder::SetSortColumn(int index)
{
    if (index == m_sortColumn)
        return;
    m_sortColumn = index;
    WriteSortColumn(FolderKey(m_uuid));
}

TLmUserFolders& TLmUserFolder::GetSubFolders()
{
    // The new list is empty and nothing is fetched here; LoadChildren fills it.
    if (!m_subFolders)
        m_subFolders = std::make_unique<TLmUserFolders>(Categories());
    return *m_subFolders;
}

void TLmUserFolder::SaveFolder(bool trashed)
{
    // Writes the whole record from the fields, so a setter has to change its field before calling
    // this.
    GetKeychain()->GetFormat()->SaveFolder(m_uuid, m_parentUuid, QDateTime::currentSecsSinceEpoch(), trashed,
                                           m_title);
}

void TLmUserFolder::SetTitle(const QString& title)
{
    if (title == Caption())
        return;
    Categories()->SetFolderName(m_uuid, title);
    m_title = title;
    SaveFolder(false);
}

void TLmUserFolder::SetParent(const QByteArray& parentUuid)
{
    if (parentUuid == m_parentUuid)
        return;
    m_parentUuid = parentUuid;
    SaveFolder(false);
}

// Clears the objects in memory, down through the loaded sub-folders, and saves nothing; that is
// Delete's part. The uuid stays, because Delete still needs it for its last save.
void TLmUserFolder::Trashed()
{
    m_title.clear();
    m_parentUuid.clear();
    Categories()->SetFolderName(m_uuid, {});
    if (m_subFolders)
        for (const auto& folder : m_subFolders->m_folders)
            folder->Trashed();
}

void TLmUserFolder::Delete()
{
    TKeychain* keychain = GetKeychain();
    TCloudKeychainFormat& format = *keychain->GetFormat();
    // Taken once, so all folders trashed together are saved with the same time.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // The vault's own tree, not what happens to be loaded: a live folder left under a trashed
    // one would drop out of the tree.
    QSet<QByteArray> seen{m_uuid.toUpper()};
    // A stack of folders whose children are still to be fetched. If A holds B and C, and B holds A
    // again, A pushes B and C, C is popped and saved, then B finds A already seen, and the loop
    // ends. The uuids are compared in upper case, so a difference in case cannot restart the ring.
    std::vector<QByteArray> pending{m_uuid};
    while (!pending.empty()) {
        // Moved out first, because pop_back destroys the element.
        const QByteArray parent = std::move(pending.back());
        pending.pop_back();
        TLmOverviews children;
        keychain->GetFolderOverviews(FolderKind, true, children, lmLive, parent);
        for (const TLmOverview& child : children)
            if (!seen.contains(child.Uuid.toUpper())) {
                seen.insert(child.Uuid.toUpper());
                pending.push_back(child.Uuid);
            }
        // The folder being deleted is left out here and saved after the loop. The others lose
        // title and parent as they are trashed, which is why their children are fetched before the
        // save.
        if (parent != m_uuid) {
            format.SaveFolder(parent, {}, now, true, {});
            Categories()->SetFolderName(parent, {});
        }
    }
    Trashed();
    format.SaveFolder(m_uuid, {}, now, true, {});
}

void TLmUserFolder::Load(TLmItemClass itemClass)
{
    Clear();
    if (!itemClass)
        return;
    TLmOverviews records;
    GetKeychain()->GetFolderOverviews(itemClass->Kind, false, records, lmLive, m_uuid);
    AddAll(records, itemClass);
}

void TLmUserFolder::Refresh(QStringView search, bool deep)
{
    Clear();
    TLmOverviews records;
    GetKeychain()->GetFolderItems(m_uuid, records);
    AddMatching(records, search, deep);
}

// ---- TLmUserFolders ----

TKeychain* TLmUserFolders::GetKeychain() const
{
    return m_categories ? m_categories->Keychain() : nullptr;
}

TLmUserFolder* TLmUserFolders::GetFolder(int index) const
{
    return index >= 0 && index < Count() ? m_folders[std::size_t(index)].get() : nullptr;
}

void TLmUserFolders::Load()
{
    // Holds the path from the top level down to the folder being read, not every folder seen.
    QSet<QByteArray> ancestors;
    LoadChildren({}, ancestors);
}

void TLmUserFolders::Clear()
{
    for (const auto& folder : m_folders)
        if (folder->m_subFolders)
            folder->m_subFolders->Clear();
    m_folders.clear();
}

void TLmUserFolders::LoadChildren(const QByteArray& parentUuid, QSet<QByteArray>& ancestors)
{
    Clear();
    TLmOverviews entries;
    GetKeychain()->GetFolderOverviews(FolderKind, true, entries, lmLive, parentUuid);
    m_folders.reserve(entries.size());
    for (const TLmOverview& entry : entries) {
        auto folder =
            std::make_unique<TLmUserFolder>(m_categories, entry.Title, entry.FolderUuid, entry.Uuid);
        // A folder that is its own ancestor would recurse for ever.
        const QByteArray key = entry.Uuid.toUpper();
        // A folder without children gets no sub-folder list at all, so HasSubFolderList stays
        // false for it.
        if (entry.HasChildren && !ancestors.contains(key)) {
            // Added for the descent and removed after it, so a folder is stopped only below
            // itself. If A holds B and B holds A, the inner A is still listed under B but not
            // opened again.
            ancestors.insert(key);
            folder->GetSubFolders().LoadChildren(entry.Uuid, ancestors);
            ancestors.remove(key);
        }
        m_folders.push_back(std::move(folder));
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Stable, so titles that compare equal, such as "Work" and "work", keep the order the vault
    // gave them. Only the pointers move; the folder objects stay where they are.
    std::stable_sort(m_folders.begin(), m_folders.end(), [&](const auto& a, const auto& b) {
        return collator.compare(a->Caption(), b->Caption()) < 0;
    });
}

// ---- TLmMultiCategory ----

TLmMultiCategory::~TLmMultiCategory() = default;

TLmSystemCategory4* TLmMultiCategory::GetCategory(int kind)
{
    for (const auto& member : m_members)
        if (member->Kind() == kind)
            return member.get();
    return nullptr;
}

void TLmMultiCategory::ClearAll()
{
    // Empties the lists and counts but keeps the members, so pointers handed out by GetCategory
    // remain good.
    for (const auto& member : m_members)
        member->Clear();
}

TLmSystemCategory4* TLmMultiCategory::GetOrCreate(int kind, TLmItemClass itemClass,
                                                  const TLmCustomSystemCategory::TFillRowEvent& fillRow)
{
    // The qualified name picks the base lookup. The overrides of GetCategory call this method, so
    // a virtual call here would recurse without end.
    if (TLmSystemCategory4* member = TLmMultiCategory::GetCategory(kind))
        return member;
    TLmColumns columns{MakeColumn(Translate(LM_TR_NOOP("Title")), TLmDataType::dtString),
                       MakeColumn(Translate(LM_TR_NOOP("Type")), TLmDataType::dtString),
                       MakeColumn(Translate(LM_TR_NOOP("Modified")), TLmDataType::dtDate)};
    m_members.push_back(
        std::make_unique<TLmSystemCategory4>(m_categories, fillRow, std::move(columns), itemClass, kind));
    // The vector holds owning pointers, so this address stays good when later members make it
    // grow.
    return m_members.back().get();
}

TLmSystemCategory4* TLmWallet4::GetCategory(int kind)
{
    // Makes the member on the first request, so the result is not null as it can be in the base.
    // The kind is not checked: any number passed gets a member with the wallet class.
    return GetOrCreate(kind, ItemClassOfKind(TLmWalletItem::ClassKind), &TLmCategories::FillKindRow);
}

TLmSystemCategory4* TLmAccounts4::GetCategory(int kind)
{
    // Works like the wallet group, with the account class for whatever kind is passed.
    return GetOrCreate(kind, ItemClassOfKind(TLmAccountItem::ClassKind), &TLmCategories::FillKindRow);
}

} // namespace lm
