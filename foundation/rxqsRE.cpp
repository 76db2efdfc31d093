/*
 * Compiles a pattern into a byte program and runs it over a text with its own backtrack stack, so
 * matching does not recurse. Compile passes the pattern through RewriteEitherOrder, TRxParser and
 * TRxEmitter, and IndexProgram then works out where failures may be remembered. Find tries start
 * positions from left to right with TryAt, which turns to Backtrack when an operation fails. A
 * step budget and a limit on the stack make a runaway search end as Undecided. Sections, counters
 * and failure tables live in the object, so one object serves one search at a time.
 */
#include "foundation/rxqsRE.h"

#include "foundation/uExceptions.h"
#include "platform/components/CryptCodec.h"

#include <cstring>
#include <limits>
#include <memory>

namespace lm {

namespace {

// Messages of the engine, as callers and users see them.
constexpr const char* kExpected = "Regular expression expected";
constexpr const char* kTooBig = "Expression too complex";
constexpr const char* kTooDeep = "Regular expression too complex";
constexpr const char* kUnmatchedParen = "Unmatched \")\"";
constexpr const char* kUnmatchedBracket = "Unmatched \"]\"";
constexpr const char* kInvalidRange = "Invalid range";
constexpr const char* kMissingQuote = "Missing string terminator \"";
constexpr const char* kHexExpected = "Hex value expected";
constexpr const char* kUnexpectedEnd = "Unexpected End of file";
constexpr const char* kInvalidRepeat = "Invalid repeat specification";
constexpr const char* kNestedRepeat = "Invalid nested repeat specification";
constexpr const char* kCountExpected = "Repeat count value expected";
constexpr const char* kInvalidInterval = "Invalid interval values";
constexpr const char* kBraceExpected = "\"}\" expected";
constexpr const char* kInvalidSection = "Invalid section index";
constexpr const char* kUnknownOp = "Internal error 005";
constexpr const char* kNoProgram = "Internal error 006";

// In program bytes. A set alone takes 257 of them, so about 250 sets fill a program.
constexpr std::size_t kMaxProgram = 65536;
// Both the rewriter and the parser check this depth, which bounds their recursion and that of the
// emitter over the resulting tree.
constexpr int kMaxDepth = 19;
// Far below kInfinite, so a written count cannot be mistaken for "no upper limit".
constexpr std::uint32_t kMaxCount = 65535;
constexpr std::uint32_t kInfinite = std::numeric_limits<std::uint32_t>::max();

// The budget of one start position grows with the text after it so that linear work always
// fits, while a pattern that backtracks exponentially stops after a few milliseconds; the whole
// search may spend this many budgets of its first position. Remembered failures keep an
// ordinary pattern's total work linear, so that bound only stops hostile ones.
constexpr std::uint64_t kBaseSteps = 1'000'000;
// With 100,000 bytes left, one start position may spend 2,600,000 steps and the whole search
// 20,800,000.
constexpr std::uint64_t kStepsPerByte = 16;
constexpr std::uint64_t kSearchBudgets = 8;
// The table of failed states is left out beyond this many bits (16 MiB).
constexpr std::size_t kMaxMemoBits = std::size_t(1) << 27;
// In entries, not bytes. A full stack ends the search as undecided, just as a spent budget does.
constexpr std::size_t kMaxBacktrack = std::size_t(1) << 20;

// Stands at offset 0 of a program, so the first operation is at offset 1.
constexpr std::uint8_t kMagic = 0x9C;

// Operations of the byte program. Operands are 32-bit values in host order.
enum TOp : std::uint8_t {
    opEnd = 0,
    opBol = 1,         // "^": one carriage return
    opEol = 2,         // "$": one carriage return
    opAny = 3,         // any byte but a carriage return
    opAnyOf = 4,       // + 256-byte membership map
    opAnyBut = 5,      // + 256-byte membership map
    opBranch = 6,      // + alternative: try what follows, else resume at the alternative
    opJump = 7,        // + target
    opString = 8,      // + length + bytes
    opRepeat = 10,     // + min + max + one single-character operation: greedy, gives back
    opRecord = 11,     // + section index
    opCountSet = 150,  // + counter
    opCountLoop = 151, // + counter + min + max + exit
    opCountInc = 152,  // + counter
};

constexpr std::size_t kMapSize = 256;

[[noreturn]] void Fail(const char* message)
{
    throw ELockmere(QString::fromLatin1(message));
}

// Operands follow one-byte operation codes and so lie at arbitrary addresses; copying avoids an
// unaligned read.
std::uint32_t Get32(const std::uint8_t* at)
{
    std::uint32_t v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

// ---------------------------------------------------------------------------------------
// The "a||b" operator: rewritten in the pattern text to (((a)(b)?)|((b)(a)?)).

// End of the lexical unit at i: an escape, a quoted string, a set or one character.
qsizetype TokenEnd(QByteArrayView p, qsizetype i)
{
    const qsizetype n = p.size();
    const char open = p[i];
    if (open == '\\')
        return std::min(i + 2, n);
    // Quoted strings and sets count as one unit, so that a "(", ")" or "|" inside them is not read
    // as an operator.
    if (open != '"' && open != '[')
        return i + 1;
    const char close = open == '"' ? '"' : ']';
    ++i;
    // An escape is stepped over whole, so an escaped closing character does not end the unit.
    // Without a closing character the unit runs to the end of the pattern, and the parser reports
    // the error later.
    while (i < n && p[i] != close)
        i += p[i] == '\\' ? 2 : 1;
    return std::min(i + 1, n);
}

// True when the text is one group from its first character to its last.
bool IsWholeGroup(QByteArrayView x)
{
    if (x.size() < 2 || x[0] != '(')
        return false;
    // The group that opens first must also close last. In "(a)(b)" the depth is back at 0 after
    // three of six characters, so the answer is false; "((a)b)" passes.
    int depth = 0;
    for (qsizetype i = 0; i < x.size();) {
        const qsizetype e = TokenEnd(x, i);
        if (x[i] == '(')
            ++depth;
        else if (x[i] == ')' && --depth == 0)
            return e == x.size();
        i = e;
    }
    return false;
}

// EitherOrder puts a "?" after an operand, and that must apply to all of it: "ab" needs the
// parentheses, "(ab)" has them already.
QByteArray Wrapped(const QByteArray& x)
{
    return IsWholeGroup(x) ? x : '(' + x + ')';
}

QByteArray EitherOrder(const QByteArray& a, const QByteArray& b)
{
    const QByteArray wa = Wrapped(a);
    const QByteArray wb = Wrapped(b);
    QByteArray out;
    out.reserve(2 * (wa.size() + wb.size()) + 8);
    out += "((";
    out += wa;
    out += wb;
    out += "?)|(";
    out += wb;
    out += wa;
    out += "?))";
    // Each operator doubles its operands, so a chain of them must not outgrow the program.
    if (std::size_t(out.size()) > 4 * kMaxProgram)
        Fail(kTooBig);
    return out;
}

// Rewrites one level of the pattern, up to (not including) the ")" that closes it.
QByteArray RewriteLevel(QByteArrayView p, qsizetype& i, int depth)
{
    if (depth > kMaxDepth)
        Fail(kTooDeep);
    const qsizetype n = p.size();
    // There is always one branch more than there are separators: `eitherOrder[k]` stands between
    // branches k and k + 1.
    std::vector<QByteArray> branches(1);
    std::vector<bool> eitherOrder; // separator before branches[k + 1]
    while (i < n) {
        const char c = p[i];
        if (c == ')' && depth > 0)
            break;
        if (c == '(') {
            ++i;
            QByteArray& branch = branches.back();
            branch += '(';
            branch += RewriteLevel(p, i, depth + 1);
            // The inner level stopped at its ")" or at the end of the pattern. In the second case
            // no ")" is added, so that the parser still sees the group as open and reports it.
            if (i < n) {
                branch += ')';
                ++i;
            }
        } else if (c == '|') {
            const bool both = i + 1 < n && p[i + 1] == '|';
            i += both ? 2 : 1;
            eitherOrder.push_back(both);
            branches.emplace_back();
        } else {
            const qsizetype e = TokenEnd(p, i);
            branches.back() += p.sliced(i, e - i);
            i = e;
        }
    }
    // "||" binds tighter than "|" and works from left to right. "a|b||c" folds into "a" and the
    // either-order form of b and c; "a||b||c" first joins a and b, then that result with c.
    std::vector<QByteArray> folded{std::move(branches[0])};
    for (std::size_t k = 0; k < eitherOrder.size(); ++k) {
        if (eitherOrder[k])
            folded.back() = EitherOrder(folded.back(), branches[k + 1]);
        else
            folded.push_back(std::move(branches[k + 1]));
    }
    QByteArray out = std::move(folded[0]);
    for (std::size_t k = 1; k < folded.size(); ++k) {
        out += '|';
        out += folded[k];
    }
    return out;
}

QByteArray RewriteEitherOrder(QByteArrayView pattern)
{
    // Most work is spared when the operator cannot occur. A "||" inside a set or string gets past
    // this test but is copied unchanged as part of its unit.
    if (!pattern.contains("||"))
        return pattern.toByteArray();
    qsizetype i = 0;
    QByteArray out;
    // A stray ")" ends a level only inside a group; at the top it stays for the parser.
    while (i < pattern.size()) {
        out += RewriteLevel(pattern, i, 0);
        if (i < pattern.size()) {
            out += pattern[i];
            ++i;
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------
// Parser: pattern text to a tree of nodes.

struct TRxNode
{
    enum TKind : std::uint8_t { nkAlt, nkSeq, nkString, nkAny, nkSet, nkNotSet, nkBol, nkEol, nkRepeat };
    TKind kind;
    // True when the node can match without taking a byte. ParseRepeat refuses to loop over such a
    // node, and the matcher relies on that: every round of a loop moves forward in the text. "^"
    // and "$" take a carriage return here, so they stay false.
    bool canBeEmpty = false;
    std::uint32_t min = 0;
    std::uint32_t max = 0;
    QByteArray text;                     // string
    // Owned by the node, which makes nodes movable but not copyable.
    std::unique_ptr<std::uint8_t[]> map; // set: kMapSize entries
    std::vector<TRxNode> kids;

    explicit TRxNode(TKind k) : kind(k) {}
};

TRxNode CharNode(unsigned char c)
{
    TRxNode node(TRxNode::nkString);
    node.text = QByteArray(1, char(c));
    return node;
}

// Negation is worked into the map itself, so the kind stays nkSet even for the upper-case classes;
// ParseSet instead leaves its map as written and marks the node nkNotSet.
TRxNode SetNode(bool (*member)(unsigned char), bool negate)
{
    TRxNode node(TRxNode::nkSet);
    node.map = std::make_unique<std::uint8_t[]>(kMapSize);
    for (std::size_t c = 0; c < kMapSize; ++c)
        node.map[c] = member((unsigned char)c) != negate;
    return node;
}

// Recursive descent over the pattern: ParseAlt splits at "|", ParseSeq collects pieces, and each
// piece is an atom that ParseRepeat may wrap. The parser keeps a view, so the pattern text must
// outlive it. Errors are raised through Fail and leave no partial tree behind.
class TRxParser
{
  public:
    explicit TRxParser(QByteArrayView p) : m_p(p) {}

    TRxNode ParseAll()
    {
        TRxNode root = ParseAlt(0);
        if (!AtEnd())
            Fail(kUnmatchedParen); // only a ")" stops the top level early
        return root;
    }

  private:
    bool AtEnd() const { return m_i >= m_p.size(); }
    // Peek and Next do not check for the end; callers test AtEnd first.
    char Peek() const { return m_p[m_i]; }
    char Next() { return m_p[m_i++]; }

    TRxNode ParseAlt(int depth)
    {
        TRxNode alt(TRxNode::nkAlt);
        // The first sequence is added even when empty, so an alternation has at least one child,
        // which EmitAlt depends on.
        alt.kids.push_back(ParseSeq(depth));
        while (!AtEnd() && Peek() == '|') {
            ++m_i;
            alt.kids.push_back(ParseSeq(depth));
        }
        for (const TRxNode& k : alt.kids)
            alt.canBeEmpty = alt.canBeEmpty || k.canBeEmpty;
        return alt;
    }

    TRxNode ParseSeq(int depth)
    {
        TRxNode seq(TRxNode::nkSeq);
        // An empty sequence matches the empty text, so "()" and "a|" are accepted. One piece that
        // must take a byte makes the whole sequence non-empty.
        seq.canBeEmpty = true;
        while (!AtEnd() && Peek() != '|' && Peek() != ')') {
            TRxNode piece = ParseAtom(depth);
            ParseRepeat(piece);
            seq.canBeEmpty = seq.canBeEmpty && piece.canBeEmpty;
            seq.kids.push_back(std::move(piece));
        }
        return seq;
    }

    TRxNode ParseAtom(int depth)
    {
        const char c = Next();
        switch (c) {
        case '(': {
            if (depth + 1 > kMaxDepth)
                Fail(kTooDeep);
            TRxNode group = ParseAlt(depth + 1);
            if (AtEnd() || Peek() != ')')
                Fail(kUnmatchedParen);
            ++m_i;
            return group;
        }
        // A repeat sign with nothing before it is an error, whereas "{" in that place falls to the
        // default and is an ordinary character.
        case '*':
        case '+':
        case '?':
            Fail(kInvalidRepeat);
        case '.':
            return TRxNode(TRxNode::nkAny);
        case '^':
            return TRxNode(TRxNode::nkBol);
        case '$':
            return TRxNode(TRxNode::nkEol);
        case '[':
            return ParseSet();
        case '"':
            return ParseString();
        case '\\':
            return ParseEscapedAtom();
        default:
            return CharNode((unsigned char)c);
        }
    }

    TRxNode ParseEscapedAtom()
    {
        // The class letters are recognised only here. Sets and strings call ParseEscape directly,
        // where "\d" is just the letter d.
        if (!AtEnd()) {
            switch (Peek()) {
            case 'd':
                ++m_i;
                return SetNode(IsRxDigit, false);
            case 'D':
                ++m_i;
                return SetNode(IsRxDigit, true);
            case 'w':
                ++m_i;
                return SetNode(IsRxWordChar, false);
            case 'W':
                ++m_i;
                return SetNode(IsRxWordChar, true);
            case 's':
                ++m_i;
                return SetNode(IsRxSpace, false);
            case 'S':
                ++m_i;
                return SetNode(IsRxSpace, true);
            default:
                break;
            }
        }
        return CharNode(ParseEscape());
    }

    // The character of an escape; the backslash is already read.
    unsigned char ParseEscape()
    {
        if (AtEnd())
            Fail(kUnexpectedEnd);
        const char c = Next();
        switch (c) {
        case 'b':
        case 'B':
            return 8;
        case 'f':
        case 'F':
            return 12;
        case 'n':
        case 'N':
            return 13; // the program's own reading: \n is CR
        case 'r':
        case 'R':
            return 10; // and \r is LF
        case 't':
        case 'T':
            return 9;
        case 'x':
        case 'X': {
            int value = 0;
            int digits = 0;
            // At most two digits are taken: "\x4g" is the byte 4 followed by the letter g.
            while (digits < 2 && !AtEnd() && HexDigitValue(Peek()) >= 0) {
                value = value * 16 + HexDigitValue(Next());
                ++digits;
            }
            if (digits == 0)
                Fail(kHexExpected);
            return (unsigned char)value;
        }
        default:
            break;
        }
        // Up to three octal digits, of which the low byte is kept: "\101" is 65 and "\400" is 256,
        // cut to 0.
        if (c >= '0' && c <= '7') {
            int value = c - '0';
            for (int k = 1; k < 3 && !AtEnd() && Peek() >= '0' && Peek() <= '7'; ++k)
                value = value * 8 + (Next() - '0');
            return (unsigned char)value;
        }
        return (unsigned char)c;
    }

    unsigned char SetMember()
    {
        const char c = Next();
        return c == '\\' ? ParseEscape() : (unsigned char)c;
    }

    TRxNode ParseSet()
    {
        bool negate = false;
        // "^" negates only in first place; later it is a member like others.
        if (!AtEnd() && Peek() == '^') {
            negate = true;
            ++m_i;
        }
        TRxNode node(negate ? TRxNode::nkNotSet : TRxNode::nkSet);
        node.map = std::make_unique<std::uint8_t[]>(kMapSize);
        bool empty = true;
        for (;;) {
            if (AtEnd())
                Fail(kUnmatchedBracket);
            // An unescaped "]" closes the set even in first place, so "[]" has no members and is
            // refused below.
            if (Peek() == ']') {
                ++m_i;
                break;
            }
            const unsigned char lo = SetMember();
            unsigned char hi = lo;
            // A "-" makes a range only after a member. In first place it is read as a member
            // itself, and straight before "]" it is an error.
            if (!AtEnd() && Peek() == '-') {
                ++m_i;
                if (AtEnd() || Peek() == ']')
                    Fail(kInvalidRange);
                hi = SetMember();
                if (hi < lo)
                    Fail(kInvalidRange);
            }
            // The counter is wider than a byte: with `hi` at 255 an unsigned char would wrap to 0
            // and the loop would not end.
            for (unsigned c = lo; c <= hi; ++c)
                node.map[c] = 1;
            empty = false;
        }
        if (empty)
            Fail(kUnmatchedBracket);
        return node;
    }

    TRxNode ParseString()
    {
        TRxNode node(TRxNode::nkString);
        for (;;) {
            if (AtEnd())
                Fail(kMissingQuote);
            const char c = Next();
            if (c == '"')
                break;
            node.text += char(c == '\\' ? ParseEscape() : (unsigned char)c);
        }
        node.canBeEmpty = node.text.isEmpty();
        return node;
    }

    bool ReadNumber(std::uint32_t& value)
    {
        bool any = false;
        value = 0;
        while (!AtEnd() && Peek() >= '0' && Peek() <= '9') {
            value = value * 10 + std::uint32_t(Next() - '0');
            // Checked after each digit, so the value before the test is at most 65535 * 10 + 9 and
            // cannot overflow.
            if (value > kMaxCount)
                Fail(kInvalidInterval);
            any = true;
        }
        return any;
    }

    void ParseInterval(std::uint32_t& min, std::uint32_t& max)
    {
        const bool hasMin = ReadNumber(min);
        bool hasMax = false;
        // "{3}" gives 3 and 3, "{2,}" gives 2 and kInfinite, "{,4}" gives 0 and 4. "{}" and "{,}"
        // lack both numbers and are refused.
        max = min;
        if (!AtEnd() && Peek() == ',') {
            ++m_i;
            hasMax = ReadNumber(max);
            if (!hasMax)
                max = kInfinite;
        }
        if (!hasMin && !hasMax)
            Fail(kCountExpected);
        if (AtEnd() || Peek() != '}')
            Fail(kBraceExpected);
        ++m_i;
        if (max < min)
            Fail(kInvalidInterval);
    }

    void ParseRepeat(TRxNode& atom)
    {
        if (AtEnd())
            return;
        const char c = Peek();
        std::uint32_t min = 0;
        std::uint32_t max = kInfinite;
        if (c == '+')
            min = 1;
        else if (c == '?')
            max = 1;
        else if (c != '*' && c != '{')
            return;
        // An operand that can match nothing would loop without end.
        if (c != '?' && atom.canBeEmpty)
            Fail(kInvalidRepeat);
        ++m_i;
        if (c == '{')
            ParseInterval(min, max);
        if (!AtEnd() && (Peek() == '*' || Peek() == '+' || Peek() == '?'))
            Fail(kNestedRepeat);
        TRxNode repeat(TRxNode::nkRepeat);
        repeat.min = min;
        repeat.max = max;
        // Read from the atom before it is moved into the repeat.
        repeat.canBeEmpty = min == 0 || atom.canBeEmpty;
        repeat.kids.push_back(std::move(atom));
        // The repeat takes the atom's place in the caller's variable, so ParseSeq sees one piece
        // either way.
        atom = std::move(repeat);
    }

    QByteArrayView m_p;
    qsizetype m_i = 0;
};

// ---------------------------------------------------------------------------------------
// Code generation: tree to byte program.

bool IsSingleChar(const TRxNode& n)
{
    // These take exactly one byte, "^" and "$" included, so a repeat of them can be a single
    // opRepeat that measures a run instead of looping through the program.
    switch (n.kind) {
    case TRxNode::nkAny:
    case TRxNode::nkSet:
    case TRxNode::nkNotSet:
    case TRxNode::nkBol:
    case TRxNode::nkEol:
        return true;
    case TRxNode::nkString:
        return n.text.size() == 1;
    default:
        return false;
    }
}

// Writes the program in one pass over the tree. Jump targets are absolute offsets into `program`,
// counted from the magic byte; forward ones are written as 0 and patched once the place is known.
class TRxEmitter
{
  public:
    std::vector<std::uint8_t> program;
    std::uint32_t counters = 0;
    int records = 0;

    void EmitProgram(const TRxNode& root)
    {
        program.push_back(kMagic);
        // Positions are recorded after each element of the top level.
        if (root.kind == TRxNode::nkAlt && root.kids.size() == 1) {
            for (const TRxNode& element : root.kids[0].kids)
                EmitElement(element);
        } else {
            // A top-level alternation counts as one element, so it gets one record for its end.
            EmitElement(root);
        }
        Put(opEnd);
    }

  private:
    void EmitElement(const TRxNode& element)
    {
        Emit(element);
        // Section k receives the offset just after the k-th top-level element; "ab+c" records
        // after a, after the run of b and after c. Elements past the last section are still
        // counted but record nothing.
        if (++records < TREParser::kSections)
            Put32Op(opRecord, std::uint32_t(records));
    }

    void Put(std::uint8_t b)
    {
        program.push_back(b);
        // Checked byte by byte, so an oversized pattern stops here before offsets or lengths could
        // outgrow their 32 bits.
        if (program.size() > kMaxProgram)
            Fail(kTooBig);
    }

    void Put32(std::uint32_t v)
    {
        std::uint8_t bytes[sizeof v];
        std::memcpy(bytes, &v, sizeof v);
        for (std::uint8_t b : bytes)
            Put(b);
    }

    void Put32Op(TOp op, std::uint32_t v)
    {
        Put(op);
        Put32(v);
    }

    std::uint32_t Here() const { return std::uint32_t(program.size()); }

    // Emits op with a target to be patched; returns the operand's position.
    std::uint32_t PutForward(TOp op)
    {
        Put32Op(op, 0);
        // The operand takes the last four bytes written.
        return Here() - 4;
    }

    void Patch(std::uint32_t at, std::uint32_t target) { std::memcpy(&program[at], &target, sizeof target); }

    void Emit(const TRxNode& n)
    {
        switch (n.kind) {
        case TRxNode::nkString:
            // An empty string writes nothing, so an opString has at least one byte. The
            // first-character shortcuts in Compile and Backtrack read that byte without a check.
            if (!n.text.isEmpty()) {
                Put32Op(opString, std::uint32_t(n.text.size()));
                for (char c : n.text)
                    Put(std::uint8_t(c));
            }
            break;
        case TRxNode::nkAny:
            Put(opAny);
            break;
        case TRxNode::nkBol:
            Put(opBol);
            break;
        case TRxNode::nkEol:
            Put(opEol);
            break;
        case TRxNode::nkSet:
        case TRxNode::nkNotSet:
            // The map is copied as it stands; for nkNotSet it is the operation that inverts it.
            Put(n.kind == TRxNode::nkSet ? opAnyOf : opAnyBut);
            for (std::size_t c = 0; c < kMapSize; ++c)
                Put(n.map[c]);
            break;
        case TRxNode::nkSeq:
            for (const TRxNode& k : n.kids)
                Emit(k);
            break;
        case TRxNode::nkAlt:
            EmitAlt(n);
            break;
        case TRxNode::nkRepeat:
            EmitRepeat(n);
            break;
        }
    }

    void EmitAlt(const TRxNode& n)
    {
        std::vector<std::uint32_t> toEnd;
        // "a|b|c" becomes: branch to L2, a, jump to the end; L2: branch to L3, b, jump to the end;
        // L3: c. The leftmost alternative that leads to a match wins, not the longest.
        for (std::size_t i = 0; i + 1 < n.kids.size(); ++i) {
            const std::uint32_t next = PutForward(opBranch);
            Emit(n.kids[i]);
            toEnd.push_back(PutForward(opJump));
            Patch(next, Here());
        }
        Emit(n.kids.back());
        for (std::uint32_t at : toEnd)
            Patch(at, Here());
    }

    void EmitRepeat(const TRxNode& n)
    {
        const TRxNode& kid = n.kids[0];
        // opRepeat carries both limits itself and needs no loop, stack entry per round or counter.
        if (IsSingleChar(kid)) {
            Put32Op(opRepeat, n.min);
            Put32(n.max);
            Emit(kid);
            return;
        }
        if (n.min == 0 && n.max == 1) {
            const std::uint32_t skip = PutForward(opBranch);
            Emit(kid);
            Patch(skip, Here());
        } else if (n.min <= 1 && n.max == kInfinite) {
            // For "*" the branch to the exit stands before the body, so no round is needed; for
            // "+" it stands after it, so the body runs once before leaving is possible. Going
            // round comes first in both, which makes the loop greedy.
            const std::uint32_t loop = Here();
            std::uint32_t exit = 0;
            if (n.min == 0)
                exit = PutForward(opBranch);
            Emit(kid);
            if (n.min == 1) {
                exit = PutForward(opBranch);
            }
            Put32Op(opJump, loop);
            Patch(exit, Here());
        } else {
            // Other limits need a counter of their own, so nested counted repeats do not disturb
            // each other. For "(ab){2,3}" the loop head forces the body at counts 0 and 1, prefers
            // it at 2 with the exit as fallback, and leaves at 3.
            const std::uint32_t k = counters++;
            Put32Op(opCountSet, k);
            const std::uint32_t loop = Here();
            Put32Op(opCountLoop, k);
            Put32(n.min);
            Put32(n.max);
            const std::uint32_t exit = Here();
            Put32(0);
            Emit(kid);
            Put32Op(opCountInc, k);
            Put32Op(opJump, loop);
            Patch(exit, Here());
        }
    }
};

// ---------------------------------------------------------------------------------------
// Matching.

std::uint32_t SingleCharSize(const std::uint8_t* op)
{
    switch (*op) {
    case opAnyOf:
    case opAnyBut:
        return 1 + kMapSize;
    case opString:
        // One operation byte, four length bytes and the text itself.
        return 5 + Get32(op + 1);
    default:
        return 1;
    }
}

bool MatchesChar(const std::uint8_t* op, unsigned char c)
{
    switch (*op) {
    case opBol:
    case opEol:
        return c == '\r';
    case opAny:
        return c != '\r';
    case opAnyOf:
        return op[1 + c] != 0;
    case opAnyBut:
        return op[1 + c] == 0;
    case opString:
        // Compares the first byte of the string, which is its whole text: the emitter puts only
        // one-byte strings under an opRepeat.
        return op[5] == c;
    default:
        Fail(kUnknownOp);
    }
}

} // namespace

bool IsRxDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

bool IsRxWordChar(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsRxDigit(c) || c == '_';
}

bool IsRxSpace(unsigned char c)
{
    // Backspace counts as a space here; vertical tab does not.
    return c == '\r' || c == ' ' || c == '\n' || c == '\f' || c == '\t' || c == '\b';
}

TREParser::TREParser()
{
    // -1 marks a section that has no offset.
    m_sections.fill(-1);
}

void TREParser::Compile(QByteArrayView pattern)
{
    // Dropped before anything can fail, so after a bad pattern Find raises an error instead of
    // running the previous program.
    m_program.clear();
    m_firstChar = -1;
    m_counterCount = 0;
    m_recordCount = 0;
    if (pattern.isEmpty())
        Fail(kExpected);
    // Kept in a variable because the parser holds a view of it.
    const QByteArray text = RewriteEitherOrder(pattern);
    TRxParser parser(text);
    const TRxNode root = parser.ParseAll();
    TRxEmitter emitter;
    emitter.EmitProgram(root);
    // Offset 1 is the first operation, offsets 2 to 5 its length and offset 6 its first byte. When
    // the program opens with a literal, a match must begin with that byte, and Find can leap from
    // one occurrence to the next.
    if (emitter.program[1] == opString)
        m_firstChar = emitter.program[6];
    m_counterCount = emitter.counters;
    // GetSection answers -1 above this number; section 0 is the start of the match and is not
    // counted.
    m_recordCount = std::min(emitter.records, kSections - 1);
    m_program = std::move(emitter.program);
    IndexProgram();
}

// Walks the program operation by operation and numbers the places where failures are worth
// remembering: those that several paths can reach, which are targets of jumps and branches, loop
// exits and the places behind a repeat. The lengths used here must agree with what the emitter
// writes and TryAt steps over.
void TREParser::IndexProgram()
{
    const std::size_t size = m_program.size();
    const std::uint8_t* prog = m_program.data();
    std::vector<bool> join(size + 1, false);
    std::vector<bool> counted(size + 1, false);
    std::vector<std::uint32_t> repeatNext;
    m_repeatOf.assign(size, -1);
    for (std::uint32_t pc = 1; pc < size;) {
        const std::uint8_t* op = prog + pc;
        std::uint32_t len = 1;
        switch (*op) {
        case opAnyOf:
        case opAnyBut:
            len = 1 + kMapSize;
            break;
        case opString:
            len = 5 + Get32(op + 1);
            break;
        case opBranch:
        case opJump:
            join[Get32(op + 1)] = true;
            len = 5;
            break;
        case opRepeat:
            len = 9 + SingleCharSize(op + 9);
            // The place behind a repeat can be reached at as many offsets as the repeat has
            // possible counts.
            join[pc + len] = true;
            m_repeatOf[pc] = std::int32_t(repeatNext.size());
            repeatNext.push_back(pc + len);
            break;
        case opRecord:
        case opCountSet:
        case opCountInc:
            len = 5;
            break;
        case opCountLoop: {
            const std::uint32_t exit = Get32(op + 13);
            join[exit] = true;
            // Inside a counted loop the outcome also depends on the counter, so place and offset
            // alone do not prove a failure. These places get no slot; the exit lies outside this
            // loop.
            for (std::uint32_t i = pc; i < exit && i < size; ++i)
                counted[i] = true;
            len = 17;
            break;
        }
        default:
            break;
        }
        pc += len;
    }
    m_slotOf.assign(size, -1);
    m_slotCount = 0;
    // Slots are numbered without gaps, which keeps the table to one row per useful place.
    for (std::size_t pc = 1; pc < size; ++pc) {
        if (join[pc] && !counted[pc])
            m_slotOf[pc] = std::int32_t(m_slotCount++);
    }
    m_repeatMemo.assign(repeatNext.size(), false);
    // A repeat may note failed end offsets only when the place behind it has a slot, which leaves
    // out the repeats inside counted loops.
    for (std::size_t r = 0; r < repeatNext.size(); ++r)
        m_repeatMemo[r] = repeatNext[r] < size && m_slotOf[repeatNext[r]] >= 0;
}

TRxResult TREParser::Find(QByteArrayView text, qsizetype start)
{
    if (m_program.empty() || m_program[0] != kMagic)
        Fail(kNoProgram);
    m_sections.fill(-1);
    m_matchEnd = -1;
    m_exhausted = false;
    const qsizetype n = text.size();
    start = std::max<qsizetype>(start, 0);
    // A start equal to the length is still tried, as a pattern that can be empty matches there.
    if (start > n)
        return TRxResult::NoMatch;
    m_steps = 0;
    const std::uint64_t total = kSearchBudgets * (kBaseSteps + kStepsPerByte * std::uint64_t(n - start));
    m_counters.assign(m_counterCount, 0);
    m_runs.assign(m_repeatMemo.size(), TRunMemo{});
    m_memoOn = false;
    m_memoBase = start;
    // One more than the bytes left, because the end of the text is an offset too.
    m_memoWidth = n - start + 1;
    // With 10 slots and 1,000,000 bytes this is 10,000,010 bits, so the table comes into use after
    // 156,250 steps. Without slots, or beyond kMaxMemoBits, that point is never reached.
    const std::uint64_t bits = std::uint64_t(m_slotCount) * std::uint64_t(m_memoWidth);
    // The table is cleared only once the search has done work worth its size.
    m_memoAfter =
        m_slotCount == 0 || bits > kMaxMemoBits ? std::numeric_limits<std::uint64_t>::max() : bits / 64;
    // The remembered failures are kept from one start to the next: whether the rest matches from a
    // place and offset does not depend on where the attempt began.
    for (qsizetype s = start; s <= n; ++s) {
        if (m_firstChar >= 0) {
            const void* hit = s < n ? std::memchr(text.data() + s, m_firstChar, std::size_t(n - s)) : nullptr;
            if (!hit)
                break;
            s = static_cast<const char*>(hit) - text.data();
        }
        // Each start gets a fresh allowance on top of the steps already spent, but not beyond the
        // total for the search.
        m_budget = std::min(total, m_steps + kBaseSteps + kStepsPerByte * std::uint64_t(n - s));
        if (TryAt(text, s))
            return TRxResult::Match;
        // A later start must not be tried after giving up, since a match found there might not be
        // the first one.
        if (m_exhausted)
            break;
    }
    // TryAt put its start into section 0, which must not look like a match.
    m_sections[0] = -1;
    m_matchEnd = -1;
    return m_exhausted ? TRxResult::Undecided : TRxResult::NoMatch;
}

void TREParser::StartMemo()
{
    const std::size_t bits = std::size_t(m_slotCount) * std::size_t(m_memoWidth);
    // Rounded up to whole 64-bit words. Visits made before this moment are not in the table; they
    // may be repeated once, but no result changes.
    m_visited.assign((bits + 63) / 64, 0);
    m_memoOn = true;
}

// False when the path already passed this place at this offset: there is no empty loop, so
// that earlier visit is over, and it found no match.
bool TREParser::Visit(std::uint32_t pc, qsizetype sp)
{
    if (!m_memoOn) {
        if (m_steps < m_memoAfter)
            return true;
        StartMemo();
    }
    // One row per slot, one column per offset from the start of the search.
    const std::size_t bit =
        std::size_t(m_slotOf[pc]) * std::size_t(m_memoWidth) + std::size_t(sp - m_memoBase);
    std::uint64_t& word = m_visited[bit >> 6];
    const std::uint64_t mask = std::uint64_t(1) << (bit & 63);
    if (word & mask)
        return false;
    word |= mask;
    return true;
}

// The end of the run of characters the repeat's operand takes from sp on; a run measured
// before is not measured again.
qsizetype TREParser::RunEnd(const std::uint8_t* operand, std::uint32_t r, QByteArrayView text, qsizetype sp)
{
    TRunMemo& run = m_runs[r];
    // A run measured as 5 to 9 answers for offset 7 at once. A negative `from` means nothing is
    // measured yet.
    if (run.from >= 0 && sp >= run.from && sp <= run.end)
        return run.end;
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    const qsizetype n = text.size();
    qsizetype e = sp;
    while (e < n) {
        if (e == run.from) { // the run measured before goes on from here
            // Only the bytes read now are charged. With 5 to 9 known, a request from 3 reads two
            // bytes, meets the old run and extends it to 3 to 9.
            m_steps += std::uint64_t(e - sp);
            run.from = sp;
            return run.end;
        }
        if (!MatchesChar(operand, t[e]))
            break;
        ++e;
    }
    m_steps += std::uint64_t(e - sp);
    run.from = sp;
    run.end = e;
    return e;
}

void TREParser::NoteFailed(TRunMemo& run, qsizetype lo, qsizetype hi)
{
    // Each repeat keeps one interval of failed end offsets, empty when failLo is above failHi.
    // With 5 to 9 stored, 10 to 12 touches it and gives 5 to 12; 20 to 22 is shorter and is
    // dropped; 20 to 30 is longer and replaces it. A dropped interval costs time, not correctness.
    if (run.failLo > run.failHi || (lo <= run.failHi + 1 && hi + 1 >= run.failLo)) {
        const bool empty = run.failLo > run.failHi;
        run.failLo = empty ? lo : std::min(lo, run.failLo);
        run.failHi = empty ? hi : std::max(hi, run.failHi);
    } else if (hi - lo > run.failHi - run.failLo) {
        run.failLo = lo;
        run.failHi = hi;
    }
}

qsizetype TREParser::GetSection(int index) const
{
    if (index < 0 || index >= kSections)
        Fail(kInvalidSection);
    // An index in range but beyond the recorded elements is not an error and gives -1.
    return index <= m_recordCount ? m_sections[std::size_t(index)] : -1;
}

bool TREParser::Push(const TBacktrack& entry)
{
    // The caller must give up at once on false: the alternative was not stored, so going on could
    // miss a match.
    if (m_stack.size() >= kMaxBacktrack) {
        m_exhausted = true;
        return false;
    }
    m_stack.push_back(entry);
    return true;
}

bool TREParser::TryAt(QByteArrayView text, qsizetype start)
{
    const std::uint8_t* prog = m_program.data();
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    const qsizetype n = text.size();
    m_stack.clear();
    m_sections[0] = start;
    // Offset 0 holds the magic byte.
    std::uint32_t pc = 1;
    qsizetype sp = start;
    for (;;) {
        if (++m_steps > m_budget) {
            m_exhausted = true;
            return false;
        }
        // A place already visited at this offset is treated like a failed operation.
        if (m_slotOf[pc] >= 0 && !Visit(pc, sp)) {
            if (!Backtrack(text, pc, sp))
                return false;
            continue;
        }
        const std::uint8_t* op = prog + pc;
        bool ok = false;
        switch (*op) {
        case opEnd:
            // The first path to get here wins. As greedy choices are tried first, this is the
            // preferred match and not necessarily the longest.
            m_matchEnd = sp;
            return true;
        case opBol:
        case opEol:
        case opAny:
        case opAnyOf:
        case opAnyBut:
            if (sp < n && MatchesChar(op, t[sp])) {
                ++sp;
                pc += SingleCharSize(op);
                ok = true;
            }
            break;
        case opString: {
            const std::uint32_t len = Get32(op + 1);
            if (n - sp >= qsizetype(len) && std::memcmp(t + sp, op + 5, len) == 0) {
                sp += len;
                pc += 5 + len;
                ok = true;
            }
            break;
        }
        case opBranch:
            // Remembers the alternative with the present offset, then goes on with what follows
            // the branch.
            if (!Push({TBacktrack::bkChoice, Get32(op + 1), 0, 0, 0, 0, sp}))
                return false;
            pc += 5;
            ok = true;
            break;
        case opJump:
            pc = Get32(op + 1);
            ok = true;
            break;
        case opRepeat: {
            const std::uint32_t min = Get32(op + 1);
            const std::uint32_t max = Get32(op + 5);
            const std::uint8_t* operand = op + 9;
            const std::uint32_t next = pc + 9 + SingleCharSize(operand);
            const std::uint32_t r = std::uint32_t(m_repeatOf[pc]);
            // RunEnd ignores the upper limit, so one measured run serves any offset in it; the
            // limit is applied here.
            qsizetype count = std::min<qsizetype>(max, RunEnd(operand, r, text, sp) - sp);
            if (count < qsizetype(min))
                break;
            // Offsets where the rest failed before are not tried again.
            const TRunMemo& run = m_runs[r];
            // When the longest end is known to fail, the end just before the interval is taken.
            // With 5 to 9 failed, `sp` at 2 and a count of 6, the end 8 becomes 4 and the count 5
            // - 1 - 2 = 2.
            if (m_repeatMemo[r] && sp + count >= run.failLo && sp + count <= run.failHi)
                count = run.failLo - 1 - sp;
            // Tested again because the shortened count may have dropped below the minimum or even
            // below zero.
            if (count < qsizetype(min))
                break;
            // One entry stands for all shorter counts. At the minimum there is nothing to give
            // back, so none is stored.
            if (count > qsizetype(min) &&
                !Push({TBacktrack::bkRepeat, next, min, std::uint32_t(count), std::uint32_t(count), r, sp}))
                return false;
            sp += count;
            pc = next;
            ok = true;
            break;
        }
        case opRecord: {
            const std::uint32_t k = Get32(op + 1);
            // The old offset is saved before it is overwritten, so that backtracking past this
            // point restores it.
            if (!Push({TBacktrack::bkSection, 0, k, 0, 0, 0, m_sections[k]}))
                return false;
            m_sections[k] = sp;
            pc += 5;
            ok = true;
            break;
        }
        case opCountSet:
        case opCountInc: {
            const std::uint32_t k = Get32(op + 1);
            // Saved for the same reason as a section: a path given up must not leave its count
            // behind.
            if (!Push({TBacktrack::bkCounter, 0, k, m_counters[k], 0, 0, 0}))
                return false;
            m_counters[k] = *op == opCountSet ? 0 : m_counters[k] + 1;
            pc += 5;
            ok = true;
            break;
        }
        case opCountLoop: {
            const std::uint32_t c = m_counters[Get32(op + 1)];
            const std::uint32_t exit = Get32(op + 13);
            ok = true;
            // Below the minimum the body is entered without an alternative; between the limits the
            // exit is stored first; at the maximum only the exit is left.
            if (c < Get32(op + 5)) {
                pc += 17;
            } else if (c < Get32(op + 9)) {
                if (!Push({TBacktrack::bkChoice, exit, 0, 0, 0, 0, sp}))
                    return false;
                pc += 17;
            } else {
                pc = exit;
            }
            break;
        }
        default:
            Fail(kUnknownOp);
        }
        // Backtrack sets `pc` and `sp` to the next untried way, or reports that this start
        // position has none left.
        if (!ok && !Backtrack(text, pc, sp))
            return false;
    }
}

bool TREParser::Backtrack(QByteArrayView text, std::uint32_t& pc, qsizetype& sp)
{
    const std::uint8_t* prog = m_program.data();
    // Entries are undone from the newest back. Sections and counters are restored in passing, and
    // the walk ends at an entry that offers another way to go on.
    while (!m_stack.empty()) {
        TBacktrack& e = m_stack.back();
        switch (e.kind) {
        case TBacktrack::bkChoice:
            // A choice holds one alternative, so it is removed before it is followed.
            pc = e.pc;
            sp = e.sp;
            m_stack.pop_back();
            return true;
        case TBacktrack::bkSection:
            m_sections[e.a] = e.sp;
            m_stack.pop_back();
            break;
        case TBacktrack::bkCounter:
            m_counters[e.a] = e.b;
            m_stack.pop_back();
            break;
        case TBacktrack::bkRepeat: {
            // The rest failed after e.b characters; give back one more at a time.
            TRunMemo* run = m_repeatMemo[e.r] ? &m_runs[e.r] : nullptr;
            // The operation behind the repeat is a literal, whose first byte can be checked here
            // without going back to TryAt.
            const bool literal = prog[e.pc] == opString;
            const char want = literal ? char(prog[e.pc + 5]) : 0;
            std::uint32_t count = e.b;
            for (;;) {
                // Every end from this count up to the first one tried has now failed. Ends skipped
                // because the literal's first byte did not follow are included, as the rest fails
                // there too.
                if (run)
                    NoteFailed(*run, e.sp + count, e.sp + e.c);
                // The minimum has failed as well, so the entry is finished and removed below.
                if (count == e.a)
                    break;
                --count;
                // Giving back is charged too; TryAt compares the sum with the budget at its next
                // step.
                ++m_steps;
                const qsizetype at = e.sp + count;
                if (run && at >= run->failLo && at <= run->failHi) {
                    // Leaps to the low end of the failed interval, but not below the minimum. With
                    // 5 to 12 failed and a run from 0, a count of 9 drops to 5, and the next one
                    // tried is 4.
                    count = std::uint32_t(std::max<qsizetype>(run->failLo - e.sp, e.a));
                    continue;
                }
                // Before a literal, only the positions where its first character follows can match.
                if (literal && !(at < text.size() && text[at] == want))
                    continue;
                // The entry stays on the stack with the smaller count, so the next failure carries
                // on from there.
                e.b = count;
                pc = e.pc;
                sp = at;
                return true;
            }
            m_stack.pop_back();
            break;
        }
        }
    }
    return false;
}

} // namespace lm
