// Our crash reporter: catches fatal signals (on an alternate stack), std::terminate and
// exceptions that escape the event loop, builds the crash log with its call stack and hands
// the exception record to the exception notification (uExceptionLog).
#pragma once

#include "foundation/uChilkat.h"

#include <QList>
#include <QString>

#include <exception>
#include <functional>

namespace lm {

struct TStackFrame
{
    quintptr Address = 0;
    // The file name of the module (no folder), as dladdr names it.
    QString Module;
    QString Unit;
    QString Procedure;
};
using TCallStack = QList<TStackFrame>;

struct TExceptionRecord
{
    QString ClassName;
    QString Message;
    quintptr Address = 0;
    // The module that holds the exception address (ExceptionModuleName).
    QString Module;
    TCallStack Stack;
    bool OnMainThread = true;
    quint64 ThreadId = 0;
    int Signal = 0;
    // A fatal signal: no window can be shown, the report is written at once.
    bool Fatal = false;
    // Read at this start from the record an earlier run's fatal signal left.
    bool FromEarlierRun = false;
    std::exception_ptr Exception;
    // The crash log (sections "Application", "Exception", "Active Controls", ...).
    QString LogText;
};

// What receives every caught exception; set by uExceptionLog.
using TExceptionNotify = std::function<void(TExceptionRecord& record)>;

// Installs the handlers for the whole process (first thing in main). Idempotent.
void InstallCrashHandler(TExceptionNotify notify);
// Signals go back to their defaults; used before a deliberate abort.
void UninstallCrashHandler();
// The records of fatal signals that ended earlier runs of this program, named now; each is
// read once.
QList<TExceptionRecord> TakeEarlierCrashRecords();

// The record of the exception being handled now (in a catch block or std::terminate).
TExceptionRecord RecordOfException(const std::exception_ptr& exception);
// Reports an exception caught at the top of the event loop or of a worker.
void HandleEscapedException(const std::exception_ptr& exception);

// The file name of the module of this code, compared with frames for the own-module rule.
QString OwnModuleName();
// Frames of the current thread, the first `skip` of them left out.
TCallStack CaptureCallStack(int skip);
// The crash log of the record: its sections in the crash reporter's names; edit controls
// are named, never read.
QString BuildCrashLog(const TExceptionRecord& record);

} // namespace lm
