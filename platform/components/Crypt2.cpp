/*
 * Implements a settable crypto object over OpenSSL: AES-CBC, hashes, HMAC, PBKDF2 and the text
 * encodings around them. Setters store the algorithm, key, IV, charset and encoding, and the
 * operations check at the time of use that what they need is there. Ciphering in either direction
 * goes through Crypt and every HMAC through Mac; these two only return an empty optional, and
 * their callers turn it into an empty result through Fail. The outcome of the latest setter or
 * operation is kept in m_ok, so it must be read before the next call.
 */
#include "platform/components/Crypt2.h"

#include <openssl/evp.h>

#include <climits>
#include <memory>

namespace lm {

namespace {

// The AES block size in bytes, which is also the length of the CBC initialisation vector.
constexpr size_t kBlock = 16;
// Inputs stay well inside the int lengths OpenSSL takes.
constexpr qsizetype kMaxInput = INT_MAX - 64;
// 65536 bits, so a derived key has at most 8192 bytes.
constexpr int kMaxDerivedBits = 1 << 16;
// Non-null stand-in for an empty input; OpenSSL wants a pointer even for zero bytes.
const unsigned char kNothing[1] = {0};

struct TCipherCtxFree
{
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

const unsigned char* Bytes(QByteArrayView v)
{
    return v.isEmpty() ? kNothing : reinterpret_cast<const unsigned char*>(v.data());
}

// Null for an unknown name. SetHashAlgorithm stores that null, which makes later hashes and HMACs
// fail until a known name is set.
const EVP_MD* HashFromName(QStringView name)
{
    if (name.compare(u"sha1", Qt::CaseInsensitive) == 0)
        return EVP_sha1();
    if (name.compare(u"sha256", Qt::CaseInsensitive) == 0)
        return EVP_sha256();
    if (name.compare(u"sha512", Qt::CaseInsensitive) == 0)
        return EVP_sha512();
    return nullptr;
}

// The ciphers fetched from the providers once for the process: OpenSSL's static EVP_aes_*
// objects make every init look the algorithm up again, which cost more than sealing a short text.
const EVP_CIPHER* FetchedCipher(int keyBits)
{
    // Function statics are set up once, also when several threads come first together, and are
    // kept until the process ends. Should a fetch fail, the static cipher object below is used
    // instead.
    static EVP_CIPHER* const aes128 = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
    static EVP_CIPHER* const aes256 = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    if (keyBits == 128)
        return aes128 ? aes128 : EVP_aes_128_cbc();
    if (keyBits == 256)
        return aes256 ? aes256 : EVP_aes_256_cbc();
    return nullptr;
}

QString ToQString(const TCryptText& text)
{
    return QString(reinterpret_cast<const QChar*>(text.data()), qsizetype(text.size()));
}

QByteArray ToQByteArray(const TCryptBytes& bytes)
{
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

} // namespace

const EVP_MD* Crypt2::DefaultHash()
{
    return EVP_sha256();
}

// The common way out of a failed operation: marks the object and returns an empty value of the
// wanted type, which is false for bool.
template <typename T> T Crypt2::Fail()
{
    m_ok = false;
    return T{};
}

// An unknown name is remembered as well: Cipher then returns null and encryption fails, instead of
// going on with the earlier choice. SetCipherMode works the same way.
bool Crypt2::SetCipherAlgorithm(QStringView name)
{
    m_aes = name.compare(u"aes", Qt::CaseInsensitive) == 0;
    return m_ok = m_aes;
}

bool Crypt2::SetCipherMode(QStringView mode)
{
    m_cbc = mode.compare(u"cbc", Qt::CaseInsensitive) == 0;
    return m_ok = m_cbc;
}

bool Crypt2::SetKeyLength(int bits)
{
    // 0 stands for an unsupported length; Cipher and SecretKeyFromPassword both refuse it.
    m_keyBits = (bits == 128 || bits == 256) ? bits : 0;
    return m_ok = m_keyBits != 0;
}

bool Crypt2::SetPaddingScheme(int scheme)
{
    m_padding = scheme;
    m_paddingKnown = scheme == kPaddingPkcs7 || scheme == kPaddingNone;
    return m_ok = m_paddingKnown;
}

// Takes a key of any length, since the key length may be set before or after it. Crypt compares
// the two when it is called.
void Crypt2::SetSecretKey(QByteArrayView key)
{
    m_key = TCryptBytes(key.data(), size_t(key.size()));
    m_ok = true;
}

bool Crypt2::SetIv(QByteArrayView iv)
{
    // Only exactly 16 bytes are accepted. After another size the old vector is still stored, but
    // m_ivValid keeps Crypt from using it.
    m_ivValid = size_t(iv.size()) == kBlock;
    if (m_ivValid)
        m_iv = TCryptBytes(iv.data(), kBlock);
    return m_ok = m_ivValid;
}

bool Crypt2::SetEncodedKey(QStringView text, QStringView encoding)
{
    const auto enc = CryptEncodingFromName(encoding);
    auto key = enc ? CryptDecode(text, *enc) : std::nullopt;
    if (!key) {
        // The former key goes too, so that a failed call cannot leave later encryption running
        // under it.
        m_key.clear();
        return Fail<bool>();
    }
    m_key = std::move(*key);
    return m_ok = true;
}

bool Crypt2::SetEncodedIv(QStringView text, QStringView encoding)
{
    const auto enc = CryptEncodingFromName(encoding);
    const auto iv = enc ? CryptDecode(text, *enc) : std::nullopt;
    if (!iv) {
        m_ivValid = false;
        return Fail<bool>();
    }
    return SetIv(iv->view());
}

// Hashes the password's bytes with SHA-256, whatever hash is set, and keeps as many bytes as the
// key length asks: the first 16 of 32 for 128 bits, all 32 for 256. The key length must be set
// before. The result is only returned; it becomes the key when passed to SetSecretKey.
TCryptBytes Crypt2::SecretKeyFromPassword(QStringView password)
{
    auto bytes = CryptTextToBytes(password, TCryptCharset::Unicode);
    if (m_keyBits == 0 || !bytes)
        return Fail<TCryptBytes>();
    TCryptBytes digest(EVP_MAX_MD_SIZE);
    unsigned len = 0;
    if (!EVP_Digest(Bytes(bytes->view()), bytes->size(), digest.bytes(), &len, EVP_sha256(), nullptr))
        return Fail<TCryptBytes>();
    digest.truncate(size_t(m_keyBits / 8));
    m_ok = true;
    return digest;
}

bool Crypt2::SetCharset(QStringView name)
{
    m_charset = CryptCharsetFromName(name);
    return m_ok = m_charset.has_value();
}

QString Crypt2::Charset() const
{
    return m_charset ? CryptCharsetName(*m_charset) : QString();
}

bool Crypt2::SetEncoding(QStringView name)
{
    m_encoding = CryptEncodingFromName(name);
    return m_ok = m_encoding.has_value();
}

QString Crypt2::Encoding() const
{
    return m_encoding ? CryptEncodingName(*m_encoding) : QString();
}

bool Crypt2::SetHashAlgorithm(QStringView name)
{
    m_md = HashFromName(name);
    return m_ok = m_md != nullptr;
}

// Reads m_encoding without a test, so each caller has to make sure that an encoding is set.
QString Crypt2::Encoded(QByteArrayView bytes) const
{
    return ToQString(CryptEncode(bytes, *m_encoding));
}

TCryptBytes Crypt2::HashBytes(QByteArrayView data)
{
    if (!m_md || data.size() > kMaxInput)
        return Fail<TCryptBytes>();
    TCryptBytes digest(EVP_MAX_MD_SIZE);
    unsigned len = 0;
    if (!EVP_Digest(Bytes(data), size_t(data.size()), digest.bytes(), &len, m_md, nullptr))
        return Fail<TCryptBytes>();
    // The buffer has room for the largest digest, 64 bytes; SHA-1 fills 20 of them and SHA-256
    // fills 32.
    digest.truncate(len);
    m_ok = true;
    return digest;
}

QString Crypt2::HashBytesEncoded(QByteArrayView data)
{
    if (!m_encoding)
        return Fail<QString>();
    // HashBytes has set m_ok by now, so a failure needs no second mark here.
    const TCryptBytes digest = HashBytes(data);
    return m_ok ? Encoded(digest.view()) : QString();
}

QString Crypt2::HashTextEncoded(QStringView text)
{
    const auto bytes = m_charset ? CryptTextToBytes(text, *m_charset) : std::nullopt;
    if (!bytes)
        return Fail<QString>();
    return HashBytesEncoded(bytes->view());
}

// Null unless both the algorithm and the mode were accepted and the key length is 128 or 256.
const EVP_CIPHER* Crypt2::Cipher() const
{
    if (!m_aes || !m_cbc)
        return nullptr;
    return FetchedCipher(m_keyBits);
}

// The one place where data is encrypted or decrypted. It leaves m_ok alone, and a fresh context
// for each call means that every message starts again from the stored IV with no state carried
// over.
std::optional<TCryptBytes> Crypt2::Crypt(QByteArrayView in, bool encrypt)
{
    const EVP_CIPHER* cipher = Cipher();
    // The key must fit the chosen length exactly, such as 32 bytes for 256 bits; it is neither
    // padded nor cut.
    if (!cipher || !m_paddingKnown || !m_ivValid || m_key.size() != size_t(m_keyBits / 8) ||
        in.size() > kMaxInput)
        return std::nullopt;
    const bool pad = m_padding == kPaddingPkcs7;
    // Without padding CBC can only take whole blocks: 32 bytes pass, 33 do not, and an empty input
    // passes.
    if (!pad && size_t(in.size()) % kBlock != 0)
        return std::nullopt;
    std::unique_ptr<EVP_CIPHER_CTX, TCipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx ||
        !EVP_CipherInit_ex(ctx.get(), cipher, nullptr, m_key.bytes(), m_iv.bytes(), encrypt ? 1 : 0) ||
        !EVP_CIPHER_CTX_set_padding(ctx.get(), pad ? 1 : 0))
        return std::nullopt;
    // PKCS#7 adds 1 to 16 bytes, so one extra block is always enough. 20 bytes of text get a
    // buffer of 36 and fill 32 of it; 16 bytes fill all 32.
    TCryptBytes out(size_t(in.size()) + kBlock);
    int n = 0;
    // An empty input skips the update. With padding, encrypting it still gives one block from the
    // final call, while decrypting it fails there.
    if (!in.isEmpty() && !EVP_CipherUpdate(ctx.get(), out.bytes(), &n, Bytes(in), int(in.size())))
        return std::nullopt;
    int tail = 0;
    // Writes behind the n bytes already there. When decrypting with padding, this call also checks
    // the padding, so a wrong key or damaged data mostly shows up here.
    if (!EVP_CipherFinal_ex(ctx.get(), out.bytes() + n, &tail))
        return std::nullopt;
    out.truncate(size_t(n) + size_t(tail));
    return out;
}

QByteArray Crypt2::EncryptBytes(QByteArrayView plain)
{
    const auto out = Crypt(plain, true);
    if (!out)
        return Fail<QByteArray>();
    m_ok = true;
    return ToQByteArray(*out);
}

QByteArray Crypt2::EncryptText(QStringView text)
{
    const auto bytes = m_charset ? CryptTextToBytes(text, *m_charset) : std::nullopt;
    if (!bytes)
        return Fail<QByteArray>();
    return EncryptBytes(bytes->view());
}

// One encoding serves both sides: the text is decoded with it, and the encrypted bytes are encoded
// with it again.
QString Crypt2::EncryptEncoded(QStringView encodedPlain)
{
    const auto plain = m_encoding ? CryptDecode(encodedPlain, *m_encoding) : std::nullopt;
    const auto out = plain ? Crypt(plain->view(), true) : std::nullopt;
    if (!out)
        return Fail<QString>();
    m_ok = true;
    return Encoded(out->view());
}

TCryptBytes Crypt2::DecryptBytes(QByteArrayView cipher)
{
    auto out = Crypt(cipher, false);
    if (!out)
        return Fail<TCryptBytes>();
    m_ok = true;
    return std::move(*out);
}

TCryptText Crypt2::DecryptToText(QByteArrayView cipher)
{
    // The charset is tested first, so nothing is decrypted that could not be turned into text
    // afterwards.
    const auto plain = m_charset ? Crypt(cipher, false) : std::nullopt;
    auto text = plain ? CryptBytesToText(plain->view(), *m_charset) : std::nullopt;
    if (!text)
        return Fail<TCryptText>();
    m_ok = true;
    return std::move(*text);
}

// The counterpart of EncryptEncoded: the result is the plain bytes in the current encoding, not
// readable text. DecryptToText gives that.
TCryptText Crypt2::DecryptEncoded(QStringView encodedCipher)
{
    const auto cipher = m_encoding ? CryptDecode(encodedCipher, *m_encoding) : std::nullopt;
    const auto plain = cipher ? Crypt(cipher->view(), false) : std::nullopt;
    if (!plain)
        return Fail<TCryptText>();
    m_ok = true;
    return CryptEncode(plain->view(), *m_encoding);
}

void Crypt2::SetHmacKey(QByteArrayView key)
{
    // The same key again keeps the prepared context.
    if (m_hmacKeySet && m_hmacKey.view() == key) {
        m_ok = true;
        return;
    }
    // The prepared context belongs to the old key; after the reset, Mac prepares a new one at its
    // next call.
    m_mac.Reset();
    m_hmacKey = TCryptBytes(key.data(), size_t(key.size()));
    m_hmacKeySet = true;
    m_ok = true;
}

bool Crypt2::SetHmacKeyText(QStringView key)
{
    auto bytes = m_charset ? CryptTextToBytes(key, *m_charset) : std::nullopt;
    // Reset before the outcome is known, because the old key is replaced or dropped in either
    // case.
    m_mac.Reset();
    if (!bytes) {
        m_hmacKey.clear();
        m_hmacKeySet = false;
        return Fail<bool>();
    }
    m_hmacKey = std::move(*bytes);
    m_hmacKeySet = true;
    return m_ok = true;
}

// Prepares the HMAC context only when it is first needed or the hash has changed, so a run of
// messages under one key and hash pays for the key setup once. Like Crypt, it reports failure by
// an empty optional and does not touch m_ok.
std::optional<TCryptBytes> Crypt2::Mac(QByteArrayView data)
{
    if (!m_md || !m_hmacKeySet || data.size() > kMaxInput || m_hmacKey.size() > size_t(kMaxInput))
        return std::nullopt;
    if (!m_mac.IsPreparedFor(m_md) && !m_mac.Prepare(m_md, m_hmacKey.view()))
        return std::nullopt;
    return m_mac.Mac(data);
}

TCryptBytes Crypt2::HmacBytes(QByteArrayView data)
{
    auto mac = Mac(data);
    if (!mac)
        return Fail<TCryptBytes>();
    m_ok = true;
    return std::move(*mac);
}

QString Crypt2::HmacBytesEncoded(QByteArrayView data)
{
    const auto mac = m_encoding ? Mac(data) : std::nullopt;
    if (!mac)
        return Fail<QString>();
    m_ok = true;
    return Encoded(mac->view());
}

QString Crypt2::HmacTextEncoded(QStringView text)
{
    const auto bytes = m_charset ? CryptTextToBytes(text, *m_charset) : std::nullopt;
    if (!bytes)
        return Fail<QString>();
    return HmacBytesEncoded(bytes->view());
}

// Takes everything from its arguments and ignores the charset, encoding and hash set on the
// object; only m_ok changes. The one encoding applies to both the salt read and the key returned.
// The key length is in bits and must be whole bytes: 512 gives 64 bytes, 500 is refused.
TCryptText Crypt2::Pbkdf2(QStringView password, QStringView charset, QStringView hashAlgorithm,
                          QStringView encodedSalt, int iterations, int keyBits, QStringView encoding)
{
    const auto cs = CryptCharsetFromName(charset);
    const auto enc = CryptEncodingFromName(encoding);
    const EVP_MD* md = HashFromName(hashAlgorithm);
    if (!cs || !enc || !md || iterations < 1 || keyBits <= 0 || keyBits % 8 != 0 || keyBits > kMaxDerivedBits)
        return Fail<TCryptText>();
    const auto pass = CryptTextToBytes(password, *cs);
    const auto salt = CryptDecode(encodedSalt, *enc);
    // OpenSSL takes both lengths as int, so they are limited before the casts below.
    if (!pass || !salt || pass->size() > size_t(kMaxInput) || salt->size() > size_t(kMaxInput))
        return Fail<TCryptText>();
    TCryptBytes key(size_t(keyBits / 8));
    if (!PKCS5_PBKDF2_HMAC(pass->empty() ? "" : pass->data(), int(pass->size()), Bytes(salt->view()),
                           int(salt->size()), iterations, md, int(key.size()), key.bytes()))
        return Fail<TCryptText>();
    m_ok = true;
    return CryptEncode(key.view(), *enc);
}

// The same derivation for raw bytes, with no charset or encoding involved. Here the key length is
// in bytes, hence the limit divided by 8.
TCryptBytes Crypt2::Pbkdf2Bytes(QByteArrayView password, QByteArrayView salt, QStringView hashAlgorithm,
                                int iterations, int keyBytes)
{
    const EVP_MD* md = HashFromName(hashAlgorithm);
    if (!md || iterations < 1 || keyBytes <= 0 || keyBytes > kMaxDerivedBits / 8 ||
        password.size() > kMaxInput || salt.size() > kMaxInput)
        return Fail<TCryptBytes>();
    TCryptBytes key{size_t(keyBytes)};
    if (!PKCS5_PBKDF2_HMAC(password.isEmpty() ? "" : password.data(), int(password.size()), Bytes(salt),
                           int(salt.size()), iterations, md, keyBytes, key.bytes()))
        return Fail<TCryptBytes>();
    m_ok = true;
    return key;
}

// Converts text to bytes in the named charset and writes them in the named encoding, independent
// of the object's own settings. An unknown name, or text the charset conversion refuses, gives an
// empty result and clears m_ok.
TCryptText Crypt2::EncodeText(QStringView text, QStringView charset, QStringView encoding)
{
    const auto cs = CryptCharsetFromName(charset);
    const auto enc = CryptEncodingFromName(encoding);
    const auto bytes = cs ? CryptTextToBytes(text, *cs) : std::nullopt;
    if (!enc || !bytes)
        return Fail<TCryptText>();
    m_ok = true;
    return CryptEncode(bytes->view(), *enc);
}

} // namespace lm
