// The host program between a python browser and the agent: pairing through it, the agent
// restarted under a paired extension, and the round trip of a 10 KB message.
#include "agent/app/uLog.h"
#include "agent/server/uLmAgentNM.h"
#include "agent/server/uLmAuthStore.h"
#include "foundation/uJSON.h"
#include "tests/agent/NMTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

using namespace lm;
using namespace lm::test;

namespace {

const QString kHostProgram = QFileInfo(QStringLiteral(LM_NM_HOST)).canonicalFilePath();

class NMHost : public NMSession
{
  protected:
    void SetUp() override
    {
        NMSession::SetUp();
        TAuthStore::SetPath(Root() + QStringLiteral("/LMX4.auth"));
        TLmLog::Reset();
        TLmLog::SetSink([this](const QString& line) {
            const std::lock_guard guard(m_logLock);
            m_log.append(line);
        });
    }
    void TearDown() override
    {
        agent.reset();
        TLmLog::Reset();
        TAuthStore::SetPath({});
    }
    // The chain as it runs: our host under python, which stands in for a signed Chrome.
    void Make()
    {
        TAgentNMServices services;
        services.probe = TNMProcessProbe::System(QString());
        services.probe.isHostSigned = [](const QString& path) { return path == kHostProgram; };
        services.probe.isBrowserSigned = [](const QString& path, quint8 kind) {
            return kind == bkChrome && QFileInfo(path).fileName().startsWith(u"python3");
        };
        services.actions = [](TLmAgentNM& a, TNMConnection& c, QByteArrayView action,
                              const TJSONObject* payload) {
            if (action != "echo")
                return false;
            TLmMessage message = a.NewMessage();
            message.SetPathString({"payload", "text"}, 1, ReadJSONString(payload, "text"));
            a.SendMessageObject(c, QStringLiteral("echoed"), message);
            return true;
        };
        TAgentEnvironment environment;
        environment.readSetting = [](TSettingIndex n) { return n == siVerifyCodeSignature; };
        agent = std::make_unique<TLmAgentNM>(nullptr, nullptr, std::move(services), environment);
        agent->SetActive(true);
        ASSERT_TRUE(agent->IsActive());
    }
    bool Logged(const QString& part)
    {
        const std::lock_guard guard(m_logLock);
        for (const QString& line : m_log)
            if (line.contains(part))
                return true;
        return false;
    }
    void StartPeer(QProcess& peer, const QStringList& scenario)
    {
        peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        peer.start(QStringLiteral(LM_PYTHON), QStringList{ScriptPath(QStringLiteral("nm_browser_peer.py")),
                                                          kHostProgram, QStringLiteral("ext-host-1")}
                                                  << scenario);
        ASSERT_TRUE(peer.waitForStarted());
    }
    QByteArray WaitForLine(QProcess& peer, QByteArrayView prefix, int timeoutMs = 20000)
    {
        QByteArray line;
        WaitUntil(
            [&] {
                while (peer.canReadLine()) {
                    line = peer.readLine().trimmed();
                    if (line.startsWith(prefix))
                        return true;
                    ADD_FAILURE() << line.toStdString();
                }
                return peer.state() == QProcess::NotRunning && !peer.canReadLine();
            },
            timeoutMs);
        return line.startsWith(prefix) ? line : QByteArray();
    }

    std::unique_ptr<TLmAgentNM> agent;

  private:
    std::mutex m_logLock;
    QStringList m_log;
};

TEST_F(NMHost, PairedExtensionSurvivesAnAgentRestart)
{
    ASSERT_FALSE(kHostProgram.isEmpty());
    Make();
    QProcess peer;
    StartPeer(peer, {QStringLiteral("restart")});
    ASSERT_EQ(WaitForLine(peer, "paired"), "paired");
    EXPECT_TRUE(Logged(QStringLiteral("LMX version: 4.7.1.")));
    EXPECT_NE(agent->FindConnectionByKind(bkChrome), nullptr);
    // A new agent knows the extension only from the record the host hands back.
    agent.reset();
    Make();
    peer.write("go\n");
    ASSERT_EQ(WaitForLine(peer, "done"), "done");
    ASSERT_TRUE(WaitUntil([&] { return peer.state() == QProcess::NotRunning; }));
    EXPECT_EQ(peer.exitCode(), 0);
    ASSERT_TRUE(WaitUntil([&] { return agent->ConnectionCount() == 0; }));
}

TEST_F(NMHost, AnswerOverOneMebibyteNeverReachesTheBrowser)
{
    Make();
    QProcess peer;
    StartPeer(peer, {QStringLiteral("big")});
    ASSERT_EQ(WaitForLine(peer, "done"), "done");
    ASSERT_TRUE(WaitUntil([&] { return peer.state() == QProcess::NotRunning; }));
    EXPECT_EQ(peer.exitCode(), 0);
}

TEST_F(NMHost, BenchmarkTenKilobyteRoundTrip)
{
    Make();
    QProcess peer;
    StartPeer(peer, {QStringLiteral("bench"), QStringLiteral("200")});
    const QByteArray median = WaitForLine(peer, "median", 60000);
    ASSERT_FALSE(median.isEmpty());
    std::printf("10 KB host round trip: %s\n", median.constData());
    RecordProperty("median", median.constData());
    EXPECT_EQ(WaitForLine(peer, "done"), "done");
    EXPECT_TRUE(WaitUntil([&] { return peer.state() == QProcess::NotRunning; }));
}

} // namespace
