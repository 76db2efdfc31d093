// The About window: the program's picture, title, version and rights line.
#pragma once

#include "ui/uForm.h"

class QLabel;
class QPushButton;
class QFrame;

namespace lm {

class TFrmAbout : public TLmForm
{
    Q_OBJECT
  public:
    explicit TFrmAbout(QWidget* owner = nullptr);

    QLabel* imgAbout;
    QFrame* pnlAbout;
    QLabel* lblAppTitle;
    QLabel* lblVersion;
    QLabel* lblCopyright;
    QPushButton* btnClose;

  protected:
    void resizeEvent(QResizeEvent* event) override;
};

// The picture's left edge, centred in the client width (toward zero).
inline int AboutImageLeft(int clientWidth, int imageWidth)
{
    return (clientWidth - imageWidth) / 2;
}

} // namespace lm
