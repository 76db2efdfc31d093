// Debian's Chromium and Firefox ESR, headless, as the user who runs the tests, start our host
// through the manifests the registration wrote, as a build installs it: no trust anchors, the host
// unsigned beside the agent. A test extension hands protocol 4 between the host and a relay that
// plays the extension: the host's parent is the browser, the pairing is silent, a fixture login
// is filled, and a second extension the manifests do not name is refused. Skipped, saying why,
// where a browser is not installed.
#include "agent/app/uLog.h"
#include "agent/server/uConnectionChecks.h"
#include "agent/server/uLmAgent4.h"
#include "agent/server/uLmAgentNM.h"
#include "agent/server/uLmAuthStore.h"
#include "integration/uNativeMessaging.h"
#include "platform/win/WinProcess.h"
#include "platform/win/WinTrust.h"
#include "tests/agent/NMTestSupport.h"
#include "tests/agent/NullAgentDesktop.h"
#include "tests/agent/PickingPopup.h"
#include "tests/support/TestSupport.h"
#include "tests/vault/LmVaultUnlocked.h"
#include "vault/uKeychain.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

using namespace lm;
using namespace lm::test;

namespace {

// A loopback port free now, for the relay or the agent.
QString FreePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? QString::number(probe.serverPort()) : QString();
}

// Chromium's own sandbox runs for a user; root must go without it.
QStringList ChromiumSandbox()
{
    return ::geteuid() == 0 ? QStringList{QStringLiteral("--no-sandbox")} : QStringList{};
}

class NMBrowser : public LmVaultUnlocked
{
  protected:
    void SetUp() override
    {
        LmVaultUnlocked::SetUp();
        ASSERT_TRUE(m_run.isValid());
        const QString runtime = Root() + QStringLiteral("/run");
        ASSERT_TRUE(QDir().mkpath(runtime));
        ::chmod(QFile::encodeName(runtime).constData(), 0700);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        // Whatever a test elsewhere named, trust here is the install's own.
        SetTrustAnchorsPath({});
        TAuthStore::SetPath(Root() + QStringLiteral("/LMX4.auth"));
        m_login = NewItem(1,
                          R"({"fields":[{"designation":"username","name":"u","value":"ann"},)"
                          R"({"designation":"password","name":"p","value":"Fixture-Secret-1"}]})",
                          'A', u"Shop", u"https://shop.example.com/login");
        m_agentVault.Open(m_folder);
        ASSERT_TRUE(m_agentVault.Unlock(VaultPassword()));
    }
    void TearDown() override
    {
        agent.reset();
        TLmLog::Reset();
        TAuthStore::SetPath({});
    }
    QString Root() const { return m_run.path(); }
    bool Logged(const QString& part)
    {
        const std::lock_guard guard(logLock);
        for (const QString& line : log)
            if (line.contains(part))
                return true;
        return false;
    }
    // Empty when the browser is at hand; else why not.
    QString Missing(const QString& browser)
    {
        program = QStandardPaths::findExecutable(browser);
        relayPort = FreePort();
        if (program.isEmpty())
            return browser + QStringLiteral(" is not installed");
        return relayPort.isEmpty() ? QStringLiteral("no loopback port") : QString();
    }
    // The host registered as the program registers it, from a program folder whose host is the
    // build's own, and the agent listening as installed: setting 23 on, no anchors.
    void Prepare(const QByteArray& chromeOrigins, const QByteArray& firefoxIds)
    {
        env.Home = Root() + QStringLiteral("/home");
        env.ConfigHome = Root() + QStringLiteral("/config");
        env.ProgramFolder = Root() + QStringLiteral("/install/");
        QDir().mkpath(env.ProgramFolder);
        ASSERT_TRUE(QFile::link(QStringLiteral(LM_NM_HOST),
                                env.ProgramFolder + QString::fromLatin1(kNativeMessagingHostName)));
        WriteAll(env.ProgramFolder + QStringLiteral("ChromeManifest.json"),
                 R"({"allowed_origins":[)" + chromeOrigins + "]}");
        WriteAll(env.ProgramFolder + QStringLiteral("FirefoxManifest.json"),
                 R"({"allowed_extensions":[)" + firefoxIds + "]}");
        TNativeMessaging::SetNativeMessagingHostRegistered(true, env);
        ASSERT_TRUE(TNativeMessaging::IsNativeMessagingHostRegistered(env));

        TLmLog::Reset();
        TLmLog::SetSink([this](const QString& line) {
            const std::lock_guard guard(logLock);
            log.append(line);
        });
        TAgentNMServices services;
        services.common.desktop = std::make_shared<TNullAgentDesktop>();
        services.common.noeticFolder = LM_NOETIC_DIR;
        services.common.popupFactory = [this](TPopup4Events events) {
            return std::make_unique<TPickingPopup>(std::move(events), m_login);
        };
        TAgentEnvironment environment;
        environment.readSetting = [](TSettingIndex n) { return n == siVerifyCodeSignature; };
        agent = std::make_unique<TLmAgentNM>([this](TLmAgentNM&, bool) { return &m_agentVault; }, nullptr,
                                             std::move(services), environment);
        agent->SetActive(true);
        ASSERT_TRUE(agent->IsActive());
    }
    // Whether a running host has a process of the browser's program as its parent. A paired
    // host hides its program file from its own user: the names the process list gives will do.
    bool HostStartedByBrowser(const QString& browserProgram)
    {
        const std::vector<TProcessEntry> processes = CreateToolhelp32Snapshot();
        for (const TProcessEntry& entry : processes) {
            if (entry.szExeFile != QString::fromLatin1(kNativeMessagingHostName))
                continue;
            for (const TProcessEntry& parent : processes)
                if (parent.th32ProcessID == entry.th32ParentProcessID && parent.szExeFile == browserProgram)
                    return true;
        }
        return false;
    }
    // The browser in a namespace of its own, with the relay that plays the extension `good`.
    void Run(const QStringList& arguments, const QString& browserName, const QByteArray& good,
             const QString& browserProgram)
    {
        QProcess relay;
        QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
        variables.insert(QStringLiteral("HOME"), env.Home);
        variables.insert(QStringLiteral("XDG_CONFIG_HOME"), env.ConfigHome);
        variables.insert(QStringLiteral("LM_BROWSER_LOG"), Root() + QStringLiteral("/browser.log"));
        relay.setProcessEnvironment(variables);
        relay.start(QStringLiteral(LM_PYTHON),
                    QStringList{ScriptPath(QStringLiteral("nm_relay.py")), relayPort,
                                QString::fromLatin1(good), QString::fromLatin1(m_login), QStringLiteral("--"),
                                program}
                        << arguments);
        ASSERT_TRUE(relay.waitForStarted());
        QByteArray out;
        bool parentSeen = false;
        const bool ended = WaitUntil(
            [&] {
                out += relay.readAllStandardOutput();
                if (!parentSeen && out.contains("paired\n"))
                    parentSeen = HostStartedByBrowser(browserProgram);
                return relay.state() == QProcess::NotRunning;
            },
            90000);
        if (!ended) {
            relay.kill();
            relay.waitForFinished(5000);
        }
        out += relay.readAll();
        const auto details = [&] {
            const std::lock_guard guard(logLock);
            return (out + "\n" + log.join(u'\n').left(4000).toUtf8() + "\n" +
                    ReadAll(Root() + QStringLiteral("/browser.log")).right(3000))
                .toStdString();
        };
        EXPECT_EQ(relay.exitCode(), 0) << details();
        EXPECT_TRUE(out.contains("filled\n")) << details();
        EXPECT_TRUE(out.contains("refused ")) << details();
        EXPECT_TRUE(parentSeen) << "no host under " << browserProgram.toStdString() << "\n" << details();
        // The kind from the chain names the browser in the traffic lines; the pairing was silent.
        const QString dashes(7 - browserName.size(), u'-');
        EXPECT_TRUE(
            Logged(QStringLiteral("<--") + dashes + u' ' + browserName + QStringLiteral(": [hello]")));
        EXPECT_TRUE(Logged(QStringLiteral(R"("code":"")")));
        EXPECT_TRUE(Logged(QStringLiteral("[executeFillScript]")));
        EXPECT_FALSE(Logged(QStringLiteral("Denying connection")));
        EXPECT_FALSE(Logged(QStringLiteral("Fixture-Secret-1")));
    }

    QTemporaryDir m_run;
    TKeychain m_agentVault;
    QByteArray m_login;
    TBrowserEnv env;
    QString program;
    QString relayPort;
    std::unique_ptr<TLmAgentNM> agent;
    std::mutex logLock;
    QStringList log;
};

TEST_F(NMBrowser, ChromiumStartsTheHostForTheExtension)
{
    if (const QString missing = Missing(QStringLiteral("chromium")); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    QByteArray good;
    QByteArray unknown;
    const QString extension = Root() + QStringLiteral("/ext");
    const QString stranger = Root() + QStringLiteral("/stranger");
    ASSERT_EQ(
        RunPython({ScriptPath(QStringLiteral("make_nm_extension.py")), extension, relayPort}, {}, &good), 0);
    ASSERT_EQ(
        RunPython({ScriptPath(QStringLiteral("make_nm_extension.py")), stranger, relayPort}, {}, &unknown),
        0);
    Prepare("\"chrome-extension://" + good.trimmed() + "/\"", {});
    Run(ChromiumSandbox() +
            QStringList{QStringLiteral("--headless=new"), QStringLiteral("--no-first-run"),
                        QStringLiteral("--disable-gpu"), QStringLiteral("--disable-quic"),
                        QStringLiteral("--disable-background-networking"),
                        QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
                        QStringLiteral("--user-data-dir=") + env.ConfigHome + QStringLiteral("/chromium"),
                        QStringLiteral("--disable-features=DisableLoadExtensionCommandLineSwitch"),
                        QStringLiteral("--load-extension=") + extension + u',' + stranger,
                        QStringLiteral("about:blank")},
        QStringLiteral("Chrome"), good.trimmed(), QStringLiteral("chromium"));
}

TEST_F(NMBrowser, FirefoxStartsTheHostForTheAddOn)
{
    if (const QString missing = Missing(QStringLiteral("firefox-esr")); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    // Unsigned add-ons in the profile, let in by the profile's preferences.
    const QString profile = Root() + QStringLiteral("/profile");
    QDir().mkpath(profile + QStringLiteral("/extensions"));
    for (const QString& id :
         {QStringLiteral("nmcheck@tervalon.test"), QStringLiteral("stranger@tervalon.test")})
        ASSERT_EQ(RunPython({ScriptPath(QStringLiteral("make_nm_extension.py")),
                             profile + QStringLiteral("/extensions/") + id + QStringLiteral(".xpi"),
                             relayPort, QStringLiteral("firefox"), id}),
                  0);
    WriteAll(profile + QStringLiteral("/user.js"),
             "user_pref(\"xpinstall.signatures.required\", false);\n"
             "user_pref(\"extensions.autoDisableScopes\", 0);\n"
             "user_pref(\"extensions.enabledScopes\", 15);\n"
             "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n");
    Prepare({}, "\"nmcheck@tervalon.test\"");
    Run({QStringLiteral("--headless"), QStringLiteral("--no-remote"), QStringLiteral("--profile"), profile,
         QStringLiteral("about:blank")},
        QStringLiteral("Firefox"), "nmcheck@tervalon.test", QStringLiteral("firefox-esr"));
}

// A program that starts our host and then becomes Chromium by exec passes for Chromium's parent,
// but the host's pipes lead to another process: the agent does not take it for a browser, so
// nothing pairs, silently or not.
TEST_F(NMBrowser, AProgramThatBecomesChromiumAfterStartingTheHostIsNoBrowser)
{
    const QString chromium = QStringLiteral("/usr/lib/chromium/chromium");
    if (!QFileInfo(chromium).isExecutable())
        GTEST_SKIP() << "chromium is not installed";
    Prepare({}, {});
    QProcess attacker;
    attacker.start(
        QStringLiteral(LM_PYTHON),
        QStringList{ScriptPath(QStringLiteral("nm_execve_peer.py")), QStringLiteral(LM_NM_HOST), chromium,
                    QStringLiteral("--headless=new")}
            << ChromiumSandbox()
            << QStringList{QStringLiteral("--no-first-run"), QStringLiteral("--disable-gpu"),
                           QStringLiteral("--disable-quic"),
                           QStringLiteral("--disable-background-networking"),
                           QStringLiteral("--user-data-dir=") + Root() + QStringLiteral("/chromium-execve"),
                           QStringLiteral("about:blank")});
    ASSERT_TRUE(attacker.waitForStarted());
    QByteArray answer;
    WaitUntil(
        [&] {
            while (attacker.canReadLine()) {
                const QByteArray line = attacker.readLine().trimmed();
                if (line.startsWith("code ") || line == "unanswered")
                    answer = line;
            }
            return !answer.isEmpty();
        },
        30000);
    attacker.kill();
    attacker.waitForFinished(10000);
    EXPECT_EQ(answer, "unanswered");
    EXPECT_TRUE(Logged(QStringLiteral("Invalid code signature.")));
}

// The websocket agent as installed lets a real Chromium through its code-signature check: the
// program that owns the extension's connection is Debian's chromium, trusted by its package.
TEST_F(NMBrowser, ChromiumPassesTheWebSocketAgentsSignatureCheck)
{
    if (QStandardPaths::findExecutable(QStringLiteral("chromium")).isEmpty())
        GTEST_SKIP() << "chromium is not installed";
    TLmLog::SetSink([this](const QString& line) {
        const std::lock_guard guard(logLock);
        log.append(line);
    });
    // A port free now for the agent, written into the extension before the agent names it.
    const quint16 port = FreePort().toUShort();
    ASSERT_NE(port, 0);
    const QString extension = Root() + QStringLiteral("/ext");
    QByteArray id;
    ASSERT_EQ(RunPython({ScriptPath(QStringLiteral("make_nm_extension.py")), extension, QString::number(port),
                         QStringLiteral("websocket")},
                        {}, &id),
              0);
    TAgent4Services services;
    services.desktop = std::make_shared<TNullAgentDesktop>();
    TAgentEnvironment environment;
    environment.readSetting = [](TSettingIndex n) { return n == siVerifyCodeSignature; };
    environment.cmdLine = TLmCmdLine({"TervaLmAgent"});
    // The agent's own table names the extension as the maker's are named.
    environment.origins = TOriginTable::FromText(QString::fromLatin1("chrome-extension://" + id.trimmed()));
    TLmAgent4 agent4({}, nullptr, services, environment);
    agent4.Server()->SetPort(port);
    ASSERT_TRUE(agent4.Server()->SetActive(true));

    QProcess browser;
    browser.setProcessChannelMode(QProcess::MergedChannels);
    browser.start(
        QStringLiteral("chromium"),
        ChromiumSandbox() +
            QStringList{QStringLiteral("--headless=new"), QStringLiteral("--no-first-run"),
                        QStringLiteral("--disable-gpu"), QStringLiteral("--disable-quic"),
                        QStringLiteral("--disable-background-networking"),
                        QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
                        QStringLiteral("--user-data-dir=") + Root() + QStringLiteral("/chromium-ws"),
                        QStringLiteral("--disable-features=DisableLoadExtensionCommandLineSwitch"),
                        QStringLiteral("--load-extension=") + extension, QStringLiteral("about:blank")});
    ASSERT_TRUE(browser.waitForStarted());
    const bool answered = WaitUntil([&] { return Logged(QStringLiteral("[authNew]")); }, 60000);
    browser.terminate();
    browser.waitForFinished(10000);
    const std::lock_guard guard(logLock);
    EXPECT_TRUE(answered) << log.join(u'\n').left(4000).toStdString()
                          << browser.readAll().right(2000).toStdString();
    EXPECT_TRUE(log.filter(QStringLiteral("Denying connection")).isEmpty()) << log.join(u'\n').toStdString();
    EXPECT_FALSE(log.filter(QStringLiteral("Chrome: [hello]")).isEmpty()) << log.join(u'\n').toStdString();
}

} // namespace
