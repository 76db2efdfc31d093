// The agent's unlock window, with and without the status bar of other recent vaults.
#include "agent/app/fLogin.h"
#include "tests/ui/ShotRegistry.h"
#include "vault/uKeychain.h"

namespace {

lm::TKeychain& ShotVault()
{
    static lm::TKeychain vault;
    return vault;
}

} // namespace

LM_SCREENSHOT("agent_unlock")
{
    lm::agent::TAgentLoginSide side = lm::agent::DefaultAgentLoginSide();
    side.hasOtherRecentVaults = [](const QString&) { return false; };
    side.keyboardLayouts = [] { return lm::agent::TKeyboardLayouts{2, "German"}; };
    return std::make_unique<lm::agent::TFrmLogin>(QPoint(20, 20), ShotVault(), side);
}

LM_SCREENSHOT("agent_unlock_recent")
{
    lm::agent::TAgentLoginSide side = lm::agent::DefaultAgentLoginSide();
    side.hasOtherRecentVaults = [](const QString&) { return true; };
    side.keyboardLayouts = [] { return lm::agent::TKeyboardLayouts{1, "us"}; };
    return std::make_unique<lm::agent::TFrmLogin>(QPoint(20, 20), ShotVault(), side);
}
