// Listing and counting the items of an lmvault vault (written once by the test suite's python
// writer into a cache folder, $LM_BENCH_CACHE or ~/.cache/lockmere-bench, and reused) without
// opening their details, against opening every overview envelope once; and reading one item's
// details (right after a pair, and after a sweep of memory larger than the caches, where both
// counts meet cold caches); at the item count given (default 10,000) and a tenth of it, with the
// growth per tenfold. The listing and the opening are timed in pairs of alternating order, each on a vault
// object of its own over the folder: the listing's stays unlocked, so that its kept overviews
// stand, and the opening's is locked and unlocked before each pair, outside the timing, so that
// every envelope is opened anew. The listing gives the format the memo of each text, as the
// vault's own listing does. Fails unless the median of the pairs' ratios of listing to opening is
// under a third.
//
// Usage: bench_lmvault_listing [items]
#include "foundation/uChilkat.h"
#include "foundation/uFileProcs.h"
#include "vault/uBandFile4.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat4.h"

#include "bench/BenchTiming.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace {

constexpr int kPairs = 11;
constexpr double kMostRatio = 1.0 / 3;

class TBenchVault : public lm::TKeychain
{
  public:
    explicit TBenchVault(const QString& path) { m_path = path; }
};

// One vault object over the folder, unlocked.
class TUnlockedFormat
{
  public:
    explicit TUnlockedFormat(const QString& folder) : m_host(folder), m_format(&m_host)
    {
        m_format.LoadKeysFile(folder + m_format.KeysFilePath());
        Relock();
    }
    // Locking empties the overview caches, so every envelope is opened again.
    void Relock()
    {
        m_format.ForgetKeys();
        if (!m_format.Unlock(lm::NewSecureStringW(QStringView(u"bench"))))
            throw std::runtime_error("the vault does not unlock");
    }
    lm::TKeychainFormat4& Format() { return m_format; }

  private:
    TBenchVault m_host;
    lm::TKeychainFormat4 m_format;
};

struct TFigures
{
    double First = 0, Listing = 0, Opening = 0, Details = 0, ColdDetails = 0, Ratio = 0;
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
    TUnlockedFormat lister(folder);
    TUnlockedFormat opening(folder);
    lm::TKeychainFormat4& format = lister.Format();
    const QString data = folder + format.DataFolder();
    QList<QByteArray> texts;
    QStringList names;
    for (const QString& name : QDir(data).entryList({QStringLiteral("band_*.js")}, QDir::Files)) {
        names << name;
        texts << lm::ReadFileText(data + name);
    }

    // The vault's listing keeps a memo beside each text it reads, worked out once, and asks its
    // questions of a text with the memo given; the first listing works them out.
    lm::TKeychainFormat::TTextMemos memos;
    size_t listed = 0;
    auto list = [&] {
        if (memos.empty())
            format.MemoTexts(
                std::size_t(texts.size()), [&](std::size_t i) { return QByteArrayView(texts[qsizetype(i)]); },
                memos);
        lm::TLmOverviews overviews;
        int counted = 0;
        for (qsizetype i = 0; i < texts.size(); ++i) {
            format.SetTextMemo(texts[i], memos[std::size_t(i)].get());
            format.CollectOverviews(names[i], texts[i], overviews, lm::lmLive);
            counted += format.CountItemsInText(texts[i], false) + format.CountKindInText(1, true, texts[i]);
        }
        format.SetTextMemo({}, nullptr);
        listed = overviews.size();
        return counted;
    };
    int opened = 0;
    auto openEvery = [&] {
        lm::ICrypt2 crypt = lm::CreateChilkatCrypt();
        for (const QByteArray& text : texts) {
            const lm::TScriptFile band = lm::ParseScriptFile(text);
            for (qsizetype i = 0; i < band.Object->Count(); ++i) {
                const auto* record =
                    dynamic_cast<const lm::TJSONObject*>(band.Object->PairAt(i)->ValueNode());
                opened += opening.Format().OverviewOf(record) != nullptr;
            }
        }
    };

    const double first = lm::bench::Ms(list);
    std::vector<double> listing, openings, details;
    for (int pair = 0; pair < kPairs; ++pair) {
        opening.Relock();
        if (pair % 2 == 0) {
            listing.push_back(lm::bench::Ms(list));
            openings.push_back(lm::bench::Ms(openEvery));
        } else {
            openings.push_back(lm::bench::Ms(openEvery));
            listing.push_back(lm::bench::Ms(list));
        }
        details.push_back(lm::bench::Ms([&] {
            opening.Format().ForgetItem(someUuid);
            opening.Format().GetDetails(someUuid);
        }));
    }
    if (opened == 0)
        throw std::runtime_error("no overview was opened");
    // The read right after a pair runs in caches the pair's work filled, which holds ten times
    // more at the larger count; the same read after one sweep of memory larger than the caches
    // meets cold caches at either count, which tells the caches' share of its growth.
    std::vector<char> sweep(std::size_t(256) << 20, 1);
    std::vector<double> cold;
    for (int round = 0; round < kPairs; ++round) {
        for (std::size_t at = 0; at < sweep.size(); at += 64)
            sweep[at] = char(sweep[at] + 1);
        cold.push_back(lm::bench::Ms([&] {
            opening.Format().ForgetItem(someUuid);
            opening.Format().GetDetails(someUuid);
        }));
    }
    const lm::bench::TPairRatio pairs = lm::bench::PairRatioOf(listing, openings);
    figures = {first,      pairs.SubjectMs, pairs.BareMs, lm::bench::Median(details), lm::bench::Median(cold),
               pairs.Ratio};
    std::printf(
        "lmvault, %d items in %lld bands: first listing and counting %.1f ms (%zu live listed); "
        "listing and counting again %.1f ms; opening every overview %.1f ms; one item's details %.3f ms "
        "after a pair, %.3f ms from cold caches\n"
        "  listing / opening %.3f (median of %d pairs' ratios in alternating order, under %.3f)\n",
        kCount, static_cast<long long>(texts.size()), first, listed, figures.Listing, figures.Opening,
        figures.Details, figures.ColdDetails, pairs.Ratio, kPairs, kMostRatio);
    return pairs.Ratio < kMostRatio ? 0 : 1;
}

} // namespace

static int Run(int argc, char** argv)
{
    const int count = argc > 1 ? std::max(1000, std::atoi(argv[1])) : 10000;
    TFigures small, large;
    const int smallResult = Measure(count / 10, small);
    const int result = Measure(count, large);
    // Shown, not judged; a figure whose larger side is under the noise floor is marked.
    const auto growth = [](double a, double b) {
        const lm::bench::TGrowth g = lm::bench::Growth(a, b, 0);
        return QStringLiteral("%1%2")
            .arg(g.Factor, 0, 'f', 1)
            .arg(g.Judged ? "" : " (under the noise floor)");
    };
    std::printf(
        "growth per tenfold (%d to %d items): first listing %s, listing %s, opening every overview %s, "
        "one item's details %s after a pair, %s from cold caches\n",
        count / 10, count, qPrintable(growth(small.First, large.First)),
        qPrintable(growth(small.Listing, large.Listing)), qPrintable(growth(small.Opening, large.Opening)),
        qPrintable(growth(small.Details, large.Details)),
        qPrintable(growth(small.ColdDetails, large.ColdDetails)));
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
