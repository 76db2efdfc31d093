/*
 * Builds outgoing frames as byte arrays; it keeps no state and sends nothing itself. Both Frame
 * overloads put Header before the payload, and the masked path XORs the payload with four bytes,
 * either given or freshly drawn. TWebSocketFrameReader uses these methods for its pongs and close
 * frames.
 */
#include "agent/server/uWebSocketFrameWriter.h"

#include "foundation/uRandom.h"

#include <QtEndian>

namespace lm {

QByteArray TWebSocketFrameWriter::Header(std::uint8_t opcode, bool fin, quint64 length, const TMask* mask)
{
    QByteArray header;
    // The longest header has 14 bytes: 2 fixed, 8 of length and 4 of mask.
    header.reserve(14);
    header += char((fin ? 0x80 : 0) | (opcode & 0x0F));
    const char maskBit = mask ? char(0x80) : char(0);
    // The shortest form that fits is used: 125 sits in the second byte, 126 is written as 126 0x00
    // 0x7E, and 65536 takes the eight-byte form.
    if (length < 126) {
        header += char(maskBit | char(length));
    } else if (length < 65536) {
        header += char(maskBit | 126);
        char bytes[2];
        qToBigEndian(quint16(length), bytes);
        header.append(bytes, 2);
    } else {
        header += char(maskBit | 127);
        char bytes[8];
        qToBigEndian(length, bytes);
        header.append(bytes, 8);
    }
    if (mask)
        header.append(reinterpret_cast<const char*>(mask->data()), 4);
    return header;
}

QByteArray TWebSocketFrameWriter::Frame(std::uint8_t opcode, QByteArrayView payload, bool fin, bool masked)
{
    if (!masked) {
        QByteArray frame = Header(opcode, fin, quint64(payload.size()));
        frame.append(payload);
        return frame;
    }
    TMask mask;
    FillCryptoRandom(mask.data(), qsizetype(mask.size()));
    // Passing a TMask selects the other overload, so this is not a recursion.
    return Frame(opcode, payload, fin, mask);
}

QByteArray TWebSocketFrameWriter::Frame(std::uint8_t opcode, QByteArrayView payload, bool fin,
                                        const TMask& mask)
{
    QByteArray frame = Header(opcode, fin, quint64(payload.size()), &mask);
    // The XOR must begin behind the header, which is sent as it is.
    const qsizetype start = frame.size();
    frame.append(payload);
    char* data = frame.data() + start;
    for (qsizetype i = 0; i < payload.size(); ++i)
        data[i] = char(data[i] ^ char(mask[size_t(i % 4)]));
    return frame;
}

QByteArray TWebSocketFrameWriter::CloseFrame(std::uint16_t code)
{
    char bytes[2];
    // 1000 becomes 0x03 0xE8.
    qToBigEndian(code, bytes);
    return Frame(wsClose, QByteArrayView(bytes, 2));
}

QByteArray TWebSocketFrameWriter::HixieFrame(QByteArrayView text)
{
    QByteArray frame;
    frame.reserve(text.size() + 2);
    frame += '\0';
    // The text is not escaped, so it must not contain 0xFF; UTF-8 never does.
    frame.append(text);
    frame += char(0xFF);
    return frame;
}

QByteArray TWebSocketFrameWriter::HixieCloseFrame()
{
    // The length is given because the second byte is zero and would otherwise end the string.
    return QByteArray("\xFF\x00", 2);
}

} // namespace lm
