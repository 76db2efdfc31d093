// The vaults in the user's Dropbox folder: which one to open, the user picking among several,
// how many items each holds, and whether one of them can be used.
#pragma once

#include <QString>
#include <QStringList>

namespace lm {

// The vault folders of the Dropbox folder (with a trailing "/"), the one the pointer file
// names first.
QStringList OrderedDropboxVaults(const QString& dropboxFolder);
// The vault to open from the Dropbox folder: none, the only one, the one the pointer file
// names among several, or with `ask` the one the user picks (empty when cancelled).
QString FindDropboxVault(bool ask);
// The live items of a vault; 0 when it is missing or cannot be read. ELmNotImpl for a vault
// kind without a data folder.
int CountVaultItems(const QString& vaultPath);
// A vault of the Dropbox folder passes the vault check with write access.
bool DropboxHasUsableVault();

} // namespace lm
