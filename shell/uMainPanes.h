// The main window's panes at work: the category list and folder tree filled from the open
// vault, the item list shown for the selected category with its columns, sort and search,
// and the folder and item commands that act on them.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPoint>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

class QAction;
class QMenu;
class QModelIndex;
class QStandardItem;
class QWidget;

namespace lm {

class TFrmDetailBase;
class TFrmEditBase;
class TFrmLmMain;
class TLmCustomCategory;
class TLmCustomSystemCategory;
class TLmItem;
class TLmItemForms;
class TLmLogin;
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

    // The list of the default category is shown first; the category rows' counts follow on a
    // timer once it has painted, a row a step, so that input is served before and between them.
    // A lock before then drops them.
    void Unlocked();
    void Locked();
    // Before the keys go: an open item editor writes what was typed and ends its run.
    void BeforeLock();
    // Whether the counts of the last unlock are still to come.
    bool UnlockCountsPending() const { return m_countsPending; }
    // Test seam: while it answers false, the counts after an unlock wait.
    std::function<bool()> UnlockStepGate;
    // How long one step of the counts after an unlock walks item files (at least one).
    int UnlockStepMs = 15;

    void RebuildCategoryList(bool useCachedCounts);
    void RebuildFolderTree(const QByteArray& selectUuid = {});
    // The rows' counts from the vault as it is now (setting 15), repainted.
    void RefreshCategoryCounts();
    // "Add" while unlocked; "Delete" also needs a user folder selected.
    void UpdateFolderButtons();
    void RefreshCategories(bool rebuild, bool selectDefault);
    // Flags: 1 scroll the identified row into view, 2 select it, 4 focus it.
    void ShowCategory(TLmCustomCategory* category, const QByteArray& uuid, int flags);
    TLmCustomCategory* CurrentCategory() const;
    // A category row's caption without its count, as the default category is kept.
    static QString RowCaption(const QModelIndex& index);
    // Refreshes the current category with the search and shows it again.
    void RefreshCurrent(const QByteArray& uuid = {}, int flags = 2);
    // Selects the category (rebuilding the category list when its row is missing), reloads it,
    // with the search box's text or all of it, shows it and repaints the category list.
    void ReloadCategory(TLmCustomCategory* category, const QByteArray& uuid, int flags, bool withSearch);
    bool IsListed(TLmCustomCategory* category) const;
    // Every detail frame made so far conceals its passwords or shows them.
    void SetFramesConcealed(bool conceal);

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
    // Tells that what a question named changed or went before the answer.
    std::function<void(const QString&)> TellItemChanged;
    void SetFavoriteOfSelected(bool favorite);
    // Opens the selected item's site when it can be opened.
    bool OpenSelected(bool ctrlHeld);
    // Double click and Enter: the site when the item can open one, else its editor, else a beep.
    void ActivateSelected(bool ctrlHeld);
    bool CanOpenItemURL(TLmItem* item) const;
    // With a browser's path, or empty for the default one.
    bool OpenItem(TLmItem* item, const QString& browser, bool ctrlHeld);
    bool OpenLoginURL(TLmLogin* login, const QString& url);

    // The item whose details are on screen; none after every refill.
    TLmItem* ShownItem() const { return m_shownItem; }
    void ShowItemDetail(TLmItem* item);
    TFrmDetailBase* DetailFrameFor(TLmItem* item);
    TFrmEditBase* EditFormFor(TLmItem* item);
    // Whether the item could be edited (not none, not trashed, with an editor); OK saves it.
    // While the editor runs, refills of the lists wait for it (as for every nested loop): it edits
    // an item they own.
    bool EditItem(TLmItem* item);
    // Runs the editor modally (tests answer for it).
    std::function<int(TFrmEditBase&)> RunEditor;

    // Mode 1 mails the selected item's share text, else the text of the selected item (or of all
    // of them, a line each) goes to the clipboard; only after the sharing warning.
    void ShareItems(int mode, bool allSelected, bool asLink);
    std::function<int()> AskShare;
    std::function<bool(const QString& subject, const QString& body)> Mail;
    // Attaches chosen files to the selected item and lists its attachments again.
    void AddAttachments();
    // Swaps the favourite positions of the selected row and the one above or below.
    void MoveFavorite(bool up);
    // The strength filter bar shows while the Weak Passwords audit is selected.
    void UpdateStrengthBar();
    // Selects the category's row or node; throws "%s is locked." while the vault is locked.
    void SelectCategory(TLmCustomCategory* category);
    void UpdateItemsPopup();
    void UpdateFoldersPopup();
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

  public:
    // The entries the panes add to the item and folder popups.
    QAction* mnuOpen;
    QMenu* mnuOpenUrls;
    QMenu* mnuOpenIn;
    QAction* mnuEdit;
    QAction* mnuDelete;
    QAction* mnuShare;
    QAction* mnuAddAttachment;
    QAction* mnuFavorite;
    QAction* mnuMoveFavoriteUp;
    QAction* mnuMoveFavoriteDown;
    QAction* mnuSelectIcon;
    QAction* mnuDeleteIcon;
    QAction* mnuDel;
    QAction* mnuRename;
    QAction* mnuEmptyTrash;
    // The frame drawn around the search box while it blinks.
    QWidget* BlinkFrame() const { return m_blink; }

  private:
    void CreateMenuEntries();
    void StartDeferredCounts(int run);
    void ShowDeferredCounts(int run);
    // The count of the category row at the index, when it is a category that counts.
    bool RefreshCategoryCountAt(int index, bool useCached);
    TLmCustomSystemCategory* CountingCategoryAt(int index) const;
    void QueueDeferredCounts(int run, int delayMs);
    void SelectionChanged(bool anySelected, bool anyDeselected);
    void PaintAlertBar();
    void StrengthTimerExpired();
    void FitDetailFrames();
    bool LinkDragFilter(QEvent* event);
    bool DetailDropFilter(QEvent* event);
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
    int m_listRefresh = 0;
    // The category rows are built without counts while raised.
    bool m_countsDeferred = false;
    int m_unlockRun = 0;             // raised by every lock and unlock: a timer of an older run does nothing
    bool m_countsPending = false;    // from the unlock until its counts are shown
    bool m_countsAwaitPaint = false; // until the list's first paint after the unlock
    int m_countsRow = 0;             // the next row whose count follows
    std::unique_ptr<TLmItemForms> m_forms;
    TLmItem* m_shownItem = nullptr;
    // The editor whose loop runs.
    QPointer<TFrmEditBase> m_editor;
    QByteArray m_editorLoaded; // what it showed when it opened
    // While any nested loop runs, queues the refill under its key (a later one of the same key
    // takes its place) until the outermost has returned; whether it was queued.
    bool WaitsForLoops(const char* key, std::function<void()> refill);
    // An item as a command named it before its question: looked up again after the answer.
    struct TNamedItem
    {
        QByteArray Uuid;
        QString Title;
        bool Trashed = false;
    };
    static std::vector<TNamedItem> NameItems(const std::vector<TLmItem*>& items);
    // The listed item the name stands for, when it still is what was named; null otherwise.
    TLmItem* NamedItem(const TNamedItem& named) const;
    // The named items still as named; the titles of the others go to `changed`.
    std::vector<TLmItem*> NamedItems(const std::vector<TNamedItem>& named, QStringList& changed) const;
    void TellChanged(const QStringList& titles);
    void SaveEdited(TFrmEditBase& form, TLmItem* item);
    QWidget* m_blink = nullptr;
    QPoint m_dragStart;
    bool m_linkDrag = false;
};

} // namespace lm
