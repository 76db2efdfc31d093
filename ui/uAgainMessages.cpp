/*
 * Looks up the texts of numbered messages and remembers the user's lasting answers to them in the
 * registry. An id leads through Find to a row of the table, whose value name is where
 * TAgainAnswers keeps the answer. AskAgain and NotifyAgain read the stored answer first, run the
 * caller's dialog when there is none, and write back what was ticked. The free functions without a
 * TAgainAnswers argument use the default hive, HKEY_CURRENT_USER.
 */
#include "ui/uAgainMessages.h"

#include "foundation/uExceptions.h"
#include "foundation/uLocale.h"
#include "foundation/uTranslate.h"

#include <iterator>

namespace lm {

namespace {

// One row of the table. The position in the table is the id, so moving a row would tie stored
// answers and the special cases by id to the wrong message.
struct TAgainMessage
{
    // Names the registry value; renaming it makes existing answers count as unanswered.
    const char* ValueName;
    const char* Text;
    // The second paragraph, after a blank line; null for one.
    const char* More;
};

// Ids 1 to 10 in order.
constexpr TAgainMessage kMessages[] = {
    {"MsgCreateNewLogin",
     LM_TR_NOOP("It is recommended to create new Logins using Lockmere browser extensions."), nullptr},
    {"MsgOpenBackupDir", LM_TR_NOOP("Would you like to open the backup folder?"), nullptr},
    {"MsgAutoType", LM_TR_NOOP("Auto-Type will enter your password into the following window."), nullptr},
    {"AskForDropbox", LM_TR_NOOP("%s has been detected in your Dropbox."), nullptr},
    {"MsgChromeJSE",
     LM_TR_NOOP(
         "An important update to our Chrome extension is available. Would you like to install this now?"),
     nullptr},
    {"MsgFirefoxJSE",
     LM_TR_NOOP(
         "An important update to our Firefox add-on is available. Would you like to install this now?"),
     nullptr},
    {"MsgCopyToClipboard", LM_TR_NOOP("%s has been copied to the clipboard."), nullptr},
    {"MsgProxyUserPass", LM_TR_NOOP("The proxy server might require a username and password."), nullptr},
    {"MsgExportToLMIF", LM_TR_NOOP("Export to LMIF is unencrypted."),
     LM_TR_NOOP("Please delete the LMIF document (and then empty the Trash) when you are done with it.")},
    {"BeAwareWhenYouShare",
     LM_TR_NOOP("Sharing your items outside of Lockmere sends them in plain text. Please be confident in the "
                "security of the apps you use to share."),
     nullptr},
};

const TAgainMessage* Find(int id)
{
    // Id 1 is row 0 and id 10 is row 9. The bounds are the header's constants, so they must change
    // together with the table.
    return id >= kFirstAgainMessage && id <= kLastAgainMessage ? &kMessages[id - 1] : nullptr;
}

} // namespace

QString GetAgainMessageValueName(int id)
{
    const TAgainMessage* message = Find(id);
    if (!message)
        throw ELockmere(
            Translate("No value name for setting %d.").replace(QLatin1String("%d"), QString::number(id)));
    return QString::fromLatin1(message->ValueName);
}

QString GetAgainMessageText(int id, const QString& fieldName)
{
    const TAgainMessage* message = Find(id);
    if (!message)
        return {};
    QString text = Translate(message->Text);
    if (message->More)
        text += QStringLiteral("\r\n\r\n") + Translate(message->More);
    // Filled in after translation, so that a translated text can put its "%s" where its grammar
    // wants it. The choice goes by id, so another row with a placeholder needs a branch here.
    if (id == 4)
        text = FormatText(text, {Translate("Lockmere Vault")});
    else if (id == 7)
        text = FormatText(text, {fieldName.isEmpty() ? Translate("Password") : fieldName});
    return text;
}

bool IsAgainMessageListed(int id)
{
    return id != 5 && id != 6;
}

TAgainAnswers::TAgainAnswers(HKEY root) : m_root(root) {}

bool TAgainAnswers::IsEnabled(int id) const
{
    const QString name = GetAgainMessageValueName(id);
    TRegistry registry(m_root);
    // Tests whether the value exists, not what it holds: a stored 2 switches the question off just
    // as a stored 1 does.
    return !registry.OpenKeyReadOnly(GetProductRegistryKey()) || !registry.ValueExists(name);
}

void TAgainAnswers::Reset(int id) const
{
    // Fetched before the registry is opened, so an id outside the range raises its exception with
    // nothing touched; the other methods keep this order.
    const QString name = GetAgainMessageValueName(id);
    TRegistry registry(m_root);
    if (registry.OpenKey(GetProductRegistryKey(), true) && registry.ValueExists(name))
        registry.DeleteValue(name);
}

int TAgainAnswers::Read(int id, bool& notAnswered) const
{
    const QString name = GetAgainMessageValueName(id);
    TRegistry registry(m_root);
    // Set first so that the early returns and the failed read all report "not answered"; it is
    // cleared after ReadInteger has succeeded. The 1 returned in those cases equals a real answer
    // of 1, so callers must check the flag before using the result.
    notAnswered = true;
    if (!registry.OpenKeyReadOnly(GetProductRegistryKey()) || !registry.ValueExists(name))
        return 1;
    try {
        const int answer = registry.ReadInteger(name);
        notAnswered = false;
        return answer;
    } catch (const ERegistryException&) {
        // A value of another type is no answer.
        return 1;
    }
}

// Registry failures while storing stay silent, but a bad id still raises ELockmere, since the name
// is looked up outside the try block.
void TAgainAnswers::Write(int id, int answer) const
{
    const QString name = GetAgainMessageValueName(id);
    TRegistry registry(m_root);
    if (!registry.OpenKey(GetProductRegistryKey(), true))
        return;
    try {
        registry.WriteInteger(name, answer);
    } catch (const ERegistryException&) {
        // An answer that cannot be stored is asked again next time.
    }
}

bool IsAgainMessageEnabled(int id)
{
    return TAgainAnswers().IsEnabled(id);
}

void ResetAgainMessage(int id)
{
    TAgainAnswers().Reset(id);
}

int ReadAgainMessageAnswer(int id, bool& notAnswered)
{
    return TAgainAnswers().Read(id, notAnswered);
}

void WriteAgainMessageAnswer(int id, int answer)
{
    TAgainAnswers().Write(id, answer);
}

// With the box ticked, either answer lasts: No stores 2, and the next call returns 2 without
// running the dialog. Unticked, the answer goes back to the caller and nothing is written.
int AskAgain(const TAgainAnswers& answers, int id, const TRunAgainDialog& run)
{
    bool notAnswered = true;
    const int stored = answers.Read(id, notAnswered);
    if (!notAnswered)
        return stored;
    const TAgainDialogAnswer answer = run();
    if (answer.Ticked)
        answers.Write(id, answer.ModalResult);
    return answer.ModalResult;
}

// Differs from AskAgain in what it stores: a ticked Cancel returns 2 now but writes nothing, so
// the notice is shown again next time.
int NotifyAgain(const TAgainAnswers& answers, int id, const TRunAgainDialog& run)
{
    bool notAnswered = true;
    const int stored = answers.Read(id, notAnswered);
    if (!notAnswered)
        return stored;
    const TAgainDialogAnswer answer = run();
    if (answer.Ticked && answer.ModalResult == 1)
        answers.Write(id, 1);
    return answer.ModalResult;
}

} // namespace lm
