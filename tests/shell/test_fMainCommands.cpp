// The main window's commands on a real vault: the menus of the action table, the kind
// sub-menus filled once, Duplicate and Copy UUID through their actions, and Exit.
#include "foundation/uRandom.h"
#include "foundation/uSettings.h"
#include "shell/fMain.h"
#include "shell/uIntegrationApi.h"
#include "shell/uMainCommands.h"
#include "shell/uMainPanes.h"
#include "tests/shell/MainTestVault.h"
#include "ui/uAttachments.h"
#include "ui/uClipboard.h"
#include "vault/uCategories.h"
#include "vault/uCategoryLists.h"
#include "vault/uItems.h"
#include "vault/uKeychain.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include "shell/uMainControls.h"

#include <gtest/gtest.h>

namespace lm {
namespace {

const QString kPassword = QStringLiteral("correct horse");

// Gives each test a fresh vault of two items in a temporary folder, with the main window shown and
// unlocked over it. Tests select their rows themselves and rely on there being exactly two.
class MainCommandsWindowTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        WriteSettingBool(siSounds, false);
        // With no tray icon, Exit is expected to close the window; the last test depends on it.
        WriteSettingBool(siTrayIcon, false);
        WriteSettingBool(siGlobalUnlock, false);
        const QString folder = m_dir.filePath(QStringLiteral("Commands.lmvault"));
        ASSERT_TRUE(test::MakeTestVault(folder, kPassword, 2));
        WriteSettingString(siLocation, folder, true);
        m_main = std::make_unique<TFrmLmMain>();
        m_main->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_main.get()));
        ASSERT_TRUE(m_main->Vault().Unlock(NewSecureStringW(kPassword)));
        // Lets the event loop run for a moment, so that work the unlock has queued is done before
        // a test looks at the panes.
        QTest::qWait(50);
    }

    // Declared before the window, so destroyed after it: members go in reverse order, and the
    // vault's folder must outlast the window that has it open.
    QTemporaryDir m_dir;
    std::unique_ptr<TFrmLmMain> m_main;
};

TEST_F(MainCommandsWindowTest, MenusFollowTheActionTable)
{
    // Every action of the table exists with its category.
    for (const TLmActionSpec& spec : MainActionTable()) {
        // The table is the reference here: an entry that the window did not turn into an action,
        // or put under another category, fails with its name.
        QAction* action = m_main->Action(QLatin1String(spec.Name));
        ASSERT_NE(action, nullptr) << spec.Name;
        EXPECT_EQ(action->property("category").toString(), QLatin1String(spec.Category)) << spec.Name;
    }
    QStringList edit;
    // Separators have no name to compare, so they are written as "-". That way the list checks the
    // grouping as well as the order.
    for (QAction* entry : m_main->findChild<QMenu*>(QStringLiteral("mnuEdit"))->actions())
        edit << (entry->isSeparator() ? QStringLiteral("-") : entry->objectName());
    EXPECT_EQ(edit, QStringList({"actCut", "actCopy", "actPaste", "actDelete", "actFind", "actDuplicate",
                                 "actSelectAll", "-", "actCopyUserName", "actCopyPassword"}));
    EXPECT_EQ(m_main->Action(QStringLiteral("actDelete"))->shortcuts().size(), 2);
}

TEST_F(MainCommandsWindowTest, KindSubMenusFillOnceWithTheSupportedKinds)
{
    auto* wallet = m_main->pmNew->findChild<QMenu*>(QStringLiteral("mnuNewWallet"));
    ASSERT_NE(wallet, nullptr);
    // Before its first opening the sub-menu holds a single entry; the kinds replace it when the
    // menu is about to show.
    ASSERT_EQ(wallet->actions().size(), 1);
    // The signal is emitted directly, which fills the menu without opening a popup that would have
    // to be closed again.
    emit wallet->aboutToShow();
    QList<int> kinds;
    for (QAction* entry : wallet->actions())
        kinds << entry->data().toInt();
    // What the menu should hold depends on the vault's format, so the expectation is worked out
    // from the open vault and not written as a fixed list.
    const std::vector<int> expected = SupportedKinds(WalletKinds(), *m_main->Vault().GetFormat());
    EXPECT_EQ(kinds, QList<int>(expected.begin(), expected.end()));
    // A second opening must not append the kinds again: the number of entries stays that of the
    // expected list.
    emit wallet->aboutToShow();
    EXPECT_EQ(wallet->actions().size(), qsizetype(expected.size()));
}

TEST_F(MainCommandsWindowTest, DuplicateAndCopyUuidThroughTheActions)
{
    ASSERT_NE(m_main->Panes(), nullptr);
    QAbstractItemModel* tree = m_main->tvFolders->model();
    // Looks through all levels of the tree from its first node and stops at one hit. Selecting All
    // puts both items in the list, whatever category the window started with.
    const QModelIndexList all = tree->match(tree->index(0, 0), Qt::DisplayRole, QStringLiteral("All"), 1,
                                            Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_EQ(all.size(), 1);
    m_main->tvFolders->setCurrentIndex(all.first());
    ASSERT_EQ(m_main->lvItems->model()->rowCount(), 2);
    m_main->lvItems->setFocus();
    m_main->lvItems->setCurrentIndex(m_main->lvItems->model()->index(0, 0));
    TLmItem* item = m_main->Panes()->SelectedItem();
    ASSERT_NE(item, nullptr);
    // Title and identifier are copied out now, because Duplicate moves the selection to the new
    // item and the checks below still need those of the first.
    const QString title = item->GetTitle();
    const QByteArray uuid = item->GetUUID();
    // Brings the actions' enabled states in line with the selection just made, before any of them
    // is triggered.
    m_main->ActionList()->UpdateActions();
    m_main->Action(QStringLiteral("actCopyUUID"))->trigger();
    EXPECT_EQ(GetLmClipboard().GetText(), QString::fromLatin1(uuid));
    m_main->Action(QStringLiteral("actDuplicate"))->trigger();
    EXPECT_TRUE(m_main->Vault().TitleExists(title + QStringLiteral(" (2)")));
    // Asked for again: after Duplicate the selected item must be the copy, whose title is the old
    // one with " (2)" added.
    TLmItem* selected = m_main->Panes()->SelectedItem();
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(selected->GetTitle(), title + QStringLiteral(" (2)"));
}

TEST_F(MainCommandsWindowTest, SearchBoxKeysAndSearchMode)
{
    m_main->edtFind->setFocus();
    m_main->edtFind->setText(QStringLiteral("bank"));
    // Escape in the search box clears the text.
    QTest::keyClick(m_main->edtFind, Qt::Key_Escape);
    EXPECT_TRUE(m_main->edtFind->text().isEmpty());
    // The mode entry that is not active switches setting 90.
    WriteSettingBool(siSearchExt, false);
    // Emitted by hand so that the entries take their check marks from the setting written just
    // before, without opening the menu.
    emit m_main->pmSearch->aboutToShow();
    const QList<QAction*> modes = m_main->pmSearch->actions();
    ASSERT_EQ(modes.size(), 2);
    EXPECT_FALSE(modes[0]->isChecked());
    EXPECT_TRUE(modes[1]->isChecked());
    // The first entry stands for the setting being on and the second for off, so triggering them
    // in turn must write true and then false.
    modes[0]->trigger();
    EXPECT_TRUE(ReadSettingBool(siSearchExt));
    modes[1]->trigger();
    EXPECT_FALSE(ReadSettingBool(siSearchExt));
}

TEST_F(MainCommandsWindowTest, AltDownOffersEachTagOnceSortedWithItsPicture)
{
    QAbstractItemModel* tree = m_main->tvFolders->model();
    const QModelIndexList all = tree->match(tree->index(0, 0), Qt::DisplayRole, QStringLiteral("All"), 1,
                                            Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_EQ(all.size(), 1);
    m_main->tvFolders->setCurrentIndex(all.first());
    ASSERT_EQ(m_main->lvItems->model()->rowCount(), 2);
    // Tags are separated by line breaks. The two items carry four tags between them, with "bank"
    // on both, so the menu must offer three.
    const QStringList tags = {QStringLiteral("work\nbank"), QStringLiteral("bank\nhome")};
    for (int row = 0; row < 2; ++row) {
        // SelectedItem follows the list's current row, so each item is selected before its tags
        // are set and saved.
        m_main->lvItems->setCurrentIndex(m_main->lvItems->model()->index(row, 0));
        TLmItem* item = m_main->Panes()->SelectedItem();
        ASSERT_NE(item, nullptr);
        item->SetTags(tags[row]);
        item->Save();
    }
    m_main->edtFind->setFocus();
    QTest::keyClick(m_main->edtFind, Qt::Key_Down, Qt::AltModifier);
    QStringList entries;
    for (QAction* entry : m_main->pmTags->actions()) {
        entries << entry->text();
        EXPECT_FALSE(entry->icon().isNull()) << entry->text().toStdString();
    }
    EXPECT_EQ(entries, QStringList({"bank", "home", "work"}));
    // Entry 1 of the sorted list is "home". Choosing it writes the search "tag:home" into the box.
    m_main->pmTags->actions().at(1)->trigger();
    // Triggering an action from code does not close the popup that the key opened, so it is hidden
    // here.
    m_main->pmTags->hide();
    EXPECT_EQ(m_main->edtFind->text(), QStringLiteral("tag:home"));
}

TEST_F(MainCommandsWindowTest, DeleteAsksAFocusedAttachmentListFirst)
{
    QAbstractItemModel* tree = m_main->tvFolders->model();
    const QModelIndexList all = tree->match(tree->index(0, 0), Qt::DisplayRole, QStringLiteral("All"), 1,
                                            Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_EQ(all.size(), 1);
    m_main->tvFolders->setCurrentIndex(all.first());
    m_main->lvItems->setCurrentIndex(m_main->lvItems->model()->index(0, 0));
    TLmItem* item = m_main->Panes()->SelectedItem();
    ASSERT_NE(item, nullptr);
    // Written through the format and not through the window, so the item pane does not know of the
    // attachment yet.
    m_main->Vault().GetFormat()->AddAttachment(item->GetUUID(), NewUUID().toLatin1(),
                                               QStringLiteral("scan.pdf"), 0, 0, "contents");
    // Going to the other row and back makes the pane show the item afresh, now with its
    // attachment. Setting the row that is already current would change nothing.
    m_main->lvItems->setCurrentIndex(m_main->lvItems->model()->index(1, 0));
    m_main->lvItems->setCurrentIndex(m_main->lvItems->model()->index(0, 0));
    auto* list = m_main->sbItem->findChild<TTntListView*>();
    ASSERT_NE(list, nullptr);
    ASSERT_GT(list->count(), 0);
    int deletes = 0;
    // Takes the place of the list's own handler: the test counts the requests and no attachment is
    // deleted.
    list->OnDeleteSelected = [&](TTntListView*) { ++deletes; };
    list->setFocus();
    // With the list focused but nothing selected in it, Delete must be off, although an item is
    // selected in the main list. It must not fall through to that item.
    list->clearSelection();
    m_main->ActionList()->UpdateActions();
    EXPECT_FALSE(m_main->Action(QStringLiteral("actDelete"))->isEnabled());
    list->item(0)->setSelected(true);
    m_main->ActionList()->UpdateActions();
    EXPECT_TRUE(m_main->Action(QStringLiteral("actDelete"))->isEnabled());
    m_main->Action(QStringLiteral("actDelete"))->trigger();
    EXPECT_EQ(deletes, 1);
    EXPECT_TRUE(m_main->Vault().ItemExists(item->GetUUID())) << "the item itself stays";
}

// Stands in for the system's side of the helper: it answers whether the autostart entry exists, as
// the case sets it, and counts the repairs and restarts asked for. Both requests report success,
// so the failure messages are not reached.
class TAgentControl : public TNullShellIntegration
{
  public:
    bool IsAgentInRunKey() override { return InRunKey; }
    // The comma expression counts the call and then returns true.
    bool AddAgentToRunKey() override { return ++Added, true; }
    bool RestartAgent() override { return ++Restarted, true; }
    bool InRunKey = false;
    int Added = 0;
    int Restarted = 0;
};

// Help > Restart Lockmere Helper: a missing autostart entry is offered for repair, with no word
// of rights the user does not need, and the agent is restarted unless the user cancels.
TEST_F(MainCommandsWindowTest, RestartHelperRepairsTheAutostartEntryAsTheUserAnswers)
{
    // clang-format off
    const struct { bool inRunKey; QMessageBox::StandardButton answer; int added, restarted; } cases[] = {
        {false, QMessageBox::Yes,    1, 1},
        {false, QMessageBox::No,     0, 1},
        {false, QMessageBox::Cancel, 0, 0},
        {true,  QMessageBox::Yes,    0, 1},
    };
    // clang-format on
    for (const auto& c : cases) {
        auto control = std::make_unique<TAgentControl>();
        // The integration takes ownership of the double, so this plain pointer is kept for the
        // counts. It may be read only until the integration is replaced at the end of the pass.
        TAgentControl* agent = control.get();
        agent->InRunKey = c.inRunKey;
        SetShellIntegration(std::move(control));
        QStringList shown;
        QTimer answerer;
        // The command blocks while a message box is open, so the answers come from a timer that
        // fires inside the box's own event loop.
        QObject::connect(&answerer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            shown << box->text();
            // A box that offers the case's button gets it, and any other gets OK. With Yes, the
            // repair question is answered Yes and a message without that button is closed with OK.
            QAbstractButton* button =
                box->button(box->standardButtons().testFlag(c.answer) ? c.answer : QMessageBox::Ok);
            if (button)
                button->click();
        });
        // Must be running before the trigger, which does not return until the boxes are answered.
        answerer.start(20);
        m_main->Action(QStringLiteral("actRestartAgent"))->trigger();
        answerer.stop();
        EXPECT_EQ(agent->Added, c.added) << c.answer;
        EXPECT_EQ(agent->Restarted, c.restarted) << c.answer;
        // The question comes exactly once when the entry is missing and not at all when it is
        // there.
        EXPECT_EQ(shown.filter(QStringLiteral("properly installed")).size(), c.inRunKey ? 0 : 1) << c.answer;
        EXPECT_TRUE(shown.filter(QStringLiteral("admin")).isEmpty()) << shown.join(u'|').toStdString();
        // The success message must appear if and only if the agent was restarted, so a cancelled
        // command stays silent.
        EXPECT_EQ(shown.contains(QStringLiteral("The Lockmere Helper has been restarted.")),
                  c.restarted == 1);
        SetShellIntegration(nullptr);
    }
}

TEST_F(MainCommandsWindowTest, ExitWithoutTheTrayClosesTheWindow)
{
    m_main->Action(QStringLiteral("actExit"))->trigger();
    // Gives the close a turn of the event loop, in case it is not finished when trigger returns.
    QTest::qWait(20);
    EXPECT_FALSE(m_main->isVisible());
}

} // namespace
} // namespace lm
