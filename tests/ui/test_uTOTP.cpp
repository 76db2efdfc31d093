/*
 * Checks one-time codes from the secret's text to the finished digits. Generate takes a secret and
 * a counter, while GenerateFromURI reads its settings from an otpauth address and derives the
 * counter from the time; the first table runs both and expects the same code. Other expected codes
 * come from a second table and from a Python script. The address tests hold the readers and
 * EditURI to the same idea of which parameter is the secret, and bad input must end in ELockmere.
 */
#include "ui/uTOTP.h"

#include "foundation/uExceptions.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using lm::TOTP;

namespace {

// The RFC 6238 seeds in base32: 20, 32 and 64 bytes of "1234567890" repeated.
constexpr const char* kSeed1 = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
// 32 bytes are 256 bits, which need 52 base32 digits; 4 padding signs fill the last group of
// eight.
constexpr const char* kSeed256 = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZA====";
// 64 bytes are 512 bits, hence 103 digits and one padding sign.
constexpr const char* kSeed512 = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3"
                                 "TQOJQGEZDGNBVGY3TQOJQGEZDGNA=";

} // namespace

TEST(TOTP, ReproducesTheRfc6238Table)
{
    struct Case
    {
        const char* algorithm;
        const char* seed;
        // The largest time in the table, 20000000000, does not fit in 32 bits.
        std::int64_t time;
        const char* code;
    };
    const Case cases[] = {
        {"SHA1", kSeed1, 59, "94287082"},
        {"SHA1", kSeed1, 1111111109, "07081804"},
        {"SHA1", kSeed1, 1111111111, "14050471"},
        {"SHA1", kSeed1, 1234567890, "89005924"},
        {"SHA1", kSeed1, 2000000000, "69279037"},
        {"SHA1", kSeed1, 20000000000, "65353130"},
        {"SHA256", kSeed256, 59, "46119246"},
        {"SHA256", kSeed256, 1111111109, "68084774"},
        {"SHA256", kSeed256, 1111111111, "67062674"},
        {"SHA256", kSeed256, 1234567890, "91819424"},
        {"SHA256", kSeed256, 2000000000, "90698825"},
        {"SHA256", kSeed256, 20000000000, "77737706"},
        {"SHA512", kSeed512, 59, "90693936"},
        {"SHA512", kSeed512, 1111111109, "25091201"},
        {"SHA512", kSeed512, 1111111111, "99943326"},
        {"SHA512", kSeed512, 1234567890, "93441116"},
        {"SHA512", kSeed512, 2000000000, "38618901"},
        {"SHA512", kSeed512, 20000000000, "47863826"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.algorithm << " at " << c.time);
        EXPECT_EQ(TOTP::Generate(c.seed, 8, c.time / 30, c.algorithm), c.code);
        // The padded seeds put bare "=" signs into the value, so a parameter must be split at its
        // first "=" alone. No period is given, so the default has to match the division by 30
        // above.
        const QByteArray uri = QByteArray("otpauth://totp/Example:alice?secret=") + c.seed +
                               "&digits=8&algorithm=" + c.algorithm + "&issuer=Example";
        EXPECT_EQ(TOTP::GenerateFromURI(uri, c.time), c.code);
    }
}

TEST(TOTP, ReproducesTheRfc4226Table)
{
    const char* codes[] = {"755224", "287082", "359152", "969429", "338314",
                           "254676", "287922", "162583", "399871", "520489"};
    // Counter 1 ties this table to the one above: 287082 is the tail of 94287082, the eight-digit
    // code for time 59, as 59 / 30 = 1.
    for (int counter = 0; counter < 10; ++counter)
        EXPECT_EQ(TOTP::Generate(kSeed1, 6, counter), codes[counter]) << "counter " << counter;
}

// Periods and digit counts beyond the defaults, checked against python's hmac.
TEST(TOTP, HonoursPeriodDigitsAndAlgorithmOfTheAddress)
{
    struct Case
    {
        int period;
        int digits;
        const char* algorithm;
        std::int64_t time;
    };
    // The times exercise the division: 1700000059 / 60 is 28333334, one step after 1700000000 /
    // 60, and 5 / 90 is counter 0. Ten digits mean a modulus of 10^10, which exceeds 32 bits; the
    // 31-bit value is then never cut, just padded with zeros.
    const Case cases[] = {
        {60, 6, "SHA1", 1700000000}, {60, 7, "SHA256", 1700000059},  {15, 10, "SHA512", 1234567890},
        {90, 8, "SHA1", 5},          {30, 5, "SHA256", 20000000000},
    };
    for (const Case& c : cases) {
        const QByteArray uri = QByteArray("otpauth://totp/x?period=") + QByteArray::number(c.period) +
                               "&digits=" + QByteArray::number(c.digits) + "&algorithm=" + c.algorithm +
                               "&secret=" + kSeed1;
        QByteArray out;
        // The script packs the counter as 8 big-endian bytes, reads 4 bytes of the digest at the
        // offset in the low 4 bits of its last byte, drops the top bit and pads the remainder with
        // zeros. Its key is the 20 bytes that kSeed1 encodes, whatever the algorithm.
        const QString script =
            QStringLiteral(
                "import hmac,hashlib,struct,sys\n"
                "h=hmac.new(b'12345678901234567890',struct.pack('>Q',%1//%2),hashlib.%3).digest()\n"
                "o=h[-1]&15\n"
                "sys.stdout.write(str((int.from_bytes(h[o:o+4],'big')&0x7fffffff)%(10**%4)).zfill(%4))\n")
                .arg(c.time)
                .arg(c.period)
                .arg(QString::fromLatin1(c.algorithm).toLower())
                .arg(c.digits);
        ASSERT_EQ(lm::test::RunPython({QStringLiteral("-c"), script}, {}, &out), 0);
        EXPECT_EQ(TOTP::GenerateFromURI(uri, c.time), out) << uri.constData();
        EXPECT_EQ(out.size(), c.digits);
    }
}

TEST(TOTP, SecretIsReadWithoutRegardToCaseBlanksOrPadding)
{
    const QByteArray canonical = TOTP::Generate(kSeed1, 6, 12345);
    EXPECT_EQ(TOTP::Generate("gezd gnbv gy3t qojq gezd gnbv gy3t qojq", 6, 12345), canonical);
    EXPECT_EQ(TOTP::Generate("GEZD-GNBV-GY3T-QOJQ-GEZD-GNBV-GY3T-QOJQ====", 6, 12345), canonical);
}

TEST(TOTP, Base32DecodesTheRfc4648Vectors)
{
    // Bits that do not fill a byte are dropped: "MY" holds 10 bits, giving one byte with 2 left
    // over.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"MY", "f"},
        {"MZXQ", "fo"},
        {"MZXW6", "foo"},
        {"MZXW6YQ", "foob"},
        {"MZXW6YTB", "fooba"},
        {"MZXW6YTBOI", "foobar"},
        {"MZXW6YTBOI======", "foobar"},
    };
    for (const auto& [encoded, decoded] : cases)
        EXPECT_EQ(TOTP::Base32Decode(TOTP::NormaliseBase32(encoded)), decoded) << encoded;
    // The letters become upper case, and the blank, the dash and the "1", which is no base32
    // digit, are dropped.
    EXPECT_EQ(TOTP::NormaliseBase32("mzx w6-1"), "MZXW6");
}

TEST(TOTP, ReadsAndWritesAddresses)
{
    EXPECT_EQ(TOTP::SecretFromURI("JBFHX9CSUMMI2IFV"), "JBFHX9CSUMMI2IFV");
    EXPECT_EQ(TOTP::DigitsFromURI("otpauth://totp/a?secret=A&digits=8&issuer=x"), 8);
    // DigitsFromURI falls back to 6 for a count it cannot read, whereas ParamsFromURI refuses one.
    EXPECT_EQ(TOTP::DigitsFromURI("otpauth://totp/a?secret=A&digits=x"), 6);
    EXPECT_EQ(TOTP::DigitsFromURI("otpauth://totp/a?secret=A"), 6);
    // Parameter names inside the label are not parameters.
    EXPECT_EQ(TOTP::SecretFromURI("otpauth://totp/secret=WRONG?digits=7&secret=RIGHT"), "RIGHT");
    EXPECT_EQ(TOTP::DigitsFromURI("otpauth://totp/digits=8?secret=A"), 6);
    // The escape %43 is "C", and a plus stands for a blank.
    EXPECT_EQ(TOTP::SecretFromURI("otpauth://totp/a?secret=AB%43+D"), "ABC D");

    // Label and secret are escaped but otherwise written as given: the blank in the secret is not
    // normalised away and comes back when read.
    const QByteArray uri = TOTP::MakeURI("Mail: alice@example.com", "JBSW Y3DP");
    EXPECT_EQ(uri, "otpauth://totp/Mail%3A%20alice%40example.com?secret=JBSW%20Y3DP");
    EXPECT_EQ(TOTP::LabelFromURI(uri), "Mail: alice@example.com");
    EXPECT_EQ(TOTP::SecretFromURI(uri), "JBSW Y3DP");
    EXPECT_EQ(TOTP::LabelFromURI("JBFHX9CSUMMI2IFV"), "");
}

// The label is the path's: a "totp/" further on belongs to a parameter, and an edit of an
// address of another type writes a new one rather than splicing into a parameter.
TEST(TOTP, TheLabelFollowsTheTypeAlone)
{
    EXPECT_EQ(TOTP::LabelFromURI("otpauth://totp/a?issuer=totp/b"), "a");
    EXPECT_EQ(TOTP::LabelFromURI("otpauth://TOTP/a?secret=A"), "a");
    EXPECT_EQ(TOTP::LabelFromURI("otpauth://hotp/a?issuer=totp/b"), "");
    EXPECT_EQ(TOTP::LabelFromURI("see totp/b"), "");
    for (const char* uri :
         {"otpauth://tot/p?secret=OLD&issuer=totp/x", "otpauth://hotp/a?secret=OLD&totp/=1"}) {
        const QByteArray edited = TOTP::EditURI(uri, "Label", "NEW");
        EXPECT_EQ(TOTP::LabelFromURI(edited), "Label") << uri;
        EXPECT_EQ(TOTP::SecretFromURI(edited), "NEW") << uri;
    }
    // The type matches apart from its case and the label is unchanged, so the secret alone is
    // replaced and TOTP keeps its spelling.
    EXPECT_EQ(TOTP::EditURI("otpauth://TOTP/a?secret=OLD&digits=8", "a", "NEW"),
              "otpauth://TOTP/a?secret=NEW&digits=8");
}

// A "?" inside the query separates parameters for the readers, so an edit finds the secret
// the readers find and leaves the rest as it was spelled.
TEST(TOTP, AnEditReplacesTheSecretTheReadersFind)
{
    // In the first row the query is x?secret=OLD&digits=8, and its "?" starts a new parameter. A
    // missing secret is put in front of the other parameters, or after a new "?" when there is no
    // query; the trailing "&" stays.
    const struct
    {
        const char* uri;
        const char* edited;
    } cases[] = {
        {"otpauth://totp/a?x?secret=OLD&digits=8", "otpauth://totp/a?x?secret=NEW&digits=8"},
        {"otpauth://totp/a?issuer=b?secret=OLD", "otpauth://totp/a?issuer=b?secret=NEW"},
        {"otpauth://totp/a?digits=8&", "otpauth://totp/a?secret=NEW&digits=8&"},
        {"otpauth://totp/a", "otpauth://totp/a?secret=NEW"},
    };
    for (const auto& c : cases) {
        const QByteArray edited = TOTP::EditURI(c.uri, "a", "NEW");
        EXPECT_EQ(edited, c.edited) << c.uri;
        EXPECT_EQ(TOTP::SecretFromURI(edited), "NEW") << c.uri;
    }
}

TEST(TOTP, BadSecretsAndAddressesFailClearly)
{
    const char* uris[] = {
        "",                               // no secret at all
        "otpauth://totp/a?issuer=x",      // an address without a secret
        "otpauth://totp/a?secret=%20%3D", // nothing but blanks and padding
        "GEZDGNBVGY3TQOJ0",               // "0" is no base32 digit
        "otpauth://totp/a?secret=GEZD&algorithm=MD5",
        "otpauth://totp/a?secret=GEZD&period=0",
        "otpauth://totp/a?secret=GEZD&period=x",
        "otpauth://totp/a?secret=GEZD&digits=11",
        "otpauth://totp/a?secret=GEZD&digits=0",
        "otpauth://hotp/a?secret=GEZD&counter=1", // counter-based codes need a counter
    };
    // GEZD alone is a usable secret, so the addresses that carry it fail because of their other
    // parts.
    for (const char* uri : uris)
        EXPECT_THROW(TOTP::GenerateFromURI(uri, 59), lm::ELockmere) << '"' << uri << '"';
}

// A bad digit count is refused where the address is read, as a bad period is, not read as 6.
TEST(TOTP, ParamsFromURIChecksTheDigitCount)
{
    struct Case
    {
        const char* digits;
        int expected;
    }; // 0: refused
    // The count is judged as spelled: %38 would decode to 8 and is still refused, as are a sign, a
    // blank and trailing text. A leading zero is allowed, and 1 and 10 are the outermost counts
    // accepted. An empty value is refused, while a missing parameter gives 6.
    const Case cases[] = {
        {"abc", 0}, {"%38", 0},         {"0", 0}, {"11", 0}, {"", 0},  {"-6", 0},  {"8x", 0}, {"+8", 0},
        {" 8", 0},  {"99999999999", 0}, {"1", 1}, {"6", 6},  {"8", 8}, {"10", 10}, {"08", 8},
    };
    for (const Case& c : cases) {
        const QByteArray uri = QByteArray("otpauth://totp/a?secret=GEZD&digits=") + c.digits + "&period=30";
        SCOPED_TRACE(uri.constData());
        if (c.expected == 0) {
            EXPECT_THROW(TOTP::ParamsFromURI(uri), lm::ELockmere);
        } else {
            EXPECT_EQ(TOTP::ParamsFromURI(uri).digits, c.expected);
        }
    }
    EXPECT_EQ(TOTP::ParamsFromURI("otpauth://totp/a?secret=GEZD").digits, 6);
}

TEST(TOTP, SecondsLeftCountsDownWithinTheStep)
{
    // At a step boundary a new code has just begun, so the result is the full period and not 0; it
    // then falls to 1. With period 60, time 179 gives 60 - 59 = 1.
    EXPECT_EQ(TOTP::SecondsLeft(1500000000 / 30 * 30), 30);
    EXPECT_EQ(TOTP::SecondsLeft(1500000000 / 30 * 30 + 29), 1);
    EXPECT_EQ(TOTP::SecondsLeft(120, 60), 60);
    EXPECT_EQ(TOTP::SecondsLeft(179, 60), 1);
    const int now = TOTP::SecondsLeft();
    EXPECT_GE(now, 1);
    EXPECT_LE(now, 30);
}

TEST(TOTP, HelpersKeepTheirByteForms)
{
    // The highest byte comes first, the order in which the counter has to be hashed.
    EXPECT_EQ(TOTP::CounterBytes(0x0102030405060708ULL), QByteArray::fromHex("0102030405060708"));
    EXPECT_EQ(TOTP::HexToBytes("00ff7A"), QByteArray::fromHex("00ff7a"));
    // RFC 2202 test case 2.
    EXPECT_EQ(TOTP::HmacSha1Hex("Jefe", "what do ya want for nothing?"),
              "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
}
