// What a first-time user meets in the real main window over real vaults of both formats: the
// folder pane's buttons, the category counts after each change, the lists' title order with
// its header mark, a refused master password, the master-password change with a wrong old
// password, the edit commands on an item, and the texts of the program's table.
#include "foundation/uSettings.h"
#include "foundation/uTranslate.h"
#include "shell/fChangePassword.h"
#include "shell/fErrorDlg.h"
#include "shell/fLogin.h"
#include "shell/fMain.h"
#include "shell/fPreferences.h"
#include "shell/fWelcome.h"
#include "shell/uChangePassword.h"
#include "shell/uMainControls.h"
#include "shell/uMainPanes.h"
#include "tests/shell/MainTestVault.h"
#include "tests/shell/ShellTestSupport.h"
#include "ui/uEdit.h"
#include "vault/uCategories.h"
#include "vault/uCategoryLists.h"
#include "vault/uItemFactory.h"
#include "vault/uItems.h"
#include "vault/uKeychain.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

#include <functional>

namespace lm {
namespace {

using test::WaitFor;

const QString kPassword = QStringLiteral("correct horse");

// Runs `step` on each modal window that opens while `run` runs, in turn; the steps close them.
class TModalSteps : public QObject
{
  public:
    // A modal window blocks the code that opened it, so the steps are driven by a timer that goes
    // on ticking in the window's event loop. Create the object before the call that opens the
    // first window.
    explicit TModalSteps(std::vector<std::function<void(QWidget*)>> steps) : m_steps(std::move(steps))
    {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            // A step is not run twice on a window that stays on top. Only the last window is
            // remembered, though: one that comes back after another has closed counts as new, and
            // is left alone only if no step remains. The password test ends that way, when its
            // dialog is on top again after the message.
            if (!modal || modal == m_last || m_next >= m_steps.size())
                return;
            m_last = modal;
            m_steps[m_next++](modal);
        });
        m_timer.start();
    }
    // Counts the steps begun, as the index moves on before the step is called; a step may still be
    // at work when its number shows here.
    std::size_t Done() const { return m_next; }

  private:
    std::vector<std::function<void(QWidget*)>> m_steps;
    std::size_t m_next = 0;
    // Only compared and never dereferenced, so it may outlive the window it points to.
    QWidget* m_last = nullptr;
    // Declared last and so destroyed first: no tick can come once the steps are being torn down.
    QTimer m_timer;
};

// The parameter is the extension of the vault folder, which decides its format. The window is left
// locked, as the refused-password test needs it so; the other tests call Unlock first.
class FirstUseTest : public ::testing::TestWithParam<const char*>
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        WriteSettingBool(siSounds, false);
        WriteSettingBool(siTrayIcon, false);
        WriteSettingBool(siGlobalUnlock, false);
        WriteSettingBool(siViewItemCounts, false);
        // Makes Logins the list shown after the unlock. The tests that take row 0 of the list
        // straight after Unlock rely on it.
        WriteSettingString(siDefaultCategory, QStringLiteral("Logins"));
        m_folder = m_dir.filePath(QStringLiteral("FirstUse") + QLatin1String(GetParam()));
        ASSERT_TRUE(test::MakeTestVault(m_folder, kPassword, m_items));
        WriteSettingString(siLocation, m_folder);
        m_main = std::make_unique<TFrmLmMain>();
        m_main->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_main.get()));
    }
    void TearDown() override
    {
        // The window goes before the setting changes and before the temporary folder is removed.
        m_main.reset();
        // The counts test switches this on and may stop halfway; the next test must find it off.
        WriteSettingBool(siViewItemCounts, false);
    }

    void Unlock() { ASSERT_TRUE(m_main->Vault().Unlock(NewSecureStringW(kPassword))); }

    // The caption of the category list's row whose category is `category`, as drawn.
    QString RowText(TLmCustomCategory* category) const
    {
        // Compares only the start of the text, since a row may read "Logins" or "Logins (2)". The
        // first row that fits is taken, and an empty string means there is none.
        QAbstractItemModel* model = m_main->lbCategories->model();
        for (int i = 0; i < model->rowCount(); ++i)
            if (model->index(i, 0).data().toString().startsWith(category->Caption()))
                return model->index(i, 0).data().toString();
        return {};
    }
    QModelIndex FolderNode(const QString& caption) const
    {
        // Searches all levels for the exact caption and gives an invalid index when there is no
        // such node, so a caller can test for a missing folder too.
        QAbstractItemModel* tree = m_main->tvFolders->model();
        const QModelIndexList found = tree->match(tree->index(0, 0), Qt::DisplayRole, caption, 1,
                                                  Qt::MatchExactly | Qt::MatchRecursive);
        return found.isEmpty() ? QModelIndex() : found.first();
    }
    void AddLogin(const QString& title)
    {
        // Writes through the vault itself and not by a command of the window, so the panes are not
        // told. The counts test uses this as a change from elsewhere.
        TLmLoginFactory factory(&m_main->Vault(), {}, QStringLiteral("https://example.com/"), title);
        ASSERT_NE(factory.Item(), nullptr);
        ASSERT_TRUE(factory.Commit());
    }

    QTemporaryDir m_dir;
    QString m_folder;
    // Read by SetUp when it makes the vault, so a derived fixture has to set it in its
    // constructor, which runs earlier.
    int m_items = 1;
    std::unique_ptr<TFrmLmMain> m_main;
};

// Seven logins written in title order land in the folder in the order of their identifiers.
class SortedListsTest : public FirstUseTest
{
  public:
    SortedListsTest() { m_items = 7; }
};

TEST_P(FirstUseTest, FolderButtonsAddAndDeleteAFolder)
{
    Unlock();
    QToolButton* add = m_main->btnAdd;
    QToolButton* del = m_main->btnDel;
    // The folder pane's buttons appear some time after the unlock, so the test waits for them
    // before clicking.
    ASSERT_TRUE(WaitFor([&] { return add->isVisible(); }));
    EXPECT_TRUE(add->isEnabled());
    EXPECT_FALSE(del->isEnabled()) << "no user folder is selected";

    QTest::mouseClick(add, Qt::LeftButton);
    const QModelIndex node = FolderNode(Translate("New Folder"));
    ASSERT_TRUE(node.isValid()) << "Add made no folder";
    EXPECT_EQ(m_main->tvFolders->currentIndex(), node);
    // The name editor is a child of the tree while a name is being edited; finding it shows that
    // the new folder is offered for renaming at once.
    auto* editor = m_main->tvFolders->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr) << "the name is not offered for editing";
    EXPECT_TRUE(editor->isVisible());
    EXPECT_TRUE(del->isEnabled());
    EXPECT_EQ(m_main->Categories().GetUserFolders()->Count(), 1);
    // Leaves the editor without a new name, so the folder keeps the caption by which it is looked
    // up after the deletion.
    QTest::keyClick(editor, Qt::Key_Escape);

    // An empty folder goes without a question; All is shown afterwards.
    QTest::mouseClick(del, Qt::LeftButton);
    EXPECT_FALSE(FolderNode(Translate("New Folder")).isValid());
    // Loaded again before counting, so the zero does not rest on a list read before the deletion.
    m_main->Categories().GetUserFolders()->Load();
    EXPECT_EQ(m_main->Categories().GetUserFolders()->Count(), 0);
    EXPECT_FALSE(del->isEnabled());

    // Locking must turn both buttons off, Add included, which had been on since the unlock.
    m_main->Action(QStringLiteral("actLock"))->trigger();
    EXPECT_FALSE(add->isEnabled());
    EXPECT_FALSE(del->isEnabled());
}

TEST_P(FirstUseTest, CategoryCountsFollowTheSwitchAndEveryChange)
{
    Unlock();
    TLmCustomCategory* logins = m_main->Categories().GetLogins();
    EXPECT_EQ(RowText(logins), QStringLiteral("Logins"));
    // The action flips the setting, which SetUp wrote as off; the same action at the end of the
    // test flips it back.
    m_main->Action(QStringLiteral("actShowItemCounts"))->trigger();
    ASSERT_TRUE(ReadSettingBool(siViewItemCounts));
    EXPECT_EQ(RowText(logins), QStringLiteral("Logins (1)")) << "the switch shows no counts";

    // A change through the window: Duplicate of the selected login.
    m_main->lvItems->setFocus();
    // The list shows the logins at this point, so row 0 is the vault's one login, and duplicating
    // it must take the count from 1 to 2.
    m_main->lvItems->setCurrentIndex(m_main->lvItems->model()->index(0, 0));
    m_main->ActionList()->UpdateActions();
    m_main->Action(QStringLiteral("actDuplicate"))->trigger();
    EXPECT_EQ(RowText(logins), QStringLiteral("Logins (2)"));
    // A change from outside the window shows once a list is shown again.
    AddLogin(QStringLiteral("Written elsewhere"));
    const QModelIndex all = FolderNode(m_main->Categories().GetAll()->Caption());
    // Showing another list is what brings the counts up to date: the two logins and the one
    // written elsewhere make three.
    m_main->tvFolders->setCurrentIndex(all);
    EXPECT_EQ(RowText(logins), QStringLiteral("Logins (3)"));

    m_main->Action(QStringLiteral("actShowItemCounts"))->trigger();
    EXPECT_EQ(RowText(logins), QStringLiteral("Logins"));
}

TEST_P(SortedListsTest, ListsShowTitleOrderAndTheirSortColumn)
{
    Unlock();
    // The casts give both entries one type, which the braced list needs. All is shown through the
    // folder tree; Logins is selected at the end of the first pass, which the assertion in the
    // second pass confirms.
    for (TLmCustomCategory* category : {static_cast<TLmCustomCategory*>(m_main->Categories().GetAll()),
                                        static_cast<TLmCustomCategory*>(m_main->Categories().GetLogins())}) {
        if (category == m_main->Categories().GetAll())
            m_main->tvFolders->setCurrentIndex(FolderNode(category->Caption()));
        else
            ASSERT_EQ(m_main->Panes()->CurrentCategory(), category);
        QAbstractItemModel* rows = m_main->lvItems->model();
        QStringList titles;
        for (int i = 0; i < rows->rowCount(); ++i)
            titles << rows->index(i, 0).data().toString();
        ASSERT_EQ(rows->rowCount(), 7);
        // The titles are compared with their own sorted copy, ignoring case, so the test needs no
        // knowledge of the titles in the vault.
        QStringList sorted = titles;
        std::sort(sorted.begin(), sorted.end(),
                  [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
        EXPECT_EQ(titles, sorted) << category->Caption().toStdString();
        const QHeaderView* header = m_main->lvItems->header();
        EXPECT_EQ(header->sortIndicatorSection(), 0) << category->Caption().toStdString();
        EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
        // The user's choice: a click on the title reverses the order and keeps the mark.
        QTest::mouseClick(m_main->lvItems->header()->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(0) + 5, header->height() / 2));
        EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
        // With the order reversed, the last title of the sorted copy has to be on top.
        EXPECT_EQ(rows->index(0, 0).data().toString(), sorted.last());
        // The second click turns the order back, as the next pass again expects to find it
        // ascending.
        QTest::mouseClick(m_main->lvItems->header()->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(0) + 5, header->height() / 2));
        // Then the Logins row, as a click on it shows it.
        QAbstractItemModel* list = m_main->lbCategories->model();
        for (int i = 0; i < list->rowCount(); ++i)
            if (list->index(i, 0).data().toString().startsWith(QStringLiteral("Logins"))) {
                // Setting the current row from code does not emit clicked, so the signal is sent
                // by hand to match a real click.
                m_main->lbCategories->setCurrentIndex(list->index(i, 0));
                emit m_main->lbCategories->clicked(list->index(i, 0));
            }
    }
}

// The text of the parameter after its dot names the run, as gtest takes only letters, digits and
// underscores there: ".lmvault" becomes lmvault.
INSTANTIATE_TEST_SUITE_P(BothFormats, SortedListsTest, ::testing::Values(".lmvault", ".tervakeychain"),
                         [](const auto& info) { return std::string(info.param + 1); });

TEST_P(FirstUseTest, RefusedPasswordIsAPlainMessageNotAProblemReport)
{
    TFrmLogin* frame = m_main->Login();
    QString shown;
    // Starts as true so that the check below fails if no window comes up at all.
    bool problemDialog = true;
    TModalSteps steps({[&](QWidget* modal) {
        problemDialog = qobject_cast<TFrmErrorDlg*>(modal) != nullptr;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            shown = box->text();
            box->accept();
        } else {
            // Any other window is closed too; left open, it would block the test instead of
            // failing it.
            modal->close();
        }
    }});
    frame->edtPassword->setFocus();
    QTest::keyClicks(frame->edtPassword, QStringLiteral("not it"));
    QTest::keyClick(frame->edtPassword, Qt::Key_Return);
    // The refusal may come after the key press has returned, so the test waits until the message
    // has been met.
    ASSERT_TRUE(WaitFor([&] { return steps.Done() == 1; }));
    EXPECT_FALSE(problemDialog);
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Unable to unlock Lockmere Vault."))) << shown.toStdString();
    EXPECT_TRUE(m_main->Vault().IsLocked());
    // The refused text stays in the box and selected, so the next typing replaces it.
    EXPECT_EQ(frame->edtPassword->selectedText(), QStringLiteral("not it"));
}

TEST_P(FirstUseTest, WrongOldPasswordKeepsTheChangeWindowOpen)
{
    Unlock();
    const QString fresh = QStringLiteral("a much longer new password");
    QString told;
    bool keptOpen = false;
    bool keptTyping = false;
    auto fill = [&](TFrmChangePassword* dialog, const QString& old) {
        dialog->edtOld->selectAll();
        QTest::keyClicks(dialog->edtOld, old);
        // The new password is typed only into empty fields. In the second round they must still
        // hold the first round's text, so the change can succeed only with what the dialog kept.
        if (dialog->edtNew->ReadText().isEmpty()) {
            QTest::keyClicks(dialog->edtNew, fresh);
            QTest::keyClicks(dialog->edtVerify, fresh);
        }
        QTest::mouseClick(dialog->btnOK, Qt::LeftButton);
    };
    TFrmChangePassword* dialog = nullptr;
    TModalSteps steps({[&](QWidget* modal) {
                           dialog = qobject_cast<TFrmChangePassword*>(modal);
                           ASSERT_NE(dialog, nullptr);
                           // Runs after the step has returned. The click on OK brings up the
                           // refusal, and the polling timer has to be out of this step to meet
                           // that window.
                           QTimer::singleShot(0, [&] { fill(dialog, QStringLiteral("not the old one")); });
                       },
                       [&](QWidget* modal) {
                           auto* box = qobject_cast<QMessageBox*>(modal);
                           told = box ? box->text() : QString();
                           modal->close();
                           // Waits until the message is gone and the dialog has control again
                           // before looking at it.
                           QTimer::singleShot(50, [&] {
                               keptOpen = dialog && dialog->isVisible();
                               keptTyping = keptOpen && dialog->edtNew->ReadText() == fresh &&
                                            dialog->edtVerify->ReadText() == fresh;
                               // The second round gives the right old password; if the dialog had
                               // closed, there would be nothing left to fill.
                               if (keptOpen)
                                   fill(dialog, kPassword);
                           });
                       }});
    // This test's shell makes no backups: told so, the user goes on without one.
    QTimer goOn;
    // Answers only the box with this name, so the message about the wrong password is left to the
    // steps above.
    QObject::connect(&goOn, &QTimer::timeout, [] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box && box->objectName() == QLatin1String("MsgNoSafetyBackup"))
            box->button(QMessageBox::Yes)->click();
    });
    goOn.start(20);
    // Does not return until the dialog is done, so both timers are set up before it.
    EXPECT_TRUE(ChangeMasterPasswordCommand(m_main.get(), m_main->Vault()));
    EXPECT_TRUE(told.startsWith(QStringLiteral("The old password is wrong."))) << told.toStdString();
    EXPECT_TRUE(keptOpen);
    EXPECT_TRUE(keptTyping);
    // The change went through with the right old password: the new one opens the vault.
    EXPECT_TRUE(m_main->Vault().IsLocked());
    // The old password is tried first, while the vault is still locked; after the new one has
    // opened it, a refusal could no longer be shown.
    EXPECT_FALSE(m_main->Vault().Unlock(NewSecureStringW(kPassword)));
    EXPECT_TRUE(m_main->Vault().Unlock(NewSecureStringW(fresh)));
}

TEST_P(FirstUseTest, CutIsForTextsAndCopyThenPasteOffersTheItem)
{
    Unlock();
    // The edit commands follow the keyboard focus, which only the active window has.
    m_main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_main.get()));
    // Keeps the window from minimising on the copy below, which would take the focus the edit
    // commands depend on.
    WriteSettingBool(siMinimizeOnCopy, false);
    // A search box edit cuts its own text.
    m_main->edtFind->setFocus();
    m_main->edtFind->setText(QStringLiteral("cut me"));
    m_main->edtFind->selectAll();
    // The states are worked out afresh after each change of focus: with selected text in the
    // search box, Cut must be on.
    m_main->ActionList()->UpdateActions();
    EXPECT_TRUE(m_main->Action(QStringLiteral("actCut"))->isEnabled());
    m_main->lvItems->setFocus();
    m_main->lvItems->setCurrentIndex(m_main->lvItems->model()->index(0, 0));
    m_main->ActionList()->UpdateActions();
    // An item is not cut: moving it to a folder is a drop; the command stays off.
    EXPECT_FALSE(m_main->Action(QStringLiteral("actCut"))->isEnabled());
    ASSERT_TRUE(m_main->Action(QStringLiteral("actCopy"))->isEnabled());
    // The sharing warning comes first; OK lets the copy go on.
    TModalSteps steps({[](QWidget* modal) {
        // The warning is recognised by its btnOK button. A window without one is closed, so the
        // test does not hang, and Paste then shows whether the copy went through.
        if (auto* ok = modal->findChild<QPushButton*>(QStringLiteral("btnOK")))
            ok->click();
        else
            modal->close();
    }});
    m_main->Action(QStringLiteral("actCopy"))->trigger();
    // Paste depends on what was copied, so the states are refreshed once more after the command.
    m_main->ActionList()->UpdateActions();
    EXPECT_TRUE(m_main->Action(QStringLiteral("actPaste"))->isEnabled()) << "the copied item is not offered";
}

// SortedListsTest has its own list above because gtest instantiates a fixture's parameterised
// tests by its name; a derived fixture does not share them.
INSTANTIATE_TEST_SUITE_P(BothFormats, FirstUseTest, ::testing::Values(".lmvault", ".tervakeychain"),
                         [](const auto& info) { return std::string(info.param + 1); });

// The English table beside the program: every text that takes values shows them all, and none
// names Windows.
TEST(ProgramTexts, EveryTextWithValuesIsFilledAndNoneNamesWindows)
{
    QFile table(QCoreApplication::applicationDirPath() + QStringLiteral("/Locale/en/default.strings"));
    ASSERT_TRUE(table.open(QIODevice::ReadOnly)) << table.fileName().toStdString();
    // Takes lines of the form "key" = "text"; and captures both parts. Lines of any other form,
    // such as blank ones, are passed over below.
    const QRegularExpression line(QStringLiteral(R"re(^"(.*)" = "(.*)";\s*$)re"));
    // A percent sign, optional flags, width and precision, then a letter: "%s" and "%-5.2f" each
    // count as one place, while a percent sign followed by a space does not.
    const QRegularExpression specifier(QStringLiteral("%[-0-9.]*[a-zA-Z]"));
    int withValues = 0;
    for (const QByteArray& raw : table.readAll().split('\n')) {
        const QRegularExpressionMatch m = line.match(QString::fromUtf8(raw));
        if (!m.hasMatch())
            continue;
        QString key = m.captured(1);
        EXPECT_FALSE(m.captured(2).contains(QStringLiteral("Windows"))) << raw.constData();
        // The file writes line breaks as a backslash and a letter. They are turned back into the
        // real characters so that the key equals the text under which it is looked up.
        key.replace(QStringLiteral("\\r"), QStringLiteral("\r"))
            .replace(QStringLiteral("\\n"), QStringLiteral("\n"));
        const int places = int(key.count(specifier));
        if (places == 0)
            continue;
        ++withValues;
        // Four marked values are passed whatever the text needs. A key with more than four places
        // would fail below, as it asks for a mark that was not supplied.
        const QString filled =
            TranslateFormat(key.toUtf8().constData(), {QStringLiteral("<1>"), QStringLiteral("<2>"),
                                                       QStringLiteral("<3>"), QStringLiteral("<4>")});
        EXPECT_FALSE(filled.contains(specifier)) << filled.toStdString();
        // The places were counted in the key and the marks are sought in the filled text. With two
        // places both <1> and <2> must appear, in either order, so a translation that drops a
        // value fails.
        for (int i = 1; i <= places; ++i)
            EXPECT_TRUE(filled.contains(QStringLiteral("<%1>").arg(i))) << filled.toStdString();
    }
    // Guards against a loop that checked nothing: if the lines no longer fitted the pattern, the
    // checks above would all pass unnoticed.
    EXPECT_GT(withValues, 80);
}

// The help links as the desktop's opener receives them: the welcome window's Quick Start, the
// Help menu's guide and every Preferences page's link lead to the Linux pages.
TEST(ProgramTexts, HelpLinksLeadToTheLinuxPages)
{
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    const QString opened = bin.filePath(QStringLiteral("opened.txt"));
    // A script with the name of the desktop's opener takes its place. Instead of starting a
    // browser it appends its first argument, the link, as a line to a file.
    QFile opener(bin.filePath(QStringLiteral("xdg-open")));
    ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
    opener.write("#!/bin/sh\necho \"$1\" >> \"" + opened.toUtf8() + "\"\n");
    opener.close();
    // Without the right to execute, the script would be passed over in the search for the opener.
    opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    // The folder is put in front of the old path, so the script is found before an installed
    // opener, and the shell commands it needs are still reachable.
    qputenv("PATH", bin.path().toUtf8() + ':' + path);
    WriteSettingString(siWebBrowser, QString());
    // Reads the file anew on each call. Until the first link is opened there is no file, which
    // counts as no lines.
    auto lines = [&] {
        QFile file(opened);
        return file.open(QIODevice::ReadOnly)
                   ? QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)
                   : QStringList();
    };
    // Runs on through all three parts of the test: 1 after the welcome window, 2 after the guide,
    // then 3 to 7 for the five pages.
    int expected = 0;
    {
        TFrmLmWelcome welcome;
        welcome.show();
        QTest::mouseClick(welcome.lblHelp, Qt::LeftButton);
        // The opener is a separate process, so its line comes some time after the click. Waiting
        // for each one also keeps the lines in the order of the clicks.
        ASSERT_TRUE(WaitFor([&] { return lines().size() == 1; })) << "the Quick Start link opened nothing";
        ++expected;
    }
    {
        TFrmLmMain main;
        main.Action(QStringLiteral("actGuide"))->trigger();
        ASSERT_TRUE(WaitFor([&] { return lines().size() == 2; }));
        ++expected;
    }
    TKeychain vault;
    TFrmPreferences preferences(nullptr, vault);
    preferences.LoadSettings();
    preferences.show();
    for (int page = 0; page < 5; ++page) {
        preferences.SelectPage(page);
        QTest::mouseClick(preferences.imgHelp, Qt::LeftButton);
        ++expected;
        // Each page must add exactly one line before the next is shown, so a page whose link opens
        // nothing is named in the failure.
        ASSERT_TRUE(WaitFor([&] { return lines().size() == expected; })) << "page " << page;
    }
    // The old path is put back once the last link has arrived; the checks below only read the
    // file.
    qputenv("PATH", path);
    for (const QString& url : lines()) {
        EXPECT_FALSE(url.contains(QStringLiteral("windows"), Qt::CaseInsensitive)) << url.toStdString();
        EXPECT_FALSE(url.contains(QStringLiteral("/win."))) << url.toStdString();
    }
    // The first line is the welcome window's Quick Start, as nothing else was clicked before it
    // had arrived.
    EXPECT_TRUE(lines()[0].contains(QStringLiteral("/guides/linux/"))) << lines()[0].toStdString();
}

} // namespace
} // namespace lm
