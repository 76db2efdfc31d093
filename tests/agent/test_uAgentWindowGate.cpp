// The agent's one window at a time: who may open a window while another shows, the end of a
// window whose peer has gone, and the requests that wait for the windows to go.
#include "agent/server/uAgentWindowGate.h"
#include "tests/agent/PairingTestSupport.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace lm {
namespace {

using test::TScriptedConnection;

struct TGateCase
{
    const char* name;
    // Who holds the shown window, and who asks next: 'a' or 'b' a peer, 'u' the user.
    char shown;
    char asks;
    bool opens;
};

class AgentWindowGateOrder : public ::testing::TestWithParam<TGateCase>
{
};

INSTANTIATE_TEST_SUITE_P(Cases, AgentWindowGateOrder,
                         ::testing::Values(TGateCase{"APeersWindowInsideItsOwn", 'a', 'a', true},
                                           TGateCase{"AnotherPeerWhileOneShows", 'a', 'b', false},
                                           TGateCase{"TheUserWhileAPeersShows", 'a', 'u', true},
                                           TGateCase{"APeerWhileTheUsersShows", 'u', 'a', false},
                                           TGateCase{"TheUserInsideTheUsers", 'u', 'u', true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(AgentWindowGateOrder, OneOwnerAtATime)
{
    TScriptedConnection a(QStringLiteral("a")), b(QStringLiteral("b"));
    const auto who = [&](char c) -> ILmConnection* { return c == 'a' ? &a : c == 'b' ? &b : nullptr; };
    TAgentWindowGate gate;
    ASSERT_TRUE(gate.TryOpen(who(GetParam().shown)));
    {
        const TGateWindow next(&gate, who(GetParam().asks));
        EXPECT_EQ(next.Open(), GetParam().opens);
    }
    EXPECT_TRUE(gate.IsOpen());
    gate.Close();
    EXPECT_FALSE(gate.IsOpen());
    // Once the windows are gone anyone may show one.
    const TGateWindow later(&gate, who(GetParam().asks));
    EXPECT_TRUE(later.Open());
}

TEST(AgentWindowGate, AGonePeersWindowsEndOnceAndNothingMoreOfItShows)
{
    auto a = std::make_unique<TScriptedConnection>(QStringLiteral("a"));
    TAgentWindowGate gate;
    int ended = 0;
    gate.SetEndWindows([&] { ++ended; });
    ASSERT_TRUE(gate.TryOpen(a.get()));
    QTest::qWait(TAgentWindowGate::kPeerCheckMs * 2);
    EXPECT_EQ(ended, 0);
    a.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return ended == 1; }, 5000));
    QTest::qWait(TAgentWindowGate::kPeerCheckMs * 2);
    EXPECT_EQ(ended, 1);
    TScriptedConnection b(QStringLiteral("b"));
    EXPECT_FALSE(gate.TryOpen(&b));
    gate.Close();
    EXPECT_TRUE(gate.TryOpen(&b));
    gate.Close();
}

// What waits while a window shows: each request in the order it came, each from the loop once no
// window shows, and none inside a window that one of them opened.
TEST(AgentWindowGate, WaitingRequestsRunInOrderOncePerTurnAfterTheWindows)
{
    TScriptedConnection a(QStringLiteral("a")), b(QStringLiteral("b"));
    QObject agent;
    TAgentWindowGate gate;
    std::string ran;
    EXPECT_FALSE(gate.MustWait());
    ASSERT_TRUE(gate.TryOpen(&a));
    EXPECT_TRUE(gate.MustWait());
    // A window of a's own may show inside a's.
    EXPECT_FALSE(gate.MustWaitFor(&a));
    EXPECT_TRUE(gate.MustWaitFor(&b));
    EXPECT_TRUE(gate.MustWaitFor(nullptr));
    // b's request opens a window of its own, which c's must not run inside.
    ASSERT_TRUE(gate.Wait(&b, &agent, [&] {
        ran += 'b';
        ASSERT_TRUE(gate.TryOpen(&b));
        EXPECT_TRUE(gate.MustWait());
        QTest::qWait(50);
        EXPECT_EQ(ran, "b");
        gate.Close();
    }));
    ASSERT_TRUE(gate.Wait(nullptr, &agent, [&] { ran += 'u'; }));
    EXPECT_TRUE(gate.Waits(&b));
    EXPECT_FALSE(gate.Waits(&a));
    QTest::qWait(50);
    EXPECT_EQ(ran, "");
    gate.Close();
    // Closed, with requests still waiting: a newcomer queues behind them.
    EXPECT_TRUE(gate.MustWait());
    EXPECT_EQ(ran, "");
    EXPECT_TRUE(QTest::qWaitFor([&] { return ran == "bu"; }, 5000)) << ran;
    EXPECT_FALSE(gate.MustWait());
    EXPECT_EQ(gate.WaitingCount(), 0u);
}

struct TGoneCase
{
    const char* name;
    // The owner hangs up (its object destroyed), is forgotten, or the agent it calls is destroyed.
    char gone;
};

class AgentWindowGateGone : public ::testing::TestWithParam<TGoneCase>
{
};

INSTANTIATE_TEST_SUITE_P(Cases, AgentWindowGateGone,
                         ::testing::Values(TGoneCase{"OwnerDestroyed", 'd'}, TGoneCase{"OwnerForgotten", 'f'},
                                           TGoneCase{"AgentDestroyed", 'a'}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(AgentWindowGateGone, ARequestWhoseOwnerWentNeverRunsAndTheNextDoes)
{
    auto a = std::make_unique<TScriptedConnection>(QStringLiteral("a"));
    TScriptedConnection b(QStringLiteral("b"));
    auto agent = std::make_unique<QObject>();
    QObject other;
    TAgentWindowGate gate;
    std::string ran;
    ASSERT_TRUE(gate.TryOpen(nullptr));
    ASSERT_TRUE(gate.Wait(a.get(), agent.get(), [&] { ran += 'a'; }));
    ASSERT_TRUE(gate.Wait(&b, &other, [&] { ran += 'b'; }));
    switch (GetParam().gone) {
    case 'd':
        a.reset();
        break;
    case 'f':
        gate.Forget(a.get());
        EXPECT_FALSE(gate.Waits(a.get()));
        break;
    default:
        agent.reset();
        break;
    }
    gate.Close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return ran == "b"; }, 5000)) << ran;
    QTest::qWait(50);
    EXPECT_EQ(ran, "b");
}

TEST(AgentWindowGate, AFullQueueTakesNoMore)
{
    QObject agent;
    TAgentWindowGate gate;
    ASSERT_TRUE(gate.TryOpen(nullptr));
    int ran = 0;
    for (std::size_t i = 0; i < TAgentWindowGate::kMaxWaiting; ++i)
        ASSERT_TRUE(gate.Wait(nullptr, &agent, [&] { ++ran; }));
    EXPECT_FALSE(gate.Wait(nullptr, &agent, [&] { ++ran; }));
    EXPECT_FALSE(gate.Wait(nullptr, nullptr, [&] { ++ran; }));
    gate.Close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return ran == int(TAgentWindowGate::kMaxWaiting); }, 10000)) << ran;
}

} // namespace
} // namespace lm
