// The real agent program started over a vault made for the run, with this test standing for the
// main program beside it, under a runtime folder of its own: its window, its port, the sealed
// unlock, the windows it shows as xdotool finds them, and python peers read line by line.
#pragma once

#include "agent/server/uLmAgent4.h"
#include "agent/server/uWebSocketTypes.h"
#include "foundation/uLocale.h"
#include "foundation/uProxySettings.h"
#include "foundation/uSecret.h"
#include "foundation/uSettings.h"
#include "integration/uWebUpdate.h"
#include "platform/win/WinAtoms.h"
#include "platform/win/WinMessages.h"
#include "platform/win/WinRegistry.h"
#include "platform/win/WinRuntimeDir.h"
#include "platform/win/WinTcpTable.h"
#include "platform/win/WinTextPassing.h"
#include "tests/agent/AtomMessage.h"
#include "tests/foundation/HttpTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/vault/LmVaultUnlocked.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <utility>

#include <unistd.h>

inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace lm::test {

constexpr UINT kVaultWriting = 0x8006;
constexpr UINT kVaultWritten = 0x8007;
constexpr UINT kLockState = 0x8016;
constexpr UINT kSaveLog = 0x800F;
constexpr UINT kPasswordChanged = 0x8011;
constexpr UINT kServing = 0x8063;
constexpr UINT kServe = 0x8064;
constexpr UINT kUserActive = 0x801E;
constexpr UINT kUpdateCheck = 0x8001;

// The first answer that holds is the one kept: asked again, a window found may be gone, or
// another found in its place.
template <typename Pred> bool WaitFor(Pred pred, int ms = 10000)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        if (pred())
            return true;
        if (timer.elapsed() >= ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

inline void Idle(int ms)
{
    WaitFor([] { return false; }, ms);
}

inline QStringList XdoTool(const QStringList& args)
{
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), args);
    tool.waitForFinished(20000);
    return QString::fromUtf8(tool.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

// A window's place and size as the X server has them; empty once it is gone.
inline QRect WindowGeometry(const QString& window)
{
    QHash<QString, int> values;
    for (const QString& line : XdoTool({"getwindowgeometry", "--shell", window}))
        values.insert(line.section(u'=', 0, 0), line.section(u'=', 1).toInt());
    return {values.value("X"), values.value("Y"), values.value("WIDTH"), values.value("HEIGHT")};
}

// Clicks the point `place` gives for the window's size, once the window stands still: a window
// is centred over its browser as it shows.
inline void ClickWhenSettled(const QString& window, const std::function<QPoint(QSize)>& place)
{
    QRect last;
    const bool settled = WaitFor(
        [&] {
            const QRect now = WindowGeometry(window);
            const bool same = now.isValid() && now == std::exchange(last, now);
            if (!same)
                Idle(150);
            return same;
        },
        5000);
    ASSERT_TRUE(settled) << "window " << window.toStdString() << " did not settle";
    const QPoint point = place(last.size());
    XdoTool({"mousemove", "--window", window, QString::number(point.x()), QString::number(point.y()), "click",
             "1"});
}

// A program's standard output, read line by line as it comes.
class TPeer
{
  public:
    TPeer(const QString& program, const QStringList& args)
    {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(program, args);
        EXPECT_TRUE(m_process.waitForStarted(10000)) << program.toStdString();
    }
    ~TPeer()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    bool WaitForLine(const QString& line, int ms = 10000)
    {
        return WaitFor([&] { return Lines().contains(line); }, ms);
    }
    QStringList Lines()
    {
        m_out += m_process.readAllStandardOutput();
        return QString::fromUtf8(m_out).split(u'\n', Qt::SkipEmptyParts);
    }
    // The end a peer holding its connection waits for.
    void CloseInput() { m_process.closeWriteChannel(); }
    void Write(const QByteArray& line)
    {
        m_process.write(line);
        m_process.waitForBytesWritten(5000);
    }
    bool Finish() { return m_process.state() == QProcess::NotRunning || m_process.waitForFinished(30000); }
    int ExitCode() const { return m_process.exitCode(); }

  private:
    QProcess m_process;
    QByteArray m_out;
};

class AgentProcess : public test::LmVaultUnlocked
{
  protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "no X display";
        // Windows, atoms and the agent's mutex of this run only: other tests' agents stay apart.
        ASSERT_TRUE(m_runtime.isValid());
        QFile::setPermissions(m_runtime.path(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        m_savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        m_runtimeChanged = true;
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
        test::LmVaultUnlocked::SetUp();
        WriteSettingString(siLocation, m_folder);
        for (TSettingIndex off : {siAutoUpdate, siAutoBackup, siAutoLock, siSecureDesktop})
            WriteSettingBool(off, false);
        // The python peers are no trusted browser: most tests let them in.
        WriteSettingBool(siVerifyCodeSignature, m_verifyCodeSignature);
        WriteSettingBool(siAgentActive, true);
        WriteSettingBool(siGlobalUnlock, true);
        WriteSettingBool(siAutoSave, true);
        // A fill that filled nothing: its error in a window rather than at the tray.
        if (m_fillErrorsInWindows) {
            WriteSettingBool(siSynapseNotification, true);
            WriteSettingBool(siTrayIcon, false);
        }
        ASSERT_TRUE(QDir().mkpath(m_work.filePath("cwd")));
        m_agent.setWorkingDirectory(m_work.filePath("cwd"));
        // The pairings the agent keeps go to this run's folder, not the user's.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_work.filePath("data"));
        // Nor does the host's logind reach it: a machine without a system bus, whose retries
        // must not keep an idle agent awake.
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                           "unix:path=" + m_runtime.filePath("no-system-bus"));
        for (auto variable = m_agentVariables.cbegin(); variable != m_agentVariables.cend(); ++variable)
            environment.insert(variable.key(), variable.value());
        m_agent.setProcessEnvironment(environment);
        BeforeTheAgentStarts();
        m_portsBefore = ListeningAgentPorts();
        m_agent.start(QStringLiteral(LM_AGENT_PROGRAM), m_agentArguments);
        ASSERT_TRUE(m_agent.waitForStarted(10000));
        ASSERT_TRUE(WaitFor([] { return FindWindow(QStringLiteral("TFrmLmAgent")) != HWND{}; }));
        m_window = FindWindow(QStringLiteral("TFrmLmAgent"));
        // A loaded machine may take its time to start the agent's server.
        ASSERT_TRUE(WaitFor([&] { return AgentPort() != 0; }, 30000))
            << "agent ports listened on before: " << m_portsBefore.size()
            << ", now: " << ListeningAgentPorts().size();
    }
    void TearDown() override
    {
        m_main.reset();
        if (m_agent.state() != QProcess::NotRunning) {
            PostMessage(m_window, WM_CLOSE, 0, 1);
            if (!m_agent.waitForFinished(10000)) {
                m_agent.kill();
                m_agent.waitForFinished(5000);
            }
        }
        if (m_fillErrorsInWindows) {
            ResetSetting(siSynapseNotification);
            ResetSetting(siTrayIcon);
        }
        if (!m_runtimeChanged)
            return;
        if (m_savedRuntime.isNull())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", m_savedRuntime);
    }

    // The settings are written; a test's own come here.
    virtual void BeforeTheAgentStarts() {}

    LRESULT Send(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0)
    {
        return SendMessage(m_window, msg, wParam, lParam);
    }
    static std::pair<WPARAM, LPARAM> Sealed(const QString& password)
    {
        const QByteArray sealed = EncryptSecret(password, BuildMachineKey(7)->View(), 1).toLatin1();
        return {WPARAM(sealed.size()), LPARAM(StringToGlobalAtom(sealed))};
    }
    // Sends the vault's password sealed; true when its atom was freed.
    bool SendUnlock()
    {
        const auto [length, atom] = Sealed(test::VaultPassword()->Text());
        EXPECT_EQ(Send(kLockState, length, atom), 0);
        return GlobalGetAtomNameA(ATOM(atom)).isEmpty();
    }
    // The agent's listening port among its ten.
    quint16 AgentPort() const
    {
        const DWORD pid = DWORD(m_agent.processId());
        // The agent hides its descriptors even from its own user: a listening socket of ours that
        // no process we may look into holds, on a port no agent held before ours started, is its.
        for (const TTcpRow& row : GetExtendedTcpTable(true))
            if (row.State == MIB_TCP_STATE_LISTEN &&
                std::ranges::find(kAgent4Ports, row.LocalPort) != std::end(kAgent4Ports) &&
                (row.OwningPid == pid || (row.OwningPid == 0 && row.UserId == DWORD(::geteuid()) &&
                                          !m_portsBefore.contains(row.LocalPort))))
                return row.LocalPort;
        return 0;
    }
    // The agent ports that something listens on.
    static QList<quint16> ListeningAgentPorts()
    {
        QList<quint16> ports;
        for (const TTcpRow& row : GetExtendedTcpTable(false))
            if (row.State == MIB_TCP_STATE_LISTEN &&
                std::ranges::find(kAgent4Ports, row.LocalPort) != std::end(kAgent4Ports))
                ports << row.LocalPort;
        return ports;
    }
    // This test's main window: a program of our build beside the agent.
    void OpenMainWindow()
    {
        m_main = std::make_unique<TMessageWindow>(QStringLiteral("TFrmLmMain"));
        m_main->SetHandler([this](TMessage& message) {
            if (message.Msg == kUserActive) {
                ++m_activity;
                return;
            }
            if (message.Msg == kVaultWriting || message.Msg == kVaultWritten) {
                m_told << test::TakeAtomMessage(message);
                return;
            }
            if (message.Msg != kLockState)
                return;
            if (message.LParam == 0) {
                m_told << QStringLiteral("lock %1").arg(message.WParam);
                return;
            }
            const QByteArray sealed = GlobalAtomToString(ATOM(message.LParam & 0xFFFF), int(message.WParam));
            const ISecureStringW password =
                DecryptSecret(QString::fromLatin1(sealed), BuildMachineKey(7)->View(), 1);
            m_told << (password ? QStringLiteral("unlock ") + password->View().toString()
                                : QStringLiteral("unlock ?"));
        });
    }
    // What the agent told the main window: waits for `expected` lines, then a moment for more.
    QStringList Told(int expected)
    {
        WaitFor([&] { return m_told.size() >= expected; }, expected ? 10000 : 1500);
        Idle(300);
        return std::exchange(m_told, {});
    }
    // The agent's visible window of exactly that title; empty when none shows in time.
    QString AgentWindow(const QString& title, int ms = 20000)
    {
        QString found;
        WaitFor(
            [&] {
                found = XdoTool({"search", "--all", "--onlyvisible", "--pid",
                                 QString::number(m_agent.processId()), "--name",
                                 '^' + QRegularExpression::escape(title) + '$'})
                            .value(0);
                return !found.isEmpty();
            },
            ms);
        return found;
    }
    // The agent's log as it keeps it, for a failure's message.
    std::string AgentLog()
    {
        const QString file = PrivateRuntimeFolder(QStringLiteral("reports")) + "/TervaLockmere.agent.log.txt";
        QFile::remove(file);
        if (Send(kSaveLog, 0, LPARAM(StringToGlobalAtom(file.toUtf8()))) != 1)
            return "(no log kept)";
        QFile log(file);
        return log.open(QIODevice::ReadOnly) ? log.readAll().toStdString() : std::string("(no log)");
    }
    QJsonObject SaveThroughTheSaveWindow(const QStringList& scenario,
                                         const std::function<void(const QString&)>& answer);
    // The save window's button pressed by `press` while the vault cannot be written, then again
    // once it can.
    void PressWhileTheVaultIsReadOnly(const QString& window, const std::function<void()>& press);
    // The test's main-program peer copied into a folder of its own.
    QString ForeignPeer()
    {
        const QString path = m_foreign.filePath("lm_test_main_peer");
        if (!QFile::exists(path)) {
            EXPECT_TRUE(QFile::copy(QStringLiteral(LM_MAIN_PEER), path));
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                            QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                            QFile::ExeOther);
        }
        return path;
    }

    QTemporaryDir m_runtime;
    QTemporaryDir m_work;
    QTemporaryDir m_foreign;
    QByteArray m_savedRuntime;
    bool m_runtimeChanged = false;
    bool m_verifyCodeSignature = false;
    bool m_fillErrorsInWindows = false;
    // What a test adds to the agent's environment.
    QHash<QString, QString> m_agentVariables;
    QStringList m_agentArguments{QStringLiteral("-no-update"), QStringLiteral("-verify-origin=0")};
    QProcess m_agent;
    HWND m_window{};
    QList<quint16> m_portsBefore;
    std::unique_ptr<TMessageWindow> m_main;
    QStringList m_told;
    int m_activity = 0;
};

} // namespace lm::test
