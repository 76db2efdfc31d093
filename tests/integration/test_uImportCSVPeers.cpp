// The delimited-text reader over other programs' exports and over files it must refuse: every
// value as python's csv module reads it, and no record at all where no reading is clean.
#include "integration/uImportCSV.h"

#include "tests/support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace lm::test {
namespace {

// Every row after the header, every column, as the reader has it with line breaks kept.
QList<QStringList> ReadRows(TLmImportCSV& csv)
{
    csv.Load();
    QList<QStringList> rows;
    while (csv.HasNext()) {
        csv.Next();
        if (csv.IsFirstRow())
            continue;
        QStringList row;
        for (int i = 0; i < csv.Columns().size(); ++i)
            row << csv.GetColumnText(i, true);
        rows << row;
    }
    return rows;
}

QList<QStringList> PythonRows(const QString& file, const char* encoding = "utf-8-sig")
{
    QByteArray out;
    const QString script = QStringLiteral("import csv, json, sys\n"
                                          "with open(sys.argv[1], newline='', encoding=sys.argv[2]) as f:\n"
                                          "    print(json.dumps(list(csv.reader(f))[1:]))\n");
    EXPECT_EQ(RunPython({QStringLiteral("-c"), script, file, QString::fromLatin1(encoding)}, {}, &out), 0);
    QList<QStringList> rows;
    for (const QJsonValue& row : QJsonDocument::fromJson(out).array()) {
        QStringList values;
        for (const QJsonValue& value : row.toArray())
            values << value.toString();
        rows << values;
    }
    return rows;
}

TEST(ImportPeerExports, EveryValueReadsAsPythonsCsvModuleHasIt)
{
    for (const char* name : {"keepassxc.csv", "bitwarden.csv", "chromium.csv", "firefox.csv"}) {
        const QString file = FixturePath(QStringLiteral("import/") + QLatin1String(name));
        TLmImportCSV csv(file);
        const QList<QStringList> expected = PythonRows(file);
        ASSERT_FALSE(expected.isEmpty()) << name;
        EXPECT_EQ(ReadRows(csv), expected) << name;
        EXPECT_EQ(csv.LoadError(), QString()) << name;
    }
}

// The login whose password ends in a backslash keeps it, and the two after it are still there.
TEST(ImportPeerExports, ABackslashBeforeTheClosingQuoteEndsTheValue)
{
    TLmImportCSV csv(FixturePath(QStringLiteral("import/keepassxc.csv")));
    const QList<QStringList> rows = ReadRows(csv);
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0][3], u"C:\\share\\");
    EXPECT_EQ(rows[1][3], u"say \"hi\" \\\\");
    EXPECT_EQ(rows[2][1], u"Bank");
    EXPECT_EQ(rows[2][5], u"ends in a backslash \\");
}

class ImportDialects : public ::testing::Test
{
  protected:
    QString Write(QByteArrayView bytes)
    {
        const QString path = m_dir.filePath(QStringLiteral("f%1.csv").arg(++m_count));
        WriteAll(path, bytes);
        return path;
    }
    QTemporaryDir m_dir;
    int m_count = 0;
};

// Which escape a file uses is read from the file as a whole; where neither reading is clean the
// file is refused, naming the line, before anything is imported.
TEST_F(ImportDialects, TheQuotingIsChosenForTheWholeFile)
{
    const struct
    {
        const char* what;
        QByteArray file;
        QList<QStringList> rows; // empty: refused
    } cases[] = {
        {"our export: backslash escapes",
         "\xEF\xBB\xBFtitle,notes,username,password,url\r\n"
         "\"a\\\\\",\"n\",\"u\",\"p\\\"q\",\"w\"",
         {{"a\\", "n", "u", "p\"q", "w"}}},
        {"our export: a doubled backslash alone",
         "title,notes,username,password,url\r\n\"C:\\\\x\",\"\",\"\",\"\",\"\"",
         {{"C:\\x", "", "", "", ""}}},
        {"another header: the backslashes stay", "name,password\n\"C:\\\\x\",\"p\"\n", {{"C:\\\\x", "p"}}},
        {"doubled quotes", "name,password\n\"a\"\"b\",\"c\\\"\n", {{"a\"b", "c\\"}}},
        {"backslash-escaped quote mid value", "name,password\n\"say \\\"hi\\\"\",p\n", {{"say \"hi\"", "p"}}},
        {"unclosed quote", "name,password\n\"a\",\"open\nnext,row\n", {}},
        {"text after a closing quote in both readings", "name,password\n\"a\"x\\\"y\"z,b\n", {}},
        {"blank lines and a whole quoted row",
         "name,password\n\n\"a,b\"\n  \nc,d\n",
         {{"a", "b"}, {"c", "d"}}},
    };
    for (const auto& c : cases) {
        TLmImportCSV csv(Write(c.file));
        const QList<QStringList> rows = ReadRows(csv);
        EXPECT_EQ(rows, c.rows) << c.what;
        EXPECT_EQ(csv.LoadError().isEmpty(), !c.rows.isEmpty()) << c.what;
    }
}

TEST_F(ImportDialects, ARefusalNamesTheLine)
{
    TLmImportCSV csv(Write("name,password\n\"a\",\"b\"\n\"c\",\"d\nrest\n"));
    EXPECT_TRUE(ReadRows(csv).isEmpty());
    EXPECT_TRUE(csv.LoadError().contains(QStringLiteral("line 3"))) << csv.LoadError().toStdString();
}

// Text that is not UTF-8 is refused until the user agrees to its legacy reading; a NUL is never
// dropped from a value.
TEST_F(ImportDialects, LegacyTextAndNulAreNeverChangedSilently)
{
    const QString legacy = FixturePath(QStringLiteral("import/windows-1252.csv"));
    TLmImportCSV csv(legacy);
    EXPECT_TRUE(ReadRows(csv).isEmpty());
    EXPECT_TRUE(csv.NotUtf8());
    EXPECT_FALSE(csv.LoadError().isEmpty());
    EXPECT_EQ(csv.Columns().size(), 3);
    csv.SetLegacyText(true);
    EXPECT_EQ(ReadRows(csv), PythonRows(legacy, "cp1252"));
    EXPECT_EQ(ReadRows(csv).value(0).value(2), u"\u20acuro\u00df"_qs);

    TLmImportCSV nul(Write(QByteArray("name,password\nx,a\0b\n", 20)));
    EXPECT_TRUE(ReadRows(nul).isEmpty());
    EXPECT_TRUE(nul.LoadError().contains(QStringLiteral("NUL"))) << nul.LoadError().toStdString();

    // UTF-16 without its mark is still text.
    const QString text = QStringLiteral("name,password\r\nCaf\u00e9,p\r\n");
    TLmImportCSV utf16(Write(QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2)));
    EXPECT_EQ(ReadRows(utf16), (QList<QStringList>{{u"Caf\u00e9"_qs, "p"}}));
}

} // namespace
} // namespace lm::test
