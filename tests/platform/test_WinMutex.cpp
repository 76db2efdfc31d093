/*
 * Checks that a mutex name exists for as long as some program holds a handle to it. The first test
 * opens and closes handles in this process; the second uses helper processes and kills one, which
 * must free the name as closing does. Unnamed handles made inside a check close at the end of that
 * statement, so they do not keep the name alive.
 */
#include "platform/win/WinMutex.h"
#include "tests/platform/WinTestSupport.h"

#include <gtest/gtest.h>

using namespace lm;
using lm::test::TPeer;

namespace {

class WinMutex : public lm::test::WinSession
{
};

} // namespace

TEST_F(WinMutex, TheNameExistsWhileAnyHandleIsOpen)
{
    TMutexHandle first = CreateMutex(QStringLiteral("LockmereMutex"));
    ASSERT_TRUE(first);
    EXPECT_FALSE(first.AlreadyExisted());
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    TMutexHandle second = CreateMutex(QStringLiteral("LockmereMutex"));
    ASSERT_TRUE(second);
    EXPECT_TRUE(second.AlreadyExisted());
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(CreateMutex(QStringLiteral("TervaLmAgentMutex")).AlreadyExisted());

    first.Close();
    // The name outlives its creator's handle, since the second one is still open.
    EXPECT_TRUE(CreateMutex(QStringLiteral("LockmereMutex")).AlreadyExisted());
    second.Close();
    EXPECT_FALSE(CreateMutex(QStringLiteral("LockmereMutex")).AlreadyExisted());
    EXPECT_FALSE(CreateMutex(QString()));
}

TEST_F(WinMutex, ASecondInstanceIsRefusedUntilTheFirstIsKilled)
{
    TPeer first({QStringLiteral("mutex"), QStringLiteral("LockmereBroker")});
    ASSERT_EQ(first.WaitForLine(QString()), QStringLiteral("created"));
    EXPECT_TRUE(CreateMutex(QStringLiteral("LockmereBroker")).AlreadyExisted());
    {
        TPeer second({QStringLiteral("mutex"), QStringLiteral("LockmereBroker")});
        EXPECT_EQ(second.WaitForLine(QString()), QStringLiteral("exists"));
    }
    // A killed program closes nothing itself, yet its name must be free afterwards.
    first.Kill();
    TMutexHandle mine = CreateMutex(QStringLiteral("LockmereBroker"));
    ASSERT_TRUE(mine);
    EXPECT_FALSE(mine.AlreadyExisted());
    TPeer third({QStringLiteral("mutex"), QStringLiteral("LockmereBroker")});
    EXPECT_EQ(third.WaitForLine(QString()), QStringLiteral("exists"));
}
