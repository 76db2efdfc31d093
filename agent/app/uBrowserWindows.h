// Which browser a desktop window belongs to, by the class part of its WM_CLASS, and the
// topmost visible window of a browser kind: what binds an extension's connection to its window.
#pragma once

#include "platform/win/WinInput.h"

#include <QStringView>

namespace lm {

// 2 Firefox, 3 the Chrome family, 0 anything else (case ignored).
quint8 BrowserKindOfClass(QStringView className);
// 0 for no window or a window without a class.
quint8 BrowserKindOfWindow(TXWindow window);
// The first visible window of the kind from the top of the stacking order; 0 for kind 0 or none.
TXWindow FindBrowserWindow(quint8 kind);

} // namespace lm
