// The character sets and byte encodings the crypto component speaks ("ansi", "unicode",
// "utf-8"; "hex", "base64"), converting into wiped buffers. Decoding is strict.
#pragma once

#include "platform/components/CryptBuffer.h"

#include <QString>

#include <optional>

namespace lm {

enum class TCryptCharset { Ansi, Unicode, Utf8 };
enum class TCryptEncoding { Hex, Base64 };

// Names compare without regard to ASCII case; "utf8" is taken for "utf-8".
std::optional<TCryptCharset> CryptCharsetFromName(QStringView name);
QString CryptCharsetName(TCryptCharset charset);
std::optional<TCryptEncoding> CryptEncodingFromName(QStringView name);
QString CryptEncodingName(TCryptEncoding encoding);

// The text's bytes in the character set: Windows-1252 ("?" for what it lacks), UTF-16LE or
// UTF-8. Nothing for UTF-8 of a text with an unpaired surrogate.
std::optional<TCryptBytes> CryptTextToBytes(QStringView text, TCryptCharset charset);

// The bytes read in the character set. Nothing for UTF-16LE of an odd byte count or for
// malformed UTF-8.
std::optional<TCryptText> CryptBytesToText(QByteArrayView bytes, TCryptCharset charset);

// The value of a hex digit of either case; -1 for any other character.
constexpr int HexDigitValue(char32_t c)
{
    if (c >= '0' && c <= '9')
        return int(c - '0');
    if (c >= 'A' && c <= 'F')
        return int(c - 'A' + 10);
    if (c >= 'a' && c <= 'f')
        return int(c - 'a' + 10);
    return -1;
}

// The bytes are UTF-8 by the strict rules the decoder keeps: no overlong forms, no encoded
// surrogates, nothing above U+10FFFF, nothing cut short.
bool IsStrictUtf8(QByteArrayView bytes);

// Upper-case hex, or base64 without line breaks.
TCryptText CryptEncode(QByteArrayView bytes, TCryptEncoding encoding);

// Nothing unless the text is whole hex (either case, even length) or canonical base64.
std::optional<TCryptBytes> CryptDecode(QStringView text, TCryptEncoding encoding);

} // namespace lm
