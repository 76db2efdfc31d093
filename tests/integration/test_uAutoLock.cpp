// The auto-lock watcher's rules on a fake desktop whose clock, input, screen saver and session
// changes the test gives; the timer fires as the clock passes its moment.
#include "integration/uAutoLock.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <vector>

namespace lm {
namespace {

// The state a test steers and reads. The watcher reaches it only through TFakePlatform, which
// stores the watcher's callbacks here; the test then moves the clock with Pass or calls a callback
// itself, all on one thread and without real waiting.
struct TFakeDesktop
{
    qint64 Now = 0;
    // The armed timer's moment, or -1.
    qint64 TimerAt = -1;
    std::function<void()> Due;
    std::function<void()> Input;
    std::function<void()> ScreenSaverChange;
    std::function<void(WPARAM)> SessionChange;
    bool Hooked = false;
    bool ScreenSaver = false;
    bool SessionAvailable = true;
    // Counts installs, not the present state, so a test can tell a restarted watcher from one that
    // was left alone.
    int HookInstalls = 0;
    // How often the timer woke the watcher.
    int Wakeups = 0;

    // The state is set before the callback runs, since the watcher may ask IsScreenSaverRunning
    // from inside it.
    void SetScreenSaver(bool running)
    {
        ScreenSaver = running;
        if (ScreenSaverChange)
            ScreenSaverChange();
    }
    // Moves the clock on by `ms`, firing the timer at each moment it is armed for on the way.
    void Pass(qint64 ms)
    {
        // The end is fixed before the loop because Now moves inside it. The comparison with it
        // includes equality: Pass(0) fires a timer armed for the present moment, and Pass(1000)
        // fires one armed for exactly 1000 ms ahead.
        const qint64 until = Now + ms;
        while (TimerAt >= 0 && TimerAt <= until) {
            // A timer rearmed with 0 ms would never let the clock move on, so this bound turns an
            // endless loop into a failure.
            ASSERT_LT(Wakeups, 10'000'000) << "the timer keeps firing";
            Now = TimerAt;
            // Disarmed before the call, like a timer that fires once. The callback may arm it
            // again, and clearing it afterwards would lose that new moment.
            TimerAt = -1;
            ++Wakeups;
            // Calls a copy, since the callback may call StartTimer, which replaces Due while the
            // old function is still running.
            const std::function<void()> due = Due;
            due();
        }
        Now = until;
    }
};

// Passes each call of the watcher on to the fake desktop. It keeps only a reference, so the
// desktop must outlive the watcher that owns this platform.
class TFakePlatform : public IAutoLockPlatform
{
  public:
    explicit TFakePlatform(TFakeDesktop& desktop) : m_desktop(desktop) {}
    qint64 NowMs() override { return m_desktop.Now; }
    void StartTimer(qint64 ms, std::function<void()> due) override
    {
        EXPECT_GE(ms, 0);
        // A longer wait has to be split by the watcher; the test with 100000 minutes depends on
        // this check.
        EXPECT_LE(ms, std::numeric_limits<int>::max()) << "more than a timer takes";
        m_desktop.Due = std::move(due);
        // Arming replaces the former moment, so there is at most one timer pending.
        m_desktop.TimerAt = m_desktop.Now + ms;
    }
    void StopTimer() override { m_desktop.TimerAt = -1; }
    void InstallInputHooks(std::function<void()> onInput) override
    {
        m_desktop.Input = std::move(onInput);
        m_desktop.Hooked = true;
        ++m_desktop.HookInstalls;
    }
    void RemoveInputHooks() override { m_desktop.Hooked = false; }
    void WatchScreenSaver(std::function<void()> onChange) override
    {
        m_desktop.ScreenSaverChange = std::move(onChange);
    }
    // Clearing the callback lets the tests see from the empty function that nothing is being
    // watched.
    void UnwatchScreenSaver() override { m_desktop.ScreenSaverChange = nullptr; }
    bool IsScreenSaverRunning() override { return m_desktop.ScreenSaver; }
    bool RegisterSessionNotification(std::function<void(WPARAM)> onChange) override
    {
        // A refusal stores no callback, so SessionChange stays empty.
        if (!m_desktop.SessionAvailable)
            return false;
        m_desktop.SessionChange = std::move(onChange);
        return true;
    }
    bool UnregisterSessionNotification() override
    {
        m_desktop.SessionChange = nullptr;
        return true;
    }

  private:
    TFakeDesktop& m_desktop;
};

// Joins one watcher to one fake desktop and records the clock at each call of the lock handler, so
// that the tests can compare exact moments and not just counts.
class AutoLock : public ::testing::Test
{
  protected:
    AutoLock() : m_lock(std::make_unique<TFakePlatform>(m_desktop))
    {
        m_lock.SetLockHandler([this](ILmAutoLock& sender) {
            EXPECT_EQ(&sender, &m_lock);
            m_locks.push_back(m_desktop.Now);
        });
    }
    void Seconds(qint64 count) { m_desktop.Pass(count * 1000); }
    // The moments of the handler's calls, in seconds.
    std::vector<qint64> LockSeconds() const
    {
        std::vector<qint64> seconds;
        for (const qint64 ms : m_locks)
            seconds.push_back(ms / 1000);
        return seconds;
    }

    // Declared before m_lock, because the constructor hands it to the platform and members are
    // destroyed in reverse order: the watcher is gone before the desktop it refers to.
    TFakeDesktop m_desktop;
    TLmAutoLock m_lock;
    std::vector<qint64> m_locks;
};

TEST_F(AutoLock, IdleThresholdFiresAtItsMomentAndStartsAgain)
{
    m_lock.SetTriggerFlags(alIdleTime);
    EXPECT_EQ(m_lock.GetThresholdMinutes(), 20);
    // The default of 20 minutes is 1200 s, or 1,200,000 ms; this stops one millisecond short.
    m_desktop.Pass(1200 * 1000 - 1);
    EXPECT_TRUE(m_locks.empty());
    m_desktop.Pass(1);
    EXPECT_EQ(m_locks, (std::vector<qint64>{1200 * 1000}));
    // Locking starts a new count, so without any input the next lock comes one whole threshold
    // later, at 2400 s.
    Seconds(1200);
    EXPECT_EQ(LockSeconds(), (std::vector<qint64>{1200, 2400}));
}

TEST_F(AutoLock, InputAndActivityRestartTheIdleCount)
{
    const struct
    {
        const char* what;
        std::function<void(TFakeDesktop&, TLmAutoLock&)> reset;
    } cases[] = {
        {"input into our windows", [](TFakeDesktop& desktop, TLmAutoLock&) { desktop.Input(); }},
        {"activity told by the other program", [](TFakeDesktop&, TLmAutoLock& lock) { lock.ResetIdle(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_locks.clear();
        // Going through no flags at all restarts the watcher, so each case begins with a fresh
        // count, wherever the clock stands after the case before.
        m_lock.SetTriggerFlags(0);
        m_lock.SetTriggerFlags(alIdleTime);
        const qint64 start = m_desktop.Now / 1000;
        Seconds(1000);
        c.reset(m_desktop, m_lock);
        EXPECT_EQ(m_lock.IdleMilliseconds(), 0);
        // Passes the old moment: the first count would have ended at start + 1200, and this runs
        // from start + 1000 to start + 2199. The reset moves the lock to start + 2200.
        Seconds(1199);
        EXPECT_TRUE(m_locks.empty());
        Seconds(1);
        EXPECT_EQ(LockSeconds(), (std::vector<qint64>{start + 2200}));
    }
}

TEST_F(AutoLock, WritingTheSameThresholdKeepsTheCount)
{
    m_lock.SetTriggerFlags(alIdleTime);
    Seconds(600);
    // Both writes mean 1200 s, the value already set, so the 600 s counted so far must stay.
    // Writing 30 minutes afterwards is a real change and starts the count again.
    m_lock.SetThresholdMinutes(20);
    m_lock.SetThresholdSeconds(1200);
    EXPECT_EQ(m_lock.IdleMilliseconds(), 600000);
    m_lock.SetThresholdMinutes(30);
    EXPECT_EQ(m_lock.IdleMilliseconds(), 0);
}

TEST_F(AutoLock, AShorterThresholdIsDueBeforeTheLongerOnesMoment)
{
    m_lock.SetTriggerFlags(alIdleTime);
    Seconds(60);
    // The change restarts the count at 60 s, so the lock is due at 60 + 30 = 90 s. A timer left
    // armed for the old moment, 1200 s, would come far too late.
    m_lock.SetThresholdSeconds(30);
    Seconds(29);
    EXPECT_TRUE(m_locks.empty());
    Seconds(1);
    EXPECT_EQ(LockSeconds(), (std::vector<qint64>{90}));
}

TEST_F(AutoLock, ThresholdUnits)
{
    const struct
    {
        bool minutes;
        qint64 written;
        qint64 seconds;
        // Seconds are what is kept and minutes are read rounded down: 90 s reads as 1 minute and
        // 59 s as 0. A negative value becomes 0.
        qint64 minutesRead;
    } cases[] = {
        {false, 90, 90, 1}, {false, 59, 59, 0}, {true, 1, 60, 1}, {true, 100000, 6000000, 100000},
        {true, -5, 0, 0},
    };
    for (const auto& c : cases) {
        if (c.minutes)
            m_lock.SetThresholdMinutes(c.written);
        else
            m_lock.SetThresholdSeconds(c.written);
        EXPECT_EQ(m_lock.GetThresholdSeconds(), c.seconds) << c.written;
        EXPECT_EQ(m_lock.GetThresholdMinutes(), c.minutesRead) << c.written;
    }
}

TEST_F(AutoLock, AHugeThresholdDoesNotFireEarlyAndIsReachedAtLast)
{
    // 100000 minutes are 6,000,000,000 ms, more than the 2,147,483,647 that StartTimer accepts
    // here. The watcher has to wait in several stretches, and the end of a stretch must not count
    // as the end of the threshold.
    m_lock.SetThresholdMinutes(100000);
    m_lock.SetTriggerFlags(alIdleTime);
    Seconds(3600);
    EXPECT_TRUE(m_locks.empty());
    EXPECT_EQ(m_lock.IdleMilliseconds(), 3600000);
    // Brings the clock to exactly 6,000,000 s, less the hour already passed.
    Seconds(6000000 - 3600);
    EXPECT_EQ(LockSeconds(), (std::vector<qint64>{6000000}));
}

TEST_F(AutoLock, AThresholdOfNothingLocksOnceASecond)
{
    // With a threshold of 0 the count is due as soon as it starts. The watcher must still leave a
    // second between locks; otherwise Pass would never get beyond the present moment.
    m_lock.SetThresholdSeconds(0);
    m_lock.SetTriggerFlags(alIdleTime);
    Seconds(3);
    EXPECT_EQ(LockSeconds(), (std::vector<qint64>{1, 2, 3}));
}

TEST_F(AutoLock, SuspendedNothingFiresAndTheCountStillWraps)
{
    m_lock.SetThresholdMinutes(1);
    m_lock.SetTriggerFlags(alIdleTime | alScreenSaver | alSessionLock);
    // Suspensions are counted: after two Suspends, one Resume still leaves the watcher suspended.
    m_lock.Suspend();
    m_lock.Suspend();
    m_lock.Resume();
    EXPECT_TRUE(m_lock.IsSuspended());
    // While suspended, the screen saver, the session lock, a direct Lock and the idle threshold
    // are each tried in turn, and none may reach the handler.
    m_desktop.SetScreenSaver(true);
    Seconds(59);
    m_desktop.SessionChange(WTS_SESSION_LOCK);
    m_lock.Lock();
    // Completes the 60 s threshold. The lock is held back, but the count goes back to 0 all the
    // same, so the resume does not bring an overdue idle lock with it.
    Seconds(1);
    EXPECT_EQ(m_lock.IdleMilliseconds(), 0);
    EXPECT_TRUE(m_locks.empty());
    m_lock.Resume();
    EXPECT_FALSE(m_lock.IsSuspended());
    // One Resume too many. If the counter went to -1, the single Suspend below would only bring it
    // back to 0 and the watcher would not be suspended.
    m_lock.Resume();
    EXPECT_FALSE(m_lock.IsSuspended());
    m_lock.Suspend();
    EXPECT_TRUE(m_lock.IsSuspended()); // Resume at 0 stayed at 0
}

TEST_F(AutoLock, AScreenSaverThatRanWhileSuspendedLocksWithinASecondOfTheResume)
{
    m_lock.SetTriggerFlags(alScreenSaver);
    m_lock.Suspend();
    m_desktop.SetScreenSaver(true);
    Seconds(10);
    EXPECT_TRUE(m_locks.empty());
    m_desktop.Pass(500);
    // Resumed at 10.5 s. The lock comes at 11 s and not at 11.5 s: the checks made while the saver
    // runs keep their beat from its start at 0 s, and the resume does not shift it.
    m_lock.Resume();
    Seconds(1);
    EXPECT_EQ(m_locks, (std::vector<qint64>{11000}));
}

// Each trigger locks only with its own flag, whatever the others are.
TEST_F(AutoLock, EachTriggerLocksOnlyWithItsFlag)
{
    enum class TEvent { IdleThreshold, ScreenSaverStarts, SessionLocked, SessionUnlocked };
    const struct
    {
        TEvent event;
        quint8 flag;
    } events[] = {
        {TEvent::IdleThreshold, alIdleTime},
        {TEvent::ScreenSaverStarts, alScreenSaver},
        {TEvent::SessionLocked, alSessionLock},
        {TEvent::SessionUnlocked, 0},
    };
    // 0 to 7 are all combinations of three bits, so each event meets its own flag both set and
    // clear, beside each setting of the other two.
    for (const quint8 flags : {0, 1, 2, 3, 4, 5, 6, 7}) {
        for (const auto& e : events) {
            SCOPED_TRACE(testing::Message() << "flags " << int(flags) << ", event " << int(e.event));
            // A new desktop and watcher for each pair, so that no screen saver, count or callback
            // carries over.
            TFakeDesktop desktop;
            TLmAutoLock lock(std::make_unique<TFakePlatform>(desktop));
            int locks = 0;
            lock.SetLockHandler([&](ILmAutoLock&) { ++locks; });
            lock.SetThresholdSeconds(60);
            lock.SetTriggerFlags(flags);
            // One second short of the threshold, so only the idle event goes on to reach it; the
            // other events take no time on the clock.
            desktop.Pass(59 * 1000);
            ASSERT_EQ(locks, 0);
            switch (e.event) {
            case TEvent::IdleThreshold:
                desktop.Pass(1000);
                break;
            case TEvent::ScreenSaverStarts:
                desktop.SetScreenSaver(true);
                // Lets a timer armed with 0 ms fire, in case the watcher answers the screen saver
                // through its timer instead of inside the callback.
                desktop.Pass(0);
                break;
            case TEvent::SessionLocked:
            case TEvent::SessionUnlocked:
                // The callback is empty when the session flag is not set, and calling an empty
                // std::function throws.
                if (desktop.SessionChange)
                    desktop.SessionChange(e.event == TEvent::SessionLocked ? WTS_SESSION_LOCK
                                                                           : WTS_SESSION_UNLOCK);
                break;
            }
            // The unlock event carries flag 0, so it expects no lock under any combination.
            EXPECT_EQ(locks, (flags & e.flag) ? 1 : 0);
        }
    }
}

TEST_F(AutoLock, SessionLockAloneArmsNoTimerAndNoFilter)
{
    m_lock.SetTriggerFlags(alSessionLock);
    // A session lock is reported from outside, so this flag needs neither a timer nor input hooks
    // nor a watch on the screen saver.
    EXPECT_EQ(m_desktop.TimerAt, -1);
    EXPECT_FALSE(m_desktop.Hooked);
    EXPECT_FALSE(m_desktop.ScreenSaverChange);
    ASSERT_TRUE(m_desktop.SessionChange);
    m_desktop.SessionChange(WTS_SESSION_UNLOCK);
    EXPECT_TRUE(m_locks.empty());
    m_desktop.SessionChange(WTS_SESSION_LOCK);
    EXPECT_EQ(m_locks.size(), 1u);
}

TEST_F(AutoLock, SessionLockWithoutItsFlagIsIgnored)
{
    m_lock.SetTriggerFlags(alSessionLock);
    // Keeps a copy, because the flag change clears the stored callback. Calling the copy plays a
    // notification that arrives after the watcher stopped listening; it has to look at the present
    // flags and do nothing.
    auto change = m_desktop.SessionChange;
    m_lock.SetTriggerFlags(alIdleTime);
    EXPECT_FALSE(m_desktop.SessionChange);
    change(WTS_SESSION_LOCK);
    EXPECT_TRUE(m_locks.empty());
}

TEST_F(AutoLock, ScreenSaverLocksAtOnceAndEverySecondWhileItRunsOnlyWithItsFlag)
{
    // Set directly and without the callback: the saver is already running when its flag is turned
    // on, so the watcher has to ask for the state and can't rely on a change being told.
    m_desktop.ScreenSaver = true;
    m_lock.SetTriggerFlags(alIdleTime);
    Seconds(3);
    EXPECT_TRUE(m_locks.empty());
    m_lock.SetTriggerFlags(alScreenSaver);
    EXPECT_FALSE(m_desktop.Hooked);
    // The flag is set at 3 s. The first lock is due at that same moment, and the following ones at
    // 4, 5 and 6 s.
    Seconds(3);
    EXPECT_EQ(LockSeconds(), (std::vector<qint64>{3, 4, 5, 6}));
    m_desktop.SetScreenSaver(false);
    Seconds(2);
    EXPECT_EQ(m_locks.size(), 4u);
    // Moves to 8.3 s, off the whole second, to show that a new start locks at once, at 8300 ms,
    // and does not wait for 9 s.
    m_desktop.Pass(300);
    m_desktop.SetScreenSaver(true);
    m_desktop.Pass(0);
    EXPECT_EQ(m_locks.back(), 8300);
}

TEST_F(AutoLock, FlagChangesRestartTheWatcher)
{
    m_lock.SetTriggerFlags(alIdleTime);
    // Setting the flags to the value they have must not restart anything: the hooks stay installed
    // once and the count goes on.
    m_lock.SetTriggerFlags(alIdleTime);
    EXPECT_EQ(m_desktop.HookInstalls, 1);
    Seconds(10);
    m_lock.SetTriggerFlags(alIdleTime | alScreenSaver);
    EXPECT_EQ(m_desktop.HookInstalls, 2);
    EXPECT_EQ(m_lock.IdleMilliseconds(), 0);
    EXPECT_TRUE(m_desktop.ScreenSaverChange);
    m_lock.SetTriggerFlags(0);
    EXPECT_EQ(m_desktop.TimerAt, -1);
    EXPECT_FALSE(m_desktop.Hooked);
    EXPECT_FALSE(m_desktop.ScreenSaverChange);
}

TEST_F(AutoLock, AHandlerThatClearsTheFlagsStopsTheWatcher)
{
    m_lock.SetThresholdSeconds(5);
    m_lock.SetLockHandler([this](ILmAutoLock& sender) {
        m_locks.push_back(m_desktop.Now);
        // Stops the watcher from inside its own timer callback. It must not arm the timer again
        // when the handler returns, or locks would follow at 10, 15 and 20 s.
        sender.SetTriggerFlags(0);
    });
    m_lock.SetTriggerFlags(alIdleTime);
    Seconds(20);
    EXPECT_EQ(LockSeconds(), (std::vector<qint64>{5}));
    EXPECT_EQ(m_desktop.TimerAt, -1);
}

// The watcher wakes only when a trigger can be due: not on a clock while nothing happens, and
// not more than about once a threshold while the user keeps working.
TEST_F(AutoLock, TheWatcherWakesOnlyWhenATriggerCanBeDue)
{
    const struct
    {
        const char* what;
        quint8 flags;
        bool typing;
        // The most timer wakeups allowed in the 3600 s of a case. At the default of 1200 s the
        // threshold is reached three times, at 1200, 2400 and 3600 s. Typing does not raise the
        // bound, so input may not cost a wakeup each time.
        int most;
        int locks;
    } cases[] = {
        {"screen saver and session lock, nothing happens", alScreenSaver | alSessionLock, false, 0, 0},
        {"idle time, nobody there", alIdleTime | alScreenSaver | alSessionLock, false, 3, 3},
        {"idle time, typing every second", alIdleTime | alScreenSaver | alSessionLock, true, 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TFakeDesktop desktop;
        TLmAutoLock lock(std::make_unique<TFakePlatform>(desktop));
        int locks = 0;
        lock.SetLockHandler([&](ILmAutoLock&) { ++locks; });
        lock.SetTriggerFlags(c.flags);
        // Goes in steps of one second so that input can fall between them; it comes after the
        // step, so the timer sees input that is up to a second old.
        for (int second = 0; second < 3600; ++second) {
            desktop.Pass(1000);
            if (c.typing)
                desktop.Input();
        }
        EXPECT_LE(desktop.Wakeups, c.most);
        EXPECT_EQ(locks, c.locks);
    }
}

} // namespace
} // namespace lm
