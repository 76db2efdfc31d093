// The main program's folder, found from a module that may sit in a sub-folder of it.
#pragma once

#include <QString>

namespace lm {

// The folder of the running program, or the nearest parent folder that holds the main
// program ("Lockmere" or "TervaLockmere"), with a trailing "/". A folder or program file that
// others than its owner may change, or that belongs to neither root nor us, is passed over.
// Without a find, the last folder reached ("/").
QString FindProgramFolder();
// The same search from a given folder.
QString FindProgramFolderFrom(const QString& folder);

} // namespace lm
