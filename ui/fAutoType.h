// The confirmation of auto-type: which window gets the keys, with "Don't show this message
// again".
#pragma once

#include "platform/win/WinInput.h"
#include "ui/uAgainMessages.h"
#include "ui/uForm.h"

#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace lm {

inline constexpr int kAutoTypeAgainMessage = 3;

class TFrmAutoType : public TLmForm
{
    Q_OBJECT
  public:
    explicit TFrmAutoType(QWidget* owner = nullptr);

    // "%s" of the label gets what is typed, for example "username and password"; "username"
    // and "password" (untranslated) take sentences of their own.
    void SetDescription(const QString& description);
    // The windows to choose from, with `target` chosen when it is among them.
    void SetWindows(const std::vector<TTopWindow>& windows, TXWindow target);
    TXWindow ChosenWindow() const;

    QLabel* imgIcon;
    QLabel* lblMsg;
    QComboBox* cboWindowText;
    QCheckBox* chkAgain;
    QPushButton* btnOK;
    QPushButton* btnCancel;

  protected:
    void FitLabels() override;

  private:
    void Widen();
};

// mrOk or mrCancel. Shows the dialog while message 3 is on and sets `target` to the chosen
// window on OK; a ticked box is stored only with OK. With the message off, the stored answer.
int ConfirmAutoType(QWidget* owner, const QString& description, TXWindow& target,
                    const std::vector<TTopWindow>& windows, const TAgainAnswers& answers = TAgainAnswers());
// The same over the windows behind the owner's window.
int ConfirmAutoType(QWidget* owner, const QString& description, TXWindow& target);

} // namespace lm
