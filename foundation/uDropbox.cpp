#include "foundation/uDropbox.h"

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

// The "personal" folder of the client's info.json; empty when the file is missing, does not
// parse or names no existing absolute folder.
QString InfoJsonFolder()
{
    const auto info =
        ParseJSONObject(ReadFileText(GetProfileFolder() + QStringLiteral("/.dropbox/info.json")));
    const TJSONObject* personal = ReadJSONObject(info.get(), "personal");
    const QString path = ReadJSONWideString(personal, "path");
    if (path.isEmpty() || !QDir::isAbsolutePath(path) || !IsExistingFolder(path))
        return {};
    return WithTrailingSlash(QDir::cleanPath(path));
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
    const QString folder = InfoJsonFolder();
    return folder.isEmpty() ? GetProfileFolder() + QStringLiteral("/Dropbox/") : folder;
}

void FindVaultFolders(const QString& folder, QStringList& list, int depth)
{
    TSearchRec rec;
    const HWND window = GetBrokerWindow();
    if (BrokerFindFirst(folder + QStringLiteral("*.*"), faDirectory, rec) != 0)
        return;
    do {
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

} // namespace lm
