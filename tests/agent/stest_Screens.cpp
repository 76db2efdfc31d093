// The agent's windows on two screens of different sizes (the offscreen platform's configuration
// beside this file), with window frames: over the browser's screen, and inside its area.
#include "agent/app/fAuthRegister.h"
#include "agent/app/fLogin.h"
#include "agent/app/uAgentWindows.h"
#include "vault/uKeychain.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

namespace lm {
namespace {

// The screens meet at x = 1280. The right one is 200 pixels shorter, so below y = 600 there is
// only the left screen.
const QRect kLeft(0, 0, 1280, 800);
const QRect kRight(1280, 0, 1024, 600);

// The other tests mean nothing without this layout. The count is asserted first because at(1)
// needs a second screen.
TEST(TwoScreens, TheConfigurationIsInEffect)
{
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    EXPECT_EQ(QGuiApplication::screens().at(1)->geometry(), kRight);
}

TEST(TwoScreens, AWindowCentredOverTheBrowserStaysOnTheBrowsersScreen)
{
    struct Case
    {
        const char* name;
        QRect over;
        // The screen the whole frame must lie on. "Mostly on the right" spans x 1000 to 2199, with
        // 280 columns on the left screen and 920 on the right. "Below both" is 301 pixels under
        // the right screen, but only 221 across and 101 down from the left one, about 243.
        QRect screen;
    } cases[] = {
        {"browser on the left", {100, 100, 800, 600}, kLeft},
        {"browser on the right", {1400, 50, 700, 500}, kRight},
        {"mostly on the right", {1000, 0, 1200, 500}, kRight},
        {"hanging off the right screen's bottom", {1500, 400, 600, 500}, kRight},
        {"below both screens, nearer the left", {1500, 900, 300, 200}, kLeft},
        {"no browser", {}, kLeft},
    };
    for (const Case& c : cases) {
        QWidget window;
        window.resize(400, 300);
        CenterWindowOver(window, c.over);
        window.show();
        // Read after show(), since the frame's size is not known before the window is shown.
        const QRect frame = window.frameGeometry();
        EXPECT_TRUE(c.screen.contains(frame)) << c.name << ": " << frame.x() << "," << frame.y();
        // Exact centring is expected only where the browser lies wholly on the screen, which holds
        // for the first two cases. Elsewhere the window has to be moved to fit. The 4 pixels allow
        // for rounding.
        if (c.screen.contains(c.over)) {
            EXPECT_LE((frame.center() - c.over.center()).manhattanLength(), 4) << c.name;
        }
    }
}

TEST(TwoScreens, ThePairingWindowOverABrowserOnTheRight)
{
    const QRect browser(1400, 50, 800, 520);
    TFrmAuthRegister form(QStringLiteral("Chrome"), QStringLiteral("123456"));
    form.CenterOn(browser);
    form.show();
    EXPECT_TRUE(kRight.contains(form.frameGeometry()));
}

TEST(TwoScreens, TheUnlockWindowKeepsItsFrameInsideTheScreenOfItsPoint)
{
    struct Case
    {
        const char* name;
        // The window's requested place, chosen near or beyond an edge in three cases. 1200,790 is
        // on the left screen, where a window reaching past x = 1280 would leave the visible area;
        // 1500,700 is on no screen and nearest to the right one.
        QPoint point;
        QRect screen;
    } cases[] = {
        {"right screen's bottom right corner", {2300, 598}, kRight},
        {"left screen's bottom, under the right screen's edge", {1200, 790}, kLeft},
        {"below the right screen", {1500, 700}, kRight},
        {"left screen's middle", {300, 300}, kLeft},
    };
    for (const Case& c : cases) {
        // The vault is never opened, as only the window's position matters. It is declared before
        // the form and so outlives it.
        TKeychain vault;
        agent::TAgentLoginSide side;
        side.keyboardLayouts = [] { return agent::TKeyboardLayouts{1, "us"}; };
        agent::TFrmLogin form(c.point, vault, side);
        form.show();
        const QRect frame = form.frameGeometry();
        EXPECT_TRUE(c.screen.contains(frame)) << c.name << ": " << frame.x() << "," << frame.y() << " "
                                              << frame.width() << "x" << frame.height();
    }
}

} // namespace
} // namespace lm
