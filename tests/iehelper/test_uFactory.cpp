// The helper library's host kinds, its icon path and its registration, read back from the
// machine hive with the sqlite3 shell.
#include "iehelper/uFactory.h"

#include "platform/win/WinRegistry.h"

#include <QFileInfo>
#include <QProcess>

#include <dlfcn.h>

#include <gtest/gtest.h>

namespace lm {
namespace {

// Links and relative parts are resolved because this path is compared as text with the one stored
// at registration. For a file that does not exist the result is empty.
QString Library()
{
    return QFileInfo(LM_IE4_LIBRARY).canonicalFilePath();
}

// Every key and value of the machine hive as "path|name|type|data" lines, sorted; paths as the
// store folds them.
QStringList MachineHive()
{
    // The left join keeps keys that have no values; they come out as "path|||". Data of type 1 is
    // read as text and other types as hex, so a number such as 1 in four bytes appears as
    // 01000000.
    const QString sql = "SELECT k.path || '|' || ifnull(v.name, '') || '|' || ifnull(v.type, '') || '|' || "
                        "CASE WHEN v.type = 1 THEN CAST(v.data AS TEXT) ELSE ifnull(hex(v.data), '') END "
                        "FROM keys k LEFT JOIN vals v ON v.key = k.id WHERE k.id <> 1 ORDER BY 1;";
    QProcess shell;
    // The hive is read by a separate program, so the tests see what was stored and not what the
    // registry code holds in memory.
    shell.start("/usr/bin/sqlite3", {RegistryHivePath(HKEY_LOCAL_MACHINE), sql});
    EXPECT_TRUE(shell.waitForFinished(20000));
    QStringList lines = QString::fromUtf8(shell.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    // Only the path is folded to lower case. Value names and data keep their case and must match
    // exactly.
    for (QString& line : lines)
        line = line.section('|', 0, 0).toLower() + '|' + line.section('|', 1);
    return lines;
}

// One std::string with line breaks lets a failed comparison print the differing lines.
std::string Text(const QStringList& lines)
{
    return lines.join('\n').toStdString();
}

// Runs the registration program to its end and returns its exit code; the tests take 0 as success.
// A run over 30 seconds is recorded as a failure.
int RegSvr32(const QStringList& args)
{
    QProcess program;
    program.start(LM_REGSVR32, args);
    EXPECT_TRUE(program.waitForFinished(30000));
    return program.exitCode();
}

// Builds the lines MachineHive should give after registration of this library. The key's default
// value has an empty name, hence "||1|", and a key without values ends in "|||".
QStringList Registered(const QString& library)
{
    const QString ico = QFileInfo(library).absolutePath() + "/TervaLmIE4.ico";
    const QString helper = "software\\classes\\clsid\\{d1601a55-9172-417f-9ec7-3cb4ef8425b1}";
    // This class is also the ClsidExtension of the toolbar entry below, where the data keeps its
    // upper-case spelling because data is not folded.
    const QString button = "software\\classes\\clsid\\{bcd214cd-2c27-4e27-8f8b-b68362cc3ecb}";
    const QString category = "\\implemented categories\\{59fb2056-d625-48d0-a944-1a85b5ab2640}";
    const QString ext =
        "software\\microsoft\\internet explorer\\extensions\\{95e8cff9-29a0-4b10-9183-73f04d9556cc}";
    QStringList keys = {
        "software|||",
        "software\\classes|||",
        "software\\classes\\clsid|||",
        helper + "||1|Lockmere",
        helper + "\\implemented categories|||",
        helper + category + "|||",
        helper + "\\inprocserver32||1|" + library,
        helper + "\\inprocserver32|ThreadingModel|1|Apartment",
        button + "||1|Lockmere",
        button + "\\implemented categories|||",
        button + category + "|||",
        button + "\\inprocserver32||1|" + library,
        button + "\\inprocserver32|ThreadingModel|1|Apartment",
        "software\\microsoft|||",
        "software\\microsoft\\internet explorer|||",
        "software\\microsoft\\internet explorer\\extensions|||",
        ext + "|ButtonText|1|Lockmere",
        ext + "|CLSID|1|{1FBA04EE-3024-11d2-8F1F-0000F87ABD16}",
        ext + "|ClsidExtension|1|{BCD214CD-2C27-4E27-8F8B-B68362CC3ECB}",
        ext + "|HotIcon|1|" + ico,
        ext + "|Icon|1|" + ico,
        ext + "|MenuStatusBar|1|Lockmere",
        ext + "|MenuText|1|Lockmere",
        "software\\microsoft\\windows|||",
        "software\\microsoft\\windows\\currentversion|||",
        "software\\microsoft\\windows\\currentversion\\explorer|||",
        "software\\microsoft\\windows\\currentversion\\explorer\\browser helper objects|||",
        QStringLiteral("software\\microsoft\\windows\\currentversion\\explorer\\browser helper objects\\"
                       "{d1601a55-9172-417f-9ec7-3cb4ef8425b1}|NoExplorer|4|01000000"),
    };
    // The list is grouped by subject, while the query returns its rows in order, so it must be
    // sorted before the two are compared.
    keys.sort();
    return keys;
}

TEST(uFactory, HostKindsByProgramName)
{
    // The directory, the case and an .exe ending do not matter, but another ending does:
    // "iexplore.bin" is hkOther, as is an empty name.
    const std::pair<const char*, THostKind> cases[] = {
        {"iexplore", hkInternetExplorer},
        {"IEXPLORE.EXE", hkInternetExplorer},
        {"/opt/ie/IExplore.exe", hkInternetExplorer},
        {"explorer", hkExplorer},
        {"Explorer.EXE", hkExplorer},
        {"regsvr32", hkOther},
        {"iexplore.bin", hkOther},
        {"", hkOther},
    };
    for (const auto& [name, kind] : cases)
        EXPECT_EQ(HostKindOfProgram(QString::fromLatin1(name)), kind) << name;
    // The test program itself is neither of the two hosts.
    EXPECT_EQ(HostKind(), hkOther);
}

TEST(uFactory, IconLiesBesideTheLibrary)
{
    // The ending is replaced, not appended to, and the directory is kept, so .dll and .so lead to
    // the same icon.
    EXPECT_EQ(IconPathOf("/opt/lm/x64/TervaLmIE4.dll"), "/opt/lm/x64/TervaLmIE4.ico");
    EXPECT_EQ(IconPathOf("/opt/lm/x64/TervaLmIE4.so"), "/opt/lm/x64/TervaLmIE4.ico");
    EXPECT_TRUE(QFileInfo(IconPathOf(Library())).isFile());
}

TEST(uFactory, RegSvr32WritesExactlyTheKeysOnceAndUnregisteringKeepsTheParents)
{
    // Registering twice must leave the hive as registering once would. The whole hive is compared,
    // so a leftover key from elsewhere fails the test as well.
    ASSERT_EQ(RegSvr32({"/s", Library()}), 0);
    ASSERT_EQ(RegSvr32({"/s", Library()}), 0);
    EXPECT_EQ(Text(MachineHive()), Text(Registered(Library())));
    ASSERT_EQ(RegSvr32({"/u", "/s", Library()}), 0);
    // The library's own keys are gone, but their parents stay even when empty, since other
    // programs keep entries under the same keys.
    QStringList parents{
        "software|||",
        "software\\classes|||",
        "software\\classes\\clsid|||",
        "software\\microsoft|||",
        "software\\microsoft\\internet explorer|||",
        "software\\microsoft\\internet explorer\\extensions|||",
        "software\\microsoft\\windows|||",
        "software\\microsoft\\windows\\currentversion|||",
        "software\\microsoft\\windows\\currentversion\\explorer|||",
        "software\\microsoft\\windows\\currentversion\\explorer\\browser helper objects|||",
    };
    parents.sort();
    EXPECT_EQ(Text(MachineHive()), Text(parents));
}

TEST(uFactory, TheEntryPointsInThisProcess)
{
    // RTLD_NOW resolves the symbols at once, so an unresolved one fails here with its message and
    // not later in a call.
    void* handle = dlopen(Library().toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto reg = reinterpret_cast<TDllRegisterServer>(dlsym(handle, "DllRegisterServer"));
    auto getClass = reinterpret_cast<TDllGetClassObject>(dlsym(handle, "DllGetClassObject"));
    auto canUnload = reinterpret_cast<TDllCanUnloadNow>(dlsym(handle, "DllCanUnloadNow"));
    ASSERT_TRUE(reg && getClass && canUnload && dlsym(handle, "DllUnregisterServer") &&
                dlsym(handle, "DllInstall"));
    // Nothing else is exported.
    EXPECT_EQ(dlsym(handle, "_ZN2lm10HostKindEv"), nullptr);
    // Registering through the entry point must write the same keys as the separate program does.
    EXPECT_EQ(reg(), S_OK);
    EXPECT_EQ(Text(MachineHive()), Text(Registered(Library())));

    void* out = nullptr;
    EXPECT_EQ(getClass(StringToGUID(u"{00000000-0000-0000-0000-000000000001}"), IID_IClassFactory, &out),
              CLASS_E_CLASSNOTAVAILABLE);
    ASSERT_EQ(getClass(StringToGUID(kHelperObjectClsid), IID_IClassFactory, &out), S_OK);
    // Attach takes over the reference handed out by the call without adding one. An extra
    // reference would keep the library in use, and the last canUnload check would fail.
    auto factory = ComPtr<IClassFactory>::Attach(static_cast<IClassFactory*>(out));
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IObjectWithSite, &out), S_OK);
    auto object = ComPtr<IObjectWithSite>::Attach(static_cast<IObjectWithSite*>(out));
    // A live factory and object hold the library, which S_FALSE reports.
    EXPECT_EQ(canUnload(), S_FALSE);
    // Outside the browser the object takes its site and stays idle.
    EXPECT_EQ(object->SetSite(object.Get()), S_OK);
    // The helper object has no command interface, so the query comes back empty.
    EXPECT_FALSE(object.As<IOleCommandTarget>(IID_IOleCommandTarget));
    // Both references must go before the count is asked, and before dlclose, because the code that
    // releases them lies in the library.
    object.Reset();
    factory.Reset();
    EXPECT_EQ(canUnload(), S_OK);
    dlclose(handle);
}

TEST(uFactory, GuidText)
{
    // Lower case is accepted on reading, while the text written is in upper case with braces.
    const TGUID g = StringToGUID(u"{d1601a55-9172-417f-9ec7-3cb4ef8425b1}");
    EXPECT_EQ(GUIDToString(g), "{D1601A55-9172-417F-9EC7-3CB4EF8425B1}");
    // Text without braces or with a digit that is not hexadecimal gives the default TGUID and no
    // partial result.
    EXPECT_EQ(StringToGUID(u"D1601A55-9172-417F-9EC7-3CB4EF8425B1"), TGUID{});
    EXPECT_EQ(StringToGUID(u"{D1601A55-9172-417F-9EC7-3CB4EF8425BZ}"), TGUID{});
}

} // namespace
} // namespace lm
