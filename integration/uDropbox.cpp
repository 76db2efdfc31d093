/*
 * Finds the vault folders under the Dropbox folder, settles on one to open and counts what a vault
 * holds. OrderedDropboxVaults does the search for both lookups, so the vault the pointer names is
 * tried first in each. FindDropboxVault takes that first entry unless it may ask; then it shows
 * the picker with the numbers from CountVaultItems, which works out the vault's kind and walks its
 * item files through the broker.
 */
#include "integration/uDropbox.h"

#include "foundation/uBroker.h"
#include "foundation/uDropbox.h"
#include "foundation/uExceptions.h"
#include "foundation/uFileProcs.h"
#include "integration/fDropboxBrowse.h"
#include "platform/vcl/VclModal.h"
#include "vault/uVaultFolder.h"

#include <QDir>

namespace lm {

namespace {

// The items of the vault's item files, which may vanish while they are read.
int CountItemFiles(const QString& vault, int kind)
{
    const QString folder = vault + VaultDataFolder(kind);
    int count = 0;
    TSearchRec rec;
    const HWND window = GetBrokerWindow();
    if (BrokerFindFirst(folder + u'*' + VaultItemFileExtension(kind), faAnyFile, rec) != 0)
        return 0;
    do {
        TLmSearchRec file;
        file.Name = rec.Name;
        file.IsDirectory = (rec.Attr & faDirectory) != 0;
        file.Size = rec.Size;
        // Name, attributes and size are tested first, so that only candidates are read.
        if (!IsItemFileCandidate(kind, file, false, false))
            continue;
        try {
            const QByteArray text = ReadFoundFileCached(folder + rec.Name, rec);
            // A file adds its live items, not one for itself: files with 3, 0 and 2 give 5.
            if (IsItemFileOf(kind, text, rec.Name, false))
                count += CountLiveItems(kind, text);
        } catch (const std::exception&) {
            // A file that went away while it was read holds no items.
        }
    } while (BrokerFindNext(window, rec) == 0);
    BrokerFindClose(rec);
    return count;
}

} // namespace

QStringList OrderedDropboxVaults(const QString& dropboxFolder)
{
    QStringList vaults;
    FindVaultFolders(dropboxFolder, vaults);
    if (vaults.size() > 1) {
        // The pointer only picks among the vaults found here, never names a path itself.
        const qsizetype named = vaults.indexOf(ReadDropboxVaultPointer(dropboxFolder));
        // -1 means the pointer names none of the vaults, 0 that its vault leads already. With A,
        // B, C and a pointer to C, index 2 is moved and the list becomes C, A, B.
        if (named > 0)
            vaults.move(named, 0);
    }
    return vaults;
}

QString FindDropboxVault(bool ask)
{
    const QStringList vaults = OrderedDropboxVaults(GetDropboxFolder());
    if (vaults.isEmpty())
        return {};
    if (vaults.size() == 1 || !ask)
        return vaults.first();
    QList<int> counts;
    for (const QString& vault : vaults) {
        try {
            counts.append(CountVaultItems(vault));
        } catch (const ELmNotImpl&) {
            // The vault still gets an entry, because the counts must match the vaults index by
            // index.
            counts.append(0);
        }
    }
    TFrmDropboxBrowse dialog;
    dialog.SetVaults(vaults, counts);
    if (dialog.ShowModal(TLoopSite::DropboxVault) != mrOk || dialog.SelectedIndex() < 0)
        return {};
    return vaults.value(dialog.SelectedIndex());
}

int CountVaultItems(const QString& vaultPath)
{
    const QString vault = QDir::cleanPath(vaultPath);
    // Only a missing vault ends here; any other result of the check goes on to the count.
    if (CheckVaultFolder(vault, false) == vcsMissing)
        return 0;
    const int kind = IsCloudKeychainFolder(vault) ? LmVaultFormatKind : 0;
    if (VaultDataFolder(kind).isEmpty())
        throw ELmNotImpl();
    return CountItemFiles(vault, kind);
}

bool DropboxHasUsableVault()
{
    for (const QString& vault : OrderedDropboxVaults(GetDropboxFolder()))
        if (CheckVaultFolder(vault, true) == vcsUsable)
            return true;
    return false;
}

} // namespace lm
