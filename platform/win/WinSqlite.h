// A thin owner of one SQLite connection and its statements, for the stores of this folder
// (registry hives, the atom table). Failures throw ESqlite; callers turn them into status
// results at their own edge. Statements take bound parameters only.
#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <mutex>
#include <stdexcept>

struct sqlite3;
struct sqlite3_stmt;

namespace lm {

class ESqlite : public std::runtime_error
{
  public:
    ESqlite(int code, const QString& message);
    int Code() const { return m_code; }
    // The file is not a database or its content is damaged.
    bool IsCorruption() const;

  private:
    int m_code;
};

class TSqliteStatement
{
  public:
    TSqliteStatement(sqlite3* db, const char* sql);
    ~TSqliteStatement();
    TSqliteStatement(const TSqliteStatement&) = delete;
    TSqliteStatement& operator=(const TSqliteStatement&) = delete;

    TSqliteStatement& Bind(int index, qint64 value);
    TSqliteStatement& Bind(int index, const QString& text);
    TSqliteStatement& BindBlob(int index, const QByteArray& bytes);
    // Steps once: true while a row is ready.
    bool Step();
    void Reset();

    qint64 Int(int column) const;
    QString Text(int column) const;
    QByteArray Blob(int column) const;
    bool IsNull(int column) const;

  private:
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

class TSqliteDb
{
  public:
    // Opens (creating when missing) the file; the file is made mode 0600.
    explicit TSqliteDb(const QString& path);
    ~TSqliteDb();
    TSqliteDb(const TSqliteDb&) = delete;
    TSqliteDb& operator=(const TSqliteDb&) = delete;

    void Exec(const char* sql);
    // The first column of the first row of a query without parameters, as text.
    QString QueryText(const char* sql);
    TSqliteStatement Prepare(const char* sql) { return TSqliteStatement(m_db, sql); }
    qint64 LastInsertId() const;
    // Rows changed by the last statement.
    int Changes() const;
    sqlite3* Handle() const { return m_db; }

  private:
    sqlite3* m_db = nullptr;
};

// BEGIN IMMEDIATE on creation; rolls back unless committed.
class TSqliteTransaction
{
  public:
    explicit TSqliteTransaction(TSqliteDb& db);
    ~TSqliteTransaction();
    TSqliteTransaction(const TSqliteTransaction&) = delete;
    TSqliteTransaction& operator=(const TSqliteTransaction&) = delete;
    void Commit();

  private:
    TSqliteDb& m_db;
    bool m_done = false;
};

// One store file shared by every program of the user, and this process's connection to it.
// Opening checks the file; a damaged file is reported, moved aside with its write-ahead
// log (never emptied in place) and a new store is started. A damage found later is reported
// and the next use opens afresh. Two programs never move the same file: opening runs under
// an exclusive lock on a file beside the store.
class TSqliteStore
{
  public:
    using TSetUp = void (*)(TSqliteDb& db);
    using TReport = void (*)(const QString& message);
    TSqliteStore(QString path, TSetUp setUp, TReport report);
    ~TSqliteStore();
    TSqliteStore(const TSqliteStore&) = delete;
    TSqliteStore& operator=(const TSqliteStore&) = delete;

    // Runs f(db) under the store's lock; failures come out as ESqlite.
    template <typename F> auto Run(F&& f)
    {
        std::lock_guard lock(m_mutex);
        if (!m_db)
            Open();
        try {
            return f(*m_db);
        } catch (const ESqlite& error) {
            if (error.IsCorruption())
                Forget(error);
            throw;
        }
    }

    const QString& Path() const { return m_path; }

  private:
    void Open();
    std::unique_ptr<TSqliteDb> OpenChecked();
    QString MoveAside();
    void Forget(const ESqlite& error);

    QString m_path;
    TSetUp m_setUp;
    TReport m_report;
    std::mutex m_mutex;
    std::unique_ptr<TSqliteDb> m_db;
};

} // namespace lm
