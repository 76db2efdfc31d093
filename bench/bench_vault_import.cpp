// The import of an interchange file of N logins (default 10,000) into an empty tervakeychain
// vault with Yes to All, next to making the same items through the item factories directly in
// one batch (the cheapest honest way to make them), both in the same run on fresh vaults in
// /dev/shm where there is one. Rule (exit status 1
// when it fails): the import adds under 20% to the direct making. Runs from bin/, beside the template
// folders.
#include "foundation/uSecureString.h"
#include "shell/uImportLoop.h"
#include "shell/uNewVault.h"
#include "vault/uItemFactory.h"
#include "vault/uItems.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat.h"
#include "vault/uKeychainFormat3.h"

#include "bench/BenchTiming.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace {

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

// Memory-backed where there is /dev/shm, so that the figure is the program's work and not the
// shared disk's queue.
QString FastTempTemplate()
{
    const QFileInfo shm(QStringLiteral("/dev/shm"));
    return (shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath()) +
           QStringLiteral("/lm_bench-XXXXXX");
}

std::unique_ptr<lm::TKeychain> FreshVault(const QString& folder)
{
    auto vault = std::make_unique<lm::TKeychain>();
    vault->SetLockSound(nullptr);
    vault->SetAgentLink(nullptr);
    const QString made = lm::CreateVaultFolder(*vault, lm::FormatClassOfKind(0), folder, Password());
    vault->Open(made);
    if (!vault->Unlock(Password()))
        throw std::runtime_error("the bench vault does not unlock");
    return vault;
}

int Run(int count)
{
    lm::SetVaultTemplateRoot(QFileInfo(lm::TKeychainFormat3::TemplateFolder()).path());
    QTemporaryDir dir(FastTempTemplate());
    QByteArray text;
    for (int i = 0; i < count; ++i)
        text += Record(i) + '\n';
    const std::unique_ptr<lm::TKeychain> direct = FreshVault(dir.filePath(QStringLiteral("direct")));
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
    const std::unique_ptr<lm::TKeychain> imported = FreshVault(dir.filePath(QStringLiteral("import")));
    int made = 0;
    const double importMs = lm::bench::Ms([&] {
        lm::TImportRun run(*imported, [](const QString&) { return lm::iaYesToAll; });
        run.ImportInterchange(text, dir.filePath(QStringLiteral("in.lmif")));
        made = run.Imported();
    });
    const double ratio = importMs / directMs;
    std::printf("%d logins: direct factories %.0f ms, import %.0f ms (%d imported), import/direct %.3f\n",
                count, directMs, importMs, made, ratio);
    return made == count && ratio < 1.2 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    // A benchmark runs on machines without a display; the import loop needs only a widget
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
