/*
 * Mouse events on the viewport pass through an event filter, which while Resizable is set gives
 * presses, moves and releases to the grip before the editor sees them. A move that yields a height
 * change goes to Grow, which shifts the siblings, grows the containers, calls OnResize and changes
 * the memo's own height last. Separately, a Tab into the memo makes the enclosing scroll boxes
 * leave out one scroll.
 */
#include "ui/uMemo.h"

#include "ui/uLayoutLock.h"
#include "ui/uScrollBox.h"

#include <QFocusEvent>
#include <QMouseEvent>

#include <vector>

namespace lm {

TTntMemo::TTntMemo(QWidget* parent) : QPlainTextEdit(parent)
{
    InstallAccessibleFactory();
    // As the class library's memo: Tab moves on, it types no tab character.
    setTabChangesFocus(true);
    // The mouse arrives at the viewport of a text edit, not at the edit itself, hence the filter;
    // tracking brings moves without a pressed button, which the sizing cursor needs.
    viewport()->installEventFilter(this);
    viewport()->setMouseTracking(true);
    setMouseTracking(true);
}

TAccessibleFields TTntMemo::AccessibleFields() const
{
    return {TAccessibleRole::Text, false, AccessibleName};
}

bool TTntMemo::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == viewport() && Resizable) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove: {
            const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
            // The grip compares with the memo's height, so the viewport position is first mapped
            // into the memo.
            if (GripEvent(event, viewport()->mapTo(this, at)))
                return true;
            break;
        }
        default:
            break;
        }
    }
    return QPlainTextEdit::eventFilter(watched, event);
}

bool TTntMemo::GripEvent(QEvent* event, QPoint memoPos)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        return m_grip.Press(memoPos.y(), height());
    case QEvent::MouseButtonRelease: {
        // Read before Release, so that the release ending a drag is kept from the editor while
        // that of a plain click still reaches it.
        const bool wasDragging = m_grip.Dragging();
        m_grip.Release();
        return wasDragging;
    }
    case QEvent::MouseMove: {
        const TMemoGrip::TStep step = m_grip.Move(memoPos.y(), height(), minimumHeight());
        viewport()->setCursor(step.SizingCursor ? Qt::SizeVerCursor : Qt::IBeamCursor);
        if (step.Change != 0)
            Grow(step.Change);
        return m_grip.Dragging();
    }
    default:
        return false;
    }
}

void TTntMemo::Grow(int change)
{
    QWidget* form = window();
    TLayoutLock lock(form);
    if (QWidget* parent = parentWidget(); parent && parent != this) {
        std::vector<QWidget*> siblings;
        std::vector<QRect> rects;
        for (QObject* child : parent->children())
            if (auto* widget = qobject_cast<QWidget*>(child);
                widget && widget != this && !widget->isWindow()) {
                siblings.push_back(widget);
                rects.push_back(widget->geometry());
            }
        // The memo has not grown yet, so geometry() still gives the old bottom edge. The
        // rectangles match the siblings by index.
        MoveControlsBelow(geometry(), rects, change);
        for (size_t i = 0; i < siblings.size(); ++i)
            siblings[i]->setGeometry(rects[i]);
        // Every container up to the form, or to the content of a scroll area, grows with the memo.
        QWidget* root = GrowthRoot(parent);
        for (QWidget* container = parent; container; container = container->parentWidget()) {
            GrowHeight(container, change);
            if (container == root)
                break;
        }
    }
    if (OnResize)
        OnResize(this, change);
    GrowHeight(this, change);
}

void TTntMemo::focusInEvent(QFocusEvent* event)
{
    // Only a focus change by Tab makes a scroll area bring the memo into view.
    const Qt::FocusReason reason = event->reason();
    // A skip is used up by the scroll box's focusNextPrevChild, which a mouse click does not run;
    // a skip added then would swallow a later, wanted scroll.
    if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason)
        for (QWidget* parent = parentWidget(); parent; parent = parent->parentWidget())
            if (auto* box = qobject_cast<TScrollBox*>(parent))
                box->SkipNextScroll();
    QPlainTextEdit::focusInEvent(event);
}

} // namespace lm
