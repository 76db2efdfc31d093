// Deleting a user folder: its items and those of its sub-folders lose their folder (sent to
// the Trash or kept as unassigned items, as the user chose), then the folders go.
#pragma once

#include <QByteArray>
#include <QSet>

#include <functional>

namespace lm {

class TLmUserFolder;

// The folder's identifier and those of all folders below it, upper-case.
QSet<QByteArray> FolderAndSubFolders(TLmUserFolder& folder);
// The live items in the folder and its sub-folders.
int CountFolderItems(TLmUserFolder& folder);

// Asks `ask` (the folder's title; 0 cancel, 1 send the items to the Trash, 2 move them to
// Unassigned) when live items are there; an empty folder goes as with answer 1. Every item in
// the folders, live or trashed, loses its folder, so that none keeps a folder that is gone and
// disappears from every list. False when the user cancelled.
bool DeleteUserFolder(TLmUserFolder& folder, const std::function<int(const QString&)>& ask);

} // namespace lm
