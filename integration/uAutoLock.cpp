/*
 * Calls one handler when the user has been idle, when the screen saver runs or when the session
 * locks, as the trigger flags choose. Idle time and screen saver share a single timer: Arm sets it
 * for the earlier due moment, and Due checks what has come due, calls Lock and arms again. A
 * session lock calls Lock directly. Start and Stop bring the platform's watches in line with the
 * flags, so the flags change between the two.
 */
#include "integration/uAutoLock.h"

#include "foundation/uSettings.h"
#include "integration/uAutoLockPlatform.h"

#include <algorithm>
#include <limits>

namespace lm {

// m_idleSince reads the clock through m_platform, so m_platform must be declared before it and the
// platform must not be null.
TLmAutoLock::TLmAutoLock(std::unique_ptr<IAutoLockPlatform> platform)
    : m_platform(std::move(platform)), m_idleSince(m_platform->NowMs())
{
}

TLmAutoLock::~TLmAutoLock()
{
    Stop();
}

void TLmAutoLock::SetThresholdMs(qint64 ms)
{
    m_thresholdMs = ms;
    m_idleSince = m_platform->NowMs();
    // A shorter threshold can be due before the armed timer.
    Arm();
}

void TLmAutoLock::SetThresholdSeconds(qint64 seconds)
{
    if (seconds == GetThresholdSeconds())
        return;
    constexpr qint64 most = std::numeric_limits<qint64>::max() / 1000;
    // Negative input becomes 0 and huge input is capped, so the multiplication can't overflow; -5
    // seconds gives 0 ms, and IdleDue still waits at least LeastIdleMs.
    SetThresholdMs(qBound<qint64>(0, seconds, most) * 1000);
}

void TLmAutoLock::SetThresholdMinutes(qint64 minutes)
{
    if (minutes == GetThresholdMinutes())
        return;
    constexpr qint64 most = std::numeric_limits<qint64>::max() / 60000;
    SetThresholdMs(qBound<qint64>(0, minutes, most) * 60000);
}

void TLmAutoLock::SetTriggerFlags(quint8 flags)
{
    if (flags == m_flags)
        return;
    Stop();
    m_flags = flags;
    Start();
}

void TLmAutoLock::Lock()
{
    // A trigger that comes while suspended is dropped, not kept for Resume.
    if (m_suspended < 1 && m_handler)
        m_handler(*this);
}

void TLmAutoLock::Resume()
{
    if (m_suspended > 0)
        --m_suspended;
}

// With 60000 ms to wait and input after 50000, the timer still fires at 60000, Due finds 50000
// left and Arm waits those.
void TLmAutoLock::ResetIdle()
{
    // Only the moment moves: the armed timer finds it later and waits the rest.
    m_idleSince = m_platform->NowMs();
}

qint64 TLmAutoLock::IdleMilliseconds() const
{
    return m_platform->NowMs() - m_idleSince;
}

qint64 TLmAutoLock::IdleDue() const
{
    const qint64 wait = std::max(m_thresholdMs, LeastIdleMs);
    // Compares before adding, so a huge threshold yields the largest moment instead of
    // overflowing.
    return wait > std::numeric_limits<qint64>::max() - m_idleSince ? std::numeric_limits<qint64>::max()
                                                                   : m_idleSince + wait;
}

void TLmAutoLock::Start()
{
    if (m_flags & alIdleTime) {
        m_idleSince = m_platform->NowMs();
        if (!m_hooks) {
            m_platform->InstallInputHooks([this] { ResetIdle(); });
            m_hooks = true;
        }
    }
    if (m_flags & alScreenSaver) {
        m_platform->WatchScreenSaver([this] { ScreenSaverChanged(); });
        m_watchingScreenSaver = true;
        // Starting from false makes a screen saver that already runs count as a change, so it is
        // due at once.
        m_screenSaver = false;
        ScreenSaverChanged();
    }
    if (m_flags & alSessionLock)
        m_session = m_platform->RegisterSessionNotification([this](WPARAM change) { SessionChange(change); });
    Arm();
}

void TLmAutoLock::Stop()
{
    if (m_timerDue >= 0) {
        m_platform->StopTimer();
        m_timerDue = -1;
    }
    if (m_hooks) {
        m_platform->RemoveInputHooks();
        m_hooks = false;
    }
    if (m_watchingScreenSaver) {
        m_platform->UnwatchScreenSaver();
        m_watchingScreenSaver = false;
        m_screenSaver = false;
    }
    if (m_session && m_platform->UnregisterSessionNotification())
        m_session = false;
}

void TLmAutoLock::Arm()
{
    qint64 due = -1;
    if (m_flags & alIdleTime)
        due = IdleDue();
    if ((m_flags & alScreenSaver) && m_screenSaver)
        due = due < 0 ? m_screenSaverDue : std::min(due, m_screenSaverDue);
    if (due < 0) {
        if (m_timerDue >= 0)
            m_platform->StopTimer();
        m_timerDue = -1;
        return;
    }
    const qint64 now = m_platform->NowMs();
    // A wait beyond LongestWaitMs is cut short; Due then finds nothing due and arms the rest.
    const qint64 wait = qBound<qint64>(0, due - now, LongestWaitMs);
    if (now + wait == m_timerDue)
        return;
    m_timerDue = now + wait;
    m_platform->StartTimer(wait, [this] { Due(); });
}

void TLmAutoLock::Due()
{
    m_timerDue = -1;
    const qint64 now = m_platform->NowMs();
    // One call of the handler at a time, as either trigger would make it.
    if ((m_flags & alIdleTime) && now >= IdleDue()) {
        // Both moments move before the handler runs, so a handler that arms the timer again
        // doesn't find the same trigger still due. With both due at once, the screen saver waits
        // ScreenSaverRepeatMs more.
        m_idleSince = now;
        m_screenSaverDue = std::max(m_screenSaverDue, now + ScreenSaverRepeatMs);
        Lock();
    } else if ((m_flags & alScreenSaver) && m_screenSaver && now >= m_screenSaverDue) {
        m_screenSaverDue = now + ScreenSaverRepeatMs;
        Lock();
    }
    // The handler may have changed the flags, which armed the timer anew, or stopped it.
    Arm();
}

void TLmAutoLock::ScreenSaverChanged()
{
    const bool running = (m_flags & alScreenSaver) && m_platform->IsScreenSaverRunning();
    if (running == m_screenSaver)
        return;
    m_screenSaver = running;
    // The handler is called from the event loop, not from inside the desktop's report.
    if (running)
        m_screenSaverDue = m_platform->NowMs();
    Arm();
}

void TLmAutoLock::SessionChange(WPARAM change)
{
    if (change == WTS_SESSION_LOCK && (m_flags & alSessionLock))
        Lock();
}

namespace {

// Uncounted: the owners' references keep the watcher alive.
std::weak_ptr<ILmAutoLock>& Instance()
{
    static std::weak_ptr<ILmAutoLock> instance;
    return instance;
}

} // namespace

// The caller must keep the result: once the last reference goes, the next call makes a new
// watcher, whose threshold and flags have to be set again.
std::shared_ptr<ILmAutoLock> GetAutoLock()
{
    std::shared_ptr<ILmAutoLock> autoLock = Instance().lock();
    if (!autoLock) {
        autoLock = std::make_shared<TLmAutoLock>(std::make_unique<TQtAutoLockPlatform>());
        Instance() = autoLock;
    }
    return autoLock;
}

std::shared_ptr<ILmAutoLock> CurrentAutoLock()
{
    return Instance().lock();
}

// Only reads the settings; the result takes effect through SetTriggerFlags.
quint8 GetAutoLockFlags(bool useCache)
{
    quint8 flags = 0;
    if (ReadSettingBoolEx(siAutoLock, useCache))
        flags |= alIdleTime;
    if (ReadSettingBoolEx(siAutoLockScreenSaver, useCache))
        flags |= alScreenSaver;
    if (ReadSettingBoolEx(siAutoLockSessionLock, useCache))
        flags |= alSessionLock;
    return flags;
}

} // namespace lm
