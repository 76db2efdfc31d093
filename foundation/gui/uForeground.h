// Bringing the program's window to the front. The window system decides in the end: a
// desktop with focus-stealing prevention may only mark the window as wanting attention.
#pragma once

class QWidget;

namespace lm {

// Restores the window when minimised, raises it and asks for it to become the active window.
// True when it is the active window afterwards.
bool ForceForegroundWindow(QWidget* window);
// With a main form: shows it again when it is minimised or hidden, then ForceForegroundWindow.
void BringAppToFront(QWidget* mainForm);

} // namespace lm
