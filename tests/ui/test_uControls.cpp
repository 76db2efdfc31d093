/*
 * Drives the edits, the memo and the field buttons as real widgets with simulated keys and clicks,
 * then reads back their text, geometry and colours. Clipboard writes land in a string the test
 * owns, and the one-time password edits take the time from a function the test sets. Results
 * therefore depend neither on the desktop's clipboard nor on the hour. The codes themselves are
 * compared with those of oathtool where it is installed.
 */
#include "Oathtool.h"

#include "ui/uClipboard.h"
#include "ui/uControls.h"
#include "ui/uGraphics.h"
#include "ui/uTOTP.h"

#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

using namespace lm;

namespace {

// Writes through to a string owned by the test, which has to outlive the clipboard that holds this
// backend. The test can thus read what was copied after handing the backend over.
class TFakeClipboard final : public IClipboardBackend
{
  public:
    explicit TFakeClipboard(QString* text) : m_text(text) {}
    bool SetText(QStringView text, bool) override
    {
        *m_text = text.toString();
        return true;
    }
    QString Text() const override { return *m_text; }
    bool HoldsOwnText() const override { return true; }
    bool Clear() override
    {
        m_text->clear();
        return true;
    }
    bool HasFormat(const QString&) const override { return true; }

  private:
    QString* m_text;
};

} // namespace

TEST(YearEdit, TakesDigitsAndBackspaceOnly)
{
    TYearEdit edit;
    // The letters and the semicolon are dropped one by one as they are typed, and the digits
    // around them still arrive.
    QTest::keyClicks(&edit, QStringLiteral("2a0b2;4"));
    EXPECT_EQ(edit.ReadText(), QStringLiteral("2024"));
    QTest::keyClick(&edit, Qt::Key_Backspace);
    EXPECT_EQ(edit.ReadText(), QStringLiteral("202"));
}

TEST(GrowMemo, IsAsTallAsItsLinesAndMovesTheControlsBelow)
{
    QWidget form;
    form.resize(300, 200);
    auto* memo = new TGrowMemo(&form);
    memo->setGeometry(10, 10, 200, 30);
    auto* below = new QWidget(&form);
    below->setGeometry(10, 100, 50, 20);
    auto* above = new QWidget(&form);
    above->setGeometry(10, 0, 50, 5);
    memo->WriteText(QStringLiteral("one\ntwo\nthree"));
    EXPECT_EQ(memo->ClientHeight(), 3 * memo->LineHeight() + 4);
    EXPECT_EQ(below->y(), 100) << "text the program writes moves nothing";
    memo->setFocus();
    memo->moveCursor(QTextCursor::End);
    // A typed line break takes the memo from three lines to four. The control below and the form's
    // height follow by one line height, while the control above keeps its place.
    QTest::keyClick(memo, Qt::Key_Return);
    EXPECT_EQ(memo->ClientHeight(), 4 * memo->LineHeight() + 4);
    EXPECT_EQ(below->y(), 100 + memo->LineHeight());
    EXPECT_EQ(above->y(), 0);
    EXPECT_EQ(form.height(), 200 + memo->LineHeight());
    memo->SetBorderless(true);
    // Without its border the memo adds 8 to the lines' height where it added 4 before.
    EXPECT_EQ(memo->ClientHeight(), 4 * memo->LineHeight() + 8);
}

TEST(FieldButtons, CopyInOneTimePasswordModeDropsTheGroupBlank)
{
    QString copied;
    TLmClipboard clipboard(std::make_unique<TFakeClipboard>(&copied));
    QWidget form;
    auto* edit = new TTntEdit(&form);
    edit->WriteText(QStringLiteral("123 456"));
    TClipboardButtons strip(&form, false, true, true);
    strip.SetLinkedEdit(edit);
    // Points the button at the fake before the first click, so nothing reaches the desktop's
    // clipboard.
    strip.ClipboardButton()->Clipboard = &clipboard;
    strip.ClipboardButton()->click();
    // Outside the one-time password mode a blank is part of the text and is copied with it.
    EXPECT_EQ(copied, QStringLiteral("123 456"));
    strip.SetOneTimePassword(true);
    strip.ClipboardButton()->click();
    EXPECT_EQ(copied, QStringLiteral("123456"));
}

TEST(FieldButtons, TheStripPlacesItsButtonsAndNamesItsField)
{
    QWidget form;
    TClipboardButtons withReveal(&form, false, true, true);
    withReveal.SetBounds(100, 10, 500, 30);
    // The requested width of 500 is not used: three buttons of 21 pixels make 63. The height of 30
    // is taken, though the buttons stay 22 high.
    EXPECT_EQ(withReveal.geometry(), QRect(100, 10, 63, 30));
    EXPECT_EQ(withReveal.ClipboardButton()->geometry(), QRect(0, 0, 21, 22));
    EXPECT_EQ(withReveal.AutoTypeButton()->geometry(), QRect(21, 0, 21, 22));
    EXPECT_EQ(withReveal.RevealButton()->geometry(), QRect(42, 0, 21, 22));
    TClipboardButtons without(&form, false, true, false);
    // The last constructor argument decides on the reveal button. Without it two buttons remain, 2
    // * 21 = 42, and its accessor gives null.
    EXPECT_EQ(without.width(), 42);
    EXPECT_EQ(without.RevealButton(), nullptr);

    // Set after the buttons were made, and the auto-type button still reports it. A button outside
    // a strip falls back to a fixed name.
    withReveal.TargetName = QStringLiteral("PIN");
    EXPECT_EQ(withReveal.AutoTypeButton()->GetTargetName(), QStringLiteral("PIN"));
    TAutoTypeButton lone(&form, false);
    EXPECT_EQ(lone.GetTargetName(), QStringLiteral("Lockmere"));
}

TEST(FieldButtons, RevealFlipsTheEditAndFollowsItsState)
{
    QWidget form;
    auto* edit = new TTntEdit(&form);
    // Setting a password character conceals the text, so the first click reveals it. The hint
    // names what the next click will do, not the present state.
    edit->SetPasswordChar(u'\u2022');
    TRevealButton reveal(&form, true);
    reveal.SetLinkedEdit(edit);
    EXPECT_EQ(reveal.toolTip(), QStringLiteral("Reveal"));
    reveal.click();
    EXPECT_FALSE(edit->GetConcealed());
    EXPECT_EQ(reveal.toolTip(), QStringLiteral("Conceal"));
    reveal.click();
    EXPECT_TRUE(edit->GetConcealed());
}

TEST(TOTPEdit, ShowsTheCodesOathtoolGivesForTheSameSecret)
{
    if (QStandardPaths::findExecutable(QStringLiteral("oathtool")).isEmpty())
        GTEST_SKIP() << "oathtool is not installed";
    constexpr qint64 now = 1700000015;
    for (const int digits : {6, 8}) {
        QWidget form;
        form.resize(300, 40);
        auto* edit = new TTOTPEdit(&form);
        edit->setGeometry(10, 5, 200, 22);
        // The time is set before the secret, so no code is worked out from the real clock. now is
        // a constant expression, so the lambda needs no capture.
        edit->Now = [] { return now; };
        edit->SetSecret(QStringLiteral("otpauth://totp/alice?secret=JBFHX9CSUMMI2IFV&digits=%1").arg(digits));
        // In this edit, concealing shows the running code in place of the secret. Turning it off
        // stops the timer and shows the secret.
        edit->SetConcealed(true);
        const QByteArray expected = test::Oathtool("JBFHX9CSUMMI2IFV", digits, now);
        // Stops here if the tool printed something other than a code, before its output is split
        // into groups.
        ASSERT_EQ(expected.size(), digits);
        EXPECT_EQ(edit->ReadText(), QString::fromLatin1(expected.left(3) + ' ' + expected.mid(3))) << digits;
        ASSERT_NE(edit->Clock(), nullptr);
        // The dial takes the edit's old corner as a square of the edit's height, 22. The edit
        // moves right by that and a gap of 6, from 10 to 38.
        EXPECT_EQ(edit->Clock()->geometry(), QRect(10, 5, 22, 22));
        EXPECT_EQ(edit->x(), 10 + 22 + 6);
        EXPECT_TRUE(edit->Timer()->isActive());
        edit->SetConcealed(false);
        EXPECT_FALSE(edit->Timer()->isActive());
        EXPECT_EQ(edit->ReadText(), edit->Secret());
    }
}

TEST(TOTPEdit, TurnsRedAtFourSecondsAndFollowsThePeriod)
{
    QWidget form;
    auto* edit = new TTOTPEdit(&form);
    qint64 now = 1700000010 + 25; // 5 seconds left of a 30-second step
    // Captured by reference, so changing now moves the edit's time; the following Refresh makes it
    // look again.
    edit->Now = [&now] { return now; };
    edit->SetSecret(QStringLiteral("JBFHX9CSUMMI2IFV"));
    edit->SetConcealed(true);
    EXPECT_NE(edit->palette().color(QPalette::Text), ToQColor(GetAlertRedColor()));
    EXPECT_EQ(edit->Clock()->SecondsLeft, 5);
    now += 1;
    edit->Refresh();
    EXPECT_EQ(edit->palette().color(QPalette::Text), ToQColor(GetAlertRedColor()));
    // 4 seconds left of a 30-second step but 34 of a 60-second one: 17 of the dial's 30
    // steps, and not red.
    now = 1700000006;
    // This time is 26 seconds into a 60-second step. Setting the secret updates dial and colour
    // without a call to Refresh.
    edit->SetSecret(QStringLiteral("otpauth://totp/a?secret=JBFHX9CSUMMI2IFV&period=60"));
    EXPECT_EQ(edit->Clock()->SecondsLeft, 17);
    EXPECT_NE(edit->palette().color(QPalette::Text), ToQColor(GetAlertRedColor()));
}

TEST(TOTPEdit, ShowsAnErrorTextForASecretThatGivesNoCode)
{
    for (const QString& secret :
         {QString(), QStringLiteral("!!!!"), QStringLiteral("otpauth://hotp/x?secret=AB")}) {
        QWidget form;
        auto* edit = new TTOTPEdit(&form);
        edit->SetConcealed(true);
        // The empty secret is preceded by a blank, so it arrives as a change from another text.
        // The other two are simply set twice.
        edit->SetSecret(secret.isEmpty() ? QStringLiteral(" ") : secret);
        edit->SetSecret(secret);
        EXPECT_EQ(edit->ReadText(), TTOTPEdit::ErrorText()) << secret.toStdString();
        // The dial must not go on counting when there is no code to time.
        EXPECT_FALSE(edit->Clock()->Running);
    }
}
