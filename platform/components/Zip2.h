// The zip component: writes an archive of files, each under its bare file name, through libzip.
#pragma once

#include <QString>
#include <QStringList>

namespace lm {

// Writes `zipFile` afresh (an old file of that name is replaced) holding every listed file
// under its name without folders. False for an empty list, a file that cannot be read, two
// files of the same bare name, or an archive that cannot be written; no partial archive stays.
bool WriteZipOfFiles(const QString& zipFile, const QStringList& files);

} // namespace lm
