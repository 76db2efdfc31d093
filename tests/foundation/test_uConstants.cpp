/*
 * Checks the lookups for item kinds, icons, field types and file tags, and the recognition of
 * share links with their built-in password. Several tests walk a table that puts values at and
 * beyond the ends of the range beside ordinary ones, since an unknown code must give an empty
 * text, ftUnknown or the caller's fallback. Others follow one result into the next function: an
 * icon name into the resource loader, a field code back to its type, the password into its bytes.
 */
#include "foundation/uByteStrings.h"
#include "foundation/uConstants.h"
#include "foundation/uResourceImages.h"

#include <gtest/gtest.h>

using namespace lm;

TEST(ItemKinds, TypeAndFolderNames)
{
    struct Case
    {
        int kind;
        bool folder;
        const char* expected;
    };
    // The kind is taken from the low seven bits: 129 is 128 + 1 and reads as kind 1. Kind 26 is
    // the last with a name, so 27, 127 and -1 give an empty text. The folder flag changes the name
    // of some kinds, such as 1 and 6, and leaves 0, 7 and 26 as they are.
    const Case cases[] = {
        {0, false, "system.Tombstone"},
        {0, true, "system.Tombstone"},
        {1, false, "webforms.WebForm"},
        {129, true, "webforms"}, // bit 7 is ignored
        {6, true, "wallet"},
        {7, true, "wallet.financial.BankAccountUS"},
        {9, true, "system.folder"},
        {11, false, "wallet.onlineservices.Email.v2"},
        {26, false, "wallet.government.HuntingLicense"},
        {26, true, "wallet.government.HuntingLicense"},
        {27, false, ""},
        {127, true, ""},
        {-1, false, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CategoryToTypeName(c.kind, c.folder), QString::fromLatin1(c.expected))
            << c.kind << " " << c.folder;
}

TEST(ItemKinds, DisplayNames)
{
    EXPECT_EQ(CategoryDisplayName(0), QString());
    EXPECT_EQ(CategoryDisplayName(5), QStringLiteral("Generated Password"));
    // 128 + 25 is 153; without bit 7 that is kind 25 again.
    EXPECT_EQ(CategoryDisplayName(128 + 25), QStringLiteral("Social Security Number"));
    // The two kinds have different type names but look the same to the user.
    EXPECT_EQ(CategoryDisplayName(10), CategoryDisplayName(11));
    EXPECT_EQ(CategoryDisplayName(27), QString());
}

TEST(ItemKinds, TypeNameToCategory)
{
    struct Case
    {
        const char* name;
        int expected;
    };
    // The second argument, -5 here, comes back for an unknown name and cannot be confused with a
    // kind. Names match without regard to case, and several bank account and database names lead
    // to one kind. The tombstone name gives the fallback although kind 0 has it, so kind 0 does
    // not survive the way to a name and back.
    const Case cases[] = {
        {"webforms.WebForm", 1},
        {"WEBFORMS.webform", 1},
        {"wallet.financial.BankAccountUS", 7},
        {"wallet.financial.bankaccountCA", 7},
        {"Wallet.Financial.BANKACCOUNT", 7},
        {"wallet.computer.MySQLConnection", 8},
        {"wallet.computer.mysqlconnection", 8},
        {"wallet.computer.Database", 8},
        {"system.folder.Regular", 9},
        {"wallet.onlineservices.Email", 10},
        {"wallet.onlineservices.Email.v2", 11},
        {"wallet.government.HuntingLicense", 26},
        {"system.Tombstone", -5},
        {"wallet.financial.Bank", -5},
        {"webforms", -5},
        {"", -5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TypeNameToCategory(QString::fromLatin1(c.name), -5), c.expected) << c.name;
}

TEST(ItemKinds, IconNamesAndStringsFiles)
{
    EXPECT_EQ(CategoryIconName(1, 16), QStringLiteral("type-login-16px"));
    // 130 is 128 + 2, so this is the icon of kind 2.
    EXPECT_EQ(CategoryIconName(130, 24), QStringLiteral("type-credit-card-24px"));
    EXPECT_EQ(CategoryIconName(14, 32), QStringLiteral("type-database-32px"));
    EXPECT_EQ(CategoryIconName(9, 16), QStringLiteral("type-folder-16px"));
    // Folders have an icon name at 16 but not at 32, so a caller must be ready for an empty name
    // even for a known kind.
    EXPECT_EQ(CategoryIconName(9, 32), QString());
    EXPECT_EQ(CategoryIconName(0, 16), QString());
    EXPECT_EQ(CategoryIconName(1, 48), QString());
    EXPECT_EQ(CategoryStringsFile(2), QStringLiteral("CreditCard.strings"));
    EXPECT_EQ(CategoryStringsFile(25), QStringLiteral("SocialSecurityNumber.strings"));
    EXPECT_EQ(CategoryStringsFile(1), QString());
    EXPECT_EQ(CategoryStringsFile(27), QString());
}

TEST(ItemKinds, EveryNamedIconIsBuiltInAtItsSize)
{
    for (int kind = 0; kind < LmItemKindCount; ++kind)
        for (int size : {16, 24, 32}) {
            const QString name = CategoryIconName(kind, size);
            // An empty name means there is no icon for this kind and size, which is allowed; a
            // name without a picture behind it is not.
            if (name.isEmpty())
                continue;
            const QImage image = LoadResourceImage(name);
            ASSERT_FALSE(image.isNull()) << name.toStdString();
            EXPECT_EQ(image.size(), QSize(size, size)) << name.toStdString();
            EXPECT_TRUE(image.hasAlphaChannel()) << name.toStdString();
        }
}

TEST(ResourceImages, NamesMatchWithoutCase)
{
    EXPECT_FALSE(LoadResourceImage(u"TYPE-Login-32PX").isNull());
    EXPECT_EQ(ResourceImagePath(u"Type-Folder-16px"), ResourceImagePath(u"type-folder-16px"));
    EXPECT_TRUE(LoadResourceImage(u"type-folder-32px").isNull());
    EXPECT_TRUE(LoadResourceImage(u"").isNull());
}

TEST(FieldTypes, FromCode)
{
    struct Case
    {
        const char* code;
        TLmFieldType expected;
    };
    // RNG as the whole code means text in any case. Otherwise the first letter alone decides and
    // its case counts: RNGX starts with R and is a radio button, Password starts with P, while
    // password is unknown.
    const Case cases[] = {
        {"RNG", ftText},         {"rng", ftText},   {"Rng", ftText},   {"R", ftRadio},
        {"RNGX", ftRadio},       {"P", ftPassword}, {"p", ftUnknown},  {"Password", ftPassword},
        {"password", ftUnknown}, {"E", ftText},     {"I", ftText},     {"N", ftText},
        {"T", ftText},           {"U", ftText},     {"A", ftTextArea}, {"B", ftButton},
        {"C", ftCheckBox},       {"S", ftSelect},   {"X", ftUnknown},  {"", ftUnknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FieldTypeFromCode(QString::fromLatin1(c.code)), c.expected) << c.code;
}

TEST(FieldTypes, CodesReadBack)
{
    // ftUnknown takes part as well: its code is the empty text, which reads back as ftUnknown.
    for (TLmFieldType t :
         {ftUnknown, ftText, ftPassword, ftButton, ftCheckBox, ftSelect, ftTextArea, ftRadio})
        EXPECT_EQ(FieldTypeFromCode(FieldTypeCode(t)), t) << FieldTypeName(t).toStdString();
    EXPECT_EQ(FieldTypeCode(ftUnknown), QString());
    EXPECT_EQ(FieldTypeName(ftTextArea), QStringLiteral("textarea"));
    EXPECT_EQ(DesignationName(dUserName), QStringLiteral("username"));
}

TEST(Vocabulary, GenerationAndFormat)
{
    EXPECT_EQ(FormatFileTag(CurrentProductGeneration()), QStringLiteral("LMW4"));
    // Generations 0 and 2 share one tag, so the generation cannot be told from the tag alone.
    EXPECT_EQ(FormatFileTag(0), QStringLiteral("LMWW"));
    EXPECT_EQ(FormatFileTag(2), QStringLiteral("LMWW"));
    EXPECT_EQ(DefaultVaultFormatKind(), 0);
}

TEST(ShareLinks, Recognition)
{
    struct Case
    {
        const char* text;
        bool expected;
    };
    // The link form must start with the exact prefix, so upper case, a leading blank or share/2
    // fail, but nothing has to follow d=. Item JSON counts when it has a categoryUUID beside its
    // title; a title by itself is not enough.
    const Case cases[] = {
        {"lockmere://share/1?d=abc", true},
        {"lockmere://share/1?d=", true},
        {"lockmere://share/2?d=abc", false},
        {"LOCKMERE://share/1?d=abc", false},
        {" lockmere://share/1?d=abc", false},
        {"{\"categoryUUID\":\"001\",\"title\":\"x\"}", true},
        {"{\"categoryUUID\":\"001\"} ", false},
        {"{\"title\":\"x\"}", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsShareLink(QString::fromUtf8(c.text)), c.expected) << c.text;
}

TEST(ShareLinks, PasswordIsTheBuiltInKeyListAsBytes)
{
    // The table's items taken modulo 256: a list the byte readers take, 32 bytes long.
    const ISecureStringA pw = GetShareLinkPassword();
    ASSERT_TRUE(pw);
    EXPECT_EQ(pw->Text(), QByteArrayView("122,103,116,183,73,111,198,136,246,93,79,147,169,159,21,24,"
                                         "41,48,78,165,64,206,157,139,246,179,13,37,59,74,93,68"));
    EXPECT_EQ(QByteArray(pw->Text().data(), pw->Length()).split(',').size(), 32);
    // Each decimal number between commas becomes one byte, so the 32 numbers give 32 bytes however
    // long their text is.
    const ISecureStringA bytes = MakePassword(pw, peCommaBytes).ToBytes();
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->Length(), 32);
}
