// The ten questions and notices that a user may answer once for good: their value names,
// texts and Warnings-page flags, and the stored answers under the product key.
#pragma once

#include "platform/win/WinRegistry.h"

#include <QString>

#include <functional>

namespace lm {

constexpr int kFirstAgainMessage = 1;
constexpr int kLastAgainMessage = 10;

// Raises ELockmere "No value name for setting %d." for an id outside 1 to 10.
QString GetAgainMessageValueName(int id);
// The text with its "%s" filled in for ids 4 and 7 (7 names "Password" without a field name);
// empty for an unknown id.
QString GetAgainMessageText(int id, const QString& fieldName = {});
// False for 5 and 6, which the Warnings page leaves out.
bool IsAgainMessageListed(int id);

// The stored answers, as 32-bit integers under the product key of a hive; a key that cannot
// be opened counts as unanswered and takes no writes.
class TAgainAnswers
{
  public:
    explicit TAgainAnswers(HKEY root = HKEY_CURRENT_USER);

    bool IsEnabled(int id) const;
    void Reset(int id) const;
    // The stored integer, or 1 with `notAnswered` set.
    int Read(int id, bool& notAnswered) const;
    void Write(int id, int answer) const;

  private:
    HKEY m_root;
};

bool IsAgainMessageEnabled(int id);
void ResetAgainMessage(int id);
int ReadAgainMessageAnswer(int id, bool& notAnswered);
void WriteAgainMessageAnswer(int id, int answer);

// What the dialog gave: its modal result and whether the box was ticked.
struct TAgainDialogAnswer
{
    int ModalResult = 0;
    bool Ticked = false;
};
using TRunAgainDialog = std::function<TAgainDialogAnswer()>;

// A question (1 Yes, 2 No): the stored answer, else the dialog's, stored when ticked.
int AskAgain(const TAgainAnswers& answers, int id, const TRunAgainDialog& run);
// A notice (1 OK, 2 Cancel): the stored answer, else the dialog's; a ticked box stores 1 only
// when OK was pressed, so that a refusal never becomes lasting consent.
int NotifyAgain(const TAgainAnswers& answers, int id, const TRunAgainDialog& run);

} // namespace lm
