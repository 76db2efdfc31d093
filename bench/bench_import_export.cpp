// The CSV export of N logins (default 10,000) from a vault of each format, made in one batch
// in a temporary folder, through the export command's writer (the logins collected with their
// details, the text built and written), against `keepassxc-cli export -f csv` of a database of
// the same logins, in three pairs of alternating order. The peer's cost is its export of N
// entries less its export of an empty database with the same key derivation (process start and
// unlocking, which an export from an unlocked vault does not have). Rule: the median of the
// pairs' ratios is at most 1.0 in CPU and in wall time. Without keepassxc-cli the peer is the
// bare read of every login's details through the format, and the ratio must stay under 1.2.
// Then the exported file is read back through the delimited-text reader (under 2 s, every login
// equal to what was written), and one file whose quoted values hold many line breaks is read
// against python's csv module (the ratio must stay under 1.6). Exit status 1 when a rule fails.
//
// Usage: bench_import_export [logins]
#include "foundation/uRandom.h"
#include "foundation/uSecureString.h"
#include "integration/uExport.h"
#include "integration/uImportCSV.h"
#include "vault/uItems.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat.h"
#include "vault/uVaultFolder.h"

#include "bench/BenchPeer.h"
#include "bench/BenchTiming.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace {

constexpr double kBudgetMs = 2000;

lm::ISecureStringW Password()
{
    return lm::NewSecureStringW(QStringView(u"correct horse battery staple"));
}

void MakeVault(lm::TKeychain& vault, const QString& folder, int n, bool lmvault)
{
    const QString source = QCoreApplication::applicationDirPath() +
                           (lmvault ? QStringLiteral("/LM4CKF") : QStringLiteral("/LM3TKF"));
    QDirIterator it(source, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = folder + file.mid(source.size());
        QDir().mkpath(QFileInfo(target).path());
        QFile::copy(file, target);
    }
    vault.SetLockSound(nullptr);
    vault.SetAgentLink(nullptr);
    vault.ChooseFormat(folder);
    vault.GetFormat()->CreateVault(folder, Password());
    vault.Open(folder);
    if (!vault.Unlock(Password()))
        throw std::runtime_error("the new vault does not unlock");
    lm::TCloudKeychainFormat& format = *vault.GetFormat();
    lm::TKeychainBatch batch(format);
    for (int i = 0; i < n; ++i) {
        const lm::bench::TBenchLogin login = lm::bench::BenchLogin(i);
        const QByteArray details = R"({"notesPlain":)" + lm::bench::JsonQuoted(login.Notes) +
                                   R"(,"fields":[{"designation":"username","name":"u","value":)" +
                                   lm::bench::JsonQuoted(login.UserName) +
                                   R"(},{"designation":"password","name":"p","value":)" +
                                   lm::bench::JsonQuoted(login.Password) + "}]}";
        const QByteArray uuid = lm::NewUUID().toLatin1();
        if (!format.CreateItem(lm::TLmNewItem{.Kind = 1,
                                              .Uuid = uuid,
                                              .Created = 1500000000 + i,
                                              .Updated = 1500000000 + i,
                                              .Title = login.Title,
                                              .Urls = login.Url,
                                              .Autosubmit = "default",
                                              .Details = lm::NewSecureStringA(QByteArrayView(details))}) ||
            !format.CommitItem(uuid))
            throw std::runtime_error("an item could not be written");
    }
    if (!batch.Commit())
        throw std::runtime_error("the vault's items could not be written");
}

// What the export command does once the file is chosen; the number written.
int ExportAsTheCommandDoes(lm::TKeychain& vault, const QString& file)
{
    lm::SetExportUi({.SaveFileName = [file](QWidget*, const QString&, const QString&) { return file; },
                     .AskRetry = [](QWidget*, const QString&) { return false; },
                     .WarnUnencrypted = [](QWidget*) { return 1; },
                     .ShowInformation = [](QWidget*, const QString&) {}});
    return lm::ExportDelimited(nullptr, vault, nullptr, u',', QStringLiteral("csv"));
}

// Every login's details decrypted through the format: the least an export can do.
void BareRead(lm::TKeychain& vault)
{
    lm::TLmOverviews overviews;
    vault.GetOverviewsByTypes(lm::KindBit(lm::TLmLogin::ClassKind), true, overviews);
    for (const lm::TLmOverview& overview : overviews)
        if (lm::IsSecureStringEmpty(vault.GetFormat()->GetDetails(overview.Uuid)))
            throw std::runtime_error("a login has no details");
}

// The export pairs over a vault of the kind; false when a rule fails.
bool ExportRow(const QTemporaryDir& dir, int n, bool lmvault, const QString& file)
{
    lm::TKeychain vault;
    const char* name = lmvault ? "lmvault" : "tervakeychain";
    MakeVault(vault, dir.filePath(QStringLiteral("Bench") + lm::VaultFolderExtension(lmvault ? 1 : 0)), n,
              lmvault);
    const QString peer = lm::bench::KeePassXCProgram();
    const QString kdbx = dir.filePath(QStringLiteral("peer.kdbx"));
    const QString emptyKdbx = dir.filePath(QStringLiteral("empty.kdbx"));
    if (!peer.isEmpty() && !QFileInfo::exists(kdbx)) {
        lm::bench::WriteOrThrow(dir.filePath(QStringLiteral("peer.xml")), lm::bench::KeePassXml(n));
        lm::bench::WriteOrThrow(dir.filePath(QStringLiteral("empty.xml")), lm::bench::KeePassXml(0));
        lm::bench::PeerImport(peer, dir.filePath(QStringLiteral("peer.xml")), kdbx);
        lm::bench::PeerImport(peer, dir.filePath(QStringLiteral("empty.xml")), emptyKdbx);
    }
    int exported = 0;
    const lm::bench::TCostPairs pairs = lm::bench::CostPairs(
        3, [&] { return lm::bench::Cost([&] { exported = ExportAsTheCommandDoes(vault, file); }); },
        [&] {
            return peer.isEmpty()
                       ? lm::bench::Cost([&] { BareRead(vault); })
                       : lm::bench::PeerExport(peer, kdbx) - lm::bench::PeerExport(peer, emptyKdbx);
        });
    const double cpu = pairs.Cpu, wall = pairs.Wall;
    const double limit = peer.isEmpty() ? 1.2 : 1.0;
    std::printf("CSV export of %d logins from %s (%d exported), last pair:\n", n, name, exported);
    lm::bench::PrintCost("the export command's writer", pairs.OursLast);
    lm::bench::PrintCost(peer.isEmpty() ? "bare read of every login's details"
                                        : "keepassxc-cli export (less none)",
                         pairs.PeerLast);
    std::printf("  median ratio: CPU %.2f, wall %.2f (limit %.1f)\n", cpu, wall, limit);
    return exported == n && cpu <= limit && wall <= limit;
}

constexpr int kBreakUnits = 1 << 18;
// Two values of kBreakUnits units, each unit "ab\ncd\r\n" with two breaks.
constexpr int kBreaksPerRow = 2 * 2 * kBreakUnits;

// 20 MB of logins, each with a password and notes of 2 MB that hold a line break every few
// characters.
QString WriteBrokenValues(const QString& file)
{
    QByteArray text = "title,password,notes\n";
    QByteArray value;
    for (int i = 0; i < kBreakUnits; ++i)
        value += "ab\ncd\r\n";
    for (int row = 0; text.size() < 20 * 1024 * 1024; ++row)
        text += "\"Site " + QByteArray::number(row) + "\",\"" + value + "\",\"" + value + "\"\n";
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size())
        throw std::runtime_error("the file with line breaks could not be written");
    return file;
}

// Python's csv reader over the file, its own time in ms (the interpreter's start left out).
double PythonCsvMs(const QString& file)
{
    QProcess python;
    python.start(QStringLiteral(LM_PYTHON),
                 {QStringLiteral("-c"),
                  QStringLiteral("import csv, sys, time\n"
                                 "csv.field_size_limit(sys.maxsize)\n"
                                 "t = time.perf_counter()\n"
                                 "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                                 "    rows = sum(1 for _ in csv.reader(f))\n"
                                 "print((time.perf_counter() - t) * 1000, rows)\n"),
                  file});
    if (!python.waitForFinished(600000) || python.exitCode() != 0)
        throw std::runtime_error("python's csv reader failed");
    return python.readAllStandardOutput().split(' ').value(0).toDouble();
}

int Run(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    const int n = argc > 1 ? std::atoi(argv[1]) : 10000;
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("logins.csv"));
    if (lm::bench::KeePassXCProgram().isEmpty())
        std::printf("keepassxc-cli is not installed: the exports are judged against a bare read\n");
    bool exportsOk = ExportRow(dir, n, true, file);
    exportsOk = ExportRow(dir, n, false, file) && exportsOk;
    int imported = 0;
    const double importMs = lm::bench::Ms([&] {
        lm::TLmImportCSV csv(file);
        const quint8 kinds[] = {lm::ickTitle, lm::ickNotes, lm::ickUserName, lm::ickPassword, lm::ickURL};
        for (qsizetype i = 0; i < csv.Columns().size() && i < 5; ++i)
            csv.Columns()[i].Kind = kinds[i];
        csv.Load();
        lm::TLmImportNode node;
        while (csv.ReadRecord(node)) {
            if (csv.IsFirstRow())
                continue;
            // The rows come in the export's order, which is the vault's; each is looked up.
            const int i = node.Title.mid(6).toInt();
            const lm::bench::TBenchLogin login = lm::bench::BenchLogin(i);
            imported += node.Title == login.Title && node.Notes == login.Notes && node.URL == login.Url &&
                                node.Fields.size() == 2 && node.Fields[0].Value == login.UserName &&
                                node.Fields[1].Value == login.Password
                            ? 1
                            : 0;
        }
    });
    std::printf("CSV import of %d logins: %.0f ms (budget %.0f ms)\n", imported, importMs, kBudgetMs);

    const QString broken = WriteBrokenValues(dir.filePath(QStringLiteral("breaks.csv")));
    int brokenRows = 0;
    const double brokenMs = lm::bench::MedianMs(
        [&] {
            lm::TLmImportCSV csv(broken);
            const quint8 kinds[] = {lm::ickTitle, lm::ickPassword, lm::ickNotes};
            for (qsizetype i = 0; i < csv.Columns().size() && i < 3; ++i)
                csv.Columns()[i].Kind = kinds[i];
            csv.Load();
            lm::TLmImportNode node;
            brokenRows = 0;
            while (csv.ReadRecord(node))
                brokenRows += csv.IsFirstRow() ? 0 : 1;
        },
        3);
    double pythonBest = PythonCsvMs(broken);
    for (int round = 0; round < 2; ++round)
        pythonBest = std::min(pythonBest, PythonCsvMs(broken));
    const double ratio = brokenMs / pythonBest;
    std::printf("CSV import of %d rows with %d line breaks each (20 MB): %.0f ms; python's csv: %.0f ms; "
                "ratio %.2f (budget 1.6)\n",
                brokenRows, kBreaksPerRow, brokenMs, pythonBest, ratio);
    const bool ok = exportsOk && imported == n && importMs < kBudgetMs && ratio < 1.6;
    std::printf("%s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
}
