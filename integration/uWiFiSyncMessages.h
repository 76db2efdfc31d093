// The requests of the phone synchronisation and what the vault does for each: one session per
// phone host, sealed replies under the pairing key, and the take-in and answer of items,
// folders and attachments.
#pragma once

#include "foundation/uSecureString.h"
#include "vault/uKeychainFormat4.h"
#include "vault/uLmEnvelope.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <functional>
#include <memory>

namespace lm {

class TKeychain;
class TJSONObject;

// One phone connection as the messages see it.
class ISyncConnection
{
  public:
    virtual ~ISyncConnection() = default;
    virtual void SendText(const QByteArray& text) = 0;
    virtual void Close(int code) = 0;
    virtual bool IsConnected() const = 0;
    // The peer's address: sessions belong to it.
    virtual QString PeerHost() const = 0;
};

// What the messages need of the window around them.
struct TWiFiSyncHost
{
    // The pairing key pair (64 bytes); nil when there is none.
    std::function<ISecureStringA()> PairingKey;
    // False when the user gave none; `reason` says why it is asked again (empty the first time).
    std::function<bool(ISecureStringW& password, const QString& reason)> AskMasterPassword;
    std::function<void(const QString& line)> Log;
    // "Idle", "Syncing" or the progress text.
    std::function<void(const QString& status)> Status;
    std::function<void(const QString& error)> FooterError;
    // Seconds since the epoch; tests give a fixed clock.
    std::function<qint64()> Now;
};

class TWiFiSyncMessages
{
  public:
    TWiFiSyncMessages(TKeychain& vault, TWiFiSyncHost host);
    ~TWiFiSyncMessages();

    void HandleSyncMessage(ISyncConnection* connection, QByteArrayView text);
    // The session of the connection's host; empty before its "auth".
    QByteArray SessionOf(const ISyncConnection& connection) const;
    // Drops the held master password (the window closes).
    void ForgetPassword() { m_password.reset(); }
    int Announced() const { return m_announced; }
    int Handled() const { return m_handled; }

  private:
    struct TSession
    {
        QByteArray Id;
        TProfile Profile;
        TLmKeyPair Master;
        TLmKeyPair Overview;
    };

    std::unique_ptr<TJSONObject> NewReply(const TSession& session, int request) const;
    void Send(ISyncConnection& connection, int request, QByteArrayView text);
    void SendReply(ISyncConnection& connection, int request, const TJSONObject& reply);
    // False (the error sent) when the request names another profile.
    bool CheckProfile(ISyncConnection& connection, const TSession& session, const TJSONObject& request);
    void Auth(ISyncConnection& connection);
    void Handshake(ISyncConnection& connection, TSession& session);
    // Asks until a password opens the vault; false when none is given or the phone went away.
    bool AskVaultPassword(ISyncConnection& connection);
    bool OpensVault(const ISecureStringW& password);
    void BeginSync(ISyncConnection& connection, TSession& session);
    void Sync(ISyncConnection& connection, TSession& session, const TJSONObject& request);
    void BeginSyncAttachments(ISyncConnection& connection, TSession& session);
    void SyncAttachments(ISyncConnection& connection, TSession& session, const TJSONObject& request);
    void EndSync(ISyncConnection& connection, TSession& session);

    void TakeInFolders(TSession& session, const TJSONObject& request, TJSONObject& updated);
    void TakeInItems(TSession& session, const TJSONObject& request, TJSONObject& updated);
    void AnswerFolders(TSession& session, const TJSONObject& request, TJSONArray& folders);
    void AnswerItems(TSession& session, const TJSONObject& request, TJSONArray& items);
    void TakeInAttachments(TSession& session, const TJSONObject& request, TJSONObject& updated);
    void AnswerAttachments(TSession& session, const TJSONObject& request, TJSONArray& attachments);
    // The vault's key of the item for an lmvault vault, else (or when missing) a fresh one.
    void ItemKeyFor(const QByteArray& uuid, TLmKeyPair& key);
    bool IsLmVault();
    void Announce(qsizetype count);
    void Handle();
    void GoIdle();
    void LostConnection();

    TKeychain& m_vault;
    TWiFiSyncHost m_host;
    QHash<QString, std::shared_ptr<TSession>> m_sessions;
    ISecureStringW m_password;
    int m_announced = 0;
    int m_handled = 0;
};

// Each folder before its sub-folders, starting at those without a (known) parent.
QList<QByteArray> FoldersDepthFirst(const TLmOverviews& folders);

} // namespace lm
