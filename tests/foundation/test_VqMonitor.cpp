/*
 * Compares the monitor list with the screens Qt reports and checks how a window is centred.
 * Lookups return pointers into the list, so the list must outlive them, and a null list, a null
 * handle or an empty list gives a null pointer.
 */
#include "foundation/VqMonitor.h"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

using namespace lm;

TEST(VqMonitorList, ListsTheScreensWithThePrimaryFirst)
{
    const TVqMonitorList list = GetMonitorList();
    ASSERT_GE(list.Count(), 1);
    const TVqMonitor* primary = GetPrimaryMonitor(&list);
    ASSERT_NE(primary, nullptr);
    EXPECT_TRUE(IsPrimaryMonitor(*primary));
    EXPECT_EQ(primary->Handle(), QGuiApplication::primaryScreen());
    EXPECT_EQ(GetPrimaryMonitorHandle(), QGuiApplication::primaryScreen());
    EXPECT_EQ(GetMonitorRect(*primary), QGuiApplication::primaryScreen()->geometry());
    EXPECT_TRUE(GetMonitorRect(*primary).contains(GetMonitorWorkArea(*primary)));
    EXPECT_EQ(FindMonitor(&list, primary->Handle()), primary);
    EXPECT_EQ(FindMonitor(&list, nullptr), nullptr);
    EXPECT_EQ(FindMonitor(nullptr, primary->Handle()), nullptr);
    const TVqMonitorList empty;
    EXPECT_EQ(GetPrimaryMonitor(&empty), nullptr);
    EXPECT_EQ(GetPrimaryMonitor(nullptr), nullptr);
}

TEST(VqMonitorCentre, HalvesRoundTowardZero)
{
    struct Case
    {
        QRect workArea;
        QSize size;
        QPoint topLeft;
    };
    // Area and window are halved separately: 1920 / 2 - 501 / 2 = 960 - 250 = 710, where halving
    // the difference would give 709. A window larger than the area is not held inside it: the last
    // row gives (1860, -238).
    const Case cases[] = {
        {{0, 0, 1920, 1040}, {500, 400}, {710, 320}},
        {{0, 0, 1921, 1041}, {501, 401}, {710, 320}},
        {{-1920, 0, 1920, 1080}, {501, 300}, {-1920 + 960 - 250, 390}},
        {{1920, -200, 1280, 1024}, {1400, 1100}, {1920 + 640 - 700, -200 + 512 - 550}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CenterInWorkArea(c.workArea, c.size), c.topLeft) << c.workArea.x() << " " << c.size.width();
}
