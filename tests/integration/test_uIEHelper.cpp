// The helper's registration through the regsvr32 stand-in and a test library; the hives are
// read back with the sqlite3 shell.
#include "integration/uBrowserInfo.h"
#include "integration/uBrowserServices.h"
#include "integration/uIEHelper.h"
#include "tests/integration/BrowserTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QFileInfo>
#include <QProcess>

namespace lm::test {
namespace {

// Checks that registering and unregistering the browser helper leaves the expected keys and values
// in the machine and user hives. SetUp() puts the registration program and a program folder into
// Env and then calls Apply(); a test that alters Env calls Apply() again before it uses the helper
// functions. Keys are planted through TRegistry, but HiveValue() reads results in a separate
// process, so a mistake shared by TRegistry's writing and reading cannot hide.
const QString kMain = "Software\\Microsoft\\Internet Explorer\\Main";
const QString kCurrentKey =
    "Software\\Classes\\CLSID\\{D1601A55-9172-417F-9EC7-3CB4EF8425B1}\\InprocServer32";
const QString kOldKey = "Software\\Classes\\CLSID\\{15E37A04-BE75-4A79-8BED-9C5E44E4F977}\\InprocServer32";

class IEHelperTest : public TFakeHome
{
  protected:
    void SetUp() override
    {
        TFakeHome::SetUp();
        Env.RegSvr32Program = LM_REGSVR32;
        // The library lies one folder below the program folder, so the path steps up once and
        // keeps its closing slash.
        Env.ProgramFolder = QFileInfo(LM_TEST_IEHELPER).path() + "/../";
        Apply();
    }
    // A value of a hive as the sqlite3 shell reads it from the store.
    static QString HiveValue(HKEY root, const QString& key, const QString& name)
    {
        // Key paths compare without regard to case, value names exactly. A missing row prints
        // nothing, so "" means either an absent value or an empty one.
        QString sql =
            "SELECT CAST(v.data AS TEXT) FROM vals v JOIN keys k ON v.key = k.id WHERE lower(k.path) = "
            "lower('%1') AND v.name = '%2';";
        // Doubled quotes keep a quote inside its SQL literal, and one arg() call for both texts
        // keeps a "%2" within the key from being taken as a marker.
        sql = sql.arg(QString(key).replace("'", "''"), QString(name).replace("'", "''"));
        QProcess shell;
        shell.start("/usr/bin/sqlite3", {RegistryHivePath(root), sql});
        EXPECT_TRUE(shell.waitForFinished(20000));
        return QString::fromUtf8(shell.readAllStandardOutput()).trimmed();
    }
    // An empty name writes the key's default value. A failed ASSERT leaves this helper only; the
    // calling test goes on.
    static void WriteText(HKEY root, const QString& key, const QString& name, const QString& value)
    {
        TRegistry registry(root);
        ASSERT_TRUE(registry.OpenKey(key, true));
        registry.WriteString(name, value);
    }
};

TEST_F(IEHelperTest, RegistersThroughTheStandInAfterRemovingTheOlderClass)
{
    const QString library = QFileInfo(LM_TEST_IEHELPER).canonicalFilePath();
    ASSERT_EQ(GetIEHelperLibraries().size(), 1u);
    // The older class alone does not count as registered, and its default value must be gone once
    // RegisterIEHelper() has run.
    WriteText(HKEY_LOCAL_MACHINE, kOldKey, {}, library);
    EXPECT_FALSE(IsIEHelperRegistered());
    ASSERT_TRUE(RegisterIEHelper());
    EXPECT_EQ(QFileInfo(HiveValue(HKEY_LOCAL_MACHINE, kCurrentKey, "")).canonicalFilePath(), library);
    EXPECT_EQ(HiveValue(HKEY_LOCAL_MACHINE, kCurrentKey, "ThreadingModel"), "Apartment");
    EXPECT_EQ(HiveValue(HKEY_LOCAL_MACHINE, kOldKey, ""), "");
    EXPECT_EQ(HiveValue(HKEY_CURRENT_USER, kMain, "Isolation"), "PMIL");
    EXPECT_TRUE(IsIEHelperRegistered());
    EXPECT_TRUE(IsIEHelperEnabled());

    ASSERT_TRUE(UnregisterIEHelper(1));
    EXPECT_EQ(HiveValue(HKEY_LOCAL_MACHINE, kCurrentKey, ""), "");
    EXPECT_FALSE(IsIEHelperRegistered());
}

TEST_F(IEHelperTest, TheShellsSwitchRegistersAndRemovesBothClasses)
{
    const QString library = QFileInfo(LM_TEST_IEHELPER).canonicalFilePath();
    TLmIEHelperServices services;
    ASSERT_TRUE(services.RegisterIEHelper(true));
    EXPECT_TRUE(IsIEHelperRegistered());
    // Planted after the registration, because registering clears this key itself, as the test
    // above shows, and would leave nothing for the removal to prove.
    WriteText(HKEY_LOCAL_MACHINE, kOldKey, {}, library);
    ASSERT_TRUE(services.RegisterIEHelper(false));
    EXPECT_EQ(HiveValue(HKEY_LOCAL_MACHINE, kCurrentKey, ""), "");
    EXPECT_EQ(HiveValue(HKEY_LOCAL_MACHINE, kOldKey, ""), "");
}

TEST_F(IEHelperTest, NoLibraryStillWritesIsolation)
{
    Env.ProgramFolder = Root() + "/empty/";
    Apply();
    EXPECT_TRUE(GetIEHelperLibraries().empty());
    // A false result does not mean that the hives are untouched: the Isolation value is written
    // even when there is no library to register.
    EXPECT_FALSE(RegisterIEHelper());
    EXPECT_EQ(HiveValue(HKEY_CURRENT_USER, kMain, "Isolation"), "PMIL");
}

TEST_F(IEHelperTest, LibraryFallsBackToTheInstallFolder)
{
    Env.ProgramFolder = Root() + "/empty/";
    const QString installed = Env.ProgramFilesFolder + "/Lockmere/x64/TervaLmIE4.so";
    // One byte of text is enough, so the look-up goes by the file's presence and does not load it.
    WriteAll(installed, "x");
    Apply();
    const auto libraries = GetIEHelperLibraries();
    ASSERT_EQ(libraries.size(), 1u);
    EXPECT_EQ(libraries[0].Path, installed);
    EXPECT_FALSE(IsRunningOnWow64());
}

TEST_F(IEHelperTest, StandInRefusesWhatItCannotRegister)
{
    EXPECT_FALSE(RunRegSvr32({}, false, true));
    EXPECT_FALSE(RunRegSvr32(Root() + "/missing.so", false, true));
    WriteAll(Root() + "/not-a-library.so", "text");
    EXPECT_FALSE(RunRegSvr32(Root() + "/not-a-library.so", false, false));
}

TEST_F(IEHelperTest, EnabledRules)
{
    WriteText(HKEY_LOCAL_MACHINE, kCurrentKey, {}, QString(LM_TEST_IEHELPER));
    const QString ext = "Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\Settings\\"
                        "{D1601A55-9172-417F-9EC7-3CB4EF8425B1}";
    struct Case
    {
        const char* enable;
        int flags; // -1: absent
        bool enabled;
    } cases[] = {
        {nullptr, -1, true}, {"no", -1, false}, {"No", -1, true}, {"yes", 1, false}, {nullptr, 0, true}};
    for (const Case& c : cases) {
        TRegistry user(HKEY_CURRENT_USER);
        // Each case starts without the last one's values; otherwise the "yes" of the fourth would
        // still stand in the fifth, which is about an absent value.
        user.DeleteKey("Software\\Microsoft");
        if (c.enable)
            WriteText(HKEY_CURRENT_USER, kMain, "Enable Browser Extensions", c.enable);
        if (c.flags >= 0) {
            ASSERT_TRUE(user.OpenKey(ext, true));
            user.WriteInteger("Flags", c.flags);
        }
        // Only the exact "no" switches the helper off, "No" does not, and Flags 1 wins over "yes".
        EXPECT_EQ(IsIEHelperEnabled(), c.enabled) << (c.enable ? c.enable : "-") << c.flags;
    }
    QStringList rows;
    // Reads the state left by the last case, so a case added after it that ends disabled would
    // change this row.
    AddBrowserDiagnostics(&rows);
    EXPECT_TRUE(rows.contains("Internet Explorer extension=Installed (Enabled)"));
}

} // namespace
} // namespace lm::test

namespace lm::test {
namespace {

// The real helper library and the stand-in browser host, both registered as a user would.
TEST_F(IEHelperTest, TheRealLibraryAndTheRegisteredHost)
{
    EXPECT_EQ(GetIEPath(), "");
    ASSERT_EQ(test::Execute(LM_IEXPLORE, {"-register"}), 0);
    EXPECT_EQ(GetIEPath(), QFileInfo(LM_IEXPLORE).absoluteFilePath());
    EXPECT_EQ(GetIEVersion(), "11.0.9600.19036");
    EXPECT_TRUE(IsIEInstalled(11));

    Env.ProgramFolder = QFileInfo(LM_IE4_LIBRARY).path() + "/../";
    Apply();
    const QString library = QFileInfo(LM_IE4_LIBRARY).canonicalFilePath();
    ASSERT_TRUE(RegisterIEHelper());
    EXPECT_EQ(QFileInfo(GetIEHelperServerFile(QString::fromUtf16(kIEHelperClsid))).canonicalFilePath(),
              library);
    // This key comes and goes with the library's registration, which shows that the library's own
    // entry points ran.
    const QString button =
        "Software\\Microsoft\\Internet Explorer\\Extensions\\{95E8CFF9-29A0-4B10-9183-73F04D9556CC}";
    EXPECT_EQ(HiveValue(HKEY_LOCAL_MACHINE, button, "ClsidExtension"),
              "{BCD214CD-2C27-4E27-8F8B-B68362CC3ECB}");
    EXPECT_TRUE(IsIEHelperEnabled());
    ASSERT_TRUE(UnregisterIEHelper(1));
    EXPECT_FALSE(IsIEHelperRegistered());
    EXPECT_EQ(HiveValue(HKEY_LOCAL_MACHINE, button, "ClsidExtension"), "");
}

} // namespace
} // namespace lm::test
