// The main program's start-up, from the component check to the main window's message loop:
// single instance, the hand-over of a second start, the choice of the vault (command line,
// Dropbox, welcome wizard), the browser-extension offers. Windows, boxes and the outside world
// come in through interfaces, so that every road can be driven with fakes.
#pragma once

#include "foundation/uConstants.h"
#include "platform/vcl/VclForm.h"
#include "shell/uCommandLine.h"
#include "shell/uIntegrationApi.h"

#include <QString>

namespace lm {

// The maker's browser-extensions page, opened in the browser after an extension offer.
namespace startup_parts {
inline constexpr TBuiltInStringSetting ExtensionsPage{"BrowserExtensionsPage",
                                                      "https://www.tervalon.com/browsers/index.html"};
} // namespace startup_parts

// The don't-ask-again questions of the old-extension renewal.
inline constexpr int MsgChromeJSE = 5;
inline constexpr int MsgFirefoxJSE = 6;

// The windows and boxes of start-up.
class ILmStartupUi
{
  public:
    virtual ~ILmStartupUi() = default;
    // "Oops! An error has occurred." with the error icon.
    virtual void ShowMissingComponents() = 0;
    // TFrmDropboxDetected, modal: mrYes, mrNo or mrCancel.
    virtual TModalResult ShowDropboxPrompt() = 0;
    // TFrmLmWelcome, modal: mrOk when a vault was made or chosen.
    virtual TModalResult RunWelcomeWizard() = 0;
    // "Would you like to install Lockmere browser extensions now?", Yes or No.
    virtual bool AskYesNo(const QString& text) = 0;
    // A don't-ask-again question; 1 for Yes.
    virtual int AskAgainQuestion(int id) = 0;
    // Lets the events run until no question window is left.
    virtual void WaitForQuestionWindows() = 0;
    // A warning with Retry and Cancel; true for Retry.
    virtual bool AskRetry(const QString& text) = 0;
    // Creates the main window and runs the message loop until it ends.
    virtual int RunMainWindow() = 0;
};

// What start-up needs of the process and the session.
class ILmStartupSystem
{
  public:
    virtual ~ILmStartupSystem() = default;
    // The script engine and the crypto library load and work.
    virtual bool AreComponentsPresent() = 0;
    // Takes LockmereMutex; true when no other instance held it.
    virtual bool TakeInstanceLock() = 0;
    virtual void ReleaseInstanceLock() = 0;
    virtual void HandOver(quint8 kind, const ISecureStringW& argument) = 0;
    virtual bool FileExists(const QString& path) = 0;
};

class TLmStartup
{
  public:
    TLmStartup(const TLmCommandLine& commandLine, ILmStartupUi& ui, ILmStartupSystem& system,
               IShellIntegration& integration);
    // The exit code of the process.
    int Run();

    // The browser-extension question; on Yes the agent is restarted first.
    bool AskInstallBrowserExtensions();
    // The Chrome or Firefox version cut to its first two characters as an integer; a text that
    // is no integer counts as `notANumber`, an empty one as -1.
    static int ShortVersion(const QString& version, int notANumber);

  private:
    // False when the program is to end without a main window.
    bool ChooseVault();
    bool OfferDropboxVault();
    void OfferBrowserExtensions();
    void RenewOldExtensions();
    void RenewOldChromeExtension();
    void RenewOldFirefoxAddon();
    bool WaitUntilClosed(bool (IShellIntegration::*isRunning)(), const QString& text);
    void OpenExtensionsPage(const QString& program, const QString& prefix = {});

    const TLmCommandLine& m_commandLine;
    ILmStartupUi& m_ui;
    ILmStartupSystem& m_system;
    IShellIntegration& m_integration;
};

// The classes and properties the translation keeps as they are: the web-browser control and
// the page captions of paged controls.
void SetTranslationIgnores();

} // namespace lm
