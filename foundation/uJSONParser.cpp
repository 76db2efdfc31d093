#include "foundation/uJSONParser.h"

#include "foundation/uJSONText.h"
#include "platform/components/CryptCodec.h"

#include <array>
#include <cstring>
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lm {

namespace {

using uchar = unsigned char;

// Bytes a string takes as they are: ASCII but the quote and the backslash. Raw control
// characters are accepted, as the stored files have always been read.
constexpr std::array<bool, 256> MakePlain()
{
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x80; ++c)
        t[c] = c != '"' && c != '\\';
    return t;
}
constexpr std::array<bool, 256> kPlain = MakePlain();

bool IsDigit(uchar c)
{
    return c >= '0' && c <= '9';
}

void AppendCodePoint(TJSONStringBuffer& out, char32_t cp, bool wipe)
{
    if (cp < 0x10000) {
        out.Append(char16_t(cp), wipe);
    } else {
        out.Append(char16_t(0xD800 + ((cp - 0x10000) >> 10)), wipe);
        out.Append(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)), wipe);
    }
}

} // namespace

// The parser's cursor over the input bytes. Strings and numbers are read here in one pass,
// multi-byte UTF-8 decoded on the way, so the input is never converted or read twice.
class TJSONByteReader
{
  public:
    explicit TJSONByteReader(QByteArrayView text)
        : m_begin(reinterpret_cast<const uchar*>(text.data())), m_pos(m_begin), m_end(m_begin + text.size())
    {
        if (text.size() > 3 && std::memcmp(m_pos, "\xEF\xBB\xBF", 3) == 0)
            m_pos += 3;
    }

    bool AtEnd() const { return m_pos >= m_end; }
    // The next byte, or 0 at the end (0 starts nothing, so every caller fails on it).
    uchar Peek() const { return AtEnd() ? 0 : *m_pos; }
    uchar Take() { return *m_pos++; }
    bool HasAhead(qsizetype count) const { return m_end - m_pos >= count; }
    qsizetype Position() const { return m_pos - m_begin; }

    void SkipWhitespace()
    {
        while (m_pos < m_end && (*m_pos == ' ' || *m_pos == '\t' || *m_pos == '\n' || *m_pos == '\r'))
            ++m_pos;
    }

    // The whole literal, spelled exactly.
    template <size_t N> bool TakeLiteral(const char (&literal)[N])
    {
        if (!HasAhead(N - 1) || std::memcmp(m_pos, literal, N - 1) != 0)
            return false;
        m_pos += N - 1;
        return true;
    }

    // A string from its opening quote up to and past its closing quote, decoded into `out`.
    bool TakeString(TJSONStringBuffer& out, bool wipe);
    // A number's text as read, into `out`.
    bool TakeNumber(TJSONStringBuffer& out);

  private:
    // Appends the bytes up to the next quote, backslash or multi-byte sequence.
    void TakePlainRun(TJSONStringBuffer& out);
    bool TakeEscape(TJSONStringBuffer& out, bool wipe);
    void TakeMultiByte(TJSONStringBuffer& out, bool wipe);
    bool TakeDigits();

    const uchar* m_begin;
    const uchar* m_pos;
    const uchar* m_end;
};

bool TJSONByteReader::TakeString(TJSONStringBuffer& out, bool wipe)
{
    ++m_pos; // the opening quote
    for (;;) {
        TakePlainRun(out);
        if (m_pos >= m_end)
            return false;
        if (*m_pos == '"') {
            ++m_pos;
            return true;
        }
        if (*m_pos == '\\') {
            ++m_pos;
            if (!TakeEscape(out, wipe))
                return false;
        } else {
            TakeMultiByte(out, wipe);
        }
    }
}

void TJSONByteReader::TakePlainRun(TJSONStringBuffer& out)
{
#if defined(__SSE2__)
    // Sixteen bytes at a time while they hold no quote, backslash or byte from 80 hex.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i zero = _mm_setzero_si128();
    while (m_end - m_pos >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_pos));
        const __m128i special =
            _mm_or_si128(v, _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
        const int mask = _mm_movemask_epi8(special);
        const int plain = mask ? __builtin_ctz(unsigned(mask)) : 16;
        char16_t* d = out.AppendSpace(16);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 8), _mm_unpackhi_epi8(v, zero));
        out.Truncate(out.Length() - 16 + plain);
        m_pos += plain;
        if (plain < 16)
            return;
    }
#endif
    const uchar* run = m_pos;
    while (m_pos < m_end && kPlain[*m_pos])
        ++m_pos;
    if (m_pos > run) {
        char16_t* d = out.AppendSpace(m_pos - run);
        for (const uchar* p = run; p < m_pos; ++p)
            *d++ = *p;
    }
}

bool TJSONByteReader::TakeEscape(TJSONStringBuffer& out, bool wipe)
{
    if (AtEnd())
        return false;
    char16_t c = Take();
    switch (c) {
    case '"':
    case '\\':
    case '/':
        break;
    case 'b':
        c = '\b';
        break;
    case 'f':
        c = '\f';
        break;
    case 'n':
        c = '\n';
        break;
    case 'r':
        c = '\r';
        break;
    case 't':
        c = '\t';
        break;
    case 'u': {
        if (!HasAhead(4))
            return false;
        int unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = HexDigitValue(Take());
            if (h < 0)
                return false;
            unit = unit * 16 + h;
        }
        c = char16_t(unit); // surrogates pass through, so escaped pairs stay pairs
        break;
    }
    default:
        return false;
    }
    out.Append(c, wipe);
    return true;
}

void TJSONByteReader::TakeMultiByte(TJSONStringBuffer& out, bool wipe)
{
    const uchar lead = *m_pos;
    int length = 0;
    char32_t cp = 0;
    char32_t least = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, least = 0x10000;
    }
    bool wellFormed = length > 0 && HasAhead(length);
    for (int k = 1; wellFormed && k < length; ++k) {
        wellFormed = (m_pos[k] & 0xC0) == 0x80;
        cp = (cp << 6) | (m_pos[k] & 0x3F);
    }
    if (!wellFormed) {
        out.Append(char16_t(lead), wipe); // the Latin-1 reading of a stray byte
        ++m_pos;
        return;
    }
    m_pos += length;
    if (cp < least || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        cp = 0xFFFD;
    AppendCodePoint(out, cp, wipe);
}

bool TJSONByteReader::TakeDigits()
{
    if (AtEnd() || !IsDigit(*m_pos))
        return false;
    while (m_pos < m_end && IsDigit(*m_pos))
        ++m_pos;
    return true;
}

bool TJSONByteReader::TakeNumber(TJSONStringBuffer& out)
{
    const uchar* start = m_pos;
    if (Peek() == '-')
        ++m_pos;
    if (Peek() == '0') {
        ++m_pos;
        if (IsDigit(Peek()))
            return false;
    } else if (!TakeDigits()) {
        return false;
    }
    if (Peek() == '.') {
        ++m_pos;
        if (!TakeDigits())
            return false;
    }
    if (Peek() == 'e' || Peek() == 'E') {
        ++m_pos;
        if (Peek() == '+' || Peek() == '-')
            ++m_pos;
        if (!TakeDigits())
            return false;
    }
    char16_t* d = out.AppendSpace(m_pos - start);
    for (const uchar* p = start; p < m_pos; ++p)
        *d++ = *p;
    return true;
}

namespace {

// Texts from this size on are parsed into an arena; smaller ones, of which a caller may keep
// many, take their nodes from the heap and no block beyond them.
constexpr qsizetype kArenaThreshold = 4096;

// Recursive descent over the cursor. Every string is first decoded into one reused work
// buffer, so each node gets storage of its exact size in one allocation, beside the node when
// the document has an arena.
class TJSONParser
{
  public:
    TJSONParser(QByteArrayView text, bool wipe) : m_reader(text), m_wipe(wipe)
    {
        if (wipe)
            m_work.SetWipeMark();
        if (text.size() >= kArenaThreshold)
            m_arena.emplace(size_t(text.size()) * 3);
    }

    std::unique_ptr<TJSONValue> ParseDocument()
    {
        m_reader.SkipWhitespace();
        std::unique_ptr<TJSONValue> value = ParseValue();
        if (!value || !m_reader.AtEnd())
            return nullptr;
        return value;
    }

  private:
    std::unique_ptr<TJSONValue> ParseValue()
    {
        switch (m_reader.Peek()) {
        case '"':
            return ParseString();
        case '{':
            return ParseObject();
        case '[':
            return ParseArray();
        case 't':
            return m_reader.TakeLiteral("true") ? Make<TJSONTrue>() : nullptr;
        case 'f':
            return m_reader.TakeLiteral("false") ? Make<TJSONFalse>() : nullptr;
        case 'n':
            return m_reader.TakeLiteral("null") ? Make<TJSONNull>() : nullptr;
        default:
            return IsDigit(m_reader.Peek()) || m_reader.Peek() == '-' ? ParseNumber() : nullptr;
        }
    }

    std::unique_ptr<TJSONString> ParseString()
    {
        m_work.Clear();
        if (!m_reader.TakeString(m_work, m_wipe))
            return nullptr;
        return MakeText<TJSONString>();
    }

    std::unique_ptr<TJSONValue> ParseNumber()
    {
        m_work.Clear();
        if (!m_reader.TakeNumber(m_work))
            return nullptr;
        return MakeText<TJSONNumber>();
    }

    // Consumes the opening bracket and its whitespace; false when nesting would go too deep.
    bool Open()
    {
        m_reader.Take();
        if (++m_depth > kJSONMaxDepth)
            return false;
        m_reader.SkipWhitespace();
        return true;
    }

    // After a member or element: true with `more` for a comma, true without for `close`.
    bool Next(uchar close, bool& more)
    {
        m_reader.SkipWhitespace();
        const uchar c = m_reader.Peek();
        if (c != ',' && c != close)
            return false;
        m_reader.Take();
        m_reader.SkipWhitespace();
        more = c == ',';
        if (!more)
            --m_depth;
        return true;
    }

    std::unique_ptr<TJSONValue> ParseObject()
    {
        if (!Open())
            return nullptr;
        std::unique_ptr<TJSONObject> object = Make<TJSONObject>();
        bool more = m_reader.Peek() != '}';
        if (!more && !Next('}', more))
            return nullptr;
        while (more) {
            if (m_reader.Peek() != '"')
                return nullptr;
            std::unique_ptr<TJSONString> name = ParseString();
            if (!name)
                return nullptr;
            m_reader.SkipWhitespace();
            if (m_reader.Peek() != ':')
                return nullptr;
            m_reader.Take();
            m_reader.SkipWhitespace();
            std::unique_ptr<TJSONValue> value = ParseValue();
            if (!value)
                return nullptr;
            object->AddPair(Make<TJSONPair>(std::move(name), std::move(value)));
            if (!Next('}', more))
                return nullptr;
        }
        return object;
    }

    std::unique_ptr<TJSONValue> ParseArray()
    {
        if (!Open())
            return nullptr;
        std::unique_ptr<TJSONArray> array = Make<TJSONArray>();
        bool more = m_reader.Peek() != ']';
        if (!more && !Next(']', more))
            return nullptr;
        while (more) {
            std::unique_ptr<TJSONValue> value = ParseValue();
            if (!value)
                return nullptr;
            array->Add(std::move(value));
            if (!Next(']', more))
                return nullptr;
        }
        return array;
    }

    template <typename T, typename... Args> std::unique_ptr<T> Make(Args&&... args)
    {
        if (m_arena)
            return std::unique_ptr<T>(m_arena->New<T>(std::forward<Args>(args)...));
        return std::make_unique<T>(std::forward<Args>(args)...);
    }

    // A string or number of the work buffer's text.
    template <typename T> std::unique_ptr<T> MakeText()
    {
        const QStringView text = m_work.View();
        if (!m_arena)
            return std::make_unique<T>(text, m_wipe);
        const size_t extra =
            text.size() > TJSONStringBuffer::kInlineCapacity ? size_t(text.size()) * sizeof(char16_t) : 0;
        void* room = m_arena->Allocate(sizeof(T), extra);
        auto* units = reinterpret_cast<char16_t*>(static_cast<char*>(room) + sizeof(T));
        static_assert(sizeof(T) % alignof(char16_t) == 0);
        return std::unique_ptr<T>(::new (room) T(text, m_wipe, TJSONArenaText{units}));
    }

    TJSONByteReader m_reader;
    const bool m_wipe;
    // For a large text; the nodes it hands out outlive it.
    std::optional<TJSONArena> m_arena;
    int m_depth = 0;
    TJSONStringBuffer m_work;
};

template <typename Container> std::unique_ptr<Container> Downcast(std::unique_ptr<TJSONValue> value)
{
    if (!dynamic_cast<Container*>(value.get()))
        return nullptr;
    return std::unique_ptr<Container>(static_cast<Container*>(value.release()));
}

template <typename Container>
std::unique_ptr<Container> Result(std::unique_ptr<Container> result, TJSONParseStatus outcome,
                                  TJSONParseStatus* status)
{
    if (status)
        *status = outcome;
    return result;
}

bool IsBlankOrControl(char c)
{
    return static_cast<uchar>(c) <= ' ';
}

template <typename Container>
std::unique_ptr<Container> ParseContainer(QByteArrayView text, char open, char close,
                                          TJSONParseStatus* status)
{
    // An editor's byte-order mark would otherwise hide the bracket and read as an empty file.
    if (text.startsWith("\xEF\xBB\xBF"))
        text = text.sliced(3);
    while (!text.isEmpty() && IsBlankOrControl(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && IsBlankOrControl(text.back()))
        text.chop(1);
    if (text.isEmpty())
        return Result(std::make_unique<Container>(), TJSONParseStatus::Blank, status);
    if (text.front() != open)
        return Result(std::make_unique<Container>(), TJSONParseStatus::Foreign, status);
    if (text.back() != close) {
        const qsizetype last = text.lastIndexOf(close);
        if (last >= 0)
            text = text.first(last + 1);
    }
    std::unique_ptr<Container> result = Downcast<Container>(ParseJSONValue(text, false));
    const TJSONParseStatus outcome = result ? TJSONParseStatus::Parsed : TJSONParseStatus::Damaged;
    return Result(std::move(result), outcome, status);
}

template <typename Container>
std::unique_ptr<Container> ParseSecureContainer(const ISecureStringA& text, char open, char close,
                                                TJSONParseStatus* status)
{
    if (IsSecureStringEmpty(text))
        return Result(std::make_unique<Container>(), TJSONParseStatus::Blank, status);
    // The holder's bytes are parsed where they are, so no unwiped copy is ever made.
    const TSecureBytes bytes = text->Text();
    const QByteArrayView view = bytes.view();
    if (view.front() != open || view.back() != close)
        return Result(std::make_unique<Container>(), TJSONParseStatus::Foreign, status);
    std::unique_ptr<Container> result = Downcast<Container>(ParseJSONValue(view, true));
    const TJSONParseStatus outcome = result ? TJSONParseStatus::Parsed : TJSONParseStatus::Damaged;
    return Result(std::move(result), outcome, status);
}

} // namespace

std::unique_ptr<TJSONValue> ParseJSONValue(QByteArrayView text, bool wipe)
{
    return TJSONParser(text, wipe).ParseDocument();
}

std::unique_ptr<TJSONObject> ParseJSONObject(QByteArrayView text, TJSONParseStatus* status)
{
    return ParseContainer<TJSONObject>(text, '{', '}', status);
}

std::unique_ptr<TJSONArray> ParseJSONArray(QByteArrayView text, TJSONParseStatus* status)
{
    return ParseContainer<TJSONArray>(text, '[', ']', status);
}

std::unique_ptr<TJSONObject> ParseJSONObjectSecure(const ISecureStringA& text, TJSONParseStatus* status)
{
    return ParseSecureContainer<TJSONObject>(text, '{', '}', status);
}

std::unique_ptr<TJSONArray> ParseJSONArraySecure(const ISecureStringA& text, TJSONParseStatus* status)
{
    return ParseSecureContainer<TJSONArray>(text, '[', ']', status);
}

QByteArray JSONToText(const TJSONAncestor* node)
{
    if (!node)
        return {};
    TJSONTextOutput text;
    return text.Take(node->WriteText(text, text.Begin()));
}

namespace {

// IsWrittenJSONText's pass over the bytes.
class TWrittenCheck
{
  public:
    explicit TWrittenCheck(QByteArrayView text, const TWrittenMember* member = nullptr)
        : m_pos(reinterpret_cast<const uchar*>(text.data())), m_end(m_pos + text.size()), m_member(member)
    {
    }

    bool Run()
    {
        std::vector<uchar> closes; // of the open containers, innermost last
        if (m_member && (m_pos == m_end || *m_pos != '{'))
            return false;
        for (;;) {
            bool opened = false;
            if (!Value(closes, opened))
                return false;
            if (opened)
                continue;
            if (!AfterValue(closes))
                return false;
            if (closes.empty())
                return m_pos == m_end;
        }
    }

  private:
    // A scalar or an empty container whole, or (`opened`) the opening of a container with the
    // name of its first member.
    bool Value(std::vector<uchar>& closes, bool& opened)
    {
        const uchar c = m_pos < m_end ? *m_pos : 0;
        switch (c) {
        case '{':
        case '[': {
            if (closes.size() >= size_t(kJSONMaxDepth))
                return false;
            const uchar close = c == '{' ? '}' : ']';
            ++m_pos;
            if (m_pos < m_end && *m_pos == close) {
                ++m_pos;
                return true;
            }
            closes.push_back(close);
            opened = true;
            return close == ']' || Name(closes.size());
        }
        case '"':
            return String();
        case 't':
            return Literal("true");
        case 'f':
            return Literal("false");
        case 'n':
            return Literal("null");
        default:
            return Number();
        }
    }

    // After a value: the closes of the containers it ends, then a comma and the next name, if
    // any; true when the next value starts here, or when the outermost value ended.
    bool AfterValue(std::vector<uchar>& closes)
    {
        while (!closes.empty()) {
            // A member of the outermost object ends here.
            if (m_pending && closes.size() == 1) {
                m_pending = false;
                if (!(*m_member)(Span(m_name, m_nameEnd), Span(m_value, m_pos)))
                    return false;
            }
            if (m_pos == m_end)
                return false;
            if (*m_pos == ',') {
                ++m_pos;
                return closes.back() == ']' || Name(closes.size());
            }
            if (*m_pos != closes.back())
                return false;
            ++m_pos;
            closes.pop_back();
        }
        return true;
    }

    bool Name(std::size_t depth)
    {
        const uchar* const start = m_pos + 1;
        if (m_pos == m_end || *m_pos != '"' || !String() || m_pos == m_end || *m_pos != ':')
            return false;
        if (m_member && depth == 1) {
            m_name = start;
            m_nameEnd = m_pos - 1;
            m_value = m_pos + 1;
            m_pending = true;
        }
        ++m_pos;
        return true;
    }

    static QByteArrayView Span(const uchar* from, const uchar* to)
    {
        return QByteArrayView(reinterpret_cast<const char*>(from), to - from);
    }

    bool String()
    {
        ++m_pos; // the opening quote
        for (;;) {
            SkipPlain();
            if (m_pos == m_end)
                return false;
            if (*m_pos == '"') {
                ++m_pos;
                return true;
            }
            // A raw control character is written escaped.
            const bool taken = *m_pos == '\\' ? Escape() : *m_pos >= 0x80 && MultiByte();
            if (!taken)
                return false;
        }
    }

    // Past the bytes from 20 to 7F hex but the quote and the backslash.
    void SkipPlain()
    {
#if defined(__SSE2__)
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        const __m128i space = _mm_set1_epi8(0x20);
        while (m_end - m_pos >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_pos));
            // Signed: the bytes from 80 hex are below the space too.
            const __m128i special =
                _mm_or_si128(_mm_cmplt_epi8(v, space),
                             _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
            const int mask = _mm_movemask_epi8(special);
            if (mask) {
                m_pos += __builtin_ctz(unsigned(mask));
                return;
            }
            m_pos += 16;
        }
#endif
        while (m_pos < m_end && *m_pos >= 0x20 && *m_pos < 0x80 && *m_pos != '"' && *m_pos != '\\')
            ++m_pos;
    }

    // Only the writer's escapes: \" \\ \b \f \n \r \t, and \u00XX in upper-case digits for the
    // other units below 20 hex.
    bool Escape()
    {
        if (m_end - m_pos < 2)
            return false;
        const uchar e = m_pos[1];
        if (e == '"' || e == '\\' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
            m_pos += 2;
            return true;
        }
        if (e != 'u' || m_end - m_pos < 6 || m_pos[2] != '0' || m_pos[3] != '0' ||
            (m_pos[4] != '0' && m_pos[4] != '1'))
            return false;
        const uchar low = m_pos[5];
        const int digit = low >= '0' && low <= '9'   ? low - '0'
                          : low >= 'A' && low <= 'F' ? low - 'A' + 10
                                                     : -1;
        const int unit = (m_pos[4] - '0') * 16 + digit;
        if (digit < 0 || unit == '\b' || unit == '\t' || unit == '\n' || unit == '\f' || unit == '\r')
            return false;
        m_pos += 6;
        return true;
    }

    // A well-formed sequence in its shortest form of a code point that is no surrogate: the
    // parser reads anything else as other characters than the writer then writes.
    bool MultiByte()
    {
        const uchar lead = *m_pos;
        qsizetype length = 0;
        uchar least = 0x80; // the range of the second byte
        uchar most = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            least = lead == 0xE0 ? 0xA0 : 0x80;
            most = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            least = lead == 0xF0 ? 0x90 : 0x80;
            most = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (m_end - m_pos < length || m_pos[1] < least || m_pos[1] > most)
            return false;
        for (qsizetype k = 2; k < length; ++k)
            if ((m_pos[k] & 0xC0) != 0x80)
                return false;
        m_pos += length;
        return true;
    }

    bool Digits()
    {
        const uchar* start = m_pos;
        while (m_pos < m_end && IsDigit(*m_pos))
            ++m_pos;
        return m_pos > start;
    }

    // The parser keeps a number's text and the writer writes it as it is.
    bool Number()
    {
        if (m_pos < m_end && *m_pos == '-')
            ++m_pos;
        if (m_pos < m_end && *m_pos == '0')
            ++m_pos;
        else if (!Digits())
            return false;
        if (m_pos < m_end && *m_pos == '.') {
            ++m_pos;
            if (!Digits())
                return false;
        }
        if (m_pos < m_end && (*m_pos == 'e' || *m_pos == 'E')) {
            ++m_pos;
            if (m_pos < m_end && (*m_pos == '+' || *m_pos == '-'))
                ++m_pos;
            if (!Digits())
                return false;
        }
        return true;
    }

    template <size_t N> bool Literal(const char (&literal)[N])
    {
        if (m_end - m_pos < qsizetype(N - 1) || std::memcmp(m_pos, literal, N - 1) != 0)
            return false;
        m_pos += N - 1;
        return true;
    }

    const uchar* m_pos;
    const uchar* m_end;
    const TWrittenMember* m_member;
    // The outermost object's member under way.
    const uchar* m_name = nullptr;
    const uchar* m_nameEnd = nullptr;
    const uchar* m_value = nullptr;
    bool m_pending = false;
};

} // namespace

bool IsWrittenJSONText(QByteArrayView text)
{
    return TWrittenCheck(text).Run();
}

bool IsWrittenJSONObjectText(QByteArrayView text, const TWrittenMember& member)
{
    return TWrittenCheck(text, &member).Run();
}

} // namespace lm
