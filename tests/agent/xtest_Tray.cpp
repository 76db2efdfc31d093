// The agent window on a real X server: its icon embedded in a tray host (trayer), a click
// opening the main program, a right click opening the tray menu, and the global shortcut
// pressed with xdotool over a desktop program's window (typing its login) or a browser window
// bound to a connection (asking its popup), and a grab another client holds.
#include "agent/app/uLog.h"
#include "agent/app/uLogLines.h"
#include "agent/program/fMain.h"
#include "agent/program/uGlobalShortcut.h"
#include "agent/program/uTrayIcon.h"
#include "foundation/uSettings.h"
#include "platform/win/WinHotKey.h"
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

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdio>

#include <gtest/gtest.h>

namespace lm {
namespace {

QString Tool(const QString& program, const QStringList& args)
{
    QProcess process;
    process.start(program, args);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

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

QString ShotsDir()
{
    const QString dir = QDir::current().absoluteFilePath(QStringLiteral("screenshots"));
    QDir().mkpath(dir);
    return dir;
}

class TBoundLinks final : public IBrowserLinks
{
  public:
    bool ShowIEPopup(TXWindow, quint8, QPoint, bool) override { return false; }
    bool ShowPipePopup(TXWindow, quint8, QPoint) override { return false; }
    bool ShowWebSocketPopup(TXWindow window, quint8 source, QPoint) override
    {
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
        WriteSettingString(siLocation, m_folder);
        WriteSettingBool(siAgentActive, true);
        WriteSettingBool(siAutoBackup, false);
        WriteSettingBool(siAutoUpdate, false);
        WriteSettingBool(siTrayIcon, true);
        WriteSettingBool(siMultipleURLs, false);
        ResetSetting(siShortCut1);
        m_side.findMainWindow = [] { return HWND{}; };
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
        m_form.reset();
        for (QProcess* process : {&m_trayer, &m_app, &m_browser})
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(3000);
            }
    }
    void StartTrayer()
    {
        m_trayer.start(QStringLiteral("trayer"), {"--edge", "top", "--align", "right", "--widthtype", "pixel",
                                                  "--width", "120", "--height", "32", "--transparent",
                                                  "false", "--tint", "0xE0E0E0", "--SetDockType", "false"});
        ASSERT_TRUE(m_trayer.waitForStarted(5000));
        ASSERT_TRUE(WaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); })) << "no tray host";
    }
    void MakeForm()
    {
        m_form = std::make_unique<TFrmLmAgent>(m_side);
        m_form->GetVault(false)->SetOnUnlockRequest(
            [](TKeychain& vault, quintptr, QPoint, bool& ok) { ok = vault.Unlock(test::VaultPassword()); });
    }
    // A Tk window of the class; its id once it is mapped.
    TXWindow StartWindow(QProcess& process, const QString& className, const QString& out)
    {
        process.start(QStringLiteral(LM_PYTHON), {QStringLiteral(LM_SCRIPTS_DIR "/app_window.py"), className,
                                                  className + " window", out});
        EXPECT_TRUE(process.waitForStarted(5000));
        TXWindow id = 0;
        WaitFor([&] {
            const QString found =
                Tool("xdotool", {"search", "--onlyvisible", "--classname", className.toLower()}).trimmed();
            id = found.isEmpty() ? 0 : TXWindow(found.section('\n', 0, 0).toUInt());
            return id != 0;
        });
        return id;
    }
    void Focus(TXWindow window)
    {
        Tool("xdotool", {"windowfocus", "--sync", QString::number(window)});
        QTest::qWait(300);
    }
    QByteArray Login(const QString& location, const char* user, const char* password, const QString& title)
    {
        const QByteArray details =
            QByteArray(R"({"fields":[{"designation":"username","name":"u","type":"T","value":")") + user +
            R"("},{"designation":"password","name":"p","type":"P","value":")" + password + R"("}]})";
        return NewItem(1, details, 'A', title, location);
    }
    void Shot(const QString& name)
    {
        QProcess::execute("import", {"-window", "root", "-crop", "240x60+784+0", ShotsDir() + "/" + name});
    }

    std::shared_ptr<TBoundLinks> m_links = std::make_shared<TBoundLinks>();
    TAgentMainSide m_side;
    std::unique_ptr<TFrmLmAgent> m_form;
    QProcess m_trayer, m_app, m_browser;
    QString Log() const { return m_form->LogLines().Lines().join('\n'); }
    int m_opened = 0;
};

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

    Tool("xdotool", {"click", "3"});
    EXPECT_TRUE(WaitFor([&] { return m_form->PopupMenu()->isVisible(); })) << "right click showed no menu";
    QTest::qWait(200);
    QProcess::execute("import", {"-window", "root", ShotsDir() + "/tray_menu_x11.png"});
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
    EXPECT_EQ(m_form->TrayImage(), "disabled_unlocked");
}

TEST_F(TrayX11, ShortcutTypesTheOneAppLoginOnceCtrlIsUp)
{
    Login("Abc", "alice", "pw-alice", "Alpha");
    MakeForm();
    ASSERT_TRUE(m_form->GetVault(false)->Unlock(test::VaultPassword()));
    ASSERT_TRUE(m_form->Shortcut()->Installed());
    const QString out = m_dir.path() + "/typed.txt";
    const TXWindow app = StartWindow(m_app, "Abc", out);
    ASSERT_NE(app, 0u);
    Focus(app);
    Tool("xdotool", {"key", "--clearmodifiers", "ctrl+backslash"});
    EXPECT_TRUE(WaitFor([&] {
        QFile file(out);
        return file.open(QIODevice::ReadOnly) && file.readAll() == "alice\npw-alice\n";
    })) << "the window did not get the login";
    EXPECT_TRUE(Log().contains("Shortcut received: " + QString::number(kShortcutCtrl | 0xDC)));
    EXPECT_TRUE(Log().contains("Shortcut processed in:"));
}

TEST_F(TrayX11, ShortcutWithTwoAppLoginsOpensAMenu)
{
    Login("Abc", "alice", "pw-alice", "Alpha");
    Login("abc", "bob", "pw-bob", "Beta");
    MakeForm();
    ASSERT_TRUE(m_form->GetVault(false)->Unlock(test::VaultPassword()));
    const TXWindow app = StartWindow(m_app, "Abc", m_dir.path() + "/typed.txt");
    ASSERT_NE(app, 0u);
    Focus(app);
    Tool("xdotool", {"key", "ctrl+backslash"});
    ASSERT_TRUE(WaitFor([&] { return m_form->AppMenu()->isVisible(); })) << "no menu of logins";
    EXPECT_EQ(m_form->AppMenu()->actions().size(), 2);
    QProcess::execute("import", {"-window", "root", ShotsDir() + "/app_logins_menu_x11.png"});
    m_form->AppMenu()->hide();
}

TEST_F(TrayX11, ShortcutOverABoundBrowserAsksItsPopup)
{
    MakeForm();
    m_links->browser = StartWindow(m_browser, "Navigator", m_dir.path() + "/browser.txt");
    ASSERT_NE(m_links->browser, 0u);
    Focus(m_links->browser);
    Tool("xdotool", {"key", "ctrl+backslash"});
    ASSERT_TRUE(WaitFor([&] { return m_links->sources.size() == 1; }));
    Tool("xdotool", {"key", "ctrl+alt+backslash"});
    ASSERT_TRUE(WaitFor([&] { return m_links->sources.size() == 2; }));
    EXPECT_EQ(m_links->sources, (QList<quint8>{2, 3}));
}

// From the key press sent through XTest to the show event of the logins' menu, for a vault of
// 10,000 logins against one of two; the menu waits for Ctrl's release on its 100 ms timer.
// Making the vault takes minutes: run it with --gtest_also_run_disabled_tests.
TEST_F(TrayX11, DISABLED_BenchShortcutToMenuFor10000Logins)
{
    const auto measure = [&](int extra) -> qint64 {
        for (int i = 0; i < extra; ++i)
            NewItem(1, R"({"fields":[]})", "0123456789ABCDEF"[i % 16], QString("Site %1").arg(i),
                    QString("https://site%1.example").arg(i));
        Login("Abc", "alice", "pw-alice", "Alpha");
        Login("abc", "bob", "pw-bob", "Beta");
        MakeForm();
        EXPECT_TRUE(m_form->GetVault(false)->Unlock(test::VaultPassword()));
        QElapsedTimer clock;
        qint64 shown = -1;
        QObject::connect(m_form->AppMenu(), &QMenu::aboutToShow, [&] { shown = clock.elapsed(); });
        const TXWindow app = StartWindow(m_app, "Abc", m_dir.path() + "/typed.txt");
        Focus(app);
        Display* display = XOpenDisplay(nullptr);
        const KeyCode ctrl = XKeysymToKeycode(display, XK_Control_L);
        const KeyCode key = XKeysymToKeycode(display, XK_backslash);
        clock.start();
        XTestFakeKeyEvent(display, ctrl, True, 0);
        XTestFakeKeyEvent(display, key, True, 0);
        XTestFakeKeyEvent(display, key, False, 0);
        XTestFakeKeyEvent(display, ctrl, False, 0);
        XFlush(display);
        WaitFor([&] { return shown >= 0; });
        XCloseDisplay(display);
        m_form->AppMenu()->hide();
        m_form.reset();
        m_app.kill();
        m_app.waitForFinished(3000);
        return shown;
    };
    const qint64 small = measure(0);
    const qint64 large = measure(9998);
    ASSERT_GE(small, 0);
    ASSERT_GE(large, 0);
    std::printf("shortcut to menu: %lld ms with 10,000 logins, %lld ms with 2 (ratio %.2f)\n",
                static_cast<long long>(large), static_cast<long long>(small),
                small > 0 ? double(large) / double(small) : 0.0);
    // The target is 150 ms; the figure is reported, the check only catches a hang.
    EXPECT_LT(large, 5000);
}

TEST_F(TrayX11, AGrabAnotherClientHoldsIsLogged)
{
    THotKeyGrab other;
    ASSERT_EQ(other.Grab(XK_backslash, false, true, false), THotKeyGrab::Grabbed);
    MakeForm();
    EXPECT_FALSE(m_form->Shortcut()->Installed());
    EXPECT_TRUE(Log().contains("Another program holds the global shortcut")) << Log().toStdString();
    other.Ungrab();
}

} // namespace
} // namespace lm
