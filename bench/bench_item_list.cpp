// The main window's item list over a generated vault of each format: filling the Logins and All
// lists (the category's row filler into the list model, through the sort proxy, into a shown
// list view), sorting them by title, date and strength (each round a click on the column's
// header, which turns its direction), and answering a search once its debounce has passed (the
// category refreshed with the text and the list filled again). No widget exists per row: the
// strength bars are painted by the list's delegate.
//
// Each figure is timed in alternating pairs with a bare reference on the same machine at the
// same moment: a std::sort of the same keys (title, or date or strength then title, compared
// case-insensitively; for a fill, the titles read from the items first), and for a search a
// look for the text through every title. Rules (exit status 1 when one fails), each only where
// the figure it rests on lies well above the timer's noise: a fill or sort within kRatioBound
// times its bare sort; every figure growing at most kGrowthBound times per tenfold (N log N
// gives 12.5 from 10,000 to 100,000), or no more than its bare reference grows in the same run
// where the machine's caches and load make even that grow faster.
//
// The first sort by strength of a session, which learns every login's strength once (the
// process-wide strength caches emptied, each side over a vault object of its own unlocked
// outside the timing), is timed in kFirstRounds alternating pairs with the bare first listing of
// the live overviews: it fails above kFirstRatioBound times that listing, and, at 100,000 items
// or more, above kFirstWaitMs of the user's wait.
//
// Usage: bench_item_list [items [lmvault|tervakeychain]]; vaults are made once into
// $LM_BENCH_CACHE (else ~/.cache/lockmere-bench) and reused. Run it from build/bin/, beside the
// vault templates.
#include "foundation/uLmFileCache.h"
#include "foundation/uRandom.h"
#include "foundation/uSecureString.h"
#include "foundation/uSettings.h"
#include "shell/uItemListModel.h"
#include "shell/uPaneDelegates.h"
#include "ui/uImages.h"
#include "vault/uCategories.h"
#include "vault/uFileCache4.h"
#include "vault/uKeychain.h"
#include "vault/uVaultFolder.h"

#include "bench/BenchVault.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QTreeView>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr double kRatioBound = 4;
constexpr double kGrowthBound = 13;
// Below this a tenth's figure is too near the timer's and the scheduler's noise to judge growth.
constexpr double kNoiseFloorMs = 2;
constexpr int kRounds = 7;
// The first sort by strength against the bare first listing, and at 100,000 items or more the
// user's whole wait for it.
constexpr double kFirstRatioBound = 4;
constexpr double kFirstWaitMs = 500;
constexpr int kFirstRounds = 5;

using lm::bench::Password;

// n items: 70 % logins with passwords of many strengths, the rest notes and wallet items.
void MakeVault(const QString& folder, int n, bool lmvault)
{
    lm::bench::MakeBatchVault(folder, lmvault, [n](lm::TCloudKeychainFormat& format) {
        static const int others[] = {2, 3, 6, 8};
        for (int i = 0; i < n; ++i) {
            const bool login = i < n * 7 / 10;
            const QString pw = i % 4 == 0 ? QStringLiteral("pw%1").arg(i % 50)
                                          : QStringLiteral("Strong-%1-Pass-Xq9!").arg(i * 7919 % 100000);
            const QByteArray details =
                QStringLiteral(R"({"fields":[{"designation":"username","value":"user%1"},)"
                               R"({"designation":"password","value":"%2"}]})")
                    .arg(i)
                    .arg(pw)
                    .toUtf8();
            lm::bench::CreateOrThrow(
                format,
                lm::TLmNewItem{.Kind = login ? 1 : others[i % 4],
                               .Uuid = lm::NewUUID().toLatin1(),
                               .Created = 1500000000 + i,
                               .Updated = 1500000000 + (i * 104729) % n,
                               .Title = QStringLiteral("Item %1").arg((i * 7919) % n),
                               .Urls = login ? QStringLiteral("https://site%1.example/").arg(i) : QString(),
                               .Autosubmit = "default",
                               .Details = lm::NewSecureStringA(QByteArrayView(details))});
        }
    });
}

QString VaultOf(int n, bool lmvault)
{
    return lm::bench::CachedVault(QStringLiteral("itemlist"), n, lmvault,
                                  [&](const QString& folder) { MakeVault(folder, n, lmvault); });
}

struct TFigure
{
    std::string Name;
    double Ms = 0;
    double BareMs = 0; // 0: no bare reference
    double Ratio = 0;  // the median of the pairs' ratios
    // A search's time is mostly the vault's query: only its growth is judged.
    bool RatioJudged = true;
    double Limit = kRatioBound;
};

// Medians of `rounds` alternating pairs of the operation and its bare reference.
template <typename F, typename G> TFigure Pairs(std::string name, F&& operation, G&& bare, int rounds)
{
    std::vector<double> ms;
    std::vector<double> bareMs;
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        ms.push_back(lm::bench::Ms(operation));
        bareMs.push_back(lm::bench::Ms(bare));
        ratios.push_back(bareMs.back() > 0 ? ms.back() / bareMs.back() : 0);
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    return {std::move(name), median(ms), median(bareMs), median(ratios)};
}

// A row's keys as a bare sort sees them: the column's value (0 for a title sort), then the title.
struct TBareKey
{
    qint64 Value = 0;
    QString Title;
};

volatile std::size_t g_sink = 0;

void BareSort(std::vector<TBareKey> keys)
{
    std::sort(keys.begin(), keys.end(), [](const TBareKey& a, const TBareKey& b) {
        if (a.Value != b.Value)
            return a.Value < b.Value;
        return a.Title.compare(b.Title, Qt::CaseInsensitive) < 0;
    });
    g_sink = g_sink + std::size_t(keys.empty() ? 0 : keys.front().Title.size());
}

// What a fill must do at the least: read each item's title and date, and sort by title.
void BareFill(lm::TLmCustomCategory* category)
{
    std::vector<TBareKey> keys;
    keys.reserve(std::size_t(category->ItemCount()));
    for (int i = 0; i < category->ItemCount(); ++i)
        if (lm::TLmItem* item = category->GetItem(i))
            keys.push_back({0, item->GetTitle()});
    BareSort(std::move(keys));
}

std::vector<TBareKey> BareKeys(lm::TLmCustomCategory* category, lm::TLmDataType type, bool title)
{
    std::vector<TBareKey> keys;
    for (int i = 0; i < category->ItemCount(); ++i) {
        lm::TLmItem* item = category->GetItem(i);
        if (!item)
            continue;
        qint64 value = 0;
        if (!title && type == lm::TLmDataType::dtDate)
            value = item->GetUpdated();
        else if (auto* login = dynamic_cast<lm::TLmLogin*>(item); !title && login)
            value = login->GetPasswordStrength();
        keys.push_back({value, item->GetTitle()});
    }
    return keys;
}

// The list as the main window has it: model, sort proxy and a shown view with the delegate.
struct TList
{
    lm::TLmItemListModel Model;
    lm::TLmItemSortProxy Proxy;
    QTreeView View;
    lm::TImageList Images{16, 16};
    TList()
    {
        Proxy.setSourceModel(&Model);
        View.setModel(&Proxy);
        // The view, its Qt parent, owns the delegate.
        View.setItemDelegate(new lm::TStrengthBarDelegate(&View)); // NOLINT(cppcoreguidelines-owning-memory)
        View.setUniformRowHeights(true);
        View.setRootIsDecorated(false);
        View.resize(800, 600);
        View.show();
    }
    void Fill(lm::TLmCustomCategory* category)
    {
        Model.Fill(category, &Images);
        Proxy.invalidate();
        Proxy.sort(category->SortColumn() >= 0 ? 0 : -1);
        View.viewport()->repaint();
    }
    // A click on the column's header: the first sorts ascending, each next one turns it.
    void Sort(lm::TLmCustomCategory* category, int column)
    {
        lm::TLmColumn& entry = category->Columns()[std::size_t(column)];
        entry.Descending = category->SortColumn() == column ? !entry.Descending : false;
        category->SetSortColumn(column);
        Proxy.invalidate();
        Proxy.sort(0);
        View.viewport()->repaint();
    }
};

// The first sort by strength of a session, in alternating pairs with the bare first listing: each
// side over a vault object of its own, opened and unlocked outside the timing, the process-wide
// strength caches emptied first, as a new process finds them. The sort learns every login's
// strength once; the listing opens every item's overview once.
TFigure FirstStrengthSort(int n, bool lmvault)
{
    const QString folder = VaultOf(n, lmvault);
    const auto unlocked = [&](lm::TKeychain& vault) {
        lm::PropertyCache4(lm::TLmProperty4::Strength).Clear();
        lm::LmFileCache(lm::TLmCacheFamily::ItemStrength).Clear();
        vault.SetLockSound(nullptr);
        vault.SetAgentLink(nullptr);
        vault.Open(folder);
        if (!vault.Unlock(Password()))
            throw std::runtime_error("the vault does not unlock");
    };
    std::vector<double> ms, bareMs, ratios;
    for (int round = 0; round < kFirstRounds; ++round) {
        double sort = 0;
        {
            lm::TKeychain vault;
            unlocked(vault);
            lm::TLmCategories categories(&vault);
            TList list;
            lm::TLmCustomCategory* logins = categories.GetLogins();
            logins->SetSortColumn(0);
            logins->Columns()[0].Descending = false;
            logins->RefreshAll();
            list.Fill(logins);
            int column = -1;
            for (int c = 0; c < int(logins->Columns().size()); ++c)
                if (logins->Columns()[std::size_t(c)].DataType == lm::TLmDataType::dtPassword)
                    column = c;
            if (column < 0)
                throw std::runtime_error("the Logins list has no strength column");
            sort = lm::bench::Ms([&] { list.Sort(logins, column); });
        }
        double bare = 0;
        {
            lm::TKeychain vault;
            unlocked(vault);
            lm::TLmOverviews records;
            bare = lm::bench::Ms([&] { vault.GetOverviews(lm::lmLive, records); });
        }
        ms.push_back(sort);
        bareMs.push_back(bare);
        ratios.push_back(bare > 0 ? sort / bare : 0);
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    TFigure figure{"Logins first strength sort", median(ms), median(bareMs), median(ratios)};
    figure.Limit = kFirstRatioBound;
    return figure;
}

std::vector<TFigure> Measure(int n, bool lmvault)
{
    lm::TKeychain vault;
    vault.SetLockSound(nullptr);
    vault.SetAgentLink(nullptr);
    vault.Open(VaultOf(n, lmvault));
    if (!vault.Unlock(Password()))
        throw std::runtime_error("the vault does not unlock");
    lm::TLmCategories categories(&vault);
    TList list;
    std::vector<TFigure> figures;
    for (auto* category : {static_cast<lm::TLmCustomCategory*>(categories.GetLogins()),
                           static_cast<lm::TLmCustomCategory*>(categories.GetAll())}) {
        const std::string name = category == categories.GetLogins() ? "Logins" : "All";
        category->SetSortColumn(0);
        category->Columns()[0].Descending = false;
        category->RefreshAll();
        list.Fill(category); // the first fill reads every item's details once
        figures.push_back(Pairs(
            name + " fill", [&] { list.Fill(category); }, [&] { BareFill(category); }, kRounds));
        const lm::TLmColumns& columns = category->Columns();
        for (int c = 0; c < int(columns.size()); ++c) {
            const lm::TLmDataType type = columns[std::size_t(c)].DataType;
            const char* kind = type == lm::TLmDataType::dtDate       ? "date"
                               : type == lm::TLmDataType::dtPassword ? "strength"
                               : c == 0                              ? "title"
                                                                     : nullptr;
            if (!kind)
                continue;
            const std::vector<TBareKey> keys = BareKeys(category, type, c == 0);
            figures.push_back(Pairs(
                name + " sort by " + kind, [&] { list.Sort(category, c); }, [&] { BareSort(keys); },
                kRounds));
        }
        category->SetSortColumn(0);
        category->Columns()[0].Descending = false;
        // The least a search does: every title of the category looked through for the text.
        QStringList titles;
        for (int i = 0; i < category->ItemCount(); ++i)
            if (lm::TLmItem* item = category->GetItem(i))
                titles << item->GetTitle();
        int round = 0;
        int bareRound = 0;
        figures.push_back(Pairs(
            name + " search",
            [&] {
                // A text each round, as typing gives.
                category->Refresh(QStringLiteral("item %1").arg(12 + round++), false);
                list.Fill(category);
            },
            [&] {
                const QString text = QStringLiteral("item %1").arg(12 + bareRound++);
                g_sink = g_sink + std::size_t(titles.filter(text, Qt::CaseInsensitive).size());
            },
            kRounds));
        figures.back().RatioJudged = false;
        category->RefreshAll();
    }
    figures.push_back(FirstStrengthSort(n, lmvault));
    return figures;
}

} // namespace

static int Run(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int n = argc > 1 ? std::max(100, std::atoi(argv[1])) : 10000;
    lm::WriteSettingBool(lm::siShowPasswordStrength, true);
    lm::WriteSettingBool(lm::siShowUserNameColumn, false); // the default columns
    const std::string only = argc > 2 ? argv[2] : "";
    bool ok = true;
    for (const bool lmvault : {true, false}) {
        if (!only.empty() && only != (lmvault ? "lmvault" : "tervakeychain"))
            continue;
        std::printf("%s, %d items (a tenth: %d)\n", lmvault ? "lmvault" : "tervakeychain", n, n / 10);
        const std::vector<TFigure> big = Measure(n, lmvault);
        const std::vector<TFigure> small = Measure(n / 10, lmvault);
        for (std::size_t i = 0; i < big.size(); ++i) {
            const TFigure& b = big[i];
            const TFigure& t = small[i];
            const bool ratioJudged = b.RatioJudged && b.BareMs >= kNoiseFloorMs;
            const bool waitOk =
                b.Name.find("first") == std::string::npos || n < 100000 || b.Ms <= kFirstWaitMs;
            const bool ratioOk = (!ratioJudged || b.Ratio <= b.Limit) && waitOk;
            const double growth = t.Ms > 0 ? b.Ms / t.Ms : 0;
            const bool judged = t.Ms >= kNoiseFloorMs;
            const double bareGrowth = b.BareMs > 0 && t.BareMs > 0 ? b.BareMs / t.BareMs : 0;
            const bool growthOk = !judged || growth <= std::max(kGrowthBound, bareGrowth);
            ok = ok && ratioOk && growthOk;
            std::printf("  %-24s %8.2f ms", b.Name.c_str(), b.Ms);
            std::printf(", bare %7.2f ms, x%5.1f of it %s", b.BareMs, b.Ratio,
                        !b.RatioJudged ? "    "
                        : ratioOk      ? "ok  "
                                       : "OVER");
            std::printf(" | a tenth %7.2f ms, growth x%5.1f", t.Ms, growth);
            if (bareGrowth > 0)
                std::printf(" (bare x%4.1f)", bareGrowth);
            std::printf(" %s\n", !judged ? "not judged (noise)" : growthOk ? "ok" : "OVER");
        }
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
