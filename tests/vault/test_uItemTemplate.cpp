#include "InMemoryFormat.h"

#include "vault/uItemTemplate.h"

#include <gtest/gtest.h>

namespace lm {
namespace {

ISecureStringA Details(const char* text)
{
    return NewSecureStringA(QByteArrayView(text));
}

// The first field of the first section of an item template made from one field object.
struct OneField
{
    explicit OneField(const QByteArray& field, TKeychainFormat* format = nullptr, int kind = 2)
        : itemTemplate(
              format,
              Details(QByteArray(R"({"sections":[{"name":"s","fields":[)" + field + "]}]}").constData()),
              kind)
    {
    }
    TLmCustomField* operator->() { return itemTemplate.Sections()->GetSection(0)->Fields()->GetField(0); }
    TLmItemTemplate itemTemplate;
};

TEST(ItemTemplate, FieldKindsByName)
{
    struct Case
    {
        const char* field;
        int kind;
        bool concealed;
    };
    const Case cases[] = {
        {R"({"n":"expiry","k":"expiration"})", fkExpiration, false},
        {R"({"n":"expiry","k":"monthYear"})", fkMonthYear, false},
        {R"({"n":"TOTP_code","k":"string"})", fkTOTP, true},
        {R"({"n":"totp_code"})", fkTOTP, true},
        {R"({"n":"a"})", fkString, false},
        {R"({"n":"a","k":""})", fkNone, false},
        {R"({"n":"a","k":"url"})", fkURL, false},
        {R"({"n":"a","k":"CONCEALED"})", fkConcealed, true},
        {R"({"n":"a","k":"bogus"})", fkString, false},
        // Only ASCII letters fold: a long s is no "s".
        {R"({"n":"a","k":"\u017ftring"})", fkString, false},
    };
    for (const Case& c : cases) {
        OneField field(c.field);
        EXPECT_EQ(field->Kind(), c.kind) << c.field;
        EXPECT_EQ(field->IsConcealed(), c.concealed) << c.field;
    }
}

TEST(ItemTemplate, WrittenKindNames)
{
    EXPECT_EQ(FieldKindName(fkExpiration), QByteArray("monthYear"));
    EXPECT_EQ(FieldKindName(fkTOTP), QByteArray("concealed"));
    EXPECT_EQ(FieldKindName(fkURL), QByteArray("URL"));
    EXPECT_EQ(FieldKindName(fkUnused), QByteArray());
    EXPECT_EQ(FieldKindName(0), QByteArray());
    EXPECT_EQ(FieldKindName(16), QByteArray());
}

TEST(ItemTemplate, FieldTests)
{
    struct Case
    {
        const char* name;
        bool copyable;
        bool custom;
        bool hasPassword;
        bool regCode;
    };
    const Case cases[] = {
        {"ccnum", true, false, false, false},
        {"MEMBERSHIP_NO", true, false, false, false},
        {"Reg_Code", true, false, false, true},
        {"9F86D081884C7D659A2FEAA0C55AD015", true, true, false, false},
        {"9F86D081884C7D659A2FEAA0C55AD01", false, false, false, false},
        {"TOTP_1", true, true, false, false},
        {"smtp_password", false, false, true, false},
        {"Password", false, false, false, false},
    };
    for (const Case& c : cases) {
        OneField field(QByteArray(R"({"n":")") + c.name + R"(","k":"string"})");
        EXPECT_EQ(field->IsCopyable(), c.copyable) << c.name;
        EXPECT_EQ(field->IsCustomOrTOTP(), c.custom) << c.name;
        EXPECT_EQ(field->NameHasPassword(), c.hasPassword) << c.name;
        EXPECT_EQ(field->IsRegCode(), c.regCode) << c.name;
    }
}

TEST(ItemTemplate, UrlFieldsAreLinksWithoutABuiltInTemplate)
{
    OneField link(R"({"n":"mine","k":"URL"})");
    EXPECT_TRUE(link->IsLink());
    OneField text(R"({"n":"website","k":"string"})");
    EXPECT_FALSE(text->IsLink());
    EXPECT_EQ(text->Width(), 0);
    QStringList menu;
    EXPECT_FALSE(text->GetMenuItems(&menu, false));
}

TEST(ItemTemplate, BehaviourComesFromTheKindsBuiltInField)
{
    test::TInMemoryFormat older(false);
    test::TInMemoryFormat newer(true);
    OneField website(R"({"n":"website","k":"string"})", &older);
    EXPECT_TRUE(website->IsLink());
    OneField cvv(R"({"n":"cvv","k":"concealed"})", &older);
    EXPECT_EQ(cvv->Width(), 40);
    OneField cardholder(R"({"n":"cardholder","k":"string"})", &newer);
    EXPECT_TRUE(cardholder->IsGuarded());
    OneField userName(R"({"n":"pop_username","k":"string"})", &older, 11);
    EXPECT_TRUE(userName->IsCopyable());
    OneField type(R"({"n":"type","k":"menu"})", &newer);
    QStringList menu;
    ASSERT_TRUE(type->GetMenuItems(&menu, true));
    ASSERT_EQ(menu.size(), 11);
    EXPECT_EQ(menu.front(), QStringLiteral("VISA"));
    EXPECT_EQ(menu.back(), QStringLiteral("China UnionPay"));
}

TEST(ItemTemplate, SectionsComeFromTheDetailsEvenWithoutBuiltInSections)
{
    test::TInMemoryFormat format;
    TLmItemTemplate note(
        &format,
        Details(
            R"({"notesPlain":"x","sections":[{"name":"extra","title":"Extra","fields":[{"n":"a","t":"A","v":"1"}]},"junk",{"title":"Untitled"}]})"),
        3);
    TLmCustomSections* sections = note.Sections();
    ASSERT_EQ(sections->Count(), 2);
    EXPECT_EQ(sections->GetSection(0)->Name(), QByteArray("extra"));
    EXPECT_EQ(sections->GetSection(0)->Title(), QStringLiteral("Extra"));
    EXPECT_TRUE(sections->GetSection(0)->IsDisclosed());
    EXPECT_EQ(sections->GetSection(1)->Fields()->Count(), 0);
    TLmCustomField* a = note.FindField("A");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Title(), QStringLiteral("A"));
    a->SetTitle(QStringLiteral("Renamed"));
    EXPECT_EQ(a->Title(), QStringLiteral("Renamed"));
    EXPECT_EQ(note.FindSection("EXTRA"), sections->GetSection(0));
    EXPECT_EQ(note.FindFieldInSection(nullptr, "a"), nullptr);
}

TEST(ItemTemplate, AddedSectionsAndFieldsLiveInMemory)
{
    TLmItemTemplate item(nullptr, Details("{}"), 2);
    EXPECT_EQ(item.Sections()->Count(), 0);
    TLmCustomSection* added = item.Sections()->AddSection("new", QStringLiteral("New"));
    ASSERT_TRUE(added);
    EXPECT_EQ(added->GetInfo().Name, QByteArray("new"));
    EXPECT_EQ(added->GetInfo().Title, QStringLiteral("New"));
    TLmCustomField* field = added->Fields()->AddField("pin", QStringLiteral("PIN"), fkConcealed);
    ASSERT_TRUE(field);
    EXPECT_EQ(field->Kind(), fkConcealed);
    EXPECT_EQ(field->Title(), QStringLiteral("PIN"));
    field->SetTitle(QStringLiteral("Code"));
    EXPECT_EQ(field->Title(), QStringLiteral("Code"));
    EXPECT_EQ(item.FindField("PIN"), field);
}

TEST(ItemTemplate, DetailsWithSectionFields)
{
    struct Case
    {
        const char* details;
        bool expected;
    };
    const Case cases[] = {
        {R"({"sections":[{"name":"a","fields":[]},{"name":"b","fields":[{"n":"x"}]}]})", true},
        {R"({"sections":[{"name":"a","fields":[]}]})", false},
        {R"({"sections":[{"name":"a","fields":{"n":"x"}}]})", false},
        {R"({"sections":[]})", false},
        {"{}", false},
        {"not json", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DetailsHaveSectionFields(Details(c.details)), c.expected) << c.details;
    EXPECT_FALSE(DetailsHaveSectionFields(nullptr));
}

} // namespace
} // namespace lm
