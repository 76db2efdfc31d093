/*
 * Builds the user's private runtime path one level at a time: the base, then its lockmere folder,
 * then an optional sub-folder. The levels made here go through EnsurePrivateFolder, outermost
 * first, because it creates a single level and needs the parent in place. A level that fails ends
 * the chain with an empty path and leaves the last error it set.
 */
#include "platform/win/WinRuntimeDir.h"

#include "platform/win/WinTypes.h"

#include <QDir>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace lm {

namespace {

// $XDG_RUNTIME_DIR when it is set to an absolute path; else a folder of this user in /tmp.
QString RuntimeBase()
{
    const QString xdg = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return QDir::cleanPath(xdg);
    const QString fallback = QStringLiteral("/tmp/lockmere-%1").arg(::geteuid());
    return EnsurePrivateFolder(fallback) ? fallback : QString();
}

} // namespace

bool EnsurePrivateFolder(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    struct stat st
    {
    };
    // lstat does not follow links, so a symbolic link under this name is seen as a link and
    // refused by the directory test below.
    if (::lstat(native.constData(), &st) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    // This also covers a folder made just now, whose mode the umask can have narrowed.
    if ((st.st_mode & 0777) != 0700 && ::chmod(native.constData(), 0700) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    return true;
}

QString PrivateRuntimeFolder(const QString& subFolder)
{
    const QString base = RuntimeBase();
    if (base.isEmpty())
        return {};
    QString folder = base + QStringLiteral("/lockmere");
    if (!EnsurePrivateFolder(folder))
        return {};
    if (subFolder.isEmpty())
        return folder;
    folder += QLatin1Char('/') + subFolder;
    return EnsurePrivateFolder(folder) ? folder : QString();
}

// Slashes and dots are escaped too, so the result stays one path component: "../a" becomes
// "%2E%2E%2Fa".
QString EscapedFileName(const QString& name)
{
    QString file;
    for (const char c : name.toUtf8()) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '_';
        if (plain)
            file += QLatin1Char(c);
        else
            file += QStringLiteral("%%1").arg(uchar(c), 2, 16, QLatin1Char('0')).toUpper();
    }
    return file;
}

} // namespace lm
