/*
 * Finds the items below a user folder, detaches them and then deletes the folder. The folder tree
 * is first flattened into a set of upper-case identifiers, and the vault's overviews are matched
 * against that set, once for the items to change and once for the live count that decides whether
 * to ask.
 */
#include "shell/uFolderDeletion.h"

#include "vault/uCategoryLists.h"
#include "vault/uItems.h"
#include "vault/uKeychain.h"

namespace lm {

namespace {

void CollectFolders(TLmUserFolder& folder, QSet<QByteArray>& uuids)
{
    // A folder seen before ends the walk, so a loop among the folders cannot recurse forever.
    if (uuids.contains(folder.Uuid().toUpper()))
        return;
    uuids.insert(folder.Uuid().toUpper());
    TLmUserFolders& subFolders = folder.GetSubFolders();
    for (int i = 0; i < subFolders.Count(); ++i)
        CollectFolders(*subFolders.GetFolder(i), uuids);
}

TLmOverviews ItemsIn(TKeychain& vault, const QSet<QByteArray>& folders, TLmListMode mode = lmAll)
{
    TLmOverviews all, inFolders;
    vault.GetOverviews(mode, all);
    for (TLmOverview& overview : all)
        // Folder records name their parent the same way; only items count.
        if (ItemClassOfKind(overview.Kind) && !overview.FolderUuid.isEmpty() &&
            folders.contains(overview.FolderUuid.toUpper()))
            inFolders.push_back(std::move(overview));
    return inFolders;
}

} // namespace

QSet<QByteArray> FolderAndSubFolders(TLmUserFolder& folder)
{
    QSet<QByteArray> uuids;
    CollectFolders(folder, uuids);
    return uuids;
}

int CountFolderItems(TLmUserFolder& folder)
{
    return int(ItemsIn(*folder.GetKeychain(), FolderAndSubFolders(folder), lmLive).size());
}

bool DeleteUserFolder(TLmUserFolder& folder, const std::function<int(const QString&)>& ask)
{
    TKeychain& vault = *folder.GetKeychain();
    const TLmOverviews items = ItemsIn(vault, FolderAndSubFolders(folder));
    // With three trashed items and no live one nothing is asked, yet all three still lose their
    // folder.
    const int answer = CountFolderItems(folder) > 0 ? ask(folder.Caption()) : 1;
    if (answer != 1 && answer != 2)
        return false;
    for (const TLmOverview& overview : items) {
        std::unique_ptr<TLmItem> item = CreateItemFromOverview(&vault, overview, false);
        if (!item)
            continue;
        // Folder and Trash state change within one modification of the item.
        item->BeginModify();
        item->SetFolderUUID({});
        if (answer == 1)
            item->SetTrashed(true);
        item->EndModify();
    }
    folder.Delete();
    return true;
}

} // namespace lm
