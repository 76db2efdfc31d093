// The rest of a stream as wide text, after its byte-order mark: UTF-16 in either byte order,
// UTF-8, or the Windows-1252 code page when there is no mark.
#pragma once

#include <QByteArrayView>
#include <QIODevice>
#include <QString>

namespace lm {

enum TByteOrderKind { bomNone = 0, bomUtf16LE = 1, bomUtf16BE = 2, bomUtf8 = 3 };

// The mark at the device's position. The device is left after a mark, else where it was.
TByteOrderKind DetectByteOrderMark(QIODevice& stream);

// Swaps the two bytes of each of `count` code units in place.
void SwapByteOrder16(char16_t* units, qsizetype count);

// Strict UTF-8 decoding: empty for bytes that are not well-formed UTF-8.
QString UTF8ToWide(QByteArrayView bytes);

// The rest of the device decoded by its mark (with `detect`), or as UTF-16 little-endian
// (without). `kind` receives the kind assumed.
QString ReadStreamText(QIODevice& stream, bool detect, TByteOrderKind* kind = nullptr);

} // namespace lm
