// The speed button of the field rows: it tints the borderless edit beside it while the mouse
// is over it, so that the two read as one control.
#pragma once

#include "ui/uEdit.h"
#include "ui/uMemo.h"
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
    // A multi-line value (a licence key) is copied and typed from its memo; not owned either.
    TTntMemo* LinkedMemo() const { return m_linkedMemo; }
    void SetLinkedMemo(TTntMemo* memo) { m_linkedMemo = memo; }
    bool HasLinkedText() const { return m_linkedEdit || m_linkedMemo; }
    // The linked edit's text, else the linked memo's.
    QString LinkedText() const;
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
    QPointer<TTntMemo> m_linkedMemo;
    TEditTint m_tint;
};

} // namespace lm
