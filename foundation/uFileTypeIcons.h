// The icon of a file's type, found by the name's extension alone (the file need not exist) in
// the MIME database and the desktop's icon theme; attachments show and store it. Main thread
// only, as every icon is.
#pragma once

#include <QByteArray>
#include <QIcon>
#include <QImage>
#include <QString>

namespace lm {

// Picks an installed theme with file-type icons when the platform names none that has them.
void EnsureIconTheme();
// The upper-cased extension that picks the icon ("PDF" for "a.pdf"); empty without one.
QString FileTypeKey(const QString& fileName);
// The theme icon of the type, else of its generic type, else the theme's icon of an unknown
// file; null without a GUI application or a theme that has any of them.
QIcon FileTypeIcon(const QString& fileName);
// That icon as a size by size non-premultiplied 32-bit image, or a null image.
QImage FileTypeIconImage(const QString& fileName, int size);
// The same image as PNG bytes; empty when there is none.
QByteArray FileTypeIconPng(const QString& fileName, int size);

} // namespace lm
