// The numbered settings that the main program and the agent share: value names, types,
// defaults and keys in the current user's registry, typed accessors over a per-process cache,
// and the recent-vault and ignored-domain lists kept beside them.
#pragma once

#include "foundation/uChilkat.h"
#include "foundation/uConstants.h"
#include "foundation/uDates.h"
#include "foundation/uSecureString.h"

#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVariant>

namespace lm {

// A setting number, 0 to 95; 24 is reserved and has no value.
using TSettingIndex = int;
inline constexpr TSettingIndex SettingCount = 96;

enum : TSettingIndex {
    siLocation = 0,
    siPageIndex = 1,
    siSounds = 2,
    siDoubleClick = 3,
    siWebBrowser = 4,
    siAutoSave = 5,
    siAutoSaveLocked = 6,
    siAnimate = 7,
    siAutoSubmit = 8,
    siOpenLoginIn = 9,
    siAdvancedOpts = 10,
    siSortColumn = 11,
    siDescending = 12,
    siSelectFirstItem = 13,
    siViewRichIcons = 14,
    siViewItemCounts = 15,
    siDefaultCategory = 16,
    siTrayIcon = 17,
    siGlobalUnlock = 18,
    siShowUserNameColumn = 19,
    siShowPasswordStrength = 20,
    siShowFolderName = 21,
    siVerifyKeyID = 22,
    siVerifyCodeSignature = 23,
    siMultipleURLs = 25,
    siShowUserName = 26,
    siShowMoreItems = 27,
    siShowNoteHint = 28,
    siProtocolMatching = 29,
    siViewStyle = 30,
    siAttachmentAction = 31,
    siAttachmentMaxSize = 32,
    siWallet = 33,
    siAccounts = 34,
    siConcealPasswords = 35,
    siGeneratedPasswords = 36,
    siWeakPasswords = 37,
    siWeakPasswordStrength = 38,
    siDuplicatedPasswords = 39,
    siHeartbleed = 40,
    siBeaconry = 41,
    siHIBP = 42,
    siFavorites = 43,
    siPasswordFontName = 44,
    siAutoLock = 45,
    siAutoLockTime = 46,
    siAutoLockScreenSaver = 47,
    siAutoLockSessionLock = 48,
    siLockOnClose = 49,
    siLockOnDisconnect = 50,
    siAutoBackup = 51,
    siBackupInterval = 52,
    siBackupLastCheck = 53,
    siBackupPath = 54,
    siBackupGrowth = 55,
    siAutoUpdate = 56,
    siAutoUpdateInterval = 57,
    siWebUpdateLastCheck = 58,
    siAllowBetas = 59,
    siProxy = 60,
    siProxyHost = 61,
    siProxyPort = 62,
    siProxyUser = 63,
    siProxyPass = 64,
    siProxyAutoConfigURL = 65,
    siGenerateLength = 66,
    siDiceware = 67,
    siDicewareSimple = 68,
    siDicewareLength = 69,
    siGenerateDigits = 70,
    siGenerateSymbols = 71,
    siAvoidAmbiguous = 72,
    siAllowRepeats = 73,
    siWatchDataDir = 74,
    siShortCut1 = 75,
    siDownloadThumbs = 76,
    siSecureDesktop = 77,
    siClearClipboard = 78,
    siClearClipboardTime = 79,
    siClearClipbrdOnExit = 80,
    siClearClipbrdIconize = 81,
    siMinimizeOnCopy = 82,
    siSplitVert = 83,
    siSplitHorz = 84,
    siAskForDropbox = 85,
    siSetDropboxPointer = 86,
    siChromeExe = 87,
    siChromeDataDir = 88,
    siTransportSecret = 89,
    siSearchExt = 90,
    siSearchBalloon = 91,
    siLanguage = 92,
    siStrengthFactor = 93,
    siSynapseNotification = 94,
    siAgentActive = 95,
};

enum class TSettingType { None, Bool, Integer, String, DateTime, Float };

// The value name; raises ELockmere "No value name for setting %d." for 24 and numbers
// outside 0 to 95.
QString GetSettingValueName(TSettingIndex number);
TSettingType GetSettingType(TSettingIndex number);
// The default; raises "No default value for setting %d." as above. `createFolder` makes the
// default backup folder when it is missing.
QVariant GetSettingDefault(TSettingIndex number, bool createFolder = false);
// The number's key, with "\Categories\<category>" for SortColumn and Descending; a category
// given with any other number is ignored.
QString GetSettingKeyPath(TSettingIndex number, const QString& category = {});
bool IsEncryptedSetting(TSettingIndex number);
// Left out of the diagnostics listing.
bool IsPrivateSetting(TSettingIndex number);
bool IsPrivateSettingName(QStringView valueName);

// Reads give the cached value (with `useCache`), else the stored value, else the default; a
// value of the wrong type reads as the default. Every read from the store fills the cache.
// Sealed settings raise ELockmere when no crypto component can be had; a stored value that does
// not open on this machine reads as empty.
QString ReadSettingString(TSettingIndex number, bool createFolder = false, bool useCache = true);
// A sealed setting's plain text, kept only in wiped memory.
ISecureStringW ReadSettingSecret(TSettingIndex number, bool useCache = true);
qint32 ReadSettingInteger(TSettingIndex number);
qint32 ReadSettingIntegerEx(TSettingIndex number, bool useCache);
// Per category, from the store, never cached.
qint32 ReadCategorySettingInteger(TSettingIndex number, const QString& category);
bool ReadSettingBool(TSettingIndex number);
bool ReadSettingBoolEx(TSettingIndex number, bool useCache);
bool ReadCategorySettingBool(TSettingIndex number, const QString& category);
double ReadSettingFloat(TSettingIndex number, bool useCache = true);
TDateTime ReadSettingDateTime(TSettingIndex number, bool useCache = true);

// Writes always reach the store, whatever the cache holds (the other program may have
// changed the value), and raise ELockmere when the store fails.
void WriteSettingInteger(TSettingIndex number, qint32 value, const QString& category = {});
void WriteSettingBool(TSettingIndex number, bool value, const QString& category = {});
// With `cacheOnly` only this process sees the text. Writing Location moves the previous
// vault to the top of the recent list; sealed settings are stored sealed.
void WriteSettingString(TSettingIndex number, QStringView text, bool cacheOnly = false);
void WriteSettingDateTime(TSettingIndex number, TDateTime value);
// Deletes the stored value; a filled cache slot takes the default.
void ResetSetting(TSettingIndex number);
// Forgets every cached value, as a new process would start.
void ClearSettingsCache();

// The other recent vaults, most recent first, as stored under the MRU sub-key.
QStringList LoadRecentVaults();
void SaveRecentVaults(const QStringList& vaults);
// True when the list holds a vault other than `vaultPath` (paths compare exactly).
bool HasOtherRecentVaults(const QString& vaultPath);
void RemoveRecentVault(const QString& vaultPath);
// Domains never offered for saving; an entry ending in "*" stands for every domain that
// begins with the text before it.
QStringList LoadIgnoreList();
void SaveIgnoreList(const QStringList& domains);

bool IsTunedForPerformance();
// On: OpenLoginIn 2 and eight display and sync features off. Off: their defaults again.
void TuneForPerformance(bool on);

// An item's auto-submit text: 1 "always", 2 "never" (any case), else 0.
int ParseAutoSubmit(QStringView text);
// 1 true, 2 false, else the AutoSubmit setting read from the store.
bool ResolveAutoSubmit(int policy);

// The language of a LANG value as the Locale folder names it: "de_DE.UTF-8" and
// "de_DE@euro" give "de_DE"; empty for "C", "POSIX" and an empty value.
QString LanguageFromLang(QStringView lang);

// A value that used to be built into the program, read from the product key; its built-in
// text when nothing (or something not a text) is stored there.
QString ReadBuiltInSetting(const TBuiltInStringSetting& setting);

// Where sealed settings get their crypto object; nullptr restores the component's own.
using TSettingsCryptFactory = ICrypt2 (*)();
void SetSettingsCryptFactory(TSettingsCryptFactory factory);

} // namespace lm
