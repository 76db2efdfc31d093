/*
 * Checks the unpadded URL form of base64, in which '-' and '_' replace '+' and '/'. Fixed vectors
 * cover both byte types the encoder accepts, and Python's encoder confirms a longer input.
 */
#include "foundation/uBase64URL.h"
#include "tests/support/TestSupport.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace lm;

TEST(Base64Url, KnownVectors)
{
    // The bytes FB FF split into the six-bit values 62, 63 and 60, which gives "-_8" with no '='
    // after it.
    struct Case
    {
        QByteArray bytes;
        const char* expected;
    } const cases[] = {
        {"", ""},
        {"f", "Zg"},
        {"fo", "Zm8"},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg"},
        {"fooba", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy"},
        {QByteArray("\xfb\xff", 2), "-_8"},
        {QByteArray("\xfb\xef\xbe", 3), "----"},
        {QByteArray("\xff\xff\xff", 3), "____"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Base64UrlEncode(c.bytes), QByteArray(c.expected)) << c.expected;
        EXPECT_EQ(Base64UrlEncode(RawStringToBytes(c.bytes)), QByteArray(c.expected));
        EXPECT_EQ(BytesToRawString(RawStringToBytes(c.bytes)), c.bytes);
    }
}

TEST(Base64Url, AgreesWithPython)
{
    // 4099 is 3 * 1366 + 1, so the input ends in a partial group, and the fixed seed repeats the
    // same bytes on each run.
    QByteArray bytes(4099, '\0');
    QRandomGenerator generator(7);
    for (char& b : bytes)
        b = char(generator.bounded(256));
    QByteArray out;
    ASSERT_EQ(
        lm::test::RunPython({QStringLiteral("-c"),
                             QStringLiteral("import base64,sys; sys.stdout.write(base64.urlsafe_b64encode("
                                            "sys.stdin.buffer.read()).decode().rstrip('='))")},
                            bytes, &out),
        0);
    EXPECT_EQ(Base64UrlEncode(bytes), out);
}
