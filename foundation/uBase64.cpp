/*
 * Converts between bytes and base64 text in groups of three bytes and four characters. The
 * functions ending in To write into a buffer that the caller has sized with Base64EncodedSize or
 * Base64DecodedCapacity; the others allocate it themselves and build on them. Decoding stops at
 * the first bad character, by which time part of the output may already be written.
 */
#include "foundation/uBase64.h"

#include <array>

namespace lm {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of kAlphabet, with -1 for every other byte. "=" is also -1, so padding must be
// recognised before the lookup.
constexpr std::array<int, 256> MakeDecodeTable()
{
    std::array<int, 256> t{};
    for (auto& v : t)
        v = -1;
    for (int i = 0; i < 64; ++i)
        t[static_cast<unsigned char>(kAlphabet[i])] = i;
    return t;
}

constexpr auto kDecode = MakeDecodeTable();

} // namespace

qsizetype Base64EncodedSize(qsizetype byteCount)
{
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    return (byteCount + 2) / 3 * 4;
}

qsizetype Base64DecodedCapacity(qsizetype textSize)
{
    return textSize / 4 * 3;
}

void Base64EncodeTo(char* out, QByteArrayView bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    for (; i + 3 <= n; i += 3) {
        // The bytes 1, 2, 3 make 0x010203, which splits into 0, 16, 8, 3 and gives "AQID".
        const unsigned v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
        *out++ = kAlphabet[(v >> 18) & 63];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = kAlphabet[(v >> 6) & 63];
        *out++ = kAlphabet[v & 63];
    }
    if (n - i == 1) {
        const unsigned v = p[i] << 16;
        *out++ = kAlphabet[(v >> 18) & 63];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = '=';
        *out++ = '=';
    } else if (n - i == 2) {
        const unsigned v = (p[i] << 16) | (p[i + 1] << 8);
        *out++ = kAlphabet[(v >> 18) & 63];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = kAlphabet[(v >> 6) & 63];
        *out++ = '=';
    }
}

qsizetype Base64DecodeTo(char* out, QByteArrayView text)
{
    const qsizetype n = text.size();
    // Empty text passes and decodes to 0 bytes.
    if (n % 4 != 0)
        return -1;
    qsizetype written = 0;
    for (qsizetype i = 0; i < n; i += 4) {
        const bool last = i + 4 == n;
        int d[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // Padding counts only in the last two places of the last group; elsewhere "=" fails in
            // the table.
            if (c == '=' && last && k >= 2) {
                d[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0)
                return -1; // data after padding
            d[k] = kDecode[static_cast<unsigned char>(c)];
            if (d[k] < 0)
                return -1;
        }
        const unsigned v = (d[0] << 18) | (d[1] << 12) | (d[2] << 6) | d[3];
        out[written++] = char(v >> 16);
        // Each "=" drops one byte: "AQ==" writes only the byte 1.
        if (pad < 2)
            out[written++] = char(v >> 8);
        if (pad < 1)
            out[written++] = char(v);
    }
    return written;
}

QByteArray Base64Encode(QByteArrayView bytes)
{
    QByteArray out(Base64EncodedSize(bytes.size()), Qt::Uninitialized);
    Base64EncodeTo(out.data(), bytes);
    return out;
}

std::optional<QByteArray> Base64DecodeStrict(QByteArrayView text)
{
    QByteArray out(Base64DecodedCapacity(text.size()), Qt::Uninitialized);
    const qsizetype n = Base64DecodeTo(out.data(), text);
    if (n < 0)
        return std::nullopt;
    out.truncate(n);
    return out;
}

QByteArray Base64Decode(QByteArrayView text)
{
    // An empty result can mean empty text or damaged text; use Base64DecodeStrict to tell them
    // apart.
    return Base64DecodeStrict(text).value_or(QByteArray());
}

} // namespace lm
