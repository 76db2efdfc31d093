/*
 * Tints the linked edit's background while the mouse is over the button. Enter, leave and move
 * events all end in UpdateTint, which lets m_tint pick the colour and sets the palette only when
 * it returns one. The link is tested on each call because the edit may be gone by then.
 */
#include "ui/uSpeedButtonEx.h"

#include <QMouseEvent>

namespace lm {

TSpeedButtonEx::TSpeedButtonEx(QWidget* parent) : TSpeedButton(parent)
{
    setMouseTracking(true);
}

void TSpeedButtonEx::SetLinkedEdit(TTntEdit* edit)
{
    m_linkedEdit = edit;
    // Drops the colour saved from the previous edit.
    m_tint = TEditTint();
}

QString TSpeedButtonEx::LinkedText() const
{
    if (m_linkedEdit)
        return m_linkedEdit->ReadText();
    return m_linkedMemo ? m_linkedMemo->toPlainText() : QString();
}

void TSpeedButtonEx::UpdateTint(bool mouseOver)
{
    if (!m_linkedEdit)
        return;
    const bool borderless = m_linkedEdit->BorderStyle() == TBorderStyle::bsNone;
    QPalette palette = m_linkedEdit->palette();
    if (const std::optional<QColor> color =
            m_tint.Update(mouseOver, borderless, palette.color(QPalette::Base))) {
        palette.setColor(QPalette::Base, *color);
        m_linkedEdit->setPalette(palette);
    }
}

void TSpeedButtonEx::enterEvent(QEnterEvent* event)
{
    TSpeedButton::enterEvent(event);
    UpdateTint(true);
}

void TSpeedButtonEx::leaveEvent(QEvent* event)
{
    TSpeedButton::leaveEvent(event);
    UpdateTint(false);
}

void TSpeedButtonEx::mouseMoveEvent(QMouseEvent* event)
{
    TSpeedButton::mouseMoveEvent(event);
    // While a button is held down, moves outside the rectangle still arrive here.
    UpdateTint(rect().contains(event->position().toPoint()));
}

} // namespace lm
