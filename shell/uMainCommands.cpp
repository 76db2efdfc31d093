/*
 * Holds the main window's command table and the decisions behind its commands, kept apart from the
 * widgets: callers pass in snapshots, row lists or callbacks and get back a value to apply.
 * Duplicating an item is the longest path: DuplicateItem reads the source through the vault's
 * format, has DuplicateTitle find a free name by way of NumberTitle, then commits the copy and
 * adds its attachments. The functions keep no state between calls, and the tables are constant, so
 * the only lasting changes are those made to the vault, its format, the factory or the form.
 */
#include "shell/uMainCommands.h"

#include "foundation/uExceptions.h"
#include "foundation/uRandom.h"
#include "foundation/uTranslate.h"
#include "vault/uItemFactory.h"
#include "vault/uItems.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat.h"

#include <QDateTime>

#include <array>

namespace lm {

namespace {

constexpr char kFile[] = "1 - File";
constexpr char kNew[] = "2 - New";
constexpr char kEdit[] = "3 - Edit";
constexpr char kBackup[] = "4 - Backup";
constexpr char kView[] = "5 - View";
constexpr char kHelp[] = "6 - Help";

// clang-format off
const TLmActionSpec kActions[] = {
    {"actNewKeychain", kFile, LM_TR_NOOP("&New %s..."), nullptr, false, false, LM_TR_NOOP("New %s")},
    {"actNewDemoVault", kFile, LM_TR_NOOP("New &Demo %s...")},
    {"actOpenKeychain", kFile, LM_TR_NOOP("&Open %s..."), "Ctrl+O"},
    {"actRepairKeychain", kFile, LM_TR_NOOP("&Repair %s")},
    {"actLock", kFile, LM_TR_NOOP("&Lock"), "Ctrl+L", true},
    {"actExit", kFile, LM_TR_NOOP("E&xit")},
    {"actPreferences", kFile, LM_TR_NOOP("&Preferences"), "Ctrl+P", true},
    {"actEmptyTrash", kFile, LM_TR_NOOP("Empty Trash"), nullptr, true},
    {"actRestoreFromTrash", kFile, LM_TR_NOOP("Restore from Trash"), nullptr, true},
    {"actImport", kFile, LM_TR_NOOP("&Import..."), nullptr, true},
    {"actExport", kFile, LM_TR_NOOP("&Export..."), nullptr, true},
    {"actWiFiSync", kFile, LM_TR_NOOP("&WLAN Sync..."), "Ctrl+W", true},
    {"actDownloadIcons", kFile, LM_TR_NOOP("Download Icons..."), nullptr, true},
    {"actNewLogin", kNew, LM_TR_NOOP("Login"), nullptr, true},
    {"actNewWalletItem", kNew, LM_TR_NOOP("Wallet Item"), nullptr, true},
    {"actNewAccountItem", kNew, LM_TR_NOOP("Account"), nullptr, true},
    {"actNewSoftwareItem", kNew, LM_TR_NOOP("Software License"), nullptr, true},
    {"actNewNote", kNew, LM_TR_NOOP("Secure Note"), nullptr, true},
    {"actNewIdentity", kNew, LM_TR_NOOP("Identity"), nullptr, true},
    {"actNewPassword", kNew, LM_TR_NOOP("Password"), nullptr, true, true},
    {"actNewFolder", kNew, LM_TR_NOOP("Folder"), nullptr, true},
    {"actCut", kEdit, LM_TR_NOOP("Cu&t"), "Ctrl+X"},
    {"actCopy", kEdit, LM_TR_NOOP("&Copy"), "Ctrl+C"},
    {"actPaste", kEdit, LM_TR_NOOP("&Paste"), "Ctrl+V"},
    {"actDelete", kEdit, LM_TR_NOOP("&Delete"), "Del", false, false, nullptr, "Shift+Del"},
    {"actDuplicate", kEdit, LM_TR_NOOP("Duplicate"), "Ctrl+D"},
    {"actSelectAll", kEdit, LM_TR_NOOP("Select &All"), "Ctrl+A"},
    {"actFind", kEdit, LM_TR_NOOP("Find"), "Ctrl+F", true},
    {"actAutoType", kEdit, LM_TR_NOOP("Auto-Type"), nullptr, true, false, LM_TR_NOOP("Auto-Type Login")},
    {"actCopyUUID", kEdit, LM_TR_NOOP("Copy UUID")},
    {"actCopyJSON", kEdit, LM_TR_NOOP("Copy JSON")},
    {"actCopyPassword", kEdit, LM_TR_NOOP("Copy Password"), "Ctrl+Shift+C", true, true},
    {"actCopyUserName", kEdit, LM_TR_NOOP("Copy Username"), "Ctrl+B", true, true},
    {"actBackupKeychain", kBackup, LM_TR_NOOP("&Back Up %s...")},
    {"actRestoreBackup", kBackup, LM_TR_NOOP("&Restore %s from Backup...")},
    {"actFavorites", kView, LM_TR_NOOP("&Favorites"), nullptr, true},
    {"actGeneratedPasswords", kView, LM_TR_NOOP("&Generated Passwords"), nullptr, true},
    {"actWallet", kView, LM_TR_NOOP("Wallet"), nullptr, true},
    {"actAccounts", kView, LM_TR_NOOP("Accounts"), nullptr, true},
    {"actWeakPasswords", kView, LM_TR_NOOP("&Weak Passwords"), nullptr, true},
    {"actDuplicatedPasswords", kView, LM_TR_NOOP("&Duplicated Passwords"), nullptr, true},
    {"actHeartbleed", kView, LM_TR_NOOP("Heartbleed"), nullptr, true},
    {"actBeaconry", kView, LM_TR_NOOP("Beaconry"), nullptr, true},
    {"actHIBP", kView, LM_TR_NOOP("Have I been pwned?"), nullptr, true, true},
    {"actShowItemCounts", kView, LM_TR_NOOP("Show Item &Counts"), nullptr, true},
    {"actConcealPasswords", kView, LM_TR_NOOP("Conceal &Passwords"), nullptr, true},
    {"actShowStrength", kView, LM_TR_NOOP("Show Password &Strength"), nullptr, true},
    {"actShowRichIcons", kView, LM_TR_NOOP("Show Rich &Icons"), nullptr, true},
    {"actShowFolderName", kView, LM_TR_NOOP("Show Folder Name in &All"), nullptr, true},
    {"actShowUserName", kView, LM_TR_NOOP("Show &Username in Logins"), nullptr, true},
    {"actVisitHomePage", kHelp, LM_TR_NOOP("Lockmere &Home Page")},
    {"actVisitOnlineSupport", kHelp, LM_TR_NOOP("Online Support &Forum")},
    {"acCheckForNewVersion", kHelp, LM_TR_NOOP("Check for New &Version...")},
    {"actAbout", kHelp, LM_TR_NOOP("&About Lockmere...")},
    {"actRestartAgent", kHelp, LM_TR_NOOP("&Restart Lockmere Helper")},
    {"actTroubleshootAgent", kHelp, LM_TR_NOOP("&Troubleshoot Lockmere Helper")},
    {"actVerifyCodeSignature", kHelp, LM_TR_NOOP("Verify web browser code signature"), nullptr, true},
    {"actTuneForPerformance", kHelp, LM_TR_NOOP("Tune Lockmere for max performance"), nullptr, true},
    {"actGetHelp", kHelp, LM_TR_NOOP("Get Help")},
    {"actWebSockets", kHelp, LM_TR_NOOP("Use WebSocket protocol")},
    {"actNativeMessaging", kHelp, LM_TR_NOOP("Use Native Messaging protocol")},
};
// clang-format on

constexpr std::array<int, 8> kWalletKinds{2, 7, 21, 22, 23, 24, 25, 26};
// The order matters, as SupportedKinds passes it on unchanged: kind 8 stands between 18 and 19 on
// purpose of position, not by number, so the list must not be sorted.
constexpr std::array<int, 11> kAccountKinds{11, 12, 13, 14, 15, 16, 17, 18, 8, 19, 20};

} // namespace

// The span refers to a static table, so it and the pointers from FindActionSpec stay valid as long
// as the program runs.
std::span<const TLmActionSpec> MainActionTable()
{
    return kActions;
}

// Compares the exact name, case included, and returns null for an unknown one, which the caller
// must check.
const TLmActionSpec* FindActionSpec(QStringView name)
{
    for (const TLmActionSpec& spec : kActions)
        if (name == QLatin1String(spec.Name))
            return &spec;
    return nullptr;
}

std::span<const int> WalletKinds()
{
    return kWalletKinds;
}

std::span<const int> AccountKinds()
{
    return kAccountKinds;
}

// Asks the format about each kind and keeps the order of `kinds`; the result is empty when it
// supports none of them.
std::vector<int> SupportedKinds(std::span<const int> kinds, TKeychainFormat& format)
{
    std::vector<int> supported;
    for (const int kind : kinds)
        if (format.SupportsKind(kind))
            supported.push_back(kind);
    return supported;
}

// Gives a title its next number. A title without a closing bracket gets `n`: "Mail" with 2 becomes
// "Mail (2)". One that already ends in a number counts on from it and ignores `n`: "Mail (9)"
// becomes "Mail (10)".
QString NumberTitle(const QString& title, int n)
{
    if (title.isEmpty())
        return Translate("New Item");
    if (!title.endsWith(u')'))
        return QStringLiteral("%1 (%2)").arg(title).arg(n);
    QString rest = title.left(title.size() - 1);
    qsizetype digits = rest.size();
    // Walks back over the digits before the bracket. Only ASCII digits count, because isDigit also
    // accepts digits of other scripts, which toLongLong cannot read.
    while (digits > 0 && rest[digits - 1].isDigit() && rest[digits - 1].unicode() < 128)
        --digits;
    const QString number = rest.mid(digits);
    rest.truncate(digits);
    // Removes the opening bracket and the spaces before it, so "Mail (" becomes "Mail" and the new
    // number does not end up behind a second bracket.
    while (!rest.isEmpty() && (rest.endsWith(u' ') || rest.endsWith(u'(')))
        rest.chop(1);
    bool ok = false;
    const qint64 counter = number.toLongLong(&ok);
    // Without a usable number, as in "Mail ()" or with digits too many for 64 bits, the fallback n
    // - 1 plus 1 yields `n` itself.
    return QStringLiteral("%1 (%2)").arg(rest).arg((ok ? counter : qint64(n) - 1) + 1);
}

QString DuplicateTitle(const QString& title, const std::function<bool(const QString&)>& exists)
{
    // Starts at 2 because the original counts as the first. An empty title first gives "New Item"
    // and, if that is taken, "New Item (3)", since the loop's `n` is already 3 by then.
    QString candidate = NumberTitle(title, 2);
    // Each round numbers the candidate again, so "Mail (9)" passes "Mail (10)" on its way.
    for (int n = 3; exists(candidate) && n < 100000; ++n)
        candidate = NumberTitle(candidate, n);
    return candidate;
}

// Returns the identifier of the copy, or an empty one when the vault is locked, the details cannot
// be had, or creating or committing fails. Everything is read from `source` and stored under a new
// identifier; the source itself is not written to.
QByteArray DuplicateItem(TKeychain& vault, TLmItem& source)
{
    TCloudKeychainFormat* format = vault.IsLocked() ? nullptr : vault.GetFormat();
    if (!format)
        return {};
    const QByteArray from = source.GetUUID();
    // The details are fetched before anything is created, so an item without them leaves no
    // half-made copy in the vault.
    ISecureStringA details = source.GetDetailsJSON();
    if (IsSecureStringEmpty(details))
        return {};
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    TLmNewItem item;
    item.Kind = source.GetKind();
    item.Uuid = NewUUID().toLatin1();
    item.Created = now;
    item.Updated = now;
    // Favourites move by swapping places: the copy gets its own place after all others.
    const qint64 fave = source.GetFaveIndex();
    // With a highest index of 3000 the copy gets 4000. Zero and negative values are no places in
    // the order and are taken over as they are.
    item.FaveIndex = fave > 0 ? vault.MaxFaveIndex() + 1000 : fave;
    item.Trashed = source.GetTrashed();
    item.FolderUuid = source.GetFolderUUID();
    item.Title =
        DuplicateTitle(source.GetTitle(), [&vault](const QString& t) { return vault.TitleExists(t); });
    item.Urls = format->ItemUrls(from, true);
    item.Tags = source.GetTags();
    item.Icon = format->ItemIconData(from);
    // Only kind 1 has its autosubmit value read; for the others the field stays empty.
    item.Autosubmit = item.Kind == 1 ? format->ItemAutosubmit(from) : QByteArray();
    // Hands the secure string over instead of copying it, so `details` must not be used after this
    // line.
    item.Details = std::move(details);
    if (!format->CreateItem(item)) {
        // Withdraws the identifier of the failed item, so that nothing begun for it stays pending
        // in the format.
        format->CancelItem(item.Uuid);
        return {};
    }
    if (!format->CommitItem(item.Uuid))
        return {};
    // Attachments follow only after the commit, when the item they belong to exists. One with
    // empty contents is passed over, and the copy is kept without it.
    TLmAttachments attachments;
    format->GetAttachments(from, lmLive, attachments);
    for (const TLmAttachment& attachment : attachments) {
        const ISecureStringA contents = format->AttachmentContents(attachment);
        if (IsSecureStringEmpty(contents))
            continue;
        // Each attachment gets an identifier of its own, so the copy's attachments stay distinct
        // from those of the source.
        format->AddAttachment(item.Uuid, NewUUID().toLatin1(), attachment.FileName, now, now,
                              contents->Text().view());
    }
    return item.Uuid;
}

// Opens a batch that lasts as long as the returned object. Null means that no batch was opened
// here: one is already running, opening did not succeed, or the format does not implement batches.
// Exceptions other than ELmNotImpl pass to the caller.
std::unique_ptr<TKeychainBatch> BeginNewItemBatch(TKeychainFormat& format)
{
    if (format.InBatch())
        return nullptr;
    try {
        auto batch = std::make_unique<TKeychainBatch>(format);
        return batch->IsOpen() ? std::move(batch) : nullptr;
    } catch (const ELmNotImpl&) {
        return nullptr;
    }
}

bool RunNewItemForm(TLmCustomFactory& factory, TLmItem* item, ILmNewItemForm& form)
{
    form.LoadItem(item);
    if (!form.Execute()) {
        factory.Cancel();
        return false;
    }
    if (!factory.Commit())
        return false;
    // Reached only after a successful commit, so a form is never asked to save an item that was
    // not committed.
    form.SaveItem();
    return true;
}

// Works out which edit commands are enabled. Text editing does not depend on the vault being
// unlocked, while commands on items and folders do. With an unlocked vault and an item selected in
// the focused item list, Copy, Delete and Duplicate are on and Cut is off.
TLmEditEnabling EditEnabling(const TLmEditSnapshot& s)
{
    TLmEditEnabling e;
    const bool text = s.Focus == efTextEdit;
    const bool renaming = s.Unlocked && s.TreeRenaming;
    const bool lists = s.Focus == efCategoryList || s.Focus == efItemList;
    e.Cut = text || renaming;
    // Copy and Paste build on Cut, so Cut has to be set first. Copying a selected item needs no
    // particular focus.
    e.Copy = e.Cut || (s.Unlocked && s.ItemSelected);
    // Text on the clipboard is needed in either case; a share link can then be pasted whatever has
    // the focus.
    e.Paste = s.ClipboardHasText && (s.ClipboardHasShareLink || e.Cut);
    e.Delete = text || (s.Focus == efAttachmentList && s.AttachmentSelected) || renaming ||
               (s.Unlocked && lists && s.ItemSelected) ||
               (s.Unlocked && s.Focus == efFolderTree && s.UserFolderSelected);
    e.SelectAll = text || renaming || (s.Unlocked && (lists || s.Focus == efFolderTree) && s.ItemRows > 0);
    e.Duplicate = s.Unlocked && lists && s.ItemSelected;
    return e;
}

// Picks the row to select once the selected rows are gone: the nearest unselected one below, else
// the nearest above. With rows 1 and 2 of four selected, row 1 leads to 3; with rows 1 and 2 of
// three, it leads to 0. The index counts the rows before the deletion, and -1 means none remains
// or `row` is out of range.
int RowAfterDelete(const std::vector<bool>& selected, int row)
{
    const int count = int(selected.size());
    if (row < 0 || row >= count)
        return -1;
    for (int below = row + 1; below < count; ++below)
        if (!selected[size_t(below)])
            return below;
    for (int above = row - 1; above >= 0; --above)
        if (!selected[size_t(above)])
            return above;
    return -1;
}

// Returns an identifier because row numbers shift when rows are deleted. Both lists must describe
// the same rows before the deletion; lists of different length give an empty result, which also
// keeps the index below in range.
QByteArray GetIdentifierAfterDelete(const std::vector<QByteArray>& rows, const std::vector<bool>& selected,
                                    const QByteArray& uuid)
{
    if (uuid.isEmpty() || rows.size() != selected.size())
        return {};
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i] == uuid) {
            const int next = RowAfterDelete(selected, int(i));
            return next < 0 ? QByteArray() : rows[size_t(next)];
        }
    return {};
}

// Chooses the category row to select after a view is switched on or off. Switching on goes to
// `target`, and -1 comes back if it is not listed. Switching off returns to the earlier place as
// far as it still exists, by a rule of its own for each view.
int CategoryViewRow(TLmCategoryView view, bool on, const QStringList& rows, int remembered,
                    const QString& previousCaption, const QString& target, const QString& firstKind)
{
    const int count = int(rows.size());
    if (count == 0)
        return -1;
    if (on)
        return int(rows.indexOf(target));
    switch (view) {
    case cvFavorites: {
        // The favourites row above the remembered one is gone.
        const int row = remembered - 1;
        // A remembered row 3 becomes 2; a result outside the list falls back to the first row.
        return row < 0 || row >= count ? 0 : row;
    }
    case cvAudit:
        // The remembered row holds as it is, and one that no longer exists becomes the last row.
        return remembered >= 0 && remembered < count ? remembered : count - 1;
    case cvWallet:
    case cvAccounts: {
        // These views go back by caption rather than by number, so a shift of the rows does no
        // harm. Without a match the row of `firstKind` is taken, or -1 if that is missing too.
        const int row = previousCaption.isEmpty() ? -1 : int(rows.indexOf(previousCaption));
        return row >= 0 ? row : int(rows.indexOf(firstKind));
    }
    }
    return -1;
}

TLmExitAction ExitAction(bool trayIcon)
{
    return trayIcon ? exTerminate : exCloseWindow;
}

} // namespace lm
