#include "platform/win/WinMutex.h"

#include "platform/win/WinRuntimeDir.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

namespace lm {

namespace {

constexpr int kMaxMutexName = 200;

TFileDescriptor OpenLockFile(const QString& path)
{
    return TFileDescriptor(
        ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
}

} // namespace

// Every handle holds a shared lock on the name's file; a name whose file can be locked
// exclusively has no holder. The test and the taking of the shared lock run under a second,
// exclusive lock, so two programs starting at once never both see a new name.
TMutexHandle CreateMutex(const QString& name)
{
    TMutexHandle handle;
    const QString folder = PrivateRuntimeFolder(QStringLiteral("mutex"));
    if (name.isEmpty() || name.size() > kMaxMutexName || folder.isEmpty()) {
        SetLastError(folder.isEmpty() ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER);
        return handle;
    }
    const QString path = folder + QLatin1Char('/') + EscapedFileName(name);
    TFileDescriptor guard = OpenLockFile(path + QStringLiteral(".guard"));
    TFileDescriptor fd = OpenLockFile(path);
    if (!guard.IsValid() || !fd.IsValid() || ::flock(guard.Get(), LOCK_EX) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return handle;
    }
    const bool created = ::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0;
    if (::flock(fd.Get(), LOCK_SH) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return handle;
    }
    handle.m_fd = std::move(fd);
    handle.m_existed = !created;
    SetLastError(created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
    return handle;
}

} // namespace lm
