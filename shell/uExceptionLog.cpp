/*
 * Decides whether a caught exception is reported, completes its crash log and delivers it as a
 * window, a zip or a diagnostics report. OnExceptionNotify is the entry: it filters the record and
 * moves the work to the main thread where it can, then Report builds the log, adds the custom rows
 * and picks the delivery. ExceptionInfo keeps the last crash report and must be filled before
 * WriteCrashReportFiles or the report window reads it. The hooks and the presenter are globals
 * without a lock, while the shutdown flag and the reports-off counter are atomic.
 */
#include "shell/uExceptionLog.h"

#include "foundation/uDropbox.h"
#include "foundation/uExceptions.h"
#include "foundation/uIntegrationServices.h"
#include "foundation/uLocale.h"
#include "foundation/uSettings.h"
#include "shell/uLmDR.h"

#include <QApplication>
#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>

#include <dlfcn.h>

namespace lm {

namespace {

// The value of a custom row whose file or component was not found.
constexpr char kDoesNotExist[] = "does not exist.";
// Limits only the wait until the main thread starts a job; a job once started is waited for
// without limit.
constexpr auto kMainThreadPickUp = std::chrono::seconds(10);

TDiagnosticsHooks g_hooks;
TReportPresenter g_presenter;
std::atomic<bool> g_shuttingDown{false};
// A counter rather than a flag, so that with nested TCrashReportsOff objects reports come back
// only when the last one is gone.
std::atomic<int> g_reportsOff{0};

// Keeps a library loaded for one scope. Copying is deleted because two owners would close the same
// handle twice.
struct TDlLibrary
{
    void* Handle;
    explicit TDlLibrary(const char* name) : Handle(::dlopen(name, RTLD_NOW | RTLD_LOCAL)) {}
    ~TDlLibrary()
    {
        if (Handle)
            ::dlclose(Handle);
    }
    TDlLibrary(const TDlLibrary&) = delete;
    TDlLibrary& operator=(const TDlLibrary&) = delete;
};

constexpr char kBonjourLibrary[] = "libdns_sd.so.1";

// An empty name matches nothing, not even another empty name, so a frame with an unknown module
// never counts as our own.
bool SameModule(const QString& a, const QString& b)
{
    return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0;
}

bool IsIgnoredOwnFrame(const TStackFrame& frame)
{
    return frame.Unit.compare(QLatin1String("TntForms.pas"), Qt::CaseInsensitive) == 0 &&
           frame.Procedure == QLatin1String("GetMessageForNT");
}

// Runs the job on the main thread while this thread waits; false, with the job not run, when
// the main thread does not pick it up in time (it may be the one that is stuck).
bool RunOnMainThread(const std::function<void()>& job)
{
    // Without an application object there is no event loop to post to, and the caller has to
    // report on its own thread.
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    struct TState
    {
        std::mutex Lock;
        std::condition_variable Changed;
        bool Started = false;
        bool Done = false;
        bool Abandoned = false;
    };
    // Shared with the posted lambda, which may run long after this function gave up and returned;
    // the lock and the flags must live until then.
    auto state = std::make_shared<TState>();
    QMetaObject::invokeMethod(
        app,
        [state, job] {
            {
                const std::lock_guard guard(state->Lock);
                // The waiting thread has given up and the data the job refers to may be gone, so
                // the job must not run. Both flags change under the lock, so either the start or
                // the abandonment wins, never both.
                if (state->Abandoned)
                    return;
                state->Started = true;
            }
            state->Changed.notify_all();
            // Runs outside the lock, so that the waiting thread can wake and see Started in the
            // meantime.
            job();
            {
                const std::lock_guard guard(state->Lock);
                state->Done = true;
            }
            state->Changed.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(state->Lock);
    // A job picked up after 9 seconds that then takes 30 is still waited for; one not begun after
    // 10 seconds is abandoned.
    if (!state->Changed.wait_for(lock, kMainThreadPickUp, [&] { return state->Started; })) {
        state->Abandoned = true;
        return false;
    }
    // The job works on the caller's record by reference, so returning before it is done would
    // leave that reference dangling.
    state->Changed.wait(lock, [&] { return state->Done; });
    return true;
}

// Drops a path without a regular file, so callers may pass the name of a file that was never made.
void AddExisting(QStringList& files, const QString& path)
{
    if (!path.isEmpty() && QFileInfo(path).isFile())
        files << path;
}

// A file that cannot be written is left out of the list and the rest of the report still goes
// ahead.
void AddWritten(QStringList& files, const QString& suffix, const QString& text)
{
    const QString path = TLmDR::ReportFileName(suffix);
    if (TLmDR::WriteReportFile(path, text.toUtf8()))
        files << path;
}

void TakeScreenshot()
{
    // The name is set even when no picture follows; AddExisting leaves it out later if there is no
    // such file.
    ExceptionInfo().ScreenshotFile = TLmDR::ReportFileName(QStringLiteral(".png"));
    // Widgets may be touched only on the main thread, and only a QApplication has them.
    if (!IsMainThread() || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    if (QWidget* window = QApplication::activeWindow()) {
        const QByteArray png = [&] {
            QByteArray bytes;
            QBuffer buffer(&bytes);
            window->grab().save(&buffer, "PNG");
            return bytes;
        }();
        TLmDR::WriteReportFile(ExceptionInfo().ScreenshotFile, png);
    }
}

void WriteReportWithoutWindow()
{
    // Asks for no screenshot, as this path also serves fatal signals and threads that must not
    // touch windows.
    const QStringList files = WriteCrashReportFiles(false);
    const QString zip = TLmDR::ReportFileName(QStringLiteral(".zip"));
    if (!TLmDR::ZipFiles(zip, files))
        return;
    TLmDR::KeepReportFolder();
    std::fprintf(stderr, "Lockmere: crash report written to %s\n", QFile::encodeName(zip).constData());
    if (g_presenter.ReportWritten)
        g_presenter.ReportWritten(zip);
}

// Needs the finished log before the custom rows, because AddCustomSection looks for the call stack
// heading in it.
void Report(TExceptionRecord& record)
{
    record.LogText = BuildCrashLog(record);
    QStringList rows;
    OnCustomDataRequest(record, rows);
    if (!rows.isEmpty())
        record.LogText = AddCustomSection(rows, record.LogText);
    // Thrown again only to learn its type: an ELmErrorReport goes to the diagnostics report with
    // its code as the mode, anything else falls through to the crash report. A fatal record skips
    // this, since the diagnostics may open a mail or save dialog.
    if (record.Exception && !record.Fatal) {
        try {
            std::rethrow_exception(record.Exception);
        } catch (const ELmErrorReport& report) {
            RunDiagnosticsReport(record, report.Code());
            return;
        } catch (...) {
        }
    }
    // The empty third value clears the screenshot name of the report before.
    ExceptionInfo() = {record.Message, record.LogText, {}};
    // A signal leaves no room for a window: its report is offered at the next start instead.
    if (record.Fatal && !record.FromEarlierRun) {
        WriteReportWithoutWindow();
        return;
    }
    ShowKeptReport(!record.FromEarlierRun);
}

// The busy cursor while the report files are made, in a program with windows.
struct TBusyCursor
{
    // Decided once, so that the destructor restores a cursor exactly when the constructor set one;
    // Qt keeps override cursors on a stack.
    const bool Shown = qobject_cast<QApplication*>(QCoreApplication::instance()) && IsMainThread();
    TBusyCursor()
    {
        if (Shown)
            QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    ~TBusyCursor()
    {
        if (Shown)
            QApplication::restoreOverrideCursor();
    }
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;
};

// An empty file gives an empty text, which the report can tell from a missing one.
QString FileTextOrMissing(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString::fromLatin1(kDoesNotExist);
    return QString::fromUtf8(file.readAll()).trimmed();
}

} // namespace

TExceptionInfo& ExceptionInfo()
{
    static TExceptionInfo info;
    return info;
}

const TDiagnosticsHooks& DiagnosticsHooks()
{
    return g_hooks;
}

void SetDiagnosticsHooks(TDiagnosticsHooks hooks)
{
    g_hooks = std::move(hooks);
}

// Replaces one hook and keeps the others. A later SetDiagnosticsHooks overwrites it again.
void SetDiagnosticsCallback(std::function<void(QStringList& rows)> callback)
{
    g_hooks.BrowserDiagnostics = std::move(callback);
}

void SetReportPresenter(TReportPresenter presenter)
{
    g_presenter = std::move(presenter);
}

void SetShuttingDown(bool on)
{
    g_shuttingDown = on;
}

TCrashReportsOff::TCrashReportsOff()
{
    ++g_reportsOff;
}

TCrashReportsOff::~TCrashReportsOff()
{
    --g_reportsOff;
}

bool AreCrashReportsActive()
{
    return g_reportsOff.load() == 0;
}

// A single own frame anywhere in the stack is enough to report. With three Qt frames and one of
// ours the exception is reported; if that one is GetMessageForNT in TntForms.pas, it is passed
// over.
bool IsPassedOver(const TExceptionRecord& record, const QString& ownModule, bool shuttingDown)
{
    if (shuttingDown && SameModule(record.Module, QStringLiteral("ntdll.dll")))
        return true;
    // An empty stack says nothing about whose code ran, so the own-module rule is left out and the
    // exception stays reportable.
    if (!record.Stack.isEmpty()) {
        bool own = false;
        for (const TStackFrame& frame : record.Stack)
            own = own || (SameModule(frame.Module, ownModule) && !IsIgnoredOwnFrame(frame));
        if (!own)
            return true;
    }
    return record.ClassName == QLatin1String("EExternalException") &&
           SameModule(record.Module, QStringLiteral("lgscroll.dll"));
}

QString ExceptionModuleName(const TExceptionRecord& record)
{
    return record.Module;
}

QString AddCustomSection(const QStringList& rows, const QString& log)
{
    const QString title = QStringLiteral("Custom Information");
    // The underline is one longer than the title to cover the colon: 18 characters give 19 dashes.
    QString section = title + QStringLiteral(":\r\n") + QString(title.size() + 1, QLatin1Char('-')) +
                      QStringLiteral("\r\n");
    for (const QString& row : rows) {
        // Splits at the first equals sign only: "path=/a=b" gives the name "path" and the value
        // "/a=b". A row without one becomes a name with an empty value.
        const qsizetype equals = row.indexOf(QLatin1Char('='));
        const QString name = (equals < 0 ? row : row.left(equals)).trimmed();
        const QString value = equals < 0 ? QString() : row.mid(equals + 1).trimmed();
        // Both texts go into one arg call, so a "%2" inside a name is not replaced by the value.
        section += QStringLiteral("  %1: %2\r\n").arg(name, value);
    }
    // A log without a call stack gets the section at its end.
    const qsizetype callStack = log.indexOf(QLatin1String("Call Stack Information"));
    if (callStack < 0)
        return log + QStringLiteral("\r\n") + section;
    QString result = log;
    result.insert(callStack, section + QStringLiteral("\r\n"));
    return result;
}

QString YesNo(bool flag)
{
    return flag ? QStringLiteral("Yes") : QStringLiteral("No");
}

// Installed means that the library can be loaded now; it is closed again on return.
bool IsBonjourInstalled()
{
    const TDlLibrary library(kBonjourLibrary);
    return library.Handle != nullptr;
}

// Gives 0 when the library, the function or the daemon's answer is missing, so 0 stands for
// unknown.
int GetBonjourVersion()
{
    const TDlLibrary library(kBonjourLibrary);
    if (!library.Handle)
        return 0;
    using TGetProperty = qint32 (*)(const char*, void*, quint32*);
    // Looked up at run time, so the program starts without the library being present.
    const auto getProperty = reinterpret_cast<TGetProperty>(::dlsym(library.Handle, "DNSServiceGetProperty"));
    if (!getProperty)
        return 0;
    quint32 version = 0;
    // Goes in as the room available in the version variable, in bytes.
    quint32 size = sizeof(version);
    return getProperty("DaemonVersion", &version, &size) == 0 ? int(version) : 0;
}

// Looks nothing up and hands the text back, so the .NET row reads "does not exist."
QString GetDotNetVersion(const QString& defaultText)
{
    return defaultText;
}

void OnCustomDataRequest(const TExceptionRecord& record, QStringList& rows)
{
    // AddCustomSection splits at the first equals sign, so a name must not contain one, while a
    // value may.
    const auto row = [&](const QString& name, const QString& value) {
        rows << name + QLatin1Char('=') + value;
    };
    row(QStringLiteral("Lockmere Vault"), ReadSettingString(siLocation));
    row(QStringLiteral("Dropbox installed"), YesNo(IsDropboxInstalled()));
    const QString dropbox = GetDropboxFolder();
    row(QStringLiteral("Dropbox directory"), dropbox);
    row(QStringLiteral(".ws.terva.Lockmere.settings"),
        FileTextOrMissing(TLmDR::CombinePath(dropbox, QStringLiteral(".ws.terva.Lockmere.settings"))));
    if (g_hooks.BrowserDiagnostics)
        g_hooks.BrowserDiagnostics(rows);
    row(QStringLiteral("Apple Bonjour"),
        IsBonjourInstalled() ? QStringLiteral("Installed (version %1)").arg(GetBonjourVersion())
                             : QString::fromLatin1(kDoesNotExist));
    const QString language = GetLanguageCode();
    row(QStringLiteral("Lockmere Language"), QLocale::languageToString(QLocale(language).language()));
    // A missing hook reads as "No"; it is tested first because calling an empty std::function
    // throws.
    row(QStringLiteral("Native Messaging"),
        YesNo(g_hooks.IsNativeMessagingHostRegistered && g_hooks.IsNativeMessagingHostRegistered()));
    row(QStringLiteral(".NET version"), GetDotNetVersion(QString::fromLatin1(kDoesNotExist)));
    // Only a script error adds its line and message. The rethrow is a type test, so other
    // exceptions end in the empty handler.
    if (record.Exception) {
        try {
            std::rethrow_exception(record.Exception);
        } catch (const ELmJavaScript& error) {
            row(QStringLiteral("lineno"), QString::number(error.Line()));
            row(QStringLiteral("ucmessage"), error.Message());
        } catch (...) {
        }
    }
}

// Takes the log and the screenshot name from ExceptionInfo, which must be set for the current
// exception beforehand.
QStringList WriteCrashReportFiles(bool withScreenshot)
{
    QStringList files;
    AddWritten(files, QStringLiteral(".EurekaLog.txt"), ExceptionInfo().LogText);
    AddWritten(files, QStringLiteral(".keychain.txt"),
               TLmDR::FolderListing(TLmDR::ReportVaultDataFolder(), true));
    AddWritten(files, QStringLiteral(".settings.txt"), TLmDR::SettingsExport());
    QString agentLog;
    if (TLmDR::GetAgentLog(agentLog))
        files << agentLog;
    if (withScreenshot)
        AddExisting(files, ExceptionInfo().ScreenshotFile);
    return files;
}

// Takes the log from the record, because Report branches to the diagnostics before it fills
// ExceptionInfo.
QStringList WriteDiagnosticsFiles(const TExceptionRecord& record)
{
    QStringList files;
    AddWritten(files, QStringLiteral(".EurekaLog.txt"), record.LogText);
    AddWritten(files, QStringLiteral(".keychain.txt"),
               TLmDR::FolderListing(TLmDR::ReportVaultDataFolder(), true));
    AddWritten(files, QStringLiteral(".settings.txt"), TLmDR::SettingsExport());
    // The Wi-Fi synchronisation log stays out: it carries wrapped vault keys, salt and
    // iterations, enough for an offline attack on the master password.
    QString agentLog;
    if (TLmDR::GetAgentLog(agentLog))
        files << agentLog;
    if (g_hooks.ListFirefoxAddons)
        AddWritten(files, QStringLiteral(".Firefox.addons.txt"), g_hooks.ListFirefoxAddons());
    if (g_hooks.GetFirefoxPrefsFiles)
        for (const TFirefoxPrefsFile& prefs : g_hooks.GetFirefoxPrefsFiles()) {
            QFile source(prefs.Path);
            // A profile whose file cannot be opened is skipped and the others still go in.
            if (!source.open(QIODevice::ReadOnly))
                continue;
            // The profile name becomes part of a file name, hence the pass through SafeNamePart.
            const QString suffix =
                QStringLiteral(".Firefox.%1.config.txt").arg(TLmDR::SafeNamePart(prefs.Profile));
            const QString path = TLmDR::ReportFileName(suffix);
            if (TLmDR::WriteReportFile(path, source.readAll()))
                files << path;
        }
    if (g_hooks.ListChromeExtensions)
        AddWritten(files, QStringLiteral(".Chrome.extensions.txt"), g_hooks.ListChromeExtensions());
    // Listed where it lies beside the program, not copied into the report folder.
    AddExisting(files, TLmDR::CombinePath(QCoreApplication::applicationDirPath(),
                                          QStringLiteral("Lockmere.InnoSetup.log.txt")));
    AddWritten(files, QStringLiteral(".backups.txt"),
               TLmDR::FolderListing(ReadSettingString(siBackupPath), false));
    return files;
}

void RunDiagnosticsReport(const TExceptionRecord& record, int mode)
{
    // The busy cursor lives only inside this lambda, so it is gone before a mail program or a save
    // dialog appears.
    const QStringList files = [&] {
        const TBusyCursor busy;
        return WriteDiagnosticsFiles(record);
    }();
    if (mode == 0) {
        const QString body = TLmDR::FilterReportSections(
            record.LogText,
            {QStringLiteral("Application"), QStringLiteral("Computer"), QStringLiteral("Operating System"),
             QStringLiteral("Custom Information")},
            true);
        // Without a mail program the report is saved as in file mode.
        if (TLmDR::SendMail(TLmDR::ReportSubject(), body, files))
            return;
    }
    const QString zip = TLmDR::ReportFileName(QStringLiteral(".zip"));
    if (!TLmDR::ZipFiles(zip, files) || !g_presenter.AskSaveFile)
        return;
    const QString target = g_presenter.AskSaveFile(zip);
    if (target.isEmpty())
        return;
    // The copy goes beside the target first, so that a failed copy leaves the user's file.
    const QString part = target + QStringLiteral(".part");
    // QFile::copy does not overwrite, so a part file left by an earlier attempt would make it
    // fail.
    QFile::remove(part);
    if (QFile::copy(zip, part)) {
        // QFile::rename does not overwrite either, so the old target has to go first, and it goes
        // only once the full copy exists.
        QFile::remove(target);
        QFile::rename(part, target);
    }
}

// Shows what ExceptionInfo holds, so the caller fills that first.
void ShowKeptReport(bool screenshot)
{
    if (!g_presenter.ShowReportWindow) {
        WriteReportWithoutWindow();
        return;
    }
    // This run's windows tell nothing of an earlier run's crash.
    if (screenshot)
        TakeScreenshot();
    else
        ExceptionInfo().ScreenshotFile.clear();
    g_presenter.ShowReportWindow();
}

void OnExceptionNotify(TExceptionRecord& record)
{
    if (!AreCrashReportsActive() || IsPassedOver(record, OwnModuleName(), g_shuttingDown))
        return;
    // Windows belong to the main thread: another thread's exception is reported there while
    // that thread waits.
    if (!record.OnMainThread && !record.Fatal && RunOnMainThread([&record] { Report(record); }))
        return;
    // Reached when the main thread did not take the job or the signal was fatal anyway. Marking
    // the record fatal makes Report write a zip instead of opening a window on this thread.
    if (!record.OnMainThread)
        record.Fatal = true;
    Report(record);
}

// The application object has to exist already, or the records of earlier runs are not read in this
// one.
void InstallExceptionHooks()
{
    InstallCrashHandler(&OnExceptionNotify);
    // What a fatal signal of an earlier run recorded is reported once this run's loop runs.
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app,
            [] {
                for (TExceptionRecord& record : TakeEarlierCrashRecords())
                    OnExceptionNotify(record);
            },
            Qt::QueuedConnection);
}

} // namespace lm
