// A process held by a pidfd, so that a pid handed out again is never taken for it, with the
// program file it ran when first watched: whether it still runs that file is a look at two
// small things, not a walk of the system.
#pragma once

#include "platform/win/WinTypes.h"

#include <optional>

#include <sys/types.h>

namespace lm {

class TWatchedProcess
{
  public:
    // The process `pid` names now (a process, not one of its threads), with its program file;
    // none when it is gone, its program file cannot be told, or the system gives no pidfd.
    static std::optional<TWatchedProcess> Watch(DWORD pid);

    DWORD Pid() const { return m_pid; }
    // Still running, and still running the program file it ran when watched.
    bool Unchanged() const;

  private:
    TWatchedProcess(DWORD pid, TFileDescriptor pidfd, dev_t device, ino_t inode)
        : m_pid(pid), m_pidfd(std::move(pidfd)), m_device(device), m_inode(inode)
    {
    }
    bool Running() const;

    DWORD m_pid = 0;
    TFileDescriptor m_pidfd;
    dev_t m_device = 0;
    ino_t m_inode = 0;
};

// The pid the system handed out last in the pid namespace this process's /proc shows; none
// when it cannot be read or that /proc is another namespace's. Pids are handed out in rising
// order until they wrap at the system's limit, so every process started since a reading has
// a pid above it, or a wrap came between.
std::optional<DWORD> LastProcessIdGiven();

// The process (thread group) a thread id belongs to; 0 when it is gone.
DWORD ProcessOfThread(DWORD threadId);

} // namespace lm
