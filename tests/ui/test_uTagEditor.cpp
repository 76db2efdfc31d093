/*
 * Drives a tag editor widget with synthetic key, focus, mouse and clipboard input and compares its
 * tag list, typing line and callback counts with what is expected. Keys go to the inner line edit,
 * mouse events to the scroll area's viewport, at points taken from the boxes the editor's model
 * has laid out. Most tests start from a shared fixture that is already shown and in typing mode;
 * the clipboard is the application's own, so text copied from one editor can be pasted into
 * another.
 */
#include "ui/uTagEditor.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace lm;

namespace {

// A multi-line editor whose refusals are counted.
struct TEditorFixture
{
    // The order matters: the callbacks are attached after SetTags, so the counters cover only what
    // a test does afterwards. The editor is shown before typing starts because isVisible() of the
    // inner line edit is true only when its parents are shown as well.
    TEditorFixture(const QStringList& tags = {})
    {
        editor.resize(400, 120);
        editor.SetMultiLine(true);
        editor.SetTags(tags);
        editor.Beep = [this] { ++beeps; };
        editor.OnTagAdded = [this](TTagEditor*) { ++added; };
        editor.OnTagRemoved = [this](TTagEditor*) { ++removed; };
        editor.show();
        editor.StartTyping();
    }
    QLineEdit& Typing() { return *editor.Editor(); }

    TTagEditor editor;
    int beeps = 0;
    int added = 0;
    int removed = 0;
};

// Delivers a mouse event synchronously, so a test can check the result on the next line. As usual
// in Qt, button is the one that caused the event and buttons are those held after it: a release
// passes LeftButton and NoButton, a drag move NoButton and LeftButton.
void Send(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, at, target->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// Only the height is the centre. Horizontally the point lies 4 pixels inside the left edge, which
// keeps it away from the cross at the right end.
QPoint CentreOf(const TTagEditor& editor, int index)
{
    const TTagBox& box = editor.Model().Boxes()[index];
    return {box.Left + 4, box.Top + editor.Model().ActualTagHeight() / 2};
}

} // namespace

TEST(TagEditor, ACommaAcceptsAndADuplicateInOtherCaseBeepsAndIsDropped)
{
    TEditorFixture f;
    QTest::keyClicks(&f.Typing(), QStringLiteral("foo,"));
    EXPECT_EQ(f.editor.Tags(), QStringList{"foo"});
    EXPECT_EQ(f.added, 1);
    EXPECT_TRUE(f.Typing().isVisible());
    EXPECT_EQ(f.Typing().text(), QString());

    // Differs from "foo" in case only, so Return refuses it: one beep, no second tag, and the
    // typing line is emptied for the next attempt.
    QTest::keyClicks(&f.Typing(), QStringLiteral("Foo"));
    QTest::keyClick(&f.Typing(), Qt::Key_Return);
    EXPECT_EQ(f.editor.Tags(), QStringList{"foo"});
    EXPECT_EQ(f.beeps, 1);
    EXPECT_EQ(f.Typing().text(), QString());
}

TEST(TagEditor, BlanksAreTrimmedAndALeadingOneIgnored)
{
    TEditorFixture f;
    // A blank can accept a tag, but as the first character it is swallowed, so neither text nor an
    // empty tag results.
    QTest::keyClick(&f.Typing(), Qt::Key_Space);
    EXPECT_EQ(f.Typing().text(), QString());
    EXPECT_TRUE(f.editor.Tags().isEmpty());

    // With the rule left on, the first blank after "bar" would already accept the tag, and Enter
    // would have nothing left to trim.
    f.editor.Rules().SpaceAccepts = false;
    QTest::keyClicks(&f.Typing(), QStringLiteral("  bar  "));
    QTest::keyClick(&f.Typing(), Qt::Key_Enter);
    EXPECT_EQ(f.editor.Tags(), QStringList{"bar"});
    // Covers both halves of the test: ignoring or trimming blanks does not count as a refusal.
    EXPECT_EQ(f.beeps, 0);
}

TEST(TagEditor, BackspaceInTheEmptyEditorRemovesTheLastTag)
{
    // The typing line is empty at this point, so Backspace has no character to delete and takes
    // "b" off the end of the list instead.
    TEditorFixture f({"a", "b"});
    QTest::keyClick(&f.Typing(), Qt::Key_Backspace);
    EXPECT_EQ(f.editor.Tags(), QStringList{"a"});
    EXPECT_EQ(f.removed, 1);
    // Not while there is text to delete.
    QTest::keyClicks(&f.Typing(), QStringLiteral("xy"));
    QTest::keyClick(&f.Typing(), Qt::Key_Backspace);
    EXPECT_EQ(f.Typing().text(), "x");
    EXPECT_EQ(f.editor.Tags(), QStringList{"a"});
}

TEST(TagEditor, LeavingTheEditorAcceptsButARefusedTextStaysInSight)
{
    TEditorFixture f({"a"});
    QTest::keyClicks(&f.Typing(), QStringLiteral("zed"));
    // Sent by hand, so the test does not depend on a window system that really moves the focus.
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(&f.Typing(), &out);
    EXPECT_EQ(f.editor.Tags(), (QStringList{"a", "zed"}));
    EXPECT_FALSE(f.Typing().isVisible());

    // Accepting on focus loss has hidden the line edit, so typing must be started again before
    // more keys are sent.
    f.editor.StartTyping();
    // A duplicate of "a" when case is ignored. Unlike a refusal after Return, which clears the
    // line, one on leaving keeps the text, so the user can still correct it.
    QTest::keyClicks(&f.Typing(), QStringLiteral("A"));
    QApplication::sendEvent(&f.Typing(), &out);
    EXPECT_EQ(f.editor.Tags(), (QStringList{"a", "zed"}));
    EXPECT_EQ(f.beeps, 1);
    EXPECT_EQ(f.Typing().text(), "A");
}

TEST(TagEditor, EscapeStopsTypingWithoutStartingAgain)
{
    TEditorFixture f({"a"});
    QTest::keyClicks(&f.Typing(), QStringLiteral("draft"));
    // The draft is dropped rather than accepted, and the line edit is hidden, whereas a comma
    // leaves it open for the next tag.
    QTest::keyClick(&f.Typing(), Qt::Key_Escape);
    EXPECT_FALSE(f.Typing().isVisible());
    EXPECT_EQ(f.editor.Tags(), QStringList{"a"});
}

TEST(TagEditor, CopyAndPasteRoundTripTagsHoldingCommasQuotesAndBlanks)
{
    // One tag for each reason to quote: a separator, a quote character, which is doubled inside
    // the quotes, and a blank, which would split an unquoted text.
    const QStringList tags{"a,b", "say \"hi\"", "two words"};
    TEditorFixture source(tags);
    source.editor.CopyToClipboard();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), R"("a,b","say ""hi""","two words")");

    TEditorFixture target({"first"});
    target.editor.PasteFromClipboard();
    // Pasting appends to the tags already there and does not replace them.
    EXPECT_EQ(target.editor.Tags(), QStringList{"first"} + tags);

    QGuiApplication::clipboard()->setText(QStringLiteral("x,y"));
    TEditorFixture pasted({"a"});
    pasted.editor.PasteFromClipboard();
    EXPECT_EQ(pasted.editor.Tags(), (QStringList{"a", "x", "y"}));

    // Copying left the source untouched, so it still holds its three tags here for the cut to
    // remove.
    source.editor.CutToClipboard();
    EXPECT_TRUE(source.editor.Tags().isEmpty());
}

TEST(TagEditor, ClickingACrossAsksFirstAndTheMenuNamesTheTag)
{
    TEditorFixture f({"alpha", "beta"});
    QWidget* view = f.editor.viewport();
    bool allow = false;
    int asked = -1;
    // Both locals are captured by reference, so the test can change the answer between two clicks
    // without attaching the handler again.
    f.editor.OnRemoveConfirm = [&](TTagEditor*, int index, bool& allowed, const QString&) {
        asked = index;
        allowed = allow;
    };
    // A copy, not a reference, so the cross position stays valid for the second click whatever the
    // editor does to its boxes in between.
    const TTagBox box = f.editor.Model().Boxes()[1];
    const QPoint cross(box.CloseLeft + 1, box.Top + 5);
    Send(view, QEvent::MouseButtonPress, cross, Qt::LeftButton, Qt::LeftButton);
    Send(view, QEvent::MouseButtonRelease, cross, Qt::LeftButton, Qt::NoButton);
    // The handler was asked about index 1, "beta", and its false kept both tags, so the same point
    // still hits the same cross below.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(f.editor.Tags().size(), 2);
    allow = true;
    Send(view, QEvent::MouseButtonPress, cross, Qt::LeftButton, Qt::LeftButton);
    Send(view, QEvent::MouseButtonRelease, cross, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(f.editor.Tags(), QStringList{"alpha"});
    EXPECT_EQ(f.removed, 1);

    // Only "alpha" is left, now at index 0. The handler still answers true, so it would not hold
    // up a removal from the menu.
    const QPoint body = CentreOf(f.editor, 0);
    Send(view, QEvent::MouseButtonPress, body, Qt::RightButton, Qt::RightButton);
    Send(view, QEvent::MouseButtonRelease, body, Qt::RightButton, Qt::NoButton);
    QMenu* menu = f.editor.PopupMenu();
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().front()->text(), "Delete tag \"alpha\"");
    menu->actions().front()->trigger();
    // trigger() runs the action without closing the popup, so the menu is closed here and does not
    // stay open into the next test.
    menu->close();
    EXPECT_TRUE(f.editor.Tags().isEmpty());
    EXPECT_EQ(f.removed, 2);
}

TEST(TagEditor, DraggingTheFirstOfThreeToTheEndMovesIt)
{
    TEditorFixture f({"a", "b", "c"});
    QWidget* view = f.editor.viewport();
    const QPoint from = CentreOf(f.editor, 0);
    const TTagBox& last = f.editor.Model().Boxes()[2];
    // Two pixels beyond the right edge of "c", which makes the drop position 3, behind the last
    // tag. The box is read before the drop changes the order.
    const QPoint end(last.Right() + 2, last.Top + 5);
    Send(view, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    Send(view, QEvent::MouseMove, end, Qt::NoButton, Qt::LeftButton);
    EXPECT_TRUE(f.editor.Dragging());
    EXPECT_EQ(f.editor.CaretPosition(), 3);
    Send(view, QEvent::MouseButtonRelease, end, Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(f.editor.Dragging());
    EXPECT_EQ(f.editor.Tags(), (QStringList{"b", "c", "a"}));

    // Dropped where it already is.
    const QPoint own = CentreOf(f.editor, 1);
    Send(view, QEvent::MouseButtonPress, own, Qt::LeftButton, Qt::LeftButton);
    // Dropping the tag at index 1 at position 1 or 2 gives the same order, so this short move
    // changes nothing.
    Send(view, QEvent::MouseMove, own + QPoint(12, 0), Qt::NoButton, Qt::LeftButton);
    Send(view, QEvent::MouseButtonRelease, own + QPoint(12, 0), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(f.editor.Tags(), (QStringList{"b", "c", "a"}));
}

TEST(TagEditor, AutoHeightGrowsUpToTheMaximumAndThenScrolls)
{
    TTagEditor editor;
    editor.resize(200, 40);
    editor.SetMultiLine(true);
    editor.SetMaxHeight(130);
    editor.SetAutoHeight(true);
    editor.show();
    QStringList tags;
    int lastHeight = 0;
    // The full list is set again on each round with one more tag. The height must follow the
    // content without ever shrinking, until it meets the limit of 130.
    for (int i = 0; i < 12; ++i) {
        tags << QStringLiteral("tag%1").arg(i);
        editor.SetTags(tags);
        const int height = editor.viewport()->height();
        EXPECT_GE(height, lastHeight);
        EXPECT_LE(height, 130);
        EXPECT_EQ(height, std::min(editor.Model().ContentHeight(), 130)) << i;
        lastHeight = height;
    }
    EXPECT_EQ(lastHeight, 130);
    QScrollBar* bar = editor.verticalScrollBar();
    // The scroll range is the part that does not fit: a content height of 168 would give a maximum
    // of 38.
    EXPECT_EQ(bar->maximum(), editor.Model().ContentHeight() - 130);
    EXPECT_EQ(bar->singleStep(), editor.TagHeight());
}
