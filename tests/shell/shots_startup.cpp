// The start-up windows and the master-password dialog in both modes.
#include "tests/ui/ShotRegistry.h"

#include "shell/fChangePassword.h"
#include "shell/fDropboxDetected.h"
#include "shell/fWelcome.h"
#include "ui/uEdit.h"

LM_SCREENSHOT("Welcome")
{
    return std::make_unique<lm::TFrmLmWelcome>();
}

LM_SCREENSHOT("DropboxDetected")
{
    return std::make_unique<lm::TFrmDropboxDetected>();
}

LM_SCREENSHOT("ChangePasswordChange")
{
    // This pair of flags gives the change mode, which also asks for the old password.
    auto form = std::make_unique<lm::TFrmChangePassword>(nullptr, true, false);
    form->edtOld->WriteText(QStringLiteral("old secret"));
    form->edtNew->WriteText(QStringLiteral("Tr0ub4dor&3 horse"));
    // The repeat is only the beginning of the new password, so the picture shows the dialog with
    // two entries that differ.
    form->edtVerify->WriteText(QStringLiteral("Tr0ub4"));
    return form;
}

LM_SCREENSHOT("ChangePasswordEnter")
{
    auto form = std::make_unique<lm::TFrmChangePassword>(nullptr, false, true);
    // Both entries are the same here, so this picture shows the dialog with a matching pair.
    form->edtNew->WriteText(QStringLiteral("correct horse battery staple"));
    form->edtVerify->WriteText(QStringLiteral("correct horse battery staple"));
    return form;
}
