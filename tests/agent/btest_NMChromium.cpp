// Debian's Chromium, headless and without a network, starts our host through the manifest the
// registration wrote, for a test extension that connects to it; the agent sees a Chrome
// connection and the extension gets "authNew". Skipped where Chromium cannot run.
#include "agent/app/uLog.h"
#include "agent/server/uLmAgentNM.h"
#include "agent/server/uLmAuthStore.h"
#include "integration/uNativeMessaging.h"
#include "tests/agent/NMTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace lm;
using namespace lm::test;

namespace {

// Runs a real Chromium against the agent and judges the outcome from the agent's log. The test
// signs the host, registers it under a private home, starts the agent and then the browser with
// that same home, so that the browser finds the manifest. Log lines reach the fixture through a
// sink. logLock guards them, and Logged takes it itself, so it must not be called by a thread that
// already holds the lock.
class NMChromium : public NMSession
{
  protected:
    // The agent goes first, while the log it may write to is alive. Fields are destroyed in
    // reverse order, so left to the destructor it would outlast log and logLock.
    void TearDown() override
    {
        qunsetenv("LM_TRUST_ANCHORS");
        agent.reset();
        TLmLog::Reset();
        TAuthStore::SetPath({});
    }
    bool Logged(const QString& part)
    {
        const std::lock_guard guard(logLock);
        for (const QString& line : log)
            if (line.contains(part))
                return true;
        return false;
    }

    std::unique_ptr<TLmAgentNM> agent;
    std::mutex logLock;
    QStringList log;
};

TEST_F(NMChromium, StartsTheHostForTheExtension)
{
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (chromium.isEmpty() || unshare.isEmpty())
        GTEST_SKIP() << "no chromium or unshare";
    // unshare may be installed and still not be permitted to make a namespace, so a trial run of
    // true decides whether the test can go on.
    if (QProcess::execute(unshare, {QStringLiteral("-n"), QStringLiteral("true")}) != 0)
        GTEST_SKIP() << "no private network namespace here";

    // The program folder: our host signed by a test CA, beside the manifest templates naming
    // the test extension.
    const QString signing = Root() + QStringLiteral("/sig");
    QDir().mkpath(signing);
    const QString signer = QStringLiteral("Tervalon Test Maker");
    // The steps below rely on two things under signing after this: ca.pem, the trust anchor, and
    // maker/, the program folder.
    ASSERT_EQ(QProcess::execute(ScriptPath(QStringLiteral("sign-login-program")),
                                {signing, QStringLiteral(LM_NM_HOST), signer}),
              0);
    qputenv("LM_TRUST_ANCHORS", QFile::encodeName(signing + QStringLiteral("/ca.pem")));
    const QString program = signing + QStringLiteral("/maker/");
    QByteArray extId;
    ASSERT_EQ(RunPython({ScriptPath(QStringLiteral("make_nm_extension.py")), Root() + QStringLiteral("/ext")},
                        {}, &extId),
              0);
    extId = extId.trimmed();
    WriteAll(program + QStringLiteral("ChromeManifest.json"),
             R"({"allowed_origins":["chrome-extension://)" + extId + R"(/"]})");
    WriteAll(program + QStringLiteral("FirefoxManifest.json"), R"({"allowed_extensions":[]})");
    TBrowserEnv env;
    // The browser gets these same two folders as HOME and XDG_CONFIG_HOME further down; with
    // others it would not look where the manifest was registered.
    env.Home = Root() + QStringLiteral("/home");
    env.ConfigHome = Root() + QStringLiteral("/config");
    env.ProgramFolder = program;
    TNativeMessaging::SetNativeMessagingHostRegistered(true, env);
    ASSERT_TRUE(TNativeMessaging::IsNativeMessagingHostRegistered(env));

    TAuthStore::SetPath(Root() + QStringLiteral("/LMX4.auth"));
    TLmLog::Reset();
    TLmLog::SetSink([this](const QString& line) {
        const std::lock_guard guard(logLock);
        log.append(line);
    });
    TAgentNMServices services;
    // The probe is given the signer name the host was signed with above; the two must stay equal.
    services.probe = TNMProcessProbe::System(signer);
    TAgentEnvironment environment;
    // Answers true for the signature check and false for every other setting.
    environment.readSetting = [](TSettingIndex n) { return n == siVerifyCodeSignature; };
    agent = std::make_unique<TLmAgentNM>(nullptr, nullptr, std::move(services), environment);
    agent->SetActive(true);
    ASSERT_TRUE(agent->IsActive());

    QProcess browser;
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    variables.insert(QStringLiteral("HOME"), env.Home);
    variables.insert(QStringLiteral("XDG_CONFIG_HOME"), env.ConfigHome);
    browser.setProcessEnvironment(variables);
    browser.setProcessChannelMode(QProcess::MergedChannels);
    // unshare -n replaces itself with chromium in a new network namespace, so terminate() below
    // reaches the browser itself. The feature named in --disable-features would make Chromium
    // ignore --load-extension, hence it is switched off.
    browser.start(unshare, {QStringLiteral("-n"), chromium, QStringLiteral("--headless=new"),
                            QStringLiteral("--no-sandbox"), QStringLiteral("--no-first-run"),
                            QStringLiteral("--disable-gpu"),
                            QStringLiteral("--user-data-dir=") + env.ConfigHome + QStringLiteral("/chromium"),
                            QStringLiteral("--disable-features=DisableLoadExtensionCommandLineSwitch"),
                            QStringLiteral("--load-extension=") + Root() + QStringLiteral("/ext"),
                            QStringLiteral("about:blank")});
    ASSERT_TRUE(browser.waitForStarted());
    // Returns as soon as the line is logged, or false after 60 seconds; the browser is ended
    // either way.
    const bool seen = WaitUntil([&] { return Logged(QStringLiteral("Unauthorised sawAuthNew")); }, 60000);
    browser.terminate();
    browser.waitForFinished(10000);
    // The browser's output and the log are printed before ASSERT_TRUE(seen), which leaves the test
    // at once on failure.
    if (!seen)
        std::printf("%s\n", browser.readAll().right(3000).constData());
    if (::testing::Test::HasFailure() || !seen) {
        // The block gives the lock back before the Logged calls below, since one thread may not
        // lock a std::mutex twice.
        const std::lock_guard guard(logLock);
        std::printf("%s\n", log.join(u'\n').left(4000).toLocal8Bit().constData());
    }
    ASSERT_TRUE(seen);
    EXPECT_TRUE(Logged(QStringLiteral("LMX version: 4.7.1.")));
    // Kind 3 from the chain: Chrome in the traffic lines, and the silent pairing's empty code.
    EXPECT_TRUE(Logged(QStringLiteral("<--- Chrome: [hello]")));
    EXPECT_TRUE(Logged(QStringLiteral("---> Chrome: [authNew]")));
    EXPECT_TRUE(Logged(QStringLiteral(R"("code":"")")));
    EXPECT_FALSE(Logged(QStringLiteral("Denying connection")));
    // Prints the log for the checks made after the wait, which the earlier dump came too soon for.
    if (::testing::Test::HasFailure()) {
        const std::lock_guard guard(logLock);
        std::printf("%s\n", log.join(u'\n').left(4000).toLocal8Bit().constData());
    }
}

} // namespace
