/*
 * Checks a registry whose hives are files under the configuration folder. A test writes through
 * one TRegistry object and reads back through the same or a second one, which covers both live use
 * and the stored form. Later tests bring in a disturbance: another object that deletes an open
 * key, a hive file full of damage, or two peer processes writing to one key together.
 */
#include "platform/win/WinRegistry.h"
#include "tests/platform/WinTestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <sys/stat.h>

using namespace lm;
using lm::test::TPeer;

namespace {

class WinRegistry : public lm::test::WinSession
{
};

const QString kKey = QStringLiteral("Software\\Tervalon\\Lockmere 4");

} // namespace

// The inner block ends the writing object before a second one opens the key, so the values read
// below have come through the store and not from state kept in the writer.
TEST_F(WinRegistry, TypedValuesComeBackAsWritten)
{
    {
        TRegistry registry;
        ASSERT_TRUE(registry.OpenKey(kKey, true));
        registry.WriteString(QStringLiteral("Location"), QStringLiteral("/home/u/Vault ü.lmvault"));
        registry.WriteExpandString(QStringLiteral("Path"), QStringLiteral("%HOME%/x"));
        registry.WriteInteger(QStringLiteral("SortColumn"), -1);
        registry.WriteBool(QStringLiteral("Sounds"), true);
        // 45123.75 has an exact binary form, so the value read back can be compared without a
        // tolerance.
        registry.WriteDateTime(QStringLiteral("BackupLastCheck"), 45123.75);
        // The length is given because the data starts with a zero byte; without it QByteArray
        // would stop there and hold nothing.
        registry.WriteBinaryData(QStringLiteral("Blob"), QByteArray("\0\1\2\0", 4));
        registry.WriteString(QString(), QStringLiteral("default value"));
    }
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKeyReadOnly(kKey));
    EXPECT_EQ(registry.ReadString(QStringLiteral("Location")), QStringLiteral("/home/u/Vault ü.lmvault"));
    // The expand type is kept with the value, but reading it leaves %HOME% as it stands.
    EXPECT_EQ(registry.ReadString(QStringLiteral("Path")), QStringLiteral("%HOME%/x"));
    EXPECT_EQ(registry.ReadInteger(QStringLiteral("SortColumn")), -1);
    EXPECT_TRUE(registry.ReadBool(QStringLiteral("Sounds")));
    EXPECT_EQ(registry.ReadDateTime(QStringLiteral("BackupLastCheck")), 45123.75);
    EXPECT_EQ(registry.ReadBinaryData(QStringLiteral("Blob")), QByteArray("\0\1\2\0", 4));
    EXPECT_EQ(registry.ReadString(QString()), QStringLiteral("default value"));

    TRegDataInfo info;
    ASSERT_TRUE(registry.GetDataInfo(QStringLiteral("SortColumn"), info));
    EXPECT_EQ(info.RegData, REG_DWORD);
    EXPECT_EQ(info.DataSize, 4);
    ASSERT_TRUE(registry.GetDataInfo(QStringLiteral("Path"), info));
    EXPECT_EQ(info.RegData, REG_EXPAND_SZ);
    // -1 keeps a missing value apart from a stored one of size 0.
    EXPECT_EQ(registry.GetDataSize(QStringLiteral("Missing")), -1);
}

// Reads do not convert between types: the text "5" is no integer, and the integer 5 is neither
// text nor binary data. A missing value throws from ReadInteger but gives an empty string from
// ReadString, so callers have to handle the two differently.
TEST_F(WinRegistry, ReadsOfTheWrongTypeThrowAndAMissingStringIsEmpty)
{
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey(kKey, true));
    registry.WriteString(QStringLiteral("Text"), QStringLiteral("5"));
    registry.WriteInteger(QStringLiteral("Number"), 5);
    // Four bytes are half of an eight-byte double, so ReadDateTime has to reject the size instead
    // of building a date from part of one.
    registry.WriteBinaryData(QStringLiteral("Short"), QByteArray(4, '\0'));
    EXPECT_THROW(registry.ReadInteger(QStringLiteral("Text")), ERegistryException);
    EXPECT_THROW(registry.ReadString(QStringLiteral("Number")), ERegistryException);
    EXPECT_THROW(registry.ReadBinaryData(QStringLiteral("Number")), ERegistryException);
    EXPECT_THROW(registry.ReadDateTime(QStringLiteral("Short")), ERegistryException);
    EXPECT_THROW(registry.ReadInteger(QStringLiteral("Missing")), ERegistryException);
    EXPECT_EQ(registry.ReadString(QStringLiteral("Missing")), QString());
}

TEST_F(WinRegistry, NamesIgnoreLetterCaseAndKeepTheirFirstSpelling)
{
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey(kKey + QStringLiteral("\\Categories\\Logins"), true));
    registry.WriteInteger(QStringLiteral("SortColumn"), 2);
    // This finds the value written above, so 2 becomes 3 and no second name appears.
    registry.WriteInteger(QStringLiteral("SORTCOLUMN"), 3);
    EXPECT_EQ(registry.GetValueNames(), QStringList{QStringLiteral("SortColumn")});
    EXPECT_EQ(registry.ReadInteger(QStringLiteral("sortcolumn")), 3);

    // A leading backslash starts at the root, any other name at the open key.
    ASSERT_TRUE(registry.OpenKey(QStringLiteral("\\SOFTWARE\\tervalon"), false));
    // CurrentPath repeats the caller's spelling without the leading backslash, while GetKeyNames
    // gives the spelling from when the key was made.
    EXPECT_EQ(registry.CurrentPath(), QStringLiteral("SOFTWARE\\tervalon"));
    EXPECT_EQ(registry.GetKeyNames(), QStringList{QStringLiteral("Lockmere 4")});
    ASSERT_TRUE(registry.OpenKey(QStringLiteral("lockmere 4\\categories"), false));
    EXPECT_EQ(registry.GetKeyNames(), QStringList{QStringLiteral("Logins")});
    EXPECT_FALSE(registry.OpenKey(QStringLiteral("\\Software\\Nobody"), false));
    // With 256 characters the name is one over the Windows limit for a key name, so it is refused
    // even though creation is asked for.
    EXPECT_FALSE(registry.OpenKey(QStringLiteral("\\Software\\") + QString(256, QLatin1Char('k')), true));
}

// The recent-vault list relies on the value names coming back in the order written.
TEST_F(WinRegistry, ValueNamesKeepTheOrderOfFirstWriting)
{
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey(kKey + QStringLiteral("\\MRU"), true));
    // These names are in neither rising nor falling order, so a store that sorted them would fail
    // here.
    for (const char* name : {"/c", "/a", "/b"})
        registry.WriteString(QString::fromLatin1(name), QString());
    // Writing an existing value again must not move it to the end of the list.
    registry.WriteString(QStringLiteral("/a"), QStringLiteral("again"));
    EXPECT_EQ(registry.GetValueNames(),
              (QStringList{QStringLiteral("/c"), QStringLiteral("/a"), QStringLiteral("/b")}));
    EXPECT_TRUE(registry.DeleteValue(QStringLiteral("/A")));
    EXPECT_FALSE(registry.DeleteValue(QStringLiteral("/a")));
    EXPECT_EQ(registry.GetValueNames(), (QStringList{QStringLiteral("/c"), QStringLiteral("/b")}));
}

TEST_F(WinRegistry, DeleteKeyTakesEverythingBelowIt)
{
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey(kKey + QStringLiteral("\\Categories\\A\\Deep"), true));
    registry.WriteInteger(QStringLiteral("x"), 1);
    // kKey has no leading backslash, so with a key still open the names below would be looked up
    // under that key instead of at the root.
    registry.CloseKey();
    EXPECT_TRUE(registry.DeleteKey(kKey + QStringLiteral("\\Categories")));
    EXPECT_FALSE(registry.KeyExists(kKey + QStringLiteral("\\Categories\\A\\Deep")));
    EXPECT_FALSE(registry.DeleteKey(kKey + QStringLiteral("\\Categories")));
    EXPECT_TRUE(registry.KeyExists(kKey));
    // A key opened before another program deleted it takes no more values.
    ASSERT_TRUE(registry.OpenKey(kKey + QStringLiteral("\\Gone"), true));
    // A second object does the deleting, so the first one still holds its key as open and finds
    // out only when it writes.
    TRegistry().DeleteKey(kKey + QStringLiteral("\\Gone"));
    EXPECT_THROW(registry.WriteInteger(QStringLiteral("x"), 1), ERegistryException);
}

TEST_F(WinRegistry, AKeyOpenedReadOnlyTakesNoWrites)
{
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey(kKey, true));
    registry.CloseKey();
    ASSERT_TRUE(registry.OpenKeyReadOnly(kKey));
    EXPECT_THROW(registry.WriteString(QStringLiteral("x"), QStringLiteral("y")), ERegistryException);
    EXPECT_FALSE(registry.DeleteValue(QStringLiteral("x")));
    registry.CloseKey();
    // With no key open at all, a write throws just as it does on a read-only key.
    EXPECT_THROW(registry.WriteString(QStringLiteral("x"), QStringLiteral("y")), ERegistryException);
}

TEST_F(WinRegistry, EachHiveIsAPrivateFileOfItsOwn)
{
    TRegistry user(HKEY_CURRENT_USER);
    TRegistry machine(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(user.OpenKey(QStringLiteral("Software\\Same"), true));
    ASSERT_TRUE(machine.OpenKey(QStringLiteral("Software\\Same"), true));
    user.WriteInteger(QStringLiteral("v"), 1);
    machine.WriteInteger(QStringLiteral("v"), 2);
    EXPECT_EQ(user.ReadInteger(QStringLiteral("v")), 1);
    EXPECT_EQ(machine.ReadInteger(QStringLiteral("v")), 2);

    EXPECT_EQ(RegistryHivePath(HKEY_CURRENT_USER),
              ConfigDir() + QStringLiteral("/Tervalon/HKEY_CURRENT_USER.db"));
    struct stat st
    {
    };
    // The hive file exists by now because of the writes above; its mode must give access to the
    // owner and nobody else.
    ASSERT_EQ(::stat(QFile::encodeName(RegistryHivePath(HKEY_CURRENT_USER)).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(TRegistry(HKEY_CLASSES_ROOT).OpenKey(QStringLiteral("CLSID"), true));
}

TEST_F(WinRegistry, ADamagedStoreIsMovedAsideAndReported)
{
    const QString path = RegistryHivePath(HKEY_CURRENT_USER);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    // The 15 characters of the header text and 4081 filler bytes make 4096 bytes: the start looks
    // like a database, the rest is not one.
    const QByteArray damaged = QByteArray("SQLite format 3").append(4081, '\x5A');
    {
        // The block closes the file, which flushes the bytes to disk before the registry opens it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(damaged);
    }
    QStringList reports;
    // Set before the hive is first touched, so that the report of the damage is not missed.
    SetRegistryProblemHandler([&](const QString& message) { reports << message; });
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey(kKey, true));
    registry.WriteInteger(QStringLiteral("AfterRepair"), 1);
    // The handler holds a reference to the local list of reports, so it must not stay installed
    // after this test.
    SetRegistryProblemHandler(nullptr);

    // One damaged file gives one report, although the key is both opened and written, and the
    // report has to name the file moved aside.
    ASSERT_EQ(reports.size(), 1);
    const QStringList aside =
        QDir(QFileInfo(path).absolutePath()).entryList({QStringLiteral("HKEY_CURRENT_USER.db.corrupt-*")});
    ASSERT_EQ(aside.size(), 1);
    EXPECT_TRUE(reports[0].contains(aside[0]));
    QFile moved(QFileInfo(path).absolutePath() + QLatin1Char('/') + aside[0]);
    ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
    EXPECT_EQ(moved.readAll(), damaged);
    EXPECT_EQ(registry.ReadInteger(QStringLiteral("AfterRepair")), 1);
}

TEST_F(WinRegistry, TwoProgramsWritingAtOnceLoseNothing)
{
    constexpr int kWrites = 1000;
    const QString key = QStringLiteral("Software\\Tervalon\\Concurrent");
    // Both peers are created before either is waited for, so that their writes can overlap.
    TPeer first({QStringLiteral("registry-writer"), key, QStringLiteral("a"), QString::number(kWrites)});
    TPeer second({QStringLiteral("registry-writer"), key, QStringLiteral("b"), QString::number(kWrites)});
    EXPECT_EQ(first.WaitForExit(60000), 0);
    EXPECT_EQ(second.WaitForExit(60000), 0);

    TRegistry registry;
    ASSERT_TRUE(registry.OpenKeyReadOnly(key));
    // The prefixes a and b keep the names apart, so 1000 writes from each peer must leave 2000
    // values; a smaller count means that one peer's write undid another's.
    EXPECT_EQ(registry.GetValueNames().size(), 2 * kWrites);
    for (int i = 0; i < kWrites; ++i) {
        ASSERT_EQ(registry.ReadInteger(QStringLiteral("a%1").arg(i)), i);
        ASSERT_EQ(registry.ReadInteger(QStringLiteral("b%1").arg(i)), i);
    }
}
