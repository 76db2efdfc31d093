// Caches of decoded file contents, one per reader family, each entry valid while its file
// keeps the stamp it had when it was read.
#pragma once

#include "foundation/VqFile.h"

#include <QHash>
#include <QString>
#include <QVariant>

#include <mutex>
#include <optional>

namespace lm {

// A file state as the file layer stamps it: nanosecond modification time, size and identity.
using TLmFileStamp = TFileStamp;

struct TLmCacheItem
{
    QString FileName; // compared exactly
    TLmFileStamp Stamp;
    QVariant Content;
};

class TLmFileCache
{
  public:
    // The content cached for the file when it was stored under this stamp; a missing file
    // is never served.
    std::optional<QVariant> Lookup(const QString& fileName, const TLmFileStamp& current) const;
    // Stores the content under the stamp the file had before the content was read, so that a
    // change during the read shows as a new stamp at the next look-up.
    void SetCacheItem(const QString& fileName, QVariant content, const TLmFileStamp& stampBeforeRead);
    void Clear();

  private:
    mutable std::mutex m_lock;
    QHash<QString, TLmCacheItem> m_items;
};

// The process-wide caches of the item readers.
enum class TLmCacheFamily { ItemUsername, ItemUrls, ItemContentsHash, ItemStrength, ItemIconData };
TLmFileCache& LmFileCache(TLmCacheFamily family);

} // namespace lm
