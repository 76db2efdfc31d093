// The rules of the main window's panes that need no window.
#include "shell/uPaneRules.h"

#include "foundation/uHTTP.h"

#include <QHash>

#include <algorithm>

namespace lm {

const std::vector<int>& WalletRowKinds()
{
    static const std::vector<int> kinds{2, 7, 21, 22, 23, 24, 25, 26};
    return kinds;
}

// Kind 8 stands between 18 and 19, so the sequence is an order of its own and must not be sorted
// by number.
const std::vector<int>& AccountsRowKinds()
{
    static const std::vector<int> kinds{11, 12, 13, 14, 15, 16, 17, 18, 8, 19, 20};
    return kinds;
}

// Builds the list from top to bottom, so the order of the pushes is the order of the rows. Logins,
// Software, Secure Notes and Identities are added without a condition, so the result has at least
// four rows whatever the settings say. With Wallet off, and of its kinds only 7 and 22 supported
// and in use, the single crWallet row gives way to {crWalletKind, 7} and {crWalletKind, 22} in the
// same place.
std::vector<TCategoryRowEntry> CategoryListOrder(const TCategoryListSettings& settings,
                                                 const std::function<bool(int)>& supportsKind,
                                                 const std::function<int(int)>& kindCount)
{
    std::vector<TCategoryRowEntry> rows;
    // supportsKind is asked first, so kindCount is not called for a kind the vault's format cannot
    // store.
    auto addKinds = [&](const std::vector<int>& kinds, TCategoryRow row) {
        for (int kind : kinds)
            if (supportsKind(kind) && kindCount(kind) > 0)
                rows.push_back({row, kind});
    };
    if (settings.Favorites)
        rows.push_back({TCategoryRow::crFavorites});
    rows.push_back({TCategoryRow::crLogins});
    if (settings.Wallet)
        rows.push_back({TCategoryRow::crWallet});
    else
        addKinds(WalletRowKinds(), TCategoryRow::crWalletKind);
    if (settings.Accounts)
        rows.push_back({TCategoryRow::crAccounts});
    else
        addKinds(AccountsRowKinds(), TCategoryRow::crAccountsKind);
    rows.push_back({TCategoryRow::crSoftware});
    rows.push_back({TCategoryRow::crSecureNotes});
    rows.push_back({TCategoryRow::crIdentities});
    if (settings.GeneratedPasswords)
        rows.push_back({TCategoryRow::crGeneratedPasswords});
    if (settings.WeakPasswords)
        rows.push_back({TCategoryRow::crWeakPasswords});
    if (settings.DuplicatedPasswords)
        rows.push_back({TCategoryRow::crDuplicatedPasswords});
    if (settings.Heartbleed)
        rows.push_back({TCategoryRow::crHeartbleed});
    if (settings.Beaconry)
        rows.push_back({TCategoryRow::crBeaconry});
    return rows;
}

QString CategoryRowText(const QString& caption, bool showCounts, int count)
{
    if (showCounts && count >= 1)
        return QStringLiteral("%1 (%2)").arg(caption).arg(count);
    return caption;
}

// Folder identifiers match whatever the case of their letters. Two empty ones match as well, and
// CanMoveFolder relies on that for the top level.
static bool SameFolder(const QByteArray& a, const QByteArray& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Refuses drops that would change nothing, so its cases mirror those of ApplyItemDrop and the two
// must be changed together. Only the focused item is looked at, so ApplyItemDrop can still meet
// other dragged items that this test would have refused.
bool AcceptsItemDrop(TDropTarget target, const TDropItemState& focused, const QByteArray& targetFolder)
{
    switch (target) {
    case TDropTarget::dtCategoryRow:
        return focused.Trashed && focused.OfCategoryClass;
    case TDropTarget::dtFavoritesOrAudit:
        return false;
    case TDropTarget::dtUnassigned:
        return !focused.FolderUuid.isEmpty() || focused.Trashed;
    case TDropTarget::dtTrash:
        return !focused.Trashed;
    // A trashed item keeps its FolderUuid, so it is accepted even for the folder it already names:
    // the drop then takes it out of the Trash.
    case TDropTarget::dtUserFolder:
        return focused.Trashed || !SameFolder(focused.FolderUuid, targetFolder);
    }
    return false;
}

TDropItemState ApplyItemDrop(TDropTarget target, const TDropItemState& item, const QByteArray& targetFolder)
{
    TDropItemState result = item;
    switch (target) {
    // The class is tested again for each item because AcceptsItemDrop saw only the focused one. A
    // dragged item of another class stays in the Trash.
    case TDropTarget::dtCategoryRow:
        if (item.OfCategoryClass)
            result.Trashed = false;
        break;
    case TDropTarget::dtFavoritesOrAudit:
        break;
    case TDropTarget::dtUnassigned:
        result.FolderUuid.clear();
        result.Trashed = false;
        break;
    // Only the flag changes. FolderUuid is kept, so a later drop on a category row brings the item
    // back into its former folder.
    case TDropTarget::dtTrash:
        result.Trashed = true;
        break;
    case TDropTarget::dtUserFolder:
        result.Trashed = false;
        result.FolderUuid = targetFolder;
        break;
    }
    return result;
}

// Depends on the target and the list in view alone, not on whether an item really changed.
bool RefreshAfterDrop(TDropTarget target, TCurrentList current)
{
    switch (target) {
    case TDropTarget::dtCategoryRow:
    case TDropTarget::dtTrash:
        return true;
    case TDropTarget::dtFavoritesOrAudit:
        return false;
    // The Unassigned list itself needs no refill: an item without a folder and outside the Trash
    // is not changed by this drop.
    case TDropTarget::dtUnassigned:
        return current == TCurrentList::clTrash || current == TCurrentList::clUserFolder;
    case TDropTarget::dtUserFolder:
        return current != TCurrentList::clOther;
    }
    return false;
}

// An empty list gives -1 even when nothing was selected, because the row count is tested first.
int RowAfterSelection(const std::vector<int>& selectedRows, int rowCount)
{
    if (rowCount <= 0)
        return -1;
    if (selectedRows.empty())
        return 0;
    // The selected rows may come in any order, hence the search for the highest. Of 6 rows, the
    // selection {4, 1} gives 5, and {5} gives -1.
    const int last = *std::max_element(selectedRows.begin(), selectedRows.end());
    return last + 1 < rowCount ? last + 1 : -1;
}

// A target that holds an empty identifier gives the same answer as no target: a top-level folder
// is refused because its parent is empty too, and a nested one passes since the walk below has
// nothing to climb.
bool CanMoveFolder(const QByteArray& folder, const std::optional<QByteArray>& target,
                   const std::function<QByteArray(const QByteArray&)>& parentOf)
{
    if (!target)
        return !parentOf(folder).isEmpty();
    // Dropping a folder on itself is impossible, and dropping it on its present parent would
    // change nothing.
    if (SameFolder(*target, folder) || SameFolder(*target, parentOf(folder)))
        return false;
    // The target must not lie below the folder; the walk stops on a cycle already in the data.
    QByteArray up = *target;
    // Climbs from the target to the top level. With A holding B and B holding C, moving A into C
    // visits C, B and A and is refused, while moving C into A visits only A and is allowed.
    for (int depth = 0; !up.isEmpty() && depth < 10000; ++depth) {
        if (SameFolder(up, folder))
            return false;
        up = parentOf(up);
    }
    return true;
}

// Adds to the key without clearing it, so a caller that reuses a vector has to empty it first. One
// element is added for each UTF-16 unit.
void AppendCaseInsensitiveKey(QStringView text, std::vector<char32_t>& key)
{
    // Starts at zero for each call, so a low surrogate at the start of a text is never joined to
    // the end of what the key already holds.
    char16_t last = 0;
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        char32_t full = unit;
        // The high unit of a pair is pushed as it is and the low unit becomes the folded whole
        // character: D801 DC00, which is U+10400, gives D801 and 10428.
        if (QChar::isLowSurrogate(unit) && QChar::isHighSurrogate(last))
            full = QChar::surrogateToUcs4(last, unit);
        last = unit;
        key.push_back(QChar::toCaseFolded(full));
    }
}

std::u32string CaseInsensitiveKey(QStringView text)
{
    std::vector<char32_t> key;
    AppendCaseInsensitiveKey(text, key);
    return {key.begin(), key.end()};
}

int CompareItemRows(const TItemSortRow* a, const TItemSortRow* b, int sortColumn, bool descending,
                    TLmDataType type)
{
    if (!a || !b || sortColumn < 0)
        return 0;
    const int sign = descending ? -1 : 1;
    // The title decides for column 0, for rows that lack the sorted column, and for equal dates or
    // strengths. It carries the sign too, so a descending sort also reverses the titles among
    // equals.
    int result = sign * a->Title.compare(b->Title, Qt::CaseInsensitive);
    // Columns count from 1 here while SubItems counts from 0, hence the minus one below.
    if (sortColumn > 0 && a->SubItemsHeld() >= sortColumn && b->SubItemsHeld() >= sortColumn) {
        switch (type) {
        // Replaces the title's result altogether, so equal texts give 0. The texts must be in
        // SubItems by now, even when SubItemCount was known earlier; the other two cases read only
        // numbers.
        case TLmDataType::dtString:
            result =
                sign *
                a->SubItems.at(sortColumn - 1).compare(b->SubItems.at(sortColumn - 1), Qt::CaseInsensitive);
            break;
        case TLmDataType::dtDate:
            // Descending with 100 against 200 gives -1 * -1 = 1, which puts the newer row first.
            if (a->Updated != b->Updated)
                result = sign * (a->Updated < b->Updated ? -1 : 1);
            break;
        case TLmDataType::dtPassword:
            if (a->Strength != b->Strength)
                result = sign * (a->Strength < b->Strength ? -1 : 1);
            break;
        }
    }
    return result;
}

// A link with a query is extended and one without gets its first parameter: "page?id=5" goes on
// with "&lockmrfill=", plain "page" with "?lockmrfill=".
static QString WithFill(const QString& url, const QByteArray& itemUuid)
{
    const QChar glue = url.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?');
    return url + glue + QStringLiteral("lockmrfill=") + QString::fromLatin1(itemUuid);
}

QString BuildOpenURL(const QString& url, const QByteArray& itemUuid, bool ctrlHeld)
{
    if (!ctrlHeld && !itemUuid.isEmpty() && TLmHTTP::IsWebURL(url))
        return WithFill(url, itemUuid);
    return url;
}

// Unlike BuildOpenURL, adds the parameter without testing the link or the identifier, so the
// caller decides whether the location can carry it.
QString DragOutURL(const QString& location, const QByteArray& itemUuid)
{
    return WithFill(location, itemUuid);
}

// Zero marks an item that is no favourite yet. The result has the length and order of the input:
// with a highest position of 5000, {0, 3000, 0} becomes {6000, 3000, 7000}.
std::vector<qint64> NextFavoriteIndexes(qint64 maxIndex, const std::vector<qint64>& current)
{
    std::vector<qint64> result;
    result.reserve(current.size());
    qint64 next = maxIndex;
    for (qint64 index : current) {
        if (index != 0) {
            result.push_back(index);
        } else {
            next += 1000;
            result.push_back(next);
        }
    }
    return result;
}

QString DeleteQuestion(const QStringList& titles, bool permanent, bool anyTrashed)
{
    // Message boxes show an ampersand as it is, so the title needs no doubling here.
    const QString what = titles.size() == 1 ? titles.front() : QStringLiteral("%1 items").arg(titles.size());
    // A single trashed item among the selected ones is enough for the permanent wording, as the
    // question covers them all at once.
    if (permanent || anyTrashed)
        return QStringLiteral("%1 will be permanently deleted. You cannot undo this action. Proceed?")
            .arg(what);
    return QStringLiteral("%1 will be moved to Trash. Proceed?").arg(what);
}

TAlertBarText AlertBarFor(bool auditSelected, int auditCount, const QString& search, int rowCount)
{
    // A search without hits wins over the audit message. An empty list without a search shows no
    // bar unless an audit is selected and has found nothing.
    if (search.isEmpty() || rowCount > 0) {
        if (auditSelected && auditCount == 0)
            return {true, QStringLiteral("Congratulations! You do not have any vulnerable items."), true};
        return {};
    }
    return {true, QStringLiteral("No items match your search."), true};
}

TAlertBarText AlertBarForItem(const QString& alertText)
{
    // Cuts the text to 256 UTF-16 units; an empty text hides the bar.
    return {!alertText.isEmpty(), alertText.left(256), false};
}

QString ShareCategoryCode(int kind)
{
    static const QHash<int, QString> codes{
        {0, QStringLiteral("099")},  {1, QStringLiteral("001")},  {2, QStringLiteral("002")},
        {3, QStringLiteral("003")},  {4, QStringLiteral("004")},  {5, QStringLiteral("005")},
        {6, QStringLiteral("100")},  {7, QStringLiteral("101")},  {8, QStringLiteral("102")},
        {10, QStringLiteral("111")}, {11, QStringLiteral("111")}, {19, QStringLiteral("109")},
        {20, QStringLiteral("110")}, {21, QStringLiteral("107")}, {22, QStringLiteral("105")},
        {23, QStringLiteral("106")}, {24, QStringLiteral("103")}, {25, QStringLiteral("108")},
        {26, QStringLiteral("104")},
    };
    // Kinds without an entry, such as 9 and 12 to 18, share the code of kind 1. Kinds 10 and 11
    // share one too, so a code cannot be turned back into a kind.
    return codes.value(kind, QStringLiteral("001"));
}

TShowCategoryResult ShowCategorySelection(int identifiedRow, int flags, int rowCount, bool selectFirst)
{
    TShowCategoryResult result;
    if (identifiedRow >= 0 && identifiedRow < rowCount) {
        // scSelect wins when both flags are set, since a selected row is scrolled to anyway.
        if (flags & scSelect)
            result.SelectedRow = identifiedRow;
        else if (flags & scScroll)
            result.ScrollRow = identifiedRow;
    }
    if (result.SelectedRow < 0 && rowCount > 0 && selectFirst)
        result.SelectedRow = 0;
    // The scroll row follows the selection, including one made by selectFirst: scScroll for row 4
    // with selectFirst on ends with both at row 0. Without a selected row Focus stays false.
    if (result.SelectedRow >= 0) {
        result.ScrollRow = result.SelectedRow;
        result.Focus = (flags & scFocus) != 0;
    }
    return result;
}

void ApplyColumnRole(QStringList& selections, int changed)
{
    // A list that was just emptied, or an index outside the lists, takes nothing from the others.
    if (changed < 0 || changed >= selections.size() || selections.at(changed).isEmpty())
        return;
    for (int i = 0; i < selections.size(); ++i)
        if (i != changed && selections.at(i).compare(selections.at(changed), Qt::CaseInsensitive) == 0)
            selections[i].clear();
}

bool ColumnsComplete(const QStringList& selections)
{
    // A list beyond the end counts as empty, so fewer than three selections are no error.
    auto has = [&](int i) { return i < selections.size() && !selections.at(i).isEmpty(); };
    return has(0) && (has(1) || has(2));
}

TItemPopupState ItemPopupState(const TItemPopupInput& in)
{
    TItemPopupState s;
    // Without a selected item every entry stays off.
    if (!in.Selected)
        return s;
    s.Open = s.OpenIn = in.Openable;
    s.OpenPerUrl = in.LoginUrlCount > 1;
    s.OpenDefault = in.DoubleClick > 0;
    // The Trash turns off editing alone; the other entries do not depend on it.
    s.Edit = !in.Trashed;
    s.Delete = s.Share = s.Favorite = s.SelectIcon = true;
    s.Unmark = in.Favorite;
    s.AddAttachment = in.HasAttachmentList;
    s.DeleteIcon = in.HasCustomIcon;
    s.MoveVisible = in.FavoritesUnsorted;
    // The ends of the list switch off one direction each, so the only row of a list shows both
    // entries disabled. Row -1 disables both as well.
    s.MoveUp = s.MoveVisible && in.Row > 0;
    s.MoveDown = s.MoveVisible && in.Row >= 0 && in.Row + 1 < in.RowCount;
    return s;
}

TFolderPopupState FolderPopupState(bool unlocked, bool userFolderSelected, bool trashSelected)
{
    TFolderPopupState s;
    s.Add = unlocked;
    // Built on Add, so a locked vault leaves these off whatever is selected.
    s.Delete = s.Rename = s.Add && userFolderSelected;
    s.EmptyTrash = unlocked && trashSelected;
    return s;
}

} // namespace lm
