/*
 * Counts the layout locks of a form in a dynamic property on the form itself, and helps a
 * control's height change find how far it should spread. Two nested guards take the count from 0
 * to 2 and back, and the form is locked while it is above 0.
 */
#include "ui/uLayoutLock.h"

#include <QScrollArea>

namespace lm {

namespace {

constexpr const char* kLockProperty = "lmLayoutLock";

int LockCount(const QWidget* form)
{
    return form ? form->property(kLockProperty).toInt() : 0;
}

} // namespace

TLayoutLock::TLayoutLock(QWidget* form) : m_form(form)
{
    if (m_form)
        m_form->setProperty(kLockProperty, LockCount(m_form) + 1);
}

TLayoutLock::~TLayoutLock()
{
    // The QPointer is null if the form was destroyed while the guard lived.
    if (m_form)
        m_form->setProperty(kLockProperty, std::max(0, LockCount(m_form) - 1));
}

bool IsLayoutLocked(const QWidget* form)
{
    return LockCount(form) > 0;
}

void GrowHeight(QWidget* widget, int change)
{
    const int height = widget->height() + change;
    // Equal limits mean a fixed height, which resize could not leave, so the limits move too:
    // fixed at 24 with a change of 6 becomes fixed at 30.
    if (widget->minimumHeight() == widget->maximumHeight())
        widget->setFixedHeight(height);
    else
        widget->resize(widget->width(), height);
}

bool IsScrollContent(const QWidget* widget)
{
    // QScrollArea makes its content a child of its viewport, so the area is the grandparent.
    const QWidget* viewport = widget ? widget->parentWidget() : nullptr;
    const auto* area = viewport ? qobject_cast<const QScrollArea*>(viewport->parentWidget()) : nullptr;
    return area && area->widget() == widget;
}

QWidget* GrowthRoot(QWidget* widget)
{
    QWidget* root = widget;
    while (root && !root->isWindow() && !IsScrollContent(root))
        root = root->parentWidget();
    return root;
}

} // namespace lm
