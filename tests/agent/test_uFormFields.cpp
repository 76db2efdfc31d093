// The form-field heuristics that pick the user-name and password inputs out of a captured form.
#include "foundation/uFormFields.h"

#include <gtest/gtest.h>

namespace lm {
namespace {

// Builds small forms by hand and checks which field index or value the heuristics choose. Text and
// Password make the fields, and their order in the list matters, since a user name is looked for
// relative to the password field. An index of -1 means that no field was found. The later tests
// cover masked password values and the parsing of the form's own attributes from KEY=value lines.
TLmFormField Text(const char* name, const char* value = "x")
{
    return {QString::fromUtf8(name), QString::fromUtf8(value), ftText};
}

// The default value counts as a real password; tests of masking pass their own value.
TLmFormField Password(const char* name, const char* value = "secret")
{
    return {QString::fromUtf8(name), QString::fromUtf8(value), ftPassword};
}

TEST(FormFields, KindOfTypeByFirstCharacterAsWritten)
{
    // Case matters for single letters: "P" is a password but "p" is unknown. "RNG" and "rng" are
    // both text although "R" alone is a radio button, so the first letter does not settle those
    // two.
    const struct
    {
        const char* code;
        TLmFieldType kind;
    } cases[] = {{"", ftUnknown},   {"RNG", ftText},   {"rng", ftText},      {"P", ftPassword},
                 {"p", ftUnknown},  {"A", ftTextArea}, {"B", ftButton},      {"C", ftCheckBox},
                 {"Email", ftText}, {"I", ftText},     {"N", ftText},        {"T", ftText},
                 {"U", ftText},     {"R", ftRadio},    {"Select", ftSelect}, {"X", ftUnknown}};
    for (const auto& c : cases)
        EXPECT_EQ(FieldKindOfType(QString::fromUtf8(c.code)), c.kind) << c.code;
}

TEST(FormFields, PasswordLikeNameWinsAmongPasswords)
{
    // "pin" at index 1 comes first and has a value, yet "password2" at index 2 is chosen for its
    // name. The user name is still the text field at 0.
    const TLmFormFields fields{Text("email"), Password("pin", "1234"), Password("password2")};
    EXPECT_EQ(FindFormPasswordField(fields), 2);
    EXPECT_EQ(FindFormUsernameField(fields), 0);
}

TEST(FormFields, UsernameCases)
{
    // Where two texts precede the password the nearer one wins, giving index 1, and a button in
    // between is passed over. With no password at all, only a telling name such as "username" is
    // accepted.
    const struct
    {
        const char* name;
        TLmFormFields fields;
        int username;
    } cases[] = {
        {"only a password", {Password("pw")}, -1},
        {"empty text before the password", {Text("q", ""), Password("pw")}, -1},
        // The password before a second password field stands in as the user name.
        {"password before the password", {Password("old"), Password("new")}, -1},
        {"two texts before the password", {Text("search"), Text("login"), Password("pw")}, 1},
        {"user-like text without password", {Text("username")}, 0},
        {"plain text without password", {Text("q")}, -1},
        {"button between", {Text("login"), {"go", "Go", ftButton}, Password("pw")}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindFormUsernameField(c.fields), c.username) << c.name;
}

TEST(FormFields, FieldBeforeThePasswordStandsIn)
{
    // "old" passes the login test as a password, but a password field is never the first choice.
    const TLmFormFields fields{Password("old"), Password("password")};
    EXPECT_EQ(FindFormPasswordField(fields), 1);
    EXPECT_EQ(FindFormUsernameField(fields), 0);
    EXPECT_FALSE(IsLoginField(fields, 0));
    EXPECT_TRUE(IsLoginField(fields, 1));
    // Two fields make 0 and 1 the valid range; indexes on either side of it answer false.
    EXPECT_FALSE(IsLoginField(fields, 2));
    EXPECT_FALSE(IsLoginField(fields, -1));
}

TEST(FormFields, RealPasswords)
{
    EXPECT_FALSE(IsRealPassword(u""));
    // Asterisks and bullets (U+2022) are mask characters, alone or mixed. One other character
    // anywhere makes the value real.
    EXPECT_FALSE(IsRealPassword(u"****"));
    EXPECT_FALSE(IsRealPassword(u"\u2022\u2022\u2022\u2022"));
    EXPECT_FALSE(IsRealPassword(u"*\u2022*\u2022"));
    EXPECT_TRUE(IsRealPassword(u"**a*"));
}

TEST(FormFields, FirstAndLastRealPassword)
{
    // Fields 0 and 3 are masked, so the first real value is "one" at index 1 and the last is "two"
    // at index 2.
    const TLmFormFields fields{Password("a", "****"), Password("b", "one"), Password("c", "two"),
                               Password("d", "\u2022\u2022")};
    EXPECT_EQ(FirstRealPasswordValue(fields), "one");
    EXPECT_EQ(FindLastRealPasswordField(fields), 2);
    EXPECT_EQ(LastRealPasswordValue(fields), "two");
    // Only masked values: the chosen password field's value after all.
    const TLmFormFields masked{Password("pw", "****")};
    EXPECT_EQ(FirstRealPasswordValue(masked), "****");
    EXPECT_EQ(FindLastRealPasswordField(masked), 0);
    // Without a password field the value is empty and the index is -1.
    EXPECT_EQ(FirstRealPasswordValue({Text("user")}), "");
    EXPECT_EQ(FindLastRealPasswordField({}), -1);
}

TEST(FormFields, ParseFormInfo)
{
    // Lines may end in CRLF or LF, and the carriage return must not stay in the Id. The unknown
    // key OTHER is skipped, and only the first equals sign splits a line, so the action keeps its
    // "b=c".
    const TLmFormInfo info = ParseFormInfo(u"ID=login\r\nNAME=f1\nMETHOD=post\nOTHER=x\nACTION=/a?b=c");
    EXPECT_EQ(info.Id, "login");
    EXPECT_EQ(info.Name, "f1");
    EXPECT_EQ(info.Method, "post");
    EXPECT_EQ(info.Action, "/a?b=c");
    const TLmFormInfo partial = ParseFormInfo(u"NAME=only");
    EXPECT_TRUE(partial.Id.isEmpty());
    EXPECT_TRUE(partial.Action.isEmpty());
}

} // namespace
} // namespace lm
