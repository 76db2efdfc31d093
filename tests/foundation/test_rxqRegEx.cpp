// std::regex is the reference here; under the sanitizers GCC 12 takes its std::function
// members for uninitialised, a false warning in the library's own code.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "foundation/rxqRegEx.h"
#include "foundation/uExceptions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <random>
#include <regex>
#include <string>

using namespace lm;

namespace {

// One search and its expected result. The start counts from 1 like the position, and the length is
// compared only where a match is expected.
struct TMatchCase
{
    QByteArray pattern;
    QByteArray text;
    qsizetype start;
    qsizetype pos; // 1-based, -1 for no match
    qsizetype len;
};

QByteArray Repeated(char c, qsizetype n)
{
    return QByteArray(n, c);
}

// Gives the message of the error a pattern raises, or an empty string if it compiles, so a pattern
// wrongly accepted shows as a difference and does not end the test.
QString ErrorOf(const QByteArray& pattern)
{
    TrxqRegExpr re;
    try {
        re.SetPattern(pattern);
    } catch (const ELockmere& e) {
        return e.Message();
    }
    return QString();
}

qint64 ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Builds groups nested to the given depth around one letter. 19 levels compile in the match table
// and 20 are refused among the syntax errors, which pins the limit from both sides.
QByteArray Nested(int depth)
{
    return Repeated('(', depth) + "a" + Repeated(')', depth);
}

} // namespace

TEST(RegExpr, MatchTable)
{
    // Text in double quotes is taken literally, so the dot in it matches a dot alone. "||" accepts
    // either operand or both in either order. The last rows but one vary the start: 0 acts like 1,
    // and a start beyond the text finds nothing.
    const TMatchCase cases[] = {
        {R"(\"\:\s*\})", "{\"ab\":  }", 1, 5, 5},
        {"ab*", "abbbc", 1, 1, 4},
        {"a{2,3}", "aaaa", 1, 1, 3},
        {"a{3}", "aa", 1, -1, 0},
        {"a{2,}", "xaaaa", 1, 2, 4},
        {"a{,2}", "aaa", 1, 1, 2},
        {"\"a.b\"", "axb", 1, -1, 0},
        {"\"a.b\"", "xa.b", 1, 2, 3},
        {"a.b", "axb", 1, 1, 3},
        {"a.b", "a\rb", 1, -1, 0}, // "." never takes a CR
        {"x||y", "x", 1, 1, 1},
        {"x||y", "y", 1, 1, 1},
        {"x||y", "xy", 1, 1, 2},
        {"x||y", "yx", 1, 1, 2},
        {"(ab)||c", "cab", 1, 1, 3},
        {"(a)b||c", "c", 1, 1, 1}, // a branch that merely begins with a group
        {"(a)b||c", "cab", 1, 1, 3},
        {"^abc", "abc", 1, -1, 0}, // anchors match a CR, never the ends
        {"^abc", "\rabc", 1, 1, 4},
        {"^abc", "x\rabc", 1, 2, 4},
        {"abc$", "abc", 1, -1, 0},
        {"abc$", "abc\r", 1, 1, 4},
        {R"(a\nb)", "a\rb", 1, 1, 3}, // \n is CR
        {R"(a\rb)", "a\nb", 1, 1, 3}, // \r is LF
        {R"(a\N\Rb)", "a\r\nb", 1, 1, 4},
        {R"(\t\x41\101\ \b\f)", "\tAA \b\f", 1, 1, 6},
        {R"(\x4)", "a\x04", 1, 2, 1},
        {R"(\q)", "q", 1, 1, 1},
        {"[a-c]+", "xxbcay", 1, 3, 3},
        {"[^a-c]", "abcd", 1, 4, 1},
        {R"([\n])", "a\r", 1, 2, 1},
        {R"([\d])", "1d", 1, 2, 1}, // inside a set only the escape table applies
        {R"(\d+)", "ab123c", 1, 3, 3},
        {R"(\D\w+)", "12-ab!", 1, 3, 3},
        {R"(\s\S)", "a\bx", 1, 2, 2},
        {"ab|cd", "xcd", 1, 2, 2},
        {"a|", "b", 1, 1, 0},
        {"a*", "", 1, 1, 0},
        {"a*ab", "aaab", 1, 1, 4},
        {"(ab){2}", "abababx", 1, 1, 4},
        {"(ab){2,}", "abababx", 1, 1, 6},
        {"(ab){,2}c", "ababc", 1, 1, 5},
        {"(a|ab)(c|bcd)", "abcd", 1, 1, 4},
        {"(a*)?b", "aab", 1, 1, 3},
        {"\"ab\"+", "ababx", 1, 1, 4},
        {"\"\"", "q", 1, 1, 0},
        {"{a", "x{a", 1, 2, 2},
        {"a*{", "aa{", 1, 1, 3},
        {"a", "aXa", 2, 3, 1},
        {"a", "aXa", 0, 1, 1},
        {"a", "a", 3, -1, 0},
        {Nested(19), "a", 1, 1, 1},
    };
    for (const TMatchCase& c : cases) {
        TrxqRegExpr re;
        re.SetPattern(c.pattern);
        // A value no match can give, so a Search that finds a match without setting the length is
        // noticed.
        qsizetype len = -7;
        EXPECT_EQ(re.Search(c.text, c.start, len), c.pos)
            << c.pattern.toStdString() << " in " << c.text.toStdString();
        if (c.pos > 0) {
            EXPECT_EQ(len, c.len) << c.pattern.toStdString() << " in " << c.text.toStdString();
        }
    }
}

TEST(RegExpr, ManyTopLevelElementsStillMatch)
{
    // More elements than there are section indexes, since GetSection refuses 256; matching must
    // still work for all 300.
    const QByteArray text = Repeated('k', 300);
    TrxqRegExpr re;
    re.SetPattern(text);
    qsizetype len = 0;
    EXPECT_EQ(re.Search("x" + text, 1, len), 2);
    EXPECT_EQ(len, 300);
}

TEST(RegExpr, SyntaxErrors)
{
    // A repeat sign straight after another is a nested repeat, while repeating a group that can
    // match nothing, as in "(a*)*", is an invalid one. The last rows check limits: 100000 open
    // brackets must end in an error and not in a deep recursion.
    const struct
    {
        QByteArray pattern;
        const char* message;
    } cases[] = {
        {"", "Regular expression expected"},
        {"*a", "Invalid repeat specification"},
        {"a|?b", "Invalid repeat specification"},
        {"(a*)*", "Invalid repeat specification"},
        {"(a|)+", "Invalid repeat specification"},
        {"(a?){2}", "Invalid repeat specification"},
        {"a**", "Invalid nested repeat specification"},
        {"a*?", "Invalid nested repeat specification"},
        {"a{2}+", "Invalid nested repeat specification"},
        {"[b-a]", "Invalid range"},
        {"[a-]", "Invalid range"},
        {"[]", "Unmatched \"]\""},
        {"[^]", "Unmatched \"]\""},
        {"[abc", "Unmatched \"]\""},
        {"a{3,2}", "Invalid interval values"},
        {"a{99999}", "Invalid interval values"},
        {"a{", "Repeat count value expected"},
        {"a{,}", "Repeat count value expected"},
        {"a{2", "\"}\" expected"},
        {"a{2,x}", "\"}\" expected"},
        {"\"abc", "Missing string terminator \""},
        {"(a", "Unmatched \")\""},
        {"a)", "Unmatched \")\""},
        {R"(\xg)", "Hex value expected"},
        {"a\\", "Unexpected End of file"},
        {"[a\\", "Unexpected End of file"},
        {Nested(20), "Regular expression too complex"},
        {Repeated('(', 100000), "Regular expression too complex"},
        {QByteArray("[a]").repeated(300), "Expression too complex"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ErrorOf(c.pattern), QString::fromLatin1(c.message)) << c.pattern.left(40).toStdString();
}

TEST(RegExpr, ChainedEitherOrderIsBounded)
{
    // Each "||" doubles its operands; a long chain must fail, not exhaust memory.
    const QString error = ErrorOf(QByteArray("ab||").repeated(40) + "c");
    // Either limit may be met first, so both messages are accepted. Forty doublings would
    // otherwise mean about 2^40 copies of the first operand.
    EXPECT_TRUE(error == "Expression too complex" || error == "Regular expression too complex")
        << error.toStdString();
}

TEST(RegExpr, SearchWithoutProgramIsAnInternalError)
{
    TrxqRegExpr re;
    qsizetype len = 0;
    try {
        re.Search("abc", 1, len);
        // Reached only if Search did not throw; without it a silent return would pass.
        FAIL() << "no exception";
    } catch (const ELockmere& e) {
        EXPECT_EQ(e.Message(), "Internal error 006");
    }
    // A failed compile forgets the pattern and its old program.
    re.SetPattern("a");
    // The object held a working program for "a" until here. If the failed compile left it in
    // place, the next search would quietly use a pattern the caller had replaced.
    EXPECT_THROW(re.SetPattern("("), ELockmere);
    EXPECT_TRUE(re.Pattern().isEmpty());
    EXPECT_THROW(re.Search("a", 1, len), ELockmere);
}

TEST(RegExpr, RecordsPositionsOfTopLevelElements)
{
    TREParser parser;
    parser.Compile("ab*c");
    // The start and the sections count from 0 here, unlike in Search. In "xabbc" the three
    // elements a, b* and c begin at 1, 2 and 4; the entry after the last holds the end of the
    // match, 5, and those beyond it hold -1.
    ASSERT_TRUE(parser.Execute("xabbc", 0));
    EXPECT_EQ(parser.GetSection(0), 1);
    EXPECT_EQ(parser.GetSection(1), 2);
    EXPECT_EQ(parser.GetSection(2), 4);
    EXPECT_EQ(parser.GetSection(3), 5);
    EXPECT_EQ(parser.GetSection(4), -1);
    EXPECT_EQ(parser.MatchEnd(), 5);
    try {
        parser.GetSection(256);
        FAIL() << "no exception";
    } catch (const ELockmere& e) {
        EXPECT_EQ(e.Message(), "Invalid section index");
    }
}

namespace {

// Random patterns of the subset this engine shares with ECMAScript regular expressions:
// literals, ".", sets, groups, alternation and greedy repeats of operands that cannot match
// nothing.
struct TGenerated
{
    std::string text;
    // Tracked because the engine refuses to repeat an operand that can match nothing, while
    // std::regex accepts it; such patterns could not be compared.
    bool canBeEmpty;
};

// Builds patterns by recursive descent: Alt joins sequences, Seq joins pieces, and Piece puts a
// repeat on an Atom, which may hold an Alt again. Each level returns its text together with
// whether it can match nothing. All choices draw on one generator, so changing the order or number
// of the draws changes every pattern after that point.
class TPatternGenerator
{
  public:
    explicit TPatternGenerator(unsigned seed) : m_rng(seed) {}

    std::string Pattern() { return Alt(0).text; }

    std::string Text()
    {
        std::string t;
        const int n = Pick(0, 10);
        // The x is named by no literal, so it is taken only by "." and "[^a]" and often breaks a
        // match.
        for (int i = 0; i < n; ++i)
            t += "abcx"[Pick(0, 3)];
        return t;
    }

  private:
    int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(m_rng); }

    TGenerated Alt(int depth)
    {
        TGenerated g = Seq(depth);
        if (Pick(0, 3) == 0) {
            const TGenerated other = Seq(depth);
            // One branch that can match nothing is enough for the whole alternation.
            g = {g.text + "|" + other.text, g.canBeEmpty || other.canBeEmpty};
        }
        return g;
    }

    TGenerated Seq(int depth)
    {
        // A sequence of nothing matches nothing, so the flag starts as true and the first piece
        // that needs a character clears it for good.
        TGenerated g{"", true};
        const int n = Pick(1, 3);
        for (int i = 0; i < n; ++i) {
            const TGenerated p = Piece(depth);
            g = {g.text + p.text, g.canBeEmpty && p.canBeEmpty};
        }
        return g;
    }

    TGenerated Atom(int depth)
    {
        static const char* const simple[] = {"a", "b", "c", ".", "[ab]", "[^a]", "[b-c]"};
        // One atom in five becomes a group, and the depth test ends the recursion after three
        // levels.
        if (depth < 3 && Pick(0, 4) == 0) {
            const TGenerated inner = Alt(depth + 1);
            return {"(" + inner.text + ")", inner.canBeEmpty};
        }
        return {simple[Pick(0, 6)], false};
    }

    TGenerated Piece(int depth)
    {
        TGenerated a = Atom(depth);
        const int q = Pick(0, 9);
        // "?" is the one repeat put on an operand that may be empty, because the engine accepts it
        // there, as in "(a*)?b".
        if (q == 0)
            return {a.text + "?", true};
        // Keeps the remaining repeats off operands that can match nothing, and leaves three draws
        // in ten without a repeat.
        if (a.canBeEmpty || q > 6)
            return a;
        switch (q) {
        case 1:
            return {a.text + "*", true};
        case 2:
            return {a.text + "+", false};
        case 3:
            return {a.text + "{2}", false};
        case 4:
            return {a.text + "{1,3}", false};
        case 5:
            return {a.text + "{0,2}", true};
        default:
            return {a.text + "{2,}", false};
        }
    }

    std::mt19937 m_rng;
};

} // namespace

TEST(RegExpr, AgreesWithStdRegexOnTheCommonSubset)
{
    // The fixed seed repeats the same patterns and texts on each run with the same standard
    // library, so a failure can be reproduced.
    TPatternGenerator gen(20240611);
    int compared = 0;
    for (int i = 0; i < 600; ++i) {
        const std::string pattern = gen.Pattern();
        const std::regex reference(pattern, std::regex::ECMAScript);
        TrxqRegExpr re;
        re.SetPattern(QByteArray::fromStdString(pattern));
        for (int k = 0; k < 6; ++k) {
            const std::string text = gen.Text();
            std::smatch m;
            const bool found = std::regex_search(text, m, reference);
            qsizetype len = 0;
            const qsizetype pos = re.Search(QByteArray::fromStdString(text), 1, len);
            // The reference counts from 0 and the engine from 1, so a match at the start of the
            // text is 0 there and 1 here.
            ASSERT_EQ(pos, found ? qsizetype(m.position(0)) + 1 : -1) << pattern << " in " << text;
            if (found) {
                ASSERT_EQ(len, qsizetype(m.length(0))) << pattern << " in " << text;
            }
            ++compared;
        }
    }
    // 600 patterns with 6 texts each, which shows that no round was passed over.
    EXPECT_EQ(compared, 3600);
}

TEST(RegExpr, HostilePatternsEndQuickly)
{
#if defined(LM_ADDRESS_SANITIZER)
    const qint64 kQuickMs = 5000; // the sanitizers slow each step several times
#else
    const qint64 kQuickMs = 1000;
#endif
    // Remembered failures decide most of them; the budget stops the rest as undecided.
    const struct
    {
        const char* pattern;
        QByteArray text;
        // -1 means that the engine proved there is no match, kRxUndecided that it gave up first.
        // Callers must not read the second as the first.
        qsizetype result;
    } cases[] = {
        {"(a|aa)+c", Repeated('a', 40), -1},
        {"(a+)+b", Repeated('a', 40), -1},
        {"(x+x+)+y", Repeated('x', 40), -1},
        {"(a|a)*c", Repeated('a', 40), -1},
        {"(.*a){20}b", Repeated('a', 40), kRxUndecided}, // counted repeats
        {"(a|aa){2,}c", Repeated('a', 40), kRxUndecided},
        {"(a|aa)+c", Repeated('a', 100000), -1},
        {"a*a*a*a*a*b", Repeated('a', 100000), -1}, // quadratic and worse without memory
        {"(.*a){20}b", Repeated('a', 65536), kRxUndecided},
        {"(a|aa){2,}c", Repeated('a', 65536), kRxUndecided},
    };
    // Plain backtracking would try each way to cut the run into parts: for "(a|aa)+" and 40
    // letters that is 165580141 ways from the first position alone.
    for (const auto& c : cases) {
        TrxqRegExpr re;
        re.SetPattern(c.pattern);
        qsizetype len = 0;
        // The thread's processor time, not the wall clock: a shared machine must not fail it.
        const qint64 t0 = ThreadCpuMs();
        EXPECT_EQ(re.Search(c.text, 1, len), c.result) << c.pattern << " on " << c.text.size();
        const qint64 ms = ThreadCpuMs() - t0;
        EXPECT_LT(ms, kQuickMs) << c.pattern << " on " << c.text.size();
    }
}

TEST(RegExpr, LongRunsBeforeTheMatchDoNotExhaustTheBudget)
{
    // A run that every start position rescans once cost quadratic steps out of one budget.
    const struct
    {
        const char* pattern;
        char run;
        const char* tail;
        // Added to the length of the run: after n letters "a", the tail "cab" puts the match of
        // "a*b" at n + 2, behind the "c" that breaks the run.
        qsizetype offset; // of the match after the run, 1-based
        qsizetype len;
    } cases[] = {
        {"a*b", 'a', "cab", 2, 2},
        {R"(\w+\.com)", 'a', "-x.com", 2, 5},
        {R"(\s*\})", ' ', "x }", 2, 2},
    };
    for (const auto& c : cases) {
        // Rescanning from each start would take n * (n + 1) / 2 steps, about 2.1 billion for the
        // longest run.
        for (const qsizetype n : {qsizetype(800), qsizetype(821), qsizetype(1000), qsizetype(65536)}) {
            TrxqRegExpr re;
            re.SetPattern(c.pattern);
            qsizetype len = 0;
            EXPECT_EQ(re.Search(Repeated(c.run, n) + c.tail, 1, len), n + c.offset)
                << c.pattern << " after " << n;
            EXPECT_EQ(len, c.len) << c.pattern << " after " << n;
        }
    }
}

TEST(RegExpr, RepeatedSearchesFindEveryMatch)
{
    // The remembered failures of one search must not leak into the next.
    QByteArray text;
    // The spaces before the quote and before the brace vary separately, so matches differ in
    // length and lie at changing distances. Each round adds exactly one.
    for (int i = 0; i < 200; ++i)
        text += Repeated(' ', i % 7) + "x\":" + Repeated(' ', i % 3) + "}";
    TrxqRegExpr re;
    re.SetPattern(R"(\"\:\s*\})");
    int found = 0;
    qsizetype len = 0;
    // Goes on at the first character after the match. The pattern needs at least three characters,
    // so the position always moves forward, and a negative result ends the loop.
    for (qsizetype pos = re.Search(text, 1, len); pos > 0; pos = re.Search(text, pos + len, len))
        ++found;
    EXPECT_EQ(found, 200);
}

TEST(RegExpr, LongTextsNeedNoDeepStack)
{
    TrxqRegExpr re;
    qsizetype len = 0;
    re.SetPattern("a*b");
    // One stack frame for each repeated letter would mean 100000 of them here; the matcher has to
    // keep its open choices elsewhere.
    EXPECT_EQ(re.Search(Repeated('a', 100000) + "b", 1, len), 1);
    EXPECT_EQ(len, 100001);
    // The same with a repeated group, where each of the 50000 rounds also has an alternative to
    // come back to.
    re.SetPattern("(ab|cd)*e");
    EXPECT_EQ(re.Search(QByteArray("ab").repeated(50000) + "e", 1, len), 1);
    EXPECT_EQ(len, 100001);
}
