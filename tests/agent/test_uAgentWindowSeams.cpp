// Every window a browser's message can open runs an event loop of its own, and the peer may hang
// up while it shows. Each seam here closes the peer inside the window and waits until the agent
// has seen it go: the agent must survive the return, send nothing more to the peer, and store no
// pairing for it. The same for the pipe agent, whose connection goes in ClientDisconnected.
#include "agent/server/uAgent4Handlers.h"
#include "agent/server/uLmAgent4.h"
#include "agent/server/uLmAgentNM.h"
#include "agent/server/uLmAuthStore.h"
#include "tests/agent/AgentTestSupport.h"
#include "tests/agent/AgentVaultFixture.h"
#include "tests/agent/NullAgentDesktop.h"

#include <QFile>

#include <gtest/gtest.h>

namespace lm {
namespace {

using test::TAgentLog;

// The origin the raw client sends.
constexpr const char16_t* kOrigin = u"chrome-extension://lockmere-test-extension-origin";
// Defined above kRegister because that message is joined from it at start-up, and objects in one
// source file are initialised in the order they are written.
const QByteArray kSecret = "dGkmztX4QZI0ojJxdWGmxnTyJhXyPC7bxwSvIKCvRLG";
// The agent answers this hello with authNew, which the tests wait for before they send kRegister.
const QByteArray kHello =
    R"({"action":"hello","payload":{"extId":"ext-seam","capabilities":["auth-sma-hmac256","aead-cbchmac-256"]}})";
// Offers neither of the capabilities kHello lists, which leads to the out-of-date window instead
// of authNew.
const QByteArray kOldHello =
    R"({"action":"hello","payload":{"extId":"ext-seam","capabilities":["NextGenFillItem"]}})";
// Carries the same extId as kHello. A test that plays a second browser has to replace the id in
// both messages.
const QByteArray kRegister =
    R"({"action":"authRegister","payload":{"method":"auth-sma-hmac256","extId":"ext-seam",)"
    R"("secret":")" +
    kSecret + R"("}})";

// The windows: each runs `during` (which closes the peer) and answers `authorize`.
struct TClosingUi final : IAgentUi
{
    // The answer is given only after Run returns, so with `authorize` true the agent receives a
    // yes for a peer that `during` has already closed.
    bool AuthorizePairing(const QString&, const QString&, const QRect&) override
    {
        Run();
        return authorize;
    }
    void ShowExtensionOutOfDate(const QString&, const QRect&) override { Run(); }
    void ShowInvalidSignature(const QString&, const QRect&, quintptr) override { Run(); }
    // Called at the start of each round. The old `during` captured locals of the previous round by
    // reference, and this object outlives them, so it must be emptied before another window can
    // run.
    void Reset(bool answer)
    {
        during = {};
        authorize = answer;
        shown = 0;
    }
    // Counts before it calls `during`, so code inside the window already sees itself in `shown`:
    // the first window reads 1. A window opened from within `during` would come through here again
    // and count too.
    void Run()
    {
        ++shown;
        if (during)
            during();
    }
    // Stands for the time the window is on screen. When empty, the window returns at once.
    std::function<void()> during;
    bool authorize = false;
    int shown = 0;
};

// Holds only a reference to the fixture's TClosingUi, so popup windows are counted in the same
// `shown` as the dialogs and run the same `during`.
class TClosingPopup final : public ILmPopup4
{
  public:
    explicit TClosingPopup(TClosingUi& ui) : m_ui(ui) {}
    void Popup(TKeychain&, ILmConnection*, bool, quint8, const QString&, quint8, QPoint, TXWindow) override
    {
        m_ui.Run();
    }
    void FillItem(ILmConnection*, const QByteArray&) override {}
    void Cancel() override {}
    ILmConnection* Connection() const override { return nullptr; }
    qint64 LastPopupTime() const override { return 0; }

  private:
    TClosingUi& m_ui;
};

// Denies every message for an invalid code signature once asked to.
class TSeamAgent final : public TLmAgent4
{
  public:
    using TLmAgent4::TLmAgent4;
    // The denial is a reason code in the high byte of the result. It applies only to connections
    // whose handshake is complete; before that, and while the flag is off, the real check decides.
    quint16 CheckConnection(TWebSocketConnection& connection) override
    {
        if (denySignature && connection.HandshakeComplete())
            return quint16(crInvalidSignature) << 8;
        return TLmAgent4::CheckConnection(connection);
    }
    bool denySignature = false;
};

// How far the connection gets before the seam's message is sent. None is a bare open socket, Hello
// goes through the real hello and authNew exchange, and Authorised sets the state on the server's
// connection directly, with no pairing.
enum class TSetup { None, Hello, Authorised };

struct TWsSeam
{
    const char* name;
    TSetup setup;
    QByteArray message;
    bool authorize = false;
    bool denySignature = false;
    // Makes the vault check itself the window that closes the peer. When false the service is left
    // unset and the check shows no window here.
    bool vaultCheckCloses = false;
};

class AgentWindowSeams : public test::AgentOverVault
{
  protected:
    // Answers true for siSynapseNotification and false for every other setting, and accepts the
    // one origin the raw client sends.
    TAgentEnvironment Environment() const
    {
        TAgentEnvironment environment;
        // No tray: a fill that filled nothing shows the error window.
        environment.readSetting = [](TSettingIndex n) { return n == siSynapseNotification; };
        environment.cmdLine = TLmCmdLine({"TervaLmAgent"});
        environment.origins = TOriginTable::FromText(kOrigin);
        return environment;
    }

    // Routes each window the agent can open to m_ui.Run, whichever service opens it. The lambdas
    // capture the fixture, so an agent built with these services must be destroyed before it; the
    // tests keep their agents local.
    TAgent4Services Services(bool vaultCheckCloses)
    {
        TAgent4Services services;
        services.desktop = std::make_shared<test::TNullAgentDesktop>();
        services.ui = &m_ui;
        services.popupFactory = [this](const TPopup4Events&) {
            return std::make_unique<TClosingPopup>(m_ui);
        };
        services.saveLogin = [this](TAgent4Handlers&, ILmConnection&, const TJSONObject&) { m_ui.Run(); };
        services.showErrorDialog = [this](TXWindow, const QString&) { m_ui.Run(); };
        if (vaultCheckCloses)
            services.checkAgentVault = [this](TKeychain&) {
                // Reports success although the peer has gone meanwhile, so the agent is free to
                // carry on towards the popup. The later check that `shown` is 1 proves that it
                // stops.
                m_ui.Run();
                return true;
            };
        return services;
    }

    static QByteArray Frame(const QByteArray& text) { return TWebSocketFrameWriter::Frame(wsText, text); }

    TClosingUi m_ui;
};

TEST_F(AgentWindowSeams, APeerThatHangsUpWhileItsWindowShowsIsNeverTouchedAgain)
{
    const QByteArray fill = R"({"action":"fillItemResults","payload":{"details":{},"uuid":"A1"}})";
    // Each row must lead to exactly one window. The two pairing rows differ only in the user's
    // answer, and the vault check and popup rows send the same message but close the peer at
    // different steps.
    const TWsSeam seams[] = {
        {"out of date", TSetup::None, kOldHello},
        {"pairing cancelled", TSetup::Hello, kRegister, false},
        {"pairing authorized", TSetup::Hello, kRegister, true},
        {"invalid signature", TSetup::None, R"({"action":"showPopup","payload":{}})", false, true},
        {"vault check", TSetup::Authorised,
         R"({"action":"showPopup","payload":{"url":"https://a.example/"}})", false, false, true},
        {"popup", TSetup::Authorised, R"({"action":"showPopup","payload":{"url":"https://a.example/"}})"},
        {"save window", TSetup::Authorised,
         R"({"action":"saveLogin","payload":{"url":"https://a.example/"}})"},
        {"fill error", TSetup::Authorised, fill},
    };
    for (const TWsSeam& seam : seams) {
        SCOPED_TRACE(seam.name);
        TAgentLog log;
        m_ui.Reset(seam.authorize);
        TSeamAgent agent([this](TLmCustomAgent&, bool) { return &m_agentVault; }, nullptr,
                         Services(seam.vaultCheckCloses), Environment());
        // Port 0 lets the system pick a free port, so the real number can be read from Port() only
        // after the server is active.
        agent.Server()->SetPort(0);
        ASSERT_TRUE(agent.Server()->SetActive(true));
        test::TRawClient client(agent.Server()->Port());
        ASSERT_TRUE(client.Open());
        // The client can be open before the server lists the connection, and Connection(0) below
        // needs it in the list.
        ASSERT_TRUE(test::WaitFor([&] { return agent.Server()->Count() == 1; }));
        if (seam.setup == TSetup::Hello) {
            client.Send(Frame(kHello));
            ASSERT_TRUE(test::WaitFor([&] { return client.Received().contains("authNew"); }));
        } else if (seam.setup == TSetup::Authorised) {
            agent.Server()->Connection(0)->SetAuthState(asAuthorised);
        }
        // Set only now, so that opening the connection went through the normal check and the
        // denial meets the seam's message.
        agent.denySignature = seam.denySignature;
        // Minus one means the window has not finished. Zero would be a valid count of log lines,
        // so it can't serve as the mark.
        qsizetype linesAtReturn = -1;
        // Runs inside the window, deep in the agent's handling of the message. The abort drops the
        // socket without a closing handshake, and the nested wait lets the server remove the
        // connection before the window returns. The line count is taken last, so everything logged
        // after it belongs to the agent's return.
        m_ui.during = [&] {
            client.Socket().abort();
            EXPECT_TRUE(test::WaitFor([&] { return agent.Server()->Count() == 0; }));
            linesAtReturn = log.lines.size();
        };
        client.Send(Frame(seam.message));
        ASSERT_TRUE(test::WaitFor([&] { return linesAtReturn >= 0; })) << log.lines.join('\n').toStdString();
        // Gives anything the agent has queued for the event loop time to run and reach the log
        // before the log is judged.
        QTest::qWait(50);
        EXPECT_EQ(m_ui.shown, 1);
        // After the window: nothing sent to the peer, nothing refused on its behalf.
        const QStringList after = log.lines.mid(linesAtReturn);
        for (const QString& line : after) {
            EXPECT_FALSE(line.contains("-->")) << line.toStdString();
            EXPECT_FALSE(line.contains("not connected")) << line.toStdString();
            EXPECT_FALSE(line.contains("User declined")) << line.toStdString();
        }
        // Matters most for the authorized row: the user said yes, yet no pairing may be written
        // for a peer that has gone.
        EXPECT_FALSE(QFile::exists(TAuthStore::Path())) << test::ReadAll(TAuthStore::Path()).toStdString();
    }
}

// The pipe agent: the client goes in ClientDisconnected while its window shows.
TEST_F(AgentWindowSeams, APipeClientThatGoesWhileItsWindowShowsIsNeverTouchedAgain)
{
    struct TPipeSeam
    {
        const char* name;
        bool hello;
        QByteArray message;
        bool authorize;
    };
    const TPipeSeam seams[] = {
        {"out of date", false, kOldHello, false},
        {"pairing cancelled", true, kRegister, false},
        {"pairing authorized", true, kRegister, true},
    };
    for (const TPipeSeam& seam : seams) {
        SCOPED_TRACE(seam.name);
        TAgentLog log;
        m_ui.Reset(seam.authorize);
        TAgentNMServices services;
        services.common = Services(false);
        // No browser proven by its process chain: pairing asks the user.
        services.probe = {};
        TAgentEnvironment environment = Environment();
        // The services and environment are moved into the agent, which is why both are built
        // afresh in each round.
        TLmAgentNM agent([this](TLmAgentNM&, bool) { return &m_agentVault; }, nullptr, std::move(services),
                         std::move(environment));
        const TPipeId pipe = 7;
        agent.ClientConnected(pipe);
        ASSERT_EQ(agent.ConnectionCount(), 1);
        if (seam.hello) {
            // The pipe agent handles a request before the call returns, so the log can be checked
            // at once without waiting.
            agent.ExecuteRequest(pipe, kHello);
            ASSERT_TRUE(log.Mentions("authNew"));
        }
        qsizetype linesAtReturn = -1;
        // Disconnects from within ExecuteRequest, which is still on the stack and returns into the
        // agent after its connection has been removed.
        m_ui.during = [&] {
            agent.ClientDisconnected(pipe);
            linesAtReturn = log.lines.size();
        };
        agent.ExecuteRequest(pipe, seam.message);
        EXPECT_EQ(m_ui.shown, 1);
        // Stops here if the window never ran, since a start of -1 would not mark the lines that
        // follow the window.
        ASSERT_GE(linesAtReturn, 0);
        EXPECT_EQ(agent.ConnectionCount(), 0);
        for (const QString& line : log.lines.mid(linesAtReturn)) {
            EXPECT_FALSE(line.contains("-->")) << line.toStdString();
            EXPECT_FALSE(line.contains("User declined")) << line.toStdString();
        }
        EXPECT_FALSE(QFile::exists(TAuthStore::Path())) << test::ReadAll(TAuthStore::Path()).toStdString();
    }
}

// A pairing window holds only its own connection: a second browser is served meanwhile, and its
// own pairing request waits for the first window to go, then gets its window; each is refused
// only by the user's Cancel.
TEST_F(AgentWindowSeams, OtherConnectionsAreServedWhileAPairingWindowShowsAndTheirPairingWaits)
{
    TAgentLog log;
    m_ui.Reset(false);
    TSeamAgent agent([this](TLmCustomAgent&, bool) { return &m_agentVault; }, nullptr, Services(false),
                     Environment());
    agent.Server()->SetPort(0);
    ASSERT_TRUE(agent.Server()->SetActive(true));
    test::TRawClient first(agent.Server()->Port());
    ASSERT_TRUE(first.Open());
    first.Send(Frame(kHello));
    ASSERT_TRUE(test::WaitFor([&] { return first.Received().contains("authNew"); }));
    bool servedMeanwhile = false;
    // Starts at the failing value, as servedMeanwhile does, so the test can't pass if `during`
    // never ran.
    bool refusedMeanwhile = true;
    // Lives outside `during` because its answer arrives only after the first window has closed. It
    // also tells the second run of `during` to return at once.
    std::unique_ptr<test::TRawClient> second;
    m_ui.during = [&] {
        // Only in the first window.
        if (second)
            return;
        second = std::make_unique<test::TRawClient>(agent.Server()->Port());
        servedMeanwhile = second->Open();
        second->Send(Frame(QByteArray(kHello).replace("ext-seam", "ext-other")));
        servedMeanwhile =
            servedMeanwhile && test::WaitFor([&] { return second->Received().contains("authNew"); });
        second->Send(Frame(QByteArray(kRegister).replace("ext-seam", "ext-other")));
        // Waits until the agent has logged that it put the request off. Without this, finding no
        // refusal below might only mean the message had not been read yet.
        EXPECT_TRUE(test::WaitFor([&] { return log.Mentions("waits for it"); }));
        refusedMeanwhile = second->Received().contains("user-refused");
        EXPECT_EQ(m_ui.shown, 1);
    };
    first.Send(Frame(kRegister));
    ASSERT_TRUE(test::WaitFor([&] { return first.Received().contains("user-refused"); }));
    EXPECT_TRUE(servedMeanwhile);
    EXPECT_FALSE(refusedMeanwhile);
    ASSERT_TRUE(second);
    // Once the first window has gone the waiting request gets its own. There `during` returns at
    // once and `authorize` is still false, so this browser is refused by the user too, which makes
    // two windows in all.
    EXPECT_TRUE(test::WaitFor([&] { return second->Received().contains("user-refused"); }));
    EXPECT_EQ(m_ui.shown, 2);
}

} // namespace
} // namespace lm
