// A safe save of one item file into a folder of 1,000 and 10,000 item files, with the folder
// watch on that folder and without it, in turn round by round so that load elsewhere falls on
// both alike. Reports the medians and their ratio; fails when a watched save at 10,000 files
// takes more than twice an unwatched one and 5 ms more, since a tervakeychain vault keeps one
// file an item and every save pays what a pause of the watch costs.
#include "foundation/uDirectoryWatch.h"
#include "foundation/uFileProcs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRounds = 41;

double Median(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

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

double SaveMs(const QString& path, int round)
{
    const QByteArray text = "{\"title\":\"item\",\"round\":" + QByteArray::number(round) + "}";
    const auto start = std::chrono::steady_clock::now();
    const bool saved = lm::WriteTextFileSafely(path, text, true);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return saved ? ms : -1;
}

// Median milliseconds of a save, watched and unwatched, in a folder of `files` files.
bool Run(const QString& root, int files, double& watchedMs, double& unwatchedMs)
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

    std::vector<double> withWatch, without;
    for (int round = 0; round < kRounds; ++round) {
        const int item = (round * 7919) % files;
        withWatch.push_back(SaveMs(ItemPath(watched, item), round));
        without.push_back(SaveMs(ItemPath(unwatched, item), round));
        QCoreApplication::processEvents();
    }
    watch.SetActive(false);
    watch.SetFolder(QString());
    watch.SetOnChange(nullptr);
    if (std::count(withWatch.begin(), withWatch.end(), -1.0) ||
        std::count(without.begin(), without.end(), -1.0))
        return false;
    if (reports != 0)
        std::printf("  the watch reported our own saves %d times\n", reports);
    watchedMs = Median(withWatch);
    unwatchedMs = Median(without);
    return reports == 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/lm_bench_watch-XXXXXX"));
    if (!dir.isValid())
        return 1;
    std::printf("safe save of one item file, median of %d (folder %s)\n", kRounds, qPrintable(dir.path()));
    bool ok = true;
    for (int files : {1000, 10000}) {
        double watched = 0, unwatched = 0;
        if (!Run(dir.path(), files, watched, unwatched)) {
            std::printf("%6d files: the run failed\n", files);
            ok = false;
            continue;
        }
        std::printf("%6d files: watched %.2f ms, unwatched %.2f ms, ratio %.2f\n", files, watched, unwatched,
                    watched / unwatched);
        if (files == 10000 && watched > 2 * unwatched + 5) {
            std::printf("  a watched save costs too much more than an unwatched one\n");
            ok = false;
        }
    }
    return ok ? 0 : 1;
}
