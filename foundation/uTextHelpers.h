// Small text helpers many units share: URL encoding, the quick JSON value scan, text
// replacement with a one-character wildcard and fixed character arrays.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <cstddef>

namespace lm {

// Every byte but ASCII letters, digits, "-", "." and "_" as "%XX" (upper-case hex).
QByteArray URLEncode(QByteArrayView text);

// The value that follows `key` in a JSON text, found by plain search without parsing: up to
// the next unescaped quote when the key ends with a quote, else up to the next "," or "}";
// trimmed, with "\/" made "/" and no other unescaping. The first hit can lie inside another
// member's value, so callers for whom the value matters parse the text instead.
QByteArray ExtractJSONValue(QByteArrayView json, QByteArrayView key);
QByteArray ExtractJSONValueDef(QByteArrayView json, QByteArrayView key, QByteArrayView def);
QString ExtractJSONValueW(QStringView json, QStringView key, QStringView def = {});
// The same scan on UTF-8 bytes (read as Windows-1252 when they are not UTF-8).
QString ExtractJSONValueUtf8(QByteArrayView json, QStringView key, QStringView def = {});
// The same scan for the member `name` (without quotes) with any blanks around its colon, as
// writers other than ours put them ("uuid": "..." from python's json.dump): a string value's text
// when `quoted` (a value of another type is no hit), else the text up to the next "," or "}".
// Empty when there is none; `found` tells a missing member from an empty one.
QByteArray ExtractJSONMember(QByteArrayView json, QByteArrayView name, bool quoted, bool* found = nullptr);

// Every non-overlapping occurrence of `pattern` replaced, left to right; the pattern matches
// without regard to ASCII case and each "?" in it matches any one character. The pattern "?"
// alone is replaced literally; an empty pattern leaves the text unchanged.
QString ReplaceAllText(QStringView text, QStringView pattern, QStringView replacement);

// All the characters of a fixed array, zero characters included.
template <std::size_t N> QByteArray CharArrayToString(const char (&chars)[N])
{
    return QByteArray(chars, qsizetype(N));
}

template <std::size_t N> QString CharArrayToString(const char16_t (&chars)[N])
{
    return QString(reinterpret_cast<const QChar*>(chars), qsizetype(N));
}

} // namespace lm
