#include "shell/uCrashHandler.h"

#include "foundation/uChilkat.h"
#include "foundation/uExceptions.h"
#include "foundation/uFileVersion.h"

#include <QApplication>
#include <QCoreApplication>
#include <QSysInfo>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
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
std::atomic<bool> g_installed{false};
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
    char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    const QString text = QString::fromLocal8Bit(status == 0 && plain ? plain : name);
    std::free(plain);
    return text;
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

// The stack from the faulting frame on; the handler's own frames are not the program's.
TCallStack StackFromAddress(quintptr pc)
{
    void* frames[kMaxFrames];
    const int count = ::backtrace(frames, kMaxFrames);
    int first = 0;
    for (int i = 0; i < count; ++i)
        if (quintptr(frames[i]) == pc) {
            first = i;
            break;
        }
    TCallStack stack;
    for (int i = first; i < count; ++i)
        stack.append(FrameOf(frames[i]));
    return stack;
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

void OnFatalSignal(int signal, siginfo_t* info, void* context)
{
    // A fault while reporting ends the program at once.
    if (g_inFatal.exchange(true))
        ::_exit(128 + signal);
    WriteRaw("Lockmere: fatal signal, writing a crash report\n");
    TExceptionRecord record;
    record.Signal = signal;
    record.Fatal = true;
    record.ClassName = signal == SIGSEGV || signal == SIGBUS ? QStringLiteral("EAccessViolation")
                                                             : QStringLiteral("EExternalException");
    record.Address = ProgramCounter(context);
    record.Message = QStringLiteral("%1 (%2) at address 0x%3, data address 0x%4")
                         .arg(QString::fromLatin1(SignalName(signal)))
                         .arg(signal)
                         .arg(record.Address, 0, 16)
                         .arg(quintptr(info ? info->si_addr : nullptr), 0, 16);
    record.Module = ModuleOf(reinterpret_cast<void*>(record.Address));
    record.Stack = StackFromAddress(record.Address);
    record.OnMainThread = IsMainThread();
    record.ThreadId = CurrentThreadId();
    if (g_notify)
        g_notify(record);
    Restore(signal);
    ::raise(signal);
}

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
    for (int i = skip + 1; i < count; ++i)
        stack.append(FrameOf(frames[i]));
    return stack;
}

TExceptionRecord RecordOfException(std::exception_ptr exception)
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

void HandleEscapedException(std::exception_ptr exception)
{
    if (!exception || !g_notify)
        return;
    TExceptionRecord record = RecordOfException(exception);
    g_notify(record);
}

void InstallCrashHandler(TExceptionNotify notify)
{
    g_notify = std::move(notify);
    if (g_installed.exchange(true))
        return;
    InstallAltStack();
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
    for (const TStackFrame& frame : record.Stack)
        stack += QStringLiteral("  0x%1 %2 %3\r\n")
                     .arg(frame.Address, 16, 16, QLatin1Char('0'))
                     .arg(frame.Module, frame.Procedure);
    return Section(QStringLiteral("Application"), application) +
           Section(QStringLiteral("Exception"), exception) +
           Section(QStringLiteral("Active Controls"), ActiveControls()) +
           Section(QStringLiteral("Computer"), computer) +
           Section(QStringLiteral("Operating System"), system) +
           Section(QStringLiteral("Call Stack Information"), stack);
}

} // namespace lm
