// Processes: starting a program with an argument vector (never through a shell), waiting for
// it and reading its full 32-bit exit code, the list of running processes from /proc, the
// program file of a process and its session.
#pragma once

#include "platform/win/WinTypes.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace lm {

constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
constexpr DWORD STILL_ACTIVE = 259;

// A started program. Letting the handle go does not stop the program; it is reaped then in
// the background.
struct TChildPipes;

class TProcessHandle
{
  public:
    TProcessHandle() = default;
    ~TProcessHandle();
    TProcessHandle(TProcessHandle&& other) noexcept;
    TProcessHandle& operator=(TProcessHandle&& other) noexcept;
    TProcessHandle(const TProcessHandle&) = delete;
    TProcessHandle& operator=(const TProcessHandle&) = delete;

    bool IsValid() const { return m_pid > 0; }
    explicit operator bool() const { return IsValid(); }
    DWORD ProcessId() const { return DWORD(m_pid); }

  private:
    friend TProcessHandle CreateProcess(const QString&, const QStringList&, const QString&,
                                        const std::vector<const char*>&, TChildPipes*);
    friend DWORD WaitForSingleObject(TProcessHandle&, DWORD);
    friend bool GetExitCodeProcess(TProcessHandle&, DWORD*);
    friend bool TerminateProcess(TProcessHandle&, DWORD);
    bool Reap(bool block);
    void Release();

    int m_pid = 0;
    TFileDescriptor m_pidfd;
    TFileDescriptor m_exitChannel;
    bool m_exited = false;
    DWORD m_exitCode = STILL_ACTIVE;
    bool m_terminated = false;
    DWORD m_terminateCode = 0;
};

// Starts `program` (a path; a bare name is looked up in PATH) with its arguments, in
// `workingDirectory` when given. An invalid handle and the last error when it cannot start.
TProcessHandle CreateProcess(const QString& program, const QStringList& arguments,
                             const QString& workingDirectory = {});
// The same with variables added to the program's environment, each "NAME=value", in place of
// inherited ones of the same name. They are used where they lie and never copied, so a
// secret among them is the caller's to wipe.
TProcessHandle CreateProcess(const QString& program, const QStringList& arguments,
                             const QString& workingDirectory,
                             const std::vector<const char*>& extraEnvironment);
// The parent's ends of pipes on a child's standard input and output, so that what the two
// exchange never shows on the child's command line. Closing Input gives the child end of file.
struct TChildPipes
{
    TFileDescriptor Input;
    TFileDescriptor Output;
};
// The same with the child's standard input and output on new pipes, whose parent ends come
// back in `pipes` (close-on-exec, so no other child inherits them).
TProcessHandle CreateProcess(const QString& program, const QStringList& arguments,
                             const QString& workingDirectory,
                             const std::vector<const char*>& extraEnvironment, TChildPipes* pipes);
// WAIT_OBJECT_0 when the program ended, WAIT_TIMEOUT, or WAIT_FAILED.
DWORD WaitForSingleObject(TProcessHandle& process, DWORD timeoutMs);
// STILL_ACTIVE while it runs. A program of ours that ended through ExitProcess gives its
// full code; another gives its exit status, or 128 plus the signal that killed it.
bool GetExitCodeProcess(TProcessHandle& process, DWORD* exitCode);
// Kills the program; its exit code is then `exitCode`.
bool TerminateProcess(TProcessHandle& process, DWORD exitCode);

// Ends this program with a 32-bit exit code, which reaches a parent that started it with
// CreateProcess whole (the plain exit status keeps only its low 8 bits).
[[noreturn]] void ExitProcess(DWORD exitCode);

struct TProcessEntry
{
    DWORD th32ProcessID = 0;
    DWORD th32ParentProcessID = 0;
    // The program file's name without its folder.
    QString szExeFile;
    DWORD UserId = 0;
    DWORD SessionId = 0;
};

// Every process the system lists, as this user may see them.
std::vector<TProcessEntry> CreateToolhelp32Snapshot();
// The full path of the program file of a process; false when it cannot be read, or when
// the file at that path is no longer the one the process runs (removed or replaced).
bool QueryFullProcessImageName(DWORD processId, QString& path);
// The program of a peer process: its program file where it can be read; for a process of this
// user that hides its /proc entries from us (it made itself not dumpable, as our programs do),
// the absolute path it was started by, which must name an existing file. `hidden` tells which.
// Such a path names a program but proves nothing: a program of the same user can claim any.
bool QueryPeerProgramName(DWORD processId, QString& path, bool& hidden);
// The login session of a process; a process outside any login session is in session 0.
bool ProcessIdToSessionId(DWORD processId, DWORD* sessionId);
// The effective user of a process.
bool GetProcessUserId(DWORD processId, DWORD* userId);

} // namespace lm
