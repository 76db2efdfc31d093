// Caches of decoded file contents, one per reader family, each entry valid while its file
// keeps the stamp it had when it was read.
#pragma once

#include <QHash>
#include <QString>
#include <QVariant>

#include <mutex>
#include <optional>

namespace lm {

// What tells one state of a file from another: the modification time to the nanosecond, the
// size and the file's identity. Two writes within one second, or a file replaced by another,
// give a different stamp.
struct TLmFileStamp
{
    bool Exists = false;
    qint64 ModifiedNs = 0;
    qint64 Size = 0;
    quint64 Device = 0;
    quint64 Inode = 0;
    bool operator==(const TLmFileStamp&) const = default;
};

// The stamp of a file; Exists is false for a missing file or a folder.
TLmFileStamp GetFileStamp(const QString& path);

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
