// The real login program, signed at test time by a test CA, on a private Xvfb display: typed
// passwords come back through the launcher, bad callers end before any window, a window mapped
// over the login ends the round, and keys never reach another program.
#include "foundation/uChilkat.h"
#include "foundation/uSecret.h"
#include "helpers/login/uDesktopWindows.h"
#include "helpers/login/uLoginCommandLine.h"
#include "integration/uAllowList.h"
#include "integration/uSecureDesktop.h"
#include "platform/win/WinProcess.h"
#include "platform/win/WinRegistry.h"
#include "platform/win/WinTrust.h"
#include "tests/support/TestSupport.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

namespace lm {
namespace {

const char* const kWindowTitle = "Unlock Lockmere Vault";
// How long one round of the login may run, and how long the user's script waits for the window
// to take the keys, on a loaded machine: far less than the launcher's own ten minutes.
constexpr int kRoundLimitMs = 60000;
constexpr int kTakesKeysLimitS = 40;

// The login windows on the display (their programs, whether they take the keys) and the window
// with the input focus, for a failure to say what the user's keys met.
QString DisplayState()
{
    QProcess state;
    state.start(QStringLiteral("bash"),
                {QStringLiteral("-c"),
                 QStringLiteral("for w in $(xdotool search --name '%1' 2>/dev/null); do "
                                "echo \"window $w of pid $(xdotool getwindowpid $w 2>/dev/null), "
                                "$(xprop -id $w %2 2>/dev/null);\"; done; "
                                "echo \"focus $(xdotool getwindowfocus -f 2>/dev/null)\"")
                     .arg(QLatin1String(kWindowTitle), QLatin1String(kTakingKeysProperty))});
    if (!state.waitForFinished(30000))
        return QStringLiteral("(nothing within 30 s)");
    return QString::fromUtf8(state.readAllStandardOutput()).simplified();
}

class TTestLoginSystem : public TSecureDesktopSystem
{
  public:
    QString Program;
    bool Allow = true;
    QStringList Asked;
    qint64 AskedAtMs = 0;

    qint64 StartedAtMs = 0;
    // The program's own code, before the launcher folds a crash or a stranger's code into a
    // cancel: a failure then says how the login ended.
    int LastExitCode = -1;
    qint64 LastRunMs = 0;
    // What made the test end the round ("" none): its time was up, or the user's script, whose
    // complaint GaveUp returns, ended without typing.
    std::function<QString()> GaveUp;
    QString EndedBecause;

    QString LoginProgramPath() override { return Program; }
    TLoginResult RunLogin(const TLoginRun& run) override
    {
        StartedAtMs = QDateTime::currentMSecsSinceEpoch();
        EndedBecause.clear();
        QElapsedTimer round;
        round.start();
        TLoginRun bounded = run;
        bounded.Wanted = [&] {
            if (round.elapsed() > kRoundLimitMs)
                EndedBecause = QStringLiteral("the round still ran after %1 s; the display showed: %2")
                                   .arg(kRoundLimitMs / 1000)
                                   .arg(DisplayState());
            else if (GaveUp)
                EndedBecause = GaveUp();
            return EndedBecause.isEmpty() && (!run.Wanted || run.Wanted());
        };
        TLoginResult result = TSecureDesktopSystem::RunLogin(bounded);
        LastExitCode = result.ExitCode;
        LastRunMs = QDateTime::currentMSecsSinceEpoch() - StartedAtMs;
        // Its cancel is no answer of the user's, also where the test expects one.
        if (!EndedBecause.isEmpty())
            ADD_FAILURE() << LastRun();
        return result;
    }
    std::string LastRun() const
    {
        std::string said = "the login program ended with " + std::to_string(LastExitCode) + " after " +
                           std::to_string(LastRunMs) + " ms";
        if (!EndedBecause.isEmpty())
            said += ", ended by the test: " + EndedBecause.trimmed().toStdString();
        return said;
    }
    bool ShowAllowPrompt(int, const QString& path, bool& again) override
    {
        Asked << path;
        AskedAtMs = QDateTime::currentMSecsSinceEpoch();
        again = true;
        return Allow;
    }
};

class LoginProgram : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        for (const char* tool : {"Xvfb", "xdotool", "xprop", "openssl"})
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                return;
        s_tools = true;
        s_dir = std::make_unique<QTemporaryDir>();
        QProcess sign;
        sign.start(QStringLiteral("bash"),
                   {test::ScriptPath(QStringLiteral("sign-login-program")), s_dir->path(),
                    QStringLiteral(LM_LOGIN_PROGRAM), QLatin1String(kMakerSignerName)});
        if (!sign.waitForFinished(60000) || sign.exitCode() != 0) {
            s_why = "signing the login program did not end well within 60 s: " +
                    sign.readAllStandardError().toStdString();
            return;
        }
        // The server picks a free display and names it on its output. It must not reset when
        // its last client leaves: the scripts' xdotool runs come and go, and the login program
        // connecting during a reset is refused.
        s_xvfb = std::make_unique<QProcess>();
        s_xvfb->start(QStringLiteral("Xvfb"),
                      {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-noreset"),
                       QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-screen"),
                       QStringLiteral("0"), QStringLiteral("1024x768x24")});
        QByteArray number;
        QElapsedTimer started;
        started.start();
        while (!number.contains('\n') && started.elapsed() < 30000 &&
               s_xvfb->state() != QProcess::NotRunning) {
            s_xvfb->waitForReadyRead(100);
            number += s_xvfb->readAllStandardOutput();
        }
        bool ok = false;
        const int display = number.trimmed().toInt(&ok);
        if (!ok) {
            s_why = "Xvfb named no display within 30 s: " + s_xvfb->readAllStandardError().toStdString();
            return;
        }
        s_display = QStringLiteral(":%1").arg(display);
        qputenv("DISPLAY", s_display.toLatin1());
        qunsetenv("WAYLAND_DISPLAY");
        SetTrustAnchorsPath(s_dir->filePath(QStringLiteral("ca.pem")));
        s_ready = true;
    }
    static void TearDownTestSuite()
    {
        if (s_xvfb) {
            s_xvfb->kill();
            s_xvfb->waitForFinished(5000);
        }
        s_xvfb.reset();
        s_dir.reset();
        qunsetenv("DISPLAY");
    }

    void SetUp() override
    {
        if (!s_tools)
            GTEST_SKIP() << "no Xvfb, xdotool, xprop or openssl";
        ASSERT_TRUE(s_ready) << s_why;
        TRegistry(HKEY_CURRENT_USER).DeleteKey(GetAllowListKey());
        system.Program = Signed(QStringLiteral("maker"));
        system.GaveUp = [this] { return PlayerGaveUp(); };
    }
    void TearDown() override
    {
        for (QProcess* p : helpers) {
            p->kill();
            p->waitForFinished(3000);
            delete p;
        }
    }

    static QString Signed(const QString& who)
    {
        return s_dir->filePath(who + QStringLiteral("/") +
                               QFileInfo(QStringLiteral(LM_LOGIN_PROGRAM)).fileName());
    }

    QProcess* Start(const QString& program, const QStringList& arguments)
    {
        auto* p = new QProcess;
        p->start(program, arguments);
        EXPECT_TRUE(p->waitForStarted(30000)) << program.toStdString() << " did not start within 30 s";
        helpers.push_back(p);
        return p;
    }
    // A script that plays the user on the display while the launcher waits. Its wait_mapped sets
    // w to a visible login window; wait_login waits until one takes the keys, and types nothing
    // before: keys sent sooner could go to the window that had the focus. Neither takes the
    // window of a program that has ended (a loaded server may still show it a moment), nor of
    // the one whose pid it is given (the round before's, still closing): their keys would be
    // lost. The server gives a new client the ids of one gone, so a window's id tells neither.
    // type_then types a text and then one key in a single xdotool run: on a loaded server the
    // first key of a second run, started as the first ended, was seen lost.
    QProcess* Play(const QString& script)
    {
        const QString wait =
            QStringLiteral(
                "login_window() { for w in $(xdotool search --onlyvisible --name '%1' 2>/dev/null); do "
                "p=$(xdotool getwindowpid \"$w\" 2>/dev/null) && [ -d /proc/$p ] && [ \"$p\" != \"${2:-}\" ] "
                "|| continue; "
                "[ \"$1\" = mapped ] && return 0; "
                "xprop -id \"$w\" %2 2>/dev/null | grep -q '= 1$' && return 0; done; return 1; }\n"
                "wait_until() { local end=$((SECONDS + %3)); until login_window \"$@\"; do "
                "[ $SECONDS -lt $end ] || { echo \"no login window $1 within %3 s\" >&2; return 1; }; "
                "sleep 0.02; done; }\n"
                "wait_mapped() { wait_until mapped \"$@\"; }\n"
                "wait_login() { wait_until 'took the keys' \"$@\"; }\n"
                "type_then() { local names=() c i; for ((i = 0; i < ${#1}; i++)); do c=${1:i:1}; "
                "case $c in ' ') names+=(space) ;; -) names+=(minus) ;; *) names+=(\"$c\") ;; esac; done; "
                "xdotool key --delay 2 \"${names[@]}\" \"$2\"; }\n")
                .arg(QLatin1String(kWindowTitle), QLatin1String(kTakingKeysProperty))
                .arg(kTakesKeysLimitS);
        m_player = Start(QStringLiteral("bash"), {QStringLiteral("-c"), wait + script});
        return m_player;
    }
    // Another program with an ordinary window, which takes the focus as it maps and prints "key"
    // for each key it gets; null (the test failed) when it did not map.
    QProcess* StartOtherProgram()
    {
        QProcess* other = Start(QStringLiteral(LM_OVERLAY_HELPER), {QStringLiteral("--below")});
        if (!other->waitForReadyRead(30000)) {
            ADD_FAILURE() << "the other program's window did not map within 30 s";
            return nullptr;
        }
        other->readAllStandardOutput();
        return other;
    }
    // What it printed since: a key that reached it is told within moments; a loaded machine
    // gets two seconds.
    static QByteArray ToldBy(QProcess* other)
    {
        QByteArray told;
        QElapsedTimer grace;
        grace.start();
        while (grace.elapsed() < 2000) {
            other->waitForReadyRead(100);
            told += other->readAllStandardOutput();
        }
        return told;
    }
    // The complaint of the script playing the user, once it ended without success.
    QString PlayerGaveUp() const
    {
        if (!m_player || m_player->state() != QProcess::NotRunning)
            return {};
        if (m_player->exitStatus() == QProcess::NormalExit && m_player->exitCode() == 0)
            return {};
        const QString said = QString::fromUtf8(m_player->readAllStandardError());
        return said.isEmpty() ? QStringLiteral("the user's script failed") : said;
    }

    static inline std::unique_ptr<QTemporaryDir> s_dir;
    static inline std::unique_ptr<QProcess> s_xvfb;
    static inline QString s_display;
    static inline bool s_tools = false;
    static inline bool s_ready = false;
    static inline std::string s_why;
    TTestLoginSystem system;
    std::vector<QProcess*> helpers;
    QProcess* m_player = nullptr;
    ISecureStringW password;
};

TEST_F(LoginProgram, TypedPasswordsComeBackAlsoLongOnes)
{
    const QString longPassword = QString(QStringLiteral("Kx9-")).repeated(75);
    for (const QString& typed : {QStringLiteral("correct horse"), longPassword}) {
        QTemporaryDir out;
        Play(QStringLiteral(
                 "wait_login || exit 1\n"
                 "pid=$(xdotool getwindowpid $w); tr '\\0' '\\n' < /proc/$pid/cmdline > %1/cmdline\n"
                 "xdotool getwindowname $w > %1/caption\n"
                 "xprop -id $w WM_TRANSIENT_FOR > %1/owner\n"
                 "[ -n \"$LM_WINDOW_SHOTS\" ] && import -window root \"$LM_WINDOW_SHOTS/login.png\"\n"
                 "type_then '%2' Return\n")
                 .arg(out.path(), typed));
        EXPECT_EQ(RunSecureDesktopLogin(system, 1, QStringLiteral("Your Home Vault is Locked"), password), 1)
            << system.LastRun() << "; its window was "
            << (QFileInfo::exists(out.filePath(QStringLiteral("caption"))) ? "seen" : "never seen");
        ASSERT_NE(password, nullptr);
        EXPECT_EQ(password->Text(), typed);
        // The command line holds the program, the monitor and the language: nothing sealed.
        const QList<QByteArray> arguments =
            test::ReadAll(out.filePath(QStringLiteral("cmdline"))).trimmed().split('\n');
        ASSERT_EQ(arguments.size(), 3);
        EXPECT_EQ(arguments[1], "1");
        EXPECT_EQ(arguments[2], "en");
        // The caption as the desktop shows it: the window's own, with the layout and nothing after.
        const QString caption =
            QString::fromUtf8(test::ReadAll(out.filePath(QStringLiteral("caption"))).trimmed());
        EXPECT_TRUE(caption.startsWith(QLatin1String(kWindowTitle) + " (") && caption.endsWith(u')'))
            << caption.toStdString();
        // The program's own window: no other window owns it.
        EXPECT_EQ(test::ReadAll(out.filePath(QStringLiteral("owner"))).trimmed(),
                  "WM_TRANSIENT_FOR:  not found.");
    }
}

TEST_F(LoginProgram, EscapeCancels)
{
    Play(QStringLiteral("wait_login || exit 1\ntype_then 'partial' Escape\n"));
    EXPECT_EQ(RunSecureDesktopLogin(system, 0, {}, password), 0) << system.LastRun();
    EXPECT_EQ(password, nullptr);
}

// A build that is not signed runs the login program beside it, as it lies in the build; a copy
// of it anywhere else is never started.
TEST_F(LoginProgram, AnUnsignedBuildRunsItsOwnLoginProgram)
{
    system.Program = QStringLiteral(LM_LOGIN_PROGRAM);
    Play(QStringLiteral("wait_login || exit 1\ntype_then 'own build' Return\n"));
    EXPECT_EQ(RunSecureDesktopLogin(system, 1, {}, password), 1) << system.LastRun();
    ASSERT_NE(password, nullptr);
    EXPECT_EQ(password->Text(), QStringLiteral("own build"));

    QTemporaryDir elsewhere;
    system.Program = elsewhere.filePath(QFileInfo(system.Program).fileName());
    ASSERT_TRUE(QFile::copy(QStringLiteral(LM_LOGIN_PROGRAM), system.Program));
    EXPECT_EQ(RunSecureDesktopLogin(system, 1, {}, password), -1);
}

TEST_F(LoginProgram, ProgramOfAnotherSignerIsNeverStarted)
{
    system.Program = Signed(QStringLiteral("other"));
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(RunSecureDesktopLogin(system, 0, {}, password), -1);
    EXPECT_LT(timer.elapsed(), 2000);
}

TEST_F(LoginProgram, BadCallersEndBeforeAnyWindow)
{
    Crypt2 crypt;
    const ISecureStringW key = BuildMachineKey(kMachineKeyAll);
    const QString secret =
        EncryptSecretWithCrypt(crypt, QStringLiteral("0123456789ABCDEF0123456789ABCDEF"), key->View(), 4);
    const QString label = EncryptSecretWithCrypt(crypt, QStringLiteral("Lockmere"), key->View(), 1);
    const QString replayed = MakeMachineTimeToken(crypt);
    ASSERT_TRUE(CheckMachineTimeToken(crypt, replayed));
    const QString foreign = MakeTimeToken(crypt, u"a key of another caller");
    const QByteArray inputs[] = {
        "garbage",
        QByteArray(100000, 'A') + '\n',
        replayed.toLatin1() + '\n' + secret.toLatin1() + '\n' + label.toLatin1() + '\n',
        foreign.toLatin1() + '\n' + secret.toLatin1() + '\n' + label.toLatin1() + '\n',
        "\n\n\n",
    };
    for (const QByteArray& input : inputs) {
        TLoginRun run{system.Program, {QStringLiteral("0"), QStringLiteral("en")}, input, {}};
        QElapsedTimer timer;
        timer.start();
        const TLoginResult result = system.RunLogin(run);
        EXPECT_EQ(result.ExitCode, 0) << input.left(40).constData();
        EXPECT_TRUE(result.Output.isEmpty());
        EXPECT_LT(timer.elapsed(), 3000);
    }
    QProcess search;
    search.start(QStringLiteral("xdotool"),
                 {QStringLiteral("search"), QStringLiteral("--name"), QLatin1String(kWindowTitle)});
    ASSERT_TRUE(search.waitForFinished(30000)) << "xdotool search did not end within 30 s";
    EXPECT_TRUE(search.readAllStandardOutput().trimmed().isEmpty());
}

TEST_F(LoginProgram, ForeignWindowEndsTheRoundAndOnceAllowedANewOneFollows)
{
    QTemporaryDir out;
    Play(QStringLiteral(
             "wait_login || exit 1\n"
             "first=$(xdotool getwindowpid $w)\n"
             "xdotool type --delay 2 'abc'\n"
             "%1 > %2/overlay & echo $! > %2/overlay.pid\n"
             "end=$((SECONDS + 30)); until grep -q mapped %2/overlay 2>/dev/null; do\n"
             "  [ $SECONDS -lt $end ] || { echo 'the foreign window did not map within 30 s' >&2; exit 1; }\n"
             "  sleep 0.01\n"
             "done\n"
             "wait_login \"$first\" || exit 1\n"
             "type_then 'second' Return\n")
             .arg(QStringLiteral(LM_OVERLAY_HELPER), out.path()));
    EXPECT_EQ(RunSecureDesktopLogin(system, 1, {}, password), 1) << system.LastRun();
    const pid_t overlay = pid_t(test::ReadAll(out.filePath(QStringLiteral("overlay.pid"))).trimmed().toInt());
    if (overlay > 0)
        ::kill(overlay, SIGKILL);
    ASSERT_EQ(system.Asked.size(), 1);
    EXPECT_EQ(QFileInfo(system.Asked[0]).fileName(), QFileInfo(QStringLiteral(LM_OVERLAY_HELPER)).fileName());
    ASSERT_NE(password, nullptr);
    // A new round: nothing typed before the foreign window was kept.
    EXPECT_EQ(password->Text(), QStringLiteral("second"));
    const QByteArray overlayOutput = test::ReadAll(out.filePath(QStringLiteral("overlay")));
    const qint64 mapped =
        overlayOutput.mid(overlayOutput.indexOf("mapped ") + 7).split('\n').value(0).toLongLong();
    ASSERT_GT(mapped, 0);
    const qint64 noticed = system.AskedAtMs - mapped;
    std::printf("foreign window noticed after %lld ms\n", static_cast<long long>(noticed));
    EXPECT_LT(noticed, 1000);
    bool found = false;
    EXPECT_TRUE(LookupAllowedProgram(system.Asked[0], found));
}

TEST_F(LoginProgram, KeysDoNotReachAnotherProgramMeanwhile)
{
    QProcess* other = StartOtherProgram();
    ASSERT_NE(other, nullptr);
    Play(QStringLiteral("wait_login || exit 1\ntype_then 'typed here' Escape\n"));
    EXPECT_EQ(RunSecureDesktopLogin(system, 1, {}, password), 0) << system.LastRun();
    const QByteArray told = ToldBy(other);
    EXPECT_FALSE(told.contains("key")) << told.constData();
}

// A user who types the moment the window shows, while another program held the focus: the
// grabs came with the window, so every key reaches the password field and none the other program.
TEST_F(LoginProgram, KeysTypedAsTheWindowShowsReachIt)
{
    QProcess* other = StartOtherProgram();
    ASSERT_NE(other, nullptr);
    Play(QStringLiteral("wait_mapped || exit 1\ntype_then 'early keys' Return\n"));
    EXPECT_EQ(RunSecureDesktopLogin(system, 1, {}, password), 1) << system.LastRun();
    ASSERT_NE(password, nullptr);
    EXPECT_EQ(password->Text(), QStringLiteral("early keys"));
    const QByteArray told = ToldBy(other);
    EXPECT_FALSE(told.contains("key")) << told.constData();
}

// Against the bare operation on the same display and load: a plain Qt window of the same build
// started from a shell and found the same way, round by round in turn.
TEST_F(LoginProgram, StartToMappedWindowTime)
{
    std::vector<qint64> times;
    std::vector<qint64> before;
    std::vector<qint64> bare;
    for (int i = 0; i < 7; ++i) {
        QTemporaryDir out;
        const qint64 started = QDateTime::currentMSecsSinceEpoch();
        Play(QStringLiteral("wait_mapped || exit 1\ndate +%s%3N > %1/mapped\n"
                            "wait_login || exit 1\nxdotool key Escape\n")
                 .arg(out.path()));
        ASSERT_EQ(RunSecureDesktopLogin(system, 1, {}, password), 0) << system.LastRun();
        const qint64 mapped = test::ReadAll(out.filePath(QStringLiteral("mapped"))).trimmed().toLongLong();
        if (mapped > 0) {
            times.push_back(mapped - started);
            before.push_back(system.StartedAtMs - started);
        }
        QProcess* peer =
            Play(QStringLiteral("start=$(date +%s%3N); %1 --below >/dev/null & pid=$!\n"
                                "for i in $(seq 400); do xdotool search --onlyvisible --classname "
                                "'^lm_overlay_helper$' >/dev/null 2>&1 && break; sleep 0.02; done\n"
                                "echo $(( $(date +%s%3N) - start )); kill $pid\n")
                     .arg(QStringLiteral(LM_OVERLAY_HELPER)));
        // A loaded machine may miss a round of the peer; the login's own rounds still count.
        if (peer->waitForFinished(30000))
            if (const qint64 ms = peer->readAllStandardOutput().trimmed().toLongLong(); ms > 0)
                bare.push_back(ms);
    }
    ASSERT_FALSE(times.empty());
    std::sort(times.begin(), times.end());
    std::sort(before.begin(), before.end());
    std::sort(bare.begin(), bare.end());
    const qint64 median = times[times.size() / 2];
    const qint64 bareMedian = bare.empty() ? 0 : bare[bare.size() / 2];
    std::printf("start to mapped login window: median %lld ms over %zu rounds (%lld ms of it before the "
                "program starts); a bare Qt window: median %lld ms; ratio %.2f\n",
                static_cast<long long>(median), times.size(),
                static_cast<long long>(before[before.size() / 2]), static_cast<long long>(bareMedian),
                bareMedian > 0 ? double(median) / double(bareMedian) : 0.0);
}

} // namespace
} // namespace lm
