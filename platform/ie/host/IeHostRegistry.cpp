#include "platform/ie/host/IeHostRegistry.h"

#include "platform/win/WinRegistry.h"

#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

#include <map>

namespace lm {

namespace {

const QString kAppPath =
    QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\iexplore.exe");
const QString kIEKey = QStringLiteral("Software\\Microsoft\\Internet Explorer");
const QString kHelpersKey =
    QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects");
const QString kExtensionsKey = QStringLiteral("Software\\Microsoft\\Internet Explorer\\Extensions");
const QString kCommandExtension = QStringLiteral("{1FBA04EE-3024-11D2-8F1F-0000F87ABD16}");

// A missing key, a missing value and a registry error all give an empty string, so callers cannot
// tell them apart. ServerOf passes an empty name to read the key's default value.
QString ReadText(HKEY root, const QString& key, const QString& name)
{
    try {
        TRegistry registry(root);
        if (registry.OpenKeyReadOnly(key) && registry.ValueExists(name))
            return registry.ReadString(name);
    } catch (const ERegistryException&) {
    }
    return {};
}

// Only a Flags value of exactly 1 disables a class; 0 or 3, no value at all, or a failed read
// leaves it enabled.
bool DisabledByUser(const QString& clsid)
{
    try {
        TRegistry registry(HKEY_CURRENT_USER);
        const QString key =
            QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\Settings\\") + clsid;
        return registry.OpenKeyReadOnly(key) && registry.ValueExists(QStringLiteral("Flags")) &&
               registry.ReadInteger(QStringLiteral("Flags")) == 1;
    } catch (const ERegistryException&) {
        return false;
    }
}

QStringList SubKeys(HKEY root, const QString& key)
{
    TRegistry registry(root);
    return registry.OpenKeyReadOnly(key) ? registry.GetKeyNames() : QStringList();
}

// The class's library, loaded once for all its classes.
std::shared_ptr<TInprocServer> ServerOf(const QString& clsid,
                                        std::map<QString, std::shared_ptr<TInprocServer>>& loaded)
{
    const QString path = ReadText(
        HKEY_LOCAL_MACHINE,
        QStringLiteral("Software\\Classes\\CLSID\\") + clsid + QStringLiteral("\\InprocServer32"), {});
    // With a relative path, what dlopen finds would depend on the search path or the working
    // directory.
    if (path.isEmpty() || !QFileInfo(path).isAbsolute())
        return nullptr;
    // A failed load leaves a null entry, so the next class with the same path tries again.
    auto& server = loaded[path];
    if (!server)
        server = TInprocServer::Load(path);
    return server;
}

} // namespace

bool RegisterHost(const QString& programPath)
{
    try {
        TRegistry registry(HKEY_LOCAL_MACHINE);
        if (!registry.OpenKey(QStringLiteral("\\") + kAppPath, true))
            return false;
        registry.WriteString({}, programPath);
        registry.WriteString(QStringLiteral("Path"), QFileInfo(programPath).path());
        // The leading backslash starts from the hive's root; without it the key would be sought
        // below the App Paths key opened just before.
        if (!registry.OpenKey(QStringLiteral("\\") + kIEKey, true))
            return false;
        registry.WriteString(QStringLiteral("Version"), QString::fromLatin1(kIEVersion));
        registry.WriteString(QStringLiteral("svcVersion"), QString::fromLatin1(kIEServiceVersion));
        return true;
    } catch (const ERegistryException&) {
        return false;
    }
}

TInprocServer::TInprocServer(void* handle, const QString& path) : m_handle(handle), m_path(path)
{
    m_getClassObject = reinterpret_cast<TDllGetClassObject>(dlsym(handle, "DllGetClassObject"));
    m_canUnloadNow = reinterpret_cast<TDllCanUnloadNow>(dlsym(handle, "DllCanUnloadNow"));
}

std::shared_ptr<TInprocServer> TInprocServer::Load(const QString& path)
{
    // RTLD_NOW makes a library with unresolved functions fail here rather than in a later call,
    // and RTLD_LOCAL keeps its symbols from serving libraries loaded afterwards.
    void* handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        qWarning("iexplore: %s", dlerror());
        return nullptr;
    }
    std::shared_ptr<TInprocServer> server(new TInprocServer(handle, path));
    return server->m_getClassObject ? server : nullptr;
}

TInprocServer::~TInprocServer()
{
    // A library that still holds objects stays loaded until the process ends.
    if (!m_canUnloadNow || m_canUnloadNow() == S_OK)
        dlclose(m_handle);
}

ComPtr<IUnknown> TInprocServer::CreateObject(const CLSID& clsid) const
{
    void* out = nullptr;
    if (!m_getClassObject || FAILED(m_getClassObject(clsid, IID_IClassFactory, &out)) || !out)
        return {};
    // Attach takes over the reference the call already added, so the factory is released once,
    // when this pointer goes; the object below is handled alike.
    auto factory = ComPtr<IClassFactory>::Attach(static_cast<IClassFactory*>(out));
    void* object = nullptr;
    if (FAILED(factory->CreateInstance(nullptr, IID_IUnknown, &object)) || !object)
        return {};
    return ComPtr<IUnknown>::Attach(static_cast<IUnknown*>(object));
}

TBrowserHelpers LoadBrowserHelpers()
{
    TBrowserHelpers helpers;
    // Compared as written: only the exact "no" turns extensions off.
    if (ReadText(HKEY_CURRENT_USER, QStringLiteral("Software\\Microsoft\\Internet Explorer\\Main"),
                 QStringLiteral("Enable Browser Extensions")) == u"no")
        return helpers;
    // Shared by both loops, so a library that serves a helper and a button is loaded once. An
    // error in either loop ends the search but keeps what was gathered before it.
    std::map<QString, std::shared_ptr<TInprocServer>> loaded;
    try {
        for (const QString& clsid : SubKeys(HKEY_LOCAL_MACHINE, kHelpersKey)) {
            const CLSID id = StringToGUID(clsid);
            if (id == CLSID{} || DisabledByUser(clsid))
                continue;
            if (auto server = ServerOf(clsid, loaded))
                helpers.Objects.push_back({id, server});
        }
        for (const QString& button : SubKeys(HKEY_LOCAL_MACHINE, kExtensionsKey)) {
            const QString key = kExtensionsKey + u'\\' + button;
            // Compared as parsed ids, not as text. CLSID only tells the kind of button; the class
            // to check and load is in ClsidExtension.
            if (StringToGUID(ReadText(HKEY_LOCAL_MACHINE, key, QStringLiteral("CLSID"))) !=
                StringToGUID(kCommandExtension))
                continue;
            const QString clsid = ReadText(HKEY_LOCAL_MACHINE, key, QStringLiteral("ClsidExtension"));
            const CLSID id = StringToGUID(clsid);
            if (id == CLSID{} || DisabledByUser(clsid))
                continue;
            auto server = ServerOf(clsid, loaded);
            if (!server)
                continue;
            const QString icon = ReadText(HKEY_LOCAL_MACHINE, key, QStringLiteral("Icon"));
            helpers.Buttons.push_back({id, ReadText(HKEY_LOCAL_MACHINE, key, QStringLiteral("ButtonText")),
                                       QFileInfo(icon).isFile() ? QIcon(icon) : QIcon(), server});
        }
    } catch (const ERegistryException&) {
    }
    return helpers;
}

} // namespace lm
