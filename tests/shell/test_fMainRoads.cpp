// The main window's roads over a real vault of each format, driven through its controls and
// checked by what the lists and the detail pane show: what the agent or another program wrote,
// a new item, Find and the pending arguments, an import, emptying and restoring the Trash,
// concealed passwords, a copy from an edit, and opening a site with and without Ctrl.
#include "foundation/uSettings.h"
#include "foundation/uShellServices.h"
#include "platform/win/WinMessages.h"
#include "platform/win/WinTextPassing.h"
#include "shell/fMain.h"
#include "shell/fPreferences.h"
#include "shell/uIntegrationApi.h"
#include "shell/uMainCommands.h"
#include "shell/uMainMessages.h"
#include "shell/uMainPanes.h"
#include "shell/uNewVault.h"
#include "tests/shell/MainTestVault.h"
#include "tests/shell/MainWindowDriver.h"
#include "tests/shell/ShellTestSupport.h"
#include "tests/shell/VaultFileReader.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/Oathtool.h"
#include "ui/uClipboard.h"
#include "ui/uControlBuilder.h"
#include "ui/uControls.h"
#include "vault/uBandFile4.h"
#include "vault/uCategories.h"
#include "vault/uCategoryLists.h"
#include "vault/uItemFactory.h"
#include "vault/uItems.h"
#include "vault/uKeychain.h"

#include <QAccessible>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTemporaryDir>

#include <future>

#include <filesystem>
#include <utility>

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace lm {
namespace {

using test::ListedTitles;
using test::SelectedCategoryCaption;
using test::SelectedTitle;
using test::TModalDriver;
using test::WaitUntil;

// Every vault of these tests, those written from outside included, is made with this one password.
// OpenMainWindow types it key by key, so it has to stay text that QTest::keyClicks can type.
const QString kPassword = QStringLiteral("correct horse");

// Sent from another thread, as the agent sends it, while this thread's loop runs.
LRESULT SendFromOutside(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return test::SendFromAnotherThread(window, msg, wParam, lParam);
}

// What the agent writes: its own vault object on the same folder, in this process.
QByteArray WriteLoginFromOutside(const QString& folder, const QString& title)
{
    // Hands back the new login's uuid, which the tests pass on to the window as the agent would.
    // The callers take an empty one as a failed write.
    return test::AddTestLogin(folder, kPassword, title);
}

// What another program writes, in a process of its own.
bool WriteLoginFromAnotherProgram(const QString& folder, const QString& title)
{
    QProcess writer;
    writer.start(QStringLiteral(LM_MAKE_VAULT), {QStringLiteral("--add"), folder, kPassword, title});
    // The order matters: waitForFinished is false both after 30 seconds and when the program could
    // not be started, and the exit code means something only after a normal exit. A writer still
    // running is killed when the QProcess goes out of scope.
    return writer.waitForFinished(30000) && writer.exitStatus() == QProcess::NormalExit &&
           writer.exitCode() == 0;
}

// The integration side the roads reach for imports and browsers: an interchange file read by
// the shell itself, two installed browsers, and a record of browser starts.
class TRoadServices : public TNullShellIntegration
{
  public:
    QStringList ImportFilters() override { return {QStringLiteral("Lockmere Interchange (*.lmif)")}; }
    std::unique_ptr<ILmImportSource> OpenImport(QWidget*, const QString& file, int) override
    {
        // A fresh source for each call, owned by the caller, so that a second import reads the
        // file from its start.
        return std::make_unique<test::TInterchangeSource>(file);
    }
    bool ListInstalledBrowsers(QStringList& list) override
    {
        // Each entry is a name, an equals sign and a path. The name is what "Open in" shows: with
        // the default path below equal to the second entry's,
        // CtrlOpensThePlainSiteWithoutStartingTheBrowser expects "Second" as the one bold entry.
        list = {QStringLiteral("First=/opt/first/browser"), QStringLiteral("Second=/opt/second/browser")};
        return true;
    }
    // Has to stay equal to the path of one entry of ListInstalledBrowsers, or no entry of "Open
    // in" could be matched to the default browser.
    QString GetDefaultBrowserPath() override { return QStringLiteral("/opt/second/browser"); }
    bool EnsureBrowserRunning(int, const QString&) override
    {
        // Starts nothing and reports success, so that the window goes on to open the link. The
        // count is what tells a plain opening, 0, from one that asked for a running browser, 1.
        ++BrowserStarts;
        return true;
    }
    int BrowserStarts = 0;
    // The phone's login arrives through the vault object the window hands over.
    bool IsMdnsDaemonRunning() override { return true; }
    bool ShowWiFiSyncLog(QWidget*, TKeychain& vault, QStringList&) override
    {
        // Writes through the very vault object it is given rather than through one of its own, so
        // it needs that vault unlocked. The item is checked before the commit, and a failure of
        // either comes back as false.
        TLmLoginFactory factory(&vault, {}, u"https://phone.example/", u"Synced from the phone");
        return factory.Item() && factory.Commit();
    }
};

// The first control of an editor's field that has the role ("day", "month", "year").
QWidget* FieldControl(QWidget& form, const char* role)
{
    // Searches the whole tree below the form and takes the first match, so in a form with several
    // dates this is a control of the first one. Null means that the form has no such control: a
    // field of month and year alone has no "day".
    for (QWidget* control : form.findChildren<QWidget*>())
        if (control->property("lmFieldRole").toString() == QLatin1String(role))
            return control;
    return nullptr;
}

// A main window over a vault folder of its own for each test. The parameter is the folder's
// extension with its dot, which decides the vault's format and ends the names of the pictures.
// SetUp leaves the window unlocked with two logins listed, "Item 00000" and "Item 00001", and the
// counts of 2 and 3 in the tests rest on that. Tests that lock the vault or open another one go on
// with the same window.
class MainWindowRoads : public ::testing::TestWithParam<const char*>
{
  protected:
    // The order is fixed: the settings, the vault folder and the integration have to be in place
    // before the window is made, since the window is given no arguments and finds them by itself.
    // A failed assertion here keeps the test's body from running.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // These settings outlive a single test: the copy test, for one, leaves siMinimizeOnCopy
        // on. Each test therefore starts with them off and turns on what it needs. With
        // siViewItemCounts off a category's row shows its bare caption, which is the text the
        // tests click by.
        for (const TSettingIndex off :
             {siSounds, siTrayIcon, siGlobalUnlock, siViewItemCounts, siWatchDataDir, siConcealPasswords,
              siMinimizeOnCopy, siWallet, siAccounts})
            WriteSettingBool(off, false);
        WriteSettingString(siDefaultCategory, {});
        WriteSettingString(siWebBrowser, {});
        // A child of a kill sweep imports into the sweep's vault.
        m_folder = qEnvironmentVariable("LM_TEST_ROADS_FOLDER");
        // With LM_TEST_ROADS_FOLDER set the vault exists already and nothing is made, so that the
        // child process works on the very folder its parent looks at afterwards. Otherwise the
        // folder is "Roads" with the extension, for example Roads.lmvault, with two logins in it.
        if (m_folder.isEmpty()) {
            m_folder = m_dir.filePath(QStringLiteral("Roads") + QLatin1String(GetParam()));
            ASSERT_TRUE(test::MakeTestVault(m_folder, kPassword, 2));
        }
        auto services = std::make_unique<TRoadServices>();
        // The bare pointer has to be taken before the move, which leaves the unique_ptr empty. It
        // is for reading BrowserStarts only and owns nothing.
        m_services = services.get();
        SetShellIntegration(std::move(services));
        WriteSettingString(siLocation, m_folder, true);
        OpenMainWindow();
    }

    // The main window over the vault, unlocked as the user unlocks it.
    void OpenMainWindow()
    {
        // The old window has to be gone before the new one is built: an assignment alone would
        // construct the second while the first still lived over the same vault. At the first call
        // there is nothing to reset.
        m_main.reset();
        m_main = std::make_unique<TFrmLmMain>();
        m_main->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_main.get()));
        m_main->activateWindow();
        // The password is typed as key events, so the window has to be active and its edit focused
        // before the first key.
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_main.get()));
        auto* password = m_main->findChild<TTntEdit*>(QStringLiteral("edtPassword"));
        ASSERT_NE(password, nullptr);
        password->setFocus();
        QTest::keyClicks(password, kPassword);
        QTest::keyClick(password, Qt::Key_Return);
        // The Return key is handled before keyClick returns, so the vault has to be open at once.
        // The login frame may take longer to go, and that is waited for.
        ASSERT_FALSE(m_main->Vault().IsLocked());
        ASSERT_TRUE(WaitUntil([&] { return !m_main->Login()->isVisible(); }));
    }

    void TearDown() override
    {
        // The window goes first, while the integration it calls is still in place. After the next
        // line m_services is not to be used any more.
        m_main.reset();
        SetShellIntegration(nullptr);
    }

    TLmCategories& Categories() { return m_main->Categories(); }
    QString Caption(TLmCustomCategory* category) { return category->Caption(); }
    // Many tests start from the Trash, so that a later jump to Logins or All is a real change of
    // category and not the state they began with. A failed assertion ends only this helper: the
    // test is marked as failed but runs on.
    void ShowTrash() { ASSERT_TRUE(test::ClickRow(m_main->tvFolders, Caption(Categories().GetTrash()))); }
    // The texts of the detail pane's labels and edits.
    QStringList DetailTexts()
    {
        // The texts come grouped by control type, edits before labels before memos, not in the
        // order on the screen, so callers look for a text and do not count on its place. Hidden
        // controls are left out. A concealed edit still gives its real text, since text() does not
        // follow the echo mode.
        QStringList texts;
        for (QLineEdit* edit : m_main->sbItem->findChildren<QLineEdit*>())
            if (edit->isVisible())
                texts << edit->text();
        for (QLabel* label : m_main->sbItem->findChildren<QLabel*>())
            if (label->isVisible())
                texts << label->text();
        for (QPlainTextEdit* memo : m_main->sbItem->findChildren<QPlainTextEdit*>())
            if (memo->isVisible())
                texts << memo->toPlainText();
        return texts;
    }

    // The detail pane's field captions that are cut short.
    QStringList CutDetailCaptions()
    {
        // A shortened caption carries the ellipsis character in the label's own text, and that is
        // what is looked for. The tests compare the result with an empty list, so that a failure
        // prints the captions that were cut.
        QStringList cut;
        for (QLabel* label : m_main->sbItem->findChildren<QLabel*>())
            if (label->isVisible() && label->text().contains(QChar(0x2026)))
                cut << label->text();
        return cut;
    }
    // The category row of the caption, whatever count it shows, clicked as the user does.
    bool ClickCategory(const QString& caption)
    {
        // RowCaption gives the caption without the count, so "Wallet" finds the row that reads
        // "Wallet (1)", where a comparison with the row's whole text would fail. False means that
        // no row has the caption.
        const QAbstractItemModel* model = m_main->lbCategories->model();
        for (int i = 0; i < model->rowCount(); ++i)
            if (const QModelIndex row = model->index(i, 0); TLmMainPanes::RowCaption(row) == caption) {
                // The row is scrolled into view first: the rectangle of a row outside the viewport
                // lies outside it too, and the click would miss.
                m_main->lbCategories->scrollTo(row);
                QTest::mouseClick(m_main->lbCategories->viewport(), Qt::LeftButton, {},
                                  m_main->lbCategories->visualRect(row).center());
                return true;
            }
        return false;
    }
    // The entry of "+" > Wallet Item or "+" > Account that makes the kind.
    QAction* KindEntry(int kind)
    {
        // isValid comes first because an entry without data, such as a separator, gives 0 from
        // toInt and would pass for a kind 0.
        for (QAction* entry : KindMenuEntries())
            if (entry->data().isValid() && entry->data().toInt() == kind)
                return entry;
        return nullptr;
    }

    // The entries of "+" > Wallet Item and "+" > Account, as their opening fills them.
    QList<QAction*> KindMenuEntries()
    {
        // The entries are made when a submenu is about to open, so the signal is sent by hand in
        // place of showing the menu. Without it the lists would be empty or those of an earlier
        // vault.
        QList<QAction*> entries;
        for (const char* name : {"mnuNewWallet", "mnuNewAccount"}) {
            // An EXPECT with a continue, because the fatal ASSERT macros need a function that
            // returns nothing. A missing submenu fails the test and the other one is still read.
            auto* sub = m_main->pmNew->findChild<QMenu*>(QLatin1String(name));
            EXPECT_NE(sub, nullptr) << name;
            if (!sub)
                continue;
            emit sub->aboutToShow();
            entries << sub->actions();
        }
        return entries;
    }
    // The vault's items by uuid as the independent reader of its format finds them on disk.
    QJsonObject IndependentlyReadItems() { return test::ReadVaultItemsIndependently(m_folder, kPassword); }

    // Declared before m_main and so destroyed after it: the folder is not removed under a window
    // that still has it open.
    QTemporaryDir m_dir;
    QString m_folder;
    TRoadServices* m_services = nullptr;
    std::unique_ptr<TFrmLmMain> m_main;
};

// The agent's way of telling the window: after the write come a pause message and a resume message
// that names the new item. The window has to leave the Trash, show Logins and select that item by
// itself.
TEST_P(MainWindowRoads, WhatTheAgentSavedIsListedSelectedInItsCategory)
{
    ShowTrash();
    const QByteArray uuid = WriteLoginFromOutside(m_folder, QStringLiteral("Saved by the agent"));
    ASSERT_FALSE(uuid.isEmpty());
    const HWND window = m_main->Messages().Handle();
    SendFromOutside(window, WM_LM_PAUSEWATCH, 0, 0);
    // A message carries only numbers, so the uuid travels as a global atom in lParam. The
    // expectations follow without a wait because a sent message has been handled once the call
    // returns.
    SendFromOutside(window, WM_LM_RESUMEWATCH, 0, LPARAM(StringToGlobalAtom(uuid)));
    EXPECT_EQ(SelectedCategoryCaption(*m_main), Caption(Categories().GetLogins()));
    EXPECT_TRUE(ListedTitles(*m_main).contains(QStringLiteral("Saved by the agent")));
    EXPECT_EQ(SelectedTitle(*m_main), QStringLiteral("Saved by the agent"));
    test::SaveShot(*m_main, QStringLiteral("road-agent-write") + QLatin1String(GetParam()));
}

// No message is sent here: the writer is another process and the folder watch alone has to notice
// it. The shown category has to stay, unlike after the agent's message, which goes to the new
// item.
TEST_P(MainWindowRoads, WhatAnotherProgramWroteShowsWhenTheFolderWatchExpires)
{
    WriteSettingBool(siWatchDataDir, true);
    // The watch follows the setting from the next lock change on.
    m_main->Vault().Lock(lcVault);
    ASSERT_TRUE(m_main->Vault().Unlock(NewSecureStringW(kPassword)));
    ASSERT_TRUE(test::ClickRow(m_main->lbCategories, Caption(Categories().GetLogins())));
    // The count before the write proves that the login found later came through the watch and was
    // not listed by the unlock.
    ASSERT_EQ(ListedTitles(*m_main).size(), 2);
    ASSERT_TRUE(WriteLoginFromAnotherProgram(m_folder, QStringLiteral("Written elsewhere")));
    EXPECT_TRUE(
        WaitUntil([&] { return ListedTitles(*m_main).contains(QStringLiteral("Written elsewhere")); }));
    EXPECT_EQ(SelectedCategoryCaption(*m_main), Caption(Categories().GetLogins()));
    test::SaveShot(*m_main, QStringLiteral("road-folder-watch") + QLatin1String(GetParam()));
}

// Another writer that rewrites a file in place leaves the data folder's stamp as it was; the
// lists still show what it wrote, after a lock and unlock and at a later look.
TEST_P(MainWindowRoads, AFileRewrittenInPlaceIsReadAgain)
{
    ASSERT_TRUE(test::ClickRow(m_main->lbCategories, Caption(Categories().GetLogins())));
    ASSERT_TRUE(ListedTitles(*m_main).contains(QStringLiteral("Item 00000")));
    // Retitles one of the fixture's own logins rather than adding one, so that no file appears or
    // goes. Whoever compares only the folder's stamp would keep the old title.
    ASSERT_TRUE(test::RetitleInPlace(m_folder, kPassword, QStringLiteral("Item 00000"),
                                     QStringLiteral("Retitled in place")));
    m_main->Vault().Lock(lcVault);
    ASSERT_TRUE(m_main->Vault().Unlock(NewSecureStringW(kPassword)));
    ASSERT_TRUE(test::ClickRow(m_main->lbCategories, Caption(Categories().GetLogins())));
    EXPECT_TRUE(ListedTitles(*m_main).contains(QStringLiteral("Retitled in place")))
        << ListedTitles(*m_main).join(u", ").toStdString();
    // The old title has to be gone as well, or the list would be showing the same login twice,
    // once from what it remembered and once from the file.
    EXPECT_FALSE(ListedTitles(*m_main).contains(QStringLiteral("Item 00000")));
    // Without a lock: the next look after the files' stamps are due again.
    ASSERT_TRUE(test::RetitleInPlace(m_folder, kPassword, QStringLiteral("Item 00001"),
                                     QStringLiteral("Retitled again")));
    // Each round leaves Logins and comes back, because it is the look at a category that fetches
    // its list again. One round may come before the stamps are due, so it is repeated until the
    // new title shows or the wait runs out.
    EXPECT_TRUE(WaitUntil([&] {
        test::ClickRow(m_main->tvFolders, Caption(Categories().GetTrash()));
        test::ClickRow(m_main->lbCategories, Caption(Categories().GetLogins()));
        return ListedTitles(*m_main).contains(QStringLiteral("Retitled again"));
    })) << ListedTitles(*m_main).join(u", ").toStdString();
}

// "Show Folder Name in All" shows All with its Folder Name column, from whichever category.
TEST_P(MainWindowRoads, ShowFolderNameSwitchesToAllWithTheColumn)
{
    // Writing the setting does not touch the columns All has already, so they are rebuilt by hand.
    // The action has to start from off, since it toggles.
    WriteSettingBool(siShowFolderName, false);
    Categories().GetAll()->RebuildColumns();
    ASSERT_TRUE(test::ClickRow(m_main->lbCategories, Caption(Categories().GetLogins())));
    QAction* show = m_main->Action(QStringLiteral("actShowFolderName"));
    show->trigger();
    EXPECT_TRUE(ReadSettingBool(siShowFolderName));
    EXPECT_EQ(SelectedCategoryCaption(*m_main), Caption(Categories().GetAll()));
    // The headers are read from the list's model, so the column counts as shown whether or not it
    // fits into the window's width.
    QStringList headers;
    const QAbstractItemModel* list = m_main->lvItems->model();
    for (int i = 0; i < list->columnCount(); ++i)
        headers << list->headerData(i, Qt::Horizontal).toString();
    EXPECT_TRUE(headers.contains(QStringLiteral("Folder Name"))) << headers.join(u", ").toStdString();
    EXPECT_EQ(ListedTitles(*m_main).size(), 2);
    // Triggered again to take the column away, and the setting is written too: siShowFolderName is
    // not among those SetUp resets, so a later test would otherwise begin with it on.
    show->trigger();
    WriteSettingBool(siShowFolderName, false);
}

TEST_P(MainWindowRoads, ANewLoginIsListedSelectedInLogins)
{
    ShowTrash();
    // The driver has to stand before the action is triggered: trigger() runs the dialogs' own
    // loops and comes back only when they have ended. Each step names a dialog's class and what to
    // do in it, so the message box before New Login is answered as well.
    TModalDriver driver(
        {{QStringLiteral("FrmAgainMessageDlg"), [](QWidget& w) { test::ClickButton(w, "btnOK"); }},
         {QStringLiteral("FrmLoginNew"), [](QWidget& w) {
              w.findChild<QLineEdit*>(QStringLiteral("edtTitle"))->setText(QStringLiteral("Typed login"));
              w.findChild<QLineEdit*>(QStringLiteral("edtUserName"))->setText(QStringLiteral("typed.user"));
              test::ClickButton(w, "btnOK");
          }}});
    m_main->Action(QStringLiteral("actNewLogin"))->trigger();
    ASSERT_TRUE(driver.Done());
    EXPECT_EQ(SelectedCategoryCaption(*m_main), Caption(Categories().GetLogins()));
    // The two logins of the fixture and the typed one.
    EXPECT_EQ(ListedTitles(*m_main).size(), 3);
    EXPECT_EQ(SelectedTitle(*m_main), QStringLiteral("Typed login"));
    EXPECT_TRUE(DetailTexts().contains(QStringLiteral("typed.user")));
    test::SaveShot(*m_main, QStringLiteral("road-new-item") + QLatin1String(GetParam()));
}

// While New Login is open another reader of the vault's files finds nothing of the new login;
// after OK it finds the whole login, with its index row; after Cancel, nothing.
TEST_P(MainWindowRoads, ANewLoginReachesOtherReadersWholeOrNotAtAll)
{
    const bool lmvault = QLatin1String(GetParam()) == QLatin1String(".lmvault");
    const QJsonObject before = IndependentlyReadItems();
    // Cancel comes first and adds nothing, so the list read once in "before" serves both passes:
    // with two items at the start, 2 are expected after Cancel and 3 after OK.
    for (const bool ok : {false, true}) {
        QJsonObject meanwhile;
        QStringList filesMeanwhile;
        TModalDriver driver(
            {{QStringLiteral("FrmAgainMessageDlg"), [](QWidget& w) { test::ClickButton(w, "btnOK"); }},
             {QStringLiteral("FrmLoginNew"), [&](QWidget& w) {
                  w.findChild<QLineEdit*>(QStringLiteral("edtTitle"))->setText(QStringLiteral("Whole login"));
                  // Typed as keys and not set as text, because a line edit reports textEdited only
                  // for a user's typing. An editor that stores while one types would so be caught
                  // by the reading on the next line.
                  QTest::keyClicks(w.findChild<QLineEdit*>(QStringLiteral("edtUserName")),
                                   QStringLiteral("whole.user"));
                  // Read inside the dialog's step, while the editor is still open. This is the
                  // moment at which a half-made login could be found on disk.
                  meanwhile = IndependentlyReadItems();
                  filesMeanwhile =
                      QDir(m_folder + (lmvault ? "/default" : "/data/default")).entryList(QDir::Files);
                  test::ClickButton(w, ok ? "btnOK" : "btnCancel");
              }}});
        m_main->Action(QStringLiteral("actNewLogin"))->trigger();
        ASSERT_TRUE(driver.Done()) << ok;
        EXPECT_EQ(meanwhile.keys(), before.keys()) << "while the editor was open";
        if (!lmvault) {
            // The older format has one .lockmere file for each item, so the number of files must
            // equal the number of items. This catches a file that is there already though the
            // reader does not count it as an item.
            EXPECT_EQ(filesMeanwhile.filter(QStringLiteral(".lockmere")).size(), before.size());
        }
        const QJsonObject after = IndependentlyReadItems();
        EXPECT_EQ(after.size(), before.size() + (ok ? 1 : 0)) << ok;
        if (!ok)
            continue;
        // The new login's uuid is not known here, so it is found as the one key that was not there
        // before.
        for (const QString& uuid : after.keys()) {
            if (before.contains(uuid))
                continue;
            const QJsonObject item = after[uuid].toObject();
            EXPECT_EQ(test::IndependentTitle(item), QStringLiteral("Whole login"));
            QStringList users;
            for (const auto& field : item[QStringLiteral("details")][QStringLiteral("fields")].toArray())
                if (field[QStringLiteral("designation")].toString() == u"username")
                    users << field[QStringLiteral("value")].toString();
            EXPECT_EQ(users, QStringList{QStringLiteral("whole.user")});
            if (!lmvault) {
                // In the older format an item's file alone is not enough: contents.js has to name
                // the uuid too.
                QFile index(m_folder + QStringLiteral("/data/default/contents.js"));
                ASSERT_TRUE(index.open(QIODevice::ReadOnly));
                EXPECT_TRUE(index.readAll().contains(uuid.toLatin1()))
                    << "the index row of " << uuid.toStdString();
            }
        }
    }
    // A lock while the editor waits ends it: nothing of the login is left, and the vault unlocks
    // as it was.
    const QJsonObject made = IndependentlyReadItems();
    // No button is pressed in this New Login: the lock taken inside its step has to end the
    // dialog, so that trigger() can come back.
    TModalDriver locked(
        {{QStringLiteral("FrmAgainMessageDlg"), [](QWidget& w) { test::ClickButton(w, "btnOK"); }},
         {QStringLiteral("FrmLoginNew"), [&](QWidget& w) {
              w.findChild<QLineEdit*>(QStringLiteral("edtTitle"))->setText(QStringLiteral("Locked login"));
              m_main->Vault().Lock(lcVault);
          }}});
    m_main->Action(QStringLiteral("actNewLogin"))->trigger();
    ASSERT_TRUE(locked.Done());
    EXPECT_TRUE(m_main->Vault().IsLocked());
    // Compared with the list read after the OK pass, which holds the whole login, so the lock must
    // neither add the new one nor lose the earlier one.
    EXPECT_EQ(IndependentlyReadItems().keys(), made.keys());
    ASSERT_TRUE(m_main->Vault().Unlock(NewSecureStringW(kPassword)));
    EXPECT_FALSE(ListedTitles(*m_main).contains(QStringLiteral("Locked login")));
}

// A login made in New Login is stored with the key of its address, which its user-name hash
// is taken over, as an independent reader of the item files finds them.
TEST_P(MainWindowRoads, ANewLoginKeepsTheKeyOfItsAddress)
{
    if (QLatin1String(GetParam()) == QLatin1String(".lmvault"))
        GTEST_SKIP() << "lmvault folders keep no location key";
    TModalDriver driver(
        {{QStringLiteral("FrmAgainMessageDlg"), [](QWidget& w) { test::ClickButton(w, "btnOK"); }},
         {QStringLiteral("FrmLoginNew"), [](QWidget& w) {
              w.findChild<QLineEdit*>(QStringLiteral("edtTitle"))->setText(QStringLiteral("Keyed login"));
              w.findChild<QLineEdit*>(QStringLiteral("edtUserName"))->setText(QStringLiteral("typed.user"));
              w.findChild<QLineEdit*>(QStringLiteral("edtLocation"))
                  ->setText(QStringLiteral("https://www.shop.example/sign-in"));
              test::ClickButton(w, "btnOK");
          }}});
    m_main->Action(QStringLiteral("actNewLogin"))->trigger();
    ASSERT_TRUE(driver.Done());
    ASSERT_EQ(SelectedTitle(*m_main), QStringLiteral("Keyed login"));
    QProcess reader;
    reader.start(QStringLiteral("python3"), {QStringLiteral("-c"), QStringLiteral(R"(
import glob, hashlib, json, os, sys
for path in glob.glob(os.path.join(sys.argv[1], '**', '*'), recursive=True):
    try:
        item = json.load(open(path, encoding='utf-8'))
    except (ValueError, OSError, UnicodeDecodeError):
        continue
    if isinstance(item, dict) and item.get('title') == 'Keyed login':
        key = item.get('locationKey', '')
        hashed = item.get('openContents', {}).get('usernameHash', '')
        ok = hashed == hashlib.sha256((key + 'typed.user').encode()).hexdigest()
        print(key, 'hash-matches' if ok else 'hash-differs')
)"),
                                             m_folder});
    ASSERT_TRUE(reader.waitForFinished(30000));
    // A script that fails prints nothing on its standard output, so the comparison fails and the
    // error text is shown with it.
    EXPECT_EQ(QString::fromUtf8(reader.readAllStandardOutput()).trimmed(),
              QStringLiteral("shop.example hash-matches"))
        << reader.readAllStandardError().toStdString();
}

// Every wallet, account and software kind of the New menu opens with its template's fields;
// the first one typed into is what the new item's details show.
TEST_P(MainWindowRoads, EveryNewKindOpensWithItsFieldsAndKeepsATypedValue)
{
    const QList<QAction*> entries =
        QList<QAction*>{m_main->Action(QStringLiteral("actNewSoftwareItem"))} + KindMenuEntries();
    // Keeps the loop from passing on empty menus, where it would check nothing.
    ASSERT_GT(entries.size(), 5);
    for (QAction* entry : entries) {
        // The value carries the entry's number, so that the details of an item made one round
        // earlier cannot pass for those of this one.
        const QString value = QStringLiteral("typed-%1").arg(entry->data().toInt());
        QString field;
        TModalDriver driver({{QStringLiteral("FrmWalletItemEdit"), [&](QWidget& form) {
                                  for (QLineEdit* edit : form.findChildren<QLineEdit*>()) {
                                      const QString name = edit->objectName();
                                      // Left out are the title and the tags, which are not the
                                      // template's, edits that are hidden or cannot be typed into,
                                      // masked ones, and the year of a date, which is marked by
                                      // lmFieldRole and takes no free text.
                                      if (name == u"edtTitle" || name == u"edtTags" || !edit->isVisible() ||
                                          edit->isReadOnly() || edit->echoMode() != QLineEdit::Normal ||
                                          edit->property("lmFieldRole").isValid())
                                          continue;
                                      // Every field typed into, so that the detail pane shows each caption.
                                      if (field.isEmpty())
                                          field = name.isEmpty() ? QStringLiteral("(field)") : name;
                                      edit->setFocus();
                                      QTest::keyClicks(edit, value);
                                  }
                                  test::ClickButton(form, "btnOK");
                              }}});
        entry->trigger();
        ASSERT_TRUE(driver.Done()) << entry->text().toStdString();
        EXPECT_FALSE(field.isEmpty()) << entry->text().toStdString() << " opened without fields";
        // A new item is named after its menu entry, with the ampersand that marks the shortcut
        // letter taken out. The software entry lies outside the two submenus and has a fixed
        // title.
        const QString title = entry->objectName() == u"actNewSoftwareItem"
                                  ? QStringLiteral("New Software License")
                                  : entry->text().remove(u'&');
        EXPECT_EQ(SelectedTitle(*m_main), title) << entry->text().toStdString();
        // Searched for within the joined texts and not as a whole text, since the pane may show
        // the value together with other words.
        EXPECT_TRUE(DetailTexts().join(u'\n').contains(value)) << entry->text().toStdString();
        EXPECT_EQ(CutDetailCaptions(), QStringList()) << entry->text().toStdString();
        test::SaveShot(
            *m_main,
            QStringLiteral("detail-kind%1%2").arg(entry->data().toInt()).arg(QLatin1String(GetParam())));
    }
}

// A wallet or account item saved with its fields left empty re-opens for editing with every
// field of its template.
TEST_P(MainWindowRoads, ASavedItemReopensWithEveryTemplateField)
{
    const QList<QAction*> entries = KindMenuEntries();
    ASSERT_GT(entries.size(), 5);
    // The captions come in the same order each time a form of one kind is built, so the two lists
    // can be compared as they are: a field that is missing, added or moved makes them differ.
    const auto fieldCaptions = [](QWidget& form) {
        QStringList captions;
        for (TLmCtrlLabel* label : form.findChildren<TLmCtrlLabel*>())
            captions << label->text();
        return captions;
    };
    // The number of captions seen in the editor, by the item's title. The titles can serve as keys
    // because each kind names its item after its own menu entry.
    QHash<QString, int> stored;
    for (QAction* entry : entries) {
        const std::string name = entry->text().toStdString();
        QStringList made, reopened, spokenNames;
        TModalDriver create({{QStringLiteral("FrmWalletItemEdit"), [&](QWidget& form) {
                                  made = fieldCaptions(form);
                                  test::ClickButton(form, "btnOK");
                              }}});
        entry->trigger();
        ASSERT_TRUE(create.Done()) << name;
        ASSERT_FALSE(made.isEmpty()) << name;
        // Every caption whole.
        EXPECT_EQ(made.filter(QChar(0x2026)), QStringList()) << name;
        TModalDriver edit(
            {{QStringLiteral("FrmWalletItemEdit"), [&](QWidget& form) {
                  reopened = fieldCaptions(form);
                  // What a screen reader says of each section box: its title.
                  for (QGroupBox* box : form.findChildren<QGroupBox*>())
                      if (!box->title().trimmed().isEmpty())
                          if (QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(box);
                              spoken && spoken->text(QAccessible::Name) != box->title().trimmed())
                              spokenNames << spoken->text(QAccessible::Name);
                  test::SaveShot(form, QStringLiteral("reopened-kind%1%2")
                                           .arg(entry->data().toInt())
                                           .arg(QLatin1String(GetParam())));
                  test::ClickButton(form, "btnCancel");
              }}});
        // Edits the selected item, which is the one just made, since a new item is selected after
        // OK.
        m_main->Panes()->mnuEdit->trigger();
        ASSERT_TRUE(edit.Done()) << name;
        EXPECT_EQ(reopened, made) << name;
        EXPECT_EQ(spokenNames, QStringList()) << name;
        stored[SelectedTitle(*m_main)] = int(made.size());
    }
    // An independent reader of the vault's files finds each item with every field stored.
    const QJsonObject items = IndependentlyReadItems();
    // Counts the stored fields over all sections of an item. The fixture's two logins have no
    // entry in "stored" and are passed over. The hashes are compared whole, so an item missing
    // from the files fails as surely as one with a field too few.
    QHash<QString, int> found;
    for (const auto& item : items) {
        const QJsonObject o = item.toObject();
        const QString title = test::IndependentTitle(o);
        int fields = 0;
        for (const auto& section : o[QStringLiteral("details")][QStringLiteral("sections")].toArray())
            fields += int(section[QStringLiteral("fields")].toArray().size());
        if (stored.contains(title))
            found[title] = fields;
    }
    EXPECT_EQ(found, stored);
}

// The category the user looked at last comes back after a lock and unlock, while its row shows
// its count ("Wallet (1)"), with its own items listed and one of them selectable.
TEST_P(MainWindowRoads, TheLastCategoryComesBackAfterALockWhileItsRowShowsACount)
{
    // Both settings are written before the lock, so that the unlock builds the category list with
    // the Wallet row and with counts.
    WriteSettingBool(siViewItemCounts, true);
    WriteSettingBool(siWallet, true);
    m_main->Vault().Lock(lcVault);
    ASSERT_TRUE(m_main->Vault().Unlock(NewSecureStringW(kPassword)));
    // value(0) gives null for an empty list, where an index would stop the program, so the
    // assertion can report it.
    QAction* entry = KindMenuEntries().value(0);
    ASSERT_NE(entry, nullptr);
    TModalDriver make(
        {{QStringLiteral("FrmWalletItemEdit"), [](QWidget& form) { test::ClickButton(form, "btnOK"); }}});
    entry->trigger();
    ASSERT_TRUE(make.Done());
    const QString made = SelectedTitle(*m_main);
    const QString wallet = Caption(Categories().GetWallet());
    // Gives the row's caption and its full text, for example "Wallet" and "Wallet (1)". The
    // current row of a view may stay after its selection is gone, so one that is not selected
    // counts as nothing shown and gives two empty strings.
    const auto shown = [&] {
        const QModelIndex row = m_main->lbCategories->currentIndex();
        return row.isValid() && m_main->lbCategories->selectionModel()->isSelected(row)
                   ? std::pair(TLmMainPanes::RowCaption(row), row.data().toString())
                   : std::pair(QString(), QString());
    };
    ASSERT_TRUE(ClickCategory(wallet));
    ASSERT_TRUE(WaitUntil([&] { return shown().second == wallet + QStringLiteral(" (1)"); }))
        << shown().second.toStdString();
    m_main->Vault().Lock(lcVault);
    ASSERT_TRUE(m_main->Vault().Unlock(NewSecureStringW(kPassword)));
    // The category has to be back as soon as the vault is open. Only its count may come later, and
    // so only that is waited for.
    EXPECT_EQ(shown().first, wallet);
    EXPECT_TRUE(WaitUntil([&] { return shown().second == wallet + QStringLiteral(" (1)"); }))
        << shown().second.toStdString();
    EXPECT_EQ(ListedTitles(*m_main), QStringList{made});
    ASSERT_TRUE(test::ClickRow(m_main->lvItems, made));
    EXPECT_EQ(SelectedTitle(*m_main), made);
}

// OK over a date filled in part says so, in words that fit the field, under a caption, and keeps
// the editor open; the date made whole is kept.
TEST_P(MainWindowRoads, APartDateIsRefusedWithAWordAndAWholeOneKept)
{
    // One way of leaving a date in part. A Day or Month of 0 stands for none chosen, and an empty
    // Year for none typed. The row {23, 0, 0, "2031"} sets the year alone and expects to be told
    // that the day and the month are missing. Kind 2 has no day, so its Day has to stay 0.
    struct TPartDate
    {
        const char* Case;
        int Kind, Day, Month;
        const char* Year;
        const char* Warning;
    };
    // clang-format off
    const TPartDate parts[] = {
        {"a day and a month without a year", 23, 14, 7, "",     "is not a whole date: choose its day and month"},
        {"a year alone",                     23, 0,  0, "2031", "is not a whole date: choose its day and month"},
        {"a month without a year",           2,  0,  7, "",     "has a month without a year: type its year"},
    };
    // clang-format on
    for (const TPartDate& part : parts) {
        QAction* entry = KindEntry(part.Kind);
        ASSERT_NE(entry, nullptr) << part.Case;
        QStringList warned;
        QString caption;
        bool keptOpen = false;
        TModalDriver driver(
            {{QStringLiteral("FrmWalletItemEdit"),
              [&](QWidget& form) {
                  auto* day = qobject_cast<QComboBox*>(FieldControl(form, "day"));
                  auto* month = qobject_cast<QComboBox*>(FieldControl(form, "month"));
                  auto* year = qobject_cast<QLineEdit*>(FieldControl(form, "year"));
                  // A form without the expected controls is cancelled, which lets the dialog end.
                  // The test then fails on keptOpen, which was never set, instead of waiting in
                  // the dialog.
                  if ((!day && part.Day) || !month || !year)
                      return test::ClickButton(form, "btnCancel");
                  if (day)
                      day->setCurrentIndex(day->findData(part.Day));
                  month->setCurrentIndex(month->findData(part.Month));
                  year->setText(QLatin1String(part.Year));
                  test::ClickButton(form, "btnOK");
                  // Taken directly after the first OK: the click returns only once the warning has
                  // been shown and accepted by the step below, so a form still visible now was
                  // refused and not closed.
                  keptOpen = form.isVisible();
                  // The same form is now filled in whole, 14 July 2031, or July 2031 where there
                  // is no day, and OK has to take it.
                  if (day)
                      day->setCurrentIndex(day->findData(14));
                  month->setCurrentIndex(month->findData(7));
                  year->setText(QStringLiteral("2031"));
                  test::ClickButton(form, "btnOK");
              }},
             {QStringLiteral("QMessageBox"), [&](QWidget& box) {
                  warned << qobject_cast<QMessageBox*>(&box)->text();
                  caption = box.windowTitle();
                  test::SaveShot(
                      box,
                      QStringLiteral("part-date-kind%1%2").arg(part.Kind).arg(QLatin1String(GetParam())));
                  qobject_cast<QMessageBox*>(&box)->accept();
              }}});
        entry->trigger();
        ASSERT_TRUE(driver.Done()) << part.Case;
        EXPECT_TRUE(keptOpen) << part.Case;
        // Exactly one warning: the OK over the part date gives it, and the OK over the whole date
        // must not give another.
        ASSERT_EQ(warned.size(), 1) << part.Case;
        EXPECT_TRUE(warned.front().contains(QLatin1String(part.Warning))) << warned.front().toStdString();
        EXPECT_FALSE(caption.trimmed().isEmpty()) << part.Case;
        EXPECT_EQ(SelectedTitle(*m_main), entry->text().remove(u'&')) << part.Case;
        EXPECT_TRUE(DetailTexts().join(u'\n').contains(QStringLiteral("2031")))
            << part.Case << ": " << DetailTexts().join(u", ").toStdString();
    }
}

// Preferences as the main window opens them: the minutes and seconds boxes stand where their
// captions' "X" stood, the beta lines show only with betas on, Domain matching is offered only
// where the vault's format reads it, and the Browsers page shows logos and no Internet Explorer.
TEST_P(MainWindowRoads, PreferencesShowOnlyWhatAppliesAndNoPlaceholders)
{
    const bool lmvault = QLatin1String(GetParam()) == QLatin1String(".lmvault");
    WriteSettingBool(siAutoUpdate, true);
    WriteSettingBool(siAllowBetas, false);
    QStringList placeholders, shownIE;
    bool betaLinesOff = false, betaLinesOn = false, domains = false, boxesInPlace = false;
    int logos = 0;
    TModalDriver driver(
        {{QStringLiteral("FrmPreferences"), [&](QWidget& form) {
              auto& prefs = static_cast<TFrmPreferences&>(form);
              for (int page = 0; page < prefs.NB->count(); ++page) {
                  // Pages are switched by their buttons, as the user does, with the button's
                  // number taken as the page's number.
                  prefs.PageButtons[page]->trigger();
                  QWidget* shown = prefs.NB->currentWidget();
                  QTest::qWait(20);
                  test::SaveShot(form, QStringLiteral("prefs-%1%2").arg(page).arg(QLatin1String(GetParam())));
                  // Finds an X that stands alone, as in "after X minutes", but not one within a
                  // word. It is case-sensitive, so a small x is not found.
                  static const QRegularExpression x(QStringLiteral("\\bX\\b"));
                  for (QWidget* w : shown->findChildren<QWidget*>()) {
                      if (!w->isVisible())
                          continue;
                      QString text;
                      if (auto* label = qobject_cast<QLabel*>(w))
                          text = label->text();
                      else if (auto* button = qobject_cast<QAbstractButton*>(w))
                          text = button->text();
                      if (text.contains(x))
                          placeholders << text;
                      if (text.contains(QStringLiteral("Internet Explorer")))
                          shownIE << text;
                      // A logo is a label whose name starts with "img" and that really holds a
                      // picture. An empty label of that name is not counted, so pictures that
                      // failed to load would leave the count at 0.
                      if (auto* label = qobject_cast<QLabel*>(w);
                          label && label->objectName().startsWith(u"img") && !label->pixmap().isNull())
                          ++logos;
                  }
              }
              boxesInPlace = prefs.chkAutoLock->x() < prefs.edtAutoLock->x() &&
                             prefs.edtAutoLock->x() < prefs.lblLockAfter->x() &&
                             prefs.chkClipboard->x() < prefs.edtClipboard->x() &&
                             prefs.edtClipboard->x() < prefs.lblClearAfter->x();
              // Asks isHidden and not isVisible: the loop has left another page in front, so a
              // line that would show on its own page is not visible now either. isHidden tells
              // only what the line itself was told.
              betaLinesOff = prefs.lblAllowBetas->isHidden() && prefs.lblAutoUpdate2->isHidden();
              prefs.chkAllowBetas->click();
              betaLinesOn = !prefs.lblAllowBetas->isHidden() && !prefs.lblAutoUpdate2->isHidden();
              domains = !prefs.btnDomains->isHidden();
              // Cancel and not OK, because the beta box was clicked above. The setting read after
              // the dialog must still be off.
              test::ClickButton(form, "btnCancel");
          }}});
    m_main->Action(QStringLiteral("actPreferences"))->trigger();
    ASSERT_TRUE(driver.Done());
    EXPECT_EQ(placeholders, QStringList());
    EXPECT_TRUE(boxesInPlace);
    EXPECT_TRUE(betaLinesOff);
    EXPECT_TRUE(betaLinesOn);
    EXPECT_EQ(domains, !lmvault);
    EXPECT_EQ(shownIE, QStringList());
    EXPECT_GT(logos, 0);
    EXPECT_FALSE(ReadSettingBool(siAllowBetas)) << "Cancel keeps the setting";
}

// Another vault opened meanwhile offers in "+" > Account only the kinds its format stores.
TEST_P(MainWindowRoads, TheKindMenusFollowTheOpenVault)
{
    const bool lmvault = QLatin1String(GetParam()) == QLatin1String(".lmvault");
    // A vault of the other format, so that both runs together cover the change in each direction.
    const QString other =
        m_dir.filePath(lmvault ? QStringLiteral("Other.tervakeychain") : QStringLiteral("Other.lmvault"));
    ASSERT_TRUE(test::MakeTestVault(other, kPassword, 1));
    const auto offered = [&](const char* name) {
        auto* sub = m_main->pmNew->findChild<QMenu*>(QLatin1String(name));
        emit sub->aboutToShow();
        QList<int> kinds;
        for (QAction* entry : sub->actions())
            if (entry->data().isValid())
                kinds << entry->data().toInt();
        return kinds;
    };
    // Worked out from the format of the vault that is open at the time of the call, so the same
    // line gives the first vault's kinds before the change and the other's after it.
    const auto expected = [&](std::span<const int> kinds) {
        QList<int> list;
        for (const int kind : SupportedKinds(kinds, *m_main->Vault().GetFormat()))
            list << kind;
        return list;
    };
    const QList<int> before = offered("mnuNewAccount");
    EXPECT_EQ(before, expected(AccountKinds()));
    // The other vault comes up locked in the same window, so the password is typed again. The
    // menus are asked only after that unlock.
    m_main->OpenVault(other);
    auto* password = m_main->findChild<TTntEdit*>(QStringLiteral("edtPassword"));
    password->setFocus();
    QTest::keyClicks(password, kPassword);
    QTest::keyClick(password, Qt::Key_Return);
    ASSERT_FALSE(m_main->Vault().IsLocked());
    EXPECT_EQ(offered("mnuNewAccount"), expected(AccountKinds()));
    EXPECT_EQ(offered("mnuNewWallet"), expected(WalletKinds()));
    // Were the two formats' lists alike, a menu left over from the first vault would pass the
    // checks above.
    EXPECT_NE(offered("mnuNewAccount"), before) << "the formats store different account kinds";
}

TEST_P(MainWindowRoads, FindShowsAllAndTheSearchFiltersAll)
{
    ShowTrash();
    m_main->Action(QStringLiteral("actFind"))->trigger();
    EXPECT_EQ(SelectedCategoryCaption(*m_main), Caption(Categories().GetAll()));
    // Sorted here because the test is about which items are listed, not about their order.
    QStringList titles = ListedTitles(*m_main);
    titles.sort();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Item 00000"), QStringLiteral("Item 00001")}));
    EXPECT_EQ(m_main->focusWidget(), m_main->edtFind);
    QTest::keyClicks(m_main->edtFind, QStringLiteral("00001"));
    // The filter follows the typing after a delay, so the list is waited for. It has to be exactly
    // the one match.
    EXPECT_TRUE(
        WaitUntil([&] { return ListedTitles(*m_main) == QStringList{QStringLiteral("Item 00001")}; }));
    EXPECT_EQ(SelectedCategoryCaption(*m_main), Caption(Categories().GetAll()));
    test::SaveShot(*m_main, QStringLiteral("road-find") + QLatin1String(GetParam()));
}

TEST_P(MainWindowRoads, PendingItemAndSearchArgumentsShowAll)
{
    ShowTrash();
    TLmOverviews logins;
    m_main->Vault().GetOverviewsByTypes(KindBit(TLmLogin::ClassKind), true, logins);
    ASSERT_EQ(logins.size(), 2u);
    // The order of the overviews is not relied on: the login is found by its title, and with two
    // of them the other one is the only alternative. The reference points into "logins", which has
    // to live as long as it is used.
    const TLmOverview& second = logins[0].Title == u"Item 00001" ? logins[0] : logins[1];
    m_main->OpenSharedText(QString::fromLatin1(second.Uuid));
    EXPECT_EQ(SelectedCategoryCaption(*m_main), Caption(Categories().GetAll()));
    EXPECT_EQ(ListedTitles(*m_main).size(), 2);
    EXPECT_EQ(SelectedTitle(*m_main), QStringLiteral("Item 00001"));

    ShowTrash();
    // The link's text is percent-encoded: "Item%2000000" has to reach the search box as "Item
    // 00000".
    m_main->OpenSharedText(QStringLiteral("lockmere://search/Item%2000000"));
    EXPECT_EQ(m_main->edtFind->text(), QStringLiteral("Item 00000"));
    EXPECT_TRUE(
        WaitUntil([&] { return ListedTitles(*m_main) == QStringList{QStringLiteral("Item 00000")}; }));
    EXPECT_EQ(SelectedCategoryCaption(*m_main), Caption(Categories().GetAll()));
}

TEST_P(MainWindowRoads, WiFiSyncKeepsTheShownCategoryAndListsWhatCame)
{
    // Starts in Logins, where the synced login belongs, since the sync must not change the
    // category. TRoadServices writes that login while the action runs, so it is looked for without
    // a wait.
    ASSERT_TRUE(test::ClickRow(m_main->lbCategories, Caption(Categories().GetLogins())));
    m_main->Action(QStringLiteral("actWiFiSync"))->trigger();
    EXPECT_EQ(SelectedCategoryCaption(*m_main), Caption(Categories().GetLogins()));
    EXPECT_TRUE(ListedTitles(*m_main).contains(QStringLiteral("Synced from the phone")));
}

// An interchange file of logins, by uuid's repeated character and title.
bool WriteInterchange(const QString& file, const std::vector<std::pair<const char*, const char*>>& logins)
{
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    // The uuid is one character written 32 times, so "B" gives a uuid of 32 B's. Two logins of one
    // file therefore need different characters. Each record is a line of JSON followed by the
    // separator line. The title goes in unescaped and must hold no quotes or backslashes.
    for (const auto& [uuid, title] : logins)
        out.write(QByteArray(R"({"uuid":")") + QByteArray(uuid).repeated(32) +
                  R"(","typeName":"webforms.WebForm","title":")" + title +
                  R"(","location":"https://import.example/","createdAt":1262304000,"updatedAt":1262304000,)"
                  R"("secureContents":{"fields":[{"designation":"username","name":"username","type":"T",)"
                  R"("value":"importer"}]}})"
                  "\n***5642bee8-a5ff-11dc-8314-0800200c9a66***\n");
    // Bytes still in the buffer are written here, so a full disk shows as false instead of as a
    // short file.
    return out.flush();
}

// File > Import of the file, as the user picks it and answers Yes to All.
bool ImportThroughTheWindow(TFrmLmMain& main, const QString& file)
{
    // The steps cover the whole way through the import: the file dialog, the question whether to
    // import, and the message boxes after it. What was answered wrongly is reported inside the
    // steps, and the return value tells whether the driver got through.
    TModalDriver driver(
        {{QStringLiteral("QFileDialog"),
          [&](QWidget& w) {
              // Typed into the name box, as a user picks the file.
              auto* name = w.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
              ASSERT_NE(name, nullptr);
              name->setText(file);
              QTest::keyClick(name, Qt::Key_Return);
          }},
         {QStringLiteral("MsgImportQuestion"),
          [](QWidget& w) { static_cast<QMessageBox&>(w).button(QMessageBox::YesToAll)->click(); }},
         {QStringLiteral("QMessageBox"), [](QWidget& w) {
              // The report, or the question about logins the vault holds already.
              auto& box = static_cast<QMessageBox&>(w);
              // button() gives null for a button the box does not have, so the report is answered
              // by its Ok and the question about known logins by Yes to All. Any other box fails
              // the test and is rejected, so that the import does not wait in it.
              for (const QMessageBox::StandardButton answer : {QMessageBox::Ok, QMessageBox::YesToAll})
                  if (QAbstractButton* button = box.button(answer)) {
                      button->click();
                      return;
                  }
              ADD_FAILURE() << "unexpected question: " << box.text().toStdString();
              box.reject();
          }}});
    main.Action(QStringLiteral("actImport"))->trigger();
    return driver.Done();
}

TEST_P(MainWindowRoads, ImportedItemsAreListedInLogins)
{
    ShowTrash();
    const QString file = m_dir.filePath(QStringLiteral("two.lmif"));
    // Different letters, so two uuids and two logins.
    ASSERT_TRUE(WriteInterchange(file, {{"B", "Imported one"}, {"C", "Imported two"}}));
    ASSERT_TRUE(ImportThroughTheWindow(*m_main, file));
    EXPECT_EQ(SelectedCategoryCaption(*m_main), Caption(Categories().GetLogins()));
    const QStringList titles = ListedTitles(*m_main);
    EXPECT_TRUE(titles.contains(QStringLiteral("Imported one"))) << titles.join(u',').toStdString();
    EXPECT_TRUE(titles.contains(QStringLiteral("Imported two")));
    test::SaveShot(*m_main, QStringLiteral("road-import") + QLatin1String(GetParam()));
}

// Run by AnImportKilledAtAnyStepStandsWholeOrNotAtAllAtTheNextStart in a process of its own:
// the import through the window, killed at the batch's step LM_TEST_KILL_AT.
TEST_P(MainWindowRoads, KilledImportChild)
{
    // Without the variable this is an ordinary run of all tests, where the test has nothing to do.
    // With it, SetUp has already opened the window over the sweep's folder, not over a new one.
    const QString file = qEnvironmentVariable("LM_TEST_IMPORT_FILE");
    if (file.isEmpty())
        GTEST_SKIP() << "only as a child of the import's kill sweep";
    const int killAt = qEnvironmentVariableIntValue("LM_TEST_KILL_AT");
    int steps = 0;
    // Called at each step of the batch. With LM_TEST_KILL_AT at 3 the third call kills the
    // process. SIGKILL cannot be caught, so no destructor runs and nothing is tidied up, as in a
    // power cut of the program. An unset variable reads as 0, which the count never equals, as it
    // begins at 1.
    SetVaultBatchStep([&steps, killAt] {
        if (++steps == killAt)
            ::kill(::getpid(), SIGKILL);
    });
    // Reached only when the batch has fewer steps than the number asked for. A failure here makes
    // the exit code other than 0, which the parent checks.
    EXPECT_TRUE(ImportThroughTheWindow(*m_main, file));
}

// An import into lmvault killed at each step of its batch in turn, and the next start: the
// window lists every imported login or none, the independent reader finds the same, and the
// import made again at last leaves each login once.
TEST_P(MainWindowRoads, AnImportKilledAtAnyStepStandsWholeOrNotAtAllAtTheNextStart)
{
    if (QLatin1String(GetParam()) != QLatin1String(".lmvault"))
        GTEST_SKIP() << "the tervakeychain import writes each record as it comes";
    const QString file = m_dir.filePath(QStringLiteral("three.lmif"));
    const QStringList titles{QStringLiteral("Imported one"), QStringLiteral("Imported two"),
                             QStringLiteral("Imported three")};
    ASSERT_TRUE(
        WriteInterchange(file, {{"2", "Imported one"}, {"7", "Imported two"}, {"D", "Imported three"}}));
    // Counts rows and not different titles, so a login listed twice gives 4 of 3 and is found out.
    const auto listedImports = [&] {
        int listed = 0;
        for (const QString& title : ListedTitles(*m_main))
            listed += titles.contains(title) ? 1 : 0;
        return listed;
    };
    // After a kill that left the import made, the vault goes back to what the import found; one
    // that left nothing is imported over again, as the user would, and the import that runs
    // through at last must leave each login once.
    const QString before = m_dir.filePath(QStringLiteral("before.lmvault"));
    // The window is closed before the folder is copied, so that the copy is taken of a vault at
    // rest.
    m_main.reset();
    std::filesystem::copy(m_folder.toStdString(), before.toStdString(),
                          std::filesystem::copy_options::recursive);
    int none = 0;
    int all = 0;
    bool restore = false;
    // There is no fixed number of steps: the loop raises killAt until a child ends by itself,
    // which means that the batch had fewer steps than that. The limit of 100 keeps it from running
    // on if that never comes.
    for (int killAt = 1;; ++killAt) {
        ASSERT_LT(killAt, 100) << "the import never ran through";
        // Reads the flag and clears it in one go, so one made import brings one restoring.
        if (std::exchange(restore, false)) {
            m_main.reset();
            // Removed before the copy, since copying over the folder would leave the files that
            // the import had added.
            std::filesystem::remove_all(m_folder.toStdString());
            std::filesystem::copy(before.toStdString(), m_folder.toStdString(),
                                  std::filesystem::copy_options::recursive);
        }
        QProcess child;
        // Starts from this process's own environment, so that the child finds the same display and
        // libraries, and adds the three variables that make it the importing child.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LM_TEST_ROADS_FOLDER"), m_folder);
        env.insert(QStringLiteral("LM_TEST_IMPORT_FILE"), file);
        env.insert(QStringLiteral("LM_TEST_KILL_AT"), QString::number(killAt));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // Closed for as long as the child runs, so that the vault is in one program's hands at a
        // time.
        m_main.reset();
        // The same test program with a filter for one test. The filter relies on the names given
        // at the end of the file, where ".lmvault" becomes "lmvault".
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=*MainWindowRoads.KilledImportChild/*lmvault*")});
        ASSERT_TRUE(child.waitForFinished(120000)) << "the importing child did not end in 120 s";
        // On Unix QProcess gives the number of the signal as the exit code of a process that a
        // signal ended. Asking for SIGKILL tells the wanted kill from a real crash, which the
        // assertion below reports.
        const bool killed = child.exitStatus() == QProcess::CrashExit && child.exitCode() == SIGKILL;
        if (!killed) {
            ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << child.readAll().right(3000).toStdString();
            EXPECT_EQ(child.exitCode(), 0) << child.readAll().right(3000).toStdString();
        }
        // This is the next start: a new window over what the killed child left, where the batch
        // has to be either finished or dropped.
        OpenMainWindow();
        ASSERT_TRUE(test::ClickRow(m_main->lbCategories, Caption(Categories().GetLogins())));
        const int listed = listedImports();
        int read = 0;
        const QJsonObject items = IndependentlyReadItems();
        for (auto it = items.begin(); it != items.end(); ++it)
            read +=
                titles.contains(it.value()[QStringLiteral("overview")][QStringLiteral("title")].toString())
                    ? 1
                    : 0;
        // With three logins in the file, 1 or 2 would be an import cut in half and more than 3 a
        // login imported twice.
        EXPECT_TRUE(listed == 0 || listed == 3) << listed << " listed, killed at step " << killAt;
        EXPECT_EQ(read, listed) << "killed at step " << killAt;
        if (!killed) {
            EXPECT_EQ(listed, 3) << "each login once after the import ran through";
            break;
        }
        (listed == 0 ? none : all) += 1;
        // If the kill at one step left all three logins, the next child would find them there
        // already, so the vault goes back first. If it left none, the next child imports over
        // whatever the killed one left behind.
        restore = listed != 0;
    }
    // Both outcomes have to have come up. Otherwise the kills all fell on one side of the point
    // where the batch takes effect, and the sweep would have proved only half.
    EXPECT_GT(none, 0);
    EXPECT_GT(all, 0);
}

// The texts each progress window paints.
class TProgressTexts : public QObject
{
  public:
    // Each text once, in the order in which it was first painted.
    QStringList Texts;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Looks at paint events, so a text that was set but replaced before it reached the screen
        // is not recorded. The window is known by its class name, without need of its header.
        if (event->type() == QEvent::Paint)
            if (auto* label = qobject_cast<QLabel*>(watched))
                if (label->window()->inherits("lm::TFrmProgressDlg") && !Texts.contains(label->text()))
                    Texts << label->text();
        // False lets the event go on to its label: the filter only watches.
        return false;
    }
};

TEST_P(MainWindowRoads, TheDemoVaultShowsItsProgressAndListsItsLogins)
{
    const QString folder = m_dir.filePath(QStringLiteral("Demo") + QLatin1String(GetParam()));
    const bool lmvault = folder.endsWith(QLatin1String(".lmvault"));
    // The choice counts formats from 1, the default one first. If the default is lmvault, the
    // lmvault run compares true with true and picks 1, and the tervakeychain run compares true
    // with false and picks 2.
    const int index =
        (FormatKindOfClass(TKeychain::DefaultFormatClass()) == LmVaultFormatKind) == lmvault ? 1 : 2;
    // Two functions take the place of the dialogs for folder and password. They refer to this
    // test's own variables, so they are taken out again below, before those are gone.
    SetNewVaultDialogs(
        [&](QWidget*, const QString&, const QString&, const QString&, const QStringList&) {
            return TNewVaultChoice{folder, index};
        },
        [](QWidget*, bool) { return NewSecureStringW(QStringView(kPassword)); });
    TProgressTexts progress;
    // Set on the application, so that it sees the events of the progress windows, which do not
    // exist yet. It is removed before the local object goes away.
    qApp->installEventFilter(&progress);
    m_main->Action(QStringLiteral("actNewDemoVault"))->trigger();
    qApp->removeEventFilter(&progress);
    SetNewVaultDialogs({}, {});
    ASSERT_EQ(m_main->Vault().Path(), folder);
    ASSERT_FALSE(m_main->Vault().IsLocked());
    EXPECT_TRUE(
        progress.Texts.contains(QStringLiteral("Please wait while we unlock your demo Lockmere Vault...")))
        << progress.Texts.join(u'|').toStdString();
    EXPECT_TRUE(
        progress.Texts.contains(QStringLiteral("Please wait while we create your demo Lockmere Vault...")))
        << progress.Texts.join(u'|').toStdString();
    EXPECT_EQ(SelectedCategoryCaption(*m_main), Caption(Categories().GetLogins()));
    const QStringList titles = ListedTitles(*m_main);
    EXPECT_TRUE(titles.contains(QStringLiteral("Example Mail"))) << titles.join(u',').toStdString();
    EXPECT_TRUE(titles.contains(QStringLiteral("Example Bank")));
}

TEST_P(MainWindowRoads, EmptyingTheShownTrashEmptiesItsListAndDetails)
{
    ASSERT_TRUE(test::ClickRow(m_main->lbCategories, Caption(Categories().GetLogins())));
    ASSERT_TRUE(test::ClickRow(m_main->lvItems, QStringLiteral("Item 00000")));
    // Trashed through the selected item itself, so that the test does not rest on the command for
    // it.
    m_main->Panes()->SelectedItem()->SetTrashed(true);
    ShowTrash();
    ASSERT_EQ(ListedTitles(*m_main), QStringList{QStringLiteral("Item 00000")});
    ASSERT_TRUE(test::ClickRow(m_main->lvItems, QStringLiteral("Item 00000")));
    // The details have to show the item before the Trash is emptied, or finding them empty
    // afterwards would prove nothing.
    ASSERT_NE(m_main->Panes()->ShownItem(), nullptr);
    TModalDriver driver({{QStringLiteral("QMessageBox"), [](QWidget& w) {
                              static_cast<QMessageBox&>(w).button(QMessageBox::Ok)->click();
                          }}});
    m_main->Action(QStringLiteral("actEmptyTrash"))->trigger();
    ASSERT_TRUE(driver.Done());
    EXPECT_TRUE(ListedTitles(*m_main).isEmpty());
    EXPECT_EQ(m_main->Panes()->ShownItem(), nullptr);
    EXPECT_EQ(SelectedCategoryCaption(*m_main), Caption(Categories().GetTrash()));
    // Clicking where the row was reads nothing that is gone.
    QTest::mouseClick(m_main->lvItems->viewport(), Qt::LeftButton, {}, QPoint(20, 8));
    QTest::qWait(50);
    test::SaveShot(*m_main, QStringLiteral("road-empty-trash") + QLatin1String(GetParam()));
    ASSERT_TRUE(test::ClickRow(m_main->lbCategories, Caption(Categories().GetLogins())));
    EXPECT_EQ(ListedTitles(*m_main), QStringList{QStringLiteral("Item 00001")});
}

TEST_P(MainWindowRoads, RestoreFromTrashTakesTheSelectedItemBack)
{
    QAction* restore = m_main->Action(QStringLiteral("actRestoreFromTrash"));
    ASSERT_TRUE(test::ClickRow(m_main->lbCategories, Caption(Categories().GetLogins())));
    ASSERT_TRUE(test::ClickRow(m_main->lvItems, QStringLiteral("Item 00001")));
    // The action's state is worked out anew by UpdateActions, so it is called before each look at
    // isEnabled. The three looks are: outside the Trash, in it with nothing selected, and in it
    // with the item selected. Only the last may enable it.
    m_main->ActionList()->UpdateActions();
    EXPECT_FALSE(restore->isEnabled()) << "outside the Trash";
    m_main->Panes()->SelectedItem()->SetTrashed(true);
    ShowTrash();
    m_main->ActionList()->UpdateActions();
    EXPECT_FALSE(restore->isEnabled()) << "nothing selected";
    ASSERT_TRUE(test::ClickRow(m_main->lvItems, QStringLiteral("Item 00001")));
    m_main->ActionList()->UpdateActions();
    ASSERT_TRUE(restore->isEnabled());
    restore->trigger();
    // The restored item leaves the shown Trash at once, without a click on another category.
    EXPECT_TRUE(ListedTitles(*m_main).isEmpty());
    ASSERT_TRUE(test::ClickRow(m_main->lbCategories, Caption(Categories().GetLogins())));
    EXPECT_EQ(ListedTitles(*m_main).size(), 2);
}

TEST_P(MainWindowRoads, ConcealPasswordsAndCtrlRReachTheShownFrame)
{
    ASSERT_TRUE(test::ClickRow(m_main->lbCategories, Caption(Categories().GetLogins())));
    ASSERT_TRUE(test::ClickRow(m_main->lvItems, QStringLiteral("Item 00000")));
    TConcealEdit* password = nullptr;
    // The right edit is found by its text, "secret-0", the password of "Item 00000". The text can
    // be read whatever the echo mode is, so the search does not depend on concealing.
    for (TConcealEdit* edit : m_main->sbItem->findChildren<TConcealEdit*>())
        if (edit->isVisible() && edit->text() == u"secret-0")
            password = edit;
    ASSERT_NE(password, nullptr);
    // SetUp has turned concealing off, so the first trigger of the action below turns it on and
    // the last one turns it off again.
    ASSERT_EQ(password->echoMode(), QLineEdit::Normal);
    QAction* conceal = m_main->Action(QStringLiteral("actConcealPasswords"));
    conceal->trigger();
    ASSERT_TRUE(conceal->isChecked());
    EXPECT_NE(password->echoMode(), QLineEdit::Normal);
    // Held Ctrl+R shows it, letting go conceals it again.
    m_main->lvItems->setFocus();
    QTest::keyPress(m_main->lvItems, Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(password->echoMode(), QLineEdit::Normal);
    QTest::keyRelease(m_main->lvItems, Qt::Key_R, Qt::ControlModifier);
    EXPECT_NE(password->echoMode(), QLineEdit::Normal);
    conceal->trigger();
    EXPECT_EQ(password->echoMode(), QLineEdit::Normal);
}

// A login's one-time password row shows the running code whether passwords are concealed or
// not; its reveal button shows the address with the secret.
TEST_P(MainWindowRoads, TheOneTimePasswordRowShowsTheCodeConcealedOrNot)
{
    const QString address = QStringLiteral("otpauth://totp/alice?secret=JBFHX9CSUMMI2IFV");
    QByteArray uuid;
    {
        // A vault object of its own on the same folder, in the agent's place. The block ends its
        // life before the window is told, so that the window reads what is on disk. Only the uuid
        // is carried out of the block.
        TKeychain vault;
        vault.SetLockSound(nullptr);
        vault.SetAgentLink(nullptr);
        vault.Open(m_folder);
        ASSERT_TRUE(vault.Unlock(NewSecureStringW(kPassword)));
        TLmLoginFactory factory(&vault, {}, u"https://otp.example/", u"With a code");
        ASSERT_NE(factory.Item(), nullptr);
        factory.Item()->SetDetailsJSON(NewSecureStringA(
            QStringLiteral(R"({"fields":[],"sections":[{"name":"one","title":"Codes","fields":[)"
                           R"({"n":"TOTP_web","k":"concealed","t":"One-time password","v":"%1"}]}]})")
                .arg(address)
                .toUtf8()));
        factory.Item()->Save();
        uuid = factory.Uuid();
        ASSERT_TRUE(factory.Commit());
        vault.Lock(lcVault);
    }
    const HWND window = m_main->Messages().Handle();
    SendFromOutside(window, WM_LM_PAUSEWATCH, 0, 0);
    SendFromOutside(window, WM_LM_RESUMEWATCH, 0, LPARAM(StringToGlobalAtom(uuid)));
    ASSERT_EQ(SelectedTitle(*m_main), QStringLiteral("With a code"));
    // Looked up anew in each round, since a control found before concealing changed need not be
    // the one shown after it.
    const auto row = [&]() -> TTOTPEdit* {
        for (TTOTPEdit* edit : m_main->sbItem->findChildren<TTOTPEdit*>())
            if (edit->isVisible())
                return edit;
        return nullptr;
    };
    // The code of this period or, when the period turned meanwhile, of the next.
    const auto showsTheCode = [&](TTOTPEdit* edit) {
        // The code is taken over periods of 30 seconds. At now = 60 the row may still show the
        // code of seconds 30 to 59, and the comparison with now - 30 accepts it. The spaces that
        // group the digits are taken out first, and an empty row never passes.
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const QByteArray shown = edit->ReadText().remove(u' ').toLatin1();
        return !shown.isEmpty() && (shown == test::Oathtool("JBFHX9CSUMMI2IFV", 6, now) ||
                                    shown == test::Oathtool("JBFHX9CSUMMI2IFV", 6, now - 30));
    };
    for (const bool concealed : {false, true}) {
        SCOPED_TRACE(concealed ? "concealed" : "not concealed");
        QAction* conceal = m_main->Action(QStringLiteral("actConcealPasswords"));
        // The action toggles, so it is triggered only when its state is not yet the wanted one.
        if (conceal->isChecked() != concealed)
            conceal->trigger();
        TTOTPEdit* edit = row();
        ASSERT_NE(edit, nullptr);
        EXPECT_TRUE(showsTheCode(edit)) << edit->ReadText().toStdString();
        EXPECT_EQ(CutDetailCaptions(), QStringList());
        test::SaveShot(*m_main, QStringLiteral("road-otp-%1%2")
                                    .arg(concealed ? u"concealed" : u"revealed", QLatin1String(GetParam())));
        // The pane may have several reveal buttons, and the one wanted is found by the edit it is
        // linked to.
        TRevealButton* reveal = nullptr;
        for (TRevealButton* button : m_main->sbItem->findChildren<TRevealButton*>())
            if (button->LinkedEdit() == edit)
                reveal = button;
        ASSERT_NE(reveal, nullptr);
        EXPECT_EQ(reveal->toolTip(), u"Reveal");
        // The first click shows the stored address, the second goes back to the running code. The
        // row is so left as it was for the next round.
        reveal->click();
        EXPECT_EQ(edit->ReadText(), address);
        reveal->click();
        EXPECT_TRUE(showsTheCode(edit));
    }
}

TEST_P(MainWindowRoads, CopyFromTheSearchBoxIsOursAndMinimisesWhenAsked)
{
    WriteSettingBool(siMinimizeOnCopy, true);
    // The clipboard object is the process's: a secret copied by an earlier test in this program
    // leaves its clearing timer running, which emptying the clipboard does not stop.
    GetLmClipboard().StopTimer();
    GetLmClipboard().Clear();
    m_main->edtFind->setFocus();
    m_main->edtFind->setText(QStringLiteral("copied words"));
    m_main->edtFind->selectAll();
    // Copied by the key and not by a call, so that the search box's own handling of Ctrl+C is what
    // is tested.
    QTest::keyClick(m_main->edtFind, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("copied words"));
    // Text from the search box is marked as the program's own, which is what lets ClearOwnText
    // take it away below, but it does not start the clearing timer as a secret does.
    EXPECT_TRUE(GetLmClipboard().OwnText());
    EXPECT_FALSE(GetLmClipboard().TimerActive());
    EXPECT_TRUE(WaitUntil([&] { return m_main->isMinimized(); }, 3000));
    // Clearing as on exit now takes it away.
    GetLmClipboard().ClearOwnText();
    EXPECT_TRUE(QApplication::clipboard()->text().isEmpty());
}

TEST_P(MainWindowRoads, CtrlOpensThePlainSiteWithoutStartingTheBrowser)
{
    // A stand-in browser that writes down the link it was given.
    const QString record = m_dir.filePath(QStringLiteral("opened.txt"));
    const QString browser = m_dir.filePath(QStringLiteral("browser.sh"));
    {
        QFile script(browser);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // Adds each argument as a line to the record, so a link opened twice would show as two
        // lines and fail the exact comparison. The block closes the file before it is run: until
        // then the text may still be in the buffer, and Linux refuses to run a file that is open
        // for writing.
        script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + record.toUtf8() + "'\n");
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    WriteSettingString(siWebBrowser, browser);
    WriteSettingInteger(siDoubleClick, 1);
    ASSERT_TRUE(test::ClickRow(m_main->lbCategories, Caption(Categories().GetLogins())));
    ASSERT_TRUE(test::ClickRow(m_main->lvItems, QStringLiteral("Item 00000")));
    // An empty string stands both for no record yet and for an empty one, so the waits below end
    // only when the browser has written something.
    auto opened = [&] {
        QFile in(record);
        return in.open(QIODevice::ReadOnly) ? QString::fromUtf8(in.readAll()).trimmed() : QString();
    };
    m_main->lvItems->setFocus();
    QTest::keyClick(m_main->lvItems, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(WaitUntil([&] { return !opened().isEmpty(); }));
    EXPECT_EQ(opened(), QStringLiteral("https://site0.example/"));
    EXPECT_EQ(m_services->BrowserStarts, 0);
    // Without this the next wait would end at once on the first link, and the second one would be
    // added behind it.
    QFile::remove(record);
    QTest::keyClick(m_main->lvItems, Qt::Key_Return);
    ASSERT_TRUE(WaitUntil([&] { return !opened().isEmpty(); }));
    // Without Ctrl the address carries the fill request. What follows the equals sign differs from
    // run to run, so only the beginning is compared.
    EXPECT_TRUE(opened().startsWith(QStringLiteral("https://site0.example/?lockmrfill=")))
        << opened().toStdString();
    EXPECT_EQ(m_services->BrowserStarts, 1);

    // Without a chosen browser the desktop's default one is the marked entry of "Open in".
    WriteSettingString(siWebBrowser, {});
    // "Open in" is filled when the item menu is about to open, so the signal is sent by hand, as
    // for the kind menus.
    emit m_main->pmItems->aboutToShow();
    QStringList bold;
    for (QAction* entry : m_main->Panes()->mnuOpenIn->actions())
        if (entry->font().bold())
            bold << entry->text();
    EXPECT_EQ(bold, QStringList{QStringLiteral("Second")});
}

INSTANTIATE_TEST_SUITE_P(BothFormats, MainWindowRoads, ::testing::Values(".lmvault", ".tervakeychain"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // Skips the dot, so ".lmvault" becomes "lmvault": a test's name may
                             // hold only letters, digits and underscores. The filter of the
                             // import's kill sweep rests on this name.
                             return std::string(info.param + 1);
                         });

} // namespace
} // namespace lm
