/*
 * Lets TCopyTOTP work over the program's one clipboard, with both kinds of write taking the same
 * path, and shows its messages through PostInfoBalloon.
 */
#include "agent/app/uAgentClipboard.h"

#include "agent/app/uMainLink.h"
#include "ui/uClipboard.h"

namespace lm {

QString TLmTotpClipboard::Text()
{
    return m_clipboard.GetText();
}

void TLmTotpClipboard::SetSecretText(const QString& text)
{
    m_clipboard.SetText(text);
}

void TLmTotpClipboard::SetText(const QString& text)
{
    m_clipboard.SetText(text);
}

// The adapter keeps only a reference, so the clipboard must outlive the returned object.
std::unique_ptr<TCopyTOTP> MakeProgramCopyTOTP()
{
    return std::make_unique<TCopyTOTP>(std::make_unique<TLmTotpClipboard>(GetLmClipboard()), PostInfoBalloon);
}

} // namespace lm
