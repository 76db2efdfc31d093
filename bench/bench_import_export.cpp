// The CSV export of 10,000 logins from a tervakeychain vault (the logins collected with their
// details, the text built and written) and the import of that file back through the
// delimited-text reader (header, load, every record). The vault is made in one batch in a
// temporary folder first. Each must take under 2 s; exit status 1 when one does not. A last row
// reads one file whose quoted values hold many line breaks, against python's csv module on the
// same file (the ratio must stay under 1.6).
//
// Usage: bench_import_export [logins]
#include "foundation/uRandom.h"
#include "foundation/uSecureString.h"
#include "integration/uExport.h"
#include "integration/uImportCSV.h"
#include "vault/uKeychain.h"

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

void MakeVault(lm::TKeychain& vault, const QString& folder, int n)
{
    const QString source = QCoreApplication::applicationDirPath() + QStringLiteral("/LM3TKF");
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
        const QByteArray details =
            QStringLiteral(R"({"notesPlain":"note \"%1\"\nsecond line","fields":[)"
                           R"({"designation":"username","name":"u","value":"user%1@example.com"},)"
                           R"({"designation":"password","name":"p","value":"Pass\\%1-Xq9!"}]})")
                .arg(i)
                .toUtf8();
        const QByteArray uuid = lm::NewUUID().toLatin1();
        if (!format.CreateItem(lm::TLmNewItem{.Kind = 1,
                                              .Uuid = uuid,
                                              .Created = 1500000000 + i,
                                              .Updated = 1500000000 + i,
                                              .Title = QStringLiteral("Site, %1").arg(i),
                                              .Urls = QStringLiteral("https://site%1.example/").arg(i),
                                              .Autosubmit = "default",
                                              .Details = lm::NewSecureStringA(QByteArrayView(details))}) ||
            !format.CommitItem(uuid))
            throw std::runtime_error("an item could not be written");
    }
    if (!batch.Commit())
        throw std::runtime_error("the vault's items could not be written");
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

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    const int n = argc > 1 ? std::atoi(argv[1]) : 10000;
    QTemporaryDir dir;
    lm::TKeychain vault;
    std::printf("making a vault of %d logins ...\n", n);
    std::fflush(stdout);
    const double made =
        lm::bench::Ms([&] { MakeVault(vault, dir.filePath(QStringLiteral("Bench.tervakeychain")), n); });
    std::printf("  made in %.1f s\n", made / 1000);

    const QString file = dir.filePath(QStringLiteral("logins.csv"));
    int exported = 0;
    const double exportMs = lm::bench::Ms([&] {
        const std::vector<lm::TLmExportLogin> logins = lm::CollectExportLogins(vault, nullptr);
        exported = int(logins.size());
        if (!lm::WriteExportFile(file, lm::DelimitedExportText(logins, u',')->Text().view()))
            throw std::runtime_error("the export could not be written");
    });
    int imported = 0;
    const double importMs = lm::bench::Ms([&] {
        lm::TLmImportCSV csv(file);
        const quint8 kinds[] = {lm::ickTitle, lm::ickNotes, lm::ickUserName, lm::ickPassword, lm::ickURL};
        for (qsizetype i = 0; i < csv.Columns().size() && i < 5; ++i)
            csv.Columns()[i].Kind = kinds[i];
        csv.Load();
        lm::TLmImportNode node;
        while (csv.ReadRecord(node))
            imported += csv.IsFirstRow() || node.Fields.size() != 2 ? 0 : 1;
    });
    std::printf("CSV export of %d logins: %.0f ms (budget %.0f ms)\n", exported, exportMs, kBudgetMs);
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
    const bool ok =
        exported == n && imported == n && exportMs < kBudgetMs && importMs < kBudgetMs && ratio < 1.6;
    std::printf("%s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
