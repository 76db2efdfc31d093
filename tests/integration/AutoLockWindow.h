// The real main window over a real vault, with the installed integration services and so the
// process's own auto-lock watcher, unlocked by typing the password as a user does.
#pragma once

#include "foundation/uSettings.h"
#include "integration/uAutoLock.h"
#include "integration/uIntegration.h"
#include "shell/fLogin.h"
#include "shell/fMain.h"
#include "shell/uMainControls.h"
#include "tests/shell/MainTestVault.h"
#include "ui/uEdit.h"
#include "vault/uKeychain.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace lm::test {

class TAutoLockWindow
{
  public:
    static inline const QString Password = QStringLiteral("correct horse");

    // The auto-lock settings as the Preferences store them: idle, screen saver, session lock.
    TAutoLockWindow(bool idle, bool screenSaver, bool sessionLock, const QString& format)
    {
        for (const TSettingIndex off : {siSounds, siTrayIcon, siGlobalUnlock, siWatchDataDir})
            WriteSettingBool(off, false);
        WriteSettingBool(siAutoLock, idle);
        WriteSettingInteger(siAutoLockTime, 5);
        WriteSettingBool(siAutoLockScreenSaver, screenSaver);
        WriteSettingBool(siAutoLockSessionLock, sessionLock);
        const QString folder = m_dir.filePath(QStringLiteral("AutoLock") + format);
        Made = m_dir.isValid() && MakeTestVault(folder, Password, 1);
        WriteSettingString(siLocation, folder, true);
        InstallIntegrationServices(TProgramRole::MainProgram);
        Main = std::make_unique<TFrmLmMain>();
        Main->show();
        Made = Made && QTest::qWaitForWindowExposed(Main.get());
    }
    ~TAutoLockWindow()
    {
        Main.reset();
        SetShellIntegration(nullptr);
    }

    bool Unlock()
    {
        auto* edit = Main->findChild<TTntEdit*>(QStringLiteral("edtPassword"));
        if (!edit)
            return false;
        edit->setFocus();
        QTest::keyClicks(edit, Password);
        QTest::keyClick(edit, Qt::Key_Return);
        return !Main->Vault().IsLocked();
    }
    // What the user sees of a locked vault: the unlock frame and no toolbar.
    bool ShowsLocked() const
    {
        return Main->Vault().IsLocked() && Main->Login()->isVisible() && !Main->TB->isVisible();
    }

    bool Made = false;
    std::unique_ptr<TFrmLmMain> Main;

  private:
    QTemporaryDir m_dir;
};

} // namespace lm::test
