// The search popup over a generated lmvault vault of 10,000 items whose page has 12 logins:
// the time from TLmPopup4.Popup to the menu's show event, median of 25 runs after a warm-up.
// Fails when the median is 100 ms or more.
//
// Usage: bench_popup (under QT_QPA_PLATFORM=offscreen or a display)
#include "agent/app/uPopup4.h"
#include "foundation/uRandom.h"
#include "foundation/uSecureString.h"
#include "foundation/uSettings.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat4.h"

#include "bench/BenchVault.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int Items = 10000;
constexpr int OnPage = 12;
constexpr int Runs = 25;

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
    std::vector<double> times;
    lm::TLmPopupMenu& menu = popup.EnsureMenu();
    menu.OnShown = [&] {
        times.push_back(timer.nsecsElapsed() / 1e6);
        QTimer::singleShot(0, &menu, [&menu] { menu.close(); });
    };
    for (int run = 0; run <= Runs; ++run) {
        timer.start();
        popup.Popup(&vault, nullptr, true, 3, QStringLiteral("https://login.example.com/signin"), 0,
                    QPoint(50, 50), QRect(0, 0, 800, 600));
    }
    if (times.size() != size_t(Runs) + 1)
        return 2;
    times.erase(times.begin()); // the warm-up reads the data folder
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    std::printf("Popup to show, %d items, %d on the page: median %.2f ms (min %.2f, max %.2f)\n", Items,
                OnPage, median, times.front(), times.back());
    return median < 100 ? 0 : 1;
}
