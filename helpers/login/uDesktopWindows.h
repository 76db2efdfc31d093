// The login window's view of the X display: the programs whose windows are stacked above it,
// and the active keyboard layout's name. A connection of its own, so that these queries never
// mix with the toolkit's.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace lm {

// The program of a window: "" when it cannot be told.
using TWindowProgram = std::function<QString(unsigned long window)>;

// A CARDINAL of 1 on the login window once its grabs hold and its password field has the focus.
inline constexpr char kTakingKeysProperty[] = "_LOCKMERE_LOGIN_TAKES_KEYS";

class TDesktopWindows
{
  public:
    // Opens the display that DISPLAY names; IsOpen() is false without one.
    TDesktopWindows();
    ~TDesktopWindows();
    TDesktopWindows(const TDesktopWindows&) = delete;
    TDesktopWindows& operator=(const TDesktopWindows&) = delete;

    bool IsOpen() const;
    // For every viewable top-level window stacked above `own` (override-redirect ones too): the
    // program that owns it (its _NET_WM_PID or one of its clients' below a frame, else the
    // resource extension's client pid, then the program that pid runs); "" when it cannot be told.
    QStringList GetDesktopWindowList(unsigned long own);
    // The active group's name in the keyboard description ("English (US)"); empty when unknown.
    QString GetKeyboardLayoutName();
    // Marks the window as taking the keys (kTakingKeysProperty set to 1) or no longer (the
    // property gone), for whoever drives it to know when its keys arrive.
    void MarkTakingKeys(unsigned long window, bool taking);

  private:
    struct TState;
    std::unique_ptr<TState> m_state;
};

// Harmless: this program itself, or one the user allowed. Everything else, also a program that
// could not be told, is foreign.
bool IsHarmlessProgram(const QString& path, const QString& ownPath,
                       const std::function<bool(const QString&)>& isAllowed);

} // namespace lm
