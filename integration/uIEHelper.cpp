/*
 * Registers and unregisters a COM library for Internet Explorer by running regsvr32 as a child
 * process, and reads its state back from the registry. Registration first removes the older
 * helper, then runs the tool on the library found on disk and writes one per-user browser setting.
 * The registered check starts from the server path under the class's key, and the enabled check
 * adds two per-user settings to it.
 */
#include "integration/uIEHelper.h"

#include "foundation/VqFile.h"
#include "integration/uBrowserEnv.h"
#include "integration/uBrowserRegistry.h"
#include "platform/win/WinProcess.h"

#include <QFileInfo>

namespace lm {

namespace {

constexpr DWORD kRegSvr32WaitMs = 30000;

QString ClassKey(const QString& clsid)
{
    return QStringLiteral("Software\\Classes\\CLSID\\") + clsid + QStringLiteral("\\InprocServer32");
}

} // namespace

bool IsRunningOnWow64()
{
    return false;
}

bool RunRegSvr32(const QString& libraryPath, bool unregister, bool)
{
    const QString program = BrowserEnv().RegSvr32Program;
    // An empty path, as when no server is registered for the older helper, fails here before a
    // process is started. Requiring an absolute program keeps the search path from deciding what
    // runs.
    if (libraryPath.isEmpty() || program.isEmpty() || !QFileInfo(program).isAbsolute())
        return false;
    QStringList arguments;
    if (unregister)
        arguments << QStringLiteral("/u");
    arguments << QStringLiteral("/s") << libraryPath;
    TProcessHandle process = CreateProcess(program, arguments);
    if (!process)
        return false;
    // A tool still running after 30 seconds is ended and counts as a failure, so the caller is
    // never held indefinitely.
    if (WaitForSingleObject(process, kRegSvr32WaitMs) != WAIT_OBJECT_0) {
        TerminateProcess(process, 1);
        return false;
    }
    DWORD code = 1;
    return GetExitCodeProcess(process, &code) && code == 0;
}

std::vector<TIEHelperLibrary> GetIEHelperLibraries()
{
    static const QString name = QStringLiteral("x64/TervaLmIE4.so");
    const TBrowserEnv& env = BrowserEnv();
    // The first folder that holds the file wins, so the list has at most one entry.
    for (const QString& folder :
         {env.ProgramFolder, JoinPath(env.ProgramFilesFolder, QStringLiteral("Lockmere"))}) {
        if (folder.isEmpty())
            continue;
        const QString path = JoinPath(folder, name);
        if (QFileInfo(path).isFile())
            return {{path, 64}};
    }
    return {};
}

QString GetIEHelperServerFile(const QString& clsid)
{
    return ReadRegistryText(HKEY_LOCAL_MACHINE, ClassKey(clsid));
}

bool UnregisterIEHelper(int which)
{
    if (which == 0)
        return RunRegSvr32(GetIEHelperServerFile(QString::fromUtf16(kOldIEHelperClsid)), true, true);
    bool all = true;
    // The call stands before "&& all" so that an earlier failure does not short-circuit it. With
    // no library found the result stays true.
    for (const TIEHelperLibrary& library : GetIEHelperLibraries())
        all = RunRegSvr32(library.Path, true, true) && all;
    return all;
}

bool RegisterIEHelper()
{
    // The result is dropped because this fails whenever no older helper is registered.
    UnregisterIEHelper(0);
    const auto libraries = GetIEHelperLibraries();
    // Unlike unregistering, finding no library is a failure here. The browser setting below is
    // still attempted.
    bool all = !libraries.empty();
    for (const TIEHelperLibrary& library : libraries)
        all = RunRegSvr32(library.Path, false, true) && all;
    try {
        TRegistry registry(HKEY_CURRENT_USER);
        if (registry.OpenKey(QStringLiteral("Software\\Microsoft\\Internet Explorer\\Main"), true))
            registry.WriteString(QStringLiteral("Isolation"), QStringLiteral("PMIL"));
    } catch (const std::exception&) {
        return false;
    }
    return all;
}

bool IsIEHelperRegistered()
{
    const QString server = GetIEHelperServerFile(QString::fromUtf16(kIEHelperClsid));
    return !server.isEmpty() && QFileInfo(server).isFile();
}

bool IsIEHelperEnabled()
{
    if (!IsIEHelperRegistered())
        return false;
    if (ReadRegistryText(HKEY_CURRENT_USER, QStringLiteral("Software\\Microsoft\\Internet Explorer\\Main"),
                         QStringLiteral("Enable Browser Extensions")) == u"no")
        return false;
    try {
        TRegistry registry(HKEY_CURRENT_USER);
        if (registry.OpenKeyReadOnly(
                QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\Settings\\") +
                QString::fromUtf16(kIEHelperClsid))) {
            // The type is checked before the value is read as an integer. Only a DWORD of 1
            // disables the helper; a missing key, another value or a registry exception leaves it
            // enabled.
            const auto flags = registry.ReadValue(QStringLiteral("Flags"));
            if (flags && flags->Type == REG_DWORD && registry.ReadInteger(QStringLiteral("Flags")) == 1)
                return false;
        }
    } catch (const std::exception&) {
    }
    return true;
}

} // namespace lm
