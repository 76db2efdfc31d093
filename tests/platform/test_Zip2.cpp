// The zip component: a folder tree written whole and read back by python's zipfile, and the
// entries of an archive listed and unpacked only below the target.
#include "platform/components/Zip2.h"

#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace lm {
namespace {

class Zip2Test : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_tree = m_dir.filePath(QStringLiteral("tree"));
        test::WriteAll(m_tree + QStringLiteral("/default/profile.js"), "var profile={};");
        test::WriteAll(m_tree + QStringLiteral("/.hidden"), QByteArray("\x00\x01\xff", 3));
        test::WriteAll(m_tree + QStringLiteral("/default/attachments/a b.bin"), QByteArray(70000, 'z'));
        test::WriteAll(m_dir.filePath(QStringLiteral("outside.txt")), "outside");
        ASSERT_TRUE(
            QFile::link(m_dir.filePath(QStringLiteral("outside.txt")), m_tree + QStringLiteral("/link.txt")));
        ASSERT_TRUE(QFile::link(m_dir.path(), m_tree + QStringLiteral("/linkdir")));
    }

    QTemporaryDir m_dir;
    QString m_tree;
};

TEST_F(Zip2Test, WritesTheTreeWithRelativeNamesAndNoLinks)
{
    const QString zipFile = m_dir.filePath(QStringLiteral("out.zip"));
    TZip2 zip;
    ASSERT_TRUE(zip.NewZip(zipFile));
    ASSERT_TRUE(zip.AppendFolder(m_tree)) << zip.LastErrorText().toStdString();
    ASSERT_TRUE(zip.WriteZipAndClose()) << zip.LastErrorText().toStdString();

    // python's zipfile: the names, and each member byte for byte against the tree.
    QByteArray out;
    QByteArray err;
    const QString script =
        QStringLiteral("import os, sys, zipfile\n"
                       "z = zipfile.ZipFile(sys.argv[1])\n"
                       "assert z.testzip() is None\n"
                       "for n in sorted(z.namelist()):\n"
                       "    assert z.read(n) == open(os.path.join(sys.argv[2], n), 'rb').read(), n\n"
                       "    print(n)\n");
    ASSERT_EQ(test::RunPython({QStringLiteral("-c"), script, zipFile, m_tree}, {}, &out, &err), 0)
        << err.constData();
    EXPECT_EQ(out, QByteArray(".hidden\ndefault/attachments/a b.bin\ndefault/profile.js\n"));

    ASSERT_TRUE(zip.OpenZip(zipFile));
    ASSERT_EQ(zip.NumEntries(), 3);
    const std::optional<TZipEntry> first = zip.GetEntry(0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Name, QStringLiteral(".hidden"));
    EXPECT_EQ(first->Size, 3);
    EXPECT_FALSE(first->IsFolder);
    EXPECT_EQ(zip.ReadEntry(0, 3), QByteArray("\x00\x01\xff", 3));
    EXPECT_FALSE(zip.ReadEntry(1, 100)); // larger than allowed
    EXPECT_FALSE(zip.GetEntry(3));
}

TEST_F(Zip2Test, AStopOrAnEmptyTreeLeavesNoArchive)
{
    const QString zipFile = m_dir.filePath(QStringLiteral("stopped.zip"));
    TZip2 zip;
    int asked = 0;
    zip.SetStopRequest([&asked] { return ++asked > 2; });
    ASSERT_TRUE(zip.NewZip(zipFile));
    if (zip.AppendFolder(m_tree)) {
        EXPECT_FALSE(zip.WriteZipAndClose());
    }
    EXPECT_TRUE(
        QDir(m_dir.path()).entryList({QStringLiteral("stopped*")}, QDir::Files | QDir::Hidden).isEmpty());

    const QString empty = m_dir.filePath(QStringLiteral("empty"));
    ASSERT_TRUE(QDir().mkpath(empty));
    TZip2 nothing;
    ASSERT_TRUE(nothing.NewZip(zipFile));
    ASSERT_TRUE(nothing.AppendFolder(empty));
    EXPECT_FALSE(nothing.WriteZipAndClose());
    EXPECT_FALSE(QFile::exists(zipFile));
}

TEST_F(Zip2Test, UnzipsBelowTheTargetAndRefusesSpecialEntries)
{
    const QString good = m_dir.filePath(QStringLiteral("good.zip"));
    const QString link = m_dir.filePath(QStringLiteral("link.zip"));
    const QString script = QStringLiteral("import sys, zipfile\n"
                                          "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                          "    z.writestr('d/', '')\n"
                                          "    z.writestr('d\\\\e.txt', 'backslash')\n"
                                          "    z.writestr('f.txt', 'file')\n"
                                          "with zipfile.ZipFile(sys.argv[2], 'w') as z:\n"
                                          "    z.writestr('a.txt', 'first')\n"
                                          "    i = zipfile.ZipInfo('l')\n"
                                          "    i.create_system = 3\n"
                                          "    i.external_attr = 0o120777 << 16\n"
                                          "    z.writestr(i, '/etc/passwd')\n");
    QByteArray err;
    ASSERT_EQ(test::RunPython({QStringLiteral("-c"), script, good, link}, {}, nullptr, &err), 0)
        << err.constData();

    const QString target = m_dir.filePath(QStringLiteral("target"));
    ASSERT_TRUE(QDir().mkpath(target));
    TZip2 zip;
    ASSERT_TRUE(zip.OpenZip(good));
    EXPECT_EQ(zip.Unzip(target), 3);
    EXPECT_EQ(test::ReadAll(target + QStringLiteral("/d/e.txt")), QByteArray("backslash"));
    EXPECT_EQ(test::ReadAll(target + QStringLiteral("/f.txt")), QByteArray("file"));
    EXPECT_EQ(QFile(target + QStringLiteral("/f.txt")).permissions() & QFileDevice::ReadOther, 0);

    ASSERT_TRUE(zip.OpenZip(link));
    ASSERT_TRUE(zip.GetEntry(1));
    EXPECT_TRUE(zip.GetEntry(1)->IsSpecial);
    EXPECT_EQ(zip.Unzip(target), -1);
    EXPECT_FALSE(QFileInfo(target + QStringLiteral("/l")).exists());
    EXPECT_FALSE(zip.LastErrorText().isEmpty());

    EXPECT_FALSE(zip.OpenZip(m_dir.filePath(QStringLiteral("outside.txt"))));
    EXPECT_FALSE(zip.LastErrorText().isEmpty());
}

} // namespace
} // namespace lm
