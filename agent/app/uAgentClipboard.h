// The one-time-password copy over the program's clipboard, and the agent's one instance of it
// with the information balloon at its tray icon.
#pragma once

#include "agent/app/uCopyTOTP.h"

#include <memory>

namespace lm {

class TLmClipboard;

// The code goes on with the hint that keeps it out of clipboard managers' history, and is
// cleared as the clipboard settings say. The earlier text goes back the same way: it may be a
// password the agent copied before, so it is no less secret than the code.
class TLmTotpClipboard final : public ITotpClipboard
{
  public:
    explicit TLmTotpClipboard(TLmClipboard& clipboard) : m_clipboard(clipboard) {}

    QString Text() override;
    void SetSecretText(const QString& text) override;
    void SetText(const QString& text) override;

  private:
    TLmClipboard& m_clipboard;
};

// Over the process's clipboard, posting 0x801A to the agent's window for each balloon.
std::unique_ptr<TCopyTOTP> MakeProgramCopyTOTP();

} // namespace lm
