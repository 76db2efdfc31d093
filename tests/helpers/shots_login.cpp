// The login window's dialog panel and the launcher's prompt about an unknown program.
#include "helpers/login/fLmLogin.h"
#include "integration/fSecureDesktop.h"
#include "tests/ui/ShotRegistry.h"

LM_SCREENSHOT("FrmSecureDesktop")
{
    auto form = std::make_unique<lm::TFrmSecureDesktop>();
    // A long path with a space in it, so the picture shows how the prompt lays out such a name.
    form->SetProgramPath(QStringLiteral("/home/ana/.local/share/Some Vendor/tools/screen-overlay-helper"));
    return form;
}

LM_SCREENSHOT("FrmLmLogin", QSize(640, 400))
{
    auto form =
        std::make_unique<lm::TFrmLmLogin>(nullptr, QStringLiteral("Your Household Vault is Locked"), 0);
    form->UpdateCaption(QStringLiteral("English (US)"));
    form->setGeometry(0, 0, 640, 400);
    // Centres the panel in the same 640 by 400 area as the form and the shot; these sizes must
    // change together.
    form->pnlDialog->move(lm::CenterInRect(QRect(0, 0, 640, 400), form->pnlDialog->size()));
    return form;
}
