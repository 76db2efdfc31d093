/*
 * A scrolling control that shows tags as boxes and lets the user type, delete, drag, copy and
 * paste them. m_model holds the tags and their layout in content coordinates; this class turns
 * events into model calls and paints the boxes, shifted by the scroll bar's value. A single line
 * edit inside the viewport serves for typing and is moved, shown and hidden as needed. Changes to
 * the tag list go through TagsChanged, which lays out again before it calls OnChange. Mouse
 * actions are split between press, move and release, which share m_downHit and m_dragging.
 */
#include "ui/uTagEditor.h"

#include "foundation/uTranslate.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionFocusRect>

#include <algorithm>

namespace lm {

// The model measures text through this callable, which asks for the font metrics on each call and
// so follows a change of font. Layout can then be computed without the model knowing the widget.
TTagEditor::TTagEditor(QWidget* parent)
    : QAbstractScrollArea(parent),
      m_model([this](const QString& text) { return fontMetrics().horizontalAdvance(text); })
{
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setMouseTracking(true);
    m_bgColor = palette().color(QPalette::Base);
    m_borderColor = palette().color(QPalette::Shadow);
    m_editorColor = palette().color(QPalette::Base);
    Beep = [] { QApplication::beep(); };

    // A child of the viewport, so its geometry is in viewport coordinates and PlaceEditor must
    // take the scroll value off.
    m_editor = new QLineEdit(viewport());
    m_editor->setObjectName(QStringLiteral("edtTag"));
    m_editor->setFrame(false);
    m_editor->hide();
    // Sends the editor's keys and focus changes through eventFilter, which accepts, cancels or
    // deletes.
    m_editor->installEventFilter(this);

    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("pmTag"));
    m_deleteAction = m_menu->addAction(Translate("Delete"));
    m_deleteAction->setStatusTip(Translate("Deletes the selected tag."));
    m_deleteAction->setToolTip(m_deleteAction->statusTip());
    connect(m_deleteAction, &QAction::triggered, this, [this] {
        // ShowTagMenu stored the index when the menu opened. The menu does not block, so the list
        // may have changed since and the index is checked again.
        const int index = m_deleteAction->data().toInt();
        if (index >= 0 && index < m_model.Tags.size()) {
            DeleteTag(index);
            if (OnTagRemoved)
                OnTagRemoved(this);
        }
    });
    verticalScrollBar()->setSingleStep(m_model.TagHeight);
}

TTagEditor::~TTagEditor()
{
    // The editor goes after this part of the object: its last focus change must not reach us.
    m_editor->removeEventFilter(this);
}

void TTagEditor::SetColour(QColor& field, const QColor& colour)
{
    field = colour;
    viewport()->update();
}

// Runs the same path as an edit by the user, so OnChange is called for tags set by the program
// too.
void TTagEditor::SetTags(const QStringList& tags)
{
    m_model.Tags = tags;
    TagsChanged();
}

void TTagEditor::SetSpacing(int spacing)
{
    m_model.Spacing = spacing;
    Relayout();
}

void TTagEditor::SetTagHeight(int height)
{
    m_model.TagHeight = height;
    verticalScrollBar()->setSingleStep(height);
    Relayout();
}

void TTagEditor::SetMultiLine(bool on)
{
    m_model.MultiLine = on;
    Relayout();
}

void TTagEditor::SetAutoHeight(bool on)
{
    m_autoHeight = on;
    Relayout();
}

void TTagEditor::SetMaxHeight(int height)
{
    m_maxHeight = height;
    Relayout();
}

void TTagEditor::Relayout()
{
    // Setting the height or the scroll range below can resize the viewport and bring resizeEvent
    // back here; the flag stops that recursion.
    if (m_relayingOut)
        return;
    m_relayingOut = true;
    m_model.Layout(viewport()->width(), viewport()->height(), m_editor->sizeHint().height());
    if (m_model.MultiLine && m_autoHeight) {
        // The control grows with its content up to m_maxHeight: content of 120 with a maximum of
        // 80 gives 80, and the rest is scrolled.
        const int client = std::min(m_model.ContentHeight(), m_maxHeight);
        if (client != viewport()->height()) {
            setFixedHeight(client + 2 * frameWidth());
            // The first layout used the old viewport size, so it is repeated for the new one.
            m_model.Layout(viewport()->width(), viewport()->height(), m_editor->sizeHint().height());
        }
    }
    QScrollBar* bar = verticalScrollBar();
    const int page = viewport()->height();
    // Content of 120 in a viewport of 80 scrolls from 0 to 40; content that fits leaves nothing to
    // scroll.
    bar->setRange(0, std::max(0, m_model.ContentHeight() - page));
    bar->setPageStep(page);
    m_relayingOut = false;
    // Comes after the range is set, because a smaller range can lower the scroll value that
    // PlaceEditor subtracts.
    PlaceEditor();
    viewport()->update();
}

void TTagEditor::TagsChanged()
{
    // Layout comes first, so a handler that looks at the control finds it already matching the new
    // tags.
    Relayout();
    if (OnChange)
        OnChange(this);
}

void TTagEditor::PlaceEditor()
{
    const int top = m_model.EditorTop() - verticalScrollBar()->value();
    // Takes what is left of the row, but never a negative width when the viewport is very narrow.
    const int width = std::max(0, viewport()->width() - m_model.EditorLeft() - m_model.Spacing);
    m_editor->setGeometry(m_model.EditorLeft(), top, width, m_editor->sizeHint().height());
}

// Opens an empty editor after the last tag; text still in it is discarded. The colour is set on
// each start so that a change of m_editorColor takes effect.
void TTagEditor::StartTyping()
{
    PlaceEditor();
    QPalette colours = m_editor->palette();
    colours.setColor(QPalette::Base, m_editorColor);
    m_editor->setPalette(colours);
    m_editor->clear();
    m_editor->show();
    m_editor->setFocus(Qt::OtherFocusReason);
    // Just enough scrolling to show the editor.
    QScrollBar* bar = verticalScrollBar();
    // With the editor at 100, 20 high and a spacing of 4, the bottom is 124; a viewport of 80 then
    // scrolls to 44. Setting the value moves the editor through scrollContentsBy.
    const int bottom = m_model.EditorTop() + m_editor->height() + m_model.Spacing;
    if (bottom - bar->value() > viewport()->height())
        bar->setValue(bottom - viewport()->height());
    else if (m_model.EditorTop() < bar->value())
        bar->setValue(m_model.EditorTop() - m_model.Spacing);
}

// Adds the typed text as a tag, then opens a fresh editor if `restart` is set. A refused text
// beeps: with `restart` it is discarded by StartTyping, without it the editor stays open with the
// text. On success OnChange runs before OnTagAdded.
void TTagEditor::AcceptTyping(bool restart)
{
    if (m_model.AddTag(m_editor->text())) {
        // Emptied before it is hidden, so a focus change caused by hiding finds no text to add a
        // second time.
        m_editor->clear();
        m_editor->hide();
        TagsChanged();
        if (OnTagAdded)
            OnTagAdded(this);
    } else {
        if (Beep)
            Beep();
        if (!restart)
            return;
    }
    if (restart)
        StartTyping();
}

void TTagEditor::CancelTyping()
{
    // Cleared first, so that losing the focus does not accept the abandoned text.
    m_editor->clear();
    m_editor->hide();
    setFocus(Qt::OtherFocusReason);
}

// The index must be valid. OnTagRemoved is left to the callers, while OnChange comes from
// TagsChanged.
void TTagEditor::DeleteTag(int index)
{
    m_model.Tags.removeAt(index);
    TagsChanged();
}

void TTagEditor::Clear()
{
    m_model.Tags.clear();
    TagsChanged();
}

void TTagEditor::CopyToClipboard()
{
    QGuiApplication::clipboard()->setText(m_model.DelimitedText());
}

void TTagEditor::CutToClipboard()
{
    // There is no selection: copying and cutting apply to all tags.
    CopyToClipboard();
    Clear();
}

void TTagEditor::PasteFromClipboard()
{
    const QString text = QGuiApplication::clipboard()->text();
    if (!text.isEmpty() && m_model.Paste(text) > 0)
        TagsChanged();
}

// Adds the scroll value because the model knows content coordinates, not viewport ones.
int TTagEditor::HitAt(const QPoint& viewportPoint) const
{
    return m_model.HitTest(viewportPoint.x(), viewportPoint.y() + verticalScrollBar()->value());
}

void TTagEditor::UpdateCursor(int hit)
{
    // The drag cursor stays until EndDrag, whatever lies under the mouse.
    if (m_dragging)
        return;
    if (hit == TagHitEditor)
        viewport()->setCursor(Qt::IBeamCursor);
    else if (hit >= 0)
        viewport()->setCursor(Qt::PointingHandCursor);
    else
        viewport()->setCursor(Qt::ArrowCursor);
}

void TTagEditor::ShowTagMenu(int index, const QPoint& viewportPoint)
{
    m_deleteAction->setText(Translate("Delete tag ") + u'"' + m_model.Tags.at(index) + u'"');
    // popup() returns at once, so the index travels with the action until it is triggered.
    m_deleteAction->setData(index);
    m_menu->popup(viewport()->mapToGlobal(viewportPoint));
}

// Leaves m_downHit alone, as mouseReleaseEvent still needs it to know which tag to move. Losing
// the focus also ends a drag here, without moving anything.
void TTagEditor::EndDrag()
{
    if (!m_dragging)
        return;
    m_dragging = false;
    m_caretPosition = -1;
    viewport()->unsetCursor();
    viewport()->update();
}

void TTagEditor::mousePressEvent(QMouseEvent* event)
{
    // Remembered for the rest of the gesture: a move may start a drag from here, and a release
    // counts as a click only on the same target.
    m_downHit = HitAt(event->position().toPoint());
    m_downPoint = event->position().toPoint();
    if (m_downHit != TagHitEditor)
        setFocus(Qt::MouseFocusReason);
}

void TTagEditor::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    if (!(event->buttons() & Qt::LeftButton)) {
        UpdateCursor(HitAt(point));
        return;
    }
    // Hits from 0 up to TagHitClose are tag indexes; from there on they mean the close button of a
    // tag. A press on a close button thus cannot start a drag.
    const bool onTag = m_downHit >= 0 && m_downHit < TagHitClose;
    if (!m_dragging && onTag &&
        (point - m_downPoint).manhattanLength() >= QApplication::startDragDistance()) {
        m_dragging = true;
        viewport()->setCursor(Qt::DragMoveCursor);
    }
    if (m_dragging) {
        m_caretPosition = m_model.DropPosition(point.x(), point.y() + verticalScrollBar()->value());
        viewport()->update();
    }
}

void TTagEditor::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    if (m_dragging) {
        const int drop = m_model.DropPosition(point.x(), point.y() + verticalScrollBar()->value());
        // Ends the drag before the move, so that the repaint after it shows no drop mark.
        EndDrag();
        if (m_model.MoveTag(m_downHit, drop))
            TagsChanged();
        return;
    }
    const int hit = HitAt(point);
    // Pressing on a tag and letting go on its close button, or the other way round, does nothing.
    if (hit != m_downHit)
        return;
    if (hit == TagHitEditor) {
        StartTyping();
        return;
    }
    if (hit < 0)
        return;
    // Strips the close-button part: both 2 and TagHitClose + 2 give tag 2.
    const int index = hit % TagHitClose;
    const QString tag = m_model.Tags.at(index);
    if (event->button() == Qt::LeftButton && hit >= TagHitClose) {
        if (OnRemoveConfirm) {
            // Starts as a refusal, so a handler must set it to true for the tag to go. Without a
            // handler the tag is deleted at once.
            bool allowed = false;
            OnRemoveConfirm(this, index, allowed, tag);
            if (!allowed)
                return;
        }
        DeleteTag(index);
        if (OnTagRemoved)
            OnTagRemoved(this);
    } else if (event->button() == Qt::LeftButton) {
        if (OnTagClick)
            OnTagClick(this, index, tag);
    } else if (event->button() == Qt::RightButton) {
        ShowTagMenu(index, point);
    }
}

// Handles keys while the control itself has the focus. As there is no selection, Delete without a
// modifier removes all tags and Insert pastes.
void TTagEditor::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        CopyToClipboard();
    } else if (event->matches(QKeySequence::Paste)) {
        PasteFromClipboard();
    } else if (event->matches(QKeySequence::Cut)) {
        CutToClipboard();
    } else if (event->key() == Qt::Key_End) {
        StartTyping();
    } else if (event->key() == Qt::Key_Insert && event->modifiers() == Qt::NoModifier) {
        PasteFromClipboard();
    } else if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::NoModifier) {
        Clear();
    } else if (!event->text().isEmpty() && event->text().front().isPrint()) {
        // The first character opens the editor and is then sent on to it, so it is not lost. It
        // passes through eventFilter, so EditorKey's rules for ignored and accepting characters
        // hold for it too.
        StartTyping();
        QKeyEvent forwarded(QEvent::KeyPress, event->key(), event->modifiers(), event->text());
        QApplication::sendEvent(m_editor, &forwarded);
    } else {
        QAbstractScrollArea::keyPressEvent(event);
    }
}

// Returns true for a key that is used up here, false for one the line edit should handle itself.
bool TTagEditor::EditorKey(QKeyEvent* event)
{
    const bool empty = m_editor->text().isEmpty();
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        AcceptTyping(true);
        return true;
    case Qt::Key_Escape:
        CancelTyping();
        return true;
    case Qt::Key_Backspace:
        // Backspace is taken over only in an empty editor, where it removes the last tag;
        // OnRemoveConfirm is not asked.
        if (!empty || m_model.Tags.isEmpty())
            return false;
        DeleteTag(int(m_model.Tags.size()) - 1);
        if (OnTagRemoved)
            OnTagRemoved(this);
        PlaceEditor();
        return true;
    default:
        break;
    }
    const QString text = event->text();
    // Arrow and function keys carry no text and go to the line edit.
    if (text.size() != 1)
        return false;
    // Tested before the accept characters, so a character that is to be ignored never tries to add
    // a tag.
    if (m_model.IgnoresChar(text.front(), empty))
        return true;
    if (m_model.IsAcceptChar(text.front())) {
        AcceptTyping(true);
        return true;
    }
    return false;
}

bool TTagEditor::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_editor) {
        if (event->type() == QEvent::KeyPress)
            return EditorKey(static_cast<QKeyEvent*>(event));
        // A hidden editor has already been accepted or cancelled, so its focus change is passed
        // over.
        if (event->type() == QEvent::FocusOut && m_editor->isVisible()) {
            // Leaving accepts; a refused text stays where the user can see it.
            if (m_editor->text().isEmpty())
                m_editor->hide();
            else
                AcceptTyping(false);
        }
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

void TTagEditor::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
    // Escape hands the focus back to the control to stop typing, not to start it again.
    if (event->reason() != Qt::OtherFocusReason)
        StartTyping();
}

void TTagEditor::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    EndDrag();
    viewport()->update();
}

void TTagEditor::scrollContentsBy(int, int)
{
    // The editor is a real child widget and must be moved along. The distances are not needed,
    // since its place is computed from the scroll value.
    PlaceEditor();
    viewport()->update();
}

void TTagEditor::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    Relayout();
}

bool TTagEditor::viewportEvent(QEvent* event)
{
    // Tag widths depend on the font, so new boxes are needed and not just a repaint.
    if (event->type() == QEvent::FontChange)
        Relayout();
    return QAbstractScrollArea::viewportEvent(event);
}

void TTagEditor::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    const QRect client = viewport()->rect();
    painter.fillRect(client, m_bgColor);
    painter.setPen(m_borderColor);
    // The outline covers one pixel more than the given width and height, hence the smaller
    // rectangle.
    painter.drawRect(client.adjusted(0, 0, -1, -1));
    // Keeps scrolled tags off the border and the focus frame.
    painter.setClipRect(client.adjusted(3, 3, -3, -3));

    const int scroll = verticalScrollBar()->value();
    const int height = m_model.ActualTagHeight();
    const int spacing = m_model.Spacing;
    const QFontMetrics metrics = fontMetrics();
    for (int i = 0; i < int(m_model.Boxes().size()); ++i) {
        const TTagBox& box = m_model.Boxes()[i];
        const QRect rect(box.Left, box.Top - scroll, box.Width, height);
        painter.fillRect(rect, m_tagBgColor);
        painter.setPen(m_tagBorderColor);
        painter.drawRect(rect.adjusted(0, 0, -1, -1));
        const QRect textRect = rect.adjusted(spacing, 0, 0, 0);
        painter.setPen(m_textColor);
        painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         metrics.elidedText(m_model.BoxText(i), Qt::ElideRight, textRect.width()));
    }

    if (m_dragging && m_caretPosition >= 0 && !m_model.Boxes().empty()) {
        const auto& boxes = m_model.Boxes();
        // A position equal to the number of boxes means after the last tag. With a spacing of 4,
        // the mark stands 2 pixels left of the box it would precede, or 2 right of the last one.
        const bool end = m_caretPosition >= int(boxes.size());
        const TTagBox& box = boxes[end ? boxes.size() - 1 : m_caretPosition];
        const int x = end ? box.Right() + spacing / 2 : box.Left - spacing / 2;
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawLine(x, box.Top - scroll, x, box.Top - scroll + height - 1);
    }

    if (hasFocus()) {
        // The focus frame lies 2 pixels inside the edge, outside the clip of 3, and would not show
        // with clipping on.
        painter.setClipping(false);
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.rect = client.adjusted(2, 2, -2, -2);
        option.backgroundColor = Qt::white;
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
}

} // namespace lm
