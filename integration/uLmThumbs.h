// The main window's item pictures: each login's stored picture file decoded once into the
// image list and served from a cache while the file keeps its stamp.
#pragma once

#include "foundation/VqFile.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QString>

namespace lm {

class TCloudKeychainFormat;
class TImageList;

// The picture's image for a list of that size, by the kinds and mask rules of item pictures
// (PNG, JPEG, JPEG 2000, icon files); null for anything else.
QImage DecodeItemPicture(const QByteArray& bytes, int width, int height, bool* masked = nullptr);

class TLmThumbs
{
  public:
    TLmThumbs(int defaultIndex, TImageList* list) : m_defaultIndex(defaultIndex), m_list(list) {}

    // The image index of the item's picture; the default index when it has none.
    int GetImageIndex(TCloudKeychainFormat& format, const QByteArray& uuid);
    // The same for a picture file.
    int GetImageIndexOfFile(const QString& file);

    // The list went away: it is forgotten with the cache.
    void ImageListFreed();
    int DefaultIndex() const { return m_defaultIndex; }
    qsizetype CacheSize() const { return m_cache.size(); }

  private:
    struct TEntry
    {
        TFileStamp Stamp;
        int Index = -1;
    };
    int Decode(const QString& file);

    int m_defaultIndex;
    TImageList* m_list;
    QHash<QString, TEntry> m_cache;
};

} // namespace lm
