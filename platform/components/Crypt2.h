// The crypto component: one stateful object per task for AES-CBC, SHA-1/256/512, HMAC, PBKDF2
// and the "hex"/"base64" encodings, over OpenSSL. Objects are not shared between threads; any
// thread may make its own. Failures give an empty result and clear LastSucceeded.
#pragma once

#include "platform/components/CryptBuffer.h"
#include "platform/components/CryptCodec.h"
#include "platform/components/MacContext.h"

#include <QByteArray>
#include <QString>

#include <openssl/types.h>

#include <optional>

namespace lm {

class Crypt2
{
  public:
    // The padding scheme that passes whole blocks in and out, adding and removing nothing.
    static constexpr int kPaddingNone = 3;
    // PKCS#7, the default.
    static constexpr int kPaddingPkcs7 = 0;

    Crypt2() = default;
    Crypt2(const Crypt2&) = delete;
    Crypt2& operator=(const Crypt2&) = delete;

    // Whether the last call succeeded; a setter given a value it does not know also fails,
    // and the operations that need that setting fail until it is set again.
    [[nodiscard]] bool LastSucceeded() const { return m_ok; }

    // Cipher: "aes" in "cbc" mode, 128 or 256 bits (default 256), PKCS#7 padding and an IV of
    // zeros until others are set.
    [[nodiscard]] bool SetCipherAlgorithm(QStringView name);
    [[nodiscard]] bool SetCipherMode(QStringView mode);
    [[nodiscard]] bool SetKeyLength(int bits);
    [[nodiscard]] int KeyLength() const { return m_keyBits; }
    [[nodiscard]] bool SetPaddingScheme(int scheme);
    // The key must have KeyLength / 8 bytes when it is used.
    void SetSecretKey(QByteArrayView key);
    [[nodiscard]] bool SetIv(QByteArrayView iv);
    [[nodiscard]] bool SetEncodedKey(QStringView text, QStringView encoding);
    [[nodiscard]] bool SetEncodedIv(QStringView text, QStringView encoding);
    // A key of KeyLength bits from a text: the first bytes of SHA-256 over its UTF-16LE form.
    [[nodiscard]] TCryptBytes SecretKeyFromPassword(QStringView password);

    // Texts turn into bytes by the character set: "ansi" (default), "unicode" or "utf-8".
    [[nodiscard]] bool SetCharset(QStringView name);
    [[nodiscard]] QString Charset() const;
    // Bytes carried in texts: "hex" or "base64" (default).
    [[nodiscard]] bool SetEncoding(QStringView name);
    [[nodiscard]] QString Encoding() const;
    // "sha1", "sha256" (default) or "sha512"; HMAC uses it too.
    [[nodiscard]] bool SetHashAlgorithm(QStringView name);

    [[nodiscard]] TCryptBytes HashBytes(QByteArrayView data);
    [[nodiscard]] QString HashBytesEncoded(QByteArrayView data);
    [[nodiscard]] QString HashTextEncoded(QStringView text);

    [[nodiscard]] QByteArray EncryptBytes(QByteArrayView plain);
    [[nodiscard]] QByteArray EncryptText(QStringView text);
    // Encoded plain bytes in, encoded cipher bytes out.
    [[nodiscard]] QString EncryptEncoded(QStringView encodedPlain);
    [[nodiscard]] TCryptBytes DecryptBytes(QByteArrayView cipher);
    [[nodiscard]] TCryptText DecryptToText(QByteArrayView cipher);
    // Encoded cipher bytes in, encoded plain bytes out.
    [[nodiscard]] TCryptText DecryptEncoded(QStringView encodedCipher);

    void SetHmacKey(QByteArrayView key);
    [[nodiscard]] bool SetHmacKeyText(QStringView key);
    [[nodiscard]] TCryptBytes HmacBytes(QByteArrayView data);
    [[nodiscard]] QString HmacBytesEncoded(QByteArrayView data);
    [[nodiscard]] QString HmacTextEncoded(QStringView text);

    // PBKDF2 with HMAC over the named hash; the salt comes in, and the key goes out, in the
    // named encoding.
    [[nodiscard]] TCryptText Pbkdf2(QStringView password, QStringView charset, QStringView hashAlgorithm,
                                    QStringView encodedSalt, int iterations, int keyBits,
                                    QStringView encoding);
    // PBKDF2 with HMAC over the named hash on raw password and salt bytes, giving `keyBytes`
    // raw bytes (empty on failure).
    [[nodiscard]] TCryptBytes Pbkdf2Bytes(QByteArrayView password, QByteArrayView salt,
                                          QStringView hashAlgorithm, int iterations, int keyBytes);
    // The text's bytes in the character set, encoded.
    [[nodiscard]] TCryptText EncodeText(QStringView text, QStringView charset, QStringView encoding);

  private:
    static const EVP_MD* DefaultHash();
    const EVP_CIPHER* Cipher() const;
    std::optional<TCryptBytes> Crypt(QByteArrayView in, bool encrypt);
    std::optional<TCryptBytes> Mac(QByteArrayView data);
    template <typename T> T Fail();
    QString Encoded(QByteArrayView bytes) const;

    bool m_ok = true;
    bool m_aes = true;
    bool m_cbc = true;
    int m_keyBits = 256;
    int m_padding = kPaddingPkcs7;
    bool m_paddingKnown = true;
    TCryptBytes m_key;
    TCryptBytes m_iv{16};
    bool m_ivValid = true;
    TCryptBytes m_hmacKey;
    bool m_hmacKeySet = false;
    // Kept while the key and the hash stay: repeated MACs skip the method fetch and key set-up.
    TMacContext m_mac;
    std::optional<TCryptCharset> m_charset = TCryptCharset::Ansi;
    std::optional<TCryptEncoding> m_encoding = TCryptEncoding::Base64;
    const EVP_MD* m_md = DefaultHash();
};

} // namespace lm
