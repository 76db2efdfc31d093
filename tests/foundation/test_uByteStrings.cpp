/*
 * Checks the conversions between raw bytes, hex, base64 and decimal comma lists, and the passwords
 * and keys built on them. The parsers are strict: malformed input gives no value or a null secure
 * string, which is distinct from an empty result. Encodings are mostly confirmed by a second
 * route, such as a round trip or Qt's own functions. The password tests then show how an encoding
 * tag decides the way the same kind of text becomes bytes or a script literal.
 */
#include "foundation/uByteStrings.h"

#include "foundation/uBase64.h"
#include "foundation/uExceptions.h"
#include "foundation/uRandom.h"

#include <gtest/gtest.h>

using namespace lm;

namespace {

// Copies the secure text into a plain array for comparison. A null pointer becomes "<nil>", so a
// refusal cannot be mistaken for an empty text.
QByteArray Bytes(const ISecureStringA& s)
{
    return s ? s->Text().view().toByteArray() : QByteArray("<nil>");
}

ISecureStringA Secure(QByteArrayView s)
{
    return NewSecureStringA(s);
}

} // namespace

TEST(CommaBytes, ParsesDecimalItemsAndRejectsEverythingElse)
{
    struct Case
    {
        const char* list;
        const char* hex; // nullptr: rejected
    };
    // Blanks around an item and empty items are dropped, so "1,,2," gives 0102. A leading zero
    // does not mean octal: 052 is 52, or hex 34. Signs, inner blanks and values above 255 make the
    // whole list fail.
    const Case cases[] = {
        {"", ""},
        {"83,97,0", "536100"},
        {"0, 0, 0", "000000"},
        {" 7 ,\t255", "07FF"},
        {"1,,2,", "0102"},
        {"007,052", "0734"},
        {"256", nullptr},
        {"1,917,2", nullptr},
        {"99999999999999999999", nullptr},
        {"-1", nullptr},
        {"+1", nullptr},
        {"1.5", nullptr},
        {"12 3", nullptr},
        {"0x10", nullptr},
        {"1);alert(1", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        const auto hex = CommaBytesToHex(c.list);
        const auto raw = CommaBytesToRaw(c.list);
        const ISecureStringA secureHex = SecureCommaBytesToHex(Secure(c.list));
        // The three functions must agree on what they refuse, each in its own form of "no value".
        if (!c.hex) {
            EXPECT_FALSE(hex);
            EXPECT_FALSE(raw);
            EXPECT_EQ(secureHex, nullptr);
            continue;
        }
        ASSERT_TRUE(hex && raw);
        EXPECT_EQ(*hex, c.hex);
        EXPECT_EQ(raw->toHex().toUpper(), c.hex);
        EXPECT_EQ(Bytes(secureHex), c.hex);
    }
    // A null input counts as an empty list and gives an empty string, not a null pointer.
    EXPECT_EQ(Bytes(SecureCommaBytesToHex(nullptr)), "");
}

TEST(CommaBytes, RawAndHexRoundTripEveryByte)
{
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all += char(i);
    const QByteArray list = RawToCommaBytes(all);
    EXPECT_TRUE(list.startsWith("0,1,2,"));
    EXPECT_TRUE(list.endsWith(",254,255"));
    EXPECT_EQ(CommaBytesToRaw(list), all);
    EXPECT_EQ(HexToRaw(BytesToHex(all)), all);
    EXPECT_EQ(BytesToHex(all), all.toHex().toUpper());
    EXPECT_EQ(Bytes(SecureRawToCommaBytes(all)), list);
    EXPECT_EQ(RawToCommaBytes(""), "");
}

// The two range functions count differently. RawRangeToCommaBytes takes 1-based positions and
// includes the last, so 2 to 3 gives two items. CommaBytesRange starts at 0 and excludes the end,
// so 8 to 16 gives the eight items at 8 to 15.
TEST(CommaBytes, RangesCountItemsAndClipAtTheEnds)
{
    const QByteArray raw("\x01\x02\x03\x04", 4);
    EXPECT_EQ(RawRangeToCommaBytes(raw, 2, 3), "2,3");
    EXPECT_EQ(RawRangeToCommaBytes(raw, 0, 99), "1,2,3,4");
    EXPECT_EQ(RawRangeToCommaBytes(raw, 4, 4), "4");
    EXPECT_EQ(RawRangeToCommaBytes(raw, 3, 2), "");
    EXPECT_EQ(RawRangeToCommaBytes("", 1, 1), "");

    const QByteArray list = "83,97,108,116,101,100,95,95,1,2,3,4,5,6,7,8,200,201";
    EXPECT_EQ(CommaBytesRange(list, 8, 16), "1,2,3,4,5,6,7,8");
    EXPECT_EQ(DropCommaBytes(list, 16), "200,201");
    EXPECT_EQ(DropCommaBytes(list, 18), "");
    EXPECT_EQ(CommaBytesRange(list, 16, 99), "200,201");
    EXPECT_EQ(CommaBytesRange(list, 18, 20), "");
    // The empty item is not counted and the blank is removed, so positions 1 and 2 are the items 2
    // and 3.
    EXPECT_EQ(CommaBytesRange("1, 2,,3", 1, 3), "2,3");
}

TEST(HexBytes, PairsOfDigitsOfEitherCase)
{
    // Empty input is well formed and gives an empty array, whereas an odd digit count gives no
    // value.
    EXPECT_EQ(HexToRaw(""), QByteArray());
    EXPECT_EQ(HexToRaw("00fFa0"), QByteArray("\x00\xff\xa0", 3));
    EXPECT_FALSE(HexToRaw("abc"));
    EXPECT_FALSE(HexToRaw("0g"));
    EXPECT_FALSE(HexToRaw("0 "));
}

TEST(SaltedBase64, DecodesWholeBlocksAndCutsTheRest)
{
    // Sizes of 16, 32 and 48 bytes leave 1, 2 and 0 bytes in the last base64 group, so each kind
    // of padding occurs.
    for (int blocks = 1; blocks <= 6; ++blocks) {
        const TRandomKey payload = GetCryptoRandomBytes(16 * blocks);
        const QByteArray text = Base64Encode(payload.view());
        EXPECT_EQ(SaltedBase64ToBytes(text), payload.view().toByteArray());
        EXPECT_EQ(Base64ToCommaBytes(text), RawToCommaBytes(payload.view()));
    }
    // 47 bytes: the last 15 go, and nothing made of the padding is kept.
    const TRandomKey odd = GetCryptoRandomBytes(47);
    EXPECT_EQ(SaltedBase64ToBytes(Base64Encode(odd.view())), odd.view().first(32).toByteArray());
    // Five bytes make no whole block, so the result is empty but the text is not rejected.
    EXPECT_EQ(SaltedBase64ToBytes(Base64Encode("short")), QByteArray());
}

TEST(SaltedBase64, UnwrapsLineBreaksAndRejectsForeignCharacters)
{
    const TRandomKey payload = GetCryptoRandomBytes(96);
    const QByteArray text = Base64Encode(payload.view());
    const QByteArray expected = payload.view().toByteArray();

    auto wrapped = [&](QByteArrayView breakText, qsizetype width) {
        QByteArray out;
        for (qsizetype i = 0; i < text.size(); i += width) {
            out += text.mid(i, width);
            out += breakText;
        }
        return out;
    };
    // The first entry breaks lines with a backslash and the letter n, two ordinary characters, not
    // a newline. The width of 3 puts breaks inside the groups of four.
    const QByteArray unwrapped[] = {wrapped("\\n", 64), wrapped("\r\n", 64), wrapped("\n", 76),
                                    wrapped(" ", 3), "\t" + text + "\r\n"};
    for (const QByteArray& t : unwrapped) {
        SCOPED_TRACE(t.toStdString());
        EXPECT_EQ(SaltedBase64ToBytes(t), expected);
    }

    QByteArray urlSafe = Base64Encode(QByteArray(48, '\xFB')); // "+/v7" repeated
    urlSafe.replace('+', '-').replace('/', '_');
    QByteArray midPad = text;
    // Padding is allowed only at the end of the text.
    midPad[10] = '=';
    const QByteArray rejected[] = {
        text.left(text.size() - 1), // incomplete last group
        text + "\\t",               // another escape
        text.left(20) + "*" + text.mid(20),
        text.left(20) + "\\" + text.mid(20),
        midPad,
        urlSafe,
    };
    for (const QByteArray& t : rejected) {
        SCOPED_TRACE(t.toStdString());
        EXPECT_FALSE(SaltedBase64ToBytes(t));
        EXPECT_FALSE(Base64ToCommaBytes(t));
    }
}

TEST(KeyText, ByteCharactersRoundTripThroughTheirUtf8Base64)
{
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all += char(i);
    const ISecureStringA text = Base64OfByteChars(all);
    // Each byte stands for the character of the same number, which is then written as UTF-8. The
    // byte E9 becomes C3 A9 before the base64 step, so bytes from 80 up take two.
    EXPECT_EQ(Bytes(text), Base64Encode(QString::fromLatin1(all).toUtf8()));
    EXPECT_EQ(Bytes(ByteCharsOfBase64(text->Text().view())), all);
    // Printable keys, the only ones the program makes, are their own base64.
    EXPECT_EQ(Bytes(Base64OfByteChars("Key 0~")), Base64Encode("Key 0~"));
}

TEST(Password, ToBytesByEncoding)
{
    struct Case
    {
        quint8 encoding;
        QByteArray text;
        QByteArray bytes; // "<nil>": not well formed
    };
    // Base64 text is decoded and then read as UTF-8: C3 A9 is U+00E9 and shrinks to the single
    // byte E9. The number 7 is no known encoding and gives null.
    const Case cases[] = {
        {peRaw, QByteArray("ab\0\xff", 4), QByteArray("ab\0\xff", 4)},
        {peBase64, Base64Encode("\xC3\xA9"), "\xE9"},
        {peBase64, Base64Encode("\xFF\xFE"), "\xFF\xFE"},         // not UTF-8: unchanged
        {peBase64, Base64Encode("\xE2\x82\xAC"), "\xE2\x82\xAC"}, // beyond U+00FF: unchanged
        {peBase64, Base64Encode("plain"), "plain"},
        {peBase64, "no base64!", "<nil>"},
        {peCommaBytes, "83, 97,0", QByteArray("Sa\0", 3)},
        {peCommaBytes, "83,397", "<nil>"},
        {7, "x", "<nil>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(Bytes(MakePassword(Secure(c.text), c.encoding).ToBytes()), c.bytes);
    }
    try {
        MakePassword(Secure("00FF"), peHex).ToBytes();
        // Reached only if nothing was thrown; FAIL then ends the test.
        FAIL() << "hex passwords have no bytes";
    } catch (const ELockmere& e) {
        EXPECT_EQ(e.Message(), "TPassword.ToBytes does not support HEX encoding.");
    }
}

TEST(Password, ToJavaScriptGivesLiteralsOnlyForWellFormedText)
{
    struct Case
    {
        quint8 encoding;
        QByteArray text;
        QByteArray script; // "<nil>": refused
    };
    // Bytes become a list of numbers, so quotes and backslashes need no escaping. Hex text goes
    // into a quoted literal as it stands, and therefore only whole pairs of hex digits are
    // accepted.
    const Case cases[] = {
        {peRaw, "a'b\\", "[97,39,98,92]"},
        {peRaw, "", "[]"},
        {peBase64, Base64Encode("\xC3\xA9!"), "[233,33]"},
        {peHex, "0aFF", "GibberishAES.h2a('0aFF')"},
        {peHex, "0a');evil('", "<nil>"},
        {peHex, "abc", "<nil>"},
        {peCommaBytes, "1, 2,,3", "[1,2,3]"},
        {peCommaBytes, "1];evil([", "<nil>"},
        {peCommaBytes, "917", "<nil>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(Bytes(MakePassword(Secure(c.text), c.encoding).ToJavaScript()), c.script);
    }
}

TEST(BuiltInKey, ItemsAreTakenModulo256InDecimal)
{
    // Unlike the strict parser, this one wraps large items: 917 - 3 * 256 = 149, and 256 becomes
    // 0. Items that are not numbers are still refused.
    EXPECT_EQ(Bytes(BuiltInKeyToCommaBytes("917,1,052,000,256, 02")), "149,1,52,0,0,2");
    EXPECT_EQ(Bytes(BuiltInKeyToCommaBytes("1,x")), "<nil>");
}
