// The global shortcut over a desktop program with two application logins: from the key press
// sent through XTest to the show event of the agent's menu of logins, for a vault of 10,000
// logins against one of two, in one run. The menu waits for Ctrl's release on its 100 ms timer,
// which is the floor of both figures. Prints the first press after the unlock and the median of
// the presses after it, and the same over a tervakeychain vault with multiple URLs on; fails
// when the first press with 10,000 logins of the lmvault vault takes 150 ms or more.
//
// Usage: tests/scripts/with-xvfb build/bin/bench_shortcut_menu [logins]
#include "agent/program/fMain.h"
#include "agent/program/uGlobalShortcut.h"
#include "foundation/uRandom.h"
#include "foundation/uSettings.h"
#include "vault/uKeychain.h"

#include "bench/BenchVault.h"
#include "tests/agent/AppWindowProcess.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <vector>

namespace {

using namespace lm;

constexpr int Presses = 7;
constexpr double TargetMs = 150;

bool WaitFor(const std::function<bool()>& done, int ms = 8000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QTest::qWait(5);
    }
    return true;
}

// Logins 0 and 1 are bound to the program's class "Abc"; the others to web sites.
TLmNewItem LoginOf(int i)
{
    const QString location = i < 2 ? QStringLiteral("Abc") : QStringLiteral("https://site%1.org/").arg(i);
    return TLmNewItem{.Kind = 1,
                      .Uuid = NewUUID().toLatin1(),
                      .Created = 100,
                      .Updated = 200 + i,
                      .Title = QStringLiteral("Login %1").arg(i),
                      .Urls = location,
                      .Details = NewSecureStringA(bench::LoginDetails(i))};
}

// The desktop program: a Tk window of class "Abc", mapped and focused.
class TAppWindow
{
  public:
    TAppWindow(const QString& out)
    {
        m_window.Start(QStringLiteral("Abc"), out);
        WaitFor([&] {
            const TXWindow front = GetForegroundWindow();
            return front && GetClassName(front) == QStringLiteral("Abc");
        });
    }

  private:
    test::TAppWindowProcess m_window;
};

struct TFigures
{
    double First = -1;
    double Median = -1;
};

// The shortcut's times to the menu over the vault in the folder: the first press after the
// unlock, and the median of the presses after it.
TFigures MeasureFolder(const QString& folder, const ISecureStringW& password, const QString& out)
{
    WriteSettingString(siLocation, folder);
    TAgentMainSide side;
    side.findMainWindow = [] { return HWND{}; };
    side.isOwnProgram = [](DWORD) { return false; };
    side.isBackupDue = [] { return false; };
    side.startAgent4 = false;
    side.watchLogind = false;
    side.environment.cmdLine = TLmCmdLine({"TervaLmAgent"});
    side.openMainProgram = [] {};
    TFrmLmAgent form(side);
    TKeychain* vault = form.GetVault(false);
    if (!vault || !vault->Unlock(password) || !form.Shortcut() || !form.Shortcut()->Installed())
        return {};
    const TAppWindow app(out);
    QElapsedTimer clock;
    double shown = -1;
    QObject::connect(form.AppMenu(), &QMenu::aboutToShow,
                     [&] { shown = double(clock.nsecsElapsed()) / 1e6; });
    Display* display = XOpenDisplay(nullptr);
    const KeyCode ctrl = XKeysymToKeycode(display, XK_Control_L);
    const KeyCode key = XKeysymToKeycode(display, XK_backslash);
    std::vector<double> times;
    for (int press = 0; press < Presses; ++press) {
        shown = -1;
        clock.start();
        XTestFakeKeyEvent(display, ctrl, True, 0);
        XTestFakeKeyEvent(display, key, True, 0);
        XTestFakeKeyEvent(display, key, False, 0);
        XTestFakeKeyEvent(display, ctrl, False, 0);
        XFlush(display);
        if (!WaitFor([&] { return shown >= 0; }))
            break;
        times.push_back(shown);
        form.AppMenu()->hide();
        QTest::qWait(100);
    }
    XCloseDisplay(display);
    if (times.size() != size_t(Presses))
        return {};
    TFigures figures{.First = times.front()};
    times.erase(times.begin());
    std::sort(times.begin(), times.end());
    figures.Median = times[times.size() / 2];
    return figures;
}

TFigures Measure(int logins, const QString& out)
{
    bench::TTempLmVault made;
    if (!made.Make(logins, LoginOf))
        return {};
    return MeasureFolder(made.Folder(), made.VaultPassword(), out);
}

// The same over a tervakeychain vault, whose URL lists lie in each item's own file.
TFigures MeasureTervaKeychain(int logins, const QString& out)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Bench") + VaultFolderExtension(0));
    bench::MakeBatchVault(folder, false, [logins](TCloudKeychainFormat& format) {
        for (int i = 0; i < logins; ++i)
            bench::CreateOrThrow(format, LoginOf(i));
    });
    return MeasureFolder(folder, bench::Password(), out);
}

int Run(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::printf("needs an X display: run it under tests/scripts/with-xvfb\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QTemporaryDir config;
    QTemporaryDir runtime;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    QApplication app(argc, argv);
    const int logins = argc > 1 ? std::max(3, QByteArray(argv[1]).toInt()) : 10000;
    WriteSettingBool(siAgentActive, true);
    WriteSettingBool(siAutoBackup, false);
    WriteSettingBool(siAutoUpdate, false);
    WriteSettingBool(siTrayIcon, false);
    WriteSettingBool(siMultipleURLs, false);
    const QString out = runtime.filePath(QStringLiteral("typed.txt"));

    const TFigures small = Measure(2, out);
    const TFigures large = Measure(logins, out);
    if (small.First < 0 || large.First < 0) {
        std::printf("the shortcut showed no menu\n");
        return 2;
    }
    std::printf("Shortcut to the logins' menu (the 100 ms wait for Ctrl included):\n");
    std::printf("  first press after the unlock: %.1f ms with %d logins, %.1f ms with 2 (ratio %.2f)\n",
                large.First, logins, small.First, large.First / small.First);
    std::printf("  later presses (median of %d): %.1f ms with %d logins, %.1f ms with 2 (ratio %.2f)\n",
                Presses - 1, large.Median, logins, small.Median, large.Median / small.Median);
    // With setting 25 on, a tervakeychain vault reads every login's URL list at each press.
    WriteSettingBool(siMultipleURLs, true);
    const TFigures terva = MeasureTervaKeychain(logins, out);
    if (terva.First >= 0)
        std::printf("  tervakeychain, multiple URLs on: first %.1f ms, later %.1f ms with %d logins\n",
                    terva.First, terva.Median, logins);
    return large.First < TargetMs ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return Run(argc, argv);
    } catch (const std::exception& error) {
        std::printf("failed: %s\n", error.what());
        return 2;
    }
}
