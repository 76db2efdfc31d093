// One Wi-Fi synchronisation of an lmvault vault with the test suite's python phone on the
// loopback: the phone sends `--items=N` new items (1,000 by default) in one sync and asks for all
// N of ours. Prints the sync as the phone sees it (from sealing its request to the reply), the
// desktop's share of it (the time in the message handler), and, as the ratio to compare across
// machines, that share against the same vault writing N new items in one batch and reading N
// items' contents. Fails when the sync takes 10 s or more.
#include "foundation/uRandom.h"
#include "foundation/uSecureString.h"
#include "integration/uWiFiSyncMessages.h"
#include "integration/uWiFiSyncProtocol.h"
#include "integration/uWiFiSyncServer.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat4.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

constexpr double kTargetSeconds = 10.0;

lm::ISecureStringW Password()
{
    return lm::NewSecureStringW(QStringView(u"correct horse battery staple"));
}

void CopyTree(const QString& from, const QString& to)
{
    QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = to + file.mid(from.size());
        QDir().mkpath(QFileInfo(target).path());
        QFile::copy(file, target);
    }
}

// The template folder lies beside the programs in bin/.
QString TemplateFolder()
{
    const QString programs = QCoreApplication::applicationDirPath();
    const QString here = programs + QStringLiteral("/LM4CKF");
    if (!QFileInfo(here).isDir())
        CopyTree(programs + QStringLiteral("/../bin/LM4CKF"), here);
    lm::TKeychainFormat4::SetTemplateFolder(here);
    return here;
}

QString FastTempTemplate()
{
    const QFileInfo shm(QStringLiteral("/dev/shm"));
    return (shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath()) +
           QStringLiteral("/lm_bench-XXXXXX");
}

struct TEmptyVault
{
    QTemporaryDir Dir{FastTempTemplate()};
    lm::TKeychain Vault;

    TEmptyVault()
    {
        Vault.SetLockSound(nullptr);
        Vault.SetAgentLink(nullptr);
        const QString folder = Dir.filePath(QStringLiteral("Bench.lmvault"));
        QDir().mkpath(folder);
        CopyTree(TemplateFolder(), folder);
        lm::TKeychainFormat4 maker(&Vault);
        maker.CreateVault(folder, Password());
        Vault.Open(folder);
        if (!Vault.Unlock(Password()))
            throw std::runtime_error("the new vault does not unlock");
    }
};

QList<QByteArray> CreateItems(lm::TCloudKeychainFormat& format, int count)
{
    QList<QByteArray> uuids;
    lm::TKeychainBatch batch(format);
    for (int i = 0; i < count; ++i) {
        const QByteArray uuid = lm::NewUUID().toLatin1();
        const QByteArray details =
            QStringLiteral(R"({"fields":[{"designation":"password","value":"pw-%1"}]})").arg(i).toUtf8();
        if (!format.CreateItem(lm::TLmNewItem{.Kind = 1,
                                              .Uuid = uuid,
                                              .Created = 1000 + i,
                                              .Updated = 1000 + i,
                                              .Title = QStringLiteral("Bank account %1").arg(i),
                                              .Urls = QStringLiteral("https://site%1.example/").arg(i),
                                              .Autosubmit = "default",
                                              .Details = lm::NewSecureStringA(QByteArrayView(details))}) ||
            !format.CommitItem(uuid))
            throw std::runtime_error("an item could not be written");
        uuids << uuid;
    }
    if (!batch.Commit())
        throw std::runtime_error("the batch could not be written");
    return uuids;
}

double Ms(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

int Run(int argc, char** argv)
{
    int items = 1000;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--items=", 8) == 0)
            items = std::max(1, std::atoi(argv[i] + 8));
    QCoreApplication app(argc, argv);

    // The bare work: the vault writing N new items in one batch and reading N items' contents.
    TEmptyVault bare;
    auto start = std::chrono::steady_clock::now();
    const QList<QByteArray> written = CreateItems(*bare.Vault.GetFormat(), items);
    for (const QByteArray& uuid : written)
        if (!bare.Vault.GetItemContents(uuid))
            throw std::runtime_error("an item does not read back");
    const double bareMs = Ms(start);

    TEmptyVault synced;
    CreateItems(*synced.Vault.GetFormat(), items);
    const lm::ISecureStringW code = lm::NewSecureStringW(QStringLiteral("1234 5678 9012"));
    const lm::ISecureStringA key = lm::DerivePairingKey(code);
    lm::TWiFiSyncHost host;
    host.PairingKey = [&key] { return key; };
    // The window proves a typed password against the vault, so the phone gets the vault's own.
    host.AskMasterPassword = [](lm::ISecureStringW& password, const QString&) {
        password = Password();
        return true;
    };
    lm::TWiFiSyncMessages messages(synced.Vault, std::move(host));
    lm::TWiFiSyncServer server;
    double desktopMs = 0;
    server.SetMessageHandler([&](lm::ISyncConnection& connection, const QByteArray& text) {
        const auto begin = std::chrono::steady_clock::now();
        messages.HandleSyncMessage(&connection, text);
        desktopMs += Ms(begin);
    });
    if (!server.Start(QHostAddress::LocalHost)) {
        std::fprintf(stderr, "no port of the list is free\n");
        return 1;
    }
    QProcess phone;
    start = std::chrono::steady_clock::now();
    phone.start(QStringLiteral(LM_PYTHON),
                {QStringLiteral(LM_PHONE_SCRIPT), QString::number(server.Port()),
                 QStringLiteral("1234 5678 9012"), QStringLiteral("correct horse battery staple"),
                 QString::fromLatin1(lm::WiFiPairingSalt()), QStringLiteral("From the phone"),
                 QString::number(items)});
    QElapsedTimer timer;
    timer.start();
    while (phone.state() != QProcess::NotRunning && timer.elapsed() < 300000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        phone.waitForFinished(5);
    }
    const double phoneMs = Ms(start);
    if (phone.exitCode() != 0) {
        std::fprintf(stderr, "the phone failed:\n%s\n", phone.readAllStandardError().constData());
        return 1;
    }
    const QJsonObject out = QJsonDocument::fromJson(phone.readAllStandardOutput()).object();
    const qsizetype received = out.value(QLatin1String("titles")).toArray().size();
    const qsizetype stored = out.value(QLatin1String("updated")).toObject().size();
    const double syncMs = out.value(QLatin1String("sync_seconds")).toDouble() * 1000;
    std::printf("items each way                  %d (received %lld, stored %lld)\n", items,
                static_cast<long long>(received), static_cast<long long>(stored));
    std::printf("sync as the phone sees it       %8.0f ms\n", syncMs);
    std::printf("  desktop's share (all requests)%8.0f ms\n", desktopMs);
    std::printf("whole phone run (with start-up) %8.0f ms\n", phoneMs);
    std::printf("bare batch write + read         %8.0f ms\n", bareMs);
    std::printf("ratio desktop share / bare      %8.2f\n", desktopMs / bareMs);
    std::printf("ratio sync / %.0f s target       %8.2f\n", kTargetSeconds, syncMs / (kTargetSeconds * 1000));
    if (received != items || stored != items) {
        std::fprintf(stderr, "not every item went across\n");
        return 1;
    }
    return syncMs < kTargetSeconds * 1000 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_wifisync: %s\n", e.what());
        return 2;
    }
}
