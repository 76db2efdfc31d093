// The secure-desktop launcher: asks for the master password through the login program, whose
// full-screen window holds the keyboard and pointer and watches for windows stacked over it.
// Secrets travel only on the child's pipes; the answer comes back sealed under a key that only
// this call can derive.
#pragma once

#include "foundation/uSecureString.h"
#include "shell/uIntegrationApi.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

namespace lm {

inline constexpr char kSecureDesktopName[] = "Lockmere";
inline constexpr char kLoginProgramName[] = "TervaLmLogin";
// The maker's code-signing identity that the login program's file must carry.
inline constexpr char kMakerSignerName[] = "Tervalon Software";

// The login program's exit codes.
constexpr int kLoginExitCancel = 0;
constexpr int kLoginExitAnswer = 1;
constexpr int kLoginExitForeign = 666;
// How long the caller waits for one round before it ends the login program as a cancel.
constexpr int kLoginWaitMs = 10 * 60 * 1000;

// One start of the login program: its arguments (monitor, language) and the three lines of its
// standard input (caller token, sealed session secret, sealed label).
struct TLoginRun
{
    QString Program;
    QStringList Arguments;
    QByteArray Input;
    // Whether the one who asked still waits for the answer (a phone still connected); once
    // false the login ends as a cancel. None: only the modal window that asked counts.
    std::function<bool()> Wanted;
};

// What the login program gave: its exit code (-1 when it could not start) and its output.
struct TLoginResult
{
    int ExitCode = -1;
    QByteArray Output;
};

// What the launcher needs of the system; tests put fakes in its place.
class ISecureDesktopSystem
{
  public:
    virtual ~ISecureDesktopSystem() = default;
    // An X11 session (DISPLAY set, no WAYLAND_DISPLAY).
    virtual bool HasSecureDesktop() = 0;
    // The login program's file; the one beside this program unless replaced.
    virtual QString LoginProgramPath();
    // Trusted signature by the maker's identity, or a program of our own build.
    virtual bool IsTrustedLoginProgram(const QString& path) = 0;
    virtual TLoginResult RunLogin(const TLoginRun& run) = 0;
    // The modal prompt about an unknown program: true for Allow, `again` the box's state.
    virtual bool ShowAllowPrompt(int monitor, const QString& path, bool& again) = 0;
};

// The real system: the environment, the signature beside the file, the child with pipes
// (waited for while this program paints, at most kLoginWaitMs, and ended with the modal window
// that asked when a lock ends that window meanwhile, or when the run's asker no longer waits)
// and TFrmSecureDesktop.
class TSecureDesktopSystem : public ISecureDesktopSystem
{
  public:
    bool HasSecureDesktop() override;
    bool IsTrustedLoginProgram(const QString& path) override;
    TLoginResult RunLogin(const TLoginRun& run) override;
    bool ShowAllowPrompt(int monitor, const QString& path, bool& again) override;
};

// The login program beside this one.
QString GetLoginProgramPath();
// While a login program started by this one runs: the login takes any window mapped over its own
// for a foreign program's, also one of this program.
bool IsSecureDesktopShowing();

// > 0 with the password, 0 cancelled, -1 refused (no X11 session, crypto missing, the login
// program untrusted or failing to start, or a program on the desktop denied). `monitor` is a
// screen number from 1, 0 for no preference. `wanted`, when given, is asked while the login
// shows: once it is false (the one who asked has gone) the login ends as cancelled.
int RunSecureDesktopLogin(int monitor, const QString& label, ISecureStringW& password,
                          const std::function<bool()>& wanted = {});
int RunSecureDesktopLogin(ISecureDesktopSystem& system, int monitor, const QString& label,
                          ISecureStringW& password, const std::function<bool()>& wanted = {});

// One round with the session secret S; `found` gets the foreign programs of a 666.
int RunLoginWithSecret(ISecureDesktopSystem& system, const QString& secret, int monitor, const QString& path,
                       QStringList& found, ISecureStringW& password, const QString& label,
                       const std::function<bool()>& wanted = {});
// Starts the login program with T, P and Q on its input; the exit code, with the sealed answer
// or the foreign programs' paths.
int RunOnSecureDesktop(ISecureDesktopSystem& system, int monitor, const QString& path, const QString& token,
                       const QString& sealedSecret, const QString& sealedLabel, QStringList& found,
                       QString& answer, const std::function<bool()>& wanted = {});

// The stored decision when the path is listed; otherwise the prompt, whose Allow is stored
// when the box is ticked. A denial is never stored.
bool AskAllowProgram(ISecureDesktopSystem& system, int monitor, const QString& path);

// The sealed answer on the login program's output: its first line, when it is base64 text.
QString ReadAnswerAtom(const QByteArray& output);

// The launcher as the shell's secure-desktop service.
class TSecureDesktopService : public ILmSecureDesktop
{
  public:
    ISecureStringW RunSecureDesktopLogin(const QString& vaultPath) override;
    ISecureStringW RunSecureDesktopPrompt(const QString& label) override;
    // The launcher's own test of the session: false where it would refuse (Wayland, no display).
    bool HasSecureDesktop() const override;
};

} // namespace lm
