// The real main program and the real agent as a new user meets them on an X display, with
// nothing set by hand but the settings a user would tick: the first start leaves the agent
// running and starting at login, the vault opened from the command line becomes the stored
// location once unlocked, and the main window's unlock, lock and end reach the agent (its
// shortcut types a login into a desktop program only while the main window is unlocked).
#include "foundation/uSettings.h"
#include "platform/win/WinMessages.h"
#include "platform/win/WinRegEdit.h"
#include "tests/agent/AppWindowProcess.h"
#include "tests/vault/LmVaultUnlocked.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>

namespace lm {
namespace {

const QByteArray kLogin = QByteArrayLiteral("alice\npw-alice\n");

QString Tool(const QStringList& args)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), args);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

bool WaitFor(const std::function<bool()>& done, int ms = 20000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QTest::qWait(100);
    }
    return true;
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class MainAndAgent : public test::LmVaultUnlocked
{
  protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs an X server";
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            GTEST_SKIP() << "needs xdotool";
        ASSERT_TRUE(m_run.isValid());
        // The programs' windows, atoms and mutexes of this run only.
        const QString runtime = m_run.filePath(QStringLiteral("run"));
        ASSERT_TRUE(QDir().mkpath(runtime));
        QFile::setPermissions(runtime,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        m_savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        m_private = true;
        test::LmVaultUnlocked::SetUp();
        NewItem(1,
                R"({"fields":[{"designation":"username","name":"u","type":"T","value":"alice"},)"
                R"({"designation":"password","name":"p","type":"P","value":"pw-alice"}]})",
                'A', u"Alpha", u"Abc");
        // What a user sets in the preferences; the location stays unset.
        WriteSettingBool(siGlobalUnlock, true);
        for (TSettingIndex off : {siAutoUpdate, siAutoBackup, siSecureDesktop, siAskForDropbox})
            WriteSettingBool(off, false);
        ResetSetting(siShortCut1);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_run.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // No logind of the machine reaches the programs.
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                           QStringLiteral("unix:path=") + m_run.filePath(QStringLiteral("no-bus")));
        m_main.setProcessEnvironment(environment);
        m_main.setProcessChannelMode(QProcess::ForwardedChannels);
    }
    void TearDown() override
    {
        m_app.Stop();
        // Only windows of this run's own folder are ever closed.
        if (!m_private)
            return;
        // The agent the main program started ends on its close request, or is ended.
        if (const pid_t agent = pid_t(AgentPid()); agent > 0) {
            PostMessage(FindWindow(QStringLiteral("TFrmLmAgent")), WM_CLOSE, 0, 1);
            if (!WaitFor([] { return !FindWindow(QStringLiteral("TFrmLmAgent")); }, 5000))
                ::kill(agent, SIGKILL);
        }
        if (m_main.state() != QProcess::NotRunning) {
            m_main.kill();
            m_main.waitForFinished(5000);
        }
        qputenv("XDG_RUNTIME_DIR", m_savedRuntime);
    }
    static DWORD AgentPid()
    {
        DWORD pid = 0;
        const HWND agent = FindWindow(QStringLiteral("TFrmLmAgent"));
        return agent && GetWindowThreadProcessId(agent, &pid) ? pid : 0;
    }
    // The visible window whose title matches, of the process if given; 0 when none.
    static QString Window(const QString& title, DWORD pid = 0)
    {
        QStringList args{QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                         title};
        if (pid)
            args = QStringList{QStringLiteral("search"),
                               QStringLiteral("--all"),
                               QStringLiteral("--onlyvisible"),
                               QStringLiteral("--pid"),
                               QString::number(pid),
                               QStringLiteral("--name"),
                               title};
        return Tool(args).section(u'\n', 0, 0);
    }
    static void Press(const QString& window, const QStringList& keys)
    {
        Tool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
        Tool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
        QTest::qWait(500);
        Tool(QStringList{QStringLiteral("key"), QStringLiteral("--clearmodifiers")} + keys);
    }
    // Into the locked main window's password field, as the user types it.
    static void TypeMasterPassword(const QString& main)
    {
        Tool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), main});
        QTest::qWait(500);
        Tool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
              QStringLiteral("correct horse")});
        Tool({QStringLiteral("key"), QStringLiteral("Return")});
    }
    // The agent's shortcut pressed in a fresh login window of a desktop program; what the
    // window's fields hold once the login arrives, or after `ms` without it.
    QByteArray ShortcutTypes(const QString& name, int ms = 20000)
    {
        m_app.Stop();
        const QString out = m_run.filePath(name);
        QString app;
        if (!m_app.Start(QStringLiteral("Abc"), out) ||
            !WaitFor([&] { return !(app = Window(QStringLiteral("^Abc window$"))).isEmpty(); }))
            return "no login window";
        Press(app, {QStringLiteral("ctrl+backslash")});
        WaitFor([&] { return ReadFile(out) == kLogin; }, ms);
        return ReadFile(out);
    }

    // The window as the user sees it on the screen, kept in build/screenshots/ to look at.
    static QImage Grab(const QString& window, const QString& name)
    {
        const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(WId(window.toULongLong()));
        const QImage image = shot.toImage().convertToFormat(QImage::Format_RGB32);
        if (!image.isNull() && QDir().mkpath(QStringLiteral(LM_SHOTS_DIR)))
            image.save(QStringLiteral(LM_SHOTS_DIR "/") + name + QStringLiteral(".png"));
        return image;
    }
    // The share of pixels in which two shots of one window differ; 1 when their sizes do.
    static double Difference(const QImage& a, const QImage& b)
    {
        if (a.isNull() || a.size() != b.size())
            return 1;
        qint64 differing = 0;
        for (int y = 0; y < a.height(); ++y) {
            const auto* left = reinterpret_cast<const QRgb*>(a.constScanLine(y));
            const auto* right = reinterpret_cast<const QRgb*>(b.constScanLine(y));
            for (int x = 0; x < a.width(); ++x)
                differing += left[x] != right[x] ? 1 : 0;
        }
        return double(differing) / (qint64(a.width()) * a.height());
    }

    // The agent types within a second of the shortcut; a locked one must stay silent longer.
    static constexpr int kNothingTypedMs = 4000;

    QTemporaryDir m_run;
    QByteArray m_savedRuntime;
    bool m_private = false;
    QProcess m_main;
    test::TAppWindowProcess m_app;
};

TEST_F(MainAndAgent, TheMainWindowsUnlockLockAndQuitReachTheAgentItsFirstStartLeftRunning)
{
    m_main.start(QStringLiteral(LM_MAIN_PROGRAM), {m_folder, QStringLiteral("-no-update")});
    ASSERT_TRUE(m_main.waitForStarted(10000));
    // The first start leaves the agent as an installer would: running, and started at login.
    ASSERT_TRUE(WaitFor([] { return AgentPid() != 0; })) << "no agent runs after the first start";
    EXPECT_TRUE(ReadFile(AutostartEntryPath(QStringLiteral("TervaLmAgent"))).contains("TervaLmAgent"));

    QString main;
    ASSERT_TRUE(WaitFor([&] { return !(main = Window(QStringLiteral("^Lockmere - "))).isEmpty(); }))
        << "no main window";
    TypeMasterPassword(main);
    // Unlocked, the vault from the command line is the one the agent serves.
    EXPECT_TRUE(WaitFor([&] {
        return QDir::cleanPath(ReadSettingString(siLocation, false, false)) == QDir::cleanPath(m_folder);
    })) << ReadSettingString(siLocation, false, false).toStdString();
    EXPECT_EQ(ShortcutTypes(QStringLiteral("unlocked.txt")), kLogin) << "the agent's vault stayed locked";

    // Ctrl+L in the main window locks the agent's vault too: its shortcut finds no login.
    Press(main, {QStringLiteral("ctrl+l")});
    EXPECT_FALSE(ShortcutTypes(QStringLiteral("locked.txt"), kNothingTypedMs).contains("alice"))
        << "the agent typed a login after the main window's lock";
    TypeMasterPassword(main);
    EXPECT_EQ(ShortcutTypes(QStringLiteral("again.txt")), kLogin)
        << "the second unlock did not reach the agent";

    // File > Exit: the main program's end locks the agent, which goes on running, also when the
    // agent is too busy (stopped here for 3 s) to read the lock before the main program is gone.
    const pid_t agent = pid_t(AgentPid());
    ASSERT_GT(agent, 0);
    Press(main, {QStringLiteral("alt+f")});
    QTest::qWait(500);
    QElapsedTimer stopped;
    stopped.start();
    ASSERT_EQ(::kill(agent, SIGSTOP), 0);
    Tool({QStringLiteral("key"), QStringLiteral("x")});
    const bool ended = m_main.waitForFinished(20000);
    QTest::qWait(int(std::max<qint64>(0, 3000 - stopped.elapsed())));
    ::kill(agent, SIGCONT);
    ASSERT_TRUE(ended) << "File > Exit did not end the main program while the agent was stopped";
    ASSERT_NE(AgentPid(), 0u);
    EXPECT_FALSE(ShortcutTypes(QStringLiteral("quit.txt"), kNothingTypedMs).contains("alice"))
        << "the agent typed a login after the main program ended";
}

// Left alone for the shortest time the preferences offer, the unlocked main window locks
// itself, shows its unlock frame again, and the agent's vault locks with it.
TEST_F(MainAndAgent, IdleForTheLockTimeLocksTheMainWindowAndTheAgent)
{
    // "Lock after X minutes of inactivity" at its least, and no other trigger.
    WriteSettingBool(siAutoLock, true);
    WriteSettingInteger(siAutoLockTime, 1);
    WriteSettingBool(siAutoLockScreenSaver, false);
    WriteSettingBool(siAutoLockSessionLock, false);
    m_main.start(QStringLiteral(LM_MAIN_PROGRAM), {m_folder, QStringLiteral("-no-update")});
    ASSERT_TRUE(m_main.waitForStarted(10000));
    ASSERT_TRUE(WaitFor([] { return AgentPid() != 0; })) << "no agent runs after the first start";
    QString main;
    ASSERT_TRUE(WaitFor([&] { return !(main = Window(QStringLiteral("^Lockmere - "))).isEmpty(); }))
        << "no main window";
    // Settled, the unlock frame of the first start is what a locked window looks like.
    QImage locked;
    ASSERT_TRUE(WaitFor([&] {
        const QImage before = Grab(main, QStringLiteral("idle-lock-0-start"));
        QTest::qWait(1000);
        locked = Grab(main, QStringLiteral("idle-lock-0-start"));
        // A window mapped but not yet painted is one colour.
        QImage blank = locked.copy();
        blank.fill(locked.pixel(0, 0));
        return !before.isNull() && Difference(before, locked) < 0.01 && Difference(locked, blank) > 0.05;
    })) << "the locked window never settled";
    TypeMasterPassword(main);
    ASSERT_TRUE(WaitFor([&] {
        return QDir::cleanPath(ReadSettingString(siLocation, false, false)) == QDir::cleanPath(m_folder);
    })) << "the vault did not unlock";
    QElapsedTimer idle;
    idle.start();
    QTest::qWait(2000);
    const QImage unlocked = Grab(main, QStringLiteral("idle-lock-1-unlocked"));
    ASSERT_GT(Difference(unlocked, locked), 0.05) << "the unlocked window looks locked";
    // Input into another program's window leaves the main window idle.
    EXPECT_EQ(ShortcutTypes(QStringLiteral("unlocked.txt")), kLogin) << "the agent's vault stayed locked";
    // Its window would cover the main window's shots.
    m_app.Stop();

    // Nothing more reaches the main window: within the minute and a generous margin it locks.
    double apart = 1;
    EXPECT_TRUE(WaitFor(
        [&] {
            QTest::qWait(2000);
            apart = Difference(Grab(main, QStringLiteral("idle-lock-2-idle")), locked);
            return apart < 0.01;
        },
        150000))
        << "the idle main window still differs from its locked look in " << apart * 100 << "% of its pixels";
    EXPECT_GE(idle.elapsed(), 58000) << "locked before the minute was up";
    EXPECT_FALSE(ShortcutTypes(QStringLiteral("idle.txt"), kNothingTypedMs).contains("alice"))
        << "the agent typed a login after the idle lock";
}

} // namespace
} // namespace lm
