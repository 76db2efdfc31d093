// A fixture for agent tests over a real vault: a new unlocked vault, the agent's own keychain
// opened and unlocked on it, and a private registrations file for the pairing.
#pragma once

#include "agent/server/uLmAuthStore.h"
#include "tests/vault/LmVaultUnlocked.h"
#include "vault/uKeychain.h"

#include <QTemporaryDir>

namespace lm::test {

class AgentOverVault : public LmVaultUnlocked
{
  protected:
    void SetUp() override
    {
        LmVaultUnlocked::SetUp();
        ASSERT_TRUE(m_authDir.isValid());
        TAuthStore::SetPath(m_authDir.filePath("LMX4.auth"));
        m_agentVault.Open(m_folder);
        ASSERT_TRUE(m_agentVault.Unlock(VaultPassword()));
    }
    void TearDown() override { TAuthStore::SetPath({}); }

    QTemporaryDir m_authDir;
    TKeychain m_agentVault;
};

} // namespace lm::test
