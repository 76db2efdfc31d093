// The auto-lock watcher's rules on a fake desktop whose ticks, input, screen saver and
// session changes the test gives.
#include "integration/uAutoLock.h"

#include <gtest/gtest.h>

namespace lm {
namespace {

struct TFakeDesktop
{
    std::function<void()> Tick;
    std::function<void()> Input;
    std::function<void(WPARAM)> SessionChange;
    bool TimerRuns = false;
    bool Hooked = false;
    bool ScreenSaver = false;
    bool SessionAvailable = true;
    int TimerStarts = 0;
};

class TFakePlatform : public IAutoLockPlatform
{
  public:
    explicit TFakePlatform(TFakeDesktop& desktop) : m_desktop(desktop) {}
    void StartTimer(std::function<void()> tick) override
    {
        m_desktop.Tick = std::move(tick);
        m_desktop.TimerRuns = true;
        ++m_desktop.TimerStarts;
    }
    void StopTimer() override { m_desktop.TimerRuns = false; }
    void InstallInputHooks(std::function<void()> onInput) override
    {
        m_desktop.Input = std::move(onInput);
        m_desktop.Hooked = true;
    }
    void RemoveInputHooks() override { m_desktop.Hooked = false; }
    bool IsScreenSaverRunning() override { return m_desktop.ScreenSaver; }
    bool RegisterSessionNotification(std::function<void(WPARAM)> onChange) override
    {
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

class AutoLock : public ::testing::Test
{
  protected:
    AutoLock() : m_lock(std::make_unique<TFakePlatform>(m_desktop))
    {
        m_lock.SetLockHandler([this](ILmAutoLock& sender) {
            EXPECT_EQ(&sender, &m_lock);
            m_locks.push_back(m_ticks);
        });
    }
    // Ticks as the timer would while it runs.
    void Ticks(int count)
    {
        for (int i = 0; i < count; ++i) {
            ++m_ticks;
            if (m_desktop.TimerRuns)
                m_desktop.Tick();
        }
    }

    TFakeDesktop m_desktop;
    TLmAutoLock m_lock;
    int m_ticks = 0;
    std::vector<int> m_locks;
};

TEST_F(AutoLock, IdleThresholdFiresAndStartsAgain)
{
    m_lock.SetTriggerFlags(alIdleTime);
    EXPECT_EQ(m_lock.GetThresholdMinutes(), 20);
    Ticks(2400);
    EXPECT_EQ(m_locks, (std::vector<int>{1200, 2400}));
}

TEST_F(AutoLock, InputRestartsTheIdleCount)
{
    m_lock.SetTriggerFlags(alIdleTime);
    Ticks(1000);
    m_desktop.Input();
    EXPECT_EQ(m_lock.IdleMilliseconds(), 0);
    Ticks(1199);
    EXPECT_TRUE(m_locks.empty());
    Ticks(1);
    EXPECT_EQ(m_locks, (std::vector<int>{2200}));
}

TEST_F(AutoLock, WritingTheSameThresholdKeepsTheCount)
{
    m_lock.SetTriggerFlags(alIdleTime);
    Ticks(600);
    m_lock.SetThresholdMinutes(20);
    m_lock.SetThresholdSeconds(1200);
    EXPECT_EQ(m_lock.IdleMilliseconds(), 600000);
    m_lock.SetThresholdMinutes(30);
    EXPECT_EQ(m_lock.IdleMilliseconds(), 0);
}

TEST_F(AutoLock, ThresholdUnits)
{
    const struct
    {
        bool minutes;
        qint64 written;
        qint64 seconds;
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

TEST_F(AutoLock, AHugeThresholdDoesNotFireEarly)
{
    m_lock.SetThresholdMinutes(100000);
    m_lock.SetTriggerFlags(alIdleTime);
    Ticks(3600);
    EXPECT_TRUE(m_locks.empty());
    EXPECT_EQ(m_lock.IdleMilliseconds(), 3600000);
}

TEST_F(AutoLock, SuspendedNothingFiresAndTheCountStillWraps)
{
    m_lock.SetThresholdMinutes(1);
    m_lock.SetTriggerFlags(alIdleTime | alScreenSaver | alSessionLock);
    m_lock.Suspend();
    m_lock.Suspend();
    m_lock.Resume();
    EXPECT_TRUE(m_lock.IsSuspended());
    m_desktop.ScreenSaver = true;
    Ticks(59);
    m_desktop.SessionChange(WTS_SESSION_LOCK);
    m_lock.Lock();
    Ticks(1);
    EXPECT_EQ(m_lock.IdleMilliseconds(), 0);
    EXPECT_TRUE(m_locks.empty());
    m_lock.Resume();
    EXPECT_FALSE(m_lock.IsSuspended());
    m_lock.Resume();
    EXPECT_FALSE(m_lock.IsSuspended());
    m_lock.Suspend();
    EXPECT_TRUE(m_lock.IsSuspended()); // Resume at 0 stayed at 0
}

TEST_F(AutoLock, SessionLockAloneStartsNoTimerAndNoFilter)
{
    m_lock.SetTriggerFlags(alSessionLock);
    EXPECT_FALSE(m_desktop.TimerRuns);
    EXPECT_FALSE(m_desktop.Hooked);
    ASSERT_TRUE(m_desktop.SessionChange);
    m_desktop.SessionChange(WTS_SESSION_UNLOCK);
    EXPECT_TRUE(m_locks.empty());
    m_desktop.SessionChange(WTS_SESSION_LOCK);
    EXPECT_EQ(m_locks.size(), 1u);
}

TEST_F(AutoLock, SessionLockWithoutItsFlagIsIgnored)
{
    m_lock.SetTriggerFlags(alSessionLock);
    auto change = m_desktop.SessionChange;
    m_lock.SetTriggerFlags(alIdleTime);
    EXPECT_FALSE(m_desktop.SessionChange);
    change(WTS_SESSION_LOCK);
    EXPECT_TRUE(m_locks.empty());
}

TEST_F(AutoLock, ScreenSaverFiresEveryTickOnlyWithItsFlag)
{
    m_desktop.ScreenSaver = true;
    m_lock.SetTriggerFlags(alIdleTime);
    Ticks(3);
    EXPECT_TRUE(m_locks.empty());
    m_lock.SetTriggerFlags(alScreenSaver);
    EXPECT_FALSE(m_desktop.Hooked);
    Ticks(3);
    EXPECT_EQ(m_locks, (std::vector<int>{4, 5, 6}));
    m_desktop.ScreenSaver = false;
    Ticks(2);
    EXPECT_EQ(m_locks.size(), 3u);
}

TEST_F(AutoLock, FlagChangesRestartTheWatcher)
{
    m_lock.SetTriggerFlags(alIdleTime);
    m_lock.SetTriggerFlags(alIdleTime);
    EXPECT_EQ(m_desktop.TimerStarts, 1);
    Ticks(10);
    m_lock.SetTriggerFlags(alIdleTime | alScreenSaver);
    EXPECT_EQ(m_desktop.TimerStarts, 2);
    EXPECT_EQ(m_lock.IdleMilliseconds(), 0);
    m_lock.SetTriggerFlags(0);
    EXPECT_FALSE(m_desktop.TimerRuns);
    EXPECT_FALSE(m_desktop.Hooked);
}

TEST_F(AutoLock, AHandlerThatClearsTheFlagsStopsTheWatcher)
{
    m_lock.SetThresholdSeconds(5);
    m_lock.SetLockHandler([this](ILmAutoLock& sender) {
        m_locks.push_back(m_ticks);
        sender.SetTriggerFlags(0);
    });
    m_lock.SetTriggerFlags(alIdleTime);
    Ticks(20);
    EXPECT_EQ(m_locks, (std::vector<int>{5}));
}

} // namespace
} // namespace lm
