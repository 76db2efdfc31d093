// The shell's browser, old-extension and Internet Explorer helper services over the browser
// queries of this room. The composed integration service hands these calls on to them.
#pragma once

#include "integration/uBrowsers.h"
#include "shell/uIntegrationApi.h"

namespace lm {

// A warning with Retry and Cancel; true for Retry.
bool AskRetryCancel(const QString& message);

class TLmBrowserServices : public ILmBrowsers
{
  public:
    bool IsChromeInstalled() override;
    bool IsChromeExtension3Installed() override;
    bool IsChromeExtension4Installed() override;
    bool IsChromeRunning() override;
    QString GetChromeVersion() override;
    bool IsFirefoxFound() override;
    QString GetFirefoxPath() override;
    QString GetFirefoxVersion() override;
    bool IsFirefoxAddonInstalled(int generation) override;
    bool IsFirefoxRunning() override;
    bool IsSafariInstalled() override;
    bool IsSafariExtension3Installed() override;
    bool IsSafariExtension4Installed() override;
    QString GetSafariPath() override;
    QString GetSafariExtensionVersion(int generation) override;
    // Only an absolute program path is started, with its arguments and never through a shell.
    void OpenBrowser(const QString& program, const QStringList& arguments) override;
    bool ListInstalledBrowsers(QStringList& list) override;
    int GetBrowserLaunchFlags() override;
    void AddBrowserDiagnostics(QStringList& list) override;
    QString ListChromeExtensions() override;
    QString ListFirefoxAddons() override;
};

class TLmOldExtensionServices : public ILmOldExtensions
{
  public:
    explicit TLmOldExtensionServices(TRetryPrompt prompt = AskRetryCancel);
    bool IsOldChromeExtensionInstalled() override;
    bool RemoveOldChromeExtension() override;
    bool IsOldFirefoxAddonInstalled() override;
    bool RemoveOldFirefoxAddon() override;

  private:
    TRetryPrompt m_prompt;
};

class TLmIEHelperServices : public ILmIEHelper
{
  public:
    // Registers, or removes both the older and the current helper; true when the helper's
    // registration is then as asked.
    bool RegisterIEHelper(bool on) override;
};

} // namespace lm
