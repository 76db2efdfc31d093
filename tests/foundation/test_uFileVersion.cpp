#include "foundation/uFileVersion.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace lm;

namespace {

QString SelfPath()
{
    return QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
}

} // namespace

TEST(FileVersion, ProgramVersionIsTheProjectVersion)
{
    const QString version = GetProgramVersion();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+\\.\\d+$")).match(version).hasMatch());
    EXPECT_TRUE((version + u'.').startsWith(QStringLiteral(LM_TEST_PROJECT_VERSION ".")));
    EXPECT_EQ(GetProgramVersionShort() + u'.' + QString::number(GetProgramBuildNumber()), version);
    EXPECT_EQ(GetModuleVersionText(), version);
}

TEST(FileVersion, OurProgramFileCarriesItsVersion)
{
    EXPECT_EQ(GetFileVersionText(SelfPath()), GetProgramVersion());
    EXPECT_EQ(GetFileVersionString(SelfPath(), QStringLiteral("FileVersion")), GetProgramVersion());
    EXPECT_EQ(GetFileVersionString(SelfPath(), QStringLiteral("CompanyName")), QString());

    // readelf reads the same note independently.
    QProcess readelf;
    readelf.start(QStringLiteral("readelf"), {QStringLiteral("-n"), QStringLiteral("-W"), SelfPath()});
    ASSERT_TRUE(readelf.waitForFinished(30000));
    const QString notes = QString::fromLatin1(readelf.readAllStandardOutput());
    const auto m =
        QRegularExpression(QStringLiteral("Lockmere\\s+0x00000008\\s[^\\n]*description data: ([0-9a-f ]+)"))
            .match(notes);
    ASSERT_TRUE(m.hasMatch()) << notes.toStdString();
    const QByteArray bytes = QByteArray::fromHex(m.captured(1).remove(u' ').toLatin1());
    ASSERT_EQ(bytes.size(), 8);
    // Each part is a 16-bit number stored low byte first, so the bytes 02 01 give 258. The quint8
    // cast stops bytes of 0x80 and above from turning negative before the shift.
    auto word = [&](int i) { return int(quint8(bytes[2 * i])) | int(quint8(bytes[2 * i + 1])) << 8; };
    EXPECT_EQ(QStringLiteral("%1.%2.%3.%4").arg(word(0)).arg(word(1)).arg(word(2)).arg(word(3)),
              GetProgramVersion());
}

TEST(FileVersion, FilesWithoutOurNoteHaveNone)
{
    QTemporaryDir dir;
    const QString text = dir.filePath(QStringLiteral("plain.txt"));
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a program");
    f.close();

    // The head of our own program: a valid ELF header whose section table lies past the end.
    QFile self(SelfPath());
    ASSERT_TRUE(self.open(QIODevice::ReadOnly));
    const QString cut = dir.filePath(QStringLiteral("cut"));
    QFile c(cut);
    ASSERT_TRUE(c.open(QIODevice::WriteOnly));
    c.write(self.read(4096));
    c.close();

    for (const QString& path :
         {text, cut, QStringLiteral("/bin/sh"), dir.path(), dir.filePath(QStringLiteral("missing"))}) {
        quint16 a = 7, b = 7, r = 7, n = 7;
        EXPECT_FALSE(GetFileVersion(path, a, b, r, n)) << path.toStdString();
        // Four sevens make 28, so a failed call that zeroed its outputs would show here.
        EXPECT_EQ(a + b + r + n, 28) << "outputs must stay untouched";
        EXPECT_EQ(GetFileVersionText(path), QStringLiteral("0.0.0.0"));
        EXPECT_EQ(GetFileVersionString(path, QStringLiteral("FileVersion")), QString());
    }
}
