// The program's Unicode memo: an accessible name for screen readers, an optional grip of its
// bottom 8 pixels that drags its height (moving the controls below and growing its form),
// and no jump of the enclosing scroll boxes when it takes the focus.
#pragma once

#include "ui/uAccessible.h"
#include "ui/uEditRules.h"

#include <QPlainTextEdit>

#include <functional>

namespace lm {

class TTntMemo : public QPlainTextEdit, public IAccessibleControl
{
    Q_OBJECT
  public:
    explicit TTntMemo(QWidget* parent = nullptr);

    bool Resizable = false;
    // Called before the memo changes its height, with the change in pixels.
    std::function<void(TTntMemo* sender, int change)> OnResize;
    QString AccessibleName;

    bool Dragging() const { return m_grip.Dragging(); }

    TAccessibleFields AccessibleFields() const override;
    QString AccessibleText() const override { return toPlainText(); }
    bool AccessibleReadOnly() const override { return isReadOnly(); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

  private:
    // True when the event was the grip's.
    bool GripEvent(QEvent* event, QPoint memoPos);
    void Grow(int change);

    TMemoGrip m_grip;
};

} // namespace lm
