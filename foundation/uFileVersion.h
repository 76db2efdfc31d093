// Version numbers of program files. Our programs carry their build's version in an ELF note
// ("Lockmere", type 1: four 16-bit numbers); other files have none.
#pragma once

#include <QString>

namespace lm {

// True and the four numbers when the file carries our version note; false otherwise, with
// the outputs untouched.
bool GetFileVersion(const QString& fileName, quint16& major, quint16& minor, quint16& release,
                    quint16& build);
// The version of the module this code is built into (the calling program or library).
bool GetModuleVersion(quint16& major, quint16& minor, quint16& release, quint16& build);
// "major.minor.release.build", or "0.0.0.0" when the file has no version.
QString GetFileVersionText(const QString& fileName);
QString GetModuleVersionText();
// "FileVersion" and "ProductVersion" of a file with a version; empty for anything else.
QString GetFileVersionString(const QString& fileName, const QString& valueName);

int GetProgramBuildNumber();
// "major.minor.release"
QString GetProgramVersionShort();
// "major.minor.release.build"
QString GetProgramVersion();

} // namespace lm
