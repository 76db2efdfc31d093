// The agent program's start: from the spawn of TervaLmAgent to the websocket server accepting
// a connection on one of its ports, with a 10,000-item vault as the open vault, against the bare
// operation, the spawn of a bare Qt program (lm_bare_listener) that makes its application object
// and listens on the same ports, in pairs of alternating order. Run from bin/; with no display
// both programs run on the offscreen platform. Fails when the median of the pairs' ratios is
// above its budget.
//
// Usage: bench_agent_start
#include "agent/server/uLmAgent4.h"
#include "foundation/uRandom.h"
#include "foundation/uSettings.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat4.h"

#include "bench/BenchTiming.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kPairs = 11;
constexpr int kGiveUpMs = 10000;
// Seven runs on a loaded 8-core machine gave 2.22 to 2.77 offscreen, one under Xvfb 1.37 (where
// the display connection weighs on both alike); the budget is about a third above the highest.
constexpr double kBudget = 3.7;

bool AnyPortAccepts()
{
    for (quint16 port : lm::kAgent4Ports) {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        // A port in the range the system hands out may be given to this very socket, which then
        // meets itself: that is no listener.
        if (socket.waitForConnected(20) && socket.localPort() != socket.peerPort())
            return true;
    }
    return false;
}

// Milliseconds from the spawn of the program to a port accepting; -1 when none does in time.
double MsToListening(const QString& program, const QStringList& arguments)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    child.start(program, arguments);
    bool listening = false;
    while (!(listening = AnyPortAccepts()) && timer.elapsed() < kGiveUpMs &&
           child.state() != QProcess::NotRunning)
        QThread::usleep(200);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    child.terminate();
    if (!child.waitForFinished(5000)) {
        child.kill();
        child.waitForFinished(5000);
    }
    return listening ? ms : -1;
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
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The agent's settings, its one-instance lock and its windows' sockets of this run only.
    QTemporaryDir config;
    QTemporaryDir runtime;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Bench.lmvault"));
    if (!MakeVault(folder, 10000)) {
        std::fprintf(stderr, "cannot make the vault\n");
        return 2;
    }
    lm::WriteSettingString(lm::siLocation, folder);
    lm::WriteSettingBool(lm::siAgentActive, true);
    lm::WriteSettingBool(lm::siAutoUpdate, false);
    if (AnyPortAccepts()) {
        std::fprintf(stderr, "an agent already listens\n");
        return 2;
    }
    const QString bin = QCoreApplication::applicationDirPath();
    const QString agent = bin + QStringLiteral("/TervaLmAgent");
    const QString bare = bin + QStringLiteral("/lm_bare_listener");
    QStringList ports;
    for (quint16 port : lm::kAgent4Ports)
        ports << QString::number(port);
    std::vector<double> agents;
    std::vector<double> bares;
    for (int pair = 0; pair < kPairs; ++pair) {
        double a = -1;
        double b = -1;
        if (pair % 2 == 0) {
            a = MsToListening(agent, {QStringLiteral("-no-update")});
            b = MsToListening(bare, ports);
        } else {
            b = MsToListening(bare, ports);
            a = MsToListening(agent, {QStringLiteral("-no-update")});
        }
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "%s did not listen within %d ms\n", a < 0 ? "the agent" : "the bare program",
                         kGiveUpMs);
            return 2;
        }
        std::printf("start %d: %.0f ms (bare %.0f ms)\n", pair + 1, a, b);
        agents.push_back(a);
        bares.push_back(b);
    }
    const lm::bench::TPairRatio pairs = lm::bench::PairRatioOf(agents, bares);
    std::printf("agent start to listening, 10,000 items: best %.0f ms, median %.0f ms\n",
                *std::min_element(agents.begin(), agents.end()), pairs.SubjectMs);
    std::printf("bare Qt program to listening: median %.0f ms; ratio %.2f (median of %d pairs' ratios in "
                "alternating order, budget %.1f)\n",
                pairs.BareMs, pairs.Ratio, kPairs, kBudget);
    return pairs.Ratio <= kBudget ? 0 : 1;
}
