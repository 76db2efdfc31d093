#include "shell/uMainPanes.h"

#include "foundation/uContact.h"
#include "foundation/uHTTP.h"
#include "foundation/uSettings.h"
#include "foundation/uTranslate.h"
#include "shell/fDeleteDlg.h"
#include "shell/fMain.h"
#include "shell/uFolderDeletion.h"
#include "shell/uItemListModel.h"
#include "shell/uMainControls.h"
#include "shell/uMainImages.h"
#include "shell/uPaneRules.h"
#include "vault/uCategories.h"
#include "vault/uKeychain.h"

#include <QApplication>
#include <QDropEvent>
#include <QHash>
#include <QHeaderView>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QStandardItemModel>
#include <QToolButton>
#include <QTreeView>

namespace lm {

namespace {

constexpr int kCategoryRole = Qt::UserRole + 10;

TLmCustomCategory* CategoryOf(const QModelIndex& index)
{
    return index.isValid() ? reinterpret_cast<TLmCustomCategory*>(index.data(kCategoryRole).value<quintptr>())
                           : nullptr;
}

QStandardItem* CategoryItem(TLmCustomCategory* category, const QString& text)
{
    auto* item = new QStandardItem(text);
    item->setData(QVariant::fromValue(quintptr(category)), kCategoryRole);
    item->setEditable(false);
    return item;
}

} // namespace

TLmMainPanes::TLmMainPanes(TFrmLmMain& main)
    : QObject(&main), m_main(main), m_items(new TLmItemListModel(this)), m_proxy(new TLmItemSortProxy(this))
{
    AskFolder = [](const QString& title) { return AskDeleteFolder(title); };
    ConfirmDelete = [this](const QString& question) {
        return QMessageBox::question(&m_main, Translate("Lockmere"), question,
                                     QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
    };
    m_proxy->setSourceModel(m_items);
    QTreeView* list = m_main.lvItems;
    if (QAbstractItemModel* old = list->model(); old && old->parent() == list)
        old->deleteLater();
    list->setModel(m_proxy);
    list->setItemDelegate(new TStrengthBarDelegate(list));
    list->setUniformRowHeights(true);
    list->header()->setSectionsClickable(true);
    list->header()->setSortIndicatorShown(true);
    connect(list->header(), &QHeaderView::sectionClicked, this, &TLmMainPanes::ColumnClicked);
    connect(list, &QAbstractItemView::doubleClicked, this,
            [this] { OpenSelected(QApplication::keyboardModifiers() & Qt::ControlModifier); });
    connect(list->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { UpdateAlertBar(SelectedItem()); });
    connect(m_main.lbCategories, &QAbstractItemView::clicked, this, &TLmMainPanes::CategoryClicked);
    connect(m_main.tvFolders->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& index) { FolderChanged(index); });
    m_main.tmrFind->disconnect(this);
    connect(m_main.tmrFind, &QTimer::timeout, this, [this] {
        m_main.tmrFind->stop();
        RefreshCurrent();
    });
    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(m_main.lbCategories),
                                    static_cast<QAbstractItemView*>(m_main.tvFolders)}) {
        view->setAcceptDrops(true);
        view->viewport()->setAcceptDrops(true);
        view->viewport()->installEventFilter(this);
    }
    connect(qobject_cast<QStandardItemModel*>(m_main.tvFolders->model()), &QStandardItemModel::itemChanged,
            this, &TLmMainPanes::FolderRenamed);
    m_main.tvFolders->setDragDropMode(QAbstractItemView::DragDrop);
    list->setDragEnabled(true);
    list->setDragDropMode(QAbstractItemView::DragOnly);
    connect(m_main.btnDel, &QToolButton::clicked, this,
            [this] { DeleteFolder(dynamic_cast<TLmUserFolder*>(CurrentCategory())); });
}

TLmMainPanes::~TLmMainPanes() = default;

QString TLmMainPanes::SearchText() const
{
    return m_main.edtFind->text();
}

void TLmMainPanes::Unlocked()
{
    RefreshCategories(true, true);
}

void TLmMainPanes::Locked()
{
    m_items->Clear();
    UpdateAlertBar(nullptr);
}

void TLmMainPanes::RebuildCategoryList(bool useCachedCounts)
{
    TLmCategories& c = m_main.Categories();
    auto* model = qobject_cast<QStandardItemModel*>(m_main.lbCategories->model());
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
    auto member = [&](int kind) -> TLmSystemCategory4* {
        return std::find(WalletRowKinds().begin(), WalletRowKinds().end(), kind) != WalletRowKinds().end()
                   ? c.GetWalletGroup()->GetCategory(kind)
                   : c.GetAccountsGroup()->GetCategory(kind);
    };
    const auto rows = CategoryListOrder(
        s, [&](int kind) { return format && format->SupportsKind(kind); },
        [&](int kind) {
            TLmSystemCategory4* m = member(kind);
            return m ? m->Count(useCachedCounts) : 0;
        });
    const bool counts = ReadSettingBool(siViewItemCounts);
    for (const TCategoryRowEntry& row : rows) {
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
        QStandardItem* item = CategoryItem(
            category, CategoryRowText(category->Caption(), counts, category->Count(useCachedCounts)));
        item->setSizeHint(QSize(0, 28));
        const int image = TLmCategories::ImageIndexOf(category);
        if (image >= 0)
            item->setIcon(QIcon(QPixmap::fromImage(m_main.Images().Large().Image(image))));
        model->appendRow(item);
    }
    // The list is as tall as its rows; the folder tree takes what is left.
    m_main.lbCategories->setFixedHeight(CategoryListHeight(model->rowCount()) + 2);
}

void TLmMainPanes::AddFolderNodes(QStandardItem* parent, TLmUserFolder* folder, const QByteArray& selectUuid,
                                  QStandardItem*& selected)
{
    QStandardItem* node = CategoryItem(folder, folder->Caption());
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

void TLmMainPanes::RebuildFolderTree(const QByteArray& selectUuid)
{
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
    folders->Load();
    QStandardItem* selected = nullptr;
    for (int i = 0; i < folders->Count(); ++i)
        AddFolderNodes(model->invisibleRootItem(), folders->GetFolder(i), selectUuid, selected);
    m_main.tvFolders->expandAll();
    if (selected)
        m_main.tvFolders->setCurrentIndex(selected->index());
    m_main.btnAdd->setEnabled(!m_main.Vault().IsLocked());
    --m_folderSuppress;
    m_main.btnDel->setEnabled(m_main.btnAdd->isEnabled() && selected);
    if (selected) {
        m_main.lbCategories->clearSelection();
        m_main.lbCategories->setCurrentIndex({});
        RefreshCurrent();
    }
}

void TLmMainPanes::RefreshCategories(bool rebuild, bool selectDefault)
{
    if (rebuild || m_main.lbCategories->model()->rowCount() == 0)
        RebuildCategoryList(true);
    RebuildFolderTree();
    if (!selectDefault)
        return;
    const QString wanted = ReadSettingString(siDefaultCategory);
    QAbstractItemModel* list = m_main.lbCategories->model();
    for (int i = 0; i < list->rowCount(); ++i)
        if (CategoryOf(list->index(i, 0)) && CategoryOf(list->index(i, 0))->Caption() == wanted) {
            m_main.lbCategories->setCurrentIndex(list->index(i, 0));
            CategoryClicked(list->index(i, 0));
            return;
        }
    auto* tree = qobject_cast<QStandardItemModel*>(m_main.tvFolders->model());
    const QModelIndexList folders =
        tree->match(tree->index(0, 0), Qt::DisplayRole, wanted, 1, Qt::MatchExactly | Qt::MatchRecursive);
    if (!folders.isEmpty() && !wanted.isEmpty()) {
        m_main.tvFolders->setCurrentIndex(folders.front());
        return;
    }
    for (int i = 0; i < list->rowCount(); ++i)
        if (CategoryOf(list->index(i, 0)) == m_main.Categories().GetLogins()) {
            m_main.lbCategories->setCurrentIndex(list->index(i, 0));
            CategoryClicked(list->index(i, 0));
            return;
        }
}

void TLmMainPanes::CategoryClicked(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    ++m_folderSuppress;
    m_main.tvFolders->selectionModel()->clearCurrentIndex();
    m_main.tvFolders->clearSelection();
    --m_folderSuppress;
    m_main.btnDel->setEnabled(false);
    RefreshCurrent();
}

void TLmMainPanes::FolderChanged(const QModelIndex& index)
{
    if (m_folderSuppress > 0 || !index.isValid())
        return;
    m_main.btnDel->setEnabled(!m_main.Vault().IsLocked() && dynamic_cast<TLmUserFolder*>(CategoryOf(index)));
    m_main.lbCategories->setCurrentIndex({});
    m_main.lbCategories->clearSelection();
    RefreshCurrent();
}

TLmCustomCategory* TLmMainPanes::CurrentCategory() const
{
    if (m_main.Vault().IsLocked())
        return nullptr;
    if (const QModelIndex row = m_main.lbCategories->currentIndex();
        row.isValid() && m_main.lbCategories->selectionModel()->isSelected(row))
        return CategoryOf(row);
    return CategoryOf(m_main.tvFolders->currentIndex());
}

void TLmMainPanes::RefreshCurrent(const QByteArray& uuid, int flags)
{
    TLmCustomCategory* category = CurrentCategory();
    if (!category)
        return;
    category->Refresh(SearchText(), ReadSettingBool(siSearchExt));
    ShowCategory(category, uuid, flags);
}

void TLmMainPanes::ShowCategory(TLmCustomCategory* category, const QByteArray& uuid, int flags)
{
    QTreeView* list = m_main.lvItems;
    m_items->Fill(category, &m_main.Images().Small());
    if (category) {
        const TLmColumns& columns = category->Columns();
        // Before the window's first layout the list has no width of its own yet.
        const int width = std::max(list->viewport()->width(), m_main.width() - m_main.pnlLeft->width() - 30);
        const int fallback = std::max(40, (width - 4) / std::max<int>(1, int(columns.size())));
        for (std::size_t i = 0; i < columns.size(); ++i)
            list->setColumnWidth(int(i), columns[i].Width > 0 ? columns[i].Width : fallback);
        const int sort = category->SortColumn();
        m_proxy->invalidate();
        m_proxy->sort(sort >= 0 ? 0 : -1);
        if (sort >= 0 && sort < int(columns.size()))
            list->header()->setSortIndicator(
                sort, columns[std::size_t(sort)].Descending ? Qt::DescendingOrder : Qt::AscendingOrder);
        else
            list->header()->setSortIndicator(-1, Qt::AscendingOrder);
    }
    const int sourceRow = uuid.isEmpty() ? -1 : m_items->RowOf(uuid);
    const int row = sourceRow >= 0 ? m_proxy->mapFromSource(m_items->index(sourceRow, 0)).row() : -1;
    const TShowCategoryResult result =
        ShowCategorySelection(row, flags, m_proxy->rowCount(), ReadSettingBool(siSelectFirstItem));
    if (result.SelectedRow >= 0)
        list->setCurrentIndex(m_proxy->index(result.SelectedRow, 0));
    if (result.ScrollRow >= 0)
        list->scrollTo(m_proxy->index(result.ScrollRow, 0));
    if (result.Focus)
        list->setFocus();
    UpdateAlertBar(SelectedItem());
}

TLmItem* TLmMainPanes::SelectedItem() const
{
    if (m_main.Vault().IsLocked())
        return nullptr;
    const QModelIndexList rows = m_main.lvItems->selectionModel()->selectedRows();
    return rows.isEmpty() ? nullptr : m_items->ItemAt(m_proxy->mapToSource(rows.front()).row());
}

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

void TLmMainPanes::ColumnClicked(int column)
{
    TLmCustomCategory* category = CurrentCategory();
    if (!category || column < 0 || column >= int(category->Columns().size()))
        return;
    TLmColumn& entry = category->Columns()[std::size_t(column)];
    entry.Descending = category->SortColumn() == column ? !entry.Descending : false;
    // The category stores the column and its direction under its key.
    category->SetSortColumn(column);
    ShowCategory(category, SelectedItem() ? SelectedItem()->GetUUID() : QByteArray(), scScroll | scSelect);
}

bool TLmMainPanes::DeleteFolder(TLmUserFolder* folder)
{
    if (!folder)
        return false;
    if (!DeleteUserFolder(*folder, AskFolder))
        return true;
    RebuildFolderTree();
    if (!m_main.Vault().IsLocked()) {
        m_main.tvFolders->setCurrentIndex(m_main.tvFolders->model()->index(0, 0));
        RefreshCurrent();
    }
    return true;
}

void TLmMainPanes::DeleteSelectedItems(bool permanent)
{
    const std::vector<TLmItem*> items = SelectedItems();
    if (items.empty()) {
        QApplication::beep();
        return;
    }
    QStringList titles;
    bool anyTrashed = false;
    int lastRow = -1;
    for (const QModelIndex& row : m_main.lvItems->selectionModel()->selectedRows())
        lastRow = std::max(lastRow, row.row());
    for (TLmItem* item : items) {
        titles << item->GetTitle();
        anyTrashed = anyTrashed || item->GetTrashed();
    }
    if (!ConfirmDelete(DeleteQuestion(titles, permanent, anyTrashed)))
        return;
    // The row after the last selected one is selected afterwards, else the one before.
    QByteArray next;
    for (int row = lastRow + 1; row < m_proxy->rowCount() && next.isEmpty(); ++row)
        if (!m_main.lvItems->selectionModel()->isRowSelected(row, {}))
            next = m_items->ItemAt(m_proxy->mapToSource(m_proxy->index(row, 0)).row())->GetUUID();
    for (int row = lastRow - 1; row >= 0 && next.isEmpty(); --row)
        if (!m_main.lvItems->selectionModel()->isRowSelected(row, {}))
            next = m_items->ItemAt(m_proxy->mapToSource(m_proxy->index(row, 0)).row())->GetUUID();
    for (TLmItem* item : items) {
        if (permanent || item->GetTrashed())
            item->Erase();
        else
            item->SetTrashed(true);
    }
    RefreshCurrent(next, m_main.lvItems->hasFocus() ? scSelect | scFocus : scSelect);
    if (ReadSettingBool(siViewItemCounts))
        RebuildCategoryList(false);
}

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
    for (std::size_t i = 0; i < items.size(); ++i)
        items[i]->SetFaveIndex(next[i]);
    if (ReadSettingBool(siViewItemCounts))
        RebuildCategoryList(false);
}

bool TLmMainPanes::OpenSelected(bool ctrlHeld)
{
    TLmItem* item = SelectedItem();
    if (!item || ReadSettingInteger(siDoubleClick) <= 0)
        return false;
    const QString location = item->GetLocation();
    if (!TLmHTTP::IsWebURL(location) && !TLmHTTP::IsFileTransferURL(location) &&
        !TLmHTTP::IsCommandURL(location))
        return false;
    TCmdLinkValues values;
    if (TLmHTTP::IsCommandURL(location)) {
        // The user name and password go to the program apart from its command line.
        if (auto* login = dynamic_cast<TLmLogin*>(item)) {
            values.UserName = login->GetUserName();
            values.Password = login->GetPassword();
        }
    }
    return OpenURL(BuildOpenURL(location, item->GetUUID(), ctrlHeld), {}, values);
}

void TLmMainPanes::UpdateAlertBar(TLmItem* item)
{
    TAlertBarText bar;
    if (item) {
        bar = AlertBarForItem(item->SecurityAlertText());
    } else {
        TLmCustomCategory* category = CurrentCategory();
        auto* audit = dynamic_cast<TLmSecurityAudit*>(category);
        const bool isAudit = audit && !dynamic_cast<TLmFavorites*>(category);
        bar = AlertBarFor(isAudit, isAudit ? audit->Count(true) : 0, SearchText(), m_proxy->rowCount());
    }
    m_main.pnlSecurityAlert->setVisible(bar.Visible);
    m_main.pnlSecurityAlert->setToolTip(bar.Text);
    m_main.pnlSecurityAlert->setProperty("alertText", bar.Text);
    m_main.pnlSecurityAlert->setProperty("alertBlue", bar.Blue);
    m_main.pnlSecurityAlert->update();
}

TLmItem* TLmMainPanes::FocusedItem() const
{
    const QModelIndex current = m_main.lvItems->currentIndex();
    if (!current.isValid() || !m_main.lvItems->selectionModel()->isRowSelected(current.row(), {}))
        return SelectedItem();
    return m_items->ItemAt(m_proxy->mapToSource(current).row());
}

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
    if (dynamic_cast<TLmSecurityAudit*>(category))
        return int(TDropTarget::dtFavoritesOrAudit);
    if (auto* system = dynamic_cast<TLmSystemCategory*>(category)) {
        auto* kind = dynamic_cast<TLmSystemCategory4*>(system);
        ofClass = kind ? focused->GetKind() == kind->Kind()
                       : ItemClassOfKind(focused->GetKind()) == system->ItemClass();
        return int(TDropTarget::dtCategoryRow);
    }
    return -1; // All
}

bool TLmMainPanes::CanDropSelectedOn(const QModelIndex& target) const
{
    QByteArray folder;
    bool ofClass = false;
    const int kind = DropTargetOf(target, folder, ofClass);
    TLmItem* focused = FocusedItem();
    return kind >= 0 && AcceptsItemDrop(TDropTarget(kind),
                                        {focused->GetTrashed(), focused->GetFolderUUID(), ofClass}, folder);
}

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
        if (kind == TDropTarget::dtCategoryRow && row) {
            auto* kindRow = dynamic_cast<TLmSystemCategory4*>(row);
            auto* system = dynamic_cast<TLmSystemCategory*>(row);
            itemOfClass = kindRow ? item->GetKind() == kindRow->Kind()
                                  : system && ItemClassOfKind(item->GetKind()) == system->ItemClass();
        }
        const TDropItemState before{item->GetTrashed(), item->GetFolderUUID(), itemOfClass};
        const TDropItemState after = ApplyItemDrop(kind, before, folder);
        item->BeginModify();
        if (after.FolderUuid != before.FolderUuid)
            item->SetFolderUUID(after.FolderUuid);
        if (after.Trashed != before.Trashed)
            item->SetTrashed(after.Trashed);
        item->EndModify();
    }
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

bool TLmMainPanes::MoveFolder(TLmUserFolder* folder, TLmUserFolder* target)
{
    if (!folder)
        return false;
    // Parents as the vault has them now; the loaded tree knows every live folder.
    QHash<QByteArray, QByteArray> parents;
    std::function<void(TLmUserFolders&)> collect = [&](TLmUserFolders& level) {
        for (int i = 0; i < level.Count(); ++i) {
            TLmUserFolder* f = level.GetFolder(i);
            parents.insert(f->Uuid().toUpper(), f->ParentUuid());
            collect(f->GetSubFolders());
        }
    };
    collect(*m_main.Categories().GetUserFolders());
    parents.insert(folder->Uuid().toUpper(), folder->ParentUuid());
    const auto parentOf = [&](const QByteArray& uuid) { return parents.value(uuid.toUpper()); };
    const std::optional<QByteArray> to = target ? std::optional<QByteArray>(target->Uuid()) : std::nullopt;
    if (!CanMoveFolder(folder->Uuid(), to, parentOf))
        return false;
    const QByteArray uuid = folder->Uuid();
    folder->SetParent(target ? target->Uuid() : QByteArray());
    RebuildFolderTree(uuid);
    return true;
}

void TLmMainPanes::FolderRenamed(QStandardItem* node)
{
    if (m_folderSuppress > 0 || !node)
        return;
    auto* folder = dynamic_cast<TLmUserFolder*>(CategoryOf(node->index()));
    if (!folder)
        return;
    const QString title = node->text().trimmed();
    if (title.isEmpty() || title == folder->Title()) {
        ++m_folderSuppress;
        node->setText(folder->Title());
        --m_folderSuppress;
        return;
    }
    folder->SetTitle(title);
    // The node is still in its model's change signal: the tree is rebuilt once that is done.
    QMetaObject::invokeMethod(
        this, [this, uuid = folder->Uuid()] { RebuildFolderTree(uuid); }, Qt::QueuedConnection);
}

bool TLmMainPanes::eventFilter(QObject* watched, QEvent* event)
{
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
        if (drag->source() == m_main.tvFolders && view == m_main.tvFolders) {
            drag->acceptProposedAction();
            return true;
        }
        if (drag->source() != m_main.lvItems)
            return false;
        const bool ok = CanDropSelectedOn(view->indexAt(drag->position().toPoint()));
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
            if (folder && (target || !at.isValid()) && MoveFolder(folder, target))
                drop->acceptProposedAction();
            else
                drop->ignore();
            return true;
        }
        if (drop->source() != m_main.lvItems)
            return false;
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
