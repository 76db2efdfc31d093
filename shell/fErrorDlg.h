// The error window: one known failure under "Lockmere has encountered a problem.", sized to
// its text and centred.
#pragma once

#include "ui/uForm.h"

#include <QRect>

class QLabel;
class QPushButton;

namespace lm {

// The client size that fits the error text, the caption and the OK button.
QSize ErrorDialogClientSize(const QRect& errorLabel, int captionRight, int iconLeft, int okHeight);

class TFrmErrorDlg : public TLmForm
{
    Q_OBJECT
  public:
    explicit TFrmErrorDlg(QWidget* owner = nullptr);

    // Sets the text and fits the window around it.
    void SetErrorText(const QString& text);

    QLabel* lblCaption;
    QLabel* imgIcon;
    QLabel* imgErr;
    QLabel* lblError;
    QPushButton* btnOK;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void FitToText();
};

// Shows the text modally, centred over the window when one is given.
void ShowErrorDialog(QWidget* window, const QString& text);
void ShowErrorMessage(const QString& text);

} // namespace lm
