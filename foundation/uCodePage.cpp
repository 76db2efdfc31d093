/*
 * Reads stored bytes as text by trying strict UTF-8 first and falling back to Windows-1252, and
 * turns wide text back into Windows-1252. The string functions work unit by unit through the two
 * character functions, which share one table for the range where the code page departs from
 * Latin-1.
 */
#include "foundation/uCodePage.h"

#include "platform/components/CryptCodec.h"

#include <QStringDecoder>

#include <array>

namespace lm {

namespace {

// 0x80..0x9F of Windows-1252; the five unassigned bytes map to themselves, as Windows does.
constexpr std::array<char16_t, 32> kHigh = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                            0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                            0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                            0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

} // namespace

bool IsValidUtf8(QByteArrayView bytes)
{
    return IsStrictUtf8(bytes);
}

char16_t AnsiCharToWide(unsigned char c)
{
    // Byte 0x80 takes entry 0 and gives U+20AC; 0xE9 lies outside the table and keeps its value as
    // U+00E9.
    return (c >= 0x80 && c <= 0x9F) ? kHigh[c - 0x80] : char16_t(c);
}

QString AnsiToWide(QByteArrayView bytes)
{
    QString out(bytes.size(), Qt::Uninitialized);
    auto* d = reinterpret_cast<char16_t*>(out.data());
    for (qsizetype i = 0; i < bytes.size(); ++i)
        d[i] = AnsiCharToWide(static_cast<unsigned char>(bytes[i]));
    return out;
}

char WideCharToAnsi(char16_t u)
{
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF))
        return char(u);
    // Searching the same table backwards lets the unassigned bytes round-trip too: U+0081 sits at
    // index 1 and returns to 0x81.
    for (int k = 0; k < 32; ++k)
        if (kHigh[k] == u)
            return char(0x80 + k);
    return '?';
}

QByteArray WideToAnsi(QStringView text)
{
    QByteArray out(text.size(), Qt::Uninitialized);
    // Works per UTF-16 unit, so a character stored as a surrogate pair becomes two question marks.
    for (qsizetype i = 0; i < text.size(); ++i)
        out[i] = WideCharToAnsi(text[i].unicode());
    return out;
}

QString Utf8OrAnsiToWide(QByteArrayView bytes)
{
    // The choice covers the whole text: one malformed sequence makes every byte Windows-1252.
    if (!IsValidUtf8(bytes))
        return AnsiToWide(bytes);
    // QString::fromUtf8 drops a leading byte-order mark; here it is a character of the text.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

} // namespace lm
