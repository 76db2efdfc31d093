#include "platform/win/WinAtoms.h"

#include "platform/win/WinRuntimeDir.h"
#include "platform/win/WinSqlite.h"

#include <QStringDecoder>

#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace lm {

namespace {

constexpr qint64 kFirstAtom = MAXINTATOM;
constexpr qint64 kLastAtom = 0xFFFF;

void SetUpAtomTable(TSqliteDb& db)
{
    // Names can be secrets in transit (sealed texts): deleted rows are overwritten.
    db.Exec("PRAGMA secure_delete=ON");
    // Atoms live for the session only, so a commit need not reach the disk; with the write-ahead
    // log only checkpoints sync, and the table stays whole when a program or the machine dies.
    db.Exec("PRAGMA journal_mode=WAL");
    db.Exec("PRAGMA synchronous=NORMAL");
    db.Exec(
        "CREATE TABLE IF NOT EXISTS atoms ("
        " atom INTEGER PRIMARY KEY,"
        " name BLOB NOT NULL,"
        " fold BLOB NOT NULL UNIQUE,"
        " refs INTEGER NOT NULL);"
        "CREATE TABLE IF NOT EXISTS next_atom (id INTEGER PRIMARY KEY CHECK (id = 1), atom INTEGER NOT NULL);"
        "INSERT OR IGNORE INTO next_atom VALUES (1, 49152);");
}

// The log keeps every page a name was written in until a checkpoint; the names may be sealed
// secrets (the master password of an unlock), so the log is folded into the table, where
// secure_delete has zeroed the row, and cut to nothing.
void ForgetDroppedNames(TSqliteDb& db)
{
    db.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

void ReportAtomTableProblem(const QString& message)
{
    qWarning("%s", qPrintable(message));
}

TSqliteStore* AtomTable()
{
    static std::mutex mutex;
    static std::map<QString, std::unique_ptr<TSqliteStore>> tables;
    const QString folder = PrivateRuntimeFolder();
    if (folder.isEmpty())
        return nullptr;
    const QString path = folder + QStringLiteral("/atoms.db");
    std::lock_guard lock(mutex);
    auto& table = tables[path];
    if (!table)
        table = std::make_unique<TSqliteStore>(path, &SetUpAtomTable, &ReportAtomTableProblem);
    return table.get();
}

// The key two names share when they differ only in letter case. Names that are not UTF-8
// fold their ASCII letters only; such a key is never valid UTF-8, so it meets no text's key.
QByteArray FoldName(QByteArrayView name)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(name);
    if (!decoder.hasError())
        return text.toUpper().toUtf8();
    return name.toByteArray().toUpper();
}

std::optional<qint64> FindAtom(TSqliteDb& db, const QByteArray& fold)
{
    auto find = db.Prepare("SELECT atom FROM atoms WHERE fold = ?");
    find.BindBlob(1, fold);
    if (!find.Step())
        return std::nullopt;
    return find.Int(0);
}

// The next free number, going round the range so a freed number is not reused at once.
std::optional<qint64> AllocateAtom(TSqliteDb& db)
{
    auto next = db.Prepare("SELECT atom FROM next_atom WHERE id = 1");
    qint64 candidate = next.Step() ? next.Int(0) : kFirstAtom;
    auto used = db.Prepare("SELECT 1 FROM atoms WHERE atom = ?");
    for (qint64 tried = 0; tried <= kLastAtom - kFirstAtom; ++tried) {
        if (candidate < kFirstAtom || candidate > kLastAtom)
            candidate = kFirstAtom;
        used.Reset();
        used.Bind(1, candidate);
        if (!used.Step()) {
            auto store = db.Prepare("UPDATE next_atom SET atom = ? WHERE id = 1");
            store.Bind(1, candidate + 1).Step();
            return candidate;
        }
        ++candidate;
    }
    return std::nullopt;
}

ATOM AddAtom(QByteArrayView name)
{
    TSqliteStore* table = AtomTable();
    if (!table)
        return 0;
    const QByteArray fold = FoldName(name);
    try {
        return table->Run([&](TSqliteDb& db) -> ATOM {
            TSqliteTransaction transaction(db);
            if (const auto atom = FindAtom(db, fold)) {
                auto count = db.Prepare("UPDATE atoms SET refs = refs + 1 WHERE atom = ?");
                count.Bind(1, *atom).Step();
                transaction.Commit();
                return ATOM(*atom);
            }
            const auto atom = AllocateAtom(db);
            if (!atom) {
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return 0;
            }
            auto insert = db.Prepare("INSERT INTO atoms(atom, name, fold, refs) VALUES (?, ?, ?, 1)");
            insert.Bind(1, *atom).BindBlob(2, name.toByteArray()).BindBlob(3, fold).Step();
            transaction.Commit();
            return ATOM(*atom);
        });
    } catch (const ESqlite&) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
}

ATOM FindAtomByName(QByteArrayView name)
{
    TSqliteStore* table = AtomTable();
    if (!table || name.isEmpty())
        return 0;
    try {
        return table->Run([&](TSqliteDb& db) -> ATOM {
            const auto atom = FindAtom(db, FoldName(name));
            if (!atom)
                SetLastError(ERROR_FILE_NOT_FOUND);
            return atom ? ATOM(*atom) : 0;
        });
    } catch (const ESqlite&) {
        return 0;
    }
}

std::optional<QByteArray> AtomName(ATOM atom)
{
    TSqliteStore* table = AtomTable();
    if (!table || atom < MAXINTATOM)
        return std::nullopt;
    try {
        return table->Run([&](TSqliteDb& db) -> std::optional<QByteArray> {
            auto select = db.Prepare("SELECT name FROM atoms WHERE atom = ?");
            select.Bind(1, atom);
            if (!select.Step())
                return std::nullopt;
            return select.Blob(0);
        });
    } catch (const ESqlite&) {
        return std::nullopt;
    }
}

bool ValidName(qsizetype length)
{
    if (length <= 0 || length > kMaxAtomNameLength) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

} // namespace

ATOM GlobalAddAtom(const QString& name)
{
    return ValidName(name.size()) ? AddAtom(name.toUtf8()) : 0;
}

ATOM GlobalAddAtomA(QByteArrayView name)
{
    return ValidName(name.size()) ? AddAtom(name) : 0;
}

ATOM GlobalFindAtom(const QString& name)
{
    return FindAtomByName(name.toUtf8());
}

ATOM GlobalFindAtomA(QByteArrayView name)
{
    return FindAtomByName(name);
}

ATOM GlobalDeleteAtom(ATOM atom)
{
    TSqliteStore* table = AtomTable();
    if (!table || atom < MAXINTATOM) {
        SetLastError(ERROR_INVALID_HANDLE);
        return atom;
    }
    try {
        const bool deleted = table->Run([&](TSqliteDb& db) {
            TSqliteTransaction transaction(db);
            auto count = db.Prepare("UPDATE atoms SET refs = refs - 1 WHERE atom = ?");
            count.Bind(1, atom).Step();
            if (db.Changes() == 0)
                return false;
            auto drop = db.Prepare("DELETE FROM atoms WHERE atom = ? AND refs <= 0");
            drop.Bind(1, atom).Step();
            const bool dropped = db.Changes() > 0;
            transaction.Commit();
            if (dropped)
                ForgetDroppedNames(db);
            return true;
        });
        if (!deleted) {
            SetLastError(ERROR_INVALID_HANDLE);
            return atom;
        }
        return 0;
    } catch (const ESqlite&) {
        SetLastError(ERROR_ACCESS_DENIED);
        return atom;
    }
}

QString GlobalGetAtomName(ATOM atom, int bufferSize)
{
    const auto name = AtomName(atom);
    if (!name || bufferSize <= 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return {};
    }
    return QString::fromUtf8(*name).left(bufferSize - 1);
}

QByteArray GlobalGetAtomNameA(ATOM atom, int bufferSize)
{
    const auto name = AtomName(atom);
    if (!name || bufferSize <= 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return {};
    }
    return name->left(bufferSize - 1);
}

} // namespace lm
