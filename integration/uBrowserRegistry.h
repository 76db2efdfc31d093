// The registry values the browser queries read: App Paths entries and the default values of
// keys, opened read-only.
#pragma once

#include "platform/win/WinRegistry.h"

#include <QString>

namespace lm {

inline constexpr char16_t kAppPathsKey[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";

// A text value of a key; empty when the key or value is missing or not text.
QString ReadRegistryText(HKEY root, const QString& key, const QString& name = {});
// The trimmed default value of App Paths\<name> in the machine hive.
QString ReadAppPath(const QString& name);

} // namespace lm
