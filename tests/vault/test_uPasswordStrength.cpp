#include "vault/uPasswordStrength.h"

#include "foundation/uSecureString.h"

#include <vector>

#include <gtest/gtest.h>

namespace lm {
namespace {

// A small list in place of the built-in one, so that the rule's own scores show.
class PasswordStrength : public ::testing::Test
{
  protected:
    void SetUp() override { SetCommonPasswordList("password\n12345678\r\n"); }
    void TearDown() override { SetCommonPasswordList({}); }
};

TEST_F(PasswordStrength, ScoresFollowTheAdditiveRule)
{
    struct Case
    {
        const char* password;
        int expected;
    };
    const Case cases[] = {
        {"", 0},
        {"   ", 0},
        {"\t\r\n", 0},
        {"a", 2},
        // Eight lower-case letters without runs; on the list, but the cap starts above 20.
        {"password", 9},
        // 21 by the rule, capped for being on the list (in any letter case).
        {"12345678", 20},
        {"abc", 3},
        {"cba", 3},
        {"zyx", 3},
        {"ABC", 3},
        {"abcd", 0},
        {"890", 13},
        {"901", 15},
        // Both bytes of a non-ASCII letter count in the length, in no class.
        {"\xC3\xA9", 6},
        {"a\xC3\xA9", 13},
        {"!!", 16},
        {"Ab1!", 31},
        // Blanks are left out of the pairs and class penalties, not of the length.
        {"ab cd", 10},
        {"aB3$aB3$aB3$aB3$aB3$aB3$aB3$aB3$aB3$aB3$", 100},
        {"abcdefghijklmnopqrstuvwxyz", -36},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetPasswordStrength(c.password, 0.8), c.expected) << c.password;
}

TEST_F(PasswordStrength, TheCommonListCapsOnlyWholeMatches)
{
    SetCommonPasswordList("other\n");
    EXPECT_EQ(GetPasswordStrength("12345678", 0.8), 21);
    SetCommonPasswordList("12345678\n");
    // The untrimmed text must equal a line.
    EXPECT_GT(GetPasswordStrength(" 12345678", 0.8), 20);
    EXPECT_EQ(GetPasswordStrength("12345678", 0.8), 20);
}

TEST_F(PasswordStrength, EveryTermRoundsHalfToEven)
{
    // Letters-only penalty 0.5 x 5 = 2.5 rounds to 2, not 3.
    EXPECT_EQ(GetPasswordStrength("hello", 0.5), 4);
}

TEST_F(PasswordStrength, TheSettingGivesTheDefaultFactor)
{
    EXPECT_EQ(GetPasswordStrength(QByteArrayView("Ab1!")), 31);
}

std::vector<size_t>& WipedSizes()
{
    static std::vector<size_t> sizes;
    return sizes;
}

// Scoring copies the password three times (two lower-case copies and one without gaps), and
// every copy is wiped.
TEST_F(PasswordStrength, WorkingCopiesAreWiped)
{
    WipedSizes().clear();
    SetWipeObserver([](const void*, size_t size) { WipedSizes().push_back(size); });
    const QByteArray password = "Xk9#mQ2$vL7!wZ";
    EXPECT_GT(GetPasswordStrength(password, 1.0), 20);
    SetWipeObserver(nullptr);
    EXPECT_EQ(std::count(WipedSizes().begin(), WipedSizes().end(), size_t(password.size())), 3);
}

TEST(PasswordStrengthList, TheBuiltInListHoldsTheMostCommonPasswords)
{
    SetCommonPasswordList({});
    EXPECT_EQ(CommonPasswordCount(), 10000);
    EXPECT_TRUE(IsCommonPassword("12345678"));
    EXPECT_TRUE(IsCommonPassword("PassWord"));
    EXPECT_FALSE(IsCommonPassword("kV9#q2!zLw"));
    EXPECT_EQ(GetPasswordStrength("12345678", 0.8), 20);
}

TEST(PasswordStrengthRating, BandsEndAtTheirUpperBound)
{
    struct Case
    {
        int score;
        const char* word;
        TStrengthColour colour;
    };
    const Case cases[] = {
        {-36, "Terrible", {179, 105, 59}}, {10, "Terrible", {179, 105, 59}},
        {11, "Weak", {179, 132, 59}},      {20, "Weak", {179, 132, 59}},
        {21, "Fair", {180, 151, 58}},      {40, "Fair", {180, 151, 58}},
        {41, "Good", {180, 172, 58}},      {60, "Good", {180, 172, 58}},
        {61, "Excellent", {148, 179, 58}}, {90, "Excellent", {148, 179, 58}},
        {91, "Fantastic", {89, 179, 58}},  {100, "Fantastic", {89, 179, 58}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetStrengthRating(c.score), QString::fromLatin1(c.word)) << c.score;
        EXPECT_EQ(GetStrengthColour(c.score), c.colour) << c.score;
    }
}

} // namespace
} // namespace lm
