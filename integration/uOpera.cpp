/*
 * Finds the Opera program and the product's extension in Opera's folder. Nothing is kept between
 * calls, so each one searches anew. The questions about the program build on GetExePath and those
 * about the extension on GetExtensionVersion, and an empty string means that nothing was found.
 */
#include "integration/uOpera.h"

#include "integration/uBrowserChrome.h"
#include "integration/uBrowserEnv.h"
#include "integration/uBrowserRegistry.h"

#include <QDir>
#include <QFileInfo>

namespace lm {

QString TOpera::GetExePath()
{
    QString path = ReadAppPath(QStringLiteral("opera.exe"));
    // The registered path may come in quotes, which would not name a file. A value of nothing but
    // quotes ends up empty and falls through to the search on PATH.
    while (!path.isEmpty() && (path.front() == u'"' || path.front() == u'\''))
        path.remove(0, 1);
    while (!path.isEmpty() && (path.back() == u'"' || path.back() == u'\''))
        path.chop(1);
    return path.isEmpty() ? FindOnPath(QStringLiteral("opera")) : path;
}

bool TOpera::IsInstalled()
{
    return QFileInfo(GetExePath()).isFile();
}

QString TOpera::GetVersion()
{
    // Opera on Linux carries no version in its program file; its package says it.
    const QString path = GetExePath();
    return path.isEmpty() ? QString() : PackageVersionOf(path, QStringLiteral("opera"));
}

QString TOpera::GetExtensionsFolder()
{
    return BrowserEnv().ConfigHome + QStringLiteral("/opera/Extensions");
}

QString TOpera::GetExtensionVersion()
{
    const QDir root(GetExtensionsFolder());
    // The layout is identifier, then version, then manifest.json. Both levels are walked in name
    // order, and the first manifest that carries the product's name decides.
    for (const QString& id : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QDir idFolder(root.filePath(id));
        for (const QString& version : idFolder.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            const QByteArray manifest =
                ReadBrowserFile(idFolder.filePath(version) + QStringLiteral("/manifest.json"), 1024 * 1024);
            if (!manifest.isEmpty() && IsProductName(ReadManifestValue(manifest, QStringLiteral("name"))))
                return ReadManifestValue(manifest, QStringLiteral("version"));
        }
    }
    return {};
}

bool TOpera::IsExtensionInstalled()
{
    // A matching manifest whose version reads as empty counts as not installed.
    return !GetExtensionVersion().isEmpty();
}

} // namespace lm
