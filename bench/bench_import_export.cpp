// The CSV export of N logins (default 10,000) from a vault of each format, made in one batch
// in a temporary folder, through the export command's writer (the logins collected with their
// details, the text built and written), from a vault object opened and unlocked just before,
// whose items were never read. Each export is paired, in five pairs of alternating order at N
// and at a tenth of it, with the bare operation of the same run:
// - tervakeychain: bench/export_reference.py over the same folder (the index read with json,
//   each login's item file read and parsed, its details opened with python3-cryptography and
//   parsed, python's csv module writing the same quoting, one write of the file; its keys are
//   opened before its timing as ours are). Rule: the median of the pairs' ratios at N is at
//   most 0.8 in CPU and in wall time.
// - lmvault: every login's details read through the format from a vault object unlocked just
//   before. Rule: at most 1.2.
// The session's first export is shown on its own, and each side's growth per tenfold.
// Then the exported file is read back through the delimited-text reader (every login equal to
// what was written) and a file whose quoted values hold many line breaks is read, each against
// python's csv module reading the same file, in five pairs of alternating order at the size and
// a tenth of it; rule: the median of the pairs' ratios is under 1.6. Exit status 1 when a rule
// fails.
//
// Usage: bench_import_export [logins [lmvault|tervakeychain]] (one format: its export row alone)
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
#include <initializer_list>
#include <memory>
#include <stdexcept>

namespace {

constexpr QStringView kPassword = u"correct horse battery staple";

lm::ISecureStringW Password()
{
    return lm::NewSecureStringW(kPassword);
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

// A vault object of its own over the folder, unlocked, none of its items read yet.
std::unique_ptr<lm::TKeychain> UnlockedAnew(const QString& folder)
{
    auto vault = std::make_unique<lm::TKeychain>();
    vault->SetLockSound(nullptr);
    vault->SetAgentLink(nullptr);
    vault->Open(folder);
    if (!vault->Unlock(Password()))
        throw std::runtime_error("the bench vault does not unlock");
    return vault;
}

// A python script's own "wall_ms cpu_ms" (the interpreter's start left out).
lm::bench::TCost PythonCost(const QStringList& args)
{
    QByteArray output;
    lm::bench::RunChild(QStringLiteral(LM_PYTHON), args, {}, &output);
    const QList<QByteArray> figures = output.trimmed().split(' ');
    if (figures.size() < 2)
        throw std::runtime_error("a python reference printed no figures");
    return {figures[0].toDouble(), figures[1].toDouble()};
}

struct TExportFigures
{
    lm::bench::TCostPairs Pairs;
    int Exported = 0;
};

TExportFigures ExportPairs(const QString& folder, bool lmvault, const QString& file)
{
    TExportFigures figures;
    figures.Pairs = lm::bench::CostPairs(
        5,
        [&] {
            const std::unique_ptr<lm::TKeychain> vault = UnlockedAnew(folder);
            return lm::bench::Cost([&] { figures.Exported = ExportAsTheCommandDoes(*vault, file); });
        },
        [&] {
            if (!lmvault)
                return PythonCost({QStringLiteral(LM_BENCH_DIR "/export_reference.py"), folder,
                                   kPassword.toString(), file + QStringLiteral(".reference")});
            const std::unique_ptr<lm::TKeychain> vault = UnlockedAnew(folder);
            return lm::bench::Cost([&] { BareRead(*vault); });
        });
    return figures;
}

// The export pairs over vaults of the kind at n and a tenth of it; false when a rule fails.
bool ExportRow(const QTemporaryDir& dir, int n, bool lmvault, const QString& file)
{
    const char* name = lmvault ? "lmvault" : "tervakeychain";
    const QString extension = lm::VaultFolderExtension(lmvault ? 1 : 0);
    const QString large = dir.filePath(QStringLiteral("Bench") + extension);
    const QString small = dir.filePath(QStringLiteral("Tenth") + extension);
    {
        lm::TKeychain made;
        MakeVault(made, large, n, lmvault);
        lm::TKeychain tenth;
        MakeVault(tenth, small, n / 10, lmvault);
    }
    const lm::bench::TCost first = [&] {
        const std::unique_ptr<lm::TKeychain> vault = UnlockedAnew(large);
        return lm::bench::Cost([&] { ExportAsTheCommandDoes(*vault, file); });
    }();
    const TExportFigures tenth = ExportPairs(small, lmvault, file);
    const TExportFigures whole = ExportPairs(large, lmvault, file);
    const double limit = lmvault ? 1.2 : 0.8;
    std::printf("CSV export of %d logins from %s (%d exported), medians of 5 pairs against %s:\n", n, name,
                whole.Exported,
                lmvault ? "every login's details read through the format"
                        : "the reference (python json, python3-cryptography, python csv)");
    lm::bench::PrintCost("first export of the session", first);
    lm::bench::PrintCost("the export command's writer", whole.Pairs.OursLast);
    lm::bench::PrintCost(lmvault ? "bare read of every login's details" : "reference export",
                         whole.Pairs.PeerLast);
    std::printf("  ratio at %d: CPU %.2f, wall %.2f; at %d: CPU %.2f, wall %.2f (limit %.1f)\n", n,
                whole.Pairs.Cpu, whole.Pairs.Wall, n / 10, tenth.Pairs.Cpu, tenth.Pairs.Wall, limit);
    std::printf("  growth per tenfold (CPU): ours %.1f, bare %.1f\n",
                whole.Pairs.OursLast.CpuMs / tenth.Pairs.OursLast.CpuMs,
                whole.Pairs.PeerLast.CpuMs / tenth.Pairs.PeerLast.CpuMs);
    return whole.Exported == n && tenth.Exported == n / 10 && whole.Pairs.Cpu <= limit &&
           whole.Pairs.Wall <= limit;
}

constexpr int kBreakUnits = 1 << 17;
// Two values of kBreakUnits units, each unit "ab\ncd\r\n" with two breaks.
constexpr int kBreaksPerRow = 2 * 2 * kBreakUnits;

// `rows` logins, each with a password and notes of about 0.9 MB that hold a line break every
// few characters.
void WriteBrokenValues(const QString& file, int rows)
{
    QByteArray text = "title,password,notes\n";
    QByteArray value;
    for (int i = 0; i < kBreakUnits; ++i)
        value += "ab\ncd\r\n";
    for (int row = 0; row < rows; ++row)
        text += "\"Site " + QByteArray::number(row) + "\",\"" + value + "\",\"" + value + "\"\n";
    lm::bench::WriteOrThrow(file, text);
}

// Python's csv reader over the file, in the export's quoting when asked; its own time in ms.
lm::bench::TCost PythonCsvCost(const QString& file, bool escaped)
{
    return PythonCost({QStringLiteral("-c"),
                       QStringLiteral("import csv, sys, time\n"
                                      "csv.field_size_limit(sys.maxsize)\n"
                                      "quoting = {'doublequote': False, 'escapechar': '\\\\'} "
                                      "if sys.argv[2] == '1' else {}\n"
                                      "w, c = time.perf_counter(), time.process_time()\n"
                                      "with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:\n"
                                      "    rows = sum(1 for _ in csv.reader(f, **quoting))\n"
                                      "print((time.perf_counter() - w) * 1000, "
                                      "(time.process_time() - c) * 1000, rows)\n"),
                       file, escaped ? QStringLiteral("1") : QStringLiteral("0")});
}

// The delimited-text reader over the file with its columns set; the rows read.
template <typename FRow> int ReadCsv(const QString& file, std::initializer_list<quint8> kinds, FRow&& row)
{
    lm::TLmImportCSV csv(file);
    qsizetype i = 0;
    for (const quint8 kind : kinds)
        if (i < csv.Columns().size())
            csv.Columns()[i++].Kind = kind;
    csv.Load();
    lm::TLmImportNode node;
    int rows = 0;
    while (csv.ReadRecord(node)) {
        if (csv.IsFirstRow())
            continue;
        ++rows;
        row(node);
    }
    return rows;
}

struct TReadFigures
{
    lm::bench::TCostPairs Pairs;
    int Rows = 0;
};

template <typename FOurs> TReadFigures ReadPairs(const QString& file, bool escaped, FOurs&& ours)
{
    TReadFigures figures;
    figures.Pairs = lm::bench::CostPairs(
        5, [&] { return lm::bench::Cost([&] { figures.Rows = ours(file); }); },
        [&] { return PythonCsvCost(file, escaped); });
    return figures;
}

// A reading row against python's csv at two sizes; false when its rule fails.
template <typename FOurs>
bool ReadRow(const char* what, const QString& small, const QString& large, bool escaped, int rows,
             FOurs&& ours)
{
    constexpr double limit = 1.6;
    const TReadFigures tenth = ReadPairs(small, escaped, ours);
    const TReadFigures whole = ReadPairs(large, escaped, ours);
    std::printf("%s (%d rows read), medians of 5 pairs against python's csv reader:\n", what, whole.Rows);
    lm::bench::PrintCost("the delimited-text reader", whole.Pairs.OursLast);
    lm::bench::PrintCost("python's csv reader", whole.Pairs.PeerLast);
    std::printf("  ratio (CPU): %.2f, a tenth of it %.2f (limit %.1f); growth per tenfold: ours %.1f, "
                "python %.1f\n",
                whole.Pairs.Cpu, tenth.Pairs.Cpu, limit,
                whole.Pairs.OursLast.CpuMs / tenth.Pairs.OursLast.CpuMs,
                whole.Pairs.PeerLast.CpuMs / tenth.Pairs.PeerLast.CpuMs);
    return whole.Rows == rows && whole.Pairs.Cpu < limit;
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
    const QString tenthFile = dir.filePath(QStringLiteral("tenth.csv"));
    const QString only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    bool ok = true;
    if (only.isEmpty() || only == u"lmvault")
        ok = ExportRow(dir, n, true, file) && ok;
    if (only.isEmpty() || only == u"tervakeychain")
        ok = ExportRow(dir, n, false, file) && ok;
    if (!only.isEmpty()) {
        std::printf("%s\n", ok ? "PASS" : "FAIL");
        return ok ? 0 : 1;
    }
    // The tenth's file, as the export wrote it, for the read's growth.
    {
        const std::unique_ptr<lm::TKeychain> vault =
            UnlockedAnew(dir.filePath(QStringLiteral("Tenth") + lm::VaultFolderExtension(0)));
        ExportAsTheCommandDoes(*vault, tenthFile);
    }
    int equal = 0;
    ok = ReadRow("CSV import of the exported logins", tenthFile, file, true, n,
                 [&](const QString& path) {
                     equal = 0;
                     return ReadCsv(
                         path, {lm::ickTitle, lm::ickNotes, lm::ickUserName, lm::ickPassword, lm::ickURL},
                         [&](const lm::TLmImportNode& node) {
                             const lm::bench::TBenchLogin login =
                                 lm::bench::BenchLogin(node.Title.mid(6).toInt());
                             equal += node.Title == login.Title && node.Notes == login.Notes &&
                                              node.URL == login.Url && node.Fields.size() == 2 &&
                                              node.Fields[0].Value == login.UserName &&
                                              node.Fields[1].Value == login.Password
                                          ? 1
                                          : 0;
                         });
                 }) &&
         ok;
    std::printf("  logins read back equal to what was written: %d of %d\n", equal, n);
    ok = ok && equal == n;
    const QString broken = dir.filePath(QStringLiteral("breaks.csv"));
    const QString brokenTenth = dir.filePath(QStringLiteral("breaks-tenth.csv"));
    WriteBrokenValues(broken, 20);
    WriteBrokenValues(brokenTenth, 2);
    const int brokenRows = 20;
    const QByteArray what = "CSV import of 20 rows of 1.8 MB that hold " + QByteArray::number(kBreaksPerRow) +
                            " line breaks each (2 rows for the tenth)";
    ok = ReadRow(what.constData(), brokenTenth, broken, false, brokenRows,
                 [](const QString& path) {
                     return ReadCsv(path, {lm::ickTitle, lm::ickPassword, lm::ickNotes},
                                    [](const lm::TLmImportNode&) {});
                 }) &&
         ok;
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
