// Program discovery, the default browser, launching and the diagnostics block over a fake
// home, PATH, desktop entries and process table.
#include "integration/uBrowserEnv.h"
#include "integration/uBrowserInfo.h"
#include "integration/uBrowserSafari.h"
#include "integration/uOpera.h"
#include "tests/integration/BrowserTestSupport.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

namespace lm::test {
namespace {

// Builds on the fake home with two writers for places where programs are looked up: desktop
// entries in the first application folder, and App Paths keys in the registry. Tests combine them
// with files on PATH and stored settings, so each source can be present or absent by itself.
class BrowserInfoTest : public TFakeHome
{
  protected:
    QString Apps() const { return Env.ApplicationDirs.front(); }
    // The exec text goes in as it stands, so a caller must quote a path that holds spaces. The
    // second group carries its own Exec line, so a reader that ignored group headings and took the
    // last one would come back with "other".
    void WriteEntry(const QString& name, const QByteArray& exec)
    {
        WriteAll(Apps() + u'/' + name, "[Desktop Entry]\nType=Application\nName=X\nExec=" + exec +
                                           "\n[Desktop Action new]\nExec=other\n");
    }
    // The empty value name writes the key's default value, which is where an App Paths key keeps
    // the program's path. A failed ASSERT here leaves only this helper; the calling test runs on.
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
    // Field codes such as %u and %U vanish, while %% becomes one percent sign, so 100%% gives
    // 100%. Quotes hold words together and \" inside them yields a plain quote. The sh line is
    // only split into its four words; nothing in it is expanded or run.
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
    // Three different files stand behind the same browser, so the returned path alone tells which
    // source won.
    const QString onPath = MakeProgram(Env.Path.front() + "/firefox");
    const QString inFolder = MakeProgram(Root() + "/folder/firefox.exe");
    const QString viaEntry = MakeProgram(Root() + "/entry/browser");
    WriteEntry("firefox.desktop", ("\"" + viaEntry + "\" %u").toUtf8());
    EXPECT_EQ(FindBrowserProgram("firefox.exe", "firefox", Root() + "/folder", {"firefox"}), inFolder);
    EXPECT_EQ(FindBrowserProgram("firefox.exe", "firefox", {}, {"firefox"}), onPath);
    // With neither a folder nor names to try on PATH, the desktop entry decides, although a
    // firefox does lie on PATH.
    EXPECT_EQ(FindBrowserProgram("firefox.exe", "firefox", {}, {}), viaEntry);
    // The App Paths value comes before even the given folder, and the blanks around it are trimmed
    // before the file is looked for.
    SetAppPath("firefox.exe", "  " + viaEntry + "  ");
    EXPECT_EQ(FindBrowserProgram("firefox.exe", "firefox", Root() + "/folder", {"firefox"}), viaEntry);
    // A registered path with no file behind it does not end the search: the folder is tried next
    // and wins.
    SetAppPath("firefox.exe", Root() + "/gone");
    EXPECT_EQ(FindBrowserProgram("firefox.exe", "firefox", Root() + "/folder"), inFolder);
    EXPECT_EQ(FindBrowserProgram("x.exe", "no-such-entry", {}), "");
    // An entry name that climbs out of the applications folder yields nothing, just like an
    // unknown name.
    EXPECT_EQ(FindBrowserProgram("x.exe", "../firefox", {}), "");
}

TEST_F(BrowserInfoTest, DefaultBrowserFromItsDesktopEntry)
{
    EXPECT_EQ(GetDefaultBrowserPath(), "");
    const QString program = MakeProgram(Env.Path.front() + "/chromium");
    // The Exec word is a bare name, so the expected full path can only come from looking chromium
    // up on PATH.
    WriteEntry("chromium.desktop", "chromium %U");
    DefaultEntry = "chromium.desktop";
    EXPECT_EQ(GetDefaultBrowserPath(), program);
    // The system names an entry that has no file, which gives an empty path and no error.
    DefaultEntry = "missing.desktop";
    EXPECT_EQ(GetDefaultBrowserPath(), "");
}

TEST_F(BrowserInfoTest, InstalledBrowsersInTheirFixedOrder)
{
    // The leftover item shows that the list is emptied even when nothing is found and the result
    // is false. A null list is answered with false as well.
    QStringList list{"stale"};
    EXPECT_FALSE(ListInstalledBrowsers(&list));
    EXPECT_TRUE(list.isEmpty());
    EXPECT_FALSE(ListInstalledBrowsers(nullptr));
    const QString chrome = MakeProgram(Root() + "/chrome/chrome");
    // Each browser comes from a different source: Chrome from its stored setting, Firefox from
    // PATH under its firefox-esr name, Internet Explorer from App Paths. They are made in the
    // reverse of the expected order, so the result can't just follow the order of creation.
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
    // The process name differs from the file name only in case and still counts as running, so
    // nothing is started and no time is spent waiting.
    Processes = {"bash", "FIREFOX"};
    EXPECT_TRUE(EnsureBrowserRunning(0, browser));
    EXPECT_TRUE(Started.isEmpty());
    EXPECT_EQ(Waited, 0);

    // Three paths are refused before any start: a file that does not exist, Internet Explorer
    // although its file exists, and a name without a folder. The empty Started list proves that
    // none reached the launcher.
    Processes = {"bash"};
    EXPECT_FALSE(EnsureBrowserRunning(0, Root() + "/b/missing"));
    EXPECT_FALSE(EnsureBrowserRunning(0, MakeProgram(Root() + "/ie/iexplore.exe")));
    EXPECT_FALSE(EnsureBrowserRunning(0, "firefox")); // never a bare name
    EXPECT_TRUE(Started.isEmpty());

    // Seen after two polls, then the settling wait.
    int polls = 0;
    // The hook runs on each wait, so the fake process turns up during the second one, as a slow
    // browser would.
    OnWait = [&] {
        if (++polls == 2)
            Processes << "firefox";
    };
    EXPECT_TRUE(EnsureBrowserRunning(0, browser));
    EXPECT_EQ(Started, QStringList{browser});
    // Two polls of 1000 make 2000, and 3000 more follow once the process is seen, to let the
    // browser settle.
    EXPECT_EQ(Waited, 2000 + 3000);

    // Never seen: six polls and false; a start that fails is false at once.
    Processes = {"bash"};
    OnWait = {};
    // Waited adds up over calls and still holds 5000 from the run before, so it must be cleared
    // for the next sum to mean anything.
    Waited = 0;
    EXPECT_FALSE(EnsureBrowserRunning(0, browser));
    // Six polls of 1000 with no settling wait after them, since there is no browser that could
    // settle.
    EXPECT_EQ(Waited, 6000);
    StartWorks = false;
    Waited = 0;
    EXPECT_FALSE(EnsureBrowserRunning(0, browser));
    EXPECT_EQ(Waited, 0);

    // The chosen browser of setting 4 stands in for an empty path.
    StartWorks = true;
    // The process list already holds firefox, so a true result shows that the empty path was
    // replaced by the stored one and matched without a start.
    Processes = {"firefox"};
    WriteSettingString(siWebBrowser, browser);
    EXPECT_TRUE(EnsureBrowserRunning(0, {}));
    EXPECT_FALSE(GetBrowserLaunchFlags() & kLaunchAllowIE);
}

// A browser folder whose wrapper script execs the real program, as Google Chrome's does, and
// the name on PATH that links to the wrapper.
struct TWrappedBrowser
{
    QString Program;
    QString Wrapper;
    QString OnPath;
};

// The wrapper finds its own folder with readlink -f, so it works when called through the link in
// another folder. Its exec -a replaces bash with chrome but hands over the wrapper's name as
// argument zero, so the running process has to be known by its program file and not by that name.
TWrappedBrowser MakeWrappedBrowser(const QString& root, const QString& binFolder, const QByteArray& program)
{
    TWrappedBrowser b;
    b.Program = root + "/opt/google/chrome/chrome";
    WriteAll(b.Program, program);
    QFile::setPermissions(b.Program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    b.Wrapper = root + "/opt/google/chrome/google-chrome";
    WriteAll(b.Wrapper, "#!/bin/bash\nexport CHROME_WRAPPER=\"`readlink -f \"$0\"`\"\n"
                        "HERE=\"`dirname \"$CHROME_WRAPPER\"`\"\nexec -a \"$0\" \"$HERE/chrome\" \"$@\"\n");
    QFile::setPermissions(b.Wrapper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    b.OnPath = binFolder + "/google-chrome-stable";
    QFile::link(b.Wrapper, b.OnPath);
    return b;
}

// CanonicalProgram follows links and then reads a shell script's exec line to reach the program
// that will really run. The cases cover the ways a script can name that program, and what comes
// back when it can't be worked out.
TEST_F(BrowserInfoTest, TheProgramThatRunsIsFoundBehindLinksAndWrapperScripts)
{
    const QString folder = Root() + "/w";
    const QString real = MakeProgram(folder + "/real");
    MakeProgram(Env.Path.front() + "/onpath");
    // The expected path is put in canonical form because the function under test resolves links,
    // and the temporary folder may itself lie behind one.
    const QString onPath = QFileInfo(Env.Path.front() + "/onpath").canonicalFilePath();
    const struct
    {
        const char* name;
        QByteArray script;
        // An empty value stands for the wrapper itself, whose canonical path is only known once
        // the file has been written.
        QString expected;
    } cases[] = {
        {"a folder variable from $0", "#!/bin/sh\nHERE=\"${0%/*}\"\nexec -a \"$0\" \"$HERE/real\" \"$@\"\n",
         real},
        {"${0%/*} itself", "#!/bin/sh\nexec \"${0%/*}/real\" --flag\n", real},
        {"an absolute program", "#!/bin/sh\nexec " + real.toUtf8() + " \"$@\"\n", real},
        {"a folder variable set absolute", "#!/bin/sh\nAPP=" + folder.toUtf8() + "\nexec \"$APP/real\"\n",
         real},
        {"a name on PATH", "#!/bin/sh\nexec onpath \"$@\"\n", onPath},
        {"the last exec line wins",
         "#!/bin/sh\nif [ -n \"$X\" ]; then\n  exec onpath\nfi\nexec \"${0%/*}/real\"\n", real},
        {"no exec line", "#!/bin/sh\n\"${0%/*}/real\" \"$@\"\n", QString()},
        {"an exec of a missing program", "#!/bin/sh\nexec \"${0%/*}/missing\"\n", QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString wrapper = folder + "/wrapper";
        WriteAll(wrapper, c.script);
        const QString self = QFileInfo(wrapper).canonicalFilePath();
        // A script with no exec line, or one whose target is missing, is answered with its own
        // path and not with an empty one. Only a file that does not exist gives an empty result,
        // as the last check of this test shows.
        EXPECT_EQ(CanonicalProgram(wrapper), c.expected.isEmpty() ? self : c.expected);
    }
    // A link to a wrapper, a program that is no script, and a missing file.
    const TWrappedBrowser chrome = MakeWrappedBrowser(Root(), Env.Path.front(),
                                                      "\x7f"
                                                      "ELF");
    // Two steps are taken here: the link on PATH leads to the wrapper, and the wrapper's exec line
    // leads to chrome.
    EXPECT_EQ(CanonicalProgram(chrome.OnPath), QFileInfo(chrome.Program).canonicalFilePath());
    EXPECT_EQ(CanonicalProgram(chrome.Program), QFileInfo(chrome.Program).canonicalFilePath());
    EXPECT_EQ(CanonicalProgram(folder + "/none"), QString());
}

TEST_F(BrowserInfoTest, ABrowserStartedThroughItsWrapperIsSeenRunning)
{
    // The literal is split after \x7f because E is a hexadecimal digit and would otherwise be read
    // as part of the escape. The file starts like an ELF binary and so is no script.
    const TWrappedBrowser chrome = MakeWrappedBrowser(Root(), Env.Path.front(),
                                                      "\x7f"
                                                      "ELF");
    // No process is called google-chrome-stable, the file name that gets asked for, so the match
    // has to come from the program path behind the wrapper.
    Processes = {"bash", "chrome"};
    Programs = {"/usr/bin/bash", QFileInfo(chrome.Program).canonicalFilePath()};
    EXPECT_TRUE(EnsureBrowserRunning(0, chrome.OnPath));
    EXPECT_TRUE(Started.isEmpty());
    EXPECT_EQ(Waited, 0);

    // Started through the wrapper, it is seen at the first poll.
    Programs = {"/usr/bin/bash"};
    OnWait = [&] { Programs << QFileInfo(chrome.Program).canonicalFilePath(); };
    EXPECT_TRUE(EnsureBrowserRunning(0, chrome.OnPath));
    // The launcher gets the path as the caller gave it, not the resolved program, so the wrapper
    // still does its own setup.
    EXPECT_EQ(Started, QStringList{chrome.OnPath});
    EXPECT_EQ(Waited, 1000 + 3000);
}

TEST_F(BrowserInfoTest, ARealProcessStartedThroughAWrapperIsSeenInTheProcessTable)
{
    const QFileInfo sleep(QStringLiteral("/bin/sleep"));
    if (!sleep.isExecutable())
        GTEST_SKIP() << "no /bin/sleep";
    // A copy of sleep plays the browser: it is a real binary that stays alive for the 30 seconds
    // passed through the wrapper's "$@".
    QFile binary(sleep.canonicalFilePath());
    ASSERT_TRUE(binary.open(QIODevice::ReadOnly));
    const TWrappedBrowser chrome = MakeWrappedBrowser(Root(), Env.Path.front(), binary.readAll());
    QProcess browser;
    browser.start(chrome.OnPath, {QStringLiteral("30")});
    if (!browser.waitForStarted(10000))
        GTEST_SKIP() << "programs cannot run from the temporary folder here";
    const QString program = QFileInfo(chrome.Program).canonicalFilePath();
    // The lister of the real system is taken here, because the fake environment would not show a
    // process that truly runs.
    const auto live = SystemBrowserEnv().ProcessPrograms;
    QElapsedTimer timer;
    timer.start();
    // Right after the start the process is still bash; only its exec turns it into the copied
    // program. The loop waits up to ten seconds for that change, as an earlier check could miss
    // it.
    while (!live().contains(program) && timer.elapsed() < 10000)
        QThread::msleep(20);
    // Only the process listing becomes real. Starting and waiting stay faked, so Started and
    // Waited can still prove that nothing was launched.
    Env.ProcessPrograms = live;
    Apply();
    EXPECT_TRUE(EnsureBrowserRunning(0, chrome.OnPath));
    EXPECT_TRUE(Started.isEmpty());
    EXPECT_EQ(Waited, 0);
    // The exec kept the process id, so the kill reaches the sleeping program itself and no shell
    // is left in between.
    browser.kill();
    browser.waitForFinished(5000);
}

TEST_F(BrowserInfoTest, DiagnosticsRows)
{
    // The row already present must survive, as the block is appended. A missing browser gives two
    // rows and no version row.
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
    // The blanks around the version are trimmed, as the row expected below shows.
    registry.WriteString("svcVersion", " 11.0.9600 ");
    const QString chrome = MakeProgram(Root() + "/chrome/chrome");
    WriteSettingString(siChromeExe, chrome);
    // Local State serves twice: its info_cache names the Default profile whose extensions are
    // searched, and stats_version supplies Chrome's version row.
    WriteAll(ChromeData + "/Local State",
             R"({"profile":{"info_cache":{"Default":{"name":"A"}}},)"
             R"("user_experience_metrics":{"stability":{"stats_version":"120.0.1-64"}}})");
    // The row reports 3.1 from the manifest, not the folder's name 3.1_0.
    WriteAll(ChromeData + "/Default/Extensions/id/3.1_0/manifest.json",
             R"({"name":"Lockmere","version":"3.1"})");
    const QString firefox = MakeProgram(Root() + "/ff/firefox");
    // The ini file lies beside the real program, while PATH holds only a link. The row shows the
    // link's path, yet the version is found in the folder of the link's target.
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
    // The version 11.0.9600 written above satisfies a request for 11 but not one for 12.
    EXPECT_TRUE(IsIEInstalled(11));
    EXPECT_FALSE(IsIEInstalled(12));
}

TEST_F(BrowserInfoTest, ReadPlistString)
{
    // The values test the trimming: blanks around the text go, and a value that runs over two
    // lines is cut at the line break, so Two gives "first". A key with no string after it reads as
    // empty, like a missing key.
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
    // An extension by another name must not count, even though its manifest can be read.
    WriteAll(Env.ConfigHome + "/opera/Extensions/aa/1/manifest.json", R"({"name":"Other","version":"9"})");
    EXPECT_FALSE(TOpera::IsExtensionInstalled());
    // The name is matched without regard to case, and the version comes from the manifest and not
    // from the folder.
    WriteAll(Env.ConfigHome + "/opera/Extensions/bb/4.2_0/manifest.json",
             R"({"name":"LOCKMERE","version":"4.2"})");
    EXPECT_EQ(TOpera::GetExtensionVersion(), "4.2");
}

TEST_F(BrowserInfoTest, OperasVersionIsItsPackagesVersion)
{
    // The program lies in a library folder and PATH has only a link to it. A package lists the
    // file itself, so the link must be resolved before the lists are searched.
    const QString program = MakeProgram(Root() + "/usr/lib/x86_64-linux-gnu/opera/opera");
    QFile::link(program, Env.Path.front() + "/opera");
    EXPECT_EQ(TOpera::GetVersion(), QString()); // no package database
    const QString dpkg = Env.DpkgFolder;
    // The records differ in what matters: opera-beta has a version but is no longer installed,
    // bash is installed but unrelated, and opera-stable is the one to be found once its file list
    // exists.
    WriteAll(dpkg + "/status", "Package: opera-beta\nStatus: deinstall ok config-files\nVersion: 200.0\n\n"
                               "Package: bash\nStatus: install ok installed\nVersion: 5.2.15-2+b2\n\n"
                               "Package: opera-stable\nStatus: install ok installed\nPriority: optional\n"
                               "Architecture: amd64\nVersion: 1:105.0.4970.21\nDescription: Fast browser\n"
                               " Opera is a browser.\n");
    WriteAll(dpkg + "/info/opera-beta.list", (Env.Path.front() + "/opera\n").toUtf8());
    EXPECT_EQ(TOpera::GetVersion(), QString()); // no installed package lists it
    WriteAll(dpkg + "/info/opera-stable.list", "/.\n/usr\n" + program.toUtf8() + "\n");
    // The part before the colon in 1:105.0.4970.21 is Debian's epoch, which belongs to package
    // ordering and is dropped from the version.
    EXPECT_EQ(TOpera::GetVersion(), QStringLiteral("105.0.4970.21"));
}

} // namespace
} // namespace lm::test
