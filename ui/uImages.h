// Image lists of 32-bit images with alpha that draw disabled images as grey copies of their own
// colours, the process-wide lists of file-type icons, and PNGs turned into icons and bitmaps.
#pragma once

#include "foundation/uImagePixels.h"

#include <QHash>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QString>
#include <QStringView>

#include <memory>

class QPainter;

namespace lm {

class TImageList
{
  public:
    TImageList(int width, int height);
    ~TImageList();
    TImageList(const TImageList&) = delete;
    TImageList& operator=(const TImageList&) = delete;

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int Count() const { return int(m_images.size()); }

    // Adds the image at the list's size (cropped or padded at the top left), keeping its alpha;
    // the index, or -1 for a null image.
    int Add(const QImage& image);
    // An image that has alpha keeps it; in one that has none, the pixels of the colour become
    // transparent.
    int AddMasked(const QImage& image, QRgb maskColor, bool hasAlpha);
    // A PNG: with `scale` brought to the list's size with its alpha; without, as the PNG
    // itself, masked by its transparent colour, else by its bottom-left pixel.
    int AddPng(const TPngPicture& png, bool scale);
    // The built-in PNG of that name (the program's resources), or -1 with the list unchanged.
    int AddResourceImage(QStringView name, bool scale);

    // A null image for an index out of range.
    QImage Image(int index) const;
    // The grey copy for disabled drawing. The grey list is built once, at the first request, for
    // the images held then; later images have no grey copy (a null image).
    QImage DisabledImage(int index);
    // Draws the image, or its grey copy when not enabled; nothing for an index without one.
    void Draw(QPainter& painter, QPoint at, int index, bool enabled = true);
    // The image with its grey copy as the disabled look, for actions and buttons.
    QIcon Icon(int index);

  private:
    QImage Fitted(const QImage& image) const;

    int m_width;
    int m_height;
    QList<QImage> m_images;
    std::unique_ptr<TImageList> m_disabled;
};

// The process-wide lists of file-type icons, 32 and 16 pixels square; GetFileIconIndex fills
// both at the same index. Main thread only.
TImageList& GetSystemImageList();
TImageList& GetSmallSystemImageList();
// The index of the icon of the name's file type, by its extension alone (the file need not
// exist); -1 when there is no icon (no GUI application, no icon theme).
int GetFileIconIndex(const QString& fileName);

// The icon of a PNG as a 32-bit image with alpha (alpha PNGs keep theirs, one transparent colour
// is masked out), or a null image for a PNG without transparency.
QImage CreateIconFromPng(const TPngPicture& png);
// A 32-bit image of that size with the PNG's pixels and transparency; null for a null PNG.
QImage NewBitmapFromPng(const TPngPicture* png, int width, int height);

} // namespace lm
