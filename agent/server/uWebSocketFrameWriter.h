// Frames as the server writes them: RFC 6455 frames (never masked by the server; masked ones
// are for peers in tests) and hixie-76 0x00 ... 0xFF text frames.
#pragma once

#include "agent/server/uWebSocketTypes.h"

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <cstdint>

namespace lm {

class TWebSocketFrameWriter
{
  public:
    using TMask = std::array<std::uint8_t, 4>;

    // The header: FIN and opcode, then the length in 7 bits, 7+16 bits or 7+64 bits, then
    // the mask when one is given.
    static QByteArray Header(std::uint8_t opcode, bool fin, quint64 length, const TMask* mask = nullptr);
    // A whole frame; a masked one gets a random mask and its payload XOR-ed with it.
    static QByteArray Frame(std::uint8_t opcode, QByteArrayView payload, bool fin = true,
                            bool masked = false);
    static QByteArray Frame(std::uint8_t opcode, QByteArrayView payload, bool fin, const TMask& mask);
    // A close frame with the status code in network byte order.
    static QByteArray CloseFrame(std::uint16_t code);
    static QByteArray HixieFrame(QByteArrayView text);
    // What a hixie-76 peer is sent when the connection is closed.
    static QByteArray HixieCloseFrame();
};

} // namespace lm
