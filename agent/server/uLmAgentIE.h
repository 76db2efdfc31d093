// The agent's side of the Internet Explorer link: the helper library in each tab of the browser
// host sends 48-byte records by WM_COPYDATA; the agent connects it, shows the popup for it, fills
// its page, offers to save its logins and shows its messages. Windows, keys and dialogs come
// through seams, so the link runs headless in tests.
#pragma once

#include "agent/app/uAgentUi.h"
#include "agent/app/uAutoSaveFromForm.h"
#include "agent/app/uAutoSaveRoad.h"
#include "agent/server/uCopyDataConnection.h"
#include "agent/server/uLmAgent4.h"
#include "foundation/uAgentRequest.h"
#include "foundation/uFormFields.h"
#include "foundation/uSettings.h"

#include <QObject>
#include <QPoint>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace lm {

class TKeychain;

inline constexpr int kAgentIEPopupMs = 100;
inline constexpr int kAgentIETimerMs = 500;

struct TAgentIEServices
{
    // The desktop, popup, clipboard, notices, auto-type, one-time codes and page lookups.
    TAgent4Services common;
    // The sender's program (its pid as the message layer vouches for it) is our build's browser
    // host; IsIEHostOfOurBuild when unset.
    std::function<bool(DWORD pid)> isTrustedSender;
    // WM_COPYDATA of a record to a helper window with the agent's window as sender; the result.
    std::function<LRESULT(HWND helper, const QByteArray& record)> sendRecord;
    // Local seconds since 1970 (the session keys' clock).
    std::function<qint64()> localSeconds;
    std::function<bool(TSettingIndex index)> readSetting;
    // The lock on disconnect (reason 5 when unset).
    std::function<void(TKeychain& vault)> lockVault;
    // The vault's folder can be written (the main-program link's check when unset).
    std::function<bool(TKeychain& vault)> vaultWritable;
    // An error for a sender without connection.
    std::function<void(const QString& text)> showErrorMessage;
    // The global shortcut as text.
    std::function<QString()> shortcutText;
    TIESaveWindows save;
};

// Whether the program of the pid is the browser host "iexplore" of our build: this user's, signed
// by our signer, or in an unsigned build lying in the agent's folder (the running program's when
// empty) and writable by nobody else.
bool IsIEHostOfOurBuild(DWORD pid, const QString& agentFolder = {});
// The text of a class-library shortcut value (Shift 0x2000, Ctrl 0x4000, Alt 0x8000, key code).
QString ShortCutToText(int shortcut);
// The options text of a fill.
QString BuildFillOptionsText(bool autosubmit, int openMode);
// The fill data of an item, sealed for the connection and shrunk while above 2047 characters;
// empty without a session key (no fill data travels in clear). `shrinkSteps`: how many of the
// three shrinking steps were taken.
QString BuildFillData(TKeychainFormat& format, const QByteArray& uuid, const TCopyDataConnection& connection,
                      int* shrinkSteps = nullptr);
QString EncryptForConnection(QByteArrayView utf8Text, const TCopyDataConnection& connection);

// Waits for Ctrl to be released, then types the item into the browser.
class TIEAutoTypeTimer : public QTimer
{
  public:
    using QTimer::QTimer;
    QByteArray uuid;
    TXWindow window = 0;
};

// Fills a bookmarked login after its page is known.
class TIELoginClickTimer : public QTimer
{
  public:
    using QTimer::QTimer;
    int connectionIndex = -1;
    QByteArray uuid;
};

class TLmAgentIE : public QObject
{
    Q_OBJECT

  public:
    using TGetVault = std::function<TKeychain*(bool useCache)>;

    TLmAgentIE(TGetVault getVault, HWND mainWindow, TAgentIEServices services = {});
    ~TLmAgentIE() override;

    // The agent's window: the sender of its records.
    void SetMainWindow(HWND window) { m_mainWindow = window; }
    void SetActive(bool active);
    bool IsActive() const { return m_active; }
    void SetOnBeforeDialog(std::function<void()> event) { m_beforeDialog = std::move(event); }
    void SetOnAfterDialog(std::function<void()> event) { m_afterDialog = std::move(event); }

    // A WM_COPYDATA from the sender's window; the result for its sender.
    LRESULT HandleCopyData(HWND sender, DWORD senderPid, const COPYDATASTRUCT* data);
    void DisconnectAll();
    // The connections of the browser tab, newest first; not owned.
    std::vector<TCopyDataConnection*> ConnectionsForWindow(TXWindow frameWindow, TXWindow tabWindow);
    bool ShowPopupFor(TCopyDataConnection* connection, quint8 source, const QString& url, QPoint point,
                      bool useTimer);
    bool SendRequest(HWND helperWindow, const TAgentRequest& request);
    bool RequestActiveURL(TCopyDataConnection* connection);

    TCopyDataConnections& Connections() { return m_connections; }
    const QString& CurrentURL() const { return m_currentUrl; }
    ILmPopup4* Popup();

    // The popup's events.
    bool PopupUnlock(ILmConnection* sender, QPoint point);
    void PopupSaveLogin(ILmConnection* sender, QPoint point);
    void FillItem(quint8 source, const QString& pageUrl, const QByteArray& uuid, int openMode, int kind,
                  ILmConnection* connection, QPoint point);
    void ShowPopupNow();
    void AutoTypeTick();
    void LoginClickTick();

  private:
    LRESULT Dispatch(HWND sender, const TAgentRequest& request);
    LRESULT HandleConnect(HWND sender, const TAgentRequest& request);
    LRESULT HandleDisconnect(HWND sender);
    LRESULT HandleShowPopup(HWND sender, const TAgentRequest& request);
    LRESULT HandleActiveURL(HWND sender, const TAgentRequest& request);
    LRESULT HandleSaveLogin(HWND sender, const TAgentRequest& request, int mode);
    LRESULT HandleShowMessage(HWND sender, const TAgentRequest& request);
    LRESULT HandlePressEnter();
    LRESULT HandleMayAutoSave(HWND sender, const TAgentRequest& request);
    LRESULT HandleBookmarkFill(HWND sender, const TAgentRequest& request);

    // The save road after the form is read: the unlock steps and the window.
    void OfferSave(TKeychain& vault, TIESaveOffer offer, const std::optional<int>& passwordField,
                   const QStringList& domains);
    // False when the request ends (cancelled, or the vault stays locked after Retry is declined).
    bool SecureDesktopUnlock(TKeychain& vault, TXWindow owner);
    bool SendFill(TCopyDataConnection& connection, TKeychainFormat& format, const QByteArray& uuid,
                  const QString& pageUrl, int openMode);
    bool CopyPassword(TKeychainFormat& format, const QByteArray& uuid, TCopyDataConnection& connection);
    void CopyOneTimeCode(TKeychainFormat& format, const QByteArray& uuid);
    bool AutoSubmitOf(TKeychainFormat& format, const QByteArray& uuid);

    TCopyDataConnection* ConnectionOf(HWND sender);
    TCopyDataConnection* AsConnection(ILmConnection* connection);
    TKeychain* GetVault(bool useCache);
    bool EnsureUnlocked(TCopyDataConnection* connection, QPoint point);
    void BringBrowserToFront(TCopyDataConnection* connection);
    void BeforeDialog();
    void AfterDialog();
    bool Setting(TSettingIndex index) const;
    qint64 LocalSeconds() const;
    void InvalidData(HWND sender);
    void NotConnected(HWND sender);
    QTimer& PopupTimer();
    TIEAutoTypeTimer& AutoTypeTimer();
    TIELoginClickTimer& LoginClickTimer();

    TGetVault m_getVault;
    HWND m_mainWindow;
    TAgentIEServices m_services;
    bool m_active = false;
    std::function<void()> m_beforeDialog;
    std::function<void()> m_afterDialog;
    TCopyDataConnections m_connections;
    std::unique_ptr<ILmPopup4> m_popup;
    QPoint m_point;
    QString m_currentUrl;
    int m_connectionIndex = -1;
    quint8 m_source = 0;
    std::unique_ptr<QTimer> m_popupTimer;
    std::unique_ptr<TIEAutoTypeTimer> m_autoTypeTimer;
    std::unique_ptr<TIELoginClickTimer> m_loginClickTimer;
};

// Raises the link's before-dialog event now and its after-dialog event when it goes.
using TIEDialogScope = TModalSection;

} // namespace lm
