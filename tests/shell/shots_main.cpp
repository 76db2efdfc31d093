// The main window in look style 1, locked on a vault and unlocked, on a vault made for the shot.
#include "tests/ui/ShotRegistry.h"

#include "foundation/uSettings.h"
#include "shell/fMain.h"
#include "tests/shell/MainTestVault.h"
#include "vault/uKeychain.h"

#include <QDir>
#include <QStandardPaths>

namespace {

QString ShotVault()
{
    static const QString folder = [] {
        const QString path =
            QDir::tempPath() + QStringLiteral("/lmshots-main-%1/Family.lmvault").arg(getpid());
        QDir(path).removeRecursively();
        lm::test::MakeTestVault(path, u"shot password", 0);
        return path;
    }();
    return folder;
}

std::unique_ptr<lm::TFrmLmMain> MainOn(bool unlocked)
{
    lm::WriteSettingBool(lm::siSounds, false);
    lm::WriteSettingString(lm::siLocation, ShotVault(), true);
    auto main = std::make_unique<lm::TFrmLmMain>();
    main->resize(900, 600);
    if (unlocked) {
        (void)main->Vault().Unlock(lm::NewSecureStringW(u"shot password"));
        main->Login()->FinishAnimation();
        main->Login()->hide();
    }
    return main;
}

} // namespace

LM_SCREENSHOT("MainLocked")
{
    return MainOn(false);
}

LM_SCREENSHOT("MainUnlocked")
{
    return MainOn(true);
}
