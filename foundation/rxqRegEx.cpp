/*
 * Keeps one compiled pattern in a TREParser and translates its 0-based offsets to 1-based
 * positions.
 */
#include "foundation/rxqRegEx.h"

namespace lm {

void TrxqRegExpr::SetPattern(QByteArrayView pattern)
{
    // An empty pattern goes on to Compile, which raises its error.
    if (!pattern.isEmpty() && pattern == m_pattern)
        return;
    m_pattern = pattern.toByteArray();
    try {
        m_parser.Compile(m_pattern);
    } catch (...) {
        // Otherwise the same bad pattern would be taken as compiled next time.
        m_pattern.clear();
        throw;
    }
}

qsizetype TrxqRegExpr::Search(QByteArrayView text, qsizetype start, qsizetype& length)
{
    length = 0;
    switch (m_parser.Find(text, std::max<qsizetype>(start, 1) - 1)) {
    case TRxResult::Match:
        break;
    case TRxResult::NoMatch:
        return -1;
    case TRxResult::Undecided:
        return kRxUndecided;
    }
    const qsizetype begin = m_parser.GetSection(0);
    length = m_parser.MatchEnd() - begin;
    return begin + 1;
}

} // namespace lm
