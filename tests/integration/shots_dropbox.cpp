// The Dropbox vault picker with three vaults, one of them deep enough to be shortened.
#include "integration/fDropboxBrowse.h"
#include "tests/ui/ShotRegistry.h"

LM_SCREENSHOT("dropbox_browse")
{
    auto dialog = std::make_unique<lm::TFrmDropboxBrowse>();
    dialog->SetVaults({QStringLiteral("/home/ann/Dropbox/Lockmere.lmvault"),
                       QStringLiteral("/home/ann/Dropbox/Family/Shared Vaults/Household accounts and the "
                                      "holiday house/Family.lmvault"),
                       QStringLiteral("/home/ann/Dropbox/Work/Old.tervakeychain")},
                      {128, 42, 7});
    return dialog;
}
