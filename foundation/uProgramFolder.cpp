/*
 * Walks from the running program's folder up towards the root and stops at the first folder that
 * passes the owner and permission test and holds a main program passing it too. Paths in the walk
 * end in "/", so a file name can be appended directly and the parent be cut out as text.
 */
#include "foundation/uProgramFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace lm {

namespace {

constexpr const char* MainProgramNames[] = {"Lockmere", "TervaLockmere"};

bool OwnedAndGuarded(const struct stat& st)
{
    // Mode 0755 passes and 0775 does not, since the group could write.
    return (st.st_uid == 0 || st.st_uid == geteuid()) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A main program that nobody else could have put there.
bool HoldsMainProgram(const QString& folder)
{
    struct stat dir
    {
    };
    if (stat(QFile::encodeName(folder).constData(), &dir) != 0 || !OwnedAndGuarded(dir))
        return false;
    for (const char* name : MainProgramNames) {
        struct stat file
        {
        };
        const QByteArray path = QFile::encodeName(folder + QLatin1StringView(name));
        if (stat(path.constData(), &file) == 0 && S_ISREG(file.st_mode) && (file.st_mode & S_IXUSR) &&
            OwnedAndGuarded(file))
            return true;
    }
    return false;
}

QString WithSlash(QString folder)
{
    if (!folder.endsWith(u'/'))
        folder += u'/';
    return folder;
}

QString RunningProgramFolder()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    // Drops the last path section: "/opt/app/bin/tool" gives "/opt/app/bin".
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget().section(u'/', 0, -2);
}

} // namespace

QString FindProgramFolderFrom(const QString& folder)
{
    QString current = WithSlash(QDir::cleanPath(QDir(folder).absolutePath()));
    for (;;) {
        if (HoldsMainProgram(current))
            return current;
        if (current == u"/")
            return current;
        // The parent, up to and including its last "/".
        const QString trimmed = current.chopped(1);
        // From "/opt/app/bin/" this leaves "/opt/app/"; with the final slash still on, the same
        // folder would come back and the loop would not end.
        current = trimmed.left(trimmed.lastIndexOf(u'/') + 1);
        if (current.isEmpty())
            return QStringLiteral("/");
    }
}

QString FindProgramFolder()
{
    return FindProgramFolderFrom(RunningProgramFolder());
}

} // namespace lm
