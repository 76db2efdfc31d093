// The backup files of a vault: the name a new backup takes, the live-item count in it, the
// older backups of exactly this vault in the backup folder, and pruning them to a number.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace lm {

// The vault folder's name without its extension ("Home" for ".../Home.lmvault").
QString VaultBaseName(const QString& vaultPath);
// ".lmvault_zip" when the folder holds "default/profile.js", else ".tervakeychain_zip".
QString BackupExtension(const QString& vaultPath);
// "<vault> yyyy-mm-dd hhnnss (N items)<extension>".
QString BackupFileName(const QString& vaultPath, const QDateTime& localTime, int itemCount,
                       const QString& extension);
// The live items in the vault's item files; conflicted copies, folders and, for a
// tervakeychain vault, files of 2 bytes or less are skipped. 0 for a missing folder.
int CountBackupItems(const QString& vaultPath);

// The same count taken from the files' bytes as the backup's archive reads them, one file at a
// time, so that no file is read twice; safe to call on several threads at once. The sum over
// the archive's members (named relative to the vault folder) is CountBackupItems of the
// files archived.
class TBackupItemTally
{
  public:
    explicit TBackupItemTally(const QString& vaultPath);
    int operator()(const QString& member, QByteArrayView bytes) const;

  private:
    bool m_counts = false;
    int m_kind = 0;
    QString m_prefix;
    QByteArray m_pattern;
};

// True for a name this vault's backups take: "<vault> " followed by the date, the time and the
// item count, and a backup extension (letter case ignored).
bool IsBackupNameOf(const QString& vaultPath, const QString& fileName);
// The backups of the vault in the folder as full paths, oldest last write first; empty when
// the folder is missing.
QStringList ListVaultBackups(const QString& backupFolder, const QString& vaultPath);
// Deletes the oldest of `backups` (oldest first) until `keep` are left, never `newest`; the
// paths deleted. `keep` of 0 or less keeps all.
QStringList PruneBackups(const QStringList& backups, int keep, const QString& newest);

} // namespace lm
