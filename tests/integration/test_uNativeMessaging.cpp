// The native-messaging manifests on a fixture home, checked with python's json.
#include "integration/uNativeMessaging.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace lm;
using namespace lm::test;

namespace {

// Only the first origin may reach the written manifest; the wildcard and the web address have to
// be dropped. The path is relative here and must come out absolute.
constexpr const char* kChromeTemplate =
    R"({"name":"x","path":"Lockmere.NativeMessagingHost","type":"stdio","allowed_origins":)"
    R"(["chrome-extension://hbkmnfcogdjelpaidmhlnbojkcgeapfi/","chrome-extension://*/","https://example.com/"]})";
// The same for Firefox: the id with a space is dropped, and the path "x" must be replaced by that
// of the host.
constexpr const char* kFirefoxTemplate =
    R"({"name":"x","path":"x","type":"stdio","allowed_extensions":["lockmere@tervalon.com","bad id"]})";

// The python check: name, absolute path to the host, type and the allowed list.
constexpr const char* kCheck = R"(
import json, os, sys
m = json.load(open(sys.argv[1]))
assert m["name"] == "7qzm4k1x9d.com.tervalon.lockmere", m
assert os.path.isabs(m["path"]) and m["path"] == sys.argv[2], m
assert m["type"] == "stdio", m
key = "allowed_origins" if sys.argv[3] == "chrome" else "allowed_extensions"
assert m[key] == json.loads(sys.argv[4]), m
assert m["description"]
)";

// Gives each test its own home and program folder, so that registering touches no real browser
// profile.
class NativeMessaging : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        env.Home = m_dir.filePath("home");
        env.ConfigHome = env.Home + QStringLiteral("/.config");
        env.ProgramFolder = m_dir.filePath("prog") + QLatin1Char('/');
        // Only the program folder is created. The home is not, so registering has to make the
        // browser folders itself.
        QDir().mkpath(env.ProgramFolder);
        WriteAll(env.ProgramFolder + "ChromeManifest.json", kChromeTemplate);
        WriteAll(env.ProgramFolder + "FirefoxManifest.json", kFirefoxTemplate);
    }
    // Python reads the manifest independently of the program's own JSON code. A failed assert
    // there ends it with a non-zero exit code, and its error text is added to the failure message.
    void Check(const QString& path, bool chrome)
    {
        QByteArray err;
        // The allowed list as it must be after filtering, shorter than the template's.
        const QString allowed =
            chrome ? QStringLiteral(R"(["chrome-extension://hbkmnfcogdjelpaidmhlnbojkcgeapfi/"])")
                   : QStringLiteral(R"(["lockmere@tervalon.com"])");
        EXPECT_EQ(RunPython({QStringLiteral("-c"), QString::fromLatin1(kCheck), path,
                             env.ProgramFolder + QStringLiteral("Lockmere.NativeMessagingHost"),
                             chrome ? QStringLiteral("chrome") : QStringLiteral("firefox"), allowed},
                            {}, nullptr, &err),
                  0)
            << path.toStdString() << err.toStdString();
    }

    QTemporaryDir m_dir;
    TBrowserEnv env;
};

TEST_F(NativeMessaging, RegisteringWritesAllThreeWithAbsolutePaths)
{
    // A home without manifests counts as not registered.
    EXPECT_FALSE(TNativeMessaging::IsNativeMessagingHostRegistered(env));
    TNativeMessaging::SetNativeMessagingHostRegistered(true, env);
    EXPECT_TRUE(TNativeMessaging::IsNativeMessagingHostRegistered(env));
    const QStringList chrome = TNativeMessaging::ChromeManifestPaths(env);
    // Stops the test before the fixed positions 0 and 1 are read below.
    ASSERT_EQ(chrome.size(), 2);
    EXPECT_EQ(chrome.at(0),
              env.Home + "/.config/google-chrome/NativeMessagingHosts/7qzm4k1x9d.com.tervalon.lockmere.json");
    EXPECT_EQ(chrome.at(1),
              env.Home + "/.config/chromium/NativeMessagingHosts/7qzm4k1x9d.com.tervalon.lockmere.json");
    for (const QString& path : chrome)
        Check(path, true);
    EXPECT_EQ(TNativeMessaging::FirefoxManifestPath(env),
              env.Home + "/.mozilla/native-messaging-hosts/7qzm4k1x9d.com.tervalon.lockmere.json");
    Check(TNativeMessaging::FirefoxManifestPath(env), false);
}

TEST_F(NativeMessaging, ManifestOfAnotherFolderIsNotOursAndIsRewritten)
{
    TBrowserEnv other = env;
    // A folder that begins with ours is still another one.
    other.ProgramFolder = env.ProgramFolder + QStringLiteral("Old/");
    QDir().mkpath(other.ProgramFolder);
    // Only the Chrome template is copied, and that is enough for the other folder to count as
    // registered.
    QFile::copy(env.ProgramFolder + "ChromeManifest.json", other.ProgramFolder + "ChromeManifest.json");
    TNativeMessaging::SetNativeMessagingHostRegistered(true, other);
    ASSERT_TRUE(TNativeMessaging::IsNativeMessagingHostRegistered(other));
    // Manifests are present in the shared home, but their host path lies in "prog/Old/". A test
    // for the prefix "prog/" would take them for ours, so the whole path has to be compared.
    EXPECT_FALSE(TNativeMessaging::IsNativeMessagingHostRegistered(env));
    // Since they are not ours, registering has to replace them, and the checks below expect the
    // host path of this folder in all three.
    TNativeMessaging::SetNativeMessagingHostRegistered(true, env);
    EXPECT_TRUE(TNativeMessaging::IsNativeMessagingHostRegistered(env));
    for (const QString& path : TNativeMessaging::ChromeManifestPaths(env))
        Check(path, true);
    Check(TNativeMessaging::FirefoxManifestPath(env), false);
}

TEST_F(NativeMessaging, FirefoxDeletedByHandStaysRegisteredAndIsNotWrittenAgain)
{
    TNativeMessaging::SetNativeMessagingHostRegistered(true, env);
    ASSERT_TRUE(QFile::remove(TNativeMessaging::FirefoxManifestPath(env)));
    // The answer does not depend on the Firefox manifest: the two for Chrome and Chromium are
    // still in place.
    EXPECT_TRUE(TNativeMessaging::IsNativeMessagingHostRegistered(env));
    // As the host already counts as registered, a second call writes nothing back, and a manifest
    // the user deleted stays deleted.
    TNativeMessaging::SetNativeMessagingHostRegistered(true, env);
    EXPECT_FALSE(QFile::exists(TNativeMessaging::FirefoxManifestPath(env)));
}

TEST_F(NativeMessaging, UnregisteringDeletesThemAndMissingOnesAreNoError)
{
    TNativeMessaging::SetNativeMessagingHostRegistered(true, env);
    // One manifest is gone before unregistering starts. That must not keep the others from being
    // deleted.
    QFile::remove(TNativeMessaging::ChromeManifestPaths(env).at(1));
    TNativeMessaging::SetNativeMessagingHostRegistered(false, env);
    EXPECT_FALSE(TNativeMessaging::IsNativeMessagingHostRegistered(env));
    // The list is held first: a loop over the stream operator's result would outlive it.
    QStringList paths = TNativeMessaging::ChromeManifestPaths(env);
    paths << TNativeMessaging::FirefoxManifestPath(env);
    for (const QString& path : paths)
        EXPECT_FALSE(QFile::exists(path)) << path.toStdString();
}

} // namespace
