/*
 * Records fatal signals and escaped C++ exceptions and turns them into a text log. An exception is
 * described in the running process and handed straight to the notifier, while a fatal signal only
 * writes plain lines to a file opened at install. In a later run TakeEarlierCrashRecords reads and
 * deletes such files and rebuilds the records, so the lines from WriteRecordLine and WriteFrames
 * must match what ReadRecord expects. BuildCrashLog formats a record from either path. The
 * notifier, the signal handlers and the record file are process-wide state set up by
 * InstallCrashHandler.
 */
#include "shell/uCrashHandler.h"

#include "foundation/uChilkat.h"
#include "foundation/uExceptions.h"
#include "foundation/uFileVersion.h"
#include "platform/win/WinRuntimeDir.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <typeinfo>

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace lm {

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t kAltStackSize = 1 << 20; // the report is built on it
constexpr int kMaxFrames = 64;

TExceptionNotify g_notify;
// The record of a fatal signal goes to this file, opened at install: the handler itself only
// writes numbers and names through write(), since the heap may be what failed.
int g_recordFd = -1;
// A plain array, so that the exit function can unlink the file without building a string.
// OpenOwnRecord refuses a path that does not fit with its terminator.
char g_recordPath[4096];
std::atomic<bool> g_installed{false};
// Set by the first fatal signal, or by the first exception that OnTerminate reports, and not
// cleared again, so a failure during the report does not start another one.
std::atomic<bool> g_inFatal{false};
std::terminate_handler g_previousTerminate = nullptr;

QString ModuleOf(const void* address)
{
    Dl_info info{};
    if (!address || !::dladdr(address, &info) || !info.dli_fname)
        return {};
    const QString path = QString::fromLocal8Bit(info.dli_fname);
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString Demangled(const char* name)
{
    if (!name)
        return {};
    int status = 0;
    // __cxa_demangle allocates with malloc, so its result goes to free. A name it cannot decode,
    // such as the C symbol "main", is returned as it is.
    const std::unique_ptr<char, decltype(&std::free)> plain(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    return QString::fromLocal8Bit(status == 0 && plain ? plain.get() : name);
}

TStackFrame FrameOf(void* address)
{
    TStackFrame frame;
    frame.Address = quintptr(address);
    Dl_info info{};
    if (::dladdr(address, &info)) {
        const QString path = QString::fromLocal8Bit(info.dli_fname ? info.dli_fname : "");
        frame.Module = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
        frame.Procedure = Demangled(info.dli_sname);
    }
    return frame;
}

quint64 CurrentThreadId()
{
    return quint64(::syscall(SYS_gettid));
}

// The interrupted instruction's address from the saved registers. When it is 0, for another
// processor or a null context, WriteFrames finds no starting frame and writes the whole stack.
quintptr ProgramCounter(const void* context)
{
    const auto* uc = static_cast<const ucontext_t*>(context);
    if (!uc)
        return 0;
#if defined(__x86_64__)
    return quintptr(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return quintptr(uc->uc_mcontext.pc);
#else
    return 0;
#endif
}

const char* SignalName(int signal)
{
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "signal";
    }
}

void WriteRaw(const char* text)
{
    [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
}

void Restore(int signal)
{
    struct sigaction action
    {
    };
    action.sa_handler = SIG_DFL;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

// Async-signal-safe writers: no allocation, no locks.
void PutText(char*& at, const char* end, const char* text)
{
    while (*text && at < end)
        *at++ = *text++;
}

void PutHex(char*& at, const char* end, quintptr value)
{
    char digits[2 * sizeof value];
    int n = 0;
    // Digits come out lowest first and are then written backwards: 0x1f is stored as "f1" and
    // written as "1f". The do loop makes 0 give one "0", so the reader does not meet an empty
    // field.
    do {
        digits[n++] = "0123456789abcdef"[value & 0xF];
        value >>= 4;
    } while (value && n < int(sizeof digits));
    while (n > 0 && at < end)
        *at++ = digits[--n];
}

void WriteRecordLine(const char* name, quintptr value, const char* tail = nullptr)
{
    // A tail has at most 4099 characters, so "frame ", 16 digits, a space and the tail take 4122
    // and fit. The last byte is kept for the newline.
    char line[4200];
    char* at = line;
    const char* end = line + sizeof line - 1;
    PutText(at, end, name);
    PutText(at, end, " ");
    PutHex(at, end, value);
    if (tail) {
        PutText(at, end, " ");
        PutText(at, end, tail);
    }
    *at++ = '\n';
    [[maybe_unused]] const ssize_t ignored = ::write(g_recordFd, line, size_t(at - line));
}

// The faulting frame on, each with its module's load address and path, which the next start
// needs to name the frame.
void WriteFrames(quintptr pc)
{
    void* frames[kMaxFrames];
    const int count = ::backtrace(frames, kMaxFrames);
    // The stack begins with the handler's own frames. They are dropped by starting at the frame
    // whose address equals pc; if none does, writing starts at frame 0.
    int first = 0;
    for (int i = 0; i < count; ++i)
        if (quintptr(frames[i]) == pc) {
            first = i;
            break;
        }
    for (int i = first; i < count; ++i) {
        char tail[4100];
        char* at = tail;
        Dl_info info{};
        // dladdr takes the loader's lock, never the heap's.
        const bool known = ::dladdr(frames[i], &info) && info.dli_fname;
        // An unknown module is written as base 0 and "-", which keeps the line at the four fields
        // ReadRecord asks for.
        PutHex(at, tail + sizeof tail - 1, known ? quintptr(info.dli_fbase) : 0);
        PutText(at, tail + sizeof tail - 1, " ");
        PutText(at, tail + sizeof tail - 1, known && *info.dli_fname ? info.dli_fname : "-");
        *at = '\0';
        WriteRecordLine("frame", quintptr(frames[i]), tail);
    }
}

// The signal stays blocked while its handler runs, so the raise at the end is held until the
// return and then takes the default action: the process dies of the original signal. Another fatal
// signal that gets here meanwhile exits with 128 plus its number, 139 for SIGSEGV on Linux.
void OnFatalSignal(int signal, siginfo_t* info, void* context)
{
    // A fault while recording ends the program at once.
    if (g_inFatal.exchange(true))
        ::_exit(128 + signal);
    WriteRaw("Lockmere: fatal signal; its report is made at the next start\n");
    if (g_recordFd >= 0) {
        const quintptr pc = ProgramCounter(context);
        WriteRecordLine("signal", quintptr(signal));
        WriteRecordLine("address", pc);
        WriteRecordLine("data", quintptr(info ? info->si_addr : nullptr));
        WriteRecordLine("thread", quintptr(::syscall(SYS_gettid)));
        WriteRecordLine("main", quintptr(::syscall(SYS_gettid) == ::getpid()));
        WriteFrames(pc);
        // Must stay last: ReadRecord drops a record without this line, so one cut short by a
        // second fault is not taken for a whole one.
        WriteRecordLine("end", 0);
    }
    Restore(signal);
    ::raise(signal);
}

QString RecordFolder()
{
    return PrivateRuntimeFolder(QStringLiteral("crashes"));
}

QString ProgramName()
{
    const QString name = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).fileName();
    return name.isEmpty() ? QStringLiteral("Lockmere") : name;
}

void RemoveOwnRecord()
{
    if (g_recordFd < 0)
        return;
    ::close(g_recordFd);
    g_recordFd = -1;
    ::unlink(g_recordPath);
}

void OpenOwnRecord()
{
    if (g_recordFd >= 0)
        return;
    const QString folder = RecordFolder();
    if (folder.isEmpty())
        return;
    // Gives for instance "Lockmere.1234.raw". TakeEarlierCrashRecords takes the process id back
    // out of this name, so both must keep the same form.
    const QByteArray path =
        QFile::encodeName(QStringLiteral("%1/%2.%3.raw").arg(folder, ProgramName()).arg(::getpid()));
    if (size_t(path.size()) >= sizeof g_recordPath)
        return;
    ::unlink(path.constData());
    // O_EXCL needs the name to be free, hence the unlink before it for a file left under a reused
    // process id. O_CLOEXEC keeps the descriptor out of programs started later.
    g_recordFd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (g_recordFd < 0)
        return;
    // The copied size includes the terminator. Death by a signal skips the atexit function below,
    // which is how a record survives for the next start.
    std::memcpy(g_recordPath, path.constData(), size_t(path.size()) + 1);
    // A normal end leaves no record behind.
    std::atexit(&RemoveOwnRecord);
}

// The load address of a module in this process, by its file name; 0 when it is not loaded.
quintptr LoadAddressOf(const QString& fileName)
{
    struct TSearch
    {
        QByteArray name;
        bool main;
        quintptr base = 0;
    } search{QFile::encodeName(fileName), fileName == ProgramName()};
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto& s = *static_cast<TSearch*>(data);
            const QByteArray path(info->dlpi_name ? info->dlpi_name : "");
            // The loader reports the main program with an empty path, so it is matched by the flag
            // instead of by name. Returning 1 ends the walk at the first match.
            const bool match = path.isEmpty() ? s.main : path.mid(path.lastIndexOf('/') + 1) == s.name;
            if (!match)
                return 0;
            s.base = quintptr(info->dlpi_addr);
            return 1;
        },
        &search);
    return search.base;
}

// A frame of an earlier run, named through the same module loaded here.
TStackFrame FrameOfEarlierRun(quintptr address, quintptr base, const QString& path)
{
    TStackFrame frame;
    frame.Address = address;
    frame.Module = path == QLatin1String("-") ? QString() : path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const quintptr here = frame.Module.isEmpty() ? 0 : LoadAddressOf(frame.Module);
    Dl_info info{};
    // An offset within a module holds wherever it is loaded: address 0x7f10 with base 0x7000 and a
    // load here at 0x5000 looks up 0x5f10. A module not loaded now, or base 0, leaves Procedure
    // empty.
    if (here && base && ::dladdr(reinterpret_cast<void*>(here + (address - base)), &info))
        frame.Procedure = Demangled(info.dli_sname);
    return frame;
}

std::optional<TExceptionRecord> ReadRecord(const QByteArray& text)
{
    TExceptionRecord record;
    quintptr data = 0;
    bool ended = false;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() < 2)
            continue;
        bool ok = false;
        // Numbers are hexadecimal, as PutHex writes them: "signal b" gives 11. A line whose second
        // field is no number is skipped.
        const quintptr value = quintptr(parts[1].toULongLong(&ok, 16));
        if (!ok)
            continue;
        if (parts[0] == "signal")
            record.Signal = int(value);
        else if (parts[0] == "address")
            record.Address = value;
        else if (parts[0] == "data")
            data = value;
        else if (parts[0] == "thread")
            record.ThreadId = value;
        else if (parts[0] == "main")
            record.OnMainThread = value != 0;
        else if (parts[0] == "frame" && parts.size() >= 4) {
            // The path is the rest of the line after address and load address.
            const qsizetype pathAt = parts[0].size() + parts[1].size() + parts[2].size() + 3;
            // For "frame 7f10 7000 /opt/my lib.so" the path starts at 5 + 4 + 4 + 3 = 16, so a
            // space in it survives the split.
            record.Stack.append(FrameOfEarlierRun(value, quintptr(parts[2].toULongLong(nullptr, 16)),
                                                  QFile::decodeName(line.mid(pathAt))));
        } else if (parts[0] == "end")
            ended = true;
    }
    // A run that was killed without reaching the handler leaves an empty file; its signal is still
    // 0, so it is dropped here.
    if (record.Signal == 0 || !ended)
        return std::nullopt;
    record.Fatal = true;
    record.FromEarlierRun = true;
    record.ClassName = record.Signal == SIGSEGV || record.Signal == SIGBUS
                           ? QStringLiteral("EAccessViolation")
                           : QStringLiteral("EExternalException");
    record.Message = QStringLiteral("%1 (%2) at address 0x%3, data address 0x%4")
                         .arg(QString::fromLatin1(SignalName(record.Signal)))
                         .arg(record.Signal)
                         .arg(record.Address, 0, 16)
                         .arg(data, 0, 16);
    if (!record.Stack.isEmpty())
        record.Module = record.Stack.first().Module;
    return record;
}

bool ProcessRuns(qint64 pid)
{
    // Signal 0 sends nothing and only tests for the process. One that this user may not signal
    // gives an error and counts as not running.
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

// Reports the current exception, then dies by SIGABRT. The handlers are removed first, so that the
// raise takes the default action and OnFatalSignal does not record the same failure again. The
// record file stays behind without a signal line, and TakeEarlierCrashRecords later deletes it
// without making a record.
void OnTerminate()
{
    const std::exception_ptr exception = std::current_exception();
    if (exception && g_notify && !g_inFatal.exchange(true)) {
        TExceptionRecord record = RecordOfException(exception);
        g_notify(record);
    }
    UninstallCrashHandler();
    // Not std::abort: the script engine's allocator replaces it with a write to address 0.
    ::raise(SIGABRT);
    ::_exit(128 + SIGABRT);
}

// Lets the handler run after a stack overflow, when the normal stack has no room left. sigaltstack
// holds for the calling thread alone, and if mmap fails the handlers run on the normal stack.
void InstallAltStack()
{
    void* memory = ::mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = kAltStackSize;
    ::sigaltstack(&stack, nullptr);
}

QString ActiveControls()
{
    if (!IsMainThread() || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return QStringLiteral("  (not read off the main thread)\r\n");
    const auto describe = [](const QWidget* widget) {
        return widget ? QStringLiteral("%1 (%2)").arg(widget->objectName(),
                                                      QString::fromLatin1(widget->metaObject()->className()))
                      : QStringLiteral("none");
    };
    const QWidget* control = QApplication::focusWidget();
    const QWidget* form = control ? control->window() : QApplication::activeWindow();
    return QStringLiteral("  Form    : %1\r\n  Control : %2\r\n").arg(describe(form), describe(control));
}

QString Section(const QString& name, const QString& body)
{
    // The underline is one longer than the name to cover the colon: "Exception" gets 10 dashes.
    return name + QStringLiteral(":\r\n") + QString(name.size() + 1, QLatin1Char('-')) +
           QStringLiteral("\r\n") + body + QStringLiteral("\r\n");
}

} // namespace

QString OwnModuleName()
{
    return ModuleOf(reinterpret_cast<const void*>(&OwnModuleName));
}

TCallStack CaptureCallStack(int skip)
{
    void* frames[kMaxFrames];
    const int count = ::backtrace(frames, kMaxFrames);
    TCallStack stack;
    // Frame 0 is this function, hence the extra 1: skip 0 starts at the caller, skip 1 at the
    // caller's caller.
    for (int i = skip + 1; i < count; ++i)
        stack.append(FrameOf(frames[i]));
    return stack;
}

// Finds the class by rethrowing the exception and catching it again. Call it while that exception
// is being handled, because for a thrown int, say, the name comes from the current exception's
// type. The pointer must not be null, which both callers here check.
TExceptionRecord RecordOfException(const std::exception_ptr& exception)
{
    TExceptionRecord record;
    record.Exception = exception;
    record.OnMainThread = IsMainThread();
    record.ThreadId = CurrentThreadId();
    record.Stack = CaptureCallStack(1);
    const std::type_info* type = abi::__cxa_current_exception_type();
    record.ClassName = type ? Demangled(type->name()) : QStringLiteral("unknown");
    try {
        std::rethrow_exception(exception);
    } catch (const ELockmere& error) {
        record.ClassName = Demangled(typeid(error).name());
        record.Message = error.Message();
    } catch (const std::exception& error) {
        record.ClassName = Demangled(typeid(error).name());
        record.Message = QString::fromUtf8(error.what());
    } catch (...) {
        record.Message = QStringLiteral("An exception of an unknown class.");
    }
    // The throw happened in the code that called the stack's own frames.
    for (const TStackFrame& frame : record.Stack)
        if (!frame.Module.isEmpty()) {
            record.Address = frame.Address;
            record.Module = frame.Module;
            break;
        }
    return record;
}

void HandleEscapedException(const std::exception_ptr& exception)
{
    if (!exception || !g_notify)
        return;
    TExceptionRecord record = RecordOfException(exception);
    g_notify(record);
}

// A repeated call only replaces the notifier. The alternate stack, the first backtrace and the
// record file must be ready before the first sigaction, since a signal may arrive right after it.
void InstallCrashHandler(TExceptionNotify notify)
{
    g_notify = std::move(notify);
    if (g_installed.exchange(true))
        return;
    InstallAltStack();
    // The first backtrace loads its unwinder, which allocates: never in the handler.
    void* warm[1];
    ::backtrace(warm, 1);
    OpenOwnRecord();
    for (const int signal : kFatalSignals) {
        struct sigaction action
        {
        };
        action.sa_sigaction = &OnFatalSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        ::sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
    g_previousTerminate = std::set_terminate(&OnTerminate);
}

QList<TExceptionRecord> TakeEarlierCrashRecords()
{
    QList<TExceptionRecord> records;
    const QString folder = RecordFolder();
    if (folder.isEmpty())
        return records;
    const QString prefix = ProgramName() + QLatin1Char('.');
    for (const QFileInfo& file :
         QDir(folder).entryInfoList({prefix + QStringLiteral("*.raw")}, QDir::Files)) {
        const qint64 pid = file.completeBaseName().mid(prefix.size()).toLongLong();
        // A record whose process still runs belongs to another open instance and is left for a
        // later start.
        if (pid == ::getpid() || ProcessRuns(pid) || file.isSymLink())
            continue;
        QFile raw(file.filePath());
        const QByteArray text = raw.open(QIODevice::ReadOnly) ? raw.read(1 << 20) : QByteArray();
        raw.close();
        // Deleted before it is parsed, so a record that makes no sense is not met again at each
        // start.
        QFile::remove(file.filePath());
        if (std::optional<TExceptionRecord> record = ReadRecord(text))
            records.append(std::move(*record));
    }
    return records;
}

// Does its work only when a handler is installed. The notifier, the alternate stack and the open
// record file stay as they are, so a later install can use the same file.
void UninstallCrashHandler()
{
    if (!g_installed.exchange(false))
        return;
    for (const int signal : kFatalSignals)
        Restore(signal);
    std::set_terminate(g_previousTerminate);
}

QString BuildCrashLog(const TExceptionRecord& record)
{
    const QString application =
        QStringLiteral("  Program      : %1\r\n  Version      : %2\r\n  Process ID   : %3\r\n")
            .arg(OwnModuleName(), GetModuleVersionText())
            .arg(::getpid());
    const QString exception =
        QStringLiteral(
            "  Class        : %1\r\n  Message      : %2\r\n  Address      : 0x%3\r\n  Module       : %4\r\n"
            "  Thread       : %5 (%6)\r\n")
            .arg(record.ClassName, record.Message)
            .arg(record.Address, 0, 16)
            .arg(record.Module)
            .arg(record.ThreadId)
            .arg(record.OnMainThread ? QStringLiteral("main thread") : QStringLiteral("worker thread"));
    const QString computer = QStringLiteral("  Name         : %1\r\n  Processors   : %2\r\n")
                                 .arg(QSysInfo::machineHostName())
                                 .arg(QThread::idealThreadCount());
    const QString system =
        QStringLiteral("  Type         : %1\r\n  Kernel       : %2 %3\r\n  Architecture : %4\r\n")
            .arg(QSysInfo::prettyProductName(), QSysInfo::kernelType(), QSysInfo::kernelVersion(),
                 QSysInfo::currentCpuArchitecture());
    QString stack;
    // Addresses are padded to 16 digits so that the columns line up: 0x401000 becomes
    // 0x0000000000401000.
    for (const TStackFrame& frame : record.Stack)
        stack += QStringLiteral("  0x%1 %2 %3\r\n")
                     .arg(frame.Address, 16, 16, QLatin1Char('0'))
                     .arg(frame.Module, frame.Procedure);
    // Focus is read from the running program and says nothing about a run that has ended, so a
    // record from an earlier run gets a fixed text instead.
    return Section(QStringLiteral("Application"), application) +
           Section(QStringLiteral("Exception"), exception) +
           Section(QStringLiteral("Active Controls"),
                   record.FromEarlierRun ? QStringLiteral("  (not known: the program had ended)\r\n")
                                         : ActiveControls()) +
           Section(QStringLiteral("Computer"), computer) +
           Section(QStringLiteral("Operating System"), system) +
           Section(QStringLiteral("Call Stack Information"), stack);
}

} // namespace lm
