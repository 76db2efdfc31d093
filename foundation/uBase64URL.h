// Base64url text (the URL- and file-name-safe alphabet, no padding) and copies between byte
// arrays and byte strings.
#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <vector>

namespace lm {

QByteArray BytesToRawString(const std::vector<quint8>& bytes);
std::vector<quint8> RawStringToBytes(QByteArrayView text);

// A-Z, a-z, 0-9, "-" and "_", four characters for every three bytes and the remainder in two
// or three; no "=" and no line breaks.
QByteArray Base64UrlEncode(QByteArrayView bytes);
QByteArray Base64UrlEncode(const std::vector<quint8>& bytes);

} // namespace lm
