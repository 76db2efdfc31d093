// The installed services: the role each program states, the main window's hold on the
// process's auto-lock watcher, and an import's hold on icon downloads.
#include "foundation/uIntegrationServices.h"
#include "integration/uIntegration.h"
#include "shell/uExceptionLog.h"
#include "shell/uImportLoop.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace lm {
namespace {

// The role is fixed by the constructor argument alone; nothing has to be installed for the answer.
TEST(Integration, TheRoleIsWhatTheProgramStates)
{
    EXPECT_FALSE(TLmIntegration(TProgramRole::MainProgram).IsAgentProcess());
    EXPECT_TRUE(TLmIntegration(TProgramRole::Agent).IsAgentProcess());
}

TEST(Integration, TheSecureDesktopIsOfferedOnlyWhereTheLauncherRuns)
{
    // The test overwrites both variables for the whole process, so their values are kept here and
    // put back after the loop.
    const QByteArray display = qgetenv("DISPLAY");
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    const struct
    {
        const char* name;
        const char* display;
        const char* wayland;
        bool offered;
    } cases[] = {
        {"X11", ":5", "", true},
        {"Wayland with XWayland", ":5", "wayland-0", false},
        {"Wayland alone", "", "wayland-0", false},
        {"no display", "", "", false},
    };
    // One object serves all the cases, so the answer has to follow the environment at each call; a
    // value kept from the first case would fail the second.
    TLmIntegration services(TProgramRole::MainProgram);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qputenv("DISPLAY", c.display);
        qputenv("WAYLAND_DISPLAY", c.wayland);
        // An X display alone is not enough. Under Wayland with XWayland DISPLAY is set too, and a
        // set WAYLAND_DISPLAY rules the desktop out.
        EXPECT_EQ(services.HasSecureDesktop(), c.offered);
        // Where it is not offered, the launcher refuses at once, and the callers ask themselves.
        if (!c.offered) {
            EXPECT_FALSE(services.RunSecureDesktopPrompt(QStringLiteral("Lockmere")));
        }
    }
    qputenv("DISPLAY", display);
    qputenv("WAYLAND_DISPLAY", wayland);
}

TEST(Integration, TheOwnerKeepsTheWatcherItControls)
{
    TLmIntegration services(TProgramRole::MainProgram);
    services.Suspend(); // no watcher yet: nothing to suspend
    EXPECT_FALSE(services.IsSuspended());
    int locks = 0;
    // The watcher is looked up only after the handler, the threshold and the trigger are set, and
    // it must show the values that were given to the services object.
    services.SetAutoLockHandler([&] { ++locks; });
    services.SetAutoLockThresholdMinutes(5);
    services.SetAutoLockTriggerFlags(alIdleTime);
    const auto watcher = CurrentAutoLock();
    ASSERT_TRUE(watcher);
    EXPECT_EQ(watcher->GetThresholdMinutes(), 5);
    EXPECT_EQ(watcher->GetTriggerFlags(), alIdleTime);
    services.Suspend();
    EXPECT_TRUE(services.IsSuspended());
    // This lock falls into the suspension and must not reach the handler. The one after Resume
    // must, so the count ends at 1; a lock that was merely put off would make it 2.
    watcher->Lock();
    services.Resume();
    watcher->Lock();
    EXPECT_EQ(locks, 1);
    // Leaves no trigger set once the counting is over.
    services.SetAutoLockTriggerFlags(0);
}

// The path that items start their downloads by stays shut while any import holds it.
TEST(Integration, AnImportHoldKeepsIconDownloadsFromStarting)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    InstallIntegrationServices(TProgramRole::MainProgram);
    int done = 0;
    {
        // Holds nest. The inner one ends first, and downloads must stay suspended until the outer
        // one goes too, which a plain on/off flag would get wrong.
        const TThumbDownloadHold outer;
        {
            const TThumbDownloadHold inner;
        }
        EXPECT_TRUE(AreThumbDownloadsSuspended());
        // A refused start returns no download object but still runs the callback, and does so
        // before returning: done is 1 on the next check without an event loop. A caller that waits
        // for its callback is therefore not left hanging.
        EXPECT_EQ(StartThumbDownload(
                      "https://www.example.com/", dir.filePath(QStringLiteral("icon.png")), [&] { ++done; },
                      qint64(0)),
                  nullptr);
        EXPECT_EQ(done, 1);
    }
    EXPECT_FALSE(AreThumbDownloadsSuspended());
    // The installed services belong to the process, so they are taken out again before another
    // test runs.
    SetShellIntegration(nullptr);
}

// The main window's two protocol commands and the diagnostics report read the same manifests.
TEST(Integration, InstalledServicesRegisterTheHostForTheMenuAndTheReport)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TBrowserEnv env;
    env.Home = dir.filePath(QStringLiteral("home"));
    env.ConfigHome = env.Home + QStringLiteral("/.config");
    // The slash at the end is needed, because file names are appended to the folder as they are.
    env.ProgramFolder = dir.filePath(QStringLiteral("prog")) + QLatin1Char('/');
    QDir().mkpath(env.ProgramFolder);
    test::WriteAll(env.ProgramFolder + QStringLiteral("ChromeManifest.json"),
                   R"({"name":"x","path":"x","type":"stdio","allowed_origins":[]})");
    test::WriteAll(env.ProgramFolder + QStringLiteral("FirefoxManifest.json"),
                   R"({"name":"x","path":"x","type":"stdio","allowed_extensions":[]})");
    // Points the installed services at the temporary home, so that registering writes there and
    // not into the user's own browser folders.
    SetBrowserEnv(env);
    InstallIntegrationServices(TProgramRole::MainProgram);
    const TDiagnosticsHooks& hooks = DiagnosticsHooks();
    ASSERT_TRUE(hooks.IsNativeMessagingHostRegistered && hooks.BrowserDiagnostics &&
                hooks.ListFirefoxAddons && hooks.GetFirefoxPrefsFiles && hooks.ListChromeExtensions);
    EXPECT_FALSE(hooks.IsNativeMessagingHostRegistered());
    // Written through the shell services, then read back three ways: through the same services,
    // through the diagnostics hook and straight from the manifests for this environment. All three
    // must agree.
    ShellIntegration().SetNativeMessagingHostRegistered(true);
    EXPECT_TRUE(ShellIntegration().IsNativeMessagingHostRegistered());
    EXPECT_TRUE(hooks.IsNativeMessagingHostRegistered());
    EXPECT_TRUE(TNativeMessaging::IsNativeMessagingHostRegistered(env));
    ShellIntegration().SetNativeMessagingHostRegistered(false);
    EXPECT_FALSE(TNativeMessaging::IsNativeMessagingHostRegistered(env));
    // Services, hooks and browser environment are process-wide, and the temporary folder is about
    // to go, so all three are reset.
    SetShellIntegration(nullptr);
    SetDiagnosticsHooks({});
    SetBrowserEnv({});
}

} // namespace
} // namespace lm
