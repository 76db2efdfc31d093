/*
 * Connects the shell to the backup engine and the restore steps. Backup calls hand the vault's
 * path to the engine in zip mode and refuse a vault without a path, while the target check turns
 * the engine's answer into a message for the user. Restoring comes in two forms: a single call
 * that ends by switching the vault setting, or a choice step whose filled record then goes to the
 * unpack step.
 */
#include "integration/uBackupService.h"

#include "foundation/VqFile.h"
#include "foundation/uFileProcs.h"
#include "foundation/uSettings.h"
#include "foundation/uTranslate.h"
#include "integration/fRestoreBackup.h"
#include "integration/uBackup.h"
#include "integration/uRestore.h"
#include "shell/fErrorDlg.h"
#include "vault/uKeychain.h"
#include "vault/uVaultFolder.h"

#include <QFileInfo>

#include <cerrno>

namespace lm {

bool TLmBackupService::IsBackupDue()
{
    // The lm:: prefix is needed: inside the class the bare name finds this method, which would
    // then call itself without end.
    return lm::IsBackupDue();
}

bool TLmBackupService::IsBackupRunning()
{
    return lm::IsBackupRunning();
}

QString TLmBackupService::CheckBackupTarget(const QString& folder)
{
    const QString message = TargetProblem(folder);
    // A backup refused before it began is a failure of its own: the diagnostics show it too.
    if (!message.isEmpty())
        KeepBackupFailure(message);
    return message;
}

QString TLmBackupService::TargetProblem(const QString& folder)
{
    const int answer = lm::CheckBackupTarget(
        folder, VaultItemFileExtension(IsCloudKeychainFolder(folder) ? LmVaultFormatKind : 0),
        kBackupModeZip);
    const QString backups = ReadSettingString(siBackupPath);
    // The messages' own words first, so that what tells them apart stays; the cause after.
    const auto because = [](int cause) {
        return QStringLiteral("\r\n\r\n") + TranslateFormat("The system says: %s.", {SysErrorMessage(cause)});
    };
    switch (answer) {
    case btReady:
        return {};
    case btNoFolder:
        return TranslateFormat(
                   "Lockmere could not create a backup for you.\r\n\r\nThe backup folder %s does not "
                   "exist and cannot be made.\r\n\r\nPlease change the backup folder in Preferences "
                   "(Ctrl+P).",
                   {QStringLiteral("\"") + backups + u'"'}) +
               because(FolderMakeError(ReadSettingString(siBackupPath, true)));
    case btNotWritable: {
        // The check's answer carries no system error, so the cause is asked for separately. A
        // cause of 0 becomes EACCES below, because the system's text for 0 reports success.
        const int cause = FolderWriteError(ReadSettingString(siBackupPath, true));
        return Translate(
                   "Lockmere could not create a backup for you.\r\n\r\nThere might be a problem with the "
                   "permissions of your backup folder.\r\n\r\nPlease change the backup folder in "
                   "Preferences (Ctrl+P) or contact your system administrator.") +
               because(cause != 0 ? cause : EACCES);
    }
    // The remaining answers are put down to the vault folder itself and reported as a missing
    // vault.
    default: {
        QString message;
        VaultStatusMessage(vcsMissing, folder, message);
        return message;
    }
    }
}

bool TLmBackupService::StartBackup(TKeychain& vault)
{
    if (vault.Path().isEmpty())
        return false;
    lm::StartBackup(nullptr, vault.Path(), true, kBackupModeZip, {});
    return true;
}

bool TLmBackupService::StartManualBackup(QWidget* owner, TKeychain& vault, TBackupResult done)
{
    if (vault.Path().isEmpty())
        return false;
    lm::StartBackup(owner, vault.Path(), false, kBackupModeZip, std::move(done));
    return true;
}

bool TLmBackupService::RunBackupAndWait(TKeychain& vault)
{
    return !vault.Path().isEmpty() && lm::RunBackupAndWait(vault.Path(), kBackupModeZip);
}

bool ShowRestoreBackup(QWidget* owner)
{
    QString file;
    if (!SelectBackupFile(owner, file))
        return false;
    const int kind = IsLMVaultBackup(owner, file) ? LmVaultFormatKind : 0;
    const QString name = GetRestoreVaultName(file, kind);
    if (!RestoreBackup(owner, file, kind, name))
        return false;
    QString documents;
    GetProductDocumentsFolder(true, documents);
    // Built again from the same name and kind that RestoreBackup was given, since that call
    // reports only success or failure.
    const QString folder = JoinPath(documents, name + VaultFolderExtension(kind));
    const TVaultStatus status = CheckVaultFolder(folder, true);
    if (status != vcsUsable) {
        QString message;
        VaultStatusMessage(status, folder, message);
        ShowErrorDialog(owner, message);
        return false;
    }
    // Written last, once the folder has passed its check: a cancelled choice, a failed unpack or
    // an unusable folder returns earlier and leaves the setting as it was.
    WriteSettingString(siLocation, folder);
    return true;
}

bool ChooseRestore(QWidget* owner, TLmRestoreChoice& choice)
{
    if (!SelectBackupFile(owner, choice.File))
        return false;
    choice.Kind = IsLMVaultBackup(owner, choice.File) ? LmVaultFormatKind : 0;
    const QString name = GetRestoreVaultName(choice.File, choice.Kind);
    QString documents;
    GetProductDocumentsFolder(true, documents);
    choice.Target = JoinPath(documents, name + VaultFolderExtension(choice.Kind));
    choice.Mode = AskRestoreMode(owner, choice.Target);
    // Any other answer means that the caller must not go on to UnpackRestore, although the choice
    // is already filled in by then.
    return choice.Mode == rmReplace || choice.Mode == rmRestoreToNew;
}

bool UnpackRestore(QWidget* owner, const TLmRestoreChoice& choice)
{
    // completeBaseName cuts just the last extension, so dots in a vault's name survive:
    // "My.Home.lmvault" gives "My.Home".
    const QString name = QFileInfo(choice.Target).completeBaseName();
    return RestoreBackup(owner, choice.File, choice.Kind, name);
}

} // namespace lm
