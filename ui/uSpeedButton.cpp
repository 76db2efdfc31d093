/*
 * Paints buttons from a PNG image and a caption, and lets the speed button fold a group box. Once
 * SetGroupBox has given it a box, a click runs SetCollapsed, which resizes the box, shifts other
 * group boxes and resizes the containers out to the window or a scroll area's content. No flag
 * stores the folded state: IsCollapsed reads it from the heights of box and button. Both button
 * classes let the style draw the panel and then share DrawGlyphAndCaption.
 */
#include "ui/uSpeedButton.h"

#include "ui/uForm.h"
#include "ui/uLayoutLock.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>
#include <QStyleOptionToolButton>
#include <QStylePainter>

#include <vector>

namespace lm {

namespace {

// Both are dynamic properties, so they can be put on a widget of whatever class.
constexpr const char* kFrameProperty = "lmFrame";
constexpr const char* kSavedFocusProperty = "lmSavedFocusPolicy";
constexpr int kMargin = 4;
constexpr int kSpacing = 4;

enum class TToggleImage { btnCollapsed, btnExpanded, btnTransient };

// The toggle's three images: an arrow to the right (folded), down (open) and between (pressed).
void DrawToggleImage(QPainter& painter, const QRect& area, TToggleImage image, const QColor& color)
{
    const QPointF c = QRectF(area).center();
    const qreal r = 4;
    QPainterPath arrow;
    switch (image) {
    case TToggleImage::btnCollapsed:
        arrow.moveTo(c.x() - r / 2, c.y() - r);
        arrow.lineTo(c.x() + r / 2 + 1, c.y());
        arrow.lineTo(c.x() - r / 2, c.y() + r);
        break;
    case TToggleImage::btnExpanded:
        arrow.moveTo(c.x() - r, c.y() - r / 2);
        arrow.lineTo(c.x() + r, c.y() - r / 2);
        arrow.lineTo(c.x(), c.y() + r / 2 + 1);
        break;
    case TToggleImage::btnTransient:
        arrow.moveTo(c.x() + r / 2, c.y() - r / 2);
        arrow.lineTo(c.x() + r / 2, c.y() + r / 2);
        arrow.lineTo(c.x() - r / 2, c.y() + r / 2);
        break;
    }
    arrow.closeSubpath();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(arrow, color);
}

// Where a glyph and caption go: the glyph left (or centred without a caption), the caption after it.
struct TGlyphLayout
{
    QPoint Glyph;
    QRect Caption;
};

TGlyphLayout LayoutGlyph(const QRect& client, QSize glyph, bool hasCaption, bool square)
{
    TGlyphLayout layout;
    const int top = client.top() + (client.height() - glyph.height()) / 2;
    if (!hasCaption) {
        layout.Glyph = QPoint(client.left() + (client.width() - glyph.width()) / 2, top);
        return layout;
    }
    // A square glyph gets its top offset as its left one too. In a client area at 0, 0 of height
    // 30, a 16 by 16 glyph has top 7 and so left 7 instead of 4, and the caption starts at 7 + 16
    // + 4 = 27.
    const int left = square ? top : client.left() + kMargin;
    layout.Glyph = QPoint(left, top);
    // A null image has an empty size, so the caption then starts at the margin with no gap before
    // it.
    const int captionLeft = left + glyph.width() + (glyph.isEmpty() ? 0 : kSpacing);
    layout.Caption = QRect(captionLeft, client.top(), client.right() - captionLeft, client.height());
    return layout;
}

void DrawGlyphAndCaption(QPainter& painter, const QWidget& button, const QRect& client, const QImage& png,
                         TPngOptions options, bool square, const QString& caption)
{
    const TGlyphLayout layout = LayoutGlyph(client, png.size(), !caption.isEmpty(), square);
    if (!png.isNull())
        painter.drawImage(layout.Glyph, button.isEnabled() ? png : DisabledGlyph(png, options));
    if (!caption.isEmpty())
        button.style()->drawItemText(&painter, layout.Caption,
                                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic,
                                     button.palette(), button.isEnabled(), caption, QPalette::ButtonText);
}

} // namespace

void MarkAsFrame(QWidget* widget)
{
    widget->setProperty(kFrameProperty, true);
}

bool IsFrame(const QWidget* widget)
{
    // An unmarked widget has no such property; the invalid value reads as false.
    return widget->property(kFrameProperty).toBool();
}

TSpeedButton::TSpeedButton(QWidget* parent) : QToolButton(parent)
{
    // Connected in the constructor, so directly connected handlers added later find the box
    // already folded or opened. Without a box a click changes nothing here.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_groupBox)
            SetCollapsed(!IsCollapsed());
    });
}

void TSpeedButton::SetPngImage(const QImage& image)
{
    // Changing the image through GetPngImage's reference schedules no repaint; this setter does.
    m_png = image;
    update();
}

void TSpeedButton::SetSquareGlyph(bool value)
{
    if (value == m_squareGlyph)
        return;
    m_squareGlyph = value;
    update();
}

void TSpeedButton::SetPngOptions(TPngOptions options)
{
    if (options == m_pngOptions)
        return;
    m_pngOptions = options;
    update();
}

void TSpeedButton::SetGroupBox(QGroupBox* box)
{
    if (box == m_groupBox)
        return;
    m_groupBox = box;
    // The box should be open at this point: the height of a folded box would be taken as its open
    // height. Passing null keeps the old ExpandedHeight.
    if (box)
        ExpandedHeight = box->height();
    update();
}

bool TSpeedButton::IsCollapsed() const
{
    // Folding gives the box exactly the button's height, so equal heights count as folded.
    return m_groupBox && m_groupBox->height() <= height();
}

void TSpeedButton::SetCollapsed(bool value)
{
    if (!m_groupBox || value == IsCollapsed())
        return;
    // Called before anything is measured, so a handler can still set ExpandedHeight for this
    // toggle.
    if (OnToggling)
        OnToggling(this);
    QGroupBox* box = m_groupBox;
    const bool opening = !value;
    // Worked out while the box still has its old height; the same change then applies to each
    // container below.
    const int change = CollapseChange(opening, box->height(), ExpandedHeight, height());

    // The forms and frames around the box, from the innermost outwards; a scroll area's content
    // is the last, as the area scrolls rather than grows.
    std::vector<QWidget*> containers;
    // A widget in between that is neither marked as a frame nor the last is passed over: it keeps
    // its size and its group boxes stay put.
    for (QWidget* w = box->parentWidget(); w; w = w->parentWidget()) {
        const bool last = w->isWindow() || IsScrollContent(w);
        if (last || IsFrame(w))
            containers.push_back(w);
        if (last)
            break;
    }
    TLayoutLock lock(box->window());
    for (QWidget* container : containers) {
        // The box may sit several levels down, so its top is mapped into the container, whose
        // children's rectangles use the same coordinates.
        const int boxTop = box->mapTo(container, QPoint(0, 0)).y();
        TCollapseContainer geometry{container->height(), boxTop, {}};
        // Direct children only, and not a group box that contains the folding one, as it must not
        // move away with the boxes around it. The order matches geometry.GroupBoxes, by which the
        // new rectangles are handed back.
        std::vector<QGroupBox*> others;
        for (QObject* child : container->children())
            if (auto* other = qobject_cast<QGroupBox*>(child);
                other && other != box && !other->isAncestorOf(box)) {
                others.push_back(other);
                geometry.GroupBoxes.push_back(other->geometry());
            }
        std::vector<TCollapseContainer> one{geometry};
        ApplyCollapseChange(one, change);
        GrowHeight(container, change);
        for (size_t i = 0; i < others.size(); ++i)
            others[i]->setGeometry(one.front().GroupBoxes[i]);
        container->update();
    }
    // From here on IsCollapsed gives the new state, which the repaint and OnToggled rely on.
    box->resize(box->width(), opening ? ExpandedHeight : height());
    // While a screen reader is active, the focus policies inside the box are left as they are.
    if (!TLmForm::ScreenReaderActive())
        SetTabStops(opening);
    update();
    if (OnToggled)
        OnToggled(this);
}

void TSpeedButton::SetTabStops(bool on)
{
    for (QWidget* control : m_groupBox->findChildren<QWidget*>()) {
        // The toggle stays reachable, so that a folded box can be opened again.
        if (control == this)
            continue;
        if (on) {
            // A control that took no focus before the fold has no saved policy and so stays
            // without one. Setting an invalid value removes the property, so the next fold saves
            // afresh.
            const QVariant saved = control->property(kSavedFocusProperty);
            if (saved.isValid()) {
                control->setFocusPolicy(Qt::FocusPolicy(saved.toInt()));
                control->setProperty(kSavedFocusProperty, QVariant());
            }
        } else if (control->focusPolicy() != Qt::NoFocus) {
            // Controls already at NoFocus are skipped above, so folding twice cannot overwrite a
            // saved policy with NoFocus.
            control->setProperty(kSavedFocusProperty, int(control->focusPolicy()));
            control->setFocusPolicy(Qt::NoFocus);
        }
    }
}

void TSpeedButton::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    if (m_groupBox)
        PaintToggle(painter);
    else
        PaintGlyphButton(painter);
}

void TSpeedButton::PaintToggle(QPainter& painter)
{
    // Pressed or checked comes first, so the in-between arrow shows whichever state the box is in.
    const TToggleImage image = isDown() || isChecked() ? TToggleImage::btnTransient
                               : IsCollapsed()         ? TToggleImage::btnCollapsed
                                                       : TToggleImage::btnExpanded;
    DrawToggleImage(
        painter, rect(), image,
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
}

void TSpeedButton::PaintGlyphButton(QPainter& painter)
{
    QStyleOptionToolButton option;
    initStyleOption(&option);
    // The style would draw icon and text itself; with both cleared it draws just the panel, and
    // the caption is not painted twice.
    option.icon = QIcon();
    option.text.clear();
    style()->drawComplexControl(QStyle::CC_ToolButton, &option, &painter, this);
    DrawGlyphAndCaption(painter, *this, rect(), m_png, m_pngOptions, m_squareGlyph, text());
}

TBitBtn::TBitBtn(QWidget* parent) : QPushButton(parent) {}

void TBitBtn::SetPngImage(const QImage& image)
{
    m_png = image;
    update();
}

void TBitBtn::SetFlat(bool value)
{
    if (value == m_flat)
        return;
    m_flat = value;
    update();
}

void TBitBtn::SetVertical(bool value)
{
    if (value == m_vertical)
        return;
    m_vertical = value;
    update();
}

void TBitBtn::SetPngOptions(TPngOptions options)
{
    if (options == m_pngOptions)
        return;
    m_pngOptions = options;
    update();
}

void TBitBtn::paintEvent(QPaintEvent* event)
{
    // Without an image the standard look applies, so m_flat and m_vertical take effect only once
    // an image is set.
    if (m_png.isNull()) {
        QPushButton::paintEvent(event);
        return;
    }
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const bool focusRect = DrawsFocusRect(isDefault(), hasFocus(), m_flat);
    // Clearing the state also keeps the style's own focus look out of the bevel drawn from this
    // option.
    if (!focusRect)
        option.state &= ~QStyle::State_HasFocus;
    if (m_flat) {
        // The toolbar button's look: a panel only while hot or pressed.
        QStyleOptionToolButton tool;
        // Copies the common part of the option, such as state, rectangle and palette, from the
        // push button's option.
        tool.QStyleOption::operator=(option);
        tool.state |= QStyle::State_AutoRaise;
        if (isDown())
            tool.state |= QStyle::State_Sunken;
        if (tool.state & (QStyle::State_MouseOver | QStyle::State_Sunken))
            style()->drawPrimitive(QStyle::PE_PanelButtonTool, &tool, &painter, this);
    } else {
        style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, this);
    }
    QRect client = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    // Glyph and caption move together by one pixel while pressed; the focus frame below is
    // computed apart and stays in place.
    if (isDown())
        client.translate(1, 1);
    // m_vertical is passed as `square`: it changes the glyph's left offset, and the caption still
    // stands to the right of the glyph.
    DrawGlyphAndCaption(painter, *this, client, m_png, m_pngOptions, m_vertical, text());
    if (focusRect) {
        QStyleOptionFocusRect frame;
        frame.QStyleOption::operator=(option);
        frame.rect = style()->subElementRect(QStyle::SE_PushButtonFocusRect, &option, this);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &frame, &painter, this);
    }
}

} // namespace lm
