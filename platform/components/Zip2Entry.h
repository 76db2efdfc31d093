// The zip component's reading side for small packages: one entry of an archive, found by its
// name, read whole under a size limit.
#pragma once

#include <QByteArray>
#include <QString>

namespace lm {

// The bytes of the entry `name` (exact, as stored); false when the archive cannot be opened,
// the entry is missing or damaged, or it unpacks to more than `limit` bytes.
bool ReadZipEntry(const QString& zipFile, const QString& name, qint64 limit, QByteArray& data);

} // namespace lm
