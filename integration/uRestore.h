// Restoring a backup into a new vault folder: the backup file test, the open dialog that picks
// one, the vault kind inside a zip backup, the restored folder's name, and unpacking zip and
// gzip-compressed tar backups into a hidden sibling folder that takes its name when whole.
#pragma once

#include "platform/components/SafeJoin.h"

#include <QString>

#include <functional>

class QWidget;

namespace lm {

// GetBackupFileKind's answers.
enum : int {
    bkNone = 0,
    bkGzip = 1,
    bkZip = 2,
};

int GetBackupFileKind(const QString& file);
bool IsBackupFile(const QString& file);

// The open dialog's choice (empty when cancelled); tests put their own in its place.
using TBackupFileDialog = std::function<QString(QWidget* owner, const QString& title, const QString& folder,
                                                const QString& filter)>;
// Empty puts the real dialog back.
void SetBackupFileDialog(TBackupFileDialog dialog);
// Asks for a backup file until one is chosen (true, its path in `path`) or the dialog is
// cancelled; a missing file or one that is no backup gets an error box and the dialog again.
bool SelectBackupFile(QWidget* owner, QString& path);

// The file is a zip backup holding a file (not a folder) whose name begins with
// "default/profile.js" or "default\profile.js".
bool IsLMVaultBackup(QWidget* owner, const QString& file);

// The backup file's name without its extension, a trailing "(...)" and then trailing blanks,
// hyphens, digits and underscores.
QString RestoreBaseName(const QString& file);
// The base name, else "<base> 2", "<base> 3", ..., the first that names no folder with the
// kind's folder extension in `documents`.
QString UniqueRestoreName(const QString& base, int vaultKind, const QString& documents);
// UniqueRestoreName in the product's documents folder.
QString GetRestoreVaultName(const QString& file, int vaultKind);

// Unpacks the backup into `target`, which must not exist: every entry passes SafeJoin, links
// and devices are refused, the totals are bounded, and the files land in a hidden sibling
// folder renamed to `target` when whole; after a failure nothing of it stays. Stale staging
// folders beside `target` are removed first. False with the
// user's message in `error`.
bool UnpackBackup(const QString& file, int vaultKind, const QString& target, QString& error,
                  const TUnpackLimits& limits = {});
// Removes the staging folders in `folder` that an unpacking left when its process died.
void RemoveStaleRestoreFolders(const QString& folder);
// Unpacks into "<product documents>/<name><folder extension>"; a failure is shown in the
// error window.
bool RestoreBackup(QWidget* owner, const QString& file, int vaultKind, const QString& name);

} // namespace lm
