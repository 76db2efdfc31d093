// File > Import of a CSV file in the real main window with the installed integration services,
// over a real vault of each format: the file dialog, the column dialog and Yes to All answered as
// a user answers them. Every row lands exactly once, with its values.
#include "tests/integration/AutoLockWindow.h"
#include "tests/shell/MainWindowDriver.h"
#include "tests/support/TestSupport.h"
#include "vault/uItems.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMap>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

namespace lm {
namespace {

constexpr int kRows = 700;

struct TRow
{
    QString Title, UserName, Password, Url, Notes;
};

// Values with what a CSV writer must quote: delimiters, quotes, backslashes, line breaks.
TRow Row(int i)
{
    return {QStringLiteral("Site, \"%1\"").arg(i), QStringLiteral("user%1@example.com").arg(i),
            QStringLiteral("p\\w%1,\"x\"").arg(i), QStringLiteral("https://site%1.example/").arg(i),
            QStringLiteral("first line %1\nsecond, line\r\nthird ü").arg(i)};
}

QByteArray Quoted(const QString& value)
{
    return '"' + value.toUtf8().replace('"', "\"\"") + '"';
}

QByteArray Csv()
{
    QByteArray csv = "Name,Login,Secret,Web site,Comments\r\n";
    for (int i = 0; i < kRows; ++i) {
        const TRow row = Row(i);
        csv += Quoted(row.Title) + ',' + Quoted(row.UserName) + ',' + Quoted(row.Password) + ',' +
               Quoted(row.Url) + ',' + Quoted(row.Notes) + "\r\n";
    }
    return csv;
}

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
    test::TModalDriver driver(
        {{QStringLiteral("QFileDialog"),
          [&](QWidget& w) {
              auto* name = w.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
              ASSERT_NE(name, nullptr);
              name->setText(file);
              QTest::keyClick(name, Qt::Key_Return);
          }},
         {QStringLiteral("FrmColumns"),
          [](QWidget& w) {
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
              told = static_cast<QMessageBox&>(w).text();
              static_cast<QMessageBox&>(w).button(QMessageBox::Ok)->click();
          }}},
        60000);
    window.Main->Action(QStringLiteral("actImport"))->trigger();
    ASSERT_TRUE(driver.Done());
    EXPECT_EQ(told, QStringLiteral("You have imported %1 new item(s).").arg(kRows));

    TKeychain& vault = window.Main->Vault();
    TLmOverviews overviews;
    vault.GetOverviewsByTypes(KindBit(TLmLogin::ClassKind), true, overviews);
    QMap<QString, TLmOverview> byTitle;
    for (const TLmOverview& overview : overviews)
        EXPECT_FALSE(byTitle.contains(overview.Title)) << "twice: " << overview.Title.toStdString();
    for (const TLmOverview& overview : overviews)
        byTitle.insert(overview.Title, overview);
    for (int i = 0; i < kRows; ++i) {
        const TRow row = Row(i);
        SCOPED_TRACE(row.Title.toStdString());
        ASSERT_TRUE(byTitle.contains(row.Title));
        const std::unique_ptr<TLmItem> item = CreateItemFromOverview(&vault, byTitle[row.Title], false);
        auto* login = dynamic_cast<TLmLogin*>(item.get());
        ASSERT_NE(login, nullptr);
        EXPECT_EQ(login->GetUserName(), row.UserName);
        EXPECT_EQ(login->GetPassword()->View(), row.Password);
        EXPECT_EQ(login->GetLocation(), row.Url);
        EXPECT_EQ(login->GetNotes(), row.Notes);
    }
    // Imported and listed: the Logins category the window shows holds them all.
    const QStringList listed = test::ListedTitles(*window.Main);
    EXPECT_TRUE(listed.contains(Row(0).Title) && listed.contains(Row(kRows - 1).Title));
}

INSTANTIATE_TEST_SUITE_P(BothFormats, ImportRoad, ::testing::Values(".lmvault", ".tervakeychain"),
                         [](const auto& info) { return std::string(info.param + 1); });

} // namespace
} // namespace lm
