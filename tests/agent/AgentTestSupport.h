// A small agent over the base for the tests: it checks each message, runs the pairing, and
// answers a sealed "echo" and a "whoami" that records who owns the peer's end.
#pragma once

#include "agent/app/uLog.h"
#include "agent/server/uLmAgent.h"
#include "agent/server/uLmPairing.h"
#include "foundation/uJSONParser.h"
#include "tests/agent/WsTestSupport.h"

#include <QProcess>

namespace lm::test {

// Lets a message through to the pairing only after the connection check, and answers its own two
// actions only when the pairing leaves the message alone and the connection is authorised. Replies
// go out through SendMessageObject, which stamps the action and a running number kept on the
// connection. The pairing reaches back into the agent through the callbacks made in Host. Tests
// read the public fields afterwards.
class TTestAgent final : public TLmCustomAgent
{
  public:
    TTestAgent(TAgentEnvironment environment, IAgentUi* ui, TGetVaultEvent getVault = {})
        : TLmCustomAgent(std::move(getVault), nullptr, std::move(environment)), m_pairing(Host(ui))
    {
    }

    void HandleMessage(TWebSocketConnection& connection, const QByteArray& text) override
    {
        // The check comes before parsing, so a refused connection's text is not looked at, only
        // counted.
        if (!CheckAccepted(CheckConnection(connection))) {
            ++refusedMessages;
            return;
        }
        const std::unique_ptr<TJSONObject> root = ParseJSONObject(text);
        const QByteArray action = ReadJSONString(root.get(), "action");
        const TJSONObject* payload = ReadJSONObject(root.get(), "payload");
        // The pairing must come before the state check, as a connection still pairing is not yet
        // authorised.
        if (m_pairing.Handle(connection, action, payload) || connection.AuthState() != asAuthorised)
            return;
        if (action == "echo") {
            const TLmCustomAuth* method =
                TAuthClassList::Instance().ByAlgName(ReadJSONString(payload, "alg"));
            // An unknown algorithm and a text that does not open both end without a reply.
            // Otherwise the same method seals the answer: "hi" comes back as "agent saw: hi".
            const std::optional<QByteArray> plain = method ? method->Open(connection, payload) : std::nullopt;
            if (!plain)
                return;
            TLmMessage reply = NewMessage();
            reply.SetPayload(method->Seal(connection, "agent saw: " + *plain));
            SendMessageObject(connection, "echo", reply);
        } else if (action == "whoami") {
            const QTcpSocket* socket = connection.Client().Socket();
            // The peer's port goes first because, seen from the peer's process, that is the local
            // port.
            ownerPid = PidOfTcpPort(socket->peerPort(), socket->localPort());
            QProcess ss;
            // The source-port filter picks the peer's end of the connection, a second opinion to
            // hold against ownerPid. If ss does not finish in ten seconds, ssOutput keeps its
            // former value.
            ss.start("ss", {"-tnpH", QStringLiteral("sport = :%1").arg(socket->peerPort())});
            if (ss.waitForFinished(10000))
                ssOutput = ss.readAllStandardOutput();
            SendMessage(connection, "whoami");
        }
    }
    void SetEnabled(bool on) override
    {
        // Port 0 asks the system for a free port, so test runs do not compete for a fixed one.
        Server()->SetPort(0);
        EXPECT_TRUE(Server()->SetActive(on));
    }
    quint8 BrowserKind(QStringView origin) override
    {
        return BrowserKindOfOrigin(origin, Environment().origins);
    }
    int ProtocolVersion() override { return 4; }
    bool CanPressEnter() override { return true; }
    void SendMessage(ILmConnection& connection, const QString& action) override
    {
        TLmMessage message = NewMessage();
        SendMessageObject(connection, action, message);
    }
    void SendMessageObject(ILmConnection& connection, const QString& action, TLmMessage& message) override
    {
        message.SetString("action", action.toUtf8());
        // The number is used first and advanced after: a connection at 5 sends 5 and is left at 6,
        // even if the cast below finds no socket.
        message.SetInteger("number", connection.MessageNumber());
        connection.SetMessageNumber(connection.MessageNumber() + 1);
        if (auto* socket = qobject_cast<TWebSocketConnection*>(connection.ConnectionObject()))
            socket->SendText(message.Text());
    }

    int refusedMessages = 0;
    DWORD ownerPid = 0;
    QByteArray ssOutput;
    int modalDepth = 0;

  private:
    TPairingHost Host(IAgentUi* ui)
    {
        TPairingHost host;
        host.agent = this;
        host.ui = ui;
        host.beginModal = [this] { BeginModal(); };
        host.endModal = [this] { EndModal(); };
        host.browserName = [this](ILmConnection& c) {
            return BrowserName(qobject_cast<TWebSocketConnection*>(c.ConnectionObject()));
        };
        return host;
    }

    TLmPairing m_pairing;
};

// Every line of the agent's log while it lives.
struct TAgentLog
{
    QStringList lines;
    TAgentLog()
    {
        // The sink captures this object, so the destructor has to reset the log, or later lines
        // would be written to a dead list.
        TLmLog::Reset();
        TLmLog::SetSink([this](const QString& line) { lines.append(line); });
    }
    ~TAgentLog() { TLmLog::Reset(); }
    bool Mentions(const QString& part) const
    {
        return std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(part); });
    }
};

} // namespace lm::test
