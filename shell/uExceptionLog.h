// The crash reporter's hooks: which exceptions are reported, the "Custom Information" rows,
// the report window for the last exception and the diagnostics report the user asks for.
#pragma once

#include "shell/uCrashHandler.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace lm {

// The last reported exception, read by the report window.
struct TExceptionInfo
{
    QString Message;
    QString LogText;
    QString ScreenshotFile;
};
TExceptionInfo& ExceptionInfo();

struct TFirefoxPrefsFile
{
    QString Profile;
    QString Path;
};

// What the diagnostics need of the integration services; each null answers nothing.
struct TDiagnosticsHooks
{
    // The browser block of the custom rows (AddBrowserDiagnostics).
    std::function<void(QStringList& rows)> BrowserDiagnostics;
    std::function<bool()> IsNativeMessagingHostRegistered;
    std::function<QString()> ListFirefoxAddons;
    std::function<QList<TFirefoxPrefsFile>()> GetFirefoxPrefsFiles;
    std::function<QString()> ListChromeExtensions;
};
const TDiagnosticsHooks& DiagnosticsHooks();
void SetDiagnosticsHooks(TDiagnosticsHooks hooks);
// The diagnostics callback alone; null means no browser block.
void SetDiagnosticsCallback(std::function<void(QStringList& rows)> callback);

// How a report reaches the user. Without a report window the crash report is written as a
// zip into the report folder and its path printed on stderr.
struct TReportPresenter
{
    std::function<void()> ShowReportWindow;
    // The file the user picks for the diagnostics zip; empty when cancelled.
    std::function<QString(const QString& zipFile)> AskSaveFile;
    // Called with the zip of a report written without a window.
    std::function<void(const QString& zipFile)> ReportWritten;
};
void SetReportPresenter(TReportPresenter presenter);
// The report window over the last kept exception, on the calling (main) thread; without a
// window the report is written as a zip. Without `screenshot` (an earlier run's crash) the
// window offers none.
void ShowKeptReport(bool screenshot = true);

// True when the exception is not reported: ntdll during shutdown, a known stack with no frame
// in the own module (TntForms.pas GetMessageForNT does not count), EExternalException in
// lgscroll.dll. Module names are compared without regard to case.
bool IsPassedOver(const TExceptionRecord& record, const QString& ownModule, bool shuttingDown);
// Set while the program is being torn down.
void SetShuttingDown(bool on);

// While one lives, caught exceptions make no crash report (the Wi-Fi sync window keeps them
// off while it serves the vault to the network). They nest.
class TCrashReportsOff
{
  public:
    TCrashReportsOff();
    ~TCrashReportsOff();
    TCrashReportsOff(const TCrashReportsOff&) = delete;
    TCrashReportsOff& operator=(const TCrashReportsOff&) = delete;
};
bool AreCrashReportsActive();

QString ExceptionModuleName(const TExceptionRecord& record);
// The rows as a "Custom Information" section, before the first "Call Stack Information".
QString AddCustomSection(const QStringList& rows, const QString& log);
QString YesNo(bool flag);
bool IsBonjourInstalled();
int GetBonjourVersion();
QString GetDotNetVersion(const QString& defaultText);
// Appends the custom rows ("name=value") in their fixed order.
void OnCustomDataRequest(const TExceptionRecord& record, QStringList& rows);

// The crash log, vault listing, settings export and agent log of the last exception written
// into the report folder; the files that exist.
QStringList WriteCrashReportFiles(bool withScreenshot);
// The ten diagnostics files that exist after writing.
QStringList WriteDiagnosticsFiles(const TExceptionRecord& record);
// The diagnostics report in mode 0 (mail) or any other (zip and save).
void RunDiagnosticsReport(const TExceptionRecord& record, int mode);

// The exception notification: decides, adds the custom section, and shows or writes the
// report, always on the main thread for exceptions of other threads.
void OnExceptionNotify(TExceptionRecord& record);
// InstallCrashHandler with OnExceptionNotify.
void InstallExceptionHooks();

} // namespace lm
