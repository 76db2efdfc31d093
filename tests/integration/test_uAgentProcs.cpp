// Restarting the agent against a stand-in agent program, its autostart entry read back with
// the sqlite3 shell, and the link handlers' desktop entries.
#include "integration/uAgentProcs.h"

#include "platform/win/WinMessages.h"
#include "platform/win/WinRegEdit.h"
#include "platform/win/WinRegistry.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace lm {
namespace {

// Checks how the agent is restarted, installed and found in the Run key, and how link handlers are
// registered, by running real processes and reading back the files they leave. AgentRestart puts a
// shell script in the agent's place that writes down its arguments, and can run a helper process
// that owns a window of the agent's class and logs each request to close. RunKey works on the
// registry value, the autostart entry and the desktop entries. Both fixtures point environment
// variables at a temporary folder before they touch anything and restore them afterwards, and
// started programs are observed through files polled with a time limit.
QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes the parent folders too and replaces an existing file. A failed assertion leaves just this
// function, so the calling test goes on and fails at its next check.
void WriteScript(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Waits until the file exists with content, at most `ms`.
QByteArray WaitForFile(const QString& path, int ms = 5000)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        // A missing, unreadable or empty file all count as not ready. The empty case matters
        // because the shell creates the file of a redirection before the command writes to it.
        const QByteArray text = ReadFile(path);
        if (!text.isEmpty())
            return text;
        QThread::msleep(20);
    }
    // After the time limit the result is empty, so the caller's comparison fails and shows what
    // was expected.
    return {};
}

// A program folder in which "TervaLmAgent" is a script that records its arguments.
class AgentRestart : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The closing slash is needed, since program and file names are simply appended to this
        // folder.
        m_program = m_dir.path() + QStringLiteral("/top/program/");
        QDir().mkpath(m_program);
        // Windows of the agent's class from tests running beside this one stay out of sight.
        m_savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        const QString runtime = m_dir.path() + QStringLiteral("/run");
        QDir().mkpath(runtime);
        // The runtime folder is meant to be accessible to its owner alone, so the rights are set
        // before it is put to use.
        QFile::setPermissions(runtime,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Set before a helper agent starts, because the child inherits the environment and has to
        // meet this process in the same runtime folder.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    }
    void TearDown() override
    {
        // The helper in "ignore" mode does not end when asked to close, so it is killed here and
        // cannot outlive its test.
        if (m_agent.state() != QProcess::NotRunning) {
            m_agent.kill();
            m_agent.waitForFinished(5000);
        }
        qputenv("XDG_RUNTIME_DIR", m_savedRuntime);
    }
    // The script puts each argument in brackets and writes them to started.txt beside itself. A
    // single argument -no-update gives "[-no-update]", while two would give two pairs, so the file
    // shows the number of arguments as well as their text.
    void InstallAgent(const QString& folder)
    {
        WriteScript(folder + QStringLiteral("TervaLmAgent"),
                    "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > \"$(dirname "
                    "\"$0\")/started.txt\"\n");
    }
    QString Started(const QString& folder) const { return folder + QStringLiteral("started.txt"); }
    // Waits for the helper's "ready" line before looking for its window, as the process exists
    // earlier than the window does. Finding the window also shows that both processes share the
    // runtime folder.
    void RunStandInAgent(const char* mode)
    {
        m_agent.start(QStringLiteral(LM_INTEGRATION_HELPER),
                      {QStringLiteral("agent"), QLatin1String(mode), Log()});
        ASSERT_TRUE(m_agent.waitForReadyRead(10000));
        ASSERT_EQ(m_agent.readLine().trimmed(), QByteArray("ready"));
        ASSERT_TRUE(FindWindow(QLatin1String(kAgentWindowClass)));
    }
    QString Log() const { return m_dir.path() + QStringLiteral("/closes.log"); }

    QTemporaryDir m_dir;
    QString m_program;
    QProcess m_agent;
    QByteArray m_savedRuntime;
};

TEST_F(AgentRestart, NoneRunningStartsOneAtOnce)
{
    InstallAgent(m_program);
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(RestartAgent(m_program));
    // With no agent to wait for, the call has to return without using up the time it grants a
    // running one.
    EXPECT_LT(timer.elapsed(), 1000);
    EXPECT_EQ(WaitForFile(Started(m_program)), QByteArray("[-no-update]"));
}

TEST_F(AgentRestart, AnAgentThatClosesIsWaitedFor)
{
    InstallAgent(m_program);
    RunStandInAgent("close");
    EXPECT_TRUE(RestartAgent(m_program));
    // The old agent had ended before the new one was started.
    EXPECT_EQ(m_agent.state(), QProcess::NotRunning);
    // One line in the log: a single request was enough to close the agent.
    EXPECT_EQ(ReadFile(Log()), QByteArray("1\n"));
    EXPECT_EQ(WaitForFile(Started(m_program)), QByteArray("[-no-update]"));
}

TEST_F(AgentRestart, AnAgentThatIgnoresTheCloseGets50PostsThenTheStart)
{
    InstallAgent(m_program);
    RunStandInAgent("ignore");
    EXPECT_TRUE(RestartAgent(m_program));
    // The helper handles the posted requests in its own process and may still be writing when
    // RestartAgent returns, so the log gets up to 3 s to fill.
    QDeadlineTimer deadline(3000);
    while (ReadFile(Log()).count('\n') < 50 && !deadline.hasExpired())
        QThread::msleep(20);
    const QByteArray log = ReadFile(Log());
    EXPECT_EQ(log.count('\n'), 50);
    // Together with the count of line ends this shows that all 50 lines end in 1.
    EXPECT_EQ(log.count("1\n"), 50);
    EXPECT_EQ(WaitForFile(Started(m_program)), QByteArray("[-no-update]"));
}

// What an installer leaves, on a first start: the autostart entry, and the agent started when
// none runs; a running agent is left as it is.
TEST_F(AgentRestart, InstallWritesTheAutostartEntryAndStartsOnlyAMissingAgent)
{
    const QByteArray savedData = qgetenv("XDG_DATA_HOME");
    // Set before the key and the entry are cleared, so that the paths built from this variable
    // lead into the temporary folder.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.path() + QStringLiteral("/data")));
    TRegistry(HKEY_LOCAL_MACHINE).DeleteKey(QStringLiteral("\\") + QLatin1String(kRunKey));
    QFile::remove(AutostartEntryPath(QLatin1String(kAgentProgramName)));
    InstallAgent(m_program);
    // The program must not count as installed yet, or the check after the call would prove
    // nothing.
    ASSERT_FALSE(IsAgentInRunKey(m_program));

    // The qualifier is needed: inside the test the fixture's own InstallAgent, which writes the
    // script, hides the function under test.
    EXPECT_TRUE(lm::InstallAgent(m_program));
    EXPECT_TRUE(IsAgentInRunKey(m_program));
    EXPECT_EQ(WaitForFile(Started(m_program)), QByteArray("[-no-update]"));

    // The trace of the first start is removed, so that a second start would show as a new file.
    QFile::remove(Started(m_program));
    RunStandInAgent("ignore");
    EXPECT_TRUE(lm::InstallAgent(m_program));
    // Gives an agent started by mistake time to leave its file before the absence is checked.
    QThread::msleep(300);
    EXPECT_FALSE(QFileInfo::exists(Started(m_program)));
    EXPECT_TRUE(ReadFile(Log()).isEmpty()) << "the running agent was asked to close";
    qputenv("XDG_DATA_HOME", savedData);
}

TEST_F(AgentRestart, AnAgentPlantedAboveTheProgramFolderIsNeverStarted)
{
    // This is the folder directly above m_program. The agent is placed here and the program folder
    // itself has none, so the restart must report failure and not search upwards.
    const QString parent = m_dir.path() + QStringLiteral("/top/");
    InstallAgent(parent);
    EXPECT_FALSE(RestartAgent(m_program));
    QThread::msleep(300);
    EXPECT_FALSE(QFileInfo::exists(Started(parent)));
}

// The Run value as the sqlite3 shell reads it from the machine hive.
QByteArray RunValueInHive()
{
    // Reads the hive with a separate program, so an error shared by the registry's writing and
    // reading code would still show. Type and data come back as one text joined by a bar.
    QProcess sqlite;
    sqlite.start(QStringLiteral("sqlite3"),
                 {RegistryHivePath(HKEY_LOCAL_MACHINE),
                  QStringLiteral(
                      "SELECT v.type || '|' || CAST(v.data AS TEXT) FROM vals v JOIN keys k ON v.key = "
                      "k.id WHERE lower(k.path) = lower('Software\\Microsoft\\Windows\\CurrentVersion\\Run')"
                      " AND v.name = 'TervaLmAgent';")});
    // The text returned on failure matches no expected value and names the cause in the test's
    // message.
    return sqlite.waitForFinished(10000) ? sqlite.readAllStandardOutput().trimmed()
                                         : QByteArray("no sqlite3");
}

class RunKey : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_oldData = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.path() + QStringLiteral("/data")));
        // The blank and the dollar sign are there on purpose: both need special treatment in a
        // desktop entry's Exec line.
        m_program = m_dir.path() + QStringLiteral("/Lock mere $HOME/");
        TRegistry registry(HKEY_LOCAL_MACHINE);
        registry.DeleteKey(QStringLiteral("\\") + QLatin1String(kRunKey));
        QFile::remove(AutostartEntryPath(QLatin1String(kAgentProgramName)));
    }
    void TearDown() override { qputenv("XDG_DATA_HOME", m_oldData); }
    // Writes past AddAgentToRunKey, so a test can change the registry value while the autostart
    // entry stays as it was.
    void WriteRunValue(const QString& name, const QString& text)
    {
        TRegistry registry(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(registry.OpenKey(QStringLiteral("\\") + QLatin1String(kRunKey), true));
        registry.WriteString(name, text);
    }

    QTemporaryDir m_dir;
    QByteArray m_oldData;
    QString m_program;
};

TEST_F(RunKey, AddedValueAndAutostartEntryStartTheAgent)
{
    EXPECT_FALSE(IsAgentInRunKey(m_program));
    ASSERT_TRUE(AddAgentToRunKey(m_program));
    const QString agent = AgentProgramPath(m_program);
    EXPECT_EQ(RunValueInHive(), "1|" + agent.toUtf8());
    const QByteArray entry = ReadFile(AutostartEntryPath(QLatin1String(kAgentProgramName)));
    // Inside a quoted Exec argument a dollar sign takes a backslash, and that backslash is itself
    // doubled in the entry's text. The four in this literal are therefore two in the file.
    EXPECT_TRUE(entry.contains("\nExec=\"" + m_dir.path().toUtf8() + "/Lock mere \\\\$HOME/TervaLmAgent\"\n"))
        << entry.constData();
    EXPECT_TRUE(IsAgentInRunKey(m_program));
    // The value names the agent of m_program, so asking for another folder must not find it.
    EXPECT_FALSE(IsAgentInRunKey(m_dir.path() + QStringLiteral("/other/")));
}

TEST_F(RunKey, OnlyTheExactPathCounts)
{
    const QString agent = AgentProgramPath(m_program);
    ASSERT_TRUE(AddAgentToRunKey(m_program));
    // The rows differ in the text of the value alone. The autostart entry written above stays in
    // place, so a false result comes from the comparison of the path.
    const struct
    {
        const char* name;
        QString text;
        bool present;
    } cases[] = {
        {"exact", agent, true},
        {"quoted", u'"' + agent + u'"', false},
        {"with arguments", agent + QStringLiteral(" -no-update"), false},
        {"other letter case", agent.toUpper(), false},
    };
    for (const auto& c : cases) {
        // Each write replaces the value of the same name, so one row leaves nothing behind for the
        // next.
        WriteRunValue(QLatin1String(kAgentProgramName), c.text);
        EXPECT_EQ(IsAgentInRunKey(m_program), c.present) << c.name;
    }
    // A value of another type under the key does not stop the search.
    WriteRunValue(QLatin1String(kAgentProgramName), agent);
    TRegistry registry(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(registry.OpenKey(QStringLiteral("\\") + QLatin1String(kRunKey), true));
    // The name sorts ahead of the agent's, and the value is an integer where the search looks for
    // text.
    registry.WriteInteger(QStringLiteral("AAA"), 7);
    EXPECT_TRUE(IsAgentInRunKey(m_program));
    // The value alone, without the autostart entry that starts it, is not an installed agent.
    QFile::remove(AutostartEntryPath(QLatin1String(kAgentProgramName)));
    EXPECT_FALSE(IsAgentInRunKey(m_program));
}

TEST_F(RunKey, LinkHandlersAreRegistered)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty())
        GTEST_SKIP() << "xdg-mime is missing";
    ASSERT_TRUE(WriteLinkHandlerEntries(m_program, false));
    const QString applications = m_dir.path() + QStringLiteral("/data/applications/");
    const QByteArray main = ReadFile(applications + QStringLiteral("TervaLockmere.desktop"));
    EXPECT_TRUE(main.contains("MimeType=x-scheme-handler/lockmere;\n")) << main.constData();
    // The folder's blank and "$" reach the program through a plain link.
    EXPECT_TRUE(main.contains("\nExec=" + m_dir.path().toUtf8() + "/data/Tervalon/TervaLockmere %u\n"))
        << main.constData();
    // The Exec line names the link, so the link has to lead to the program in the real folder.
    EXPECT_EQ(QFileInfo(m_dir.path() + QStringLiteral("/data/Tervalon/TervaLockmere")).symLinkTarget(),
              m_program + QStringLiteral("TervaLockmere"));
    const QByteArray agent = ReadFile(applications + QStringLiteral("TervaLmAgent.desktop"));
    EXPECT_TRUE(agent.contains("MimeType=x-scheme-handler/lockmere4-extension;\n")) << agent.constData();

    // Asks the system's own tool which handler it would choose, which tests the registration and
    // not just the files.
    QProcess query;
    query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"),
                                             QStringLiteral("x-scheme-handler/lockmere")});
    ASSERT_TRUE(query.waitForFinished(10000));
    EXPECT_EQ(query.readAllStandardOutput().trimmed(), QByteArray("TervaLockmere.desktop"));

    // Entries that exist are left alone when only missing ones are asked for.
    QFile::remove(applications + QStringLiteral("TervaLmAgent.desktop"));
    // Emptying the file marks it: a rewrite would give it a size again, so a size of 0 afterwards
    // shows it was left alone. The deleted agent entry beside it has to come back in the same
    // call.
    QFile::resize(applications + QStringLiteral("TervaLockmere.desktop"), 0);
    WriteLinkHandlerEntries(m_program, true);
    EXPECT_EQ(QFileInfo(applications + QStringLiteral("TervaLockmere.desktop")).size(), 0);
    EXPECT_TRUE(QFileInfo::exists(applications + QStringLiteral("TervaLmAgent.desktop")));
}

// The link handler started as the user's link opener does it without a desktop's own tools:
// xdg-open's generic mode, which splits the Exec line at blanks and keeps quotes as letters.
TEST_F(RunKey, TheLinkStartsTheMainProgramThroughXdgOpenWithoutADesktop)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty())
        GTEST_SKIP() << "xdg-open or xdg-mime is missing";
    const struct
    {
        const char* name;
        QString folder;
    } cases[] = {
        {"plain folder", m_dir.path() + QStringLiteral("/plain/")},
        {"folder with a blank and a dollar", m_program},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir().mkpath(c.folder));
        const QString started = m_dir.path() + QStringLiteral("/started.txt");
        // Removes the file of the previous round, which would otherwise pass for a start in this
        // one.
        QFile::remove(started);
        // A stand-in main program that tells how it was started.
        const QString program = c.folder + QStringLiteral("TervaLockmere");
        QFile script(program);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The script writes to a second name and then renames it, so started.txt appears with its
        // full content and its existence is enough to wait for. Each argument goes on a line of
        // its own.
        script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + QFile::encodeName(started) + ".new\"\nmv \"" +
                     QFile::encodeName(started) + ".new\" \"" + QFile::encodeName(started) + "\"\n");
        // Closing writes out the buffered text, and Linux refuses to execute a file that is still
        // open for writing.
        script.close();
        ASSERT_TRUE(
            script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        ASSERT_TRUE(WriteLinkHandlerEntries(c.folder, false));

        // The variables removed below would let xdg-open recognise a desktop, or a preferred
        // browser, and take another way than its generic mode.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                                 "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID", "LXQT_SESSION_CONFIG",
                                 "DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "BROWSER"})
            env.remove(QLatin1String(name));
        // A display is named so that the opener looks for a handler; none answers there.
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":4099"));
        QProcess open;
        open.setProcessEnvironment(env);
        open.start(QStringLiteral("xdg-open"), {QStringLiteral("lockmere://open?uuid=0123")});
        ASSERT_TRUE(open.waitForFinished(30000)) << "xdg-open did not end within 30 s";
        EXPECT_EQ(open.exitCode(), 0) << open.readAllStandardError().constData();
        // The end of xdg-open does not prove that the program has already run, so its file gets a
        // time limit of its own.
        QDeadlineTimer deadline(20000);
        while (!QFileInfo::exists(started) && !deadline.hasExpired())
            QThread::msleep(50);
        ASSERT_TRUE(QFileInfo::exists(started)) << "the stand-in program did not run within 20 s";
        QFile told(started);
        ASSERT_TRUE(told.open(QIODevice::ReadOnly));
        // One line means one argument: the link arrived whole, with its question mark and equals
        // sign, and without added quotes.
        EXPECT_EQ(told.readAll(), QByteArray("lockmere://open?uuid=0123\n"));
    }
}

} // namespace
} // namespace lm
