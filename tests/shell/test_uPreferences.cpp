// The Preferences' view-model against the settings store: the change mask with what each
// change writes, the backup counts, the browser columns, the Warnings list, the free name in
// Dropbox, the backup folder's check; the profile picker's choice, the domain-list model and
// the stored global shortcut with its layout default.
#include "foundation/uDomainList.h"
#include "foundation/uJSON.h"
#include "foundation/uJSONParser.h"
#include "foundation/uSettings.h"
#include "shell/fChromeUsers.h"
#include "shell/fMoveToDropbox.h"
#include "shell/uPreferences.h"
#include "shell/uShortCut.h"
#include "tests/foundation/SettingsTestSupport.h"
#include "tests/shell/PrefsTestSupport.h"
#include "tests/shell/ShellTestSupport.h"
#include "ui/uAgainMessages.h"

#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>

namespace lm {
namespace {

// Every setting's stored form once, so that a later save writes only what a row changed.
void SettleStore()
{
    // Values are loaded and saved without a change between, so no preference gets a new meaning.
    // The returned mask is ignored because only the effect on the store matters here.
    SavePreferenceValues(LoadPreferenceValues());
}

// Each test starts from an empty store: what earlier tests of the program wrote would otherwise
// make a row's change no change at all.
class PreferenceValues : public test::TFreshSettings
{
};

// One case of the table below: an edit to freshly loaded values, the one store entry that must
// differ afterwards, and the whole mask the save must return.
struct TMaskRow
{
    const char* Name;
    // Rows that toggle or add differ from the loaded value whatever it is. Rows that assign a
    // constant need a store that does not already hold that constant.
    std::function<void(TPreferenceValues&)> Change;
    const char* Setting;
    // Compared for equality with the full mask, so 0 means the change is saved but reported to
    // nobody. Several settings may share a bit, as the lock switch, its time and the session lock
    // do with pmAutoLock.
    int Bit;
};

// All rows run one after another on the same store, so their changes add up. A new preference
// needs a row with its stored name and its bit.
TEST_F(PreferenceValues, OneChangeGivesItsBitAndWritesOnlyItsSetting)
{
    SettleStore();
    // A changed LockOnClose is written only while the tray icon is on, as the next test shows.
    // Without this line the first row could find nothing changed.
    WriteSettingBool(siTrayIcon, true);
    // The order matters at the top: the tray row switches the icon off for the rest of the run, so
    // "lock on close" has to come before it.
    const TMaskRow rows[] = {
        {"lock on close", [](TPreferenceValues& v) { v.LockOnClose = !v.LockOnClose; }, "LockOnClose", 0},
        {"location", [](TPreferenceValues& v) { v.Location = QStringLiteral("/tmp/Other.lmvault"); },
         "Location", pmLocation},
        {"tray", [](TPreferenceValues& v) { v.TrayIcon = !v.TrayIcon; }, "TrayIcon", pmTrayIcon},
        {"sounds", [](TPreferenceValues& v) { v.Sounds = !v.Sounds; }, "Sounds", 0},
        {"dropbox", [](TPreferenceValues& v) { v.AskForDropbox = !v.AskForDropbox; }, "AskForDropbox", 0},
        {"auto-lock", [](TPreferenceValues& v) { v.AutoLock = !v.AutoLock; }, "AutoLock", pmAutoLock},
        {"lock time", [](TPreferenceValues& v) { v.AutoLockTime += 3; }, "AutoLockTime", pmAutoLock},
        {"session", [](TPreferenceValues& v) { v.AutoLockSessionLock = !v.AutoLockSessionLock; },
         "AutoLockSessionLock", pmAutoLock},
        {"clipboard", [](TPreferenceValues& v) { v.ClearClipboard = !v.ClearClipboard; }, "ClearClipboard",
         pmClipboard},
        {"clip time", [](TPreferenceValues& v) { v.ClearClipboardTime += 5; }, "ClearClipboardTime",
         pmClipboard},
        {"minimize", [](TPreferenceValues& v) { v.MinimizeOnCopy = !v.MinimizeOnCopy; }, "MinimizeOnCopy",
         pmClipboard},
        {"clear on exit", [](TPreferenceValues& v) { v.ClearClipbrdOnExit = !v.ClearClipbrdOnExit; },
         "ClearClipbrdOnExit", 0},
        {"backup", [](TPreferenceValues& v) { v.AutoBackup = !v.AutoBackup; }, "AutoBackup", pmBackup},
        {"growth", [](TPreferenceValues& v) { v.BackupGrowth = 100; }, "BackupGrowth", pmBackup},
        {"backup path", [](TPreferenceValues& v) { v.BackupPath = QStringLiteral("/tmp"); }, "BackupPath",
         pmBackup},
        {"secure desktop", [](TPreferenceValues& v) { v.SecureDesktop = !v.SecureDesktop; }, "SecureDesktop",
         pmUnlock},
        {"global unlock", [](TPreferenceValues& v) { v.GlobalUnlock = !v.GlobalUnlock; }, "GlobalUnlock",
         pmUnlock},
        {"auto-submit", [](TPreferenceValues& v) { v.AutoSubmit = !v.AutoSubmit; }, "AutoSubmit", pmLogins},
        {"thumbs", [](TPreferenceValues& v) { v.DownloadThumbs = !v.DownloadThumbs; }, "DownloadThumbs",
         pmLogins},
        {"shortcut", [](TPreferenceValues& v) { v.ShortCut = kShortCutCtrlNumberSign; }, "ShortCut1",
         pmLogins},
        {"auto-save", [](TPreferenceValues& v) { v.AutoSave = !v.AutoSave; }, "AutoSave", pmAutoSave},
        {"auto-save lock", [](TPreferenceValues& v) { v.AutoSaveLock = !v.AutoSaveLock; }, "AutoSaveLocked",
         pmAutoSave},
        {"updates", [](TPreferenceValues& v) { v.AutoUpdate = !v.AutoUpdate; }, "AutoUpdate", pmUpdates},
        {"betas", [](TPreferenceValues& v) { v.AllowBetas = !v.AllowBetas; }, "AllowBetas", pmUpdates},
        {"proxy", [](TPreferenceValues& v) { v.Proxy = 2; }, "Proxy", 0},
        {"proxy host", [](TPreferenceValues& v) { v.ProxyHost = QStringLiteral("proxy.example"); },
         "ProxyHost", 0},
        {"proxy port", [](TPreferenceValues& v) { v.ProxyPort = QStringLiteral("3128"); }, "ProxyPort", 0},
        {"proxy pass", [](TPreferenceValues& v) { v.ProxyPass = NewSecureStringW(QStringLiteral("s3cret")); },
         "ProxyPass", 0},
    };
    for (const TMaskRow& row : rows) {
        // Loaded anew for each row so that it carries what earlier rows saved. With one set of
        // values kept from the start, a save would also undo the previous row, and two settings
        // would differ.
        TPreferenceValues v = LoadPreferenceValues();
        row.Change(v);
        // Taken after the load and the edit, so the comparison covers nothing but the save.
        const test::TStoreDump before = test::DumpStore();
        const int mask = SavePreferenceValues(v);
        EXPECT_EQ(mask, row.Bit) << row.Name;
        // The whole list is compared, so a second setting touched by the save fails the row just
        // as a missing one does.
        EXPECT_EQ(test::ChangedValues(before, test::DumpStore()), QStringList{QLatin1String(row.Setting)})
            << row.Name;
    }
    // The proxy password is stored sealed, never as its text.
    const test::TStoreDump store = test::DumpStore();
    // The second pattern is the start of the password as UTF-16 text, with a zero byte after each
    // character. Its length of 5 is given because a plain C string would end at the first zero
    // byte, and each octal escape ends after three digits, so the 3 stays a character.
    for (const auto& [key, data] : store)
        EXPECT_FALSE(data.contains("s3cret") || data.contains(QByteArray("s\0003\000c", 5)))
            << key.toStdString();
    // The sealed form must also open again: the loaded password gives the text that the last row
    // saved.
    EXPECT_EQ(LoadPreferenceValues().ProxyPass->Text(), QStringLiteral("s3cret"));
}

// Two rules that the table cannot express: a change answered by a callback instead of a mask bit,
// and a change that another one in the same save suppresses.
TEST_F(PreferenceValues, NoteHintRestartsTheAgentAndLockOnCloseNeedsTheTray)
{
    SettleStore();
    // The icon must be on in the store, or switching it off below would be no change and
    // pmTrayIcon would not be returned.
    WriteSettingBool(siTrayIcon, true);
    int restarts = 0;
    TPreferenceValues v = LoadPreferenceValues();
    v.ShowNoteHint = !v.ShowNoteHint;
    // The callback goes in with the save and is counted: the hint leaves the mask at 0, yet asks
    // for exactly one restart.
    EXPECT_EQ(SavePreferenceValues(v, {[&] { ++restarts; }}), 0);
    EXPECT_EQ(restarts, 1);
    v = LoadPreferenceValues();
    // Both changes go into one save. The new tray value decides, so LockOnClose is dropped
    // although the icon was still on in the store.
    v.TrayIcon = false;
    v.LockOnClose = !v.LockOnClose;
    // Read from the store before the save, since v already holds the flipped value and could not
    // serve as the reference.
    const bool before = ReadSettingBool(siLockOnClose);
    EXPECT_EQ(SavePreferenceValues(v), pmTrayIcon);
    EXPECT_EQ(ReadSettingBool(siLockOnClose), before);
}

// Opening and saving the page must not alter a count that is not among the offered ones. Each
// stored number is turned into a list, found in it, and saved again from the item that was found.
TEST_F(PreferenceValues, StoredBackupCountsRoundTripUnchanged)
{
    for (const int stored : {10, 50, 100, -1, 25, 7}) {
        WriteSettingInteger(siBackupGrowth, stored);
        const QList<TBackupGrowthItem> items = BackupGrowthItems(stored);
        const int index = BackupGrowthIndex(items, stored);
        // Stops the test here when the value is not found, because the index is used as a
        // subscript next.
        ASSERT_GE(index, 0) << stored;
        EXPECT_EQ(items[index].Value, stored);
        TPreferenceValues v = LoadPreferenceValues();
        v.BackupGrowth = items[index].Value;
        SavePreferenceValues(v);
        EXPECT_EQ(ReadSettingInteger(siBackupGrowth), stored);
    }
    // 50 is one of the fixed counts, so no extra entry is added and the list stays at four.
    EXPECT_EQ(BackupGrowthItems(50).size(), 4);
    // A count of its own sits in order among the fixed ones.
    const QList<TBackupGrowthItem> own = BackupGrowthItems(25);
    // 25 is not a fixed count and makes a fifth entry, at index 1. The size is asserted first
    // because the lines below index into the list.
    ASSERT_EQ(own.size(), 5);
    EXPECT_EQ(own[1].Text, QStringLiteral("25"));
    // The entry for -1 stays at the end although it is the smallest number, so the list is not
    // sorted by value alone.
    EXPECT_EQ(own.last().Value, -1);
}

// Choosing the default browser is stored as an empty string, while another browser is stored with
// its path.
TEST_F(PreferenceValues, DefaultBrowserSavesEmpty)
{
    const QString def = QStringLiteral("/usr/bin/Firefox");
    // The two paths differ only in the case of one letter and still count as the same browser.
    EXPECT_EQ(WebBrowserSetting(QStringLiteral("/usr/bin/firefox"), def), QString());
    EXPECT_EQ(WebBrowserSetting(QStringLiteral("/usr/bin/chromium"), def),
              QStringLiteral("/usr/bin/chromium"));
    // Without a known default there is nothing to match, so the chosen path is kept.
    EXPECT_EQ(WebBrowserSetting(QStringLiteral("/usr/bin/chromium"), {}),
              QStringLiteral("/usr/bin/chromium"));
}

// Expected places are computed from the index alone: 106 is the box's bottom plus 6, and the step
// of 23 is the button height plus 6. A single button gets no positions at all.
TEST(PreferenceRules, BrowserColumnsBreakAtThePageFoot)
{
    // Box at 10..210, bottom 100; buttons 17 high; page 200 high: the foot is 177, so a
    // column holds the buttons starting at 106, 129, 152 and 175, and the fifth starts anew.
    EXPECT_TRUE(BrowserRadioPositions(1, 10, 210, 100, 17, 200).isEmpty());
    // Twelve is the limit because the x values below describe three columns of four buttons.
    for (int n = 2; n <= 12; ++n) {
        const QList<QPoint> at = BrowserRadioPositions(n, 10, 210, 100, 17, 200);
        ASSERT_EQ(at.size(), n);
        for (int i = 0; i < n; ++i) {
            // Button 5, for example, falls in column 1 and row 1, so it is expected at x 97 and y
            // 106 + 23 = 129.
            const int column = i / 4;
            EXPECT_EQ(at[i].x(), column == 0 ? 10 : column == 1 ? 97 : 210) << n << ' ' << i;
            EXPECT_EQ(at[i].y(), 106 + (i % 4) * 23) << n << ' ' << i;
        }
    }
}

// A ticked row is a question that will still be asked, and it is disabled because there is nothing
// to bring back. An answered one is unticked and enabled, so that the user can tick it again.
TEST(PreferenceRules, WarningsListAskedQuestionsTickedAndDisabled)
{
    // This test does not use the fixture with the fresh store, so it first clears the answers and
    // the Dropbox setting that it depends on.
    for (int id = 1; id <= 10; ++id)
        ResetAgainMessage(id);
    ResetSetting(siAskForDropbox);
    // Question 2 is answered through a stored answer, question 4 through its own setting further
    // down. The answer for 5 checks that this question stays off the list even when it has one.
    WriteAgainMessageAnswer(2, 2);
    WriteAgainMessageAnswer(5, 1);
    WriteSettingBool(siAskForDropbox, false);
    const QList<TWarningRow> rows = WarningRows();
    QList<int> ids;
    for (const TWarningRow& row : rows)
        ids << row.Id;
    // Ids 5 and 6 have no row, so an id must not be taken for a position: row 4 of the list holds
    // question 7.
    EXPECT_EQ(ids, (QList<int>{1, 2, 3, 4, 7, 8, 9, 10}));
    for (const TWarningRow& row : rows) {
        const bool answered = row.Id == 2 || row.Id == 4;
        EXPECT_EQ(row.Checked, !answered) << row.Id;
        EXPECT_EQ(row.Enabled, answered) << row.Id;
        EXPECT_FALSE(row.Text.isEmpty());
    }
    // Ticking question 4 again brings setting 85 back to its default.
    TPreferenceValues v = LoadPreferenceValues();
    EXPECT_FALSE(v.AskForDropbox);
    // The ids to bring back travel with the other values. v still says false for AskForDropbox
    // here, and the reset of question 4 must win over that.
    v.ResetWarnings = {2, 4};
    SavePreferenceValues(v);
    EXPECT_TRUE(IsAgainMessageEnabled(2));
    EXPECT_TRUE(IsAgainMessageEnabled(4));
    EXPECT_TRUE(ReadSettingBool(siAskForDropbox));
}

// The number goes directly before the extension, with no blank, and counting starts at 2. A name
// that is already taken is passed over, so X2 leads to X3.
TEST(PreferenceRules, FreeDropboxNameHasNoBlank)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("X.tervakeychain"));
    // Vaults are folders, so the occupied name is made as a folder and not as a file.
    ASSERT_TRUE(QDir().mkpath(target));
    EXPECT_EQ(FreeAlternativeName(target), dir.filePath(QStringLiteral("X2.tervakeychain")));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("X2.tervakeychain"))));
    EXPECT_EQ(FreeAlternativeName(target), dir.filePath(QStringLiteral("X3.tervakeychain")));
}

// An empty result means that the folder is accepted; otherwise the text is the message for the
// user, starting with the folder's path or with the kind of refusal.
TEST(PreferenceRules, BackupFolderRefusedInsideAVaultAndUnwritable)
{
    QTemporaryDir dir;
    const QString vault = test::MakeVaultFolder(dir.path(), QStringLiteral("Mine.lmvault"));
    const QString inside = vault + QStringLiteral("/default");
    EXPECT_EQ(CheckBackupFolder(dir.filePath(QStringLiteral("missing"))),
              dir.filePath(QStringLiteral("missing")) + QStringLiteral(" does not exist."));
    // The message names the folder that was chosen, not the vault around it.
    EXPECT_EQ(CheckBackupFolder(inside), inside + QStringLiteral(" is a Lockmere Vault."));
    EXPECT_EQ(CheckBackupFolder(vault), vault + QStringLiteral(" is a Lockmere Vault."));
    // This folder contains a vault but lies in none, which is allowed: the check looks at the
    // folder and what is above it, not at what is inside.
    EXPECT_EQ(CheckBackupFolder(dir.path()), QString());
    // No file can be made in /proc, not even by root.
    EXPECT_TRUE(CheckBackupFolder(QStringLiteral("/proc")).startsWith(QStringLiteral("Access denied.")));
}

// The proxy mode decides which fields can be edited: 0 leaves user and password off, 1 allows them
// without server and port, 2 adds server and port, and 3 opens the configuration URL.
TEST(PreferenceRules, NetworkEnablingAndIgnoreListDeletion)
{
    EXPECT_EQ(NetworkEnabling(0).UserAndPassword, false);
    EXPECT_EQ(NetworkEnabling(1).ServerAndPort, false);
    EXPECT_EQ(NetworkEnabling(1).UserAndPassword, true);
    EXPECT_EQ(NetworkEnabling(2).ServerAndPort, true);
    EXPECT_EQ(NetworkEnabling(3).AutoConfigURL, true);
    EXPECT_EQ(NetworkEnabling(2).AutoConfigURL, false);
    // The second argument is the number of entries left. Deleting entry 1 with three left keeps
    // index 1, where the next entry has moved up; deleting the last one, index 3, steps back to 2;
    // an empty list gives -1.
    EXPECT_EQ(IndexAfterDelete(1, 3), 1);
    EXPECT_EQ(IndexAfterDelete(3, 3), 2);
    EXPECT_EQ(IndexAfterDelete(0, 0), -1);
}

// The number in each line is the flag. Where several lines have it, the later one wins, and where
// none has it the result is -1.
TEST(ProfilePicker, PreselectsTheLastFlaggedLine)
{
    const QList<TProfileLine> chrome{{QStringLiteral("Default"), QStringLiteral("Anna"), 0},
                                     {QStringLiteral("Profile 1"), QStringLiteral("Work"), 1},
                                     {QStringLiteral("Profile 2"), QStringLiteral("Kids"), 0}};
    EXPECT_EQ(PreselectedProfile(chrome), 1);
    // The second argument picks the column to show: false gives the second text of a line, true
    // the first. Quotes in a name pass through unchanged.
    EXPECT_EQ(ProfileTexts(chrome, false), (QStringList{"Anna", "Work", "Kids"}));
    const QList<TProfileLine> firefox{{QStringLiteral("default"), QStringLiteral("a.default"), 1},
                                      {QStringLiteral("dev \"x\""), QStringLiteral("b.dev"), 1}};
    EXPECT_EQ(PreselectedProfile(firefox), 1);
    EXPECT_EQ(ProfileTexts(firefox, true), (QStringList{"default", "dev \"x\""}));
    EXPECT_EQ(PreselectedProfile({{QStringLiteral("a"), QStringLiteral("b"), 0}}), -1);

    TFrmChromeUsers picker(nullptr, false);
    picker.SetProfiles(chrome, false);
    EXPECT_EQ(picker.SelectedIndex(), 1);
    EXPECT_TRUE(picker.btnOK->isEnabled());
    // Filling the dialog again must also drop the earlier choice, or OK would stay enabled for a
    // line that is gone.
    picker.SetProfiles({{QStringLiteral("a"), QStringLiteral("b"), 0}}, false);
    EXPECT_FALSE(picker.btnOK->isEnabled());
    // A click into the empty space below the last line selects nothing.
    picker.show();
    // The click goes to the viewport, the widget that receives the list's mouse events. With one
    // line in the list, a point 4 pixels above the lower edge is free space.
    QTest::mouseClick(picker.LV->viewport(), Qt::LeftButton, {},
                      QPoint(10, picker.LV->viewport()->height() - 4));
    EXPECT_EQ(picker.SelectedIndex(), -1);
    EXPECT_FALSE(picker.btnOK->isEnabled());
    // OK has to follow the selection in both directions, not just its state after SetProfiles.
    QTest::mouseClick(picker.LV->viewport(), Qt::LeftButton, {},
                      picker.LV->visualItemRect(picker.LV->item(0)).center());
    EXPECT_TRUE(picker.btnOK->isEnabled());
}

TEST(MoveToDropbox, WidthKeepsEachLabelsMargin)
{
    // Each pair is added up and the largest sum wins if it exceeds the present width: 400 + 184 =
    // 584 is more than 420, while 300 + 12 = 312 is not.
    EXPECT_EQ(WidenedClientWidth(420, {{300, 12}, {400, 184}}), 584);
    EXPECT_EQ(WidenedClientWidth(420, {{300, 12}}), 420);
    TFrmMoveToDropbox dialog;
    dialog.SetNames(
        QStringLiteral("/home/u/A very long vault name that will not fit in the dialog.tervakeychain"),
        QStringLiteral("/home/u/A very long vault name that will not fit in the dialog2.tervakeychain"));
    dialog.show();
    // QRect's right() is the last pixel inside the rectangle, so 1 is added to get the edge. The
    // margin required on the right equals the icon's distance from the left.
    EXPECT_GE(dialog.width(), dialog.lblCaption->geometry().right() + 1 + dialog.imgIcon->x());
    EXPECT_GE(dialog.width(), dialog.lblCopyRename->geometry().right() + 1 + dialog.lblCopyRename->x());
    dialog.btnDoNotCopy->click();
    EXPECT_EQ(dialog.Choice(), 2);
}

// The caller owns the parsed object. The tests dereference it inside the call, so it is destroyed
// at the end of that statement, and the text must be a valid JSON object.
std::unique_ptr<TJSONObject> Json(const char* text)
{
    return ParseJSONObject(QByteArray(text));
}

// Three of the seven entries survive. A group with an empty first name is dropped whole, even with
// a good name after it, and so are entries that are no array or an empty one; a number is taken as
// its text.
TEST(DomainList, LoadSkipsWhatIsNoGroup)
{
    TDomainListModel model;
    model.Load(
        *Json(R"({"version":2,"values":[["", "lost.example"], "x", [], [1], ["a.example","b.example"],)"
              R"(["c.example"], {"k":1}]})"));
    ASSERT_EQ(model.Rows().size(), 3);
    EXPECT_EQ(model.Rows()[0].Main, QStringLiteral("1"));
    EXPECT_EQ(model.Rows()[1], (TDomainRow{QStringLiteral("a.example"), {QStringLiteral("b.example")}}));
    EXPECT_EQ(model.Rows()[2].Others, QStringList());
    // Loading chooses the first row but no column; -1 stands for no choice in both.
    EXPECT_EQ(model.ChosenRow(), 0);
    EXPECT_EQ(model.SelectedColumn(), -1);
    // A load replaces the former content even when "values" is no array, so the old rows do not
    // linger.
    model.Load(*Json(R"({"values":3})"));
    EXPECT_TRUE(model.Rows().isEmpty());
    EXPECT_EQ(model.ChosenRow(), -1);
}

// Walks one model down from two groups to none and checks after each deletion where the choice
// lands.
TEST(DomainList, DeleteRules)
{
    TDomainListModel model;
    model.Load(*Json(R"({"values":[["a.example","x.example","y.example","z.example"],["b.example"]]})"));
    model.ChooseRow(1);
    // The last row goes, so the choice moves to the row that is now last.
    model.DeleteRow();
    EXPECT_EQ(model.ChosenRow(), 0);
    model.SelectColumn(1);
    // Removes y.example. z.example moves up to index 1, so the selection keeps its number but now
    // means another name.
    model.DeleteColumn();
    EXPECT_EQ(model.Columns(), (QStringList{"x.example", "z.example"}));
    EXPECT_EQ(model.SelectedColumn(), 1);
    // The selected name was the last one, so the selection steps back from 1 to 0.
    model.DeleteColumn();
    EXPECT_EQ(model.SelectedColumn(), 0);
    model.DeleteColumn();
    EXPECT_EQ(model.SelectedColumn(), -1);
    EXPECT_FALSE(model.CanDeleteColumn());
    // The group with only its main name can still be deleted as a row. Without a row there is
    // nothing to hold a column, so adding one is refused too.
    model.DeleteRow();
    EXPECT_EQ(model.ChosenRow(), -1);
    EXPECT_FALSE(model.CanDeleteRow());
    EXPECT_FALSE(model.CanAddColumn());
    EXPECT_FALSE(model.CanDeleteColumn());
    EXPECT_FALSE(model.AddColumn(QStringLiteral("c.example")));
}

// A new row becomes the chosen one, which is why each AddColumn here lands in the group added just
// before it.
TEST(DomainList, RoundTripThroughJson)
{
    TDomainListModel model;
    ASSERT_TRUE(model.AddRow(QStringLiteral("Example.COM ")));
    ASSERT_TRUE(model.AddColumn(QStringLiteral("example.co.uk")));
    ASSERT_TRUE(model.AddRow(QStringLiteral("bank.example")));
    ASSERT_TRUE(model.AddColumn(QStringLiteral("bücher.de")));
    ASSERT_TRUE(model.AddColumn(QStringLiteral("192.168.1.1")));
    TDomainListModel again;
    again.Load(*ParseJSONObject(model.ToJSON()));
    EXPECT_EQ(again.Rows(), model.Rows());
    // The main name was entered with capitals and a trailing blank; it is kept trimmed and in
    // lower case.
    EXPECT_EQ(model.Rows()[0].Main, QStringLiteral("example.com"));
    // A group lists its main name first and then the others in the order they were added. Names
    // with umlauts stay as typed, and an IPv4 address is accepted.
    EXPECT_EQ(model.Groups()[1], (QStringList{"bank.example", "bücher.de", "192.168.1.1"}));
}

TEST(DomainList, RefusedTexts)
{
    // Outer blanks are trimmed before the test for empty, while a blank inside has its own result.
    // An empty label, as in a double or leading dot, counts as a bad character, and a bare suffix
    // is refused even when it has two parts.
    const struct
    {
        const char* Text;
        TDomainCheck Check;
    } rows[] = {
        {"", TDomainCheck::Empty},
        {"   ", TDomainCheck::Empty},
        {"my bank.com", TDomainCheck::Blank},
        {"bank.com/login", TDomainCheck::BadCharacter},
        {"*.bank.com", TDomainCheck::BadCharacter},
        {"bank..com", TDomainCheck::BadCharacter},
        {".bank.com", TDomainCheck::BadCharacter},
        {"com", TDomainCheck::PublicSuffix},
        {"co.uk", TDomainCheck::PublicSuffix},
        {"localhost", TDomainCheck::PublicSuffix},
        {"bank.co.uk", TDomainCheck::Ok},
        {"login.bank.com", TDomainCheck::Ok},
    };
    for (const auto& row : rows)
        EXPECT_EQ(CheckDomainText(QString::fromUtf8(row.Text)), row.Check) << row.Text;
    TDomainListModel model;
    // Starts as Ok so that the reason written by the refused call is visible. The refusal must
    // also leave the model without a row.
    TDomainCheck check = TDomainCheck::Ok;
    EXPECT_FALSE(model.AddRow(QStringLiteral("com"), &check));
    EXPECT_EQ(check, TDomainCheck::PublicSuffix);
    EXPECT_TRUE(model.Rows().isEmpty());
    EXPECT_FALSE(DomainCheckMessage(check, QStringLiteral("com")).isEmpty());
}

// The stored number holds the modifiers in its high byte and the key in its low byte: Ctrl 0x40
// and Shift 0x20 with L, 0x4C, make 0x604C, and Alt 0x80 with F5, 0x74, makes 0x8074.
TEST(ShortCut, StoredFormRoundTrips)
{
    const struct
    {
        QKeyCombination Key;
        int Code;
    } rows[] = {
        {QKeyCombination(Qt::ControlModifier, Qt::Key_Backslash), 0x40DC},
        {QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_L), 0x604C},
        {QKeyCombination(Qt::AltModifier, Qt::Key_F5), 0x8074},
        {QKeyCombination(Qt::ControlModifier, Qt::Key_7), 0x4037},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(KeyToShortCut(row.Key), row.Code) << row.Code;
        EXPECT_EQ(ShortCutToKeySequence(row.Code, false), QKeySequence(row.Key)) << row.Code;
    }
    EXPECT_EQ(KeyToShortCut(QKeyCombination(Qt::ControlModifier, Qt::Key_NumberSign)),
              kShortCutCtrlNumberSign);
    // One stored code can mean different keys: the flag decides whether it is read as the number
    // sign or as the slash.
    EXPECT_EQ(ShortCutToKeySequence(kShortCutCtrlNumberSign, true),
              QKeySequence(QKeyCombination(Qt::ControlModifier, Qt::Key_NumberSign)));
    EXPECT_EQ(ShortCutToKeySequence(kShortCutCtrlNumberSign, false),
              QKeySequence(QKeyCombination(Qt::ControlModifier, Qt::Key_Slash)));
    // 0 stands for no shortcut, in both directions: it gives an empty sequence, and a modifier
    // pressed alone gives 0.
    EXPECT_TRUE(ShortCutToKeySequence(0, false).isEmpty());
    EXPECT_EQ(KeyToShortCut(QKeyCombination(Qt::ControlModifier, Qt::Key_Control)), 0);
}

TEST(ShortCut, LayoutDefaultOverXkb)
{
    // xkbcommon objects are reference counted, so the pointers release them through the library's
    // unref functions instead of delete.
    const std::unique_ptr<xkb_context, void (*)(xkb_context*)> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS),
                                                                       xkb_context_unref);
    ASSERT_TRUE(context);
    // Only the German layout, with or without a variant, gives the number sign; the others give
    // the backslash.
    const struct
    {
        const char* Layout;
        const char* Variant;
        int Code;
    } rows[] = {{"us", nullptr, kShortCutCtrlBackslash},
                {"de", nullptr, kShortCutCtrlNumberSign},
                {"de", "nodeadkeys", kShortCutCtrlNumberSign},
                {"fr", nullptr, kShortCutCtrlBackslash},
                {"gb", nullptr, kShortCutCtrlBackslash}};
    for (const auto& row : rows) {
        const xkb_rule_names names{"evdev", "pc105", row.Layout, row.Variant, nullptr};
        const std::unique_ptr<xkb_keymap, void (*)(xkb_keymap*)> keymap(
            xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS), xkb_keymap_unref);
        // Skipping leaves the whole test, so the environment checks below do not run either on a
        // machine without layout data.
        if (!keymap)
            GTEST_SKIP() << "no XKB data for " << row.Layout;
        EXPECT_EQ(DefaultShortCutForKeymap(keymap.get(), QString::fromLatin1(row.Layout)), row.Code)
            << row.Layout;
    }
    // Without a display the probe reads XKB_DEFAULT_LAYOUT.
    const QByteArray display = qgetenv("DISPLAY");
    // The environment belongs to the whole process, so the value saved above is put back at the
    // end for the tests that follow.
    qunsetenv("DISPLAY");
    qputenv("XKB_DEFAULT_LAYOUT", "de");
    EXPECT_EQ(ProbeKeyboardLayout(), QStringLiteral("de"));
    EXPECT_EQ(ProbeDefaultShortCut(), kShortCutCtrlNumberSign);
    // The second probe must follow the changed variable, so an answer remembered from the first
    // one would fail here.
    qputenv("XKB_DEFAULT_LAYOUT", "us");
    EXPECT_EQ(ProbeDefaultShortCut(), kShortCutCtrlBackslash);
    qunsetenv("XKB_DEFAULT_LAYOUT");
    if (!display.isEmpty())
        qputenv("DISPLAY", display);
}

} // namespace
} // namespace lm
