/*
 * Implements the COM server that creates the helper library's objects and writes or removes their
 * registry entries. A TComServer holds the factories, and RegisterServer passes its flag to the
 * UpdateRegistry of each, where derived factories add their own keys to those of the base class.
 * Class registrations follow the per-user setting, while the "Browser Helper Objects" and
 * "Extensions" entries are under HKEY_LOCAL_MACHINE either way. Two process-wide counts, of
 * objects and of locks, tell whether the library is still in use.
 */
#include "iehelper/uFactory.h"

#include "platform/win/WinRegistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>

namespace lm {

namespace {

// Atomic, so that counts changed on different threads are not lost.
std::atomic<int> g_objects{0};
std::atomic<int> g_locks{0};

// The trailing backslash lets a GUID be appended directly; the same holds for the key below.
const QString kHelpersKey =
    QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects\\");
const QString kExtensionsKey = QStringLiteral("Software\\Microsoft\\Internet Explorer\\Extensions\\");

// Deletes the key when it exists; a registry that cannot be reached is skipped.
void DeleteKeyIfPresent(HKEY root, const QString& key)
{
    // The constructor is inside the try as well, so a root that fails to open is skipped like a
    // failed delete and the caller goes on with its next key.
    try {
        TRegistry registry(root);
        if (registry.KeyExists(key))
            registry.DeleteKey(key);
    } catch (const ERegistryException&) {
    }
}

THostKind DetectHostKind()
{
    // The link names the running program. When it cannot be read the name is empty, which
    // HostKindOfProgram turns into hkOther.
    return HostKindOfProgram(QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).fileName());
}

} // namespace

THostKind HostKindOfProgram(QStringView fileName)
{
    // Without a slash lastIndexOf gives -1, so the cut starts at 0 and keeps the whole name.
    // "/opt/ie/IEXPLORE.EXE" becomes "IEXPLORE.EXE", then "IEXPLORE", and matches the first test.
    QStringView name = fileName.mid(fileName.lastIndexOf(u'/') + 1);
    if (name.endsWith(u".exe", Qt::CaseInsensitive))
        name.chop(4);
    if (name.compare(u"iexplore", Qt::CaseInsensitive) == 0)
        return hkInternetExplorer;
    if (name.compare(u"explorer", Qt::CaseInsensitive) == 0)
        return hkExplorer;
    return hkOther;
}

THostKind HostKind()
{
    // A local static is initialised once, even when several threads make the first call together.
    static const THostKind kind = DetectHostKind();
    return kind;
}

void ComObjectCreated()
{
    ++g_objects;
}

void ComObjectDestroyed()
{
    --g_objects;
}

bool ComServerInUse()
{
    // Either count is enough: a lock with no objects keeps the library in use, and so does an
    // object with no lock.
    return g_objects > 0 || g_locks > 0;
}

QString IconPathOf(const QString& libraryPath)
{
    // completeBaseName drops just the last extension, so "/opt/a/lib.v2.so" gives
    // "/opt/a/lib.v2.ico". A relative path is made absolute against the current folder.
    const QFileInfo info(libraryPath);
    return info.absoluteDir().filePath(info.completeBaseName() + QStringLiteral(".ico"));
}

// The server is kept by reference, so it must outlive the factory.
TComObjectFactory::TComObjectFactory(TComServer& server, const CLSID& classId, const QString& description,
                                     TCreate create)
    : FComServer(server), FClassID(classId), FDescription(description), FCreate(std::move(create))
{
}

HRESULT TComObjectFactory::QueryInterface(const IID& iid, void** out)
{
    // COM wants a null result pointer refused and the result cleared when the interface is not
    // supported.
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (ComQuery<IUnknown>(this, iid, IID_IUnknown, out) ||
        ComQuery<IClassFactory>(this, iid, IID_IClassFactory, out))
        return S_OK;
    return E_NOINTERFACE;
}

HRESULT TComObjectFactory::CreateInstance(IUnknown* outer, const IID& iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // Aggregation is refused before anything is created.
    if (outer)
        return CLASS_E_NOAGGREGATION;
    // A C++ exception must not cross the COM boundary, so whatever the creator throws becomes
    // E_FAIL.
    try {
        IUnknown* object = FCreate();
        if (!object)
            return E_FAIL;
        // This temporary reference holds the object during QueryInterface. After Release the
        // reference given to the caller remains; when the query fails, an object that started with
        // no references is freed here instead of leaking.
        object->AddRef();
        const HRESULT hr = object->QueryInterface(iid, out);
        object->Release();
        return hr;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT TComObjectFactory::LockServer(bool lock)
{
    // Calls must come in pairs: a lock without its unlock keeps ComServerInUse true.
    g_locks += lock ? 1 : -1;
    return S_OK;
}

void TComObjectFactory::UpdateRegistry(bool Register)
{
    const QString classKey = FComServer.ClassesPrefix() + QStringLiteral("CLSID\\") + GUIDToString(FClassID);
    if (!Register) {
        DeleteKeyIfPresent(FComServer.RootKey(), classKey);
        return;
    }
    try {
        TRegistry registry(FComServer.RootKey());
        if (!registry.OpenKey(classKey, true))
            return;
        // An empty value name writes the key's default value: the description here, the library's
        // path in the subkey below.
        registry.WriteString({}, FDescription);
        // The leading backslash makes the path start at the root; without it the path would be
        // taken relative to the class key just opened.
        if (!registry.OpenKey(QStringLiteral("\\") + classKey + QStringLiteral("\\InprocServer32"), true))
            return;
        registry.WriteString({}, FComServer.ServerFileName());
        // "Apartment" makes COM run the object in a single-threaded apartment, so its calls arrive
        // on one thread.
        registry.WriteString(QStringLiteral("ThreadingModel"), QStringLiteral("Apartment"));
    } catch (const ERegistryException&) {
    }
}

void TComObjectFactoryBHO::UpdateRegistry(bool Register)
{
    const QString categories = FComServer.ClassesPrefix() + QStringLiteral("CLSID\\") +
                               GUIDToString(ClassID()) + QStringLiteral("\\Implemented Categories");
    const QString entry = categories + u'\\' + QString::fromUtf16(kCatAppContainerCompatible);
    if (!Register) {
        // Removal goes from the innermost key outwards, the reverse of registering: the category
        // entry, its parent, then the class key that holds both.
        DeleteKeyIfPresent(FComServer.RootKey(), entry);
        DeleteKeyIfPresent(FComServer.RootKey(), categories);
        TComObjectFactory::UpdateRegistry(false);
        return;
    }
    TComObjectFactory::UpdateRegistry(true);
    try {
        TRegistry registry(FComServer.RootKey());
        // The key's existence alone marks the category, so no value is written.
        registry.OpenKey(entry, true);
    } catch (const ERegistryException&) {
    }
}

void TLmBrowserHelperFactory::UpdateRegistry(bool Register)
{
    TComObjectFactoryBHO::UpdateRegistry(Register);
    const QString key = kHelpersKey + GUIDToString(ClassID());
    if (!Register) {
        DeleteKeyIfPresent(HKEY_LOCAL_MACHINE, key);
        return;
    }
    try {
        TRegistry registry(HKEY_LOCAL_MACHINE);
        // "NoExplorer" set to 1 keeps the shell's own windows from loading the helper; the browser
        // still does.
        if (registry.OpenKey(key, true))
            registry.WriteInteger(QStringLiteral("NoExplorer"), 1);
    } catch (const ERegistryException&) {
    }
}

TLmButtonFactory::TLmButtonFactory(TComServer& server, const CLSID& classId, const CLSID& buttonId,
                                   const QString& description, TCreate create)
    : TComObjectFactoryBHO(server, classId, description, std::move(create)), FButtonID(buttonId)
{
}

void TLmButtonFactory::UpdateRegistry(bool Register)
{
    TComObjectFactoryBHO::UpdateRegistry(Register);
    // The key carries the button's GUID, not the class GUID; the two are linked by
    // "ClsidExtension" below.
    const QString key = kExtensionsKey + GUIDToString(FButtonID);
    if (!Register) {
        DeleteKeyIfPresent(HKEY_LOCAL_MACHINE, key);
        return;
    }
    try {
        TRegistry registry(HKEY_LOCAL_MACHINE);
        if (!registry.OpenKey(key, true))
            return;
        const QString icon = IconPathOf(FComServer.ServerFileName());
        // "CLSID" names the browser's fixed handler for buttons backed by a COM object; the object
        // it creates is this factory's class, in "ClsidExtension".
        registry.WriteString(QStringLiteral("CLSID"), QString::fromUtf16(kCommandExtensionClsid));
        registry.WriteString(QStringLiteral("MenuText"), Description());
        registry.WriteString(QStringLiteral("ButtonText"), Description());
        registry.WriteString(QStringLiteral("MenuStatusBar"), Description());
        registry.WriteString(QStringLiteral("Icon"), icon);
        registry.WriteString(QStringLiteral("HotIcon"), icon);
        registry.WriteString(QStringLiteral("ClsidExtension"), GUIDToString(ClassID()));
    } catch (const ERegistryException&) {
    }
}

TComServer::TComServer(QString libraryPath) : m_path(std::move(libraryPath)) {}

void TComServer::Add(TComObjectFactory* factory)
{
    m_factories.emplace_back(factory);
}

// The pointer is borrowed from the server's list; null means that no factory has this class.
TComObjectFactory* TComServer::Find(const CLSID& classId) const
{
    for (const auto& factory : m_factories)
        if (factory->ClassID() == classId)
            return factory.Get();
    return nullptr;
}

QString TComServer::ClassesPrefix() const
{
    return QStringLiteral("Software\\Classes\\");
}

quint32 TComServer::RootKey() const
{
    return m_perUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

HRESULT TComServer::RegisterServer(bool Register)
{
    try {
        // Factories swallow registry errors themselves, so S_OK does not prove that the keys were
        // written. Another exception ends the loop and leaves the remaining factories untouched.
        for (const auto& factory : m_factories)
            factory->UpdateRegistry(Register);
        return S_OK;
    } catch (...) {
        return SELFREG_E_CLASS;
    }
}

} // namespace lm
