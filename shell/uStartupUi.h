// The windows and boxes of start-up as the program shows them.
#pragma once

#include "shell/uStartup.h"

namespace lm {

class TLmStartupUi : public ILmStartupUi
{
  public:
    void ShowMissingComponents() override;
    TModalResult ShowDropboxPrompt() override;
    TModalResult RunWelcomeWizard() override;
    bool AskYesNo(const QString& text) override;
    int AskAgainQuestion(int id) override;
    void WaitForQuestionWindows() override;
    bool AskRetry(const QString& text) override;
    int RunMainWindow() override;
};

// "Oops! An error has occurred. ..." with each %s filled with the product's name.
QString MissingComponentsText();

} // namespace lm
