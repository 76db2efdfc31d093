/*
 * Assembles the main window and ties it to the vault. The constructor builds controls, actions,
 * menus and timers, opens the vault locked and then lays the unlock frame over the panes. From
 * there the vault drives the window: KeychainChanged follows a change of vault, and
 * KeychainLockChanged switches between the frame and the panes. Messages from other processes
 * arrive through the message table, which acts on the window by way of TMainMessageSide. Many
 * services hold callbacks into this window, so the destructor detaches them before the members go.
 */
#include "shell/fMain.h"

#include "foundation/gui/VqFolderPicker.h"
#include "foundation/uConstants.h"
#include "foundation/uContact.h"
#include "foundation/uDates.h"
#include "foundation/uDirectoryWatch.h"
#include "foundation/uFileProcs.h"
#include "foundation/uLocale.h"
#include "foundation/uResourceImages.h"
#include "foundation/uSettings.h"
#include "foundation/uShellServices.h"
#include "foundation/uTemp.h"
#include "foundation/uTranslate.h"
#include "platform/vcl/VclModal.h"
#include "platform/win/WinProcess.h"
#include "platform/win/WinTextPassing.h"
#include "shell/fErrorDlg.h"
#include "shell/uCommandLine.h"
#include "shell/uExceptionLog.h"
#include "shell/uIntegrationApi.h"
#include "shell/uMainCommands.h"
#include "shell/uMainControls.h"
#include "shell/uMainImages.h"
#include "shell/uMainMessages.h"
#include "shell/uMainPanes.h"
#include "shell/uMainRules.h"
#include "shell/uSecondInstance.h"
#include "ui/fProgressDlg.h"
#include "ui/uClipboard.h"
#include "ui/uGraphics.h"
#include "ui/uWindowPosition.h"
#include "vault/uCategories.h"
#include "vault/uCategoryLists.h"
#include "vault/uItems.h"
#include "vault/uKeychain.h"
#include "vault/uVaultFolder.h"

#include <QAbstractButton>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QSlider>
#include <QStandardItemModel>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace lm {

namespace {

constexpr const char* kAgentClass = AgentWindowClass;
// How long quitting waits for a hung agent to take the lock.
constexpr UINT kAgentLockWaitMs = 2000;
// The left pane's minimum width is also applied to the remembered splitter position; the second
// value is the least height of both the item list and the detail pane.
constexpr int kSplitterMinimum = 178;
constexpr int kListSplitterMinimum = 30;

QString VaultWord()
{
    return Translate("Lockmere Vault");
}

QString ProductTitle()
{
    return QStringLiteral("Lockmere");
}

// Ctrl alone, with no Shift or Alt.
bool OnlyCtrl(const QKeyEvent* event)
{
    return (event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier)) ==
           Qt::ControlModifier;
}

// Buttons come out fixed at 36 by 36 pixels and have no layout, so the caller positions them. The
// two folder buttons lift the fixed size again in CreateControls.
QToolButton* ToolButton(QWidget* parent, const char* name, const QString& hint)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setToolTip(hint);
    button->setAutoRaise(true);
    button->setIconSize(QSize(24, 24));
    button->setFixedSize(36, 36);
    return button;
}

template <class T> T* Named(T* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

} // namespace

// The order matters here. The controls must exist before actions and menus refer to them, the
// vault before the message table and the categories that are built on it, the images before
// LoadGlyphs, and the panes before ConnectCommands. The unlock frame comes late, so code that can
// run earlier tests m_login, m_panes and m_messages for null.
TFrmLmMain::TFrmLmMain(QWidget* owner) : TLmForm(owner, Qt::Window)
{
    setObjectName(QStringLiteral("FrmLmMain"));
    // 1. The form, the look style and the caption.
    SetGradient(false);
    setAutoFillBackground(true);
    QPalette window = palette();
    window.setColor(QPalette::Window, palette().color(QPalette::Base));
    setPalette(window);
    CreateControls();
    CreateActions();
    CreateMenus();
    CreateTimers();
    SetLookStyle(1);
    // The byte is program-wide; a later window of the same style still takes its colours.
    ApplyLookStyle();
    UpdateCaption();
    // 2. The toolbar's gradient from the look style.
    if (GetBandColorDark(LookStyle) != clWindow || GetBandColorLight(LookStyle) != clWindow) {
        TB->SetGradientColors(GetBandColorDark(LookStyle), GetBandColorLight(LookStyle));
        TB->SetGradientMode(fmain::gmVertical);
    }
    // 3. The folder watch: file names and last writes.
    DirectoryWatch().SetNotifyFilter(1 << nkFileName | 1 << nkLastWrite);
    DirectoryWatch().SetOnChange([this](TDirectoryWatch&) { FolderChanged(); });
    // 5. The auto-lock watcher locks through us; its triggers follow the vault's lock.
    InstallAutoLock();
    // 6. The vault, opened locked.
    m_vault = std::make_unique<TKeychain>();
    m_vault->SetOnChange([this](TKeychain&) { KeychainChanged(); });
    const QString location = ReadSettingString(siLocation);
    if (!location.isEmpty()) {
        try {
            m_vault->Open(location);
        } catch (const std::exception&) {
            // A missing vault leaves the window on no vault; start-up has checked it already.
        }
    }
    // The vault is locked before the lock handler is attached. That handler uses the categories,
    // which do not exist yet, so the constructor calls KeychainLockChanged itself at its end, when
    // everything it touches is there.
    m_vault->Lock(lcVault);
    m_vault->SetOnLockChange([this](TKeychain&, const ISecureStringW& password, quint8 flags) {
        KeychainLockChanged(password, flags);
    });
    m_vault->SetOnBeforeLock([this](TKeychain&) {
        // The exchange empties the member before the callback runs, so a second lock during the
        // callback does not call it again.
        if (m_cancelNewItem)
            std::exchange(m_cancelNewItem, nullptr)();
        if (m_panes)
            m_panes->BeforeLock();
    });
    if (ReadSettingBool(siSetDropboxPointer) && !m_vault->Path().isEmpty())
        ShellIntegration().WriteDropboxVaultPointer(m_vault->Path());
    // Our messages; only processes of this user reach them (the endpoint checks the peer).
    CreateMessages();
    // 7. The categories.
    m_categories = std::make_unique<TLmCategories>(m_vault.get());
    // 8. The clipboard takes its settings.
    ApplyClipboardSettings(GetLmClipboard());
    // 9.-11. Glyphs, texts and images; loading the images installs the item model's tables.
    m_images = std::make_unique<TLmMainImages>();
    SetShellServices(m_images->MakeServices());
    LoadGlyphs();
    SetVaultTexts();
    // 12. Checked states from the settings.
    const std::pair<const char*, TSettingIndex> checks[] = {{"actShowItemCounts", siViewItemCounts},
                                                            {"actConcealPasswords", siConcealPasswords},
                                                            {"actGeneratedPasswords", siGeneratedPasswords},
                                                            {"actWeakPasswords", siWeakPasswords},
                                                            {"actDuplicatedPasswords", siDuplicatedPasswords},
                                                            {"actHeartbleed", siHeartbleed},
                                                            {"actBeaconry", siBeaconry},
                                                            {"actFavorites", siFavorites},
                                                            {"actWallet", siWallet},
                                                            {"actAccounts", siAccounts}};
    // setChecked does not emit triggered, so restoring the state of actConcealPasswords does not
    // run ConcealPasswords and write the setting back.
    for (const auto& [name, setting] : checks) {
        QAction* action = Action(QLatin1String(name));
        action->setCheckable(true);
        action->setChecked(ReadSettingBool(setting));
    }
    // The panes fill from the categories once the vault unlocks.
    m_panes = new TLmMainPanes(*this);
    ConnectCommands();
    // 15. The unlock frame over the client area; the window is never smaller than it.
    m_login = new TFrmLogin(*this, this);
    m_login->SetVaultPath(m_vault->Path());
    // The frame's minimum height is its design height of 461, so with a menu bar 25 pixels high
    // the window gets 766 by 486. That size becomes the minimum before any larger or remembered
    // size is applied.
    resize(766, m_login->minimumHeight() + MainMenu->sizeHint().height());
    setMinimumSize(size());
    // A first start has no remembered place; two thirds of the screen shows the three panes.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        resize(FirstStartSize(screen->availableGeometry().size(), minimumSize()));
    // 16. The remembered place.
    RestoreWindowPosition(*this, GetProductRegistryKey());
    m_restoreState = windowState();
    // 17. The splitters.
    if (const int split = ReadSettingInteger(siSplitVert); split > 0) {
        Splitter1->setSizes({std::max(split, kSplitterMinimum), std::max(width() - split, 1)});
        LayoutToolbar(std::max(split, kSplitterMinimum) + Splitter1->handleWidth());
    } else {
        LayoutToolbar(pnlLeft->width() + Splitter1->handleWidth());
    }
    if (const int split = ReadSettingInteger(siSplitHorz); split > 0)
        Splitter2->setSizes({split, std::max(height() - split, 1)});
    // 18. A link, item, search or help request on the command line waits for the unlock.
    const TLmCommandLine& commandLine = ProgramCommandLine();
    // The range test relies on akLinks to akHelp being consecutive values. A start with such a
    // request skips the automatic update check, which sits in the else branch.
    if (const quint8 kind = commandLine.Kind(); kind >= akLinks && kind <= akHelp) {
        OpenSharedText(commandLine.FirstArgument()->View().toString());
    } else if (!commandLine.NoUpdate() && ReadSettingBool(siAutoUpdate)) {
        const TDateTime last = ReadSettingDateTime(siWebUpdateLastCheck);
        const int interval =
            ShellIntegration().GetUpdateIntervalDays(false, ReadSettingInteger(siAutoUpdateInterval));
        // TDateTime counts days, so the difference is in days with a fraction and the cast drops
        // the fraction. With an interval of 7, a last check 6.9 days ago counts as 6 and is not
        // yet due.
        const double days = QDateTimeToDateTime(QDateTime::currentDateTime()) - last;
        if (int(days) >= interval)
            PostMessage(m_messages->Handle(), WM_LM_UPDATECHECK, 0, 0);
    }
    // These two calls bring caption, folder watch, actions, lists and frame into their first
    // consistent state, now that the frame and the panes exist.
    KeychainChanged();
    KeychainLockChanged(nullptr, 0);
    FormCreated();
}

// Takes the window apart while the vault, the panes and the controls are all still there. The
// selected category is read first, the callbacks that captured this window are then cleared, and
// the panes are deleted last, so that nothing calls into a window that is half gone.
TFrmLmMain::~TFrmLmMain()
{
    // The item rows point into the categories, which go before the child widgets.
    if (m_panes)
        m_panes->Locked();
    if (ReadSettingBool(siClearClipbrdOnExit))
        GetLmClipboard().ClearOwnText();
    // Sent, so that a ready agent has locked before we are gone; one too busy to answer in time
    // still takes the lock when it reads it, from whatever program of ours it came.
    if (ReadSettingBool(siGlobalUnlock))
        if (const HWND agent = FindWindow(QString::fromLatin1(kAgentClass)))
            SendMessageTimeout(agent, WM_LM_AGENTLOCK, 0, 0, kAgentLockWaitMs, nullptr);
    // A locked vault had its category saved at the lock, and its lists are empty by now, so there
    // is nothing left to read.
    if (m_vault && !m_vault->IsLocked())
        SaveDefaultCategory();
    SaveWindowPosition(*this, isMaximized() ? 2 : 0, GetProductRegistryKey());
    DirectoryWatch().SetOnChange({});
    DirectoryWatch().SetActive(false);
    SetShellServices(nullptr);
    RemoveAutoLock();
    m_vault->SetOnLockChange({});
    m_vault->SetOnBeforeLock({});
    m_vault->SetOnChange({});
    // The panes filter the controls' events, which go on while the base classes tear the
    // controls down; the panes go while this is still the whole window.
    delete std::exchange(m_panes, nullptr);
}

// Gives null for a name that was not added, which is what ApplyActionTable tests for. The other
// callers use the result at once, so their names must be in the list by then.
QAction* TFrmLmMain::Action(const QString& name) const
{
    return AL->Find(name);
}

// Builds the static tree: the menu bar, and below it a client panel with the toolbar over two
// nested splitters. Splitter1 divides the categories and folders from the right side, and
// Splitter2 divides the item list from the details. The toolbar and pnlFolders have no layout;
// eventFilter places their children whenever they are resized.
void TFrmLmMain::CreateControls()
{
    MainMenu = Named(new QMenuBar(this), "MainMenu");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->setMenuBar(MainMenu);
    m_client = Named(new QWidget(this), "pnlClient");
    outer->addWidget(m_client);
    auto* client = new QVBoxLayout(m_client);
    client->setContentsMargins(0, 0, 0, 0);
    client->setSpacing(0);

    TB = Named(new fmain::TPanel(m_client), "TB");
    TB->setFixedHeight(40);
    client->addWidget(TB);
    btnMRU = ToolButton(TB, "btnMRU", {});
    btnLock = ToolButton(TB, "btnLock", {});
    btnNew = ToolButton(TB, "btnNew", Translate("New Item (Ctrl+N)"));
    btnNew->setText(Translate("New Item"));
    btnPREFs = ToolButton(TB, "btnPREFs", {});
    btnAutoType = ToolButton(TB, "btnAutoType", {});
    imgSearch = Named(new QLabel(TB), "imgSearch");
    imgSearch->setFixedSize(28, 36);
    imgSearch->setAlignment(Qt::AlignCenter);
    edtFind = Named(new QLineEdit(TB), "edtFind");
    edtFind->setToolTip(Translate("Search"));
    edtFind->setPlaceholderText(Translate("Search"));
    btnClose = ToolButton(TB, "btnClose", {});
    btnClose->setEnabled(false);
    btnMRU->move(4, 2);
    btnLock->move(42, 2);
    for (QWidget* w : std::initializer_list<QWidget*>{btnNew, btnPREFs, btnAutoType, imgSearch, btnClose})
        w->move(w->x(), 2);
    edtFind->setGeometry(0, 8, 100, 24);
    TB->installEventFilter(this);
    // Each change restarts the 500 ms timer, so a search waits until typing pauses. Clearing the
    // box at a lock sets m_searchOnChange to false to keep the timer still, while the clear
    // button's state follows the text either way.
    connect(edtFind, &QLineEdit::textChanged, this, [this](const QString& text) {
        btnClose->setEnabled(!text.isEmpty());
        if (m_searchOnChange)
            tmrFind->start();
    });
    connect(btnClose, &QToolButton::clicked, edtFind, &QLineEdit::clear);

    Splitter1 = Named(new fmain::TSplitter(Qt::Horizontal, m_client), "Splitter1");
    Splitter1->setChildrenCollapsible(false);
    client->addWidget(Splitter1, 1);
    pnlLeft = Named(new fmain::TPanel(Splitter1), "pnlLeft");
    pnlLeft->setMinimumWidth(kSplitterMinimum);
    auto* left = new QVBoxLayout(pnlLeft);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(0);
    pnlCategories = Named(new fmain::TPanel(pnlLeft), "pnlCategories");
    left->addWidget(pnlCategories, 1);
    auto* categories = new QVBoxLayout(pnlCategories);
    categories->setContentsMargins(0, 0, 0, 0);
    categories->setSpacing(0);
    lbCategories = Named(new QListView(pnlCategories), "lbCategories");
    lbCategories->setFrameShape(QFrame::NoFrame);
    lbCategories->setUniformItemSizes(true);
    lbCategories->setModel(new QStandardItemModel(lbCategories));
    categories->addWidget(lbCategories, 3);
    tvFolders = Named(new fmain::TTntTreeView(pnlCategories), "tvFolders");
    tvFolders->setFrameShape(QFrame::NoFrame);
    tvFolders->setIndentation(19);
    tvFolders->setSelectionBehavior(QAbstractItemView::SelectRows);
    tvFolders->setDragEnabled(true);
    tvFolders->setModel(new QStandardItemModel(tvFolders));
    categories->addWidget(tvFolders, 2);
    pnlFolders = Named(new fmain::TPanel(pnlLeft), "pnlFolders");
    pnlFolders->setFixedHeight(28);
    left->addWidget(pnlFolders);
    btnAdd = ToolButton(pnlFolders, "btnAdd", Translate("New Folder"));
    btnAdd->setText(Translate("Add"));
    btnDel = ToolButton(pnlFolders, "btnDel", Translate("Delete Folder"));
    btnDel->setText(Translate("Delete"));
    // ToolButton fixed these at 36 by 36. The limits are lifted first so that eventFilter can give
    // each half the panel's width; only the height is fixed again.
    for (QToolButton* b : {btnAdd, btnDel}) {
        b->setMinimumSize(0, 0);
        b->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setIconSize(QSize(16, 16));
        b->setFixedHeight(26);
        // Under the mouse the button lightens the pane a little; the style's own light box
        // would hide the white glyph and text.
        b->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; color: white; }"
                                        "QToolButton:disabled { color: rgba(255, 255, 255, 110); }"
                                        "QToolButton:hover { background: rgba(255, 255, 255, 40); }"
                                        "QToolButton:pressed { background: rgba(255, 255, 255, 70); }"));
    }
    pnlFolders->installEventFilter(this);

    pnlRight1 = Named(new fmain::TPanel(Splitter1), "pnlRight1");
    auto* right = new QVBoxLayout(pnlRight1);
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(0);
    pnlSecurityAlert = Named(new fmain::TPanel(pnlRight1), "pnlSecurityAlert");
    pnlSecurityAlert->setFixedHeight(28);
    pnlSecurityAlert->hide();
    right->addWidget(pnlSecurityAlert);
    pnlPasswordStrength = Named(new fmain::TPanel(pnlRight1), "pnlPasswordStrength");
    auto* strength = new QHBoxLayout(pnlPasswordStrength);
    strength->setContentsMargins(6, 2, 6, 2);
    lblPasswordStrength =
        Named(new QLabel(Translate("Password Strength:"), pnlPasswordStrength), "lblPasswordStrength");
    tbPasswordStrength = Named(new QSlider(Qt::Horizontal, pnlPasswordStrength), "tbPasswordStrength");
    tbPasswordStrength->setRange(0, 100);
    btnPasswordStrength = Named(new QToolButton(pnlPasswordStrength), "btnPasswordStrength");
    btnPasswordStrength->setText(Translate("Default"));
    strength->addWidget(lblPasswordStrength);
    strength->addWidget(tbPasswordStrength, 1);
    strength->addWidget(btnPasswordStrength);
    pnlPasswordStrength->hide();
    right->addWidget(pnlPasswordStrength);
    Splitter2 = Named(new fmain::TSplitter(Qt::Vertical, pnlRight1), "Splitter2");
    Splitter2->setChildrenCollapsible(false);
    right->addWidget(Splitter2, 1);
    lvItems = Named(new QTreeView(Splitter2), "lvItems");
    lvItems->setRootIsDecorated(false);
    lvItems->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvItems->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvItems->setEditTriggers(QAbstractItemView::NoEditTriggers);
    auto* items = new QStandardItemModel(0, 2, lvItems);
    items->setHorizontalHeaderLabels({QString(), QString()});
    lvItems->setModel(items);
    lvItems->setMinimumHeight(kListSplitterMinimum);
    sbItem = Named(new fmain::TScrollBox(Splitter2), "sbItem");
    sbItem->setFrameShape(QFrame::NoFrame);
    sbItem->setMinimumHeight(kListSplitterMinimum);
    // 200 + 566 = 766, the width the constructor first gives the window.
    Splitter1->setSizes({200, 566});
    Splitter2->setSizes({220, 240});
    // The handle's position equals the width of the left pane, so this stores the pane width and
    // keeps the toolbar's buttons starting right of the handle while it is dragged.
    connect(Splitter1, &QSplitter::splitterMoved, this, [this](int pos) {
        WriteSettingInteger(siSplitVert, pos);
        LayoutToolbar(pos + Splitter1->handleWidth());
    });
    // A new split moves the top of the detail pane, from which the window's minimum height is
    // computed, so that is renewed as well.
    connect(Splitter2, &QSplitter::splitterMoved, this, [this](int pos) {
        WriteSettingInteger(siSplitHorz, pos);
        UpdateMinimumHeight();
    });
}

// Registers the actions by name first, because captions, table entries and connections all look
// them up through Action. ApplyActionTable comes after the separate captions and adds actions that
// only the table knows. Connections to commands of the panes are left to ConnectCommands, which
// runs once the panes exist.
void TFrmLmMain::CreateActions()
{
    AL = new TActionList(this);
    for (const QString& name : LockedActionNames())
        AL->Add(name);
    const char* const others[] = {"actNewPassword",
                                  "actOpenKeychain",
                                  "actNewKeychain",
                                  "actNewDemoVault",
                                  "actRepairKeychain",
                                  "actBackupKeychain",
                                  "actRestoreBackup",
                                  "actAutoType",
                                  "actEmptyTrash2",
                                  "actRestoreFromTrash",
                                  "actExit",
                                  "actGuide",
                                  "actReleaseNotes",
                                  "actMailDiagnostics",
                                  "actFileDiagnostics",
                                  "acCheckForNewVersion"};
    for (const char* name : others)
        AL->Add(QLatin1String(name));
    // Those of the Help menu's user guide, release notes and diagnostics, beside the table's.
    const std::pair<const char*, const char*> captions[] = {
        {"actEmptyTrash2", LM_TR_NOOP("&Empty Trash...")},
        {"actGuide", LM_TR_NOOP("Lockmere User's &Guide")},
        {"actReleaseNotes", LM_TR_NOOP("Lockmere Release &Notes")},
        {"actMailDiagnostics", LM_TR_NOOP("E-mail to Tervalon...")},
        {"actFileDiagnostics", LM_TR_NOOP("Export to File...")},
    };
    for (const auto& [name, caption] : captions)
        Action(QLatin1String(name))->setText(Translate(caption));
    ApplyActionTable();
    Action(QStringLiteral("actGuide"))->setShortcut(QKeySequence(Qt::Key_F1));

    connect(Action(QStringLiteral("actOpenKeychain")), &QAction::triggered, this, &TFrmLmMain::OpenKeychain);
    connect(Action(QStringLiteral("actLock")), &QAction::triggered, this, &TFrmLmMain::LockExecute);
    connect(Action(QStringLiteral("actConcealPasswords")), &QAction::triggered, this,
            &TFrmLmMain::ConcealPasswords);
    connect(Action(QStringLiteral("acCheckForNewVersion")), &QAction::triggered, this,
            &TFrmLmMain::CheckForNewVersion);
    // Both actions run the same handler. Only the second gets an idle-time update here, which
    // enables it while the vault is unlocked.
    for (const char* name : {"actEmptyTrash", "actEmptyTrash2"})
        connect(Action(QLatin1String(name)), &QAction::triggered, this, &TFrmLmMain::EmptyTrash);
    connect(Action(QStringLiteral("actMailDiagnostics")), &QAction::triggered, this,
            [this] { DiagnosticsReport(0); });
    connect(Action(QStringLiteral("actFileDiagnostics")), &QAction::triggered, this,
            [this] { DiagnosticsReport(1); });
    connect(Action(QStringLiteral("actGuide")), &QAction::triggered, this,
            [] { OpenURL(QStringLiteral("https://lockmere.example/guides/linux/")); });
    connect(Action(QStringLiteral("actReleaseNotes")), &QAction::triggered, this,
            [] { OpenURL(QStringLiteral("https://lockmere.example/product_history/LMW4")); });
    connect(Action(QStringLiteral("actExit")), &QAction::triggered, this, &TFrmLmMain::ExitExecute);
    // The Trash's commands follow the vault at idle time.
    AL->SetOnUpdate(Action(QStringLiteral("actEmptyTrash2")),
                    [this](QAction& action) { action.setEnabled(!m_vault->IsLocked()); });
    AL->SetOnUpdate(Action(QStringLiteral("actRestoreFromTrash")),
                    [this](QAction& action) { action.setEnabled(CanRestoreFromTrash()); });
    connect(Action(QStringLiteral("actRestoreFromTrash")), &QAction::triggered, this,
            &TFrmLmMain::RestoreFromTrash);
    // With a default action the button takes over icon, tool tip, text and enabled state, so later
    // changes are made on the action and not on the button.
    btnLock->setDefaultAction(Action(QStringLiteral("actLock")));
    btnPREFs->setDefaultAction(Action(QStringLiteral("actPreferences")));
    btnAutoType->setDefaultAction(Action(QStringLiteral("actAutoType")));
}

void TFrmLmMain::ApplyActionTable()
{
    for (const TLmActionSpec& spec : MainActionTable()) {
        const QString name = QLatin1String(spec.Name);
        QAction* action = Action(name);
        // An action that CreateActions already added is reused, so existing pointers to it stay
        // valid; otherwise the table adds it.
        if (!action)
            action = AL->Add(name);
        action->setText(TranslateFormat(spec.Caption, {VaultWord()}));
        action->setProperty("category", QLatin1String(spec.Category));
        if (spec.Hint)
            action->setToolTip(TranslateFormat(spec.Hint, {VaultWord()}));
        QList<QKeySequence> keys;
        for (const char* key : {spec.Shortcut, spec.SecondShortcut})
            if (key)
                keys << QKeySequence(QLatin1String(key));
        // The window's own keys, so that an edit's Ctrl+C still reaches the edit first.
        if (!keys.isEmpty()) {
            action->setShortcuts(keys);
            action->setShortcutContext(Qt::WindowShortcut);
        }
        // The table can only switch an action off or hide it. An entry without these marks keeps
        // the state the action already had.
        if (spec.StartsOff)
            action->setEnabled(false);
        if (spec.StartsHidden)
            action->setVisible(false);
    }
}

// Fills the menus from action names; in the lists a null stands for a separator. The actions must
// exist already, since their pointers are added at once. Menus whose content depends on the vault,
// the recent list or the installed languages get only a placeholder here and are filled when they
// open.
void TFrmLmMain::CreateMenus()
{
    auto menu = [this](QMenu* parent, const char* name, const char* caption) {
        QMenu* m = parent ? parent->addMenu(Translate(caption)) : MainMenu->addMenu(Translate(caption));
        m->setObjectName(QLatin1String(name));
        return m;
    };
    auto add = [this](QMenu* m, std::initializer_list<const char*> names) {
        for (const char* name : names)
            if (name)
                m->addAction(Action(QLatin1String(name)));
            else
                m->addSeparator();
    };
    // An entry whose menu caption differs from its action's, following the action's state.
    auto proxy = [this](QMenu* m, const char* name, const char* caption) {
        QAction* real = Action(QLatin1String(name));
        QAction* entry = m->addAction(Translate(caption));
        entry->setObjectName(QLatin1String(name) + QStringLiteral("Menu"));
        entry->setShortcut(real->shortcut());
        // The keys are repeated on the entry so that the menu displays them. The narrower context
        // keeps them from competing with the real action's own shortcut, which Qt would treat as
        // ambiguous and trigger neither.
        entry->setShortcutContext(Qt::WidgetShortcut);
        auto follow = [real, entry] {
            entry->setEnabled(real->isEnabled());
            entry->setVisible(real->isVisible());
            entry->setIcon(real->icon());
        };
        follow();
        // The entry is the context of the connection, so the copying ends when the entry is
        // deleted. A trigger of the entry is passed on to the real action, where the handlers are
        // attached.
        connect(real, &QAction::changed, entry, follow);
        connect(entry, &QAction::triggered, real, &QAction::trigger);
    };
    mnuFile = menu(nullptr, "mnuFile", LM_TR_NOOP("&File"));
    add(mnuFile, {"actNewKeychain", "actNewDemoVault", nullptr, "actOpenKeychain"});
    mnuReopen = menu(mnuFile, "mnuReopen", LM_TR_NOOP("Reopen %s"));
    // A blank entry keeps the submenu from being empty before its first filling. The handler below
    // recognises a blank first entry as having no recent vaults and disables the submenu.
    mnuReopen->addAction(QString());
    add(mnuFile, {nullptr, "actLock", "actWiFiSync"});
    proxy(mnuFile, "actPreferences", LM_TR_NOOP("&Preferences..."));
    proxy(mnuFile, "actDownloadIcons", LM_TR_NOOP("Download Rich Icons..."));
    add(mnuFile, {"actRepairKeychain", nullptr, "actEmptyTrash", "actRestoreFromTrash", nullptr, "actImport",
                  "actExport", nullptr, "actExit"});
    connect(mnuFile, &QMenu::aboutToShow, this, [this] {
        FillRecentMenu(mnuReopen, true);
        mnuReopen->setEnabled(!mnuReopen->actions().isEmpty() &&
                              !mnuReopen->actions().first()->text().isEmpty());
    });
    QMenu* mnuEdit = menu(nullptr, "mnuEdit", LM_TR_NOOP("&Edit"));
    add(mnuEdit, {"actCut", "actCopy", "actPaste", "actDelete", "actFind", "actDuplicate", "actSelectAll",
                  nullptr, "actCopyUserName", "actCopyPassword"});
    QMenu* mnuBackup = menu(nullptr, "mnuBackup", LM_TR_NOOP("&Backup"));
    add(mnuBackup, {"actBackupKeychain", "actRestoreBackup"});
    QMenu* mnuView = menu(nullptr, "mnuView", LM_TR_NOOP("&View"));
    add(mnuView, {"actFavorites", "actGeneratedPasswords", nullptr, "actWallet", "actAccounts", nullptr,
                  "actWeakPasswords", "actDuplicatedPasswords", nullptr, "actHeartbleed", "actBeaconry",
                  "actHIBP", nullptr, "actShowRichIcons", "actShowItemCounts", "actConcealPasswords",
                  "actShowStrength", nullptr});
    QMenu* mnuColumns = menu(mnuView, "mnuColumns", LM_TR_NOOP("Columns"));
    add(mnuColumns, {"actShowFolderName", "actShowUserName"});
    mnuLanguage = menu(nullptr, "mnuLanguage", LM_TR_NOOP("&Language"));
    connect(mnuLanguage, &QMenu::aboutToShow, this, &TFrmLmMain::BuildLanguageMenu);
    QMenu* mnuHelp = menu(nullptr, "mnuHelp", LM_TR_NOOP("&Help"));
    add(mnuHelp,
        {"actGuide", "actVisitHomePage", "actReleaseNotes", nullptr, "actGetHelp", "actVisitOnlineSupport"});
    QMenu* mnuDiagnostics = menu(mnuHelp, "mnuDiagnostics", LM_TR_NOOP("&Diagnostics"));
    add(mnuDiagnostics, {"actMailDiagnostics", "actFileDiagnostics"});
    add(mnuHelp, {nullptr, "actRestartAgent", "actTroubleshootAgent", nullptr, "acCheckForNewVersion"});
    QMenu* mnuAdvanced = menu(mnuHelp, "mnuAdvanced", LM_TR_NOOP("Advanced"));
    add(mnuAdvanced, {"actCopyUUID", "actCopyJSON", nullptr, "actVerifyCodeSignature",
                      "actTuneForPerformance", nullptr, "actWebSockets", "actNativeMessaging"});
    add(mnuHelp, {nullptr, "actAbout"});

    pmFolders = Named(new QMenu(this), "pmFolders");
    add(pmFolders, {"actNewFolder"});
    tvFolders->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tvFolders, &QWidget::customContextMenuRequested, this,
            [this](QPoint at) { pmFolders->popup(tvFolders->viewport()->mapToGlobal(at)); });
    pmItems = Named(new QMenu(this), "pmItems");
    add(pmItems, {"actCopy", "actCopyUserName", "actCopyPassword", "actDuplicate", "actRestoreFromTrash"});
    lvItems->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(lvItems, &QWidget::customContextMenuRequested, this,
            [this](QPoint at) { pmItems->popup(lvItems->viewport()->mapToGlobal(at)); });
    pmMRU = Named(new QMenu(this), "pmMRU");
    pmNew = Named(new QMenu(this), "pmNew");
    add(pmNew, {"actNewLogin"});
    // The kind sub-menus: filled at each opening with the kinds the open vault's format stores,
    // so that another vault opened meanwhile never offers a kind it cannot keep.
    auto kindMenu = [this](const char* name, const char* caption, std::span<const int> kinds) {
        QMenu* sub = Named(pmNew->addMenu(Translate(caption)), name);
        sub->addAction(QString());
        // The span is copied into the handler but not the numbers it refers to, so the lists from
        // WalletKinds and AccountKinds must live as long as the menu.
        connect(sub, &QMenu::aboutToShow, this, [this, sub, kinds] {
            TCloudKeychainFormat* format = m_vault->IsLocked() ? nullptr : m_vault->GetFormat();
            const std::vector<int> supported = format ? SupportedKinds(kinds, *format) : std::vector<int>();
            sub->clear();
            // A locked vault or one without a format supports no kinds here, and the menu then
            // shows one blank, disabled entry.
            if (supported.empty())
                sub->addAction(QString())->setEnabled(false);
            for (const int kind : supported) {
                QAction* entry = sub->addAction(CategoryDisplayName(kind));
                entry->setData(kind);
                if (const int index = m_images->KindImageIndex(kind); index >= 0)
                    entry->setIcon(m_images->Small().Icon(index));
                connect(entry, &QAction::triggered, this,
                        [this, kind] { NewItem(kind, CategoryDisplayName(kind)); });
            }
        });
    };
    kindMenu("mnuNewWallet", LM_TR_NOOP("Wallet Item"), WalletKinds());
    kindMenu("mnuNewAccount", LM_TR_NOOP("Account"), AccountKinds());
    add(pmNew, {"actNewSoftwareItem", "actNewNote", "actNewIdentity", "actNewPassword", "actNewFolder"});
    pmTags = Named(new QMenu(this), "pmTags");
    pmSearch = Named(new QMenu(this), "pmSearch");
    connect(btnNew, &QToolButton::clicked, this,
            [this] { pmNew->popup(btnNew->mapToGlobal(QPoint(0, btnNew->height()))); });
    // With no other recent vault a list would offer nothing to switch to, so the button opens the
    // folder choice instead.
    connect(btnMRU, &QToolButton::clicked, this, [this] {
        if (HasOtherRecentVaults(m_vault->Path()))
            RebuildRecentMenu()->popup(btnMRU->mapToGlobal(QPoint(0, btnMRU->height())));
        else
            Action(QStringLiteral("actOpenKeychain"))->trigger();
    });
}

// The timers repeat by themselves, so each handler has to stop its own timer to fire once for each
// start. Starting a running timer restarts its interval: a slider moved at 0 and at 300 ms writes
// its setting once, at 800 ms.
void TFrmLmMain::CreateTimers()
{
    auto timer = [this](const char* name, int interval) {
        auto* t = new QTimer(this);
        t->setObjectName(QLatin1String(name));
        t->setInterval(interval);
        t->setSingleShot(false);
        return t;
    };
    tmrFind = timer("tmrFind", 500);
    tmrItems = timer("tmrItems", 500);
    tmrBlink = timer("tmrBlink", 1000);
    tmrDirectoryWatch = timer("tmrDirectoryWatch", 1000);
    tmrPasswordStrength = timer("tmrPasswordStrength", 500);
    // What the searches and lists do on expiry comes with the panes; here each stops itself.
    for (QTimer* t : {tmrFind, tmrItems, tmrBlink})
        connect(t, &QTimer::timeout, t, &QTimer::stop);
    connect(tmrDirectoryWatch, &QTimer::timeout, this, &TFrmLmMain::DirectoryWatchExpired);
    connect(tmrPasswordStrength, &QTimer::timeout, this, [this] {
        tmrPasswordStrength->stop();
        WriteSettingInteger(siWeakPasswordStrength, tbPasswordStrength->value());
    });
    connect(tbPasswordStrength, &QSlider::valueChanged, tmrPasswordStrength, qOverload<>(&QTimer::start));
}

// What the message table does to the window.
class TMainMessageSide : public ILmMainMessageSide
{
  public:
    // Works on the window's own private members through this reference. The window owns the object
    // in m_side, so the reference stays valid while messages are handled.
    explicit TMainMessageSide(TFrmLmMain& main) : m(main) {}
    void ShowFromMessage() override
    {
        // Raised over the secure desktop's login, the window would end it as a foreign one; the
        // frame shows what changed once the login is over.
        if (ShellIntegration().IsSecureDesktopShowing())
            return;
        // A hidden window gets back the state it had before hiding, without the minimised bit, so
        // one that was maximised returns maximised. A window that is not hidden keeps its state
        // and is only raised.
        if (m.isHidden())
            m.setWindowState(m.m_restoreState & ~Qt::WindowMinimized);
        m.show();
        m.raise();
        m.activateWindow();
    }
    void RunUpdateCheck() override
    {
        ShellIntegration().CheckForUpdate(&m, ReadSettingBool(siAllowBetas), false);
    }
    bool IsFolderWatchWanted() override { return m.IsFolderWatchWanted(); }
    void PauseFolderWatch() override { DirectoryWatch().Pause(); }
    void SetFolderWatchActive(bool active) override
    {
        // Undoes a PauseFolderWatch first and then sets whether the watch runs at all, since the
        // lock or the setting may have changed during the pause.
        DirectoryWatch().Resume();
        DirectoryWatch().SetActive(active);
    }
    // The reload goes to the current category unless the item with this uuid is found and its kind
    // has a category, in which case that one is loaded and the item is passed along for selection.
    // An empty or unknown uuid therefore just refreshes what is shown.
    void RefreshAfterWrite(const QByteArray& uuid) override
    {
        if (!m.m_panes)
            return;
        TLmCustomCategory* category = m.m_panes->CurrentCategory();
        TLmOverview overview;
        if (!uuid.isEmpty() && m.m_vault->FindOverviewByUuid(uuid, overview, lmAll))
            if (TLmCustomCategory* ofKind = m.m_categories->CategoryOfKind(overview.Kind))
                category = ofKind;
        // The kind's category may have had no row before this item.
        m.m_panes->ReloadCategory(category, uuid, 2, true);
        RepaintCategories();
    }
    void FocusControl(WPARAM control) override
    {
        QWidget* target = control == fcItemList    ? static_cast<QWidget*>(m.lvItems)
                          : control == fcSearchBox ? static_cast<QWidget*>(m.edtFind)
                                                   : nullptr;
        // An unknown control code, or a control that is hidden or disabled, leaves the focus where
        // it is. While the vault is locked the panes are hidden, so the password box keeps it.
        if (target && target->isVisible() && target->isEnabled())
            target->setFocus();
    }
    void ShowIconSummary() override { m.ShowIconSummary(); }
    void RepaintCategories() override { m.lbCategories->viewport()->update(); }
    void ShowItemInAll(const QByteArray& uuid) override
    {
        if (!m.m_panes)
            return;
        m.m_panes->ReloadCategory(m.m_categories->GetAll(), uuid, 2 | 4, false);
        RepaintCategories();
        // Posted and not called, so the focus moves after the current message has been dealt with.
        PostMessage(m.m_messages->Handle(), WM_LM_FOCUSCONTROL, fcItemList, 0);
    }
    void SearchInAll(const QString& text) override
    {
        // The search that the text starts runs over All.
        if (m.m_panes)
            m.m_panes->ReloadCategory(m.m_categories->GetAll(), {}, 2, true);
        // Setting the text starts the search timer through textChanged. All has been loaded by
        // then, so the search that follows finds it as the current category.
        m.edtFind->setText(text);
        PostMessage(m.m_messages->Handle(), WM_LM_FOCUSCONTROL, fcSearchBox, 0);
    }
    void OpenUrl(const QString& url) override { OpenURL(url); }
    void Warn(const QString& text) override
    {
        ModalMessage(TLoopSite::MainMessageWarning, &m, QMessageBox::Warning, ProductTitle(), text,
                     QMessageBox::Ok);
    }
    bool Confirm(const QString& text) override
    {
        return ModalMessage(TLoopSite::MainMessageConfirm, &m, QMessageBox::Question, ProductTitle(), text,
                            QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    }
    void ShowError(const QString& text) override { m.ShowError(text); }

  private:
    TFrmLmMain& m;
};

// The table keeps working with the vault and the side given here, so both must exist first and
// must stay the same objects while the table lives. Switching vaults therefore reopens the one
// TKeychain and does not create another.
void TFrmLmMain::CreateMessages()
{
    m_messages = std::make_unique<TFormMessages>(QString::fromLatin1(MainWindowClass), ProductTitle());
    m_side = std::make_unique<TMainMessageSide>(*this);
    m_table = std::make_unique<TLmMainMessages>(*m_vault, *m_side);
    m_table->Install(*m_messages);
}

// Needs m_images, since the pictures of the item kinds come from it. Buttons with a default action
// get their glyph through that action; the others are set directly.
void TFrmLmMain::LoadGlyphs()
{
    auto icon = [](const char* name) {
        return QIcon(QPixmap::fromImage(LoadResourceImage(QString::fromLatin1(name))));
    };
    btnAdd->setIcon(icon("add"));
    btnDel->setIcon(icon("delete"));
    btnNew->setIcon(icon("toolbar-add"));
    btnMRU->setIcon(icon("toolbar-vault"));
    Action(QStringLiteral("actLock"))->setIcon(icon("toolbar-lock"));
    btnClose->setIcon(icon("toolbar-close"));
    Action(QStringLiteral("actPreferences"))->setIcon(icon("toolbar-preferences"));
    Action(QStringLiteral("actAutoType"))->setIcon(icon("toolbar-autotype"));
    imgSearch->setPixmap(QPixmap::fromImage(LoadResourceImage(u"toolbar-search")));
    sbItem->SetBackground(QStringLiteral("details-empty"));
    pmNew->setProperty("imageList", QStringLiteral("small"));
    const std::pair<const char*, int> kinds[] = {
        {"actNewLogin", 1},    {"actNewWalletItem", 2},   {"actNewNote", 3},        {"actNewIdentity", 4},
        {"actNewPassword", 5}, {"actNewSoftwareItem", 6}, {"actNewAccountItem", 8}, {"actNewFolder", 9}};
    // A negative index means that there is no picture for the kind, and the action then keeps
    // whatever icon it has.
    for (const auto& [name, kind] : kinds)
        if (const int index = m_images->KindImageIndex(kind); index >= 0)
            Action(QLatin1String(name))->setIcon(m_images->Small().Icon(index));
    // The kind sub-menus of the New Item menu carry their actions' pictures.
    for (const auto& [menu, action] :
         {std::pair{"mnuNewWallet", "actNewWalletItem"}, {"mnuNewAccount", "actNewAccountItem"}})
        if (auto* sub = pmNew->findChild<QMenu*>(QLatin1String(menu)))
            sub->setIcon(Action(QLatin1String(action))->icon());
}

// Puts the vault word into texts that hold a %s. Until this runs, the Reopen submenu still shows
// the raw placeholder it was created with in CreateMenus.
void TFrmLmMain::SetVaultTexts()
{
    const QString word = VaultWord();
    btnMRU->setToolTip(TranslateFormat("Open %s", {word}));
    mnuReopen->setTitle(TranslateFormat("Reopen %s", {word}));
    const std::pair<const char*, const char*> texts[] = {
        {"actNewKeychain", LM_TR_NOOP("&New %s...")},
        {"actNewDemoVault", LM_TR_NOOP("New &Demo %s...")},
        {"actOpenKeychain", LM_TR_NOOP("&Open %s...")},
        {"actRepairKeychain", LM_TR_NOOP("&Repair %s")},
        {"actBackupKeychain", LM_TR_NOOP("&Back Up %s...")},
        {"actRestoreBackup", LM_TR_NOOP("&Restore %s from Backup...")},
    };
    for (const auto& [name, text] : texts) {
        QAction* action = Action(QLatin1String(name));
        action->setText(TranslateFormat(text, {word}));
        action->setToolTip(action->text());
    }
    QAction* lock = Action(QStringLiteral("actLock"));
    lock->setToolTip(StripAccelerators(lock->text()) + QLatin1Char(' ') + word);
}

void TFrmLmMain::UpdateCaption()
{
    // The constructor calls this before the vault and the messages exist, hence both tests. The
    // endpoint's window text is kept equal to the visible title.
    setWindowTitle(MainCaption(ProductTitle(), m_vault ? m_vault->Path() : QString()));
    if (m_messages)
        m_messages->SetWindowText(windowTitle());
}

// Stores the caption of the selected category or, if none is selected there, of the selected
// folder. It must run before the lists are cleared, which is why KeychainLockChanged calls it
// early. With nothing selected the stored caption stays as it was.
void TFrmLmMain::SaveDefaultCategory()
{
    QString caption;
    if (const QModelIndex index = lbCategories->currentIndex(); index.isValid())
        caption = TLmMainPanes::RowCaption(index);
    else if (const QModelIndex folder = tvFolders->currentIndex(); folder.isValid())
        caption = TLmMainPanes::RowCaption(folder);
    if (!caption.isEmpty())
        WriteSettingString(siDefaultCategory, caption);
}

// The argument tells whether to hide: true removes the toolbar and the panes for the unlock frame,
// false brings them back.
void TFrmLmMain::ShowPanels(bool hide)
{
    TB->setVisible(!hide);
    Splitter1->setVisible(!hide);
}

void TFrmLmMain::LayoutToolbar(int x)
{
    const TToolbarGeometry g = LayoutToolbarGeometry(x, btnNew->width(), btnPREFs->width(),
                                                     btnAutoType->width(), imgSearch->width(), btnClose->x());
    btnNew->move(g.NewLeft, btnNew->y());
    btnPREFs->move(g.PrefsLeft, btnPREFs->y());
    btnAutoType->move(g.AutoTypeLeft, btnAutoType->y());
    imgSearch->move(g.SearchImageLeft, imgSearch->y());
    // The search box takes the space that is left up to the clear button. In a narrow window that
    // can be negative; the width is then held at 0 and the box hidden.
    edtFind->setGeometry(g.FindLeft, edtFind->y(), std::max(g.FindWidth, 0), edtFind->height());
    edtFind->setVisible(g.FindWidth > 0);
    btnClose->setVisible(g.SearchVisible);
    imgSearch->setVisible(g.SearchVisible);
}

bool TFrmLmMain::RestartProgram()
{
    // Our own program file, never a name looked up on the search path.
    const bool started = QProcess::startDetached(QCoreApplication::applicationFilePath(),
                                                 {QStringLiteral("-restart"), QStringLiteral("-no-update")});
    // quit only asks the event loop to end, so the caller's code after this still runs.
    QApplication::quit();
    return started;
}

// The watch needs the user's setting, an unlocked vault and no running McShield. Both the setting
// and the lock can change, so the answer is computed afresh at each call.
bool TFrmLmMain::IsFolderWatchWanted()
{
    return ReadSettingBool(siWatchDataDir) && !m_vault->IsLocked() && !IsMcShieldRunning();
}

int TFrmLmMain::GetLookStyle()
{
    return LookStyle;
}

void TFrmLmMain::SetLookStyle(int style)
{
    // The toolkit's one value, which the forms and detail headers paint by.
    if (style == LookStyle)
        return;
    LookStyle = std::uint8_t(style);
    ApplyLookStyle();
}

void TFrmLmMain::ApplyLookStyle()
{
    const int style = LookStyle;
    // Only styles 1 and 2 have pane colours; with another value the palettes stay as they are.
    if (style != 1 && style != 2)
        return;
    const QColor pane = ToQColor(style == 1 ? GetDarkGreyColor() : GetStyleColor(1));
    const QColor text = style == 1 ? QColor(Qt::white) : ToQColor(GetStyleColor(2));
    QPalette palette = pnlLeft->palette();
    palette.setColor(QPalette::Window, pane);
    palette.setColor(QPalette::Base, pane);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::WindowText, text);
    // The lists paint with Base and the panels with Window, so the palette carries the pane colour
    // in both roles. Filling the background is switched on so that the colour shows.
    for (QWidget* w :
         std::initializer_list<QWidget*>{pnlLeft, pnlCategories, pnlFolders, lbCategories, tvFolders}) {
        w->setPalette(palette);
        w->setAutoFillBackground(true);
    }
}

// Switches to another vault and leaves it locked, with the unlock frame up. Nothing is changed
// until the folder has passed its check; a folder that fails is reported, dropped from the recent
// list, and the present vault stays open. The location is stored before the opening, so the next
// start uses the new folder.
void TFrmLmMain::OpenVault(const QString& path)
{
    // Paths are compared as the file system compares them: exactly.
    if (path == m_vault->Path())
        return;
    const int status = CheckVaultFolder(path, true);
    if (status != vcsUsable) {
        QString text;
        VaultStatusMessage(status, path, text);
        ShowError(text);
        RemoveRecentVault(path);
        return;
    }
    WriteSettingString(siLocation, path);
    m_vault->Open(path);
    m_vault->Lock(lcVault);
    if (ReadSettingBool(siSetDropboxPointer))
        ShellIntegration().WriteDropboxVaultPointer(path);
    // This comes last because it keeps asking until the vault opens or the user gives up.
    if (ReadSettingBool(siSecureDesktop))
        m_login->UnlockOnSecureDesktop();
}

LRESULT TFrmLmMain::TakeArgument(const ISecureStringW& argument)
{
    return m_table->TakeArgument(argument);
}

const QString& TFrmLmMain::PendingArgument() const
{
    return m_table->PendingArgument();
}

void TFrmLmMain::OpenSharedText(const QString& text)
{
    m_table->OpenSharedText(text);
}

// Follows a change of vault. Caption and unlock frame are updated even when no vault is open, so
// they do not go on naming the former one; the rest needs a path.
void TFrmLmMain::KeychainChanged()
{
    UpdateCaption();
    if (m_login)
        m_login->SetVaultPath(m_vault->Path());
    if (m_vault->Path().isEmpty())
        return;
    // The names are joined without adding a separator, so the slash must come from the path or
    // from the folder name. Formats that are not a cloud keychain use the folder that
    // VaultDataFolder gives for 0.
    if (TCloudKeychainFormat* format = m_vault->GetFormat(); format && format->IsCloudKeychain())
        DirectoryWatch().SetFolder(m_vault->Path() + format->DataFolder());
    else
        DirectoryWatch().SetFolder(m_vault->Path() + VaultDataFolder(0));
    Action(QStringLiteral("actRepairKeychain"))->setEnabled(QFileInfo(m_vault->Path()).isDir());
}

// Brings the whole window in line with the lock state, for a lock and an unlock alike. Saving the
// category and ending the dialogs come first, while the lists still hold their rows. Then the
// lists are emptied in both cases, and only an unlock fills them again. The constructor calls this
// once with no password and no flags to set the first state, so it must work without a preceding
// change.
void TFrmLmMain::KeychainLockChanged(const ISecureStringW& password, quint8 flags)
{
    const bool locked = m_vault->IsLocked();
    // 1. What a lock frees.
    if (locked) {
        // Clearing the box would start the search timer through textChanged, and a search would
        // then run on a locked vault. The flag holds it off for this one change.
        m_searchOnChange = false;
        edtFind->clear();
        m_searchOnChange = true;
        SaveDefaultCategory();
        EndOpenDialogs();
        // A widget that has grabbed the mouse, during a drag for instance, would go on receiving
        // the clicks meant for the unlock frame.
        if (QWidget* grabber = QWidget::mouseGrabber())
            grabber->releaseMouse();
        DeleteTempFiles();
        if (m_login)
            m_login->ClearPassword();
    }
    // 2. The actions of an open vault.
    for (const QString& name : LockedActionNames())
        Action(name)->setEnabled(!locked);
    const bool generated = ReadSettingBool(siGeneratedPasswords);
    // The setting alone decides whether the command is visible; to be enabled it needs an open
    // vault as well.
    Action(QStringLiteral("actNewPassword"))->setEnabled(!locked && generated);
    Action(QStringLiteral("actNewPassword"))->setVisible(generated);
    // 3. Auto-lock and the folder watch.
    ShellIntegration().SetAutoLockTriggerFlags(locked ? 0 : ShellIntegration().GetAutoLockFlags(true));
    DirectoryWatch().SetActive(IsFolderWatchWanted());
    // 4. The lists start empty either way.
    ++m_listSuppress;
    ++m_folderSuppress;
    // The panes let go of their rows before the categories are cleared, because the rows point to
    // items that the categories hold.
    if (m_panes)
        m_panes->Locked();
    m_categories->Clear();
    if (auto* model = qobject_cast<QStandardItemModel*>(lbCategories->model()))
        model->clear();
    if (auto* model = qobject_cast<QStandardItemModel*>(tvFolders->model()))
        model->clear();
    --m_folderSuppress;
    --m_listSuppress;
    // 5. The agent: the lock, or the sealed password of the unlock.
    if (m_table)
        m_table->LockChanged(password, flags);
    if (!m_login)
        return;
    // A minimised window plays no animation, whatever the flags say.
    const bool animate = (flags & lcAnimate) && !isMinimized();
    if (locked) {
        // 6. The frame comes back.
        PlaceLoginFrame();
        m_login->PlayLockAnimation(animate);
        m_login->show();
        m_login->raise();
        ShowPanels(true);
        m_login->FocusPassword();
        // Lifts the minimum that UpdateMinimumHeight set for the detail pane, which is hidden
        // while the vault is locked.
        setMinimumHeight(0);
        return;
    }
    // 7. The panes; the frame goes once its animation has played.
    ShowPanels(false);
    if (m_panes)
        m_panes->Unlocked();
    // The window of the step that unlocked (a demo vault's, say) would stand over the panes.
    if (TFrmProgressDlg* progress = FindProgressDlg(); progress && progress->isVisible())
        progress->hide();
    m_login->PlayUnlockAnimation(animate);
    m_login->ClearPassword();
    // 250 ms leaves room for 13 pictures, the first at 0 and the last at 12 * 20 = 240 ms;
    // anything still queued is cut short by FinishAnimation. A lock that arrives during the wait
    // is noticed by FinishUnlockFrame, which then leaves the frame up.
    if (m_login->Animating())
        QTimer::singleShot(250, this, &TFrmLmMain::FinishUnlockFrame);
    else
        FinishUnlockFrame();
    UpdateMinimumHeight();
    // 8. What waited for the unlock.
    if (m_table)
        m_table->ProcessPendingArgument();
}

void TFrmLmMain::EndOpenDialogs()
{
    // Every loop that runs ends, and the command behind it sees a Cancel.
    TVclModal::EndAll();
    // A question without a cancel button refuses to close: it is rejected, so that it does not
    // stay on the locked window.
    const QWidgetList tops = QApplication::topLevelWidgets();
    for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
        // Closing a dialog can delete it, so the guarded pointer is tested again before reject is
        // tried.
        const QPointer<QDialog> dialog = qobject_cast<QDialog*>(*it);
        if (!dialog || dialog == this || !dialog->isVisible())
            continue;
        dialog->close();
        if (dialog && dialog->isVisible())
            dialog->reject();
    }
}

// Takes the unlock frame away. It may run from a timer, so it first makes sure that the vault has
// not been locked again; without that test the panes of a locked vault would lose the frame that
// covers them.
void TFrmLmMain::FinishUnlockFrame()
{
    if (m_vault->IsLocked())
        return;
    m_login->FinishAnimation();
    m_login->hide();
    if (!isMinimized())
        PostMessage(m_messages->Handle(), WM_LM_REPAINTCATEGORIES, 0, 0);
    lvItems->setFocus();
}

// Asks whether the window could become one pixel lower than it is. If not, the present height
// becomes the minimum; otherwise the minimum leaves the detail pane its least height: with the
// pane starting at 300 in a window 600 high it is min(600, 300 + 30 + 1) = 331.
void TFrmLmMain::UpdateMinimumHeight()
{
    // The detail pane keeps room while unlocked: the window does not shrink past it.
    if (m_vault->IsLocked() || !isVisible())
        return;
    const int detailTop = sbItem->mapTo(this, QPoint(0, 0)).y();
    if (!CanResizeMain(true, height(), height() - 1, detailTop, height(), kListSplitterMinimum))
        setMinimumHeight(height());
    else
        setMinimumHeight(std::min(height(), detailTop + kListSplitterMinimum + 1));
}

void TFrmLmMain::PlaceLoginFrame()
{
    // The frame is a sibling of the client panel and not in the layout, so it is given the same
    // rectangle by hand after each show, resize and lock.
    if (m_login)
        m_login->setGeometry(m_client->geometry());
}

void TFrmLmMain::FolderChanged()
{
    // What changes while a window is open shows once it has closed: the refill waits for it.
    if (!ReadSettingBool(siWatchDataDir) || IsMcShieldRunning())
        return;
    // Starting a running timer restarts it, so a burst of changes leads to a single refresh, one
    // second after the last of them.
    tmrDirectoryWatch->start();
}

void TFrmLmMain::DirectoryWatchExpired()
{
    tmrDirectoryWatch->stop();
    // What another program wrote shows at once, or once the open windows have closed, the
    // selected row kept where it still exists.
    TVclModal::AfterLoops(this, QStringLiteral("DirectoryWatch"), [this] {
        if (m_panes && m_panes->CurrentCategory()) {
            // The item is handed on by its uuid and not by its pointer, so the selection can be
            // found again even if the refresh replaces the item objects. The lookup happens when
            // the delayed call runs, so it uses the selection of that moment.
            TLmItem* selected = m_panes->SelectedItem();
            m_panes->RefreshCurrent(selected ? selected->GetUUID() : QByteArray(), 2);
        }
        lbCategories->viewport()->update();
    });
}

// The handler captures this window, so RemoveAutoLock must run before the window goes, as the
// destructor sees to. The triggers are not set here but in KeychainLockChanged, in step with the
// vault's lock.
void TFrmLmMain::InstallAutoLock()
{
    IShellIntegration& services = ShellIntegration();
    services.SetAutoLockHandler([this] { LockOnIdle(); });
    services.SetAutoLockThresholdMinutes(ReadSettingInteger(siAutoLockTime));
}

void TFrmLmMain::RemoveAutoLock()
{
    IShellIntegration& services = ShellIntegration();
    // The triggers go off before the handler is taken away, so none is still set when there is
    // nobody to answer it.
    services.SetAutoLockTriggerFlags(0);
    services.SetAutoLockHandler(nullptr);
}

void TFrmLmMain::LockOnIdle()
{
    // A vault that is locked already gets no second lock, so its handlers and the agent are not
    // told again.
    if (!m_vault->IsLocked())
        m_vault->Lock(lcAnimate | lcFromAgent | lcTellAgent);
}

void TFrmLmMain::ExitExecute()
{
    // Without the terminate answer this closes the window like its title bar button, and
    // closeEvent may then just hide it.
    if (ExitAction(ReadSettingBool(siTrayIcon)) == exTerminate)
        QApplication::quit();
    else
        close();
}

void TFrmLmMain::FillRecentMenu(QMenu* menu, bool shortcuts)
{
    menu->clear();
    const QStringList recent = RecentVaultMenu(LoadRecentVaults(), m_vault->Path());
    for (int i = 0; i < recent.size(); ++i) {
        QAction* item = menu->addAction(RecentVaultCaption(recent[i]));
        item->setData(i);
        item->setCheckable(true);
        item->setChecked(recent[i] == m_vault->Path());
        // Only the first nine entries get a key, Ctrl+1 to Ctrl+9; a tenth is reached with the
        // mouse alone. keyPressEvent handles the same digits when no menu entry has taken them.
        if (shortcuts && i < 9)
            item->setShortcut(QKeySequence(QStringLiteral("Ctrl+%1").arg(i + 1)));
        const QString caption = item->text();
        connect(item, &QAction::triggered, this, [this, caption] { OpenRecent(caption); });
    }
    // The blank entry marks an empty list, and the File menu's handler disables the submenu when
    // it finds one.
    if (recent.isEmpty())
        menu->addAction(QString());
}

QMenu* TFrmLmMain::RebuildRecentMenu()
{
    FillRecentMenu(pmMRU, true);
    return pmMRU;
}

// The path is found again from the caption, so RecentVaultPath has to undo what RecentVaultCaption
// did in FillRecentMenu. Afterwards the submenu returns to its placeholder until the next opening
// fills it with the new order.
void TFrmLmMain::OpenRecent(const QString& caption)
{
    OpenVault(RecentVaultPath(caption));
    mnuReopen->clear();
    mnuReopen->addAction(QString());
}

// Built at the first opening and then kept, as long as it holds more than one entry. If English is
// the sole language the menu is built anew each time and would pick up a folder added meanwhile.
void TFrmLmMain::BuildLanguageMenu()
{
    if (mnuLanguage->actions().size() > 1)
        return;
    mnuLanguage->clear();
    auto* group = new QActionGroup(mnuLanguage);
    const QString current = GetLanguageCode();
    auto add = [&](const QString& code, int tag) {
        QAction* item = mnuLanguage->addAction(QLocale::languageToString(QLocale(code).language()));
        item->setCheckable(true);
        item->setData(tag);
        item->setProperty("code", code);
        item->setChecked(code == current);
        group->addAction(item);
        connect(item, &QAction::triggered, this, [this, item] { ChooseLanguage(item); });
        return item;
    };
    add(QStringLiteral("en"), -1);
    // The languages of the Locale folder: each folder with its own "default" table.
    QStringList codes;
    const QDir locale(GetLocaleFolder());
    // English is skipped because it was added before the loop and needs no folder. Folders de, en
    // and fr with their tables thus give the entries en with tag -1, de with 0 and fr with 1.
    for (const QString& name : locale.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        if (name != QLatin1String("en") &&
            QFileInfo::exists(locale.filePath(name + QStringLiteral("/default.strings"))))
            codes << name;
    for (int i = 0; i < codes.size(); ++i)
        add(codes[i], i);
    // A language in use without a folder of its own still appears, checked but disabled, so the
    // menu shows the true state and offers no choice that could not be loaded.
    if (current != QLatin1String("en") && !codes.contains(current)) {
        QAction* item = add(current, codes.size());
        item->setEnabled(false);
    }
}

void TFrmLmMain::ChooseLanguage(QAction* item)
{
    const QString code = item->property("code").toString();
    if (code == GetLanguageCode())
        return;
    // Written before the question, so the choice is kept even if the user puts off the restart.
    WriteSettingString(siLanguage, code.isEmpty() ? QStringLiteral("en") : code);
    const QString text =
        TranslateFormat("Please restart %s to apply the new language. Would you like to close %s now?",
                        {ProductTitle(), ProductTitle()});
    if (!AskRestart(text))
        return;
    ShellIntegration().RestartAgent();
    RestartProgram();
}

bool TFrmLmMain::AskRestart(const QString& text)
{
    return ModalMessage(TLoopSite::MainAskRestart, this, QMessageBox::Question, ProductTitle(), text,
                        QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void TFrmLmMain::ShowWrongPassword(const QString& text)
{
    ModalMessage(TLoopSite::MainWrongPassword, this, QMessageBox::Warning, ProductTitle(), text);
}

void TFrmLmMain::ShowError(const QString& text)
{
    ShowErrorDialog(this, text);
}

// Asks for a folder until a usable one is chosen or the user cancels. The path carries over from
// round to round, so the next dialog gets the folder just refused. The location setting changes
// only after the check has passed. Unlike OpenVault, choosing the vault that is open already opens
// it anew.
void TFrmLmMain::OpenKeychain()
{
    QString path = ReadSettingString(siLocation);
    for (;;) {
        if (!BrowseForFolder(this, TranslateFormat("Open %s", {VaultWord()}), path))
            return;
        if (!QFileInfo(path).isDir()) {
            ShowError(TranslateFormat("%s does not exist.", {path}));
            continue;
        }
        const int status = CheckVaultFolder(path, true);
        if (status == vcsUsable) {
            WriteSettingString(siLocation, path);
            m_vault->Open(path);
            m_vault->Lock(lcVault);
            if (ReadSettingBool(siSetDropboxPointer))
                ShellIntegration().WriteDropboxVaultPointer(path);
            return;
        }
        QString text;
        VaultStatusMessage(status, path, text);
        ShowError(text);
    }
}

// One command for both directions: with a locked vault it tries what has been typed into the
// unlock frame, otherwise it locks.
void TFrmLmMain::LockExecute()
{
    if (m_vault->IsLocked())
        m_login->UnlockWithTypedPassword();
    else
        m_vault->Lock(lcVault);
}

void TFrmLmMain::ConcealPasswords()
{
    // A checkable action has changed its state before it emits triggered, so this reads the new
    // value.
    const bool conceal = Action(QStringLiteral("actConcealPasswords"))->isChecked();
    WriteSettingBool(siConcealPasswords, conceal);
    if (m_panes)
        m_panes->SetFramesConcealed(conceal);
}

void TFrmLmMain::CheckForNewVersion()
{
    // The service shows its progress and every answer, the latest-version message too: only it
    // knows whether a false came from an error or a cancel rather than from no offer.
    ShellIntegration().CheckForUpdate(this, ReadSettingBool(siAllowBetas), true);
}

void TFrmLmMain::EmptyTrash()
{
    const int count = m_vault->CountItems(true);
    if (count <= 0)
        return;
    const QString text = TranslateFormat("Are you sure you want to remove all items in the Trash "
                                         "permanently?\r\n\r\n%d item(s) will be permanently "
                                         "destroyed. You cannot undo this action.",
                                         {QString::number(count)});
    if (ModalMessage(TLoopSite::MainEmptyTrash, this, QMessageBox::Question, ProductTitle(), text,
                     QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok)
        return;
    // Emptying frees the Trash's items, which its rows and the shown details point to.
    TLmTrash* trash = m_categories->GetTrash();
    // Only when the Trash is on screen do the panes point to its items. With another category
    // shown they are left alone, and the user keeps the selection there.
    const bool shown = m_panes && m_panes->CurrentCategory() == trash;
    if (shown)
        m_panes->Locked();
    trash->Empty();
    if (shown)
        m_panes->ReloadCategory(trash, {}, 2, true);
    lbCategories->viewport()->update();
}

void TFrmLmMain::RestoreFromTrash()
{
    if (!CanRestoreFromTrash())
        return;
    for (TLmItem* item : m_panes->SelectedItems())
        item->SetTrashed(false);
    m_panes->RefreshCurrent();
    // Restoring changes how many items the categories hold, so the category list is rebuilt when
    // it shows counts; otherwise a repaint is enough.
    if (ReadSettingBool(siViewItemCounts))
        m_panes->RebuildCategoryList(false);
    lbCategories->viewport()->update();
}

// Judges by one selected item, while RestoreFromTrash goes through the whole selection. It runs at
// idle time to set the action's state and again before the restore, since the selection may have
// changed in between.
bool TFrmLmMain::CanRestoreFromTrash() const
{
    if (!m_panes || m_panes->CurrentCategory() != m_categories->GetTrash())
        return false;
    TLmItem* item = m_panes->SelectedItem();
    return item && item->GetTrashed();
}

// Passes the code through to the report: 0 comes from the mail command and 1 from the export to a
// file. The record stands for no real exception; its message holds the vault's path.
void TFrmLmMain::DiagnosticsReport(int code)
{
    TExceptionRecord record;
    record.ClassName = QStringLiteral("ELmErrorReport");
    record.Message = m_vault->Path();
    RunDiagnosticsReport(record, code);
}

// Either lets the close go on or turns it into hiding, depending on the lock and two settings.
// When hiding, the clipboard is cleared under the same setting as on exit. The window state is
// remembered before showMinimized changes it, so that ShowFromMessage can bring the same state
// back.
void TFrmLmMain::closeEvent(QCloseEvent* event)
{
    if (CloseEndsWindow(m_vault->IsLocked(), ReadSettingBool(siTrayIcon), ReadSettingBool(siLockOnClose))) {
        TLmForm::closeEvent(event);
        return;
    }
    event->ignore();
    if (ReadSettingBool(siClearClipbrdOnExit))
        GetLmClipboard().ClearOwnText();
    m_restoreState = windowState();
    showMinimized();
    hide();
}

// Goes from the most specific key to the general. Enter in the search box or a category list moves
// to the first item and ends there even if the list is empty, so no default button is pressed by
// accident. Keys not handled here reach the base class, apart from Esc and Enter inside the unlock
// frame.
void TFrmLmMain::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) &&
        (edtFind->hasFocus() || lbCategories->hasFocus() || tvFolders->hasFocus())) {
        if (lvItems->model()->rowCount() > 0) {
            const QModelIndex first = lvItems->model()->index(0, 0);
            lvItems->setCurrentIndex(first);
            lvItems->scrollTo(first);
            lvItems->setFocus();
        }
        return;
    }
    if (OnlyCtrl(event)) {
        if (key == Qt::Key_N && !m_vault->IsLocked()) {
            btnNew->click();
            return;
        }
        // Passwords are revealed while the keys are held; m_revealing tells keyReleaseEvent that
        // there is something to undo.
        if (key == Qt::Key_R) {
            m_revealing = true;
            if (m_panes)
                m_panes->SetFramesConcealed(false);
            return;
        }
        if (key >= Qt::Key_1 && key <= Qt::Key_9) {
            // The digit keys have consecutive codes, so Ctrl+3 gives Key_3 - Key_0 = 3. A digit
            // without a recent vault does nothing.
            if (const auto path = RecentVaultForDigit(LoadRecentVaults(), m_vault->Path(), key - Qt::Key_0))
                OpenVault(*path);
            return;
        }
    }
    // The class library's dialog keys do not apply to the main window: Esc closes nothing, and
    // Enter in the unlock frame has pressed its own button already.
    if (key == Qt::Key_Escape)
        return;
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && m_login && m_login->isAncestorOf(focusWidget()))
        return;
    TLmForm::keyPressEvent(event);
}

void TFrmLmMain::keyReleaseEvent(QKeyEvent* event)
{
    // Letting go of either key ends the reveal. The setting decides what comes back, so passwords
    // the user has chosen to show stay visible.
    if (m_revealing && (event->key() == Qt::Key_Control || event->key() == Qt::Key_R)) {
        m_revealing = false;
        if (m_panes)
            m_panes->SetFramesConcealed(ReadSettingBool(siConcealPasswords));
    }
    TLmForm::keyReleaseEvent(event);
}

void TFrmLmMain::showEvent(QShowEvent* event)
{
    TLmForm::showEvent(event);
    PlaceLoginFrame();
    if (m_vault->IsLocked() && m_login) {
        const bool secure = ReadSettingBool(siSecureDesktop);
        // Put off until the event loop runs again, because the secure-desktop login may wait for
        // the user and showEvent has to return first. With the frame as context the call is
        // dropped if the frame is deleted before then.
        QTimer::singleShot(0, m_login, [this, secure] { m_login->VisibleChanged(secure); });
    }
}

void TFrmLmMain::resizeEvent(QResizeEvent* event)
{
    TLmForm::resizeEvent(event);
    PlaceLoginFrame();
    // Keeps the measurements of the maximised and the normal state apart. changeEvent and
    // ShortenListAfterRestore compare them when the window is restored; a minimised size is not
    // recorded.
    if (isMaximized()) {
        m_maximizedDetailTop = sbItem->mapTo(this, QPoint(0, 0)).y();
        m_maximizedHeight = height();
    } else if (!isMinimized()) {
        m_normalHeight = height();
        ShortenListAfterRestore();
    }
}

void TFrmLmMain::ShortenListAfterRestore()
{
    // A restored window too low for the detail pane would show none of it: the list then ends
    // where the category list ends, and that height is remembered. The state change and the new
    // size arrive in either order; this waits for both.
    if (!m_shortenList || isMaximized() || height() >= m_maximizedHeight)
        return;
    m_shortenList = false;
    const int listTop = Splitter2->mapTo(this, QPoint(0, 0)).y();
    const int categoriesBottom = lbCategories->mapTo(this, QPoint(0, lbCategories->height())).y();
    // With the list starting at 100 and the categories ending at 400 the list gets 300. In a
    // splitter 350 high with a handle of 5, the details get 350 - 300 - 5 = 45.
    const int list = std::max(categoriesBottom - listTop, kListSplitterMinimum);
    Splitter2->setSizes({list, std::max(Splitter2->height() - list - Splitter2->handleWidth(), 1)});
    WriteSettingInteger(siSplitHorz, list);
}

void TFrmLmMain::changeEvent(QEvent* event)
{
    TLmForm::changeEvent(event);
    // The state a later show returns to: the one before minimising, else the current one.
    if (event->type() == QEvent::WindowStateChange) {
        const Qt::WindowStates before = static_cast<QWindowStateChangeEvent*>(event)->oldState();
        m_restoreState = isMinimized() ? (before & ~Qt::WindowMinimized) : windowState();
        if ((before & Qt::WindowMaximized) && windowState() == Qt::WindowNoState) {
            // If the details started at 520 in the maximised window and the normal height is 480,
            // the pane would lie below the lower edge, so the list has to be shortened. The call
            // below covers the case that the resize has come already; if it is still to come, the
            // flag stays set for resizeEvent.
            m_shortenList = m_normalHeight <= m_maximizedDetailTop;
            QTimer::singleShot(0, this, &TFrmLmMain::ShortenListAfterRestore);
        }
    }
    if (event->type() == QEvent::WindowStateChange && isMinimized()) {
        if (ReadSettingBool(siClearClipbrdIconize))
            GetLmClipboard().ClearOwnText();
        // Hiding waits for the event loop, so the window is not hidden in the middle of its own
        // state change.
        if (ReadSettingBool(siTrayIcon))
            QTimer::singleShot(0, this, &QWidget::hide);
    }
}

// Places the children of the two panels that have no layout. The events are watched and not
// consumed, so the panels still handle the resize themselves.
bool TFrmLmMain::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == TB && event->type() == QEvent::Resize) {
        // The clear button keeps to the right edge; the search box takes what is left.
        btnClose->move(TB->width() - btnClose->width() - 6, btnClose->y());
        LayoutToolbar(btnNew->x());
    }
    if (watched == pnlFolders && event->type() == QEvent::Resize) {
        // Two equal halves with a gap of 2: at a width of 200 each button is 99 wide and the
        // second starts at 101, ending exactly at the edge. An odd width leaves one pixel free at
        // the right.
        const int half = (pnlFolders->width() - 2) / 2;
        btnAdd->setGeometry(0, 1, half, 26);
        btnDel->setGeometry(half + 2, 1, half, 26);
    }
    return TLmForm::eventFilter(watched, event);
}

} // namespace lm
