/*
 * Encrypts secrets and item keys with AES-CBC, protects them with an HMAC-SHA256, opens them
 * again, and computes the MAC over an item's JSON members. A sealed envelope is magic, length, IV,
 * cipher text and a 32-byte MAC over everything before it. One half of a key pair encrypts and the
 * other makes the MAC. Sealing encrypts first and adds the MAC last; opening checks the MAC before
 * it decrypts. The Crypt2 object is shared state that is set up anew before each cipher or hash
 * operation. Failures come back as empty bytes, null or false.
 */
#include "vault/uLmEnvelope.h"

#include "foundation/uBase64.h"
#include "foundation/uChilkat.h"
#include "foundation/uJSONParser.h"
#include "foundation/uRandom.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <typeinfo>
#include <vector>

namespace lm {

namespace {

constexpr qsizetype kBlock = 16;
constexpr qsizetype kMacSize = 32;
constexpr qsizetype kHeaderSize = 8 + 8; // magic and length
// IV, encrypted key pair and MAC. The cipher text is as long as the key pair because item keys are
// encrypted without padding.
constexpr qsizetype kItemKeySize = 16 + TLmKeyPair::kSize + kMacSize;

// Must run before each encryption or decryption, since the same object may still hold another key,
// IV or key length. Crypt2 adds no padding, so callers have to supply whole 16-byte blocks.
bool SetUpAes(Crypt2& crypt, int keyBits, QByteArrayView key, QByteArrayView iv)
{
    if (!crypt.SetCipherAlgorithm(u"aes") || !crypt.SetCipherMode(u"cbc") || !crypt.SetKeyLength(keyBits) ||
        !crypt.SetPaddingScheme(Crypt2::kPaddingNone))
        return false;
    // Only the first keyBits / 8 bytes of the key are used, 16 of them for 128 bits. The minimum
    // keeps the view inside a shorter key.
    crypt.SetSecretKey(key.first(std::min<qsizetype>(key.size(), keyBits / 8)));
    return crypt.SetIv(iv);
}

// An empty result means failure, and SameMac refuses it because of its size.
TCryptBytes Hmac256(Crypt2& crypt, QByteArrayView data, QByteArrayView macKey)
{
    if (!crypt.SetHashAlgorithm(u"sha256"))
        return {};
    crypt.SetHmacKey(macKey);
    return crypt.HmacBytes(data);
}

// The size tests come first so that two empty values never count as equal. CRYPTO_memcmp takes the
// same time wherever the bytes differ, so timing does not tell how much of a MAC was right.
bool SameMac(QByteArrayView computed, QByteArrayView stored)
{
    return computed.size() == kMacSize && stored.size() == kMacSize &&
           CRYPTO_memcmp(computed.data(), stored.data(), size_t(kMacSize)) == 0;
}

// Writes eight bytes, lowest first: 300 becomes 2C 01 followed by six zero bytes. ReadLength
// relies on this order.
void AppendLength(QByteArray& out, quint64 length)
{
    for (int i = 0; i < 8; ++i)
        out.append(char((length >> (8 * i)) & 0xFF));
}

// Needs at least eight bytes; the caller checks that.
quint64 ReadLength(QByteArrayView bytes)
{
    quint64 length = 0;
    for (int i = 7; i >= 0; --i)
        length = (length << 8) | quint8(bytes[i]);
    return length;
}

// Printable characters 32 to 126 from the cryptographic source, without bias.
void FillPrintable(char* out, qsizetype count)
{
    unsigned char pool[64];
    qsizetype filled = 0;
    while (filled < count) {
        FillCryptoRandom(pool, sizeof pool);
        for (unsigned char byte : pool) {
            // 190 is twice 95, so the bytes 0 to 189 hit each remainder exactly twice, while 190
            // to 255 would favour the low ones and are dropped. A byte of 100 gives 32 + 5, the
            // character 37.
            if (byte < 190 && filled < count)
                out[filled++] = char(32 + byte % 95);
        }
    }
    SecureZero(pool, sizeof pool);
}

// Zero padding applies to any length. Otherwise a full block of padding gets random bytes, and a
// partial one printable characters.
void FillPadding(char* out, qsizetype count, bool wholeBlock, TLmPadding padding)
{
    if (padding == TLmPadding::Zero)
        std::fill(out, out + count, '\0');
    else if (wholeBlock)
        FillCryptoRandom(out, count);
    else
        FillPrintable(out, count);
}

// Decrypts whole blocks without removing anything; empty on failure.
TCryptBytes DecryptBlocks(Crypt2& crypt, int keyBits, QByteArrayView cipher, QByteArrayView key,
                          QByteArrayView iv)
{
    // With padding switched off, cipher text that is not a multiple of 16 bytes cannot be
    // decrypted and is refused first.
    if (cipher.isEmpty() || cipher.size() % kBlock != 0 || !SetUpAes(crypt, keyBits, key, iv))
        return {};
    return crypt.DecryptBytes(cipher);
}

// The envelope's bytes after its MAC was checked: the plain text.
ISecureStringA OpenVerified(Crypt2& crypt, int keyBits, const TLMDATA1& data, const TLmKeyPair& key)
{
    TLMDATA2 header;
    // A stated length of 0 is an empty secret, not a failure: a wrong magic or a short header
    // leaves no cipher text, which does not decrypt.
    const quint64 length = ParseEnvelopeHeader(data.Text, header);
    const TCryptBytes plain =
        DecryptBlocks(crypt, keyBits, header.CipherText, key.EncryptionKey(), header.Iv);
    if (plain.empty())
        return nullptr;
    QByteArrayView view = plain.view();
    // The padding stands in front, so the secret is the tail: a stated length of 21 takes the last
    // 21 of 32 bytes. Comparing as quint64 before the cast keeps a huge stated length from
    // overflowing; such a length leaves the whole plain text.
    if (quint64(view.size()) > length)
        view = view.last(qsizetype(length));
    return NewSecureStringA(view);
}

} // namespace

// ---- key pairs ----

bool TLmKeyPair::Assign(QByteArrayView bytes)
{
    // Clearing first means a wrong size leaves a zero key and not the previous one. It also means
    // the bytes must not point into this same pair.
    Clear();
    if (bytes.size() != kSize)
        return false;
    std::copy(bytes.begin(), bytes.end(), m_bytes.data());
    return true;
}

void TLmKeyPair::Clear()
{
    SecureZero(m_bytes.data(), size_t(kSize));
}

// Looks at the encryption half only. A pair that was cleared, or whose Assign failed, reports
// true.
bool TLmKeyPair::IsEncryptionKeyZero() const
{
    const QByteArrayView key = EncryptionKey();
    return std::all_of(key.begin(), key.end(), [](char c) { return c == 0; });
}

// A null string leaves the key cleared and returns false, just as a wrong size does.
bool SecureStringToKeyPair(const ISecureStringA& bytes, TLmKeyPair& key)
{
    key.Clear();
    return bytes && key.Assign(bytes->Text().view());
}

void NewKeyPair(TLmKeyPair& key)
{
    // Both halves come from a single draw of random bytes.
    const TRandomKey bytes = GetCryptoRandomBytes(TLmKeyPair::kSize);
    key.Assign(bytes.view());
}

// ---- envelopes ----

QByteArray EncryptEnvelope(Crypt2& crypt, int keyBits, QByteArrayView plain, TLmPadding padding,
                           const TLmKeyPair& key)
{
    const qsizetype rest = plain.size() % kBlock;
    // Between 1 and 16 bytes, never 0. A plain text of 21 bytes gets 11 and fills 32; one of 16
    // gets a whole extra block. An empty secret therefore still yields one block of cipher text,
    // which OpenVerified needs to tell it from a failure.
    const qsizetype padSize = kBlock - rest;
    TWipedBuffer<char> padded(padSize + plain.size());
    FillPadding(padded.data(), padSize, rest == 0, padding);
    std::copy(plain.begin(), plain.end(), padded.data() + padSize);

    // A fresh IV for each envelope makes equal secrets give different cipher texts under the same
    // key.
    const TRandomKey iv = GetCryptoRandomBytes(kBlock);
    if (!SetUpAes(crypt, keyBits, key.EncryptionKey(), iv.view()))
        return {};
    const QByteArray cipher = crypt.EncryptBytes(QByteArrayView(padded.data(), padded.size()));
    if (!crypt.LastSucceeded())
        return {};
    QByteArray out;
    out.reserve(kHeaderSize + kBlock + cipher.size() + kMacSize);
    // The order of these parts is what ParseEnvelopeHeader reads back. The length is that of the
    // plain text without its padding, the only record of where the padding ends.
    out.append(kLmDataMagic);
    AppendLength(out, quint64(plain.size()));
    out.append(iv.view());
    out.append(cipher);
    return out;
}

// A null string gives no envelope, whereas an empty one gives an envelope that holds an empty
// secret.
QByteArray EncryptEnvelopeSecure(Crypt2& crypt, int keyBits, const ISecureStringA& plain, TLmPadding padding,
                                 const TLmKeyPair& key)
{
    return plain ? EncryptEnvelope(crypt, keyBits, plain->Text().view(), padding, key) : QByteArray();
}

// Returns nothing when the MAC cannot be made, so bytes without a MAC never pass for sealed ones.
QByteArray AppendHmac(Crypt2& crypt, QByteArrayView bytes, QByteArrayView macKey)
{
    const TCryptBytes mac = Hmac256(crypt, bytes, macKey);
    if (mac.size() != size_t(kMacSize))
        return {};
    QByteArray out;
    out.reserve(bytes.size() + kMacSize);
    out.append(bytes);
    out.append(mac.view());
    return out;
}

QByteArray SealEnvelopeBytes(Crypt2& crypt, int keyBits, QByteArrayView plain, TLmPadding padding,
                             const TLmKeyPair& key)
{
    const QByteArray envelope = EncryptEnvelope(crypt, keyBits, plain, padding, key);
    // Empty can stand for failure because a real result is never empty: even an empty secret takes
    // 16 + 16 + 16 + 32 = 80 bytes.
    return envelope.isEmpty() ? QByteArray() : AppendHmac(crypt, envelope, key.MacKey());
}

QByteArray SealEnvelope(Crypt2& crypt, int keyBits, QByteArrayView plain, const TLmKeyPair& key)
{
    const QByteArray sealed = SealEnvelopeBytes(crypt, keyBits, plain, TLmPadding::Printable, key);
    return sealed.isEmpty() ? QByteArray() : Base64Encode(sealed);
}

QByteArray SealEnvelopeSecure(Crypt2& crypt, int keyBits, const ISecureStringA& plain, const TLmKeyPair& key)
{
    return plain ? SealEnvelope(crypt, keyBits, plain->Text().view(), key) : QByteArray();
}

// Cuts the last 32 bytes off as the MAC without checking it; EnvelopeMacMatches does that. Exactly
// 32 bytes are accepted and leave an empty Text.
bool SplitEnvelopeMac(QByteArrayView text, bool isBase64, TLMDATA1& data)
{
    data = {};
    // Declared outside the branch because the view points into it until the parts are copied out
    // below.
    QByteArray decoded;
    if (isBase64) {
        decoded = Base64Decode(text);
        text = decoded;
    }
    if (text.size() < kMacSize)
        return false;
    data.Text = text.first(text.size() - kMacSize).toByteArray();
    data.Mac = text.last(kMacSize).toByteArray();
    return true;
}

// Returns the stated plain length. 0 can mean an empty secret, a wrong magic or a short header, so
// a caller has to look at CipherText to tell them apart. With 16 to 31 bytes the length is
// returned but Iv and CipherText stay empty.
quint64 ParseEnvelopeHeader(QByteArrayView bytes, TLMDATA2& header)
{
    header = {};
    if (bytes.size() < kHeaderSize || !bytes.startsWith(kLmDataMagic))
        return 0;
    const quint64 length = ReadLength(bytes.sliced(8, 8));
    if (bytes.size() >= kHeaderSize + kBlock) {
        header.Iv = bytes.sliced(kHeaderSize, kBlock).toByteArray();
        header.CipherText = bytes.sliced(kHeaderSize + kBlock).toByteArray();
    }
    return length;
}

// The MAC covers magic, length and IV as well as the cipher text, so a change to any of them is
// noticed.
bool EnvelopeMacMatches(Crypt2& crypt, const TLMDATA1& data, QByteArrayView macKey)
{
    const TCryptBytes mac = Hmac256(crypt, data.Text, macKey);
    return SameMac(mac.view(), data.Mac);
}

// Null means failure; an envelope with an empty secret gives a string that is empty but not null.
ISecureStringA DecryptEnvelopeBytes(Crypt2& crypt, int keyBits, QByteArrayView envelope,
                                    const TLmKeyPair& key)
{
    TLMDATA1 data;
    if (!SplitEnvelopeMac(envelope, false, data) || !EnvelopeMacMatches(crypt, data, key.MacKey()))
        return nullptr;
    return OpenVerified(crypt, keyBits, data, key);
}

ISecureStringA DecryptEnvelopeSecure(Crypt2& crypt, int keyBits, QByteArrayView base64, const TLmKeyPair& key)
{
    const std::optional<QByteArray> raw = Base64DecodeStrict(base64);
    return raw ? DecryptEnvelopeBytes(crypt, keyBits, *raw, key) : nullptr;
}

bool DecryptEnvelope(Crypt2& crypt, int keyBits, QByteArrayView base64, const TLmKeyPair& key,
                     QByteArray& plain)
{
    // Emptied first, so after a false result no earlier plain text is left in it.
    plain.clear();
    const ISecureStringA opened = DecryptEnvelopeSecure(crypt, keyBits, base64, key);
    if (!opened)
        return false;
    plain = opened->Text().view().toByteArray();
    return true;
}

ISecureStringA DecryptEmbeddedEnvelope(QByteArrayView base64, const TLmKeyPair& key)
{
    const QByteArray raw = Base64Decode(base64);
    // The envelope may follow other bytes: decoding starts at the first magic found and takes
    // everything from there to the end, so the MAC must be the very last part.
    const qsizetype at = raw.indexOf(kLmDataMagic);
    if (at < 0)
        return NewSecureStringA(QByteArrayView());
    ICrypt2 crypt = CreateChilkatCrypt();
    const ISecureStringA plain = DecryptEnvelopeBytes(*crypt, 256, QByteArrayView(raw).sliced(at), key);
    // Every failure becomes an empty string here, so callers never get null but cannot tell a
    // failure from an empty secret.
    return plain ? plain : NewSecureStringA(QByteArrayView());
}

// ---- item keys ----

QByteArray WrapItemKey(Crypt2& crypt, const TLmKeyPair& item, const TLmKeyPair& master)
{
    const TRandomKey iv = GetCryptoRandomBytes(kBlock);
    if (!SetUpAes(crypt, 256, master.EncryptionKey(), iv.view()))
        return {};
    const QByteArray cipher = crypt.EncryptBytes(item.Bytes());
    if (!crypt.LastSucceeded())
        return {};
    QByteArray wrapped;
    wrapped.reserve(kItemKeySize);
    // No magic, length or padding is written, because a key pair has a fixed size in whole blocks.
    // DecryptItemKey expects just IV, cipher text and MAC.
    wrapped.append(iv.view());
    wrapped.append(cipher);
    const QByteArray sealed = AppendHmac(crypt, wrapped, master.MacKey());
    return sealed.isEmpty() ? QByteArray() : Base64Encode(sealed);
}

bool DecryptItemKey(Crypt2& crypt, QByteArrayView k, const TLmKeyPair& master, TLmKeyPair& item)
{
    // Keeps the item key zero on each failing path. The item and master arguments must be
    // different objects, or this would wipe the master key before its use.
    item.Clear();
    TLMDATA1 data;
    // The size test guarantees the 16 bytes of IV that are cut off below.
    if (!SplitEnvelopeMac(k, true, data) || data.Text.size() < kBlock ||
        !EnvelopeMacMatches(crypt, data, master.MacKey()))
        return false;
    const QByteArrayView text = data.Text;
    const TCryptBytes plain =
        DecryptBlocks(crypt, 256, text.sliced(kBlock), master.EncryptionKey(), text.first(kBlock));
    // Assign checks the size too, so a failed decryption, which is empty, returns false.
    return item.Assign(plain.view());
}

// ---- item MAC ----

namespace {

// Folds ASCII letters to lower case, which puts an underscore (95) before every letter: "a_b"
// sorts before "aBc". Folding to upper case would reverse the two and change the MAC. A name that
// is the beginning of another comes first.
bool FoldedLess(const QByteArray& a, const QByteArray& b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char x = (a[i] >= 'A' && a[i] <= 'Z') ? char(a[i] + 32) : a[i];
        const char y = (b[i] >= 'A' && b[i] <= 'Z') ? char(b[i] + 32) : b[i];
        if (x != y)
            return quint8(x) < quint8(y);
    }
    return a.size() < b.size();
}

// Appends what JSONValueToUTF8 gives of the string, copied straight in while it is ASCII (as
// the base64 members of a record are).
void AppendStringUtf8(const TJSONString& value, QByteArray& out)
{
    const QStringView text = value.Text();
    const qsizetype at = out.size();
    out.resize(at + text.size());
    char* to = out.data() + at;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].unicode() >= 0x80) {
            // Drops what was copied of this string, keeps the text before it, and converts the
            // whole string anew.
            out.truncate(at);
            out.append(JSONValueToUTF8(&value));
            return;
        }
        to[i] = char(text[i].unicode());
    }
}

// A nested value as the format's MAC takes it: compact JSON in which a string escapes only its
// double quotes, so backslashes, control characters and every other character stand as they
// are (in UTF-8), and numbers keep their text.
void AppendMacValueText(const TJSONValue* value, QByteArray& out)
{
    if (dynamic_cast<const TJSONTrue*>(value)) {
        out.append("true");
    } else if (dynamic_cast<const TJSONFalse*>(value)) {
        out.append("false");
    } else if (const auto* number = dynamic_cast<const TJSONNumber*>(value)) {
        out.append(number->IsNull() ? QByteArray("null") : number->Text().toUtf8());
    } else if (const auto* string = dynamic_cast<const TJSONString*>(value)) {
        // A string without text is stored as null, and read back as that.
        if (string->IsNull()) {
            out.append("null");
            return;
        }
        out.append('"');
        // Going byte by byte is sound in UTF-8, as no byte of a multi-byte character equals a
        // double quote. The text a"b\c comes out as "a\"b\c" with its backslash left single.
        for (const char c : string->Text().toUtf8()) {
            if (c == '"')
                out.append('\\');
            out.append(c);
        }
        out.append('"');
    } else if (const auto* object = dynamic_cast<const TJSONObject*>(value)) {
        out.append('{');
        for (qsizetype i = 0; i < object->Count(); ++i) {
            if (i > 0)
                out.append(',');
            // Nested members are taken in the order the object holds them; ItemHmacText sorts the
            // top level only.
            const TJSONPair* pair = object->PairAt(i);
            AppendMacValueText(pair->NameNode(), out);
            out.append(':');
            AppendMacValueText(pair->ValueNode(), out);
        }
        out.append('}');
    } else if (const auto* array = dynamic_cast<const TJSONArray*>(value)) {
        out.append('[');
        for (qsizetype i = 0; i < array->Count(); ++i) {
            if (i > 0)
                out.append(',');
            AppendMacValueText(array->ElementAt(i), out);
        }
        out.append(']');
    } else {
        // Also reached for a null pointer, since each cast above then gives null.
        out.append("null");
    }
}

// Names and values of the plain members in the order the JSON model sorts them (UTF-8 bytes
// with ASCII letters folded order as its code points do), without "hmac". Records our earlier
// releases wrote carry a MAC over nested values as the writer writes them (`writerForm`).
QByteArray ItemHmacText(const TJSONObject& item, bool writerForm)
{
    // The pairs point into the item, which must stay unchanged while the text is built.
    std::vector<std::pair<QByteArray, const TJSONValue*>> members;
    members.reserve(size_t(item.Count()));
    qsizetype room = 0;
    for (qsizetype i = 0; i < item.Count(); ++i) {
        const TJSONPair* pair = item.PairAt(i);
        QByteArray name = JSONValueToUTF8(pair->NameNode());
        // The MAC cannot cover itself, so its member is left out whatever the case of its name.
        if (name.compare("hmac", Qt::CaseInsensitive) != 0) {
            room += name.size() + (pair->ValueNode() ? pair->ValueNode()->EstimatedSize() : 4);
            members.emplace_back(std::move(name), pair->ValueNode());
        }
    }
    // Names that differ only in case compare as equal; the stable sort keeps them in the item's
    // order, so the text stays reproducible.
    std::stable_sort(members.begin(), members.end(),
                     [](const auto& a, const auto& b) { return FoldedLess(a.first, b.first); });
    // Every record is checked on each listing: the text is built in one buffer.
    QByteArray text;
    text.reserve(room);
    for (const auto& [name, value] : members) {
        // Nothing separates names and values: a member b that is true and a member A with the text
        // x give "Axb1".
        text.append(name);
        // The typeid test admits exactly TJSONString. Objects of a derived class, and strings
        // without text, go on to the branches below.
        if (value && typeid(*value) == typeid(TJSONString) && !value->IsNull())
            AppendStringUtf8(*static_cast<const TJSONString*>(value), text);
        else if (dynamic_cast<const TJSONTrue*>(value))
            text.append('1');
        else if (dynamic_cast<const TJSONFalse*>(value))
            text.append('0');
        else if (writerForm)
            text.append(value ? JSONToText(value) : QByteArray("null"));
        else
            AppendMacValueText(value, text);
    }
    return text;
}

} // namespace

QByteArray ComputeItemHmac(Crypt2& crypt, TJSONObject* item, const TLmKeyPair& overviewKey)
{
    if (!item)
        return {};
    // Reorders the caller's item in place. The MAC is returned, not stored, so the caller has to
    // put it into "hmac".
    SortJSONObject(item);
    const TCryptBytes mac = Hmac256(crypt, ItemHmacText(*item, false), overviewKey.MacKey());
    return mac.empty() ? QByteArray() : Base64Encode(mac.view());
}

bool VerifyItemHmac(Crypt2& crypt, const TJSONObject& item, const TLmKeyPair& overviewKey)
{
    // A stored value that decodes to anything other than 32 bytes is refused later by SameMac.
    const std::optional<QByteArray> stored = Base64DecodeStrict(ReadJSONString(&item, "hmac"));
    if (!stored)
        return false;
    const QByteArray text = ItemHmacText(item, false);
    if (SameMac(Hmac256(crypt, text, overviewKey.MacKey()).view(), *stored))
        return true;
    // The two forms differ only where a nested string holds a backslash or a control character.
    const QByteArray writerText = ItemHmacText(item, true);
    // Comparing the texts first spares a second HMAC when both forms are the same and the first
    // has already failed.
    return writerText != text && SameMac(Hmac256(crypt, writerText, overviewKey.MacKey()).view(), *stored);
}

ISecureStringA DecryptOverview(Crypt2& crypt, QByteArrayView base64, const TLmKeyPair& key)
{
    const ISecureStringA plain = DecryptEnvelopeSecure(crypt, 256, base64, key);
    // A failure yields an empty JSON object, so the result can be parsed either way, but a caller
    // cannot see from it that decryption failed.
    return plain ? plain : NewSecureStringA(QByteArrayView("{}"));
}

ISecureStringA Sha512OfSecureString(Crypt2& crypt, const ISecureStringA& bytes)
{
    if (!crypt.SetHashAlgorithm(u"sha512"))
        return nullptr;
    // A null string is hashed like an empty one.
    const TCryptBytes digest = crypt.HashBytes(bytes ? bytes->Text().view() : QByteArrayView());
    return NewSecureStringA(digest.view());
}

} // namespace lm
