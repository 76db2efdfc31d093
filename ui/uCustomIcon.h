// An item's own icon: whether it has one, choosing a picture or an application's icon for it,
// and removing it. The vault format says where the icon file lies; storing the choice in the
// item is left to the item editor when it saves.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

class QWidget;

namespace lm {

class TKeychain;
class TLmItem;

// Pictures larger than this are refused; an application entry is never stored itself.
inline constexpr qint64 CustomIconMaxSize = 32768;

bool HasCustomIcon(TKeychain* vault, const QByteArray& id);
// Asks for a file and stores it; true when an icon was stored.
bool ChooseCustomIcon(QWidget* owner, TKeychain* vault, const QByteArray& id);
void RemoveCustomIcon(TLmItem& item);

enum class TIconStoreResult { Stored, TooBig, NotAPicture, Failed };

// Stores the file as the item's icon file: a picture unchanged, an application's ".desktop"
// entry as its icon in PNG with alpha. The new file replaces the old one only when it is
// whole, so any failure keeps the old icon. `message` gets the text to show, if any.
TIconStoreResult StoreCustomIcon(TKeychain& vault, const QByteArray& id, const QString& fileName,
                                 QString& message);

// The small icon an application's desktop entry names, through the icon theme or its path;
// null when it names none that loads.
QImage DesktopEntryIcon(const QString& fileName, int size = 16);

} // namespace lm
