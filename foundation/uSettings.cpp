/*
 * Reads, writes and resets the program's numbered settings, which live as named values in the
 * current user's registry. A constant table gives each number its value name, type, key and
 * default; a read asks the cache first unless told otherwise, then the registry, then the default,
 * and remembers the answer. Writes go to the registry before the cache, so a failed write throws
 * and leaves the cached value as it was. Two settings are sealed: the registry holds their
 * encrypted form and the cache holds the plain text in a secure string. The recent vaults and the
 * ignore list are kept beside them as keys whose value names are the entries.
 */
#include "foundation/uSettings.h"

#include "foundation/uExceptions.h"
#include "foundation/uFileProcs.h"
#include "foundation/uLocale.h"
#include "foundation/uSecret.h"
#include "foundation/uTranslate.h"
#include "platform/win/WinKeyboardLayout.h"
#include "platform/win/WinRegistry.h"
#include "platform/win/WinShell.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include <array>
#include <mutex>
#include <optional>

#include <sys/stat.h>

namespace lm {

namespace {

// One line of the settings table. A setting's number is its position there, so a row can't be
// moved or removed without shifting all that follow; a retired number keeps its place as a row
// with a null Name, like 24.
struct TSettingRow
{
    const char* Name; // nullptr: reserved number
    TSettingType Type;
    // Chooses the registry key: true stands for product key 0, false for product key 1 (see
    // KeyOf).
    bool OlderKey;
    qint32 Int;         // Boolean and integer defaults
    const char* String; // string defaults
    double Real;        // date-time and floating-point defaults
    // When set, ComputedDefault supplies the default and the three default fields above are
    // ignored.
    bool Computed;      // the default is found at run time
};

// clang-format off
constexpr std::array<TSettingRow, SettingCount> Settings{{
    {"Location", TSettingType::String, false, 0, "", 0, false},
    {"PageIndex", TSettingType::Integer, false, 0, nullptr, 0, false},
    {"Sounds", TSettingType::Bool, true, 1, nullptr, 0, false},
    {"DoubleClick", TSettingType::Integer, false, 0, nullptr, 0, false},
    {"WebBrowser", TSettingType::String, false, 0, "", 0, false},
    {"AutoSave", TSettingType::Bool, true, 1, nullptr, 0, false},
    {"AutoSaveLocked", TSettingType::Bool, false, 1, nullptr, 0, false},
    {"Animate", TSettingType::Bool, false, 1, nullptr, 0, false},
    {"AutoSubmit", TSettingType::Bool, true, 1, nullptr, 0, false},
    {"OpenLoginIn", TSettingType::Integer, false, 0, nullptr, 0, false},
    {"AdvancedOpts", TSettingType::Bool, false, 0, nullptr, 0, false},
    {"SortColumn", TSettingType::Integer, false, -1, nullptr, 0, false},
    {"Descending", TSettingType::Bool, false, 0, nullptr, 0, false},
    {"SelectFirstItem", TSettingType::Bool, false, 0, nullptr, 0, false},
    {"ViewRichIcons", TSettingType::Bool, false, 1, nullptr, 0, false},
    {"ViewItemCounts", TSettingType::Bool, false, 1, nullptr, 0, false},
    {"DefaultCategory", TSettingType::String, false, 0, "", 0, false},
    {"TrayIcon", TSettingType::Bool, false, 1, nullptr, 0, false},
    {"GlobalUnlock", TSettingType::Bool, false, 1, nullptr, 0, false},
    {"ShowUserNameColumn", TSettingType::Bool, false, 0, nullptr, 0, false},
    {"ShowPasswordStrength", TSettingType::Bool, false, 1, nullptr, 0, false},
    {"ShowFolderName", TSettingType::Bool, false, 0, nullptr, 0, false},
    {"VerifyKeyID", TSettingType::Bool, false, 1, nullptr, 0, false},
    {"VerifyCodeSignature", TSettingType::Bool, false, 1, nullptr, 0, false},
    {nullptr, TSettingType::None, false, 0, nullptr, 0, false}, // 24: reserved
    {"MultipleURLs", TSettingType::Bool, false, 0, nullptr, 0, false},
    {"ShowUserName", TSettingType::Bool, false, 0, nullptr, 0, false},
    {"ShowMoreItems", TSettingType::Bool, false, 1, nullptr, 0, false},
    {"ShowNoteHint", TSettingType::Bool, false, 1, nullptr, 0, false},
    {"ProtocolMatching", TSettingType::Integer, false, 1, nullptr, 0, false},
    {"ViewStyle", TSettingType::Integer, false, 0, nullptr, 0, false},
    {"AttachmentAction", TSettingType::Integer, false, 0, nullptr, 0, false},
    {"AttachmentMaxSize", TSettingType::Integer, false, 5242880, nullptr, 0, false},
    {"Wallet", TSettingType::Bool, false, 1, nullptr, 0, false},
    {"Accounts", TSettingType::Bool, false, 1, nullptr, 0, false},
    {"ConcealPasswords", TSettingType::Bool, false, 1, nullptr, 0, false},
    {"GeneratedPasswords", TSettingType::Bool, false, 0, nullptr, 0, false},
    {"WeakPasswords", TSettingType::Bool, false, 0, nullptr, 0, false},
    {"WeakPasswordStrength", TSettingType::Integer, false, 30, nullptr, 0, false},
    {"DuplicatedPasswords", TSettingType::Bool, false, 0, nullptr, 0, false},
    {"Heartbleed", TSettingType::Bool, false, 0, nullptr, 0, false},
    {"Beaconry", TSettingType::Bool, false, 0, nullptr, 0, false},
    {"HIBP", TSettingType::Integer, false, 0, nullptr, 0, false},
    {"Favorites", TSettingType::Bool, false, 1, nullptr, 0, false},
    {"PasswordFontName", TSettingType::String, false, 0, "Courier New", 0, false},
    {"AutoLock", TSettingType::Bool, true, 1, nullptr, 0, false},
    {"AutoLockTime", TSettingType::Integer, true, 20, nullptr, 0, false},
    {"AutoLockScreenSaver", TSettingType::Bool, true, 1, nullptr, 0, false},
    {"AutoLockSessionLock", TSettingType::Bool, true, 1, nullptr, 0, false},
    {"LockOnClose", TSettingType::Bool, false, 0, nullptr, 0, false},
    {"LockOnDisconnect", TSettingType::Bool, false, 0, nullptr, 0, false},
    {"AutoBackup", TSettingType::Bool, false, 1, nullptr, 0, false},
    {"BackupInterval", TSettingType::Integer, false, 0, nullptr, 0, false},
    {"BackupLastCheck", TSettingType::DateTime, false, 0, nullptr, 0, false},
    {"BackupPath", TSettingType::String, false, 0, nullptr, 0, true},
    {"BackupGrowth", TSettingType::Integer, false, 50, nullptr, 0, false},
    {"AutoUpdate", TSettingType::Bool, false, 1, nullptr, 0, false},
    {"AutoUpdateInterval", TSettingType::Integer, false, 1, nullptr, 0, false},
    {"WebUpdateLastCheck", TSettingType::DateTime, false, 0, nullptr, 0, false},
    {"AllowBetas", TSettingType::Bool, false, 0, nullptr, 0, false},
    {"Proxy", TSettingType::Integer, true, 1, nullptr, 0, false},
    {"ProxyHost", TSettingType::String, true, 0, "", 0, false},
    {"ProxyPort", TSettingType::String, true, 0, "8080", 0, false},
    {"ProxyUser", TSettingType::String, false, 0, "", 0, false},
    {"ProxyPass", TSettingType::String, false, 0, "", 0, false},
    {"ProxyAutoConfigURL", TSettingType::String, true, 0, nullptr, 0, true},
    {"GenerateLength", TSettingType::Integer, false, 16, nullptr, 0, false},
    {"Diceware", TSettingType::Bool, false, 0, nullptr, 0, false},
    {"DicewareSimple", TSettingType::Bool, false, 0, nullptr, 0, false},
    {"DicewareLength", TSettingType::Integer, false, 5, nullptr, 0, false},
    {"GenerateDigits", TSettingType::Integer, false, 2, nullptr, 0, false},
    {"GenerateSymbols", TSettingType::Integer, false, 0, nullptr, 0, false},
    {"AvoidAmbiguous", TSettingType::Bool, false, 0, nullptr, 0, false},
    {"AllowRepeats", TSettingType::Bool, false, 1, nullptr, 0, false},
    {"WatchDataDir", TSettingType::Bool, false, 1, nullptr, 0, false},
    {"ShortCut1", TSettingType::Integer, true, 0, nullptr, 0, true},
    {"DownloadThumbs", TSettingType::Bool, false, 1, nullptr, 0, false},
    {"SecureDesktop", TSettingType::Bool, true, 0, nullptr, 0, false},
    {"ClearClipboard", TSettingType::Bool, false, 1, nullptr, 0, false},
    {"ClearClipboardTime", TSettingType::Integer, false, 90, nullptr, 0, false},
    {"ClearClipbrdOnExit", TSettingType::Bool, false, 1, nullptr, 0, false},
    {"ClearClipbrdIconize", TSettingType::Bool, false, 0, nullptr, 0, false},
    {"MinimizeOnCopy", TSettingType::Bool, false, 0, nullptr, 0, false},
    {"SplitVert", TSettingType::Integer, false, 0, nullptr, 0, false},
    {"SplitHorz", TSettingType::Integer, false, 0, nullptr, 0, false},
    {"AskForDropbox", TSettingType::Bool, false, 1, nullptr, 0, false},
    {"SetDropboxPointer", TSettingType::Bool, false, 1, nullptr, 0, false},
    {"ChromeExe", TSettingType::String, true, 0, nullptr, 0, true},
    {"ChromeDataDir", TSettingType::String, true, 0, nullptr, 0, true},
    {"TransportSecret", TSettingType::String, false, 0, "", 0, false},
    {"SearchExt", TSettingType::Bool, false, 0, nullptr, 0, false},
    {"SearchBalloon", TSettingType::Bool, false, 0, nullptr, 0, false},
    {"Language", TSettingType::String, false, 0, nullptr, 0, true},
    {"StrengthFactor", TSettingType::Float, false, 0, nullptr, 0.8, false},
    {"SynapseNotification", TSettingType::Bool, false, 0, nullptr, 0, false},
    {"AgentActive", TSettingType::Bool, false, 1, nullptr, 0, false},
}};
// clang-format on

// The sealed settings are opened with the machine's identifier, in four layers.
constexpr int kSealFlags = kMachineKeyMachine;
// Seal and Unseal pass the same flags and layer count; values already stored were sealed with
// these, so neither can change on its own.
constexpr int kSealLayers = 4;

// The switches that TuneForPerformance turns off and IsTunedForPerformance expects to be off.
// siOpenLoginIn belongs to the same group but is handled apart, since it is an integer that must
// equal 2.
constexpr TSettingIndex kTuned[] = {siSearchExt,          siMultipleURLs,        siAskForDropbox,
                                    siViewRichIcons,      siShowFolderName,      siWatchDataDir,
                                    siShowUserNameColumn, siShowPasswordStrength};

// The range test has to come before the table access; the null Name then rules out the reserved
// number.
bool IsNumber(TSettingIndex number)
{
    return number >= 0 && number < SettingCount && Settings[size_t(number)].Name;
}

// Does not check the number: callers test the range or call IsNumber first.
const TSettingRow& Row(TSettingIndex number)
{
    return Settings[size_t(number)];
}

// Accepts an unknown number without reading past the table and answers with product key 1 for it.
QString KeyOf(TSettingIndex number)
{
    const bool older = number >= 0 && number < SettingCount && Row(number).OlderKey;
    return GetProductRegistryKeyFor(older ? 0 : 1);
}

// The sort column and its direction are the two settings that may differ per category; for other
// settings a category passed in is ignored.
bool HasCategory(TSettingIndex number, const QString& category)
{
    return !category.isEmpty() && (number == siSortColumn || number == siDescending);
}

// ---- The cache: one slot per number, a sealed setting's text in wiped memory.

struct TSlot
{
    // Tells a slot that was never read from one that holds an empty value. In a filled slot, Value
    // serves the ordinary settings and Secret the sealed ones.
    bool Filled = false;
    QVariant Value;
    ISecureStringW Secret;
};

// Guards g_cache and is held just for the copy in or out, never during a registry access. Two
// threads that miss at the same time may therefore both read the store, and the later one fills
// the slot last.
std::mutex g_cacheLock;
std::array<TSlot, SettingCount> g_cache;

// Returns a copy, because the slot may be replaced as soon as the lock is released. The number is
// not checked here, so callers validate it beforehand.
std::optional<QVariant> Cached(TSettingIndex number)
{
    std::lock_guard guard(g_cacheLock);
    const TSlot& slot = g_cache[size_t(number)];
    return slot.Filled ? std::optional<QVariant>(slot.Value) : std::nullopt;
}

void Cache(TSettingIndex number, QVariant value)
{
    std::lock_guard guard(g_cacheLock);
    g_cache[size_t(number)] = {true, std::move(value), nullptr};
}

// A filled slot of an ordinary setting gives a present but null holder, so the result is
// meaningful as text just for sealed settings.
std::optional<ISecureStringW> CachedSecret(TSettingIndex number)
{
    std::lock_guard guard(g_cacheLock);
    const TSlot& slot = g_cache[size_t(number)];
    return slot.Filled ? std::optional<ISecureStringW>(slot.Secret) : std::nullopt;
}

void CacheSecret(TSettingIndex number, ISecureStringW secret)
{
    std::lock_guard guard(g_cacheLock);
    // Replacing the slot lets go of the earlier holder, whose text is zeroed once no caller holds
    // it any more.
    g_cache[size_t(number)] = {true, {}, std::move(secret)};
}

// ---- The store.

template <typename T, typename Read>
std::optional<T> ReadStored(const QString& key, const QString& name, Read read)
{
    // Opened for reading, so that asking for a setting doesn't bring its key into being. A missing
    // key or value gives nullopt, and the caller decides what stands in for it.
    TRegistry registry(HKEY_CURRENT_USER);
    if (!registry.OpenKeyReadOnly(key) || !registry.ValueExists(name))
        return std::nullopt;
    try {
        return read(registry);
    } catch (const ERegistryException&) {
        return std::nullopt; // a value of another type
    }
}

std::optional<QString> ReadStoredString(const QString& key, const QString& name)
{
    return ReadStored<QString>(key, name, [&](TRegistry& r) { return r.ReadString(name); });
}

[[noreturn]] void RaiseNotSaved(const QString& name)
{
    throw ELockmere(Translate("The setting %1 could not be saved.").arg(name));
}

// Turns a key that can't be opened and a value that can't be written into the same ELockmere
// error, so callers have one exception to expect from a failed save.
template <typename Write> void WriteStored(const QString& key, const QString& name, Write write)
{
    TRegistry registry(HKEY_CURRENT_USER);
    if (!registry.OpenKey(key, true))
        RaiseNotSaved(name);
    try {
        write(registry);
    } catch (const ERegistryException&) {
        RaiseNotSaved(name);
    }
}

// A list is stored as value names with empty data, so the entries come back in the order in which
// the registry returns the names, and a key that is absent reads as an empty list.
QStringList LoadValueNames(const QString& key)
{
    TRegistry registry(HKEY_CURRENT_USER);
    if (!registry.OpenKeyReadOnly(key))
        return {};
    return registry.GetValueNames();
}

void SaveValueNames(const QString& key, const QStringList& names)
{
    TRegistry registry(HKEY_CURRENT_USER);
    // The whole key goes first, so that entries missing from the new list disappear and the rest
    // are written afresh in list order. An empty list leaves no key behind.
    registry.DeleteKey(key);
    if (names.isEmpty())
        return;
    // The last part of the path stands in for a setting name in the error message, for example
    // "MRU" for the recent vaults.
    WriteStored(key, key.section(u'\\', -1), [&](TRegistry& r) {
        for (const QString& name : names)
            r.WriteString(name, QString());
    });
}

QString RecentVaultsKey()
{
    return GetProductRegistryKeyFor(1) + QStringLiteral("\\MRU");
}

// Lies under product key 0, whereas the recent vaults lie under product key 1.
QString IgnoreListKey()
{
    return GetProductRegistryKeyFor(0) + QStringLiteral("\\Ignore");
}

// ---- Sealed settings.

TSettingsCryptFactory g_cryptFactory = nullptr;

// Throws instead of returning null, so Seal and Unseal may use the result at once. The number
// serves just to name the setting in the message.
ICrypt2 SealingCrypt(TSettingIndex number)
{
    ICrypt2 crypt = g_cryptFactory ? g_cryptFactory() : CreateChilkatCrypt(true);
    if (!crypt)
        throw ELockmere(
            Translate("The setting %1 is stored encrypted, and the crypto component is not available.")
                .arg(GetSettingValueName(number)));
    return crypt;
}

QString Seal(TSettingIndex number, QStringView plain)
{
    ICrypt2 crypt = SealingCrypt(number);
    const QString sealed =
        EncryptSecretWithCrypt(*crypt, plain, BuildMachineKey(kSealFlags)->View(), kSealLayers);
    // An empty result counts as a failed encryption, which is why WriteSettingString stores an
    // empty text directly and does not send it here.
    if (sealed.isEmpty())
        RaiseNotSaved(GetSettingValueName(number));
    return sealed;
}

// Never returns null: a text that can't be opened becomes an empty holder, and a missing crypto
// component throws. ReadSettingString relies on this when it uses the holder unchecked.
ISecureStringW Unseal(TSettingIndex number, QStringView sealed)
{
    ICrypt2 crypt = SealingCrypt(number);
    ISecureStringW plain =
        DecryptSecretWithCrypt(*crypt, sealed, BuildMachineKey(kSealFlags)->View(), kSealLayers);
    // Sealed on another machine (a home folder restored onto a new system): read on without it,
    // as a missing value, so that its window asks for it again; never the sealed text itself.
    return plain ? plain : NewSecureStringW(QStringView());
}

// ---- Defaults found at run time.

// The folder is made private; an empty path when it cannot be made.
QString BackupsFolder(bool create)
{
    const QString backups = GetBackupsFolder(create);
    // Existence is checked just when creation was asked for; otherwise the path is returned even
    // if no such folder is there yet.
    return create && !IsExistingFolder(backups) ? QString() : backups;
}

QString SystemAutoConfigURL()
{
    return ReadStoredString(QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings"),
                            QStringLiteral("AutoConfigURL"))
        .value_or(QString());
}

QString FirstExisting(const QStringList& paths, bool folders)
{
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (folders ? info.isDir() : info.isFile())
            return path;
    }
    // With no match the first choice is returned anyway, so the result is a sensible path to show
    // but need not exist.
    return paths.value(0);
}

QString ChromeExe()
{
    return FirstExisting({QStringLiteral("/usr/bin/google-chrome"), QStringLiteral("/usr/bin/chromium"),
                          QStringLiteral("/usr/bin/google-chrome-unstable")},
                         false);
}

QString ConfigHome()
{
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, since it would depend on the current directory. A
    // path such as "/data/cfg/" is cleaned to "/data/cfg" before names are added to it.
    return !xdg.isEmpty() && QDir::isAbsolutePath(xdg) ? QDir::cleanPath(xdg)
                                                       : QDir::homePath() + QStringLiteral("/.config");
}

QString ChromeDataDir()
{
    // Uses the same order of preference as ChromeExe, but looks for folders.
    const QString config = ConfigHome();
    return FirstExisting({config + QStringLiteral("/google-chrome"), config + QStringLiteral("/chromium"),
                          config + QStringLiteral("/google-chrome-unstable")},
                         true);
}

QString NorwegianAsBokmal(QString language)
{
    // Matches the bare code or the code with a country: "no" becomes "nb" and "no_NO" becomes
    // "nb_NO", while "nn_NO" is left alone.
    if (language == u"no" || language.startsWith(u"no_"))
        language.replace(0, 2, QStringLiteral("nb"));
    return language;
}

// LANG decides first, then the system locale, and en_US is the last resort. With LANG set to
// "C.UTF-8", LanguageFromLang gives an empty text and the system locale is asked.
QString DefaultLanguage()
{
    QString language = LanguageFromLang(qEnvironmentVariable("LANG"));
    if (language.isEmpty())
        language = LanguageFromLang(QLocale::system().name());
    return language.isEmpty() ? QStringLiteral("en_US") : NorwegianAsBokmal(language);
}

// Needs a case for each table row marked Computed; a row without one would get an invalid
// QVariant, which reads as 0 or as an empty text.
QVariant ComputedDefault(TSettingIndex number, bool createFolder)
{
    switch (number) {
    case siBackupPath:
        return BackupsFolder(createFolder);
    case siProxyAutoConfigURL:
        return SystemAutoConfigURL();
    case siShortCut1:
        // Ctrl+# on a German layout, which has no backslash key.
        return CachedDefaultShortCut();
    case siChromeExe:
        return ChromeExe();
    case siChromeDataDir:
        return ChromeDataDir();
    case siLanguage:
        return DefaultLanguage();
    default:
        return {};
    }
}

// ---- Reads.

qint32 ReadInteger(TSettingIndex number, bool useCache, const QString& category)
{
    // Fetching the name also validates the number, as it throws before the cache is indexed.
    const QString name = GetSettingValueName(number);
    // The cache has one slot per number, so a category's own value must neither be taken from it
    // nor put into it, or it would pass for the general one.
    const bool perCategory = HasCategory(number, category);
    if (useCache && !perCategory)
        if (const auto cached = Cached(number))
            return cached->toInt();
    // A category without a value of its own gets the table default, not the general stored value.
    // A stored value of the wrong type ends in the default as well.
    const qint32 value = ReadStored<qint32>(GetSettingKeyPath(number, category), name, [&](TRegistry& r) {
                             return r.ReadInteger(name);
                         }).value_or(GetSettingDefault(number, true).toInt());
    if (!perCategory)
        Cache(number, value);
    return value;
}

// Serves both floating-point and date-time settings, which share the Real default and are cached
// as a double.
double ReadReal(TSettingIndex number, bool useCache)
{
    const QString name = GetSettingValueName(number);
    if (useCache)
        if (const auto cached = Cached(number))
            return cached->toDouble();
    const double value = ReadStored<double>(KeyOf(number), name, [&](TRegistry& r) {
                             return r.ReadFloat(name);
                         }).value_or(GetSettingDefault(number).toDouble());
    Cache(number, value);
    return value;
}

// Gives a holder in every case, empty when nothing is stored. An empty result is cached like any
// other, but if Unseal throws the slot stays as it was and the next read tries again.
ISecureStringW ReadSecret(TSettingIndex number, bool useCache)
{
    if (useCache)
        if (const auto cached = CachedSecret(number))
            return *cached;
    const QString sealed = ReadStoredString(KeyOf(number), GetSettingValueName(number)).value_or(QString());
    ISecureStringW plain = sealed.isEmpty() ? NewSecureStringW(QStringView()) : Unseal(number, sealed);
    CacheSecret(number, plain);
    return plain;
}

} // namespace

// Doubles as the check on a setting number: the read, write and reset functions reach it before
// they touch a cache slot, so an unknown or reserved number throws here and can't index outside
// the array.
QString GetSettingValueName(TSettingIndex number)
{
    if (!IsNumber(number))
        throw ELockmere(Translate("No value name for setting %1.").arg(number));
    return QString::fromLatin1(Row(number).Name);
}

TSettingType GetSettingType(TSettingIndex number)
{
    return IsNumber(number) ? Row(number).Type : TSettingType::None;
}

// Answers from the table without looking at the store. Switches come back as a bool, which
// ReadInteger turns into 0 or 1.
QVariant GetSettingDefault(TSettingIndex number, bool createFolder)
{
    if (!IsNumber(number))
        throw ELockmere(Translate("No default value for setting %1.").arg(number));
    const TSettingRow& row = Row(number);
    if (row.Computed)
        return ComputedDefault(number, createFolder);
    switch (row.Type) {
    case TSettingType::Bool:
        return row.Int != 0;
    case TSettingType::Integer:
        return row.Int;
    case TSettingType::String:
        return QString::fromLatin1(row.String);
    case TSettingType::DateTime:
    case TSettingType::Float:
        return row.Real;
    case TSettingType::None:
        break;
    }
    return {};
}

// For the sort column and the category "Work" this gives the product key followed by
// "\Categories\Work"; other settings get the plain product key.
QString GetSettingKeyPath(TSettingIndex number, const QString& category)
{
    QString key = KeyOf(number);
    if (HasCategory(number, category))
        key += QStringLiteral("\\Categories\\") + category;
    return key;
}

// Decides between the two routes through this code: sealed settings go through Seal, Unseal and
// the Secret half of a slot, the others through plain registry values and Value.
bool IsEncryptedSetting(TSettingIndex number)
{
    return number == siProxyPass || number == siTransportSecret;
}

// Wider than IsEncryptedSetting: it adds the proxy host, port and user, which are stored as plain
// text.
bool IsPrivateSetting(TSettingIndex number)
{
    return number == siProxyHost || number == siProxyPort || number == siProxyUser ||
           IsEncryptedSetting(number);
}

// Looks the name up in the table without regard to case, so "proxyhost" finds ProxyHost and gives
// true. An empty or unknown name gives false.
bool IsPrivateSettingName(QStringView valueName)
{
    if (valueName.isEmpty())
        return false;
    for (TSettingIndex number = 0; number < SettingCount; ++number)
        if (IsNumber(number) &&
            valueName.compare(QLatin1StringView(Row(number).Name), Qt::CaseInsensitive) == 0)
            return IsPrivateSetting(number);
    return false;
}

QString ReadSettingString(TSettingIndex number, bool createFolder, bool useCache)
{
    const QString name = GetSettingValueName(number);
    // The sealed text leaves its holder here as an ordinary QString, which is not wiped on
    // release; ReadSettingSecret avoids that copy.
    if (IsEncryptedSetting(number))
        return ReadSecret(number, useCache)->Text();
    if (useCache)
        if (const auto cached = Cached(number))
            return cached->toString();
    QString text =
        ReadStoredString(KeyOf(number), name).value_or(GetSettingDefault(number, createFolder).toString());
    // An empty vault location is looked up once more under product key 0, since the table places
    // this setting under key 1. What is found there is cached but not written to key 1.
    if (number == siLocation && text.isEmpty())
        text = ReadStoredString(GetProductRegistryKeyFor(0), name).value_or(QString());
    Cache(number, text);
    return text;
}

ISecureStringW ReadSettingSecret(TSettingIndex number, bool useCache)
{
    if (!IsEncryptedSetting(number)) {
        QString text = ReadSettingString(number, false, useCache);
        // The cache may share this string's buffer. The wiping overload then leaves the buffer
        // alone and just replaces the local string, so the cached text survives.
        return NewSecureStringW(text);
    }
    return ReadSecret(number, useCache);
}

qint32 ReadSettingInteger(TSettingIndex number)
{
    return ReadInteger(number, true, {});
}

qint32 ReadSettingIntegerEx(TSettingIndex number, bool useCache)
{
    return ReadInteger(number, useCache, {});
}

// Goes to the registry on each call. With an empty category, or a setting that has none, it reads
// the general value and refreshes the cache with it.
qint32 ReadCategorySettingInteger(TSettingIndex number, const QString& category)
{
    return ReadInteger(number, false, category);
}

// Switches are stored as integers, and any value but 0 counts as true.
bool ReadSettingBool(TSettingIndex number)
{
    return ReadSettingInteger(number) != 0;
}

bool ReadSettingBoolEx(TSettingIndex number, bool useCache)
{
    return ReadSettingIntegerEx(number, useCache) != 0;
}

bool ReadCategorySettingBool(TSettingIndex number, const QString& category)
{
    return ReadCategorySettingInteger(number, category) != 0;
}

double ReadSettingFloat(TSettingIndex number, bool useCache)
{
    return ReadReal(number, useCache);
}

TDateTime ReadSettingDateTime(TSettingIndex number, bool useCache)
{
    return ReadReal(number, useCache);
}

void WriteSettingInteger(TSettingIndex number, qint32 value, const QString& category)
{
    const QString name = GetSettingValueName(number);
    // Stored before it is cached: if the write throws, the cache still agrees with the registry.
    WriteStored(GetSettingKeyPath(number, category), name,
                [&](TRegistry& r) { r.WriteInteger(name, value); });
    if (!HasCategory(number, category))
        Cache(number, value);
}

void WriteSettingBool(TSettingIndex number, bool value, const QString& category)
{
    WriteSettingInteger(number, value ? 1 : 0, category);
}

namespace {

// The previous vault goes to the top of the recent list and the new one leaves it, so the
// list holds the other recent vaults, most recent first.
void UpdateRecentVaults(const QString& newPath)
{
    // Has to run before the new location is stored, because the previous vault is read from that
    // same setting. With B, C in the list, A as the previous vault and B as the new one, the list
    // becomes A, B, C and then A, C.
    QStringList vaults = LoadRecentVaults();
    const QString previous = ReadSettingString(siLocation);
    if (!previous.isEmpty()) {
        vaults.removeAll(previous);
        vaults.prepend(previous);
    }
    // Removing the new path last also covers reopening the current vault, which was put on top a
    // moment before.
    const bool listed = vaults.removeAll(newPath) > 0;
    // Without a previous vault and without a match the list is unchanged, so the key is not
    // rewritten.
    if (!previous.isEmpty() || listed)
        SaveRecentVaults(vaults);
}

} // namespace

void WriteSettingString(TSettingIndex number, QStringView text, bool cacheOnly)
{
    const QString name = GetSettingValueName(number);
    const bool sealed = IsEncryptedSetting(number);
    // With cacheOnly the registry and the recent list stay untouched, so the value lasts until the
    // cache is cleared or the setting is read with useCache off.
    if (!cacheOnly) {
        if (number == siLocation)
            UpdateRecentVaults(text.toString());
        // An empty secret is stored as an empty text, which ReadSecret takes as "no value" without
        // needing the crypto component.
        const QString stored = sealed && !text.isEmpty() ? Seal(number, text) : text.toString();
        WriteStored(KeyOf(number), name, [&](TRegistry& r) { r.WriteString(name, stored); });
    }
    // The plain text is cached, not the sealed form, so later reads need no decryption.
    if (sealed)
        CacheSecret(number, NewSecureStringW(text));
    else
        Cache(number, text.toString());
}

void WriteSettingDateTime(TSettingIndex number, TDateTime value)
{
    const QString name = GetSettingValueName(number);
    WriteStored(KeyOf(number), name, [&](TRegistry& r) { r.WriteDateTime(name, value); });
    Cache(number, value);
}

// Removes the general value; values kept under a category's key are not affected.
void ResetSetting(TSettingIndex number)
{
    const QString name = GetSettingValueName(number);
    TRegistry registry(HKEY_CURRENT_USER);
    if (registry.OpenKey(KeyOf(number), false))
        registry.DeleteValue(name);
    // A slot that was never filled stays empty, so the next read goes to the registry. A filled
    // one must be overwritten, or it would go on giving the deleted value.
    if (!Cached(number) && !CachedSecret(number))
        return;
    if (IsEncryptedSetting(number))
        CacheSecret(number, NewSecureStringW(QStringView()));
    else
        Cache(number, GetSettingDefault(number));
}

// Makes the next read of each setting go to the registry. Secrets dropped here are zeroed as soon
// as no caller shares their holder.
void ClearSettingsCache()
{
    std::lock_guard guard(g_cacheLock);
    g_cache = {};
}

QStringList LoadRecentVaults()
{
    return LoadValueNames(RecentVaultsKey());
}

void SaveRecentVaults(const QStringList& vaults)
{
    SaveValueNames(RecentVaultsKey(), vaults);
}

bool HasOtherRecentVaults(const QString& vaultPath)
{
    const QStringList vaults = LoadRecentVaults();
    // Value names are unique within a key, so two entries can't both be `vaultPath`; a single
    // entry counts only if it differs from it.
    return vaults.size() > 1 || (vaults.size() == 1 && vaults.front() != vaultPath);
}

void RemoveRecentVault(const QString& vaultPath)
{
    QStringList vaults = LoadRecentVaults();
    if (vaults.removeAll(vaultPath) > 0)
        SaveRecentVaults(vaults);
}

QStringList LoadIgnoreList()
{
    return LoadValueNames(IgnoreListKey());
}

void SaveIgnoreList(const QStringList& domains)
{
    SaveValueNames(IgnoreListKey(), domains);
}

// Reads past the cache, so the answer reflects what is stored now. Each listed switch must be off;
// one that is on is enough for false.
bool IsTunedForPerformance()
{
    if (ReadSettingIntegerEx(siOpenLoginIn, false) != 2)
        return false;
    for (TSettingIndex number : kTuned)
        if (ReadSettingBoolEx(number, false))
            return false;
    return true;
}

void TuneForPerformance(bool on)
{
    if (on) {
        WriteSettingInteger(siOpenLoginIn, 2);
        for (TSettingIndex number : kTuned)
            WriteSettingBool(number, false);
        return;
    }
    // Switching off returns to the defaults, not to what the user had before tuning: ViewRichIcons
    // becomes 1 again and ShowFolderName 0.
    ResetSetting(siOpenLoginIn);
    for (TSettingIndex number : kTuned)
        ResetSetting(number);
}

// The result is the policy that ResolveAutoSubmit takes: 1 forces submitting, 2 forbids it, and 0,
// given for any other text, leaves the choice to the user's setting.
int ParseAutoSubmit(QStringView text)
{
    if (text.compare(u"always", Qt::CaseInsensitive) == 0)
        return 1;
    if (text.compare(u"never", Qt::CaseInsensitive) == 0)
        return 2;
    return 0;
}

bool ResolveAutoSubmit(int policy)
{
    if (policy == 1)
        return true;
    if (policy == 2)
        return false;
    // Reads past the cache, so a change made to the stored setting elsewhere takes effect at once.
    return ReadSettingBoolEx(siAutoSubmit, false);
}

QString LanguageFromLang(QStringView lang)
{
    qsizetype end = lang.size();
    // Cuts at whichever stop comes first: "de_DE.UTF-8@euro" gives "de_DE", and "sr_RS@latin"
    // gives "sr_RS".
    for (QChar stop : {u'.', u'@'})
        if (const qsizetype at = lang.indexOf(stop); at >= 0 && at < end)
            end = at;
    const QStringView language = lang.left(end);
    // C and POSIX name no language. They are tested after the cut, so that "C.UTF-8" is caught
    // too, and the empty result tells DefaultLanguage to look further.
    if (language.isEmpty() || language == u"C" || language == u"POSIX")
        return {};
    return language.toString();
}

// Works outside the settings table and the cache: each call reads the registry, and a stored empty
// text counts as missing, so it can't override the built-in default.
QString ReadBuiltInSetting(const TBuiltInStringSetting& setting)
{
    const QString text =
        ReadStoredString(GetProductRegistryKey(), QString::fromLatin1(setting.ValueName)).value_or(QString());
    return text.isEmpty() ? QString::fromLatin1(setting.Default) : text;
}

// Affects later sealing and unsealing; secrets already in the cache are still served from there.
// Passing null brings back the built-in component.
void SetSettingsCryptFactory(TSettingsCryptFactory factory)
{
    g_cryptFactory = factory;
}

} // namespace lm
