// Items dragged with the real pointer in the main window on a real X server, over vaults of
// both formats: a login into a user folder, into the Trash, and back to its category; each
// drag first crosses a row that refuses it, as a hand on the way to its target does.
#include "foundation/uSettings.h"
#include "foundation/uTranslate.h"
#include "shell/fMain.h"
#include "shell/uMainControls.h"
#include "shell/uMainPanes.h"
#include "tests/shell/MainTestVault.h"
#include "tests/shell/MainWindowDriver.h"
#include "tests/shell/ShellTestSupport.h"
#include "vault/uCategories.h"
#include "vault/uCategoryLists.h"
#include "vault/uItems.h"
#include "vault/uKeychain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

namespace lm {
namespace {

using test::WaitFor;

const QString kPassword = QStringLiteral("correct horse");

class ItemDropTest : public ::testing::TestWithParam<const char*>
{
  protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            GTEST_SKIP() << "xdotool is missing";
        ASSERT_TRUE(m_dir.isValid());
        WriteSettingBool(siViewItemCounts, true);
        WriteSettingString(siDefaultCategory, QStringLiteral("Logins"));
        const QString folder = m_dir.filePath(QStringLiteral("Drops") + QLatin1String(GetParam()));
        ASSERT_TRUE(test::MakeTestVault(folder, kPassword, 2));
        m_main = test::ShowUnlockedMain(folder, kPassword);
        ASSERT_TRUE(m_main);
        ASSERT_TRUE(WaitFor([&] { return m_main->lvItems->isVisible() && m_main->tvFolders->isVisible(); }));
        m_main->Action(QStringLiteral("actNewFolder"))->trigger();
        if (QWidget* editor = QApplication::focusWidget())
            QTest::keyClick(editor, Qt::Key_Escape);
        ShowLogins();
        QTest::qWait(200);
    }
    void TearDown() override
    {
        m_main.reset();
        WriteSettingBool(siViewItemCounts, false);
    }

    void ShowLogins()
    {
        QAbstractItemModel* list = m_main->lbCategories->model();
        for (int i = 0; i < list->rowCount(); ++i)
            if (list->index(i, 0).data().toString().startsWith(QStringLiteral("Logins"))) {
                m_main->lbCategories->setCurrentIndex(list->index(i, 0));
                emit m_main->lbCategories->clicked(list->index(i, 0));
            }
    }
    QModelIndex Node(const QString& caption) const
    {
        QAbstractItemModel* tree = m_main->tvFolders->model();
        const QModelIndexList found = tree->match(tree->index(0, 0), Qt::DisplayRole, caption, 1,
                                                  Qt::MatchExactly | Qt::MatchRecursive);
        return found.isEmpty() ? QModelIndex() : found.first();
    }
    QModelIndex CategoryRow(const QString& prefix) const
    {
        QAbstractItemModel* list = m_main->lbCategories->model();
        for (int i = 0; i < list->rowCount(); ++i)
            if (list->index(i, 0).data().toString().startsWith(prefix))
                return list->index(i, 0);
        return {};
    }
    static QPoint Centre(QAbstractItemView* view, const QModelIndex& index)
    {
        return view->viewport()->mapToGlobal(view->visualRect(index).center());
    }
    // Presses on the list's first row and drags it with the real pointer along `via` to `to`.
    static void Drag(const QPoint& from, const std::vector<QPoint>& path)
    {
        QStringList args = {QStringLiteral("mousemove"), QString::number(from.x()),
                            QString::number(from.y()),   QStringLiteral("sleep"),
                            QStringLiteral("0.3"),       QStringLiteral("mousedown"),
                            QStringLiteral("1")};
        QPoint at = from;
        for (const QPoint& next : path) {
            // Small steps, so that the toolkit sees the drag start and every widget it crosses.
            for (int step = 1; step <= 8; ++step) {
                const QPoint p = at + (next - at) * step / 8;
                args << QStringLiteral("sleep") << QStringLiteral("0.05") << QStringLiteral("mousemove")
                     << QString::number(p.x()) << QString::number(p.y());
            }
            args << QStringLiteral("sleep") << QStringLiteral("0.3");
            at = next;
        }
        // The target answers the drag's last position before the button goes up, also on a
        // loaded machine.
        args << QStringLiteral("sleep") << QStringLiteral("0.8") << QStringLiteral("mouseup")
             << QStringLiteral("1");
        QProcess xdotool;
        xdotool.start(QStringLiteral("xdotool"), args);
        ASSERT_TRUE(xdotool.waitForStarted());
        ASSERT_TRUE(WaitFor([&] { return xdotool.state() == QProcess::NotRunning; }, 30000));
    }
    // Drags until `moved` holds, waiting for it up to 5 s. A drag that changed nothing at all
    // (`still` holds: the toolkit lost it on a loaded machine) is made once more, and said.
    static void DragUntil(const QPoint& from, const std::vector<QPoint>& path,
                          const std::function<bool()>& moved, const std::function<bool()>& still)
    {
        for (int attempt = 1; attempt <= 2; ++attempt) {
            Drag(from, path);
            if (WaitFor(moved, 5000) || !still())
                return;
            std::printf("drag %d changed nothing; dragging again\n", attempt);
        }
    }
    TLmItem* FirstRowItem() const
    {
        m_main->lvItems->setCurrentIndex(m_main->lvItems->model()->index(0, 0));
        return m_main->Panes()->SelectedItem();
    }

    QTemporaryDir m_dir;
    std::unique_ptr<TFrmLmMain> m_main;
};

TEST_P(ItemDropTest, LoginGoesIntoAFolderIntoTheTrashAndBack)
{
    QTreeView* list = m_main->lvItems;
    QTreeView* tree = m_main->tvFolders;
    ASSERT_EQ(list->model()->rowCount(), 2);
    const QModelIndex folder = Node(Translate("New Folder"));
    const QModelIndex all = Node(m_main->Categories().GetAll()->Caption());
    const QModelIndex trash = Node(m_main->Categories().GetTrash()->Caption());
    ASSERT_TRUE(folder.isValid() && all.isValid() && trash.isValid());
    auto* user = dynamic_cast<TLmUserFolder*>(m_main->Categories().GetUserFolders()->GetFolder(0));
    ASSERT_NE(user, nullptr);

    // Into the folder: the drag enters the tree over All, which takes nothing.
    TLmItem* item = FirstRowItem();
    ASSERT_NE(item, nullptr);
    const QByteArray uuid = item->GetUUID();
    const auto folderOf = [&] {
        TLmOverview overview;
        return m_main->Vault().FindOverviewByUuid(uuid, overview, lmAll) ? overview.FolderUuid.toUpper()
                                                                         : QByteArray("gone");
    };
    const QByteArray before = folderOf();
    DragUntil(
        Centre(list, list->model()->index(0, 0)), {Centre(tree, all), Centre(tree, folder)},
        [&] { return folderOf() == user->Uuid().toUpper(); }, [&] { return folderOf() == before; });
    EXPECT_EQ(folderOf(), user->Uuid().toUpper()) << "the login did not go into the folder";

    // Into the Trash: it leaves the Logins list, and the count says so.
    ShowLogins();
    ASSERT_EQ(list->model()->rowCount(), 2);
    DragUntil(
        Centre(list, list->model()->index(0, 0)),
        {Centre(tree, all), Centre(tree, Node(m_main->Categories().GetTrash()->Caption()))},
        [&] { return list->model()->rowCount() == 1; }, [&] { return list->model()->rowCount() == 2; });
    EXPECT_EQ(list->model()->rowCount(), 1) << "the trashed login is still listed";
    EXPECT_EQ(CategoryRow(QStringLiteral("Logins")).data().toString(), QStringLiteral("Logins (1)"));

    // Back to Logins from the Trash: the drag enters the category list below its target.
    tree->setCurrentIndex(Node(m_main->Categories().GetTrash()->Caption()));
    ASSERT_EQ(list->model()->rowCount(), 1);
    const QModelIndex logins = CategoryRow(QStringLiteral("Logins"));
    const QModelIndex below = m_main->lbCategories->model()->index(logins.row() + 1, 0);
    DragUntil(
        Centre(list, list->model()->index(0, 0)),
        {Centre(m_main->lbCategories, below.isValid() ? below : logins),
         Centre(m_main->lbCategories, logins)},
        [&] { return list->model()->rowCount() == 0; }, [&] { return list->model()->rowCount() == 1; });
    EXPECT_EQ(list->model()->rowCount(), 0) << "the login was not restored";
    EXPECT_EQ(CategoryRow(QStringLiteral("Logins")).data().toString(), QStringLiteral("Logins (2)"));
}

INSTANTIATE_TEST_SUITE_P(BothFormats, ItemDropTest, ::testing::Values(".lmvault", ".tervakeychain"),
                         [](const auto& info) { return std::string(info.param + 1); });

} // namespace
} // namespace lm
