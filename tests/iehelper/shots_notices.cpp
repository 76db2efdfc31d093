// The helper library's two notices, for lmshots_iehelper.
#include "iehelper/forms/fAgentNotFound.h"
#include "iehelper/forms/fEPM.h"
#include "tests/ui/ShotRegistry.h"

LM_SCREENSHOT("FrmAgentNotFound", QSize(330, 174))
{
    return std::make_unique<lm::TFrmAgentNotFound>();
}

LM_SCREENSHOT("FrmEPM", QSize(434, 212))
{
    auto form = std::make_unique<lm::TFrmEPM>("/usr/lib/iexplore/iexplore - 11.0.9600.19036 (x32)");
    // The suffix is added to the title the constructor left, so it must follow construction; the
    // path and version text above is just sample input.
    form->setWindowTitle(form->windowTitle() + " (x32)");
    return form;
}
