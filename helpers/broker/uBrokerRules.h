// What the broker will touch on behalf of another program: files below the product's own data
// folders, the vault folders the settings name, the backup folder and the temporary folder;
// registry keys below the product key; and only requests of programs of this build.
#pragma once

#include "platform/win/WinTypes.h"

#include <QString>
#include <QStringList>

namespace lm {

// The folders a file command may reach, each canonical (links resolved), without a trailing "/".
QStringList BrokerAllowedFolders();
// The path with links resolved as far as it exists; empty for a relative path or one with "..".
QString ResolveBrokerPath(const QString& path);
// True when the path lies in, or is, one of the folders.
bool IsBrokerPathAllowed(const QString& path, const QStringList& folders);
bool IsBrokerPathAllowed(const QString& path);
// Below (or at) the product key of either generation, letter case ignored.
bool IsBrokerKeyAllowed(const QString& key);
// A program of this user and of our own build: signed by this program's signer, or, in a build
// that is not signed, beside this program and changeable by no one else.
bool IsBrokerSenderAllowed(DWORD pid);

} // namespace lm
