// The agent window with its websocket agent on its real ports, and python extensions as its
// clients: while one client's window shows (its own loop running), every other client is served,
// and the window ends as a user expects when something arrives meanwhile.
#include "agent/app/uAgentForms.h"
#include "agent/app/uLogLines.h"
#include "agent/program/fMain.h"
#include "agent/server/uLmAuthStore.h"
#include "foundation/uSettings.h"
#include "tests/agent/NullAgentDesktop.h"
#include "tests/agent/PairingTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/vault/LmVaultUnlocked.h"
#include "vault/uKeychain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace lm {
namespace {

constexpr const char16_t* kOrigin = u"chrome-extension://lockmere-windows-test";
const QString kPage = QStringLiteral("https://shop.example.com/login");
// What a test waits for at most before it ends a window itself and fails.
constexpr int kSafetyMs = 40'000;

// The first answer that holds is the one kept: asked again, a window found may be gone.
template <typename Pred> bool WaitFor(Pred pred, int ms)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        if (pred())
            return true;
        if (timer.elapsed() >= ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

// The menu or modal window the agent shows, or its save window, which runs no loop of its own;
// nullptr when none.
QWidget* ShownWindow()
{
    if (QWidget* popup = QApplication::activePopupWidget())
        return popup;
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && widget->windowTitle() == QStringLiteral("Lockmere Auto-Save"))
            return widget;
    return nullptr;
}

int SaveWindowsShown()
{
    return int(std::ranges::count_if(QApplication::topLevelWidgets(), [](const QWidget* widget) {
        return widget->isVisible() && widget->windowTitle() == QStringLiteral("Lockmere Auto-Save");
    }));
}

// One python extension, its output read as it comes.
class TExtension
{
  public:
    TExtension(quint16 port, const QString& extId, const QStringList& scenario)
    {
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(QStringLiteral(LM_PYTHON),
                        QStringList{test::ScriptPath("lm_agent4_peer.py"), QString::number(port),
                                    QString::fromUtf16(kOrigin), extId} +
                            scenario);
        EXPECT_TRUE(m_process.waitForStarted(10000));
    }
    ~TExtension()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    bool Said(const QString& line)
    {
        m_out += m_process.readAllStandardOutput();
        return QString::fromUtf8(m_out).split(u'\n').contains(line);
    }
    QString Output()
    {
        m_out += m_process.readAllStandardOutput();
        return QString::fromUtf8(m_out + m_process.readAllStandardError());
    }
    void Tell(QByteArrayView line) { m_process.write(line.toByteArray() + '\n'); }
    // The browser goes with its tab: the connection ends without a closing handshake.
    void HangUp() { m_process.kill(); }
    // A tab's extension closing the connection: a close frame, then its wait for the agent's.
    void Close() { Tell("close"); }
    bool Finished() const { return m_process.state() == QProcess::NotRunning; }
    bool Passed() const { return Finished() && m_process.exitCode() == 0; }

  private:
    QProcess m_process;
    QByteArray m_out;
};

// What arrives while the window shows, once the other client has been served.
enum class TEvent { ClientHangsUp, ClientCloses, VaultLocks, AnotherClientAsks, SameClientAsksAgain };

// The window the holding client raises: the search popup over an open vault, the unlock window
// over a locked one, or the save window of a submitted form over an open vault. The save window
// runs no loop of its own and holds no other window back.
enum class TRow { Popup, Unlock, Save };

struct TWindowCase
{
    const char* name;
    TRow row;
    TEvent event;
    // The event itself ends the window; else it stays until its client hangs up.
    bool endsIt;
};

constexpr UINT kLockState = 0x8016;
constexpr DWORD kOwnPid = 4242;

class AgentOpenWindows : public test::LmVaultUnlocked, public ::testing::WithParamInterface<TWindowCase>
{
  protected:
    void SetUp() override
    {
        test::LmVaultUnlocked::SetUp();
        ASSERT_TRUE(m_authDir.isValid());
        TAuthStore::SetPath(m_authDir.filePath("LMX4.auth"));
        m_login = NewItem(1,
                          R"({"fields":[{"designation":"username","name":"u","value":"ann"},)"
                          R"({"designation":"password","name":"p","value":"Fixture-Secret-1"}]})",
                          'A', u"Shop", kPage);
        WriteSettingString(siLocation, m_folder);
        for (TSettingIndex off :
             {siAutoBackup, siAutoUpdate, siGlobalUnlock, siVerifyCodeSignature, siSecureDesktop, siAutoLock})
            WriteSettingBool(off, false);
        WriteSettingBool(siAgentActive, true);
        TAgentMainSide side;
        side.isOwnProgram = [](DWORD pid) { return pid == kOwnPid; };
        side.findMainWindow = [] { return HWND{}; };
        side.isBackupDue = [] { return false; };
        side.watchLogind = false;
        side.startAgent4 = true;
        side.agent4.desktop = std::make_shared<test::TNullAgentDesktop>();
        side.agent4.ui = &m_ui;
        side.unlock.secureDesktopWanted = [] { return false; };
        side.environment.cmdLine = TLmCmdLine({"TervaLmAgent"});
        side.environment.origins = TOriginTable::FromText(kOrigin);
        m_form = std::make_unique<TFrmLmAgent>(std::move(side));
        ASSERT_TRUE(m_form->Agent4() && m_form->Agent4()->Server()->IsListening());
        TKeychain& vault = *m_form->GetVault(false);
        if (Locked())
            vault.Lock(5);
        else
            ASSERT_TRUE(vault.Unlock(test::VaultPassword()));
    }
    void TearDown() override
    {
        m_form.reset();
        TAuthStore::SetPath({});
        ResetSetting(siLocation);
    }
    quint16 Port() const { return m_form->Agent4()->Server()->Port(); }
    static bool Locked() { return GetParam().row == TRow::Unlock; }
    QStringList HeldScenario() const
    {
        if (GetParam().row == TRow::Save)
            return {"save-held", "auto-save"};
        return {"popup-held", kPage};
    }
    // Bookmarks of the login: filled over an open vault, only asked for their page over a locked one.
    QStringList Served(int rounds, bool open) const
    {
        QStringList scenario{"served-after-go", QString::fromLatin1(m_login), QString::number(rounds)};
        if (open)
            scenario << "fill";
        return scenario;
    }
    void Lock()
    {
        TMessage message{.Msg = kLockState, .WParam = 0, .LParam = 0, .SenderPid = kOwnPid, .Sent = true};
        m_form->WndProc(message);
    }

    QTemporaryDir m_authDir;
    QByteArray m_login;
    test::TScriptedUi m_ui;
    std::unique_ptr<TFrmLmAgent> m_form;
};

INSTANTIATE_TEST_SUITE_P(
    Cells, AgentOpenWindows,
    ::testing::Values(
        TWindowCase{"PopupClientHangsUp", TRow::Popup, TEvent::ClientHangsUp, true},
        TWindowCase{"PopupClientCloses", TRow::Popup, TEvent::ClientCloses, true},
        TWindowCase{"PopupVaultLocks", TRow::Popup, TEvent::VaultLocks, true},
        TWindowCase{"PopupAnotherClientAsks", TRow::Popup, TEvent::AnotherClientAsks, false},
        TWindowCase{"PopupSameClientAsksAgain", TRow::Popup, TEvent::SameClientAsksAgain, false},
        TWindowCase{"UnlockClientHangsUp", TRow::Unlock, TEvent::ClientHangsUp, true},
        TWindowCase{"UnlockClientCloses", TRow::Unlock, TEvent::ClientCloses, true},
        TWindowCase{"UnlockVaultLocks", TRow::Unlock, TEvent::VaultLocks, false},
        TWindowCase{"UnlockAnotherClientAsks", TRow::Unlock, TEvent::AnotherClientAsks, false},
        TWindowCase{"UnlockSameClientAsksAgain", TRow::Unlock, TEvent::SameClientAsksAgain, false},
        TWindowCase{"SaveClientHangsUp", TRow::Save, TEvent::ClientHangsUp, false},
        TWindowCase{"SaveClientCloses", TRow::Save, TEvent::ClientCloses, false},
        TWindowCase{"SaveVaultLocks", TRow::Save, TEvent::VaultLocks, false},
        TWindowCase{"SaveSameClientAsksAgain", TRow::Save, TEvent::SameClientAsksAgain, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The window runs its own loop inside the agent's: what happens meanwhile is driven from a timer.
TEST_P(AgentOpenWindows, OtherClientsAreServedAndTheWindowEndsAsExpected)
{
    constexpr int kRounds = 5;
    TExtension other(Port(), QStringLiteral("other-client"), Served(kRounds, !Locked()));
    ASSERT_TRUE(WaitFor([&] { return other.Said(QStringLiteral("paired")) || other.Finished(); }, 30000))
        << other.Output().toStdString();
    std::unique_ptr<TExtension> asker;
    if (GetParam().event == TEvent::AnotherClientAsks) {
        asker = std::make_unique<TExtension>(
            Port(), QStringLiteral("asking-client"),
            QStringList{"served-after-go", QString::fromLatin1(m_login), "0", "popup"});
        ASSERT_TRUE(
            WaitFor([&] { return asker->Said(QStringLiteral("paired")) || asker->Finished(); }, 30000));
    }
    TExtension holder(Port(), QStringLiteral("window-client"), HeldScenario());

    enum class TStep { WaitWindow, WaitOther, WaitEffect, WaitEnd, Done };
    TStep step = TStep::WaitWindow;
    bool servedWhileShown = false;
    bool endedBySafety = false;
    bool stayed = false;
    qint64 endedAfterMs = 0;
    QPointer<QWidget> window;
    QElapsedTimer since;
    since.start();
    QElapsedTimer effect;
    QElapsedTimer shownFor;
    const auto fire = [&] {
        switch (GetParam().event) {
        case TEvent::ClientHangsUp:
            holder.HangUp();
            return;
        case TEvent::ClientCloses:
            holder.Close();
            return;
        case TEvent::SameClientAsksAgain:
            // Read only once its first request is answered: no second window over the first.
            holder.Tell("again");
            return;
        case TEvent::VaultLocks:
            Lock();
            return;
        case TEvent::AnotherClientAsks:
            // Its own popup, which must not show over the one shown.
            asker->Tell("go");
            return;
        }
    };
    QTimer driver;
    driver.setInterval(50);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if (since.elapsed() > kSafetyMs && step != TStep::Done) {
            endedBySafety = ShownWindow() != nullptr;
            EndModalWindows();
            if (QWidget* shown = ShownWindow())
                shown->close();
            step = TStep::Done;
            return;
        }
        switch (step) {
        case TStep::WaitWindow:
            if ((window = ShownWindow())) {
                shownFor.start();
                other.Tell("go");
                step = TStep::WaitOther;
            }
            return;
        case TStep::WaitOther:
            // Later than the popup's own repeat rule, which drops a request close on another's heels.
            if (other.Finished() && shownFor.elapsed() > 2 * kPopupRepeatMs) {
                servedWhileShown = ShownWindow() == window;
                fire();
                effect.start();
                step = GetParam().endsIt ? TStep::WaitEnd : TStep::WaitEffect;
            }
            return;
        case TStep::WaitEffect:
            if (asker && !asker->Said(QStringLiteral("sent")) && effect.elapsed() < 20000)
                return;
            if (GetParam().event == TEvent::SameClientAsksAgain &&
                !holder.Said(QStringLiteral("sent again")) && effect.elapsed() < 20000)
                return;
            if (effect.elapsed() < 1000)
                return;
            stayed = ShownWindow() == window && SaveWindowsShown() <= 1;
            holder.HangUp();
            // The save window keeps the login for the user whatever its tab does: the user ends it.
            if (GetParam().row == TRow::Save && window)
                window->close();
            step = TStep::WaitEnd;
            return;
        case TStep::WaitEnd:
            if (!ShownWindow()) {
                endedAfterMs = effect.elapsed();
                step = TStep::Done;
            }
            return;
        case TStep::Done:
            return;
        }
    });
    driver.start();
    ASSERT_TRUE(WaitFor([&] { return step == TStep::Done; }, kSafetyMs + 10000));
    driver.stop();

    EXPECT_TRUE(other.Passed()) << other.Output().toStdString();
    EXPECT_TRUE(other.Said(QStringLiteral("served %1").arg(kRounds))) << other.Output().toStdString();
    EXPECT_TRUE(servedWhileShown);
    EXPECT_FALSE(endedBySafety) << "the window outlived its client";
    EXPECT_EQ(stayed, !GetParam().endsIt);
    // Well before the client stops waiting for the agent's answering close.
    if (GetParam().event == TEvent::ClientCloses && GetParam().endsIt) {
        EXPECT_LT(endedAfterMs, 15000) << "the window waited for its closed client to hang up";
    }
    EXPECT_TRUE(holder.Said(QStringLiteral("sent"))) << holder.Output().toStdString();
    const bool lockedAtEnd = Locked() || GetParam().event == TEvent::VaultLocks;
    EXPECT_EQ(m_form->GetVault(false)->IsLocked(), lockedAtEnd);
    if (GetParam().event == TEvent::AnotherClientAsks) {
        const QStringList log = m_form->LogLines().Lines();
        EXPECT_TRUE(std::ranges::any_of(log, [](const QString& line) {
            return line.contains(QStringLiteral("Another window is open: no popup for"));
        })) << log.join(u'\n').toStdString();
    }

    // Nothing stays stopped: a newcomer pairs and is served at once.
    TExtension late(Port(), QStringLiteral("late-client"), Served(1, !lockedAtEnd));
    ASSERT_TRUE(WaitFor([&] { return late.Said(QStringLiteral("paired")) || late.Finished(); }, 30000));
    late.Tell("go");
    ASSERT_TRUE(WaitFor([&] { return late.Finished(); }, 30000));
    EXPECT_TRUE(late.Passed()) << late.Output().toStdString();
}

} // namespace
} // namespace lm
