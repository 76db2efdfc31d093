/*
 * Finds values in JSON text by plain search, encodes bytes for URLs and replaces text with a
 * one-character wildcard. The extract functions locate where a value starts after its key, let
 * QuotedValueEnd or PlainValueEnd find where it ends, and pass the piece through CleanValue. The
 * scan is written as templates that read characters through Unit, so that bytes and UTF-16 follow
 * the same rules. No state is kept between calls.
 */
#include "foundation/uTextHelpers.h"

#include "foundation/uCodePage.h"

namespace lm {

namespace {

// The cast to unsigned char keeps a byte such as 0xE9 at 0x00E9; a signed char would widen to
// 0xFFE9.
template <typename Char> char16_t Unit(Char c)
{
    if constexpr (sizeof(Char) == 1)
        return char16_t(static_cast<unsigned char>(c));
    else
        return char16_t(c.unicode());
}

// End of the quoted value that starts at `from`: the next `quote` that is not escaped, that
// is, preceded by an even number of backslashes. -1 when there is none.
template <typename View> qsizetype QuotedValueEnd(View json, qsizetype from, char16_t quote)
{
    for (qsizetype i = from; i < json.size(); ++i) {
        if (Unit(json[i]) != quote)
            continue;
        // In a\\" the two backslashes escape each other and the quote ends the value; in a\" the
        // single one escapes the quote. Counting stops at `from`, so characters of the key are not
        // counted.
        qsizetype backslashes = 0;
        while (i - backslashes > from && Unit(json[i - backslashes - 1]) == u'\\')
            ++backslashes;
        if (backslashes % 2 == 0)
            return i;
    }
    return -1;
}

template <typename View> qsizetype PlainValueEnd(View json, qsizetype from)
{
    for (qsizetype i = from; i < json.size(); ++i) {
        const char16_t c = Unit(json[i]);
        if (c == u',' || c == u'}')
            return i;
    }
    return -1;
}

// Start and length of the value, or a negative start when none is found.
template <typename View> std::pair<qsizetype, qsizetype> FindValue(View json, View key)
{
    // An empty key has no last character to judge, and the loop below could not move past its hit.
    if (key.isEmpty())
        return {-1, 0};
    // The key itself tells the kind of value: "name":" already takes in the opening quote, while
    // "size": on {"size":12,"b":1} gives 12.
    const char16_t last = Unit(key.back());
    const bool quoted = last == u'"' || last == u'\'';
    for (qsizetype from = 0;;) {
        const qsizetype hit = json.indexOf(key, from);
        if (hit < 0)
            return {-1, 0};
        const qsizetype start = hit + key.size();
        const qsizetype end = quoted ? QuotedValueEnd(json, start, last) : PlainValueEnd(json, start);
        if (end >= 0)
            return {start, end - start};
        from = start;
    }
}

template <typename Text> Text CleanValue(Text value)
{
    qsizetype b = 0, e = value.size();
    while (b < e && Unit(value[b]) <= u' ')
        ++b;
    while (e > b && Unit(value[e - 1]) <= u' ')
        --e;
    Text result = value.mid(b, e - b);
    // sizeof does not evaluate value[0], so an empty value is not indexed here.
    if constexpr (sizeof(value[0]) == 1)
        result.replace("\\/", "/");
    else
        result.replace(QStringLiteral("\\/"), QStringLiteral("/"));
    return result;
}

char16_t AsciiLower(char16_t c)
{
    return c >= 'A' && c <= 'Z' ? char16_t(c - 'A' + 'a') : c;
}

// The caller must leave at least pattern.size() characters from `at` on, as no bound is checked
// here.
bool MatchesAt(QStringView text, qsizetype at, QStringView pattern)
{
    for (qsizetype j = 0; j < pattern.size(); ++j) {
        const char16_t p = pattern[j].unicode();
        if (p != u'?' && AsciiLower(p) != AsciiLower(text[at + j].unicode()))
            return false;
    }
    return true;
}

} // namespace

QByteArray URLEncode(QByteArrayView text)
{
    static constexpr char Hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(text.size() * 3);
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_') {
            out.append(char(c));
        } else {
            out.append('%');
            out.append(Hex[c >> 4]);
            out.append(Hex[c & 0x0F]);
        }
    }
    return out;
}

QByteArray ExtractJSONValue(QByteArrayView json, QByteArrayView key)
{
    return ExtractJSONValueDef(json, key, {});
}

// `def` stands in only for a key that is not found; a value that is present but empty comes back
// empty.
QByteArray ExtractJSONValueDef(QByteArrayView json, QByteArrayView key, QByteArrayView def)
{
    const auto [start, length] = FindValue(json, key);
    if (start < 0)
        return def.toByteArray();
    return CleanValue(QByteArray(json.data() + start, length));
}

QString ExtractJSONValueW(QStringView json, QStringView key, QStringView def)
{
    const auto [start, length] = FindValue(json, key);
    if (start < 0)
        return def.toString();
    return CleanValue(json.mid(start, length).toString());
}

QString ExtractJSONValueUtf8(QByteArrayView json, QStringView key, QStringView def)
{
    return ExtractJSONValueW(Utf8OrAnsiToWide(json), key, def);
}

QByteArray ExtractJSONMember(QByteArrayView json, QByteArrayView name, bool quoted, bool* found)
{
    if (found)
        *found = false;
    if (name.isEmpty())
        return {};
    const auto skipBlanks = [json](qsizetype at) {
        while (at < json.size() &&
               (json[at] == ' ' || json[at] == '\t' || json[at] == '\r' || json[at] == '\n'))
            ++at;
        return at;
    };
    const QByteArray key = '"' + name.toByteArray() + '"';
    // The name may also turn up as a value: in {"a":"uuid","uuid":"7"} the first hit is followed
    // by a comma, not a colon, and is passed over for the second.
    for (qsizetype hit = json.indexOf(key); hit >= 0; hit = json.indexOf(key, hit + 1)) {
        qsizetype at = skipBlanks(hit + key.size());
        if (at >= json.size() || json[at] != ':')
            continue;
        at = skipBlanks(at + 1);
        if (quoted && (at >= json.size() || json[at] != '"'))
            continue;
        const qsizetype start = quoted ? at + 1 : at;
        const qsizetype end = quoted ? QuotedValueEnd(json, start, u'"') : PlainValueEnd(json, start);
        if (end < 0)
            continue;
        if (found)
            *found = true;
        return CleanValue(QByteArray(json.data() + start, end - start));
    }
    return {};
}

QString ReplaceAllText(QStringView text, QStringView pattern, QStringView replacement)
{
    if (pattern.isEmpty())
        return text.toString();
    // As a wildcard it would replace every character; taken literally, "a?b" with the replacement
    // "x" becomes "axb".
    if (pattern == u"?") {
        QString result = text.toString();
        result.replace(u'?', replacement.toString());
        return result;
    }
    QString out;
    out.reserve(text.size());
    qsizetype copied = 0;
    // The bound keeps MatchesAt within the text. `copied` is the end of the last match, so
    // replacements are not searched again: "aXbaYb" with the pattern "a?b" and the replacement "-"
    // gives "--".
    for (qsizetype i = 0; i + pattern.size() <= text.size();) {
        if (MatchesAt(text, i, pattern)) {
            out.append(text.mid(copied, i - copied));
            out.append(replacement);
            i += pattern.size();
            copied = i;
        } else {
            ++i;
        }
    }
    out.append(text.mid(copied));
    return out;
}

} // namespace lm
