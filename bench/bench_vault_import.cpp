// Imports of N logins (default 10,000) on vaults in the temporary folder, on disk as a user's
// vault is:
// - a CSV file through the road File > Import takes (the column dialog answered, Yes to All,
//   the progress window, the folder watch off) into an empty vault of each format, against
//   keepassxc-cli importing a KeePass XML export of the same logins into a new database, in
//   three pairs of alternating order; the peer's cost is its import of N entries less its import
//   of none (process start and its cheapest key derivation, which an import into an unlocked
//   vault does not have). Rule: the median of the pairs' ratios is at most 1.0 in CPU and in
//   wall time. Without keepassxc-cli the peer is the bare batch write of the same items through
//   the format, and the ratio must stay under 1.2.
// - an interchange file into an empty tervakeychain vault, next to making the same items through
//   the item factories in one batch; the import must add under 20%.
// Exit status 1 when a rule fails. Runs from bin/, beside the template folders.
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

// The same logins written by the format itself in one batch: the least an import can do.
void BareBatch(lm::TKeychain& vault, int count)
{
    lm::TCloudKeychainFormat& format = *vault.GetFormat();
    lm::TKeychainBatch batch(format);
    for (int i = 0; i < count; ++i) {
        const lm::bench::TBenchLogin login = lm::bench::BenchLogin(i);
        const QByteArray details =
            QStringLiteral(
                R"({"notesPlain":%1,"fields":[{"designation":"username","name":"username","value":%2},)"
                R"({"designation":"password","name":"password","value":%3}]})")
                .arg(QString::fromUtf8(lm::bench::JsonQuoted(login.Notes)),
                     QString::fromUtf8(lm::bench::JsonQuoted(login.UserName)),
                     QString::fromUtf8(lm::bench::JsonQuoted(login.Password)))
                .toUtf8();
        const QByteArray uuid = lm::NewUUID().toLatin1();
        if (!format.CreateItem(lm::TLmNewItem{.Kind = 1,
                                              .Uuid = uuid,
                                              .Created = 1500000000,
                                              .Updated = 1500000000,
                                              .Title = login.Title,
                                              .Urls = login.Url,
                                              .Autosubmit = "default",
                                              .Details = lm::NewSecureStringA(QByteArrayView(details))}) ||
            !format.CommitItem(uuid))
            throw std::runtime_error("a bare item failed");
    }
    if (!batch.Commit())
        throw std::runtime_error("the bare batch failed");
}

bool CsvRoad(const QTemporaryDir& dir, int count, int kind, const char* name)
{
    const QString csv = dir.filePath(QStringLiteral("logins.csv"));
    const QString peer = lm::bench::KeePassXCProgram();
    const QString xml = dir.filePath(QStringLiteral("logins.xml"));
    const QString emptyXml = dir.filePath(QStringLiteral("empty.xml"));
    const QString kdbx = dir.filePath(QStringLiteral("peer.kdbx"));
    const QString folder = dir.filePath(QStringLiteral("import"));
    int imported = 0;
    const lm::bench::TCostPairs pairs = lm::bench::CostPairs(
        3,
        [&] {
            const std::unique_ptr<lm::TKeychain> vault = FreshVault(folder, kind);
            return lm::bench::Cost([&] { imported = ImportCsvAsTheWindowDoes(*vault, csv); });
        },
        [&] {
            if (!peer.isEmpty())
                return lm::bench::PeerImport(peer, xml, kdbx) - lm::bench::PeerImport(peer, emptyXml, kdbx);
            const std::unique_ptr<lm::TKeychain> vault = FreshVault(folder, kind);
            return lm::bench::Cost([&] { BareBatch(*vault, count); });
        });
    const double cpu = pairs.Cpu, wall = pairs.Wall;
    const double limit = peer.isEmpty() ? 1.2 : 1.0;
    std::printf("CSV import of %d logins into %s (%d imported), last pair:\n", count, name, imported);
    lm::bench::PrintCost("File > Import of the CSV file", pairs.OursLast);
    lm::bench::PrintCost(peer.isEmpty() ? "bare batch write of the same items"
                                        : "keepassxc-cli import (less none)",
                         pairs.PeerLast);
    std::printf("  median ratio: CPU %.2f, wall %.2f (limit %.1f)\n", cpu, wall, limit);
    return imported == count && cpu <= limit && wall <= limit;
}

bool InterchangeRow(const QTemporaryDir& dir, int count)
{
    QByteArray text;
    for (int i = 0; i < count; ++i)
        text += Record(i) + '\n';
    const std::unique_ptr<lm::TKeychain> direct = FreshVault(dir.filePath(QStringLiteral("direct")), 0);
    const double directMs = lm::bench::Ms([&] {
        lm::TKeychainBatch batch(*direct->GetFormat());
        for (int i = 0; i < count; ++i) {
            const QByteArray n = QByteArray::number(i);
            lm::TLmLoginFactory factory(direct.get(), {},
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
    const std::unique_ptr<lm::TKeychain> imported = FreshVault(dir.filePath(QStringLiteral("lmif")), 0);
    int made = 0;
    const double importMs = lm::bench::Ms([&] {
        lm::TImportRun run(*imported, [](const QString&) { return lm::iaYesToAll; });
        run.ImportInterchange(text, dir.filePath(QStringLiteral("in.lmif")));
        made = run.Imported();
    });
    const double ratio = importMs / directMs;
    std::printf("interchange import of %d logins: direct factories %.0f ms, import %.0f ms (%d imported), "
                "import/direct %.3f (limit 1.2)\n",
                count, directMs, importMs, made, ratio);
    return made == count && ratio < 1.2;
}

int Run(int count)
{
    lm::SetVaultTemplateRoot(QFileInfo(lm::TKeychainFormat3::TemplateFolder()).path());
    QTemporaryDir dir;
    lm::bench::WriteOrThrow(dir.filePath(QStringLiteral("logins.csv")), LoginsCsv(count));
    lm::bench::WriteOrThrow(dir.filePath(QStringLiteral("logins.xml")), lm::bench::KeePassXml(count));
    lm::bench::WriteOrThrow(dir.filePath(QStringLiteral("empty.xml")), lm::bench::KeePassXml(0));
    if (lm::bench::KeePassXCProgram().isEmpty())
        std::printf(
            "keepassxc-cli is not installed: the CSV imports are judged against a bare batch write\n");
    bool ok = CsvRoad(dir, count, lm::LmVaultFormatKind, "lmvault");
    ok = CsvRoad(dir, count, 0, "tervakeychain") && ok;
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
        return Run(argc > 1 ? std::atoi(argv[1]) : 10000);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
}
