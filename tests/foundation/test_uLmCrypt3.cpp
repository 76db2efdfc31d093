/*
 * Tests how keys are derived from passwords, how vault keys are locked and unlocked, and how item
 * data and share links are encrypted and opened. Results are compared with the openssl tool, with
 * OpenSSL's own functions and with python, mostly in both directions: what we seal they open, and
 * what they seal we open. Key data is encrypted under a password, and its validation is the key
 * encrypted under itself, which exposes a wrong password even when the padding happens to hold.
 * Data travels as raw bytes, base64 or decimal comma lists, so many steps only convert between
 * these forms.
 */
#include "foundation/uLmCrypt3.h"

#include "tests/foundation/OpenSslTool.h"
#include "tests/support/TestSupport.h"

#include "foundation/uBase64.h"
#include "foundation/uConstants.h"
#include "foundation/uGibberishAES.h"
#include "foundation/uRandom.h"

#include <gtest/gtest.h>

#include <functional>

#include <openssl/evp.h>

#include <QFile>
#include <QTemporaryDir>

using namespace lm;

namespace {

ISecureStringA Secure(QByteArrayView s)
{
    return NewSecureStringA(s);
}

// A null result, which is how decryption reports failure, becomes "<nil>" so that it cannot pass
// for an empty plain text.
QByteArray Bytes(const ISecureStringA& s)
{
    return s ? s->Text().view().toByteArray() : QByteArray("<nil>");
}

// Latin-1 maps each byte to one character, which suits the ASCII passwords and hex texts passed on
// the command line.
QString Arg(QByteArrayView s)
{
    return QString::fromLatin1(s);
}

QString Cipher(int bits)
{
    return QStringLiteral("-aes-%1-cbc").arg(bits);
}

// AES-CBC through OpenSSL itself, the reference for formats the tool cannot make.
QByteArray EvpEncrypt(int bits, QByteArrayView key, QByteArrayView iv, QByteArrayView plain)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // Any `bits` other than 128 selects AES-256. OpenSSL reads the key and the IV without being
    // told their length, so the caller must supply bits / 8 and 16 bytes.
    EVP_EncryptInit_ex(ctx, bits == 128 ? EVP_aes_128_cbc() : EVP_aes_256_cbc(), nullptr,
                       reinterpret_cast<const unsigned char*>(key.data()),
                       reinterpret_cast<const unsigned char*>(iv.data()));
    // CBC padding adds 1 to 16 bytes, a whole block when the input already fills its last one: 32
    // bytes of plain text give 48.
    QByteArray out(plain.size() + 16, Qt::Uninitialized);
    int n = 0, tail = 0;
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                      reinterpret_cast<const unsigned char*>(plain.data()), int(plain.size()));
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &tail);
    EVP_CIPHER_CTX_free(ctx);
    // The final block was written at offset n, so n + tail is the real length and the spare room
    // is cut off.
    out.truncate(n + tail);
    return out;
}

// True when the cipher text decrypts with valid padding at all, whatever comes out.
bool EvpPaddingHolds(int bits, QByteArrayView key, QByteArrayView iv, QByteArrayView cipher)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(ctx, bits == 128 ? EVP_aes_128_cbc() : EVP_aes_256_cbc(), nullptr,
                       reinterpret_cast<const unsigned char*>(key.data()),
                       reinterpret_cast<const unsigned char*>(iv.data()));
    QByteArray out(cipher.size() + 16, Qt::Uninitialized);
    int n = 0, tail = 0;
    // The last block, with its padding, is judged in the Final call, which runs only if Update
    // succeeded. A false result therefore means a wrong length or bad padding.
    const bool ok =
        EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                          reinterpret_cast<const unsigned char*>(cipher.data()), int(cipher.size())) &&
        EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &tail);
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

// Calls OpenSSL directly as a reference independent of Pbkdf2Sha1Hex. Callers ask for the key and
// the 16-byte IV in one output and split it themselves.
QByteArray Pbkdf2(QByteArrayView password, QByteArrayView salt, int iterations, int size)
{
    QByteArray out(size, Qt::Uninitialized);
    PKCS5_PBKDF2_HMAC_SHA1(password.data(), int(password.size()),
                           reinterpret_cast<const unsigned char*>(salt.data()), int(salt.size()), iterations,
                           size, reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

// Each test gets a fresh fixture, so the files written by one test are gone with its temporary
// directory and no key carries over to the next.
class LmCrypt3 : public ::testing::Test
{
  protected:
    QByteArray KeyBytes(const TEncKeyData& key) const
    {
        // A key is held as base64 text; decoding it gives the bytes that actually serve as
        // password or plain text.
        return Bytes(MakePassword(key.Key, peBase64).ToBytes());
    }

    // A new key, encrypted and validated under `password`.
    TEncKeyData LockedKey(QByteArrayView password, int bits, int iterations) const
    {
        // The iteration count goes in twice because UnlockEncKey takes none as an argument, so the
        // key data and the count kept with the key have to agree.
        TEncKeyData key = NewEncKeyData(64, iterations);
        key.Data = TEncKeyFactory::EncryptKey(Secure(password), bits, iterations, key.Key);
        // The key is encrypted under itself here, so key.Key must already be set. The key comes
        // back still open; a test that wants it locked clears Key.
        key.Validation = TEncKeyFactory::MakeValidation(key.Key, bits);
        return key;
    }

    // The file is closed, and so flushed, when `f` goes out of scope, before the caller hands the
    // path to the tool. openssl reads only the first line of a `file:` password, so bytes used
    // that way must hold no line feed.
    QString WriteTemp(const QString& name, QByteArrayView bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes.data(), bytes.size());
        return path;
    }

    QTemporaryDir m_dir;
    Crypt2 m_crypt;
    TLmCrypt3 m_lm;
};

} // namespace

TEST_F(LmCrypt3, Pbkdf2Sha1MatchesRfc6070AndPython)
{
    const struct
    {
        const char* password;
        QByteArray salt;
        int iterations;
        // Only the start is compared because the vectors are shorter than our output. The first
        // bytes of PBKDF2 do not depend on how many are asked for.
        const char* prefix;
    } cases[] = {
        {"password", "salt", 1, "0C8F3569888F28555F1932429C21D7EF468CC74C"},
        {"password", "salt", 2, "EA2AE9D11CA3B1BD03FC1E171440BBAFDAC4A33C"},
        {"password", "salt", 4096, "4B1C0F64B4E1AC208BD70B3CC21A0C3054156920"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
         "3D2EEC4FE41C849B80C8D83662C0E44A8B291A964CF2F07038"},
    };
    for (const auto& c : cases) {
        for (int bits : {128, 256}) {
            const QByteArray hex = Bytes(
                Pbkdf2Sha1Hex(m_crypt, Secure(c.password), RawToCommaBytes(c.salt), c.iterations, bits));
            // The output is twice the key size: 64 bytes or 128 hex digits at 256 bits, 32 bytes
            // or 64 digits at 128.
            EXPECT_EQ(hex.size(), bits == 256 ? 128 : 64);
            EXPECT_TRUE(hex.startsWith(c.prefix)) << hex.constData();
        }
    }

    // The lengths are explicit because of the NUL byte. Password and salt also hold bytes above
    // 0x7F, which any detour through text would change.
    const QByteArray password("\x00\xff pass", 7), salt("\x01\x00\x80\x7f\xfe\x02\x03\x04", 8);
    QByteArray out;
    ASSERT_EQ(
        test::RunPython({QStringLiteral("-c"),
                         QStringLiteral("import hashlib;print(hashlib.pbkdf2_hmac('sha1',bytes.fromhex('%1'),"
                                        "bytes.fromhex('%2'),777,64).hex().upper())")
                             .arg(Arg(password.toHex()), Arg(salt.toHex()))},
                        {}, &out),
        0);
    EXPECT_EQ(Bytes(Pbkdf2Sha1Hex(m_crypt, Secure(password), RawToCommaBytes(salt), 777, 256)),
              out.trimmed());

    // Zero iterations and a salt entry of 300, which fits no byte, are refused with null instead
    // of giving a key.
    EXPECT_EQ(Pbkdf2Sha1Hex(m_crypt, Secure("pw"), "1,2", 0, 256), nullptr);
    EXPECT_EQ(Pbkdf2Sha1Hex(m_crypt, Secure("pw"), "1,300", 1, 256), nullptr);
}

TEST_F(LmCrypt3, KeyDataAndValidationInteroperateWithTheOpensslTool)
{
    const QByteArray password = "correct horse battery staple";
    const int iterations = 200;
    for (int bits : {128, 256}) {
        SCOPED_TRACE(bits);
        const TEncKeyData key = LockedKey(password, bits, iterations);
        const QByteArray keyBytes = KeyBytes(key);
        const QString keyFile = WriteTemp(QStringLiteral("key%1").arg(bits), keyBytes);
        // Options for the key data: a key derived from the master password with PBKDF2. They have
        // to match what EncryptKey does, including the iteration count.
        const QStringList pbkdf2 = {QStringLiteral("-pbkdf2"),
                                    QStringLiteral("-md"),
                                    QStringLiteral("sha1"),
                                    QStringLiteral("-iter"),
                                    QString::number(iterations),
                                    QStringLiteral("-pass"),
                                    QStringLiteral("pass:") + Arg(password)};
        // Options for the validation: openssl's older derivation with MD5, and the key's own bytes
        // as the password. That is why decrypting it must give those same bytes.
        const QStringList md5 = {QStringLiteral("-md"), QStringLiteral("md5"), QStringLiteral("-pass"),
                                 QStringLiteral("file:") + keyFile};
        const QStringList oneLine = {QStringLiteral("-a"), QStringLiteral("-A")};
        bool ok = false;

        // Ours, opened by the tool.
        EXPECT_EQ(
            test::RunOpenSsl(QStringList{"enc", "-d", Cipher(bits)} + pbkdf2 + oneLine, key.Data + "\n", &ok),
            keyBytes);
        EXPECT_TRUE(ok);
        EXPECT_EQ(test::RunOpenSsl(QStringList{"enc", "-d", Cipher(bits)} + md5 + oneLine,
                                   key.Validation + "\n", &ok),
                  keyBytes);
        EXPECT_TRUE(ok);

        // The tool's, opened by us; its key data comes wrapped at 64 columns.
        const QByteArray data =
            test::RunOpenSsl(QStringList{"enc", Cipher(bits), "-a"} + pbkdf2, keyBytes, &ok);
        // Makes sure that the tool really wrapped its output, or the case of line breaks inside
        // the key data would go untested.
        ASSERT_TRUE(ok && data.contains('\n'));
        const QByteArray validation =
            test::RunOpenSsl(QStringList{"enc", Cipher(bits)} + md5 + oneLine, keyBytes, &ok);
        ASSERT_TRUE(ok);
        const ISecureStringA opened =
            m_lm.DecryptKeyData(m_crypt, data, true, Secure(password), bits, iterations, validation);
        // DecryptKeyData returns the key as base64 text, so it is compared with key.Key and not
        // with the raw bytes.
        EXPECT_EQ(Bytes(opened), Bytes(key.Key));
    }
}

TEST_F(LmCrypt3, UnlockEncKey)
{
    const QByteArray password = "m4ster";
    for (int bits : {128, 256}) {
        SCOPED_TRACE(bits);
        TEncKeyData right = LockedKey(password, bits, 10);
        const ISecureStringA original = right.Key;
        // Clearing the key locks the record; only its encrypted data and validation remain to open
        // it with.
        right.Key = nullptr;
        EXPECT_TRUE(m_lm.UnlockEncKey(m_crypt, right, true, Secure(password), bits));
        EXPECT_EQ(Bytes(right.Key), Bytes(original));

        TEncKeyData wrong = right;
        wrong.Key = nullptr;
        EXPECT_FALSE(m_lm.UnlockEncKey(m_crypt, wrong, true, Secure("m4steR"), bits));
        EXPECT_EQ(wrong.Key, nullptr);

        TEncKeyData altered = wrong;
        // The validation of an unrelated key. The password is right and the data decrypts, yet the
        // unlock must fail as long as validation is asked for; the same record opens once it is
        // switched off.
        altered.Validation = TEncKeyFactory::MakeValidation(NewEncKeyData(64, 10).Key, bits);
        EXPECT_FALSE(m_lm.UnlockEncKey(m_crypt, altered, true, Secure(password), bits));
        EXPECT_TRUE(m_lm.UnlockEncKey(m_crypt, altered, false, Secure(password), bits));

        // An open key is kept as it is; nothing is decrypted.
        TEncKeyData open = right;
        // Unreadable data and a wrong password would make any decryption fail, so success shows
        // that the open key was used as it stood.
        open.Data = "not key data";
        EXPECT_TRUE(m_lm.UnlockEncKey(m_crypt, open, true, Secure("any"), bits));
        EXPECT_EQ(open.Key, right.Key);

        TEncKeyData nullKey = wrong;
        // A key whose base64 text decodes to "null" counts as not set, so the unlock has to
        // decrypt and replace it.
        nullKey.Key = Secure(Base64Encode("null"));
        EXPECT_TRUE(m_lm.UnlockEncKey(m_crypt, nullKey, true, Secure(password), bits));
        EXPECT_EQ(Bytes(nullKey.Key), Bytes(original));
    }
}

TEST_F(LmCrypt3, WrongMasterPasswordsNeverGiveAKey)
{
    // One iteration keeps a thousand derivations quick. About 1000 / 256, or four, of these
    // passwords should pass the padding, so the validation is put to work here as well.
    const TEncKeyData key = LockedKey("the right one", 256, 1);
    for (int i = 0; i < 1000; ++i) {
        const QByteArray wrong = "wrong " + QByteArray::number(i);
        ASSERT_EQ(m_lm.DecryptKeyData(m_crypt, key.Data, true, Secure(wrong), 256, 1, key.Validation),
                  nullptr)
            << wrong.constData();
    }
}

TEST_F(LmCrypt3, ValidationRejectsAWrongPasswordWhosePaddingHolds)
{
    // About one wrong password in 256 decrypts the key data with valid padding to garbage;
    // find one with OpenSSL alone, and the validation must still turn it away.
    const TEncKeyData key = LockedKey("the right one", 128, 1);
    // The decoded data holds "Salted__" in bytes 0 to 7, the salt in bytes 8 to 15 and the cipher
    // text from byte 16 on.
    const QByteArray data = Base64Decode(key.Data);
    QByteArray found;
    // With a chance of about 1 in 256 per guess, a run of 50000 misses is practically impossible.
    for (int i = 0; i < 50000 && found.isEmpty(); ++i) {
        const QByteArray candidate = "guess " + QByteArray::number(i);
        // 32 bytes at 128 bits: the first 16 are the key, the other 16 the IV.
        const QByteArray d = Pbkdf2(candidate, data.mid(8, 8), 1, 32);
        if (EvpPaddingHolds(128, d.left(16), d.mid(16), data.mid(16)))
            found = candidate;
    }
    ASSERT_FALSE(found.isEmpty());
    EXPECT_EQ(m_lm.DecryptKeyData(m_crypt, key.Data, true, Secure(found), 128, 1, key.Validation), nullptr);
    // The same call without validation returns a non-null key that is wrong. A caller that skips
    // validation cannot take a result as proof of the password.
    const ISecureStringA garbage =
        m_lm.DecryptKeyData(m_crypt, key.Data, false, Secure(found), 128, 1, key.Validation);
    ASSERT_NE(garbage, nullptr);
    EXPECT_NE(Bytes(garbage), Bytes(key.Key));
}

TEST_F(LmCrypt3, UnsaltedKeyDataUsesSixteenZeroBytesOfSalt)
{
    const QByteArray keyBytes = "0123456789ABCDEF0123456789ABCDEF";
    for (int bits : {128, 256}) {
        const int k = bits / 8;
        // One output serves both purposes, k bytes of key and then 16 of IV. No "Salted__" header
        // is put in front of the cipher text, which is what marks the data as unsalted.
        const QByteArray d = Pbkdf2("pw", QByteArray(16, '\0'), 5, k + 16);
        const QByteArray data = Base64Encode(EvpEncrypt(bits, d.left(k), d.mid(k), keyBytes));
        EXPECT_EQ(Bytes(m_lm.DecryptKeyData(m_crypt, data, false, Secure("pw"), bits, 5, {})),
                  Base64Encode(keyBytes));
    }
}

TEST_F(LmCrypt3, UnsaltedItemDataUsesMd5At128AndNoSaltAt256)
{
    TEncKeyData key = NewEncKeyData(32, 1);
    const QByteArray keyBytes = KeyBytes(key);
    const QByteArray plain = "{\"notesPlain\":\"unsalted\"}";
    const QString keyFile = WriteTemp(QStringLiteral("itemkey"), keyBytes);
    bool ok = false;

    // An MD5 digest has 16 bytes, just the size of an AES-128 key, so it is passed with -K as the
    // key itself. The 32 zero digits of -iv are 16 zero bytes.
    const QByteArray md5 = TGibberishAES::Md5Bytes(keyBytes)->Text().view().toByteArray();
    const QByteArray at128 = test::RunOpenSsl(
        {"enc", "-aes-128-cbc", "-nosalt", "-K", Arg(md5.toHex()), "-iv", QString(32, u'0'), "-a", "-A"},
        plain, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(Bytes(m_lm.DecryptWithEncKey(m_crypt, at128, 128, key)), plain);

    // At 256 bits the tool derives key and IV itself from the password file with MD5 and no salt,
    // so neither is given here.
    const QByteArray at256 = test::RunOpenSsl(
        {"enc", "-aes-256-cbc", "-nosalt", "-md", "md5", "-pass", "file:" + keyFile, "-a", "-A"}, plain, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(Bytes(m_lm.DecryptWithEncKey(m_crypt, at256, 256, key)), plain);
}

TEST_F(LmCrypt3, ItemDataUnderAVaultKey)
{
    TEncKeyData key = NewEncKeyData(64, 1);
    // The length counts 7 + 1 + 8 bytes, with a NUL after the JSON. Decryption is expected to give
    // back only the part before the NUL.
    const QByteArray plain("{\"a\":1}\0trailing", 16);
    for (int bits : {128, 256}) {
        const QByteArray list = m_lm.EncryptWithEncKey(plain, key, bits);
        EXPECT_TRUE(TLmCrypt3::IsSalted(list));
        // The list of decimal bytes is turned into base64 because DecryptWithEncKey takes that
        // form.
        const QByteArray base64 = Base64Encode(*CommaBytesToRaw(list));
        EXPECT_EQ(Bytes(m_lm.DecryptWithEncKey(m_crypt, base64, bits, key)), "{\"a\":1}");
        EXPECT_NE(m_lm.EncryptWithEncKey(plain, key, bits), list); // a fresh salt each time
        const QByteArray binary = m_lm.EncryptWithEncKeyToBinary(plain, key, bits);
        EXPECT_TRUE(binary.startsWith("Salted__"));
        EXPECT_EQ(Bytes(m_lm.DecryptWithEncKey(m_crypt, Base64Encode(binary), bits, key)), "{\"a\":1}");
    }
    const QByteArray list = m_lm.EncryptWithEncKey(plain, key, 256);
    TEncKeyData locked = key;
    // Without a key, encryption gives an empty result and decryption gives null, so callers have
    // to check for both forms of failure.
    locked.Key = nullptr;
    EXPECT_EQ(m_lm.EncryptWithEncKey(plain, locked, 256), "");
    EXPECT_EQ(m_lm.EncryptWithEncKeyToBinary(plain, locked, 256), "");
    EXPECT_EQ(m_lm.DecryptWithEncKey(m_crypt, Base64Encode(*CommaBytesToRaw(list)), 256, locked), nullptr);
    // Only inequality can be asked for: a wrong key usually fails, but now and then its padding
    // holds and other bytes come out.
    EXPECT_NE(Bytes(m_lm.DecryptWithEncKey(m_crypt, Base64Encode(*CommaBytesToRaw(list)), 256,
                                           NewEncKeyData(64, 1))),
              "{\"a\":1}");
    // The key's bytes are worked out once; a key put in its place otherwise is not decrypted
    // under the bytes of the one before, and a forgotten key opens nothing.
    const TEncKeyData other = NewEncKeyData(64, 1);
    const QByteArray underOther = Base64Encode(*CommaBytesToRaw(m_lm.EncryptWithEncKey(plain, other, 256)));
    TEncKeyData swapped = key;
    // Replaces the text directly, past SetEncKey, so the bytes worked out for the earlier key no
    // longer belong to it.
    swapped.Key = other.Key;
    EXPECT_EQ(Bytes(m_lm.DecryptWithEncKey(m_crypt, underOther, 256, swapped)), "{\"a\":1}");
    SetEncKey(swapped, key.Key);
    EXPECT_EQ(Bytes(m_lm.DecryptWithEncKey(m_crypt, Base64Encode(*CommaBytesToRaw(list)), 256, swapped)),
              "{\"a\":1}");
    ForgetEncKey(swapped);
    EXPECT_EQ(m_lm.DecryptWithEncKey(m_crypt, Base64Encode(*CommaBytesToRaw(list)), 256, swapped), nullptr);
    EXPECT_EQ(OpenEncKeyBytes(swapped), nullptr);
}

// A key counts as open by what its own text holds, whether SetEncKey set it or not; the bytes
// SetEncKey kept answer only for the key they were made of.
TEST_F(LmCrypt3, AKeyIsOpenByItsOwnText)
{
    const TEncKeyData made = NewEncKeyData(64, 1);
    const ISecureStringA nullText = Secure(Base64Encode("null"));
    const ISecureStringA undefinedText = Secure(Base64Encode("undefined"));
    struct TCase
    {
        const char* Name;
        // Works on a fresh copy of `made` for each row, so one row's change cannot reach the next.
        std::function<void(TEncKeyData&)> Change;
        bool Open;
    };
    const TCase cases[] = {
        {"set through SetEncKey", [](TEncKeyData&) {}, true},
        {"forgotten", [](TEncKeyData& d) { ForgetEncKey(d); }, false},
        {"replaced by \"null\" past SetEncKey", [&](TEncKeyData& d) { d.Key = nullText; }, false},
        {"replaced by \"undefined\" past SetEncKey", [&](TEncKeyData& d) { d.Key = undefinedText; }, false},
        {"replaced by another open key past SetEncKey",
         [](TEncKeyData& d) { d.Key = NewEncKeyData(64, 1).Key; }, true},
        {"set to \"null\" through SetEncKey", [&](TEncKeyData& d) { SetEncKey(d, nullText); }, false},
        {"emptied past SetEncKey", [](TEncKeyData& d) { d.Key = Secure(QByteArray()); }, false},
    };
    for (const TCase& c : cases) {
        TEncKeyData key = made;
        c.Change(key);
        EXPECT_EQ(IsEncKeyDataOpen(key), c.Open) << c.Name;
        // The answer for the whole record must agree with the answer for its key text alone, so
        // kept bytes can never make a replaced key look open.
        EXPECT_EQ(IsEncKeyDataOpen(key), IsEncKeyOpen(key.Key)) << c.Name;
    }
}

TEST_F(LmCrypt3, SaltedFormUnderACommaListPasswordAgreesWithTheTool)
{
    const QByteArray passwordBytes = "share-link key 1";
    // The password is given as a comma list, but its decoded bytes are what encrypts; the tool
    // gets those bytes from the file.
    const TPassword password = MakePassword(Secure(RawToCommaBytes(passwordBytes)), peCommaBytes);
    const QString passFile = WriteTemp(QStringLiteral("pass"), passwordBytes);
    const QByteArray plain = "lockmere share payload";
    for (int bits : {128, 256}) {
        SCOPED_TRACE(bits);
        bool ok = false;
        const QByteArray theirs = test::RunOpenSsl(
            {"enc", Cipher(bits), "-md", "md5", "-pass", "file:" + passFile, "-a", "-A"}, plain, &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(Bytes(m_lm.DecryptBase64(m_crypt, theirs, bits, password)), plain);
        // Decrypt takes the cipher text as a comma list and DecryptBase64 as base64; both must
        // reach the same plain text.
        EXPECT_EQ(Bytes(m_lm.Decrypt(m_crypt, Base64ToCommaBytes(theirs).value(), bits, password)), plain);

        const QByteArray ours = TLmCrypt3::EncryptToBinary(m_crypt, plain, bits, password);
        EXPECT_TRUE(ours.startsWith("Salted__"));
        // Our output is raw binary, so the tool runs without -a here, unlike for the base64 text
        // it made above.
        EXPECT_EQ(test::RunOpenSsl({"enc", "-d", Cipher(bits), "-md", "md5", "-pass", "file:" + passFile},
                                   ours, &ok),
                  plain);
        EXPECT_TRUE(ok);

        // A wrong password fails, or (one time in 256) passes the padding with other bytes.
        EXPECT_NE(Bytes(m_lm.DecryptBase64(m_crypt, theirs, bits, MakePassword(Secure("x"), peRaw))), plain);
    }
    // 999 is no byte value, so the password cannot be decoded and the result is empty.
    EXPECT_EQ(TLmCrypt3::EncryptToBinary(m_crypt, plain, 256, MakePassword(Secure("1,999"), peCommaBytes)),
              "");
}

// A share link is sealed with EncryptToBinary (then base64) and opened with DecryptBase64, both
// under the built-in share-link password; the tool, given the password's bytes, agrees.
TEST_F(LmCrypt3, ShareLinksSealAndOpenUnderTheShareLinkPassword)
{
    const TPassword password = MakePassword(GetShareLinkPassword(), peCommaBytes);
    const ISecureStringA passwordBytes = password.ToBytes();
    // Stops the test here, since the decoded bytes are read through this pointer on the next line.
    ASSERT_TRUE(passwordBytes);
    const QString passFile = WriteTemp(QStringLiteral("share"), passwordBytes->Text().view());
    // Holds characters outside ASCII so that their UTF-8 bytes have to come through sealing and
    // opening unchanged.
    const QByteArray share = R"({"categoryUUID":"001","title":"Bank","fields":[{"v":"ü €"}]})";

    const QByteArray sealed = TLmCrypt3::EncryptToBinary(m_crypt, share, 256, password);
    ASSERT_TRUE(sealed.startsWith("Salted__"));
    EXPECT_EQ(Bytes(m_lm.DecryptBase64(m_crypt, Base64Encode(sealed), 256, password)), share);
    bool ok = false;
    EXPECT_EQ(
        test::RunOpenSsl({"enc", "-d", Cipher(256), "-md", "md5", "-pass", "file:" + passFile}, sealed, &ok),
        share);
    EXPECT_TRUE(ok);
}

TEST_F(LmCrypt3, DecryptWithKeyAndIvGivenAsCommaLists)
{
    const QByteArray key(16, '\x11'), iv(16, '\x22');
    const QByteArray cipher = EvpEncrypt(128, key, iv, "block");
    // The key and IV are used as given, with no derivation and no salt header to look for.
    EXPECT_EQ(Bytes(m_lm.DecryptWithKeyIV(m_crypt, RawToCommaBytes(cipher), 128, Secure(RawToCommaBytes(key)),
                                          Secure(RawToCommaBytes(iv)))),
              "block");
    // The same 16-byte key is half of what AES-256 needs, so the call must refuse it rather than
    // fill it up.
    EXPECT_EQ(m_lm.DecryptWithKeyIV(m_crypt, RawToCommaBytes(cipher), 256, Secure(RawToCommaBytes(key)),
                                    Secure(RawToCommaBytes(iv))),
              nullptr);
}

// The list spells "Salted__" in decimal. A plain text comparison is not enough: in "95,951,2" the
// first characters match, but the last number is 951 and not 95, so the prefix has to end at a
// comma or at the end of the list.
TEST(LmCrypt3Salted, IsSaltedWantsTheWholePrefix)
{
    EXPECT_TRUE(TLmCrypt3::IsSalted("83,97,108,116,101,100,95,95"));
    EXPECT_TRUE(TLmCrypt3::IsSalted("83,97,108,116,101,100,95,95,1,2"));
    EXPECT_FALSE(TLmCrypt3::IsSalted("83,97,108,116,101,100,95,951,2"));
    EXPECT_FALSE(TLmCrypt3::IsSalted("83,97,108,116,101,100,95"));
    EXPECT_FALSE(TLmCrypt3::IsSalted(""));
}
