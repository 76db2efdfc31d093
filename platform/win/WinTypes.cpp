/*
 * Keeps a last-error value for each thread, translates between errno values and Windows-style
 * codes, and moves and closes owned file descriptors. The two translations are separate tables, so
 * a new code may need an entry in both.
 */
#include "platform/win/WinTypes.h"
#include "platform/win/WinErrorText.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace lm {

namespace {
// A thread starts at ERROR_SUCCESS and never sees an error set by another.
thread_local DWORD t_lastError = ERROR_SUCCESS;
}

DWORD GetLastError()
{
    return t_lastError;
}

void SetLastError(DWORD error)
{
    t_lastError = error;
}

// Several errno values share a code, so the way back is not exact: ECONNREFUSED becomes 2, whose
// message is that of ENOENT.
DWORD ErrorFromErrno(int error)
{
    switch (error) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST:
    case EADDRINUSE:
        return ERROR_ALREADY_EXISTS;
    case EPIPE:
    case ECONNRESET:
        return ERROR_BROKEN_PIPE;
    case ECONNREFUSED:
        return ERROR_FILE_NOT_FOUND;
    case ETIMEDOUT:
        return ERROR_TIMEOUT;
    case EINVAL:
    case ENAMETOOLONG:
        return ERROR_INVALID_PARAMETER;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case EROFS:
        return ERROR_WRITE_PROTECT;
    case EIO:
        return ERROR_WRITE_FAULT;
    default:
        return ERROR_INVALID_DATA;
    }
}

// Borrows the system's text for one errno chosen per code. A code not in the table, such as 234,
// gives "Error 234", and success gives an empty string.
QString SysErrorMessage(DWORD error)
{
    static const struct
    {
        DWORD code;
        int errnoValue;
    } nearest[] = {
        {ERROR_FILE_NOT_FOUND, ENOENT}, {ERROR_PATH_NOT_FOUND, ENOTDIR},   {ERROR_ACCESS_DENIED, EACCES},
        {ERROR_INVALID_HANDLE, EBADF},  {ERROR_NOT_ENOUGH_MEMORY, ENOMEM}, {ERROR_WRITE_PROTECT, EROFS},
        {ERROR_WRITE_FAULT, EIO},       {ERROR_DISK_FULL, ENOSPC},         {ERROR_ALREADY_EXISTS, EEXIST},
        {ERROR_BROKEN_PIPE, EPIPE},     {ERROR_TIMEOUT, ETIMEDOUT},        {ERROR_INVALID_PARAMETER, EINVAL},
    };
    if (error == ERROR_SUCCESS)
        return {};
    for (const auto& entry : nearest)
        if (entry.code == error) {
            char buffer[256] = {};
            // The GNU strerror_r gives its text, which need not be in the buffer.
            return QString::fromLocal8Bit(::strerror_r(entry.errnoValue, buffer, sizeof buffer));
        }
    return QStringLiteral("Error %1").arg(error);
}

DWORD GetCurrentProcessId()
{
    return static_cast<DWORD>(::getpid());
}

// The source is emptied before the old descriptor here is closed, so one descriptor never has two
// owners.
TFileDescriptor& TFileDescriptor::operator=(TFileDescriptor&& other) noexcept
{
    if (this != &other)
        Reset(other.Release());
    return *this;
}

// The caller takes over closing the descriptor.
int TFileDescriptor::Release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

// Takes ownership of `fd`, which must not be the descriptor already held, as that one is closed
// first. With the default -1 this only closes.
void TFileDescriptor::Reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

} // namespace lm
