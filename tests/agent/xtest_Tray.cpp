// The agent window on a real X server: its icon embedded in a tray host (trayer), a click
// opening the main program, a right click opening the tray menu, and the global shortcut
// pressed with xdotool over a desktop program's window (typing its login), a browser window
// bound to a connection or a browser host's frame (asking its popup), after the setting
// changed, and a grab another client holds.
#include "agent/app/uLog.h"
#include "agent/app/uLogLines.h"
#include "agent/program/fMain.h"
#include "agent/program/uGlobalShortcut.h"
#include "agent/program/uTrayIcon.h"
#include "agent/server/uLmAgentIE.h"
#include "foundation/uSettings.h"
#include "platform/win/WinHotKey.h"
#include "tests/agent/AppWindowProcess.h"
#include "tests/agent/NullAgentDesktop.h"
#include "tests/support/TestSupport.h"
#include "tests/vault/LmVaultUnlocked.h"
#include "vault/uKeychain.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cstdio>

#include <gtest/gtest.h>

namespace lm {
namespace {

// Blocks without running this program's event loop, so the agent reacts to a click or key once the
// test waits with qWait or WaitFor. A tool that fails to start or takes over 10 seconds is not
// reported; the caller gets whatever output there was and has to check the effect.
QString Tool(const QString& program, const QStringList& args)
{
    QProcess process;
    process.start(program, args);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Polls with the event loop running between the tries. The condition is tested before the clock,
// so it is tried at least once, and again after the last wait.
bool WaitFor(const std::function<bool()>& done, int ms = 8000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QTest::qWait(50);
    }
    return true;
}

// The pictures go under the working directory of the run; mkpath also succeeds when the directory
// is there already.
QString ShotsDir()
{
    const QString dir = QDir::current().absoluteFilePath(QStringLiteral("screenshots"));
    QDir().mkpath(dir);
    return dir;
}

// Stands in for the agent's links to browsers: the WebSocket road answers for one window, the
// other roads refuse, and the source of each accepted request is kept in order.
class TBoundLinks final : public IBrowserLinks
{
  public:
    bool ShowIEPopup(TXWindow, quint8, QPoint, bool) override { return false; }
    bool ShowPipePopup(TXWindow, quint8, QPoint) override { return false; }
    bool ShowWebSocketPopup(TXWindow window, quint8 source, QPoint) override
    {
        // Until a test sets `browser` it is 0, and without the first check a window of 0 would
        // then count as bound.
        if (window == 0 || window != browser)
            return false;
        sources << source;
        return true;
    }
    bool ShowPipePopupOfKind(quint8, TXWindow, quint8, QPoint) override { return false; }
    bool ShowWebSocketPopupOfKind(quint8, TXWindow, quint8, QPoint) override { return false; }
    bool ReportItem(const QByteArray&) override { return false; }
    TXWindow browser = 0;
    QList<quint8> sources;
};

// Tests adjust m_side first and then call MakeForm. m_links is shared with the agent, so its
// `browser` can still be set once the form exists.
class TrayX11 : public test::LmVaultUnlocked
{
  protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs an X server";
        for (const char* tool : {"xdotool", "xwininfo", "trayer", "import"})
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                GTEST_SKIP() << "needs " << tool;
        test::LmVaultUnlocked::SetUp();
        // Points the agent at the folder of the vault that the base fixture made.
        WriteSettingString(siLocation, m_folder);
        WriteSettingBool(siAgentActive, true);
        WriteSettingBool(siAutoBackup, false);
        WriteSettingBool(siAutoUpdate, false);
        WriteSettingBool(siTrayIcon, true);
        WriteSettingBool(siMultipleURLs, false);
        // Back to the default shortcut, which the tests press as Ctrl+backslash.
        ResetSetting(siShortCut1);
        m_side.findMainWindow = [] { return HWND{}; };
        // No process counts as the program's own, not even this one, whose widgets play the
        // browser's frame in one test.
        m_side.isOwnProgram = [](DWORD) { return false; };
        m_side.isBackupDue = [] { return false; };
        m_side.startAgent4 = false;
        m_side.watchLogind = false;
        m_side.environment.cmdLine = TLmCmdLine({"TervaLmAgent"});
        m_side.links = m_links;
        m_side.openMainProgram = [this] { ++m_opened; };
        TLmLog::SetThreshold(2);
    }
    void TearDown() override
    {
        // The form goes first, while the tray host and the other windows still run. After a
        // skipped SetUp there is no form, and resetting an empty pointer does nothing.
        m_form.reset();
        if (m_trayer.state() != QProcess::NotRunning) {
            m_trayer.kill();
            m_trayer.waitForFinished(3000);
        }
        m_app.Stop();
        m_browser.Stop();
    }
    void StartTrayer()
    {
        m_trayer.start(QStringLiteral("trayer"), {"--edge", "top", "--align", "right", "--widthtype", "pixel",
                                                  "--width", "120", "--height", "32", "--transparent",
                                                  "false", "--tint", "0xE0E0E0", "--SetDockType", "false"});
        ASSERT_TRUE(m_trayer.waitForStarted(5000));
        // A started process is not yet a tray host: Qt reports a tray once trayer has taken that
        // role on the X server.
        ASSERT_TRUE(WaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); })) << "no tray host";
    }
    void MakeForm()
    {
        m_form = std::make_unique<TFrmLmAgent>(m_side);
        // Answers an unlock request with the test vault's password at once, so no test stops at a
        // password window.
        m_form->GetVault(false)->SetOnUnlockRequest(
            [](TKeychain& vault, quintptr, QPoint, bool& ok) { ok = vault.Unlock(test::VaultPassword()); });
    }
    // A Tk window of the class; its id once it is mapped.
    TXWindow StartWindow(test::TAppWindowProcess& window, const QString& className, const QString& out)
    {
        // EXPECT and not ASSERT, because ASSERT's bare return does not compile in a function that
        // returns a value. A window that never shows gives 0, which the callers check.
        EXPECT_TRUE(window.Start(className, out));
        TXWindow id = 0;
        WaitFor([&] {
            // --classname searches the instance part of WM_CLASS, which is in lower case for these
            // windows: "Navigator" is sought as "navigator".
            const QString found =
                Tool("xdotool", {"search", "--onlyvisible", "--classname", className.toLower()}).trimmed();
            // Several windows may match, one id to a line; the first is taken.
            id = found.isEmpty() ? 0 : TXWindow(found.section('\n', 0, 0).toUInt());
            return id != 0;
        });
        return id;
    }
    void Focus(TXWindow window)
    {
        Tool("xdotool", {"windowfocus", "--sync", QString::number(window)});
        // Leaves time for the focus change to reach the agent, which picks its target by the
        // focused window.
        QTest::qWait(300);
    }
    QByteArray Login(const QString& location, const char* user, const char* password, const QString& title)
    {
        // The user and password go into the JSON as they are, so they must not contain quotes or
        // backslashes.
        const QByteArray details =
            QByteArray(R"({"fields":[{"designation":"username","name":"u","type":"T","value":")") + user +
            R"("},{"designation":"password","name":"p","type":"P","value":")" + password + R"("}]})";
        // For these app logins the location is a window class, not a web address.
        return NewItem(1, details, 'A', title, location);
    }
    void Shot(const QString& name)
    {
        // The crop spans x from 784 to 1024, the top right corner of a screen 1024 pixels wide,
        // where trayer is told to stand.
        test::Execute("import", {"-window", "root", "-crop", "240x60+784+0", ShotsDir() + "/" + name});
    }

    std::shared_ptr<TBoundLinks> m_links = std::make_shared<TBoundLinks>();
    TAgentMainSide m_side;
    std::unique_ptr<TFrmLmAgent> m_form;
    QProcess m_trayer;
    test::TAppWindowProcess m_app, m_browser;
    QString Log() const { return m_form->LogLines().Lines().join('\n'); }
    int m_opened = 0;
};

TEST_F(TrayX11, TheIconAppearsInATrayHostStartedAfterTheAgent)
{
    m_side.globalShortcut = false;
    MakeForm();
    TTrayIcon* tray = m_form->TrayIcon();
    // With a host already there the test would not show that the icon turns up later, so this has
    // to hold before StartTrayer.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "a tray host runs already";
    QTest::qWait(300);
    StartTrayer();
    // isVisible alone does not prove that a host took the icon in; a geometry that is not empty
    // does.
    ASSERT_TRUE(WaitFor([&] { return tray->isVisible() && !tray->geometry().isEmpty(); }))
        << "icon not embedded";
    EXPECT_TRUE(Tool("xwininfo", {"-root", "-tree"}).contains(QCoreApplication::applicationName()));
    QTest::qWait(300);
    Shot("tray_after_late_host.png");
}

TEST_F(TrayX11, IconEmbedsClicksOpenAndRightClickShowsTheMenu)
{
    StartTrayer();
    m_side.globalShortcut = false;
    MakeForm();
    TTrayIcon* tray = m_form->TrayIcon();
    ASSERT_TRUE(tray->isVisible());
    ASSERT_TRUE(WaitFor([&] { return !tray->geometry().isEmpty(); })) << "icon not embedded";
    const QString tree = Tool("xwininfo", {"-root", "-tree"});
    EXPECT_TRUE(tree.contains(QCoreApplication::applicationName())) << tree.toStdString();

    QTest::qWait(500);
    const QPoint centre = tray->geometry().center();

    Tool("xdotool",
         {"mousemove", "--sync", QString::number(centre.x()), QString::number(centre.y()), "click", "1"});
    EXPECT_TRUE(WaitFor([&] { return m_opened == 1; })) << "click did not open the main program";

    // The pointer still rests on the icon from the click before, so no move is needed.
    Tool("xdotool", {"click", "3"});
    EXPECT_TRUE(WaitFor([&] { return m_form->PopupMenu()->isVisible(); })) << "right click showed no menu";
    QTest::qWait(200);
    test::Execute("import", {"-window", "root", ShotsDir() + "/tray_menu_x11.png"});
    m_form->PopupMenu()->hide();

    m_form->GetVault(false)->Lock(5);
    QTest::qWait(400);
    Shot("tray_locked_serving.png");
    m_form->SetAgentActive(false);
    QTest::qWait(400);
    Shot("tray_locked_not_serving.png");
    ASSERT_TRUE(m_form->GetVault(false)->Unlock(test::VaultPassword()));
    QTest::qWait(400);
    Shot("tray_unlocked_not_serving.png");
    // The pictures are for a person to look at; this last state, an unlocked vault with the agent
    // inactive, is the one checked by its image name.
    EXPECT_EQ(m_form->TrayImage(), "disabled_unlocked");
}

TEST_F(TrayX11, ShortcutTypesTheOneAppLoginOnceCtrlIsUp)
{
    // The location equals the class of the window started below, which makes this the one login
    // for it.
    Login("Abc", "alice", "pw-alice", "Alpha");
    MakeForm();
    ASSERT_TRUE(m_form->GetVault(false)->Unlock(test::VaultPassword()));
    ASSERT_TRUE(m_form->Shortcut()->Installed());
    const QString out = m_dir.path() + "/typed.txt";
    const TXWindow app = StartWindow(m_app, "Abc", out);
    ASSERT_NE(app, 0u);
    Focus(app);
    // The login must wait for Ctrl to be released: typed while it is down, the letters would reach
    // the window as Ctrl combinations instead of text.
    Tool("xdotool", {"key", "--clearmodifiers", "ctrl+backslash"});
    EXPECT_TRUE(WaitFor([&] {
        QFile file(out);
        // The whole content is compared, so a missing or half-written file just means another try,
        // and extra characters never match.
        return file.open(QIODevice::ReadOnly) && file.readAll() == "alice\npw-alice\n";
    })) << "the window did not get the login";
    // The log shows the shortcut as a single number, the Ctrl flag joined with the key code that
    // goes with backslash.
    EXPECT_TRUE(Log().contains("Shortcut received: " + QString::number(kShortcutCtrl | 0xDC)));
    EXPECT_TRUE(Log().contains("Shortcut processed in:"));
}

TEST_F(TrayX11, ShortcutWithTwoAppLoginsOpensAMenu)
{
    Login("Abc", "alice", "pw-alice", "Alpha");
    // The location differs from the window's class in case alone and still has to match, which
    // gives two logins and so a menu.
    Login("abc", "bob", "pw-bob", "Beta");
    MakeForm();
    ASSERT_TRUE(m_form->GetVault(false)->Unlock(test::VaultPassword()));
    const TXWindow app = StartWindow(m_app, "Abc", m_dir.path() + "/typed.txt");
    ASSERT_NE(app, 0u);
    Focus(app);
    Tool("xdotool", {"key", "ctrl+backslash"});
    ASSERT_TRUE(WaitFor([&] { return m_form->AppMenu()->isVisible(); })) << "no menu of logins";
    EXPECT_EQ(m_form->AppMenu()->actions().size(), 2);
    test::Execute("import", {"-window", "root", ShotsDir() + "/app_logins_menu_x11.png"});
    m_form->AppMenu()->hide();
}

TEST_F(TrayX11, ShortcutOverABoundBrowserAsksItsPopup)
{
    MakeForm();
    m_links->browser = StartWindow(m_browser, "Navigator", m_dir.path() + "/browser.txt");
    ASSERT_NE(m_links->browser, 0u);
    Focus(m_links->browser);
    Tool("xdotool", {"key", "ctrl+backslash"});
    // The first request has to arrive before the second key is pressed, so that the order in
    // `sources` is certain.
    ASSERT_TRUE(WaitFor([&] { return m_links->sources.size() == 1; }));
    Tool("xdotool", {"key", "ctrl+alt+backslash"});
    ASSERT_TRUE(WaitFor([&] { return m_links->sources.size() == 2; }));
    // Source 2 comes from Ctrl+backslash and source 3 from the same key with Alt.
    EXPECT_EQ(m_links->sources, (QList<quint8>{2, 3}));
}

// The browser host's frame: a hidden tab above the shown one, which lies one level deeper.
TEST_F(TrayX11, ShortcutOverAFrameAsksTheShownTabsHelper)
{
    QWidget frame;
    frame.setWindowTitle(QStringLiteral("Host"));
    frame.resize(300, 200);
    auto* pane = new QWidget(&frame);
    auto* shown = new QWidget(pane);
    auto* hidden = new QWidget(&frame);
    for (QWidget* widget : {pane, shown, hidden})
        widget->setAttribute(Qt::WA_NativeWindow);
    frame.show();
    // Raised before it is hidden, so a search that went by stacking order alone would take the
    // wrong tab.
    hidden->raise();
    hidden->hide();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    // Window ids are valid for every client of the server, so a second connection can set the
    // classes; they are properties of the windows and stay after it is closed.
    Display* display = XOpenDisplay(nullptr);
    const auto setClass = [&](QWidget* widget, const char* name) {
        XClassHint hint{const_cast<char*>(name), const_cast<char*>(name)};
        XSetClassHint(display, Window(widget->winId()), &hint);
    };
    setClass(&frame, "IEFrame");
    setClass(shown, "Frame Tab");
    setClass(hidden, "Frame Tab");
    XSync(display, False);
    XCloseDisplay(display);

    QList<quint32> asked;
    TAgentIEServices services;
    // Records which helper would get the request and reports success, so no helper program is
    // needed.
    services.sendRecord = [&](HWND helper, const QByteArray&) -> LRESULT {
        asked << helper.Value();
        return 1;
    };
    TLmAgentIE agent([](bool) { return nullptr; }, HWND(1), std::move(services));
    const auto connect = [&](quint32 helper, QWidget* tab) {
        TCopyDataConnection* connection = agent.Connections().At(agent.Connections().Add(HWND(helper)));
        connection->FrameWindow = TXWindow(frame.winId());
        connection->TabWindow = TXWindow(tab->winId());
    };
    // The handles 21 and 22 are plain markers: 21 belongs to the shown tab, so the list must end
    // up with 21 alone.
    connect(21, shown);
    connect(22, hidden);
    auto links = std::make_shared<TAgentBrowserLinks>(std::function<TLmAgent4*()>{});
    links->SetAgentIE([&] { return &agent; });
    m_side.links = links;
    MakeForm();
    Focus(TXWindow(frame.winId()));
    Tool("xdotool", {"key", "ctrl+backslash"});
    EXPECT_TRUE(WaitFor([&] { return !asked.isEmpty(); })) << Log().toStdString();
    EXPECT_EQ(asked, QList<quint32>{21});
}

// The main program's message after its preferences: the new key is grabbed, the old one let go.
TEST_F(TrayX11, ChangedShortcutIsGrabbedAfterTheMessage)
{
    MakeForm();
    m_links->browser = StartWindow(m_browser, "Navigator", m_dir.path() + "/browser.txt");
    ASSERT_NE(m_links->browser, 0u);
    ASSERT_TRUE(m_form->Shortcut()->Installed());
    WriteSettingInteger(siShortCut1, kShortcutCtrl | kShortcutShift | 'K');
    // Posted, not sent: the form handles it when the event loop runs, which the WaitFor below sees
    // to.
    PostMessage(m_form->Handle(), WM_LM_LOGINSCHANGED, 0, 0);
    ASSERT_TRUE(
        WaitFor([&] { return m_form->Shortcut()->Grabbed() == (kShortcutCtrl | kShortcutShift | 'K'); }));
    Focus(m_links->browser);
    Tool("xdotool", {"key", "ctrl+backslash"});
    // Nothing happening cannot be polled for, so a fixed wait gives a leftover grab time to show
    // itself.
    QTest::qWait(500);
    EXPECT_TRUE(m_links->sources.isEmpty()) << "the old key is still grabbed";
    Tool("xdotool", {"key", "ctrl+shift+k"});
    EXPECT_TRUE(WaitFor([&] { return m_links->sources.size() == 1; })) << "the new key is not grabbed";

    // A pause lets the key go; the resume grabs the setting as it is then.
    m_form->SuspendAgents(false);
    EXPECT_FALSE(m_form->Shortcut()->Installed());
    // Changed during the pause and without a message, so the new key can come from nowhere but the
    // resume reading the setting.
    WriteSettingInteger(siShortCut1, kShortcutCtrl | 'J');
    m_form->ResumeAgents();
    EXPECT_EQ(m_form->Shortcut()->Grabbed(), kShortcutCtrl | 'J');
}

TEST_F(TrayX11, AGrabAnotherClientHoldsIsLogged)
{
    THotKeyGrab other;
    // Taken before MakeForm, because X lets just one client at a time hold a key with given
    // modifiers, and the agent's own attempt must come second.
    ASSERT_EQ(other.Grab(XK_backslash, false, true, false), THotKeyGrab::Grabbed);
    MakeForm();
    EXPECT_FALSE(m_form->Shortcut()->Installed());
    EXPECT_TRUE(Log().contains("Another program holds the global shortcut")) << Log().toStdString();
    other.Ungrab();
}

} // namespace
} // namespace lm

namespace lm {
namespace {

// The browser's window is a window of this test; its frame is what the desktop answers.
struct TBrowserDesktop final : test::TNullAgentDesktop
{
    // Any other window gets an empty rectangle, so a dialog placed by the wrong window would miss
    // the centre checked below.
    QRect WindowRect(TXWindow window) override { return window == browser ? frame : QRect(); }
    TXWindow browser = 0;
    QRect frame;
};

TEST_F(TrayX11, ErrorDialogsStandOverTheBrowserWindowTheyAreAboutOwnedByIt)
{
    QWidget browser;
    browser.setGeometry(300, 200, 500, 400);
    browser.show();
    auto desktop = std::make_shared<TBrowserDesktop>();
    desktop->browser = TXWindow(browser.winId());
    desktop->frame = browser.frameGeometry();
    WriteSettingBool(siAgentActive, false);
    WriteSettingBool(siTrayIcon, false);
    // The fixture leaves this off; here the form has to create its Agent4, whose services show the
    // dialogs.
    m_side.startAgent4 = true;
    m_side.globalShortcut = false;
    m_side.agent4.desktop = desktop;
    MakeForm();
    const TAgent4Services& services = m_form->Agent4()->Services();

    // Two separate services lead to an error dialog, and both must give it the same owner and
    // place.
    const std::pair<const char*, std::function<void()>> roads[] = {
        {"agent error",
         [&] { services.showAgentError(desktop->browser, "This login item does not have a URL."); }},
        {"fill result",
         [&] { services.showErrorDialog(desktop->browser, "Lockmere could not fill any fields."); }},
    };
    for (const auto& [road, show] : roads) {
        WId owner = 0;
        QPoint centre;
        // show() blocks in the dialog's modal loop, so a timer started beforehand looks for the
        // dialog every 20 ms from inside that loop.
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (QWidget* dialog = QApplication::activeModalWidget()) {
                poll.stop();
                // Without a native window or a transient parent the owner stays 0, which fails the
                // comparison with the browser's id.
                const QWindow* parent =
                    dialog->windowHandle() ? dialog->windowHandle()->transientParent() : nullptr;
                owner = parent ? parent->winId() : 0;
                centre = dialog->frameGeometry().center();
                dialog->grab().save(ShotsDir() + QStringLiteral("/agent_error_dialog_x11.png"));
                // Ends the modal loop and lets show() return, so the owner and the centre are read
                // before it.
                dialog->close();
            }
        });
        poll.start();
        show();
        EXPECT_EQ(owner, browser.winId()) << road;
        // Allows for rounding when the dialog is centred. With an undecorated frame of 500 by 400
        // at (300, 200) the centre is (549, 399): a dialog centred at (551, 401) is 4 away and
        // passes, one at (552, 401) is 5 away and fails.
        EXPECT_LE((centre - desktop->frame.center()).manhattanLength(), 4) << road;
    }
}

} // namespace
} // namespace lm
