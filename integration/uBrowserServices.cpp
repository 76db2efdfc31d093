/*
 * Passes the shell's calls about browsers, old extensions and the Internet Explorer helper on to
 * the free functions that do the work. Most methods are a single call under the same name. The
 * removals of old extensions also hand over a prompt, held by their service object, which is asked
 * while the browser still runs.
 */
#include "integration/uBrowserServices.h"

#include "integration/uBrowserChrome.h"
#include "integration/uBrowserEnv.h"
#include "integration/uBrowserFirefox.h"
#include "integration/uBrowserInfo.h"
#include "integration/uBrowserSafari.h"
#include "integration/uIEHelper.h"
#include "platform/vcl/VclModal.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>

namespace lm {

// Any outcome but Retry, closing the box included, gives false, which the removal loops take as
// giving up. It shows a modal window, so it belongs on the main thread.
bool AskRetryCancel(const QString& message)
{
    return ModalMessage(TLoopSite::BrowserRetry, QApplication::activeWindow(), QMessageBox::Warning,
                        QApplication::applicationDisplayName(), message,
                        QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::Retry) == QMessageBox::Retry;
}

bool TLmBrowserServices::IsChromeInstalled()
{
    // The lm:: prefix is needed here and in the methods below: the bare name would find the member
    // itself, which would then call itself without end.
    return lm::IsChromeInstalled();
}

bool TLmBrowserServices::IsChromeExtension3Installed()
{
    return lm::IsChromeExtension3Installed();
}

bool TLmBrowserServices::IsChromeExtension4Installed()
{
    return lm::IsChromeExtension4Installed();
}

bool TLmBrowserServices::IsChromeRunning()
{
    return lm::IsChromeRunning();
}

QString TLmBrowserServices::GetChromeVersion()
{
    return lm::GetChromeVersion();
}

bool TLmBrowserServices::IsFirefoxFound()
{
    return lm::IsFirefoxFound();
}

QString TLmBrowserServices::GetFirefoxPath()
{
    return lm::GetFirefoxPath();
}

QString TLmBrowserServices::GetFirefoxVersion()
{
    return lm::GetFirefoxVersion();
}

bool TLmBrowserServices::IsFirefoxAddonInstalled(int generation)
{
    return lm::IsFirefoxAddonInstalled(generation);
}

bool TLmBrowserServices::IsFirefoxRunning()
{
    return lm::IsFirefoxRunning();
}

bool TLmBrowserServices::IsSafariInstalled()
{
    return lm::IsSafariInstalled();
}

bool TLmBrowserServices::IsSafariExtension3Installed()
{
    return lm::IsSafariExtension3Installed();
}

bool TLmBrowserServices::IsSafariExtension4Installed()
{
    return lm::IsSafariExtension4Installed();
}

QString TLmBrowserServices::GetSafariPath()
{
    return lm::GetSafariPath();
}

QString TLmBrowserServices::GetSafariExtensionVersion(int generation)
{
    return lm::GetSafariExtensionVersion(generation);
}

void TLmBrowserServices::OpenBrowser(const QString& program, const QStringList& arguments)
{
    const auto& start = BrowserEnv().StartProgram;
    // A relative name or an unset StartProgram makes the call do nothing, and the caller gets no
    // sign of it.
    if (QDir::isAbsolutePath(program) && start)
        start(program, arguments);
}

bool TLmBrowserServices::ListInstalledBrowsers(QStringList& list)
{
    return lm::ListInstalledBrowsers(&list);
}

int TLmBrowserServices::GetBrowserLaunchFlags()
{
    return lm::GetBrowserLaunchFlags();
}

void TLmBrowserServices::AddBrowserDiagnostics(QStringList& list)
{
    lm::AddBrowserDiagnostics(&list);
}

QString TLmBrowserServices::ListChromeExtensions()
{
    return lm::ListChromeExtensions();
}

QString TLmBrowserServices::ListFirefoxAddons()
{
    return lm::ListFirefoxAddons();
}

// An empty prompt is allowed: a removal then gives up at once when it finds the browser running.
TLmOldExtensionServices::TLmOldExtensionServices(TRetryPrompt prompt) : m_prompt(std::move(prompt)) {}

bool TLmOldExtensionServices::IsOldChromeExtensionInstalled()
{
    return lm::IsOldChromeExtensionInstalled();
}

bool TLmOldExtensionServices::RemoveOldChromeExtension()
{
    return lm::RemoveOldChromeExtension(m_prompt);
}

bool TLmOldExtensionServices::IsOldFirefoxAddonInstalled()
{
    return lm::IsOldFirefoxAddonInstalled();
}

bool TLmOldExtensionServices::RemoveOldFirefoxAddon()
{
    return lm::RemoveOldFirefoxAddon(m_prompt);
}

bool TLmIEHelperServices::RegisterIEHelper(bool on)
{
    if (on) {
        lm::RegisterIEHelper();
    } else {
        // Both numbers are taken off, whichever was registered. The calls' results are not used,
        // as the check below decides, so switching off when nothing is registered gives true.
        lm::UnregisterIEHelper(0);
        lm::UnregisterIEHelper(1);
    }
    // The registry's answer, not this interface's own (which answers for the window).
    return lm::IsIEHelperRegistered() == on;
}

} // namespace lm
