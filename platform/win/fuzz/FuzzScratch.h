// A private scratch folder for fuzz targets that read files: made once per process, emptied
// for each input, removed at exit.
#pragma once

#include <QByteArrayView>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

namespace lm {

// The folder, emptied.
inline QString FuzzScratchFolder()
{
    static QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/lm-fuzz-XXXXXX"));
    QDir dir(folder.path());
    for (const QString& name :
         dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        if (!QDir(dir.filePath(name)).removeRecursively())
            dir.remove(name);
    return folder.path();
}

inline bool WriteFuzzFile(const QString& path, QByteArrayView bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes.data(), bytes.size()) == bytes.size();
}

} // namespace lm
