/*
 * Starts child programs with posix_spawn, waits for them, ends and collects them, and reads facts
 * about processes from /proc. CreateProcess fills a TProcessHandle with the pid, a pidfd and the
 * read end of an exit code pipe; waiting, asking for the code, terminating and letting go all
 * collect the child through Reap, which does so once and keeps the code. In the child,
 * TakeExitChannel picks up the pipe's write end at start-up and ExitProcess writes to it, because
 * an exit status carries just 8 bits.
 */
#include "platform/win/WinProcess.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace lm {

namespace {

// "<fd>:<parent pid>": the pipe end on which a child started by CreateProcess writes its
// full exit code. The parent's pid keeps a grandchild that inherited the variable from
// writing into an unrelated descriptor.
constexpr const char* kExitChannelVariable = "LM_EXIT_CODE_CHANNEL";
// What sessionid holds for a process that was given no session; SessionOf reports it as 0.
constexpr unsigned kSessionUnset = 4294967295u;

// Taken once at start-up: the variable is removed and the descriptor kept from our own
// children, so only this program can write its code.
int TakeExitChannel()
{
    const char* value = std::getenv(kExitChannelVariable);
    if (!value)
        return -1;
    // Copied first, because value points into the environment that unsetenv changes.
    const QByteArray text(value);
    ::unsetenv(kExitChannelVariable);
    const QList<QByteArray> parts = text.split(':');
    bool fdOk = false;
    bool pidOk = false;
    const int fd = parts.value(0).toInt(&fdOk);
    const pid_t parent = pid_t(parts.value(1).toInt(&pidOk));
    struct stat st
    {
    };
    // For "7:1234", descriptor 7 is taken if process 1234 is still our parent and 7 is an open
    // pipe. If that parent has died, getppid names another process and the channel is not used.
    if (parts.size() != 2 || !fdOk || !pidOk || parent != ::getppid() || ::fstat(fd, &st) != 0 ||
        !S_ISFIFO(st.st_mode))
        return -1;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

const int g_exitChannel = TakeExitChannel();

// Gives -1 where the headers or the kernel lack the system call; WaitForSingleObject then asks
// waitpid at intervals instead.
int OpenPidFd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid, 0));
#else
    Q_UNUSED(pid);
    return -1;
#endif
}

// A handle let go while its program runs: a thread waits for the program so it leaves no
// zombie behind.
void ReapInBackground(pid_t pid)
{
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

// Reads to the end rather than by size, since files under /proc report a size of 0. A file that
// cannot be opened gives the same empty result as an empty one.
QByteArray ReadSmallFile(const QByteArray& path)
{
    TFileDescriptor fd(::open(path.constData(), O_RDONLY | O_CLOEXEC));
    if (!fd.IsValid())
        return {};
    QByteArray content;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd.Get(), buffer, sizeof buffer)) > 0)
        content.append(buffer, n);
    return content;
}

QString ReadLink(const QByteArray& path)
{
    char buffer[4096];
    const ssize_t n = ::readlink(path.constData(), buffer, sizeof buffer);
    return n > 0 ? QFile::decodeName(QByteArray(buffer, n)) : QString();
}

// The value after "<key>:" in /proc/<pid>/status.
QByteArray StatusField(const QByteArray& status, const QByteArray& key)
{
    for (const QByteArray& line : status.split('\n'))
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed();
    return {};
}

QByteArray ProcPath(DWORD pid, const char* leaf)
{
    return "/proc/" + QByteArray::number(pid) + '/' + leaf;
}

QString ExeFileName(DWORD pid, const QByteArray& status)
{
    const QString exe = ReadLink(ProcPath(pid, "exe"));
    // The kernel appends " (deleted)", 10 characters, once the running file has lost its name:
    // "/usr/bin/foo (deleted)" gives "foo".
    if (!exe.isEmpty())
        return QFileInfo(exe.endsWith(QLatin1String(" (deleted)")) ? exe.chopped(10) : exe).fileName();
    // Without access to the program file: the first argument, else the kernel's short name.
    const QByteArray cmdline = ReadSmallFile(ProcPath(pid, "cmdline"));
    const QByteArray first = cmdline.left(cmdline.indexOf('\0'));
    if (!first.isEmpty())
        return QFileInfo(QFile::decodeName(first)).fileName();
    return QString::fromUtf8(StatusField(status, "Name"));
}

DWORD SessionOf(DWORD pid)
{
    const uint session = ReadSmallFile(ProcPath(pid, "sessionid")).trimmed().toUInt();
    return session == kSessionUnset ? 0 : session;
}

} // namespace

TProcessHandle::~TProcessHandle()
{
    Release();
}

TProcessHandle::TProcessHandle(TProcessHandle&& other) noexcept
    : m_pid(other.m_pid), m_pidfd(std::move(other.m_pidfd)), m_exitChannel(std::move(other.m_exitChannel)),
      m_exited(other.m_exited), m_exitCode(other.m_exitCode), m_terminated(other.m_terminated),
      m_terminateCode(other.m_terminateCode)
{
    // With pid 0 the other handle's Release does nothing; otherwise both would wait for the same
    // child.
    other.m_pid = 0;
}

TProcessHandle& TProcessHandle::operator=(TProcessHandle&& other) noexcept
{
    if (this != &other) {
        // The child held so far is let go first, as nothing could collect it once m_pid is
        // overwritten.
        Release();
        m_pid = other.m_pid;
        m_pidfd = std::move(other.m_pidfd);
        m_exitChannel = std::move(other.m_exitChannel);
        m_exited = other.m_exited;
        m_exitCode = other.m_exitCode;
        m_terminated = other.m_terminated;
        m_terminateCode = other.m_terminateCode;
        other.m_pid = 0;
    }
    return *this;
}

// Letting go does not end the program. One that has ended is collected here; one that still runs
// is left to a background thread, so the caller is not held up.
void TProcessHandle::Release()
{
    if (m_pid > 0 && !m_exited && !Reap(false))
        ReapInBackground(m_pid);
    m_pid = 0;
}

// Collects the ended program's status and code; false while it still runs.
bool TProcessHandle::Reap(bool block)
{
    // Once collected, the pid may pass to another process, so waitpid must not be called for it
    // again.
    if (m_exited)
        return true;
    int status = 0;
    pid_t result;
    while ((result = ::waitpid(m_pid, &status, block ? 0 : WNOHANG)) < 0 && errno == EINTR) {
    }
    if (result == 0)
        return false;
    m_exited = true;
    // There is no status to collect, for example because SIGCHLD is ignored. The handle counts as
    // ended, so that nobody goes on waiting for it.
    if (result < 0) {
        m_exitCode = WAIT_FAILED;
        return true;
    }
    // The pipe goes first because it holds all 32 bits: ExitProcess(1000) sends E8 03 00 00, while
    // the status keeps 1000 & 0xFF = 232. The read end does not block, so a child that wrote
    // nothing causes no stall. Then a normal exit gives its status, and a signal 128 plus its
    // number, 139 for SIGSEGV (11).
    unsigned char code[4];
    if (::read(m_exitChannel.Get(), code, sizeof code) == sizeof code)
        m_exitCode = qFromLittleEndian<quint32>(code);
    else if (WIFEXITED(status))
        m_exitCode = DWORD(WEXITSTATUS(status));
    else
        m_exitCode = DWORD(128 + WTERMSIG(status));
    // SIGKILL would read as 137 (128 + 9); the code given to TerminateProcess replaces it.
    if (m_terminated)
        m_exitCode = m_terminateCode;
    m_exitChannel.Reset();
    m_pidfd.Reset();
    return true;
}

TProcessHandle CreateProcess(const QString& program, const QStringList& arguments,
                             const QString& workingDirectory)
{
    return CreateProcess(program, arguments, workingDirectory, {});
}

TProcessHandle CreateProcess(const QString& program, const QStringList& arguments,
                             const QString& workingDirectory,
                             const std::vector<const char*>& extraEnvironment)
{
    return CreateProcess(program, arguments, workingDirectory, extraEnvironment, nullptr);
}

TProcessHandle CreateProcess(const QString& program, const QStringList& arguments,
                             const QString& workingDirectory,
                             const std::vector<const char*>& extraEnvironment, TChildPipes* pipes)
{
    TProcessHandle handle;
    const QString path =
        program.contains(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
    if (path.isEmpty() || !QFileInfo(path).isExecutable() || QFileInfo(path).isDir()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return handle;
    }
    // O_CLOEXEC from the start keeps both ends out of programs that other threads start meanwhile;
    // the file actions below let writeEnd through to this child.
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return handle;
    }
    TFileDescriptor readEnd(channel[0]);
    TFileDescriptor writeEnd(channel[1]);
    ::fcntl(readEnd.Get(), F_SETFL, O_NONBLOCK);
    // The child's ends stay local so that they close on return: while this program held
    // childOutput open, it would never see the end of the child's output.
    TFileDescriptor childInput;
    TFileDescriptor childOutput;
    TChildPipes parentEnds;
    if (pipes) {
        int input[2];
        int output[2];
        if (::pipe2(input, O_CLOEXEC) != 0) {
            SetLastError(ErrorFromErrno(errno));
            return handle;
        }
        childInput.Reset(input[0]);
        parentEnds.Input.Reset(input[1]);
        if (::pipe2(output, O_CLOEXEC) != 0) {
            SetLastError(ErrorFromErrno(errno));
            return handle;
        }
        parentEnds.Output.Reset(output[0]);
        childOutput.Reset(output[1]);
    }

    // storage and environment own the bytes that argv and envp point into, so they must stay
    // unchanged until posix_spawn returns. The strings of extraEnvironment are passed on uncopied.
    std::vector<QByteArray> storage;
    storage.push_back(QFile::encodeName(path));
    for (const QString& argument : arguments)
        storage.push_back(argument.toUtf8());
    std::vector<char*> argv;
    argv.reserve(storage.size() + 1);
    for (QByteArray& item : storage)
        argv.push_back(item.data());
    argv.push_back(nullptr);

    std::vector<QByteArrayView> replaced{QByteArrayView(kExitChannelVariable)};
    for (const char* extra : extraEnvironment) {
        const QByteArrayView entry(extra);
        replaced.push_back(entry.first(std::max<qsizetype>(entry.indexOf('='), 0)));
    }
    // The '=' must follow the name directly: an extra "LANG=C" drops the inherited "LANG=de_DE"
    // but keeps "LANGUAGE=de".
    const auto isReplaced = [&replaced](QByteArrayView entry) {
        for (const QByteArrayView name : replaced)
            if (entry.startsWith(name) && entry.size() > name.size() && entry[name.size()] == '=')
                return true;
        return false;
    };
    std::vector<QByteArray> environment;
    for (char** e = environ; *e; ++e)
        if (!isReplaced(QByteArrayView(*e)))
            environment.emplace_back(*e);
    environment.push_back(QByteArray(kExitChannelVariable) + '=' + QByteArray::number(writeEnd.Get()) + ':' +
                          QByteArray::number(::getpid()));
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    for (QByteArray& item : environment)
        envp.push_back(item.data());
    for (const char* extra : extraEnvironment)
        envp.push_back(const_cast<char*>(extra));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Duplicating a descriptor onto itself clears its close-on-exec flag in the child only.
    posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), writeEnd.Get());
    if (pipes) {
        // The copies on 0 and 1 survive the start of the program, while the originals close by
        // their own flag.
        posix_spawn_file_actions_adddup2(&actions, childInput.Get(), STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, childOutput.Get(), STDOUT_FILENO);
    }
    const QByteArray directory = QFile::encodeName(workingDirectory);
    if (!workingDirectory.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions, directory.constData());
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        SetLastError(ErrorFromErrno(error));
        return handle;
    }
    handle.m_pid = pid;
    // An ended child keeps its pid until it is collected, so this cannot open some other process.
    handle.m_pidfd.Reset(OpenPidFd(pid));
    handle.m_exitChannel = std::move(readEnd);
    if (pipes)
        *pipes = std::move(parentEnds);
    return handle;
}

DWORD WaitForSingleObject(TProcessHandle& process, DWORD timeoutMs)
{
    if (!process.IsValid())
        return WAIT_FAILED;
    if (process.Reap(false))
        return WAIT_OBJECT_0;
    if (timeoutMs == INFINITE) {
        process.Reap(true);
        return WAIT_OBJECT_0;
    }
    if (process.m_pidfd.IsValid()) {
        // A pidfd becomes readable when its process ends, so the Reap(true) that follows does not
        // have to wait. A timeoutMs of 0 merely asks, and the cap keeps the value within int.
        pollfd p{process.m_pidfd.Get(), POLLIN, 0};
        int ready;
        while ((ready = ::poll(&p, 1, int(std::min<DWORD>(timeoutMs, 1u << 30)))) < 0 && errno == EINTR) {
        }
        return ready > 0 && process.Reap(true) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    }
    // Without a pidfd the wait goes in steps of 5 ms and is rounded up: 12 takes three sleeps, 15
    // ms.
    for (DWORD waited = 0; waited < timeoutMs; waited += 5) {
        ::usleep(5000);
        if (process.Reap(false))
            return WAIT_OBJECT_0;
    }
    return WAIT_TIMEOUT;
}

// Does not wait. A program that itself exits with the value of STILL_ACTIVE looks as if it still
// ran; WaitForSingleObject tells the two apart.
bool GetExitCodeProcess(TProcessHandle& process, DWORD* exitCode)
{
    if (!process.IsValid()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    *exitCode = process.Reap(false) ? process.m_exitCode : STILL_ACTIVE;
    return true;
}

bool TerminateProcess(TProcessHandle& process, DWORD exitCode)
{
    if (!process.IsValid() || process.m_exited) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (::kill(process.m_pid, SIGKILL) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    // Both are set before Reap, which reads them when it forms the exit code.
    process.m_terminated = true;
    process.m_terminateCode = exitCode;
    process.Reap(true);
    return true;
}

void ExitProcess(DWORD exitCode)
{
    // Written before the exit, because the parent reads the pipe as soon as it has collected this
    // process.
    if (g_exitChannel >= 0) {
        unsigned char code[4];
        qToLittleEndian<quint32>(exitCode, code);
        [[maybe_unused]] const ssize_t written = ::write(g_exitChannel, code, sizeof code);
    }
    std::exit(int(exitCode & 0xFF));
}

std::vector<TProcessEntry> CreateToolhelp32Snapshot()
{
    std::vector<TProcessEntry> entries;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return entries;
    while (const dirent* entry = ::readdir(proc)) {
        bool ok = false;
        const DWORD pid = QByteArray(entry->d_name).toUInt(&ok);
        if (!ok || pid == 0)
            continue;
        const QByteArray status = ReadSmallFile(ProcPath(pid, "status"));
        if (status.isEmpty())
            continue; // ended meanwhile
        TProcessEntry process;
        process.th32ProcessID = pid;
        process.th32ParentProcessID = StatusField(status, "PPid").toUInt();
        // The line gives the real, effective, saved and file system user, separated by tabs;
        // simplified turns these into single spaces, and value(1) is the effective user.
        process.UserId = StatusField(status, "Uid").simplified().split(' ').value(1).toUInt();
        // If the process ends from here on it is still listed, with the name from the status text
        // already read.
        process.szExeFile = ExeFileName(pid, status);
        process.SessionId = SessionOf(pid);
        entries.push_back(std::move(process));
    }
    ::closedir(proc);
    return entries;
}

// The link's target is just text, and that path may by now lead to another file. stat through the
// link reaches the file that really runs, so its device and inode must match those of the named
// file; a program replaced by an update is refused. On failure path is left empty.
bool QueryFullProcessImageName(DWORD processId, QString& path)
{
    path.clear();
    const QByteArray link = ProcPath(processId, "exe");
    const QString target = ReadLink(link);
    struct stat running
    {
    };
    struct stat named
    {
    };
    if (target.isEmpty() || ::stat(link.constData(), &running) != 0 ||
        ::stat(QFile::encodeName(target).constData(), &named) != 0 || running.st_dev != named.st_dev ||
        running.st_ino != named.st_ino) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    path = target;
    return true;
}

bool QueryPeerProgramName(DWORD processId, QString& path, bool& hidden)
{
    hidden = false;
    if (QueryFullProcessImageName(processId, path))
        return true;
    // The fallback is for a process of this user whose link is refused with EACCES; if the link
    // can be read, the failure had another cause and stands. errno is tested right after readlink,
    // so it is that call's own. Eight bytes are enough, as a longer target is cut short without an
    // error.
    DWORD uid = 0;
    char ignored[8];
    const QByteArray link = ProcPath(processId, "exe");
    if (processId == 0 || !GetProcessUserId(processId, &uid) || uid != DWORD(::geteuid()) ||
        ::readlink(link.constData(), ignored, sizeof ignored) >= 0 || errno != EACCES)
        return false;
    // hidden tells the caller that path comes from the process's own first argument, not from the
    // kernel's link. A relative one is refused, as it depends on that process's working directory.
    const QByteArray cmdline = ReadSmallFile(ProcPath(processId, "cmdline"));
    const QString first = QFile::decodeName(cmdline.left(cmdline.indexOf('\0')));
    const QString canonical = first.startsWith(u'/') ? QFileInfo(first).canonicalFilePath() : QString();
    if (canonical.isEmpty() || !QFileInfo(canonical).isFile())
        return false;
    hidden = true;
    path = canonical;
    return true;
}

bool ProcessIdToSessionId(DWORD processId, DWORD* sessionId)
{
    struct stat st
    {
    };
    // Asked first, because SessionOf gives 0 both for a process that does not exist and for one
    // without a session.
    if (::stat(ProcPath(processId, "").constData(), &st) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    *sessionId = SessionOf(processId);
    return true;
}

// On failure, which includes pid 0, *userId keeps its old value.
bool GetProcessUserId(DWORD processId, DWORD* userId)
{
    // A process's /proc folder belongs to its effective user, whether or not it may be traced,
    // as the status text's second "Uid" number tells, at a fraction of that text's cost.
    struct stat folder
    {
    };
    if (processId == 0 || ::stat(ProcPath(processId, "").constData(), &folder) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    *userId = DWORD(folder.st_uid);
    return true;
}

} // namespace lm
