/*
 * Turns stored picture bytes into an image of the size asked for and remembers the image-list
 * index of each file. The decoder is chosen by the kind sniffed from the bytes, and pictures
 * without transparency of their own go through a rule that turns white into a mask. The cache is
 * keyed by path and checked against the file's stamp, so a decode happens only for a new or
 * changed file. The default index stands for whatever has no usable picture, and is the only
 * answer once the list is gone.
 */
#include "integration/uLmThumbs.h"

#include "foundation/uFileProcs.h"
#include "foundation/uPngImage.h"
#include "integration/uJpeg2000.h"
#include "integration/uThumbRules.h"
#include "ui/uImages.h"
#include "vault/uKeychainFormat.h"

#include <QBuffer>
#include <QImageReader>

namespace lm {

namespace {

const TImageLimits kPictureLimits{1024, 16};
constexpr qint64 kMaxPictureBytes = 4 * 1024 * 1024;

// Alpha is ignored, so a transparent white counts as white too.
bool IsWhite(QRgb pixel)
{
    return (pixel & 0xFFFFFF) == 0xFFFFFF;
}

// A bitmap without transparency of its own is masked by white when a left corner is white.
QImage BitmapRule(const QImage& image, bool* masked)
{
    QImage rgb = image.convertToFormat(QImage::Format_ARGB32);
    const bool white = IsWhite(rgb.pixel(0, rgb.height() - 1)) || IsWhite(rgb.pixel(0, 0));
    if (masked)
        *masked = white;
    if (!white)
        return rgb;
    // White is cleared everywhere, also inside the picture, not just in the area joined to the
    // corner.
    for (int y = 0; y < rgb.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(rgb.scanLine(y));
        for (int x = 0; x < rgb.width(); ++x)
            if (IsWhite(line[x]))
                line[x] = 0;
    }
    return rgb;
}

QImage FromPng(const TPngPicture& png, bool* masked)
{
    // A picture that yields an icon skips the white rule and leaves masked as the caller set it,
    // which is false.
    const QImage icon = CreateIconFromPng(png);
    if (!icon.isNull())
        return icon;
    return BitmapRule(ToQImage(BitmapPixelsFromPng(png)), masked);
}

// Only a frame of exactly this size is taken; nothing is scaled, so an icon file without it gives
// a null image.
QImage IconOfSize(const QByteArray& bytes, QSize size)
{
    QByteArray data = bytes;
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer, "ico");
    reader.setAllocationLimit(kPictureLimits.AllocationMB);
    const int count = std::min(reader.imageCount(), 64);
    // A reader that reports no count still gets one read, and at most 64 frames are tried.
    for (int i = 0; i < std::max(count, 1); ++i) {
        if (i > 0 && !reader.jumpToImage(i))
            break;
        const QImage frame = reader.read();
        if (frame.size() == size)
            return frame.convertToFormat(QImage::Format_ARGB32);
    }
    return {};
}

} // namespace

QImage DecodeItemPicture(const QByteArray& bytes, int width, int height, bool* masked)
{
    if (masked)
        *masked = false;
    const QSize target(width, height);
    switch (SniffPictureKind(bytes)) {
    case TPictureKind::Png: {
        const std::optional<TPngPicture> png = DecodePng(bytes, kPictureLimits);
        if (!png)
            return {};
        if (QSize(png->Facts.Width, png->Facts.Height) == target)
            return FromPng(*png, masked);
        // The PNG's own scaling comes first; if it gives nothing, the plain pixels are scaled by
        // Qt and always go through the white rule.
        if (const std::optional<TPngPicture> scaled = ScalePng(*png, width, height))
            return FromPng(*scaled, masked);
        return BitmapRule(
            ToQImage(png->Pixels).scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), masked);
    }
    case TPictureKind::Jpeg:
    case TPictureKind::Jpeg2000: {
        const QImage picture = SniffPictureKind(bytes) == TPictureKind::Jpeg
                                   ? ReadImageLimited(bytes, kPictureLimits, "jpeg")
                                   : DecodeJpeg2000(bytes, kPictureLimits.MaxSide);
        if (picture.isNull())
            return {};
        // The white rule runs on the scaled picture, so it judges the corners and pixels that will
        // be shown. Proportions are not kept: 200 by 100 is squeezed into a square target.
        return BitmapRule(picture.size() == target
                              ? picture
                              : picture.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
                          masked);
    }
    case TPictureKind::Icon:
        return IconOfSize(bytes, target);
    default:
        return {};
    }
}

int TLmThumbs::GetImageIndex(TCloudKeychainFormat& format, const QByteArray& uuid)
{
    if (!m_list)
        return m_defaultIndex;
    return GetImageIndexOfFile(format.ItemIconFile(uuid, false));
}

int TLmThumbs::GetImageIndexOfFile(const QString& file)
{
    if (!m_list || file.isEmpty())
        return m_defaultIndex;
    // Taken before the file is read, so a change during decoding shows up as a different stamp at
    // the next call.
    const TFileStamp stamp = GetFileStamp(file);
    if (!stamp.Exists || stamp.IsFolder)
        return m_defaultIndex;
    auto found = m_cache.find(file);
    if (found != m_cache.end() && found->Stamp.SameContent(stamp))
        return found->Index;
    if (found == m_cache.end())
        found = m_cache.insert(file, {});
    // A failed decode still records the stamp, so the file is not read again until it changes.
    found->Stamp = stamp;
    found->Index = m_defaultIndex;
    const int index = Decode(file);
    // The entry is looked up by key again, because an iterator does not survive a change to the
    // hash.
    if (index >= 0)
        m_cache[file].Index = index;
    return m_cache[file].Index;
}

// Gives the new index in the list, or -1 when there is no picture. Needs m_list to be set, which
// the caller has checked. The size is tested first, so an oversized file is not loaded.
int TLmThumbs::Decode(const QString& file)
{
    if (GetFileSize64(file) > kMaxPictureBytes)
        return -1;
    const QByteArray bytes = ReadFileRaw(file);
    const QImage image = DecodeItemPicture(bytes, m_list->Width(), m_list->Height());
    return image.isNull() ? -1 : m_list->Add(image);
}

// The cached indexes mean nothing without the list they point into, so both go together.
void TLmThumbs::ImageListFreed()
{
    m_list = nullptr;
    m_cache.clear();
}

} // namespace lm
