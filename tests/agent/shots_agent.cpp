// The agent's pairing and notice windows and its copied notice, for lmshots_agent.
#include "agent/app/fAuthRegister.h"
#include "agent/app/fAuthRequired.h"
#include "agent/app/fInvalidSignature.h"
#include "agent/app/uAgentForms.h"
#include "tests/ui/ShotRegistry.h"

LM_SCREENSHOT("agent_auth_register", QSize(260, 213))
{
    return std::make_unique<lm::TFrmAuthRegister>("Chrome", "482915");
}

LM_SCREENSHOT("agent_auth_required")
{
    return std::make_unique<lm::TFrmAuthRequired>("Firefox");
}

LM_SCREENSHOT("agent_invalid_signature")
{
    return std::make_unique<lm::TFrmInvalidSignature>("Chrome");
}

// As ShowCopiedNoticeAt shows it: OK only.
LM_SCREENSHOT("agent_copied_notice")
{
    auto dialog = lm::CreateAgainMessageDlgAtPoint(QPoint(40, 30), 7, "Password");
    dialog->SetCancelVisible(false);
    return dialog;
}
