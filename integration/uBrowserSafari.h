// Safari: there is none on this system, so its queries answer empty or false; the property
// list reading stays for the extension folders a Safari would keep.
#pragma once

#include <QString>

namespace lm {

QString GetSafariPath();
QString GetSafariVersion();
bool IsSafariInstalled();
QString GetSafariExtensionsFolder();
// The text of the <string> after <key>KEY</key>, up to CR, LF or "<", trimmed.
QString ReadPlistString(const QString& text, const QString& key);
bool IsSafariExtension3Installed();
bool IsSafariExtension4Installed();
QString GetSafariExtensionVersion(int generation);

} // namespace lm
