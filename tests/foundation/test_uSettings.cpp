/*
 * Checks the settings functions against a registry kept in a temporary directory. A table
 * describes the numbered settings, and helpers read, write or plant a value as the type in a row
 * asks. Planting goes straight to the registry and so plays another program writing behind the
 * cache. Further cases take one rule at a time, such as run-time defaults, the older key, category
 * keys, recent vaults and sealed values. The last ones start a separate peer process on the same
 * store, to show what two programs see of each other's writes.
 */
#include "SettingsTestSupport.h"

#include "foundation/uBase64.h"
#include "foundation/uConstants.h"
#include "foundation/uExceptions.h"
#include "foundation/uSecret.h"

#include <QDir>
#include <QProcess>
#include <QtEndian>

#include <cmath>

using namespace lm;
using lm::test::TFreshSettings;

namespace {

// Every test of this program gets a private registry.
class TPrivateConfigHome : public ::testing::Environment
{
  public:
    void SetUp() override
    {
        m_saved = qgetenv("XDG_CONFIG_HOME");
        // Leaves SetUp before the variable is changed, so a failure to make the directory does not
        // point the registry at an empty path.
        ASSERT_TRUE(m_dir.isValid());
        // Child processes inherit the variable, so the peer program started further down works on
        // the same registry as the tests.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.path()));
    }
    void TearDown() override { qputenv("XDG_CONFIG_HOME", m_saved); }

  private:
    // The directory lives as long as this object and is removed with it.
    QTemporaryDir m_dir;
    QByteArray m_saved;
};
::testing::Environment* const g_configHome = ::testing::AddGlobalTestEnvironment(new TPrivateConfigHome);

// Rows marked older in the table live under kOlder, the others under kCurrent.
const QString kCurrent = QStringLiteral("Software\\Tervalon\\Lockmere 4");
const QString kOlder = QStringLiteral("Software\\Marrowfen\\Lockmere");

// Looks into the store itself, past the settings functions and their cache. A missing key gives no
// value, just like a missing name.
std::optional<TRegValue> Stored(const QString& key, const QString& name)
{
    TRegistry registry(HKEY_CURRENT_USER);
    if (!registry.OpenKeyReadOnly(key))
        return std::nullopt;
    return registry.ReadValue(name);
}

// Writes without telling the settings cache, which therefore keeps its old value. A failed open
// ends only this helper; the calling test is marked as failed but runs on.
void Store(const QString& key, const QString& name, const TRegValue& value)
{
    TRegistry registry(HKEY_CURRENT_USER);
    ASSERT_TRUE(registry.OpenKey(key, true));
    registry.WriteValue(name, value);
}

TRegValue Integer(qint32 v)
{
    // The four bytes are little-endian on any host, so Integer(5) is 05 00 00 00.
    TRegValue value{REG_DWORD, QByteArray(4, '\0')};
    qToLittleEndian(v, value.Data.data());
    return value;
}

TRegValue Text(const QString& s)
{
    // The UTF-8 bytes go in without a terminating zero.
    return {REG_SZ, s.toUtf8()};
}

TRegValue Real(double d)
{
    // Dates and the float are the eight raw bytes of a double; a binary value of four bytes reads
    // as the default, as WrongTypeReadsAsDefault shows.
    TRegValue value{REG_BINARY, QByteArray(8, '\0')};
    std::memcpy(value.Data.data(), &d, 8);
    return value;
}

// The settings as the product defines them: number, value name, type, key, default.
struct TRowCase
{
    int number;
    const char* name;
    char type; // b, i, s, d (date-time), f
    bool older;
    double def;       // Booleans and numbers
    // Rows of other types leave this null as well, so a null means a run-time default only
    // together with type 's'.
    const char* text; // string defaults; nullptr for one found at run time
};

// clang-format off
const TRowCase kRows[] = {
    {0, "Location", 's', false, 0, ""}, {1, "PageIndex", 'i', false, 0, nullptr}, {2, "Sounds", 'b', true, 1, nullptr},
    {3, "DoubleClick", 'i', false, 0, nullptr}, {4, "WebBrowser", 's', false, 0, ""}, {5, "AutoSave", 'b', true, 1, nullptr},
    {6, "AutoSaveLocked", 'b', false, 1, nullptr}, {7, "Animate", 'b', false, 1, nullptr}, {8, "AutoSubmit", 'b', true, 1, nullptr},
    {9, "OpenLoginIn", 'i', false, 0, nullptr}, {10, "AdvancedOpts", 'b', false, 0, nullptr}, {11, "SortColumn", 'i', false, -1, nullptr},
    {12, "Descending", 'b', false, 0, nullptr}, {13, "SelectFirstItem", 'b', false, 0, nullptr}, {14, "ViewRichIcons", 'b', false, 1, nullptr},
    {15, "ViewItemCounts", 'b', false, 1, nullptr}, {16, "DefaultCategory", 's', false, 0, ""}, {17, "TrayIcon", 'b', false, 1, nullptr},
    {18, "GlobalUnlock", 'b', false, 1, nullptr}, {19, "ShowUserNameColumn", 'b', false, 0, nullptr},
    {20, "ShowPasswordStrength", 'b', false, 1, nullptr}, {21, "ShowFolderName", 'b', false, 0, nullptr},
    {22, "VerifyKeyID", 'b', false, 1, nullptr}, {23, "VerifyCodeSignature", 'b', false, 1, nullptr},
    {25, "MultipleURLs", 'b', false, 0, nullptr}, {26, "ShowUserName", 'b', false, 0, nullptr}, {27, "ShowMoreItems", 'b', false, 1, nullptr},
    {28, "ShowNoteHint", 'b', false, 1, nullptr}, {29, "ProtocolMatching", 'i', false, 1, nullptr}, {30, "ViewStyle", 'i', false, 0, nullptr},
    {31, "AttachmentAction", 'i', false, 0, nullptr}, {32, "AttachmentMaxSize", 'i', false, 5242880, nullptr},
    {33, "Wallet", 'b', false, 1, nullptr}, {34, "Accounts", 'b', false, 1, nullptr}, {35, "ConcealPasswords", 'b', false, 1, nullptr},
    {36, "GeneratedPasswords", 'b', false, 0, nullptr}, {37, "WeakPasswords", 'b', false, 0, nullptr},
    {38, "WeakPasswordStrength", 'i', false, 30, nullptr}, {39, "DuplicatedPasswords", 'b', false, 0, nullptr},
    {40, "Heartbleed", 'b', false, 0, nullptr}, {41, "Beaconry", 'b', false, 0, nullptr}, {42, "HIBP", 'i', false, 0, nullptr},
    {43, "Favorites", 'b', false, 1, nullptr}, {44, "PasswordFontName", 's', false, 0, "Courier New"},
    {45, "AutoLock", 'b', true, 1, nullptr}, {46, "AutoLockTime", 'i', true, 20, nullptr}, {47, "AutoLockScreenSaver", 'b', true, 1, nullptr},
    {48, "AutoLockSessionLock", 'b', true, 1, nullptr}, {49, "LockOnClose", 'b', false, 0, nullptr},
    {50, "LockOnDisconnect", 'b', false, 0, nullptr}, {51, "AutoBackup", 'b', false, 1, nullptr}, {52, "BackupInterval", 'i', false, 0, nullptr},
    {53, "BackupLastCheck", 'd', false, 0, nullptr}, {54, "BackupPath", 's', false, 0, nullptr}, {55, "BackupGrowth", 'i', false, 50, nullptr},
    {56, "AutoUpdate", 'b', false, 1, nullptr}, {57, "AutoUpdateInterval", 'i', false, 1, nullptr},
    {58, "WebUpdateLastCheck", 'd', false, 0, nullptr}, {59, "AllowBetas", 'b', false, 0, nullptr}, {60, "Proxy", 'i', true, 1, nullptr},
    {61, "ProxyHost", 's', true, 0, ""}, {62, "ProxyPort", 's', true, 0, "8080"}, {63, "ProxyUser", 's', false, 0, ""},
    {64, "ProxyPass", 's', false, 0, ""}, {65, "ProxyAutoConfigURL", 's', true, 0, nullptr}, {66, "GenerateLength", 'i', false, 16, nullptr},
    {67, "Diceware", 'b', false, 0, nullptr}, {68, "DicewareSimple", 'b', false, 0, nullptr}, {69, "DicewareLength", 'i', false, 5, nullptr},
    {70, "GenerateDigits", 'i', false, 2, nullptr}, {71, "GenerateSymbols", 'i', false, 0, nullptr}, {72, "AvoidAmbiguous", 'b', false, 0, nullptr},
    {73, "AllowRepeats", 'b', false, 1, nullptr}, {74, "WatchDataDir", 'b', false, 1, nullptr}, {75, "ShortCut1", 'i', true, 0x40DC, nullptr},
    {76, "DownloadThumbs", 'b', false, 1, nullptr}, {77, "SecureDesktop", 'b', true, 0, nullptr}, {78, "ClearClipboard", 'b', false, 1, nullptr},
    {79, "ClearClipboardTime", 'i', false, 90, nullptr}, {80, "ClearClipbrdOnExit", 'b', false, 1, nullptr},
    {81, "ClearClipbrdIconize", 'b', false, 0, nullptr}, {82, "MinimizeOnCopy", 'b', false, 0, nullptr}, {83, "SplitVert", 'i', false, 0, nullptr},
    {84, "SplitHorz", 'i', false, 0, nullptr}, {85, "AskForDropbox", 'b', false, 1, nullptr}, {86, "SetDropboxPointer", 'b', false, 1, nullptr},
    {87, "ChromeExe", 's', true, 0, nullptr}, {88, "ChromeDataDir", 's', true, 0, nullptr}, {89, "TransportSecret", 's', false, 0, ""},
    {90, "SearchExt", 'b', false, 0, nullptr}, {91, "SearchBalloon", 'b', false, 0, nullptr}, {92, "Language", 's', false, 0, nullptr},
    {93, "StrengthFactor", 'f', false, 0.8, nullptr}, {94, "SynapseNotification", 'b', false, 0, nullptr}, {95, "AgentActive", 'b', false, 1, nullptr},
};
// clang-format on

// Reads one setting as its type asks, through the cache or past it, as text for comparing.
QString ReadAs(const TRowCase& row, bool useCache)
{
    switch (row.type) {
    case 'b':
        return ReadSettingBoolEx(row.number, useCache) ? QStringLiteral("1") : QStringLiteral("0");
    case 'i':
        return QString::number(ReadSettingIntegerEx(row.number, useCache));
    case 'd':
        // Seventeen significant digits tell any two different doubles apart, so comparing the
        // texts is as strict as comparing the values.
        return QString::number(ReadSettingDateTime(row.number, useCache), 'g', 17);
    case 'f':
        return QString::number(ReadSettingFloat(row.number, useCache), 'g', 17);
    default:
        return ReadSettingString(row.number, false, useCache);
    }
}

// What one write in the test leaves, and how it is stored.
QString WriteAs(const TRowCase& row, int round)
{
    // Each branch returns the text ReadAs should give for the value just written, so that the
    // caller can compare the two directly.
    switch (row.type) {
    case 'b':
        // The opposite of the default, so a read that merely falls back to the default cannot pass
        // for the written value.
        WriteSettingBool(row.number, row.def == 0);
        return row.def == 0 ? QStringLiteral("1") : QStringLiteral("0");
    case 'i':
        WriteSettingInteger(row.number, 1000 + round);
        return QString::number(1000 + round);
    case 'd':
        // A quarter is exact in binary, so the value comes back digit for digit.
        WriteSettingDateTime(row.number, 45000.25 + round);
        return QString::number(45000.25 + round, 'g', 17);
    case 'f':
        // The program never writes this one; another program's value stands in.
        Store(kCurrent, QString::fromLatin1(row.name), Real(1.5 + round));
        return QString::number(1.5 + round, 'g', 17);
    default: {
        // The text holds the number of the setting, so a write that landed on another one would
        // show.
        const QString text = QStringLiteral("text %1 of %2").arg(round).arg(row.number);
        WriteSettingString(row.number, text);
        return text;
    }
    }
}

// Another program's write of a different value, straight into the store.
QString StoreBehind(const TRowCase& row)
{
    // The key comes from the table and not from GetSettingKeyPath, so the settings functions must
    // find the value where the table says it lies.
    const QString key = row.older ? kOlder : kCurrent;
    const QString name = QString::fromLatin1(row.name);
    switch (row.type) {
    case 'b':
        Store(key, name, Integer(5)); // any non-zero integer is true
        return QStringLiteral("1");
    case 'i':
        // Stored as F9 FF FF FF, which must come back as a signed number.
        Store(key, name, Integer(-7));
        return QStringLiteral("-7");
    case 'd':
    case 'f':
        Store(key, name, Real(2.75));
        return QStringLiteral("2.75");
    default:
        Store(key, name, Text(QStringLiteral("behind")));
        return QStringLiteral("behind");
    }
}

// String rows with a null text must not be passed in, since their default is known only at run
// time; the callers test for that first.
QString ExpectedDefault(const TRowCase& row)
{
    switch (row.type) {
    case 'b':
    case 'i':
        // Booleans come out as 0 or 1, the same form that ReadAs gives them.
        return QString::number(qint32(row.def));
    case 'd':
    case 'f':
        return QString::number(row.def, 'g', 17);
    default:
        return QString::fromLatin1(row.text);
    }
}

} // namespace

class Settings : public TFreshSettings
{
};

TEST_F(Settings, EveryNumberReadsWritesAndCaches)
{
    // The numbers run from 0 to 95 with 24 left out, which makes 95 rows. A new setting needs a
    // row in the table and a new count here.
    ASSERT_EQ(std::size(kRows), 95u);
    for (const TRowCase& row : kRows) {
        SCOPED_TRACE(row.name);
        // ProxyPass and TransportSecret are stored encrypted, so no plain value is planted behind
        // them below.
        const bool sealed = row.number == 64 || row.number == 89;
        EXPECT_EQ(GetSettingValueName(row.number), QString::fromLatin1(row.name));
        EXPECT_EQ(GetSettingKeyPath(row.number), row.older ? kOlder : kCurrent);
        if (row.text || row.type != 's') {
            EXPECT_EQ(ReadAs(row, true), ExpectedDefault(row));
        }

        const QString written = WriteAs(row, 1);
        EXPECT_EQ(ReadAs(row, row.type != 'f'), written); // the float came from another program
        const auto stored = Stored(row.older ? kOlder : kCurrent, QString::fromLatin1(row.name));
        // The value is dereferenced from here on, so a missing one has to end the test.
        ASSERT_TRUE(stored.has_value());
        const DWORD type = row.type == 'b' || row.type == 'i' ? REG_DWORD
                           : row.type == 's'                  ? REG_SZ
                                                              : REG_BINARY;
        EXPECT_EQ(stored->Type, type);
        if (sealed) {
            // The stored text must differ from the plain one; being Base64, the encrypted bytes
            // fit into a text value.
            EXPECT_NE(QString::fromUtf8(stored->Data), written);
            EXPECT_TRUE(Base64DecodeStrict(stored->Data).has_value());
        }
        // Through the cache and around it: another program's value shows only to a fresh read.
        if (!sealed) {
            const QString behind = StoreBehind(row);
            // The order of the three reads matters. For AutoLockTime the write leaves 1001 and the
            // store then gets -7: the first read still gives 1001, the second gives -7, and from
            // then on the cached read gives -7 too.
            EXPECT_EQ(ReadAs(row, true), written);
            EXPECT_EQ(ReadAs(row, false), behind);
            EXPECT_EQ(ReadAs(row, true), behind); // a fresh read refreshes the cache
        }
        ClearSettingsCache();
        // With the cache empty even a cached read has to go to the store. A sealed row still holds
        // what WriteAs left there, since nothing was planted over it.
        EXPECT_EQ(ReadAs(row, true), sealed ? written : ReadAs(row, false));

        // A reset removes the stored value instead of writing the default in its place, and the
        // cache must forget the old one too, or the last read would still give it.
        ResetSetting(row.number);
        EXPECT_FALSE(Stored(row.older ? kOlder : kCurrent, QString::fromLatin1(row.name)).has_value());
        if (row.text || row.type != 's') {
            EXPECT_EQ(ReadAs(row, true), ExpectedDefault(row));
        }
    }
}

TEST_F(Settings, NumbersWithoutSettingRaise)
{
    // One below the range, the gap inside it, one above it, and one far outside.
    for (int number : {-1, 24, 96, 1000}) {
        SCOPED_TRACE(number);
        EXPECT_THROW(GetSettingValueName(number), ELockmere);
        EXPECT_THROW(GetSettingDefault(number), ELockmere);
        EXPECT_THROW(ReadSettingInteger(number), ELockmere);
        EXPECT_THROW(ReadSettingString(number), ELockmere);
        EXPECT_THROW(WriteSettingInteger(number, 1), ELockmere);
    }
    // A call that threw nothing would slip through these two blocks, but the loop above has
    // already demanded the exception for both numbers.
    try {
        GetSettingValueName(24);
    } catch (const ELockmere& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("No value name for setting 24."));
    }
    try {
        GetSettingDefault(96);
    } catch (const ELockmere& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("No default value for setting 96."));
    }
}

TEST_F(Settings, WrongTypeReadsAsDefault)
{
    // Text in place of an integer, an integer in place of text, and four bytes in place of a
    // double's eight. Nothing is converted: the text "30" gives the default 20, not 30.
    Store(kOlder, QStringLiteral("AutoLockTime"), Text(QStringLiteral("30")));
    Store(kCurrent, QStringLiteral("PasswordFontName"), Integer(3));
    Store(kCurrent, QStringLiteral("BackupLastCheck"), {REG_BINARY, QByteArray(4, '\1')});
    EXPECT_EQ(ReadSettingInteger(siAutoLockTime), 20);
    EXPECT_EQ(ReadSettingString(siPasswordFontName), QStringLiteral("Courier New"));
    EXPECT_EQ(ReadSettingDateTime(siBackupLastCheck), 0.0);
}

TEST_F(Settings, RunTimeDefaults)
{
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    EXPECT_TRUE(ReadSettingString(siBackupPath).endsWith(QStringLiteral("/Lockmere/Backups")));
    // With true as the second argument the directory exists afterwards, and neither the group nor
    // others may read it.
    const QString created = GetSettingDefault(siBackupPath, true).toString();
    EXPECT_TRUE(QFileInfo(created).isDir()) << qPrintable(created);
    EXPECT_EQ(QFile::permissions(created) & (QFile::ReadGroup | QFile::ReadOther), 0);

    // Without the system's own proxy script entry the default is empty; the entry planted next
    // becomes the default.
    EXPECT_EQ(ReadSettingString(siProxyAutoConfigURL), QString());
    Store(QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings"),
          QStringLiteral("AutoConfigURL"), Text(QStringLiteral("http://wpad/wpad.dat")));
    // Asks for the default itself, past anything the read above may have left in the cache.
    EXPECT_EQ(GetSettingDefault(siProxyAutoConfigURL).toString(), QStringLiteral("http://wpad/wpad.dat"));

    // Which browser is found depends on the machine running the test, so any of the three paths
    // will do.
    EXPECT_TRUE(
        QStringList({"/usr/bin/google-chrome", "/usr/bin/chromium", "/usr/bin/google-chrome-unstable"})
            .contains(ReadSettingString(siChromeExe)));
    EXPECT_EQ(GetSettingDefault(siChromeDataDir).toString(), config + QStringLiteral("/google-chrome"));
    // The chromium directory is preferred as soon as it exists. Before that the answer is the
    // google-chrome path, which nothing in this test has created.
    ASSERT_TRUE(QDir().mkpath(config + QStringLiteral("/chromium")));
    EXPECT_EQ(GetSettingDefault(siChromeDataDir).toString(), config + QStringLiteral("/chromium"));
}

TEST_F(Settings, LanguageComesFromLang)
{
    struct Case
    {
        const char* lang;
        const char* language;
    };
    // Everything from the first dot or at sign on is cut off, so "en_GB.ISO-8859-1@euro" leaves
    // "en_GB". C and POSIX name no language and give an empty text, with an encoding behind them
    // or without.
    const Case cases[] = {
        {"de_DE.UTF-8", "de_DE"},
        {"sr_RS@latin", "sr_RS"},
        {"pt_BR", "pt_BR"},
        {"fr", "fr"},
        {"en_GB.ISO-8859-1@euro", "en_GB"},
        {"C", ""},
        {"POSIX", ""},
        {"C.UTF-8", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LanguageFromLang(QString::fromLatin1(c.lang)), QString::fromLatin1(c.language)) << c.lang;

    // The environment belongs to the whole process, so the old value is put back at the end for
    // the tests that follow.
    const QByteArray saved = qgetenv("LANG");
    qputenv("LANG", "de_DE.UTF-8");
    EXPECT_EQ(GetSettingDefault(siLanguage).toString(), QStringLiteral("de_DE"));
    // The code is the part before the underscore, without the country.
    EXPECT_EQ(GetLanguageCode(), QStringLiteral("de"));
    qputenv("LANG", "no_NO.UTF-8");
    // The general code for Norwegian, no, is replaced by nb for Bokmål, and the country stays.
    EXPECT_EQ(GetSettingDefault(siLanguage).toString(), QStringLiteral("nb_NO"));
    qputenv("LANG", saved);
}

TEST_F(Settings, LocationFallsBackToOlderKey)
{
    // Location belongs to the current key, but while it is missing there the older key is asked. A
    // value under the current key wins as soon as there is one.
    Store(kOlder, QStringLiteral("Location"), Text(QStringLiteral("/old/vault")));
    EXPECT_EQ(ReadSettingString(siLocation), QStringLiteral("/old/vault"));
    Store(kCurrent, QStringLiteral("Location"), Text(QStringLiteral("/new/vault")));
    // Read past the cache, because Store has just written behind it.
    EXPECT_EQ(ReadSettingString(siLocation, false, false), QStringLiteral("/new/vault"));
}

TEST_F(Settings, CategorySettingsLiveInTheirOwnKey)
{
    const QString category = QStringLiteral("Secure Notes");
    WriteSettingInteger(siSortColumn, 3);
    // The same number now has two values, 3 in the general key and 5 in the key of the category.
    WriteSettingInteger(siSortColumn, 5, category);
    WriteSettingBool(siDescending, true, category);
    EXPECT_EQ(GetSettingKeyPath(siSortColumn, category),
              kCurrent + QStringLiteral("\\Categories\\Secure Notes"));
    EXPECT_EQ(GetSettingKeyPath(siAutoLock, category), kOlder); // no categories for other numbers
    EXPECT_EQ(ReadCategorySettingInteger(siSortColumn, category), 5);
    // A category without a value of its own gives the default -1, not the 3 from the general key.
    EXPECT_EQ(ReadCategorySettingInteger(siSortColumn, QStringLiteral("Logins")), -1);
    EXPECT_TRUE(ReadCategorySettingBool(siDescending, category));
    EXPECT_EQ(ReadSettingInteger(siSortColumn), 3); // the category write left the cache alone
    EXPECT_FALSE(ReadSettingBool(siDescending));
}

TEST_F(Settings, NewLocationKeepsOtherVaultsMostRecentFirst)
{
    WriteSettingString(siLocation, u"/vaults/A");
    SaveRecentVaults({QStringLiteral("/vaults/B"), QStringLiteral("/vaults/P")});
    // The vault being left goes to the front of the list and the newly opened one is taken out:
    // leaving A for P turns B, P into A, B.
    WriteSettingString(siLocation, u"/vaults/P");
    EXPECT_EQ(LoadRecentVaults(), QStringList({"/vaults/A", "/vaults/B"}));
    EXPECT_EQ(ReadSettingString(siLocation, false, false), QStringLiteral("/vaults/P"));

    // Leaving P for B puts P in front and takes B out, so A, B becomes P, A.
    WriteSettingString(siLocation, u"/vaults/B");
    EXPECT_EQ(LoadRecentVaults(), QStringList({"/vaults/P", "/vaults/A"}));
}

TEST_F(Settings, RecentVaultPathsCompareExactly)
{
    // The vault asked about does not count as another one, so an empty list and a list holding
    // only that vault both give false.
    EXPECT_FALSE(HasOtherRecentVaults(QStringLiteral("/v/Home")));
    SaveRecentVaults({QStringLiteral("/v/Home")});
    EXPECT_FALSE(HasOtherRecentVaults(QStringLiteral("/v/Home")));
    // The paths differ only in the case of one letter, which is enough to make them two vaults.
    EXPECT_TRUE(HasOtherRecentVaults(QStringLiteral("/v/home")));

    SaveRecentVaults({QStringLiteral("/v/Home"), QStringLiteral("/v/Work")});
    EXPECT_TRUE(HasOtherRecentVaults(QStringLiteral("/v/Home")));
    // A path that is not in the list, here because of its case, leaves the list as it was.
    RemoveRecentVault(QStringLiteral("/v/home"));
    EXPECT_EQ(LoadRecentVaults(), QStringList({"/v/Home", "/v/Work"}));
    RemoveRecentVault(QStringLiteral("/v/Home"));
    EXPECT_EQ(LoadRecentVaults(), QStringList({"/v/Work"}));
}

TEST_F(Settings, IgnoreListKeepsItsOrderUnderTheOlderKey)
{
    // Out of alphabetical order, so a list that came back sorted would fail.
    const QStringList domains{"zeta.example", "alpha.example", "bank*"};
    SaveIgnoreList(domains);
    EXPECT_EQ(LoadIgnoreList(), domains);
    TRegistry registry(HKEY_CURRENT_USER);
    EXPECT_TRUE(registry.KeyExists(kOlder + QStringLiteral("\\Ignore")));
    // Saving an empty list must remove the entries saved before, not just write nothing.
    SaveIgnoreList({});
    EXPECT_EQ(LoadIgnoreList(), QStringList());
}

TEST_F(Settings, SealedSettingsOpenOnlyWithTheMachineKey)
{
    WriteSettingString(siProxyPass, u"s3cret proxy");
    const QString sealed = QString::fromUtf8(Stored(kCurrent, QStringLiteral("ProxyPass"))->Data);
    // Opens the stored text without the settings functions, which ties them to this variant of the
    // machine key. If they sealed with another one, values already stored would no longer open.
    const ISecureStringW opened = DecryptSecret(sealed, BuildMachineKey(kMachineKeyMachine)->View(), 4);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->View(), u"s3cret proxy");
    EXPECT_EQ(ReadSettingSecret(siProxyPass, false)->View(), u"s3cret proxy");

    // Sealed on another machine: read on as a missing value, never the sealed text taken as the
    // password, and a new value written over it opens again.
    Store(kCurrent, QStringLiteral("TransportSecret"),
          Text(EncryptSecret(u"other", BuildMachineKey(kMachineKeyAll)->View(), 4)));
    EXPECT_EQ(ReadSettingString(siTransportSecret, false, false), QString());
    // The answer is an empty holder, not a null one, so the view can be taken without a check.
    EXPECT_TRUE(ReadSettingSecret(siTransportSecret, false)->View().isEmpty());
    WriteSettingString(siTransportSecret, u"1234");
    EXPECT_EQ(ReadSettingString(siTransportSecret, false, false), QStringLiteral("1234"));
}

TEST_F(Settings, SealedSettingsFailLoudlyWithoutCrypto)
{
    WriteSettingString(siProxyPass, u"kept");
    // The cache still holds the plain text from the write and would answer without any decryption.
    ClearSettingsCache();
    // A factory that gives null stands for a system on which no crypto object can be had.
    SetSettingsCryptFactory([]() -> ICrypt2 { return nullptr; });
    // Missing crypto raises, whereas a value sealed with another key reads as empty. The
    // difference keeps a passing failure from looking like a setting that was never made.
    EXPECT_THROW(ReadSettingString(siProxyPass), ELockmere);
    EXPECT_THROW(WriteSettingString(siProxyPass, u"new"), ELockmere);
    // Null restores the usual factory, which the next read needs, and so do the tests that follow.
    SetSettingsCryptFactory(nullptr);
    EXPECT_EQ(ReadSettingString(siProxyPass), QStringLiteral("kept")); // the failed write changed nothing
}

TEST_F(Settings, PrivateSettingNames)
{
    struct Case
    {
        const char* name;
        bool isPrivate;
    };
    // The whole name counts, in any letter case, so Proxy is not private although ProxyPass is. An
    // empty or unknown name gives false and does not raise.
    const Case cases[] = {
        {"proxypass", true},       {"PROXYHOST", true}, {"ProxyPort", true}, {"ProxyUser", true},
        {"TransportSecret", true}, {"Location", false}, {"Proxy", false},    {"", false},
        {"NoSuchSetting", false}};
    for (const Case& c : cases)
        EXPECT_EQ(IsPrivateSettingName(QString::fromLatin1(c.name)), c.isPrivate) << c.name;
}

TEST_F(Settings, TuningForPerformance)
{
    EXPECT_FALSE(IsTunedForPerformance());
    TuneForPerformance(true);
    EXPECT_TRUE(IsTunedForPerformance());
    EXPECT_EQ(ReadSettingInteger(siOpenLoginIn), 2);
    // One setting that departs from the tuned values is enough to make the answer false.
    WriteSettingBool(siWatchDataDir, true);
    EXPECT_FALSE(IsTunedForPerformance());
    TuneForPerformance(false);
    EXPECT_FALSE(IsTunedForPerformance());
    // Switching the tuning off deletes the values it had stored, so that the settings follow their
    // defaults again.
    EXPECT_FALSE(Stored(kCurrent, QStringLiteral("OpenLoginIn")).has_value());
    EXPECT_TRUE(ReadSettingBool(siViewRichIcons)); // the cache took the default back
}

TEST_F(Settings, AutoSubmitPolicy)
{
    struct Case
    {
        const char* text;
        int policy;
    };
    // Words are matched in any letter case: 1 is always, 2 is never, and 0, which leaves it to the
    // setting, also covers the empty text and unknown words.
    for (const Case& c : {Case{"always", 1}, Case{"ALWAYS", 1}, Case{"Never", 2}, Case{"default", 0},
                          Case{"", 0}, Case{"sometimes", 0}})
        EXPECT_EQ(ParseAutoSubmit(QString::fromLatin1(c.text)), c.policy) << c.text;
    EXPECT_TRUE(ResolveAutoSubmit(1));
    EXPECT_FALSE(ResolveAutoSubmit(2));
    // Policy 0 asks the AutoSubmit setting, which is on by default. The 0 stored next turns the
    // same call to false at once, although Store does not go through the settings functions.
    EXPECT_TRUE(ResolveAutoSubmit(0));
    Store(kOlder, QStringLiteral("AutoSubmit"), Integer(0));
    EXPECT_FALSE(ResolveAutoSubmit(0));
}

TEST_F(Settings, BuiltInKeysKeepTheirValues)
{
    // The values every earlier build had built in.
    EXPECT_EQ(ReadBuiltInSetting(ShareLinkKeySetting),
              QStringLiteral("378,103,884,439,585,623,710,904,502,93,591,915,937,671,789,792,"
                             "41,560,846,933,320,206,157,139,246,179,13,37,59,74,93,68"));
    EXPECT_EQ(ReadBuiltInSetting(secret_parts::KeyLead), QStringLiteral("Q"));
    EXPECT_EQ(ReadBuiltInSetting(secret_parts::KeyTail), QStringLiteral("7F7882681E788C34"));
    EXPECT_EQ(ReadBuiltInSetting(secret_parts::TokenLead), QStringLiteral("Tz"));
    EXPECT_EQ(ReadBuiltInSetting(secret_parts::TokenMiddle), QStringLiteral("|"));
    EXPECT_EQ(ReadBuiltInSetting(secret_parts::TokenTail), QStringLiteral("~"));
    // With 0 as its argument the key is just the lead followed by the tail, and nothing of the
    // machine enters it.
    EXPECT_EQ(BuildMachineKey(0)->View(), u"Q7F7882681E788C34");

    // A stored value takes their place.
    Store(kCurrent, QStringLiteral("ShareLinkKey"), Text(QStringLiteral("1,2,3")));
    Store(kCurrent, QStringLiteral("MachineKeyLead"), Text(QStringLiteral("R")));
    EXPECT_EQ(GetShareLinkPassword()->Text().view(), QByteArrayView("1,2,3"));
    // Only the lead was replaced in the store, so the first character changes and the built-in
    // tail remains.
    EXPECT_EQ(BuildMachineKey(0)->View(), u"R7F7882681E788C34");
}

namespace {

// Runs the peer program to its end and returns its standard output, trimmed so that the line end
// does not disturb a comparison.
QString Peer(const QStringList& arguments, int* exitCode = nullptr,
             const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    QProcess peer;
    peer.setProcessEnvironment(environment);
    // LM_SETTINGS_PEER must be defined by the build as a string literal, or QStringLiteral does
    // not compile.
    peer.start(QStringLiteral(LM_SETTINGS_PEER), arguments);
    // The wait also fails when the program could not be started. The marker equals no expected
    // answer, so a comparison fails either way, and the exit code stays as the caller set it.
    if (!peer.waitForFinished(20000))
        return QStringLiteral("<time-out>");
    if (exitCode)
        *exitCode = peer.exitCode();
    return QString::fromUtf8(peer.readAllStandardOutput()).trimmed();
}

} // namespace

// A program reading the global shortcut unset gets what the keyboard asks for: Ctrl+# on a
// German layout, which has no backslash key, else Ctrl+\.
TEST_F(Settings, TheShortcutDefaultFollowsTheKeyboardLayout)
{
    const struct
    {
        const char* layout;
        // The German layout gives 0x40BF, the others 0x40DC, which is also the default in the
        // ShortCut1 row of the table.
        int code;
    } cases[] = {{"de", 0x4000 | 0xBF}, {"us", 0x4000 | 0xDC}, {"fr", 0x4000 | 0xDC}};
    for (const auto& c : cases) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // With a display at hand the layout in use there could decide, so the variable is taken
        // away and the layout comes from XKB_DEFAULT_LAYOUT. Only the copy handed to the peer
        // changes, not the environment of the tests.
        environment.remove(QStringLiteral("DISPLAY"));
        environment.insert(QStringLiteral("XKB_DEFAULT_LAYOUT"), QString::fromLatin1(c.layout));
        EXPECT_EQ(Peer({"get", "int", QString::number(int(siShortCut1))}, nullptr, environment),
                  QString::number(c.code))
            << c.layout;
    }
}

TEST_F(Settings, TwoProgramsSeeEachOthersWrites)
{
    WriteSettingInteger(siAutoLockTime, 7);
    // The peer takes settings by number; 46 is AutoLockTime.
    EXPECT_EQ(Peer({"get", "int", "46"}), QStringLiteral("7"));

    // Starts at -1, so a peer that never ran to its end cannot pass for one that returned 0.
    int exitCode = -1;
    Peer({"set", "int", "46", "9"}, &exitCode);
    EXPECT_EQ(exitCode, 0);
    // The peer's 9 is in the store, but the cache of this process still answers 7 until a read
    // goes past it.
    EXPECT_EQ(ReadSettingInteger(siAutoLockTime), 7);
    EXPECT_EQ(ReadSettingIntegerEx(siAutoLockTime, false), 9);

    // A date another program wrote shows to a fresh read.
    EXPECT_EQ(ReadSettingDateTime(siBackupLastCheck), 0.0);
    Peer({"set", "dt", "53", "45123.5"});
    EXPECT_EQ(ReadSettingDateTime(siBackupLastCheck, false), 45123.5);

    // Writing what this program's cache holds still reaches the store.
    WriteSettingString(siWebBrowser, u"firefox");
    Peer({"set", "str", "4", "chromium"});
    // The cache already says firefox. Skipping the write for that reason would leave the peer's
    // chromium in the store.
    WriteSettingString(siWebBrowser, u"firefox");
    EXPECT_EQ(Peer({"get", "str", "4"}), QStringLiteral("firefox"));

    // And a sealed one opens in the other program.
    WriteSettingString(siTransportSecret, u"shared between both");
    // Only the sealed text passes through the store, so the peer has to arrive at the same machine
    // key by itself.
    EXPECT_EQ(Peer({"get", "str", "89"}), QStringLiteral("shared between both"));
}
