// What can arrive while the real main window runs one of its own loops, as the tables of open
// windows send it: the auto-lock, the agent's lock message, a second start with another vault,
// the search timer, the folder watch after another program wrote, the agent's own write,
// logind locking the session, a second start handing over a link to an item, and the agent
// asking for the scheduled backup.
#pragma once

#include "foundation/uSettings.h"
#include "foundation/uShellServices.h"
#include "platform/win/WinMessages.h"
#include "shell/fChangePassword.h"
#include "shell/fLogin.h"
#include "shell/fMain.h"
#include "shell/fPreferences.h"
#include "shell/uCommandLine.h"
#include "shell/uIntegrationApi.h"
#include "shell/uMainControls.h"
#include "shell/uMainMessages.h"
#include "shell/uSecondInstance.h"
#include "tests/shell/MainTestVault.h"
#include "vault/uItems.h"
#include "vault/uKeychain.h"

#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace lm::test {

// The last two come from the window's own peer, which the row that has one sends.
enum class TEvent {
    IdleLock,
    AgentLock,
    OtherVault,
    SearchTimer,
    FolderWatch,
    AgentWrite,
    SecondOtherVault,
    SessionLock,
    ItemLink,
    AgentBackup,
    PeerHangUp,
    SecondRequest
};

inline const char* EventName(TEvent event)
{
    static const char* const names[] = {"IdleLock",    "AgentLock",   "OtherVault",       "SearchTimer",
                                        "FolderWatch", "AgentWrite",  "SecondOtherVault", "SessionLock",
                                        "ItemLink",    "AgentBackup", "PeerHangUp",       "SecondRequest"};
    return names[int(event)];
}

// The main window over the vault the settings name, unlocked and showing its lists; nullptr when
// the password does not open it.
inline std::unique_ptr<TFrmLmMain> OpenUnlockedMainWindow(const QString& password)
{
    auto main = std::make_unique<TFrmLmMain>();
    main->resize(900, 700);
    main->show();
    if (!main->Vault().Unlock(NewSecureStringW(password)))
        return nullptr;
    main->Login()->FinishAnimation();
    main->Login()->hide();
    return main;
}

// What every table of open windows starts from: a vault folder, a copy of it that a second start
// passes, and the main window over the first, unlocked, with the settings the tables share.
class TOpenWindowWorld
{
  protected:
    ~TOpenWindowWorld() { CloseMainWindow(); }

    // `make` makes the vault in m_folder, before it is copied.
    ::testing::AssertionResult OpenMainWindow(const QString& name, const std::function<void()>& make,
                                              std::unique_ptr<IShellIntegration> services,
                                              const QString& password)
    {
        if (!m_dir.isValid())
            return ::testing::AssertionFailure() << "no temporary folder";
        m_folder = m_dir.filePath(QStringLiteral("Open") + name);
        m_other = m_dir.filePath(QStringLiteral("Other") + name);
        make();
        if (::testing::Test::HasFatalFailure() || !CopyFolderTree(m_folder, m_other))
            return ::testing::AssertionFailure() << "the vault was not made";
        for (const TSettingIndex off : {siSounds, siTrayIcon, siGlobalUnlock, siSelectFirstItem})
            WriteSettingBool(off, false);
        WriteSettingBool(siWatchDataDir, true);
        WriteSettingString(siLocation, m_folder, true);
        SetShellIntegration(std::move(services));
        m_main = OpenUnlockedMainWindow(password);
        if (!m_main)
            return ::testing::AssertionFailure() << "the password did not open the vault";
        return ::testing::AssertionSuccess();
    }
    void CloseMainWindow()
    {
        m_main.reset();
        SetShellIntegration(nullptr);
    }

    QTemporaryDir m_dir;
    QString m_folder;
    QString m_other;
    std::unique_ptr<TFrmLmMain> m_main;
};

// The user's way from the Preferences to the secure desktop's login for the old password: the
// change button, then the old password's button, each pressed once.
inline void StepToTheOldPasswordsLogin(QWidget* modal)
{
    QPushButton* next = nullptr;
    if (qobject_cast<TFrmPreferences*>(modal))
        next = modal->findChild<QPushButton*>(QStringLiteral("btnChangeMasterPassword"));
    else if (auto* asking = qobject_cast<TFrmChangePassword*>(modal))
        next = asking->btnOld;
    if (!next || modal->property("asked").toBool())
        return;
    modal->setProperty("asked", true);
    QTimer::singleShot(0, next, &QPushButton::click);
}

// Adds a login of the title to the folder's vault from another process, as another program
// writing the vault would.
inline void AddFromAnotherProgram(const QString& folder, const QString& password, const QString& title)
{
    QProcess writer;
    writer.start(QStringLiteral(LM_MAKE_VAULT), {QStringLiteral("--add"), folder, password, title});
    ASSERT_TRUE(writer.waitForFinished(30000));
    ASSERT_EQ(writer.exitCode(), 0);
}

// Whether the vault of the folder has the title, read by a vault object of its own.
inline bool FolderHasTitle(const QString& folder, const QString& password, const QString& title)
{
    TKeychain vault;
    vault.SetLockSound(nullptr);
    vault.SetAgentLink(nullptr);
    vault.Open(folder);
    if (!vault.Unlock(NewSecureStringW(password)))
        return false;
    TLmOverview seen;
    return vault.FindOverviewByTitle(title, seen);
}

inline bool IsLock(TEvent event)
{
    return event == TEvent::IdleLock || event == TEvent::AgentLock || event == TEvent::OtherVault ||
           event == TEvent::SecondOtherVault || event == TEvent::SessionLock;
}

// A second start as the running instance sees it, aimed at the test's window alone: other
// programs of the user may have main windows of their own.
class TThisInstanceLink : public TWinInstanceLink
{
  public:
    explicit TThisInstanceLink(HWND window) : m_window(window) {}
    HWND FindWindow(const QString&) override { return m_window; }

  private:
    HWND m_window;
};

struct TOpenWindowEvents
{
    TFrmLmMain& Main;
    // The auto-lock watcher's handler as the window installed it.
    std::function<void()>& Idle;
    QString Folder;
    QString Other;
    QString Password;
    // The text typed into the search box; the table's rows choose one their lists keep.
    QString Search = QStringLiteral("typed");
    // logind locking the session, in a world with a logind; none elsewhere.
    std::function<void()> SessionLock = nullptr;

    void Fire(TEvent event)
    {
        switch (event) {
        case TEvent::IdleLock:
            ASSERT_TRUE(Idle);
            Idle();
            break;
        case TEvent::AgentLock:
            PostMessage(Main.Messages().Handle(), WM_LM_AGENTLOCK, 0, 0);
            break;
        case TEvent::OtherVault:
        case TEvent::SecondOtherVault: {
            TThisInstanceLink link(Main.Messages().Handle());
            HandOverToFirstInstance(akVault, NewSecureStringW(Other), link);
            // The user opens the vault file twice, the second before the first is handled.
            if (event == TEvent::SecondOtherVault)
                HandOverToFirstInstance(akVault, NewSecureStringW(Other), link);
            break;
        }
        case TEvent::SearchTimer:
            Main.edtFind->setText(Search);
            break;
        case TEvent::FolderWatch:
            WriteFromAnotherProgram();
            // The change was seen just before the window opened; the watch expires inside it.
            Main.tmrDirectoryWatch->start();
            break;
        case TEvent::AgentWrite: {
            const HWND main = Main.Messages().Handle();
            SendMessage(main, WM_LM_PAUSEWATCH, 0, 0);
            WriteFromAnotherProgram();
            SendMessage(main, WM_LM_RESUMEWATCH, 0, 0);
            break;
        }
        case TEvent::ItemLink: {
            // The user opens a link to the vault's first login: a second start hands it over.
            const QString title = FirstLoginTitle();
            TLmOverview login;
            ASSERT_TRUE(Main.Vault().FindOverviewByTitle(title, login));
            TThisInstanceLink link(Main.Messages().Handle());
            HandOverToFirstInstance(akItem, NewSecureStringW(QString::fromLatin1(login.Uuid)), link);
            break;
        }
        case TEvent::AgentBackup:
            // The agent's timer asks for the scheduled backup.
            PostMessage(Main.Messages().Handle(), WM_LM_SCHEDULEDBACKUP, 0, 0);
            break;
        case TEvent::SessionLock:
            ASSERT_TRUE(SessionLock);
            SessionLock();
            break;
        case TEvent::PeerHangUp:
        case TEvent::SecondRequest:
            break;
        }
    }

    // The login an item link opens.
    QString FirstLoginTitle() const
    {
        TLmOverviews logins;
        Main.Vault().GetOverviewsByTypes(KindBit(TLmLogin::ClassKind), true, logins);
        QStringList titles;
        for (const TLmOverview& login : logins)
            titles << login.Title;
        titles.sort();
        return titles.value(0);
    }

    void WriteFromAnotherProgram()
    {
        AddFromAnotherProgram(Folder, Password, QStringLiteral("Written elsewhere"));
    }

    // The refills that come on a timer have come.
    bool Settled(TEvent event) const
    {
        if (event == TEvent::SearchTimer)
            return !Main.tmrFind->isActive();
        if (event == TEvent::FolderWatch)
            return !Main.tmrDirectoryWatch->isActive();
        return true;
    }
};

} // namespace lm::test
