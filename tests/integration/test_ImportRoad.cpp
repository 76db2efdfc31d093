// File > Import of a CSV file in the real main window with the installed integration services,
// over a real vault of each format: the file dialog, the column dialog and Yes to All answered as
// a user answers them. Every row lands exactly once, with its values.
#include "tests/integration/AutoLockWindow.h"
#include "tests/shell/MainWindowDriver.h"
#include "tests/support/TestSupport.h"
#include "vault/uItems.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <unistd.h>

namespace lm {
namespace {

// Sets the number of rows written, the count expected in the closing message and the range of rows
// looked up afterwards, so the three stay equal when it changes.
constexpr int kRows = 700;

// The five members stand in the order of the CSV columns. Row() fills them by position, so a
// change of order here must be made there as well, and in Csv() and the list of column boxes.
struct TRow
{
    QString Title, UserName, Password, Url, Notes;
};

// Values with what a CSV writer must quote: delimiters, quotes, backslashes, line breaks.
TRow Row(int i)
{
    // Depends on i alone, so the test can call Row(i) again for the expected values instead of
    // keeping them. The number makes each title unique, which the lookup by title relies on:
    // Row(7) is titled Site, "7" and has the password p\w7,"x". The notes mix a bare line feed
    // with a CR LF pair, and both must come back unchanged.
    return {QStringLiteral("Site, \"%1\"").arg(i), QStringLiteral("user%1@example.com").arg(i),
            QStringLiteral("p\\w%1,\"x\"").arg(i), QStringLiteral("https://site%1.example/").arg(i),
            QStringLiteral("first line %1\nsecond, line\r\nthird ü").arg(i)};
}

QByteArray Quoted(const QString& value)
{
    // Wraps the value in quotes and doubles each quote inside it, so Site, "7" becomes "Site,
    // ""7""". Commas, backslashes and line breaks stay as they are, since the outer quotes already
    // protect them.
    return '"' + value.toUtf8().replace('"', "\"\"") + '"';
}

QByteArray Csv()
{
    // The header row is a record too, but it must not become a login: 701 records give 700 items.
    // The names differ from the program's own field names, and the test maps the columns by
    // position in the column dialog.
    QByteArray csv = "Name,Login,Secret,Web site,Comments\r\n";
    for (int i = 0; i < kRows; ++i) {
        const TRow row = Row(i);
        csv += Quoted(row.Title) + ',' + Quoted(row.UserName) + ',' + Quoted(row.Password) + ',' +
               Quoted(row.Url) + ',' + Quoted(row.Notes) + "\r\n";
    }
    return csv;
}

// The parameter is the vault's extension with its dot, handed to the window that the test creates.
class ImportRoad : public ::testing::TestWithParam<const char*>
{
};

TEST_P(ImportRoad, EveryRowOfACsvFileLandsOnceWithItsValues)
{
    test::TAutoLockWindow window(false, false, false, QLatin1String(GetParam()));
    ASSERT_TRUE(window.Made);
    ASSERT_TRUE(window.Unlock());
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("logins.csv"));
    test::WriteAll(file, Csv());
    QString told;
    // The steps are in place before the action is triggered, because the checks right after
    // trigger() expect every dialog to have been answered by then. The handlers write to locals by
    // reference, so those locals are declared before the driver.
    test::TModalDriver driver(
        {{QStringLiteral("QFileDialog"),
          [&](QWidget& w) {
              // This is the object name of the name box in Qt's own file dialog. A failed ASSERT
              // inside a handler leaves only that handler, not the test.
              auto* name = w.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
              ASSERT_NE(name, nullptr);
              name->setText(file);
              QTest::keyClick(name, Qt::Key_Return);
          }},
         {QStringLiteral("FrmColumns"),
          [](QWidget& w) {
              // The boxes are listed in the order of the CSV columns, so the loop's counter is
              // both the place in this list and the column chosen: cboTitle gets 0 (Name) and
              // cboDescription gets 4 (Comments).
              const char* lists[] = {"cboTitle", "cboUserName", "cboPassword", "cboLocation",
                                     "cboDescription"};
              for (int column = 0; column < 5; ++column)
                  w.findChild<QComboBox*>(QString::fromLatin1(lists[column]))->setCurrentIndex(column);
              w.findChild<QPushButton*>(QStringLiteral("btnOK"))->click();
          }},
         {QStringLiteral("MsgImportQuestion"),
          [](QWidget& w) { static_cast<QMessageBox&>(w).button(QMessageBox::YesToAll)->click(); }},
         {QStringLiteral("QMessageBox"),
          [&](QWidget& w) {
              // The text is taken before the click, since the click closes the box.
              told = static_cast<QMessageBox&>(w).text();
              static_cast<QMessageBox&>(w).button(QMessageBox::Ok)->click();
          }}},
        60000);
    // The whole import runs inside this call, with its dialogs answered by the driver, so the
    // vault can be examined as soon as it returns.
    window.Main->Action(QStringLiteral("actImport"))->trigger();
    ASSERT_TRUE(driver.Done());
    // A count by lines would be far off: each row's notes hold two line breaks, so the file has 1
    // + 700 * 3 = 2101 lines for its 700 items.
    EXPECT_EQ(told, QStringLiteral("You have imported %1 new item(s).").arg(kRows));

    TKeychain& vault = window.Main->Vault();
    TLmOverviews overviews;
    // The overviews come from the vault itself, not from the list on screen, which is checked
    // separately at the end.
    vault.GetOverviewsByTypes(KindBit(TLmLogin::ClassKind), true, overviews);
    QMap<QString, TLmOverview> byTitle;
    for (const TLmOverview& overview : overviews)
        EXPECT_FALSE(byTitle.contains(overview.Title)) << "twice: " << overview.Title.toStdString();
    for (const TLmOverview& overview : overviews)
        byTitle.insert(overview.Title, overview);
    for (int i = 0; i < kRows; ++i) {
        const TRow row = Row(i);
        SCOPED_TRACE(row.Title.toStdString());
        // Must come before the lookup with [], which would add an empty overview for a title that
        // is not there.
        ASSERT_TRUE(byTitle.contains(row.Title));
        // The overview is used to find the item by title; the user name, password, address and
        // notes are read from the item made from it.
        const std::unique_ptr<TLmItem> item = CreateItemFromOverview(&vault, byTitle[row.Title], false);
        // The cast gives null both for no item and for an item of another kind, so the one check
        // below covers both.
        auto* login = dynamic_cast<TLmLogin*>(item.get());
        ASSERT_NE(login, nullptr);
        EXPECT_EQ(login->GetUserName(), row.UserName);
        EXPECT_EQ(login->GetPassword()->View(), row.Password);
        EXPECT_EQ(login->GetLocation(), row.Url);
        EXPECT_EQ(login->GetNotes(), row.Notes);
    }
    // Imported and listed: the Logins category the window shows holds them all.
    const QStringList listed = test::ListedTitles(*window.Main);
    // Looks for the titles of the two ends of the file, rows 0 and 699.
    EXPECT_TRUE(listed.contains(Row(0).Title) && listed.contains(Row(kRows - 1).Title));
}

// A window as the user sees it, when LM_ROAD_SHOTS names a folder for the pictures.
void Shot(QWidget& window, const QString& name)
{
    // When the variable is unset or empty, nothing is drawn or written, so ordinary runs leave no
    // pictures. The folder is created on demand, and a failed save does not fail the test.
    const QString folder = qEnvironmentVariable("LM_ROAD_SHOTS");
    if (!folder.isEmpty() && QDir().mkpath(folder))
        window.grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

// Other programs' files and files that are not what their names say, through File > Import of
// the real window as a user answers it: what the user is told, and what lands in the vault.
class ImportFileRoads : public ::testing::Test
{
  protected:
    // Imports `file`, mapping columns in order to title, username, password, URL and notes from
    // `first`; `encoding` answers the question on legacy text (asked before the columns), Yes to All the
    // first question on a record when `asks`; `boxes` messages end the import. What the boxes said, joined by
    // "|".
    QString Import(const QString& file, const QList<int>& columns, bool encoding = false, bool asks = true,
                   int boxes = 1)
    {
        // Collects the answers into a list of steps in the order the dialogs appear, then triggers
        // the import and returns once it has ended. The arguments must match the dialogs the file
        // really brings up, because a step left unanswered makes the check on Done() fail.
        QString told;
        std::vector<test::TModalDriver::TStep> steps;
        steps.push_back({QStringLiteral("QFileDialog"), [file](QWidget& w) {
                             auto* name = w.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                             name->setText(file);
                             QTest::keyClick(name, Qt::Key_Return);
                         }});
        // The question's text goes in front with a "|" after it, so the caller sees the question
        // and the result in one string, as in "question|result".
        if (encoding)
            steps.push_back({QStringLiteral("MsgImportEncoding"), [&told](QWidget& w) {
                                 Shot(w, QStringLiteral("import-encoding"));
                                 told = static_cast<QMessageBox&>(w).text() + u'|';
                                 static_cast<QMessageBox&>(w).button(QMessageBox::Yes)->click();
                             }});
        // An empty list means that the file is expected to be refused before the column dialog
        // opens.
        if (!columns.isEmpty())
            steps.push_back(
                {QStringLiteral("FrmColumns"), [columns](QWidget& w) {
                     const char* lists[] = {"cboTitle", "cboUserName", "cboPassword", "cboLocation",
                                            "cboDescription"};
                     // A short list sets only the first boxes: {0, 1, 2} maps title, user name and
                     // password, and leaves the last two as the dialog opened them.
                     for (int i = 0; i < 5 && i < columns.size(); ++i)
                         w.findChild<QComboBox*>(QString::fromLatin1(lists[i]))->setCurrentIndex(columns[i]);
                     w.findChild<QPushButton*>(QStringLiteral("btnOK"))->click();
                 }});
        // Without a column dialog there are no records to ask about, so an empty column list drops
        // this step whatever `asks` says.
        if (asks && !columns.isEmpty())
            steps.push_back({QStringLiteral("MsgImportQuestion"), [](QWidget& w) {
                                 static_cast<QMessageBox&>(w).button(QMessageBox::YesToAll)->click();
                             }});
        // The name QDialog takes in more than one kind of closing dialog, and the handler tells
        // them apart by what they contain. The number is captured by value because each step needs
        // its own: for two.csv the pictures are import-told-two and import-told-two-1.
        for (int box = 0; box < boxes; ++box)
            steps.push_back({QStringLiteral("QDialog"), [&told, file, box](QWidget& w) {
                                 Shot(w, QStringLiteral("import-told-") + QFileInfo(file).completeBaseName() +
                                             (box > 0 ? QStringLiteral("-%1").arg(box) : QString()));
                                 if (box > 0)
                                     told += u'|';
                                 // Inside this branch `box` is the message box and hides the
                                 // captured number. A dialog that fits none of the three branches
                                 // is not clicked and adds no text.
                                 if (auto* box = qobject_cast<QMessageBox*>(&w)) {
                                     told += box->text();
                                     box->button(QMessageBox::Ok)->click();
                                 } else if (auto* error = w.findChild<QLabel*>(QStringLiteral("lblError"))) {
                                     told += error->text();
                                     w.findChild<QPushButton*>(QStringLiteral("btnOK"))->click();
                                 } else if (auto* report =
                                                w.findChild<QLabel*>(QStringLiteral("lblCaption"))) {
                                     told += report->text();
                                     w.findChild<QPushButton*>(QStringLiteral("btnOK"))->click();
                                 }
                             }});
        test::TModalDriver driver(std::move(steps), 60000);
        m_window.Main->Action(QStringLiteral("actImport"))->trigger();
        // EXPECT rather than ASSERT, because the ASSERT macros return without a value and cannot
        // be used in a function that returns a string.
        EXPECT_TRUE(driver.Done());
        return told;
    }
    // Title to password of every login.
    QMap<QString, QString> Logins()
    {
        // Reads the vault afresh on each call, so results before and after an import can be
        // compared. The map is keyed by title, so its size counts distinct titles.
        TKeychain& vault = m_window.Main->Vault();
        TLmOverviews overviews;
        vault.GetOverviewsByTypes(KindBit(TLmLogin::ClassKind), true, overviews);
        QMap<QString, QString> logins;
        for (const TLmOverview& overview : overviews) {
            const std::unique_ptr<TLmItem> item = CreateItemFromOverview(&vault, overview, false);
            // toString() makes a copy of the password, which must outlive the item destroyed at
            // the end of this turn.
            if (auto* login = dynamic_cast<TLmLogin*>(item.get()))
                logins.insert(overview.Title, login->GetPassword()->View().toString());
        }
        return logins;
    }

    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on an
        // unlocked vault.
        ASSERT_TRUE(m_window.Made);
        ASSERT_TRUE(m_window.Unlock());
        // The starting count, against which the tests of refused and failed imports check that
        // nothing was added.
        m_before = Logins().size();
    }

    // GoogleTest builds a new fixture object for each test, so each one starts with its own window
    // and temporary folder.
    test::TAutoLockWindow m_window{false, false, false, QStringLiteral(".lmvault")};
    QTemporaryDir m_dir;
    qsizetype m_before = 0;
};

// A KeePassXC export whose first password ends in a backslash: all three logins, whole.
TEST_F(ImportFileRoads, AKeePassXCExportLandsWhole)
{
    // Starts at 1 because the title is in the second column; the first column, index 0, is not
    // mapped.
    const QString told = Import(test::FixturePath(QStringLiteral("import/keepassxc.csv")), {1, 2, 3, 4, 5});
    EXPECT_EQ(told, QStringLiteral("You have imported 3 new item(s)."));
    const QMap<QString, QString> logins = Logins();
    EXPECT_EQ(logins.value(QStringLiteral("Share")), u"C:\\share\\");
    EXPECT_EQ(logins.value(QStringLiteral("Mail")), u"say \"hi\" \\\\");
    EXPECT_EQ(logins.value(QStringLiteral("Bank")), u"p@ss,w\u00f6rd"_qs);
}

// Windows-1252 text is read as such once the user agrees, every letter as it was.
TEST_F(ImportFileRoads, LegacyTextIsReadWhenTheUserAgrees)
{
    const QString told =
        Import(test::FixturePath(QStringLiteral("import/windows-1252.csv")), {0, 1, 2}, true);
    EXPECT_EQ(told,
              QStringLiteral("\"windows-1252.csv\" is not UTF-8 text: line 2 holds the byte 0xE9, which is "
                             "not UTF-8. Read it as Western European (CP1252) text?|You have imported 1 new "
                             "item(s)."));
    // The euro sign tells Windows-1252 from Latin-1: the byte 0x80 is the euro sign in the first
    // and a control character in the second.
    EXPECT_EQ(Logins().value(u"Caf\u00e9"_qs), u"\u20acuro\u00df"_qs);
}

// A file the user may read but not write imports.
TEST_F(ImportFileRoads, AReadOnlyFileImports)
{
    const QString file = m_dir.filePath(QStringLiteral("readonly.csv"));
    test::WriteAll(file, "title,username,password\nShelf,ann,pw\n");
    // Write permission is taken away only after the file has been filled, as WriteAll needs it.
    ASSERT_TRUE(QFile::setPermissions(file, QFileDevice::ReadOwner));
    EXPECT_EQ(Import(file, {0, 1, 2}), QStringLiteral("You have imported 1 new item(s)."));
    EXPECT_EQ(Logins().value(QStringLiteral("Shelf")), QStringLiteral("pw"));
}

// Refused before anything is imported, with the reason.
TEST_F(ImportFileRoads, FilesThatCannotBeReadAreRefusedWithTheirReason)
{
    const struct
    {
        const char* name;
        // The binary samples give their length of 8 explicitly. Without it the first would end at
        // its zero byte, after five bytes.
        QByteArray bytes;
        // Whether the refusal comes only after the column dialog. That holds for cut.csv alone,
        // whose fault lies in a later row; the others are turned away before any columns are
        // offered.
        bool columns;
        const char* told;
    } cases[] = {
        {"backup.csv", QByteArray("PK\x03\x04\x14\x00\x08\x00", 8) + QByteArray(300, '\x01'), false,
         "\"backup.csv\" is a compressed archive"},
        {"empty.csv", "", false, "\"empty.csv\" is empty; nothing was imported."},
        {"cut.csv", "title,password\n\"a\",\"b\"\n\"c\",\"open\nrest\n", true,
         "\"cut.csv\" cannot be read as delimited text: the quoted value on line 3 does not end where a "
         "value "
         "ends. Nothing was imported."},
        {"picture.lmif", QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(300, '\x02'), false,
         "\"picture.lmif\" is an image"},
    };
    for (const auto& c : cases) {
        const QString file = m_dir.filePath(QLatin1String(c.name));
        test::WriteAll(file, c.bytes);
        const QString told = Import(file, c.columns ? QList<int>{0, 1} : QList<int>{}, false, false);
        EXPECT_TRUE(told.startsWith(QLatin1String(c.told))) << c.name << ": " << told.toStdString();
        // All cases share one vault, so the count must still be the starting one after each of
        // them.
        EXPECT_EQ(Logins().size(), m_before) << c.name;
    }
}

// An import into a vault whose data folder the user may not write names that folder.
TEST_F(ImportFileRoads, AFailedWriteNamesTheFolderItCouldNotWrite)
{
    // Permission bits do not stop root, so the write would succeed and there would be no failure
    // to examine.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes any folder";
    const QString file = m_dir.filePath(QStringLiteral("two.csv"));
    test::WriteAll(file, "title,username,password\nFirst,ann,pw1\nSecond,bob,pw2\n");
    // The path is cleaned because the expected message quotes it character for character.
    const QString data = QDir::cleanPath(m_window.Main->Vault().Path() + QStringLiteral("/default"));
    // Read and execute stay on, so the folder can still be listed and entered and only writing
    // into it fails.
    ASSERT_TRUE(QFile::setPermissions(data, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    // Two boxes are expected: the summary, then the report with the reason, joined by "|" in the
    // result.
    const QString told = Import(file, {0, 1, 2}, false, true, 2);
    // Restored before any check, so the folder is writable again for the vault and for its
    // removal, whatever the checks find.
    QFile::setPermissions(data, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(told,
              QStringLiteral("You have imported 0 new login(s). Some items could not get imported. Please "
                             "click More Info.|The items could not be written: the vault's folder \"%1\" "
                             "cannot be written (Permission denied).")
                  .arg(data));
    EXPECT_EQ(Logins().size(), m_before);
}

// GoogleTest allows only letters, digits and underscores in these names, so param + 1 skips the
// dot: ".lmvault" gives "lmvault".
INSTANTIATE_TEST_SUITE_P(BothFormats, ImportRoad, ::testing::Values(".lmvault", ".tervakeychain"),
                         [](const auto& info) { return std::string(info.param + 1); });

} // namespace
} // namespace lm
