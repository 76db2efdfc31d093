// Ctrl+C over selected logins in the main window on a real X server, over vaults of both
// formats: after its question the clipboard holds one share link a login, which another
// program (xclip) pastes.
#include "foundation/uConstants.h"
#include "foundation/uSettings.h"
#include "shell/fMain.h"
#include "shell/uMainPanes.h"
#include "tests/shell/MainTestVault.h"
#include "tests/shell/MainWindowDriver.h"
#include "tests/shell/ShellTestSupport.h"
#include "ui/uAgainMessages.h"

#include <QEventLoop>
#include <QListView>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

namespace lm {
namespace {

using test::TModalDriver;
using test::WaitFor;

const QString kPassword = QStringLiteral("correct horse");

// What `xclip -o -selection clipboard` pastes; this program's loop answers it meanwhile.
QByteArray PastedByXclip()
{
    QProcess xclip;
    QEventLoop loop;
    QObject::connect(&xclip, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    xclip.start(QStringLiteral("xclip"),
                {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    loop.exec();
    EXPECT_EQ(xclip.state(), QProcess::NotRunning) << "xclip did not end within 30 s";
    if (xclip.state() != QProcess::NotRunning) {
        xclip.kill();
        xclip.waitForFinished(5000);
    }
    return xclip.readAllStandardOutput();
}

class CopyShareLinks : public ::testing::TestWithParam<const char*>
{
  protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty())
            GTEST_SKIP() << "xclip is missing";
        ASSERT_TRUE(m_dir.isValid());
        WriteSettingBool(siMinimizeOnCopy, false);
        WriteSettingString(siDefaultCategory, QStringLiteral("Logins"));
        ResetAgainMessage(10);
        const QString folder = m_dir.filePath(QStringLiteral("Copy") + QLatin1String(GetParam()));
        ASSERT_TRUE(test::MakeTestVault(folder, kPassword, 2));
        m_main = test::ShowUnlockedMain(folder, kPassword);
        ASSERT_TRUE(m_main);
        ASSERT_TRUE(WaitFor([&] { return m_main->lvItems->isVisible(); }, 30000)) << "the item list";
        m_main->activateWindow();
        // Its keys reach it only as the active window, as the user's window is.
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_main.get(), 30000)) << "the main window active";
    }
    void TearDown() override { m_main.reset(); }

    QTemporaryDir m_dir;
    std::unique_ptr<TFrmLmMain> m_main;
};

TEST_P(CopyShareLinks, CtrlCOnSelectedLoginsPastesTheirLinksElsewhere)
{
    ASSERT_TRUE(WaitFor([&] { return m_main->lvItems->model()->rowCount() == 2; }, 30000)) << "two logins";
    m_main->lvItems->setFocus();
    m_main->lvItems->selectAll();
    ASSERT_EQ(m_main->Panes()->SelectedItems().size(), 2u);
    QString asked;
    TModalDriver driver({{QStringLiteral("FrmAgainMessageDlg"), [&](QWidget& w) {
                              asked = w.windowTitle();
                              test::ClickButton(w, "btnOK");
                          }}});
    // The user's key comes after the window has shown the selection, and Copy with it.
    ASSERT_TRUE(WaitFor([&] { return m_main->Action(QStringLiteral("actCopy"))->isEnabled(); }, 30000))
        << "Copy enabled for the selection";
    QTest::keyClick(m_main->lvItems, Qt::Key_C, Qt::ControlModifier);
    ASSERT_TRUE(WaitFor([&] { return driver.Done(); }, 30000)) << "the question before the copy";

    const QStringList lines =
        QString::fromUtf8(PastedByXclip()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << lines.join(u'|').toStdString();
    for (const QString& line : lines)
        EXPECT_TRUE(IsShareLink(line)) << line.toStdString();
    EXPECT_NE(lines.at(0), lines.at(1));
}

INSTANTIATE_TEST_SUITE_P(Formats, CopyShareLinks, ::testing::Values(".tervakeychain", ".lmvault"),
                         [](const auto& info) { return std::string(info.param + 1); });

} // namespace
} // namespace lm
