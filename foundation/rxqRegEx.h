// The regular-expression object the program's callers use: one pattern, compiled once, searched
// forward in byte texts (greedy, case-sensitive; the only mode the program uses).
#pragma once

#include "foundation/rxqsRE.h"

#include <QByteArray>
#include <QByteArrayView>

namespace lm {

// What Search gives when the engine's step budget ran out before it could decide: callers
// must not take it for "no match" where that would change what they do.
inline constexpr qsizetype kRxUndecided = -2;

class TrxqRegExpr
{
  public:
    TrxqRegExpr() = default;

    // Keeps and compiles the pattern; the same non-empty pattern again does nothing. A syntax
    // error raises ELockmere with the engine's message, and the pattern is forgotten.
    void SetPattern(QByteArrayView pattern);
    const QByteArray& Pattern() const { return m_pattern; }

    // The 1-based position where the first match at or after the 1-based `start` begins, with
    // its length; -1 when there is none, kRxUndecided when the search gave up.
    qsizetype Search(QByteArrayView text, qsizetype start, qsizetype& length);

  private:
    TREParser m_parser;
    QByteArray m_pattern;
};

} // namespace lm
