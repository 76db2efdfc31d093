// The main window in look style 1, locked on a vault and unlocked, on a vault made for the shot.
#include "tests/ui/ShotRegistry.h"

#include "foundation/uSettings.h"
#include "shell/fMain.h"
#include "tests/shell/MainTestVault.h"
#include "vault/uKeychain.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QStandardPaths>
#include <QToolButton>

namespace {

QString ShotVault()
{
    // The initialiser runs on the first call only, so the shots of one process share one vault
    // folder.
    static const QString folder = [] {
        const QString path =
            QDir::tempPath() + QStringLiteral("/lmshots-main-%1/Family.lmvault").arg(getpid());
        // The path holds the process id, which the system can give out again, so a leftover folder
        // is removed before the vault is made.
        QDir(path).removeRecursively();
        lm::test::MakeTestVault(path, u"shot password", 0);
        return path;
    }();
    return folder;
}

std::unique_ptr<lm::TFrmLmMain> MainOn(bool unlocked)
{
    // Both settings are written before the window is constructed, so they are in place for
    // whatever its constructor reads.
    lm::WriteSettingBool(lm::siSounds, false);
    lm::WriteSettingString(lm::siLocation, ShotVault(), true);
    auto main = std::make_unique<lm::TFrmLmMain>();
    main->resize(900, 600);
    if (unlocked) {
        (void)main->Vault().Unlock(lm::NewSecureStringW(u"shot password"));
        // Ending the animation before hiding the pane keeps the picture from depending on how far
        // it had run.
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

namespace {

// The window with one of its menus open below `anchor` (in window coordinates), as one picture.
std::unique_ptr<QWidget> WithMenuOpen(std::unique_ptr<lm::TFrmLmMain> main, QMenu* menu, QPoint anchor)
{
    main->show();
    QApplication::processEvents();
    menu->popup(main->mapToGlobal(anchor));
    QApplication::processEvents();
    // The grab takes in the window's own widgets but not the popup, which is a window of its own;
    // the menu is grabbed separately and painted in at the anchor.
    QPixmap picture = main->grab();
    {
        // The inner block ends the painter before the finished picture is handed on.
        QPainter painter(&picture);
        painter.drawPixmap(anchor, menu->grab());
    }
    menu->hide();
    auto label = std::make_unique<QLabel>();
    label->setPixmap(picture);
    // The pixmap is sized in device pixels: 1800 x 1200 at a ratio of 2 gives a label of 900 x
    // 600.
    label->setFixedSize(picture.size() / picture.devicePixelRatio());
    return label;
}

} // namespace

LM_SCREENSHOT("MainFileMenu")
{
    auto main = MainOn(true);
    QMenu* file = main->mnuFile;
    main->show();
    QApplication::processEvents();
    const QRect title = main->MainMenu->actionGeometry(file->menuAction());
    const QPoint anchor = main->MainMenu->mapTo(main.get(), title.bottomLeft());
    // The menu and the anchor are fetched beforehand, because the move leaves `main` empty.
    return WithMenuOpen(std::move(main), file, anchor);
}

LM_SCREENSHOT("MainNewItemMenu")
{
    auto main = MainOn(true);
    main->show();
    QApplication::processEvents();
    const QPoint anchor = main->btnNew->mapTo(main.get(), QPoint(0, main->btnNew->height()));
    QMenu* menu = main->pmNew;
    return WithMenuOpen(std::move(main), menu, anchor);
}
