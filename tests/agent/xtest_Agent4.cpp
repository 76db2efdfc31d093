// The protocol-4 agent's desktop on a real X server: which browser a window belongs to by its
// WM_CLASS, the topmost visible one of a kind, and "pressEnterKey" reaching a window as
// Return after a held Ctrl is let go.
#include "agent/app/uBrowserWindows.h"
#include "agent/server/uAgent4Handlers.h"
#include "agent/server/uLmAgent4.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

// Last: Xlib's macros (None, Bool) would rename what the headers above declare.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace lm;

namespace {

bool WaitFor(const std::function<bool()>& condition)
{
    QElapsedTimer waited;
    waited.start();
    while (!condition() && waited.elapsed() < 5000)
        QTest::qWait(20);
    return condition();
}

// A top-level window of a chosen WM_CLASS, made on the test's own connection.
class TClassWindow
{
  public:
    TClassWindow(Display* display, const char* name, const char* className, bool map) : m_display(display)
    {
        m_window = XCreateSimpleWindow(display, DefaultRootWindow(display), 10, 10, 80, 60, 0, 0, 0);
        XClassHint hint{const_cast<char*>(name), const_cast<char*>(className)};
        XSetClassHint(display, m_window, &hint);
        if (map)
            XMapRaised(display, m_window);
        XSync(display, False);
    }
    ~TClassWindow()
    {
        XDestroyWindow(m_display, m_window);
        XSync(m_display, False);
    }
    TXWindow Id() const { return TXWindow(m_window); }

  private:
    Display* m_display;
    Window m_window;
};

struct TDisplayCloser
{
    void operator()(Display* d) const { XCloseDisplay(d); }
};

TEST(X11Agent4, BrowserKindOfWindowReadsTheClassPart)
{
    std::unique_ptr<Display, TDisplayCloser> display(XOpenDisplay(nullptr));
    ASSERT_TRUE(display);
    const std::tuple<const char*, const char*, quint8> cases[] = {
        {"Navigator", "firefox", 2},
        {"Navigator", "firefox-esr", 2},
        {"chromium", "Chromium", 3},
        {"google-chrome", "Google-chrome", 3},
        {"google-chrome-beta", "Google-chrome-beta", 3},
        {"brave-browser", "Brave-browser", 3},
        {"vivaldi-stable", "Vivaldi-stable", 3},
        {"opera", "Opera", 3},
        {"yandex-browser", "Yandex-browser", 3},
        {"microsoft-edge", "Microsoft-edge", 3},
        {"Navigator", "waterfox", 2},
        {"firefox", "Lockmere", 0},
        {"MozillaWindowClass", "MozillaWindowClass", 0},
        {"Chrome_WidgetWin_1", "xterm", 0}};
    for (const auto& [name, className, kind] : cases) {
        TClassWindow window(display.get(), name, className, true);
        const quint8 expected = kind; // a lambda may not name a structured binding before C++20's last fix
        EXPECT_TRUE(WaitFor([&] { return BrowserKindOfWindow(window.Id()) == expected; })) << className;
    }
    EXPECT_EQ(BrowserKindOfWindow(0), 0);
}

TEST(X11Agent4, FindBrowserWindowTakesTheTopmostVisibleOfTheKind)
{
    std::unique_ptr<Display, TDisplayCloser> display(XOpenDisplay(nullptr));
    ASSERT_TRUE(display);
    TClassWindow lower(display.get(), "Navigator", "firefox", true);
    TClassWindow upper(display.get(), "Navigator", "firefox", true);
    TClassWindow hidden(display.get(), "chromium", "Chromium", false);
    EXPECT_TRUE(WaitFor([&] { return FindBrowserWindow(2) == upper.Id(); }));
    EXPECT_EQ(FindBrowserWindow(3), 0u);
    EXPECT_EQ(FindBrowserWindow(0), 0u);
}

TEST(X11Agent4, AWindowsGeometryAndOwner)
{
    QWidget window;
    window.setGeometry(60, 70, 220, 90);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const auto id = TXWindow(window.winId());
    EXPECT_EQ(GetWindowProcessId(id), std::uint32_t(QCoreApplication::applicationPid()));
    const TWindowRect rect = GetWindowRect(id);
    EXPECT_EQ(rect.Width, 220);
    EXPECT_EQ(rect.Height, 90);
    EXPECT_EQ(GetWindowProcessId(0), 0u);
    EXPECT_EQ(GetWindowRect(0).Width, 0);
}

class TKeyTarget : public QWidget
{
  public:
    QList<QPair<int, Qt::KeyboardModifiers>> presses;

  protected:
    void keyPressEvent(QKeyEvent* event) override { presses.append({event->key(), event->modifiers()}); }
};

TEST(X11Agent4, PressEnterKeyReleasesCtrlAndTypesReturn)
{
    ASSERT_TRUE(KeyboardInputAvailable());
    TKeyTarget target;
    target.setGeometry(40, 40, 200, 80);
    target.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&target));
    target.activateWindow();
    ASSERT_TRUE(WaitFor([&] { return GetForegroundWindow() == TXWindow(target.winId()); }));
    target.setFocus();

    TLmAgent4 agent({}, nullptr);
    keybd_event(MapVirtualKey(VK_CONTROL), false);
    ASSERT_TRUE(WaitFor([] { return IsKeyDown(VK_CONTROL); }));
    agent.Handlers().PressEnterKey();
    EXPECT_TRUE(WaitFor([&] {
        return std::any_of(target.presses.begin(), target.presses.end(),
                           [](const auto& p) { return p.first == Qt::Key_Return; });
    }));
    EXPECT_FALSE(IsKeyDown(VK_CONTROL));
    for (const auto& [key, modifiers] : target.presses) {
        if (key == Qt::Key_Return) {
            EXPECT_FALSE(modifiers.testFlag(Qt::ControlModifier));
        }
    }
}

} // namespace
