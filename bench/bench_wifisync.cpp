// One Wi-Fi synchronisation of an lmvault vault with the test suite's python phone on the
// loopback: the phone sends `--items=N` new items (1,000 by default) in one sync and asks for all
// N of ours. Prints the sync as the phone sees it (from sealing its request to the reply), the
// desktop's share of it (the time in the message handler), and that share against the bare
// operation, a new vault writing N new items in one batch and reading N items' contents, each
// pair on new vaults in alternating order. Fails when the median of the pairs' ratios is above
// its budget.
#include "foundation/uRandom.h"
#include "foundation/uSecureString.h"
#include "integration/uWiFiSyncMessages.h"
#include "integration/uWiFiSyncProtocol.h"
#include "integration/uWiFiSyncServer.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat4.h"

#include "bench/BenchTiming.h"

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
#include <string>
#include <vector>

namespace {

constexpr int kPairs = 5;
// Three runs on a loaded 8-core machine at 1,000 items gave 18.6 to 22.3; the budget is about a
// third above the highest, room for the load to fall unevenly on the two sides of a pair.
constexpr double kBudget = 30;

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

// The bare work: a new vault writing N new items in one batch and reading N items' contents.
double BareMs(int items)
{
    TEmptyVault bare;
    const auto start = std::chrono::steady_clock::now();
    const QList<QByteArray> written = CreateItems(*bare.Vault.GetFormat(), items);
    for (const QByteArray& uuid : written)
        if (!bare.Vault.GetItemContents(uuid))
            throw std::runtime_error("an item does not read back");
    return Ms(start);
}

struct TSync
{
    double SyncMs = 0;
    double DesktopMs = 0;
    double PhoneMs = 0;
    qsizetype Received = 0;
    qsizetype Stored = 0;
};

// One sync of a new vault of N items with a new phone run; throws when the phone fails.
TSync Sync(int items)
{
    TSync sync;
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
    server.SetMessageHandler([&](lm::ISyncConnection& connection, const QByteArray& text) {
        const auto begin = std::chrono::steady_clock::now();
        messages.HandleSyncMessage(&connection, text);
        sync.DesktopMs += Ms(begin);
    });
    if (!server.Start(QHostAddress::LocalHost))
        throw std::runtime_error("no port of the list is free");
    QProcess phone;
    const auto start = std::chrono::steady_clock::now();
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
    sync.PhoneMs = Ms(start);
    if (phone.exitCode() != 0)
        throw std::runtime_error("the phone failed:\n" + phone.readAllStandardError().toStdString());
    const QJsonObject out = QJsonDocument::fromJson(phone.readAllStandardOutput()).object();
    sync.Received = out.value(QLatin1String("titles")).toArray().size();
    sync.Stored = out.value(QLatin1String("updated")).toObject().size();
    sync.SyncMs = out.value(QLatin1String("sync_seconds")).toDouble() * 1000;
    return sync;
}

int Run(int argc, char** argv)
{
    int items = 1000;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--items=", 8) == 0)
            items = std::max(1, std::atoi(argv[i] + 8));
    QCoreApplication app(argc, argv);

    std::vector<double> syncs, desktops, phones, bares;
    bool allAcross = true;
    for (int pair = 0; pair < kPairs; ++pair) {
        if (pair % 2 == 1)
            bares.push_back(BareMs(items));
        const TSync sync = Sync(items);
        syncs.push_back(sync.SyncMs);
        desktops.push_back(sync.DesktopMs);
        phones.push_back(sync.PhoneMs);
        allAcross = allAcross && sync.Received == items && sync.Stored == items;
        if (pair % 2 == 0)
            bares.push_back(BareMs(items));
    }
    const lm::bench::TPairRatio share = lm::bench::PairRatioOf(desktops, bares);
    std::printf("items each way                  %d (%s), medians of %d pairs in alternating order\n", items,
                allAcross ? "all received and stored" : "NOT all went across", kPairs);
    std::printf("sync as the phone sees it       %8.0f ms\n", lm::bench::Median(syncs));
    std::printf("  desktop's share (all requests)%8.0f ms\n", share.SubjectMs);
    std::printf("whole phone run (with start-up) %8.0f ms\n", lm::bench::Median(phones));
    std::printf("bare batch write + read         %8.0f ms\n", share.BareMs);
    std::printf("ratio desktop share / bare      %8.2f (median of the pairs' ratios, budget %.0f)\n",
                share.Ratio, kBudget);
    std::printf("ratio sync / 10 s target        %8.2f (shown, not judged)\n",
                lm::bench::Median(syncs) / 10000);
    if (!allAcross) {
        std::fprintf(stderr, "not every item went across\n");
        return 1;
    }
    return share.Ratio <= kBudget ? 0 : 1;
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
