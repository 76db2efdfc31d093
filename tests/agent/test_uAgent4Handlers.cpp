// The handler core both agents share, over a scripted connection: which actions it takes and
// what each one answers, and the rows where the websocket and the pipe agent's links differ.
#include "agent/server/uAgent4Handlers.h"
#include "tests/agent/AgentTestSupport.h"
#include "tests/agent/NullAgentDesktop.h"
#include "tests/agent/PairingTestSupport.h"
#include "tests/agent/PopupTestVault.h"
#include "vault/uKeychain.h"

#include <gtest/gtest.h>

namespace lm {
namespace {

// Differs from 0, the value a rig's window starts with, so a bound window can be told from none
// bound.
constexpr TXWindow kFront = 7;

// A desktop where only kFront has a browser kind; for every other handle BrowserKindOfWindow
// answers 0, the kind of an unknown browser. The rig and its handlers share one object, so a test
// can set frontKind after the rig is built and read enters after a call.
struct TFrontDesktop final : test::TNullAgentDesktop
{
    TXWindow ForegroundWindow() override { return kFront; }
    quint8 BrowserKindOfWindow(TXWindow window) override { return window == kFront ? frontKind : 0; }
    void PressEnter() override { ++enters; }
    quint8 frontKind = 0;
    int enters = 0;
};

// The core over a link of the given kind: the websocket agent's binds an unknown browser, the
// pipe agent's does not.
struct THandlersRig
{
    // The link and service lambdas capture the rig itself and read its members when called, not
    // when built. A test may therefore change lastItem or window on a finished rig, but the rig
    // must stay at one address while its handlers live.
    explicit THandlersRig(bool bindsUnknownBrowser, quint8 kind = 0)
    {
        TAgent4Link link;
        link.agent = &agent;
        link.vault = [this](bool) { return &vault; };
        link.setting = [](TSettingIndex) { return false; };
        // Only the action name is worth checking: every recorded entry gets the same "{}" payload,
        // whatever the handlers meant to send.
        link.sendAction = [this](ILmConnection&, const QString& action) {
            agent.sent.append({action, "{}"});
        };
        // The kind is a constructor parameter, so it is captured by value; a reference would
        // dangle by the time a test calls the handlers.
        link.browserKind = [kind](ILmConnection&) { return kind; };
        link.browserName = [](ILmConnection&) { return QStringLiteral("Chrome"); };
        link.browserWindow = [this](ILmConnection&) { return window; };
        link.setBrowserWindow = [this](ILmConnection&, TXWindow w) { window = w; };
        link.lastFilledItem = [this](ILmConnection&) { return lastItem; };
        link.setLastFilledItem = [this](ILmConnection&, const QByteArray& uuid) { lastItem = uuid; };
        link.bindsUnknownBrowser = bindsUnknownBrowser;
        TAgent4Services services;
        services.desktop = desktop;
        services.noeticFolder = LM_NOETIC_DIR;
        // The rig never opens its vault, so this counter is what shows that a request got as far
        // as the vault.
        services.checkAgentVault = [this](TKeychain&) {
            ++vaultChecks;
            return false;
        };
        // The payload belongs to the caller, so its text is kept, not the pointer. Even an empty
        // object gives some text, which lets a test read a non-empty saved as "the save was
        // called".
        services.saveLogin = [this](TAgent4Handlers&, ILmConnection&, const TJSONObject& payload) {
            saved = JSONToText(&payload);
        };
        handlers = std::make_unique<TAgent4Handlers>(std::move(link), std::move(services));
        // The rig skips the pairing handshake: its connection counts as authorised from the start.
        connection.SetAuthState(asAuthorised);
    }
    QStringList Sent() const
    {
        QStringList actions;
        for (const test::TSent& sent : agent.sent)
            actions << sent.action;
        return actions;
    }

    test::TRecordingAgent agent;
    test::TScriptedConnection connection{QStringLiteral("chrome-extension://x")};
    std::shared_ptr<TFrontDesktop> desktop = std::make_shared<TFrontDesktop>();
    TXWindow window = 0;
    QByteArray lastItem;
    QByteArray saved;
    TKeychain vault;
    int vaultChecks = 0;
    // Declared last, so it is destroyed first, while the agent, connection, desktop and vault its
    // lambdas point to are still alive.
    std::unique_ptr<TAgent4Handlers> handlers;
};

// Dispatch tells by its result whether an action is one of its own, and the handlers tell the rest
// by what they send, log, press or save. Each row checks all of these, so an action with an
// unwanted side effect fails too.
TEST(Agent4Handlers, DispatchTakesThePairedActionsWithoutRegardToCase)
{
    struct TCase
    {
        const char* action;
        const char* payload;
        // True means the action was recognised, not that its payload was good:
        // "loginBookmarkLoaded" with "{}" is taken, yet sends nothing and logs an error.
        bool handled;
        QStringList sent;
        // Null demands a log without any error line; otherwise exactly one error line must contain
        // this text.
        const char* error;
    };
    const TCase cases[] = {
        {"showPopup", "{}", true, {"getActiveURL"}, nullptr},
        {"SHOWPOPUP", "{}", true, {"getActiveURL"}, nullptr},
        {"loginBookmarkLoaded", R"({"uuid":"AB"})", true, {"getActiveURL"}, nullptr},
        {"loginBookmarkLoaded", "{}", true, {}, "Invalid incoming data from chrome-extension://x"},
        {"collectDocumentResults",
         R"({"documentUUID":"D","context":"{}"})",
         true,
         {},
         "Invalid incoming data"},
        {"fillItemResults", R"({"details":{"numberOfPasswordsFilled":1}})", true, {}, nullptr},
        {"activeURL", R"({"url":"https://shop.example.com/"})", true, {}, nullptr},
        {"activeURLRequestIgnored", "{}", true, {}, nullptr},
        {"pressEnterKey", "{}", true, {}, nullptr},
        {"saveLogin", R"({"login":{"url":"u"}})", true, {}, nullptr},
        {"hello", "{}", false, {}, nullptr},
        {"authBegin", "{}", false, {}, nullptr},
        {"frobnicate", "{}", false, {}, nullptr},
    };
    for (const TCase& c : cases) {
        // A new log for each row keeps errors from adding up across rows. It starts before the
        // rig, so errors while the rig is built count as well.
        test::TAgentLog log;
        THandlersRig rig(true);
        const std::unique_ptr<TJSONObject> payload = test::Payload(c.payload);
        EXPECT_EQ(rig.handlers->Dispatch(rig.connection, c.action, payload.get()), c.handled) << c.action;
        EXPECT_EQ(rig.Sent(), c.sent) << c.action;
        if (c.error)
            EXPECT_EQ(log.lines.filter("[ERROR]").filter(QString::fromLatin1(c.error)).size(), 1) << c.action;
        else
            EXPECT_TRUE(log.lines.filter("[ERROR]").isEmpty())
                << c.action << log.lines.join('\n').toStdString();
        // The view makes this a comparison of characters; two plain char pointers would be
        // compared by address.
        EXPECT_EQ(rig.desktop->enters, QByteArrayView(c.action) == "pressEnterKey" ? 1 : 0) << c.action;
        EXPECT_EQ(!rig.saved.isEmpty(), QByteArrayView(c.action) == "saveLogin") << c.action;
    }
}

// Binding needs the window in front to be of the connection's own kind. Kind 3 with 3 in front
// binds window 7, while kind 3 with 2 in front leaves 0. Kind 0 with 0 in front is a match of two
// unknowns, and there bindsUnknownBrowser decides.
TEST(Agent4Handlers, ShowPopupBindsTheWindowInFrontOnlyForItsBrowser)
{
    struct TCase
    {
        bool bindsUnknownBrowser; // websocket agent true, pipe agent false
        quint8 kind;
        quint8 frontKind;
        TXWindow bound;
    };
    const TCase cases[] = {
        {true, 0, 0, kFront},  {false, 0, 0, 0}, {true, 3, 3, kFront},
        {false, 3, 3, kFront}, {true, 3, 2, 0},  {false, 3, 2, 0},
    };
    for (const TCase& c : cases) {
        THandlersRig rig(c.bindsUnknownBrowser, c.kind);
        rig.desktop->frontKind = c.frontKind;
        // ShowPopup must work with a null payload.
        rig.handlers->ShowPopup(rig.connection, nullptr);
        EXPECT_EQ(rig.window, c.bound)
            << c.bindsUnknownBrowser << " " << int(c.kind) << " " << int(c.frontKind);
    }
}

// The list starts with "press-enter-key", then has the client's own capabilities that the agent
// shares, then the two algorithm names. "S" needs both sides: a client that lists it gets it back
// only with salted true, and with salted false only "S" drops out while "NextGenFillItem" stays.
TEST(Agent4Handlers, WelcomeOffersTheSaltedLayerOnlyWhereTheAgentCarriesIt)
{
    const std::tuple<QStringList, bool, QStringList> cases[] = {
        {{}, true, {"press-enter-key", "auth-sma-hmac256", "aead-cbchmac-256"}},
        {{"S"}, true, {"press-enter-key", "S", "auth-sma-hmac256", "aead-cbchmac-256"}},
        {{"S"}, false, {"press-enter-key", "auth-sma-hmac256", "aead-cbchmac-256"}},
        {{"NextGenFillItem", "S"},
         false,
         {"press-enter-key", "NextGenFillItem", "auth-sma-hmac256", "aead-cbchmac-256"}},
    };
    for (const auto& [capabilities, salted, expected] : cases) {
        THandlersRig rig(true);
        rig.connection.Capabilities().SetItems(capabilities);
        EXPECT_EQ(rig.handlers->WelcomeCapabilities(rig.connection, salted), expected)
            << capabilities.join(',').toStdString() << salted;
    }
}

TEST(Agent4Handlers, AReportNeedsAFilledItemAndTheSynapseCapability)
{
    const std::tuple<QByteArray, QStringList, bool> cases[] = {
        {"", {"Synapse"}, false}, {"ABC", {}, false}, {"ABC", {"Synapse"}, true}};
    for (const auto& [lastItem, capabilities, can] : cases) {
        THandlersRig rig(false);
        rig.lastItem = lastItem;
        rig.connection.Capabilities().SetItems(capabilities);
        EXPECT_EQ(rig.handlers->CanReportIssue(&rig.connection), can) << lastItem.constData();
    }
    // Without a connection there is nothing to report on, so null must answer false and not be
    // dereferenced.
    THandlersRig rig(false);
    EXPECT_FALSE(rig.handlers->CanReportIssue(nullptr));
}

TEST(Agent4Handlers, ADisconnectForgetsThePendingPopupRequest)
{
    const std::unique_ptr<TJSONObject> url = test::Payload(R"({"url":"https://shop.example.com/"})");
    // The pass without a disconnect is the control: it shows that the same request does reach the
    // vault check, so the zero count of the other pass means something.
    for (const bool gone : {false, true}) {
        THandlersRig rig(true);
        rig.handlers->ShowPopupFor(rig.connection, 0, {}, QPoint(1, 1));
        ASSERT_TRUE(rig.handlers->ActiveURLWaiting());
        if (gone)
            rig.handlers->OnDisconnect(rig.connection);
        // The answer names no connection, so the handlers must remember whose request is waiting.
        // After a disconnect a late answer must end quietly, without touching the connection that
        // is gone.
        rig.handlers->ActiveURL(url.get());
        EXPECT_FALSE(rig.handlers->ActiveURLWaiting());
        // Only a request whose connection is still there goes on to the vault.
        EXPECT_EQ(rig.vaultChecks, gone ? 0 : 1);
    }
}

// Auto-type as both agents run it: what it types for an item, with the item's own submit choice
// over the setting, and nothing for an item without a user name.
class Agent4AutoType : public test::PopupVault
{
};

TEST_P(Agent4AutoType, TypesTheUserNameAndThePasswordWhereThereIsOne)
{
    struct TCase
    {
        QByteArray details;
        // Empty leaves the choice to the setting; "never" and "always" win over it in either
        // direction.
        QByteArray autosubmit;
        bool settingSubmits;
        bool typed;
        QString expected;
    };
    // An item with a password goes through autoTypeCredentials. With an empty one, as in the fifth
    // row, only the user name is typed, through autoTypeText. Without a user name neither is
    // called, even though a password is there.
    const TCase cases[] = {
        {test::LoginJson("ann", "Pa55"), {}, true, true, "credentials ann Pa55 submit"},
        {test::LoginJson("ann", "Pa55"), {}, false, true, "credentials ann Pa55 stay"},
        {test::LoginJson("ann", "Pa55"), "never", true, true, "credentials ann Pa55 stay"},
        {test::LoginJson("ann", "Pa55"), "always", false, true, "credentials ann Pa55 submit"},
        {test::LoginJson("ann", ""), "always", false, true, "text ann submit"},
        {test::LoginJson("", "Pa55"), {}, true, false, ""},
    };
    for (const TCase& c : cases) {
        const QByteArray uuid = NewUUID().toLatin1().toUpper();
        ASSERT_TRUE(m_format->CreateItem(TLmNewItem{.Kind = 1,
                                                    .Uuid = uuid,
                                                    .Created = 100,
                                                    .Updated = 200,
                                                    .Title = QStringLiteral("Shop"),
                                                    .Autosubmit = c.autosubmit,
                                                    .Details = NewSecureStringA(c.details)}));
        ASSERT_TRUE(m_format->CommitItem(uuid));
        QString typed;
        TAgent4Services services;
        // Answers true only for window 9, so a true result from AutoTypeVaultItem also proves that
        // the target window was passed on unchanged. The credentials fake below does the same.
        services.autoTypeText = [&](TXWindow window, QStringView text, bool, bool enter) {
            typed = QStringLiteral("text %1 %2").arg(text, enter ? "submit" : "stay");
            return window == 9;
        };
        services.autoTypeCredentials = [&](TXWindow window, QStringView user, QStringView password,
                                           bool enter, bool) {
            typed = QStringLiteral("credentials %1 %2 %3").arg(user, password, enter ? "submit" : "stay");
            return window == 9;
        };
        const auto setting = [&c](TSettingIndex index) { return index == siAutoSubmit && c.settingSubmits; };
        // These details all parse, so the choice for unparsed ones must make no difference: both
        // values give the same result.
        for (const TUnparsedDetails unparsed :
             {TUnparsedDetails::TypeNothing, TUnparsedDetails::TypeUserName}) {
            // Without this the second pass could succeed on the text left by the first.
            typed.clear();
            EXPECT_EQ(AutoTypeVaultItem(services, Vault(), uuid, 9, setting, unparsed), c.typed)
                << c.expected.toStdString();
            EXPECT_EQ(typed, c.expected);
        }
    }
}

// Runs every case twice, with the vault fixture's flag false and true.
INSTANTIATE_TEST_SUITE_P(Formats, Agent4AutoType, ::testing::Bool(), test::FormatName);

} // namespace
} // namespace lm
