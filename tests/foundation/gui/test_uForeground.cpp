/*
 * Checks with two real windows that activation moves between them, and that a minimised or hidden
 * window is brought back.
 */
#include "foundation/gui/uForeground.h"

#include <QWidget>

#include <gtest/gtest.h>

using namespace lm;

TEST(Foreground, ActivatesAndRestoresTheWindow)
{
    QWidget first;
    QWidget second;
    first.show();
    second.show();
    EXPECT_TRUE(ForceForegroundWindow(&second));
    EXPECT_TRUE(second.isActiveWindow());
    // Going back to the first window shows that activation can be taken from another window, not
    // only gained once.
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
