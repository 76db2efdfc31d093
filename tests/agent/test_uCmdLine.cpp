#include "agent/app/uCmdLine.h"

#include <gtest/gtest.h>

namespace lm {
namespace {

struct TSwitchCase
{
    QStringList args; // after the program path
    int logLevel;
    bool verifyOrigin;
    bool debug;
    bool noUpdate;
};

// clang-format off
const TSwitchCase kSwitchCases[] = {
    {{},                                   3, true,  false, false},
    {{"-log-level=5"},                     5, true,  false, false},
    {{"-log-level"},                       3, true,  false, false}, // no "=": the whole argument, not a number
    {{"-log-level=3x"},                    3, true,  false, false},
    {{"-log-level=2", "-log-level=4"},     2, true,  false, false}, // the first argument that holds it
    {{"-verify-origin=0"},                 3, false, false, false},
    {{"-verify-origin"},                   3, true,  false, false},
    {{"-verify-origin=256"},               3, false, false, false}, // only the lowest byte counts
    {{"-verify-origin=1"},                 3, true,  false, false},
    {{"-debugger"},                        3, true,  true,  false},
    {{"--no-update", "-debug"},            3, true,  true,  true},
    {{"-Debug"},                           3, true,  false, false}, // case-sensitive
    {{"--log-level=4"},                    4, true,  false, false}, // found inside a longer argument
    {{"x=-log-level=4"},                   3, true,  false, false}, // the value starts after the first "="
};
// clang-format on

TEST(CmdLine, AgentSwitches)
{
    for (const TSwitchCase& c : kSwitchCases) {
        const TLmCmdLine cmd(QStringList{"/opt/lockmere/TervaLmAgent"} + c.args);
        const std::string row = c.args.join(' ').toStdString();
        EXPECT_EQ(cmd.LogLevel(), c.logLevel) << row;
        EXPECT_EQ(cmd.VerifyOrigin(), c.verifyOrigin) << row;
        EXPECT_EQ(cmd.Debug(), c.debug) << row;
        EXPECT_EQ(cmd.NoUpdate(), c.noUpdate) << row;
    }
}

TEST(CmdLine, PlainSwitchesSearchTheProgramPathToo)
{
    const TLmCmdLine cmd(QStringList{"/home/u/-debug/TervaLmAgent"});
    EXPECT_TRUE(cmd.Debug());
    EXPECT_EQ(cmd.FindSwitch(u"-debug"), -1); // options look at the arguments only
}

TEST(CmdLine, SwitchValueAndIndexes)
{
    const TLmCmdLine cmd(QStringList{"prog", "-a=1=2", "-b"});
    EXPECT_EQ(cmd.FindSwitch(u"-b"), 1);
    EXPECT_EQ(cmd.SwitchValue(0), "1=2");
    EXPECT_EQ(cmd.SwitchValue(1), "-b");
    EXPECT_EQ(cmd.SwitchValue(2, "kept"), "kept");
    EXPECT_EQ(cmd.SwitchValue(-1, "kept"), "kept");
    EXPECT_EQ(cmd.StringOption(u"-c", "none"), "none");
}

} // namespace
} // namespace lm
