// The main window and its unlock frame on real vaults, driven by the controls' names: unlocking
// by typing and Enter, a refused password, the vault check, opening vaults, the actions a lock
// turns off, the agent's notice, the recent vaults' keys, the secure-desktop loop, the frame's
// centring and the image tables the item model reads.
#include "foundation/uSettings.h"
#include "foundation/uShellServices.h"
#include "platform/win/WinMessages.h"
#include "shell/fLogin.h"
#include "shell/fMain.h"
#include "shell/uIntegrationApi.h"
#include "shell/uMainRules.h"
#include "tests/platform/PrivateRuntime.h"
#include "tests/shell/MainTestVault.h"
#include "ui/uEdit.h"
#include "vault/uKeychain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QResizeEvent>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace lm {
namespace {

const QString kPassword = QStringLiteral("correct horse");

// The main window with its error dialog recorded instead of shown.
class TTestMain : public TFrmLmMain
{
  public:
    QStringList Errors;

  protected:
    void ShowError(const QString& text) override { Errors << text; }
    void ShowWrongPassword(const QString& text) override { Errors << text; }
    bool AskRestart(const QString&) override { return false; }
};

// Plays the login on the secure desktop: each call hands out the next prepared answer. An empty
// answer, or a list already used up, gives null, which the unlock loop takes as a cancel. A loop
// that asks too often therefore ends, with a higher Calls to show for it.
class TFakeSecureDesktop : public ILmSecureDesktop
{
  public:
    explicit TFakeSecureDesktop(QStringList answers) : m_answers(std::move(answers)) {}
    int Calls = 0;
    ISecureStringW RunSecureDesktopLogin(const QString&) override
    {
        ++Calls;
        if (m_answers.isEmpty())
            return nullptr;
        const QString answer = m_answers.takeFirst();
        return answer.isEmpty() ? nullptr : NewSecureStringW(QStringView(answer));
    }

  private:
    QStringList m_answers;
};

// Every wiped buffer's size, and whether one was left with a non-zero byte.
struct TWipeSpy
{
    // The observer is a plain function with no object behind it, so its results are static. Only
    // one spy may live at a time, and its results must be read before the next is built, as the
    // constructor clears them.
    static inline std::vector<size_t> Sizes;
    static inline bool Dirty = false;
    static void Observe(const void* data, size_t size)
    {
        Sizes.push_back(size);
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < size; ++i)
            Dirty = Dirty || bytes[i] != 0;
    }
    TWipeSpy()
    {
        Sizes.clear();
        Dirty = false;
        SetWipeObserver(&Observe);
    }
    ~TWipeSpy() { SetWipeObserver(nullptr); }
};

// The condition is tested before the clock, so one that already holds returns at once. The wait
// runs the event loop, without which timers, animations and posted messages would stand still.
// Returns false once more than ms milliseconds have gone by.
bool WaitFor(const std::function<bool()>& condition, int ms = 3000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms)
            return false;
        QTest::qWait(10);
    }
    return true;
}

// googletest builds a new fixture for each test, so each has its own folder. The usual path is
// Vault() to make a vault, Open() to show a window on it and Type() to unlock it through the
// keyboard.
class MainWindowTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Set afresh for each test, since some tests turn the tray icon, the global unlock or the
        // generated passwords on.
        WriteSettingBool(siSounds, false);
        WriteSettingBool(siTrayIcon, false);
        WriteSettingBool(siGlobalUnlock, false);
        WriteSettingBool(siGeneratedPasswords, false);
        SaveRecentVaults({});
    }

    // Makes the vault on the first call for a name and returns the same folder afterwards, so a
    // loop can ask for it again in each pass. A folder that a test has damaged comes back as it
    // is.
    QString Vault(const QString& name)
    {
        const QString folder = m_dir.filePath(name);
        if (!QFileInfo::exists(folder)) {
            // EXPECT and not ASSERT, because a failing ASSERT returns without a value and so
            // compiles only in a void function. The same holds in Open().
            EXPECT_TRUE(test::MakeTestVault(folder, kPassword, 1));
        }
        return folder;
    }

    // The location is stored before the window is built, as the window takes its vault from that
    // setting. The caller owns the window; held as a local of the test, it is gone before m_dir
    // deletes the folder.
    std::unique_ptr<TTestMain> Open(const QString& folder)
    {
        WriteSettingString(siLocation, folder);
        auto main = std::make_unique<TTestMain>();
        main->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(main.get()));
        return main;
    }

    static void Type(TTestMain& main, const QString& password)
    {
        auto* edit = main.findChild<TTntEdit*>(QStringLiteral("edtPassword"));
        ASSERT_NE(edit, nullptr);
        edit->setFocus();
        QTest::keyClicks(edit, password);
        QTest::keyClick(edit, Qt::Key_Return);
    }

    QTemporaryDir m_dir;
};

TEST_F(MainWindowTest, TypingThePasswordAndEnterUnlocksEachFormat)
{
    for (const char* name : {"Typed.lmvault", "Typed.tervakeychain"}) {
        auto main = Open(Vault(QString::fromLatin1(name)));
        ASSERT_TRUE(main->Vault().IsLocked()) << name;
        auto* frame = main->findChild<TFrmLogin*>(QStringLiteral("FrmLogin"));
        ASSERT_NE(frame, nullptr);
        EXPECT_TRUE(frame->isVisible());
        EXPECT_FALSE(main->findChild<QWidget*>(QStringLiteral("TB"))->isVisible());
        Type(*main, kPassword);
        EXPECT_FALSE(main->Vault().IsLocked()) << name;
        EXPECT_TRUE(main->Errors.isEmpty()) << main->Errors.join(u'|').toStdString();
        EXPECT_TRUE(frame->edtPassword->ReadText().isEmpty());
        // The vault is open at once, but the frame may still be showing, so its hiding is waited
        // for before the panes are checked. The lock below has no such wait: the frame must be
        // back when the trigger returns.
        EXPECT_TRUE(WaitFor([&] { return !frame->isVisible(); }));
        for (const char* pane :
             {"TB", "lbCategories", "tvFolders", "lvItems", "sbItem", "Splitter1", "Splitter2"})
            EXPECT_TRUE(main->findChild<QWidget*>(QLatin1String(pane))->isVisible()) << pane;
        // A lock brings the frame back, with the box empty.
        main->Action(QStringLiteral("actLock"))->trigger();
        EXPECT_TRUE(main->Vault().IsLocked());
        EXPECT_TRUE(frame->isVisible());
        EXPECT_FALSE(main->findChild<QWidget*>(QStringLiteral("TB"))->isVisible());
    }
}

TEST_F(MainWindowTest, WrongPasswordSaysUnableAndLeavesTheTextSelected)
{
    auto main = Open(Vault(QStringLiteral("Wrong.lmvault")));
    Type(*main, QStringLiteral("not it"));
    EXPECT_TRUE(main->Vault().IsLocked());
    ASSERT_EQ(main->Errors.size(), 1);
    EXPECT_TRUE(main->Errors[0].startsWith(QStringLiteral("Unable to unlock Lockmere Vault.")))
        << main->Errors[0].toStdString();
    TFrmLogin* frame = main->Login();
    // The refused text stays in the box, selected, so typing would replace it. The second refusal
    // below submits this same text again.
    EXPECT_EQ(frame->edtPassword->selectedText(), QStringLiteral("not it"));
    EXPECT_EQ(frame->AnimationState(), TLockAnimation::lsError);
    frame->FinishAnimation();
    EXPECT_EQ(frame->PictureName(), QStringLiteral("Error10"));
    // A second refusal shows the message again but plays nothing.
    frame->UnlockWithTypedPassword();
    EXPECT_EQ(main->Errors.size(), 2);
    EXPECT_FALSE(frame->Animating());
}

TEST_F(MainWindowTest, TypedPasswordIsWipedAlsoWhenTheUnlockFails)
{
    const QString folder = Vault(QStringLiteral("Wipe.lmvault"));
    // The vault is opened while still sound and its keys file is cut afterwards, so the failure
    // falls into the unlock and not into the opening.
    auto main = Open(folder);
    // 23 characters: no key or buffer of the vault has the 46 bytes of its UTF-16 copy.
    const QString typed = QStringLiteral("typed secret 12345678xy");
    // A keys file that is no longer one: the unlock fails inside the format, or raises.
    QFile keys(folder + QStringLiteral("/default/profile.js"));
    ASSERT_TRUE(keys.open(QIODevice::WriteOnly | QIODevice::Truncate));
    keys.write("var profile={\"salt\":");
    keys.close();
    for (const bool broken : {true, false}) {
        // Then a sound vault that refuses the typed text.
        if (!broken) {
            main->OpenVault(Vault(QStringLiteral("Wipe2.lmvault")));
        }
        main->Login()->edtPassword->WriteText(typed);
        // Built after the box is filled, so wipes from filling it are not counted, and anew in
        // each pass, so the second does not see the sizes of the first.
        TWipeSpy spy;
        // Both ways to fail are allowed, a refusal and an exception; the checks below must hold
        // after either.
        try {
            main->Login()->UnlockWithTypedPassword();
        } catch (const std::exception&) {
        }
        EXPECT_TRUE(main->Vault().IsLocked());
        // The secure copy of the typed text (UTF-16) was zeroed.
        const size_t bytes = size_t(typed.size()) * 2;
        // 23 characters of 2 bytes make 46, or 48 if the buffer includes a 2-byte terminator. A
        // wiped buffer of either size counts as the copy.
        EXPECT_NE(std::find_if(spy.Sizes.begin(), spy.Sizes.end(),
                               [&](size_t size) { return size == bytes || size == bytes + 2; }),
                  spy.Sizes.end())
            << broken;
        EXPECT_FALSE(spy.Dirty);
    }
}

TEST_F(MainWindowTest, BadVaultStatusShowsItsMessageAndTriesNoUnlock)
{
    const QString folder = Vault(QStringLiteral("Broken.lmvault"));
    auto main = Open(folder);
    // The folder goes after the window has opened it, and the right password is passed in, so the
    // refusal comes from the missing folder. The expected text is made from that same state, so a
    // new wording does not break the test.
    QDir(folder).removeRecursively();
    main->Login()->UnlockVault(NewSecureStringW(QStringView(kPassword)), false);
    ASSERT_EQ(main->Errors.size(), 1);
    QString expected;
    VaultStatusMessage(CheckVaultFolder(folder, true), folder, expected);
    EXPECT_EQ(main->Errors[0], expected);
    EXPECT_TRUE(main->Vault().IsLocked());
    EXPECT_EQ(main->Login()->PictureName(), QStringLiteral("Error10"));
}

TEST_F(MainWindowTest, OpenVaultTable)
{
    const QString first = Vault(QStringLiteral("First.lmvault"));
    const QString second = Vault(QStringLiteral("Second.tervakeychain"));
    auto main = Open(first);
    // The vault is unlocked first because the lock state tells the cases apart: the open path and
    // a bad path leave it unlocked, a switch to another vault ends locked.
    Type(*main, kPassword);
    ASSERT_FALSE(main->Vault().IsLocked());
    // The open path: nothing, not even a lock.
    main->OpenVault(first);
    EXPECT_FALSE(main->Vault().IsLocked());
    // A bad status: its message, and the path leaves the recent list.
    const QString missing = m_dir.filePath(QStringLiteral("Missing.lmvault"));
    SaveRecentVaults({missing, second});
    main->OpenVault(missing);
    ASSERT_EQ(main->Errors.size(), 1);
    EXPECT_EQ(LoadRecentVaults(), QStringList{second});
    EXPECT_FALSE(main->Vault().IsLocked());
    // Status 0: stored as setting 0, opened and locked.
    main->OpenVault(second);
    EXPECT_EQ(ReadSettingString(siLocation, false, false), second);
    EXPECT_EQ(main->Vault().Path(), second);
    EXPECT_TRUE(main->Vault().IsLocked());
    EXPECT_EQ(main->windowTitle(), QStringLiteral("Lockmere - Second"));
}

TEST_F(MainWindowTest, LockAndUnlockSwitchTheActionTable)
{
    // The setting is written before each window is built. actNewPassword is checked apart from the
    // table because after an unlock it follows this setting, while the table's actions are all
    // enabled in both passes.
    for (const bool generated : {false, true}) {
        WriteSettingBool(siGeneratedPasswords, generated);
        auto main = Open(Vault(QStringLiteral("Actions.lmvault")));
        for (const QString& name : LockedActionNames())
            EXPECT_FALSE(main->Action(name)->isEnabled()) << name.toStdString();
        EXPECT_FALSE(main->Action(QStringLiteral("actNewPassword"))->isEnabled());
        Type(*main, kPassword);
        for (const QString& name : LockedActionNames())
            EXPECT_TRUE(main->Action(name)->isEnabled()) << name.toStdString();
        EXPECT_EQ(main->Action(QStringLiteral("actNewPassword"))->isEnabled(), generated);
        EXPECT_EQ(main->Action(QStringLiteral("actNewPassword"))->isVisible(), generated);
        // Actions outside the table stay as they were.
        EXPECT_TRUE(main->Action(QStringLiteral("actOpenKeychain"))->isEnabled());
    }
}

TEST_F(MainWindowTest, AgentHearsOfALockOnlyWithFlagFourAndTheGlobalUnlock)
{
    // Main windows of tests running beside this one tell any agent window of their locks.
    const test::TPrivateRuntime runtime;
    QStringList heard;
    TMessageWindow agent(QStringLiteral("TFrmLmAgent"));
    agent.SetHandler([&](TMessage& m) {
        // Only the lock's news counts here.
        if (m.Msg != 0x8016)
            return;
        heard << QStringLiteral("%1 %2 %3").arg(m.Msg, 0, 16).arg(m.WParam).arg(m.LParam);
    });
    // One missing condition is enough for silence: flags 1 lack the 4, and the third case has 5 =
    // 4 + 1 but the global unlock off. Flags 7 = 4 + 2 + 1 are told as 5 is.
    struct Case
    {
        bool global;
        quint8 flags;
        bool told;
    } cases[] = {{true, 5, true}, {true, 1, false}, {false, 5, false}, {true, 7, true}};
    auto main = Open(Vault(QStringLiteral("Agent.lmvault")));
    for (const Case& c : cases) {
        WriteSettingBool(siGlobalUnlock, c.global);
        Type(*main, kPassword);
        ASSERT_FALSE(main->Vault().IsLocked());
        heard.clear();
        main->Vault().Lock(c.flags);
        // Runs the event loop so that a posted message can arrive; in the silent cases it is the
        // time in which an unwanted one would show up.
        QTest::qWait(150);
        const QString expected = QStringLiteral("8016 %1 0").arg((c.flags & lcFromAgent) ? 1 : 0);
        EXPECT_EQ(heard, c.told ? QStringList{expected} : QStringList{}) << int(c.flags) << c.global;
    }
}

// The agent checks the sender of a lock while it handles it: the main program's end must not
// outrun that, so the lock is handled before the window is gone.
TEST_F(MainWindowTest, TheMainWindowsEndLocksTheAgentBeforeItGoes)
{
    // A real agent of a test running beside this one would be found first and take the lock.
    const test::TPrivateRuntime runtime;
    QStringList heard;
    TMessageWindow agent(QStringLiteral("TFrmLmAgent"));
    agent.SetHandler([&](TMessage& m) {
        if (m.Msg == 0x8016)
            heard << QStringLiteral("%1 %2").arg(m.WParam).arg(m.LParam);
    });
    for (const bool global : {true, false}) {
        WriteSettingBool(siGlobalUnlock, global);
        auto main = Open(Vault(QStringLiteral("Agent.lmvault")));
        Type(*main, kPassword);
        ASSERT_FALSE(main->Vault().IsLocked());
        // Lets messages from opening and unlocking arrive before the list is cleared, so they are
        // not counted for the window's end.
        QTest::qWait(150);
        heard.clear();
        // The vault is still unlocked here, so the lock comes from the window's end itself. The
        // check follows without a wait, so a message still in the queue would be missing from the
        // list: it must be handled before reset() returns.
        main.reset();
        EXPECT_EQ(heard, global ? QStringList{QStringLiteral("0 0")} : QStringList{}) << global;
    }
}

TEST_F(MainWindowTest, CtrlDigitOpensARecentVaultWithinTheList)
{
    const QString a = Vault(QStringLiteral("A.lmvault"));
    const QString b = Vault(QStringLiteral("B.lmvault"));
    const QString c = Vault(QStringLiteral("C.lmvault"));
    auto main = Open(a);
    // The saved list holds only b and c, but the open vault takes the first place: a is 1, b is 2
    // and c is 3. So Ctrl+5 lies beyond the end and Ctrl+3 opens c, while Shift held as well opens
    // nothing.
    SaveRecentVaults({b, c});
    QTest::keyClick(main.get(), Qt::Key_5, Qt::ControlModifier);
    EXPECT_EQ(main->Vault().Path(), a);
    QTest::keyClick(main.get(), Qt::Key_3, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(main->Vault().Path(), a);
    QTest::keyClick(main.get(), Qt::Key_3, Qt::ControlModifier);
    EXPECT_EQ(main->Vault().Path(), c);
    // The menu: the open vault first and checked, one shortcut per place.
    QMenu* menu = main->RebuildRecentMenu();
    ASSERT_GE(menu->actions().size(), 3);
    EXPECT_EQ(menu->actions()[0]->text(), c);
    EXPECT_TRUE(menu->actions()[0]->isChecked());
    EXPECT_EQ(menu->actions()[1]->shortcut(), QKeySequence(QStringLiteral("Ctrl+2")));
}

TEST_F(MainWindowTest, SecureDesktopLoopTriesUntilTheVaultOpens)
{
    auto main = Open(Vault(QStringLiteral("Secure.lmvault")));
    // The frame works with a bare pointer to this local. Both fakes are declared after the window
    // and so die before it; the null set at the end leaves the window no pointer to a dead object.
    TFakeSecureDesktop wrongThenRight({QStringLiteral("wrong"), kPassword, QStringLiteral("never asked")});
    main->Login()->SetSecureDesktop(&wrongThenRight);
    EXPECT_FALSE(main->Login()->btnSecureDesktop->isHidden());
    main->Login()->UnlockOnSecureDesktop();
    // One refusal and one success: the third answer is left over, which shows that the loop stops
    // once the vault opens.
    EXPECT_EQ(wrongThenRight.Calls, 2);
    EXPECT_FALSE(main->Vault().IsLocked());
    EXPECT_EQ(main->Errors.size(), 1);

    main->Vault().Lock(lcVault);
    main->Errors.clear();
    TFakeSecureDesktop cancelled({QString()});
    main->Login()->SetSecureDesktop(&cancelled);
    main->Login()->UnlockOnSecureDesktop();
    EXPECT_EQ(cancelled.Calls, 1);
    EXPECT_TRUE(main->Vault().IsLocked());
    EXPECT_TRUE(main->Errors.isEmpty());
    // With the null service the button does not show.
    main->Login()->SetSecureDesktop(nullptr);
    EXPECT_TRUE(main->Login()->btnSecureDesktop->isHidden());
}

TEST_F(MainWindowTest, FrameResizeCentresLeftTopChildrenAndKeepsTheKeyboardLabel)
{
    auto main = Open(Vault(QStringLiteral("Resize.lmvault")));
    TFrmLogin* frame = main->Login();
    // Positions are read at the minimum size as the base. Growing by 200 and 100 pixels moves a
    // centred child by half of each, (100, 50), while the button keeps its distance to the right
    // edge.
    frame->resize(frame->minimumSize());
    const QPoint edit = frame->edtPassword->pos(), heading = frame->lblLocked->pos(),
                 kl = frame->lblKL->pos();
    const int secureRight = frame->width() - frame->btnSecureDesktop->geometry().right();
    frame->resize(frame->minimumSize() + QSize(200, 100));
    EXPECT_EQ(frame->edtPassword->pos(), edit + QPoint(100, 50));
    EXPECT_EQ(frame->lblLocked->pos(), heading + QPoint(100, 50));
    EXPECT_EQ(frame->lblKL->pos(), kl);
    EXPECT_EQ(frame->width() - frame->btnSecureDesktop->geometry().right(), secureRight);
}

TEST_F(MainWindowTest, LoadingTheImagesFillsTheItemModelTables)
{
    auto main = Open(Vault(QStringLiteral("Images.lmvault")));
    // The tables are reached through the shared ShellServices(), where -1 means no image. They
    // lose their entries with the window, as the last check shows, so an index is good only while
    // the window lives.
    EXPECT_NE(ShellServices().KindImageIndex(1), -1);
    EXPECT_NE(ShellServices().KindCategoryImageIndex(1), -1);
    for (const char* audit :
         {"Favorites", "weak-passwords", "duplicate-passwords", "heartbleed", "beaconry", "HIBP"})
        EXPECT_NE(ShellServices().AuditImageIndex(QString::fromLatin1(audit)), -1) << audit;
    main.reset();
    EXPECT_EQ(ShellServices().KindImageIndex(1), -1);
}

TEST_F(MainWindowTest, RestoringToAWindowTooLowForTheDetailPaneShortensTheList)
{
    auto main = Open(Vault(QStringLiteral("Restore.lmvault")));
    Type(*main, kPassword);
    auto* splitter = main->findChild<QSplitter*>(QStringLiteral("Splitter2"));
    auto* categories = main->findChild<QWidget*>(QStringLiteral("lbCategories"));
    main->showMaximized();
    // Both are waited for, as the state can change before the new size has arrived.
    ASSERT_TRUE(
        WaitFor([&] { return main->isMaximized() && main->height() > main->normalGeometry().height(); }));
    // The list takes all but the least of the maximised window, so the restored one is too low.
    splitter->setSizes({splitter->height(), 0});
    // Moving the splitter does not resize the window, so the event is sent by hand, with equal old
    // and new sizes, to run the window's resize handling on the new split while maximised.
    QResizeEvent again(main->size(), main->size());
    QApplication::sendEvent(main.get(), &again);
    // Zero marks the setting as unwritten, so a value above 0 after the restore shows that the
    // shortened list was stored.
    WriteSettingInteger(siSplitHorz, 0);
    main->showNormal();
    ASSERT_TRUE(WaitFor([&] { return !main->isMaximized() && ReadSettingInteger(siSplitHorz) > 0; }))
        << main->normalGeometry().height() << " " << main->height() << " " << splitter->sizes().at(0) << " "
        << main->findChild<QWidget*>(QStringLiteral("sbItem"))->mapTo(main.get(), QPoint()).y();
    // Both bottoms are mapped to the window's coordinates, since each widget counts from its own
    // corner.
    const int listBottom = splitter->mapTo(main.get(), QPoint(0, splitter->sizes().at(0))).y();
    EXPECT_EQ(listBottom, categories->mapTo(main.get(), QPoint(0, categories->height())).y());
    EXPECT_EQ(ReadSettingInteger(siSplitHorz), splitter->sizes().at(0));

    // With room for the detail pane, a restore leaves the list as it was.
    main->showMaximized();
    ASSERT_TRUE(WaitFor([&] { return main->isMaximized(); }));
    splitter->setSizes({40, splitter->height() - 40});
    QApplication::sendEvent(main.get(), &again);
    WriteSettingInteger(siSplitHorz, 0);
    main->showNormal();
    ASSERT_TRUE(WaitFor([&] { return !main->isMaximized(); }));
    // A write that comes late would be missed without this pause; the setting must still be 0
    // after it.
    QTest::qWait(50);
    EXPECT_EQ(ReadSettingInteger(siSplitHorz), 0);
}

TEST_F(MainWindowTest, CaptionAndCloseFollowTheVault)
{
    // With the tray icon on and the lock on close off, closing an unlocked window only hides it
    // and leaves the vault open, so the test can show it again and lock it.
    WriteSettingBool(siTrayIcon, true);
    WriteSettingBool(siLockOnClose, false);
    auto main = Open(Vault(QStringLiteral("Lockmere.lmvault")));
    // The vault is named like the program, so the caption is the bare name and not a pair such as
    // "Lockmere - Second".
    EXPECT_EQ(main->windowTitle(), QStringLiteral("Lockmere"));
    Type(*main, kPassword);
    main->close();
    EXPECT_TRUE(main->isHidden());
    EXPECT_FALSE(main->Vault().IsLocked());
    main->show();
    main->Vault().Lock(lcVault);
    EXPECT_TRUE(main->close());
}

} // namespace
} // namespace lm
