// Strict UTF-8 checks and the Windows-1252 ("ANSI") code page that stored texts fall back to.
#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace lm {

// True when the bytes are well-formed UTF-8: no overlong forms, no encoded surrogates,
// nothing above U+10FFFF, no truncated sequence.
bool IsValidUtf8(QByteArrayView bytes);

// The UTF-16 code unit of one Windows-1252 byte.
char16_t AnsiCharToWide(unsigned char c);

// Windows-1252 bytes to wide text; every byte maps to one code unit.
QString AnsiToWide(QByteArrayView bytes);

// Wide text to Windows-1252; characters outside the code page become "?".
QByteArray WideToAnsi(QStringView text);
char WideCharToAnsi(char16_t u);

// UTF-8 when the bytes are valid UTF-8, else their Windows-1252 reading: never an empty
// text for non-empty bytes, never a silent replacement character. A byte-order mark is kept
// as U+FEFF; readers of files take it off before.
QString Utf8OrAnsiToWide(QByteArrayView bytes);

} // namespace lm
