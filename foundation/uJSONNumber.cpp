/*
 * Checks and converts number texts without consulting the locale: parsing goes through
 * std::from_chars and formatting through std::to_chars. A value text is tried first as a 64-bit
 * integer, which keeps digits that a double would lose. What fails there must pass the JSON
 * grammar before it is read as a double and laid out again with 15 significant digits. The
 * functions share no state, and each reports failure through its return value.
 */
#include "foundation/uJSONNumber.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace lm {

namespace {

bool IsDigit(char16_t c)
{
    return c >= '0' && c <= '9';
}

// The text as plain ASCII, or nothing when it holds anything else.
std::optional<std::string> ToAscii(QStringView text)
{
    std::string out;
    out.reserve(size_t(text.size()));
    for (const QChar c : text) {
        if (c.unicode() >= 0x80)
            return std::nullopt;
        out.push_back(char(c.unicode()));
    }
    return out;
}

// Looser than the JSON grammar: a leading plus and leading zeros pass, while an empty text or a
// lone sign does not.
bool IsIntegerForm(QStringView text)
{
    qsizetype i = (!text.isEmpty() && (text[0] == u'-' || text[0] == u'+')) ? 1 : 0;
    if (i == text.size())
        return false;
    for (; i < text.size(); ++i)
        if (!IsDigit(text[i].unicode()))
            return false;
    return true;
}

} // namespace

bool IsJSONNumberText(QStringView text)
{
    const qsizetype n = text.size();
    qsizetype i = 0;
    // Reads past the end yield 0, which matches no branch below, so the checks need no bounds
    // tests of their own.
    auto at = [&](qsizetype k) { return k < n ? text[k].unicode() : char16_t(0); };
    auto digits = [&] {
        const qsizetype start = i;
        while (IsDigit(at(i)))
            ++i;
        return i > start;
    };
    if (at(i) == '-')
        ++i;
    // A leading zero stands alone: for "01" the scan stops at index 1 and the final comparison
    // with n fails.
    if (at(i) == '0')
        ++i;
    else if (!digits())
        return false;
    if (at(i) == '.') {
        ++i;
        if (!digits())
            return false;
    }
    if (at(i) == 'e' || at(i) == 'E') {
        ++i;
        if (at(i) == '+' || at(i) == '-')
            ++i;
        if (!digits())
            return false;
    }
    return i == n;
}

std::optional<qint64> JSONTextToInt64(QStringView text)
{
    if (!IsIntegerForm(text))
        return std::nullopt;
    // Has a value here, since the integer form admits only ASCII digits and a sign.
    std::optional<std::string> ascii = ToAscii(text);
    const char* first = ascii->data();
    const char* last = first + ascii->size();
    // std::from_chars takes a minus but refuses a plus.
    if (*first == '+')
        ++first;
    qint64 value = 0;
    const auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || end != last)
        return std::nullopt;
    return value;
}

std::optional<int> JSONTextToInt32(QStringView text)
{
    const std::optional<qint64> value = JSONTextToInt64(text);
    if (!value || *value < INT32_MIN || *value > INT32_MAX)
        return std::nullopt;
    return int(*value);
}

QString FormatJSONFloat(double value)
{
    if (value == 0 || !std::isfinite(value))
        return value == 0 ? QStringLiteral("0") : QString();
    // d.dddddddddddddde±x: 15 significant digits, correctly rounded.
    char buf[64];
    // The exponent is read after rounding, so 999999999999999.9 becomes 1.00000000000000e+15 and
    // comes out as "1E15".
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
    std::string_view s(buf, size_t(res.ptr - buf));
    const bool negative = s.front() == '-';
    if (negative)
        s.remove_prefix(1);
    const size_t e = s.find('e');
    std::string digits;
    digits.push_back(s[0]);
    digits.append(s.substr(2, e - 2));
    const int exponent = std::atoi(std::string(s.substr(e + 1)).c_str());
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();

    std::string out = negative ? "-" : "";
    if (exponent < -5 || exponent >= 15) {
        out.push_back(digits[0]);
        if (digits.size() > 1)
            out.append(".").append(digits, 1);
        out.append("E").append(std::to_string(exponent));
    } else if (exponent < 0) {
        // For 0.00012 the exponent is -4 and the digits are "12": three zeros go in between,
        // giving "0.00012".
        out.append("0.").append(size_t(-exponent - 1), '0').append(digits);
    } else {
        // 1234.5 has exponent 3, so four of the digits "12345" precede the point.
        const size_t intDigits = size_t(exponent) + 1;
        if (digits.size() <= intDigits) {
            out.append(digits).append(intDigits - digits.size(), '0');
        } else {
            out.append(digits, 0, intDigits).append(".").append(digits, intDigits);
        }
    }
    return QString::fromLatin1(out.data(), qsizetype(out.size()));
}

QString JSONNumberValue(QStringView text)
{
    if (text.isEmpty())
        return QStringLiteral("0");
    // An integer beyond 64 bits falls through to the double: "9223372036854775808" gives
    // "9.22337203685478E18".
    if (IsIntegerForm(text)) {
        if (const std::optional<qint64> v = JSONTextToInt64(text))
            return QString::number(*v);
    }
    const std::optional<std::string> ascii = ToAscii(text);
    if (!ascii || !IsJSONNumberText(text))
        return text.toString();
    double value = 0;
    const char* last = ascii->data() + ascii->size();
    const auto [end, ec] = std::from_chars(ascii->data(), last, value);
    if (ec != std::errc() || end != last || !std::isfinite(value))
        return text.toString();
    return FormatJSONFloat(value);
}

} // namespace lm
