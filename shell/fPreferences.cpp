/*
 * Shows the program's preferences as nine pages under a toolbar and turns the user's edits into
 * stored settings. RunPreferences drives it: the constructor builds the pages, LoadSettings fills
 * them from a TPreferenceValues kept in m_loaded, and after OK SaveSettings reads the controls
 * back through Values and returns a mask of changes. UpdateControls keeps dependent controls in
 * step, by group number. Some actions take effect at once and are not undone by Cancel, such as
 * moving the vault, choosing Chrome's program or switching pages. Questions to the user go through
 * the replaceable functions in Prompts.
 */
#include "shell/fPreferences.h"

#include "foundation/gui/VqFolderPicker.h"
#include "foundation/uContact.h"
#include "foundation/uDates.h"
#include "foundation/uDomain.h"
#include "foundation/uDropbox.h"
#include "foundation/uFileTypeIcons.h"
#include "foundation/uIntegrationServices.h"
#include "foundation/uJSON.h"
#include "foundation/uResourceImages.h"
#include "foundation/uSettings.h"
#include "foundation/uTranslate.h"
#include "platform/vcl/VclModal.h"
#include "shell/fChromeUsers.h"
#include "shell/fDomains.h"
#include "shell/fErrorDlg.h"
#include "shell/fMoveToDropbox.h"
#include "shell/uShortCut.h"
#include "shell/uStartup.h"
#include "ui/uAgainMessages.h"
#include "ui/uGraphics.h"
#include "vault/uKeychain.h"
#include "vault/uVaultFolder.h"

#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QInputDialog>
#include <QKeyEvent>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace lm {

namespace {

constexpr char kSupportSite[] = "https://support.lockmere.example";
constexpr char kDropboxSite[] = "https://www.dropbox.com/install";
// The oldest Internet Explorer the helper serves.
constexpr int kIEMinimumVersion = 7;

// One toolbar button and its page. Resource may be null, and PageIcon then uses the style's Icon.
// Help and HelpPath are either both set or both null: the caption is shown by testing Help, while
// a click tests HelpPath.
struct TPageInfo
{
    const char* Resource;
    const char* Button;
    const char* Caption;
    QStyle::StandardPixmap Icon;
    const char* Help;
    const char* HelpPath;
};

// Pages 0 to 4 carry a help link.
constexpr TPageInfo kPages[] = {
    {"toolbar-preferences", "btnGeneral", LM_TR_NOOP("General"), QStyle::SP_FileDialogDetailedView,
     LM_TR_NOOP("how do I move my Lockmere vault to a different directory?"), "/move-vault/linux.html"},
    {"padlock", "btnSecurity", LM_TR_NOOP("Security"), QStyle::SP_VistaShield,
     LM_TR_NOOP("why do I need to unlock Lockmere that often?"), "/guides/linux/preferences-security.html"},
    {"toolbar-vault", "btnBackup", LM_TR_NOOP("Backup"), QStyle::SP_DriveHDIcon,
     LM_TR_NOOP("how do I back up my Lockmere vault?"), "/guides/linux/preferences-backup.html"},
    {nullptr, "btnBrowsers", LM_TR_NOOP("Browsers"), QStyle::SP_DriveNetIcon,
     LM_TR_NOOP("where is the Lockmere button in my browser?"), "/missing-extension-button/"},
    {"type-login-32px", "btnLogins", LM_TR_NOOP("Logins"), QStyle::SP_DialogApplyButton,
     LM_TR_NOOP("can I use a single login item for multiple web sites?"),
     "/guides/linux/preferences-logins.html"},
    {nullptr, "btnAutoSave", LM_TR_NOOP("Auto-Save"), QStyle::SP_DialogSaveButton, nullptr, nullptr},
    {nullptr, "btnAutoUpdate", LM_TR_NOOP("Updates"), QStyle::SP_BrowserReload, nullptr, nullptr},
    {"type-network-32px", "btnNetwork", LM_TR_NOOP("Network"), QStyle::SP_ComputerIcon, nullptr, nullptr},
    {nullptr, "btnWarnings", LM_TR_NOOP("Warnings"), QStyle::SP_MessageBoxWarning, nullptr, nullptr},
};
// The table's order is the page order: the same index picks the row here, the widget in NB and the
// action in PageButtons. A new page needs its row and its builder at the same position.
constexpr int kPageCount = int(std::size(kPages));

// The object name is more than a label for debugging: UpdateControls finds some labels by it with
// findChild. Returning the widget's own type lets a control be created, named and assigned in one
// expression.
template <class T> T* Named(T* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

QCheckBox* Check(QWidget* parent, const char* name, const QString& text)
{
    return Named(new QCheckBox(text, parent), name);
}

QLabel* Label(QWidget* parent, const char* name, const QString& text)
{
    return Named(new QLabel(text, parent), name);
}

// A caption that names its value with "X" is shown around the value's box: the box stands
// for the "X". A translation without it keeps its whole text before the box.
std::pair<QString, QString> AroundValue(const QString& caption)
{
    // For "Lock after X minutes of inactivity:" the match is at 10, so the text before is "Lock
    // after" and mid(13) gives "minutes of inactivity:". The spaces in the search keep an X inside
    // a word from matching.
    const qsizetype at = caption.indexOf(QStringLiteral(" X "));
    if (at < 0)
        return {caption, {}};
    QString after = caption.mid(at + 3).trimmed();
    // The colon would otherwise end up behind the value's box, at the end of the sentence.
    if (after.endsWith(u':'))
        after.chop(1);
    return {caption.left(at).trimmed(), after};
}

// A screen reader says the whole caption of a check box split around its value's box, with the
// value in it ("Lock after 10 minutes of inactivity"), for the box and the value alike.
void NameAroundValue(QCheckBox* check, QSpinBox* value, const QString& before, const QString& after)
{
    // Captures by copy, since the function outlives this call as a slot; the two pointers are
    // copied, not the widgets. An empty part adds only a space at the end, which trimmed() takes
    // off.
    const auto name = [=] {
        const QString whole =
            QStringList{before, QString::number(value->value()), after}.join(u' ').trimmed();
        check->setAccessibleName(whole);
        value->setAccessibleName(whole);
    };
    // Run once for the starting value, because valueChanged comes only when the number differs
    // from the one already there. Later changes, also those made by LoadSecurity, arrive through
    // the connection, which ends with the check box.
    name();
    QObject::connect(value, &QSpinBox::valueChanged, check, name);
}

// The browser's own icon as its desktop entry installs it in the icon theme, else the desktop's
// web-browser icon.
QLabel* BrowserLogo(QWidget* page, const char* row, int size)
{
    struct TBrowserIcons
    {
        const char* row;
        const char* themes[3];
    };
    // Within a row the names are tried from left to right and the first one the theme knows wins:
    // for Chrome, "chromium" counts only if "google-chrome" gave no icon. Unused places in themes
    // are null and are skipped.
    static constexpr TBrowserIcons kIcons[] = {
        {"lblFireFox1", {"firefox-esr", "firefox"}},
        {"lblChrome1", {"google-chrome", "chromium", "chromium-browser"}},
        {"lblOpera1", {"opera"}}};
    EnsureIconTheme();
    QIcon icon;
    for (const TBrowserIcons& entry : kIcons)
        if (qstrcmp(entry.row, row) == 0)
            for (const char* theme : entry.themes)
                if (theme && icon.isNull())
                    icon = QIcon::fromTheme(QLatin1String(theme));
    if (icon.isNull())
        icon = QIcon::fromTheme(QStringLiteral("web-browser"));
    auto* logo = new QLabel(page);
    // Turns the row's label name into the picture's: "lblChrome1" becomes "imgChrome1".
    logo->setObjectName(QString::fromLatin1(row).replace(QLatin1String("lbl"), QLatin1String("img")));
    // The size is fixed even if no icon was found, so the texts beside the logos stay aligned from
    // row to row.
    logo->setFixedSize(size, size);
    if (!icon.isNull())
        logo->setPixmap(icon.pixmap(size, size));
    return logo;
}

// The trailing stretch keeps the widgets at their natural width on the left instead of spreading
// them over the page. The caller must put the returned layout into another one, which then owns
// it.
QHBoxLayout* Row(std::initializer_list<QWidget*> widgets, bool stretch = true)
{
    auto* row = new QHBoxLayout;
    for (QWidget* w : widgets)
        row->addWidget(w);
    if (stretch)
        row->addStretch();
    return row;
}

QString ExtensionsPage()
{
    return ReadBuiltInSetting(startup_parts::ExtensionsPage);
}

} // namespace

// The order matters. The browser list must be there before BuildGeneral makes a radio button for
// each entry, and the outer layout must be installed before BuildBottom adds its row to it. The
// controls hold no settings yet: LoadSettings has to follow before the dialog is shown.
TFrmPreferences::TFrmPreferences(QWidget* owner, TKeychain& vault)
    : TLmForm(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), m_vault(vault)
{
    setObjectName(QStringLiteral("FrmPreferences"));
    SetBottomBand(true);
    m_german = ProbeKeyboardLayout() == u"de";
    SetDefaultPrompts();
    ShellIntegration().ListInstalledBrowsers(m_browsers);
    m_defaultBrowser = ShellIntegration().GetDefaultBrowserPath();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    BuildToolbar();
    layout->addWidget(TB);
    NB = Named(new QStackedWidget(this), "NB");
    // A braced list is evaluated from left to right, so the builders run in page order, and the
    // widgets enter NB in the order of kPages.
    for (QWidget* page : {BuildGeneral(), BuildSecurity(), BuildBackup(), BuildBrowsers(), BuildLogins(),
                          BuildAutoSave(), BuildUpdates(), BuildNetwork(), BuildWarnings()})
        NB->addWidget(page);
    layout->addWidget(NB, 1);
    BuildBottom();
    // Nine pages of 80 plus 4 make a window 724 wide and 470 high before scaling. BuildWarnings
    // derives its text width from the same 80 per page, so the two must change together.
    setFixedSize(Scale(kPageCount * 80) + Scale(4), Scale(470));
    FormCreated();
}

TFrmPreferences::~TFrmPreferences() = default;

// Fills Prompts with the real dialogs. The page code calls nothing else for these questions, so a
// caller can put other functions in their place. The reference parameters carry the starting value
// in and the answer out.
void TFrmPreferences::SetDefaultPrompts()
{
    Prompts.PickFolder = [this](const QString& title, QString& path) {
        return BrowseForFolder(this, title, path);
    };
    Prompts.PickProgram = [this](const QString& title, QString& path) {
        const QString file = ModalOpenFileName(TLoopSite::PreferencesOpenFile, this, title, path);
        // An empty name means the user cancelled; path then keeps what the caller put in.
        if (file.isEmpty())
            return false;
        path = file;
        return true;
    };
    Prompts.InputText = [this](const QString& title, const QString& prompt, QString& text) {
        bool ok = false;
        // text is overwritten whether or not the user confirmed, so callers must look at the
        // returned flag before they use it.
        text = ModalText(TLoopSite::PreferencesText, this, title, prompt, QLineEdit::Normal, text, &ok);
        return ok;
    };
    Prompts.ShowError = [this](const QString& text) { ShowErrorDialog(this, text); };
    Prompts.AskRetry = [this](const QString& text) {
        return ModalMessage(TLoopSite::PreferencesRetry, this, QMessageBox::Warning, windowTitle(), text,
                            QMessageBox::Retry | QMessageBox::Cancel) == QMessageBox::Retry;
    };
    Prompts.AskOkCancel = [this](const QString& title, const QString& text) {
        return ModalMessage(TLoopSite::PreferencesConfirm, this, QMessageBox::Warning, title, text,
                            QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
    };
    Prompts.AskMoveToDropbox = [](const QString& vaultPath, const QString& newName) {
        return lm::AskMoveToDropbox(vaultPath, newName);
    };
    Prompts.AskProfile = [this](const QList<TProfileLine>& profiles, bool isFirefox) {
        return AskBrowserProfile(this, profiles, isFirefox);
    };
    // json may be null when there is nothing to load, and the editor then opens without
    // LoadDomains. groups is assigned only after OK, so a cancelled edit leaves the caller's list
    // as it was.
    Prompts.EditDomains = [this](QList<QStringList>& groups, const TJSONObject* json) {
        TFrmDomains editor(this);
        if (json)
            editor.LoadDomains(*json);
        if (editor.ShowModal(TLoopSite::PreferencesEditor) != mrOk)
            return false;
        groups = editor.GetRows();
        return true;
    };
}

QIcon TFrmPreferences::PageIcon(int page) const
{
    // Our own pictures where the program has them, else the style's, all at one size.
    QImage image =
        kPages[page].Resource ? LoadResourceImage(QString::fromLatin1(kPages[page].Resource)) : QImage();
    // Covers both a row without a Resource and a picture that could not be loaded, as each leaves
    // a null image.
    if (image.isNull())
        image = style()->standardIcon(kPages[page].Icon).pixmap(Scale(32)).toImage();
    // Scaling happens here, so pictures of different sizes line up in the toolbar; the aspect
    // ratio is kept, so one that is not square may come out narrower or lower than 32.
    return QIcon(QPixmap::fromImage(
        image.scaled(Scale(32), Scale(32), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void TFrmPreferences::BuildToolbar()
{
    TB = Named(new QToolBar(this), "TB");
    TB->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    TB->setMovable(false);
    TB->setFloatable(false);
    TB->setContentsMargins(0, 0, 0, 0);
    TB->layout()->setContentsMargins(0, 0, 0, 0);
    TB->layout()->setSpacing(0);
    TB->setIconSize(QSize(Scale(32), Scale(32)));
    const QColor light = ToQColor(GetBandColorLight(LookStyle));
    const QColor dark = ToQColor(GetBandColorDark(LookStyle));
    TB->setStyleSheet(
        QStringLiteral("QToolBar { border: none; background: qlineargradient(x1:0, y1:0, x2:0, y2:1, "
                       "stop:0 %1, stop:1 %2); }")
            .arg(light.name(), dark.name()));
    // An action group is exclusive by default: checking one page's action unchecks the one before,
    // which is why SelectPage sets only the new one.
    auto* group = new QActionGroup(TB);
    for (int i = 0; i < kPageCount; ++i) {
        QAction* action = TB->addAction(PageIcon(i), Translate(kPages[i].Caption));
        action->setObjectName(QLatin1String(kPages[i].Button));
        action->setCheckable(true);
        group->addAction(action);
        // The action and its button get the same object name, so a style sheet or a search by name
        // can reach the visible button too.
        if (QWidget* button = TB->widgetForAction(action)) {
            button->setObjectName(QLatin1String(kPages[i].Button));
            // The style keeps a few pixels around the buttons; the nine fill the window.
            button->setFixedWidth(Scale(76));
        }
        // triggered comes from the user's click and not from setChecked, so SelectPage can check
        // the action without calling itself again.
        connect(action, &QAction::triggered, this, [this, i] { SelectPage(i); });
        PageButtons << action;
    }
}

// Builds the row below the pages: help on the left, the buttons on the right. It reads PageButtons
// and the current page only inside slots, but it needs the window's layout to exist already.
void TFrmPreferences::BuildBottom()
{
    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(Scale(12), Scale(8), Scale(12), Scale(10));
    imgHelp = Label(this, "imgHelp", {});
    imgHelp->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(Scale(16)));
    imgHelp->setFixedSize(Scale(16), Scale(16));
    imgHelp->setCursor(Qt::PointingHandCursor);
    // A QLabel has no clicked signal, so the picture's mouse release is caught in eventFilter.
    imgHelp->installEventFilter(this);
    lblHelp = Label(this, "lblHelp", {});
    lblHelp->setTextFormat(Qt::RichText);
    // The link's own target is just "#"; the address comes from the row of the page shown at the
    // moment of the click, so one label serves the pages that have help.
    connect(lblHelp, &QLabel::linkActivated, this, [this] {
        if (const char* path = kPages[PageIndex()].HelpPath)
            OpenURL(QLatin1String(kSupportSite) + QLatin1String(path));
    });
    btnView = Named(new QToolButton(this), "btnView");
    btnView->setText(Translate("View") + QStringLiteral(" \u25BE"));
    // A second way to the pages, shown only if a screen reader is active when the dialog is built.
    // One started later does not bring the button up.
    btnView->setVisible(ScreenReaderActive());
    connect(btnView, &QToolButton::clicked, this, [this] {
        // The menu is built anew on each click, so its check mark shows the current page. It lives
        // on the stack, which works because ModalMenu is called before the slot returns and the
        // entries' slots belong to that run.
        QMenu menu(this);
        for (int i = 0; i < kPageCount; ++i) {
            QAction* entry = menu.addAction(PageButtons[i]->text(), this, [this, i] { SelectPage(i); });
            entry->setCheckable(true);
            entry->setChecked(i == PageIndex());
        }
        ModalMenu(TLoopSite::PreferencesViewMenu, menu, btnView->mapToGlobal(QPoint(0, btnView->height())));
    });
    // Must come before the addWidget calls below, as it provides the two buttons they place.
    AddOkCancelButtons(btnOK, btnCancel);
    bottom->addWidget(imgHelp);
    bottom->addSpacing(Scale(6));
    bottom->addWidget(lblHelp);
    bottom->addStretch();
    bottom->addWidget(btnView);
    bottom->addWidget(btnOK);
    bottom->addWidget(btnCancel);
    static_cast<QVBoxLayout*>(layout())->addLayout(bottom);
}

// Gives labels a click and the ignore list its keys. Mouse releases still go on to the base class
// afterwards; a handled key does not.
bool TFrmPreferences::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        if (watched == imgHelp && kPages[PageIndex()].HelpPath)
            OpenURL(QLatin1String(kSupportSite) + QLatin1String(kPages[PageIndex()].HelpPath));
        else if (watched == lblFireFox1 && lblFireFox1->isEnabled())
            ChooseFirefoxProgram();
        else if (watched == lblChrome1 && lblChrome1->isEnabled())
            ChooseChromeProgram();
        else if (auto* box = qobject_cast<QCheckBox*>(watched->property("warningBox").value<QObject*>());
                 box && box->isEnabled())
            box->click();
    }
    // Enter edits, Insert adds and Delete removes. The keys go through the buttons, so they obey
    // the same enabling as the mouse: Delete with nothing selected only beeps.
    if (watched == lbIgnoreDomains && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        QPushButton* button = key == Qt::Key_Return || key == Qt::Key_Enter ? btnEditDomain
                              : key == Qt::Key_Insert                       ? btnAddDomain
                              : key == Qt::Key_Delete                       ? btnDeleteDomain
                                                                            : nullptr;
        if (button) {
            if (button->isEnabled())
                button->click();
            else
                QApplication::beep();
            // Stops the key here even after a beep; otherwise Enter could travel on to the dialog,
            // where it may press the default button.
            return true;
        }
    }
    return TLmForm::eventFilter(watched, event);
}

QWidget* TFrmPreferences::BuildGeneral()
{
    auto* page = Named(new QWidget, "tsGeneral");
    auto* v = new QVBoxLayout(page);
    lblLocation = Label(page, "lblLocation", Translate("Lockmere Vault"));
    edtLocation = Named(new QLineEdit(page), "edtLocation");
    // Read-only, because a location must pass the checks in ChooseAnother or MoveToDropbox before
    // it gets here.
    edtLocation->setReadOnly(true);
    btnChooseAnother = Named(new QPushButton(Translate("Choose Another"), page), "btnChooseAnother");
    btnMoveToDropbox = Named(new QPushButton(Translate("Move to Dropbox"), page), "btnMoveToDropbox");
    chkAskForDropbox =
        Check(page, "chkAskForDropbox", Translate("Scan Dropbox directory for Lockmere Vaults"));
    chkSounds = Check(
        page, "chkSounds",
        TranslateFormat("Play sounds when locking and unlocking your %s", {Translate("Lockmere Vault")}));
    chkTrayIcon = Check(page, "chkTrayIcon", Translate("Show Lockmere icon in the notification area"));
    cboDblClick = Named(new QComboBox(page), "cboDblClick");
    cboDblClick->addItems(
        {Translate("Edit the selected item in Lockmere"), Translate("Open the URL in web browser")});
    pnlBrowsers = Named(new QWidget(page), "pnlBrowsers");
    pnlBrowsers->setMinimumHeight(Scale(120));
    v->addWidget(lblLocation);
    v->addWidget(edtLocation);
    v->addLayout(Row({btnChooseAnother, btnMoveToDropbox}));
    v->addSpacing(Scale(6));
    for (QWidget* w : {static_cast<QWidget*>(chkAskForDropbox), static_cast<QWidget*>(chkSounds),
                       static_cast<QWidget*>(chkTrayIcon)})
        v->addWidget(w);
    v->addSpacing(Scale(6));
    auto* lblDblClick = Label(page, "lblDblClick", Translate("Double-clicking an item:"));
    lblDblClick->setBuddy(cboDblClick);
    v->addLayout(Row({lblDblClick, cboDblClick}));
    v->addWidget(pnlBrowsers, 1);
    // A choice makes sense only with two browsers or more, so with fewer BrowserButtons stays
    // empty. An entry has the form "name=path": the part before the first "=" is the caption, and
    // the tag keeps the index for finding the path later.
    for (qsizetype i = 0; m_browsers.size() >= 2 && i < m_browsers.size(); ++i) {
        auto* radio = new QRadioButton(m_browsers[i].section(u'=', 0, 0), pnlBrowsers);
        radio->setObjectName(QStringLiteral("rbBrowser%1").arg(i));
        radio->setProperty("tag", int(i));
        BrowserButtons << radio;
    }
    connect(btnChooseAnother, &QPushButton::clicked, this, &TFrmPreferences::ChooseAnother);
    connect(btnMoveToDropbox, &QPushButton::clicked, this, &TFrmPreferences::MoveToDropbox);
    // Scanning for vaults and the warning with tag 4 go together: while scanning is on, that
    // warning is shown checked and locked. As Values collects the checked warnings, 4 then joins
    // ResetWarnings. clicked comes only from the user, so loading the settings leaves the box as
    // BuildWarnings made it.
    connect(chkAskForDropbox, &QCheckBox::clicked, this, [this](bool on) {
        for (QCheckBox* box : WarningBoxes)
            if (box->property("tag").toInt() == 4) {
                box->setChecked(on);
                box->setEnabled(!on);
            }
    });
    // The tray icon is on this page, but the control that depends on it, chkLockOnClose, is on the
    // Security page; group 2 updates it.
    connect(chkTrayIcon, &QCheckBox::clicked, this, [this] { UpdateControls(2); });
    // The browser matters only for the second entry, opening the URL, so the radio buttons show
    // from index 1 on. This signal also fires when LoadGeneral sets the index.
    connect(cboDblClick, &QComboBox::currentIndexChanged, this, [this](int index) {
        for (QRadioButton* radio : BrowserButtons)
            radio->setVisible(index > 0);
    });
    return page;
}

// The radio buttons are in no layout and are placed by hand, from the real width of cboDblClick
// and the real height of pnlBrowsers. It must therefore run after the page has been laid out;
// SelectPage sees to that.
void TFrmPreferences::PlaceBrowserButtons()
{
    if (BrowserButtons.isEmpty())
        return;
    const int height = BrowserButtons.first()->sizeHint().height();
    // The area starts 6 pixels below the box, as the page's own coordinates would.
    const QList<QPoint> at = BrowserRadioPositions(int(BrowserButtons.size()), 0, cboDblClick->width(), -6,
                                                   height, pnlBrowsers->height() + 23);
    for (qsizetype i = 0; i < BrowserButtons.size(); ++i) {
        BrowserButtons[i]->move(at[i]);
        BrowserButtons[i]->adjustSize();
    }
}

// Builds the locking and clipboard page. Two captions are split around their number boxes by
// AroundValue, so the row reads as one sentence in each language that keeps the " X ".
QWidget* TFrmPreferences::BuildSecurity()
{
    auto* page = Named(new QWidget, "tsSecurity");
    auto* v = new QVBoxLayout(page);
    const auto [lockBefore, lockAfter] = AroundValue(Translate("Lock after X minutes of inactivity:"));
    chkAutoLock = Check(page, "chkAutoLock", lockBefore);
    lblLockAfter = Label(page, "lblLockAfter", lockAfter);
    edtAutoLock = Named(new QSpinBox(page), "edtAutoLock");
    // The box forces values into its range, also those from the settings: a stored 0 shows as 1, a
    // stored 600 as 480, and OK saves what is shown.
    edtAutoLock->setRange(1, 480);
    NameAroundValue(chkAutoLock, edtAutoLock, lockBefore, lockAfter);
    chkAutoLockSessionLock =
        Check(page, "chkAutoLockSessionLock", Translate("Lock when your computer is locked"));
    chkAutoLockScreenSaver =
        Check(page, "chkAutoLockScreenSaver", Translate("Lock when screen saver is activated"));
    chkLockOnClose = Check(page, "chkLockOnClose", Translate("Lock when main window is closed"));
    chkLockOnDisconnect = Check(page, "chkLockOnDisconnect", Translate("Lock when web browser is closed"));
    btnChangeMasterPassword =
        Named(new QPushButton(Translate("Change Master Password..."), page), "btnChangeMasterPassword");
    lblForVaultName = Label(page, "lblForVaultName", Translate("for %s"));
    // Plain text, because UpdateControls puts the vault's file name in here, and a name with angle
    // brackets must not be read as markup.
    lblForVaultName->setTextFormat(Qt::PlainText);
    const auto [clearBefore, clearAfter] =
        AroundValue(Translate("Clear values copied to the clipboard after X seconds:"));
    chkClipboard = Check(page, "chkClipboard", clearBefore);
    lblClearAfter = Label(page, "lblClearAfter", clearAfter);
    edtClipboard = Named(new QSpinBox(page), "edtClipboard");
    edtClipboard->setRange(1, 9999);
    NameAroundValue(chkClipboard, edtClipboard, clearBefore, clearAfter);
    chkClearClipbrdOnExit = Check(page, "chkClearClipbrdOnExit", Translate("Clear the clipboard on exit"));
    chkClearClipbrdIconize =
        Check(page, "chkClearClipbrdIconize", Translate("Clear the clipboard on minimize"));
    chkMinimizeOnCopy =
        Check(page, "chkMinimizeOnCopy", Translate("Minimize Lockmere on Copy to Clipboard (Ctrl+C)"));
    v->addLayout(Row({chkAutoLock, edtAutoLock, lblLockAfter}));
    for (QCheckBox* box :
         {chkAutoLockSessionLock, chkAutoLockScreenSaver, chkLockOnClose, chkLockOnDisconnect})
        v->addWidget(box);
    v->addSpacing(Scale(8));
    v->addLayout(Row({btnChangeMasterPassword, lblForVaultName}));
    v->addSpacing(Scale(8));
    v->addLayout(Row({chkClipboard, edtClipboard, lblClearAfter}));
    for (QCheckBox* box : {chkClearClipbrdOnExit, chkClearClipbrdIconize, chkMinimizeOnCopy})
        v->addWidget(box);
    v->addStretch();
    // One of the two at most; both may be off.
    connect(chkClearClipbrdIconize, &QCheckBox::toggled, this, [this](bool on) {
        // toggled, unlike clicked, also covers changes made by code. There is no endless loop:
        // unchecking the other box sends it toggled(false), which does nothing.
        if (on)
            chkMinimizeOnCopy->setChecked(false);
    });
    connect(chkMinimizeOnCopy, &QCheckBox::toggled, this, [this](bool on) {
        if (on)
            chkClearClipbrdIconize->setChecked(false);
    });
    connect(btnChangeMasterPassword, &QPushButton::clicked, this, [this] {
        // After a successful change the dialog closes with mrCancel, so RunPreferences returns 0
        // and edits made on the pages are not saved. If the handler returns false, the dialog
        // stays open.
        if (OnChangeMasterPassword && OnChangeMasterPassword(this))
            SetModalResult(mrCancel);
    });
    return page;
}

QWidget* TFrmPreferences::BuildBackup()
{
    auto* page = Named(new QWidget, "tsBackup");
    auto* form = new QFormLayout(page);
    chkAutoBackup = Check(page, "chkAutoBackup", Translate("Enable automatic backups"));
    cboBackupInterval = Named(new QComboBox(page), "cboBackupInterval");
    // The index itself is the stored interval, 0 for day to 2 for month, so the order must not
    // change.
    cboBackupInterval->addItems({Translate("Day"), Translate("Week"), Translate("Month")});
    edtBackupPath = Named(new QLineEdit(page), "edtBackupPath");
    // Typing is ruled out so that a new folder comes through ChooseBackupFolder, which checks it
    // first.
    edtBackupPath->setReadOnly(true);
    btnBackupPath = Named(new QPushButton(QStringLiteral("..."), page), "btnBackupPath");
    btnBackupPath->setFixedWidth(Scale(32));
    // Stays empty here: the choices depend on the stored number and are added by SetBackupGrowth.
    cboBackupGrowth = Named(new QComboBox(page), "cboBackupGrowth");
    cboBackupInterval->setFixedWidth(Scale(140));
    cboBackupGrowth->setFixedWidth(Scale(140));
    form->addRow(chkAutoBackup);
    form->addRow(Label(page, "lblBackupInterval", Translate("Backup every:")), cboBackupInterval);
    auto* path = new QHBoxLayout;
    path->addWidget(edtBackupPath, 1);
    path->addWidget(btnBackupPath);
    form->addRow(Label(page, "lblBackupPath", Translate("Folder for backup copies:")), path);
    form->addRow(Label(page, "lblBackupGrowth", Translate("Backup copies to keep:")), cboBackupGrowth);
    connect(btnBackupPath, &QPushButton::clicked, this, &TFrmPreferences::ChooseBackupFolder);
    return page;
}

QWidget* TFrmPreferences::BuildBrowsers()
{
    auto* page = Named(new QWidget, "tsBrowsers");
    auto* grid = new QGridLayout(page);
    // Builds one browser's row and sets the three members through references to the pointers.
    // names holds the object names of caption, note and button in that order; the first also tells
    // BrowserLogo which icon to look for.
    auto row = [&](int at, QLabel*& name, QLabel*& note, QPushButton*& button, const char* names[3],
                   const QString& caption, const QString& noteText, const QString& install) {
        name = Label(page, names[0], caption);
        QFont bold = name->font();
        bold.setBold(true);
        name->setFont(bold);
        note = Label(page, names[1], noteText);
        note->setWordWrap(true);
        button = Named(new QPushButton(install, page), names[2]);
        auto* texts = new QVBoxLayout;
        texts->addWidget(name);
        texts->addWidget(note);
        auto* logoRow = new QHBoxLayout;
        logoRow->addWidget(BrowserLogo(page, names[0], Scale(32)), 0, Qt::AlignTop);
        logoRow->addLayout(texts, 1);
        grid->addLayout(logoRow, at, 0);
        grid->addWidget(button, at, 1, Qt::AlignTop);
    };
    // Internet Explorer: the helper's registration, applied on OK.
    chkIE = Check(page, "chkIE", Translate("Microsoft Internet Explorer"));
    QFont ieBold = chkIE->font();
    ieBold.setBold(true);
    chkIE->setFont(ieBold);
    // The second number is derived, so raising the minimum corrects both: with 7 the text names 7
    // as the lowest and 6 as not supported.
    lblIE =
        Label(page, "lblIE",
              TranslateFormat("Version %d (or higher). Version %d is not supported.",
                              {QString::number(kIEMinimumVersion), QString::number(kIEMinimumVersion - 1)}));
    lblIE->setWordWrap(true);
    auto* ie = new QVBoxLayout;
    ie->addWidget(chkIE);
    ie->addWidget(lblIE);
    grid->addLayout(ie, 0, 0);
    const char* firefox[3] = {"lblFireFox1", "lblFireFox2", "btnFireFox"};
    const char* chrome[3] = {"lblChrome1", "lblChrome2", "btnChrome"};
    const char* opera[3] = {"lblOpera1", "lblOpera2", "btnOpera"};
    row(1, lblFireFox1, lblFireFox2, btnFireFox, firefox, Translate("Mozilla Firefox"),
        Translate("Stable channel only. Beta and Aurora channels are not supported."),
        Translate("Install Firefox Extension"));
    row(2, lblChrome1, lblChrome2, btnChrome, chrome, Translate("Google Chrome"),
        Translate("Stable channel only. Beta, Dev and Canary channels are not supported."),
        Translate("Install Chrome Extension"));
    row(3, lblOpera1, lblOpera2, btnOpera, opera, Translate("Opera"),
        Translate("Stable channel only. Beta and Developer channels are not supported."),
        Translate("Install Opera Extension"));
    // A click on either name opens a file dialog for the browser's program, by way of eventFilter.
    // Opera's name is left out, as there is no such choice for it.
    for (QLabel* name : {lblFireFox1, lblChrome1}) {
        name->setCursor(Qt::PointingHandCursor);
        name->installEventFilter(this);
    }
    auto* lblSecurity = Label(page, "lblSecurity", Translate("Unlock:"));
    chkSecureDesktop = Check(page, "chkSecureDesktop", Translate("Unlock on Secure Desktop"));
    // The login program holds the keyboard and screen only in an X11 session.
    if (!ShellIntegration().HasSecureDesktop()) {
        // A disabled box still takes the stored value in LoadRest and gives it back in Values, so
        // pressing OK in such a session does not lose the user's choice.
        chkSecureDesktop->setEnabled(false);
        chkSecureDesktop->setToolTip(
            Translate("The secure desktop needs an X11 session; this session has none "
                      "(Wayland), so the master password is asked in the normal "
                      "password window."));
    }
    chkGlobalUnlock = Check(page, "chkGlobalUnlock",
                            Translate("When unlocking the application, also unlock Lockmere in the browser"));
    // Row 4 holds nothing and is the gap between the browsers and the unlock options; the empty
    // row 8 takes the spare height, so the rows above stay together.
    grid->setRowMinimumHeight(4, Scale(12));
    grid->addWidget(lblSecurity, 5, 0);
    grid->addWidget(chkSecureDesktop, 6, 0, 1, 2);
    grid->addWidget(chkGlobalUnlock, 7, 0, 1, 2);
    grid->setRowStretch(8, 1);
    grid->setColumnStretch(0, 1);
    connect(btnFireFox, &QPushButton::clicked, this, &TFrmPreferences::InstallFirefoxExtension);
    connect(btnChrome, &QPushButton::clicked, this, &TFrmPreferences::InstallChromeExtension);
    connect(btnOpera, &QPushButton::clicked, this, &TFrmPreferences::InstallOperaExtension);
    return page;
}

// Builds the login page. Its shortcut box works with m_shortCut, which holds the last key
// accepted, so a key that cannot be stored does not wipe out the one before.
QWidget* TFrmPreferences::BuildLogins()
{
    auto* page = Named(new QWidget, "tsLogins");
    auto* v = new QVBoxLayout(page);
    chkAutoSubmit = Check(page, "chkAutoSubmit", Translate("Auto-Submit Logins"));
    chkMultipleURLs = Check(page, "chkMultipleURLs", Translate("Enable multiple URLs"));
    chkShowMoreItems = Check(page, "chkShowMoreItems",
                             Translate("Show 4 matching logins first, the others under 'more items...'"));
    chkShowUserName = Check(page, "chkShowUserName", Translate("Show username for matching Logins"));
    chkShowNoteHint = Check(page, "chkShowNoteHint", Translate("Show note in hint window (where available)"));
    chkDownloadThumbs =
        Check(page, "chkDownloadThumbs", Translate("Automatically download Rich Icons for new Logins"));
    for (QCheckBox* box : {chkAutoSubmit, chkMultipleURLs, chkShowMoreItems, chkShowUserName, chkShowNoteHint,
                           chkDownloadThumbs})
        v->addWidget(box);
    edtShortCut = Named(new QKeySequenceEdit(page), "edtShortCut");
    edtShortCut->setMinimumWidth(Scale(140));
    v->addSpacing(Scale(8));
    v->addLayout(Row({Label(page, "lblShortCut", Translate("Login keyboard shortcut:")), edtShortCut}));
    // One key with its modifiers: the stored form holds no more.
    connect(edtShortCut, &QKeySequenceEdit::keySequenceChanged, this, [this](const QKeySequence& sequence) {
        // Clearing the box is a valid choice and means no shortcut, which is stored as 0.
        if (sequence.isEmpty()) {
            m_shortCut = 0;
            return;
        }
        // The latest key pressed wins.
        const int code = KeyToShortCut(sequence[sequence.count() - 1]);
        // 0 means the key has no stored form; m_shortCut then stays, and the lines below show it
        // again in place of what was typed.
        if (code)
            m_shortCut = code;
        const QKeySequence shown = ShortCutToKeySequence(m_shortCut, m_german);
        if (shown != sequence) {
            // Without the blocker, setting the text would send keySequenceChanged and enter this
            // slot again.
            const QSignalBlocker block(edtShortCut);
            edtShortCut->setKeySequence(shown);
        }
    });
    btnDomains = Named(new QPushButton(Translate("Domain matching"), page), "btnDomains");
    v->addSpacing(Scale(8));
    v->addLayout(Row({btnDomains}));
    v->addStretch();
    connect(btnDomains, &QPushButton::clicked, this, &TFrmPreferences::EditDomainMatching);
    connect(chkAutoSubmit, &QCheckBox::clicked, this, [this] { UpdateControls(7); });
    connect(chkMultipleURLs, &QCheckBox::clicked, this, [this] { UpdateControls(7); });
    return page;
}

QWidget* TFrmPreferences::BuildAutoSave()
{
    auto* page = Named(new QWidget, "tsAutoSave");
    auto* v = new QVBoxLayout(page);
    chkAutoSave = Check(page, "chkAutoSave", Translate("Auto-Save new Logins"));
    chkAutoSaveLock = Check(page, "chkAutoSaveLock", Translate("Disable Auto-Save when Vault is Locked"));
    lbIgnoreDomains = Named(new QListWidget(page), "lbIgnoreDomains");
    // For the Enter, Insert and Delete keys, see eventFilter.
    lbIgnoreDomains->installEventFilter(this);
    auto button = [page](const char* name, const QString& text, const char* glyph) {
        auto* b = Named(new QPushButton(text, page), name);
        // The glyph is drawn in the button's own text colour, so it stays readable under light and
        // dark palettes.
        b->setIcon(TintedGlyph(QString::fromLatin1(glyph), b->palette().color(QPalette::ButtonText)));
        return b;
    };
    btnAddDomain = button("btnAddDomain", Translate("Add"), "add");
    btnEditDomain = button("btnEditDomain", Translate("Edit"), "add");
    // Replaces the "add" glyph that the helper has just set, since only Add should carry it.
    btnEditDomain->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    btnDeleteDomain = button("btnDeleteDomain", Translate("Delete"), "delete");
    v->addWidget(chkAutoSave);
    v->addWidget(chkAutoSaveLock);
    v->addSpacing(Scale(6));
    v->addWidget(Label(page, "lblIgnoreDomains", Translate("Avoid Auto-Save on these Domains:")));
    auto* list = new QHBoxLayout;
    list->addWidget(lbIgnoreDomains, 1);
    auto* buttons = new QVBoxLayout;
    for (QPushButton* b : {btnAddDomain, btnEditDomain, btnDeleteDomain})
        buttons->addWidget(b);
    buttons->addStretch();
    list->addLayout(buttons);
    v->addLayout(list, 1);
    connect(chkAutoSave, &QCheckBox::clicked, this, [this] { UpdateControls(7); });
    // Edit and Delete need a selected line, so their state follows the selection.
    connect(lbIgnoreDomains, &QListWidget::itemSelectionChanged, this, [this] { UpdateControls(7); });
    // A double-click reaches the slot without passing the Edit button, so EditIgnoredDomain checks
    // for itself whether editing is allowed.
    connect(lbIgnoreDomains, &QListWidget::itemDoubleClicked, this, &TFrmPreferences::EditIgnoredDomain);
    connect(btnAddDomain, &QPushButton::clicked, this, &TFrmPreferences::AddIgnoredDomain);
    connect(btnEditDomain, &QPushButton::clicked, this, &TFrmPreferences::EditIgnoredDomain);
    connect(btnDeleteDomain, &QPushButton::clicked, this, &TFrmPreferences::DeleteIgnoredDomain);
    return page;
}

// Builds the update page. The progress bar starts hidden and takes no room in the layout while it
// is. The text of lblLastCheck is left empty for UpdateControls(8), which reads the date.
QWidget* TFrmPreferences::BuildUpdates()
{
    auto* page = Named(new QWidget, "tsAutoUpdate");
    auto* v = new QVBoxLayout(page);
    lblLastCheck = Label(page, "lblLastCheck", {});
    btnCheckNow = Named(new QPushButton(Translate("Check Now"), page), "btnCheckNow");
    pbWebUpdate = Named(new QProgressBar(page), "pbWebUpdate");
    pbWebUpdate->setVisible(false);
    chkAutoUpdate = Check(page, "chkAutoUpdate", Translate("Automatically check for updates:"));
    cboAutoUpdate = Named(new QComboBox(page), "cboAutoUpdate");
    // The index is what gets stored, 0 for daily to 2 for monthly, so the order is part of the
    // setting.
    cboAutoUpdate->addItems({Translate("Daily"), Translate("Weekly"), Translate("Monthly")});
    chkAllowBetas = Check(page, "chkAllowBetas", Translate("Include Beta versions"));
    lblAutoUpdate2 = Label(page, "lblAutoUpdate2", Translate("Beta versions check for updates every day"));
    lblAllowBetas =
        Label(page, "lblAllowBetas", Translate("Beta versions will always check for new beta versions"));
    v->addLayout(Row({lblLastCheck, btnCheckNow}));
    v->addWidget(pbWebUpdate);
    v->addSpacing(Scale(8));
    v->addLayout(Row({chkAutoUpdate, cboAutoUpdate}));
    v->addWidget(lblAutoUpdate2);
    v->addSpacing(Scale(8));
    v->addWidget(chkAllowBetas);
    v->addWidget(lblAllowBetas);
    v->addStretch();
    connect(chkAutoUpdate, &QCheckBox::clicked, this, [this] { UpdateControls(8); });
    connect(chkAllowBetas, &QCheckBox::clicked, this, [this] { UpdateControls(8); });
    connect(btnCheckNow, &QPushButton::clicked, this, &TFrmPreferences::CheckNow);
    return page;
}

// Builds the proxy page. The four radio buttons share the page as their parent, which makes them
// exclude each other without a button group, although they lie in different places in the layout.
QWidget* TFrmPreferences::BuildNetwork()
{
    auto* page = Named(new QWidget, "tsNetwork");
    auto* v = new QVBoxLayout(page);
    rbNoProxy = Named(new QRadioButton(Translate("No proxy server"), page), "rbNoProxy");
    rbAutoDetectProxy =
        Named(new QRadioButton(Translate("Auto-detect proxy settings"), page), "rbAutoDetectProxy");
    rbManualProxy =
        Named(new QRadioButton(Translate("Manually enter proxy settings"), page), "rbManualProxy");
    rbAutoConfigURL =
        Named(new QRadioButton(Translate("Automatic proxy configuration URL:"), page), "rbAutoConfigURL");
    edtProxyName = Named(new QLineEdit(page), "edtProxyName");
    edtProxyPort = Named(new QLineEdit(page), "edtProxyPort");
    edtProxyPort->setMaximumWidth(Scale(70));
    edtProxyUser = Named(new QLineEdit(page), "edtProxyUser");
    edtProxyPass = Named(new QLineEdit(page), "edtProxyPass");
    // Hides the characters on screen; the text itself is read back unchanged by Values.
    edtProxyPass->setEchoMode(QLineEdit::Password);
    edtAutoConfigURL = Named(new QLineEdit(page), "edtAutoConfigURL");
    for (QRadioButton* rb : {rbNoProxy, rbAutoDetectProxy, rbManualProxy}) {
        v->addWidget(rb);
        connect(rb, &QRadioButton::clicked, this, [this] { UpdateControls(9); });
    }
    auto* manual = new QGridLayout;
    manual->setContentsMargins(Scale(20), 0, 0, 0);
    // These captions have no member variable. UpdateControls looks them up by the names given here
    // to grey them, and skips a name it cannot find, so a renamed label would just stop following
    // its field.
    manual->addWidget(Label(page, "lblProxyName", Translate("Server:")), 0, 0);
    manual->addWidget(edtProxyName, 0, 1);
    manual->addWidget(Label(page, "lblProxyPort", Translate("Port:")), 0, 2);
    manual->addWidget(edtProxyPort, 0, 3);
    v->addLayout(manual);
    // Added apart from the other three because the server fields must lie between them; it needs
    // its own connection for the same reason.
    v->addWidget(rbAutoConfigURL);
    connect(rbAutoConfigURL, &QRadioButton::clicked, this, [this] { UpdateControls(9); });
    auto* url = new QHBoxLayout;
    url->setContentsMargins(Scale(20), 0, 0, 0);
    url->addWidget(edtAutoConfigURL);
    v->addLayout(url);
    // The credentials serve every proxy choice, so they stand apart from the manual server.
    v->addSpacing(Scale(10));
    auto* credentials = new QGridLayout;
    credentials->addWidget(Label(page, "lblProxyUser", Translate("Username:")), 0, 0);
    credentials->addWidget(edtProxyUser, 0, 1);
    credentials->addWidget(Label(page, "lblProxyPass", Translate("Password:")), 1, 0);
    credentials->addWidget(edtProxyPass, 1, 1);
    credentials->setColumnStretch(1, 1);
    v->addLayout(credentials);
    v->addStretch();
    return page;
}

// Makes a check box and a label for each warning, placed by hand from top to bottom, since each
// text may wrap to a different height.
QWidget* TFrmPreferences::BuildWarnings()
{
    auto* page = Named(new QWidget, "tsWarnings");
    // With nine pages of 80 this is 688 before scaling: the window's width less a margin of 16 on
    // each side, apart from the 4 the window adds.
    const int width = Scale(kPageCount * 80) - Scale(32);
    int top = Scale(16);
    for (const TWarningRow& row : WarningRows()) {
        // The texts are written for message boxes with blank lines between paragraphs; here they
        // must run on as one paragraph.
        const QString text = QString(row.Text).replace(QStringLiteral("\r\n\r\n"), QStringLiteral(" "));
        auto* box = new QCheckBox(page);
        box->setObjectName(QStringLiteral("chkWarning%1").arg(row.Id));
        // The tag carries the warning's number to Values, which returns it in ResetWarnings, and
        // to the Dropbox check box, which looks for 4.
        box->setProperty("tag", row.Id);
        box->setAccessibleName(text);
        // The page turns an answered question back on; it cannot silence one.
        box->setChecked(row.Checked);
        box->setEnabled(row.Enabled);
        // The question beside the box, whole and in the window's text colour: a greyed, cut
        // text could not be read where the box cannot be changed.
        auto* label = new QLabel(text, page);
        label->setObjectName(QStringLiteral("lblWarning%1").arg(row.Id));
        label->setWordWrap(true);
        label->setTextFormat(Qt::PlainText);
        label->installEventFilter(this);
        // Stored as a plain QObject pointer because eventFilter asks for exactly that type; a
        // QCheckBox pointer would be a different variant type.
        label->setProperty("warningBox", QVariant::fromValue(static_cast<QObject*>(box)));
        // The box has no text, so its hint is just the square. If that is 20 wide, a width of 688
        // leaves 664 for the text after the gap of 4.
        const int boxWidth = box->sizeHint().width();
        const int textWidth = width - boxWidth - Scale(4);
        // The row is as high as the larger of box and wrapped text, so a text of one line cannot
        // make the rows overlap.
        const int height = std::max(box->sizeHint().height(), label->heightForWidth(textWidth));
        box->setGeometry(Scale(16), top, boxWidth, box->sizeHint().height());
        label->setGeometry(Scale(16) + boxWidth + Scale(4), top, textWidth, height);
        top += height + Scale(6);
        WarningBoxes << box;
    }
    return page;
}

// Fills the pages from the stored settings. It must run after OnChangeMasterPassword is set,
// because LoadSecurity enables the button by it, and before the dialog is shown.
void TFrmPreferences::LoadSettings()
{
    // The probed shortcut is handed on as the default; a probe that yields kShortCutCtrlBackslash
    // is handed on as 0.
    const int probed = ProbeDefaultShortCut();
    const TPreferenceValues v = LoadPreferenceValues(probed == kShortCutCtrlBackslash ? 0 : probed);
    // Must be set before LoadSecurity: UpdateControls(2) reads the stored LockOnClose from
    // m_loaded. Values later starts from the same copy.
    m_loaded = v;
    LoadGeneral(v);
    LoadSecurity(v);
    LoadRest(v);
    // Comes last, when the pages are filled. A stored index outside the pages is pulled in: -1
    // opens the first page and 12 the ninth, index 8.
    SelectPage(std::clamp(ReadSettingInteger(siPageIndex), 0, kPageCount - 1));
}

void TFrmPreferences::LoadGeneral(const TPreferenceValues& v)
{
    edtLocation->setText(v.Location);
    chkAskForDropbox->setChecked(v.AskForDropbox);
    chkSounds->setChecked(v.Sounds);
    chkTrayIcon->setChecked(v.TrayIcon);
    // A stored value other than 0 or 1 becomes the nearer of the two, so the box cannot end up
    // without a selection.
    cboDblClick->setCurrentIndex(std::clamp(v.DoubleClick, 0, 1));
    for (QRadioButton* radio : BrowserButtons) {
        // The section from 1 onwards is everything after the first "=", so a path that itself
        // contains "=" stays whole.
        const QString path = m_browsers[radio->property("tag").toInt()].section(u'=', 1);
        // An empty setting stands for the system's default browser, so that one's button is
        // checked. If the wanted path matches no entry, none is checked, and Values then keeps the
        // stored browser.
        const QString wanted = v.WebBrowser.isEmpty() ? m_defaultBrowser : v.WebBrowser;
        radio->setChecked(!wanted.isEmpty() && path.compare(wanted, Qt::CaseInsensitive) == 0);
        radio->setVisible(cboDblClick->currentIndex() > 0);
    }
    UpdateMoveToDropbox();
    UpdateControls(0);
}

// Fills the Security page. The tray icon's box must already be set, because UpdateControls(2)
// decides by it whether chkLockOnClose may be changed; LoadGeneral runs first for that reason.
void TFrmPreferences::LoadSecurity(const TPreferenceValues& v)
{
    chkAutoLock->setChecked(v.AutoLock);
    edtAutoLock->setValue(v.AutoLockTime);
    chkAutoLockSessionLock->setChecked(v.AutoLockSessionLock);
    chkAutoLockScreenSaver->setChecked(v.AutoLockScreenSaver);
    chkLockOnClose->setChecked(v.LockOnClose);
    chkLockOnDisconnect->setChecked(v.LockOnDisconnect);
    btnChangeMasterPassword->setEnabled(bool(OnChangeMasterPassword));
    UpdateControls(2);
    chkClipboard->setChecked(v.ClearClipboard);
    edtClipboard->setValue(v.ClearClipboardTime);
    chkClearClipbrdOnExit->setChecked(v.ClearClipbrdOnExit);
    chkClearClipbrdIconize->setChecked(v.ClearClipbrdIconize);
    // The two options exclude each other. If both are stored, clearing on minimize wins and this
    // one is shown off.
    chkMinimizeOnCopy->setChecked(v.MinimizeOnCopy && !v.ClearClipbrdIconize);
}

// Rebuilds the choices around the stored number. Each entry keeps its number as item data, which
// Values reads back, so neither the text nor the position has to mean anything. The clear() avoids
// double entries on a second call.
void TFrmPreferences::SetBackupGrowth(int value)
{
    cboBackupGrowth->clear();
    const QList<TBackupGrowthItem> items = BackupGrowthItems(value);
    for (const TBackupGrowthItem& item : items)
        cboBackupGrowth->addItem(item.Text, item.Value);
    cboBackupGrowth->setCurrentIndex(BackupGrowthIndex(items, value));
}

// Fills the remaining pages. Each UpdateControls call follows the values it depends on: group 7
// after the ignore list, 8 after the update boxes and 9 after the proxy radio buttons.
void TFrmPreferences::LoadRest(const TPreferenceValues& v)
{
    chkAutoBackup->setChecked(v.AutoBackup);
    cboBackupInterval->setCurrentIndex(std::clamp(v.BackupInterval, 0, 2));
    edtBackupPath->setText(v.BackupPath);
    SetBackupGrowth(v.BackupGrowth);
    chkSecureDesktop->setChecked(v.SecureDesktop);
    chkGlobalUnlock->setChecked(v.GlobalUnlock);
    LoadBrowserRows();
    chkAutoSubmit->setChecked(v.AutoSubmit);
    chkMultipleURLs->setChecked(v.MultipleURLs);
    chkShowMoreItems->setChecked(v.ShowMoreItems);
    chkShowUserName->setChecked(v.ShowUserName);
    chkShowNoteHint->setChecked(v.ShowNoteHint);
    chkDownloadThumbs->setChecked(v.DownloadThumbs);
    // Set by hand, because the blocker below also keeps the slot that normally sets m_shortCut
    // from running.
    m_shortCut = v.ShortCut;
    {
        const QSignalBlocker block(edtShortCut);
        edtShortCut->setKeySequence(ShortCutToKeySequence(v.ShortCut, m_german));
    }
    // Only tervakeychain vaults match logins by equivalent domains; lmvault readers never look.
    btnDomains->setVisible(!IsCloudKeychainFolder(m_vault.Path()));
    // EditDomainMatching does nothing while the vault is locked, so the button is greyed to match.
    btnDomains->setEnabled(!m_vault.IsLocked());
    chkAutoSave->setChecked(v.AutoSave);
    chkAutoSaveLock->setChecked(v.AutoSaveLock);
    lbIgnoreDomains->clear();
    lbIgnoreDomains->addItems(v.IgnoreList);
    UpdateControls(7);
    chkAutoUpdate->setChecked(v.AutoUpdate);
    cboAutoUpdate->setCurrentIndex(std::clamp(v.AutoUpdateInterval, 0, 2));
    chkAllowBetas->setChecked(v.AllowBetas);
    UpdateControls(8);
    const std::array radios{rbNoProxy, rbAutoDetectProxy, rbManualProxy, rbAutoConfigURL};
    // The array's order is the stored proxy number, 0 for none to 3 for the configuration URL. A
    // number outside, such as 5, selects "No proxy server".
    radios[v.Proxy >= 1 && v.Proxy <= 3 ? v.Proxy : 0]->setChecked(true);
    edtProxyName->setText(v.ProxyHost);
    edtProxyPort->setText(v.ProxyPort);
    edtProxyUser->setText(v.ProxyUser);
    // The stored password may be null, which shows as an empty field.
    edtProxyPass->setText(v.ProxyPass ? v.ProxyPass->Text() : QString());
    edtAutoConfigURL->setText(v.ProxyAutoConfigURL);
    UpdateControls(9);
}

// Shows what is installed now. It runs on loading and again shortly after the user has picked a
// Firefox or Chrome program, so it sets texts, icons and states completely each time and adds
// nothing.
void TFrmPreferences::LoadBrowserRows()
{
    IShellIntegration& s = ShellIntegration();
    const bool ie = s.IsIEInstalled(kIEMinimumVersion);
    chkIE->setEnabled(ie);
    const QString ieVersion = ie ? s.GetIEVersion() : QString();
    chkIE->setText(ie ? Translate("Microsoft Internet Explorer") + u' ' + ieVersion
                      : Translate("Microsoft Internet Explorer") +
                            TranslateFormat(" %d (or newer)", {QString::number(kIEMinimumVersion)}));
    chkIE->setChecked(s.IsIEHelperRegistered());
    // A desktop without Internet Explorer has no row to offer for it.
    chkIE->setVisible(ie);
    lblIE->setVisible(ie);
    const QIcon tick = style()->standardIcon(QStyle::SP_DialogApplyButton);
    // One row's state. The button works only if the browser is installed, and reads "Installed"
    // with the extension's version and a tick once the extension is there. The caption gets the
    // version only if one is known, so no loose space is left at its end. The name label stays
    // enabled, so the user can still point to a program that was not found.
    auto show = [&](QLabel* name, QPushButton* button, bool installed, const QString& caption,
                    const QString& version, bool extension, const QString& extensionVersion,
                    const QString& install) {
        button->setEnabled(installed);
        name->setText(installed && !version.isEmpty() ? caption + u' ' + version : caption);
        button->setText(extension ? Translate("Installed") + u' ' + extensionVersion : install);
        button->setIcon(extension ? tick : QIcon());
    };
    // The version and the extension are asked for behind this flag, so a missing browser shows its
    // plain caption and the install text.
    const bool firefox = s.IsFirefoxInstalled(6);
    show(lblFireFox1, btnFireFox, firefox, Translate("Mozilla Firefox"),
         firefox ? s.GetFirefoxVersion() : QString(), firefox && s.IsFirefoxAddonInstalled(4),
         s.GetFirefoxAddonVersion(4), Translate("Install Firefox Extension"));
    const bool chrome = s.IsChromeInstalled();
    show(lblChrome1, btnChrome, chrome, Translate("Google Chrome"), chrome ? s.GetChromeVersion() : QString(),
         chrome && s.IsChromeExtension4Installed(), s.GetChromeExtensionVersion(4),
         Translate("Install Chrome Extension"));
    const bool opera = s.IsOperaInstalled();
    show(lblOpera1, btnOpera, opera, Translate("Opera"), opera ? s.GetOperaVersion() : QString(),
         opera && s.IsOperaExtensionInstalled(), s.GetOperaExtensionVersion(),
         Translate("Install Opera Extension"));
}

// Reads the controls into a new record without storing anything. It must mirror the Load methods
// field by field: a field filled there and forgotten here would silently keep its old value.
TPreferenceValues TFrmPreferences::Values() const
{
    // Starting from the loaded record keeps fields that have no control, and those whose control
    // gives no answer, such as WebBrowser with no radio button checked.
    TPreferenceValues v = m_loaded;
    v.Location = edtLocation->text();
    v.AskForDropbox = chkAskForDropbox->isChecked();
    v.Sounds = chkSounds->isChecked();
    v.TrayIcon = chkTrayIcon->isChecked();
    v.DoubleClick = cboDblClick->currentIndex();
    // WebBrowserSetting gets the default browser along with the chosen path, as the setting has
    // its own form for the default: LoadGeneral reads an empty one that way.
    for (QRadioButton* radio : BrowserButtons)
        if (radio->isChecked())
            v.WebBrowser = WebBrowserSetting(m_browsers[radio->property("tag").toInt()].section(u'=', 1),
                                             m_defaultBrowser);
    v.AutoLock = chkAutoLock->isChecked();
    v.AutoLockTime = edtAutoLock->value();
    v.AutoLockSessionLock = chkAutoLockSessionLock->isChecked();
    v.AutoLockScreenSaver = chkAutoLockScreenSaver->isChecked();
    v.LockOnClose = chkLockOnClose->isChecked();
    v.LockOnDisconnect = chkLockOnDisconnect->isChecked();
    v.ClearClipboard = chkClipboard->isChecked();
    v.ClearClipboardTime = edtClipboard->value();
    v.ClearClipbrdOnExit = chkClearClipbrdOnExit->isChecked();
    v.ClearClipbrdIconize = chkClearClipbrdIconize->isChecked();
    v.MinimizeOnCopy = chkMinimizeOnCopy->isChecked();
    v.AutoBackup = chkAutoBackup->isChecked();
    v.BackupInterval = cboBackupInterval->currentIndex();
    v.BackupPath = edtBackupPath->text();
    // The item's number, not its index, as stored by SetBackupGrowth.
    v.BackupGrowth = cboBackupGrowth->currentData().toInt();
    v.SecureDesktop = chkSecureDesktop->isChecked();
    v.GlobalUnlock = chkGlobalUnlock->isChecked();
    v.AutoSubmit = chkAutoSubmit->isChecked();
    v.MultipleURLs = chkMultipleURLs->isChecked();
    v.ShowMoreItems = chkShowMoreItems->isChecked();
    v.ShowUserName = chkShowUserName->isChecked();
    v.ShowNoteHint = chkShowNoteHint->isChecked();
    v.DownloadThumbs = chkDownloadThumbs->isChecked();
    // The edit's own sequence: its change signal comes only when the typing pauses.
    const QKeySequence sequence = edtShortCut->keySequence();
    const int typed = sequence.isEmpty() ? 0 : KeyToShortCut(sequence[sequence.count() - 1]);
    // Three cases: an empty box gives 0, a key that can be stored gives its code, and one that
    // cannot falls back to the last accepted code in m_shortCut.
    v.ShortCut = sequence.isEmpty() ? 0 : typed ? typed : m_shortCut;
    v.AutoSave = chkAutoSave->isChecked();
    v.AutoSaveLock = chkAutoSaveLock->isChecked();
    // v began as a copy of m_loaded, so without the clear the old domains would stay and the list
    // would double with each save.
    v.IgnoreList.clear();
    for (int i = 0; i < lbIgnoreDomains->count(); ++i)
        v.IgnoreList << lbIgnoreDomains->item(i)->text();
    v.AutoUpdate = chkAutoUpdate->isChecked();
    v.AutoUpdateInterval = cboAutoUpdate->currentIndex();
    v.AllowBetas = chkAllowBetas->isChecked();
    // The reverse of the radios array in LoadRest; the numbers must agree there, here and in
    // UpdateControls.
    v.Proxy = rbAutoDetectProxy->isChecked() ? 1
              : rbManualProxy->isChecked()   ? 2
              : rbAutoConfigURL->isChecked() ? 3
                                             : 0;
    v.ProxyHost = edtProxyName->text();
    v.ProxyPort = edtProxyPort->text();
    v.ProxyUser = edtProxyUser->text();
    // Put into the secure string type that the record uses for the password, not kept as a plain
    // QString.
    v.ProxyPass = NewSecureStringW(edtProxyPass->text());
    v.ProxyAutoConfigURL = edtAutoConfigURL->text();
    // Holds the numbers of the warnings whose boxes are checked, whether the box can be changed or
    // not.
    v.ResetWarnings.clear();
    for (QCheckBox* box : WarningBoxes)
        if (box->isChecked())
            v.ResetWarnings << box->property("tag").toInt();
    return v;
}

// Stores the pages' values and returns the mask from SavePreferenceValues, so the caller can tell
// what changed. Restarting the agent is passed in as an action, which leaves the decision to that
// function.
int TFrmPreferences::SaveSettings()
{
    TPreferenceActions actions;
    actions.RestartAgent = [] { ShellIntegration().RestartAgent(); };
    int mask = SavePreferenceValues(Values(), actions);
    // The helper's registration is not a setting: only a change of the box registers or removes it.
    if (chkIE->isEnabled() && chkIE->isChecked() != ShellIntegration().IsIEHelperRegistered()) {
        // Comparing with the live registration means an unchanged box causes no work. The flag is
        // added because this change is not among the values that the mask was computed from.
        ShellIntegration().RegisterIEHelper(chkIE->isChecked());
        mask |= pmUnlock;
    }
    return mask;
}

// Brings dependent controls in line with the ones they follow. The group numbers are not page
// indexes: 0 evens out the two location buttons, 2 handles locking on close, 7 the ignore list, 8
// updates and 9 the proxy. Other numbers do nothing. It can be called repeatedly, as it works from
// the current state.
void TFrmPreferences::UpdateControls(int group)
{
    switch (group) {
    case 0: {
        // Both buttons get the width of the wider text plus 16, whichever one the translation
        // makes longer.
        const int width =
            std::max(btnChooseAnother->sizeHint().width(), btnMoveToDropbox->sizeHint().width()) + Scale(16);
        btnChooseAnother->setFixedWidth(width);
        btnMoveToDropbox->setFixedWidth(width);
        break;
    }
    case 2: {
        const bool tray = chkTrayIcon->isChecked();
        // Without the tray icon, locking on close is forced on and the box greyed. When the icon
        // comes back, the box is still disabled, so the condition holds and the loaded choice
        // returns. With the icon on and the box already enabled, nothing is touched, so a repeated
        // call does not undo the user's click.
        if (tray != chkLockOnClose->isEnabled() || !tray)
            chkLockOnClose->setChecked(tray ? m_loaded.LockOnClose : true);
        chkLockOnClose->setEnabled(tray);
        // Shows the last part of the path: for a location "/home/me/Main" the text ends in "Main".
        lblForVaultName->setText(TranslateFormat("for %s", {QFileInfo(edtLocation->text()).fileName()}));
        break;
    }
    case 7: {
        const bool on = chkAutoSave->isChecked();
        const bool selected = !lbIgnoreDomains->selectedItems().isEmpty();
        chkAutoSaveLock->setEnabled(on);
        lbIgnoreDomains->setEnabled(on);
        btnAddDomain->setEnabled(on);
        // Editing and deleting need both the feature switched on and a line selected; adding needs
        // only the first.
        btnEditDomain->setEnabled(on && selected);
        btnDeleteDomain->setEnabled(on && selected);
        break;
    }
    case 8: {
        // 0 means no check has been recorded. The date is read afresh here, so CheckNow only has
        // to call this group to show the new one.
        const TDateTime last = ReadSettingDateTime(siWebUpdateLastCheck, false);
        const QString when = last == 0 ? Translate("not checked")
                                       : QLocale().toString(DateTimeToQDateTime(last), QLocale::LongFormat);
        lblLastCheck->setText(Translate("Last Check") + QStringLiteral(": ") + when);
        const bool on = chkAutoUpdate->isChecked();
        cboAutoUpdate->setEnabled(on);
        chkAllowBetas->setEnabled(on);
        for (QLabel* label : {lblAutoUpdate2, lblAllowBetas})
            label->setEnabled(on);
        // Both tell of the beta channel: without betas they would promise what does not happen.
        lblAutoUpdate2->setVisible(chkAllowBetas->isChecked());
        lblAllowBetas->setVisible(chkAllowBetas->isChecked());
        break;
    }
    case 9: {
        // Works out the number from the radio buttons and not from m_loaded, as the user may have
        // changed the choice since loading.
        const int proxy = rbAutoDetectProxy->isChecked() ? 1
                          : rbManualProxy->isChecked()   ? 2
                          : rbAutoConfigURL->isChecked() ? 3
                                                         : 0;
        const TNetworkEnabling e = NetworkEnabling(proxy);
        edtProxyName->setEnabled(e.ServerAndPort);
        edtProxyPort->setEnabled(e.ServerAndPort);
        edtProxyUser->setEnabled(e.UserAndPassword);
        edtProxyPass->setEnabled(e.UserAndPassword);
        edtAutoConfigURL->setEnabled(e.AutoConfigURL);
        // These captions are found by the object names given in BuildNetwork, so that they grey
        // together with their fields.
        for (const char* name : {"lblProxyName", "lblProxyPort"})
            if (auto* l = findChild<QLabel*>(QLatin1String(name)))
                l->setEnabled(e.ServerAndPort);
        for (const char* name : {"lblProxyUser", "lblProxyPass"})
            if (auto* l = findChild<QLabel*>(QLatin1String(name)))
                l->setEnabled(e.UserAndPassword);
        break;
    }
    default:
        break;
    }
}

int TFrmPreferences::PageIndex() const
{
    return NB->currentIndex();
}

// The single way to change pages, for toolbar, menu and loading alike. It keeps the page, the
// checked button, the stored index and the caption together; setting NB directly would leave the
// others behind.
void TFrmPreferences::SelectPage(int index)
{
    if (index < 0 || index >= kPageCount)
        return;
    NB->setCurrentIndex(index);
    PageButtons[index]->setChecked(true);
    // Stored at once and not on OK, so the dialog reopens on the last page even after Cancel. An
    // unchanged index is not written again.
    if (ReadSettingInteger(siPageIndex) != index)
        WriteSettingInteger(siPageIndex, index);
    UpdateCaption();
    // Waits for the event loop, so that the layout has given the page its size before
    // PlaceBrowserButtons measures it. With this as the context, the call is dropped if the dialog
    // is gone by then.
    if (index == 0)
        QTimer::singleShot(0, this, &TFrmPreferences::PlaceBrowserButtons);
}

void TFrmPreferences::UpdateCaption()
{
    const int index = PageIndex();
    const QAction* button = PageButtons[index];
    // An action without a tooltip of its own returns its text, so the tooltip is used only if it
    // says something different.
    const QString name = button->toolTip().isEmpty() || button->toolTip() == button->text()
                             ? button->text()
                             : button->toolTip();
    setWindowTitle(Translate("Preferences") + QStringLiteral(" - ") + name);
    const bool help = kPages[index].Help != nullptr;
    imgHelp->setVisible(help);
    lblHelp->setVisible(help);
    // The label shows rich text, so a translation with "&" or "<" must be escaped or it would be
    // read as markup.
    if (help)
        lblHelp->setText(
            QStringLiteral("<a href=\"#\">%1</a>").arg(Translate(kPages[index].Help).toHtmlEscaped()));
}

// The button is greyed if the location begins with the Dropbox folder, ignoring case: with
// "/home/me/Dropbox", a vault under "/home/me/Dropbox/Apps" needs no move. Without a known folder
// it stays enabled, because MoveToDropbox then offers to install Dropbox.
void TFrmPreferences::UpdateMoveToDropbox()
{
    const QString dropbox = IsDropboxInstalled() ? GetDropboxFolder() : QString();
    btnMoveToDropbox->setEnabled(
        dropbox.isEmpty() ||
        edtLocation->text().left(dropbox.size()).compare(dropbox, Qt::CaseInsensitive) != 0);
}

// Asks until a usable vault folder is chosen or the user cancels. The result goes only into the
// edit field, so it is stored on OK and forgotten on Cancel.
void TFrmPreferences::ChooseAnother()
{
    QString path = edtLocation->text();
    // path keeps the rejected choice for the next round, so the picker can start from there
    // instead of from the old location.
    while (Prompts.PickFolder(TranslateFormat("Select %s Location", {Translate("Lockmere Vault")}), path)) {
        if (!QFileInfo(path).isDir()) {
            Prompts.ShowError(TranslateFormat("%s does not exist.", {path}));
            continue;
        }
        const TVaultStatus status = CheckVaultFolder(path, true);
        // 0 means the folder can be used. Any other status is turned into a text for the user, and
        // the loop asks again.
        if (status != 0) {
            QString text;
            VaultStatusMessage(int(status), path, text);
            Prompts.ShowError(text);
            continue;
        }
        edtLocation->setText(QDir::cleanPath(path));
        // MoveToDropbox moves the vault that is open, m_vault, and not the folder just chosen, so
        // it is not offered after a new choice.
        btnMoveToDropbox->setEnabled(false);
        // The vault's name beside the master password button comes from this field.
        UpdateControls(2);
        return;
    }
}

// Moves the open vault into Dropbox, or switches to the one already there. Each step that fails
// stops before the next, so the settings change only after the files have really moved.
void TFrmPreferences::MoveToDropbox()
{
    if (!IsDropboxInstalled()) {
        if (Prompts.AskOkCancel(Translate("You do not appear to have Dropbox installed."),
                                Translate("Would you like to download and install Dropbox now?")))
            OpenURL(QLatin1String(kDropboxSite));
        return;
    }
    const QString vaultPath = m_vault.Path();
    // The vault keeps its file name: "/home/me/Main" goes to "Apps/Lockmere/Main" inside the
    // Dropbox folder.
    const QString target =
        QDir(GetDropboxFolder()).filePath(QStringLiteral("Apps/Lockmere/") + QFileInfo(vaultPath).fileName());
    if (QFileInfo::exists(target)) {
        // The free name is found before asking, because the question shows it, and the same name
        // is used for the rename below.
        const QString alternative = FreeAlternativeName(target);
        const int choice = Prompts.AskMoveToDropbox(vaultPath, alternative);
        if (choice == 0)
            return;
        if (choice == 2) {
            const TVaultStatus status = CheckVaultFolder(target, true);
            if (status != 0) {
                QString text;
                VaultStatusMessage(int(status), target, text);
                Prompts.ShowError(text);
                return;
            }
            // Opening the existing vault moves nothing; like ChooseAnother, it only fills the
            // field and waits for OK.
            edtLocation->setText(target);
            btnMoveToDropbox->setEnabled(false);
            return;
        }
        // Answer 1: the vault in Dropbox steps aside under the free name, which clears the target.
        // If that fails, the move must not start, as the target is still taken.
        if (!QDir().rename(target, alternative)) {
            Prompts.ShowError(TranslateFormat("%s could not be renamed.", {target}));
            return;
        }
    }
    // Creates the missing parent folders only; the vault's own folder must not exist yet when it
    // is moved there.
    QDir().mkpath(QFileInfo(target).path());
    if (!m_vault.MoveTo(target)) {
        Prompts.ShowError(TranslateFormat("The vault could not be moved to %s.", {target}));
        return;
    }
    // Written at once, because the files are already in the new place: waiting for OK would leave
    // the setting on the old path if the user pressed Cancel.
    WriteSettingString(siLocation, m_vault.Path());
    // Keeps the loaded record in step with what has just been stored.
    m_loaded.Location = m_vault.Path();
    edtLocation->setText(m_vault.Path());
    if (ReadSettingBool(siSetDropboxPointer))
        ShellIntegration().WriteDropboxVaultPointer(m_vault.Path());
    btnMoveToDropbox->setEnabled(false);
}

// Asks until CheckBackupFolder has no objection or the user cancels. It returns the problem as
// text, and an empty text means the folder is accepted. The field, and not the setting, takes the
// path.
void TFrmPreferences::ChooseBackupFolder()
{
    QString path = edtBackupPath->text();
    while (Prompts.PickFolder(Translate("Select Backup Folder"), path)) {
        const QString problem = CheckBackupFolder(path);
        if (problem.isEmpty()) {
            edtBackupPath->setText(QDir::cleanPath(path));
            return;
        }
        Prompts.ShowError(problem);
    }
}

void TFrmPreferences::AddIgnoredDomain()
{
    // Only a sample in the input box; the user's text replaces it. A blank answer is treated like
    // Cancel.
    QString text = QStringLiteral("google.com");
    if (!Prompts.InputText(Translate("Domain Name"), Translate("Avoid Auto Save on this Domain:"), text) ||
        text.trimmed().isEmpty())
        return;
    lbIgnoreDomains->addItem(text.trimmed());
    // Selects the new line, so it can be edited or deleted straight away.
    lbIgnoreDomains->setCurrentRow(lbIgnoreDomains->count() - 1);
    UpdateControls(7);
}

void TFrmPreferences::EditIgnoredDomain()
{
    QListWidgetItem* item = lbIgnoreDomains->currentItem();
    // Needed because a double-click comes here without the button; a disabled Edit button means no
    // line is selected or Auto-Save is off.
    if (!item || !btnEditDomain->isEnabled())
        return;
    QString text = item->text();
    if (Prompts.InputText(Translate("Domain Name"), Translate("Avoid Auto Save on this Domain:"), text) &&
        !text.trimmed().isEmpty())
        item->setText(text.trimmed());
    UpdateControls(7);
}

void TFrmPreferences::DeleteIgnoredDomain()
{
    const int row = lbIgnoreDomains->currentRow();
    if (row < 0)
        return;
    // takeItem removes the line from the list and hands it to the caller, who has to delete it.
    delete lbIgnoreDomains->takeItem(row);
    // Gets the removed row and the count that is left; a negative answer means there is no line to
    // select.
    const int next = IndexAfterDelete(row, lbIgnoreDomains->count());
    if (next >= 0)
        lbIgnoreDomains->setCurrentRow(next);
    UpdateControls(7);
}

// Loads the vault's domain groups, lets the user edit them and writes them back at once,
// independent of the dialog's OK. The vault may have been locked since the button was enabled,
// hence the check.
void TFrmPreferences::EditDomainMatching()
{
    if (m_vault.IsLocked())
        return;
    // Filled in by the load and passed on to the save, so the file is written with the version
    // that was read.
    int version = 0;
    const std::unique_ptr<TJSONObject> json = LoadDomainEquivalences(m_vault.Path(), version);
    QList<QStringList> groups;
    if (!Prompts.EditDomains(groups, json.get()))
        return;
    if (!SaveDomainEquivalences(m_vault.Path(), groups, version))
        Prompts.ShowError(
            TranslateFormat("%s could not be written.", {DomainEquivalenceFilePath(m_vault.Path())}));
}

// Checks first and asks second, so a browser that is not running causes no question. It does not
// watch by itself: each Retry checks once more. False means the user gave up, and callers then
// stop the installation.
bool TFrmPreferences::WaitWhile(const std::function<bool()>& running, const QString& text)
{
    while (running())
        if (!Prompts.AskRetry(text))
            return false;
    return true;
}

// Puts the extension's page last, behind the browser's own options.
void TFrmPreferences::StartBrowserWithPage(const QString& program, const QStringList& before)
{
    // Each argument stays one argument, whatever a profile's name holds.
    ShellIntegration().OpenBrowser(program, before + QStringList{ExtensionsPage()});
}

// Clears the way and then opens the extension's page in Firefox, where the user finishes the
// installation. An old add-on is removed first, which needs Firefox closed; then the profile is
// chosen and checked for version 3. Giving up at a question about the profile or a running Firefox
// ends it.
void TFrmPreferences::InstallFirefoxExtension()
{
    IShellIntegration& s = ShellIntegration();
    const QString running =
        Translate("Mozilla Firefox is running.\r\n\r\nWe cannot install our add-on while Mozilla "
                  "Firefox is running.\r\n\r\nPlease close Mozilla Firefox, and try again.");
    auto firefoxRuns = [&s] { return s.IsFirefoxRunning(); };
    if (s.IsOldFirefoxAddonInstalled()) {
        if (!WaitWhile(firefoxRuns, running))
            return;
        s.RemoveOldFirefoxAddon();
    }
    QString profile;
    const QList<TProfileLine> profiles = s.GetFirefoxProfiles();
    // With one profile or none there is nothing to choose: the name stays empty and Firefox is
    // started without -P.
    if (profiles.size() > 1) {
        const int chosen = Prompts.AskProfile(profiles, true);
        // A negative index is a cancelled choice and must not be used on the list. The test comes
        // first, so Firefox need not be closed for a choice the user has dropped.
        if (chosen < 0 || !WaitWhile(firefoxRuns, running))
            return;
        profile = profiles[chosen].Name;
    }
    // OK opens the uninstall instructions and ends here, so the user starts the installation again
    // afterwards. Cancel goes on with it, leaving version 3 in place.
    if (s.IsFirefoxAddonInstalledIn(3, profile) &&
        Prompts.AskOkCancel(
            windowTitle(),
            Translate("Lockmere version 3 is still installed in Firefox.\r\n\r\nIt is important to "
                      "uninstall the old version before we install the new Lockmere "
                      "extension.\r\n\r\nClick OK for uninstall instructions."))) {
        s.OpenBrowser(s.GetFirefoxPath(),
                      {QLatin1String(kSupportSite) + QStringLiteral("/uninstall-v3-extension/#firefox")});
        return;
    }
    s.RestartAgent();
    // For a profile "work" the arguments are -P, work and the page.
    StartBrowserWithPage(s.GetFirefoxPath(),
                         profile.isEmpty() ? QStringList() : QStringList{QStringLiteral("-P"), profile});
}

// Follows the same path as for Firefox, with two differences: there is a working profile even
// without a choice, and leftover extension entries are taken out of the profile's preferences
// before the page opens.
void TFrmPreferences::InstallChromeExtension()
{
    IShellIntegration& s = ShellIntegration();
    const QString running =
        Translate("Google Chrome is running.\r\n\r\nWe cannot install our add-on while Google "
                  "Chrome is running.\r\n\r\nPlease close Google Chrome, and try again.");
    auto chromeRuns = [&s] { return s.IsChromeRunning(); };
    if (s.IsOldChromeExtensionInstalled()) {
        if (!WaitWhile(chromeRuns, running))
            return;
        s.RemoveOldChromeExtension();
    }
    const QList<TProfileLine> profiles = s.GetChromeProfiles();
    // "Default" is used if the list has it or is empty; otherwise the first entry is. A list with
    // just "Profile 1" gives "Profile 1". With two or more the user's choice replaces this.
    QString profile = QStringLiteral("Default");
    bool hasDefault = false;
    for (const TProfileLine& line : profiles)
        hasDefault |= line.Name == profile;
    if (!hasDefault && !profiles.isEmpty())
        profile = profiles.first().Name;
    if (profiles.size() >= 2) {
        const int chosen = Prompts.AskProfile(profiles, false);
        if (chosen < 0 || !WaitWhile(chromeRuns, running))
            return;
        profile = profiles[chosen].Name;
        // The browser is started below without a profile argument, so the choice is passed on by
        // making it the last used one.
        s.SetChromeLastUsedProfile(profile);
    }
    const QString chrome = ReadSettingString(siChromeExe);
    if (s.ChromeProfileHasExtension(3, profile) &&
        Prompts.AskOkCancel(
            windowTitle(),
            Translate("Lockmere version 3 is still installed in Chrome.\r\n\r\nIt is important to "
                      "uninstall the old version before we install the new Lockmere "
                      "extension.\r\n\r\nClick OK for uninstall instructions."))) {
        s.OpenBrowser(
            chrome, {QLatin1String(kSupportSite) + QStringLiteral("/uninstall-v3-extension/#google-chrome")});
        return;
    }
    for (const QString& id : s.FindChromeExtensionIds(profile, QStringLiteral("Lockmere"), 3)) {
        // Asked again for each entry, and for this profile rather than for Chrome as a whole,
        // because the browser may have been started between two removals. Giving up leaves the
        // remaining entries and opens no page.
        if (!WaitWhile([&s, &profile] { return s.IsChromeProfileInUse(profile); }, running))
            return;
        s.RemoveChromeExtensionFromPreferences(profile, id);
    }
    s.RestartAgent();
    StartBrowserWithPage(chrome, {});
}

// Opera has no profile choice and no older versions to clear here, so it goes straight to the
// page.
void TFrmPreferences::InstallOperaExtension()
{
    ShellIntegration().RestartAgent();
    StartBrowserWithPage(ShellIntegration().GetOperaPath(), {});
}

// Lets the user point to the Firefox program. A cancelled dialog or a path that is not an existing
// file changes nothing. The choice takes effect at once, whatever button closes the preferences.
void TFrmPreferences::ChooseFirefoxProgram()
{
    QString path = ShellIntegration().GetFirefoxPath();
    if (path.isEmpty())
        path = QStringLiteral("firefox");
    if (!Prompts.PickProgram(Translate("Open Mozilla Firefox"), path) || !QFileInfo(path).isFile())
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    ShellIntegration().SetFirefoxAppPath(path);
    QApplication::restoreOverrideCursor();
    // Reads the rows again after half a second, once control is back in the event loop. The call
    // is dropped if the dialog is destroyed before then.
    QTimer::singleShot(500, this, &TFrmPreferences::LoadBrowserRows);
}

// Lets the user point to the Chrome program and stores the path at once in the setting that
// InstallChromeExtension starts the browser from.
void TFrmPreferences::ChooseChromeProgram()
{
    QString path = ReadSettingString(siChromeExe);
    if (path.isEmpty())
        path = QStringLiteral("chrome");
    if (!Prompts.PickProgram(Translate("Open Google Chrome"), path) || !QFileInfo(path).isFile())
        return;
    WriteSettingString(siChromeExe, path);
    // The Windows layout keeps the data folder beside the program's folder.
    const QDir above = QFileInfo(path).dir().filePath(QStringLiteral(".."));
    // For "/apps/Chrome/Application/chrome" this looks for "/apps/Chrome/User Data/Local State".
    // If it exists, "/apps/Chrome/User Data" is stored, with the ".." removed by cleanPath;
    // otherwise the data folder setting stays as it is.
    if (QFileInfo::exists(above.filePath(QStringLiteral("User Data/Local State"))))
        WriteSettingString(siChromeDataDir, QDir::cleanPath(above.filePath(QStringLiteral("User Data"))));
    QTimer::singleShot(500, this, &TFrmPreferences::LoadBrowserRows);
}

void TFrmPreferences::CheckNow()
{
    // Blocks a second click while the check is running. The beta choice is taken from the box as
    // it stands, saved or not.
    btnCheckNow->setEnabled(false);
    ShellIntegration().CheckForUpdate(this, chkAllowBetas->isChecked(), true);
    btnCheckNow->setEnabled(true);
    // Shows the new date of the last check.
    UpdateControls(8);
}

// Runs the dialog and returns the mask of changes, or 0 after Cancel, in which case the page
// values are not stored. vault is held by reference and must outlive the call.
int RunPreferences(QWidget* owner, TKeychain& vault,
                   const std::function<bool(QWidget*)>& changeMasterPassword)
{
    TFrmPreferences dialog(owner, vault);
    // Must be set before LoadSettings, which greys the button if there is no handler.
    dialog.OnChangeMasterPassword = changeMasterPassword;
    dialog.LoadSettings();
    if (owner)
        dialog.CenterOnWindow(owner);
    if (dialog.ShowModal(TLoopSite::Preferences) != mrOk)
        return 0;
    // Saving may take a while, for instance when the agent is restarted. Each override cursor
    // needs its own restore, so a return placed between the two would leave the wait cursor on.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const int mask = dialog.SaveSettings();
    QApplication::restoreOverrideCursor();
    return mask;
}

} // namespace lm
