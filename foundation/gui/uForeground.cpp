/*
 * Restores, raises and activates a top-level window, then reports whether the window system made
 * it the active one.
 */
#include "foundation/gui/uForeground.h"

#include <QApplication>
#include <QWidget>
#include <QWindow>

namespace lm {

bool ForceForegroundWindow(QWidget* window)
{
    if (!window)
        return false;
    QWidget* top = window->window();
    // Clearing just the minimised bit keeps the others, so a maximised window comes back
    // maximised.
    if (top->isMinimized())
        top->setWindowState((top->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    if (top->isActiveWindow())
        return true;
    top->raise();
    top->activateWindow();
    // Activation reaches us as a window-system event; take what has arrived.
    QGuiApplication::sync();
    return top->isActiveWindow();
}

void BringAppToFront(QWidget* mainForm)
{
    if (!mainForm)
        return;
    QWidget* top = mainForm->window();
    if (top->isMinimized())
        top->showNormal();
    else if (top->isHidden())
        top->show();
    // This repeats the minimised test harmlessly, as the window is shown by now.
    ForceForegroundWindow(top);
}

} // namespace lm
