// The panes at work in the main window, on a fixture vault of each format, found by name.
#include "foundation/uSettings.h"
#include "shell/fMain.h"
#include "shell/uItemListModel.h"
#include "shell/uMainControls.h"
#include "shell/uMainPanes.h"
#include "tests/shell/PaneTestVault.h"
#include "vault/uCategories.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QListView>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

namespace lm {
namespace {

// Each test builds a fresh vault on disk, opens the real main window on it, and drives the
// category list, folder tree and item list through Panes(), reading results back from the views'
// models. Questions that would block a run, such as AskFolder and ConfirmDelete, are replaced by
// lambdas with a fixed answer. Tree indexes and folder pointers are mostly looked up again by
// caption after a change, because a change may rebuild the tree. Searches and counts arrive late,
// so those tests wait before they compare.
const QString kPassword = QStringLiteral("pane password");

class MainPanes : public ::testing::TestWithParam<int>
{
  protected:
    // Runs before each test. A failed ASSERT leaves only this method, but googletest then skips
    // the test body, so the tests may use the pointers without checking them.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        const QString folder = m_dir.filePath(QStringLiteral("Panes") + VaultFolderExtension(GetParam()));
        ASSERT_TRUE(test::MakePaneVault(folder, kPassword));
        WriteSettingBool(siSounds, false);
        WriteSettingBool(siTrayIcon, false);
        WriteSettingBool(siGlobalUnlock, false);
        WriteSettingBool(siViewItemCounts, true);
        WriteSettingBool(siShowPasswordStrength, true);
        WriteSettingBool(siSelectFirstItem, false);
        // Matches no category, which forces the fallback to Logins. The tests that never pick a
        // category depend on that starting point.
        WriteSettingString(siDefaultCategory, QStringLiteral("No such category"));
        WriteSettingString(siLocation, folder, true);
        // Created after the settings are written, so that they already hold whenever the window
        // reads them.
        m_main = std::make_unique<TFrmLmMain>();
        m_main->show();
        ASSERT_TRUE(m_main->Vault().Unlock(NewSecureStringW(kPassword)));
        // findChild goes by object name and gives null after a rename. The assertion below turns
        // that into a clear failure instead of a crash in a test.
        m_list = m_main->findChild<QTreeView*>(QStringLiteral("lvItems"));
        m_categories = m_main->findChild<QListView*>(QStringLiteral("lbCategories"));
        m_folders = m_main->findChild<QTreeView*>(QStringLiteral("tvFolders"));
        ASSERT_TRUE(m_list && m_categories && m_folders);
    }

    // Reads column 0 from top to bottom, so a comparison with a list checks the sort order as well
    // as the content.
    QStringList Titles() const
    {
        QStringList titles;
        for (int row = 0; row < m_list->model()->rowCount(); ++row)
            titles << m_list->model()->index(row, 0).data().toString();
        return titles;
    }

    // Searches all levels from the first root and stops at the first hit. The whole caption must
    // match. With no hit the index is invalid, which is how tests prove that a folder is gone.
    QModelIndex FolderNode(const QString& caption) const
    {
        const QModelIndexList found =
            m_folders->model()->match(m_folders->model()->index(0, 0), Qt::DisplayRole, caption, 1,
                                      Qt::MatchExactly | Qt::MatchRecursive);
        return found.isEmpty() ? QModelIndex() : found.front();
    }

    // Declared before the window and therefore destroyed after it, so the vault folder still
    // exists while the window is torn down.
    QTemporaryDir m_dir;
    std::unique_ptr<TFrmLmMain> m_main;
    QTreeView* m_list = nullptr;
    QListView* m_categories = nullptr;
    QTreeView* m_folders = nullptr;
};

TEST_P(MainPanes, UnknownDefaultSelectsLoginsWithCounts)
{
    EXPECT_EQ(m_main->Panes()->CurrentCategory(), m_main->Categories().GetLogins());
    // The counts follow the list.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !m_main->Panes()->UnlockCountsPending(); }, 10000));
    // The caption is the name plus the count in brackets, and the count must agree with the four
    // rows listed.
    EXPECT_EQ(m_categories->currentIndex().data().toString(), "Logins (4)");
    EXPECT_EQ(Titles().size(), 4);
    // The roots first, then the user folders by title, sub-folders below; "&" shown as it is.
    const QAbstractItemModel* tree = m_folders->model();
    // rowCount() without a parent counts top-level nodes only, so Clients is missing here and is
    // looked up as the first child of Work & Play.
    QStringList roots;
    for (int row = 0; row < tree->rowCount(); ++row)
        roots << tree->index(row, 0).data().toString();
    EXPECT_EQ(roots, (QStringList{"All", "Unassigned", "Trash", "Home", "Work & Play"}));
    EXPECT_EQ(tree->index(0, 0, FolderNode("Work & Play")).data().toString(), "Clients");
}

TEST_P(MainPanes, SortsByEachColumnAndToggles)
{
    const int columns = m_list->model()->columnCount();
    ASSERT_GE(columns, 2);
    // Clicking column 1 first makes the click on column 0 a change of column. The next click on
    // column 0 is then a repeat, which reverses the order.
    m_main->Panes()->ColumnClicked(1);
    m_main->Panes()->ColumnClicked(0);
    EXPECT_EQ(Titles(), (QStringList{"Bank of Avalon", "Client Portal", "Cloud Console", "mail"}));
    m_main->Panes()->ColumnClicked(0);
    EXPECT_EQ(Titles(), (QStringList{"mail", "Cloud Console", "Client Portal", "Bank of Avalon"}));
    for (int column = 1; column < columns; ++column) {
        m_main->Panes()->ColumnClicked(column);
        EXPECT_EQ(Titles().size(), 4) << column;
        // The sort column is kept in the category object itself, not just in the view's header.
        EXPECT_EQ(m_main->Categories().GetLogins()->SortColumn(), column);
    }
}

TEST_P(MainPanes, SearchNarrowsAndReportsNoMatch)
{
    // The search runs once the edit's debounce has passed.
    m_main->edtFind->setText(QStringLiteral("bank"));
    // Still four rows straight after typing, which shows that the filter does not run inside
    // setText.
    EXPECT_EQ(Titles().size(), 4);
    QTest::qWait(800);
    EXPECT_EQ(Titles(), QStringList{"Bank of Avalon"});
    m_main->edtFind->setText(QStringLiteral("zzzz"));
    QTest::qWait(800);
    EXPECT_TRUE(Titles().isEmpty());
    // isHidden() reports only whether the bar itself was hidden, whatever the state of its
    // parents.
    EXPECT_FALSE(m_main->pnlSecurityAlert->isHidden());
    EXPECT_EQ(m_main->pnlSecurityAlert->property("alertText").toString(), "No items match your search.");
}

TEST_P(MainPanes, DeletingAFolderMovesItsItemsToUnassigned)
{
    const QModelIndex work = FolderNode("Work & Play");
    ASSERT_TRUE(work.isValid());
    m_folders->setCurrentIndex(work);
    // Selecting a folder lists its own items only: the one in the sub-folder Clients does not
    // appear.
    EXPECT_EQ(Titles(), QStringList{"Cloud Console"});
    QString asked;
    // Takes the place of the question to the user. Answer 2 deletes the folder but keeps its
    // items.
    m_main->Panes()->AskFolder = [&](const QString& title) {
        asked = title;
        return 2;
    };
    m_main->btnDel->click();
    EXPECT_EQ(asked, "Work & Play");
    EXPECT_FALSE(FolderNode("Work & Play").isValid());
    // The sub-folder goes with its parent, so its item has to move as well.
    EXPECT_FALSE(FolderNode("Clients").isValid());
    m_folders->setCurrentIndex(FolderNode("Unassigned"));
    EXPECT_EQ(Titles().size(), 4); // the two of the folders join the two without one
}

TEST_P(MainPanes, DeleteSelectedAsksAndTrashes)
{
    // The sort is stored per category: an earlier test may have left it descending.
    m_main->Panes()->ColumnClicked(0);
    // If column 0 was already ascending, the first click reversed it and "mail" is on top; this
    // second click turns it back. Row 0 is then Bank of Avalon in either case.
    if (Titles().front() != "Bank of Avalon")
        m_main->Panes()->ColumnClicked(0);
    m_list->setCurrentIndex(m_list->model()->index(0, 0));
    QString question;
    m_main->Panes()->ConfirmDelete = [&](const QString& q) {
        question = q;
        return true;
    };
    m_main->Panes()->DeleteSelectedItems(false);
    EXPECT_EQ(question, "Bank of Avalon will be moved to Trash. Proceed?");
    EXPECT_EQ(Titles(), (QStringList{"Client Portal", "Cloud Console", "mail"}));
    // The row after the deleted one is selected.
    EXPECT_EQ(m_list->currentIndex().data().toString(), "Client Portal");
}

// Runs every MainPanes test once per vault format. googletest also applies this to the TEST_P
// blocks further down, since it expands them when the program starts.
INSTANTIATE_TEST_SUITE_P(Formats, MainPanes, ::testing::Values(LmVaultFormatKind, 0));

} // namespace
} // namespace lm

namespace lm {
namespace {

TEST_P(MainPanes, DraggingOntoAFolderAndOntoTheTrash)
{
    m_main->Panes()->ColumnClicked(1);
    m_main->Panes()->ColumnClicked(0);
    if (Titles().front() != "Bank of Avalon")
        m_main->Panes()->ColumnClicked(0);
    m_list->setCurrentIndex(m_list->model()->index(0, 0)); // Bank of Avalon
    const QModelIndex home = FolderNode("Home");
    ASSERT_TRUE(home.isValid());
    // A live login onto Logins is refused.
    EXPECT_FALSE(m_main->Panes()->CanDropSelectedOn(m_categories->currentIndex()));
    EXPECT_TRUE(m_main->Panes()->DropSelectedOn(home));
    // The drop also clears the selection, so the item must be selected again in its new folder
    // before the next drop.
    EXPECT_EQ(m_main->Panes()->SelectedItem(), nullptr);
    m_folders->setCurrentIndex(FolderNode("Home"));
    EXPECT_EQ(Titles(), QStringList{"Bank of Avalon"});
    m_list->setCurrentIndex(m_list->model()->index(0, 0));
    // Onto its own folder again: refused; onto the Trash: trashed and gone from the folder.
    EXPECT_FALSE(m_main->Panes()->CanDropSelectedOn(FolderNode("Home")));
    EXPECT_TRUE(m_main->Panes()->DropSelectedOn(FolderNode("Trash")));
    EXPECT_TRUE(Titles().isEmpty());
    m_folders->setCurrentIndex(FolderNode("Trash"));
    EXPECT_TRUE(Titles().contains("Bank of Avalon"));
}

} // namespace
} // namespace lm

#include <QFile>

namespace lm {
namespace {

// A stand-in xdg-open records the link it is given.
TEST_P(MainPanes, OpeningALoginsSiteAddsTheFillParameter)
{
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    const QString record = bin.filePath(QStringLiteral("opened.txt"));
    const QString opener = bin.filePath(QStringLiteral("xdg-open"));
    QFile script(opener);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // Written beside and moved in whole: the test reads it as soon as it exists.
    script.write(QStringLiteral("#!/bin/sh\nprintf '%s' \"$1\" > '%1.part' && mv '%1.part' '%1'\n")
                     .arg(record)
                     .toUtf8());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Kept so that the search path can be put back at the end; the environment belongs to the
    // whole process and would reach later tests.
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", bin.path().toUtf8() + ':' + oldPath);
    WriteSettingInteger(siDoubleClick, 1);
    WriteSettingString(siWebBrowser, QString());

    m_main->Panes()->ColumnClicked(1);
    m_main->Panes()->ColumnClicked(0);
    if (Titles().front() != "Bank of Avalon")
        m_main->Panes()->ColumnClicked(0);
    m_list->setCurrentIndex(m_list->model()->index(0, 0));
    TLmItem* item = m_main->Panes()->SelectedItem();
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(m_main->Panes()->OpenSelected(false));
    // The opener is a separate process, so the test polls for its file for up to 50 times 100 ms,
    // five seconds in all, while events keep running.
    for (int i = 0; i < 50 && !QFile::exists(record); ++i)
        QTest::qWait(100);
    QFile opened(record);
    EXPECT_TRUE(opened.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(opened.readAll()),
              QStringLiteral("https://bank.example/?lockmrfill=") + QString::fromLatin1(item->GetUUID()));
    qputenv("PATH", oldPath);
    WriteSettingInteger(siDoubleClick, 0);
}

} // namespace
} // namespace lm

namespace lm {
namespace {

TEST_P(MainPanes, FolderMovesAndRenames)
{
    // The node holds the folder's address as an integer. It is cast back to the base class first
    // and only then down to the user folder. An unknown caption yields 0 and so a null pointer.
    auto folderOf = [&](const QString& caption) {
        return dynamic_cast<TLmUserFolder*>(reinterpret_cast<TLmCustomCategory*>(
            FolderNode(caption).data(Qt::UserRole + 10).value<quintptr>()));
    };
    ASSERT_NE(folderOf("Work & Play"), nullptr);
    // Onto itself, its parent or its own sub-folder: refused.
    EXPECT_FALSE(m_main->Panes()->MoveFolder(folderOf("Work & Play"), folderOf("Work & Play")));
    // Moving a folder below its own child would cut both off from the tree in a loop.
    EXPECT_FALSE(m_main->Panes()->MoveFolder(folderOf("Work & Play"), folderOf("Clients")));
    EXPECT_FALSE(m_main->Panes()->MoveFolder(folderOf("Clients"), folderOf("Work & Play")));
    EXPECT_FALSE(m_main->Panes()->MoveFolder(folderOf("Home"), nullptr)); // already at the top
    // Clients to the top level, then below Home.
    EXPECT_TRUE(m_main->Panes()->MoveFolder(folderOf("Clients"), nullptr));
    // A null target means the top level, where a node's parent index is invalid.
    EXPECT_FALSE(FolderNode("Clients").parent().isValid());
    EXPECT_TRUE(m_main->Panes()->MoveFolder(folderOf("Clients"), folderOf("Home")));
    EXPECT_EQ(FolderNode("Clients").parent().data().toString(), "Home");

    // An empty name is refused; a new one is kept and sorted.
    auto* model = qobject_cast<QStandardItemModel*>(m_folders->model());
    // Setting the text on the model item raises the same change signal as typing a name in the
    // tree.
    model->itemFromIndex(FolderNode("Home"))->setText(QString());
    EXPECT_TRUE(FolderNode("Home").isValid());
    model->itemFromIndex(FolderNode("Home"))->setText(QStringLiteral("Attic"));
    QTest::qWait(50);
    EXPECT_FALSE(FolderNode("Home").isValid());
    // Rows 0 to 2 are the fixed roots, so row 3 is the first user folder: Attic sorts before Work
    // & Play.
    EXPECT_EQ(m_folders->model()->index(3, 0).data().toString(), "Attic");
}

} // namespace
} // namespace lm
