/*
 * Encrypts outgoing message texts and decrypts incoming ones with a shared pass phrase. Each
 * encryption draws a new random salt, derives key and IV from it and the pass phrase, and joins
 * header, salt and ciphertext before encoding them as base64; decryption takes the same steps
 * backwards. Both directions run through one cipher routine, told apart by a flag. Failure comes
 * back as an empty array, which a caller cannot tell from an empty message.
 */
#include "agent/server/uSaltedText.h"

#include "foundation/uSecureString.h"
#include "foundation/uSettings.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <memory>

namespace lm {

namespace {

constexpr QByteArrayView kHeader = "Salted__";
constexpr int kSaltBytes = 8;
constexpr int kKeyBytes = 32;
constexpr int kIvBytes = 16;

struct TCipherFree
{
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// Key and IV side by side, wiped when they go.
struct TDerived
{
    // The key takes bytes 0 to 31, the IV bytes 32 to 47.
    std::array<unsigned char, kKeyBytes + kIvBytes> bytes{};
    ~TDerived() { SecureZero(bytes.data(), bytes.size()); }
    bool Derive(QByteArrayView passPhrase, const unsigned char* salt)
    {
        // The call returns the length of the derived key, so 32 means success and 0 failure. MD5
        // yields 16 bytes at a time, so three digests fill the 48 bytes.
        return EVP_BytesToKey(EVP_aes_256_cbc(), EVP_md5(), salt,
                              reinterpret_cast<const unsigned char*>(passPhrase.data()),
                              int(passPhrase.size()), 1, bytes.data(), bytes.data() + kKeyBytes) == kKeyBytes;
    }
};

std::optional<QByteArray> Crypt(bool encrypt, const TDerived& derived, QByteArrayView in)
{
    std::unique_ptr<EVP_CIPHER_CTX, TCipherFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, derived.bytes.data(),
                                  derived.bytes.data() + kKeyBytes, encrypt ? 1 : 0) != 1)
        return std::nullopt;
    // Padding adds 1 to 16 bytes when encrypting: 5 bytes become 16, and 16 become 32. The spare
    // 16 bytes cover that, and the truncate below cuts the rest.
    QByteArray out(in.size() + 16, '\0');
    int written = 0;
    int last = 0;
    if (EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &written,
                         reinterpret_cast<const unsigned char*>(in.data()), int(in.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + written, &last) != 1) {
        // A decryption that fails at its last block has already written plain text here.
        SecureZero(out.data(), out.size());
        return std::nullopt;
    }
    out.truncate(written + last);
    return out;
}

} // namespace

QByteArray SaltedPassPhrase()
{
    return ReadBuiltInSetting(SaltedPassPhraseSetting).toUtf8();
}

QByteArray EncryptSaltedText(QByteArrayView passPhrase, QByteArrayView plain)
{
    unsigned char salt[kSaltBytes];
    TDerived derived;
    if (RAND_bytes(salt, kSaltBytes) != 1 || !derived.Derive(passPhrase, salt))
        return {};
    const std::optional<QByteArray> cipher = Crypt(true, derived, plain);
    if (!cipher)
        return {};
    QByteArray whole = kHeader.toByteArray();
    whole.append(reinterpret_cast<const char*>(salt), kSaltBytes);
    whole.append(*cipher);
    return whole.toBase64();
}

QByteArray DecryptSaltedText(QByteArrayView passPhrase, QByteArrayView wrapped)
{
    const auto decoded =
        QByteArray::fromBase64Encoding(wrapped.toByteArray(), QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray& whole = decoded.decoded;
    // 8 bytes of header, 8 of salt and one cipher block of 16 make 32, the least that even an
    // empty text encrypts to.
    if (!decoded || whole.size() < kHeader.size() + kSaltBytes + 16 || !whole.startsWith(kHeader))
        return {};
    TDerived derived;
    if (!derived.Derive(passPhrase,
                        reinterpret_cast<const unsigned char*>(whole.constData()) + kHeader.size()))
        return {};
    const std::optional<QByteArray> plain =
        Crypt(false, derived, QByteArrayView(whole).sliced(kHeader.size() + kSaltBytes));
    return plain.value_or(QByteArray());
}

QByteArray UnwrapIncomingText(bool announcedSalted, QByteArrayView text)
{
    // These seven characters encode only "Salte" and two more bits, so DecryptSaltedText still
    // checks the whole header. Text that begins this way but fails there comes back empty, not
    // unchanged.
    if (!announcedSalted || !text.startsWith("U2FsdGV"))
        return text.toByteArray();
    return DecryptSaltedText(SaltedPassPhrase(), text);
}

QByteArray WrapOutgoingText(bool announcedSalted, bool wrapped, QByteArrayView text)
{
    if (!announcedSalted || !wrapped)
        return text.toByteArray();
    return EncryptSaltedText(SaltedPassPhrase(), text);
}

} // namespace lm
