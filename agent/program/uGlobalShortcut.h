// The agent's global shortcut and user activity on X11: setting 75's key grabbed on the root
// window (again after every layout change), and while activity is watched every key and button
// press on the display, or where the display lacks XInput 2 the idle time polled once a second,
// a drop of which counts as activity. Off, said once in the log, without an X display.
#pragma once

#include "agent/program/uShortcut.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

namespace lm {

class THotKeyGrab;
struct THotKeyPress;

class TGlobalShortcut : public QObject
{
    Q_OBJECT
  public:
    // `handle` answers whether it took the shortcut; `active` is told of user activity.
    TGlobalShortcut(std::function<bool(quint8 source)> handle, std::function<void()> active,
                    QObject* parent = nullptr);
    ~TGlobalShortcut() override;

    // Grabs setting 75 read fresh; false when there is none, no display, or another program
    // holds the key.
    bool Install();
    void Remove();
    // Setting 75 may have changed: the new key is grabbed and the old one let go; nothing
    // happens while the grabbed key is still the setting's.
    bool SettingChanged();
    bool Installed() const { return m_installed; }
    // Activity matters only while the vault is unlocked: it is watched only then.
    void WatchActivity(bool on);
    // The setting's value the grab was made for.
    int Grabbed() const { return m_installed ? m_shortcut : 0; }

  private:
    void Pressed(const THotKeyPress& press);
    void PollIdle();

    std::function<bool(quint8)> m_handle;
    std::function<void()> m_active;
    std::unique_ptr<THotKeyGrab> m_grab;
    QTimer m_idleTimer;
    unsigned long m_lastIdle = 0;
    int m_shortcut = 0;
    bool m_installed = false;
    bool m_german = false;
};

} // namespace lm
