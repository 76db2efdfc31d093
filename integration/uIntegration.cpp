/*
 * Holds the TLmIntegration members that need the agent and Dropbox headers or the auto-lock
 * watcher, and installs the object as the shell's integration. Most calls pass straight to a
 * function of the same name. The auto-lock setters create and own the watcher through
 * OwnedAutoLock, while the idle and suspend controls act only on a current one.
 */
#include "integration/uIntegration.h"

#include "foundation/uDropbox.h"
#include "integration/uAgentProcs.h"
#include "integration/uDropbox.h"
#include "shell/uExceptionLog.h"

#include <QCoreApplication>

namespace lm {

bool TLmIntegration::IsDropboxVault(const QString& vaultFolder) const
{
    return IsDropboxVaultFolder(vaultFolder);
}

bool TLmIntegration::RestartAgent()
{
    // The lm:: is needed: the bare name would find this member and call itself without end. The
    // same holds for the forwards below.
    return lm::RestartAgent();
}

bool TLmIntegration::IsAgentInRunKey()
{
    return lm::IsAgentInRunKey();
}

bool TLmIntegration::AddAgentToRunKey()
{
    return lm::AddAgentToRunKey();
}

bool TLmIntegration::InstallAgent()
{
    return lm::InstallAgent();
}

bool TLmIntegration::DropboxHasUsableVault()
{
    return lm::DropboxHasUsableVault();
}

QString TLmIntegration::FindDropboxVault(bool ask)
{
    return lm::FindDropboxVault(ask);
}

void TLmIntegration::WriteDropboxVaultPointer(const QString& vaultPath)
{
    lm::WriteDropboxVaultPointer(vaultPath);
}

namespace {

// A plain function because qAddPostRoutine takes no captures. The cast on a pointer gives null,
// not an exception, when another integration is installed.
void ReleaseInstalledAutoLock()
{
    if (auto* installed = dynamic_cast<TLmIntegration*>(&ShellIntegration()))
        installed->ReleaseAutoLock();
}

} // namespace

ILmAutoLock& TLmIntegration::OwnedAutoLock()
{
    // Created on the first setter call, whichever setter that is.
    if (!m_autoLock) {
        m_autoLock = GetAutoLock();
        // Its timer and bus connections end with the application, not after it.
        if (QCoreApplication::instance())
            qAddPostRoutine(&ReleaseInstalledAutoLock);
    }
    return *m_autoLock;
}

void TLmIntegration::SetAutoLockHandler(std::function<void()> handler)
{
    // An empty handler is passed on as null: wrapped in the lambda it would look set and throw
    // when called.
    if (handler)
        OwnedAutoLock().SetLockHandler([handler = std::move(handler)](ILmAutoLock&) { handler(); });
    else
        OwnedAutoLock().SetLockHandler(nullptr);
}

void TLmIntegration::SetAutoLockThresholdMinutes(qint64 minutes)
{
    OwnedAutoLock().SetThresholdMinutes(minutes);
}

void TLmIntegration::SetAutoLockTriggerFlags(int flags)
{
    // Unknown bits are masked off before the value is narrowed to eight bits.
    OwnedAutoLock().SetTriggerFlags(quint8(flags & (alIdleTime | alScreenSaver | alSessionLock)));
}

int TLmIntegration::GetAutoLockFlags(bool useCache)
{
    return lm::GetAutoLockFlags(useCache);
}

// The controls act on the watcher its owner holds; without one there is nothing to control.
void TLmIntegration::ResetIdle()
{
    if (const auto autoLock = CurrentAutoLock())
        autoLock->ResetIdle();
}

void TLmIntegration::Suspend()
{
    if (const auto autoLock = CurrentAutoLock())
        autoLock->Suspend();
}

void TLmIntegration::Resume()
{
    if (const auto autoLock = CurrentAutoLock())
        autoLock->Resume();
}

bool TLmIntegration::IsSuspended()
{
    const auto autoLock = CurrentAutoLock();
    // Without a watcher the answer is false.
    return autoLock && autoLock->IsSuspended();
}

namespace {

QList<TFirefoxPrefsFile> FirefoxPrefsFiles()
{
    QList<TFirefoxPrefsFile> files;
    for (const TBrowserListLine& line : GetFirefoxPrefsFiles())
        files.append({line.Name, line.Value});
    return files;
}

// The diagnostics report's browser rows come from the services just installed.
void InstallDiagnosticsHooks()
{
    // The lambdas look up ShellIntegration() when called, so they reach whichever integration is
    // installed at that moment.
    TDiagnosticsHooks hooks;
    hooks.BrowserDiagnostics = [](QStringList& rows) { ShellIntegration().AddBrowserDiagnostics(rows); };
    hooks.IsNativeMessagingHostRegistered = [] {
        return ShellIntegration().IsNativeMessagingHostRegistered();
    };
    hooks.ListFirefoxAddons = [] { return ShellIntegration().ListFirefoxAddons(); };
    hooks.GetFirefoxPrefsFiles = &FirefoxPrefsFiles;
    hooks.ListChromeExtensions = [] { return ShellIntegration().ListChromeExtensions(); };
    SetDiagnosticsHooks(std::move(hooks));
}

} // namespace

void InstallIntegrationServices(TProgramRole role)
{
    SetShellIntegration(std::make_unique<TLmIntegration>(role));
    InstallDiagnosticsHooks();
}

} // namespace lm
