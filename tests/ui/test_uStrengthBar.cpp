/*
 * Checks the strength bar's value and colour, and the cell and header rectangles of a tree view,
 * against fixed scores and column widths.
 */
#include "ui/uStrengthBar.h"
#include "vault/uPasswordStrength.h"

#include <QHeaderView>
#include <QProgressBar>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace lm;

TEST(StrengthBar, SetsPositionAndBandColourOnceForTheSameScore)
{
    QProgressBar bar;
    bar.setRange(0, 100);
    bar.setValue(0);
    EXPECT_TRUE(SetStrengthBar(&bar, 55, false));
    EXPECT_EQ(bar.value(), 55);
    const TStrengthColour colour = GetStrengthColour(55);
    EXPECT_TRUE(bar.styleSheet().contains(
        QStringLiteral("rgb(%1, %2, %3)").arg(colour.Red).arg(colour.Green).arg(colour.Blue)));
    // A true result means the bar was set. The same score again gives false; 120 is clamped to 100
    // and -5 to 0.
    EXPECT_FALSE(SetStrengthBar(&bar, 55, false));
    EXPECT_TRUE(SetStrengthBar(&bar, 120, false));
    EXPECT_EQ(bar.value(), 100);
    EXPECT_TRUE(SetStrengthBar(&bar, -5, false));
    EXPECT_EQ(bar.value(), 0);
    EXPECT_TRUE(SetStrengthBar(&bar, 0, false)) << "a zero bar is always set again";
}

TEST(StrengthBar, CellRectanglesFollowTheColumns)
{
    QTreeWidget view;
    view.setColumnCount(3);
    view.setHeaderLabels({QStringLiteral("Title"), QStringLiteral("User"), QStringLiteral("Strength")});
    view.resize(400, 200);
    view.setColumnWidth(0, 120);
    view.setColumnWidth(1, 90);
    view.setColumnWidth(2, 80);
    auto* item = new QTreeWidgetItem(&view, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    view.show();
    const QModelIndex row = view.indexFromItem(item);
    // Column 1 starts where column 0 ends, at 120. The last argument asks for the full cell;
    // without it 2 pixels go at the top and 2 at the bottom, hence the height less 4.
    const QRect full = GetListItemCellRect(&view, row, 1, true);
    EXPECT_EQ(full.left(), 120);
    EXPECT_EQ(full.width(), 90);
    const QRect inner = GetListItemCellRect(&view, row, 1, false);
    EXPECT_EQ(inner.top(), full.top() + 2);
    EXPECT_EQ(inner.height(), full.height() - 4);
    // Columns run from 0 to 2, so 3 has no cell and gives a null rectangle.
    EXPECT_TRUE(GetListItemCellRect(&view, row, 3, true).isNull());
    EXPECT_EQ(GetListViewHeaderRect(&view), view.header()->geometry());
    view.setHeaderHidden(true);
    EXPECT_TRUE(GetListViewHeaderRect(&view).isEmpty());
}
