// Imports of N logins (default 10,000) on vaults in the temporary folder, on disk as a user's
// vault is:
// - a CSV file through the road File > Import takes (the column dialog answered, Yes to All,
//   the progress window, the folder watch off) into an empty vault of each format, against the
//   plain reference of the same work (bench/import_reference.py: python's csv reader, the same
//   seals of each login, one write per file the vault gains and one flush), in five pairs of
//   alternating order at N and at a tenth of it. Rule: the median of the pairs' ratios at N is at
//   most 0.8 in CPU and in wall time. The session's first import is shown on its own.
// - an interchange file into an empty tervakeychain vault, next to making the same items through
//   the item factories in one batch, in three pairs of alternating order; the import must add
//   under 20% (the median of the pairs' wall-time ratios).
// Exit status 1 when a rule fails. Runs from bin/, beside the template folders.
//
// Usage: bench_vault_import [records [lmvault|tervakeychain]] (one format: its CSV row alone)
#include "bench/BenchPeer.h"
#include "bench/BenchTiming.h"
#include "foundation/uDirectoryWatch.h"
#include "foundation/uRandom.h"
#include "foundation/uSecureString.h"
#include "integration/uImportSource.h"
#include "shell/fColumns.h"
#include "shell/uImportLoop.h"
#include "shell/uNewVault.h"
#include "ui/fProgressDlg.h"
#include "vault/uItemFactory.h"
#include "vault/uItems.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat.h"
#include "vault/uKeychainFormat3.h"
#include "vault/uKeychainFormat4.h"
#include "vault/uVaultFolder.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace {

using lm::bench::TCost;

lm::ISecureStringW Password()
{
    return lm::NewSecureStringW(QStringView(u"bench password"));
}

QByteArray Record(int i)
{
    const QByteArray n = QByteArray::number(i);
    return "{\"uuid\":\"" + n.rightJustified(32, '0') +
           "\",\"typeName\":\"webforms.WebForm\",\"title\":\"Site " + n + "\",\"location\":\"https://site" +
           n +
           ".example/\",\"secureContents\":{\"fields\":[{\"designation\":"
           "\"username\",\"name\":\"u\",\"value\":\"user" +
           n +
           "\"},{\"designation\":\"password\",\"name\":\"p\","
           "\"value\":\"secret-" +
           n + "\"}]}}";
}

QByteArray CsvQuoted(const QString& value)
{
    return '"' + value.toUtf8().replace('"', "\"\"") + '"';
}

QByteArray LoginsCsv(int count)
{
    QByteArray csv = "title,username,password,url,notes\n";
    for (int i = 0; i < count; ++i) {
        const lm::bench::TBenchLogin login = lm::bench::BenchLogin(i);
        csv += CsvQuoted(login.Title) + ',' + CsvQuoted(login.UserName) + ',' + CsvQuoted(login.Password) +
               ',' + CsvQuoted(login.Url) + ',' + CsvQuoted(login.Notes) + '\n';
    }
    return csv;
}

std::unique_ptr<lm::TKeychain> FreshVault(const QString& folder, int kind)
{
    QDir(folder + lm::VaultFolderExtension(kind)).removeRecursively();
    auto vault = std::make_unique<lm::TKeychain>();
    vault->SetLockSound(nullptr);
    vault->SetAgentLink(nullptr);
    const QString made = lm::CreateVaultFolder(*vault, lm::FormatClassOfKind(kind), folder, Password());
    vault->Open(made);
    if (!vault->Unlock(Password()))
        throw std::runtime_error("the bench vault does not unlock");
    return vault;
}

// The column dialog answered as a user answers it: each list set to its column, then OK.
void AnswerColumnDialog()
{
    auto* dialog = qobject_cast<lm::TFrmColumns*>(QApplication::activeModalWidget());
    if (!dialog)
        return;
    const char* lists[] = {"cboTitle", "cboUserName", "cboPassword", "cboLocation", "cboDescription"};
    for (int column = 0; column < 5; ++column)
        dialog->findChild<QComboBox*>(QString::fromLatin1(lists[column]))->setCurrentIndex(column);
    dialog->btnOK->click();
}

// What File > Import does with a CSV file once it is chosen.
int ImportCsvAsTheWindowDoes(lm::TKeychain& vault, const QString& csv)
{
    QTimer answer;
    answer.callOnTimeout(&AnswerColumnDialog);
    answer.start(0);
    const std::unique_ptr<lm::ILmImportSource> source = lm::OpenImportSource(nullptr, csv, 1);
    answer.stop();
    if (!source)
        throw std::runtime_error("the CSV file did not open");
    std::unique_ptr<lm::TFrmProgressDlg> progress;
    lm::TImportRun run(vault, [](const QString&) { return lm::iaYesToAll; });
    run.OnProgress = [&](int imported) {
        const QString text = QStringLiteral("Please wait while we import %1 item(s)...").arg(imported);
        if (!progress)
            progress = lm::ShowProgressDlg(nullptr, text, false);
        else
            progress->SetMessage(text);
    };
    const bool watching = lm::DirectoryWatch().Active();
    lm::DirectoryWatch().SetActive(false);
    run.ImportLogins(*source);
    lm::DirectoryWatch().SetActive(watching);
    return run.Imported();
}

// The plain reference: python's csv reader, the same seals and one write per file the vault
// gains, timed by the script itself so that the interpreter's start is left out.
TCost ReferenceImport(const QString& csv, const QString& folder, int kind)
{
    QDir(folder).removeRecursively();
    QByteArray output;
    lm::bench::RunChild(
        QStringLiteral(LM_PYTHON),
        {QStringLiteral(LM_BENCH_DIR "/import_reference.py"),
         kind == lm::LmVaultFormatKind ? QStringLiteral("lmvault") : QStringLiteral("tervakeychain"), csv,
         folder},
        {}, &output);
    const QList<QByteArray> figures = output.trimmed().split(' ');
    if (figures.size() != 2)
        throw std::runtime_error("the reference import printed no figures");
    return {figures[0].toDouble(), figures[1].toDouble()};
}

struct TCsvFigures
{
    lm::bench::TCostPairs Pairs;
    TCost First;
    int Imported = 0;
};

TCsvFigures CsvPairs(const QTemporaryDir& dir, const QString& csv, int kind, int pairs)
{
    const QString folder = dir.filePath(QStringLiteral("import"));
    const QString reference = dir.filePath(QStringLiteral("reference"));
    TCsvFigures figures;
    const auto ours = [&] {
        const std::unique_ptr<lm::TKeychain> vault = FreshVault(folder, kind);
        return lm::bench::Cost([&] { figures.Imported = ImportCsvAsTheWindowDoes(*vault, csv); });
    };
    figures.Pairs = lm::bench::CostPairs(pairs, ours, [&] { return ReferenceImport(csv, reference, kind); });
    return figures;
}

// The session's first import (the column dialog, the progress window and the import road met
// for the first time) is shown on its own; the pairs judge the imports after it.
bool CsvRoad(const QTemporaryDir& dir, int count, int kind, const char* name, TCost first)
{
    const QString small = dir.filePath(QStringLiteral("small.csv"));
    const QString large = dir.filePath(QStringLiteral("logins.csv"));
    const TCsvFigures tenth = CsvPairs(dir, small, kind, 5);
    const TCsvFigures whole = CsvPairs(dir, large, kind, 5);
    constexpr double limit = 0.8;
    std::printf("CSV import of %d logins into %s (%d imported), medians of 5 pairs against the reference "
                "(python csv, the same seals, one write per file, one flush):\n",
                count, name, whole.Imported);
    if (first.WallMs > 0)
        lm::bench::PrintCost("first import of the session", first);
    lm::bench::PrintCost("File > Import of the CSV file", whole.Pairs.OursLast);
    lm::bench::PrintCost("reference import", whole.Pairs.PeerLast);
    std::printf("  ratio at %d: CPU %.2f, wall %.2f; at %d: CPU %.2f, wall %.2f (limit %.1f)\n", count,
                whole.Pairs.Cpu, whole.Pairs.Wall, count / 10, tenth.Pairs.Cpu, tenth.Pairs.Wall, limit);
    std::printf("  growth per tenfold: ours %.1f CPU, %.1f wall; reference %.1f CPU, %.1f wall\n",
                whole.Pairs.OursLast.CpuMs / tenth.Pairs.OursLast.CpuMs,
                whole.Pairs.OursLast.WallMs / tenth.Pairs.OursLast.WallMs,
                whole.Pairs.PeerLast.CpuMs / tenth.Pairs.PeerLast.CpuMs,
                whole.Pairs.PeerLast.WallMs / tenth.Pairs.PeerLast.WallMs);
    return whole.Imported == count && whole.Pairs.Cpu <= limit && whole.Pairs.Wall <= limit;
}

bool InterchangeRow(const QTemporaryDir& dir, int count)
{
    QByteArray text;
    for (int i = 0; i < count; ++i)
        text += Record(i) + '\n';
    const auto direct = [&] {
        const std::unique_ptr<lm::TKeychain> vault = FreshVault(dir.filePath(QStringLiteral("direct")), 0);
        return lm::bench::Cost([&] {
            lm::TKeychainBatch batch(*vault->GetFormat());
            for (int i = 0; i < count; ++i) {
                const QByteArray n = QByteArray::number(i);
                lm::TLmLoginFactory factory(vault.get(), {},
                                            QString::fromLatin1("https://site" + n + ".example/"),
                                            QString::fromLatin1("Site " + n));
                factory.Item()->SetDetailsJSON(lm::NewSecureStringA(
                    "{\"fields\":[{\"designation\":\"username\",\"name\":\"u\",\"value\":\"user" + n +
                    "\"},{\"designation\":\"password\",\"name\":\"p\",\"value\":\"secret-" + n + "\"}]}"));
                factory.Item()->Save();
                if (!factory.Commit())
                    throw std::runtime_error("a direct item failed");
            }
            if (!batch.Commit())
                throw std::runtime_error("the direct batch failed");
        });
    };
    int made = 0;
    const auto imported = [&] {
        const std::unique_ptr<lm::TKeychain> vault = FreshVault(dir.filePath(QStringLiteral("lmif")), 0);
        return lm::bench::Cost([&] {
            lm::TImportRun run(*vault, [](const QString&) { return lm::iaYesToAll; });
            run.ImportInterchange(text, dir.filePath(QStringLiteral("in.lmif")));
            made = run.Imported();
        });
    };
    const lm::bench::TCostPairs pairs = lm::bench::CostPairs(3, imported, direct);
    std::printf("interchange import of %d logins (%d imported) against the item factories in one batch, "
                "medians of 3 pairs: import %.0f ms, direct %.0f ms (last pair); ratio wall %.3f, CPU %.3f "
                "(limit 1.2 in wall time)\n",
                count, made, pairs.OursLast.WallMs, pairs.PeerLast.WallMs, pairs.Wall, pairs.Cpu);
    return made == count && pairs.Wall < 1.2;
}

int Run(int count, const QString& only)
{
    lm::SetVaultTemplateRoot(QFileInfo(lm::TKeychainFormat3::TemplateFolder()).path());
    QTemporaryDir dir;
    lm::bench::WriteOrThrow(dir.filePath(QStringLiteral("logins.csv")), LoginsCsv(count));
    lm::bench::WriteOrThrow(dir.filePath(QStringLiteral("small.csv")), LoginsCsv(count / 10));
    const int firstKind = only == u"tervakeychain" ? 0 : lm::LmVaultFormatKind;
    const TCost first = [&] {
        const std::unique_ptr<lm::TKeychain> vault =
            FreshVault(dir.filePath(QStringLiteral("first")), firstKind);
        return lm::bench::Cost(
            [&] { ImportCsvAsTheWindowDoes(*vault, dir.filePath(QStringLiteral("logins.csv"))); });
    }();
    bool ok = true;
    if (only.isEmpty() || only == u"lmvault")
        ok = CsvRoad(dir, count, lm::LmVaultFormatKind, "lmvault", first) && ok;
    if (only.isEmpty() || only == u"tervakeychain")
        ok = CsvRoad(dir, count, 0, "tervakeychain", firstKind == 0 ? first : TCost{}) && ok;
    if (only.isEmpty())
        ok = InterchangeRow(dir, count) && ok;
    std::printf("%s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    // A benchmark runs on machines without a display; the import road needs only a widget
    // application, never a screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    try {
        return Run(argc > 1 ? std::atoi(argv[1]) : 10000,
                   argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
}
