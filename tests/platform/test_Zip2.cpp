// The zip component: a folder tree written whole and read back by python's zipfile and unzip,
// and the entries of an archive listed and unpacked only below the target.
#include "platform/components/Zip2.h"

#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <mutex>

#include <gtest/gtest.h>

namespace lm {
namespace {

// Gives each test its own temporary folder with a small tree and checks TZip2 from both sides:
// archives it writes are read back by python, unzip and TZip2 itself, and archives made by python
// are listed and unpacked by it. Writing goes through NewZip, AppendFolder and WriteZipAndClose in
// that order; reading needs OpenZip before entries are counted, read or unpacked. Archives,
// further trees and unpack targets lie beside the tree, not in it, so that no output is packed as
// input.
class Zip2Test : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_tree = m_dir.filePath(QStringLiteral("tree"));
        test::WriteAll(m_tree + QStringLiteral("/default/profile.js"), "var profile={};");
        // The length is given because the content starts with a zero byte; taken as a C string it
        // would end there and the file would be empty.
        test::WriteAll(m_tree + QStringLiteral("/.hidden"), QByteArray("\x00\x01\xff", 3));
        test::WriteAll(m_tree + QStringLiteral("/default/attachments/a b.bin"), QByteArray(70000, 'z'));
        test::WriteAll(m_dir.filePath(QStringLiteral("outside.txt")), "outside");
        ASSERT_TRUE(
            QFile::link(m_dir.filePath(QStringLiteral("outside.txt")), m_tree + QStringLiteral("/link.txt")));
        // This link leads to the folder that holds the tree itself, so a walk that followed it
        // would come back into the tree again and again.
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
    // A failed assert ends python with a non-zero code and the member's name on stderr, which the
    // check below prints. The names are sorted, so the expected output does not depend on the
    // order in the archive.
    const QString script =
        QStringLiteral("import os, sys, zipfile\n"
                       "z = zipfile.ZipFile(sys.argv[1])\n"
                       "assert z.testzip() is None\n"
                       "for n in sorted(z.namelist()):\n"
                       "    assert z.read(n) == open(os.path.join(sys.argv[2], n), 'rb').read(), n\n"
                       "    print(n)\n");
    ASSERT_EQ(test::RunPython({QStringLiteral("-c"), script, zipFile, m_tree}, {}, &out, &err), 0)
        << err.constData();
    // Exactly the three regular files: neither link, and no entries for the folders.
    EXPECT_EQ(out, QByteArray(".hidden\ndefault/attachments/a b.bin\ndefault/profile.js\n"));

    ASSERT_TRUE(zip.OpenZip(zipFile));
    ASSERT_EQ(zip.NumEntries(), 3);
    const std::optional<TZipEntry> first = zip.GetEntry(0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Name, QStringLiteral(".hidden"));
    EXPECT_EQ(first->Size, 3);
    EXPECT_FALSE(first->IsFolder);
    // The second argument is the largest size accepted, and an entry of exactly that size still
    // passes. Entry 1 is the 70000-byte file, so a limit of 100 refuses it.
    EXPECT_EQ(zip.ReadEntry(0, 3), QByteArray("\x00\x01\xff", 3));
    EXPECT_FALSE(zip.ReadEntry(1, 100)); // larger than allowed
    // With three entries the valid indexes are 0 to 2; one past the end gives an empty result.
    EXPECT_FALSE(zip.GetEntry(3));
}

// Members are compressed on worker threads ahead of the writer: every kind of content, and more
// members than are ever in flight at once, must come back byte for byte.
TEST_F(Zip2Test, EveryMemberPassesUnzipsTestAndUnpacksAsItWas)
{
    const QString tree = m_dir.filePath(QStringLiteral("many"));
    QByteArray random(300000, Qt::Uninitialized);
    for (char& c : random)
        c = char(QRandomGenerator::global()->generate());
    struct Member
    {
        // Null marks a generated member, whose name is made from its index further down.
        const char* name;
        QByteArray bytes;
    };
    std::vector<Member> members = {
        {"empty", {}},
        {"encrypted.bin", random},
        {"one byte", "x"},
        {"text.js", QByteArray("{\"title\":\"a\"},").repeated(20000)},
        // Sorts before "data/..." by its bytes, after it folder by folder.
        {"data default.txt", "d"},
    };
    // Slices of differing length and content. The last, i = 149, starts at 148553 and takes 2001
    // bytes, well inside the 300000, so none is cut short.
    for (int i = 0; i < 150; ++i)
        members.push_back({nullptr, random.mid(i * 997, 64 + i * 13)});
    QMap<QString, QByteArray> written;
    for (size_t i = 0; i < members.size(); ++i) {
        const QString name = members[i].name
                                 ? QString::fromLatin1(members[i].name)
                                 : QStringLiteral("data/default/%1.item").arg(i, 4, 10, QChar(u'0'));
        test::WriteAll(tree + u'/' + name, members[i].bytes);
        written.insert(name, members[i].bytes);
    }
    const QString zipFile = m_dir.filePath(QStringLiteral("many.zip"));
    TZip2 zip;
    // The tally sees every member once, under its name, with all its bytes.
    std::mutex tallied;
    QMap<QString, QByteArray> seen;
    // The extra 1 for each member makes the empty one count as well: a tally that skipped it would
    // come out one short of the total below.
    zip.SetMemberTally([&](const QString& name, QByteArrayView bytes) {
        // The callback can run on several worker threads at once, and QMap does not allow
        // concurrent inserts.
        const std::lock_guard lock(tallied);
        seen.insert(name, bytes.toByteArray());
        return qint64(bytes.size()) + 1;
    });
    ASSERT_TRUE(zip.NewZip(zipFile));
    ASSERT_TRUE(zip.AppendFolder(tree)) << zip.LastErrorText().toStdString();
    ASSERT_TRUE(zip.WriteZipAndClose()) << zip.LastErrorText().toStdString();
    qint64 total = 0;
    for (const QByteArray& bytes : std::as_const(written))
        total += bytes.size() + 1;
    EXPECT_EQ(zip.Tally(), total);
    EXPECT_EQ(seen, written);

    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-t"), zipFile});
    ASSERT_TRUE(unzip.waitForFinished(60000));
    EXPECT_EQ(unzip.exitCode(), 0) << unzip.readAllStandardOutput().constData();

    const QString target = m_dir.filePath(QStringLiteral("unpacked"));
    ASSERT_TRUE(QDir().mkpath(target));
    ASSERT_TRUE(zip.OpenZip(zipFile));
    ASSERT_EQ(zip.Unzip(target), int(written.size())) << zip.LastErrorText().toStdString();
    for (auto it = written.cbegin(); it != written.cend(); ++it) {
        QFile file(target + u'/' + it.key());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << it.key().toStdString();
        EXPECT_EQ(file.readAll(), it.value()) << it.key().toStdString();
    }
    // The members in the order of their paths compared folder by folder.
    QStringList expected = written.keys();
    // Splitting first compares "data" with "data default.txt", and the shorter wins, so the data
    // folder comes first. Comparing whole strings would turn this round, since a space sorts
    // before a slash.
    std::sort(expected.begin(), expected.end(),
              [](const QString& a, const QString& b) { return a.split(u'/') < b.split(u'/'); });
    QStringList order;
    for (int index = 0; index < zip.NumEntries(); ++index)
        order << zip.GetEntry(index)->Name;
    EXPECT_EQ(order, expected);
    // Compressed where it pays, not grown where it does not.
    for (int index = 0; index < zip.NumEntries(); ++index) {
        const std::optional<TZipEntry> entry = zip.GetEntry(index);
        ASSERT_TRUE(entry);
        if (entry->Name == u"text.js") {
            // The text is 14 bytes repeated 20000 times, 280000 in all, so it must shrink below
            // 28000.
            EXPECT_LT(entry->CompressedSize, entry->Size / 10);
        } else if (entry->Name == u"encrypted.bin") {
            EXPECT_LE(entry->CompressedSize, entry->Size + 64);
        }
    }
}

TEST_F(Zip2Test, AStopOrAnEmptyTreeLeavesNoArchive)
{
    const QString zipFile = m_dir.filePath(QStringLiteral("stopped.zip"));
    TZip2 zip;
    int asked = 0;
    // Answers no twice and yes from the third question on, so the stop arrives after work has
    // begun.
    zip.SetStopRequest([&asked] { return ++asked > 2; });
    ASSERT_TRUE(zip.NewZip(zipFile));
    // The stop may take effect while the folder is added or only while the archive is written;
    // either is accepted, as long as one of them fails.
    if (zip.AppendFolder(m_tree)) {
        EXPECT_FALSE(zip.WriteZipAndClose());
    }
    // The wildcard also catches a partial file left under a longer name that starts the same way.
    EXPECT_TRUE(
        QDir(m_dir.path()).entryList({QStringLiteral("stopped*")}, QDir::Files | QDir::Hidden).isEmpty());

    const QString empty = m_dir.filePath(QStringLiteral("empty"));
    ASSERT_TRUE(QDir().mkpath(empty));
    // A fresh object without a stop request, so the refusal below comes from the empty tree alone.
    // Adding the empty folder succeeds; it is the writing that fails.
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
    // Two levels of escaping leave a single backslash in the name d\e.txt. In the second archive,
    // entry l carries Unix mode 0120777 in the upper 16 bits of its attributes, which marks a
    // symbolic link, with the path as its content.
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
    // The folder entry d/ counts along with the two files.
    EXPECT_EQ(zip.Unzip(target), 3);
    // The backslash in the stored name was taken as a folder separator.
    EXPECT_EQ(test::ReadAll(target + QStringLiteral("/d/e.txt")), QByteArray("backslash"));
    EXPECT_EQ(test::ReadAll(target + QStringLiteral("/f.txt")), QByteArray("file"));
    EXPECT_EQ(QFile(target + QStringLiteral("/f.txt")).permissions() & QFileDevice::ReadOther, 0);

    ASSERT_TRUE(zip.OpenZip(link));
    ASSERT_TRUE(zip.GetEntry(1));
    EXPECT_TRUE(zip.GetEntry(1)->IsSpecial);
    // One special entry makes the whole call return -1 rather than a count that leaves it out.
    EXPECT_EQ(zip.Unzip(target), -1);
    EXPECT_FALSE(QFileInfo(target + QStringLiteral("/l")).exists());
    EXPECT_FALSE(zip.LastErrorText().isEmpty());

    // Plain text instead of an archive: opening must fail and give a reason.
    EXPECT_FALSE(zip.OpenZip(m_dir.filePath(QStringLiteral("outside.txt"))));
    EXPECT_FALSE(zip.LastErrorText().isEmpty());
}

} // namespace
} // namespace lm
