/*
 * Resolves system colours to RGB, derives lighter and darker shades by way of hue, luminance and
 * saturation, picks colours by look style and fills rectangles with a gradient. A shade passes
 * from ColorToRGB through ColorRGBToHLS, a shift of the luminance, and ColorHLSToRGB, on scales of
 * 0 to 240. The style functions choose among shades, fixed colours and system colours by the style
 * number they are given, and FillGradient resolves its two colours itself. Derived shades are
 * computed at first use and kept in function statics.
 */
#include "ui/uGraphics.h"

#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPalette>

#include <algorithm>
#include <cfenv>
#include <cmath>

namespace lm {

std::uint8_t LookStyle = 0;

namespace {

constexpr int kHlsMax = 240;
constexpr int kRgbMax = 255;
// Hue 160, given to greys; with saturation 0 the way back ignores it.
constexpr int kUndefinedHue = kHlsMax * 2 / 3;
// Lies above 0x00FFFFFF, so a resolved colour is not mistaken for an empty store.
constexpr TColor kNotComputed = 0x1FFFFFFF;

QPalette::ColorRole RoleOf(int systemIndex)
{
    switch (systemIndex) {
    case 5:
        return QPalette::Base;
    case 8:
        return QPalette::Text;
    case 13:
        return QPalette::Highlight;
    case 14:
        return QPalette::HighlightedText;
    case 18:
        return QPalette::ButtonText;
    default:
        return QPalette::Button;
    }
}

// Half to even, as the class library's Round.
int RoundEven(double value)
{
    // nearbyint follows the current rounding mode, so the mode is set to nearest-even and then put
    // back for the caller: 2.5 gives 2, 3.5 gives 4.
    const int mode = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double rounded = std::nearbyint(value);
    std::fesetround(mode);
    return int(rounded);
}

int Channel(double value)
{
    return value > kRgbMax ? kRgbMax : std::max(0, RoundEven(value));
}

// One channel on the 0 to 240 scale, from the classic conversion's tridrants, rounded.
int HueToRGB(double m1, double m2, double hue)
{
    constexpr double max = kHlsMax;
    // One wrap is enough for the 80 that ColorHLSToRGB adds to or takes from a hue of 0 to 240.
    if (hue < 0)
        hue += max;
    if (hue > max)
        hue -= max;
    double value = m1;
    if (hue < max / 6)
        value = m1 + ((m2 - m1) * hue + max / 12) / (max / 6);
    else if (hue < max / 2)
        value = m2;
    else if (hue < max * 2 / 3)
        value = m1 + ((m2 - m1) * (max * 2 / 3 - hue) + max / 12) / (max / 6);
    return RoundEven(value);
}

TColor Cached(TColor& store, TColor (*make)())
{
    // Runs make only while the store holds the marker, so a later palette change does not alter a
    // shade already computed.
    if (store == kNotComputed)
        store = make();
    return store;
}

} // namespace

TColor ColorToRGB(TColor color)
{
    // A negative value names a system colour by its low byte. Without a GUI application there is
    // no palette to ask, and the grey F0F0F0 is used.
    if (color >= 0)
        return color;
    QColor c(0xF0, 0xF0, 0xF0);
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        c = QGuiApplication::palette().color(QPalette::Active, RoleOf(color & 0xFF));
    return RGBColor(c.red(), c.green(), c.blue());
}

QColor ToQColor(TColor color)
{
    const TColor rgb = ColorToRGB(color);
    return QColor(RedOf(rgb), GreenOf(rgb), BlueOf(rgb));
}

THLS ColorRGBToHLS(TColor rgb)
{
    const int r = RedOf(rgb), g = GreenOf(rgb), b = BlueOf(rgb);
    const int cMax = std::max({r, g, b});
    const int cMin = std::min({r, g, b});
    THLS hls;
    // Adding half the divisor rounds to the nearest. Pure red (255, 0, 0) gives luminance 120,
    // saturation 240 and hue 0.
    hls.Luminance = ((cMax + cMin) * kHlsMax + kRgbMax) / (2 * kRgbMax);
    if (cMax == cMin) {
        hls.Hue = kUndefinedHue;
        return hls;
    }
    const int sum = cMax + cMin, delta = cMax - cMin;
    if (hls.Luminance <= kHlsMax / 2)
        hls.Saturation = (delta * kHlsMax + sum / 2) / sum;
    else
        hls.Saturation = (delta * kHlsMax + (2 * kRgbMax - sum) / 2) / (2 * kRgbMax - sum);
    const int rDelta = ((cMax - r) * (kHlsMax / 6) + delta / 2) / delta;
    const int gDelta = ((cMax - g) * (kHlsMax / 6) + delta / 2) / delta;
    const int bDelta = ((cMax - b) * (kHlsMax / 6) + delta / 2) / delta;
    // The largest channel sets the base hue of 0, 80 or 160. Magenta (255, 0, 255) gives 0 - 40 =
    // -40, which wraps to 200.
    if (r == cMax)
        hls.Hue = bDelta - gDelta;
    else if (g == cMax)
        hls.Hue = kHlsMax / 3 + rDelta - bDelta;
    else
        hls.Hue = 2 * kHlsMax / 3 + gDelta - rDelta;
    if (hls.Hue < 0)
        hls.Hue += kHlsMax;
    if (hls.Hue > kHlsMax)
        hls.Hue -= kHlsMax;
    return hls;
}

TColor ColorHLSToRGB(const THLS& hls)
{
    // The classic integer conversion carried out in floating point, its rounding offsets kept.
    constexpr double max = kHlsMax;
    const double l = hls.Luminance, s = hls.Saturation, h = hls.Hue;
    if (hls.Saturation == 0) {
        const int grey = Channel(l * kRgbMax / max);
        return RGBColor(grey, grey, grey);
    }
    // m2 and m1 are the high and low channel levels. Pure red (luminance 120, saturation 240)
    // gives 240.5 and -0.5, and the channels come back as 255, 0 and 0.
    const double m2 = l <= max / 2 ? (l * (max + s) + max / 2) / max : l + s - (l * s + max / 2) / max;
    const double m1 = 2 * l - m2;
    const auto channel = [&](double hue) {
        return Channel((HueToRGB(m1, m2, hue) * kRgbMax + max / 2) / max);
    };
    return RGBColor(channel(h + max / 3), channel(h), channel(h - max / 3));
}

TColor ColorAdjustLuma(TColor rgb, int luma)
{
    THLS hls = ColorRGBToHLS(ColorToRGB(rgb));
    // The sum may leave the scale, since Channel clamps the result to 0 to 255. Light grey 205 has
    // luminance 193; 30 less gives 173, 30 more gives 237.
    hls.Luminance += luma;
    return ColorHLSToRGB(hls);
}

TColor GetAlertRedColor()
{
    // The bytes run blue, green, red from the high end, so D6 is the red part.
    return 0x00170CD6;
}
TColor GetBrandBlueColor()
{
    return 0x00FF8C1A;
}
TColor GetDarkGreyColor()
{
    return 0x004A4642;
}
TColor GetLightGreyColor()
{
    return 0x00CDCDCD;
}

TColor GetLightGreyDarker()
{
    static TColor store = kNotComputed;
    return Cached(store, [] { return ColorAdjustLuma(GetLightGreyColor(), -30); });
}

TColor GetLightGreyLighter()
{
    static TColor store = kNotComputed;
    return Cached(store, [] { return ColorAdjustLuma(GetLightGreyColor(), 30); });
}

TColor GetDarkGreyLighter()
{
    static TColor store = kNotComputed;
    return Cached(store, [] { return ColorAdjustLuma(GetDarkGreyColor(), 30); });
}

TColor GetDarkGreyDarker()
{
    static TColor store = kNotComputed;
    return Cached(store, [] { return ColorAdjustLuma(GetDarkGreyColor(), -30); });
}

TColor GetButtonFaceLighter()
{
    static TColor store = kNotComputed;
    return Cached(store, [] { return ColorAdjustLuma(clBtnFace, 30); });
}

TColor GetButtonFaceDarker()
{
    static TColor store = kNotComputed;
    return Cached(store, [] { return ColorAdjustLuma(clBtnFace, -30); });
}

TColor GetStyleColor(int index)
{
    static constexpr TColor palette[] = {0x00FF9200, 0x00F3F3F3, 0x00505050, 0x00FEE9C1, 0x00505050};
    // Only the low seven bits select, so 0x82 reads entry 2; an index past the table gives black.
    const int i = index & 0x7F;
    return i < int(std::size(palette)) ? palette[i] : clBlack;
}

TColor GetStyleTextColor(int style)
{
    return style == 2 ? GetStyleColor(2) : clBlack;
}

TColor GetStyleWindowColor(int style)
{
    return style == 2 ? GetStyleColor(1) : clWhite;
}

TColor GetHighlightColor(int style)
{
    switch (style) {
    case 1:
        return GetBrandBlueColor();
    case 2:
        return GetStyleColor(3);
    default:
        return clHighlight;
    }
}

TColor GetHighlightTextColor(int style)
{
    switch (style) {
    case 1:
        return clWhite;
    case 2:
        return GetStyleColor(4);
    default:
        return clHighlightText;
    }
}

TColor GetFormColorLight(int style)
{
    // Style 2 has white for light and dark alike, which makes FillGradient take its flat fill.
    return style == 2 ? clWhite : GetButtonFaceLighter();
}

TColor GetFormColorDark(int style)
{
    return style == 2 ? clWhite : GetButtonFaceDarker();
}

TColor GetBandColorLight(int style)
{
    return style == 2 ? GetStyleColor(0) : GetButtonFaceLighter();
}

TColor GetBandColorDark(int style)
{
    return style == 2 ? GetStyleColor(0) : GetButtonFaceDarker();
}

void FillGradient(QPainter& painter, const QRect& rect, TColor color1, TColor color2, bool vertical)
{
    // Also covers the negative height that a band taller than the form leaves for the gradient.
    if (rect.isEmpty())
        return;
    if (color1 == color2) {
        painter.fillRect(rect, ToQColor(color1));
        return;
    }
    // The far edge is the rectangle's outer edge, so the last row or column gets Color2.
    const QPointF start = rect.topLeft();
    const QPointF end = vertical ? QPointF(rect.left(), rect.top() + rect.height())
                                 : QPointF(rect.left() + rect.width(), rect.top());
    QLinearGradient gradient(start, end);
    gradient.setColorAt(0, ToQColor(color1));
    gradient.setColorAt(1, ToQColor(color2));
    painter.fillRect(rect, gradient);
}

} // namespace lm
