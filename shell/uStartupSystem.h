// What start-up needs of the process and the session, as the program has it: the component
// check, the single-instance lock LockmereMutex in the user's private folder, and the hand-over
// to a running instance by window messages.
#pragma once

#include "platform/win/WinMutex.h"
#include "shell/uStartup.h"

namespace lm {

inline constexpr char kLockmereMutex[] = "LockmereMutex";

class TLmStartupSystem : public ILmStartupSystem
{
  public:
    bool AreComponentsPresent() override;
    bool TakeInstanceLock() override;
    void ReleaseInstanceLock() override;
    void HandOver(quint8 kind, const ISecureStringW& argument) override;
    bool FileExists(const QString& path) override;

  private:
    TMutexHandle m_mutex;
};

} // namespace lm
