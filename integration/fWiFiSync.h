// The phone synchronisation window: while it is open the vault is served to the phone on the
// local network, advertised over Bonjour, under the pairing code it shows.
#pragma once

#include "foundation/uSecureString.h"
#include "shell/uExceptionLog.h"
#include "ui/uForm.h"

#include <QEvent>
#include <QHostAddress>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>

class QInputDialog;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace lm {

class ISyncConnection;
class TBonjourService;
class TKeychain;
class TWiFiSyncMessages;
class TWiFiSyncServer;

// Posted to the window just before the password prompt opens, so that the prompt's edit hides
// what is typed and warns about Caps Lock.
inline constexpr QEvent::Type WM_LM_PASSWORDPROMPT = QEvent::Type(0x8014);

class TFrmWiFiSync : public TLmForm
{
    Q_OBJECT
  public:
    // `address` is where the server listens (all interfaces for the phone); `advertise` off
    // keeps the service out of Bonjour.
    TFrmWiFiSync(QWidget* owner, TKeychain& vault, const QHostAddress& address = QHostAddress::Any,
                 bool advertise = true);
    ~TFrmWiFiSync() override;

    quint16 Port() const;
    const QStringList& Log() const { return m_log; }
    void AddLog(const QString& line);
    void SetStatus(const QString& status);
    void ShowFooterError(const QString& error);

    QLabel* lblHeader;
    QLabel* lblSecret;
    QPushButton* btnGenerate;
    QLabel* lblFooter;
    QPushButton* btnLog;
    QPushButton* btnClose;
    QPlainTextEdit* memLog = nullptr;

    // The keyboard's Caps Lock state and the warning sound; replaced by tests.
    std::function<bool()> IsCapsLockOn;
    std::function<void()> Beep;
    // The secure desktop's prompt (> 0 with the password, 0 cancelled, -1 refused, when the
    // window's own prompt asks instead); replaced by tests.
    std::function<int(int monitor, const QString& label, ISecureStringW& password)> SecureDesktopLogin;

  protected:
    bool event(QEvent* event) override;
    void reject() override;

  private:
    void PreparePasswordPrompt();
    void GenerateClick();
    void LogClick();
    void SetServerActive(bool active);
    ISecureStringA PairingKey();
    bool AskMasterPassword(ISecureStringW& password, const QString& reason);

    // Declared first so that reports stay off until the server and Bonjour are gone.
    TCrashReportsOff m_crashReportsOff;
    TKeychain& m_vault;
    QStringList m_log;
    ISecureStringA m_key;
    ISecureStringW m_code;
    bool m_advertise;
    QHostAddress m_address;
    std::unique_ptr<TWiFiSyncMessages> m_messages;
    std::unique_ptr<TWiFiSyncServer> m_server;
    std::unique_ptr<TBonjourService> m_bonjour;
    // The phone whose message is being handled, and the password prompt open for it.
    ISyncConnection* m_serving = nullptr;
    QPointer<QInputDialog> m_prompt;
};

bool ShowWiFiSync(QWidget* owner, TKeychain& vault);
// The same, handing back the window's log lines.
bool ShowWiFiSync(QWidget* owner, TKeychain& vault, QStringList& log);

} // namespace lm
