// The shell's backup and restore services over the backup engine and the restore steps.
#pragma once

#include "shell/uIntegrationApi.h"

namespace lm {

class TLmBackupService : public ILmBackup
{
  public:
    bool IsBackupDue() override;
    bool IsBackupRunning() override;
    // The vault folder's check: empty when a backup can be made of it.
    QString CheckBackupTarget(const QString& folder) override;
    // The scheduled backup: no window, setting 53 stored, pruning by setting 55.
    bool StartBackup(TKeychain& vault) override;
    bool StartManualBackup(QWidget* owner, TKeychain& vault, TBackupResult done) override;
    bool RunBackupAndWait(TKeychain& vault) override;

  private:
    static QString TargetProblem(const QString& folder);
};

// The restore that leaves the current vault alone: pick a backup, unpack it into a new vault
// folder in the product's documents folder and make that the vault (setting 0). True when the
// restored folder passed the vault check and was taken.
bool ShowRestoreBackup(QWidget* owner);
// The main window's restore: the backup file, its kind, the target and the restore window's answer.
bool ChooseRestore(QWidget* owner, TLmRestoreChoice& choice);
bool UnpackRestore(QWidget* owner, const TLmRestoreChoice& choice);

} // namespace lm
