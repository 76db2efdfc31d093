// The prompt of a start that finds a vault in the user's Dropbox folder other than the
// configured one: open it (Yes), keep the configured vault (No) or end (Cancel). A second
// start raises it through the endpoint of its class.
#pragma once

#include "platform/win/WinMessages.h"
#include "ui/uForm.h"

#include <memory>

class QCheckBox;
class QLabel;
class QPushButton;

namespace lm {

class TFrmDropboxDetected : public TLmForm
{
    Q_OBJECT
  public:
    explicit TFrmDropboxDetected(QWidget* owner = nullptr);
    ~TFrmDropboxDetected() override;

    QLabel* imgDropbox;
    QLabel* lblTitle;
    QLabel* lblText;
    QCheckBox* chkAgain;
    QPushButton* btnYes;
    QPushButton* btnNo;
    QPushButton* btnCancel;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::unique_ptr<TMessageWindow> m_window;
};

} // namespace lm
