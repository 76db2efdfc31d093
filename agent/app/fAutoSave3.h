// The change-password window: which of the site's logins gets the new password (and the form's
// user name).
#pragma once

#include "agent/app/fAutoSaveBase.h"

class QComboBox;

namespace lm {

class TFrmAutoSave3 : public TFrmAutoSaveBase
{
    Q_OBJECT

  public:
    // Not modal; frees itself on close.
    TFrmAutoSave3(quintptr owner, const QString& title, const QString& urls, TKeychain* vault,
                  TAutoSaveServices services);
    ~TFrmAutoSave3() override;

    void SelectLoginByPassword(const ISecureStringW& oldPassword);
    void SetNewPassword(const ISecureStringW& password) { m_newPassword = password; }
    void SetUserName(const QString& userName) { m_userName = userName; }
    // "Update": false when nothing was written.
    bool Update();

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void EntryChosen(int index);

    QComboBox* cboReplace;
    ISecureStringW m_newPassword = NewSecureStringW(QStringView());
    QString m_userName;
    bool m_autoLockSuspended = false;
};

} // namespace lm
