// The folder picker of the file layer: a dialog of our own, placed on the owner's monitor.
#pragma once

#include <QString>

class QWidget;

namespace lm {

// The folder picker: folders only, starting at `path` (the current folder when empty), centred
// on the work area of the owner's monitor. True with the chosen folder in `path`.
bool BrowseForFolder(QWidget* owner, const QString& title, QString& path);

} // namespace lm
