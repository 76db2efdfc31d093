// The integration services the programs install: the real operations behind the shell's
// service interfaces and the foundation's, each program stating its role.
#pragma once

#include "integration/fWiFiSync.h"
#include "integration/uAutoLock.h"
#include "integration/uBackupService.h"
#include "integration/uSecureDesktop.h"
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
    bool IsAgentInRunKey() override;
    bool AddAgentToRunKey() override;

    bool DropboxHasUsableVault() override;
    QString FindDropboxVault(bool ask) override;
    void WriteDropboxVaultPointer(const QString& vaultPath) override;

    void SetAutoLockHandler(std::function<void()> handler) override;
    void SetAutoLockThresholdMinutes(qint64 minutes) override;
    void SetAutoLockTriggerFlags(int flags) override;
    int GetAutoLockFlags(bool useCache) override;
    void ResetIdle() override;
    void Suspend() override;
    void Resume() override;
    bool IsSuspended() override;

    bool IsBackupDue() override { return m_backup.IsBackupDue(); }
    bool IsBackupRunning() override { return m_backup.IsBackupRunning(); }
    QString CheckBackupTarget(const QString& folder) override { return m_backup.CheckBackupTarget(folder); }
    bool StartBackup(TKeychain& vault) override { return m_backup.StartBackup(vault); }
    bool StartManualBackup(QWidget* owner, TKeychain& vault, TBackupResult done) override
    {
        return m_backup.StartManualBackup(owner, vault, std::move(done));
    }
    bool RunBackupAndWait(TKeychain& vault) override { return m_backup.RunBackupAndWait(vault); }
    bool ShowRestoreBackup(QWidget* owner) override { return lm::ShowRestoreBackup(owner); }
    bool ShowWiFiSync(QWidget* owner, TKeychain& vault) override { return lm::ShowWiFiSync(owner, vault); }

    ISecureStringW RunSecureDesktopLogin(const QString& vaultPath) override
    {
        return m_secureDesktop.RunSecureDesktopLogin(vaultPath);
    }
    bool HasSecureDesktop() const override { return m_secureDesktop.HasSecureDesktop(); }

    // Lets the watcher go while the application still exists.
    void ReleaseAutoLock() { m_autoLock.reset(); }

  private:
    ILmAutoLock& OwnedAutoLock();

    TProgramRole m_role;
    TLmBackupService m_backup;
    TSecureDesktopService m_secureDesktop;
    // The main window's reference, which keeps the process's watcher alive.
    std::shared_ptr<ILmAutoLock> m_autoLock;
};

// Installs the services for a program of this role.
void InstallIntegrationServices(TProgramRole role);

} // namespace lm
