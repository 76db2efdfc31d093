/*
 * Checks the path of a PNG from raw bytes to pixels: header facts, limited decoding, conversion to
 * bitmap or icon pixels, greying and scaling. Fixture files supply known small pictures, and the
 * expected values are worked out by hand, so rounding matters as much as the formula. How
 * transparency is treated depends on its kind, which the header facts report as none, one clear
 * colour or partial. Bitmap and icon conversion then handle the same picture differently, so each
 * has its own expectations.
 */
#include "foundation/uImagePixels.h"
#include "foundation/uPngImage.h"
#include "tests/support/TestSupport.h"

#include <QBuffer>

#include <cfenv>

#include <gtest/gtest.h>

using namespace lm;

namespace {

QByteArray Fixture(const char* name)
{
    return test::ReadAll(test::FixturePath(QStringLiteral("images/") + QLatin1String(name)));
}

TPngPicture Png(const char* name)
{
    const std::optional<TPngPicture> png = DecodePng(Fixture(name));
    EXPECT_TRUE(png.has_value()) << name;
    // A failed decode is recorded above and an empty picture returned, so the caller goes on
    // without reading an empty optional.
    return png.value_or(TPngPicture{});
}

std::optional<TPngFacts> Facts(const QByteArray& bytes)
{
    return ReadPngFacts(
        {reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size())});
}

std::string Show(TRgba p)
{
    return std::to_string(p.R) + "," + std::to_string(p.G) + "," + std::to_string(p.B) + "," +
           std::to_string(p.A);
}

constexpr TRgba kClearWhite{255, 255, 255, 0};

} // namespace

TEST(PngFacts, ColourTypeAndTransparencyComeFromTheHeaderChunks)
{
    struct Case
    {
        const char* file;
        int width, height, depth, colorType;
        TPngTransparency transparency;
        TRgba transparent;
    };
    // clang-format off
    const Case cases[] = {
        {"bit-rgb-3x2.png",           3, 2, 8, PNG_COLOR_RGB,       TPngTransparency::Bit,     {255, 0, 255, 255}},
        {"palette-opaque-2x2.png",    2, 2, 8, PNG_COLOR_PALETTE,   TPngTransparency::None,    {}},
        {"palette-one-clear-2x2.png", 2, 2, 8, PNG_COLOR_PALETTE,   TPngTransparency::Bit,     {0, 255, 0, 255}},
        {"palette-graded-2x2.png",    2, 2, 8, PNG_COLOR_PALETTE,   TPngTransparency::Partial, {}},
        // a two-bit sample of 2 is grey 170 once brought to eight bits
        {"grey2-trns-4x1.png",        4, 1, 2, PNG_COLOR_GREY,      TPngTransparency::Bit,     {170, 170, 170, 255}},
        {"rgba-2x2.png",              2, 2, 8, PNG_COLOR_RGB_ALPHA, TPngTransparency::Partial, {}},
        {"grey-5000x1.png",        5000, 1, 8, PNG_COLOR_GREY,      TPngTransparency::None,    {}},
    };
    // clang-format on
    for (const Case& c : cases) {
        const std::optional<TPngFacts> facts = Facts(Fixture(c.file));
        ASSERT_TRUE(facts.has_value()) << c.file;
        EXPECT_EQ(facts->Width, c.width) << c.file;
        EXPECT_EQ(facts->Height, c.height) << c.file;
        EXPECT_EQ(facts->BitDepth, c.depth) << c.file;
        EXPECT_EQ(facts->ColorType, c.colorType) << c.file;
        EXPECT_EQ(facts->Transparency, c.transparency) << c.file;
        // The transparent colour is compared only for the one-colour kind; the other rows leave it
        // at its default.
        if (c.transparency == TPngTransparency::Bit) {
            EXPECT_EQ(Show(facts->TransparentColor), Show(c.transparent)) << c.file;
        }
    }
}

TEST(PngFacts, RejectsWhatIsNoWellFormedHeader)
{
    const QByteArray good = Fixture("bit-rgb-3x2.png");
    QByteArray badSignature = good;
    // Each damaged copy differs from the good file in one place. The signature takes 8 bytes and
    // the IHDR length and type another 8, so the width starts at 16, the height at 20 and the bit
    // depth at 24. IHDR carries 13 data bytes and a 4-byte CRC, so the next chunk starts at 33.
    badSignature[1] = 'Q';
    QByteArray zeroWidth = good;
    zeroWidth.replace(16, 4, QByteArray(4, '\0'));
    QByteArray badDepth = good;
    badDepth[24] = 3;
    QByteArray longChunk = good;
    longChunk.replace(33, 4, QByteArray("\x7f\xff\xff\xff", 4)); // the tRNS length runs past the end
    // Cuts out the whole palette chunk: 12 bytes of length, type and CRC, plus two colours of 3
    // bytes each.
    const QByteArray withoutPalette = Fixture("palette-opaque-2x2.png").remove(33, 12 + 6);
    for (const QByteArray& bytes : {QByteArray(), good.left(40), badSignature, zeroWidth, badDepth, longChunk,
                                    withoutPalette, QByteArray(100, '\x89')})
        EXPECT_FALSE(Facts(bytes).has_value()) << bytes.toHex().left(80).toStdString();
    EXPECT_TRUE(Facts(good).has_value());
}

TEST(PngDecoding, RefusesPicturesPastTheSizeAndAllocationLimits)
{
    const QByteArray wide = Fixture("grey-5000x1.png");
    EXPECT_FALSE(DecodePng(wide).has_value());
    EXPECT_TRUE(ReadImageLimited(wide).isNull());
    // The same bytes decode once the side limit is raised, so the refusals above come from the
    // width of 5000 and not from a damaged file.
    EXPECT_TRUE(DecodePng(wide, {.MaxSide = 8192, .AllocationMB = 64}).has_value());

    // At 4 bytes a pixel this takes 1200 * 1200 * 4 = 5,760,000 bytes, more than 2 MB and less
    // than 16 MB. Both sides are below 4096, so the allocation limit alone decides.
    QImage big(1200, 1200, QImage::Format_ARGB32);
    big.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && big.save(&buffer, "PNG"));
    EXPECT_TRUE(ReadImageLimited(bytes, {.MaxSide = 4096, .AllocationMB = 2}).isNull());
    EXPECT_EQ(ReadImageLimited(bytes, {.MaxSide = 4096, .AllocationMB = 16}).size(), QSize(1200, 1200));

    EXPECT_FALSE(DecodePng(Fixture("rgba-2x2.png").left(50)).has_value());
    EXPECT_FALSE(DecodePng(QByteArray("GIF89a")).has_value());
}

TEST(DisabledPixels, GreyLevelsFrom96To223AndWhiteStaysTransparent)
{
    // The level is 96 + (sum div 3) div 2 in whole numbers: 255, 255, 254 add up to 764, a third
    // is 254, half of that 127, which gives 223. Pure white would give 223 as well, but it is
    // taken out beforehand and becomes clear.
    struct Case
    {
        TRgba in, out;
    };
    // clang-format off
    const Case cases[] = {
        {{0, 0, 0, 255},       {96, 96, 96, 255}},
        {{255, 255, 254, 255}, {223, 223, 223, 255}},
        {{255, 255, 255, 255}, kClearWhite},
        {{30, 60, 90, 255},    {126, 126, 126, 255}},  // 96 + (180 div 3) div 2
        {{0, 0, 0, 0},         kClearWhite},           // transparent lies on white: white
        {{0, 0, 0, 128},       {159, 159, 159, 255}},  // half black on white is 127: 96 + 63
    };
    // clang-format on
    TPixelImage image(int(std::size(cases)), 1);
    for (int i = 0; i < int(std::size(cases)); ++i)
        image.SetPixel(i, 0, cases[i].in);
    const TPixelImage grey = DisabledPixels(image);
    for (int i = 0; i < int(std::size(cases)); ++i)
        EXPECT_EQ(Show(grey.Pixel(i, 0)), Show(cases[i].out)) << Show(cases[i].in);
}

TEST(PngBitmap, TheOneTransparentColourIsClearEverywhereTheBottomRightIncluded)
{
    // Pixels of the transparent colour keep their red and blue of 255 and lose only their alpha.
    const TPixelImage bitmap = BitmapPixelsFromPng(Png("bit-rgb-3x2.png"));
    ASSERT_EQ(bitmap.Width(), 3);
    // clang-format off
    const TRgba expected[2][3] = {
        {{255, 0, 255, 0}, {255, 0, 0, 255}, {255, 0, 255, 0}},
        {{0, 0, 255, 255}, {0, 255, 0, 255}, {255, 0, 255, 0}},
    };
    // clang-format on
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(Show(bitmap.Pixel(x, y)), Show(expected[y][x])) << x << "," << y;
}

TEST(PngBitmap, AlphaIsKeptOnlyForAlphaChannelsAndOneTransparentColour)
{
    struct Case
    {
        const char* file;
        int x, y;
        TRgba pixel;
    };
    // clang-format off
    const Case cases[] = {
        {"rgba-2x2.png",              1, 0, {90, 30, 255, 0}},
        {"rgba-2x2.png",              0, 1, {180, 60, 0, 90}},
        {"palette-one-clear-2x2.png", 1, 0, {0, 255, 0, 0}},
        {"palette-one-clear-2x2.png", 0, 1, {0, 0, 255, 255}},
        {"palette-graded-2x2.png",    1, 0, {0, 0, 255, 255}},  // palette grading is not applied
        {"grey2-trns-4x1.png",        2, 0, {170, 170, 170, 0}},
        {"grey2-trns-4x1.png",        3, 0, {255, 255, 255, 255}},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(Show(BitmapPixelsFromPng(Png(c.file)).Pixel(c.x, c.y)), Show(c.pixel)) << c.file;
}

TEST(PngIcon, AlphaKeptTransparentColourMaskedAndNoIconWithoutTransparency)
{
    // An opaque picture gives a null image here, where the bitmap conversion would still give
    // pixels.
    EXPECT_TRUE(IconPixelsFromPng(Png("palette-opaque-2x2.png")).IsNull());

    const TPixelImage alpha = IconPixelsFromPng(Png("rgba-2x2.png"));
    EXPECT_EQ(Show(alpha.Pixel(1, 1)), Show({255, 255, 120, 30}));

    const TPixelImage bit = IconPixelsFromPng(Png("bit-rgb-3x2.png"));
    // In an icon the masked pixel turns into clear white, while the bitmap conversion keeps the
    // original colour under alpha 0.
    EXPECT_EQ(Show(bit.Pixel(2, 1)), Show(kClearWhite));
    EXPECT_EQ(Show(bit.Pixel(0, 1)), Show({0, 0, 255, 255}));

    // A graded palette is laid on white and masks nothing: half blue on white.
    const TPixelImage graded = IconPixelsFromPng(Png("palette-graded-2x2.png"));
    // White shines through the half-clear blue: red and green rise from 0 to 127, blue stays 255,
    // and the result is fully opaque.
    EXPECT_EQ(Show(graded.Pixel(1, 0)), Show({127, 127, 255, 255}));
    EXPECT_EQ(Show(graded.Pixel(0, 0)), Show({255, 0, 0, 255}));
}

TEST(ScalePng, TwoByTwoRgbaToThreeByThreeFollowsTheBilinearFormula)
{
    // The last target column sits at 2/3, not at the source's edge, so it still mixes both
    // columns. At the top right, a third of a and two thirds of b give (60, 20, 170, 85). Results
    // are rounded to the nearest value, as 136.7 becoming 137 shows.
    const std::optional<TPngPicture> scaled = ScalePng(Png("rgba-2x2.png"), 3, 3);
    ASSERT_TRUE(scaled.has_value());
    EXPECT_EQ(scaled->Facts.ColorType, PNG_COLOR_RGB_ALPHA);
    EXPECT_EQ(scaled->Facts.BitDepth, 8);
    // fx = x / (3 / 1): dx and dy run 0, 1/3, 2/3 over the source corners
    // a (0,0,0,255), b (90,30,255,0), c (180,60,0,90), d (255,255,120,30); the middle pixel is
    // 4/9 a + 2/9 b + 2/9 c + 1/9 d = (88.3, 48.3, 69.9, 136.7).
    // clang-format off
    const TRgba expected[3][3] = {
        {{0, 0, 0, 255},    {30, 10, 85, 170},   {60, 20, 170, 85}},
        {{60, 20, 0, 200},  {88, 48, 70, 137},   {117, 77, 140, 73}},
        {{120, 40, 0, 145}, {147, 87, 55, 103},  {173, 133, 110, 62}},
    };
    // clang-format on
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(Show(scaled->Pixels.Pixel(x, y)), Show(expected[y][x])) << x << "," << y;
}

TEST(ScalePng, OnePixelWideOrHighRepeatsThatColumnOrRow)
{
    // Along the long side fy = y / (5 / 2); along the single pixel every target reads it.
    // clang-format off
    const TRgba line[5] = {
        {10, 20, 30, 255}, {50, 60, 70, 233}, {90, 100, 110, 211}, {130, 140, 150, 180}, {170, 180, 190, 140},
    };
    // clang-format on
    const TPngPicture tallSource = Png("rgba-1x3.png");
    const TPngPicture wideSource = Png("rgba-3x1.png");
    // A division by zero traps here as it did under the class library, instead of passing as
    // an infinity.
    feenableexcept(FE_DIVBYZERO | FE_INVALID);
    const std::optional<TPngPicture> tall = ScalePng(tallSource, 2, 5);
    const std::optional<TPngPicture> wide = ScalePng(wideSource, 5, 2);
    // Shrinking to one pixel keeps the first source pixel, and growing that again covers a source
    // that is single in both directions.
    const std::optional<TPngPicture> dot = ScalePng(ScalePng(tallSource, 1, 1).value(), 2, 2);
    // The traps are cleared before the checks; until then a division by zero ends the test program
    // with SIGFPE instead of a failed expectation.
    fedisableexcept(FE_DIVBYZERO | FE_INVALID);
    ASSERT_TRUE(dot.has_value());
    EXPECT_EQ(Show(dot->Pixels.Pixel(1, 1)), Show(line[0]));
    ASSERT_TRUE(tall.has_value() && wide.has_value());
    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 2; ++j) {
            EXPECT_EQ(Show(tall->Pixels.Pixel(j, i)), Show(line[i])) << "tall " << j << "," << i;
            EXPECT_EQ(Show(wide->Pixels.Pixel(i, j)), Show(line[i])) << "wide " << i << "," << j;
        }
    }
}

TEST(ScalePng, OnlyRgbAndRgbaAreScaled)
{
    EXPECT_FALSE(ScalePng(Png("palette-opaque-2x2.png"), 4, 4).has_value());
    EXPECT_FALSE(ScalePng(Png("grey2-trns-4x1.png"), 4, 4).has_value());
    // A target side of 0 is refused even for a colour type that can be scaled.
    EXPECT_FALSE(ScalePng(Png("rgba-2x2.png"), 0, 4).has_value());

    // An RGB source gives an opaque RGB result, its transparent colour not carried over.
    const std::optional<TPngPicture> rgb = ScalePng(Png("bit-rgb-3x2.png"), 3, 2);
    ASSERT_TRUE(rgb.has_value());
    EXPECT_EQ(rgb->Facts.ColorType, PNG_COLOR_RGB);
    EXPECT_EQ(rgb->Facts.Transparency, TPngTransparency::None);
    // The bitmap conversion makes this same pixel clear; scaling at unchanged size leaves it
    // opaque, so the transparent colour has to be handled before scaling if it matters.
    EXPECT_EQ(rgb->Pixels.Pixel(0, 0).A, 255);
}
