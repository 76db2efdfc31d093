// The main window's item list over a generated vault of each format: filling the Logins and All
// lists (the category's row filler into the list model, through the sort proxy, into a shown
// list view), sorting them by title, date and strength, and answering a search once its
// debounce has passed (the category refreshed with the text and the list filled again). No
// widget exists per row: the strength bars are painted by the list's delegate.
//
// Rules it checks (exit status 1 when one fails) at 10,000 items: a fill within 150 ms, a sort
// within 50 ms, a search within 100 ms. It also times a tenth of the count and prints each
// figure's growth per tenfold.
//
// Usage: bench_item_list [items]; vaults are made once into $LM_BENCH_CACHE (else
// ~/.cache/lockmere-bench) and reused. Run it from build/bin/, beside the vault templates.
#include "foundation/uRandom.h"
#include "foundation/uSecureString.h"
#include "foundation/uSettings.h"
#include "shell/uItemListModel.h"
#include "shell/uPaneDelegates.h"
#include "ui/uImages.h"
#include "vault/uCategories.h"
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

constexpr double kFillBudgetMs = 150;
constexpr double kSortBudgetMs = 50;
constexpr double kSearchBudgetMs = 100;
constexpr int kRounds = 5;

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
    double Budget = 0;
};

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
    void Sort(lm::TLmCustomCategory* category, int column)
    {
        category->SetSortColumn(column);
        Proxy.invalidate();
        Proxy.sort(0);
        View.viewport()->repaint();
    }
};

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
    const double scale = n / 10000.0;
    for (auto* category : {static_cast<lm::TLmCustomCategory*>(categories.GetLogins()),
                           static_cast<lm::TLmCustomCategory*>(categories.GetAll())}) {
        const std::string name = category == categories.GetLogins() ? "Logins" : "All";
        category->SetSortColumn(0);
        category->RefreshAll();
        list.Fill(category); // the first fill reads every item's details once
        figures.push_back({name + " fill", lm::bench::MedianMs([&] { list.Fill(category); }, kRounds),
                           kFillBudgetMs * scale});
        const lm::TLmColumns& columns = category->Columns();
        for (int c = 0; c < int(columns.size()); ++c) {
            const char* kind = columns[std::size_t(c)].DataType == lm::TLmDataType::dtDate       ? "date"
                               : columns[std::size_t(c)].DataType == lm::TLmDataType::dtPassword ? "strength"
                               : c == 0                                                          ? "title"
                                                                                                 : nullptr;
            if (!kind)
                continue;
            figures.push_back({name + " sort by " + kind,
                               lm::bench::MedianMs([&] { list.Sort(category, c); }, kRounds),
                               kSortBudgetMs * scale});
        }
        category->SetSortColumn(0);
        int round = 0;
        figures.push_back({name + " search",
                           lm::bench::MedianMs(
                               [&] {
                                   // A text each round, as typing gives.
                                   category->Refresh(QStringLiteral("item %1").arg(12 + round++), false);
                                   list.Fill(category);
                               },
                               kRounds),
                           kSearchBudgetMs * scale});
        category->RefreshAll();
    }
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
            const bool pass = big[i].Ms <= big[i].Budget;
            ok = ok && pass;
            std::printf(
                "  %-26s %8.2f ms (budget %6.1f) %s   at a tenth %7.2f ms, growth x%.1f per tenfold\n",
                big[i].Name.c_str(), big[i].Ms, big[i].Budget, pass ? "ok" : "OVER", small[i].Ms,
                small[i].Ms > 0 ? big[i].Ms / small[i].Ms : 0.0);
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
