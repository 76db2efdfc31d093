#include "platform/win/WinTypes.h"

#include <cerrno>
#include <unistd.h>

namespace lm {

namespace {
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
    case EIO:
        return ERROR_WRITE_FAULT;
    default:
        return ERROR_INVALID_DATA;
    }
}

DWORD GetCurrentProcessId()
{
    return static_cast<DWORD>(::getpid());
}

TFileDescriptor& TFileDescriptor::operator=(TFileDescriptor&& other) noexcept
{
    if (this != &other)
        Reset(other.Release());
    return *this;
}

int TFileDescriptor::Release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

void TFileDescriptor::Reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

} // namespace lm
