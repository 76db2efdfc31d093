/*
 * Runs the unlock screen: it paints the lock picture, takes the master password and tries it on
 * the host's vault. A typed password and one from the secure desktop both end in UnlockVault,
 * which checks the folder, opens the vault if it is not open yet, unlocks it and reports failures
 * through the host. The lock animation is a queue of picture names that a timer empties one by
 * one. Child positions recorded once at the design size are the base for centring at each resize.
 */
#include "shell/fLogin.h"

#include "foundation/uExceptions.h"
#include "foundation/uResourceImages.h"
#include "foundation/uSettings.h"
#include "foundation/uTranslate.h"
#include "shell/uIntegrationApi.h"
#include "ui/fProgressDlg.h"
#include "ui/uEdit.h"
#include "ui/uGraphics.h"
#include "vault/uKeychain.h"
#include "vault/uVaultFolder.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace lm {

namespace {

// The first picture of a play shows at once and each later one follows after this interval, so a
// play of ten pictures takes 9 * 20 = 180 ms.
constexpr int kStepMs = 20;
constexpr char kAnchors[] = "lmAnchors";
// Anchored to the top and right edges (moved with the right edge), else left and top.
constexpr char kTopRight[] = "tr";

QString VaultWord()
{
    return Translate("Lockmere Vault");
}

} // namespace

TFrmLogin::TFrmLogin(ILmLoginHost& host, QWidget* parent) : QWidget(parent), m_host(host)
{
    setObjectName(QStringLiteral("FrmLogin"));
    m_designSize = QSize(632, 461);
    resize(m_designSize);
    setAutoFillBackground(false);

    lblKL = new QLabel(this);
    lblKL->setObjectName(QStringLiteral("lblKL"));
    // The tag -1 takes the label out of FrameResize, so it stays in the top left corner.
    lblKL->setProperty("tag", -1);
    lblKL->setGeometry(8, 8, 300, 20);
    QFont small = font();
    small.setPixelSize(16);
    lblKL->setFont(small);
    QPalette grey = lblKL->palette();
    grey.setColor(QPalette::WindowText, QColor(128, 128, 128));
    lblKL->setPalette(grey);

    const int editLeft = 262, editTop = 210;
    lblLocked = new QLabel(this);
    lblLocked->setObjectName(QStringLiteral("lblLocked"));
    lblLocked->setFont(small);
    lblLocked->setGeometry(editLeft, editTop - 34, 330, 24);

    edtPassword = new TTntEdit(this);
    edtPassword->setObjectName(QStringLiteral("edtPassword"));
    edtPassword->setToolTip(Translate("Master Password"));
    edtPassword->setPlaceholderText(Translate("Master Password"));
    edtPassword->SetPasswordChar(QChar(0x2022));
    QFont big = font();
    big.setPixelSize(19);
    edtPassword->setFont(big);
    edtPassword->setGeometry(editLeft, editTop, 220, 30);

    btnUnlock = new QPushButton(this);
    btnUnlock->setObjectName(QStringLiteral("btnUnlock"));
    btnUnlock->setToolTip(Translate("Unlock"));
    btnUnlock->setIcon(QIcon(QPixmap::fromImage(LoadResourceImage(u"padlock"))));
    btnUnlock->setDefault(true);
    btnUnlock->setGeometry(editLeft + 224, editTop, 34, 30);
    connect(btnUnlock, &QPushButton::clicked, this, &TFrmLogin::UnlockWithTypedPassword);
    // The frame is no dialog: Enter in the box presses the default button itself.
    connect(edtPassword, &QLineEdit::returnPressed, btnUnlock, &QPushButton::click);

    btnSecureDesktop = new QPushButton(Translate("Unlock on &Secure Desktop"), this);
    btnSecureDesktop->setObjectName(QStringLiteral("btnSecureDesktop"));
    btnSecureDesktop->setProperty(kAnchors, QString::fromLatin1(kTopRight));
    m_secureRightMargin = 8;
    // The caption is translated, so the button is as wide as its text plus 28 pixels, and its left
    // edge is counted back from the right one.
    const int secureWidth = btnSecureDesktop->fontMetrics().horizontalAdvance(btnSecureDesktop->text()) + 28;
    btnSecureDesktop->setGeometry(m_designSize.width() - secureWidth - m_secureRightMargin, 8, secureWidth,
                                  28);
    connect(btnSecureDesktop, &QPushButton::clicked, this, &TFrmLogin::UnlockOnSecureDesktop);

    m_background = LoadResourceImage(u"LockScreen");
    SetPicture(QStringLiteral("Unlock1"));
    SetVaultPath({});
    setMinimumSize(m_designSize);
    // Recorded last, when the children are in place at the design size. A child widget added after
    // this loop would not be moved by FrameResize.
    for (QObject* child : children())
        if (auto* widget = qobject_cast<QWidget*>(child))
            m_designPositions.emplace_back(widget, widget->pos());

    m_stepTimer.setInterval(kStepMs);
    connect(&m_stepTimer, &QTimer::timeout, this, &TFrmLogin::NextStep);
    btnSecureDesktop->setVisible(HasSecureDesktop());
    UpdateKeyboardLabel();
}

TFrmLogin::~TFrmLogin() = default;

void TFrmLogin::SetVaultPath(const QString& path)
{
    m_vaultName = VaultNameOf(path);
    lblLocked->setText(TranslateFormat("Your %s Vault is Locked", {m_vaultName}));
}

void TFrmLogin::SetSecureDesktop(ILmSecureDesktop* service)
{
    // The service is kept as a plain pointer and not deleted here, so it must outlive the frame or
    // be replaced with nullptr first.
    m_secureDesktop = service;
    btnSecureDesktop->setVisible(HasSecureDesktop());
}

ILmSecureDesktop& TFrmLogin::SecureDesktop() const
{
    return m_secureDesktop ? *m_secureDesktop : ShellIntegration();
}

bool TFrmLogin::HasSecureDesktop() const
{
    return m_secureDesktop || ShellIntegration().HasSecureDesktop();
}

void TFrmLogin::UnlockWithTypedPassword()
{
    // The secure string wipes its copy when it goes, also when the unlock throws.
    const ISecureStringW password = NewSecureStringW(edtPassword->ReadText());
    UnlockVault(password, true);
}

void TFrmLogin::UnlockVault(const ISecureStringW& password, bool animate)
{
    TKeychain& vault = m_host.Vault();
    // A vault whose keys file went missing never opened: the folder the user chose is named.
    const QString folder = vault.Path().isEmpty() ? ReadSettingString(siLocation) : vault.Path();
    // The folder is checked before the password is tried, even for a vault already open, so damage
    // to the folder is reported as such and not as a wrong password.
    const int status = CheckVaultFolder(folder, true);
    QString opening;
    // The check may have made the keys file the open missing (from the older keys list): the
    // vault opens now, or says which file it still lacks.
    if (status == vcsUsable && vault.Path().isEmpty()) {
        try {
            vault.Open(folder);
        } catch (const ELockmere& e) {
            opening = e.Message();
        }
    }
    if (status != vcsUsable || vault.Path().isEmpty()) {
        PlayErrorAnimation(animate);
        QString text = opening;
        // The message of a failed Open wins. If the folder is usable but the vault still has no
        // path and no message came, the text for a missing vault stands in.
        if (text.isEmpty())
            VaultStatusMessage(status == vcsUsable ? int(vcsMissing) : status, folder, text);
        m_host.ShowLoginError(text);
        return;
    }
    {
        // The inner block ends the life of the progress object before the result is examined.
        // Unlock's return value is dropped because IsLocked gives the answer.
        const auto progress = ShowProgressDlg(
            window(), TranslateFormat("Please wait while we unlock your %s...", {VaultWord()}), false);
        (void)vault.Unlock(password);
    }
    if (vault.IsLocked()) {
        PlayErrorAnimation(animate);
        m_host.ShowWrongPassword(
            TranslateFormat("Unable to unlock %s.\r\n\r\nYour %s could not be unlocked with the "
                            "password you provided.\r\n\r\nPlease verify the password and try again.",
                            {VaultWord(), VaultWord()}));
        // The refused password stays in the box, selected, so the next key typed replaces it.
        edtPassword->selectAll();
        edtPassword->setFocus();
        return;
    }
    ClearPassword();
}

// Each round asks for a password and tries it without animation; a wrong one leads to another
// round. The loop ends when the vault opens, the login returns no password, or the frame or vault
// changed while the login was up.
void TFrmLogin::UnlockOnSecureDesktop()
{
    const QPointer<TFrmLogin> self(this);
    for (;;) {
        lblLocked->setText(TranslateFormat("Your %s Vault is Locked", {m_vaultName}));
        const QString asked = m_host.Vault().Path();
        const ISecureStringW password = SecureDesktop().RunSecureDesktopLogin(asked);
        // Events ran while the login was shown: the window may be gone, or another vault open or
        // this one unlocked; a password typed for the vault asked about unlocks nothing else.
        if (!password || !self || m_host.Vault().Path() != asked || !m_host.Vault().IsLocked())
            return;
        UnlockVault(password, false);
        if (!m_host.Vault().IsLocked())
            return;
    }
}

void TFrmLogin::ClearPassword()
{
    edtPassword->WriteText(QString());
}

void TFrmLogin::FocusPassword()
{
    if (edtPassword->isEnabled() && window()->isVisible())
        edtPassword->setFocus();
}

void TFrmLogin::PlayLockAnimation(bool animate)
{
    Play(m_animation.PlayLock(animate));
}

void TFrmLogin::PlayUnlockAnimation(bool animate)
{
    Play(m_animation.PlayUnlock(animate));
}

void TFrmLogin::PlayErrorAnimation(bool animate)
{
    Play(m_animation.PlayError(animate));
}

// An empty list leaves a running play alone. A single step is shown directly through
// FinishAnimation; with three steps the first shows now and the others after 20 and 40 ms.
void TFrmLogin::Play(const QStringList& steps)
{
    if (steps.isEmpty())
        return;
    // A new play replaces what an earlier one still had to show.
    m_pending = steps;
    if (steps.size() == 1) {
        FinishAnimation();
        return;
    }
    NextStep();
    m_stepTimer.start();
}

void TFrmLogin::NextStep()
{
    if (m_pending.isEmpty()) {
        m_stepTimer.stop();
        return;
    }
    SetPicture(m_pending.takeFirst());
    // Stopping with the last picture, not one tick later, keeps the timer in step with Animating,
    // which turns false here.
    if (m_pending.isEmpty())
        m_stepTimer.stop();
}

void TFrmLogin::FinishAnimation()
{
    // Pictures still queued are skipped except the last, which is the one the play was leading to.
    m_stepTimer.stop();
    if (!m_pending.isEmpty())
        SetPicture(m_pending.last());
    m_pending.clear();
}

void TFrmLogin::SetPicture(const QString& name)
{
    // Each picture is loaded once and then served from m_frames, so repeated animations do not
    // load the resources again.
    auto it = m_frames.find(name);
    if (it == m_frames.end())
        it = m_frames.emplace(name, LoadResourceImage(name)).first;
    m_pictureName = name;
    m_picture = it->second;
    update();
}

void TFrmLogin::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), ToQColor(GetLightGreyColor()));
    const QRect band(0, height() - 40, width(), 40);
    FillGradient(painter, band, GetLightGreyColor(), GetLightGreyDarker(), true);
    // The pictures are placed relative to the password box and so follow it when it is centred.
    // With the box at its design place (262, 210) the background starts at (112, 149) and the lock
    // at (126, 163), drawn second to lie on top.
    const QPoint edit = edtPassword->pos();
    painter.drawImage(edit + QPoint(-150, -61), m_background);
    painter.drawImage(edit + QPoint(-136, -47), m_picture);
}

void TFrmLogin::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    FrameResize();
}

void TFrmLogin::FrameResize()
{
    update();
    for (auto& [child, design] : m_designPositions) {
        if (child->property("tag").toInt() == -1)
            continue;
        if (child->property(kAnchors).toString() == QLatin1String(kTopRight)) {
            // At a width of 800 a button 150 wide lands at 800 - 150 - 8 = 642.
            child->move(width() - child->width() - m_secureRightMargin, child->y());
            continue;
        }
        // Computed from the recorded design position and not from the current one, so rounding
        // does not add up over many resizes.
        child->move(CentredPosition(design, size(), minimumSize()));
    }
}

void TFrmLogin::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    FocusPassword();
}

bool TFrmLogin::event(QEvent* event)
{
    if (event->type() == QEvent::KeyboardLayoutChange)
        UpdateKeyboardLabel();
    return QWidget::event(event);
}

void TFrmLogin::VisibleChanged(bool secureDesktop)
{
    UpdateKeyboardLabel();
    m_host.ShowPanels(true);
    FocusPassword();
    btnSecureDesktop->setVisible(HasSecureDesktop());
    // This comes last because UnlockOnSecureDesktop does not return until the vault is open or the
    // asking ends.
    if (secureDesktop && HasSecureDesktop())
        UnlockOnSecureDesktop();
}

void TFrmLogin::UpdateKeyboardLabel()
{
    const QString name = ActiveKeyboardLayoutName();
    lblKL->setText(name.isEmpty() ? QString() : TranslateFormat("Keyboard: %s", {name}));
}

// Uses an X connection of its own, closed before returning. Platforms other than xcb, a failed
// connection and a keyboard with a single layout all give an empty name, which blanks the label.
QString ActiveKeyboardLayoutName()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return {};
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return {};
    QString name;
    if (XkbDescPtr keyboard = XkbAllocKeyboard()) {
        if (XkbGetNames(display, XkbGroupNamesMask, keyboard) == Success && keyboard->names) {
            // Layouts fill the group slots from the front, so the first None ends the count. With
            // two layouts and state.group 1, the name comes from groups[1].
            int groups = 0;
            while (groups < XkbNumKbdGroups && keyboard->names->groups[groups] != None)
                ++groups;
            XkbStateRec state{};
            if (groups > 1 && XkbGetState(display, XkbUseCoreKbd, &state) == Success && state.group < groups)
                if (char* atom = XGetAtomName(display, keyboard->names->groups[state.group])) {
                    name = QString::fromUtf8(atom);
                    XFree(atom);
                }
        }
        // The last argument frees the whole description, including the names that XkbGetNames
        // attached to it.
        XkbFreeKeyboard(keyboard, 0, True);
    }
    XCloseDisplay(display);
    return name;
}

} // namespace lm
