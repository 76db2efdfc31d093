// A safe save of one item file into a folder of 1,000 and 10,000 item files, with the folder
// watch on that folder, against the bare operation: the same safe save into a folder of as many
// files without a watch, in pairs of alternating order so that load elsewhere falls on both
// alike. Reports the medians and the median of the pairs' ratios; fails when that ratio is
// above its budget at either size, since a tervakeychain vault keeps one file an item and every
// save pays what a pause of the watch costs.
#include "foundation/uDirectoryWatch.h"
#include "foundation/uFileProcs.h"

#include "bench/BenchTiming.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int kPairs = 41;
// Three runs on a loaded 8-core machine gave 0.91 to 1.23 at 1,000 files and 0.85 to 1.18 at
// 10,000; the budget leaves room for the load to fall unevenly on the two sides of a pair, and a
// watch that read the folder on every save would still be far above it.
constexpr double kBudget = 1.5;

QString ItemPath(const QString& folder, int index)
{
    return folder + QStringLiteral("/%1.js").arg(index, 32, 16, QLatin1Char('0'));
}

bool Fill(const QString& folder, int files)
{
    if (!QDir().mkpath(folder))
        return false;
    for (int i = 0; i < files; ++i) {
        QFile file(ItemPath(folder, i));
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(600, 'x')) != 600)
            return false;
    }
    return true;
}

bool Save(const QString& path, int round)
{
    const QByteArray text = "{\"title\":\"item\",\"round\":" + QByteArray::number(round) + "}";
    return lm::WriteTextFileSafely(path, text, true);
}

// A save watched against one unwatched, in a folder of `files` files each.
bool Run(const QString& root, int files, lm::bench::TPairRatio& saves)
{
    const QString watched = root + QStringLiteral("/watched-%1").arg(files);
    const QString unwatched = root + QStringLiteral("/unwatched-%1").arg(files);
    if (!Fill(watched, files) || !Fill(unwatched, files))
        return false;
    lm::TDirectoryWatch& watch = lm::DirectoryWatch();
    int reports = 0;
    watch.SetOnChange([&](lm::TDirectoryWatch&) { ++reports; });
    watch.SetFolder(watched);
    watch.SetActive(true);
    if (!watch.IsWatching())
        return false;

    int failed = 0;
    // Each side saves the same sequence of items.
    const auto saver = [&](const QString& folder) {
        return [&failed, &folder, files, round = 0]() mutable {
            failed += Save(ItemPath(folder, (round * 7919) % files), round) ? 0 : 1;
            ++round;
            QCoreApplication::processEvents();
        };
    };
    saves = lm::bench::PairRatio(kPairs, saver(watched), saver(unwatched));
    watch.SetActive(false);
    watch.SetFolder(QString());
    watch.SetOnChange(nullptr);
    if (failed != 0)
        return false;
    if (reports != 0)
        std::printf("  the watch reported our own saves %d times\n", reports);
    return reports == 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/lm_bench_watch-XXXXXX"));
    if (!dir.isValid())
        return 1;
    std::printf("safe save of one item file, %d pairs in alternating order against the same save into an "
                "unwatched folder (folder %s)\n",
                kPairs, qPrintable(dir.path()));
    bool ok = true;
    for (int files : {1000, 10000}) {
        lm::bench::TPairRatio saves;
        if (!Run(dir.path(), files, saves)) {
            std::printf("%6d files: the run failed\n", files);
            ok = false;
            continue;
        }
        std::printf(
            "%6d files: watched %.2f ms, unwatched %.2f ms (medians), ratio %.2f (median of the pairs' "
            "ratios, budget %.1f)\n",
            files, saves.SubjectMs, saves.BareMs, saves.Ratio, kBudget);
        if (saves.Ratio > kBudget) {
            std::printf("  a watched save costs too much more than an unwatched one\n");
            ok = false;
        }
    }
    return ok ? 0 : 1;
}
