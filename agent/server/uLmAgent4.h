// The agent of the current browser extensions: it listens on the first free of ten loopback
// ports, pairs each connection, and serves the popup, fill, save, Enter and report requests.
// The popup, the desktop (windows, keys, clipboard, auto-type) and the dialogs are reached
// through the seams below, so the protocol runs headless and without an X display.
#pragma once

#include "agent/app/uAgentLookups.h"
#include "agent/server/uLmAgent.h"
#include "agent/server/uLmPairing.h"
#include "platform/win/WinInput.h"

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace lm {

class TAgent4Handlers;
class TLmAgent4;
struct TAgent4Link;

// What the popup raises back into the agent that owns it.
struct TPopup4Events
{
    std::function<bool(ILmConnection* connection, QPoint point)> onUnlock;
    // source, url (empty: none), uuid, open mode 0 to 3, item kind, connection, point
    std::function<void(quint8 source, const QString& url, const QByteArray& uuid, int openIn, int kind,
                       ILmConnection* connection, QPoint point)>
        onFill;
    std::function<void(ILmConnection* connection)> onReport;
    std::function<void(ILmConnection* connection, QPoint point)> onSaveLogin;
    std::function<void()> beforeDialog;
    std::function<void()> afterDialog;
};

// The item popup beside the page, as the agent drives it.
class ILmPopup4
{
  public:
    virtual ~ILmPopup4() = default;
    virtual void Popup(TKeychain& vault, ILmConnection* connection, bool canReport, quint8 browserKind,
                       const QString& pageUrl, quint8 source, QPoint point, TXWindow browserWindow) = 0;
    // A pick of a page login: source 2, no URL, open mode 0, kind 1, the stored point.
    virtual void FillItem(ILmConnection* connection, const QByteArray& uuid) = 0;
    // Forgets the connection and closes an open menu.
    virtual void Cancel() = 0;
    virtual ILmConnection* Connection() const = 0;
    // Milliseconds since the epoch when the menu was last shown; 0 never.
    virtual qint64 LastPopupTime() const = 0;
};

using TPopup4Factory = std::function<std::unique_ptr<ILmPopup4>(TPopup4Events events)>;

// The windows and keys of the desktop; X11 by default, inert without a display.
class IAgent4Desktop
{
  public:
    virtual ~IAgent4Desktop() = default;
    virtual TXWindow ForegroundWindow() = 0;
    virtual quint8 BrowserKindOfWindow(TXWindow window) = 0;
    virtual TXWindow FindBrowserWindow(quint8 kind) = 0;
    virtual bool IsVisible(TXWindow window) = 0;
    virtual void ForceForeground(TXWindow window) = 0;
    virtual QRect WindowRect(TXWindow window) = 0;
    virtual QPoint CursorPos() = 0;
    virtual bool CtrlDown() = 0;
    // A key-up of Ctrl, or a press and release of Enter.
    virtual void ReleaseCtrl() = 0;
    virtual void PressEnter() = 0;
    // Whether the keys typed now would reach a window of this program.
    virtual bool OwnWindowHasFocus() { return false; }
};

class TX11Agent4Desktop final : public IAgent4Desktop
{
  public:
    TXWindow ForegroundWindow() override;
    quint8 BrowserKindOfWindow(TXWindow window) override;
    TXWindow FindBrowserWindow(quint8 kind) override;
    bool IsVisible(TXWindow window) override;
    void ForceForeground(TXWindow window) override;
    QRect WindowRect(TXWindow window) override;
    QPoint CursorPos() override;
    bool CtrlDown() override;
    void ReleaseCtrl() override;
    void PressEnter() override;
    bool OwnWindowHasFocus() override;
};

// The save-login road the save dialogs fill: context, login and the optional collected document,
// from a connection of either agent.
using TSaveLoginRoad =
    std::function<void(TAgent4Handlers& handlers, ILmConnection& connection, const TJSONObject& payload)>;

// What the agent reaches outside the protocol; each unset service is skipped.
struct TAgent4Services
{
    std::shared_ptr<IAgent4Desktop> desktop = std::make_shared<TX11Agent4Desktop>();
    TPopup4Factory popupFactory;
    IAgentUi* ui = nullptr;
    // The one window shown at a time, shared by every agent of the program.
    std::shared_ptr<TAgentWindowGate> windowGate = std::make_shared<TAgentWindowGate>();
    // The vault folder is usable (the main-program link's check).
    std::function<bool(TKeychain& vault)> checkAgentVault;
    // The secret text on the clipboard, with its clearing; read straight from its holder.
    std::function<void(QStringView text)> setClipboardText;
    std::function<void(TXWindow owner)> showCopiedNotice;
    std::function<void(TXWindow owner, const QString& text)> showAgentError;
    std::function<void(TXWindow owner, const QString& text)> showErrorDialog;
    // Auto-type into the window: a single text, or user name and password.
    std::function<bool(TXWindow window, QStringView text, bool selectAll, bool pressEnter)> autoTypeText;
    std::function<bool(TXWindow window, QStringView userName, QStringView password, bool pressEnter,
                       bool selectAll)>
        autoTypeCredentials;
    // The current code of a one-time-password URI; empty when none.
    std::function<QByteArray(QByteArrayView uri)> oneTimeCode;
    std::function<void(const QString& code)> copyOneTimeCode;
    // The installed extension's version for a browser kind; empty when unknown.
    std::function<QString(quint8 kind)> extensionVersion;
    // The version an extension of a known browser kind said in its hello.
    std::function<void(quint8 kind, const QString& version)> helloVersion;
    // A post to the agent's window; false when there is none.
    std::function<bool(UINT msg, WPARAM wParam, LPARAM lParam)> postToAgentWindow;
    // The page lookups of the popup; the defaults follow the vault lookups.
    std::function<QByteArray(TKeychain& vault, const QString& pageUrl)> findLoginForPage;
    std::function<bool(TKeychain& vault, const QByteArray& uuid, const QString& pageUrl)> itemMatchesPage;
    TSaveLoginRoad saveLogin;
    // The form-filling library's folder; the agent's own when empty.
    QString noeticFolder;
    // Milliseconds since the epoch.
    std::function<qint64()> now;
};

// The ports tried, in order.
inline constexpr quint16 kAgent4Ports[] = {6263,  10196, 14826, 24866, 25012,
                                           38156, 46365, 49806, 55735, 59488};
inline constexpr int kAgent4TimerMs = 500;
inline constexpr int kPopupRepeatMs = 250;

// The three-digit report code of an item kind; empty for kinds without one.
QByteArray ItemCategoryCode(int kind);
// Whether the outgoing action is wrapped for an "S" connection, and whether its text is logged.
bool IsWrappedAction(QByteArrayView action);
bool IsPayloadLoggedAction(QByteArrayView action);
// The default lookups: the popup's blank-page rule (empty, "about:home", "about:blank",
// "chrome://newtab") and whether a login fits a page.
bool IsBlankPage(QStringView url);
bool ItemFitsPage(TKeychain& vault, const QByteArray& uuid, const QString& pageUrl);

class TLmAgent4 : public TLmCustomAgent
{
    Q_OBJECT

  public:
    TLmAgent4(TGetVaultEvent getVault, QObject* mainWindow, TAgent4Services services = {},
              TAgentEnvironment environment = {});
    ~TLmAgent4() override;

    // The base checks, then with a complete handshake and setting 23 the trust of the program
    // that owns the peer's end (reason 2).
    quint16 CheckConnection(TWebSocketConnection& connection) override;
    void HandleMessage(TWebSocketConnection& connection, const QByteArray& text) override;
    void OnDisconnect(TWebSocketConnection& connection) override;
    void SetEnabled(bool on) override;
    quint8 BrowserKind(QStringView origin) override;
    int ProtocolVersion() override { return 4; }
    bool CanPressEnter() override { return true; }
    void SendMessage(ILmConnection& connection, const QString& action) override;
    void SendMessageObject(ILmConnection& connection, const QString& action, TLmMessage& message) override;

    void Hello(TWebSocketConnection& connection, const TJSONObject* payload);
    void Welcome(ILmConnection& connection);
    // The handlers after pairing, shared with the pipe agent.
    TAgent4Handlers& Handlers() { return *m_handlers; }
    void ShowPopup(TWebSocketConnection& connection, const TJSONObject* payload);
    void ShowPopupFor(TWebSocketConnection& connection, quint8 source, const QString& url, QPoint point);
    void FillItem(quint8 source, const QString& url, const QByteArray& uuid, int openIn, int kind,
                  TWebSocketConnection* connection, QPoint point);
    bool CanReportIssue(TWebSocketConnection* connection);
    void ReportWebsiteIssue(TWebSocketConnection* connection);

    // The popup, made on first use; nullptr without a factory.
    ILmPopup4* Popup();
    const TAgent4Services& Services() const;
    bool ActiveURLWaiting() const;

  private:
    TWebSocketConnection* WebSocketOf(ILmConnection* connection) const;
    // Whether handling the action may show a window.
    bool NeedsWindow(ILmConnection& connection, QByteArrayView action) const;
    // While a window shows, a request for another queues behind it; true when it was queued.
    bool WaitForWindows(TWebSocketConnection& connection, QByteArrayView action, const QByteArray& received);
    TAgent4Link Link();
    void SendAuthFail(ILmConnection& connection, TAuthFailReason reason);
    void LogOutgoing(ILmConnection& connection, const QString& action, const QByteArray& text);
    void Transmit(ILmConnection& connection, const QString& action, const QByteArray& text);
    bool Setting(TSettingIndex index) const { return Environment().readSetting(index); }
    TXWindow BrowserWindowOf(const TWebSocketConnection* connection) const;

    TLmPairing m_pairing;
    std::unique_ptr<TAgent4Handlers> m_handlers;
};

} // namespace lm
