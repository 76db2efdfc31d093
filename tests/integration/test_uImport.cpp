// The import readers on small files made at test time: the delimited-text rules, python's csv
// module as an independent writer, the Passcards HTML export and the interchange format.
#include "integration/uImport.h"
#include "integration/uImportCSV.h"
#include "integration/uImportLMIF.h"
#include "integration/uImportRoboForm.h"
#include "integration/uImportSource.h"

#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace lm::test {
namespace {

// Feeds small files to the delimited-text, Passcards and interchange readers and compares the
// nodes they give with known values. A test writes bytes into its own temporary folder, builds a
// reader on the path, calls Load() and then ReadRecord() until that returns false. Delimited text
// needs a step in between: the columns are known after construction and get their kinds before
// Load(), which ReadAllRecords() takes care of. Fields are looked up by designation, 1 for the
// user name and 2 for the password. Where hand-made input would prove too little, Python writes
// the file.
class ImportFiles : public ::testing::Test
{
  protected:
    // A fatal failure here keeps the test body from running, so no test goes on with paths in a
    // folder that was never made.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // Returns the path so that a call can stand inside a reader's constructor. Loops pass the same
    // name again and count on the old content being replaced.
    QString Write(const QString& name, QByteArrayView bytes)
    {
        const QString path = m_dir.filePath(name);
        WriteAll(path, bytes);
        return path;
    }

    QTemporaryDir m_dir;
};

// Every record after the header with the columns mapped in header order to the kinds given.
std::vector<TLmImportNode> ReadAllRecords(TLmImportCSV& csv, const QList<quint8>& kinds, QChar separator = {})
{
    // Bounded by both lists: a file whose header could not be read has no columns, and the loop
    // then does nothing.
    for (qsizetype i = 0; i < kinds.size() && i < csv.Columns().size(); ++i)
        csv.Columns()[i].Kind = kinds[i];
    csv.SetFolderSeparator(separator);
    csv.Load();
    std::vector<TLmImportNode> nodes;
    TLmImportNode node;
    // ReadRecord() gives the header row as well, and IsFirstRow() tells it apart. One node serves
    // for all reads, so a value left over from the record before would show up in the results.
    while (csv.ReadRecord(node))
        if (!csv.IsFirstRow())
            nodes.push_back(node);
    return nodes;
}

// A missing field gives a null string, which compares equal to an empty one; a test that must tell
// them apart checks Fields.size() too.
QString FieldValue(const TLmImportNode& node, quint8 designation)
{
    const int index = FindImportFieldByDesignation(node.Fields, designation);
    return index < 0 ? QString() : node.Fields[index].Value;
}

// The code units are copied as they lie in memory, two bytes each, so the mark FF FE fits them on
// a little-endian host.
QByteArray Utf16LE(const QString& text)
{
    QByteArray bytes("\xFF\xFE");
    bytes.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    return bytes;
}

const QList<quint8> kTitleUserPass{ickTitle, ickUserName, ickPassword};

TEST_F(ImportFiles, DelimiterAndColumnsComeFromTheHeader)
{
    // The second case holds two commas and one tab, and the tab still wins, so the delimiter is
    // not simply the most frequent candidate. The others show that a byte order mark, blank lines
    // and comments are passed over, that single quotes are stripped like double ones, and that
    // quotes around the whole header, or one left open, do not hide its delimiters.
    struct Case
    {
        QByteArray file;
        QChar delimiter;
        QStringList columns;
    } cases[] = {
        {"title;username;password\r\nA;u;p\r\n", u';', {"title", "username", "password"}},
        {"title,user\tname,password\nA,u\tp\n", u'\t', {"title,user", "name,password"}},
        {"\xEF\xBB\xBF\"title\",'url'\n", u',', {"title", "url"}},
        {"\n# exported by\n  \n\"title,username\"\nA,u\n", u',', {"title", "username"}},
        {"\"title;url\n", u';', {"title", "url"}},
    };
    for (const Case& c : cases) {
        TLmImportCSV csv(Write(QStringLiteral("h.csv"), c.file));
        EXPECT_EQ(csv.Delimiter(), c.delimiter) << c.file.constData();
        QStringList names;
        for (const TLmImportColumn& column : csv.Columns())
            names << column.Text;
        EXPECT_EQ(names, c.columns) << c.file.constData();
    }
}

// The column window's names come through the same road as the rows: a header before the first
// byte that is not UTF-8 is read at once, one holding it only in the reading the user agreed to.
TEST_F(ImportFiles, TheHeaderIsReadInTheReadingTheUserAgreedTo)
{
    // The byte E9 stands in the second line, so the header before it can be read although the file
    // as a whole is not UTF-8.
    TLmImportCSV before(Write(QStringLiteral("later.csv"), "title,password\nCaf\xE9,pw\n"));
    ASSERT_EQ(before.Columns().size(), 2);
    EXPECT_EQ(before.Columns()[1].Text, QStringLiteral("password"));

    TLmImportCSV legacy(Write(QStringLiteral("header.csv"), "Titel,Kennw\xF6rter \x80\nCaf\xE9,pw\n"));
    EXPECT_TRUE(legacy.Columns().isEmpty());
    // The columns appear on this call, without a Load(). Kinds can therefore be set only after it,
    // since the list was empty before.
    legacy.SetLegacyText(true);
    ASSERT_EQ(legacy.Columns().size(), 2);
    // The byte 80 becomes the euro sign, as in Windows-1252; in Latin-1 it would be a control
    // character.
    EXPECT_EQ(legacy.Columns()[1].Text, u"Kennw\u00f6rter \u20ac"_qs);
    const std::vector<TLmImportNode> rows = ReadAllRecords(legacy, {ickTitle, ickPassword});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Title, u"Caf\u00e9"_qs);
}

TEST_F(ImportFiles, Utf16WithItsMarkIsRead)
{
    TLmImportCSV csv(Write(QStringLiteral("u16.csv"),
                           Utf16LE(u"title,username,password\r\nCaf\u00e9,ann,p\u00e4ss\r\n"_qs)));
    // The mark alone settles the encoding: SetLegacyText() is not called here.
    ASSERT_EQ(csv.Columns().size(), 3);
    EXPECT_EQ(csv.Columns()[2].Text, u"password");
    const auto nodes = ReadAllRecords(csv, kTitleUserPass);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].Title, u"Caf\u00e9"_qs);
    EXPECT_EQ(FieldValue(nodes[0], 2), u"p\u00e4ss"_qs);
}

TEST_F(ImportFiles, CommentsQuotesAndLineBreaks)
{
    // The file mixes both ways of writing a quote inside a quoted value: doubled in the first
    // record, after a backslash in the second. The third has no quotes at all.
    const QByteArray file = "# a comment\r\n"
                            "title,notes,username,password\r\n"
                            "\"Bank\",\"first line\r\nsecond line\",\"ann\",\"a\"\"b\"\r\n"
                            "\"Mail\",\"say \\\"hi\\\"\",\"bob\",\"back\\\\slash\"\r\n"
                            "My Bank,plain,carl,pass word\r\n";
    TLmImportCSV csv(Write(QStringLiteral("q.csv"), file));
    const auto nodes = ReadAllRecords(csv, {ickTitle, ickNotes, ickUserName, ickPassword});
    ASSERT_EQ(nodes.size(), 3u);
    // The break inside the quotes belongs to the value and stays CR LF; it does not end the
    // record.
    EXPECT_EQ(nodes[0].Notes, u"first line\r\nsecond line");
    EXPECT_EQ(FieldValue(nodes[0], 2), u"a\"b");
    EXPECT_EQ(nodes[1].Notes, u"say \"hi\"");
    EXPECT_EQ(FieldValue(nodes[1], 2), u"back\\slash");
    // Unquoted values with blanks stay whole, so later columns do not shift.
    EXPECT_EQ(nodes[2].Title, u"My Bank");
    EXPECT_EQ(FieldValue(nodes[2], 1), u"carl");
    EXPECT_EQ(FieldValue(nodes[2], 2), u"pass word");
}

TEST_F(ImportFiles, TitleSeparatorFieldNamesAndMissingColumns)
{
    // The last two columns give names for the fields, not fields of their own. The first row
    // leaves pname empty, and the second ends after the user name.
    const QByteArray file = "title,username,password,uname,pname\n"
                            "Home\\Banks\\My Bank,ann,secret,login_id,\n"
                            "Short,bob\n";
    TLmImportCSV csv(Write(QStringLiteral("f.csv"), file));
    const auto nodes = ReadAllRecords(
        csv, {ickTitle, ickUserName, ickPassword, ickUserNameFieldName, ickPasswordFieldName}, u'\\');
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].Title, u"My Bank");
    // The title is split at the backslash and the folders come innermost first: "Home\Banks\My
    // Bank" gives the title "My Bank" and then Banks, Home.
    EXPECT_EQ(nodes[0].Folders, (QStringList{"Banks", "Home"}));
    ASSERT_EQ(nodes[0].Fields.size(), 2);
    // uname names the first field; the empty pname lets the second fall back to its column's
    // header, "password".
    EXPECT_EQ(nodes[0].Fields[0].Name, u"login_id");
    EXPECT_EQ(nodes[0].Fields[1].Name, u"password");
    // A row too short to reach uname falls back to the header in the same way.
    EXPECT_EQ(nodes[1].Fields[0].Name, u"username");
    EXPECT_EQ(FieldValue(nodes[1], 2), QString());
    // An index outside the row, on either side, gives an empty string, so callers may ask for a
    // column that a short row lacks.
    EXPECT_EQ(csv.GetColumnText(99, true), QString());
    EXPECT_EQ(csv.GetColumnText(-1, true), QString());
}

TEST(SplitDelimited, StrictAtTheDelimiter)
{
    // An empty row has no values, yet ",," has three, one more than its delimiters. An open quote
    // runs to the end of the row here, while the file reader refuses a file that holds one.
    struct Case
    {
        QString row;
        QStringList values;
    } cases[] = {
        {"", {}},
        {"a,b", {"a", "b"}},
        {"a,", {"a", ""}},
        {"\"x,y\",z", {"x,y", "z"}},
        {"\"a\"\"b\",c d", {"a\"b", "c d"}},
        {"\"open", {"open"}},
        {",,", {"", "", ""}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitDelimited(c.row, u',', u'"'), c.values) << c.row.toStdString();
}

TEST_F(ImportFiles, RowsOfPythonsCsvModuleImportWithTheirValues)
{
    const QString path = m_dir.filePath(QStringLiteral("py.csv"));
    // The doubled backslashes reach Python as escapes, which keeps the script plain ASCII.
    // newline='' stops Python from translating line breaks, so the csv module's own row ends and
    // the breaks inside values arrive unchanged.
    const QString script = QStringLiteral(
        "import csv, sys\n"
        "rows = [['title', 'notes', 'username', 'password', 'url'],\n"
        "        ['My Bank', 'line one\\nline two', 'ann', 'p,a\"s;s', 'https://bank.example/'],\n"
        "        ['Caf\\u00e9 \\u00fcber', 'C:\\\\new', 'b\\u00f6b', '\"quoted\"', ''],\n"
        "        ['Plain', '', 'x', 'y', 'z']]\n"
        "with open(sys.argv[1], 'w', newline='', encoding='utf-8') as f:\n"
        "    csv.writer(f).writerows(rows)\n");
    ASSERT_EQ(RunPython({QStringLiteral("-c"), script, path}), 0);
    TLmImportCSV csv(path);
    const auto nodes = ReadAllRecords(csv, {ickTitle, ickNotes, ickUserName, ickPassword, ickURL});
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[0].Title, u"My Bank");
    EXPECT_EQ(nodes[0].Notes, u"line one\nline two");
    EXPECT_EQ(FieldValue(nodes[0], 2), u"p,a\"s;s");
    EXPECT_EQ(nodes[0].URL, u"https://bank.example/");
    EXPECT_EQ(nodes[1].Title, u"Caf\u00e9 \u00fcber"_qs);
    // The writer leaves this value unquoted, and its backslash and "n" must not turn into a line
    // break.
    EXPECT_EQ(nodes[1].Notes, u"C:\\new");
    EXPECT_EQ(FieldValue(nodes[1], 1), u"b\u00f6b"_qs);
    // Python writes this as three quotes, the word and three quotes again; one pair encloses the
    // value and the doubled ones stand for the quotes in it.
    EXPECT_EQ(FieldValue(nodes[1], 2), u"\"quoted\"");
    EXPECT_EQ(nodes[2].URL, u"z");
}

// Python's csv writer makes rows whose quoted values hold many line breaks of every kind, commas
// and quotes; each value reads back as python's reader has it: line breaks kept in the notes,
// written as "\r" and "\n" in the other columns.
TEST_F(ImportFiles, QuotedValuesWithManyLineBreaksReadAsPythonsReaderHasThem)
{
    const QString path = m_dir.filePath(QStringLiteral("breaks.csv"));
    // The fixed seed gives the same rows on each run. Titles begin with "t" and a number, so no
    // row is blank or looks like a comment. Python then reads its own file back and prints the
    // rows after the header as JSON, which makes its reader the judge of the values.
    const QString script = QStringLiteral(
        "import csv, json, random, sys\n"
        "random.seed(7)\n"
        "pieces = ['a', 'bc', ',', '\"', '\"\"', '\\n', '\\r\\n', '\\r', '\\n\\r', ' ', ';', '\\t', "
        "'\\u00e9']\n"
        "def value(n):\n"
        "    return ''.join(random.choice(pieces) for _ in range(random.randrange(n)))\n"
        "rows = [['title', 'notes', 'username', 'password', 'url']]\n"
        "for i in range(400):\n"
        "    rows.append(['t' + str(i) + value(6), value(300), value(40), value(200), value(8)])\n"
        "with open(sys.argv[1], 'w', newline='', encoding='utf-8') as f:\n"
        "    csv.writer(f, lineterminator=random.choice(['\\r\\n', '\\n'])).writerows(rows)\n"
        "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
        "    print(json.dumps(list(csv.reader(f))[1:]))\n");
    QByteArray out;
    ASSERT_EQ(RunPython({QStringLiteral("-c"), script, path}, {}, &out), 0);
    const QJsonArray expected = QJsonDocument::fromJson(out).array();
    // Output that is not valid JSON would give an empty array, and the loop below would then pass
    // without comparing anything.
    ASSERT_EQ(expected.size(), 400);
    // Takes its text by value because replace() changes it in place. A CR LF pair, two characters,
    // becomes four: backslash, r, backslash, n.
    const auto escaped = [](QString text) {
        return text.replace(u'\r', QStringLiteral("\\r")).replace(u'\n', QStringLiteral("\\n"));
    };
    TLmImportCSV csv(path);
    const auto nodes = ReadAllRecords(csv, {ickTitle, ickNotes, ickUserName, ickPassword, ickURL});
    ASSERT_EQ(nodes.size(), 400u);
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const QJsonArray row = expected[i].toArray();
        const TLmImportNode& node = nodes[size_t(i)];
        EXPECT_EQ(node.Title, escaped(row[0].toString())) << i;
        EXPECT_EQ(node.Notes, row[1].toString()) << i;
        EXPECT_EQ(FieldValue(node, 1), escaped(row[2].toString())) << i;
        EXPECT_EQ(FieldValue(node, 2), escaped(row[3].toString())) << i;
        EXPECT_EQ(node.URL, escaped(row[4].toString())) << i;
    }
}

// The header is the first line that is neither blank nor a comment, however far into the file,
// with characters of several bytes anywhere in it.
TEST_F(ImportFiles, TheHeaderIsFoundPastLongLeadingLines)
{
    // The numbers are the offsets at which the header starts. Those around 65536 put its first
    // bytes on either side of the 64 KiB mark: at 65535 the two bytes of the first letter are
    // split by it.
    for (const int lead : {0, 65533, 65534, 65535, 65536, 200000}) {
        // Three copies are joined without a comma, so the end of one and the start of the next
        // share a column: three commas and the one before "url" make five columns.
        const QByteArray header = QByteArray("\xC3\xA9titre,mot de passe \xE2\x82\xAC").repeated(3) + ",url";
        // The "#" and the line feed take two of the lead bytes, hence lead - 2. Zero is handled
        // apart because it means no leading line at all.
        QByteArray file = lead == 0 ? QByteArray() : "#" + QByteArray(lead - 2, 'x') + "\n";
        file += header + "\r\n\"T\",\"p\nq\",u\n";
        TLmImportCSV csv(Write(QStringLiteral("lead.csv"), file));
        ASSERT_EQ(csv.Columns().size(), 5) << lead;
        EXPECT_EQ(csv.Columns()[0].Text, u"\u00e9titre"_qs) << lead;
        EXPECT_EQ(csv.Columns()[4].Text, u"url") << lead;
        const auto nodes = ReadAllRecords(csv, {ickTitle, ickPassword});
        ASSERT_EQ(nodes.size(), 1u) << lead;
        // The password column turns the break into a backslash and "n"; only the notes keep a real
        // one.
        EXPECT_EQ(FieldValue(nodes[0], 2), u"p\\nq") << lead;
    }
}

TEST_F(ImportFiles, MalformedAndOversizedFilesGiveNoRecords)
{
    // A path that cannot be opened is no error at construction or in Load(); it shows as no
    // columns and no records.
    TLmImportCSV missing(m_dir.filePath(QStringLiteral("none.csv")));
    EXPECT_TRUE(missing.Columns().isEmpty());
    missing.Load();
    TLmImportNode node;
    EXPECT_FALSE(missing.ReadRecord(node));

    // Invalid UTF-8 is never read as U+FFFD, and an unclosed quote never runs to the end of the
    // file: both give no records and the reason.
    TLmImportCSV broken(Write(QStringLiteral("bad.csv"), "title,password\n\"a\xFF\",\"open\nnext,row\n"));
    EXPECT_TRUE(ReadAllRecords(broken, {ickTitle, ickPassword}).empty());
    EXPECT_TRUE(broken.NotUtf8());
    broken.SetLegacyText(true);
    EXPECT_TRUE(ReadAllRecords(broken, {ickTitle, ickPassword}).empty());
    EXPECT_FALSE(broken.NotUtf8());
    EXPECT_TRUE(broken.LoadError().contains(QStringLiteral("line 2"))) << broken.LoadError().toStdString();

    const QString big = m_dir.filePath(QStringLiteral("big.csv"));
    QFile file(big);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Sets the length without writing any content, so a file one byte over the limit is cheap to
    // make.
    ASSERT_TRUE(file.resize(kMaxImportFileSize + 1));
    file.close();
    TLmImportCSV huge(big);
    huge.Load();
    EXPECT_FALSE(huge.LoadError().isEmpty());
    EXPECT_FALSE(huge.ReadRecord(node));
    // The plain text reader keeps to the same limit and gives an empty string beyond it.
    EXPECT_EQ(ReadTextFileUtf8(big), QString());
}

// What a file is comes from its bytes, not its name: each reader refuses what it cannot read,
// naming what the file is.
TEST_F(ImportFiles, FilesThatAreNotWhatTheirNamesSayAreRefused)
{
    // Noise that is the same on each run: the values stay within 0 to 250, starting with 13 and
    // then 151, a byte that cannot begin a UTF-8 character.
    QByteArray random(4096, Qt::Uninitialized);
    for (qsizetype i = 0; i < random.size(); ++i)
        random[i] = char((i * 7919 + 13) % 251);
    const QByteArray lmif =
        "\xEF\xBB\xBF{\"uuid\":\"F7DCFC8A37A549F58A93619198B210FA\",\"typeName\":\"webforms.WebForm\"}\r\n";
    // The interchange bytes appear twice, refused under a .csv name with the delimited reader and
    // accepted with their own. The UTF-16 file is accepted too, so zero bytes alone do not make a
    // file binary data.
    const struct
    {
        const char* name;
        QByteArray bytes;
        int cls;          // in the open dialog's order: delimited text, Passcards, interchange
        const char* told; // empty: the file may be read
    } cases[] = {
        {"backup.csv", QByteArray("PK\x03\x04\x14\x00\x00\x00") + random, 0, "compressed archive"},
        {"items.csv", lmif, 0, "Lockmere Interchange File, not delimited text"},
        {"logins.lmif", "title,username,password\nA,u,p\n", 2, "plain text, not a Lockmere"},
        {"picture.lmif", QByteArray("\x89PNG\r\n\x1a\n") + random, 2, "is an image"},
        {"noise.html", random, 1, "binary data"},
        {"page.csv", "<!DOCTYPE html><html><body>x</body></html>", 0, "an HTML page"},
        {"empty.csv", "", 0, "is empty"},
        {"blank.csv", "\n  \r\n", 0, "is empty"},
        {"logins.csv", "title,username,password\nA,u,p\n", 0, ""},
        {"logins.txt", Utf16LE(QStringLiteral("title,u\n")), 0, ""},
        {"items.lmif", lmif, 2, ""},
        {"passcards.html", "<HTML><BODY><TABLE class=caption>A</TABLE></BODY></HTML>", 1, ""},
    };
    for (const auto& c : cases) {
        const QString problem =
            ImportFileProblem(Write(QLatin1String(c.name), c.bytes), GetImportClasses()[size_t(c.cls)]);
        // A refusal must hold both the reason and the file's name, and a file that may be read
        // must give no text at all.
        if (*c.told == 0)
            EXPECT_EQ(problem, QString()) << c.name;
        else
            EXPECT_TRUE(problem.contains(QLatin1String(c.told)) && problem.contains(QLatin1String(c.name)))
                << c.name << ": " << problem.toStdString();
    }
    // A file that cannot be opened gets its own message, before any judgement of its content.
    EXPECT_TRUE(ImportFileProblem(m_dir.filePath(QStringLiteral("none.csv")), GetImportClasses()[0])
                    .startsWith(QStringLiteral("Cannot open")));
}

TEST_F(ImportFiles, LongValuesAreReadInLinearTime)
{
    // 8 MiB of quotes, line breaks and delimiters in one value: a scan per character would not
    // finish. Under our export's header, with its backslash escapes, both quotings are read.
    QByteArray value;
    for (int i = 0; i < (1 << 20); ++i)
        value += "a\"\"\n,;\\\\";
    TLmImportCSV csv(
        Write(QStringLiteral("long.csv"), "title,notes,username,password,url\n\"t\",\"" + value + "\"\n"));
    // Started after the file is written and the reader built, so the limit covers Load() and the
    // reading of the records.
    QElapsedTimer timer;
    timer.start();
    const auto nodes = ReadAllRecords(csv, {ickTitle, ickNotes});
    EXPECT_LT(timer.elapsed(), 10000);
    ASSERT_EQ(nodes.size(), 1u);
    // A unit is eight bytes in the file and six characters when read: the doubled quote and the
    // doubled backslash each shrink to one. Notes keep the line feed as a single character.
    EXPECT_EQ(nodes[0].Notes.size(), qsizetype(1 << 20) * 6);
    EXPECT_TRUE(nodes[0].Notes.startsWith(u"a\"\n,;\\a"));
}

// Values that keep their breaks as "\\n" (every column but the notes) are read in one pass too:
// the same value with its breaks takes about as long as it does with none.
TEST_F(ImportFiles, ValuesWithManyLineBreaksAreReadInLinearTime)
{
    const int breaks = 1 << 21;
    // Both units are three bytes long, so the two files have the same size and differ only in
    // their breaks. The lambda returns a value, which rules out ASSERT; hence the test for empty
    // nodes before the first is used.
    const auto timed = [&](QByteArrayView unit, int readLength, const QString& name) {
        QByteArray value;
        for (int i = 0; i < breaks; ++i)
            value += unit;
        TLmImportCSV csv(Write(name, "title,password\n\"t\",\"" + value + "\"\n"));
        QElapsedTimer timer;
        timer.start();
        const auto nodes = ReadAllRecords(csv, {ickTitle, ickPassword});
        const qint64 elapsed = timer.elapsed();
        EXPECT_EQ(nodes.size(), 1u);
        EXPECT_EQ(nodes.empty() ? 0 : FieldValue(nodes[0], 2).size(), qsizetype(breaks) * readLength);
        return elapsed;
    };
    const qint64 plain = timed("abc", 3, QStringLiteral("plain.csv"));
    // Each break is read back as a backslash and a letter.
    const qint64 broken = timed("a\r\n", 5, QStringLiteral("broken.csv"));
    // Measured against the plain file so that the machine's speed cancels out, with 300 ms to
    // cover jitter when both are quick: 50 ms for the plain file allows 500.
    EXPECT_LT(broken, 4 * plain + 300) << "plain " << plain << " ms, with breaks " << broken << " ms";
}

// The road the program takes: the import source of a chosen file, its columns picked in the
// real column dialog. The header row names the columns and is never offered as a login.
TEST_F(ImportFiles, TheImportSourceOffersTheRowsAfterTheHeaderOnly)
{
    const QString file = Write(QStringLiteral("logins.csv"), "title,username,password,url\n"
                                                             "Site A,alice,pw1,https://a.example/\n"
                                                             "Site B,bob,pw2,https://b.example/\n");
    // OpenImportSource() does not return until the column dialog closes, so a timer firing in the
    // dialog's own event loop has to operate it. It must be started before that call.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer] {
        // No dialog may be up yet on the first ticks; the timer then just waits for the next one.
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        // Stopped before the click so that no later tick acts on a dialog again. deleteLater() is
        // needed because this code runs inside the timer's own signal.
        timer->stop();
        timer->deleteLater();
        const char* lists[] = {"cboTitle", "cboUserName", "cboPassword", "cboLocation"};
        // The lists are in the file's column order, so list i takes column i: title, username,
        // password, url.
        for (int i = 0; i < 4; ++i)
            modal->findChild<QComboBox*>(lists[i])->setCurrentIndex(i);
        QTest::mouseClick(modal->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
    });
    timer->start();
    const std::unique_ptr<ILmImportSource> source = OpenImportSource(nullptr, file, 1);
    ASSERT_TRUE(source);
    QStringList rows;
    TLmImportLogin record;
    // value(0) gives an empty field when there is none, so a lost user name shows as a difference
    // in the row and does not stop the run.
    while (source->ReadRecord(record))
        rows << QStringLiteral("%1 %2 %3").arg(record.Title, record.URL, record.Fields.value(0).Value);
    EXPECT_EQ(rows, (QStringList{QStringLiteral("Site A https://a.example/ alice"),
                                 QStringLiteral("Site B https://b.example/ bob")}));
}

TEST(ImportClasses, FiltersMasksAndLookUp)
{
    const auto& classes = GetImportClasses();
    ASSERT_EQ(classes.size(), 3u);
    EXPECT_EQ(classes[0]->GetFilter(), u"Delimited text (*.csv;*.txt)|*.csv;*.txt");
    EXPECT_EQ(classes[1]->GetFilter(), u"RoboForm Passcards export (*.htm;*.html)|*.htm;*.html");
    EXPECT_EQ(classes[2]->GetFilter(), u"Lockmere Interchange Format (*.lmif)|*.lmif");
    // Part of a filter is enough and case does not matter; a text that matches no filter gives -1,
    // or a null class from FindImportClass().
    EXPECT_EQ(FindImportClassIndex(QStringLiteral("Delimited")), 0);
    EXPECT_EQ(FindImportClassIndex(QStringLiteral("*.HTML")), 1);
    EXPECT_EQ(FindImportClassIndex(QStringLiteral("lockmere interchange format (*.lmif)")), 2);
    EXPECT_EQ(FindImportClassIndex(QStringLiteral("*.xml")), -1);
    EXPECT_EQ(FindImportClass(QStringLiteral("*.xml")), nullptr);
    EXPECT_NE(dynamic_cast<TLmImportLMIF*>(FindImportClass(QStringLiteral("lmif"))->Create({}).get()),
              nullptr);
    EXPECT_EQ(ImportDialogFilters().front(), u"Delimited text (*.csv *.txt)");
    // The dialog's form puts blanks where GetFilter() has semicolons, and the look-up must lead
    // from it back to the same class, or the user's choice would pick the wrong reader.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(FindImportClassIndex(ImportDialogFilters()[i]), i);
}

// Four cards, each begun by a caption cell. The first has folders, an address, entities and a
// note; the second a lone field; the third two fields and no address; the last an address and no
// fields.
const char kPasscards[] =
    "<HTML><BODY><TABLE>"
    "<TR><TD class=caption colSpan=3>Banks\\Savings\\My&nbsp;Bank &amp; Co</TD></TR>"
    "<TR><TD class=subcaption colSpan=3>https://bank.example/lo<WBR>gin</TD></TR>"
    "<TR><TD class=field>User ID</TD><TD class=wordbreakfield>ann&lt;1&gt;</TD></TR>"
    "<TR><TD class=field>Password</TD><TD class=wordbreakfield>s&quot;cr&copy;t</TD></TR>"
    "<TR><TD class=field>Note$</TD><TD class=wordbreakfield>line<BR>two</TD></TR>"
    "<TR><TD class=caption colSpan=3>Single</TD></TR>"
    "<TR><TD class=field>PIN</TD><TD class=wordbreakfield>1234</TD></TR>"
    "<TR><TD class=caption colSpan=3>Pair</TD></TR>"
    "<TR><TD class=field>Login</TD><TD class=wordbreakfield>bob</TD></TR>"
    "<TR><TD class=field>Secret</TD><TD class=wordbreakfield>hunter2</TD></TR>"
    "<TR><TD class=caption colSpan=3>Last</TD></TR>"
    "<TR><TD class=subcaption colSpan=3>https://last.example/</TD></TR>"
    "</TABLE></BODY></HTML>";

TEST_F(ImportFiles, PasscardsExport)
{
    TLmImportRoboForm reader(Write(QStringLiteral("cards.html"), kPasscards));
    reader.Load();
    std::vector<TLmImportNode> nodes;
    TLmImportNode node;
    while (reader.ReadRecord(node))
        nodes.push_back(node);
    ASSERT_EQ(nodes.size(), 4u);
    // &nbsp; is left as it stands while &amp; is decoded.
    EXPECT_EQ(nodes[0].Title, u"My&nbsp;Bank & Co");
    // The folder path stays one string with its backslash, unlike the delimited reader's list of
    // single folders.
    EXPECT_EQ(nodes[0].Folders, QStringList{QStringLiteral("Banks\\Savings")});
    // <WBR> vanishes from the address, whereas <BR> becomes a line feed in the notes.
    EXPECT_EQ(nodes[0].URL, u"https://bank.example/login");
    EXPECT_EQ(nodes[0].Notes, u"line\ntwo");
    // The "Note$" row went into Notes, which leaves User ID and Password as the fields.
    ASSERT_EQ(nodes[0].Fields.size(), 2);
    EXPECT_EQ(FieldValue(nodes[0], 1), u"ann<1>");
    EXPECT_EQ(FieldValue(nodes[0], 2), u"s\"cr\u00a9t"_qs);

    ASSERT_EQ(nodes[1].Fields.size(), 1);
    // A card's lone field counts as the password, whatever its label says.
    EXPECT_EQ(nodes[1].Fields[0].Designation, 2);
    // The next record's address is not this one's.
    EXPECT_EQ(nodes[1].URL, QString());
    EXPECT_TRUE(nodes[1].Folders.isEmpty());

    EXPECT_EQ(FieldValue(nodes[2], 1), u"bob");
    EXPECT_EQ(FieldValue(nodes[2], 2), u"hunter2");
    EXPECT_EQ(nodes[2].URL, QString());
    // A card without fields is still a record, and the end of the file closes it.
    EXPECT_EQ(nodes[3].URL, u"https://last.example/");
}

class InterchangeFiles : public ImportFiles
{
  protected:
    // In capitals, while the fixture's folder record has the same uuid in small letters, so the
    // folder is found only if case is ignored.
    static constexpr char kFolder[] = "0123456789ABCDEF0123456789ABCDEF";
    static constexpr char kLogin[] = "11111111111111111111111111111111";

    // Writes five records: a folder, a login, a note, a login with a path for its uuid and one cut
    // short. The login carries the oddities: "TRUE" and "UserName" in mixed case, "null" and
    // "undefined" as texts, and a field without a name.
    QString WriteFixture()
    {
        const QByteArray sep = "\r\n***5642bee8-a5ff-11dc-8314-0800200c9a66***\r\n";
        const QByteArray text =
            QByteArray("\xEF\xBB\xBF") +
            R"({"uuid":"0123456789abcdef0123456789abcdef","typeName":"system.folder.Regular","title":"Banks"})" +
            sep + R"({"uuid":")" + kLogin +
            R"(","typeName":"webforms.WebForm","title":"My Bank","location":"https://bank.example/",)"
            R"("folderUuid":")" +
            kFolder +
            R"(","trashed":"TRUE","secureContents":{"notesPlain":"null","fields":[)"
            R"({"name":"user","value":"ann","designation":"UserName"},)"
            R"({"name":"pass","value":"s3cret","designation":"password"},)"
            R"({"name":"","value":"dropped"},{"name":"extra","value":"undefined"}]}})" +
            sep +
            R"({"uuid":"22222222222222222222222222222222","typeName":"securenotes.SecureNote","title":"My Note"})" +
            sep + R"({"uuid":"../../x","typeName":"webforms.WebForm","title":"Escaper"})" + sep +
            R"({"typeName":"webforms.WebForm", broken)";
        return Write(QStringLiteral("items.lmif"), text);
    }
    // Every record the reader gives, in order.
    static std::vector<TLmImportNode> Records(TLmImportLMIF& reader)
    {
        reader.Load();
        std::vector<TLmImportNode> nodes;
        TLmImportNode node;
        while (reader.ReadRecord(node))
            nodes.push_back(node);
        return nodes;
    }
};

TEST_F(InterchangeFiles, LoginsImportAndOthersAreListed)
{
    const QString file = WriteFixture();
    // Attachments lie beside the interchange file, in a folder named after the login's uuid.
    WriteAll(m_dir.filePath(QStringLiteral("attachments/%1/a.txt").arg(kLogin)), "A");
    WriteAll(m_dir.filePath(QStringLiteral("attachments/%1/b.bin").arg(kLogin)), "B");
    ASSERT_TRUE(QDir().mkpath(m_dir.filePath(QStringLiteral("attachments/%1/sub").arg(kLogin))));
    WriteAll(m_dir.filePath(QStringLiteral("x/secret")), "outside");
    // Neither the link nor the subfolder may be listed: following the link would bring in a file
    // from outside the attachments folder.
    ASSERT_TRUE(QFile::link(m_dir.filePath(QStringLiteral("x/secret")),
                            m_dir.filePath(QStringLiteral("attachments/%1/link").arg(kLogin))));

    TLmImportLMIF reader(file);
    const std::vector<TLmImportNode> nodes = Records(reader);
    // The login, the one with the odd uuid and the broken record; the folder and the note are
    // listed as skipped instead.
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[0].Title, u"My Bank");
    EXPECT_EQ(nodes[0].URL, u"https://bank.example/");
    EXPECT_EQ(nodes[0].Folders, QStringList{QStringLiteral("Banks")});
    EXPECT_TRUE(nodes[0].Trashed);
    EXPECT_EQ(nodes[0].Notes, QString());
    // The field without a name is dropped. "extra" stays, but its "undefined" counts as no value,
    // just as "null" does for the notes.
    ASSERT_EQ(nodes[0].Fields.size(), 3);
    EXPECT_EQ(FieldValue(nodes[0], 1), u"ann");
    EXPECT_EQ(FieldValue(nodes[0], 2), u"s3cret");
    EXPECT_EQ(nodes[0].Fields[2].Value, QString());
    EXPECT_EQ(nodes[0].Attachments,
              (QStringList{m_dir.filePath(QStringLiteral("attachments/%1/a.txt").arg(kLogin)),
                           m_dir.filePath(QStringLiteral("attachments/%1/b.bin").arg(kLogin))}));
    // A uuid that climbs out of the attachments folder names nothing.
    EXPECT_EQ(nodes[1].Title, u"Escaper");
    EXPECT_TRUE(nodes[1].Attachments.isEmpty());
    // A record that does not parse gives empty values.
    EXPECT_EQ(nodes[2].Title, QString());
    EXPECT_EQ(reader.Skipped(), (QStringList{"Banks", "My Note"}));
}

// Records as python's json.dumps writes them, blanks after every colon, are told apart as ours.
TEST_F(InterchangeFiles, RecordsOfAWriterThatPutsBlanksAfterColons)
{
    const QString file = m_dir.filePath(QStringLiteral("python.lmif"));
    QByteArray err;
    // The separator here stands between bare line feeds, where the fixture above has CR LF, so
    // both line ends are covered.
    ASSERT_EQ(
        test::RunPython(
            {QStringLiteral("-c"),
             QStringLiteral(
                 "import json, sys\n"
                 "login = {'uuid': '1' * 32, 'typeName': 'webforms.WebForm', 'title': 'Spaced',"
                 " 'secureContents': {'fields': [{'name': 'pass', 'designation': 'password', 'value': "
                 "'pw'}]}}\n"
                 "note = {'uuid': '2' * 32, 'typeName': 'securenotes.SecureNote', 'title': 'Spaced note'}\n"
                 "open(sys.argv[1], 'w').write(json.dumps(login) + "
                 "'\\n***5642bee8-a5ff-11dc-8314-0800200c9a66***\\n' + json.dumps(note) + '\\n')\n"),
             file},
            {}, nullptr, &err),
        0)
        << err.constData();
    // Makes sure that the blank really is in the file; without it the test would pass and prove
    // nothing.
    ASSERT_TRUE(test::ReadAll(file).contains("\"typeName\": \"webforms"));
    TLmImportLMIF reader(file);
    const std::vector<TLmImportNode> nodes = Records(reader);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].Title, u"Spaced");
    EXPECT_EQ(FieldValue(nodes[0], 2), u"pw");
    EXPECT_EQ(reader.Skipped(), QStringList{QStringLiteral("Spaced note")});
}

TEST(InterchangeStreamText, LineFeedsJoinRecords)
{
    // Line feeds inside the braces are dropped, but the one between two records stays and so does
    // one in text without braces. Blanks and tabs are kept, and byte order marks are not. The
    // UTF-16 case gives its length of 8 because its zero bytes would otherwise end the literal
    // early.
    struct Case
    {
        QByteArray in;
        QByteArray out;
    } cases[] = {
        {"{\n\"a\":1,\n\"b\":2\n}\n{}", "{\"a\":1,\"b\":2}\n{}"},
        {"\xEF\xBB\xBF{\"a\":[1,\n2]\n  \t}", "{\"a\":[1,2]  \t}"},
        {"x\ny", "x\ny"},
        {QByteArray("\xFF\xFE{\0\n\0}\0", 8), "{}"},
    };
    for (const Case& c : cases) {
        // QBuffer works on a QByteArray it may change and does not own, so each case is copied
        // into a variable that outlives the buffer.
        QByteArray in = c.in;
        QBuffer buffer(&in);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        EXPECT_EQ(TLmImportLMIF::ReadStreamText(buffer), c.out) << c.in.constData();
    }
}

} // namespace
} // namespace lm::test
