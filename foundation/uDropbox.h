// Where the Dropbox client lives and where it keeps the user's Dropbox folder, read from the
// client's own files, and the vault folders that lie in that folder.
#pragma once

#include <QString>
#include <QStringList>

namespace lm {

// The Dropbox client program: the client the Dropbox installer puts in the home folder, else
// the launcher of the distribution's package; empty when neither exists.
QString GetDropboxClientPath();
// The user's Dropbox folder with a trailing "/": the "personal" folder named in the client's
// ~/.dropbox/info.json when it exists, else ~/Dropbox/ whether or not it exists.
QString GetDropboxFolder();
// Adds the vault folders (by their folder extension) found in `folder` (with a trailing "/")
// or at most two folders below it; a vault folder is never searched inside.
void FindVaultFolders(const QString& folder, QStringList& list, int depth = 0);
// The vault folders of the user's Dropbox folder.
QStringList FindDropboxVaults();

} // namespace lm
