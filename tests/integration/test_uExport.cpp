// The export writers byte for byte, read back by our import and by python's csv and json
// modules; the OK rule of the export window; the command's locked-file question, warning and
// report with the boxes faked.
#include "integration/uExport.h"

#include "integration/fExport.h"

#include "foundation/uFileProcs.h"
#include "integration/uImportCSV.h"
#include "integration/uImportLMIF.h"
#include "tests/integration/ExportTestVault.h"
#include "vault/uKeychainFormat.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace lm::test {
namespace {

// Spelled out here instead of being taken from the writer, so a change to the separator in the
// file format makes the tests fail.
constexpr char kSeparatorLine[] = "***5642bee8-a5ff-11dc-8314-0800200c9a66***";

// The arguments follow the column order of the delimited file: title, notes, username, password,
// url. The password is moved into a secure string on the way.
TLmExportLogin Login(const QString& title, const QString& notes, const QString& user, const QString& password,
                     const QString& url)
{
    return {title, notes, user, NewSecureStringW(QStringView(password)), url};
}

// CRLF stands before each row and not after it, so the text ends without a line break. The header
// is bare, while each value is quoted, even an empty one. Quotes and backslashes get a backslash
// in front, so p"w becomes "p\"w", and a line break inside a value stays as it is.
TEST(DelimitedExport, GoldenBytes)
{
    const std::vector<TLmExportLogin> logins{
        Login("Bank", "two\nlines", "ann", "p\"w", "https://bank.example/"),
        Login("C:\\new", "", "", "", ""),
    };
    struct Case
    {
        QChar delimiter;
        QByteArray bytes;
    } cases[] = {
        {u',', "\xEF\xBB\xBFtitle,notes,username,password,url"
               "\r\n\"Bank\",\"two\nlines\",\"ann\",\"p\\\"w\",\"https://bank.example/\""
               "\r\n\"C:\\\\new\",\"\",\"\",\"\",\"\""},
        {u'\t', "\xEF\xBB\xBFtitle\tnotes\tusername\tpassword\turl"
                "\r\n\"Bank\"\t\"two\nlines\"\t\"ann\"\t\"p\\\"w\"\t\"https://bank.example/\""
                "\r\n\"C:\\\\new\"\t\"\"\t\"\"\t\"\"\t\"\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DelimitedExportText(logins, c.delimiter)->Text().view(), c.bytes);
    // With no logins the header still comes out, alone and without a line ending.
    EXPECT_EQ(DelimitedExportText({}, u',')->Text().view(), "\xEF\xBB\xBFtitle,notes,username,password,url");
}

// Slash and backslash both separate components, so ../../x gives x and a\b\c.txt gives c.txt. An
// empty result means that the name is unusable: a dot name, nothing after the last slash, or a
// control character such as a line break.
TEST(AttachmentNames, OnlyTheLastComponentOfAName)
{
    const std::pair<QString, QString> cases[] = {
        {"report.pdf", "report.pdf"},
        {"../../x", "x"},
        {"a\\b\\c.txt", "c.txt"},
        {"..", ""},
        {".", ""},
        {"dir/", ""},
        {"bad\nname", ""},
        {"", ""},
        {"caf\u00e9.txt", "caf\u00e9.txt"},
    };
    for (const auto& [name, safe] : cases)
        EXPECT_EQ(SafeAttachmentFileName(name), safe) << name.toStdString();
}

// A locked vault refuses both kinds of format. For a selection, the interchange format needs at
// least one item of any kind, while CSV and tabbed text need a login: two selected items without a
// login pass as efLMIF and fail as efCSV. For the whole vault only the delimited formats need a
// login to exist; efLMIF is allowed even with none.
TEST(ExportRule, WhenOkIsEnabled)
{
    struct Case
    {
        TLmExportFacts facts;
        int format;
        bool selected;
        bool allowed;
    } cases[] = {
        {{true, 3, 3, 3}, efLMIF, false, false},   {{true, 3, 3, 3}, efCSV, false, false},
        {{false, 0, 0, 0}, efLMIF, false, true},   {{false, 0, 0, 5}, efLMIF, true, false},
        {{false, 2, 0, 5}, efLMIF, true, true},    {{false, 2, 0, 5}, efCSV, true, false},
        {{false, 2, 1, 5}, efTabbed, true, true},  {{false, 2, 1, 0}, efCSV, false, false},
        {{false, 0, 0, 1}, efTabbed, false, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExportAllowed(c.facts, c.format, c.selected), c.allowed)
            << c.facts.Locked << c.facts.SelectedItems << c.facts.SelectedLogins << c.facts.Logins << c.format
            << c.selected;
}

// What our import reads of an interchange file, by title, and the titles it skipped.
std::vector<TLmImportNode> ReadInterchangeByTitle(const QString& file, QStringList& skipped)
{
    TLmImportLMIF reader(file);
    reader.Load();
    std::vector<TLmImportNode> nodes;
    TLmImportNode node;
    while (reader.ReadRecord(node))
        nodes.push_back(node);
    // Sorted so that the tests can index the records without relying on the order in which the
    // vault hands out its items.
    std::sort(nodes.begin(), nodes.end(), [](const auto& a, const auto& b) { return a.Title < b.Title; });
    skipped = reader.Skipped();
    return nodes;
}

class VaultExport : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(m_vault.Make(m_dir.filePath(QStringLiteral("Export.tervakeychain"))));
        // Exports get a folder of their own, apart from the vault, so a test can show that nothing
        // was written by finding it empty.
        m_out = m_dir.filePath(QStringLiteral("out"));
        ASSERT_TRUE(QDir().mkpath(m_out));
    }

    // The fake boxes capture this fixture, so they must be gone from the export code before the
    // fixture is destroyed.
    void TearDown() override { SetExportUi({}); }

    QString Out(const QString& name) const { return m_out + u'/' + name; }

    // The boxes answer from these; each records what it was asked.
    void FakeUi(const QString& file, QList<bool> retries = {}, int warning = 1)
    {
        m_retries = std::move(retries);
        m_warning = warning;
        // Only the warning count starts again with each call. m_asked and m_told keep growing, so
        // a test that sets up the boxes twice has to clear them itself where it matters.
        m_warned = 0;
        TLmExportUi ui;
        // The name is captured by value, because the parameter is gone by the time the export asks
        // for it. An empty name plays the part of a cancelled file dialog.
        ui.SaveFileName = [file](QWidget*, const QString&, const QString&) { return file; };
        ui.AskRetry = [this](QWidget*, const QString& message) {
            m_asked << message;
            // The answers are used up from the front, and an empty list answers no, so a retry
            // loop ends even when a test lists too few.
            return !m_retries.isEmpty() && m_retries.takeFirst();
        };
        ui.WarnUnencrypted = [this](QWidget*) {
            ++m_warned;
            return m_warning;
        };
        ui.ShowInformation = [this](QWidget*, const QString& message) { m_told << message; };
        SetExportUi(ui);
    }

    QTemporaryDir m_dir;
    TExportVault m_vault;
    QString m_out;
    QList<bool> m_retries;
    // The answer of the warning box: 1 goes on with the export and 2 cancels it.
    int m_warning = 1;
    QStringList m_asked;
    QStringList m_told;
    int m_warned = 0;
};

TEST_F(VaultExport, LoginsOfTheVaultOrTheSelection)
{
    const QByteArray bank = m_vault.AddLogin("Bank", "n", "ann", "pw1", "https://bank.example/");
    const QByteArray mail = m_vault.AddLogin("Mail", "", "", "pw2", "https://mail.example/");
    const QByteArray note = m_vault.AddNote("Note", "text");
    // A null selection stands for the whole vault. The note is left out here, and also below where
    // it is selected by name, because only logins fit the columns.
    std::vector<TLmExportLogin> all = CollectExportLogins(m_vault.Vault(), nullptr);
    ASSERT_EQ(all.size(), 2u);
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.Title < b.Title; });
    EXPECT_EQ(all[0].UserName, u"ann");
    EXPECT_EQ(all[0].Password->View(), u"pw1");
    EXPECT_EQ(all[0].Url, u"https://bank.example/");
    EXPECT_EQ(all[0].Notes, u"n");
    EXPECT_EQ(all[1].UserName, QString());

    const QList<QByteArray> selected{note, mail};
    const std::vector<TLmExportLogin> some = CollectExportLogins(m_vault.Vault(), &selected);
    ASSERT_EQ(some.size(), 1u);
    EXPECT_EQ(some[0].Title, u"Mail");

    // SelectedItems counts the note and the login, SelectedLogins only the login, and Logins
    // covers the whole vault whatever is selected: 2, 1 and 2.
    const TLmExportFacts facts = ExportFactsOf(m_vault.Vault(), {note, bank});
    EXPECT_FALSE(facts.Locked);
    EXPECT_EQ(facts.SelectedItems, 2);
    EXPECT_EQ(facts.SelectedLogins, 1);
    EXPECT_EQ(facts.Logins, 2);
    m_vault.Vault().Lock(lcVault);
    EXPECT_TRUE(ExportFactsOf(m_vault.Vault(), {note}).Locked);
}

// Values that the backslash escaping, the quote walk and the line-break markers must carry.
const QStringList kHardValues{"say \"hi\"", "C:\\new\\", "a,b;c\td", "caf\u00e9 \u00fcber \u2603", "x"};

// The values are rotated so that each one is used as a title, a username and a password. For i = 4
// the title is x, the username is say "hi" and the password is C:\new\. The notes add a real CRLF
// and a literal backslash followed by n, which a reader must not turn into a line break.
TEST_F(VaultExport, CsvIsReadBackByPythonAndByOurImport)
{
    for (qsizetype i = 0; i < kHardValues.size(); ++i)
        m_vault.AddLogin(kHardValues[i], QStringLiteral("line one\r\nline \"two\"\\n"),
                         kHardValues[(i + 1) % 5], kHardValues[(i + 2) % 5],
                         QStringLiteral("https://site%1.example/").arg(i));
    const QString file = Out(QStringLiteral("logins.csv"));
    FakeUi(file);
    ASSERT_EQ(ExportDelimited(nullptr, m_vault.Vault(), nullptr, u',', QStringLiteral("csv")), 5);
    EXPECT_EQ(m_told, QStringList{QStringLiteral("You have exported 5 item(s).")});
    struct stat info
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &info), 0);
    // The file holds passwords in plain text, so only its owner may read or write it. The mask
    // drops the file type bits that stat puts in the same field.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    QByteArray out;
    // The reader is told of the backslash escaping, because Python expects doubled quotes by
    // default. The empty newline setting keeps a CRLF inside a value intact, and utf-8-sig removes
    // the byte order mark, which would otherwise stick to the first column name.
    const QString script =
        QStringLiteral("import csv, json, sys\n"
                       "with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:\n"
                       "    rows = list(csv.reader(f, escapechar='\\\\', doublequote=False))\n"
                       "print(json.dumps(rows))\n");
    ASSERT_EQ(RunPython({QStringLiteral("-c"), script, file}, {}, &out), 0);
    const QJsonArray rows = QJsonDocument::fromJson(out).array();
    ASSERT_EQ(rows.size(), 6);
    EXPECT_EQ(rows[0].toArray(), (QJsonArray{"title", "notes", "username", "password", "url"}));

    TLmImportCSV csv(file);
    // The import has to be told what each column holds before Load; the kinds are listed in the
    // order in which the export writes its columns.
    for (qsizetype i = 0; i < csv.Columns().size(); ++i)
        csv.Columns()[i].Kind =
            quint8(QList<quint8>{ickTitle, ickNotes, ickUserName, ickPassword, ickURL}[i]);
    csv.Load();
    TLmImportNode node;
    int seen = 0;
    while (csv.ReadRecord(node)) {
        if (csv.IsFirstRow())
            continue;
        // Both readers go through the file in the same order. Python's rows[0] is the header,
        // which our import skips as its first row, so the counter is raised before it is used and
        // the first login meets rows[1].
        const QJsonArray row = rows[++seen].toArray();
        ASSERT_EQ(row.size(), 5);
        const QStringList python{row[0].toString(), row[1].toString(), row[2].toString(), row[3].toString(),
                                 row[4].toString()};
        // The vault may hand out its logins in another order than they were added, so the title
        // tells which set of values to expect.
        const int i = int(kHardValues.indexOf(node.Title));
        ASSERT_GE(i, 0) << node.Title.toStdString();
        const QStringList expected{kHardValues[i], QStringLiteral("line one\r\nline \"two\"\\n"),
                                   kHardValues[(i + 1) % 5], kHardValues[(i + 2) % 5],
                                   QStringLiteral("https://site%1.example/").arg(i)};
        EXPECT_EQ(python, expected);
        const QStringList ours{node.Title, node.Notes, node.Fields[0].Value, node.Fields[1].Value, node.URL};
        EXPECT_EQ(ours, expected);
    }
    // Without this the loop could end early, or never run, and the test would still pass.
    EXPECT_EQ(seen, 5);
}

TEST_F(VaultExport, InterchangeRecordsSeparatorsAndReadBack)
{
    const QByteArray bank = m_vault.AddLogin("Bank", "notes", "ann", "pw1", "https://bank.example/");
    const QByteArray note = m_vault.AddNote("Diary", "dear");
    const QByteArray mail = m_vault.AddLogin("Mail", "", "bob", "pw2", "https://mail.example/");

    // Separators stand between records only, so one record has none and three have two. Equal
    // counts with and without the surrounding CRLF show that each separator has a line to itself.
    for (const auto& [selected, records] :
         {std::pair{QList<QByteArray>{bank}, 1}, std::pair{QList<QByteArray>{bank, note, mail}, 3}}) {
        const TLmInterchangeExport exported = InterchangeExportText(m_vault.Vault(), &selected);
        const QByteArray text = exported.Text->Text().view().toByteArray();
        EXPECT_EQ(exported.Count, records);
        EXPECT_TRUE(text.startsWith("\xEF\xBB\xBF{"));
        EXPECT_FALSE(text.endsWith('\n'));
        EXPECT_EQ(text.count(QByteArray("\r\n") + kSeparatorLine + "\r\n"), records - 1);
        EXPECT_EQ(text.count(kSeparatorLine), records - 1);
    }

    const QString file = Out(QStringLiteral("all.lmif"));
    FakeUi(file);
    // The count is 3 because the interchange format carries the note as well, unlike the delimited
    // export.
    ASSERT_EQ(ExportInterchange(nullptr, m_vault.Vault(), nullptr), 3);
    EXPECT_EQ(m_warned, 1);

    QByteArray out;
    // Splitting at CRLF works only if each record is one line of JSON; a record broken over two
    // lines would make json.loads fail. The empty newline setting stops Python from turning CRLF
    // into LF before the split.
    const QString script = QStringLiteral("import json, sys\n"
                                          "titles = []\n"
                                          "with open(sys.argv[1], encoding='utf-8-sig', newline='') as f:\n"
                                          "    for line in f.read().split('\\r\\n'):\n"
                                          "        if line != sys.argv[2]:\n"
                                          "            titles.append(json.loads(line)['title'])\n"
                                          "print(json.dumps(sorted(titles)))\n");
    ASSERT_EQ(RunPython({QStringLiteral("-c"), script, file, QString::fromLatin1(kSeparatorLine)}, {}, &out),
              0);
    EXPECT_EQ(QJsonDocument::fromJson(out).array(), (QJsonArray{"Bank", "Diary", "Mail"}));

    QStringList skipped;
    const std::vector<TLmImportNode> nodes = ReadInterchangeByTitle(file, skipped);
    // The file has three records, but our import takes only the logins and reports the note's
    // title as skipped.
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].Title, u"Bank");
    EXPECT_EQ(nodes[0].URL, u"https://bank.example/");
    EXPECT_EQ(nodes[0].Notes, u"notes");
    ASSERT_EQ(nodes[0].Fields.size(), 2);
    EXPECT_EQ(nodes[0].Fields[0].Value, u"ann");
    // Designation 1 marks the username and 2 the password.
    EXPECT_EQ(nodes[0].Fields[0].Designation, 1);
    EXPECT_EQ(nodes[0].Fields[1].Value, u"pw1");
    EXPECT_EQ(nodes[0].Fields[1].Designation, 2);
    EXPECT_EQ(skipped, QStringList{QStringLiteral("Diary")});
}

// The parameter: the vault folder's name, whose extension chooses the format.
class InterchangeRoundTrip : public ::testing::TestWithParam<const char*>
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(m_made.Make(m_dir.filePath(QString::fromLatin1(GetParam()))));
    }

    // Writes the item through the vault format directly, so a test can choose the kind, folder,
    // trashed state and raw details. CreateItem must come before CommitItem for the same uuid. The
    // checks are EXPECT because ASSERT cannot be used in a function that returns a value.
    QByteArray Add(int kind, const QString& title, const QByteArray& details, const QString& url = {},
                   const QByteArray& folder = {}, bool trashed = false)
    {
        const QByteArray uuid = NewUUID().toLatin1();
        EXPECT_TRUE(m_vault.GetFormat()->CreateItem({.Kind = kind,
                                                     .Uuid = uuid,
                                                     .Created = 1600000000,
                                                     .Updated = 1600000060,
                                                     .Trashed = trashed,
                                                     .FolderUuid = folder,
                                                     .Title = title,
                                                     .Urls = url,
                                                     .Details = NewSecureStringA(QByteArrayView(details))}));
        EXPECT_TRUE(m_vault.GetFormat()->CommitItem(uuid));
        return uuid;
    }

    QTemporaryDir m_dir;
    TExportVault m_made;
    // Bound to the vault inside m_made, so it must be declared after it: members are initialised
    // in the order of declaration.
    TKeychain& m_vault = m_made.Vault();
};

TEST_P(InterchangeRoundTrip, LoginsOfEveryVaultReadBackAndOtherKindsAreListed)
{
    TCloudKeychainFormat* format = m_vault.GetFormat();
    const QByteArray folder = NewUUID().toLatin1();
    // The folder is created and committed before the first item refers to it by uuid.
    ASSERT_TRUE(format->CreateFolder(folder, {}, false, 1600000000, 1600000000, QStringLiteral("Work")));
    ASSERT_TRUE(format->CommitFolder(folder));
    // The raw string puts a real line break into notesPlain and not an escape, and the import must
    // give it back as one.
    Add(1, QStringLiteral("Bank"),
        R"({"fields":[{"designation":"username","name":"user","value":"ann"},)"
        R"({"designation":"password","name":"pass","value":"pw1"}],"notesPlain":"line one
line two"})",
        QStringLiteral("https://bank.example/"), folder);
    // A trashed login is exported too and has to come back marked as trashed. It lies in no
    // folder, so its folder list must come back empty.
    Add(1, QStringLiteral("Old mail"), R"({"fields":[{"designation":"password","name":"p","value":"pw2"}]})",
        QStringLiteral("https://mail.example/"), {}, true);
    // Every kind of item the phone and the vaults know besides logins.
    QStringList others;
    for (const int kind : {2, 3, 4, 5, 6, 7, 8, 11, 19, 20, 21, 22, 23, 24, 25, 26}) {
        others << QStringLiteral("Kind %1").arg(kind);
        Add(kind, others.back(), R"({"notesPlain":"not a login"})");
    }

    const TLmInterchangeExport exported = InterchangeExportText(m_vault, nullptr);
    const QString file = m_dir.filePath(QStringLiteral("all.lmif"));
    WriteAll(file, exported.Text->Text().view());
    QStringList skipped;
    const std::vector<TLmImportNode> nodes = ReadInterchangeByTitle(file, skipped);
    // The vault holds 18 items: the two logins, which are read back, and one for each of the 16
    // other kinds, whose titles must turn up among the skipped ones.
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].Title, u"Bank");
    EXPECT_EQ(nodes[0].URL, u"https://bank.example/");
    EXPECT_EQ(nodes[0].Notes, u"line one\nline two");
    // The vault item names its folder by uuid, but the import sees the folder's title.
    EXPECT_EQ(nodes[0].Folders, QStringList{QStringLiteral("Work")});
    EXPECT_FALSE(nodes[0].Trashed);
    ASSERT_EQ(nodes[0].Fields.size(), 2);
    EXPECT_EQ(nodes[0].Fields[0].Value, u"ann");
    EXPECT_EQ(nodes[0].Fields[0].Designation, 1);
    EXPECT_EQ(nodes[0].Fields[1].Value, u"pw1");
    EXPECT_EQ(nodes[0].Fields[1].Designation, 2);
    EXPECT_EQ(nodes[1].Title, u"Old mail");
    EXPECT_TRUE(nodes[1].Trashed);
    EXPECT_EQ(nodes[1].Folders, QStringList());
    for (const QString& title : others)
        EXPECT_TRUE(skipped.contains(title)) << title.toStdString();
}

// Each test of the suite runs once per folder name and so once for each vault format.
INSTANTIATE_TEST_SUITE_P(BothFormats, InterchangeRoundTrip,
                         ::testing::Values("Vault.lmvault", "Vault.tervakeychain"));

TEST_F(VaultExport, AttachmentsStayInsideTheirFolder)
{
    const QByteArray bank = m_vault.AddLogin("Bank", "", "ann", "pw", "https://bank.example/");
    TCloudKeychainFormat& format = *m_vault.Vault().GetFormat();
    // The first name is cut down to evil.txt and the second to nothing, so only one attachment is
    // written.
    ASSERT_TRUE(format.AddAttachment(bank, NewUUID().toLatin1(), "../../evil.txt", 0, 0, "contents"));
    ASSERT_TRUE(format.AddAttachment(bank, NewUUID().toLatin1(), "..", 0, 0, "dots"));
    const QString file = Out(QStringLiteral("x.lmif"));
    EXPECT_EQ(WriteExportAttachments(m_vault.Vault(), {bank}, file), 1);
    // Attachments go into an attachments folder beside the export file, in a subfolder named after
    // the item's uuid. Equal file names in two items therefore do not meet.
    const QString folder = Out(QStringLiteral("attachments/") + QString::fromLatin1(bank));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("evil.txt")});
    EXPECT_EQ(ReadAll(folder + QStringLiteral("/evil.txt")), "contents");
    EXPECT_FALSE(QFile::exists(m_dir.filePath(QStringLiteral("evil.txt"))));

    // The import takes them back from the same place.
    FakeUi(file);
    ASSERT_EQ(ExportInterchange(nullptr, m_vault.Vault(), nullptr), 1);
    TLmImportLMIF reader(file);
    reader.Load();
    TLmImportNode node;
    ASSERT_TRUE(reader.ReadRecord(node));
    EXPECT_EQ(node.Attachments, QStringList{folder + QStringLiteral("/evil.txt")});
}

TEST_F(VaultExport, LockedTargetRetryThenCancel)
{
    m_vault.AddLogin("Bank", "", "ann", "pw", "https://bank.example/");
    const QString file = Out(QStringLiteral("held.csv"));
    // A read-only file with someone else's text stands in for one held by another process; the
    // export fails to open it for writing and asks whether to try again.
    WriteAll(file, "theirs");
    ::chmod(QFile::encodeName(file).constData(), 0444);

    // The first answer tries again and fails again, the second gives up. That makes two questions,
    // an export count of 0, an untouched file and no report.
    FakeUi(file, {true, false});
    EXPECT_EQ(ExportDelimited(nullptr, m_vault.Vault(), nullptr, u',', QStringLiteral("csv")), 0);
    ASSERT_EQ(m_asked.size(), 2);
    EXPECT_EQ(m_asked[0],
              u"Cannot export \"held.csv\". Lockmere cannot access the file because it is being used "
              u"by another process.");
    EXPECT_EQ(ReadAll(file), "theirs");
    EXPECT_TRUE(m_told.isEmpty());

    // Retry once the file is free writes it.
    m_asked.clear();
    TLmExportUi ui;
    ui.SaveFileName = [file](QWidget*, const QString&, const QString&) { return file; };
    // The file is made writable before the answer is given, so the second attempt succeeds after a
    // single question.
    ui.AskRetry = [&](QWidget*, const QString& message) {
        m_asked << message;
        ::chmod(QFile::encodeName(file).constData(), 0644);
        return true;
    };
    ui.ShowInformation = [this](QWidget*, const QString& message) { m_told << message; };
    SetExportUi(ui);
    EXPECT_EQ(ExportDelimited(nullptr, m_vault.Vault(), nullptr, u'\t', QStringLiteral("txt")), 1);
    EXPECT_EQ(m_asked.size(), 1);
    EXPECT_TRUE(ReadAll(file).startsWith("\xEF\xBB\xBFtitle\tnotes"));
    EXPECT_EQ(m_told, QStringList{QStringLiteral("You have exported 1 item(s).")});
}

TEST_F(VaultExport, CancelledWarningOrDialogWritesNothing)
{
    m_vault.AddLogin("Bank", "", "ann", "pw", "https://bank.example/");
    const QString file = Out(QStringLiteral("no.lmif"));
    // The warning is answered with 2, which cancels: it was shown once, yet no file may exist
    // afterwards.
    FakeUi(file, {}, 2);
    EXPECT_EQ(ExportInterchange(nullptr, m_vault.Vault(), nullptr), 0);
    EXPECT_EQ(m_warned, 1);
    EXPECT_FALSE(QFile::exists(file));
    // Now the file dialog is cancelled. The warning count, set back by this call, stays 0, so the
    // interchange export asks for the file name before it warns.
    FakeUi(QString());
    EXPECT_EQ(ExportInterchange(nullptr, m_vault.Vault(), nullptr), 0);
    EXPECT_EQ(ExportDelimited(nullptr, m_vault.Vault(), nullptr, u',', QStringLiteral("csv")), 0);
    EXPECT_EQ(m_warned, 0);
    // Checks the whole output folder, so a leftover partial file or attachments folder would be
    // noticed as well.
    EXPECT_TRUE(QDir(m_out).isEmpty());
}

TEST_F(VaultExport, TheCommandRunsTheChosenWriter)
{
    m_vault.AddLogin("Bank", "", "ann", "pw", "https://bank.example/");
    const QByteArray note = m_vault.AddNote("Note", "text");
    const QString file = Out(QStringLiteral("tabbed.txt"));
    FakeUi(file);
    // Starts as true so that the false expected at the end can only come from the timer code
    // having run.
    bool okEnabled = true;
    // Picks the tab-delimited format for the selection, which holds no login, then all logins.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<TFrmExport*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->cboFormat->setCurrentIndex(efTabbed);
        dialog->rbSelected->click();
        // Read before rbAll is clicked: the selection holds only the note, which cannot go into
        // tabbed text, while the whole vault has a login and enables the button again.
        okEnabled = dialog->btnOK->isEnabled();
        dialog->rbAll->click();
        dialog->btnOK->click();
    });
    EXPECT_TRUE(ShowExport(nullptr, m_vault.Vault(), {note}));
    EXPECT_FALSE(okEnabled);
    // The tab after each column name and after "Bank" shows that the format chosen in the dialog
    // reached the writer.
    EXPECT_TRUE(ReadAll(file).startsWith("\xEF\xBB\xBFtitle\tnotes\tusername\tpassword\turl\r\n\"Bank\"\t"));
    EXPECT_EQ(m_told, QStringList{QStringLiteral("You have exported 1 item(s).")});
}

} // namespace
} // namespace lm::test
