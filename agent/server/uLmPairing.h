// The pairing and proof messages an agent handles before a connection is authorised: hello,
// authRegister, authBegin, authVerify and an incoming authFail, and the authFail answers. Every
// refusal but an incoming authFail ends the connection.
#pragma once

#include "agent/app/uAgentUi.h"
#include "agent/server/uLmAuth.h"
#include "agent/server/uLmConnection.h"

#include <QByteArrayView>
#include <QRect>
#include <QString>

#include <functional>

namespace lm {

struct TPairingHost
{
    ILmAgent* agent = nullptr;
    IAgentUi* ui = nullptr;
    // Bracket every modal window; the agent pauses its server in between.
    std::function<void()> beginModal;
    std::function<void()> endModal;
    std::function<QString(ILmConnection&)> browserName;
    // The connection's browser window on the screen, for placing the windows over it.
    std::function<QRect(ILmConnection&)> browserRect;
    // Sent once the extension has proved itself; a welcome with no capabilities when unset.
    std::function<void(ILmConnection&)> sendWelcome;
    // A connection proven by other means pairs without a code and without the window.
    std::function<bool(ILmConnection&)> silentPairing;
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

  private:
    void Send(ILmConnection& connection, const QString& action, const TLmCustomAuth& method,
              const QList<QPair<QByteArray, QByteArray>>& members = {});
    void Refuse(ILmConnection& connection, const TLmCustomAuth& method, TAuthFailReason reason);
    const TLmCustomAuth* MethodOf(const TJSONObject* payload) const;

    TPairingHost m_host;
};

} // namespace lm
