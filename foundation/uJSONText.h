// Text primitives shared by the JSON writer, the parser and the member look-ups: the writer's
// string escapes and exact conversions between UTF-16 and UTF-8.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QStringView>

#include <cstring>

namespace lm {

// The most bytes WriteQuoted writes for `length` code units: six per unit (as for \u0001)
// and the two quotes.
constexpr qsizetype QuotedSizeBound(qsizetype length)
{
    return 6 * length + 2;
}

// Exactly what WriteQuoted writes for the text, quotes included.
qsizetype QuotedSize(QStringView text);

// The room the writer makes for a string: the bound for a short text, the exact size for a long
// one, so that a long text does not make the output several times its size.
inline qsizetype QuotedRoom(QStringView text)
{
    return text.size() <= 512 ? QuotedSizeBound(text.size()) : QuotedSize(text);
}

// The writer's growing output. A block it outgrows is zeroed before it is freed, since the text
// may hold secrets; the result is an ordinary text.
class TJSONTextOutput
{
  public:
    TJSONTextOutput();
    TJSONTextOutput(const TJSONTextOutput&) = delete;
    TJSONTextOutput& operator=(const TJSONTextOutput&) = delete;

    char* Begin() { return m_text.data(); }
    // Room for `count` more bytes at `pos`; returns where to write them, as the text may move.
    char* Reserve(char* pos, qsizetype count) { return m_end - pos >= count ? pos : Grow(pos, count); }
    // The text up to `end`.
    QByteArray Take(char* end);

  private:
    char* Grow(char* pos, qsizetype count);

    QByteArray m_text;
    char* m_end;
};

// Writes the text as a JSON string: \" \\ \b \t \n \f \r, \u00XX (upper-case digits) for the
// other code units below 20 hex, "/" and 20..7F hex as they are, UTF-8 from 80 hex on, and
// U+FFFD for a surrogate without its partner. Returns the end of what it wrote.
char* WriteQuoted(char* out, QStringView text);

template <size_t N> char* WriteLiteral(char* out, const char (&literal)[N])
{
    std::memcpy(out, literal, N - 1);
    return out + N - 1;
}

// Writes the UTF-8 form of the code unit at `p` (80 hex or above; with its partner when it is
// a surrogate pair, which also moves `p` past the partner) and returns the end.
char* WriteUtf8Char(char* out, const char16_t*& p, const char16_t* end);

// Decodes bytes that are known to be valid UTF-8 into `out`, which has room for one unit per
// byte; returns the number of units.
qsizetype DecodeValidUtf8(QByteArrayView bytes, char16_t* out);

// The UTF-8 form of the text, a lone surrogate as U+FFFD.
QByteArray ToUtf8(QStringView text);
// Writes that form at `out`, which has room for three bytes a unit; returns the end.
char* WriteUtf8(char* out, QStringView text);

// True when ToUtf8(text) equals `bytes`, without building it.
bool Utf16EqualsUtf8(QStringView text, QByteArrayView bytes);

} // namespace lm
