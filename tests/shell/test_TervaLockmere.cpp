// The main program as a user starts it, twice: the second start hands over to the first.
#include "foundation/uShellServices.h"
#include "platform/win/WinMessages.h"
#include "shell/uSecondInstance.h"
#include "tests/shell/ShellTestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <functional>
#include <memory>

namespace lm {
namespace {

bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 15000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
    return true;
}

class MainProgramTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        // This test's session: its own private folder, so FindWindow here sees the programs' windows.
        ASSERT_TRUE(QDir().mkpath(m_dir.path() + QStringLiteral("/run")));
        QFile::setPermissions(m_dir.path() + QStringLiteral("/run"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", (m_dir.path() + QStringLiteral("/run")).toLocal8Bit());
        m_first = test::MakeVaultFolder(m_dir.path(), QStringLiteral("First.lmvault"));
        m_second = test::MakeVaultFolder(m_dir.path(), QStringLiteral("Second.lmvault"));
    }
    void TearDown() override
    {
        for (auto& process : m_processes) {
            process->kill();
            process->waitForFinished(5000);
        }
        CloseAgents();
        qputenv("XDG_RUNTIME_DIR", m_savedRuntime);
    }

    // A first start leaves the agent running, as an installer would, and starts close together
    // may leave one still coming up: each goes with this run, ended by force when a close does
    // not end it, as it holds the test's output open for as long as it lives.
    static void CloseAgents()
    {
        QElapsedTimer quiet;
        quiet.start();
        for (int closed = 0; closed < 5 && quiet.elapsed() < 2000;) {
            const HWND agent = FindWindow(QStringLiteral("TFrmLmAgent"));
            if (!agent) {
                QCoreApplication::processEvents();
                QThread::msleep(50);
                continue;
            }
            DWORD pid = 0;
            GetWindowThreadProcessId(agent, &pid);
            PostMessage(agent, WM_CLOSE, 0, 1);
            if (!WaitFor([agent] { return !IsWindow(agent); }, 5000) && pid > 1)
                ::kill(pid_t(pid), SIGKILL);
            ++closed;
            quiet.restart();
        }
    }

    QProcess* Start(const QStringList& arguments)
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path() + QStringLiteral("/run"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.path() + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.path() + QStringLiteral("/data"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(QStringLiteral(LM_MAIN_PROGRAM), arguments);
        EXPECT_TRUE(process->waitForStarted(10000));
        m_processes.push_back(std::move(process));
        return m_processes.back().get();
    }

    // Runs a second start to its end; its exit code.
    int RunSecond(const QStringList& arguments)
    {
        QProcess* process = Start(arguments);
        EXPECT_TRUE(process->waitForFinished(15000));
        return process->exitCode();
    }

    static HWND MainWindow() { return FindWindow(QString::fromLatin1(MainWindowClass)); }
    static QString MainText() { return GetWindowText(MainWindow()); }

    QTemporaryDir m_dir;
    QByteArray m_savedRuntime;
    QString m_first, m_second;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

TEST_F(MainProgramTest, SecondStartHandsVaultAndSearchToTheFirst)
{
    QProcess* first = Start({m_first});
    ASSERT_TRUE(WaitFor([] { return bool(MainWindow()); }));
    // The main window's caption names the vault it holds, locked.
    ASSERT_TRUE(WaitFor([&] { return MainText() == QStringLiteral("Lockmere - First"); }))
        << MainText().toStdString();

    EXPECT_EQ(RunSecond({m_second}), 0);
    EXPECT_TRUE(WaitFor([&] { return MainText() == QStringLiteral("Lockmere - Second"); }))
        << MainText().toStdString();

    // A search waits for the unlock; the vault stays.
    EXPECT_EQ(RunSecond({QStringLiteral("lockmere://search/needle")}), 0);
    EXPECT_EQ(MainText(), QStringLiteral("Lockmere - Second"));

    // The vault in use again is no argument: the window is only raised.
    EXPECT_EQ(RunSecond({m_second}), 0);
    EXPECT_EQ(MainText(), QStringLiteral("Lockmere - Second"));
    EXPECT_EQ(first->state(), QProcess::Running);
}

TEST_F(MainProgramTest, RestartRunsBothInstances)
{
    QProcess* first = Start({m_first});
    ASSERT_TRUE(WaitFor([] { return bool(MainWindow()); }));
    QProcess* second = Start({m_first, QStringLiteral("-restart")});
    QThread::msleep(1500);
    ASSERT_EQ(second->state(), QProcess::Running);
    first->kill();
    first->waitForFinished(5000);
    const DWORD secondPid = DWORD(second->processId());
    EXPECT_TRUE(WaitFor([&] {
        DWORD pid = 0;
        GetWindowThreadProcessId(MainWindow(), &pid);
        return pid == secondPid;
    }));
}

TEST_F(MainProgramTest, ShareLinkIsNotInTheCommandLineOthersCanRead)
{
    const QString secret = QStringLiteral("SECRETSHAREPAYLOAD0123");
    QProcess* first = Start({QStringLiteral("lockmere://share/1?d=") + secret, QStringLiteral("-no-update")});
    // No vault yet: the welcome window stands; start-up has long read its arguments by then.
    ASSERT_TRUE(WaitFor([] { return bool(FindWindow(QString::fromLatin1(WelcomeClass))); }));
    const QString script =
        QStringLiteral("import sys\n"
                       "data = open('/proc/%1/cmdline', 'rb').read()\n"
                       "print('hidden' if b'%2' not in data and b'share' not in data else 'shown')\n"
                       "print('switch' if b'-no-update' in data else 'none')\n")
            .arg(first->processId())
            .arg(secret);
    QByteArray out, err;
    ASSERT_EQ(test::RunPython({QStringLiteral("-c"), script}, {}, &out, &err), 0) << err.toStdString();
    EXPECT_EQ(out, "hidden\nswitch\n");
}

} // namespace
} // namespace lm
