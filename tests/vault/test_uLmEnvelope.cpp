/*
 * Checks sealed envelopes, wrapped item keys and item MACs: what is sealed must open again with
 * its own key pair, and what was changed or meets another pair must be refused. Sealed and Open go
 * through the functions under test, while Padded decrypts the cipher text directly so that the
 * padding can be seen. The offsets used follow one layout: 8 bytes of magic, 8 of length, 16 of
 * IV, the cipher text, then a 32-byte MAC. Expected item MACs come from a Python process, so they
 * do not depend on the code being tested.
 */
#include "vault/uLmEnvelope.h"

#include "LmVaultFixture.h"
#include "foundation/uBase64.h"
#include "foundation/uChilkat.h"
#include "foundation/uJSONParser.h"

#include <gtest/gtest.h>

namespace lm {
namespace {

class LmEnvelope : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The refusal tests open with m_other what was sealed with m_key, so they count on the two
        // pairs being different.
        NewKeyPair(m_key);
        NewKeyPair(m_other);
    }

    QByteArray Sealed(QByteArrayView plain, TLmPadding padding = TLmPadding::Printable)
    {
        return SealEnvelopeBytes(*m_crypt, 256, plain, padding, m_key);
    }

    ISecureStringA Open(QByteArrayView raw) { return DecryptEnvelopeBytes(*m_crypt, 256, raw, m_key); }

    // The padded plain text of an envelope, decrypted without looking at the MAC.
    QByteArray Padded(const QByteArray& raw)
    {
        // No padding scheme, so that the decryptor hands back the padding bytes along with the
        // text. The checks are EXPECT because ASSERT needs a function returning void. The settings
        // stay on the shared m_crypt after this call.
        EXPECT_TRUE(m_crypt->SetPaddingScheme(Crypt2::kPaddingNone));
        EXPECT_TRUE(m_crypt->SetKeyLength(256));
        m_crypt->SetSecretKey(m_key.EncryptionKey());
        EXPECT_TRUE(m_crypt->SetIv(raw.mid(16, 16)));
        // The 64 bytes taken off are the 32-byte header and the 32-byte MAC; an 80-byte envelope
        // leaves the 16 bytes at 32 to 47.
        return m_crypt->DecryptBytes(raw.mid(32, raw.size() - 64)).view().toByteArray();
    }

    ICrypt2 m_crypt = CreateChilkatCrypt();
    TLmKeyPair m_key;
    TLmKeyPair m_other;
};

TEST_F(LmEnvelope, SizeFollowsThePlainLength)
{
    // The size is 64 plus the text rounded up to the next multiple of 16, and an exact multiple
    // gains a whole block: 15 gives 64 + 16 = 80, 16 gives 64 + 32 = 96.
    const std::pair<int, int> cases[] = {{0, 80}, {1, 80}, {15, 80}, {16, 96}, {17, 96}, {32, 112}};
    for (const auto& [length, size] : cases) {
        const QByteArray raw = Sealed(QByteArray(length, 'p'));
        EXPECT_EQ(raw.size(), size) << length;
        EXPECT_TRUE(raw.startsWith("lmdata01"));
        EXPECT_EQ(quint8(raw[8]), length);
    }
}

TEST_F(LmEnvelope, RoundTripsInBothPaddings)
{
    for (int length : {1, 5, 15, 16, 17, 100}) {
        const QByteArray plain(length, 'x');
        for (TLmPadding padding : {TLmPadding::Printable, TLmPadding::Zero}) {
            const QByteArray raw = Sealed(plain, padding);
            const ISecureStringA opened = Open(raw);
            ASSERT_TRUE(opened) << length;
            EXPECT_EQ(opened->Text().view(), plain);
            const QByteArray padded = Padded(raw);
            // The padding stands in front of the text, so it is what remains on the left once the
            // plain length is taken off. For 5 characters that is 16 - 5 = 11 bytes, for 16 it is
            // a full block.
            const QByteArray pad = padded.left(padded.size() - length);
            EXPECT_EQ(pad.size(), 16 - length % 16);
            if (padding == TLmPadding::Zero)
                EXPECT_EQ(pad, QByteArray(pad.size(), '\0')) << length;
            else if (length % 16 != 0) {
                for (char c : pad)
                    EXPECT_TRUE(c >= 32 && c <= 126) << length;
            }
        }
    }
}

TEST_F(LmEnvelope, EveryChangedByteIsRefused)
{
    // Sixteen characters pad to two blocks, so the cipher text covers bytes 32 to 63 and the MAC
    // bytes 64 to 95. The offsets below are the first and last byte of the magic, length and IV,
    // both ends of each cipher block, and the end of the MAC.
    const QByteArray raw = Sealed("some secret text");
    ASSERT_TRUE(Open(raw));
    // Magic, length, IV, cipher text, MAC.
    for (int at : {0, 7, 8, 15, 16, 31, 32, 47, 48, 63, int(raw.size()) - 1}) {
        QByteArray damaged = raw;
        damaged[at] = char(damaged[at] ^ 0x01);
        EXPECT_FALSE(Open(damaged)) << at;
    }
    EXPECT_FALSE(Open(raw.left(raw.size() - 1)));
    // 31 bytes are too few even for the header, so there is no cipher text or MAC to look at.
    EXPECT_FALSE(Open(raw.left(31)));
    EXPECT_FALSE(DecryptEnvelopeBytes(*m_crypt, 256, raw, m_other));
}

TEST_F(LmEnvelope, AnEmptyPlainTextRoundTripsAndStaysSealed)
{
    for (TLmPadding padding : {TLmPadding::Printable, TLmPadding::Zero}) {
        const QByteArray raw = Sealed({}, padding);
        EXPECT_EQ(raw.size(), 80);
        const ISecureStringA opened = Open(raw);
        ASSERT_TRUE(opened);
        EXPECT_TRUE(opened->Text().isEmpty());
        EXPECT_FALSE(DecryptEnvelopeBytes(*m_crypt, 256, raw, m_other));
        QByteArray damaged = raw;
        // Byte 40 lies in the only cipher block, which holds nothing but padding here; a change
        // there must be refused all the same.
        damaged[40] = char(damaged[40] ^ 0x01);
        EXPECT_FALSE(Open(damaged));
    }
    // Through the stored base64 form, as the vault's readers open it.
    const QByteArray sealed = SealEnvelope(*m_crypt, 256, {}, m_key);
    // Filled beforehand to show that success clears the old contents. An empty result alone cannot
    // tell success from failure, so callers need the returned bool.
    QByteArray plain = "left over";
    EXPECT_TRUE(DecryptEnvelope(*m_crypt, 256, sealed, m_key, plain));
    EXPECT_TRUE(plain.isEmpty());
    EXPECT_FALSE(DecryptEnvelope(*m_crypt, 256, sealed, m_other, plain));
}

TEST_F(LmEnvelope, AHeaderWithoutItsMagicIsRefusedEvenUnderAGoodMac)
{
    // EncryptEnvelope gives the header and cipher text without a MAC, which lets the test alter
    // the body first and then put a valid MAC on it.
    QByteArray body = EncryptEnvelope(*m_crypt, 256, "abc", TLmPadding::Zero, m_key);
    // One body has the wrong magic; the other has the right magic but ends 4 bytes into the IV.
    // The MAC matches both, so the refusal has to come from the check of the header.
    for (const QByteArray& bad : {"lmdata02" + body.mid(8), body.left(20)}) {
        const QByteArray raw = AppendHmac(*m_crypt, bad, m_key.MacKey());
        EXPECT_FALSE(Open(raw)) << bad.size();
    }
}

TEST_F(LmEnvelope, StatedLengthBeyondTheTextGivesItWhole)
{
    QByteArray body = EncryptEnvelope(*m_crypt, 256, "abc", TLmPadding::Zero, m_key);
    // The text is 3 bytes behind 13 bytes of padding, 16 in all, and the header now claims 100.
    // The length is changed before the MAC is made, so the envelope still passes authentication
    // and the whole 16 bytes come back.
    body[8] = char(100);
    const ISecureStringA opened = Open(AppendHmac(*m_crypt, body, m_key.MacKey()));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->Text().view(), QByteArray(13, '\0') + "abc");
}

TEST_F(LmEnvelope, EmbeddedEnvelopeIsFoundAfterOtherBytes)
{
    const QByteArray raw = Sealed("inside");
    EXPECT_EQ(DecryptEmbeddedEnvelope(Base64Encode("garbage before" + raw), m_key)->Text().view(), "inside");
    // Without the magic the result is an empty string object, not null, so it can be dereferenced
    // directly.
    EXPECT_TRUE(DecryptEmbeddedEnvelope(Base64Encode("no magic here at all, none"), m_key)->Text().isEmpty());
}

TEST_F(LmEnvelope, ItemKeysWrapAndOpenOnlyWithTheirMaster)
{
    TLmKeyPair item;
    NewKeyPair(item);
    const QByteArray k = WrapItemKey(*m_crypt, item, m_key);
    // 16 bytes of IV, 64 of keys and 32 of MAC make 112 bytes, which base64 turns into 38 groups
    // of 4 characters.
    EXPECT_EQ(k.size(), 152);
    TLmKeyPair opened;
    ASSERT_TRUE(DecryptItemKey(*m_crypt, k, m_key, opened));
    EXPECT_EQ(opened.Bytes(), item.Bytes());
    EXPECT_FALSE(DecryptItemKey(*m_crypt, k, m_other, opened));
    // The pair was filled by the successful call above; a failed one must leave no old key in it.
    EXPECT_TRUE(opened.IsEncryptionKeyZero());

    // IV, two cipher blocks and a valid MAC: the pair inside is not 64 bytes.
    const QByteArray raw = Base64Decode(k);
    const QByteArray shortKey = Base64Encode(AppendHmac(*m_crypt, raw.left(48), m_key.MacKey()));
    EXPECT_FALSE(DecryptItemKey(*m_crypt, shortKey, m_key, opened));
}

TEST_F(LmEnvelope, ItemMacCoversSortedPlainMembers)
{
    // Python takes the pair as hex and uses bytes 32 onwards, the MAC half.
    const QByteArray hex = QByteArray(m_key.Bytes().toByteArray()).toHex();
    QByteArray expected;
    ASSERT_EQ(
        test::RunPython({QStringLiteral("-c"),
                         QStringLiteral("import hmac,hashlib,base64,sys;k=bytes.fromhex(sys.argv[1])[32:];"
                                        "print(base64.b64encode(hmac.new(k,b'created5trashed1uuidA',"
                                        "hashlib.sha256).digest()).decode())"),
                         QString::fromLatin1(hex)},
                        {}, &expected),
        0);
    // Both records must give the MAC of "created5trashed1uuidA": names in sorted order, each
    // followed by its value, with true written as 1. The stored HMAC member is left out, whatever
    // its letter case.
    for (const char* text : {R"({"uuid":"A","trashed":true,"created":5})",
                             R"({"created":5,"HMAC":"old","uuid":"A","trashed":true})"}) {
        auto record = ParseJSONObject(text);
        EXPECT_EQ(ComputeItemHmac(*m_crypt, record.get(), m_key), expected.trimmed()) << text;
    }
    // Only the order of the top-level members differs, so sorting has to make the two MACs equal.
    auto nested = ParseJSONObject(R"({"b":{"x":[1,null]},"a":false,"c":"\u00e9"})");
    auto reordered = ParseJSONObject(R"({"c":"\u00e9","a":false,"b":{"x":[1,null]}})");
    EXPECT_EQ(ComputeItemHmac(*m_crypt, nested.get(), m_key),
              ComputeItemHmac(*m_crypt, reordered.get(), m_key));
}

// The MAC input of a nested value is compact JSON whose strings escape only their double
// quotes: the inputs below are worked out from that rule, and python's hmac gives the MACs.
TEST_F(LmEnvelope, ItemMacOfNestedValuesEscapesOnlyQuotes)
{
    struct Case
    {
        const char* record;
        QByteArray input;
    };
    // Each input is the exact byte sequence expected for its record. Numbers keep their spelling,
    // as in 1.50 and 1E2, and a nested boolean is written as a word while a top-level false
    // becomes 0.
    const Case cases[] = {
        {R"({"a":{"p":"x\\y"}})", QByteArray("a{\"p\":\"x\\y\"}")},
        {R"({"a":["t\tb"]})", QByteArray("a[\"t\tb\"]")},
        {R"({"a":{"q":"say \"hi\""}})", QByteArray("a{\"q\":\"say \\\"hi\\\"\"}")},
        {R"({"a":{"\u00e9":"\u00e9\ud83d\ude00"}})",
         QByteArray("a{\"\xC3\xA9\":\"\xC3\xA9\xF0\x9F\x98\x80\"}")},
        {R"({"a":["\u0001/\r\n"]})", QByteArray("a[\"\x01/\r\n\"]")},
        {R"({"a":{"k\\":"v"}})", QByteArray("a{\"k\\\":\"v\"}")},
        {R"({"n":1.50,"m":-0.5e+10,"o":{"x":1E2,"y":[0,-1]}})",
         QByteArray("m-0.5e+10n1.50o{\"x\":1E2,\"y\":[0,-1]}")},
        {R"({"z":null,"y":[true,false,null],"x":{}})", QByteArray("x{}y[true,false,null]znull")},
        // Top-level strings are their bare contents, backslash and all.
        {R"({"s":"a\\b\t\"","t":false})", QByteArray("sa\\b\t\"t0")},
        // UTF-8 after an ASCII start, beside a plain ASCII string.
        {R"({"s":"ab\u00e9\ud83d\ude00","t":"plain"})", QByteArray("sab\xC3\xA9\xF0\x9F\x98\x80tplain")},
    };
    // One Python run serves all the cases: the key comes first, then one hex argument per input,
    // and it prints one MAC per line in the same order.
    QStringList args{QStringLiteral("-c"),
                     QStringLiteral("import hmac,hashlib,base64,sys;k=bytes.fromhex(sys.argv[1])[32:];"
                                    "[print(base64.b64encode(hmac.new(k,bytes.fromhex(h),hashlib.sha256)"
                                    ".digest()).decode()) for h in sys.argv[2:]]"),
                     QString::fromLatin1(QByteArray(m_key.Bytes().toByteArray()).toHex())};
    for (const Case& c : cases)
        args << QString::fromLatin1(c.input.toHex());
    QByteArray out;
    ASSERT_EQ(test::RunPython(args, {}, &out), 0);
    const QList<QByteArray> macs = out.trimmed().split('\n');
    ASSERT_EQ(macs.size(), qsizetype(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i) {
        auto record = ParseJSONObject(cases[i].record);
        ASSERT_TRUE(record) << cases[i].record;
        EXPECT_EQ(ComputeItemHmac(*m_crypt, record.get(), m_key), macs[qsizetype(i)].trimmed())
            << cases[i].record;
        // Storing the MAC in the record must not change what is computed over it, or the check
        // that follows would fail.
        SetJSONString(record.get(), "hmac", macs[qsizetype(i)].trimmed(), false);
        EXPECT_TRUE(VerifyItemHmac(*m_crypt, *record, m_key)) << cases[i].record;
    }
}

// Our earlier releases made the MAC over nested values as the writer writes them; those records
// still verify, while a MAC over anything else does not.
TEST_F(LmEnvelope, ItemMacOfOurEarlierNestedFormStillVerifies)
{
    const QByteArray hex = QByteArray(m_key.Bytes().toByteArray()).toHex();
    const auto mac = [&](const QByteArray& input) {
        QByteArray out;
        EXPECT_EQ(test::RunPython(
                      {QStringLiteral("-c"),
                       QStringLiteral("import hmac,hashlib,base64,sys;k=bytes.fromhex(sys.argv[1])[32:];"
                                      "print(base64.b64encode(hmac.new(k,bytes.fromhex(sys.argv[2]),"
                                      "hashlib.sha256).digest()).decode())"),
                       QString::fromLatin1(hex), QString::fromLatin1(input.toHex())},
                      {}, &out),
                  0);
        return out.trimmed();
    };
    // The value is x, a backslash, y, a tab and z. The first MAC is over the form with both
    // characters escaped, as the writer has it.
    auto record = ParseJSONObject(R"({"a":{"p":"x\\y\tz"}})");
    SetJSONString(record.get(), "hmac", mac("a{\"p\":\"x\\\\y\\tz\"}"), false);
    EXPECT_TRUE(VerifyItemHmac(*m_crypt, *record, m_key));
    // Here the backslash is doubled but the tab is left raw. That mixture is neither the present
    // form nor the earlier one, so it must fail.
    SetJSONString(record.get(), "hmac", mac("a{\"p\":\"x\\\\y\tz\"}"), false);
    EXPECT_FALSE(VerifyItemHmac(*m_crypt, *record, m_key));
}

TEST_F(LmEnvelope, PythonOpensOursAndWeOpenItsOwn)
{
    const QString hex = QString::fromLatin1(QByteArray(m_key.Bytes().toByteArray()).toHex());
    // 37 bytes of UTF-8, so the text runs over several cipher blocks and has bytes outside ASCII.
    const QByteArray plain = "caf\xC3\xA9 and more than one block of text";
    const QByteArray ours = SealEnvelope(*m_crypt, 256, plain, m_key);
    EXPECT_EQ(test::RunLmVaultScript({QStringLiteral("open"), hex}, ours), plain);
    const QByteArray theirs = test::RunLmVaultScript({QStringLiteral("seal"), hex}, plain).trimmed();
    QByteArray opened;
    ASSERT_TRUE(DecryptEnvelope(*m_crypt, 256, theirs, m_key, opened));
    EXPECT_EQ(opened, plain);
}

TEST_F(LmEnvelope, KeyPairsTakeExactly64Bytes)
{
    TLmKeyPair key;
    // One byte short must be refused with the pair left at zero, and a null string is refused in
    // the same way.
    EXPECT_FALSE(SecureStringToKeyPair(NewSecureStringA(QByteArrayView(QByteArray(63, 'a'))), key));
    EXPECT_TRUE(key.IsEncryptionKeyZero());
    EXPECT_FALSE(SecureStringToKeyPair(nullptr, key));
    // The first 32 bytes become the encryption key and the last 32 the MAC key; the different
    // letters would show a swap.
    ASSERT_TRUE(SecureStringToKeyPair(
        NewSecureStringA(QByteArrayView(QByteArray(32, 'a') + QByteArray(32, 'b'))), key));
    EXPECT_EQ(key.EncryptionKey(), QByteArray(32, 'a'));
    EXPECT_EQ(key.MacKey(), QByteArray(32, 'b'));
    EXPECT_EQ(Sha512OfSecureString(*m_crypt, NewSecureStringA(QByteArrayView("abc")))
                  ->Text()
                  .view()
                  .toByteArray()
                  .toHex()
                  .left(16),
              "ddaf35a193617aba");
}

} // namespace
} // namespace lm
