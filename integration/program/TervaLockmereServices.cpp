// Linked into TervaLockmere: installs the integration services before its start-up asks for
// them, and gives the program its link handlers once the application exists.
#include "integration/uAgentProcs.h"
#include "integration/uIntegration.h"

#include <QCoreApplication>

namespace {

const struct TInstall
{
    TInstall() { lm::InstallIntegrationServices(lm::TProgramRole::MainProgram); }
} g_install;

void WriteMissingLinkHandlers()
{
    lm::WriteLinkHandlerEntries(lm::OwnProgramFolder(), true);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(WriteMissingLinkHandlers)
