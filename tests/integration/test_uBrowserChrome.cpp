// Chrome's profiles, extensions and the last-used profile over fixture data folders.
#include "integration/uBrowserChrome.h"
#include "tests/integration/BrowserTestSupport.h"

#include <QFile>
#include <QHostInfo>

#include <unistd.h>

namespace lm::test {
namespace {

// Exercises the reading of Chrome's data folder, and the one change made to it, against files
// written by each test. Most tests write Local State, which names the profiles and the last used
// one, and put extension manifests below a profile before asking. Both whole and broken JSON are
// covered, because the readers are expected to fall back to searching the text when parsing fails.
// The last tests change the last used profile and check that the rest of the file stays as it was,
// and that nothing is written while Chrome runs.
class ChromeTest : public TFakeHome
{
  protected:
    void WriteLocalState(const QByteArray& text)
    {
        WriteAll(ChromeData + QStringLiteral("/Local State"), text);
    }
    // Follows Chrome's folder layout, Extensions/id/version/manifest.json. The version folder and
    // the version inside the manifest are set separately and may differ.
    void AddExtension(const QString& profile, const QString& id, const QString& version,
                      const QByteArray& manifest)
    {
        WriteAll(ChromeData + u'/' + profile + QStringLiteral("/Extensions/") + id + u'/' + version +
                     QStringLiteral("/manifest.json"),
                 manifest);
    }
    // Chrome's lock is a symbolic link whose target is plain text, host name and process id: pid
    // 4242 on a host "box" gives "box-4242". No such file has to exist. The process counts as
    // running only once its id is in LivePids.
    void LockChrome(qint64 pid)
    {
        // The zeroed buffer and the size less one keep a closing zero even if a long host name is
        // cut off.
        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        const QByteArray target = QByteArray(host) + '-' + QByteArray::number(pid);
        // symlink does not create missing folders, so the data folder has to be there first.
        QDir().mkpath(ChromeData);
        ASSERT_EQ(::symlink(target.constData(), QFile::encodeName(ChromeData + "/SingletonLock").constData()),
                  0);
    }
    // Reads Local State with python's json and prints profile.last_used.
    QByteArray PythonLastUsed()
    {
        QByteArray out;
        // A separate JSON reader shows that the rewritten file is still valid JSON, not just
        // readable by the code that wrote it.
        EXPECT_EQ(
            RunPython({QStringLiteral("-c"),
                       QStringLiteral(
                           "import json,sys; print(json.load(open(sys.argv[1]))['profile']['last_used'])"),
                       ChromeData + QStringLiteral("/Local State")},
                      {}, &out),
            0);
        return out.trimmed();
    }
};

// "%LAST%" is filled in by TwoProfiles. The 23-digit number fits neither a 64-bit integer nor a
// double exactly, so a rewrite that turned numbers into either would change it.
const QByteArray kTwoProfiles = R"({
  "profile": {
    "info_cache": {
      "Default": { "name": "Person 1" },
      "Profile 1": { "name": "Work" }
    },
    "last_used": "%LAST%"
  },
  "user_experience_metrics": { "stability": { "stats_version": "120.0.6099.129-64" } },
  "big": 12345678901234567890123
})";

QByteArray TwoProfiles(const char* lastUsed)
{
    // replace works in place, so it is applied to a copy and the shared text keeps its placeholder
    // for the next test.
    return QByteArray(kTwoProfiles).replace("%LAST%", lastUsed);
}

TEST_F(ChromeTest, ProfilesFromValidLocalStateFlagLastUsedIgnoringCase)
{
    // The state says "profile 1" while the cache has "Profile 1". The profile must still be
    // flagged, and the current folder comes back in the cache's spelling, which matters where file
    // names are case-sensitive.
    WriteLocalState(TwoProfiles("profile 1"));
    const TBrowserList profiles = GetChromeProfiles();
    ASSERT_EQ(profiles.size(), 2u);
    EXPECT_EQ(profiles[0], (TBrowserListLine{"Default", "Person 1", 0}));
    EXPECT_EQ(profiles[1], (TBrowserListLine{"Profile 1", "Work", 1}));
    EXPECT_EQ(GetChromeCurrentProfileFolder(), "Profile 1");
    EXPECT_EQ(GetChromeVersion(), "120.0.6099.129-64");
}

TEST_F(ChromeTest, BrokenLocalStateIsCutOutByIndentation)
{
    // A trailing comma breaks the document; the cache itself is whole.
    WriteLocalState(
        "{\n  \"profile\": {\n    \"info_cache\": {\n      \"Default\": { \"name\": \"A\" },\n"
        "      \"Profile 2\": { \"name\": \"B\" }\n    },\n    \"last_used\": \"Profile 2\",\n  },\n}\n");
    // Both profiles are still found and the last used one is flagged, so last_used has to be read
    // from the broken text too.
    const TBrowserList profiles = GetChromeProfiles();
    ASSERT_EQ(profiles.size(), 2u);
    EXPECT_EQ(profiles[1], (TBrowserListLine{"Profile 2", "B", 1}));
    // This text has no stats_version at all, and the answer is then empty.
    EXPECT_EQ(GetChromeVersion(), "");
}

TEST_F(ChromeTest, CurrentProfileRules)
{
    // The rules in order: a last used name that is not in the cache falls back to "Default";
    // without a "Default" the one listed profile is taken; with no state file the answer is
    // "Default"; a name that climbs out of the data folder is passed over for the next one.
    struct Case
    {
        QByteArray state;
        const char* expected;
    } cases[] = {
        {TwoProfiles("Elsewhere"), "Default"},
        {R"({"profile":{"info_cache":{"Profile 7":{"name":"Only"}},"last_used":"x"}})", "Profile 7"},
        {{}, "Default"},
        // A folder that would leave the data folder is not a profile.
        {R"({"profile":{"info_cache":{"../../etc":{"name":"Evil"}, "Profile 3":{"name":"C"}}}})",
         "Profile 3"},
    };
    for (const Case& c : cases) {
        // An empty state stands for no file, so the file of the case before has to go first.
        QFile::remove(ChromeData + QStringLiteral("/Local State"));
        if (!c.state.isEmpty())
            WriteLocalState(c.state);
        EXPECT_EQ(GetChromeCurrentProfileFolder(), c.expected) << c.state.constData();
    }
    // Relies on the state that the last case of the loop left behind, where "Profile 3" is
    // current.
    EXPECT_EQ(GetChromePreferencesPath(), ChromeData + "/Profile 3/Preferences");
}

TEST_F(ChromeTest, ExtensionGenerationIsTheFirstCharacter)
{
    WriteLocalState(R"({"profile":{"info_cache":{"Default":{"name":"A"}}}})");
    struct Case
    {
        // The generation is one digit and not the whole major number: "10.2" counts as 1, not 10.
        // A version that does not start with a digit counts as 0.
        const char* version;
        int generation;
    } cases[] = {{"4.1.0", 4}, {"10.2", 1}, {"x", 0}};
    for (const Case& c : cases) {
        QDir(ChromeData + "/Default/Extensions").removeRecursively();
        AddExtension("Default", "abc", "1",
                     QByteArray(R"({"name":"Lockmere Extension","version":")") + c.version + "\"}");
        // Asks for several generations, so that a match for the wrong one shows as well: "4.1.0"
        // must answer yes to 4 and no to 0, 1 and 3.
        for (int g : {0, 1, 3, 4})
            EXPECT_EQ(ChromeProfileHasExtension(g, ChromeData + "/Default"), g == c.generation)
                << c.version << g;
    }
    // Another product's extension of the right generation does not count.
    QDir(ChromeData + "/Default/Extensions").removeRecursively();
    AddExtension("Default", "zzz", "4.0_0", R"({"name":"Other","version":"4.0"})");
    // The lower-case name still counts as the product here, so the installed checks ignore letter
    // case.
    AddExtension("Default", "yyy", "3.9_0", R"({"name":"lockmere old","version":"3.9"})");
    EXPECT_FALSE(IsChromeExtension4Installed());
    EXPECT_TRUE(IsChromeExtension3Installed());
    EXPECT_EQ(GetChromeExtensionVersion(3), "3.9");
    EXPECT_EQ(GetChromeExtensionVersion(4), "");
    // This search takes the name from its caller and does heed letter case: "lockmere" finds the
    // extension, "Lockmere" does not.
    EXPECT_EQ(FindChromeExtensionIds("Default", "lockmere", 3), QStringList{"yyy"});
    EXPECT_EQ(FindChromeExtensionIds("Default", "Lockmere", 3), QStringList{});
}

TEST_F(ChromeTest, ReadManifestValuePatterns)
{
    // The first text is valid JSON. The others do not parse and have to be matched as text, with
    // double or single quotes and with or without a blank after the colon. A missing value gives
    // an empty string.
    struct Case
    {
        QByteArray text;
        const char* expected;
    } cases[] = {
        {R"({"name": "Parsed", "version": "1"})", "Parsed"}, {"{\"name\":\"Tight\", broken", "Tight"},
        {"{\"name\": \"Spaced\", broken", "Spaced"},         {"{'name':'Single', broken", "Single"},
        {"{'name': 'SingleSpaced', broken", "SingleSpaced"}, {"{nothing here", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReadManifestValue(c.text, "name"), c.expected) << c.text.constData();
}

TEST_F(ChromeTest, ListChromeExtensionsUsesTheLocaleName)
{
    WriteLocalState(R"({"profile":{"info_cache":{"Default":{"name":"A"}}}})");
    // A name of the form __MSG_key__ is a reference: appName is looked up in the messages file of
    // the default locale, "en", and gives "Localized".
    AddExtension("Default", "aaa", "2.0",
                 R"({"name":"__MSG_appName__","version":"2.0","default_locale":"en"})");
    WriteAll(ChromeData + "/Default/Extensions/aaa/2.0/_locales/en/messages.json",
             R"({"appName":{"message":"Localized"}})");
    AddExtension("Default", "bbb", "1.5", R"({"name":"Plain","version":"1.5"})");
    // A manifest that cannot be read is left out of the list without spoiling the other lines.
    AddExtension("Default", "ccc", "1", R"(not json)");
    EXPECT_EQ(ListChromeExtensions(), "Localized 2.0\r\nPlain 1.5");
}

TEST_F(ChromeTest, SetLastUsedProfileRewritesParsedStateKeepingNumbers)
{
    WriteLocalState(TwoProfiles("Default"));
    ASSERT_TRUE(SetChromeLastUsedProfile("Profile 1"));
    EXPECT_EQ(PythonLastUsed(), "Profile 1");
    EXPECT_TRUE(ReadAll(ChromeData + "/Local State").contains("12345678901234567890123"));
    // Asking again changes nothing.
    const QByteArray before = ReadAll(ChromeData + "/Local State");
    // Success is reported although there is nothing to do, and the comparison below makes sure
    // that the bytes stay the same.
    EXPECT_TRUE(SetChromeLastUsedProfile("Profile 1"));
    EXPECT_EQ(ReadAll(ChromeData + "/Local State"), before);
}

TEST_F(ChromeTest, SetLastUsedProfileReplacesOnlyTheValueOfABrokenState)
{
    // The stray commas keep this from parsing, so it cannot be rewritten from a parsed document.
    // Just the quoted value may be exchanged, and every other byte has to stay.
    const QByteArray broken = "{ \"profile\": { \"last_used\": \"Default\", }, \"x\": 1,, }";
    WriteLocalState(broken);
    ASSERT_TRUE(SetChromeLastUsedProfile("Profile 2"));
    EXPECT_EQ(ReadAll(ChromeData + "/Local State"), QByteArray(broken).replace("Default", "Profile 2"));
    // The same folder in other letter case is no change: the file stays.
    EXPECT_TRUE(SetChromeLastUsedProfile("PROFILE 2"));
    EXPECT_TRUE(ReadAll(ChromeData + "/Local State").contains("\"Profile 2\""));
}

TEST_F(ChromeTest, RunningChromeKeepsItsFilesUntouched)
{
    WriteLocalState(TwoProfiles("Default"));
    const QByteArray before = ReadAll(ChromeData + "/Local State");
    // The lock is in place, but 4242 is not yet a live process, so the first check covers the link
    // that a crash leaves behind.
    LockChrome(4242);
    EXPECT_FALSE(IsChromeRunning()); // the link names a process that has gone
    LivePids << 4242;
    EXPECT_TRUE(IsChromeRunning());
    EXPECT_TRUE(IsChromeProfileInUse("Default"));
    // The change is refused while Chrome runs, because a running Chrome writes this file itself
    // and would overwrite the new value.
    EXPECT_FALSE(SetChromeLastUsedProfile("Profile 1"));
    EXPECT_EQ(ReadAll(ChromeData + "/Local State"), before);
}

} // namespace
} // namespace lm::test
