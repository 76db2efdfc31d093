// The new generated password: where it will be used and the generator frame that makes it.
#pragma once

#include "ui/fEditBase.h"
#include "ui/fRandomPassword.h"

class QLabel;

namespace lm {

class TFrmPasswordNew : public TFrmEditBase
{
    Q_OBJECT
  public:
    TFrmPasswordNew(QWidget* owner, TKeychain* keychain,
                    std::unique_ptr<IGeneratorSettings> settings = nullptr);

    int ItemClass() const override;
    void LoadItem(TLmItem* item) override;
    void SaveItem() override;
    void FitLabels() override;

    QLabel* lblLocation = nullptr;
    TTntEdit* edtLocation = nullptr;
    TFrmRandomPassword* FrmRandomPassword = nullptr;

  protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void FitToFrame();
};

} // namespace lm
