// The integration services the programs install: the real operations behind the shell's
// service interfaces and the foundation's, each program stating its role.
#pragma once

#include "shell/uIntegrationApi.h"

namespace lm {

enum class TProgramRole { MainProgram, Agent };

class TLmIntegration : public TNullShellIntegration
{
  public:
    explicit TLmIntegration(TProgramRole role) : m_role(role) {}

    bool IsAgentProcess() const override { return m_role == TProgramRole::Agent; }
    bool IsDropboxVault(const QString& vaultFolder) const override;

    bool RestartAgent() override;
    bool AddAgentToRunKey() override;

    bool DropboxHasUsableVault() override;
    QString FindDropboxVault(bool ask) override;
    void WriteDropboxVaultPointer(const QString& vaultPath) override;

    int GetAutoLockFlags(bool useCache) override;
    void ResetIdle() override;
    void Suspend() override;
    void Resume() override;
    bool IsSuspended() override;

  private:
    TProgramRole m_role;
};

// Installs the services for a program of this role.
void InstallIntegrationServices(TProgramRole role);

} // namespace lm
