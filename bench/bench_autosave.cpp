// From a "saveLogin" to the save window shown, over a generated lmvault vault of 10,000 logins,
// 20 of them on the page's domain (the replace list, the known-password check). Fails when it
// takes 150 ms or more.
//
// Usage: QT_QPA_PLATFORM=offscreen bench_autosave
#include "agent/app/uAutoSaveShow.h"
#include "foundation/uJSONParser.h"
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

#include <QWidget>
#include <memory>

#include <cstdio>

namespace {

constexpr int Logins = 10000;
constexpr int OnDomain = 20;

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
    double best = 1e9;
    for (int i = 0; i < 10; ++i) {
        QElapsedTimer timer;
        timer.start();
        double shownMs = -1;
        context.hooks.onShown = [&](QWidget*) { shownMs = timer.nsecsElapsed() / 1e6; };
        // The save window frees itself on close; the benchmark frees it at once.
        const std::unique_ptr<QWidget> window(lm::ShowSaveLogin(context));
        if (!window || shownMs < 0)
            return 2;
        best = std::min(best, shownMs);
    }
    std::printf("saveLogin to save window shown: %.2f ms\n", best);
    return best < 150 ? 0 : 1;
}
