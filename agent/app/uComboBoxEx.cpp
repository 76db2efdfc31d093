/*
 * Selects a combo box entry from the letters typed, by filtering the key events of the box and of
 * its popup list. A printable key is added to the search text if the last key was recent enough,
 * and SelectByText looks for the first caption with that prefix. The text is stored there only on
 * success, so a letter that matches nothing is dropped from the search.
 */
#include "agent/app/uComboBoxEx.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QStyledItemDelegate>

namespace lm {

namespace {

class TIndentDelegate : public QStyledItemDelegate
{
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem indented(option);
        // Only the left edge moves: an indent of 2 starts the entry 20 pixels further right, and
        // an entry without the role stays at 0.
        indented.rect.adjust(index.data(TComboBoxEx::kIndentRole).toInt() * TComboBoxEx::kIndentPixels, 0, 0,
                             0);
        QStyledItemDelegate::paint(painter, indented, index);
    }
};

qint64 TickCount()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return clock.elapsed();
}

} // namespace

TComboBoxEx::TComboBoxEx(QComboBox* combo) : QObject(combo), Now(TickCount), m_combo(combo)
{
    combo->installEventFilter(this);
    // While the popup is open its list receives the keys, not the box.
    combo->view()->installEventFilter(this);
    combo->setItemDelegate(new TIndentDelegate(combo));
}

bool TComboBoxEx::SelectByText(const QString& text)
{
    int found = -1;
    if (text.isEmpty()) {
        // With the default of -1 an empty text clears the selection.
        found = DefaultIndex;
    } else {
        for (int i = 0; i < m_combo->count() && found < 0; ++i)
            if (m_combo->itemText(i).startsWith(text, Qt::CaseInsensitive))
                found = i;
        if (found < 0)
            return false;
    }
    m_search = text;
    if (found != m_combo->currentIndex()) {
        m_combo->setCurrentIndex(found);
        if (m_combo->view()->isVisible())
            m_combo->view()->setCurrentIndex(m_combo->model()->index(found, m_combo->modelColumn()));
        // Qt emits activated only for a user's choice, not for setCurrentIndex, so listeners would
        // otherwise miss this one.
        emit m_combo->activated(found);
    }
    return true;
}

bool TComboBoxEx::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress || m_combo->isEditable())
        return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const qint64 now = Now();
    // With 500 ms, a key 499 ms after the last one extends the text and one at 500 ms starts
    // afresh.
    if (!m_haveKey || now - m_lastKey >= TimeOutMs)
        m_search.clear();
    m_lastKey = now;
    m_haveKey = true;
    switch (key->key()) {
    case Qt::Key_Backspace: {
        QString shorter = m_search;
        // A character outside the basic plane takes two UTF-16 units; removing one would leave
        // half a pair.
        shorter.chop(shorter.size() >= 2 && shorter.back().isLowSurrogate() ? 2 : 1);
        SelectByText(shorter);
        // Set again because SelectByText leaves the old text in place when nothing matches.
        m_search = shorter;
        return true;
    }
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        if (DropDownWhileTyping)
            m_combo->hidePopup();
        // Not consumed, so Tab still moves the focus.
        return false;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        return QObject::eventFilter(watched, event);
    default:
        break;
    }
    const QString typed = key->text();
    if (typed.isEmpty() || !typed.at(0).isPrint())
        return QObject::eventFilter(watched, event);
    if (DropDownWhileTyping && !m_combo->view()->isVisible())
        m_combo->showPopup();
    return SelectByText(m_search + typed);
}

} // namespace lm
