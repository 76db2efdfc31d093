// Counts the copies of a text in this process's private writable memory that is not locked: the
// heap, the allocator's arenas and other anonymous mappings, read through /proc/self/mem, so a
// copy left in freed memory is found as well as a live one; and in another process's writable
// memory, locked and not.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QList>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

namespace lm::test {

// AddressSanitizer reserves its shadow and its heap by terabytes of private writable memory: a
// scan of them would read for hours, so under it the scan is not made.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kHeapScanUsable = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kHeapScanUsable = false;
#else
inline constexpr bool kHeapScanUsable = true;
#endif
#else
inline constexpr bool kHeapScanUsable = true;
#endif

struct TMapping
{
    quintptr from = 0;
    quintptr to = 0;
};

// One mapping of a process as its smaps file lists it.
struct TSmapsEntry
{
    TMapping range;
    QByteArray perms;
    // The file, or a name such as "[heap]"; empty for anonymous memory.
    QByteArray path;
    bool locked = false;
};

inline QList<TSmapsEntry> ReadSmaps(const QString& file)
{
    QList<TSmapsEntry> found;
    QFile smaps(file);
    if (!smaps.open(QIODevice::ReadOnly))
        return found;
    std::optional<TSmapsEntry> current;
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (line.startsWith("VmFlags:")) {
            if (current) {
                current->locked = fields.contains("lo");
                found.append(*current);
            }
            current.reset();
        } else if (fields.size() >= 5 && fields[0].contains('-') && !fields[0].endsWith(':')) {
            const QList<QByteArray> range = fields[0].split('-');
            current = TSmapsEntry{
                {quintptr(range[0].toULongLong(nullptr, 16)), quintptr(range[1].toULongLong(nullptr, 16))},
                fields[1],
                fields.size() > 5 ? fields[5] : QByteArray(),
                false};
        }
    }
    return found;
}

// Private writable mappings without a file, and the heap, whose pages are not locked.
inline QList<TMapping> UnlockedPrivateMappings()
{
    QList<TMapping> found;
    for (const TSmapsEntry& entry : ReadSmaps(QStringLiteral("/proc/self/smaps")))
        if (entry.perms == "rw-p" && (entry.path.isEmpty() || entry.path == "[heap]") && !entry.locked)
            found.append(entry.range);
    return found;
}

// How often each of `needles` stands in `mappings` of the process whose memory `fd` reads, a
// copy at `skip` left out. Each piece is read once into `buffer` (`piece` bytes and the longest
// needle's length more), so that a copy across two pieces counts once.
inline QList<int> CopiesIn(int fd, const QList<TMapping>& mappings, const QList<QByteArrayView>& needles,
                           char* buffer, qsizetype piece, quintptr skip = 0)
{
    qsizetype longest = 0;
    std::vector<std::boyer_moore_horspool_searcher<const char*>> searches;
    for (QByteArrayView needle : needles) {
        longest = std::max(longest, needle.size());
        searches.emplace_back(needle.begin(), needle.end());
    }
    const qsizetype size = piece + longest;
    QList<int> copies(needles.size(), 0);
    for (const TMapping& mapping : mappings) {
        for (quintptr at = mapping.from; at < mapping.to; at += quintptr(piece)) {
            const size_t want = size_t(std::min<quintptr>(mapping.to - at, quintptr(size)));
            const ssize_t got = ::pread(fd, buffer, want, off_t(at));
            if (got <= 0)
                break;
            const char* begin = buffer;
            const char* end = begin + got;
            const char* lastStart = begin + std::min<qsizetype>(got, piece);
            for (qsizetype i = 0; i < needles.size(); ++i)
                for (const char* hit = std::search(begin, end, searches[size_t(i)]);
                     hit != end && hit < lastStart; hit = std::search(hit + 1, end, searches[size_t(i)]))
                    copies[i] += at + quintptr(hit - begin) != skip ? 1 : 0;
        }
    }
    return copies;
}

// How often `needle` stands in that memory, the needle itself left out. The pieces are read into a shared
// mapping, which the scan leaves out, so that what it read is not counted again.
inline int CopiesInUnlockedMemory(QByteArrayView needle)
{
    constexpr qsizetype kPiece = 4 * 1024 * 1024;
    const qsizetype size = kPiece + needle.size();
    void* buffer = ::mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    const int fd = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (buffer == MAP_FAILED || fd < 0 || needle.isEmpty()) {
        if (fd >= 0)
            ::close(fd);
        if (buffer != MAP_FAILED)
            ::munmap(buffer, size_t(size));
        return -1;
    }
    char* bytes = static_cast<char*>(buffer);
    const int copies =
        CopiesIn(fd, UnlockedPrivateMappings(), {needle}, bytes, kPiece, quintptr(needle.data()))[0];
    std::memset(bytes, 0, size_t(size));
    ::close(fd);
    ::munmap(buffer, size_t(size));
    return copies;
}

// Another process's writable mappings, private or shared, with or without a file, split by
// whether their pages are locked. Reading them takes the right to trace it (root, for a process
// that is not dumpable).
struct TWritableMappings
{
    QList<TMapping> unlocked;
    QList<TMapping> locked;
};

inline TWritableMappings WritableMappings(qint64 pid)
{
    TWritableMappings found;
    for (const TSmapsEntry& entry : ReadSmaps(QStringLiteral("/proc/%1/smaps").arg(pid)))
        if (entry.perms.size() > 1 && entry.perms[1] == 'w')
            (entry.locked ? found.locked : found.unlocked).append(entry.range);
    return found;
}

struct TProcessCopies
{
    int unlocked = -1;
    int locked = -1;
};

// How often each of `needles` stands in another process's writable memory, outside and inside
// locked pages; -1 each when its memory cannot be read.
inline QList<TProcessCopies> CopiesInProcessMemory(qint64 pid, const QList<QByteArray>& needles)
{
    constexpr qsizetype kPiece = 4 * 1024 * 1024;
    QList<TProcessCopies> copies(needles.size());
    const QList<QByteArrayView> views(needles.begin(), needles.end());
    const int fd =
        ::open(QStringLiteral("/proc/%1/mem").arg(pid).toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || std::ranges::any_of(needles, &QByteArray::isEmpty)) {
        if (fd >= 0)
            ::close(fd);
        return copies;
    }
    qsizetype longest = 0;
    for (const QByteArray& needle : needles)
        longest = std::max(longest, needle.size());
    QByteArray buffer(kPiece + longest, Qt::Uninitialized);
    const TWritableMappings mappings = WritableMappings(pid);
    if (!mappings.unlocked.isEmpty()) {
        const QList<int> unlocked = CopiesIn(fd, mappings.unlocked, views, buffer.data(), kPiece);
        const QList<int> locked = CopiesIn(fd, mappings.locked, views, buffer.data(), kPiece);
        for (qsizetype i = 0; i < needles.size(); ++i)
            copies[i] = TProcessCopies{unlocked[i], locked[i]};
    }
    ::close(fd);
    return copies;
}

} // namespace lm::test
