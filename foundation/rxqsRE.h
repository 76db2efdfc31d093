// The program's own regular-expression compiler and matcher: a pattern compiles into a small
// byte program that a backtracking machine runs over byte text, without recursion and within
// a step budget, so that a hostile pattern ends as "no match" instead of hanging its caller.
#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <cstdint>
#include <vector>

namespace lm {

// Character routines of the pattern language.
bool IsRxDigit(unsigned char c);    // 0-9
bool IsRxWordChar(unsigned char c); // a-z, A-Z, 0-9, "_"
bool IsRxSpace(unsigned char c);    // CR, blank, LF, form feed, tab, backspace

class TREParser
{
public:
    // Entries of the table of recorded positions.
    static constexpr int kSections = 256;

    TREParser();

    // Compiles the pattern (greedy, case-sensitive). A syntax error raises ELockmere with its
    // message and leaves the parser without a program.
    void Compile(QByteArrayView pattern);

    // Searches forward from byte offset `start`; true when a match was found, which then spans
    // GetSection(0) to MatchEnd(). A search that exceeds its step budget ends as no match.
    // Raises "Internal error 006" when no pattern was compiled.
    bool Execute(QByteArrayView text, qsizetype start);

    // Offset of the match start (0), or the offset after the index-th element of the pattern's
    // top level; -1 for an index that the match did not record. Raises "Invalid section index"
    // for an index outside the table.
    qsizetype GetSection(int index) const;
    qsizetype MatchEnd() const { return m_matchEnd; }

private:
    // One entry of the backtracking stack: a choice to resume, a repeat that can give back
    // characters, or an undo record of a counter or a recorded position.
    struct TBacktrack
    {
        enum TKind : std::uint8_t { bkChoice, bkRepeat, bkCounter, bkSection };
        TKind kind;
        std::uint32_t pc;  // choice, repeat: where to resume
        std::uint32_t a;   // repeat: minimum count; counter, section: index
        std::uint32_t b;   // repeat: current count; counter: old value
        qsizetype sp;      // choice: text offset; repeat: offset of its first character; section: old value
    };

    bool TryAt(QByteArrayView text, qsizetype start);
    bool Backtrack(QByteArrayView text, std::uint32_t& pc, qsizetype& sp);
    bool Push(const TBacktrack& entry);

    std::vector<std::uint8_t> m_program;
    std::int32_t m_firstChar = -1;  // a match must begin with this byte, when >= 0
    std::uint32_t m_counterCount = 0;
    int m_recordCount = 0;          // positions a match records after the start
    std::array<qsizetype, kSections> m_sections {};
    qsizetype m_matchEnd = -1;

    // Per-search state, kept between searches to avoid reallocations.
    std::vector<TBacktrack> m_stack;
    std::vector<std::uint32_t> m_counters;
    std::uint64_t m_steps = 0;
    std::uint64_t m_budget = 0;
    bool m_exhausted = false;
};

} // namespace lm
