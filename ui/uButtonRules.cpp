/*
 * Works out the button controls' geometry, glyph pixels and colours from plain values, without
 * touching a widget. The height change is signed, so one routine applies both folding and opening
 * to the enclosing containers. Only the edit tint keeps state between calls: the colour it
 * replaced, held until it is given back.
 */
#include "ui/uButtonRules.h"

namespace lm {

int CollapseChange(bool opening, int boxHeight, int expandedHeight, int buttonHeight)
{
    // With an open height of 200 and both button and folded box at 25, opening gives 200 - 25 =
    // 175 and folding -(200 - 25) = -175, so the two cancel out.
    return opening ? expandedHeight - boxHeight : -(expandedHeight - buttonHeight);
}

void ApplyCollapseChange(std::vector<TCollapseContainer>& containers, int change)
{
    for (TCollapseContainer& container : containers) {
        container.Height += change;
        for (QRect& box : container.GroupBoxes)
            if (box.top() > container.BoxTop)
                box.translate(0, change);
    }
}

QImage DisabledGlyph(const QImage& glyph, TPngOptions options)
{
    if (glyph.isNull() || !options)
        return glyph;
    // Colours in this format are not premultiplied by alpha, so halving alpha below leaves red,
    // green and blue as they are.
    QImage image = glyph.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            QRgb pixel = line[x];
            if (options.testFlag(TPngOption::pngGrayscaleOnDisabled)) {
                const int grey = qGray(pixel);
                pixel = qRgba(grey, grey, grey, qAlpha(pixel));
            }
            if (options.testFlag(TPngOption::pngBlendOnDisabled))
                pixel = qRgba(qRed(pixel), qGreen(pixel), qBlue(pixel), qAlpha(pixel) / 2);
            line[x] = pixel;
        }
    }
    return image;
}

bool DrawsFocusRect(bool isDefault, bool focused, bool flat)
{
    return isDefault && focused && !flat;
}

QColor HoverTintColor()
{
    // $00F0F0F0.
    return QColor(0xF0, 0xF0, 0xF0);
}

std::optional<QColor> TEditTint::Update(bool mouseOver, bool borderless, const QColor& editColor)
{
    if (!borderless)
        return std::nullopt;
    if (mouseOver) {
        // Already tinted: saving now would keep the tint as the edit's own colour.
        if (editColor == HoverTintColor())
            return std::nullopt;
        m_saved = editColor;
        return HoverTintColor();
    }
    if (!m_saved)
        return std::nullopt;
    // Given back once, so that a colour the program sets later is not undone.
    const QColor saved = *m_saved;
    m_saved.reset();
    return saved;
}

} // namespace lm
