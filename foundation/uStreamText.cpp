/*
 * Turns the rest of a device into text: a leading mark is consumed and picks the decoder, then
 * everything after it is read at once and decoded. Detection moves the device's position, so it
 * has to come before the read.
 */
#include "foundation/uStreamText.h"

#include "foundation/uCodePage.h"

#include <cstring>

namespace lm {

namespace {

bool StartsWith(QIODevice& stream, QByteArrayView mark)
{
    // A mismatch seeks back to here, so the next mark is tested from the same position.
    const qint64 start = stream.pos();
    if (stream.size() - start < mark.size())
        return false;
    if (stream.read(mark.size()) == mark)
        return true;
    stream.seek(start);
    return false;
}

QString Utf16Text(const QByteArray& bytes, bool bigEndian)
{
    // An odd last byte is dropped: 5 bytes give 2 units.
    const qsizetype units = bytes.size() / 2;
    QString text(units, Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    std::memcpy(out, bytes.constData(), size_t(units) * 2);
    if (bigEndian != (QSysInfo::ByteOrder == QSysInfo::BigEndian))
        SwapByteOrder16(out, units);
    return text;
}

} // namespace

TByteOrderKind DetectByteOrderMark(QIODevice& stream)
{
    if (StartsWith(stream, "\xFF\xFE"))
        return bomUtf16LE;
    if (StartsWith(stream, "\xFE\xFF"))
        return bomUtf16BE;
    if (StartsWith(stream, "\xEF\xBB\xBF"))
        return bomUtf8;
    return bomNone;
}

// For 0x4100 the shifts give 0x410041, and the cast keeps the low 16 bits, 0x0041.
void SwapByteOrder16(char16_t* units, qsizetype count)
{
    // Every unit, zeros included: a zero in the middle of a text must not leave the rest
    // in the wrong order.
    for (qsizetype i = 0; i < count; ++i)
        units[i] = char16_t((units[i] << 8) | (units[i] >> 8));
}

QString UTF8ToWide(QByteArrayView bytes)
{
    return IsValidUtf8(bytes) ? QString::fromUtf8(bytes) : QString();
}

QString ReadStreamText(QIODevice& stream, bool detect, TByteOrderKind* kind)
{
    // Without detection nothing is skipped, so a leading FF FE stays in the text as U+FEFF.
    const TByteOrderKind found = detect ? DetectByteOrderMark(stream) : bomUtf16LE;
    if (kind)
        *kind = found;
    const QByteArray bytes = stream.readAll();
    switch (found) {
    case bomUtf16LE:
    case bomUtf16BE:
        return Utf16Text(bytes, found == bomUtf16BE);
    case bomUtf8:
        return UTF8ToWide(bytes);
    case bomNone:
        break;
    }
    return AnsiToWide(bytes);
}

} // namespace lm
