// The agent window's tray menu, balloon click, recent vaults, last generated password, the
// hand-over wait and application logins, on a real vault with the other programs as fakes.
#include "agent/program/fMain.h"
#include "agent/program/uTrayIcon.h"
#include "agent/program/uTrayMenu.h"
#include "foundation/uSettings.h"
#include "foundation/uTranslate.h"
#include "platform/win/WinTextPassing.h"
#include "shell/uMainRules.h"
#include "tests/vault/LmVaultUnlocked.h"
#include "ui/uClipboard.h"
#include "ui/uForm.h"
#include "vault/uKeychain.h"
#include "vault/uVaultFolder.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace lm {
namespace {

// Drives one TFrmLmAgent through its public calls and messages and checks what reaches the
// outside. Calls that would leave the agent go to lambdas in m_side, which read flags such as
// m_mainRunning and count or record into members of the fixture. The form is built at the first
// call of Form(), so a test changes settings and m_side before that and flips the flags at any
// time. Vault items are written by the fixture's helpers and read back through the form's own
// vault, which starts locked and asks for its password through a fake unlock request.
class TRecordingLinks final : public IBrowserLinks
{
  public:
    bool ShowIEPopup(TXWindow, quint8, QPoint, bool) override { return false; }
    bool ShowPipePopup(TXWindow, quint8, QPoint) override { return false; }
    bool ShowWebSocketPopup(TXWindow, quint8, QPoint) override { return false; }
    bool ShowPipePopupOfKind(quint8, TXWindow, quint8, QPoint) override { return false; }
    bool ShowWebSocketPopupOfKind(quint8, TXWindow, quint8, QPoint) override { return false; }
    // Keeps the uuid, so a test can tell which item was reported and how often.
    bool ReportItem(const QByteArray& uuid) override
    {
        reported << uuid;
        return true;
    }
    QList<QByteArray> reported;
};

// One call of the fake auto-type: where it would have typed and what. The two bool arguments of
// that call are not kept.
struct TTyped
{
    TXWindow window = 0;
    QString userName;
    QString password;
};

class AgentTray : public test::LmVaultUnlocked
{
  protected:
    void SetUp() override
    {
        test::LmVaultUnlocked::SetUp();
        WriteSettingString(siLocation, m_folder);
        WriteSettingBool(siAgentActive, true);
        WriteSettingBool(siAutoBackup, false);
        WriteSettingBool(siAutoUpdate, false);
        WriteSettingBool(siTrayIcon, true);
        WriteSettingBool(siMultipleURLs, false);
        // The lambdas read the members at each call, so a test can start or stop the main program
        // after the form exists. The handle 9 belongs to no real window; it merely differs from
        // null.
        m_side.findMainWindow = [this] { return m_mainRunning ? HWND(9) : HWND{}; };
        m_side.isOwnProgram = [](DWORD) { return false; };
        m_side.isBackupDue = [] { return false; };
        m_side.startAgent4 = false;
        m_side.watchLogind = false;
        m_side.globalShortcut = false;
        m_side.environment.cmdLine = TLmCmdLine({"TervaLmAgent"});
        m_side.links = m_links;
        m_side.isMain5Running = [this] { return m_main5Running; };
        m_side.isMain5Serving = [this] { return m_main5Serving; };
        m_side.stopMain5Serving = [this] { ++m_stops; };
        m_side.startMain5Serving = [this] { ++m_starts; };
        m_side.openMainProgram = [this] { ++m_opened; };
        m_side.ctrlDown = [this] { return m_ctrl; };
        // Every window, whatever its id, is a visible one of class Abc and browser kind 0. The
        // application login tests rest on this: a login whose location is Abc belongs to window 77
        // there.
        m_side.windows = {.className = [](TXWindow) { return QStringLiteral("Abc"); },
                          .isVisible = [](TXWindow) { return true; },
                          .browserKind = [](TXWindow) { return quint8(0); }};
        m_side.autoTypeCredentials = [this](TXWindow window, QStringView user, QStringView password, bool,
                                            bool) {
            // The views do not own their characters, so the text is copied for checks made after
            // the call.
            m_typed.push_back({window, user.toString(), password.toString()});
            return true;
        };
        m_side.copiedNotice = [this](QPoint) { ++m_notices; };
    }
    void TearDown() override
    {
        // The form goes first, while the setting still names the test's vault and the members its
        // lambdas capture are alive.
        m_form.reset();
        ResetSetting(siLocation);
    }
    TFrmLmAgent& Form()
    {
        if (!m_form) {
            // Built on demand and kept for the whole test, so all calls in one test work on the
            // same form and vault.
            m_form = std::make_unique<TFrmLmAgent>(m_side);
            // The unlock window stands for the password the user gives.
            Vault().SetOnUnlockRequest([this](TKeychain& vault, quintptr, QPoint, bool& ok) {
                // Counts the request even when it is refused. With m_answer false the vault is not
                // touched and ok becomes false, as if the user had cancelled.
                ++m_asked;
                ok = m_answer && vault.Unlock(test::VaultPassword());
            });
        }
        return *m_form;
    }
    // Needs a form already built, because it goes to m_form directly. Tests that start with the
    // vault therefore write (Form(), Vault()), where the comma makes Form() run first.
    TKeychain& Vault() { return *m_form->GetVault(false); }
    QAction* Item(const char* name) { return Form().PopupMenu()->findChild<QAction*>(QLatin1String(name)); }
    QByteArray Login(const QString& location, const char* user, const char* password, const QString& title)
    {
        // The JSON is joined from plain text without escaping, so user and password must hold no
        // quote or backslash. For alice the first field ends in "value":"alice".
        const QByteArray details =
            QByteArray(R"({"fields":[{"designation":"username","name":"u","type":"T","value":")") + user +
            R"("},{"designation":"password","name":"p","type":"P","value":")" + password + R"("}]})";
        return NewItem(1, details, 'A', title, location);
    }
    LRESULT Send(UINT msg, WPARAM wParam, LPARAM lParam)
    {
        // Calls the window procedure directly, so the message has been handled by the time Send
        // returns.
        TMessage message{.Msg = msg, .WParam = wParam, .LParam = lParam, .SenderPid = 1, .Sent = true};
        Form().WndProc(message);
        return message.Result;
    }

    // Shared with the form's side, so the test can still read what was reported through it.
    std::shared_ptr<TRecordingLinks> m_links = std::make_shared<TRecordingLinks>();
    TAgentMainSide m_side;
    std::unique_ptr<TFrmLmAgent> m_form;
    bool m_mainRunning = false;
    bool m_main5Running = false;
    bool m_main5Serving = false;
    bool m_ctrl = false;
    bool m_answer = true;
    int m_stops = 0, m_starts = 0, m_opened = 0, m_asked = 0, m_notices = 0;
    std::vector<TTyped> m_typed;
};

TEST_F(AgentTray, PopupMenuBySettingAndOtherProgram)
{
    struct Case
    {
        bool active, main5, unlocked;
        bool enableVisible;
        const char* enable;
        const char* lock;
    } cases[] = {
        {false, false, false, true, "Enable browser extensions", "Unlock"},
        {true, false, false, false, nullptr, "Unlock"},
        {true, true, true, true, "Enable Lockmere for Cohorts", "Lock"},
    };
    // The rows share one form, and nothing locks the vault again, so the unlocked row has to stay
    // last.
    for (const Case& c : cases) {
        WriteSettingBool(siAgentActive, c.active);
        m_main5Running = c.main5;
        if (c.unlocked) {
            ASSERT_TRUE(Form().GetVault(false)->Unlock(test::VaultPassword()));
        }
        Form().PopupMenuPopup();
        // This is the action's own flag, so the menu need not be on the screen.
        EXPECT_EQ(Item("mnuEnable")->isVisible(), c.enableVisible);
        if (c.enable) {
            EXPECT_EQ(Item("mnuEnable")->text(), c.enable);
            EXPECT_FALSE(Item("mnuEnable")->icon().isNull());
        }
        EXPECT_EQ(Item("mnuLock")->text(), c.lock);
        EXPECT_FALSE(Item("mnuLock")->icon().isNull());
    }
}

TEST_F(AgentTray, RecentVaultItemOnlyWithAnotherVault)
{
    const QMenu* recent = Form().PopupMenu()->findChild<QMenu*>("mnuOpenKeychain");
    ASSERT_NE(recent, nullptr);
    Form().PopupMenuPopup();
    EXPECT_FALSE(recent->menuAction()->isVisible());
    QTemporaryDir other;
    // The second vault is just a path in the list; no folder is made for it, and the item appears
    // all the same.
    SaveRecentVaults({m_folder, other.path() + "/Other.lmvault"});
    Form().PopupMenuPopup();
    EXPECT_TRUE(recent->menuAction()->isVisible());
}

TEST_F(AgentTray, UnlockVaultsFourCases)
{
    struct Case
    {
        bool unlocked, mainRunning;
        // Locked with the main program running asks for the password; locked without it opens the
        // main program. Unlocked it is the other way round: a running main program is opened, and
        // without one nothing happens.
        int asked, opened;
    } cases[] = {{false, true, 1, 0}, {false, false, 0, 1}, {true, true, 0, 1}, {true, false, 0, 0}};
    for (const Case& c : cases) {
        TKeychain& vault = (Form(), Vault());
        if (c.unlocked) {
            ASSERT_TRUE(vault.Unlock(test::VaultPassword()));
        } else {
            // Needed because the first row's answered request leaves the vault unlocked.
            vault.Lock(5);
        }
        m_mainRunning = c.mainRunning;
        // Cleared after the vault is prepared, so the counts come from UnlockVault alone.
        m_asked = m_opened = 0;
        Form().UnlockVault(vault);
        EXPECT_EQ(m_asked, c.asked) << c.unlocked << c.mainRunning;
        EXPECT_EQ(m_opened, c.opened) << c.unlocked << c.mainRunning;
    }
}

TEST_F(AgentTray, SwitchToRecentVaultAnswers)
{
    TKeychain& vault = (Form(), Vault());
    // The same path answers 1 while the vault is locked and 0 once it is unlocked. The upper-case
    // path below must still count as the same vault.
    EXPECT_EQ(Form().SwitchToRecentVault(vault, vault.Path()), 1);
    ASSERT_TRUE(vault.Unlock(test::VaultPassword()));
    EXPECT_EQ(Form().SwitchToRecentVault(vault, vault.Path().toUpper()), 0);

    const QString gone = m_dir.path() + "/Gone.lmvault";
    SaveRecentVaults({gone});
    // A vault that no longer exists answers 2 and leaves the recent list, while the current vault
    // stays open and unlocked.
    EXPECT_EQ(Form().SwitchToRecentVault(vault, gone), 2);
    EXPECT_FALSE(LoadRecentVaults().contains(gone));
    EXPECT_FALSE(vault.IsLocked());

    QTemporaryDir otherDir;
    // An ampersand in the path survives the caption (the caption doubles it).
    const QString other = test::NewLmVaultFolder(otherDir.path(), "R&D.lmvault");
    // The other vault needs a real one on disk with a password before the form can switch to it.
    test::TTestKeychain owner(other);
    TKeychainFormat4(&owner).CreateVault(other, test::VaultPassword());
    // Takes the caption, not the path: R&&D.lmvault has to lead back to R&D.lmvault. The answer is
    // 1 because the new vault starts locked.
    EXPECT_EQ(Form().SwitchToRecentVault(vault, RecentVaultCaption(other)), 1);
    EXPECT_EQ(ReadSettingString(siLocation, false, false), other);
    EXPECT_EQ(vault.Path(), other);
    EXPECT_TRUE(vault.IsLocked());
}

TEST_F(AgentTray, BalloonClickReportsOnlyWithThePrompt)
{
    const auto post = [&](UINT msg, const QByteArray& text) {
        // The text travels as an atom in LParam, with its length in bytes in WParam.
        Send(msg, WPARAM(text.size()), LPARAM(StringToGlobalAtom(text)));
    };
    // The uuid is sent once, before both balloons. The first click must neither report it nor drop
    // it, since the second click reports the same one.
    post(WM_LM_REPORTITEM, "0123456789ABCDEF0123456789ABCDEF");
    post(WM_LM_ERRORBALLOON, "Nothing was filled.");
    emit Form().TrayIcon()->BalloonClicked();
    EXPECT_TRUE(m_links->reported.isEmpty());
    post(WM_LM_ERRORBALLOON,
         ("Nothing was filled. " + Translate("Click here to report this problem to us.")).toUtf8());
    emit Form().TrayIcon()->BalloonClicked();
    ASSERT_EQ(m_links->reported.size(), 1);
    EXPECT_EQ(m_links->reported.first(), "0123456789ABCDEF0123456789ABCDEF");
}

TEST_F(AgentTray, LastGeneratedPasswordGoesToTheClipboard)
{
    const auto password = [&](qint64 updated, const char* text) {
        const QByteArray uuid = test::UuidInBand('B');
        // A failed assertion here leaves the lambda only, not the test.
        ASSERT_TRUE(m_format->CreateItem(
            {.Kind = 5,
             .Uuid = uuid,
             .Created = 1,
             .Updated = updated,
             .Title = "Generated",
             .Details = NewSecureStringA(QByteArray(R"({"password":")") + text + "\"}")}));
    };
    Form().mnuLastGeneratedClick();
    EXPECT_EQ(m_notices, 0);
    // The newest by Updated, 900, is created between 500 and 700, so taking the first or the last
    // item created would give the wrong password.
    password(500, "older-one");
    password(900, "newest-one");
    password(700, "middle-one");
    m_answer = false;
    Form().mnuLastGeneratedClick();
    EXPECT_EQ(m_notices, 0) << "stays locked: nothing copied";
    m_answer = true;
    Form().mnuLastGeneratedClick();
    EXPECT_EQ(m_notices, 1);
    EXPECT_EQ(GetLmClipboard().GetText(), "newest-one");
}

TEST_F(AgentTray, EnableWaitEndsAtItsTimeOut)
{
    WriteSettingBool(siAgentActive, false);
    // The stop fake counts but leaves this flag true, so the wait cannot end early and has to run
    // into its 300 ms limit. The agent must become active even then.
    m_main5Serving = true;
    m_side.main5StopWait = std::chrono::milliseconds(300);
    QElapsedTimer clock;
    clock.start();
    Form().mnuEnableClick();
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_EQ(m_stops, 1);
    EXPECT_TRUE(ReadSettingBoolEx(siAgentActive, false));
}

TEST_F(AgentTray, OneAppLoginIsTypedOnceCtrlIsUp)
{
    Login("Abc", "alice", "pw-alice", "Alpha");
    // Abcd merely begins with the window's class and the third login is a web address, so alice
    // alone is left and no menu is needed.
    Login("Abcd", "bob", "pw-bob", "Beta");
    Login("https://example.com", "carol", "pw-carol", "Gamma");
    ASSERT_TRUE(Form().GetVault(false)->Unlock(test::VaultPassword()));
    m_ctrl = true;
    EXPECT_TRUE(Form().HandleShortcut(77, 2, {}));
    EXPECT_TRUE(Form().AppTimerActive());
    // Called by hand instead of waiting for the timer that the shortcut started.
    Form().ShowAppLogins();
    EXPECT_TRUE(m_typed.empty()) << "waits while Ctrl is held";
    m_ctrl = false;
    m_answer = true;
    Form().ShowAppLogins();
    EXPECT_FALSE(Form().AppTimerActive());
    ASSERT_EQ(m_typed.size(), 1u);
    EXPECT_EQ(m_typed[0].window, 77u);
    EXPECT_EQ(m_typed[0].userName, "alice");
    EXPECT_EQ(m_typed[0].password, "pw-alice");
}

TEST_F(AgentTray, TwoAppLoginsOpenAMenu)
{
    Login("Abc", "zed", "pw-z", "Zulu");
    // Matches class Abc although the case differs. It is created second but must come first in the
    // menu, which is sorted and, with siShowUserName on, shows user names.
    Login("abc", "amy", "pw-a", "Alpha");
    WriteSettingBool(siShowUserName, true);
    ASSERT_TRUE(Form().GetVault(false)->Unlock(test::VaultPassword()));
    EXPECT_TRUE(Form().HandleShortcut(77, 2, {}));
    Form().ShowAppLogins();
    EXPECT_TRUE(m_typed.empty());
    const QList<QAction*> items = Form().AppMenu()->actions();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0]->text(), "amy");
    EXPECT_EQ(items[1]->text(), "zed");
    Form().AppMenu()->hide();
    items[1]->trigger();
    ASSERT_EQ(m_typed.size(), 1u);
    EXPECT_EQ(m_typed[0].password, "pw-z");
}

TEST_F(AgentTray, PlainShortcutWithoutAppLoginsIsNotHandled)
{
    Login("Other", "alice", "pw", "Alpha");
    ASSERT_TRUE(Form().GetVault(false)->Unlock(test::VaultPassword()));
    // With no login for class Abc, the same shortcut value 2 that starts the timer in the tests
    // above is refused, while 3 is handled without starting it.
    EXPECT_FALSE(Form().HandleShortcut(77, 2, {}));
    EXPECT_TRUE(Form().HandleShortcut(77, 3, {}));
    EXPECT_FALSE(Form().AppTimerActive());
}

} // namespace
} // namespace lm

namespace lm {
namespace {

TEST_F(AgentTray, GeneratorClosesWhenItLosesActivation)
{
    QWidget other;
    other.setWindowTitle("other program");
    other.resize(200, 100);
    QPointer<TLmForm> seen;
    bool closesOnDeactivate = false;
    // mnuGeneratorClick returns only when the generator closes, so the checks on the open form
    // must run from a timer inside its event loop.
    QTimer::singleShot(300, [&] {
        seen = qobject_cast<TLmForm*>(QApplication::activeModalWidget());
        if (!seen)
            seen = Form().findChild<TLmForm*>("FrmGeneratePassword");
        ASSERT_TRUE(seen);
        closesOnDeactivate = seen->CloseOnDeactivate;
        const QImage shot = seen->grab().toImage();
        shot.save(QDir::current().absoluteFilePath("screenshots/agent_tray_generator.png"));
        other.show();
        QApplication::setActiveWindow(&other);
        // Still open after the test gave up: close it, so that the test ends.
        QTimer::singleShot(3000, [&] {
            if (seen && seen->isVisible())
                seen->close();
        });
    });
    QElapsedTimer clock;
    clock.start();
    Form().mnuGeneratorClick();
    EXPECT_TRUE(closesOnDeactivate);
    // The emergency close comes about 3300 ms after the start (300 + 3000), so a generator that
    // had to be closed by it still fails this limit.
    EXPECT_LT(clock.elapsed(), 2500) << "the generator stayed open after losing activation";
    TLmOverviews passwords;
    // Kind 5 is the generated password, as in the clipboard test; closing by deactivation must not
    // store one.
    Vault().GetOverviewsByTypes(KindBit(5), true, passwords);
    EXPECT_TRUE(passwords.empty());
}

TEST_F(AgentTray, MenuRenderedOffscreen)
{
    WriteSettingBool(siAgentActive, false);
    QTemporaryDir other;
    SaveRecentVaults({other.path() + "/R&D.lmvault"});
    ASSERT_TRUE(Form().GetVault(false)->Unlock(test::VaultPassword()));
    QMenu* menu = Form().PopupMenu();
    // popup returns at once, so the test has to wait until the window is exposed before it grabs
    // the picture.
    menu->popup(QPoint(20, 20));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    EXPECT_TRUE(Item("mnuEnable")->isVisible());
    // Saving an image does not create its folder.
    QDir().mkpath("screenshots");
    menu->grab().toImage().save(QDir::current().absoluteFilePath("screenshots/agent_tray_menu.png"));
    QMenu* recent = menu->findChild<QMenu*>("mnuOpenKeychain");
    recent->popup(QPoint(240, 60));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(recent));
    // One vault was saved, yet two are listed: the current vault is put first and checked.
    ASSERT_EQ(recent->actions().size(), 2);
    EXPECT_EQ(recent->actions()[0]->text(), QString(m_folder).replace("&", "&&"));
    EXPECT_TRUE(recent->actions()[0]->isChecked());
    // Qt reads a single ampersand in a menu text as a shortcut mark, so R&D has to be written
    // R&&D.
    EXPECT_EQ(recent->actions()[1]->text(), other.path() + "/R&&D.lmvault");
    recent->grab().toImage().save(QDir::current().absoluteFilePath("screenshots/agent_tray_recent.png"));
    recent->hide();
    menu->hide();
}

} // namespace
} // namespace lm
