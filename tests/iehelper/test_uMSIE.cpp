/*
 * These tests write the registry values that describe an installed Internet Explorer and its
 * Isolation setting, then check what the detection functions conclude from them. The registry is
 * the shared state: nothing here removes the browser registration, so the test that expects no
 * browser comes before those that call InstallBrowser. Tests of the build rule also need Isolation
 * to be off, or it would decide the answer instead of the version.
 */
#include "iehelper/uMSIE.h"

#include "platform/win/WinRegistry.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace lm {
namespace {

const QString kUserMain = "Software\\Microsoft\\Internet Explorer\\Main";
const QString kPolicyMain = "Software\\Policies\\Microsoft\\Internet Explorer\\Main";

// Missing keys are created on the way. A failed assertion leaves only this helper, and the calling
// test goes on.
void Write(HKEY root, const QString& key, const QString& name, const QString& value)
{
    TRegistry registry(root);
    ASSERT_TRUE(registry.OpenKey(key, true));
    registry.WriteString(name, value);
}

void Remove(HKEY root, const QString& key)
{
    TRegistry registry(root);
    registry.DeleteKey(key);
}

// A browser of the version, registered at a program file that exists.
void InstallBrowser(const QString& version)
{
    // The empty name writes the key's default value, which is where App Paths keeps a program's
    // path.
    Write(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\iexplore.exe", {},
          QCoreApplication::applicationFilePath());
    Write(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Internet Explorer", "svcVersion", version);
}

TEST(uMSIE, NoBrowserNoNotice)
{
    // Isolation is switched on to show that the setting counts for nothing without a browser; even
    // a minimum version of 0 is not met.
    Write(HKEY_CURRENT_USER, kUserMain, "Isolation", "PMEM");
    EXPECT_FALSE(IsIEAtLeast(0));
    EXPECT_FALSE(IsEnhancedProtectedMode());
}

TEST(uMSIE, IsolationOfTheFourKeysTheLastNonEmptyWins)
{
    InstallBrowser("11.0.9600.19036");
    // The columns run from weakest to strongest. With PMIL for the user and PMEM for the machine,
    // the machine's value wins and the mode is on. The comparison is case-sensitive: "pmil" is not
    // "PMIL", so it counts as on.
    struct Case
    {
        const char* user;
        const char* userPolicy;
        const char* machine;
        const char* machinePolicy;
        bool epm;
    } cases[] = {
        {"", "", "", "", false},         {"PMEM", "", "", "", true},     {"PMIL", "", "", "", false},
        {"", "PMEM", "", "", true},      {"", "", "PMEM", "", true},     {"", "", "", "PMEM", true},
        {"PMEM", "", "", "PMIL", false}, {"PMIL", "", "PMEM", "", true}, {"pmil", "", "", "", true},
    };
    for (const Case& c : cases) {
        // All four values are written for each row, empty ones included, so nothing from the
        // previous row can decide the result.
        Write(HKEY_CURRENT_USER, kUserMain, "Isolation", c.user);
        Write(HKEY_CURRENT_USER, kPolicyMain, "Isolation", c.userPolicy);
        Write(HKEY_LOCAL_MACHINE, kUserMain, "Isolation", c.machine);
        Write(HKEY_LOCAL_MACHINE, kPolicyMain, "Isolation", c.machinePolicy);
        EXPECT_EQ(IsEnhancedProtectedMode(), c.epm)
            << c.user << "|" << c.userPolicy << "|" << c.machine << "|" << c.machinePolicy;
    }
    // The last row left text only in the user's own key, and the two keys not removed here hold
    // empty strings, so the setting reads as empty afterwards.
    Remove(HKEY_CURRENT_USER, kUserMain);
    Remove(HKEY_LOCAL_MACHINE, kPolicyMain);
    EXPECT_EQ(ReadIEMainSetting("Isolation"), "");
}

TEST(uMSIE, OldBuildsUnderWow64CountAsEnhancedProtectedMode)
{
    // A row passes only for version 11 with the flag set, 6 as major, a minor of at least 2 and a
    // last part below 16476. A last part that is not a number, as in "11.0.9600.x", counts as old.
    struct Case
    {
        const char* version;
        TEPMFacts facts;
        bool epm;
    } cases[] = {
        {"11.0.9600.16475", {true, 6, 2}, true},
        {"11.0.9600.16476", {true, 6, 2}, false},
        {"11.0.9600.16475", {false, 6, 2}, false},
        // Major and minor are tested apart: 10.0 does not pass.
        {"11.0.9600.16475", {true, 10, 0}, false},
        {"11.0.9600.x", {true, 6, 3}, true},
        {"10.0.9200.16475", {true, 6, 2}, false},
    };
    for (const Case& c : cases) {
        InstallBrowser(c.version);
        EXPECT_EQ(IsEnhancedProtectedMode(c.facts), c.epm) << c.version;
    }
}

TEST(uMSIE, VersionPartsAndStatusText)
{
    EXPECT_EQ(MajorVersionPart("11.0.1"), "11");
    // Without a dot, the whole text is both the first and the last part.
    EXPECT_EQ(MajorVersionPart("11"), "11");
    EXPECT_EQ(LastVersionPart("11.0.1"), "1");
    EXPECT_EQ(LastVersionPart("7"), "7");
    // The blanks around the version check that it is trimmed before use.
    InstallBrowser(" 11.0.9600.1 ");
    EXPECT_EQ(GetIEVersion(), "11.0.9600.1");
    EXPECT_EQ(EPMStatusText(), QCoreApplication::applicationFilePath() + " - 11.0.9600.1 (x32)");
}

} // namespace
} // namespace lm
