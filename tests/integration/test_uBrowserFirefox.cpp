// Firefox's program, profiles and add-on packages over a fixture home.
#include "integration/uBrowserFirefox.h"
#include "tests/integration/BrowserTestSupport.h"

#include <QProcess>

#include <unistd.h>

namespace lm::test {
namespace {

class FirefoxTest : public TFakeHome
{
  protected:
    // Ends in a slash, so callers append file names directly.
    QString Data() const { return Env.Home + "/.mozilla/firefox/"; }
    void WriteProfiles(const QByteArray& text) { WriteAll(Data() + "profiles.ini", text); }
    // A package made by the standard zip tool from the given entries.
    QString MakeXpi(const QString& path, const std::vector<std::pair<QString, QByteArray>>& entries)
    {
        const QString staging = Root() + "/staging";
        // Clears what an earlier package left, so that the folder holds this package's entries
        // alone.
        QDir(staging).removeRecursively();
        QStringList names;
        for (const auto& [name, data] : entries) {
            WriteAll(staging + u'/' + name, data);
            names << name;
        }
        // zip does not create the folder of its output file.
        QDir().mkpath(QFileInfo(path).path());
        QProcess zip;
        // Running inside the staging folder stores the entries under bare names, so
        // "manifest.json" lies at the root of the archive. The output path must be absolute, as a
        // relative one would be taken from this folder too.
        zip.setWorkingDirectory(staging);
        zip.start("/usr/bin/zip", QStringList{"-q", path} + names);
        EXPECT_TRUE(zip.waitForFinished(20000));
        EXPECT_EQ(zip.exitCode(), 0);
        return path;
    }
};

TEST_F(FirefoxTest, ProfilesIniRules)
{
    // Six sections follow the general one, and three profiles remain. Closing slashes are cut, a
    // missing IsRelative counts as relative, "again" is dropped because its path equals that of
    // the first profile, "climber" is dropped because it leaves the data folder, and the Install
    // section is no profile.
    WriteProfiles("[General]\nStartWithLastProfile=1\n\n"
                  "[Profile0]\nName=default\nIsRelative=1\nPath=Profiles/abc.default/\n\n"
                  "[Profile1]\nName=absolute\nIsRelative=0\nPath=/srv/ff/work//\n\n"
                  "[Profile2]\nName=implicit\nPath=Profiles/def.other\n\n"
                  "[Profile3]\nName=again\nIsRelative=1\nPath=Profiles/abc.default\n\n"
                  "[Profile4]\nName=climber\nPath=../../../etc\n\n"
                  "[Install4F96D1932A9F858E]\nDefault=Profiles/abc.default\nLocked=1\n");
    const TBrowserList expected = {{"default", Data() + "Profiles/abc.default", 1},
                                   {"absolute", "/srv/ff/work", 1},
                                   {"implicit", Data() + "Profiles/def.other", 1}};
    EXPECT_EQ(GetFirefoxProfiles(), expected);
    // A path with a control character, and a file too big to be a real one, give nothing.
    WriteProfiles("[Profile0]\nName=x\nPath=Profiles/a\x01b\n");
    EXPECT_TRUE(GetFirefoxProfiles().empty());
    // The section is valid and the rest is comment, so the size of two megabytes is the reason for
    // the empty result.
    WriteProfiles("[Profile0]\nName=x\nPath=p\n" + QByteArray(2 * 1024 * 1024, ';'));
    EXPECT_TRUE(GetFirefoxProfiles().empty());
    QFile::remove(Data() + "profiles.ini");
    EXPECT_TRUE(GetFirefoxProfiles().empty());
}

TEST_F(FirefoxTest, VersionFromApplicationIniAndBounds)
{
    const QString lib = Root() + "/lib/firefox-esr";
    MakeProgram(lib + "/firefox-esr");
    // The search path holds just a link, while application.ini lies beside the real program. The
    // version can be found only by following the link, yet GetFirefoxPath below returns the link
    // itself.
    ASSERT_EQ(::symlink(QFile::encodeName(lib + "/firefox-esr").constData(),
                        QFile::encodeName(Env.Path.front() + "/firefox-esr").constData()),
              0);
    // The checks in the loop pass false as the last argument and so need a profile to exist.
    WriteProfiles("[Profile0]\nName=a\nPath=p\n");
    struct Case
    {
        // A maximum of 0 means no upper bound, so 115 passes with 11 and 0. With a minimum of 11,
        // 10.0 fails, and with a maximum of 100, 115 fails. A version without a number, "abc" or
        // empty, passes the bounds.
        QByteArray version;
        int min, max;
        bool installed;
    } cases[] = {
        {"115.5.0esr", 11, 0, true}, {"10.0", 11, 0, false}, {"abc", 11, 0, true},
        {"115.5.0", 0, 100, false},  {"", 11, 20, true},
    };
    for (const Case& c : cases) {
        WriteAll(lib + "/application.ini", "[App]\nVendor=Mozilla\nVersion=" + c.version + "\n");
        EXPECT_EQ(GetFirefoxVersion(), QString::fromUtf8(c.version));
        EXPECT_EQ(IsFirefoxInstalled(c.min, c.max, false), c.installed) << c.version.constData();
    }
    EXPECT_EQ(GetFirefoxPath(), Env.Path.front() + "/firefox-esr");
    QFile::remove(Data() + "profiles.ini");
    // Without profiles.ini the last argument decides: false asks for a profile and fails, true is
    // content with the program.
    EXPECT_FALSE(IsFirefoxInstalled(0, 0, false));
    EXPECT_TRUE(IsFirefoxInstalled(0, 0, true));
}

// Debian's firefox-esr puts a "firefox" script on the path that starts the real program elsewhere.
TEST_F(FirefoxTest, VersionBehindDebiansFirefoxScript)
{
    const QString lib = Root() + "/lib/firefox-esr";
    MakeProgram(lib + "/firefox-esr");
    WriteAll(lib + "/application.ini", "[App]\nVendor=Mozilla\nVersion=128.9.0esr\n");
    const QString script = MakeProgram(Env.Path.front() + "/firefox");
    EXPECT_EQ(GetFirefoxVersion(), "") << "neither the script's own folder nor firefox-esr on the path";
    ASSERT_EQ(::symlink(QFile::encodeName(lib + "/firefox-esr").constData(),
                        QFile::encodeName(Env.Path.front() + "/firefox-esr").constData()),
              0);
    // The path stays that of the script, since that is what gets started; only the version is
    // taken from the program behind it.
    EXPECT_EQ(GetFirefoxPath(), script);
    EXPECT_EQ(GetFirefoxVersion(), "128.9.0esr");
    // A "firefox.real" beside the script is what it starts first.
    const QString real = Root() + "/real";
    MakeProgram(real + "/firefox");
    WriteAll(real + "/application.ini", "[App]\nVersion=140.1.0\n");
    ASSERT_EQ(::symlink(QFile::encodeName(real + "/firefox").constData(),
                        QFile::encodeName(script + ".real").constData()),
              0);
    // Both programs can be reached now, and the one beside the script wins over firefox-esr with
    // its 128.9.0esr.
    EXPECT_EQ(GetFirefoxVersion(), "140.1.0");
}

TEST_F(FirefoxTest, SetFirefoxAppPathWinsOverPath)
{
    MakeProgram(Env.Path.front() + "/firefox");
    // Both programs exist, so the result shows which one takes precedence and not just which one
    // is there.
    const QString chosen = MakeProgram(Root() + "/chosen/firefox");
    ASSERT_TRUE(SetFirefoxAppPath(chosen));
    EXPECT_EQ(GetFirefoxPath(), chosen);
    EXPECT_TRUE(IsFirefoxFound());
}

TEST_F(FirefoxTest, AddonInProfilesAndPackages)
{
    WriteProfiles("[Profile0]\nName=one\nPath=p1\n[Profile1]\nName=two\nPath=p2\n");
    // The two generations are stored in different ways: this one is a zipped package with
    // manifest.json in profile "two", the next an unpacked folder with install.rdf in profile
    // "one".
    MakeXpi(Data() + "p2/extensions/" + kFirefoxAddonId4 + ".xpi",
            {{"manifest.json", R"({"name":"Lockmere","version":"4.7.2",)"
                               R"("applications":{"gecko":{"id":"lockmere4@tervalon.com"}}})"},
             {"icon.png", QByteArray(5000, 'x')}});
    WriteAll(Data() + "p1/extensions/" + kFirefoxAddonId3 + "/install.rdf",
             "<RDF><Description><em:id>lockmere@tervalon.com</em:id><em:name>Old</em:name>"
             "<em:version>3.2</em:version></Description></RDF>");
    EXPECT_TRUE(IsFirefoxAddonInstalled(4));
    EXPECT_TRUE(IsFirefoxAddonInstalled(4, "two"));
    EXPECT_FALSE(IsFirefoxAddonInstalled(4, "one"));
    EXPECT_TRUE(IsFirefoxAddonInstalled(4, "not a profile")); // any profile then
    EXPECT_EQ(GetFirefoxAddonVersion(4), "4.7.2");
    EXPECT_EQ(GetFirefoxAddonVersion(3), "3.2");
    // A damaged package is skipped.
    WriteAll(Data() + "p1/extensions/broken.xpi", "PK\x03\x04 not really");
    // Columns are padded to their longest value, and the lines are joined by CR LF with none at
    // the end. "Old" comes before "Lockmere", so the lines are not sorted by name; they follow the
    // profiles here.
    EXPECT_EQ(ListFirefoxAddons(), "> Old       |  3.2    |  lockmere@tervalon.com   |  one\r\n"
                                   "> Lockmere  |  4.7.2  |  lockmere4@tervalon.com  |  two");
}

TEST_F(FirefoxTest, PackageWithInstallRdfOnly)
{
    // With no manifest.json in the package, the version has to come from install.rdf.
    const QString xpi = MakeXpi(Root() + "/old.xpi", {{"install.rdf", "<em:version>3.0.1</em:version>"}});
    TFirefoxAddonInfo info;
    ASSERT_TRUE(ReadFirefoxAddonPackage(xpi, info));
    EXPECT_EQ(info.Version, "3.0.1");
    EXPECT_FALSE(ReadFirefoxAddonPackage(Root() + "/missing.xpi", info));
}

TEST_F(FirefoxTest, ReadRdfElement)
{
    // The first of two equal elements wins, and an element without its closing tag gives an empty
    // text instead of the rest of the file.
    EXPECT_EQ(ReadRdfElement("<a><em:name>Lockmere</em:name><em:name>2</em:name>", "em:name"), "Lockmere");
    EXPECT_EQ(ReadRdfElement("<em:name>unterminated", "em:name"), "");
    EXPECT_EQ(ReadRdfElement("nothing", "em:name"), "");
}

TEST_F(FirefoxTest, ProfileLockIsALiveLinkOrAHeldParentLock)
{
    const QString profile = Root() + "/profile";
    QDir().mkpath(profile);
    EXPECT_FALSE(IsFirefoxProfileLocked(profile));
    // The link's target is text, an address and after ":+" the process id. It names no file, so
    // the link has to be read and not followed.
    ASSERT_EQ(::symlink("127.0.1.1:+31337", QFile::encodeName(profile + "/lock").constData()), 0);
    // The process 31337 is not among the live ones yet. The closing slash on the profile path must
    // make no difference.
    EXPECT_FALSE(IsFirefoxProfileLocked(profile + "/")); // a stale link
    LivePids << 31337;
    Apply();
    EXPECT_TRUE(IsFirefoxProfileLocked(profile + "/"));
    // With the link gone, just .parentlock can make the profile count as locked.
    QFile::remove(profile + "/lock");
    // .parentlock counts only while a process holds its lock.
    WriteAll(profile + "/.parentlock", "");
    EXPECT_FALSE(IsFirefoxProfileLocked(profile));
    // The lock has to be held by another process, because fcntl locks do not conflict within the
    // process that owns them.
    QProcess holder;
    holder.start(LM_PYTHON, {"-c",
                             "import fcntl,sys,time\nf=open(sys.argv[1],'r+')\nfcntl.lockf(f,fcntl.LOCK_EX)\n"
                             "print('held',flush=True)\ntime.sleep(30)",
                             profile + "/.parentlock"});
    // The script prints "held" only after it has the lock, and flushes at once. Without this wait
    // the check could run before the lock is taken.
    ASSERT_TRUE(holder.waitForReadyRead(10000));
    EXPECT_TRUE(IsFirefoxProfileLocked(profile));
    holder.kill();
    // Waits for the killed process to end, so that it is gone before its QProcess object is
    // destroyed.
    holder.waitForFinished();
}

} // namespace
} // namespace lm::test
