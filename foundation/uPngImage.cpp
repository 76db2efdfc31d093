/*
 * Decodes pictures under size and allocation limits and converts between QImage and TPixelImage.
 * DecodePng reads the PNG facts from the raw bytes first, has ReadImageLimited decode the pixels,
 * and joins both once their sizes agree. The conversions pass through RGBA8888, whose bytes lie in
 * the order R, G, B, A on every platform, so rows can be copied as they are.
 */
#include "foundation/uPngImage.h"

#include <QBuffer>
#include <QImageReader>

#include <algorithm>

namespace lm {

namespace {

bool WithinLimits(QSize size, const TImageLimits& limits)
{
    // The limit itself is allowed: with the default, a side of 4096 passes and 4097 does not.
    return size.width() > 0 && size.height() > 0 && size.width() <= limits.MaxSide &&
           size.height() <= limits.MaxSide;
}

} // namespace

QImage ReadImageLimited(QByteArrayView bytes, const TImageLimits& limits, const char* format)
{
    // Wraps the caller's bytes without copying them, so they must stay alive and unchanged until
    // the call returns.
    QByteArray data = QByteArray::fromRawData(bytes.data(), bytes.size());
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer, format ? QByteArray(format) : QByteArray());
    reader.setAllocationLimit(limits.AllocationMB);
    // A format that cannot tell its size beforehand is still held by the allocation limit.
    const QSize declared = reader.size();
    if (declared.isValid() && !WithinLimits(declared, limits))
        return {};
    QImage image = reader.read();
    // Checked again on the decoded picture, since the declared size may have been absent or
    // different.
    if (image.isNull() || !WithinLimits(image.size(), limits))
        return {};
    // The reader's image may share the caller's bytes no longer than this call.
    image.detach();
    return image;
}

std::optional<TPngPicture> DecodePng(QByteArrayView bytes, const TImageLimits& limits)
{
    const std::span<const std::uint8_t> raw(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                            std::size_t(bytes.size()));
    const std::optional<TPngFacts> facts = ReadPngFacts(raw);
    if (!facts || !WithinLimits(QSize(facts->Width, facts->Height), limits))
        return std::nullopt;
    const QImage image = ReadImageLimited(bytes, limits, "png");
    // The facts and the pixels are returned as one record, so a picture whose decoded size differs
    // from the facts is refused.
    if (image.isNull() || image.width() != facts->Width || image.height() != facts->Height)
        return std::nullopt;
    TPngPicture png{*facts, FromQImage(image)};
    // The decoder may drop the colour of a transparent pixel; with one transparent colour every
    // clear pixel is that colour.
    if (facts->Transparency == TPngTransparency::Bit)
        for (int y = 0; y < png.Pixels.Height(); ++y)
            for (int x = 0; x < png.Pixels.Width(); ++x)
                if (png.Pixels.Pixel(x, y).A == 0)
                    png.Pixels.SetPixel(
                        x, y,
                        {facts->TransparentColor.R, facts->TransparentColor.G, facts->TransparentColor.B, 0});
    return png;
}

QImage ToQImage(const TPixelImage& pixels)
{
    if (pixels.IsNull())
        return {};
    QImage image(pixels.Width(), pixels.Height(), QImage::Format_RGBA8888);
    if (image.isNull())
        return {};
    // Copied line by line because QImage decides its own line length in memory; a row 10 pixels
    // wide is 40 bytes.
    for (int y = 0; y < pixels.Height(); ++y)
        std::copy_n(pixels.Row(y), std::size_t(pixels.Width()) * 4, image.scanLine(y));
    return image.convertToFormat(QImage::Format_ARGB32);
}

TPixelImage FromQImage(const QImage& image)
{
    if (image.isNull())
        return {};
    // The conversion also turns premultiplied or palette images into plain colour values with
    // separate alpha.
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    TPixelImage pixels(rgba.width(), rgba.height());
    for (int y = 0; y < rgba.height(); ++y)
        std::copy_n(rgba.constScanLine(y), std::size_t(rgba.width()) * 4, pixels.Row(y));
    return pixels;
}

} // namespace lm
