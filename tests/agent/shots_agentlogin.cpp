// The agent's unlock window, with and without the status bar of other recent vaults.
#include "agent/app/fLogin.h"
#include "tests/shell/MainTestVault.h"
#include "tests/ui/ShotRegistry.h"
#include "vault/uKeychain.h"

#include <QTemporaryDir>

namespace {

// A vault in a folder of its own, opened and locked.
lm::TKeychain& ShotVault()
{
    static QTemporaryDir dir;
    static lm::TKeychain vault;
    if (vault.Path().isEmpty()) {
        const QString folder = dir.filePath(QStringLiteral("Personal.lmvault"));
        if (lm::test::MakeTestVault(folder, u"shot password"))
            vault.Open(folder);
    }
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
