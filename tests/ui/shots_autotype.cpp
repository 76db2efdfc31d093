// The auto-type confirmation with three windows behind the program, the second chosen.
#include "tests/ui/ShotRegistry.h"
#include "ui/fAutoType.h"
#include "ui/uGraphics.h"

LM_SCREENSHOT("FrmAutoType")
{
    lm::LookStyle = 0;
    auto dialog = std::make_unique<lm::TFrmAutoType>();
    dialog->SetDescription(QStringLiteral("username and password"));
    dialog->SetWindows({{11, QStringLiteral("Terminal"), {}, true},
                        {12, QStringLiteral("Sign in - Example Mail"), {}, true},
                        {13, QStringLiteral("Notes"), {}, true}},
                       12);
    return dialog;
}
