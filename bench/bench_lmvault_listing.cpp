// Listing and counting the items of an lmvault vault (written once by the test suite's python
// writer into a cache folder, $LM_BENCH_CACHE or ~/.cache/lockmere-bench, and reused) without
// opening their details, against opening every overview envelope once; and reading one item's
// details; at the item count given (default 10,000) and a tenth of it, with the growth per
// tenfold. Fails unless a listing costs far less (under a third) than opening every overview.
//
// Usage: bench_lmvault_listing [items]
#include "foundation/uChilkat.h"
#include "foundation/uFileProcs.h"
#include "vault/uBandFile4.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat4.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace {

constexpr int kRounds = 7;

class TBenchVault : public lm::TKeychain
{
  public:
    explicit TBenchVault(const QString& path) { m_path = path; }
};

template <typename F> double Milliseconds(F&& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct TFigures
{
    double First = 0, Listing = 0, Opening = 0, Details = 0;
};

int MeasureFolder(int kCount, const QString& folder, const QByteArray& someUuid, TFigures& figures);

int Measure(int kCount, TFigures& figures)
{
    const QString own = qEnvironmentVariable("LM_BENCH_CACHE");
    const QString cache =
        (!own.isEmpty() ? own : QDir::homePath() + QStringLiteral("/.cache/lockmere-bench")) +
        QStringLiteral("/listing-%1").arg(kCount);
    const QString folder = cache + QStringLiteral("/Bench.lmvault");
    const QString uuidFile = cache + QStringLiteral("/some-uuid");
    if (QFileInfo::exists(uuidFile))
        return MeasureFolder(kCount, folder, lm::ReadFileText(uuidFile).trimmed(), figures);
    QDir(cache).removeRecursively();
    QDir().mkpath(cache);
    QProcess writer;
    writer.start(QStringLiteral(LM_PYTHON),
                 {QStringLiteral(LM_SCRIPTS_DIR "/lmvault.py"), QStringLiteral("make"), folder,
                  QStringLiteral("1000"), QString::number(kCount)});
    writer.write("bench");
    writer.closeWriteChannel();
    if (!writer.waitForFinished(300000) || writer.exitCode() != 0) {
        std::printf("the python writer failed\n");
        return 1;
    }
    const QByteArray someUuid = writer.readAllStandardOutput().trimmed();
    QFile note(uuidFile);
    if (note.open(QIODevice::WriteOnly))
        note.write(someUuid);
    note.close();
    return MeasureFolder(kCount, folder, someUuid, figures);
}

int MeasureFolder(int kCount, const QString& folder, const QByteArray& someUuid, TFigures& figures)
{
    TBenchVault vault(folder);
    lm::TKeychainFormat4 format(&vault);
    format.LoadKeysFile(folder + format.KeysFilePath());
    if (!format.Unlock(lm::NewSecureStringW(QStringView(u"bench")))) {
        std::printf("the vault does not unlock\n");
        return 1;
    }
    const QString data = folder + format.DataFolder();
    QList<QByteArray> texts;
    QStringList names;
    for (const QString& name : QDir(data).entryList({QStringLiteral("band_*.js")}, QDir::Files)) {
        names << name;
        texts << lm::ReadFileText(data + name);
    }

    size_t listed = 0;
    auto list = [&] {
        lm::TLmOverviews overviews;
        int counted = 0;
        for (qsizetype i = 0; i < texts.size(); ++i) {
            format.CollectOverviews(names[i], texts[i], overviews, lm::lmLive);
            counted += format.CountItemsInText(texts[i], false) + format.CountKindInText(1, true, texts[i]);
        }
        listed = overviews.size();
        return counted;
    };
    auto openEvery = [&] {
        lm::ICrypt2 crypt = lm::CreateChilkatCrypt();
        int opened = 0;
        for (const QByteArray& text : texts) {
            const lm::TScriptFile band = lm::ParseScriptFile(text);
            for (qsizetype i = 0; i < band.Object->Count(); ++i) {
                const auto* record =
                    dynamic_cast<const lm::TJSONObject*>(band.Object->PairAt(i)->ValueNode());
                opened += format.OverviewOf(record) != nullptr;
            }
        }
        return opened;
    };

    const double first = Milliseconds(list);
    std::vector<double> listing, opening, details;
    for (int round = 0; round < kRounds; ++round)
        listing.push_back(Milliseconds(list));
    for (int round = 0; round < kRounds; ++round) {
        // Locking empties the overview caches, so every envelope is opened again.
        format.ForgetKeys();
        if (!format.Unlock(lm::NewSecureStringW(QStringView(u"bench"))))
            throw std::runtime_error("the vault does not unlock");
        opening.push_back(Milliseconds(openEvery));
        details.push_back(Milliseconds([&] {
            format.ForgetItem(someUuid);
            format.GetDetails(someUuid);
        }));
    }
    const double a = Median(listing);
    const double b = Median(opening);
    figures = {first, a, b, Median(details)};
    std::printf(
        "lmvault, %d items in %lld bands: first listing and counting %.1f ms (%zu live listed); "
        "listing and counting again %.1f ms; opening every overview %.1f ms; one item's details %.3f ms\n",
        kCount, static_cast<long long>(texts.size()), first, listed, a, b, Median(details));
    return a * 3 < b ? 0 : 1;
}

} // namespace

static int Run(int argc, char** argv)
{
    const int count = argc > 1 ? std::max(1000, std::atoi(argv[1])) : 10000;
    TFigures small, large;
    const int smallResult = Measure(count / 10, small);
    const int result = Measure(count, large);
    auto growth = [](double a, double b) { return a > 0.001 ? b / a : 0; };
    std::printf(
        "growth per tenfold (%d to %d items): first listing %.1f, listing %.1f, opening every overview %.1f, "
        "one item's details %.1f\n",
        count / 10, count, growth(small.First, large.First), growth(small.Listing, large.Listing),
        growth(small.Opening, large.Opening), growth(small.Details, large.Details));
    return smallResult == 0 && result == 0 ? 0 : 1;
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
