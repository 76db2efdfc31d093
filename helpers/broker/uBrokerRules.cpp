/*
 * Decides which folders and registry keys the broker may touch and which programs may ask it to.
 * BrokerAllowedFolders collects the folders in resolved form, and IsBrokerPathAllowed resolves the
 * asked path in the same way, so that two paths free of links are compared. An empty result from
 * ResolveBrokerPath means refusal on both sides. Keys are judged by their text alone, senders by
 * their process id.
 */
#include "helpers/broker/uBrokerRules.h"

#include "foundation/VqFile.h"
#include "foundation/uCodeSign.h"
#include "foundation/uFileProcs.h"
#include "foundation/uLocale.h"
#include "foundation/uSettings.h"
#include "platform/win/WinProcess.h"
#include "platform/win/WinRuntimeDir.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>

namespace lm {

namespace {

void AddFolder(QStringList& folders, const QString& folder)
{
    if (folder.isEmpty())
        return;
    const QString resolved = ResolveBrokerPath(folder);
    // The root is left out, as every path lies below it. A relative folder resolves to nothing and
    // is dropped too.
    if (!resolved.isEmpty() && resolved != QLatin1String("/") && !folders.contains(resolved))
        folders << resolved;
}

// The user's own temporary folder: the chosen TMPDIR, else a private one under the runtime
// folder; never the shared system folder, where anyone may plant a link.
QString BrokerTempFolder()
{
    if (qEnvironmentVariableIsSet("TMPDIR") && !qEnvironmentVariableIsEmpty("TMPDIR"))
        return QDir::tempPath();
    return PrivateRuntimeFolder(QStringLiteral("temp"));
}

} // namespace

// Built from the current settings at each call, so a changed backup path or a new recent vault
// counts from the next list on.
QStringList BrokerAllowedFolders()
{
    QStringList folders;
    AddFolder(folders, GetMakerAppDataFolder(false));
    AddFolder(folders, JoinPath(GetLocalAppDataFolder(), GetMakerFolderName()));
    QString documents;
    if (GetProductDocumentsFolder(false, documents))
        AddFolder(folders, documents);
    AddFolder(folders, ReadSettingString(siLocation));
    for (const QString& vault : LoadRecentVaults())
        AddFolder(folders, vault);
    AddFolder(folders, ReadSettingString(siBackupPath));
    AddFolder(folders, BrokerTempFolder());
    return folders;
}

QString ResolveBrokerPath(const QString& path)
{
    if (!path.startsWith(u'/'))
        return {};
    const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    // A ".." behind a missing folder could not be resolved and would stay in the result:
    // "/a/new/../../etc" would still begin with "/a/".
    for (const QString& part : parts)
        if (part == QLatin1String("..") || part == QLatin1String("."))
            return {};
    // The deepest part that exists, with its links resolved, then the names still to be made.
    for (qsizetype kept = parts.size(); kept >= 0; --kept) {
        // With "/l" a link to "/data" and no "new" in it, "/l/new/x" fails at three parts and at
        // two; then "/l" gives "/data" and the result is "/data/new/x".
        const QString head = u'/' + parts.first(kept).join(u'/');
        const QString canonical = QFileInfo(head).canonicalFilePath();
        if (canonical.isEmpty())
            continue;
        const QStringList rest = parts.sliced(kept);
        if (rest.isEmpty())
            return canonical;
        return (canonical == QLatin1String("/") ? QString() : canonical) + u'/' + rest.join(u'/');
    }
    return {};
}

bool IsBrokerPathAllowed(const QString& path, const QStringList& folders)
{
    const QString resolved = ResolveBrokerPath(path);
    if (resolved.isEmpty())
        return false;
    // The added slash keeps "/data/vault2" from passing as part of "/data/vault". `folders` must
    // already be resolved, as they are compared as they stand.
    for (const QString& folder : folders)
        if (resolved == folder || resolved.startsWith(folder + u'/'))
            return true;
    return false;
}

bool IsBrokerPathAllowed(const QString& path)
{
    return IsBrokerPathAllowed(path, BrokerAllowedFolders());
}

bool IsBrokerKeyAllowed(const QString& key)
{
    QString name = key;
    while (name.startsWith(u'\\'))
        name.remove(0, 1);
    if (name.isEmpty() || name.contains(QLatin1String("\\\\")))
        return false;
    for (const int generation : {1, 2}) {
        const QString product = GetProductRegistryKeyFor(generation);
        // The added backslash keeps out a key whose name merely begins with the product's.
        if (name.compare(product, Qt::CaseInsensitive) == 0 ||
            name.startsWith(product + u'\\', Qt::CaseInsensitive))
            return true;
    }
    return false;
}

bool IsBrokerSenderAllowed(DWORD pid)
{
    return IsOwnBuildProcess(qint64(pid));
}

} // namespace lm
