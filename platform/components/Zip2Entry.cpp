/*
 * Opens the archive read-only, looks the entry up by name to get its index and declared size, and
 * unpacks it in chunks into a local buffer. The caller's `data` is emptied at the start and filled
 * only after the last chunk, so a failure midway leaves it empty.
 */
#include "platform/components/Zip2Entry.h"

#include <QFile>

#include <zip.h>

#include <memory>

namespace lm {

namespace {

struct TZipClose
{
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct TZipFileClose
{
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

} // namespace

bool ReadZipEntry(const QString& zipFile, const QString& name, qint64 limit, QByteArray& data)
{
    data.clear();
    int error = 0;
    // Declared before `file`, so that on every return the entry is closed first and its archive
    // after it.
    std::unique_ptr<zip_t, TZipClose> archive(
        zip_open(QFile::encodeName(zipFile).constData(), ZIP_RDONLY, &error));
    if (!archive)
        return false;
    const QByteArray entry = name.toUtf8();
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat(archive.get(), entry.constData(), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
        return false;
    if (stat.size > quint64(limit))
        return false;
    std::unique_ptr<zip_file_t, TZipFileClose> file(zip_fopen_index(archive.get(), stat.index, 0));
    if (!file)
        return false;
    // The stored size is the archive's word only: reading stops at the limit whatever it says.
    QByteArray buffer;
    char chunk[16384];
    for (;;) {
        const zip_int64_t got = zip_fread(file.get(), chunk, sizeof chunk);
        if (got < 0)
            return false;
        if (got == 0)
            break;
        // Tested before the append: with a limit of 20000 a chunk of 16384 fits, and a further
        // 4000 would make 20384 and fails.
        if (buffer.size() + got > limit)
            return false;
        buffer.append(chunk, qsizetype(got));
    }
    data = std::move(buffer);
    return true;
}

} // namespace lm
