/*
 * Works out the settings key, the interface language and the paths of translation files. The path
 * functions start from GetLocaleFolder, which prefers a folder set by SetLocaleFolder, under a
 * lock, to the one beside the program. The table look-ups pass a path builder to
 * WithLanguageFallBack, which calls it for one language after another. Nothing is remembered
 * between calls except the folder that was set.
 */
#include "foundation/uLocale.h"

#include "foundation/uConstants.h"
#include "foundation/uSettings.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>

#include <functional>
#include <mutex>

namespace lm {

namespace {

std::mutex g_folderLock;
QString g_localeFolder;

QString RunningProgramFolder()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    // applicationDirPath needs an application object, so before there is one the link to the
    // running executable is read and its last part dropped: "/opt/app/run" gives "/opt/app".
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget().section(u'/', 0, -2);
}

bool IsFile(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

QString V3Path(int kind, const QString& language)
{
    return GetLocaleFolder() + QStringLiteral("v3/") + CategoryToTypeName(kind) + u'/' + language +
           QStringLiteral(".strings");
}

// Steps from the language through its part before "-" to "en" until `build` gives an existing
// file; the "en" path is returned as it is.
QString WithLanguageFallBack(QString language, const std::function<QString(const QString&)>& build)
{
    for (;;) {
        const QString path = build(language);
        if (language == u"en" || IsFile(path))
            return path;
        // "de-AT" goes on to "de" and then to "en", where the loop stops.
        language = language.contains(u'-') ? language.section(u'-', 0, 0) : QStringLiteral("en");
    }
}

} // namespace

QString GetProductRegistryKeyFor(int generation)
{
    return generation == 1 ? QStringLiteral("Software\\Tervalon\\Lockmere 4")
                           : QStringLiteral("Software\\Marrowfen\\Lockmere");
}

QString GetProductRegistryKey()
{
    return GetProductRegistryKeyFor(CurrentProductGeneration());
}

QString GetLanguageCode()
{
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9_-]+$"));
    const QString language = ReadSettingString(siLanguage);
    if (!safe.match(language).hasMatch())
        return QStringLiteral("en");
    // Only "_" cuts the code: "pt_BR" becomes "pt", while "pt-BR" stays whole for the path
    // fall-back to shorten.
    return language.section(u'_', 0, 0);
}

QString GetLocaleFolder()
{
    {
        std::lock_guard guard(g_folderLock);
        if (!g_localeFolder.isEmpty())
            return g_localeFolder;
    }
    return RunningProgramFolder() + QStringLiteral("/Locale/");
}

void SetLocaleFolder(const QString& folder)
{
    std::lock_guard guard(g_folderLock);
    // Callers append names directly, hence the closing "/". An empty folder must stay empty,
    // because GetLocaleFolder takes that as nothing set.
    g_localeFolder = folder.isEmpty() || folder.endsWith(u'/') ? folder : folder + u'/';
}

QString GetDicewareListPath(const QString& language)
{
    return GetLocaleFolder() + language + QStringLiteral("/diceware.standard.asc");
}

QString GetLocaleFilePath(int kind, const QString& language)
{
    const QString file = CategoryStringsFile(kind);
    return WithLanguageFallBack(language, [&](const QString& lang) {
        if (!file.isEmpty()) {
            const QString v4 =
                GetLocaleFolder() + QStringLiteral("v4/") + lang + QStringLiteral(".lproj/") + file;
            // Both layouts are tried for one language before the next, so a v3 file for "de-AT"
            // wins over a v4 file for "de".
            if (IsFile(v4))
                return v4;
        }
        return V3Path(kind, lang);
    });
}

QString GetLocaleV3FilePath(int olderLayoutFlag, int kind, const QString& language)
{
    // With a non-zero flag the builder gives empty paths, which never count as files, so the walk
    // ends at "en" with an empty result.
    return WithLanguageFallBack(
        language, [&](const QString& lang) { return olderLayoutFlag == 0 ? V3Path(kind, lang) : QString(); });
}

} // namespace lm
