/*
 * Checks Crypt2 against published test vectors and against Python's hashlib, and checks that bad
 * input ends in an empty result. Most tests walk a table and build a new object for each row, so
 * no setting leaks from one row to the next; one HMAC pass shares an object on purpose. An object
 * is configured first and then called, and LastSucceeded tells about the latest call, so it is
 * read right after the call it judges. The hashlib comparison needs a Python interpreter to run.
 */
#include "platform/components/Crypt2.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

using namespace lm;

namespace {

// QByteArray::fromHex skips characters that are not hex digits, so a typing error in a vector
// shows up as a wrong result later and not here.
QByteArray Hex(const char* hex)
{
    return QByteArray::fromHex(hex);
}

// Copies the UTF-16 units into a QString, so the result stays valid after a temporary argument is
// gone.
QString ToQ(const TCryptText& t)
{
    return QString(reinterpret_cast<const QChar*>(t.data()), qsizetype(t.size()));
}

// The explicit size keeps zero bytes inside the data, and the result is a copy of its own.
QByteArray ToBytes(const TCryptBytes& b)
{
    return QByteArray(b.data(), qsizetype(b.size()));
}

// NIST SP 800-38A, F.2: the four plaintext blocks shared by every CBC example.
const char* const kSp80038aPlain = "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                                   "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const char* const kSp80038aIv = "000102030405060708090a0b0c0d0e0f";

// One row of the AES table, with key and cipher text in lowercase hex. The key must have bits / 4
// digits, so 32 digits for 128 bits.
struct AesCase
{
    int bits;
    const char* key;
    const char* cipher;
};

// Other tests pick rows by index, 0 for the 128-bit key and 1 for the 256-bit key, so new rows
// belong at the end.
const AesCase kAesCases[] = {
    // F.2.1 / F.2.2 CBC-AES128
    {128, "2b7e151628aed2a6abf7158809cf4f3c",
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
    // F.2.5 / F.2.6 CBC-AES256
    {256, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
};

// Brings an object to the point where it can encrypt and decrypt. A failed ASSERT leaves only this
// helper; the calling test goes on and will report further failures.
void SetUpAes(Crypt2& c, const AesCase& k, int padding)
{
    ASSERT_TRUE(c.SetCipherAlgorithm(u"aes"));
    ASSERT_TRUE(c.SetCipherMode(u"cbc"));
    ASSERT_TRUE(c.SetKeyLength(k.bits));
    ASSERT_TRUE(c.SetPaddingScheme(padding));
    // This call has no result to check here. A key that does not fit the key length shows up at
    // the next encryption, as the test of bad input relies on.
    c.SetSecretKey(Hex(k.key));
    ASSERT_TRUE(c.SetIv(Hex(kSp80038aIv)));
}

} // namespace

TEST(Crypt2, AesCbcMatchesSp80038a)
{
    for (const AesCase& k : kAesCases) {
        SCOPED_TRACE(k.bits);
        Crypt2 c;
        // The vectors are four whole blocks, so without padding 64 bytes go in and 64 come out.
        // PKCS #7 would add a fifth block and the comparison would fail.
        SetUpAes(c, k, Crypt2::kPaddingNone);
        EXPECT_EQ(c.EncryptBytes(Hex(kSp80038aPlain)).toHex(), k.cipher);
        EXPECT_TRUE(c.LastSucceeded());
        // The same object decrypts right after it encrypted, which works only if the first call
        // left the configured IV as it was.
        EXPECT_EQ(ToBytes(c.DecryptBytes(Hex(k.cipher))).toHex(), kSp80038aPlain);
        EXPECT_TRUE(c.LastSucceeded());

        // The same through encoded texts, as the key-data code drives it.
        ASSERT_TRUE(c.SetEncoding(u"hex"));
        ASSERT_TRUE(c.SetEncodedKey(QString::fromLatin1(k.key), u"hex"));
        // The different spelling is deliberate: names of encodings are accepted in upper and lower
        // case.
        ASSERT_TRUE(c.SetEncodedIv(QString::fromLatin1(kSp80038aIv), u"HEX"));
        // Hex output is in capitals while the table is in lowercase, hence toUpper; the hex given
        // as input may be lowercase.
        EXPECT_EQ(c.EncryptEncoded(QString::fromLatin1(kSp80038aPlain)),
                  QString::fromLatin1(k.cipher).toUpper());
        EXPECT_EQ(ToQ(c.DecryptEncoded(QString::fromLatin1(k.cipher))),
                  QString::fromLatin1(kSp80038aPlain).toUpper());
    }
}

TEST(Crypt2, Pkcs7PaddingIsTheDefaultAndIsChecked)
{
    Crypt2 c;
    SetUpAes(c, kAesCases[0], Crypt2::kPaddingPkcs7);
    // The first of the four plaintext blocks, exactly 16 bytes.
    const QByteArray block = Hex(kSp80038aPlain).left(16);
    const QByteArray cipher = c.EncryptBytes(block);
    ASSERT_EQ(cipher.size(), 32); // a whole block of padding follows a whole block
    // A CBC block depends only on the key, the IV and the blocks up to it, so the first 16 bytes
    // equal the unpadded vector. The 32 on the right counts hex digits.
    EXPECT_EQ(cipher.left(16).toHex(), QByteArray(kAesCases[0].cipher).left(32));
    EXPECT_EQ(ToBytes(c.DecryptBytes(cipher)), block);

    // A block that decrypts to a last byte of 0 has no valid padding.
    Crypt2 raw;
    // Uses the same key and IV as the first object, so that one can decrypt the block and only the
    // padding is wrong.
    SetUpAes(raw, kAesCases[0], Crypt2::kPaddingNone);
    // The last byte of valid PKCS #7 padding is between 1 and 16, so a block of zeros cannot pass.
    const QByteArray badPadding = raw.EncryptBytes(QByteArray(16, '\0'));
    EXPECT_TRUE(c.DecryptBytes(badPadding).empty());
    EXPECT_FALSE(c.LastSucceeded());
    // The failure flag clears on the next call that works.
    EXPECT_EQ(ToBytes(c.DecryptBytes(cipher)), block);
    EXPECT_TRUE(c.LastSucceeded());
}

TEST(Crypt2, HashesMatchFips1804)
{
    // Message and digest for each hash. The row with the empty message makes sure that empty input
    // yields a real digest and is not treated as a failure.
    struct Case
    {
        const char* alg;
        const char* msg;
        const char* digest;
    } cases[] = {
        {"sha1", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"sha1", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"sha256", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"sha256", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"sha256", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"sha512", "abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
         "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {"sha512",
         "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmno"
         "pqrstnopqrstu",
         "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
         "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.alg) + " " + k.msg);
        Crypt2 c;
        ASSERT_TRUE(c.SetHashAlgorithm(QString::fromLatin1(k.alg)));
        EXPECT_EQ(ToBytes(c.HashBytes(QByteArray(k.msg))).toHex(), k.digest);
        ASSERT_TRUE(c.SetEncoding(u"hex"));
        // The text form goes through the character set first. The messages are plain ASCII, so the
        // digest matches as long as the default set gives one byte for each character.
        EXPECT_EQ(c.HashTextEncoded(QString::fromLatin1(k.msg)), QString::fromLatin1(k.digest).toUpper());
        ASSERT_TRUE(c.SetEncoding(u"base64"));
        // The Base64 is made from the 20, 32 or 64 digest bytes, not from their hex text.
        EXPECT_EQ(c.HashBytesEncoded(QByteArray(k.msg)), QString::fromLatin1(Hex(k.digest).toBase64()));
    }
}

TEST(Crypt2, HmacMatchesRfc4231AndRfc2202)
{
    // The repeated-byte keys are built by length because they are not readable text.
    const QByteArray key1(20, '\x0b');
    // At 131 bytes this is longer than the block of SHA-256 (64) and of SHA-512 (128), so HMAC has
    // to hash the key first under either of them.
    const QByteArray key6(131, '\xaa');
    struct Case
    {
        const char* alg;
        QByteArray key;
        const char* msg;
        const char* mac;
    } cases[] = {
        // RFC 4231 cases 1, 2 and 6 (a key longer than the block)
        {"sha256", key1, "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"sha256", "Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"sha256", key6, "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"sha512", key1, "Hi There",
         "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cde"
         "daa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
        {"sha512", "Jefe", "what do ya want for nothing?",
         "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
         "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
        {"sha512", key6, "Test Using Larger Than Block-Size Key - Hash Key First",
         "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f352"
         "6b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"},
        // RFC 2202 cases 1 and 2
        {"sha1", key1, "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"sha1", "Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.alg) + " " + k.msg);
        Crypt2 c;
        ASSERT_TRUE(c.SetHashAlgorithm(QString::fromLatin1(k.alg)));
        c.SetHmacKey(k.key);
        EXPECT_EQ(ToBytes(c.HmacBytes(QByteArray(k.msg))).toHex(), k.mac);
        ASSERT_TRUE(c.SetEncoding(u"hex"));
        EXPECT_EQ(c.HmacTextEncoded(QString::fromLatin1(k.msg)), QString::fromLatin1(k.mac).toUpper());
    }
    // One object through every case, as listed and then key by key (the same key under each
    // hash): the key and hash it keeps prepared never stand in for the ones just set.
    std::vector<Case> byKey(std::begin(cases), std::end(cases));
    // The stable sort keeps the table order among equal keys. "Jefe" thus runs under sha256,
    // sha512 and sha1 in a row, where only the hash changes and a key prepared for the previous
    // hash would give a wrong result.
    std::stable_sort(byKey.begin(), byKey.end(), [](const Case& a, const Case& b) { return a.key < b.key; });
    Crypt2 shared;
    for (const auto& order : {std::vector<Case>(std::begin(cases), std::end(cases)), byKey})
        for (const Case& k : order) {
            SCOPED_TRACE(std::string("shared ") + k.alg + " " + k.msg);
            ASSERT_TRUE(shared.SetHashAlgorithm(QString::fromLatin1(k.alg)));
            shared.SetHmacKey(k.key);
            EXPECT_EQ(ToBytes(shared.HmacBytes(QByteArray(k.msg))).toHex(), k.mac);
            // The repeated call shows that computing one HMAC leaves the prepared key fit for the
            // next.
            EXPECT_EQ(ToBytes(shared.HmacBytes(QByteArray(k.msg))).toHex(), k.mac);
        }
    // A text key goes through the character set, and replaces the bytes key set before.
    Crypt2& c = shared;
    // The loop above ended with sha512 and the 131-byte key, so both the hash and the key have to
    // be replaced for the value below to come out.
    ASSERT_TRUE(c.SetHashAlgorithm(u"sha256"));
    ASSERT_TRUE(c.SetEncoding(u"hex"));
    ASSERT_TRUE(c.SetHmacKeyText(u"Jefe"));
    EXPECT_EQ(c.HmacBytesEncoded("what do ya want for nothing?"),
              QStringLiteral("5BDCC146BF60754E6A042426089575C75A003F089D2739839DEC58B964EC3843"));
}

TEST(Crypt2, Pbkdf2Sha1MatchesRfc6070)
{
    // The passwords and salts with a zero byte are built with explicit lengths, 9 and 5, since the
    // text would otherwise end at that byte.
    struct Case
    {
        QString password;
        QByteArray salt;
        int iterations;
        const char* key;
    } cases[] = {
        {"password", "salt", 1, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {"password", "salt", 2, "ea600e44311f192490414fa62d3027f05da0c066"},
        {"password", "salt", 4096, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {QString::fromLatin1("pass\0word", 9), QByteArray("sa\0lt", 5), 4096,
         "56fa6aa75548099dcc37d7f03425e0c3"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.iterations);
        Crypt2 c;
        // Each hex digit is 4 bits, so the expected key sets the length asked for. 40 digits give
        // 160 bits, one SHA-1 output; 50 digits give 200 bits, which needs a second output block;
        // 32 digits give 128 bits, a shortened one.
        const int bits = int(std::strlen(k.key)) * 4;
        // The salt is handed over in the same encoding as the result, here hex.
        const TCryptText key = c.Pbkdf2(k.password, u"ansi", u"sha1", QString::fromLatin1(k.salt.toHex()),
                                        k.iterations, bits, u"hex");
        EXPECT_TRUE(c.LastSucceeded());
        EXPECT_EQ(ToQ(key), QString::fromLatin1(k.key).toUpper());
    }
}

TEST(Crypt2, Pbkdf2Sha512MatchesPythonHashlib)
{
    struct Case
    {
        QString password;
        const char* charset;
        // The Python codec that must give the same bytes as the charset beside it: "ansi" goes
        // with cp1252 and "unicode" with utf-16-le.
        const char* pyEncoding;
        QByteArray salt;
        int iterations;
        // Crypt2 takes the key length in bits and hashlib takes bytes, so values have to be
        // multiples of 8. The rows reach from 8 bits, a single byte, to 512, a whole SHA-512
        // output.
        int bits;
    } cases[] = {
        {"password", "utf-8", "utf-8", "salt", 1, 512},
        {"correct horse battery staple", "utf-8", "utf-8", Hex("0011223344556677"), 40000, 512},
        {QString::fromUtf8("p\u00e4ssw\u00f6rd \u20ac\U0001F511"), "utf-8", "utf-8", "NaCl", 1000, 384},
        {QString::fromUtf8("caf\u00e9 \u20ac"), "ansi", "cp1252", "pepper", 2048, 256},
        {"", "unicode", "utf-16-le", "s", 3, 8},
    };
    // The cases travel as JSON on standard input, which keeps the non-ASCII passwords out of the
    // script text. The salts go as hex because a JSON string cannot carry raw bytes.
    QJsonArray input;
    for (const Case& k : cases)
        input.append(QJsonObject{{"p", k.password},
                                 {"e", k.pyEncoding},
                                 {"s", QString::fromLatin1(k.salt.toHex())},
                                 {"i", k.iterations},
                                 {"n", k.bits / 8}});
    const QString script = QStringLiteral("import hashlib, json, sys\n"
                                          "for c in json.load(sys.stdin):\n"
                                          "    print(hashlib.pbkdf2_hmac('sha512', c['p'].encode(c['e']), "
                                          "bytes.fromhex(c['s']), c['i'], c['n']).hex())\n");
    QByteArray out, err;
    ASSERT_EQ(test::RunPython({"-c", script}, QJsonDocument(input).toJson(), &out, &err), 0)
        << err.constData();
    const QList<QByteArray> expected = out.trimmed().split('\n');
    // The script prints one line for each case in the same order. The count is checked first
    // because the loop below uses the index for both lists.
    ASSERT_EQ(expected.size(), qsizetype(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& k = cases[i];
        SCOPED_TRACE(k.password.toStdString());
        Crypt2 c;
        // The upper case of the hash name is part of the test, and the salt is in Base64 because
        // that is the encoding named at the end of the call.
        const TCryptText key =
            c.Pbkdf2(k.password, QString::fromLatin1(k.charset), u"SHA512",
                     QString::fromLatin1(k.salt.toBase64()), k.iterations, k.bits, u"base64");
        EXPECT_TRUE(c.LastSucceeded());
        // Decoded and written as hex again, so both sides are compared in the lowercase form that
        // Python prints.
        EXPECT_EQ(QByteArray::fromBase64(ToQ(key).toLatin1()).toHex(), expected[qsizetype(i)]);
    }
}

TEST(Crypt2, CharsetsGiveTheirBytes)
{
    // The last row lies outside the 16-bit range and is the surrogate pair D83D DE00.
    // Little-endian that is 3D D8 00 DE, and the ANSI form has one question mark (3F) for each
    // half.
    struct Case
    {
        QString text;
        const char* ansi;
        const char* unicode;
        const char* utf8;
    } cases[] = {
        {QStringLiteral("A"), "41", "4100", "41"},
        {QString::fromUtf8("\u00e9"), "E9", "E900", "C3A9"},
        {QString::fromUtf8("\u20ac"), "80", "AC20", "E282AC"},
        {QString::fromUtf8("\U0001F600"), "3F3F", "3DD800DE", "F09F9880"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text.toStdString());
        Crypt2 c;
        EXPECT_EQ(ToQ(c.EncodeText(k.text, u"ansi", u"hex")), QString::fromLatin1(k.ansi));
        EXPECT_EQ(ToQ(c.EncodeText(k.text, u"Unicode", u"hex")), QString::fromLatin1(k.unicode));
        EXPECT_EQ(ToQ(c.EncodeText(k.text, u"utf-8", u"hex")), QString::fromLatin1(k.utf8));
    }

    // Decryption turns bytes back into text by the character set.
    Crypt2 c;
    // Padding is needed because the encoded text is not a whole number of blocks: "Café €" is 6
    // bytes in ANSI, 12 in UTF-16 and 9 in UTF-8.
    SetUpAes(c, kAesCases[1], Crypt2::kPaddingPkcs7);
    for (const char* charset : {"ansi", "unicode", "utf-8"}) {
        SCOPED_TRACE(charset);
        ASSERT_TRUE(c.SetCharset(QString::fromLatin1(charset)));
        EXPECT_EQ(c.Charset(), QString::fromLatin1(charset));
        // Each of these characters exists in Windows-1252, so the trip through "ansi" loses
        // nothing. A character outside it would come back as a question mark.
        const QString text = QString::fromUtf8("Caf\u00e9 \u20ac");
        EXPECT_EQ(ToQ(c.DecryptToText(c.EncryptText(text))), text);
    }
}

TEST(Crypt2, PasswordToKeyFollowsTheKeyLength)
{
    Crypt2 c;
    // The key length is set before the call because it decides how many bytes the password is
    // turned into.
    ASSERT_TRUE(c.SetKeyLength(128));
    const TCryptBytes k128 = c.SecretKeyFromPassword(u"key text");
    ASSERT_TRUE(c.SetKeyLength(256));
    const TCryptBytes k256 = c.SecretKeyFromPassword(u"key text");
    ASSERT_EQ(k128.size(), 16u);
    ASSERT_EQ(k256.size(), 32u);
    // The shorter key is the start of the longer one: both are cut from the same digest, at 16 and
    // at 32 bytes.
    EXPECT_EQ(k128.view(), k256.view().first(16));
    // SHA-256 over the UTF-16LE text, whatever the character set.
    ASSERT_TRUE(c.SetCharset(u"ansi"));
    ASSERT_TRUE(c.SetHashAlgorithm(u"sha256"));
    // The eight characters take 16 bytes in UTF-16. The size is given because every second byte is
    // zero and would end the literal early.
    EXPECT_EQ(ToBytes(k256), ToBytes(c.HashBytes(QByteArray("k\0e\0y\0 \0t\0e\0x\0t\0", 16))));
}

TEST(Crypt2, BadInputFailsWithAnEmptyResult)
{
    // One whole block, which is valid input under either padding, so the rows using it fail
    // because of the setting they change.
    const QByteArray block(16, 'x');
    // Some rows turn on a detail of the encoding. In "AB==" the second character leaves the bits
    // 0001 over, which strict Base64 requires to be zero, and a hex text of 63 digits ends in the
    // middle of a byte.
    struct Case
    {
        const char* name;
        // Where a row sets a bad value first, the setter must return false and the next call must
        // come back empty too: after a refused setting the object does not go on with the former
        // one. The failing call has to be the last in each function, as LastSucceeded is read
        // after it.
        std::function<bool(Crypt2&)> emptyResult; // runs the failing call
    } cases[] = {
        {"partial block without padding",
         [&](Crypt2& c) {
             return c.SetPaddingScheme(Crypt2::kPaddingNone) && c.EncryptBytes(QByteArray(15, 'x')).isEmpty();
         }},
        {"cipher of a partial block", [&](Crypt2& c) { return c.DecryptBytes(QByteArray(17, 'x')).empty(); }},
        {"IV of 8 bytes",
         [&](Crypt2& c) { return !c.SetIv(QByteArray(8, 0)) && c.EncryptBytes(block).isEmpty(); }},
        {"key shorter than the key length",
         [&](Crypt2& c) {
             // Replaces the 32-byte key set by the loop below with one of 16 bytes, while the key
             // length stays at its default.
             c.SetSecretKey(QByteArray(16, 1));
             return c.EncryptBytes(block).isEmpty();
         }},
        {"key length 192",
         [&](Crypt2& c) { return !c.SetKeyLength(192) && c.EncryptBytes(block).isEmpty(); }},
        {"mode ecb", [&](Crypt2& c) { return !c.SetCipherMode(u"ecb") && c.EncryptBytes(block).isEmpty(); }},
        {"algorithm des",
         [&](Crypt2& c) { return !c.SetCipherAlgorithm(u"des") && c.EncryptBytes(block).isEmpty(); }},
        {"padding scheme 1",
         [&](Crypt2& c) { return !c.SetPaddingScheme(1) && c.EncryptBytes(block).isEmpty(); }},
        {"odd UTF-16 plain text",
         [&](Crypt2& c) {
             // Three bytes encrypt without trouble; the failure comes when the decrypted bytes do
             // not divide into 2-byte units.
             return c.SetCharset(u"unicode") && c.DecryptToText(c.EncryptBytes("abc")).empty();
         }},
        {"malformed UTF-8 plain text",
         [&](Crypt2& c) {
             // C3 opens a two-byte sequence, but the bracket after it (28) is not a continuation
             // byte.
             return c.SetCharset(u"utf-8") && c.DecryptToText(c.EncryptBytes("\xC3(")).empty();
         }},
        {"unknown hash",
         [&](Crypt2& c) { return !c.SetHashAlgorithm(u"md5") && c.HashBytes("abc").empty(); }},
        {"HMAC without a key", [&](Crypt2& c) { return c.HmacBytes("abc").empty(); }},
        {"key hex with a stray digit",
         [&](Crypt2& c) { return !c.SetEncodedKey(QString(63, 'a') + "g", u"hex"); }},
        {"key hex of odd length", [&](Crypt2& c) { return !c.SetEncodedKey(QString(63, 'a'), u"hex"); }},
        {"base64 with bits left over", [&](Crypt2& c) { return c.DecryptEncoded(u"AB==").empty(); }},
        {"base64 without padding",
         [&](Crypt2& c) { return c.DecryptEncoded(u"AAAAAAAAAAAAAAAAAAAAAA").empty(); }},
        {"base64 with a blank", [&](Crypt2& c) { return c.DecryptEncoded(u"AAAA AAA").empty(); }},
        {"unknown encoding",
         [&](Crypt2& c) { return !c.SetEncoding(u"base32") && c.HashBytesEncoded("a").isEmpty(); }},
        {"unknown charset", [&](Crypt2& c) { return c.EncodeText(u"a", u"latin9", u"hex").empty(); }},
        {"PBKDF2 with 0 iterations",
         [&](Crypt2& c) { return c.Pbkdf2(u"p", u"ansi", u"sha1", u"00", 0, 160, u"hex").empty(); }},
        {"PBKDF2 with 7 bits",
         [&](Crypt2& c) { return c.Pbkdf2(u"p", u"ansi", u"sha1", u"00", 1, 7, u"hex").empty(); }},
        {"PBKDF2 with a bad salt",
         [&](Crypt2& c) { return c.Pbkdf2(u"p", u"ansi", u"sha1", u"0", 1, 160, u"hex").empty(); }},
        {"PBKDF2 with an unknown hash",
         [&](Crypt2& c) { return c.Pbkdf2(u"p", u"ansi", u"md5", u"00", 1, 128, u"hex").empty(); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Crypt2 c;
        // Every row starts with a usable 32-byte key, so that none fails merely because the key is
        // missing. It is not an HMAC key, which the row without one depends on.
        c.SetSecretKey(QByteArray(32, 7));
        EXPECT_TRUE(k.emptyResult(c));
        // An empty result alone could also be a valid answer to empty input, so the flag must
        // report the failure as well.
        EXPECT_FALSE(c.LastSucceeded());
    }
}

namespace lm {
namespace {

TEST(Crypt2, Pbkdf2BytesMatchesTheEncodedForm)
{
    Crypt2 c;
    // Takes the password and salt as raw bytes and the key length in bytes. The encoded form below
    // gets the same password as text in UTF-8, the salt "NaCl" as hex 4E 61 43 6C, and the length
    // as 64 * 8 = 512 bits.
    const TCryptBytes raw = c.Pbkdf2Bytes("p\xC3\xA4ss", "NaCl", u"sha512", 1000, 64);
    ASSERT_TRUE(c.LastSucceeded());
    const TCryptText hex =
        c.Pbkdf2(QString::fromUtf8("p\xC3\xA4ss"), u"utf-8", u"sha512", u"4E61436C", 1000, 512, u"hex");
    EXPECT_EQ(raw.view().toByteArray().toHex().toUpper(),
              QString(reinterpret_cast<const QChar*>(hex.data()), qsizetype(hex.size())).toLatin1());
    // The bytes form keeps the same limits as the encoded one: zero iterations and an unknown hash
    // each give an empty key.
    EXPECT_TRUE(c.Pbkdf2Bytes("p", "s", u"sha512", 0, 64).empty());
    EXPECT_FALSE(c.LastSucceeded());
    EXPECT_TRUE(c.Pbkdf2Bytes("p", "s", u"md4", 1, 64).empty());
}

} // namespace
} // namespace lm
