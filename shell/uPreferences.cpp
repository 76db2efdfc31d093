/*
 * Carries the preferences between the stored settings and a TPreferenceValues, and holds rules of
 * the preferences dialog that need no window. LoadPreferenceValues fills the values;
 * SavePreferenceValues loads them again, wraps that copy in a TSettingsWriter and runs the Save
 * functions, which compare it with the edited values and write what differs. Only the warnings are
 * reset from a list instead of by comparison. The pm bits of what was written gather in the
 * writer's Mask, which is returned to tell the caller which areas changed. Some values are held in
 * another form than they are stored, so loading and saving must be changed together.
 */
#include "shell/uPreferences.h"

#include "foundation/uExceptions.h"
#include "foundation/uFileProcs.h"
#include "foundation/uSettings.h"
#include "foundation/uTranslate.h"
#include "platform/win/WinRegistry.h"
#include "ui/uAgainMessages.h"
#include "vault/uVaultFolder.h"

#include <QDir>
#include <QFileInfo>

#include <array>

namespace lm {

namespace {

// Goes to the registry directly, so a missing key or value gives an empty string and no default
// takes its place.
QString StoredString(TSettingIndex number)
{
    TRegistry registry;
    if (!registry.OpenKeyReadOnly(GetSettingKeyPath(number)))
        return {};
    const QString name = GetSettingValueName(number);
    return registry.ValueExists(name) ? registry.ReadString(name) : QString();
}

// A failed read becomes an empty secret here, so it cannot stop LoadPreferenceValues halfway
// through the other settings.
ISecureStringW ReadProxyPassword()
{
    try {
        return ReadSettingSecret(siProxyPass, false);
    } catch (const std::exception&) {
        // Sealed on another machine: the box starts empty, and only a new entry is stored.
        return NewSecureStringW(QString());
    }
}

// Writes what differs, one setting at a time, and collects the mask.
class TSettingsWriter
{
  public:
    // Keeps only a reference, so the stored values must outlive the writer.
    explicit TSettingsWriter(const TPreferenceValues& stored) : Stored(stored) {}

    // A bit of 0 writes the setting without reporting it: the change then does not show in the
    // mask.
    void Bool(TSettingIndex number, bool stored, bool edited, int bit)
    {
        if (stored == edited)
            return;
        WriteSettingBool(number, edited);
        Mask |= bit;
    }
    void Integer(TSettingIndex number, int stored, int edited, int bit)
    {
        if (stored == edited)
            return;
        WriteSettingInteger(number, edited);
        Mask |= bit;
    }
    void String(TSettingIndex number, const QString& stored, const QString& edited, int bit)
    {
        if (stored == edited)
            return;
        WriteSettingString(number, edited);
        Mask |= bit;
    }

    const TPreferenceValues& Stored;
    // Bits are only ever added, and several settings may share one, so a set bit tells the area
    // but not which setting changed.
    int Mask = 0;
};

void SaveGeneral(TSettingsWriter& w, const TPreferenceValues& e)
{
    const TPreferenceValues& s = w.Stored;
    w.String(siLocation, s.Location, e.Location, pmLocation);
    w.Bool(siAskForDropbox, s.AskForDropbox, e.AskForDropbox, 0);
    w.Bool(siSounds, s.Sounds, e.Sounds, 0);
    w.Bool(siTrayIcon, s.TrayIcon, e.TrayIcon, pmTrayIcon);
    w.Integer(siDoubleClick, s.DoubleClick, e.DoubleClick, 0);
    w.String(siWebBrowser, s.WebBrowser, e.WebBrowser, 0);
}

void SaveSecurity(TSettingsWriter& w, const TPreferenceValues& e)
{
    const TPreferenceValues& s = w.Stored;
    // The four automatic lock settings share one bit, so a change to any of them reports the same
    // area.
    w.Bool(siAutoLock, s.AutoLock, e.AutoLock, pmAutoLock);
    w.Integer(siAutoLockTime, s.AutoLockTime, e.AutoLockTime, pmAutoLock);
    w.Bool(siAutoLockSessionLock, s.AutoLockSessionLock, e.AutoLockSessionLock, pmAutoLock);
    w.Bool(siAutoLockScreenSaver, s.AutoLockScreenSaver, e.AutoLockScreenSaver, pmAutoLock);
    // Without the tray icon the box only shows that closing always locks.
    if (e.TrayIcon)
        w.Bool(siLockOnClose, s.LockOnClose, e.LockOnClose, 0);
    w.Bool(siLockOnDisconnect, s.LockOnDisconnect, e.LockOnDisconnect, 0);
    w.Bool(siClearClipboard, s.ClearClipboard, e.ClearClipboard, pmClipboard);
    w.Integer(siClearClipboardTime, s.ClearClipboardTime, e.ClearClipboardTime, pmClipboard);
    w.Bool(siClearClipbrdOnExit, s.ClearClipbrdOnExit, e.ClearClipbrdOnExit, 0);
    w.Bool(siClearClipbrdIconize, s.ClearClipbrdIconize, e.ClearClipbrdIconize, 0);
    w.Bool(siMinimizeOnCopy, s.MinimizeOnCopy, e.MinimizeOnCopy, pmClipboard);
}

void SaveBackup(TSettingsWriter& w, const TPreferenceValues& e)
{
    const TPreferenceValues& s = w.Stored;
    w.Bool(siAutoBackup, s.AutoBackup, e.AutoBackup, pmBackup);
    w.Integer(siBackupInterval, s.BackupInterval, e.BackupInterval, pmBackup);
    // Compared as stored, so that the shown default is written the first time.
    w.String(siBackupPath, s.BackupPathStored, e.BackupPath, pmBackup);
    w.Integer(siBackupGrowth, s.BackupGrowth, e.BackupGrowth, pmBackup);
}

void SaveBrowsersAndLogins(TSettingsWriter& w, const TPreferenceValues& e, const TPreferenceActions& actions)
{
    const TPreferenceValues& s = w.Stored;
    w.Bool(siSecureDesktop, s.SecureDesktop, e.SecureDesktop, pmUnlock);
    w.Bool(siGlobalUnlock, s.GlobalUnlock, e.GlobalUnlock, pmUnlock);
    w.Bool(siAutoSubmit, s.AutoSubmit, e.AutoSubmit, pmLogins);
    w.Bool(siMultipleURLs, s.MultipleURLs, e.MultipleURLs, pmLogins);
    w.Bool(siShowMoreItems, s.ShowMoreItems, e.ShowMoreItems, pmLogins);
    w.Bool(siShowUserName, s.ShowUserName, e.ShowUserName, pmLogins);
    // Handled without the writer because the agent must be restarted after the new value is
    // stored. The callback may be unset, and the change is not reported in the mask.
    if (s.ShowNoteHint != e.ShowNoteHint) {
        WriteSettingBool(siShowNoteHint, e.ShowNoteHint);
        if (actions.RestartAgent)
            actions.RestartAgent();
    }
    w.Bool(siDownloadThumbs, s.DownloadThumbs, e.DownloadThumbs, pmLogins);
    w.Integer(siShortCut1, s.ShortCut, e.ShortCut, pmLogins);
}

void SaveAutoSaveAndUpdates(TSettingsWriter& w, const TPreferenceValues& e)
{
    const TPreferenceValues& s = w.Stored;
    w.Bool(siAutoSave, s.AutoSave, e.AutoSave, pmAutoSave);
    // The setting has the opposite sense of AutoSaveLock, as LoadPreferenceValues negates it too.
    // Both sides are turned around here, so an edited true is stored as false.
    w.Bool(siAutoSaveLocked, !s.AutoSaveLock, !e.AutoSaveLock, pmAutoSave);
    // The ignore list has its own way of being saved, so the bit that the writer would set is
    // added by hand.
    if (s.IgnoreList != e.IgnoreList) {
        SaveIgnoreList(e.IgnoreList);
        w.Mask |= pmAutoSave;
    }
    w.Bool(siAutoUpdate, s.AutoUpdate, e.AutoUpdate, pmUpdates);
    w.Integer(siAutoUpdateInterval, s.AutoUpdateInterval, e.AutoUpdateInterval, pmUpdates);
    w.Bool(siAllowBetas, s.AllowBetas, e.AllowBetas, pmUpdates);
}

void SaveNetwork(TSettingsWriter& w, const TPreferenceValues& e)
{
    const TPreferenceValues& s = w.Stored;
    w.Integer(siProxy, s.Proxy, e.Proxy, 0);
    w.String(siProxyHost, s.ProxyHost, e.ProxyHost, 0);
    w.String(siProxyPort, s.ProxyPort, e.ProxyPort, 0);
    w.String(siProxyUser, s.ProxyUser, e.ProxyUser, 0);
    // A missing secret counts as an empty one, so null against empty writes nothing, while
    // clearing a stored password writes an empty string. The views point into the secrets held by
    // both value sets and avoid a further copy of the text.
    const QStringView was = s.ProxyPass ? s.ProxyPass->View() : QStringView();
    const QStringView now = e.ProxyPass ? e.ProxyPass->View() : QStringView();
    if (was != now)
        WriteSettingString(siProxyPass, now);
    w.String(siProxyAutoConfigURL, s.ProxyAutoConfigURL, e.ProxyAutoConfigURL, 0);
}

void SaveWarnings(const TPreferenceValues& e)
{
    for (const int id : e.ResetWarnings) {
        ResetAgainMessage(id);
        // Question 4's answer is setting 85's value: its cached copy goes too.
        if (id == 4)
            ResetSetting(siAskForDropbox);
    }
}

} // namespace

TPreferenceValues LoadPreferenceValues(int defaultShortCut)
{
    TPreferenceValues v;
    v.Location = ReadSettingString(siLocation);
    v.AskForDropbox = ReadSettingBool(siAskForDropbox);
    v.Sounds = ReadSettingBool(siSounds);
    v.TrayIcon = ReadSettingBool(siTrayIcon);
    v.DoubleClick = ReadSettingInteger(siDoubleClick);
    v.WebBrowser = ReadSettingString(siWebBrowser);
    v.AutoLock = ReadSettingBool(siAutoLock);
    v.AutoLockTime = ReadSettingInteger(siAutoLockTime);
    v.AutoLockSessionLock = ReadSettingBool(siAutoLockSessionLock);
    v.AutoLockScreenSaver = ReadSettingBool(siAutoLockScreenSaver);
    v.LockOnClose = ReadSettingBool(siLockOnClose);
    v.LockOnDisconnect = ReadSettingBool(siLockOnDisconnect);
    v.ClearClipboard = ReadSettingBool(siClearClipboard);
    v.ClearClipboardTime = ReadSettingInteger(siClearClipboardTime);
    v.ClearClipbrdOnExit = ReadSettingBool(siClearClipbrdOnExit);
    v.ClearClipbrdIconize = ReadSettingBool(siClearClipbrdIconize);
    v.MinimizeOnCopy = ReadSettingBool(siMinimizeOnCopy);
    v.AutoBackup = ReadSettingBool(siAutoBackup);
    v.BackupInterval = ReadSettingInteger(siBackupInterval);
    v.BackupPath = ReadSettingString(siBackupPath, true);
    // Kept beside BackupPath because that one may hold a default that was never stored. SaveBackup
    // compares with this raw value; against BackupPath an accepted default would look unchanged
    // and never be written.
    v.BackupPathStored = StoredString(siBackupPath);
    v.BackupGrowth = ReadSettingInteger(siBackupGrowth);
    v.SecureDesktop = ReadSettingBool(siSecureDesktop);
    v.GlobalUnlock = ReadSettingBool(siGlobalUnlock);
    v.AutoSubmit = ReadSettingBoolEx(siAutoSubmit, false);
    v.MultipleURLs = ReadSettingBool(siMultipleURLs);
    v.ShowMoreItems = ReadSettingBool(siShowMoreItems);
    v.ShowUserName = ReadSettingBool(siShowUserName);
    v.ShowNoteHint = ReadSettingBool(siShowNoteHint);
    v.DownloadThumbs = ReadSettingBool(siDownloadThumbs);
    v.ShortCut = ReadSettingIntegerEx(siShortCut1, false);
    // A short cut equal to the built-in default is replaced by the caller's, and one that was
    // stored with that same value cannot be told apart from an unset one. Passing 0 keeps what was
    // read.
    if (defaultShortCut && v.ShortCut == GetSettingDefault(siShortCut1).toInt())
        v.ShortCut = defaultShortCut;
    v.AutoSave = ReadSettingBoolEx(siAutoSave, false);
    v.AutoSaveLock = !ReadSettingBool(siAutoSaveLocked);
    v.IgnoreList = LoadIgnoreList();
    v.AutoUpdate = ReadSettingBool(siAutoUpdate);
    v.AutoUpdateInterval = ReadSettingInteger(siAutoUpdateInterval);
    v.AllowBetas = ReadSettingBool(siAllowBetas);
    v.Proxy = ReadSettingInteger(siProxy);
    v.ProxyHost = ReadSettingString(siProxyHost);
    v.ProxyPort = ReadSettingString(siProxyPort);
    v.ProxyUser = ReadSettingString(siProxyUser);
    v.ProxyPass = ReadProxyPassword();
    v.ProxyAutoConfigURL = ReadSettingString(siProxyAutoConfigURL);
    return v;
}

int SavePreferenceValues(const TPreferenceValues& edited, const TPreferenceActions& actions)
{
    // Read afresh, so the edited values are compared with what the settings hold now and not with
    // what they held when editing began. It is declared before the writer, which refers to it
    // until the end.
    const TPreferenceValues stored = LoadPreferenceValues();
    TSettingsWriter writer(stored);
    SaveGeneral(writer, edited);
    SaveSecurity(writer, edited);
    SaveBackup(writer, edited);
    SaveBrowsersAndLogins(writer, edited, actions);
    SaveAutoSaveAndUpdates(writer, edited);
    SaveNetwork(writer, edited);
    // Comes after SaveGeneral, which may write siAskForDropbox: resetting question 4 must have the
    // last word over that value.
    SaveWarnings(edited);
    return writer.Mask;
}

// The default browser is stored as an empty string, whatever the case of the chosen path. When no
// default is known, the choice is kept as it is.
QString WebBrowserSetting(const QString& chosen, const QString& defaultBrowser)
{
    if (!defaultBrowser.isEmpty() && chosen.compare(defaultBrowser, Qt::CaseInsensitive) == 0)
        return {};
    return chosen;
}

QList<TBackupGrowthItem> BackupGrowthItems(int stored)
{
    QList<TBackupGrowthItem> items{{QStringLiteral("10"), 10},
                                   {QStringLiteral("50"), 50},
                                   {QStringLiteral("100"), 100},
                                   {Translate("Keep Forever"), -1}};
    if (BackupGrowthIndex(items, stored) < 0) {
        // A count of its own stays what it is until the user picks another.
        qsizetype at = 0;
        // Stops before "Keep Forever", whose -1 would otherwise compare as smaller and carry the
        // search past the end. A stored 25 lands between 10 and 50, and 200 lands after 100, so
        // "Keep Forever" remains last.
        while (at < 3 && items[at].Value < stored)
            ++at;
        items.insert(at, {QString::number(stored), stored});
    }
    return items;
}

// The result -1 means that the value is not in the list. It is not the value of "Keep Forever",
// which is found like any other and gives its index.
int BackupGrowthIndex(const QList<TBackupGrowthItem>& items, int stored)
{
    for (qsizetype i = 0; i < items.size(); ++i)
        if (items[i].Value == stored)
            return int(i);
    return -1;
}

// Fills the page column by column. Fewer than two browsers leave nothing to choose, so no
// positions are returned.
QList<QPoint> BrowserRadioPositions(int count, int left, int right, int top, int buttonHeight, int pageHeight)
{
    QList<QPoint> positions;
    if (count < 2)
        return positions;
    int x = left;
    int y = top + 6;
    int column = 0;
    for (int i = 0; i < count; ++i) {
        positions << QPoint(x, y);
        y += buttonHeight + 6;
        // Tested after a button is placed, so each column gets at least one. With top 0, button
        // height 17 and page height 100 the buttons stand at 6, 29, 52 and 75; the next would be
        // at 98, beyond 77, and starts the second column at right - 113.
        if (y > pageHeight - 23) {
            ++column;
            x = column == 1 ? right - 113 : right;
            y = top + 6;
        }
    }
    return positions;
}

QList<TWarningRow> WarningRows()
{
    QList<TWarningRow> rows;
    for (int id = kFirstAgainMessage; id <= kLastAgainMessage; ++id) {
        // Skipped ids leave no gap, so a row's place in the list does not give its id; the row
        // carries it instead.
        if (!IsAgainMessageListed(id))
            continue;
        const bool asked = IsAgainMessageEnabled(id);
        rows << TWarningRow{id, GetAgainMessageText(id), asked, !asked};
    }
    return rows;
}

// Numbers from 2 upwards until no such file exists: "report.txt" gives "report2.txt", then
// "report3.txt". Whether the target itself exists is not tested, and the file is not created.
QString FreeAlternativeName(const QString& target)
{
    const QFileInfo info(target);
    const QString folder = info.path();
    // Only the last suffix is split off, so "a.tar.gz" becomes "a.tar2.gz".
    const QString base = info.completeBaseName();
    const QString suffix = info.suffix().isEmpty() ? QString() : QStringLiteral(".") + info.suffix();
    for (int n = 2;; ++n) {
        const QString candidate = QDir(folder).filePath(base + QString::number(n) + suffix);
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
}

// An empty result means that the folder can be used; otherwise it is the message to show. The
// order matters: whether the folder exists is settled before the vault and write tests look at it,
// and a path that names a file fails at this first step too.
QString CheckBackupFolder(const QString& folder)
{
    if (!QFileInfo(folder).isDir())
        return TranslateFormat("%s does not exist.", {folder});
    if (IsWithinVault(folder))
        return TranslateFormat("%s is a %s.", {folder, Translate("Lockmere Vault")});
    if (!IsFolderWritable(folder))
        return Translate(
            "Access denied.\r\n\r\nThere might be a problem with the permissions of this folder.\r\n\r\n"
            "Please choose another folder, or contact your system administrator.");
    return {};
}

TNetworkEnabling NetworkEnabling(int proxy)
{
    // The values are given by position, so they depend on the field order of TNetworkEnabling.
    // Proxy 0 turns all three off, 2 turns on the first and second, 3 the second and third, and
    // any other value only the second.
    return {proxy == 2, proxy != 0, proxy == 3};
}

// The count is the one after the deletion. Deleting index 1 with 4 entries left stays at 1, where
// the next entry has moved up; deleting the last one, index 4, gives 3. An emptied list gives -1.
int IndexAfterDelete(int index, int count)
{
    if (count <= 0)
        return -1;
    return std::min(index, count - 1);
}

} // namespace lm
