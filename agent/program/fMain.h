// The agent's hub: a window shown only with "-debug" (the kept log and a restart button), the
// message window of class TFrmLmAgent that other programs reach, the vault object, the
// websocket agent, and the pause, resume and serving switches around them.
#pragma once

#include "agent/app/fLogin.h"
#include "agent/app/uMainLink.h"
#include "agent/app/uPopup4.h"
#include "agent/program/uAgentDesktop.h"
#include "agent/program/uAppLogins.h"
#include "agent/program/uBrowserLinks.h"
#include "agent/program/uShortcut.h"
#include "agent/server/uLmAgent4.h"
#include "agent/server/uLmAgentIE.h"
#include "agent/server/uLmAgentNM.h"
#include "foundation/uDates.h"
#include "platform/win/WinMessages.h"

#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

class QAction;
class QMenu;
class QPlainTextEdit;
class QPushButton;

namespace lm {

class ILmAutoLock;
class TKeychain;
class TLmLogLines;
class TLogindWatch;
class TGlobalShortcut;
class TTrayIcon;

inline constexpr UINT WM_LM_UPDATE = 0x8001;
inline constexpr UINT WM_LM_OPENVAULT = 0x8012;
inline constexpr UINT WM_LM_USERACTIVE = 0x801E;
inline constexpr UINT WM_LM_BACKUP = 0x8002;
inline constexpr UINT WM_LM_CANSHOWREPORT = 0x800C;
inline constexpr UINT WM_LM_SHOWREPORT = 0x800D;
inline constexpr UINT WM_LM_SAVELOG = 0x800F;
inline constexpr UINT WM_LM_AUTOLOCKCHANGED = 0x8010;
inline constexpr UINT WM_LM_PASSWORDCHANGED = 0x8011;
inline constexpr UINT WM_LM_BACKUPCHANGED = 0x8015;
inline constexpr UINT WM_LM_LOCKSTATE = 0x8016;
inline constexpr UINT WM_LM_TRAYCHANGED = 0x8018;
inline constexpr UINT WM_LM_ERRORBALLOON = 0x8019;
inline constexpr UINT WM_LM_INFOBALLOON = 0x801A;
inline constexpr UINT WM_LM_REPORTITEM = 0x801B;
inline constexpr UINT WM_LM_HIDEBALLOON = 0x801C;
inline constexpr UINT WM_LM_CLIPBOARDCHANGED = 0x8023;
// The main program changed the logins' settings, among them the global shortcut.
inline constexpr UINT WM_LM_LOGINSCHANGED = 0x8024;
inline constexpr UINT WM_LM_SERVING = 0x8063;
inline constexpr UINT WM_LM_SERVE = 0x8064;
inline constexpr WPARAM PBT_APMSUSPEND = 4;
inline constexpr WPARAM PBT_APMRESUMEAUTOMATIC = 18;
// The size of the helper link's copy-data record.
inline constexpr DWORD kAgentCopyDataSize = 48;
// The kept log goes only into the report folder, under a name with this ending.
inline constexpr char kAgentLogSuffix[] = ".agent.log.txt";

// The "-debug" rule: anywhere in the whole command line, the program's path included.
bool HasDebugSwitch(const QStringList& arguments);
// The log threshold for a "-log-level" value: 1 to 5 give 0 to 4, anything else INFO (2).
int LogThresholdOf(int logLevel);
// The wParam of the lock message the main program gets for a lock reason: its bit 2.
WPARAM LockMessageParam(quint8 reason);
// Whether a path names a kept-log file of the report folder: inside it, not below, with the suffix.
bool IsAgentLogPath(const QString& path, const QString& reportFolder);
// Milliseconds of a backup interval in days; 64 bits, as 30 days pass a timer's int.
qint64 BackupIntervalMs(int days);
// The installed version-4 extension's version for a browser kind; empty for an unknown kind.
QString InstalledExtensionVersion(quint8 kind);
// Whether the start's update check is due: the whole days since the last check (setting 58)
// reach the interval that setting 57 chooses.
bool IsUpdateCheckDue(TDateTime lastCheck, TDateTime now, int intervalSetting);

// Whether the process runs a program of our own build: this user's, and signed by our signer,
// or, when we carry no signer, a program file beside ours that nobody else can change.
bool IsProgramOfOurBuild(DWORD pid);

// What the window reaches outside itself; tests put in their own.
struct TAgentMainSide
{
    // The sender of a lock or unlock message, or the window we hand the password to, runs a
    // program of our own build.
    std::function<bool(DWORD pid)> isOwnProgram;
    std::function<HWND()> findMainWindow;
    std::function<QString()> reportFolder;
    // Dropbox fall-back for a missing vault folder: the first vault there, or empty.
    std::function<QString()> dropboxVault;
    // Icon 3 error, 1 information.
    std::function<void(int icon, const QString& title, const QString& text)> balloon;
    std::function<void()> updateCheck;
    // btReady, btNoVault or btNotWritable for the vault's backups.
    std::function<int(TKeychain& vault)> checkBackupTarget;
    // A scheduled backup of the vault, started and left to run.
    std::function<void(TKeychain& vault)> backupNow;
    std::function<bool()> isBackupDue;
    std::function<int()> backupIntervalDays;
    std::shared_ptr<ILmAutoLock> autoLock;
    agent::TAgentUnlockSide unlock;
    TAgent4Services agent4;
    // What the agents' unset clipboard, notice, one-time-code and auto-type seams reach.
    TAgentDesktopUnits desktopUnits;
    TAgentEnvironment environment;
    bool startAgent4 = true;
    // The Internet Explorer link (the program turns it on).
    bool startAgentIE = false;
    // The native-messaging pipe agent (the program turns it on); its desktop and dialogs are the
    // websocket agent's.
    bool startAgentNM = false;
    TAgentNMServices agentNM;
    // Sleep and session changes from logind.
    bool watchLogind = true;

    // The browser links the shortcut and the tray dispatch over; the websocket agent's when empty.
    std::shared_ptr<IBrowserLinks> links;
    TShortcutWindows windows = X11ShortcutWindows();
    // The global shortcut and the activity poll on the X display.
    bool globalShortcut = true;
    std::function<bool()> isMain5Running = [] { return TLMW5::IsMain5Running(); };
    std::function<bool()> isMain5Serving = [] { return TLMW5::IsMain5Serving(); };
    std::function<void()> startMain5Serving = [] { TLMW5::StartMain5Serving(); };
    std::function<void()> stopMain5Serving = [] { TLMW5::StopMain5Serving(); };
    // How long the hand-over waits for the other program to stop serving.
    std::chrono::milliseconds main5StopWait{10'000};
    // Starts the main program, or brings it forward; ShellExecute of the program when empty.
    std::function<void()> openMainProgram;
    std::function<bool()> ctrlDown;
    std::function<bool(TXWindow window, QStringView userName, QStringView password, bool submit, bool ctrlA)>
        autoTypeCredentials;
    std::function<bool(TXWindow window, QStringView text, bool ctrlA, bool submit)> autoTypeText;
    // The copied notice of the last generated password.
    std::function<void(QPoint point)> copiedNotice;
};
// The program's side: integration services, trust of main programs beside us, the tray.
TAgentMainSide DefaultAgentMainSide();

class TFrmLmAgent : public QWidget
{
    Q_OBJECT

  public:
    explicit TFrmLmAgent(TAgentMainSide side = DefaultAgentMainSide(), bool debug = false);
    ~TFrmLmAgent() override;

    // The agent's vault, following a switch of setting Location unless `useCache`.
    TKeychain* GetVault(bool useCache);
    void VaultLockChanged(TKeychain& vault, const ISecureStringW& password, quint8 reason);
    void VaultChanged(TKeychain& vault);
    void SuspendAgents(bool lockNow);
    void ResumeAgents();
    void SetAgentsRunning(bool running);
    bool IsAgentActive() const;
    void SetAgentActive(bool on);
    void AutoLockFired();
    QString GetTrayHint();
    bool IsMainProgramRunning();
    void OpenMainProgram();
    void btnRestartClick();

    // The tray menu and its handlers.
    QMenu* PopupMenu() const { return m_popupMenu; }
    QMenu* AppMenu() const { return m_appMenu; }
    TTrayIcon* TrayIcon() const { return m_tray; }
    QPoint TrayPoint(TXWindow window = 0) const;
    void PopupMenuPopup();
    void BalloonClicked();
    void mnuEnableClick();
    void mnuLockClick();
    void UnlockVault(TKeychain& vault);
    void TrayIconClick();
    void TrayIconMouseUp();
    void mnuOpenKeychainClick();
    void OpenRecentVault(const QString& caption);
    int SwitchToRecentVault(TKeychain& vault, const QString& caption);
    void mnuGeneratorClick();
    void mnuLastGeneratedClick();
    void mnuAutoSaveClick();
    void mnuAutoSubmitClick();

    // The global shortcut and application logins.
    bool HandleShortcut(TXWindow window, quint8 source, QPoint point);
    void UserActive(quint32 tick);
    void ShowAppLogins();
    void TypeAppLogin(const QByteArray& uuid, TXWindow window, QPoint point);
    const TAppList& AppList() const { return m_appList; }
    bool AppTimerActive() const { return tmrApp.isActive(); }
    TGlobalShortcut* Shortcut() const { return m_shortcut.get(); }

    // The window procedure of the message window.
    void WndProc(TMessage& message);
    void StartAgentIE(const TAgent4Services& common);
    void StartAgentNM(const TAgent4Services& common);

    HWND Handle() const;
    int SuspendCount() const { return m_suspendCount; }
    TLmAgent4* Agent4() const { return m_agent4.get(); }
    TLmAgentIE* AgentIE() const { return m_agentIE.get(); }
    TLmAgentNM* AgentNM() const { return m_agentNM.get(); }
    TLmLogLines& LogLines() { return *m_logLines; }
    QString TrayImage() const { return m_trayImage; }
    qint64 BackupDueMs() const { return m_backupDue; }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    // The search popup's reach into the agent: auto-lock, the copied notice, the vault switch.
    TPopupServices AgentPopupServices();
    void CreateTray();
    void CreatePopupMenu();
    void ShowTrayMenu(quint8 source, QPoint point);
    bool CollectAppLogins(TXWindow window, const QString& className);
    void ClearRecentVaultMenu();
    void AddRecentVaultMenuItem(const QString& path, int index, const QString& openPath);
    bool UnlockAtTray(TKeychain& vault, QPoint point);
    void UpdateTrayImage(bool locked);
    void Unlock(const TMessage& message);
    LRESULT SaveLog(const TMessage& message);
    void Backup();
    void UpdateCheck();
    void ShowBalloon(int icon, const QString& text);
    void BackupSettingsChanged();
    void AutoLockSettingsChanged();
    void SessionChange(WPARAM code);
    bool LockNowFlags(quint8 mask) const;

    TAgentMainSide m_side;
    bool m_debug;
    std::unique_ptr<TLmLogLines> m_logLines;
    // The agent's version with the form-filling library's build, as the log's first line.
    QString m_version;
    // The versions the extensions said in their hellos, by browser kind.
    std::shared_ptr<QHash<quint8, QString>> m_saidVersions = std::make_shared<QHash<quint8, QString>>();
    std::unique_ptr<TKeychain> m_vault;
    // One window at a time, whoever raises it; each holds only its own connection.
    std::shared_ptr<TAgentWindowGate> m_windowGate = std::make_shared<TAgentWindowGate>();
    std::unique_ptr<TLmAgent4> m_agent4;
    std::unique_ptr<TLmAgentIE> m_agentIE;
    std::unique_ptr<TLmAgentNM> m_agentNM;
    std::unique_ptr<TMessageWindow> m_window;
    std::unique_ptr<TLogindWatch> m_logind;
    QPlainTextEdit* mLog = nullptr;
    QPushButton* btnRestart = nullptr;
    QPushButton* btnClear = nullptr;
    QTimer tmrBackup;
    TTrayIcon* m_tray = nullptr;
    QMenu* m_popupMenu = nullptr;
    QMenu* m_appMenu = nullptr;
    QMenu* mnuOpenKeychain = nullptr;
    QAction* mnuEnable = nullptr;
    QAction* mnuLock = nullptr;
    QAction* mnuOpen = nullptr;
    QAction* mnuGenerator = nullptr;
    QAction* mnuLastGenerated = nullptr;
    QAction* mnuAutoSave = nullptr;
    QAction* mnuAutoSubmit = nullptr;
    std::shared_ptr<IBrowserLinks> m_links;
    TAgentLinkServices m_link;
    TAppList m_appList;
    QTimer tmrApp;
    TActivityThrottle m_activity;
    std::unique_ptr<TGlobalShortcut> m_shortcut;
    QString m_trayImage;
    QByteArray m_reportItem;
    qint64 m_backupDue = 0;
    int m_suspendCount = 0;
    bool m_closing = false;
    bool m_confirmClose = true;
};

} // namespace lm
