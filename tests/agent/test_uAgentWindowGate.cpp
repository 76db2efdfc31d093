// The agent's one window at a time: who may open a window while another shows, and the end of a
// window whose peer has gone.
#include "agent/server/uAgentWindowGate.h"
#include "tests/agent/PairingTestSupport.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>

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

} // namespace
} // namespace lm
