/*
 * Finds the installed browsers, reports them as name=value rows and makes sure that one is
 * running. FindBrowserProgram holds the common search order, while the Firefox, Chrome, Safari and
 * Internet Explorer helper modules supply versions and extension states. EnsureBrowserRunning
 * picks a program, starts it if needed and polls the process lists. Processes, waiting and program
 * starts go through BrowserEnv, so tests can replace them.
 */
#include "integration/uBrowserInfo.h"

#include "foundation/VqFile.h"
#include "foundation/uFileVersion.h"
#include "foundation/uSettings.h"
#include "integration/uBrowserChrome.h"
#include "integration/uBrowserEnv.h"
#include "integration/uBrowserFirefox.h"
#include "integration/uBrowserRegistry.h"
#include "integration/uBrowserSafari.h"
#include "integration/uIEHelper.h"

#include <QFileInfo>

namespace lm {

namespace {

constexpr int kPollMs = 1000;
constexpr int kPollLimitMs = 6000;
constexpr int kSettleMs = 3000;

const QString kMissing = QStringLiteral("does not exist.");

// By the program that runs, so that a browser started through a wrapper script (or a link) is
// seen; by its file name too, as the process table names it.
bool IsRunningProgram(const QString& path, const QString& program)
{
    const TBrowserEnv& env = BrowserEnv();
    // The canonical program must match exactly. The queries may be unset in a replaced
    // environment, and calling an empty std::function would throw.
    if (!program.isEmpty() && env.ProcessPrograms && env.ProcessPrograms().contains(program))
        return true;
    const QString name = QFileInfo(path).fileName();
    // Only the file name is compared, ignoring case, so a program of the same name from another
    // folder counts as running too.
    return !name.isEmpty() && env.ProcessNames && env.ProcessNames().contains(name, Qt::CaseInsensitive);
}

QString ExtensionRow(const QString& version4, const QString& version3)
{
    // A generation 4 extension hides an older one: "4.1" and "3.2" give "Installed (version 4.1)".
    const QString version = !version4.isEmpty() ? version4 : version3;
    return version.isEmpty() ? QStringLiteral("Not installed")
                             : QStringLiteral("Installed (version %1)").arg(version);
}

void AddRow(QStringList& list, const QString& name, const QString& value)
{
    list << name + u'=' + value;
}

} // namespace

QString GetIEPath()
{
    return ReadAppPath(QStringLiteral("iexplore.exe"));
}

// svcVersion comes first because from Internet Explorer 10 on the "Version" value stays at 9.x.
// The program file's own version is the second source, and "Version" the last resort.
QString GetIEVersion()
{
    static const QString key = QStringLiteral("Software\\Microsoft\\Internet Explorer");
    QString version = ReadRegistryText(HKEY_LOCAL_MACHINE, key, QStringLiteral("svcVersion")).trimmed();
    const QString path = GetIEPath();
    if (version.isEmpty() && QFileInfo(path).isFile())
        version = GetVersionInfoString(path, QStringLiteral("ProductVersion")).trimmed();
    if (version.isEmpty())
        version = ReadRegistryText(HKEY_LOCAL_MACHINE, key, QStringLiteral("Version")).trimmed();
    return version;
}

QString GetVersionInfoString(const QString& file, const QString& name)
{
    return GetFileVersionString(file, name);
}

bool IsIEInstalled(int minimumMajor)
{
    if (!QFileInfo(GetIEPath()).isFile())
        return false;
    if (minimumMajor == 0)
        return true;
    const QString version = GetIEVersion();
    // "11.0.9600" gives 11; without a dot only the first character is used, so "8" gives 8. If
    // that is no number, the minimum itself stands in and the test passes.
    const QString major = version.contains(u'.') ? version.section(u'.', 0, 0) : version.left(1);
    bool ok = false;
    const int value = major.toInt(&ok);
    return (ok ? value : minimumMajor) >= minimumMajor;
}

// Tries the registered path, the default folder, the names on PATH in their given order, and last
// the desktop entry. The first two count only when the file exists, so a stale registration does
// not end the search. An empty folder or client name skips its step.
QString FindBrowserProgram(const QString& appPathsName, const QString& clientName,
                           const QString& defaultFolder, const QStringList& programNames)
{
    const QString registered = ReadAppPath(appPathsName);
    if (!registered.isEmpty() && QFileInfo(registered).isFile())
        return registered;
    if (!defaultFolder.isEmpty()) {
        const QString path = JoinPath(defaultFolder, appPathsName);
        if (QFileInfo(path).isFile())
            return path;
    }
    for (const QString& name : programNames) {
        const QString path = FindOnPath(name);
        if (!path.isEmpty())
            return path;
    }
    return clientName.isEmpty() ? QString() : DesktopEntryProgram(clientName);
}

bool ListInstalledBrowsers(QStringList* list)
{
    if (!list)
        return false;
    list->clear();
    const QString programFiles = BrowserEnv().ProgramFilesFolder;
    const QString chromeExe = ReadSettingString(siChromeExe);
    // The program chosen in the settings goes before the search, but only while its file exists.
    const QString chrome =
        QFileInfo(chromeExe).isFile()
            ? chromeExe
            : FindBrowserProgram(QStringLiteral("chrome.exe"), QStringLiteral("google-chrome"), {},
                                 {QStringLiteral("google-chrome"), QStringLiteral("chromium")});
    const std::pair<QString, QString> found[] = {
        {QStringLiteral("Internet Explorer"),
         FindBrowserProgram(QStringLiteral("IEXPLORE.EXE"), {},
                            JoinPath(programFiles, QStringLiteral("Internet Explorer")))},
        {QStringLiteral("Mozilla Firefox"),
         FindBrowserProgram(QStringLiteral("firefox.exe"), QStringLiteral("firefox"), {},
                            {QStringLiteral("firefox"), QStringLiteral("firefox-esr")})},
        {QStringLiteral("Google Chrome"), chrome},
        {QStringLiteral("Apple Safari"), GetSafariPath()},
    };
    // Candidates can be empty or no longer exist; only real files become rows, such as "Mozilla
    // Firefox=/usr/bin/firefox".
    for (const auto& [name, path] : found)
        if (!path.isEmpty() && QFileInfo(path).isFile())
            *list << name + u'=' + path;
    return !list->isEmpty();
}

QString GetDefaultBrowserPath()
{
    const auto& query = BrowserEnv().DefaultBrowserEntry;
    const QString entry = query ? query() : QString();
    return entry.isEmpty() ? QString() : DesktopEntryProgram(entry);
}

int GetBrowserLaunchFlags()
{
    // With no flag set, EnsureBrowserRunning refuses Internet Explorer.
    return 0;
}

// True only when the browser was already running or is still running after the settling time. The
// caller's path goes before the configured browser, and that before the system default. Starting
// blocks for up to 9 seconds: 6 of polling and 3 of settling.
bool EnsureBrowserRunning(int flags, const QString& browserPath)
{
    QString path = browserPath;
    if (path.isEmpty())
        path = ReadSettingString(siWebBrowser);
    if (path.isEmpty())
        path = GetDefaultBrowserPath();
    if (path.isEmpty())
        return false;
    const QString name = QFileInfo(path).fileName();
    // Comes before the running check, so without the flag Internet Explorer is refused even when
    // it is already open.
    if (!(flags & kLaunchAllowIE) && (name.compare(u"iexplore.exe", Qt::CaseInsensitive) == 0 ||
                                      name.compare(u"iexplore", Qt::CaseInsensitive) == 0))
        return false;
    // Resolved once and used for all checks: a wrapper script's own name may never show up in the
    // process table, only the program it starts.
    const QString program = CanonicalProgram(path);
    if (IsRunningProgram(path, program))
        return true;
    // Needed only for starting; a browser already seen running does not have to pass this.
    if (!QFileInfo(path).isAbsolute() || !QFileInfo(path).isFile())
        return false;
    const TBrowserEnv& env = BrowserEnv();
    if (!env.StartProgram || !env.StartProgram(path, {}))
        return false;
    // Checks before each wait, so it ends as soon as the program appears and after six waits at
    // most. Wait is called without a test, so an environment that sets StartProgram must set Wait
    // too.
    for (int waited = 0; waited < kPollLimitMs && !IsRunningProgram(path, program); waited += kPollMs)
        env.Wait(kPollMs);
    if (!IsRunningProgram(path, program))
        return false;
    // Looks again after a pause, so that a program which starts and soon exits is not reported as
    // running.
    env.Wait(kSettleMs);
    return IsRunningProgram(path, program);
}

// Appends to the list without clearing it, unlike ListInstalledBrowsers. A browser that is not
// found gets a single "does not exist." row, but its extension row follows in either case.
void AddBrowserDiagnostics(QStringList* list)
{
    if (!list)
        return;
    const QString ie = GetIEPath();
    if (QFileInfo(ie).isFile()) {
        AddRow(*list, QStringLiteral("Internet Explorer"), ie);
        AddRow(*list, QStringLiteral("Internet Explorer version"), GetIEVersion());
    } else {
        AddRow(*list, QStringLiteral("Internet Explorer"), kMissing);
    }
    // Registered and enabled are separate states: a helper that is registered but switched off
    // reads "Installed (Disabled)".
    AddRow(*list, QStringLiteral("Internet Explorer extension"),
           IsIEHelperRegistered()
               ? QStringLiteral("Installed") + QStringLiteral(" (%1)").arg(IsIEHelperEnabled()
                                                                               ? QStringLiteral("Enabled")
                                                                               : QStringLiteral("Disabled"))
               : QStringLiteral("Not installed"));

    if (IsFirefoxFound()) {
        AddRow(*list, QStringLiteral("Mozilla Firefox"), GetFirefoxPath());
        AddRow(*list, QStringLiteral("Mozilla Firefox version"), GetFirefoxVersion());
    } else {
        AddRow(*list, QStringLiteral("Mozilla Firefox"), kMissing);
    }
    AddRow(*list, QStringLiteral("Mozilla Firefox extension"),
           ExtensionRow(GetFirefoxAddonVersion(4), GetFirefoxAddonVersion(3)));

    if (IsChromeInstalled()) {
        // Shows the configured path itself, not the result of the search in ListInstalledBrowsers.
        AddRow(*list, QStringLiteral("Google Chrome"), ReadSettingString(siChromeExe));
        AddRow(*list, QStringLiteral("Google Chrome version"), GetChromeVersion());
    } else {
        AddRow(*list, QStringLiteral("Google Chrome"), kMissing);
    }
    AddRow(*list, QStringLiteral("Google Chrome extension"),
           ExtensionRow(GetChromeExtensionVersion(4), GetChromeExtensionVersion(3)));

    if (IsSafariInstalled()) {
        AddRow(*list, QStringLiteral("Apple Safari"), GetSafariPath());
        AddRow(*list, QStringLiteral("Apple Safari version"), GetSafariVersion());
    } else {
        AddRow(*list, QStringLiteral("Apple Safari"), kMissing);
    }
    AddRow(*list, QStringLiteral("Apple Safari extension"),
           ExtensionRow(GetSafariExtensionVersion(4), GetSafariExtensionVersion(3)));
}

} // namespace lm
