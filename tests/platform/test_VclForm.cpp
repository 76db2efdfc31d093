/*
 * Drives the VCL-style layer over Qt: what a modal form answers to buttons, Esc, the close box and
 * a release in mid-loop, how a widget tree is translated, and how a message window dispatches. The
 * modal tests queue their input before ShowModal, so that it runs inside the form's own loop, and
 * then check the answer ShowModal returns. The translation test wraps each text in brackets, so a
 * text that was skipped or translated twice shows at once. What it adds to the global ignore list
 * stays in force for later calls.
 */
#include "platform/vcl/VclForm.h"
#include "platform/vcl/VclMessages.h"
#include "platform/vcl/VclTranslate.h"
#include "tests/platform/WinTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace lm;

namespace {

// Presses a key or clicks a button of the modal form as soon as it is up.
void WhenModal(const std::function<void(QWidget*)>& act)
{
    // The action is captured by value because WhenModal has returned long before the timer fires,
    // inside the loop that ShowModal starts afterwards.
    QTimer::singleShot(0, [act] {
        if (QWidget* form = QApplication::activeModalWidget())
            act(form);
    });
}

// A form whose two buttons end it with mrOk and mrCancel. The buttons are children of the form, so
// they go with it and the plain pointers need no delete.
struct TSample
{
    TSample()
    {
        ok = new QPushButton(QStringLiteral("OK"), &form);
        // The cases look the buttons up by object name, since an action is handed only the form as
        // a QWidget.
        ok->setObjectName(QStringLiteral("btnOK"));
        cancel = new QPushButton(QStringLiteral("Cancel"), &form);
        cancel->setObjectName(QStringLiteral("btnCancel"));
        SetModalResult(ok, mrOk);
        SetModalResult(cancel, mrCancel);
    }
    TVclForm form;
    QPushButton* ok;
    QPushButton* cancel;
};

} // namespace

TEST(VclForm, ModalResults)
{
    struct Case
    {
        const char* what;
        // Makes OK the form's cancel button, so that Esc clicks it. The close box answers mrCancel
        // even then.
        bool cancelButtonIsOK;
        std::function<void(QWidget*)> act;
        TModalResult expected;
    } cases[] = {
        {"OK", false, [](QWidget* f) { f->findChild<QPushButton*>(QStringLiteral("btnOK"))->click(); }, mrOk},
        {"Cancel", false,
         [](QWidget* f) { f->findChild<QPushButton*>(QStringLiteral("btnCancel"))->click(); }, mrCancel},
        {"Esc, no cancel button", false, [](QWidget* f) { QTest::keyClick(f, Qt::Key_Escape); }, mrCancel},
        {"Esc presses OK", true, [](QWidget* f) { QTest::keyClick(f, Qt::Key_Escape); }, mrOk},
        {"close box", true, [](QWidget* f) { f->close(); }, mrCancel},
        // As a window that cancels when it loses the focus does while it goes.
        {"OK, then cancelled while going", false,
         [](QWidget* f) {
             // The click has set mrOk, but ShowModal has not returned yet. The later mrCancel must
             // not replace the answer already given.
             f->findChild<QPushButton*>(QStringLiteral("btnOK"))->click();
             static_cast<TVclForm*>(f)->SetModalResult(mrCancel);
         },
         mrOk},
    };
    for (const Case& c : cases) {
        // A new form for each case, so no result or cancel button carries over to the next.
        TSample sample;
        if (c.cancelButtonIsOK)
            sample.form.SetCancelButton(sample.ok);
        WhenModal(c.act);
        EXPECT_EQ(sample.form.ShowModal(TLoopSite::MainAbout), c.expected) << c.what;
        EXPECT_FALSE(sample.form.isVisible()) << c.what;
    }
}

TEST(VclForm, ButtonWithoutResultDoesNotClose)
{
    TSample sample;
    int pressed = 0;
    QObject::connect(sample.cancel, &QPushButton::clicked, [&] { ++pressed; });
    // Takes back the mrCancel that TSample gave this button. Esc still clicks it, so `pressed`
    // becomes 1, but the click no longer closes anything.
    SetModalResult(sample.cancel, mrNone);
    sample.form.SetCancelButton(sample.cancel);
    sample.form.show();
    QTest::keyClick(&sample.form, Qt::Key_Escape);
    EXPECT_EQ(pressed, 1);
    EXPECT_TRUE(sample.form.isVisible());
    // A modal result on a modeless form ends nothing either.
    sample.ok->click();
    EXPECT_TRUE(sample.form.isVisible());
}

TEST(VclForm, AReleasedFormLivesUntilTheLoopItRunsHasReturned)
{
    // Outside every loop the form goes at once.
    QPointer<TVclForm> idle = new TVclForm;
    // The QPointer becomes null when the form is destroyed, which lets the test see the deletion
    // without touching freed memory.
    ReleaseForm(idle);
    EXPECT_TRUE(idle.isNull());
    // Released from inside its own loop, as a lock does to an open editor: the form ends that
    // loop hidden, answers Cancel, and is gone once control is back in the caller's loop.
    QPointer<TVclForm> form = new TVclForm;
    bool aliveInLoop = false;
    QTimer::singleShot(0, [&] {
        ReleaseForm(form);
        // Pumps events while the form's loop is still on the stack: a deletion that came too early
        // would happen here and leave aliveInLoop false.
        QApplication::processEvents();
        aliveInLoop = !form.isNull();
    });
    EXPECT_EQ(form->ShowModal(TLoopSite::MainAbout), mrCancel);
    EXPECT_TRUE(aliveInLoop);
    // The form goes from an event loop of the caller, so one is run here just long enough to quit
    // by a zero timer.
    QEventLoop outer;
    QTimer::singleShot(0, &outer, &QEventLoop::quit);
    outer.exec();
    EXPECT_TRUE(form.isNull());
}

TEST(VclTranslate, WidgetTreeAndIgnoreLists)
{
    QWidget form;
    form.setWindowTitle(QStringLiteral("Title"));
    auto* label = new QLabel(QStringLiteral("Name:"), &form);
    label->setToolTip(QStringLiteral("Tip"));
    auto* check = new QCheckBox(QStringLiteral("Remember"), &form);
    auto* group = new QGroupBox(QStringLiteral("Group"), &form);
    auto* inGroup = new QPushButton(QStringLiteral("Button"), group);
    auto* combo = new QComboBox(&form);
    combo->addItems({QStringLiteral("One"), QStringLiteral("Two")});
    auto* kept = new QLabel(QStringLiteral("Kept"), &form);
    kept->setObjectName(QStringLiteral("lblKept"));
    auto* user = new QLabel(QStringLiteral("user@example.com"), &form);
    user->setObjectName(QStringLiteral("lblUser"));
    auto* menu = new QMenu(QStringLiteral("File"), &form);
    // The action is both a child of the menu and in its action list, so a walk over the tree can
    // meet it twice. The count of lookups below guards against "[[Open]]".
    QAction* open = menu->addAction(QStringLiteral("Open"));
    // In no menu and in no widget's action list: it can be found only as a child object of the
    // form.
    auto* loose = new QAction(QStringLiteral("Loose"), &form);
    auto* empty = new QLabel(&form);

    QStringList asked;
    const auto translate = [&](const QString& text) {
        asked << text;
        return QStringLiteral("[%1]").arg(text);
    };
    TTranslationIgnores formIgnores;
    // This list counts only for calls that are given it, while the global one below applies to
    // them all.
    formIgnores.IgnoreObject(QStringLiteral("lblKept"));
    GlobalTranslationIgnores().IgnoreClassProperty("QComboBox", "items");
    TranslateComponents(&form, translate, &formIgnores);

    EXPECT_EQ(form.windowTitle(), QStringLiteral("[Title]"));
    EXPECT_EQ(label->text(), QStringLiteral("[Name:]"));
    EXPECT_EQ(label->toolTip(), QStringLiteral("[Tip]"));
    EXPECT_EQ(check->text(), QStringLiteral("[Remember]"));
    EXPECT_EQ(group->title(), QStringLiteral("[Group]"));
    EXPECT_EQ(inGroup->text(), QStringLiteral("[Button]"));
    EXPECT_EQ(menu->title(), QStringLiteral("[File]"));
    EXPECT_EQ(open->text(), QStringLiteral("[Open]"));
    EXPECT_EQ(loose->text(), QStringLiteral("[Loose]"));
    EXPECT_EQ(combo->itemText(0), QStringLiteral("One")); // globally ignored
    EXPECT_EQ(kept->text(), QStringLiteral("Kept"));      // ignored by the form
    EXPECT_EQ(empty->text(), QString());
    EXPECT_FALSE(asked.contains(QString())) << "empty texts are not looked up";
    EXPECT_EQ(asked.count(QStringLiteral("Open")), 1) << "an action is translated once";

    // Start-up extends the global list: a whole class keeps its texts.
    GlobalTranslationIgnores().IgnoreClass("QLabel");
    // A second pass over the same tree, now without the form's list. The check box goes from
    // "[Remember]" to "[[Remember]]", which proves the pass ran, while labels keep what the first
    // pass left.
    TranslateComponents(&form, translate);
    EXPECT_EQ(user->text(), QStringLiteral("[user@example.com]")); // not again
    EXPECT_EQ(combo->itemText(1), QStringLiteral("Two"));
    EXPECT_EQ(check->text(), QStringLiteral("[[Remember]]"));
}

class FormMessages : public test::WinSession
{
};

TEST_F(FormMessages, HandlerTableOnTheMainThread)
{
    TFormMessages messages(QStringLiteral("TFrmLmSample"), QStringLiteral("Sample"));
    ASSERT_NE(messages.Handle(), HWND(0));
    int defaults = 0;
    // A handler answers through m.Result: 40 and 2 come back from SendMessage as 42, so both
    // parameters arrived.
    messages.On(WM_APP + 3, [](TMessage& m) { m.Result = LRESULT(m.WParam + m.LParam); });
    messages.SetDefaultHandler([&](TMessage& m) {
        // Counts the messages that found no handler. WM_APP + 3 has its own, so only WM_APP + 4
        // may raise it to 1.
        ++defaults;
        m.Result = 99;
    });
    const HWND found = FindWindow(QStringLiteral("TFrmLmSample"));
    ASSERT_EQ(found, messages.Handle());
    EXPECT_EQ(SendMessage(found, WM_APP + 3, 40, 2), LRESULT(42));
    EXPECT_EQ(SendMessage(found, WM_APP + 4, 0, 0), LRESULT(99));
    EXPECT_EQ(defaults, 1);
    messages.On(WM_APP + 3, {}); // removed: the default answers
    EXPECT_EQ(SendMessage(found, WM_APP + 3, 40, 2), LRESULT(99));
}
