// The sealed containers of an lmvault vault: key pairs, "lmdata01" envelopes, wrapped item keys
// ("k") and the item MAC ("hmac"). Every opening routine checks the MAC before it decrypts.
#pragma once

#include "foundation/uJSON.h"
#include "foundation/uSecureString.h"
#include "platform/components/Crypt2.h"

#include <QByteArray>
#include <QByteArrayView>

namespace lm {

// 64 bytes: the AES-256 key, then the HMAC-SHA256 key. Zero while nothing is loaded; wiped when
// cleared and when it goes.
class TLmKeyPair
{
  public:
    static constexpr qsizetype kSize = 64;
    static constexpr qsizetype kHalf = 32;

    TLmKeyPair() : m_bytes(kSize) {}
    TLmKeyPair(const TLmKeyPair&) = delete;
    TLmKeyPair& operator=(const TLmKeyPair&) = delete;

    QByteArrayView EncryptionKey() const { return QByteArrayView(m_bytes.data(), kHalf); }
    QByteArrayView MacKey() const { return QByteArrayView(m_bytes.data() + kHalf, kHalf); }
    QByteArrayView Bytes() const { return QByteArrayView(m_bytes.data(), kSize); }
    // False (and all zero) unless `bytes` has exactly 64 bytes.
    bool Assign(QByteArrayView bytes);
    void CopyFrom(const TLmKeyPair& other) { Assign(other.Bytes()); }
    void Clear();
    bool IsEncryptionKeyZero() const;

  private:
    TWipedBuffer<char> m_bytes;
};

enum class TLmPadding { Printable, Zero };

// An envelope split at its MAC.
struct TLMDATA1
{
    QByteArray Text; // magic, length, IV and cipher text
    QByteArray Mac;  // 32 bytes
};

// A parsed envelope header.
struct TLMDATA2
{
    QByteArray Iv;
    QByteArray CipherText;
};

inline constexpr QByteArrayView kLmDataMagic = "lmdata01";

// The crypto object is the calling thread's own; keyBits is the format's KeyBits (256).

// Magic, length, IV and cipher text, without the MAC.
QByteArray EncryptEnvelope(Crypt2& crypt, int keyBits, QByteArrayView plain, TLmPadding padding,
                           const TLmKeyPair& key);
// Empty for nil.
QByteArray EncryptEnvelopeSecure(Crypt2& crypt, int keyBits, const ISecureStringA& plain, TLmPadding padding,
                                 const TLmKeyPair& key);
QByteArray AppendHmac(Crypt2& crypt, QByteArrayView bytes, QByteArrayView macKey);
// Base64 of a whole envelope with printable padding.
QByteArray SealEnvelope(Crypt2& crypt, int keyBits, QByteArrayView plain, const TLmKeyPair& key);
QByteArray SealEnvelopeSecure(Crypt2& crypt, int keyBits, const ISecureStringA& plain, const TLmKeyPair& key);
// A whole raw envelope (attachment contents use the zero padding).
QByteArray SealEnvelopeBytes(Crypt2& crypt, int keyBits, QByteArrayView plain, TLmPadding padding,
                             const TLmKeyPair& key);

// Opens a base64 envelope; `plain` is empty on failure.
bool DecryptEnvelope(Crypt2& crypt, int keyBits, QByteArrayView base64, const TLmKeyPair& key,
                     QByteArray& plain);
// nil on failure.
ISecureStringA DecryptEnvelopeSecure(Crypt2& crypt, int keyBits, QByteArrayView base64,
                                     const TLmKeyPair& key);
// Opens raw envelope bytes; nil on failure.
ISecureStringA DecryptEnvelopeBytes(Crypt2& crypt, int keyBits, QByteArrayView envelope,
                                    const TLmKeyPair& key);
// Opens the first envelope inside the decoded bytes of a base64 text; empty on any failure.
ISecureStringA DecryptEmbeddedEnvelope(QByteArrayView base64, const TLmKeyPair& key);

// True when the (decoded, with `isBase64`) text has at least 32 bytes.
bool SplitEnvelopeMac(QByteArrayView text, bool isBase64, TLMDATA1& data);
// The stated plain length; 0 when the magic is wrong or the header is short.
quint64 ParseEnvelopeHeader(QByteArrayView bytesBeforeMac, TLMDATA2& header);
// True when the MAC key verifies the split envelope (compared in constant time).
bool EnvelopeMacMatches(Crypt2& crypt, const TLMDATA1& data, QByteArrayView macKey);

// True only for exactly 64 bytes; the key pair is all zero otherwise.
bool SecureStringToKeyPair(const ISecureStringA& bytes, TLmKeyPair& key);
// 64 bytes from the cryptographic random source.
void NewKeyPair(TLmKeyPair& key);

// Base64 "k": IV, the item pair under the master encryption key, HMAC under the master MAC key.
QByteArray WrapItemKey(Crypt2& crypt, const TLmKeyPair& item, const TLmKeyPair& master);
bool DecryptItemKey(Crypt2& crypt, QByteArrayView k, const TLmKeyPair& master, TLmKeyPair& item);

// Base64 HMAC-SHA256 over the record's plain members; sorts the object's members.
QByteArray ComputeItemHmac(Crypt2& crypt, TJSONObject* item, const TLmKeyPair& overviewKey);
// True when the record's "hmac" is the MAC of its plain members; the record is not changed. A MAC
// our earlier releases made over nested values in the writer's escaped form is taken as well.
bool VerifyItemHmac(Crypt2& crypt, const TJSONObject& item, const TLmKeyPair& overviewKey);
// "{}" when the envelope does not open.
ISecureStringA DecryptOverview(Crypt2& crypt, QByteArrayView base64, const TLmKeyPair& key);
// The 64-byte SHA-512 digest (of nothing for nil).
ISecureStringA Sha512OfSecureString(Crypt2& crypt, const ISecureStringA& bytes);

} // namespace lm
