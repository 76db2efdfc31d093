// What can arrive while the real main window runs one of its own loops, as the tables of open
// windows send it: the auto-lock, the agent's lock message, a second start with another vault,
// the search timer, the folder watch after another program wrote, and the agent's own write.
#pragma once

#include "foundation/uShellServices.h"
#include "platform/win/WinMessages.h"
#include "shell/fLogin.h"
#include "shell/fMain.h"
#include "shell/uCommandLine.h"
#include "shell/uMainControls.h"
#include "shell/uMainMessages.h"
#include "shell/uSecondInstance.h"
#include "vault/uKeychain.h"

#include <QLineEdit>
#include <QProcess>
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
    PeerHangUp,
    SecondRequest
};

inline const char* EventName(TEvent event)
{
    static const char* const names[] = {"IdleLock",         "AgentLock",   "OtherVault",
                                        "SearchTimer",      "FolderWatch", "AgentWrite",
                                        "SecondOtherVault", "PeerHangUp",  "SecondRequest"};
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
           event == TEvent::SecondOtherVault;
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
        case TEvent::PeerHangUp:
        case TEvent::SecondRequest:
            break;
        }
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
