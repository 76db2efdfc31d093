#include "foundation/uLmFileCache.h"

#include <QFile>

#include <array>

#include <sys/stat.h>

namespace lm {

TLmFileStamp GetFileStamp(const QString& path)
{
    struct stat st
    {
    };
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0 || S_ISDIR(st.st_mode))
        return {};
    return {true, qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, qint64(st.st_size),
            quint64(st.st_dev), quint64(st.st_ino)};
}

std::optional<QVariant> TLmFileCache::Lookup(const QString& fileName, const TLmFileStamp& current) const
{
    if (!current.Exists)
        return std::nullopt;
    std::lock_guard guard(m_lock);
    const auto it = m_items.constFind(fileName);
    if (it == m_items.cend() || it->Stamp != current)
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
