// The agent window with its websocket agent on its real ports, and python extensions as its
// clients: while one client's window shows (its own loop running), every other client is served,
// another client's window request waits and gets its window once that one has gone, nothing a
// client synthesises answers it, and the window ends as a user expects when something arrives
// meanwhile.
#include "agent/app/fLogin.h"
#include "agent/app/uAgentDialogs.h"
#include "agent/app/uAgentForms.h"
#include "agent/app/uLogLines.h"
#include "agent/program/fMain.h"
#include "agent/server/uConnectionChecks.h"
#include "agent/server/uLmAuthStore.h"
#include "foundation/uSettings.h"
#include "tests/agent/NullAgentDesktop.h"
#include "tests/agent/PairingTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/vault/LmVaultUnlocked.h"
#include "ui/uEdit.h"
#include "vault/uKeychain.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>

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

// Ends a window as its user does: OK or Authorize, else Cancel.
void Answer(QWidget* window, bool ok)
{
    // A form's result is its own, besides its dialog's.
    if (auto* form = qobject_cast<TVclForm*>(window))
        form->SetModalResult(ok ? mrOk : mrCancel);
    else if (auto* dialog = qobject_cast<QDialog*>(window))
        ok ? dialog->accept() : dialog->reject();
    else if (window)
        window->close();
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

// What arrives while the window shows, once the other client has been served: besides the
// window's own client, a lock, the main program moving to another vault (the agent follows at its
// next look), or writing the vault (the agent's next look reads it anew).
enum class TEvent {
    ClientHangsUp,
    ClientCloses,
    VaultLocks,
    VaultSwitches,
    OtherProgramWrites,
    AnotherClientAsks,
    SameClientAsksAgain,
    // Another client asks for a window, then hangs up while its request waits.
    WaitingClientHangsUp,
    // Another client asks for an Enter key, which would answer the window in front.
    AnotherClientPressesEnter,
    // Another client asks for a window; a lock comes while its request waits.
    VaultLocksWhileOneWaits
};

// The events another client raises.
constexpr bool IsAskerEvent(TEvent event)
{
    return event == TEvent::AnotherClientAsks || event == TEvent::WaitingClientHangsUp ||
           event == TEvent::AnotherClientPressesEnter || event == TEvent::VaultLocksWhileOneWaits;
}

// The events after which the request that waited gets its window.
constexpr bool AskerGetsWindow(TEvent event)
{
    return event == TEvent::AnotherClientAsks || event == TEvent::VaultLocksWhileOneWaits;
}

// The window the holding client raises: the search popup over an open vault, the unlock window
// over a locked one, the save window of a submitted form over an open vault (it runs no loop of
// its own and holds no other window back), the pairing window, the out-of-date notice of an older
// extension, the notice of a browser whose program is not signed, or the error of a fill that
// filled nothing. The user raises the last two at the tray: the password generator and the
// copied notice of the last generated password.
enum class TRow { Popup, Unlock, Save, Pairing, OutOfDate, InvalidSignature, Error, Generator, Copied };

// The user's own windows: no client holds them.
constexpr bool IsUserRow(TRow row)
{
    return row == TRow::Generator || row == TRow::Copied;
}

// The agent's own windows for the rows that show them; pairings of every other client are
// authorised at once.
class TTableUi final : public IAgentUi
{
  public:
    bool AuthorizePairing(const QString& browserName, const QString& code, const QRect& over) override
    {
        return !realPairing || m_windows.AuthorizePairing(browserName, code, over);
    }
    void ShowExtensionOutOfDate(const QString& browserName, const QRect& over) override
    {
        m_windows.ShowExtensionOutOfDate(browserName, over);
    }
    void ShowInvalidSignature(const QString& browserName, const QRect& over, quintptr owner) override
    {
        m_windows.ShowInvalidSignature(browserName, over, owner);
    }

    bool realPairing = false;

  private:
    TAgentDialogs m_windows;
};

// Every peer is this user's in this session, its port standing for its process; the signature of
// the ports marked is refused.
class TMarkedPortsProbe final : public IPeerProbe
{
  public:
    DWORD PidOfTcpPort(quint16 port, quint16) const override
    {
        if (!m_seen.contains(port)) {
            m_seen.insert(port);
            m_newest = port;
        }
        return port;
    }
    bool IsProcessOfCurrentUser(DWORD) const override { return true; }
    bool IsProcessInCurrentSession(DWORD) const override { return true; }
    bool IsProcessSignatureValid(DWORD pid, quint8) const override
    {
        return !m_unsigned.contains(quint16(pid));
    }
    // The peer that came last is no longer trusted.
    void MarkNewest() { m_unsigned.insert(m_newest); }

  private:
    mutable std::set<quint16> m_seen;
    mutable quint16 m_newest = 0;
    std::set<quint16> m_unsigned;
};

struct TWindowCase
{
    const char* name;
    TRow row;
    TEvent event;
    // The event itself ends the window; else it stays until its client hangs up.
    bool endsIt;
};

// The keys the agent was asked to press.
class TCountingDesktop final : public test::TNullAgentDesktop
{
  public:
    void PressEnter() override { ++enters; }
    int enters = 0;
};

// The menus and modal windows shown since it was armed: the popup or unlock window of a request
// that waited.
class TShownAfter final : public QObject
{
  public:
    TShownAfter() { qApp->installEventFilter(this); }
    ~TShownAfter() override { qApp->removeEventFilter(this); }
    void Arm() { m_armed = true; }
    QPointer<QWidget> window;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (m_armed && !window && event->type() == QEvent::Show && widget && widget->isWindow() &&
            (widget->windowType() == Qt::Popup || qobject_cast<agent::TFrmLogin*>(widget)))
            window = widget;
        return false;
    }

  private:
    bool m_armed = false;
};

bool LogHas(TFrmLmAgent& form, const QString& text)
{
    const QStringList lines = form.LogLines().Lines();
    return std::ranges::any_of(lines, [&](const QString& line) { return line.contains(text); });
}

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
        // A fill that filled nothing shows its error in a window, not at the tray.
        WriteSettingBool(siSynapseNotification, true);
        WriteSettingBool(siTrayIcon, false);
        m_login = NewItem(1,
                          R"({"fields":[{"designation":"username","name":"u","value":"ann"},)"
                          R"({"designation":"password","name":"p","value":"Fixture-Secret-1"}]})",
                          'A', u"Shop", kPage);
        WriteSettingString(siLocation, m_folder);
        for (TSettingIndex off :
             {siAutoBackup, siAutoUpdate, siGlobalUnlock, siVerifyCodeSignature, siSecureDesktop, siAutoLock})
            WriteSettingBool(off, false);
        WriteSettingBool(siAgentActive, true);
        // The last generated password the tray copies.
        if (GetParam().row == TRow::Copied)
            NewItem(5, R"({"password":"Generated-Pa55"})", 'C', u"Generated Password");
        if (GetParam().event == TEvent::VaultSwitches) {
            ASSERT_TRUE(m_otherDir.isValid());
            m_otherFolder = m_otherDir.filePath(QStringLiteral("Other.lmvault"));
            std::filesystem::copy(m_folder.toStdString(), m_otherFolder.toStdString(),
                                  std::filesystem::copy_options::recursive);
        }
        WriteSettingBool(siVerifyCodeSignature, GetParam().row == TRow::InvalidSignature);
        TAgentMainSide side;
        side.isOwnProgram = [](DWORD pid) { return pid == kOwnPid; };
        side.findMainWindow = [] { return HWND{}; };
        side.isBackupDue = [] { return false; };
        side.watchLogind = false;
        side.startAgent4 = true;
        side.agent4.desktop = m_desktop;
        side.agent4.ui = &m_ui;
        side.unlock.secureDesktopWanted = [] { return false; };
        side.environment.cmdLine = TLmCmdLine({"TervaLmAgent"});
        side.environment.origins = TOriginTable::FromText(kOrigin);
        side.environment.probe = m_probe;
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
        for (TSettingIndex reset : {siSynapseNotification, siTrayIcon, siVerifyCodeSignature})
            ResetSetting(reset);
    }
    quint16 Port() const { return m_form->Agent4()->Server()->Port(); }
    static bool Locked() { return GetParam().row == TRow::Unlock; }
    QStringList HeldScenario() const
    {
        switch (GetParam().row) {
        case TRow::Save:
            return {"save-held", "auto-save"};
        case TRow::Pairing:
            // Pairs once the user authorises, then waits.
            return {"served-after-go", QString::fromLatin1(m_login), "0"};
        case TRow::OutOfDate:
            return {"outdated"};
        case TRow::InvalidSignature:
            // Pairs, then asks for the popup once told.
            return {"popups"};
        case TRow::Error:
            return {"results-held", QString::fromLatin1(m_login)};
        default:
            return {"popup-held", kPage};
        }
    }
    // The user's window raised at the tray, its loop run from the agent's own.
    void RaiseUserWindow()
    {
        QTimer::singleShot(0, m_form.get(), [form = m_form.get()] {
            if (GetParam().row == TRow::Generator)
                form->mnuGeneratorClick();
            else
                form->mnuLastGeneratedClick();
        });
    }
    // What the agent looks at next: another vault when the main program moved to it, the new item
    // when it wrote one.
    void SwitchVault()
    {
        WriteSettingString(siLocation, m_otherFolder);
        m_form->GetVault(false);
    }
    void WriteAsOtherProgram()
    {
        NewItem(1, R"({"fields":[{"designation":"password","name":"p","value":"Written-Meanwhile-1"}]})", 'B',
                u"Written Meanwhile", kPage);
        TLmOverviews overviews;
        m_form->GetVault(false)->GetOverviewsByTypes(KindBit(1), true, overviews);
    }
    int LoginsTitled(const QString& title)
    {
        TLmOverviews overviews;
        m_form->GetVault(false)->GetOverviewsByTypes(KindBit(1), true, overviews);
        return int(
            std::ranges::count_if(overviews, [&](const TLmOverview& item) { return item.Title == title; }));
    }
    int GeneratedPasswords()
    {
        TLmOverviews overviews;
        m_form->GetVault(false)->GetOverviewsByTypes(KindBit(5), true, overviews);
        return int(overviews.size());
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
    QTemporaryDir m_otherDir;
    QString m_otherFolder;
    QByteArray m_login;
    TTableUi m_ui;
    std::shared_ptr<TMarkedPortsProbe> m_probe = std::make_shared<TMarkedPortsProbe>();
    std::shared_ptr<TCountingDesktop> m_desktop = std::make_shared<TCountingDesktop>();
    std::unique_ptr<TFrmLmAgent> m_form;
};

INSTANTIATE_TEST_SUITE_P(
    Cells, AgentOpenWindows,
    ::testing::Values(
        TWindowCase{"PopupClientHangsUp", TRow::Popup, TEvent::ClientHangsUp, true},
        TWindowCase{"PopupClientCloses", TRow::Popup, TEvent::ClientCloses, true},
        TWindowCase{"PopupVaultLocks", TRow::Popup, TEvent::VaultLocks, true},
        TWindowCase{"PopupVaultSwitches", TRow::Popup, TEvent::VaultSwitches, true},
        TWindowCase{"PopupOtherProgramWrites", TRow::Popup, TEvent::OtherProgramWrites, false},
        TWindowCase{"PopupAnotherClientAsks", TRow::Popup, TEvent::AnotherClientAsks, false},
        TWindowCase{"PopupSameClientAsksAgain", TRow::Popup, TEvent::SameClientAsksAgain, false},
        TWindowCase{"UnlockClientHangsUp", TRow::Unlock, TEvent::ClientHangsUp, true},
        TWindowCase{"UnlockClientCloses", TRow::Unlock, TEvent::ClientCloses, true},
        TWindowCase{"UnlockVaultLocks", TRow::Unlock, TEvent::VaultLocks, false},
        TWindowCase{"UnlockVaultSwitches", TRow::Unlock, TEvent::VaultSwitches, false},
        TWindowCase{"UnlockAnotherClientAsks", TRow::Unlock, TEvent::AnotherClientAsks, false},
        TWindowCase{"UnlockSameClientAsksAgain", TRow::Unlock, TEvent::SameClientAsksAgain, false},
        TWindowCase{"SaveClientHangsUp", TRow::Save, TEvent::ClientHangsUp, false},
        TWindowCase{"SaveClientCloses", TRow::Save, TEvent::ClientCloses, false},
        TWindowCase{"SaveVaultLocks", TRow::Save, TEvent::VaultLocks, false},
        TWindowCase{"SaveVaultSwitches", TRow::Save, TEvent::VaultSwitches, false},
        TWindowCase{"SaveOtherProgramWrites", TRow::Save, TEvent::OtherProgramWrites, false},
        TWindowCase{"SaveSameClientAsksAgain", TRow::Save, TEvent::SameClientAsksAgain, false},
        TWindowCase{"PairingClientHangsUp", TRow::Pairing, TEvent::ClientHangsUp, true},
        TWindowCase{"PairingVaultLocks", TRow::Pairing, TEvent::VaultLocks, false},
        TWindowCase{"PairingVaultSwitches", TRow::Pairing, TEvent::VaultSwitches, false},
        TWindowCase{"PairingAnotherClientAsks", TRow::Pairing, TEvent::AnotherClientAsks, false},
        TWindowCase{"OutOfDateClientHangsUp", TRow::OutOfDate, TEvent::ClientHangsUp, false},
        TWindowCase{"OutOfDateVaultLocks", TRow::OutOfDate, TEvent::VaultLocks, false},
        TWindowCase{"OutOfDateVaultSwitches", TRow::OutOfDate, TEvent::VaultSwitches, false},
        TWindowCase{"InvalidSignatureClientHangsUp", TRow::InvalidSignature, TEvent::ClientHangsUp, true},
        TWindowCase{"InvalidSignatureVaultLocks", TRow::InvalidSignature, TEvent::VaultLocks, false},
        TWindowCase{"InvalidSignatureAnotherClientAsks", TRow::InvalidSignature, TEvent::AnotherClientAsks,
                    false},
        TWindowCase{"ErrorClientHangsUp", TRow::Error, TEvent::ClientHangsUp, true},
        TWindowCase{"ErrorClientCloses", TRow::Error, TEvent::ClientCloses, true},
        TWindowCase{"ErrorVaultLocks", TRow::Error, TEvent::VaultLocks, false},
        TWindowCase{"ErrorVaultSwitches", TRow::Error, TEvent::VaultSwitches, false},
        TWindowCase{"ErrorOtherProgramWrites", TRow::Error, TEvent::OtherProgramWrites, false},
        TWindowCase{"ErrorSameClientAsksAgain", TRow::Error, TEvent::SameClientAsksAgain, false},
        TWindowCase{"GeneratorVaultLocks", TRow::Generator, TEvent::VaultLocks, false},
        TWindowCase{"GeneratorVaultSwitches", TRow::Generator, TEvent::VaultSwitches, false},
        TWindowCase{"GeneratorOtherProgramWrites", TRow::Generator, TEvent::OtherProgramWrites, false},
        TWindowCase{"GeneratorAnotherClientAsks", TRow::Generator, TEvent::AnotherClientAsks, false},
        TWindowCase{"CopiedVaultLocks", TRow::Copied, TEvent::VaultLocks, false},
        TWindowCase{"CopiedVaultSwitches", TRow::Copied, TEvent::VaultSwitches, false},
        TWindowCase{"CopiedAnotherClientAsks", TRow::Copied, TEvent::AnotherClientAsks, false},
        TWindowCase{"OutOfDateAnotherClientAsks", TRow::OutOfDate, TEvent::AnotherClientAsks, false},
        TWindowCase{"ErrorAnotherClientAsks", TRow::Error, TEvent::AnotherClientAsks, false},
        TWindowCase{"PopupWaitingClientHangsUp", TRow::Popup, TEvent::WaitingClientHangsUp, false},
        TWindowCase{"UnlockWaitingClientHangsUp", TRow::Unlock, TEvent::WaitingClientHangsUp, false},
        TWindowCase{"PairingWaitingClientHangsUp", TRow::Pairing, TEvent::WaitingClientHangsUp, false},
        TWindowCase{"OutOfDateWaitingClientHangsUp", TRow::OutOfDate, TEvent::WaitingClientHangsUp, false},
        TWindowCase{"InvalidSignatureWaitingClientHangsUp", TRow::InvalidSignature,
                    TEvent::WaitingClientHangsUp, false},
        TWindowCase{"ErrorWaitingClientHangsUp", TRow::Error, TEvent::WaitingClientHangsUp, false},
        TWindowCase{"GeneratorWaitingClientHangsUp", TRow::Generator, TEvent::WaitingClientHangsUp, false},
        TWindowCase{"CopiedWaitingClientHangsUp", TRow::Copied, TEvent::WaitingClientHangsUp, false},
        TWindowCase{"PopupAnotherClientPressesEnter", TRow::Popup, TEvent::AnotherClientPressesEnter, false},
        TWindowCase{"UnlockAnotherClientPressesEnter", TRow::Unlock, TEvent::AnotherClientPressesEnter,
                    false},
        TWindowCase{"SaveAnotherClientPressesEnter", TRow::Save, TEvent::AnotherClientPressesEnter, false},
        TWindowCase{"PairingAnotherClientPressesEnter", TRow::Pairing, TEvent::AnotherClientPressesEnter,
                    false},
        TWindowCase{"OutOfDateAnotherClientPressesEnter", TRow::OutOfDate, TEvent::AnotherClientPressesEnter,
                    false},
        TWindowCase{"InvalidSignatureAnotherClientPressesEnter", TRow::InvalidSignature,
                    TEvent::AnotherClientPressesEnter, false},
        TWindowCase{"ErrorAnotherClientPressesEnter", TRow::Error, TEvent::AnotherClientPressesEnter, false},
        TWindowCase{"GeneratorAnotherClientPressesEnter", TRow::Generator, TEvent::AnotherClientPressesEnter,
                    false},
        TWindowCase{"CopiedAnotherClientPressesEnter", TRow::Copied, TEvent::AnotherClientPressesEnter,
                    false},
        TWindowCase{"PopupVaultLocksWhileOneWaits", TRow::Popup, TEvent::VaultLocksWhileOneWaits, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The window runs its own loop inside the agent's: what happens meanwhile is driven from a timer.
TEST_P(AgentOpenWindows, OtherClientsAreServedAndTheWindowEndsAsExpected)
{
    constexpr int kRounds = 5;
    const TRow row = GetParam().row;
    TExtension other(Port(), QStringLiteral("other-client"), Served(kRounds, !Locked()));
    ASSERT_TRUE(WaitFor([&] { return other.Said(QStringLiteral("paired")) || other.Finished(); }, 30000))
        << other.Output().toStdString();
    const TEvent event = GetParam().event;
    std::unique_ptr<TExtension> asker;
    if (IsAskerEvent(event)) {
        asker = std::make_unique<TExtension>(Port(), QStringLiteral("asking-client"), QStringList{"asks"});
        ASSERT_TRUE(
            WaitFor([&] { return asker->Said(QStringLiteral("paired")) || asker->Finished(); }, 30000));
    }
    m_ui.realPairing = row == TRow::Pairing;
    std::unique_ptr<TExtension> holder;
    if (IsUserRow(row))
        RaiseUserWindow();
    else
        holder = std::make_unique<TExtension>(Port(), QStringLiteral("window-client"), HeldScenario());
    bool asked = false;
    bool typed = false;
    // The asker's request once it waits: its hang-up seen by the agent, its window once shown.
    TShownAfter shownAfter;
    qsizetype disconnectsBefore = -1;
    bool askerGotWindow = false;
    bool askerUnlocks = false;
    bool shownForGone = false;
    QElapsedTimer quiet;
    const auto disconnects = [&] {
        const QStringList lines = m_form->LogLines().Lines();
        return qsizetype(std::ranges::count_if(
            lines, [](const QString& line) { return line.contains(QStringLiteral("Disconnecting from")); }));
    };

    enum class TStep { WaitWindow, WaitOther, WaitEffect, WaitEnd, Done };
    TStep step = TStep::WaitWindow;
    bool servedWhileShown = false;
    bool endedBySafety = false;
    bool stayed = false;
    bool answeredOk = false;
    qint64 endedAfterMs = 0;
    QPointer<QWidget> window;
    QElapsedTimer since;
    since.start();
    QElapsedTimer effect;
    QElapsedTimer shownFor;
    const auto fire = [&] {
        switch (GetParam().event) {
        case TEvent::ClientHangsUp:
            holder->HangUp();
            return;
        case TEvent::ClientCloses:
            holder->Close();
            return;
        case TEvent::SameClientAsksAgain:
            // Read only once its first request is answered: no second window over the first.
            holder->Tell("again");
            return;
        case TEvent::VaultLocks:
            Lock();
            return;
        case TEvent::VaultSwitches:
            SwitchVault();
            return;
        case TEvent::OtherProgramWrites:
            WriteAsOtherProgram();
            return;
        case TEvent::AnotherClientAsks:
        case TEvent::WaitingClientHangsUp:
        case TEvent::VaultLocksWhileOneWaits:
            // Its own popup, which must not show over the one shown.
            asker->Tell("popup");
            return;
        case TEvent::AnotherClientPressesEnter:
            asker->Tell("enter");
            return;
        }
    };
    // The user ends a window that stayed: its client's tab goes, and the user answers what its
    // tab's going leaves. The generator's password is kept where the vault is open to take it.
    const auto end = [&] {
        if (holder && row != TRow::Pairing)
            holder->HangUp();
        switch (row) {
        case TRow::Save:
            // Saved whatever happened meanwhile: over a locked vault, once the user unlocks it.
            // From the loop, not the driver: the unlock it may ask for runs a loop of its own.
            if (window)
                QTimer::singleShot(0, window,
                                   [button = window->findChild<QPushButton*>(QStringLiteral("btnSave"))] {
                                       button->click();
                                   });
            return;
        case TRow::OutOfDate:
            if (window)
                window->close();
            return;
        case TRow::Pairing:
            // The user authorises; the tab stays until it has paired.
            Answer(window, true);
            return;
        case TRow::Generator:
            answeredOk = !m_form->GetVault(false)->IsLocked();
            Answer(window, answeredOk);
            return;
        case TRow::Copied:
            Answer(window, true);
            return;
        default:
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
            // The unsigned browser's request comes once it has paired.
            if (row == TRow::InvalidSignature && !asked && holder->Said(QStringLiteral("paired"))) {
                m_probe->MarkNewest();
                holder->Tell(kPage.toUtf8());
                asked = true;
            }
            if ((window = ShownWindow())) {
                // Only the holder's pairing waits for the user.
                m_ui.realPairing = false;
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
            // The agent has taken the asker's request: queued behind the window, or refused.
            if (asker && effect.elapsed() < 20000 &&
                !LogHas(*m_form, event == TEvent::AnotherClientPressesEnter
                                     ? QStringLiteral("Enter not pressed")
                                     : QStringLiteral("waits for it")))
                return;
            if (event == TEvent::WaitingClientHangsUp) {
                if (disconnectsBefore < 0) {
                    disconnectsBefore = disconnects();
                    asker->HangUp();
                }
                if (disconnects() == disconnectsBefore && effect.elapsed() < 20000)
                    return;
            }
            if (GetParam().event == TEvent::SameClientAsksAgain &&
                !holder->Said(QStringLiteral("sent again")) && effect.elapsed() < 20000)
                return;
            if (effect.elapsed() < 1000)
                return;
            stayed = ShownWindow() == window && SaveWindowsShown() <= 1;
            shownAfter.Arm();
            // The lock ends the popup; the request that waited asks for the master password.
            if (event == TEvent::VaultLocksWhileOneWaits)
                Lock();
            else
                end();
            step = TStep::WaitEnd;
            return;
        case TStep::WaitEnd:
            // The unlock window the save asks through: the user types the master password.
            if (auto* unlock = qobject_cast<agent::TFrmLogin*>(ShownWindow());
                unlock && row == TRow::Save && !typed) {
                typed = true;
                unlock->findChild<TTntEdit*>(QStringLiteral("edtPassword"))
                    ->WriteText(test::VaultPassword()->Text());
                QTimer::singleShot(0, unlock, [unlock] { unlock->btnUnlockClick(); });
                return;
            }
            // The request that waited gets its window once the one shown has gone; the user
            // closes it. A hung-up client's gets none.
            if (shownAfter.window && ShownWindow() == shownAfter.window) {
                askerGotWindow = AskerGetsWindow(event);
                askerUnlocks = qobject_cast<agent::TFrmLogin*>(shownAfter.window.data()) != nullptr;
                shownForGone = event == TEvent::WaitingClientHangsUp;
                Answer(shownAfter.window, false);
                return;
            }
            if (!ShownWindow()) {
                if (AskerGetsWindow(event) && !askerGotWindow)
                    return;
                if (event == TEvent::WaitingClientHangsUp) {
                    if (!quiet.isValid())
                        quiet.start();
                    if (quiet.elapsed() < 1500)
                        return;
                }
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
    const QString wanted = row == TRow::OutOfDate ? QStringLiteral("refused")
                           : row == TRow::Pairing ? QString()
                                                  : QStringLiteral("sent");
    if (holder && !wanted.isEmpty()) {
        EXPECT_TRUE(holder->Said(wanted)) << holder->Output().toStdString();
    }
    // What the user did in the window holds: the pairing authorised, the password generated.
    if (row == TRow::Pairing && !GetParam().endsIt) {
        EXPECT_TRUE(WaitFor([&] { return holder->Said(QStringLiteral("paired")); }, 20000))
            << holder->Output().toStdString();
        EXPECT_FALSE(IsSecureStringEmpty(TAuthStore::ReadSecret(QStringLiteral("window-client"))));
    }
    if (row == TRow::Generator && answeredOk) {
        EXPECT_EQ(GeneratedPasswords(), 1);
    }
    if (row == TRow::Save) {
        EXPECT_EQ(LoginsTitled(QStringLiteral("newshop.example.org")), 1) << "the login typed was not saved";
    }
    // Unlocked again to save the login.
    const bool lockedAtEnd =
        (Locked() || GetParam().event == TEvent::VaultLocks || GetParam().event == TEvent::VaultSwitches ||
         GetParam().event == TEvent::VaultLocksWhileOneWaits) &&
        row != TRow::Save;
    EXPECT_EQ(m_form->GetVault(false)->IsLocked(), lockedAtEnd);
    if (GetParam().event == TEvent::VaultSwitches) {
        EXPECT_EQ(m_form->GetVault(false)->Path(), m_otherFolder);
    }
    // Nothing asked for is dropped because a window showed.
    EXPECT_FALSE(LogHas(*m_form, QStringLiteral("Another window is open")))
        << m_form->LogLines().Lines().join(u'\n').toStdString();
    if (AskerGetsWindow(event)) {
        EXPECT_TRUE(LogHas(*m_form, QStringLiteral("A window is open: showPopup from")));
        EXPECT_TRUE(askerGotWindow) << "the request that waited got no window";
    }
    if (event == TEvent::VaultLocksWhileOneWaits) {
        EXPECT_TRUE(askerUnlocks)
            << "over a locked vault the request that waited asks for the master password";
    }
    if (event == TEvent::WaitingClientHangsUp) {
        EXPECT_FALSE(shownForGone) << "a client that hung up while it waited got its window";
    }
    if (event == TEvent::AnotherClientPressesEnter) {
        EXPECT_EQ(m_desktop->enters, 0) << "an Enter was made up for a window of the agent";
        // Once the agent's windows are gone the client's Enter is pressed.
        asker->Tell("enter");
        EXPECT_TRUE(WaitFor([&] { return m_desktop->enters == 1; }, 20000)) << m_desktop->enters;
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
