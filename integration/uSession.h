// The session notification: the desktop session's lock and unlock, from logind's signals of
// this program's own session on the system bus.
#pragma once

#include "platform/win/WinTypes.h"

#include <functional>

class QObject;

namespace lm {

inline constexpr DWORD NOTIFY_FOR_THIS_SESSION = 0;

using TSessionChangeHandler = std::function<void(WPARAM change)>;

// Calls `onChange` with WTS_SESSION_LOCK or WTS_SESSION_UNLOCK on `window`'s thread while the
// window lives or until unregistered. False without a system bus, without logind, or when
// logind knows no session of this program; a window registers once.
bool RegisterSessionNotification(QObject* window, DWORD scope, TSessionChangeHandler onChange);
bool UnregisterSessionNotification(QObject* window);

} // namespace lm
