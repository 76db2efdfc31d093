#include "foundation/uMD5.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

using namespace lm;

namespace {

QByteArray Md5Hex(QByteArrayView bytes)
{
    TMd5Stream md5;
    md5.Write(bytes);
    return md5.GetDigestString().toHex();
}

} // namespace

TEST(Md5Stream, Rfc1321Suite)
{
    struct Case
    {
        const char* input;
        const char* digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Md5Hex(c.input), QByteArray(c.digest)) << c.input;
}

TEST(Md5Stream, PaddingBoundariesMatchPython)
{
    const int sizes[] = {55, 56, 63, 64, 65, 119, 120, 128};
    QByteArray script = "import hashlib\nfor n in (";
    for (int n : sizes)
        script += QByteArray::number(n) + ",";
    script += "):\n    print(hashlib.md5(bytes((i * 7 + 3) % 256 for i in range(n))).hexdigest())\n";
    QByteArray out;
    ASSERT_EQ(lm::test::RunPython({QStringLiteral("-c"), QString::fromLatin1(script)}, {}, &out), 0);
    const QList<QByteArray> expected = out.trimmed().split('\n');
    ASSERT_EQ(expected.size(), qsizetype(std::size(sizes)));
    for (size_t k = 0; k < std::size(sizes); ++k) {
        QByteArray data(sizes[k], Qt::Uninitialized);
        for (int i = 0; i < data.size(); ++i)
            data[i] = char((i * 7 + 3) % 256);
        EXPECT_EQ(Md5Hex(data), expected[qsizetype(k)]) << sizes[k];
    }
}

TEST(Md5Stream, PiecesGiveTheSameDigestAndFinishStartsOver)
{
    const QByteArray text = QByteArray("The quick brown fox jumps over the lazy dog").repeated(5);
    TMd5Stream md5;
    md5.WriteByte(quint8(text[0]));
    EXPECT_EQ(md5.write(text.mid(1, 63)), 63); // through the stream interface
    md5.Write(text.mid(64, 1));
    md5.Write(text.mid(65));
    const QByteArray pieces = md5.GetDigestString();
    EXPECT_EQ(pieces.toHex(), Md5Hex(text));

    md5.Write("abc");
    const TMd5Digest digest = md5.Finish();
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(digest.data()), 16).toHex(),
              QByteArray("900150983cd24fb0d6963f7d28e17f72"));
    md5.Write("x");
    md5.Reset();
    EXPECT_EQ(md5.GetDigestString().toHex(), QByteArray("d41d8cd98f00b204e9800998ecf8427e"));

    char buffer[4];
    EXPECT_EQ(md5.read(buffer, sizeof buffer), 0);
}

TEST(Md5Stream, LargeFileMatchesMd5sum)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.bin"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QByteArray block(1 << 20, Qt::Uninitialized);
    quint32 x = 12345;
    for (int b = 0; b < 50; ++b) {
        for (char& c : block) {
            x = x * 1103515245u + 12345u;
            c = char(x >> 24);
        }
        ASSERT_EQ(file.write(block), block.size());
    }
    file.close();

    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    TMd5Stream md5;
    while (!file.atEnd())
        md5.Write(file.read(300007)); // not a multiple of the block size
    const QByteArray ours = md5.GetDigestString().toHex();

    QProcess md5sum;
    md5sum.start(QStringLiteral("md5sum"), {path});
    ASSERT_TRUE(md5sum.waitForFinished(60000));
    EXPECT_EQ(ours, md5sum.readAllStandardOutput().left(32));
}
