// The item list's first paint: TLmThumbs.GetImageIndex for 10,000 logins whose pictures are
// already cached (a stat and a look-up each). The check takes the median of five rounds and
// fails above 50 ms.
#include "bench/BenchTiming.h"
#include "integration/uLmThumbs.h"
#include "ui/uImages.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QStringList>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

struct TFixture
{
    QTemporaryDir Dir;
    lm::TImageList List{16, 16};
    lm::TLmThumbs Thumbs{0, &List};
    QStringList Files;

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
        }
        Lookups();
    }
    void Lookups()
    {
        for (const QString& file : Files)
            benchmark::DoNotOptimize(Thumbs.GetImageIndexOfFile(file));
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
    const double ms = lm::bench::MedianMs([] { Fixture().Lookups(); }, 5);
    std::printf("10000 cached GetImageIndex look-ups: %.1f ms (target under 50 ms)\n", ms);
    return ms < 50.0 ? 0 : 1;
}
