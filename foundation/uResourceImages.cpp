/*
 * Finds built-in PNG images through an index of lower-case names that is filled on the first
 * lookup and shared by all later ones.
 */
#include "foundation/uResourceImages.h"

#include <QDirIterator>
#include <QHash>

namespace lm {

namespace {

// Lower-case base name to resource path, built once.
const QHash<QString, QString>& ImageIndex()
{
    static const QHash<QString, QString> index = [] {
        QHash<QString, QString> h;
        QDirIterator it(QStringLiteral(":/icons"), {QStringLiteral("*.png")}, QDir::Files);
        while (it.hasNext()) {
            const QString path = it.next();
            // Only the last suffix is dropped, so "a.b.png" is found as "a.b". Of names that
            // differ only in case, the one met last stays.
            h.insert(it.fileInfo().completeBaseName().toLower(), path);
        }
        return h;
    }();
    return index;
}

} // namespace

QString ResourceImagePath(QStringView name)
{
    return ImageIndex().value(name.toString().toLower());
}

QImage LoadResourceImage(QStringView name)
{
    const QString path = ResourceImagePath(name);
    return path.isEmpty() ? QImage() : QImage(path);
}

} // namespace lm
