/*
 * Tests the password generator frame, the dialog around it and the one-time password dialog. The
 * generator reads and writes its options through a settings interface, so the tests hand it a fake
 * backed by two maps they own: one presets the values, the other counts writes per setting. A
 * counter hooked to OnGenerate shows whether a change produced a new password. The dialog tests
 * then look at captions, layout and button states, mostly by finding controls by object name.
 */
#include "tests/support/TestLocale.h"
#include "ui/fGeneratePassword.h"
#include "ui/fRandomPassword.h"
#include "ui/fTOTP.h"
#include "ui/uEdit.h"
#include "ui/uRandomPassword.h"
#include "ui/uSpeedButton.h"
#include "vault/uPasswordStrength.h"

#include <QCheckBox>
#include <QComboBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <map>

using namespace lm;

namespace {

// Settings in memory that count every write.
struct TFakeSettings final : IGeneratorSettings
{
    // Both maps belong to the test and must outlive the frame or dialog that takes ownership of
    // this object. They have no default and must be set before it is handed over.
    std::map<TSettingIndex, int>* Values;
    std::map<TSettingIndex, int>* Writes;
    // operator[] adds a missing setting as 0, so whatever a test leaves out reads as 0 or false.
    int ReadInteger(TSettingIndex n) override { return (*Values)[n]; }
    bool ReadBool(TSettingIndex n) override { return (*Values)[n] != 0; }
    // Writing the value already stored counts as well, which is how a needless write shows up.
    void WriteInteger(TSettingIndex n, int v) override { (*Values)[n] = v, ++(*Writes)[n]; }
    void WriteBool(TSettingIndex n, bool v) override { (*Values)[n] = v, ++(*Writes)[n]; }
};

class GeneratorFrame : public ::testing::Test
{
  protected:
    GeneratorFrame()
    {
        // The starting point that the setter test relies on: its unchanged calls pass exactly
        // these values, such as length 16 and two digits.
        values = {{siDiceware, 0},       {siDicewareSimple, 1}, {siGenerateLength, 16},
                  {siDicewareLength, 5}, {siGenerateDigits, 2}, {siGenerateSymbols, 0},
                  {siAvoidAmbiguous, 0}, {siAllowRepeats, 1},   {siAdvancedOpts, 0}};
        auto settings = std::make_unique<TFakeSettings>();
        settings->Values = &values;
        settings->Writes = &writes;
        frame = std::make_unique<TFrmRandomPassword>(nullptr, std::move(settings));
        frame->OnGenerate = [this](TFrmRandomPassword*) { ++generated; };
        frame->Generate(nullptr);
        // Drops the count of the password made just above, so the tests see only what they cause
        // themselves.
        generated = 0;
    }
    // Sums over all settings, so a write that lands on the wrong one is noticed too.
    int TotalWrites() const
    {
        int total = 0;
        for (const auto& [n, count] : writes)
            total += count;
        return total;
    }
    // Declared before the frame and therefore destroyed after it, because the frame's settings
    // point into these maps.
    std::map<TSettingIndex, int> values, writes;
    std::unique_ptr<TFrmRandomPassword> frame;
    int generated = 0;
};

} // namespace

TEST_F(GeneratorFrame, EachSetterWritesItsSettingOnceAndGeneratesOnlyOnAChange)
{
    struct TCase
    {
        const char* name;
        TSettingIndex setting;
        // With false it sets the value the frame already has, with true a different one.
        std::function<void(TFrmRandomPassword&, bool changed)> set;
    };
    // Repeats and the simple list start at 1, so their rows negate the flag to make false mean no
    // change. The rows share one frame and their changes stay, so diceware must come last: once it
    // is on, a length goes to siDicewareLength and the length row would fail.
    const TCase cases[] = {
        {"length", siGenerateLength, [](TFrmRandomPassword& f, bool c) { f.SetLength(c ? 20 : 16); }},
        {"digits", siGenerateDigits, [](TFrmRandomPassword& f, bool c) { f.SetDigits(c ? 4 : 2); }},
        {"symbols", siGenerateSymbols, [](TFrmRandomPassword& f, bool c) { f.SetSymbols(c ? 3 : 0); }},
        {"ambiguous", siAvoidAmbiguous, [](TFrmRandomPassword& f, bool c) { f.SetAvoidAmbiguous(c); }},
        {"repeats", siAllowRepeats, [](TFrmRandomPassword& f, bool c) { f.SetAllowRepeats(!c); }},
        {"list", siDicewareSimple, [](TFrmRandomPassword& f, bool c) { f.SetStandardList(!c); }},
        {"diceware", siDiceware, [](TFrmRandomPassword& f, bool c) { f.SetDiceware(c); }},
    };
    for (const TCase& c : cases) {
        writes.clear();
        generated = 0;
        c.set(*frame, false);
        EXPECT_EQ(TotalWrites(), 0) << c.name;
        EXPECT_EQ(generated, 0) << c.name;
        c.set(*frame, true);
        EXPECT_EQ(TotalWrites(), 1) << c.name;
        EXPECT_EQ(writes[c.setting], 1) << c.name;
        EXPECT_EQ(generated, 1) << c.name;
    }
}

TEST_F(GeneratorFrame, TheLengthOfDicewareModeGoesToItsOwnSetting)
{
    frame->SetDiceware(true);
    // Switching the mode writes a setting itself, so the counts start afresh before the length is
    // set.
    writes.clear();
    frame->SetLength(7);
    EXPECT_EQ(writes[siDicewareLength], 1);
    EXPECT_EQ(writes[siGenerateLength], 0);
    EXPECT_EQ(values[siGenerateLength], 16);
}

TEST_F(GeneratorFrame, SwitchingToDicewareMovesTheLengthToFiveWords)
{
    auto* length = frame->findChild<QSlider*>(QStringLiteral("tbLength"));
    ASSERT_NE(length, nullptr);
    EXPECT_EQ(length->value(), 16);
    EXPECT_EQ(frame->Password().size(), 16);
    // Ticking the box also moves the slider from 16 to 5, and that move must not generate a second
    // password: the count below stays at 1.
    frame->findChild<QCheckBox*>(QStringLiteral("chkDiceware"))->setChecked(true);
    EXPECT_EQ(length->value(), 5);
    EXPECT_EQ(generated, 1);
    EXPECT_EQ(frame->Password().split(u' ', Qt::SkipEmptyParts).size(), 5) << frame->Password().toStdString();
    // The frame is not shown in this test, so isVisible would be false for both panels;
    // isVisibleTo tells which one would appear with it.
    EXPECT_TRUE(frame->findChild<QWidget*>(QStringLiteral("pnlDiceware"))->isVisibleTo(frame.get()));
    EXPECT_FALSE(frame->findChild<QWidget*>(QStringLiteral("pnlGenerate"))->isVisibleTo(frame.get()));
}

TEST_F(GeneratorFrame, TypingRescoresWithoutReplacingTheText)
{
    auto* edit = frame->findChild<TTntEdit*>(QStringLiteral("edtPassword"));
    auto* bar = frame->findChild<QProgressBar*>(QStringLiteral("pbStrength"));
    ASSERT_TRUE(edit && bar);
    // Emptied first, or the keys would be added to the generated password and the comparison below
    // would fail.
    edit->WriteText(QString());
    QTest::keyClicks(edit, QStringLiteral("Tr0ub4dor&3x"));
    EXPECT_EQ(edit->ReadText(), QStringLiteral("Tr0ub4dor&3x"));
    // The bar is held to 0 to 100 while the tooltip carries the score as it is: a score of 120
    // would give a full bar and the tip 120%.
    EXPECT_EQ(bar->value(), std::clamp(GetPasswordStrength("Tr0ub4dor&3x"), 0, 100));
    EXPECT_EQ(bar->toolTip(), QStringLiteral("%1%").arg(GetPasswordStrength("Tr0ub4dor&3x")));
    EXPECT_GE(generated, 1);
}

TEST(GeneratorDialog, OpensCollapsedUnlessTheAdvancedOptionsWereOpen)
{
    for (const bool advanced : {false, true}) {
        std::map<TSettingIndex, int> values{
            {siGenerateLength, 12}, {siAllowRepeats, 1}, {siAdvancedOpts, advanced}};
        std::map<TSettingIndex, int> writes;
        auto settings = std::make_unique<TFakeSettings>();
        settings->Values = &values;
        settings->Writes = &writes;
        TFrmGeneratePassword dialog(nullptr, std::move(settings));
        EXPECT_EQ(dialog.Password().size(), 12);
        EXPECT_EQ(dialog.Frame->AdvancedButton()->IsCollapsed(), !advanced);
        EXPECT_EQ(writes[siAdvancedOpts], 0) << "opening the dialog is no choice of the user";
        dialog.Frame->AdvancedButton()->click();
        // The click turns the state round and stores it: a dialog opened with 0 now has 1 in the
        // map, and the other way about.
        EXPECT_EQ(values[siAdvancedOpts], !advanced);
    }
}

// The settings the dialog below reads, made before it.
struct TAdvancedSettings
{
    std::map<TSettingIndex, int> Values{{siGenerateLength, 12}, {siAdvancedOpts, 1}};
    std::map<TSettingIndex, int> Writes;
    // The fake points into this object's maps, so this object must stay in place and outlive the
    // dialog that gets the fake.
    std::unique_ptr<TFakeSettings> Make()
    {
        auto settings = std::make_unique<TFakeSettings>();
        settings->Values = &Values;
        settings->Writes = &Writes;
        return settings;
    }
};

// The generator dialog with its advanced options open, over settings of its own.
class TAdvancedDialog : private TAdvancedSettings, public TFrmGeneratePassword
{
  public:
    // Base classes are built in the order they are listed, so the maps exist when Make runs and
    // are still there while the dialog is torn down. Swapping the two bases would break both.
    TAdvancedDialog() : TFrmGeneratePassword(nullptr, Make()) {}
};

// The word lists' captions in English and as a table translates them.
TEST(GeneratorDialog, TheWordListsCaptionsFollowTheInterfaceLanguage)
{
    // The escapes are the UTF-8 bytes of an a with umlaut. A hex escape takes in as many hex
    // digits as follow it, and the n after this one ends it.
    const test::TTestLocale locale(
        "de", "\"Standard diceware list (7776 short English words)\" = \"Diceware-Standardliste\";\n"
              "\"Longer (17678 English words between 4 and 8 letters)\" = \"L\xC3\xA4ngere Liste\";\n");
    struct TCase
    {
        const char16_t* Language;
        const char* Standard;
        const char* Extended;
    };
    // clang-format off
    const TCase cases[] = {
        {u"en",    "Standard diceware list (7776 short English words)",
                   "Longer (17678 English words between 4 and 8 letters)"},
        {u"de_DE", "Diceware-Standardliste", "L\xC3\xA4ngere Liste"},
    };
    // clang-format on
    for (const TCase& c : cases) {
        // The language is chosen before the dialog is built, so its captions are made in that
        // language.
        test::TTestLocale::Use(c.Language);
        TAdvancedDialog dialog;
        auto* standard = dialog.findChild<QRadioButton*>(QStringLiteral("rbStandard"));
        auto* extended = dialog.findChild<QRadioButton*>(QStringLiteral("rbExtended"));
        ASSERT_TRUE(standard && extended);
        // A caption may be broken over lines to fit, so breaks are turned back into spaces, on a
        // copy because replace changes its string in place.
        EXPECT_EQ(QString(standard->text()).replace(u'\n', u' '), QString::fromUtf8(c.Standard));
        EXPECT_EQ(QString(extended->text()).replace(u'\n', u' '), QString::fromUtf8(c.Extended));
    }
}

TEST(GeneratorDialog, TheLongerWordListsCaptionIsShownWhole)
{
    TAdvancedDialog dialog;
    // Shown so that widths, heights and positions come from a finished layout.
    dialog.show();
    auto* extended = dialog.findChild<QRadioButton*>(QStringLiteral("rbExtended"));
    auto* separator = dialog.findChild<QComboBox*>(QStringLiteral("cboSeparator"));
    ASSERT_TRUE(extended && separator);
    EXPECT_EQ(QString(extended->text()).replace(u'\n', u' '), DicewareExtendedCaption());
    const QFontMetrics metrics(extended->font());
    const QStringList lines = extended->text().split(u'\n');
    // Every line of the caption must leave more than 16 pixels of the button's width free.
    for (const QString& line : lines)
        EXPECT_LT(metrics.horizontalAdvance(line) + 16, extended->width()) << line.toStdString();
    EXPECT_GE(extended->height(), int(lines.size()) * metrics.lineSpacing());
    EXPECT_GT(separator->y(), extended->geometry().bottom()) << "nothing overlaps the caption";
    EXPECT_LE(separator->geometry().bottom(), separator->parentWidget()->height());
}

TEST(TOTPDialog, OKNeedsBothTheAccountAndTheSecret)
{
    TFrmTOTP dialog;
    auto* account = dialog.findChild<TTntEdit*>(QStringLiteral("edtAccount"));
    auto* secret = dialog.findChild<TTntEdit*>(QStringLiteral("edtSecret"));
    auto* ok = dialog.findChild<QPushButton*>(QStringLiteral("btnOK"));
    ASSERT_TRUE(account && secret && ok);
    EXPECT_FALSE(ok->isEnabled());
    QTest::keyClicks(account, QStringLiteral("alice"));
    EXPECT_FALSE(ok->isEnabled());
    QTest::keyClicks(secret, QStringLiteral("JBFHX9CSUMMI2IFV"));
    EXPECT_TRUE(ok->isEnabled());
    // Emptying the field from code has to disable OK just as typing enabled it.
    secret->WriteText(QString());
    EXPECT_FALSE(ok->isEnabled());
    EXPECT_TRUE(secret->GetConcealed()) << "the secret is concealed behind its reveal button";
}

TEST(TOTPDialog, AddressesRoundTripURLEncoded)
{
    TFrmTOTP dialog;
    // Encoded by Python's urllib.parse.quote with no safe characters.
    const QByteArray uri = "otpauth://totp/Alice%20Smith%40example.com?secret=JBSW%20Y3DP%2B%2F%3D";
    // The address carries characters with a meaning of their own in a query: %2B is a plus, %2F a
    // slash and %3D an equals sign. Decoding and encoding must mirror each other, since the result
    // is compared byte for byte.
    dialog.SetURI(uri);
    EXPECT_EQ(dialog.edtAccount->ReadText(), QStringLiteral("Alice Smith@example.com"));
    EXPECT_EQ(dialog.edtSecret->ReadText(), QStringLiteral("JBSW Y3DP+/="));
    EXPECT_TRUE(dialog.btnOK->isEnabled());
    EXPECT_EQ(dialog.GetURI(), uri);
}

TEST_F(GeneratorFrame, AClickInTheAdvancedBandFoldsAndOpensIt)
{
    auto* box = frame->findChild<QWidget*>(QStringLiteral("gbAdvanced"));
    ASSERT_NE(box, nullptr);
    // siAdvancedOpts starts at 0, so the band is folded and open is false; the first click must
    // open it and store 1.
    const bool open = !frame->AdvancedButton()->IsCollapsed();
    // Half way across and 5 pixels below the top edge, a spot that stays inside the box whether it
    // is folded or open.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() / 2, 5));
    EXPECT_EQ(frame->AdvancedButton()->IsCollapsed(), open);
    EXPECT_EQ(values[siAdvancedOpts], !open);
    // A folded band shows the hand, an open one the plain arrow.
    EXPECT_EQ(box->cursor().shape(), open ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() / 2, 5));
    EXPECT_EQ(frame->AdvancedButton()->IsCollapsed(), !open);
}
