// The registry editor's silent import ("regedit /s file"): an import text of keys and values,
// read strictly and applied to the registry here only when all of it is well formed. A
// program's start-up value under "...\CurrentVersion\Run" also becomes the desktop's
// autostart entry, which is what starts programs here.
#pragma once

#include <QByteArrayView>
#include <QString>

namespace lm {

// The first line of every import text.
constexpr char kRegEditHeader[] = "Windows Registry Editor Version 5.00";

// Imports the file (UTF-8, lines ended by CR LF or LF). True when every value was stored.
bool ImportRegistryFile(const QString& path);
bool ImportRegistryText(QByteArrayView text);

// The autostart entry that stands for the start-up value `name`: <autostart folder>/<name>.desktop.
QString AutostartEntryPath(const QString& name);

} // namespace lm
