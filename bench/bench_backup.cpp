// Backing up and restoring a vault of N items (default 10,000) in each format, written once by
// the test suite's python writers into the cache folder ($LM_BENCH_CACHE or
// ~/.cache/lockmere-bench) and reused. The backup is timed against `zip -r` of the same folder
// in five pairs of alternating order; rule: the medians of the pairs' CPU and wall-time ratios
// are at most 1.0. The archive must pass `unzip -t` and be named with the count of its live
// items, and the restore (median of five) must take under 3 s. The item count the backup's name
// carries is taken from the bytes the archive reads; the bare count (a scan of each band or
// item file, no parse) is timed alone and shown. Exit status 1 when a rule fails.
//
// Usage: bench_backup [items]
#include "foundation/uSettings.h"
#include "integration/uBackup.h"
#include "integration/uBackupFiles.h"
#include "integration/uRestore.h"
#include "vault/uVaultFolder.h"

#include "bench/BenchPeer.h"
#include "bench/BenchTiming.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int kPairs = 5;
constexpr int kRounds = 5;
constexpr double kRestoreMs = 3000;
constexpr double kZipRatio = 1.0;

bool RunPython(const QStringList& args, const QByteArray& input)
{
    QProcess python;
    python.start(QStringLiteral(LM_PYTHON), args);
    python.write(input);
    python.closeWriteChannel();
    return python.waitForFinished(1800000) && python.exitCode() == 0;
}

bool MakeVault(const QString& folder, bool lmvault, int count)
{
    if (lmvault)
        return RunPython({QStringLiteral(LM_SCRIPTS_DIR "/lmvault.py"), QStringLiteral("make"), folder,
                          QStringLiteral("1000"), QString::number(count)},
                         "bench");
    const QString script = QStringLiteral(
        "import json, os, sys, uuid\n"
        "sys.path.insert(0, sys.argv[1])\n"
        "import tervakeychain as t\n"
        "folder, count = sys.argv[2], int(sys.argv[3])\n"
        "t.write_keys(folder, b'bench', 1000, b'bench')\n"
        "rows = []\n"
        "for i in range(count):\n"
        "    u = uuid.uuid4().hex.upper()\n"
        "    t.write_item(folder, b'bench', u, 'Item %d' % i, json.dumps({'notesPlain': 'note %d' % i}))\n"
        "    rows.append([u, 'securenotes.SecureNote', 'Item %d' % i, '', 1700000000, '', 0, 'N'])\n"
        "json.dump(rows, open(os.path.join(folder, 'data', 'default', 'contents.js'), 'w'))\n");
    return RunPython(
        {QStringLiteral("-c"), script, QStringLiteral(LM_SCRIPTS_DIR), folder, QString::number(count)}, {});
}

// The python-written vault in the cache folder, made when missing or left half made.
QString CachedVault(bool lmvault, int count)
{
    const QString own = qEnvironmentVariable("LM_BENCH_CACHE");
    const QString cache = !own.isEmpty()
                              ? own
                              : QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                                    QStringLiteral("/lockmere-bench");
    const QString folder = cache + QStringLiteral("/backup-%1").arg(count) +
                           lm::VaultFolderExtension(lmvault ? lm::LmVaultFormatKind : 0);
    const QString done = folder + QStringLiteral(".complete");
    if (QFileInfo::exists(done))
        return folder;
    QDir(folder).removeRecursively();
    QDir().mkpath(cache);
    std::printf("making a vault of %d items in %s ...\n", count, qPrintable(folder));
    std::fflush(stdout);
    if (!MakeVault(folder, lmvault, count))
        return {};
    QFile marker(done);
    marker.open(QIODevice::WriteOnly);
    return folder;
}

bool UnzipTests(const QString& archive)
{
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-tqq"), archive});
    return unzip.waitForFinished(600000) && unzip.exitStatus() == QProcess::NormalExit &&
           unzip.exitCode() == 0;
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    const QString backups = dir.filePath(QStringLiteral("backups"));
    QDir().mkpath(backups);
    lm::WriteSettingString(lm::siBackupPath, backups);
    const QString zipProgram = QStandardPaths::findExecutable(QStringLiteral("zip"));
    if (zipProgram.isEmpty()) {
        std::printf("zip is not installed\n");
        return 1;
    }

    bool failed = false;
    const QString peerZip = dir.filePath(QStringLiteral("peer.zip"));
    bool ok = true;
    const auto backup = [&](const QString& vault) {
        for (const QString& old : lm::ListVaultBackups(backups, vault))
            QFile::remove(old);
        return lm::bench::Cost([&] { ok = lm::RunBackupAndWait(vault, lm::kBackupModeZip) && ok; });
    };
    const auto pairsOf = [&](const QString& vault) {
        return lm::bench::CostPairs(
            kPairs, [&] { return backup(vault); },
            [&] {
                QFile::remove(peerZip);
                return lm::bench::RunChild(zipProgram,
                                           {QStringLiteral("-rq"), peerZip, QFileInfo(vault).fileName()}, {},
                                           nullptr, QFileInfo(vault).path());
            });
    };
    for (const bool lmvault : {true, false}) {
        const QString vault = CachedVault(lmvault, count);
        const QString tenthVault = CachedVault(lmvault, count / 10);
        if (vault.isEmpty() || tenthVault.isEmpty()) {
            std::printf("the python writer failed\n");
            return 1;
        }
        ok = true;
        // The session's first backup of the vault, alone: its files are read for the first time.
        const lm::bench::TCost first = backup(vault);
        const lm::bench::TCostPairs tenth = pairsOf(tenthVault);
        const lm::bench::TCostPairs pairs = pairsOf(vault);
        const QString file = lm::ListVaultBackups(backups, vault).value(0);
        const bool tested = UnzipTests(file);
        const int kind = lmvault ? lm::LmVaultFormatKind : 0;
        int round = 0;
        const double restore = lm::bench::MedianMs(
            [&] {
                QString error;
                const QString target =
                    dir.filePath(QStringLiteral("Restored %1").arg(++round) + lm::VaultFolderExtension(kind));
                ok = lm::UnpackBackup(file, kind, target, error) && ok;
                QDir(target).removeRecursively();
            },
            kRounds);
        // The bare count of the live items (each file read and scanned), alone.
        int counted = 0;
        const double counting = lm::bench::MedianMs([&] { counted = lm::CountBackupItems(vault); }, kRounds);
        const double wall = pairs.Wall, cpu = pairs.Cpu;
        std::printf("%s, %d items: backup %lld bytes, zip -r %lld bytes; last pair:\n",
                    lmvault ? "lmvault" : "tervakeychain", count,
                    static_cast<long long>(QFileInfo(file).size()),
                    static_cast<long long>(QFileInfo(peerZip).size()));
        lm::bench::PrintCost("first backup of the session", first);
        lm::bench::PrintCost("backup", pairs.OursLast);
        lm::bench::PrintCost("zip -r", pairs.PeerLast);
        std::printf(
            "  at %d: ratio wall %.2f, CPU %.2f; growth per tenfold (CPU): backup %.1f, zip -r %.1f\n",
            count / 10, tenth.Wall, tenth.Cpu, pairs.OursLast.CpuMs / tenth.OursLast.CpuMs,
            pairs.PeerLast.CpuMs / tenth.PeerLast.CpuMs);
        std::printf("  counting the %d items for the name: %.1f ms (median of %d, shown)\n", counted,
                    counting, kRounds);
        const bool named = QFileInfo(file).fileName().contains(QStringLiteral(" (%1 items).").arg(counted));
        std::printf("  median ratio: wall %.2f, CPU %.2f (limit %.1f each); unzip -t %s; named with its %d "
                    "items: %s; restore %.0f ms (limit %.0f)%s\n",
                    wall, cpu, kZipRatio, tested ? "passes" : "FAILS", counted, named ? "yes" : "NO", restore,
                    kRestoreMs, ok ? "" : "  FAILED");
        failed = failed || !ok || !tested || !named || wall > kZipRatio || cpu > kZipRatio ||
                 restore >= kRestoreMs;
    }
    std::printf("%s\n", failed ? "FAIL" : "PASS");
    return failed ? 1 : 0;
}
