// The item list's rows as a model: each row filled by its category (caption, sub-items, image,
// the login's strength bar), and the sort proxy that orders them as the list's comparison does.
// The strength bars are painted by a delegate, so no widget exists per row.
#pragma once

#include "shell/uPaneRules.h"
#include "vault/uCategoryLists.h"

#include <QAbstractProxyModel>
#include <QAbstractTableModel>
#include <QStyledItemDelegate>

#include <cstdint>
#include <optional>
#include <vector>

namespace lm {

class TImageList;

// The program's own drag of item rows.
inline constexpr char ItemRowsMimeType[] = "application/x-lockmere-uuids";

// A row's password strength, for the delegate and the sort.
inline constexpr int StrengthRole = Qt::UserRole + 1;
// The column of the row's strength bar, -1 for none.
inline constexpr int StrengthColumnRole = Qt::UserRole + 2;

class TLmItemListModel : public QAbstractTableModel
{
    Q_OBJECT
  public:
    explicit TLmItemListModel(QObject* parent = nullptr);

    // Rows for every item of the category, filled by it; no category empties the list.
    void Fill(TLmCustomCategory* category, TImageList* images);
    // Fills one row again (after an edit).
    void RefillRow(int row);
    void Clear() { Fill(nullptr, m_images); }

    TLmCustomCategory* Category() const { return m_category; }
    TLmItem* ItemAt(int row) const;
    int RowOf(const QByteArray& uuid) const;
    // The row's place in the category's sort order. The order is worked out once over keys
    // taken once per row (the folded title, the date, the strength), and again only when the
    // sort column, its direction or a row changes.
    int SortPosition(int row) const;

    // Without the base's checks through the virtual counts: the sort asks for two at each step.
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // The rows dragged inside the program: their identifiers, a line each.
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;

  private:
    struct TRow
    {
        TLmItem* Item = nullptr;
        TItemSortRow Sort;
        int ImageIndex = -1;
        int BarColumn = -1;
        bool Filled = false;
        bool StrengthKnown = false;
    };
    class TRowFiller;
    // The category fills a row once it is shown or its texts are compared; a fill of the list
    // reads only what every row has without decrypting anything: title and date.
    TRow& Filled(int row) const;
    void TakeTitleKey(int row) const;
    void RankTitles() const;
    void RankSubItems(int column, std::vector<int>& ranks) const;
    void EnsureOrder(int column, bool descending, TLmDataType type) const;

    // Where a row's folded title lies in m_titleKeys.
    struct TKeySpan
    {
        std::uint32_t At = 0;
        std::uint32_t Length = 0;
    };
    struct TOrderStamp
    {
        int Column = -1;
        bool Descending = false;
        TLmDataType Type = TLmDataType::dtString;
        bool operator==(const TOrderStamp&) const = default;
    };

    TLmCustomCategory* m_category = nullptr;
    TImageList* m_images = nullptr;
    mutable std::vector<TRow> m_rows;
    mutable std::vector<char32_t> m_titleKeys;
    mutable std::vector<TKeySpan> m_titleSpans;
    // Equal titles share a rank, so that their order stays the rows' own.
    mutable std::vector<int> m_titleRanks;
    mutable bool m_titlesRanked = false;
    mutable std::vector<int> m_positions;
    mutable std::optional<TOrderStamp> m_order;
};

// The rows in the category's sort order (lvItemsCompare), read from the model's order, which it
// works out once over keys: no comparison of two rows goes through the view's model calls.
// sort(-1) shows the rows in the model's own order.
class TLmItemSortProxy : public QAbstractProxyModel
{
    Q_OBJECT
  public:
    using QAbstractProxyModel::QAbstractProxyModel;

    void setSourceModel(QAbstractItemModel* model) override;
    // Any column sorts by the category's sort column; -1 keeps the model's order.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    // Orders the rows again, after the category's sort column, its direction or a row changed.
    void invalidate();
    int sortColumn() const { return m_sortColumn; }

    QModelIndex mapToSource(const QModelIndex& proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex& sourceIndex) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    // The order as the model has it now, the view's selection and current row kept on their rows.
    void Reorder();
    void Rebuild();
    void SourceDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                           const QList<int>& roles);

    const TLmItemListModel* m_items = nullptr;
    int m_sortColumn = -1;
    std::vector<int> m_sourceOf; // by shown row
    std::vector<int> m_shownOf;  // by model row
    QList<QMetaObject::Connection> m_connections;
};

// Paints the strength bar of a login's strength column in the band's colour.
class TStrengthBarDelegate : public QStyledItemDelegate
{
    Q_OBJECT
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

} // namespace lm
