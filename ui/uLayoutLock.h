// Brackets a change of a control's height that moves controls of its form, so that the form
// suspends its own layout meanwhile. Guards nest; the form asks IsLayoutLocked.
#pragma once

#include <QPointer>
#include <QWidget>

namespace lm {

class TLayoutLock
{
  public:
    explicit TLayoutLock(QWidget* form);
    ~TLayoutLock();
    TLayoutLock(const TLayoutLock&) = delete;
    TLayoutLock& operator=(const TLayoutLock&) = delete;

  private:
    QPointer<QWidget> m_form;
};

bool IsLayoutLocked(const QWidget* form);

// Makes the widget taller by `change` (lower for a negative one), keeping a fixed height fixed.
void GrowHeight(QWidget* widget, int change);

// Whether the widget is what a scroll area scrolls.
bool IsScrollContent(const QWidget* widget);
// Where a control's change of height stops growing its containers: the content of the scroll
// area around it, which scrolls instead, or else its window.
QWidget* GrowthRoot(QWidget* widget);

} // namespace lm
