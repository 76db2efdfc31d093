// The agent base over its real server: connection kinds and searches, the connect handler's
// log lines, the lock on disconnect, modal brackets; and a python extension pairing with it.
#include "agent/server/uLmAuthStore.h"
#include "tests/agent/AgentTestSupport.h"
#include "tests/agent/PairingTestSupport.h"
#include "vault/uKeychain.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace lm {
namespace {

using test::TAgentLog;
using test::TRawClient;
using test::TTestAgent;
using test::WaitFor;

// The origin the raw test client sends.
constexpr const char16_t* kTestOrigins = u"chrome-extension://lockmere-test-extension-origin";

// Runs a test agent with a live local server and connects raw clients or a python process to it.
// Environment supplies the settings, command line, origin table and peer probe that each test
// varies, and the agent is enabled before its port is used. Results are read from the agent's
// connections, the captured log, the scripted UI and the exit code and output of the child
// process. Because connections open and close asynchronously, tests wait for the server's count to
// change before looking at it.
TAgentEnvironment Environment(const std::map<TSettingIndex, bool>& settings = {},
                              std::shared_ptr<IPeerProbe> probe = {})
{
    TAgentEnvironment environment;
    // Captures the map by value, since the default argument is gone once this function returns. A
    // setting missing from the map reads as false.
    environment.readSetting = [settings](TSettingIndex n) {
        const auto it = settings.find(n);
        return it != settings.end() && it->second;
    };
    environment.cmdLine = TLmCmdLine({"TervaLmAgent"});
    environment.origins = TOriginTable::FromText(kTestOrigins);
    // A null probe leaves the one the environment already has.
    if (probe)
        environment.probe = std::move(probe);
    return environment;
}

TEST(LmAgent, KindsAndSearchesGoNewestFirst)
{
    test::TScriptedUi ui;
    TTestAgent agent(Environment(), &ui);
    agent.SetEnabled(true);
    TRawClient first(agent.Server()->Port());
    ASSERT_TRUE(first.Open());
    TRawClient second(agent.Server()->Port());
    ASSERT_TRUE(second.Open());
    // Never calls Open, so it counts as a connection while its browser stays unknown.
    TRawClient pending(agent.Server()->Port());
    ASSERT_TRUE(WaitFor([&] { return agent.Server()->Count() == 3; }));
    TWebSocketConnection* older = agent.Server()->Connection(0);
    TWebSocketConnection* newer = agent.Server()->Connection(1);
    TWebSocketConnection* waiting = agent.Server()->Connection(2);
    // Both opened clients are Chrome; the answer is the one at index 1, so the search runs from
    // the newest end.
    EXPECT_EQ(agent.FindConnectionByKind(bkChrome), newer);
    EXPECT_EQ(agent.ConnectionKind(waiting), bkUnknown);
    EXPECT_EQ(agent.BrowserName(waiting), "Unknown");
    EXPECT_EQ(agent.BrowserName(older), "Chrome");
    EXPECT_EQ(agent.ConnectionKind(nullptr), bkUnknown);
    EXPECT_EQ(agent.FindConnectionByKind(bkFirefox), nullptr);

    older->SetBrowserWindow(HWND(7));
    // Both connections get the same window, so only the search order can decide between them.
    newer->SetBrowserWindow(HWND(7));
    EXPECT_EQ(agent.FindConnectionByWindow(HWND(7)), newer);
    older->SetLastFilledItem("ITEM1");
    EXPECT_EQ(agent.FindConnectionByItem("ITEM1"), older);
    EXPECT_EQ(agent.FindConnectionByItem(""), nullptr);
    // A change of lock state makes the connections forget their last filled item, so the search
    // that just succeeded now finds nothing.
    agent.LockStateChanged();
    EXPECT_EQ(agent.FindConnectionByItem("ITEM1"), nullptr);
    EXPECT_EQ(agent.NewMessage().Text(), R"({"version":4,"payload":{}})");
}

TEST(LmAgent, TheOriginCheckFollowsTheVerifyOriginSwitch)
{
    for (const bool verify : {true, false}) {
        TAgentEnvironment environment = Environment();
        environment.origins = TOriginTable::FromText(u"chrome-extension://some-other-extension");
        // The first command line leaves the origin switch out, which shows that checking is the
        // default. The table lists only a different extension, so the client passes only when the
        // check is off.
        environment.cmdLine = TLmCmdLine({"TervaLmAgent", verify ? "-log-level=3" : "-verify-origin=0"});
        test::TScriptedUi ui;
        TTestAgent agent(std::move(environment), &ui);
        agent.SetEnabled(true);
        TRawClient client(agent.Server()->Port());
        ASSERT_TRUE(client.Open());
        ASSERT_TRUE(WaitFor([&] { return agent.Server()->Count() == 1; }));
        EXPECT_EQ(agent.CheckConnection(*agent.Server()->Connection(0)),
                  verify ? CheckResult(false, crUnknownBundle) : CheckResult(true, crNone));
    }
}

// Replaces one answer of the system probe, so every peer seems to belong to another user while the
// remaining checks stay as they are.
struct TOtherUserProbe final : TSystemPeerProbe
{
    bool IsProcessOfCurrentUser(DWORD) const override { return false; }
};

TEST(LmAgent, TheConnectHandlerLogsAcceptsAndDenials)
{
    // Declared ahead of both agents so that it outlives them. The inner block ends the accepting
    // agent and its client before the denying agent starts.
    TAgentLog log;
    test::TScriptedUi ui;
    {
        TTestAgent agent(Environment({{siVerifyCodeSignature, true}}), &ui);
        agent.SetEnabled(true);
        TRawClient client(agent.Server()->Port());
        ASSERT_TRUE(client.Open());
        EXPECT_TRUE(
            log.Mentions(QStringLiteral("Connecting to 127.0.0.1:%1").arg(client.Socket().localPort())));
    }
    TTestAgent agent(Environment({{siVerifyCodeSignature, true}}, std::make_shared<TOtherUserProbe>()), &ui);
    agent.SetEnabled(true);
    TRawClient client(agent.Server()->Port());
    // Read before the wait, because a Qt socket reports local port 0 once it has disconnected.
    const quint16 port = client.Socket().localPort();
    EXPECT_TRUE(client.WaitClosed());
    const QString denial = QStringLiteral("Denying connection from 127.0.0.1:%1").arg(port);
    // A regular expression passed to indexOf on a string list must match the whole line, hence the
    // leading wildcard for the log prefix. The address holds dots, so the text is escaped.
    const qsizetype reason = log.lines.indexOf(
        QRegularExpression(".*WARN.*" + QRegularExpression::escape(denial + ". Invalid user token.")));
    ASSERT_GE(reason, 0) << log.lines.join('\n').toStdString();
    // The reason comes first and the plain denial directly after it. value() gives an empty string
    // past the end, so a missing line fails the test instead of reading out of range.
    EXPECT_TRUE(log.lines.value(reason + 1).endsWith(denial));
    EXPECT_EQ(agent.Server()->Count(), 0);
}

TEST(LmAgent, DisconnectLocksTheVaultOnlyWithSetting50)
{
    for (const bool lockOnDisconnect : {false, true}) {
        // The vault and both counters are captured by reference below, so they have to be declared
        // before the agent.
        TKeychain vault;
        int locks = 0;
        int vaultAsks = 0;
        TAgentEnvironment environment = Environment({{siLockOnDisconnect, lockOnDisconnect}});
        // Adds 1 only when the vault handed over is this very object.
        environment.lockVault = [&](TKeychain& v) { locks += &v == &vault; };
        test::TScriptedUi ui;
        // With the setting off the agent must not even ask for the vault, and when it does ask, it
        // must accept the cached one.
        TTestAgent agent(std::move(environment), &ui, [&](TLmCustomAgent&, bool fromCache) {
            ++vaultAsks;
            EXPECT_TRUE(fromCache);
            return &vault;
        });
        agent.SetEnabled(true);
        {
            // The end of this block destroys the client, and that is what disconnects it.
            TRawClient client(agent.Server()->Port());
            ASSERT_TRUE(client.Open());
        }
        ASSERT_TRUE(WaitFor([&] { return agent.Server()->Count() == 0; }));
        EXPECT_EQ(locks, lockOnDisconnect ? 1 : 0);
        EXPECT_EQ(vaultAsks, lockOnDisconnect ? 1 : 0);
    }
}

TEST(LmAgent, ModalWindowsAreBracketed)
{
    test::TScriptedUi ui;
    TTestAgent agent(Environment(), &ui);
    QStringList events;
    agent.SetOnBeginModal([&](TLmCustomAgent&) { events << "begin"; });
    agent.SetOnEndModal([&](TLmCustomAgent&) { events << "end"; });
    try {
        // The scope's destructor has to report the end while the exception unwinds; otherwise
        // "end" would be missing from the events.
        TModalScope scope(agent);
        throw std::runtime_error("the window failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(events, (QStringList{"begin", "end"}));
    EXPECT_EQ(agent.Vault(), nullptr);
}

struct TPeer
{
    // Stays -1 if the program did not start, and is also -1 after a crash or a kill, so 0 can only
    // mean a normal exit.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    qint64 pid = 0;
};

// Starts the program and waits up to 60 seconds for it, then collects its output. A program that
// cannot start yields the default TPeer.
TPeer RunExtension(const QString& program, const QStringList& args)
{
    QProcess process;
    process.start(program, args);
    TPeer peer;
    if (!process.waitForStarted(10000))
        return peer;
    // Saved now because QProcess gives 0 once the process has ended.
    peer.pid = process.processId();
    QSignalSpy finished(&process, &QProcess::finished);
    // Waiting on the spy runs the event loop, so the agent in this same process can serve the
    // child. A blocking waitForFinished here would leave the child without answers.
    if (!finished.wait(60000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    peer.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    peer.out = process.readAllStandardOutput();
    peer.err = process.readAllStandardError();
    return peer;
}

// Points the pairing store at a file in a temporary directory, so each test starts unpaired. The
// path is static state, so TearDown resets it for whatever runs next.
class RealExtension : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        TAuthStore::SetPath(m_dir.filePath("LMX4.auth"));
    }
    void TearDown() override { TAuthStore::SetPath({}); }
    QTemporaryDir m_dir;
};

TEST_F(RealExtension, APythonExtensionPairsProvesAndExchangesSealedEnvelopes)
{
    TAgentLog log;
    test::TScriptedUi ui;
    TTestAgent agent(Environment({{siVerifyCodeSignature, true}}), &ui);
    agent.SetEnabled(true);
    const TPeer peer = RunExtension(LM_PYTHON, {test::ScriptPath("lm_extension_peer.py"),
                                                QString::number(agent.Server()->Port()),
                                                QString::fromUtf16(kTestOrigins), "python-extension"});
    ASSERT_EQ(peer.exitCode, 0) << peer.out.toStdString() << log.lines.join('\n').toStdString();
    // The script prints the pid it learned, which must be that of the process started here.
    EXPECT_EQ(peer.out.trimmed(), "paired " + QByteArray::number(peer.pid));
    EXPECT_EQ(ui.shownCodes.size(), 1);
    EXPECT_EQ(ui.shownBrowser, "Chrome");
    EXPECT_EQ(agent.refusedMessages, 0);
    // Its connection's owner is the python process, as ss also says.
    EXPECT_EQ(agent.ownerPid, DWORD(peer.pid));
    // Skipped where ss is not installed. The trailing comma keeps pid 12 from matching 123.
    if (!QStandardPaths::findExecutable("ss").isEmpty()) {
        EXPECT_TRUE(agent.ssOutput.contains("pid=" + QByteArray::number(peer.pid) + ","))
            << agent.ssOutput.toStdString();
    }
}

// The owner judged when the connection came is kept for its messages only while no other
// program can hold the connection: once the paired extension starts one that inherits it, the
// next message is refused.
TEST_F(RealExtension, AMessageAfterAnotherProgramGotTheConnectionIsRefused)
{
    TAgentLog log;
    test::TScriptedUi ui;
    TTestAgent agent(Environment({{siVerifyCodeSignature, true}}), &ui);
    agent.SetEnabled(true);
    // The "handed" argument selects the script's hand-over run; its exit code and printed line
    // report how that went.
    const TPeer peer = RunExtension(LM_PYTHON, {test::ScriptPath("lm_extension_peer.py"), "handed",
                                                QString::number(agent.Server()->Port()),
                                                QString::fromUtf16(kTestOrigins), "python-extension"});
    ASSERT_EQ(peer.exitCode, 0) << peer.out.toStdString() << log.lines.join('\n').toStdString();
    EXPECT_EQ(peer.out.trimmed(), "refused once sleep held it");
    // Pairing and the sealed echo were served; the message after the hand-over was not.
    EXPECT_EQ(ui.shownCodes.size(), 1);
    EXPECT_EQ(agent.refusedMessages, 1);
    EXPECT_EQ(agent.ownerPid, 0u) << "no whoami was answered";
}

TEST_F(RealExtension, TheSameClientRunAsNobodyIsRefusedAsAnotherUser)
{
    const QString runuser = QStandardPaths::findExecutable("runuser");
    // Only root can switch to another user, so elsewhere the test is skipped rather than failed.
    if (::geteuid() != 0 || runuser.isEmpty())
        GTEST_SKIP() << "needs root and runuser to run a client as nobody";
    const test::TScriptForAnotherUser script(
        {QStringLiteral("lm_extension_peer.py"), QStringLiteral("ws_peer.py")});
    ASSERT_FALSE(script.Path().isEmpty());
    TAgentLog log;
    test::TScriptedUi ui;
    TTestAgent agent(Environment({{siVerifyCodeSignature, true}}), &ui);
    agent.SetEnabled(true);
    // The process started is runuser, so peer.pid is not compared here. In "refused" mode exit
    // code 0 means the script met the refusal it expected.
    const TPeer peer =
        RunExtension(runuser, {"-u", "nobody", "--", LM_PYTHON, script.Path(), "refused",
                               QString::number(agent.Server()->Port()), QString::fromUtf16(kTestOrigins)});
    ASSERT_EQ(peer.exitCode, 0) << peer.out.toStdString() << peer.err.toStdString();
    EXPECT_TRUE(log.Mentions(". Invalid user token.")) << log.lines.join('\n').toStdString();
    // The refusal comes before pairing, so the user is never shown a code.
    EXPECT_TRUE(ui.shownCodes.isEmpty());
}

} // namespace
} // namespace lm
