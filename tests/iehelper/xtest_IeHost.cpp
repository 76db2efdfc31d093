// The browser host with the real helper library registered, under a private X server: the
// host's own registration, the library through the regsvr32 stand-in, the toolbar button, and
// the notice when no agent can be found or started.
#include "platform/win/WinMessages.h"
#include "platform/win/WinRegistry.h"
#include "tests/support/TestSupport.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace lm {
namespace {

QStringList XdoTool(const QStringList& args)
{
    QProcess tool;
    tool.start("xdotool", args);
    tool.waitForFinished(20000);
    return QString::fromUtf8(tool.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

QStringList WaitForWindows(const QString& name, int atLeast, int ms = 15000)
{
    QElapsedTimer timer;
    timer.start();
    QStringList found;
    while (timer.elapsed() < ms) {
        found = XdoTool({"search", "--onlyvisible", "--name", "^" + name + "$"});
        if (found.size() >= atLeast)
            break;
        QThread::msleep(200);
    }
    return found;
}

void WriteText(HKEY root, const QString& key, const QString& name, const QString& value)
{
    TRegistry registry(root);
    ASSERT_TRUE(registry.OpenKey(key, true));
    registry.WriteString(name, value);
}

class IeHostTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "no X display";
        // A runtime folder of our own: no other test program's agent window is found here.
        static QTemporaryDir runtime;
        if (runtime.isValid())
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        ASSERT_EQ(test::Execute(LM_IEXPLORE, {"-register"}), 0);
        ASSERT_EQ(test::Execute(LM_REGSVR32, {"/s", QFileInfo(LM_IE4_LIBRARY).canonicalFilePath()}), 0);
        // An agent that cannot be started, so no link ever opens another program.
        WriteText(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Run", "TervaLmAgent",
                  "/nonexistent/TervaLmAgent");
    }
    void TearDown() override
    {
        if (host.state() != QProcess::NotRunning) {
            host.terminate();
            if (!host.waitForFinished(10000))
                host.kill();
        }
    }
    void StartHost()
    {
        host.setProcessChannelMode(QProcess::ForwardedChannels);
        host.start(LM_IEXPLORE, {"-protected", test::FixturePath("ie/login.html")});
        ASSERT_TRUE(host.waitForStarted());
        ASSERT_FALSE(WaitForWindows("user", 1).isEmpty()) << "the page did not show";
    }

    QProcess host;
};

TEST_F(IeHostTest, RegisteredHostAndButtonShowTheNoticeWithoutAnAgent)
{
    // Agent windows of this user are shared by every test program running at once.
    if (FindWindow(QStringLiteral("TFrmLmAgent")))
        GTEST_SKIP() << "another test's agent window is open";
    TRegistry registry(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(
        registry.OpenKeyReadOnly("Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\iexplore.exe"));
    EXPECT_EQ(registry.ReadString({}), QFileInfo(LM_IEXPLORE).absoluteFilePath());
    ASSERT_TRUE(registry.OpenKeyReadOnly("\\Software\\Microsoft\\Internet Explorer"));
    EXPECT_EQ(registry.ReadString("svcVersion"), "11.0.9600.19036");

    StartHost();
    const QStringList button = WaitForWindows("Lockmere", 1);
    ASSERT_EQ(button.size(), 1) << "no toolbar button";
    XdoTool({"mousemove", "--window", button[0], "4", "4", "click", "1"});
    // The notice is a second window of that name.
    EXPECT_EQ(WaitForWindows("Lockmere", 2).size(), 2);
    if (!qEnvironmentVariableIsEmpty("LM_IE_SHOT"))
        test::Execute("import", {"-window", "root", qEnvironmentVariable("LM_IE_SHOT")});
}

TEST_F(IeHostTest, ExtensionsTurnedOffLoadNoButton)
{
    WriteText(HKEY_CURRENT_USER, "Software\\Microsoft\\Internet Explorer\\Main", "Enable Browser Extensions",
              "no");
    StartHost();
    QThread::msleep(1500);
    EXPECT_TRUE(XdoTool({"search", "--onlyvisible", "--name", "^Lockmere$"}).isEmpty());
}

TEST_F(IeHostTest, AButtonWhoseClassTheUserDisabledIsNotShown)
{
    WriteText(HKEY_CURRENT_USER, "Software\\Microsoft\\Internet Explorer\\Main", "Enable Browser Extensions",
              "yes");
    TRegistry user(HKEY_CURRENT_USER);
    ASSERT_TRUE(user.OpenKey("Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\Settings\\"
                             "{BCD214CD-2C27-4E27-8F8B-B68362CC3ECB}",
                             true));
    user.WriteInteger("Flags", 1);
    StartHost();
    QThread::msleep(1500);
    EXPECT_TRUE(XdoTool({"search", "--onlyvisible", "--name", "^Lockmere$"}).isEmpty());
}

} // namespace
} // namespace lm
