// A minimal in-process COM shape: identifiers, reference-counted interfaces found by
// QueryInterface, class factories, and the site and command interfaces a browser hands its
// helper objects. Calls between a host and a library it loads go through these vtables only.
#pragma once

#include "platform/win/WinShell.h"
#include "platform/win/WinTypes.h"

#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <utility>

namespace lm {

using ULONG = std::uint32_t;

// S_OK, S_FALSE and E_FAIL come with the shell stand-in.

constexpr HRESULT E_NOTIMPL = HRESULT(0x80004001);
constexpr HRESULT E_NOINTERFACE = HRESULT(0x80004002);
constexpr HRESULT E_POINTER = HRESULT(0x80004003);
constexpr HRESULT E_UNEXPECTED = HRESULT(0x8000FFFF);
constexpr HRESULT CLASS_E_NOAGGREGATION = HRESULT(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = HRESULT(0x80040111);
constexpr HRESULT SELFREG_E_CLASS = HRESULT(0x80040201);

inline bool SUCCEEDED(HRESULT hr)
{
    return hr >= 0;
}
inline bool FAILED(HRESULT hr)
{
    return hr < 0;
}

struct TGUID
{
    std::uint32_t D1 = 0;
    std::uint16_t D2 = 0;
    std::uint16_t D3 = 0;
    std::array<std::uint8_t, 8> D4{};

    friend bool operator==(const TGUID&, const TGUID&) = default;
};
using IID = TGUID;
using CLSID = TGUID;

// The braced text form ("{D1601A55-9172-417F-9EC7-3CB4EF8425B1}", any letter case); a zero
// GUID for anything else.
TGUID StringToGUID(QStringView text);
// Upper-case braced text.
QString GUIDToString(const TGUID& guid);

class IUnknown
{
  public:
    virtual HRESULT QueryInterface(const IID& iid, void** out) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

  protected:
    ~IUnknown() = default;
};

// Owns one reference.
template <class T> class ComPtr
{
  public:
    ComPtr() = default;
    ComPtr(T* p) : m_p(p) // NOLINT(google-explicit-constructor): takes a new reference
    {
        if (m_p)
            m_p->AddRef();
    }
    ComPtr(const ComPtr& o) : ComPtr(o.m_p) {}
    ComPtr(ComPtr&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
    ComPtr& operator=(ComPtr o) noexcept
    {
        std::swap(m_p, o.m_p);
        return *this;
    }
    ~ComPtr() { Reset(); }
    void Reset()
    {
        if (T* p = std::exchange(m_p, nullptr))
            p->Release();
    }
    // Takes over a reference the callee already counted (an out parameter).
    static ComPtr Attach(T* p)
    {
        ComPtr c;
        c.m_p = p;
        return c;
    }
    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    // The interface of another kind, through QueryInterface; empty when the object lacks it.
    template <class U> ComPtr<U> As(const IID& iid) const
    {
        void* out = nullptr;
        if (!m_p || FAILED(m_p->QueryInterface(iid, &out)))
            return {};
        return ComPtr<U>::Attach(static_cast<U*>(out));
    }

  private:
    T* m_p = nullptr;
};

class IClassFactory : public IUnknown
{
  public:
    virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) = 0;
    virtual HRESULT LockServer(bool lock) = 0;

  protected:
    ~IClassFactory() = default;
};

class IObjectWithSite : public IUnknown
{
  public:
    virtual HRESULT SetSite(IUnknown* site) = 0;
    virtual HRESULT GetSite(const IID& iid, void** out) = 0;

  protected:
    ~IObjectWithSite() = default;
};

class IServiceProvider : public IUnknown
{
  public:
    virtual HRESULT QueryService(const TGUID& service, const IID& iid, void** out) = 0;

  protected:
    ~IServiceProvider() = default;
};

class IOleWindow : public IUnknown
{
  public:
    virtual HRESULT GetWindow(HWND* window) = 0;

  protected:
    ~IOleWindow() = default;
};

struct OLECMD
{
    ULONG cmdID = 0;
    DWORD cmdf = 0;
};

class IOleCommandTarget : public IUnknown
{
  public:
    virtual HRESULT QueryStatus(const TGUID* group, ULONG count, OLECMD* commands) = 0;
    virtual HRESULT Exec(const TGUID* group, DWORD commandId, DWORD options) = 0;

  protected:
    ~IOleCommandTarget() = default;
};

inline constexpr TGUID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr TGUID IID_IClassFactory{0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr TGUID IID_IObjectWithSite{
    0xFC4801A3, 0x2BA9, 0x11CF, {0xA2, 0x29, 0x00, 0xAA, 0x00, 0x3D, 0x73, 0x52}};
inline constexpr TGUID IID_IServiceProvider{
    0x6D5140C1, 0x7436, 0x11CE, {0x80, 0x34, 0x00, 0xAA, 0x00, 0x60, 0x09, 0xFA}};
inline constexpr TGUID IID_IOleWindow{0x00000114, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr TGUID IID_IOleCommandTarget{
    0xB722BCCB, 0x4E68, 0x101B, {0xA2, 0xBC, 0x00, 0xAA, 0x00, 0x40, 0x47, 0x70}};
inline constexpr TGUID IID_IWebBrowserApp{0x0002DF05, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr TGUID IID_IWebBrowser2{
    0xD30C1661, 0xCDAF, 0x11D0, {0x8A, 0x3E, 0x00, 0xC0, 0x4F, 0xC9, 0xE2, 0x6E}};
inline constexpr TGUID SID_STopLevelBrowser{
    0x4C96BE40, 0x915C, 0x11CF, {0x99, 0xD3, 0x00, 0xAA, 0x00, 0x4A, 0xE8, 0x37}};
inline constexpr TGUID SID_SShellBrowser{0x000214E2, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// The reference count and the last-release deletion of an object; a class lists its
// interfaces by overriding QueryInterface through ComQuery.
template <class... Interfaces> class TComObject : public Interfaces...
{
  public:
    TComObject() = default;
    TComObject(const TComObject&) = delete;
    TComObject& operator=(const TComObject&) = delete;
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        const ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }

  protected:
    virtual ~TComObject() = default;

  private:
    std::atomic<ULONG> m_refs{0};
};

// Hands out `self` as the interface (with a reference) when `iid` names it.
template <class I, class T> bool ComQuery(T* self, const IID& iid, const IID& want, void** out)
{
    if (iid != want)
        return false;
    I* p = self;
    p->AddRef();
    *out = p;
    return true;
}

// The five entry points of an in-process server.
using TDllGetClassObject = HRESULT (*)(const CLSID& clsid, const IID& iid, void** out);
using TDllCanUnloadNow = HRESULT (*)();
using TDllRegisterServer = HRESULT (*)();
using TDllUnregisterServer = HRESULT (*)();
using TDllInstall = HRESULT (*)(bool install, const char16_t* commandLine);

} // namespace lm
