// The phone synchronisation window idle, and with its log shown.
#include "integration/fWiFiSync.h"
#include "tests/ui/ShotRegistry.h"
#include "vault/uKeychain.h"

#include <QPushButton>

namespace {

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
    form->AddLog(QStringLiteral("<-- [auth]"));
    form->AddLog(QStringLiteral("--> [auth] 112 bytes"));
    form->AddLog(QStringLiteral("<-- [handshake] 74 bytes"));
    form->AddLog(QStringLiteral("--> [handshake] 498 bytes"));
    form->btnLog->click();
    return form;
}
