// The global shortcut over a desktop program with two application logins: from the key press
// sent through XTest to the show event of the agent's menu of logins, for a vault of 10,000
// logins against one of two, in one run. The menu waits for Ctrl's release on its 100 ms timer,
// which is the floor of both figures. Each press is paired, in alternating order, with the bare
// operation: another key grabbed on the root window through Xlib and pressed the same way, a
// vault object of its own listing the logins and comparing each location with the class name as
// plain text, the same 100 ms wait and a plain menu of the matches shown. Each pair's vaults are
// locked and unlocked first, outside the timing, and the first press after it is paired apart
// from the later ones, after a second in which the agent lists its vault (the bare vault is
// listed once too). Prints the first press after the unlock and the median of the presses
// after it with their bare figures, and the same over a tervakeychain vault with multiple URLs
// on (shown, not judged); fails when, over the lmvault vault of 10,000 logins, the median of the
// first presses' pair ratios or of the later ones' is above its budget. Without a display it runs
// itself under tests/scripts/with-xvfb.
//
// Usage: build/bin/bench_shortcut_menu [logins]
#include "agent/program/fMain.h"
#include "agent/program/uGlobalShortcut.h"
#include "foundation/uRandom.h"
#include "foundation/uSettings.h"
#include "vault/uKeychain.h"

#include "bench/BenchVault.h"
#include "tests/agent/AppWindowProcess.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <vector>

namespace {

using namespace lm;

// Pairs of first presses, each after an unlock, and later presses in each of them.
constexpr int Pairs = 5;
constexpr int LaterPresses = 2;
// Five runs on a loaded 8-core machine gave 1.06 to 1.11 for the first press and 0.97 to 1.07 for
// the later ones; the budgets are about a third above, where the old limit of 150 ms lay.
constexpr double FirstBudget = 1.45;
constexpr double LaterBudget = 1.45;
// The agent's menu waits this long for Ctrl's release; the bare menu waits as long.
constexpr int CtrlWaitMs = 100;
constexpr int SettleMs = 1000;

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
    lm::bench::TPairRatio FirstPairs;
    lm::bench::TPairRatio LaterPairs;
};

// The bare road from a key to a menu: a key grabbed through Xlib on a display connection of its
// own, the logins of a vault object of its own listed and compared with the class name, the
// same wait and a plain menu of the matches.
class TBareShortcut
{
  public:
    TBareShortcut(TKeychain& vault, QString className) : m_vault(vault), m_className(std::move(className))
    {
        m_display = XOpenDisplay(nullptr);
        Key = XKeysymToKeycode(m_display, XK_slash);
        XGrabKey(m_display, Key, ControlMask, DefaultRootWindow(m_display), False, GrabModeAsync,
                 GrabModeAsync);
        XSync(m_display, False);
        m_notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(m_display), QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { ReadEvents(); });
        QObject::connect(&m_menu, &QMenu::aboutToShow, [this] { Shown(); });
    }
    ~TBareShortcut()
    {
        m_notifier.reset();
        XUngrabKey(m_display, Key, ControlMask, DefaultRootWindow(m_display));
        XCloseDisplay(m_display);
    }
    TBareShortcut(const TBareShortcut&) = delete;
    TBareShortcut& operator=(const TBareShortcut&) = delete;

    KeyCode Key = 0;
    QElapsedTimer* Clock = nullptr;
    double ShownAt = -1;
    QMenu& Menu() { return m_menu; }

  private:
    void ReadEvents()
    {
        while (XPending(m_display)) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == KeyPress && event.xkey.keycode == Key)
                Pressed();
        }
    }
    void Pressed()
    {
        TLmOverviews logins;
        m_vault.GetOverviewsByTypes(KindBit(1), false, logins);
        m_menu.clear();
        for (const TLmOverview& login : logins)
            if (login.Location.compare(m_className, Qt::CaseInsensitive) == 0)
                m_menu.addAction(login.Title);
        QTimer::singleShot(CtrlWaitMs, &m_menu, [this] { m_menu.popup(QPoint(50, 50)); });
    }
    void Shown()
    {
        if (Clock && m_menu.actions().size() == 2)
            ShownAt = double(Clock->nsecsElapsed()) / 1e6;
    }

    TKeychain& m_vault;
    QString m_className;
    Display* m_display = nullptr;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QMenu m_menu;
};

// Ctrl and the key pressed and let go through XTest; the time to `shown` turning 0 or more.
double Press(Display* display, KeyCode key, QElapsedTimer& clock, double& shown, QMenu& menu)
{
    const KeyCode ctrl = XKeysymToKeycode(display, XK_Control_L);
    shown = -1;
    clock.start();
    XTestFakeKeyEvent(display, ctrl, True, 0);
    XTestFakeKeyEvent(display, key, True, 0);
    XTestFakeKeyEvent(display, key, False, 0);
    XTestFakeKeyEvent(display, ctrl, False, 0);
    XFlush(display);
    if (!WaitFor([&] { return shown >= 0; }))
        return -1;
    const double ms = shown;
    menu.hide();
    QTest::qWait(100);
    return ms;
}

// The shortcut's times to the menu over the vault in the folder, each paired with the bare road
// over a vault object of its own: the first press after an unlock of both, and the presses after
// it.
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
    TKeychain bareVault;
    bareVault.SetLockSound(nullptr);
    bareVault.SetAgentLink(nullptr);
    bareVault.ChooseFormat(folder);
    bareVault.Open(folder);
    const TAppWindow app(out);
    QElapsedTimer clock;
    double shown = -1;
    QObject::connect(form.AppMenu(), &QMenu::aboutToShow,
                     [&] { shown = double(clock.nsecsElapsed()) / 1e6; });
    TBareShortcut bare(bareVault, QStringLiteral("Abc"));
    bare.Clock = &clock;
    Display* display = XOpenDisplay(nullptr);
    const KeyCode key = XKeysymToKeycode(display, XK_backslash);
    const auto pressSubject = [&] { return Press(display, key, clock, shown, *form.AppMenu()); };
    const auto pressBare = [&] { return Press(display, bare.Key, clock, bare.ShownAt, bare.Menu()); };
    std::vector<double> firsts, firstBares, laters, laterBares;
    bool failed = false;
    for (int pair = 0; pair < Pairs && !failed; ++pair) {
        vault->Lock(0);
        bareVault.Lock(0);
        if (!vault->Unlock(password) || !bareVault.Unlock(password))
            return {};
        // A user's first press comes a while after the unlock, in which the agent readies its
        // listing (a press at once took twice as long); the bare vault is listed once too.
        TLmOverviews listed;
        bareVault.GetOverviewsByTypes(KindBit(1), false, listed);
        QTest::qWait(SettleMs);
        for (int press = 0; press <= LaterPresses; ++press) {
            double subject = -1;
            double plain = -1;
            if (pair % 2 == 0) {
                subject = pressSubject();
                plain = pressBare();
            } else {
                plain = pressBare();
                subject = pressSubject();
            }
            failed = failed || subject < 0 || plain < 0;
            (press == 0 ? firsts : laters).push_back(subject);
            (press == 0 ? firstBares : laterBares).push_back(plain);
        }
    }
    XCloseDisplay(display);
    if (failed)
        return {};
    TFigures figures{.FirstPairs = bench::PairRatioOf(firsts, firstBares),
                     .LaterPairs = bench::PairRatioOf(laters, laterBares)};
    figures.First = figures.FirstPairs.SubjectMs;
    figures.Median = figures.LaterPairs.SubjectMs;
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

// Without a display the benchmark runs itself under an X server of its own.
int RunUnderXvfb(char** argv)
{
    if (qEnvironmentVariableIsSet("LM_BENCH_UNDER_XVFB")) {
        std::printf("needs an X display: tests/scripts/with-xvfb found none to start\n");
        return 2;
    }
    qputenv("LM_BENCH_UNDER_XVFB", "1");
    QByteArray script(LM_SCRIPTS_DIR "/with-xvfb");
    QByteArray self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe")).toLocal8Bit();
    std::vector<char*> arguments{script.data(), self.data()};
    for (char** arg = argv + 1; *arg; ++arg)
        arguments.push_back(*arg);
    arguments.push_back(nullptr);
    ::execv(arguments[0], arguments.data());
    std::printf("needs an X display: run it under tests/scripts/with-xvfb\n");
    return 2;
}

int Run(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return RunUnderXvfb(argv);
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
    std::printf("Shortcut to the logins' menu (the 100 ms wait for Ctrl included), medians of %d pairs:\n",
                Pairs);
    std::printf("  first press after the unlock: %.1f ms with %d logins, %.1f ms with 2 (ratio %.2f)\n",
                large.First, logins, small.First, large.First / small.First);
    std::printf("  later presses (median of %d): %.1f ms with %d logins, %.1f ms with 2 (ratio %.2f)\n",
                Pairs * LaterPresses, large.Median, logins, small.Median, large.Median / small.Median);
    const auto showPairs = [](const char* what, const bench::TPairRatio& pairs, double budget) {
        std::printf(
            "  %s, bare key, listing and plain menu: %.1f ms; ratio %.2f (median of the pairs' ratios", what,
            pairs.BareMs, pairs.Ratio);
        if (budget > 0)
            std::printf(", budget %.2f)\n", budget);
        else
            std::printf(")\n");
    };
    showPairs("first press", large.FirstPairs, FirstBudget);
    showPairs("later presses", large.LaterPairs, LaterBudget);
    // With setting 25 on, a tervakeychain vault reads every login's URL list at each press.
    WriteSettingBool(siMultipleURLs, true);
    const TFigures terva = MeasureTervaKeychain(logins, out);
    if (terva.First >= 0) {
        std::printf("  tervakeychain, multiple URLs on: first %.1f ms, later %.1f ms with %d logins\n",
                    terva.First, terva.Median, logins);
        showPairs("  its first press", terva.FirstPairs, 0);
        showPairs("  its later presses", terva.LaterPairs, 0);
    }
    return large.FirstPairs.Ratio <= FirstBudget && large.LaterPairs.Ratio <= LaterBudget ? 0 : 1;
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
