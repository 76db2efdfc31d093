#include "foundation/uFileTypeIcons.h"

#include <QBuffer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeDatabase>
#include <QPainter>
#include <QStandardPaths>

namespace lm {

namespace {

bool ThemeHasFileIcons()
{
    return QIcon::hasThemeIcon(QStringLiteral("text-x-generic")) ||
           QIcon::hasThemeIcon(QStringLiteral("application-x-generic"));
}

} // namespace

// A platform that names no icon theme (the offscreen one) or only the mandatory fallback
// (a bare X session names "hicolor", which holds no file types) still has the system's
// themes: the freedesktop search folders, and the desktop's usual themes.
void EnsureIconTheme()
{
    // The theme this found wanting last, so that each icon does not search again.
    static QString searched = QStringLiteral("\n");
    const QString current = QIcon::themeName();
    if (current == searched || (!current.isEmpty() && ThemeHasFileIcons()))
        return;
    QStringList paths = QIcon::themeSearchPaths();
    const QStringList found = QStandardPaths::locateAll(
        QStandardPaths::GenericDataLocation, QStringLiteral("icons"), QStandardPaths::LocateDirectory);
    for (const QString& dir : found)
        if (!paths.contains(dir))
            paths << dir;
    QIcon::setThemeSearchPaths(paths);
    for (const QString& theme :
         {QStringLiteral("Adwaita"), QStringLiteral("breeze"), QStringLiteral("gnome")})
        for (const QString& dir : paths)
            if (QFileInfo::exists(dir + u'/' + theme + QStringLiteral("/index.theme"))) {
                QIcon::setThemeName(theme);
                if (ThemeHasFileIcons())
                    return;
                break;
            }
    QIcon::setThemeName(current);
    searched = current;
}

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
