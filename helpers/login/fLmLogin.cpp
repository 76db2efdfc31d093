/*
 * Shows a full-screen password prompt and ends it with one exit code and some output bytes, which
 * the caller reads once the event loop is over. Showing the window starts the grab attempts,
 * repeated until keyboard and pointer are both held, and a timer that looks at the windows stacked
 * above. Unlock, Cancel, Escape, refused grabs and a foreign window end in Finish, where the first
 * one wins. A close from elsewhere has not set m_finished, so closeEvent turns it into a cancel.
 * SetDesktop and SetRequireGrabs belong before showing, since setVisible already acts on them.
 */
#include "helpers/login/fLmLogin.h"

#include "foundation/uChilkat.h"
#include "foundation/uResourceImages.h"
#include "foundation/uSecret.h"
#include "foundation/uTranslate.h"
#include "helpers/login/uDesktopWindows.h"
#include "integration/uAllowList.h"
#include "integration/uSecureDesktop.h"
#include "ui/uEdit.h"

#include <QCloseEvent>
#include <QFile>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>

namespace lm {

namespace {

constexpr int kPanelWidth = 417;
constexpr int kPanelHeight = 161;
constexpr int kWatchMs = 250;
constexpr int kGrabRetryMs = 50;
constexpr int kGrabTries = 20;
constexpr int kExposeWaits = 100;

// Screen numbers start at 1, so monitor 2 reads screens[1]; 0, a negative number or one past the
// list, such as 3 with two screens, falls back to the primary screen.
QScreen* MonitorScreen(int monitor)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (monitor > 0 && monitor <= screens.size())
        return screens[monitor - 1];
    return QGuiApplication::primaryScreen();
}

bool StoredAllow(const QString& path)
{
    bool found = false;
    return LookupAllowedProgram(path, found);
}

} // namespace

// The halves are integer divisions: a 417 by 161 panel in a 1920 by 1080 area at 0,0 lands at 960
// - 208 = 752 and 540 - 80 = 460.
QPoint CenterInRect(const QRect& area, const QSize& size)
{
    return {area.left() + area.width() / 2 - size.width() / 2,
            area.top() + area.height() / 2 - size.height() / 2};
}

TFrmLmLogin::TFrmLmLogin(ISecureStringW answerKey, const QString& label, int monitor, QWidget* owner)
    : TLmForm(owner, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_answerKey(std::move(answerKey)), m_monitor(monitor), m_isAllowed(StoredAllow)
{
    setObjectName(QStringLiteral("FrmLmLogin"));
    // The form must outlive its closing, because RunLogin keeps it on the stack and reads ExitCode
    // and Output afterwards.
    setAttribute(Qt::WA_DeleteOnClose, false);

    pnlDialog = new QFrame(this);
    pnlDialog->setObjectName(QStringLiteral("pnlDialog"));
    pnlDialog->setFrameShape(QFrame::StyledPanel);
    pnlDialog->setAutoFillBackground(true);
    pnlDialog->resize(Scale(kPanelWidth), Scale(kPanelHeight));

    imgCropped = new QLabel(pnlDialog);
    imgCropped->setObjectName(QStringLiteral("imgCropped"));
    imgCropped->setGeometry(0, 0, Scale(87), Scale(91));
    imgCropped->setAlignment(Qt::AlignCenter);
    imgCropped->setPixmap(QPixmap::fromImage(LoadResourceImage(u"lockmere-256px"))
                              .scaled(Scale(64), Scale(64), Qt::KeepAspectRatio, Qt::SmoothTransformation));

    lblLocked = new QLabel(label.isEmpty() ? Translate("Your Lockmere Vault is Locked") : label, pnlDialog);
    lblLocked->setObjectName(QStringLiteral("lblLocked"));
    lblLocked->setTextFormat(Qt::PlainText);
    QFont heading = lblLocked->font();
    heading.setPixelSize(Scale(16));
    lblLocked->setFont(heading);
    lblLocked->setGeometry(Scale(96), Scale(20), Scale(kPanelWidth - 96 - 12), Scale(24));

    lblPassword = new QLabel(Translate("Master Password:"), pnlDialog);
    lblPassword->setObjectName(QStringLiteral("lblPassword"));
    lblPassword->setGeometry(Scale(96), Scale(56), Scale(kPanelWidth - 96 - 12), Scale(16));

    edtPassword = new TTntEdit(pnlDialog);
    edtPassword->setObjectName(QStringLiteral("edtPassword"));
    edtPassword->SetPasswordChar(QChar(0x2022));
    edtPassword->setGeometry(Scale(96), Scale(74), Scale(kPanelWidth - 96 - 12), Scale(22));

    btnUnlock = new QPushButton(Translate("Unlock"), pnlDialog);
    btnUnlock->setObjectName(QStringLiteral("btnUnlock"));
    btnUnlock->setDefault(true);
    // Laid out from the right edge: unscaled, Cancel starts at 417 - 12 - 75 = 330 and Unlock at
    // 247, ending at 322, which leaves a gap of 8 between them.
    btnUnlock->setGeometry(Scale(kPanelWidth - 12 - 75 - 8 - 75), Scale(kPanelHeight - 12 - 25), Scale(75),
                           Scale(25));
    connect(btnUnlock, &QPushButton::clicked, this, &TFrmLmLogin::btnUnlockClick);

    btnCancel = new QPushButton(Translate("Cancel"), pnlDialog);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setAutoDefault(false);
    btnCancel->setGeometry(Scale(kPanelWidth - 12 - 75), Scale(kPanelHeight - 12 - 25), Scale(75), Scale(25));
    connect(btnCancel, &QPushButton::clicked, this, &TFrmLmLogin::btnCancelClick);
    connect(edtPassword, &QLineEdit::returnPressed, this, &TFrmLmLogin::btnUnlockClick);

    EnumDesktopWindows = new QTimer(this);
    EnumDesktopWindows->setObjectName(QStringLiteral("EnumDesktopWindows"));
    EnumDesktopWindows->setInterval(kWatchMs);
    connect(EnumDesktopWindows, &QTimer::timeout, this, &TFrmLmLogin::EnumDesktopWindowsTimer);

    const QRect area = MonitorScreen(m_monitor)->geometry();
    setGeometry(area);
    // The panel's position is relative to the form, so the screen's own offset is left out: on a
    // monitor starting at x 1920 the panel is still centred from 0.
    pnlDialog->move(CenterInRect(QRect(QPoint(0, 0), area.size()), pnlDialog->size()));
    UpdateCaption({});
    FormCreated();
    edtPassword->setFocus();
}

TFrmLmLogin::~TFrmLmLogin()
{
    edtPassword->WriteText({});
}

// The window list is borrowed, not owned, and closeEvent still uses it, so it must live until the
// form has closed.
void TFrmLmLogin::SetDesktop(TDesktopWindows* windows, const QString& ownPath)
{
    m_windows = windows;
    m_ownPath = ownPath;
    if (m_windows)
        UpdateCaption(m_windows->GetKeyboardLayoutName());
}

void TFrmLmLogin::UpdateCaption(const QString& layoutName)
{
    m_layoutName = layoutName;
    setWindowTitle(TranslateFormat("Unlock Lockmere Vault (%s)", {layoutName}));
}

// Two windows of /usr/bin/a and one untold program give the single output line /usr/bin/a. An
// untold program adds no line but still ends the window, so kLoginExitForeign can come with empty
// output.
bool TFrmLmLogin::CheckDesktop(const QStringList& programs)
{
    QStringList foreign;
    bool unknown = false;
    for (const QString& program : programs) {
        if (IsHarmlessProgram(program, m_ownPath, m_isAllowed))
            continue;
        if (program.isEmpty())
            unknown = true;
        else if (!foreign.contains(program))
            foreign << program;
    }
    if (foreign.isEmpty() && !unknown)
        return false;
    EnumDesktopWindows->stop();
    edtPassword->WriteText({});
    m_output.clear();
    for (const QString& program : foreign)
        m_output += QFile::encodeName(program) + '\n';
    Finish(kLoginExitForeign);
    return true;
}

void TFrmLmLogin::EnumDesktopWindowsTimer()
{
    if (m_finished || !m_windows)
        return;
    if (CheckDesktop(m_windows->GetDesktopWindowList(winId())))
        return;
    const QString layout = m_windows->GetKeyboardLayoutName();
    if (layout != m_layoutName)
        UpdateCaption(layout);
}

void TFrmLmLogin::setVisible(bool visible)
{
    // The base call comes first because TryGrabs needs the native window that showing creates.
    TLmForm::setVisible(visible);
    // The grabs follow the map request at once, so that no key typed after the window appears
    // goes to the window that had the focus before.
    if (visible && m_requireGrabs && !m_grabbed)
        TryGrabs();
}

void TFrmLmLogin::showEvent(QShowEvent* event)
{
    TLmForm::showEvent(event);
    activateWindow();
    raise();
    edtPassword->setFocus();
    EnumDesktopWindows->start();
}

// Tries again every 50 ms until both grabs hold. On an exposed window the twentieth failure gives
// up, after 19 pauses or 950 ms. While the window is not exposed only m_exposeWaits grows; the
// hundredth such try also counts as the first grab try, so a window that is never exposed ends at
// try 119, after about 5.9 s.
void TFrmLmLogin::TryGrabs()
{
    if (m_finished || m_grabbed)
        return;
    QWindow* window = windowHandle();
    // A held keyboard grab stays while the pointer's is tried again: keys only ever come here.
    if (window && window->setKeyboardGrabEnabled(true) && window->setMouseGrabEnabled(true)) {
        m_grabbed = true;
        edtPassword->setFocus();
        if (m_windows)
            m_windows->MarkTakingKeys(winId(), true);
        return;
    }
    // The second of tries starts once the window is on the screen: a window manager may map it
    // later than asked.
    const bool shown = !window || window->isExposed() || ++m_exposeWaits >= kExposeWaits;
    if (shown && ++m_grabTries >= kGrabTries) {
        // Without the grabs another program could read the keys: no prompt at all.
        Finish(kLoginExitCancel);
        return;
    }
    QTimer::singleShot(kGrabRetryMs, this, &TFrmLmLogin::TryGrabs);
}

void TFrmLmLogin::btnUnlockClick()
{
    if (m_finished)
        return;
    QString typed = edtPassword->ReadText();
    edtPassword->WriteText({});
    // Cancel is the starting code, so a missing answer key, no crypt object or an empty sealing
    // result ends as a cancel with no output.
    int code = kLoginExitCancel;
    if (m_answerKey) {
        if (ICrypt2 crypt = CreateChilkatCrypt(true)) {
            const QString sealed = EncryptSecretWithCrypt(*crypt, typed, m_answerKey->View(), 2);
            if (!sealed.isEmpty()) {
                m_output = sealed.toLatin1() + '\n';
                code = kLoginExitAnswer;
            }
            ReleaseChilkatCrypt(crypt);
        }
    }
    // Reached whether or not the sealing worked. The size is in bytes: a QChar takes two, so 8
    // characters clear 16.
    SecureZero(typed.data(), size_t(typed.size()) * sizeof(QChar));
    Finish(code);
}

void TFrmLmLogin::btnCancelClick()
{
    Finish(kLoginExitCancel);
}

void TFrmLmLogin::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        btnCancelClick();
        return;
    }
    TLmForm::keyPressEvent(event);
}

void TFrmLmLogin::closeEvent(QCloseEvent* event)
{
    if (!m_finished) {
        m_finished = true;
        m_exitCode = kLoginExitCancel;
        m_output.clear();
    }
    EnumDesktopWindows->stop();
    edtPassword->WriteText({});
    if (m_grabbed && m_windows)
        m_windows->MarkTakingKeys(winId(), false);
    // m_grabbed is not asked here, because TryGrabs can hold the keyboard alone while the
    // pointer's grab is still refused.
    if (QWindow* window = windowHandle()) {
        window->setKeyboardGrabEnabled(false);
        window->setMouseGrabEnabled(false);
    }
    TLmForm::closeEvent(event);
}

void TFrmLmLogin::Finish(int code)
{
    if (m_finished)
        return;
    // Set before close(), which runs closeEvent: otherwise that would replace the code with a
    // cancel and empty m_output.
    m_finished = true;
    m_exitCode = code;
    if (code != kLoginExitAnswer && code != kLoginExitForeign)
        m_output.clear();
    close();
}

} // namespace lm
