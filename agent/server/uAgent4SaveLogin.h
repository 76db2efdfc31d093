// The protocol-4 save road: a "saveLogin" of a connection of either agent, with the agent's vault,
// modal events and browser window, handed to the save windows.
#pragma once

#include "agent/app/uAutoSaveShow.h"
#include "agent/server/uLmAgent4.h"

namespace lm {

// For TAgent4Services::saveLogin.
TSaveLoginRoad SaveLoginRoad(TSaveDialogHooks hooks);

} // namespace lm
