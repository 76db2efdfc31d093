#include "shell/uItemListModel.h"

#include "ui/uImages.h"
#include "vault/uPasswordStrength.h"

#include <QMimeData>
#include <QPainter>

#include <set>

namespace lm {

// The category's row filler writes into one row of the model.
class TLmItemListModel::TRowFiller : public ILmListRow
{
  public:
    explicit TRowFiller(TRow& row) : m_row(row) {}
    void SetData(TLmItem* item) override { m_row.Item = item; }
    void SetCaption(const QString& caption) override { m_row.Sort.Title = caption; }
    void SetImageIndex(int index) override { m_row.ImageIndex = index; }
    void ClearSubItems() override { m_row.Sort.SubItems.clear(); }
    void AddSubItem(const QString& text) override { m_row.Sort.SubItems << text; }
    int SubItemCount() const override { return int(m_row.Sort.SubItems.size()); }
    void ShowStrengthBar(int column, int strength) override
    {
        m_row.BarColumn = column;
        m_row.Sort.Strength = strength;
    }

  private:
    TRow& m_row;
};

TLmItemListModel::TLmItemListModel(QObject* parent) : QAbstractTableModel(parent) {}

void TLmItemListModel::Fill(TLmCustomCategory* category, TImageList* images)
{
    beginResetModel();
    m_category = category;
    m_images = images;
    m_rows.clear();
    if (category) {
        const int subItems = std::max(0, int(category->Columns().size()) - 1);
        m_rows.resize(std::size_t(category->ItemCount()));
        for (int i = 0; i < category->ItemCount(); ++i) {
            TRow& row = m_rows[std::size_t(i)];
            row.Item = category->GetItem(i);
            if (!row.Item)
                continue;
            row.Sort.Title = row.Item->GetTitle();
            row.Sort.Updated = row.Item->GetUpdated();
            // The category's filler gives every row of an item all of its columns.
            row.Sort.SubItemCount = subItems;
        }
    }
    endResetModel();
}

TLmItemListModel::TRow& TLmItemListModel::Filled(int row) const
{
    TRow& entry = m_rows[std::size_t(row)];
    if (entry.Filled || !m_category)
        return entry;
    entry = TRow{};
    TRowFiller filler(entry);
    m_category->FillListItem(row, &filler, false);
    if (entry.Item)
        entry.Sort.Updated = entry.Item->GetUpdated();
    entry.Filled = entry.StrengthKnown = true;
    return entry;
}

const TItemSortRow& TLmItemListModel::SortRow(int row, int column, TLmDataType type) const
{
    TRow& entry = m_rows.at(std::size_t(row));
    if (column > 0 && type == TLmDataType::dtString)
        return Filled(row).Sort;
    if (type == TLmDataType::dtPassword && !entry.StrengthKnown) {
        // The strength the row filler would show, without the rest of the row.
        if (auto* login = dynamic_cast<TLmLogin*>(entry.Item))
            entry.Sort.Strength = login->GetPasswordStrength();
        entry.StrengthKnown = true;
    }
    return entry.Sort;
}

void TLmItemListModel::RefillRow(int row)
{
    if (!m_category || row < 0 || row >= rowCount())
        return;
    m_rows[std::size_t(row)].Filled = false;
    Filled(row);
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

TLmItem* TLmItemListModel::ItemAt(int row) const
{
    return row >= 0 && row < rowCount() ? m_rows[std::size_t(row)].Item : nullptr;
}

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
    if (role != Qt::DisplayRole && role != Qt::DecorationRole && role != StrengthRole &&
        role != StrengthColumnRole)
        return {};
    const TRow& row = Filled(index.row());
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        if (column == 0)
            return row.Sort.Title;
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

bool TLmItemSortProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    auto* model = qobject_cast<const TLmItemListModel*>(sourceModel());
    TLmCustomCategory* category = model ? model->Category() : nullptr;
    if (!category || category->SortColumn() < 0 || category->SortColumn() >= int(category->Columns().size()))
        return left.row() < right.row();
    const TLmColumn& column = category->Columns()[std::size_t(category->SortColumn())];
    // The proxy orders ascending; the comparison itself carries the column's direction.
    const int sort = category->SortColumn();
    const int result = CompareItemRows(&model->SortRow(left.row(), sort, column.DataType),
                                       &model->SortRow(right.row(), sort, column.DataType), sort,
                                       column.Descending, column.DataType);
    return result != 0 ? result < 0 : left.row() < right.row();
}

void TStrengthBarDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const
{
    if (index.data(StrengthColumnRole).toInt() != index.column()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyledItemDelegate::paint(painter, option, index);
    const int score = std::clamp(index.data(StrengthRole).toInt(), 0, 100);
    const QRect bar = option.rect.adjusted(3, 4, -3, -4);
    painter->save();
    painter->fillRect(bar, Qt::white);
    painter->setPen(QColor(160, 160, 160));
    painter->drawRect(bar.adjusted(0, 0, -1, -1));
    const TStrengthColour c = GetStrengthColour(score);
    painter->fillRect(QRect(bar.left() + 1, bar.top() + 1, (bar.width() - 2) * score / 100, bar.height() - 2),
                      QColor(c.Red, c.Green, c.Blue));
    painter->restore();
}

} // namespace lm
