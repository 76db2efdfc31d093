/*
 * Checks what the accessibility layer tells a screen reader about a text or combo control. The
 * first two tests feed plain TControlModel values to DescribeControl and AccessibleHitTest, so no
 * widget is involved. The last test builds real widgets, asks Qt for their accessible interfaces
 * and follows one interface past the deletion of its control. Throughout, a concealed text must
 * not leak through the value, the text interface or the character count.
 */
#include "ui/uAccessible.h"
#include "ui/uCombo.h"
#include "ui/uEdit.h"
#include "ui/uMemo.h"

#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

using namespace lm;

namespace {

// Each model gets the same rectangle, so the table can compare Location with one constant and the
// hit tests can count pixels from known edges.
TControlModel Control(const QString& text = {})
{
    TControlModel model;
    model.Text = text;
    model.ScreenRect = QRect(100, 50, 80, 20);
    return model;
}

} // namespace

TEST(Accessible, DescribesControlModelsByTheNameValueAndStateRules)
{
    using S = TAccessibleState;
    // The models build on each other: hinted copies labelled and adds a hint, so a case that uses
    // it shows which of the two sources wins.
    TControlModel labelled = Control(QStringLiteral("s3cret"));
    labelled.LabelCaption = QStringLiteral("Password:");
    TControlModel hinted = labelled;
    hinted.Hint = QStringLiteral("Your password");
    TControlModel readOnlyFocused = Control(QStringLiteral("x"));
    readOnlyFocused.ReadOnly = true;
    readOnlyFocused.Focused = true;
    TControlModel hiddenDisabled = Control();
    hiddenDisabled.Visible = false;
    hiddenDisabled.Enabled = false;

    const struct
    {
        const char* what;
        TAccessibleFields fields;
        TControlModel model;
        QString name;
        QString value;
        // States are compared as plain numbers, which pins the bit values as well as the flags:
        // read-only with focus gives 0x44, hidden with disabled gives 0x8001.
        int states;
    } cases[] = {
        {"concealed, labelled", {TAccessibleRole::Text, true, {}}, labelled, "Password:", "", 0},
        {"revealed, labelled", {TAccessibleRole::Text, false, {}}, labelled, "Password:", "s3cret", 0},
        {"hint before label", {TAccessibleRole::Text, true, {}}, hinted, "Your password", "", 0},
        {"own name first", {TAccessibleRole::Text, true, "PIN"}, hinted, "PIN", "", 0},
        {"read-only, focused", {TAccessibleRole::Text, false, {}}, readOnlyFocused, "", "x", 0x44},
        {"hidden, disabled", {TAccessibleRole::ComboBox, false, {}}, hiddenDisabled, "", "", 0x8001},
        {"no name source", {TAccessibleRole::Text, false, {}}, Control(QStringLiteral("t")), "", "t", 0},
    };
    // A name is looked for in the fields' own name, then the hint, then the label caption, and
    // stays empty when none is set. Concealment empties the value but leaves the name alone.
    for (const auto& c : cases) {
        const TAccessibleInfo info = DescribeControl(c.fields, c.model);
        EXPECT_TRUE(info.HasControl) << c.what;
        EXPECT_EQ(info.Name, c.name) << c.what;
        EXPECT_EQ(info.Value, c.value) << c.what;
        EXPECT_EQ(int(info.States), c.states) << c.what;
        EXPECT_EQ(info.Role, c.fields.Role) << c.what;
        EXPECT_EQ(info.Location, QRect(100, 50, 80, 20)) << c.what;
    }
    EXPECT_EQ(int(TAccessibleStates(S::Focused | S::ReadOnly)), 0x44);
}

// The rectangle starts at 100,50 and is 80 by 20, so its last pixel is 179,69 (100+80-1 and
// 50+20-1). Both edges are half open: 180 and 70 already miss.
TEST(Accessible, HitTestMissesOnePixelPastTheEdgeAndWithoutAControl)
{
    const TAccessibleInfo info = DescribeControl({}, Control());
    EXPECT_TRUE(AccessibleHitTest(info, {100, 50}));
    EXPECT_TRUE(AccessibleHitTest(info, {179, 69}));
    EXPECT_FALSE(AccessibleHitTest(info, {180, 60})) << "one past the right edge";
    EXPECT_FALSE(AccessibleHitTest(info, {140, 70})) << "one past the bottom edge";
    // A description made without a model never hits, even at a point that lies inside the usual
    // rectangle.
    EXPECT_FALSE(AccessibleHitTest(DescribeControl({}, std::nullopt), {140, 60}));
}

TEST(Accessible, BridgeAnswersForLiveControlsAndNoControlOnceTheyAreGone)
{
    QWidget form;
    auto* label = new QLabel(QStringLiteral("&Password:"), &form);
    auto* edit = new TTntEdit(&form);
    // The buddy link is what ties the caption to the edit. The name is then expected without the
    // ampersand, which marks the shortcut key.
    label->setBuddy(edit);
    edit->SetPasswordChar(u'\u2022');
    edit->WriteText(QStringLiteral("hunter2"));
    auto* memo = new TTntMemo(&form);
    memo->AccessibleName = QStringLiteral("Notes");
    memo->setPlainText(QStringLiteral("line"));
    auto* combo = new TComboBox(&form);
    combo->AccessibleName = QStringLiteral("Country");
    combo->addItem(QStringLiteral("Norway"));

    // Qt keeps this interface in its cache and owns it, so the test must not delete it.
    QAccessibleInterface* forEdit = QAccessible::queryAccessibleInterface(edit);
    ASSERT_NE(dynamic_cast<TLmAccessible*>(forEdit), nullptr) << "our factory, not Qt's line edit";
    EXPECT_EQ(forEdit->text(QAccessible::Name), "Password:");
    EXPECT_EQ(forEdit->text(QAccessible::Value), "");
    ASSERT_NE(forEdit->textInterface(), nullptr);
    EXPECT_EQ(forEdit->textInterface()->text(0, -1), "");
    EXPECT_EQ(forEdit->textInterface()->characterCount(), 0) << "not even the length";
    EXPECT_TRUE(forEdit->state().passwordEdit);
    // The same interface pointer is asked before and after the reveal, so the answers have to be
    // read from the control at the time of the call and not stored when the interface was made.
    edit->SetConcealed(false);
    EXPECT_EQ(forEdit->text(QAccessible::Value), "hunter2") << "asked again after the reveal";
    EXPECT_EQ(forEdit->textInterface()->text(0, 6), "hunter");

    QAccessibleInterface* forMemo = QAccessible::queryAccessibleInterface(memo);
    ASSERT_NE(dynamic_cast<TLmAccessible*>(forMemo), nullptr);
    EXPECT_EQ(forMemo->text(QAccessible::Name), "Notes");
    EXPECT_EQ(forMemo->text(QAccessible::Value), "line");
    EXPECT_EQ(forMemo->role(), QAccessible::EditableText);
    QAccessibleInterface* forCombo = QAccessible::queryAccessibleInterface(combo);
    ASSERT_NE(dynamic_cast<TLmAccessible*>(forCombo), nullptr);
    EXPECT_EQ(forCombo->role(), QAccessible::ComboBox);
    EXPECT_EQ(forCombo->text(QAccessible::Name), "Country");
    EXPECT_EQ(forCombo->text(QAccessible::Value), "Norway");

    // An object of our own, outside Qt's cache, kept after its control is deleted.
    auto* doomed = new TTntEdit(&form);
    doomed->AccessibleName = QStringLiteral("Card number");
    doomed->WriteText(QStringLiteral("4111"));
    auto kept = std::make_unique<TLmAccessible>(doomed, TAccessibleRole::Text);
    // Deleting the edit also removes it from the form's children, so the form does not delete it a
    // second time.
    delete doomed;
    const TAccessibleInfo gone = kept->Describe();
    EXPECT_FALSE(gone.HasControl);
    // The name outlives the control, while the value, rectangle, parent and window come back
    // empty.
    EXPECT_EQ(gone.Name, "Card number");
    EXPECT_EQ(kept->text(QAccessible::Value), "");
    EXPECT_TRUE(kept->state().invalid);
    EXPECT_EQ(kept->rect(), QRect());
    EXPECT_EQ(kept->parent(), nullptr);
    EXPECT_EQ(kept->window(), nullptr);
}
