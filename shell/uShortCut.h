// The global shortcut as the settings store it: a 16-bit value with the key's virtual-key code
// in the low byte and the Shift, Ctrl and Alt flags above, which the agent reads too; its
// conversion to and from Qt keys, and the default that the keyboard layout asks for.
#pragma once

#include "platform/win/WinKeyboardLayout.h"

#include <QKeySequence>
#include <QString>

#include <cstdint>

namespace lm {

inline constexpr int scShift = 0x2000;
inline constexpr int scAlt = 0x8000;

// 0 for a key the stored form cannot hold (or no key).
int KeyToShortCut(QKeyCombination key);
// An empty sequence for 0 and for codes without a Qt key. `german` reads the layout-bound
// code 0xBF as "#" rather than "/".
QKeySequence ShortCutToKeySequence(int code, bool german);

} // namespace lm
