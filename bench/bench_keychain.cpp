// The vault object over a generated vault in each format, at the item count given (default
// 10,000) and a tenth of it, with the growth per tenfold: open and unlock against the bare key
// derivation of the same vault, listing every overview (the first listing after the unlock and
// the repeated one), a title search over the listed overviews against a bare pass comparing each
// title as plain text, and the resident memory a separate process keeps per listed item (it only
// opens, unlocks and lists). Each pair of subject and bare operation runs in alternating order in
// the same run. Vaults are made once by the formats' own writers into a cache folder
// ($LM_BENCH_CACHE, else ~/.cache/lockmere-bench) and reused. Fails when the median of the pairs'
// ratios is above its budget for the unlock or the search at the full count.
//
// Usage: bench_keychain [items]
#include "foundation/uExceptions.h"
#include "foundation/uRandom.h"
#include "foundation/uSecureString.h"
#include "foundation/uSettings.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat.h"
#include "vault/uKeychainFormat3.h"
#include "vault/uKeychainFormat4.h"
#include "vault/uVaultFolder.h"

#include "bench/BenchTiming.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

int kItems = 10000;
constexpr int kRounds = 7;
constexpr int kPairs = 11;
constexpr int kSearchPairs = 31;
// Two runs on a loaded 8-core machine at 10,000 items gave the unlock 0.98 to 1.04 times the
// derivation, the search 4.2 to 8.3 times the bare pass (a pass of 1 to 2 ms, so noisier); the
// budgets leave room for the load to fall unevenly on the two sides of a pair.
constexpr double kUnlockBudget = 1.5;
constexpr double kSearchBudget = 12;

lm::ISecureStringW Password()
{
    return lm::NewSecureStringW(QStringView(u"correct horse battery staple"));
}

using lm::bench::Ms;

template <typename F> double MedianMs(F&& f)
{
    return lm::bench::MedianMs(f, kRounds);
}

void CopyTree(const QString& from, const QString& to)
{
    QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = to + file.mid(from.size());
        QDir().mkpath(QFileInfo(target).path());
        QFile::copy(file, target);
    }
}

// The template folders lie beside the programs in bin/; the formats look beside the running
// program, which is bench/.
void ProvideTemplates()
{
    const QString programs = QCoreApplication::applicationDirPath();
    for (const char* name : {"LM3TKF", "LM4CKF"}) {
        const QString here = programs + u'/' + QLatin1String(name);
        if (!QFileInfo(here).isDir())
            CopyTree(programs + QStringLiteral("/../bin/") + QLatin1String(name), here);
    }
    lm::TKeychainFormat4::SetTemplateFolder(programs + QStringLiteral("/LM4CKF"));
}

QString CacheFolder()
{
    const QString own = qEnvironmentVariable("LM_BENCH_CACHE");
    const QString folder = !own.isEmpty() ? own : QDir::homePath() + QStringLiteral("/.cache/lockmere-bench");
    QDir().mkpath(folder);
    return folder;
}

// A vault folder of the kind holding kItems logins, made through the format's own writer.
QString MakeVault(const QString& base, bool lmvault)
{
    const QString folder =
        base + (lmvault ? QStringLiteral("/Bench.lmvault") : QStringLiteral("/Bench.tervakeychain"));
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    CopyTree(QCoreApplication::applicationDirPath() +
                 (lmvault ? QStringLiteral("/LM4CKF") : QStringLiteral("/LM3TKF")),
             folder);
    lm::TKeychain vault;
    vault.SetLockSound(nullptr);
    vault.SetAgentLink(nullptr);
    std::unique_ptr<lm::TCloudKeychainFormat> maker;
    if (lmvault)
        maker = std::make_unique<lm::TKeychainFormat4>(&vault);
    else
        maker = std::make_unique<lm::TKeychainFormat3>(&vault);
    maker->CreateVault(folder, Password());
    vault.Open(folder);
    if (!vault.Unlock(Password()))
        throw std::runtime_error("the new vault does not unlock");
    lm::TCloudKeychainFormat& format = *vault.GetFormat();
    // One batch: saved one by one, a vault of 100,000 takes an hour to make.
    if (!format.BeginBatch())
        throw std::runtime_error("the new vault takes no batch");
    for (int i = 0; i < kItems; ++i) {
        const QByteArray uuid = lm::NewUUID().toLatin1();
        const QString title = QStringLiteral("%1 account %2")
                                  .arg(i % 10 == 0 ? QStringLiteral("Zebra") : QStringLiteral("Bank"))
                                  .arg(i);
        const QByteArray details =
            QStringLiteral(R"({"fields":[{"designation":"password","value":"pw-%1"}]})").arg(i).toUtf8();
        if (!format.CreateItem(lm::TLmNewItem{.Kind = 1,
                                              .Uuid = uuid,
                                              .Created = 1000 + i,
                                              .Updated = 1000 + i,
                                              .Title = title,
                                              .Urls = QStringLiteral("https://site%1.example/").arg(i),
                                              .Autosubmit = "default",
                                              .Details = lm::NewSecureStringA(details)}) ||
            !format.CommitItem(uuid))
            throw std::runtime_error("an item could not be written");
    }
    if (!format.CommitBatch())
        throw std::runtime_error("the items could not be written");
    return folder;
}

// The bare derivation of the vault's keys: the same format over a copy of its keys alone.
class TBareDerivation
{
  public:
    TBareDerivation(const QString& base, const QString& folder, bool lmvault) : m_lmvault(lmvault)
    {
        const QString keysOnly =
            base + (lmvault ? QStringLiteral("/Keys.lmvault") : QStringLiteral("/Keys.tervakeychain"));
        const QString keys = lm::VaultKeysFilePath(lmvault ? lm::LmVaultFormatKind : 0);
        QDir().mkpath(QFileInfo(keysOnly + keys).path());
        QFile::copy(folder + keys, keysOnly + keys);
        if (lmvault) {
            lm::TKeychainFormat4 format(nullptr);
            format.LoadKeysFile(keysOnly + keys);
            m_profile = format.Profile();
        } else {
            m_vault.Open(keysOnly);
        }
    }

    void operator()()
    {
        if (m_lmvault) {
            lm::DeriveKeyPbkdf2(Password(), m_profile.Iterations, m_profile.Salt);
            return;
        }
        if (!m_vault.GetFormat()->Unlock(Password()))
            throw std::runtime_error("the vault does not unlock");
        m_vault.GetFormat()->ForgetKeys();
    }

  private:
    bool m_lmvault;
    lm::TProfile m_profile;
    lm::TKeychain m_vault;
};

struct TFigures
{
    double OpenUnlock = 0, Derive = 0, FirstList = 0, List = 0, Search = 0, KeptPerItem = 0,
           KeptAnonymous = 0;
    double UnlockRatio = 0, SearchRatio = 0;
};

// The resident memory a separate process keeps per listed item beyond the item texts: it only
// opens, unlocks and lists (this program run with --list-only). Also the part of it that is
// anonymous memory: the rest is pages of the program and its libraries read in meanwhile,
// shared with every process that runs them and kept for no item.
void KeptPerItemKiB(const QString& folder, TFigures& figures)
{
    figures.KeptPerItem = figures.KeptAnonymous = -1;
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--list-only"), folder});
    if (!child.waitForFinished(600000) || child.exitCode() != 0)
        return;
    const QList<QByteArray> parts = child.readAllStandardOutput().trimmed().split(' ');
    if (parts.size() != 5)
        return;
    const double texts = parts[2].toDouble();
    figures.KeptPerItem = (parts[1].toDouble() - parts[0].toDouble() - texts) / kItems / 1024;
    figures.KeptAnonymous = (parts[4].toDouble() - parts[3].toDouble() - texts) / kItems / 1024;
}

double ResidentBytes(const char* field = "VmRSS:")
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stod(line.substr(std::strlen(field))) * 1024;
    return 0;
}

// Prints the resident bytes before the open, after the listing, the bytes of the listed texts,
// and the resident anonymous bytes before and after.
int ListOnly(const QString& folder)
{
    const double before = ResidentBytes();
    const double anonymousBefore = ResidentBytes("RssAnon:");
    lm::TKeychain vault;
    vault.SetLockSound(nullptr);
    vault.SetAgentLink(nullptr);
    vault.Open(folder);
    if (!vault.Unlock(Password()))
        return 1;
    lm::TLmOverviews overviews;
    vault.GetOverviews(lm::lmLive, overviews);
    double texts = 0;
    for (const lm::TLmOverview& o : overviews)
        texts += 2.0 * double(o.Title.size() + o.Location.size() + o.Url.size() + o.Tags.size() +
                              o.LocationKey.size()) +
                 double(o.Uuid.size() + o.FolderUuid.size() + o.Scope.size()) + sizeof(lm::TLmOverview);
    std::printf("%.0f %.0f %.0f %.0f %.0f\n", before, ResidentBytes(), texts, anonymousBefore,
                ResidentBytes("RssAnon:"));
    return 0;
}

bool Run(const QString& base, bool lmvault, TFigures& figures)
{
    (void)base;
    const char* name = lmvault ? "lmvault" : "tervakeychain";
    double made = 0;
    const QString cached = CacheFolder() + QStringLiteral("/keychain-%1-%2").arg(name).arg(kItems);
    QString folder =
        cached + (lmvault ? QStringLiteral("/Bench.lmvault") : QStringLiteral("/Bench.tervakeychain"));
    if (!QFileInfo::exists(cached + QStringLiteral("/complete"))) {
        made = Ms([&] { folder = MakeVault(cached, lmvault); });
        QFile marker(cached + QStringLiteral("/complete"));
        marker.open(QIODevice::WriteOnly);
    }
    TBareDerivation derivation(cached, folder, lmvault);
    const lm::bench::TPairRatio unlock = lm::bench::PairRatio(
        kPairs,
        [&] {
            lm::TKeychain vault;
            vault.SetLockSound(nullptr);
            vault.Open(folder);
            if (!vault.Unlock(Password()))
                throw std::runtime_error("the vault does not unlock");
        },
        derivation);
    const double openUnlock = unlock.SubjectMs;
    const double derive = unlock.BareMs;
    lm::TKeychain vault;
    vault.SetLockSound(nullptr);
    vault.Open(folder);
    if (!vault.Unlock(Password()))
        throw std::runtime_error("the vault does not unlock");
    std::printf("%s, %d items (%s):\n", name, kItems,
                made > 0 ? qPrintable(QStringLiteral("made in %1 s").arg(made / 1000, 0, 'f', 1)) : "cached");
    std::printf("  open and unlock %.1f ms, bare key derivation %.1f ms, added %.1f ms (medians); ratio %.2f "
                "(median of %d pairs' ratios, budget %.2f)\n",
                openUnlock, derive, openUnlock - derive, unlock.Ratio, kPairs, kUnlockBudget);
    bool ok = unlock.Ratio <= kUnlockBudget;
    figures.OpenUnlock = openUnlock;
    figures.Derive = derive;
    figures.UnlockRatio = unlock.Ratio;
    try {
        lm::TLmOverviews overviews;
        const double firstList = Ms([&] { vault.GetOverviews(lm::lmLive, overviews); });
        const double list = MedianMs([&] { vault.GetOverviews(lm::lmLive, overviews); });
        int hits = 0;
        int bareHits = 0;
        const lm::bench::TPairRatio search = lm::bench::PairRatio(
            kSearchPairs,
            [&] {
                hits = 0;
                for (const lm::TLmOverview& overview : overviews)
                    hits += vault.ItemMatches(overview, u"zebra", false);
            },
            [&] {
                bareHits = 0;
                for (const lm::TLmOverview& overview : overviews)
                    bareHits += overview.Title.contains(u"zebra", Qt::CaseInsensitive) ? 1 : 0;
            });
        figures.FirstList = firstList;
        figures.List = list;
        figures.Search = search.SubjectMs;
        figures.SearchRatio = search.Ratio;
        KeptPerItemKiB(folder, figures);
        std::printf(
            "  list all overviews %.1f ms the first time after the unlock, then %.1f ms (%zu; %.1f times)\n",
            firstList, list, overviews.size(), list > 0 ? firstList / list : 0);
        std::printf("  title search %.2f ms (%d hits), bare title comparison %.2f ms (medians); ratio %.2f "
                    "(median of %d pairs' ratios, budget %.2f)\n",
                    search.SubjectMs, hits, search.BareMs, search.Ratio, kSearchPairs, kSearchBudget);
        std::printf(
            "  kept by a process that only lists: %.2f KiB an item beyond the listed texts, %.2f KiB of "
            "it anonymous memory\n",
            figures.KeptPerItem, figures.KeptAnonymous);
        ok = ok && search.Ratio <= kSearchBudget && hits == kItems / 10 && bareHits == hits &&
             int(overviews.size()) == kItems;
    } catch (const lm::ELockmere& e) {
        std::printf("  listing not available: %s\n", e.what());
        ok = false;
    }
    return ok;
}

// Growth figures whose larger side is under the timer's noise floor are marked, not read.
std::string GrowthText(double small, double large)
{
    const lm::bench::TGrowth growth = lm::bench::Growth(small, large, 0);
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", growth.Factor);
    return growth.Judged ? std::string(text) : std::string(text) + " (under the noise floor)";
}

void PrintGrowth(const char* name, const TFigures& small, const TFigures& large)
{
    std::printf("%s, growth per tenfold (%d to %d items): open and unlock %s, first listing %s, listing %s, "
                "search %s\n",
                name, kItems / 10, kItems, GrowthText(small.OpenUnlock, large.OpenUnlock).c_str(),
                GrowthText(small.FirstList, large.FirstList).c_str(),
                GrowthText(small.List, large.List).c_str(), GrowthText(small.Search, large.Search).c_str());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    lm::WriteSettingBool(lm::siSounds, false);
    ProvideTemplates();
    if (argc > 2 && std::string(argv[1]) == "--list-only")
        return ListOnly(QString::fromLocal8Bit(argv[2]));
    const int items = argc > 1 ? std::max(1000, std::atoi(argv[1])) : 10000;
    bool ok = true;
    for (bool lmvault : {false, true}) {
        try {
            TFigures small, large;
            kItems = items / 10;
            Run({}, lmvault, small);
            kItems = items;
            ok = Run({}, lmvault, large) && ok;
            PrintGrowth(lmvault ? "lmvault" : "tervakeychain", small, large);
        } catch (const std::exception& e) {
            std::printf("%s: %s\n", lmvault ? "lmvault" : "tervakeychain", e.what());
            ok = false;
        }
    }
    return ok ? 0 : 1;
}
