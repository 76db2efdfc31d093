// A stand-in helper library for the registration tests: it registers its own file as the
// current helper class's server and, when unregistered, removes every helper class that
// names it.
#include "platform/win/WinRegistry.h"

#include <dlfcn.h>

#include <QString>

#include <cstdint>

namespace {

const QString kCurrent = QStringLiteral("{D1601A55-9172-417F-9EC7-3CB4EF8425B1}");
const QString kOld = QStringLiteral("{15E37A04-BE75-4A79-8BED-9C5E44E4F977}");

// Asks the dynamic loader which library file holds a static variable of this function, so the
// answer is this library's path and not the test program's.
QString OwnPath()
{
    Dl_info info = {};
    static int anchor;
    // A failed lookup, or one without a file name, gives an empty string.
    return dladdr(&anchor, &info) && info.dli_fname ? QString::fromLocal8Bit(info.dli_fname) : QString();
}

QString ClassKey(const QString& clsid)
{
    return QStringLiteral("Software\\Classes\\CLSID\\") + clsid;
}

} // namespace

extern "C" __attribute__((visibility("default"))) std::int32_t DllRegisterServer()
{
    // The entry points have C linkage and report by number, so an exception becomes -1 here and
    // doesn't reach the caller.
    try {
        lm::TRegistry registry(lm::HKEY_LOCAL_MACHINE);
        if (!registry.OpenKey(ClassKey(kCurrent) + QStringLiteral("\\InprocServer32"), true))
            return -1;
        registry.WriteString({}, OwnPath());
        registry.WriteString(QStringLiteral("ThreadingModel"), QStringLiteral("Apartment"));
        return 0;
    } catch (...) {
        return -1;
    }
}

extern "C" __attribute__((visibility("default"))) std::int32_t DllUnregisterServer()
{
    try {
        const QString own = OwnPath();
        // Both class ids are tried, so an entry left under the older one goes too if it names this
        // library.
        for (const QString& clsid : {kCurrent, kOld}) {
            lm::TRegistry registry(lm::HKEY_LOCAL_MACHINE);
            if (registry.OpenKeyReadOnly(ClassKey(clsid) + QStringLiteral("\\InprocServer32")) &&
                registry.ReadString({}) == own) {
                // The subkey is closed before the class key above it is deleted.
                registry.CloseKey();
                registry.DeleteKey(ClassKey(clsid));
            }
        }
        return 0;
    } catch (...) {
        return -1;
    }
}
