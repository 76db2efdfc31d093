// A folder and every folder below it read-only for as long as the object lives: a vault that
// cannot be written, as after a user's chmod or on a file system mounted read-only.
#pragma once

#include <QDirIterator>
#include <QFile>
#include <QStringList>

#include <sys/stat.h>

namespace lm::test {

class TReadOnlyFolder
{
  public:
    explicit TReadOnlyFolder(const QString& folder) : m_folder(folder) { Set(true); }
    ~TReadOnlyFolder() { Set(false); }
    TReadOnlyFolder(const TReadOnlyFolder&) = delete;
    TReadOnlyFolder& operator=(const TReadOnlyFolder&) = delete;

  private:
    void Set(bool readOnly)
    {
        QStringList folders{m_folder};
        QDirIterator walk(m_folder, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                          QDirIterator::Subdirectories);
        while (walk.hasNext())
            folders << walk.next();
        for (const QString& folder : folders)
            ::chmod(QFile::encodeName(folder).constData(), readOnly ? 0500 : 0700);
    }

    QString m_folder;
};

} // namespace lm::test
