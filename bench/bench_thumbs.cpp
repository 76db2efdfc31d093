// The item list's first paint: TLmThumbs.GetImageIndex for 10,000 logins whose pictures are
// already cached (a stat and a look-up each), against the bare operation, a stat(2) of each file and
// a look-up of its path in a hash table, in pairs of alternating order. Fails when the median of
// the pairs' ratios is above its budget.
#include "bench/BenchTiming.h"
#include "integration/uLmThumbs.h"
#include "ui/uImages.h"

#include <QBuffer>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QStringList>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>

#include <sys/stat.h>

namespace {

constexpr int kPairs = 21;
// Three runs on a loaded 8-core machine gave 1.03 to 1.05; the budget leaves room for the load to
// fall unevenly on the two sides of a pair.
constexpr double kBudget = 1.4;

struct TFixture
{
    QTemporaryDir Dir;
    lm::TImageList List{16, 16};
    lm::TLmThumbs Thumbs{0, &List};
    QStringList Files;
    QHash<QString, int> Indexes;

    TFixture()
    {
        QImage image(16, 16, QImage::Format_ARGB32);
        image.fill(Qt::red);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        for (int i = 0; i < 10000; ++i) {
            const QString path = Dir.filePath(QStringLiteral("%1.png").arg(i));
            QFile file(path);
            if (file.open(QIODevice::WriteOnly))
                file.write(png);
            Files.append(path);
            Indexes.insert(path, i);
        }
        Lookups();
    }
    void Lookups()
    {
        for (const QString& file : Files)
            benchmark::DoNotOptimize(Thumbs.GetImageIndexOfFile(file));
    }
    void BareLookups()
    {
        for (const QString& file : Files) {
            struct stat facts = {};
            benchmark::DoNotOptimize(::stat(QFile::encodeName(file).constData(), &facts) == 0
                                         ? Indexes.value(file, -1) + int(facts.st_mtime & 1)
                                         : -1);
        }
    }
};

TFixture& Fixture()
{
    static TFixture fixture;
    return fixture;
}

void BM_CachedLookups(benchmark::State& state)
{
    for (auto _ : state)
        Fixture().Lookups();
}
BENCHMARK(BM_CachedLookups)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    const lm::bench::TPairRatio pairs = lm::bench::PairRatio(
        kPairs, [] { Fixture().Lookups(); }, [] { Fixture().BareLookups(); });
    std::printf(
        "10000 cached GetImageIndex look-ups: %.1f ms; a bare stat and hash look-up each: %.1f ms; ratio "
        "%.2f (median of %d pairs' ratios in alternating order, budget %.1f)\n",
        pairs.SubjectMs, pairs.BareMs, pairs.Ratio, kPairs, kBudget);
    return pairs.Ratio <= kBudget ? 0 : 1;
}
