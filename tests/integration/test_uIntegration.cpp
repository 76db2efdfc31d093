// The installed services: the role each program states, and the main window's hold on the
// process's auto-lock watcher.
#include "integration/uIntegration.h"

#include <gtest/gtest.h>

namespace lm {
namespace {

TEST(Integration, TheRoleIsWhatTheProgramStates)
{
    EXPECT_FALSE(TLmIntegration(TProgramRole::MainProgram).IsAgentProcess());
    EXPECT_TRUE(TLmIntegration(TProgramRole::Agent).IsAgentProcess());
}

TEST(Integration, TheOwnerKeepsTheWatcherItControls)
{
    TLmIntegration services(TProgramRole::MainProgram);
    services.Suspend(); // no watcher yet: nothing to suspend
    EXPECT_FALSE(services.IsSuspended());
    int locks = 0;
    services.SetAutoLockHandler([&] { ++locks; });
    services.SetAutoLockThresholdMinutes(5);
    services.SetAutoLockTriggerFlags(alIdleTime);
    const auto watcher = CurrentAutoLock();
    ASSERT_TRUE(watcher);
    EXPECT_EQ(watcher->GetThresholdMinutes(), 5);
    EXPECT_EQ(watcher->GetTriggerFlags(), alIdleTime);
    services.Suspend();
    EXPECT_TRUE(services.IsSuspended());
    watcher->Lock();
    services.Resume();
    watcher->Lock();
    EXPECT_EQ(locks, 1);
    services.SetAutoLockTriggerFlags(0);
}

} // namespace
} // namespace lm
