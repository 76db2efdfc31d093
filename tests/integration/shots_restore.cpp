// The restore question with a long new folder path, shortened in the middle.
#include "integration/fRestoreBackup.h"
#include "tests/ui/ShotRegistry.h"

LM_SCREENSHOT("restorebackup-long-path")
{
    auto dialog = std::make_unique<lm::TFrmRestoreBackup>();
    dialog->SetNewFolderName(
        QStringLiteral("/home/alexandra/Documents/Lockmere/Household accounts and family "
                       "passwords shared 2.lmvault"));
    return dialog;
}
