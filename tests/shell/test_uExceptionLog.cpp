/*
 * Follows an exception from its record to the report the user sees. A filter first decides by
 * stack, module and class whether the record is reported at all; the text then gains a section of
 * custom rows, and a presenter shows the window or asks where to save a zip. The presenter and the
 * diagnostics hooks are shared state that a test must set before it notifies, and the common
 * fixture clears them afterwards. The tests cover the filter and the text by themselves, then the
 * whole path, including a worker thread and reports switched off.
 */
#include "shell/uExceptionLog.h"

#include "foundation/uExceptions.h"
#include "shell/uLmDR.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

using namespace lm;

namespace {

// The address is the same for each frame made here, as the expectations rest on the module, unit
// and procedure names only.
TStackFrame Frame(const char* module, const char* unit = "", const char* procedure = "")
{
    return {0x1000, QString::fromUtf8(module), QString::fromUtf8(unit), QString::fromUtf8(procedure)};
}

// The presenter and hooks go back to none after each test.
class ExceptionHooks : public ::testing::Test
{
  protected:
    void TearDown() override
    {
        SetReportPresenter({});
        SetDiagnosticsHooks({});
    }
};

// Builds a record that gets past the filter. The libc frame alone would have it passed over, so a
// second frame carries the running program's own module name.
TExceptionRecord OwnRecord(std::exception_ptr exception)
{
    TExceptionRecord record;
    record.ClassName = QStringLiteral("lm::ELmErrorReport");
    record.Exception = std::move(exception);
    record.Stack = {Frame("libc.so.6"), TStackFrame{0x2000, OwnModuleName(), {}, {}}};
    return record;
}

} // namespace

// The ntdll and lgscroll rows all have an own frame, yet two of them are passed over, so those
// rules outrank the stack. Each of the two has a counterpart that is reported: for ntdll the
// shutdown flag differs, for lgscroll the exception class.
TEST(PassOver, ReportsOnlyExceptionsThatTouchTheOwnModule)
{
    const TStackFrame own = Frame("TervaLockmere");
    const TStackFrame foreign = Frame("libfoo.so.1");
    const TStackFrame tnt = Frame("TervaLockmere", "TntForms.pas", "GetMessageForNT");
    // clang-format off
    const struct { const char* Name; const char* Class; const char* Module; TCallStack Stack; bool ShuttingDown; bool PassedOver; } cases[] = {
        {"empty stack",                 "E", "libfoo.so.1",  {},                 false, false},
        {"foreign frames only",         "E", "libfoo.so.1",  {foreign, foreign}, false, true},
        {"one own frame",               "E", "libfoo.so.1",  {foreign, own},     false, false},
        {"own only through TntForms",   "E", "libfoo.so.1",  {foreign, tnt},     false, true},
        {"module case ignored",         "E", "x",            {Frame("TERVALOCKMERE")}, false, false},
        {"ntdll while shutting down",   "E", "NTDLL.DLL",    {own},              true,  true},
        {"ntdll while running",         "E", "ntdll.dll",    {own},              false, false},
        {"external in lgscroll",        "EExternalException", "LgScroll.dll", {own}, false, true},
        {"other class in lgscroll",     "EAccessViolation",   "lgscroll.dll", {own}, false, false},
    };
    // clang-format on
    for (const auto& c : cases) {
        TExceptionRecord record;
        record.ClassName = QString::fromUtf8(c.Class);
        record.Module = QString::fromUtf8(c.Module);
        record.Stack = c.Stack;
        // The own module name is passed in, so the table holds whatever the test program is
        // called.
        EXPECT_EQ(IsPassedOver(record, QStringLiteral("TervaLockmere"), c.ShuttingDown), c.PassedOver)
            << c.Name;
    }
}

TEST(CustomSection, GoesBeforeTheFirstCallStackOrAtTheEnd)
{
    const QString section = QStringLiteral("Custom Information:\r\n-------------------\r\n"
                                           "  Lockmere Vault: /v\r\n  Dropbox installed: No\r\n");
    // Each row is split at its equals sign and trimmed, then written with a two-space indent and a
    // colon: "  Lockmere Vault = /v  " becomes "  Lockmere Vault: /v".
    const QStringList rows{QStringLiteral("  Lockmere Vault = /v  "), QStringLiteral("Dropbox installed=No")};
    // The heading occurs twice to show that the section goes in once, before the first. There the
    // blank line follows the section; without a heading it comes before it.
    const QString twice =
        QStringLiteral("A:\r\n--\r\nCall Stack Information:\r\n--\r\nCall Stack Information:\r\n");
    EXPECT_EQ(AddCustomSection(rows, twice).toStdString(),
              (QStringLiteral("A:\r\n--\r\n") + section +
               QStringLiteral("\r\nCall Stack Information:\r\n--\r\nCall Stack Information:\r\n"))
                  .toStdString());
    EXPECT_EQ(AddCustomSection(rows, QStringLiteral("A:\r\n--\r\n")).toStdString(),
              (QStringLiteral("A:\r\n--\r\n\r\n") + section).toStdString());
}

TEST_F(ExceptionHooks, CustomRowsComeInTheirOrder)
{
    QTemporaryDir home;
    // The home folder is swapped for an empty one, so the Dropbox rows don't depend on the
    // machine. The checks below are EXPECTs, which carry on after a failure, so the old value is
    // put back at the end.
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", home.path().toLocal8Bit());
    TDiagnosticsHooks hooks;
    hooks.BrowserDiagnostics = [](QStringList& rows) {
        rows << QStringLiteral("Google Chrome=does not exist.");
    };
    hooks.IsNativeMessagingHostRegistered = [] { return true; };
    SetDiagnosticsHooks(hooks);

    QStringList rows;
    OnCustomDataRequest(TExceptionRecord{}, rows);
    QStringList names;
    // The part before the first equals sign is the row's name; comparing names alone keeps values
    // that depend on the machine out of the order check.
    for (const QString& row : rows)
        names << row.section(QLatin1Char('='), 0, 0);
    EXPECT_EQ(names,
              (QStringList{QStringLiteral("Lockmere Vault"), QStringLiteral("Dropbox installed"),
                           QStringLiteral("Dropbox directory"), QStringLiteral(".ws.terva.Lockmere.settings"),
                           QStringLiteral("Google Chrome"), QStringLiteral("Apple Bonjour"),
                           QStringLiteral("Lockmere Language"), QStringLiteral("Native Messaging"),
                           QStringLiteral(".NET version")}));
    EXPECT_EQ(rows[3], QStringLiteral(".ws.terva.Lockmere.settings=does not exist."));
    EXPECT_EQ(rows[4], QStringLiteral("Google Chrome=does not exist."));
    EXPECT_EQ(rows[7], QStringLiteral("Native Messaging=Yes"));
    EXPECT_EQ(rows[8], QStringLiteral(".NET version=does not exist."));

    // The pointer file of the Dropbox folder is shown as it is; a script error adds its rows.
    test::WriteAll(home.filePath(QStringLiteral("Dropbox/.ws.terva.Lockmere.settings")), "/vaults/x\n");
    // Without hooks the browser row disappears and later rows move up by one: Apple Bonjour goes
    // from index 5 to 4 and Native Messaging from 7 to 6, now with the answer No.
    SetDiagnosticsHooks({});
    rows.clear();
    TExceptionRecord script;
    script.Exception = std::make_exception_ptr(ELmJavaScript(QStringLiteral("bad token"), 12));
    OnCustomDataRequest(script, rows);
    // The file ends in a newline, which must not show up in the row.
    EXPECT_EQ(rows[3], QStringLiteral(".ws.terva.Lockmere.settings=/vaults/x"));
    EXPECT_EQ(rows[4].section(QLatin1Char('='), 0, 0), QStringLiteral("Apple Bonjour"));
    EXPECT_EQ(rows[6], QStringLiteral("Native Messaging=No"));
    // Eight ordinary rows remain, at 0 to 7, so the line number and message taken from the script
    // exception start at index 8.
    EXPECT_EQ(rows.mid(8), (QStringList{QStringLiteral("lineno=12"), QStringLiteral("ucmessage=bad token")}));
    qputenv("HOME", oldHome);
}

TEST_F(ExceptionHooks, AWorkersExceptionIsShownOnTheMainThreadWhileTheWorkerWaits)
{
    std::atomic<bool> workerDone{false};
    std::atomic<int> shown{0};
    bool shownOnMain = false;
    bool workerWaited = false;
    TReportPresenter presenter;
    presenter.ShowReportWindow = [&] {
        ++shown;
        shownOnMain = IsMainThread();
        // If the flag is still false while the window is shown, OnExceptionNotify has not yet
        // returned on the worker.
        workerWaited = !workerDone;
    };
    SetReportPresenter(presenter);

    std::thread worker([&] {
        try {
            throw std::runtime_error("worker broke");
        } catch (...) {
            // The record is made inside the handler, since std::current_exception() returns a null
            // pointer once no exception is being handled.
            TExceptionRecord record = RecordOfException(std::current_exception());
            EXPECT_FALSE(record.OnMainThread);
            OnExceptionNotify(record);
        }
        workerDone = true;
    });
    QElapsedTimer clock;
    clock.start();
    // The report runs on this thread, so it has to keep processing events; joining straight away
    // would leave the two threads waiting for each other. The time limit ends the loop if the
    // worker never finishes.
    while (!workerDone && clock.elapsed() < 15000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    worker.join();
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(shownOnMain);
    EXPECT_TRUE(workerWaited);
    EXPECT_EQ(ExceptionInfo().Message, QStringLiteral("worker broke"));
    EXPECT_TRUE(ExceptionInfo().LogText.contains(QStringLiteral("worker thread")));
    EXPECT_TRUE(ExceptionInfo().LogText.contains(QStringLiteral("Custom Information:")));
}

TEST_F(ExceptionHooks, AnExceptionOutsideTheOwnModuleShowsNothing)
{
    int shown = 0;
    TReportPresenter presenter;
    presenter.ShowReportWindow = [&] { ++shown; };
    SetReportPresenter(presenter);
    TExceptionRecord record;
    record.ClassName = QStringLiteral("EAccessViolation");
    // Both frames are foreign, so the filter stops the record before the presenter is called.
    record.Stack = {Frame("libfoo.so.1"), Frame("libc.so.6")};
    OnExceptionNotify(record);
    EXPECT_EQ(shown, 0);
}

TEST_F(ExceptionHooks, NoReportIsMadeWhileReportsAreOffAndTheyComeBackAfterwards)
{
    int shown = 0;
    TReportPresenter presenter;
    presenter.ShowReportWindow = [&] { ++shown; };
    SetReportPresenter(presenter);
    // Throws and catches for real, so the same lambda can show both the silence under the holders
    // and the report after them.
    const auto raise = [] {
        try {
            throw std::runtime_error("sync broke");
        } catch (...) {
            TExceptionRecord record = RecordOfException(std::current_exception());
            OnExceptionNotify(record);
        }
    };
    {
        const TCrashReportsOff outer;
        {
            const TCrashReportsOff inner;
            raise();
        }
        // One holder gone, the other still keeps them off.
        EXPECT_FALSE(AreCrashReportsActive());
        // The inner holder has gone out of scope, so this second exception tests that the switch
        // counts its holders and is not simply turned back on by the first to leave.
        raise();
    }
    EXPECT_EQ(shown, 0);
    EXPECT_TRUE(AreCrashReportsActive());
    // This report also proves that the earlier silence came from the holders and not from the
    // filter.
    raise();
    EXPECT_EQ(shown, 1);
}

TEST_F(ExceptionHooks, DiagnosticsReportInFileModeSavesTheZipTheUserPicks)
{
    QTemporaryDir outside;
    test::WriteAll(outside.filePath(QStringLiteral("prefs.js")), "user_pref(\"a\", 1);");
    // A Wi-Fi log where the old program looked for it stays out of the report.
    test::WriteAll(TLmDR::CombinePath(TLmDR::ReportFolder(), QStringLiteral("Lockmere.WiFi.log.txt")),
                   "keys");
    TDiagnosticsHooks hooks;
    hooks.ListFirefoxAddons = [] { return QStringLiteral("addon list"); };
    // The profile name holds path characters on purpose. It must end up as part of one plain file
    // name, with each dot and slash percent-encoded, so "../../escape" becomes
    // "%2E%2E%2F%2E%2E%2Fescape".
    hooks.GetFirefoxPrefsFiles = [&] {
        return QList<TFirefoxPrefsFile>{
            {QStringLiteral("../../escape"), outside.filePath(QStringLiteral("prefs.js"))}};
    };
    hooks.ListChromeExtensions = [] { return QStringLiteral("extension list"); };
    SetDiagnosticsHooks(hooks);

    // The presenter captures this by reference: empty it acts as a cancelled save dialog, and
    // setting it later changes the next answer.
    QString target;
    int asked = 0;
    TReportPresenter presenter;
    presenter.AskSaveFile = [&](const QString&) {
        ++asked;
        return target;
    };
    SetReportPresenter(presenter);

    TExceptionRecord cancelled = OwnRecord(std::make_exception_ptr(ELmErrorReport(QStringLiteral("/v"), 1)));
    OnExceptionNotify(cancelled);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(outside.isValid());
    // After the cancel the folder holds just the prefs file, so nothing was saved and the source
    // was not moved away.
    EXPECT_EQ(QDir(outside.path()).entryList(QDir::Files), QStringList{QStringLiteral("prefs.js")});

    target = outside.filePath(QStringLiteral("report.zip"));
    // A file already stands at the chosen path. The save has to replace it whole, or Python could
    // not open the result as a zip.
    test::WriteAll(target, "the user's old file");
    TExceptionRecord saved = OwnRecord(std::make_exception_ptr(ELmErrorReport(QStringLiteral("/v"), 1)));
    OnExceptionNotify(saved);
    EXPECT_EQ(asked, 2);
    QByteArray out;
    // Python's zipfile reads the archive independently of the code that wrote it. The check is
    // fatal because the output means nothing if the script failed.
    ASSERT_EQ(
        test::RunPython({QStringLiteral("-c"),
                         QStringLiteral("import sys, zipfile\n"
                                        "print('\\n'.join(sorted(zipfile.ZipFile(sys.argv[1]).namelist())))"),
                         target},
                        {}, &out),
        0);
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    QStringList expected;
    for (const char* suffix :
         {".EurekaLog.txt", ".keychain.txt", ".settings.txt", ".Firefox.addons.txt",
          ".Firefox.%2E%2E%2F%2E%2E%2Fescape.config.txt", ".Chrome.extensions.txt", ".backups.txt"})
        expected << program + QLatin1String(suffix);
    // Python printed the names sorted, so the expected list needs the same order. As the lists
    // must match exactly, the Wi-Fi log written above would show up as an extra entry.
    expected.sort();
    EXPECT_EQ(QString::fromUtf8(out).trimmed().split(QLatin1Char('\n')), expected);
    // Only the prefs file and the zip may remain, so no temporary file is left beside the target.
    EXPECT_EQ(QDir(outside.path()).entryList(QDir::Files),
              (QStringList{QStringLiteral("prefs.js"), QStringLiteral("report.zip")}));
}
