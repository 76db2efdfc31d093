// The pixel rules of the image helpers on plain 8-bit RGBA buffers, free of any toolkit, so that
// the vault and the windows share them: a PNG's header facts, transparency, grey copies for
// disabled drawing, icon pixels and the bilinear PNG scaling.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace lm {

struct TRgba
{
    std::uint8_t R = 0;
    std::uint8_t G = 0;
    std::uint8_t B = 0;
    std::uint8_t A = 0;
    friend bool operator==(const TRgba&, const TRgba&) = default;
};

// Rows top-down, four bytes R, G, B, A per pixel, alpha not premultiplied.
class TPixelImage
{
  public:
    TPixelImage() = default;
    // An empty image for a width or height below 1.
    TPixelImage(int width, int height, TRgba fill = {});

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    bool IsNull() const { return m_width == 0; }
    TRgba Pixel(int x, int y) const;
    void SetPixel(int x, int y, TRgba pixel);
    std::uint8_t* Row(int y) { return m_bytes.data() + std::size_t(y) * std::size_t(m_width) * 4; }
    const std::uint8_t* Row(int y) const
    {
        return m_bytes.data() + std::size_t(y) * std::size_t(m_width) * 4;
    }

  private:
    int m_width = 0;
    int m_height = 0;
    std::vector<std::uint8_t> m_bytes;
};

constexpr int PNG_COLOR_GREY = 0;
constexpr int PNG_COLOR_RGB = 2;
constexpr int PNG_COLOR_PALETTE = 3;
constexpr int PNG_COLOR_GREY_ALPHA = 4;
constexpr int PNG_COLOR_RGB_ALPHA = 6;

// None: opaque. Bit: one colour is transparent. Partial: an alpha channel, or a palette with
// graded (or more than one) transparent entries.
enum class TPngTransparency { None, Bit, Partial };

struct TPngFacts
{
    int Width = 0;
    int Height = 0;
    int BitDepth = 0;
    int ColorType = -1;
    TPngTransparency Transparency = TPngTransparency::None;
    // The transparent colour scaled to 8 bits (alpha 255); only for Bit.
    TRgba TransparentColor;
};

// The facts of a PNG stream from its IHDR, PLTE and tRNS chunks; no pixel data is read and no
// checksum checked. Nothing for a stream that is not a well-formed PNG header.
std::optional<TPngFacts> ReadPngFacts(std::span<const std::uint8_t> data);

// A PNG as the image helpers see it: its facts and its decoded pixels (tRNS in the alpha).
struct TPngPicture
{
    TPngFacts Facts;
    TPixelImage Pixels;
};

// 96 + ((r + g + b) div 3) div 2: from 96 for black to 223 for the lightest non-white.
std::uint8_t DisabledGreyLevel(TRgba pixel);
// The image laid on white, every non-white pixel turned to its grey level, white transparent.
TPixelImage DisabledPixels(const TPixelImage& image);
// Pixels of the colour (alpha ignored) become transparent.
void MaskPixels(TPixelImage& image, TRgba color);

// The PNG's pixels with its transparency as a bitmap takes it: the transparent colour of a Bit
// PNG, the alpha of a grey or colour PNG with alpha; any other PNG is opaque.
TPixelImage BitmapPixelsFromPng(const TPngPicture& png);
// The pixels of an icon made from the PNG: alpha PNGs keep their alpha, other PNGs with
// transparency are laid on white with the transparent colour (if any) masked out; a PNG without
// transparency gives an empty image.
TPixelImage IconPixelsFromPng(const TPngPicture& png);
// Bilinear scaling of an RGB or RGBA PNG to a new PNG of the same colour type at 8 bits; other
// colour types and sizes below 1 give nothing.
std::optional<TPngPicture> ScalePng(const TPngPicture& png, int width, int height);

} // namespace lm
