#include "foundation/uCursors.h"
#include "foundation/uForeground.h"

#include <QCursor>
#include <QGuiApplication>
#include <QWidget>

#include <gtest/gtest.h>

using namespace lm;

namespace {

bool Busy()
{
    return QGuiApplication::overrideCursor() && QGuiApplication::overrideCursor()->shape() == Qt::WaitCursor;
}

} // namespace

TEST(BusyCursor, Nests)
{
    ASSERT_EQ(BusyCursorDepth(), 0);
    EndBusyCursor(); // nothing to end
    EXPECT_EQ(BusyCursorDepth(), 0);
    EXPECT_FALSE(Busy());
    BeginBusyCursor();
    BeginBusyCursor(true);
    EXPECT_TRUE(Busy());
    EndBusyCursor();
    EXPECT_TRUE(Busy());
    EXPECT_EQ(BusyCursorDepth(), 1);
    EndBusyCursor(true);
    EXPECT_FALSE(Busy());
    EndBusyCursor();
    EXPECT_EQ(BusyCursorDepth(), 0);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(Foreground, ActivatesAndRestoresTheWindow)
{
    QWidget first;
    QWidget second;
    first.show();
    second.show();
    EXPECT_TRUE(ForceForegroundWindow(&second));
    EXPECT_TRUE(second.isActiveWindow());
    EXPECT_TRUE(ForceForegroundWindow(&first));
    EXPECT_TRUE(first.isActiveWindow());

    second.showMinimized();
    BringAppToFront(&second);
    EXPECT_FALSE(second.isMinimized());
    EXPECT_TRUE(second.isActiveWindow());
    first.hide();
    BringAppToFront(&first);
    EXPECT_TRUE(first.isVisible());
    EXPECT_FALSE(ForceForegroundWindow(nullptr));
}
