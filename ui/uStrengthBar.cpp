/*
 * Shows a password score as a coloured progress bar and works out where a tree view's header and
 * cells lie. SetStrengthBar clamps and stores the score, then has ColourStrengthBar rebuild the
 * style sheet. The two share the frame choice through a dynamic property on the bar itself.
 */
#include "ui/uStrengthBar.h"

#include "vault/uPasswordStrength.h"

#include <QHeaderView>
#include <QProgressBar>
#include <QTreeView>

#include <algorithm>

namespace lm {

void ColourStrengthBar(QProgressBar* bar, int score)
{
    const TStrengthColour c = GetStrengthColour(score);
    const QString colour = QStringLiteral("rgb(%1, %2, %3)").arg(c.Red).arg(c.Green).arg(c.Blue);
    const bool edge = bar->property("lmStrengthEdge").toBool();
    bar->setStyleSheet(
        QStringLiteral("QProgressBar { border: %1; background: white; }"
                       "QProgressBar::chunk { background-color: %2; }")
            .arg(edge ? QStringLiteral("1px solid rgb(160, 160, 160)") : QStringLiteral("none"), colour));
}

bool SetStrengthBar(QProgressBar* bar, int score, bool keepEdge)
{
    const int position = std::clamp(score, bar->minimum(), bar->maximum());
    // A bar at 0 goes on, so that a new one still gets its colours.
    if (position == bar->value() && bar->value() != 0)
        return false;
    // The frame choice is taken over only while the bar is empty; later calls keep it.
    if (bar->value() <= 0)
        bar->setProperty("lmStrengthEdge", keepEdge);
    bar->setTextVisible(false);
    bar->setValue(position);
    ColourStrengthBar(bar, score);
    return true;
}

QRect GetListViewHeaderRect(const QTreeView* view)
{
    const QHeaderView* header = view ? view->header() : nullptr;
    if (!header || header->isHidden())
        return {};
    return header->geometry();
}

QRect GetListItemCellRect(const QTreeView* view, const QModelIndex& row, int column, bool fullHeight)
{
    if (!view || !row.isValid() || column < 0 || column >= view->header()->count())
        return {};
    const QRect bounds = view->visualRect(row.siblingAtColumn(0));
    // Widths are summed in logical order: offset 20 and columns 100 and 50 wide put column 2 at
    // 130.
    int left = -view->header()->offset();
    for (int i = 0; i < column; ++i)
        left += view->header()->isSectionHidden(i) ? 0 : view->columnWidth(i);
    QRect cell(left, bounds.top(), view->columnWidth(column), bounds.height());
    if (!fullHeight)
        cell.adjust(0, 2, 0, -2);
    return cell;
}

} // namespace lm
