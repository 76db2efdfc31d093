// The main window's panes at work: the category list and folder tree filled from the open
// vault, the item list shown for the selected category with its columns, sort and search,
// and the folder and item commands that act on them.
#pragma once

#include <QByteArray>
#include <QObject>

#include <functional>
#include <memory>
#include <vector>

class QModelIndex;
class QStandardItem;

namespace lm {

class TFrmLmMain;
class TLmCustomCategory;
class TLmItem;
class TLmItemListModel;
class TLmItemSortProxy;
class TLmUserFolder;

class TLmMainPanes : public QObject
{
    Q_OBJECT
  public:
    // Takes the window's list, tree and item list over.
    explicit TLmMainPanes(TFrmLmMain& main);
    ~TLmMainPanes() override;

    void Unlocked();
    void Locked();

    void RebuildCategoryList(bool useCachedCounts);
    void RebuildFolderTree(const QByteArray& selectUuid = {});
    void RefreshCategories(bool rebuild, bool selectDefault);
    // Flags: 1 scroll the identified row into view, 2 select it, 4 focus it.
    void ShowCategory(TLmCustomCategory* category, const QByteArray& uuid, int flags);
    TLmCustomCategory* CurrentCategory() const;
    // Refreshes the current category with the search and shows it again.
    void RefreshCurrent(const QByteArray& uuid = {}, int flags = 2);

    TLmItem* SelectedItem() const;
    std::vector<TLmItem*> SelectedItems() const;
    TLmItemListModel& Items() const { return *m_items; }

    void ColumnClicked(int column);
    // Deletes a user folder after the question (`ask` stands in for it in tests).
    bool DeleteFolder(TLmUserFolder* folder);
    std::function<int(const QString&)> AskFolder;
    // Trashes or (permanent, or trashed already) erases the selected items after `confirm`.
    void DeleteSelectedItems(bool permanent);
    std::function<bool(const QString&)> ConfirmDelete;
    void SetFavoriteOfSelected(bool favorite);
    // Double click and Enter: opens the item's site when it can be opened.
    bool OpenSelected(bool ctrlHeld);
    void UpdateAlertBar(TLmItem* item);
    // Drops the selected item rows onto a row of the category list or a node of the folder tree,
    // judged on the focused row's item; whether the target took them.
    bool CanDropSelectedOn(const QModelIndex& target) const;
    bool DropSelectedOn(const QModelIndex& target);

    // Moves a user folder below another (null: to the top level) unless that would make a
    // cycle or change nothing; the tree is rebuilt with the folder selected.
    bool MoveFolder(TLmUserFolder* folder, TLmUserFolder* target);
    // A new title from the tree's editor; an empty one is refused and the old title stays.
    void FolderRenamed(QStandardItem* node);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void CategoryClicked(const QModelIndex& index);
    void FolderChanged(const QModelIndex& index);
    void AddFolderNodes(QStandardItem* parent, TLmUserFolder* folder, const QByteArray& selectUuid,
                        QStandardItem*& selected);
    QString SearchText() const;
    TLmItem* FocusedItem() const;
    int DropTargetOf(const QModelIndex& target, QByteArray& folder, bool& ofClass) const;

    TFrmLmMain& m_main;
    TLmItemListModel* m_items;
    TLmItemSortProxy* m_proxy;
    int m_folderSuppress = 0;
};

} // namespace lm
