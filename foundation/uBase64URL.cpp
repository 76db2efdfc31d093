/*
 * Copies between byte vectors and byte strings, and encodes bytes as unpadded base64url through
 * Qt.
 */
#include "foundation/uBase64URL.h"

namespace lm {

QByteArray BytesToRawString(const std::vector<quint8>& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

std::vector<quint8> RawStringToBytes(QByteArrayView text)
{
    const auto* data = reinterpret_cast<const quint8*>(text.data());
    return std::vector<quint8>(data, data + text.size());
}

QByteArray Base64UrlEncode(QByteArrayView bytes)
{
    // fromRawData wraps the caller's bytes without copying them; they need to live only until
    // toBase64 has built its own result.
    return QByteArray::fromRawData(bytes.data(), bytes.size())
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray Base64UrlEncode(const std::vector<quint8>& bytes)
{
    return Base64UrlEncode(
        QByteArrayView(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
}

} // namespace lm
