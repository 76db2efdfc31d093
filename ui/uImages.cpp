/*
 * Holds images of one size per list and turns PNGs and file types into entries of such lists. Each
 * way in ends at TImageList::Add, which fits the image to the list's size and appends it; nothing
 * is removed, so an index stays valid. Drawing reads the images back, or their grey copies from a
 * second list built on demand. GetFileIconIndex fills the two process-wide lists in step and
 * remembers the index it gave.
 */
#include "ui/uImages.h"

#include "foundation/uFileTypeIcons.h"
#include "foundation/uPngImage.h"
#include "foundation/uResourceImages.h"

#include <QFile>
#include <QPainter>
#include <QPixmap>

namespace lm {

namespace {

// Sets every alpha to 255 in a copy, so that afterwards the mask colour alone decides which pixels
// are transparent.
QImage Opaque(const TPixelImage& pixels)
{
    TPixelImage opaque = pixels;
    for (int y = 0; y < opaque.Height(); ++y) {
        for (int x = 0; x < opaque.Width(); ++x) {
            TRgba p = opaque.Pixel(x, y);
            p.A = 255;
            opaque.SetPixel(x, y, p);
        }
    }
    return ToQImage(opaque);
}

} // namespace

TImageList::TImageList(int width, int height) : m_width(width), m_height(height) {}

TImageList::~TImageList() = default;

// Brings an image to ARGB32 at the list's size without scaling. In a 16 by 16 list, a 20 by 16
// image loses its right 4 columns, and a 12 by 12 one gets 4 transparent columns at the right and
// 4 rows below.
QImage TImageList::Fitted(const QImage& image) const
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    if (argb.size() == QSize(m_width, m_height))
        return argb;
    QImage fitted(m_width, m_height, QImage::Format_ARGB32);
    fitted.fill(Qt::transparent);
    QPainter painter(&fitted);
    // Source mode copies the pixels together with their alpha instead of blending them with the
    // background.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, argb);
    painter.end();
    return fitted;
}

int TImageList::Add(const QImage& image)
{
    if (image.isNull())
        return -1;
    m_images.append(Fitted(image));
    return Count() - 1;
}

int TImageList::AddMasked(const QImage& image, QRgb maskColor, bool hasAlpha)
{
    if (image.isNull() || hasAlpha)
        return Add(image);
    TPixelImage pixels = FromQImage(image);
    MaskPixels(pixels, {std::uint8_t(qRed(maskColor)), std::uint8_t(qGreen(maskColor)),
                        std::uint8_t(qBlue(maskColor)), 255});
    return Add(ToQImage(pixels));
}

int TImageList::AddPng(const TPngPicture& png, bool scale)
{
    if (png.Pixels.IsNull())
        return -1;
    // The bitmap made for the list's size always carries alpha, so no mask colour is needed.
    if (scale)
        return Add(NewBitmapFromPng(&png, m_width, m_height));
    // Unscaled, the kind of transparency picks the path: a single transparent colour becomes the
    // mask, partial alpha is kept as it is, and a PNG with neither goes on to the corner pixel
    // below.
    const TPngFacts& facts = png.Facts;
    switch (facts.Transparency) {
    case TPngTransparency::Bit:
        return AddMasked(Opaque(png.Pixels),
                         qRgb(facts.TransparentColor.R, facts.TransparentColor.G, facts.TransparentColor.B),
                         false);
    case TPngTransparency::Partial:
        return Add(ToQImage(png.Pixels));
    case TPngTransparency::None:
        break;
    }
    // The bottom-left pixel stands for the background, so its colour turns transparent wherever it
    // occurs in the picture.
    const TRgba corner = png.Pixels.Pixel(0, png.Pixels.Height() - 1);
    return AddMasked(Opaque(png.Pixels), qRgb(corner.R, corner.G, corner.B), false);
}

int TImageList::AddResourceImage(QStringView name, bool scale)
{
    const QString path = ResourceImagePath(name);
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return -1;
    const std::optional<TPngPicture> png = DecodePng(file.readAll());
    return png ? AddPng(*png, scale) : -1;
}

QImage TImageList::Image(int index) const
{
    return index >= 0 && index < Count() ? m_images.at(index) : QImage();
}

QImage TImageList::DisabledImage(int index)
{
    if (!m_disabled) {
        // The grey list has the same size and is filled in the same order, so one index serves
        // both lists.
        m_disabled = std::make_unique<TImageList>(m_width, m_height);
        for (const QImage& image : std::as_const(m_images))
            m_disabled->Add(ToQImage(DisabledPixels(FromQImage(image))));
    }
    return m_disabled->Image(index);
}

void TImageList::Draw(QPainter& painter, QPoint at, int index, bool enabled)
{
    const QImage image = enabled ? Image(index) : DisabledImage(index);
    if (!image.isNull())
        painter.drawImage(at, image);
}

QIcon TImageList::Icon(int index)
{
    const QImage image = Image(index);
    if (image.isNull())
        return {};
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(image), QIcon::Normal);
    // An image added after the grey list was built has no grey copy; the icon then carries the
    // normal pixmap alone.
    const QImage grey = DisabledImage(index);
    if (!grey.isNull())
        icon.addPixmap(QPixmap::fromImage(grey), QIcon::Disabled);
    return icon;
}

TImageList& GetSystemImageList()
{
    static TImageList list(32, 32);
    return list;
}

TImageList& GetSmallSystemImageList()
{
    static TImageList list(16, 16);
    return list;
}

int GetFileIconIndex(const QString& fileName)
{
    // By extension, and by theme icon so that types sharing an icon share an index.
    static QHash<QString, int> byExtension;
    static QHash<QString, int> byIconName;
    const QString key = FileTypeKey(fileName);
    if (const auto found = byExtension.constFind(key); found != byExtension.cend())
        return *found;
    const QIcon icon = FileTypeIcon(fileName);
    // A failure is not remembered, so the next call for this type looks for an icon again.
    if (icon.isNull())
        return -1;
    // If two extensions share a theme icon, the second takes the index of the first and nothing is
    // added to the lists.
    int index = byIconName.value(icon.name(), -1);
    if (index < 0) {
        TImageList& large = GetSystemImageList();
        TImageList& small = GetSmallSystemImageList();
        const QImage largeImage = FileTypeIconImage(fileName, large.Width());
        const QImage smallImage = FileTypeIconImage(fileName, small.Width());
        // Both images are checked before either is added. Adding just one would shift the lists
        // against each other, and the single index returned would no longer fit both.
        if (largeImage.isNull() || smallImage.isNull())
            return -1;
        index = large.Add(largeImage);
        small.Add(smallImage);
        // Icons without a name must stay out of this table, or unrelated types would share the
        // entry of the empty name.
        if (!icon.name().isEmpty())
            byIconName.insert(icon.name(), index);
    }
    byExtension.insert(key, index);
    return index;
}

QImage CreateIconFromPng(const TPngPicture& png)
{
    return ToQImage(IconPixelsFromPng(png));
}

QImage NewBitmapFromPng(const TPngPicture* png, int width, int height)
{
    if (!png || png->Pixels.IsNull() || width < 1 || height < 1)
        return {};
    const QImage bitmap = ToQImage(BitmapPixelsFromPng(*png));
    if (bitmap.size() == QSize(width, height))
        return bitmap;
    // The picture is stretched to fill the size, so 32 by 16 pixels squeezed into 16 by 16 lose
    // half their width. Smooth scaling may change the pixel format, hence the conversion back.
    return bitmap.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_ARGB32);
}

} // namespace lm
