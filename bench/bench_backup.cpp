// Backing up and restoring a vault of 10,000 items in each format (written once by the test
// suite's python writers into a cache folder, $LM_BENCH_CACHE or ~/.cache/lockmere-bench, and
// reused): the median of five rounds of each. Fails when one takes 3 s or more.
//
// Usage: bench_backup [items]
#include "foundation/uSettings.h"
#include "integration/uBackup.h"
#include "integration/uBackupFiles.h"
#include "integration/uRestore.h"
#include "vault/uVaultFolder.h"

#include "BenchTiming.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int kRounds = 5;
constexpr double kTargetMs = 3000;

bool RunPython(const QStringList& args, const QByteArray& input)
{
    QProcess python;
    python.start(QStringLiteral(LM_PYTHON), args);
    python.write(input);
    python.closeWriteChannel();
    return python.waitForFinished(600000) && python.exitCode() == 0;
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

    bool slow = false;
    for (const bool lmvault : {true, false}) {
        const QString vault =
            dir.filePath(lmvault ? QStringLiteral("Bench.lmvault") : QStringLiteral("Bench.tervakeychain"));
        if (!MakeVault(vault, lmvault, count)) {
            std::printf("the python writer failed\n");
            return 1;
        }
        bool ok = true;
        const double backup = lm::bench::MedianMs(
            [&] {
                for (const QString& old : lm::ListVaultBackups(backups, vault))
                    QFile::remove(old);
                ok = lm::RunBackupAndWait(vault, lm::kBackupModeZip) && ok;
            },
            kRounds);
        const QString file = lm::ListVaultBackups(backups, vault).value(0);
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
        std::printf("%-13s %6d items: backup %7.1f ms, restore %7.1f ms (%lld bytes)%s\n",
                    lmvault ? "lmvault" : "tervakeychain", count, backup, restore,
                    static_cast<long long>(QFileInfo(file).size()), ok ? "" : "  FAILED");
        slow = slow || !ok || backup >= kTargetMs || restore >= kTargetMs;
    }
    return slow ? 1 : 0;
}
