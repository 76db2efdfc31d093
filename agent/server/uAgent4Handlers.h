// The protocol-4 handlers both browser agents run for a paired connection: the popup with its
// active-URL wait, fills (form filler, older fill message, auto-type, clipboard), fill results,
// website-issue reports, saves, Enter and login bookmarks; and the payload opening, sealing and
// welcome capabilities the two share. What a connection is bound to comes from the agent's link.
#pragma once

#include "agent/server/uLmAgent4.h"
#include "agent/server/uLmConnection.h"

#include <QHash>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace lm {

class TJSONObject;
class TKeychain;
class TKeychainFormat;

// What the handlers reach of the agent that owns them.
struct TAgent4Link
{
    // Sends the built messages; also the log's source.
    ILmAgent* agent = nullptr;
    QObject* logSource = nullptr;
    std::function<TKeychain*(bool fromCache)> vault;
    std::function<void()> beginModal;
    std::function<void()> endModal;
    std::function<bool(TSettingIndex)> setting;
    // An envelope without payload members ("getActiveURL", "collectFormsForManualSave").
    std::function<void(ILmConnection&, const QString& action)> sendAction;
    std::function<quint8(ILmConnection&)> browserKind;
    std::function<QString(ILmConnection&)> browserName;
    // Named in "Invalid incoming data" lines and handed to the save road.
    std::function<QString(ILmConnection&)> sourceName;
    std::function<TXWindow(ILmConnection&)> browserWindow;
    std::function<void(ILmConnection&, TXWindow)> setBrowserWindow;
    std::function<QByteArray(ILmConnection&)> lastFilledItem;
    std::function<void(ILmConnection&, const QByteArray&)> setLastFilledItem;
    // Whether "showPopup" binds a connection of an unknown browser to an unknown window in front.
    bool bindsUnknownBrowser = true;
};

// Waits for Ctrl to be released, then auto-types the item into the window.
class TAutoTypeTimer : public QTimer
{
  public:
    using QTimer::QTimer;
    QByteArray uuid;
    TXWindow window = 0;
};

// Fills a bookmarked login once its page is known.
class TLoginClickTimer : public QTimer
{
  public:
    using QTimer::QTimer;
    TConnectionRef connection;
    QByteArray uuid;
};

// The payload as the handlers read it: the sent object, or the one sealed in it ("alg").
struct TOpenedPayload
{
    const TJSONObject* payload = nullptr;
    std::unique_ptr<TJSONObject> opened;
    // Set when an authFail with this reason is the answer.
    std::optional<TAuthFailReason> fail;
    // A sealed message taken before, or one whose counter is not above the last: dropped.
    bool replayed = false;
};
// `envelope` is the whole message, whose "number" is the sender's counter when it has one.
TOpenedPayload OpenPayload(ILmConnection& connection, const TJSONObject& sent,
                           const TJSONObject* envelope = nullptr);

enum class TSealResult { Ready, NoAlgorithm, Failed };
// Seals the payload of a non-pairing action for an authorised connection and numbers the message.
TSealResult SealAndNumber(ILmConnection& connection, const QString& action, TLmMessage& message);
// Seals and numbers the message and hands its text to `transmit`. Without an algorithm the
// connection gets the pairing's failure through `authFail`; a payload that did not seal is logged
// from `source` and never sent.
void SendSealed(ILmConnection& connection, const QString& action, TLmMessage& message, const QObject* source,
                const std::function<void(TAuthFailReason)>& authFail,
                const std::function<void(const QByteArray& text)>& transmit);

// Whether a fill of the item submits the form: the item's own choice, else the setting.
bool ItemAutoSubmits(TKeychainFormat& format, const QByteArray& uuid,
                     const std::function<bool(TSettingIndex)>& setting);

// What auto-type does with an item whose details do not parse.
enum class TUnparsedDetails { TypeNothing, TypeUserName };
// Types the item into the window, the user name alone when it has no password; false when there is
// nothing to type (no user name, or details that do not parse and TypeNothing).
bool AutoTypeVaultItem(const TAgent4Services& services, TKeychain& vault, const QByteArray& uuid,
                       TXWindow window, const std::function<bool(TSettingIndex)>& setting,
                       TUnparsedDetails unparsed);

class TAgent4Handlers final : public QObject
{
  public:
    TAgent4Handlers(TAgent4Link link, TAgent4Services services);
    ~TAgent4Handlers() override;

    // The actions after pairing, compared without case; false for any other action.
    bool Dispatch(ILmConnection& connection, QByteArrayView action, const TJSONObject* payload);
    // Forgets the pending popup request and cancels the popup of a connection that went.
    void OnDisconnect(ILmConnection& connection);
    // A lock ends the popup: what it lists is the locked vault's.
    void VaultLocked();

    // Hello's steps: the browser window, then the form filler's version line.
    void BindToBrowserWindow(ILmConnection& connection);
    void LogNoeticVersion(const TJSONObject* payload);
    // "press-enter-key", "NextGenFillItem", optionally "S", then the method and algorithm.
    QStringList WelcomeCapabilities(ILmConnection& connection, bool offerSalted) const;

    void ShowPopup(ILmConnection& connection, const TJSONObject* payload);
    void ShowPopupFor(ILmConnection& connection, quint8 source, const QString& url, QPoint point);
    void ActiveURL(const TJSONObject* payload);
    void ShowPopupNow();
    bool EnsureUnlocked(ILmConnection* connection, QPoint point);
    void FillItem(quint8 source, const QString& url, const QByteArray& uuid, int openIn, int kind,
                  ILmConnection* connection, QPoint point);
    void CollectDocumentResults(ILmConnection& connection, const TJSONObject* payload);
    void FillItemResults(ILmConnection& connection, const TJSONObject* payload);
    bool CanReportIssue(ILmConnection* connection);
    void ReportWebsiteIssue(ILmConnection* connection);
    void SaveLogin(ILmConnection& connection, const TJSONObject* payload);
    // Only into a window not the agent's: none of its windows shows or has the focus.
    void PressEnterKey();
    // Whether a fill that filled nothing tells so in a window rather than at the tray.
    bool ResultsShowDialog() const;
    // Whether handling the action (one of Dispatch's) may show a window.
    bool MayShowWindow(QByteArrayView action) const;
    void LoginBookmarkLoaded(ILmConnection& connection, const TJSONObject* payload);
    void BringBrowserForward(ILmConnection* connection);

    // The popup, made on first use; nullptr without a factory.
    ILmPopup4* Popup();
    const TAgent4Services& Services() const { return m_services; }
    bool ActiveURLWaiting() const { return m_activeUrlTimer && m_activeUrlTimer->isActive(); }
    TKeychain* Vault(bool fromCache) const { return m_link.vault ? m_link.vault(fromCache) : nullptr; }
    void BeginModal() const;
    void EndModal() const;
    QString SourceName(ILmConnection& connection) const;
    TXWindow BrowserWindowOf(ILmConnection* connection) const;

  private:
    struct TPopupRequest
    {
        TConnectionRef connection;
        QPoint point;
        QString url;
        quint8 source = 0;
    };

    QTimer& ActiveUrlTimer();
    TLoginClickTimer& LoginClickTimer();
    TAutoTypeTimer& AutoTypeTimer();
    void LoginClickTick();
    void AutoTypeTick();
    bool AutoSubmitOf(TKeychainFormat& format, const QByteArray& uuid) const;
    QStringList NakedDomains(TKeychainFormat& format, const QByteArray& uuid) const;
    void SendFillItemOlder(ILmConnection& connection, TKeychain& vault, const QString& url,
                           const QByteArray& uuid, int openIn, int kind);
    void Send(ILmConnection& connection, const QString& action, TLmMessage& message);
    TLmMessage NewMessage() const;
    // While a window shows, queues `run` for the connection behind it; true when queued.
    bool WaitForWindows(ILmConnection* connection, std::function<void()> run);
    qint64 Now() const;
    bool Setting(TSettingIndex index) const { return m_link.setting && m_link.setting(index); }
    QString InvalidData(ILmConnection& connection) const;
    // The items the agent itself sent a connection to fill; only these, or a login of the page,
    // come back through collectDocumentResults.
    void Offer(ILmConnection& connection, const QByteArray& uuid);
    bool MayFill(ILmConnection& connection, TKeychain& vault, const QByteArray& uuid,
                 const TJSONObject* payload) const;

    TAgent4Link m_link;
    TAgent4Services m_services;
    std::unique_ptr<ILmPopup4> m_popup;
    TPopupRequest m_request;
    std::unique_ptr<QTimer> m_activeUrlTimer;
    std::unique_ptr<TLoginClickTimer> m_loginClickTimer;
    std::unique_ptr<TAutoTypeTimer> m_autoTypeTimer;
    // The login bookmark waiting for its page's URL.
    bool m_bookmarkWaiting = false;
    QHash<const ILmConnection*, QSet<QByteArray>> m_offered;
};

} // namespace lm
