// What the shell asks of the integration services (browsers, native messaging, the agent,
// Dropbox, auto-lock, updates, old extensions, the Internet Explorer helper, Wi-Fi sync, backup,
// restore, import, icons, the secure-desktop login). The shell reaches the integration room only
// through these interfaces; until that room installs its own, the null services answer that
// nothing is installed, found or due, and that every prompt was cancelled.
#pragma once

#include "foundation/uIntegrationServices.h"
#include "foundation/uSecureString.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QWidget;

namespace lm {

class TKeychain;

// One line of a browser's profile list: Firefox name=folder, every line flagged; Chrome
// folder=display name, the last-used profile flagged.
struct TProfileLine
{
    QString Name;
    QString Value;
    int Flag = 0;
};

// Browser queries and launching.
class ILmBrowsers
{
  public:
    virtual ~ILmBrowsers() = default;
    virtual bool IsChromeInstalled() = 0;
    virtual bool IsChromeExtension3Installed() = 0;
    virtual bool IsChromeExtension4Installed() = 0;
    virtual bool IsChromeRunning() = 0;
    // The product version of the Chrome program; empty when unknown.
    virtual QString GetChromeVersion() = 0;
    virtual bool IsFirefoxFound() = 0;
    virtual QString GetFirefoxPath() = 0;
    virtual QString GetFirefoxVersion() = 0;
    // Generation 4 or 3; any profile.
    virtual bool IsFirefoxAddonInstalled(int generation) = 0;
    // A Firefox of this user runs (the "MozillaWindowClass" windows of the Windows design).
    virtual bool IsFirefoxRunning() = 0;
    virtual bool IsSafariInstalled() = 0;
    virtual bool IsSafariExtension3Installed() = 0;
    virtual bool IsSafariExtension4Installed() = 0;
    virtual QString GetSafariPath() = 0;
    virtual QString GetSafariExtensionVersion(int generation) = 0;
    // The version of the product's extension of that generation; empty when not installed.
    virtual QString GetFirefoxAddonVersion(int) { return {}; }
    virtual QString GetChromeExtensionVersion(int) { return {}; }
    // Starts the browser program with its arguments; failures are not reported.
    virtual void OpenBrowser(const QString& program, const QStringList& arguments) = 0;
    // The browser lines of the installed browsers ("name=path"); false when none.
    virtual bool ListInstalledBrowsers(QStringList& list) = 0;
    virtual int GetBrowserLaunchFlags() = 0;
    // The desktop's default web browser program; empty when unknown.
    virtual QString GetDefaultBrowserPath() { return {}; }
    // Starts the browser and waits for it when it does not run; true when it runs afterwards.
    virtual bool EnsureBrowserRunning(int, const QString&) { return false; }
    // The Preferences' browser rows: profiles, the profile-bound extension steps and the
    // program choices; the null services find nothing and change nothing.
    virtual bool IsFirefoxInstalled(int) { return false; }
    virtual QList<TProfileLine> GetFirefoxProfiles() { return {}; }
    virtual bool IsFirefoxAddonInstalledIn(int, const QString&) { return false; }
    virtual bool SetFirefoxAppPath(const QString&) { return false; }
    virtual QList<TProfileLine> GetChromeProfiles() { return {}; }
    virtual bool SetChromeLastUsedProfile(const QString&) { return false; }
    virtual bool ChromeProfileHasExtension(int, const QString&) { return false; }
    // The profile's extensions whose manifest name holds the text, of that major version.
    virtual QStringList FindChromeExtensionIds(const QString&, const QString&, int) { return {}; }
    virtual bool RemoveChromeExtensionFromPreferences(const QString&, const QString&) { return false; }
    virtual bool IsChromeProfileInUse(const QString&) { return false; }
    virtual bool IsOperaInstalled() { return false; }
    virtual QString GetOperaPath() { return {}; }
    virtual QString GetOperaVersion() { return {}; }
    virtual bool IsOperaExtensionInstalled() { return false; }
    virtual QString GetOperaExtensionVersion() { return {}; }
    // Diagnostics report blocks.
    virtual void AddBrowserDiagnostics(QStringList& list) = 0;
    virtual QString ListChromeExtensions() = 0;
    virtual QString ListFirefoxAddons() = 0;
};

class ILmNativeMessaging
{
  public:
    virtual ~ILmNativeMessaging() = default;
    virtual bool IsNativeMessagingHostRegistered() = 0;
    virtual void SetNativeMessagingHostRegistered(bool on) = 0;
};

class ILmAgentControl
{
  public:
    virtual ~ILmAgentControl() = default;
    // Closes a running agent and starts it anew; true when the start was issued.
    virtual bool RestartAgent() = 0;
    // The machine's Run key and the autostart entry start the agent of the program's folder.
    virtual bool IsAgentInRunKey() = 0;
    virtual bool AddAgentToRunKey() = 0;
    // The autostart entry where it is missing and the agent running, as an installer leaves them.
    virtual bool InstallAgent() = 0;
};

// Dropbox beyond the tests of IIntegrationServices.
class ILmDropbox
{
  public:
    virtual ~ILmDropbox() = default;
    // A vault in the Dropbox folder passes the vault check with write access.
    virtual bool DropboxHasUsableVault() = 0;
    // The vault to open from the Dropbox folder, the user picking one when `ask` allows; empty
    // when none or cancelled.
    virtual QString FindDropboxVault(bool ask) = 0;
    virtual void WriteDropboxVaultPointer(const QString& vaultPath) = 0;
};

// The per-process idle watcher's controls that the main window uses. The main window owns the
// watcher: it sets the handler once, the threshold from setting 46, and the trigger flags when
// the vault is unlocked (0 when it is locked).
class ILmAutoLockControl
{
  public:
    virtual ~ILmAutoLockControl() = default;
    virtual void SetAutoLockHandler(std::function<void()> handler) = 0;
    virtual void SetAutoLockThresholdMinutes(qint64 minutes) = 0;
    virtual void SetAutoLockTriggerFlags(int flags) = 0;
    virtual int GetAutoLockFlags(bool useCache) = 0;
    virtual void ResetIdle() = 0;
    virtual void Suspend() = 0;
    virtual void Resume() = 0;
    virtual bool IsSuspended() = 0;
};

class ILmUpdates
{
  public:
    virtual ~ILmUpdates() = default;
    virtual int GetUpdateIntervalDays(bool forced, int interval) = 0;
    // True when an update was offered.
    virtual bool CheckForUpdate(QWidget* owner, bool allowBetas, bool withProgress) = 0;
};

class ILmOldExtensions
{
  public:
    virtual ~ILmOldExtensions() = default;
    virtual bool IsOldChromeExtensionInstalled() = 0;
    virtual bool RemoveOldChromeExtension() = 0;
    virtual bool IsOldFirefoxAddonInstalled() = 0;
    virtual bool RemoveOldFirefoxAddon() = 0;
};

class ILmIEHelper
{
  public:
    virtual ~ILmIEHelper() = default;
    virtual bool RegisterIEHelper(bool on) = 0;
    // The Preferences' Internet Explorer row: the browser of that major version or later, its
    // version text, and whether the helper is registered; the null services find none.
    virtual bool IsIEInstalled(int) { return false; }
    virtual QString GetIEVersion() { return {}; }
    virtual bool IsIEHelperRegistered() { return false; }
};

// One record of an import file that is not the interchange format.
struct TLmImportLogin
{
    bool Trashed = false;
    QString Title;
    QString URL;
    QString Notes;
    TLmImportFields Fields;
    // The item's own folder first, then its parent, outward.
    QStringList Folders;
    // Full paths of the files the record names.
    QStringList Attachments;
    // What the reader's own rules changed in the record, for the report; empty when nothing.
    QString Changed;
};

// An import file opened by its reader, the column roles already chosen.
class ILmImportSource
{
  public:
    virtual ~ILmImportSource() = default;
    // Interchange files are read by the shell from their lines (InterchangeText) instead.
    virtual bool IsInterchange() const = 0;
    virtual QString FileName() const = 0;
    // The next record; false at the end.
    virtual bool ReadRecord(TLmImportLogin& record) = 0;
    // Titles of the records the reader left out.
    virtual QStringList Skipped() const = 0;
    // An interchange file's text as UTF-8, one record a line, read as its reader read it.
    virtual QByteArray InterchangeText() const { return {}; }
};

// The main window's restore: the backup file, its vault kind, the folder it unpacks to and the
// user's choice (1 over the open vault, 2 as a vault of its own).
struct TLmRestoreChoice
{
    QString File;
    int Kind = 0;
    QString Target;
    int Mode = 0;
};

// The windows of the Wi-Fi sync, restore, import and export, each shown modally; false when
// cancelled.
class ILmVaultTools
{
  public:
    virtual ~ILmVaultTools() = default;
    virtual bool ShowWiFiSync(QWidget* owner, TKeychain& vault) = 0;
    virtual bool ShowRestoreBackup(QWidget* owner) = 0;
    virtual bool ShowImport(QWidget* owner, TKeychain& vault) = 0;
    // The export window and writer for the main window's selected items; `logins` is the
    // Logins category's item count (below 0: the services count the vault's logins).
    virtual bool ShowExport(QWidget* owner, TKeychain& vault, const QList<QByteArray>& selected,
                            int logins) = 0;
    // The backup picked and the restore window's answer; false when cancelled.
    virtual bool ChooseRestore(QWidget*, TLmRestoreChoice&) { return false; }
    // Unpacks the chosen backup into its target; failures are shown to the user.
    virtual bool UnpackRestore(QWidget*, const TLmRestoreChoice&) { return false; }
    // The import dialog's filters: "All formats" first, then each reader's entry.
    virtual QStringList ImportFilters() { return {}; }
    // The reader for the file and the chosen filter (1-based), after its column dialog; nullptr
    // when no reader takes the file or the user cancelled.
    virtual std::unique_ptr<ILmImportSource> OpenImport(QWidget*, const QString&, int) { return nullptr; }
    // The report window after records were left out or changed on the way.
    virtual void ShowImportReport(QWidget*, int, const QStringList& /*skipped*/,
                                  const QStringList& /*changed*/)
    {
    }
    // Icon downloads held back while an import runs; each suspension is resumed once.
    virtual void SuspendThumbDownloads() {}
    virtual void ResumeThumbDownloads() {}
    // The Wi-Fi window, handing back its log lines.
    virtual bool ShowWiFiSyncLog(QWidget* owner, TKeychain& vault, QStringList&)
    {
        return ShowWiFiSync(owner, vault);
    }
    // The multicast DNS daemon (Avahi) runs, which the Wi-Fi sync needs.
    virtual bool IsMdnsDaemonRunning() { return false; }
};

// Called on the main thread when a backup ended, with whether its file is whole.
using TBackupResult = std::function<void(bool succeeded)>;

class ILmBackup
{
  public:
    virtual ~ILmBackup() = default;
    virtual bool IsBackupDue() = 0;
    virtual bool IsBackupRunning() = 0;
    // Empty when the target folder can take a backup, else the user's message.
    virtual QString CheckBackupTarget(const QString& folder) = 0;
    // The scheduled backup; true when it started.
    virtual bool StartBackup(TKeychain& vault) = 0;
    // The backup command's: the progress window over `owner`, `done` when it ended.
    virtual bool StartManualBackup(QWidget* owner, TKeychain& vault, TBackupResult done) = 0;
    // True only when the backup file is whole.
    virtual bool RunBackupAndWait(TKeychain& vault) = 0;
};

class ILmSecureDesktop
{
  public:
    virtual ~ILmSecureDesktop() = default;
    // The master password typed on the secure desktop; nullptr when cancelled or failed.
    virtual ISecureStringW RunSecureDesktopLogin(const QString& vaultPath) = 0;
    // A password typed on the secure desktop under the prompt `label`; nullptr when cancelled.
    virtual ISecureStringW RunSecureDesktopPrompt(const QString&) { return nullptr; }
    // Whether a real prompt stands behind the call; the unlock frame hides its button otherwise.
    virtual bool HasSecureDesktop() const { return false; }
    // Whether the login program's window holds the desktop now: no window of ours may come over it.
    virtual bool IsSecureDesktopShowing() const { return false; }
};

// Everything the shell asks of the integration room, beside what foundation and vault ask.
class IShellIntegration : public IIntegrationServices,
                          public ILmBrowsers,
                          public ILmNativeMessaging,
                          public ILmAgentControl,
                          public ILmDropbox,
                          public ILmAutoLockControl,
                          public ILmUpdates,
                          public ILmOldExtensions,
                          public ILmIEHelper,
                          public ILmVaultTools,
                          public ILmBackup,
                          public ILmSecureDesktop
{
};

class TNullShellIntegration : public IShellIntegration
{
  public:
    // The foundation's own Dropbox tests and download answers.
    bool IsAgentProcess() const override { return false; }
    bool IsDropboxInstalled() const override;
    bool IsDropboxVault(const QString& vaultFolder) const override;
    std::shared_ptr<IThumbDownload> StartThumbDownload(const QByteArray& urlUtf8, const QString& iconFile,
                                                       TThumbDownloadDone done, qint64 recordAge) override;

    bool IsChromeInstalled() override { return false; }
    bool IsChromeExtension3Installed() override { return false; }
    bool IsChromeExtension4Installed() override { return false; }
    bool IsChromeRunning() override { return false; }
    QString GetChromeVersion() override { return {}; }
    bool IsFirefoxFound() override { return false; }
    QString GetFirefoxPath() override { return {}; }
    QString GetFirefoxVersion() override { return {}; }
    bool IsFirefoxAddonInstalled(int) override { return false; }
    bool IsFirefoxRunning() override { return false; }
    bool IsSafariInstalled() override { return false; }
    bool IsSafariExtension3Installed() override { return false; }
    bool IsSafariExtension4Installed() override { return false; }
    QString GetSafariPath() override { return {}; }
    QString GetSafariExtensionVersion(int) override { return {}; }
    void OpenBrowser(const QString&, const QStringList&) override {}
    bool ListInstalledBrowsers(QStringList& list) override;
    int GetBrowserLaunchFlags() override { return 0; }
    void AddBrowserDiagnostics(QStringList&) override {}
    QString ListChromeExtensions() override { return {}; }
    QString ListFirefoxAddons() override { return {}; }

    bool IsNativeMessagingHostRegistered() override { return false; }
    void SetNativeMessagingHostRegistered(bool) override {}

    bool RestartAgent() override { return false; }
    bool IsAgentInRunKey() override { return false; }
    bool AddAgentToRunKey() override { return false; }
    bool InstallAgent() override { return false; }

    bool DropboxHasUsableVault() override { return false; }
    QString FindDropboxVault(bool) override { return {}; }
    void WriteDropboxVaultPointer(const QString&) override {}

    void SetAutoLockHandler(std::function<void()>) override {}
    void SetAutoLockThresholdMinutes(qint64) override {}
    void SetAutoLockTriggerFlags(int) override {}
    int GetAutoLockFlags(bool) override { return 0; }
    void ResetIdle() override {}
    void Suspend() override {}
    void Resume() override {}
    bool IsSuspended() override { return false; }

    int GetUpdateIntervalDays(bool forced, int interval) override;
    bool CheckForUpdate(QWidget*, bool, bool) override { return false; }

    bool IsOldChromeExtensionInstalled() override { return false; }
    bool RemoveOldChromeExtension() override { return false; }
    bool IsOldFirefoxAddonInstalled() override { return false; }
    bool RemoveOldFirefoxAddon() override { return false; }

    bool RegisterIEHelper(bool) override { return false; }

    bool ShowWiFiSync(QWidget*, TKeychain&) override { return false; }
    bool ShowRestoreBackup(QWidget*) override { return false; }
    bool ShowImport(QWidget*, TKeychain&) override { return false; }
    bool ShowExport(QWidget*, TKeychain&, const QList<QByteArray>&, int) override { return false; }

    bool IsBackupDue() override { return false; }
    bool IsBackupRunning() override { return false; }
    QString CheckBackupTarget(const QString&) override { return {}; }
    bool StartBackup(TKeychain&) override { return false; }
    bool StartManualBackup(QWidget*, TKeychain&, TBackupResult) override { return false; }
    bool RunBackupAndWait(TKeychain&) override { return false; }

    ISecureStringW RunSecureDesktopLogin(const QString&) override { return nullptr; }

  private:
    TNullIntegrationServices m_foundation;
};

// The installed integration services when they are the shell's kind, else a null service
// that stands for them (and keeps the foundation's answers).
IShellIntegration& ShellIntegration();
// Installs the services for the shell and for foundation and vault code alike; nullptr puts the
// null services back.
void SetShellIntegration(std::unique_ptr<IShellIntegration> services);

} // namespace lm
