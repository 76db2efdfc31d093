/*
 * Takes the program from its first checks to the main window. Run tests the components, settles
 * which instance goes on, has a vault chosen, renews old browser extensions and only then opens
 * the main window. The steps share the stored vault location: the command line, the Dropbox offer
 * and the wizard come before the main window, and the location is read afresh after the first two.
 * Questions and outside effects go through the three interfaces.
 */
#include "shell/uStartup.h"

#include "foundation/uSettings.h"
#include "foundation/uTranslate.h"
#include "platform/vcl/VclTranslate.h"
#include "shell/uVaultCommands.h"
#include "vault/uVaultFolder.h"

namespace lm {

namespace {

const char kAskExtensions[] = LM_TR_NOOP("Would you like to install Lockmere browser extensions now?");
// The paragraphs of the browser-running warnings, translated one by one.
const char* const kChromeRunning[] = {
    LM_TR_NOOP("Google Chrome is running."),
    LM_TR_NOOP("We cannot install our add-on while Google Chrome is running."),
    LM_TR_NOOP("Please close Google Chrome, and try again."),
};
const char* const kFirefoxRunning[] = {
    LM_TR_NOOP("Mozilla Firefox is running."),
    LM_TR_NOOP("We cannot install our add-on while Mozilla Firefox is running."),
    LM_TR_NOOP("Please close Mozilla Firefox, and try again."),
};

// Each paragraph is translated by itself and the results are joined with a blank line between
// them, so the array's order is the order on screen.
template <size_t N> QString Paragraphs(const char* const (&texts)[N])
{
    QStringList translated;
    for (const char* text : texts)
        translated << Translate(text);
    return translated.join(QStringLiteral("\r\n\r\n"));
}

// Only the missing state counts. A folder that is there but not usable gives false, so the Dropbox
// offer goes on to its prompt conditions instead of switching the location unasked.
bool IsVaultMissing(const QString& path)
{
    return CheckVaultFolder(path, false) == vcsMissing;
}

} // namespace

TLmStartup::TLmStartup(const TLmCommandLine& commandLine, ILmStartupUi& ui, ILmStartupSystem& system,
                       IShellIntegration& integration)
    : m_commandLine(commandLine), m_ui(ui), m_system(system), m_integration(integration)
{
}

int TLmStartup::Run()
{
    // This comes before the lock, so a start without its components ends without disturbing a
    // running instance.
    if (!m_system.AreComponentsPresent()) {
        m_ui.ShowMissingComponents();
        return 0;
    }
    // The lock is tried even on a restart, because it stands first in the expression. A restart
    // goes on even when the lock is still held, instead of handing over to the instance it
    // replaces.
    const bool first = m_system.TakeInstanceLock() || m_commandLine.Restart();
    if (!first) {
        m_system.HandOver(m_commandLine.Kind(), m_commandLine.FirstArgument());
        return 0;
    }
    int code = 0;
    if (ChooseVault()) {
        // A build run in place has had no installer: the first start leaves the agent as one would.
        m_integration.InstallAgent();
        RenewOldExtensions();
        code = m_ui.RunMainWindow();
    }
    // Reached also when the user backed out of choosing a vault; the exit code is then still 0.
    m_system.ReleaseInstanceLock();
    return code;
}

bool TLmStartup::ChooseVault()
{
    // A vault on the command line is stored as the location and skips the Dropbox offer
    // altogether. Otherwise a cancelled Dropbox prompt ends the start here, before the wizard.
    if (m_commandLine.Kind() == akVault)
        WriteSettingString(siLocation, m_commandLine.FirstArgument()->View(), true);
    else if (m_integration.IsDropboxInstalled() && !OfferDropboxVault())
        return false;
    // A restore over the vault that was stopped part way is finished or undone first.
    FinishVaultReplace(ReadSettingString(siLocation));
    // The setting is read again because the steps above may have changed it.
    if (CheckVaultFolder(ReadSettingString(siLocation), false) == vcsUsable)
        return true;
    if (m_ui.RunWelcomeWizard() != mrOk)
        return false;
    // Reached only after the wizard ended with mrOk, so a start that finds a usable vault never
    // makes this offer.
    OfferBrowserExtensions();
    return true;
}

// False only when the user cancels the prompt. A missing vault is replaced by a usable Dropbox one
// without asking; an existing one is replaced only on Yes. The prompt needs three things: the
// setting allows it, Dropbox holds a usable vault, and the current vault is not already there.
bool TLmStartup::OfferDropboxVault()
{
    const QString location = ReadSettingString(siLocation);
    if (IsVaultMissing(location)) {
        if (m_integration.DropboxHasUsableVault())
            WriteSettingString(siLocation, m_integration.FindDropboxVault(true));
        return true;
    }
    if (!ReadSettingBool(siAskForDropbox) || !m_integration.DropboxHasUsableVault() ||
        m_integration.IsDropboxVault(location))
        return true;
    const TModalResult answer = m_ui.ShowDropboxPrompt();
    if (answer == mrCancel)
        return false;
    if (answer == mrYes) {
        // The search can come back empty although a vault was reported before; the stored location
        // is then kept.
        const QString vault = m_integration.FindDropboxVault(true);
        if (!vault.isEmpty())
            WriteSettingString(siLocation, vault);
    }
    return true;
}

bool TLmStartup::AskInstallBrowserExtensions()
{
    if (!m_ui.AskYesNo(Translate(kAskExtensions)))
        return false;
    m_integration.RestartAgent();
    return true;
}

void TLmStartup::OpenExtensionsPage(const QString& program, const QString& prefix)
{
    m_integration.OpenBrowser(program, {prefix + ReadBuiltInSetting(startup_parts::ExtensionsPage)});
}

// Asks about one browser at most, in the order Chrome, Firefox, Safari. A browser that already has
// extension version 3 or 4 is passed over and the next one is looked at; once a question was
// asked, the method returns even after a No.
void TLmStartup::OfferBrowserExtensions()
{
    if (m_integration.IsChromeInstalled()) {
        if (!m_integration.IsChromeExtension4Installed() && !m_integration.IsChromeExtension3Installed()) {
            if (AskInstallBrowserExtensions())
                OpenExtensionsPage(ReadSettingString(siChromeExe));
            return;
        }
    }
    if (m_integration.IsFirefoxFound() && !m_integration.IsFirefoxAddonInstalled(4) &&
        !m_integration.IsFirefoxAddonInstalled(3)) {
        if (AskInstallBrowserExtensions())
            OpenExtensionsPage(m_integration.GetFirefoxPath());
        return;
    }
    if (m_integration.IsSafariInstalled() && !m_integration.IsSafariExtension4Installed() &&
        !m_integration.IsSafariExtension3Installed()) {
        if (AskInstallBrowserExtensions())
            OpenExtensionsPage(m_integration.GetSafariPath(), QStringLiteral("-url "));
    }
}

int TLmStartup::ShortVersion(const QString& version, int notANumber)
{
    if (version.isEmpty())
        return -1;
    const QString cut = version.size() > 1 ? version.left(2) : version;
    bool ok = false;
    const int number = cut.toInt(&ok);
    return ok ? number : notANumber;
}

void TLmStartup::RenewOldExtensions()
{
    RenewOldChromeExtension();
    RenewOldFirefoxAddon();
}

// The check comes in as a member pointer so that both browsers share the loop. It is called again
// after each Retry, so true means the browser was found closed, and Cancel gives false, which
// makes the callers leave the old extension in place.
bool TLmStartup::WaitUntilClosed(bool (IShellIntegration::*isRunning)(), const QString& text)
{
    m_ui.WaitForQuestionWindows();
    while ((m_integration.*isRunning)()) {
        if (!m_ui.AskRetry(text))
            return false;
    }
    return true;
}

void TLmStartup::RenewOldChromeExtension()
{
    if (!m_integration.IsChromeInstalled() || !m_integration.IsOldChromeExtensionInstalled())
        return;
    // The fallback 16 lies just above the range refused below, so a version text that is no number
    // does not stop the renewal. Neither does an empty one, whose -1 fails the "version >= 0"
    // test.
    const int version = ShortVersion(m_integration.GetChromeVersion(), 16);
    if (version >= 0 && version <= 15)
        return;
    if (m_ui.AskAgainQuestion(MsgChromeJSE) != 1)
        return;
    if (!WaitUntilClosed(&IShellIntegration::IsChromeRunning, Paragraphs(kChromeRunning)))
        return;
    // The old extension goes only after the user agreed and the browser was closed. The agent is
    // restarted before the page opens, as with a fresh install offer.
    m_integration.RemoveOldChromeExtension();
    m_integration.RestartAgent();
    OpenExtensionsPage(ReadSettingString(siChromeExe));
}

void TLmStartup::RenewOldFirefoxAddon()
{
    const QString firefox = m_integration.GetFirefoxPath();
    if (firefox.isEmpty() || !m_system.FileExists(firefox))
        return;
    // Works as for Chrome with the limit at 10: the fallback 11 and the -1 of an empty version
    // both pass on to the check for an old add-on.
    const int version = ShortVersion(m_integration.GetFirefoxVersion(), 11);
    if ((version >= 0 && version <= 10) || !m_integration.IsOldFirefoxAddonInstalled())
        return;
    if (m_ui.AskAgainQuestion(MsgFirefoxJSE) != 1)
        return;
    if (!WaitUntilClosed(&IShellIntegration::IsFirefoxRunning, Paragraphs(kFirefoxRunning)))
        return;
    m_integration.RemoveOldFirefoxAddon();
    m_integration.RestartAgent();
    OpenExtensionsPage(firefox);
}

// The entries go into the shared global list and are matched by class name as text. The compiler
// cannot check them, so replacing one of these controls by another class means changing its string
// here too.
void SetTranslationIgnores()
{
    TTranslationIgnores& ignores = GlobalTranslationIgnores();
    // The embedded web pages keep their own texts.
    ignores.IgnoreClass("QTextBrowser");
    ignores.IgnoreClass("QWebEngineView");
    // The page captions of paged controls are names, not texts.
    ignores.IgnoreClassProperty("QStackedWidget", "windowTitle");
    ignores.IgnoreClassProperty("QTabWidget", "windowTitle");
}

} // namespace lm
