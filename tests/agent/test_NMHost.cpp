// The host program between a python browser and the agent: pairing through it, the agent
// restarted under a paired extension, the round trip of a 10 KB message, and the actions of a
// paired extension over the pipe against a real vault and the stand-in form filler.
#include "agent/app/uLog.h"
#include "agent/server/uLmAgentNM.h"
#include "agent/server/uLmAuthStore.h"
#include "external/nmhost/uNMHost.h"
#include "foundation/uJSON.h"
#include "tests/agent/NMTestSupport.h"
#include "tests/agent/NullAgentDesktop.h"
#include "tests/agent/PickingPopup.h"
#include "tests/platform/PrivateRuntime.h"
#include "tests/support/TestSupport.h"
#include "tests/vault/LmVaultUnlocked.h"
#include "vault/uKeychain.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include <unistd.h>

using namespace lm;
using namespace lm::test;

namespace {

// The canonical path has its symbolic links resolved, because HostUnderPython compares it by plain
// equality. It is empty if the file does not exist.
const QString kHostProgram = QFileInfo(QStringLiteral(LM_NM_HOST)).canonicalFilePath();

// Only the peer's error output is forwarded to the test's own. Its standard output stays readable,
// since WaitForLine takes the peer's progress from there. A failed ASSERT leaves just this helper,
// not the calling test.
void StartPeer(QProcess& peer, const QStringList& scenario)
{
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peer.start(QStringLiteral(LM_PYTHON), QStringList{ScriptPath(QStringLiteral("nm_browser_peer.py")),
                                                      kHostProgram, QStringLiteral("ext-host-1")}
                                              << scenario);
    ASSERT_TRUE(peer.waitForStarted());
}

// Returns the first line that starts with prefix, whole and trimmed, or an empty array on timeout
// or when the peer ends without it. Every other line read on the way counts as a test failure and
// is printed, so callers must wait for lines in the order the peer writes them.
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
            // A peer that has exited and left no lines will say nothing more, so the wait ends
            // early instead of using up the timeout.
            return peer.state() == QProcess::NotRunning && !peer.canReadLine();
        },
        timeoutMs);
    // The wait can also end with an unexpected line still in the variable, so the prefix is
    // checked once more.
    return line.startsWith(prefix) ? line : QByteArray();
}

// The chain as it runs: our host under python, which stands in for a signed Chrome.
TNMProcessProbe HostUnderPython()
{
    // Everything but the two signature checks remains the system's own probe. The host passes only
    // by its exact path, and the browser only as Chrome with a file name such as python3.11.
    TNMProcessProbe probe = TNMProcessProbe::System(QString());
    probe.isHostSigned = [](const QString& path) { return path == kHostProgram; };
    probe.isBrowserSigned = [](const QString& path, quint8 kind) {
        return kind == bkChrome && QFileInfo(path).fileName().startsWith(u"python3");
    };
    return probe;
}

// The agent's log lines, gathered from whichever thread writes them.
class TLockedLog
{
  public:
    // A fresh log that gathers here until TLmLog::Reset.
    void Capture()
    {
        TLmLog::Reset();
        // The sink keeps a pointer to this object, so TLmLog::Reset must run before the object is
        // destroyed. Both fixtures do that in TearDown.
        TLmLog::SetSink([this](const QString& line) {
            const std::lock_guard guard(m_lock);
            m_lines.append(line);
        });
    }
    bool Mentions(const QString& part) const
    {
        const std::lock_guard guard(m_lock);
        return std::any_of(m_lines.begin(), m_lines.end(),
                           [&](const QString& l) { return l.contains(part); });
    }

  private:
    // Mutable so that the const Mentions can lock it.
    mutable std::mutex m_lock;
    QStringList m_lines;
};

// Runs the agent without a vault: its one extra action is an echo, enough to follow messages
// through the host. The pairing record lies under the session's root, which lets a second agent
// made in the same test find it.
class NMHost : public NMSession
{
  protected:
    void SetUp() override
    {
        NMSession::SetUp();
        TAuthStore::SetPath(Root() + QStringLiteral("/LMX4.auth"));
        m_log.Capture();
    }
    void TearDown() override
    {
        // The agent goes first, while the log sink and the store path it may use are still in
        // place.
        agent.reset();
        TLmLog::Reset();
        TAuthStore::SetPath({});
    }
    // Called again after agent.reset() to play a restart. The log and the pairing store carry
    // over; everything else is built anew.
    void Make()
    {
        TAgentNMServices services;
        services.probe = HostUnderPython();
        services.actions = [](TLmAgentNM& a, TNMConnection& c, QByteArrayView action,
                              const TJSONObject* payload) {
            // Returning false says that the action was not handled here; only "echo" is answered,
            // with the text of its payload sent back as "echoed".
            if (action != "echo")
                return false;
            TLmMessage message = a.NewMessage();
            message.SetPathString({"payload", "text"}, 1, ReadJSONString(payload, "text"));
            a.SendMessageObject(c, QStringLiteral("echoed"), message);
            return true;
        };
        TAgentEnvironment environment;
        // Only signature checking is switched on, and the answers to it come from HostUnderPython.
        // All other settings read as false.
        environment.readSetting = [](TSettingIndex n) { return n == siVerifyCodeSignature; };
        agent = std::make_unique<TLmAgentNM>(nullptr, nullptr, std::move(services), environment);
        agent->SetActive(true);
        ASSERT_TRUE(agent->IsActive());
    }
    bool Logged(const QString& part) const { return m_log.Mentions(part); }
    std::unique_ptr<TLmAgentNM> agent;

  private:
    TLockedLog m_log;
};

// The agent reads the host's program and pipes when the host connects, so the host must stay
// readable by its user from each connect until the agent's first answer, and hide after it.
TEST_F(NMHost, TheHostIsReadableOnlyUntilEachAgentHasAnswered)
{
    const QString name = QStringLiteral("lm-host-readable");
    TNamedPipeServer agentPipe;
    ASSERT_TRUE(agentPipe.Create(name));
    // The test plays the browser: it writes to toHost[1] and reads from fromHost[0], while the
    // host holds the opposite ends.
    int toHost[2];
    int fromHost[2];
    ASSERT_EQ(::pipe(toHost), 0);
    ASSERT_EQ(::pipe(fromHost), 0);
    std::mutex lock;
    std::vector<bool> switches;
    // Hands out a copy made under the lock, since the host appends from the relay thread.
    const auto seen = [&] {
        const std::lock_guard guard(lock);
        return switches;
    };
    TNMHost host(name, toHost[0], fromHost[1], [&](bool readable) {
        const std::lock_guard guard(lock);
        switches.push_back(readable);
    });
    std::thread relay([&] { host.Run(); });

    // The full history of switches expected after each answer. In the first round nothing is
    // recorded until the answer, then false. For the second agent the host first turns readable
    // again, so before the answer there are two entries, false and true, and after it a third,
    // false.
    for (const std::vector<bool>& afterAnswer :
         {std::vector<bool>{false}, std::vector<bool>{false, true, false}}) {
        ASSERT_TRUE(WriteBrowserMessage(toHost[1], R"({"action":"hello"})"));
        TPipeHandle agent = agentPipe.Connect(10000);
        ASSERT_TRUE(agent);
        ASSERT_TRUE(ReadPipeMessage(agent, kPipeMaxMessage).has_value());
        // Connected and heard, not yet answered: still as readable as at its start.
        EXPECT_EQ(seen().size(), afterAnswer.size() - 1);
        ASSERT_TRUE(WritePipeMessage(agent, R"({"action":"welcome"})"));
        // Waiting for the relayed answer fixes the moment of the check: by then the host must
        // already have hidden itself.
        ASSERT_TRUE(ReadBrowserMessage(fromHost[0], kBrowserMaxMessage).has_value());
        EXPECT_EQ(seen(), afterAnswer);
        // The agent restarts: the next message goes to a new one.
        agent.Disconnect();
    }
    ::close(toHost[1]);
    // With the browser's writing end closed, the host meets the end of its input and Run can
    // return; otherwise the join would wait for ever.
    relay.join();
    for (const int fd : {toHost[0], fromHost[0], fromHost[1]})
        ::close(fd);
}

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
    // The old agent is gone before the new one is made, and Make asserts that it is active before
    // the peer is told to go on.
    Make();
    peer.write("go\n");
    ASSERT_EQ(WaitForLine(peer, "done"), "done");
    ASSERT_TRUE(WaitUntil([&] { return peer.state() == QProcess::NotRunning; }));
    EXPECT_EQ(peer.exitCode(), 0);
    // The agent notices the closed connection some time after the peer has exited, so the count is
    // polled.
    ASSERT_TRUE(WaitUntil([&] { return agent->ConnectionCount() == 0; }));
}

// The size check itself is made in the peer, which sees what the browser would see. The test
// relies on its "done" line and its exit code.
TEST_F(NMHost, AnswerOverOneMebibyteNeverReachesTheBrowser)
{
    Make();
    QProcess peer;
    StartPeer(peer, {QStringLiteral("big")});
    ASSERT_EQ(WaitForLine(peer, "done"), "done");
    ASSERT_TRUE(WaitUntil([&] { return peer.state() == QProcess::NotRunning; }));
    EXPECT_EQ(peer.exitCode(), 0);
}

// Sets no limit on the time: the median is printed and recorded, and the test fails only if the
// peer does not finish. The longer timeout leaves room for the 200 passed to the script.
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

// Counts the presses of Enter instead of sending them to a real desktop.
struct TEnterDesktop final : test::TNullAgentDesktop
{
    void PressEnter() override { ++enters; }
    int enters = 0;
};

// Adds a real vault to the pairing setup. The agent gets a keychain of its own, opened on the
// folder the base fixture filled, so it reads the login from disk and not from the fixture's
// objects.
class NMHostActions : public test::LmVaultUnlocked
{
  protected:
    void SetUp() override
    {
        test::LmVaultUnlocked::SetUp();
        TAuthStore::SetPath(m_run.Path() + QStringLiteral("/LMX4.auth"));
        // The login is written before m_agentVault opens the folder, so that the agent's keychain
        // finds it.
        m_login = NewItem(1,
                          R"({"fields":[{"designation":"username","name":"u","value":"ann"},)"
                          R"({"designation":"password","name":"p","value":"Fixture-Secret-1"}]})",
                          'A', u"Shop", u"https://shop.example.com/login");
        m_agentVault.Open(m_folder);
        ASSERT_TRUE(m_agentVault.Unlock(test::VaultPassword()));
        m_log.Capture();
    }
    void TearDown() override
    {
        // The agent's callbacks point into this fixture, so it is destroyed before anything they
        // use.
        agent.reset();
        TLmLog::Reset();
        TAuthStore::SetPath({});
    }
    bool Logged(const QString& part) const { return m_log.Mentions(part); }

    test::TPrivateRuntime m_run;
    TKeychain m_agentVault;
    QByteArray m_login;
    std::unique_ptr<TLmAgentNM> agent;

  private:
    TLockedLog m_log;
};

TEST_F(NMHostActions, APairedExtensionPopsUpFillsSavesAndPressesEnterThroughThePipe)
{
    // Shared with the agent, so the count can still be read here after the services have been
    // moved away.
    auto desktop = std::make_shared<TEnterDesktop>();
    QByteArray saved;
    TAgentNMServices services;
    services.probe = HostUnderPython();
    services.common.desktop = desktop;
    services.common.noeticFolder = LM_NOETIC_DIR;
    // Each popup the agent asks for is given m_login as its pick, so no user is needed.
    services.common.popupFactory = [this](TPopup4Events events) {
        return std::make_unique<test::TPickingPopup>(std::move(events), m_login);
    };
    // Only keeps the payload as text for the checks below; nothing is written to the vault.
    services.common.saveLogin = [&saved](TAgent4Handlers&, ILmConnection&, const TJSONObject& payload) {
        saved = JSONToText(&payload);
    };
    TAgentEnvironment environment;
    environment.readSetting = [](TSettingIndex n) { return n == siVerifyCodeSignature || n == siAnimate; };
    agent = std::make_unique<TLmAgentNM>([this](TLmAgentNM&, bool) { return &m_agentVault; }, nullptr,
                                         std::move(services), environment);
    agent->SetActive(true);
    ASSERT_TRUE(agent->IsActive());

    QProcess peer;
    StartPeer(peer, {QStringLiteral("actions"), QString::fromLatin1(m_login)});
    ASSERT_EQ(WaitForLine(peer, "done", 60000), "done");
    ASSERT_TRUE(WaitUntil([&] { return peer.state() == QProcess::NotRunning; }));
    EXPECT_EQ(peer.exitCode(), 0);
    EXPECT_TRUE(saved.contains("Typed-Pa55word!"));
    EXPECT_EQ(desktop->enters, 1);
    // The unknown action was logged, and the peer still got through to "done".
    EXPECT_TRUE(Logged(QStringLiteral("Unknown action: frobnicate")));
    EXPECT_TRUE(Logged(QStringLiteral("[executeFillScript]")));
    // A password was filled and another was saved in this run, and neither may appear in the log.
    // The two lines found above show that the log was really being gathered, so that their absence
    // means something.
    EXPECT_FALSE(Logged(QStringLiteral("Fixture-Secret-1")));
    EXPECT_FALSE(Logged(QStringLiteral("Typed-Pa55word!")));
}

} // namespace

// The agent's own rule for the host: the maker's signature, or, in a build that is not signed,
// the host that lies beside the agent as built; a copy anywhere else, or one others may change,
// counts for nothing.
TEST(NMHostTrust, AnUnsignedBuildTrustsOnlyTheHostBesideIt)
{
    // The system's probe as it is, with no check replaced, unlike in HostUnderPython.
    const TNMProcessProbe probe = TNMProcessProbe::System(NativeHostSignerName());
    EXPECT_TRUE(probe.isHostSigned(kHostProgram));
    QTemporaryDir elsewhere;
    // The copy has the same content and the host's usual name, so its place is what sets it apart
    // from the original.
    const QString copy = elsewhere.filePath(QString::fromLatin1(kNativeMessagingHostName));
    ASSERT_TRUE(QFile::copy(kHostProgram, copy));
    EXPECT_FALSE(probe.isHostSigned(copy));
    // An empty path, as for a program that could not be found, must not pass either.
    EXPECT_FALSE(probe.isHostSigned(QString()));
}
