/*
 * Answers the again-messages as a user would and checks the result, the window title and what is
 * left in the registry. A test first queues its answer with AnswerWith and then makes the blocking
 * call; the dialog's own event loop fires the timer, whose handler notes the title, sets the box
 * and presses the button or key. Where a remembered answer is expected, the call is repeated with
 * nothing queued. The last two tests create dialogs directly and look at their layout and spoken
 * text.
 */
#include "foundation/uLocale.h"
#include "platform/win/WinRegistry.h"
#include "ui/fAgainMessageDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace lm;

namespace {

class AgainMessageDlg : public ::testing::Test
{
  protected:
    // A remembered answer keeps the dialog from opening, so each test begins by deleting the key.
    void SetUp() override { TRegistry(HKEY_CURRENT_USER).DeleteKey(QStringLiteral("Software\\Tervalon")); }

    // False when the key cannot be opened as well as when the value is absent; what the value
    // holds is not looked at.
    static bool Stored(const char* name)
    {
        TRegistry registry;
        return registry.OpenKeyReadOnly(GetProductRegistryKey()) &&
               registry.ValueExists(QString::fromLatin1(name));
    }

    // Once the dialog is up: ticks the box when asked, then clicks the named control.
    void AnswerWith(bool tick, const char* button)
    {
        // Cleared so that a title noted by an earlier answer cannot satisfy a later check.
        m_seen.clear();
        // Owned by the fixture, so an answer that finds no dialog dies with the test.
        m_answer = std::make_unique<QTimer>();
        m_answer->setSingleShot(true);
        // The handler runs after AnswerWith has returned, so the arguments are captured by value.
        // The button name is a string literal and outlives the call.
        QObject::connect(m_answer.get(), &QTimer::timeout, [this, tick, button] {
            QWidget* dialog = QApplication::activeModalWidget();
            ASSERT_NE(dialog, nullptr);
            m_seen = dialog->windowTitle();
            auto* box = dialog->findChild<QCheckBox*>(QStringLiteral("chkAgain"));
            ASSERT_NE(box, nullptr);
            box->setChecked(tick);
            // "Esc" stands for the key; any other name is looked up as a push button of the
            // dialog.
            if (QString::fromLatin1(button) == QLatin1String("Esc"))
                QTest::keyClick(dialog, Qt::Key_Escape);
            else
                QTest::mouseClick(dialog->findChild<QPushButton*>(QString::fromLatin1(button)),
                                  Qt::LeftButton);
        });
        // A zero timeout fires only once an event loop runs, which is inside the modal call that
        // follows.
        m_answer->start(0);
    }

    QString m_seen;
    std::unique_ptr<QTimer> m_answer;
};

} // namespace

TEST_F(AgainMessageDlg, TickedCancelStoresNothingTickedOKStoresOne)
{
    AnswerWith(true, "btnCancel");
    // Cancel gives 2 and OK gives 1. A ticked box counts only with OK here.
    EXPECT_EQ(ShowAgainMessage(nullptr, 10, true, true), 2);
    EXPECT_EQ(m_seen, QStringLiteral("Warning"));
    EXPECT_FALSE(Stored("BeAwareWhenYouShare"));

    AnswerWith(true, "btnOK");
    EXPECT_EQ(ShowAgainMessage(nullptr, 10, true, true), 1);
    EXPECT_TRUE(Stored("BeAwareWhenYouShare"));
    EXPECT_EQ(ShowAgainMessage(nullptr, 10, true, true), 1); // no dialog now
}

TEST_F(AgainMessageDlg, EscWithoutCancelIsOK)
{
    AnswerWith(true, "Esc");
    // With no Cancel to choose, Esc gives 1 and the tick is stored, just as if OK had been
    // clicked.
    EXPECT_EQ(ShowAgainMessage(nullptr, 7, false, false), 1);
    EXPECT_EQ(m_seen, QStringLiteral("Information"));
    EXPECT_TRUE(Stored("MsgCopyToClipboard"));
}

TEST_F(AgainMessageDlg, QuestionStoresNo)
{
    AnswerWith(true, "btnCancel");
    EXPECT_EQ(AskAgainQuestion(nullptr, 2), 2);
    EXPECT_EQ(m_seen, QStringLiteral("Confirm"));
    // No answer is queued this time, so the 2 comes from the stored No. A question remembers both
    // answers, whereas the warning above stores nothing on Cancel.
    EXPECT_EQ(AskAgainQuestion(nullptr, 2), 2);
}

TEST_F(AgainMessageDlg, Widening)
{
    const auto brief = CreateAgainMessageDlg(nullptr, 2);
    EXPECT_EQ(brief->width(), 380);
    // QRect::right() is the last pixel inside, hence the + 1 to get the edge: 380 - 8 = 372.
    EXPECT_EQ(brief->btnCancel->geometry().right() + 1, 380 - 8);
    const auto wide = CreateAgainMessageDlg(nullptr, 10);
    // The long text sets the width: the message's right edge plus a margin of 8.
    EXPECT_EQ(wide->width(), wide->lblMsg->geometry().right() + 1 + 8);
    EXPECT_GT(wide->width(), 380);
    EXPECT_EQ(wide->height(), 106);
    EXPECT_EQ(wide->btnCancel->geometry().right() + 1, wide->width() - 8);

    wide->SetCancelVisible(false);
    // The dialog was never shown, so isVisible would be false for every control; isVisibleTo asks
    // whether the button would appear with it.
    EXPECT_FALSE(wide->btnCancel->isVisibleTo(wide.get()));
    EXPECT_EQ(wide->btnOK->x(), wide->btnCancel->x());
}

TEST_F(AgainMessageDlg, ReaderHearsCaptionAndMessage)
{
    const auto dialog = CreateAgainMessageDlg(nullptr, 2);
    dialog->show();
    EXPECT_EQ(dialog->ReaderText(), QStringLiteral("Information. Would you like to open the backup folder?"));
}
