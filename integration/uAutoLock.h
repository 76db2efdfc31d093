// The per-process auto-lock watcher: it calls one lock handler when the user has been idle in
// this program for the threshold, while the screen saver runs, or when the desktop session is
// locked, each as its trigger flags ask. It knows nothing of vaults; its owner sets the
// handler, the threshold and the flags.
#pragma once

#include "platform/win/WinTypes.h"

#include <QtGlobal>

#include <functional>
#include <memory>

namespace lm {

// Trigger flags.
inline constexpr quint8 alIdleTime = 1;
inline constexpr quint8 alScreenSaver = 2;
inline constexpr quint8 alSessionLock = 4;

// Session changes as the session notification reports them.
inline constexpr WPARAM WTS_SESSION_LOCK = 7;
inline constexpr WPARAM WTS_SESSION_UNLOCK = 8;

class ILmAutoLock
{
  public:
    using TLockHandler = std::function<void(ILmAutoLock& sender)>;

    virtual ~ILmAutoLock() = default;
    // Writing a different value also restarts the idle count; an equal one changes nothing.
    virtual qint64 GetThresholdSeconds() const = 0;
    virtual void SetThresholdSeconds(qint64 seconds) = 0;
    virtual qint64 GetThresholdMinutes() const = 0;
    virtual void SetThresholdMinutes(qint64 minutes) = 0;
    virtual TLockHandler GetLockHandler() const = 0;
    virtual void SetLockHandler(TLockHandler handler) = 0;
    virtual quint8 GetTriggerFlags() const = 0;
    // A change stops the watcher and starts it again for the new flags.
    virtual void SetTriggerFlags(quint8 flags) = 0;
    // Calls the handler unless suspended.
    virtual void Lock() = 0;
    virtual void Suspend() = 0;
    virtual void Resume() = 0;
    virtual void ResetIdle() = 0;
    virtual bool IsSuspended() const = 0;
};

// What the watcher needs of the desktop: a clock, one single-shot timer, the input to this
// program's own windows, the screen saver's changes and the session's lock. Nothing here wakes
// the process while no trigger can be due.
class IAutoLockPlatform
{
  public:
    virtual ~IAutoLockPlatform() = default;
    // Milliseconds on a clock that never goes back.
    virtual qint64 NowMs() = 0;
    // Calls `due` once, `ms` from now; a new start replaces the one waiting.
    virtual void StartTimer(qint64 ms, std::function<void()> due) = 0;
    virtual void StopTimer() = 0;
    virtual void InstallInputHooks(std::function<void()> onInput) = 0;
    virtual void RemoveInputHooks() = 0;
    // Calls `onChange` whenever the screen saver starts or stops, until unwatched.
    virtual void WatchScreenSaver(std::function<void()> onChange) = 0;
    virtual void UnwatchScreenSaver() = 0;
    virtual bool IsScreenSaverRunning() = 0;
    // False when the session's changes cannot be watched.
    virtual bool RegisterSessionNotification(std::function<void(WPARAM change)> onChange) = 0;
    virtual bool UnregisterSessionNotification() = 0;
};

// The idle time is kept as the moment it began, and one timer is armed for the earliest moment
// a trigger can be due: the idle threshold, or the next second while the screen saver runs.
// Input only moves that moment; a timer that finds it moved is armed again for the rest.
class TLmAutoLock : public ILmAutoLock
{
  public:
    static constexpr qint64 DefaultThresholdMs = 20 * 60 * 1000;
    // While the screen saver runs, the handler is called again each second: a suspended
    // watcher locks within a second of its resume.
    static constexpr qint64 ScreenSaverRepeatMs = 1000;
    // The least idle time that locks, so that a threshold of 0 locks once a second, not on
    // every turn of the event loop.
    static constexpr qint64 LeastIdleMs = 1000;
    // The longest single wait asked of the timer; a longer threshold is reached in steps.
    static constexpr qint64 LongestWaitMs = 24LL * 60 * 60 * 1000;

    explicit TLmAutoLock(std::unique_ptr<IAutoLockPlatform> platform);
    ~TLmAutoLock() override;
    TLmAutoLock(const TLmAutoLock&) = delete;
    TLmAutoLock& operator=(const TLmAutoLock&) = delete;

    qint64 GetThresholdSeconds() const override { return m_thresholdMs / 1000; }
    void SetThresholdSeconds(qint64 seconds) override;
    qint64 GetThresholdMinutes() const override { return m_thresholdMs / 60000; }
    void SetThresholdMinutes(qint64 minutes) override;
    TLockHandler GetLockHandler() const override { return m_handler; }
    void SetLockHandler(TLockHandler handler) override { m_handler = std::move(handler); }
    quint8 GetTriggerFlags() const override { return m_flags; }
    void SetTriggerFlags(quint8 flags) override;
    void Lock() override;
    void Suspend() override { ++m_suspended; }
    void Resume() override;
    void ResetIdle() override;
    bool IsSuspended() const override { return m_suspended > 0; }

    qint64 IdleMilliseconds() const;

  private:
    void Start();
    void Stop();
    void Arm();
    void Due();
    void ScreenSaverChanged();
    void SessionChange(WPARAM change);
    void SetThresholdMs(qint64 ms);
    qint64 IdleDue() const;

    std::unique_ptr<IAutoLockPlatform> m_platform;
    // When the idle time began, on the platform's clock.
    qint64 m_idleSince = 0;
    // 64-bit: minutes times 60000 leaves 32 bits at 35,791 minutes.
    qint64 m_thresholdMs = DefaultThresholdMs;
    // When the screen saver's next call of the handler is due, while it runs.
    qint64 m_screenSaverDue = 0;
    // When the armed timer fires; -1 while none is armed.
    qint64 m_timerDue = -1;
    int m_suspended = 0;
    quint8 m_flags = 0;
    bool m_hooks = false;
    bool m_watchingScreenSaver = false;
    bool m_screenSaver = false;
    bool m_session = false;
    TLockHandler m_handler;
};

// The watcher of this process on the desktop, made on first use; it lives while a reference
// to it is held.
std::shared_ptr<ILmAutoLock> GetAutoLock();
// The watcher of this process while one lives, else nullptr.
std::shared_ptr<ILmAutoLock> CurrentAutoLock();
// The trigger flags the settings ask for: idle time, screen saver, session lock.
quint8 GetAutoLockFlags(bool useCache);

} // namespace lm
