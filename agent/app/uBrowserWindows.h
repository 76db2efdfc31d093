// The browsers the agent knows: their Debian package, the class part of their windows' WM_CLASS
// and their kind; which browser a desktop window belongs to, and the topmost visible window of a
// browser kind: what binds an extension's connection to its window.
#pragma once

#include "platform/win/WinInput.h"

#include <QStringView>

#include <span>

namespace lm {

struct TKnownBrowser
{
    const char16_t* package;
    const char16_t* windowClass;
    // 2 Firefox, 3 the Chrome family.
    quint8 kind;
};

// Every browser whose program the connection checks trust, in the order they try them.
std::span<const TKnownBrowser> KnownBrowsers();

// 2 Firefox, 3 the Chrome family, 0 anything else (case ignored).
quint8 BrowserKindOfClass(QStringView className);
// 0 for no window or a window without a class.
quint8 BrowserKindOfWindow(TXWindow window);
// The first visible window of the kind from the top of the stacking order; 0 for kind 0 or none.
TXWindow FindBrowserWindow(quint8 kind);

} // namespace lm
