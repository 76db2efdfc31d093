/*
 * Checks the numbered messages that a user can switch off: their value names and texts, the
 * answers stored in the registry, and the two ways of asking. AskAgain and NotifyAgain receive a
 * callback in place of a dialog, so a test can set the answer and count how often it was shown. An
 * answer found in the registry replaces the dialog the next time. The tests share the product's
 * registry key and the settings cache, so both are emptied before each one.
 */
#include "foundation/uExceptions.h"
#include "foundation/uLocale.h"
#include "foundation/uSettings.h"
#include "platform/win/WinRegistry.h"
#include "ui/uAgainMessages.h"

#include <gtest/gtest.h>

using namespace lm;

namespace {

class AgainMessages : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The key goes first and the cache second. A cache left filled would still answer with
        // settings whose registry values are gone.
        TRegistry(HKEY_CURRENT_USER).DeleteKey(QStringLiteral("Software\\Tervalon"));
        ClearSettingsCache();
    }
    // Reads the raw registry value without going through the message functions, so a test can tell
    // a stored answer from a default. No key and no value both come back as nullopt.
    static std::optional<TRegValue> Stored(const char* name)
    {
        TRegistry registry;
        if (!registry.OpenKeyReadOnly(GetProductRegistryKey()))
            return std::nullopt;
        return registry.ReadValue(QString::fromLatin1(name));
    }

    // A dialog that counts its showings and answers as told.
    TRunAgainDialog Dialog(int result, bool ticked)
    {
        // The count goes up when the callback runs, not when it is made, so an unused dialog
        // leaves m_shown as it was.
        return [this, result, ticked] {
            ++m_shown;
            return TAgainDialogAnswer{result, ticked};
        };
    }
    int m_shown = 0;
};

} // namespace

TEST_F(AgainMessages, Table)
{
    struct Case
    {
        int id;
        const char* name;
        bool listed;
        const char* text;
    } cases[] = {
        {1, "MsgCreateNewLogin", true,
         "It is recommended to create new Logins using Lockmere browser extensions."},
        {2, "MsgOpenBackupDir", true, "Would you like to open the backup folder?"},
        {3, "MsgAutoType", true, "Auto-Type will enter your password into the following window."},
        {4, "AskForDropbox", true, "Lockmere Vault has been detected in your Dropbox."},
        {5, "MsgChromeJSE", false,
         "An important update to our Chrome extension is available. Would you like to install this now?"},
        {6, "MsgFirefoxJSE", false,
         "An important update to our Firefox add-on is available. Would you like to install this now?"},
        {7, "MsgCopyToClipboard", true, "Password has been copied to the clipboard."},
        {8, "MsgProxyUserPass", true, "The proxy server might require a username and password."},
        {9, "MsgExportToLMIF", true,
         "Export to LMIF is unencrypted.\r\n\r\nPlease delete the LMIF document (and then empty the Trash) "
         "when you "
         "are done with it."},
        {10, "BeAwareWhenYouShare", true,
         "Sharing your items outside of Lockmere sends them in plain text. Please be confident in the "
         "security of "
         "the apps you use to share."},
    };
    // Ids 5 and 6 have a name and a text like the others but are not listed.
    for (const Case& c : cases) {
        EXPECT_EQ(GetAgainMessageValueName(c.id), QString::fromLatin1(c.name)) << c.id;
        EXPECT_EQ(IsAgainMessageListed(c.id), c.listed) << c.id;
        EXPECT_EQ(GetAgainMessageText(c.id), QString::fromUtf8(c.text)) << c.id;
    }
    // The extra argument replaces the subject of message 7. Messages 2 and 4 have no place for it
    // and return their usual text.
    EXPECT_EQ(GetAgainMessageText(7, QStringLiteral("One-time Password")),
              QStringLiteral("One-time Password has been copied to the clipboard."));
    EXPECT_EQ(GetAgainMessageText(4, QStringLiteral("Ignored")), GetAgainMessageText(4));
    EXPECT_EQ(GetAgainMessageText(2, QStringLiteral("Ignored")), GetAgainMessageText(2));
}

TEST_F(AgainMessages, UnknownIds)
{
    // 0 and 11 lie just outside the table's range of 1 to 10. The text lookup answers an unknown
    // id with an empty string, while the name lookup and the reading of an answer throw.
    for (int id : {0, 11, -1}) {
        EXPECT_EQ(GetAgainMessageText(id), QString()) << id;
        try {
            GetAgainMessageValueName(id);
            ADD_FAILURE() << id;
        } catch (const ELockmere& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("No value name for setting %1.").arg(id));
        }
        bool notAnswered = false;
        EXPECT_THROW(ReadAgainMessageAnswer(id, notAnswered), ELockmere) << id;
    }
}

TEST_F(AgainMessages, StoredAnswers)
{
    // Starts as false so that the true checked below must come from the read. Without a stored
    // value the answer is 1, and the flag is what marks it as a default.
    bool notAnswered = false;
    EXPECT_EQ(ReadAgainMessageAnswer(2, notAnswered), 1);
    EXPECT_TRUE(notAnswered);
    EXPECT_TRUE(IsAgainMessageEnabled(2));

    WriteAgainMessageAnswer(2, 7);
    const auto stored = Stored("MsgOpenBackupDir");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->Type, REG_DWORD);
    EXPECT_EQ(ReadAgainMessageAnswer(2, notAnswered), 7); // any integer comes back unchanged
    EXPECT_FALSE(notAnswered);
    EXPECT_FALSE(IsAgainMessageEnabled(2));

    ResetAgainMessage(2);
    EXPECT_FALSE(Stored("MsgOpenBackupDir"));
    EXPECT_TRUE(IsAgainMessageEnabled(2));
}

TEST_F(AgainMessages, ResettingTheDropboxMessageAsksForDropboxAgain)
{
    // Message 4 and the siAskForDropbox setting share one state, so a change made through either
    // must show in the other. The cache is cleared in between to make the reads go back to the
    // registry.
    WriteSettingBool(siAskForDropbox, false);
    ClearSettingsCache();
    EXPECT_FALSE(ReadSettingBool(siAskForDropbox));
    EXPECT_FALSE(IsAgainMessageEnabled(4));
    ResetAgainMessage(4);
    ClearSettingsCache();
    EXPECT_TRUE(ReadSettingBool(siAskForDropbox));
    EXPECT_TRUE(IsAgainMessageEnabled(4));
}

TEST_F(AgainMessages, AQuestionStoresTheAnswerWhenTicked)
{
    const TAgainAnswers answers;
    EXPECT_EQ(AskAgain(answers, 2, Dialog(2, false)), 2);
    EXPECT_EQ(AskAgain(answers, 2, Dialog(2, true)), 2);
    EXPECT_EQ(m_shown, 2);
    // This dialog would answer 1, yet the result is 2, the answer stored by the ticked call before
    // it.
    EXPECT_EQ(AskAgain(answers, 2, Dialog(1, true)), 2); // stored: no dialog
    EXPECT_EQ(m_shown, 2);
}

TEST_F(AgainMessages, ANoticeStoresOnlyAnOK)
{
    struct Case
    {
        int result;
        bool ticked;
        bool stored;
    } cases[] = {{1, true, true}, {2, true, false}, {1, false, false}, {2, false, false}};
    for (const Case& c : cases) {
        // Empties the registry again for each row, since one stored answer would silence the
        // notice in the rows after it. It does not reset m_shown.
        SetUp();
        const TAgainAnswers answers;
        EXPECT_EQ(NotifyAgain(answers, 10, Dialog(c.result, c.ticked)), c.result);
        const auto stored = Stored("BeAwareWhenYouShare");
        EXPECT_EQ(stored.has_value(), c.stored) << c.result << c.ticked;
        bool notAnswered = true;
        // The answer reads as 1 whether it was stored or is the default, so only notAnswered tells
        // the two apart.
        EXPECT_EQ(answers.Read(10, notAnswered), 1);
        EXPECT_EQ(notAnswered, !c.stored);
    }
}

TEST_F(AgainMessages, AKeyThatCannotBeOpened)
{
    // No hive stands behind this root: every open fails.
    const TAgainAnswers answers(HKEY_CLASSES_ROOT);
    bool notAnswered = false;
    EXPECT_EQ(answers.Read(1, notAnswered), 1);
    EXPECT_TRUE(notAnswered);
    EXPECT_TRUE(answers.IsEnabled(1));
    // A write or reset that cannot reach its key is dropped quietly, so the message simply counts
    // as not answered.
    EXPECT_NO_THROW(answers.Write(1, 1));
    EXPECT_NO_THROW(answers.Reset(1));
    EXPECT_EQ(NotifyAgain(answers, 1, Dialog(1, true)), 1);
    EXPECT_EQ(NotifyAgain(answers, 1, Dialog(1, true)), 1);
    EXPECT_EQ(m_shown, 2); // asked each time
}
