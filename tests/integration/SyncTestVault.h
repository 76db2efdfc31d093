// A new vault of either format for the phone synchronisation's tests, unlocked with
// "vault password", with no sound and no agent.
#pragma once

#include "tests/vault/Format3Vault.h"
#include "tests/vault/LmVaultFixture.h"
#include "vault/uKeychain.h"

#include <QDir>

#include <gtest/gtest.h>

namespace lm::test {

inline void OpenSyncVault(TKeychain& vault, const QString& base, bool lmvault)
{
    vault.SetLockSound(nullptr);
    vault.SetAgentLink(nullptr);
    QString folder;
    if (lmvault) {
        folder = NewLmVaultFolder(base, QStringLiteral("Sync.lmvault"));
    } else {
        folder = base + QStringLiteral("/Sync.tervakeychain");
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(CopyTemplateInto(folder));
    }
    vault.ChooseFormat(folder);
    vault.GetFormat()->CreateVault(folder, WidePassword(u"vault password"));
    vault.Open(folder);
    ASSERT_TRUE(vault.Unlock(WidePassword(u"vault password")));
}

} // namespace lm::test
