// The agent's windows at a screen point and its again-message dialogs: which monitor limits a
// window, where the dialogs stand, and the copied notice on top with OK only.
#include "agent/app/uAgentForms.h"

#include "platform/win/WinRegistry.h"
#include "ui/uAgainMessages.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace lm {
namespace {

TEST(AgentForms, NearestMonitorHoldsTheLargestPartElseIsClosest)
{
    const QList<QRect> monitors{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
    const struct
    {
        QRect form;
        int monitor;
    } cases[] = {
        {QRect(100, 100, 300, 200), 0},   // inside the first
        {QRect(1800, 100, 300, 200), 1},  // 120 pixels on the first, 180 on the second
        {QRect(1700, 100, 300, 200), 0},  // 220 against 80
        {QRect(3300, 1100, 300, 200), 1}, // off every monitor, below and right of the second
        {QRect(-500, 500, 300, 200), 0},  // left of the first
        {QRect(2000, 1050, 300, 200), 1}, // below the second's bottom, above the first's
    };
    for (const auto& c : cases)
        EXPECT_EQ(NearestMonitor(c.form, monitors), c.monitor) << c.form.x() << "," << c.form.y();
    EXPECT_EQ(NearestMonitor(QRect(0, 0, 10, 10), {}), -1);
}

class AgentAgainDialogs : public ::testing::Test
{
  protected:
    void SetUp() override { TRegistry(HKEY_CURRENT_USER).DeleteKey(QStringLiteral("Software\\Tervalon")); }

    // Once the dialog is up: notes what it shows, ticks the box when asked and clicks OK.
    void AnswerOK(bool tick)
    {
        m_seen = {};
        m_answer = std::make_unique<QTimer>();
        m_answer->setSingleShot(true);
        QObject::connect(m_answer.get(), &QTimer::timeout, [this, tick] {
            auto* dialog = qobject_cast<TFrmAgainMessageDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            m_seen.shown = true;
            m_seen.pos = dialog->pos();
            m_seen.onTop = dialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
            m_seen.cancel = dialog->btnCancel->isVisible();
            m_seen.text = dialog->lblMsg->text();
            m_seen.title = dialog->windowTitle();
            dialog->chkAgain->setChecked(tick);
            QTest::mouseClick(dialog->btnOK, Qt::LeftButton);
        });
        m_answer->start(0);
    }

    struct
    {
        bool shown = false;
        QPoint pos;
        bool onTop = false;
        bool cancel = true;
        QString text, title;
    } m_seen;
    std::unique_ptr<QTimer> m_answer;
};

TEST_F(AgentAgainDialogs, AtAPointInsideTheMonitor)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const auto dialog = CreateAgainMessageDlgAtPoint(screen.topLeft() + QPoint(40, 30), 7, "Password");
    EXPECT_EQ(dialog->pos(), screen.topLeft() + QPoint(40, 30));
    EXPECT_EQ(dialog->parentWidget(), nullptr);

    const auto edge = CreateAgainMessageDlgAtPoint(screen.bottomRight(), 7, "Password");
    const QRect frame = edge->frameGeometry();
    EXPECT_EQ(frame.x() + frame.width(), screen.x() + screen.width());
    EXPECT_EQ(frame.y() + frame.height(), screen.y() + screen.height());
}

TEST_F(AgentAgainDialogs, OnAWindowCentredOverIt)
{
    QWidget window;
    window.setGeometry(100, 80, 600, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const auto dialog = CreateAgainMessageDlgOnWindow(&window, 2, {});
    EXPECT_EQ(dialog->parentWidget(), nullptr);
    EXPECT_LE((dialog->frameGeometry().center() - window.frameGeometry().center()).manhattanLength(), 2);
}

TEST_F(AgentAgainDialogs, CopiedNoticeOnTopWithOKOnlyUntilTicked)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    AnswerOK(false);
    EXPECT_EQ(ShowCopiedNoticeAt(screen.topLeft() + QPoint(50, 60), "Password"), 1);
    ASSERT_TRUE(m_seen.shown);
    EXPECT_EQ(m_seen.pos, screen.topLeft() + QPoint(50, 60));
    EXPECT_TRUE(m_seen.onTop);
    EXPECT_FALSE(m_seen.cancel);
    EXPECT_EQ(m_seen.title, "Information");
    EXPECT_EQ(m_seen.text, "Password has been copied to the clipboard.");
    EXPECT_TRUE(IsAgainMessageEnabled(7));

    AnswerOK(true);
    EXPECT_EQ(ShowCopiedNotice(nullptr, "Card number"), 1);
    ASSERT_TRUE(m_seen.shown);
    EXPECT_EQ(m_seen.text, "Card number has been copied to the clipboard.");
    EXPECT_FALSE(IsAgainMessageEnabled(7));
    // Answered for good: no dialog now.
    m_answer.reset();
    m_seen.shown = false;
    EXPECT_EQ(ShowCopiedNotice(nullptr, "Password"), 1);
    EXPECT_EQ(ShowCopiedNoticeAt(QPoint(0, 0), "Password"), 1);
    EXPECT_FALSE(m_seen.shown);
}

} // namespace
} // namespace lm
