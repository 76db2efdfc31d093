// The search popup over a generated lmvault vault of 10,000 items whose page has 12 logins:
// the time from TLmPopup4.Popup to the menu's show event, against the bare operation, the vault's
// items listed, each location compared with the page's domain as plain text and a plain menu of
// the page's 12 titles shown, in 25 pairs of alternating order after a warm-up. Fails when the
// median of the pairs' ratios is above its budget.
//
// Usage: bench_popup (under QT_QPA_PLATFORM=offscreen or a display)
#include "agent/app/uPopup4.h"
#include "foundation/uRandom.h"
#include "foundation/uSecureString.h"
#include "foundation/uSettings.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat4.h"

#include "bench/BenchTiming.h"
#include "bench/BenchVault.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int Items = 10000;
constexpr int OnPage = 12;
constexpr int Runs = 25;
// Three runs on a loaded 8-core machine gave 2.69 to 2.75; the budget is about a third above the
// highest, room for the load to fall unevenly on the two sides of a pair.
constexpr double Budget = 3.6;

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    lm::bench::TTempLmVault made;
    if (!made.Make(Items, [](int i) {
            const int kind = i % 10 == 9 ? 2 : (i % 10 == 8 ? 5 : 1);
            const QString site = i < OnPage ? QStringLiteral("https://login.example.com/%1").arg(i)
                                            : QStringLiteral("https://site%1.org/").arg(i);
            return lm::TLmNewItem{.Kind = i < OnPage ? 1 : kind,
                                  .Uuid = lm::NewUUID().toLatin1().toUpper(),
                                  .Created = 100,
                                  .Updated = 200 + i,
                                  .FaveIndex = i % 97 == 0 ? i : 0,
                                  .Title = QStringLiteral("Item %1").arg(i),
                                  .Urls = site,
                                  .Details = lm::NewSecureStringA(lm::bench::LoginDetails(i))};
        }))
        return 2;
    lm::TKeychain& vault = made.Vault();
    lm::WriteSettingBool(lm::siShowUserName, true);
    lm::WriteSettingBool(lm::siMultipleURLs, true);

    lm::TLmPopup4 popup(false, {});
    QElapsedTimer timer;
    double shownAt = -1;
    lm::TLmPopupMenu& menu = popup.EnsureMenu();
    menu.OnShown = [&] {
        shownAt = timer.nsecsElapsed() / 1e6;
        QTimer::singleShot(0, &menu, [&menu] { menu.close(); });
    };
    // Each side gives the time from its call to its menu's show event, or -1.
    const auto subject = [&] {
        shownAt = -1;
        timer.start();
        popup.Popup(&vault, nullptr, true, 3, QStringLiteral("https://login.example.com/signin"), 0,
                    QPoint(50, 50), QRect(0, 0, 800, 600));
        return shownAt;
    };
    QMenu plain;
    const auto bare = [&] {
        shownAt = -1;
        timer.start();
        lm::TLmOverviews items;
        vault.GetOverviewsByTypes(lm::KindBit(1) | lm::KindBit(2) | lm::KindBit(5), false, items);
        plain.clear();
        for (const lm::TLmOverview& item : items)
            if (item.Location.contains(u"login.example.com", Qt::CaseInsensitive))
                plain.addAction(item.Title);
        QTimer::singleShot(0, &plain, [&] {
            // The first turn of the menu's loop comes after its show event.
            if (plain.isVisible() && plain.actions().size() == OnPage)
                shownAt = timer.nsecsElapsed() / 1e6;
            plain.close();
        });
        plain.exec(QPoint(50, 50));
        return shownAt;
    };
    subject(); // the warm-up reads the data folder
    bare();
    std::vector<double> times, bares;
    for (int run = 0; run < Runs; ++run) {
        if (run % 2 == 1)
            bares.push_back(bare());
        times.push_back(subject());
        if (run % 2 == 0)
            bares.push_back(bare());
    }
    if (std::count(times.begin(), times.end(), -1.0) || std::count(bares.begin(), bares.end(), -1.0))
        return 2;
    const lm::bench::TPairRatio pairs = lm::bench::PairRatioOf(times, bares);
    std::sort(times.begin(), times.end());
    std::printf("Popup to show, %d items, %d on the page: median %.2f ms (min %.2f, max %.2f)\n", Items,
                OnPage, pairs.SubjectMs, times.front(), times.back());
    std::printf(
        "bare listing and plain menu to show: median %.2f ms; ratio %.2f (median of %d pairs' ratios in "
        "alternating order, budget %.1f)\n",
        pairs.BareMs, pairs.Ratio, Runs, Budget);
    return pairs.Ratio <= Budget ? 0 : 1;
}
