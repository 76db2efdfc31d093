// Named mutexes for single instance: a handle on a name shared by the user's programs. The
// name exists while any program holds a handle on it and vanishes when the last holder closes
// it or dies, so a crashed first instance never blocks the next start.
#pragma once

#include "platform/win/WinTypes.h"

#include <QString>

namespace lm {

class TMutexHandle
{
  public:
    TMutexHandle() = default;
    TMutexHandle(TMutexHandle&&) noexcept = default;
    TMutexHandle& operator=(TMutexHandle&&) noexcept = default;

    bool IsValid() const { return m_fd.IsValid(); }
    explicit operator bool() const { return IsValid(); }
    // Another handle on the name existed when this one was made.
    bool AlreadyExisted() const { return m_existed; }
    void Close() { m_fd.Reset(); }

  private:
    friend TMutexHandle CreateMutex(const QString& name);
    TFileDescriptor m_fd;
    bool m_existed = false;
};

// Creates the named mutex, unowned, or opens it when it exists; then the last error is
// ERROR_ALREADY_EXISTS, else ERROR_SUCCESS. An invalid handle when the name cannot be used.
TMutexHandle CreateMutex(const QString& name);

} // namespace lm
