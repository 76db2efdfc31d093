// The save road end to end: a paired python extension's "saveLogin" reaches the protocol-4
// agent, whose seam opens the save window; "Save" writes the login between the main program's
// notices, and the new login unlocks and reads back.
#include "agent/app/fAutoSave2.h"
#include "agent/server/uAgent4SaveLogin.h"
#include "agent/server/uLmAuthStore.h"
#include "foundation/uSettings.h"
#include "platform/win/WinAtoms.h"
#include "platform/win/WinMessages.h"
#include "tests/agent/AgentVaultFixture.h"
#include "tests/agent/AtomMessage.h"
#include "tests/agent/NullAgentDesktop.h"
#include "tests/agent/PairingTestSupport.h"
#include "tests/agent/WsTestSupport.h"
#include "tests/vault/LmVaultUnlocked.h"
#include "vault/uItems.h"
#include "vault/uKeychain.h"

#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace lm {
namespace {

// The agent's origin table and the python peer both take this value; if they differed, the peer's
// origin would not be in the table.
constexpr const char16_t* kOrigin = u"chrome-extension://lockmere-test-extension-origin";

using TQuietDesktop = test::TNullAgentDesktop;

// A main-program window of this test's own, in a runtime folder of its own, recording the
// notices that reach it.
class TTestMainWindow
{
  public:
    // The old variable is kept first, then replaced, and only then is the window made, so the
    // window comes up under the private folder and not in the runtime folder of the user's
    // session.
    TTestMainWindow() : m_saved(qgetenv("XDG_RUNTIME_DIR"))
    {
        // A runtime folder is expected to be open to its owner alone, so the rights are set
        // explicitly.
        QFile::setPermissions(m_dir.path(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_dir.path()));
        m_window = std::make_unique<TMessageWindow>(QStringLiteral("TFrmLmMain"));
        m_window->SetHandler([this](TMessage& message) { received << test::TakeAtomMessage(message); });
    }
    // The reverse of the constructor: the window goes while the variable still names its own
    // folder, and the old value returns after that.
    ~TTestMainWindow()
    {
        m_window.reset();
        qputenv("XDG_RUNTIME_DIR", m_saved);
    }
    QStringList received;

  private:
    QTemporaryDir m_dir;
    QByteArray m_saved;
    std::unique_ptr<TMessageWindow> m_window;
};

TAgentEnvironment Environment()
{
    TAgentEnvironment environment;
    environment.readSetting = [](TSettingIndex) { return false; };
    environment.cmdLine = TLmCmdLine({"TervaLmAgent"});
    environment.origins = TOriginTable::FromText(kOrigin);
    return environment;
}

class Agent4SaveLogin : public test::AgentOverVault
{
  protected:
    void SetUp() override
    {
        test::AgentOverVault::SetUp();
        WriteSettingBool(siAutoSave, true);
    }
    // A listening agent whose save road tells of every window it shows.
    std::unique_ptr<TLmAgent4> SavingAgent(std::function<void(QWidget*)> onShown)
    {
        TSaveDialogHooks hooks;
        // Both checks answer yes, so whether a window is shown does not hang on installed
        // components or on the state of the vault.
        hooks.componentsPresent = [] { return true; };
        hooks.vaultUsable = [](TKeychain&) { return true; };
        hooks.onShown = std::move(onShown);
        TAgent4Services services;
        services.desktop = std::make_shared<TQuietDesktop>();
        services.ui = &m_ui;
        services.saveLogin = SaveLoginRoad(hooks);
        auto agent = std::make_unique<TLmAgent4>([this](TLmCustomAgent&, bool) { return &m_agentVault; },
                                                 nullptr, services, Environment());
        // Port 0 lets the system pick a free one, so parallel runs do not collide. The real number
        // is known only once the server is active, which is why tests ask Port() after this.
        agent->Server()->SetPort(0);
        EXPECT_TRUE(agent->Server()->SetActive(true));
        return agent;
    }

    test::TScriptedUi m_ui;
};

TEST_F(Agent4SaveLogin, AnExtensionsSaveLoginLeadsToASavedLogin)
{
    // Turns null when the window is deleted, which is how the test later sees that saving disposed
    // of it.
    QPointer<QWidget> shown;
    // Made before the agent, so the private runtime folder is in place for the agent's whole life
    // and the notices arrive here.
    TTestMainWindow main;
    QStringList& notices = main.received;
    // Goes up on each begin and down on each end, so 0 after the save means that the two calls
    // were balanced.
    int modal = 0;
    const std::unique_ptr<TLmAgent4> owned = SavingAgent([&](QWidget* window) { shown = window; });
    TLmAgent4& agent = *owned;
    agent.SetOnBeginModal([&](TLmCustomAgent&) { ++modal; });
    agent.SetOnEndModal([&](TLmCustomAgent&) { --modal; });

    QProcess peer;
    peer.start(QStringLiteral(LM_PYTHON),
               {test::ScriptPath("lm_agent4_peer.py"), QString::number(agent.Server()->Port()),
                QString::fromUtf16(kOrigin), "agent4-save-test", "save-form"});
    ASSERT_TRUE(peer.waitForStarted(10000));
    QSignalSpy finished(&peer, &QProcess::finished);
    // The agent runs in this thread, so the wait has to keep the event loop turning. A blocking
    // wait on the process would leave the peer without answers until it timed out.
    ASSERT_TRUE(finished.wait(60000)) << peer.readAllStandardError().toStdString();
    EXPECT_EQ(peer.exitCode(), 0) << peer.readAllStandardOutput().toStdString()
                                  << peer.readAllStandardError().toStdString();
    ASSERT_TRUE(shown);
    auto* save = qobject_cast<TFrmAutoSave2*>(shown.data());
    ASSERT_TRUE(save);
    EXPECT_TRUE(save->isVisible());
    EXPECT_EQ(save->findChild<QLineEdit*>("edtTitle")->text(), "newshop.example.org");
    QTest::mouseClick(save->findChild<QPushButton*>("btnSave"), Qt::LeftButton);
    EXPECT_EQ(modal, 0);
    // Deferred deletes normally wait for control to return to the event loop. Sending them by hand
    // lets the next line check the deletion at once.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(shown);
    ASSERT_EQ(notices.size(), 2);
    // The order matters: the bare 0x8006 comes first, and 0x8007 with the new login's uuid follows
    // it.
    EXPECT_EQ(notices[0], "0x8006");
    ASSERT_TRUE(notices[1].startsWith("0x8007 "));
    // Skips "0x8007 ", six characters and a space, which leaves the uuid.
    const QByteArray uuid = notices[1].mid(7).toLatin1();
    EXPECT_EQ(uuid.size(), 32);

    // A fresh vault object unlocks and reads the login back.
    TKeychain reader;
    reader.Open(m_folder);
    ASSERT_TRUE(reader.Unlock(test::VaultPassword()));
    TLmOverview overview;
    ASSERT_TRUE(reader.FindOverviewByUuid(uuid, overview, lmLive));
    EXPECT_EQ(overview.Title, "newshop.example.org");
    TLmLogin login(&reader, uuid);
    login.SetOverview(overview, false);
    EXPECT_EQ(login.GetUserName(), "ann");
    EXPECT_EQ(login.GetPassword()->Text(), "Typed-Pa55word!");
}

// A client flooding the agent with submitted forms gets one save window; a few clients get one
// each, up to the bound; a window closed makes room again.
TEST_F(Agent4SaveLogin, SaveWindowsAreOnePerClientAndFewInAll)
{
    // Windows are added and never taken out, so size() counts all that were ever shown, while
    // open() below counts those still visible.
    QList<QPointer<QWidget>> shown;
    const std::unique_ptr<TLmAgent4> owned = SavingAgent([&](QWidget* window) { shown.append(window); });
    TLmAgent4& agent = *owned;
    int runs = 0;
    // Each run is a new process under a new name, "agent4-flood-1", "agent4-flood-2" and so on, so
    // the agent sees a different client every time.
    const auto run = [&](const QStringList& scenario) {
        QProcess peer;
        peer.start(QStringLiteral(LM_PYTHON),
                   QStringList{test::ScriptPath("lm_agent4_peer.py"), QString::number(agent.Server()->Port()),
                               QString::fromUtf16(kOrigin), QStringLiteral("agent4-flood-%1").arg(++runs)} +
                       scenario);
        EXPECT_TRUE(peer.waitForStarted(10000));
        QSignalSpy finished(&peer, &QProcess::finished);
        EXPECT_TRUE(finished.wait(60000));
        EXPECT_EQ(peer.exitCode(), 0) << peer.readAllStandardOutput().toStdString();
    };
    const auto open = [&] {
        // A closed window may be hidden or already deleted, so the pointer is tested before its
        // visibility.
        return std::count_if(shown.begin(), shown.end(),
                             [](const QPointer<QWidget>& w) { return w && w->isVisible(); });
    };

    // Forty forms from one client must open a single window.
    run({"save-flood", "40"});
    EXPECT_EQ(shown.size(), 1);
    // Starts at 2 because the flooding client already holds a window, and runs one client past the
    // bound. Were kMaxShown 3, clients 2, 3 and 4 would ask, and the last would get nothing.
    for (int client = 2; client <= TShownSaveWindows::kMaxShown + 1; ++client)
        run({"save-form"});
    EXPECT_EQ(shown.size(), TShownSaveWindows::kMaxShown);
    EXPECT_EQ(open(), TShownSaveWindows::kMaxShown);

    shown.first()->close();
    // Completes the deletion before the next client asks, so the closed window no longer exists by
    // then.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    run({"save-form"});
    // One more window was shown in all, but the number open is back at the bound and not above it.
    EXPECT_EQ(shown.size(), TShownSaveWindows::kMaxShown + 1);
    EXPECT_EQ(open(), TShownSaveWindows::kMaxShown);
    for (const QPointer<QWidget>& window : shown)
        if (window)
            window->close();
    // Deletes the windows while the agent and the list are still alive.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace
} // namespace lm
