/*
 * Drives the item editor forms as a user would and compares the controls, the recorded section
 * edits and the saved item with what is expected. Section layouts are written as JSON, stored in a
 * vault, opened as an item and loaded into a form. Buttons or form methods then change the layout
 * while a fake prompt object supplies the names the editor asks for. Queued events are run after a
 * layout change, before controls are looked up again, because a rebuild may have replaced them.
 * Tests of saving open the item again from the vault, so they see what was stored and not what the
 * form still holds.
 */
#include "DiskVaults.h"
#include "Oathtool.h"

#include "ui/fEditBase.h"
#include "ui/fLoginEdit.h"
#include "ui/fNoteEdit.h"
#include "ui/fTOTP.h"
#include "ui/fWalletItemEdit.h"
#include "ui/uControlBuilder.h"
#include "ui/uControls.h"
#include "ui/uEdit.h"
#include "ui/uMemo.h"
#include "ui/uTOTP.h"
#include "ui/uTagEditor.h"
#include "vault/uItemFactory.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <functional>

namespace lm {
namespace {

using test::InMemoryLmVault;
using test::TItemVault;

// Answers the editor's questions from a queue and counts the beeps.
class TFakePrompts : public IEditorPrompts
{
  public:
    // Taken from the front, one for each question, so a test must queue them in the order in which
    // the editor will ask.
    std::deque<QString> Answers;
    QStringList Questions;
    int Beeps = 0;

    bool InputQuery(QWidget*, const QString& caption, const QString&, QString& value) override
    {
        // The caption is noted before the queue is looked at, so a question that gets no answer is
        // recorded too.
        Questions << caption;
        // With no answer left the result is false and `value` stays untouched, so a question that
        // a test did not plan for supplies no text.
        if (Answers.empty())
            return false;
        value = Answers.front();
        Answers.pop_front();
        return true;
    }
    QStringList OpenFiles(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    void Beep() override { ++Beeps; }
};

// Installs the fake prompts for the lifetime of a test. Ownership is handed over, and the plain
// pointer stays behind so that the test can queue answers and read the beep count.
struct TPromptsFixture
{
    TPromptsFixture()
    {
        auto owned = std::make_unique<TFakePrompts>();
        // Taken before the move, because `owned` can no longer be used for it afterwards.
        prompts = owned.get();
        SetEditorPrompts(std::move(owned));
    }
    // Takes the fake out again, so it does not stay installed for the next test; `prompts` must
    // not be used after this.
    ~TPromptsFixture() { SetEditorPrompts(nullptr); }
    TFakePrompts* prompts;
};

// A field object of the details.
QByteArray Field(const char* name, const char* kind, const char* value = "")
{
    // The name serves as both "n" and "t", so a field's title equals its name until it is renamed:
    // Field("a", "string", "1") gives {"n":"a","t":"a","k":"string","v":"1"}. The arguments are
    // spliced in without escaping and must not contain quotes or backslashes.
    return QByteArray(R"({"n":")") + name + R"(","t":")" + name + R"(","k":")" + kind + R"(","v":")" + value +
           R"("})";
}
QByteArray Section(const char* name, const char* title, const QList<QByteArray>& fields)
{
    // An empty field list joins to nothing and gives "fields":[], which is how a test gets a
    // section without fields.
    return QByteArray(R"({"name":")") + name + R"(","title":")" + title + R"(","fields":[)" +
           QByteArrayList(fields).join(',') + "]}";
}
QByteArray Details(const QList<QByteArray>& sections)
{
    return R"({"sections":[)" + QByteArrayList(sections).join(',') + "]}";
}

// Gives null both when there is no control at that address and when the control is not a text
// edit, such as a combo box. Callers that dereference the result must know that the field is a
// text field.
TTntEdit* EditAt(TFrmEditBase& form, int section, int field)
{
    return qobject_cast<TTntEdit*>(form.FindValueControl(section, field));
}
QString TextAt(TFrmEditBase& form, int section, int field)
{
    TTntEdit* edit = EditAt(form, section, field);
    return edit ? edit->ReadText() : QStringLiteral("<none>");
}
// Finds a section's button by its type. The box is matched by its "Tag" property and not by its
// place in the list, and only direct children count, so a button nested deeper in the box is not
// picked up. Null when no box has that tag or the box has no such button.
template <typename Button> Button* ButtonOf(TFrmEditBase& form, int section)
{
    for (QGroupBox* box : form.SectionBoxes())
        if (box->property("Tag").toInt() == section)
            return box->findChild<Button*>(QString(), Qt::FindDirectChildrenOnly);
    return nullptr;
}

// A note with the given sections in an in-memory lmvault, loaded into a note editor.
struct TEditorFixture
{
    // Kind 3 is the one that kEditorKinds pairs with the note editor. The form gets a plain
    // pointer, and `item` keeps the object alive while the form uses it.
    explicit TEditorFixture(const QByteArray& details)
    {
        uuid = vault.AddItem(3, details);
        item = vault.Open(uuid);
        form.LoadItem(item.get());
    }
    // Reads the item from the vault again and hands it to the caller, which leaves `item` null.
    // The assignment destroys the object that the form was loaded with, so callers first finish
    // with it through SaveItem or ReleaseTemplate.
    std::unique_ptr<TLmItem> Reopen()
    {
        item = vault.Open(uuid);
        return std::move(item);
    }
    // The order of the members matters: they are built from top to bottom and destroyed in
    // reverse. The prompts and the vault therefore exist before the form and outlive it, and the
    // item outlives the form as well.
    TPromptsFixture answers;
    TItemVault<InMemoryLmVault> vault;
    QByteArray uuid;
    std::unique_ptr<TLmItem> item;
    TFrmNoteEdit form{nullptr, &vault.Vault()};
};

// Checks where a value belongs after a removal. The removed field maps to -1 and later fields of
// the same section move down by one, so (1, 2) becomes (1, 1) when (1, 0) goes. Removing section 0
// lowers only the section number, so (2, 4) becomes (1, 4). Addresses before the removed place
// stay as they are.
TEST(EditBase, RemapAddressDropsTheRemovedFieldAndShiftsLaterOnes)
{
    struct Case
    {
        int address, origin, expected;
    };
    const Case cases[] = {
        {FieldAddress(1, 0), FieldAddress(1, 0), -1},
        {FieldAddress(1, 1), FieldAddress(1, 0), FieldAddress(1, 0)},
        {FieldAddress(1, 2), FieldAddress(1, 0), FieldAddress(1, 1)},
        {FieldAddress(2, 0), FieldAddress(1, 0), FieldAddress(2, 0)},
        {FieldAddress(0, 3), FieldAddress(1, 0), FieldAddress(0, 3)},
        {FieldAddress(1, 0), RemovedSection(0), FieldAddress(0, 0)},
        {FieldAddress(2, 4), RemovedSection(0), FieldAddress(1, 4)},
        {FieldAddress(0, 1), RemovedSection(1), FieldAddress(0, 1)},
        {FieldAddress(3, 2), RemovedNothing, FieldAddress(3, 2)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RemapAddress(c.address, c.origin), c.expected) << std::hex << c.address << " " << c.origin;
}

// The arguments are the index, the number of fields and whether the move is upwards. Of three
// fields, index 0 cannot go up and index 2 cannot go down; a single field can go neither way.
TEST(EditBase, CanMoveFieldStopsAtTheEnds)
{
    EXPECT_FALSE(CanMoveField(0, 3, true));
    EXPECT_TRUE(CanMoveField(0, 3, false));
    EXPECT_TRUE(CanMoveField(2, 3, true));
    EXPECT_FALSE(CanMoveField(2, 3, false));
    EXPECT_FALSE(CanMoveField(0, 1, true));
    EXPECT_FALSE(CanMoveField(0, 1, false));
}

// Removes the first of three fields in the middle section. The typed text has to follow its field,
// so "pass word" goes from (1, 1) to (1, 0) and "B2" from (1, 2) to (1, 1), while the sections on
// either side keep theirs.
TEST(EditBase, DeletingAFieldKeepsEveryTypedValueWithItsField)
{
    TEditorFixture f(Details(
        {Section("s0", "Zero", {Field("a", "string")}),
         Section("s1", "One", {Field("b0", "string"), Field("b1", "concealed"), Field("b2", "string")}),
         Section("s2", "Two", {Field("c0", "string")})}));
    // Each text is different, so a value that lands in the wrong field shows up in the comparison.
    const std::pair<std::pair<int, int>, const char*> typed[] = {
        {{0, 0}, "A"}, {{1, 0}, "B0"}, {{1, 1}, "pass word"}, {{1, 2}, "B2"}, {{2, 0}, "C0"}};
    for (const auto& [address, text] : typed)
        EditAt(f.form, address.first, address.second)->WriteText(QString::fromUtf8(text));
    ASSERT_TRUE(EditAt(f.form, 1, 1)->Concealed());

    ButtonOf<TDeleteButton>(f.form, 1)->DeleteField(0);
    // Runs what the deletion may have queued. Edits are fetched by address again below, because
    // pointers from before may belong to replaced controls.
    QCoreApplication::processEvents();

    EXPECT_EQ(TextAt(f.form, 0, 0), u"A");
    EXPECT_EQ(TextAt(f.form, 1, 0), u"pass word");
    EXPECT_EQ(TextAt(f.form, 1, 1), u"B2");
    EXPECT_EQ(TextAt(f.form, 2, 0), u"C0");
    EXPECT_EQ(f.form.FindValueControl(1, 2), nullptr);
    // The concealed state has to move along with the text; otherwise the password would show in
    // plain text at its new place.
    EXPECT_TRUE(EditAt(f.form, 1, 0)->Concealed());
    // The edit is recorded by section and field name, not by index, so it still means the same
    // field after later changes have shifted the positions.
    EXPECT_EQ(f.form.PendingSectionEdits(),
              (TPendingSectionEdits{{TSectionEditOp::DeleteField, "s1", "b0"}}));
}

TEST(EditBase, DeletingAnEmptySectionMovesLaterValuesUp)
{
    TEditorFixture f(Details({Section("s0", "Empty", {}), Section("s1", "One", {Field("x", "string")}),
                              Section("s2", "Two", {Field("y", "string")})}));
    EditAt(f.form, 1, 0)->WriteText(QStringLiteral("X"));
    EditAt(f.form, 2, 0)->WriteText(QStringLiteral("Y"));
    // The section has no fields, so a plain click removes the section itself. Sections 1 and 2
    // then become 0 and 1, and the recorded edit carries an empty field name.
    ButtonOf<TDeleteButton>(f.form, 0)->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(f.form.SectionBoxes().size(), 2);
    EXPECT_EQ(TextAt(f.form, 0, 0), u"X");
    EXPECT_EQ(TextAt(f.form, 1, 0), u"Y");
    EXPECT_EQ(f.form.PendingSectionEdits(),
              (TPendingSectionEdits{{TSectionEditOp::DeleteSection, "s0", {}}}));
}

// A date is spread over two combo boxes and a year edit, and each of the three has to come through
// the rebuild that adding a field causes.
TEST(EditBase, ADateKeepsDayMonthAndYearWhenAFieldIsAdded)
{
    TEditorFixture f(Details({Section("s0", "Dates", {Field("d", "date")})}));
    auto combos = f.form.SectionBoxes().at(0)->findChildren<QComboBox*>();
    ASSERT_EQ(combos.size(), 2);
    // The order in which the two combos are found is not relied on; IsMonthCombo tells them apart.
    QComboBox* day = IsMonthCombo(combos[0]) ? combos[1] : combos[0];
    QComboBox* month = IsMonthCombo(combos[0]) ? combos[0] : combos[1];
    // Both indexes differ from 0 and from each other, so a reset or a swap of day and month would
    // be noticed.
    day->setCurrentIndex(5);
    month->setCurrentIndex(3);
    f.form.SectionBoxes().at(0)->findChild<TYearEdit*>()->WriteText(QStringLiteral("2021"));

    // Adding a field asks for its name, which takes one answer.
    f.answers.prompts->Answers = {QStringLiteral("Extra")};
    ButtonOf<TAddButton>(f.form, 0)->AddField(fkString);
    QCoreApplication::processEvents();

    // The box and its combos are looked up again, since the ones found before may have been
    // replaced.
    QGroupBox* box = f.form.SectionBoxes().at(0);
    combos = box->findChildren<QComboBox*>();
    ASSERT_EQ(combos.size(), 2);
    day = IsMonthCombo(combos[0]) ? combos[1] : combos[0];
    month = IsMonthCombo(combos[0]) ? combos[0] : combos[1];
    EXPECT_EQ(day->currentIndex(), 5);
    EXPECT_EQ(month->currentIndex(), 3);
    EXPECT_EQ(box->findChild<TYearEdit*>()->ReadText(), u"2021");
    ASSERT_NE(EditAt(f.form, 0, 1), nullptr);
}

// Starts with a, b in s0, c, d in s1 and e in s2. After moving b up, deleting c and e and removing
// the empty s2, the saved item must hold b, a in s0 and d in s1, each with the value it had at the
// start.
TEST(EditBase, ApplySectionEditsReplaysTheChangesBeforeWritingTheValues)
{
    TEditorFixture f(Details({Section("s0", "Zero", {Field("a", "string", "1"), Field("b", "string", "2")}),
                              Section("s1", "One", {Field("c", "string", "3"), Field("d", "string", "4")}),
                              Section("s2", "Two", {Field("e", "string", "5")})}));
    f.form.show();
    // The form has to be the active window for setFocus to give an edit the real keyboard focus,
    // and the reorder buttons act on the focused field.
    QApplication::setActiveWindow(&f.form);
    EditAt(f.form, 0, 1)->setFocus();
    // Field b has the focus at index 1, so this moves it to index 0, ahead of a.
    ButtonOf<TUpButton>(f.form, 0)->click();
    QCoreApplication::processEvents();
    ButtonOf<TDeleteButton>(f.form, 1)->DeleteField(0);
    QCoreApplication::processEvents();
    ButtonOf<TDeleteButton>(f.form, 2)->DeleteField(0);
    QCoreApplication::processEvents();
    // Section 2 lost its only field just before, so this click deletes the section and not a
    // field.
    ButtonOf<TDeleteButton>(f.form, 2)->click();
    QCoreApplication::processEvents();
    // The edits are kept in the order they were made. A reorder names only the section; the
    // deletions name the section and, where it applies, the field.
    EXPECT_EQ(f.form.PendingSectionEdits(),
              (TPendingSectionEdits{{TSectionEditOp::ReorderSection, "s0", {}},
                                    {TSectionEditOp::DeleteField, "s1", "c"},
                                    {TSectionEditOp::DeleteField, "s2", "e"},
                                    {TSectionEditOp::DeleteSection, "s2", {}}}));
    f.form.SaveItem();

    auto item = f.Reopen();
    // `sections` is a plain pointer obtained from the template, so `temp` is held for as long as
    // it is used.
    auto temp = item->GetTemplate();
    TLmCustomSections* sections = temp->Sections();
    ASSERT_EQ(sections->Count(), 2);
    ASSERT_EQ(sections->GetSection(0)->Fields()->Count(), 2);
    EXPECT_EQ(sections->GetSection(0)->Fields()->GetField(0)->Name(), "b");
    // Values are read by field name, so they show that "2" stayed with b and "1" with a although
    // their positions were swapped on saving.
    EXPECT_EQ(item->GetSectionFieldWide("s0", "b"), u"2");
    EXPECT_EQ(item->GetSectionFieldWide("s0", "a"), u"1");
    // A field that was deleted reads as empty text.
    EXPECT_EQ(item->GetSectionFieldWide("s1", "c"), u"");
    EXPECT_EQ(item->GetSectionFieldWide("s1", "d"), u"4");
}

TEST(EditBase, ReorderButtonsFollowTheFocusAndBeepAtTheEnds)
{
    TEditorFixture f(Details({Section("s0", "Zero", {Field("a", "string"), Field("b", "string")})}));
    f.form.show();
    QApplication::setActiveWindow(&f.form);
    auto* up = ButtonOf<TUpButton>(f.form, 0);
    auto* down = ButtonOf<TDownButton>(f.form, 0);
    // The title belongs to no section, so there is no field to move and both buttons are disabled.
    f.form.edtTitle->setFocus();
    EXPECT_FALSE(up->isEnabled());
    EXPECT_FALSE(down->isEnabled());
    EditAt(f.form, 0, 0)->setFocus();
    EXPECT_FALSE(up->CanMove());
    EXPECT_TRUE(down->CanMove());
    EXPECT_TRUE(down->isEnabled());
    EditAt(f.form, 0, 1)->setFocus();
    EXPECT_TRUE(up->CanMove());
    EXPECT_FALSE(down->CanMove());
    // A click that cannot move only beeps.
    down->setEnabled(true);
    // A disabled Qt button ignores click(), so it was enabled by hand to get the click through to
    // the handler. The second field is the last one and cannot go down.
    down->click();
    EXPECT_EQ(f.answers.prompts->Beeps, 1);
    // A refused move must leave no edit behind, or saving would replay a change that did not
    // happen.
    EXPECT_TRUE(f.form.PendingSectionEdits().empty());
}

// A work area that ends a little above the form's bottom once it is first asked for.
class TShortScreenEditor : public TFrmNoteEdit
{
  public:
    using TFrmNoteEdit::TFrmNoteEdit;
    // Pixels by which the area's bottom lies above the form's bottom. One pixel already makes the
    // form too tall, and collapsing a single box is then enough.
    int Shortfall = 1;
    // Fixed at the first request, so the area does not shrink along with the form as boxes
    // collapse. It is mutable because MonitorWorkArea is const.
    mutable std::optional<QRect> Area;
    QRect MonitorWorkArea() const override
    {
        // The bottom of a QRect is top + height - 1. With a frame bottom of 500 and a shortfall of
        // 1 the height is 10500, and -10000 + 10500 - 1 gives 499.
        if (!Area)
            Area = QRect(0, -10000, 10000, frameGeometry().bottom() - Shortfall + 10001);
        return *Area;
    }
};

// The form is slightly too tall in each block, so exactly one of the three boxes has to collapse;
// which one depends on the direction and on the box to be kept.
TEST(EditBase, FitOnScreenCollapsesFromTheChosenEndAndSparesTheKeptBox)
{
    TPromptsFixture answers;
    TItemVault<InMemoryLmVault> vault;
    const QByteArray uuid = vault.AddItem(3, Details({Section("s0", "Zero", {Field("a", "string")}),
                                                      Section("s1", "One", {Field("b", "string")}),
                                                      Section("s2", "Two", {Field("c", "string")})}));
    auto item = vault.Open(uuid);
    // Lists the collapsed states in the order of the boxes. The GroupBox() check picks the button
    // that folds the box from among its other speed buttons.
    auto collapsedOf = [](TFrmEditBase& form) {
        QList<bool> states;
        for (QGroupBox* box : form.SectionBoxes())
            for (auto* button : box->findChildren<TSpeedButton*>(Qt::FindDirectChildrenOnly))
                if (button->GroupBox() == box)
                    states << button->IsCollapsed();
        return states;
    };
    {
        TShortScreenEditor form(nullptr, &vault.Vault());
        form.LoadItem(item.get());
        form.show();
        EXPECT_EQ(collapsedOf(form), (QList<bool>{false, false, true})) << "last first when shown";
    }
    {
        TShortScreenEditor form(nullptr, &vault.Vault());
        form.LoadItem(item.get());
        // With false the search starts at the first box, and without a kept box that one
        // collapses.
        form.FitOnScreen(false, nullptr);
        EXPECT_EQ(collapsedOf(form), (QList<bool>{true, false, false}));
    }
    {
        TShortScreenEditor form(nullptr, &vault.Vault());
        form.LoadItem(item.get());
        // The direction is the same, but the first box is spared, so the second one collapses
        // instead.
        form.FitOnScreen(false, form.SectionBoxes().at(0));
        EXPECT_EQ(collapsedOf(form), (QList<bool>{false, true, false}));
    }
    {
        // After a rebuild that focuses a field of the first box, the next box goes.
        TShortScreenEditor form(nullptr, &vault.Vault());
        form.LoadItem(item.get());
        form.show();
        QApplication::setActiveWindow(&form);
        // Showing the form has already collapsed a box, so they are opened again here to start
        // from the full height.
        for (QGroupBox* box : form.SectionBoxes())
            for (auto* button : box->findChildren<TSpeedButton*>(Qt::FindDirectChildrenOnly))
                if (button->GroupBox() == box)
                    button->SetCollapsed(false);
        // Replaces the area remembered when the form was shown, since the frame has its full
        // height again. The new bottom is 10 pixels above the frame's bottom.
        form.Area = QRect(0, -10000, 10000, form.frameGeometry().bottom() - 10 + 10001);
        form.PostRebuild(0, 0);
        QCoreApplication::processEvents();
        EXPECT_EQ(collapsedOf(form), (QList<bool>{false, true, false}));
    }
}

// A deletion exists only in the form until it is saved. Releasing the template must drop it, so
// that the next load shows both fields and the next save does not replay the deletion.
TEST(EditBase, CancelAfterADeleteKeepsEveryFieldAtTheNextLoad)
{
    TEditorFixture f(
        Details({Section("s0", "Zero", {Field("a", "string", "1"), Field("b", "string", "2")})}));
    ButtonOf<TDeleteButton>(f.form, 0)->DeleteField(0);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.form.ValueControls().size(), 1);
    f.form.ReleaseTemplate();

    auto item = f.Reopen();
    f.form.LoadItem(item.get());
    EXPECT_EQ(TextAt(f.form, 0, 0), u"1");
    EXPECT_EQ(TextAt(f.form, 0, 1), u"2");
    // Saving without a change would bring out a deletion left over from before the reload.
    f.form.SaveItem();
    auto again = f.vault.Open(f.uuid);
    EXPECT_EQ(again->GetSectionFieldWide("s0", "a"), u"1");
    EXPECT_EQ(again->GetSectionFieldWide("s0", "b"), u"2");
}

// Only the title changes here, and the value is left alone. The new title must still be stored,
// while the name "b" stays the key under which the value is found.
TEST(EditBase, ARenamedFieldKeepsItsNewTitleWhenItsValueStays)
{
    TEditorFixture f(
        Details({Section("s0", "Zero", {Field("a", "string", "1"), Field("b", "string", "2")})}));
    f.answers.prompts->Answers = {QStringLiteral("Renamed")};
    f.form.RenameField(nullptr, 0, 1);
    QCoreApplication::processEvents();
    f.form.SaveItem();
    auto item = f.Reopen();
    auto temp = item->GetTemplate();
    TLmCustomFields* fields = temp->Sections()->GetSection(0)->Fields();
    ASSERT_EQ(fields->Count(), 2);
    EXPECT_EQ(fields->GetField(0)->Title(), u"a");
    EXPECT_EQ(fields->GetField(1)->Title(), u"Renamed");
    EXPECT_EQ(item->GetSectionFieldWide("s0", "b"), u"2");
}

TEST(EditBase, CtrlSClosesOnlyWithATitle)
{
    TEditorFixture f("{}");
    f.form.show();
    // A title of blanks counts as no title: the shortcut leaves the form open and OK stays
    // disabled.
    f.form.edtTitle->WriteText(QStringLiteral("   "));
    QTest::keyClick(f.form.edtTitle, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(f.form.ModalResult(), mrNone);
    EXPECT_FALSE(f.form.btnOK->isEnabled());
    f.form.edtTitle->WriteText(QStringLiteral("Wi-Fi"));
    QTest::keyClick(f.form.edtTitle, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(f.form.ModalResult(), mrOk);
}

// A section without a title leaves out the fold button and its first control sits higher, at 16
// instead of 24.
TEST(EditBase, AnUntitledSectionHasNoCaptionAndNoFoldButton)
{
    TEditorFixture f(
        Details({Section("s0", "", {Field("a", "string")}), Section("s1", "Named", {Field("b", "string")})}));
    const QList<QGroupBox*> boxes = f.form.SectionBoxes();
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_TRUE(boxes[0]->title().isEmpty());
    EXPECT_EQ(boxes[0]->findChild<TSpeedButton*>(QStringLiteral("btnCollapse")), nullptr);
    EXPECT_EQ(f.form.FindValueControl(0, 0)->y(), 16);
    // The blanks around the name are part of the box's title, so code that looks for a box by its
    // name has to trim it.
    EXPECT_EQ(boxes[1]->title(), u"        Named ");
    EXPECT_NE(boxes[1]->findChild<TSpeedButton*>(QStringLiteral("btnCollapse")), nullptr);
    EXPECT_EQ(f.form.FindValueControl(1, 0)->y(), 24);
}

TEST(NoteEdit, SavingTrimsTrailingBlanksFromTextAndTags)
{
    TEditorFixture f("{}");
    // Blanks and line ends are cut only at the very end of the text. The indent of the second line
    // has to stay, which gives "Line one\n  indented".
    f.form.edtNote->setPlainText(QStringLiteral("Line one\n  indented \t\n\n  \n"));
    f.form.TagEditor->SetTags({QStringLiteral("alpha"), QStringLiteral("beta ")});
    f.form.SaveItem();
    auto item = f.Reopen();
    EXPECT_EQ(item->GetNotes(), u"Line one\n  indented");
    // Tags are stored as one text with a line feed between them, and the blank after "beta" is
    // gone.
    EXPECT_EQ(item->GetTags(), u"alpha\nbeta");
    // Blanks at the start are kept, and a text of nothing but blanks becomes empty.
    EXPECT_EQ(TrimRight(QStringLiteral(" a \r\n")), u" a");
    EXPECT_EQ(TrimRight(QStringLiteral(" \n")), u"");
}

// Without sections the form may grow both ways. Once a section exists the height is bound to the
// layout, so asking for 40 more in width and 100 more in height yields only the width.
TEST(NoteEdit, TheHeightIsFreeOnlyWithoutSections)
{
    TEditorFixture f("{}");
    const QSize from = f.form.size();
    EXPECT_EQ(f.form.AllowedSize(from, from + QSize(40, 100)), from + QSize(40, 100));
    // A size that is too small is raised to the form's minimum.
    EXPECT_EQ(f.form.AllowedSize(from, QSize(10, 10)), f.form.minimumSize());

    f.answers.prompts->Answers = {QStringLiteral("More")};
    f.form.AddSection();
    QCoreApplication::processEvents();
    const QSize laidOut = f.form.size();
    EXPECT_EQ(f.form.AllowedSize(laidOut, laidOut + QSize(40, 100)), laidOut + QSize(40, 0));
}

// Presses OK in the password dialog and expects the stored URI to come back with its parameters,
// their order and their spelling unchanged, except for a secret that was typed. The code it
// generates is compared with that of an independent tool.
TEST(EditBase, OkInTheOneTimePasswordDialogKeepsWhatItDoesNotEdit)
{
    if (QStandardPaths::findExecutable(QStringLiteral("oathtool")).isEmpty())
        GTEST_SKIP() << "oathtool is not installed";
    // A fixed time makes both generators work on the same time step: it lies 35 seconds into a
    // step of 60 and 5 seconds into a step of 30 or 45, clear of a boundary.
    constexpr qint64 kNow = 1700000015;
    struct Case
    {
        const char* uri;
        const char* typedSecret; // nullptr: the secret is left alone
        const char* secret;
        // These are the effective settings given to the reference tool, including defaults that
        // the URI leaves out: the second case has no period and uses 30, the third has no digits
        // and uses 6.
        int digits, period;
        const char* algorithm;
        const char* after;
    };
    // The cases cover an untouched URI, one with an escaped blank and a parameter the dialog does
    // not know, and one where a new secret takes the old one's place among the other parameters.
    const Case cases[] = {
        {"otpauth://totp/Example:alice?secret=JBFHX9CSUMMI2IFV&digits=8&period=60&issuer=Example", nullptr,
         "JBFHX9CSUMMI2IFV", 8, 60, "sha1",
         "otpauth://totp/Example:alice?secret=JBFHX9CSUMMI2IFV&digits=8&period=60&issuer=Example"},
        {"otpauth://totp/Shop%20Co:bob?algorithm=SHA256&secret=GEZDGNBVGY3TQOJQ&x-color=red&digits=7",
         nullptr, "GEZDGNBVGY3TQOJQ", 7, 30, "sha256",
         "otpauth://totp/Shop%20Co:bob?algorithm=SHA256&secret=GEZDGNBVGY3TQOJQ&x-color=red&digits=7"},
        {"otpauth://totp/Example:alice?secret=JBFHX9CSUMMI2IFV&period=45&algorithm=SHA512",
         "MFRGGZDFMZTWQ2LK", "MFRGGZDFMZTWQ2LK", 6, 45, "sha512",
         "otpauth://totp/Example:alice?secret=MFRGGZDFMZTWQ2LK&period=45&algorithm=SHA512"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        // Computed from the secret expected after the dialog, so in the third case it is the code
        // for the typed secret and not for the stored one.
        const QByteArray before = test::Oathtool(c.secret, c.digits, kNow, c.period, c.algorithm);
        // Catches a failed run of the tool, which would otherwise leave an empty or cut-off text
        // to compare with.
        ASSERT_EQ(before.size(), c.digits);
        const QByteArray details = R"({"sections":[{"name":"otp","title":"Codes","fields":[)"
                                   R"({"n":"TOTP_a","t":"One-time password","k":"concealed","v":")" +
                                   QByteArray(c.uri) + R"("}]}]})";
        TEditorFixture f(details);
        f.form.show();
        // The dialog is modal, so the click further down does not return until it closes. The
        // timer fires inside the dialog's own event loop and works its controls from there.
        QTimer answer;
        answer.setSingleShot(true);
        bool answered = false;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            // A failed assertion here leaves only the lambda and not the test, which is why
            // `answered` is checked again outside.
            auto* dialog = qobject_cast<TFrmTOTP*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            if (c.typedSecret)
                dialog->edtSecret->WriteText(QString::fromLatin1(c.typedSecret));
            answered = true;
            QTest::mouseClick(dialog->btnOK, Qt::LeftButton);
        });
        // Has to be started before the click, since nothing after the click runs while the dialog
        // is open.
        answer.start(0);
        auto* generator = f.form.SectionBoxes().at(0)->findChild<TGeneratorButton*>();
        ASSERT_NE(generator, nullptr);
        generator->click();
        ASSERT_TRUE(answered);
        const QString after = TextAt(f.form, 0, 0);
        EXPECT_EQ(after, QString::fromLatin1(c.after));
        EXPECT_EQ(TOTP::GenerateFromURI(after.toUtf8(), kNow), before);
    }
}

// Takes the average difference in lightness, on a scale of 0 to 255, between the button's color
// and the glyph's mostly opaque pixels. On a background of 240, a glyph of lightness 60 differs by
// 180 and passes, while one of 160 differs by 80 and fails.
TEST(EditBase, TheSectionButtonsGlyphsStandOutFromTheButton)
{
    TEditorFixture f(Details({Section("s0", "Zero", {Field("a", "string")})}));
    for (TSpeedButton* button : std::initializer_list<TSpeedButton*>{ButtonOf<TAddButton>(f.form, 0),
                                                                     ButtonOf<TDeleteButton>(f.form, 0)}) {
        const QImage& glyph = button->GetPngImage();
        ASSERT_FALSE(glyph.isNull()) << button->objectName().toStdString();
        const int background = button->palette().color(QPalette::Button).lightness();
        int opaque = 0, contrast = 0;
        for (int y = 0; y < glyph.height(); ++y)
            for (int x = 0; x < glyph.width(); ++x)
                if (const QColor c = glyph.pixelColor(x, y); c.alpha() > 128) {
                    ++opaque;
                    contrast += std::abs(c.lightness() - background);
                }
        // Must come before the division below; a glyph without opaque pixels would divide by zero.
        ASSERT_GT(opaque, 0) << button->objectName().toStdString();
        EXPECT_GT(contrast / opaque, 100) << button->objectName().toStdString();
    }
}

// The editors the main window makes for the kinds of item that lay out template sections.
struct TEditorKind
{
    const char* name;
    // The number passed to AddItem, so that the stored item fits the editor that will load it.
    int kind;
    std::function<TFrmEditBase*(TKeychain*)> make;
};
// The form is made without a parent, so whoever calls the function owns it and has to delete it.
template <typename Form> std::function<TFrmEditBase*(TKeychain*)> MakeEditor()
{
    return [](TKeychain* keychain) { return new Form(nullptr, keychain); };
}
const TEditorKind kEditorKinds[] = {{"login", 1, MakeEditor<TFrmLoginEdit>()},
                                    {"note", 3, MakeEditor<TFrmNoteEdit>()},
                                    {"wallet", 2, MakeEditor<TFrmWalletItemEdit>()}};

// The box of the section named `title`, and a value control of it by its role.
QGroupBox* BoxTitled(TFrmEditBase& form, const QString& title)
{
    // The title is trimmed because a titled box carries blanks around its name. Null when no box
    // matches.
    for (QGroupBox* box : form.SectionBoxes())
        if (box->title().trimmed() == title)
            return box;
    return nullptr;
}
// The value controls of one field, in creation order.
QList<QWidget*> ControlsOf(TFrmEditBase& form, int section, int field)
{
    QList<QWidget*> controls;
    // The tag holds the field in the upper bits and the section in the lower 16, so field 1 of
    // section 2 is 65538. An address has several controls with the same tag.
    for (QWidget* control : form.ValueControls())
        if (ControlTag(control) == (field << 16 | section))
            controls << control;
    return controls;
}
QString CodeAt(QWidget* control)
{
    auto* combo = qobject_cast<QComboBox*>(control);
    return combo ? combo->currentData().toString() : QStringLiteral("<none>");
}

TEST(EditBase, TypedAddressAndCountryValuesSurviveEveryRebuildAndAreSaved)
{
    // The address is stored blank in one field and filled in the other; the country field
    // holds "de". The user types over all of them before the layout changes twice.
    constexpr char kDetails[] =
        R"({"sections":[{"name":"post","title":"Postal","fields":[)"
        R"({"n":"home","t":"Home","k":"address","v":{}},)"
        R"({"n":"work","t":"Work","k":"address","v":{"street":"Old Road 1","city":"Bonn","country":"de"}},)"
        R"({"n":"land","t":"Land","k":"country","v":"de"}]}]})";
    // The field number is appended when these are typed, giving "Toronto0" and "Toronto1", so a
    // mix-up of the two addresses is noticed. The country is missing here because it is chosen in
    // a combo box.
    const std::pair<const char*, QString> typed[] = {{"street", QStringLiteral("12 Bay Street")},
                                                     {"city", QStringLiteral("Toronto")},
                                                     {"state", QStringLiteral("Ontario")},
                                                     {"zip", QStringLiteral("M5J 2N8")}};
    for (const TEditorKind& editor : kEditorKinds) {
        SCOPED_TRACE(editor.name);
        TPromptsFixture answers;
        TItemVault<InMemoryLmVault> vault;
        const QByteArray uuid = vault.AddItem(editor.kind, kDetails);
        auto item = vault.Open(uuid);
        std::unique_ptr<TFrmEditBase> form(editor.make(&vault.Vault()));
        form->LoadItem(item.get());
        QGroupBox* box = BoxTitled(*form, QStringLiteral("Postal"));
        ASSERT_NE(box, nullptr);
        // Both addresses have their five part controls, the blank one too.
        const int section = box->property("Tag").toInt();
        // Looks the controls up on each call, so the checks after a rebuild do not work with old
        // pointers.
        const auto addressControls = [&](int field) { return ControlsOf(*form, section, field); };
        // Four text parts and the country combo.
        ASSERT_EQ(addressControls(0).size(), 5);
        ASSERT_EQ(addressControls(1).size(), 5);
        for (int field : {0, 1}) {
            for (QWidget* control : addressControls(field)) {
                const QString role = control->property("lmFieldRole").toString();
                if (auto* edit = qobject_cast<TTntEdit*>(control))
                    for (const auto& [part, text] : typed)
                        if (role == QLatin1String(part))
                            edit->WriteText(text + QString::number(field));
                if (auto* combo = qobject_cast<QComboBox*>(control))
                    combo->setCurrentIndex(
                        combo->findData(field ? QStringLiteral("ca") : QStringLiteral("ie")));
            }
        }
        auto* land = qobject_cast<QComboBox*>(form->FindValueControl(section, 2));
        ASSERT_NE(land, nullptr);
        // Differs from the stored "de", so falling back to the stored value after a rebuild would
        // fail the check.
        land->setCurrentIndex(land->findData(QStringLiteral("fr")));

        // Run after each layout change. Edits are matched to their text by role, and the one
        // control that is not an edit is the country combo.
        const auto check = [&](const char* after) {
            SCOPED_TRACE(after);
            for (int field : {0, 1}) {
                const QList<QWidget*> controls = addressControls(field);
                ASSERT_EQ(controls.size(), 5) << field;
                for (QWidget* control : controls) {
                    const QString role = control->property("lmFieldRole").toString();
                    if (auto* edit = qobject_cast<TTntEdit*>(control)) {
                        for (const auto& [part, text] : typed) {
                            if (role == QLatin1String(part)) {
                                EXPECT_EQ(edit->ReadText(), text + QString::number(field)) << part;
                            }
                        }
                    } else {
                        EXPECT_EQ(CodeAt(control), field ? u"ca" : u"ie");
                    }
                }
            }
            EXPECT_EQ(CodeAt(form->FindValueControl(section, 2)), u"fr");
        };
        // The first answer names the added field, the second the added section.
        answers.prompts->Answers = {QStringLiteral("Extra"), QStringLiteral("More")};
        ButtonOf<TAddButton>(*form, section)->AddField(fkString);
        QCoreApplication::processEvents();
        check("a field added");
        form->AddSection();
        QCoreApplication::processEvents();
        check("a section added");

        form->SaveItem();
        auto saved = vault.Open(uuid);
        // Pairs each stored name with its field index, which is also the digit that was appended
        // to the typed texts.
        for (const auto& [name, field] : {std::pair{"home", 0}, std::pair{"work", 1}}) {
            for (const auto& [part, text] : typed)
                EXPECT_EQ(saved->GetSectionFieldPartWide("post", name, part), text + QString::number(field))
                    << name << ' ' << part;
            EXPECT_EQ(saved->GetSectionFieldPartWide("post", name, "country"), field ? u"ca" : u"ie") << name;
        }
        EXPECT_EQ(saved->GetSectionFieldWide("post", "land"), u"fr");
    }
}

// The whole round on a vault of each format: a note from a factory, edited and saved, reopened.
template <typename Harness> class NoteEditor : public ::testing::Test
{
};
using Formats = ::testing::Types<test::LmVaultOnDisk, test::TervakeychainOnDisk>;
TYPED_TEST_SUITE(NoteEditor, Formats);

// Creates a draft, edits it in the form, saves and reads it back, once for each vault type in
// Formats. The fields are added as PIN, Remark and Doomed; after one deletion and one move the
// stored order is Remark, PIN.
TYPED_TEST(NoteEditor, EditsSavesAndReopensANote)
{
    TPromptsFixture answers;
    test::TPrivateDataHome data;
    TItemVault<TypeParam> vault;
    TLmItemFactory factory(&vault.Vault(), {}, u"", u"Draft", 3);
    ASSERT_NE(factory.Item(), nullptr);
    // The draft has to be committed before the vault can open it by its UUID below.
    ASSERT_TRUE(factory.Commit());
    const QByteArray uuid = factory.Item()->GetUUID();
    {
        // The form and this item end with the block, so the checks after it work on an item opened
        // again from the vault.
        auto item = vault.Open(uuid);
        TFrmNoteEdit form(nullptr, &vault.Vault());
        form.LoadItem(item.get());
        form.show();
        QApplication::setActiveWindow(&form);
        form.findChild<TTntEdit*>(QStringLiteral("edtTitle"))->WriteText(QStringLiteral("Alarm codes"));
        form.findChild<TTntMemo*>(QStringLiteral("edtNote"))->setPlainText(QStringLiteral("Front door\n"));
        form.findChild<TTagEditor*>(QStringLiteral("edtTags"))->SetTags({QStringLiteral("home")});
        // Used up in order: the section's name first, then the names of the three fields added in
        // the loop.
        answers.prompts->Answers = {QStringLiteral("Codes"), QStringLiteral("PIN"), QStringLiteral("Remark"),
                                    QStringLiteral("Doomed")};
        form.findChild<QPushButton*>(QStringLiteral("btnAddSection"))->click();
        QCoreApplication::processEvents();
        ASSERT_EQ(form.SectionBoxes().size(), 1);
        auto* box = form.findChild<QGroupBox*>(QStringLiteral("gbSection0"));
        ASSERT_NE(box, nullptr);
        for (int kind : {fkConcealed, fkString, fkString}) {
            // The box is searched for by name in each round, because adding a field may replace
            // it.
            form.findChild<QGroupBox*>(QStringLiteral("gbSection0"))
                ->findChild<TAddButton*>(QStringLiteral("btnAddField"))
                ->AddField(kind);
            QCoreApplication::processEvents();
        }
        ASSERT_EQ(form.ValueControls().size(), 3);
        EditAt(form, 0, 0)->WriteText(QStringLiteral("4711"));
        EditAt(form, 0, 1)->WriteText(QStringLiteral("keep me"));
        EditAt(form, 0, 2)->WriteText(QStringLiteral("gone"));
        // Index 2 is the last field, Doomed, so PIN and Remark keep their places.
        form.findChild<QGroupBox*>(QStringLiteral("gbSection0"))
            ->findChild<TDeleteButton*>(QStringLiteral("btnDeleteField"))
            ->DeleteField(2);
        QCoreApplication::processEvents();
        // Remark has the focus at index 1, so the up button puts it before PIN.
        EditAt(form, 0, 1)->setFocus();
        form.findChild<QGroupBox*>(QStringLiteral("gbSection0"))
            ->findChild<TUpButton*>(QStringLiteral("btnFieldUp"))
            ->click();
        QCoreApplication::processEvents();
        EXPECT_EQ(TextAt(form, 0, 0), u"keep me");
        EXPECT_EQ(TextAt(form, 0, 1), u"4711");
        form.SaveItem();
    }
    auto item = vault.Open(uuid);
    EXPECT_EQ(item->GetTitle(), u"Alarm codes");
    // The line end typed after the text has been trimmed on saving.
    EXPECT_EQ(item->GetNotes(), u"Front door");
    EXPECT_EQ(item->GetTags(), u"home");
    auto temp = item->GetTemplate();
    TLmCustomSections* sections = temp->Sections();
    ASSERT_EQ(sections->Count(), 1);
    EXPECT_EQ(sections->GetSection(0)->Title(), u"Codes");
    TLmCustomFields* fields = sections->GetSection(0)->Fields();
    ASSERT_EQ(fields->Count(), 2);
    EXPECT_EQ(fields->GetField(0)->Title(), u"Remark");
    EXPECT_EQ(fields->GetField(1)->Title(), u"PIN");
    EXPECT_EQ(fields->GetField(1)->Kind(), fkConcealed);
    // The test gave only titles, so the names under which the values are stored are read from the
    // template.
    const QByteArray section = sections->GetSection(0)->Name();
    EXPECT_EQ(item->GetSectionFieldWide(section, fields->GetField(0)->Name()), u"keep me");
    EXPECT_EQ(item->GetSectionFieldWide(section, fields->GetField(1)->Name()), u"4711");

    // Reopened in the editor, every value is there.
    TFrmNoteEdit form(nullptr, &vault.Vault());
    // Loads the saved item into a new form, so nothing can be left over from the first one.
    form.LoadItem(item.get());
    EXPECT_EQ(form.edtTitle->ReadText(), u"Alarm codes");
    EXPECT_EQ(form.edtNote->toPlainText(), u"Front door");
    EXPECT_EQ(form.TagEditor->Tags(), QStringList{QStringLiteral("home")});
    EXPECT_EQ(TextAt(form, 0, 0), u"keep me");
    EXPECT_EQ(TextAt(form, 0, 1), u"4711");
}

} // namespace
} // namespace lm
