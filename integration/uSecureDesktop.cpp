/*
 * Runs a separate login program to ask for a password and unseals its answer.
 * RunSecureDesktopLogin checks the session and the program, then works in rounds:
 * RunLoginWithSecret seals a fresh secret and the label, RunOnSecureDesktop packs them into the
 * child's input and sorts its output by exit code, and RunLogin drives the process. A report of
 * foreign windows leads through AskAllowProgram to another round or a refusal.
 * TSecureDesktopService reduces the final code to a password or null, so its callers cannot tell a
 * cancel from a refusal.
 */
#include "integration/uSecureDesktop.h"

#include "foundation/VqFile.h"
#include "foundation/uChilkat.h"
#include "foundation/uCodeSign.h"
#include "foundation/uLocale.h"
#include "foundation/uProgramFolder.h"
#include "foundation/uRandom.h"
#include "foundation/uSecret.h"
#include "foundation/uTranslate.h"
#include "integration/fSecureDesktop.h"
#include "integration/uAllowList.h"
#include "platform/vcl/VclModal.h"
#include "platform/win/WinProcess.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QScopeGuard>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace lm {

namespace {

// More output than an answer or a list of programs ever needs ends the round.
constexpr qsizetype kMaxLoginOutput = 64 * 1024;
// The longest sleep in one pass of RunLogin's wait loop, and so roughly how late it notices the
// child's exit, the deadline or an asker who has gone.
constexpr int kLoginPollMs = 20;

// Clears a byte array's storage, which held sealed values on their way to the child.
void Wipe(QByteArray& bytes)
{
    // Calling data() on shared storage would copy it and zero only the copy, so a shared array
    // just drops its reference. The bytes are overwritten only when this array is their sole
    // holder.
    if (!bytes.isEmpty() && !bytes.isDetached())
        bytes = QByteArray();
    else if (!bytes.isEmpty())
        SecureZero(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

// A child that stops reading early must not end this program by SIGPIPE: the signal is held
// back during the write and a pending one taken away afterwards.
class TNoPipeSignal
{
  public:
    TNoPipeSignal()
    {
        // The mask belongs to the calling thread, and a SIGPIPE from write() goes to the thread
        // that wrote, so blocking it here is enough.
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_old);
    }
    ~TNoPipeSignal()
    {
        const timespec none{0, 0};
        // The zero timeout makes this return at once when nothing is pending. It must run before
        // the old mask comes back, or the held signal would be delivered at that moment.
        while (sigtimedwait(&m_pipe, nullptr, &none) > 0) {
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }
    TNoPipeSignal(const TNoPipeSignal&) = delete;
    TNoPipeSignal& operator=(const TNoPipeSignal&) = delete;

  private:
    sigset_t m_pipe;
    sigset_t m_old;
};

// Loops because write() may take only part of the bytes. An interrupted call is repeated; any
// other failure, such as a closed read end, gives false.
bool WriteAll(int fd, const QByteArray& bytes)
{
    const TNoPipeSignal guard;
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Reads what is there now; false once the output is too long.
bool DrainOutput(int fd, QByteArray& output)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero is the end of the output and a negative value usually means nothing is waiting on
        // the non-blocking pipe; both leave the output as it is and count as success.
        if (n <= 0)
            return true;
        output.append(buffer, n);
        // Checked after the append: exactly 65536 bytes still pass, and the array can exceed the
        // limit by at most one buffer before the round ends.
        if (output.size() > kMaxLoginOutput)
            return false;
    }
}

// Every listed program must be allowed; the login program itself never counts.
bool ScreenPrograms(ISecureDesktopSystem& system, int monitor, const QString& loginPath,
                    const QStringList& programs)
{
    // Stops at the first refusal, so later programs are not asked about. An empty list passes,
    // which is why RunSecureDesktopLogin tests for one itself.
    for (const QString& program : programs) {
        if (program.isEmpty() || program == loginPath)
            continue;
        if (!AskAllowProgram(system, monitor, program))
            return false;
    }
    return true;
}

// Checks the alphabet only, not the length or where the padding stands. Empty text is refused.
bool IsBase64Text(QByteArrayView text)
{
    for (const char c : text)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
              c == '/' || c == '='))
            return false;
    return !text.isEmpty();
}

// The screen number (from 1) of the active window, else 0.
int ActiveMonitor()
{
    const QWidget* window = QApplication::activeWindow();
    const QScreen* screen = window ? window->screen() : nullptr;
    const int index = screen ? int(QGuiApplication::screens().indexOf(const_cast<QScreen*>(screen))) : -1;
    return index >= 0 ? index + 1 : 0;
}

} // namespace

QString ISecureDesktopSystem::LoginProgramPath()
{
    return GetLoginProgramPath();
}

bool TSecureDesktopSystem::HasSecureDesktop()
{
    // Under XWayland both variables are set, so DISPLAY alone would not tell an X11 session from a
    // Wayland one.
    return !qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

bool TSecureDesktopSystem::IsTrustedLoginProgram(const QString& path)
{
    // The maker's login program, or the one of our own build beside this program.
    const QString signer = GetFileSignerName(path);
    return IsSameSigner(signer, QString::fromLatin1(kMakerSignerName)) || IsOwnBuildProgram(path, signer);
}

namespace {

int& LoginsShowing()
{
    // A count and not a flag, because RunLogin processes events while it waits and another login
    // could start inside it.
    static int showing = 0;
    return showing;
}

} // namespace

bool IsSecureDesktopShowing()
{
    return LoginsShowing() > 0;
}

TLoginResult TSecureDesktopSystem::RunLogin(const TLoginRun& run)
{
    TLoginResult result;
    TChildPipes pipes;
    TProcessHandle process = CreateProcess(run.Program, run.Arguments, {}, {}, &pipes);
    if (!process)
        return result;
    ++LoginsShowing();
    // Lowers the count on each way out below, including the early return of an ended login.
    const auto shown = qScopeGuard([] { --LoginsShowing(); });
    const bool written = WriteAll(pipes.Input.Get(), run.Input);
    // Closing our end gives the child an end of file after its last line; a child reading until
    // then would otherwise wait forever.
    pipes.Input.Reset();
    ::fcntl(pipes.Output.Get(), F_SETFL, O_NONBLOCK);
    bool withinLimits = written;
    // The window that asked; when something meanwhile ends it (a lock), the login ends with it.
    const QPointer<QWidget> owner = QApplication::activeModalWidget();
    // Noted separately because the QPointer turns null when the window is destroyed, which would
    // look the same as having had no modal window from the start.
    const bool owned = owner != nullptr;
    QElapsedTimer waited;
    waited.start();
    while (withinLimits && WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
        if (waited.elapsed() > kLoginWaitMs || (owned && (!owner || !owner->isVisible())) ||
            (run.Wanted && !run.Wanted())) {
            withinLimits = false;
            break;
        }
        pollfd p{pipes.Output.Get(), POLLIN, 0};
        ::poll(&p, 1, kLoginPollMs);
        withinLimits = DrainOutput(pipes.Output.Get(), result.Output);
        // Paint, but take no input meanwhile: the caller stays as it was.
        ModalProcessEvents(TLoopSite::SecureDesktopLogin, QEventLoop::ExcludeUserInputEvents);
    }
    // A failed write, too much output, the deadline and a vanished asker all come here. The child
    // is ended and reaped, partial output is wiped, and the caller sees an ordinary cancel.
    if (!withinLimits) {
        TerminateProcess(process, 0);
        WaitForSingleObject(process, INFINITE);
        Wipe(result.Output);
        result.ExitCode = kLoginExitCancel;
        return result;
    }
    // Collects what the child wrote between the last pass and its exit. If that is too long the
    // output is wiped but the exit code stays: an answer then counts as a cancel, and a foreign
    // report without paths as a refusal.
    if (!DrainOutput(pipes.Output.Get(), result.Output))
        Wipe(result.Output);
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    result.ExitCode = int(code);
    return result;
}

bool TSecureDesktopSystem::ShowAllowPrompt(int monitor, const QString& path, bool& again)
{
    TFrmSecureDesktop prompt;
    prompt.SetProgramPath(path);
    const QList<QScreen*> screens = QGuiApplication::screens();
    // Screen numbers start at 1, so 2 picks screens[1]. Zero, or a screen unplugged since, passes
    // null instead of reading past the list.
    prompt.CenterOnMonitor(monitor > 0 && monitor <= screens.size() ? screens[monitor - 1] : nullptr);
    const bool allowed = prompt.ShowModal(TLoopSite::SecureDesktopAllow) == mrYes;
    again = prompt.chkAgain->isChecked();
    return allowed;
}

QString GetLoginProgramPath()
{
    return JoinPath(FindProgramFolder(), QLatin1String(kLoginProgramName));
}

int RunSecureDesktopLogin(int monitor, const QString& label, ISecureStringW& password,
                          const std::function<bool()>& wanted)
{
    TSecureDesktopSystem system;
    return RunSecureDesktopLogin(system, monitor, label, password, wanted);
}

int RunSecureDesktopLogin(ISecureDesktopSystem& system, int monitor, const QString& label,
                          ISecureStringW& password, const std::function<bool()>& wanted)
{
    password.reset();
    if (!system.HasSecureDesktop())
        return -1;
    const QString path = system.LoginProgramPath();
    if (path.isEmpty() || !system.IsTrustedLoginProgram(path))
        return -1;
    int result;
    // Each round has a new secret and an empty list, so nothing sealed for one round opens in the
    // next. The loop repeats only while foreign windows are reported and all their programs are
    // allowed.
    do {
        QStringList found;
        password.reset();
        const QString secret = NewUUID();
        result = RunLoginWithSecret(system, secret, monitor, path, found, password, label, wanted);
        // A foreign window whose program could not be told leaves nothing to allow.
        if (result == kLoginExitForeign && (found.isEmpty() || !ScreenPrograms(system, monitor, path, found)))
            result = -1;
    } while (result == kLoginExitForeign);
    // A positive code whose answer was missing or could not be unsealed becomes a cancel, so
    // callers may rely on a positive result carrying a password.
    if (result > 0 && !password)
        result = 0;
    return result;
}

int RunLoginWithSecret(ISecureDesktopSystem& system, const QString& secret, int monitor, const QString& path,
                       QStringList& found, ISecureStringW& password, const QString& label,
                       const std::function<bool()>& wanted)
{
    ICrypt2 crypt = CreateChilkatCrypt(true);
    if (!crypt)
        return -1;
    // The login program derives R when it starts, which may fall in the next window.
    const qint64 started = LocalClockSeconds();
    const ISecureStringW machineKey = BuildMachineKey(kMachineKeyAll);
    if (!machineKey) {
        ReleaseChilkatCrypt(crypt);
        return -1;
    }
    const QString sealedSecret = EncryptSecretWithCrypt(*crypt, secret, machineKey->View(), 4);
    // The product's own name stands for no label: the login program keeps its heading.
    const QString heading = label.isEmpty() ? QString::fromLatin1(kSecureDesktopName) : label;
    const QString sealedLabel = EncryptSecretWithCrypt(*crypt, heading, machineKey->View(), 1);
    const QString token = MakeMachineTimeToken(*crypt);
    QString answer;
    const int result =
        RunOnSecureDesktop(system, monitor, path, token, sealedSecret, sealedLabel, found, answer, wanted);
    // The foreign code 666 is positive too, but its output is a list of paths and not a sealed
    // answer.
    if (result > 0 && result != kLoginExitForeign && !answer.isEmpty()) {
        // Tries the key for the start time first and then the one for ten seconds later. If
        // neither opens the answer, the password stays empty.
        for (const qint64 at : {started, started + 10}) {
            const ISecureStringW key = MakeTimeKey(*crypt, secret, at);
            if (!key)
                continue;
            if (ISecureStringW typed = DecryptSecretWithCrypt(*crypt, answer, key->View(), 2)) {
                password = std::move(typed);
                break;
            }
        }
    }
    ReleaseChilkatCrypt(crypt);
    return result;
}

int RunOnSecureDesktop(ISecureDesktopSystem& system, int monitor, const QString& path, const QString& token,
                       const QString& sealedSecret, const QString& sealedLabel, QStringList& found,
                       QString& answer, const std::function<bool()>& wanted)
{
    answer.clear();
    TLoginRun run;
    run.Wanted = wanted;
    run.Program = path;
    run.Arguments = {QString::number(monitor), GetLanguageCode()};
    // The order and the line ends are the contract with the login program, which gets the token,
    // the secret and the label this way and not as arguments.
    run.Input = token.toLatin1() + '\n' + sealedSecret.toLatin1() + '\n' + sealedLabel.toLatin1() + '\n';
    TLoginResult outcome = system.RunLogin(run);
    Wipe(run.Input);
    if (outcome.ExitCode == kLoginExitForeign) {
        // One path per line, in the file system's own encoding. "/a\n/b\n" splits into "/a", "/b"
        // and an empty tail, which is skipped.
        for (const QByteArray& line : outcome.Output.split('\n'))
            if (!line.isEmpty())
                found << QFile::decodeName(line);
    } else if (outcome.ExitCode == kLoginExitAnswer) {
        answer = ReadAnswerAtom(outcome.Output);
    } else if (outcome.ExitCode > 0) {
        // Any other code is no answer of ours.
        outcome.ExitCode = kLoginExitCancel;
    }
    Wipe(outcome.Output);
    return outcome.ExitCode;
}

bool AskAllowProgram(ISecureDesktopSystem& system, int monitor, const QString& path)
{
    bool found = false;
    // A listed path is settled here without a prompt, whichever way the stored decision goes.
    const bool decision = LookupAllowedProgram(path, found);
    if (found)
        return decision;
    bool again = false;
    const bool allowed = system.ShowAllowPrompt(monitor, path, again);
    // An Allow without the tick holds for this round only: if the next round reports the program
    // again, the user is asked again.
    if (allowed && again)
        StoreAllowDecision(path, 1);
    return allowed;
}

QString ReadAnswerAtom(const QByteArray& output)
{
    const qsizetype end = output.indexOf('\n');
    // Output without a line end is taken whole. "QUJD\nmore" gives "QUJD", while "no answer\n"
    // gives an empty string because of the blank.
    const QByteArrayView line = QByteArrayView(output).first(end < 0 ? output.size() : end);
    return IsBase64Text(line) ? QString::fromLatin1(line) : QString();
}

bool TSecureDesktopService::HasSecureDesktop() const
{
    TSecureDesktopSystem system;
    return system.HasSecureDesktop();
}

ISecureStringW TSecureDesktopService::RunSecureDesktopLogin(const QString& vaultPath)
{
    const QString name = QFileInfo(vaultPath).completeBaseName();
    // A path without a file name gives an empty label, which RunLoginWithSecret replaces with the
    // product's name.
    const QString label = name.isEmpty() ? QString() : TranslateFormat("Your %s Vault is Locked", {name});
    ISecureStringW password;
    // The lm:: is needed: inside the class the member of the same name hides the free function.
    return lm::RunSecureDesktopLogin(ActiveMonitor(), label, password) > 0 ? password : nullptr;
}

ISecureStringW TSecureDesktopService::RunSecureDesktopPrompt(const QString& label)
{
    ISecureStringW password;
    return lm::RunSecureDesktopLogin(ActiveMonitor(), label, password) > 0 ? password : nullptr;
}

} // namespace lm
