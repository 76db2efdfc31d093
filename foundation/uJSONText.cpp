/*
 * Turns UTF-16 text into JSON string literals and UTF-8, and valid UTF-8 back into UTF-16, through
 * raw pointers. The writing functions do not check for room: the caller provides it, for example
 * through TJSONTextOutput::Reserve, passes the write position and goes on from the end they
 * return. WriteQuoted lets WritePlainBlocks copy runs of plain ASCII and handles whatever stops a
 * run unit by unit, through kEscapes or WriteUtf8Char. QuotedSize walks the same cases without
 * writing, so a change to one must be made in the other.
 */
#include "foundation/uJSONText.h"

#include "foundation/uSecureString.h"

#include <algorithm>
#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lm {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Per ASCII code unit: 0 when written as it is, else the letter after the backslash
// ('u' for the \u00XX form).
constexpr std::array<char, 128> MakeEscapes()
{
    std::array<char, 128> t{};
    for (int c = 0; c < 0x20; ++c)
        t[c] = 'u';
    // The short escapes replace the 'u' that the loop gave their slots, so they must follow it; 7F
    // hex keeps 0.
    t['\b'] = 'b';
    t['\t'] = 't';
    t['\n'] = 'n';
    t['\f'] = 'f';
    t['\r'] = 'r';
    t['"'] = '"';
    t['\\'] = '\\';
    return t;
}
constexpr std::array<char, 128> kEscapes = MakeEscapes();

bool IsHighSurrogate(char16_t u)
{
    return u >= 0xD800 && u <= 0xDBFF;
}

bool IsLowSurrogate(char16_t u)
{
    return u >= 0xDC00 && u <= 0xDFFF;
}

#if defined(__SSE2__)
// The units at `p` (sixteen, or eight with the other eight zero) as bytes, and a mask with a bit
// for each that is not written as it is. Packing saturates every unit from 80 hex to a byte
// from 80 hex, or to zero for the units from 8000 hex, so both fail the test as the controls do.
int PackPlain(__m128i lo, __m128i hi, __m128i& bytes)
{
    bytes = _mm_packus_epi16(lo, hi);
    // The comparison is signed: bytes from 80 hex count as negative and so fall below 20 hex along
    // with the controls.
    const __m128i special = _mm_or_si128(
        _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20)),
        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))));
    return _mm_movemask_epi8(special);
}

__m128i Load(const char16_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
#endif

// Copies code units from 20 to 7F hex, but the quote and the backslash, sixteen or eight at a
// time. It may store up to sixteen bytes past what it keeps, which the units still to come
// always cover: each of them is written as one byte or more.
void WritePlainBlocks(char*& out, const char16_t*& p, const char16_t* end)
{
#if defined(__SSE2__)
    __m128i bytes;
    while (end - p >= 16) {
        const int mask = PackPlain(Load(p), Load(p + 8), bytes);
        // The whole block is stored, but `out` moves only past its plain part. For a block that
        // begins with ab" the lowest mask bit is 2, so two bytes are kept and the escape later
        // overwrites the quote's byte.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
        const int plain = mask ? __builtin_ctz(unsigned(mask)) : 16;
        out += plain;
        p += plain;
        if (plain < 16)
            return;
    }
    if (end - p >= 8) {
        // The zero units that fill the upper half test as controls, so their bits are masked off.
        const int mask = PackPlain(Load(p), _mm_setzero_si128(), bytes) & 0xFF;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
        const int plain = mask ? __builtin_ctz(unsigned(mask)) : 8;
        out += plain;
        p += plain;
    }
#else
    (void)out, (void)p, (void)end;
#endif
}

// The number of leading units, in blocks of sixteen or eight, that are written as they are.
qsizetype PlainBlockUnits(const char16_t* p, const char16_t* end)
{
    const char16_t* const start = p;
#if defined(__SSE2__)
    __m128i bytes;
    while (end - p >= 16) {
        const int mask = PackPlain(Load(p), Load(p + 8), bytes);
        if (mask)
            return p - start + __builtin_ctz(unsigned(mask));
        p += 16;
    }
    if (end - p >= 8) {
        const int mask = PackPlain(Load(p), _mm_setzero_si128(), bytes) & 0xFF;
        return p - start + (mask ? __builtin_ctz(unsigned(mask)) : 8);
    }
#else
    (void)end;
#endif
    // Fewer than eight units are left, or there is no SSE2; the caller takes the rest one by one.
    return p - start;
}

} // namespace

TJSONTextOutput::TJSONTextOutput() : m_text(256, Qt::Uninitialized), m_end(m_text.data() + m_text.size()) {}

char* TJSONTextOutput::Grow(char* pos, qsizetype count)
{
    const qsizetype used = pos - m_text.data();
    // Doubling keeps the copies few, while a large request gets just what it needs: with 256 bytes
    // full and 600 wanted the block becomes 856 bytes, not 512.
    QByteArray larger(std::max(2 * m_text.size(), used + count), Qt::Uninitialized);
    std::memcpy(larger.data(), m_text.constData(), size_t(used));
    // This must come before the swap, while m_text is still the old block.
    SecureRelease(m_text.data(), size_t(used));
    m_text.swap(larger);
    m_end = m_text.data() + m_text.size();
    return m_text.data() + used;
}

QByteArray TJSONTextOutput::Take(char* end)
{
    m_text.truncate(end - m_text.data());
    QByteArray text;
    text.swap(m_text);
    // The block now belongs to the result, so nothing more can be reserved or written through this
    // object.
    m_end = nullptr;
    return text;
}

qsizetype QuotedSize(QStringView text)
{
    const char16_t* p = text.utf16();
    const char16_t* const end = p + text.size();
    // Starts with the two quotes. The text a"é gives 2 + 1 + 2 + 2 = 7.
    qsizetype size = 2;
    while (p < end) {
        const qsizetype plain = PlainBlockUnits(p, end);
        size += plain;
        p += plain;
        if (p == end)
            break;
        const char16_t u = *p++;
        if (u < 0x80) {
            const char e = kEscapes[u];
            size += e == 0 ? 1 : e == 'u' ? 6 : 2;
        } else if (u < 0x800) {
            size += 2;
        } else if (IsHighSurrogate(u) && p < end && IsLowSurrogate(*p)) {
            ++p;
            size += 4;
        } else {
            // A lone surrogate counts here too, since the U+FFFD written for it also takes three
            // bytes.
            size += 3;
        }
    }
    return size;
}

char* WriteUtf8Char(char* out, const char16_t*& p, const char16_t* end)
{
    const char16_t u = *p++;
    if (u < 0x800) {
        *out++ = char(0xC0 | (u >> 6));
        *out++ = char(0x80 | (u & 0x3F));
        return out;
    }
    char32_t cp = u;
    if (IsHighSurrogate(u) && p < end && IsLowSurrogate(*p)) {
        // D83D DE00 gives 10000 + (3D << 10) + 200 = 1F600 hex, written as F0 9F 98 80.
        cp = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(*p++) - 0xDC00);
        *out++ = char(0xF0 | (cp >> 18));
        *out++ = char(0x80 | ((cp >> 12) & 0x3F));
        *out++ = char(0x80 | ((cp >> 6) & 0x3F));
        *out++ = char(0x80 | (cp & 0x3F));
        return out;
    }
    // Reached by a high surrogate at the end or before another unit, and by a low one that no high
    // one precedes.
    if (u >= 0xD800 && u <= 0xDFFF)
        cp = 0xFFFD;
    *out++ = char(0xE0 | (cp >> 12));
    *out++ = char(0x80 | ((cp >> 6) & 0x3F));
    *out++ = char(0x80 | (cp & 0x3F));
    return out;
}

char* WriteQuoted(char* out, QStringView text)
{
    const char16_t* p = text.utf16();
    const char16_t* const end = p + text.size();
    *out++ = '"';
    while (p < end) {
        // May copy nothing, as with fewer than eight units left; the code below then takes one
        // character, so each round moves on.
        WritePlainBlocks(out, p, end);
        if (p == end)
            break;
        const char16_t u = *p;
        if (u >= 0x80) {
            out = WriteUtf8Char(out, p, end);
            continue;
        }
        ++p;
        const char e = kEscapes[u];
        if (e == 0) {
            *out++ = char(u);
        } else if (e != 'u') {
            *out++ = '\\';
            *out++ = e;
        } else {
            out = WriteLiteral(out, "\\u00");
            *out++ = kHex[u >> 4];
            *out++ = kHex[u & 0xF];
        }
    }
    *out++ = '"';
    return out;
}

qsizetype DecodeValidUtf8(QByteArrayView bytes, char16_t* out)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = p + bytes.size();
    char16_t* const start = out;
    while (p < end) {
        // The lead byte alone decides how many bytes are read after it, with no check against
        // `end`, so a cut-off sequence must never get here.
        const unsigned char c = *p++;
        if (c < 0x80) {
            *out++ = c;
        } else if (c < 0xE0) {
            *out++ = char16_t(((c & 0x1F) << 6) | (p[0] & 0x3F));
            p += 1;
        } else if (c < 0xF0) {
            *out++ = char16_t(((c & 0x0F) << 12) | ((p[0] & 0x3F) << 6) | (p[1] & 0x3F));
            p += 2;
        } else {
            // F0 9F 98 80 gives 1F600 hex and then the pair D83D DE00. Four bytes make two units,
            // so the output never has more units than the input has bytes.
            const char32_t cp = (char32_t(c & 0x07) << 18) | (char32_t(p[0] & 0x3F) << 12) |
                                (char32_t(p[1] & 0x3F) << 6) | char32_t(p[2] & 0x3F);
            *out++ = char16_t(0xD800 + ((cp - 0x10000) >> 10));
            *out++ = char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
            p += 3;
        }
    }
    return out - start;
}

char* WriteUtf8(char* out, QStringView text)
{
    const char16_t* p = text.utf16();
    const char16_t* const end = p + text.size();
    while (p < end) {
        if (*p < 0x80)
            *out++ = char(*p++);
        else
            out = WriteUtf8Char(out, p, end);
    }
    return out;
}

QByteArray ToUtf8(QStringView text)
{
    // Three bytes a unit is enough: a surrogate pair takes four bytes for its two units.
    QByteArray out(text.size() * 3, Qt::Uninitialized);
    out.truncate(WriteUtf8(out.data(), text) - out.data());
    return out;
}

bool Utf16EqualsUtf8(QStringView text, QByteArrayView bytes)
{
    const char16_t* p = text.utf16();
    const char16_t* const end = p + text.size();
    const char* b = bytes.data();
    const char* const bEnd = b + bytes.size();
    while (p < end) {
        if (*p < 0x80) {
            if (b == bEnd || *b != char(*p))
                return false;
            ++p;
            ++b;
            continue;
        }
        char utf8[4];
        // Encodes one character at a time into a small buffer, so a lone surrogate equals the
        // bytes EF BF BD, just as ToUtf8 writes it.
        const qsizetype n = WriteUtf8Char(utf8, p, end) - utf8;
        if (bEnd - b < n || std::memcmp(b, utf8, size_t(n)) != 0)
            return false;
        b += n;
    }
    // Bytes left over mean that the text is only a prefix of them.
    return b == bEnd;
}

} // namespace lm
