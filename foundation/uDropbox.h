// Where the Dropbox client lives and where it keeps the user's Dropbox folder, read from the
// client's own files, and the vault folders that lie in that folder.
#pragma once

#include <QString>
#include <QStringList>

namespace lm {

// The Dropbox client program: the client the Dropbox installer puts in the home folder, else
// the launcher of the distribution's package; empty when neither exists.
QString GetDropboxClientPath();
// The user's Dropbox folder with a trailing "/": the folder in the second line (base64) of the
// client's ~/.dropbox/host.dbx or host.db, else the "personal" folder named in its info.json,
// each only when it exists, else ~/Dropbox/ whether or not it exists.
QString GetDropboxFolder();
// Adds the vault folders (by their folder extension) found in `folder` (with a trailing "/")
// or at most two folders below it; a vault folder is never searched inside.
void FindVaultFolders(const QString& folder, QStringList& list, int depth = 0);
// The vault folders of the user's Dropbox folder.
QStringList FindDropboxVaults();
// One of the vault folders of the user's Dropbox folder, compared as the file system does.
bool IsDropboxVaultFolder(const QString& vaultFolder);

// The hidden file in the Dropbox folder that names the vault other computers should prefer.
inline constexpr char kDropboxPointerFile[] = ".ws.terva.Lockmere.settings";
// The vault the pointer file of `dropboxFolder` (with a trailing "/") names, as an absolute
// path; empty when there is none. The file comes from other computers: only a relative path
// without ".." parts counts, and callers use it only to pick among vaults they found.
QString ReadDropboxVaultPointer(const QString& dropboxFolder);
// The pointer file's text for a vault: its path below `dropboxFolder`, "/" between folders,
// UTF-8; empty when the vault does not lie below that folder.
QByteArray DropboxPointerText(const QString& dropboxFolder, const QString& vaultFolder);

} // namespace lm
