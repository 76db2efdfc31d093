// Pictures from outside (a vault folder another device synced, a download) decoded under a size
// and an allocation limit, and the passage between the plain pixel buffers and QImage.
#pragma once

#include "foundation/uImagePixels.h"

#include <QByteArrayView>
#include <QImage>

#include <optional>

namespace lm {

struct TImageLimits
{
    // Neither side may exceed this many pixels.
    int MaxSide = 4096;
    // What the decoder may allocate, in megabytes.
    int AllocationMB = 64;
};

// The picture, or a null image when it cannot be read or is larger than the limits allow; the
// size it declares is checked before any pixel is decoded.
QImage ReadImageLimited(QByteArrayView bytes, const TImageLimits& limits = {}, const char* format = nullptr);
// A PNG with its facts, under the same limits; nothing for anything else.
std::optional<TPngPicture> DecodePng(QByteArrayView bytes, const TImageLimits& limits = {});

// Non-premultiplied 32-bit images (QImage::Format_ARGB32) both ways.
QImage ToQImage(const TPixelImage& pixels);
TPixelImage FromQImage(const QImage& image);

} // namespace lm
