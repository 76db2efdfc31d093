#include "ui/uScrollBox.h"

namespace lm {

bool TScrollBox::focusNextPrevChild(bool next)
{
    // QScrollArea's own handling, with its scroll into view made optional.
    if (!QWidget::focusNextPrevChild(next))
        return false;
    if (m_skips > 0) {
        --m_skips;
        return true;
    }
    if (QWidget* focused = focusWidget())
        ensureWidgetVisible(focused);
    return true;
}

} // namespace lm
