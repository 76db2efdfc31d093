// The Preferences window driven by its controls' names: one change on each page survives OK
// and a new window, Cancel writes nothing, the enabling rules, the immediate actions with their
// prompts; and the main window's applying of the change mask, seen by a stand-in agent.
#include "foundation/uDomain.h"
#include "foundation/uJSON.h"
#include "foundation/uSettings.h"
#include "platform/vcl/VclMessages.h"
#include "shell/fDomains.h"
#include "shell/fPreferences.h"
#include "shell/uIntegrationApi.h"
#include "shell/uMainMessages.h"
#include "shell/uShortCut.h"
#include "tests/platform/PrivateRuntime.h"
#include "tests/shell/MainTestVault.h"
#include "tests/shell/PrefsTestSupport.h"
#include "tests/shell/ShellTestSupport.h"
#include "ui/uAgainMessages.h"
#include "vault/uKeychain.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeySequenceEdit>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace lm {
namespace {

using test::TPrivateRuntime;

// Stands in for the desktop's services: the answers are fixed or set by a test through the public
// fields, and the calls that would act on the system are only recorded.
class TBrowserServices : public TNullShellIntegration
{
  public:
    int Restarts = 0;
    bool BackupDue = false;
    QStringList Opened;
    QList<TProfileLine> FirefoxProfiles;
    bool ListInstalledBrowsers(QStringList& list) override
    {
        // Each entry is a name and a path joined by "=". Firefox comes first and is also the
        // default browser's path below; the browser radio test relies on both.
        list = {QStringLiteral("Mozilla Firefox=/usr/bin/firefox"),
                QStringLiteral("Google Chrome=/usr/bin/chrome")};
        return true;
    }
    QString GetDefaultBrowserPath() override { return QStringLiteral("/usr/bin/firefox"); }
    // The comma operator counts the call and then returns true.
    bool RestartAgent() override { return ++Restarts, true; }
    bool IsBackupDue() override { return BackupDue; }
    bool SecureDesktop = false;
    bool HasSecureDesktop() const override { return SecureDesktop; }
    bool IsFirefoxInstalled(int) override { return true; }
    QString GetFirefoxPath() override { return QStringLiteral("/usr/bin/firefox"); }
    QList<TProfileLine> GetFirefoxProfiles() override { return FirefoxProfiles; }
    void OpenBrowser(const QString& program, const QStringList& arguments) override
    {
        // The bar keeps the arguments apart, so one argument with blanks in it can be told from
        // several.
        Opened << program + u'|' + arguments.join(u'|');
    }
};

class PreferencesTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The integration takes over the object, so m_services is only a borrowed pointer for the
        // tests to set answers and read records. It must not be used once TearDown has replaced
        // the integration.
        auto services = std::make_unique<TBrowserServices>();
        m_services = services.get();
        SetShellIntegration(std::move(services));
        m_vault.SetLockSound(nullptr);
        m_vault.SetAgentLink(nullptr);
        // The shown backup folder is written the first time: store it once.
        SavePreferenceValues(LoadPreferenceValues());
    }
    void TearDown() override { SetShellIntegration(nullptr); }

    // A window outside any modal loop: the test works its controls directly and calls SaveSettings
    // itself where it wants the values stored. LoadSettings has to be called here, as
    // RunPreferences is not involved.
    std::unique_ptr<TFrmPreferences> Open()
    {
        auto window = std::make_unique<TFrmPreferences>(nullptr, m_vault);
        window->LoadSettings();
        window->show();
        return window;
    }
    template <class T> static T* Find(QWidget& window, const char* name)
    {
        T* w = window.findChild<T*>(QLatin1String(name));
        // An unknown name is reported with its text, but the test goes on, as EXPECT does not
        // return.
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // Runs the command as the main window does, with `edit` on the open window.
    int RunWith(const std::function<void(TFrmPreferences&)>& edit, bool ok)
    {
        // Queued before RunPreferences blocks, so it fires inside the dialog's event loop.
        // Capturing by reference holds because RunPreferences does not return until the click
        // below has closed the window. A failed ASSERT leaves only this lambda, not the test.
        QTimer::singleShot(0, [&] {
            auto* window = qobject_cast<TFrmPreferences*>(QApplication::activeModalWidget());
            ASSERT_NE(window, nullptr);
            edit(*window);
            QTest::mouseClick(ok ? window->btnOK : window->btnCancel, Qt::LeftButton);
        });
        // Gives back the mask of changed groups, which the main window would go on to apply.
        return RunPreferences(nullptr, m_vault, {});
    }

    QTemporaryDir m_dir;
    TBrowserServices* m_services = nullptr;
    TKeychain m_vault;
};

// Checks the condition first, so one that already holds costs no wait. The time is counted in
// nominal steps of 10 ms, not measured: with 5000 it gives up when `waited` reaches 5010, after
// 501 waits. qWait processes events, which is what lets posted messages arrive.
bool WaitFor(const std::function<bool()>& condition, int ms = 5000)
{
    for (int waited = 0; !condition(); waited += 10) {
        if (waited > ms)
            return false;
        QTest::qWait(10);
    }
    return true;
}

void Click(QAbstractButton* button)
{
    // A check box or radio button reacts only over its indicator and text, and a layout may
    // stretch it far beyond them. The centre could therefore miss, while 8 pixels from the left
    // edge meets the indicator.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
}

TEST_F(PreferencesTest, OneChangeOnEachPageSurvivesOkAndReopening)
{
    // Both update settings start from known values, so the click on chkAllowBetas further down is
    // sure to be a change from off to on.
    WriteSettingBool(siAutoUpdate, true);
    WriteSettingBool(siAllowBetas, false);
    // A stored answer silences question 9. Its box then starts unchecked, and checking it on the
    // last page is what makes the question be asked again.
    WriteAgainMessageAnswer(9, 1);
    const int mask = RunWith(
        [&](TFrmPreferences& w) {
            w.SelectPage(0);
            Click(Find<QCheckBox>(w, "chkSounds"));
            w.SelectPage(1);
            Click(Find<QCheckBox>(w, "chkAutoLockScreenSaver"));
            w.SelectPage(2);
            Find<QComboBox>(w, "cboBackupInterval")->setCurrentIndex(2);
            w.SelectPage(3);
            Click(Find<QCheckBox>(w, "chkGlobalUnlock"));
            w.SelectPage(4);
            Click(Find<QCheckBox>(w, "chkShowUserName"));
            // The shortcut field records a key press, so the shortcut is typed rather than set.
            QTest::keyClick(Find<QKeySequenceEdit>(w, "edtShortCut"), Qt::Key_K,
                            Qt::ControlModifier | Qt::AltModifier);
            w.SelectPage(5);
            Click(Find<QCheckBox>(w, "chkAutoSave"));
            w.SelectPage(6);
            Find<QCheckBox>(w, "chkAutoUpdate")->setChecked(true);
            Click(Find<QCheckBox>(w, "chkAllowBetas"));
            w.SelectPage(7);
            Find<QLineEdit>(w, "edtProxyUser")->setText(QStringLiteral("alice"));
            w.SelectPage(8);
            Click(Find<QCheckBox>(w, "chkWarning9"));
        },
        true);
    // Nine pages were changed but six flags come back: the mask reports only changes that
    // something outside the window must act on. The whole mask is compared, so a flag too many
    // fails as well as one missing.
    EXPECT_EQ(mask, pmAutoLock | pmBackup | pmUnlock | pmLogins | pmAutoSave | pmUpdates);
    const auto w = Open();
    const TPreferenceValues v = LoadPreferenceValues();
    // The test did not set a starting value for the sounds, so this asks only that the new window
    // and the store agree.
    EXPECT_EQ(Find<QCheckBox>(*w, "chkSounds")->isChecked(), v.Sounds);
    EXPECT_EQ(Find<QComboBox>(*w, "cboBackupInterval")->currentIndex(), 2);
    // The stored form is one integer, the modifier bits combined with the key's character code,
    // while the field works with a Qt key sequence. Both sides are checked, so the conversion is
    // covered in each direction.
    EXPECT_EQ(ReadSettingInteger(siShortCut1), scCtrl | scAlt | 'K');
    EXPECT_EQ(Find<QKeySequenceEdit>(*w, "edtShortCut")->keySequence(),
              QKeySequence(QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_K)));
    EXPECT_EQ(Find<QLineEdit>(*w, "edtProxyUser")->text(), QStringLiteral("alice"));
    EXPECT_TRUE(IsAgainMessageEnabled(9));
    EXPECT_TRUE(Find<QCheckBox>(*w, "chkWarning9")->isChecked());
    // A question that is being asked has nothing to bring back, so its box is checked and cannot
    // be changed.
    EXPECT_FALSE(Find<QCheckBox>(*w, "chkWarning9")->isEnabled());
    // OK also stores the page last selected, and the next window opens on it. That is why other
    // tests cannot assume which page they start on.
    EXPECT_EQ(ReadSettingInteger(siPageIndex), 8);
    EXPECT_EQ(w->PageIndex(), 8);
}

TEST_F(PreferencesTest, TheSecureDesktopOptionIsOffWithItsReasonWhereThereIsNone)
{
    for (const bool offered : {false, true}) {
        SCOPED_TRACE(offered);
        // Set before Open, so that each round's new window is built and loaded under the answer
        // being tested.
        m_services->SecureDesktop = offered;
        const auto w = Open();
        w->SelectPage(3);
        const QCheckBox* box = Find<QCheckBox>(*w, "chkSecureDesktop");
        EXPECT_EQ(box->isEnabled(), offered);
        // The tooltip gives the reason only while the box is disabled; where the desktop is
        // offered it must be absent.
        EXPECT_EQ(box->toolTip().contains(QLatin1String("X11 session")), !offered);
    }
}

TEST_F(PreferencesTest, CancelLeavesTheStoreUnchanged)
{
    // Written before the dump, so the remembered page belongs to the state compared against.
    WriteSettingInteger(siPageIndex, 1);
    const test::TStoreDump before = test::DumpStore();
    RunWith(
        [&](TFrmPreferences& w) {
            Click(Find<QCheckBox>(w, "chkTrayIcon"));
            Click(Find<QCheckBox>(w, "chkAutoLock"));
            Find<QComboBox>(w, "cboBackupGrowth")->setCurrentIndex(0);
            Find<QLineEdit>(w, "edtProxyPass")->setText(QStringLiteral("pw"));
            Click(Find<QRadioButton>(w, "rbManualProxy"));
        },
        false);
    // The whole store is compared rather than the edited settings, so a write to some other key on
    // Cancel, such as the page index, would show too.
    EXPECT_EQ(test::ChangedValues(before, test::DumpStore()), QStringList());
}

TEST_F(PreferencesTest, EnablingRulesAndTheClipboardPair)
{
    WriteSettingBool(siTrayIcon, true);
    WriteSettingBool(siLockOnClose, false);
    WriteSettingInteger(siProxy, 7);
    const auto w = Open();
    QCheckBox* lockOnClose = Find<QCheckBox>(*w, "chkLockOnClose");
    EXPECT_TRUE(lockOnClose->isEnabled());
    EXPECT_FALSE(lockOnClose->isChecked());
    // Without a tray icon the lock on close is forced: the box shows checked and cannot be
    // changed. Bringing the icon back restores the user's own choice, here the stored false, so
    // the forced state must not overwrite it.
    Click(Find<QCheckBox>(*w, "chkTrayIcon"));
    EXPECT_FALSE(lockOnClose->isEnabled());
    EXPECT_TRUE(lockOnClose->isChecked());
    Click(Find<QCheckBox>(*w, "chkTrayIcon"));
    EXPECT_FALSE(lockOnClose->isChecked());

    QCheckBox* iconize = Find<QCheckBox>(*w, "chkClearClipbrdIconize");
    QCheckBox* minimize = Find<QCheckBox>(*w, "chkMinimizeOnCopy");
    // Checking either of these two clears the other, whichever comes first. Unlike radio buttons
    // they may both be off, as the last step shows.
    iconize->setChecked(true);
    minimize->setChecked(true);
    EXPECT_FALSE(iconize->isChecked());
    iconize->setChecked(true);
    EXPECT_FALSE(minimize->isChecked());
    iconize->setChecked(false);
    EXPECT_FALSE(iconize->isChecked() || minimize->isChecked());

    // A stored proxy choice outside 1 to 3 is "No proxy server".
    EXPECT_TRUE(Find<QRadioButton>(*w, "rbNoProxy")->isChecked());
    // The proxy fields follow the choice: with no proxy the user name is disabled, and with the
    // manual one the server name opens while the automatic configuration address stays closed.
    EXPECT_FALSE(Find<QLineEdit>(*w, "edtProxyUser")->isEnabled());
    Find<QRadioButton>(*w, "rbManualProxy")->click();
    EXPECT_TRUE(Find<QLineEdit>(*w, "edtProxyName")->isEnabled());
    EXPECT_FALSE(Find<QLineEdit>(*w, "edtAutoConfigURL")->isEnabled());

    // The Dropbox box and question 4 show one value.
    QCheckBox* dropbox = Find<QCheckBox>(*w, "chkAskForDropbox");
    QCheckBox* warning4 = Find<QCheckBox>(*w, "chkWarning4");
    // Put in a known state first, so that the click is sure to turn it off.
    dropbox->setChecked(true);
    Click(dropbox);
    EXPECT_FALSE(warning4->isChecked());
    // An unchecked question stays enabled so that it can be turned on again, unlike a checked one
    // such as question 9 in the first test.
    EXPECT_TRUE(warning4->isEnabled());
    // Questions 5 and 6 are given no box on the page.
    EXPECT_EQ(w->findChild<QCheckBox*>(QStringLiteral("chkWarning5")), nullptr);
    EXPECT_EQ(w->findChild<QCheckBox*>(QStringLiteral("chkWarning6")), nullptr);
}

TEST_F(PreferencesTest, DefaultBrowserRadioSavesEmptyAndRadiosFollowTheBox)
{
    WriteSettingString(siWebBrowser, QStringLiteral("/usr/bin/chrome"));
    // With the first double click action the browser buttons are hidden; choosing the second
    // action below brings them up.
    WriteSettingInteger(siDoubleClick, 0);
    auto w = Open();
    ASSERT_EQ(w->BrowserButtons.size(), 2);
    EXPECT_TRUE(w->BrowserButtons[1]->isChecked());
    // Hidden rather than visible: an earlier window may have left another page remembered.
    EXPECT_TRUE(w->BrowserButtons[0]->isHidden());
    w->cboDblClick->setCurrentIndex(1);
    EXPECT_FALSE(w->BrowserButtons[0]->isHidden());
    // The first button is the default browser. It is saved as an empty string and not as
    // /usr/bin/firefox, so the choice keeps following the default if that changes; a new window
    // reads the empty string back as this button.
    w->BrowserButtons[0]->click();
    w->SaveSettings();
    EXPECT_EQ(ReadSettingString(siWebBrowser), QString());
    w = Open();
    EXPECT_TRUE(w->BrowserButtons[0]->isChecked());
}

TEST_F(PreferencesTest, BackupFolderPickerRefusesAndAsksAgain)
{
    const QString vault = test::MakeVaultFolder(m_dir.path(), QStringLiteral("Mine.lmvault"));
    const auto w = Open();
    // The answers in turn: a vault, a folder that does not exist, and a plain folder. The first
    // two are refused and the picker comes up again, all within one click.
    QStringList answers{vault, m_dir.filePath(QStringLiteral("nope")), m_dir.path()};
    QStringList errors;
    w->Prompts.PickFolder = [&](const QString&, QString& path) {
        // Once the answers are used up this acts as a cancelled picker, so asking too often ends
        // the loop instead of hanging the test.
        if (answers.isEmpty())
            return false;
        path = answers.takeFirst();
        return true;
    };
    w->Prompts.ShowError = [&](const QString& text) { errors << text; };
    Click(w->btnBackupPath);
    EXPECT_EQ(errors.size(), 2);
    EXPECT_TRUE(errors.value(0).endsWith(QStringLiteral(" is a Lockmere Vault.")));
    // The accepted folder holds Mine.lmvault. Only a folder that is itself a vault is refused, not
    // one that contains a vault.
    EXPECT_EQ(w->edtBackupPath->text(), m_dir.path());
}

TEST_F(PreferencesTest, IgnoreListEditing)
{
    WriteSettingBool(siAutoSave, true);
    SaveIgnoreList({QStringLiteral("a.example"), QStringLiteral("b.example")});
    const auto w = Open();
    // The same prompt serves adding and editing: the first reply goes to the Add button and the
    // second to the Return key on a row. A third prompt would find the list empty.
    QStringList replies{QStringLiteral("c.example"), QStringLiteral("d.example")};
    w->Prompts.InputText = [&](const QString&, const QString&, QString& text) {
        text = replies.takeFirst();
        return true;
    };
    // Nothing is selected at first, so there is nothing to delete. Adding selects the new row,
    // which enables the button.
    EXPECT_FALSE(w->btnDeleteDomain->isEnabled());
    Click(w->btnAddDomain);
    EXPECT_EQ(w->lbIgnoreDomains->currentRow(), 2);
    EXPECT_TRUE(w->btnDeleteDomain->isEnabled());
    w->lbIgnoreDomains->setCurrentRow(0);
    // Return edits the current row, so the list goes from a, b, c to d, b, c. Deleting that row
    // then leaves b, c and moves the selection to b.example.
    QTest::keyClick(w->lbIgnoreDomains, Qt::Key_Return);
    Click(w->btnDeleteDomain);
    EXPECT_EQ(w->lbIgnoreDomains->count(), 2);
    EXPECT_EQ(w->lbIgnoreDomains->currentItem()->text(), QStringLiteral("b.example"));
    // SaveSettings both stores the list and reports the change, here as the single flag for this
    // page.
    EXPECT_EQ(w->SaveSettings(), pmAutoSave);
    EXPECT_EQ(LoadIgnoreList(), (QStringList{"b.example", "c.example"}));
}

TEST_F(PreferencesTest, FirefoxStartsWithTheProfileAsOneArgument)
{
    // The second profile's name has a blank, quotes and something that looks like an option, so
    // splitting or quoting it as a command line would change the arguments.
    m_services->FirefoxProfiles = {{QStringLiteral("default"), QStringLiteral("a"), 1},
                                   {QStringLiteral("work\" -new-instance \""), QStringLiteral("b"), 1}};
    const auto w = Open();
    // The answer is an index into the profiles, so 1 picks the second; -1 stands for a cancelled
    // choice.
    w->Prompts.AskProfile = [](const QList<TProfileLine>&, bool isFirefox) { return isFirefox ? 1 : -1; };
    w->InstallFirefoxExtension();
    ASSERT_EQ(m_services->Opened.size(), 1);
    // The name arrives unaltered between two bars, with the address as an argument of its own
    // after it.
    EXPECT_TRUE(m_services->Opened[0].startsWith(
        QStringLiteral("/usr/bin/firefox|-P|work\" -new-instance \"|https://")))
        << m_services->Opened[0].toStdString();
    EXPECT_EQ(m_services->Restarts, 1);
    w->Prompts.AskProfile = [](const QList<TProfileLine>&, bool) { return -1; };
    w->InstallFirefoxExtension();
    // After a cancelled choice no browser is started, so the record still holds the first start
    // alone.
    EXPECT_EQ(m_services->Opened.size(), 1);
}

TEST_F(PreferencesTest, DomainEditorRefusesBadTextsAndSavesOnOk)
{
    TFrmDomains editor;
    // One click on Add Row uses all three: "com" and "my bank.com" are refused and asked again,
    // and "bank.example" becomes the row.
    QStringList replies{QStringLiteral("com"), QStringLiteral("my bank.com"), QStringLiteral("bank.example")};
    QStringList refusals;
    editor.InputQuery = [&](const QString&, const QString&, QString& text) {
        if (replies.isEmpty())
            return false;
        text = replies.takeFirst();
        return true;
    };
    editor.ShowRefusal = [&](const QString& text) { refusals << text; };
    EXPECT_FALSE(editor.btnAddColumn->isEnabled());
    Click(editor.btnAddRow);
    EXPECT_EQ(refusals.size(), 2);
    EXPECT_EQ(editor.GetRows(), (QList<QStringList>{{"bank.example"}}));
    EXPECT_TRUE(editor.btnAddColumn->isEnabled());
    // A column can be added as soon as there is a row, but with a single domain in it there is no
    // column to take away.
    EXPECT_FALSE(editor.btnDeleteColumn->isEnabled());
    Click(editor.btnDeleteRow);
    // Deleting the only row brings back the starting state, with no row to delete and none to add
    // a column to.
    EXPECT_FALSE(editor.btnDeleteRow->isEnabled());
    EXPECT_FALSE(editor.btnAddColumn->isEnabled());
}

// The agent's window of the test: every message it gets, in order.
class TAgentEndpoint
{
  public:
    // The window takes the agent's class name, so code that looks the agent up by that name finds
    // this object.
    TAgentEndpoint() : m_window(QString::fromLatin1(AgentWindowClass))
    {
        // No message has a handler of its own here, so the default one gets them all and notes
        // their numbers in order of arrival.
        m_window.SetDefaultHandler([this](TMessage& m) { Got << int(m.Msg); });
    }
    HWND Handle() const { return m_window.Handle(); }
    // Declared before the window, so it is built first and destroyed last: the window's handler
    // writes to it.
    QList<int> Got;

  private:
    TFormMessages m_window;
};

// A main window that answers every question with no and does nothing.
class TQuietMainSide : public ILmMainMessageSide
{
  public:
    void ShowFromMessage() override {}
    void RunUpdateCheck() override {}
    bool IsFolderWatchWanted() override { return false; }
    void PauseFolderWatch() override {}
    void SetFolderWatchActive(bool) override {}
    void RefreshAfterWrite(const QByteArray&) override {}
    void FocusControl(WPARAM) override {}
    void ShowIconSummary() override {}
    void RepaintCategories() override {}
    void ShowItemInAll(const QByteArray&) override {}
    void SearchInAll(const QString&) override {}
    void OpenUrl(const QString&) override {}
    void Warn(const QString&) override {}
    bool Confirm(const QString&) override { return false; }
    void ShowError(const QString&) override {}
};

TEST_F(PreferencesTest, ApplyPostsInOrderAroundTheReopen)
{
    const QString folder = m_dir.filePath(QStringLiteral("Apply.lmvault"));
    ASSERT_TRUE(test::MakeTestVault(folder, u"pw"));
    WriteSettingString(siLocation, folder);
    // Declared ahead of the windows below, so it is set up before them and outlives them.
    const TPrivateRuntime runtime;
    TAgentEndpoint agent;
    ASSERT_TRUE(agent.Handle());
    constexpr UINT kReopened = 0x9001;
    // The vault's change notice is posted to the agent's queue like the other messages, so its
    // place in Got shows when the reopening happened among them.
    m_vault.SetOnChange([&](TKeychain&) { PostMessage(agent.Handle(), kReopened, 0, 0); });
    TQuietMainSide side;
    TLmMainMessages table(m_vault, side);
    TFormMessages main(QStringLiteral("TFrmLmMainPrefsTest"));
    table.Install(main);
    table.ApplyPreferenceChanges(pmLocation | pmTrayIcon | pmAutoLock | pmClipboard | pmBackup | pmLogins);
    // Posted messages arrive only while events are processed, hence the wait for six: five from
    // the changes and the marker from the vault.
    EXPECT_TRUE(WaitFor([&] { return agent.Got.size() >= 6; }));
    // Three messages have to come before the vault is reopened and two after it. The order matters
    // and not just the set, and the exact comparison also fails on an extra message that has
    // arrived by now.
    EXPECT_EQ(agent.Got, (QList<int>{0x8018, 0x8010, 0x8023, int(kReopened), 0x8015, 0x8024}));
    EXPECT_EQ(m_vault.Path(), folder);
    // Applying a new location opens the vault at the stored path but does not unlock it.
    EXPECT_TRUE(m_vault.IsLocked());
}

TEST_F(PreferencesTest, WithoutAgentADueBackupGoesToTheMainWindow)
{
    // No agent window is made in this test, so the backup message has to go to the main window
    // instead.
    const TPrivateRuntime runtime;
    m_services->BackupDue = true;
    TQuietMainSide side;
    TLmMainMessages table(m_vault, side);
    TFormMessages main(QStringLiteral("TFrmLmMainPrefsTest"));
    table.Install(main);
    QList<int> got;
    main.On(WM_LM_SCHEDULEDBACKUP, [&](TMessage& m) { got << int(m.Msg); });
    table.ApplyPreferenceChanges(pmBackup);
    // The message is posted and not sent, so it has not arrived yet when ApplyPreferenceChanges
    // returns.
    EXPECT_TRUE(WaitFor([&] { return !got.isEmpty(); }));
    EXPECT_EQ(got.value(0), 0x8002);
    m_services->BackupDue = false;
    table.ApplyPreferenceChanges(pmBackup);
    // That nothing comes can only be seen by waiting a fixed time. The size staying at 1 shows
    // that the same flag posts nothing when no backup is due.
    QTest::qWait(100);
    EXPECT_EQ(got.size(), 1);
}

} // namespace
} // namespace lm
