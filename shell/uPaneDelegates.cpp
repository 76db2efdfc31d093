/*
 * Paints the rows of two item views in colours chosen by look style. Both delegates hold functions
 * instead of values and call them while painting, so a changed style or indent takes effect at the
 * next repaint. The category delegate draws its whole row itself with CategoryRowColors, while the
 * folder delegate adjusts a copy of the style option and leaves the drawing to the base class.
 */
#include "shell/uPaneDelegates.h"

#include "ui/uGraphics.h"

#include <QApplication>
#include <QPainter>

namespace lm {

TCategoryRowColors CategoryRowColors(int lookStyle, bool selected, bool enabled)
{
    const QPalette palette = QApplication::palette();
    // Disabled comes before the style and the selection, so such a row looks the same in every
    // style.
    if (!enabled)
        return {palette.color(QPalette::Button), palette.color(QPalette::Dark)};
    switch (lookStyle) {
    case 1:
        return {ToQColor(selected ? GetHighlightColor(1) : GetDarkGreyColor()),
                ToQColor(GetHighlightTextColor(1))};
    case 2:
        return {ToQColor(GetStyleColor(selected ? 3 : 1)), ToQColor(GetStyleColor(2))};
    // Any other style follows the application's palette.
    default:
        return selected ? TCategoryRowColors{palette.color(QPalette::Highlight),
                                             palette.color(QPalette::HighlightedText)}
                        : TCategoryRowColors{palette.color(QPalette::Base), palette.color(QPalette::Text)};
    }
}

TCategoryListDelegate::TCategoryListDelegate(std::function<int()> lookStyle, std::function<int()> indent,
                                             QObject* parent)
    : QStyledItemDelegate(parent), m_lookStyle(std::move(lookStyle)), m_indent(std::move(indent))
{
}

void TCategoryListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const
{
    const TCategoryRowColors colors = CategoryRowColors(m_lookStyle(), option.state & QStyle::State_Selected,
                                                        option.state & QStyle::State_Enabled);
    // Paired with the restore at the end, so the pen and font set here do not carry over to the
    // next row.
    painter->save();
    painter->fillRect(option.rect, colors.Back);
    const int indent = m_indent();
    int x = option.rect.left() + indent + 1;
    const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
    if (!icon.isNull()) {
        // An icon that lists no sizes is drawn at 24 x 24, which leaves 2 px above and below in
        // the 28 px row.
        const QSize size = icon.availableSizes().isEmpty() ? QSize(24, 24) : icon.availableSizes().front();
        icon.paint(painter, QRect(QPoint(option.rect.left() + indent - 1, option.rect.top() + 2), size));
        // With left 0, indent 20 and a 24 px icon, the icon covers 19 to 42 and the text starts at
        // 45. Without an icon it starts at 21.
        x = option.rect.left() + indent + size.width() + 1;
    }
    painter->setPen(colors.Text);
    painter->setFont(option.font);
    // The width is held at 0 or more for a row narrower than its indent and icon.
    const QRect text(x, option.rect.top(), std::max(0, option.rect.right() - x), option.rect.height());
    painter->drawText(text, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                      option.fontMetrics.elidedText(index.data().toString(), Qt::ElideRight, text.width()));
    painter->restore();
}

QSize TCategoryListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    return {QStyledItemDelegate::sizeHint(option, index).width(), 28};
}

TFolderTreeDelegate::TFolderTreeDelegate(std::function<int()> lookStyle, QObject* parent)
    : QStyledItemDelegate(parent), m_lookStyle(std::move(lookStyle))
{
}

void TFolderTreeDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const
{
    // The option is const, so the changes go into a copy.
    QStyleOptionViewItem o(option);
    if (o.state & (QStyle::State_Selected | QStyle::State_HasFocus)) {
        const int style = m_lookStyle();
        painter->fillRect(o.rect, ToQColor(GetHighlightColor(style)));
        o.palette.setColor(QPalette::Highlight, ToQColor(GetHighlightColor(style)));
        o.palette.setColor(QPalette::HighlightedText, ToQColor(GetHighlightTextColor(style)));
        // Text is set along with HighlightedText, so the caption keeps its colour whichever of the
        // two roles the style draws with.
        o.palette.setColor(QPalette::Text, ToQColor(GetHighlightTextColor(style)));
        // A node with focus alone is drawn as selected too.
        o.state |= QStyle::State_Selected;
    }
    // Without the focus flag the base class draws no focus frame over the highlight.
    o.state &= ~QStyle::State_HasFocus;
    QStyledItemDelegate::paint(painter, o, index);
}

} // namespace lm
