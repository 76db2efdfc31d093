#include "agent/app/uHeldKeys.h"

#include "platform/win/WinInput.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include <algorithm>

namespace lm {

THeldKeysGuard::THeldKeysGuard(QWidget& window) : QObject(&window), m_window(window)
{
    // Key events go to the focused control, not to the window.
    qApp->installEventFilter(this);
}

bool THeldKeysGuard::IsHeld(quint32 code) const
{
    return std::ranges::find(m_held, code) != m_held.end();
}

void THeldKeysGuard::TakeHeldKeys(bool onlyStillHeld)
{
    const std::vector<unsigned> now = KeyCodesHeld();
    if (!onlyStillHeld) {
        m_held.assign(now.begin(), now.end());
        return;
    }
    // A key let go while another window had the focus sent its release there.
    std::erase_if(m_held, [&](quint32 code) { return std::ranges::find(now, code) == now.end(); });
}

bool THeldKeysGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &m_window) {
        if (event->type() == QEvent::Show)
            TakeHeldKeys(false);
        else if (event->type() == QEvent::WindowActivate)
            TakeHeldKeys(true);
    }
    const QEvent::Type type = event->type();
    if ((m_held.empty() && m_releasedCode == 0) ||
        (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride))
        return false;
    const auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != &m_window)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const quint32 code = key->nativeScanCode();
    // The keyboard repeats a key as a release and a press of one moment, which the toolkit does
    // not always flag: what counts is whether the key is still down.
    if (!IsHeld(code)) {
        if (type != QEvent::KeyPress || code != m_releasedCode || key->timestamp() != m_releasedAt)
            return false;
    } else if (type == QEvent::KeyRelease) {
        const std::vector<unsigned> down = KeyCodesHeld();
        if (std::ranges::find(down, code) == down.end()) {
            std::erase(m_held, code);
            m_releasedCode = code;
            m_releasedAt = key->timestamp();
        }
    }
    // Taken, so that no shortcut acts on it either.
    key->accept();
    return true;
}

} // namespace lm
