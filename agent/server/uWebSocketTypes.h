// What the agent's WebSocket code shares: log and clock callbacks, opcodes and the limits a
// peer is held to.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>

namespace lm {

// A log line with its level: 0 information, 1 warning, 2 error.
using TWsLog = std::function<void(const QString& text, int level)>;
// Milliseconds on a clock that only moves forwards.
using TWsClock = std::function<qint64()>;
TWsClock SteadyWsClock();

enum TWsLogLevel : int {
    wsInfo = 0,
    wsWarning = 1,
    wsError = 2,
};

enum TWsOpcode : std::uint8_t {
    wsContinuation = 0,
    wsText = 1,
    wsBinary = 2,
    wsClose = 8,
    wsPing = 9,
    wsPong = 10,
};

// Close codes of RFC 6455 section 7.4.1.
constexpr std::uint16_t kWsCloseNormal = 1000;
constexpr std::uint16_t kWsCloseProtocolError = 1002;
constexpr std::uint16_t kWsCloseTooBig = 1009;

// A message larger than this ends the connection: a peer may not make the agent hold more.
constexpr qint64 kWsMaxMessage = 16 * 1024 * 1024;
// What the unfinished messages of all connections together may hold.
constexpr qint64 kWsMaxHeld = 64 * 1024 * 1024;
// A control frame's payload (RFC 6455 section 5.5).
constexpr quint64 kWsMaxControl = 125;
// Connections served at once; more are turned away at the accept.
constexpr int kWsMaxConnections = 256;
// A connection that is not paired is dropped after this long without a byte.
constexpr int kWsUnpairedIdleSeconds = 60;
// The handshake must be whole this many seconds after the connection is accepted; an
// unfinished frame may wait this many seconds for its remaining bytes.
constexpr int kWsHandshakeSeconds = 10;
constexpr int kWsFrameSeconds = 20;
// After the agent closes a connection, the peer has this long to finish before it is cut off.
constexpr qint64 kWsClosingMs = 5000;

// The bytes of unfinished messages held over the connections of one server, and the most they may
// hold; shared by the server's readers.
struct TWsBudget
{
    qint64 held = 0;
    qint64 limit = kWsMaxHeld;
};

// Whole seconds passed, as the time-outs count them.
inline qint64 WsWholeSeconds(qint64 fromMs, qint64 toMs)
{
    return (toMs - fromMs) / 1000;
}

// Zeroes and empties a buffer of frame or message bytes: they may hold page contents and
// passwords. A buffer shared with another copy is only emptied.
void WipeWsBytes(QByteArray& bytes);

} // namespace lm
