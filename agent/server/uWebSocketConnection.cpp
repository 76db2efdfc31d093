/*
 * Carries one client from handshake through frames to its close. Incoming bytes gather in one
 * input buffer; the handshake parser takes its part first, then the frame reader takes the rest
 * and hands whole messages to the handler. A handler may run an event loop, so flags for
 * processing, pause, closing and gone keep reading from being entered twice and put off deletion
 * until the handler is back. Closing has two stages: DisconnectClient starts it with a deadline,
 * and OnSocketGone ends it and tells the server.
 */
#include "agent/server/uWebSocketConnection.h"

#include "agent/server/uWebSocketFrameWriter.h"
#include "foundation/uSecureString.h"

#include <QTcpSocket>

namespace lm {

TWebSocketConnection::TWebSocketConnection(QTcpSocket* socket, TWsClock clock, QObject* parent)
    : QObject(parent), m_clock(clock ? std::move(clock) : SteadyWsClock()), m_client(socket)
{
    m_handshakeStart = m_clock();
    m_lastHeard = *m_handshakeStart;
    if (!socket)
        return;
    socket->setParent(this);
    connect(socket, &QTcpSocket::readyRead, this, &TWebSocketConnection::DataAvailable);
    connect(socket, &QTcpSocket::disconnected, this, &TWebSocketConnection::OnSocketGone);
    connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        // The peer closing its side is an ordinary end and is not logged.
        if (error != QAbstractSocket::RemoteHostClosedError && m_client.Socket())
            Log(QStringLiteral("ESocketException: %1").arg(m_client.Socket()->errorString()), wsError);
    });
}

TWebSocketConnection::~TWebSocketConnection()
{
    WipeWsBytes(m_input);
}

void TWebSocketConnection::Log(const QString& text, int level) const
{
    if (m_log)
        m_log(text, level);
}

// Runs from the socket's signal and from queued calls. A call that comes while a message is
// handled returns at once; the loop below picks up its bytes when the handler is done.
void TWebSocketConnection::DataAvailable()
{
    if (m_processing || m_pause > 0 || m_gone)
        return;
    m_processing = true;
    do {
        if (Disconnecting()) {
            // Read, so the kernel does not reset the connection over unread bytes, and drop.
            m_client.ReadAvailable(m_input);
            WipeWsBytes(m_input);
            break;
        }
        const auto state = m_client.State();
        if (state != QAbstractSocket::ConnectedState && state != QAbstractSocket::ListeningState) {
            Log(QStringLiteral("Client.State: %1").arg(int(state)), wsWarning);
            break;
        }
        // Input left over from a pause is worked on even when the socket has nothing new.
        if (m_client.BytesAvailable() == 0 && m_input.isEmpty())
            break;
        if (m_client.BytesAvailable() > 0)
            m_lastHeard = m_clock();
        m_client.ReadAvailable(m_input);
        Process();
    } while (m_pause == 0 && !m_gone && m_client.BytesAvailable() > 0);
    m_processing = false;
    // No byte count equals -1, so the first look for a close frame in the next run is always made.
    m_lookedAt = -1;
    // Release was called while a message was handled and left the deletion to this point.
    if (m_released) {
        deleteLater();
        return;
    }
    TellIfWaiting();
}

void TWebSocketConnection::Release()
{
    m_released = true;
    if (!m_processing)
        deleteLater();
}

// Decides whether the server's timer must keep running. A paired peer needs it only while closing
// or in the middle of a frame.
bool TWebSocketConnection::WaitsOnClock() const
{
    if (m_gone)
        return false;
    // An unpaired peer is timed for its silence too.
    if (m_closingStart || m_closeSentAt || !m_handshakeComplete || m_authState != asAuthorised)
        return true;
    return m_reader && m_reader->Status() != TWebSocketFrameReader::TStatus::Closed && m_reader->MidFrame();
}

void TWebSocketConnection::TellIfWaiting()
{
    if (WaitsOnClock())
        emit Waiting();
}

void TWebSocketConnection::Process()
{
    if (!m_handshakeComplete)
        ReadHandshake();
    // Frames can arrive together with the end of the handshake; they are read in the same pass,
    // since no further event may come for them.
    if (m_handshakeComplete && !m_input.isEmpty())
        ReadFrames();
}

void TWebSocketConnection::ReadHandshake()
{
    THandshakeResult result = TWebSocketHandshake::Parse(m_input, m_log);
    if (result.state == THandshakeState::Failed) {
        WipeWsBytes(m_input);
        DisconnectClient();
        return;
    }
    if (result.state == THandshakeState::Incomplete) {
        Log(QStringLiteral("Handshake not complete (rcvd: %1). Waiting for the next event.")
                .arg(m_input.size()),
            wsInfo);
        // A client that sends its request in small pieces is measured against the limit at each
        // piece too, not only at the timer's next tick.
        CheckTimeouts();
        return;
    }
    m_handshakeStart.reset();
    m_request = std::move(result.request);
    m_client.Send(result.answer);
    m_handshakeComplete = true;
    const bool hixie = m_request.mode == TWebSocketRequest::wsHixie76;
    TWebSocketFrameReader::TEvents events;
    events.log = m_log;
    events.send = [this](const QByteArray& bytes) { m_client.Send(bytes); };
    // The reader belongs to this connection, so the captured pointer lives as long as the reader
    // does.
    events.message = [this](const QByteArray& text) {
        if (m_onMessage && m_handshakeComplete)
            m_onMessage(*this, text);
    };
    m_reader = std::make_unique<TWebSocketFrameReader>(hixie, std::move(events));
    m_reader->SetBudget(m_budget);
    // Drops the request from the input and keeps frame bytes that came behind it.
    KeepUnread(result.consumed);
}

void TWebSocketConnection::ReadFrames()
{
    // A message handler can pause or drop the connection during this call; the callback lets the
    // reader learn of it, and what it did not use stays in the input.
    const qsizetype used =
        m_reader->Feed(m_input, m_clock(), [this] { return m_pause > 0 || Disconnecting(); });
    KeepUnread(used);
    switch (m_reader->Status()) {
    case TWebSocketFrameReader::TStatus::Closed:
        WipeWsBytes(m_input);
        DisconnectClient();
        break;
    case TWebSocketFrameReader::TStatus::Closing:
        // Only the first sighting sets the time, so later bytes from the peer do not extend the
        // deadline.
        if (!m_closeSentAt)
            m_closeSentAt = m_clock();
        break;
    case TWebSocketFrameReader::TStatus::Open:
        break;
    }
}

void TWebSocketConnection::KeepUnread(qsizetype used)
{
    if (used <= 0)
        return;
    if (used >= m_input.size()) {
        WipeWsBytes(m_input);
        return;
    }
    // The rest is copied out before the old buffer is wiped: with 100 bytes held and 60 used, the
    // last 40 live on in a new buffer and all 100 old ones are cleared.
    QByteArray rest = m_input.sliced(used);
    WipeWsBytes(m_input);
    m_input = std::move(rest);
}

// Looks ahead for a close frame while a message is handled, as the normal reading stands still
// then. Once one is found the answer stays true.
bool TWebSocketConnection::PeerSentClose() const
{
    if (m_peerSentClose || !m_processing || !m_reader || m_reader->MidFrame())
        return m_peerSentClose;
    QTcpSocket* socket = m_client.Socket();
    const qint64 waiting = socket ? socket->bytesAvailable() : 0;
    const QByteArrayView unread = m_reader->UnreadAfterMessage();
    // The same number of bytes as at the last look means nothing new has come, so repeated calls
    // to Gone do not copy and search again.
    if (waiting + unread.size() == m_lookedAt)
        return false;
    m_lookedAt = waiting + unread.size();
    QByteArray bytes = unread.toByteArray();
    // Peeking leaves the bytes in the socket, where DataAvailable reads them later in the usual
    // way.
    if (waiting > 0)
        bytes += socket->peek(waiting);
    m_peerSentClose =
        TWebSocketFrameReader::HasCloseFrame(bytes, m_request.mode == TWebSocketRequest::wsHixie76);
    WipeWsBytes(bytes);
    return m_peerSentClose;
}

// The order of the checks matters: closing comes before the pause, so a paused connection is still
// cut off when its close takes too long, while the other limits stand still during a pause.
void TWebSocketConnection::CheckTimeouts()
{
    if (m_gone)
        return;
    const qint64 now = m_clock();
    if (m_closingStart) {
        if (now - *m_closingStart > kWsClosingMs)
            m_client.Abort();
        return;
    }
    if (m_pause > 0)
        return;
    if (!m_handshakeComplete) {
        if (m_handshakeStart && WsWholeSeconds(*m_handshakeStart, now) > kWsHandshakeSeconds) {
            Log(QStringLiteral("Waited for more than %1 seconds. Disconnecting.").arg(kWsHandshakeSeconds),
                wsError);
            DisconnectClient();
        }
        return;
    }
    if (!m_reader)
        return;
    if (m_reader->Expired(now) || (m_closeSentAt && now - *m_closeSentAt > kWsClosingMs)) {
        DisconnectClient();
        return;
    }
    // A message being handled may show a window for as long as the user takes.
    if (m_authState != asAuthorised && !m_processing &&
        WsWholeSeconds(m_lastHeard, now) > kWsUnpairedIdleSeconds) {
        Log(QStringLiteral("Not paired and idle for more than %1 seconds. Disconnecting.")
                .arg(kWsUnpairedIdleSeconds),
            wsWarning);
        DisconnectClient();
    }
}

void TWebSocketConnection::DisconnectClient()
{
    if (m_gone || m_closingStart)
        return;
    // Set before the socket is told to close, since that may report the end at once. Later calls
    // return above, so the first deadline holds.
    m_closingStart = m_clock();
    if (m_reader && m_reader->Status() == TWebSocketFrameReader::TStatus::Open)
        m_reader->Close();
    m_client.Disconnect();
    // Makes the server start its timer, without which nothing would cut off a socket that does not
    // finish closing.
    TellIfWaiting();
}

void TWebSocketConnection::OnSocketGone()
{
    if (m_gone)
        return;
    m_gone = true;
    if (m_reader)
        m_reader->Close();
    // While a message is handled the reader still reads from the input; it is wiped after.
    if (!m_processing)
        WipeWsBytes(m_input);
    // The server answers with Release, which deletes only through the event loop, so this object
    // still exists when the signal returns.
    emit Disconnected(this);
}

// SendText passes true, so a lost client is also disconnected; SendClose passes false and leaves
// that to its caller.
bool TWebSocketConnection::CanSend(bool disconnectIfLost)
{
    if (!m_handshakeComplete) {
        Log(QStringLiteral("Handshake not completed"), wsWarning);
        return false;
    }
    if (!m_client.IsConnected() || Disconnecting()) {
        Log(QStringLiteral("%1 not connected. State: %2")
                .arg(QString::fromLatin1(TLmSocketClient::ClassName()))
                .arg(int(m_client.State())),
            wsWarning);
        if (disconnectIfLost)
            DisconnectClient();
        return false;
    }
    return true;
}

void TWebSocketConnection::SendText(QByteArrayView text)
{
    if (text.isEmpty() || !CanSend(true))
        return;
    if (m_request.mode == TWebSocketRequest::wsHixie76) {
        m_client.Send(TWebSocketFrameWriter::HixieFrame(text));
        return;
    }
    // Header and text go out as two sends, so the text need not be copied into a frame first.
    m_client.Send(TWebSocketFrameWriter::Header(wsText, true, quint64(text.size())));
    m_client.Send(text);
}

// The older protocol's close frame carries no status, so the code is dropped there. Sending a
// close does not end the socket; that takes DisconnectClient.
void TWebSocketConnection::SendClose(std::uint16_t code)
{
    if (!CanSend(false))
        return;
    if (m_request.mode == TWebSocketRequest::wsHixie76)
        m_client.Send(TWebSocketFrameWriter::HixieCloseFrame());
    else
        m_client.Send(TWebSocketFrameWriter::CloseFrame(code));
}

void TWebSocketConnection::Pause()
{
    if (++m_pause == 1)
        Log(QStringLiteral("Pause connection with %1").arg(PeerName()), wsInfo);
}

// Only the resume that brings the count to 0 acts, and one too many is ignored. Reading is queued,
// so no message is handled inside the caller of Resume.
void TWebSocketConnection::Resume()
{
    if (m_pause == 0)
        return;
    if (--m_pause > 0)
        return;
    Log(QStringLiteral("Resume connection with %1").arg(PeerName()), wsInfo);
    // The pause was the agent's doing: the peer's time starts again.
    const qint64 now = m_clock();
    // Empty once the handshake is complete, and then it must stay so.
    if (m_handshakeStart)
        m_handshakeStart = now;
    if (m_reader)
        m_reader->RestartWait(now);
    // Bytes that came meanwhile raise no new event.
    QMetaObject::invokeMethod(this, &TWebSocketConnection::DataAvailable, Qt::QueuedConnection);
}

} // namespace lm
