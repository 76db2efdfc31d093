// TFrmLmAgent's tray icon, tray menu, global shortcut and application logins.
#include "agent/app/uAgentForms.h"
#include "agent/app/uLog.h"
#include "agent/app/uMainLink.h"
#include "agent/program/fMain.h"
#include "agent/program/uGlobalShortcut.h"
#include "agent/program/uTrayIcon.h"
#include "agent/program/uTrayMenu.h"
#include "foundation/uSettings.h"
#include "foundation/uTranslate.h"
#include "integration/uAgentProcs.h"
#include "integration/uAutoLock.h"
#include "platform/vcl/VclModal.h"
#include "platform/win/WinTextPassing.h"
#include "shell/uMainRules.h"
#include "ui/fGeneratePassword.h"
#include "ui/uAutoType.h"
#include "ui/uClipboard.h"
#include "vault/uItemFactory.h"
#include "vault/uItems.h"
#include "vault/uKeychain.h"
#include "vault/uVaultFolder.h"

#include <QApplication>
#include <QCursor>
#include <QDateTime>
#include <QIcon>
#include <QMenu>
#include <QThread>

namespace lm {

namespace {

// The lock reason that mnuLockClick hands to Lock, so that a lock chosen in the tray menu counts
// as the user's own.
constexpr quint8 kReasonUser = 5;
// While it runs, tmrApp lets ShowAppLogins test the Ctrl key ten times a second.
constexpr int kAppTimerMs = 100;
// The pause between two looks at isMain5Serving in mnuEnableClick. With the default main5StopWait
// of 10,000 ms that gives about 100 looks before the wait is given up.
constexpr std::chrono::milliseconds kMain5Poll{100};

// Builds each icon once per name and keeps it until the process ends, so reopening a menu loads
// nothing again. The static table has no lock: call this from the GUI thread only.
QIcon ResourceIcon(const QString& name)
{
    static QHash<QString, QIcon> icons;
    auto found = icons.find(name);
    if (found == icons.end())
        found = icons.insert(name, QIcon(QStringLiteral(":/icons/%1.png").arg(name)));
    return *found;
}

// The low 32 bits of the wall clock in milliseconds. The value wraps about every 49.7 days, so it
// serves to compare moments close together, not to tell the time.
quint32 TickCount()
{
    return quint32(QDateTime::currentMSecsSinceEpoch());
}

// Runs the events already waiting, so other handlers of the window can run in the middle of the
// caller. Read state again after this call instead of trusting what was read before it.
void ProcessPendingMessages()
{
    ModalProcessEvents(TLoopSite::AgentPendingMessages);
}

} // namespace

// Wires the tray in dependency order: the links, the menus, the icon and last the shortcut, whose
// callback needs all three. The app-login timer is only set up here; CollectAppLogins starts it
// and ShowAppLogins stops it.
void TFrmLmAgent::CreateTray()
{
    if (m_side.links) {
        m_links = m_side.links;
    } else {
        // The lambdas fetch the agent pointers at each use, so an agent that is created, replaced
        // or dropped later is followed without building the links again.
        auto links = std::make_shared<TAgentBrowserLinks>([this] { return m_agent4.get(); },
                                                          [this] { return m_agentNM.get(); });
        links->SetAgentIE([this] { return m_agentIE.get(); });
        m_links = std::move(links);
    }
    CreatePopupMenu();
    tmrApp.setInterval(kAppTimerMs);
    connect(&tmrApp, &QTimer::timeout, this, [this] { ShowAppLogins(); });
    m_tray = new TTrayIcon(this);
    m_tray->setToolTip(GetTrayHint());
    connect(m_tray, &TTrayIcon::BalloonClicked, this, [this] { BalloonClicked(); });
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A plain click opens the main program. A context click goes through HandleShortcut as the
        // shortcut does, which is why the icon is not given the menu as its own context menu.
        // Other activations, such as a double or middle click, do nothing here.
        if (reason == QSystemTrayIcon::Trigger)
            TrayIconClick();
        else if (reason == QSystemTrayIcon::Context)
            TrayIconMouseUp();
    });
    // The icon starts with the locked image, set before SetWanted can show it.
    UpdateTrayImage(true);
    m_tray->SetWanted(ReadSettingBool(siTrayIcon));
    if (m_side.globalShortcut) {
        m_shortcut = std::make_unique<TGlobalShortcut>(
            [this](quint8 source) {
                // The foreground window is read first, before anything of ours is activated, as it
                // is the window a login may be typed into.
                const TXWindow window = GetForegroundWindow();
                return HandleShortcut(window, source, TrayPoint(window));
            },
            [this] { UserActive(TickCount()); });
        // Installed last: from here on the callback can fire, and HandleShortcut dereferences
        // m_links without a check.
        m_shortcut->Install();
    }
}

// Builds the menus once. Captions, icons and ticks that depend on the vault or the agent are set
// by PopupMenuPopup each time the menu opens, so a new entry with changing state needs a line
// there too.
void TFrmLmAgent::CreatePopupMenu()
{
    m_popupMenu = new QMenu(this);
    m_popupMenu->setObjectName(QStringLiteral("PopupMenu"));
    // Takes a handler without arguments and wraps it in a lambda, which drops the checked flag
    // that triggered carries.
    const auto add = [this](const char* name, const QString& caption, void (TFrmLmAgent::*click)()) {
        QAction* action = m_popupMenu->addAction(caption);
        action->setObjectName(QLatin1String(name));
        connect(action, &QAction::triggered, this, [this, click] { (this->*click)(); });
        return action;
    };
    mnuEnable = add("mnuEnable", Translate("Enable browser extensions"), &TFrmLmAgent::mnuEnableClick);
    // Stays hidden until PopupMenuPopup finds a reason to show it.
    mnuEnable->setVisible(false);
    m_popupMenu->addSeparator()->setObjectName(QStringLiteral("mnuSeparator1"));
    mnuLock = add("mnuLock", Translate("Lock"), &TFrmLmAgent::mnuLockClick);
    mnuOpen = add("mnuOpen", Translate("Open Lockmere"), &TFrmLmAgent::TrayIconClick);
    QFont bold = mnuOpen->font();
    bold.setBold(true);
    mnuOpen->setFont(bold);
    m_popupMenu->setDefaultAction(mnuOpen);
    mnuOpenKeychain = m_popupMenu->addMenu(Translate("Open Lockmere Vault"));
    mnuOpenKeychain->setObjectName(QStringLiteral("mnuOpenKeychain"));
    // An action without text stands in until the submenu first opens, so the submenu is never
    // empty. AddRecentVaultMenuItem fills it with the first path.
    mnuOpenKeychain->addAction(QString());
    connect(mnuOpenKeychain, &QMenu::aboutToShow, this, [this] { mnuOpenKeychainClick(); });
    m_popupMenu->addSeparator()->setObjectName(QStringLiteral("mnuSeparator2"));
    mnuGenerator = add("mnuGenerator", Translate("Password Generator..."), &TFrmLmAgent::mnuGeneratorClick);
    mnuLastGenerated =
        add("mnuLastGenerated", Translate("Last Generated Password"), &TFrmLmAgent::mnuLastGeneratedClick);
    m_popupMenu->addSeparator()->setObjectName(QStringLiteral("mnuSeparator3"));
    mnuAutoSave = add("mnuAutoSave", Translate("Auto-Save Logins"), &TFrmLmAgent::mnuAutoSaveClick);
    mnuAutoSubmit = add("mnuAutoSubmit", Translate("Auto-Submit Logins"), &TFrmLmAgent::mnuAutoSubmitClick);
    mnuAutoSave->setCheckable(true);
    // Qt flips the tick by itself on a click, while the handler flips the stored setting. The
    // setting is what counts, and the next opening sets the tick from it again.
    mnuAutoSubmit->setCheckable(true);
    connect(m_popupMenu, &QMenu::aboutToShow, this, [this] { PopupMenuPopup(); });
    m_appMenu = new QMenu(this);
    m_appMenu->setObjectName(QStringLiteral("AppMenu"));
}

// Before the tray exists the mouse position stands in, so callers get a usable point in either
// case.
QPoint TFrmLmAgent::TrayPoint(TXWindow window) const
{
    return m_tray ? m_tray->GetPopupPoint(window) : QCursor::pos();
}

// Gathers the facts into a TTrayMenuInput, lets PopupMenuState decide, then applies the answer.
// Without a vault only the visibility of mnuEnable is updated and the other entries keep their
// last look.
void TFrmLmAgent::PopupMenuPopup()
{
    TTrayMenuInput input;
    input.AgentActive = IsAgentActive();
    // The other program is looked for only while the agent is active; otherwise the input is false
    // without asking.
    input.Main5Running = input.AgentActive && m_side.isMain5Running && m_side.isMain5Running();
    TKeychain* vault = GetVault(false);
    input.HasVault = vault != nullptr;
    if (vault) {
        input.Locked = vault->IsLocked();
        input.OtherRecentVaults = HasOtherRecentVaults(vault->Path());
        input.AutoSave = ReadSettingBoolEx(siAutoSave, false);
        input.AutoSubmit = ReadSettingBoolEx(siAutoSubmit, false);
    }
    const TTrayMenuState state = PopupMenuState(input);
    mnuEnable->setVisible(state.EnableVisible);
    if (!state.HasVault)
        return;
    if (state.EnableVisible) {
        mnuEnable->setText(state.EnableCaption);
        mnuEnable->setIcon(ResourceIcon(state.EnableImage));
    }
    mnuLock->setText(state.LockCaption);
    mnuLock->setIcon(ResourceIcon(state.LockImage));
    mnuOpen->setIcon(ResourceIcon(QStringLiteral("lockmere-16px")));
    mnuGenerator->setIcon(ResourceIcon(QStringLiteral("type-password-16px")));
    mnuLastGenerated->setIcon(ResourceIcon(QStringLiteral("type-password-16px")));
    mnuOpenKeychain->menuAction()->setVisible(state.RecentVaultsVisible);
    mnuAutoSave->setChecked(state.AutoSaveChecked);
    mnuAutoSubmit->setChecked(state.AutoSubmitChecked);
}

// A click does not say which balloon it was for, so the text of the tray's balloon decides. Only a
// report balloon sends m_reportItem on; clicks on other balloons are ignored.
void TFrmLmAgent::BalloonClicked()
{
    // The links answer false when neither the websocket nor the pipe agent runs.
    if (m_tray && m_links && IsReportBalloon(m_tray->BalloonText()))
        m_links->ReportItem(m_reportItem);
}

// Switches the agent on or off and hands the serving of the extensions over. Going on, it first
// asks the other program to stop and waits for that; going off, it lets a running program that
// does not serve take over.
void TFrmLmAgent::mnuEnableClick()
{
    if (!IsAgentActive() && m_side.isMain5Serving && m_side.isMain5Serving()) {
        if (m_side.stopMain5Serving)
            m_side.stopMain5Serving();
        // A timeout is only logged, and the switch below still takes place. The predicate may call
        // isMain5Serving unchecked, since the condition above has already found it set.
        const bool stopped =
            WaitUntil([this] { return !m_side.isMain5Serving(); }, m_side.main5StopWait, kMain5Poll,
                      [](std::chrono::milliseconds poll) {
                          // Events are handled between two sleeps, so the agent's windows stall
                          // for no longer than about one poll at a time.
                          ProcessPendingMessages();
                          QThread::msleep(quint64(poll.count()));
                      });
        if (!stopped)
            TLmLog::Warn(this,
                         QStringLiteral("The other program did not stop serving the extensions in time."));
    }
    SetAgentActive(!IsAgentActive());
    // The state is read again after SetAgentActive, so the other program is started only if the
    // agent really is inactive now.
    if (!IsAgentActive() && m_side.isMain5Running && m_side.isMain5Running() && m_side.isMain5Serving &&
        !m_side.isMain5Serving() && m_side.startMain5Serving)
        m_side.startMain5Serving();
}

// The vault's state at the click decides, not the caption from when the menu opened: a vault that
// locked itself in between is unlocked here. Nothing happens when CheckAgentVault refuses the
// vault.
void TFrmLmAgent::mnuLockClick()
{
    TKeychain* vault = GetVault(false);
    if (!vault || !CheckAgentVault(m_link, *vault))
        return;
    if (vault->IsLocked())
        UnlockVault(*vault);
    else
        vault->Lock(kReasonUser);
}

// Holds the window gate for as long as the password prompt is up and lets it go on return. Callers
// must not hold the gate themselves, which is why mnuGeneratorClick closes its own block first.
bool TFrmLmAgent::UnlockAtTray(TKeychain& vault, QPoint point)
{
    const TGateWindow window(m_windowGate.get(), nullptr);
    return vault.EnsureUnlocked(point);
}

// UnlockVaultAction chooses from two facts, whether the vault is locked and whether the main
// program runs. The prompt's result is not needed, as nothing here depends on it.
void TFrmLmAgent::UnlockVault(TKeychain& vault)
{
    switch (UnlockVaultAction(vault.IsLocked(), IsMainProgramRunning())) {
    case TUnlockAction::AskPassword:
        UnlockAtTray(vault, TrayPoint());
        break;
    case TUnlockAction::OpenMainProgram:
        OpenMainProgram();
        break;
    case TUnlockAction::Nothing:
        break;
    }
}

// Serves both the click on the icon and the menu's default entry mnuOpen.
void TFrmLmAgent::TrayIconClick()
{
    OpenMainProgram();
}

void TFrmLmAgent::TrayIconMouseUp()
{
    // The program that was in front before the tray was clicked. A tray host on X leaves it
    // active; only when the tray's own panel took the activation is it the one below.
    const TXWindow active = GetForegroundWindow();
    // A window counts as the user's program only if it is visible, has a title and belongs to
    // another process. A panel without a title fails this, and FindAutoTypeTarget looks for the
    // target instead.
    const bool usable = active && IsWindowVisible(active) && !GetWindowText(active).isEmpty() &&
                        GetWindowProcessId(active) != std::uint32_t(QCoreApplication::applicationPid());
    const TXWindow target = usable ? active : FindAutoTypeTarget(active);
    // The target must be settled before this line, because activation makes our own window the
    // foreground one. The pending events are then run so that the activation can take effect
    // before a menu is shown.
    activateWindow();
    ProcessPendingMessages();
    HandleShortcut(target, kSourceTray, TrayPoint());
}

// Cuts the submenu down to one blank action, the state CreatePopupMenu left it in. The empty text
// marks that action as free for AddRecentVaultMenuItem.
void TFrmLmAgent::ClearRecentVaultMenu()
{
    QList<QAction*> actions = mnuOpenKeychain->actions();
    while (actions.size() > 1) {
        mnuOpenKeychain->removeAction(actions.takeLast());
    }
    if (!actions.isEmpty()) {
        QAction* last = actions.first();
        last->setText(QString());
        last->setData(QVariant());
        last->setCheckable(false);
        // Without this the reused action would keep its earlier connection and gain another at
        // each opening, so that one click on the third opening would call OpenRecentVault three
        // times.
        last->disconnect(this);
    }
}

void TFrmLmAgent::AddRecentVaultMenuItem(const QString& path, int index, const QString& openPath)
{
    QList<QAction*> actions = mnuOpenKeychain->actions();
    // A last action without text is the placeholder, and the first path takes it. Later paths find
    // a text there and add actions of their own.
    QAction* item = !actions.isEmpty() && actions.last()->text().isEmpty()
                        ? actions.last()
                        : mnuOpenKeychain->addAction(QString());
    item->setText(RecentVaultCaption(path));
    item->setData(index);
    item->setCheckable(true);
    item->setChecked(path.compare(openPath, Qt::CaseInsensitive) == 0);
    // The text is read at the click, and this caption, not the path, is what SwitchToRecentVault
    // gets to find the vault by.
    connect(item, &QAction::triggered, this, [this, item] { OpenRecentVault(item->text()); });
}

// Rebuilds the list each time the submenu opens, so vaults added or removed since then show up.
// With no paths at all the blank placeholder stays.
void TFrmLmAgent::mnuOpenKeychainClick()
{
    ClearRecentVaultMenu();
    TKeychain* vault = GetVault(false);
    const QString open = vault ? vault->Path() : QString();
    QStringList paths = LoadRecentVaults();
    if (!open.isEmpty()) {
        // Moves the open vault to the top without doubling it: with A, B, C stored and B open, the
        // menu shows B, A, C. An open vault that is not in the list is put in front as well.
        paths.removeAll(open);
        paths.prepend(open);
    }
    int index = 0;
    for (const QString& path : paths)
        if (!path.isEmpty())
            AddRecentVaultMenuItem(path, index++, open);
}

// Only a result of 1 leads on to unlocking; after any other result the click ends here.
void TFrmLmAgent::OpenRecentVault(const QString& caption)
{
    TKeychain* vault = GetVault(false);
    if (vault && SwitchToRecentVault(*vault, caption) == 1)
        UnlockVault(*vault);
}

// Supplies the settings, folder checks and messages that the free function of the same name works
// with, so the rules of the switch stay there and the window's reach stays here.
int TFrmLmAgent::SwitchToRecentVault(TKeychain& vault, const QString& caption)
{
    TRecentVaultSide side;
    side.checkVaultFolder = [](const QString& path) { return int(CheckVaultFolder(path, true)); };
    side.showError = [this](const QString& text) { ShowAgentError(m_link, 0, text); };
    side.removeRecentVault = [](const QString& path) { RemoveRecentVault(path); };
    side.writeLocation = [](const QString& path) { WriteSettingString(siLocation, path); };
    side.dropboxPointerWanted = [] { return ReadSettingBoolEx(siSetDropboxPointer, false); };
    side.writeDropboxPointer = [](const QString& path) { WriteDropboxVaultPointer(path); };
    side.tellMainProgram = [this](const QString& path) {
        const HWND main = m_side.findMainWindow ? m_side.findMainWindow() : HWND{};
        const QByteArray text = path.toUtf8();
        if (!main)
            return;
        // A posted message carries only two numbers, so the path travels as a global atom with its
        // length beside it. The length counts UTF-8 bytes, not characters: "/v/é" has four
        // characters but is sent as 5. If no atom can be made, nothing is posted.
        if (const ATOM atom = StringToGlobalAtom(text))
            PostMessage(main, WM_LM_OPENVAULT, WPARAM(text.size()), LPARAM(atom));
    };
    // The lm:: is needed, as the plain name would find this member function first.
    return lm::SwitchToRecentVault(vault, caption, side);
}

// Shows the generator, then stores an accepted password as a new item, unlocking the vault only
// once there is something to store. A cancelled dialog or an empty password leaves the vault
// untouched.
void TFrmLmAgent::mnuGeneratorClick()
{
    const QPoint point = TrayPoint();
    auto* dialog = new TFrmGeneratePassword(this);
    dialog->setObjectName(QStringLiteral("FrmGeneratePassword"));
    // The unique_ptr below owns the dialog. If Qt also deleted it on close, reading the password
    // afterwards would touch freed memory and the dialog would be deleted twice.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    const std::unique_ptr<TFrmGeneratePassword> owned(dialog);
    dialog->CloseOnDeactivate = true;
    PlaceAtPoint(*dialog, point);
    TModalResult result = mrCancel;
    {
        // The block ends the gate before UnlockAtTray takes it again for the password prompt.
        const TGateWindow window(m_windowGate.get(), nullptr);
        result = dialog->ShowModal(TLoopSite::AgentTrayGenerator);
    }
    const ISecureStringW generated = dialog->SecurePassword();
    if (result != mrOk || IsSecureStringEmpty(generated))
        return;
    // Fetched only after the dialog has closed, since the vault setting can change while it is
    // open.
    TKeychain* vault = GetVault(false);
    if (!vault || (vault->IsLocked() && !UnlockAtTray(*vault, point)))
        return;
    // The main program is told before the first write and again after the last. If Commit fails,
    // or the item is no TLmPassword, the second call still comes, with an empty uuid.
    NotifyMainVaultWriting();
    QByteArray uuid;
    {
        TLmItemFactory factory(vault, {}, {}, Translate("New Password"), 5);
        if (factory.Commit())
            if (auto* item = dynamic_cast<TLmPassword*>(factory.Item())) {
                item->Modify([&] { item->SetPassword(generated->View()); });
                uuid = item->GetUUID();
            }
    }
    NotifyMainItemWritten(uuid);
}

// Copies the password of the entry that LastGeneratedOverview picks. The overviews are read first,
// so a vault without such entries ends here and never asks for the password; the details are
// parsed only once the vault is unlocked.
void TFrmLmAgent::mnuLastGeneratedClick()
{
    TKeychain* vault = GetVault(false);
    if (!vault)
        return;
    TLmOverviews overviews;
    vault->GetOverviewsByTypes(KindBit(5), true, overviews);
    if (overviews.empty())
        return;
    const QPoint point = TrayPoint();
    if (vault->IsLocked() && !UnlockAtTray(*vault, point))
        return;
    const TLmOverview* last = LastGeneratedOverview(overviews);
    TKeychainFormat* format = vault->GetFormat();
    if (!last || !format)
        return;
    const std::unique_ptr<TJSONObject> details = format->ParseDetails(last->Uuid);
    const ISecureStringW password = ItemPassword(details.get());
    if (IsSecureStringEmpty(password))
        return;
    GetLmClipboard().SetText(password->View());
    const TGateWindow window(m_windowGate.get(), nullptr);
    if (m_side.copiedNotice)
        m_side.copiedNotice(point);
    else
        ShowCopiedNoticeAt(point, QString());
}

void TFrmLmAgent::mnuAutoSaveClick()
{
    WriteSettingBool(siAutoSave, !ReadSettingBoolEx(siAutoSave, false));
}

// This setting is only the fall-back: TypeAppLogin asks it for logins whose own policy is neither
// 1 nor 2.
void TFrmLmAgent::mnuAutoSubmitClick()
{
    WriteSettingBool(siAutoSubmit, !ReadSettingBoolEx(siAutoSubmit, false));
}

// A call from the tray skips the activation because TrayIconMouseUp has already done it. The menu
// is also the timer's context object, so the delayed call is dropped if the menu is gone by then.
void TFrmLmAgent::ShowTrayMenu(quint8 source, QPoint point)
{
    if (source != kSourceTray) {
        activateWindow();
        ProcessPendingMessages();
    }
    // Shown from the event loop, so that the shortcut's key is given back at once.
    QTimer::singleShot(0, m_popupMenu, [menu = m_popupMenu, point] { menu->popup(point); });
}

// Passes on to the free function, which picks between the links, the application logins and the
// tray menu. CreateTray must have run, as m_links is used unchecked.
bool TFrmLmAgent::HandleShortcut(TXWindow window, quint8 source, QPoint point)
{
    TShortcutActions actions;
    actions.appLogins = [this](TXWindow target, const QString& className) {
        return CollectAppLogins(target, className);
    };
    actions.trayMenu = [this](quint8 from, QPoint at) { ShowTrayMenu(from, at); };
    return lm::HandleShortcut(*m_links, m_side.windows, actions, window, source, point);
}

// Only collects the logins and starts the timer; the typing or the menu comes later from
// ShowAppLogins. False means no vault or no matching login. A timer still running from an earlier
// call then finds the cleared list and stops.
bool TFrmLmAgent::CollectAppLogins(TXWindow window, const QString& className)
{
    m_appList.Clear();
    TKeychain* vault = GetVault(false);
    if (!vault)
        return false;
    const bool found = lm::CollectAppLogins(*vault, className, ReadSettingBoolEx(siMultipleURLs, false),
                                            ReadSettingBoolEx(siShowUserName, false), m_appList);
    if (!found)
        return false;
    m_appList.Target = window;
    tmrApp.start();
    return true;
}

// Passes the user's activity on to the idle lock and, with siGlobalUnlock on, to the main program.
// It takes m_vault as it stands instead of calling GetVault, so mere activity does not follow a
// changed location. A missing or locked vault needs no reset.
void TFrmLmAgent::UserActive(quint32 tick)
{
    if (!m_activity.Pass(tick))
        return;
    if (!m_vault || m_vault->IsLocked())
        return;
    if (m_side.autoLock && (GetAutoLockFlags(false) & 1))
        m_side.autoLock->ResetIdle();
    if (ReadSettingBoolEx(siGlobalUnlock, false) && m_side.findMainWindow)
        if (const HWND main = m_side.findMainWindow())
            PostMessage(main, WM_LM_USERACTIVE, 0, 0);
}

// Runs on each tick of tmrApp and does nothing while Ctrl is down, so no typing or menu starts
// until the user lets go of it. One login is typed at once; several are offered in a menu.
void TFrmLmAgent::ShowAppLogins()
{
    const bool ctrl = m_side.ctrlDown ? m_side.ctrlDown() : IsKeyDown(VK_CONTROL);
    if (ctrl)
        return;
    // Stopped before anything else, because the unlock prompt and the pending events below run an
    // event loop in which another tick could enter this method again.
    tmrApp.stop();
    if (m_appList.IsEmpty())
        return;
    const TXWindow target = m_appList.Target;
    const QPoint point = TrayPoint(target);
    if (m_appList.Lines().size() == 1) {
        // A copy, since Clear on the next line destroys the entry it comes from.
        const QByteArray uuid = m_appList.Lines().front().Uuid;
        m_appList.Clear();
        TypeAppLogin(uuid, target, point);
        return;
    }
    m_appMenu->clear();
    for (const TAppList::TLine& line : m_appList.Lines()) {
        QAction* item = m_appMenu->addAction(ResourceIcon(QStringLiteral("type-login-16px")), line.Label);
        item->setData(line.Uuid);
        // Each action keeps its own copies of the uuid and the target, so neither the Clear below
        // nor a later shortcut can change what a shown entry types.
        connect(item, &QAction::triggered, this,
                [this, uuid = line.Uuid, target] { TypeAppLogin(uuid, target, TrayPoint(target)); });
    }
    m_appList.Clear();
    activateWindow();
    ProcessPendingMessages();
    m_appMenu->popup(point);
}

// Unlocks if needed, reads the login and types it into the given window. A refused prompt, missing
// details or an empty password ends it with nothing typed.
void TFrmLmAgent::TypeAppLogin(const QByteArray& uuid, TXWindow window, QPoint point)
{
    TKeychain* vault = GetVault(false);
    if (!vault || (vault->IsLocked() && !UnlockAtTray(*vault, point)))
        return;
    TKeychainFormat* format = vault->GetFormat();
    // A null format gives null details, so the return below also guards the later uses of format.
    const std::unique_ptr<TJSONObject> details = format ? format->ParseDetails(uuid) : nullptr;
    if (!details)
        return;
    const ISecureStringW password = ItemPassword(details.get());
    if (IsSecureStringEmpty(password))
        return;
    const int policy = ParseAutoSubmit(QString::fromUtf8(format->ItemAutosubmit(uuid)));
    // The login's own policy wins: 1 submits, 2 does not, and any other value takes the user's
    // setting. With policy 2 and the setting on, for example, nothing is submitted.
    const bool submit = policy == 1 ? true : policy == 2 ? false : ReadSettingBoolEx(siAutoSubmit, false);
    const bool ctrlA = format->ItemCtrlA(uuid);
    const QString userName = format->ItemUsername(uuid);
    // As designed, the agent types into the program in front without asking first.
    if (!userName.isEmpty()) {
        // Here submit comes before ctrlA, but in the text-only calls below ctrlA comes before
        // submit. Both are bool, so the compiler would accept a swapped pair.
        if (m_side.autoTypeCredentials)
            m_side.autoTypeCredentials(window, userName, password->View(), submit, ctrlA);
        else
            AutoTypeCredentials(GetAutoTyper(), GetAutoTypeInput(), window, userName, password->View(),
                                submit, ctrlA);
    } else if (m_side.autoTypeText) {
        // A login without a user name gets only its password typed.
        m_side.autoTypeText(window, password->View(), ctrlA, submit);
    } else {
        AutoTypeText(GetAutoTyper(), GetAutoTypeInput(), window, password->View(), ctrlA, submit);
    }
}

} // namespace lm
