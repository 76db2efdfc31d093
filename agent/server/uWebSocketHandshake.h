// The server side of the two WebSocket handshakes, RFC 6455 and the older hixie-76, as a
// pure parser over the bytes received so far and the answer it makes.
#pragma once

#include "agent/server/uWebSocketTypes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>

namespace lm {

struct TWebSocketRequest
{
    // 0 hixie-76; 1 RFC 6455 told by a "Sec-WebSocket-Key:" line; 2 RFC 6455 told by a
    // "User-Agent:" line in third place.
    enum TMode : int {
        wsHixie76 = 0,
        wsRfc6455 = 1,
        wsRfc6455UserAgent = 2,
    };

    QString host;
    QString origin;
    // The request path without its leading "/".
    QString resource;
    int mode = wsHixie76;
    QByteArray key;
    QByteArray key1;
    QByteArray key2;
    // The 8 bytes after a hixie-76 header.
    QByteArray key3;
};

enum class THandshakeState {
    // More bytes are needed before the request can be judged.
    Incomplete,
    Complete,
    Failed,
};

struct THandshakeResult
{
    THandshakeState state = THandshakeState::Incomplete;
    // Bytes of the request; what follows them is already frame data.
    qsizetype consumed = 0;
    QByteArray answer;
    TWebSocketRequest request;
};

class TWebSocketHandshake
{
  public:
    // A request is not looked at before this many bytes have come.
    static constexpr qsizetype kMinRequest = 215;
    // A header block that has not ended by this many bytes fails.
    static constexpr qsizetype kMaxRequest = 64 * 1024;

    // Judges the request in `data`. An incomplete request logs nothing, so the caller may
    // ask again with more bytes; a complete or failed one logs every line it read.
    static THandshakeResult Parse(QByteArrayView data, const TWsLog& log);

    // base64 of SHA-1 over the trimmed key and the RFC 6455 GUID.
    static QByteArray AcceptKey(QByteArrayView key);
    // A hixie-76 key's digits divided by its blanks; nothing when it has no blank or the
    // number does not fit 32 bits.
    static std::optional<std::uint32_t> HixieKeyNumber(QByteArrayView key);
    // The raw MD5 of both key numbers (4 bytes big-endian each) and key 3.
    static QByteArray HixieDigest(std::uint32_t number1, std::uint32_t number2, QByteArrayView key3);
    // The answer to a parsed request; EWebSocketHandshakeException for unusable hixie keys.
    static QByteArray Answer(const TWebSocketRequest& request);
};

} // namespace lm
