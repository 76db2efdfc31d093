/*
 * Exercises a login's web form fields and password history against an in-memory vault. Open adds
 * an item with given details JSON and opens it as a login; the tests then load, change and save
 * through the login's objects, and Stored reads back what reached the vault, not what the object
 * holds. Comparing the stored text exactly also pins the member order and which members are left
 * out. Counting SaveItem calls shows where nothing may be written.
 */
#include "ItemTestVault.h"

#include "foundation/uJSONParser.h"
#include "tests/support/TestSupport.h"
#include "vault/uLoginFields.h"

#include <gtest/gtest.h>

namespace lm {
namespace {

using test::Memory;
using webform::TLmField;
using webform::TLmFields;

class LoginFields : public ::testing::Test
{
  protected:
    std::unique_ptr<TLmLogin> Open(QByteArrayView details)
    {
        return m_vault.OpenAs<TLmLogin>(m_vault.AddItem(1, details));
    }
    // A member of the saved details as compact JSON.
    QByteArray Stored(const TLmItem& item, QByteArrayView member)
    {
        // Details that are absent or do not parse, and a member that is missing, all give an empty
        // result. An empty array is different: it comes back as "[]".
        const std::unique_ptr<TJSONObject> details =
            ParseJSONObject(Memory(m_vault.Vault()).StoredDetails(item.GetUUID()));
        const TJSONPair* pair = details ? details->FindPair(member) : nullptr;
        return pair ? JSONToText(pair->ValueNode()) : QByteArray();
    }

    test::TItemVault<test::InMemoryLmVault> m_vault;
};

TEST_F(LoginFields, LoadReadsObjectsAndSkipsTheRest)
{
    struct Case
    {
        const char* details;
        int count;
        const char* firstValue;
        TLmFieldType firstType;
        TDesignation firstDesignation;
    };
    // A "fields" member that is not an array counts as empty, and entries that are not objects are
    // skipped. The words null and undefined as values read as empty text, and designations match
    // in any letter case, while an unknown one such as "admin" becomes dNone.
    const Case cases[] = {
        {"{}", 0, "", ftUnknown, dNone},
        {R"({"fields":{"name":"x"}})", 0, "", ftUnknown, dNone},
        {R"({"fields":[1,"x",null,{"name":"a","value":"v","type":"P","designation":"PassWord"}]})", 1, "v",
         ftPassword, dPassword},
        {R"({"fields":[{"value":"null","designation":"UserName","type":"T"}]})", 1, "", ftText, dUserName},
        {R"({"fields":[{"value":"Undefined","designation":"admin"}]})", 1, "", ftUnknown, dNone},
        {R"({"fields":[{"value":"x","type":"R"},{"value":"y"}]})", 2, "x", ftRadio, dNone},
    };
    for (const Case& c : cases) {
        const auto login = Open(c.details);
        TLmFields& fields = login->GetFields();
        fields.Load();
        ASSERT_EQ(fields.Count(), c.count) << c.details;
        if (c.count == 0)
            continue;
        const TLmField* first = fields.GetField(0);
        EXPECT_EQ(first->Value()->View(), QString::fromLatin1(c.firstValue)) << c.details;
        EXPECT_EQ(first->FieldType(), c.firstType) << c.details;
        EXPECT_EQ(first->Designation(), c.firstDesignation) << c.details;
        // Loading must not mark a field as changed, otherwise a plain load and save would rewrite
        // the item.
        EXPECT_FALSE(first->Modified());
    }
}

TEST_F(LoginFields, SaveWritesLiveFieldsInTheirStoredForm)
{
    const auto login =
        Open(R"({"fields":[{"id":"u1","name":"user","value":"a","type":"T","designation":"username"},)"
             R"({"name":"gone","value":"z"},{"name":"pw","value":"b","type":"P"}]})");
    TLmFields& fields = login->GetFields();
    fields.Load();
    fields.Save();
    EXPECT_EQ(Memory(m_vault.Vault()).Calls.count("SaveItem"), 0) << "unchanged lists are not written";
    // Deleting only marks the field: it keeps its place in the list, so the password is still at
    // index 2, and it is left out when the list is saved.
    fields.GetField(1)->SetDeleted(true);
    EXPECT_TRUE(fields.IsModified());
    EXPECT_EQ(fields.IndexOfPassword(), 2);
    fields.Save();
    // The password field had no id and is saved with its name as the id. It had no designation
    // either, and none is added by a plain save.
    EXPECT_EQ(Stored(*login, "fields"),
              R"([{"type":"T","id":"u1","name":"user","value":"a","designation":"username"},)"
              R"({"type":"P","id":"pw","name":"pw","value":"b"}])");
    // The user name and strength are saved with the fields.
    EXPECT_EQ(Memory(m_vault.Vault()).StoredSummary(login->GetUUID()), QStringLiteral("a"));
    // The password is the single letter "b", which scores 2.
    EXPECT_EQ(Memory(m_vault.Vault()).StoredStrength(login->GetUUID()), 2);
}

TEST_F(LoginFields, UserNameAndPasswordSettersFindOrAppendTheirField)
{
    struct Case
    {
        const char* details;
        const char* expected;
    };
    // With no fields, both are appended in the order they are set. In the second case both exist
    // already, so they are changed in place and keep their order, and the ids missing from the
    // source are filled from the names.
    const Case cases[] = {
        {"{}", R"([{"type":"","id":"","name":"","value":"bob","designation":"username"},)"
               R"({"type":"P","id":"","name":"","value":"pw","designation":"password"}])"},
        // A type-password field without a designation is designated.
        {R"({"fields":[{"name":"pass","type":"P"},{"name":"user","designation":"username"}]})",
         R"([{"type":"P","id":"pass","name":"pass","value":"pw","designation":"password"},)"
         R"({"type":"","id":"user","name":"user","value":"bob","designation":"username"}])"},
    };
    for (const Case& c : cases) {
        const auto login = Open(c.details);
        TLmFields& fields = login->GetFields();
        fields.Load();
        fields.SetUserName(u"bob");
        fields.SetPassword(u"pw");
        fields.Save();
        EXPECT_EQ(Stored(*login, "fields"), QByteArray(c.expected)) << c.details;
        EXPECT_EQ(fields.GetUserName(), QStringLiteral("bob"));
        EXPECT_EQ(login->GetUserName(), QStringLiteral("bob"));
        EXPECT_EQ(login->GetPassword()->View(), u"pw");
    }
}

TEST_F(LoginFields, ResetWritesTheDefaultPair)
{
    const auto login = Open(R"({"fields":[{"name":"x","value":"y"}]})");
    // The test never calls Save, so the reset itself has to write the list. The old field "x" is
    // gone, and the default pair is stored without ids.
    login->GetFields().ResetToDefault(true);
    EXPECT_EQ(Stored(*login, "fields"),
              R"([{"type":"T","name":"username","value":"","designation":"username"},)"
              R"({"type":"P","name":"password","value":"","designation":"password"}])");
    EXPECT_EQ(login->GetFields().Count(), 2);
    EXPECT_FALSE(login->HasCustomFields());
}

TEST_F(LoginFields, AssignWritesImportedFields)
{
    struct Case
    {
        TLmImportFields fields;
        const char* expected;
        const char* userName;
        int strength;
    };
    // The number in each import field selects its designation: 1 gives the user name with type T,
    // 2 the password with type P, 0 no designation at all, and 7 the designation "none". Fields
    // without a value are dropped, which leaves the second case with an empty array.
    const Case cases[] = {
        {{}, "[]", "", 0},
        {{{QStringLiteral("u"), {}, 1}, {QStringLiteral("p"), {}, 2}}, "[]", "", 0},
        {{{QStringLiteral("u"), QStringLiteral("carol"), 1},
          {QStringLiteral("p"), QStringLiteral("a"), 2},
          {QStringLiteral("n"), QStringLiteral("v"), 0},
          {QStringLiteral("o"), QStringLiteral("w"), 7}},
         R"([{"type":"T","name":"u","value":"carol","designation":"username"},)"
         R"({"type":"P","name":"p","value":"a","designation":"password"},)"
         R"({"type":"","name":"n","value":"v"},{"type":"","name":"o","value":"w","designation":"none"}])",
         "carol",
         2},
    };
    for (const Case& c : cases) {
        const auto login = Open(R"({"fields":[{"name":"old"}]})");
        // A summary set beforehand shows that Assign replaces it even when the import has no user
        // name.
        Memory(m_vault.Vault()).SetItemSummary(login->GetUUID(), u"stale");
        login->GetFields().Assign(c.fields);
        EXPECT_EQ(Stored(*login, "fields"), QByteArray(c.expected));
        EXPECT_EQ(Memory(m_vault.Vault()).StoredSummary(login->GetUUID()), QString::fromLatin1(c.userName));
        EXPECT_EQ(Memory(m_vault.Vault()).StoredStrength(login->GetUUID()), c.strength);
    }
}

TEST_F(LoginFields, HistoryAddsDeletesAndReads)
{
    const auto login =
        Open(R"({"passwordHistory":[{"value":"NULL","time":5},"junk",{"value":"one","time":100}]})");
    TLmHistory& history = login->GetHistory();
    history.Load();
    // The "junk" string is not an entry, so two of the three elements count; the value "NULL"
    // reads as empty text.
    ASSERT_EQ(history.Count(), 2);
    EXPECT_EQ(history.GetEntry(0).Value->View(), u"");
    EXPECT_EQ(history.GetEntry(1).UnixTime, 100);

    // An empty password is not recorded, and nothing is saved for it.
    history.Add("", 200);
    EXPECT_EQ(Memory(m_vault.Vault()).Calls.count("SaveItem"), 0);
    // A time past 2038 keeps all its bits.
    history.Add("two", 4102444800);
    // At this point there are three entries, so both -1 and 4 are out of range and change nothing.
    EXPECT_FALSE(history.Delete(-1));
    EXPECT_FALSE(history.Delete(4));
    EXPECT_TRUE(history.Delete(0));
    history.Load();
    ASSERT_EQ(history.Count(), 2);
    EXPECT_EQ(history.GetEntry(1).Value->View(), u"two");
    EXPECT_EQ(history.GetEntry(1).UnixTime, 4102444800);
    // Deleting entry 0 removes the "NULL" element only. The element that is not an entry stays in
    // the stored array, so data the class does not understand survives an edit.
    EXPECT_EQ(Stored(*login, "passwordHistory"),
              R"(["junk",{"value":"one","time":100},{"value":"two","time":4102444800}])");

    const auto fresh = Open("{}");
    // Neither a load nor an existing "passwordHistory" member is needed: the first Add creates the
    // array.
    fresh->GetHistory().Add("first", 1);
    EXPECT_EQ(Stored(*fresh, "passwordHistory"), R"([{"value":"first","time":1}])");
}

TEST_F(LoginFields, AnyCharacterInAValueRoundTrips)
{
    // Quote, backslash, line break, tab, U+2028 and control characters. The blanks after \xA8 and
    // \x1F end those escapes, as the letters c and e would otherwise be read as further hex
    // digits.
    const QString value = QString::fromUtf8("q\"b\\l\nt\t\xE2\x80\xA8 c\x01\x0B\x0C\x1F end");
    const auto login = Open("{}");
    login->GetFields().SetUserName(value);
    login->GetFields().SetPassword(value);
    login->GetFields().Save();
    login->GetHistory().Add(value.toUtf8(), 1);
    const QByteArray stored = Memory(m_vault.Vault()).StoredDetails(login->GetUUID());
    QByteArray out, err;
    // Python's strict parser judges the stored JSON. The set of all values must have exactly one
    // member, so user name, password and history entry agree, and it is written as raw bytes to
    // avoid any newline or encoding conversion.
    ASSERT_EQ(test::RunPython(
                  {"-c", "import json,sys; d=json.loads(sys.stdin.buffer.read().decode());"
                         "vs={f['value'] for f in d['fields']}|{h['value'] for h in d['passwordHistory']};"
                         "assert len(vs)==1, vs; sys.stdout.buffer.write(vs.pop().encode())"},
                  stored, &out, &err),
              0)
        << err.constData();
    EXPECT_EQ(QString::fromUtf8(out), value);
    const auto again = m_vault.OpenAs<TLmLogin>(login->GetUUID());
    again->GetFields().Load();
    EXPECT_EQ(again->GetFields().GetUserName(), value);
}

TEST_F(LoginFields, WithoutDetailsNothingIsStored)
{
    // This id was never added to the vault, so there are no details to change and each write has
    // to be given up quietly.
    TLmLogin missing(&m_vault.Vault(), "00000000000000000000000000000000");
    missing.GetFields().SetPassword(u"pw");
    missing.GetFields().Save();
    missing.GetHistory().Add("old", 1);
    EXPECT_FALSE(missing.GetHistory().Delete(0));
    EXPECT_EQ(Memory(m_vault.Vault()).Calls.count("SaveItem"), 0);
    // Loading drops the password field that was set in memory, since there is nothing stored to
    // read.
    missing.GetFields().Load();
    EXPECT_EQ(missing.GetFields().Count(), 0);
}

} // namespace
} // namespace lm
