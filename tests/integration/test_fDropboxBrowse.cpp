// The Dropbox vault picker: its lines, shortened in the middle to the list's width, and its OK
// button, enabled only with a selection.
#include "integration/fDropboxBrowse.h"

#include <QListWidget>
#include <QPushButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace lm {
namespace {

TEST(DropboxBrowse, OkOnlyWithASelection)
{
    TFrmDropboxBrowse dialog;
    auto* ok = dialog.findChild<QPushButton*>(QStringLiteral("btnOK"));
    auto* list = dialog.findChild<QListWidget*>(QStringLiteral("LB"));
    ASSERT_TRUE(ok && list);
    EXPECT_FALSE(ok->isEnabled());
    // An empty list has no row to select, so the index is -1 and the button stays off.
    dialog.SetVaults({}, {});
    EXPECT_FALSE(ok->isEnabled());
    EXPECT_EQ(dialog.SelectedIndex(), -1);

    // The two lists pair up by position: A gets the count 3, which its line shows as "(3 items)".
    // Filling the list selects row 0 without a click.
    dialog.SetVaults(
        {QStringLiteral("/home/ann/Dropbox/A.lmvault"), QStringLiteral("/home/ann/Dropbox/B.lmvault")},
        {3, 0});
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_EQ(dialog.SelectedIndex(), 0);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("/home/ann/Dropbox/A.lmvault (3 items)"));
    // Row -1 clears the selection, so the button has to follow changes in both directions, not
    // just the first fill.
    list->setCurrentRow(-1);
    EXPECT_FALSE(ok->isEnabled());
    list->setCurrentRow(1);
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_EQ(dialog.SelectedIndex(), 1);
}

TEST(DropboxBrowse, LongPathsAreShortenedInTheMiddle)
{
    TFrmDropboxBrowse dialog;
    // The 300 letters make the path too wide for the list, while its distinct start and end show
    // which parts survive.
    const QString path =
        QStringLiteral("/home/ann/Dropbox/") + QString(300, u'x') + QStringLiteral("/End.lmvault");
    dialog.SetVaults({path}, {12});
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // Widening the shown window changes the room for the line; the pending events are handled
    // before the text is read.
    dialog.resize(dialog.width() + 40, dialog.height());
    QCoreApplication::processEvents();
    auto* list = dialog.findChild<QListWidget*>(QStringLiteral("LB"));
    const QString line = list->item(0)->text();
    EXPECT_TRUE(line.startsWith(QStringLiteral("/home/ann/"))) << line.toStdString();
    EXPECT_TRUE(line.endsWith(QStringLiteral("End.lmvault (12 items)"))) << line.toStdString();
    EXPECT_TRUE(line.contains(QChar(0x2026)));
    // Measured in the list's own font against the viewport, which leaves out the frame.
    EXPECT_LE(list->fontMetrics().horizontalAdvance(line), list->viewport()->width());
}

} // namespace
} // namespace lm
