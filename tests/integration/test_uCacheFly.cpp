/*
 * Checks the signed icon address against a code worked out separately by the openssl tool.
 */
#include "integration/uCacheFly.h"

#include "tests/foundation/OpenSslTool.h"

#include <gtest/gtest.h>

using namespace lm;
using namespace lm::test;

TEST(CacheFly, SignedUrlCarriesTheHmacOfExpiryAndPath)
{
    const TCacheFly fly(QStringLiteral("icons.example"), QStringLiteral("k3yK3y!x"));
    const QString path = QStringLiteral("/richicons/images/login/16/example.com.png");
    const QString url = fly.SignedUrl(path, 1700000000);

    // The expiry is the given time plus 60 seconds: 1700000000 becomes 1700000060. The signed text
    // is this whole parameter followed directly by the path; the first 64 characters of the output
    // are the SHA-256 code in hexadecimal.
    const QString expiry = QStringLiteral("expiretime=1700000060");
    bool ok = false;
    const QByteArray reference =
        RunOpenSsl({"dgst", "-sha256", "-hmac", "k3yK3y!x", "-r"}, (expiry + path).toUtf8(), &ok).left(64);
    ASSERT_TRUE(ok);
    EXPECT_EQ(url, QStringLiteral("https://icons.example/Protected/%1/%2/%3")
                       .arg(expiry, QString::fromLatin1(reference), path));
}

TEST(CacheFly, TheBuiltInKeyIsEightCharacters)
{
    EXPECT_EQ(QByteArray(IconSigningKeySetting.Default).size(), 8);
}
