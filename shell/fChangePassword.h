// The master-password dialog: changing the open vault's password (old, new and re-entered) or
// choosing the password of a new vault (new and re-entered), each rated as it is typed and each
// typed on the secure desktop when one is installed.
#pragma once

#include <functional>

#include "foundation/uSecureString.h"
#include "ui/uForm.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace lm {

class TTntEdit;

// OK is allowed when the new password, trimmed, is not empty, the re-entered one equals it
// exactly, and the old one is given wherever it is asked for.
bool ChangePasswordOkAllowed(const QString& newPassword, const QString& verify, bool oldShown,
                             const QString& oldPassword);

class TFrmChangePassword : public TLmForm
{
    Q_OBJECT
  public:
    // `oldNeeded` shows the old-password row in change mode; enter mode never shows it.
    TFrmChangePassword(QWidget* owner, bool oldNeeded, bool enterMode);
    ~TFrmChangePassword() override;

    bool OldShown() const { return m_oldShown; }
    ISecureStringW OldPassword() const;
    ISecureStringW NewPassword() const;
    // Empties the three edits.
    void ClearPasswords();
    // Asked on OK while the old-password row shows: false keeps the dialog open with the old
    // password selected for a new try, the new passwords as typed.
    std::function<bool(const ISecureStringW& oldPassword)> CheckOldPassword;

    QWidget* pnlOld;
    QLabel* lblOld;
    TTntEdit* edtOld;
    QPushButton* btnOld;
    QLabel* lblNew;
    TTntEdit* edtNew;
    QPushButton* btnNew;
    QProgressBar* pbNew;
    QLabel* pnlNew;
    QLabel* lblVerify;
    TTntEdit* edtVerify;
    QPushButton* btnVerify;
    QProgressBar* pbVerify;
    QLabel* pnlVerify;
    // Says why OK stays disabled while the re-entered password differs from the new one.
    QLabel* lblMismatch;
    QPushButton* btnOK;
    QPushButton* btnCancel;

  private:
    void Rate(TTntEdit* edit, QProgressBar* bar, QLabel* rating);
    void UpdateOk();
    void EnterOnSecureDesktop(QLabel* label, TTntEdit* edit);
    void OkClicked();

    bool m_oldShown;
};

} // namespace lm
