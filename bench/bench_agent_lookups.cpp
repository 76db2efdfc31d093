// The agent's login look-ups over a generated lmvault vault of 10,000 logins, 20 of them on the
// page's domain: finding a login by password (decrypting the site's logins) and by user name,
// each against a bare pass in alternating pairs: the vault's logins listed, each one's location
// compared with the domain as plain text, and the site's 20 logins' contents read. Fails when
// either look-up's median ratio exceeds the budget, so that the machine's load, which slows
// both alike, does not judge.
//
// Usage: bench_agent_lookups
#include "agent/app/uAgentLookups.h"
#include "foundation/uRandom.h"
#include "foundation/uSecureString.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat4.h"

#include "bench/BenchTiming.h"
#include "bench/BenchVault.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>

namespace {

constexpr int Logins = 10000;
constexpr int OnDomain = 20;
constexpr int Pairs = 31;
// The look-ups find each login's domain in its location and URLs, where the bare pass only
// compares texts: about 7 times its work, and 9 on a loaded machine. Decrypting more than the
// site's logins, or a second pass over the vault, goes past this.
constexpr double Budget = 12.0;

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    lm::bench::TTempLmVault made;
    if (!made.Make(Logins, [](int i) { return lm::bench::SiteLogin(i, OnDomain); }))
        return 2;
    lm::TKeychain& vault = made.Vault();
    // An agent's vault has stood still for longer than a listing takes to be kept; a vault
    // changed within the last seconds is listed anew each time.
    QThread::msleep(2500);
    const QStringList domains{"example.com"};
    const lm::ISecureStringW missing = lm::NewSecureStringW(u"not stored");

    lm::TLmOverviews site;
    {
        lm::TLmOverviews all;
        vault.GetOverviewsByTypes(lm::KindBit(1), false, all);
        for (lm::TLmOverview& login : all)
            if (lm::OverviewMatchesDomains(login, &domains))
                site.push_back(login);
    }
    if (site.size() != OnDomain) {
        std::printf("the vault has %zu logins on the domain, not %d\n", site.size(), OnDomain);
        return 2;
    }
    int read = 0;
    int seen = 0;
    const auto bare = [&] {
        lm::TLmOverviews logins;
        vault.GetOverviewsByTypes(lm::KindBit(1), false, logins);
        for (const lm::TLmOverview& login : logins)
            seen += login.Location.contains(domains.front(), Qt::CaseInsensitive) ? 1 : 0;
        for (const lm::TLmOverview& login : site)
            read += vault.GetItemContents(login.Uuid) ? 1 : 0;
    };
    const lm::bench::TPairRatio byPassword = lm::bench::PairRatio(
        Pairs, [&] { lm::FindLoginByPassword(vault, missing, &domains); }, bare);
    const lm::bench::TPairRatio byUsername = lm::bench::PairRatio(
        Pairs, [&] { lm::FindLoginByUsername(vault, u"nobody", &domains); }, bare);
    if (read != 2 * Pairs * OnDomain || seen != 2 * Pairs * OnDomain) {
        std::printf("the site's logins could not all be read\n");
        return 2;
    }
    std::printf("bare pass (list %d logins, compare each location, read the site's %d): %.2f ms\n", Logins,
                OnDomain, byPassword.BareMs);
    std::printf("FindLoginByPassword: %.2f ms, %.2f times the bare pass (median of %d pairs' ratios)\n",
                byPassword.SubjectMs, byPassword.Ratio, Pairs);
    std::printf("FindLoginByUsername: %.2f ms, %.2f times the bare pass (%.2f ms in its pairs)\n",
                byUsername.SubjectMs, byUsername.Ratio, byUsername.BareMs);
    std::printf("budget: %.1f times the bare pass each\n", Budget);
    return byPassword.Ratio <= Budget && byUsername.Ratio <= Budget ? 0 : 1;
}
