#include "integration/fUpdateAvailable.h"
#include "tests/ui/ShotRegistry.h"

LM_SCREENSHOT("FrmUpdateAvailable")
{
    return std::make_unique<lm::TFrmUpdateAvailable>(nullptr, QStringLiteral("https://notes.example/4.6.3"),
                                                     QStringLiteral("4.6.3"));
}
