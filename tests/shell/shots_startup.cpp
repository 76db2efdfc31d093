// The start-up's stand-in windows, as start-up shows them before their real forms land.
#include "tests/ui/ShotRegistry.h"

#include "shell/fDropboxDetected.h"
#include "shell/fWelcome.h"

LM_SCREENSHOT("StandInWelcome")
{
    return std::make_unique<lm::TFrmLmWelcome>();
}

LM_SCREENSHOT("StandInDropboxDetected")
{
    return std::make_unique<lm::TFrmDropboxDetected>();
}
