// The global shortcut's rules apart from any keyboard: the settings' key encoding and the keys
// it can hold, which press is the shortcut and with which popup source, and the once-a-second
// throttle of activity reports.
#pragma once

#include <QtGlobal>

namespace lm {

// The class library's shortcut encoding: the virtual key plus these.
inline constexpr int kShortcutShift = 8192;
inline constexpr int kShortcutCtrl = 16384;
inline constexpr int kShortcutAlt = 32768;

// Popup sources of the shortcut and the tray icon.
inline constexpr quint8 kSourceShortcut = 2;
inline constexpr quint8 kSourceShortcutAlt = 3;
inline constexpr quint8 kSourceTray = 4;

// The X keysym of a virtual key the setting can hold (letters, digits, function keys, the
// punctuation keys by their US meaning, or their German one on a German layout, navigation
// keys); 0 for anything else.
quint32 KeySymOfVirtualKey(int virtualKey, bool germanLayout = false);

struct TShortcutPress
{
    int VirtualKey = 0;
    bool Shift = false;
    bool Ctrl = false;
    bool Alt = false;
    // The right Alt key (AltGr, ISO_Level3_Shift on X).
    bool AltGr = false;
};

// The virtual key (0 gives 0) plus the modifier bits; AltGr counts as Alt.
int EncodeShortcutKey(const TShortcutPress& press);
// The press is the shortcut, or the shortcut with Alt; never for shortcut 0.
bool IsShortcut(int key, int shortcut);
// 3 when Alt is held with Ctrl or Shift, unless it is AltGr on a German layout; else 2.
quint8 ShortcutSource(const TShortcutPress& press, bool germanLayout);
// Whether an XKB layout name ("de", "de(nodeadkeys)", "us,de" takes the first) is German.
bool IsGermanLayout(const QString& layouts);

// Lets one activity report through a second, on 32-bit ticks that wrap around; tick 0 is
// "none yet".
class TActivityThrottle
{
  public:
    static constexpr quint32 kIntervalMs = 1000;
    // True when this tick starts a new report.
    bool Pass(quint32 tick);

  private:
    quint32 m_last = 0;
};

} // namespace lm
