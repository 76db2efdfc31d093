/*
 * Keeps a sync server running for the lifetime of the window: the constructor starts it and the
 * destructor stops it. Requests go from m_server to m_messages, which calls back into the window
 * for the pairing key, the master password, the log, the status and errors. While a message is
 * handled m_serving points to its connection, and while the password dialog is open m_prompt
 * points to that dialog; the disconnect handler uses both to close a prompt whose phone has gone.
 * The pairing code is stored in the settings, so it survives closing the window.
 */
#include "integration/fWiFiSync.h"

#include "foundation/uFileVersion.h"
#include "foundation/uResourceImages.h"
#include "foundation/uSettings.h"
#include "foundation/uTranslate.h"
#include "integration/uBonjour.h"
#include "integration/uSecureDesktop.h"
#include "integration/uWiFiSyncMessages.h"
#include "integration/uWiFiSyncProtocol.h"
#include "integration/uWiFiSyncServer.h"
#include "platform/vcl/VclForm.h"
#include "platform/vcl/VclModal.h"
#include "platform/win/WinInput.h"
#include "vault/uKeychain.h"

#include <QApplication>
#include <QBuffer>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScreen>
#include <QToolTip>

#include <unistd.h>

namespace lm {

namespace {

constexpr int kWidth = 384;
constexpr int kHeight = 340;
constexpr int kMargin = 8;

QString ComputerName()
{
    // The buffer starts zeroed and its last byte is withheld from gethostname, so the name stays
    // terminated even when it is cut off. On failure the name is empty.
    char name[256] = {};
    if (gethostname(name, sizeof(name) - 1) != 0)
        return {};
    return QString::fromLocal8Bit(name);
}

QString DefaultFooter()
{
    return Translate(
               "For your security, WLAN Sync works only when this window is open and Lockmere is unlocked. "
               "Requires Lockmere for iOS or Android.") +
           QStringLiteral("\n\n") +
           Translate(
               "Warning: Close this window as soon as you're done syncing. Lockmere will remain unlocked "
               "while this dialog is opened.");
}

// Encodes the icon in memory: the buffer writes straight into the byte array that is returned.
QByteArray IconPng()
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    LoadResourceImage(u"lockmere-32px").save(&buffer, "PNG");
    return png;
}

} // namespace

TFrmWiFiSync::TFrmWiFiSync(QWidget* owner, TKeychain& vault, const QHostAddress& address, bool advertise)
    : TLmForm(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), m_vault(vault), m_advertise(advertise),
      m_address(address)
{
    setObjectName(QStringLiteral("FrmWiFiSync"));
    UseDialogFont();
    setFixedSize(Scale(kWidth), Scale(kHeight));
    const int inner = Scale(kWidth - 2 * kMargin);

    lblHeader =
        new QLabel(Translate("Use WLAN Sync to keep your data in sync with iPhone, iPad, and Android.") +
                       QStringLiteral("\n\n") +
                       Translate("Unlock Lockmere on your mobile device, choose Settings > Sync, and "
                                 "enter the secret shown below."),
                   this);
    lblHeader->setObjectName(QStringLiteral("lblHeader"));
    lblHeader->setAlignment(Qt::AlignCenter);
    lblHeader->setWordWrap(true);
    lblHeader->setGeometry(Scale(kMargin), Scale(12), inner, Scale(70));

    lblSecret = new QLabel(this);
    lblSecret->setObjectName(QStringLiteral("lblSecret"));
    QFont secretFont(QStringLiteral("Tahoma"));
    secretFont.setPixelSize(Scale(16));
    secretFont.setBold(true);
    lblSecret->setFont(secretFont);
    lblSecret->setAlignment(Qt::AlignCenter);
    lblSecret->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblSecret->setGeometry(Scale(kMargin), Scale(92), inner, Scale(28));

    btnGenerate = new QPushButton(Translate("Generate New Secret"), this);
    btnGenerate->setObjectName(QStringLiteral("btnGenerate"));
    btnGenerate->setGeometry(Scale((kWidth - 160) / 2), Scale(128), Scale(160), Scale(25));
    connect(btnGenerate, &QPushButton::clicked, this, &TFrmWiFiSync::GenerateClick);

    lblFooter = new QLabel(DefaultFooter(), this);
    lblFooter->setObjectName(QStringLiteral("lblFooter"));
    lblFooter->setWordWrap(true);
    lblFooter->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblFooter->setGeometry(Scale(kMargin), Scale(170), inner, Scale(120));

    btnLog = new QPushButton(Translate("View Log"), this);
    btnLog->setObjectName(QStringLiteral("btnLog"));
    btnLog->setCheckable(true);
    btnLog->setGeometry(Scale(kMargin), Scale(kHeight - 33), Scale(90), Scale(25));
    connect(btnLog, &QPushButton::clicked, this, &TFrmWiFiSync::LogClick);

    btnClose = new QPushButton(Translate("Close"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setDefault(true);
    btnClose->setGeometry(Scale(kWidth - kMargin - 90), Scale(kHeight - 33), Scale(90), Scale(25));
    lm::SetModalResult(btnClose, mrOk);
    SetCancelButton(btnClose);

    // The setting may be absent, so it is tested before it is read; an absent one gives an empty
    // code.
    QString code =
        ReadSettingSecret(siTransportSecret) ? ReadSettingSecret(siTransportSecret)->Text() : QString();
    // A stored code that fails the check is replaced and saved at once, so the next window shows
    // the same secret as this one.
    if (!IsPairingCode(code)) {
        code = NewPairingCode();
        WriteSettingString(siTransportSecret, code);
    }
    lblSecret->setText(code);
    // The label shows the code, while PairingKey derives the key from this copy; GenerateClick has
    // to change both together.
    m_code = NewSecureStringW(code);

    TWiFiSyncHost host;
    host.PairingKey = [this] { return PairingKey(); };
    host.AskMasterPassword = [this](ISecureStringW& password, const QString& reason) {
        return AskMasterPassword(password, reason);
    };
    host.Log = [this](const QString& line) { AddLog(line); };
    host.Status = [this](const QString& status) { SetStatus(status); };
    host.FooterError = [this](const QString& error) { ShowFooterError(error); };
    m_messages = std::make_unique<TWiFiSyncMessages>(m_vault, std::move(host));
    m_server = std::make_unique<TWiFiSyncServer>();
    m_server->SetIconPng(IconPng());
    // m_serving is put back when the handler returns, so it does not keep pointing to a connection
    // after its message is done.
    m_server->SetMessageHandler([this](ISyncConnection& connection, const QByteArray& text) {
        // The server hands one message at a time, so a prompt meanwhile asks for this phone.
        const QScopedValueRollback serving(m_serving, &connection);
        m_messages->HandleSyncMessage(&connection, text);
    });
    // When a different phone disconnects, the prompt stays open, because the connection being
    // served still reports itself as connected.
    m_server->SetOnDisconnect([this] {
        SetStatus(QStringLiteral("Idle"));
        // A prompt for a phone that has gone has no one left to answer.
        if (m_prompt && m_serving && !m_serving->IsConnected())
            m_prompt->reject();
    });
    m_server->SetOnError([this](const QString& error) { ShowFooterError(error); });
    IsCapsLockOn = [] { return GetCapsLockState(); };
    Beep = [] { QApplication::beep(); };
    // Without a connection being served, the check passed to the login keeps returning true, so
    // nothing ends the login early.
    SecureDesktopLogin = [this](int monitor, const QString& label, ISecureStringW& password) {
        // As the window's own prompt, the login ends when its phone hangs up; the server holds
        // the phone's connection until its message is handled.
        const ISyncConnection* asking = m_serving;
        return RunSecureDesktopLogin(monitor, label, password,
                                     [asking] { return !asking || asking->IsConnected(); });
    };
    SetStatus(QStringLiteral("Idle"));
    // Started last, when the message, disconnect and error handlers are in place.
    SetServerActive(true);
}

TFrmWiFiSync::~TFrmWiFiSync()
{
    // The server's handlers capture this window, so the server is stopped and the Bonjour entry
    // withdrawn while all members still exist.
    SetServerActive(false);
}

quint16 TFrmWiFiSync::Port() const
{
    return m_server->Port();
}

void TFrmWiFiSync::SetServerActive(bool active)
{
    if (active && !m_server->IsActive())
        m_server->Start(m_address);
    else if (!active)
        m_server->Stop();
    // A window created without advertising starts and stops the server but leaves Bonjour alone.
    if (!m_advertise)
        return;
    // The state is asked again after Start: if the server did not come up, nothing is registered
    // and an earlier entry is withdrawn. Registering needs the running server, as it announces the
    // server's actual port.
    if (m_server->IsActive()) {
        if (!m_bonjour)
            m_bonjour = std::make_unique<TBonjourService>();
        if (!m_bonjour->IsActive())
            m_bonjour->Register(WiFiServiceName(ComputerName()), kWiFiServiceType.toByteArray(),
                                m_server->Port(),
                                {{"name", ComputerName().toUtf8()},
                                 {"build", GetProgramVersion().toUtf8()},
                                 {"uuid", m_vault.GetFormat()->VaultId()}});
    } else if (m_bonjour) {
        m_bonjour->Withdraw();
    }
}

ISecureStringA TFrmWiFiSync::PairingKey()
{
    // The key is derived at the first request and then reused until GenerateClick drops it.
    if (!m_key)
        m_key = DerivePairingKey(m_code);
    return m_key;
}

void TFrmWiFiSync::GenerateClick()
{
    QString code = NewPairingCode();
    WriteSettingString(siTransportSecret, code);
    lblSecret->setText(code);
    m_code = NewSecureStringW(code);
    // Without this PairingKey would go on returning the key of the previous code.
    m_key.reset();
}

void TFrmWiFiSync::LogClick()
{
    // The button is checkable and has already changed its state when clicked arrives, so checked
    // means the log is to be shown.
    if (btnLog->isChecked()) {
        if (!memLog) {
            memLog = new QPlainTextEdit(this);
            memLog->setObjectName(QStringLiteral("memLog"));
            memLog->setReadOnly(true);
            memLog->setLineWrapMode(QPlainTextEdit::NoWrap);
            memLog->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
            // The log covers the window down to just above the button row: before scaling it
            // begins at 8, is 307 - 16 = 291 high and so ends at 299, 8 above the buttons.
            memLog->setGeometry(Scale(kMargin), Scale(kMargin), Scale(kWidth - 2 * kMargin),
                                btnLog->y() - Scale(2 * kMargin));
        }
        // m_log holds the full text and the view is a copy, filled on showing and emptied on
        // hiding; lines that arrive while it is hidden appear the next time.
        memLog->setPlainText(m_log.join(QLatin1Char('\n')));
        memLog->show();
        memLog->raise();
        btnLog->setText(Translate("Hide Log"));
    } else if (memLog) {
        memLog->clear();
        memLog->hide();
        btnLog->setText(Translate("View Log"));
    }
}

void TFrmWiFiSync::AddLog(const QString& line)
{
    // A line with this start opens a new block, set off by an empty line unless it is the very
    // first.
    if (line.startsWith(QLatin1String("<-- [")) && !m_log.isEmpty())
        m_log << QString();
    m_log << line;
    if (memLog && memLog->isVisible())
        memLog->setPlainText(m_log.join(QLatin1Char('\n')));
}

void TFrmWiFiSync::SetStatus(const QString& status)
{
    setWindowTitle(TranslateFormat("WLAN Sync - Status: %s", {status}));
    // A new sync clears an earlier error; idle states keep whatever the footer shows.
    if (status == QLatin1String("Syncing")) {
        // Brings back the standard text and the window's palette, which removes the red that
        // ShowFooterError left.
        lblFooter->setText(DefaultFooter());
        lblFooter->setPalette(palette());
    }
}

void TFrmWiFiSync::ShowFooterError(const QString& error)
{
    lblFooter->setText(error);
    QPalette palette = lblFooter->palette();
    palette.setColor(QPalette::WindowText, QColor(0xC0, 0x00, 0x00));
    lblFooter->setPalette(palette);
    // The footer keeps its line breaks, but in the log an error takes up one line.
    QString flat = error;
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    AddLog(QStringLiteral("[ERROR] ") + flat);
}

bool TFrmWiFiSync::event(QEvent* event)
{
    // AskMasterPassword posts this event just before it opens its dialog, so it is handled here
    // once the dialog's event loop is running.
    if (event->type() == WM_LM_PASSWORDPROMPT) {
        PreparePasswordPrompt();
        return true;
    }
    return TLmForm::event(event);
}

void TFrmWiFiSync::PreparePasswordPrompt()
{
    // Looks for the edit in the active modal dialog first, then in the active window. If neither
    // has one, just the beep remains.
    QWidget* active = QApplication::activeModalWidget();
    if (!active)
        active = QApplication::activeWindow();
    QLineEdit* edit = active ? active->findChild<QLineEdit*>() : nullptr;
    if (edit) {
        edit->setEchoMode(QLineEdit::Password);
        edit->setStyleSheet(QStringLiteral("lineedit-password-character: 8226;"));
        if (IsCapsLockOn && IsCapsLockOn()) {
            const QString warning = Translate("Caps Lock is on.");
            edit->setToolTip(warning);
            // Shown directly below the edit right away, without waiting for the mouse to rest on
            // it as the tooltip set above does.
            QToolTip::showText(edit->mapToGlobal(QPoint(0, edit->height())), warning, edit);
        }
    }
    if (Beep)
        Beep();
}

bool TFrmWiFiSync::AskMasterPassword(ISecureStringW& password, const QString& reason)
{
    if (ReadSettingBool(siSecureDesktop) && SecureDesktopLogin) {
        // A screen missing from the list has index -1 and so becomes 0, no preference; the second
        // screen in the list becomes 2.
        const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
        // The login program counts screens from 1; 0 would mean no preference.
        const int monitor = int(QGuiApplication::screens().indexOf(const_cast<QScreen*>(screen))) + 1;
        const QString label = reason.isEmpty() ? QStringLiteral("Lockmere") : reason;
        // Above zero the password was obtained and zero means the login ended without one; both
        // end the request here, while a negative answer falls through to the dialog.
        const int answer = SecureDesktopLogin(monitor, label, password);
        // Refused (no X11 session, an untrusted login program): the window's own prompt asks.
        if (answer >= 0)
            return answer > 0;
    }
    QInputDialog dialog(this);
    dialog.setWindowTitle(windowTitle());
    const QString ask = Translate("Please enter your master password:");
    dialog.setLabelText(reason.isEmpty() ? ask : reason + QStringLiteral("\n\n") + ask);
    dialog.setTextEchoMode(QLineEdit::Password);
    if (auto* edit = dialog.findChild<QLineEdit*>())
        edit->setMaxLength(255);
    // Posted rather than sent, because the dialog is not open yet: the event waits in the queue
    // until ModalExec processes it with the dialog active.
    QCoreApplication::postEvent(this, new QEvent(WM_LM_PASSWORDPROMPT));
    // Lets the disconnect handler reject this dialog. Being declared after the dialog, it is
    // undone before the dialog is destroyed.
    const QScopedValueRollback prompt(m_prompt, QPointer<QInputDialog>(&dialog));
    if (ModalExec(TLoopSite::WiFiSyncPassword, dialog) != QDialog::Accepted)
        return false;
    QString text = dialog.textValue();
    // The password is copied out before the buffer is zeroed. An empty entry leaves the caller's
    // password untouched.
    if (!text.isEmpty())
        password = NewSecureStringW(QStringView(text));
    // The dialog and its edit share this buffer: it is zeroed where it lies, not in a copy (a
    // text set from constant data is left alone).
    if (text.data_ptr().isMutable())
        SecureZero(const_cast<QChar*>(text.constData()), size_t(text.size()) * sizeof(QChar));
    dialog.setTextValue(QString());
    // Zeroing overwrites the characters but keeps the length, so this still tells whether
    // something was entered; accepting an empty entry counts as a refusal.
    return !text.isEmpty();
}

void TFrmWiFiSync::reject()
{
    // The close box ends the window as Close does, so that the lists show what the phone sent.
    SetModalResult(mrOk);
    TLmForm::reject();
}

bool ShowWiFiSync(QWidget* owner, TKeychain& vault)
{
    // For callers with no use for the log, which is dropped here.
    QStringList log;
    return ShowWiFiSync(owner, vault, log);
}

bool ShowWiFiSync(QWidget* owner, TKeychain& vault, QStringList& log)
{
    TFrmWiFiSync form(owner, vault);
    if (owner)
        form.CenterOnWindow(owner);
    const bool ok = form.ShowModal(TLoopSite::WiFiSync) == mrOk;
    // The log is taken while the form still exists; leaving the function destroys the form and
    // thereby stops the server.
    log = form.Log();
    return ok;
}

} // namespace lm
