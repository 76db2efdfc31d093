// Enter to the item list shown on the real main window, over the category benchmarks' vault of
// each format (60 % logins, the four audits and the counts on), each run in a fresh process of
// its own: the password typed into the unlock frame, Enter pressed, and the time to the first
// paint of the item list with its rows, to the first key press the window serves after it, and
// to the Logins row showing its count, to every count shown, and the longest single turn of the
// event loop between the list's paint and the last count (the longest the window keeps input
// waiting then). The bare work the list cannot do without, a vault
// object of its own opening, unlocking and listing the logins, runs in fresh processes too, in
// alternating pairs with the window.
//
// It fails when the median of the pairs' ratios of Enter-to-list to the bare work is above 1.5.
// Run it under an X server (tests/scripts/with-xvfb build/bin/bench_unlock_list [items
// [tervakeychain|lmvault]]); default 10,000 items, five pairs. With no display and no platform
// set it runs on the offscreen platform.
#include "foundation/uSecureString.h"
#include "foundation/uSettings.h"
#include "shell/fMain.h"
#include "shell/uMainPanes.h"
#include "shell/uPaneRules.h"
#include "ui/uEdit.h"
#include "vault/uCategories.h"
#include "vault/uKeychain.h"

#include "bench/BenchVault.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kPairs = 5;
constexpr double kMaxRatio = 1.5;
constexpr int kGiveUpMs = 120000;

using lm::bench::CategoriesVault;
using lm::bench::Password;

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Notes the time of the events it waits for: the first paint of the list with rows, and the
// arrival of the key press posted after it.
class TWatch : public QObject
{
  public:
    TWatch(lm::TFrmLmMain& main, const QElapsedTimer& clock) : m_main(main), m_clock(clock) {}
    double Painted = -1;
    double KeyServed = -1;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_main.lvItems->viewport() && event->type() == QEvent::Paint && Painted < 0 &&
            m_main.lvItems->model()->rowCount() > 0)
            // Once this paint is done, not when it starts.
            QTimer::singleShot(0, this, [this] {
                if (Painted < 0)
                    Painted = double(m_clock.nsecsElapsed()) / 1e6;
            });
        if (watched == m_main.lvItems && event->type() == QEvent::KeyPress && KeyServed < 0 && Painted >= 0)
            KeyServed = double(m_clock.nsecsElapsed()) / 1e6;
        return false;
    }

  private:
    lm::TFrmLmMain& m_main;
    const QElapsedTimer& m_clock;
};

bool LoginsCountShown(lm::TFrmLmMain& main)
{
    const QString caption = main.Categories().GetLogins()->Caption();
    const QAbstractItemModel* model = main.lbCategories->model();
    for (int i = 0; i < model->rowCount(); ++i) {
        const QString text = model->index(i, 0).data().toString();
        if (text.startsWith(caption) && text != caption)
            return true;
    }
    return false;
}

// One window run: "list input logins-count all-counts longest-step" in milliseconds from Enter
// (-1 for what never came).
int RunWindow(const QString& folder)
{
    for (const lm::TSettingIndex off : {lm::siSounds, lm::siTrayIcon, lm::siGlobalUnlock, lm::siWatchDataDir})
        lm::WriteSettingBool(off, false);
    for (const lm::TSettingIndex on : {lm::siViewItemCounts, lm::siWeakPasswords, lm::siDuplicatedPasswords,
                                       lm::siHeartbleed, lm::siBeaconry})
        lm::WriteSettingBool(on, true);
    lm::WriteSettingString(lm::siLocation, folder, true);
    lm::TFrmLmMain main;
    main.show();
    if (!QTest::qWaitForWindowExposed(&main))
        return 2;
    main.activateWindow();
    (void)QTest::qWaitForWindowActive(&main);
    auto* password = main.findChild<lm::TTntEdit*>(QStringLiteral("edtPassword"));
    if (!password)
        return 2;
    password->setFocus();
    const lm::ISecureStringW secret = Password();
    QTest::keyClicks(password, secret->View().toString());
    QTest::qWait(200);
    QElapsedTimer clock;
    TWatch watch(main, clock);
    main.lvItems->viewport()->installEventFilter(&watch);
    main.lvItems->installEventFilter(&watch);
    clock.start();
    QTest::keyClick(password, Qt::Key_Return);
    bool posted = false;
    double counts = -1, allCounts = -1, longest = 0;
    while (clock.elapsed() < kGiveUpMs && (watch.KeyServed < 0 || counts < 0 || allCounts < 0)) {
        const double before = double(clock.nsecsElapsed()) / 1e6;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (watch.Painted >= 0 && allCounts < 0)
            longest = std::max(longest, double(clock.nsecsElapsed()) / 1e6 - std::max(before, watch.Painted));
        if (!posted && watch.Painted >= 0) {
            // Pressed when the loop next gets to it, as a key the user presses is.
            QTimer::singleShot(0, &main, [&main] { QTest::keyClick(main.lvItems, Qt::Key_Down); });
            posted = true;
        }
        if (counts < 0 && LoginsCountShown(main))
            counts = double(clock.nsecsElapsed()) / 1e6;
        if (allCounts < 0 && counts >= 0 && !main.Panes()->UnlockCountsPending())
            allCounts = double(clock.nsecsElapsed()) / 1e6;
        // Counts that never come: stop waiting a few seconds after the key.
        if ((counts < 0 || allCounts < 0) && watch.KeyServed >= 0 && clock.elapsed() > watch.KeyServed + 5000)
            break;
    }
    std::printf("%.1f %.1f %.1f %.1f %.1f\n", watch.Painted, watch.KeyServed, counts, allCounts,
                allCounts < 0 ? -1.0 : longest);
    return 0;
}

// One bare run: open, unlock and list the logins, in milliseconds.
int RunBare(const QString& folder)
{
    QElapsedTimer clock;
    clock.start();
    lm::TKeychain vault;
    vault.SetLockSound(nullptr);
    vault.SetAgentLink(nullptr);
    vault.ChooseFormat(folder);
    vault.Open(folder);
    if (!vault.Unlock(Password()))
        return 2;
    lm::TLmOverviews records;
    vault.GetOverviewsByTypes(lm::KindBit(1), false, records);
    std::printf("%.1f\n", double(clock.nsecsElapsed()) / 1e6);
    return records.empty() ? 2 : 0;
}

// The numbers a child printed; empty when it failed.
std::vector<double> RunChild(const QString& mode, const QString& folder)
{
    QTemporaryDir home;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), mode, folder});
    if (!child.waitForFinished(kGiveUpMs + 30000) || child.exitCode() != 0)
        return {};
    std::vector<double> values;
    for (const QByteArray& field : child.readAllStandardOutput().simplified().split(' '))
        values.push_back(field.toDouble());
    return values;
}

bool Measure(int n, bool lmvault)
{
    const char* name = lmvault ? "lmvault" : "tervakeychain";
    const QString folder = CategoriesVault(n, lmvault);
    std::vector<double> lists, inputs, counts, allCounts, longest, bares, ratios;
    for (int pair = 0; pair < kPairs; ++pair) {
        std::vector<double> window, bare;
        // Alternating order, so that neither side always runs on the warmer machine.
        for (const bool windowFirst : {pair % 2 == 0})
            for (const bool isWindow : {windowFirst, !windowFirst})
                (isWindow ? window : bare) =
                    RunChild(isWindow ? QStringLiteral("window") : QStringLiteral("bare"), folder);
        if (window.size() != 5 || bare.size() != 1 || window[0] < 0) {
            std::printf("%s: a run failed\n", name);
            return false;
        }
        lists.push_back(window[0]);
        inputs.push_back(window[1]);
        if (window[2] >= 0)
            counts.push_back(window[2]);
        if (window[3] >= 0) {
            allCounts.push_back(window[3]);
            longest.push_back(window[4]);
        }
        bares.push_back(bare[0]);
        ratios.push_back(window[0] / bare[0]);
    }
    const double ratio = Median(ratios);
    std::printf("%s, %d items (medians of %d runs, ms from Enter):\n", name, n, kPairs);
    std::printf("  item list shown          %8.1f\n", Median(lists));
    std::printf("  first key served         %8.1f\n", Median(inputs));
    if (counts.size() == lists.size())
        std::printf("  category counts shown    %8.1f\n", Median(counts));
    else
        std::printf("  category counts shown    not within 5 s of the key in %zu of %d runs\n",
                    lists.size() - counts.size(), kPairs);
    if (allCounts.size() == lists.size()) {
        std::printf("  every count shown        %8.1f\n", Median(allCounts));
        std::printf("  longest step after list  %8.1f (most %.1f)\n", Median(longest),
                    *std::max_element(longest.begin(), longest.end()));
    } else {
        std::printf("  every count shown        not within 5 s of the key in %zu of %d runs\n",
                    lists.size() - allCounts.size(), kPairs);
    }
    std::printf("  bare open, unlock, list  %8.1f\n", Median(bares));
    std::printf("  list / bare              %8.2f (at most %.2f)%s\n", ratio, kMaxRatio,
                ratio > kMaxRatio ? " over" : "");
    return ratio <= kMaxRatio;
}

} // namespace

static int Run(int argc, char** argv)
{
    // The children inherit it.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 4 && QByteArrayView(argv[1]) == "--child") {
        QApplication app(argc, argv);
        const QString folder = QString::fromLocal8Bit(argv[3]);
        return QByteArrayView(argv[2]) == "window" ? RunWindow(folder) : RunBare(folder);
    }
    QApplication app(argc, argv);
    const int n = argc > 1 ? std::max(1000, std::atoi(argv[1])) : 10000;
    const QString only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    bool ok = true;
    for (const bool lmvault : {false, true})
        if (only.isEmpty() || only == QLatin1String(lmvault ? "lmvault" : "tervakeychain"))
            ok = Measure(n, lmvault) && ok;
    return ok ? 0 : 1;
}

// A failed step stops the run with its message instead of escaping main.
int main(int argc, char** argv)
{
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
}
