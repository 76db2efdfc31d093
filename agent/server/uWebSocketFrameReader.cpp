/*
 * Turns bytes that arrive in arbitrary pieces into whole text messages, answers pings and decides
 * when the connection must end. Feed loops over the input and passes it to ReadHixie, or by
 * m_phase to ReadHeader and ReadPayload; each answers how many bytes it used. StartFrame judges a
 * complete header and chooses whether the payload is kept or skipped, and EndFrame acts on the
 * complete frame. Deliver parks a finished message in m_ready, and Feed hands it over once its
 * bytes are counted. The status never moves back towards Open, and a change to the collected
 * message must be followed by Account to keep the shared budget right.
 */
#include "agent/server/uWebSocketFrameReader.h"

#include <QtEndian>

#include <algorithm>
#include <limits>
#include <utility>

namespace lm {

namespace {

bool IsControl(std::uint8_t opcode)
{
    // The top bit of the four-bit opcode marks control frames: 8 is close, 9 ping and 10 pong.
    return opcode >= 8;
}

bool IsAccepted(std::uint8_t opcode)
{
    // Binary frames and pongs are not accepted; StartFrame then skips their payload and the
    // connection stays up.
    return opcode == wsContinuation || opcode == wsText || opcode == wsClose || opcode == wsPing;
}

} // namespace

TWebSocketFrameReader::TWebSocketFrameReader(bool hixie, TEvents events)
    : m_hixie(hixie), m_events(std::move(events))
{
}

TWebSocketFrameReader::~TWebSocketFrameReader()
{
    // The wipes come before Account, which then finds an empty message and gives this reader's
    // share back to the budget. In the other order the shared count would keep those bytes after
    // the reader is gone.
    WipeWsBytes(m_info.message);
    WipeWsBytes(m_ready);
    WipeWsBytes(m_control);
    Account();
}

void TWebSocketFrameReader::Account()
{
    // Only the change since the last call is added, so repeated calls do no harm: a message that
    // grew from 100 to 250 bytes adds 150, and dropping it then subtracts 250.
    const qint64 held = m_info.message.size();
    if (m_budget)
        m_budget->held += held - m_accounted;
    m_accounted = held;
}

void TWebSocketFrameReader::Log(const QString& text, int level) const
{
    if (m_events.log)
        m_events.log(text, level);
}

bool TWebSocketFrameReader::MidFrame() const
{
    if (m_hixie)
        return m_inHixieFrame;
    // A single header byte already counts as being inside a frame, so a peer that sends one byte
    // and stops is timed as well.
    return m_phase != TPhase::Header || !m_header.isEmpty();
}

qsizetype TWebSocketFrameReader::Feed(QByteArrayView data, qint64 nowMs, const std::function<bool()>& stop)
{
    qsizetype pos = 0;
    // The loop moves on because each reading method uses at least one byte of a non-empty rest. A
    // change to those methods must keep that, or Feed would spin.
    while (pos < data.size() && m_status != TStatus::Closed) {
        const QByteArrayView rest = data.sliced(pos);
        if (m_hixie)
            pos += ReadHixie(rest);
        else if (m_phase == TPhase::Header)
            pos += ReadHeader(rest);
        else
            pos += ReadPayload(rest);
        if (!std::exchange(m_delivered, false))
            continue;
        // Called only now that pos covers the whole message, so the handler sees exactly the bytes
        // behind it. The handler may end the connection, hence the fresh look at the status before
        // stop is asked.
        HandOver(data.sliced(pos));
        if (stop && m_status != TStatus::Closed && stop())
            break;
    }
    // The message clock is set once, when a feed ends with a fragmented message still open; later
    // fragments do not push it back. A message whose fragments all come in one feed never starts
    // it.
    if (m_info.continued && !m_messageStart)
        m_messageStart = nowMs;
    if (m_status != TStatus::Closed)
        WaitIfUnfinished(nowMs);
    return pos;
}

void TWebSocketFrameReader::WaitIfUnfinished(qint64 nowMs)
{
    if (!MidFrame())
        return;
    // A split RFC 6455 header or a payload being skipped gets no log line here, but its wait is
    // timed below all the same.
    if (m_hixie)
        Log(QStringLiteral("Frame end not found. Waiting for the next event."), wsInfo);
    else if (m_phase == TPhase::Payload)
        Log(QStringLiteral("Frame end not found (len: %1; rcvd: %2). Waiting for the next event.")
                .arg(m_info.length)
                .arg(m_received),
            wsInfo);
    // The first unfinished feed starts the clock and later ones only check it, so a peer cannot
    // gain time by sending a frame byte by byte.
    if (!m_info.waitStart)
        m_info.waitStart = nowMs;
    else
        Expired(nowMs);
}

bool TWebSocketFrameReader::Expired(qint64 nowMs)
{
    // A closed connection answers false, so a time-out is reported once.
    if (m_status == TStatus::Closed)
        return false;
    const bool frameLate =
        MidFrame() && m_info.waitStart && WsWholeSeconds(*m_info.waitStart, nowMs) > kWsFrameSeconds;
    // This holds between frames too, when MidFrame is false: pausing after each complete fragment
    // buys no time.
    const bool messageLate = m_messageStart && WsWholeSeconds(*m_messageStart, nowMs) > kWsFrameSeconds;
    if (!frameLate && !messageLate)
        return false;
    Log(QStringLiteral("Waited for more than %1 seconds. Disconnecting.").arg(kWsFrameSeconds), wsError);
    // The count alone: the bytes carry page contents and passwords.
    const quint64 count = m_hixie ? quint64(m_info.message.size()) : quint64(m_header.size()) + m_received;
    Log(QStringLiteral("Received data: %1").arg(count), wsInfo);
    m_status = TStatus::Closed;
    return true;
}

void TWebSocketFrameReader::RestartWait(qint64 nowMs)
{
    // Only running clocks are moved. A start set while nothing is pending would be inherited by
    // the next unfinished frame and could expire it early.
    if (m_info.waitStart)
        m_info.waitStart = nowMs;
    if (m_messageStart)
        m_messageStart = nowMs;
}

qsizetype TWebSocketFrameReader::ReadHeader(QByteArrayView data)
{
    qsizetype used = 0;
    // The first two bytes are gathered alone, because the second one tells how long the header is.
    // They may come in separate feeds, so m_header keeps what has arrived.
    if (m_header.size() < 2) {
        used = std::min<qsizetype>(2 - m_header.size(), data.size());
        m_header += data.first(used);
        if (m_header.size() < 2)
            return used;
    }
    const auto second = std::uint8_t(m_header[1]);
    const qsizetype lengthBytes = (second & 0x7F) == 126 ? 2 : (second & 0x7F) == 127 ? 8 : 0;
    // A second byte of 0x85 (masked, length 5) needs 2 + 0 + 4 = 6 bytes; 0xFE (masked, code 126)
    // needs 2 + 2 + 4 = 8; 0xFF needs 14, the longest header.
    const qsizetype need = 2 + lengthBytes + ((second & 0x80) ? 4 : 0);
    const qsizetype take = std::min<qsizetype>(need - m_header.size(), data.size() - used);
    m_header += data.sliced(used, take);
    used += take;
    if (m_header.size() == need)
        StartFrame();
    return used;
}

void TWebSocketFrameReader::StartFrame()
{
    const auto* h = reinterpret_cast<const unsigned char*>(m_header.constData());
    m_fin = h[0] & 0x80;
    m_opcode = h[0] & 0x0F;
    Log(QStringLiteral("FIN: %1; RSV1: %2; RSV2: %3; RSV3: %4; Opcode: %5")
            .arg(int(m_fin))
            .arg((h[0] >> 6) & 1)
            .arg((h[0] >> 5) & 1)
            .arg((h[0] >> 4) & 1)
            .arg(m_opcode),
        wsInfo);
    const unsigned code = h[1] & 0x7F;
    qsizetype at = 2;
    // Codes up to 125 are the length itself; 126 and 127 announce a 16-bit or 64-bit length in
    // network byte order. After code 126 the bytes 0x01 0x2C give 300.
    quint64 length = code;
    if (code == 126) {
        length = qFromBigEndian<quint16>(h + at);
        at += 2;
    } else if (code == 127) {
        length = qFromBigEndian<quint64>(h + at);
        at += 8;
    }
    m_info.length = length;
    m_info.masked = h[1] & 0x80;
    if (m_info.masked)
        std::copy(h + at, h + at + 4, m_info.mask.begin());
    m_received = 0;
    m_phase = TPhase::Payload;

    if (!IsAccepted(m_opcode)) {
        // Refused, but read past, so that the next frame's header is found where it starts.
        Log(QStringLiteral("Invalid opcode: %1").arg(m_opcode), wsWarning);
        // A refused data frame with FIN clear marks its continuation frames for skipping. A
        // refused control frame, such as a pong between two fragments, must leave the flag alone.
        if (!IsControl(m_opcode))
            m_skipMessage = !m_fin;
        m_phase = TPhase::Skip;
    } else if (m_opcode == wsContinuation && m_skipMessage) {
        m_skipMessage = !m_fin;
        m_phase = TPhase::Skip;
    } else {
        Log(QStringLiteral("Hybi-10 Frame Length: %1. Masked: %2.").arg(length).arg(int(m_info.masked)),
            wsInfo);
        // The declared length is judged before a payload byte is stored. A control payload does
        // not join the message, so the held bytes do not count for it. Held is subtracted from the
        // limit and not added to the length, since a length near the 64-bit maximum would wrap
        // round to a small sum.
        const quint64 held = IsControl(m_opcode) ? 0 : quint64(m_info.message.size());
        if (IsControl(m_opcode) && length > kWsMaxControl) {
            m_phase = TPhase::Skip;
            CloseWith(kWsCloseProtocolError,
                      QStringLiteral("Control frame too long (%1 bytes). Closing with %2.")
                          .arg(length)
                          .arg(kWsCloseProtocolError));
        } else if (length > quint64(kWsMaxMessage) - held)
            TooBig(length > std::numeric_limits<quint64>::max() - held ? std::numeric_limits<quint64>::max()
                                                                       : held + length);
    }
    // An empty frame has no payload byte to bring Feed into ReadPayload. Without this an empty
    // ping would stay unanswered until more bytes came.
    if (length == 0)
        EndFrame();
}

void TWebSocketFrameReader::TooBig(quint64 size)
{
    // The rest of the payload is still read, but no longer stored, so the reader keeps its place
    // in the stream while it waits for the peer's close.
    m_phase = TPhase::Skip;
    WipeWsBytes(m_info.message);
    m_messageStart.reset();
    Account();
    CloseWith(kWsCloseTooBig,
              QStringLiteral("Message too big (%1 bytes). Closing with %2.").arg(size).arg(kWsCloseTooBig));
}

void TWebSocketFrameReader::CloseWith(std::uint16_t code, const QString& line)
{
    // Only the first reason sends a close frame; a later one finds the status changed and does
    // nothing.
    if (m_status != TStatus::Open)
        return;
    Log(line, wsWarning);
    if (m_events.send)
        m_events.send(TWebSocketFrameWriter::CloseFrame(code));
    m_status = TStatus::Closing;
}

qsizetype TWebSocketFrameReader::ReadPayload(QByteArrayView data)
{
    // The minimum is taken in 64 bits because the declared length of a skipped frame may not fit
    // qsizetype. The result does, being no larger than the data.
    const qsizetype take = qsizetype(std::min<quint64>(m_info.length - m_received, quint64(data.size())));
    if (m_phase == TPhase::Payload) {
        // Control frames may come between the fragments of a message, so their payload has its own
        // buffer.
        QByteArray& target = IsControl(m_opcode) ? m_control : m_info.message;
        const qsizetype start = target.size();
        target.append(data.first(take));
        if (m_info.masked) {
            char* bytes = target.data() + start;
            // The mask index follows the position in the frame, not in this piece: if 5 bytes came
            // earlier, the first new byte uses mask[1]. That is why m_received is raised only
            // after the loop.
            for (qsizetype i = 0; i < take; ++i)
                bytes[i] = char(bytes[i] ^ char(m_info.mask[size_t((m_received + quint64(i)) % 4)]));
        }
    }
    m_received += quint64(take);
    Account();
    // Checked before the frame is ended, so that a frame whose last bytes break the budget
    // finishes as skipped and is not delivered.
    if (OverBudget()) {
        m_phase = TPhase::Skip;
        CloseWith(kWsCloseTooBig, QStringLiteral("Unfinished messages hold %1 bytes. Closing with %2.")
                                      .arg(m_heldWhenDropped)
                                      .arg(kWsCloseTooBig));
    }
    if (m_received == m_info.length)
        EndFrame();
    return take;
}

bool TWebSocketFrameReader::OverBudget()
{
    // A reader with no collected bytes has nothing to give up, so it is not closed for what the
    // others hold.
    if (!m_budget || m_budget->held <= m_budget->limit || m_info.message.isEmpty())
        return false;
    // Over the bytes all connections may hold: this message goes, and its connection.
    m_heldWhenDropped = m_budget->held;
    // The total was noted before this, because Account lowers it and the callers log the figure
    // that broke the limit.
    WipeWsBytes(m_info.message);
    m_messageStart.reset();
    Account();
    return true;
}

bool TWebSocketFrameReader::EndFrame()
{
    // The phase is kept aside and the reader set back to expect a header first, so each way out
    // below leaves it ready for the next frame.
    const TPhase phase = m_phase;
    m_phase = TPhase::Header;
    m_header.clear();
    m_info.waitStart.reset();
    if (phase == TPhase::Skip)
        return true;
    if (m_opcode == wsClose) {
        // Two bytes are a bare status code in network byte order: 0x03 0xE8 is 1000.
        if (m_control.size() == 2)
            Log(QStringLiteral("WebSocket connection closed. Status code: %1")
                    .arg(qFromBigEndian<quint16>(m_control.constData())),
                wsInfo);
        else
            Log(QStringLiteral("WebSocket connection closed: %1").arg(QString::fromUtf8(m_control)), wsInfo);
        m_status = TStatus::Closed;
    } else if (m_opcode == wsPing) {
        // Once the close frame is sent, RFC 6455 allows no further frames, so a ping in Closing
        // gets no pong.
        if (m_status == TStatus::Open) {
            Log(QStringLiteral("Ping received. Sending pong: %1").arg(QString::fromUtf8(m_control)), wsInfo);
            if (m_events.send)
                m_events.send(TWebSocketFrameWriter::Frame(wsPong, m_control));
        }
    } else {
        m_info.continued = !m_fin;
        if (!m_fin)
            Log(QStringLiteral("Fragmented message received. Waiting for the next message."), wsInfo);
        else
            Deliver();
    }
    // ReadPayload appends to m_control, so it has to be empty before the next control frame.
    WipeWsBytes(m_control);
    return true;
}

void TWebSocketFrameReader::HandOver(QByteArrayView unread)
{
    // The view points into the caller's data and is good only during the call; it is cleared
    // afterwards so that no stale view stays behind.
    m_unread = unread;
    m_events.message(m_ready);
    m_unread = {};
    WipeWsBytes(m_ready);
}

void TWebSocketFrameReader::Deliver()
{
    // The handler is not called from here, because the reading method has not yet told Feed how
    // many bytes it used. In Closing, or without a handler, the message is simply wiped.
    if (m_status == TStatus::Open && m_events.message) {
        m_delivered = true;
        // Moving the bytes out leaves the collected message empty, so Account below releases them
        // from the budget before the handler runs.
        m_ready = std::exchange(m_info.message, {});
    }
    WipeWsBytes(m_info.message);
    m_messageStart.reset();
    Account();
    m_info.length = 0;
    m_info.masked = false;
    m_info.mask = {};
    m_info.waitStart.reset();
    m_info.continued = false;
}

void TWebSocketFrameReader::HixieClose()
{
    if (m_events.send)
        m_events.send(TWebSocketFrameWriter::HixieCloseFrame());
    // There is no Closing step here: the connection ends without waiting for the peer's close.
    m_status = TStatus::Closed;
}

qsizetype TWebSocketFrameReader::ReadHixie(QByteArrayView data)
{
    if (!m_inHixieFrame) {
        const char start = data[0];
        if (start == '\0') {
            m_inHixieFrame = true;
            return 1;
        }
        // The search starts at 1, as byte 0 is known not to be a frame start. For the bytes 'A'
        // 'B' 0x00 the answer is 2, and the next call begins at the 0x00.
        Log(QStringLiteral("Invalid frame start: ") + QChar(uchar(start)), wsWarning);
        // One line for the whole run of stray bytes up to the next frame start.
        const qsizetype next = data.indexOf('\0', 1);
        return next < 0 ? data.size() : next;
    }
    // The byte 0xFF cannot occur in UTF-8 text, so the first one ends the frame.
    const qsizetype end = data.indexOf(char(0xFF));
    const qsizetype take = end < 0 ? data.size() : end;
    // Tested before appending, so the stored message stays within the limit. The answer
    // data.size() throws the rest of the input away, since the connection is over.
    if (m_info.message.size() + take > kWsMaxMessage) {
        Log(QStringLiteral("Message too big (%1 bytes). Disconnecting.").arg(m_info.message.size() + take),
            wsWarning);
        WipeWsBytes(m_info.message);
        Account();
        HixieClose();
        return data.size();
    }
    m_info.message.append(data.first(take));
    Account();
    if (OverBudget()) {
        Log(QStringLiteral("Unfinished messages hold %1 bytes. Disconnecting.").arg(m_heldWhenDropped),
            wsWarning);
        HixieClose();
        return data.size();
    }
    if (end < 0)
        return take;
    while (!m_info.message.isEmpty() && (m_info.message.back() == '\r' || m_info.message.back() == '\n'))
        m_info.message.chop(1);
    m_inHixieFrame = false;
    Deliver();
    // The extra byte is the 0xFF end mark, which is used up but not stored.
    return take + 1;
}

bool TWebSocketFrameReader::HasCloseFrame(QByteArrayView bytes, bool hixie)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    const quint64 size = quint64(bytes.size());
    quint64 at = 0;
    while (at < size) {
        if (hixie) {
            // At a frame boundary 0xFF 0x00 is the close. In 00 'h' 'i' FF FF 00 the first FF ends
            // the text, the walk goes on at index 4, and the pair there answers true.
            if (b[at] == 0xFF)
                return at + 1 < size && b[at + 1] == 0x00;
            const qsizetype end = bytes.indexOf(char(0xFF), qsizetype(at));
            if (end < 0)
                return false;
            at = quint64(end) + 1;
            continue;
        }
        if (size - at < 2)
            return false;
        // The opcode decides before the length is looked at, so a close counts even if its payload
        // is still to come.
        if ((b[at] & 0x0F) == wsClose)
            return true;
        const unsigned code = b[at + 1] & 0x7F;
        const quint64 lengthBytes = code == 126 ? 2 : code == 127 ? 8 : 0;
        const quint64 head = 2 + lengthBytes + ((b[at + 1] & 0x80) ? 4 : 0);
        if (size - at < head)
            return false;
        quint64 length = code;
        if (code == 126)
            length = qFromBigEndian<quint16>(b + at + 2);
        else if (code == 127)
            length = qFromBigEndian<quint64>(b + at + 2);
        // Compared by subtraction, which the check on head above keeps from going below zero;
        // adding a huge declared length to the position could wrap. A frame that is cut short ends
        // the search.
        if (length > size - at - head)
            return false;
        at += head + length;
    }
    return false;
}

} // namespace lm
