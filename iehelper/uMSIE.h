// What the helper library knows of its browser from the registry: the browser's path and
// version, and whether Enhanced Protected Mode is on, in which the helper cannot work.
#pragma once

#include <QString>

namespace lm {

QString GetIEPath();
QString GetIEVersion();
// A program here always runs in its own architecture.
bool IsWow64();
QString MajorVersionPart(const QString& text);
QString LastVersionPart(const QString& text);
bool IsIEAtLeast(int major);
// The last non-empty value of the four "Main" keys (user, user policy, machine, machine policy).
QString ReadIEMainSetting(const QString& name);

// The facts IsEnhancedProtectedMode decides by, read from the system by default.
struct TEPMFacts
{
    bool Wow64 = false;
    int WindowsMajor = 0;
    int WindowsMinor = 0;
};
bool IsEnhancedProtectedMode();
bool IsEnhancedProtectedMode(const TEPMFacts& facts);

// The notice's status text: the browser's path and version with its architecture.
QString EPMStatusText();

} // namespace lm
