/*
 * Holds the global shortcut's key and passes its presses to a handler, and tells a second callback
 * about user activity. Install reads the setting and grabs the key; Pressed checks each press
 * against the setting again and reports back to the grab whether it was used. WatchActivity
 * prefers input events and falls back to a timer that runs PollIdle. Without a display the
 * constructor connects nothing, and later calls to Install and WatchActivity have no effect.
 */
#include "agent/program/uGlobalShortcut.h"

#include "agent/app/uLog.h"
#include "foundation/uSettings.h"
#include "platform/win/WinHotKey.h"

#include <QElapsedTimer>

namespace lm {

namespace {
constexpr int kIdlePollMs = 1000;
} // namespace

TGlobalShortcut::TGlobalShortcut(std::function<bool(quint8)> handle, std::function<void()> active,
                                 QObject* parent)
    : QObject(parent), m_handle(std::move(handle)), m_active(std::move(active)),
      m_grab(std::make_unique<THotKeyGrab>())
{
    QString reason;
    if (!m_grab->Available(&reason)) {
        TLmLog::Info(this, QStringLiteral("Without an X display (%1) the global shortcut, activity and "
                                          "application logins are off.")
                               .arg(reason));
        return;
    }
    connect(m_grab.get(), &THotKeyGrab::Pressed, this, &TGlobalShortcut::Pressed);
    connect(m_grab.get(), &THotKeyGrab::Input, this, [this] {
        if (m_active)
            m_active();
    });
    connect(m_grab.get(), &THotKeyGrab::LayoutChanged, this, [this] {
        // Only a key held at this moment is grabbed again, so a removed shortcut stays off after a
        // layout change.
        if (m_installed)
            Install();
    });
    m_idleTimer.setInterval(kIdlePollMs);
    connect(&m_idleTimer, &QTimer::timeout, this, &TGlobalShortcut::PollIdle);
}

// Defined here because destroying the unique_ptr needs the complete THotKeyGrab, which the header
// only declares.
TGlobalShortcut::~TGlobalShortcut() = default;

bool TGlobalShortcut::Install()
{
    // Cleared first, so that each early return below leaves the shortcut marked as not installed.
    m_installed = false;
    if (!m_grab->Available())
        return false;
    m_shortcut = ReadSettingIntegerEx(siShortCut1, false);
    // The low byte is the key and higher bits are the modifiers. A value such as 0x200 has no key,
    // so it lets go of any earlier grab just as 0 does.
    const int key = m_shortcut & 0xFF;
    if (m_shortcut == 0 || key == 0) {
        m_grab->Ungrab();
        return false;
    }
    // Kept for Pressed, which names the shortcut's source by the layout the grab was made under.
    m_german = IsGermanLayout(KeyboardLayoutNames());
    const THotKeyGrab::TResult result =
        m_grab->Grab(KeySymOfVirtualKey(key, m_german), (m_shortcut & kShortcutShift) != 0,
                     (m_shortcut & kShortcutCtrl) != 0, m_german);
    if (result == THotKeyGrab::Taken)
        TLmLog::Error(this, QStringLiteral("Another program holds the global shortcut %1.").arg(m_shortcut));
    else if (result == THotKeyGrab::NoKey)
        TLmLog::Error(this,
                      QStringLiteral("The keyboard has no key for the global shortcut %1.").arg(m_shortcut));
    m_installed = result == THotKeyGrab::Grabbed;
    return m_installed;
}

void TGlobalShortcut::Remove()
{
    m_installed = false;
    m_grab->Ungrab();
}

bool TGlobalShortcut::SettingChanged()
{
    // While nothing is installed this always goes on to Install, so a key that another program
    // held gets a new try.
    if (m_installed && ReadSettingIntegerEx(siShortCut1, false) == m_shortcut)
        return true;
    return Install();
}

void TGlobalShortcut::Pressed(const THotKeyPress& press)
{
    QElapsedTimer clock;
    clock.start();
    if (m_active)
        m_active();
    // The press supplies only the modifiers; the key itself is the one that was grabbed.
    const TShortcutPress keys{.VirtualKey = m_shortcut & 0xFF,
                              .Shift = press.Shift,
                              .Ctrl = press.Ctrl,
                              .Alt = press.Alt,
                              .AltGr = press.AltGr};
    const int key = EncodeShortcutKey(keys);
    // Read again because the setting may have changed since the grab. A press that no longer fits
    // is given back through Finish(false), and the handler is not called.
    const int shortcut = ReadSettingIntegerEx(siShortCut1, false);
    if (!IsShortcut(key, shortcut)) {
        m_grab->Finish(false);
        return;
    }
    TLmLog::Info(this, QStringLiteral("Shortcut received: %1").arg(key), true);
    const bool handled = m_handle && m_handle(ShortcutSource(keys, m_german));
    m_grab->Finish(handled);
    if (handled)
        TLmLog::Info(this, QStringLiteral("Shortcut processed in: %1 ms.").arg(clock.elapsed()), true);
}

void TGlobalShortcut::WatchActivity(bool on)
{
    if (!on || !m_grab->Available()) {
        m_grab->WatchInput(false);
        m_idleTimer.stop();
        return;
    }
    // Input events where the display has them: nothing runs while the user is away.
    if (m_grab->WatchInput(true))
        return;
    // A repeated call must not reset m_lastIdle. Suppose it is 5000, the user presses a key and
    // idle is now 200: storing 200 would make the next reading of 900 look like no activity,
    // whereas 900 against 5000 reports it.
    if (m_idleTimer.isActive())
        return;
    // Counted from now: what came before the watch is no activity to report.
    unsigned long idle = 0;
    // A failed reading gives 0, and no later idle time is below that, so the first poll cannot
    // report false activity.
    m_lastIdle = GetIdleTimeMs(idle) ? idle : 0;
    m_idleTimer.start();
}

void TGlobalShortcut::PollIdle()
{
    unsigned long idle = 0;
    if (!GetIdleTimeMs(idle))
        return;
    // Idle time grows until there is input: 4000 then 5000 is silence, 4000 then 300 means the
    // user did something. A failed reading returns above and keeps the old value for the next
    // comparison.
    if (idle < m_lastIdle && m_active)
        m_active();
    m_lastIdle = idle;
}

} // namespace lm
