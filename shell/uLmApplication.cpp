/*
 * Wraps event delivery in a catch-all, so an escaped exception reaches HandleEscapedException and
 * the event counts as not handled.
 */
#include "shell/uLmApplication.h"

#include "shell/uCrashHandler.h"

namespace lm {

TLmApplication::TLmApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TLmApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        HandleEscapedException(std::current_exception());
        return false;
    }
}

} // namespace lm
