/*
 * Checks the text and drawing rules behind the controls by calling plain functions with fixed
 * values, without making a widget. The tests share no state and can run in any order.
 */
#include "ui/uControlRules.h"

#include <gtest/gtest.h>

using namespace lm;

TEST(ControlRules, CodesAreGroupedAfterTheirThirdDigit)
{
    EXPECT_EQ(GroupTOTPCode(u"123456"), QStringLiteral("123 456"));
    // Eight digits split into three and five, not into halves.
    EXPECT_EQ(GroupTOTPCode(u"12345678"), QStringLiteral("123 45678"));
    EXPECT_EQ(GroupTOTPCode(u""), QString());
    EXPECT_EQ(UngroupTOTPCode(u"123 456"), QStringLiteral("123456"));
}

TEST(ControlRules, TheCodeTurnsRedAtFourSecondsLeft)
{
    EXPECT_FALSE(TOTPCodeIsAlert(5));
    EXPECT_TRUE(TOTPCodeIsAlert(4));
    EXPECT_TRUE(TOTPCodeIsAlert(1));
}

// On this square 15 lies at the right edge, 30 at the bottom and 45 at the left, so a runs
// clockwise through 60 marks.
TEST(ControlRules, ThePieStartsWhereTheDialFormulaPutsIt)
{
    // Worked by hand from the dial formula for a 20-pixel square.
    // clang-format off
    const struct { int a; QPoint start; } cases[] = {
        {2, {12, 2}}, {15, {20, 10}}, {16, {20, 10}}, {30, {10, 20}},
        {31, {10, 19}}, {45, {0, 10}}, {46, {1, 9}}, {58, {9, 1}},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(TOTPPieStart(c.a, 20, 20), c.start) << "a = " << c.a;
    EXPECT_EQ(TOTPDialStep(30), 2);
    EXPECT_EQ(TOTPDialStep(1), 60);
}

TEST(ControlRules, AGrowMemoIsAsTallAsItsLines)
{
    EXPECT_EQ(GrowMemoClientHeight(u"one\ntwo\nthree", 13, false), 3 * 13 + 4);
    // A carriage return with a line feed is one break, and the last argument raises the margin
    // from 4 to 8.
    EXPECT_EQ(GrowMemoClientHeight(u"one\r\ntwo\r\nthree", 13, true), 3 * 13 + 8);
    // Empty text still takes one line.
    EXPECT_EQ(GrowMemoClientHeight(u"", 13, false), 13 + 4);
}

// Items outside the list, -1 and 5, give a blank.
TEST(ControlRules, SeparatorItemsMapToTheirCharacters)
{
    // clang-format off
    const struct { int item; char separator; } cases[] = {
        {-1, ' '}, {0, ' '}, {1, '.'}, {2, ','}, {3, '-'}, {4, '_'}, {5, ' '},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(GetSeparator(c.item), c.separator) << c.item;
}

TEST(ControlRules, CaptionsLoseCharactersUntilTheyFitWithAnEllipsis)
{
    // The limit counts the ellipsis too: "Standar" plus the dots makes 8.
    const auto fitsIn = [](int n) { return [n](const QString& text) { return text.size() <= n; }; };
    EXPECT_EQ(FitCaption(QStringLiteral("Standard list"), fitsIn(20)), QStringLiteral("Standard list"));
    EXPECT_EQ(FitCaption(QStringLiteral("Standard list"), fitsIn(8)), QStringLiteral("Standar\u2026"));
    EXPECT_EQ(FitCaption(QStringLiteral("Standard list"), fitsIn(0)), QStringLiteral("\u2026"));
}

TEST(ControlRules, AShortenedTitleKeepsRoomForItsColon)
{
    // Equal texts mean nothing was cut, so the result is empty. Otherwise one more character goes,
    // to make room for the colon.
    EXPECT_EQ(ShortenFieldTitle(QStringLiteral("Title:"), QStringLiteral("Title:")), QString());
    EXPECT_EQ(ShortenFieldTitle(QStringLiteral("Registration code:"), QStringLiteral("Registra\u2026")),
              QStringLiteral("Registr\u2026"));
}
