// The helper library TervaLmIE4: the five entry points of an in-process COM server over the
// library's factories. Loading it detects the host and makes the factories; unloading releases
// the process-wide windows and the pending fill.
#include "foundation/uProcessKind.h"
#include "iehelper/com/uBHO.h"
#include "iehelper/uFactory.h"

#include <QFileInfo>

#include <dlfcn.h>

extern "C" {
lm::HRESULT DllGetClassObject(const lm::CLSID& clsid, const lm::IID& iid, void** out);
lm::HRESULT DllCanUnloadNow();
lm::HRESULT DllRegisterServer();
lm::HRESULT DllUnregisterServer();
lm::HRESULT DllInstall(bool install, const char16_t* commandLine);
}

namespace {

using namespace lm;

// dladdr resolves the address of one of this library's own functions, so the path found is that of
// the library and not of the host program. When the lookup fails the path is empty.
QString LibraryPath()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&DllGetClassObject), &info) || !info.dli_fname)
        return {};
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absoluteFilePath();
}

class TLibrary
{
  public:
    // The creators hand out objects with a reference count of zero, which delete themselves when
    // the last Release brings the count back to zero.
    TLibrary() : m_server(LibraryPath())
    {
        // Protected mode starts as false, and AttachSite corrects it once a tab can be asked.
        if (HostKind() == hkInternetExplorer)
            SetInternetExplorerProcess(true, false);
        const QString description = QString::fromUtf16(kHelperDescription);
        m_server.Add(new TLmBrowserHelperFactory(m_server, StringToGUID(kHelperObjectClsid), description, [] {
            return static_cast<IObjectWithSite*>(new TLmBrowserHelperObject);
        }));
        m_server.Add(new TLmButtonFactory(m_server, StringToGUID(kButtonObjectClsid), StringToGUID(kButtonId),
                                          description,
                                          [] { return static_cast<IObjectWithSite*>(new TLmButtonObject); }));
    }
    ~TLibrary()
    {
        ReleaseAgentNotFound();
        ReleaseEPMNotice();
        ClearPendingFill();
    }
    TLibrary(const TLibrary&) = delete;
    TLibrary& operator=(const TLibrary&) = delete;

    TComServer& Server() { return m_server; }

  private:
    TComServer m_server;
};

// Constructed while the library is being loaded, so the factories exist before the host can call
// an entry point.
TLibrary g_library;

} // namespace

extern "C" {

lm::HRESULT DllGetClassObject(const lm::CLSID& clsid, const lm::IID& iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // An unknown class is found as null here, and the caller's pointer stays null.
    TComObjectFactory* factory = g_library.Server().Find(clsid);
    return factory ? factory->QueryInterface(iid, out) : CLASS_E_CLASSNOTAVAILABLE;
}

lm::HRESULT DllCanUnloadNow()
{
    return ComServerInUse() ? S_FALSE : S_OK;
}

lm::HRESULT DllRegisterServer()
{
    return g_library.Server().RegisterServer(true);
}

lm::HRESULT DllUnregisterServer()
{
    return g_library.Server().RegisterServer(false);
}

// "user" registers the classes for the current user only.
lm::HRESULT DllInstall(bool install, const char16_t* commandLine)
{
    const QString line = commandLine ? QString::fromUtf16(commandLine) : QString();
    // Case and outer blanks do not matter: " USER " trims to "USER" and matches. A null command
    // line becomes an empty one and does not match.
    g_library.Server().SetPerUser(line.trimmed().compare(u"user", Qt::CaseInsensitive) == 0);
    const HRESULT result = g_library.Server().RegisterServer(install);
    // Cleared after a failed registration too, so a later DllRegisterServer in the same process is
    // not limited to the current user.
    g_library.Server().SetPerUser(false);
    return result;
}

} // extern "C"
