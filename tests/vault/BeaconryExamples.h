// The breach database of example domains the build makes for the tests, in testlib/ of the
// build tree beside the programs' bin/.
#pragma once

#include <QDir>
#include <QFileInfo>
#include <QString>

namespace lm::test {

inline QString ExampleBeaconryZip()
{
    const QDir bin = QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).dir();
    return QDir::cleanPath(bin.filePath(QStringLiteral("../testlib/vuln-examples.beaconry")));
}

} // namespace lm::test
