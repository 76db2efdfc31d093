// The item side of the main window's panes on a fixture vault of each format: the detail frame
// of the selected item, its editor, sharing, favourites, the strength filter and the popups.
#include "foundation/uExceptions.h"
#include "foundation/uSettings.h"
#include "shell/fMain.h"
#include "shell/uIntegrationApi.h"
#include "shell/uItemListModel.h"
#include "shell/uMainControls.h"
#include "shell/uMainPanes.h"
#include "tests/shell/PaneTestVault.h"
#include "ui/fEditBase.h"
#include "ui/fLoginDetail.h"
#include "ui/fNoteDetail.h"
#include "ui/uAttachments.h"
#include "ui/uEdit.h"
#include "ui/uGraphics.h"
#include "vault/uCategories.h"
#include "vault/uItemFactory.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QSlider>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

namespace lm {
namespace {

// Each test shows a category on an unlocked vault, selects rows and checks what the detail pane,
// popups and stored settings make of it. ShowCategory gives every test the same ascending order,
// so row numbers can stand for known items. The editor, the share question and the mail program
// are replaced by lambdas on Panes(), and the browser start by a recording shell integration.
// Several reactions are delayed by timers, so tests check the state both before and after a wait.
// Locking the vault ends access to its items and frees the frames that show them.
const QString kPassword = QStringLiteral("pane password");

class PaneDetails : public ::testing::TestWithParam<int>
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        const QString folder = m_dir.filePath(QStringLiteral("Details") + VaultFolderExtension(GetParam()));
        ASSERT_TRUE(test::MakePaneVault(folder, kPassword));
        WriteSettingBool(siSounds, false);
        WriteSettingBool(siTrayIcon, false);
        WriteSettingBool(siGlobalUnlock, false);
        WriteSettingBool(siViewItemCounts, true);
        // Nothing may be selected until a test does so; otherwise a detail frame would exist
        // before the first SelectRow.
        WriteSettingBool(siSelectFirstItem, false);
        WriteSettingBool(siFavorites, true);
        WriteSettingBool(siWeakPasswords, true);
        // The starting threshold that the strength filter test measures against and returns to.
        WriteSettingInteger(siWeakPasswordStrength, 30);
        WriteSettingInteger(siDoubleClick, 1);
        WriteSettingString(siDefaultCategory, QStringLiteral("Logins"));
        WriteSettingString(siLocation, folder, true);
        m_main = std::make_unique<TFrmLmMain>();
        m_main->resize(900, 700);
        m_main->show();
        ASSERT_TRUE(m_main->Vault().Unlock(NewSecureStringW(kPassword)));
        // Ends the login panel's animation at once and clears it away. Later isVisible() checks
        // hold only if every parent of the frame is visible too.
        m_main->Login()->FinishAnimation();
        m_main->Login()->hide();
        m_main->ShowPanels(false);
        // These are the only secure notes in the vault. In ascending order Alarm code is row 0 and
        // Boat papers row 1, which the tests below take for granted.
        for (const char* title : {"Alarm code", "Boat papers"}) {
            TLmItemFactory note(&m_main->Vault(), {}, {}, QString::fromLatin1(title), TLmNote::ClassKind);
            ASSERT_NE(note.Item(), nullptr);
            note.Item()->SetNotes(QStringLiteral("kept in the drawer"));
            ASSERT_TRUE(note.Commit());
        }
        m_list = m_main->findChild<QTreeView*>(QStringLiteral("lvItems"));
        m_categories = m_main->findChild<QListView*>(QStringLiteral("lbCategories"));
        ASSERT_TRUE(m_list && m_categories);
    }

    // Brings the list to the given category, sorted by column 0 ascending, whatever sort was
    // stored. With column 1 stored, the first click moves the sort to column 0; if that column is
    // marked descending, the second click reverses it. Both conditions are read from the category,
    // so an order that is already right is left alone.
    void ShowCategory(TLmCustomCategory* category)
    {
        m_main->Panes()->RebuildCategoryList(false);
        m_main->Panes()->SelectCategory(category);
        m_main->Panes()->RefreshCurrent();
        if (category->SortColumn() != 0)
            m_main->Panes()->ColumnClicked(0);
        if (category->Columns()[0].Descending)
            m_main->Panes()->ColumnClicked(0);
    }

    QStringList Titles() const
    {
        QStringList titles;
        for (int row = 0; row < m_list->model()->rowCount(); ++row)
            titles << m_list->model()->index(row, 0).data().toString();
        return titles;
    }

    // Changes the current index as a click on the row would, which also makes the detail pane
    // follow.
    void SelectRow(int row) { m_list->setCurrentIndex(m_list->model()->index(row, 0)); }

    // Null until a note has been shown, and again after a lock; so it is looked up each time
    // instead of being kept in a member.
    TFrmNoteDetail* NoteFrame() const { return m_main->findChild<TFrmNoteDetail*>(); }

    QTemporaryDir m_dir;
    std::unique_ptr<TFrmLmMain> m_main;
    QTreeView* m_list = nullptr;
    QListView* m_categories = nullptr;
};

TEST_P(PaneDetails, SelectedNoteShowsItsFrameAndADeselectionWaits)
{
    ShowCategory(m_main->Categories().GetSecureNotes());
    ASSERT_EQ(Titles(), (QStringList{"Alarm code", "Boat papers"}));
    EXPECT_EQ(NoteFrame(), nullptr); // made on first need
    SelectRow(1);
    TFrmNoteDetail* frame = NoteFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->isVisible());
    EXPECT_EQ(frame->Title(), "Boat papers");
    EXPECT_EQ(frame->parentWidget(), m_main->sbItem->widget());
    // The frame fills the visible width of the scroll area exactly, so it needs no sideways
    // scrolling.
    EXPECT_EQ(frame->width(), m_main->sbItem->viewport()->width());
    // The same frame serves the next note.
    SelectRow(0);
    EXPECT_EQ(NoteFrame(), frame);
    EXPECT_EQ(frame->Title(), "Alarm code");
    // Losing the selection keeps the pane until the debounce has passed.
    m_list->clearSelection();
    EXPECT_TRUE(frame->isVisible());
    EXPECT_TRUE(m_main->tmrItems->isActive());
    // Longer than the delay of tmrItems, after which the pane is emptied.
    QTest::qWait(700);
    EXPECT_FALSE(frame->isVisible());
    EXPECT_EQ(m_main->Panes()->ShownItem(), nullptr);
    // Locking frees the frames, which point into the vault's items.
    QPointer<TFrmNoteDetail> kept(frame);
    m_main->Vault().Lock(lcVault);
    // QPointer turns null when its object is destroyed, so this proves that the frame was deleted
    // and not just hidden.
    EXPECT_TRUE(kept.isNull());
}

TEST_P(PaneDetails, EditingSavesThroughTheEditorAndRefillsTheRow)
{
    ShowCategory(m_main->Categories().GetSecureNotes());
    SelectRow(0);
    int runs = 0;
    // Runs in place of the modal dialog. The form arrives already filled from the item, and
    // returning mrOk makes the caller save what the lambda typed.
    m_main->Panes()->RunEditor = [&](TFrmEditBase& form) {
        ++runs;
        EXPECT_EQ(form.edtTitle->ReadText(), "Alarm code");
        form.edtTitle->WriteText(QStringLiteral("Zoo alarm code"));
        return mrOk;
    };
    // A note has no site: Enter edits it.
    QTest::keyClick(m_list, Qt::Key_Return);
    EXPECT_EQ(runs, 1);
    // The new title sorts after Boat papers, so the row moves from 0 to 1. The selection and the
    // detail frame must follow the item, not the row number.
    EXPECT_EQ(Titles(), (QStringList{"Boat papers", "Zoo alarm code"}));
    EXPECT_EQ(m_list->currentIndex().data().toString(), "Zoo alarm code");
    EXPECT_EQ(NoteFrame()->Title(), "Zoo alarm code");
    // Cancel changes nothing; a trashed item is not editable; nothing selected neither.
    m_main->Panes()->RunEditor = [&](TFrmEditBase& form) {
        form.edtTitle->WriteText(QStringLiteral("Never"));
        return mrCancel;
    };
    // True although the editor was cancelled: the result tells that the item could be edited, not
    // that anything was saved.
    EXPECT_TRUE(m_main->Panes()->EditItem(m_main->Panes()->SelectedItem()));
    EXPECT_EQ(m_main->Panes()->SelectedItem()->GetTitle(), "Zoo alarm code");
    m_main->Panes()->SelectedItem()->SetTrashed(true);
    EXPECT_FALSE(m_main->Panes()->EditItem(m_main->Panes()->SelectedItem()));
    EXPECT_FALSE(m_main->Panes()->EditItem(nullptr));
}

TEST_P(PaneDetails, SharingAsksFirstAndJoinsSelectedTexts)
{
    ShowCategory(m_main->Categories().GetSecureNotes());
    m_list->selectAll();
    int asked = 0;
    // Captured by reference, so changing it later changes what AskShare returns. 2 declines and 1
    // agrees.
    int answer = 2;
    m_main->Panes()->AskShare = [&] {
        ++asked;
        return answer;
    };
    QString subject, body;
    m_main->Panes()->Mail = [&](const QString& s, const QString& b) {
        subject = s;
        body = b;
        return true;
    };
    // A known text to begin with, so that a declined share can be seen to leave the clipboard
    // alone.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    m_main->Panes()->ShareItems(0, true, false);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
    answer = 1;
    m_main->Panes()->ShareItems(0, true, false);
    // The items are joined by CR LF, one text for each selected note, in list order.
    const QStringList texts = QGuiApplication::clipboard()->text().split(QStringLiteral("\r\n"));
    ASSERT_EQ(texts.size(), 2);
    EXPECT_TRUE(texts[0].contains("Alarm code") && texts[0].contains("\"categoryUUID\":\"003\""));
    EXPECT_TRUE(texts[1].contains("Boat papers"));
    m_main->Panes()->ShareItems(1, false, true);
    // Two notes are selected, but the subject is the title of the first.
    EXPECT_EQ(subject, "Alarm code");
    EXPECT_TRUE(body.startsWith("lockmere://share/1?d="));
    // Locked: nothing is asked.
    m_main->Vault().Lock(lcVault);
    m_main->Panes()->ShareItems(0, false, false);
    // One declined, one copied and one mailed make three; the call on the locked vault adds none.
    EXPECT_EQ(asked, 3);
}

TEST_P(PaneDetails, FavouritesMoveUpAndDownInTheUnsortedList)
{
    ShowCategory(m_main->Categories().GetLogins());
    m_list->selectAll();
    m_main->Panes()->SetFavoriteOfSelected(true);
    TLmCustomCategory* favorites = m_main->Categories().GetFavorites();
    // The list of categories is built again after the marking, before Favorites is selected.
    m_main->Panes()->RebuildCategoryList(false);
    m_main->Panes()->SelectCategory(favorites);
    // -1 means no sort column: the list then shows the favourites in their own stored order, the
    // only one in which moving an item makes sense.
    favorites->SetSortColumn(-1);
    m_main->Panes()->RefreshCurrent();
    const QStringList before = Titles();
    ASSERT_EQ(before.size(), 4);
    SelectRow(1);
    // Emitting the signal by hand updates the menu's actions without opening a popup, which would
    // wait for the user.
    m_main->pmItems->aboutToShow();
    EXPECT_TRUE(m_main->Panes()->mnuMoveFavoriteUp->isVisible());
    EXPECT_TRUE(m_main->Panes()->mnuMoveFavoriteUp->isEnabled());
    m_main->Panes()->MoveFavorite(true);
    // Moving row 1 up swaps it with row 0 and leaves the others in place. The selection goes along
    // to row 0, where there is no further way up.
    EXPECT_EQ(Titles(), (QStringList{before[1], before[0], before[2], before[3]}));
    EXPECT_EQ(m_list->currentIndex().row(), 0);
    m_main->pmItems->aboutToShow();
    EXPECT_FALSE(m_main->Panes()->mnuMoveFavoriteUp->isEnabled());
    EXPECT_TRUE(m_main->Panes()->mnuMoveFavoriteDown->isEnabled());
    EXPECT_EQ(m_main->Panes()->mnuFavorite->text(), "Unmark as Favorite");
    // A sorted list has no moves.
    m_main->Panes()->ColumnClicked(0);
    m_main->pmItems->aboutToShow();
    EXPECT_FALSE(m_main->Panes()->mnuMoveFavoriteUp->isVisible());
}

TEST_P(PaneDetails, StrengthFilterShowsOnWeakPasswordsAndRefillsAfterItRests)
{
    ShowCategory(m_main->Categories().GetLogins());
    EXPECT_TRUE(m_main->pnlPasswordStrength->isHidden());
    ShowCategory(m_main->Categories().GetWeakPasswords());
    m_main->Panes()->UpdateStrengthBar();
    ASSERT_FALSE(m_main->pnlPasswordStrength->isHidden());
    EXPECT_EQ(m_main->tbPasswordStrength->value(), 30);
    // Taken as a baseline, since the number of weak logins depends on the fixture vault.
    const int weakAt30 = int(Titles().size());
    m_main->tbPasswordStrength->setValue(100);
    // Moving the slider does not store the value yet; that happens together with the refill, once
    // the slider has rested.
    EXPECT_EQ(ReadSettingInteger(siWeakPasswordStrength), 30);
    QTest::qWait(700);
    EXPECT_EQ(ReadSettingInteger(siWeakPasswordStrength), 100);
    // A higher limit counts more passwords as weak. The fixture must hold at least one login that
    // passes at 30 but not at 100.
    EXPECT_GT(Titles().size(), weakAt30);
    // The button sets the slider back to 30 and goes through the same delay, so the same rows must
    // return.
    m_main->btnPasswordStrength->click();
    QTest::qWait(700);
    EXPECT_EQ(ReadSettingInteger(siWeakPasswordStrength), 30);
    EXPECT_EQ(Titles().size(), weakAt30);
}

TEST_P(PaneDetails, PopupRulesAndTheLockedSelection)
{
    ShowCategory(m_main->Categories().GetLogins());
    SelectRow(0);
    m_main->Panes()->SelectedItem()->SetURLs(true,
                                             QStringLiteral("https://bank.example/\nhttps://pay.example/"));
    m_main->pmItems->aboutToShow();
    // Two URLs (where the format keeps more than one): "Open" becomes a menu of them.
    const bool many = m_main->Panes()->SelectedItem()->GetURLs().split('\n', Qt::SkipEmptyParts).size() > 1;
    // Read back from the item: the format with kind LmVaultFormatKind keeps both addresses, the
    // other one only one. All checks on the Open entries below follow from this.
    EXPECT_EQ(many, GetParam() == LmVaultFormatKind);
    EXPECT_EQ(m_main->Panes()->mnuOpen->isVisible(), !many);
    EXPECT_EQ(m_main->Panes()->mnuOpenUrls->menuAction()->isVisible(), many);
    EXPECT_EQ(m_main->Panes()->mnuOpenUrls->actions().size(), many ? 2 : 0);
    EXPECT_TRUE(m_main->Panes()->mnuEdit->isEnabled());
    // A submenu cannot be the default action, so with several addresses the popup has none.
    EXPECT_EQ(m_main->pmItems->defaultAction(), many ? nullptr : m_main->Panes()->mnuOpen);
    m_list->clearSelection();
    m_main->pmItems->aboutToShow();
    // The popup goes by the selection at once, although the detail pane keeps the item for a while
    // longer.
    EXPECT_FALSE(m_main->Panes()->mnuDelete->isEnabled());
    EXPECT_FALSE(m_main->Panes()->mnuOpen->isEnabled());

    auto* tree = m_main->findChild<QTreeView*>(QStringLiteral("tvFolders"));
    tree->setCurrentIndex(tree->model()->index(2, 0)); // Trash
    m_main->pmFolders->aboutToShow();
    EXPECT_TRUE(m_main->Panes()->mnuEmptyTrash->isVisible());
    // Trash is a fixed root: it can be emptied but not deleted. A user folder such as Home is the
    // opposite case.
    EXPECT_FALSE(m_main->Panes()->mnuDel->isEnabled());
    tree->setCurrentIndex(tree->model()->index(3, 0)); // Home
    m_main->pmFolders->aboutToShow();
    EXPECT_FALSE(m_main->Panes()->mnuEmptyTrash->isVisible());
    EXPECT_TRUE(m_main->Panes()->mnuDel->isEnabled() && m_main->Panes()->mnuRename->isEnabled());

    m_main->Vault().Lock(lcVault);
    // Written out instead of using EXPECT_THROW so that the message can be compared too. Without
    // ADD_FAILURE a missing exception would pass unnoticed.
    try {
        m_main->Panes()->SelectCategory(m_main->Categories().GetLogins());
        ADD_FAILURE() << "no exception";
    } catch (const ELockmere& e) {
        EXPECT_EQ(e.Message(), "Lockmere Vault is locked.");
    }
}

TEST_P(PaneDetails, ASizedColumnKeepsItsWidthForTheCategory)
{
    ShowCategory(m_main->Categories().GetSecureNotes());
    const int before = m_main->Categories().GetSecureNotes()->Columns()[0].Width;
    // Resizing the section raises the header's signal just as dragging its edge does, and the
    // width is written to the category at once.
    m_list->header()->resizeSection(0, 123);
    EXPECT_EQ(m_main->Categories().GetSecureNotes()->Columns()[0].Width, 123);
    ShowCategory(m_main->Categories().GetLogins());
    // Going to another category and back makes the header take its width from the stored column
    // instead of merely keeping it.
    ShowCategory(m_main->Categories().GetSecureNotes());
    EXPECT_EQ(m_list->header()->sectionSize(0), 123);
    // Had the column been 123 wide from the start, the checks above would prove nothing.
    EXPECT_NE(before, 123);
}

TEST_P(PaneDetails, FilesDroppedOnTheDetailsGoToTheFrame)
{
    ShowCategory(m_main->Categories().GetSecureNotes());
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a.txt"))});
    QMimeData text;
    text.setText(QStringLiteral("words"));
    QWidget* pane = m_main->sbItem->viewport();
    // Sends a drag-enter event straight to the viewport and tells whether it was accepted. The
    // position is in the viewport's own coordinates.
    auto enter = [&](const QMimeData& data, QPoint at) {
        QDragEnterEvent event(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(pane, &event);
        return event.isAccepted();
    };
    EXPECT_FALSE(enter(files, QPoint(20, 20))); // no item shown
    SelectRow(0);
    // Files are taken over the frame's attachment list only, never over its header.
    TTntListView* list = NoteFrame()->GetAttachmentList();
    ASSERT_NE(list, nullptr);
    // The centre of the attachment list, converted from the list's coordinates to those of the
    // viewport that receives the event.
    const QPoint overList = list->mapTo(pane, list->rect().center());
    EXPECT_TRUE(enter(files, overList));
    EXPECT_FALSE(enter(files, QPoint(20, 20)));
    // The right place is not enough: plain text without file links is turned down there too.
    EXPECT_FALSE(enter(text, overList));
}

TEST_P(PaneDetails, SearchBoxBlinksWhileItHoldsText)
{
    m_main->edtFind->setText(QStringLiteral("bo"));
    EXPECT_TRUE(m_main->tmrBlink->isActive());
    // Long enough for the blink timer to have fired and shown the frame.
    QTest::qWait(1150);
    QWidget* frame = m_main->Panes()->BlinkFrame();
    EXPECT_FALSE(frame->isHidden());
    // One pixel larger than the edit on each side: around an edit of 100 by 20 the frame measures
    // 102 by 22.
    EXPECT_EQ(frame->geometry(), m_main->edtFind->geometry().adjusted(-1, -1, 1, 1));
    m_main->edtFind->clear();
    EXPECT_FALSE(m_main->tmrBlink->isActive());
    EXPECT_TRUE(frame->isHidden());
    EXPECT_EQ(m_main->edtFind->property("tag").toInt(), 0);
}

TEST_P(PaneDetails, AlertBarPaintsTheBrandBlueForNoMatch)
{
    ShowCategory(m_main->Categories().GetLogins());
    m_main->edtFind->setText(QStringLiteral("zzzz"));
    QTest::qWait(800);
    QWidget* bar = m_main->pnlSecurityAlert;
    ASSERT_FALSE(bar->isHidden());
    QImage image(bar->size(), QImage::Format_RGB32);
    bar->render(&image);
    // Sampled one pixel in from two opposite corners, so the colour must cover the bar from end to
    // end.
    EXPECT_EQ(QColor(image.pixel(1, 1)), ToQColor(GetBrandBlueColor()));
    EXPECT_EQ(QColor(image.pixel(image.width() - 2, image.height() - 2)), ToQColor(GetBrandBlueColor()));
}

// Records which browser the panes ask to have running.
class TBrowserStarts : public TNullShellIntegration
{
  public:
    // Keeps a reference to the test's list, which must therefore outlive this object.
    explicit TBrowserStarts(QStringList& starts) : m_starts(starts) {}
    QString GetDefaultBrowserPath() override { return QStringLiteral("/usr/bin/default-browser"); }
    // Notes the path and reports success without starting a process.
    bool EnsureBrowserRunning(int, const QString& browserPath) override
    {
        m_starts << browserPath;
        return true;
    }

  private:
    QStringList& m_starts;
};

TEST_P(PaneDetails, AWebPageOpensInARunningBrowserAndOtherLinksStartNone)
{
    // Links go to a recording stand-in for xdg-open.
    const QString opener = m_dir.filePath(QStringLiteral("xdg-open"));
    QFile script(opener);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nexit 0\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", m_dir.path().toLocal8Bit() + ':' + path);
    QStringList starts;
    SetShellIntegration(std::make_unique<TBrowserStarts>(starts));
    // Its destructor undoes both global changes even when an ASSERT leaves the test early. Being
    // declared after the list, it runs first, so the recorder is removed while its list still
    // exists.
    struct TRestore
    {
        QByteArray path;
        ~TRestore()
        {
            SetShellIntegration(nullptr);
            qputenv("PATH", path);
        }
    } restore{path};

    TLmItemFactory web(&m_main->Vault(), {}, u"https://bank.example/login", u"Bank", TLmLogin::ClassKind);
    ASSERT_NE(web.Item(), nullptr);
    ASSERT_TRUE(web.Commit());
    TLmItemFactory mail(&m_main->Vault(), {}, u"mailto:someone@example.com", u"Mail", TLmLogin::ClassKind);
    ASSERT_NE(mail.Item(), nullptr);
    ASSERT_TRUE(mail.Commit());

    // An empty browser path falls back to the default browser, a given path is used as it is, and
    // the mail link asks for no browser. Three calls therefore leave two entries, in this order.
    m_main->Panes()->OpenItem(web.Item(), {}, false);
    m_main->Panes()->OpenItem(web.Item(), QStringLiteral("/opt/firefox/firefox"), false);
    m_main->Panes()->OpenItem(mail.Item(), {}, false);
    EXPECT_EQ(starts, (QStringList{QStringLiteral("/usr/bin/default-browser"),
                                   QStringLiteral("/opt/firefox/firefox")}));

    // The login's own frame starts the default browser before its web link opens.
    auto* frame = qobject_cast<TFrmLoginDetail*>(m_main->Panes()->DetailFrameFor(web.Item()));
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(frame->OnStartBrowser);
    // Calls the hook that the panes have set on the frame; it must reach the same recorder and add
    // the third entry.
    frame->OnStartBrowser();
    EXPECT_EQ(starts.size(), 3);
}

// Every test above runs once for each vault format; GetParam() returns the kind.
INSTANTIATE_TEST_SUITE_P(Formats, PaneDetails, ::testing::Values(LmVaultFormatKind, 0));

} // namespace
} // namespace lm
