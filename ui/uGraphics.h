// The program's fixed colours, the shades derived from them, the process-wide look style
// and the two-colour gradient fill. Colours are $00BBGGRR values; a negative one names a
// system colour, resolved through the application palette.
#pragma once

#include <QColor>

#include <cstdint>

class QPainter;
class QRect;

namespace lm {

using TColor = std::int32_t;

constexpr TColor clSystemColor = TColor(0xFF000000u);
constexpr TColor clBtnFace = clSystemColor | 15;
constexpr TColor clHighlight = clSystemColor | 13;
constexpr TColor clHighlightText = clSystemColor | 14;
constexpr TColor clWindow = clSystemColor | 5;
constexpr TColor clWindowText = clSystemColor | 8;
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;

constexpr TColor RGBColor(int red, int green, int blue)
{
    return TColor(red | (green << 8) | (blue << 16));
}
constexpr int RedOf(TColor c)
{
    return c & 0xFF;
}
constexpr int GreenOf(TColor c)
{
    return (c >> 8) & 0xFF;
}
constexpr int BlueOf(TColor c)
{
    return (c >> 16) & 0xFF;
}

// A system colour as RGB from the application palette; other colours unchanged.
TColor ColorToRGB(TColor color);
QColor ToQColor(TColor color);

// Hue, luminance and saturation on a 0 to 240 scale; greys have hue 160.
struct THLS
{
    int Hue = 0;
    int Luminance = 0;
    int Saturation = 0;
};
THLS ColorRGBToHLS(TColor rgb);
// Each channel rounded half to even and capped at 255.
TColor ColorHLSToRGB(const THLS& hls);
// The colour with `luma` added to its luminance, unscaled.
TColor ColorAdjustLuma(TColor rgb, int luma);

TColor GetAlertRedColor();
TColor GetBrandBlueColor();
TColor GetDarkGreyColor();
TColor GetLightGreyColor();

// Each computed on first use and kept for the run.
TColor GetLightGreyDarker();
TColor GetLightGreyLighter();
TColor GetDarkGreyLighter();
TColor GetDarkGreyDarker();
TColor GetButtonFaceLighter();
TColor GetButtonFaceDarker();

// 0 system colours, 1 the main window's dark lists, 2 the light palette, 3 as 0.
extern std::uint8_t LookStyle;

// The light palette's entries 0 to 4 by the low seven bits of `index`; black for others.
TColor GetStyleColor(int index);
TColor GetStyleTextColor(int style);
TColor GetStyleWindowColor(int style);
TColor GetHighlightColor(int style);
TColor GetHighlightTextColor(int style);
TColor GetFormColorLight(int style);
TColor GetFormColorDark(int style);
TColor GetBandColorLight(int style);
TColor GetBandColorDark(int style);

// Color1 at the top (or left) edge, Color2 at the bottom (or right); equal colours fill solid.
// The painter's brush is left as it was.
void FillGradient(QPainter& painter, const QRect& rect, TColor color1, TColor color2, bool vertical);

} // namespace lm
