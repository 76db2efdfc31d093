/*
 * Checks OpenSSL-style key and IV derivation against two independent references, the openssl
 * command line tool and EVP_BytesToKey, and then checks the script engine against native code.
 * Both references return the key followed by the IV as lower-case hex, so one string comparison
 * covers the pair. Tests of the comma-list form turn the same reference hex back into bytes. The
 * script test takes each password in its JavaScript form and expects the engine to produce the
 * bytes, key and IV that the native calls produce.
 */
#include "foundation/uGibberishAES.h"

#include "tests/foundation/OpenSslTool.h"

#include "foundation/uDomain.h"
#include "foundation/uEngine.h"
#include "foundation/uRandom.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <QRegularExpression>

using namespace lm;

namespace {

QByteArray Hex(const ISecureStringA& s)
{
    return s->Text().view().toByteArray().toHex();
}

// Key and IV hex as `openssl enc -P` prints them.
QByteArray OpenSslKeyIv(int bits, QByteArrayView password, QByteArrayView salt)
{
    bool ok = false;
    // With -P the tool prints salt, key and IV and exits without encrypting, so it needs no input.
    // The digest has to be named because the tool's default is not MD5 in every release. The
    // password travels as a command argument, so this helper suits plain text; binary passwords go
    // through EvpKeyIv.
    const QByteArray out =
        test::RunOpenSsl({QStringLiteral("enc"), QStringLiteral("-aes-%1-cbc").arg(bits),
                          QStringLiteral("-md"), QStringLiteral("md5"), QStringLiteral("-S"),
                          QString::fromLatin1(salt.toByteArray().toHex()), QStringLiteral("-pass"),
                          QStringLiteral("pass:") + QString::fromLatin1(password), QStringLiteral("-P")},
                         {}, &ok);
    EXPECT_TRUE(ok);
    // A pattern that finds nothing captures an empty string, which leaves the result too short to
    // equal a real key and IV.
    const auto key = QRegularExpression(QStringLiteral("key=([0-9A-F]+)")).match(QString::fromLatin1(out));
    const auto iv = QRegularExpression(QStringLiteral("iv ?=([0-9A-F]+)")).match(QString::fromLatin1(out));
    return (key.captured(1) + iv.captured(1)).toLatin1().toLower();
}

QByteArray EvpKeyIv(int bits, QByteArrayView password, QByteArrayView salt)
{
    // Room for the larger case, a 32-byte key; for 128 bits only the first 16 key bytes are filled
    // and returned.
    unsigned char key[32], iv[16];
    const EVP_CIPHER* cipher = bits == 128 ? EVP_aes_128_cbc() : EVP_aes_256_cbc();
    // An empty view has a null data pointer, which EVP_BytesToKey takes as no salt. Any other salt
    // must hold at least 8 bytes, since the function reads 8 without being told a length.
    EVP_BytesToKey(cipher, EVP_md5(), reinterpret_cast<const unsigned char*>(salt.data()),
                   reinterpret_cast<const unsigned char*>(password.data()), int(password.size()), 1, key, iv);
    return (QByteArray(reinterpret_cast<char*>(key), bits / 8) + QByteArray(reinterpret_cast<char*>(iv), 16))
        .toHex();
}

} // namespace

TEST(OpenSSLKey, MatchesTheOpensslTool)
{
    const struct
    {
        const char* password;
        const char* salt;
    } cases[] = {{"secret", "\x01\x02\x03\x04\x05\x06\x07\x08"},
                 {"a much longer pass phrase with blanks", "saltsalt"},
                 {"x", "\xff\xfe\xfd\xfc\x00\x01\x02\x03"}};
    for (const auto& c : cases) {
        // The explicit length keeps the third salt whole: its fifth byte is zero, where a length
        // taken from the C string would stop.
        const QByteArray salt(c.salt, 8);
        for (int bits : {128, 256}) {
            SCOPED_TRACE(bits);
            EXPECT_EQ(Hex(TGibberishAES::OpenSSLKeyBytes(c.password, salt, bits)),
                      OpenSslKeyIv(bits, c.password, salt));
        }
    }
}

TEST(OpenSSLKey, MatchesEvpBytesToKeyForBinaryPasswords)
{
    for (int i = 0; i < 20; ++i) {
        // Lengths run 0, 3, 6 up to 57. A hash step takes the previous digest (none or 16 bytes),
        // the password and 8 salt bytes, so inputs range from 8 to 81 bytes and cross MD5's
        // 64-byte block.
        const TRandomKey password = GetCryptoRandomBytes(i * 3);
        const TRandomKey salt = GetCryptoRandomBytes(8);
        for (int bits : {128, 256}) {
            EXPECT_EQ(Hex(TGibberishAES::OpenSSLKeyBytes(password.view(), salt.view(), bits)),
                      EvpKeyIv(bits, password.view(), salt.view()));
        }
    }
    // No salt is the unsalted derivation; 192 and every other size are AES-256.
    EXPECT_EQ(Hex(TGibberishAES::OpenSSLKeyBytes("pw", {}, 256)), EvpKeyIv(256, "pw", {}));
    EXPECT_EQ(Hex(TGibberishAES::OpenSSLKeyBytes("pw", "12345678", 192)), EvpKeyIv(256, "pw", "12345678"));
}

TEST(OpenSSLKey, TakesPasswordsInAnyFormAndGivesCommaLists)
{
    const QByteArray salt = "\x10\x20\x30\x40\x50\x60\x70\x80";
    // 112 and 119 are the byte values of "pw", so the reference below is derived from that plain
    // text.
    const TOpenSSLKey fromComma = TGibberishAES::OpenSSLKey(
        MakePassword(NewSecureStringA(QByteArrayView("112,119")), peCommaBytes),
        MakePassword(NewSecureStringA(QByteArrayView(RawToCommaBytes(salt))), peCommaBytes), 128);
    const QByteArray expected = EvpKeyIv(128, "pw", salt);
    ASSERT_TRUE(fromComma.Key && fromComma.Iv);
    // The first 32 hex digits are the 16-byte AES-128 key, and the remaining 32 are the IV.
    EXPECT_EQ(fromComma.Key->Text().view(), RawToCommaBytes(QByteArray::fromHex(expected.left(32))));
    EXPECT_EQ(fromComma.Iv->Text().view(), RawToCommaBytes(QByteArray::fromHex(expected.mid(32))));

    // 300 does not fit in a byte, so the password cannot be read; key and IV must then both be
    // null, although the salt is good.
    const TOpenSSLKey bad =
        TGibberishAES::OpenSSLKey(MakePassword(NewSecureStringA(QByteArrayView("1,300")), peCommaBytes),
                                  MakePassword(NewSecureStringA(QByteArrayView(salt)), peRaw), 128);
    EXPECT_EQ(bad.Key, nullptr);
    EXPECT_EQ(bad.Iv, nullptr);
}

TEST(RandomBytes, CountsAndFreshValues)
{
    EXPECT_EQ(TGibberishAES::RandomBytes(0), "");
    EXPECT_EQ(TGibberishAES::RandomBytes(-1), "");
    const QByteArray eight = TGibberishAES::RandomBytes(8);
    const QList<QByteArray> items = eight.split(',');
    ASSERT_EQ(items.size(), 8);
    for (const QByteArray& item : items) {
        bool ok = false;
        const int v = item.toInt(&ok);
        EXPECT_TRUE(ok && v >= 0 && v <= 255) << item.constData();
    }
    // Salts drawn back to back differ (64 bits each).
    EXPECT_NE(TGibberishAES::RandomBytes(8), TGibberishAES::RandomBytes(8));
}

// What native code derives, the vault's scripts derive from the same password's script form.
TEST(ScriptForms, GiveTheSameBytesAndKeysAsNativeCode)
{
    TLmEngine engine(0, {"GibberishAES", "base64"});
    auto eval = [&](const QByteArray& script) {
        QByteArray value;
        EXPECT_TRUE(engine.EvaluateString(script, value, "<failed>")) << script.constData();
        return value;
    };
    QByteArray binary;
    // Every byte value once, from 255 down to 0, so quotes, control characters, zero and values
    // above 127 all have to survive the script form.
    for (int i = 0; i < 256; ++i)
        binary += char(255 - i);
    const TPassword passwords[] = {
        MakePassword(NewSecureStringA(QByteArrayView(binary)), peRaw),
        MakePassword(NewSecureStringA(QByteArrayView("it's \\ 'quoted'")), peRaw),
        MakePassword(Base64OfByteChars(binary), peBase64),
        MakePassword(NewSecureStringA(QByteArrayView("0, 7,255")), peCommaBytes),
        DomainEquivalencePassPhrase(),
    };
    const TPassword salt =
        MakePassword(NewSecureStringA(QByteArrayView("1,2,3,4,250,251,252,253")), peCommaBytes);
    for (const TPassword& password : passwords) {
        const QByteArray script = password.ToJavaScript()->Text().view().toByteArray();
        SCOPED_TRACE(script.left(60).constData());
        // JavaScript's join() puts commas between the elements, which is the text RawToCommaBytes
        // makes of the native bytes.
        EXPECT_EQ(eval("(" + script + ").join()"), RawToCommaBytes(password.ToBytes()->Text().view()));
        for (int bits : {128, 256}) {
            // The script call carries no key size, so it is set on the engine first; it must equal
            // the size given to the native call below.
            engine.SetAESSize(bits);
            const QByteArray pbe = "GibberishAES.openSSLKey(" + script + ", " +
                                   salt.ToJavaScript()->Text().view().toByteArray() + ")";
            const TOpenSSLKey native = TGibberishAES::OpenSSLKey(password, salt, bits);
            EXPECT_EQ(eval(pbe + ".key.join()"), native.Key->Text().view());
            EXPECT_EQ(eval(pbe + ".iv.join()"), native.Iv->Text().view());
        }
    }
    // A key text is what the script's base64_encode writes of the key's byte string.
    EXPECT_EQ(eval("base64_encode(String.fromCharCode.apply(null, " +
                   passwords[0].ToJavaScript()->Text().view().toByteArray() + "))"),
              Base64OfByteChars(binary)->Text().view());
}
