// The notice that the agent could not be found or started, with the steps that bring it back.
#pragma once

#include "platform/vcl/VclForm.h"

class QLabel;
class QPushButton;

namespace lm {

class TFrmAgentNotFound : public TVclForm
{
    Q_OBJECT
  public:
    explicit TFrmAgentNotFound(QWidget* owner = nullptr);
    // Centres the form on the window's rectangle, or on the work area when that rectangle is
    // empty; nothing without a window.
    void CenterOnWindow(quint64 parentWindow);

  private:
    void btnOKClick();

    QLabel* imgIcon;
    QLabel* imgErr;
    QLabel* lblMsg;
    QLabel* lblSteps;
    QPushButton* btnOK;
};

// Where a form of `size` lies with its centre on the rectangle's centre (halves rounded toward
// zero); the work area stands in for an empty rectangle.
QPoint CenteredPosition(const QRect& window, const QRect& workArea, const QSize& size);

} // namespace lm
