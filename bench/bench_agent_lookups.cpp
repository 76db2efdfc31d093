// The agent's login look-ups over a generated lmvault vault of 10,000 logins, 20 of them on the
// page's domain: finding a login by password (decrypting the site's logins) and by user name.
// Fails when either takes 20 ms or more.
//
// Usage: bench_agent_lookups
#include "agent/app/uAgentLookups.h"
#include "foundation/uRandom.h"
#include "foundation/uSecureString.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat4.h"

#include "bench/BenchVault.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

namespace {

constexpr int Logins = 10000;
constexpr int OnDomain = 20;

template <typename F> double BestMs(F run)
{
    double best = 1e9;
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer timer;
        timer.start();
        run();
        best = std::min(best, timer.nsecsElapsed() / 1e6);
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    lm::bench::TTempLmVault made;
    if (!made.Make(Logins, [](int i) { return lm::bench::SiteLogin(i, OnDomain); }))
        return 2;
    lm::TKeychain& vault = made.Vault();
    const QStringList domains{"example.com"};
    const lm::ISecureStringW missing = lm::NewSecureStringW(u"not stored");
    const double byPassword = BestMs([&] { lm::FindLoginByPassword(vault, missing, &domains); });
    const double byUsername = BestMs([&] { lm::FindLoginByUsername(vault, u"nobody", &domains); });
    std::printf("FindLoginByPassword: %.2f ms\nFindLoginByUsername: %.2f ms\n", byPassword, byUsername);
    return byPassword < 20 && byUsername < 20 ? 0 : 1;
}
