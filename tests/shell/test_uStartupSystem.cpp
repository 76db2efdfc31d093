/*
 * Checks that one startup object at a time can hold the instance lock, and that the lock file sits
 * in folders open to their owner alone. XDG_RUNTIME_DIR is pointed at a temporary folder before
 * the first lock is taken, and everything is then looked for under it.
 */
#include "platform/win/WinRuntimeDir.h"
#include "shell/uStartupSystem.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace lm {
namespace {

TEST(InstanceLock, OneHolderAtATimeInTheUsersPrivateFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", dir.path().toLocal8Bit());

    TLmStartupSystem first, second, third;
    EXPECT_TRUE(first.TakeInstanceLock());
    EXPECT_FALSE(second.TakeInstanceLock());
    first.ReleaseInstanceLock();
    // This one never got the lock, so its release must do no harm.
    second.ReleaseInstanceLock();
    EXPECT_TRUE(third.TakeInstanceLock());

    const QString folder = dir.path() + QStringLiteral("/lockmere/mutex");
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/LockmereMutex")));
    for (const QString& path : {dir.path() + QStringLiteral("/lockmere"), folder}) {
        struct stat st
        {
        };
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << path.toStdString();
    }
    qputenv("XDG_RUNTIME_DIR", saved);
}

} // namespace
} // namespace lm
