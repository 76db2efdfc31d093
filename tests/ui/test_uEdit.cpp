/*
 * Drives the edit, memo, scroll box and link label widgets with synthesized mouse, key, focus and
 * hover events and checks the state a user would notice. Each test builds its own widgets, so
 * nothing carries over through them. The clipboard, the focus and the application palette are
 * shared by the whole process, so tests seed the clipboard themselves and read palette colours at
 * the moment of comparing. The widgets need a live QApplication before a test body starts.
 */
#include "ui/uEdit.h"
#include "ui/uHLink.h"
#include "ui/uLayoutLock.h"
#include "ui/uMemo.h"
#include "ui/uScrollBox.h"

#include <QApplication>
#include <QClipboard>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace lm;

namespace {

// Asks the style, with the edit itself as context, which character it paints for hidden text, so
// the checks see what is drawn and not just what the edit remembers. The hint is an int, hence the
// comparison with mask.unicode().
int MaskOf(const QLineEdit& edit)
{
    return edit.style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, &edit);
}

} // namespace

TEST(Edit, ConcealOffThenOnRestoresTheDesignedMaskCharacter)
{
    // Two different masks, so an edit that came back with one fixed character would fail for at
    // least one of them.
    for (QChar mask : {QChar(u'*'), QChar(u'\u2022')}) {
        TTntEdit edit;
        edit.SetPasswordChar(mask);
        edit.WriteText(QStringLiteral("abc"));
        EXPECT_EQ(edit.echoMode(), QLineEdit::Password);
        EXPECT_EQ(MaskOf(edit), mask.unicode());
        edit.SetConcealed(false);
        EXPECT_EQ(edit.echoMode(), QLineEdit::Normal);
        EXPECT_EQ(edit.displayText(), "abc");
        // While the text is revealed the mask reads as null, so the character needed for the way
        // back has to be kept apart from the current one.
        EXPECT_TRUE(edit.PasswordChar().isNull());
        edit.SetConcealed(true);
        EXPECT_EQ(edit.echoMode(), QLineEdit::Password);
        EXPECT_EQ(MaskOf(edit), mask.unicode());
        // Three characters were written, so three mask characters are shown, while ReadText still
        // gives the real text.
        EXPECT_EQ(edit.displayText(), QString(3, mask));
        EXPECT_EQ(edit.ReadText(), "abc");
        // Once ReadText has returned, no read may still be counted.
        EXPECT_EQ(edit.OwnReadCount, 0);
    }
}

TEST(Edit, AConcealedEditGivesItsTextToNoCopySelectionOrInputMethod)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    // A known value goes in first: if any copy below got through, it would replace "before".
    clipboard->setText(QStringLiteral("before"));
    // Not every platform has a primary selection; where there is none, the checks on it are
    // skipped.
    const bool selections = clipboard->supportsSelection();
    // The X11 run exists for the primary selection; there it must be checked.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        ASSERT_TRUE(selections);
    }
    if (selections)
        clipboard->setText(QStringLiteral("before"), QClipboard::Selection);

    TTntEdit edit;
    edit.SetPasswordChar(u'\u2022');
    edit.WriteText(QStringLiteral("hunter2"));
    edit.show();
    edit.setFocus();
    edit.selectAll();
    // The slot and the keyboard shortcut are separate ways to copy, so both are tried on the fully
    // selected text.
    edit.copy();
    QTest::keyClick(&edit, Qt::Key_C, Qt::ControlModifier);
    // A double click selects; the release is what offers the selection to X11.
    QTest::mouseDClick(&edit, Qt::LeftButton);
    QTest::mouseRelease(&edit, Qt::LeftButton);
    EXPECT_EQ(clipboard->text(), "before");
    if (selections) {
        EXPECT_EQ(clipboard->text(QClipboard::Selection), "before");
    }
    // A drag would carry the selected text out of the edit just as a copy does.
    EXPECT_FALSE(edit.dragEnabled());

    const Qt::InputMethodHints secret = Qt::ImhSensitiveData | Qt::ImhNoPredictiveText;
    // Masking with just these flags ignores other hints the edit may carry. Concealed, all three
    // must be set; after the reveal below, ImhHiddenText must go and the other two must stay.
    EXPECT_EQ(edit.inputMethodHints() & (secret | Qt::ImhHiddenText), secret | Qt::ImhHiddenText);
    // These four queries would hand over the text itself. An invalid variant also converts to an
    // empty string, so a refused answer and an empty one both pass.
    for (Qt::InputMethodQuery query :
         {Qt::ImSurroundingText, Qt::ImCurrentSelection, Qt::ImTextBeforeCursor, Qt::ImTextAfterCursor})
        EXPECT_EQ(edit.inputMethodQuery(query).toString(), "") << query;

    // Revealed, it behaves as a plain edit, but input methods still must not learn it.
    edit.SetConcealed(false);
    EXPECT_EQ(edit.inputMethodQuery(Qt::ImSurroundingText).toString(), "hunter2");
    EXPECT_EQ(edit.inputMethodHints() & (secret | Qt::ImhHiddenText), secret);
    edit.selectAll();
    edit.copy();
    EXPECT_EQ(clipboard->text(), "hunter2");
    if (selections) {
        // The same double click now does fill the primary selection.
        QTest::mouseDClick(&edit, Qt::LeftButton);
        QTest::mouseRelease(&edit, Qt::LeftButton);
        EXPECT_EQ(clipboard->text(QClipboard::Selection), "hunter2");
    }

    // An edit that never had a mask must not get the sensitive hints, or ordinary fields would
    // lose word prediction.
    TTntEdit plain;
    EXPECT_EQ(plain.inputMethodHints() & secret, Qt::ImhNone);
}

TEST(Edit, BorderlessEditDropsItsFrameAndLowersItsText)
{
    TTntEdit edit;
    edit.SetBorderStyle(TBorderStyle::bsNone);
    EXPECT_FALSE(edit.hasFrame());
    EXPECT_EQ(edit.textMargins().top(), 3);
    edit.SetBorderStyle(TBorderStyle::bsSingle);
    EXPECT_TRUE(edit.hasFrame());
    // QMargins() is zero on all four sides, so bringing the border back must also take away the 3
    // pixels that lowered the text.
    EXPECT_EQ(edit.textMargins(), QMargins());
}

TEST(Memo, DraggingTheGrip40PixelsDownGrowsMemoAndFormAndMovesTheControlsBelow)
{
    QWidget form;
    // The form has a fixed size, so a plain resize would be held at 300. Growing to 340 means its
    // size limits have to move as well.
    form.setFixedSize(300, 300);
    auto* memo = new TTntMemo(&form);
    // The memo covers rows 10 to 109. The button at y 120 lies wholly under it and has to move;
    // the one at y 10 stands next to it and must stay.
    memo->setGeometry(10, 10, 200, 100);
    memo->Resizable = true;
    auto* below = new QPushButton(&form);
    below->setGeometry(10, 120, 80, 24);
    auto* beside = new QPushButton(&form);
    beside->setGeometry(220, 10, 60, 24);
    int reported = 0;
    bool lockedMeanwhile = false;
    // The lock lasts only as long as the resize, so it has to be sampled inside the callback. The
    // changes are added up, so a step reported twice would show as more than 40.
    memo->OnResize = [&](TTntMemo*, int change) {
        reported += change;
        lockedMeanwhile = IsLayoutLocked(&form);
    };
    form.show();

    QWidget* viewport = memo->viewport();
    // The memo's height follows the pointer: the bottom edge, taken in the grip, goes to 140.
    const QPoint grip = viewport->mapFrom(memo, QPoint(100, 96));
    // Mouse events go to the viewport, whose origin can differ from the memo's by the frame, so
    // points chosen in memo coordinates are mapped first.
    const QPoint to = viewport->mapFrom(memo, QPoint(100, 140));
    QTest::mousePress(viewport, Qt::LeftButton, {}, grip);
    EXPECT_TRUE(memo->Dragging());
    // A move changes no button but happens while one is held: NoButton is the button of the event,
    // LeftButton the state during it.
    QMouseEvent move(QEvent::MouseMove, QPointF(to), viewport->mapToGlobal(QPointF(to)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);

    // The pointer ends at 140 in a memo 100 high, a change of 40. The form goes from 300 to 340
    // and the button below from 120 to 160 by that same amount.
    EXPECT_EQ(memo->height(), 140);
    EXPECT_EQ(form.height(), 340);
    EXPECT_EQ(below->y(), 160);
    EXPECT_EQ(beside->y(), 10);
    EXPECT_EQ(reported, 40);
    EXPECT_TRUE(lockedMeanwhile);
    EXPECT_FALSE(IsLayoutLocked(&form));
    EXPECT_FALSE(memo->Dragging());
}

TEST(Memo, TabbingIntoAMemoLeavesTheScrollBoxWhereItWas)
{
    TScrollBox box;
    box.resize(200, 100);
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    auto* first = new QPushButton(QStringLiteral("first"));
    layout->addWidget(first);
    // The spacing puts the memo far outside the 100 pixel high box. A box that followed the focus
    // would have to scroll, and the value compared below would change.
    layout->addSpacing(400);
    auto* memo = new TTntMemo;
    memo->setFixedHeight(60);
    layout->addWidget(memo);
    layout->addSpacing(400);
    auto* last = new QPushButton(QStringLiteral("last"));
    layout->addWidget(last);
    box.setWidget(content);
    box.show();
    // Focus changes by key need a window that is really up and active, so the test waits for it
    // before setting the focus.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    box.activateWindow();
    first->setFocus();

    const int before = box.verticalScrollBar()->value();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // The scroll position says something only if the Tab really reached the memo, so a miss ends
    // the test here.
    ASSERT_EQ(QApplication::focusWidget(), memo);
    EXPECT_EQ(box.verticalScrollBar()->value(), before);
    // The skip made for this Tab must be used up by now; one left over would swallow the scrolling
    // that the next Tab needs.
    EXPECT_EQ(box.PendingSkips(), 0);
    // Leaving the memo by Tab still brings the next control into view.
    QTest::keyClick(memo, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), last);
    EXPECT_GT(box.verticalScrollBar()->value(), before);
    // A click into the memo leaves no skip behind for a later Tab.
    memo->setFocus(Qt::MouseFocusReason);
    EXPECT_EQ(box.PendingSkips(), 0);
}

TEST(HLink, LinkTextsShowAsLinksShortenedToTheWidth)
{
    TLabel label;
    label.resize(120, 20);
    label.show();
    label.SetLink(QStringLiteral("www.example.com"));
    EXPECT_TRUE(label.ShowsLink());
    EXPECT_EQ(label.cursor().shape(), Qt::PointingHandCursor);
    // Compared with the application's palette, not a fixed colour, so the check holds under any
    // theme.
    EXPECT_EQ(label.palette().color(QPalette::WindowText), QGuiApplication::palette().color(QPalette::Link));

    // Going back to plain text has to undo the pointer and the colour too, not just replace the
    // text.
    label.SetLink(QStringLiteral("just a note"));
    EXPECT_FALSE(label.ShowsLink());
    EXPECT_EQ(label.text(), "just a note");
    EXPECT_EQ(label.cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(label.palette().color(QPalette::WindowText),
              QGuiApplication::palette().color(QPalette::WindowText));

    const QString longLink =
        QStringLiteral("https://accounts.example.com/very/long/path/to/the/sign-in/page.html");
    label.SetLink(longLink);
    const QString narrow = label.text();
    EXPECT_TRUE(narrow.contains(QLatin1String(".../"))) << narrow.toStdString();
    // Widening must bring the whole address back, so the label has to keep the full link apart
    // from the shortened text it shows. Back at 120 pixels, the result must equal the first
    // shortening, not a shortening of a shortening.
    label.resize(2000, 20);
    EXPECT_EQ(label.text(), longLink);
    label.resize(120, 20);
    EXPECT_EQ(label.text(), narrow);

    // Underlined only while the mouse is over it.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    // sendEvent delivers at once, so the font can be checked without a real pointer over the
    // label.
    QApplication::sendEvent(&label, &enter);
    EXPECT_TRUE(label.font().underline());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&label, &leave);
    EXPECT_FALSE(label.font().underline());
}

TEST(HLink, AClickHandsTheAddressToTheHandlerFirst)
{
    TLabel label;
    label.resize(300, 20);
    label.SetLink(QStringLiteral("tel:5551234"));
    QString seen;
    // The handler gets the address by reference and runs before the opener, so what it leaves in
    // link is what the label goes on to open.
    label.OnOpenLink = [&](TLabel*, QString& link) {
        seen = link;
        // An address the link opener refuses, so the test starts nothing.
        link = QStringLiteral("-refused");
    };
    QTest::mouseClick(&label, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(seen, "tel:5551234");

    // Cleared so that the address from the first click can't pass for a second call of the
    // handler.
    seen.clear();
    label.SetLink(QStringLiteral("no link here"));
    QTest::mouseClick(&label, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(seen.isEmpty());

    // The static text fills its background only while it shows a link, so changing to plain text
    // must turn the fill off again.
    TStaticText text;
    text.SetLink(QStringLiteral("www.example.com"));
    EXPECT_TRUE(text.autoFillBackground());
    text.SetLink(QStringLiteral("plain"));
    EXPECT_FALSE(text.autoFillBackground());
}
