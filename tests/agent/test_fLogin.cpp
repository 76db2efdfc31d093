// The agent's unlock window and its request, driven by object names on a real vault.
#include "agent/app/fLogin.h"
#include "foundation/uSettings.h"
#include "tests/vault/LmVaultUnlocked.h"
#include "ui/uEdit.h"
#include "vault/uKeychain.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>

#include <gtest/gtest.h>

namespace lm::agent {
namespace {

using test::VaultPassword;

// Tests the unlock window from the inside out: first the free helpers for caption, recent list and
// placement, then the window itself, then AgentUnlockRequest, which can ask a secure-desktop
// callback before it falls back to the window. The window reaches the rest of the program through
// the callbacks of TAgentLoginSide, which the fixture fills with recorders. Results are read from
// ModalResult() and from whether the keychain is still locked, so no test blocks in a modal loop.
TEST(AgentUnlockCaption, NamesTheLayoutOnlyWhenThereAreSeveral)
{
    EXPECT_EQ(GetUnlockCaption({1, "us"}), "Unlock Lockmere Vault");
    EXPECT_EQ(GetUnlockCaption({2, "German"}), "Unlock Lockmere Vault (German)");
}

TEST(AgentRecentVaults, OpenVaultFirstAndAmpersandsDoubled)
{
    // In the third case the empty path is dropped and "/B" counts as the open "/b", since case is
    // ignored; the open vault's spelling is kept. An empty open path adds no entry.
    struct Case
    {
        QStringList recent;
        QString open;
        QStringList expected;
    } cases[] = {
        {{"/a", "/b"}, "/b", {"/b", "/a"}},
        {{"/a", "/b"}, "/c", {"/c", "/a", "/b"}},
        {{"/a", "", "/B"}, "/b", {"/b", "/a"}},
        {{"/a"}, "", {"/a"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RecentVaultMenuPaths(c.recent, c.open), c.expected) << c.open.toStdString();
    // A single ampersand in a Qt menu text marks a shortcut letter and is not shown, so each one
    // is doubled: the two in "A&&B" become four.
    EXPECT_EQ(RecentVaultCaption("/R&D/A&&B"), "/R&&D/A&&&&B");
}

TEST(AgentUnlockPlacement, ClampedAtTheRightAndBottomEdges)
{
    const QRect bounds(0, 0, 1000, 700);
    const QSize size(417, 161);
    EXPECT_EQ(TFrmLogin::Placement(size, {100, 100}, bounds), QPoint(100, 100));
    // The left edge may be at most 1000 - 417 = 583 and the top at most 700 - 161 = 539. Each axis
    // is clamped separately, so the 100 stays as it is.
    EXPECT_EQ(TFrmLogin::Placement(size, {900, 100}, bounds), QPoint(583, 100));
    EXPECT_EQ(TFrmLogin::Placement(size, {100, 650}, bounds), QPoint(100, 539));
    EXPECT_EQ(TFrmLogin::Placement(size, {990, 690}, bounds), QPoint(583, 539));
}

// Opens the base fixture's vault folder in a second keychain that starts out locked. The callbacks
// write into the members below, which each test reads afterwards.
class AgentUnlockWindow : public test::LmVaultUnlocked
{
  protected:
    void SetUp() override
    {
        test::LmVaultUnlocked::SetUp();
        m_keychain.Open(m_folder);
        ASSERT_TRUE(m_keychain.IsLocked());
        m_side.askRetry = [this](QWidget* parent, const QString& caption, const QString&) {
            ++m_boxes;
            m_boxCaption = caption;
            // The window stays while its own box is open, even when it loses the focus.
            if (auto* form = qobject_cast<TFrmLogin*>(parent))
                m_countInBox = form->DialogCount();
            return m_retry;
        };
        m_side.showError = [this](QWidget*, const QString&, const QString& text) { m_errors << text; };
        // Looks at m_recent when called, so a test sets the list before the menu is built and
        // needs no new callback.
        m_side.loadRecentVaults = [this] { return m_recent; };
        m_side.removeRecentVault = [this](const QString& path) { m_removed << path; };
        m_side.hasOtherRecentVaults = [](const QString&) { return false; };
        m_side.tellMainProgram = [this](const QString& path) { m_told << path; };
        // One layout keeps the caption plain; with two or more the layout's name would be
        // appended.
        m_side.keyboardLayouts = [] { return TKeyboardLayouts{1, "us"}; };
    }

    void Type(TFrmLogin& form, const QString& text)
    {
        form.findChild<TTntEdit*>("edtPassword")->WriteText(text);
    }

    TKeychain m_keychain;
    TAgentLoginSide m_side;
    QStringList m_recent, m_removed, m_told, m_errors;
    int m_boxes = 0;
    int m_countInBox = 0;
    bool m_retry = true;
    QString m_boxCaption;
};

TEST_F(AgentUnlockWindow, WrongPasswordAsksRetryAndStays)
{
    TFrmLogin form({10, 10}, m_keychain, m_side);
    EXPECT_EQ(form.windowTitle(), "Unlock Lockmere Vault");
    Type(form, "wrong");
    form.findChild<QPushButton*>("btnUnlock")->click();
    EXPECT_EQ(m_boxes, 1);
    EXPECT_EQ(m_countInBox, 1);
    EXPECT_EQ(m_boxCaption, "Unable to unlock Lockmere Vault");
    // mrNone means the window has not finished: Retry keeps it open with an emptied field.
    EXPECT_EQ(form.ModalResult(), mrNone);
    EXPECT_TRUE(form.findChild<TTntEdit*>("edtPassword")->ReadText().isEmpty());
    EXPECT_TRUE(m_keychain.IsLocked());

    // From here the box answers no, and the same mistake ends the window with mrCancel.
    m_retry = false;
    Type(form, "still wrong");
    form.btnUnlockClick();
    EXPECT_EQ(form.ModalResult(), mrCancel);
}

TEST_F(AgentUnlockWindow, RightPasswordAnswersOk)
{
    TFrmLogin form({10, 10}, m_keychain, m_side);
    Type(form, "correct horse");
    form.findChild<QPushButton*>("btnUnlock")->click();
    EXPECT_EQ(m_boxes, 0);
    EXPECT_EQ(form.ModalResult(), mrOk);
    EXPECT_FALSE(m_keychain.IsLocked());
    // The typed password is cleared after success too, not just after a mistake.
    EXPECT_TRUE(form.findChild<TTntEdit*>("edtPassword")->ReadText().isEmpty());
}

TEST_F(AgentUnlockWindow, RecentMenuListsTheOpenVaultFirstAndChecked)
{
    // The open vault is listed second here, so finding it first in the menu shows that the menu
    // reorders the list.
    m_recent = {"/x/Other & More.lmvault", m_folder};
    TFrmLogin form({10, 10}, m_keychain, m_side);
    form.btnMRUClick();
    const QList<QAction*> items = form.RecentMenu()->actions();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0]->text(), m_folder);
    EXPECT_TRUE(items[0]->isChecked());
    EXPECT_EQ(items[1]->text(), "/x/Other && More.lmvault");
    EXPECT_FALSE(items[1]->isChecked());
    // A recent vault that is gone is reported and dropped; the open vault stays.
    items[1]->trigger();
    EXPECT_EQ(m_errors.size(), 1);
    // The removed path has its single ampersand back, although the menu text carries two: the list
    // must be changed by path, not by caption.
    EXPECT_EQ(m_removed, QStringList{"/x/Other & More.lmvault"});
    EXPECT_EQ(m_keychain.Path(), m_folder);
    EXPECT_TRUE(m_told.isEmpty());
}

TEST_F(AgentUnlockWindow, SwitchToAnotherRecentVaultTellsTheMainProgram)
{
    QTemporaryDir other;
    const QString second = test::NewLmVaultFolder(other.path(), "Second.lmvault");
    {
        // Writes a second real vault with the same password; the format object is gone before the
        // window opens that folder.
        TKeychainFormat4 format(m_vault.get());
        format.CreateVault(second, VaultPassword());
    }
    m_recent = {second};
    TFrmLogin form({10, 10}, m_keychain, m_side);
    // The handler is given the menu caption and has to find the path that belongs to it.
    form.RecentVaultClick(RecentVaultCaption(second));
    EXPECT_EQ(m_keychain.Path(), second);
    // Switching opens the other vault but does not unlock it. The new path is also told to the
    // main program and stored as the location setting.
    EXPECT_TRUE(m_keychain.IsLocked());
    EXPECT_EQ(m_told, QStringList{second});
    EXPECT_EQ(ReadSettingString(siLocation, false, false), second);
}

TEST_F(AgentUnlockWindow, DeactivationClosesUnlessItsBoxIsOpen)
{
    TFrmLogin form({10, 10}, m_keychain, m_side);
    form.show();
    QApplication::setActiveWindow(&form);
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    // Sending the event directly runs the handler at once, whether or not the window system
    // reports the change of focus itself.
    QEvent change(QEvent::ActivationChange);
    QApplication::sendEvent(&form, &change);
    EXPECT_EQ(form.ModalResult(), mrCancel);
}

TEST_F(AgentUnlockWindow, RequestFollowsTheSecureDesktopResult)
{
    // -1: the login program cannot be used, so the window opens; 0: cancelled, nothing opens;
    // a password: it unlocks without the window.
    struct Case
    {
        int result;
        const char* password;
        bool windowOpened;
        bool unlocked;
    } cases[] = {{-1, "", true, false}, {0, "", false, false}, {1, "correct horse", false, true}};
    for (const Case& c : cases) {
        // The third case unlocks the keychain, so every round locks it first and none depends on
        // its place in the table.
        m_keychain.Lock(0);
        bool windowOpened = false;
        TAgentUnlockSide side;
        side.login = m_side;
        side.secureDesktopWanted = [] { return true; };
        side.secureDesktopLogin = [&](quintptr, const QString& prompt, ISecureStringW& password) {
            EXPECT_EQ(prompt, "Your Test Vault is Locked");
            // A password is handed over only with a positive result; for 0 and -1 the parameter
            // stays as it was.
            if (c.result > 0)
                password = NewSecureStringW(QString::fromLatin1(c.password));
            return c.result;
        };
        side.runWindow = [&](TKeychain&, QPoint) {
            windowOpened = true;
            return false;
        };
        EXPECT_EQ(AgentUnlockRequest(m_keychain, 0, {}, side), c.unlocked) << c.result;
        EXPECT_EQ(windowOpened, c.windowOpened) << c.result;
        EXPECT_EQ(!m_keychain.IsLocked(), c.unlocked) << c.result;
    }
}

TEST_F(AgentUnlockWindow, SecureDesktopWrongPasswordRetriesThenCancels)
{
    int asked = 0;
    TAgentUnlockSide side;
    side.login = m_side;
    side.secureDesktopWanted = [] { return true; };
    side.secureDesktopLogin = [&](quintptr, const QString&, ISecureStringW& password) {
        // The first request yields the wrong password and later ones the right one. As m_retry is
        // true, the box leads to a second request, giving two requests and one box.
        password = NewSecureStringW(QString(++asked == 1 ? "wrong" : "correct horse"));
        return 1;
    };
    side.runWindow = [](TKeychain&, QPoint) { return false; };
    EXPECT_TRUE(AgentUnlockRequest(m_keychain, 0, {}, side));
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(m_boxes, 1);

    // The first half left the vault unlocked, so it is locked again before the refusal to retry is
    // tried.
    m_keychain.Lock(0);
    asked = 0;
    m_retry = false;
    side.secureDesktopLogin = [&](quintptr, const QString&, ISecureStringW& password) {
        ++asked;
        password = NewSecureStringW(QString("wrong"));
        return 1;
    };
    EXPECT_FALSE(AgentUnlockRequest(m_keychain, 0, {}, side));
    // One request and no more: answering no to the box ends the loop, and the window is not
    // needed.
    EXPECT_EQ(asked, 1);
}

TEST_F(AgentUnlockWindow, UnusableFolderShowsItsStatusAndNoWindow)
{
    // This keychain was not opened on any folder, so there is nothing a password could unlock.
    TKeychain missing;
    bool windowOpened = false;
    TAgentUnlockSide side;
    side.login = m_side;
    // Sets the flag and answers true, so opening the window by mistake would show in both checks
    // below.
    side.runWindow = [&](TKeychain&, QPoint) { return windowOpened = true; };
    EXPECT_FALSE(AgentUnlockRequest(missing, 0, {}, side));
    EXPECT_FALSE(windowOpened);
    EXPECT_EQ(m_errors.size(), 1);
}

} // namespace
} // namespace lm::agent
