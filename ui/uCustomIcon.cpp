/*
 * Resolves, checks and stores the picture shown for a vault item. ChooseCustomIcon asks for a file
 * and hands it to StoreCustomIcon, which takes one of two paths: a desktop entry is resolved to an
 * icon name, loaded and encoded as PNG, while another file is checked for size and content and
 * kept byte for byte. Both paths write to the place the vault format gives for the id, the same
 * place HasCustomIcon looks at.
 */
#include "ui/uCustomIcon.h"

#include "foundation/uFileProcs.h"
#include "foundation/uTranslate.h"
#include "platform/vcl/VclModal.h"
#include "vault/uItems.h"
#include "vault/uKeychain.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QPixmap>

namespace lm {

namespace {

// The "Icon" key of the "[Desktop Entry]" group; empty without one.
QString DesktopEntryIconName(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    bool inEntry = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(u'[')) {
            // A group header sets or clears the flag, so an Icon key in a later group is passed
            // over.
            inEntry = line == u"[Desktop Entry]";
            continue;
        }
        if (!inEntry || !line.startsWith(u"Icon"))
            continue;
        const qsizetype equals = line.indexOf(u'=');
        // The whole key must match: "Icon[de]" passes the startsWith test above but is refused
        // here, while "Icon = app" is accepted and gives "app".
        if (equals > 0 && QStringView(line).left(equals).trimmed() == u"Icon")
            return line.mid(equals + 1).trimmed();
    }
    return {};
}

QByteArray PngBytes(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // A failed encoding may leave bytes in the buffer; the empty array hides them and marks the
    // failure.
    return image.save(&buffer, "PNG") ? bytes : QByteArray();
}

bool IsDesktopEntry(const QFileInfo& info)
{
    return info.suffix().compare(u"desktop", Qt::CaseInsensitive) == 0;
}

} // namespace

bool HasCustomIcon(TKeychain* vault, const QByteArray& id)
{
    if (!vault)
        return false;
    const QString path = vault->GetFormat()->ItemIconFile(id, false);
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    return info.isFile() && info.size() > 0;
}

QImage DesktopEntryIcon(const QString& fileName, int size)
{
    const QString name = DesktopEntryIconName(fileName);
    if (name.isEmpty())
        return {};
    // An absolute path is loaded as a file; another name is looked up in the current icon theme.
    const QIcon icon = QDir::isAbsolutePath(name) ? QIcon(name) : QIcon::fromTheme(name);
    if (icon.isNull())
        return {};
    QImage image = icon.pixmap(size, size).toImage();
    if (image.isNull())
        return {};
    // The pixmap may come out smaller than asked, or larger on a high-density screen. Scaling
    // keeps the proportions, so a 32 by 16 image at size 16 becomes 16 by 8, not a square.
    if (image.size() != QSize(size, size))
        image = image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image.convertToFormat(QImage::Format_ARGB32);
}

TIconStoreResult StoreCustomIcon(TKeychain& vault, const QByteArray& id, const QString& fileName,
                                 QString& message)
{
    message.clear();
    const QFileInfo info(fileName);
    if (!info.isFile())
        return TIconStoreResult::Failed;
    QByteArray bytes;
    if (IsDesktopEntry(info)) {
        const QImage image = DesktopEntryIcon(fileName);
        if (image.isNull())
            return TIconStoreResult::Failed;
        bytes = PngBytes(image);
    } else {
        QFile file(fileName);
        // A file over the limit is never opened. One byte more than the limit is read, so that a
        // file that grew after its size was taken is still caught below.
        if (info.size() <= CustomIconMaxSize && file.open(QIODevice::ReadOnly))
            bytes = file.read(CustomIconMaxSize + 1);
        if (info.size() > CustomIconMaxSize || bytes.size() > CustomIconMaxSize) {
            message = TranslateFormat("%s is too big (bigger than 32K)", {info.fileName()});
            return TIconStoreResult::TooBig;
        }
        // Tested before the content, so that a file that cannot be opened is not reported as "not
        // a picture".
        if (!file.isOpen())
            return TIconStoreResult::Failed;
        // What is stored is shown by every list and editor: it must be a picture they can draw.
        if (QImage::fromData(bytes).isNull()) {
            message = TranslateFormat("%s is not a picture.", {info.fileName()});
            return TIconStoreResult::NotAPicture;
        }
    }
    // Only a failed PNG encoding gets here with nothing: an empty file has already failed as a
    // picture.
    if (bytes.isEmpty())
        return TIconStoreResult::Failed;
    const QString target = vault.GetFormat()->ItemIconFile(id, false);
    if (target.isEmpty() || !QDir().mkpath(QFileInfo(target).path()))
        return TIconStoreResult::Failed;
    // The new file is renamed over the old one only once it is whole.
    return WriteTextFileSafely(target, bytes, false) ? TIconStoreResult::Stored : TIconStoreResult::Failed;
}

bool ChooseCustomIcon(QWidget* owner, TKeychain* vault, const QByteArray& id)
{
    if (!vault)
        return false;
    QFileDialog dialog(owner);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(Translate("All") + QStringLiteral(" (*.desktop *.png *.jpg *.ico)"));
    dialog.setSizeGripEnabled(true);
    if (ModalExec(TLoopSite::CustomIconFile, dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    QString message;
    const TIconStoreResult result = StoreCustomIcon(*vault, id, dialog.selectedFiles().front(), message);
    // Only TooBig and NotAPicture come with a message; a plain Failed ends without a box.
    if (!message.isEmpty())
        ModalMessage(TLoopSite::CustomIconError, owner, QMessageBox::Critical, QStringLiteral("Lockmere"),
                     message, QMessageBox::Ok);
    return result == TIconStoreResult::Stored;
}

void RemoveCustomIcon(TLmItem& item)
{
    TCloudKeychainFormat& format = item.Format();
    format.DeleteItemIcon(item.GetUUID());
    item.Modify([&] { format.SetItemIcon(item.GetUUID(), QString()); });
}

} // namespace lm
