// The speed button of the field rows: it tints the borderless edit beside it while the mouse
// is over it, so that the two read as one control.
#pragma once

#include "ui/uEdit.h"
#include "ui/uSpeedButton.h"

#include <QPointer>

namespace lm {

class TSpeedButtonEx : public TSpeedButton
{
    Q_OBJECT
  public:
    explicit TSpeedButtonEx(QWidget* parent = nullptr);

    TTntEdit* LinkedEdit() const { return m_linkedEdit; }
    // Not owned; forgotten when the edit goes.
    void SetLinkedEdit(TTntEdit* edit);
    // Read by the field buttons.
    bool OneTimePassword = false;
    bool HasSavedColor() const { return m_tint.HasSaved(); }

  protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

  private:
    void UpdateTint(bool mouseOver);

    QPointer<TTntEdit> m_linkedEdit;
    TEditTint m_tint;
};

} // namespace lm
