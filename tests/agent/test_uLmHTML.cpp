// The web-form identity setters write the top level and "htmlForm" alike, and save.
#include "agent/app/uLmHTML.h"

#include "foundation/uJSON.h"
#include "foundation/uJSONParser.h"
#include "tests/vault/LmVaultUnlocked.h"
#include "vault/uItems.h"
#include "vault/uKeychain.h"

#include <gtest/gtest.h>

namespace lm::test {
namespace {

class LmHTML : public LmVaultUnlocked
{
};

// Starts from an item with "htmlName" in both places, sets one field, clears another and adds a
// third, then reads the stored item back through the vault.
TEST_F(LmHTML, SettersMirrorIntoHtmlFormAndSave)
{
    const QByteArray uuid = NewItem(1, R"({"htmlForm":{"htmlName":"old"},"htmlName":"old"})");
    TKeychain vault;
    vault.Open(m_folder);
    ASSERT_TRUE(vault.Unlock(VaultPassword()));
    {
        TLmLogin item(&vault, uuid);
        TLmHTML html(item);
        html.SetHtmlID(u"login");
        // An empty value removes the member instead of storing "", at the top level and in
        // "htmlForm" alike.
        html.SetHtmlName(u"");
        html.SetHtmlAction(u"/session");
    }
    // Makes the vault drop the item it holds, so the text read next reflects what the setters
    // saved.
    vault.GetFormat()->ForgetItem(uuid);
    const ISecureStringA text = vault.GetItemContents(uuid);
    ASSERT_TRUE(text);
    const std::unique_ptr<TJSONObject> details = ParseJSONObjectSecure(text);
    const TJSONObject* form = ReadJSONObject(details.get(), "htmlForm");
    EXPECT_EQ(ReadJSONString(details.get(), "htmlID"), "login");
    EXPECT_EQ(ReadJSONString(form, "htmlID"), "login");
    EXPECT_EQ(ReadJSONString(form, "htmlAction"), "/session");
    QByteArray name;
    // The return value tells a missing member from one stored as an empty string, which comparing
    // the text alone might not.
    EXPECT_FALSE(GetJSONString(details.get(), "htmlName", name));
    EXPECT_FALSE(GetJSONString(form, "htmlName", name));
}

} // namespace
} // namespace lm::test
