#include "platform/components/Zip2.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <zip.h>

#include <memory>

namespace lm {

namespace {

struct TZipDiscard
{
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using TZipHandle = std::unique_ptr<zip_t, TZipDiscard>;

bool AddFile(zip_t* archive, const QString& path)
{
    const QByteArray name = QFileInfo(path).fileName().toUtf8();
    zip_source_t* source = zip_source_file(archive, QFile::encodeName(path).constData(), 0, -1);
    if (!source)
        return false;
    if (zip_file_add(archive, name.constData(), source, ZIP_FL_ENC_UTF_8) < 0) {
        zip_source_free(source);
        return false;
    }
    return true;
}

} // namespace

bool WriteZipOfFiles(const QString& zipFile, const QStringList& files)
{
    if (files.isEmpty())
        return false;
    QSet<QString> names;
    for (const QString& file : files) {
        const QString name = QFileInfo(file).fileName();
        if (name.isEmpty() || names.contains(name) || !QFileInfo(file).isFile())
            return false;
        names.insert(name);
    }
    int error = 0;
    TZipHandle archive(zip_open(QFile::encodeName(zipFile).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error));
    if (!archive)
        return false;
    for (const QString& file : files) {
        if (!AddFile(archive.get(), file))
            return false;
    }
    // zip_close frees the archive only when it succeeds.
    if (zip_close(archive.get()) != 0)
        return false;
    archive.release();
    return true;
}

} // namespace lm
