// The keyboard layout the desktop uses and the global shortcut's default that it asks for, in
// the settings' 16-bit code (virtual key plus modifier flags): what a Windows program reads from
// its keyboard layout's language.
#pragma once

#include <QString>

struct xkb_keymap;
struct _XDisplay; // NOLINT(bugprone-reserved-identifier): Xlib's own name for a display

namespace lm {

inline constexpr int scCtrl = 0x4000;
inline constexpr int kVkOem2 = 0xBF;      // "/" on a US layout, "#" on a German one
inline constexpr int kVkBackslash = 0xDC; // VK_OEM_5
inline constexpr int kShortCutCtrlBackslash = scCtrl | kVkBackslash;
inline constexpr int kShortCutCtrlNumberSign = scCtrl | kVkOem2;

// Ctrl+\ when the layout's first group types a backslash without AltGr, else Ctrl+# for a
// German layout, else Ctrl+\.
int DefaultShortCutForKeymap(xkb_keymap* keymap, const QString& layout);
// The layout of the X server (the keymap it has loaded, else its _XKB_RULES_NAMES), else of
// XKB_DEFAULT_LAYOUT or the system's keyboard file; the default shortcut for it, Ctrl+\ when
// nothing can be read.
int ProbeDefaultShortCut();
// The probe's answer, made once for the process.
int CachedDefaultShortCut();
// The first layout name the probe found ("de", "us"); empty when none.
QString ProbeKeyboardLayout();
// The first layout of the keymap the X server has loaded, with its variant ("de",
// "de(nodeadkeys)"), read from the keymap's symbols; empty when it names none. A tool that loads
// a keymap need not record it in the server's rule names.
QString LoadedKeyboardLayout(_XDisplay* display);
// That layout out of a keymap's symbols name ("pc+de(nodeadkeys)+us:2+inet(evdev)").
QString FirstLayoutOfSymbols(const QString& symbols);

} // namespace lm
