// Internet Explorer's queries and those over every browser: finding a browser's program, the
// installed browsers and the default one, starting a browser and the diagnostics block.
#pragma once

#include <QString>
#include <QStringList>

namespace lm {

QString GetIEPath();
QString GetIEVersion();
// A named version value of a file; empty when it has none.
QString GetVersionInfoString(const QString& file, const QString& name);
bool IsIEInstalled(int minimumMajor);

// App Paths\<appPathsName>, else the default folder (when given) joined with the name, else
// the program names on PATH, else the desktop entry <clientName>.desktop; empty when none.
QString FindBrowserProgram(const QString& appPathsName, const QString& clientName,
                           const QString& defaultFolder, const QStringList& programNames = {});
// "name=path" lines of the browsers found, in the fixed order; false when none (or no list).
bool ListInstalledBrowsers(QStringList* list);
// The program of the desktop's default web browser; empty when unknown.
QString GetDefaultBrowserPath();
// Bit 0 allows Internet Explorer; the open-login commands never start it.
constexpr int kLaunchAllowIE = 1;
int GetBrowserLaunchFlags();
// True when the browser runs afterwards; starts it and waits for it when it did not.
bool EnsureBrowserRunning(int flags, const QString& browserPath);
// Appends the browser block of the diagnostics report; a null list is ignored.
void AddBrowserDiagnostics(QStringList* list);

} // namespace lm
