/*
 * Converts UTF-16 text to and from bytes in three character sets, and bytes to and from hex or
 * base64 text. The buffers can't grow, so each converter sizes its output before writing; those
 * whose result length depends on the input take the worst case and truncate afterwards. FromUtf8
 * and IsStrictUtf8 both walk their input through DecodeUtf8Char, so the check and the conversion
 * accept the same bytes. The functions share only constant tables, and a refused input drops its
 * half-filled buffer, which wipes itself.
 */
#include "platform/components/CryptCodec.h"

#include <array>

namespace lm {

namespace {

// 0x80..0x9F of Windows-1252; the five unassigned bytes map to themselves, as Windows does.
constexpr std::array<char16_t, 32> kAnsiHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

constexpr char kHexDigits[] = "0123456789ABCDEF";
// The position of a character is its 6-bit value; Base64Value computes the inverse by ranges, so
// the two must change together.
constexpr char kBase64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool EqualsNoCase(QStringView a, QStringView lower)
{
    return a.compare(lower, Qt::CaseInsensitive) == 0;
}

// Gives one byte for each code unit, which lets CryptTextToBytes size its buffer exactly. U+20AC
// is found at index 0 of kAnsiHigh and becomes 0x80; a surrogate pair becomes two "?".
char AnsiByte(char16_t c)
{
    // These ranges have the same numbers in Windows-1252 and need no table.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return char(c);
    for (size_t i = 0; i < kAnsiHigh.size(); ++i)
        if (kAnsiHigh[i] == c)
            return char(0x80 + i);
    return '?';
}

bool IsHigh(char16_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLow(char16_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

std::optional<TCryptBytes> ToUtf8(QStringView text)
{
    // Three bytes per code unit is the upper bound: a lone unit needs at most three, and a
    // surrogate pair needs four for its two units.
    TCryptBytes out(size_t(text.size()) * 3);
    auto* o = out.bytes();
    size_t n = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t cp = text[i].unicode();
        if (IsHigh(char16_t(cp))) {
            if (i + 1 >= text.size() || !IsLow(text[i + 1].unicode()))
                return std::nullopt;
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The increment steps over
            // the low half, which the next round would otherwise refuse as unpaired.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i].unicode() - 0xDC00);
        } else if (IsLow(char16_t(cp))) {
            // A low half met here has no high half before it, as a proper pair is consumed whole
            // above.
            return std::nullopt;
        }
        if (cp < 0x80) {
            o[n++] = (unsigned char)cp;
        } else if (cp < 0x800) {
            o[n++] = (unsigned char)(0xC0 | (cp >> 6));
            o[n++] = (unsigned char)(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            // U+20AC, for example, splits into 2, 0x02 and 0x2C and comes out as E2 82 AC.
            o[n++] = (unsigned char)(0xE0 | (cp >> 12));
            o[n++] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F));
            o[n++] = (unsigned char)(0x80 | (cp & 0x3F));
        } else {
            o[n++] = (unsigned char)(0xF0 | (cp >> 18));
            o[n++] = (unsigned char)(0x80 | ((cp >> 12) & 0x3F));
            o[n++] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F));
            o[n++] = (unsigned char)(0x80 | (cp & 0x3F));
        }
    }
    out.truncate(n);
    return out;
}

// The code point of the UTF-8 sequence at `i` and its length; a length of 0 when the sequence
// breaks the strict rules.
size_t DecodeUtf8Char(const unsigned char* p, size_t size, size_t i, char32_t& cp)
{
    const unsigned char c = p[i];
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    size_t len;
    // C0 and C1 could only start overlong forms of values below 0x80, so they fall through to the
    // refusal, as do stray continuation bytes and leads from F5 up, which would pass U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // Callers keep i below size, so the subtraction can't wrap, and the reads of p[i + k] below
    // stay inside the input.
    if (size - i < len)
        return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((p[i + k] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Two-byte forms need no test here, since a lead of C2 already gives at least 0x80. E0 80 AF
    // decodes to 0x2F, below 0x800, and is refused as overlong; ED A0 80 decodes to 0xD800, a
    // surrogate.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

std::optional<TCryptText> FromUtf8(QByteArrayView bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t size = size_t(bytes.size());
    // One unit per byte is enough, as a four-byte sequence makes two units and every shorter one
    // makes a single unit.
    TCryptText out(size);
    char16_t* o = out.data();
    size_t n = 0;
    for (size_t i = 0; i < size;) {
        char32_t cp;
        const size_t len = DecodeUtf8Char(p, size, i, cp);
        if (len == 0)
            return std::nullopt;
        if (cp >= 0x10000) {
            // The inverse of the pairing in ToUtf8: 0x1F600 less 0x10000 is 0xF600, whose upper
            // bits 0x3D and lower ten bits 0x200 give D83D DE00.
            o[n++] = char16_t(0xD800 + ((cp - 0x10000) >> 10));
            o[n++] = char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            o[n++] = char16_t(cp);
        }
        i += len;
    }
    out.truncate(n);
    return out;
}

// Also gives -1 for "=" and white space, which is how DecodeBase64 refuses line breaks and
// misplaced padding.
int Base64Value(char16_t c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

std::optional<TCryptBytes> DecodeHex(QStringView text)
{
    if (text.size() % 2 != 0)
        return std::nullopt;
    TCryptBytes out(size_t(text.size() / 2));
    for (size_t i = 0; i < out.size(); ++i) {
        const int hi = HexDigitValue(text[2 * i].unicode());
        const int lo = HexDigitValue(text[2 * i + 1].unicode());
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out.bytes()[i] = (unsigned char)(hi << 4 | lo);
    }
    return out;
}

std::optional<TCryptBytes> DecodeBase64(QStringView text)
{
    const size_t size = size_t(text.size());
    if (size % 4 != 0)
        return std::nullopt;
    size_t pad = 0;
    // At most two trailing "=" count as padding. In "A===" the second character is still read as a
    // digit and fails.
    if (size && text[size - 1] == u'=')
        pad = (size >= 2 && text[size - 2] == u'=') ? 2 : 1;
    TCryptBytes out(size / 4 * 3);
    auto* o = out.bytes();
    size_t n = 0;
    for (size_t i = 0; i < size; i += 4) {
        const bool last = i + 4 == size;
        const size_t digits = last ? 4 - pad : 4;
        unsigned group = 0;
        for (size_t k = 0; k < 4; ++k) {
            // Padding places add a zero digit, so that the group is 24 bits wide whatever the
            // padding and the shifts below hold.
            int v = 0;
            if (k < digits) {
                v = Base64Value(text[i + k].unicode());
                if (v < 0)
                    return std::nullopt;
            }
            group = group << 6 | unsigned(v);
        }
        // Bits below the last whole byte must be zero, so each byte string has one text.
        if ((digits == 2 && (group & 0xFFFF)) || (digits == 3 && (group & 0xFF)))
            return std::nullopt;
        // "TQ==" has the digits 19 and 16, making the group 0x4D0000 and the single byte 0x4D.
        // "TR==" would make 0x4D1000 and has been refused above.
        o[n++] = (unsigned char)(group >> 16);
        if (digits >= 3)
            o[n++] = (unsigned char)(group >> 8);
        if (digits == 4)
            o[n++] = (unsigned char)group;
    }
    out.truncate(n);
    return out;
}

TCryptText EncodeBase64(QByteArrayView bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t size = size_t(bytes.size());
    // Exact, so no truncation follows: 4 bytes make (4 + 2) / 3 = 2 groups, 8 characters.
    TCryptText out((size + 2) / 3 * 4);
    char16_t* o = out.data();
    for (size_t i = 0, n = 0; i < size; i += 3) {
        const size_t left = size - i;
        // Absent bytes count as zero, which leaves the spare low bits clear, as DecodeBase64
        // demands.
        const unsigned group = unsigned(p[i]) << 16 | (left > 1 ? unsigned(p[i + 1]) << 8 : 0u) |
                               (left > 2 ? unsigned(p[i + 2]) : 0u);
        o[n++] = kBase64Digits[group >> 18 & 63];
        o[n++] = kBase64Digits[group >> 12 & 63];
        o[n++] = left > 1 ? kBase64Digits[group >> 6 & 63] : '=';
        o[n++] = left > 2 ? kBase64Digits[group & 63] : '=';
    }
    return out;
}

} // namespace

bool IsStrictUtf8(QByteArrayView bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t size = size_t(bytes.size());
    char32_t cp;
    for (size_t i = 0; i < size;) {
        // Plain ASCII runs are the common case of vault texts.
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        const size_t len = DecodeUtf8Char(p, size, i, cp);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

std::optional<TCryptCharset> CryptCharsetFromName(QStringView name)
{
    if (EqualsNoCase(name, u"ansi"))
        return TCryptCharset::Ansi;
    if (EqualsNoCase(name, u"unicode"))
        return TCryptCharset::Unicode;
    if (EqualsNoCase(name, u"utf-8") || EqualsNoCase(name, u"utf8"))
        return TCryptCharset::Utf8;
    return std::nullopt;
}

QString CryptCharsetName(TCryptCharset charset)
{
    switch (charset) {
    case TCryptCharset::Ansi:
        return QStringLiteral("ansi");
    case TCryptCharset::Unicode:
        return QStringLiteral("unicode");
    case TCryptCharset::Utf8:
        break;
    }
    return QStringLiteral("utf-8");
}

std::optional<TCryptEncoding> CryptEncodingFromName(QStringView name)
{
    if (EqualsNoCase(name, u"hex"))
        return TCryptEncoding::Hex;
    if (EqualsNoCase(name, u"base64"))
        return TCryptEncoding::Base64;
    return std::nullopt;
}

QString CryptEncodingName(TCryptEncoding encoding)
{
    return encoding == TCryptEncoding::Hex ? QStringLiteral("hex") : QStringLiteral("base64");
}

std::optional<TCryptBytes> CryptTextToBytes(QStringView text, TCryptCharset charset)
{
    switch (charset) {
    case TCryptCharset::Ansi: {
        TCryptBytes out(size_t(text.size()));
        for (qsizetype i = 0; i < text.size(); ++i)
            out.data()[i] = AnsiByte(text[i].unicode());
        return out;
    }
    case TCryptCharset::Unicode: {
        TCryptBytes out(size_t(text.size()) * 2);
        for (qsizetype i = 0; i < text.size(); ++i) {
            // Units are copied without a look at surrogates, so an unpaired one passes here though
            // UTF-8 refuses it. The low byte goes first: U+20AC becomes AC 20.
            const char16_t c = text[i].unicode();
            out.bytes()[2 * i] = (unsigned char)(c & 0xFF);
            out.bytes()[2 * i + 1] = (unsigned char)(c >> 8);
        }
        return out;
    }
    case TCryptCharset::Utf8:
        break;
    }
    return ToUtf8(text);
}

std::optional<TCryptText> CryptBytesToText(QByteArrayView bytes, TCryptCharset charset)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    switch (charset) {
    case TCryptCharset::Ansi: {
        TCryptText out(size_t(bytes.size()));
        for (qsizetype i = 0; i < bytes.size(); ++i)
            out.data()[i] = (p[i] >= 0x80 && p[i] <= 0x9F) ? kAnsiHigh[p[i] - 0x80] : char16_t(p[i]);
        return out;
    }
    case TCryptCharset::Unicode: {
        if (bytes.size() % 2 != 0)
            return std::nullopt;
        TCryptText out(size_t(bytes.size() / 2));
        for (size_t i = 0; i < out.size(); ++i)
            out.data()[i] = char16_t(p[2 * i] | p[2 * i + 1] << 8);
        return out;
    }
    case TCryptCharset::Utf8:
        break;
    }
    return FromUtf8(bytes);
}

TCryptText CryptEncode(QByteArrayView bytes, TCryptEncoding encoding)
{
    if (encoding == TCryptEncoding::Base64)
        return EncodeBase64(bytes);
    TCryptText out(size_t(bytes.size()) * 2);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // Without the unsigned cast a byte from 0x80 up could be negative, and the shift would
        // index before the digit table.
        const auto b = static_cast<unsigned char>(bytes[i]);
        out.data()[2 * i] = kHexDigits[b >> 4];
        out.data()[2 * i + 1] = kHexDigits[b & 15];
    }
    return out;
}

// Empty text decodes to an empty buffer, not to nothing, so callers must test the optional itself
// to detect a failure.
std::optional<TCryptBytes> CryptDecode(QStringView text, TCryptEncoding encoding)
{
    return encoding == TCryptEncoding::Hex ? DecodeHex(text) : DecodeBase64(text);
}

} // namespace lm
