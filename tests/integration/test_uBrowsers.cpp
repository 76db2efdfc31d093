// Removal of the old extensions from fixture Preferences and Firefox profiles, the rewritten
// files checked with python's json.
#include "integration/uBrowsers.h"
#include "tests/integration/BrowserTestSupport.h"

#include <QFile>

#include <unistd.h>

namespace lm::test {
namespace {

class OldExtensionsTest : public TFakeHome
{
  protected:
    // Local State lists a single profile, Default, which is the one whose Preferences file the
    // tests write.
    void SetUp() override
    {
        TFakeHome::SetUp();
        WriteAll(ChromeData + "/Local State", R"({"profile":{"info_cache":{"Default":{"name":"A"}}}})");
    }
    QString Prefs() const { return ChromeData + "/Default/Preferences"; }
    // python's reading of the file: the toolbar and the settings' member names.
    QByteArray PythonView(const QString& path)
    {
        QByteArray out;
        // A second JSON parser judges the rewritten file, so a mistake shared by our reader and
        // writer can't hide. Names are sorted to make member order irrelevant, and an absent
        // toolbar or big prints None. Text that does not parse, or has no extensions member, makes
        // python exit with an error and fails the check.
        EXPECT_EQ(RunPython({"-c",
                             "import json,sys\np=json.load(open(sys.argv[1]))['extensions']\n"
                             "print(p.get('toolbar'), sorted(p.get('settings',{})), p.get('big'))",
                             path},
                            {}, &out),
                  0);
        return out.trimmed();
    }
    QString Folder() const { return Env.ProgramFolder + "Chrome"; }
};

const char kOld[] = "blahkpjnmaflmmdpieeemenfnlhhimgn";

TEST_F(OldExtensionsTest, OldIdTwiceInToolbarLosesTheFirstAndItsSettings)
{
    // The number is 2 to the 64th plus 1, too large for a 64-bit integer and not exact as a
    // double. It must come through the rewrite digit for digit. Of the two equal toolbar items
    // only the first goes, while the settings member goes entirely.
    WriteAll(Prefs(), QByteArray(R"({"extensions":{"big":18446744073709551617,"toolbar":["keep",")") + kOld +
                          "\",\"" + kOld + "\"],\"settings\":{\"" + kOld +
                          "\":{\"path\":\"/else\"},\"keep\":{}}}}");
    EXPECT_TRUE(IsOldChromeExtensionInstalled());
    ASSERT_TRUE(RemoveOldChromeExtension({}));
    EXPECT_EQ(PythonView(Prefs()), QByteArray("['keep', '") + kOld + "'] ['keep'] 18446744073709551617");
}

TEST_F(OldExtensionsTest, NoToolbarStillRemovesTheSettingsMember)
{
    // The missing toolbar must not stop the edit: the settings member is removed by itself and its
    // neighbour x stays.
    WriteAll(Prefs(), QByteArray("{\"extensions\":{\"settings\":{\"") + kOld + "\":{},\"x\":{}}}}");
    ASSERT_TRUE(RemoveOldChromeExtension({}));
    EXPECT_EQ(PythonView(Prefs()), "None ['x'] None");
}

TEST_F(OldExtensionsTest, TheEntryWithOurFolderNamesTheExtension)
{
    // The identifier is not the built-in one. It is recognised only because its path equals our
    // own Chrome folder, so "mine" is removed and "other" stays.
    const QByteArray prefs =
        "{\"extensions\":{\"toolbar\":[\"mine\",\"other\"],\"settings\":{\"mine\":{\"path\":\"" +
        Folder().toUtf8() + "\"},\"other\":{\"path\":\"/x\"}}}}";
    WriteAll(Prefs(), prefs);
    EXPECT_EQ(TChromeNPAPI().GetOldExtensionId(), "mine");
    ASSERT_TRUE(RemoveOldChromeExtension({}));
    EXPECT_EQ(PythonView(Prefs()), "['other'] ['other'] None");
    // Without such an entry the built-in identifier stands.
    WriteAll(Prefs(), R"({"extensions":{"toolbar":["a"],"settings":{"a":{"path":"/elsewhere"}}}})");
    EXPECT_EQ(TChromeNPAPI().GetOldExtensionId(), kOld);
}

TEST_F(OldExtensionsTest, NothingToRemoveOrUnparsableLeavesTheFileAsItWas)
{
    // The first text has odd spacing and the number 1.50, both of which a needless rewrite could
    // change. The second contains the identifier but is not valid JSON. In both cases the result
    // is false and the bytes stay as they were.
    for (const QByteArray& text : {QByteArray(R"({ "extensions" : { "toolbar" : [ "a" ] }, "n": 1.50 })"),
                                   QByteArray("{\"extensions\": broken ") + kOld}) {
        WriteAll(Prefs(), text);
        EXPECT_FALSE(RemoveOldChromeExtension({}));
        EXPECT_EQ(ReadAll(Prefs()), text);
    }
    QFile::remove(Prefs());
    EXPECT_FALSE(IsOldChromeExtensionInstalled());
    EXPECT_FALSE(RemoveOldChromeExtension({}));
}

TEST_F(OldExtensionsTest, RunningChromeAsksAndCancelLeavesTheFile)
{
    const QByteArray text = QByteArray("{\"extensions\":{\"settings\":{\"") + kOld + "\":{}}}}";
    WriteAll(Prefs(), text);
    // Chrome's lock is a symbolic link whose target reads host-pid, so it needs this machine's
    // real name to count as local. One byte less than the buffer is offered, which keeps a final
    // zero even if the name is cut.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    ASSERT_EQ(::symlink((QByteArray(host) + "-777").constData(),
                        QFile::encodeName(ChromeData + "/SingletonLock").constData()),
              0);
    // Process 777 is only declared alive in the fake environment; together with the lock this
    // makes Chrome look as if it were running.
    LivePids << 777;
    Apply();
    QStringList asked;
    // Returning false from the question means cancel, and it must be asked just once.
    EXPECT_FALSE(RemoveOldChromeExtension([&](const QString& m) {
        asked << m;
        return false;
    }));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].startsWith("Google Chrome is running.\r\n\r\n"));
    EXPECT_EQ(ReadAll(Prefs()), text);
    // The lower-level edit has no question to ask, so it simply refuses while the lock is held.
    EXPECT_FALSE(RemoveChromeExtensionFromPreferences("Default", kOld));
    // Retry after Chrome closed goes on.
    int tries = 0;
    // The answer true asks for another try, and by then the lock is gone. A second question would
    // be answered with false and fail the test, so success also proves that it was asked only
    // once.
    EXPECT_TRUE(RemoveOldChromeExtension([&](const QString&) {
        QFile::remove(ChromeData + "/SingletonLock");
        return ++tries == 1;
    }));
}

TEST_F(OldExtensionsTest, PreferencesEditMatchesToolbarIgnoringCase)
{
    // The toolbar item ABC is removed for the identifier abc, but settings members are matched
    // exactly: abc goes and ABC stays.
    WriteAll(Prefs(), R"({"extensions":{"toolbar":["ABC","x"],"settings":{"abc":{},"ABC":{}}}})");
    ASSERT_TRUE(RemoveChromeExtensionFromPreferences("Default", "abc"));
    EXPECT_EQ(PythonView(Prefs()), "['x'] ['ABC'] None");
    const QByteArray after = ReadAll(Prefs());
    EXPECT_FALSE(RemoveChromeExtensionFromPreferences("Default", "zzz"));
    EXPECT_EQ(ReadAll(Prefs()), after);
    // A profile name that leads out of the data folder is refused, even where it might reach an
    // existing folder.
    EXPECT_FALSE(RemoveChromeExtensionFromPreferences("../Default", "abc"));
}

class FirefoxCleanTest : public TFakeHome
{
  protected:
    QString Data() const { return Env.Home + "/.mozilla/firefox/"; }
    // Lays out what the removal has to clean: two cache files, a pointer file named after the
    // add-on that holds the path of its folder, and a toolbar store with the button listed twice.
    // The folder pointed to is not made here; the test does that.
    void MakeProfile(const QString& name)
    {
        const QString folder = Data() + name;
        WriteAll(folder + "/xpti.dat", "x");
        WriteAll(folder + "/compreg.dat", "x");
        WriteAll(folder + "/extensions/" + kOldFirefoxAddonId, (Root() + "/addon").toUtf8());
        WriteAll(folder + "/localstore.rdf", Rdf("TervaLmButton,a,TervaLmButton"));
    }
    // Two nodes carry a currentset. Only the nav-bar one may change, and it is written last, which
    // CurrentSet relies on.
    static QByteArray Rdf(const QByteArray& set)
    {
        return "<?xml version=\"1.0\"?>\n<RDF:RDF "
               "xmlns:RDF=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
               "  <RDF:Description RDF:about=\"chrome://browser/content/browser.xul#other\" "
               "currentset=\"x\"/>\n"
               "  <RDF:Description RDF:about=\"chrome://browser/content/browser.xul#nav-bar\" currentset=\"" +
               set + "\"/>\n</RDF:RDF>\n";
    }
    // Searching from the end finds the nav-bar's attribute and not the other node's. The 12 is the
    // length of currentset=" and so skips to the first character of the value.
    static QString CurrentSet(const QString& path)
    {
        const QByteArray text = ReadAll(path);
        const qsizetype at = text.lastIndexOf("currentset=\"");
        return QString::fromUtf8(text.mid(at + 12, text.indexOf('"', at + 12) - at - 12));
    }
};

TEST_F(FirefoxCleanTest, CancelOnTheFirstLockedProfileLeavesTheSecond)
{
    WriteAll(Data() + "profiles.ini",
             "[Profile0]\nName=first\nPath=one\n[Profile1]\nName=second\nPath=two\n");
    MakeProfile("one");
    MakeProfile("two");
    QDir().mkpath(Root() + "/addon");
    EXPECT_TRUE(IsOldFirefoxAddonInstalled());
    // Firefox's lock is a symbolic link too, with an address and a process id after the plus sign.
    // Only the first profile gets one.
    ASSERT_EQ(::symlink("10.0.0.1:+555", QFile::encodeName(Data() + "one/lock").constData()), 0);
    LivePids << 555;
    Apply();
    QStringList asked;
    EXPECT_FALSE(RemoveOldFirefoxAddon([&](const QString& m) {
        asked << m;
        return false;
    }));
    // One question and an untouched second profile show that a cancel ends the whole run, not just
    // the work on the locked profile.
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].startsWith("Firefox (profile name: first) is running."));
    EXPECT_TRUE(QFile::exists(Data() + "two/xpti.dat"));
    EXPECT_TRUE(QFile::exists(Data() + "two/extensions/" + kOldFirefoxAddonId));

    // The lock link is still there, but its process no longer lives, so the profile counts as free
    // and an empty question function is enough.
    LivePids.clear();
    Apply();
    EXPECT_TRUE(RemoveOldFirefoxAddon({}));
    for (const char* profile : {"one", "two"}) {
        EXPECT_FALSE(QFile::exists(Data() + profile + "/xpti.dat"));
        EXPECT_FALSE(QFile::exists(Data() + profile + "/compreg.dat"));
        EXPECT_FALSE(QFile::exists(Data() + profile + "/extensions/" + kOldFirefoxAddonId));
        // Starting from "TervaLmButton,a,TervaLmButton", the item at the front stays and the later
        // one goes.
        EXPECT_EQ(CurrentSet(Data() + profile + "/localstore.rdf"), "TervaLmButton,a");
    }
    EXPECT_FALSE(IsOldFirefoxAddonInstalled());
}

TEST_F(FirefoxCleanTest, CurrentSetLosesWholeItemsOnly)
{
    const QString path = Root() + "/p/localstore.rdf";
    // A button at the front of the set is left alone. After a comma it is removed at each place
    // and in either case, but only as a whole item, so TervaLmButton2 survives.
    struct Case
    {
        QByteArray set;
        bool removed;
        const char* after;
    } cases[] = {
        {"TervaLmButton,urlbar", false, "TervaLmButton,urlbar"},
        {"back,TervaLmButton,urlbar,TervaLmButton,tervalmbutton", true, "back,urlbar"},
        {"back,TervaLmButton2,urlbar", false, "back,TervaLmButton2,urlbar"},
    };
    for (const Case& c : cases) {
        WriteAll(path, Rdf(c.set));
        const QByteArray before = ReadAll(path);
        EXPECT_EQ(RemoveFirefoxToolbarButton(path, kFirefoxToolbarButton), c.removed) << c.set.constData();
        EXPECT_EQ(CurrentSet(path), c.after);
        // With nothing removed the file must be byte for byte the same, which comparing the set
        // alone would not show.
        if (!c.removed) {
            EXPECT_EQ(ReadAll(path), before);
        }
    }
    // The other node keeps its set.
    EXPECT_TRUE(ReadAll(path).contains("currentset=\"x\""));
}

TEST_F(FirefoxCleanTest, MissingLockedOrMalformedStoreGivesFalse)
{
    const QString path = Root() + "/p/localstore.rdf";
    EXPECT_FALSE(RemoveFirefoxToolbarButton(path, kFirefoxToolbarButton));
    WriteAll(path, "<RDF:RDF><unclosed");
    EXPECT_FALSE(RemoveFirefoxToolbarButton(path, kFirefoxToolbarButton));
    WriteAll(path, Rdf("a,TervaLmButton"));
    QFile::setPermissions(path, QFile::ReadOwner);
    EXPECT_FALSE(RemoveFirefoxToolbarButton(path, kFirefoxToolbarButton));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    // The same content now succeeds, so it was the missing write permission that made the call
    // before it fail.
    EXPECT_TRUE(RemoveFirefoxToolbarButton(path, kFirefoxToolbarButton));
}

} // namespace
} // namespace lm::test
