// The Beaconry breach database: unpacking its zip only when it changed and only its database
// entry, and the read-only domain look-up with its rules for fixed sites.
#include "vault/uBeaconry.h"

#include "foundation/VqFile.h"

#include "BeaconryExamples.h"
#include "tests/support/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace lm {
namespace {

// Makes a database (rows of domain, action, action_timestamp; `table` names the table) and zips
// it as "vuln.sqlite", with any extra entries given as name=text.
const char* const MakeZip = R"py(
import sqlite3, sys, zipfile, os
out, table, rows = sys.argv[1], sys.argv[2], sys.argv[3]
db = out + ".db"
c = sqlite3.connect(db)
c.execute("CREATE TABLE %s (Domain TEXT, ACTION INTEGER, action_timestamp INTEGER, note TEXT)" % table)
for row in filter(None, rows.split(";")):
    d, a, t = row.split(",")
    c.execute("INSERT INTO %s VALUES (?, ?, ?, 'x')" % table, (d, int(a), int(t)))
c.commit(); c.close()
with zipfile.ZipFile(out, "w") as z:
    for extra in sys.argv[4:]:
        name, text = extra.split("=", 1)
        z.writestr(name, text)
    z.write(db, "vuln.sqlite")
os.remove(db)
)py";

// Gives each test its own folder with the zip at its top and the unpacked database in a subfolder.
// Both paths are fixed, so a second call of Zip in one test replaces the first archive.
class BeaconryTest : public ::testing::Test
{
  protected:
    // Runs the script above with the path, table name and rows as arguments; rows are written as
    // domain,action,time and joined by semicolons. A failing script is reported with its error
    // output, but the path is still returned, so callers check the refresh themselves.
    QString Zip(const QString& rows, const QString& table = QStringLiteral("domain_vulnerabilities"),
                const QStringList& extras = {})
    {
        const QString path = m_dir.filePath(QStringLiteral("vuln.beaconry"));
        QByteArray err;
        EXPECT_EQ(
            test::RunPython(
                QStringList{QStringLiteral("-c"), QString::fromLatin1(MakeZip), path, table, rows} + extras,
                {}, nullptr, &err),
            0)
            << err.constData();
        return path;
    }
    // Lies one level down on purpose: an archive entry that climbs out with ".." would land in the
    // test's own folder, where it can be looked for.
    QString Database() const { return m_dir.filePath(QStringLiteral("data/vuln.sqlite")); }

    void SetUp() override { ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("data"))); }

    QTemporaryDir m_dir;
};

// Copies the modification time with its nanoseconds, because the refresh is checked against the
// full stamp. Returns false if either file can't be reached.
bool CopyTime(const QString& from, const QString& to)
{
    struct stat info;
    if (::stat(QFile::encodeName(from).constData(), &info) != 0)
        return false;
    // The first entry is the access time, which UTIME_OMIT leaves as it is; the second is the
    // modification time.
    const struct timespec times[2] = {{0, UTIME_OMIT}, info.st_mtim};
    return ::utimensat(AT_FDCWD, QFile::encodeName(to).constData(), times, 0) == 0;
}

// Times: the login was created at 1000 and its password last changed at 2000.
constexpr qint64 Created = 1000;
// Later than Created, so a fix time can fall before both, between them or after both.
constexpr qint64 PasswordTime = 2000;

// Action 9 is a hit whatever its time. Action 5 is a hit only if the fix is later than both the
// creation and the last password change: 3000 passes, while 500 and 1500 do not. Other actions,
// such as 7, give no hit.
TEST_F(BeaconryTest, LookupFollowsTheActionRules)
{
    ASSERT_TRUE(RefreshBeaconryDatabase(Zip(QStringLiteral("now.example,9,0;"
                                                           "fixed-late.example,5,3000;"
                                                           "fixed-early.example,5,500;"
                                                           "fixed-between.example,5,1500;"
                                                           "twice.example,5,500;twice.example,9,0;"
                                                           "other.example,7,9999")),
                                        Database()));
    const TBeaconryDatabase db(Database());
    ASSERT_TRUE(db.IsConnected());
    struct Case
    {
        // The domain with quotes would match every row if it were pasted into the SQL text; as a
        // plain value it matches none.
        const char* domain;
        int action;
        qint64 fixTime;
    } cases[] = {
        {"now.example", 9, 0},
        {"fixed-late.example", 5, 3000},
        {"fixed-early.example", 0, 0},   // fixed before the login was made
        {"fixed-between.example", 0, 0}, // fixed before the password was last changed
        {"twice.example", 9, 0},         // a disqualified fix, then vulnerable again
        {"other.example", 0, 0},
        {"missing.example", 0, 0},
        {"x' OR '1'='1", 0, 0},
        {"NOW.EXAMPLE", 0, 0}, // the table holds lower case; the caller passes what it has
    };
    for (const Case& c : cases) {
        // The password time comes before the creation time. Both are plain integers, so the
        // compiler won't notice if they are swapped.
        const TBeaconryHit hit = db.LookupDomain(QString::fromLatin1(c.domain), PasswordTime, Created);
        EXPECT_EQ(hit.Action, c.action) << c.domain;
        EXPECT_EQ(hit.FixTime, c.fixTime) << c.domain;
    }
}

// The refresh and the connection both succeed without the expected table; its absence shows only
// as a look-up without a hit.
TEST_F(BeaconryTest, DatabaseWithoutTheTableGivesNoHits)
{
    ASSERT_TRUE(
        RefreshBeaconryDatabase(Zip(QStringLiteral("now.example,9,0"), QStringLiteral("other")), Database()));
    const TBeaconryDatabase db(Database());
    ASSERT_TRUE(db.IsConnected());
    EXPECT_EQ(db.LookupDomain(QStringLiteral("now.example"), 0, 0).Action, 0);
}

TEST_F(BeaconryTest, DatabaseIsOpenedReadOnly)
{
    ASSERT_TRUE(RefreshBeaconryDatabase(Zip(QStringLiteral("now.example,9,0")), Database()));
    // The whole content is kept, so that any write during the look-up would show as a difference.
    const QByteArray before = [&] {
        QFile f(Database());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    {
        // The inner scope closes the database before the file is read again.
        const TBeaconryDatabase db(Database());
        EXPECT_EQ(db.LookupDomain(QStringLiteral("now.example"), 0, 0).Action, 9);
    }
    QFile after(Database());
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), before);
    // SQLite by default creates a missing file when it opens one, so the test checks both that the
    // connection fails and that no file appears.
    EXPECT_FALSE(TBeaconryDatabase(m_dir.filePath(QStringLiteral("none.sqlite"))).IsConnected());
    EXPECT_FALSE(QFileInfo::exists(m_dir.filePath(QStringLiteral("none.sqlite"))));
}

TEST_F(BeaconryTest, UnchangedZipIsNotUnpackedAgain)
{
    const QString zip = Zip(QStringLiteral("now.example,9,0"));
    ASSERT_TRUE(RefreshBeaconryDatabase(zip, Database()));
    // The unpacked file takes over the zip's modification time, to the nanosecond. Equal stamps
    // are what marks the database as up to date.
    EXPECT_EQ(GetFileStamp(Database()).ModifiedNs, GetFileStamp(zip).ModifiedNs);
    // Replace the unpacked file by other bytes with the same date: a second refresh keeps them.
    const QDateTime stamp = QFileInfo(zip).lastModified();
    {
        QFile f(Database());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("kept");
    }
    // Writing the four bytes changed the date, so it is set back, and only after the scope above
    // has closed the file.
    ASSERT_TRUE(CopyTime(zip, Database()));
    ASSERT_TRUE(RefreshBeaconryDatabase(zip, Database()));
    // Four bytes are the text "kept", so the refresh reported success without unpacking.
    EXPECT_EQ(QFileInfo(Database()).size(), 4);
    // A zip with another date is unpacked again.
    QFile z(zip);
    ASSERT_TRUE(z.open(QIODevice::ReadWrite));
    // One second is enough, as any other date counts as changed. The zip's content stays the same,
    // so the date alone triggers the unpacking.
    ASSERT_TRUE(z.setFileTime(stamp.addSecs(1), QFileDevice::FileModificationTime));
    z.close();
    ASSERT_TRUE(RefreshBeaconryDatabase(zip, Database()));
    EXPECT_EQ(TBeaconryDatabase(Database()).LookupDomain(QStringLiteral("now.example"), 0, 0).Action, 9);
}

// In both cases the refresh returns false and leaves the earlier database usable, so a caller can
// go on with the old data.
TEST_F(BeaconryTest, MissingOrBrokenZipKeepsTheOldDatabase)
{
    const QString zip = Zip(QStringLiteral("now.example,9,0"));
    ASSERT_TRUE(RefreshBeaconryDatabase(zip, Database()));
    ASSERT_TRUE(QFile::remove(zip));
    EXPECT_FALSE(RefreshBeaconryDatabase(zip, Database()));
    QFile broken(zip);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // The file is newly written, so its date differs from the database's and it isn't skipped as
    // unchanged.
    broken.write("not a zip");
    broken.close();
    EXPECT_FALSE(RefreshBeaconryDatabase(zip, Database()));
    EXPECT_EQ(TBeaconryDatabase(Database()).LookupDomain(QStringLiteral("now.example"), 0, 0).Action, 9);
}

TEST_F(BeaconryTest, OnlyTheDatabaseEntryIsUnpacked)
{
    // The extra entries stand before the database in the archive, so code that simply took the
    // first entry would fail here.
    const QString zip = Zip(QStringLiteral("now.example,9,0"), QStringLiteral("domain_vulnerabilities"),
                            {QStringLiteral("../escaped=x"), QStringLiteral("/tmp/absolute-lockmere-test=x"),
                             QStringLiteral("other.txt=x")});
    ASSERT_TRUE(RefreshBeaconryDatabase(zip, Database()));
    EXPECT_FALSE(QFileInfo::exists(m_dir.filePath(QStringLiteral("escaped"))));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/absolute-lockmere-test")));
    // The folder must hold exactly one file, so neither other.txt nor a visible temporary file may
    // remain.
    EXPECT_EQ(QDir(m_dir.filePath(QStringLiteral("data"))).entryList(QDir::Files),
              QStringList{"vuln.sqlite"});
}

TEST(Beaconry, CheckPageCarriesTheEncodedDomain)
{
    EXPECT_EQ(BeaconryAlertUrl(QStringLiteral("a b.example")),
              "https://beaconry.tervalon.com/check?h=a%20b.example");
    // The address before the domain has 38 characters, so 300 more would make 338; the result is
    // cut to 255.
    EXPECT_EQ(BeaconryAlertUrl(QString(300, u'x')).size(), 255);
}

TEST(Beaconry, BuildTreeCarriesItsDatabase)
{
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("vuln.sqlite"));
    // The test program lies in the build tree's bin/, beside the programs.
    const QString zip = QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath())
                            .dir()
                            .filePath(QStringLiteral("vuln.beaconry"));
    ASSERT_TRUE(QFileInfo::exists(zip)) << zip.toStdString();
    ASSERT_TRUE(RefreshBeaconryDatabase(zip, db));
    const TBeaconryDatabase database(db);
    // The catalogued breaches: a password set before the breach was disclosed is flagged, with
    // the disclosure as the fix time; one set after it is not.
    const qint64 disclosed = QDateTime(QDate(2015, 10, 26), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
    // The account is 400 days old in the first two rows and the password changes one day (86400 s)
    // before or after the disclosure; only the earlier change is a hit. The third login was made
    // after the disclosure. The last domain belongs to the examples' database and must not be in
    // this one.
    const struct
    {
        const char* domain;
        qint64 created, changed;
        int action;
    } cases[] = {
        {"000webhost.com", disclosed - 86400 * 400, disclosed - 86400, 5},
        {"000webhost.com", disclosed - 86400 * 400, disclosed + 86400, 0},
        {"000webhost.com", disclosed + 86400, disclosed + 86400, 0},
        {"vulnerable.example", 0, 0, 0},
    };
    for (const auto& c : cases) {
        const TBeaconryHit hit = database.LookupDomain(QString::fromLatin1(c.domain), c.changed, c.created);
        EXPECT_EQ(hit.Action, c.action) << c.domain << " " << c.changed;
        EXPECT_EQ(hit.FixTime, c.action ? disclosed : 0) << c.domain;
    }
    // Every catalogued site is there.
    QFile rows(test::FixturePath(QStringLiteral("../../resources/beaconry/breached-sites-2024-11-22.csv")));
    ASSERT_TRUE(rows.open(QIODevice::ReadOnly));
    int sites = 0, found = 0;
    // Skips the header line, which would otherwise count as a site.
    rows.readLine();
    while (!rows.atEnd()) {
        // The domain is the first column, so commas in later columns do no harm.
        const QByteArray domain = rows.readLine().split(',').value(0);
        ++sites;
        // With both times 0, any later fix time counts, so each listed site should give action 5.
        found += database.LookupDomain(QString::fromLatin1(domain), 0, 0).Action == 5 ? 1 : 0;
    }
    EXPECT_EQ(found, sites);
    // Fixes the number as well, since an empty list would pass the comparison above with 0 found
    // of 0.
    EXPECT_EQ(sites, 567);
}

TEST(Beaconry, TheExamplesDatabaseCarriesTheRulesRows)
{
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("vuln.sqlite"));
    ASSERT_TRUE(RefreshBeaconryDatabase(test::ExampleBeaconryZip(), db));
    const TBeaconryDatabase database(db);
    // Zero times rule nothing out here, so both kinds of row can be seen: one still open and one
    // fixed.
    EXPECT_EQ(database.LookupDomain(QStringLiteral("vulnerable.example"), 0, 0).Action, 9);
    EXPECT_EQ(database.LookupDomain(QStringLiteral("fixed.example"), 0, 0).Action, 5);
}

} // namespace
} // namespace lm
