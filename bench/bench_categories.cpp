// Every category, the folders and the four audits over a vault of each format, and the
// duplicate-password grouping alone, at the item count given (default 10,000) and at a tenth of
// it. Vaults are made once by the format's own writer, in one batch, into a cache folder and
// reused.
//
// Each figure is taken in rounds of alternating order over the two vaults, each time beside the
// bare listing of that vault's live overviews (what every list is made of), and judged by the
// medians of the rounds' ratios, so that the machine's load falls on both sides of each ratio.
// Rules it checks (exit status 1 when one fails):
// - each category or audit refreshes, with the vault unchanged, in at most 100 bare listings;
// - all of them together (categories, folders, tree, the four audits) in at most 1,000 (on a quiet
//   machine a listing of 10,000 items takes about 0.35 ms: 100 of them, the old 30 ms budget);
// - every figure whose smaller side takes a millisecond or more grows at most 12.5 times per
//   tenfold: linear, with room for the N log N of a hash-based grouping whose table grows as it
//   fills (10 x log(100,000) / log(10,000)). Shorter figures are shown, not judged.
// The first fill after an unlock, each list's share of it, is shown only: it is taken once.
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

constexpr double kEachRatio = 100;
constexpr double kAllRatio = 1000;
constexpr double kMaxGrowth = 12.5;
constexpr double kNoiseFloorMs = 1;
constexpr int kRounds = 7;

using lm::bench::CacheFolder;
using lm::bench::CategoriesVault;
using lm::bench::Ms;
using lm::bench::Password;

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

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
void FillEverything(lm::TKeychain& vault, const QString& database,
                    std::vector<std::pair<std::string, double>>* parts)
{
    lm::TLmCategories categories(&vault);
    categories.GetBeaconry()->SetDatabasePath(database);
    const auto step = [&](const char* name, const std::function<void()>& fill) {
        const double ms = Ms(fill);
        if (parts)
            parts->emplace_back(name, ms);
    };
    for (const auto& [name, get] : Categories())
        step(name, [&, get = get] { get(categories)->RefreshAll(); });
    step("All", [&] { categories.GetAll()->RefreshAll(); });
    step("Unassigned", [&] { categories.GetUnassigned()->RefreshAll(); });
    step("Trash", [&] { categories.GetTrash()->RefreshAll(); });
    step("folder tree", [&] { categories.GetUserFolders()->Load(); });
}

// One vault of the run, unlocked, with a category set over it.
struct TOpenVault
{
    TOpenVault(int n, bool lmvault, const QString& database)
    {
        vault.SetLockSound(nullptr);
        vault.SetAgentLink(nullptr);
        const QString folder = CategoriesVault(n, lmvault);
        vault.ChooseFormat(folder);
        vault.Open(folder);
        if (!vault.Unlock(Password()))
            throw std::runtime_error("the vault does not unlock");
        categories = std::make_unique<lm::TLmCategories>(&vault);
        categories->GetBeaconry()->SetDatabasePath(database);
        for (int i = 0; i < n * 6 / 10; ++i)
            passwords.push_back(lm::NewSecureStringW(QStringLiteral("password-%1").arg(i % (n / 5 + 1))));
    }
    double BareListing()
    {
        lm::TLmOverviews records;
        return Ms([&] { vault.GetOverviews(lm::lmLive, records); });
    }
    lm::TKeychain vault;
    std::unique_ptr<lm::TLmCategories> categories;
    std::vector<lm::ISecureStringW> passwords; // as many as the vault has logins, a third shared
};

struct TFigure
{
    std::string Name;
    double Small = 0, Large = 0; // medians, ms
    double Growth = 0;           // median of the rounds' ratios
    double OfBare = 0;           // the large side against its bare listing
    double Limit = 0;            // the OfBare rule; 0: none
};

using TWork = std::function<void(TOpenVault&)>;

TFigure Pairs(const std::string& name, TOpenVault& small, TOpenVault& large, const TWork& work, double limit)
{
    std::vector<double> smalls, larges, growths, ofBare;
    for (int round = 0; round < kRounds; ++round) {
        double s = 0, l = 0, bare = 0;
        const auto smallSide = [&] { s = Ms([&] { work(small); }); };
        const auto largeSide = [&] {
            l = Ms([&] { work(large); });
            bare = large.BareListing();
        };
        if (round % 2 == 0) {
            smallSide();
            largeSide();
        } else {
            largeSide();
            smallSide();
        }
        smalls.push_back(s);
        larges.push_back(l);
        growths.push_back(s > 0 ? l / s : 0);
        ofBare.push_back(bare > 0 ? l / bare : 0);
    }
    return {name, Median(smalls), Median(larges), Median(growths), Median(ofBare), limit};
}

std::vector<TFigure> Measure(int n, bool lmvault, const QString& database)
{
    std::vector<TFigure> figures;
    TOpenVault small(n / 10, lmvault, database);
    TOpenVault large(n, lmvault, database);
    double firstSmall = 0, firstLarge = 0;
    {
        std::vector<std::pair<std::string, double>> shares[2];
        for (int side = 0; side < 2; ++side) {
            TOpenVault& open = side ? large : small;
            std::vector<std::pair<std::string, double>>* into = &shares[side];
            (side ? firstLarge : firstSmall) = Ms([&] { FillEverything(open.vault, database, into); });
        }
        figures.push_back({"fill everything, first after the unlock", firstSmall, firstLarge,
                           firstSmall > 0 ? firstLarge / firstSmall : 0, 0, 0});
        for (std::size_t i = 0; i < shares[1].size(); ++i)
            figures.push_back(
                {"  first fill: " + shares[1][i].first, shares[0][i].second, shares[1][i].second,
                 shares[0][i].second > 0 ? shares[1][i].second / shares[0][i].second : 0, 0, 0});
    }
    figures.push_back(Pairs(
        "fill everything, again", small, large,
        [&](TOpenVault& open) { FillEverything(open.vault, database, nullptr); }, kAllRatio));
    for (const auto& [name, get] : Categories())
        figures.push_back(Pairs(
            name, small, large, [get = get](TOpenVault& open) { get(*open.categories)->RefreshAll(); },
            kEachRatio));
    figures.push_back(Pairs(
        "folder tree", small, large, [](TOpenVault& open) { open.categories->GetUserFolders()->Load(); },
        kEachRatio));
    figures.push_back(Pairs(
        "All", small, large, [](TOpenVault& open) { open.categories->GetAll()->RefreshAll(); }, kEachRatio));
    figures.push_back(Pairs(
        "duplicate grouping alone", small, large,
        [](TOpenVault& open) {
            lm::TDuplicatePasswordGroups groups;
            std::vector<int> hits;
            for (std::size_t i = 0; i < open.passwords.size(); ++i)
                groups.Add(int(i), open.passwords[i], hits);
        },
        0));
    return figures;
}

// Prints the figures of one format and checks its rules; whether they all hold.
bool Report(const char* format, int n, const std::vector<TFigure>& figures)
{
    bool ok = true;
    std::printf("\n%s\n%-42s %9s %9s %9s %9s\n", format, "figure (ms, medians)",
                qPrintable(QString::number(n / 10)), qPrintable(QString::number(n)), "x/tenfold",
                "x/listing");
    for (const TFigure& figure : figures) {
        std::string verdict;
        if (figure.Limit > 0 && figure.OfBare > figure.Limit)
            verdict += " over " + std::to_string(int(figure.Limit)) + " listings";
        if (figure.Limit > 0 && figure.Small >= kNoiseFloorMs && figure.Growth > kMaxGrowth)
            verdict += " grows faster than linear";
        ok = ok && verdict.empty();
        const std::string ofBare =
            figure.Limit > 0 ? QString::number(figure.OfBare, 'f', 2).toStdString() : "";
        std::printf("%-42s %9.1f %9.1f %9.1f %9s%s\n", figure.Name.c_str(), figure.Small, figure.Large,
                    figure.Growth, ofBare.c_str(), verdict.c_str());
    }
    std::printf(
        "each list within %.0f bare listings, all together within %.0f; growth at most %.1f per tenfold "
        "where the smaller side takes %.0f ms or more\n",
        kEachRatio, kAllRatio, kMaxGrowth, kNoiseFloorMs);
    return ok;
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
        ok = Report(format, n, Measure(n, lmvault, database)) && ok;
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
