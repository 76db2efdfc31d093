/*
 * Unlocks the agent's vault through a small password window or a login on the secure desktop.
 * AgentUnlockRequest checks the vault folder first, then tries the secure desktop if it is wanted,
 * and otherwise runs TFrmLogin modally, where mrOk means unlocked. The window works on the
 * caller's TKeychain by reference, so picking another recent vault there switches the caller's
 * vault too. Message boxes, the recent-vault list and the link to the main program go through the
 * hooks of TAgentLoginSide. The window raises m_dialogCount around its own boxes, since losing
 * activation would otherwise cancel it.
 */
#include "agent/app/fLogin.h"

#include "agent/app/uAgentWindows.h"
#include "foundation/gui/uForeground.h"
#include "foundation/uResourceImages.h"
#include "foundation/uSettings.h"
#include "foundation/uTranslate.h"
#include "platform/vcl/VclModal.h"
#include "platform/win/WinMessages.h"
#include "platform/win/WinTextPassing.h"
#include "ui/uEdit.h"
#include "vault/uKeychain.h"
#include "vault/uVaultFolder.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QToolButton>

#include <algorithm>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace lm::agent {

namespace {

// Sent with the path's UTF-8 byte count in WPARAM and a global atom holding the text in LPARAM; a
// receiver has to read them the same way.
constexpr UINT WM_LM_OPENVAULT = 0x8012;
constexpr char kMainWindowClass[] = "TFrmLmMain";
constexpr quint8 kSwitchLockReason = 5;

QString VaultWord()
{
    return Translate("Lockmere Vault");
}

QString ProblemCaption()
{
    return Translate("Lockmere has encountered a problem.");
}

// The designed image, else the built-in one that stands for it here.
QPixmap DesignImage(QStringView name, QStringView fallback)
{
    QImage image = LoadResourceImage(name);
    if (image.isNull())
        image = LoadResourceImage(fallback);
    return QPixmap::fromImage(image);
}

// The texts keep CRLF as part of their translation key, so the change to LF comes after the
// lookup, just before a box shows them.
QString FromCrlf(QString text)
{
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

bool SamePath(const QString& a, const QString& b)
{
    return QString::localeAwareCompare(a.toLower(), b.toLower()) == 0;
}

} // namespace

TKeyboardLayouts ReadKeyboardLayouts()
{
    TKeyboardLayouts layouts;
    // The Xlib calls below need an X server. On another Qt platform the default of one unnamed
    // layout goes back, and the caption then has no brackets.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return layouts;
    // A connection of its own, closed before the return, so Qt's display handle is not touched.
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return layouts;
    if (XkbDescPtr keyboard = XkbAllocKeyboard()) {
        if (XkbGetNames(display, XkbGroupNamesMask, keyboard) == Success && keyboard->names) {
            int groups = 0;
            // The first empty slot ends the count: two names followed by None give 2. With no name
            // at all the count is still raised to 1, as callers expect at least one layout.
            while (groups < XkbNumKbdGroups && keyboard->names->groups[groups] != None)
                ++groups;
            layouts.count = std::max(groups, 1);
            XkbStateRec state{};
            // The active group is a zero-based index into the names just counted, so it is checked
            // against that count before use. Xlib allocates the name, which is copied into the
            // QString and then given back with XFree.
            if (groups > 0 && XkbGetState(display, XkbUseCoreKbd, &state) == Success && state.group < groups)
                if (char* atom = XGetAtomName(display, keyboard->names->groups[state.group])) {
                    layouts.active = QString::fromUtf8(atom);
                    XFree(atom);
                }
        }
        // True frees the whole description, names included, so the component mask of 0 does not
        // matter.
        XkbFreeKeyboard(keyboard, 0, True);
    }
    XCloseDisplay(display);
    return layouts;
}

QString GetUnlockCaption(const TKeyboardLayouts& layouts)
{
    if (layouts.count > 1)
        return TranslateFormat("%s %s (%s)", {Translate("Unlock"), VaultWord(), layouts.active});
    return TranslateFormat("%s %s", {Translate("Unlock"), VaultWord()});
}

QString GetUnlockCaption()
{
    return GetUnlockCaption(ReadKeyboardLayouts());
}

// With /v/b open and a recent list of /v/a, /v/b, /v/c the result is /v/b, /v/a, /v/c. The order
// of the other entries is kept, and without an open path the list is just filtered for empty
// entries.
QStringList RecentVaultMenuPaths(const QStringList& recent, const QString& openPath)
{
    QStringList paths;
    if (!openPath.isEmpty())
        paths << openPath;
    for (const QString& path : recent)
        if (!path.isEmpty() && !(openPath.size() && SamePath(path, openPath)))
            paths << path;
    return paths;
}

// RecentVaultClick reverses this to get the path back, so the two must change together: /v/R&D
// becomes /v/R&&D here and /v/R&D again there.
QString RecentVaultCaption(const QString& path)
{
    return QString(path).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

TAgentLoginSide DefaultAgentLoginSide()
{
    TAgentLoginSide side;
    side.askRetry = [](QWidget* parent, const QString& caption, const QString& text) {
        return ModalMessage(TLoopSite::AgentLoginError, parent, QMessageBox::Critical, caption,
                            FromCrlf(text), QMessageBox::Retry | QMessageBox::Cancel) == QMessageBox::Retry;
    };
    side.showError = [](QWidget* parent, const QString& caption, const QString& text) {
        ModalMessage(TLoopSite::AgentLoginErrorOk, parent, QMessageBox::Critical, caption, FromCrlf(text));
    };
    side.tellMainProgram = [](const QString& path) {
        const HWND main = FindWindow(QLatin1String(kMainWindowClass));
        if (!main)
            return;
        const QByteArray text = path.toUtf8();
        // The atom carries the text to the other program, as a pointer would mean nothing there. A
        // zero atom means the text could not be stored, and no message is sent.
        if (const ATOM atom = StringToGlobalAtom(text))
            SendMessage(main, WM_LM_OPENVAULT, WPARAM(text.size()), LPARAM(atom));
    };
    side.loadRecentVaults = [] { return LoadRecentVaults(); };
    side.removeRecentVault = [](const QString& path) { RemoveRecentVault(path); };
    side.hasOtherRecentVaults = [](const QString& path) { return HasOtherRecentVaults(path); };
    side.keyboardLayouts = [] { return ReadKeyboardLayouts(); };
    return side;
}

TFrmLogin::TFrmLogin(QPoint point, TKeychain& vault, TAgentLoginSide side)
    : TLmForm(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint), m_vault(vault), m_side(std::move(side))
{
    setObjectName(QStringLiteral("FrmLogin"));
    // AgentUnlockRequest keeps the form on the stack and still uses it after the modal loop, so
    // closing must not delete it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    UseDialogFont();
    setFixedSize(Scale(417), Scale(161));

    imgCropped = new QLabel(this);
    imgCropped->setObjectName(QStringLiteral("imgCropped"));
    imgCropped->setGeometry(Scale(8), Scale(8), Scale(96), Scale(96));
    imgCropped->setAlignment(Qt::AlignCenter);
    imgCropped->setPixmap(DesignImage(u"CroppedSmall", u"lockmere-48px"));

    lblLocked = new QLabel(this);
    lblLocked->setObjectName(QStringLiteral("lblLocked"));
    QFont big = font();
    big.setPixelSize(Scale(16));
    lblLocked->setFont(big);
    lblLocked->setText(TranslateFormat("Your %s is Locked.", {VaultWord()}));
    lblLocked->setGeometry(Scale(112), Scale(14), Scale(297), Scale(24));

    lblPassword = new QLabel(Translate("Master Password:"), this);
    lblPassword->setObjectName(QStringLiteral("lblPassword"));
    lblPassword->setGeometry(Scale(112), Scale(52), Scale(297), Scale(16));

    edtPassword = new TTntEdit(this);
    edtPassword->setObjectName(QStringLiteral("edtPassword"));
    edtPassword->SetPasswordChar(QChar(0x2022));
    edtPassword->setGeometry(Scale(112), Scale(72), Scale(262), Scale(23));

    btnMRU = new QToolButton(this);
    btnMRU->setObjectName(QStringLiteral("btnMRU"));
    btnMRU->setText(QString(QChar(0x25BE)));
    btnMRU->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    btnMRU->setIcon(QIcon(DesignImage(u"Vault", u"toolbar-vault")));
    btnMRU->setAutoRaise(true);
    btnMRU->setGeometry(Scale(378), Scale(71), Scale(32), Scale(25));
    connect(btnMRU, &QToolButton::clicked, this, [this] { btnMRUClick(); });

    btnUnlock = new QPushButton(Translate("Unlock"), this);
    btnUnlock->setObjectName(QStringLiteral("btnUnlock"));
    btnUnlock->setDefault(true);
    btnUnlock->setGeometry(Scale(254), Scale(122), Scale(75), Scale(25));
    connect(btnUnlock, &QPushButton::clicked, this, [this] { btnUnlockClick(); });

    btnCancel = new QPushButton(Translate("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(Scale(335), Scale(122), Scale(75), Scale(25));
    connect(btnCancel, &QPushButton::clicked, this, [this] { SetModalResult(mrCancel); });

    pmMRU = new QMenu(this);
    pmMRU->setObjectName(QStringLiteral("pmMRU"));

    // The path is shown when there are other vaults it could be confused with. The window grows by
    // the bar's own height, so the controls above keep their places: at a scale of 1, a bar of 22
    // pixels makes the height 161 + 22 = 183.
    if (m_side.hasOtherRecentVaults && m_side.hasOtherRecentVaults(m_vault.Path())) {
        m_statusBar = new QStatusBar(this);
        m_statusBar->setObjectName(QStringLiteral("StatusBar"));
        m_statusBar->setSizeGripEnabled(false);
        m_statusBar->showMessage(m_vault.Path());
        const int bar = m_statusBar->sizeHint().height();
        setFixedSize(width(), height() + bar);
        m_statusBar->setGeometry(0, height() - bar, width(), bar);
    }

    UpdateCaption();
    FormCreated();

    // A point of 0,0 counts as not given. This comes after the status bar is added, because
    // Placement needs the final height.
    const QPoint at = point.isNull() ? QCursor::pos() : point;
    QRect bounds = AvailableAreaUnder(QRect(at, QSize(1, 1)));
    if (bounds.isEmpty())
        bounds = GetWorkArea();
    move(Placement(frameGeometry().size(), at, bounds));
    // The frame's title and borders, known once shown, stay on the screen too.
    KeepOnScreenWhenShown(*this);
}

TFrmLogin::~TFrmLogin()
{
    ClearPassword();
}

// Moves the corner left or up just far enough for the right and bottom edges to fit. A window 417
// wide at x 1700 would end at 2117; in bounds from 0 to 1920 its x becomes 1920 - 417 = 1503.
QPoint TFrmLogin::Placement(const QSize& size, QPoint point, const QRect& bounds)
{
    QPoint at = point;
    if (at.x() + size.width() > bounds.x() + bounds.width())
        at.setX(bounds.x() + bounds.width() - size.width());
    if (at.y() + size.height() > bounds.y() + bounds.height())
        at.setY(bounds.y() + bounds.height() - size.height());
    return at;
}

void TFrmLogin::UpdateCaption()
{
    setWindowTitle(GetUnlockCaption(m_side.keyboardLayouts ? m_side.keyboardLayouts() : TKeyboardLayouts{}));
}

void TFrmLogin::ClearPassword()
{
    if (edtPassword)
        edtPassword->WriteText(QString());
}

void TFrmLogin::btnUnlockClick()
{
    bool unlocked = false;
    {
        // The secure copy is wiped when it goes, and the edit emptied, also when Unlock throws.
        struct TClear
        {
            // Locals go in reverse order, so the password reference is dropped first and the edit
            // emptied after it. The block ends before the retry box opens, so the field is already
            // empty while the box is up.
            TFrmLogin* form;
            ~TClear() { form->ClearPassword(); }
        } clear{this};
        const ISecureStringW password = NewSecureStringW(edtPassword->ReadText());
        // Both the call's result and the vault's own state must agree before this counts as a
        // success.
        unlocked = m_vault.Unlock(password) && !m_vault.IsLocked();
    }
    if (unlocked) {
        SetModalResult(mrOk);
        return;
    }
    // The box takes the activation from this window; with the count at 0, changeEvent would answer
    // that with mrCancel. An unset askRetry hook counts as Cancel.
    ++m_dialogCount;
    const bool retry =
        m_side.askRetry &&
        m_side.askRetry(this, TranslateFormat("Unable to unlock %s", {VaultWord()}),
                        TranslateFormat("Your %s could not be unlocked with the password you "
                                        "provided.\r\n\r\nPlease verify the password and try again.",
                                        {VaultWord()}));
    --m_dialogCount;
    if (!retry) {
        SetModalResult(mrCancel);
        return;
    }
    edtPassword->selectAll();
    if (edtPassword->isEnabled() && edtPassword->isVisible())
        edtPassword->setFocus();
}

// The menu is rebuilt on each click, so it follows changes to the recent list and to the open
// vault.
void TFrmLogin::btnMRUClick()
{
    pmMRU->clear();
    const QString open = m_vault.Path();
    const QStringList paths =
        RecentVaultMenuPaths(m_side.loadRecentVaults ? m_side.loadRecentVaults() : QStringList{}, open);
    for (int i = 0; i < paths.size(); ++i) {
        QAction* action = pmMRU->addAction(RecentVaultCaption(paths[i]));
        action->setData(i);
        action->setCheckable(true);
        action->setChecked(SamePath(paths[i], open));
        const QString caption = action->text();
        // The caption is captured by value, because the action itself is gone after the next
        // clear().
        connect(action, &QAction::triggered, this, [this, caption] { RecentVaultClick(caption); });
    }
    // The items are built even while the window is hidden, so RecentMenu() can be read without a
    // popup.
    if (isVisible())
        pmMRU->popup(btnMRU->mapToGlobal(QPoint(0, btnMRU->height())));
}

void TFrmLogin::RecentVaultClick(const QString& itemCaption)
{
    // Doubled ampersands back to one; the path itself may hold one.
    const QString path = QString(itemCaption).replace(QStringLiteral("&&"), QStringLiteral("&"));
    if (SamePath(path, m_vault.Path()))
        return;
    // A folder that cannot be used leaves the open vault and the settings as they were; the entry
    // is reported and dropped from the recent list. A read-only vault is accepted.
    const int status = CheckVaultFolder(path, false);
    if (status != vcsUsable && status != vcsReadOnly) {
        QString text;
        VaultStatusMessage(status, path, text);
        ++m_dialogCount;
        if (m_side.showError)
            m_side.showError(this, ProblemCaption(), text);
        --m_dialogCount;
        if (m_side.removeRecentVault)
            m_side.removeRecentVault(path);
        return;
    }
    // The location is stored and the keychain reopened on the new path, then locked. The window
    // stays open, and the next Unlock click applies to the new vault.
    WriteSettingString(siLocation, path);
    m_vault.Open(path);
    m_vault.Lock(kSwitchLockReason);
    if (m_side.tellMainProgram)
        m_side.tellMainProgram(path);
    if (m_statusBar)
        m_statusBar->showMessage(path);
}

bool TFrmLogin::event(QEvent* event)
{
    if (event->type() == QEvent::KeyboardLayoutChange)
        UpdateCaption();
    return TLmForm::event(event);
}

void TFrmLogin::changeEvent(QEvent* event)
{
    TLmForm::changeEvent(event);
    if (event->type() != QEvent::ActivationChange || !isVisible())
        return;
    if (isActiveWindow()) {
        if (QApplication::activeWindow() != this)
            ForceForegroundWindow(this);
    } else if (m_dialogCount == 0 && !pmMRU->isVisible()) {
        // Clicking elsewhere dismisses the window like Cancel. Its own boxes and the open recent
        // menu are excepted, since they may take the activation as well.
        SetModalResult(mrCancel);
    }
}

bool AgentUnlockRequest(TKeychain& vault, quintptr window, QPoint point, const TAgentUnlockSide& side)
{
    // Checked before any password is asked for, so a missing or unusable vault gives an error in
    // place of a prompt.
    const int status = CheckVaultFolder(vault.Path(), false);
    if (status != vcsUsable && status != vcsReadOnly) {
        QString text;
        VaultStatusMessage(status, vault.Path(), text);
        if (side.login.showError)
            side.login.showError(nullptr, ProblemCaption(), text);
        return false;
    }
    if (side.secureDesktopWanted && side.secureDesktopWanted() && side.secureDesktopLogin) {
        // The prompt names the vault by its file name without the last extension:
        // /v/Work.old.vault gives "Work.old".
        const QString name =
            vault.Path().isEmpty() ? QStringLiteral("Lockmere") : QFileInfo(vault.Path()).completeBaseName();
        const QString prompt = TranslateFormat("Your %s Vault is Locked", {name});
        ISecureStringW password;
        // A negative result here skips the loop and falls through to the ordinary window, while 0
        // is the user's cancel and ends the request.
        int result = side.secureDesktopLogin(window, prompt, password);
        if (result == 0)
            return false;
        while (result > 0) {
            (void)vault.Unlock(password);
            // The password is released before the retry box and before the next login fills it
            // again. Success is judged by IsLocked(), not by what Unlock returned.
            password = nullptr;
            if (!vault.IsLocked())
                return true;
            const bool retry =
                side.login.askRetry &&
                side.login.askRetry(
                    nullptr, TranslateFormat("Unable to unlock %s", {VaultWord()}),
                    TranslateFormat("Your %s could not be unlocked with the password you "
                                    "provided.\r\n\r\nPlease verify the password and try again.",
                                    {VaultWord()}));
            if (!retry)
                return false;
            // After a first attempt there is no change to the ordinary window: a negative result
            // ends the request just as a cancel does.
            result = side.secureDesktopLogin(window, prompt, password);
            if (result <= 0)
                return false;
        }
    }
    // A caller's own window replaces TFrmLogin completely, and its answer is passed on unchanged.
    if (side.runWindow)
        return side.runWindow(vault, point);
    TFrmLogin form(point, vault, side.login);
    const bool ok = form.ShowModal(TLoopSite::AgentUnlock) == mrOk;
    form.ClearPassword();
    return ok;
}

} // namespace lm::agent
