// Auto-type into a small window of this program on a real X server: the keys go through
// XTest, the characters the layout lacks through a remapped spare key.
#include "ui/fAutoType.h"
#include "ui/uAutoType.h"
#include "ui/uClipboardBackend.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

using namespace lm;

namespace {

// A window with two line edits for the keys to land in. They are created in this order, which is
// also their tab order, so a typed Tab goes from Edit to Second. Both belong to the window and are
// deleted with it.
class TTargetWindow : public QWidget
{
  public:
    explicit TTargetWindow(const QString& title)
    {
        setWindowTitle(title);
        setGeometry(40, 40, 360, 60);
        Edit = new QLineEdit(this);
        Edit->setObjectName(QStringLiteral("edtTarget"));
        Edit->setGeometry(10, 10, 160, 30);
        Second = new QLineEdit(this);
        Second->setObjectName(QStringLiteral("edtSecond"));
        Second->setGeometry(190, 10, 160, 30);
    }
    QLineEdit* Edit;
    QLineEdit* Second;
};

// Polls with the event loop running, for at most five seconds. The condition is evaluated once
// more at the end, so one that became true just at the limit still counts.
bool WaitFor(const std::function<bool()>& condition)
{
    QElapsedTimer waited;
    waited.start();
    while (!condition() && waited.elapsed() < 5000)
        QTest::qWait(20);
    return condition();
}

// Shows a target window for each test and holds the keyboard input and clipboard backends that the
// typer works with.
class X11AutoType : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // A failed assertion in SetUp keeps the test body from running, so no test types without a
        // working keyboard input.
        ASSERT_TRUE(KeyboardInputAvailable());
        m_target = std::make_unique<TTargetWindow>(QStringLiteral("Auto-type target"));
        m_target->show();
        // Showing a window on X11 is asynchronous; before it is exposed it could not be relied on
        // to receive keys.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_target.get()));
        m_targetId = TXWindow(m_target->winId());
    }

    // Types into the target and counts the ticks of a 10 ms timer meanwhile.
    bool Type(const TAutoTypePlan& plan)
    {
        m_ticks = 0;
        QTimer ticker;
        ticker.setInterval(10);
        QObject::connect(&ticker, &QTimer::timeout, [this] { ++m_ticks; });
        ticker.start();
        TAutoTyper typer(m_input, m_clipboard);
        // Attached before Start, so that a signal sent early is recorded too.
        QSignalSpy finished(&typer, &TAutoTyper::Finished);
        // False if typing does not start or has not finished within 30 seconds. Otherwise the
        // result is the flag carried by the Finished signal. The typer is local, so it ends with
        // this call.
        if (!typer.Start(m_targetId, plan) || !finished.wait(30000))
            return false;
        SettleTyping();
        return finished.front().front().toBool();
    }

    // The keys are all sent, but a loaded X server may still be delivering the last ones: waits
    // until the edits have stood still for a while.
    void SettleTyping()
    {
        QString seen;
        do {
            // The line break keeps the two texts apart, so a character that shows up in the other
            // edit is noticed as a change. The loop ends after 300 ms in which neither edit
            // changed.
            seen = m_target->Edit->text() + u'\n' + m_target->Second->text();
            QTest::qWait(300);
        } while (seen != m_target->Edit->text() + u'\n' + m_target->Second->text());
    }

    TX11AutoTypeInput m_input;
    TQtClipboardBackend m_clipboard;
    std::unique_ptr<TTargetWindow> m_target;
    TXWindow m_targetId = 0;
    // Stays near zero if typing blocks the event loop.
    int m_ticks = 0;
};

} // namespace

TEST_F(X11AutoType, TypesEveryCharacterExactlyAndRestoresCapsLock)
{
    // clang-format off
    const char* const texts[] = {
        "p\xC3\xA4sswörd\xE2\x82\xAC\xC3\x9F",
        "aZ3$kQ9!mW7@xR2#vB5%nT8^cY4&gH6*jL1(pD0)sF_e-U+i=O[r]E{w}A;q:S'z,X.b/N?",
    };
    // clang-format on
    for (const char* text : texts) {
        // Limits the text to 64 characters, which shortens the second one, 71 characters long.
        const QString expected = QString::fromUtf8(text).left(64);
        m_target->Edit->clear();
        // Must be on before the plan is made, because the plan is given the Caps Lock state and
        // has to produce the right case despite it.
        SetCapsLockState(true);
        ASSERT_TRUE(GetCapsLockState());
        EXPECT_TRUE(Type(PlanAutoTypeText(expected, true, false, m_input.IsCapsLockOn(), false))) << text;
        EXPECT_EQ(m_target->Edit->text(), expected);
        // Typing may switch the lock off for its own purposes but must leave it as the user had
        // it.
        EXPECT_TRUE(GetCapsLockState());
        EXPECT_GT(m_ticks, 5) << "the event loop stood still while typing";
        // The state belongs to the X server, not to this window, so it is reset for the next text
        // and the next test.
        SetCapsLockState(false);
    }
}

TEST_F(X11AutoType, TheWindowBehindTheMainWindowIsTheTarget)
{
    TTargetWindow main(QStringLiteral("Lockmere"));
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    const auto mainId = TXWindow(main.winId());
    // The window manager restacks windows in its own time, so the answer is polled until the new
    // window has settled above the target.
    EXPECT_TRUE(WaitFor([&] { return FindAutoTypeTarget(mainId) == m_targetId; }));
    EXPECT_EQ(GetWindowText(m_targetId), QStringLiteral("Auto-type target"));
    // Starting from the target itself, the answer is 0 for no target and not the main window,
    // which lies above it.
    EXPECT_EQ(FindAutoTypeTarget(m_targetId), 0u);
}

TEST_F(X11AutoType, StopsWhenTheTargetIsNoLongerActive)
{
    TTargetWindow other(QStringLiteral("Chat"));
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    m_target->Edit->clear();
    // The other window takes the focus during the pause after select-all.
    QTimer::singleShot(50, [&] { SetForegroundWindow(TXWindow(other.winId())); });
    // Type must return false because the focus moved away; the checks below make sure that not one
    // character of the text reached either window.
    EXPECT_FALSE(Type(PlanAutoTypeText(u"secret", true, false, false, false)));
    EXPECT_TRUE(m_target->Edit->text().isEmpty());
    EXPECT_TRUE(other.Edit->text().isEmpty());
}

TEST_F(X11AutoType, TheCommandConfirmsThenTypesUserNameTabAndPassword)
{
    TTargetWindow main(QStringLiteral("Lockmere"));
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    // AutoTypeLogin is given only the main window and has to find the target behind it, so the
    // stacking must be settled first.
    ASSERT_TRUE(WaitFor([&] { return FindAutoTypeTarget(TXWindow(main.winId())) == m_targetId; }));
    // The user name goes to whatever has the focus in the target, and the Tab after it must lead
    // to Second.
    m_target->Edit->setFocus();
    QString shownFor;
    // Scheduled in advance because AutoTypeLogin does not return while its modal dialog is open;
    // the timer fires inside the dialog's own event loop. The caption is read before the click,
    // which closes the dialog.
    QTimer::singleShot(100, [&] {
        auto* dialog = qobject_cast<TFrmAutoType*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        shownFor = dialog->cboWindowText->currentText();
        QTest::mouseClick(dialog->btnOK, Qt::LeftButton);
    });
    const ISecureStringW password = NewSecureStringW(QStringView(u"pa\u00dfword"));
    EXPECT_TRUE(AutoTypeLogin(&main, u"me@example.com", password, false, 2).isEmpty());
    EXPECT_EQ(shownFor, QStringLiteral("Auto-type target"));
    // The command returns once typing has started. No events have been processed since, so a spy
    // attached now still catches the end.
    ASSERT_TRUE(GetAutoTyper().Running());
    QSignalSpy finished(&GetAutoTyper(), &TAutoTyper::Finished);
    ASSERT_TRUE(finished.wait(10000));
    // The keys are all sent; a loaded X server may still be delivering the last ones.
    const QString typed = QString::fromUtf8("pa\xC3\x9Fword");
    // The result can be ignored: if the text never arrives, the comparison below reports it.
    WaitFor([&] { return m_target->Second->text() == typed; });
    EXPECT_EQ(m_target->Edit->text(), QStringLiteral("me@example.com"));
    EXPECT_EQ(m_target->Second->text(), typed);
}

TEST_F(X11AutoType, PasteModeTypesThroughTheClipboardAndGivesTheUsersTextBack)
{
    // Puts a text of the user's on the clipboard first, so that there is something to give back.
    ASSERT_TRUE(m_clipboard.SetText(u"the user's own", false));
    m_target->Edit->clear();
    EXPECT_TRUE(Type(PlanAutoTypeText(u"p\u00e4ss", false, false, false, true)));
    EXPECT_EQ(m_target->Edit->text(), QString::fromUtf8("p\xC3\xA4ss"));
    EXPECT_EQ(m_clipboard.Text(), QStringLiteral("the user's own"));
    // The text given back is not a secret, so the hint that marks passwords must not stay on it.
    EXPECT_FALSE(m_clipboard.HasFormat(QString::fromLatin1(kPasswordManagerHintType)));
}
