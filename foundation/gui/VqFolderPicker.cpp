#include "foundation/gui/VqFolderPicker.h"

#include "foundation/VqMonitor.h"
#include "platform/vcl/VclModal.h"

#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace lm {

bool BrowseForFolder(QWidget* owner, const QString& title, QString& path)
{
    QString initial = path.isEmpty() ? QDir::currentPath() : path;
    if (initial.size() > 1 && initial.endsWith(QLatin1Char('/')))
        initial.chop(1);
    QFileDialog dialog(owner, title, initial);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    dialog.setWindowModality(Qt::ApplicationModal);
    // The platform's own picker would be placed by the window manager; this one is ours to place.
    QScreen* screen = owner && owner->screen() ? owner->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        // Placed once shown, when its size is final.
        dialog.show();
        dialog.move(CenterInWorkArea(screen->availableGeometry(), dialog.frameGeometry().size()));
    }
    if (ModalExec(TLoopSite::FolderPicker, dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    path = dialog.selectedFiles().constFirst();
    return true;
}

} // namespace lm
