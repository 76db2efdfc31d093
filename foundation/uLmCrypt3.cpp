/*
 * Encrypts and decrypts with AES in CBC mode, under a key and IV that come from a password, from
 * an open encryption key or straight from the caller. Entry methods first turn comma bytes or
 * Base64 into raw bytes; the helpers then derive key and IV, configure the Crypt2 object and run
 * the cipher. Key data takes a slower route through PBKDF2: EncryptKey and MakeValidation write
 * what DecryptKeyData reads back and checks. UnlockEncKey stores the recovered key through
 * SetEncKey, and the WithEncKey methods fail until a key is open. Failures come back as null,
 * false or an empty array.
 */
#include "foundation/uLmCrypt3.h"

#include "foundation/uBase64.h"
#include "foundation/uChilkat.h"
#include "foundation/uGibberishAES.h"
#include "foundation/uRandom.h"

namespace lm {

namespace {

constexpr char kSaltedPrefix[] = "Salted__";
// Not sizeof(kSaltedPrefix), which is 9 because it counts the terminating null.
constexpr qsizetype kPrefixSize = 8;
constexpr qsizetype kSaltSize = 8;
constexpr qsizetype kHeaderSize = kPrefixSize + kSaltSize;
constexpr qsizetype kIvSize = 16;
// Salt of key data written without the salted header.
constexpr char kZeroSalt[16] = {};

ISecureStringA HoldCopy(QByteArrayView bytes)
{
    return NewSecureStringA(bytes);
}

// Every size other than 128 counts as 256, so a request for 192 is set up as AES-256.
int AesBits(int keyBits)
{
    return keyBits == 128 ? 128 : 256;
}

// Sets every parameter again before each run, because one Crypt2 may serve several runs with
// different keys, as in DecryptKeyData. The key must be exactly 16 bytes for AES-128 or 32 for
// AES-256; any other length is refused before it reaches the crypt object.
bool SetUpAes(Crypt2& crypt, int keyBits, QByteArrayView key, QByteArrayView iv)
{
    if (!crypt.SetCipherAlgorithm(u"aes") || !crypt.SetCipherMode(u"cbc") ||
        !crypt.SetPaddingScheme(Crypt2::kPaddingPkcs7) || !crypt.SetKeyLength(AesBits(keyBits)) ||
        key.size() != AesBits(keyBits) / 8)
        return false;
    crypt.SetSecretKey(key);
    return crypt.SetIv(iv);
}

ISecureStringA AesDecrypt(Crypt2& crypt, int keyBits, QByteArrayView key, QByteArrayView iv,
                          QByteArrayView cipher)
{
    if (!SetUpAes(crypt, keyBits, key, iv))
        return nullptr;
    const TCryptBytes plain = crypt.DecryptBytes(cipher);
    // An empty plain text is a valid result, so failure is read from the flag and not from the
    // size. Callers get null for failure and an empty string for empty data.
    if (!crypt.LastSucceeded())
        return nullptr;
    return HoldCopy(plain.view());
}

std::optional<QByteArray> AesEncrypt(Crypt2& crypt, int keyBits, QByteArrayView key, QByteArrayView iv,
                                     QByteArrayView plain)
{
    if (!SetUpAes(crypt, keyBits, key, iv))
        return std::nullopt;
    QByteArray cipher = crypt.EncryptBytes(plain);
    if (!crypt.LastSucceeded())
        return std::nullopt;
    return cipher;
}

// Key and IV of salted or unsalted data under password bytes, and where the cipher text starts.
struct TSaltedKey
{
    // Key bytes first, then the IV. Null means that no key could be made from the data.
    ISecureStringA KeyIv;
    qsizetype CipherStart = 0;
};

bool HasSaltedPrefix(QByteArrayView data)
{
    return data.startsWith(QByteArrayView(kSaltedPrefix, kPrefixSize));
}

// Salted data carries its salt in bytes 8 to 15 and its cipher text from byte 16. Without the
// prefix the whole input is cipher text, hence a start of 0.
TSaltedKey PasswordKey(QByteArrayView data, QByteArrayView password, int keyBits)
{
    if (HasSaltedPrefix(data)) {
        // Data of 8 to 15 bytes has the prefix but not a whole salt. The empty result has a null
        // KeyIv, which DecryptUnderPassword turns into a failure, and slicing past the end is
        // avoided.
        if (data.size() < kHeaderSize)
            return {};
        return {TGibberishAES::OpenSSLKeyBytes(password, data.sliced(kPrefixSize, kSaltSize), keyBits),
                kHeaderSize};
    }
    if (AesBits(keyBits) == 256)
        return {TGibberishAES::OpenSSLKeyBytes(password, {}, keyBits), 0};
    // Unsalted AES-128: the key is the MD5 of the password, the IV zero.
    ISecureStringA md5 = TGibberishAES::Md5Bytes(password);
    return {md5->Append(QByteArrayView(kZeroSalt, kIvSize)), 0};
}

ISecureStringA DecryptUnderPassword(Crypt2& crypt, QByteArrayView data, int keyBits, QByteArrayView password)
{
    const TSaltedKey key = PasswordKey(data, password, keyBits);
    if (!key.KeyIv)
        return nullptr;
    // A view into the buffer that key.KeyIv owns, so key has to stay in scope until AesDecrypt
    // returns.
    const QByteArrayView keyIv = key.KeyIv->Text().view();
    const qsizetype keySize = TGibberishAES::KeyByteCount(keyBits);
    return AesDecrypt(crypt, keyBits, keyIv.first(keySize), keyIv.sliced(keySize, kIvSize),
                      data.sliced(key.CipherStart));
}

// Salted format of `plain` under password bytes, with a fresh salt.
std::optional<QByteArray> EncryptUnderPassword(Crypt2& crypt, QByteArrayView plain, int keyBits,
                                               QByteArrayView password)
{
    QByteArray out(kSaltedPrefix, kPrefixSize);
    out += QByteArrayView(GetCryptoRandomBytes(kSaltSize).view());
    // At this point out holds only prefix and salt, so everything after the prefix is the salt.
    // The derivation has to come before any cipher text is appended.
    const ISecureStringA keyIv = TGibberishAES::OpenSSLKeyBytes(password, out.sliced(kPrefixSize), keyBits);
    const QByteArrayView k = keyIv->Text().view();
    const qsizetype keySize = TGibberishAES::KeyByteCount(keyBits);
    const auto cipher = AesEncrypt(crypt, keyBits, k.first(keySize), k.sliced(keySize, kIvSize), plain);
    if (!cipher)
        return std::nullopt;
    // Prefix, salt, cipher text: the layout PasswordKey takes apart. Padding always adds 1 to 16
    // bytes, so 5 bytes of plain text become 16 of cipher text and 32 in all, and 16 bytes become
    // 48 in all.
    return out + *cipher;
}

// PBKDF2-HMAC-SHA1 output for the key size: the key, the IV, and for AES-256 16 bytes more.
ISecureStringA Pbkdf2Sha1Bytes(Crypt2& crypt, QByteArrayView password, QByteArrayView salt, int iterations,
                               int keyBits)
{
    const int size = AesBits(keyBits) == 256 ? 64 : 32;
    const TCryptBytes derived = crypt.Pbkdf2Bytes(password, salt, u"sha1", iterations, size);
    // A short or failed derivation must not get through, since callers slice key and IV out of the
    // result without checking its size.
    if (derived.size() != size_t(size))
        return nullptr;
    return HoldCopy(derived.view());
}

// Null becomes an empty view, so a null password is derived like an empty one in the PBKDF2
// methods. The view is valid only while the string it came from lives.
QByteArrayView View(const ISecureStringA& s)
{
    return s ? s->Text().view() : QByteArrayView();
}

} // namespace

// Fills in the identifier, the iteration count and the open key only. Data and Validation keep
// their defaults, so the result cannot be unlocked from them until they are set.
TEncKeyData NewEncKeyData(int length, int iterations)
{
    TEncKeyData data;
    data.Identifier = NewUUID();
    data.Iterations = iterations;
    SetEncKey(data, Base64OfByteChars(MakePseudoRandomKey(length).view()));
    return data;
}

// Resets the whole record, identifier and iteration count included; ForgetEncKey drops only the
// open key.
void ClearEncKeyData(TEncKeyData& data)
{
    data = TEncKeyData();
}

// Keeps the key together with its decoded bytes, so that later calls need not decode it again. A
// key that is not open clears whatever key was held before.
void SetEncKey(TEncKeyData& data, ISecureStringA key)
{
    if (!IsEncKeyOpen(key)) {
        ForgetEncKey(data);
        return;
    }
    data.KeyBytes = MakePassword(key, peBase64).ToBytes();
    // Records which key object the bytes belong to. It must be read before the move below, which
    // leaves key null.
    data.KeyBytesOf = key.get();
    data.Key = std::move(key);
}

void ForgetEncKey(TEncKeyData& data)
{
    data.Key = nullptr;
    data.KeyBytes = nullptr;
    data.KeyBytesOf = nullptr;
}

// The kept bytes count only while KeyBytesOf still points to the current Key. If Key was assigned
// directly, the pointers differ and the bytes are worked out afresh, so the bytes of a former key
// are not used for a new one.
ISecureStringA OpenEncKeyBytes(const TEncKeyData& data)
{
    if (data.Key && data.KeyBytes && data.KeyBytesOf == data.Key.get())
        return data.KeyBytes;
    // A key set without SetEncKey.
    return IsEncKeyOpen(data.Key) ? MakePassword(data.Key, peBase64).ToBytes() : nullptr;
}

bool IsEncKeyDataOpen(const TEncKeyData& data)
{
    // SetEncKey keeps the bytes only of a key it found open.
    if (data.Key && data.KeyBytes && data.KeyBytesOf == data.Key.get())
        return true;
    return IsEncKeyOpen(data.Key);
}

// Open means that the text decodes from Base64 to something that is neither empty nor a null or
// undefined marker. The decoding runs on each call, which is why IsEncKeyDataOpen tries the kept
// bytes first.
bool IsEncKeyOpen(const ISecureStringA& key)
{
    if (IsSecureStringEmpty(key))
        return false;
    const ISecureStringA decoded = key->Base64Decoded();
    return decoded && !decoded->IsEmpty() && !decoded->IsNullOrUndefined();
}

// The salt is given as comma bytes, and null is returned if it cannot be read. The hex covers the
// whole derived output, IV part included: 32 bytes or 64 digits for AES-128, 64 bytes or 128
// digits for AES-256.
ISecureStringA Pbkdf2Sha1Hex(Crypt2& crypt, const ISecureStringA& password, QByteArrayView salt,
                             int iterations, int keyBits)
{
    const auto saltBytes = CommaBytesToRaw(salt);
    if (!saltBytes)
        return nullptr;
    const ISecureStringA derived = Pbkdf2Sha1Bytes(crypt, View(password), *saltBytes, iterations, keyBits);
    if (!derived)
        return nullptr;
    return SecureBytesToHex(derived->Text().view());
}

bool TLmCrypt3::IsSalted(QByteArrayView commaBytes)
{
    const QByteArrayView prefix(SaltedPrefixCommaBytes);
    // The prefix must end at a comma or at the end of the text. Otherwise a number that merely
    // begins with the digits of the prefix's last number would match too.
    return commaBytes.startsWith(prefix) &&
           (commaBytes.size() == prefix.size() || commaBytes[prefix.size()] == ',');
}

ISecureStringA TLmCrypt3::Decrypt(Crypt2& crypt, QByteArrayView data, int keyBits,
                                  const TPassword& password) const
{
    const auto bytes = CommaBytesToRaw(data);
    const ISecureStringA pw = password.ToBytes();
    if (!bytes || !pw)
        return nullptr;
    return DecryptUnderPassword(crypt, *bytes, keyBits, pw->Text().view());
}

ISecureStringA TLmCrypt3::DecryptBase64(Crypt2& crypt, QByteArrayView data, int keyBits,
                                        const TPassword& password) const
{
    const auto bytes = SaltedBase64ToBytes(data);
    const ISecureStringA pw = password.ToBytes();
    if (!bytes || !pw)
        return nullptr;
    return DecryptUnderPassword(crypt, *bytes, keyBits, pw->Text().view());
}

// Key and IV are used as given, with no derivation and no look for a salted header. Their decoded
// lengths must suit keyBits, or SetUpAes refuses them.
ISecureStringA TLmCrypt3::DecryptWithKeyIV(Crypt2& crypt, QByteArrayView data, int keyBits,
                                           const ISecureStringA& key, const ISecureStringA& iv) const
{
    const auto cipher = CommaBytesToRaw(data);
    const ISecureStringA k = MakePassword(key, peCommaBytes).ToBytes();
    const ISecureStringA v = MakePassword(iv, peCommaBytes).ToBytes();
    if (!cipher || !k || !v)
        return nullptr;
    return AesDecrypt(crypt, keyBits, k->Text().view(), v->Text().view(), *cipher);
}

// Derives key and IV from the password with PBKDF2, decrypts the stored key and returns it as
// Base64, the form SetEncKey takes. Null stands for unreadable data, a failed decryption and a
// failed check alike.
ISecureStringA TLmCrypt3::DecryptKeyData(Crypt2& crypt, QByteArrayView keyData, bool verify,
                                         const ISecureStringA& password, int keyBits, int iterations,
                                         QByteArrayView validation) const
{
    const auto bytes = SaltedBase64ToBytes(keyData);
    if (!bytes)
        return nullptr;
    const QByteArrayView data = *bytes;
    // Unlike PasswordKey, a prefix without a whole salt is not an error here: the data is then
    // taken as unsalted, prefix included, and the salt is 16 zero bytes.
    const bool salted = HasSaltedPrefix(data) && data.size() >= kHeaderSize;
    const QByteArrayView salt = salted ? data.sliced(kPrefixSize, kSaltSize) : QByteArrayView(kZeroSalt, 16);
    const ISecureStringA derived = Pbkdf2Sha1Bytes(crypt, View(password), salt, iterations, keyBits);
    if (!derived)
        return nullptr;
    const qsizetype keySize = TGibberishAES::KeyByteCount(keyBits);
    const QByteArrayView d = derived->Text().view();
    const ISecureStringA key = AesDecrypt(crypt, keyBits, d.first(keySize), d.sliced(keySize, kIvSize),
                                          data.sliced(salted ? kHeaderSize : 0));
    if (IsSecureStringEmpty(key) || key->Text() == "null")
        return nullptr;
    // A wrong password can by chance leave valid padding and so yield a wrong key. The validation
    // data is the key encrypted under itself, so only the right key decrypts it to its own bytes.
    // Without verify, such a wrong key would be returned.
    if (verify) {
        const auto check = SaltedBase64ToBytes(validation);
        if (!check)
            return nullptr;
        const ISecureStringA verification = DecryptUnderPassword(crypt, *check, keyBits, key->Text().view());
        if (!verification || verification->Text().view() != key->Text().view())
            return nullptr;
    }
    return Base64OfByteChars(key->Text().view());
}

bool TLmCrypt3::UnlockEncKey(Crypt2& crypt, TEncKeyData& data, bool verify, const ISecureStringA& password,
                             int keyBits) const
{
    // A key that is already open is kept and the password is not looked at.
    if (IsEncKeyOpen(data.Key))
        return true;
    ISecureStringA key =
        DecryptKeyData(crypt, data.Data, verify, password, keyBits, data.Iterations, data.Validation);
    // Tested before SetEncKey, which would otherwise clear the record; a failed attempt leaves
    // data as it was.
    if (!IsEncKeyOpen(key))
        return false;
    SetEncKey(data, std::move(key));
    return true;
}

ISecureStringA TLmCrypt3::DecryptWithEncKey(Crypt2& crypt, QByteArrayView data, int keyBits,
                                            const TEncKeyData& key) const
{
    const ISecureStringA keyBytes = OpenEncKeyBytes(key);
    const auto bytes = keyBytes ? SaltedBase64ToBytes(data) : std::nullopt;
    if (!bytes)
        return nullptr;
    const ISecureStringA plain = DecryptUnderPassword(crypt, *bytes, keyBits, keyBytes->Text().view());
    if (!plain)
        return nullptr;
    const QByteArrayView text = plain->Text().view();
    // The text ends at the first null byte: "abc" followed by two nulls gives "abc". Binary data
    // holding null bytes therefore does not come back whole.
    const qsizetype nul = text.indexOf('\0');
    return nul < 0 ? plain : NewSecureStringA(text.first(nul));
}

QByteArray TLmCrypt3::EncryptWithEncKey(QByteArrayView plain, const TEncKeyData& key, int keyBits) const
{
    const QByteArray out = EncryptWithEncKeyToBinary(plain, key, keyBits);
    // Empty can only mean failure, since even an empty plain text encrypts to 32 bytes.
    return out.isEmpty() ? QByteArray() : RawToCommaBytes(out);
}

QByteArray TLmCrypt3::EncryptWithEncKeyToBinary(QByteArrayView plain, const TEncKeyData& key,
                                                int keyBits) const
{
    const ISecureStringA keyBytes = OpenEncKeyBytes(key);
    if (!keyBytes)
        return {};
    ICrypt2 crypt = CreateChilkatCrypt();
    const auto out = EncryptUnderPassword(*crypt, plain, keyBits, keyBytes->Text().view());
    ReleaseChilkatCrypt(crypt);
    return out.value_or(QByteArray());
}

QByteArray TLmCrypt3::EncryptToBinary(Crypt2& crypt, QByteArrayView plain, int keyBits,
                                      const TPassword& password)
{
    const ISecureStringA pw = password.ToBytes();
    if (!pw)
        return {};
    return EncryptUnderPassword(crypt, plain, keyBits, pw->Text().view()).value_or(QByteArray());
}

// Encrypts the key's bytes, not its Base64 text, under a PBKDF2 key with a fresh salt. Key size
// and iteration count are not stored in the result, so DecryptKeyData must be given the same
// values.
QByteArray TEncKeyFactory::EncryptKey(const ISecureStringA& password, int keyBits, int iterations,
                                      const ISecureStringA& key)
{
    const ISecureStringA keyBytes = MakePassword(key, peBase64).ToBytes();
    if (IsSecureStringEmpty(keyBytes))
        return {};
    QByteArray out(kSaltedPrefix, kPrefixSize);
    out += QByteArrayView(GetCryptoRandomBytes(kSaltSize).view());
    ICrypt2 crypt = CreateChilkatCrypt();
    const ISecureStringA derived =
        Pbkdf2Sha1Bytes(*crypt, View(password), out.sliced(kPrefixSize), iterations, keyBits);
    if (!derived)
        return {};
    const qsizetype keySize = TGibberishAES::KeyByteCount(keyBits);
    const QByteArrayView d = derived->Text().view();
    const auto cipher =
        AesEncrypt(*crypt, keyBits, d.first(keySize), d.sliced(keySize, kIvSize), keyBytes->Text().view());
    ReleaseChilkatCrypt(crypt);
    return cipher ? Base64Encode(out + *cipher) : QByteArray();
}

// The key's bytes serve as both plain text and password, which is what DecryptKeyData compares
// when verify is set. The fresh salt makes each result differ, so two validations cannot be
// compared as text.
QByteArray TEncKeyFactory::MakeValidation(const ISecureStringA& key, int keyBits)
{
    const ISecureStringA keyBytes = MakePassword(key, peBase64).ToBytes();
    if (IsSecureStringEmpty(keyBytes))
        return {};
    ICrypt2 crypt = CreateChilkatCrypt();
    const auto out = EncryptUnderPassword(*crypt, keyBytes->Text().view(), keyBits, keyBytes->Text().view());
    ReleaseChilkatCrypt(crypt);
    return out ? Base64Encode(*out) : QByteArray();
}

} // namespace lm
