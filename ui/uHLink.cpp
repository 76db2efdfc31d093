/*
 * Shows a text either as a clickable link or as it stands, as SetLink decides through IsLinkText.
 * The result is kept in m_showsLink, which the mouse and resize handlers check before they
 * underline, shorten or open anything. A click ends in the subclass's OpenLink, and LinkShown
 * tells the subclass which of the two looks applies.
 */
#include "ui/uHLink.h"

#include "foundation/VqWeb.h"
#include "foundation/uContact.h"
#include "ui/uEditRules.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPalette>

namespace lm {

TLinkLabel::TLinkLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
}

void TLinkLabel::SetLink(const QString& text)
{
    if (text == m_link)
        return;
    m_link = text;
    m_showsLink = IsLinkText(m_link);
    QPalette palette = this->palette();
    const QPalette system = QGuiApplication::palette();
    // The colour comes from the application palette, since the label's own WindowText may still
    // hold the link colour of the text before.
    palette.setColor(QPalette::WindowText, system.color(m_showsLink ? QPalette::Link : QPalette::WindowText));
    setPalette(palette);
    setCursor(m_showsLink ? Qt::PointingHandCursor : Qt::ArrowCursor);
    SetUnderline(false);
    LinkShown(m_showsLink);
    if (m_showsLink)
        Shorten();
    else
        setText(m_link);
}

// Starts from the full m_link each time, so widening the label brings back what an earlier call
// cut off. "tel:12345" is shown as "12345".
void TLinkLabel::Shorten()
{
    // A phone number reads as the number; "tel:" is only where the click goes.
    static constexpr QLatin1StringView kPhone("tel:");
    const QString shown = m_link.startsWith(kPhone, Qt::CaseInsensitive) ? m_link.mid(kPhone.size()) : m_link;
    setText(ShortenURLToWidth(shown, fontMetrics(), contentsRect().width()));
}

void TLinkLabel::SetUnderline(bool on)
{
    QFont font = this->font();
    font.setUnderline(on);
    setFont(font);
}

void TLinkLabel::enterEvent(QEnterEvent* event)
{
    if (m_showsLink)
        SetUnderline(true);
    QLabel::enterEvent(event);
}

void TLinkLabel::leaveEvent(QEvent* event)
{
    if (m_showsLink)
        SetUnderline(false);
    QLabel::leaveEvent(event);
}

void TLinkLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    if (m_showsLink)
        Shorten();
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    if (m_showsLink && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        OpenLink();
}

void TLabel::OpenLink()
{
    // The handler edits this copy, so its change holds for this click only and m_link keeps the
    // address.
    QString link = Link();
    if (OnOpenLink)
        OnOpenLink(this, link);
    OpenURL(link);
}

TStaticText::TStaticText(QWidget* parent) : TLinkLabel(parent)
{
    // The base constructor doesn't call LinkShown, so the look without a link is set here.
    LinkShown(false);
}

void TStaticText::OpenLink()
{
    OpenURL(Link());
}

void TStaticText::LinkShown(bool shown)
{
    setAutoFillBackground(shown);
}

} // namespace lm
