// The protocol-4 agent over its real server: the ports it listens on, its tables, and a python
// extension that pairs and plays each road (popup, fills, results, bookmarks, saves) against a
// real vault and the stand-in form filler, with a recording popup and a scripted desktop.
#include "agent/app/uLmNoetic.h"
#include "agent/server/uAgent4Handlers.h"
#include "agent/server/uLmAgent4.h"
#include "agent/server/uLmAuthStore.h"
#include "agent/server/uSaltedText.h"
#include "tests/agent/AgentTestSupport.h"
#include "tests/agent/NullAgentDesktop.h"
#include "tests/agent/PairingTestSupport.h"
#include "tests/support/HeapScan.h"
#include "tests/vault/LmVaultUnlocked.h"
#include "vault/uKeychain.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace lm {
namespace {

using test::TAgentLog;

constexpr const char16_t* kOrigin = u"chrome-extension://lockmere-test-extension-origin";
// Has to stay equal to the password inside LoginDetails. The log checks only ask that this text is
// absent, so if the two drifted apart they would pass without testing anything.
constexpr const char* kLoginPassword = "Fixture-Secret-1";
constexpr const char* kCardNumber = "4111111111111111";
// The save test wants this text in the payload given to saveLogin and absent from the log, so the
// peer's save scenario has to send exactly the same text.
constexpr const char* kTypedPassword = "Typed-Pa55word!";

struct TShown
{
    QString url;
    quint8 source = 0;
};

// What the popup the agent made was asked, and the pick it answers a popup with.
struct TPopupRecord
{
    QList<TShown> shown;
    // Uuid of the item to fill. While it is empty the popup is recorded but answers nothing.
    QByteArray pick;
    // Handed to onFill as the item's kind, so it has to match the item in pick: 1 for the logins,
    // 2 for the card.
    int pickKind = 1;
    int cancels = 0;
    // From the second popup on, "Report issue" instead of the pick.
    bool reportAfterFirst = false;
};

// Stands in for the user at the popup. Popup notes the request and queues the answer for the event
// loop, so the agent's own call returns before onFill or onReport comes back into it. The record
// is held by reference and outlives the popup, which lets a test read it after the agent has
// dropped the popup.
class TRecordingPopup final : public ILmPopup4
{
  public:
    TRecordingPopup(TPopup4Events events, TPopupRecord& record)
        : m_events(std::move(events)), m_record(record)
    {
    }
    void Popup(TKeychain&, ILmConnection* connection, bool, quint8, const QString& pageUrl, quint8 source,
               QPoint point, TXWindow) override
    {
        // Appended before the size test below, so the second popup already sees a size of 2 and is
        // the first one to take the report road.
        m_record.shown.append({pageUrl, source});
        m_last = QDateTime::currentMSecsSinceEpoch();
        m_connection = connection;
        if (m_record.reportAfterFirst && m_record.shown.size() > 1) {
            // m_connection is read when the timer fires, not now, so a Cancel in between makes the
            // report go out with a null connection.
            QTimer::singleShot(0, [this] { m_events.onReport(m_connection); });
            return;
        }
        if (m_record.pick.isEmpty())
            return;
        // Source and point are copied because they are parameters of a call that has ended by the
        // time this runs. The pick, its kind and the connection are read at that later moment.
        QTimer::singleShot(0, [this, source, point] {
            m_events.onFill(source, {}, m_record.pick, 0, m_record.pickKind, m_connection, point);
        });
    }
    // Answers at once with source 2 and kind 1, unlike Popup, and leaves no entry in shown, so a
    // fill by this road does not disturb the popup counts.
    void FillItem(ILmConnection* connection, const QByteArray& uuid) override
    {
        m_events.onFill(2, {}, uuid, 0, 1, connection, {});
    }
    // Drops the connection but keeps m_last, so LastPopupTime still tells when the latest popup
    // came up after it was cancelled.
    void Cancel() override
    {
        m_connection = nullptr;
        ++m_record.cancels;
    }
    ILmConnection* Connection() const override { return m_connection; }
    qint64 LastPopupTime() const override { return m_last; }

  private:
    TPopup4Events m_events;
    TPopupRecord& m_record;
    ILmConnection* m_connection = nullptr;
    qint64 m_last = 0;
};

struct TFakeDesktop : test::TNullAgentDesktop
{
    QPoint CursorPos() override { return {5, 5}; }
    bool CtrlDown() override { return ctrl; }
    // A plain field, so a test that keeps its own shared pointer can press and release Ctrl while
    // the agent holds the same desktop.
    bool ctrl = false;
};

// Times each message that made the agent send a fill script.
class TTimedAgent final : public TLmAgent4
{
  public:
    using TLmAgent4::TLmAgent4;
    // Clears the flag, runs the real handler, then keeps the time only if SendMessageObject saw a
    // fill script go out meanwhile. This counts on the script being sent before the handler
    // returns. Nanoseconds become microseconds: 2500000 ns is stored as 2500.0.
    void HandleMessage(TWebSocketConnection& connection, const QByteArray& text) override
    {
        m_sentScript = false;
        QElapsedTimer timer;
        timer.start();
        TLmAgent4::HandleMessage(connection, text);
        if (m_sentScript)
            scriptTimesUs.push_back(timer.nsecsElapsed() / 1000.0);
    }
    void SendMessageObject(ILmConnection& connection, const QString& action, TLmMessage& message) override
    {
        // Or-ed with the old value, so another message sent after the script in the same handling
        // does not clear the flag.
        m_sentScript = m_sentScript || action == u"executeFillScript";
        TLmAgent4::SendMessageObject(connection, action, message);
    }
    std::vector<double> scriptTimesUs;

  private:
    bool m_sentScript = false;
};

// Takes a copy because it sorts. With an even count it gives the upper of the two middle values:
// 1, 2, 3, 4 has size 4, so index 2 gives 3. The empty case is caught first, as index 0 would not
// exist.
double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

TEST(LmAgent4Tables, CategoryCodes)
{
    // Kinds 9, 12, 27 and -1 have no category and give an empty code, while 10 and 11 share one
    // code. The kind is printed on failure because the codes alone would not tell those rows
    // apart.
    const std::pair<int, const char*> cases[] = {
        {0, "099"},  {1, "001"},  {2, "002"},  {3, "003"},  {4, "004"},  {5, "005"},
        {6, "100"},  {7, "101"},  {8, "102"},  {9, ""},     {10, "111"}, {11, "111"},
        {12, ""},    {19, "109"}, {20, "110"}, {21, "107"}, {22, "105"}, {23, "106"},
        {24, "103"}, {25, "108"}, {26, "104"}, {27, ""},    {-1, ""}};
    for (const auto& [kind, code] : cases)
        EXPECT_EQ(ItemCategoryCode(kind), QByteArray(code)) << kind;
}

TEST(LmAgent4Tables, WrappingAndLoggingFollowTheActionTable)
{
    // The two flags are independent. The welcome and auth actions go unwrapped but are logged;
    // fillItem and executeFillScript are wrapped but their payloads stay out of the log, which the
    // fill tests confirm by searching it for the password.
    const std::tuple<const char*, bool, bool> cases[] = {
        {"welcome", false, true},          {"authNew", false, true},
        {"authFail", false, true},         {"authContinue", false, true},
        {"getActiveURL", true, true},      {"collectFormsForManualSave", true, true},
        {"collectDocuments", true, true},  {"openURL", true, true},
        {"fillItem", true, false},         {"executeFillScript", true, false},
        {"reportWebsiteIssue", true, true}};
    for (const auto& [action, wrapped, logged] : cases) {
        EXPECT_EQ(IsWrappedAction(action), wrapped) << action;
        EXPECT_EQ(IsPayloadLoggedAction(action), logged) << action;
    }
}

TEST(LmAgent4Tables, BlankPages)
{
    for (const char16_t* url : {u"", u"about:blank", u"about:home", u"chrome://newtab/"})
        EXPECT_TRUE(IsBlankPage(url));
    for (const char16_t* url : {u"https://about:blank", u"about:config", u"https://shop.example.com/"})
        EXPECT_FALSE(IsBlankPage(url));
}

TAgentEnvironment Environment()
{
    TAgentEnvironment environment;
    // Four settings read as on and any other index as off, so the tests do not depend on settings
    // stored on the machine.
    environment.readSetting = [](TSettingIndex n) {
        return n == siAnimate || n == siAutoSubmit || n == siSynapseNotification || n == siTrayIcon;
    };
    environment.cmdLine = TLmCmdLine({"TervaLmAgent"});
    // The origin table is built from the same constant that Run passes to the peer, so both sides
    // have to be changed together.
    environment.origins = TOriginTable::FromText(kOrigin);
    return environment;
}

TEST(LmAgent4Ports, TheFirstFreePortIsTakenAndAllHeldIsSilent)
{
    TAgentLog log;
    std::vector<std::unique_ptr<QTcpServer>> held;
    // Keeps the server only when it got the port. Its listening socket lives as long as its entry
    // in held, so the ports stay occupied until the test ends.
    auto hold = [&](quint16 port) {
        auto server = std::make_unique<QTcpServer>();
        if (!server->listen(QHostAddress::LocalHost, port))
            return false;
        held.push_back(std::move(server));
        return true;
    };
    // The test needs to hold the first port itself; if another program has it, the test is skipped
    // rather than failed.
    if (!hold(kAgent4Ports[0]))
        GTEST_SKIP() << "port 6263 is in use on this machine";
    {
        TLmAgent4 agent({}, nullptr, {}, Environment());
        agent.SetEnabled(true);
        // The remaining ports may be taken by other programs, in which case the agent does not
        // listen and there is no port to compare.
        if (agent.Server()->IsListening()) {
            EXPECT_EQ(agent.Server()->Port(), kAgent4Ports[1]);
            EXPECT_TRUE(log.lines.filter("Listening on port 10196").size() == 1)
                << log.lines.join('\n').toStdString();
        }
        // Gives the port back, so that the loop below can take it for the second half of the test.
        agent.SetEnabled(false);
    }
    // A port another program holds already counts as held.
    for (std::size_t i = 1; i < std::size(kAgent4Ports); ++i)
        hold(kAgent4Ports[i]);
    // The first agent may have logged a "Listening on port" line, which would spoil the check that
    // the second one logs none.
    log.lines.clear();
    TLmAgent4 agent({}, nullptr, {}, Environment());
    EXPECT_NO_THROW(agent.SetEnabled(true));
    // Finding no free port is not an error to the caller: enabling does not throw, the server just
    // stays closed and no listening line appears.
    EXPECT_FALSE(agent.Server()->IsListening());
    EXPECT_FALSE(log.Mentions("Listening on port"));
}

// The same details go into the items Shop, Bank and Bare, which differ in title and address. A
// filled value therefore does not tell which of them was used; tests have to go by uuid or
// address.
const char* LoginDetails()
{
    return R"({"fields":[{"designation":"username","name":"u","value":"ann"},)"
           R"({"designation":"password","name":"p","value":"Fixture-Secret-1"}]})";
}

// A paired python extension against the agent over a real vault.
class Agent4Extension : public test::LmVaultUnlocked
{
  protected:
    // The items are written through the base fixture's vault first, and only then does
    // m_agentVault open the same folder and unlock it. The agent thus reads them from a keychain
    // of its own. A failed assertion here keeps the test body from running, so a missing library
    // shows up at once and not as a failed fill.
    void SetUp() override
    {
        test::LmVaultUnlocked::SetUp();
        ASSERT_TRUE(m_authDir.isValid());
        // The path is static state of the store, so it points into a temporary folder for the test
        // and is reset in TearDown.
        TAuthStore::SetPath(m_authDir.filePath("LMX4.auth"));
        m_login = NewItem(1, LoginDetails(), 'A', u"Shop", u"https://shop.example.com/login");
        m_other = NewItem(1, LoginDetails(), 'B', u"Bank", u"https://bank.example.net/");
        m_card = NewItem(2,
                         QByteArray(R"({"sections":[{"fields":[{"n":"ccnum","v":")") + kCardNumber +
                             R"("},{"n":"cvv","v":"737"}]}]})",
                         'C', u"Card");
        m_note = NewItem(3, R"({"notesPlain":"a note"})", 'D', u"Note");
        // Made without an address, which is what the "does not have a URL" error needs.
        m_bare = NewItem(1, LoginDetails(), 'E', u"Bare");
        m_agentVault.Open(m_folder);
        ASSERT_TRUE(m_agentVault.Unlock(test::VaultPassword()));
        ASSERT_TRUE(NoeticLibraryExists(LM_NOETIC_DIR));
    }
    // Without this the next test in the process would inherit a path into a folder that is removed
    // together with m_authDir.
    void TearDown() override { TAuthStore::SetPath({}); }

    TAgent4Services Services()
    {
        TAgent4Services services;
        services.desktop = std::make_shared<TFakeDesktop>();
        // The agent owns the popup, while what it records lands in m_popup and survives it.
        services.popupFactory = [this](TPopup4Events events) {
            return std::make_unique<TRecordingPopup>(std::move(events), m_popup);
        };
        services.ui = &m_ui;
        services.noeticFolder = LM_NOETIC_DIR;
        // Keeps only the message number, which is all the tests count, and reports the post as
        // delivered.
        services.postToAgentWindow = [this](UINT msg, WPARAM, LPARAM) {
            m_posts.append(msg);
            return true;
        };
        services.saveLogin = [this](TAgent4Handlers&, ILmConnection&, const TJSONObject& payload) {
            // Turned into text right away, so the test can search it after the agent is done with
            // the payload object.
            m_saved = JSONToText(&payload);
        };
        return services;
    }

    std::unique_ptr<TTimedAgent> NewAgent() { return NewAgent(Services()); }
    std::unique_ptr<TTimedAgent> NewAgent(TAgent4Services services)
    {
        // The vault callback ignores its arguments and returns the one unlocked keychain, so there
        // is no unlock prompt to play through.
        auto agent = std::make_unique<TTimedAgent>([this](TLmCustomAgent&, bool) { return &m_agentVault; },
                                                   nullptr, std::move(services), Environment());
        // Port 0 lets the system choose a free port, so these tests do not depend on the agent's
        // fixed ports being free. The real number is read back with Server()->Port().
        agent->Server()->SetPort(0);
        EXPECT_TRUE(agent->Server()->SetActive(true));
        return agent;
    }

    // Runs one scenario of the peer script to its end and returns its exit code and output. The
    // port, the origin and a name numbered by m_runs go before the scenario's own arguments, so
    // repeated runs in one test use different names: agent4-test-1, then agent4-test-2.
    test::TPeerRun Run(TLmAgent4& agent, const QStringList& scenario)
    {
        QProcess process;
        process.start(QStringLiteral(LM_PYTHON),
                      QStringList{test::ScriptPath("lm_agent4_peer.py"),
                                  QString::number(agent.Server()->Port()), QString::fromUtf16(kOrigin),
                                  QStringLiteral("agent4-test-%1").arg(++m_runs)} +
                          scenario);
        test::TPeerRun run;
        if (!process.waitForStarted(10000))
            return run;
        QSignalSpy finished(&process, &QProcess::finished);
        // Waiting on the signal keeps the event loop turning, and the agent's server answers the
        // peer from that loop. A blocking waitForFinished here would leave the peer without
        // replies.
        if (!finished.wait(60000)) {
            process.kill();
            process.waitForFinished(5000);
        }
        // A crashed peer, or one killed after the 60 seconds, counts as -1, so EXPECT_PEER_OK
        // fails for it as well.
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = process.readAllStandardOutput();
        run.err = process.readAllStandardError();
        return run;
    }

    QTemporaryDir m_authDir;
    TKeychain m_agentVault;
    QByteArray m_login, m_other, m_card, m_note, m_bare;
    TPopupRecord m_popup;
    test::TScriptedUi m_ui;
    QList<UINT> m_posts;
    QByteArray m_saved;
    int m_runs = 0;
};

// A macro, so that a failure is reported at the line of the test that used it. It prints the
// peer's two streams and the agent's log together, as either side may hold the reason.
#define EXPECT_PEER_OK(run, log)                                                                             \
    EXPECT_EQ((run).exitCode, 0) << (run).out.toStdString() << (run).err.toStdString()                       \
                                 << (log).lines.join('\n').toStdString()

TEST_F(Agent4Extension, AnActionBeforePairingDropsTheConnection)
{
    TAgentLog log;
    const auto agent = NewAgent();
    const test::TPeerRun run = Run(*agent, {"early"});
    EXPECT_PEER_OK(run, log);
    // The exit code alone could also mean that the scenario found nothing to do; the word shows
    // that the peer did see its connection go.
    EXPECT_TRUE(run.out.contains("dropped"));
    EXPECT_TRUE(m_popup.shown.isEmpty());
}

TEST_F(Agent4Extension, EnvelopeCountersAlgorithmsAndPlainPayloads)
{
    TAgentLog log;
    const auto agent = NewAgent();
    const test::TPeerRun run = Run(*agent, {"envelope"});
    EXPECT_PEER_OK(run, log);
    // The two refusals and the two version lines come from one run, so the log has to hold all
    // four at the end.
    EXPECT_TRUE(log.Mentions("No agreed upon AEAD algorithm."));
    EXPECT_TRUE(log.Mentions("Secrets do not match up."));
    EXPECT_TRUE(log.Mentions("JSE version: 4.7.1."));
    EXPECT_TRUE(log.Mentions("Noetic version: "));
    EXPECT_TRUE(m_popup.shown.isEmpty());
}

TEST_F(Agent4Extension, SaltedWrappingFollowsTheCapability)
{
    TAgentLog log;
    const auto agent = NewAgent();
    // The pass phrase is passed on the command line, so the peer wraps with the same one as the
    // agent and keeps no copy that could differ.
    const test::TPeerRun run = Run(*agent, {"salted", QString::fromUtf8(SaltedPassPhrase())});
    EXPECT_PEER_OK(run, log);
}

TEST_F(Agent4Extension, AWrappedTextWithoutCapabilitySIsNotJson)
{
    TAgentLog log;
    const auto agent = NewAgent();
    test::TRawClient client(agent->Server()->Port());
    ASSERT_TRUE(client.Open());
    // Opening the client does not mean that the server has taken the connection yet, and
    // Connection(0) is used right below.
    ASSERT_TRUE(test::WaitFor([&] { return agent->Server()->Count() == 1; }));
    const QByteArray wrapped = EncryptSaltedText(SaltedPassPhrase(), R"({"action":"hello","payload":{}})");
    // Makes sure the text really is in wrapped form; otherwise the refusal below would prove
    // nothing about the capability.
    ASSERT_TRUE(wrapped.startsWith("U2FsdGV"));
    agent->HandleMessage(*agent->Server()->Connection(0), wrapped);
    EXPECT_TRUE(log.Mentions(" is not a JSON message.")) << log.lines.join('\n').toStdString();
    // The same bytes are sent again and only the capability differs, so the change from "not a
    // JSON message" to a logged hello can only come from it.
    agent->Server()->Connection(0)->Capabilities().Add("S");
    agent->HandleMessage(*agent->Server()->Connection(0), wrapped);
    EXPECT_TRUE(log.Mentions("[hello]"));
    // Has to be checked before the deep message, which is meant to log exactly this line.
    EXPECT_FALSE(log.Mentions("Invalid incoming data from"));
    // Deeper than the parser takes.
    const QByteArray deep = QByteArray(kJSONMaxDepth + 10, '[') + QByteArray(kJSONMaxDepth + 10, ']');
    agent->HandleMessage(*agent->Server()->Connection(0),
                         R"({"action":"hello","payload":{"a":)" + deep + "}}");
    EXPECT_TRUE(log.Mentions("Invalid incoming data from " + QString::fromUtf16(kOrigin)));
}

TEST_F(Agent4Extension, ShowPopupWaitsForTheActiveUrlIgnoresRepeatsAndFallsBackToBlank)
{
    TAgentLog log;
    const auto agent = NewAgent();
    const test::TPeerRun run = Run(*agent, {"popup"});
    EXPECT_PEER_OK(run, log);
    ASSERT_EQ(m_popup.shown.size(), 2) << log.lines.join('\n').toStdString();
    EXPECT_EQ(m_popup.shown[0].url, "https://shop.example.com/cart");
    EXPECT_EQ(m_popup.shown[0].source, 1);
    EXPECT_EQ(m_popup.shown[1].url, "about:blank");
    EXPECT_EQ(m_popup.shown[1].source, 0);
    // Matched by pattern because the number of milliseconds differs from run to run. Exactly one
    // match means that one repeat was ignored and the later request was let through.
    EXPECT_EQ(
        log.lines.filter(QRegularExpression("Another showPopup received \\d+ ms ago. Ignoring.")).size(), 1);
    // The popup's connection going cancels the popup.
    EXPECT_TRUE(test::WaitFor([&] { return m_popup.cancels >= 1; }));
}

TEST_F(Agent4Extension, ALoginFillRunsTheLibraryAndKeepsSecretsOutOfTheLog)
{
    TAgentLog log;
    const auto agent = NewAgent();
    m_popup.pick = m_login;
    std::vector<double> rtts;
    for (int i = 0; i < 7; ++i) {
        const test::TPeerRun run = Run(*agent, {"fill", QString::fromLatin1(m_login)});
        EXPECT_PEER_OK(run, log);
        const qsizetype at = run.out.indexOf("rtt ");
        // Cuts out the number between "rtt " and the end of the line. For "rtt 1.25" at position 0
        // the line break is at 8, so 8 - 0 - 4 = 4 characters from position 4 give 1.25. A run
        // without such a line adds no time.
        if (at >= 0)
            rtts.push_back(run.out.mid(at + 4, run.out.indexOf('\n', at) - at - 4).toDouble());
    }
    // One report balloon, for the result that filled nothing; none for the password filled.
    EXPECT_EQ(m_posts.count(0x8019), 7);
    // Seven runs share one agent, so seven posts come to one per run.
    EXPECT_EQ(m_posts.count(0x801B), 7);
    // Runs after the post counts have been checked, so that whatever it posts does not enter them.
    const test::TPeerRun save = Run(*agent, {"save"});
    EXPECT_PEER_OK(save, log);
    EXPECT_TRUE(m_saved.contains(kTypedPassword));
    // These three lines show that the actions did reach the log, which gives meaning to the check
    // below that the passwords did not.
    EXPECT_TRUE(log.Mentions("[collectDocumentResults]"));
    EXPECT_TRUE(log.Mentions("[executeFillScript]"));
    EXPECT_TRUE(log.Mentions("[saveLogin]"));
    for (const char* secret : {kLoginPassword, kTypedPassword})
        EXPECT_FALSE(log.Mentions(QString::fromLatin1(secret))) << secret;
    const double inProcessUs = Median(agent->scriptTimesUs);
    const double rttMs = Median(rtts);
    std::printf("collectDocumentResults to executeFillScript: in process median %.3f ms (%zu runs), "
                "python round trip median %.3f ms\n",
                inProcessUs / 1000.0, agent->scriptTimesUs.size(), rttMs);
    RecordProperty("inProcessMedianUs", int(inProcessUs));
    // Properties are written as whole numbers, so milliseconds are scaled up first: 1.25 ms is
    // recorded as 1250.
    RecordProperty("roundTripMedianUs", int(rttMs * 1000));
}

// The password of a filled item stands only in locked memory: neither the fill script's way to
// the extension nor the form filler's reading of the item leaves a copy in freed heap.
TEST_F(Agent4Extension, AFilledPasswordLeavesNoCopyInUnlockedMemory)
{
    TAgentLog log;
    const auto agent = NewAgent();
    m_popup.pick = m_login;
    // Taken once the agent and the pick are in place but before the first fill. The tests below
    // ask for an unchanged count, not for zero, so copies that were there already do not matter.
    const int before = test::CopiesInUnlockedMemory(kLoginPassword);
    for (int i = 0; i < 3; ++i) {
        const test::TPeerRun run = Run(*agent, {"fill", QString::fromLatin1(m_login)});
        EXPECT_PEER_OK(run, log);
    }
    const int afterFills = test::CopiesInUnlockedMemory(kLoginPassword);
    m_agentVault.Lock(0);
    const int afterLock = test::CopiesInUnlockedMemory(kLoginPassword);
    std::printf(
        "copies of the password outside locked memory: %d before, %d after three fills, %d after lock\n",
        before, afterFills, afterLock);
    // A negative count means that the scan failed. It has to stop the test here, since three
    // failed scans would compare equal and pass. The counts are printed above so that they can be
    // seen even then.
    ASSERT_GE(before, 0) << "memory not readable";
    EXPECT_EQ(afterFills, before);
    EXPECT_EQ(afterLock, before);
}

TEST_F(Agent4Extension, AReportNamesTheFilledItemsCategoryAndTimes)
{
    TAgentLog log;
    const auto agent = NewAgent();
    m_popup.pick = m_login;
    // The first popup answers with the login and the second with a report, so the agent has a
    // filled item to report on.
    m_popup.reportAfterFirst = true;
    const test::TPeerRun run = Run(*agent, {"report", QString::fromLatin1(m_login)});
    EXPECT_PEER_OK(run, log);
    EXPECT_TRUE(log.Mentions("[reportWebsiteIssue]"));
}

TEST_F(Agent4Extension, ACreditCardKeepsTheLibrarysEmptyScript)
{
    TAgentLog log;
    const auto agent = NewAgent();
    m_popup.pick = m_card;
    // Without this the card would be handed over with the login's kind.
    m_popup.pickKind = 2;
    const test::TPeerRun run = Run(*agent, {"card", QString::fromLatin1(m_card)});
    EXPECT_PEER_OK(run, log);
    EXPECT_FALSE(log.Mentions(QString::fromLatin1(kCardNumber)));
}

TEST_F(Agent4Extension, AConnectionWithoutNextGenGetsTheOlderFillItem)
{
    TAgentLog log;
    const auto agent = NewAgent();
    m_popup.pick = m_login;
    const test::TPeerRun run = Run(*agent, {"older", QString::fromLatin1(m_login)});
    EXPECT_PEER_OK(run, log);
    EXPECT_TRUE(run.out.contains("fields 2"));
    EXPECT_FALSE(log.Mentions(QString::fromLatin1(kLoginPassword)));
}

TEST_F(Agent4Extension, ANoteCannotBeFilled)
{
    TAgentLog log;
    const auto agent = NewAgent();
    // No pick is set, so the popup offers nothing and the note's uuid can reach the agent only
    // through the peer.
    const test::TPeerRun run = Run(*agent, {"note", QString::fromLatin1(m_note)});
    EXPECT_PEER_OK(run, log);
    EXPECT_TRUE(log.Mentions("Cannot fill item type: ")) << log.lines.join('\n').toStdString();
}

TEST_F(Agent4Extension, AMadeUpContextFillsOnlyALoginOfThePage)
{
    TAgentLog log;
    const auto agent = NewAgent();
    m_popup.pick = m_other;
    const test::TPeerRun run =
        Run(*agent, {"forged", QString::fromLatin1(m_other), QString::fromLatin1(m_login)});
    EXPECT_PEER_OK(run, log);
    // Both counts are exact: two contexts are refused and two scripts go out. A context wrongly
    // accepted would show up as one refusal too few.
    EXPECT_EQ(log.lines.filter("Invalid incoming data from").size(), 2) << log.lines.join('\n').toStdString();
    EXPECT_EQ(log.lines.filter("[executeFillScript]").size(), 2);
}

TEST_F(Agent4Extension, AReplayedOrOutOfOrderMessageIsNotAnswered)
{
    TAgentLog log;
    const auto agent = NewAgent();
    const test::TPeerRun run = Run(*agent, {"replay", QString::fromLatin1(m_login)});
    EXPECT_PEER_OK(run, log);
    // Three refusals are expected in one run; a count below that means that a repeated or
    // misplaced message was handled as new.
    EXPECT_EQ(log.lines.filter("Replayed message from").size(), 3) << log.lines.join('\n').toStdString();
}

TEST_F(Agent4Extension, ALoginBookmarkFillsOnlyTheLoginOfItsPage)
{
    TAgentLog log;
    const auto agent = NewAgent();
    // The Bank login goes first and the Shop login second. Which one gets filled is judged by the
    // peer alone, through its exit code.
    const test::TPeerRun run =
        Run(*agent, {"bookmark", QString::fromLatin1(m_other), QString::fromLatin1(m_login)});
    EXPECT_PEER_OK(run, log);
}

// An authorised connection of the raw client; its extension has no stored secret, so nothing
// can be sealed for it.
struct TKeylessConnection
{
    // Sets the state and the capabilities directly instead of pairing, which is why no secret
    // exists. The agent must have no other connection, as the wait is for a count of exactly 1 and
    // Connection(0) is then taken. The connection belongs to the server and is only borrowed here.
    explicit TKeylessConnection(TLmAgent4& agent) : client(agent.Server()->Port())
    {
        EXPECT_TRUE(client.Open());
        EXPECT_TRUE(test::WaitFor([&] { return agent.Server()->Count() == 1; }));
        connection = agent.Server()->Connection(0);
        connection->SetAuthState(asAuthorised);
        connection->Capabilities().SetItems({"NextGenFillItem", "auth-sma-hmac256", "aead-cbchmac-256"});
    }
    test::TRawClient client;
    TWebSocketConnection* connection = nullptr;
};

TEST_F(Agent4Extension, BadInputIsLoggedAndTheConnectionStaysOpen)
{
    TAgentLog log;
    const auto agent = NewAgent();
    TKeylessConnection keyless(*agent);
    const QString invalid = "Invalid incoming data from " + QString::fromUtf16(kOrigin);
    // Each text comes with the error it must log. The context is JSON inside a JSON string, hence
    // the doubled escaping. An empty expectation means that no log line is demanded; such a row
    // still has to leave the connection open.
    const std::pair<QByteArray, QString> cases[] = {
        {R"({"action":"collectDocumentResults","payload":{}})", invalid},
        {R"({"action":"collectDocumentResults","payload":{"documentUUID":"D","context":"not json"}})",
         invalid},
        {R"({"action":"collectDocumentResults","payload":{"documentUUID":"D","context":"[1]"}})", invalid},
        {R"({"action":"collectDocumentResults","payload":{"documentUUID":"D",)"
         R"("context":"{\"itemUUID\":\"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF\"}"}})",
         invalid},
        {R"({"action":"collectDocumentResults","payload":{"context":"{\"itemUUID\":\")" + m_login +
             R"(\"}"}})",
         invalid},
        {R"({"action":"loginBookmarkLoaded","payload":{}})", invalid},
        {R"({"action":"loginBookmarkLoaded","payload":{"uuid":")" + QByteArray(300, 'A') + R"("}})", invalid},
        {R"({"action":"showPopup","payload":"x"})", invalid},
        {R"({"action":"showPopup"})", invalid},
        {R"({"action":"","payload":{}})", invalid},
        {R"({"action":"frobnicate","payload":{}})", "Unknown action: frobnicate"},
        {"[1,2]", "[1,2] is not a JSON message."},
        {R"({"action":"fillItemResults","payload":{"context":"[1,2]","details":"x"}})", {}},
        {R"({"action":"activeURL","payload":{"url":7}})", {}},
    };
    int n = 0;
    for (const auto& [text, expected] : cases) {
        // Lines apart, so that the log's repeat filter keeps each case's error.
        TLmLog::Info(nullptr, QStringLiteral("case %1").arg(++n));
        // Read after the "case" line is logged, so that added holds only what this one message
        // caused.
        const qsizetype before = log.lines.size();
        agent->HandleMessage(*keyless.connection, text);
        const QStringList added = log.lines.mid(before);
        if (!expected.isEmpty()) {
            EXPECT_EQ(added.filter("[ERROR]").filter(expected).size(), 1) << text.toStdString() << "\n"
                                                                          << added.join('\n').toStdString();
        }
    }
    EXPECT_EQ(agent->Server()->Count(), 1);
    // A close could still be on its way to the client, so it is given a moment to arrive.
    EXPECT_FALSE(keyless.client.WaitClosed(300));
}

TEST_F(Agent4Extension, CtrlCopiesThePasswordAndAPayloadThatCannotBeSealedIsNotSent)
{
    TAgentLog log;
    TAgent4Services services = Services();
    // Kept in a local as well, so that Ctrl can be switched after the services have moved into the
    // agent.
    auto desktop = std::make_shared<TFakeDesktop>();
    services.desktop = desktop;
    QStringList clipboard, errors;
    int notices = 0;
    services.setClipboardText = [&](QStringView text) { clipboard << text.toString(); };
    services.showCopiedNotice = [&](TXWindow) { ++notices; };
    services.showAgentError = [&](TXWindow, const QString& text) { errors << text; };
    TLmAgent4 agent([this](TLmCustomAgent&, bool) { return &m_agentVault; }, nullptr, std::move(services),
                    Environment());
    agent.Server()->SetPort(0);
    ASSERT_TRUE(agent.Server()->SetActive(true));
    TKeylessConnection keyless(agent);

    desktop->ctrl = true;
    // With Ctrl held the password goes to the clipboard with one notice, and no error is raised
    // although this connection cannot be sealed for.
    agent.FillItem(0, {}, m_login, 0, 1, keyless.connection, {});
    EXPECT_EQ(clipboard, QStringList{kLoginPassword});
    EXPECT_EQ(notices, 1);
    // The shortcut's own fill does not copy.
    agent.FillItem(2, {}, m_bare, 1, 1, keyless.connection, {});
    // Still 1 although Ctrl is down. The fill went on its normal way instead and stopped at the
    // missing address.
    EXPECT_EQ(clipboard.size(), 1);
    EXPECT_EQ(errors, QStringList{"This login item does not have a URL."});

    desktop->ctrl = false;
    agent.FillItem(0, {}, m_login, 0, 1, keyless.connection, {});
    // Parts the two fills, which end in the same error; the log's repeat filter would otherwise
    // drop the second and the count below would be 1.
    TLmLog::Info(nullptr, QStringLiteral("next"));
    agent.FillItem(0, {}, m_login, 1, 1, keyless.connection, {});
    EXPECT_EQ(log.lines.filter("Internal error.").size(), 2) << log.lines.join('\n').toStdString();
    EXPECT_FALSE(log.Mentions("[collectDocuments]"));
    // Gives a message sent by mistake time to reach the client, so that the empty check below
    // means something.
    QTest::qWait(200);
    EXPECT_TRUE(keyless.client.Received().isEmpty());
    // A payload that could not be sealed must not use up a message number either.
    EXPECT_EQ(keyless.connection->MessageNumber(), 0);
}

// Windows: 11 a Firefox window in front, 22 a Chrome window behind it.
struct TTwoBrowsers final : TFakeDesktop
{
    TXWindow ForegroundWindow() override { return front; }
    quint8 BrowserKindOfWindow(TXWindow window) override { return window == 11 ? 2 : window == 22 ? 3 : 0; }
    // Finds a window by browser kind whichever is in front, so the tests can tell this lookup from
    // one that simply takes the foreground window.
    TXWindow FindBrowserWindow(quint8 kind) override { return kind == 3 ? 22 : kind == 2 ? 11 : 0; }
    TXWindow front = 11;
};

TEST_F(Agent4Extension, HelloAndShowPopupBindTheConnectionToItsBrowsersWindow)
{
    TAgent4Services services = Services();
    auto desktop = std::make_shared<TTwoBrowsers>();
    services.desktop = desktop;
    TLmAgent4 agent([this](TLmCustomAgent&, bool) { return &m_agentVault; }, nullptr, std::move(services),
                    Environment());
    agent.Server()->SetPort(0);
    ASSERT_TRUE(agent.Server()->SetActive(true));
    TKeylessConnection keyless(agent);
    // The helper leaves the connection authorised; the hello is sent from the state before
    // pairing.
    keyless.connection->SetAuthState(asNone);
    agent.HandleMessage(*keyless.connection,
                        R"({"action":"hello","payload":{"extId":"x","capabilities":[]}})");
    // The Chrome extension's window is Chrome's, not the Firefox window in front.
    EXPECT_EQ(keyless.connection->BrowserWindow(), HWND(22));
    keyless.connection->SetAuthState(asAuthorised);
    desktop->front = 11;
    agent.ShowPopup(*keyless.connection, nullptr);
    EXPECT_EQ(keyless.connection->BrowserWindow(), HWND(22));
    desktop->front = 22;
    // Clears the window that the earlier calls left behind, so the value checked next has to come
    // from ShowPopup itself.
    keyless.connection->SetBrowserWindow(HWND(0));
    agent.ShowPopup(*keyless.connection, nullptr);
    EXPECT_EQ(keyless.connection->BrowserWindow(), HWND(22));
}

TEST_F(Agent4Extension, ThePairingAndOutOfDateWindowsStandOverTheBrowser)
{
    TAgent4Services services = Services();
    services.desktop = std::make_shared<test::TChromeInFront>();
    const auto owned = NewAgent(std::move(services));
    TLmAgent4& agent = *owned;
    TKeylessConnection keyless(agent);
    TWebSocketConnection& connection = *keyless.connection;
    connection.SetAuthState(asNone);
    // The hello has to come before authRegister, and both carry the same extId. The registration
    // is what brings up the code window.
    agent.HandleMessage(
        connection, R"({"action":"hello","payload":{"extId":"ext-2","capabilities":["auth-sma-hmac256"]}})");
    agent.HandleMessage(connection, R"({"action":"authRegister","payload":{"method":"auth-sma-hmac256",)"
                                    R"("extId":"ext-2","secret":"c2VjcmV0LXNlY3JldC1zZWNyZXQ"}})");
    ASSERT_EQ(m_ui.shownCodes.size(), 1);
    EXPECT_EQ(m_ui.shownOver, test::TChromeInFront::kRect);

    // An extension too old for every method is told so over its window too.
    m_ui.shownOver = {};
    // With shownOver cleared just above, the rectangle checked below cannot be left over from the
    // pairing window. The empty capability list offers no method at all, which leads to the
    // out-of-date notice.
    agent.HandleMessage(connection, R"({"action":"hello","payload":{"extId":"x","capabilities":[]}})");
    EXPECT_EQ(m_ui.outOfDate, 1);
    EXPECT_EQ(m_ui.shownOver, test::TChromeInFront::kRect);
}

// A Chrome window behind another program's: what is brought to the front is written down.
struct TChromeBehind final : test::TNullAgentDesktop
{
    explicit TChromeBehind(QStringList& steps) : steps(steps) {}
    quint8 BrowserKindOfWindow(TXWindow window) override { return window == kWindow ? 3 : 0; }
    TXWindow FindBrowserWindow(quint8 kind) override { return kind == 3 ? kWindow : 0; }
    bool IsVisible(TXWindow window) override { return window == kWindow; }
    // Writes into the same list as the pairing window's hook, so the test sees the order of the
    // two and not just that both happened.
    void ForceForeground(TXWindow window) override { steps << QStringLiteral("forward %1").arg(window); }
    static constexpr TXWindow kWindow = 31;
    QStringList& steps;
};

// The browser comes forward before the pairing window, so the two codes stand side by side, and
// again once the user authorised; a refusal leaves the desktop as the window left it.
TEST_F(Agent4Extension, ThePairingWindowIsBracketedByTheBrowserComingForward)
{
    for (const bool answer : {true, false}) {
        QStringList steps;
        TAgent4Services services = Services();
        services.desktop = std::make_shared<TChromeBehind>(steps);
        const auto owned = NewAgent(std::move(services));
        TKeylessConnection keyless(*owned);
        TWebSocketConnection& connection = *keyless.connection;
        connection.SetAuthState(asNone);
        m_ui.answer = answer;
        m_ui.during = [&] { steps << QStringLiteral("pairing window"); };
        // Both rounds share the fixture's auth store, so a second id keeps what was registered in
        // the first round out of the second.
        const QByteArray extId = answer ? "ext-3" : "ext-4";
        owned->HandleMessage(connection, R"({"action":"hello","payload":{"extId":")" + extId +
                                             R"(","capabilities":["auth-sma-hmac256"]}})");
        owned->HandleMessage(connection, R"({"action":"authRegister","payload":{"method":"auth-sma-hmac256",)"
                                         R"("extId":")" +
                                             extId + R"(","secret":"c2PnimR6NPFqB6JclC7vGIPzLLM"}})");
        const QStringList expected = answer ? QStringList{"forward 31", "pairing window", "forward 31"}
                                            : QStringList{"forward 31", "pairing window"};
        EXPECT_EQ(steps, expected) << answer;
        // The hook refers to this round's steps, which is about to go out of scope, while m_ui
        // lives on.
        m_ui.during = {};
    }
}

TEST_F(Agent4Extension, TheHelloHandsOnTheVersionTheExtensionSays)
{
    TAgentLog log;
    QList<QPair<quint8, QString>> said;
    TAgent4Services services = Services();
    services.desktop = std::make_shared<test::TChromeInFront>();
    // Differs from the version in the hello, so the log shows which of the two sources was used.
    services.extensionVersion = [](quint8) { return QStringLiteral("4.6.0"); };
    services.helloVersion = [&said](quint8 kind, const QString& version) { said.append({kind, version}); };
    const auto owned = NewAgent(std::move(services));
    TLmAgent4& agent = *owned;
    TKeylessConnection keyless(agent);
    keyless.connection->SetAuthState(asNone);
    agent.HandleMessage(*keyless.connection,
                        R"({"action":"hello","payload":{"extId":"x","version":"4.7.1","capabilities":[]}})");
    EXPECT_EQ(said, (QList<QPair<quint8, QString>>{{3, "4.7.1"}}));
    // Without one the installed extension's version is logged, and nothing is handed on.
    agent.HandleMessage(*keyless.connection,
                        R"({"action":"hello","payload":{"extId":"x","capabilities":[]}})");
    // Still the one entry from the first hello: the installed version serves the log only and does
    // not reach helloVersion.
    EXPECT_EQ(said.size(), 1);
    EXPECT_TRUE(log.Mentions("JSE version: 4.7.1."));
    EXPECT_TRUE(log.Mentions("JSE version: 4.6.0."));
}

} // namespace
} // namespace lm
