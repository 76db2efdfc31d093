/*
 * Drives the panes of the main window: the category list and folder tree on the left, the item
 * list, and the detail pane, with their popups, drags and timers. A choice on the left goes
 * through CategoryClicked or FolderChanged to RefreshCurrent, which refills the category, and on
 * to ShowCategory, which fills and sorts the list, selects a row and ends in ShowItemDetail. The
 * signals raised by such a refill are held back by the counters m_listRefresh and
 * m_folderSuppress. Items are plain pointers into the vault's data, so refills wait for running
 * modal loops (WaitsForLoops), and work that asks a question first names its items by identifier
 * and looks them up again. BeforeLock writes an open editor and so has to run while the vault can
 * still be written; Locked then drops the item pointers, and Unlocked fills the panes again.
 */
#include "shell/uMainPanes.h"

#include "foundation/uContact.h"
#include "foundation/uCursors.h"
#include "foundation/uExceptions.h"
#include "foundation/uFileProcs.h"
#include "foundation/uHTTP.h"
#include "foundation/uPublicSuffix.h"
#include "foundation/uSettings.h"
#include "foundation/uTranslate.h"
#include "platform/vcl/VclModal.h"
#include "shell/fDeleteDlg.h"
#include "shell/fMain.h"
#include "shell/uFolderDeletion.h"
#include "shell/uIntegrationApi.h"
#include "shell/uItemForms.h"
#include "shell/uItemListModel.h"
#include "shell/uMainControls.h"
#include "shell/uMainImages.h"
#include "shell/uPaneDelegates.h"
#include "shell/uPaneRules.h"
#include "shell/uShareText.h"
#include "ui/fAgainMessageDlg.h"
#include "ui/fDetailBase.h"
#include "ui/fEditBase.h"
#include "ui/fLoginDetail.h"
#include "ui/fProgressDlg.h"
#include "ui/uAttachments.h"
#include "ui/uClipboard.h"
#include "ui/uCustomIcon.h"
#include "ui/uEditRules.h"
#include "ui/uGraphics.h"
#include "vault/uCategories.h"
#include "vault/uKeychain.h"
#include "vault/uPasswordStrength.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDrag>
#include <QDropEvent>
#include <QHash>
#include <QHeaderView>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QStandardItemModel>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <utility>

namespace lm {

namespace {

// Holds the row's category pointer as a quintptr. CategoryItem writes it and CategoryOf reads it
// back, so both have to use the same integer type.
constexpr int kCategoryRole = Qt::UserRole + 10;
constexpr int kCaptionRole = Qt::UserRole + 11; // the caption without a count
constexpr int kDeferredCountsFallbackMs = 500;

// The location column and the strength bars read two built-in tables, each loaded once per
// process and safe to load from any thread: loaded while the unlock frame waits, the first
// paint after Enter does not wait for them.
void LoadListTablesAhead()
{
    // The task captures nothing, so it may still run when the panes are gone. An exception must
    // not leave a pool thread, hence the catch inside the task.
    QThreadPool::globalInstance()->start([] {
        try {
            (void)TPublicSuffixList::Instance();
            (void)CommonPasswordCount();
        } catch (const std::exception&) {
            // The list's first use meets the same failure on the main thread and reports it.
        }
    });
}

// Null stands for an invalid index and for a row without the role alike, since a missing value
// converts to 0. Callers can therefore pass the result of currentIndex() or indexAt() without a
// check of their own.
TLmCustomCategory* CategoryOf(const QModelIndex& index)
{
    return index.isValid() ? reinterpret_cast<TLmCustomCategory*>(index.data(kCategoryRole).value<quintptr>())
                           : nullptr;
}

// The row keeps a bare pointer and does not own the category. Rows start read-only; AddFolderNodes
// turns editing on again for user folders, whose names can be changed in place.
QStandardItem* CategoryItem(TLmCustomCategory* category, const QString& text)
{
    auto* item = new QStandardItem(text);
    item->setData(QVariant::fromValue(quintptr(category)), kCategoryRole);
    item->setData(category ? category->Caption() : text, kCaptionRole);
    item->setEditable(false);
    return item;
}

} // namespace

// Takes over the window's existing widgets: old timer connections are cut before new ones are
// made, event filters are put on the widgets whose events eventFilter handles, and the delegates
// and popup entries are created. The order matters where a connection needs an object made
// earlier, as with the list's selection model, which setModel creates.
TLmMainPanes::TLmMainPanes(TFrmLmMain& main)
    : QObject(&main), m_main(main), m_items(new TLmItemListModel(this)), m_proxy(new TLmItemSortProxy(this)),
      m_forms(std::make_unique<TLmItemForms>(ItemDetailFrameClasses(), ItemEditFormClasses()))
{
    // Questions, the editor's run and the mail call go through these function members.
    // DeleteFolder, EditItem, ShareItems and DeleteSelectedItems thus hold just the steps before
    // and after the answer.
    AskFolder = [](const QString& title) { return AskDeleteFolder(title); };
    RunEditor = [](TFrmEditBase& form) { return form.ShowModal(TLoopSite::ItemEditor); };
    AskShare = [this] { return ShowAgainMessage(&m_main, 10, true, true); };
    Mail = [](const QString& subject, const QString& body) { return SendMail({}, subject, body); };
    ConfirmDelete = [this](const QString& question) {
        return ModalMessage(TLoopSite::DeleteItemsQuestion, &m_main, QMessageBox::Question,
                            Translate("Lockmere"), question,
                            QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
    };
    TellItemChanged = [this](const QString& text) {
        ModalMessage(TLoopSite::ItemChangedNotice, &m_main, QMessageBox::Information, Translate("Lockmere"),
                     text);
    };
    // The view shows the proxy, so a row number taken from the view is a sorted row. It has to
    // pass through mapToSource before it can index m_items.
    m_proxy->setSourceModel(m_items);
    QTreeView* list = m_main.lvItems;
    if (QAbstractItemModel* old = list->model(); old && old->parent() == list)
        old->deleteLater();
    // The old model, if the view owned it as a child, is deleted later from the event loop, when
    // the view has already moved to the proxy.
    list->setModel(m_proxy);
    list->setItemDelegate(new TStrengthBarDelegate(list));
    // The view then measures one row instead of each row, which matters for long lists.
    list->setUniformRowHeights(true);
    // Sorting is not handed to the view. A click on a header is only reported, and ColumnClicked
    // changes the category's sort column and shows the list again.
    list->header()->setSectionsClickable(true);
    list->header()->setSortIndicatorShown(true);
    connect(list->header(), &QHeaderView::sectionClicked, this, &TLmMainPanes::ColumnClicked);
    // A column the user sizes keeps its width in the category's column set.
    connect(list->header(), &QHeaderView::sectionResized, this, [this](int column, int, int width) {
        // ShowCategory sets widths itself while m_listRefresh is above 0. Without that check its
        // computed fallback widths would be stored as if the user had chosen them, and a stored
        // width above 0 wins over the fallback from then on.
        TLmCustomCategory* category = m_items->Category();
        if (m_listRefresh == 0 && category && column >= 0 && column < int(category->Columns().size()))
            category->Columns()[std::size_t(column)].Width = width;
    });
    connect(list, &QAbstractItemView::doubleClicked, this,
            [this] { ActivateSelected(QApplication::keyboardModifiers() & Qt::ControlModifier); });
    // This has to come after setModel, which gives the view a new selection model; a connection
    // made earlier would hang on the old one.
    connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selected, const QItemSelection& deselected) {
                SelectionChanged(!selected.isEmpty(), !deselected.isEmpty());
            });
    // Key presses arrive at the list itself, mouse and paint events at its viewport, so both are
    // filtered.
    list->installEventFilter(this);
    list->viewport()->installEventFilter(this);
    // A deselection waits, so that a range selection does not rebuild the pane for every row.
    disconnect(m_main.tmrItems, nullptr, m_main.tmrItems, nullptr);
    // The selection is read when the timer fires, not when it was started. If another row was
    // selected meanwhile, SelectionChanged has already stopped the timer and shown that item.
    connect(m_main.tmrItems, &QTimer::timeout, this, [this] {
        m_main.tmrItems->stop();
        if (SelectedItem() != m_shownItem)
            ShowItemDetail(SelectedItem());
    });
    // The scroll area must not size its content by itself, because FitDetailFrames works out the
    // width and height from the visible frame.
    m_main.sbItem->setWidgetResizable(false);
    m_main.sbItem->viewport()->setAcceptDrops(true);
    m_main.sbItem->viewport()->installEventFilter(this);
    m_main.pnlSecurityAlert->installEventFilter(this);
    // The strength filter refills the audit only once the slider has rested.
    disconnect(m_main.tmrPasswordStrength, nullptr, &m_main, nullptr);
    // With the earlier connections cut, the handlers below are the ones that start this timer and
    // act on it.
    disconnect(m_main.tbPasswordStrength, nullptr, m_main.tmrPasswordStrength, nullptr);
    // Each change stops the timer, and it starts again only for a value other than the stored one.
    // With 30 stored, dragging to 45 and back to 30 leaves it stopped and nothing is refilled.
    connect(m_main.tbPasswordStrength, &QSlider::valueChanged, this, [this](int value) {
        m_main.tmrPasswordStrength->stop();
        if (value != ReadSettingInteger(siWeakPasswordStrength))
            m_main.tmrPasswordStrength->start();
    });
    connect(m_main.tmrPasswordStrength, &QTimer::timeout, this, &TLmMainPanes::StrengthTimerExpired);
    // Only the slider is moved. The value reaches the setting through valueChanged and the timer,
    // as it does after a drag, and nothing happens when the slider is at 30 already.
    connect(m_main.btnPasswordStrength, &QToolButton::clicked, this,
            [this] { m_main.tbPasswordStrength->setValue(30); });
    // The search box blinks while it holds a search.
    m_blink = new QWidget(m_main.edtFind->parentWidget());
    m_blink->setObjectName(QStringLiteral("edtFindBlink"));
    // The frame lies on top of the search box, so clicks have to pass through it to the text
    // field.
    m_blink->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_blink->hide();
    m_blink->installEventFilter(this);
    disconnect(m_main.tmrBlink, nullptr, m_main.tmrBlink, nullptr);
    // Bit 0 of the box's tag flips at each tick: 0 becomes 1 and the frame shows, 1 becomes 0 and
    // it hides.
    connect(m_main.tmrBlink, &QTimer::timeout, this, [this] {
        m_main.edtFind->setProperty("tag", m_main.edtFind->property("tag").toInt() ^ 1);
        const bool on = m_main.edtFind->property("tag").toInt() & 0xFF;
        // The position is taken anew at each tick, so the frame follows the box after a resize. It
        // stands one pixel out on each side.
        m_blink->setGeometry(m_main.edtFind->geometry().adjusted(-1, -1, 1, 1));
        m_blink->setVisible(on);
        if (on)
            m_blink->raise();
    });
    // A running timer is not restarted while the user types, since each key would otherwise put
    // the next blink off. When the text is emptied the tag goes back to 0, so that the next search
    // shows the frame at its first tick.
    connect(m_main.edtFind, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!text.isEmpty()) {
            if (!m_main.tmrBlink->isActive())
                m_main.tmrBlink->start();
            return;
        }
        m_main.tmrBlink->stop();
        m_main.edtFind->setProperty("tag", 0);
        m_blink->hide();
        m_main.TB->update();
    });
    // The delegates get functions instead of values, so they can ask for the look style and the
    // tree's indentation as they are at that moment.
    const auto lookStyle = [] { return TFrmLmMain::GetLookStyle(); };
    m_main.lbCategories->setItemDelegate(new TCategoryListDelegate(
        lookStyle, [this] { return m_main.tvFolders->indentation(); }, m_main.lbCategories));
    m_main.tvFolders->setItemDelegate(new TFolderTreeDelegate(lookStyle, m_main.tvFolders));
    m_main.tvFolders->viewport()->installEventFilter(this);
    // The list answers clicks, not changes of its current row. Code may therefore move the row
    // without a refill, and has to call CategoryClicked itself where it wants one, as
    // RefreshCategories does.
    connect(m_main.lbCategories, &QAbstractItemView::clicked, this, &TLmMainPanes::CategoryClicked);
    // The connection belongs to the selection model the tree has now. It holds because
    // RebuildFolderTree empties and refills the same item model and does not set another one.
    connect(m_main.tvFolders->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& index) { FolderChanged(index); });
    m_main.tmrFind->disconnect(this);
    // The timer is stopped first, so one start gives one search. RefreshCurrent then reads the
    // search text as it is at that moment.
    connect(m_main.tmrFind, &QTimer::timeout, this, [this] {
        m_main.tmrFind->stop();
        RefreshCurrent();
    });
    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(m_main.lbCategories),
                                    static_cast<QAbstractItemView*>(m_main.tvFolders)}) {
        // Both the view and its viewport accept drops here; which rows take what is decided later
        // in eventFilter.
        view->setAcceptDrops(true);
        view->viewport()->setAcceptDrops(true);
        view->viewport()->installEventFilter(this);
    }
    // itemChanged comes for any change of a node, also for text set by code. FolderRenamed picks
    // out the real renames with m_folderSuppress and by comparing titles.
    connect(qobject_cast<QStandardItemModel*>(m_main.tvFolders->model()), &QStandardItemModel::itemChanged,
            this, &TLmMainPanes::FolderRenamed);
    m_main.tvFolders->setDragDropMode(QAbstractItemView::DragDrop);
    // The list gives rows to the left panes and takes no drops itself.
    list->setDragEnabled(true);
    list->setDragDropMode(QAbstractItemView::DragOnly);
    // The button goes through the window's action, so whatever disables the action disables this
    // road too.
    connect(m_main.btnAdd, &QToolButton::clicked, this, [this] {
        if (QAction* add = m_main.Action(QStringLiteral("actNewFolder")); add && add->isEnabled())
            add->trigger();
    });
    // DeleteFolder returns false only when it is given no folder, so the beep sounds when no user
    // folder is selected and not when the user answers no.
    connect(m_main.btnDel, &QToolButton::clicked, this, [this] {
        if (!DeleteFolder(dynamic_cast<TLmUserFolder*>(CurrentCategory())))
            QApplication::beep();
    });
    CreateMenuEntries();
    LoadListTablesAhead();
}

// Defined here because deleting m_forms needs the complete type TLmItemForms, which this file
// includes.
TLmMainPanes::~TLmMainPanes() = default;

QString TLmMainPanes::SearchText() const
{
    return m_main.edtFind->text();
}

// Builds the left pane, selects the default category and leaves the counts for later. The run
// number lets a timer of an earlier unlock see that it is out of date: the first unlock makes it
// 1, the lock 2 and the next unlock 3, so a timer that still carries 1 does nothing.
void TLmMainPanes::Unlocked()
{
    const int run = ++m_unlockRun;
    // While this is set, RebuildCategoryList writes captions without counts, and
    // RefreshCategoryCounts, which ShowCategory calls along the way, returns at once. Otherwise
    // the first paint would wait for the counting.
    m_countsDeferred = true;
    RefreshCategories(true, true);
    m_countsDeferred = false;
    // The counts follow once the list has been painted; a window that paints nothing (minimised,
    // in the tray) gets them after a while all the same.
    m_countsPending = true;
    // From here eventFilter watches for a paint of the item list. The row position starts at 0
    // again, since an earlier run may have stopped half-way.
    m_countsAwaitPaint = true;
    m_countsRow = 0;
    QTimer::singleShot(kDeferredCountsFallbackMs, this, [this, run] { StartDeferredCounts(run); });
}

// Two things may call this, the first paint and the fallback timer. Whichever comes first clears
// m_countsAwaitPaint, so the other finds the flag down and leaves.
void TLmMainPanes::StartDeferredCounts(int run)
{
    if (!m_countsAwaitPaint || run != m_unlockRun)
        return;
    m_countsAwaitPaint = false;
    QueueDeferredCounts(run, 0);
}

// Asks for one more step of the given run. A delay of 0 becomes 1 ms, because a zero timer would
// be due again on the very next pass of the event loop.
void TLmMainPanes::QueueDeferredCounts(int run, int delayMs)
{
    // A timer of its own, not a queued call: the window system's input and paints are served
    // before it fires.
    QTimer::singleShot(std::max(delayMs, 1), Qt::PreciseTimer, this,
                       [this, run] { ShowDeferredCounts(run); });
}

// Does one small step of the counting and queues the next, with m_countsRow as the place to go on
// from. It ends without queueing when the run is out of date, the vault is locked or no counts are
// pending, so a lock stops the chain by itself.
void TLmMainPanes::ShowDeferredCounts(int run)
{
    if (run != m_unlockRun || !m_countsPending || m_main.Vault().IsLocked())
        return;
    // The gate is asked before each step. When it refuses, the same step is tried again after 20
    // ms and the place in the list is kept.
    if (UnlockStepGate && !UnlockStepGate()) {
        QueueDeferredCounts(run, 20);
        return;
    }
    // A row a step, and a row's count a few item files a step, so that input and paints are
    // served between them: a count may have overviews to open.
    const int rows = m_main.lbCategories->model()->rowCount();
    // Rows without a counting category are skipped. The number of rows is read anew in each step,
    // as the list may have been rebuilt between two steps.
    while (m_countsRow < rows && !CountingCategoryAt(m_countsRow))
        ++m_countsRow;
    if (m_countsRow < rows) {
        TLmCustomSystemCategory* category = CountingCategoryAt(m_countsRow);
        // CountStep works until its deadline and returns false when it has not finished;
        // m_countsRow then stays where it is and the next step goes on with the same category.
        // With counts switched off the counting is skipped and the row just gets its caption.
        if (ReadSettingBool(siViewItemCounts) && !category->CountStep(QDeadlineTimer(UnlockStepMs))) {
            QueueDeferredCounts(run, 0);
            return;
        }
        // The count has been finished by the steps before, so the cached one is asked for here.
        RefreshCategoryCountAt(m_countsRow++, true);
    }
    if (m_countsRow < rows) {
        QueueDeferredCounts(run, 0);
        return;
    }
    m_countsPending = false;
    m_main.lbCategories->viewport()->update();
}

// Lets go of everything on show that points into the vault. The run number goes up first, so that
// count steps still waiting in timers find a number other than their own.
void TLmMainPanes::Locked()
{
    ++m_unlockRun;
    m_countsPending = false;
    m_countsAwaitPaint = false;
    // Clearing the model changes the selection. The raised counter makes SelectionChanged return,
    // so it does not try to show a detail in the middle of the clearing.
    ++m_listRefresh;
    m_items->Clear();
    --m_listRefresh;
    // A deselection still waiting in this timer would otherwise call ShowItemDetail after the
    // lock.
    m_main.tmrItems->stop();
    // The frames and editors point into the vault's items.
    m_shownItem = nullptr;
    for (const QPointer<TFrmDetailBase>& frame : m_forms->Frames())
        if (frame)
            frame->ForgetItem();
    m_forms->Release();
    UpdateAlertBar(nullptr);
    UpdateStrengthBar();
    UpdateFolderButtons();
    m_main.sbItem->viewport()->update();
}

// Rewrites the texts of the existing rows, so the selection stays. Rows are neither added nor
// removed here; that takes RebuildCategoryList.
void TLmMainPanes::RefreshCategoryCounts()
{
    if (m_main.Vault().IsLocked() || m_countsDeferred)
        return;
    for (int i = 0; i < m_main.lbCategories->model()->rowCount(); ++i)
        RefreshCategoryCountAt(i, false);
    m_main.lbCategories->viewport()->update();
}

// Null for a row number outside the list and for a row whose category is not a system one, so
// callers need no range check.
TLmCustomSystemCategory* TLmMainPanes::CountingCategoryAt(int index) const
{
    auto* model = qobject_cast<QStandardItemModel*>(m_main.lbCategories->model());
    QStandardItem* row = model->item(index);
    return row ? dynamic_cast<TLmCustomSystemCategory*>(CategoryOf(row->index())) : nullptr;
}

// Returns whether the row has a counting category, not whether its text changed. With useCached
// false the category may check its count again, with true it may answer from the last one.
bool TLmMainPanes::RefreshCategoryCountAt(int index, bool useCached)
{
    auto* model = qobject_cast<QStandardItemModel*>(m_main.lbCategories->model());
    QStandardItem* row = model->item(index);
    TLmCustomSystemCategory* category = CountingCategoryAt(index);
    if (!category)
        return false;
    // The vault keeps its counts for as long as its folder is unchanged, so this is cheap when
    // nothing was written.
    const bool counts = ReadSettingBool(siViewItemCounts);
    const QString text =
        CategoryRowText(category->Caption(), counts, counts ? category->Count(useCached) : 0);
    // Setting an equal text would still send a change signal and repaint the row.
    if (row->text() != text)
        row->setText(text);
    return true;
}

// Has to be called after each change of the selected category, as neither view does it. A folder
// can be deleted only when it is a user folder, not All, Unassigned or Trash.
void TLmMainPanes::UpdateFolderButtons()
{
    const bool unlocked = !m_main.Vault().IsLocked();
    m_main.btnAdd->setEnabled(unlocked);
    m_main.btnDel->setEnabled(unlocked && dynamic_cast<TLmUserFolder*>(CurrentCategory()));
}

// Builds the rows anew from the settings and the vault's format. CategoryListOrder decides which
// rows appear and in what order, and the switch below turns each entry into its category object.
// With useCachedCounts false the numbers are taken again, which a caller wants after writing to
// the vault.
void TLmMainPanes::RebuildCategoryList(bool useCachedCounts)
{
    // A recount refills the categories, whose items a command behind a loop may hold.
    if (WaitsForLoops("RebuildCategoryList",
                      [this, useCachedCounts] { RebuildCategoryList(useCachedCounts); }))
        return;
    TLmCategories& c = m_main.Categories();
    auto* model = qobject_cast<QStandardItemModel*>(m_main.lbCategories->model());
    // A recount keeps the selected row.
    TLmCustomCategory* selected = CategoryOf(m_main.lbCategories->currentIndex());
    // clear() takes the current row with it, so the selected category was noted as a pointer
    // before. The categories themselves outlive the rows.
    model->clear();
    TCategoryListSettings s;
    s.Favorites = ReadSettingBool(siFavorites);
    s.Wallet = ReadSettingBool(siWallet);
    s.Accounts = ReadSettingBool(siAccounts);
    s.GeneratedPasswords = ReadSettingBool(siGeneratedPasswords);
    s.WeakPasswords = ReadSettingBool(siWeakPasswords);
    s.DuplicatedPasswords = ReadSettingBool(siDuplicatedPasswords);
    s.Heartbleed = ReadSettingBool(siHeartbleed);
    s.Beaconry = ReadSettingBool(siBeaconry);
    TCloudKeychainFormat* format = m_main.Vault().GetFormat();
    // A kind listed in WalletRowKinds belongs to the wallet group; any other kind is looked up in
    // the accounts group. The result may be null, which both users of this function check.
    auto member = [&](int kind) -> TLmSystemCategory4* {
        return std::find(WalletRowKinds().begin(), WalletRowKinds().end(), kind) != WalletRowKinds().end()
                   ? c.GetWalletGroup()->GetCategory(kind)
                   : c.GetAccountsGroup()->GetCategory(kind);
    };
    // The first function says whether the vault's format knows a kind, and without a format none
    // is known. The second gives a kind's number of items, 0 when the group has no category for
    // it.
    const auto rows = CategoryListOrder(
        s, [&](int kind) { return format && format->SupportsKind(kind); },
        [&](int kind) {
            TLmSystemCategory4* m = member(kind);
            return m ? m->Count(useCachedCounts) : 0;
        });
    const bool counts = ReadSettingBool(siViewItemCounts);
    for (const TCategoryRowEntry& row : rows) {
        // Stays null when a row has no category object, and such a row is left out below.
        TLmCustomSystemCategory* category = nullptr;
        switch (row.Row) {
        case TCategoryRow::crFavorites:
            category = c.GetFavorites();
            break;
        case TCategoryRow::crLogins:
            category = c.GetLogins();
            break;
        case TCategoryRow::crWallet:
            category = c.GetWallet();
            break;
        case TCategoryRow::crAccounts:
            category = c.GetAccounts();
            break;
        case TCategoryRow::crWalletKind:
        case TCategoryRow::crAccountsKind:
            category = member(row.Kind);
            break;
        case TCategoryRow::crSoftware:
            category = c.GetSoftware();
            break;
        case TCategoryRow::crSecureNotes:
            category = c.GetSecureNotes();
            break;
        case TCategoryRow::crIdentities:
            category = c.GetIdentities();
            break;
        case TCategoryRow::crGeneratedPasswords:
            category = c.GetGeneratedPasswords();
            break;
        case TCategoryRow::crWeakPasswords:
            category = c.GetWeakPasswords();
            break;
        case TCategoryRow::crDuplicatedPasswords:
            category = c.GetDuplicatePasswords();
            break;
        case TCategoryRow::crHeartbleed:
            category = c.GetHeartbleed();
            break;
        case TCategoryRow::crBeaconry:
            category = c.GetBeaconry();
            break;
        }
        if (!category)
            continue;
        // Right after an unlock the rows come first and their counts follow.
        QStandardItem* item =
            CategoryItem(category, m_countsDeferred ? category->Caption()
                                                    : CategoryRowText(category->Caption(), counts,
                                                                      category->Count(useCachedCounts)));
        // The height of the whole list is worked out from the number of rows alone, so each row
        // gets the same fixed height.
        item->setSizeHint(QSize(0, 28));
        const int image = TLmCategories::ImageIndexOf(category);
        if (image >= 0)
            item->setIcon(QIcon(QPixmap::fromImage(m_main.Images().Large().Image(image))));
        model->appendRow(item);
        // Setting the current row sends no click, so the mark returns without refilling the item
        // list. If the category has lost its row, the list is left without a selection.
        if (category == selected)
            m_main.lbCategories->setCurrentIndex(item->index());
    }
    // The list is as tall as its rows; the folder tree takes what is left.
    m_main.lbCategories->setFixedHeight(CategoryListHeight(model->rowCount()) + 2);
}

// Adds the folder and, by calling itself, the folders below it. `selected` is set when an
// identifier matches, without regard to case, and is otherwise left alone, so the caller starts
// with null.
void TLmMainPanes::AddFolderNodes(QStandardItem* parent, TLmUserFolder* folder, const QByteArray& selectUuid,
                                  QStandardItem*& selected)
{
    QStandardItem* node = CategoryItem(folder, folder->Caption());
    // These are set before the node joins the model, so none of them raises itemChanged.
    node->setEditable(true);
    node->setDragEnabled(true);
    node->setIcon(QIcon(QPixmap::fromImage(m_main.Images().List().Image(m_main.Images().ListImageIndex(3)))));
    parent->appendRow(node);
    if (!selectUuid.isEmpty() && folder->Uuid().compare(selectUuid, Qt::CaseInsensitive) == 0)
        selected = node;
    TLmUserFolders& subs = folder->GetSubFolders();
    for (int i = 0; i < subs.Count(); ++i)
        AddFolderNodes(node, subs.GetFolder(i), selectUuid, selected);
}

// Loads the user folders again and builds the tree below All, Unassigned and Trash. With an
// identifier that folder is selected and its items are shown; without one no folder is selected
// and the caller has to choose a category.
void TLmMainPanes::RebuildFolderTree(const QByteArray& selectUuid)
{
    if (WaitsForLoops("RebuildFolderTree", [this, selectUuid] { RebuildFolderTree(selectUuid); }))
        return;
    // Clearing, filling and selecting all raise signals that FolderChanged and FolderRenamed would
    // take for the user's doing. The counter keeps both quiet until the tree is complete.
    ++m_folderSuppress;
    TLmCategories& c = m_main.Categories();
    auto* model = qobject_cast<QStandardItemModel*>(m_main.tvFolders->model());
    model->clear();
    const TLmMainImages& images = m_main.Images();
    auto icon = [&](int which) {
        return QIcon(QPixmap::fromImage(m_main.Images().List().Image(images.ListImageIndex(which))));
    };
    QStandardItem* all = CategoryItem(c.GetAll(), c.GetAll()->Caption());
    all->setIcon(icon(2));
    QStandardItem* unassigned = CategoryItem(c.GetUnassigned(), c.GetUnassigned()->Caption());
    unassigned->setIcon(icon(2));
    QStandardItem* trash = CategoryItem(c.GetTrash(), c.GetTrash()->Caption());
    trash->setIcon(icon(1));
    for (QStandardItem* root : {all, unassigned, trash})
        model->appendRow(root);
    TLmUserFolders* folders = c.GetUserFolders();
    // The nodes store pointers to the folder objects, so the tree is emptied before Load and
    // filled after it.
    folders->Load();
    QStandardItem* selected = nullptr;
    for (int i = 0; i < folders->Count(); ++i)
        AddFolderNodes(model->invisibleRootItem(), folders->GetFolder(i), selectUuid, selected);
    m_main.tvFolders->expandAll();
    if (selected)
        m_main.tvFolders->setCurrentIndex(selected->index());
    --m_folderSuppress;
    // CurrentCategory asks the category list first, so its selection has to go before the folder
    // can count as the current category.
    if (selected) {
        m_main.lbCategories->clearSelection();
        m_main.lbCategories->setCurrentIndex({});
    }
    UpdateFolderButtons();
    // FolderChanged was held back when the node was selected, so the refill it would have done is
    // done here, once.
    if (selected)
        RefreshCurrent();
}

// Rebuilds the left pane and, if asked, selects the default category. The stored name is looked
// for in the category list first, then in the folder tree, and when neither has it Logins is
// taken.
void TLmMainPanes::RefreshCategories(bool rebuild, bool selectDefault)
{
    if (rebuild || m_main.lbCategories->model()->rowCount() == 0)
        RebuildCategoryList(true);
    RebuildFolderTree();
    if (!selectDefault)
        return;
    // The setting holds a caption. It is compared through RowCaption, because the text of a row
    // may carry a count.
    const QString wanted = ReadSettingString(siDefaultCategory);
    QAbstractItemModel* list = m_main.lbCategories->model();
    for (int i = 0; i < list->rowCount(); ++i)
        if (CategoryOf(list->index(i, 0)) && RowCaption(list->index(i, 0)) == wanted) {
            m_main.lbCategories->setCurrentIndex(list->index(i, 0));
            // The list reports no click for a row set by code, so the refill is started by hand.
            CategoryClicked(list->index(i, 0));
            return;
        }
    auto* tree = qobject_cast<QStandardItemModel*>(m_main.tvFolders->model());
    // The search looks through the subfolders too and stops at the first folder with exactly this
    // name.
    const QModelIndexList folders =
        tree->match(tree->index(0, 0), kCaptionRole, wanted, 1, Qt::MatchExactly | Qt::MatchRecursive);
    if (!folders.isEmpty() && !wanted.isEmpty()) {
        // No call for a refill is needed here: the tree reports the new current node and
        // FolderChanged does the rest.
        m_main.tvFolders->setCurrentIndex(folders.front());
        return;
    }
    // Reached when the setting is empty or names something that is no longer there, such as a
    // renamed folder.
    for (int i = 0; i < list->rowCount(); ++i)
        if (CategoryOf(list->index(i, 0)) == m_main.Categories().GetLogins()) {
            m_main.lbCategories->setCurrentIndex(list->index(i, 0));
            CategoryClicked(list->index(i, 0));
            return;
        }
}

// Falls back to the shown text for a row that carries no caption role.
QString TLmMainPanes::RowCaption(const QModelIndex& index)
{
    const QVariant caption = index.data(kCaptionRole);
    return caption.isValid() ? caption.toString() : index.data().toString();
}

// Keeps the two left views exclusive: a choice in the list clears the tree, and FolderChanged does
// the reverse. Also called from code after it has set the list's row.
void TLmMainPanes::CategoryClicked(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    ++m_folderSuppress;
    m_main.tvFolders->selectionModel()->clearCurrentIndex();
    m_main.tvFolders->clearSelection();
    --m_folderSuppress;
    UpdateFolderButtons();
    RefreshCurrent();
    UpdateStrengthBar();
}

// Ignores changes made by code under m_folderSuppress and the loss of a current node. Clearing the
// category list needs no such counter, since that view is connected to clicks only.
void TLmMainPanes::FolderChanged(const QModelIndex& index)
{
    if (m_folderSuppress > 0 || !index.isValid())
        return;
    m_main.lbCategories->setCurrentIndex({});
    m_main.lbCategories->clearSelection();
    UpdateFolderButtons();
    RefreshCurrent();
    UpdateStrengthBar();
}

// Null when the vault is locked or nothing is chosen. The list goes first, but its row has to be
// selected as well as current, because a view can keep a current row whose selection has been
// cleared.
TLmCustomCategory* TLmMainPanes::CurrentCategory() const
{
    if (m_main.Vault().IsLocked())
        return nullptr;
    if (const QModelIndex row = m_main.lbCategories->currentIndex();
        row.isValid() && m_main.lbCategories->selectionModel()->isSelected(row))
        return CategoryOf(row);
    return CategoryOf(m_main.tvFolders->currentIndex());
}

// Refills the current category with the search text and shows it again. `uuid` names the item to
// find again and `flags` says what to do with it; an empty identifier looks for none. When a modal
// loop runs, the whole call is kept with copies of its arguments and done afterwards.
void TLmMainPanes::RefreshCurrent(const QByteArray& uuid, int flags)
{
    if (WaitsForLoops("RefreshCurrent", [this, uuid, flags] { RefreshCurrent(uuid, flags); }))
        return;
    TLmCustomCategory* category = CurrentCategory();
    if (!category)
        return;
    category->Refresh(SearchText(), ReadSettingBool(siSearchExt));
    ShowCategory(category, uuid, flags);
}

// Like RefreshCurrent, but for a given category, which is also selected on the left, and with or
// without the search text. The lock is checked first because SelectCategory throws on a locked
// vault.
void TLmMainPanes::ReloadCategory(TLmCustomCategory* category, const QByteArray& uuid, int flags,
                                  bool withSearch)
{
    if (!category || m_main.Vault().IsLocked())
        return;
    // The categories live as long as the window: the queued refill may keep one.
    if (WaitsForLoops("ReloadCategory", [=, this] { ReloadCategory(category, uuid, flags, withSearch); }))
        return;
    // A per-kind category that had no items has no row until the list is built again.
    if (dynamic_cast<TLmCustomSystemCategory*>(category) && !IsListed(category))
        RebuildCategoryList(false);
    // This comes after a possible rebuild of the list, since a row can be selected only once it
    // exists.
    SelectCategory(category);
    if (withSearch)
        category->Refresh(SearchText(), ReadSettingBool(siSearchExt));
    else
        category->RefreshAll();
    ShowCategory(category, uuid, flags);
    m_main.lbCategories->viewport()->update();
}

bool TLmMainPanes::IsListed(TLmCustomCategory* category) const
{
    const QAbstractItemModel* list = m_main.lbCategories->model();
    for (int i = 0; i < list->rowCount(); ++i)
        if (CategoryOf(list->index(i, 0)) == category)
            return true;
    return false;
}

// Reaches the frames that exist now. A frame set up later takes the setting in DetailFrameFor.
void TLmMainPanes::SetFramesConcealed(bool conceal)
{
    for (const QPointer<TFrmDetailBase>& frame : m_forms->Frames())
        if (frame)
            frame->SetConcealPasswords(conceal);
}

// Shows a category that its caller has already refreshed; it does not refresh it itself. The order
// is fill, column widths, sort, then selection, as the row to select is known only in sorted
// order. m_listRefresh stays raised throughout, and the detail is shown once at the end.
void TLmMainPanes::ShowCategory(TLmCustomCategory* category, const QByteArray& uuid, int flags)
{
    QTreeView* list = m_main.lvItems;
    ++m_listRefresh;
    // The refill may replace the items, so the old pointer is dropped first, together with a
    // deselection that still waits and belongs to the old rows.
    m_shownItem = nullptr;
    m_main.tmrItems->stop();
    m_items->Fill(category, &m_main.Images().Small());
    if (category) {
        const TLmColumns& columns = category->Columns();
        // Before the window is shown the list has no width of its own yet. Room is kept for the
        // vertical scroll bar, so that the columns never run past the list's edge.
        const int width = list->isVisible() ? list->width() - 2 * list->frameWidth()
                                            : m_main.width() - m_main.pnlLeft->width() - 30;
        const int bar = list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list);
        // The width without the scroll bar is shared evenly. With 400 pixels, a bar of 16 and 4
        // columns, each gets (400 - 16 - 4) / 4 = 95. A column never falls below 40, and the inner
        // maximum avoids a division by zero when there are no columns.
        const int fallback = std::max(40, (width - bar - 4) / std::max<int>(1, int(columns.size())));
        for (std::size_t i = 0; i < columns.size(); ++i)
            list->setColumnWidth(int(i), columns[i].Width > 0 ? columns[i].Width : fallback);
        // A list never sorted by the user is in title order; Favorites keep the favourite order.
        if (category->SortColumn() < 0 && !columns.empty() && category != m_main.Categories().GetFavorites())
            category->SetSortColumn(0);
        const int sort = category->SortColumn();
        m_proxy->invalidate();
        // Column -1 returns the proxy to the order of its source, which is how Favorites keep
        // theirs. Otherwise the proxy is sorted by 0, and the real column number goes to the
        // header's arrow.
        m_proxy->sort(sort >= 0 ? 0 : -1);
        if (sort >= 0 && sort < int(columns.size()))
            list->header()->setSortIndicator(
                sort, columns[std::size_t(sort)].Descending ? Qt::DescendingOrder : Qt::AscendingOrder);
        else
            list->header()->setSortIndicator(-1, Qt::AscendingOrder);
    }
    // From identifier to source row to sorted row. Either step gives -1 when there is no
    // identifier or the item is not in this category or search.
    const int sourceRow = uuid.isEmpty() ? -1 : m_items->RowOf(uuid);
    const int row = sourceRow >= 0 ? m_proxy->mapFromSource(m_items->index(sourceRow, 0)).row() : -1;
    // Selecting, scrolling and focusing are decided separately, and a row of -1 means that step is
    // left out.
    const TShowCategoryResult result =
        ShowCategorySelection(row, flags, m_proxy->rowCount(), ReadSettingBool(siSelectFirstItem));
    if (result.SelectedRow >= 0)
        list->setCurrentIndex(m_proxy->index(result.SelectedRow, 0));
    if (result.ScrollRow >= 0)
        list->scrollTo(m_proxy->index(result.ScrollRow, 0));
    if (result.Focus)
        list->setFocus();
    // SelectionChanged was silent during the refill, so the detail is brought up to date here by
    // hand, also when nothing is selected any more.
    --m_listRefresh;
    ShowItemDetail(SelectedItem());
    // Every road that changed the vault shows a list afterwards: the counts follow it here.
    RefreshCategoryCounts();
}

// With several rows selected this is the first one the selection model names, which need not be
// the topmost. Null when locked or when nothing is selected.
TLmItem* TLmMainPanes::SelectedItem() const
{
    if (m_main.Vault().IsLocked())
        return nullptr;
    const QModelIndexList rows = m_main.lvItems->selectionModel()->selectedRows();
    return rows.isEmpty() ? nullptr : m_items->ItemAt(m_proxy->mapToSource(rows.front()).row());
}

// The rows are sorted because the selection model may give them in the order they were selected.
// Questions and shared texts then follow the order on screen.
std::vector<TLmItem*> TLmMainPanes::SelectedItems() const
{
    std::vector<TLmItem*> items;
    if (m_main.Vault().IsLocked())
        return items;
    QModelIndexList rows = m_main.lvItems->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    for (const QModelIndex& row : rows)
        if (TLmItem* item = m_items->ItemAt(m_proxy->mapToSource(row).row()))
            items.push_back(item);
    return items;
}

// The category holds the sort order, so each category keeps its own. Clicks on columns the
// category does not have are ignored.
void TLmMainPanes::ColumnClicked(int column)
{
    TLmCustomCategory* category = CurrentCategory();
    if (!category || column < 0 || column >= int(category->Columns().size()))
        return;
    TLmColumn& entry = category->Columns()[std::size_t(column)];
    // A new column starts ascending and a second click turns it round: with column 0 sorting, a
    // click on 2 gives ascending and the next click on 2 gives descending. This has to be set
    // before SetSortColumn, which stores the direction along with the column.
    entry.Descending = category->SortColumn() == column ? !entry.Descending : false;
    // The category stores the column and its direction under its key.
    category->SetSortColumn(column);
    ShowCategory(category, SelectedItem() ? SelectedItem()->GetUUID() : QByteArray(), scScroll | scSelect);
}

// Returns false only when there is no folder. An answer of no also gives true, so that callers do
// not beep at it.
bool TLmMainPanes::DeleteFolder(TLmUserFolder* folder)
{
    if (!folder)
        return false;
    if (!DeleteUserFolder(*folder, AskFolder))
        return true;
    RebuildFolderTree();
    // The question ran a loop in which the vault may have been locked.
    if (!m_main.Vault().IsLocked()) {
        // Row 0 is All, the first root that RebuildFolderTree adds. The deleted folder can no
        // longer be the current one.
        m_main.tvFolders->setCurrentIndex(m_main.tvFolders->model()->index(0, 0));
        RefreshCurrent();
    }
    return true;
}

// Moves the selected items to the trash, or erases them when `permanent` is set or they lie in the
// trash already. The items are noted by identifier, title and trash state, the user is asked, and
// only those that still match are touched.
void TLmMainPanes::DeleteSelectedItems(bool permanent)
{
    const std::vector<TNamedItem> named = NameItems(SelectedItems());
    if (named.empty()) {
        QApplication::beep();
        return;
    }
    QStringList titles;
    // The question needs to know this because trashed items are erased even when `permanent` is
    // false.
    bool anyTrashed = false;
    for (const TNamedItem& each : named) {
        titles << each.Title;
        anyTrashed = anyTrashed || each.Trashed;
    }
    if (!ConfirmDelete(DeleteQuestion(titles, permanent, anyTrashed)))
        return;
    // The answer may come after a lock, a refill or another writer: what the question named is
    // looked up again, and only that is deleted.
    QStringList changed;
    const std::vector<TLmItem*> items = NamedItems(named, changed);
    if (!changed.isEmpty())
        TellChanged(changed);
    if (items.empty())
        return;
    // Works on the sorted rows. With rows 2 and 3 of 6 selected, row 4 is next; with rows 4 and 5
    // selected nothing follows, so the second loop goes up past the selected row 4 and takes row
    // 3.
    int lastRow = -1;
    for (const QModelIndex& row : m_main.lvItems->selectionModel()->selectedRows())
        lastRow = std::max(lastRow, row.row());
    // The row after the last selected one is selected afterwards, else the one before.
    QByteArray next;
    for (int row = lastRow + 1; row < m_proxy->rowCount() && next.isEmpty(); ++row)
        if (!m_main.lvItems->selectionModel()->isRowSelected(row, {}))
            next = m_items->ItemAt(m_proxy->mapToSource(m_proxy->index(row, 0)).row())->GetUUID();
    for (int row = lastRow - 1; row >= 0 && next.isEmpty(); --row)
        if (!m_main.lvItems->selectionModel()->isRowSelected(row, {}))
            next = m_items->ItemAt(m_proxy->mapToSource(m_proxy->index(row, 0)).row())->GetUUID();
    // By now the identifier of the next row has been copied, as the list may not be asked about
    // erased items.
    for (TLmItem* item : items) {
        if (permanent || item->GetTrashed())
            item->Erase();
        else
            item->SetTrashed(true);
    }
    // The keyboard focus goes to the list only if it was there before, so deleting from the detail
    // pane does not pull it away.
    RefreshCurrent(next, m_main.lvItems->hasFocus() ? scSelect | scFocus : scSelect);
    // A rebuild and not just new numbers, since a category of one kind can lose its row with its
    // last item.
    if (ReadSettingBool(siViewItemCounts))
        RebuildCategoryList(false);
}

// Copies what identifies an item, so that the note stays valid while a question runs and the
// pointers may not.
std::vector<TLmMainPanes::TNamedItem> TLmMainPanes::NameItems(const std::vector<TLmItem*>& items)
{
    std::vector<TNamedItem> named;
    named.reserve(items.size());
    for (TLmItem* item : items)
        named.push_back({item->GetUUID(), item->GetTitle(), item->GetTrashed()});
    return named;
}

// Finds the item of a note again, or gives null. It has to be in the list as now filled, with the
// same title and trash state, and the vault has to know it under the same title. An item that
// merely left the shown list therefore counts as changed too.
TLmItem* TLmMainPanes::NamedItem(const TNamedItem& named) const
{
    if (m_main.Vault().IsLocked())
        return nullptr;
    const int row = m_items->RowOf(named.Uuid);
    TLmItem* item = row >= 0 ? m_items->ItemAt(row) : nullptr;
    if (!item || item->GetTitle() != named.Title || item->GetTrashed() != named.Trashed)
        return nullptr;
    // Another program may have changed or removed it on disk meanwhile.
    TLmOverview overview;
    if (!m_main.Vault().FindOverviewByUuid(named.Uuid, overview, lmAll) || overview.Title != named.Title)
        return nullptr;
    return item;
}

// Splits the notes into items that still match, in their old order, and the titles of those that
// do not. `changed` is added to, not cleared.
std::vector<TLmItem*> TLmMainPanes::NamedItems(const std::vector<TNamedItem>& named,
                                               QStringList& changed) const
{
    std::vector<TLmItem*> items;
    for (const TNamedItem& each : named) {
        if (TLmItem* item = NamedItem(each))
            items.push_back(item);
        else
            changed << each.Title;
    }
    return items;
}

// Says nothing on a locked vault, where the titles should not be shown. One title is named in
// full; three become "3 items".
void TLmMainPanes::TellChanged(const QStringList& titles)
{
    if (m_main.Vault().IsLocked())
        return;
    const QString names =
        titles.size() == 1 ? titles.front() : TranslateFormat("%d items", {QString::number(titles.size())});
    TellItemChanged(TranslateFormat("%s changed or went meanwhile, so it was left as it is.", {names}));
}

// An index of 0 means that an item is no favorite. Marking hands the largest index in use and the
// items' present ones to NextFavoriteIndexes; unmarking writes 0 for each.
void TLmMainPanes::SetFavoriteOfSelected(bool favorite)
{
    const std::vector<TLmItem*> items = SelectedItems();
    if (items.empty()) {
        QApplication::beep();
        return;
    }
    std::vector<qint64> current;
    current.reserve(items.size());
    for (TLmItem* item : items)
        current.push_back(favorite ? item->GetFaveIndex() : 0);
    const std::vector<qint64> next = favorite ? NextFavoriteIndexes(m_main.Vault().MaxFaveIndex(), current)
                                              : std::vector<qint64>(items.size(), 0);
    // Written only after all new values are known, so that the items written first do not change
    // the largest index the others were worked out from.
    for (std::size_t i = 0; i < items.size(); ++i)
        items[i]->SetFaveIndex(next[i]);
    if (ReadSettingBool(siViewItemCounts))
        RebuildCategoryList(false);
}

// False when nothing is selected, when siDoubleClick is not above 0, or when the location is no
// link that can be opened.
bool TLmMainPanes::OpenSelected(bool ctrlHeld)
{
    TLmItem* item = SelectedItem();
    return CanOpenItemURL(item) && OpenItem(item, {}, ctrlHeld);
}

// Serves the double click and the Enter key. Editing is the second choice only where opening is
// not possible or not wanted; an attempt to open that fails does not lead to the editor.
void TLmMainPanes::ActivateSelected(bool ctrlHeld)
{
    TLmItem* item = SelectedItem();
    if (CanOpenItemURL(item)) {
        OpenItem(item, {}, ctrlHeld);
        return;
    }
    if (!EditItem(item))
        QApplication::beep();
}

namespace {

bool IsOpenableLocation(const QString& location)
{
    return TLmHTTP::IsWebURL(location) || TLmHTTP::IsFileTransferURL(location) ||
           TLmHTTP::IsCommandURL(location);
}

// The user name and password of a command link travel apart from its command line.
TCmdLinkValues CommandValues(TLmItem* item, const QString& url)
{
    TCmdLinkValues values;
    // The values stay empty for other kinds of link, so a password is read from the item only when
    // a command needs it, and only from a login.
    if (TLmHTTP::IsCommandURL(url))
        if (auto* login = dynamic_cast<TLmLogin*>(item)) {
            values.UserName = login->GetUserName();
            values.Password = login->GetPassword();
        }
    return values;
}

// A web page opens in a running browser, so that the extension can fill it; the browser (the
// default one when none is named) is started first when it does not run.
void EnsureBrowser(const QString& browser)
{
    IShellIntegration& integration = ShellIntegration();
    integration.EnsureBrowserRunning(integration.GetBrowserLaunchFlags(),
                                     browser.isEmpty() ? integration.GetDefaultBrowserPath() : browser);
}

void StartBrowserFor(const QString& url, const QString& browser)
{
    // The login frame decides the same way, so both roads start the browser for the same links.
    if (TLmHTTP::IsWebURL(url))
        EnsureBrowser(browser);
}

} // namespace

// The setting siDoubleClick is asked here and not in OpenItem, so the popup's Open entry can still
// open an item when activating it means editing.
bool TLmMainPanes::CanOpenItemURL(TLmItem* item) const
{
    return item && ReadSettingInteger(siDoubleClick) > 0 && IsOpenableLocation(item->GetLocation());
}

// An empty `browser` stands for the default one. The browser is started before the address is
// opened, and the item's identifier goes into the address that BuildOpenURL makes.
bool TLmMainPanes::OpenItem(TLmItem* item, const QString& browser, bool ctrlHeld)
{
    if (!item)
        return false;
    const QString location = item->GetLocation();
    // With Ctrl held the plain address opens as any link does: no fill, no browser started first.
    if (!ctrlHeld)
        StartBrowserFor(location, browser);
    return OpenURL(BuildOpenURL(location, item->GetUUID(), ctrlHeld), browser, CommandValues(item, location));
}

// For one address out of the several a login can have, where OpenItem takes the item's location.
// Ctrl is read from the keyboard at the moment of the call.
bool TLmMainPanes::OpenLoginURL(TLmLogin* login, const QString& url)
{
    if (!login)
        return false;
    const bool ctrl = QApplication::keyboardModifiers() & Qt::ControlModifier;
    if (!ctrl)
        StartBrowserFor(url, {});
    return OpenURL(BuildOpenURL(url, login->GetUUID(), ctrl), {}, CommandValues(login, url));
}

// Shows a newly selected item at once, but lets a pure deselection wait in tmrItems, since another
// row is often selected right after it. Changes made by a refill are ignored, because ShowCategory
// shows the detail itself.
void TLmMainPanes::SelectionChanged(bool anySelected, bool anyDeselected)
{
    if (m_listRefresh > 0)
        return;
    m_main.tmrItems->stop();
    TLmItem* item = SelectedItem();
    // Also covers the case of nothing selected and nothing shown.
    if (item == m_shownItem)
        return;
    if (anySelected || !anyDeselected)
        ShowItemDetail(item);
    else
        m_main.tmrItems->start();
}

// Gets the frame that suits the item and hands over a function that gives a frame its events and
// its conceal setting.
TFrmDetailBase* TLmMainPanes::DetailFrameFor(TLmItem* item)
{
    return m_forms->DetailFrameFor(item, *m_main.sbItem, [this](TFrmDetailBase& frame) {
        // A frame is used for one item after another, so its events ask for the selected item when
        // they fire and do not keep the item of this call.
        frame.OnFavorite = [this](TFrmDetailBase*, bool down) { SetFavoriteOfSelected(down); };
        frame.OnEdit = [this](TFrmDetailBase*) {
            if (!EditItem(SelectedItem()))
                QApplication::beep();
        };
        frame.OnShare = [this](TFrmDetailBase*, int mode, int flag, bool all) {
            ShareItems(mode, all, flag != 0);
        };
        frame.OnDelete = [this](TFrmDetailBase*) {
            DeleteSelectedItems(QApplication::keyboardModifiers() & Qt::ShiftModifier);
        };
        frame.OnAddAttachment = [this](TFrmDetailBase*) { AddAttachments(); };
        frame.SetConcealPasswords(ReadSettingBool(siConcealPasswords));
        if (auto* login = qobject_cast<TFrmLoginDetail*>(&frame))
            login->OnStartBrowser = [] { EnsureBrowser({}); };
    });
}

TFrmEditBase* TLmMainPanes::EditFormFor(TLmItem* item)
{
    return m_forms->EditFormFor(item, &m_main, &m_main.Vault());
}

// Shows the item in its frame and hides the others. A null item, or one without a frame, leaves
// the pane empty.
void TLmMainPanes::ShowItemDetail(TLmItem* item)
{
    bool wasEmpty = true;
    // isVisibleTo asks whether a frame is shown within the pane, so the answer is also right while
    // the whole window is hidden.
    for (const QPointer<TFrmDetailBase>& frame : m_forms->Frames())
        wasEmpty = wasEmpty && !(frame && frame->isVisibleTo(m_main.sbItem));
    m_shownItem = item;
    TFrmDetailBase* shown = DetailFrameFor(item);
    if (shown) {
        // The frame lays its text out at its width: it takes the pane's first.
        shown->resize(m_main.sbItem->viewport()->width(), shown->height());
        shown->ShowItem(item);
    }
    for (const QPointer<TFrmDetailBase>& frame : m_forms->Frames())
        if (frame) {
            frame->setVisible(frame == shown);
            // A hidden frame must not keep a pointer to an item that may go before the frame is
            // used again.
            if (frame != shown)
                frame->ForgetItem();
        }
    // Comes after the frames were shown and hidden, as it measures only those visible in the pane.
    FitDetailFrames();
    UpdateAlertBar(item);
    // The empty area is repainted only when the pane changes from empty to filled or back.
    if (wasEmpty != !shown)
        m_main.sbItem->viewport()->update();
}

// Gives the visible frame the pane's width, lets it find its height, and makes the content as tall
// as that. If the content then needs a scroll bar, the pane can get narrower; its resize event
// comes back through eventFilter and the frame is fitted once more.
void TLmMainPanes::FitDetailFrames()
{
    QScrollArea* pane = m_main.sbItem;
    QWidget* content = pane->widget();
    if (!content)
        return;
    int height = 0;
    const int width = pane->viewport()->width();
    // A frame taller than the pane leaves room for the scroll bar.
    content->resize(width, pane->viewport()->height());
    for (const QPointer<TFrmDetailBase>& frame : m_forms->Frames())
        if (frame && frame->isVisibleTo(pane)) {
            const int before = frame->width();
            frame->resize(width, frame->height());
            frame->FitToParentWidth(frame);
            // A new width lays the shown item's text out again.
            if (frame->width() != before && m_shownItem)
                frame->ShowItem(m_shownItem);
            height = std::max(height, frame->height());
        }
    // With no visible frame the height is 0, so an empty pane has nothing to scroll.
    content->resize(width, height);
}

// Returns false when no editor could be opened: no item, a trashed one, another editor still open,
// or no form for it. Once an editor has run the answer is true, also after a cancel or a lock.
bool TLmMainPanes::EditItem(TLmItem* item)
{
    if (!item || item->GetTrashed() || m_editor)
        return false;
    const QPointer<TFrmEditBase> form = EditFormFor(item);
    if (!form)
        return false;
    form->LoadItem(item);
    form->SetConcealPasswords(ReadSettingBool(siConcealPasswords));
    // Serves two purposes: it refuses a second editor, and it tells this method about a lock,
    // because BeforeLock sets it to null while RunEditor is still running.
    m_editor = form;
    // Taken after loading, so BeforeLock can tell a form the user changed from one that was only
    // looked at.
    m_editorLoaded = EditorValuesDigest(*form);
    const int result = RunEditor(*form);
    // A lock ended the run after writing what was typed: the item and the form are gone.
    const bool endedByLock = !m_editor;
    m_editor = nullptr;
    // The order is needed: after a lock `item` and `form` may be gone, so neither is touched
    // before these checks.
    if (endedByLock || !form || m_main.Vault().IsLocked())
        return true;
    if (result == mrOk)
        SaveEdited(*form, item);
    else
        form->ReleaseTemplate();
    return true;
}

// Writes the form and brings just this item's row and detail up to date, without a refill. An item
// that no longer fits the search therefore stays in the list until the next refresh.
void TLmMainPanes::SaveEdited(TFrmEditBase& form, TLmItem* item)
{
    form.SaveItem();
    if (item == m_shownItem || item == SelectedItem())
        ShowItemDetail(item);
    if (const int row = m_items->RowOf(item->GetUUID()); row >= 0) {
        m_items->RefillRow(row);
        // A new title may move the row, so the proxy sorts again first and the row is mapped and
        // selected afterwards.
        m_proxy->invalidate();
        const QModelIndex at = m_proxy->mapFromSource(m_items->index(row, 0));
        m_main.lvItems->setCurrentIndex(at);
        m_main.lvItems->scrollTo(at);
    }
}

// Saves and closes an open editor before the vault locks. m_editor is emptied first, which is how
// EditItem learns, once its loop returns, that the item must not be used.
void TLmMainPanes::BeforeLock()
{
    const QPointer<TFrmEditBase> form = std::exchange(m_editor, nullptr);
    if (!form)
        return;
    // Brings the OK button up to date with the last input, since its state is what decides below
    // whether the form may be saved.
    form->UpdateOkButton();
    // An editor the user left as it was writes nothing: the item keeps its file and its time.
    if (form->btnOK->isEnabled() && EditorValuesDigest(*form) != m_editorLoaded) {
        try {
            form->SaveItem();
        } catch (const std::exception&) {
            // The lock goes ahead: keeping the vault open for a failed write is worse.
        }
    }
    // Ends the editor's loop. The cancel result throws nothing away that was saved above, because
    // EditItem sees the lock before it looks at the result.
    form->SetModalResult(mrCancel);
}

// True means the refill was put off and the caller has to return at once. Each caller passes
// itself with the same arguments, so the later call goes through this check again.
bool TLmMainPanes::WaitsForLoops(const char* key, std::function<void()> refill)
{
    if (!TVclModal::Running())
        return false;
    TVclModal::AfterLoops(this, QString::fromLatin1(key), std::move(refill));
    return true;
}

// Mode 1 mails the one selected item; other modes put the texts on the clipboard, for all selected
// items if `allSelected` is set. `asLink` goes on to BuildShareText.
void TLmMainPanes::ShareItems(int mode, bool allSelected, bool asLink)
{
    if (m_main.Vault().IsLocked())
        return;
    TLmItem* selected = SelectedItem();
    if (!selected)
        return;
    // A mail carries a single item, so `allSelected` has no effect in mode 1. The items are noted
    // before the question, which runs a loop.
    const std::vector<TNamedItem> named =
        NameItems(allSelected && mode != 1 ? SelectedItems() : std::vector<TLmItem*>{selected});
    if (AskShare() != 1)
        return;
    QStringList changed;
    const std::vector<TLmItem*> items = NamedItems(named, changed);
    // What the user agreed to share is shared whole or not at all.
    if (!changed.isEmpty()) {
        TellChanged(changed);
        return;
    }
    if (items.empty())
        return;
    if (mode == 1) {
        Mail(items.front()->GetTitle(), BuildShareText(*items.front(), asLink));
        return;
    }
    QStringList texts;
    for (TLmItem* each : items)
        texts << BuildShareText(*each, asLink);
    GetLmClipboard().SetText(texts.join(QStringLiteral("\r\n")));
}

// The file dialog and the progress window both run loops, so the item is carried as a note, looked
// up after the dialog, and passed to AddAttachmentFiles by identifier and not by pointer.
void TLmMainPanes::AddAttachments()
{
    TLmItem* selected = SelectedItem();
    if (!selected) {
        QApplication::beep();
        return;
    }
    const TNamedItem named = NameItems({selected}).front();
    const QStringList files =
        EditorPrompts().OpenFiles(&m_main, Translate("Add Attachment"), GetDesktopFolderW(),
                                  Translate("All Documents") + QStringLiteral(" (*)"));
    if (files.isEmpty())
        return;
    TLmItem* item = NamedItem(named);
    if (!item) {
        TellChanged({named.Title});
        return;
    }
    // The frame lists the attachments again also when adding failed half-way; the progress
    // window runs a loop, so the item is looked up again afterwards.
    struct TRefill
    {
        TLmMainPanes* panes;
        TNamedItem named;
        // Runs on each way out of the method, an exception included. It does nothing when the item
        // has changed or another one is shown by now.
        ~TRefill()
        {
            TLmItem* now = panes->NamedItem(named);
            if (!now || now != panes->m_shownItem)
                return;
            if (TFrmDetailBase* frame = panes->DetailFrameFor(now); frame && frame->GetAttachmentList())
                FillAttachmentList(frame->GetAttachmentList(), *now);
        }
    } refill{this, named};
    // Declared after `refill` and so destroyed before it: the list is filled again once the
    // progress object is gone.
    const auto progress =
        ShowProgressDlg(&m_main, Translate("Please wait while we encrypt your attachment(s)..."), false);
    AddAttachmentFiles(files, m_main.Vault(), named.Uuid);
}

// Swaps the favorite index of the selected item with that of its neighbour on screen. With 10
// above 20, moving the lower one up gives it 10 and the other 20. This shows as a move only in a
// list in favorite order, where the popup offers it.
void TLmMainPanes::MoveFavorite(bool up)
{
    const QModelIndexList rows = m_main.lvItems->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return;
    const int row = rows.front().row();
    const int other = up ? row - 1 : row + 1;
    // The first row cannot go up and the last cannot go down.
    if (other < 0 || other >= m_proxy->rowCount())
        return;
    TLmItem* a = m_items->ItemAt(m_proxy->mapToSource(m_proxy->index(row, 0)).row());
    TLmItem* b = m_items->ItemAt(m_proxy->mapToSource(m_proxy->index(other, 0)).row());
    if (!a || !b)
        return;
    const qint64 first = a->GetFaveIndex();
    // Copied before the refill, after which the pointers may no longer hold; it is used to find
    // the moved item again.
    const QByteArray moved = a->GetUUID();
    a->SetFaveIndex(b->GetFaveIndex());
    b->SetFaveIndex(first);
    RefreshCurrent(moved, scScroll | scSelect);
}

// The slider belongs to the weak passwords row alone, so this has to follow each change of the
// selected category.
void TLmMainPanes::UpdateStrengthBar()
{
    const bool on = !m_main.Vault().IsLocked() &&
                    CategoryOf(m_main.lbCategories->currentIndex()) == m_main.Categories().GetWeakPasswords();
    m_main.pnlPasswordStrength->setVisible(on);
    if (on) {
        // Loading the stored value is not a change by the user, so the slider's signal is held
        // back.
        const QSignalBlocker quiet(m_main.tbPasswordStrength);
        m_main.tbPasswordStrength->setValue(ReadSettingInteger(siWeakPasswordStrength));
    }
}

// Takes over the slider's value once it has rested, and refills the list for it.
void TLmMainPanes::StrengthTimerExpired()
{
    m_main.tmrPasswordStrength->stop();
    const int value = m_main.tbPasswordStrength->value();
    if (value == ReadSettingInteger(siWeakPasswordStrength))
        return;
    // Stored before the refill, so that whatever reads the setting during it sees the new value.
    WriteSettingInteger(siWeakPasswordStrength, value);
    BeginBusyCursor();
    // Takes the busy cursor back when the method ends, also when a refill throws.
    struct TEnd
    {
        ~TEnd() { EndBusyCursor(); }
    } end;
    RefreshCurrent();
    if (ReadSettingBool(siViewItemCounts))
        RebuildCategoryList(false);
    m_main.lbCategories->viewport()->update();
}

// Marks a category on the left and clears whatever was marked before; it does not fill the item
// list, which ReloadCategory does after it. Throws on a locked vault. A null category just clears
// both views.
void TLmMainPanes::SelectCategory(TLmCustomCategory* category)
{
    if (m_main.Vault().IsLocked())
        throw ELockmere(TranslateFormat("%s is locked.", {Translate("Lockmere Vault")}));
    QAbstractItemModel* list = m_main.lbCategories->model();
    auto* tree = qobject_cast<QStandardItemModel*>(m_main.tvFolders->model());
    ++m_folderSuppress;
    m_main.lbCategories->setCurrentIndex({});
    m_main.lbCategories->clearSelection();
    m_main.tvFolders->selectionModel()->clearCurrentIndex();
    m_main.tvFolders->clearSelection();
    // System categories are looked for in the list, others in the tree. One without a row leaves
    // the list without a selection.
    if (dynamic_cast<TLmCustomSystemCategory*>(category)) {
        for (int i = 0; i < list->rowCount(); ++i)
            if (CategoryOf(list->index(i, 0)) == category)
                m_main.lbCategories->setCurrentIndex(list->index(i, 0));
    } else if (category) {
        auto* user = dynamic_cast<TLmUserFolder*>(category);
        // Goes through the tree depth first. A user folder also matches by identifier, so another
        // object for the same folder still finds its node.
        std::function<QModelIndex(const QModelIndex&)> find = [&](const QModelIndex& parent) -> QModelIndex {
            for (int i = 0; i < tree->rowCount(parent); ++i) {
                const QModelIndex at = tree->index(i, 0, parent);
                auto* here = CategoryOf(at);
                auto* hereUser = dynamic_cast<TLmUserFolder*>(here);
                if (here == category ||
                    (user && hereUser && hereUser->Uuid().compare(user->Uuid(), Qt::CaseInsensitive) == 0))
                    return at;
                if (const QModelIndex below = find(at); below.isValid())
                    return below;
            }
            return {};
        };
        if (const QModelIndex node = find({}); node.isValid()) {
            m_main.tvFolders->setCurrentIndex(node);
            m_main.tvFolders->scrollTo(node);
        }
    }
    --m_folderSuppress;
    UpdateFolderButtons();
    UpdateStrengthBar();
}

// With an item the bar shows that item's own alert. Without one it speaks for the category: the
// number of items in an audit, or the outcome of a search. The text and colour are left as
// properties of the panel, from which PaintAlertBar draws.
void TLmMainPanes::UpdateAlertBar(TLmItem* item)
{
    TAlertBarText bar;
    if (item) {
        bar = AlertBarForItem(item->SecurityAlertText());
    } else {
        TLmCustomCategory* category = CurrentCategory();
        auto* audit = dynamic_cast<TLmSecurityAudit*>(category);
        // Favorites are left out even where the cast to an audit succeeds, since their number is
        // nothing to warn about.
        const bool isAudit = audit && !dynamic_cast<TLmFavorites*>(category);
        bar = AlertBarFor(isAudit, isAudit ? audit->Count(true) : 0, SearchText(), m_proxy->rowCount());
    }
    QWidget* panel = m_main.pnlSecurityAlert;
    panel->setVisible(bar.Visible);
    panel->setProperty("alertText", bar.Text);
    panel->setProperty("alertBlue", bar.Blue);
    // A text too wide for the bar is cut there and shown whole in the hint.
    const int room = std::max(0, (panel->width() > 0 ? panel->width() : m_main.lvItems->width()) - 4);
    // The 4 pixels taken off the room are the 2 on each side that PaintAlertBar leaves free, so
    // the hint appears when the text is really cut.
    panel->setToolTip(panel->fontMetrics().horizontalAdvance(bar.Text) > room ? bar.Text : QString());
    panel->setCursor(item && !item->SecurityAlertUrl().isEmpty() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    panel->update();
}

// Gives the row with the keyboard focus, provided it is selected too, else the first selected one.
// The drop rules judge a drag by this item.
TLmItem* TLmMainPanes::FocusedItem() const
{
    const QModelIndex current = m_main.lvItems->currentIndex();
    if (!current.isValid() || !m_main.lvItems->selectionModel()->isRowSelected(current.row(), {}))
        return SelectedItem();
    return m_items->ItemAt(m_proxy->mapToSource(current).row());
}

// Tells what kind of target a row is, as a TDropTarget number, or -1 when it takes nothing.
// `folder` is set only for a user folder; `ofClass` says for a category row whether the focused
// item belongs to it.
int TLmMainPanes::DropTargetOf(const QModelIndex& target, QByteArray& folder, bool& ofClass) const
{
    TLmCustomCategory* category = CategoryOf(target);
    TLmItem* focused = FocusedItem();
    ofClass = false;
    if (!category || !focused)
        return -1;
    TLmCategories& c = m_main.Categories();
    if (category == c.GetUnassigned())
        return int(TDropTarget::dtUnassigned);
    if (category == c.GetTrash())
        return int(TDropTarget::dtTrash);
    if (auto* user = dynamic_cast<TLmUserFolder*>(category)) {
        folder = user->Uuid();
        return int(TDropTarget::dtUserFolder);
    }
    // Has to stand before the next test, so that an audit row is not treated as a category row.
    if (dynamic_cast<TLmSecurityAudit*>(category))
        return int(TDropTarget::dtFavoritesOrAudit);
    if (auto* system = dynamic_cast<TLmSystemCategory*>(category)) {
        // A row of one kind compares the kind itself; a broader row compares the item class that
        // the kind belongs to.
        auto* kind = dynamic_cast<TLmSystemCategory4*>(system);
        ofClass = kind ? focused->GetKind() == kind->Kind()
                       : ItemClassOfKind(focused->GetKind()) == system->ItemClass();
        return int(TDropTarget::dtCategoryRow);
    }
    return -1; // All
}

// DropTargetOf gives -1 when there is no focused item, so a kind of 0 or more also means that
// `focused` may be used.
bool TLmMainPanes::CanDropSelectedOn(const QModelIndex& target) const
{
    QByteArray folder;
    bool ofClass = false;
    const int kind = DropTargetOf(target, folder, ofClass);
    TLmItem* focused = FocusedItem();
    return kind >= 0 && AcceptsItemDrop(TDropTarget(kind),
                                        {focused->GetTrashed(), focused->GetFolderUUID(), ofClass}, folder);
}

// Permission is judged by the focused item, but the change is worked out for each selected item,
// because a mixed selection can hold items that belong to the row and others that do not.
bool TLmMainPanes::DropSelectedOn(const QModelIndex& target)
{
    if (!CanDropSelectedOn(target))
        return false;
    QByteArray folder;
    bool ofClass = false;
    const auto kind = TDropTarget(DropTargetOf(target, folder, ofClass));
    TLmCustomSystemCategory* row = dynamic_cast<TLmCustomSystemCategory*>(CategoryOf(target));
    for (TLmItem* item : SelectedItems()) {
        bool itemOfClass = ofClass;
        // Replaces the focused item's answer by this item's own, with the same rule as in
        // DropTargetOf.
        if (kind == TDropTarget::dtCategoryRow && row) {
            auto* kindRow = dynamic_cast<TLmSystemCategory4*>(row);
            auto* system = dynamic_cast<TLmSystemCategory*>(row);
            itemOfClass = kindRow ? item->GetKind() == kindRow->Kind()
                                  : system && ItemClassOfKind(item->GetKind()) == system->ItemClass();
        }
        const TDropItemState before{item->GetTrashed(), item->GetFolderUUID(), itemOfClass};
        // Computes the new state without touching the item. Only a value that differs is then
        // written, and both changes lie within one BeginModify and EndModify pair.
        const TDropItemState after = ApplyItemDrop(kind, before, folder);
        item->BeginModify();
        if (after.FolderUuid != before.FolderUuid)
            item->SetFolderUUID(after.FolderUuid);
        if (after.Trashed != before.Trashed)
            item->SetTrashed(after.Trashed);
        item->EndModify();
    }
    // The neighbour to keep in view is picked, and its identifier copied, before the refill takes
    // the dropped rows away.
    std::vector<int> selected;
    for (const QModelIndex& index : m_main.lvItems->selectionModel()->selectedRows())
        selected.push_back(index.row());
    const int next = RowAfterSelection(selected, m_proxy->rowCount());
    const QByteArray keep =
        next >= 0 ? m_items->ItemAt(m_proxy->mapToSource(m_proxy->index(next, 0)).row())->GetUUID()
                  : QByteArray();
    RefreshCurrent(keep, scScroll);
    if (ReadSettingBool(siViewItemCounts))
        RebuildCategoryList(false);
    return true;
}

// A null target moves the folder to the top level. False when there is no folder or CanMoveFolder
// refuses, and then nothing is written.
bool TLmMainPanes::MoveFolder(TLmUserFolder* folder, TLmUserFolder* target)
{
    if (!folder)
        return false;
    // Parents as the vault has them now; the loaded tree knows every live folder.
    QHash<QByteArray, QByteArray> parents;
    std::function<void(TLmUserFolders&)> collect = [&](TLmUserFolders& level) {
        for (int i = 0; i < level.Count(); ++i) {
            TLmUserFolder* f = level.GetFolder(i);
            // Keys are in upper case and looked up the same way, so identifiers match without
            // regard to case. An unknown one gives an empty parent.
            parents.insert(f->Uuid().toUpper(), f->ParentUuid());
            collect(f->GetSubFolders());
        }
    };
    collect(*m_main.Categories().GetUserFolders());
    // Makes sure that the moved folder is known, also when the loaded tree does not hold it.
    parents.insert(folder->Uuid().toUpper(), folder->ParentUuid());
    const auto parentOf = [&](const QByteArray& uuid) { return parents.value(uuid.toUpper()); };
    const std::optional<QByteArray> to = target ? std::optional<QByteArray>(target->Uuid()) : std::nullopt;
    if (!CanMoveFolder(folder->Uuid(), to, parentOf))
        return false;
    // Copied first, because the rebuild loads the folders again and `folder` may not be used after
    // it.
    const QByteArray uuid = folder->Uuid();
    folder->SetParent(target ? target->Uuid() : QByteArray());
    RebuildFolderTree(uuid);
    return true;
}

// Called for each changed node of the tree, so changes by code and nodes that are no user folder
// are sorted out first.
void TLmMainPanes::FolderRenamed(QStandardItem* node)
{
    if (m_folderSuppress > 0 || !node)
        return;
    auto* folder = dynamic_cast<TLmUserFolder*>(CategoryOf(node->index()));
    if (!folder)
        return;
    const QString title = node->text().trimmed();
    // An empty name is refused, and a name that differs only by blanks around it counts as
    // unchanged: "  Work " for Work goes back to Work. The counter stops setText from calling this
    // method again.
    if (title.isEmpty() || title == folder->Title()) {
        ++m_folderSuppress;
        node->setText(folder->Title());
        --m_folderSuppress;
        return;
    }
    // The title is stored at once. The later rebuild is given the identifier by value, not the
    // folder pointer, and selects the folder again.
    folder->SetTitle(title);
    // The node is still in its model's change signal: the tree is rebuilt once that is done.
    QMetaObject::invokeMethod(
        this, [this, uuid = folder->Uuid()] { RebuildFolderTree(uuid); }, Qt::QueuedConnection);
}

// Adds the entries to the window's two popups, once. What is visible and enabled is set each time
// a menu is about to open, in UpdateItemsPopup and UpdateFoldersPopup.
void TLmMainPanes::CreateMenuEntries()
{
    QMenu* items = m_main.pmItems;
    // The captions are only marked for translation where they are written; the translated text is
    // looked up here.
    auto entry = [](QMenu* menu, const char* name, const char* caption) {
        auto* action = new QAction(Translate(caption), menu);
        action->setObjectName(QLatin1String(name));
        menu->addAction(action);
        return action;
    };
    auto submenu = [](QMenu* menu, const char* name, const char* caption) {
        QMenu* sub = menu->addMenu(Translate(caption));
        sub->setObjectName(QLatin1String(name));
        return sub;
    };
    items->addSeparator();
    // Two entries carry the caption Open: a plain one, and a submenu for a login with several
    // addresses. UpdateItemsPopup shows one and hides the other.
    mnuOpen = entry(items, "mnuOpen", LM_TR_NOOP("Open"));
    mnuOpenUrls = submenu(items, "mnuOpenUrls", LM_TR_NOOP("Open"));
    mnuOpenIn = submenu(items, "mnuOpenIn", LM_TR_NOOP("Open in"));
    items->addSeparator();
    mnuEdit = entry(items, "mnuEdit", LM_TR_NOOP("Edit..."));
    mnuDelete = entry(items, "mnuDelete", LM_TR_NOOP("Delete"));
    mnuShare = entry(items, "mnuShare", LM_TR_NOOP("Share"));
    mnuAddAttachment = entry(items, "mnuAddAttachment", LM_TR_NOOP("Add Attachment..."));
    items->addSeparator();
    mnuFavorite = entry(items, "mnuFavorite", LM_TR_NOOP("Mark as Favorite"));
    mnuMoveFavoriteUp = entry(items, "mnuMoveFavoriteUp", LM_TR_NOOP("Move Favorite Up"));
    mnuMoveFavoriteDown = entry(items, "mnuMoveFavoriteDown", LM_TR_NOOP("Move Favorite Down"));
    items->addSeparator();
    mnuSelectIcon = entry(items, "mnuSelectIcon", LM_TR_NOOP("Select Icon..."));
    mnuDeleteIcon = entry(items, "mnuDeleteIcon", LM_TR_NOOP("Delete Icon"));
    connect(items, &QMenu::aboutToShow, this, &TLmMainPanes::UpdateItemsPopup);
    const auto ctrl = [] { return bool(QApplication::keyboardModifiers() & Qt::ControlModifier); };
    // Ctrl is read when the entry is chosen, not when the menu is built.
    connect(mnuOpen, &QAction::triggered, this, [this, ctrl] { OpenItem(SelectedItem(), {}, ctrl()); });
    connect(mnuEdit, &QAction::triggered, this, [this] {
        if (!EditItem(SelectedItem()))
            QApplication::beep();
    });
    connect(mnuDelete, &QAction::triggered, this,
            [this] { DeleteSelectedItems(QApplication::keyboardModifiers() & Qt::ShiftModifier); });
    connect(mnuShare, &QAction::triggered, this, [this] { ShareItems(1, false, true); });
    connect(mnuAddAttachment, &QAction::triggered, this, &TLmMainPanes::AddAttachments);
    // With a visible frame its button is switched, so button and items stay in step. Without one
    // the property "mark", left by UpdateItemsPopup, says which way to go.
    connect(mnuFavorite, &QAction::triggered, this, [this] {
        // The frame's button tells the selected items through its favourite event.
        if (TFrmDetailBase* frame = DetailFrameFor(SelectedItem()); frame && frame->isVisible())
            frame->SetFavorite(!frame->GetFavorite());
        else
            SetFavoriteOfSelected(mnuFavorite->property("mark").toBool());
    });
    connect(mnuMoveFavoriteUp, &QAction::triggered, this, [this] { MoveFavorite(true); });
    connect(mnuMoveFavoriteDown, &QAction::triggered, this, [this] { MoveFavorite(false); });
    connect(mnuSelectIcon, &QAction::triggered, this, [this] {
        TLmItem* item = SelectedItem();
        if (item && ChooseCustomIcon(&m_main, &m_main.Vault(), item->GetUUID()))
            m_items->RefillRow(m_items->RowOf(item->GetUUID()));
    });
    connect(mnuDeleteIcon, &QAction::triggered, this, [this] {
        for (TLmItem* item : SelectedItems()) {
            RemoveCustomIcon(*item);
            m_items->RefillRow(m_items->RowOf(item->GetUUID()));
        }
    });

    QMenu* folders = m_main.pmFolders;
    mnuDel = entry(folders, "mnuDel", LM_TR_NOOP("Delete"));
    mnuRename = entry(folders, "mnuRename", LM_TR_NOOP("Rename"));
    mnuEmptyTrash = entry(folders, "mnuEmptyTrash", LM_TR_NOOP("Empty Trash"));
    connect(folders, &QMenu::aboutToShow, this, &TLmMainPanes::UpdateFoldersPopup);
    connect(mnuDel, &QAction::triggered, this,
            [this] { DeleteFolder(dynamic_cast<TLmUserFolder*>(CurrentCategory())); });
    // Opens the node for editing in place; the new name arrives in FolderRenamed.
    connect(mnuRename, &QAction::triggered, this,
            [this] { m_main.tvFolders->edit(m_main.tvFolders->currentIndex()); });
    // Triggering a disabled action does nothing, so the action's own state holds here too.
    connect(mnuEmptyTrash, &QAction::triggered, this, [this] {
        if (QAction* empty = m_main.Action(QStringLiteral("actEmptyTrash")))
            empty->trigger();
    });
}

// Gathers the facts about the selection, lets ItemPopupState decide, and then applies the result
// to the entries. Nothing is decided for a missing item here, so the defaults of the input stand
// for it.
void TLmMainPanes::UpdateItemsPopup()
{
    TLmItem* item = SelectedItem();
    TItemPopupInput in;
    in.Selected = item != nullptr;
    TFrmDetailBase* frame = DetailFrameFor(item);
    QStringList urls;
    if (item) {
        in.Trashed = item->GetTrashed();
        in.Openable = IsOpenableLocation(item->GetLocation());
        if (dynamic_cast<TLmLogin*>(item)) {
            // A login's addresses come as lines of one text, and empty lines are skipped.
            urls = item->GetURLs().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            in.LoginUrlCount = int(urls.size());
        }
        in.HasAttachmentList = frame && frame->GetAttachmentList();
        // The frame's button goes first, as it is what the entry will switch.
        in.Favorite = frame ? frame->GetFavorite() : item->GetFaveIndex() != 0;
        in.HasCustomIcon = HasCustomIcon(&m_main.Vault(), item->GetUUID());
    }
    in.DoubleClick = ReadSettingInteger(siDoubleClick);
    TLmCustomCategory* category = CurrentCategory();
    // A sort column below 0 means the favorite order. Once the user has sorted Favorites by a
    // column, moving a row would not show.
    in.FavoritesUnsorted =
        category && category == m_main.Categories().GetFavorites() && category->SortColumn() < 0;
    const QModelIndexList rows = m_main.lvItems->selectionModel()->selectedRows();
    in.Row = rows.isEmpty() ? -1 : rows.front().row();
    in.RowCount = m_proxy->rowCount();
    const TItemPopupState st = ItemPopupState(in);
    mnuOpen->setVisible(!st.OpenPerUrl);
    mnuOpen->setEnabled(st.Open);
    mnuOpenUrls->menuAction()->setVisible(st.OpenPerUrl);
    mnuOpenUrls->setEnabled(st.Open);
    // Removes the addresses of the item the menu was opened for last.
    mnuOpenUrls->clear();
    if (st.OpenPerUrl)
        for (const QString& url : urls) {
            // A single ampersand in a menu text would be taken for a keyboard mark and vanish,
            // which would show a wrong address.
            QAction* a = mnuOpenUrls->addAction(DoubleAmpersands(url));
            // The address is kept by value, but the login is asked for when the entry is chosen;
            // OpenLoginURL accepts a null one.
            connect(a, &QAction::triggered, this,
                    [this, url] { OpenLoginURL(dynamic_cast<TLmLogin*>(SelectedItem()), url); });
        }
    mnuOpenIn->clear();
    mnuOpenIn->setEnabled(st.OpenIn);
    QStringList browsers;
    if (st.OpenIn && ShellIntegration().ListInstalledBrowsers(browsers)) {
        // Without a chosen browser the desktop's default one is the default entry.
        QString wanted = ReadSettingString(siWebBrowser);
        if (wanted.isEmpty())
            wanted = ShellIntegration().GetDefaultBrowserPath();
        for (int i = 0; i < browsers.size(); ++i) {
            // An entry reads name=path and is split at the first equals sign:
            // "Browser=/opt/browser" gives Browser and /opt/browser. Without a sign the whole text
            // is the name and the path is empty, which OpenItem takes as the default browser.
            const qsizetype eq = browsers[i].indexOf(QLatin1Char('='));
            const QString name = eq < 0 ? browsers[i] : browsers[i].left(eq);
            const QString path = eq < 0 ? QString() : browsers[i].mid(eq + 1);
            QAction* a = mnuOpenIn->addAction(DoubleAmpersands(name));
            a->setData(i);
            if (!wanted.isEmpty() && path == wanted) {
                QFont bold = a->font();
                bold.setBold(true);
                a->setFont(bold);
            }
            connect(a, &QAction::triggered, this, [this, path] {
                OpenItem(SelectedItem(), path, QApplication::keyboardModifiers() & Qt::ControlModifier);
            });
        }
    }
    // The default entry matches what a double click does. With a submenu of addresses there is no
    // single one to open, so no entry is the default.
    m_main.pmItems->setDefaultAction(st.OpenDefault ? (st.OpenPerUrl ? nullptr : mnuOpen) : mnuEdit);
    mnuEdit->setEnabled(st.Edit);
    mnuDelete->setEnabled(st.Delete);
    mnuShare->setEnabled(st.Share);
    mnuAddAttachment->setEnabled(st.AddAttachment);
    mnuFavorite->setEnabled(st.Favorite);
    mnuFavorite->setText(Translate(st.Unmark ? "Unmark as Favorite" : "Mark as Favorite"));
    // Kept for the handler in CreateMenuEntries: true means that choosing the entry marks the
    // items.
    mnuFavorite->setProperty("mark", !st.Unmark);
    mnuMoveFavoriteUp->setVisible(st.MoveVisible);
    mnuMoveFavoriteDown->setVisible(st.MoveVisible);
    mnuMoveFavoriteUp->setEnabled(st.MoveUp);
    mnuMoveFavoriteDown->setEnabled(st.MoveDown);
    mnuSelectIcon->setEnabled(st.SelectIcon);
    mnuDeleteIcon->setEnabled(st.DeleteIcon);
}

// Asks the tree's own current node and not CurrentCategory, because this popup belongs to the
// tree.
void TLmMainPanes::UpdateFoldersPopup()
{
    TLmCustomCategory* current = CategoryOf(m_main.tvFolders->currentIndex());
    const TFolderPopupState st =
        FolderPopupState(!m_main.Vault().IsLocked(), dynamic_cast<TLmUserFolder*>(current) != nullptr,
                         current && current == m_main.Categories().GetTrash());
    // This is the window's shared action, so its state also decides whether the add button does
    // anything.
    if (QAction* add = m_main.Action(QStringLiteral("actNewFolder")))
        add->setEnabled(st.Add);
    mnuDel->setEnabled(st.Delete);
    mnuRename->setEnabled(st.Rename);
    mnuEmptyTrash->setEnabled(st.EmptyTrash);
    mnuEmptyTrash->setVisible(st.EmptyTrash);
}

// Draws the whole panel from the properties that UpdateAlertBar left, so a new text needs only a
// call of update() on the panel.
void TLmMainPanes::PaintAlertBar()
{
    QWidget* panel = m_main.pnlSecurityAlert;
    QPainter painter(panel);
    const bool blue = panel->property("alertBlue").toBool();
    painter.fillRect(panel->rect(), ToQColor(blue ? GetBrandBlueColor() : GetAlertRedColor()));
    painter.setPen(Qt::white);
    const QRect text = panel->rect().adjusted(2, 0, -2, 0);
    painter.drawText(text, Qt::AlignCenter | Qt::TextSingleLine,
                     panel->fontMetrics().elidedText(panel->property("alertText").toString(), Qt::ElideRight,
                                                     text.width()));
}

// Follows a mouse press on the list until it becomes a link drag or ends. True swallows the event;
// false leaves it to the list, which then selects rows or starts its own drag of rows.
bool TLmMainPanes::LinkDragFilter(QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // With the right button or Alt the row leaves as a link; else as rows for the left pane.
        m_linkDrag = mouse->button() != Qt::LeftButton || (mouse->modifiers() & Qt::AltModifier);
        m_dragStart = mouse->position().toPoint();
        // With Alt and the left button the list does not get to see the press, so the row under
        // the mouse is selected by hand. A press of the right button is passed on.
        if (m_linkDrag && mouse->button() == Qt::LeftButton) {
            const QModelIndex at = m_main.lvItems->indexAt(m_dragStart);
            if (at.isValid())
                m_main.lvItems->setCurrentIndex(at);
            return true;
        }
        return false;
    }
    case QEvent::MouseButtonRelease:
        m_linkDrag = false;
        return false;
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Returns false when this is no link drag, so the list gets the move, and true while the
        // mouse has not gone far enough, so that the list starts no drag of its own.
        if (!m_linkDrag ||
            (mouse->position().toPoint() - m_dragStart).manhattanLength() < QApplication::startDragDistance())
            return m_linkDrag;
        // Cleared before the drag runs its loop, since the release that ends the drag may never
        // arrive here.
        m_linkDrag = false;
        TLmItem* item = SelectedItem();
        if (!item)
            return true;
        const QString url = DragOutURL(item->GetLocation(), item->GetUUID());
        auto* data = new QMimeData;
        data->setUrls({QUrl(url)});
        data->setText(url);
        // This format holds the address, a line break and the title in UTF-16. The size is in
        // bytes, two for each unit, so a text of 10 units gives 20 bytes.
        const QString moz = url + QLatin1Char('\n') + item->GetTitle();
        data->setData(QStringLiteral("text/x-moz-url"),
                      QByteArray(reinterpret_cast<const char*>(moz.utf16()), moz.size() * 2));
        auto* drag = new QDrag(m_main.lvItems);
        // The drag object takes over the data and deletes it with itself.
        drag->setMimeData(data);
        ModalDrag(TLoopSite::ItemLinkDrag, *drag, Qt::CopyAction | Qt::LinkAction, Qt::LinkAction);
        return true;
    }
    default:
        return false;
    }
}

// Lets the selected item's frame decide about a drag and returns true in each case, so the scroll
// area never handles the event itself. A hidden frame takes nothing.
bool TLmMainPanes::DetailDropFilter(QEvent* event)
{
    // Drops on the detail pane go to the frame of the selected item; none takes nothing.
    auto* drop = static_cast<QDropEvent*>(event);
    TFrmDetailBase* frame = SelectedItem() ? DetailFrameFor(SelectedItem()) : nullptr;
    const QPoint at =
        frame ? frame->mapFrom(m_main.sbItem->viewport(), drop->position().toPoint()) : QPoint();
    Qt::DropAction action = Qt::IgnoreAction;
    // The drop carries the data over to the frame; enter and move only ask which action it would
    // take at this point.
    if (frame && frame->isVisible())
        action = event->type() == QEvent::Drop ? frame->Drop(drop->mimeData(), at)
                                               : frame->DragOver(drop->mimeData(), at);
    if (action == Qt::IgnoreAction) {
        drop->ignore();
        return true;
    }
    drop->setDropAction(action);
    drop->accept();
    return true;
}

// Sorts the events of the watched widgets by widget. Returning true ends the handling, false lets
// the widget go on with it. What remains at the end are the drags over the category list and the
// folder tree.
bool TLmMainPanes::eventFilter(QObject* watched, QEvent* event)
{
    // Only listens and lets the paint go on. The zero timer starts the counts after this paint is
    // done, and a second paint before that does no harm, as StartDeferredCounts clears the flag
    // once.
    if (m_countsAwaitPaint && watched == m_main.lvItems->viewport() && event->type() == QEvent::Paint) {
        const int run = m_unlockRun;
        QTimer::singleShot(0, this, [this, run] { StartDeferredCounts(run); });
    }
    if (watched == m_main.pnlSecurityAlert) {
        if (event->type() == QEvent::Paint) {
            PaintAlertBar();
            return true;
        }
        if (event->type() == QEvent::MouseButtonRelease) {
            if (TLmItem* item = SelectedItem(); item && !item->SecurityAlertUrl().isEmpty())
                OpenURL(QString::fromUtf8(item->SecurityAlertUrl()));
            return true;
        }
        // Whether the text fits, and so whether a hint is needed, depends on the width.
        if (event->type() == QEvent::Resize)
            UpdateAlertBar(SelectedItem());
        return false;
    }
    if (watched == m_blink) {
        if (event->type() == QEvent::Paint) {
            QPainter painter(m_blink);
            painter.setPen(QApplication::palette().color(QPalette::Highlight));
            painter.setBrush(Qt::NoBrush);
            // An outline of one pixel reaches one pixel beyond the rectangle to the right and
            // below, so the rectangle is made smaller to stay inside the widget.
            painter.drawRect(m_blink->rect().adjusted(0, 0, -1, -1));
            return true;
        }
        return false;
    }
    if (watched == m_main.lvItems) {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                // The key is swallowed, so that the list does not react to it as well.
                ActivateSelected(key->modifiers() & Qt::ControlModifier);
                return true;
            }
        }
        return false;
    }
    if (watched == m_main.lvItems->viewport()) {
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease ||
            event->type() == QEvent::MouseMove)
            return LinkDragFilter(event);
        return false;
    }
    if (watched == m_main.sbItem->viewport()) {
        // The pane's width has changed, and the frame has to be laid out for it again.
        if (event->type() == QEvent::Resize)
            FitDetailFrames();
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove ||
            event->type() == QEvent::Drop)
            return DetailDropFilter(event);
        return false;
    }
    if (watched == m_main.tvFolders->viewport() && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
        // The right button selects the node under the mouse before the popup opens.
        if (const QModelIndex at =
                m_main.tvFolders->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint());
            at.isValid())
            m_main.tvFolders->setCurrentIndex(at);
        return false;
    }
    QAbstractItemView* view = watched == m_main.lbCategories->viewport()
                                  ? static_cast<QAbstractItemView*>(m_main.lbCategories)
                              : watched == m_main.tvFolders->viewport() ? m_main.tvFolders
                                                                        : nullptr;
    if (!view)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* drag = static_cast<QDropEvent*>(event);
        // A folder dragged within the tree is accepted over any node; whether it may go there is
        // decided at the drop.
        if (drag->source() == m_main.tvFolders && view == m_main.tvFolders) {
            drag->acceptProposedAction();
            return true;
        }
        // Drags from elsewhere are left to the view.
        if (drag->source() != m_main.lvItems)
            return false;
        // The enter is always taken: a widget that refuses it gets no moves, so a drag that
        // enters over a refusing row could never reach the folder it is meant for.
        const bool ok = event->type() == QEvent::DragEnter ||
                        CanDropSelectedOn(view->indexAt(drag->position().toPoint()));
        if (ok)
            drag->acceptProposedAction();
        else
            drag->ignore();
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        if (drop->source() == m_main.tvFolders && view == m_main.tvFolders) {
            // The tree's own move would copy nodes; the vault decides and the tree is rebuilt.
            auto* folder = dynamic_cast<TLmUserFolder*>(CategoryOf(m_main.tvFolders->currentIndex()));
            const QModelIndex at = m_main.tvFolders->indexAt(drop->position().toPoint());
            auto* target = dynamic_cast<TLmUserFolder*>(CategoryOf(at));
            // A drop on the empty area has no valid index and moves the folder to the top level.
            // All, Unassigned and Trash have an index but no user folder, so a drop on them is
            // refused.
            if (folder && (target || !at.isValid()) && MoveFolder(folder, target))
                drop->acceptProposedAction();
            else
                drop->ignore();
            return true;
        }
        if (drop->source() != m_main.lvItems)
            return false;
        // DropSelectedOn checks the row again, since entering was accepted without a check.
        if (DropSelectedOn(view->indexAt(drop->position().toPoint())))
            drop->acceptProposedAction();
        else
            drop->ignore();
        return true;
    }
    default:
        return false;
    }
}

} // namespace lm
