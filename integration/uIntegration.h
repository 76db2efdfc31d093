// The integration services the programs install: the real operations behind the shell's
// service interfaces and the foundation's, each program stating its role.
#pragma once

#include "integration/fImportReport.h"
#include "integration/fWiFiSync.h"
#include "integration/uAutoLock.h"
#include "integration/uBackupService.h"
#include "integration/uBonjour.h"
#include "integration/uBrowserChrome.h"
#include "integration/uBrowserFirefox.h"
#include "integration/uBrowserInfo.h"
#include "integration/uBrowserServices.h"
#include "integration/uBrowsers.h"
#include "integration/uCreateThumb.h"
#include "integration/uExport.h"
#include "integration/uIEHelper.h"
#include "integration/uImportSource.h"
#include "integration/uNativeMessaging.h"
#include "integration/uOpera.h"
#include "integration/uSecureDesktop.h"
#include "integration/uWebUpdate.h"
#include "shell/uIntegrationApi.h"

namespace lm {

// Chosen once by each program when it calls InstallIntegrationServices; in this class only
// IsAgentProcess depends on it.
enum class TProgramRole { MainProgram, Agent };

// Overrides the shell's null integration with working services. A call goes either to a member
// service, which lives as long as this object, or to a free function of namespace lm. Where the
// free function has the method's own name the lm:: must stay, since the bare name would find the
// member instead.
class TLmIntegration : public TNullShellIntegration
{
  public:
    // The role is fixed here; there is no setter, so IsAgentProcess gives the same answer for the
    // object's whole life.
    explicit TLmIntegration(TProgramRole role) : m_role(role) {}

    bool IsAgentProcess() const override { return m_role == TProgramRole::Agent; }
    bool IsDropboxVault(const QString& vaultFolder) const override;
    // `done` is taken by value and moved on, so whatever the callback has captured is handed over
    // without another copy.
    std::shared_ptr<IThumbDownload> StartThumbDownload(const QByteArray& urlUtf8, const QString& iconFile,
                                                       TThumbDownloadDone done, qint64 recordAge) override
    {
        return StartThumbDownloadService(urlUtf8, iconFile, std::move(done), recordAge);
    }

    int GetUpdateIntervalDays(bool forced, int interval) override
    {
        return lm::GetUpdateIntervalDays(forced, interval);
    }
    // The user's command asks with progress and hears every answer, "nothing newer" too; the
    // automatic check shows only an offer. Both show the progress window.
    bool CheckForUpdate(QWidget* owner, bool allowBetas, bool withProgress) override
    {
        return RunUpdateCheck(owner, allowBetas, withProgress);
    }

    // Defined in the .cpp, which alone of the two includes uAgentProcs.h; users of this header do
    // not depend on it.
    bool RestartAgent() override;
    bool IsAgentInRunKey() override;
    bool AddAgentToRunKey() override;
    bool InstallAgent() override;

    // Also kept in the .cpp, together with the Dropbox headers.
    bool DropboxHasUsableVault() override;
    QString FindDropboxVault(bool ask) override;
    void WriteDropboxVaultPointer(const QString& vaultPath) override;

    // The three setters create the watcher if there is none yet, so they may come in any order,
    // and even passing an empty handler brings it into being.
    void SetAutoLockHandler(std::function<void()> handler) override;
    void SetAutoLockThresholdMinutes(qint64 minutes) override;
    // Bits other than idle time, screen saver and session lock are dropped.
    void SetAutoLockTriggerFlags(int flags) override;
    // Asks the free function and not the watcher, so reading the flags never creates one.
    int GetAutoLockFlags(bool useCache) override;
    // From here to IsSuspended the calls use the current watcher and do nothing without one. A
    // Suspend made before any setter has created the watcher is therefore not remembered for
    // later.
    void ResetIdle() override;
    void Suspend() override;
    void Resume() override;
    bool IsSuspended() override;

    // The backup questions and the starts below go to the same m_backup, so IsBackupRunning is
    // answered by the object that was told to start.
    bool IsBackupDue() override { return m_backup.IsBackupDue(); }
    bool IsBackupRunning() override { return m_backup.IsBackupRunning(); }
    QString CheckBackupTarget(const QString& folder) override { return m_backup.CheckBackupTarget(folder); }
    bool StartBackup(TKeychain& vault) override { return m_backup.StartBackup(vault); }
    bool StartManualBackup(QWidget* owner, TKeychain& vault, TBackupResult done) override
    {
        return m_backup.StartManualBackup(owner, vault, std::move(done));
    }
    bool RunBackupAndWait(TKeychain& vault) override { return m_backup.RunBackupAndWait(vault); }
    // Restoring does not pass through m_backup: this call and the two after it are free functions.
    bool ShowRestoreBackup(QWidget* owner) override { return lm::ShowRestoreBackup(owner); }
    // `choice` is the result: it is passed on by non-const reference for the function to fill, and
    // UnpackRestore then takes it as const. So this call comes first, and its return value is to
    // be checked before the choice is used.
    bool ChooseRestore(QWidget* owner, TLmRestoreChoice& choice) override
    {
        return lm::ChooseRestore(owner, choice);
    }
    bool UnpackRestore(QWidget* owner, const TLmRestoreChoice& choice) override
    {
        return lm::UnpackRestore(owner, choice);
    }
    bool ShowWiFiSync(QWidget* owner, TKeychain& vault) override { return lm::ShowWiFiSync(owner, vault); }
    // Reaches the same function name as ShowWiFiSync above; the third argument selects the
    // overload that is given the caller's `log` list.
    bool ShowWiFiSyncLog(QWidget* owner, TKeychain& vault, QStringList& log) override
    {
        return lm::ShowWiFiSync(owner, vault, log);
    }
    bool IsMdnsDaemonRunning() override { return lm::IsMdnsDaemonRunning(); }
    QStringList ImportFilters() override { return ImportFiltersForDialog(); }
    // The result may be null, also when the user merely cancels, so the caller must test it before
    // asking for records. Ownership passes to the caller.
    std::unique_ptr<ILmImportSource> OpenImport(QWidget* owner, const QString& file, int filterIndex) override
    {
        return OpenImportSource(owner, file, filterIndex);
    }
    void ShowImportReport(QWidget* owner, int imported, const QStringList& skipped,
                          const QStringList& changed) override
    {
        lm::ShowImportReport(owner, imported, skipped, changed);
    }
    // Acts through free functions and takes no download handle, so it is not tied to one pointer
    // returned by StartThumbDownload.
    void SuspendThumbDownloads() override { lm::SuspendThumbDownloads(); }
    void ResumeThumbDownloads() override { lm::ResumeThumbDownloads(); }
    bool ShowExport(QWidget* owner, TKeychain& vault, const QList<QByteArray>& selected, int logins) override
    {
        return lm::ShowExport(owner, vault, selected, logins);
    }

    // The login and the prompt run through the one m_secureDesktop, and their result is an
    // ISecureStringW, not a QString; a caller that turns it into an ordinary string gives up that
    // type's handling.
    ISecureStringW RunSecureDesktopLogin(const QString& vaultPath) override
    {
        return m_secureDesktop.RunSecureDesktopLogin(vaultPath);
    }
    ISecureStringW RunSecureDesktopPrompt(const QString& label) override
    {
        return m_secureDesktop.RunSecureDesktopPrompt(label);
    }
    bool HasSecureDesktop() const override { return m_secureDesktop.HasSecureDesktop(); }
    // Asks the free function, unlike HasSecureDesktop, which asks the member service.
    bool IsSecureDesktopShowing() const override { return lm::IsSecureDesktopShowing(); }

    // The browser queries are split: those on m_browsers share that service object, those with
    // lm:: are free functions. A change to one kind does not reach the other by itself, as with
    // the Safari extension's version below, which comes from the service while Chrome's does not.
    bool IsChromeInstalled() override { return m_browsers.IsChromeInstalled(); }
    bool IsChromeExtension3Installed() override { return m_browsers.IsChromeExtension3Installed(); }
    bool IsChromeExtension4Installed() override { return m_browsers.IsChromeExtension4Installed(); }
    bool IsChromeRunning() override { return m_browsers.IsChromeRunning(); }
    QString GetChromeVersion() override { return m_browsers.GetChromeVersion(); }
    bool IsFirefoxFound() override { return m_browsers.IsFirefoxFound(); }
    QString GetFirefoxPath() override { return m_browsers.GetFirefoxPath(); }
    QString GetFirefoxVersion() override { return m_browsers.GetFirefoxVersion(); }
    // Takes no profile; IsFirefoxAddonInstalledIn below is the question for a single one.
    bool IsFirefoxAddonInstalled(int generation) override
    {
        return m_browsers.IsFirefoxAddonInstalled(generation);
    }
    bool IsFirefoxRunning() override { return m_browsers.IsFirefoxRunning(); }
    bool IsSafariInstalled() override { return m_browsers.IsSafariInstalled(); }
    bool IsSafariExtension3Installed() override { return m_browsers.IsSafariExtension3Installed(); }
    bool IsSafariExtension4Installed() override { return m_browsers.IsSafariExtension4Installed(); }
    QString GetSafariPath() override { return m_browsers.GetSafariPath(); }
    QString GetFirefoxAddonVersion(int generation) override { return lm::GetFirefoxAddonVersion(generation); }
    QString GetChromeExtensionVersion(int generation) override
    {
        return lm::GetChromeExtensionVersion(generation);
    }
    QString GetSafariExtensionVersion(int generation) override
    {
        return m_browsers.GetSafariExtensionVersion(generation);
    }
    void OpenBrowser(const QString& program, const QStringList& arguments) override
    {
        m_browsers.OpenBrowser(program, arguments);
    }
    bool ListInstalledBrowsers(QStringList& list) override { return m_browsers.ListInstalledBrowsers(list); }
    int GetBrowserLaunchFlags() override { return m_browsers.GetBrowserLaunchFlags(); }
    QString GetDefaultBrowserPath() override { return lm::GetDefaultBrowserPath(); }
    bool EnsureBrowserRunning(int flags, const QString& browserPath) override
    {
        return lm::EnsureBrowserRunning(flags, browserPath);
    }
    // Only the major version is the caller's to choose; the other two arguments are fixed at 0 and
    // false.
    bool IsFirefoxInstalled(int minimumMajor) override
    {
        return lm::IsFirefoxInstalled(minimumMajor, 0, false);
    }
    // The browser code's list is converted by ProfileLines, so the shell needs to know only its
    // own TProfileLine.
    QList<TProfileLine> GetFirefoxProfiles() override { return ProfileLines(lm::GetFirefoxProfiles()); }
    bool IsFirefoxAddonInstalledIn(int generation, const QString& profile) override
    {
        return lm::IsFirefoxAddonInstalled(generation, profile);
    }
    bool SetFirefoxAppPath(const QString& path) override { return lm::SetFirefoxAppPath(path); }
    QList<TProfileLine> GetChromeProfiles() override { return ProfileLines(lm::GetChromeProfiles()); }
    bool SetChromeLastUsedProfile(const QString& folder) override
    {
        return lm::SetChromeLastUsedProfile(folder);
    }
    // Callers pass the profile's folder as in the neighbouring calls, but this function is given a
    // profile path, so GetChromeProfilePath converts it first. Passing the folder straight through
    // would compile just as well.
    bool ChromeProfileHasExtension(int generation, const QString& folder) override
    {
        return lm::ChromeProfileHasExtension(generation, GetChromeProfilePath(folder));
    }
    QStringList FindChromeExtensionIds(const QString& folder, const QString& text, int generation) override
    {
        return lm::FindChromeExtensionIds(folder, text, generation);
    }
    bool RemoveChromeExtensionFromPreferences(const QString& folder, const QString& id) override
    {
        return lm::RemoveChromeExtensionFromPreferences(folder, id);
    }
    bool IsChromeProfileInUse(const QString& folder) override { return lm::IsChromeProfileInUse(folder); }
    // The Opera calls are static members of TOpera, so this class holds no object for them.
    bool IsOperaInstalled() override { return TOpera::IsInstalled(); }
    QString GetOperaPath() override { return TOpera::GetExePath(); }
    QString GetOperaVersion() override { return TOpera::GetVersion(); }
    bool IsOperaExtensionInstalled() override { return TOpera::IsExtensionInstalled(); }
    QString GetOperaExtensionVersion() override { return TOpera::GetExtensionVersion(); }
    void AddBrowserDiagnostics(QStringList& list) override { m_browsers.AddBrowserDiagnostics(list); }
    QString ListChromeExtensions() override { return m_browsers.ListChromeExtensions(); }
    QString ListFirefoxAddons() override { return m_browsers.ListFirefoxAddons(); }

    // Checks and removals of the old extensions have a service of their own, apart from the
    // generation-numbered queries above.
    bool IsOldChromeExtensionInstalled() override { return m_oldExtensions.IsOldChromeExtensionInstalled(); }
    bool RemoveOldChromeExtension() override { return m_oldExtensions.RemoveOldChromeExtension(); }
    bool IsOldFirefoxAddonInstalled() override { return m_oldExtensions.IsOldFirefoxAddonInstalled(); }
    bool RemoveOldFirefoxAddon() override { return m_oldExtensions.RemoveOldFirefoxAddon(); }

    // Registering goes through m_ieHelper, while the three queries after it ask free functions and
    // need no state from here.
    bool RegisterIEHelper(bool on) override { return m_ieHelper.RegisterIEHelper(on); }
    bool IsIEInstalled(int minimumMajor) override { return lm::IsIEInstalled(minimumMajor); }
    QString GetIEVersion() override { return lm::GetIEVersion(); }
    bool IsIEHelperRegistered() override { return lm::IsIEHelperRegistered(); }

    bool IsNativeMessagingHostRegistered() override
    {
        return TNativeMessaging::IsNativeMessagingHostRegistered();
    }
    void SetNativeMessagingHostRegistered(bool on) override
    {
        TNativeMessaging::SetNativeMessagingHostRegistered(on);
    }

    // Lets the watcher go while the application still exists.
    void ReleaseAutoLock() { m_autoLock.reset(); }

  private:
    // Creates the watcher at need, so the reference is always valid on return. It should not be
    // kept: ReleaseAutoLock may drop the last owner, and a call after that creates a new watcher.
    ILmAutoLock& OwnedAutoLock();
    // Copies name, value and flag line by line in the order given; an empty list gives an empty
    // result. The values are set by position, so the order of TProfileLine's fields matters.
    static QList<TProfileLine> ProfileLines(const TBrowserList& list)
    {
        QList<TProfileLine> lines;
        for (const TBrowserListLine& line : list)
            lines << TProfileLine{line.Name, line.Value, line.Flag};
        return lines;
    }

    // Set by the constructor and only read afterwards.
    TProgramRole m_role;
    // The services are held by value and end with this object. Members are destroyed in reverse
    // order, so m_autoLock, declared last, lets go of its watcher before any service is gone.
    TLmBackupService m_backup;
    TSecureDesktopService m_secureDesktop;
    TLmBrowserServices m_browsers;
    TLmOldExtensionServices m_oldExtensions;
    TLmIEHelperServices m_ieHelper;
    // The main window's reference, which keeps the process's watcher alive.
    std::shared_ptr<ILmAutoLock> m_autoLock;
};

// Installs the services for a program of this role.
void InstallIntegrationServices(TProgramRole role);

} // namespace lm
