/*
 * Checks the colour arithmetic, the colours of each look style and the gradient fill. The shade
 * functions take no argument and keep their result, so each is called twice to compare the
 * computed and the stored answer. Style colours come from functions that take a style number, and
 * the gradient is painted into an image whose pixels are then read back.
 */
#include "ui/uGraphics.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

using namespace lm;

TEST(Graphics, ShadesOfTheFixedBases)
{
    struct Case
    {
        const char* name;
        TColor (*shade)();
        TColor expected;
    } cases[] = {
        {"light grey darker", GetLightGreyDarker, 0x00ADADAD},
        {"light grey lighter", GetLightGreyLighter, 0x00EDEDED},
        {"dark grey lighter", GetDarkGreyLighter, 0x006D6660},
        {"dark grey darker", GetDarkGreyDarker, 0x002A2724},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.shade(), c.expected) << c.name;
        EXPECT_EQ(c.shade(), c.expected) << c.name << ", from the cache";
    }
}

TEST(Graphics, LuminanceRoundTripAndCap)
{
    // Greys keep the undefined hue; a luminance past the top is capped at white.
    const THLS grey = ColorRGBToHLS(0x00CDCDCD);
    EXPECT_EQ(grey.Hue, 160);
    EXPECT_EQ(grey.Saturation, 0);
    EXPECT_EQ(ColorAdjustLuma(0x00F0F0F0, 30), 0x00FFFFFF);
    EXPECT_EQ(ColorAdjustLuma(0x00000000, -30), 0x00000000);
}

TEST(Graphics, LookStyleThreeIsStyleZero)
{
    TColor (*functions[])(int) = {GetStyleTextColor,     GetStyleWindowColor, GetHighlightColor,
                                  GetHighlightTextColor, GetFormColorLight,   GetFormColorDark,
                                  GetBandColorLight,     GetBandColorDark};
    for (auto f : functions)
        EXPECT_EQ(f(3), f(0));
}

TEST(Graphics, StyleColours)
{
    // GetStyleColor masks its argument: 0x80 | 3 is 0x83, and 0x83 & 0x7F is 3, so the high bit
    // does not change the colour. Number 5 gives black.
    struct Case
    {
        TColor got, expected;
    } cases[] = {
        {GetStyleTextColor(1), clBlack},
        {GetStyleTextColor(2), 0x00505050},
        {GetStyleWindowColor(2), 0x00F3F3F3},
        {GetHighlightColor(0), clHighlight},
        {GetHighlightColor(1), GetBrandBlueColor()},
        {GetHighlightColor(2), 0x00FEE9C1},
        {GetHighlightTextColor(1), clWhite},
        {GetFormColorLight(2), clWhite},
        {GetFormColorDark(1), GetButtonFaceDarker()},
        {GetBandColorLight(2), 0x00FF9200},
        {GetStyleColor(0x80 | 3), 0x00FEE9C1}, // the low seven bits
        {GetStyleColor(5), clBlack},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].got, cases[i].expected) << "case " << i;
}

TEST(Graphics, GradientEnds)
{
    QImage image(10, 20, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is read.
        QPainter painter(&image);
        // The green brush is a marker: FillGradient must leave the painter's brush as it found it,
        // for a real gradient and for two equal colours.
        painter.setBrush(Qt::green);
        FillGradient(painter, QRect(0, 0, 10, 20), RGBColor(0, 0, 0), RGBColor(255, 255, 255), true);
        EXPECT_EQ(painter.brush().color(), QColor(Qt::green));
        // This second fill covers only the top-left 5 by 5 pixels, so the gradient is probed at x
        // = 8 and in row 10, outside that corner.
        FillGradient(painter, QRect(0, 0, 5, 5), RGBColor(200, 10, 10), RGBColor(200, 10, 10), false);
        EXPECT_EQ(painter.brush().color(), QColor(Qt::green));
    }
    EXPECT_EQ(image.pixelColor(0, 0), QColor(200, 10, 10)); // solid
    EXPECT_LT(qGray(image.pixel(8, 1)), 40);                // top is Color1
    EXPECT_GT(qGray(image.pixel(8, 19)), 215);              // bottom is Color2
    EXPECT_EQ(image.pixel(2, 10), image.pixel(9, 10));      // vertical: rows are even
}
