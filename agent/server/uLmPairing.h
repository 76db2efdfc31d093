// The pairing and proof messages an agent handles before a connection is authorised: hello,
// authRegister, authBegin, authVerify and an incoming authFail, and the authFail answers. Every
// refusal but an incoming authFail ends the connection.
#pragma once

#include "agent/app/uAgentUi.h"
#include "agent/server/uAgentWindowGate.h"
#include "agent/server/uLmAuth.h"
#include "agent/server/uLmConnection.h"
#include "agent/server/uPairingWindows.h"

#include <QByteArrayView>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace lm {

struct TPairingHost
{
    ILmAgent* agent = nullptr;
    IAgentUi* ui = nullptr;
    // Bracket every window; unset by the agents, which keep serving the other connections.
    std::function<void()> beginModal;
    std::function<void()> endModal;
    std::function<QString(ILmConnection&)> browserName;
    // The connection's browser window on the screen, for placing the windows over it.
    std::function<QRect(ILmConnection&)> browserRect;
    // Brings the connection's browser window to the front: before the pairing window, so that
    // the user compares the codes side by side, and after an Authorize.
    std::function<void(ILmConnection&)> bringBrowserForward;
    // Sent once the extension has proved itself; a welcome with no capabilities when unset.
    std::function<void(ILmConnection&)> sendWelcome;
    // A connection proven by other means pairs without a code and without the window.
    std::function<bool(ILmConnection&)> silentPairing;
    // Which windows may show; one of its own when unset.
    std::shared_ptr<TPairingWindows> windows;
    // The agent's one window at a time; unset, pairing windows are kept apart only from each other.
    std::shared_ptr<TAgentWindowGate> gate;
};

class TLmPairing
{
  public:
    // Longest text taken from a member of a pairing message.
    static constexpr qsizetype kMaxMember = 1024;

    explicit TLmPairing(TPairingHost host);

    // Whether the action is one of the pairing actions (those let through before "welcome").
    static bool IsAuthAction(QByteArrayView action);
    // Handles hello and the pairing actions; false for any other action.
    bool Handle(ILmConnection& connection, QByteArrayView action, const TJSONObject* payload);

    void OnHello(ILmConnection& connection, const TJSONObject* payload);
    void OnAuthRegister(ILmConnection& connection, const TJSONObject* payload);
    void OnAuthBegin(ILmConnection& connection, const TJSONObject* payload);
    void OnAuthVerify(ILmConnection& connection, const TJSONObject* payload);
    void OnAuthFail(ILmConnection& connection, const TJSONObject* payload);

    // Logs the reason and sends authFail with the method's names.
    void SendFail(ILmConnection& connection, const TLmCustomAuth& method, TAuthFailReason reason);
    // Six decimal digits from the cryptographic generator.
    static QString NewPairingCode();
    // The invalid code-signature notice for the connection, when the windows allow one now; owned
    // by the browser's window when one is given.
    void ShowInvalidSignature(ILmConnection& connection, const QRect& browserWindow, quintptr owner = 0);
    TPairingWindows& Windows() { return *m_host.windows; }
    // Whether an authRegister of the connection would join the pairing window on screen.
    bool JoinsShownWindow(const ILmConnection& connection) const;

  private:
    // An authRegister waiting for the answer of the window that shows for its extension.
    struct TWaitingRegistration
    {
        TConnectionRef connection;
        QByteArray secret;
        const TLmCustomAuth* method = nullptr;
    };
    // The pairing window on screen: its extension and the registrations that joined it.
    struct TShownPairing
    {
        QString extId;
        QString origin;
        std::vector<TWaitingRegistration> joined;
    };

    bool AskToPair(ILmConnection& connection);
    void BringBrowserForward(ILmConnection* connection) const;
    void Register(const TWaitingRegistration& waiting, bool authorized);
    void ShowOutOfDate(ILmConnection& connection, const QString& browserName, const QRect& over);
    // What a window that waits calls into: the agent.
    QObject* WaitContext() const;
    // The connection's browser window, or an empty rectangle where the host knows none.
    QRect BrowserRect(ILmConnection& connection) const;
    void Send(ILmConnection& connection, const QString& action, const TLmCustomAuth& method,
              const QList<QPair<QByteArray, QByteArray>>& members = {});
    void Refuse(ILmConnection& connection, const TLmCustomAuth& method, TAuthFailReason reason);
    const TLmCustomAuth* MethodOf(const TJSONObject* payload) const;

    TPairingHost m_host;
    TShownPairing* m_shown = nullptr;
};

} // namespace lm
