// Creating many new items in each format one by one (every create and commit written at once)
// against one batch (one locked read-change-write per lmvault band file; the tervakeychain item
// files and one index write), in the same run, on a new vault in /dev/shm where there is one.
// The item count is the argument: `bench_batch [--items=N]` (10,000 by default). Prints the ratio
// of the two per format. Then times a batch against the bare operation, each item's overview and
// details encrypted and signed once and plain writes of every file a vault folder holds after a
// batch, with its final bytes, into a new folder, in pairs of alternating order, and fails when
// the median of the pairs' ratios is above its format's budget.
#include "foundation/uRandom.h"
#include "foundation/uSecureString.h"
#include "foundation/uSettings.h"
#include "platform/components/Crypt2.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat.h"
#include "vault/uKeychainFormat3.h"
#include "vault/uKeychainFormat4.h"

#include "bench/BenchTiming.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kPairs = 5;
// Three runs on a loaded 8-core machine at 10,000 items gave 19.4 to 24.4 for lmvault, 5.2 to 5.7
// for tervakeychain; the budgets are about a third above the highest, room for the load to fall
// unevenly on the two sides of a pair.
constexpr double kBudgetLmVault = 32;
constexpr double kBudgetTervaKeychain = 7.5;

int g_items = 10000;
std::map<std::string, double> g_ms; // per run name, the last run

lm::ISecureStringW Password()
{
    return lm::NewSecureStringW(QStringView(u"correct horse battery staple"));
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

QString FastTempTemplate()
{
    const QFileInfo shm(QStringLiteral("/dev/shm"));
    return (shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath()) +
           QStringLiteral("/lm_bench-XXXXXX");
}

// A new, unlocked vault of the format in a temporary folder.
struct TEmptyVault
{
    QTemporaryDir Dir{FastTempTemplate()};
    lm::TKeychain Vault;

    explicit TEmptyVault(bool lmvault)
    {
        Vault.SetLockSound(nullptr);
        Vault.SetAgentLink(nullptr);
        const QString folder =
            Dir.filePath(lmvault ? QStringLiteral("Bench.lmvault") : QStringLiteral("Bench.tervakeychain"));
        QDir().mkpath(folder);
        CopyTree(QCoreApplication::applicationDirPath() +
                     (lmvault ? QStringLiteral("/LM4CKF") : QStringLiteral("/LM3TKF")),
                 folder);
        std::unique_ptr<lm::TCloudKeychainFormat> maker;
        if (lmvault)
            maker = std::make_unique<lm::TKeychainFormat4>(&Vault);
        else
            maker = std::make_unique<lm::TKeychainFormat3>(&Vault);
        maker->CreateVault(folder, Password());
        Vault.Open(folder);
        if (!Vault.Unlock(Password()))
            throw std::runtime_error("the new vault does not unlock");
    }
};

void CreateItems(lm::TCloudKeychainFormat& format, int count)
{
    for (int i = 0; i < count; ++i) {
        const QByteArray uuid = lm::NewUUID().toLatin1();
        const QByteArray details =
            QStringLiteral(R"({"fields":[{"designation":"password","value":"pw-%1"}]})").arg(i).toUtf8();
        if (!format.CreateItem(lm::TLmNewItem{.Kind = 1,
                                              .Uuid = uuid,
                                              .Created = 1000 + i,
                                              .Updated = 1000 + i,
                                              .Title = QStringLiteral("Bank account %1").arg(i),
                                              .Urls = QStringLiteral("https://site%1.example/").arg(i),
                                              .Autosubmit = "default",
                                              .Details = lm::NewSecureStringA(QByteArrayView(details))}) ||
            !format.CommitItem(uuid))
            throw std::runtime_error("an item could not be written");
    }
}

void CreateInBatch(lm::TCloudKeychainFormat& format, int count)
{
    lm::TKeychainBatch items(format);
    CreateItems(format, count);
    if (!items.Commit())
        throw std::runtime_error("the batch could not be written");
}

using TFiles = std::vector<std::pair<QString, QByteArray>>;

// Every file under `folder` with its bytes, named relative to it.
TFiles ReadTree(const QString& folder)
{
    TFiles files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("a written file could not be read");
        files.emplace_back(path.mid(folder.size()), file.readAll());
    }
    return files;
}

// What the format cannot do without for each item: an AES-256-CBC encryption and an HMAC of its
// overview and of its details, through the crypto component.
int SealItems(int count)
{
    lm::Crypt2 crypt;
    crypt.SetSecretKey(QByteArray(32, 'k'));
    crypt.SetHmacKey(QByteArray(32, 'h'));
    int sealed = 0;
    for (int i = 0; i < count; ++i) {
        const QByteArray overview =
            QStringLiteral(R"({"title":"Bank account %1","url":"https://site%1.example/","ainfo":""})")
                .arg(i)
                .toUtf8();
        const QByteArray details =
            QStringLiteral(R"({"fields":[{"designation":"password","value":"pw-%1"}]})").arg(i).toUtf8();
        for (const QByteArray& plain : {overview, details}) {
            const QByteArray cipher = crypt.EncryptBytes(plain);
            sealed += !cipher.isEmpty() && !crypt.HmacBytes(cipher).empty() ? 1 : 0;
        }
    }
    return sealed;
}

void WriteTree(const QString& folder, const TFiles& files)
{
    for (const auto& [name, bytes] : files) {
        const QString path = folder + name;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            throw std::runtime_error("a bare file could not be written");
    }
}

// A batch on a new vault against writing what it wrote; the vaults are made before the timing.
lm::bench::TPairRatio BatchAgainstBareWrites(bool lmvault)
{
    std::vector<std::unique_ptr<TEmptyVault>> vaults;
    vaults.reserve(kPairs);
    for (int pair = 0; pair < kPairs; ++pair)
        vaults.push_back(std::make_unique<TEmptyVault>(lmvault));
    TEmptyVault first(lmvault);
    CreateInBatch(*first.Vault.GetFormat(), g_items);
    const TFiles files = ReadTree(first.Dir.path());
    QTemporaryDir bare{FastTempTemplate()};
    int made = 0;
    int written = 0;
    return lm::bench::PairRatio(
        kPairs, [&] { CreateInBatch(*vaults[made++]->Vault.GetFormat(), g_items); },
        [&] {
            if (SealItems(g_items) != 2 * g_items)
                throw std::runtime_error("the bare encryption failed");
            WriteTree(bare.filePath(QString::number(written++)), files);
        });
}

// One iteration a run: a new vault is made before the timing starts.
void BM_Create(benchmark::State& state, const char* name, bool lmvault, bool batch)
{
    const int count = int(state.range(0));
    TEmptyVault empty(lmvault);
    lm::TCloudKeychainFormat& format = *empty.Vault.GetFormat();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (batch)
            CreateInBatch(format, count);
        else
            CreateItems(format, count);
        g_ms[name] =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    state.SetItemsProcessed(state.iterations() * count);
}

} // namespace

int main(int argc, char** argv)
{
    // Our own argument goes before Google Benchmark sees the rest.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--items=", 8) == 0)
            g_items = std::max(1, std::atoi(argv[i] + 8));
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    QCoreApplication app(argc, argv);
    lm::WriteSettingBool(lm::siSounds, false);
    ProvideTemplates();
    struct Run
    {
        const char* name;
        bool lmvault;
        bool batch;
    };
    const Run runs[] = {{"lmvault/one_by_one", true, false},
                        {"lmvault/batch", true, true},
                        {"tervakeychain/one_by_one", false, false},
                        {"tervakeychain/batch", false, true}};
    for (const Run& run : runs)
        benchmark::RegisterBenchmark(run.name, BM_Create, run.name, run.lmvault, run.batch)
            ->Arg(g_items)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    for (const char* format : {"lmvault", "tervakeychain"}) {
        const auto single = g_ms.find(std::string(format) + "/one_by_one");
        const auto batch = g_ms.find(std::string(format) + "/batch");
        if (batch == g_ms.end())
            continue;
        std::printf("%s, %d new items: one batch %.0f ms (%.3f ms an item)", format, g_items, batch->second,
                    batch->second / g_items);
        if (single != g_ms.end())
            std::printf("; one by one %.0f ms (%.3f ms an item), %.1f times the batch", single->second,
                        single->second / g_items, single->second / batch->second);
        std::printf("\n");
    }
    bool ok = true;
    try {
        for (const bool lmvault : {true, false}) {
            const double budget = lmvault ? kBudgetLmVault : kBudgetTervaKeychain;
            const lm::bench::TPairRatio pairs = BatchAgainstBareWrites(lmvault);
            std::printf(
                "%s, %d new items in one batch: %.0f ms, bare encryption and plain writes of its files "
                "%.0f ms (medians of %d pairs in alternating order), ratio %.1f (median of the pairs' "
                "ratios, budget %.1f)\n",
                lmvault ? "lmvault" : "tervakeychain", g_items, pairs.SubjectMs, pairs.BareMs, kPairs,
                pairs.Ratio, budget);
            ok = ok && pairs.Ratio <= budget;
        }
    } catch (const std::exception& e) {
        std::printf("bench_batch: %s\n", e.what());
        return 2;
    }
    return ok ? 0 : 1;
}
