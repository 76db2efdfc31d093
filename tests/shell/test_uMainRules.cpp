// The main window's and unlock frame's rules without a window.
#include "shell/uMainRules.h"

#include <gtest/gtest.h>

namespace lm {
namespace {

// The name shown is the file name with its last extension cut, so Old.Work.tervakeychain still
// reads Old.Work. It is left out when the path is empty or when it equals the program's name. That
// comparison respects case, which is why lockmere.lmvault is shown after the dash.
TEST(MainCaption, NamesTheVaultUnlessItIsTheDefaultName)
{
    struct Case
    {
        const char* path;
        const char* caption;
    } cases[] = {
        {"", "Lockmere"},
        {"/home/u/Lockmere.lmvault", "Lockmere"},
        {"/home/u/Work.lmvault", "Lockmere - Work"},
        {"/home/u/Old.Work.tervakeychain", "Lockmere - Old.Work"},
        {"/home/u/lockmere.lmvault", "Lockmere - lockmere"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MainCaption(QStringLiteral("Lockmere"), QString::fromUtf8(c.path)),
                  QString::fromUtf8(c.caption))
            << c.path;
}

TEST(LayoutToolbar, ChainsTheButtonsAndStretchesTheSearch)
{
    // Each left edge is the one before plus its width: 200 + 36 = 236, then 272, 308, and 308 + 28
    // = 336 for the edit.
    const TToolbarGeometry g = LayoutToolbarGeometry(200, 36, 36, 36, 28, 700);
    EXPECT_EQ(g.NewLeft, 200);
    EXPECT_EQ(g.PrefsLeft, 236);
    EXPECT_EQ(g.AutoTypeLeft, 272);
    EXPECT_EQ(g.SearchImageLeft, 308);
    EXPECT_EQ(g.FindLeft, 336);
    // The edit ends 2 pixels short of the right limit of 700, so it is 362 wide.
    EXPECT_EQ(g.FindWidth, 700 - 2 - 336);
    EXPECT_TRUE(g.SearchVisible);
    // No room left: the edit has no width and the clear button and image hide.
    const TToolbarGeometry narrow = LayoutToolbarGeometry(600, 36, 36, 36, 28, 738);
    // This is the exact boundary: the edit starts at 600 + 3 * 36 + 28 = 736, and 738 - 2 - 736
    // leaves 0. A width of zero already counts as no room.
    EXPECT_EQ(narrow.FindWidth, 0);
    EXPECT_FALSE(narrow.SearchVisible);
}

TEST(RecentVaults, OpenVaultFirstAndDigitsWithinTheList)
{
    // The empty entry must vanish from the menu, and the open vault must not appear twice although
    // it is also stored in the list.
    const QStringList recent = {QStringLiteral("/b.lmvault"), QString(), QStringLiteral("/a.lmvault"),
                                QStringLiteral("/c.lmvault")};
    EXPECT_EQ(RecentVaultMenu(recent, QStringLiteral("/a.lmvault")),
              (QStringList{"/a.lmvault", "/b.lmvault", "/c.lmvault"}));
    // An open vault that is not stored yet is put in front; the stored ones keep their order
    // behind it.
    EXPECT_EQ(RecentVaultMenu(recent, QStringLiteral("/new.lmvault")),
              (QStringList{"/new.lmvault", "/b.lmvault", "/a.lmvault", "/c.lmvault"}));
    // Paths compare exactly: another case is another folder.
    EXPECT_EQ(RecentVaultMenu({QStringLiteral("/A.lmvault")}, QStringLiteral("/a.lmvault")).size(), 2);
    // Two stored paths and the open vault together make the menu of three that the digits below
    // index.
    const QStringList three = {QStringLiteral("/b.lmvault"), QStringLiteral("/c.lmvault")};
    // Digits count from 1 and follow the menu's order, so 1 is the open vault itself.
    EXPECT_EQ(RecentVaultForDigit(three, QStringLiteral("/a.lmvault"), 1), QStringLiteral("/a.lmvault"));
    EXPECT_EQ(RecentVaultForDigit(three, QStringLiteral("/a.lmvault"), 3), QStringLiteral("/c.lmvault"));
    // A digit past the last entry gives no vault instead of the nearest one; 4 is the first such
    // digit here.
    EXPECT_EQ(RecentVaultForDigit(three, QStringLiteral("/a.lmvault"), 5), std::nullopt);
    EXPECT_EQ(RecentVaultForDigit(three, QStringLiteral("/a.lmvault"), 4), std::nullopt);
}

// A single ampersand in a Qt menu text marks a shortcut letter and is not drawn, so the caption
// doubles each one. The click handler gets the caption back and has to recover the exact path,
// including a path that already holds two ampersands in a row.
TEST(RecentVaults, AmpersandsDoubledInCaptionsAndStrippedOnClick)
{
    const QString path = QStringLiteral("/home/u/Tom & Jerry&&Co.lmvault");
    EXPECT_EQ(RecentVaultCaption(path), QStringLiteral("/home/u/Tom && Jerry&&&&Co.lmvault"));
    EXPECT_EQ(RecentVaultPath(RecentVaultCaption(path)), path);
}

// Closing keeps the window alive in one combination only: unlocked, tray on, and no lock on close.
// Changing one of these three makes the close final.
TEST(FormClose, EndsUnlessTrayKeepsAnUnlockedVault)
{
    struct Case
    {
        bool locked, tray, lockOnClose, ends;
    } cases[] = {
        {true, true, false, true},   {true, false, false, true}, {false, false, false, true},
        {false, true, false, false}, {false, true, true, true},  {true, true, true, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CloseEndsWindow(c.locked, c.tray, c.lockOnClose), c.ends)
            << c.locked << c.tray << c.lockOnClose;
}

TEST(FormCanResize, ShrinkingRefusedOnlyWhileUnlockedAndTheDetailPaneIsSqueezed)
{
    // With a client height of 500 and a minimum of 30 the limit is 470. A detail top of 470 or
    // more refuses the shrink and 469 allows it. Growing and the locked state skip this test, as
    // their rows have a top of 480.
    struct Case
    {
        bool unlocked;
        int oldHeight, newHeight, detailTop, client, minimum;
        bool allowed;
    } cases[] = {
        {false, 500, 300, 480, 500, 30, true}, // locked: anything goes
        {true, 500, 600, 480, 500, 30, true},  // growing
        {true, 500, 499, 470, 500, 30, false}, // top at client - minimum
        {true, 500, 499, 480, 500, 30, false}, // below it
        {true, 500, 499, 469, 500, 30, true},  // still room
    };
    for (const Case& c : cases)
        EXPECT_EQ(CanResizeMain(c.unlocked, c.oldHeight, c.newHeight, c.detailTop, c.client, c.minimum),
                  c.allowed)
            << c.detailTop << " " << c.newHeight;
}

TEST(LockChange, ThirtyOneActionsAndTheAgentRule)
{
    EXPECT_EQ(LockedActionNames().size(), 31);
    EXPECT_FALSE(LockedActionNames().contains(QStringLiteral("actNewPassword")));
    // removeDuplicates changes the list and returns how many entries it removed, so it needs a
    // copy, and 0 means that the names are distinct.
    QStringList names = LockedActionNames();
    EXPECT_EQ(names.removeDuplicates(), 0);
    // The agent is told only if the flag bit of value 4 is set and both switches are on. Flags 5,
    // 7 and 4 hold that bit, 1 and 3 do not.
    struct Case
    {
        quint8 flags;
        bool global, agent, told;
    } cases[] = {{5, true, true, true}, {1, true, true, false},  {3, true, true, false},
                 {7, true, true, true}, {5, false, true, false}, {5, true, false, false},
                 {4, true, true, true}};
    // The cast makes a failure print a number; a quint8 would be streamed as a character.
    for (const Case& c : cases)
        EXPECT_EQ(ShouldTellAgent(c.flags, c.global, c.agent), c.told) << int(c.flags);
}

// A total of 0 or -1 gives 0 percent, which avoids a division by zero and copes with Qt's -1 for
// an unknown size. Halves round up: 1 of 200 is 0.5 and gives 1.
TEST(UpdateProgress, PercentRoundedAndNeverNegative)
{
    struct Case
    {
        qint64 received, total;
        int percent;
    } cases[] = {{0, 0, 0},  {50, 0, 0}, {5, -1, 0},  {-5, 100, 0},
                 {1, 3, 33}, {2, 3, 67}, {1, 200, 1}, {300, 300, 100}};
    for (const Case& c : cases)
        EXPECT_EQ(UpdateProgressPercent(c.received, c.total), c.percent) << c.received << "/" << c.total;
}

TEST(LockAnimation, RepeatedPlaysDoNothingAndNoAnimationJumpsToTheEnd)
{
    // The one object is used throughout, so each call starts from the state the call before it
    // left. The order of these steps is part of the test.
    TLockAnimation a;
    EXPECT_TRUE(a.PlayLock(true).isEmpty()); // already closed
    const QStringList error = a.PlayError(true);
    // The size is asserted because first() and last() must not be called on an empty list.
    ASSERT_EQ(error.size(), 9);
    EXPECT_EQ(error.first(), QStringLiteral("Error2"));
    EXPECT_EQ(error.last(), QStringLiteral("Error10"));
    EXPECT_TRUE(a.PlayError(true).isEmpty()); // a second refusal plays nothing
    EXPECT_EQ(a.State(), TLockAnimation::lsError);
    const QStringList unlock = a.PlayUnlock(true);
    ASSERT_EQ(unlock.size(), 9);
    EXPECT_EQ(unlock.first(), QStringLiteral("Unlock2"));
    EXPECT_EQ(unlock.last(), QStringLiteral("Unlock10"));
    // Locking has no frames of its own: it runs the unlock frames backwards, from 10 down to 1.
    const QStringList lock = a.PlayLock(true);
    ASSERT_EQ(lock.size(), 10);
    EXPECT_EQ(lock.first(), QStringLiteral("Unlock10"));
    EXPECT_EQ(lock.last(), QStringLiteral("Unlock1"));
    // Without animation the list holds just the frame the animated run would end on, and the state
    // still moves on, or the next calls would return nothing.
    EXPECT_EQ(a.PlayUnlock(false), QStringList{QStringLiteral("Unlock10")});
    EXPECT_EQ(a.PlayError(false), QStringList{QStringLiteral("Error10")});
    EXPECT_EQ(a.PlayLock(false), QStringList{QStringLiteral("Unlock1")});
}

// The position moves by half the change in size: (832 - 632) / 2 = 100 and (561 - 461) / 2 = 50,
// so 262, 210 becomes 362, 260. A change of one pixel either way moves nothing, because the
// division drops the fraction toward zero.
TEST(FrameResize, HalfTheGrowthTowardZero)
{
    EXPECT_EQ(CentredPosition({262, 210}, {832, 561}, {632, 461}), QPoint(362, 260));
    EXPECT_EQ(CentredPosition({262, 210}, {633, 462}, {632, 461}), QPoint(262, 210));
    EXPECT_EQ(CentredPosition({262, 210}, {631, 460}, {632, 461}), QPoint(262, 210));
}

TEST(VaultName, FileNameWithoutExtension)
{
    EXPECT_EQ(VaultNameOf({}), QStringLiteral("Lockmere"));
    EXPECT_EQ(VaultNameOf(QStringLiteral("/v/Family.lmvault")), QStringLiteral("Family"));
}

} // namespace
} // namespace lm
