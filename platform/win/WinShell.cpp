/*
 * Maps folder ids to XDG paths and starts programs or opens documents. SHGetFolderPath gets its
 * path from FolderOf, which consults the environment, and for documents and desktop also
 * user-dirs.dirs, anew on each call; only then does it look at the disk and, if asked, create the
 * folder. ShellExecute decides by the text first (verb, then URL) and by the file on disk
 * afterwards, and what it accepts ends in CreateProcess.
 */
#include "platform/win/WinShell.h"

#include "platform/win/WinProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace lm {

namespace {

// A relative value counts as unset, so callers get either a cleaned absolute path or their own
// fallback unchanged.
QString EnvironmentFolder(const char* variable, const QString& fallback)
{
    const QString value = qEnvironmentVariable(variable);
    return !value.isEmpty() && QDir::isAbsolutePath(value) ? QDir::cleanPath(value) : fallback;
}

QString Home()
{
    return QDir::cleanPath(QDir::homePath());
}

QString ConfigHome()
{
    return EnvironmentFolder("XDG_CONFIG_HOME", Home() + QStringLiteral("/.config"));
}

// A folder of user-dirs.dirs ("XDG_DOCUMENTS_DIR="$HOME/Documents""), else the fallback.
QString UserFolder(const char* variable, const QString& fallback)
{
    const QString fromEnvironment = EnvironmentFolder(variable, QString());
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    QFile file(ConfigHome() + QStringLiteral("/user-dirs.dirs"));
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray key = QByteArray(variable) + '=';
        while (!file.atEnd()) {
            const QByteArray line = file.readLine().trimmed();
            if (!line.startsWith(key))
                continue;
            QString value = QString::fromUtf8(line.mid(key.size()));
            if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
                value = value.mid(1, value.size() - 2);
            // With the home folder /home/u, "$HOME/Documents" loses its first 5 characters and
            // becomes /home/u/Documents. A value that is still relative after this is passed over
            // and the search goes on.
            if (value.startsWith(QLatin1String("$HOME")))
                value = Home() + value.mid(5);
            if (QDir::isAbsolutePath(value))
                return QDir::cleanPath(value);
        }
    }
    return Home() + QLatin1Char('/') + fallback;
}

QString FolderOf(int csidl)
{
    switch (csidl) {
    case CSIDL_APPDATA:
    case CSIDL_LOCAL_APPDATA:
        return EnvironmentFolder("XDG_DATA_HOME", Home() + QStringLiteral("/.local/share"));
    case CSIDL_PERSONAL:
        return UserFolder("XDG_DOCUMENTS_DIR", QStringLiteral("Documents"));
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY:
        return UserFolder("XDG_DESKTOP_DIR", QStringLiteral("Desktop"));
    case CSIDL_STARTUP:
        return ConfigHome() + QStringLiteral("/autostart");
    case CSIDL_PROFILE:
        return Home();
    default:
        return {};
    }
}

// Makes the folder and its missing parents, each new one private to the user.
bool MakeFolder(const QString& path)
{
    if (QFileInfo(path).isDir())
        return true;
    const QString parent = QFileInfo(path).path();
    // The recursion ends at the first folder that exists, or at the root, whose parent is itself.
    if (parent != path && !MakeFolder(parent))
        return false;
    // The second test accepts a folder that another process made between the first test and mkdir.
    return ::mkdir(QFile::encodeName(path).constData(), 0700) == 0 || QFileInfo(path).isDir();
}

// An executable file that is a program (ELF or a script), not a document that merely carries
// the executable mode, as every file on some removable drives does.
bool IsProgramFile(const QFileInfo& info)
{
    if (!info.isFile() || !info.isExecutable())
        return false;
    QFile file(info.absoluteFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(4);
    // The literal is split because E is a hex digit and would otherwise be read as part of the
    // \x7f escape.
    return head == QByteArray("\x7f"
                              "ELF") ||
           head.startsWith("#!");
}

// "scheme:..." with a scheme of two or more letters, digits, "+", "-" or "." after a first
// letter; such a text names no local file, even where a file of that name exists.
bool IsUrlText(const QString& text)
{
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    // At least two characters must stand before the colon, so "C:\a.txt", with its colon at index
    // 1, is no URL, while "mailto:x", with its colon at 6, is one.
    if (colon < 2 || !text.at(0).isLetter() || text.at(0).unicode() > 0x7F)
        return false;
    for (qsizetype i = 1; i < colon; ++i) {
        const char16_t c = text.at(i).unicode();
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '+' || c == '-' || c == '.';
        if (!allowed)
            return false;
    }
    return true;
}

} // namespace

HRESULT SHGetFolderPath(int csidl, QString& path)
{
    // The flag is masked off because FolderOf compares whole ids: 0x801A becomes 0x001A. The path
    // is filled in even when the result is S_FALSE or E_FAIL.
    path = FolderOf(csidl & ~CSIDL_FLAG_CREATE);
    if (path.isEmpty())
        return E_INVALIDARG;
    if (QFileInfo(path).isDir())
        return S_OK;
    if ((csidl & CSIDL_FLAG_CREATE) == 0)
        return S_FALSE;
    return MakeFolder(path) ? S_OK : E_FAIL;
}

QString GetTempPath()
{
    QString folder = EnvironmentFolder("TMPDIR", QStringLiteral("/tmp"));
    // cleanPath leaves a trailing slash only on the root itself, which must not get a second one.
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

qintptr ShellExecute(HWND owner, const QString& verb, const QString& file, const QStringList& parameters,
                     const QString& directory, int showCommand)
{
    Q_UNUSED(owner);
    Q_UNUSED(showCommand);
    const QString action = verb.toLower();
    if (action == QLatin1String("runas"))
        return SE_ERR_ACCESSDENIED;
    if (!action.isEmpty() && action != QLatin1String("open") && action != QLatin1String("explore"))
        return SE_ERR_NOASSOC;
    if (file.isEmpty())
        return SE_ERR_FNF;
    if (IsUrlText(file)) {
        // xdg-open takes the URL alone.
        if (!parameters.isEmpty())
            return SE_ERR_NOASSOC;
        TProcessHandle opener = CreateProcess(QStringLiteral("xdg-open"), {file});
        return opener ? 42 : SE_ERR_NOASSOC;
    }
    // A relative name is looked up in `directory`, or in the current folder when that is empty; an
    // absolute name ignores both.
    const QFileInfo local(directory.isEmpty() ? QDir::current() : QDir(directory), file);
    if (action != QLatin1String("explore") && IsProgramFile(local)) {
        TProcessHandle program = CreateProcess(local.absoluteFilePath(), parameters, directory);
        return program ? 33 : SE_ERR_FNF;
    }
    // xdg-open takes one URL or path; a leading "-" would read as one of its options.
    if (!parameters.isEmpty())
        return SE_ERR_NOASSOC;
    // A name that matches nothing on disk goes on unchanged. Only such a name can still begin with
    // "-", as an absolute path begins with a slash.
    const QString target = local.exists() ? local.absoluteFilePath() : file;
    if (target.startsWith(QLatin1Char('-')))
        return SE_ERR_FNF;
    TProcessHandle opener = CreateProcess(QStringLiteral("xdg-open"), {target});
    return opener ? 42 : SE_ERR_NOASSOC;
}

} // namespace lm
