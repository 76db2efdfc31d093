#include "foundation/rxqRegEx.h"

namespace lm {

void TrxqRegExpr::SetPattern(QByteArrayView pattern)
{
    if (!pattern.isEmpty() && pattern == m_pattern)
        return;
    m_pattern = pattern.toByteArray();
    try {
        m_parser.Compile(m_pattern);
    } catch (...) {
        m_pattern.clear();
        throw;
    }
}

qsizetype TrxqRegExpr::Search(QByteArrayView text, qsizetype start, qsizetype& length)
{
    length = 0;
    if (!m_parser.Execute(text, std::max<qsizetype>(start, 1) - 1))
        return -1;
    const qsizetype begin = m_parser.GetSection(0);
    length = m_parser.MatchEnd() - begin;
    return begin + 1;
}

} // namespace lm
