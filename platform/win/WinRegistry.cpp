/*
 * Keeps a Windows-style registry in SQLite files, one for each of the two supported roots, with a
 * table of keys and a table of values. Opening a key resolves it to a path from the hive's root
 * and keeps that in m_path; reads and writes then look the path up again in the store that HiveFor
 * shares across the process. Lookups use upper-cased names, while the spelling first written is
 * kept for listing. A write needs a key opened for writing and throws ERegistryException on
 * failure; most other calls report a store error as false or an empty result.
 */
#include "platform/win/WinRegistry.h"

#include "platform/win/WinSqlite.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace lm {

namespace {

// The limit holds for one part between backslashes, not for the whole path.
constexpr int kMaxKeyNameLength = 255;
// The row that SetUpHive inserts with an empty path. It is the parent of the top-level keys, so
// the two must name the same id.
constexpr qint64 kRootKeyId = 1;

std::mutex g_handlerMutex;
std::function<void(const QString&)> g_problemHandler;

// The handler is copied under the lock and called after it is released, so a handler may itself
// call SetRegistryProblemHandler without a deadlock.
void ReportProblem(const QString& message)
{
    std::function<void(const QString&)> handler;
    {
        std::lock_guard lock(g_handlerMutex);
        handler = g_problemHandler;
    }
    if (handler)
        handler(message);
    else
        qWarning("%s", qPrintable(message));
}

// Upper case is the form in which names are compared. Stored paths and value names were folded the
// same way, so a change here would leave existing rows unfindable.
QString Fold(const QString& name)
{
    return name.toUpper();
}

QStringList SplitKey(const QString& path)
{
    return path.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
}

QString FoldPath(const QString& path)
{
    QStringList parts = SplitKey(path);
    for (QString& part : parts)
        part = Fold(part);
    return parts.join(QLatin1Char('\\'));
}

void SetUpHive(TSqliteDb& db)
{
    db.Exec("PRAGMA journal_mode=WAL");
    db.Exec("PRAGMA synchronous=NORMAL");
    // SQLite leaves foreign keys off unless a connection turns them on. Without this, deleting a
    // key would leave its subkeys and values behind.
    db.Exec("PRAGMA foreign_keys=ON");
    // The statements can run again on an existing file without changing it. UNIQUE(path) and
    // UNIQUE(key, fold) are what the ON CONFLICT clauses of CreateKeyPath and WriteValue rely on,
    // so they cannot be dropped alone.
    db.Exec("CREATE TABLE IF NOT EXISTS keys ("
            " id INTEGER PRIMARY KEY,"
            " parent INTEGER REFERENCES keys(id) ON DELETE CASCADE,"
            " name TEXT NOT NULL,"
            " path TEXT NOT NULL UNIQUE);"
            "CREATE INDEX IF NOT EXISTS keys_parent ON keys(parent);"
            "CREATE TABLE IF NOT EXISTS vals ("
            " id INTEGER PRIMARY KEY,"
            " key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,"
            " name TEXT NOT NULL,"
            " fold TEXT NOT NULL,"
            " type INTEGER NOT NULL,"
            " data BLOB NOT NULL,"
            " UNIQUE(key, fold));"
            "INSERT OR IGNORE INTO keys(id, parent, name, path) VALUES (1, NULL, '', '');");
}

using THive = TSqliteStore;

// A relative $XDG_CONFIG_HOME is ignored in favour of ~/.config. The variable is read anew on each
// call, so a change to it takes effect at the next lookup of a hive.
QString ConfigHome()
{
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return QDir::cleanPath(xdg);
    return QDir::homePath() + QStringLiteral("/.config");
}

// The process's hives, by file path (tests point $XDG_CONFIG_HOME elsewhere).
THive* HiveFor(HKEY root)
{
    static std::mutex mutex;
    static std::map<QString, std::unique_ptr<THive>> hives;
    const QString path = RegistryHivePath(root);
    if (path.isEmpty())
        return nullptr;
    // The lock covers the map, not the use of the store. The pointer stays valid after it is
    // released, since entries are not removed and unique_ptr keeps the store at one address while
    // the map grows.
    std::lock_guard lock(mutex);
    auto& hive = hives[path];
    if (!hive)
        hive = std::make_unique<THive>(path, &SetUpHive, &ReportProblem);
    return hive.get();
}

std::optional<qint64> FindKeyId(TSqliteDb& db, const QString& path)
{
    auto statement = db.Prepare("SELECT id FROM keys WHERE path = ?");
    statement.Bind(1, FoldPath(path));
    if (!statement.Step())
        return std::nullopt;
    return statement.Int(0);
}

// Walks down from the root and creates what is missing. For Software\Acme it makes or finds
// SOFTWARE under id 1, then SOFTWARE\ACME under the id just found, which it returns. Existing keys
// keep their spelling. Both callers wrap it in a transaction, so that a path is added as a whole.
qint64 CreateKeyPath(TSqliteDb& db, const QString& path)
{
    qint64 parent = kRootKeyId;
    QString folded;
    for (const QString& part : SplitKey(path)) {
        if (!folded.isEmpty())
            folded += QLatin1Char('\\');
        folded += Fold(part);
        auto insert = db.Prepare("INSERT INTO keys(parent, name, path) VALUES (?, ?, ?) "
                                 "ON CONFLICT(path) DO NOTHING");
        insert.Bind(1, parent).Bind(2, part).Bind(3, folded);
        insert.Step();
        // The id is read back by path because the insert does nothing when the key already exists,
        // and then there is no new row id to use.
        auto select = db.Prepare("SELECT id FROM keys WHERE path = ?");
        select.Bind(1, folded);
        if (!select.Step())
            throw ESqlite(1, QStringLiteral("key vanished"));
        parent = select.Int(0);
    }
    return parent;
}

bool ValidKeyPath(const QString& path)
{
    for (const QString& part : SplitKey(path))
        if (part.size() > kMaxKeyNameLength)
            return false;
    return true;
}

QString JoinKey(const QString& base, const QString& sub)
{
    if (base.isEmpty())
        return sub;
    if (sub.isEmpty())
        return base;
    return base + QLatin1Char('\\') + sub;
}

// Copies the bits of the double and stores them lowest byte first, whatever the machine's order;
// ReadFloat undoes both steps.
QByteArray DoubleBytes(double value)
{
    QByteArray bytes(8, '\0');
    quint64 bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    qToLittleEndian(bits, bytes.data());
    return bytes;
}

// Strings lie in the store as UTF-8 without a closing zero, while Windows counts UTF-16 units with
// one: "abc" gives (3 + 1) * 2 = 8. Other types give their stored size.
int WindowsDataSize(const TRegValue& value)
{
    if (value.Type == REG_SZ || value.Type == REG_EXPAND_SZ)
        return int((QString::fromUtf8(value.Data).size() + 1) * 2);
    return int(value.Data.size());
}

bool IsString(const TRegValue& v)
{
    return v.Type == REG_SZ || v.Type == REG_EXPAND_SZ;
}
// The size check matters as much as the type: ReadInteger reads four bytes from the data without
// looking at its length. IsEightBytes does the same for ReadFloat.
bool IsInteger(const TRegValue& v)
{
    return v.Type == REG_DWORD && v.Data.size() == 4;
}
bool IsEightBytes(const TRegValue& v)
{
    return v.Type == REG_BINARY && v.Data.size() == 8;
}
// Types numbered above REG_QWORD are handed out as raw bytes; strings, REG_DWORD and REG_QWORD are
// refused.
bool IsBinary(const TRegValue& v)
{
    return v.Type == REG_BINARY || v.Type == REG_NONE || v.Type > REG_QWORD;
}

} // namespace

ERegistryException::ERegistryException(const QString& message) : std::runtime_error(message.toStdString()) {}

// An empty path marks a root without a store. HiveFor turns it into a null pointer, which its
// callers must check.
QString RegistryHivePath(HKEY root)
{
    const char* file = nullptr;
    if (root == HKEY_CURRENT_USER)
        file = "HKEY_CURRENT_USER.db";
    else if (root == HKEY_LOCAL_MACHINE)
        file = "HKEY_LOCAL_MACHINE.db";
    else
        return {};
    return ConfigHome() + QStringLiteral("/Tervalon/") + QLatin1String(file);
}

void SetRegistryProblemHandler(std::function<void(const QString& message)> handler)
{
    std::lock_guard lock(g_handlerMutex);
    g_problemHandler = std::move(handler);
}

TRegistry::TRegistry(HKEY root) : m_root(root) {}

TRegistry::~TRegistry() = default;

// The open key is closed first because m_path belongs to the old hive and would otherwise be
// looked up in the new one.
void TRegistry::SetRootKey(HKEY root)
{
    CloseKey();
    m_root = root;
}

// An empty m_path names the hive's root key. The reading methods do not look at m_open, so after
// this they read from that root.
void TRegistry::CloseKey()
{
    m_path.clear();
    m_open = false;
    m_readOnly = false;
}

// A leading backslash starts at the hive's root, otherwise the key is taken below the open one.
// With Software open, Acme gives Software\Acme, \Acme gives Acme, and an empty key gives Software
// itself. Nothing comes back when a part is too long.
std::optional<QString> TRegistry::Resolve(const QString& key) const
{
    const bool absolute = key.startsWith(QLatin1Char('\\'));
    const QString path = SplitKey(absolute ? key : JoinKey(m_path, key)).join(QLatin1Char('\\'));
    if (!ValidKeyPath(path))
        return std::nullopt;
    return path;
}

// The object's state changes after the store has answered, so a failed open leaves the key opened
// before it in place, and the last error tells the reason.
bool TRegistry::Open(const QString& key, bool canCreate, bool readOnly)
{
    THive* hive = HiveFor(m_root);
    const auto path = Resolve(key);
    if (!hive || !path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    try {
        const bool exists = hive->Run([&](TSqliteDb& db) {
            // Looking first spares an existing key the write transaction, even when creation is
            // allowed.
            if (FindKeyId(db, *path))
                return true;
            if (canCreate) {
                TSqliteTransaction transaction(db);
                CreateKeyPath(db, *path);
                transaction.Commit();
                return true;
            }
            return false;
        });
        if (!exists) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return false;
        }
    } catch (const ESqlite&) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    m_path = *path;
    m_open = true;
    m_readOnly = readOnly;
    return true;
}

bool TRegistry::OpenKey(const QString& key, bool canCreate)
{
    return Open(key, canCreate, false);
}

bool TRegistry::OpenKeyReadOnly(const QString& key)
{
    return Open(key, false, true);
}

bool TRegistry::CreateKey(const QString& key)
{
    THive* hive = HiveFor(m_root);
    const auto path = Resolve(key);
    // An empty path is the root, which SetUpHive has already made.
    if (!hive || !path || path->isEmpty())
        return false;
    try {
        hive->Run([&](TSqliteDb& db) {
            TSqliteTransaction transaction(db);
            CreateKeyPath(db, *path);
            transaction.Commit();
            return true;
        });
        return true;
    } catch (const ESqlite&) {
        return false;
    }
}

// Deleting the one row is enough: the foreign keys take its subkeys at any depth and their values
// with it. The root is refused, since the other keys hang from it.
bool TRegistry::DeleteKey(const QString& key)
{
    THive* hive = HiveFor(m_root);
    const auto path = Resolve(key);
    if (!hive || !path || path->isEmpty())
        return false;
    try {
        return hive->Run([&](TSqliteDb& db) {
            TSqliteTransaction transaction(db);
            const auto id = FindKeyId(db, *path);
            if (!id)
                return false;
            auto remove = db.Prepare("DELETE FROM keys WHERE id = ?");
            remove.Bind(1, *id).Step();
            transaction.Commit();
            return true;
        });
    } catch (const ESqlite&) {
        return false;
    }
}

bool TRegistry::KeyExists(const QString& key)
{
    THive* hive = HiveFor(m_root);
    const auto path = Resolve(key);
    if (!hive || !path)
        return false;
    try {
        return hive->Run([&](TSqliteDb& db) { return FindKeyId(db, *path).has_value(); });
    } catch (const ESqlite&) {
        return false;
    }
}

// Also false when the store cannot be read, because the list of names is then empty.
bool TRegistry::HasSubKeys()
{
    return !GetKeyNames().isEmpty();
}

namespace {

// The names one query lists for a key's folded path; empty when the store cannot be read.
QStringList ListNames(HKEY root, const QString& path, const char* sql)
{
    THive* hive = HiveFor(root);
    if (!hive)
        return {};
    try {
        return hive->Run([&](TSqliteDb& db) {
            QStringList names;
            auto statement = db.Prepare(sql);
            statement.Bind(1, FoldPath(path));
            while (statement.Step())
                names << statement.Text(0);
            return names;
        });
    } catch (const ESqlite&) {
        return {};
    }
}

} // namespace

// Lists direct children alone, sorted by folded path, so case does not affect the order.
QStringList TRegistry::GetKeyNames()
{
    return ListNames(m_root, m_path,
                     "SELECT k.name FROM keys k JOIN keys p ON k.parent = p.id "
                     "WHERE p.path = ? ORDER BY k.path");
}

// Values come in the order they were first written. Overwriting one keeps its row and so its
// place.
QStringList TRegistry::GetValueNames()
{
    return ListNames(m_root, m_path,
                     "SELECT v.name FROM vals v JOIN keys k ON v.key = k.id "
                     "WHERE k.path = ? ORDER BY v.id");
}

// Nothing comes back alike for a missing key, a missing value and a store that cannot be read, so
// callers cannot tell these apart.
std::optional<TRegValue> TRegistry::ReadValue(const QString& name)
{
    THive* hive = HiveFor(m_root);
    if (!hive)
        return std::nullopt;
    try {
        return hive->Run([&](TSqliteDb& db) -> std::optional<TRegValue> {
            auto statement = db.Prepare("SELECT v.type, v.data FROM vals v JOIN keys k ON v.key = k.id "
                                        "WHERE k.path = ? AND v.fold = ?");
            statement.Bind(1, FoldPath(m_path)).Bind(2, Fold(name));
            if (!statement.Step())
                return std::nullopt;
            return TRegValue{DWORD(statement.Int(0)), statement.Blob(1)};
        });
    } catch (const ESqlite&) {
        return std::nullopt;
    }
}

bool TRegistry::ValueExists(const QString& name)
{
    return ReadValue(name).has_value();
}

bool TRegistry::GetDataInfo(const QString& name, TRegDataInfo& info)
{
    const auto value = ReadValue(name);
    if (!value) {
        info = {};
        return false;
    }
    info = {value->Type, WindowsDataSize(*value)};
    return true;
}

// -1 stands for a missing value, because 0 is a valid size for empty binary data.
int TRegistry::GetDataSize(const QString& name)
{
    TRegDataInfo info;
    return GetDataInfo(name, info) ? info.DataSize : -1;
}

bool TRegistry::DeleteValue(const QString& name)
{
    THive* hive = HiveFor(m_root);
    if (!hive || m_readOnly)
        return false;
    try {
        return hive->Run([&](TSqliteDb& db) {
            auto statement = db.Prepare("DELETE FROM vals WHERE fold = ? AND key = "
                                        "(SELECT id FROM keys WHERE path = ?)");
            statement.Bind(1, Fold(name)).Bind(2, FoldPath(m_path));
            statement.Step();
            // The statement succeeds even when it matches nothing, so the count of changed rows
            // tells whether the value was there.
            return db.Changes() > 0;
        });
    } catch (const ESqlite&) {
        return false;
    }
}

// A missing value throws just like one of the wrong type, so callers with optional values should
// ask ValueExists first. `accept` also vouches for the length that the caller will read.
TRegValue TRegistry::ReadTyped(const QString& name, bool (*accept)(const TRegValue&))
{
    const auto value = ReadValue(name);
    if (!value || !accept(*value))
        throw ERegistryException(QStringLiteral("Invalid data type for '%1'").arg(name));
    return *value;
}

// Unlike the other typed readers, this gives an empty string for a missing value and throws for a
// wrong type alone.
QString TRegistry::ReadString(const QString& name)
{
    const auto value = ReadValue(name);
    if (!value)
        return {};
    if (!IsString(*value))
        throw ERegistryException(QStringLiteral("Invalid data type for '%1'").arg(name));
    return QString::fromUtf8(value->Data);
}

qint32 TRegistry::ReadInteger(const QString& name)
{
    // The value returned by ReadTyped lives until the end of this statement, so the pointer into
    // its data is good for the read but must not be kept.
    return qFromLittleEndian<qint32>(ReadTyped(name, IsInteger).Data.constData());
}

bool TRegistry::ReadBool(const QString& name)
{
    return ReadInteger(name) != 0;
}

double TRegistry::ReadFloat(const QString& name)
{
    const quint64 bits = qFromLittleEndian<quint64>(ReadTyped(name, IsEightBytes).Data.constData());
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

double TRegistry::ReadDateTime(const QString& name)
{
    return ReadFloat(name);
}

QByteArray TRegistry::ReadBinaryData(const QString& name)
{
    return ReadTyped(name, IsBinary).Data;
}

void TRegistry::RequireWritable(const QString& name) const
{
    if (!m_open || m_readOnly)
        throw ERegistryException(QStringLiteral("Failed to set data for '%1'").arg(name));
}

void TRegistry::WriteValue(const QString& name, const TRegValue& value)
{
    RequireWritable(name);
    THive* hive = HiveFor(m_root);
    if (!hive)
        throw ERegistryException(QStringLiteral("Failed to set data for '%1'").arg(name));
    try {
        hive->Run([&](TSqliteDb& db) {
            TSqliteTransaction transaction(db);
            // The key is looked up again at each write, since it may have been deleted after it
            // was opened. The write then fails instead of creating the key anew.
            const auto key = FindKeyId(db, m_path);
            if (!key)
                throw ESqlite(1, QStringLiteral("the key was deleted"));
            // One statement both adds and replaces. On a conflict it sets type and data but not
            // name, so writing "PATH" over "Path" keeps the spelling "Path".
            auto statement =
                db.Prepare("INSERT INTO vals(key, name, fold, type, data) VALUES (?, ?, ?, ?, ?) "
                           "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, "
                           "data = excluded.data");
            statement.Bind(1, *key).Bind(2, name).Bind(3, Fold(name)).Bind(4, qint64(value.Type));
            statement.BindBlob(5, value.Data).Step();
            transaction.Commit();
            return true;
        });
    } catch (const ESqlite& error) {
        // Callers see one exception type for a failed write, with the store's own message added to
        // the name of the value.
        throw ERegistryException(
            QStringLiteral("Failed to set data for '%1': %2").arg(name, QString::fromUtf8(error.what())));
    }
}

void TRegistry::WriteString(const QString& name, const QString& value)
{
    WriteValue(name, {REG_SZ, value.toUtf8()});
}

void TRegistry::WriteExpandString(const QString& name, const QString& value)
{
    WriteValue(name, {REG_EXPAND_SZ, value.toUtf8()});
}

// Stored lowest byte first, as IsInteger and ReadInteger expect: 258 becomes the bytes 02 01 00
// 00.
void TRegistry::WriteInteger(const QString& name, qint32 value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    WriteValue(name, {REG_DWORD, bytes});
}

void TRegistry::WriteBool(const QString& name, bool value)
{
    WriteInteger(name, value ? 1 : 0);
}

// Stored as eight bytes of REG_BINARY, without a mark that they are a number, so ReadBinaryData
// accepts the same value and ReadFloat accepts other binary data of that length.
void TRegistry::WriteFloat(const QString& name, double value)
{
    WriteValue(name, {REG_BINARY, DoubleBytes(value)});
}

void TRegistry::WriteDateTime(const QString& name, double value)
{
    WriteFloat(name, value);
}

void TRegistry::WriteBinaryData(const QString& name, const QByteArray& value)
{
    WriteValue(name, {REG_BINARY, value});
}

} // namespace lm
