/*
 * Reads the facts of a PNG from its leading chunks and derives bitmaps, icons, grey copies and
 * scaled pictures from decoded pixels. ReadPngFacts walks the chunks up to the first IDAT and
 * notes colour type and transparency; BitmapPixelsFromPng and IconPixelsFromPng use those facts to
 * decide which alpha counts. A single transparent colour is matched by value, so it has to be
 * brought to 8 bits just as the decoder brings the pixels. MaskPixels changes the image it is
 * given; the other helpers leave their source alone.
 */
#include "foundation/uImagePixels.h"

#include <algorithm>
#include <cmath>

namespace lm {

namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr TRgba kWhite{255, 255, 255, 255};

std::uint32_t BigEndian32(const std::uint8_t* p)
{
    // The casts come before the shifts: a byte of 0x80 or more shifted by 24 as an int would run
    // into the sign bit.
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

unsigned BigEndian16(const std::uint8_t* p)
{
    return unsigned(p[0]) << 8 | p[1];
}

bool IsChunk(const std::uint8_t* type, const char* name)
{
    return std::equal(type, type + 4, name);
}

bool IsValidDepth(int colorType, int depth)
{
    switch (colorType) {
    case PNG_COLOR_GREY:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case PNG_COLOR_PALETTE:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case PNG_COLOR_RGB:
    case PNG_COLOR_GREY_ALPHA:
    case PNG_COLOR_RGB_ALPHA:
        return depth == 8 || depth == 16;
    default:
        return false;
    }
}

// A tRNS sample brought to 8 bits the way the decoder brings the pixels, so that the colours
// compare equal.
std::uint8_t SampleTo8Bits(unsigned sample, int depth)
{
    // Rounds to the nearest 8-bit level instead of cutting the low byte off: 255 gives (255 + 128
    // - 0) >> 8 = 1, where a plain shift gives 0, and 65535 still gives 255.
    if (depth == 16)
        return std::uint8_t((sample + 128 - (sample >> 8)) >> 8);
    if (depth == 8)
        return std::uint8_t(sample);
    // Stretches the range to 0..255: at depth 4 the top is 15, so sample 5 becomes 5 * 255 / 15 =
    // 85. The min keeps a sample too large for its depth at 255.
    const unsigned top = (1u << depth) - 1;
    return std::uint8_t(std::min(sample, top) * 255 / top);
}

bool SameColor(TRgba a, TRgba b)
{
    return a.R == b.R && a.G == b.G && a.B == b.B;
}

TRgba OnWhite(TRgba p)
{
    // The 127 rounds the division by 255. Black at alpha 128 gives (0 + 255 * 127 + 127) / 255 =
    // 127; alpha 255 gives the colour back unchanged and alpha 0 gives 255.
    const auto lay = [&](std::uint8_t c) { return std::uint8_t((c * p.A + 255 * (255 - p.A) + 127) / 255); };
    return {lay(p.R), lay(p.G), lay(p.B), 255};
}

// Round half to even, as the class library's Round does, then into 0..255.
std::uint8_t RoundChannel(double value)
{
    // 2.5 stays 2 and 3.5 becomes 4. The clamp comes before the cast, since converting a double
    // outside the byte's range is undefined.
    double whole = std::floor(value);
    const double rest = value - whole;
    if (rest > 0.5 || (rest == 0.5 && std::fmod(whole, 2.0) != 0.0))
        whole += 1.0;
    return std::uint8_t(std::clamp(whole, 0.0, 255.0));
}

struct TPalette
{
    std::vector<TRgba> Entries;
};

// The transparency a tRNS chunk gives a palette: exactly one fully transparent entry among
// opaque ones is one transparent colour; graded or several transparent entries are partial.
void PaletteTransparency(const TPalette& palette, const std::uint8_t* alphas, std::size_t count,
                         TPngFacts& facts)
{
    int clear = -1;
    int clearCount = 0;
    bool graded = false;
    for (std::size_t i = 0; i < count; ++i) {
        if (alphas[i] == 0) {
            clear = int(i);
            ++clearCount;
        } else if (alphas[i] != 255) {
            graded = true;
        }
    }
    // A table that holds nothing but 255 matches neither case and leaves the transparency at None.
    if (graded || clearCount > 1) {
        facts.Transparency = TPngTransparency::Partial;
    } else if (clearCount == 1) {
        facts.Transparency = TPngTransparency::Bit;
        facts.TransparentColor = palette.Entries[std::size_t(clear)];
    }
}

// Returning false makes ReadPngFacts give up on the whole stream. Samples are stored as 16-bit
// values whatever the bit depth.
bool ReadTransparency(const std::uint8_t* data, std::size_t length, const TPalette& palette, TPngFacts& facts)
{
    const int depth = facts.BitDepth;
    switch (facts.ColorType) {
    case PNG_COLOR_GREY: {
        if (length < 2)
            return false;
        const std::uint8_t grey = SampleTo8Bits(BigEndian16(data), depth);
        facts.Transparency = TPngTransparency::Bit;
        facts.TransparentColor = {grey, grey, grey, 255};
        return true;
    }
    case PNG_COLOR_RGB:
        if (length < 6)
            return false;
        facts.Transparency = TPngTransparency::Bit;
        facts.TransparentColor = {SampleTo8Bits(BigEndian16(data), depth),
                                  SampleTo8Bits(BigEndian16(data + 2), depth),
                                  SampleTo8Bits(BigEndian16(data + 4), depth), 255};
        return true;
    case PNG_COLOR_PALETTE:
        // Rejects a tRNS that comes before its PLTE or is longer than it, which also keeps the
        // index in PaletteTransparency inside Entries. A shorter table is fine: the entries it
        // leaves out are opaque.
        if (palette.Entries.empty() || length > palette.Entries.size())
            return false;
        PaletteTransparency(palette, data, length, facts);
        return true;
    default:
        return true; // an alpha channel already says it all
    }
}

} // namespace

TPixelImage::TPixelImage(int width, int height, TRgba fill)
{
    if (width < 1 || height < 1)
        return;
    m_width = width;
    m_height = height;
    // Widened before multiplying, so that a large width times height does not overflow an int.
    m_bytes.resize(std::size_t(width) * std::size_t(height) * 4);
    for (std::size_t i = 0; i < m_bytes.size(); i += 4) {
        m_bytes[i] = fill.R;
        m_bytes[i + 1] = fill.G;
        m_bytes[i + 2] = fill.B;
        m_bytes[i + 3] = fill.A;
    }
}

TRgba TPixelImage::Pixel(int x, int y) const
{
    // No bounds check here or in SetPixel: x and y must lie inside the image.
    const std::uint8_t* p = Row(y) + std::size_t(x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

void TPixelImage::SetPixel(int x, int y, TRgba pixel)
{
    std::uint8_t* p = Row(y) + std::size_t(x) * 4;
    p[0] = pixel.R;
    p[1] = pixel.G;
    p[2] = pixel.B;
    p[3] = pixel.A;
}

std::optional<TPngFacts> ReadPngFacts(std::span<const std::uint8_t> data)
{
    // 8 bytes of signature and 25 of IHDR chunk: length 4, type 4, body 13, checksum 4. Testing
    // the size first lets the fixed offsets below be read without further checks.
    if (data.size() < 8 + 25 || !std::equal(kPngSignature, kPngSignature + 8, data.data()))
        return std::nullopt;
    const std::uint8_t* ihdr = data.data() + 8;
    if (BigEndian32(ihdr) != 13 || !IsChunk(ihdr + 4, "IHDR"))
        return std::nullopt;
    TPngFacts facts;
    const std::uint32_t width = BigEndian32(ihdr + 8);
    const std::uint32_t height = BigEndian32(ihdr + 12);
    facts.BitDepth = ihdr[16];
    facts.ColorType = ihdr[17];
    // Width and Height are ints, so larger values could not be stored.
    if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF ||
        !IsValidDepth(facts.ColorType, facts.BitDepth))
        return std::nullopt;
    facts.Width = int(width);
    facts.Height = int(height);
    if (facts.ColorType == PNG_COLOR_GREY_ALPHA || facts.ColorType == PNG_COLOR_RGB_ALPHA)
        facts.Transparency = TPngTransparency::Partial;

    TPalette palette;
    std::size_t at = 8 + 25;
    // 12 bytes are the least a chunk takes: length, type and checksum. `at` starts at 33 and never
    // passes the end, so the unsigned subtraction cannot wrap.
    while (data.size() - at >= 12) {
        const std::uint32_t length = BigEndian32(data.data() + at);
        const std::uint8_t* type = data.data() + at + 4;
        const std::uint8_t* body = type + 4;
        // Compared by subtraction, because adding 12 to a huge length could wrap round and pass.
        if (length > data.size() - at - 12)
            return std::nullopt;
        // PLTE and tRNS come before the pixel data, so the facts are complete here. A palette PNG
        // that has shown no palette by now is refused.
        if (IsChunk(type, "IDAT"))
            return palette.Entries.empty() && facts.ColorType == PNG_COLOR_PALETTE ? std::nullopt
                                                                                   : std::optional(facts);
        if (IsChunk(type, "IEND"))
            return std::nullopt;
        if (IsChunk(type, "PLTE")) {
            // One to 256 entries of three bytes each.
            if (length % 3 != 0 || length == 0 || length > 256 * 3)
                return std::nullopt;
            for (std::uint32_t i = 0; i < length; i += 3)
                palette.Entries.push_back({body[i], body[i + 1], body[i + 2], 255});
        } else if (IsChunk(type, "tRNS") && !ReadTransparency(body, length, palette, facts)) {
            return std::nullopt;
        }
        at += 12 + std::size_t(length);
    }
    // The data ended before any IDAT.
    return std::nullopt;
}

std::uint8_t DisabledGreyLevel(TRgba pixel)
{
    // The sum is an int, so bright channels do not wrap: (200, 100, 60) gives 360 / 3 = 120, half
    // of it is 60, and the level is 156.
    return std::uint8_t(96 + ((pixel.R + pixel.G + pixel.B) / 3) / 2);
}

TPixelImage DisabledPixels(const TPixelImage& image)
{
    TPixelImage grey(image.Width(), image.Height());
    for (int y = 0; y < image.Height(); ++y) {
        for (int x = 0; x < image.Width(); ++x) {
            // Laying on white first means that a fully transparent pixel, whatever colour it
            // hides, counts as white and ends up clear.
            const TRgba laid = OnWhite(image.Pixel(x, y));
            if (SameColor(laid, kWhite)) {
                grey.SetPixel(x, y, {255, 255, 255, 0});
            } else {
                const std::uint8_t level = DisabledGreyLevel(laid);
                grey.SetPixel(x, y, {level, level, level, 255});
            }
        }
    }
    return grey;
}

void MaskPixels(TPixelImage& image, TRgba color)
{
    for (int y = 0; y < image.Height(); ++y) {
        for (int x = 0; x < image.Width(); ++x) {
            TRgba p = image.Pixel(x, y);
            if (SameColor(p, color)) {
                // Only the alpha changes; the colour stays in the pixel.
                p.A = 0;
                image.SetPixel(x, y, p);
            }
        }
    }
}

TPixelImage BitmapPixelsFromPng(const TPngPicture& png)
{
    const TPngFacts& facts = png.Facts;
    // The alpha of a palette PNG with partial transparency is not kept: such a picture falls to
    // the last case below and comes out opaque.
    const bool keepAlpha =
        facts.Transparency == TPngTransparency::Partial &&
        (facts.ColorType == PNG_COLOR_GREY_ALPHA || facts.ColorType == PNG_COLOR_RGB_ALPHA);
    TPixelImage bitmap = png.Pixels;
    for (int y = 0; y < bitmap.Height(); ++y) {
        for (int x = 0; x < bitmap.Width(); ++x) {
            TRgba p = bitmap.Pixel(x, y);
            // The alpha is rebuilt from the colour match alone, so every pixel of the transparent
            // colour turns clear and all others turn opaque, whatever alpha the decoder gave.
            if (facts.Transparency == TPngTransparency::Bit)
                p.A = SameColor(p, facts.TransparentColor) ? 0 : 255;
            else if (!keepAlpha)
                p.A = 255;
            bitmap.SetPixel(x, y, p);
        }
    }
    return bitmap;
}

TPixelImage IconPixelsFromPng(const TPngPicture& png)
{
    const TPngFacts& facts = png.Facts;
    if (facts.ColorType == PNG_COLOR_GREY_ALPHA || facts.ColorType == PNG_COLOR_RGB_ALPHA)
        return png.Pixels;
    // The empty image tells the caller that this PNG has nothing to mask.
    if (facts.Transparency == TPngTransparency::None)
        return {};
    TPixelImage icon(png.Pixels.Width(), png.Pixels.Height());
    for (int y = 0; y < icon.Height(); ++y) {
        for (int x = 0; x < icon.Width(); ++x) {
            const TRgba p = png.Pixels.Pixel(x, y);
            const bool masked =
                facts.Transparency == TPngTransparency::Bit && SameColor(p, facts.TransparentColor);
            // A palette PNG with partial transparency has no masked colour, so all its pixels are
            // blended with white and become opaque.
            icon.SetPixel(x, y, masked ? TRgba{255, 255, 255, 0} : OnWhite(p));
        }
    }
    return icon;
}

std::optional<TPngPicture> ScalePng(const TPngPicture& png, int width, int height)
{
    const int colorType = png.Facts.ColorType;
    const TPixelImage& source = png.Pixels;
    if ((colorType != PNG_COLOR_RGB && colorType != PNG_COLOR_RGB_ALPHA) || source.IsNull() || width < 1 ||
        height < 1)
        return std::nullopt;
    const int lastColumn = source.Width() - 1;
    const int lastRow = source.Height() - 1;
    // A source one pixel wide or high has no second column or row to blend with: that one is
    // repeated, where the factor would divide by zero.
    const double sx = lastColumn > 0 ? double(width) / lastColumn : 0.0;
    const double sy = lastRow > 0 ? double(height) / lastRow : 0.0;
    const bool alpha = colorType == PNG_COLOR_RGB_ALPHA;

    TPngPicture scaled;
    scaled.Facts.Width = width;
    scaled.Facts.Height = height;
    scaled.Facts.BitDepth = 8;
    scaled.Facts.ColorType = colorType;
    // An RGB source that had one transparent colour loses it here: blending changes colours, and
    // every target pixel is written with alpha 255.
    scaled.Facts.Transparency = alpha ? TPngTransparency::Partial : TPngTransparency::None;
    scaled.Pixels = TPixelImage(width, height);
    for (int y = 0; y < height; ++y) {
        const double fy = sy > 0 ? y / sy : 0.0;
        // The min holds the index inside the image should the division round up; the next row is
        // held at the edge in the same way.
        const int r = std::min(int(fy), lastRow);
        const double dy = fy - r;
        const int r1 = std::min(r + 1, lastRow);
        for (int x = 0; x < width; ++x) {
            const double fx = sx > 0 ? x / sx : 0.0;
            const int c = std::min(int(fx), lastColumn);
            const double dx = fx - c;
            const int c1 = std::min(c + 1, lastColumn);
            const TRgba p00 = source.Pixel(c, r), p10 = source.Pixel(c1, r);
            const TRgba p01 = source.Pixel(c, r1), p11 = source.Pixel(c1, r1);
            // The four weights add up to 1. With dx = 0.5 and dy = 0, channels 10 and 21 give
            // 15.5, which rounds to 16. Alpha is blended like a colour and does not weight the
            // others.
            const auto blend = [&](auto channel) {
                return RoundChannel((1 - dx) * (1 - dy) * channel(p00) + dx * (1 - dy) * channel(p10) +
                                    (1 - dx) * dy * channel(p01) + dx * dy * channel(p11));
            };
            scaled.Pixels.SetPixel(x, y,
                                   {blend([](TRgba p) { return double(p.R); }),
                                    blend([](TRgba p) { return double(p.G); }),
                                    blend([](TRgba p) { return double(p.B); }),
                                    alpha ? blend([](TRgba p) { return double(p.A); }) : std::uint8_t(255)});
        }
    }
    return scaled;
}

} // namespace lm
