// The prompt about an unknown program: Deny is the default and the cancel, the box starts
// ticked, and a long path is shortened in its middle.
#include "integration/fSecureDesktop.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace lm {
namespace {

TEST(SecureDesktopPrompt, DenyIsTheDefaultAndTheBoxStartsTicked)
{
    TFrmSecureDesktop prompt;
    EXPECT_EQ(prompt.windowTitle(), QStringLiteral("Secure Desktop"));
    EXPECT_TRUE(prompt.chkAgain->isChecked());
    EXPECT_TRUE(prompt.btnDeny->isDefault());
    EXPECT_FALSE(prompt.btnAllow->isDefault());
    EXPECT_TRUE(prompt.windowFlags() & Qt::WindowStaysOnTopHint);
}

TEST(SecureDesktopPrompt, LongPathIsShortenedInItsMiddle)
{
    TFrmSecureDesktop prompt;
    const QString path = QStringLiteral("/home/ana/") + QString(QStringLiteral("deep/")).repeated(40) +
                         QStringLiteral("helper-program");
    prompt.SetProgramPath(path);
    const QString shown = prompt.lblFileName->text();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("/home/ana/")));
    EXPECT_TRUE(shown.endsWith(QStringLiteral("helper-program")));
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    EXPECT_EQ(prompt.ProgramPath(), path);
}

} // namespace
} // namespace lm
