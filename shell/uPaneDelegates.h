// How the left pane draws its rows in the window's look style: the category list with its
// icon and caption, and the folder tree's selected node.
#pragma once

#include <QStyledItemDelegate>

#include <functional>

namespace lm {

// Row colours of the category list for a look style.
struct TCategoryRowColors
{
    QColor Back;
    QColor Text;
};
TCategoryRowColors CategoryRowColors(int lookStyle, bool selected, bool enabled);

class TCategoryListDelegate : public QStyledItemDelegate
{
    Q_OBJECT
  public:
    // `indent` gives the folder tree's indent, where the icons line up.
    TCategoryListDelegate(std::function<int()> lookStyle, std::function<int()> indent, QObject* parent);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  private:
    std::function<int()> m_lookStyle;
    std::function<int()> m_indent;
};

// A selected or focused folder node in the look style's highlight colours.
class TFolderTreeDelegate : public QStyledItemDelegate
{
    Q_OBJECT
  public:
    TFolderTreeDelegate(std::function<int()> lookStyle, QObject* parent);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

  private:
    std::function<int()> m_lookStyle;
};

} // namespace lm
