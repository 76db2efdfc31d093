// The protocol-4 agent's desktop on a real X server: which browser a window belongs to by its
// WM_CLASS, the topmost visible one of a kind, and "pressEnterKey" reaching a browser's window as
// Return after a held Ctrl is let go, but never a window of the agent.
#include "agent/app/uAgentDialogs.h"
#include "agent/app/uBrowserWindows.h"
#include "agent/server/uAgent4Handlers.h"
#include "agent/server/uLmAgent4.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

// Last: Xlib's macros (None, Bool) would rename what the headers above declare.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <vector>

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

// A browser's window: made on a connection of its own, so no window of this program.
class TForeignWindow
{
  public:
    explicit TForeignWindow(Display* display) : m_display(display)
    {
        m_window = XCreateSimpleWindow(display, DefaultRootWindow(display), 40, 40, 200, 80, 0, 0, 0);
        XSelectInput(display, m_window, KeyPressMask | FocusChangeMask);
        XMapRaised(display, m_window);
        XSync(display, False);
    }
    ~TForeignWindow()
    {
        XDestroyWindow(m_display, m_window);
        XSync(m_display, False);
    }
    TXWindow Id() const { return TXWindow(m_window); }
    void Focus()
    {
        XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
        XSync(m_display, False);
    }
    // The key presses that reached it, as key symbols, with their modifier state.
    std::vector<std::pair<KeySym, unsigned>> TakePresses()
    {
        XEvent event;
        while (XCheckWindowEvent(m_display, m_window, KeyPressMask, &event))
            m_presses.emplace_back(XLookupKeysym(&event.xkey, 0), event.xkey.state);
        return m_presses;
    }

  private:
    Display* m_display;
    Window m_window;
    std::vector<std::pair<KeySym, unsigned>> m_presses;
};

bool HasReturn(const std::vector<std::pair<KeySym, unsigned>>& presses)
{
    return std::ranges::any_of(presses, [](const auto& press) { return press.first == XK_Return; });
}

TEST(X11Agent4, PressEnterKeyReleasesCtrlAndTypesReturnIntoTheBrowser)
{
    ASSERT_TRUE(KeyboardInputAvailable());
    std::unique_ptr<Display, TDisplayCloser> display(XOpenDisplay(nullptr));
    ASSERT_TRUE(display);
    TForeignWindow browser(display.get());
    browser.Focus();
    TX11Agent4Desktop desktop;
    ASSERT_TRUE(WaitFor([&] { return GetForegroundWindow() == browser.Id(); }));
    EXPECT_FALSE(desktop.OwnWindowHasFocus());

    TLmAgent4 agent({}, nullptr);
    keybd_event(MapVirtualKey(VK_CONTROL), false);
    ASSERT_TRUE(WaitFor([] { return IsKeyDown(VK_CONTROL); }));
    agent.Handlers().PressEnterKey();
    EXPECT_TRUE(WaitFor([&] { return HasReturn(browser.TakePresses()); }));
    EXPECT_FALSE(IsKeyDown(VK_CONTROL));
    for (const auto& [key, state] : browser.TakePresses()) {
        if (key == XK_Return) {
            EXPECT_FALSE(state & ControlMask);
        }
    }
}

// The pairing window in front, its default button Authorize: a client's Enter would authorise a
// pairing nobody looked at. Neither the X focus nor the Enter of the client reaches it.
TEST(X11Agent4, PressEnterKeyNeverAnswersTheAgentsOwnWindow)
{
    ASSERT_TRUE(KeyboardInputAvailable());
    std::unique_ptr<Display, TDisplayCloser> display(XOpenDisplay(nullptr));
    ASSERT_TRUE(display);
    TForeignWindow browser(display.get());
    TLmAgent4 agent({}, nullptr);
    TX11Agent4Desktop desktop;
    TAgentDialogs dialogs;
    bool focused = false, ownFocus = false, stayed = false;
    QTimer::singleShot(0, [&] {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 20000 && !(focused = desktop.OwnWindowHasFocus())) {
            if (QWidget* shown = QApplication::activeModalWidget())
                shown->activateWindow();
            QTest::qWait(50);
        }
        ownFocus = focused;
        agent.Handlers().PressEnterKey();
        SyncInput();
        QTest::qWait(1000);
        stayed = QApplication::activeModalWidget() != nullptr;
        if (QWidget* shown = QApplication::activeModalWidget())
            shown->close();
    });
    const bool authorized = dialogs.AuthorizePairing(QStringLiteral("Chrome"), QStringLiteral("123456"), {});
    EXPECT_TRUE(ownFocus) << "the pairing window never had the focus";
    EXPECT_TRUE(stayed);
    EXPECT_FALSE(authorized) << "a client's Enter authorised the pairing";
    // The browser in front again: its Enter is pressed.
    browser.Focus();
    ASSERT_TRUE(WaitFor([&] { return !desktop.OwnWindowHasFocus(); }));
    agent.Handlers().PressEnterKey();
    EXPECT_TRUE(WaitFor([&] { return HasReturn(browser.TakePresses()); }));
}

} // namespace
