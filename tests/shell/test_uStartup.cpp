/*
 * Runs the start-up sequence against three fakes: one for the windows, one for the instance lock
 * and file checks, one for Dropbox, the browsers and the agent. A test sets their fields as
 * answers, calls Run, and compares the logged steps with the expected ones. Settings go through
 * the real settings functions, and the vaults are real folders in a temporary directory. The fakes
 * live as long as the fixture, so a test that runs start-up several times must set answers, logs
 * and counters again before each run.
 */
#include "foundation/uSettings.h"
#include "shell/uStartup.h"
#include "tests/shell/ShellTestSupport.h"

#include <QTemporaryDir>

namespace lm {
namespace {

// Records what start-up showed, answering as told.
class TFakeUi : public ILmStartupUi
{
  public:
    void ShowMissingComponents() override { Log << QStringLiteral("missing"); }
    TModalResult ShowDropboxPrompt() override
    {
        Log << QStringLiteral("dropbox");
        return DropboxAnswer;
    }
    TModalResult RunWelcomeWizard() override
    {
        Log << QStringLiteral("welcome");
        // A finished wizard leaves a vault location in the settings, which the main window's log
        // entry then shows. After a cancel nothing is written.
        if (WelcomeAnswer == mrOk)
            WriteSettingString(siLocation, WelcomeVault, true);
        return WelcomeAnswer;
    }
    bool AskYesNo(const QString&) override
    {
        Log << QStringLiteral("ask extensions");
        return YesToExtensions;
    }
    // The answer is fixed at 1, which makes the renewal tests go ahead; the log records which
    // question was asked.
    int AskAgainQuestion(int id) override
    {
        Log << QStringLiteral("question %1").arg(id);
        return 1;
    }
    // The fake questions return at once, so there are no windows to wait for.
    void WaitForQuestionWindows() override {}
    bool AskRetry(const QString& text) override
    {
        // Only the first two words of the message are logged, so the tests do not depend on the
        // rest of its wording.
        Log << QStringLiteral("retry ") + text.section(QLatin1Char(' '), 0, 1);
        // The value before the decrement decides. With 1 the first call answers Retry and the
        // second Cancel, and later calls keep answering Cancel.
        return RetryAnswers-- > 0;
    }
    int RunMainWindow() override
    {
        // The location is read at the moment the window opens, so the entry proves which vault
        // start-up settled on.
        Log << QStringLiteral("main ") + ReadSettingString(siLocation);
        return 0;
    }

    QStringList Log;
    TModalResult DropboxAnswer = mrNo;
    TModalResult WelcomeAnswer = mrOk;
    QString WelcomeVault;
    bool YesToExtensions = true;
    int RetryAnswers = 0;
};

class TFakeSystem : public ILmStartupSystem
{
  public:
    bool AreComponentsPresent() override { return Components; }
    bool TakeInstanceLock() override { return First; }
    void ReleaseInstanceLock() override { Released = true; }
    // Just the kind is kept, not the text.
    void HandOver(quint8 kind, const ISecureStringW&) override { HandedOver = kind; }
    // Every path that is not empty counts as existing, so the browser programs named in the tests
    // need not be installed. It says the same of a vault folder that is gone, so the vault tests
    // do not rest on it.
    bool FileExists(const QString& path) override { return !path.isEmpty(); }

    bool Components = true;
    bool First = true;
    bool Released = false;
    // -1 lies outside the range of the kind's type, so it marks that no hand-over took place.
    int HandedOver = -1;
};

// Answers from plain fields and logs the actions that change something; whatever is not overridden
// comes from the null integration.
class TFakeIntegration : public TNullShellIntegration
{
  public:
    bool IsDropboxInstalled() const override { return Dropbox; }
    bool IsDropboxVault(const QString& folder) const override { return folder == DropboxVault; }
    // One path field drives three answers, so a usable vault and a found vault cannot contradict
    // each other.
    bool DropboxHasUsableVault() override { return !DropboxVault.isEmpty(); }
    QString FindDropboxVault(bool) override { return DropboxVault; }
    bool IsChromeInstalled() override { return Chrome; }
    bool IsChromeExtension4Installed() override { return ChromeExtension; }
    // Says yes as many times as ChromeRuns tells and no from then on, which imitates a browser
    // that is closed while the user retries.
    bool IsChromeRunning() override { return ChromeRuns-- > 0; }
    QString GetChromeVersion() override { return ChromeVersion; }
    bool IsOldChromeExtensionInstalled() override { return OldChrome; }
    bool RemoveOldChromeExtension() override
    {
        Log << QStringLiteral("remove old chrome");
        return true;
    }
    bool IsFirefoxFound() override { return Firefox; }
    QString GetFirefoxPath() override { return Firefox ? QStringLiteral("/usr/bin/firefox") : QString(); }
    // Safari is there in every test, so it is the last choice when neither of the other browsers
    // can be offered.
    bool IsSafariInstalled() override { return true; }
    bool RestartAgent() override
    {
        Log << QStringLiteral("restart agent");
        return true;
    }
    void OpenBrowser(const QString& program, const QStringList&) override
    {
        Log << QStringLiteral("open ") + program;
    }
    // Counted instead of logged, so that the expected logs of the other tests need no entry for
    // it.
    bool InstallAgent() override { return ++Installs, true; }

    mutable QStringList Log;
    bool Dropbox = false;
    QString DropboxVault;
    bool Chrome = false, ChromeExtension = false, OldChrome = false, Firefox = false;
    int ChromeRuns = 0;
    QString ChromeVersion;
    int Installs = 0;
};

class StartupTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_vault = test::MakeVaultFolder(m_dir.path(), QStringLiteral("Mine.lmvault"));
        m_dropbox = test::MakeVaultFolder(m_dir.path(), QStringLiteral("Dropbox/Shared.lmvault"));
        // A fixed path makes the log entry for opening Chrome predictable.
        WriteSettingString(siChromeExe, QStringLiteral("/opt/chrome"), true);
        // One of the tests turns this off, so it is turned on for each test.
        WriteSettingBool(siAskForDropbox, true);
    }
    // Drops cached values, such as a vault named for one run, so that the next test reads what is
    // stored.
    void TearDown() override { ClearSettingsCache(); }

    // Each call builds a new start-up object, so nothing passes from one run to the next except
    // the settings and the state of the fakes.
    int Run(const QStringList& arguments = {})
    {
        const TLmCommandLine line(arguments);
        TLmStartup startup(line, m_ui, m_system, m_integration);
        return startup.Run();
    }
    // The window entries come first and the integration's follow, whatever the real order between
    // the two was. "main" before "restart agent" in an expected list therefore does not say which
    // happened first.
    QStringList Log() const { return m_ui.Log + m_integration.Log; }

    QTemporaryDir m_dir;
    QString m_vault, m_dropbox;
    TFakeUi m_ui;
    TFakeSystem m_system;
    TFakeIntegration m_integration;
};

// The components are checked before anything else that could show a window or hand over.
TEST_F(StartupTest, MissingComponentsShowTheBoxAndNoWindow)
{
    m_system.Components = false;
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(m_ui.Log, QStringList{QStringLiteral("missing")});
    EXPECT_EQ(m_system.HandedOver, -1);
}

TEST_F(StartupTest, SecondInstanceHandsOverUnlessRestart)
{
    // Holds for both runs below: the first hands over and shows nothing, while the second goes on
    // to the main window because of -restart, although the lock is taken.
    m_system.First = false;
    EXPECT_EQ(Run({QStringLiteral("lockmere://search/x")}), 0);
    EXPECT_EQ(m_system.HandedOver, akSearch);
    EXPECT_TRUE(m_ui.Log.isEmpty());

    // Reset, or the kind left by the first run would hide that the second one handed nothing over.
    m_system.HandedOver = -1;
    WriteSettingString(siLocation, m_vault, true);
    Run({QStringLiteral("-restart")});
    EXPECT_EQ(m_system.HandedOver, -1);
    EXPECT_EQ(m_ui.Log, QStringList{QStringLiteral("main ") + m_vault});
    EXPECT_TRUE(m_system.Released);
}

// The vault named on the command line wins over the stored one and also suppresses the Dropbox
// prompt and the wizard.
TEST_F(StartupTest, CommandLineVaultIsForThisRunOnly)
{
    WriteSettingString(siLocation, m_dropbox);
    m_integration.Dropbox = true;
    m_integration.DropboxVault = m_dropbox;
    Run({m_vault});
    EXPECT_EQ(Log(), QStringList{QStringLiteral("main ") + m_vault});
    // Without clearing the cache the read could return the value of this run. After it, the stored
    // location shows that the command line did not overwrite it.
    ClearSettingsCache();
    EXPECT_EQ(ReadSettingString(siLocation), m_dropbox);
}

// A start that reaches the main window leaves the agent installed and running, as an installer
// would; one that ends before does not touch it.
TEST_F(StartupTest, AStartThatOpensTheMainWindowInstallsTheAgent)
{
    // clang-format off
    const struct { const char* name; bool components, first, vault; TModalResult welcome; int installs; } cases[] = {
        {"usable vault",       true,  true,  true,  mrOk,     1},
        {"welcome finished",   true,  true,  false, mrOk,     1},
        {"welcome cancelled",  true,  true,  false, mrCancel, 0},
        {"second instance",    true,  false, true,  mrOk,     0},
        {"missing components", false, true,  true,  mrOk,     0},
    };
    // clang-format on
    for (const auto& c : cases) {
        m_integration.Installs = 0;
        m_system.Components = c.components;
        m_system.First = c.first;
        m_ui.WelcomeAnswer = c.welcome;
        m_ui.WelcomeVault = m_vault;
        // The second path names a folder that was never made, which sends start-up to the wizard.
        WriteSettingString(siLocation, c.vault ? m_vault : m_dir.path() + QStringLiteral("/Gone.lmvault"),
                           true);
        Run();
        EXPECT_EQ(m_integration.Installs, c.installs) << c.name;
    }
}

// When the stored vault is gone, the one in Dropbox is taken directly, with neither a prompt nor
// the wizard.
TEST_F(StartupTest, MissingVaultTakesTheDropboxVaultWithoutWelcome)
{
    WriteSettingString(siLocation, m_dir.path() + QStringLiteral("/Gone.lmvault"), true);
    m_integration.Dropbox = true;
    m_integration.DropboxVault = m_dropbox;
    Run();
    EXPECT_EQ(Log(), QStringList{QStringLiteral("main ") + m_dropbox});
}

// Cancel ends the start without a main window, Yes switches to the Dropbox vault, and No stays
// with the stored one.
TEST_F(StartupTest, DropboxPromptAnswers)
{
    // clang-format off
    const struct { TModalResult answer; bool mainWindow; bool dropboxChosen; } cases[] = {
        {mrCancel, false, false},
        {mrYes,    true,  true},
        {mrNo,     true,  false},
    };
    // clang-format on
    for (const auto& c : cases) {
        m_ui.Log.clear();
        // Written again for each case, because a Yes changes the vault in use and a later case
        // would then have no reason to prompt.
        WriteSettingString(siLocation, m_vault, true);
        m_integration.Dropbox = true;
        m_integration.DropboxVault = m_dropbox;
        m_ui.DropboxAnswer = c.answer;
        Run();
        QStringList expected{QStringLiteral("dropbox")};
        if (c.mainWindow)
            expected << QStringLiteral("main ") + (c.dropboxChosen ? m_dropbox : m_vault);
        EXPECT_EQ(m_ui.Log, expected) << c.answer;
    }
}

// Two separate reasons for not asking: in the first run the stored vault is already the Dropbox
// one, in the second the question is turned off. The log is not cleared between them, so both
// entries are expected.
TEST_F(StartupTest, NoDropboxPromptWhenTurnedOffOrAlreadyThere)
{
    m_integration.Dropbox = true;
    m_integration.DropboxVault = m_dropbox;
    WriteSettingString(siLocation, m_dropbox, true);
    Run();
    WriteSettingBool(siAskForDropbox, false);
    WriteSettingString(siLocation, m_vault, true);
    Run();
    EXPECT_EQ(m_ui.Log,
              (QStringList{QStringLiteral("main ") + m_dropbox, QStringLiteral("main ") + m_vault}));
}

TEST_F(StartupTest, WelcomeCancelEndsTheProgram)
{
    WriteSettingString(siLocation, QString(), true);
    m_ui.WelcomeAnswer = mrCancel;
    // With Chrome present an extension could be offered; the log shows that a cancelled wizard
    // prevents that too.
    m_integration.Chrome = true;
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Log(), QStringList{QStringLiteral("welcome")});
    EXPECT_TRUE(m_system.Released);
}

// Chrome is preferred while it lacks the extension, then Firefox, then Safari, which is opened
// with an empty program path. A No stops after the question, so the agent is not restarted.
TEST_F(StartupTest, AfterWelcomeOnlyOneBrowserIsOffered)
{
    // clang-format off
    const struct { bool chrome, chromeExtension, firefox, yes; QStringList offered; } cases[] = {
        {true,  false, true,  true,  {"ask extensions", "restart agent", "open /opt/chrome"}},
        {true,  false, true,  false, {"ask extensions"}},
        {true,  true,  true,  true,  {"ask extensions", "restart agent", "open /usr/bin/firefox"}},
        {false, false, false, true,  {"ask extensions", "restart agent", "open "}}, // Safari, null path
    };
    // clang-format on
    for (const auto& c : cases) {
        m_ui.Log.clear();
        m_integration.Log.clear();
        WriteSettingString(siLocation, QString(), true);
        m_ui.WelcomeVault = m_vault;
        m_integration.Chrome = c.chrome;
        m_integration.ChromeExtension = c.chromeExtension;
        m_integration.Firefox = c.firefox;
        m_ui.YesToExtensions = c.yes;
        Run();
        QStringList ui = m_ui.Log;
        // The wizard must be the first entry and the main window the last. Taking both off leaves
        // only the offer to compare.
        ASSERT_EQ(ui.takeFirst(), QStringLiteral("welcome"));
        ASSERT_EQ(ui.takeLast(), QStringLiteral("main ") + m_vault);
        EXPECT_EQ(ui + m_integration.Log, c.offered) << c.chrome << c.chromeExtension << c.firefox;
    }
}

// Chrome lacks the extension here, as in the first case above, so only the skipped wizard explains
// why nothing is offered.
TEST_F(StartupTest, NoOfferWithoutTheWelcomeWizard)
{
    WriteSettingString(siLocation, m_vault, true);
    m_integration.Chrome = true;
    Run();
    EXPECT_EQ(Log(), QStringList{QStringLiteral("main ") + m_vault});
}

// The renewal is offered from version 16 on. Text that gives no number counts as 16, and an empty
// version leads to the offer as well.
TEST_F(StartupTest, OldChromeExtensionRenewalByVersion)
{
    // clang-format off
    const struct { QString version; bool offered; } cases[] = {
        {QStringLiteral("1."),    true},   // no integer: counts as 16
        {QStringLiteral("15"),    false},
        {QStringLiteral("16.0"),  true},
        {QStringLiteral("9"),     false},
        {QString(),               true},
    };
    // clang-format on
    for (const auto& c : cases) {
        m_ui.Log.clear();
        m_integration.Log.clear();
        WriteSettingString(siLocation, m_vault, true);
        m_integration.Chrome = true;
        m_integration.ChromeExtension = true;
        m_integration.OldChrome = true;
        m_integration.ChromeVersion = c.version;
        Run();
        const QStringList renewal{QStringLiteral("question 5"), QStringLiteral("main ") + m_vault,
                                  QStringLiteral("remove old chrome"), QStringLiteral("restart agent"),
                                  QStringLiteral("open /opt/chrome")};
        EXPECT_EQ(Log(), c.offered ? renewal : QStringList{QStringLiteral("main ") + m_vault})
            << c.version.toStdString();
    }
}

TEST_F(StartupTest, RunningChromeIsWaitedForOrGivenUp)
{
    WriteSettingString(siLocation, m_vault, true);
    m_integration.Chrome = m_integration.ChromeExtension = m_integration.OldChrome = true;
    // Chrome is found running twice. The single Retry is used up by the first box, so the second
    // is cancelled: the main window still opens, but the old extension stays.
    m_integration.ChromeRuns = 2;
    m_ui.RetryAnswers = 1; // Retry once, then Cancel while Chrome still runs
    Run();
    EXPECT_EQ(Log(), (QStringList{"question 5", "retry Google Chrome", "retry Google Chrome",
                                  QStringLiteral("main ") + m_vault}));

    m_ui.Log.clear();
    // Now Chrome is gone at the second look, so one Retry is enough and the renewal runs to its
    // end.
    m_integration.ChromeRuns = 1;
    m_ui.RetryAnswers = 1;
    Run();
    EXPECT_EQ(Log(), (QStringList{"question 5", "retry Google Chrome", QStringLiteral("main ") + m_vault,
                                  "remove old chrome", "restart agent", "open /opt/chrome"}));
}

// Only the first two characters are read, so "120.0.1" gives 12. The second argument is returned
// when they form no integer, as with "1." or "x", but an empty text gives -1.
TEST(StartupVersions, ShortVersion)
{
    // clang-format off
    const struct { const char* text; int number; } cases[] = {
        {"", -1}, {"1.", 16}, {"15", 15}, {"120.0.1", 12}, {"7", 7}, {"x", 16},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(TLmStartup::ShortVersion(QString::fromLatin1(c.text), 16), c.number) << c.text;
}

} // namespace
} // namespace lm
