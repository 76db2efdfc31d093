// Key cryptography of the tervakeychain format: vault keys encrypted under the master password
// (PBKDF2-HMAC-SHA1) with a validation value, item data under a vault key, and OpenSSL's
// salted AES format ("Salted__", 8-byte salt, AES-CBC with PKCS#7) under any password.
#pragma once

#include "foundation/uByteStrings.h"
#include "foundation/uSecureString.h"
#include "platform/components/Crypt2.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace lm {

// One vault key.
struct TEncKeyData
{
    QString Identifier;    // 32 upper-case hexadecimal characters
    QByteArray Data;       // base64 of the key encrypted under the master password
    QByteArray Validation; // base64 of the key encrypted under itself
    int Iterations = 0;    // PBKDF2 rounds of Data
    ISecureStringA Key;    // the open key as base64 of its byte characters; empty while locked
    // The open key's bytes as the ciphers take them, worked out once by SetEncKey: every item
    // decrypted under the key would decode it again. Belongs to the Key it was made of.
    ISecureStringA KeyBytes;
    const TSecureStringA* KeyBytesOf = nullptr;
};

// A new key of `length` printable bytes from the cryptographic generator; Data and
// Validation stay empty until the key is encrypted.
TEncKeyData NewEncKeyData(int length, int iterations);
void ClearEncKeyData(TEncKeyData& data);
// Opens the key: `key` (base64 of its byte characters) and its bytes, or nothing when it is not
// an open key.
void SetEncKey(TEncKeyData& data, ISecureStringA key);
// Locks it again: the open key and its bytes go.
void ForgetEncKey(TEncKeyData& data);
// The open key's bytes; nil while it is not open.
ISecureStringA OpenEncKeyBytes(const TEncKeyData& data);

// True when a Key text holds a usable key: base64 of something other than "null" or
// "undefined".
bool IsEncKeyOpen(const ISecureStringA& key);
// IsEncKeyOpen of the data's key, answered without decoding it again when SetEncKey set it.
bool IsEncKeyDataOpen(const TEncKeyData& data);

// PBKDF2-HMAC-SHA1 of the password's bytes over the salt (a comma list): 64 bytes for AES-256,
// else 32, as upper-case hex. Nil when the salt is malformed or `iterations` is below 1.
ISecureStringA Pbkdf2Sha1Hex(Crypt2& crypt, const ISecureStringA& password, QByteArrayView salt,
                             int iterations, int keyBits);

// Decryptions report failure as nil and never return bytes that did not decrypt; a key size
// of 128 selects AES-128, every other size AES-256.
class TLmCrypt3
{
  public:
    // The comma list begins with the "Salted__" values.
    static bool IsSalted(QByteArrayView commaBytes);

    // Data as a comma list, salted or not, under a password.
    ISecureStringA Decrypt(Crypt2& crypt, QByteArrayView data, int keyBits, const TPassword& password) const;
    // The same with base64 data.
    ISecureStringA DecryptBase64(Crypt2& crypt, QByteArrayView data, int keyBits,
                                 const TPassword& password) const;
    // A comma list under a key and IV given as comma lists.
    ISecureStringA DecryptWithKeyIV(Crypt2& crypt, QByteArrayView data, int keyBits,
                                    const ISecureStringA& key, const ISecureStringA& iv) const;

    // The vault key in key data (base64) under the master password; with `verify`, only when
    // the validation decrypts under the key to the key itself. The key comes back as a Key text.
    ISecureStringA DecryptKeyData(Crypt2& crypt, QByteArrayView keyData, bool verify,
                                  const ISecureStringA& password, int keyBits, int iterations,
                                  QByteArrayView validation) const;
    // Opens the record's Key unless it is open already; the record is unchanged on failure.
    bool UnlockEncKey(Crypt2& crypt, TEncKeyData& data, bool verify, const ISecureStringA& password,
                      int keyBits) const;

    // Item data (base64) under an open vault key, cut before its first zero byte.
    ISecureStringA DecryptWithEncKey(Crypt2& crypt, QByteArrayView data, int keyBits,
                                     const TEncKeyData& key) const;
    // The salted format as a comma list; empty when the key is not open.
    QByteArray EncryptWithEncKey(QByteArrayView plain, const TEncKeyData& key, int keyBits) const;
    // The same as bytes, for a writer that stores them so.
    QByteArray EncryptWithEncKeyToBinary(QByteArrayView plain, const TEncKeyData& key, int keyBits) const;
    // The salted format as bytes; empty when the password is malformed.
    static QByteArray EncryptToBinary(Crypt2& crypt, QByteArrayView plain, int keyBits,
                                      const TPassword& password);
};

class TEncKeyFactory
{
  public:
    TEncKeyFactory() = delete;

    // Key data (base64) of the key (a Key text) under the password's UTF-8 bytes; empty when
    // the key text is not base64 or `iterations` is below 1.
    static QByteArray EncryptKey(const ISecureStringA& password, int keyBits, int iterations,
                                 const ISecureStringA& key);
    // The key (a Key text) encrypted under itself, base64; empty when it is not base64.
    static QByteArray MakeValidation(const ISecureStringA& key, int keyBits);
};

} // namespace lm
