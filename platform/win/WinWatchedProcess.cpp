#include "platform/win/WinWatchedProcess.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace lm {

namespace {

bool ProgramFileOf(DWORD pid, struct stat& file)
{
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%u/exe", unsigned(pid));
    return ::stat(path, &file) == 0;
}

// A small /proc file's text, at most `size` - 1 bytes, ended by a zero; false when unread.
bool ReadProcFile(const char* path, char* text, size_t size)
{
    const TFileDescriptor file(::open(path, O_RDONLY | O_CLOEXEC));
    if (!file.IsValid())
        return false;
    const ssize_t n = ::read(file.Get(), text, size - 1);
    if (n <= 0)
        return false;
    text[n] = '\0';
    return true;
}

} // namespace

std::optional<TWatchedProcess> TWatchedProcess::Watch(DWORD pid)
{
#ifdef SYS_pidfd_open
    if (pid == 0)
        return std::nullopt;
    TFileDescriptor pidfd(int(::syscall(SYS_pidfd_open, pid_t(pid), 0)));
    struct stat file
    {
    };
    if (!pidfd.IsValid() || !ProgramFileOf(pid, file))
        return std::nullopt;
    TWatchedProcess process(pid, std::move(pidfd), file.st_dev, file.st_ino);
    // Still running after the look, so the look was at this process.
    if (!process.Running())
        return std::nullopt;
    return process;
#else
    Q_UNUSED(pid);
    return std::nullopt;
#endif
}

bool TWatchedProcess::Running() const
{
    // A pidfd reads as ready once its process has ended.
    pollfd ready{m_pidfd.Get(), POLLIN, 0};
    return ::poll(&ready, 1, 0) == 0;
}

bool TWatchedProcess::Unchanged() const
{
    struct stat file
    {
    };
    // The look first, then whether the process still runs: so the look was at this process.
    return ProgramFileOf(m_pid, file) && file.st_dev == m_device && file.st_ino == m_inode && Running();
}

std::optional<DWORD> LastProcessIdGiven()
{
    // /proc/sys tells of the namespace of the process that reads it; /proc/self tells whether
    // the /proc mounted is that namespace's. A process keeps its namespace, and the system its
    // /proc, so that is looked at once.
    static const bool ours = [] {
        char self[16];
        const ssize_t n = ::readlink("/proc/self", self, sizeof self - 1);
        if (n <= 0)
            return false;
        self[n] = '\0';
        return std::strtoul(self, nullptr, 10) == unsigned(::getpid());
    }();
    char text[24];
    unsigned last = 0;
    if (!ours || !ReadProcFile("/proc/sys/kernel/ns_last_pid", text, sizeof text) ||
        std::sscanf(text, "%u", &last) != 1)
        return std::nullopt;
    return DWORD(last);
}

DWORD ProcessOfThread(DWORD threadId)
{
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%u/status", unsigned(threadId));
    char text[4096];
    if (!ReadProcFile(path, text, sizeof text))
        return 0;
    const char* field = std::strstr(text, "\nTgid:");
    unsigned group = 0;
    return field && std::sscanf(field + 6, "%u", &group) == 1 ? DWORD(group) : 0;
}

} // namespace lm
