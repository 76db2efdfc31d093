// The program's own regular-expression compiler and matcher: a pattern compiles into a small
// byte program that a backtracking machine runs over byte text, without recursion and within
// a step budget. States that failed once are remembered, so ordinary patterns stay linear in
// the text; a hostile pattern that still runs out of budget ends as "undecided", never as a
// wrong "no match" the caller cannot tell apart.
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

// The outcome of a search: found, proven absent, or given up when the step budget ran out.
enum class TRxResult { Match, NoMatch, Undecided };

class TREParser
{
  public:
    // Entries of the table of recorded positions.
    static constexpr int kSections = 256;

    TREParser();

    // Compiles the pattern (greedy, case-sensitive). A syntax error raises ELockmere with its
    // message and leaves the parser without a program.
    void Compile(QByteArrayView pattern);

    // Searches forward from byte offset `start`; a match then spans GetSection(0) to
    // MatchEnd(). Each start position has a budget that grows with the text after it, under
    // a bound for the whole search; running out gives Undecided. Raises "Internal error 006"
    // when no pattern was compiled.
    TRxResult Find(QByteArrayView text, qsizetype start);
    // Find that counts only a match; Undecided() tells the last search gave up.
    bool Execute(QByteArrayView text, qsizetype start) { return Find(text, start) == TRxResult::Match; }
    bool Undecided() const { return m_exhausted; }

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
        std::uint32_t pc; // choice, repeat: where to resume
        std::uint32_t a;  // repeat: minimum count; counter, section: index
        std::uint32_t b;  // repeat: current count; counter: old value
        std::uint32_t c;  // repeat: the count its descent began at
        std::uint32_t r;  // repeat: its index
        qsizetype sp;     // choice: text offset; repeat: offset of its first character; section: old value
    };

    // What a search knows of one single-character repeat: the run of matching characters it
    // last measured, and a range of offsets after it where the rest of the pattern failed.
    struct TRunMemo
    {
        qsizetype from = -1, end = -1;
        qsizetype failLo = 1, failHi = 0; // empty
    };

    void IndexProgram();
    bool TryAt(QByteArrayView text, qsizetype start);
    bool Backtrack(QByteArrayView text, std::uint32_t& pc, qsizetype& sp);
    bool Push(const TBacktrack& entry);
    bool Visit(std::uint32_t pc, qsizetype sp);
    void StartMemo();
    qsizetype RunEnd(const std::uint8_t* operand, std::uint32_t r, QByteArrayView text, qsizetype sp);
    void NoteFailed(TRunMemo& run, qsizetype lo, qsizetype hi);

    std::vector<std::uint8_t> m_program;
    std::int32_t m_firstChar = -1; // a match must begin with this byte, when >= 0
    std::uint32_t m_counterCount = 0;
    int m_recordCount = 0; // positions a match records after the start
    // Where paths join (branch and jump targets, the rest after a repeat) outside any counted
    // repeat, whose counters make a state more than its place and offset: their slot, else -1.
    std::vector<std::int32_t> m_slotOf;
    std::uint32_t m_slotCount = 0;
    std::vector<std::int32_t> m_repeatOf; // index of each single-character repeat
    std::vector<bool> m_repeatMemo;       // the rest after that repeat has a slot
    std::array<qsizetype, kSections> m_sections{};
    qsizetype m_matchEnd = -1;

    // Per-search state, kept between searches to avoid reallocations.
    std::vector<TBacktrack> m_stack;
    std::vector<std::uint32_t> m_counters;
    std::uint64_t m_steps = 0;
    std::uint64_t m_budget = 0;
    bool m_exhausted = false;
    qsizetype m_memoBase = 0; // offset of the first column of the visited table
    qsizetype m_memoWidth = 0;
    std::uint64_t m_memoAfter = 0; // steps after which the table pays for its clearing
    bool m_memoOn = false;
    std::vector<std::uint64_t> m_visited; // slot x offset, one bit each
    std::vector<TRunMemo> m_runs;
};

} // namespace lm
