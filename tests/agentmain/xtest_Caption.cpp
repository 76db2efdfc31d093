// The unlock window's caption against a real X server's keyboard layouts, set with setxkbmap.
#include "agent/app/fLogin.h"

#include <QGuiApplication>
#include <QProcess>

#include <gtest/gtest.h>

namespace lm::agent {
namespace {

// False when the tool cannot start, runs past 10 seconds or exits with an error; the exit code is
// looked at only once the process has finished.
bool SetLayouts(const QString& layouts)
{
    QProcess tool;
    tool.start("setxkbmap", {"-layout", layouts});
    return tool.waitForFinished(10000) && tool.exitCode() == 0;
}

TEST(AgentUnlockCaptionX11, OneLayoutOrTheActiveOfTwo)
{
    if (QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "no X display";
    ASSERT_TRUE(SetLayouts("us"));
    EXPECT_EQ(ReadKeyboardLayouts().count, 1);
    EXPECT_EQ(GetUnlockCaption(), "Unlock Lockmere Vault");
    ASSERT_TRUE(SetLayouts("de,us"));
    const TKeyboardLayouts two = ReadKeyboardLayouts();
    EXPECT_EQ(two.count, 2);
    EXPECT_EQ(two.active, "German");
    EXPECT_EQ(GetUnlockCaption(), "Unlock Lockmere Vault (German)");
    // The layout belongs to the X server, not to this process, so "de,us" would stay in force for
    // whatever uses the display next.
    SetLayouts("us");
}

} // namespace
} // namespace lm::agent
