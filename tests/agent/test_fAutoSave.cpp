// The save windows by their controls: folder type-ahead, "Replace password only", a login
// removed while the window was open, "Never for this Site", and the modal sections.
#include "agent/app/fAutoSave1.h"
#include "agent/app/fAutoSave2.h"
#include "agent/app/fAutoSave3.h"
#include "agent/app/uComboBoxEx.h"

#include "foundation/uJSONParser.h"
#include "foundation/uSettings.h"
#include "platform/win/WinRegistry.h"
#include "tests/agent/PopupTestVault.h"
#include "tests/support/ReadOnlyFolder.h"
#include "vault/uItems.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

#include <functional>

#include <unistd.h>

namespace lm::test {
namespace {

// Drives the save windows on a real test vault, once for each value of the suite's parameter. The
// callbacks from Services() stand in for the surrounding program: they count modal sections and
// auto-lock holds, record message boxes and answer them at once, so nothing waits for a user. The
// windows delete themselves when done, so tests hold them in a QPointer, flush the deferred
// deletions and then expect the pointer to be null. What was saved is read back from the vault,
// not from the window.
class AutoSaveWindows : public PopupVault
{
  protected:
    // The callbacks capture the fixture, so a window built with them must be gone before the
    // fixture is.
    TAutoSaveServices Services()
    {
        TAutoSaveServices services;
        services.beginModal = [this] { ++m_begins; };
        services.endModal = [this] { ++m_ends; };
        services.suspendAutoLock = [this] { ++m_suspended; };
        services.resumeAutoLock = [this] { --m_suspended; };
        services.notices = {[] {}, [](const QByteArray&) {}};
        // Reads m_answer at the moment of the call, so a test can change the answer after its
        // window has been built.
        services.messageBox = [this](QWidget*, QMessageBox::Icon, const QString& caption, const QString& text,
                                     QMessageBox::StandardButtons) {
            m_boxes << caption + ": " + text;
            return m_answer;
        };
        return services;
    }

    // The parsed object is released when this function returns, so the window must take what it
    // needs from the raw pointer inside its constructor.
    QPointer<TFrmAutoSave2> NewSave2(const QByteArray& secure = kSecure)
    {
        const auto contents = ParseJSONObject(secure);
        return new TFrmAutoSave2(0, contents.get(), "shop.example.com", "https://shop.example.com/login",
                                 &Vault(), Services());
    }

    // One login form with a user name, the old password marked by its designation, and a second
    // password field without one. The values Old-1 and New-2 come back in the tests below.
    static constexpr const char* kSecure =
        R"({"fields":[{"designation":"username","name":"u","value":"ann"},)"
        R"({"designation":"password","name":"p","type":"P","value":"Old-1"},)"
        R"({"name":"new","type":"P","value":"New-2"}]})";
    int m_begins = 0;
    int m_ends = 0;
    // A balance, unlike the two running totals above: 1 while a shown window holds off the
    // auto-lock, 0 once it has let go.
    int m_suspended = 0;
    QStringList m_boxes;
    QMessageBox::StandardButton m_answer = QMessageBox::Ok;
};

TEST_P(AutoSaveWindows, FolderTypeAheadWithinTheTimeOut)
{
    for (const char* title : {"Work", "alpha", "World", "wood"})
        AddFolder(title);
    QPointer<TFrmAutoSave2> form = NewSave2();
    auto* folders = form->findChild<QComboBox*>("cboFolders");
    ASSERT_TRUE(folders);
    // Four folders and the fixed entry "Unassigned" at index 0. The rest sort without regard to
    // case: alpha, wood, Work, World.
    ASSERT_EQ(folders->count(), 5);
    EXPECT_EQ(folders->itemText(0), "Unassigned");
    EXPECT_EQ(folders->itemText(1), "alpha");
    EXPECT_EQ(folders->itemText(2), "wood");
    auto* ahead = folders->findChild<TComboBoxEx*>();
    ASSERT_TRUE(ahead);
    ahead->DropDownWhileTyping = false;
    qint64 now = 1000;
    // The type-ahead reads this clock instead of the real one, so the pauses between keys are
    // exact and the test does not sleep.
    ahead->Now = [&] { return now; };
    QTest::keyClick(folders, Qt::Key_W);
    // Steps of 100 stay within the time-out, so the letters add up to one search; the step of 600
    // further down exceeds it.
    now += 100;
    QTest::keyClick(folders, Qt::Key_O);
    // "wo" fits wood, Work and World, and the first in list order wins. With "r" added, wood drops
    // out and Work comes before World.
    EXPECT_EQ(folders->currentText(), "wood");
    now += 100;
    QTest::keyClick(folders, Qt::Key_R);
    EXPECT_EQ(folders->currentText(), "Work");
    now += 100;
    QTest::keyClick(folders, Qt::Key_Backspace);
    // Backspace shortens the search text from "wor" to "wo" instead of ending the search.
    EXPECT_EQ(ahead->SearchText(), "wo");
    // A pause starts a new search.
    now += 600;
    QTest::keyClick(folders, Qt::Key_A);
    EXPECT_EQ(folders->currentText(), "alpha");
    EXPECT_EQ(ahead->SearchText(), "a");
    delete form;
}

TEST_P(AutoSaveWindows, PasswordOnlyBoxGreysOutTagsAndFolder)
{
    AddFolder("Work");
    Add(1, "Shop", "https://shop.example.com/", 0, LoginJson("ann", "Old-1"), 200, {}, "a\nb");
    QPointer<TFrmAutoSave2> form = NewSave2();
    const int plainHeight = form->height();
    const QPoint centre = form->geometry().center();
    // An odd change in height cannot be split evenly above and below, so the centre may move by
    // one pixel.
    const auto staysCentred = [&] { return (form->geometry().center() - centre).manhattanLength() <= 1; };
    // The stored login holds Old-1 and the page's last password is New-2. Once both are given, the
    // window has its extra box, already ticked.
    form->SetPassword(NewSecureStringW(u"Old-1"));
    form->SetLastPassword({"new", NewSecureStringW(u"New-2")});
    QCheckBox* box = form->PasswordOnlyBox();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->objectName(), "chkPasswordOnly");
    EXPECT_EQ(box->text(), "Replace password only (keep the other fields)");
    EXPECT_TRUE(box->isChecked());
    EXPECT_GT(form->height(), plainHeight);
    EXPECT_TRUE(staysCentred()) << "grown about its centre";
    auto* tags = form->findChild<QLineEdit*>("edtTags");
    auto* folders = form->findChild<QComboBox*>("cboFolders");
    // The tags are stored one to a line, "a\nb", and shown in the edit with a space between them.
    EXPECT_EQ(tags->text(), "a b");
    EXPECT_FALSE(tags->isEnabled());
    EXPECT_FALSE(folders->isEnabled());
    box->setChecked(false);
    EXPECT_TRUE(tags->isEnabled());
    EXPECT_TRUE(folders->isEnabled());
    // "Create new Login" removes the box and shrinks the window back.
    form->findChild<QComboBox*>("cboReplace")->setCurrentIndex(0);
    EXPECT_FALSE(form->PasswordOnlyBox());
    EXPECT_EQ(form->height(), plainHeight);
    EXPECT_TRUE(staysCentred()) << "shrunk about its centre";
    delete form;
}

TEST_P(AutoSaveWindows, LoginRemovedMeanwhileKeepsTheWindow)
{
    const QByteArray uuid = Add(1, "Shop", "https://shop.example.com/", 0, LoginJson("ann", "Old-1"));
    QPointer<TFrmAutoSave2> form = NewSave2();
    form->show();
    EXPECT_EQ(m_suspended, 1);
    // Index 0 is "Create new Login"; index 1 is the one login the vault holds for this site.
    form->findChild<QComboBox*>("cboReplace")->setCurrentIndex(1);
    {
        // Trashes the login through an object of its own, behind the window's back: its list was
        // filled earlier and still offers the entry.
        TLmLogin login(&Vault(), uuid);
        TLmOverview overview;
        ASSERT_TRUE(Vault().FindOverviewByUuid(uuid, overview, lmLive));
        login.SetOverview(overview, false);
        login.SetTrashed(true);
    }
    QTest::mouseClick(form->findChild<QPushButton*>("btnSave"), Qt::LeftButton);
    ASSERT_EQ(m_boxes.size(), 1);
    EXPECT_EQ(m_boxes[0], "Login not found: Cannot Replace Shop. Login not found.");
    // The QPointer is tested first, because a window that had wrongly deleted itself would leave
    // nothing to ask for its visibility.
    EXPECT_TRUE(form && form->isVisible());
    EXPECT_EQ(m_begins, 1);
    // Equal counts show that the modal section opened for the message box was closed again,
    // although the save failed.
    EXPECT_EQ(m_ends, 1);
    form->close();
    EXPECT_EQ(m_suspended, 0);
    // Closing merely posts the deletion. No event loop is running here to carry it out, so the
    // posted event is delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(form);
}

TEST_P(AutoSaveWindows, NeverForThisSiteAddsTheDomainOnce)
{
    SaveIgnoreList({"other.org"});
    // The second round meets a list that already holds the domain and must leave it unchanged.
    // Note that example.com is stored, not the host shop.example.com.
    for (int i = 0; i < 2; ++i) {
        QPointer<TFrmAutoSave2> form = NewSave2();
        QTest::mouseClick(form->findChild<QPushButton*>("btnIgnore"), Qt::LeftButton);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(form);
    }
    EXPECT_EQ(LoadIgnoreList(), (QStringList{"other.org", "example.com"}));
    // The hive itself, read by the sqlite3 shell: one value under an "Ignore" key.
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
        GTEST_SKIP() << "sqlite3 missing";
    // Asks a separate process, so the answer comes from the file on disk and not from anything
    // this process holds in memory.
    QProcess shell;
    shell.start(QStringLiteral("sqlite3"),
                {RegistryHivePath(HKEY_CURRENT_USER),
                 QStringLiteral(
                     "SELECT count(*) FROM vals JOIN keys ON vals.key = keys.id WHERE keys.name = 'Ignore' "
                     "AND vals.name = 'example.com';")});
    ASSERT_TRUE(shell.waitForFinished(30000));
    EXPECT_EQ(shell.readAllStandardOutput().trimmed(), "1");
}

TEST_P(AutoSaveWindows, Save1UnlocksOrOffersRetry)
{
    // With a locked vault the window turns into an unlock form: edtTitle takes the master
    // password, hidden, and btnSave reads "Unlock".
    Vault().Lock(0);
    TFrmAutoSave1 form(0, nullptr, "shop.example.com", "https://shop.example.com/", &m_vault, Services());
    auto* edit = form.findChild<QLineEdit*>("edtTitle");
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    EXPECT_EQ(form.findChild<QPushButton*>("btnSave")->text(), "Unlock");
    edit->setText("wrong");
    m_answer = QMessageBox::Retry;
    // A wrong password shows one box and empties the field even when the answer is Retry; the
    // second call below therefore needs the text set again.
    EXPECT_FALSE(form.UnlockVault());
    EXPECT_EQ(m_boxes.size(), 1);
    EXPECT_TRUE(edit->text().isEmpty());
    edit->setText(VaultPassword()->Text());
    EXPECT_TRUE(form.UnlockVault());
    EXPECT_EQ(form.ModalResult(), mrOk);
    EXPECT_FALSE(m_vault.IsLocked());
    EXPECT_TRUE(edit->text().isEmpty());
}

TEST_P(AutoSaveWindows, Save1MenuForgetsAPathThatIsNoVault)
{
    QTemporaryDir notVault;
    // The path that is no vault comes first in the saved list, yet the menu puts the open vault at
    // index 0, so index 1 is the bad path.
    SaveRecentVaults({notVault.path(), m_folder});
    TFrmAutoSave1 form(0, nullptr, "t", "https://shop.example.com/", &Vault(), Services());
    form.FillMRU();
    const QList<QAction*> actions = form.MRUMenu()->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_TRUE(actions[0]->isChecked());
    EXPECT_FALSE(actions[1]->isChecked());
    actions[1]->trigger();
    ASSERT_EQ(m_boxes.size(), 1);
    EXPECT_TRUE(m_boxes[0].startsWith("Lockmere has encountered a problem."));
    // The failed switch drops the path from the saved list and leaves the open vault where it was.
    EXPECT_FALSE(LoadRecentVaults().contains(notVault.path()));
    EXPECT_EQ(m_vault.Path(), m_folder);
}

TEST_P(AutoSaveWindows, Save3UpdatesTheChosenLogin)
{
    const QByteArray uuid = Add(1, "Shop", "https://shop.example.com/", 0, LoginJson("ann", "Secret"));
    QPointer<TFrmAutoSave3> form =
        new TFrmAutoSave3(0, "shop.example.com", "https://shop.example.com/", &Vault(), Services());
    form->SelectLoginByPassword(NewSecureStringW(u"Secret"));
    // Old and new password differ in case alone, so a comparison that ignored case would take the
    // update for no change.
    form->SetNewPassword(NewSecureStringW(u"SECRET"));
    EXPECT_EQ(form->findChild<QComboBox*>("cboReplace")->currentText(), "Shop");
    EXPECT_TRUE(form->Update());
    TLmOverview overview;
    ASSERT_TRUE(Vault().FindOverviewByUuid(uuid, overview, lmLive));
    TLmLogin login(&Vault(), uuid);
    login.SetOverview(overview, false);
    EXPECT_EQ(login.GetPassword()->Text(), "SECRET");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(form);
}

// Save and Update into a vault that cannot be written: the reason shows in the window, which
// keeps what was typed and offers the password; once the folder is writable the same button saves.
TEST_P(AutoSaveWindows, AWriteTheVaultRefusesIsToldAndTriedAgain)
{
    // Permission bits do not stop root from writing, so the refusal this test needs would not
    // happen.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    const QByteArray uuid = Add(1, "Shop", "https://shop.example.com/", 0, LoginJson("ann", "secret-1"));
    QStringList copied;
    // Adds a copy callback that records in the local list copied. The list is captured by
    // reference and is declared before the loop, so it outlives the windows.
    const auto services = [&] {
        TAutoSaveServices s = Services();
        s.copyPassword = [&](const ISecureStringW& password) { copied << password->View().toString(); };
        return s;
    };
    // Each case opens its window ready to save and names the password its copy button must give:
    // the one set by SetPassword for a new login, the new one for an update.
    const struct
    {
        const char* name;
        std::function<TFrmAutoSaveBase*()> open;
        const char* copy;
    } cases[] = {
        {"save",
         [&]() -> TFrmAutoSaveBase* {
             const auto contents = ParseJSONObject(kSecure);
             auto* form = new TFrmAutoSave2(0, contents.get(), "shop.example.com",
                                            "https://shop.example.com/login", &Vault(), services());
             form->SetPassword(NewSecureStringW(u"Old-1"));
             form->findChild<QLineEdit*>("edtTitle")->setText("Typed title");
             return form;
         },
         "Old-1"},
        {"update",
         [&]() -> TFrmAutoSaveBase* {
             auto* form =
                 new TFrmAutoSave3(0, "shop.example.com", "https://shop.example.com/", &Vault(), services());
             form->SelectLoginByPassword(NewSecureStringW(u"secret-1"));
             form->SetNewPassword(NewSecureStringW(u"New-Pw-9"));
             return form;
         },
         "New-Pw-9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QPointer<TFrmAutoSaveBase> form = c.open();
        // The window has to be shown first: isVisible() on a control is false as long as its
        // window is hidden, and the checks below would then say nothing.
        form->show();
        const int height = form->height();
        auto* error = form->findChild<QLabel*>("lblSaveError");
        auto* copy = form->findChild<QPushButton*>("btnCopyPassword");
        ASSERT_TRUE(error && copy);
        EXPECT_FALSE(error->isVisible());
        {
            // The guard lives for this block alone, so the folder can be written again before the
            // second click.
            TReadOnlyFolder readOnly(m_folder);
            QTest::mouseClick(form->findChild<QPushButton*>("btnSave"), Qt::LeftButton);
        }
        ASSERT_TRUE(form && form->isVisible()) << "the window went";
        EXPECT_TRUE(error->isVisible());
        EXPECT_TRUE(error->text().contains("could not be written: Permission denied"))
            << error->text().toStdString();
        // The window grows to make room for the error line, instead of covering other controls
        // with it.
        EXPECT_GT(form->height(), height);
        EXPECT_EQ(m_begins, m_ends) << "a modal section stayed open";
        // The title edit is looked up in both windows but compared only where it is visible, that
        // is, where a title was typed.
        if (auto* title = form->findChild<QLineEdit*>("edtTitle"); title->isVisible()) {
            EXPECT_EQ(title->text(), "Typed title");
        }
        ASSERT_TRUE(copy->isVisible());
        QTest::mouseClick(copy, Qt::LeftButton);
        // Exactly one copy is expected; the list is then emptied so that the next case starts from
        // nothing.
        EXPECT_EQ(copied, QStringList{c.copy});
        copied.clear();

        // No field is filled in again before this click, so the save succeeds with what the window
        // kept through the refusal.
        QTest::mouseClick(form->findChild<QPushButton*>("btnSave"), Qt::LeftButton);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(form) << "the window stayed after the second try";
    }
    // Two titles after four clicks: the refused attempts left no half-made or doubled login
    // behind. The list is sorted because the vault's own order is not what is tested.
    TLmOverviews logins;
    Vault().GetOverviewsByTypes(KindBit(1), true, logins);
    QStringList titles;
    for (const TLmOverview& login : logins)
        titles << login.Title;
    titles.sort();
    EXPECT_EQ(titles, (QStringList{"Shop", "Typed title"}));
    TLmOverview overview;
    ASSERT_TRUE(Vault().FindOverviewByUuid(uuid, overview, lmLive));
    TLmLogin login(&Vault(), uuid);
    login.SetOverview(overview, false);
    EXPECT_EQ(login.GetPassword()->Text(), "New-Pw-9");
}

// Bool() runs every test above twice, with false and with true as the vault format, and FormatName
// makes the readable suffix.
INSTANTIATE_TEST_SUITE_P(Formats, AutoSaveWindows, ::testing::Bool(), FormatName);

} // namespace
} // namespace lm::test
