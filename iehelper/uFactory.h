// The helper library's COM server: the host kind it runs in, its class factories and what
// their registration writes into the registry and removes again.
#pragma once

#include "platform/ie/ComObj.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace lm {

inline constexpr char16_t kHelperObjectClsid[] = u"{D1601A55-9172-417F-9EC7-3CB4EF8425B1}";
inline constexpr char16_t kButtonObjectClsid[] = u"{BCD214CD-2C27-4E27-8F8B-B68362CC3ECB}";
inline constexpr char16_t kButtonId[] = u"{95E8CFF9-29A0-4B10-9183-73F04D9556CC}";
inline constexpr char16_t kCatAppContainerCompatible[] = u"{59fb2056-d625-48d0-a944-1a85b5ab2640}";
inline constexpr char16_t kCommandExtensionClsid[] = u"{1FBA04EE-3024-11d2-8F1F-0000F87ABD16}";
inline constexpr char16_t kHelperDescription[] = u"Lockmere";

// 0 Internet Explorer, 1 any other program, 2 the shell's file windows.
enum THostKind : quint8 { hkInternetExplorer = 0, hkOther = 1, hkExplorer = 2 };

// The kind of a host program by its file name (a folder and a ".exe" ending ignored, letter
// case too).
THostKind HostKindOfProgram(QStringView fileName);
// The kind of this process, read once from its program file.
THostKind HostKind();

// The objects and server locks of the library alive now; it may be unloaded at none.
void ComObjectCreated();
void ComObjectDestroyed();
bool ComServerInUse();

class TComServer;

class TComObjectFactory : public TComObject<IClassFactory>
{
  public:
    using TCreate = std::function<IUnknown*()>;
    TComObjectFactory(TComServer& server, const CLSID& classId, const QString& description, TCreate create);

    HRESULT QueryInterface(const IID& iid, void** out) override;
    HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) override;
    HRESULT LockServer(bool lock) override;

    const CLSID& ClassID() const { return FClassID; }
    QString Description() const { return FDescription; }
    // Registering writes the class key, unregistering removes it; keys that cannot be opened
    // are skipped.
    virtual void UpdateRegistry(bool Register);

  protected:
    TComServer& FComServer;

  private:
    CLSID FClassID;
    QString FDescription;
    TCreate FCreate;
};

// Adds the category of components that work in the browser's app containers.
class TComObjectFactoryBHO : public TComObjectFactory
{
  public:
    using TComObjectFactory::TComObjectFactory;
    void UpdateRegistry(bool Register) override;
};

// Adds the "Browser Helper Objects" entry.
class TLmBrowserHelperFactory : public TComObjectFactoryBHO
{
  public:
    using TComObjectFactoryBHO::TComObjectFactoryBHO;
    void UpdateRegistry(bool Register) override;
};

// Adds the toolbar button under the browser's "Extensions".
class TLmButtonFactory : public TComObjectFactoryBHO
{
  public:
    TLmButtonFactory(TComServer& server, const CLSID& classId, const CLSID& buttonId,
                     const QString& description, TCreate create);
    void UpdateRegistry(bool Register) override;

  private:
    CLSID FButtonID;
};

// The library's factories and the registry place of its class registrations.
class TComServer
{
  public:
    // `libraryPath`: the file this server is, as registered.
    explicit TComServer(QString libraryPath);
    // Keeps the factory until the server goes.
    void Add(TComObjectFactory* factory);
    TComObjectFactory* Find(const CLSID& classId) const;

    // The machine's class registrations, or the user's with perUser.
    void SetPerUser(bool perUser) { m_perUser = perUser; }
    bool PerUser() const { return m_perUser; }
    // "Software\Classes\" under the root of RootKey().
    QString ClassesPrefix() const;
    quint32 RootKey() const;
    QString ServerFileName() const { return m_path; }

    HRESULT RegisterServer(bool Register);

  private:
    QString m_path;
    bool m_perUser = false;
    std::vector<ComPtr<TComObjectFactory>> m_factories;
};

// The "Icon" of a library: its path with the extension changed to ".ico".
QString IconPathOf(const QString& libraryPath);

} // namespace lm
