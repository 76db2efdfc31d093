// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks) with strict decoding:
// damaged text fails instead of decoding to shorter or altered bytes.
#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace lm {

qsizetype Base64EncodedSize(qsizetype byteCount);
// Largest number of bytes that `text` can decode to.
qsizetype Base64DecodedCapacity(qsizetype textSize);

// Writes the encoding of `bytes` to `out` (room for Base64EncodedSize bytes).
void Base64EncodeTo(char* out, QByteArrayView bytes);

// Decodes `text` into `out` (room for Base64DecodedCapacity bytes); returns the number of
// bytes written, or -1 when the text is not whole, unbroken base64.
qsizetype Base64DecodeTo(char* out, QByteArrayView text);

QByteArray Base64Encode(QByteArrayView bytes);

// The decoded bytes; nothing when the text has a character outside the alphabet, misplaced
// padding or an incomplete last group.
std::optional<QByteArray> Base64DecodeStrict(QByteArrayView text);

// As Base64DecodeStrict, with an empty result on failure.
QByteArray Base64Decode(QByteArrayView text);

} // namespace lm
