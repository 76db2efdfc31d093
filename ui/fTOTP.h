// The one-time-password dialog: a field's otpauth address edited as an account name and a
// secret, the secret concealed behind a reveal button.
#pragma once

#include "ui/uForm.h"

#include <QByteArray>

class QLabel;
class QPushButton;

namespace lm {

class TRevealButton;
class TTntEdit;

class TFrmTOTP : public TLmForm
{
    Q_OBJECT
  public:
    explicit TFrmTOTP(QWidget* owner = nullptr);
    ~TFrmTOTP() override;

    // The address given to SetURI with the account and secret edited, URL-encoded (UTF-8);
    // its other parameters as they were.
    QByteArray GetURI() const;
    void SetURI(const QByteArray& uri);
    // OK only with both edits filled.
    void UpdateUI();

    QLabel* lblAccount;
    TTntEdit* edtAccount;
    QLabel* lblSecret;
    TTntEdit* edtSecret;
    TRevealButton* btnReveal;
    QPushButton* btnOK;
    QPushButton* btnCancel;

  private:
    QByteArray m_uri;
};

} // namespace lm
