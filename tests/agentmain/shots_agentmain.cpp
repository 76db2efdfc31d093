// The agent's debug window with a few log lines, for lmshots_agentmain.
#include "agent/app/uLog.h"
#include "agent/program/fMain.h"
#include "tests/ui/ShotRegistry.h"

// Both the websocket agent and the logind watch are off, so the picture needs neither port nor
// bus. Pending events run before the window is returned, so that queued log output can reach it.
LM_SCREENSHOT("agent_debug_window")
{
    lm::TAgentMainSide side;
    side.startAgent4 = false;
    side.watchLogind = false;
    side.environment.cmdLine = lm::TLmCmdLine({"TervaLmAgent", "-debug"});
    auto form = std::make_unique<lm::TFrmLmAgent>(side, true);
    lm::TLmLog::WarnNamed(u"TLmAgent4", QStringLiteral("Listening on 127.0.0.1:6263."));
    lm::TLmLog::Info(form.get(), QStringLiteral("WM_WTSSESSION_CHANGE status code: 7."));
    QCoreApplication::processEvents();
    return form;
}
