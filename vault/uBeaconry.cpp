/*
 * Keeps an unpacked copy of the zip's SQLite database in the data folder and judges a domain's
 * rows against the dates of an item. RefreshBeaconryDatabase compares file times and, on a
 * mismatch, runs OpenZip, UnpackEntry and CopyModificationTime in that order, so the copied time
 * is the record of which zip was unpacked. TBeaconryDatabase opens the result, and its first
 * look-up prepares the statement, finds the columns and begins the transaction that later look-ups
 * reuse. DomainRows fetches and HitOf judges, so rows fetched once can serve several items. The
 * connection has no mutex and const look-ups change its state, so two threads must not use it at
 * once.
 */
#include "vault/uBeaconry.h"

#include "foundation/uFileProcs.h"
#include "foundation/uProgramFolder.h"
#include "foundation/uSettings.h"
#include "foundation/uTextHelpers.h"

#include <QDir>
#include <QSaveFile>
#include <QtDebug>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <zip.h>

#include <memory>

namespace lm {

namespace {

// Serves both as the entry name sought in the zip and as the file name in BeaconryFolder.
constexpr char DatabaseEntry[] = "vuln.sqlite";
// The shipped database is a few megabytes; anything far beyond is not ours to unpack.
constexpr zip_uint64_t MaxDatabaseSize = zip_uint64_t(512) << 20;

struct TZipCloser
{
    // Discarding closes the archive without writing anything back to the zip.
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct TZipFileCloser
{
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using TZip = std::unique_ptr<zip_t, TZipCloser>;
using TZipFile = std::unique_ptr<zip_file_t, TZipFileCloser>;

void Report(const char* step, const QString& detail)
{
    qWarning().noquote() << "Beaconry:" << step << detail;
}

TZip OpenZip(const QString& zipPath)
{
    int code = 0;
    zip_t* archive = zip_open(QFile::encodeName(zipPath).constData(), ZIP_RDONLY, &code);
    if (!archive) {
        zip_error_t error;
        // With no archive to ask, the message comes from a temporary error object. It owns the
        // text, so the text is copied into a QString before the object is released.
        zip_error_init_with_code(&error, code);
        Report("cannot open", QString::fromUtf8(zip_error_strerror(&error)));
        zip_error_fini(&error);
    }
    return TZip(archive);
}

// Writes the entry beside the target and renames it into place, so a failure keeps the old file.
bool UnpackEntry(zip_t* archive, const QString& target)
{
    const zip_int64_t index = zip_name_locate(archive, DatabaseEntry, 0);
    zip_stat_t stat;
    // A successful stat need not fill every field, so the size is used only when its valid bit is
    // set.
    if (index < 0 || zip_stat_index(archive, zip_uint64_t(index), 0, &stat) != 0 ||
        !(stat.valid & ZIP_STAT_SIZE)) {
        Report("no entry", QString::fromLatin1(DatabaseEntry));
        return false;
    }
    // Rejects by the declared size before anything is written. The limit is 512 * 1,048,576 =
    // 536,870,912 bytes; exactly that many still pass.
    if (stat.size > MaxDatabaseSize) {
        Report("entry too large", QString::number(stat.size));
        return false;
    }
    TZipFile entry(zip_fopen_index(archive, zip_uint64_t(index), 0));
    if (!entry) {
        Report("cannot read", QString::fromUtf8(zip_strerror(archive)));
        return false;
    }
    // Until commit() the data sits in a temporary file that the destructor drops, so each early
    // return below leaves the target untouched.
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly)) {
        Report("cannot write", out.errorString());
        return false;
    }
    char buffer[64 * 1024];
    zip_uint64_t total = 0;
    for (;;) {
        const zip_int64_t n = zip_fread(entry.get(), buffer, sizeof buffer);
        if (n < 0) {
            Report("cannot read", QString::fromUtf8(zip_file_strerror(entry.get())));
            return false;
        }
        if (n == 0)
            break;
        // The declared size is only the archive's claim, so the bytes really unpacked are counted
        // against the same limit.
        total += zip_uint64_t(n);
        if (total > MaxDatabaseSize || out.write(buffer, n) != n) {
            Report("cannot write", out.errorString());
            return false;
        }
    }
    return out.commit();
}

bool CopyModificationTime(const QString& from, const QString& to)
{
    struct stat info;
    if (::stat(QFile::encodeName(from).constData(), &info) != 0)
        return false;
    // The array holds the access time first, then the modification time. UTIME_OMIT leaves the
    // access time as it is.
    const struct timespec times[2] = {{0, UTIME_OMIT}, info.st_mtim};
    return ::utimensat(AT_FDCWD, QFile::encodeName(to).constData(), times, 0) == 0;
}

// The index of the result column of that name, case ignored; -1 when there is none.
int ColumnIndex(sqlite3_stmt* statement, const char* name)
{
    const int count = sqlite3_column_count(statement);
    for (int i = 0; i < count; ++i)
        if (const char* column = sqlite3_column_name(statement, i);
            column && sqlite3_stricmp(column, name) == 0)
            return i;
    return -1;
}

} // namespace

TBeaconryDatabase::TBeaconryDatabase(const QString& path)
{
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                                   SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and it must still be closed.
        // m_db stays null, which is what IsConnected reports.
        sqlite3_close(db);
        return;
    }
    // The file comes from outside: no schema-borne functions, no writes through it.
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    m_db = db;
}

TBeaconryDatabase::~TBeaconryDatabase()
{
    // A statement exists only after Statement() has issued BEGIN, so it also tells that there is a
    // transaction to end. It must be finalized before the close, as sqlite3_close refuses a
    // connection with live statements.
    if (m_statement) {
        sqlite3_finalize(m_statement);
        sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_close(m_db);
}

sqlite3_stmt* TBeaconryDatabase::Statement() const
{
    if (m_prepared || !m_db)
        return m_statement;
    // Set before the attempt, so a failed prepare is remembered and later look-ups return at once
    // instead of trying again.
    m_prepared = true;
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(m_db, "SELECT * FROM domain_vulnerabilities WHERE domain = ?1", -1, &raw,
                           nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return nullptr;
    }
    m_statement = raw;
    // SELECT * leaves the column order to the file, so positions are found by name. Without
    // "action" no row can hit; without "action_timestamp" only the action 5 rows are lost.
    m_actionColumn = ColumnIndex(raw, "action");
    m_stampColumn = ColumnIndex(raw, "action_timestamp");
    // Deferred: it takes its read lock with the first step and keeps it for the other look-ups.
    sqlite3_exec(m_db, "BEGIN", nullptr, nullptr, nullptr);
    return m_statement;
}

TBeaconryRows TBeaconryDatabase::DomainRows(const QString& domain) const
{
    sqlite3_stmt* statement = Statement();
    if (!statement || m_actionColumn < 0)
        return {};
    // A statement that has been stepped must be reset before SQLite accepts a new binding.
    sqlite3_reset(statement);
    const QByteArray key = domain.toUtf8();
    if (sqlite3_bind_text(statement, 1, key.constData(), int(key.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        return {};
    TBeaconryRows rows;
    // Stops at the first result that is not a row, be it the end or an error, and the rows
    // gathered so far are returned.
    while (sqlite3_step(statement) == SQLITE_ROW) {
        const int action = sqlite3_column_int(statement, m_actionColumn);
        if (action == 9)
            rows.push_back({9, 0});
        else if (action == 5 && m_stampColumn >= 0)
            rows.push_back({5, sqlite3_column_int64(statement, m_stampColumn)});
    }
    // Ends this query, while the surrounding transaction goes on holding the read lock.
    sqlite3_reset(statement);
    return rows;
}

// The first row that qualifies decides, not the gravest. For the rows {5, 1000}, {9, 0} with a
// password from 500 and an item from 400 the answer is {5, 1000}. With a password from 1000 the
// strict comparison fails and the second row gives {9, 0}.
TBeaconryHit TBeaconryDatabase::HitOf(const TBeaconryRows& rows, qint64 passwordTime, qint64 created)
{
    for (const TBeaconryRow& row : rows) {
        if (row.Action == 9)
            return {9, 0};
        if (row.FixTime > passwordTime && row.FixTime > created)
            return {5, row.FixTime};
    }
    return {};
}

TBeaconryHit TBeaconryDatabase::LookupDomain(const QString& domain, qint64 passwordTime, qint64 created) const
{
    return HitOf(DomainRows(domain), passwordTime, created);
}

QString BeaconryZipPath()
{
    return QDir(FindProgramFolder()).filePath(QStringLiteral("vuln.beaconry"));
}

QString BeaconryFolder()
{
    const QString folder = QDir(GetMakerAppDataFolder(true)).filePath(QStringLiteral("beaconry"));
    QDir().mkpath(folder);
    return folder;
}

QString BeaconryDatabasePath()
{
    const QString path = QDir(BeaconryFolder()).filePath(QString::fromLatin1(DatabaseEntry));
    // The result is ignored on purpose of the path: after a failed refresh an older database may
    // still be there, and without one the connection simply does not open.
    RefreshBeaconryDatabase(BeaconryZipPath(), path);
    return path;
}

bool RefreshBeaconryDatabase(const QString& zipPath, const QString& databasePath)
{
    // The database carries the zip's modification time to the nanosecond once unpacked.
    const TFileStamp zip = GetFileStamp(zipPath);
    const TFileStamp database = GetFileStamp(databasePath);
    // Tests for equality, not for newer, so putting an older zip in place also leads to unpacking.
    if (zip.Exists && database.Exists && !database.IsFolder && database.ModifiedNs == zip.ModifiedNs)
        return true;
    const TZip archive = OpenZip(zipPath);
    if (!archive || !UnpackEntry(archive.get(), databasePath))
        return false;
    // Must follow the commit, since the renamed file carries its own time. A failure is only
    // reported: the content is current, but the next call sees differing times and unpacks again.
    if (!CopyModificationTime(zipPath, databasePath))
        Report("cannot set the file date of", databasePath);
    return true;
}

QByteArray BeaconryAlertUrl(const QString& domain)
{
    const QByteArray url = "https://" + ReadBuiltInSetting(BeaconryHostSetting).toUtf8() +
                           "/check?h=" + URLEncode(domain.toUtf8());
    // Cuts the end of the encoded domain. With a host of 21 characters the fixed parts take 8 + 21
    // + 9 = 38 bytes, leaving 217 for the domain.
    return url.left(255);
}

} // namespace lm
