// What the protocol code sees of a browser connection and of the agent it belongs to. The
// WebSocket connection and the pipe connection both offer ILmConnection; every agent offers
// ILmAgent, which is all the pairing code reaches the agent through.
#pragma once

#include "agent/server/uLmCapabilities.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <deque>
#include <memory>
#include <optional>

namespace lm {

class TLmMessage;

// Authorisation states of a connection; they only grow within one connection.
constexpr quint8 asNone = 0;
constexpr quint8 asRegistered = 1;
constexpr quint8 asAuthorised = 2;

// What one connection has taken of sealed messages: the tags of the latest ones, and the last
// counter a message carried. A replayed envelope repeats its tag (every seal draws a new IV);
// a message out of order carries a counter not above the last.
class TReplayGuard
{
  public:
    static constexpr qsizetype kRemembered = 8192;
    // False for a tag taken before or a counter not above the last one; else both are taken.
    bool Take(const QByteArray& tag, std::optional<qint64> counter)
    {
        if (tag.isEmpty() || m_tags.contains(tag) || (counter && m_last && *counter <= *m_last))
            return false;
        if (counter)
            m_last = counter;
        m_tags.insert(tag);
        m_order.push_back(tag);
        if (qsizetype(m_order.size()) > kRemembered) {
            m_tags.remove(m_order.front());
            m_order.pop_front();
        }
        return true;
    }

  private:
    QSet<QByteArray> m_tags;
    std::deque<QByteArray> m_order;
    std::optional<qint64> m_last;
};

// What a connection keeps of the session keys its sealed messages use, in the form the auth
// method that made them reads.
class TKeptKeys
{
  public:
    virtual ~TKeptKeys() = default;
};

class ILmConnection
{
  public:
    virtual ~ILmConnection() = default;
    // From "extId" of the hello message.
    virtual QString ExtId() const = 0;
    virtual void SetExtId(const QString& id) = 0;
    // From the handshake.
    virtual QString Origin() const = 0;
    virtual QObject* ConnectionObject() = 0;
    virtual TAuthInfo& AuthInfo() = 0;
    virtual TCapabilities& Capabilities() = 0;
    virtual QString Code() const = 0;
    virtual void SetCode(const QString& code) = 0;
    virtual quint8 AuthState() const = 0;
    virtual void SetAuthState(quint8 state) = 0;
    virtual int MessageNumber() const = 0;
    virtual void SetMessageNumber(int number) = 0;
    // Ends the connection without a close frame.
    virtual void Drop() = 0;
    // The peer has hung up or been dropped: nothing more is sent, shown or stored for it.
    virtual bool Gone() const { return false; }
    // The sealed messages taken so far; nullptr where nothing is kept.
    virtual TReplayGuard* Replays() { return nullptr; }
    // Where the session keys are kept between its messages; nullptr where nothing is kept.
    virtual std::unique_ptr<TKeptKeys>* KeptKeys() { return nullptr; }
};

// A connection that may go while a window or menu runs its own event loop: null once its object
// is destroyed or its peer has gone. Its object outlives the message being handled, so a handler
// checks this after each window and never touches a connection it answers null for.
class TConnectionRef
{
  public:
    TConnectionRef() = default;
    explicit TConnectionRef(ILmConnection* connection)
        : m_object(connection ? connection->ConnectionObject() : nullptr), m_connection(connection)
    {
    }
    ILmConnection* Get() const { return m_object && !m_connection->Gone() ? m_connection : nullptr; }

  private:
    QPointer<QObject> m_object;
    ILmConnection* m_connection = nullptr;
};

class ILmAgent
{
  public:
    virtual ~ILmAgent() = default;
    virtual TLmMessage NewMessage() = 0;
    virtual void SendMessageObject(ILmConnection& connection, const QString& action, TLmMessage& message) = 0;
};

} // namespace lm
