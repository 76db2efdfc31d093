// The registry: keys and typed values of the current user's and the machine's hive, used
// through TRegistry; each hive is one SQLite file under $XDG_CONFIG_HOME/Tervalon/ that the
// user's programs may write at once.
#pragma once

#include "platform/win/WinTypes.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <stdexcept>

namespace lm {

using HKEY = std::uint32_t;
constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000;
constexpr HKEY HKEY_CURRENT_USER = 0x80000001;
constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002;

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

// A read of the wrong type, or a write that could not be stored.
class ERegistryException : public std::runtime_error
{
  public:
    explicit ERegistryException(const QString& message);
};

// One value as stored: its type and its bytes (strings as UTF-8, integers little-endian).
struct TRegValue
{
    DWORD Type = REG_NONE;
    QByteArray Data;
};

struct TRegDataInfo
{
    DWORD RegData = REG_NONE;
    int DataSize = 0;
};

class TRegistry
{
  public:
    explicit TRegistry(HKEY root = HKEY_CURRENT_USER);
    ~TRegistry();
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    HKEY RootKey() const { return m_root; }
    // Also closes the open key.
    void SetRootKey(HKEY root);
    // The open key's path below the root, without a leading backslash; empty for the root.
    QString CurrentPath() const { return m_path; }

    // A key name that begins with a backslash starts at the root; any other starts at the
    // open key. Names are compared without regard to letter case.
    bool OpenKey(const QString& key, bool canCreate);
    bool OpenKeyReadOnly(const QString& key);
    void CloseKey();
    bool CreateKey(const QString& key);
    // Deletes the key with everything below it; false when it did not exist.
    bool DeleteKey(const QString& key);
    bool KeyExists(const QString& key);
    bool HasSubKeys();
    // Sub-keys in name order, values in the order they were first written.
    QStringList GetKeyNames();
    QStringList GetValueNames();

    bool ValueExists(const QString& name);
    bool DeleteValue(const QString& name);
    bool GetDataInfo(const QString& name, TRegDataInfo& info);
    // -1 when the value is missing.
    int GetDataSize(const QString& name);
    std::optional<TRegValue> ReadValue(const QString& name);

    // Typed reads throw ERegistryException for a value of another type; a missing value
    // reads as an empty text from ReadString and throws from the others.
    QString ReadString(const QString& name);
    qint32 ReadInteger(const QString& name);
    bool ReadBool(const QString& name);
    double ReadFloat(const QString& name);
    // The class library's date-time: days since 1899-12-30, the time of day as fraction.
    double ReadDateTime(const QString& name);
    QByteArray ReadBinaryData(const QString& name);

    // Writes throw ERegistryException when no key is open for writing or the store fails.
    void WriteString(const QString& name, const QString& value);
    void WriteExpandString(const QString& name, const QString& value);
    void WriteInteger(const QString& name, qint32 value);
    void WriteBool(const QString& name, bool value);
    void WriteFloat(const QString& name, double value);
    void WriteDateTime(const QString& name, double value);
    void WriteBinaryData(const QString& name, const QByteArray& value);
    void WriteValue(const QString& name, const TRegValue& value);

  private:
    std::optional<QString> Resolve(const QString& key) const;
    bool Open(const QString& key, bool canCreate, bool readOnly);
    void RequireWritable(const QString& name) const;
    TRegValue ReadTyped(const QString& name, bool (*accept)(const TRegValue&));

    HKEY m_root;
    QString m_path;
    bool m_open = false;
    bool m_readOnly = false;
};

// Where a hive's file lies: $XDG_CONFIG_HOME/Tervalon/<hive>.db. Empty for a root key that
// has no hive here.
QString RegistryHivePath(HKEY root);

// Called when a hive's store was found damaged: it was moved aside (the message names both
// files) and a new, empty store was started. By default the message goes to the log.
void SetRegistryProblemHandler(std::function<void(const QString& message)> handler);

} // namespace lm
