#include "foundation/uFileTypeIcons.h"

#include <QBuffer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeDatabase>
#include <QPainter>
#include <QStandardPaths>

namespace lm {

namespace {

// A platform that names no icon theme (a bare X session, the offscreen one) still has the
// system's themes: the freedesktop search folders, and the desktop's usual theme before the
// mandatory fallback.
void EnsureIconTheme()
{
    static bool checked = false;
    if (checked)
        return;
    checked = true;
    if (!QIcon::themeName().isEmpty())
        return;
    QStringList paths = QIcon::themeSearchPaths();
    const QStringList found = QStandardPaths::locateAll(
        QStandardPaths::GenericDataLocation, QStringLiteral("icons"), QStandardPaths::LocateDirectory);
    for (const QString& dir : found)
        if (!paths.contains(dir))
            paths << dir;
    QIcon::setThemeSearchPaths(paths);
    for (const QString& theme : {QStringLiteral("Adwaita"), QStringLiteral("hicolor")}) {
        for (const QString& dir : paths) {
            if (QFileInfo::exists(dir + u'/' + theme + QStringLiteral("/index.theme"))) {
                QIcon::setThemeName(theme);
                return;
            }
        }
    }
}

} // namespace

QString FileTypeKey(const QString& fileName)
{
    const QString name = QFileInfo(fileName).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot + 1).toUpper();
}

QIcon FileTypeIcon(const QString& fileName)
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return {};
    EnsureIconTheme();
    const QMimeType type = QMimeDatabase().mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    for (const QString& name :
         {type.iconName(), type.genericIconName(), QStringLiteral("application-x-generic")}) {
        const QIcon icon = QIcon::fromTheme(name);
        if (!icon.isNull())
            return icon;
    }
    return {};
}

QImage FileTypeIconImage(const QString& fileName, int size)
{
    const QIcon icon = FileTypeIcon(fileName);
    if (icon.isNull() || size < 1)
        return {};
    // Drawn onto a clear square of the size asked for, as a theme may hand a smaller pixmap.
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        icon.paint(&painter, QRect(0, 0, size, size));
    }
    return image.convertToFormat(QImage::Format_ARGB32);
}

QByteArray FileTypeIconPng(const QString& fileName, int size)
{
    const QImage image = FileTypeIconImage(fileName, size);
    QByteArray png;
    QBuffer buffer(&png);
    if (image.isNull() || !buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        return {};
    return png;
}

} // namespace lm
