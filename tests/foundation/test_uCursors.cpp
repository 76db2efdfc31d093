/*
 * Checks, in a running QGuiApplication, that busy cursor calls nest: the wait cursor stays until
 * the last begin is ended.
 */
#include "foundation/uCursors.h"

#include <QCursor>
#include <QGuiApplication>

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
    // The depth is already 0 here; a surplus end must not make it -1.
    EndBusyCursor();
    EXPECT_EQ(BusyCursorDepth(), 0);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}
