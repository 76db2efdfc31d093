/*
 * Overwrites a regular file with zeros, flushes it and then removes its name. The steps run
 * strictly in that order, and a failed one ends the work with the name still in place and the
 * error left for GetLastError.
 */
#include "foundation/uSDelete.h"

#include "platform/win/WinTypes.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace lm {

namespace {

bool WriteZeros(int fd, off_t size)
{
    static const char zeros[64 * 1024] = {};
    off_t done = 0;
    while (done < size) {
        // The last piece is cut to what remains: 100000 bytes are written as 65536 and then 34464,
        // so the file does not grow.
        const size_t chunk = size_t(std::min<off_t>(off_t(sizeof zeros), size - done));
        const ssize_t n = ::pwrite(fd, zeros, chunk, done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Opens the file for writing without following a link; a read-only file of ours is made
// writable by its owner.
TFileDescriptor OpenForOverwrite(const QByteArray& native, struct stat& st)
{
    if (::lstat(native.constData(), &st) != 0)
        return {};
    if (!S_ISREG(st.st_mode)) {
        // The caller turns errno into the last error, so refusals decided here have to set it
        // themselves.
        errno = EISDIR;
        return {};
    }
    if ((st.st_mode & S_IWUSR) == 0 && st.st_uid == ::geteuid())
        ::chmod(native.constData(), (st.st_mode & 07777) | S_IWUSR);
    TFileDescriptor fd(::open(native.constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened
    {
    };
    if (!fd.IsValid() || ::fstat(fd.Get(), &opened) != 0)
        return {};
    // Swapped for another file since the look.
    if (opened.st_ino != st.st_ino || opened.st_dev != st.st_dev) {
        errno = ENOENT;
        return {};
    }
    // The length to overwrite comes from the opened file, not from the earlier look at the path.
    st = opened;
    return fd;
}

} // namespace

bool SecureDeleteFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QByteArray native = QFile::encodeName(path);
    struct stat st
    {
    };
    const TFileDescriptor fd = OpenForOverwrite(native, st);
    if (!fd.IsValid()) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    // The flush must come before the unlink; otherwise the blocks could be freed with the zeros
    // still only in memory.
    if (!WriteZeros(fd.Get(), st.st_size) || ::fsync(fd.Get()) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    if (::unlink(native.constData()) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    return true;
}

} // namespace lm
