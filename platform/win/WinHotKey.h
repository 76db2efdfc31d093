// The desktop-wide key and activity services the agent's global shortcut stands on, over X11:
// a key grabbed on the root window (with the Lock variants), the user's idle time from the
// screen-saver extension, and the XKB layout's name.
#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace lm {

struct THotKeyPress
{
    bool Shift = false;
    bool Ctrl = false;
    bool Alt = false;
    // ISO_Level3_Shift (AltGr) was held.
    bool AltGr = false;
    unsigned long Time = 0;
};

// A key grabbed with its modifiers and its Alt form; each press arrives as `Pressed`, and the
// receiver answers with Finish whether it took the key, else it goes on to the focused program.
class THotKeyGrab : public QObject
{
    Q_OBJECT
  public:
    enum TResult { Grabbed, Taken, NoKey, NoDisplay };

    explicit THotKeyGrab(QObject* parent = nullptr);
    ~THotKeyGrab() override;

    // False, with the reason, when there is no X display.
    bool Available(QString* reason = nullptr) const;
    // Grabs the keysym with Shift and Ctrl as given, plain and with Alt (and with AltGr when
    // `altGr`); Taken when another client holds one of the combinations.
    TResult Grab(unsigned long keySym, bool shift, bool ctrl, bool altGr);
    void Ungrab();
    // The keyboard stays frozen from a press until this.
    void Finish(bool handled);
    // Every key press and mouse button press on the display arrives as `Input` while on;
    // false when the display has no XInput 2.
    bool WatchInput(bool on);

  signals:
    void Pressed(const lm::THotKeyPress& press);
    // The keyboard's mapping or layout changed: grabs must be made again.
    void LayoutChanged();
    void Input();

  private:
    void ReadEvents();
    struct TState;
    std::unique_ptr<TState> m_state;
};

// Milliseconds since the last input on the X display; false without the extension.
bool GetIdleTimeMs(unsigned long& idleMs);
// The XKB layouts of the display: the first of the keymap in force ("de", "de(nodeadkeys)"),
// else those of its rule names ("us", "de,us"); empty without a display.
QString KeyboardLayoutNames();

} // namespace lm
