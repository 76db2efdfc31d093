/*
 * Finds the user's Dropbox folder, searches it for vault folders, and reads and builds the text of
 * the pointer file that names one vault. GetDropboxFolder asks the client's host file, then its
 * info.json, and falls back on a folder below the profile; FindDropboxVaults searches the result.
 * Folders carry a trailing "/" so that names can be appended directly, while the vault paths
 * handed out have none. A standard exception from reading a file ends as an empty result and does
 * not reach the caller.
 */
#include "foundation/uDropbox.h"

#include "foundation/uBase64.h"
#include "foundation/uBroker.h"
#include "foundation/uFileProcs.h"
#include "foundation/uJSONParser.h"

#include <QDir>
#include <QFileInfo>

namespace lm {

namespace {

// The folder extensions of the two vault kinds.
const QStringList& VaultFolderExtensions()
{
    static const QStringList extensions{QStringLiteral(".lmvault"), QStringLiteral(".tervakeychain")};
    return extensions;
}

bool HasVaultFolderExtension(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0)
        return false;
    // The dot stays in the extension, as it does in the list: "Home.LMVault" gives ".LMVault",
    // which matches without regard to case.
    const QStringView extension = QStringView(name).mid(dot);
    for (const QString& vaultExtension : VaultFolderExtensions())
        if (extension.compare(vaultExtension, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QString WithTrailingSlash(const QString& folder)
{
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

// An absolute folder that exists, with a trailing "/"; empty otherwise.
QString ExistingAbsoluteFolder(const QString& path)
{
    // A relative path is refused because its meaning would depend on the current directory.
    if (path.isEmpty() || !QDir::isAbsolutePath(path) || !IsExistingFolder(path))
        return {};
    // cleanPath removes a trailing "/", so the slash has to be added after it.
    return WithTrailingSlash(QDir::cleanPath(path));
}

// The folder in the second line of the client's host file, which holds it in base64; empty when
// neither file has two lines or the folder does not exist.
QString HostDbFolder()
{
    const QString client = GetProfileFolder() + QStringLiteral("/.dropbox/");
    for (const char* name : {"host.dbx", "host.db"}) {
        const QString path = client + QLatin1String(name);
        // The first file that exists decides: when host.dbx cannot be read or has a single line,
        // the answer is empty and host.db is not tried.
        if (!IsExistingFile(path))
            continue;
        QByteArray text;
        try {
            text = ReadFileText(path);
        } catch (const std::exception&) {
            return {};
        }
        const QList<QByteArray> lines = text.split('\n');
        if (lines.size() < 2)
            return {};
        // The first trim takes blanks and a carriage return off the base64 line, the second works
        // on the decoded path.
        return ExistingAbsoluteFolder(QString::fromUtf8(Base64Decode(lines[1].trimmed())).trimmed());
    }
    return {};
}

// The "personal" folder of the client's info.json; empty when the file is missing, does not
// parse or names no existing absolute folder.
QString InfoJsonFolder()
{
    QByteArray text;
    try {
        text = ReadFileText(GetProfileFolder() + QStringLiteral("/.dropbox/info.json"));
    } catch (const std::exception&) {
        return {};
    }
    // `info` owns the parsed tree that `personal` points into, so it must live until the path has
    // been read.
    const auto info = ParseJSONObject(text);
    const TJSONObject* personal = ReadJSONObject(info.get(), "personal");
    return ExistingAbsoluteFolder(ReadJSONWideString(personal, "path"));
}

} // namespace

QString GetDropboxClientPath()
{
    const QString candidates[] = {GetProfileFolder() + QStringLiteral("/.dropbox-dist/dropboxd"),
                                  QStringLiteral("/usr/bin/dropbox")};
    for (const QString& path : candidates)
        if (IsExistingFile(path))
            return path;
    return {};
}

QString GetDropboxFolder()
{
    QString folder = HostDbFolder();
    if (folder.isEmpty())
        folder = InfoJsonFolder();
    return folder.isEmpty() ? GetProfileFolder() + QStringLiteral("/Dropbox/") : folder;
}

// The first call has depth 0 and the last level searched is 2: from "D/" the vault
// "D/a/b/Home.lmvault" is found, and "D/a/b/c/Home.lmvault" is not.
void FindVaultFolders(const QString& folder, QStringList& list, int depth)
{
    TSearchRec rec;
    const HWND window = GetBrokerWindow();
    // A failed first search leaves at once; the close at the end belongs to a successful one.
    if (BrokerFindFirst(folder + QStringLiteral("*.*"), faDirectory, rec) != 0)
        return;
    do {
        // A plain file whose name ends like a vault's is passed over here.
        if ((rec.Attr & faDirectory) == 0)
            continue;
        if (HasVaultFolderExtension(rec.Name))
            list.append(folder + rec.Name);
        else if (depth < 2)
            FindVaultFolders(folder + rec.Name + u'/', list, depth + 1);
    } while (BrokerFindNext(window, rec) == 0);
    BrokerFindClose(rec);
}

QStringList FindDropboxVaults()
{
    QStringList vaults;
    FindVaultFolders(GetDropboxFolder(), vaults);
    return vaults;
}

// Searches the Dropbox folder anew on each call. cleanPath drops a trailing "/", which the found
// paths do not have, and the comparison regards letter case.
bool IsDropboxVaultFolder(const QString& vaultFolder)
{
    if (vaultFolder.isEmpty())
        return false;
    return FindDropboxVaults().contains(QDir::cleanPath(vaultFolder));
}

QString ReadDropboxVaultPointer(const QString& dropboxFolder)
{
    QByteArray text;
    try {
        text = ReadFileText(WithTrailingSlash(dropboxFolder) + QLatin1String(kDropboxPointerFile));
    } catch (const std::exception&) {
        return {};
    }
    const QString relative = QString::fromUtf8(text).trimmed();
    // The parts are looked at before cleanPath, which would resolve "a/../b" and hide the "..".
    // Only a whole part counts, so a folder named "a..b" is accepted.
    if (relative.isEmpty() || relative.startsWith(u'/') ||
        relative.split(u'/').contains(QStringLiteral("..")))
        return {};
    return QDir::cleanPath(WithTrailingSlash(dropboxFolder) + relative);
}

// For "/home/u/Dropbox/" and "/home/u/Dropbox/Keys/Home.lmvault" the text is "Keys/Home.lmvault".
QByteArray DropboxPointerText(const QString& dropboxFolder, const QString& vaultFolder)
{
    const QString folder = WithTrailingSlash(QDir::cleanPath(dropboxFolder));
    const QString vault = QDir::cleanPath(vaultFolder);
    // The slash at the end of `folder` matters: without it "/home/u/Dropbox2/x" would count as
    // lying below "/home/u/Dropbox".
    if (!QDir::isAbsolutePath(vault) || !vault.startsWith(folder) || vault.size() <= folder.size())
        return {};
    const QString relative = vault.mid(folder.size()).trimmed();
    if (relative.split(u'/').contains(QStringLiteral("..")))
        return {};
    return relative.toUtf8();
}

} // namespace lm
