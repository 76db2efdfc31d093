/*
 * Holds the agent's centre: it opens the vault on demand, starts the agents that serve the
 * browsers from it, and turns window messages into locks, unlocks, backups and update checks.
 * GetVault is the way to the vault for the agents and the handlers; the vault's lock changes come
 * back through VaultLockChanged, which passes them to agents, tray, shortcut, auto lock and, if
 * wanted, the main program. Pauses for sleep or session changes are counted by SuspendAgents and
 * ResumeAgents. The constructor's order matters: hooks are filled before the agents copy them, and
 * start messages are posted once the window exists.
 */
#include "agent/program/fMain.h"

#include "agent/app/uAgentDialogs.h"
#include "agent/app/uAgentForms.h"
#include "agent/app/uAgentLookups.h"
#include "agent/app/uAgentWindows.h"
#include "agent/app/uLmNoetic.h"
#include "agent/app/uLog.h"
#include "agent/app/uLogLines.h"
#include "agent/app/uMainLink.h"
#include "agent/app/uPopupModel.h"
#include "agent/program/uAgentPopup.h"
#include "agent/program/uGlobalShortcut.h"
#include "agent/program/uLogindWatch.h"
#include "agent/program/uTrayIcon.h"
#include "agent/server/uAgent4SaveLogin.h"
#include "agent/server/uSynapse.h"
#include "foundation/uChilkat.h"
#include "foundation/uCodeSign.h"
#include "foundation/uDates.h"
#include "foundation/uFileProcs.h"
#include "foundation/uSecret.h"
#include "foundation/uSettings.h"
#include "foundation/uTranslate.h"
#include "integration/uAutoLock.h"
#include "integration/uBackup.h"
#include "integration/uBrowserChrome.h"
#include "integration/uBrowserFirefox.h"
#include "integration/uBrowserSafari.h"
#include "integration/uDropbox.h"
#include "integration/uSecureDesktop.h"
#include "integration/uWebUpdate.h"
#include "platform/vcl/VclModal.h"
#include "platform/win/WinProcess.h"
#include "platform/win/WinRuntimeDir.h"
#include "platform/win/WinShell.h"
#include "platform/win/WinTextPassing.h"
#include "shell/fErrorDlg.h"
#include "shell/uExceptionLog.h"
#include "ui/uClipboard.h"
#include "vault/uKeychain.h"
#include "vault/uVaultFolder.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QVBoxLayout>

#include <sys/stat.h>
#include <unistd.h>

namespace lm {

namespace {

constexpr char kMainWindowClass[] = "TFrmLmMain";
// VaultLockChanged seals the password and Unlock opens it with a key built from these flags, so
// both must keep using the same value.
constexpr int kMachineKeyFlags = 7;
constexpr qint64 kDayMs = 86'400'000;
constexpr int kBackupCheckMs = 60'000;
// The reasons given to TKeychain::Lock, which VaultLockChanged tests as bits. Zero has no bit set,
// so a lock made for a change of vault is not passed on to the main program.
constexpr quint8 kReasonSwitch = 0;
constexpr quint8 kReasonMainLocked = 1;
constexpr quint8 kReasonMainAutoLock = 3;
constexpr quint8 kReasonUser = 5;
constexpr quint8 kReasonAutoLock = 7;

qint64 NowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

bool IsProgramOfOurBuild(DWORD pid)
{
    return IsOwnBuildProcess(qint64(pid));
}

// A substring test over the joined arguments, not a match of whole words: "--debug" and
// "-debug-log" count as well.
bool HasDebugSwitch(const QStringList& arguments)
{
    return arguments.join(QLatin1Char(' ')).contains(QLatin1String("-debug"));
}

// Levels 1 to 5 become thresholds 0 to 4; anything outside that range, such as 0 or 9, gives 2,
// the same as level 3.
int LogThresholdOf(int logLevel)
{
    return logLevel >= 1 && logLevel <= 5 ? logLevel - 1 : 2;
}

// The WPARAM of a lock message, where LPARAM is 0: 1 when the reason carries lcFromAgent, else 0.
// The same message arriving in WndProc is read with the same split between 0 and other values.
WPARAM LockMessageParam(quint8 reason)
{
    return (reason & lcFromAgent) ? 1 : 0;
}

// Limits where SaveLog may write, since the path comes in a message. With the report folder /r, a
// file in /r or /r/run1 passes if its name ends in kAgentLogSuffix; one in /r/run1/sub does not.
// The file need not exist yet, but its folder must.
bool IsAgentLogPath(const QString& path, const QString& reportFolder)
{
    if (path.isEmpty() || reportFolder.isEmpty() || !QFileInfo(path).isAbsolute())
        return false;
    const QFileInfo file(path);
    if (!file.fileName().endsWith(QLatin1String(kAgentLogSuffix)) || file.isSymLink())
        return false;
    // Canonical paths resolve links and ".." before the comparison, so a folder that only looks as
    // if it lay inside the report folder is refused. A folder that does not exist gives an empty
    // string and is refused too.
    const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
    const QString base = QFileInfo(reportFolder).canonicalFilePath();
    if (folder.isEmpty() || base.isEmpty())
        return false;
    // The report folder itself, or one of the runs' folders directly inside it.
    return folder == base || QFileInfo(folder).absolutePath() == base;
}

// Zero or negative days count as one day. The cast comes before the multiplication because 30 days
// are 2,592,000,000 ms, more than a 32-bit int holds.
qint64 BackupIntervalMs(int days)
{
    return qint64(std::max(days, 1)) * kDayMs;
}

// An empty string for an unknown browser kind lets AgentPopupServices fall back to the version the
// extension itself reported.
QString InstalledExtensionVersion(quint8 kind)
{
    switch (kind) {
    case bkSafari:
        return GetSafariExtensionVersion(4);
    case bkFirefox:
        return GetFirefoxAddonVersion(4);
    case bkChrome:
        return GetChromeExtensionVersion(4);
    default:
        return {};
    }
}

// The cast drops the part of a day: with an interval of 7, a check made 6.9 days ago counts as 6
// and is not due yet. A last check in the future gives zero or less.
bool IsUpdateCheckDue(TDateTime lastCheck, TDateTime now, int intervalSetting)
{
    return int(now - lastCheck) >= GetUpdateIntervalDays(false, intervalSetting);
}

// The hooks of the running program. The form takes them as one struct and tests many of them
// before use, so another caller can replace them or leave them empty.
TAgentMainSide DefaultAgentMainSide()
{
    TAgentMainSide side;
    side.isOwnProgram = IsProgramOfOurBuild;
    side.startAgentIE = true;
    side.startAgentNM = true;
    side.findMainWindow = [] { return FindWindow(QLatin1String(kMainWindowClass)); };
    side.reportFolder = [] { return PrivateRuntimeFolder(QStringLiteral("reports")); };
    side.dropboxVault = [] { return FindDropboxVault(false); };
    side.updateCheck = [] { RunUpdateCheck(nullptr, ReadSettingBoolEx(siAllowBetas, false), false); };
    side.checkBackupTarget = [](TKeychain& vault) {
        return CheckBackupTarget(vault.Path(), vault.GetFormat()->ItemFileExtension(), kBackupModeZip);
    };
    side.backupNow = [](TKeychain& vault) { StartBackup(nullptr, vault.Path(), true, kBackupModeZip, {}); };
    side.isBackupDue = [] { return IsBackupDue(); };
    side.backupIntervalDays = [] { return GetBackupIntervalDays(); };
    side.autoLock = GetAutoLock();
    side.unlock.secureDesktopWanted = [] { return ReadSettingBoolEx(siSecureDesktop, false); };
    side.unlock.secureDesktopLogin = AgentSecureDesktopLogin(
        [desktop = side.agent4.desktop](TXWindow window) {
            return desktop ? desktop->WindowRect(window) : QRect();
        },
        [](int monitor, const QString& label, ISecureStringW& password) {
            return RunSecureDesktopLogin(monitor, label, password);
        });
    side.desktopUnits = ProgramDesktopUnits();
    // The pairing code, out-of-date and signature windows of both agents; without them every
    // new pairing was refused unasked.
    static TAgentDialogs dialogs;
    // A raw pointer to the function's static object, so copies of this struct can keep it after
    // the function has returned.
    side.agent4.ui = &dialogs;
    return side;
}

// Builds the log view, fills the hooks the caller left empty, starts the wanted agents, then
// creates the message window and the tray. Most hooks are copied into the agents as they start, so
// a change made to m_side afterwards does not reach them.
TFrmLmAgent::TFrmLmAgent(TAgentMainSide side, bool debug)
    : m_side(std::move(side)), m_debug(debug), m_logLines(std::make_unique<TLmLogLines>())
{
    setObjectName(QStringLiteral("FrmLmAgent"));
    setWindowTitle(Translate("Lockmere Agent"));
    resize(635, 300);
    mLog = new QPlainTextEdit(this);
    mLog->setObjectName(QStringLiteral("mLog"));
    mLog->setReadOnly(true);
    mLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    mLog->setFont(QFont(QStringLiteral("Courier New")));
    btnRestart = new QPushButton(Translate("Restart Agent"), this);
    btnRestart->setObjectName(QStringLiteral("btnRestart"));
    btnClear = new QPushButton(Translate("Clear Log"), this);
    btnClear->setObjectName(QStringLiteral("btnClear"));
    connect(btnRestart, &QPushButton::clicked, this, [this] { btnRestartClick(); });
    connect(btnClear, &QPushButton::clicked, mLog, &QPlainTextEdit::clear);
    // The buttons stand in a row of their own above the log, at its top right.
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(8, 8, 16, 4);
    buttons->setSpacing(8);
    buttons->addStretch();
    for (QPushButton* button : {btnRestart, btnClear}) {
        button->setMinimumWidth(100);
        buttons->addWidget(button);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(buttons);
    layout->addWidget(mLog, 1);
    KeepOnScreenWhenShown(*this);

    m_logLines->Attach();
    // The sink keeps this and a bare pointer to the log lines, which is why the destructor removes
    // it. The queued call moves the text to the form's own thread, where the widget may be
    // touched.
    if (m_debug)
        // The debug window shows each kept line as it comes; the log may write from any thread.
        TLmLog::SetSink([this, lines = m_logLines.get()](const QString& line) {
            if (!lines->AddLogLine(line))
                return;
            QMetaObject::invokeMethod(
                this, [this, line] { mLog->appendPlainText(line); }, Qt::QueuedConnection);
        });
    TLmLog::SetThreshold(LogThresholdOf(m_side.environment.cmdLine.LogLevel()));
    std::optional<int> noeticBuild;
    if (NoeticLibraryExists(m_side.agent4.noeticFolder))
        noeticBuild = TLmNoetic(m_side.agent4.noeticFolder).BuildNumber();
    // Must be set before any agent starts, because AgentPopupServices copies the string into its
    // hook. The Noetic build number is left out when the library is not there.
    m_version = VersionWithNoeticBuild(noeticBuild);
    TLmLog::Info(this, QStringLiteral("Lockmere ") + m_version);

    // Only the handler and the time are set here. The trigger flags follow when the vault opens,
    // in VaultLockChanged.
    if (m_side.autoLock) {
        m_side.autoLock->SetLockHandler([this](ILmAutoLock&) { AutoLockFired(); });
        m_side.autoLock->SetThresholdMinutes(ReadSettingInteger(siAutoLockTime));
    }

    ApplyClipboardSettings(GetLmClipboard());
    // The error dialogs stand over the browser window they are about, owned by it.
    const std::shared_ptr<IAgent4Desktop> errorDesktop = m_side.agent4.desktop;
    // Captures the desktop by shared pointer instead of the form, so the hook can be copied into
    // services that do not know the form. Without an owner or a desktop the dialog gets an empty
    // rectangle.
    const auto errorOver = [errorDesktop](TXWindow owner, const QString& text) {
        ShowErrorDialogOver(owner, owner && errorDesktop ? errorDesktop->WindowRect(owner) : QRect(), text);
    };
    m_link = TAgentLinkServices{
        .ShowErrorDialog = [errorOver](quintptr owner,
                                       const QString& text) { errorOver(TXWindow(owner), text); },
        .FindDropboxVault = [] { return FindDropboxVault(true); },
        .ComponentsPresent = [] { return AreRequiredComponentsPresent(); },
        .ShowComponentsMissing = [](const QString& text) { ShowErrorDialog(nullptr, text); }};

    // The hello's log line and the popup's About box name the installed extension's version; the
    // About box the version a connected extension said when none is found installed.
    if (!m_side.agent4.extensionVersion)
        m_side.agent4.extensionVersion = InstalledExtensionVersion;
    // The map is shared by pointer: what a hello writes here is what the popup services read
    // later, even though they were built earlier.
    if (!m_side.agent4.helloVersion)
        m_side.agent4.helloVersion = [said = m_saidVersions](quint8 kind, const QString& version) {
            (*said)[kind] = version;
        };
    // A window whose peer has gone ends as if cancelled.
    m_windowGate->SetEndWindows(EndModalWindows);
    m_side.agent4.windowGate = m_windowGate;
    const TAgentDesktopUnits desktopUnits = m_side.desktopUnits;
    if (m_side.startAgent4) {
        // Works on a copy: the defaults filled in below reach the agents but not m_side. Each hook
        // is set only where the caller gave none.
        TAgent4Services services = m_side.agent4;
        AddDesktopServices(services, desktopUnits);
        if (!services.saveLogin) {
            TSaveDialogHooks hooks;
            hooks.secureDesktopLogin = m_side.unlock.secureDesktopLogin;
            if (m_side.autoLock) {
                hooks.suspendAutoLock = [lock = m_side.autoLock] { lock->Suspend(); };
                hooks.resumeAutoLock = [lock = m_side.autoLock] { lock->Resume(); };
            }
            services.saveLogin = SaveLoginRoad(std::move(hooks));
        }
        // Handle() is asked at the time of the post, since the message window is created only
        // after the agents.
        if (!services.postToAgentWindow)
            services.postToAgentWindow = [this](UINT msg, WPARAM wParam, LPARAM lParam) {
                return PostMessage(Handle(), msg, wParam, lParam);
            };
        if (!services.popupFactory)
            services.popupFactory = MakeAgentPopupFactory(
                [this](bool useCache) { return GetVault(useCache); }, services.desktop, AgentPopupServices());
        if (!services.findLoginForPage)
            services.findLoginForPage = FindLoginForPage;
        // Copied so that the two hooks below own what they need and do not reach back into the
        // form.
        const TAgentLinkServices link = m_link;
        if (!services.checkAgentVault)
            services.checkAgentVault = [link](TKeychain& vault) { return CheckAgentVault(link, vault); };
        if (!services.showAgentError)
            services.showAgentError = [link](TXWindow owner, const QString& text) {
                ShowAgentError(link, owner, text);
            };
        if (!services.showErrorDialog)
            services.showErrorDialog = errorOver;
        // Has to come before the TLmAgent4 is made, because the services are moved into it there
        // and would be empty afterwards.
        if (m_side.startAgentIE)
            StartAgentIE(services);
        m_agent4 =
            std::make_unique<TLmAgent4>([this](TLmCustomAgent&, bool useCache) { return GetVault(useCache); },
                                        this, std::move(services), m_side.environment);
        // A modal section of an agent's window (a save window's box or unlock) is the user's to
        // answer: the peers' window requests wait while it runs.
        m_agent4->SetOnBeginModal([gate = m_windowGate](TLmCustomAgent&) { gate->TryOpen(nullptr); });
        m_agent4->SetOnEndModal([gate = m_windowGate](TLmCustomAgent&) { gate->Close(); });
        if (IsAgentActive())
            m_agent4->SetEnabled(true);
        // Takes the services back from the new agent, so the pipe agent gets the same filled hooks
        // without building them a second time.
        if (m_side.startAgentNM)
            StartAgentNM(m_agent4->Services());
    } else if (m_side.startAgentIE) {
        TAgent4Services services = m_side.agent4;
        AddDesktopServices(services, desktopUnits);
        StartAgentIE(services);
    }
    // Reached only when the first branch did not start the pipe agent, that is without TLmAgent4.
    // The services then hold just what the caller gave plus the desktop ones.
    if (m_side.startAgentNM && !m_agentNM) {
        TAgent4Services services = m_side.agent4;
        AddDesktopServices(services, desktopUnits);
        StartAgentNM(services);
    }

    // A 64-bit due time checked every minute: 30 days of milliseconds pass a timer's interval.
    tmrBackup.setInterval(kBackupCheckMs);
    connect(&tmrBackup, &QTimer::timeout, this, [this] {
        if (m_backupDue && NowMs() >= m_backupDue) {
            // The next due time is set before the backup is asked for, so the tick a minute later
            // does not ask again while the first one is still running. A due time of 0 means none
            // is planned.
            m_backupDue =
                NowMs() + BackupIntervalMs(m_side.backupIntervalDays ? m_side.backupIntervalDays() : 1);
            PostMessage(Handle(), WM_LM_BACKUP, 0, 0);
        }
    });
    if (ReadSettingBool(siAutoBackup)) {
        m_backupDue = NowMs() + BackupIntervalMs(m_side.backupIntervalDays ? m_side.backupIntervalDays() : 1);
        tmrBackup.start();
    }

    // Comes after the agents and before anything that posts to Handle(), which is an empty handle
    // until now.
    m_window = std::make_unique<TMessageWindow>(QStringLiteral("TFrmLmAgent"), Translate("Lockmere Agent"));
    m_window->SetHandler([this](TMessage& message) { WndProc(message); });
    if (m_agentIE) {
        m_agentIE->SetMainWindow(m_window->Handle());
        // The helper link serves whatever the extensions' switch says.
        m_agentIE->SetActive(true);
    }
    // The watcher's events are posted to our own window and so pass through WndProc, in order with
    // the messages of other programs.
    if (m_side.watchLogind)
        m_logind = std::make_unique<TLogindWatch>(
            [this](UINT msg, WPARAM code) { PostMessage(Handle(), msg, code, 0); });

    CreateTray();

    // A start checks for updates only when the interval since the last check has passed; every
    // other start looks for a due backup.
    if (!m_side.environment.cmdLine.NoUpdate() && ReadSettingBool(siAutoUpdate) &&
        IsUpdateCheckDue(ReadSettingDateTime(siWebUpdateLastCheck),
                         QDateTimeToDateTime(QDateTime::currentDateTime()),
                         ReadSettingInteger(siAutoUpdateInterval)))
        PostMessage(Handle(), WM_LM_UPDATE, 0, 0);
    else if (m_side.isBackupDue && m_side.isBackupDue())
        PostMessage(Handle(), WM_LM_BACKUP, 0, 0);
}

// Starts the helper link on a copy of the common services. Its popup factory replaces the common
// one, and its save windows take their hooks from here, so the caller's services stay as they
// were. It may run before the message window exists; the constructor hands over the handle later
// with SetMainWindow.
void TFrmLmAgent::StartAgentIE(const TAgent4Services& common)
{
    TAgentIEServices services;
    services.common = common;
    services.common.popupFactory = MakeAgentPopupFactory([this](bool useCache) { return GetVault(useCache); },
                                                         common.desktop, AgentPopupServices(), true);
    TIESaveWindowSide save;
    save.vault = [this] { return GetVault(false); };
    // The helper link's windows count as the user's: they keep the peers' windows out.
    save.beginModal = [gate = m_windowGate] { gate->TryOpen(nullptr); };
    save.endModal = [gate = m_windowGate] { gate->Close(); };
    // Without a desktop both window hooks stay empty. The lambdas share ownership of it, so it
    // lives as long as they do.
    if (std::shared_ptr<IAgent4Desktop> desktop = common.desktop) {
        save.windowRect = [desktop](TXWindow window) { return desktop->WindowRect(window); };
        save.forceForeground = [desktop](quintptr window) { desktop->ForceForeground(TXWindow(window)); };
    }
    if (m_side.autoLock) {
        save.suspendAutoLock = [lock = m_side.autoLock] { lock->Suspend(); };
        save.resumeAutoLock = [lock = m_side.autoLock] { lock->Resume(); };
    }
    services.save = MakeIESaveWindows(save);
    services.save.secureDesktopLogin = SaveSecureDesktopLogin(m_side.unlock.secureDesktopLogin);
    services.showErrorMessage = [](const QString& text) { ShowErrorDialog(nullptr, text); };
    // The window's handle is known once it exists; records go out from it.
    m_agentIE = std::make_unique<TLmAgentIE>([this](bool useCache) { return GetVault(useCache); }, HWND(),
                                             std::move(services));
    m_agentIE->SetOnBeforeDialog([gate = m_windowGate] { gate->TryOpen(nullptr); });
    m_agentIE->SetOnAfterDialog([gate = m_windowGate] { gate->Close(); });
}

// Builds a fresh set for each popup factory. Version text and hooks are copied in, so m_version
// and the extensionVersion hook must be set before the first call; only the switch of vaults goes
// back to the form.
TPopupServices TFrmLmAgent::AgentPopupServices()
{
    TPopupServices services;
    if (const std::shared_ptr<ILmAutoLock> lock = m_side.autoLock) {
        services.SuspendAutoLock = [lock] { lock->Suspend(); };
        services.ResumeAutoLock = [lock] { lock->Resume(); };
    }
    services.ShowCopiedNotice = [](const QRect& frame, const QString& field, quintptr owner) {
        ShowCopiedNoticeOnFrame(frame, field, owner);
    };
    services.AgentVersion = [version = m_version] { return version; };
    services.ExtensionVersion = [installed = m_side.agent4.extensionVersion,
                                 said = m_saidVersions](quint8 kind) {
        // The installed version wins; the one said in the hello is used only when none was found,
        // and an extension that never said one gives an empty string.
        const QString version = installed ? installed(kind) : QString();
        return version.isEmpty() ? said->value(kind) : version;
    };
    services.SwitchToRecentVault = [this](const QString& path) {
        TKeychain* vault = GetVault(false);
        return vault ? SwitchToRecentVault(*vault, agent::RecentVaultCaption(path)) : 2;
    };
    return services;
}

void TFrmLmAgent::StartAgentNM(const TAgent4Services& common)
{
    TAgentNMServices services = m_side.agentNM;
    services.common = common;
    m_agentNM =
        std::make_unique<TLmAgentNM>([this](TLmAgentNM&, bool useCache) { return GetVault(useCache); }, this,
                                     std::move(services), m_side.environment);
    m_agentNM->SetOnBeginModal([gate = m_windowGate](TLmAgentNM&) { gate->TryOpen(nullptr); });
    m_agentNM->SetOnEndModal([gate = m_windowGate](TLmAgentNM&) { gate->Close(); });
    // The pipe serves from the start, whatever setting 95 says.
    m_agentNM->SetActive(true);
}

// Takes the parts down before the members they call into. The agents' lambdas and the vault's
// handlers hold this, so the order here is not the order of the member declarations and should be
// changed with care.
TFrmLmAgent::~TFrmLmAgent()
{
    m_agentNM.reset();
    if (m_agentIE) {
        try {
            // A destructor must not let an exception out, so a failed disconnect is dropped and
            // the teardown goes on.
            m_agentIE->DisconnectAll();
        } catch (...) {
        }
    }
    m_agentIE.reset();
    m_shortcut.reset();
    m_logind.reset();
    // From here Handle() gives an empty handle, and a late post no longer finds this form's
    // window.
    m_window.reset();
    // The auto lock is shared and may outlive the form, so its handler, which holds this, is
    // removed before our share is given up.
    if (m_side.autoLock)
        m_side.autoLock->SetLockHandler({});
    m_side.autoLock.reset();
    m_agent4.reset();
    m_logLines->Detach();
    if (m_debug)
        TLmLog::SetSink(nullptr);
    // The vault is destroyed after this body, with the other members. A lock change during that
    // would call VaultLockChanged on a form whose agents and window are gone.
    if (m_vault)
        m_vault->SetOnLockChange({});
}

HWND TFrmLmAgent::Handle() const
{
    return m_window ? m_window->Handle() : HWND{};
}

// Creates the vault object on first use and never returns null, but the vault may be locked or
// have no path. Every call compares the location setting with the open path, so a changed setting
// switches the vault here; when the new folder cannot be used, the former vault stays.
TKeychain* TFrmLmAgent::GetVault(bool useCache)
{
    if (!m_vault) {
        m_vault = std::make_unique<TKeychain>();
        m_vault->SetOnLockChange([this](TKeychain& vault, const ISecureStringW& password, quint8 reason) {
            VaultLockChanged(vault, password, reason);
        });
        m_vault->SetOnChange([this](TKeychain& vault) { VaultChanged(vault); });
        // Whoever needs the vault open asks here, through the window gate of its own road.
        m_vault->SetOnUnlockRequest([this](TKeychain& vault, quintptr owner, QPoint point, bool& ok) {
            ok = agent::AgentUnlockRequest(vault, owner, point, m_side.unlock);
        });
    }
    QString path = ReadSettingString(siLocation, false, useCache);
    // A missing folder falls back to a vault found in Dropbox. The path is used for this call only
    // and is not written to the setting, so the lookup is repeated as long as the folder is
    // missing.
    if (CheckVaultFolder(path, false) == vcsMissing && m_side.dropboxVault) {
        const QString dropbox = m_side.dropboxVault();
        const int status = dropbox.isEmpty() ? vcsMissing : CheckVaultFolder(dropbox, false);
        if (status == vcsUsable || status == vcsReadOnly)
            path = dropbox;
    }
    // "/home/u/V/" and "/home/u/V" must compare equal below, or each call would open the vault
    // again. A lone "/" is kept.
    while (path.endsWith(QLatin1Char('/')) && path.size() > 1)
        path.chop(1);
    if (path == m_vault->Path())
        return m_vault.get();
    const int status = CheckVaultFolder(path, false);
    if (status == vcsUsable || status == vcsReadOnly) {
        const bool hadPath = !m_vault->Path().isEmpty();
        try {
            // On a switch the same TKeychain object takes the new path, so pointers to it held
            // elsewhere stay valid. It is locked after the attempt whether that worked or threw,
            // but only if it had a path before: on the first open there is nothing to switch from.
            m_vault->Open(path);
        } catch (...) {
            if (hadPath)
                m_vault->Lock(kReasonSwitch);
            return m_vault.get();
        }
        if (hadPath)
            m_vault->Lock(kReasonSwitch);
    }
    return m_vault.get();
}

// Called by the vault on each lock or unlock. The agents hear of it first, then tray, shortcut and
// auto lock; the main program is told last, and only if the reason has lcTellAgent and the shared
// unlock is switched on.
void TFrmLmAgent::VaultLockChanged(TKeychain& vault, const ISecureStringW& password, quint8 reason)
{
    const bool locked = vault.IsLocked();
    if (!locked)
        // The first listing of a large vault opens every overview: done in the next idle moment,
        // the shortcut's and the popup's first look-ups find it done.
        QTimer::singleShot(0, this, [this] {
            if (m_vault)
                ListAppLogins(*m_vault);
        });
    if (m_agent4) {
        m_agent4->LockStateChanged();
        if (locked)
            m_agent4->Handlers().VaultLocked();
    }
    if (m_agentNM) {
        m_agentNM->ForgetLastItems();
        if (locked)
            m_agentNM->Handlers().VaultLocked();
    }
    UpdateTrayImage(locked);
    if (m_shortcut)
        m_shortcut->WatchActivity(!locked);
    // No trigger is armed while the vault is locked, as there is nothing left to lock.
    if (m_side.autoLock)
        m_side.autoLock->SetTriggerFlags(locked ? 0 : GetAutoLockFlags(true));
    if (!(reason & lcTellAgent) || !ReadSettingBoolEx(siGlobalUnlock, false) || !m_side.findMainWindow)
        return;
    const HWND main = m_side.findMainWindow();
    if (!main)
        return;
    // A lock carries no secret, so it is posted without asking whose window it is. LPARAM 0 is
    // what marks it as a lock.
    if (locked) {
        PostMessage(main, WM_LM_LOCKSTATE, LockMessageParam(reason), 0);
        return;
    }
    // The password goes only to a main program of our own build.
    DWORD pid = 0;
    GetWindowThreadProcessId(main, &pid);
    if (!password || !pid || !m_side.isOwnProgram || !m_side.isOwnProgram(pid))
        return;
    const ISecureStringW key = BuildMachineKey(kMachineKeyFlags);
    const QString sealed = EncryptSecret(password->View(), key->View(), 1);
    if (sealed.isEmpty())
        return;
    // An unlock travels as the length in WPARAM and the atom in LPARAM. If no atom could be made
    // nothing is posted, because an LPARAM of 0 would be read as a lock.
    const QByteArray text = sealed.toLatin1();
    if (const ATOM atom = StringToGlobalAtom(text))
        PostMessage(main, WM_LM_LOCKSTATE, WPARAM(text.size()), LPARAM(atom));
}

void TFrmLmAgent::VaultChanged(TKeychain&)
{
    if (m_agent4)
        m_agent4->VaultChanged();
    if (m_agentNM)
        m_agentNM->OnVaultChanged();
    if (m_tray)
        m_tray->setToolTip(GetTrayHint());
}

// Pauses nest: only the first one stops the agents and only the last resume starts them. When the
// session is locked (count 1) and the machine then sleeps (2), waking leaves 1 and the agents stay
// paused until the session is unlocked.
void TFrmLmAgent::SuspendAgents(bool lockNow)
{
    if (m_suspendCount++ != 0)
        return;
    // Before SetAgentsRunning, which sets the trigger flags to zero.
    if (lockNow && m_side.autoLock)
        m_side.autoLock->Lock();
    SetAgentsRunning(false);
}

// A resume without a pause before it is ignored, so the count never goes below zero. This is
// common: session starts and wake-ups are reported even when no pause was counted.
void TFrmLmAgent::ResumeAgents()
{
    if (m_suspendCount <= 0)
        return;
    if (--m_suspendCount == 0)
        SetAgentsRunning(true);
}

// Called only as the pause count leaves or reaches zero. Resuming does more than undo the pause:
// the vault is looked up again, and auto lock is armed only if it is open.
void TFrmLmAgent::SetAgentsRunning(bool running)
{
    if (m_agent4)
        m_agent4->SetEnabled(running && IsAgentActive());
    if (m_agentIE)
        m_agentIE->SetActive(running);
    // The pipe agent follows the pauses, not setting 95.
    if (m_agentNM)
        m_agentNM->SetActive(running);
    if (!running) {
        if (m_side.autoLock)
            m_side.autoLock->SetTriggerFlags(0);
        tmrBackup.stop();
        if (m_shortcut)
            m_shortcut->Remove();
        return;
    }
    if (m_shortcut)
        m_shortcut->Install();
    TKeychain* vault = GetVault(false);
    if (vault && !vault->IsLocked() && m_side.autoLock)
        m_side.autoLock->SetTriggerFlags(GetAutoLockFlags(true));
    // The backup timer was stopped by the pause; this message starts it again from the current
    // settings and looks for a backup that fell due meanwhile.
    PostMessage(Handle(), WM_LM_BACKUPCHANGED, 0, 0);
}

bool TFrmLmAgent::IsAgentActive() const
{
    return ReadSettingBoolEx(siAgentActive, false);
}

// The setting is written first, because UpdateTrayImage reads it back through IsAgentActive.
// Switching on during a pause only stores the wish; SetAgentsRunning enables TLmAgent4 when the
// pause ends.
void TFrmLmAgent::SetAgentActive(bool on)
{
    // The Internet Explorer link serves whatever this switch says.
    WriteSettingBool(siAgentActive, on);
    if (m_agent4) {
        if (on) {
            m_agent4->SetEnabled(m_suspendCount == 0);
        } else {
            // Open connections are closed while the agent is still enabled, then it is switched
            // off.
            if (m_agent4->Server())
                m_agent4->Server()->CloseAll();
            m_agent4->SetEnabled(false);
        }
    }
    if (m_agentNM)
        m_agentNM->SetActive(on && m_suspendCount == 0);
    TKeychain* vault = GetVault(true);
    UpdateTrayImage(!vault || vault->IsLocked());
}

void TFrmLmAgent::AutoLockFired()
{
    if (TKeychain* vault = GetVault(true))
        vault->Lock(kReasonAutoLock);
}

// "Lockmere - Work" for a vault Work.ext, and just "Lockmere" when there is no vault path or the
// vault bears that name itself.
QString TFrmLmAgent::GetTrayHint()
{
    QString hint = QStringLiteral("Lockmere");
    const QString name = m_vault ? QFileInfo(m_vault->Path()).completeBaseName() : QString();
    if (!name.isEmpty() && name != QLatin1String("Lockmere"))
        hint += QStringLiteral(" - ") + name;
    return hint;
}

bool TFrmLmAgent::IsMainProgramRunning()
{
    return m_side.findMainWindow && m_side.findMainWindow();
}

void TFrmLmAgent::OpenMainProgram()
{
    if (m_side.openMainProgram) {
        m_side.openMainProgram();
        return;
    }
    ShellExecute({}, QStringLiteral("open"), MainProgramExePath(), {}, {}, SW_SHOWNORMAL);
}

void TFrmLmAgent::btnRestartClick()
{
    // ShellExecute reports success with a value above 32. Only then does this instance quit, so a
    // failed start leaves the running agent in place.
    if (ShellExecute({}, QStringLiteral("open"), QCoreApplication::applicationFilePath(),
                     {QStringLiteral("-no-update")}, {}, SW_SHOWNORMAL) > 32)
        QCoreApplication::quit();
}

// The name is kept in m_trayImage even when there is no tray icon to draw it on.
void TFrmLmAgent::UpdateTrayImage(bool locked)
{
    const bool active = IsAgentActive();
    m_trayImage = active ? (locked ? QStringLiteral("Locked") : QStringLiteral("Unlocked"))
                         : (locked ? QStringLiteral("disabled_locked") : QStringLiteral("disabled_unlocked"));
    if (m_tray)
        m_tray->setIcon(QIcon(QStringLiteral(":/icons/%1.png").arg(m_trayImage)));
}

// Must be asked before SuspendAgents, which clears the flags tested here. The callers pass the
// result as its argument, so it is worked out first.
bool TFrmLmAgent::LockNowFlags(quint8 mask) const
{
    return m_side.autoLock && (m_side.autoLock->GetTriggerFlags() & mask);
}

// The counterpart of the post in VaultLockChanged: WPARAM is the text's length, the low 16 bits of
// LPARAM its atom. The password is used only if the sender is a program of our own build and our
// vault is still locked.
void TFrmLmAgent::Unlock(const TMessage& message)
{
    // The text is taken, and its atom freed, in every case.
    const QByteArray sealed = GlobalAtomToString(ATOM(message.LParam & 0xFFFF), int(message.WParam));
    if (m_closing || sealed.isEmpty() || !m_side.isOwnProgram || !m_side.isOwnProgram(message.SenderPid))
        return;
    TKeychain* vault = GetVault(false);
    if (!vault || !vault->IsLocked())
        return;
    const ISecureStringW key = BuildMachineKey(kMachineKeyFlags);
    const ISecureStringW password = DecryptSecret(QString::fromLatin1(sealed), key->View(), 1);
    if (!password)
        return;
    // A password that does not fit leaves the vault locked; an exception ends here so that it does
    // not leave the window's message handler.
    try {
        (void)vault->Unlock(password);
    } catch (...) {
    }
}

// Answers 1 only when the log was written and the file is there, otherwise 0. The name is read
// with a fixed limit of 255, as WPARAM is not used for a length here.
LRESULT TFrmLmAgent::SaveLog(const TMessage& message)
{
    const QByteArray name = GlobalAtomToString(ATOM(message.LParam & 0xFFFF), 255);
    const QString path = QString::fromUtf8(name);
    if (path.isEmpty() || !m_side.reportFolder || !IsAgentLogPath(path, m_side.reportFolder()))
        return 0;
    return m_logLines->SaveToFile(path) && QFileInfo::exists(path) ? 1 : 0;
}

void TFrmLmAgent::AutoLockSettingsChanged()
{
    if (!m_side.autoLock)
        return;
    m_side.autoLock->SetThresholdMinutes(ReadSettingIntegerEx(siAutoLockTime, false));
    TKeychain* vault = GetVault(false);
    // Changed flags take effect at once only while the vault is open; a locked vault gets its
    // flags at the next unlock.
    m_side.autoLock->SetTriggerFlags(!vault || vault->IsLocked() ? 0 : GetAutoLockFlags(false));
}

// The due time is counted anew from this moment, so each change of the settings, and each resume
// after a pause, starts a full interval. A backup already due is posted separately and does not
// wait for it.
void TFrmLmAgent::BackupSettingsChanged()
{
    tmrBackup.stop();
    if (m_side.isBackupDue && m_side.isBackupDue())
        PostMessage(Handle(), WM_LM_BACKUP, 0, 0);
    if (ReadSettingBoolEx(siAutoBackup, false)) {
        m_backupDue = NowMs() + BackupIntervalMs(m_side.backupIntervalDays ? m_side.backupIntervalDays() : 1);
        tmrBackup.start();
    } else {
        m_backupDue = 0;
    }
}

void TFrmLmAgent::Backup()
{
    TKeychain* vault = GetVault(false);
    if (!vault)
        return;
    // Without a check hook the target counts as ready. Results other than ready and not writable
    // end quietly, with neither a backup nor a message.
    const int target = m_side.checkBackupTarget ? m_side.checkBackupTarget(*vault) : int(btReady);
    if (target == btReady && m_side.backupNow)
        m_side.backupNow(*vault);
    else if (target == btNotWritable)
        ShowBalloon(3,
                    Translate("Lockmere could not create a backup for you.\r\n\r\nThere might be a problem "
                              "with the permissions of your backup folder.\r\n\r\nPlease change the backup "
                              "folder in Preferences (Ctrl+P) or contact your system administrator.")
                        .replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

void TFrmLmAgent::UpdateCheck()
{
    if (!m_side.updateCheck)
        return;
    // The update's dialogs must not meet a lock; the flags come back afterwards, also after a failure.
    if (m_side.autoLock)
        m_side.autoLock->SetTriggerFlags(0);
    // Runs on every way out, including an exception from the check. The vault may have been locked
    // meanwhile, in which case the flags stay at zero.
    const auto restore = qScopeGuard([this] {
        TKeychain* vault = GetVault(false);
        if (m_side.autoLock && vault && !vault->IsLocked())
            m_side.autoLock->SetTriggerFlags(GetAutoLockFlags(false));
    });
    m_side.updateCheck();
}

// The icon is 3 for errors and 1 for information. Empty text shows nothing, which also covers a
// message whose atom gave no text.
void TFrmLmAgent::ShowBalloon(int icon, const QString& text)
{
    if (text.isEmpty())
        return;
    if (m_side.balloon)
        m_side.balloon(icon, GetTrayHint(), text);
    else if (m_tray)
        m_tray->ShowBalloon(GetTrayHint(), text, icon);
}

// The Windows session codes: 1 and 3 are console and remote connect, 5 logon, 8 unlock; 2 and 4
// are the disconnects, 6 logoff, 7 lock. Those that take the session away pause the agents, the
// others resume them, so a lock (7) followed by an unlock (8) brings the count from 0 to 1 and
// back.
void TFrmLmAgent::SessionChange(WPARAM code)
{
    switch (code) {
    case 1:
    case 3:
    case 5:
    case 8:
        ResumeAgents();
        break;
    case 2:
    case 4:
    case 6:
        if (m_side.autoLock)
            SuspendAgents(LockNowFlags(1 | 4));
        break;
    case 7:
        if (m_side.autoLock)
            SuspendAgents(LockNowFlags(4));
        break;
    default:
        break;
    }
}

// The entry for posted and sent messages alike. Result is 0 unless a case sets it, so a sender
// reads an unknown message as a refusal.
void TFrmLmAgent::WndProc(TMessage& message)
{
    message.Result = 0;
    switch (message.Msg) {
    case WM_CLOSE:
        // LPARAM 0 lets closeEvent ask the user; any other value closes without a question.
        m_confirmClose = message.LParam == 0;
        close();
        break;
    case WM_COPYDATA:
        // The helper link's records are 48 bytes; others never reach it.
        if (m_agentIE && message.CopyData && message.CopyData->lpData && message.CopyData->cbData == 48)
            message.Result =
                m_agentIE->HandleCopyData(HWND(quint32(message.WParam)), message.SenderPid, message.CopyData);
        break;
    case WM_LM_CANSHOWREPORT:
        message.Result = 1;
        break;
    case WM_LM_SHOWREPORT:
        TLmLog::Error(this, ExceptionInfo().Message);
        ShowKeptReport();
        break;
    // A nonzero LPARAM is the atom of a sealed password and means unlock; 0 means lock. With
    // WPARAM 0 the vault is locked in any case, with another value only while auto lock is not
    // suspended, so an open save window or popup is not cut off by the other side's timer.
    case WM_LM_LOCKSTATE:
        if (message.LParam != 0) {
            Unlock(message);
        } else if (!m_closing) {
            // A lock is taken from any program of this user (the window's socket checked the
            // uid): the main program that sends one as it quits has often ended by now.
            TKeychain* vault = GetVault(false);
            if (!vault)
                break;
            if (message.WParam == 0)
                vault->Lock(kReasonMainLocked);
            else if (!(m_side.autoLock && m_side.autoLock->IsSuspended()))
                vault->Lock(kReasonMainAutoLock);
        }
        break;
    case WM_LM_SAVELOG:
        message.Result = SaveLog(message);
        break;
    case WM_LM_ERRORBALLOON:
    case WM_LM_INFOBALLOON: {
        ShowBalloon(
            message.Msg == WM_LM_ERRORBALLOON ? 3 : 1,
            QString::fromUtf8(GlobalAtomToString(ATOM(message.LParam & 0xFFFF), int(message.WParam))));
        break;
    }
    case WM_LM_REPORTITEM:
        // Kept in the form as well as in the tray, since the tray icon may not exist when the
        // message comes.
        m_reportItem = GlobalAtomToString(ATOM(message.LParam & 0xFFFF), int(message.WParam));
        if (m_tray)
            m_tray->ReportItem = m_reportItem;
        break;
    case WM_LM_HIDEBALLOON:
        if (m_tray)
            m_tray->HideBalloon();
        break;
    case WM_LM_TRAYCHANGED:
        if (m_tray)
            m_tray->SetWanted(ReadSettingBoolEx(siTrayIcon, false));
        break;
    case WM_LM_AUTOLOCKCHANGED:
        AutoLockSettingsChanged();
        break;
    case WM_LM_PASSWORDCHANGED:
        if (TKeychain* vault = GetVault(false))
            vault->Lock(kReasonUser);
        break;
    case WM_LM_UPDATE:
        UpdateCheck();
        break;
    case WM_LM_BACKUP:
        Backup();
        break;
    case WM_LM_BACKUPCHANGED:
        BackupSettingsChanged();
        break;
    case WM_LM_CLIPBOARDCHANGED: {
        TLmClipboard& clipboard = GetLmClipboard();
        clipboard.ClearingEnabled = ReadSettingBoolEx(siClearClipboard, false);
        clipboard.SetClearTime(ReadSettingIntegerEx(siClearClipboardTime, false));
        // A clearing that is already timed would otherwise still happen after the user switched it
        // off.
        if (!clipboard.ClearingEnabled)
            clipboard.StopTimer();
        break;
    }
    case WM_LM_LOGINSCHANGED:
        // Grabbed while the agents run; a paused agent grabs the new key when it resumes.
        if (m_shortcut && m_suspendCount == 0)
            m_shortcut->SettingChanged();
        break;
    case WM_LM_SERVING:
        message.Result = IsAgentActive() ? 1 : 0;
        break;
    case WM_LM_SERVE:
        SetAgentActive(message.WParam != 0);
        break;
    case WM_POWERBROADCAST:
        TLmLog::Info(this, QStringLiteral("WM_POWERBROADCAST status code: %1.").arg(message.WParam));
        // A pause is counted only with an auto lock present; the resume needs no such test, as
        // ResumeAgents ignores one without a pause.
        if (message.WParam == PBT_APMSUSPEND && m_side.autoLock)
            SuspendAgents(LockNowFlags(1 | 4));
        else if (message.WParam == PBT_APMRESUMEAUTOMATIC)
            ResumeAgents();
        break;
    case WM_WTSSESSION_CHANGE:
        TLmLog::Info(this, QStringLiteral("WM_WTSSESSION_CHANGE status code: %1.").arg(message.WParam));
        SessionChange(message.WParam);
        break;
    default:
        break;
    }
}

// The question appears only when WM_CLOSE wanted it and the debug window is on screen; a hidden
// agent closes without asking.
void TFrmLmAgent::closeEvent(QCloseEvent* event)
{
    bool yes = true;
    if (m_confirmClose && m_debug && isVisible())
        yes =
            ModalMessage(TLoopSite::AgentCloseWarning, this, QMessageBox::Warning, QStringLiteral("Lockmere"),
                         Translate("Are you sure you want to close the Lockmere Helper?\r\n\r\nCaution: "
                                   "this breaks synchronization of data between browser extensions "
                                   "and the main Lockmere application.")
                             .replace(QStringLiteral("\r\n"), QStringLiteral("\n")),
                         QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    // Once set, lock and unlock messages are ignored for the rest of the shutdown. A refused close
    // sets it back to false and the agent goes on as before.
    m_closing = yes;
    if (yes) {
        m_logLines->SetClosing();
        event->accept();
        // The window is often hidden, so closing it cannot be relied on to end the program; the
        // event loop is told to stop.
        QCoreApplication::quit();
    } else {
        event->ignore();
    }
}

} // namespace lm
