// The phone synchronisation window idle, with its log shown, and with an error in its footer.
#include "integration/fWiFiSync.h"
#include "tests/ui/ShotRegistry.h"
#include "vault/uKeychain.h"

#include <QPushButton>

namespace {

// Hands the same empty vault to the three forms. Being a local static, it is built on the first
// call and lives until the program ends, so it outlasts a form returned to the picture code.
lm::TKeychain& ShotVault()
{
    static lm::TKeychain vault;
    return vault;
}

} // namespace

LM_SCREENSHOT("wifisync-idle")
{
    return std::make_unique<lm::TFrmWiFiSync>(nullptr, ShotVault(), QHostAddress::LocalHost, false);
}

LM_SCREENSHOT("wifisync-log")
{
    auto form = std::make_unique<lm::TFrmWiFiSync>(nullptr, ShotVault(), QHostAddress::LocalHost, false);
    // Four made-up log lines, two in each direction, go in before the log is opened.
    form->AddLog(QStringLiteral("<-- [auth]"));
    form->AddLog(QStringLiteral("--> [auth] 112 bytes"));
    form->AddLog(QStringLiteral("<-- [handshake] 74 bytes"));
    form->AddLog(QStringLiteral("--> [handshake] 498 bytes"));
    // Opens the log through its own button, as a user would.
    form->btnLog->click();
    return form;
}

LM_SCREENSHOT("wifisync-error")
{
    auto form = std::make_unique<lm::TFrmWiFiSync>(nullptr, ShotVault(), QHostAddress::LocalHost, false);
    form->ShowFooterError(
        QStringLiteral("Lockmere on mobile device is inactive.\n\nPlease make sure your mobile "
                       "device is unlocked and Lockmere is ready."));
    return form;
}
