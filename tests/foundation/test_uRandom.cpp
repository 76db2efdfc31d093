/*
 * Checks the shape and spread of generated identifiers and random keys. Identifiers must be 32
 * upper-case hexadecimal digits that IsUUID accepts, while IsUUID itself also takes lower case.
 * Pseudo-random keys alternate runs of 32 hexadecimal and 32 printable characters; the crypto
 * bytes are checked for length, for differing between calls and for surviving the copy into a
 * secure string.
 */
#include "foundation/uRandom.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace lm;

TEST(Identifiers, NewUUIDIsHexAndUnique)
{
    QSet<QString> seen;
    for (int i = 0; i < 10000; ++i) {
        const QString id = NewUUID();
        ASSERT_EQ(id.size(), 32);
        for (QChar c : id)
            ASSERT_TRUE((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F')) << id.toStdString();
        ASSERT_TRUE(IsUUID(id));
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 10000);
}

TEST(Identifiers, IsUUIDAcceptsOnlyHexOfLength32)
{
    struct Case
    {
        const char* text;
        bool expected;
    };
    // Apart from two length cases and the empty text, the refused rows are exactly 32 characters
    // long, so a length check alone would let path separators, dots, hyphens or a space through.
    const Case cases[] = {
        {"0123456789ABCDEF0123456789ABCDEF", true},  {"0123456789abcdef0123456789abcdef", true},
        {"0123456789ABCDEF0123456789ABCDE", false},  {"0123456789ABCDEF0123456789ABCDEF0", false},
        {"../../../../../../../../../../x1", false}, {"..%2F..%2F..%2F..%2F..%2F..%2Fx1", false},
        {"0123456789ABCDEF/123456789ABCDEF", false}, {"0123456789ABCDEF\\123456789ABCDEF", false},
        {"01234567-89AB-CDEF-0123-456789AB", false}, {"0123456789ABCDEF 123456789ABCDEF", false},
        {"0123456789ABCDEF0123456789ABCDEG", false}, {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsUUID(QString::fromLatin1(c.text)), c.expected) << c.text;
    // A full-width digit is not a hexadecimal digit.
    EXPECT_FALSE(IsUUID(QString(31, u'0') + QChar(0xFF10)));
}

TEST(RandomKeys, PseudoRandomKeyAlternatesRuns)
{
    for (int round = 0; round < 20; ++round) {
        const TRandomKey key = MakePseudoRandomKey(100);
        ASSERT_EQ(key.size(), 100);
        for (qsizetype i = 0; i < key.size(); ++i) {
            const unsigned char c = key[i];
            // For 100 characters, positions 0-31 and 64-95 are hexadecimal, and 32-63 and 96-99
            // are printable, so the last run is simply cut short.
            if ((i / 32) % 2 == 0)
                ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << i;
            else
                ASSERT_TRUE(c >= 32 && c <= 126) << i;
        }
    }
    EXPECT_EQ(MakePseudoRandomKey(0).size(), 0);
    EXPECT_EQ(MakePseudoRandomKey(7).size(), 7);
}

TEST(RandomKeys, PrintableRunsUseTheWholeRange)
{
    // 95 equally likely characters over ~16000 draws: each appears, none dominates.
    int counts[127] = {};
    // Each round counts the two printable runs of a 128-character key: 250 * 64 = 16000 draws.
    for (int round = 0; round < 250; ++round) {
        const TRandomKey key = MakePseudoRandomKey(128);
        for (qsizetype i = 32; i < 64; ++i)
            ++counts[key[i]];
        for (qsizetype i = 96; i < 128; ++i)
            ++counts[key[i]];
    }
    for (int c = 32; c <= 126; ++c) {
        // The mean is 16000 / 95, about 168, with a standard deviation near 13. Both bounds lie
        // more than eight deviations away, so chance failures are negligible.
        EXPECT_GT(counts[c], 60) << c;
        EXPECT_LT(counts[c], 290) << c;
    }
}

TEST(RandomKeys, CryptoBytesAndSecureCopy)
{
    const TRandomKey a = GetCryptoRandomBytes(64);
    const TRandomKey b = GetCryptoRandomBytes(64);
    ASSERT_EQ(a.size(), 64);
    EXPECT_NE(a.view(), b.view());
    EXPECT_EQ(GetCryptoRandomBytes(0).size(), 0);

    const ISecureStringA s = RandomKeyToSecureString(a);
    // The comparison covers all 64 bytes, so a zero byte among them must not end the copy early.
    EXPECT_EQ(s->Text(), a.view());
}
