// File > Import of the real window over a real vault, as a user answers it: each reader's file in
// each encoding a user's file comes in, with one login holding "€ – “ ” ü" in every value, is
// imported whole, asked about and then imported whole, or refused with its reason; files that no
// reader takes are refused, with what they are, under every filter of the open dialog.
#include "foundation/uCodePage.h"
#include "integration/uImport.h"
#include "tests/integration/AutoLockWindow.h"
#include "tests/shell/MainWindowDriver.h"
#include "tests/support/TestSupport.h"
#include "vault/uItems.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStringEncoder>

#include <gtest/gtest.h>

namespace lm {
namespace {

// The five values of a login, used both for what a test writes into a file and for what it reads
// back from the vault.
struct TLogin
{
    QString Title, UserName, Password, Url, Notes;
};

// The euro sign, the dash and the curly quotes lie outside Latin-1 but inside CP1252, so a reader
// that takes one for the other damages them. The first character beyond ASCII in each value is the
// euro sign, which is the byte 0x80 in CP1252; the expected messages count on that. No value holds
// a comma, straight quote, angle bracket or line break, so Text can insert them without escaping.
const TLogin kLogin{u"Bank \u20ac \u2013 \u201cq\u201d \u00fc"_qs, u"ann\u20ac\u2013\u201c\u201d\u00fc"_qs,
                    u"pw \u20ac\u2013\u201c\u201d\u00fc"_qs,
                    u"https://bank.example/?q=\u20ac\u2013\u201c\u201d\u00fc"_qs,
                    u"notes \u20ac \u2013 \u201c\u201d \u00fc"_qs};

enum class TReader { Csv, Html, HtmlDeclared, Lmif };
enum class TEncoding { Utf8, Utf8Mark, Utf16LE, Utf16BE, Windows1252, StrayByte, Nul };
// What the user does with the question on text that is not UTF-8, when it is asked.
enum class TAnswer { None, Yes, No };

QString Text(TReader reader, const TLogin& login = kLogin)
{
    switch (reader) {
    case TReader::Csv:
        return QStringLiteral("title,username,password,url,notes\n") + login.Title + u',' + login.UserName +
               u',' + login.Password + u',' + login.Url + u',' + login.Notes + u'\n';
    case TReader::Html:
    case TReader::HtmlDeclared:
        return QStringLiteral("<HTML><HEAD>") +
               (reader == TReader::HtmlDeclared
                    ? QStringLiteral(
                          "<META http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">")
                    : QString()) +
               QStringLiteral("</HEAD>\n<BODY><TABLE>\n<TR><TD class=caption colSpan=3>") + login.Title +
               QStringLiteral("</TD></TR>\n<TR><TD class=subcaption colSpan=3>") + login.Url +
               QStringLiteral("</TD></TR>\n<TR><TD class=field>User</TD><TD class=wordbreakfield>") +
               login.UserName +
               QStringLiteral("</TD></TR>\n<TR><TD class=field>Password</TD><TD class=wordbreakfield>") +
               login.Password +
               QStringLiteral("</TD></TR>\n<TR><TD class=field>Note$</TD><TD class=wordbreakfield>") +
               login.Notes + QStringLiteral("</TD></TR>\n</TABLE></BODY></HTML>\n");
    case TReader::Lmif:
        return QStringLiteral(
                   "{\"uuid\":\"5A0C8E2B1D6F4A3C9B8E7D6C5B4A3F21\",\"typeName\":\"webforms.WebForm\","
                   "\"title\":\"") +
               login.Title + QStringLiteral("\",\"location\":\"") + login.Url +
               QStringLiteral("\",\"secureContents\":{\"notesPlain\":\"") + login.Notes +
               QStringLiteral("\",\"fields\":[{\"designation\":\"username\",\"name\":\"u\",\"value\":\"") +
               login.UserName +
               QStringLiteral("\"},{\"designation\":\"password\",\"name\":\"p\",\"value\":\"") +
               login.Password + QStringLiteral("\"}]}}\r\n");
    }
    return {};
}

// Turns the text into the bytes of the file. The byte order marks are written by hand, since
// QStringEncoder adds none by default.
QByteArray Encoded(const QString& text, TEncoding encoding)
{
    switch (encoding) {
    case TEncoding::Utf8Mark:
        return "\xEF\xBB\xBF" + text.toUtf8();
    case TEncoding::Utf16LE:
        return "\xFF\xFE" + QStringEncoder(QStringConverter::Utf16LE).encode(text);
    case TEncoding::Utf16BE:
        return "\xFE\xFF" + QStringEncoder(QStringConverter::Utf16BE).encode(text);
    case TEncoding::Windows1252:
        return WideToAnsi(text);
    case TEncoding::StrayByte:
        // One byte of another code page in the notes of a UTF-8 file.
        return text.toUtf8().replace("notes ", "notes \xFF");
    case TEncoding::Nul:
        // The length 7 is needed: six characters and the NUL. Without it the array would end
        // before the NUL and the file would be plain valid text.
        return text.toUtf8().replace("notes ", QByteArray("notes \0", 7));
    default:
        return text.toUtf8();
    }
}

// The line of the first byte that is not ASCII (or, for the NUL and the stray byte, of the notes).
int FaultLine(const QByteArray& bytes, TEncoding encoding)
{
    qsizetype at = 0;
    if (encoding == TEncoding::StrayByte || encoding == TEncoding::Nul)
        at = bytes.indexOf("notes ");
    else
        while (at < bytes.size() && uchar(bytes[at]) < 0x80)
            ++at;
    return int(bytes.first(at).count('\n')) + 1;
}

const char* ReaderName(TReader reader)
{
    switch (reader) {
    case TReader::Csv:
        return "csv";
    case TReader::Html:
        return "html";
    case TReader::HtmlDeclared:
        return "declared";
    default:
        return "lmif";
    }
}

const char* EncodingName(TEncoding encoding)
{
    // Indexed by the enumerator's value, so the names must stay in the order of TEncoding.
    const char* names[] = {"utf8", "utf8mark", "utf16le", "utf16be", "cp1252", "stray", "nul"};
    return names[int(encoding)];
}

QString Extension(TReader reader)
{
    return reader == TReader::Csv    ? QStringLiteral(".csv")
           : reader == TReader::Lmif ? QStringLiteral(".lmif")
                                     : QStringLiteral(".html");
}

// A window as the user sees it, when LM_ROAD_SHOTS names a folder for the pictures.
void EncodingShot(QWidget& window, const QString& name)
{
    const QString folder = qEnvironmentVariable("LM_ROAD_SHOTS");
    if (!folder.isEmpty() && QDir().mkpath(folder))
        window.grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

// The text of a message box or of the error window, and the button that ends it pressed.
QString ToldAndClosed(QWidget& w)
{
    // Handles the two kinds of window that can end an import. The text is copied before the button
    // is pressed, because the press closes the window.
    if (auto* box = qobject_cast<QMessageBox*>(&w)) {
        const QString text = box->text();
        box->button(QMessageBox::Ok)->click();
        return text;
    }
    if (auto* error = w.findChild<QLabel*>(QStringLiteral("lblError"))) {
        const QString text = error->text();
        w.findChild<QPushButton*>(QStringLiteral("btnOK"))->click();
        return text;
    }
    // Nothing is pressed here; the class name goes into the result, so the failed comparison shows
    // which window came.
    return QStringLiteral("<unknown window %1>").arg(QLatin1String(w.metaObject()->className()));
}

// Drives the import of a real main window and reads the result back from its vault. Googletest
// builds a new fixture for each test, so the tests share neither window nor folder, while the rows
// inside one test do share a vault and its earlier imports.
class ImportEncodingRoad : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the tests can take an open
        // vault for granted.
        ASSERT_TRUE(m_window.Made);
        ASSERT_TRUE(m_window.Unlock());
    }

    // File > Import of `file` under the dialog's filter `filter` (0 "All formats"): the question
    // on its text answered as `answer` says, the columns mapped in order for delimited text when
    // `columns`, Yes to All when `records`, then the box that ends the import. What the question
    // and that box said, joined by "|".
    QString Import(const QString& file, int filter, TAnswer answer, bool columns, bool records)
    {
        // The steps add to this string through a reference. They run while the import is triggered
        // below, before this function returns.
        QString told;
        std::vector<test::TModalDriver::TStep> steps;
        // The steps are listed in the order in which the windows come up. A window that a case
        // doesn't expect gets no step, so the flags passed in must match what the file will cause.
        steps.push_back({QStringLiteral("QFileDialog"), [file, filter](QWidget& w) {
                             auto& dialog = static_cast<QFileDialog&>(w);
                             // The filter is chosen before the name is typed, and Return in the
                             // name field then accepts the dialog.
                             dialog.selectNameFilter(dialog.nameFilters().value(filter));
                             auto* name = w.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                             name->setText(file);
                             QTest::keyClick(name, Qt::Key_Return);
                         }});
        if (answer != TAnswer::None)
            steps.push_back(
                {QStringLiteral("MsgImportEncoding"), [&told, answer, file](QWidget& w) {
                     EncodingShot(w, QStringLiteral("encoding-") + QFileInfo(file).completeBaseName());
                     auto& box = static_cast<QMessageBox&>(w);
                     // The question's text is kept before the click closes the box. The bar
                     // separates it from the closing message, so a caller can check both in one
                     // comparison.
                     told += box.text() + u'|';
                     box.button(answer == TAnswer::Yes ? QMessageBox::Yes : QMessageBox::No)->click();
                 }});
        if (columns)
            steps.push_back(
                {QStringLiteral("FrmColumns"), [](QWidget& w) {
                     const char* lists[] = {"cboTitle", "cboUserName", "cboPassword", "cboLocation",
                                            "cboDescription"};
                     // The lists are named in the order of the CSV's header, so list i takes entry
                     // i: the title 0, the user name 1, the password 2, the address 3 and the
                     // notes 4.
                     for (int i = 0; i < 5; ++i)
                         w.findChild<QComboBox*>(QString::fromLatin1(lists[i]))->setCurrentIndex(i);
                     w.findChild<QPushButton*>(QStringLiteral("btnOK"))->click();
                 }});
        if (records)
            steps.push_back({QStringLiteral("MsgImportQuestion"), [](QWidget& w) {
                                 static_cast<QMessageBox&>(w).button(QMessageBox::YesToAll)->click();
                             }});
        // The closing window is awaited under the general name QDialog, as it may be a message box
        // or the error window; ToldAndClosed tells them apart.
        steps.push_back({QStringLiteral("QDialog"), [&told, file](QWidget& w) {
                             EncodingShot(w, QStringLiteral("told-") + QFileInfo(file).completeBaseName());
                             told += ToldAndClosed(w);
                         }});
        // The driver must exist before the action is triggered, because the import's modal windows
        // hold up this function until they are answered.
        test::TModalDriver driver(std::move(steps), 60000);
        m_window.Main->Action(QStringLiteral("actImport"))->trigger();
        // EXPECT and not ASSERT, since the fatal form can't be used in a function that returns a
        // value. The text gathered so far shows how far the import came.
        EXPECT_TRUE(driver.Done()) << "the import's windows did not all come: " << told.toStdString();
        return told;
    }

    // The logins of the vault by title, each opened.
    std::map<QString, TLogin> Logins()
    {
        TKeychain& vault = m_window.Main->Vault();
        // Lists the overviews of the login kind and builds the full item for each, as the user
        // name, password and notes are read from the item. The map is keyed by title, so a second
        // login of the same title replaces the first and the map's size counts titles, not items.
        TLmOverviews overviews;
        vault.GetOverviewsByTypes(KindBit(TLmLogin::ClassKind), true, overviews);
        std::map<QString, TLogin> logins;
        for (const TLmOverview& overview : overviews) {
            const std::unique_ptr<TLmItem> item = CreateItemFromOverview(&vault, overview, false);
            // The cast gives null for a missing item as well as for one of another type, and both
            // are passed over.
            if (auto* login = dynamic_cast<TLmLogin*>(item.get()))
                logins[overview.Title] = {overview.Title, login->GetUserName(),
                                          login->GetPassword()->View().toString(), login->GetLocation(),
                                          login->GetNotes()};
        }
        return logins;
    }

    test::TAutoLockWindow m_window{false, false, false, QStringLiteral(".lmvault")};
    QTemporaryDir m_dir;
};

TEST_F(ImportEncodingRoad, EachReaderInEachEncodingImportsWholeAsksOrIsRefusedWithItsReason)
{
    // TAnswer::None states that no question may come. That holds for valid UTF-8 and UTF-16, for
    // HTML that declares its character set, and for a NUL, which is refused outright. CP1252 text
    // without a declaration is asked about and tried with both answers; a stray byte is tried with
    // No.
    const struct
    {
        TReader reader;
        TEncoding encoding;
        TAnswer answer;
        bool imports;
    } cases[] = {
        {TReader::Csv, TEncoding::Utf8, TAnswer::None, true},
        {TReader::Csv, TEncoding::Utf8Mark, TAnswer::None, true},
        {TReader::Csv, TEncoding::Utf16LE, TAnswer::None, true},
        {TReader::Csv, TEncoding::Utf16BE, TAnswer::None, true},
        {TReader::Csv, TEncoding::Windows1252, TAnswer::Yes, true},
        {TReader::Csv, TEncoding::Windows1252, TAnswer::No, false},
        {TReader::Csv, TEncoding::StrayByte, TAnswer::No, false},
        {TReader::Csv, TEncoding::Nul, TAnswer::None, false},
        {TReader::Html, TEncoding::Utf8, TAnswer::None, true},
        {TReader::Html, TEncoding::Utf8Mark, TAnswer::None, true},
        {TReader::Html, TEncoding::Utf16LE, TAnswer::None, true},
        {TReader::Html, TEncoding::Utf16BE, TAnswer::None, true},
        {TReader::Html, TEncoding::Windows1252, TAnswer::Yes, true},
        {TReader::Html, TEncoding::Windows1252, TAnswer::No, false},
        {TReader::HtmlDeclared, TEncoding::Windows1252, TAnswer::None, true},
        {TReader::Html, TEncoding::StrayByte, TAnswer::No, false},
        {TReader::Html, TEncoding::Nul, TAnswer::None, false},
        {TReader::Lmif, TEncoding::Utf8, TAnswer::None, true},
        {TReader::Lmif, TEncoding::Utf8Mark, TAnswer::None, true},
        {TReader::Lmif, TEncoding::Utf16LE, TAnswer::None, true},
        {TReader::Lmif, TEncoding::Utf16BE, TAnswer::None, true},
        {TReader::Lmif, TEncoding::Windows1252, TAnswer::Yes, true},
        {TReader::Lmif, TEncoding::Windows1252, TAnswer::No, false},
        {TReader::Lmif, TEncoding::StrayByte, TAnswer::No, false},
        {TReader::Lmif, TEncoding::Nul, TAnswer::None, false},
    };
    for (const auto& c : cases) {
        // The answer is part of the name to keep the two CP1252 rows of a reader apart. Rows
        // without a question are named "yes" too.
        const QString name =
            QStringLiteral("%1-%2-%3")
                .arg(QLatin1String(ReaderName(c.reader)), QLatin1String(EncodingName(c.encoding)),
                     c.answer == TAnswer::No ? QStringLiteral("no") : QStringLiteral("yes"));
        SCOPED_TRACE(name.toStdString());
        const QString file = m_dir.filePath(name + Extension(c.reader));
        // Each row's login has a title of its own, so that a row never finds a neighbour's.
        TLogin login = kLogin;
        // The added name is plain ASCII at the end of the title, so the first high byte and its
        // line stay as they were.
        login.Title += u' ' + name;
        const QByteArray bytes = Encoded(Text(c.reader, login), c.encoding);
        test::WriteAll(file, bytes);
        const QString base = QFileInfo(file).fileName();
        const QString line = QString::number(FaultLine(bytes, c.encoding));
        QString expected;
        if (c.answer != TAnswer::None) {
            // 0xFF is the byte that Encoded put into the notes; 0x80 is the euro sign at the start
            // of the first high text in CP1252.
            const QString fault =
                c.encoding == TEncoding::StrayByte ? QStringLiteral("0xFF") : QStringLiteral("0x80");
            expected =
                QStringLiteral("\"%1\" is not UTF-8 text: line %2 holds the byte %3, which is not UTF-8.")
                    .arg(base, line, fault);
            // With No the fault is told twice, once in the question and again in the refusal:
            // fault, question, bar, fault, "Nothing was imported." The right side is put together
            // while expected still holds just the fault sentence.
            expected += c.answer == TAnswer::Yes
                            ? QStringLiteral(" Read it as Western European (CP1252) text?|")
                            : QStringLiteral(" Read it as Western European (CP1252) text?|") + expected +
                                  QStringLiteral(" Nothing was imported.");
        }
        if (c.encoding == TEncoding::Nul)
            expected =
                QStringLiteral("\"%1\" holds a NUL character on line %2, which no item can keep; nothing was "
                               "imported.")
                    .arg(base, line);
        if (c.imports)
            expected += QStringLiteral("You have imported 1 new item(s).");
        // The column window and the question on records are awaited for rows that import, the
        // former just for CSV, because a refused file ends before either.
        const QString told = Import(file, 0, c.answer, c.imports && c.reader == TReader::Csv, c.imports);
        EXPECT_EQ(told, expected);
        const std::map<QString, TLogin> logins = Logins();
        const auto found = logins.find(login.Title);
        // Checks both directions: an imported row must have its login, and a refused one must have
        // left none. It is fatal because the iterator is used below.
        ASSERT_EQ(found != logins.end(), c.imports);
        if (!c.imports)
            continue;
        const TLogin& got = found->second;
        EXPECT_EQ(got.UserName, login.UserName);
        EXPECT_EQ(got.Password, login.Password);
        EXPECT_EQ(got.Url, login.Url);
        EXPECT_EQ(got.Notes, login.Notes);
    }
}

TEST_F(ImportEncodingRoad, FilesNoReaderTakesAreRefusedWithWhatTheyAreUnderEveryFilter)
{
    // The middle sentence shared by the refusals of recognised formats; each case adds what the
    // file is before it and what to do instead after it.
    const QString readers =
        QStringLiteral(" Lockmere imports delimited text, HTML Passcards and Lockmere Interchange "
                       "files; ");
    // These samples are a few leading bytes and a filler, not whole files. The lengths 12, 10 and
    // 16 are given because the literals hold NUL bytes, at which the arrays would otherwise end.
    const QByteArray kdbx =
        QByteArray("\x03\xD9\xA2\x9A\x67\xFB\x4B\xB5\x01\x00\x04\x00", 12) + QByteArray(200, '\x11');
    const QByteArray zip = QByteArray("PK\x03\x04\x14\x00\x00\x00\x08\x00", 10) + QByteArray(200, '\x07');
    const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + QByteArray(200, '\x03');
    // Some names contradict their contents on purpose: items.csv holds JSON and logins.lmif an
    // image. The expected text follows the contents, so the extension must not decide.
    const struct
    {
        const char* name;
        QByteArray bytes;
        QString told;
    } cases[] = {
        {"vault.json",
         "{\n  \"encrypted\": false,\n  \"items\": [{\"id\": \"1\", \"login\": {\"password\": \"x\"}}]\n}\n",
         QStringLiteral("\"vault.json\" is a JSON file.") + readers +
             QStringLiteral("export it as CSV and import that.")},
        {"items.csv", "[{\"name\": \"Bank\", \"password\": \"x\"}]",
         QStringLiteral("\"items.csv\" is a JSON file.") + readers +
             QStringLiteral("export it as CSV and import that.")},
        {"keepass.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<KeePassFile><Root/></KeePassFile>\n",
         QStringLiteral("\"keepass.xml\" is an XML file.") + readers +
             QStringLiteral("export it as CSV and import that.")},
        {"Passwords.kdbx", kdbx,
         QStringLiteral("\"Passwords.kdbx\" is a KeePass database.") + readers +
             QStringLiteral("export it from KeePass as CSV and import that.")},
        {"export.zip", zip,
         QStringLiteral("\"export.zip\" is a compressed archive.") + readers +
             QStringLiteral("unpack it and import the export inside. A Lockmere backup is restored "
                            "with Restore from Backup.")},
        {"logins.lmif", png,
         QStringLiteral("\"logins.lmif\" is an image.") + readers +
             QStringLiteral("choose the exported file instead.")},
        {"empty.csv", "", QStringLiteral("\"empty.csv\" is empty; nothing was imported.")},
        // Made sparse below: larger than any export.
        {"huge.csv", "", QStringLiteral("\"huge.csv\" is too large to import (more than 512 MiB).")},
    };
    // Taken before the first refusal and compared after the last, so one login slipping in from
    // any of the 32 imports is noticed.
    const qsizetype before = qsizetype(Logins().size());
    // "All formats", then each reader's own filter.
    for (int filter = 0; filter < 4; ++filter)
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " under filter " + std::to_string(filter));
            const QString file = m_dir.filePath(QLatin1String(c.name));
            test::WriteAll(file, c.bytes);
            if (QByteArrayView(c.name) == "huge.csv") {
                // One byte over the limit, which tests the boundary itself. Growing the file by
                // resize avoids writing out its contents.
                ASSERT_TRUE(QFile(file).resize(kMaxImportFileSize + 1));
            }
            // No question, column window or record question is awaited: the refusal must be the
            // first window after the file dialog.
            EXPECT_EQ(Import(file, filter, TAnswer::None, false, false), c.told);
        }
    EXPECT_EQ(qsizetype(Logins().size()), before);
}

// A title, username or password keeps a line break as the two characters "\n": the report says
// so for the login it changed, and the others are not named.
TEST_F(ImportEncodingRoad, TheReportNamesTheLineBreaksKeptInSingleLineValues)
{
    const QString file = m_dir.filePath(QStringLiteral("breaks.csv"));
    // The first record has no line breaks and serves as the contrast. The second has a line feed
    // in the user name, a carriage return and line feed in the password, and a line feed in the
    // notes, each inside quotes so that it doesn't end the record.
    test::WriteAll(file, "title,username,password,url,notes\n"
                         "Plain,ann,pw,https://a.example/,one\n"
                         "Broken,\"bob\nsmith\",\"pass\r\nword\",https://b.example/,\"two\nlines\"\n");
    QString caption;
    QStringList listed;
    std::vector<test::TModalDriver::TStep> steps;
    steps.push_back({QStringLiteral("QFileDialog"), [file](QWidget& w) {
                         auto* name = w.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                         name->setText(file);
                         QTest::keyClick(name, Qt::Key_Return);
                     }});
    steps.push_back({QStringLiteral("FrmColumns"), [](QWidget& w) {
                         const char* lists[] = {"cboTitle", "cboUserName", "cboPassword", "cboLocation",
                                                "cboDescription"};
                         for (int i = 0; i < 5; ++i)
                             w.findChild<QComboBox*>(QString::fromLatin1(lists[i]))->setCurrentIndex(i);
                         w.findChild<QPushButton*>(QStringLiteral("btnOK"))->click();
                     }});
    steps.push_back({QStringLiteral("MsgImportQuestion"), [](QWidget& w) {
                         static_cast<QMessageBox&>(w).button(QMessageBox::YesToAll)->click();
                     }});
    // The list is opened before the picture is taken, and the caption and rows are copied before
    // OK closes the window.
    steps.push_back({QStringLiteral("FrmImportReport"), [&](QWidget& w) {
                         w.findChild<QPushButton*>(QStringLiteral("btnMoreInfo"))->click();
                         EncodingShot(w, QStringLiteral("report-line-breaks"));
                         caption = w.findChild<QLabel*>(QStringLiteral("lblCaption"))->text();
                         auto* list = w.findChild<QListWidget*>(QStringLiteral("lbMoreInfo"));
                         for (int i = 0; i < list->count(); ++i)
                             listed << list->item(i)->text();
                         w.findChild<QPushButton*>(QStringLiteral("btnOK"))->click();
                     }});
    test::TModalDriver driver(std::move(steps), 60000);
    m_window.Main->Action(QStringLiteral("actImport"))->trigger();
    ASSERT_TRUE(driver.Done());
    EXPECT_EQ(caption,
              QStringLiteral("You have imported 2 new login(s). Some values were changed on the way. "
                             "Please click More Info."));
    // Comparing the whole list also proves that neither "Plain" nor the notes of "Broken" are
    // named.
    EXPECT_EQ(listed,
              QStringList{QStringLiteral(
                  "Broken: the line breaks in its username and password became the two characters \\n.")});
    const std::map<QString, TLogin> logins = Logins();
    // Fatal, because at() throws when the title is missing.
    ASSERT_EQ(logins.count(QStringLiteral("Broken")), 1u);
    // The doubled backslash in the source stands for one in the value: the line feed became a
    // backslash and an n. The password's pair became four characters, while the notes keep their
    // real line break.
    EXPECT_EQ(logins.at(QStringLiteral("Broken")).UserName, QStringLiteral("bob\\nsmith"));
    EXPECT_EQ(logins.at(QStringLiteral("Broken")).Password, QStringLiteral("pass\\r\\nword"));
    EXPECT_EQ(logins.at(QStringLiteral("Broken")).Notes, QStringLiteral("two\nlines"));
}

// A lock while the question on the file's text waits ends the import: nothing is written, and no
// refusal is shown over the locked window.
TEST_F(ImportEncodingRoad, ALockWhileTheTextQuestionWaitsEndsTheImport)
{
    const QString file = m_dir.filePath(QStringLiteral("legacy.csv"));
    // CP1252 text without a declared character set, which is what brings up the question this test
    // needs.
    test::WriteAll(file, Encoded(Text(TReader::Csv), TEncoding::Windows1252));
    // Counted while the vault is open, for comparison after the second unlock.
    const size_t before = Logins().size();
    bool asked = false;
    std::vector<test::TModalDriver::TStep> steps;
    steps.push_back({QStringLiteral("QFileDialog"), [file](QWidget& w) {
                         auto* name = w.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                         name->setText(file);
                         QTest::keyClick(name, Qt::Key_Return);
                     }});
    // The step presses no button. It locks the vault from inside the question's own event loop, so
    // the lock itself has to take the box down and let the import return.
    steps.push_back({QStringLiteral("MsgImportEncoding"), [this, &asked](QWidget&) {
                         asked = true;
                         m_window.Main->Vault().Lock(lcVault);
                     }});
    test::TModalDriver driver(std::move(steps), 60000);
    m_window.Main->Action(QStringLiteral("actImport"))->trigger();
    ASSERT_TRUE(driver.Done());
    // Shows that the lock really fell within the question and that the import didn't end earlier
    // for another reason.
    EXPECT_TRUE(asked);
    EXPECT_TRUE(m_window.ShowsLocked());
    // No modal window may remain, neither the question nor a refusal.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // The vault has to be open again before Logins can read its items.
    ASSERT_TRUE(m_window.Unlock());
    EXPECT_EQ(Logins().size(), before);
}

} // namespace
} // namespace lm
