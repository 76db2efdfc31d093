// The host's entries in the registry stand-in: what -register writes (its App Paths entry and
// Internet Explorer's version values in the machine hive), and the helper libraries it loads:
// each "Browser Helper Objects" class and each "Extensions" button whose class names a library.
#pragma once

#include "platform/ie/ComObj.h"

#include <QIcon>
#include <QString>

#include <memory>
#include <vector>

namespace lm {

inline constexpr char kIEVersion[] = "9.11.9600.19036";
inline constexpr char kIEServiceVersion[] = "11.0.9600.19036";

// Writes the App Paths entry naming `programPath` and the version values; false when the
// machine hive cannot be written.
bool RegisterHost(const QString& programPath);

// One library loaded with dlopen, closed when the last object is gone.
class TInprocServer
{
  public:
    static std::shared_ptr<TInprocServer> Load(const QString& path);
    ~TInprocServer();
    TInprocServer(const TInprocServer&) = delete;
    TInprocServer& operator=(const TInprocServer&) = delete;
    // A new object of the class, as the interface; empty when the library does not make it.
    ComPtr<IUnknown> CreateObject(const CLSID& clsid) const;
    QString Path() const { return m_path; }

  private:
    TInprocServer(void* handle, const QString& path);
    void* m_handle;
    QString m_path;
    TDllGetClassObject m_getClassObject = nullptr;
    TDllCanUnloadNow m_canUnloadNow = nullptr;
};

struct THelperClass
{
    CLSID Clsid;
    std::shared_ptr<TInprocServer> Server;
};

struct TToolbarButton
{
    CLSID Clsid;
    QString Text;
    QIcon Icon;
    std::shared_ptr<TInprocServer> Server;
};

// The helpers the browser's registry enables, their libraries loaded; none at all when the
// user turned browser extensions off ("Enable Browser Extensions" "no"), and none of a class
// whose add-on settings hold "Flags" 1.
struct TBrowserHelpers
{
    std::vector<THelperClass> Objects;
    std::vector<TToolbarButton> Buttons;
};
TBrowserHelpers LoadBrowserHelpers();

} // namespace lm
