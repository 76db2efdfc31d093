/*
 * Converts between a GUID and its 38-character braced text. Parsing checks braces and dashes
 * first, then reads the digits group by group; a failure at any step gives the all-zero GUID, the
 * same result as parsing the text of a zero GUID.
 */
#include "platform/ie/ComObj.h"

namespace lm {

namespace {

// The hexadecimal digits at [from, from + count) of the braced text.
bool Hex(QStringView text, qsizetype from, qsizetype count, std::uint64_t& value)
{
    bool ok = false;
    value = text.mid(from, count).toULongLong(&ok, 16);
    // toULongLong takes a leading sign, so "+123" would otherwise pass as four digits.
    return ok && !text.mid(from, count).contains(u'+') && !text.mid(from, count).contains(u'-');
}

} // namespace

TGUID StringToGUID(QStringView text)
{
    if (text.size() != 38 || text[0] != u'{' || text[37] != u'}' || text[9] != u'-' || text[14] != u'-' ||
        text[19] != u'-' || text[24] != u'-')
        return {};
    TGUID g;
    std::uint64_t v = 0;
    if (!Hex(text, 1, 8, v))
        return {};
    g.D1 = std::uint32_t(v);
    if (!Hex(text, 10, 4, v))
        return {};
    g.D2 = std::uint16_t(v);
    if (!Hex(text, 15, 4, v))
        return {};
    g.D3 = std::uint16_t(v);
    // The step from 22 to 25 jumps the dash at 24, which GUIDToString writes before the third
    // byte.
    const qsizetype starts[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (size_t i = 0; i < 8; ++i) {
        if (!Hex(text, starts[i], 2, v))
            return {};
        g.D4[i] = std::uint8_t(v);
    }
    return g;
}

QString GUIDToString(const TGUID& g)
{
    QString s = QStringLiteral("{%1-%2-%3-")
                    .arg(g.D1, 8, 16, QChar(u'0'))
                    .arg(g.D2, 4, 16, QChar(u'0'))
                    .arg(g.D3, 4, 16, QChar(u'0'));
    for (size_t i = 0; i < 8; ++i) {
        if (i == 2)
            s += u'-';
        s += QStringLiteral("%1").arg(g.D4[i], 2, 16, QChar(u'0'));
    }
    return s.toUpper() + u'}';
}

} // namespace lm
