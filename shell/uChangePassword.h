// Changing the open vault's master password: the old password is proved by a test unlock of
// the vault folder for both formats, a safety backup is made first (or the user agrees to go on
// without one), the format rewrites the keys file, and the vault is locked and its keys read again.
#pragma once

#include "foundation/uSecureString.h"

#include <QString>

#include <memory>

class QWidget;

namespace lm {

class TKeychain;
class TFrmProgressDlg;

// The steps of a change, apart so that tests run the sequence over fakes.
class IMasterPasswordSteps
{
  public:
    virtual ~IMasterPasswordSteps() = default;
    virtual bool HasFormat() = 0;
    // The old password unlocks the vault folder.
    virtual bool ProvesOldPassword(const ISecureStringW& oldPassword) = 0;
    virtual void ShowProgress(bool on) = 0;
    // The safety backup; when none can be made the user says whether to go on. False to stop.
    virtual bool BackUp() = 0;
    // Raises ELockmere with the user's message.
    virtual void WriteKeys(const ISecureStringW& oldPassword, const ISecureStringW& newPassword) = 0;
    virtual void Lock() = 0;
    // Whether the keys file was read again.
    virtual bool ReloadKeys() = 0;
    virtual void TellAgent() = 0;
};

// Cancelled: the user stopped the change when no safety backup could be made.
enum class TPasswordChange { Changed, Failed, Cancelled };

// Runs the change; on Failed `error` holds the user's message and nothing was locked or told.
TPasswordChange RunMasterPasswordChange(IMasterPasswordSteps& steps, const ISecureStringW& oldPassword,
                                        const ISecureStringW& newPassword, QString& error);

// The steps over the open vault and the installed services.
class TVaultPasswordSteps : public IMasterPasswordSteps
{
  public:
    TVaultPasswordSteps(QWidget* owner, TKeychain& vault);
    ~TVaultPasswordSteps() override;

    bool HasFormat() override;
    bool ProvesOldPassword(const ISecureStringW& oldPassword) override;
    void ShowProgress(bool on) override;
    bool BackUp() override;
    void WriteKeys(const ISecureStringW& oldPassword, const ISecureStringW& newPassword) override;
    void Lock() override;
    bool ReloadKeys() override;
    void TellAgent() override;

  private:
    QWidget* m_owner;
    TKeychain& m_vault;
    std::unique_ptr<TFrmProgressDlg> m_progress;
};

// The Preferences window's "Change Master Password..." command over the main window's vault:
// the dialog in change mode, then the change. True when the password was changed; the caller
// then closes Preferences as cancelled. Failures are shown in an error box.
bool ChangeMasterPasswordCommand(QWidget* owner, TKeychain& vault);

} // namespace lm
