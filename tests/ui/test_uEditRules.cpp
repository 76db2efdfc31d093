/*
 * Checks the rules behind edits and memos on plain values, with no widget, window or event loop.
 * Tables of inputs cover link detection and ampersands. The conceal state, the read counter and
 * the memo grip are stepped through calls whose order matters, because each result depends on the
 * state left by the call before.
 */
#include "ui/uEditRules.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace lm;

TEST(EditRules, LinkTextNeedsASchemeOrAWebOrPhonePrefix)
{
    const struct
    {
        const char16_t* text;
        bool link;
    } cases[] = {
        {u"http://x", true}, {u"www.", false},  {u"www.a", true},       {u"WWW.A", true},
        {u"tel:1", true},    {u"TEL:12", true}, {u"mailto:a@b", false}, {u"ftp.x", false},
        {u"tel:", false},    {u"a://", true},   {u"", false},           {u"see www.a", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsLinkText(QStringView(c.text)), c.link) << QString::fromUtf16(c.text).toStdString();
}

// Stripping drops a single ampersand, even a last one, and turns a pair into one: "a&&b" gives
// "a&b". Doubling treats each ampersand by itself, so the same text becomes "a&&&&b".
TEST(EditRules, AmpersandsAreDoubledAndStripped)
{
    const struct
    {
        const char16_t* text;
        const char16_t* doubled;
        const char16_t* stripped;
    } cases[] = {
        {u"A&B", u"A&&B", u"AB"},    {u"&File", u"&&File", u"File"}, {u"a&&b", u"a&&&&b", u"a&b"},
        {u"end&", u"end&&", u"end"}, {u"plain", u"plain", u"plain"}, {u"", u"", u""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DoubleAmpersands(QStringView(c.text)), QString::fromUtf16(c.doubled));
        EXPECT_EQ(StripAmpersands(QStringView(c.text)), QString::fromUtf16(c.stripped));
        // A doubled title shows as itself.
        EXPECT_EQ(StripAmpersands(DoubleAmpersands(QStringView(c.text))), QString::fromUtf16(c.text));
    }
}

TEST(EditRules, RevealingAndConcealingAgainRestoresTheEarlierMaskCharacter)
{
    for (QChar mask : {QChar(u'*'), QChar(u'\u2022'), QChar(u'#')}) {
        TConcealState state;
        state.SetPasswordChar(mask);
        EXPECT_TRUE(state.Concealed());
        // SetConcealed returns whether anything changed; a caller can skip its update when it gets
        // false.
        EXPECT_FALSE(state.SetConcealed(true)) << "unchanged";
        EXPECT_TRUE(state.SetConcealed(false));
        EXPECT_TRUE(state.PasswordChar().isNull());
        EXPECT_EQ(state.SavedPasswordChar(), mask);
        EXPECT_FALSE(state.HidesText());
        // HidesText follows the current mask, but HoldsSecret stays true after a reveal: the text
        // is still a secret while it is readable.
        EXPECT_TRUE(state.HoldsSecret());
        // The current mask is already null here. Saving it again would overwrite the real
        // character and leave nothing to restore.
        EXPECT_FALSE(state.SetConcealed(false));
        EXPECT_TRUE(state.SavedPasswordChar() == mask) << "a second reveal keeps the saved mask";
        EXPECT_TRUE(state.SetConcealed(true));
        EXPECT_EQ(state.PasswordChar(), mask);
        EXPECT_TRUE(state.HidesText());
    }
    TConcealState plain;
    EXPECT_FALSE(plain.HidesText());
    EXPECT_FALSE(plain.HoldsSecret());
}

TEST(EditRules, OwnReadCountIsBackToZeroAfterAReaderThatThrows)
{
    int count = 0;
    // The guard goes out of scope while the exception unwinds, and the exception must still arrive
    // with its own type.
    EXPECT_THROW(
        {
            TOwnReadGuard guard(count);
            EXPECT_EQ(count, 1);
            throw std::runtime_error("read failed");
        },
        std::runtime_error);
    EXPECT_EQ(count, 0);
    {
        // Guards nest: each adds one and takes back one, so the inner one ending does not clear
        // the outer one's count.
        TOwnReadGuard outer(count);
        TOwnReadGuard inner(count);
        EXPECT_EQ(count, 2);
    }
    EXPECT_EQ(count, 0);
    // Never below 0, even when something else lowered it meanwhile.
    {
        TOwnReadGuard guard(count);
        // The guard's own step down would now reach -1; it has to stop at 0.
        count = 0;
    }
    EXPECT_EQ(count, 0);
}

TEST(EditRules, GripDragsTheHeightOnlyFromTheBottomEightPixels)
{
    const int height = 100;
    const struct
    {
        int pressY;
        bool takesGrip;
    } presses[] = {{92, false}, {93, true}, {99, true}, {50, false}};
    for (const auto& p : presses) {
        TMemoGrip grip;
        EXPECT_EQ(grip.Press(p.pressY, height), p.takesGrip) << p.pressY;
    }

    TMemoGrip grip;
    // Hovering the body: the default cursor; over the grip: the sizing cursor, no change.
    EXPECT_FALSE(grip.Move(50, height, 0).SizingCursor);
    const TMemoGrip::TStep hover = grip.Move(95, height, 0);
    EXPECT_TRUE(hover.SizingCursor);
    EXPECT_EQ(hover.Change, 0);
    grip.Release();

    ASSERT_TRUE(grip.Press(96, height));
    // The change is the pointer's row minus the current height, 140 - 100 = 40. The row of the
    // press, 96, plays no part.
    EXPECT_EQ(grip.Move(140, height, 0).Change, 40);
    // Back up again while dragging shrinks, down to the grip's own height.
    EXPECT_EQ(grip.Move(120, 140, 0).Change, -20);
    // 9 - 120 = -111 leaves a height of 9. The pointer must be beyond 8 to count, so row 8 in the
    // next step changes nothing.
    EXPECT_EQ(grip.Move(9, 120, 0).Change, -111);
    EXPECT_EQ(grip.Move(8, 9, 0).Change, 0);
    // A minimum height stops it at the minimum.
    EXPECT_EQ(grip.Move(40, 9, 40).Change, 0);
    // The minimum is an exclusive bound as well: row 40 is ignored, while row 41 gives 41 - 9 =
    // 32.
    EXPECT_EQ(grip.Move(41, 9, 40).Change, 32);
    grip.Release();
    EXPECT_FALSE(grip.Dragging());
    EXPECT_EQ(grip.Move(140, height, 0).Change, 0) << "no drag without a press on the grip";
}

TEST(EditRules, ControlsWhollyBelowAGrowingMemoMoveDown)
{
    const QRect memo(10, 10, 200, 100); // bottom edge 109
    std::vector<QRect> controls = {{10, 110, 50, 20}, {10, 109, 50, 20}, {220, 0, 50, 20}, {10, 300, 50, 20}};
    // The rectangles are changed in place. The first starts at 110, just past the memo's last row
    // 109, and moves to 150; the one starting on row 109 still touches the memo and stays.
    MoveControlsBelow(memo, controls, 40);
    EXPECT_EQ(controls[0], QRect(10, 150, 50, 20));
    EXPECT_EQ(controls[1], QRect(10, 109, 50, 20)) << "overlaps the memo's last row";
    EXPECT_EQ(controls[2], QRect(220, 0, 50, 20));
    EXPECT_EQ(controls[3], QRect(10, 340, 50, 20));
}
