// From a "saveLogin" to the save window shown, over a generated lmvault vault of 10,000 logins,
// 20 of them on the page's domain (the replace list, the known-password check), against the bare
// operation: the logins listed, each location compared with the domain as plain text, the 20
// logins' contents read and a plain window shown, in pairs of alternating order. Fails when the
// median of the pairs' ratios is above its budget.
//
// Usage: QT_QPA_PLATFORM=offscreen bench_autosave
#include "agent/app/uAutoSaveShow.h"
#include "foundation/uJSONParser.h"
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
#include <QTemporaryDir>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int Logins = 10000;
constexpr int OnDomain = 20;
constexpr int Pairs = 11;
// Three runs on a loaded 8-core machine gave 8.6 to 10.1; the budget is about a third above the
// highest, room for the load to fall unevenly on the two sides of a pair.
constexpr double Budget = 13.5;

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    lm::bench::TTempLmVault made;
    if (!made.Make(Logins, [](int i) { return lm::bench::SiteLogin(i, OnDomain); }))
        return 2;
    lm::TKeychain& vault = made.Vault();
    lm::WriteSettingBool(lm::siAutoSave, true);
    const auto payload = lm::ParseJSONObject(
        R"({"context":"auto-save","login":{"tabURL":"https://login.example.com/in","overview":{"location":"",)"
        R"("title":"Example"},"secureContents":{"fields":[{"designation":"username","type":"T","name":"u",)"
        R"("value":"new user"},{"designation":"password","type":"P","name":"p","value":"Typed-Pa55!"}]}}})");
    lm::TSaveLoginContext context;
    context.vault = &vault;
    context.request.payload = payload.get();
    context.request.sourceName = "bench";
    context.hooks.vaultUsable = [](lm::TKeychain&) { return true; };
    context.hooks.componentsPresent = [] { return true; };
    const auto subject = [&] {
        QElapsedTimer timer;
        timer.start();
        double shownMs = -1;
        context.hooks.onShown = [&](QWidget*) { shownMs = timer.nsecsElapsed() / 1e6; };
        // The save window frees itself on close; the benchmark frees it at once.
        const std::unique_ptr<QWidget> window(lm::ShowSaveLogin(context));
        return window ? shownMs : -1;
    };
    const auto bare = [&] {
        QElapsedTimer timer;
        timer.start();
        lm::TLmOverviews logins;
        vault.GetOverviewsByTypes(lm::KindBit(1), false, logins);
        int read = 0;
        for (const lm::TLmOverview& login : logins)
            if (login.Location.contains(u"example.com", Qt::CaseInsensitive))
                read += vault.GetItemContents(login.Uuid) ? 1 : 0;
        QWidget window;
        window.resize(400, 300);
        window.show();
        return read == OnDomain && window.isVisible() ? timer.nsecsElapsed() / 1e6 : -1;
    };
    std::vector<double> shown, bares;
    for (int pair = 0; pair < Pairs; ++pair) {
        if (pair % 2 == 1)
            bares.push_back(bare());
        shown.push_back(subject());
        if (pair % 2 == 0)
            bares.push_back(bare());
    }
    if (std::count(shown.begin(), shown.end(), -1.0) || std::count(bares.begin(), bares.end(), -1.0))
        return 2;
    const lm::bench::TPairRatio pairs = lm::bench::PairRatioOf(shown, bares);
    std::printf("saveLogin to save window shown: %.2f ms (best of %d; median %.2f ms)\n",
                *std::min_element(shown.begin(), shown.end()), Pairs, pairs.SubjectMs);
    std::printf(
        "bare listing, %d logins read and a plain window shown: %.2f ms; ratio %.2f (median of %d pairs' "
        "ratios in alternating order, budget %.1f)\n",
        OnDomain, pairs.BareMs, pairs.Ratio, Pairs, Budget);
    return pairs.Ratio <= Budget ? 0 : 1;
}
