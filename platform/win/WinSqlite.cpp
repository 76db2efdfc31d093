/*
 * Owns SQLite connections, statements and transactions, and turns their error codes into ESqlite
 * exceptions. The store opens its file on the first Run: under a lock file it checks the content,
 * runs the set-up callback, and on damage moves the file aside and tries once more. Damage met
 * later only drops the connection, so the next Run goes through that same opening. Connections are
 * opened without SQLite's own mutex, so threads sharing one must take turns, as the mutex in Run
 * makes them do.
 */
#include "platform/win/WinSqlite.h"

#include "platform/win/WinTypes.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lm {

namespace {

constexpr int kBusyTimeoutMs = 10000;

// An exclusive lock on a file, held for the owner's life.
class TLockFile
{
  public:
    explicit TLockFile(const QString& path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        if (m_fd.IsValid())
            ::flock(m_fd.Get(), LOCK_EX);
    }

  private:
    TFileDescriptor m_fd;
};

// The connection's message describes its latest call, so this must run before any other call on
// it.
[[noreturn]] void Fail(sqlite3* db, int code)
{
    throw ESqlite(code, db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(code)));
}

} // namespace

ESqlite::ESqlite(int code, const QString& message) : std::runtime_error(message.toStdString()), m_code(code)
{
}

bool ESqlite::IsCorruption() const
{
    // Extended codes keep the primary code in the low byte: 267 (SQLITE_CORRUPT_VTAB) & 0xFF gives
    // 11, SQLITE_CORRUPT.
    const int primary = m_code & 0xFF;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

TSqliteStatement::TSqliteStatement(sqlite3* db, const char* sql) : m_db(db)
{
    const int rc = sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr);
    if (rc != SQLITE_OK)
        Fail(db, rc);
}

TSqliteStatement::~TSqliteStatement()
{
    sqlite3_finalize(m_stmt);
}

TSqliteStatement& TSqliteStatement::Bind(int index, qint64 value)
{
    const int rc = sqlite3_bind_int64(m_stmt, index, value);
    if (rc != SQLITE_OK)
        Fail(m_db, rc);
    return *this;
}

TSqliteStatement& TSqliteStatement::Bind(int index, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    // SQLite copies the text here, since utf8 dies on return. A null QString is bound as empty
    // text, not NULL.
    const int rc = sqlite3_bind_text(m_stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK)
        Fail(m_db, rc);
    return *this;
}

TSqliteStatement& TSqliteStatement::BindBlob(int index, const QByteArray& bytes)
{
    // A zero-length blob is still a blob, never NULL.
    const int rc = sqlite3_bind_blob(m_stmt, index, bytes.isEmpty() ? "" : bytes.constData(),
                                     int(bytes.size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK)
        Fail(m_db, rc);
    return *this;
}

bool TSqliteStatement::Step()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    Fail(m_db, rc);
}

void TSqliteStatement::Reset()
{
    // A reset alone keeps the bindings; clearing them makes a parameter not bound again NULL
    // instead of its old value.
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
}

qint64 TSqliteStatement::Int(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

QString TSqliteStatement::Text(int column) const
{
    // The text call comes first because it may convert the value to UTF-8, and the byte count must
    // be of that form.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    return QString::fromUtf8(text, sqlite3_column_bytes(m_stmt, column));
}

QByteArray TSqliteStatement::Blob(int column) const
{
    // NULL and a zero-length blob both come out empty here; IsNull tells them apart.
    const void* data = sqlite3_column_blob(m_stmt, column);
    return QByteArray(static_cast<const char*>(data), sqlite3_column_bytes(m_stmt, column));
}

bool TSqliteStatement::IsNull(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

TSqliteDb::TSqliteDb(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    const int rc = sqlite3_open_v2(native.constData(), &m_db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // The message is copied out before the close frees it. SQLite can hand back a connection
        // even when opening fails, and the destructor does not run after a throwing constructor.
        const ESqlite error(rc, m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString());
        sqlite3_close(m_db);
        m_db = nullptr;
        throw error;
    }
    ::chmod(native.constData(), 0600);
    sqlite3_extended_result_codes(m_db, 1);
}

TSqliteDb::~TSqliteDb()
{
    // SQLite refuses to close while a statement is unfinalized, so statements must be destroyed
    // before their connection.
    sqlite3_close(m_db);
}

void TSqliteDb::Exec(const char* sql)
{
    char* message = nullptr;
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        const QString text = QString::fromUtf8(message ? message : sqlite3_errmsg(m_db));
        sqlite3_free(message);
        throw ESqlite(rc, text);
    }
}

QString TSqliteDb::QueryText(const char* sql)
{
    TSqliteStatement statement(m_db, sql);
    return statement.Step() ? statement.Text(0) : QString();
}

qint64 TSqliteDb::LastInsertId() const
{
    return sqlite3_last_insert_rowid(m_db);
}

int TSqliteDb::Changes() const
{
    return sqlite3_changes(m_db);
}

TSqliteTransaction::TSqliteTransaction(TSqliteDb& db) : m_db(db)
{
    // Takes the write lock at once, so a transaction that reads first cannot be refused the lock
    // at its first write.
    m_db.Exec("BEGIN IMMEDIATE");
}

TSqliteTransaction::~TSqliteTransaction()
{
    if (!m_done)
        sqlite3_exec(m_db.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void TSqliteTransaction::Commit()
{
    m_db.Exec("COMMIT");
    // Reached only when COMMIT succeeded; after a failed one the destructor still rolls back.
    m_done = true;
}

TSqliteStore::TSqliteStore(QString path, TSetUp setUp, TReport report)
    : m_path(std::move(path)), m_setUp(setUp), m_report(report)
{
}

TSqliteStore::~TSqliteStore() = default;

void TSqliteStore::Open()
{
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!QDir().mkpath(folder))
        throw ESqlite(SQLITE_CANTOPEN, QStringLiteral("Cannot create the folder %1").arg(folder));
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    // Held until the new store is set up, so a program waiting here finds that one and does not
    // move it too.
    TLockFile lock(m_path + QStringLiteral(".lock"));
    try {
        m_db = OpenChecked();
    } catch (const ESqlite& error) {
        if (!error.IsCorruption())
            throw;
        m_db.reset();
        const QString moved = MoveAside();
        m_report(
            QStringLiteral("The store %1 was damaged (%2); it was moved to %3 and a new store was started.")
                .arg(m_path, QString::fromUtf8(error.what()), moved));
        m_db = OpenChecked();
    }
}

std::unique_ptr<TSqliteDb> TSqliteStore::OpenChecked()
{
    auto db = std::make_unique<TSqliteDb>(m_path);
    sqlite3_busy_timeout(db->Handle(), kBusyTimeoutMs);
    // A sound file yields the single row "ok"; otherwise the first problem found becomes the error
    // message.
    const QString check = db->QueryText("PRAGMA quick_check");
    if (check != QLatin1String("ok"))
        throw ESqlite(SQLITE_CORRUPT, check);
    // Runs at every opening, so the callback must accept a store that is already set up.
    m_setUp(*db);
    return db;
}

QString TSqliteStore::MoveAside()
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    QString target = m_path + QStringLiteral(".corrupt-") + stamp;
    for (int n = 1; QFile::exists(target); ++n)
        target = m_path + QStringLiteral(".corrupt-%1-%2").arg(stamp).arg(n);
    QFile::rename(m_path, target);
    // A log left behind would sit beside the new store under its name; moved with matching
    // suffixes, it stays with the damaged file.
    for (const char* suffix : {"-wal", "-shm"}) {
        const QString side = m_path + QLatin1String(suffix);
        if (QFile::exists(side))
            QFile::rename(side, target + QLatin1String(suffix));
    }
    return target;
}

void TSqliteStore::Forget(const ESqlite& error)
{
    // Run calls this with its mutex held, after f has unwound and its local statements are
    // finalized.
    m_db.reset();
    m_report(QStringLiteral("The store %1 is damaged: %2").arg(m_path, QString::fromUtf8(error.what())));
}

} // namespace lm
