// Stand-in for the welcome window until the real one lands: it says what it stands for and
// ends with OK only when setting 0 names a usable vault, which it lets the user pick.
#pragma once

#include "platform/vcl/VclForm.h"
#include "shell/uStandIn.h"

class QPushButton;

namespace lm {

class TFrmLmWelcome : public TVclForm
{
    Q_OBJECT
  public:
    explicit TFrmLmWelcome(QWidget* owner = nullptr);

  private:
    void OpenExisting();

    TStandInLink m_link;
    QPushButton* m_btnOpenExisting;
    QPushButton* m_btnExit;
};

} // namespace lm
