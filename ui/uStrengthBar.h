// The strength bar's look and the list-view geometry that places one bar per row: a progress
// bar in the colour of its score's band, the header's rectangle and one cell's rectangle.
#pragma once

#include <QModelIndex>
#include <QRect>

class QProgressBar;
class QTreeView;

namespace lm {

// Sets the bar's position (0 to 100) and its band's colour; false, and nothing done, when the
// score is the bar's present non-zero position. The keep-edge flag keeps the bar's frame.
bool SetStrengthBar(QProgressBar* bar, int score, bool keepEdge);
// The colour alone, as the generator shows a score it has already set.
void ColourStrengthBar(QProgressBar* bar, int score);

// The client rectangle of the view's column header; empty when it has none or hides it.
QRect GetListViewHeaderRect(const QTreeView* view);
// One cell of the row: the row's bounds from the left of the column, as wide as the column;
// without `fullHeight` 2 pixels smaller at the top and at the bottom.
QRect GetListItemCellRect(const QTreeView* view, const QModelIndex& row, int column, bool fullHeight);

} // namespace lm
