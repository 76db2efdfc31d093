// The native-messaging agent over a real pipe, with the process chain, the settings and the
// windows answered by fakes; the clients are pipe ends of this test process.
#include "agent/app/uLog.h"
#include "agent/server/uLmAgentNM.h"
#include "agent/server/uLmAuthStore.h"
#include "foundation/uBase64URL.h"
#include "foundation/uJSONParser.h"
#include "tests/agent/NMTestSupport.h"
#include "tests/agent/NullAgentDesktop.h"
#include "tests/agent/PairingTestSupport.h"
#include "vault/uKeychain.h"

#include <QMap>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <mutex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace lm;
using namespace lm::test;

namespace {

// Tests the native-messaging agent from the pipe inwards: how the process chain decides a client's
// browser kind, then pairing, denial, waiting requests and disconnection over real pipes. A
// fixture member or fake is set first, Make() builds and activates the agent from them, and
// Connect() returns a client that the agent already counts. Each client gathers its answers on its
// own thread, so a test asks for the n-th answer and does not read the pipe itself. As the clients
// belong to this very process, the faked process table lists the test's own process id as the
// host.
const QString kHost = QStringLiteral("/opt/lockmere/Lockmere.NativeMessagingHost");
const QString kChromium = QStringLiteral("/usr/lib/chromium/chromium");
const QString kFirefox = QStringLiteral("/usr/lib/firefox-esr/firefox-esr");
const QByteArray kSecret = Base64UrlEncode(QByteArray("thirty-two bytes of a new secret"));
// The version given here is the one that the signed-chain test looks for in the log.
constexpr const char* kHello =
    R"({"extId":"ext-1","capabilities":["auth-sma-hmac256","aead-cbchmac-256"],"version":"4.7.1"})";

// A process table: pid -> (program, parent), and whether the host is alone on its pipe to us.
struct TFakeProcesses
{
    // An id that is not listed gives an empty path and parent 0, which is how a chain ends: pid 1
    // is named as a parent below but has no entry.
    QMap<DWORD, QPair<QString, DWORD>> table;
    bool hostSigned = true;
    bool socketAlone = true;
    // The functions hold this and not a copy, so the table must outlive the probe, and a change to
    // it is seen by an agent that already exists.
    TNMProcessProbe Probe()
    {
        TNMProcessProbe probe;
        probe.imagePath = [this](DWORD pid) { return table.value(pid).first; };
        probe.parentPid = [this](DWORD pid) { return table.value(pid).second; };
        probe.isHostSigned = [this](const QString& path) { return hostSigned && path == kHost; };
        // A browser passes only for its own kind, so the kind that gets a yes is the one the chain
        // yields.
        probe.isBrowserSigned = [](const QString& path, quint8 kind) {
            return (kind == bkChrome && path == kChromium) || (kind == bkFirefox && path == kFirefox);
        };
        // The server must name the host's end of the pipe.
        probe.isSocketOfHostAlone = [this](quint64 socket, DWORD) { return socketAlone && socket != 0; };
        return probe;
    }
};

struct TKindCase
{
    const char* name;
    QMap<DWORD, QPair<QString, DWORD>> table;
    bool hostSigned;
    bool socketAlone;
    quint8 kind;
};

class PipeClientKind : public ::testing::TestWithParam<TKindCase>
{
};

// The client is pid 10 in every row. A host may be started by another host, as in the second row,
// where the browser is found one step further up at pid 5. The other six rows each fail one
// condition and expect bkUnknown, even where a signed browser is somewhere in the chain.
INSTANTIATE_TEST_SUITE_P(
    Chains, PipeClientKind,
    ::testing::Values(
        TKindCase{"SignedHostUnderChrome", {{10, {kHost, 5}}, {5, {kChromium, 1}}}, true, true, bkChrome},
        TKindCase{"SignedHostUnderHostUnderFirefox",
                  {{10, {kHost, 9}}, {9, {kHost, 5}}, {5, {kFirefox, 1}}},
                  true,
                  true,
                  bkFirefox},
        TKindCase{"UnsignedHost", {{10, {kHost, 5}}, {5, {kChromium, 1}}}, false, true, bkUnknown},
        TKindCase{"AnotherProcessHoldsTheHostsPipe",
                  {{10, {kHost, 5}}, {5, {kChromium, 1}}},
                  true,
                  false,
                  bkUnknown},
        TKindCase{"NotTheHost",
                  {{10, {QStringLiteral("/usr/bin/python3"), 5}}, {5, {kChromium, 1}}},
                  true,
                  true,
                  bkUnknown},
        TKindCase{"BrowserItselfIsNoHost", {{10, {kChromium, 1}}}, true, true, bkUnknown},
        TKindCase{"UnsignedParent",
                  {{10, {kHost, 5}}, {5, {QStringLiteral("/tmp/chromium"), 1}}},
                  true,
                  true,
                  bkUnknown},
        TKindCase{"NoParent", {{10, {kHost, 0}}}, true, true, bkUnknown}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(PipeClientKind, ComesFromTheProcessChain)
{
    // Any socket number but 0 will do, since the fake refuses only 0.
    TFakeProcesses processes{GetParam().table, GetParam().hostSigned, GetParam().socketAlone};
    EXPECT_EQ(BrowserKindOfPipeClient(10, 4711, processes.Probe()), GetParam().kind);
}

using TQuietDesktop = test::TNullAgentDesktop;

// One pipe client, its answers gathered on a thread of its own.
class TClient
{
  public:
    explicit TClient(const QString& name) : m_pipe(CreatePipeClient(name))
    {
        // Started in the constructor's body, when the lock, the list and the flag that the thread
        // uses already exist.
        m_reader = std::thread([this] {
            while (std::optional<QByteArray> text = ReadPipeMessage(m_pipe, 1 << 24)) {
                const std::lock_guard guard(m_lock);
                m_got.append(*text);
            }
            // Set after the last append, so whoever sees the client closed also finds all its
            // answers in m_got.
            m_closed = true;
        });
    }
    ~TClient()
    {
        // Must come before the join: the reader sits in a blocking read, and only the end of the
        // pipe lets it return.
        m_pipe.Disconnect();
        m_reader.join();
    }
    bool IsValid() const { return m_pipe.IsValid(); }
    void Send(QByteArrayView action, QByteArrayView payload)
    {
        // The payload is inserted without quotes, so it has to be JSON itself: "showPopup" with {}
        // becomes {"version":4,"action":"showPopup","payload":{}}.
        WritePipeMessage(m_pipe, R"({"version":4,"action":")" + action.toByteArray() + R"(","payload":)" +
                                     payload.toByteArray() + "}");
    }
    void SendRaw(QByteArrayView text) { WritePipeMessage(m_pipe, text); }
    QByteArrayList Got()
    {
        // Returns a copy made under the lock, as the reader thread may append at any moment.
        const std::lock_guard guard(m_lock);
        return m_got;
    }
    // The n-th answer (from 0), waiting for it.
    QByteArray Answer(qsizetype n)
    {
        // Stops early when the pipe closes, since no further answer can come then. After a close
        // or a timeout without the n-th answer the result is empty, and the comparison in the test
        // fails instead of reading past the list.
        WaitUntil([&] { return Got().size() > n || m_closed; }, 5000);
        const QByteArrayList got = Got();
        return got.size() > n ? got.at(n) : QByteArray();
    }
    bool Closed() const { return m_closed; }

  private:
    TPipeHandle m_pipe;
    std::thread m_reader;
    std::mutex m_lock;
    QByteArrayList m_got;
    std::atomic<bool> m_closed{false};
};

QByteArray ActionOf(const QByteArray& text)
{
    const std::unique_ptr<TJSONObject> root = ParseJSONObject(text);
    return root ? ReadJSONString(root.get(), "action") : QByteArray();
}

// A missing member, a missing payload and an empty text all come back empty, so a test that
// expects an empty value accepts each of them.
QByteArray PayloadMember(const QByteArray& text, QByteArrayView name)
{
    const std::unique_ptr<TJSONObject> root = ParseJSONObject(text);
    const TJSONObject* payload = nullptr;
    return root && GetJSONObject(root.get(), "payload", payload) ? ReadJSONString(payload, name)
                                                                 : QByteArray();
}

class AgentNM : public NMSession
{
  protected:
    void SetUp() override
    {
        NMSession::SetUp();
        // Pairings are written to a file in this session's own folder, so one test does not find
        // the secrets of another.
        TAuthStore::SetPath(Root() + QStringLiteral("/LMX4.auth"));
        processes.table = {{DWORD(::getpid()), {kHost, 5}}, {5, {kChromium, 1}}};
        TLmLog::Reset();
        TLmLog::SetSink([this](const QString& line) {
            // Log lines can come from another thread than the test's, so the list is locked for
            // writing here and for reading in Logged.
            const std::lock_guard guard(logLock);
            log.append(line);
        });
    }
    void TearDown() override
    {
        // The agent goes while the log sink and the store's path are still in place. The sink
        // refers to this fixture and must be removed before the fixture goes.
        agent.reset();
        TLmLog::Reset();
        TAuthStore::SetPath({});
    }
    // The desktop and systemSocketCheck are read here once and have to be set before the call. The
    // settings and the process table are read through this at each use, so later changes to them
    // still count.
    void Make()
    {
        TAgentNMServices services;
        services.common.desktop = desktop;
        services.common.ui = &ui;
        services.probe = processes.Probe();
        if (systemSocketCheck)
            services.probe.isSocketOfHostAlone = SocketHeldOnlyBy;
        services.serverName = QStringLiteral("lockmere4.3");
        TAgentEnvironment environment;
        environment.readSetting = [this](TSettingIndex n) {
            return n == siVerifyCodeSignature ? verify : n == siLockOnDisconnect ? lockOnDisconnect : false;
        };
        // Adds 1 only when the vault handed over is the fixture's own.
        environment.lockVault = [this](TKeychain& v) { locks += &v == &vault; };
        agent = std::make_unique<TLmAgentNM>([this](TLmAgentNM&, bool) { return &vault; }, nullptr,
                                             std::move(services), environment);
        agent->SetActive(true);
        // A failed ASSERT leaves only this method and not the test that called it; the same goes
        // for Pair.
        ASSERT_TRUE(agent->IsActive());
    }
    std::unique_ptr<TClient> Connect()
    {
        // The count is taken first and waited for, so the agent already knows the client on return
        // and a test can look its connection up at once. This holds only while no other client
        // comes or goes meanwhile.
        const qsizetype before = agent->ConnectionCount();
        auto client = std::make_unique<TClient>(agent->ServerName());
        EXPECT_TRUE(client->IsValid());
        EXPECT_TRUE(WaitUntil([&] { return agent->ConnectionCount() == before + 1; }));
        return client;
    }
    bool Logged(const QString& part)
    {
        const std::lock_guard guard(logLock);
        for (const QString& line : log)
            if (line.contains(part))
                return true;
        return false;
    }
    // hello, authRegister, authBegin and authVerify through the pipe; the answers used up.
    void Pair(TClient& client, qsizetype& n)
    {
        // n is the index of the next answer and rises by three: authNew, authRegistered,
        // authContinue. Starting from 0 it ends at 3, where the answer to authVerify is expected.
        client.Send("hello", kHello);
        ASSERT_EQ(ActionOf(client.Answer(n)), "authNew");
        // An empty code means that the agent wants no code compared by the user, as is right for a
        // signed host. Without verification the code has six characters.
        EXPECT_EQ(PayloadMember(client.Answer(n++), "code"), QByteArray());
        client.Send("authRegister",
                    R"({"method":"auth-sma-hmac256","extId":"ext-1","secret":")" + kSecret + R"("})");
        ASSERT_EQ(ActionOf(client.Answer(n++)), "authRegistered");
        const QByteArray cc = Base64UrlEncode(QByteArray("the extension's challenge"));
        client.Send("authBegin", R"({"method":"auth-sma-hmac256","cc":")" + cc + R"("})");
        const QByteArray cont = client.Answer(n++);
        ASSERT_EQ(ActionOf(cont), "authContinue");
        // Plays the extension's part: the keys come from the secret, the challenge sent as cc and
        // the agent's own challenge cs from its answer. The proof M4 therefore fits this one
        // exchange only.
        const auto keys = TAuth_SMA_HMAC256::KeysFor(kSecret, cc, PayloadMember(cont, "cs"));
        ASSERT_TRUE(keys);
        client.Send("authVerify",
                    R"({"method":"auth-sma-hmac256","extId":"ext-1","M4":")" + keys->m4 + R"("})");
    }

    TFakeProcesses processes;
    std::shared_ptr<IAgent4Desktop> desktop = std::make_shared<TQuietDesktop>();
    TScriptedUi ui;
    bool verify = true;
    bool systemSocketCheck = false;
    bool lockOnDisconnect = false;
    int locks = 0;
    TKeychain vault;
    std::mutex logLock;
    QStringList log;
    std::unique_ptr<TLmAgentNM> agent;
};

TEST_F(AgentNM, SignedChainPairsSilentlyAndWelcomeIsFollowedByOneRecord)
{
    Make();
    auto client = Connect();
    EXPECT_EQ(agent->FindConnectionByKind(bkChrome) != nullptr, true);
    qsizetype n = 0;
    Pair(*client, n);
    ASSERT_EQ(ActionOf(client->Answer(n)), "welcome");
    const QByteArray record = client->Answer(n + 1);
    ASSERT_TRUE(record.startsWith('~'));
    // That nothing more is sent can only be shown by waiting. With n at 3, the welcome is answer 3
    // and the record answer 4, which makes five in all.
    QTest::qWait(200);
    EXPECT_EQ(client->Got().size(), n + 2);
    EXPECT_TRUE(ui.shownCodes.isEmpty());
    const std::unique_ptr<TJSONObject> state = ParseJSONObject(record.mid(1));
    ASSERT_TRUE(state);
    EXPECT_EQ(ReadJSONString(state.get(), "extId"), "ext-1");
    EXPECT_EQ(ReadJSONInteger(state.get(), "authState", -1), int(asAuthorised));
    // Four, one for each message that Pair sent.
    EXPECT_EQ(ReadJSONInteger(state.get(), "messageNo", -1), 4);
    EXPECT_TRUE(Logged(QStringLiteral("LMX version: 4.7.1.")));
}

TEST_F(AgentNM, RecordOfAVerifiedHostUpdatesTheStateAndAnswersNothing)
{
    Make();
    auto client = Connect();
    // A leading ~ marks a state record and not a request. It replaces the whole state of the
    // connection, so this client counts as authorised without having paired.
    client->SendRaw(
        R"(~{"extId":"ext-9","capabilities":["auth-sma-hmac256"],"authCode":"","authState":2,"authInfo":{"cc":"x"},"messageNo":41})");
    TNMConnection* connection = agent->FindConnectionByKind(bkChrome);
    ASSERT_TRUE(connection);
    // The record is handled some time after it was sent; its unusual number shows that it has
    // arrived.
    ASSERT_TRUE(WaitUntil([&] { return connection->MessageNumber() == 41; }));
    EXPECT_EQ(connection->ExtId(), QStringLiteral("ext-9"));
    EXPECT_EQ(connection->AuthState(), asAuthorised);
    EXPECT_EQ(connection->AuthInfo().Value(u"cc"), QStringLiteral("x"));
    EXPECT_TRUE(connection->Capabilities().Contains(u"auth-sma-hmac256"));
    QTest::qWait(150);
    EXPECT_TRUE(client->Got().isEmpty());
}

TEST_F(AgentNM, UnsignedHostIsDeniedEveryMessageWhileVerifying)
{
    processes.hostSigned = false;
    desktop = std::make_shared<test::TChromeInFront>();
    Make();
    auto client = Connect();
    // The same kind of record that a verified host may use to set its state; here it must leave
    // the state at asNone and the number at 0.
    client->SendRaw(R"(~{"authState":2,"messageNo":41})");
    client->Send("hello", kHello);
    client->Send("showPopup", "{}");
    ASSERT_TRUE(WaitUntil([&] { return ui.invalidSignature == 1; }));
    // Owned by the window in front, though the denied hello bound none.
    EXPECT_EQ(ui.invalidSignatureOwner, test::TChromeInFront::kWindow);
    // A denied client is refused its messages but not dropped, so its connection is still found
    // under bkUnknown.
    TNMConnection* connection = agent->FindConnectionByKind(bkUnknown);
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->AuthState(), asNone);
    EXPECT_EQ(connection->MessageNumber(), 0);
    EXPECT_TRUE(Logged(QStringLiteral("Denying connection from lockmere4.3. Invalid code signature.")));
    EXPECT_TRUE(client->Got().isEmpty());
}

// The host's end of the pipe, shared with a process forked off the client before the agent
// looked: with the system's own view of who holds the socket, the second holder is seen.
TEST_F(AgentNM, AClientWhosePipeAnotherProcessAlsoHoldsIsDenied)
{
    systemSocketCheck = true;
    Make();
    // Goes through the same system check and passes as bkChrome, which shows that the check does
    // not refuse just anyone.
    auto alone = Connect();
    EXPECT_NE(agent->FindConnectionByKind(bkChrome), nullptr);
    const qsizetype before = agent->ConnectionCount();
    // Not made with Connect(), which returns only after the agent has seen the client; the fork
    // has to happen before that.
    auto shared = std::make_unique<TClient>(agent->ServerName());
    // The child inherits all open descriptors, this client's pipe end among them, so it holds the
    // pipe just by staying alive. It sleeps until it is killed.
    const pid_t child = ::fork();
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    // Kept in a variable and checked only after the child has been killed and waited for, since an
    // ASSERT in between would return and leave the child sleeping.
    const bool connected = WaitUntil([&] { return agent->ConnectionCount() == before + 1; });
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(connected);
    ASSERT_NE(agent->FindConnectionByKind(bkUnknown), nullptr);
    // The second holder is dead by now, yet the client is still denied: the verdict was reached
    // when it connected.
    shared->Send("hello", kHello);
    shared->Send("showPopup", "{}");
    ASSERT_TRUE(WaitUntil([&] { return ui.invalidSignature == 1; }));
    EXPECT_TRUE(Logged(QStringLiteral("Denying connection from lockmere4.3. Invalid code signature.")));
    EXPECT_TRUE(shared->Got().isEmpty());
}

TEST_F(AgentNM, WithoutVerificationAnUnknownClientPairsWithTheCodeWindow)
{
    verify = false;
    processes.hostSigned = false;
    desktop = std::make_shared<test::TChromeInFront>();
    Make();
    auto client = Connect();
    client->Send("hello", kHello);
    ASSERT_EQ(ActionOf(client->Answer(0)), "authNew");
    const QByteArray code = PayloadMember(client->Answer(0), "code");
    EXPECT_EQ(code.size(), 6);
    // The user says no in the code window, so the pairing must fail and the pipe be closed.
    ui.answer = false;
    client->Send("authRegister",
                 R"({"method":"auth-sma-hmac256","extId":"ext-1","secret":")" + kSecret + R"("})");
    ASSERT_EQ(ActionOf(client->Answer(1)), "authFail");
    // The window shows the very code that the extension got in authNew, so the user can compare
    // the two.
    EXPECT_EQ(ui.shownCodes, QStringList{QString::fromLatin1(code)});
    // Over the browser the host serves.
    EXPECT_EQ(ui.shownOver, test::TChromeInFront::kRect);
    ASSERT_TRUE(WaitUntil([&] { return client->Closed(); }));
}

// A pipe goes on reading while a window shows: its request for a window waits, and what it sends
// after waits behind it, so that its requests are answered in the order they came once the window
// has gone; a windowless one before them is answered at once.
TEST_F(AgentNM, RequestsOfAPipeWaitInOrderWhileAWindowShows)
{
    verify = false;
    processes.hostSigned = false;
    Make();
    const std::shared_ptr<TAgentWindowGate> gate = agent->Handlers().Services().windowGate;
    ASSERT_TRUE(gate);
    auto client = Connect();
    // The user's window at the tray.
    ASSERT_TRUE(gate->TryOpen(nullptr));
    // A hello needs no window, so it is answered although the gate is taken.
    client->Send("hello", kHello);
    ASSERT_EQ(ActionOf(client->Answer(0)), "authNew");
    client->Send("authRegister",
                 R"({"method":"auth-sma-hmac256","extId":"ext-1","secret":")" + kSecret + R"("})");
    // Answered with the proof's start only when handled after the pairing it follows.
    client->Send("hello", kHello);
    // Two wait: the authRegister that needs a window, and the hello behind it, which needs none
    // but must not overtake it.
    EXPECT_TRUE(WaitUntil([&] { return gate->WaitingCount() == 2; })) << gate->WaitingCount();
    EXPECT_TRUE(Logged(QStringLiteral("A window is open: authRegister from")));
    EXPECT_EQ(client->Got().size(), 1);
    EXPECT_TRUE(ui.shownCodes.isEmpty());
    // Closing the gate lets the waiting requests run. The second hello then gets authBegin where
    // the first got authNew, because the pairing in between has been stored.
    gate->Close();
    EXPECT_EQ(ActionOf(client->Answer(1)), "authRegistered");
    EXPECT_EQ(ActionOf(client->Answer(2)), "authBegin");
    EXPECT_EQ(ui.shownCodes.size(), 1);
    EXPECT_EQ(gate->WaitingCount(), 0u);
}

// The real server hands the hang-up over only once the window's request has returned.
TEST_F(AgentNM, PairingOfAClientThatHungUpDuringTheWindowIsNotStored)
{
    verify = false;
    processes.hostSigned = false;
    Make();
    auto client = Connect();
    auto other = Connect();
    client->Send("hello", kHello);
    ASSERT_EQ(ActionOf(client->Answer(0)), "authNew");
    // The user accepts the pairing, so it is only the lost connection that keeps the secret from
    // being stored.
    ui.answer = true;
    // Runs while the code window shows. The pause gives the hang-up time to arrive, and the count
    // must still be 2, because the connection may not vanish under the request that is using it.
    ui.during = [&] {
        client.reset();
        QTest::qWait(100);
        EXPECT_EQ(agent->ConnectionCount(), 2);
    };
    client->Send("authRegister",
                 R"({"method":"auth-sma-hmac256","extId":"ext-1","secret":")" + kSecret + R"("})");
    ASSERT_TRUE(WaitUntil([&] { return agent->ConnectionCount() == 1; }));
    EXPECT_FALSE(TAuthStore::ReadSecret(QStringLiteral("ext-1")));
    EXPECT_TRUE(TAuthStore::ReadValue(QStringLiteral("ext-1"), "origin").isEmpty());
    EXPECT_TRUE(Logged(QStringLiteral("The pairing's connection has gone; nothing is stored.")));
    // The client that stayed is served as before.
    other->Send("hello", kHello);
    EXPECT_EQ(ActionOf(other->Answer(0)), "authNew");
}

TEST_F(AgentNM, UnpairedActionDropsThatClientAlone)
{
    verify = false;
    processes.hostSigned = false;
    Make();
    auto bad = Connect();
    auto good = Connect();
    // Signatures are not verified here, so what is wrong with this request is only that no pairing
    // came before it. Such a client is dropped without an answer, unlike one with an invalid
    // signature, which stays connected.
    bad->Send("showPopup", "{}");
    ASSERT_TRUE(WaitUntil([&] { return agent->ConnectionCount() == 1; }));
    EXPECT_TRUE(WaitUntil([&] { return bad->Closed(); }));
    EXPECT_TRUE(agent->IsActive());
    good->Send("hello", kHello);
    EXPECT_EQ(ActionOf(good->Answer(0)), "authNew");
    EXPECT_TRUE(bad->Got().isEmpty());
}

TEST_F(AgentNM, StrayBytesBeforeTheObjectAreSkipped)
{
    verify = false;
    Make();
    auto client = Connect();
    // Four stray bytes precede the opening brace. The letter z is no hex digit and so ends the
    // escape \x02; a letter from a to f there would become part of it.
    client->SendRaw(QByteArray("\x01\x02zz") + R"({"version":4,"action":"hello","payload":)" + kHello + "}");
    EXPECT_EQ(ActionOf(client->Answer(0)), "authNew");
}

TEST_F(AgentNM, VaultLocksOnlyWhenTheLastConnectionLeaves)
{
    lockOnDisconnect = true;
    Make();
    auto first = Connect();
    auto second = Connect();
    first.reset();
    ASSERT_TRUE(WaitUntil([&] { return agent->ConnectionCount() == 1; }));
    // Gives a lock that comes too early the time to show before the count is read.
    QTest::qWait(50);
    EXPECT_EQ(locks, 0);
    second.reset();
    ASSERT_TRUE(WaitUntil([&] { return agent->ConnectionCount() == 0; }));
    // Read without further waiting, so the lock has to have happened by the time the connection
    // count is seen at 0.
    EXPECT_EQ(locks, 1);
}

} // namespace
