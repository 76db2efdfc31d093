/*
 * Scores a UTF-8 password and turns the score into a rating text and a colour. Length and
 * character variety earn points; passwords of one kind, neighbours of the same kind and runs such
 * as "abc" or "321" lose them. A score above 20 is cut to 20 when the password is on the common
 * list, and no score exceeds 100. That list is shared by the whole process behind one mutex and is
 * read from a resource at first need, unless a caller has supplied its own.
 */
#include "vault/uPasswordStrength.h"

#include "foundation/uSecureString.h"
#include "foundation/uSettings.h"
#include "foundation/uTranslate.h"

#include <QByteArray>
#include <QFile>

#include <cfenv>
#include <cmath>
#include <mutex>
#include <unordered_set>

namespace lm {

namespace {

constexpr int kCommonCap = 20;
constexpr int kMaxScore = 100;
// In a raw literal the backslash before the quote is not an escape, so both characters count as
// symbols.
constexpr QByteArrayView kSymbols = R"(!@#$%^&*()_-+=|[]{}'\";:.,<>?/~`)";
constexpr QByteArrayView kAlphabet = "abcdefghijklmnopqrstuvwxyz";
// The second 0 at the end makes "890" and its reverse "098" count as runs.
constexpr QByteArrayView kDigits = "01234567890";

// clang-format off
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
// The class tests know ASCII alone. The bytes of an accented letter in UTF-8 match none of them
// and add to the length only.
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return IsUpper(c) || IsLower(c); }
bool IsSymbol(char c) { return kSymbols.contains(c); }
bool IsGap(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// clang-format on

// Halves go to the even neighbour, as the cached scores were computed.
int Round(double value)
{
    // nearbyint follows the thread's rounding mode, so the mode is set for the call and then put
    // back. 2.5 gives 2 and 3.5 gives 4.
    const int mode = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double rounded = std::nearbyint(value);
    std::fesetround(mode);
    return int(rounded);
}

// True for empty text. The unsigned cast keeps UTF-8 bytes from 128 up from looking negative, and
// so blank, where char is signed.
bool IsBlankText(QByteArrayView text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) > ' ')
            return false;
    return true;
}

// Pairs overlap, so three matching characters in a row count as 2.
template <typename Test> int CountPairs(const QByteArray& text, Test test)
{
    int pairs = 0;
    for (qsizetype i = 1; i < text.size(); ++i)
        if (test(text[i - 1]) && test(text[i]))
            ++pairs;
    return pairs;
}

template <typename Test> bool All(const QByteArray& text, Test test)
{
    for (char c : text)
        if (!test(c))
            return false;
    return true;
}

// The number of three-character runs of `sequence`, forward or reversed, found in `text`.
int CountRuns(QByteArrayView text, QByteArrayView sequence)
{
    // Each run counts once, however often it occurs and even if its reverse is there too. "abcd"
    // gives 2, for "abc" and "bcd".
    int count = 0;
    for (qsizetype i = 0; i + 3 <= sequence.size(); ++i) {
        const QByteArrayView run = sequence.sliced(i, 3);
        const char reversed[3] = {run[2], run[1], run[0]};
        if (text.contains(run) || text.contains(QByteArrayView(reversed, 3)))
            ++count;
    }
    return count;
}

// A working copy of a password, zeroed when it goes.
class TWipedCopy
{
  public:
    explicit TWipedCopy(QByteArray text) : m_text(std::move(text)) {}
    // QByteArray shares its buffer between copies and data() detaches, so the wipe reaches the
    // text only while no other QByteArray shares it. Copying is deleted for the same reason.
    ~TWipedCopy()
    {
        if (!m_text.isEmpty())
            SecureRelease(m_text.data(), size_t(m_text.size()));
    }
    TWipedCopy(const TWipedCopy&) = delete;
    TWipedCopy& operator=(const TWipedCopy&) = delete;
    QByteArray& Text() { return m_text; }

  private:
    QByteArray m_text;
};

QByteArray LowerCase(QByteArrayView text)
{
    return text.toByteArray().toLower();
}

// Fill and EnsureLoaded do not lock. The caller must hold Lock, and since the mutex is not
// recursive, locking again inside them would deadlock.
struct TCommonList
{
    std::mutex Lock;
    bool Loaded = false;
    std::unordered_set<QByteArray> Lines;

    void Fill(QByteArrayView text)
    {
        Lines.clear();
        for (QByteArrayView line : text.toByteArray().split('\n')) {
            // Takes off the carriage return of a CRLF list, which would otherwise keep every line
            // from matching.
            if (line.endsWith('\r'))
                line.chop(1);
            if (!line.isEmpty())
                Lines.insert(line.toByteArray().toLower());
        }
        Loaded = true;
    }
    void EnsureLoaded()
    {
        if (Loaded)
            return;
        QFile file(QStringLiteral(":/wordlists/common_passwords.txt"));
        // If the resource can't be opened the list is filled with nothing and still counts as
        // loaded, so no password is found common and the file is not tried again on each call.
        Fill(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    }
};

TCommonList& CommonList()
{
    static TCommonList list;
    return list;
}

} // namespace

bool IsCommonPassword(QByteArrayView password)
{
    TCommonList& list = CommonList();
    const std::lock_guard guard(list.Lock);
    list.EnsureLoaded();
    // List lines and password go through the same lower-casing, so the look-up ignores ASCII case.
    TWipedCopy lower(LowerCase(password));
    return list.Lines.count(lower.Text()) > 0;
}

void SetCommonPasswordList(QByteArrayView lines)
{
    TCommonList& list = CommonList();
    const std::lock_guard guard(list.Lock);
    // Empty input drops the supplied list, and the next look-up reads the resource again.
    if (lines.isEmpty()) {
        list.Lines.clear();
        list.Loaded = false;
    } else {
        list.Fill(lines);
    }
}

qsizetype CommonPasswordCount()
{
    TCommonList& list = CommonList();
    const std::lock_guard guard(list.Lock);
    list.EnsureLoaded();
    return qsizetype(list.Lines.size());
}

// Unlike CommonPasswordCount, this does not trigger the load.
bool CommonPasswordListLoaded()
{
    TCommonList& list = CommonList();
    const std::lock_guard guard(list.Lock);
    return list.Loaded;
}

int GetPasswordStrength(QByteArrayView password)
{
    return GetPasswordStrength(password, ReadSettingFloat(siStrengthFactor));
}

// The factor f scales each credit and deduction but not the caps. With f = 1, "Tiger42!" earns 32
// for length, 14 for upper case, 8 for lower case, 8 for digits and 6 for the symbol, 68 in all.
// Three lower-case pairs cost 6 and one digit pair 2, which leaves 60 if it is not on the common
// list.
int GetPasswordStrength(QByteArrayView password, double f)
{
    if (IsBlankText(password))
        return 0;

    const qsizetype length = password.size();
    int upper = 0, lower = 0, digits = 0, symbols = 0;
    for (char c : password) {
        upper += IsUpper(c);
        lower += IsLower(c);
        digits += IsDigit(c);
        symbols += IsSymbol(c);
    }

    // Each term is rounded on its own. Adding terms up before rounding would shift scores for
    // fractional factors.
    int score = Round(f * 4.0 * double(length));
    if (upper > 0)
        score += Round(f * double(2 * length - 2 * upper));
    if (lower > 0)
        score += Round(f * double(2 * length - 2 * lower));
    if (digits > 0)
        score += Round(f * 4.0 * digits);
    if (symbols > 0)
        score += Round(f * 6.0 * symbols);

    // Reserved whole, so that no growth leaves an unwiped copy behind.
    TWipedCopy packedCopy{QByteArray()};
    QByteArray& packed = packedCopy.Text();
    packed.reserve(length);
    // Without the gaps, neighbours are counted across spaces: "12 34" becomes "1234" and has three
    // digit pairs. The text is never empty here, as blank passwords have already returned.
    for (char c : password)
        if (!IsGap(c))
            packed += c;
    if (All(packed, IsLetter))
        score -= Round(f * double(packed.size()));
    if (All(packed, IsDigit))
        score -= Round(f * double(packed.size()));
    score -= Round(f * 2.0 * CountPairs(packed, IsUpper));
    score -= Round(f * 2.0 * CountPairs(packed, IsLower));
    score -= Round(f * 2.0 * CountPairs(packed, IsDigit));

    // Letter runs ignore case, so "aBc" counts. Spaces are still in place here, so "a b c" does
    // not.
    TWipedCopy lowered(LowerCase(password));
    score -= Round(f * 3.0 * CountRuns(lowered.Text(), kAlphabet));
    score -= Round(f * 3.0 * CountRuns(password, kDigits));

    // The score is tested first, so a password already at 20 or below needs no look-up.
    if (score > kCommonCap && IsCommonPassword(password))
        score = kCommonCap;
    return score > kMaxScore ? kMaxScore : score;
}

// Upper bounds are inclusive: 20 is "Weak" and 21 is "Fair", so a password on the common list
// never rates above "Weak".
QString GetStrengthRating(int score)
{
    if (score <= 10)
        return Translate(LM_TR_NOOP("Terrible"));
    if (score <= 20)
        return Translate(LM_TR_NOOP("Weak"));
    if (score <= 40)
        return Translate(LM_TR_NOOP("Fair"));
    if (score <= 60)
        return Translate(LM_TR_NOOP("Good"));
    if (score <= 90)
        return Translate(LM_TR_NOOP("Excellent"));
    return Translate(LM_TR_NOOP("Fantastic"));
}

// Uses the same bounds as GetStrengthRating; change both together, or text and colour will
// disagree.
TStrengthColour GetStrengthColour(int score)
{
    if (score <= 10)
        return {179, 105, 59};
    if (score <= 20)
        return {179, 132, 59};
    if (score <= 40)
        return {180, 151, 58};
    if (score <= 60)
        return {180, 172, 58};
    if (score <= 90)
        return {148, 179, 58};
    return {89, 179, 58};
}

} // namespace lm
