/*
 * Presents a category's items as a table whose rows are filled lazily, and sorts them without
 * moving them. Fill takes the titles and update times at once; the other columns come from the
 * category when a row is first shown or a text sort needs them. The model works out a place for
 * each row from the category's sort column and caches it, and the proxy turns these places into
 * two row maps that views read through. Const methods write the row, key and order caches, so a
 * read may drop an order that a changed item has made stale. The delegate at the end paints the
 * strength bar from two custom roles.
 */
#include "shell/uItemListModel.h"

#include "ui/uImages.h"
#include "vault/uCategories.h"
#include "vault/uCategoryFacts.h"
#include "vault/uPasswordStrength.h"
#include "vault/uSecurityAudits.h"

#include <QMimeData>
#include <QPainter>

#include <algorithm>
#include <set>
#include <string_view>

namespace lm {

// The category's row filler writes into one row of the model.
class TLmItemListModel::TRowFiller : public ILmListRow
{
  public:
    // Keeps a reference into m_rows, so it may live only while that vector isn't resized.
    explicit TRowFiller(TRow& row) : m_row(row) {}
    void SetData(TLmItem* item) override { m_row.Item = item; }
    void SetCaption(const QString& caption) override { m_row.Sort.Title = caption; }
    void SetImageIndex(int index) override { m_row.ImageIndex = index; }
    void ClearSubItems() override { m_row.Sort.SubItems.clear(); }
    void AddSubItem(const QString& text) override { m_row.Sort.SubItems << text; }
    int SubItemCount() const override { return int(m_row.Sort.SubItems.size()); }
    // The strength lands in the sort data too, so the bar and a sort by strength use one number.
    void ShowStrengthBar(int column, int strength) override
    {
        m_row.BarColumn = column;
        m_row.Sort.Strength = strength;
    }

  private:
    TRow& m_row;
};

TLmItemListModel::TLmItemListModel(QObject* parent) : QAbstractTableModel(parent) {}

// Drops every cache before reading the new category; a null category leaves an empty table. Rows
// are numbered as the category numbers its items, which Filled relies on when it asks for a row
// again.
void TLmItemListModel::Fill(TLmCustomCategory* category, TImageList* images)
{
    beginResetModel();
    m_category = category;
    m_images = images;
    m_rows.clear();
    m_titleKeys.clear();
    m_titleSpans.clear();
    m_titlesRanked = false;
    m_order.reset();
    if (category) {
        // Column 0 is the title, so 4 columns give 3 sub-items; a category without columns gives 0
        // and not -1.
        const int subItems = std::max(0, int(category->Columns().size()) - 1);
        const auto count = std::size_t(std::max(0, category->ItemCount()));
        m_rows.resize(count);
        m_titleSpans.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            TRow& row = m_rows[i];
            row.Item = category->GetItem(int(i));
            // A missing item keeps its row, blank, so that later rows still match the category's
            // numbering.
            if (!row.Item)
                continue;
            row.Sort.Title = row.Item->GetTitle();
            row.Sort.Updated = row.Item->GetUpdated();
            // The category's filler gives every row of an item all of its columns.
            row.Sort.SubItemCount = subItems;
            TakeTitleKey(int(i));
        }
    }
    endResetModel();
}

// Keys of all titles share one buffer, and a row stores where its key starts and how long it is.
// An offset survives the buffer's reallocation, where a pointer would not: a key of 5 units added
// after 10 others is kept as {10, 5}.
void TLmItemListModel::TakeTitleKey(int row) const
{
    // A renewed title leaves its old key behind until the next fill.
    const auto at = m_titleKeys.size();
    AppendCaseInsensitiveKey(m_rows[std::size_t(row)].Sort.Title, m_titleKeys);
    m_titleSpans[std::size_t(row)] = {std::uint32_t(at), std::uint32_t(m_titleKeys.size() - at)};
}

namespace {

// The key is a view into a buffer held elsewhere, which must not grow while the view is in use.
struct TRankedKey
{
    std::u32string_view Key;
    int Row = 0;
};

// Dense ranks of the keys: equal keys share one.
void RankKeys(std::vector<TRankedKey>& keys, std::vector<int>& ranks)
{
    // For rows 0, 1 and 2 with the keys "b", "a" and "b", the sorted keys are a, b, b and the
    // ranks by row become 1, 0, 1. Later comparisons then need integers only.
    std::sort(keys.begin(), keys.end(),
              [](const TRankedKey& a, const TRankedKey& b) { return a.Key < b.Key; });
    int rank = -1;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i == 0 || keys[i].Key != keys[i - 1].Key)
            ++rank;
        ranks[std::size_t(keys[i].Row)] = rank;
    }
}

} // namespace

// The ranks last until Fill or a renewed title clears m_titlesRanked.
void TLmItemListModel::RankTitles() const
{
    if (m_titlesRanked)
        return;
    std::vector<TRankedKey> keys(m_rows.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
        keys[i] = {{m_titleKeys.data() + m_titleSpans[i].At, m_titleSpans[i].Length}, int(i)};
    m_titleRanks.assign(m_rows.size(), 0);
    RankKeys(keys, m_titleRanks);
    m_titlesRanked = true;
}

void TLmItemListModel::RankSubItems(int column, std::vector<int>& ranks) const
{
    // The texts are gathered in full before any view is made, because appending may move the
    // buffer.
    std::vector<char32_t> text;
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    std::vector<int> rows;
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        const QStringList& subItems = m_rows[i].Sort.SubItems;
        // Column 1 is sub-item 0. A row too short for the column is left out of the ranking and
        // keeps rank 0.
        if (column - 1 >= subItems.size())
            continue;
        const std::size_t at = text.size();
        AppendCaseInsensitiveKey(subItems.at(column - 1), text);
        spans.emplace_back(at, text.size() - at);
        rows.push_back(int(i));
    }
    std::vector<TRankedKey> keys(rows.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
        keys[i] = {{text.data() + spans[i].first, spans[i].second}, rows[i]};
    ranks.assign(m_rows.size(), 0);
    RankKeys(keys, ranks);
}

// Works out m_positions for one column, direction and type, and returns at once when the cached
// stamp already matches.
void TLmItemListModel::EnsureOrder(int column, bool descending, TLmDataType type) const
{
    const TOrderStamp stamp{column, descending, type};
    if (m_order == stamp)
        return;
    const bool byText = column > 0 && type == TLmDataType::dtString;
    // Strengths not known yet come from the one pass the Weak Passwords audit shares, not from a
    // decryption per row.
    TLmCategoryFacts* facts = nullptr;
    // The shared pass runs only for a sort by strength, and only while some row's strength is
    // still unknown.
    if (type == TLmDataType::dtPassword && m_category && m_category->Categories() &&
        std::any_of(m_rows.begin(), m_rows.end(), [](const TRow& row) { return !row.StrengthKnown; })) {
        LearnLoginStrengths(*m_category->Categories());
        facts = &m_category->Categories()->Facts();
    }
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        if (byText) {
            // Text can be compared only once it is there, so a text sort fills each row that
            // hasn't been shown yet.
            Filled(int(i));
        } else if (TRow& entry = m_rows[i]; type == TLmDataType::dtPassword && !entry.StrengthKnown) {
            // The strength the row filler would show, without the rest of the row.
            if (auto* login = dynamic_cast<TLmLogin*>(entry.Item)) {
                // A strength set on the item since the pass comes first, as the row filler shows it.
                const int known =
                    facts && login->Overview().Strength <= 0 ? facts->Login(login->GetUUID()).Strength : -1;
                // With 60 from the shared pass, 60 is used; with -1, which also stands for a
                // strength set on the item itself, the login is asked.
                entry.Sort.Strength = known >= 0 ? known : login->GetPasswordStrength();
            }
            // Rows that aren't logins are marked as well, so the check above doesn't start the
            // pass again for them.
            entry.StrengthKnown = true;
        }
    }
    // This must follow the loop, since Filled may renew a title key and so make the title ranks
    // stale.
    RankTitles();
    std::vector<int> subRanks;
    if (byText)
        RankSubItems(column, subRanks);
    // lvItemsCompare over keys: the title's rank, replaced by the column's value where both
    // rows hold that column; equal rows keep their own order.
    struct TKey
    {
        qint64 Value = 0;
        int Title = 0;
        int Row = 0;
        bool Held = false;
    };
    std::vector<TKey> keys(m_rows.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const TItemSortRow& row = m_rows[i].Sort;
        const qint64 value = byText ? subRanks[i] : type == TLmDataType::dtDate ? row.Updated : row.Strength;
        keys[i] = {value, m_titleRanks[i], int(i), column > 0 && row.SubItemsHeld() >= column};
    }
    const int sign = descending ? -1 : 1;
    const auto compare = [&](const TKey& a, const TKey& b) {
        const auto order = [](auto x, auto y) { return x < y ? -1 : x > y ? 1 : 0; };
        // The title decides unless both rows hold the column. Two strengths of 40 leave the
        // title's result standing, while two equal texts give 0 and go on to the row numbers.
        int result = sign * order(a.Title, b.Title);
        if (a.Held && b.Held && (byText || a.Value != b.Value))
            result = sign * order(a.Value, b.Value);
        // The sign isn't applied to row numbers, so ties run from the lower row up in a descending
        // sort too.
        return result != 0 ? result < 0 : a.Row < b.Row;
    };
    std::sort(keys.begin(), keys.end(), compare);
    // Turns the sorted list inside out: rows sorted as 2, 0, 1 give the positions 1, 2, 0 for rows
    // 0, 1, 2.
    m_positions.resize(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
        m_positions[std::size_t(keys[i].Row)] = int(i);
    // Stamped last, because filling rows above may have reset m_order.
    m_order = stamp;
}

// Gives the place of a row under the category's own sort column. Without a category or a valid
// sort column, each row keeps its number.
int TLmItemListModel::SortPosition(int row) const
{
    const int sort = m_category ? m_category->SortColumn() : -1;
    if (sort < 0 || sort >= int(m_category->Columns().size()))
        return row;
    const TLmColumn& column = m_category->Columns()[std::size_t(sort)];
    EnsureOrder(sort, column.Descending, column.DataType);
    return m_positions.at(std::size_t(row));
}

QModelIndex TLmItemListModel::index(int row, int column, const QModelIndex& parent) const
{
    if (parent.isValid() || row < 0 || column < 0 || std::size_t(row) >= m_rows.size() || !m_category ||
        std::size_t(column) >= m_category->Columns().size())
        return {};
    return createIndex(row, column);
}

// Fills a row through the category on first use and returns the cached row after that. The
// reference points into m_rows and ends with the next Fill.
TLmItemListModel::TRow& TLmItemListModel::Filled(int row) const
{
    TRow& entry = m_rows[std::size_t(row)];
    if (entry.Filled || !m_category)
        return entry;
    // The old sort data is copied because the row is replaced whole; comparing the two shows
    // whether the cached keys and order still hold.
    const TItemSortRow before = entry.Sort;
    const bool strengthKnown = entry.StrengthKnown;
    entry = TRow{};
    TRowFiller filler(entry);
    m_category->FillListItem(row, &filler, false);
    if (entry.Item)
        entry.Sort.Updated = entry.Item->GetUpdated();
    entry.Filled = entry.StrengthKnown = true;
    // An item changed since its keys were taken: they are taken again and the order redone.
    if (entry.Sort.Title != before.Title) {
        TakeTitleKey(row);
        m_titlesRanked = false;
        m_order.reset();
    }
    // A strength learnt here for the first time is no change: EnsureOrder learns the strengths
    // before it sorts by password, so no such order was built without it.
    if (entry.Sort.Updated != before.Updated || (strengthKnown && entry.Sort.Strength != before.Strength) ||
        entry.Sort.SubItemsHeld() != before.SubItemsHeld())
        m_order.reset();
    return entry;
}

// Clearing the flag makes Filled ask the category again; a row out of range is ignored.
void TLmItemListModel::RefillRow(int row)
{
    if (!m_category || row < 0 || row >= rowCount())
        return;
    m_rows[std::size_t(row)].Filled = false;
    Filled(row);
    // The edit may have changed any column's text.
    m_order.reset();
    // Sent after the order is dropped, because the proxy answers this signal by asking for
    // SortPosition and must get the new place.
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

TLmItem* TLmItemListModel::ItemAt(int row) const
{
    return row >= 0 && row < rowCount() ? m_rows[std::size_t(row)].Item : nullptr;
}

// Compares without regard to case and returns the first match, or -1 for none.
int TLmItemListModel::RowOf(const QByteArray& uuid) const
{
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].Item && m_rows[i].Item->GetUUID().compare(uuid, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

int TLmItemListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int TLmItemListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() || !m_category ? 0 : int(m_category->Columns().size());
}

QVariant TLmItemListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    // Other roles leave before Filled, so a view asking for a font or an alignment doesn't cause a
    // row to be filled.
    if (role != Qt::DisplayRole && role != Qt::DecorationRole && role != StrengthRole &&
        role != StrengthColumnRole)
        return {};
    const TRow& row = Filled(index.row());
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        if (column == 0)
            return row.Sort.Title;
        // Column 2 reads sub-item 1; a column the row doesn't have shows as empty text.
        return column - 1 < row.Sort.SubItems.size() ? row.Sort.SubItems.at(column - 1) : QString();
    case Qt::DecorationRole:
        if (column == 0 && m_images && row.ImageIndex >= 0)
            return QPixmap::fromImage(m_images->Image(row.ImageIndex));
        return {};
    case StrengthRole:
        return row.Sort.Strength;
    case StrengthColumnRole:
        return row.BarColumn;
    default:
        return {};
    }
}

QVariant TLmItemListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || !m_category ||
        section >= int(m_category->Columns().size()))
        return {};
    return m_category->Columns()[std::size_t(section)].Caption;
}

Qt::ItemFlags TLmItemListModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled
                           : Qt::NoItemFlags;
}

QStringList TLmItemListModel::mimeTypes() const
{
    return {QString::fromLatin1(ItemRowsMimeType)};
}

QMimeData* TLmItemListModel::mimeData(const QModelIndexList& indexes) const
{
    // A selected row arrives as one index for each cell. The set reduces these to one entry a row
    // and puts them in ascending order, so cells from rows 4, 1 and 4 give the ids of rows 1 and
    // 4.
    std::set<int> rows;
    for (const QModelIndex& index : indexes)
        rows.insert(index.row());
    QByteArrayList uuids;
    for (const int row : rows)
        if (TLmItem* item = ItemAt(row))
            uuids << item->GetUUID();
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(ItemRowsMimeType), uuids.join('\n'));
    return data;
}

// Changing the model is one reset for the views. The connections to the previous model are dropped
// first, so its signals can't rebuild these maps. A model of another type leaves m_items null and
// its rows in their own order.
void TLmItemSortProxy::setSourceModel(QAbstractItemModel* model)
{
    beginResetModel();
    for (const QMetaObject::Connection& connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_items = qobject_cast<const TLmItemListModel*>(model);
    QAbstractProxyModel::setSourceModel(model);
    if (model) {
        // The list's model changes its rows only by a reset; anything else is taken as one.
        const auto begin = [this] { beginResetModel(); };
        // The maps are rebuilt before the reset ends, as views read the rows again as soon as it
        // does.
        const auto end = [this] {
            Rebuild();
            endResetModel();
        };
        m_connections << connect(model, &QAbstractItemModel::modelAboutToBeReset, this, begin)
                      << connect(model, &QAbstractItemModel::modelReset, this, end)
                      << connect(model, &QAbstractItemModel::rowsAboutToBeInserted, this, begin)
                      << connect(model, &QAbstractItemModel::rowsInserted, this, end)
                      << connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this, begin)
                      << connect(model, &QAbstractItemModel::rowsRemoved, this, end)
                      << connect(model, &QAbstractItemModel::rowsAboutToBeMoved, this, begin)
                      << connect(model, &QAbstractItemModel::rowsMoved, this, end)
                      << connect(model, &QAbstractItemModel::columnsAboutToBeInserted, this, begin)
                      << connect(model, &QAbstractItemModel::columnsInserted, this, end)
                      << connect(model, &QAbstractItemModel::columnsAboutToBeRemoved, this, begin)
                      << connect(model, &QAbstractItemModel::columnsRemoved, this, end)
                      << connect(model, &QAbstractItemModel::layoutChanged, this, [this] { Reorder(); })
                      << connect(model, &QAbstractItemModel::dataChanged, this,
                                 &TLmItemSortProxy::SourceDataChanged)
                      << connect(model, &QAbstractItemModel::headerDataChanged, this,
                                 &QAbstractItemModel::headerDataChanged);
    }
    Rebuild();
    endResetModel();
}

// Fills two maps that are each other's inverse. The positions 1, 2, 0 give m_shownOf {1, 2, 0} and
// m_sourceOf {2, 0, 1}. The first SortPosition call does the sorting, and the rest read its cached
// result.
void TLmItemSortProxy::Rebuild()
{
    const int rows = sourceModel() ? sourceModel()->rowCount() : 0;
    m_sourceOf.resize(std::size_t(rows));
    m_shownOf.resize(std::size_t(rows));
    for (int row = 0; row < rows; ++row) {
        // The model's position is a permutation of its rows.
        const int shown = m_items && m_sortColumn >= 0 ? m_items->SortPosition(row) : row;
        m_sourceOf[std::size_t(shown)] = row;
        m_shownOf[std::size_t(row)] = shown;
    }
}

// Recomputes the order while keeping selections and the current row on the same items, which a
// reset would lose.
void TLmItemSortProxy::Reorder()
{
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Read after the signal above, since listeners such as a selection model may create persistent
    // indexes in response to it.
    const QModelIndexList before = persistentIndexList();
    QList<QPair<int, int>> sources; // row and column in the model
    sources.reserve(before.size());
    // The source rows must be noted before Rebuild overwrites the map that gives them.
    for (const QModelIndex& index : before)
        sources.append({m_sourceOf.at(std::size_t(index.row())), index.column()});
    Rebuild();
    QModelIndexList after;
    after.reserve(before.size());
    for (const auto& [row, column] : std::as_const(sources))
        after.append(createIndex(m_shownOf.at(std::size_t(row)), column));
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// The column only switches sorting on or off: 0 and 2 give the same order, that of the category's
// sort column, and a negative one restores the model's order.
void TLmItemSortProxy::sort(int column, Qt::SortOrder order)
{
    (void)order; // the category's column carries its direction
    m_sortColumn = column < 0 ? -1 : column;
    Reorder();
}

// Picks up a new sort column or direction in the category, which EnsureOrder notices by its stamp.
void TLmItemSortProxy::invalidate()
{
    Reorder();
}

void TLmItemSortProxy::SourceDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                         const QList<int>& roles)
{
    if (!topLeft.isValid() || !bottomRight.isValid())
        return;
    // A changed row may take another place, as a sorting proxy that follows its rows moves it.
    if (m_sortColumn >= 0) {
        bool moved = false;
        // One row out of place is enough, as Reorder places all of them again.
        for (int row = topLeft.row(); row <= bottomRight.row() && !moved; ++row)
            moved = m_items && m_items->SortPosition(row) != m_shownOf.at(std::size_t(row));
        if (moved)
            Reorder();
    }
    // Neighbouring rows in the model may be far apart here, so each gets its own signal, sent
    // after any reorder so that m_shownOf is current.
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
        const int shown = m_shownOf.at(std::size_t(row));
        emit dataChanged(index(shown, topLeft.column()), index(shown, bottomRight.column()), roles);
    }
}

// Only rows are translated; columns are the same on both sides.
QModelIndex TLmItemSortProxy::mapToSource(const QModelIndex& proxyIndex) const
{
    if (!proxyIndex.isValid() || !sourceModel() || std::size_t(proxyIndex.row()) >= m_sourceOf.size())
        return {};
    return sourceModel()->index(m_sourceOf[std::size_t(proxyIndex.row())], proxyIndex.column());
}

QModelIndex TLmItemSortProxy::mapFromSource(const QModelIndex& sourceIndex) const
{
    if (!sourceIndex.isValid() || std::size_t(sourceIndex.row()) >= m_shownOf.size())
        return {};
    return index(m_shownOf[std::size_t(sourceIndex.row())], sourceIndex.column());
}

QModelIndex TLmItemSortProxy::index(int row, int column, const QModelIndex& parent) const
{
    if (parent.isValid() || row < 0 || column < 0 || std::size_t(row) >= m_sourceOf.size() ||
        column >= columnCount())
        return {};
    return createIndex(row, column);
}

QModelIndex TLmItemSortProxy::parent(const QModelIndex& child) const
{
    (void)child;
    return {};
}

int TLmItemSortProxy::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_sourceOf.size());
}

int TLmItemSortProxy::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() || !sourceModel() ? 0 : sourceModel()->columnCount();
}

bool TLmItemSortProxy::hasChildren(const QModelIndex& parent) const
{
    return !parent.isValid() && !m_sourceOf.empty();
}

QVariant TLmItemSortProxy::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (!sourceModel())
        return {};
    // Vertical sections follow the rows to their source; horizontal ones pass unchanged.
    if (orientation == Qt::Vertical && section >= 0 && std::size_t(section) < m_sourceOf.size())
        section = m_sourceOf[std::size_t(section)];
    return sourceModel()->headerData(section, orientation, role);
}

// Only the cell whose column matches the row's bar column gets a bar, drawn over the normal cell
// so that its background and selection remain around it.
void TStrengthBarDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const
{
    if (index.data(StrengthColumnRole).toInt() != index.column()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyledItemDelegate::paint(painter, option, index);
    // A negative strength is drawn as an empty bar.
    const int score = std::clamp(index.data(StrengthRole).toInt(), 0, 100);
    const QRect bar = option.rect.adjusted(3, 4, -3, -4);
    painter->save();
    painter->fillRect(bar, Qt::white);
    painter->setPen(QColor(160, 160, 160));
    // A one-pixel pen draws the right and bottom edges just outside the rectangle, so it is made
    // one smaller to stay within the bar.
    painter->drawRect(bar.adjusted(0, 0, -1, -1));
    const TStrengthColour c = GetStrengthColour(score);
    // The fill stays one pixel inside the frame: a cell 108 wide has a bar of 102 and 100 inside,
    // so a score of 45 fills 45 pixels.
    painter->fillRect(QRect(bar.left() + 1, bar.top() + 1, (bar.width() - 2) * score / 100, bar.height() - 2),
                      QColor(c.Red, c.Green, c.Blue));
    painter->restore();
}

} // namespace lm
