/*
 * Seals and opens messages for paired extensions and finds the method to use by name in a
 * registry. KeysOf joins the stored secret with the connection's challenges cc and cs, and KeysFor
 * derives the session keys from them. Seal encrypts with encKey and then tags the result with
 * macKey; Open checks the tag and decrypts only when it matches. Keys and challenges pass between
 * these functions as base64url text and are decoded where they are used. Failure comes back as
 * nullopt, false or an empty array, so callers must test for it.
 */
#include "agent/server/uLmAuth.h"

#include "agent/server/uLmAuthStore.h"
#include "foundation/VqFile.h"
#include "foundation/uBase64URL.h"
#include "foundation/uJSONParser.h"
#include "platform/components/Crypt2.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>

namespace lm {

namespace {

struct TReasonRow
{
    const char* name;
    const char* text;
};

// The enum's number is the row index, so rows must keep the order of TAuthFailReason: BadParameter
// is 2 and picks the third row. "unknown" must stay last, because the lookups below clamp larger
// numbers to the last row, so 9 becomes 6.
constexpr TReasonRow kReasons[] = {
    {"user-refused", "User declined new client when prompted."},
    {"bad-mac", "Secrets do not match up."},
    {"bad-parameter", "Bad parameter."},
    {"no-method", "No agreed upon auth method."},
    {"no-alg", "No agreed upon AEAD algorithm."},
    {"internal", "Internal error."},
    {"unknown", "Unknown error."},
};

// Wipes a byte array of key material when it goes.
struct TScrub
{
    QByteArray bytes;
    explicit TScrub(QByteArray b = {}) : bytes(std::move(b)) {}
    ~TScrub();
    TScrub(const TScrub&) = delete;
    TScrub& operator=(const TScrub&) = delete;
};

void Wipe(QByteArray& bytes)
{
    // Only an unshared array is zeroed in place; a shared one would be copied first.
    if (!bytes.isEmpty() && bytes.isDetached())
        SecureZero(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

TScrub::~TScrub()
{
    Wipe(bytes);
}

// Takes the key as raw bytes, unlike the class functions below, which decode theirs first. The
// 32-byte result is returned as base64url text, 43 characters without padding, so it can serve
// directly as the next key or input.
std::optional<QByteArray> Hmac(QByteArrayView key, QByteArrayView data)
{
    Crypt2 crypt;
    if (!crypt.SetHashAlgorithm(u"sha256"))
        return std::nullopt;
    crypt.SetHmacKey(key);
    const TCryptBytes mac = crypt.HmacBytes(data);
    if (!crypt.LastSucceeded() || mac.empty())
        return std::nullopt;
    return Base64UrlEncode(mac.view());
}

// k and iv are base64url text and must decode to exactly 32 and 16 bytes, the AES-256 key and one
// cipher block; in is raw bytes. PKCS7 adds 1 to 16 bytes, so a 16-byte message encrypts to 32
// bytes and an empty one to 16.
std::optional<QByteArray> AesCbc(bool encrypt, QByteArrayView k, QByteArrayView iv, QByteArrayView in)
{
    std::optional<QByteArray> key = Base64UrlDecode(k);
    const std::optional<QByteArray> vector = Base64UrlDecode(iv);
    if (!key || !vector || key->size() != 32 || vector->size() != 16) {
        // TScrub does not hold the key yet, so this way out has to wipe it itself.
        if (key)
            Wipe(*key);
        return std::nullopt;
    }
    // Moved, not copied: were the array still shared with key when keyBytes goes, Wipe would not
    // zero it.
    TScrub keyBytes(std::move(*key));
    Crypt2 crypt;
    if (!crypt.SetCipherAlgorithm(u"aes") || !crypt.SetCipherMode(u"cbc") || !crypt.SetKeyLength(256) ||
        !crypt.SetPaddingScheme(Crypt2::kPaddingPkcs7) || !crypt.SetIv(*vector))
        return std::nullopt;
    crypt.SetSecretKey(keyBytes.bytes);
    if (encrypt) {
        const QByteArray cipher = crypt.EncryptBytes(in);
        if (!crypt.LastSucceeded())
            return std::nullopt;
        return cipher;
    }
    const TCryptBytes plain = crypt.DecryptBytes(in);
    if (!crypt.LastSucceeded())
        return std::nullopt;
    return QByteArray(plain.data(), qsizetype(plain.size()));
}

} // namespace

QByteArray AuthFailName(TAuthFailReason reason)
{
    const int i = std::clamp(int(reason), 0, int(std::size(kReasons)) - 1);
    return kReasons[i].name;
}

QString AuthFailText(TAuthFailReason reason)
{
    const int i = std::clamp(int(reason), 0, int(std::size(kReasons)) - 1);
    return QString::fromLatin1(kReasons[i].text);
}

TAuthFailReason AuthFailReasonOf(QByteArrayView name)
{
    for (int i = 0; i < int(std::size(kReasons)); ++i)
        if (name == kReasons[i].name)
            return TAuthFailReason(i);
    return TAuthFailReason::Unknown;
}

// An empty text passes the checks and gives an empty array, not nullopt, so callers that need
// content must test for it, as KeysFor and Decrypt do. Padding with '=' is refused.
std::optional<QByteArray> Base64UrlDecode(QByteArrayView text)
{
    for (const char c : text)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '_'))
            return std::nullopt;
    // One character left over can carry no whole byte.
    if (text.size() % 4 == 1)
        return std::nullopt;
    auto result = QByteArray::fromBase64Encoding(
        text.toByteArray(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals |
                                QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return std::move(result.decoded);
}

bool ConstantTimeEquals(QByteArrayView a, QByteArrayView b)
{
    // The lengths must match first, because CRYPTO_memcmp reads the same count from both sides.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), size_t(a.size())) == 0;
}

// Only encodes the message; there is no encryption and no tag. Base64url text holds no quotes or
// backslashes, so it needs no JSON escaping.
QByteArray TLmCustomAuth::Seal(ILmConnection&, QByteArrayView plain) const
{
    return "{\"alg\":\"" + AlgName() + "\",\"data\":\"" + Base64UrlEncode(plain) + "\"}";
}

bool TLmCustomAuth::CanOpen(ILmConnection&, const TJSONObject* envelope) const
{
    return envelope && envelope->FindPair("data");
}

std::optional<QByteArray> TLmCustomAuth::Open(ILmConnection&, const TJSONObject* envelope) const
{
    QByteArray data;
    if (!GetJSONString(envelope, "data", data))
        return std::nullopt;
    return Base64UrlDecode(data);
}

// The HMAC runs over the SHA-256 digest of decoded a followed by decoded b. Order counts: swapping
// a and b gives another proof, and KeysFor passes cs before cc.
std::optional<QByteArray> TAuth_SMA_HMAC256::Proof(QByteArrayView k, QByteArrayView a, QByteArrayView b)
{
    std::optional<QByteArray> key = Base64UrlDecode(k);
    const std::optional<QByteArray> da = Base64UrlDecode(a);
    const std::optional<QByteArray> db = Base64UrlDecode(b);
    if (!key || !da || !db)
        return std::nullopt;
    TScrub keyBytes(std::move(*key));
    Crypt2 crypt;
    if (!crypt.SetHashAlgorithm(u"sha256"))
        return std::nullopt;
    const TCryptBytes digest = crypt.HashBytes(*da + *db);
    if (!crypt.LastSucceeded())
        return std::nullopt;
    return Hmac(keyBytes.bytes, digest.view());
}

std::optional<QByteArray> TAuth_SMA_HMAC256::Answer(QByteArrayView k, QByteArrayView a)
{
    std::optional<QByteArray> key = Base64UrlDecode(k);
    const std::optional<QByteArray> da = Base64UrlDecode(a);
    if (!key || !da)
        return std::nullopt;
    TScrub keyBytes(std::move(*key));
    return Hmac(keyBytes.bytes, *da);
}

// The label keeps this key apart from the one MacKey makes of the same inputs. With m3 and m4 at
// 32 bytes each, the HMAC covers 32 + 32 + 10 = 74 bytes.
std::optional<QByteArray> TAuth_SMA_HMAC256::EncKey(QByteArrayView k, QByteArrayView a, QByteArrayView b)
{
    std::optional<QByteArray> key = Base64UrlDecode(k);
    const std::optional<QByteArray> da = Base64UrlDecode(a);
    const std::optional<QByteArray> db = Base64UrlDecode(b);
    if (!key || !da || !db)
        return std::nullopt;
    TScrub keyBytes(std::move(*key));
    return Hmac(keyBytes.bytes, *da + *db + "encryption");
}

std::optional<QByteArray> TAuth_SMA_HMAC256::MacKey(QByteArrayView k, QByteArrayView a, QByteArrayView b)
{
    std::optional<QByteArray> key = Base64UrlDecode(k);
    const std::optional<QByteArray> da = Base64UrlDecode(a);
    const std::optional<QByteArray> db = Base64UrlDecode(b);
    if (!key || !da || !db)
        return std::nullopt;
    TScrub keyBytes(std::move(*key));
    // Here b goes before a, the reverse of EncKey. Order and label both shape the key, so changing
    // either on one side alone makes every tag mismatch.
    return Hmac(keyBytes.bytes, *db + *da + "hmac");
}

std::optional<QByteArray> TAuth_SMA_HMAC256::Encrypt(QByteArrayView k, QByteArrayView iv,
                                                     QByteArrayView plain)
{
    const std::optional<QByteArray> cipher = AesCbc(true, k, iv, plain);
    if (!cipher)
        return std::nullopt;
    return Base64UrlEncode(*cipher);
}

std::optional<QByteArray> TAuth_SMA_HMAC256::Decrypt(QByteArrayView k, QByteArrayView iv,
                                                     QByteArrayView cipher)
{
    const std::optional<QByteArray> bytes = Base64UrlDecode(cipher);
    // PKCS7 output is at least one block long and a multiple of 16, so other lengths are refused
    // before the cipher is set up: 32 bytes pass, 40 do not.
    if (!bytes || bytes->isEmpty() || bytes->size() % 16 != 0)
        return std::nullopt;
    return AesCbc(false, k, iv, *bytes);
}

// Only k is decoded; x, y and z are joined as the texts they are. An empty z adds nothing, so a
// tag from SealWith matches in CheckWith when adata reads as empty.
std::optional<QByteArray> TAuth_SMA_HMAC256::Tag(QByteArrayView k, QByteArrayView x, QByteArrayView y,
                                                 QByteArrayView z)
{
    std::optional<QByteArray> key = Base64UrlDecode(k);
    if (!key)
        return std::nullopt;
    TScrub keyBytes(std::move(*key));
    QByteArray text = x.toByteArray();
    text.append(y).append(z);
    return Hmac(keyBytes.bytes, text);
}

// Copies of TKeys share their arrays. While the connection's memo holds them, destroying the copy
// KeysOf returned only lets go; the last holder to be destroyed does the zeroing.
TAuth_SMA_HMAC256::TKeys::~TKeys()
{
    Wipe(m3);
    Wipe(m4);
    Wipe(encKey);
    Wipe(macKey);
}

// The steps depend on each other: m3 needs both challenges, m4 needs m3, and the two final keys
// need m3 and m4. An early return destroys keys and so wipes what was derived up to then.
std::optional<TAuth_SMA_HMAC256::TKeys> TAuth_SMA_HMAC256::KeysFor(QByteArrayView s, QByteArrayView cc,
                                                                   QByteArrayView cs)
{
    // An empty text would decode to an empty array and still lead to keys, so it is stopped here.
    if (s.isEmpty() || cc.isEmpty() || cs.isEmpty())
        return std::nullopt;
    std::optional<TKeys> keys(std::in_place);
    std::optional<QByteArray> m3 = Proof(s, cs, cc);
    if (!m3)
        return std::nullopt;
    keys->m3 = std::move(*m3);
    std::optional<QByteArray> m4 = Answer(s, keys->m3);
    if (!m4)
        return std::nullopt;
    keys->m4 = std::move(*m4);
    std::optional<QByteArray> enc = EncKey(s, keys->m3, keys->m4);
    std::optional<QByteArray> mac = MacKey(s, keys->m3, keys->m4);
    if (!enc || !mac)
        return std::nullopt;
    keys->encKey = std::move(*enc);
    keys->macKey = std::move(*mac);
    return keys;
}

namespace {

// The keys a connection used last, and what they were made from: its identifier, both
// challenges and the registrations file as it stood. Unsealing the stored secret derives the
// machine key, far dearer than a message; a file rewritten since (a pairing made again or
// removed) makes them anew from what it holds then.
struct TKeysOfConnection final : TKeptKeys
{
    QByteArray madeFrom;
    TAuth_SMA_HMAC256::TKeys keys;
};

// The line breaks keep neighbours apart: cc "ab" with cs "c" differs from "a" with "bc". An empty
// result means there is no registrations file, and KeysOf then neither reuses nor stores keys.
QByteArray KeysSource(ILmConnection& connection, const QByteArray& cc, const QByteArray& cs)
{
    const TFileStamp file = GetFileStamp(TAuthStore::Path());
    if (!file.Exists || file.IsFolder)
        return {};
    return connection.ExtId().toUtf8() + '\n' + cc + '\n' + cs + '\n' + QByteArray::number(file.Device) +
           ':' + QByteArray::number(file.Inode) + ':' + QByteArray::number(file.Size) + ':' +
           QByteArray::number(file.ModifiedNs);
}

} // namespace

std::optional<TAuth_SMA_HMAC256::TKeys> TAuth_SMA_HMAC256::KeysOf(ILmConnection& connection)
{
    const QByteArray cc = connection.AuthInfo().Value(u"cc").toLatin1();
    const QByteArray cs = connection.AuthInfo().Value(u"cs").toLatin1();
    std::unique_ptr<TKeptKeys>* kept = connection.KeptKeys();
    // The file stamp is taken before the secret is read. If the file is rewritten in between, the
    // new secret is kept under the old stamp and the next call derives again; the other order
    // could keep an old secret under the new stamp.
    const QByteArray source = kept ? KeysSource(connection, cc, cs) : QByteArray();
    if (kept && !source.isEmpty())
        if (const auto* memo = dynamic_cast<const TKeysOfConnection*>(kept->get());
            memo && memo->madeFrom == source)
            return memo->keys;
    // Stale keys go before the secret is read, so a failure below leaves none behind.
    if (kept)
        kept->reset();
    const ISecureStringA secret = TAuthStore::ReadSecret(connection.ExtId());
    if (!secret)
        return std::nullopt;
    std::optional<TKeys> keys = KeysFor(secret->Text().view(), cc, cs);
    if (keys && kept && !source.isEmpty()) {
        auto memo = std::make_unique<TKeysOfConnection>();
        memo->madeFrom = source;
        memo->keys = *keys;
        *kept = std::move(memo);
    }
    return keys;
}

QByteArray TAuth_SMA_HMAC256::SealWith(const TKeys& keys, QByteArrayView plain)
{
    unsigned char ivBytes[16];
    // Each message gets a fresh random vector; under CBC, a repeated one would show when two
    // messages with the same key begin alike.
    if (RAND_bytes(ivBytes, sizeof ivBytes) != 1)
        return {};
    const QByteArray iv = Base64UrlEncode(QByteArrayView(reinterpret_cast<const char*>(ivBytes), 16));
    const std::optional<QByteArray> data = Encrypt(keys.encKey, iv, plain);
    if (!data)
        return {};
    // The tag covers the very iv and data texts placed in the envelope, so the receiver can check
    // them before decrypting.
    const std::optional<QByteArray> hmac = Tag(keys.macKey, iv, *data, {});
    if (!hmac)
        return {};
    return "{\"alg\":\"aead-cbchmac-256\",\"iv\":\"" + iv + "\",\"data\":\"" + *data + "\",\"hmac\":\"" +
           *hmac + "\"}";
}

bool TAuth_SMA_HMAC256::CheckWith(const TKeys& keys, const TJSONObject* envelope)
{
    const QByteArray hmac = ReadJSONString(envelope, "hmac");
    if (hmac.isEmpty())
        return false;
    const std::optional<QByteArray> expected =
        Tag(keys.macKey, ReadJSONString(envelope, "iv"), ReadJSONString(envelope, "data"),
            ReadJSONString(envelope, "adata"));
    return expected && ConstantTimeEquals(hmac, *expected);
}

// Does not look at the tag: CheckWith must have accepted this envelope with the same keys first,
// as Open arranges.
std::optional<QByteArray> TAuth_SMA_HMAC256::OpenWith(const TKeys& keys, const TJSONObject* envelope)
{
    return Decrypt(keys.encKey, ReadJSONString(envelope, "iv"), ReadJSONString(envelope, "data"));
}

QByteArray TAuth_SMA_HMAC256::Seal(ILmConnection& connection, QByteArrayView plain) const
{
    const std::optional<TKeys> keys = KeysOf(connection);
    return keys ? SealWith(*keys, plain) : QByteArray();
}

bool TAuth_SMA_HMAC256::CanOpen(ILmConnection& connection, const TJSONObject* envelope) const
{
    const std::optional<TKeys> keys = KeysOf(connection);
    return keys && CheckWith(*keys, envelope);
}

std::optional<QByteArray> TAuth_SMA_HMAC256::Open(ILmConnection& connection,
                                                  const TJSONObject* envelope) const
{
    const std::optional<TKeys> keys = KeysOf(connection);
    // Never opened unchecked.
    if (!keys || !CheckWith(*keys, envelope))
        return std::nullopt;
    return OpenWith(*keys, envelope);
}

TAuthClassList& TAuthClassList::Instance()
{
    // Constructed before list and therefore destroyed after it, so the registered pointer stays
    // valid as long as the list exists.
    static TAuth_SMA_HMAC256 sma;
    static TAuthClassList list = [] {
        TAuthClassList l;
        l.RegisterAuthClass(&sma);
        return l;
    }();
    return list;
}

const TLmCustomAuth& TAuthClassList::Base()
{
    static const TLmCustomAuth base;
    return base;
}

// The list does not own the method, which must outlive its registration. Registering one again
// changes nothing, so it keeps its place in the search order.
void TAuthClassList::RegisterAuthClass(const TLmCustomAuth* method)
{
    if (method && std::find(m_classes.begin(), m_classes.end(), method) == m_classes.end())
        m_classes.push_back(method);
}

void TAuthClassList::UnregisterAuthClass(const TLmCustomAuth* method)
{
    m_classes.erase(std::remove(m_classes.begin(), m_classes.end(), method), m_classes.end());
}

// Searching from the end lets a later registration take over a name that an earlier one also uses.
const TLmCustomAuth* TAuthClassList::ByMethodName(QByteArrayView name) const
{
    for (auto it = m_classes.rbegin(); it != m_classes.rend(); ++it)
        if ((*it)->MethodName() == name)
            return *it;
    return nullptr;
}

const TLmCustomAuth* TAuthClassList::ByAlgName(QByteArrayView name) const
{
    for (auto it = m_classes.rbegin(); it != m_classes.rend(); ++it)
        if ((*it)->AlgName() == name)
            return *it;
    return nullptr;
}

// The order of the capabilities decides, not that of registration: the last known name wins. When
// "auth-sma-hmac256" is followed by an unregistered name, that name is skipped and the former is
// chosen.
const TLmCustomAuth* TAuthClassList::MethodOfCapabilities(const QStringList& capabilities) const
{
    for (auto it = capabilities.crbegin(); it != capabilities.crend(); ++it)
        if (const TLmCustomAuth* method = ByMethodName(it->toUtf8()))
            return method;
    return nullptr;
}

const TLmCustomAuth* TAuthClassList::AlgOfCapabilities(const QStringList& capabilities) const
{
    for (auto it = capabilities.crbegin(); it != capabilities.crend(); ++it)
        if (const TLmCustomAuth* method = ByAlgName(it->toUtf8()))
            return method;
    return nullptr;
}

} // namespace lm
