// The global shortcut as the settings store it: a 16-bit value with the key's virtual-key code
// in the low byte and the Shift, Ctrl and Alt flags above, which the agent reads too; its
// conversion to and from Qt keys, and the default that the keyboard layout asks for.
#pragma once

#include <QKeySequence>
#include <QString>

#include <cstdint>

struct xkb_keymap;

namespace lm {

inline constexpr int scShift = 0x2000;
inline constexpr int scCtrl = 0x4000;
inline constexpr int scAlt = 0x8000;
inline constexpr int kVkOem2 = 0xBF;      // "/" on a US layout, "#" on a German one
inline constexpr int kVkBackslash = 0xDC; // VK_OEM_5
inline constexpr int kShortCutCtrlBackslash = scCtrl | kVkBackslash;
inline constexpr int kShortCutCtrlNumberSign = scCtrl | kVkOem2;

// 0 for a key the stored form cannot hold (or no key).
int KeyToShortCut(QKeyCombination key);
// An empty sequence for 0 and for codes without a Qt key. `german` reads the layout-bound
// code 0xBF as "#" rather than "/".
QKeySequence ShortCutToKeySequence(int code, bool german);

// Ctrl+\ when the layout's first group types a backslash without AltGr, else Ctrl+# for a
// German layout, else Ctrl+\.
int DefaultShortCutForKeymap(xkb_keymap* keymap, const QString& layout);
// The layout of the X server (its _XKB_RULES_NAMES), else of XKB_DEFAULT_LAYOUT or the
// system's keyboard file; the default shortcut for it, Ctrl+\ when nothing can be read.
int ProbeDefaultShortCut();
// The first layout name the probe found ("de", "us"); empty when none.
QString ProbeKeyboardLayout();

} // namespace lm
