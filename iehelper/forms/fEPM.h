// The notice that the helper cannot work while Enhanced Protected Mode is on, with the steps to
// switch it off.
#pragma once

#include "platform/vcl/VclForm.h"

class QLabel;
class QPushButton;
class QStatusBar;

namespace lm {

class TFrmEPM : public TVclForm
{
    Q_OBJECT
  public:
    // `statusText`: the browser's path and version as the status bar shows them.
    explicit TFrmEPM(const QString& statusText, QWidget* owner = nullptr);

  private:
    void btnOKClick();

    QLabel* imgIcon;
    QLabel* imgErr;
    QLabel* lblMsg;
    QLabel* lblSteps;
    QPushButton* btnOK;
    QStatusBar* SB;
};

} // namespace lm
