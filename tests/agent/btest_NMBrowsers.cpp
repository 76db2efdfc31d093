// Debian's Chromium and Firefox ESR, headless and without a network, start our host (signed by
// a test CA) through the manifest the registration wrote, for a test extension that connects
// to it; the agent sees a connection of the browser's kind from the real signature chain and
// the extension gets "authNew" with the silent pairing's empty code. Skipped, saying why,
// where a browser cannot run.
#include "agent/app/uLog.h"
#include "agent/server/uLmAgentNM.h"
#include "agent/server/uLmAuthStore.h"
#include "integration/uNativeMessaging.h"
#include "platform/win/WinTrust.h"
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

const QString kSigner = QStringLiteral("Tervalon Test Maker");

class NMBrowser : public NMSession
{
  protected:
    void TearDown() override
    {
        SetTrustAnchorsPath({});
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
    // Empty when the browser and a private network namespace are at hand; else why not.
    QString Missing(const QString& browser)
    {
        program = QStandardPaths::findExecutable(browser);
        unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
        if (program.isEmpty() || unshare.isEmpty())
            return browser + QStringLiteral(" or unshare is not installed");
        if (QProcess::execute(unshare, {QStringLiteral("-n"), QStringLiteral("true")}) != 0)
            return QStringLiteral("no private network namespace here");
        return {};
    }
    // The signed host beside the templates, registered, and the agent listening.
    void Prepare(const QByteArray& chromeOrigins, const QByteArray& firefoxIds)
    {
        const QString signing = Root() + QStringLiteral("/sig");
        QDir().mkpath(signing);
        ASSERT_EQ(QProcess::execute(ScriptPath(QStringLiteral("sign-login-program")),
                                    {signing, QStringLiteral(LM_NM_HOST), kSigner}),
                  0);
        SetTrustAnchorsPath(signing + QStringLiteral("/ca.pem"));
        env.Home = Root() + QStringLiteral("/home");
        env.ConfigHome = Root() + QStringLiteral("/config");
        env.ProgramFolder = signing + QStringLiteral("/maker/");
        WriteAll(env.ProgramFolder + QStringLiteral("ChromeManifest.json"),
                 R"({"allowed_origins":[)" + chromeOrigins + "]}");
        WriteAll(env.ProgramFolder + QStringLiteral("FirefoxManifest.json"),
                 R"({"allowed_extensions":[)" + firefoxIds + "]}");
        TNativeMessaging::SetNativeMessagingHostRegistered(true, env);
        ASSERT_TRUE(TNativeMessaging::IsNativeMessagingHostRegistered(env));

        TAuthStore::SetPath(Root() + QStringLiteral("/LMX4.auth"));
        TLmLog::Reset();
        TLmLog::SetSink([this](const QString& line) {
            const std::lock_guard guard(logLock);
            log.append(line);
        });
        TAgentNMServices services;
        services.probe = TNMProcessProbe::System(kSigner);
        TAgentEnvironment environment;
        environment.readSetting = [](TSettingIndex n) { return n == siVerifyCodeSignature; };
        agent = std::make_unique<TLmAgentNM>(nullptr, nullptr, std::move(services), environment);
        agent->SetActive(true);
        ASSERT_TRUE(agent->IsActive());
    }
    // Runs the browser without a network until the extension has seen "authNew".
    void Run(const QStringList& arguments, const QString& browserName)
    {
        QProcess browser;
        QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
        variables.insert(QStringLiteral("HOME"), env.Home);
        variables.insert(QStringLiteral("XDG_CONFIG_HOME"), env.ConfigHome);
        browser.setProcessEnvironment(variables);
        browser.setProcessChannelMode(QProcess::MergedChannels);
        browser.start(unshare, QStringList{QStringLiteral("-n"), program} << arguments);
        ASSERT_TRUE(browser.waitForStarted());
        const bool seen = WaitUntil([&] { return Logged(QStringLiteral("Unauthorised sawAuthNew")); }, 90000);
        browser.terminate();
        browser.waitForFinished(10000);
        if (!seen)
            std::printf("%s\n", browser.readAll().right(3000).constData());
        EXPECT_TRUE(seen);
        EXPECT_TRUE(Logged(QStringLiteral("LMX version: 4.7.1.")));
        // The kind from the chain names the browser in the traffic lines.
        const QString dashes(7 - browserName.size(), u'-');
        EXPECT_TRUE(
            Logged(QStringLiteral("<--") + dashes + u' ' + browserName + QStringLiteral(": [hello]")));
        EXPECT_TRUE(Logged(dashes + QStringLiteral("--> ") + browserName + QStringLiteral(": [authNew]")));
        EXPECT_TRUE(Logged(QStringLiteral(R"("code":"")")));
        EXPECT_FALSE(Logged(QStringLiteral("Denying connection")));
        if (::testing::Test::HasFailure()) {
            const std::lock_guard guard(logLock);
            std::printf("%s\n", log.join(u'\n').left(4000).toLocal8Bit().constData());
        }
    }

    TBrowserEnv env;
    QString program;
    QString unshare;
    std::unique_ptr<TLmAgentNM> agent;
    std::mutex logLock;
    QStringList log;
};

TEST_F(NMBrowser, ChromiumStartsTheHostForTheExtension)
{
    if (const QString missing = Missing(QStringLiteral("chromium")); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    QByteArray extId;
    const QString extension = Root() + QStringLiteral("/ext");
    ASSERT_EQ(RunPython({ScriptPath(QStringLiteral("make_nm_extension.py")), extension}, {}, &extId), 0);
    Prepare("\"chrome-extension://" + extId.trimmed() + "/\"", {});
    Run({QStringLiteral("--headless=new"), QStringLiteral("--no-sandbox"), QStringLiteral("--no-first-run"),
         QStringLiteral("--disable-gpu"),
         QStringLiteral("--user-data-dir=") + env.ConfigHome + QStringLiteral("/chromium"),
         QStringLiteral("--disable-features=DisableLoadExtensionCommandLineSwitch"),
         QStringLiteral("--load-extension=") + extension, QStringLiteral("about:blank")},
        QStringLiteral("Chrome"));
}

TEST_F(NMBrowser, FirefoxStartsTheHostForTheAddOn)
{
    if (const QString missing = Missing(QStringLiteral("firefox-esr")); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    // An unsigned add-on in the profile, let in by the profile's preferences.
    const QString profile = Root() + QStringLiteral("/profile");
    QDir().mkpath(profile + QStringLiteral("/extensions"));
    QByteArray addonId;
    ASSERT_EQ(RunPython({ScriptPath(QStringLiteral("make_nm_extension.py")),
                         profile + QStringLiteral("/extensions/nmcheck@tervalon.test.xpi"),
                         QStringLiteral("firefox")},
                        {}, &addonId),
              0);
    WriteAll(profile + QStringLiteral("/user.js"),
             "user_pref(\"xpinstall.signatures.required\", false);\n"
             "user_pref(\"extensions.autoDisableScopes\", 0);\n"
             "user_pref(\"extensions.enabledScopes\", 15);\n"
             "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n");
    Prepare({}, "\"" + addonId.trimmed() + "\"");
    Run({QStringLiteral("--headless"), QStringLiteral("--no-remote"), QStringLiteral("--profile"), profile,
         QStringLiteral("about:blank")},
        QStringLiteral("Firefox"));
}

} // namespace
