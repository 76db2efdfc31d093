// Registration of the Internet Explorer helper library through the regsvr32 stand-in, and
// whether it is registered and enabled.
#pragma once

#include <QString>

#include <vector>

namespace lm {

inline constexpr char16_t kIEHelperClsid[] = u"{D1601A55-9172-417F-9EC7-3CB4EF8425B1}";
inline constexpr char16_t kOldIEHelperClsid[] = u"{15E37A04-BE75-4A79-8BED-9C5E44E4F977}";

struct TIEHelperLibrary
{
    QString Path;
    int Bitness = 64;
};

// A program here always runs in its own architecture.
bool IsRunningOnWow64();
// Runs the regsvr32 stand-in on the library and waits for it; true when it registered (or
// unregistered) the library. There is nothing to raise to, so `elevate` changes nothing.
bool RunRegSvr32(const QString& libraryPath, bool unregister, bool elevate);
// x64/TervaLmIE4.so beside the program, else under the install folder.
std::vector<TIEHelperLibrary> GetIEHelperLibraries();
// The server file registered for a class; empty when none.
QString GetIEHelperServerFile(const QString& clsid);
// Unregisters the older helper first; true when every library found was registered.
bool RegisterIEHelper();
// 0: the older helper, 1: the current libraries.
bool UnregisterIEHelper(int which);
bool IsIEHelperRegistered();
bool IsIEHelperEnabled();

} // namespace lm
