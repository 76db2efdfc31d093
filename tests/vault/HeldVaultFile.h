// What the vault writers' tests share: a vault file held by another writer, a short wait for
// held files, and the details text of the i-th note item.
#pragma once

#include "foundation/uFileProcs.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace lm::test {

// Holds the file's write lock as another writer of ours would.
class THeldFile
{
  public:
    explicit THeldFile(const QString& path) : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY))
    {
        EXPECT_GE(m_fd, 0) << path.toStdString();
        EXPECT_EQ(::flock(m_fd, LOCK_EX), 0);
    }
    ~THeldFile()
    {
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
    }
    THeldFile(const THeldFile&) = delete;
    THeldFile& operator=(const THeldFile&) = delete;

  private:
    int m_fd;
};

// The writers give up on a held file at once instead of after five seconds.
class TShortLockWait
{
  public:
    TShortLockWait() { SetFileLockWaitLimit(20); }
    ~TShortLockWait() { SetFileLockWaitLimit(5000); }
    TShortLockWait(const TShortLockWait&) = delete;
    TShortLockWait& operator=(const TShortLockWait&) = delete;
};

inline QByteArray NoteDetails(int i)
{
    return R"({"notesPlain":"note )" + QByteArray::number(i) + "\"}";
}

} // namespace lm::test
