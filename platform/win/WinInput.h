// The keyboard and top-level window calls of auto-type, in the shape the system makes them
// (keybd_event, VkKeyScanW, the Caps Lock state, the Z-order walk), over X11: XTest for keys,
// XKB for levels and Caps Lock, EWMH for the stacking order and the active window.
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace lm {

// An X top-level window; 0 is none.
using TXWindow = std::uint32_t;

// The named keys auto-type presses; the rest come from VkKeyScanW.
enum TVirtualKey : std::uint8_t {
    VK_TAB = 0x09,
    VK_RETURN = 0x0D,
    VK_SHIFT = 0x10,
    VK_CONTROL = 0x11,
    VK_MENU = 0x12,
    VK_CAPITAL = 0x14,
    // AltGr: what the layout reports as Ctrl and Alt together.
    VK_RMENU = 0xA5,
};

// Shift bits in the high byte of VkKeyScanW's answer.
inline constexpr std::uint8_t kScanShift = 1;
inline constexpr std::uint8_t kScanCtrl = 2;
inline constexpr std::uint8_t kScanAlt = 4;

// False, with the reason for the user, when there is no X display with the XTest extension.
bool KeyboardInputAvailable(QString* reason = nullptr);

// Low byte the key code, high byte the shift bits; -1 when the layout has no key for `ch`.
std::int16_t VkKeyScanW(char32_t ch);
// The key code of a named key, 0 when the layout has none.
std::uint8_t MapVirtualKey(TVirtualKey key);
// Presses or releases a key code (from VkKeyScanW or MapVirtualKey).
void keybd_event(std::uint8_t keyCode, bool keyUp);

// A key code with no symbols of its own, mapped to `ch` until RestoreSpareKey; 0 when none
// is free. The mapping must stay until the target has read the key.
std::uint8_t MapSpareKey(char32_t ch);
void RestoreSpareKey();

bool GetCapsLockState();
void SetCapsLockState(bool on);

struct TTopWindow
{
    TXWindow Id = 0;
    QString Text;
    QString ClassName;
    bool Visible = false;
};

// The top-level windows bottom to top: the window manager's stacking list, else the root's
// children in their stacking order.
std::vector<TTopWindow> GetTopWindows();
QString GetWindowText(TXWindow window);
QString GetClassName(TXWindow window);
bool IsWindowVisible(TXWindow window);
// True when a child of `window` has one of the classes (case ignored).
bool HasChildOfClass(TXWindow window, const std::vector<QString>& classNames);
// The first visible window of the class (case ignored) among the window's children at any depth,
// as EnumChildWindows meets them: the top of the stacking first, each child before its own
// children. 0 when there is none.
TXWindow FindVisibleChildOfClass(TXWindow window, QStringView className);
TXWindow GetForegroundWindow();
// The window with the keyboard's focus, then its ancestors up to a child of the root; empty when
// the focus is on no window.
std::vector<TXWindow> GetFocusPath();
// Returns once the X server has handled the keys and requests sent so far.
void SyncInput();
// Asks the window manager to activate the window, or focuses it directly without one.
bool SetForegroundWindow(TXWindow window);

// The window's frame on the screen; empty for none.
struct TWindowRect
{
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
};
TWindowRect GetWindowRect(TXWindow window);
// The pid the window's client published (_NET_WM_PID); 0 when it gives none.
std::uint32_t GetWindowProcessId(TXWindow window);
// Whether the named key is held now, from the keyboard's state map.
bool IsKeyDown(TVirtualKey key);
// The key codes held down now, from the keyboard's state map; none without a display.
std::vector<unsigned> KeyCodesHeld();
// The pointer on the screen; false without a display.
bool GetCursorPos(int& x, int& y);

} // namespace lm
