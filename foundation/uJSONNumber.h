// Number texts of the JSON tree: the grammar check and the locale-free readings of a number's
// text as an integer and as a value text, so that every machine reads a file the same way.
#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace lm {

// True when `text` is one JSON number: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool IsJSONNumberText(QStringView text);

// The text as a whole decimal integer (an optional sign, then digits only); nothing when it is
// anything else ("12.5", "1e2", blanks) or out of range.
std::optional<qint64> JSONTextToInt64(QStringView text);
std::optional<int> JSONTextToInt32(QStringView text);

// The general format with 15 significant digits and "." as decimal separator: fixed notation
// for 1E-5 <= |value| < 1E15, else one digit, the other digits after ".", "E", "-" for a negative
// exponent and the exponent without leading zeros ("1E20", "1.5E-7"). Trailing zeros are
// dropped; both zeros give "0", and a value that is not finite gives an empty text.
QString FormatJSONFloat(double value);

// The value text of a number: "0" for an empty text; an integer that fits 64 bits in plain
// decimal, whatever its length; any other number through FormatJSONFloat. A text that is no
// number, or lies outside the range of a double, is returned as it is rather than as a wrong
// value.
QString JSONNumberValue(QStringView text);

} // namespace lm
