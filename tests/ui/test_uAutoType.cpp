/*
 * Runs the typer against a fake keyboard, fake windows and a fake clipboard, and the auto-type
 * dialogs as real Qt widgets. A plan goes in through the Type helper, which waits for the typer's
 * Finished signal. The fake input writes key presses, spare-key mapping and Caps Lock changes to
 * one log string, so a single comparison checks content and order together. The confirmation tests
 * answer a modal dialog from a timer; a remembered answer lives in the registry, so the key is
 * deleted before each case.
 */
#include "ui/fAutoType.h"
#include "ui/uAutoType.h"

#include "foundation/uLocale.h"
#include "platform/win/WinRegistry.h"
#include "tests/support/TestLocale.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace lm;

namespace {

// Records what would reach the target; the active window can change under the typer.
class TFakeInput final : public IAutoTypeInput
{
  public:
    bool IsCapsLockOn() override { return CapsLock; }
    void SetCapsLock(bool on) override
    {
        CapsLock = on;
        Log += on ? QStringLiteral("[caps on]") : QStringLiteral("[caps off]");
    }
    void SendCtrlKey(char32_t ch) override { Log += QStringLiteral("^") + QString::fromUcs4(&ch, 1); }
    void PressKey(TVirtualKey key) override
    {
        Log += key == VK_TAB ? QStringLiteral("[tab]") : QStringLiteral("[enter]");
    }
    // Plays a keyboard layout that knows ASCII only. Refusing é (U+00E9, above 0x7F) sends the
    // typer down the spare-key route, which shows in the log as [map]é[unmap].
    bool TypeLayoutChar(char32_t ch) override
    {
        if (ch > 0x7F)
            return false;
        Type(ch);
        return true;
    }
    bool MapSpareKey(char32_t ch) override
    {
        Log += QStringLiteral("[map]");
        m_spare = ch;
        return true;
    }
    void PressSpareKey() override { Type(m_spare); }
    void RestoreSpareKey() override { Log += QStringLiteral("[unmap]"); }
    TXWindow ActiveWindow() override { return Active; }
    bool Activate(TXWindow window) override
    {
        Active = window;
        return true;
    }
    // Window 0 is the only hidden one; HiddenTargetTypesNothing uses it to make Start refuse.
    bool IsVisible(TXWindow window) override { return window != 0; }

    // Characters from the layout and from the spare key both end here and are counted; Ctrl keys,
    // Tab and Enter are not. With SwitchAfter at 2 the second character is still logged, then
    // window 99 becomes active, which no test has as its target.
    void Type(char32_t ch)
    {
        Log += QString::fromUcs4(&ch, 1);
        if (++m_typed == SwitchAfter)
            Active = 99;
    }

    bool CapsLock = false;
    TXWindow Active = 0;
    // The count is at least 1 when it is compared, so -1 means the active window never switches by
    // itself.
    int SwitchAfter = -1;
    QString Log;

  private:
    char32_t m_spare = 0;
    int m_typed = 0;
};

// Keeps the real content in m_text apart from what Text() reports, so a test can make the
// read-back fail and still see what the typer left on the clipboard.
class TFakeClipboard final : public IClipboardBackend
{
  public:
    bool SetText(QStringView text, bool secret) override
    {
        m_text = text.toString();
        // Counts secret writes only, so putting the user's own text back as ordinary text does not
        // change the number.
        Secrets += secret ? 1 : 0;
        return true;
    }
    // Without read-back another program seems to hold the clipboard once we wrote to it.
    QString Text() const override { return ReadsBack || Secrets == 0 ? m_text : QStringLiteral("other"); }
    bool HoldsOwnText() const override { return true; }
    bool Clear() override
    {
        m_text.clear();
        return true;
    }
    bool HasFormat(const QString&) const override { return false; }

    bool ReadsBack = true;
    int Secrets = 0;
    QString m_text;
};

struct TRun
{
    bool Started = false;
    // Also stays false when Start refuses or Finished does not arrive in time, so Started is
    // needed to tell a refusal from an aborted run.
    bool Completed = false;
};

TRun Type(TAutoTyper& typer, TXWindow target, TAutoTypePlan plan)
{
    // The spy must exist before Start, or a Finished emitted during Start would be missed.
    QSignalSpy finished(&typer, &TAutoTyper::Finished);
    TRun run;
    run.Started = typer.Start(target, std::move(plan));
    // The count is checked first because wait() looks for a further signal and would sit out its
    // 10 seconds if Finished had already been recorded. The signal's first argument tells whether
    // the plan ran to its end.
    if (run.Started && (finished.count() > 0 || finished.wait(10000)))
        run.Completed = finished.front().front().toBool();
    return run;
}

} // namespace

TEST(AutoTyper, TypesThePlanAndRestoresCapsLock)
{
    TFakeInput input;
    input.CapsLock = true;
    TFakeClipboard clipboard;
    TAutoTyper typer(input, clipboard);
    const TRun run =
        Type(typer, 7, PlanAutoTypeCredentials(u"me", u"p\u00e9", true, true, true, TAutoTypeWindowKind()));
    EXPECT_TRUE(run.Completed);
    EXPECT_EQ(input.Log, QString::fromUtf8("[caps off]^Ame[tab]^Ap[map]é[unmap][enter][caps on]"));
    EXPECT_TRUE(input.CapsLock);
}

// Focus moves to window 99 right after "ab". Neither "cdef" nor the final Enter may then be sent,
// but Caps Lock must still be put back: aborting skips the typing, not the restoring.
TEST(AutoTyper, StopsWhenAnotherWindowBecomesActive)
{
    TFakeInput input;
    input.CapsLock = true;
    input.SwitchAfter = 2;
    TFakeClipboard clipboard;
    TAutoTyper typer(input, clipboard);
    const TRun run = Type(typer, 7, PlanAutoTypeText(u"abcdef", false, true, true, false));
    EXPECT_TRUE(run.Started);
    EXPECT_FALSE(run.Completed);
    EXPECT_EQ(input.Log, QStringLiteral("[caps off]ab[caps on]"));
}

// A character is pasted only once the clipboard reads back as written. For "ab" that gives two
// secret writes and ^V^V; when another text is read back, the first write stays the only one and
// no ^V follows. Either way the user's text has to be back at the end.
TEST(AutoTyper, PasteMarksEachCharacterSecretAndRestoresTheClipboard)
{
    // clang-format off
    struct { bool readsBack; bool completed; const char* log; } const cases[] = {
        {true,  true,  "^V^V"},
        // A clipboard that never reads back: the wait ends, nothing is pasted.
        {false, false, ""},
    };
    // clang-format on
    for (const auto& c : cases) {
        TFakeInput input;
        TFakeClipboard clipboard;
        clipboard.m_text = QStringLiteral("the user's text");
        clipboard.ReadsBack = c.readsBack;
        TAutoTyper typer(input, clipboard);
        const TRun run = Type(typer, 7, PlanAutoTypeText(u"ab", false, false, false, true));
        EXPECT_EQ(run.Completed, c.completed);
        EXPECT_EQ(input.Log, QString::fromUtf8(c.log));
        // Looks at m_text directly, because Text() would still answer "other" in the second case.
        EXPECT_EQ(clipboard.m_text, QStringLiteral("the user's text"));
        EXPECT_EQ(clipboard.Secrets, c.readsBack ? 2 : 1);
    }
}

TEST(AutoTyper, HiddenTargetTypesNothing)
{
    TFakeInput input;
    TFakeClipboard clipboard;
    TAutoTyper typer(input, clipboard);
    EXPECT_FALSE(Type(typer, 0, PlanAutoTypeText(u"abc", false, false, false, false)).Started);
    EXPECT_TRUE(input.Log.isEmpty());
}

namespace {

class ConfirmAutoTypeDlg : public ::testing::Test
{
  protected:
    // Also called by hand after each table case, since a stored answer would keep the next case's
    // dialog from opening.
    void SetUp() override { TRegistry(HKEY_CURRENT_USER).DeleteKey(QStringLiteral("Software\\Tervalon")); }

    // Once the dialog is up: picks a list row, ticks the box when asked, clicks the button.
    void AnswerWith(int row, bool tick, const char* button)
    {
        m_shown = false;
        m_answer = std::make_unique<QTimer>();
        m_answer->setSingleShot(true);
        QObject::connect(m_answer.get(), &QTimer::timeout, [this, row, tick, button] {
            QWidget* dialog = QApplication::activeModalWidget();
            ASSERT_NE(dialog, nullptr);
            m_shown = true;
            dialog->findChild<QComboBox*>(QStringLiteral("cboWindowText"))->setCurrentIndex(row);
            dialog->findChild<QCheckBox*>(QStringLiteral("chkAgain"))->setChecked(tick);
            QTest::mouseClick(dialog->findChild<QPushButton*>(QString::fromLatin1(button)), Qt::LeftButton);
        });
        // ConfirmAutoType blocks while its dialog is open, so the timer is started beforehand and
        // fires inside the dialog's event loop. When no dialog opens, m_shown is expected to stay
        // false.
        m_answer->start(0);
    }

    const std::vector<TTopWindow> m_windows = {{11, QStringLiteral("Terminal"), {}, true},
                                               {12, QStringLiteral("Mail"), {}, true}};
    bool m_shown = false;
    std::unique_ptr<QTimer> m_answer;
};

} // namespace

// Each case asks twice. The first answer picks row 1, so the target changes from 11 to 12 only
// with OK. The second answer is Cancel, so mrOk there can only come from a stored choice, as in
// the third case, where no dialog may appear.
TEST_F(ConfirmAutoTypeDlg, ChosenWindowOnlyWithOKAndTickedCancelStoresNothing)
{
    // clang-format off
    struct { bool tick; const char* button; int result; TXWindow target; bool shownAgain; } const cases[] = {
        {true,  "btnCancel", mrCancel, 11, true},
        {false, "btnOK",     mrOk,     12, true},
        {true,  "btnOK",     mrOk,     12, false},
    };
    // clang-format on
    for (const auto& c : cases) {
        TXWindow target = 11;
        AnswerWith(1, c.tick, c.button);
        EXPECT_EQ(ConfirmAutoType(nullptr, QStringLiteral("password"), target, m_windows), c.result)
            << c.button;
        EXPECT_TRUE(m_shown);
        EXPECT_EQ(target, c.target) << c.button;

        target = 11;
        AnswerWith(0, false, "btnCancel");
        const int next = ConfirmAutoType(nullptr, QStringLiteral("password"), target, m_windows);
        EXPECT_EQ(m_shown, c.shownAgain) << c.button;
        EXPECT_EQ(next, c.shownAgain ? mrCancel : mrOk) << c.button;
        // Drops a timer that has not fired, so that it cannot click in a dialog opened later.
        m_answer.reset();
        SetUp();
    }
}

TEST(FrmAutoType, WidthFollowsTheLabel)
{
    TFrmAutoType dialog;
    dialog.SetDescription(QStringLiteral("password"));
    const int narrow = dialog.width();
    dialog.SetDescription(QStringLiteral("username and password, and a good deal more than that"));
    EXPECT_GT(dialog.width(), narrow);
    // In Qt right() is left + width - 1, so 1 is added to reach the label's outer edge. A label at
    // 8 that is 100 wide gives 107 + 1 = 108, and the scaled margin of 8 comes on top.
    EXPECT_EQ(dialog.width(), dialog.lblMsg->geometry().right() + 1 + dialog.Scale(8));
}

// What the label says is typed, in English and in a table whose captions "Username" and
// "Password" the lookup finds whatever the letter case.
TEST(FrmAutoType, TheLabelNamesWhatIsTypedInTheInterfaceLanguage)
{
    // German needs "Ihren Benutzernamen" but "Ihr Kennwort", so the label has to be looked up as a
    // whole sentence. Putting the translated word "Benutzername" into a fixed frame would fail the
    // de_DE rows.
    const test::TTestLocale locale("de",
                                   "\"Username\" = \"Benutzername\";\n\"Password\" = \"Kennwort\";\n"
                                   "\"Auto-Type will enter your username into the following window:\" = "
                                   "\"Auto-Type gibt Ihren Benutzernamen in dieses Fenster ein:\";\n"
                                   "\"Auto-Type will enter your password into the following window:\" = "
                                   "\"Auto-Type gibt Ihr Kennwort in dieses Fenster ein:\";\n");
    struct TCase
    {
        const char16_t* Language;
        const char16_t* Typed;
        const char* Label;
    };
    // clang-format off
    const TCase cases[] = {
        {u"en",    u"username", "Auto-Type will enter your username into the following window:"},
        {u"en",    u"password", "Auto-Type will enter your password into the following window:"},
        {u"en",    u"username and password",
                   "Auto-Type will enter your username and password into the following window:"},
        {u"de_DE", u"username", "Auto-Type gibt Ihren Benutzernamen in dieses Fenster ein:"},
        {u"de_DE", u"password", "Auto-Type gibt Ihr Kennwort in dieses Fenster ein:"},
    };
    // clang-format on
    for (const TCase& c : cases) {
        test::TTestLocale::Use(c.Language);
        TFrmAutoType dialog;
        dialog.SetDescription(QString::fromUtf16(c.Typed));
        EXPECT_EQ(dialog.lblMsg->text(), QString::fromUtf8(c.Label));
    }
}

TEST(AutoTypeLogin, WithoutAnXDisplayItIsOffWithAReason)
{
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "an X display is present";
    const ISecureStringW password = NewSecureStringW(QStringView(u"pw"));
    const QString reason = AutoTypeLogin(nullptr, u"me", password, false, 0);
    EXPECT_TRUE(reason.contains(QStringLiteral("X11 display"))) << reason.toStdString();
}
