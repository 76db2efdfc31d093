// The rules of the main window's panes that need no window: the category list's order, what a
// drop of item rows onto a category or folder does, which folder moves are allowed, the item
// list's comparison, the opened link, favourite positions, the delete question, the alert bar,
// the share record's category code and the column dialog's one-role rule.
#pragma once

#include "vault/uCategoryLists.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lm {

// The rows of the category list, in their order.
enum class TCategoryRow {
    crFavorites,
    crLogins,
    crWallet,
    crWalletKind,
    crAccounts,
    crAccountsKind,
    crSoftware,
    crSecureNotes,
    crIdentities,
    crGeneratedPasswords,
    crWeakPasswords,
    crDuplicatedPasswords,
    crHeartbleed,
    crBeaconry
};
struct TCategoryRowEntry
{
    TCategoryRow Row;
    int Kind = -1; // the kind of a per-kind row
    bool operator==(const TCategoryRowEntry&) const = default;
};
struct TCategoryListSettings
{
    bool Favorites = true;           // setting 43
    bool Wallet = true;              // setting 33
    bool Accounts = true;            // setting 34
    bool GeneratedPasswords = true;  // setting 36
    bool WeakPasswords = true;       // setting 37
    bool DuplicatedPasswords = true; // setting 39
    bool Heartbleed = true;          // setting 40
    bool Beaconry = true;            // setting 41
};
// The per-kind rows, in their fixed order.
const std::vector<int>& WalletRowKinds();
const std::vector<int>& AccountsRowKinds();
// Without the combined Wallet or Accounts row, a kind gets its own row when the vault's format
// stores it and it has items.
std::vector<TCategoryRowEntry> CategoryListOrder(const TCategoryListSettings& settings,
                                                 const std::function<bool(int)>& supportsKind,
                                                 const std::function<int(int)>& kindCount);
// The category list's height: 28 pixels a row.
inline int CategoryListHeight(int rows)
{
    return rows * 28;
}
// "%s (%d)" with counts on and at least one item, else the caption.
QString CategoryRowText(const QString& caption, bool showCounts, int count);

// Where item rows are dropped.
enum class TDropTarget {
    dtCategoryRow,      // a category row other than Favorites and the audits
    dtFavoritesOrAudit, // never accepts
    dtUnassigned,
    dtTrash,
    dtUserFolder
};
struct TDropItemState
{
    bool Trashed = false;
    QByteArray FolderUuid;
    // The item belongs to the target category's item class (category rows only).
    bool OfCategoryClass = false;
    bool operator==(const TDropItemState&) const = default;
};
// Whether the target takes the drop, judged on the focused row's item.
bool AcceptsItemDrop(TDropTarget target, const TDropItemState& focused, const QByteArray& targetFolder = {});
// What the drop makes of one dragged item.
TDropItemState ApplyItemDrop(TDropTarget target, const TDropItemState& item,
                             const QByteArray& targetFolder = {});
// Whether the current list is refilled after a drop on the target (the current list being the
// Trash, Unassigned or a user folder as told).
enum class TCurrentList { clOther, clUnassigned, clTrash, clUserFolder };
bool RefreshAfterDrop(TDropTarget target, TCurrentList current);
// The row to keep in view after a refill: the one after the last selected row, none when that
// was the last row, the first row when nothing was selected; -1 for none.
int RowAfterSelection(const std::vector<int>& selectedRows, int rowCount);

// Folder moves in the tree: `parentOf` gives a folder's parent (empty at the top level). A
// target of none is the empty space below the folders (making it a top-level folder).
bool CanMoveFolder(const QByteArray& folder, const std::optional<QByteArray>& target,
                   const std::function<QByteArray(const QByteArray&)>& parentOf);

// One row of the item list as the comparison sees it.
struct TItemSortRow
{
    QString Title;
    QStringList SubItems; // column 1 onwards
    qint64 Updated = 0;
    int Strength = 0;
    // The sub-items the row has when that is known before their texts are (-1: SubItems' size).
    int SubItemCount = -1;
    int SubItemsHeld() const { return SubItemCount >= 0 ? SubItemCount : int(SubItems.size()); }
};
// A key whose plain order is the order of QString::compare with Qt::CaseInsensitive: every
// UTF-16 unit folded as that comparison folds it (a pair's low unit stands for the whole
// character), so that a sort folds each text once instead of at every comparison.
void AppendCaseInsensitiveKey(QStringView text, std::vector<char32_t>& key);
std::u32string CaseInsensitiveKey(QStringView text);
// lvItemsCompare: 0 when a row is missing or the list is unsorted (`sortColumn` < 0).
int CompareItemRows(const TItemSortRow* a, const TItemSortRow* b, int sortColumn, bool descending,
                    TLmDataType type);

// The link an item opens. Web links without Ctrl get "lockmrfill=<identifier>" so that the
// browser extension knows the login. Command links keep their placeholders: the user name and
// password travel apart from the command line (TCmdLinkValues).
QString BuildOpenURL(const QString& url, const QByteArray& itemUuid, bool ctrlHeld);
// The link of an item dragged out.
QString DragOutURL(const QString& location, const QByteArray& itemUuid);

// The favourite positions for the selected items in row order, from the vault's highest: items
// already favourites keep theirs; the others get the next 1000 each.
std::vector<qint64> NextFavoriteIndexes(qint64 maxIndex, const std::vector<qint64>& current);

// The delete question for the selected titles.
QString DeleteQuestion(const QStringList& titles, bool permanent, bool anyTrashed);

// The alert bar without an item.
struct TAlertBarText
{
    bool Visible = false;
    QString Text;
    bool Blue = false; // brand blue, else alert red
};
TAlertBarText AlertBarFor(bool auditSelected, int auditCount, const QString& search, int rowCount);
TAlertBarText AlertBarForItem(const QString& alertText);

// The category code of the share record ("categoryUUID") for an item kind.
QString ShareCategoryCode(int kind);

// ShowCategory's flags.
enum : int { scScroll = 1, scSelect = 2, scFocus = 4 };
struct TShowCategoryResult
{
    int SelectedRow = -1;
    int ScrollRow = -1;
    bool Focus = false;
};
// Given the row holding the identified item (-1 when none), the flags, the row count and setting
// 13 (select the first row).
TShowCategoryResult ShowCategorySelection(int identifiedRow, int flags, int rowCount, bool selectFirst);

// The column dialog: after a list changes to `chosen` (empty: no selection), every other list
// with the same text (case-insensitive) loses it.
void ApplyColumnRole(QStringList& selections, int changed);
// OK needs a title and a user name or a password (lists 0, 1 and 2).
bool ColumnsComplete(const QStringList& selections);

// The item popup for the selected item.
struct TItemPopupInput
{
    bool Selected = false;
    bool Trashed = false;
    bool Openable = false;          // a web, file-transfer or command location
    int LoginUrlCount = 0;          // the URLs of a login; 0 for other items
    bool HasAttachmentList = false; // the item's detail frame lists attachments
    bool Favorite = false;          // as the item's detail frame shows it
    bool HasCustomIcon = false;
    int DoubleClick = 0;            // setting 3
    bool FavoritesUnsorted = false; // the current list is Favorites without a sort column
    int Row = -1;                   // the selected row
    int RowCount = 0;
};
struct TItemPopupState
{
    bool Open = false;
    bool OpenPerUrl = false; // "Open" gets a sub-entry per URL instead of its own click
    bool OpenIn = false;
    bool OpenDefault = false; // else "Edit..." is the default entry
    bool Edit = false;
    bool Delete = false;
    bool Share = false;
    bool AddAttachment = false;
    bool Favorite = false;
    bool Unmark = false; // "Unmark as Favorite" instead of "Mark as Favorite"
    bool SelectIcon = false;
    bool DeleteIcon = false;
    bool MoveVisible = false;
    bool MoveUp = false;
    bool MoveDown = false;
};
TItemPopupState ItemPopupState(const TItemPopupInput& in);

// The folder popup: "Add" when unlocked, "Delete" and "Rename" with a user folder selected, and
// "Empty Trash" (shown only then) with the Trash selected.
struct TFolderPopupState
{
    bool Add = false;
    bool Delete = false;
    bool Rename = false;
    bool EmptyTrash = false;
};
TFolderPopupState FolderPopupState(bool unlocked, bool userFolderSelected, bool trashSelected);

} // namespace lm
