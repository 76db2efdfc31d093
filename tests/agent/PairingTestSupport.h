// A scripted connection and agent for the pairing tests: the connection keeps what the
// protocol sets on it, the agent keeps every message it was asked to send.
#pragma once

#include "agent/app/uAgentUi.h"
#include "agent/server/uLmConnection.h"
#include "agent/server/uLmMessage.h"
#include "foundation/uJSONParser.h"

#include <QList>
#include <QRect>

#include <functional>

#include <memory>

namespace lm::test {

// Surrounds the pairing with in-memory doubles, so a test can run it without a socket or a screen.
// The connection stores what is set on it, the agent turns each outgoing message into a TSent, and
// the user interface notes what it was asked to show and gives a preset answer. Tests set the
// answer beforehand and read the public fields afterwards.
class TScriptedConnection final : public QObject, public ILmConnection
{
  public:
    explicit TScriptedConnection(QString origin) : m_origin(std::move(origin)) {}
    QString ExtId() const override { return m_extId; }
    void SetExtId(const QString& id) override { m_extId = id; }
    QString Origin() const override { return m_origin; }
    // A plain QObject, so a qobject_cast to the real socket connection gives null here.
    QObject* ConnectionObject() override { return this; }
    TAuthInfo& AuthInfo() override { return m_info; }
    TCapabilities& Capabilities() override { return m_caps; }
    QString Code() const override { return m_code; }
    void SetCode(const QString& code) override { m_code = code; }
    quint8 AuthState() const override { return m_state; }
    void SetAuthState(quint8 state) override { m_state = state; }
    int MessageNumber() const override { return m_number; }
    void SetMessageNumber(int number) override { m_number = number; }
    // Only noted; the connection stays usable, so a test can still inspect its state.
    void Drop() override { dropped = true; }
    // Hands out the owning pointer itself, so the caller can fill, replace or take the keys; what
    // remains goes with the connection.
    std::unique_ptr<TKeptKeys>* KeptKeys() override { return &m_keptKeys; }

    bool dropped = false;

  private:
    QString m_origin;
    QString m_extId;
    QString m_code;
    TAuthInfo m_info;
    TCapabilities m_caps;
    quint8 m_state = 0;
    int m_number = 0;
    std::unique_ptr<TKeptKeys> m_keptKeys;
};

struct TSent
{
    QString action;
    QByteArray text;
    // Parses the text anew on each call. A missing payload or unreadable text gives an empty
    // object, not null, so Member needs no check.
    std::unique_ptr<TJSONObject> Payload() const
    {
        const std::unique_ptr<TJSONObject> root = ParseJSONObject(text);
        std::unique_ptr<TJSONObject> payload;
        if (!root || !GetJSONObject(root.get(), "payload", payload))
            return std::make_unique<TJSONObject>();
        return payload;
    }
    QByteArray Member(QByteArrayView name) const { return ReadJSONString(Payload().get(), name); }
};

class TRecordingAgent final : public ILmAgent
{
  public:
    TLmMessage NewMessage() override { return TLmMessage(4); }
    void SendMessageObject(ILmConnection&, const QString& action, TLmMessage& message) override
    {
        // The action must be set before the text is taken, or the record would lack it. Unlike
        // TTestAgent, this adds no number and leaves the connection's counter alone.
        message.SetString("action", action.toUtf8());
        sent.append({action, message.Text()});
    }
    QList<TSent> sent;
};

class TScriptedUi final : public IAgentUi
{
  public:
    bool AuthorizePairing(const QString& browserName, const QString& code, const QRect& over) override
    {
        shownCodes.append(code);
        shownBrowser = browserName;
        // Runs with the code and browser already recorded but before the answer is read, so the
        // hook can use the code or change the answer. shownOver still holds the previous window's
        // place at that moment.
        if (during)
            during();
        shownOver = over;
        return answer;
    }
    void ShowExtensionOutOfDate(const QString&, const QRect& over) override
    {
        ++outOfDate;
        shownOver = over;
    }
    void ShowInvalidSignature(const QString&, const QRect&, quintptr owner) override
    {
        ++invalidSignature;
        invalidSignatureOwner = owner;
    }

    bool answer = true;
    // Runs while the pairing window shows.
    std::function<void()> during;
    QStringList shownCodes;
    QString shownBrowser;
    // The browser window the last window was placed over.
    QRect shownOver;
    int outOfDate = 0;
    int invalidSignature = 0;
    quintptr invalidSignatureOwner = 0;
};

inline std::unique_ptr<TJSONObject> Payload(QByteArrayView json)
{
    // May be null for text that does not parse, unlike TSent::Payload.
    return ParseJSONObject(json);
}

} // namespace lm::test
