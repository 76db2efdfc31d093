/*
 * Keeps decoded contents by file name and hands one back only while the file's present stamp
 * matches the stored one, with each cache's table behind its own mutex.
 */
#include "foundation/uLmFileCache.h"

#include <QFile>

#include <array>

namespace lm {

std::optional<QVariant> TLmFileCache::Lookup(const QString& fileName, const TLmFileStamp& current) const
{
    if (!current.Exists || current.IsFolder)
        return std::nullopt;
    std::lock_guard guard(m_lock);
    const auto it = m_items.constFind(fileName);
    // An outdated entry is left in place; the next SetCacheItem for that name replaces it.
    if (it == m_items.cend() || !it->Stamp.SameContent(current))
        return std::nullopt;
    return it->Content;
}

void TLmFileCache::SetCacheItem(const QString& fileName, QVariant content,
                                const TLmFileStamp& stampBeforeRead)
{
    std::lock_guard guard(m_lock);
    m_items.insert(fileName, {fileName, stampBeforeRead, std::move(content)});
}

void TLmFileCache::Clear()
{
    std::lock_guard guard(m_lock);
    m_items.clear();
}

TLmFileCache& LmFileCache(TLmCacheFamily family)
{
    static std::array<TLmFileCache, 5> caches;
    return caches[size_t(family)];
}

} // namespace lm
