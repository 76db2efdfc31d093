// Program discovery, the default browser, launching and the diagnostics block over a fake
// home, PATH, desktop entries and process table.
#include "integration/uBrowserEnv.h"
#include "integration/uBrowserInfo.h"
#include "integration/uBrowserSafari.h"
#include "integration/uOpera.h"
#include "tests/integration/BrowserTestSupport.h"

namespace lm::test {
namespace {

class BrowserInfoTest : public TFakeHome
{
  protected:
    QString Apps() const { return Env.ApplicationDirs.front(); }
    void WriteEntry(const QString& name, const QByteArray& exec)
    {
        WriteAll(Apps() + u'/' + name, "[Desktop Entry]\nType=Application\nName=X\nExec=" + exec +
                                           "\n[Desktop Action new]\nExec=other\n");
    }
    static void SetAppPath(const QString& name, const QString& path)
    {
        TRegistry registry(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(
            registry.OpenKey("Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + name, true));
        registry.WriteString({}, path);
    }
};

TEST_F(BrowserInfoTest, DesktopExecIsSplitWithoutAShell)
{
    struct Case
    {
        const char* exec;
        QStringList words;
    } cases[] = {
        {"/usr/bin/firefox-esr %u", {"/usr/bin/firefox-esr"}},
        {R"("/opt/my browser/run" --new-window %U)", {"/opt/my browser/run", "--new-window"}},
        {R"(sh -c "rm -rf ~; echo \"x\"" 100%%)", {"sh", "-c", R"(rm -rf ~; echo "x")", "100%"}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitDesktopExec(c.exec), c.words) << c.exec;
}

TEST_F(BrowserInfoTest, FindBrowserProgramOrder)
{
    const QString onPath = MakeProgram(Env.Path.front() + "/firefox");
    const QString inFolder = MakeProgram(Root() + "/folder/firefox.exe");
    const QString viaEntry = MakeProgram(Root() + "/entry/browser");
    WriteEntry("firefox.desktop", ("\"" + viaEntry + "\" %u").toUtf8());
    EXPECT_EQ(FindBrowserProgram("firefox.exe", "firefox", Root() + "/folder", {"firefox"}), inFolder);
    EXPECT_EQ(FindBrowserProgram("firefox.exe", "firefox", {}, {"firefox"}), onPath);
    EXPECT_EQ(FindBrowserProgram("firefox.exe", "firefox", {}, {}), viaEntry);
    SetAppPath("firefox.exe", "  " + viaEntry + "  ");
    EXPECT_EQ(FindBrowserProgram("firefox.exe", "firefox", Root() + "/folder", {"firefox"}), viaEntry);
    SetAppPath("firefox.exe", Root() + "/gone");
    EXPECT_EQ(FindBrowserProgram("firefox.exe", "firefox", Root() + "/folder"), inFolder);
    EXPECT_EQ(FindBrowserProgram("x.exe", "no-such-entry", {}), "");
    EXPECT_EQ(FindBrowserProgram("x.exe", "../firefox", {}), "");
}

TEST_F(BrowserInfoTest, DefaultBrowserFromItsDesktopEntry)
{
    EXPECT_EQ(GetDefaultBrowserPath(), "");
    const QString program = MakeProgram(Env.Path.front() + "/chromium");
    WriteEntry("chromium.desktop", "chromium %U");
    DefaultEntry = "chromium.desktop";
    EXPECT_EQ(GetDefaultBrowserPath(), program);
    DefaultEntry = "missing.desktop";
    EXPECT_EQ(GetDefaultBrowserPath(), "");
}

TEST_F(BrowserInfoTest, InstalledBrowsersInTheirFixedOrder)
{
    QStringList list{"stale"};
    EXPECT_FALSE(ListInstalledBrowsers(&list));
    EXPECT_TRUE(list.isEmpty());
    EXPECT_FALSE(ListInstalledBrowsers(nullptr));
    const QString chrome = MakeProgram(Root() + "/chrome/chrome");
    WriteSettingString(siChromeExe, chrome);
    const QString firefox = MakeProgram(Env.Path.front() + "/firefox-esr");
    const QString ie = MakeProgram(Root() + "/ie/iexplore");
    SetAppPath("IEXPLORE.EXE", ie);
    ASSERT_TRUE(ListInstalledBrowsers(&list));
    EXPECT_EQ(list, QStringList({"Internet Explorer=" + ie, "Mozilla Firefox=" + firefox,
                                 "Google Chrome=" + chrome}));
}

TEST_F(BrowserInfoTest, EnsureBrowserRunning)
{
    const QString browser = MakeProgram(Root() + "/b/firefox");
    Processes = {"bash", "FIREFOX"};
    EXPECT_TRUE(EnsureBrowserRunning(0, browser));
    EXPECT_TRUE(Started.isEmpty());
    EXPECT_EQ(Waited, 0);

    Processes = {"bash"};
    EXPECT_FALSE(EnsureBrowserRunning(0, Root() + "/b/missing"));
    EXPECT_FALSE(EnsureBrowserRunning(0, MakeProgram(Root() + "/ie/iexplore.exe")));
    EXPECT_FALSE(EnsureBrowserRunning(0, "firefox")); // never a bare name
    EXPECT_TRUE(Started.isEmpty());

    // Seen after two polls, then the settling wait.
    int polls = 0;
    OnWait = [&] {
        if (++polls == 2)
            Processes << "firefox";
    };
    EXPECT_TRUE(EnsureBrowserRunning(0, browser));
    EXPECT_EQ(Started, QStringList{browser});
    EXPECT_EQ(Waited, 2000 + 3000);

    // Never seen: six polls and false; a start that fails is false at once.
    Processes = {"bash"};
    OnWait = {};
    Waited = 0;
    EXPECT_FALSE(EnsureBrowserRunning(0, browser));
    EXPECT_EQ(Waited, 6000);
    StartWorks = false;
    Waited = 0;
    EXPECT_FALSE(EnsureBrowserRunning(0, browser));
    EXPECT_EQ(Waited, 0);

    // The chosen browser of setting 4 stands in for an empty path.
    StartWorks = true;
    Processes = {"firefox"};
    WriteSettingString(siWebBrowser, browser);
    EXPECT_TRUE(EnsureBrowserRunning(0, {}));
    EXPECT_FALSE(GetBrowserLaunchFlags() & kLaunchAllowIE);
}

TEST_F(BrowserInfoTest, DiagnosticsRows)
{
    QStringList rows{"before=1"};
    AddBrowserDiagnostics(&rows);
    EXPECT_EQ(rows, QStringList({"before=1", "Internet Explorer=does not exist.",
                                 "Internet Explorer extension=Not installed",
                                 "Mozilla Firefox=does not exist.", "Mozilla Firefox extension=Not installed",
                                 "Google Chrome=does not exist.", "Google Chrome extension=Not installed",
                                 "Apple Safari=does not exist.", "Apple Safari extension=Not installed"}));
    AddBrowserDiagnostics(nullptr);

    const QString ie = MakeProgram(Root() + "/ie/iexplore");
    SetAppPath("iexplore.exe", ie);
    TRegistry registry(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(registry.OpenKey("Software\\Microsoft\\Internet Explorer", true));
    registry.WriteString("svcVersion", " 11.0.9600 ");
    const QString chrome = MakeProgram(Root() + "/chrome/chrome");
    WriteSettingString(siChromeExe, chrome);
    WriteAll(ChromeData + "/Local State",
             R"({"profile":{"info_cache":{"Default":{"name":"A"}}},)"
             R"("user_experience_metrics":{"stability":{"stats_version":"120.0.1-64"}}})");
    WriteAll(ChromeData + "/Default/Extensions/id/3.1_0/manifest.json",
             R"({"name":"Lockmere","version":"3.1"})");
    const QString firefox = MakeProgram(Root() + "/ff/firefox");
    WriteAll(Root() + "/ff/application.ini", "[App]\nVersion=128.0\n");
    QFile::remove(Env.Path.front() + "/firefox");
    QFile::link(firefox, Env.Path.front() + "/firefox");
    rows.clear();
    AddBrowserDiagnostics(&rows);
    EXPECT_EQ(rows, QStringList({"Internet Explorer=" + ie, "Internet Explorer version=11.0.9600",
                                 "Internet Explorer extension=Not installed",
                                 "Mozilla Firefox=" + Env.Path.front() + "/firefox",
                                 "Mozilla Firefox version=128.0", "Mozilla Firefox extension=Not installed",
                                 "Google Chrome=" + chrome, "Google Chrome version=120.0.1-64",
                                 "Google Chrome extension=Installed (version 3.1)",
                                 "Apple Safari=does not exist.", "Apple Safari extension=Not installed"}));
    EXPECT_TRUE(IsIEInstalled(11));
    EXPECT_FALSE(IsIEInstalled(12));
}

TEST_F(BrowserInfoTest, ReadPlistString)
{
    const QString plist = "<dict>\n<key>CFBundleDisplayName</key>\n<string> Lockmere </string>\n"
                          "<key>Two</key><string>first\r\nsecond</string><key>Empty</key>\n</dict>";
    EXPECT_EQ(ReadPlistString(plist, "CFBundleDisplayName"), "Lockmere");
    EXPECT_EQ(ReadPlistString(plist, "Two"), "first");
    EXPECT_EQ(ReadPlistString(plist, "Missing"), "");
    EXPECT_EQ(ReadPlistString("<key>Empty</key>", "Empty"), "");
    EXPECT_FALSE(IsSafariInstalled());
    EXPECT_EQ(GetSafariExtensionVersion(0), "");
}

TEST_F(BrowserInfoTest, OperaOnPathAndItsExtension)
{
    EXPECT_FALSE(TOpera::IsInstalled());
    const QString opera = MakeProgram(Env.Path.front() + "/opera");
    EXPECT_EQ(TOpera::GetExePath(), opera);
    WriteAll(Env.ConfigHome + "/opera/Extensions/aa/1/manifest.json", R"({"name":"Other","version":"9"})");
    EXPECT_FALSE(TOpera::IsExtensionInstalled());
    WriteAll(Env.ConfigHome + "/opera/Extensions/bb/4.2_0/manifest.json",
             R"({"name":"LOCKMERE","version":"4.2"})");
    EXPECT_EQ(TOpera::GetExtensionVersion(), "4.2");
}

} // namespace
} // namespace lm::test
