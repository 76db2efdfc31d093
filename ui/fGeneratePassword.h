// The generator dialog: the generator frame alone, with OK and Cancel.
#pragma once

#include "ui/fRandomPassword.h"
#include "ui/uForm.h"

class QPushButton;

namespace lm {

class TFrmGeneratePassword : public TLmForm
{
    Q_OBJECT
  public:
    explicit TFrmGeneratePassword(QWidget* owner = nullptr,
                                  std::unique_ptr<IGeneratorSettings> settings = nullptr);

    QString Password() const { return Frame->Password(); }
    ISecureStringW SecurePassword() const { return Frame->SecurePassword(); }

    TFrmRandomPassword* Frame;
    QPushButton* btnOK;
    QPushButton* btnCancel;

  protected:
    void showEvent(QShowEvent* event) override;
};

} // namespace lm
