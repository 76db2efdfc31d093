/*
 * Answers start-up's needs by forwarding to the program's own helpers. The one state kept between
 * calls is the mutex handle, which TakeInstanceLock fills and ReleaseInstanceLock closes.
 */
#include "shell/uStartupSystem.h"

#include "foundation/uChilkat.h"
#include "foundation/uFileProcs.h"
#include "shell/uSecondInstance.h"

namespace lm {

bool TLmStartupSystem::AreComponentsPresent()
{
    // The second check runs only when the first has passed.
    return AreRequiredComponentsPresent() && CheckChilkatCryptInstalled(true);
}

bool TLmStartupSystem::TakeInstanceLock()
{
    // A lock that cannot be made counts as held by another instance.
    m_mutex = CreateMutex(QString::fromLatin1(kLockmereMutex));
    return m_mutex.IsValid() && !m_mutex.AlreadyExisted();
}

void TLmStartupSystem::ReleaseInstanceLock()
{
    m_mutex.Close();
}

void TLmStartupSystem::HandOver(quint8 kind, const ISecureStringW& argument)
{
    TWinInstanceLink link;
    HandOverToFirstInstance(kind, argument, link);
}

bool TLmStartupSystem::FileExists(const QString& path)
{
    return IsExistingFile(path);
}

} // namespace lm
