// The agent program's start: from the spawn of TervaLmAgent to the websocket server accepting
// a connection on one of its ports, with a 10,000-item vault as the open vault. Run under
// xvfb-run from bin/. Fails when the best of three starts takes 500 ms or more.
//
// Usage: bench_agent_start
#include "agent/server/uLmAgent4.h"
#include "foundation/uRandom.h"
#include "foundation/uSettings.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat4.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <cstdio>

namespace {

bool AnyPortAccepts()
{
    for (quint16 port : lm::kAgent4Ports) {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        if (socket.waitForConnected(20))
            return true;
    }
    return false;
}

class TBenchKeychain : public lm::TKeychain
{
  public:
    explicit TBenchKeychain(const QString& path) { m_path = path; }
};

bool MakeVault(const QString& folder, int items)
{
    QDir().mkpath(folder + "/default");
    QFile::copy(lm::TKeychainFormat4::TemplateProfilePath(), folder + "/default/profile.js");
    const lm::ISecureStringW password = lm::NewSecureStringW(u"bench password");
    TBenchKeychain host(folder);
    lm::TKeychainFormat4 format(&host);
    format.CreateVault(folder, password);
    if (!format.Unlock(password) || !format.BeginBatch())
        return false;
    for (int i = 0; i < items; ++i)
        if (!format.CreateItem(lm::TLmNewItem{.Kind = 1,
                                              .Uuid = lm::NewUUID().toLatin1(),
                                              .Created = 100,
                                              .Updated = 200,
                                              .Title = QStringLiteral("Login %1").arg(i),
                                              .Urls = QStringLiteral("https://site%1.org/").arg(i),
                                              .Details = lm::NewSecureStringA(QByteArray("{}"))}))
            return false;
    return format.CommitBatch();
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Bench.lmvault"));
    if (!MakeVault(folder, 10000)) {
        std::fprintf(stderr, "cannot make the vault\n");
        return 1;
    }
    lm::WriteSettingString(lm::siLocation, folder);
    lm::WriteSettingBool(lm::siAgentActive, true);
    lm::WriteSettingBool(lm::siAutoUpdate, false);
    if (AnyPortAccepts()) {
        std::fprintf(stderr, "an agent already listens\n");
        return 1;
    }
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/TervaLmAgent");
    qint64 best = 1'000'000;
    for (int run = 0; run < 3; ++run) {
        QProcess agent;
        QElapsedTimer timer;
        timer.start();
        agent.start(program, {QStringLiteral("-no-update")});
        while (!AnyPortAccepts() && timer.elapsed() < 10000)
            ;
        const qint64 ms = timer.elapsed();
        best = std::min(best, ms);
        std::printf("start %d: %lld ms\n", run + 1, static_cast<long long>(ms));
        agent.terminate();
        agent.waitForFinished(5000);
    }
    std::printf("agent start to listening, 10,000 items: best %lld ms (target < 500 ms)\n",
                static_cast<long long>(best));
    return best < 500 ? 0 : 1;
}
