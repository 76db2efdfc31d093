// The base of every browser agent: it owns the WebSocket server, checks each connection,
// writes the connection lines of the log, brackets modal windows with the owner's events and
// finds connections by browser window, kind or the item last filled.
#pragma once

#include "agent/app/uCmdLine.h"
#include "agent/server/uConnectionChecks.h"
#include "agent/server/uLmConnection.h"
#include "agent/server/uLmMessage.h"
#include "agent/server/uWebSocket.h"
#include "foundation/uSettings.h"

#include <QObject>

#include <functional>
#include <memory>

namespace lm {

class TKeychain;
class TLmCustomAgent;

// What the agent reads of its surroundings; tests put in their own.
struct TAgentEnvironment
{
    std::function<bool(TSettingIndex)> readSetting = [](TSettingIndex n) { return ReadSettingBool(n); };
    TLmCmdLine cmdLine = TLmCmdLine::Program();
    std::shared_ptr<const IPeerProbe> probe = std::make_shared<TSystemPeerProbe>();
    TOriginTable origins = TOriginTable::BuiltIn();
    // The lock on disconnect; reason 5 by default.
    std::function<void(TKeychain&)> lockVault;
};

class TLmCustomAgent : public QObject, public ILmAgent
{
    Q_OBJECT

  public:
    using TModalEvent = std::function<void(TLmCustomAgent& agent)>;
    // With `fromCache` the vault location may come from the settings cache; nullptr when none.
    using TGetVaultEvent = std::function<TKeychain*(TLmCustomAgent& agent, bool fromCache)>;

    // Makes the server and hooks its log, connect, message and disconnect events.
    TLmCustomAgent(TGetVaultEvent getVault, QObject* mainWindow, TAgentEnvironment environment = {});
    ~TLmCustomAgent() override;

    virtual quint16 CheckConnection(TWebSocketConnection& connection);
    virtual void HandleMessage(TWebSocketConnection& connection, const QByteArray& text) = 0;
    virtual void OnDisconnect(TWebSocketConnection& connection);
    virtual void SetEnabled(bool on) = 0;
    virtual quint8 BrowserKind(QStringView origin) = 0;
    virtual void LockStateChanged();
    virtual void VaultChanged() {}
    virtual int ProtocolVersion() = 0;
    virtual bool CanPressEnter() = 0;
    virtual void SendMessage(ILmConnection& connection, const QString& action) = 0;
    void SendMessageObject(ILmConnection& connection, const QString& action,
                           TLmMessage& message) override = 0;

    void SetOnBeginModal(TModalEvent event) { m_onBeginModal = std::move(event); }
    void SetOnEndModal(TModalEvent event) { m_onEndModal = std::move(event); }
    void BeginModal();
    void EndModal();

    TKeychain* Vault() { return GetVault(true); }
    TKeychain* GetVault(bool fromCache);

    quint8 ConnectionKind(const TWebSocketConnection* connection);
    QString BrowserName(const TWebSocketConnection* connection);
    // The newest connection first; nullptr when none.
    TWebSocketConnection* FindConnectionByWindow(HWND window) const;
    TWebSocketConnection* FindConnectionByKind(quint8 kind);
    TWebSocketConnection* FindConnectionByItem(const QByteArray& uuid) const;

    TLmMessage NewMessage() override;

    TWebSocketServer* Server() const { return m_server.get(); }
    QObject* MainWindow() const { return m_mainWindow; }
    const TAgentEnvironment& Environment() const { return m_environment; }

    // The reason line and denial lines the connect handler logs, in order.
    static QStringList DenialLines(const QString& peerName, quint8 reason);

  protected:
    // What a check looks at for this connection.
    TCheckInput CheckInputOf(TWebSocketConnection& connection);
    void OnConnect(TWebSocketConnection& connection, bool& accept);
    void OnServerLog(const QString& text, int level);

  private:
    std::unique_ptr<TWebSocketServer> m_server;
    TGetVaultEvent m_getVault;
    QObject* m_mainWindow;
    TAgentEnvironment m_environment;
    TModalEvent m_onBeginModal;
    TModalEvent m_onEndModal;
};

// Raises begin-modal now and end-modal when it goes, however the scope is left.
class TModalScope
{
  public:
    explicit TModalScope(TLmCustomAgent& agent) : m_agent(agent) { m_agent.BeginModal(); }
    ~TModalScope() { m_agent.EndModal(); }
    TModalScope(const TModalScope&) = delete;
    TModalScope& operator=(const TModalScope&) = delete;

  private:
    TLmCustomAgent& m_agent;
};

} // namespace lm
