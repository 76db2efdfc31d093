/*
 * Finds the windows of the main program, of its other generation and of the agent by class name,
 * and talks to them with window messages. Notices to the main program are sent with a timeout, so
 * each is answered or given up before the caller goes on; serve requests and balloons are posted
 * and return at once. Text goes as a global atom, which the receiver takes over with the message.
 * CheckAgentVault stands apart: it settles which folder the agent serves from and reopens the
 * vault there when that changes.
 */
#include "agent/app/uMainLink.h"

#include "foundation/uSettings.h"
#include "platform/win/WinAtoms.h"
#include "platform/win/WinMessages.h"
#include "platform/win/WinShell.h"
#include "platform/win/WinTextPassing.h"
#include "vault/uKeychain.h"
#include "vault/uVaultFolder.h"

namespace lm {
namespace {

const QString MainClass = QStringLiteral("TFrmLmMain");
const QString Main5Class = QStringLiteral("TFrmLmMain5");
const QString AgentClass = QStringLiteral("TFrmLmAgent");

LRESULT SendWithTimeout(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // A timeout and an answer of 0 look the same to the caller, so this fits only messages whose 0
    // means "no" or is ignored.
    LRESULT result = 0;
    return SendMessageTimeout(window, msg, wParam, lParam, MainLinkSendTimeoutMs, &result) ? result : 0;
}

void SendToMain(UINT msg, LPARAM lParam)
{
    if (const HWND main = FindWindow(MainClass))
        SendWithTimeout(main, msg, 0, lParam);
}

} // namespace

HWND TLMW5::FindMain5Window()
{
    return FindWindow(Main5Class);
}

bool TLMW5::IsMain5Running()
{
    return FindMain5Window() != HWND{};
}

bool TLMW5::IsMain5Serving()
{
    const HWND window = FindMain5Window();
    return window && SendWithTimeout(window, LM_MAIN5_SERVING, 0, 0) != 0;
}

void TLMW5::StartMain5Serving()
{
    // Posted, so the agent does not wait for an answer; wParam 1 asks the other program to serve
    // and 0, in StopMain5Serving, to stop.
    if (const HWND window = FindMain5Window())
        PostMessage(window, LM_MAIN5_SERVE, 1, 0);
}

void TLMW5::StopMain5Serving()
{
    if (const HWND window = FindMain5Window())
        PostMessage(window, LM_MAIN5_SERVE, 0, 0);
}

void NotifyMainVaultWriting()
{
    SendToMain(LM_VAULT_WRITING, 0);
}

void NotifyMainVaultWritten()
{
    SendToMain(LM_VAULT_WRITTEN, 0);
}

void NotifyMainItemWritten(const QByteArray& uuid)
{
    const HWND main = FindWindow(MainClass);
    if (!main)
        return;
    // A failed GlobalAddAtom gives 0, and the message then equals the plain one of
    // NotifyMainVaultWritten: the main program is still told of the write, without the identifier.
    const ATOM atom = GlobalAddAtom(QString::fromLatin1(uuid));
    LRESULT result = 0;
    // The main program deletes the atom once it has read it; one that never got it is ours.
    if (!SendMessageTimeout(main, LM_VAULT_WRITTEN, 0, LPARAM(atom), MainLinkSendTimeoutMs, &result) && atom)
        GlobalDeleteAtom(atom);
}

namespace {

// The agent's window deletes the atom once it has read it; one that never got there is ours.
bool PostBalloon(UINT msg, const QString& text)
{
    const HWND agent = FindWindow(AgentClass);
    if (!agent)
        return false;
    // The whole text travels; the tray cuts it to what a balloon holds.
    const QByteArray utf8 = text.toUtf8();
    const ATOM atom = StringToGlobalAtom(utf8);
    if (atom && PostMessage(agent, msg, WPARAM(utf8.size()), LPARAM(atom)))
        return true;
    if (atom)
        (void)GlobalAtomToString(atom, 0);
    return false;
}

} // namespace

void PostInfoBalloon(const QString& text)
{
    PostBalloon(LM_INFO_BALLOON, text);
}

void ShowAgentError(const TAgentLinkServices& services, quintptr owner, const QString& text)
{
    // The balloon counts only once its message is posted; without the agent's window, or when no
    // atom could be made, the dialog shows instead.
    if (ReadSettingBoolEx(siTrayIcon, false) && PostBalloon(LM_ERROR_BALLOON, text))
        return;
    if (services.ShowErrorDialog)
        services.ShowErrorDialog(owner, text);
}

bool IsUsableVaultPath(const QString& path)
{
    const TVaultStatus status = CheckVaultFolder(path, false);
    return status == vcsUsable || status == vcsReadOnly;
}

bool IsWritableVaultPath(const QString& path)
{
    return CheckVaultFolder(path, true) == vcsUsable;
}

bool CheckAgentVault(const TAgentLinkServices& services, TKeychain& vault)
{
    if (services.ComponentsPresent && !services.ComponentsPresent()) {
        if (services.ShowComponentsMissing)
            services.ShowComponentsMissing(QStringLiteral(
                "Oops! An error has occurred.\r\n\r\nAn important component is missing from Lockmere.\r\n\r\n"
                "Re-installing Lockmere \"as administrator\" might correct this problem.\r\n\r\n"
                "When you re-install Lockmere, please disable your anti-virus software. It might "
                "accidentally block a \"false positive\"."));
        return false;
    }
    QString path = vault.Path();
    if (!IsUsableVaultPath(path) && services.FindDropboxVault) {
        const QString dropbox = services.FindDropboxVault();
        if (!dropbox.isEmpty() && IsUsableVaultPath(dropbox))
            path = dropbox;
    }
    if (path != vault.Path() && IsUsableVaultPath(path)) {
        // Read before Open can change the path: a vault that had no folder yet is not locked after
        // the move.
        const bool wasOpen = !vault.Path().isEmpty();
        try {
            vault.Open(path);
        } catch (...) {
            // The vault stays on its folder; the check below answers for it.
        }
        if (wasOpen)
            vault.Lock(5);
    }
    // Asks about vault.Path() again and not about `path`, because a throwing Open can leave the
    // vault on its old folder.
    if (IsUsableVaultPath(vault.Path()))
        return true;
    ShellExecute(HWND{}, QStringLiteral("open"), QStringLiteral("lockmere://"));
    return false;
}

} // namespace lm
