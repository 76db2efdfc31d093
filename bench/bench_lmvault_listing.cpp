// Listing and counting the items of an lmvault vault (written once by the test suite's python
// writer into a cache folder, $LM_BENCH_CACHE or ~/.cache/lockmere-bench, and reused) without
// opening their details, against opening every overview envelope once; and reading one item's
// details against a bare read of the same size (the record's bytes with one pread, an envelope
// opened, a look-up in a table of every uuid); at the item count given (default 10,000) and a
// tenth of it, with the growth per tenfold. The listing and the opening are timed in pairs of
// alternating order, each on a vault object of its own over the folder: the listing's stays
// unlocked, so that its kept overviews stand, and the opening's is locked and unlocked before
// each pair, outside the timing, so that every envelope is opened anew. The listing gives the
// format the memo of each text, as the vault's own listing does.
//
// The read and its bare read are timed right after the listing, right after the opening pass and
// after a sweep of memory larger than the caches, and then back to back with both counts' vaults
// open, the two counts' reads in alternating pairs. Right after a pass, both sides meet what the
// pass left, which is ten times more at the larger count: the caches it filled and the chunks it
// freed, which the allocator sorts at the next allocation it cannot serve from its quick lists.
// Back to back, both counts meet the same caches and heap, so what grows there is the read's own.
// Under `valgrind --tool=callgrind --instr-atstart=no` each timed read is counted alone, one dump
// named by the side, the moment and the count.
//
// Fails unless the median of the pairs' ratios of listing to opening is under a third, and the
// read back to back grows at most 1.5 times per tenfold.
//
// Usage: bench_lmvault_listing [items]
#include "foundation/uChilkat.h"
#include "foundation/uFileProcs.h"
#include "vault/uBandFile4.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat4.h"
#include "vault/uLmEnvelope.h"

#include "bench/BenchTiming.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define LM_CALLGRIND 1
#else
#define LM_CALLGRIND 0
#endif

namespace {

constexpr int kPairs = 11;
constexpr double kMostRatio = 1.0 / 3;
constexpr double kMostReadGrowth = 1.5;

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

// The bare operation of one item's read at a count: the record's bytes read from its band with
// one pread, an envelope of its details' size opened, and one look-up in a table of every uuid
// of the vault.
class TBareRead
{
  public:
    TBareRead(const QString& bandPath, const QByteArray& bandText, const QByteArray& uuid,
              qsizetype detailsSize, QSet<QByteArray> uuids)
        : m_path(QFile::encodeName(bandPath)), m_uuid(uuid.toUpper()), m_uuids(std::move(uuids))
    {
        QByteArrayView leading;
        QByteArrayView trailing;
        const QByteArrayView record =
            lm::FindMemberValue(lm::SplitScriptText(bandText, leading, trailing), uuid);
        if (record.isEmpty() || !m_uuids.contains(m_uuid))
            throw std::runtime_error("the bare read finds no record");
        m_offset = record.data() - bandText.constData();
        m_bytes.resize(record.size());
        lm::NewKeyPair(m_key);
        lm::ICrypt2 crypt = lm::CreateChilkatCrypt();
        m_sealed = lm::SealEnvelope(*crypt, 256, QByteArray(detailsSize, 'x'), m_key);
    }
    void operator()()
    {
        const int fd = ::open(m_path.constData(), O_RDONLY | O_CLOEXEC);
        const bool read = fd >= 0 && ::pread(fd, m_bytes.data(), std::size_t(m_bytes.size()), m_offset) ==
                                         ssize_t(m_bytes.size());
        if (fd >= 0)
            ::close(fd);
        lm::ICrypt2 crypt = lm::CreateChilkatCrypt();
        const lm::ISecureStringA plain = lm::DecryptEnvelopeSecure(*crypt, 256, m_sealed, m_key);
        if (!read || !plain || !m_uuids.contains(m_uuid))
            throw std::runtime_error("the bare read failed");
    }

  private:
    QByteArray m_path;
    QByteArray m_uuid;
    QSet<QByteArray> m_uuids; // upper case, as the format asks for a record
    qint64 m_offset = 0;
    QByteArray m_bytes;
    lm::TLmKeyPair m_key;
    QByteArray m_sealed;
};

// One count's vault, its two vault objects, the listing's texts and the bare read; kept after
// its figures are taken, so that the reads of both counts can be timed in pairs.
struct TCountRun
{
    int Count = 0;
    QByteArray Uuid;
    std::unique_ptr<TUnlockedFormat> Lister;
    std::unique_ptr<TUnlockedFormat> Opening;
    QList<QByteArray> Texts;
    std::unique_ptr<TBareRead> Bare;

    void Read()
    {
        Opening->Format().ForgetItem(Uuid);
        if (lm::IsSecureStringEmpty(Opening->Format().GetDetails(Uuid)))
            throw std::runtime_error("the item's details do not open");
    }
    // Lets go of what the listing and the opening pass keep: the band texts and the overviews
    // opened (a lock empties the caches).
    void Free()
    {
        Lister.reset();
        Texts.clear();
        Opening->Relock();
    }
};

// One item's read and its bare operation, each timed right after the same preparation.
struct TReadFigure
{
    double Read = 0;
    double Bare = 0;
    double Ratio = 0; // the median of the pairs' ratios of read to bare
};

// Where the read is timed: right after the listing (as a user opens an item from the list), right
// after the opening pass (which parses and frees every band's records just before), and after
// a sweep of memory larger than the caches, where both counts meet cold caches.
enum TReadAfter { kAfterListing, kAfterOpening, kAfterSweep, kReadAfters };
constexpr const char* kReadAfterNames[kReadAfters] = {"right after the listing",
                                                      "right after the opening pass", "from cold caches"};

struct TFigures
{
    double First = 0, Listing = 0, Opening = 0, Ratio = 0;
    TReadFigure Reads[kReadAfters];
};

// One timed call. Under callgrind (--instr-atstart=no) the call's instructions alone are counted
// as well, one dump for each, named by what and where: that work does not depend on the caches
// or the machine's load, so it tells whether a read does more at the larger count.
template <typename F> double Timed(F&& call, const char* what, int count)
{
#if LM_CALLGRIND
    if (RUNNING_ON_VALGRIND) {
        CALLGRIND_START_INSTRUMENTATION;
        CALLGRIND_ZERO_STATS;
        const double ms = lm::bench::Ms(call);
        CALLGRIND_DUMP_STATS_AT(
            QStringLiteral("%1 at %2").arg(QLatin1StringView(what)).arg(count).toUtf8().constData());
        CALLGRIND_STOP_INSTRUMENTATION;
        return ms;
    }
#else
    (void)what;
    (void)count;
#endif
    return lm::bench::Ms(call);
}

// The read and the bare read in pairs of alternating order, each right after `prepare` (untimed),
// so that both meet what it leaves: the caches it filled, and the heap it freed.
template <typename P> TReadFigure ReadsAfter(TCountRun& run, TReadAfter after, P&& prepare)
{
    const QByteArray readName = QByteArray("read ") + kReadAfterNames[after];
    const QByteArray bareName = QByteArray("bare ") + kReadAfterNames[after];
    std::vector<double> reads;
    std::vector<double> bares;
    const auto read = [&] {
        prepare();
        reads.push_back(Timed([&] { run.Read(); }, readName.constData(), run.Count));
    };
    const auto bare = [&] {
        prepare();
        bares.push_back(Timed(*run.Bare, bareName.constData(), run.Count));
    };
    for (int pair = 0; pair < kPairs; ++pair) {
        if (pair % 2 == 0) {
            read();
            bare();
        } else {
            bare();
            read();
        }
    }
    const lm::bench::TPairRatio pairs = lm::bench::PairRatioOf(reads, bares);
    return {pairs.SubjectMs, pairs.BareMs, pairs.Ratio};
}

int MeasureFolder(TCountRun& run, const QString& folder, TFigures& figures);

int Measure(TCountRun& run, TFigures& figures)
{
    const int kCount = run.Count;
    const QString own = qEnvironmentVariable("LM_BENCH_CACHE");
    const QString cache =
        (!own.isEmpty() ? own : QDir::homePath() + QStringLiteral("/.cache/lockmere-bench")) +
        QStringLiteral("/listing-%1").arg(kCount);
    const QString folder = cache + QStringLiteral("/Bench.lmvault");
    const QString uuidFile = cache + QStringLiteral("/some-uuid");
    if (QFileInfo::exists(uuidFile)) {
        run.Uuid = lm::ReadFileText(uuidFile).trimmed();
        return MeasureFolder(run, folder, figures);
    }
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
    run.Uuid = writer.readAllStandardOutput().trimmed();
    QFile note(uuidFile);
    if (note.open(QIODevice::WriteOnly))
        note.write(run.Uuid);
    note.close();
    return MeasureFolder(run, folder, figures);
}

int MeasureFolder(TCountRun& run, const QString& folder, TFigures& figures)
{
    const int kCount = run.Count;
    run.Lister = std::make_unique<TUnlockedFormat>(folder);
    run.Opening = std::make_unique<TUnlockedFormat>(folder);
    TUnlockedFormat& opening = *run.Opening;
    lm::TKeychainFormat4& format = run.Lister->Format();
    const QString data = folder + format.DataFolder();
    QList<QByteArray>& texts = run.Texts;
    QStringList names;
    for (const QString& name : QDir(data).entryList({QStringLiteral("band_*.js")}, QDir::Files)) {
        names << name;
        texts << lm::ReadFileText(data + name);
    }
    {
        QSet<QByteArray> uuids;
        uuids.reserve(kCount);
        QByteArray bandText;
        QString bandPath;
        for (qsizetype i = 0; i < texts.size(); ++i) {
            const QByteArray& text = texts[i];
            QByteArrayView leading;
            QByteArrayView trailing;
            lm::ForEachScannedMember(lm::SplitScriptText(text, leading, trailing),
                                     [&](QByteArrayView name, QByteArrayView) {
                                         uuids.insert(name.toByteArray().toUpper());
                                         return true;
                                     });
            if (bandText.isEmpty() &&
                !lm::FindMemberValue(lm::SplitScriptText(text, leading, trailing), run.Uuid).isEmpty()) {
                bandText = text;
                bandPath = data + names[i];
            }
        }
        run.Bare = std::make_unique<TBareRead>(
            bandPath, bandText, run.Uuid, opening.Format().GetDetails(run.Uuid)->Length(), std::move(uuids));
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
    std::vector<double> listing, openings;
    for (int pair = 0; pair < kPairs; ++pair) {
        opening.Relock();
        if (pair % 2 == 0) {
            listing.push_back(lm::bench::Ms(list));
            openings.push_back(lm::bench::Ms(openEvery));
        } else {
            openings.push_back(lm::bench::Ms(openEvery));
            listing.push_back(lm::bench::Ms(list));
        }
    }
    if (opened == 0)
        throw std::runtime_error("no overview was opened");
    const lm::bench::TPairRatio pairs = lm::bench::PairRatioOf(listing, openings);
    figures.First = first;
    figures.Listing = pairs.SubjectMs;
    figures.Opening = pairs.BareMs;
    figures.Ratio = pairs.Ratio;
    figures.Reads[kAfterListing] = ReadsAfter(run, kAfterListing, list);
    figures.Reads[kAfterOpening] = ReadsAfter(run, kAfterOpening, [&] {
        opening.Relock();
        openEvery();
    });
    std::vector<char> sweep(std::size_t(256) << 20, 1);
    figures.Reads[kAfterSweep] = ReadsAfter(run, kAfterSweep, [&] {
        for (std::size_t at = 0; at < sweep.size(); at += 64)
            sweep[at] = char(sweep[at] + 1);
    });
    std::printf("lmvault, %d items in %lld bands: first listing and counting %.1f ms (%zu live listed); "
                "listing and counting again %.1f ms; opening every overview %.1f ms\n"
                "  listing / opening %.3f (median of %d pairs' ratios in alternating order, under %.3f)\n",
                kCount, static_cast<long long>(texts.size()), first, listed, figures.Listing, figures.Opening,
                pairs.Ratio, kPairs, kMostRatio);
    for (int after = 0; after < kReadAfters; ++after)
        std::printf("  one item's details %s: %.3f ms, bare read %.3f ms, read / bare %.2f\n",
                    kReadAfterNames[after], figures.Reads[after].Read, figures.Reads[after].Bare,
                    figures.Reads[after].Ratio);
    return pairs.Ratio < kMostRatio ? 0 : 1;
}

// The growth of the read and of the bare read from the smaller count to the larger, both vaults
// open: the median of pairs' ratios, the two counts' reads one right after the other in
// alternating order, so that both meet the same caches, heap and load.
struct TReadGrowth
{
    lm::bench::TPairRatio Read;
    lm::bench::TPairRatio Bare;
};
TReadGrowth ReadGrowth(TCountRun& small, TCountRun& large)
{
    constexpr int kReadPairs = 101;
    return {lm::bench::PairRatio(
                kReadPairs, [&] { large.Read(); }, [&] { small.Read(); }),
            lm::bench::PairRatio(kReadPairs, *large.Bare, *small.Bare)};
}

} // namespace

static int Run(int argc, char** argv)
{
    const int count = argc > 1 ? std::max(1000, std::atoi(argv[1])) : 10000;
    TFigures small, large;
    TCountRun smallRun, largeRun;
    smallRun.Count = count / 10;
    largeRun.Count = count;
    const int smallResult = Measure(smallRun, small);
    const int result = Measure(largeRun, large);
    // Shown, not judged; a figure whose larger side is under the noise floor is marked.
    const auto growth = [](double a, double b) {
        const lm::bench::TGrowth g = lm::bench::Growth(a, b, 0);
        return QStringLiteral("%1%2")
            .arg(g.Factor, 0, 'f', 1)
            .arg(g.Judged ? "" : " (under the noise floor)");
    };
    std::printf(
        "growth per tenfold (%d to %d items): first listing %s, listing %s, opening every overview %s\n",
        count / 10, count, qPrintable(growth(small.First, large.First)),
        qPrintable(growth(small.Listing, large.Listing)), qPrintable(growth(small.Opening, large.Opening)));
    for (int after = 0; after < kReadAfters; ++after)
        std::printf("  one item's details %s %s, bare read %s, read / bare %.2f\n", kReadAfterNames[after],
                    qPrintable(growth(small.Reads[after].Read, large.Reads[after].Read)),
                    qPrintable(growth(small.Reads[after].Bare, large.Reads[after].Bare)),
                    small.Reads[after].Ratio > 0 ? large.Reads[after].Ratio / small.Reads[after].Ratio : 0);
    const TReadGrowth kept = ReadGrowth(smallRun, largeRun);
    largeRun.Free();
    const TReadGrowth freed = ReadGrowth(smallRun, largeRun);
    for (const auto& [what, figure] : {std::pair{"kept", kept}, std::pair{"freed", freed}})
        std::printf(
            "  one item's details back to back, both vaults open, the larger vault's listing %s: %.2f per "
            "tenfold (%.3f / %.3f ms; median of pairs' ratios, at most %.1f), bare read %.2f (%.3f / %.3f "
            "ms)\n",
            what, figure.Read.Ratio, figure.Read.BareMs, figure.Read.SubjectMs, kMostReadGrowth,
            figure.Bare.Ratio, figure.Bare.BareMs, figure.Bare.SubjectMs);
    const bool flat = kept.Read.Ratio <= kMostReadGrowth && freed.Read.Ratio <= kMostReadGrowth;
    return smallResult == 0 && result == 0 && flat ? 0 : 1;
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
