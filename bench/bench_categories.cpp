// Every category, the folders and the four audits over a vault of each format, and the
// duplicate-password grouping alone, at the item count given (default 10,000) and at a tenth of
// it, with the growth per tenfold of each figure. Vaults are made once by the format's own
// writer, in one batch, into a cache folder and reused.
//
// Rules it checks (exit status 1 when one fails), scaled to the count from 10,000 items:
// - each category or audit refreshes, with the vault unchanged, in at most 30 ms;
// - all of them together (categories, folders, tree, the four audits) in at most 300 ms;
// - every figure grows at most 12.5 times per tenfold: linear, with room for the N log N of a
//   hash-based grouping whose table grows as it fills (10 x log(100,000) / log(10,000)).
//
// Usage: bench_categories [items [tervakeychain|lmvault]]; the cache folder is $LM_BENCH_CACHE, else
// $XDG_CACHE_HOME/lockmere-bench (~/.cache/lockmere-bench).
#include "foundation/uRandom.h"
#include "foundation/uSecureString.h"
#include "foundation/uSettings.h"
#include "vault/uAuditRules.h"
#include "vault/uBeaconry.h"
#include "vault/uCategories.h"
#include "vault/uKeychain.h"
#include "vault/uVaultFolder.h"

#include "bench/BenchVault.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr double kEachBudgetMs = 30;
constexpr double kAllBudgetMs = 300;
constexpr double kMaxGrowth = 12.5;
constexpr int kRounds = 5;

using lm::bench::CacheFolder;
using lm::bench::CategoriesVault;
using lm::bench::Ms;
using lm::bench::Password;

template <typename F> double MedianMs(F&& f)
{
    return lm::bench::MedianMs(f, kRounds);
}

struct TFigure
{
    std::string Name;
    double Ms = 0;
    bool Budgeted = false; // held to the 30 ms rule
    bool Shown = false;    // only shown: held to no rule
};

using TGetter = std::function<lm::TLmCustomSystemCategory*(lm::TLmCategories&)>;

const std::vector<std::pair<const char*, TGetter>>& Categories()
{
    static const std::vector<std::pair<const char*, TGetter>> all{
        {"Logins", [](lm::TLmCategories& c) -> lm::TLmCustomSystemCategory* { return c.GetLogins(); }},
        {"Wallet", [](lm::TLmCategories& c) -> lm::TLmCustomSystemCategory* { return c.GetWallet(); }},
        {"Accounts", [](lm::TLmCategories& c) -> lm::TLmCustomSystemCategory* { return c.GetAccounts(); }},
        {"Software", [](lm::TLmCategories& c) -> lm::TLmCustomSystemCategory* { return c.GetSoftware(); }},
        {"Secure notes",
         [](lm::TLmCategories& c) -> lm::TLmCustomSystemCategory* { return c.GetSecureNotes(); }},
        {"Identities",
         [](lm::TLmCategories& c) -> lm::TLmCustomSystemCategory* { return c.GetIdentities(); }},
        {"Generated",
         [](lm::TLmCategories& c) -> lm::TLmCustomSystemCategory* { return c.GetGeneratedPasswords(); }},
        {"Favorites", [](lm::TLmCategories& c) -> lm::TLmCustomSystemCategory* { return c.GetFavorites(); }},
        {"Weak passwords",
         [](lm::TLmCategories& c) -> lm::TLmCustomSystemCategory* { return c.GetWeakPasswords(); }},
        {"Duplicate passwords",
         [](lm::TLmCategories& c) -> lm::TLmCustomSystemCategory* { return c.GetDuplicatePasswords(); }},
        {"Heartbleed",
         [](lm::TLmCategories& c) -> lm::TLmCustomSystemCategory* { return c.GetHeartbleed(); }},
        {"Beaconry", [](lm::TLmCategories& c) -> lm::TLmCustomSystemCategory* { return c.GetBeaconry(); }},
    };
    return all;
}

// Fills every list as the main window does after an unlock; with `parts`, the time of each
// list goes there, to show which of them the first fill spends its time on.
void FillEverything(lm::TKeychain& vault, const QString& database, std::vector<TFigure>* parts = nullptr)
{
    lm::TLmCategories categories(&vault);
    categories.GetBeaconry()->SetDatabasePath(database);
    const auto step = [&](const char* name, const std::function<void()>& fill) {
        const double ms = Ms(fill);
        if (parts)
            parts->push_back({std::string("  first fill: ") + name, ms, false, true});
    };
    for (const auto& [name, get] : Categories())
        step(name, [&, get = get] { get(categories)->RefreshAll(); });
    step("All", [&] { categories.GetAll()->RefreshAll(); });
    step("Unassigned", [&] { categories.GetUnassigned()->RefreshAll(); });
    step("Trash", [&] { categories.GetTrash()->RefreshAll(); });
    step("folder tree", [&] { categories.GetUserFolders()->Load(); });
}

std::vector<TFigure> Measure(int n, bool lmvault, const QString& database)
{
    std::vector<TFigure> figures;
    lm::TKeychain vault;
    vault.SetLockSound(nullptr);
    vault.SetAgentLink(nullptr);
    const QString folder = CategoriesVault(n, lmvault);
    vault.ChooseFormat(folder);
    vault.Open(folder);
    if (!vault.Unlock(Password()))
        throw std::runtime_error("the vault does not unlock");
    std::vector<TFigure> parts;
    figures.push_back(
        {"fill everything, first after the unlock", Ms([&] { FillEverything(vault, database, &parts); })});
    figures.push_back({"fill everything, again", MedianMs([&] { FillEverything(vault, database); })});
    figures.insert(figures.end(), parts.begin(), parts.end());
    lm::TLmCategories categories(&vault);
    categories.GetBeaconry()->SetDatabasePath(database);
    for (const auto& [name, get] : Categories()) {
        lm::TLmCustomSystemCategory* category = get(categories);
        figures.push_back({name, MedianMs([&] { category->RefreshAll(); }), true});
    }
    figures.push_back({"folder tree", MedianMs([&] { categories.GetUserFolders()->Load(); }), true});
    figures.push_back({"All", MedianMs([&] { categories.GetAll()->RefreshAll(); }), true});
    // The grouping alone, over as many passwords as the vault has logins (a third shared).
    const int logins = n * 6 / 10;
    std::vector<lm::ISecureStringW> passwords;
    passwords.reserve(logins);
    for (int i = 0; i < logins; ++i)
        passwords.push_back(lm::NewSecureStringW(QStringLiteral("password-%1").arg(i % (logins / 3 + 1))));
    figures.push_back({"duplicate grouping alone", MedianMs([&] {
                           lm::TDuplicatePasswordGroups groups;
                           std::vector<int> hits;
                           for (int i = 0; i < logins; ++i)
                               groups.Add(i, passwords[std::size_t(i)], hits);
                       })});
    return figures;
}

// Prints the figures of one format and checks its rules; whether they all hold.
bool Report(const char* format, int n, const std::vector<TFigure>& small, const std::vector<TFigure>& large)
{
    const double scale = n / 10000.0;
    bool ok = true;
    std::printf("\n%s\n%-42s %10s %10s %8s\n", format, "figure (ms)", qPrintable(QString::number(n / 10)),
                qPrintable(QString::number(n)), "x/tenfold");
    for (std::size_t i = 0; i < large.size(); ++i) {
        const double growth = small[i].Ms > 0.05 ? large[i].Ms / small[i].Ms : 0;
        std::string verdict;
        if (large[i].Budgeted && large[i].Ms > kEachBudgetMs * scale)
            verdict += " over the budget";
        // Figures below a millisecond are too short for a fair ratio.
        if (!large[i].Shown && large[i].Ms > 1 && growth > kMaxGrowth)
            verdict += " grows faster than linear";
        ok = ok && verdict.empty();
        std::printf("%-42s %10.1f %10.1f %8.1f%s\n", large[i].Name.c_str(), small[i].Ms, large[i].Ms, growth,
                    verdict.c_str());
    }
    const double all = large[1].Ms;
    std::printf(
        "all together %.1f ms (budget %.0f ms); each within %.0f ms; growth at most %.1f per tenfold\n", all,
        kAllBudgetMs * scale, kEachBudgetMs * scale, kMaxGrowth);
    std::printf(
        "the first fill after the unlock takes %.1f times the repeated fill and %.2f times the budget\n",
        all > 0 ? large[0].Ms / all : 0, large[0].Ms / (kAllBudgetMs * scale));
    return ok && all <= kAllBudgetMs * scale;
}

} // namespace

static int Run(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int n = argc > 1 ? std::max(1000, std::atoi(argv[1])) : 10000;
    const QString only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    lm::WriteSettingBool(lm::siSounds, false);
    const QString database = CacheFolder() + QStringLiteral("/vuln.sqlite");
    lm::RefreshBeaconryDatabase(QCoreApplication::applicationDirPath() + QStringLiteral("/vuln.beaconry"),
                                database);
    bool ok = true;
    for (const bool lmvault : {false, true}) {
        const char* format = lmvault ? "lmvault" : "tervakeychain";
        if (!only.isEmpty() && only != QLatin1String(format))
            continue;
        const std::vector<TFigure> small = Measure(n / 10, lmvault, database);
        const std::vector<TFigure> large = Measure(n, lmvault, database);
        ok = Report(format, n, small, large) && ok;
    }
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
