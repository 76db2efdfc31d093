// What the Preferences window shows and writes, without a window: the values of its nine
// pages read from the settings, the writing of what changed with the change mask, and the
// pure rules of its pages (backup counts, browser columns, the Warnings list, the free name
// in Dropbox, the backup folder's check, the enabling groups).
#pragma once

#include "foundation/uSecureString.h"

#include <QList>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <functional>

namespace lm {

// The change mask's bits.
inline constexpr int pmLocation = 0x1;
inline constexpr int pmTrayIcon = 0x2;
inline constexpr int pmAutoLock = 0x4;
inline constexpr int pmClipboard = 0x8;
inline constexpr int pmBackup = 0x10;
inline constexpr int pmUnlock = 0x20;
inline constexpr int pmLogins = 0x40;
inline constexpr int pmAutoSave = 0x80;
inline constexpr int pmUpdates = 0x100;

struct TPreferenceValues
{
    // General
    QString Location;
    bool AskForDropbox = true;
    bool Sounds = true;
    bool TrayIcon = true;
    int DoubleClick = 0;
    // As it is to be stored: empty for the default browser (WebBrowserSetting).
    QString WebBrowser;
    // Security
    bool AutoLock = true;
    int AutoLockTime = 0;
    bool AutoLockSessionLock = true;
    bool AutoLockScreenSaver = true;
    bool LockOnClose = false;
    bool LockOnDisconnect = false;
    bool ClearClipboard = true;
    int ClearClipboardTime = 0;
    bool ClearClipbrdOnExit = false;
    bool ClearClipbrdIconize = false;
    bool MinimizeOnCopy = false;
    // Backup; BackupPathStored is the stored text, empty when none is stored.
    bool AutoBackup = true;
    int BackupInterval = 0;
    QString BackupPath;
    QString BackupPathStored;
    int BackupGrowth = 50;
    // Browsers
    bool SecureDesktop = false;
    bool GlobalUnlock = false;
    // Logins
    bool AutoSubmit = false;
    bool MultipleURLs = false;
    bool ShowMoreItems = false;
    bool ShowUserName = false;
    bool ShowNoteHint = false;
    bool DownloadThumbs = false;
    int ShortCut = 0;
    // Auto-Save; AutoSaveLock is the box: checked means the setting is off.
    bool AutoSave = false;
    bool AutoSaveLock = false;
    QStringList IgnoreList;
    // Updates
    bool AutoUpdate = true;
    int AutoUpdateInterval = 0;
    bool AllowBetas = false;
    // Network
    int Proxy = 0;
    QString ProxyHost;
    QString ProxyPort;
    QString ProxyUser;
    ISecureStringW ProxyPass;
    QString ProxyAutoConfigURL;
    // Warnings: the ids whose box is ticked.
    QList<int> ResetWarnings;
};

// Every value from the settings store (AutoSubmit and AutoSave past the cache). The shortcut
// shows `defaultShortCut` while the stored value is the settings' own default.
TPreferenceValues LoadPreferenceValues(int defaultShortCut = 0);

// What saving does beside writing settings.
struct TPreferenceActions
{
    // The note-hint setting changed: the agent is restarted.
    std::function<void()> RestartAgent;
};

// Writes what differs from the store, page by page, and returns the change mask. Setting 49
// is written only while the tray icon is on; the network settings set no bit; every ticked
// warning is asked again.
int SavePreferenceValues(const TPreferenceValues& edited, const TPreferenceActions& actions = {});

// The web browser setting for a chosen program: empty for the default browser.
QString WebBrowserSetting(const QString& chosen, const QString& defaultBrowser);

// The backup-count box: its entries and their numbers, a stored count of its own kept as
// its own entry; and the entry that shows the stored count.
struct TBackupGrowthItem
{
    QString Text;
    int Value = 0;
};
QList<TBackupGrowthItem> BackupGrowthItems(int stored);
int BackupGrowthIndex(const QList<TBackupGrowthItem>& items, int stored);

// Where the browser radio buttons go: the first column at `left`, 6 pixels below `top` and
// each next 6 pixels below the previous one; a button that would start below the page's height
// less 23 starts a new column: the second at `right` - 113, later ones at `right`.
QList<QPoint> BrowserRadioPositions(int count, int left, int right, int top, int buttonHeight,
                                    int pageHeight);

// The Warnings page's boxes: ids 1 to 10 but 5 and 6, ticked and disabled while asked.
struct TWarningRow
{
    int Id = 0;
    QString Text;
    bool Checked = false;
    bool Enabled = false;
};
QList<TWarningRow> WarningRows();

// The first "<folder>/<name><n><ext>" from n = 2 on that does not exist.
QString FreeAlternativeName(const QString& target);
// Empty when the backups may go to the folder, else the user's message.
QString CheckBackupFolder(const QString& folder);

// Enabling rule 9: which network fields take input for a proxy choice (0 to 3).
struct TNetworkEnabling
{
    bool ServerAndPort = false;
    bool UserAndPassword = false;
    bool AutoConfigURL = false;
};
TNetworkEnabling NetworkEnabling(int proxy);

// Ignore-list deletion: the entry selected after removing `index` from `count` entries.
int IndexAfterDelete(int index, int count);

} // namespace lm
