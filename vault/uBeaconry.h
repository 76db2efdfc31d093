// The Beaconry breach database: the zip shipped beside the program, unpacked into the maker's
// data folder when it changed, and the read-only look-up of one domain in it.
#pragma once

#include "foundation/uConstants.h"

#include <QByteArray>
#include <QString>

#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace lm {

// Action 9: vulnerable now; 5: was vulnerable and has been fixed at FixTime.
struct TBeaconryHit
{
    int Action = 0;     // 0 for no hit
    qint64 FixTime = 0; // Unix seconds, 0 for none
};

// The host of the breach service's check page.
inline constexpr TBuiltInStringSetting BeaconryHostSetting{"BeaconryHost", "beaconry.tervalon.com"};

// A row of a domain that can hit: action 9, or 5 with its fix time.
struct TBeaconryRow
{
    int Action = 0;
    qint64 FixTime = 0;
};
using TBeaconryRows = std::vector<TBeaconryRow>;

// One read-only connection; the file is untrusted input, so only bound parameters reach it.
// Its look-ups share one prepared statement and one read transaction, which ends when the
// connection closes.
class TBeaconryDatabase
{
  public:
    explicit TBeaconryDatabase(const QString& path);
    ~TBeaconryDatabase();
    TBeaconryDatabase(const TBeaconryDatabase&) = delete;
    TBeaconryDatabase& operator=(const TBeaconryDatabase&) = delete;

    bool IsConnected() const { return m_db != nullptr; }
    // The first row of the domain that is vulnerable now, or that was fixed after both the
    // password and the item were made; no hit without the table or its "action" column.
    TBeaconryHit LookupDomain(const QString& domain, qint64 passwordTime, qint64 created) const;
    // The rows of the domain that can hit, in the database's order; none without the table or
    // its "action" column.
    TBeaconryRows DomainRows(const QString& domain) const;
    // What LookupDomain answers for those rows.
    static TBeaconryHit HitOf(const TBeaconryRows& rows, qint64 passwordTime, qint64 created);

  private:
    // Prepared on first use; nullptr when the query cannot be prepared.
    sqlite3_stmt* Statement() const;

    sqlite3* m_db = nullptr;
    mutable sqlite3_stmt* m_statement = nullptr;
    mutable bool m_prepared = false;
    mutable int m_actionColumn = -1;
    mutable int m_stampColumn = -1;
};

// "vuln.beaconry" in the program's folder.
QString BeaconryZipPath();
// "beaconry" in the maker's data folder, created when missing.
QString BeaconryFolder();
// "vuln.sqlite" in BeaconryFolder, refreshed from the zip first.
QString BeaconryDatabasePath();
// Unpacks the zip's "vuln.sqlite" (that entry alone) into `databasePath` unless the file
// already carries the zip's modification time (to the nanosecond), which it takes on. A
// missing or broken zip leaves the old database. True when the database is current.
bool RefreshBeaconryDatabase(const QString& zipPath, const QString& databasePath);
// The check page of the domain that hit, at most 255 characters.
QByteArray BeaconryAlertUrl(const QString& domain);

} // namespace lm
