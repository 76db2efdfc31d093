/*
 * Generates random passwords and diceware phrases in wiped buffers. RandomBelow turns raw bytes
 * into a uniform number, and the letter, digit, symbol and dice draws rest on it; the bytes come
 * from the thread's current TDrawPool, or straight from the system source when there is none. A
 * password starts as letters and takes its digits and symbols into random gaps. A phrase reads a
 * word list first, then JoinWords asks a callback for one word at a time. The longer list draws
 * its index from a SHA-256 hash of random bytes instead of RandomBelow.
 */
#include "ui/uRandomPassword.h"

#include "foundation/uChilkat.h"
#include "foundation/uExceptions.h"
#include "foundation/uLocale.h"
#include "foundation/uRandom.h"
#include "foundation/uTranslate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

namespace lm {

namespace {

constexpr int kDiceKeyCount = 7776; // 6^5
// Draws per word before a list that yields no word is given up on; far beyond any real need.
constexpr int kMaxDrawsPerWord = 1'000'000;
constexpr int kMaxIndexFailures = 100;

using TBuffer = TWipedBuffer<char>;

// Random bytes fetched in blocks for the draws of one password or phrase; the block is wiped
// when the generation ends, so no future draw outlives it.
class TDrawPool
{
  public:
    // Pools nest like a stack through m_previous, so they must end in the reverse order of their
    // creation and on the same thread, as local variables do.
    TDrawPool() : m_previous(s_current) { s_current = this; }
    ~TDrawPool()
    {
        SecureZero(m_bytes, sizeof m_bytes);
        s_current = m_previous;
    }
    // A copy would hand out the same random bytes a second time, and its destructor would reset
    // s_current out of turn.
    TDrawPool(const TDrawPool&) = delete;
    TDrawPool& operator=(const TDrawPool&) = delete;

    static TDrawPool* Current() { return s_current; }

    void Take(unsigned char* out, size_t count)
    {
        for (size_t i = 0; i < count; ++i) {
            if (m_used == sizeof m_bytes) {
                FillCryptoRandom(m_bytes, sizeof m_bytes);
                m_used = 0;
            }
            out[i] = m_bytes[m_used];
            // A byte is zeroed as soon as it is handed out, so the block holds just the unused
            // ones.
            m_bytes[m_used++] = 0;
        }
    }

  private:
    static thread_local TDrawPool* s_current;
    unsigned char m_bytes[512];
    // Starting at the full size marks the block as used up, so the first Take fills it before
    // reading a byte.
    size_t m_used = sizeof m_bytes;
    TDrawPool* m_previous;
};

thread_local TDrawPool* TDrawPool::s_current = nullptr;

void RandomBytes(void* out, size_t count)
{
    if (TDrawPool* pool = TDrawPool::Current())
        pool->Take(static_cast<unsigned char*>(out), count);
    else
        FillCryptoRandom(out, qsizetype(count));
}

bool IsAmbiguous(char c)
{
    // strchr also finds the terminating zero of the set, so '\0' needs its own test.
    return std::strchr(kAmbiguous, c) != nullptr && c != '\0';
}

template <std::size_t N> char RandomFrom(const char (&set)[N])
{
    // N counts the terminating zero: kDigits has N = 11, so the index runs from 0 to 9.
    return set[RandomBelow(std::uint32_t(N - 1))];
}

char DrawAllowed(char (*draw)(), bool avoidAmbiguous)
{
    // Redrawing keeps the remaining characters equally likely; of the digits, 0, 1 and 5 drop out
    // and seven remain. The loop can end only if `draw` can yield a character outside kAmbiguous.
    char c = draw();
    while (avoidAmbiguous && IsAmbiguous(c))
        c = draw();
    return c;
}

// Puts up to `count` characters from `draw` into random gaps of buf[0, n), never past `length`.
void InsertCharacters(TBuffer& buf, qsizetype& n, qsizetype length, int count, char (*draw)(),
                      bool allowRepeats, bool avoidAmbiguous)
{
    char* data = buf.data();
    for (int k = 0; k < count && n < length; ++k) {
        char c = DrawAllowed(draw, avoidAmbiguous);
        // There are n + 1 gaps, counting the one before the first character and the one after the
        // last.
        const qsizetype gap = qsizetype(RandomBelow(std::uint32_t(n + 1)));
        // The gap stays and the character is redrawn until it differs from both neighbours, so an
        // insertion makes no new equal pair.
        if (!allowRepeats)
            while ((gap > 0 && data[gap - 1] == c) || (gap < n && data[gap] == c))
                c = DrawAllowed(draw, avoidAmbiguous);
        // With "ab" and gap 1, one byte moves up and '7' lands between: "a7b". The test n < length
        // guarantees the room.
        std::memmove(data + gap + 1, data + gap, size_t(n - gap));
        data[gap] = c;
        ++n;
    }
}

constexpr char kBuiltInStandard[] = ":/wordlists/diceware_standard";
constexpr char kBuiltInExtended[] = ":/wordlists/diceware_extended";

// A language code names a folder, so only plain codes ("de", "pt-BR", "zh_CN") are used.
bool IsPlainLanguageCode(const QString& language)
{
    static const QRegularExpression code(QStringLiteral("^[A-Za-z]{2,3}([_-][A-Za-z0-9]{2,8})?$"));
    return code.match(language).hasMatch();
}

QByteArray ReadList(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ELockmere(
            QStringLiteral("The word list \"%1\" could not be read.").arg(QDir::toNativeSeparators(path)));
    return file.readAll();
}

// The language's own list when it has one, else the built-in list; with its key separator.
std::pair<QString, char> StandardListOf(const QString& language)
{
    // Only the bare "en", in either case, goes straight to the built-in list; "en-GB" still gets a
    // look for a file of its own. The pattern test comes before the code is used for a path.
    if (language.compare(QLatin1String("en"), Qt::CaseInsensitive) != 0 && IsPlainLanguageCode(language)) {
        const QString path = GetDicewareListPath(language);
        if (QFileInfo(path).isFile())
            return {path, '\t'};
    }
    return {QString::fromLatin1(kBuiltInStandard), '='};
}

int DiceKeyIndex(QByteArrayView key)
{
    if (key.size() != 5)
        return -1;
    // Reads the key as a base 6 number with digits 0 to 5: "11111" gives 0, "11213" gives 0, 0, 1,
    // 6, 38, and "66666" gives 7775, the last slot of the list.
    int index = 0;
    for (char c : key) {
        if (c < '1' || c > '6')
            return -1;
        index = index * 6 + (c - '1');
    }
    return index;
}

// Joins `wordCount` words from `pick` with `separator` in a wiped buffer sized up front, so
// the phrase never sits in memory that is freed unwiped.
template <typename Pick>
ISecureStringA JoinWords(int wordCount, char separator, qsizetype longestWord, Pick pick)
{
    const qsizetype count = std::max(wordCount, 0);
    // Room for a separator with each word, one more than is used: 6 words of at most 5 letters get
    // 36 bytes and fill at most 35. `longestWord` must cover whatever `pick` returns, as the copy
    // below checks no bound.
    auto buf = std::make_shared<TBuffer>(count * (longestWord + 1));
    qsizetype n = 0;
    for (qsizetype i = 0; i < count; ++i) {
        if (i > 0)
            buf->data()[n++] = separator;
        const QByteArray& word = pick();
        std::memcpy(buf->data() + n, word.constData(), size_t(word.size()));
        n += word.size();
    }
    buf->truncate(n);
    return std::make_shared<TSecureStringA>(std::move(buf));
}

// Calls `f` with each line of `text`, trimmed.
template <typename F> void ForEachLine(QByteArrayView text, F f)
{
    qsizetype pos = 0;
    while (pos < text.size()) {
        // A last line without a line break still counts, and trimming removes the '\r' of Windows
        // line ends. Blank lines reach `f` as empty views.
        qsizetype end = text.indexOf('\n', pos);
        if (end < 0)
            end = text.size();
        f(text.sliced(pos, end - pos).trimmed());
        pos = end + 1;
    }
}

qsizetype LongestWord(const std::vector<QByteArray>& words)
{
    qsizetype longest = 0;
    for (const QByteArray& w : words)
        longest = std::max(longest, w.size());
    return longest;
}

std::uint64_t Pow2Mod(int exponent, std::uint64_t count)
{
    // Doubles and reduces step by step, so r stays below `count`; the doubled value can need 65
    // bits, hence the wider type. For count 7 and exponent 256 the result is 2. `count` must not
    // be 0.
    unsigned __int128 r = 1 % count;
    for (int i = 0; i < exponent; ++i)
        r = (r * 2) % count;
    return std::uint64_t(r);
}

} // namespace

std::uint32_t RandomBelow(std::uint32_t bound)
{
    if (bound <= 1)
        return 0;
    // The largest multiple of `bound` that 32 bits hold; draws at or above it are redrawn.
    const std::uint64_t limit = (std::uint64_t(1) << 32) - ((std::uint64_t(1) << 32) % bound);
    // For bound 10 the limit is 4294967290; the six values from there up would make 0 to 5
    // slightly likelier. When `bound` is a power of two the limit is 2^32 itself, which needs 64
    // bits, and no draw is rejected.
    std::uint32_t value;
    do
        RandomBytes(&value, sizeof value);
    while (value >= limit);
    const std::uint32_t result = value % bound;
    value = 0;
    return result;
}

char RandomLetter()
{
    // Case and letter are drawn apart, which makes the 52 letters equally likely.
    const bool lower = RandomBelow(2) == 1;
    const char c = char('A' + RandomBelow(26));
    return lower ? char(c + ('a' - 'A')) : c;
}

char RandomDigit()
{
    return RandomFrom(kDigits);
}

char RandomSymbol()
{
    return RandomFrom(kSymbols);
}

QByteArray RandomDiceKey()
{
    QByteArray key(5, '1');
    for (char& c : key)
        c = char('1' + RandomBelow(6));
    return key;
}

QByteArray RandomDigitGroup()
{
    QByteArray group(4, '0');
    for (char& c : group)
        c = RandomDigit();
    return group;
}

ISecureStringA GeneratePassword(int length, int digits, int symbols, bool allowRepeats, bool avoidAmbiguous)
{
    // Must stand before the first draw: RandomBytes finds it through s_current, also from the draw
    // functions passed as pointers.
    const TDrawPool pool;
    const qsizetype total = length < 0 ? 8 : length;
    digits = std::max(digits, 0);
    symbols = std::max(symbols, 0);
    // Length 10 with 3 digits and 2 symbols leaves 5 letters. With length 4, 3 digits and 3
    // symbols there are no letters, and the digits go first, so one symbol still fits.
    const qsizetype letters = std::max<qsizetype>(total - digits - symbols, 0);

    auto buf = std::make_shared<TBuffer>(total);
    char* data = buf->data();
    qsizetype n = 0;
    while (n < letters && n < total) {
        const char c = RandomLetter();
        // A refused letter leaves n as it is, so the place is drawn again. The comparison minds
        // case: "aA" does not count as a repeat.
        if ((avoidAmbiguous && IsAmbiguous(c)) || (!allowRepeats && n > 0 && data[n - 1] == c))
            continue;
        data[n++] = c;
    }
    InsertCharacters(*buf, n, total, digits, RandomDigit, allowRepeats, avoidAmbiguous);
    InsertCharacters(*buf, n, total, symbols, RandomSymbol, allowRepeats, avoidAmbiguous);
    buf->truncate(n);
    return std::make_shared<TSecureStringA>(std::move(buf));
}

std::vector<QByteArray> ParseDicewareList(const QByteArray& text, char keySeparator)
{
    std::vector<QByteArray> words(kDiceKeyCount);
    ForEachLine(text, [&](QByteArrayView line) {
        const qsizetype sep = line.indexOf(keySeparator);
        const int index = sep < 0 ? -1 : DiceKeyIndex(line.first(sep));
        // The first word for a key wins over later duplicates; a key with an empty word leaves its
        // slot open for a later line. Slots without a word stay empty, and the draw has to pass
        // over them.
        if (index >= 0 && words[size_t(index)].isEmpty())
            words[size_t(index)] = line.sliced(sep + 1).trimmed().toByteArray();
    });
    return words;
}

QString DicewareStandardCaption()
{
    return Translate("Standard diceware list (7776 short English words)");
}

// The built-in longer list holds 17678 words; its caption says so.
QString DicewareExtendedCaption()
{
    return Translate("Longer (17678 English words between 4 and 8 letters)");
}

ISecureStringA GenerateDiceware(int wordCount, char separator)
{
    return GenerateDicewareWithList(wordCount, separator, GetLanguageCode());
}

ISecureStringA GenerateDicewareWithList(int wordCount, char separator, const QString& language)
{
    const auto [path, keySeparator] = StandardListOf(language);
    const std::vector<QByteArray> words = ParseDicewareList(ReadList(path), keySeparator);
    const TDrawPool pool;
    // Without this test an empty list would cost a million draws before the first word failed, and
    // a phrase of no words would hide the problem.
    if (std::all_of(words.begin(), words.end(), [](const QByteArray& w) { return w.isEmpty(); }))
        throw ELockmere(
            QStringLiteral("The word list \"%1\" holds no words.").arg(QDir::toNativeSeparators(path)));

    return JoinWords(wordCount, separator, LongestWord(words), [&]() -> const QByteArray& {
        // An empty slot is answered with a new key, so the words present stay equally likely even
        // in a list with gaps.
        for (int draw = 0; draw < kMaxDrawsPerWord; ++draw) {
            const QByteArray& word = words[size_t(DiceKeyIndex(RandomDiceKey()))];
            if (!word.isEmpty())
                return word;
        }
        throw ELockmere(QStringLiteral("No word could be drawn from the word list."));
    });
}

ISecureStringA GenerateDicewareExtended(int wordCount, char separator)
{
    const QString path = QString::fromLatin1(kBuiltInExtended);
    const QByteArray text = ReadList(path);
    std::vector<QByteArray> words;
    // This list has no keys: a whole trimmed line is the word, and its position among the
    // non-blank lines is its index.
    ForEachLine(text, [&](QByteArrayView word) {
        if (!word.isEmpty())
            words.push_back(word.toByteArray());
    });
    if (words.empty())
        throw ELockmere(
            QStringLiteral("The word list \"%1\" holds no words.").arg(QDir::toNativeSeparators(path)));

    return JoinWords(wordCount, separator, LongestWord(words), [&]() -> const QByteArray& {
        for (int attempt = 0; attempt < kMaxIndexFailures; ++attempt)
            if (const auto index = RandomExtendedIndex(words.size()))
                return words[size_t(*index)];
        throw ELockmere(QStringLiteral("No word could be drawn from the word list."));
    });
}

std::optional<std::uint64_t> RandomExtendedIndex(std::uint64_t count)
{
    if (count == 0)
        return std::nullopt;
    // 2^256 mod count: values at or above 2^256 minus it are redrawn, so every index is
    // equally likely.
    const std::uint64_t excess = Pow2Mod(256, count);
    ICrypt2 crypt = CreateChilkatCrypt();
    if (!crypt->SetHashAlgorithm(u"sha256") || !crypt->SetEncoding(u"hex"))
        return std::nullopt;
    for (int attempt = 0; attempt < kMaxIndexFailures; ++attempt) {
        const TRandomKey seed = GetCryptoRandomBytes(32);
        const QString hex = crypt->HashBytesEncoded(seed.view()).toUpper();
        if (!crypt->LastSucceeded() || hex.size() != 64)
            return std::nullopt;
        std::uint64_t limbs[4] = {};
        // Sixteen hex digits fill one limb, and limbs[0] holds the most significant ones.
        for (qsizetype i = 0; i < 64; ++i) {
            const char16_t c = hex[i].unicode();
            const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (digit < 0)
                return std::nullopt;
            limbs[i / 16] = (limbs[i / 16] << 4) | std::uint64_t(digit);
        }
        // As `excess` is below `count`, the threshold 2^256 - excess has three limbs of all ones,
        // and its last limb is 2^64 - excess, which the unsigned subtraction gives by wrapping.
        // For count 7 the excess is 2, so two hash values are redrawn. An excess of 0 must be left
        // out, since the wrapped limb would be 0 and reject too much.
        const bool rejected = excess != 0 && limbs[0] == ~0ULL && limbs[1] == ~0ULL && limbs[2] == ~0ULL &&
                              limbs[3] >= std::uint64_t(0) - excess;
        // Long division, one limb at a time: the remainder stays below `count`, so shifted by 64
        // bits it still fits in 128.
        unsigned __int128 remainder = 0;
        for (std::uint64_t limb : limbs)
            remainder = ((remainder << 64) | limb) % count;
        std::fill(std::begin(limbs), std::end(limbs), 0);
        // Tested after the limbs are cleared, so a rejected value is cleared as well.
        if (!rejected)
            return std::uint64_t(remainder);
    }
    return std::nullopt;
}

} // namespace lm
