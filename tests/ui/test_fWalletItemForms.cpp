/*
 * Checks the forms that add, edit and show wallet items. Items are made in a test vault from a
 * kind number and, where fields matter, a JSON text of details, and are then loaded into the form
 * under test. The editor tests fill the value controls, save, open the item again and compare maps
 * keyed by field address. The detail tests work on laid-out widgets and compare positions, button
 * states and even pixels. Editor prompts and the application's main form are set outside the
 * forms, so the tests that change them clear them again.
 */
#include "DiskVaults.h"

#include "foundation/uSettings.h"
#include "platform/vcl/VclForm.h"

#include "ui/fNoteDetail.h"
#include "ui/fPasswordDetail.h"
#include "ui/fWalletItemAdd.h"
#include "ui/fWalletItemDetail.h"
#include "ui/fWalletItemEdit.h"
#include "ui/uAttachments.h"
#include "ui/uClipboard.h"
#include "ui/uControlBuilder.h"
#include "ui/uControls.h"
#include "ui/uEdit.h"
#include "ui/uHLink.h"
#include "ui/uMemo.h"
#include "ui/uTagEditor.h"
#include "vault/uItemFactory.h"
#include "vault/uResourceTemplate.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>

namespace lm {
namespace {

using test::InMemoryLmVault;
using test::TItemVault;

// Answers every question of the editor with the next text.
class TAnswers : public IEditorPrompts
{
  public:
    // Used up from the front. An empty list answers like Cancel: InputQuery returns false and
    // leaves the value alone.
    QStringList Answers;
    bool InputQuery(QWidget*, const QString&, const QString&, QString& value) override
    {
        if (Answers.isEmpty())
            return false;
        value = Answers.takeFirst();
        return true;
    }
    // Acts as a file dialog closed without a choice.
    QStringList OpenFiles(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    void Beep() override {}
};

// Puts the scripted prompts in place for its own lifetime. SetEditorPrompts takes ownership, so
// answers is a borrowed pointer kept for filling in replies, and the destructor takes the prompts
// out again.
struct TAnswersFixture
{
    TAnswersFixture()
    {
        auto owned = std::make_unique<TAnswers>();
        answers = owned.get();
        SetEditorPrompts(std::move(owned));
    }
    ~TAnswersFixture() { SetEditorPrompts(nullptr); }
    TAnswers* answers;
};

// Keeps the order of the given kinds and leaves out a kind for which no template is created, so a
// caller that needs all of them has to check Count.
TResourceTemplates TemplatesOf(std::initializer_list<int> kinds)
{
    TResourceTemplates templates;
    for (int kind : kinds)
        if (auto temp = CreateResourceTemplate(true, kind))
            templates.Add(std::move(temp));
    return templates;
}

TEST(WalletItemAdd, GroupsAppearOnceInTheOrderOfTheirFirstTemplate)
{
    // Names are matched without regard to case and the first spelling becomes the caption:
    // FINANCIAL at index 2 joins the group begun at index 0, and government at 4 joins the one
    // begun at 1.
    const std::vector<TKindGroup> groups =
        GroupKinds({QStringLiteral("Financial"), QStringLiteral("Government"), QStringLiteral("FINANCIAL"),
                    QStringLiteral("Online"), QStringLiteral("government")});
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].Caption, u"Financial");
    EXPECT_EQ(groups[0].Templates, (std::vector<int>{0, 2}));
    EXPECT_EQ(groups[1].Caption, u"Government");
    EXPECT_EQ(groups[1].Templates, (std::vector<int>{1, 4}));
    EXPECT_EQ(groups[2].Caption, u"Online");
    EXPECT_EQ(groups[2].Templates, (std::vector<int>{3}));
    EXPECT_TRUE(GroupKinds({}).empty());
}

TEST(WalletItemAdd, TheTreeGroupsTheKindsAndAddsOnlyAKind)
{
    // Kinds 2 and 7 are both financial but have 23 between them, so the tree must gather kinds by
    // group and cannot rely on neighbours.
    const TResourceTemplates templates = TemplatesOf({2, 23, 7, 21, 24});
    ASSERT_EQ(templates.Count(), 5);
    TFrmWalletItemAdd form(nullptr, QStringLiteral("Wallet"), &templates);
    EXPECT_EQ(form.windowTitle(), u"Add Wallet Item");
    EXPECT_EQ(form.lblTitle1->text(), u"Add Wallet Item");
    const std::vector<std::pair<QString, QStringList>> expected = {
        {QStringLiteral("Financial Information"),
         {QStringLiteral("Credit Card"), QStringLiteral("Bank Account")}},
        {QStringLiteral("Government Certificates and Licenses"),
         {QStringLiteral("Passport"), QStringLiteral("Driver License")}},
        {QStringLiteral("Membership Information"), {QStringLiteral("Reward Program")}},
    };
    ASSERT_EQ(form.TV->topLevelItemCount(), int(expected.size()));
    for (int i = 0; i < int(expected.size()); ++i) {
        QTreeWidgetItem* group = form.TV->topLevelItem(i);
        EXPECT_EQ(group->text(0), expected[size_t(i)].first);
        EXPECT_TRUE(group->isExpanded());
        EXPECT_FALSE(group->icon(0).isNull());
        QStringList children;
        for (int c = 0; c < group->childCount(); ++c) {
            children << group->child(c)->text(0);
            EXPECT_FALSE(group->child(c)->icon(0).isNull());
        }
        EXPECT_EQ(children, expected[size_t(i)].second);
    }
    // The first template is chosen at the start.
    ASSERT_NE(form.GetSelectedTemplate(), nullptr);
    EXPECT_EQ(form.GetSelectedTemplate()->Kind(), 2);
    EXPECT_TRUE(form.btnAdd->isEnabled());

    form.show();
    QTreeWidgetItem* group = form.TV->topLevelItem(1);
    // A group heading is no kind: choosing it leaves no template and nothing to add.
    form.TV->setCurrentItem(group);
    EXPECT_EQ(form.GetSelectedTemplate(), nullptr);
    EXPECT_FALSE(form.btnAdd->isEnabled());
    // The tree's double-click signal, as a double click on the node gives it.
    emit form.TV->itemDoubleClicked(group, 0);
    // Double-clicking a heading must not close the form as it does for a kind further down.
    EXPECT_EQ(form.ModalResult(), mrNone);
    EXPECT_FALSE(form.TV->expandsOnDoubleClick());

    QTreeWidgetItem* passport = group->child(0);
    form.TV->setCurrentItem(passport);
    EXPECT_TRUE(form.btnAdd->isEnabled());
    EXPECT_EQ(form.GetSelectedTemplate()->Kind(), 23);
    emit form.TV->itemDoubleClicked(passport, 0);
    EXPECT_EQ(form.ModalResult(), mrOk);
}

TEST(WalletItemEdit, ScopeOnlyForCreditCardsAndIconControlsOnlyForSoftwareLicences)
{
    struct Case
    {
        int kind;
        bool scope, icons;
    };
    // Among these kinds, 2 alone has the scope controls and 6 alone the icon controls.
    const Case cases[] = {
        {2, true, false}, {7, false, false}, {23, false, false}, {6, false, true}, {8, false, false}};
    TItemVault<InMemoryLmVault> vault;
    for (const Case& c : cases) {
        EXPECT_EQ(WalletShowsScope(c.kind), c.scope) << c.kind;
        auto item = vault.Open(vault.AddItem(c.kind));
        EXPECT_EQ(WalletShowsIconControls(item.get()), c.icons) << c.kind;
        TFrmWalletItemEdit form(nullptr, &vault.Vault());
        form.LoadItem(item.get());
        // The form is not shown, so visibility is asked relative to it; isVisible would be false
        // for every control.
        EXPECT_EQ(form.chkDisplay->isVisibleTo(&form), c.scope) << c.kind;
        EXPECT_EQ(form.chkDisplay->isEnabled(), c.scope) << c.kind;
        EXPECT_EQ(form.lblScope->isVisibleTo(&form), c.scope) << c.kind;
        // The casts give the entries one common type, which a braced list in a range-for needs.
        for (QWidget* control :
             {static_cast<QWidget*>(form.lblThumb), form.pnlThumb, static_cast<QWidget*>(form.btnSelectThumb),
              static_cast<QWidget*>(form.btnDeleteThumb)})
            EXPECT_EQ(control->isVisibleTo(&form), c.icons) << c.kind << control->objectName().toStdString();
        EXPECT_EQ(form.windowTitle(), item->GetKindName());
    }
    // Kind 2 with bit 128 set, that is 130, is still treated as a credit card.
    EXPECT_TRUE(WalletShowsScope(2 | 128));
}

TEST(WalletItemEdit, ANewItemShowsItsKindsSectionsAndOnlyTheLayoutChangesTheHeight)
{
    TAnswersFixture prompts;
    TItemVault<InMemoryLmVault> vault;
    auto item = vault.Open(vault.AddItem(23), true);
    const auto form = TFrmWalletItemEdit::CreateNew(nullptr, true, &vault.Vault());
    form->LoadItem(item.get());
    // The expected number of sections is taken from the item's own default template, so the test
    // holds when that template changes.
    const auto defaults = item->GetDefaultTemplate();
    ASSERT_GT(defaults->Sections()->Count(), 0);
    EXPECT_EQ(form->SectionBoxes().size(), defaults->Sections()->Count());
    EXPECT_FALSE(form->ValueControls().isEmpty());
    // An item opened for editing that has no sections of its own yet offers its kind's.
    TFrmWalletItemEdit existing(nullptr, &vault.Vault());
    existing.LoadItem(item.get());
    EXPECT_EQ(existing.SectionBoxes().size(), defaults->Sections()->Count());

    form->show();
    // The height the layout arrived at. Minimum and maximum are both pinned to it, so the resize
    // below gains its 40 pixels of width while the 120 of height are refused.
    const int laidOut = form->height();
    const int width = form->width();
    EXPECT_EQ(form->minimumHeight(), laidOut);
    EXPECT_EQ(form->maximumHeight(), laidOut);
    form->resize(width + 40, laidOut + 120);
    EXPECT_EQ(form->height(), laidOut);
    EXPECT_EQ(form->width(), width + 40);
    // The title must be waiting before the action is triggered, because an empty list counts as
    // Cancel and no section would be added.
    prompts.answers->Answers = {QStringLiteral("Visa stamps")};
    form->mnuSection->trigger();
    // Lets layout work that was put off to the event loop finish before the height is read.
    QCoreApplication::processEvents();
    EXPECT_GT(form->height(), laidOut);
    EXPECT_EQ(form->minimumHeight(), form->height());
}

// Every value control of the form gets a value of its own: edits a text named after the
// control's field address, lists their fourth entry (or their last).
std::map<int, QString> FillControls(TFrmEditBase& form)
{
    // Controls that share an address are joined in one entry in their order, each part closed by a
    // bar: two edits at address 0x102 give v102|v102|.
    std::map<int, QString> written;
    for (QWidget* control : form.ValueControls()) {
        const int address = ControlTag(control);
        if (auto* combo = qobject_cast<QComboBox*>(control)) {
            // A list of five entries gets index 3 and one of two gets index 1. An empty list gets
            // -1, which selects nothing and adds just the bar.
            combo->setCurrentIndex(std::min(3, combo->count() - 1));
            written[address] += combo->currentText() + u'|';
        } else if (auto* edit = qobject_cast<TTntEdit*>(control)) {
            // Year edits get a real year, since a text such as v102 is none. The address is
            // written in hexadecimal, so 258 becomes v102.
            const QString text = control->inherits("lm::TYearEdit")
                                     ? QStringLiteral("2031")
                                     : QStringLiteral("v%1").arg(address, 0, 16);
            edit->WriteText(text);
            written[address] += text + u'|';
        }
    }
    return written;
}

std::map<int, QString> ReadControls(TFrmEditBase& form)
{
    // Must build its entries exactly as FillControls does, with the same key, order and closing
    // bar, or the maps would differ although the values agree. Controls that are neither lists nor
    // edits are passed over in both.
    std::map<int, QString> read;
    for (QWidget* control : form.ValueControls()) {
        const int address = ControlTag(control);
        if (auto* combo = qobject_cast<QComboBox*>(control))
            read[address] += combo->currentText() + u'|';
        else if (auto* edit = qobject_cast<TTntEdit*>(control))
            read[address] += edit->ReadText() + u'|';
    }
    return read;
}

// The whole round on a vault of each format: new items of three kinds made from a factory in
// the editor for new items, saved, reopened in the editor for existing items and saved again.
template <typename Harness> class WalletItemEditor : public ::testing::Test
{
};
using Formats = ::testing::Types<test::LmVaultOnDisk, test::TervakeychainOnDisk>;
// Runs the typed test below once for each vault format in Formats.
TYPED_TEST_SUITE(WalletItemEditor, Formats);

TYPED_TEST(WalletItemEditor, NewCardsPassportsAndBankAccountsKeepEveryValue)
{
    // Declared before the vault, so it is set up first and still in place while the vault is
    // closed.
    test::TPrivateDataHome data;
    TItemVault<TypeParam> vault;
    for (int kind : {2, 23, 7}) {
        SCOPED_TRACE(kind);
        TLmItemFactory factory(&vault.Vault(), {}, u"", u"New item", kind);
        ASSERT_NE(factory.Item(), nullptr);
        // Kept as a copy, because after the commit the item is opened again by this identifier.
        const QByteArray uuid = factory.Item()->GetUUID();
        std::map<int, QString> written;
        {
            // The editor lives in this inner block, so it is gone before the factory commits the
            // item it worked on. SaveItem passes the values to that item, and Commit then puts it
            // into the vault.
            const std::unique_ptr<TFrmWalletItemEdit> form =
                TFrmWalletItemEdit::CreateNew(nullptr, true, &vault.Vault());
            form->LoadItem(factory.Item());
            ASSERT_FALSE(form->ValueControls().isEmpty());
            form->findChild<TTntEdit*>(QStringLiteral("edtTitle"))->WriteText(QStringLiteral("Travel"));
            // The line break at the end is expected to be dropped: the notes read back below end
            // with the word safe.
            form->findChild<TTntMemo*>(QStringLiteral("edtNote"))
                ->setPlainText(QStringLiteral("Kept in the safe\n"));
            form->findChild<TTagEditor*>(QStringLiteral("edtTags"))->SetTags({QStringLiteral("travel")});
            // The box is offered for credit cards alone, as the scope test above shows.
            if (kind == 2)
                form->findChild<QCheckBox*>(QStringLiteral("chkDisplay"))->setChecked(false);
            written = FillControls(*form);
            form->SaveItem();
        }
        ASSERT_TRUE(factory.Commit());
        auto reopened = vault.Open(uuid);
        ASSERT_NE(reopened, nullptr);
        EXPECT_EQ(reopened->GetTitle(), u"Travel");
        EXPECT_EQ(reopened->GetNotes(), u"Kept in the safe");
        EXPECT_EQ(reopened->GetTags(), u"travel");
        // Clearing the box gave the card scope 3; the other two kinds stay at 0.
        EXPECT_EQ(reopened->GetScope(), kind == 2 ? 3 : 0);

        TFrmWalletItemEdit form(nullptr, &vault.Vault());
        form.LoadItem(reopened.get());
        EXPECT_EQ(ReadControls(form), written);
        EXPECT_EQ(form.chkDisplay->isChecked(), kind != 2);
        // Saved again unchanged, and a value changed: both kept.
        TTntEdit* first = nullptr;
        // The cast gives null for a list, so the search goes on past it. Year edits are skipped
        // too, because the word written below is no year.
        for (QWidget* control : form.ValueControls())
            if ((first = qobject_cast<TTntEdit*>(control)) && !control->inherits("lm::TYearEdit"))
                break;
        ASSERT_NE(first, nullptr);
        first->WriteText(QStringLiteral("changed"));
        // Replaces the whole entry, which is right as long as no other control shares this edit's
        // address.
        written[ControlTag(first)] = QStringLiteral("changed|");
        form.SaveItem();
        // Opened from the vault once more, so the comparison is with what was stored and not with
        // the object just edited.
        auto again = vault.Open(uuid);
        TFrmWalletItemEdit check(nullptr, &vault.Vault());
        check.LoadItem(again.get());
        EXPECT_EQ(ReadControls(check), written);
    }
}

TEST(WalletItemDetail, IdentitiesAndNotesWithSectionsOpenInTheWalletFrame)
{
    TItemVault<InMemoryLmVault> vault;
    const std::vector<TDetailFrameClass> classes = {DetailFrameClassOf<TFrmNoteDetail>(),
                                                    DetailFrameClassOf<TFrmPasswordDetail>(),
                                                    DetailFrameClassOf<TFrmWalletItemDetail>()};
    // One section with one field, plus a note, so that the order of fields and note can be
    // checked.
    constexpr char kSections[] =
        R"({"notesPlain":"Below the fields","sections":[{"name":"codes","title":"Codes","fields":[)"
        R"({"n":"panel","t":"Panel code","k":"string","v":"4711-0815"}]}]})";
    struct Case
    {
        int kind;
        const char* details;
        const char* frame;
    };
    // Kind 3 appears twice: with sections it goes to the wallet frame, with a plain note to the
    // note frame. Kinds 2 and 4 with sections go to the wallet frame, and 5 to the password frame.
    const Case cases[] = {
        {3, kSections, "FrmWalletItemDetail"}, {3, R"({"notesPlain":"Plain"})", "FrmNoteDetail"},
        {4, kSections, "FrmWalletItemDetail"}, {2, kSections, "FrmWalletItemDetail"},
        {5, "{}", "FrmPasswordDetail"},
    };
    for (const Case& c : cases) {
        auto item = vault.Open(vault.AddItem(c.kind, c.details));
        const TDetailFrameClass* frameClass = FindDetailFrameClass(classes, item.get());
        ASSERT_NE(frameClass, nullptr) << c.kind;
        // Made without a parent, so the unique_ptr is the sole owner.
        std::unique_ptr<TFrmDetailBase> frame(frameClass->Create(nullptr));
        EXPECT_EQ(frame->objectName(), QString::fromLatin1(c.frame)) << c.kind;
        // Null for the note and password frames, for which the choice of class is all this test
        // checks.
        auto* wallet = dynamic_cast<TFrmWalletItemDetail*>(frame.get());
        if (!wallet)
            continue;
        // The width is set before the item is shown, so its fields are laid out for 600 pixels.
        wallet->resize(600, wallet->height());
        wallet->ShowItem(item.get());
        QStringList shown;
        for (QWidget* control : wallet->FieldControls())
            if (auto* edit = qobject_cast<TTntEdit*>(control))
                shown << edit->ReadText();
        EXPECT_EQ(shown, QStringList{QStringLiteral("4711-0815")}) << c.kind;
        // With a single field, the first control is also the last one above the note.
        EXPECT_GT(wallet->edtNote->y(), wallet->FieldControls().first()->geometry().bottom()) << c.kind;
        EXPECT_EQ(wallet->edtNote->toPlainText(), u"Below the fields");
        EXPECT_GT(wallet->height(), wallet->lblModified->geometry().bottom());
        // Shown again, the old controls are gone.
        wallet->ShowItem(item.get());
        EXPECT_EQ(wallet->FieldControls().size(), 1) << c.kind;
        EXPECT_EQ(wallet->findChildren<TLmCtrlLabel*>().size(), 1) << c.kind;
    }
}

// A plain field, a concealed one and a one-time password. The two concealed ones get a button
// strip, which is why the tests count three field controls but two strips.
constexpr char kSecrets[] =
    R"({"sections":[{"name":"card","title":"Card","fields":[)"
    R"({"n":"holder","t":"Holder","k":"string","v":"Mira Lindqvist"},)"
    R"({"n":"pin","t":"PIN","k":"concealed","v":"4711"},)"
    R"({"n":"TOTP_web","t":"One-time password","k":"concealed","v":"JBSWY3DPEHPK3PXP"}]}]})";

// The wallet frame as the panes make it, in a pane wider than its notes column.
struct TWalletFrameFixture
{
    // The order matters: the concealment setting is written before the frame exists, the frame
    // gets the pane's width before it lays out fields, and the pane is visible before the item is
    // shown, so positions and pictures are real.
    TWalletFrameFixture()
    {
        WriteSettingBool(siConcealPasswords, true);
        pane.resize(900, 600);
        frame.reset(
            static_cast<TFrmWalletItemDetail*>(DetailFrameClassOf<TFrmWalletItemDetail>().Create(&pane)));
        frame->resize(pane.width(), frame->height());
        frame->SetConcealPasswords(true);
        pane.show();
        frame->ShowItem(item.get());
    }
    // Concealment is written back as on, whatever a test did to it.
    ~TWalletFrameFixture() { WriteSettingBool(siConcealPasswords, true); }
    QList<TClipboardButtons*> Strips() const { return frame->findChildren<TClipboardButtons*>(); }

    TItemVault<InMemoryLmVault> vault;
    // Made from the vault by its initialiser, so it must stay declared after the vault; it is also
    // released before it.
    std::unique_ptr<TLmItem> item = vault.Open(vault.AddItem(2, kSecrets));
    QWidget pane;
    // Declared after the pane on purpose of ownership: the pane is its parent and would delete it
    // too. Being destroyed first, the frame takes itself off the pane's list and is deleted once.
    std::unique_ptr<TFrmWalletItemDetail> frame;
};

TEST(WalletItemDetail, RevealButtonsFollowConcealmentAndTheirOwnEdit)
{
    TWalletFrameFixture f;
    const QList<TClipboardButtons*> strips = f.Strips();
    // One strip for the PIN and one for the one-time password.
    ASSERT_EQ(strips.size(), 2);
    // Checks every strip against the state it should have now; the text in when names the step in
    // a failure message.
    const auto expect = [&strips](bool concealed, const char* when) {
        for (TClipboardButtons* strip : strips) {
            TRevealButton* reveal = strip->RevealButton();
            ASSERT_NE(reveal, nullptr) << when;
            // A one-time password shows its code whatever the setting; its button follows it.
            const bool code = qobject_cast<TTOTPEdit*>(reveal->LinkedEdit()) != nullptr;
            if (!code) {
                EXPECT_EQ(reveal->LinkedEdit()->GetConcealed(), concealed)
                    << when << ' ' << strip->TargetName.toStdString();
            }
            // The tip names what a click would do, so a concealed edit offers Reveal and an open
            // one Conceal.
            EXPECT_EQ(reveal->toolTip(), reveal->LinkedEdit()->GetConcealed() ? u"Reveal" : u"Conceal")
                << when << ' ' << strip->TargetName.toStdString();
        }
    };
    expect(true, "shown concealed");
    f.frame->SetConcealPasswords(false);
    expect(false, "concealment off");
    // For these edits GetConcealed stays true when the setting is turned off.
    for (TTOTPEdit* code : f.frame->findChildren<TTOTPEdit*>())
        EXPECT_TRUE(code->GetConcealed()) << "the code stays shown";
    f.frame->SetConcealPasswords(true);
    expect(true, "concealment on again");
    // One field revealed by hand says so; turning concealment off leaves every button right.
    strips.first()->RevealButton()->click();
    // The click opened this one edit while the setting still conceals, so its tip has to follow
    // the edit and not the setting.
    EXPECT_EQ(strips.first()->RevealButton()->toolTip(), u"Conceal");
    f.frame->SetConcealPasswords(false);
    expect(false, "concealment off after a click");
}

TEST(WalletItemDetail, FieldsKeepToTheNotesColumn)
{
    TWalletFrameFixture f;
    const QRect notes = f.frame->edtNote->geometry();
    // Makes sure the test means something: were the pane no wider than the notes, fields stretched
    // to the frame's edge would pass as well.
    ASSERT_LT(notes.right() + 100, f.frame->width()) << "the pane is wider than the column";
    ASSERT_EQ(f.frame->FieldControls().size(), 3);
    for (QWidget* control : f.frame->FieldControls()) {
        // A one-time password's clock stands at the column's left, its code beside it.
        auto* totp = qobject_cast<TTOTPEdit*>(control);
        EXPECT_EQ(totp ? totp->Clock()->x() : control->x(), notes.x());
        // A row ends with its button strip if one is linked to the control, otherwise with the
        // control itself. Either way that end must meet the right edge of the notes.
        int right = control->geometry().right();
        for (TClipboardButtons* strip : f.Strips())
            if (strip->ClipboardButton()->LinkedEdit() == control)
                right = strip->geometry().right();
        EXPECT_EQ(right, notes.right()) << control->metaObject()->className();
    }
}

TEST(WalletItemDetail, ACopyMinimisesTheMainFormWhenTheSettingSaysSo)
{
    for (const bool minimize : {false, true}) {
        // A fresh fixture for each pass, so a pane minimised in one does not carry over.
        TWalletFrameFixture f;
        // The program's start: its main window is the application's main form.
        SetApplicationMainForm(&f.pane);
        WriteSettingBool(siMinimizeOnCopy, minimize);
        WriteSettingBool(siTrayIcon, false);
        // Hands the settings to the clipboard, so it must follow the writes above; the same holds
        // for the reset further down.
        ApplyClipboardSettings(GetLmClipboard());
        f.Strips().first()->ClipboardButton()->click();
        EXPECT_EQ(f.pane.isMinimized(), minimize) << minimize;
        // Qt counts a minimised window as visible, so this fails only if the copy hid the window.
        EXPECT_TRUE(f.pane.isVisible()) << minimize;
        // The pane belongs to the fixture and goes at the end of this pass, so the application
        // must let go of it before that.
        SetApplicationMainForm(nullptr);
        WriteSettingBool(siMinimizeOnCopy, false);
        ApplyClipboardSettings(GetLmClipboard());
        GetLmClipboard().Clear();
    }
}

TEST(WalletItemDetail, ALicenceKeyIsCopiedByItsOwnButton)
{
    // A software licence whose key runs over two lines, shown as the panes show it.
    TItemVault<InMemoryLmVault> vault;
    // In the raw string the \n stays as two characters for the JSON reader to turn into a line
    // break; in the ordinary literals below it is the break itself.
    const std::unique_ptr<TLmItem> item = vault.Open(vault.AddItem(
        6, R"({"sections":[{"name":"","title":"","fields":[)"
           R"({"n":"product_version","t":"version","k":"string","v":"7.2"},)"
           R"({"n":"reg_code","t":"license key","k":"string","v":"QX7R-2KLM\nP9TZ-44AB"}]}]})"));
    QWidget pane;
    pane.resize(700, 500);
    // Parented to the pane and owned here as well, so it has to be declared after the pane in
    // order to be destroyed before it.
    std::unique_ptr<TFrmDetailBase> frame(DetailFrameClassOf<TFrmWalletItemDetail>().Create(&pane));
    frame->resize(pane.width(), frame->height());
    pane.show();
    frame->ShowItem(item.get());
    TGrowMemo* key = nullptr;
    // The memo is recognised by its text, since the frame may hold others, such as the one for
    // notes.
    for (TGrowMemo* memo : frame->findChildren<TGrowMemo*>())
        if (memo->toPlainText() == u"QX7R-2KLM\nP9TZ-44AB")
            key = memo;
    ASSERT_NE(key, nullptr);
    TClipboardButtons* keyStrip = nullptr;
    // A strip belongs to the key if it starts at the same height; strips that are hidden in the
    // frame do not count.
    for (TClipboardButtons* strip : frame->findChildren<TClipboardButtons*>())
        if (strip->isVisibleTo(frame.get()) && strip->y() == key->y())
            keyStrip = strip;
    ASSERT_NE(keyStrip, nullptr) << "no buttons beside the key";
    // Like the others, the strip ends at the frame's right edge and has no reveal button.
    EXPECT_EQ(keyStrip->RevealButton(), nullptr);
    EXPECT_LT(key->geometry().right(), keyStrip->x());
    // Emptied first, so a text left by an earlier copy cannot pass for this one.
    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(keyStrip->ClipboardButton(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"QX7R-2KLM\nP9TZ-44AB");
    GetLmClipboard().Clear();
}

// The first row of `area` in `shot` with a pixel clearly darker than the background.
int FirstInkRow(const QImage& shot, QRect area)
{
    // The top left pixel stands for the background, so the area must begin on an empty spot. Ink
    // is anything more than 30 lightness steps darker: on white at 255 a pixel must be below 225,
    // which leaves out faint smoothing at the edges of letters.
    const int background = shot.pixelColor(area.left(), area.top()).lightness();
    // QRect's bottom and right lie inside the rectangle, hence the comparisons with <=.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (shot.pixelColor(x, y).lightness() < background - 30)
                return y;
    // No ink found, or an empty area; callers check for this before they compare rows.
    return -1;
}

TEST(WalletItemDetail, ACaptionStandsLevelWithItsValue)
{
    TWalletFrameFixture f;
    // The areas below use widget geometry directly as pixel coordinates in this picture.
    const QImage shot = f.frame->grab().toImage();
    // The holder is the first field in kSecrets, and its caption is looked up by text with the
    // colon the frame adds.
    QWidget* holder = f.frame->FieldControls().first();
    TLmCtrlLabel* caption = nullptr;
    for (TLmCtrlLabel* label : f.frame->findChildren<TLmCtrlLabel*>())
        if (label->text() == u"Holder:")
            caption = label;
    ASSERT_NE(caption, nullptr);
    // Both texts begin with a capital, whose top is the line's cap height.
    const QRect row(0, holder->y() - 4, f.frame->width(), holder->height() + 8);
    // The caption's area is cut to the value's row and then widened by 4 pixels above and below,
    // so a text placed slightly too high or low is still found and its offset measured.
    const int captionTop = FirstInkRow(shot, row.intersected(caption->geometry()).adjusted(0, -4, 0, 4));
    const int valueTop = FirstInkRow(shot, row.intersected(holder->geometry()).adjusted(0, -4, 0, 4));
    ASSERT_GE(captionTop, 0);
    ASSERT_GE(valueTop, 0);
    // One pixel of difference is allowed for rounding.
    EXPECT_LE(std::abs(captionTop - valueTop), 1) << captionTop << " " << valueTop;
}

TEST(WalletItemDetail, APhoneReadsAsItsNumberAndBlankNotesTakeNoRow)
{
    TItemVault<InMemoryLmVault> vault;
    QWidget pane;
    pane.resize(700, 500);
    std::unique_ptr<TFrmDetailBase> frame(DetailFrameClassOf<TFrmWalletItemDetail>().Create(&pane));
    auto* wallet = static_cast<TFrmWalletItemDetail*>(frame.get());
    wallet->resize(pane.width(), wallet->height());
    pane.show();
    // One frame shows the three items in turn, so the last pass also proves that notes hidden for
    // a blank text come back.
    for (const char* notes : {"", "  ", "Call after six"}) {
        SCOPED_TRACE(notes);
        // The note is pasted into the JSON as it stands, so the texts in the loop must contain no
        // quotes or backslashes.
        const QByteArray details =
            R"({"notesPlain":")" + QByteArray(notes) +
            R"(","sections":[{"name":"c","title":"Contact","fields":[{"n":"tel","t":"Phone","k":"phone","v":"+44 7700 900123"}]}]})";
        auto item = vault.Open(vault.AddItem(2, details));
        wallet->ShowItem(item.get());
        auto* phone = wallet->findChild<TStaticText*>();
        ASSERT_NE(phone, nullptr);
        EXPECT_EQ(phone->text(), u"+44 7700 900123");
        // The link keeps the number as written, spaces included, behind the tel: prefix.
        EXPECT_EQ(phone->Link(), u"tel:+44 7700 900123");
        // Two spaces are blank as well, so the second pass expects the same as the first.
        const bool blank = QByteArray(notes).trimmed().isEmpty();
        EXPECT_EQ(wallet->lblNote->isHidden(), blank);
        EXPECT_EQ(wallet->edtNote->isHidden(), blank);
        // QRect's bottom is the last row inside the rectangle, so one more gives the first free
        // row below the phone.
        const int belowFields = phone->geometry().bottom() + 1;
        // With blank notes the attachments may start at most 14 pixels below the phone, which
        // leaves no room for an empty notes row; otherwise they start below the notes.
        if (blank)
            EXPECT_LE(wallet->lvAttachments->y() - belowFields, 6 + 8);
        else
            EXPECT_GT(wallet->lvAttachments->y(), wallet->edtNote->geometry().bottom());
    }
}

} // namespace
} // namespace lm
