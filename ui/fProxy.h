// The dialog that asks for the user name and password of a proxy that may want them, and the
// prompt the proxy settings call through, which honours the choice not to be asked again.
#pragma once

#include "foundation/uSecureString.h"
#include "ui/uForm.h"

#include <QString>

class QCheckBox;
class QLabel;
class QPushButton;

namespace lm {

class TTntEdit;

// The again-message that remembers the answer.
constexpr int kProxyAgainMessage = 8;

class TFrmProxy : public TLmForm
{
    Q_OBJECT
  public:
    explicit TFrmProxy(QWidget* owner = nullptr);

    // The message naming the proxy host.
    void SetProxyHost(const QString& host);

    QLabel* imgIcon;
    QLabel* lblMsg;
    QLabel* lblUserName;
    TTntEdit* edtUserName;
    QLabel* lblPassword;
    TTntEdit* edtPassword;
    QCheckBox* chkAgain;
    QPushButton* btnOK;
    QPushButton* btnCancel;
};

// Unless the user chose earlier not to be asked again, shows the dialog with the values filled
// in; a ticked box on closing, by either button, is that choice. True, with the edited values,
// only when the dialog was shown and confirmed.
bool RunProxyDialog(QWidget* owner, const QString& proxyHost, QString& user, ISecureStringW& password);

// Gives the proxy settings this dialog as their credentials prompt.
void InstallProxyCredentialsDialog();

} // namespace lm
