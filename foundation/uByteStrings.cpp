/*
 * Converts byte strings between raw bytes, decimal comma lists, hex and base64, and turns a
 * password in one of these forms into bytes or a script expression. Raw bytes are the hub: a
 * conversion between two text forms parses the first and writes the second. Results for secrets
 * are built in wiped buffers sized for the worst case, then cut to the length used and handed out
 * as shared read-only holders. Malformed input gives an empty optional or a null holder, which
 * callers must tell apart from an empty result.
 */
#include "foundation/uByteStrings.h"

#include "foundation/uBase64.h"
#include "foundation/uCodePage.h"
#include "foundation/uExceptions.h"
#include "platform/components/CryptCodec.h"

#include <cstring>

namespace lm {

namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";

using TBuffer = std::shared_ptr<TWipedBuffer<char>>;

TBuffer NewBuffer(qsizetype size)
{
    return std::make_shared<TWipedBuffer<char>>(size);
}

// Takes over a filled buffer. The cut to `used` has to come first, because the holder made here is
// const and the unused room behind the text must not count as content.
ISecureStringA Hold(TBuffer buffer, qsizetype used)
{
    buffer->truncate(used);
    return std::make_shared<const TSecureStringA>(std::move(buffer));
}

// Room for every item a comma list can hold: each takes a digit and a separator.
qsizetype CommaItemCapacity(QByteArrayView list)
{
    // For "1,2,3" this is 5 / 2 + 1 = 3. The extra one covers the last item, which has no
    // separator after it. ParseCommaList writes without a bounds check and relies on this room.
    return list.size() / 2 + 1;
}

// The list's values into `out`; the count, or -1 for a malformed item. With `modulo` an item
// above 255 keeps its low eight bits instead of failing the list.
qsizetype ParseCommaList(QByteArrayView list, unsigned char* out, bool modulo)
{
    qsizetype count = 0;
    qsizetype start = 0;
    // The bound includes list.size(), where the slice is empty and skipped; this is how an empty
    // list or a trailing comma ends without an error.
    while (start <= list.size()) {
        qsizetype end = start;
        while (end < list.size() && list[end] != ',')
            ++end;
        const QByteArrayView item = list.sliced(start, end - start).trimmed();
        if (!item.isEmpty()) {
            unsigned value = 0;
            for (char c : item) {
                if (c < '0' || c > '9')
                    return -1;
                value = value * 10 + unsigned(c - '0');
                // Reducing after each digit gives the same result as reducing the whole number,
                // and keeps long items from overflowing: "300" goes 3, 30, 300 and ends as 44. The
                // strict branch also tests after each digit, so `value` never passes 2559.
                if (modulo)
                    value %= 256;
                else if (value > 255)
                    return -1;
            }
            out[count++] = static_cast<unsigned char>(value);
        }
        start = end + 1;
    }
    return count;
}

// Writes one value in decimal; the number of characters.
qsizetype WriteDecimal(char* out, unsigned char value)
{
    char digits[3];
    qsizetype n = 0;
    // The body runs at least once, so that zero is written as "0". Digits come out lowest first
    // and are reversed below: 105 is collected as 5, 0, 1.
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value);
    for (qsizetype i = 0; i < n; ++i)
        out[i] = digits[n - 1 - i];
    return n;
}

// Writes the bytes as a comma list (room for 4 characters a byte); the length.
qsizetype WriteCommaList(char* out, QByteArrayView bytes)
{
    // Three digits and a comma are the most a byte can take, hence the callers' room of four
    // characters a byte. The bytes 0 and 255 become "0,255".
    qsizetype pos = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (i)
            out[pos++] = ',';
        pos += WriteDecimal(out + pos, static_cast<unsigned char>(bytes[i]));
    }
    return pos;
}

void WriteHex(char* out, QByteArrayView bytes)
{
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        out[2 * i] = HexDigits[b >> 4];
        out[2 * i + 1] = HexDigits[b & 15];
    }
}

// An empty text passes, as zero pairs of digits.
bool IsHexText(QByteArrayView text)
{
    if (text.size() % 2)
        return false;
    for (char c : text)
        if (HexDigitValue(c) < 0)
            return false;
    return true;
}

// The values of a list, wiped on release; nil when malformed.
ISecureStringA SecureCommaBytesToRaw(QByteArrayView list, bool modulo)
{
    // The values are parsed straight into the wiped buffer, so a list that fails halfway leaves no
    // plain copy of the items already read.
    TBuffer buf = NewBuffer(CommaItemCapacity(list));
    const qsizetype n = ParseCommaList(list, reinterpret_cast<unsigned char*>(buf->data()), modulo);
    return n < 0 ? nullptr : Hold(std::move(buf), n);
}

// Builds lead, list and tail in one buffer, so a secret list is never joined from separate pieces.
// Bytes 1 and 2 between "[" and "]" give "[1,2]".
ISecureStringA CommaBytesBetween(QByteArrayView bytes, QByteArrayView lead, QByteArrayView tail)
{
    TBuffer buf = NewBuffer(lead.size() + 4 * bytes.size() + tail.size());
    char* out = buf->data();
    if (!lead.isEmpty())
        std::memcpy(out, lead.data(), size_t(lead.size()));
    qsizetype pos = lead.size();
    pos += WriteCommaList(out + pos, bytes);
    if (!tail.isEmpty())
        std::memcpy(out + pos, tail.data(), size_t(tail.size()));
    return Hold(std::move(buf), pos + tail.size());
}

// Item boundaries of a comma list, empty items skipped: calls `take` with each trimmed item.
template <typename F> void ForEachItem(QByteArrayView list, F take)
{
    qsizetype start = 0;
    while (start <= list.size()) {
        qsizetype end = start;
        while (end < list.size() && list[end] != ',')
            ++end;
        const QByteArrayView item = list.sliced(start, end - start).trimmed();
        if (!item.isEmpty())
            take(item);
        start = end + 1;
    }
}

// Copies the items with an index from `from` up to but excluding `to`. Items are neither parsed
// nor checked, only trimmed and joined again, and empty ones do not advance the index: items 1 to
// 3 of "7, 8,,9" give "8,9".
QByteArray SliceItems(QByteArrayView list, qsizetype from, qsizetype to)
{
    QByteArray out;
    qsizetype index = 0;
    ForEachItem(list, [&](QByteArrayView item) {
        if (index >= from && index < to) {
            // Items are never empty, so an empty `out` means that no item has been copied yet.
            if (!out.isEmpty())
                out += ',';
            out += item;
        }
        ++index;
    });
    return out;
}

bool IsWrapping(char c)
{
    return c == '\r' || c == '\n' || c == ' ' || c == '\t';
}

} // namespace

QByteArray BytesToHex(QByteArrayView bytes)
{
    QByteArray out(2 * bytes.size(), Qt::Uninitialized);
    WriteHex(out.data(), bytes);
    return out;
}

std::optional<QByteArray> CommaBytesToRaw(QByteArrayView list)
{
    QByteArray out(CommaItemCapacity(list), Qt::Uninitialized);
    const qsizetype n = ParseCommaList(list, reinterpret_cast<unsigned char*>(out.data()), false);
    if (n < 0)
        return std::nullopt;
    out.truncate(n);
    return out;
}

std::optional<QByteArray> CommaBytesToHex(QByteArrayView list)
{
    const auto raw = CommaBytesToRaw(list);
    if (!raw)
        return std::nullopt;
    return BytesToHex(*raw);
}

ISecureStringA SecureCommaBytesToHex(const ISecureStringA& list)
{
    if (!list)
        return NewSecureStringA(QByteArrayView());
    const ISecureStringA raw = SecureCommaBytesToRaw(list->Text().view(), false);
    if (!raw)
        return nullptr;
    return SecureBytesToHex(raw->Text().view());
}

ISecureStringA SecureBytesToHex(QByteArrayView bytes)
{
    TBuffer buf = NewBuffer(2 * bytes.size());
    WriteHex(buf->data(), bytes);
    return Hold(std::move(buf), 2 * bytes.size());
}

ISecureStringA SecureRawToCommaBytes(QByteArrayView raw)
{
    return CommaBytesBetween(raw, {}, {});
}

QByteArray RawToCommaBytes(QByteArrayView raw)
{
    QByteArray out(4 * raw.size(), Qt::Uninitialized);
    out.truncate(WriteCommaList(out.data(), raw));
    return out;
}

QByteArray RawRangeToCommaBytes(QByteArrayView raw, qsizetype first, qsizetype last)
{
    // Clipping comes before the slice, which needs a range inside the text. For "ABCD", 2 to 3
    // becomes sliced(1, 2) and gives "66,67".
    first = qMax<qsizetype>(first, 1);
    last = qMin(last, raw.size());
    if (last < first)
        return {};
    return RawToCommaBytes(raw.sliced(first - 1, last - first + 1));
}

QByteArray DropCommaBytes(QByteArrayView list, qsizetype n)
{
    // A list cannot hold more items than characters, so this upper end takes in everything after
    // the first `n`.
    return SliceItems(list, n, list.size() + 1);
}

QByteArray CommaBytesRange(QByteArrayView list, qsizetype from, qsizetype to)
{
    return SliceItems(list, from, to);
}

std::optional<QByteArray> HexToRaw(QByteArrayView hex)
{
    if (!IsHexText(hex))
        return std::nullopt;
    QByteArray out(hex.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < out.size(); ++i)
        out[i] = char(HexDigitValue(hex[2 * i]) << 4 | HexDigitValue(hex[2 * i + 1]));
    return out;
}

std::optional<QByteArray> SaltedBase64ToBytes(QByteArrayView text)
{
    QByteArray clean;
    clean.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Skips both characters of the escape. A backslash before anything else stays in and is
        // left for the strict decoder to judge.
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n')
            ++i;
        else if (!IsWrapping(text[i]))
            clean += text[i];
    }
    auto bytes = Base64DecodeStrict(clean);
    if (!bytes)
        return std::nullopt;
    // Drops an incomplete last block: 50 decoded bytes become 48, and fewer than 16 become none.
    bytes->truncate(bytes->size() - bytes->size() % 16);
    return bytes;
}

std::optional<QByteArray> Base64ToCommaBytes(QByteArrayView text)
{
    const auto bytes = SaltedBase64ToBytes(text);
    if (!bytes)
        return std::nullopt;
    return RawToCommaBytes(*bytes);
}

ISecureStringA Base64OfByteChars(QByteArrayView bytes)
{
    // Each byte takes at most two UTF-8 bytes. This intermediate form is as secret as the input,
    // so it too lies in a wiped buffer.
    TBuffer utf8 = NewBuffer(2 * bytes.size());
    qsizetype n = 0;
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            utf8->data()[n++] = char(b);
        } else {
            // The top two bits go into the lead byte and the low six into the second: E9 becomes
            // C3 A9.
            utf8->data()[n++] = char(0xC0 | b >> 6);
            utf8->data()[n++] = char(0x80 | (b & 0x3F));
        }
    }
    const QByteArrayView plain(utf8->data(), n);
    TBuffer out = NewBuffer(Base64EncodedSize(n));
    Base64EncodeTo(out->data(), plain);
    return Hold(std::move(out), Base64EncodedSize(n));
}

ISecureStringA ByteCharsOfBase64(QByteArrayView text)
{
    TBuffer decoded = NewBuffer(Base64DecodedCapacity(text.size()));
    const qsizetype n = Base64DecodeTo(decoded->data(), text);
    if (n < 0)
        return nullptr;
    const QByteArrayView bytes(decoded->data(), n);
    // Only one- and two-byte forms of U+0000 to U+00FF (lead bytes below C4) are characters
    // that fit a byte; anything else is taken as the bytes themselves.
    bool byteChars = IsValidUtf8(bytes);
    // Continuation bytes end at BF and pass too, so in valid UTF-8 this test rejects only lead
    // bytes of characters above U+00FF.
    for (qsizetype i = 0; byteChars && i < n; ++i)
        byteChars = static_cast<unsigned char>(bytes[i]) < 0xC4;
    if (!byteChars)
        return Hold(std::move(decoded), n);
    TBuffer out = NewBuffer(n);
    qsizetype m = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            out->data()[m++] = char(b);
        } else {
            // The validity check above guarantees that a lead byte has its second byte, so
            // stepping ahead stays inside the text. C3 A9 joins to E9 again.
            const auto next = static_cast<unsigned char>(bytes[++i]);
            out->data()[m++] = char((b & 0x1F) << 6 | (next & 0x3F));
        }
    }
    return Hold(std::move(out), m);
}

// Parses with wrapping and writes the values back, which also drops leading zeros, blanks and
// empty items: "256, 007" becomes "0,7".
ISecureStringA BuiltInKeyToCommaBytes(QByteArrayView list)
{
    const ISecureStringA raw = SecureCommaBytesToRaw(list, true);
    return raw ? SecureRawToCommaBytes(raw->Text().view()) : nullptr;
}

TPassword MakePassword(ISecureStringA text, quint8 encoding)
{
    return TPassword{std::move(text), encoding};
}

// A raw password returns its own holder, not a copy, while the other forms decode into a new one.
// A missing text counts as empty, and an unknown encoding gives null.
ISecureStringA TPassword::ToBytes() const
{
    const QByteArrayView text = Text ? Text->Text().view() : QByteArrayView();
    switch (Encoding) {
    case peRaw:
        return Text ? Text : NewSecureStringA(QByteArrayView());
    case peBase64:
        return ByteCharsOfBase64(text);
    case peCommaBytes:
        return SecureCommaBytesToRaw(text, false);
    case peHex:
        throw ELockmere(QStringLiteral("TPassword.ToBytes does not support HEX encoding."));
    default:
        return nullptr;
    }
}

// Hex must be handled before ToBytes is called, since that throws for it; the script decodes the
// digits itself.
ISecureStringA TPassword::ToJavaScript() const
{
    if (Encoding == peHex) {
        const QByteArrayView hex = Text ? Text->Text().view() : QByteArrayView();
        // Only hex digits get past this check, so no quote or backslash can end the string literal
        // built below.
        if (!IsHexText(hex))
            return nullptr;
        return NewSecureStringA(hex)->Prepend("GibberishAES.h2a('")->Append("')");
    }
    // Every other form goes in as a literal array of its bytes: the same value in the script
    // as in native code, with nothing that needs escaping.
    const ISecureStringA bytes = ToBytes();
    return bytes ? CommaBytesBetween(bytes->Text().view(), "[", "]") : nullptr;
}

} // namespace lm
