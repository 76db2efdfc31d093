// The dialog of the questions and notices that carry "Don't show this message again", and
// the two ready ways to ask them.
#pragma once

#include "ui/uAgainMessages.h"
#include "ui/uForm.h"

#include <memory>

class QCheckBox;
class QLabel;
class QPushButton;

namespace lm {

// The client width that fits the message and the row of box and buttons.
int AgainDialogClientWidth(int labelRight, int checkRight, int okWidth, int cancelWidth);

class TFrmAgainMessageDlg : public TLmForm
{
    Q_OBJECT
  public:
    explicit TFrmAgainMessageDlg(QWidget* owner = nullptr);

    // Widens the dialog to fit the text.
    void SetMessage(const QString& text);
    // Without Cancel, OK moves into its place and Esc presses OK.
    void SetCancelVisible(bool visible);
    bool CancelVisible() const { return m_cancelVisible; }

    QLabel* imgIcon;
    QLabel* lblMsg;
    QPushButton* btnOK;
    QPushButton* btnCancel;
    QCheckBox* chkAgain;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void Widen();
    void PlaceButtons();

    bool m_cancelVisible = true;
};

std::unique_ptr<TFrmAgainMessageDlg> CreateAgainMessageDlg(QWidget* owner, int id,
                                                           const QString& fieldName = {});

// 1 Yes or 2 No, stored or asked now.
int AskAgainQuestion(QWidget* owner, int id);
// 1 OK or 2 Cancel, stored or asked now; a warning is captioned "Warning", else "Information".
int ShowAgainMessage(QWidget* owner, int id, bool showCancel, bool warning);

} // namespace lm
