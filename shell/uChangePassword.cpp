/*
 * Changes an open vault's master password in a fixed order: prove the old password, back up,
 * rewrite the keys file, lock, read the keys again, tell the agent. RunMasterPasswordChange holds
 * that order and turns errors into a result, while TVaultPasswordSteps carries out the steps on
 * the real vault and owns the progress window. ChangeMasterPasswordCommand collects both passwords
 * in a dialog, runs the sequence and shows a failure.
 */
#include "shell/uChangePassword.h"

#include "foundation/uExceptions.h"
#include "foundation/uTranslate.h"
#include "platform/vcl/VclModal.h"
#include "platform/win/WinMessages.h"
#include "shell/fChangePassword.h"
#include "shell/uIntegrationApi.h"
#include "shell/uMainMessages.h"
#include "shell/uSafetyBackup.h"
#include "ui/fProgressDlg.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat.h"

#include <QMessageBox>

namespace lm {

namespace {
// Sent to the agent after the keys changed, so that it drops its unlocked state.
constexpr UINT WM_LM_AGENTRELOAD = 0x8011;

QString WrongOldPasswordMessage()
{
    return TranslateFormat("Unable to unlock %s.", {Translate("Lockmere Vault")});
}
} // namespace

// Nothing is written until the old password is proved and BackUp has returned true. An ELockmere
// from a step becomes Failed with its message in error; an exception of another type passes
// through to the caller.
TPasswordChange RunMasterPasswordChange(IMasterPasswordSteps& steps, const ISecureStringW& oldPassword,
                                        const ISecureStringW& newPassword, QString& error)
{
    try {
        if (!steps.HasFormat())
            throw ELmNotImpl();
        if (IsSecureStringEmpty(oldPassword) || !steps.ProvesOldPassword(oldPassword)) {
            error = WrongOldPasswordMessage();
            return TPasswordChange::Failed;
        }
        steps.ShowProgress(true);
        try {
            if (!steps.BackUp()) {
                steps.ShowProgress(false);
                return TPasswordChange::Cancelled;
            }
            steps.WriteKeys(oldPassword, newPassword);
        } catch (...) {
            // Closed here for whatever was thrown, since the outer handler sees only ELockmere and
            // does not touch the progress window.
            steps.ShowProgress(false);
            throw;
        }
        steps.ShowProgress(false);
        steps.Lock();
        // The keys file is already rewritten at this point, so a failed reload still gives
        // Changed; only the message to the agent is left out.
        if (steps.ReloadKeys())
            steps.TellAgent();
        return TPasswordChange::Changed;
    } catch (const ELockmere& e) {
        error = e.Message();
        return TPasswordChange::Failed;
    }
}

TVaultPasswordSteps::TVaultPasswordSteps(QWidget* owner, TKeychain& vault) : m_owner(owner), m_vault(vault) {}

// Defined here because unique_ptr needs the full TFrmProgressDlg to delete it, and the header only
// declares that class.
TVaultPasswordSteps::~TVaultPasswordSteps() = default;

bool TVaultPasswordSteps::HasFormat()
{
    return !m_vault.Path().isEmpty() && m_vault.GetFormat();
}

bool TVaultPasswordSteps::ProvesOldPassword(const ISecureStringW& oldPassword)
{
    // A vault object of its own, so that the open vault's state is not touched.
    TKeychain probe;
    // Sound and agent link are detached before the folder is opened, so they play no part in the
    // test unlock.
    probe.SetLockSound(nullptr);
    probe.SetAgentLink(nullptr);
    probe.Open(m_vault.Path());
    const bool unlocked = probe.Unlock(oldPassword);
    probe.Lock(0);
    return unlocked;
}

void TVaultPasswordSteps::ShowProgress(bool on)
{
    if (on)
        m_progress =
            ShowProgressDlg(m_owner, Translate("Please wait while we change your Master Password..."), false);
    else
        m_progress.reset();
}

bool TVaultPasswordSteps::BackUp()
{
    return SafetyBackupBeforeStep(m_owner, m_vault, Translate("the master password changes"));
}

void TVaultPasswordSteps::WriteKeys(const ISecureStringW& oldPassword, const ISecureStringW& newPassword)
{
    // The format is used unchecked, so HasFormat must have returned true first.
    m_vault.GetFormat()->WriteKeysFile(m_vault.Path(), oldPassword, newPassword);
}

void TVaultPasswordSteps::Lock()
{
    m_vault.Lock(lcTellAgent);
}

bool TVaultPasswordSteps::ReloadKeys()
{
    // No separator is added between the two parts, so one of them has to carry it.
    return m_vault.LoadKeysFile(m_vault.Path() + m_vault.GetFormat()->KeysFilePath());
}

void TVaultPasswordSteps::TellAgent()
{
    // Posted, not sent: the change does not wait for the agent, and without an agent window
    // nothing happens.
    if (const HWND agent = FindWindow(QString::fromLatin1(AgentWindowClass)))
        PostMessage(agent, WM_LM_AGENTRELOAD, 0, 0);
}

bool ChangeMasterPasswordCommand(QWidget* owner, TKeychain& vault)
{
    // The old password is asked for both formats.
    TFrmChangePassword dialog(owner, true, false);
    TVaultPasswordSteps steps(owner, vault);
    // A wrong old password is told in the dialog, which keeps what was typed.
    dialog.CheckOldPassword = [&steps](const ISecureStringW& old) {
        return !IsSecureStringEmpty(old) && steps.ProvesOldPassword(old);
    };
    if (dialog.ShowModal(TLoopSite::ChangeMasterPassword) != mrOk)
        return false;
    const ISecureStringW oldPassword = dialog.OldPassword();
    const ISecureStringW newPassword = dialog.NewPassword();
    dialog.ClearPasswords();
    QString error;
    const TPasswordChange result = RunMasterPasswordChange(steps, oldPassword, newPassword, error);
    // Cancelled returns false without an error box, since the user chose to stop.
    if (result != TPasswordChange::Failed)
        return result == TPasswordChange::Changed;
    ModalMessage(TLoopSite::ChangeMasterPasswordError, owner, QMessageBox::Critical, Translate("Error"),
                 error);
    return false;
}

} // namespace lm
