/*
 * Turns otpauth addresses or bare base32 secrets into one-time codes, and reads, writes and edits
 * such addresses. GenerateFromURI parses the address with ParamsFromURI, turns the time into a
 * step counter and hands both to Generate, which decodes the secret, computes an HMAC over the
 * counter and cuts the digits from it. The functions keep no state between calls. Query values are
 * taken raw by QueryValue, and each reader decides whether to decode them. Invalid input is
 * reported by throwing ELockmere in the strict paths, while the smaller helpers return empty or
 * default values.
 */
#include "ui/uTOTP.h"

#include "foundation/uChilkat.h"
#include "foundation/uExceptions.h"
#include "foundation/uSecureString.h"
#include "foundation/uTextHelpers.h"

#include <QDateTime>

#include <optional>

namespace lm {

namespace {

constexpr QByteArrayView kBase32Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr QByteArrayView kScheme = "otpauth://";

// Takes upper case only, so a caller that accepts lower case must fold it first. "A" to "Z" give 0
// to 25 and "2" to "7" give 26 to 31; -1 marks everything else.
int Base32Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= '2' && c <= '7')
        return c - '2' + 26;
    return -1;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    // Setting this bit folds letters to lower case: "F" (0x46) becomes "f" (0x66) and yields 15.
    c = char(c | 0x20);
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::int64_t UnixNow()
{
    return QDateTime::currentSecsSinceEpoch();
}

bool IsOtpAuth(QByteArrayView uri)
{
    // The size test must come first, since first() requires that many bytes to be there.
    return uri.size() >= kScheme.size() &&
           uri.first(kScheme.size()).compare(kScheme, Qt::CaseInsensitive) == 0;
}

// Where the label of a time-based address begins, right after "otpauth://totp/"; -1 for any
// other text, whatever "totp/" it holds further on.
qsizetype LabelStart(QByteArrayView uri)
{
    static constexpr QByteArrayView kType = "totp/";
    if (!IsOtpAuth(uri) || uri.size() < kScheme.size() + kType.size() ||
        uri.sliced(kScheme.size(), kType.size()).compare(kType, Qt::CaseInsensitive) != 0)
        return -1;
    return kScheme.size() + kType.size();
}

// Decodes "+" to a blank and "%XX" to one byte. A "%" without two hexadecimal digits after it is
// kept as it is, so "a%20b" gives "a b" and "100%" stays "100%".
QByteArray URLDecode(QByteArrayView text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
                   HexValue(text[i + 2]) >= 0) {
            out += char(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// The raw value of the query parameter `name` (first occurrence, case-sensitive), up to the
// next "&" or "?"; nothing when the address has no such parameter.
std::optional<QByteArrayView> QueryValue(QByteArrayView uri, QByteArrayView name)
{
    const qsizetype query = uri.indexOf('?');
    if (query < 0)
        return std::nullopt;
    qsizetype pos = query + 1;
    // Position size() is still allowed: it stands for an empty last parameter, and the step past
    // it ends the loop.
    while (pos <= uri.size()) {
        qsizetype end = pos;
        while (end < uri.size() && uri[end] != '&' && uri[end] != '?')
            ++end;
        const QByteArrayView param = uri.sliced(pos, end - pos);
        // The "=" must follow the name directly, so a search for "digits" does not stop at
        // "digits2=8".
        if (param.size() > name.size() && param.startsWith(name) && param[name.size()] == '=')
            return param.sliced(name.size() + 1);
        pos = end + 1;
    }
    return std::nullopt;
}

// Looser than ParseDigitCount, as toInt also takes a sign. Text that is no number or overflows int
// gives nothing; the range is left to the caller.
std::optional<int> ParseCount(QByteArrayView text)
{
    bool ok = false;
    const int value = text.toByteArray().toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

// Plain decimal digits only: a sign, blank or escape is not a digit count.
std::optional<int> ParseDigitCount(QByteArrayView text)
{
    // Four digits at most keep the sum below 10000, so it cannot overflow; "0006" still reads as
    // 6.
    if (text.isEmpty() || text.size() > 4)
        return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The key bytes of a secret; throws for one that is empty or holds characters no base32
// secret has (blanks, hyphens and "=" padding are allowed and dropped).
TCryptBytes SecretKey(QByteArrayView secret)
{
    // An upper bound, as each character brings at most 5 bits: 16 characters reserve 11 bytes and
    // fill 10. The truncate() below cuts the rest.
    TCryptBytes key(size_t(secret.size() * 5 / 8 + 1));
    size_t length = 0;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : secret) {
        if (c == ' ' || c == '\t' || c == '-' || c == '=')
            continue;
        const int value = Base32Value(c >= 'a' && c <= 'z' ? char(c - 32) : c);
        if (value < 0)
            throw ELockmere(QStringLiteral("The one-time password secret is not valid base32."));
        // Only the lowest `bits` bits are still unread, never more than 12, so older bits may fall
        // off the top. "MZ" is 12 and 25, or 01100 11001: the first 8 bits give 0x66 and the last
        // 2 are dropped.
        buffer = (buffer << 5) | std::uint32_t(value);
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            key.data()[length++] = char((buffer >> bits) & 0xFF);
        }
    }
    // A single character lands here too, since its 5 bits do not fill a byte.
    if (length == 0)
        throw ELockmere(QStringLiteral("The one-time password secret is empty."));
    key.truncate(length);
    return key;
}

// Matches without regard to case and returns the lower-case name that SetHashAlgorithm is given.
// ParamsFromURI calls it just for the exception.
QString HashName(QByteArrayView algorithm)
{
    for (const char* name : {"SHA1", "SHA256", "SHA512"})
        if (algorithm.compare(QByteArrayView(name), Qt::CaseInsensitive) == 0)
            return QString::fromLatin1(name).toLower();
    throw ELockmere(QStringLiteral("The one-time password algorithm \"%1\" is not supported.")
                        .arg(QString::fromUtf8(algorithm)));
}

TCryptBytes Hmac(const QString& hash, QByteArrayView key, QByteArrayView message)
{
    ICrypt2 crypt = CreateChilkatCrypt();
    TCryptBytes mac;
    if (crypt->SetHashAlgorithm(hash)) {
        crypt->SetHmacKey(key);
        mac = crypt->HmacBytes(message);
    }
    // A refused algorithm leaves `mac` empty and so fails here as well. Generate relies on the 20
    // bytes: its offset reaches 15 and it reads up to three bytes beyond that.
    if (!crypt->LastSucceeded() || mac.size() < 20)
        throw ELockmere(QStringLiteral("The one-time password code could not be computed."));
    return mac;
}

} // namespace

QByteArray TOTP::Generate(QByteArrayView secret, int digits, std::int64_t counter, QByteArrayView algorithm,
                          int period)
{
    if (digits < kMinDigits || digits > kMaxDigits)
        throw ELockmere(QStringLiteral("A one-time password has 1 to 10 digits, not %1.").arg(digits));
    if (period < 1)
        throw ELockmere(QStringLiteral("The one-time password period must be at least one second."));
    if (counter < -1)
        throw ELockmere(QStringLiteral("The one-time password counter is negative."));
    // The algorithm and the secret are checked before the clock is read or a hash is computed;
    // both calls throw on bad input.
    const QString hash = HashName(algorithm);
    const TCryptBytes key = SecretKey(secret);
    // Whole steps since the epoch: at second 59 with a period of 30 the counter is 1.
    if (counter == -1)
        counter = UnixNow() / period;

    const TCryptBytes mac = Hmac(hash, key.view(), CounterBytes(std::uint64_t(counter)));
    const unsigned char* b = mac.bytes();
    // The low four bits of the last byte choose where four bytes are read, most significant first.
    // The mask 0x7F clears the top bit, so the result fits 31 bits. Bytes 80 00 01 02 give 258,
    // which six digits show as "000258".
    const size_t offset = b[mac.size() - 1] & 0x0F;
    const std::uint64_t binary = (std::uint64_t(b[offset] & 0x7F) << 24) |
                                 (std::uint64_t(b[offset + 1]) << 16) | (std::uint64_t(b[offset + 2]) << 8) |
                                 std::uint64_t(b[offset + 3]);
    // Ten digits need a modulus of 10000000000, which is beyond 32 bits.
    std::uint64_t modulus = 1;
    for (int i = 0; i < digits; ++i)
        modulus *= 10;
    return QByteArray::number(binary % modulus).rightJustified(digits, '0');
}

QByteArray TOTP::GenerateFromURI(QByteArrayView uri, std::int64_t now)
{
    const TOTPParams params = ParamsFromURI(uri);
    // Any negative time means the clock. The counter passed on is therefore never negative and
    // does not trigger Generate's own reading of the clock.
    if (now < 0)
        now = UnixNow();
    return Generate(params.secret, params.digits, now / params.period, params.algorithm, params.period);
}

int TOTP::SecondsLeft(std::int64_t now, int period)
{
    if (period < 1)
        period = kDefaultPeriod;
    if (now < 0)
        now = UnixNow();
    // Never 0: with a period of 30, second 59 leaves 1 and second 60 starts again at 30.
    return period - int(now % period);
}

TOTPParams TOTP::ParamsFromURI(QByteArrayView uri)
{
    TOTPParams params;
    // Taken before the scheme test because a bare secret needs nothing more. It is not checked
    // here; Generate throws when it is empty or not base32.
    params.secret = SecretFromURI(uri);
    if (!IsOtpAuth(uri))
        return params;
    const QByteArrayView rest = uri.sliced(kScheme.size());
    // The type is what stands between the scheme and the first slash, so an address without a
    // slash is refused too.
    const qsizetype slash = rest.indexOf('/');
    if (slash < 0 || rest.first(slash).compare(QByteArrayView("totp"), Qt::CaseInsensitive) != 0)
        throw ELockmere(QStringLiteral("Only time-based (totp) one-time password addresses are supported."));
    // Digits and period are read undecoded, so an escaped number is refused; the algorithm is
    // decoded first.
    if (const auto digits = QueryValue(uri, "digits")) {
        const auto value = ParseDigitCount(*digits);
        if (!value || *value < kMinDigits || *value > kMaxDigits)
            throw ELockmere(QStringLiteral("The one-time password address has an invalid number of digits."));
        params.digits = *value;
    }
    if (const auto period = QueryValue(uri, "period")) {
        const auto value = ParseCount(*period);
        if (!value || *value < 1)
            throw ELockmere(QStringLiteral("The one-time password address has an invalid period."));
        params.period = *value;
    }
    if (const auto algorithm = QueryValue(uri, "algorithm")) {
        params.algorithm = URLDecode(*algorithm);
        // Called only to throw for an unknown name. The address's own spelling is kept, and
        // Generate maps it again.
        HashName(params.algorithm);
    }
    return params;
}

QByteArray TOTP::LabelFromURI(QByteArrayView uri)
{
    const qsizetype start = LabelStart(uri);
    if (start < 0)
        return {};
    // The label also ends at "&", the same separators that QueryValue uses.
    qsizetype end = start;
    while (end < uri.size() && uri[end] != '&' && uri[end] != '?')
        ++end;
    return URLDecode(uri.sliced(start, end - start));
}

QByteArray TOTP::SecretFromURI(QByteArrayView uri)
{
    if (!IsOtpAuth(uri))
        return uri.toByteArray();
    const auto secret = QueryValue(uri, "secret");
    // An address without a secret gives an empty one rather than an exception.
    return secret ? URLDecode(*secret) : QByteArray();
}

// Does not throw and does not check the range, unlike ParamsFromURI.
int TOTP::DigitsFromURI(QByteArrayView uri)
{
    const auto digits = QueryValue(uri, "digits");
    const auto value = digits ? ParseCount(*digits) : std::nullopt;
    return value.value_or(kDefaultDigits);
}

QByteArray TOTP::MakeURI(QByteArrayView label, QByteArrayView secret)
{
    // No digits, period or algorithm are written, so ParamsFromURI fills in its defaults for such
    // an address.
    return "otpauth://totp/" + URLEncode(label) + "?secret=" + URLEncode(secret);
}

QByteArray TOTP::EditURI(QByteArrayView uri, QByteArrayView label, QByteArrayView secret)
{
    const qsizetype start = LabelStart(uri);
    if (start < 0)
        return MakeURI(label, secret);
    qsizetype query = uri.indexOf('?', start);
    // Without a query the label runs to the end, and the loop below does not run because it starts
    // past the end.
    if (query < 0)
        query = uri.size();
    // A part the user left as it was keeps its spelling: "Example:alice" stays unescaped.
    const auto keep = [](QByteArrayView before, QByteArrayView wanted) {
        QByteArray decoded = URLDecode(before);
        const bool same = decoded == wanted;
        // The decoded copy may be the secret, so it is overwritten before it is released.
        SecureZero(decoded.data(), size_t(decoded.size()));
        return same ? before.toByteArray() : URLEncode(wanted);
    };
    QByteArray out = uri.first(start).toByteArray() + keep(uri.sliced(start, query - start), label);
    // Parameters end at "&" or "?", as the readers take them, and keep the separator they had.
    QByteArray params;
    bool hasSecret = false;
    for (qsizetype pos = query + 1; pos <= uri.size();) {
        qsizetype end = pos;
        while (end < uri.size() && uri[end] != '&' && uri[end] != '?')
            ++end;
        const QByteArrayView param = uri.sliced(pos, end - pos);
        // Only the first secret is replaced, the one QueryValue would find; later duplicates are
        // copied like other parameters. The 7 is the length of "secret=".
        if (param.startsWith("secret=") && !hasSecret) {
            hasSecret = true;
            params += "secret=" + keep(param.sliced(7), secret);
        } else {
            params += param;
        }
        if (end < uri.size())
            params += uri[end];
        pos = end + 1;
    }
    // A missing secret goes in front, with "&" only where a query existed: "?digits=8" becomes
    // "?secret=X&digits=8", and an address without a query just gains "?secret=X".
    if (!hasSecret)
        params.prepend("secret=" + URLEncode(secret) + (query < uri.size() ? "&" : ""));
    out += '?' + params;
    // This buffer holds the secret as well; the result now has its own copy.
    SecureZero(params.data(), size_t(params.size()));
    return out;
}

// Drops foreign characters silently where SecretKey would throw: "ab-c1" becomes "ABC", as 1 is
// not in the alphabet.
QByteArray TOTP::NormaliseBase32(QByteArrayView text)
{
    QByteArray out;
    out.reserve(text.size());
    for (char c : text) {
        const char upper = c >= 'a' && c <= 'z' ? char(c - 32) : c;
        if (kBase32Alphabet.contains(upper))
            out += upper;
    }
    return out;
}

// Does not fold case: lower-case letters are skipped like any foreign character, so text should
// pass through NormaliseBase32 first.
QByteArray TOTP::Base32Decode(QByteArrayView text)
{
    QByteArray out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        const int value = Base32Value(c);
        if (value < 0)
            continue;
        buffer = (buffer << 5) | std::uint32_t(value);
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            out += char((buffer >> bits) & 0xFF);
        }
    }
    return out;
}

QByteArray TOTP::HmacSha1Hex(QByteArrayView key, QByteArrayView message)
{
    ICrypt2 crypt = CreateChilkatCrypt();
    // An empty result tells the caller that the hash or the encoding was refused.
    if (!crypt->SetHashAlgorithm(u"sha1") || !crypt->SetEncoding(u"hex"))
        return {};
    crypt->SetHmacKey(key);
    return crypt->HmacBytesEncoded(message).toLower().toLatin1();
}

QByteArray TOTP::HexToBytes(QByteArrayView hex)
{
    QByteArray out;
    out.reserve(hex.size() / 2);
    // Stopping one short of the end leaves an odd last digit out. The mask turns HexValue's -1
    // into 15, so a character that is not hexadecimal counts as "F".
    for (qsizetype i = 0; i + 1 < hex.size(); i += 2)
        out += char((HexValue(hex[i]) & 0x0F) * 16 + (HexValue(hex[i + 1]) & 0x0F));
    return out;
}

QByteArray TOTP::CounterBytes(std::uint64_t counter)
{
    QByteArray out(8, '\0');
    // Fills from the last byte backwards: 258 ends in 01 02 after six zero bytes.
    for (int i = 7; i >= 0; --i, counter >>= 8)
        out[i] = char(counter & 0xFF);
    return out;
}

} // namespace lm
