/*
 * Leads the user from a save dialog to a finished vault folder. PromptNewVault repeats the dialog
 * until CheckNewVaultName accepts the name, then CreateVaultWithPassword asks for the password,
 * has CreateVaultFolder build the folder and records it as the location only once that has
 * succeeded. CreateVaultFolder copies the format's template folder and lets the format object
 * finish the vault. Three replaceable dialog functions and the template root are shared by the
 * whole process and should be set before a creation starts.
 */
#include "shell/uNewVault.h"

#include "foundation/VqFile.h"
#include "foundation/uConstants.h"
#include "foundation/uExceptions.h"
#include "foundation/uFileProcs.h"
#include "foundation/uProgramFolder.h"
#include "foundation/uSettings.h"
#include "foundation/uTranslate.h"
#include "platform/vcl/VclModal.h"
#include "shell/fChangePassword.h"
#include "shell/fErrorDlg.h"
#include "ui/fProgressDlg.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat3.h"
#include "vault/uKeychainFormat4.h"
#include "vault/uVaultFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include <filesystem>

namespace lm {

namespace fs = std::filesystem;

namespace {

// The hook lives in a function-local static, so it is constructed at first use. An empty function
// means that the real window is shown; the two hooks below work alike.
TNewVaultDialog& NewVaultDialogHook()
{
    static TNewVaultDialog hook;
    return hook;
}

TNewVaultPassword& NewVaultPasswordHook()
{
    static TNewVaultPassword hook;
    return hook;
}

TNewVaultError& NewVaultErrorHook()
{
    static TNewVaultError hook;
    return hook;
}

template <typename Format> std::unique_ptr<TCloudKeychainFormat> MakeNewVaultFormat(TKeychain* vault)
{
    return std::make_unique<Format>(vault);
}

QString NewVaultNoun()
{
    return Translate("Lockmere Vault");
}

TNewVaultChoice RunNewVaultSaveDialog(QWidget* owner, const QString& title, const QString& folder,
                                      const QString& name, const QStringList& filters)
{
    QFileDialog dialog(owner, title, QDir(folder).filePath(name));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // A vault is a folder: the name checks below stand in for the overwrite question.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setNameFilters(filters);
    if (ModalExec(TLoopSite::NewVaultSave, dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    // Filter indexes count from 1. A selected filter that is not in the list gives -1 + 1 = 0,
    // which PromptNewVault treats as the first format.
    return {dialog.selectedFiles().constFirst(), int(filters.indexOf(dialog.selectedNameFilter())) + 1};
}

ISecureStringW RunNewVaultPasswordDialog(QWidget* owner, bool cloudKeychain)
{
    TFrmChangePassword dialog(owner, cloudKeychain, true);
    if (dialog.ShowModal(TLoopSite::NewVaultPassword) != mrOk)
        return nullptr;
    // The password is taken out before ClearPasswords runs on the dialog.
    ISecureStringW password = dialog.NewPassword();
    dialog.ClearPasswords();
    return password;
}

QString NewVaultInitialFolder()
{
    QString folder;
    if (GetProductDocumentsFolder(true, folder) && IsExistingFolder(folder))
        return folder;
    return GetDocumentsFolder();
}

QString NewVaultDialogFilter(TKeychainFormatClass formatClass)
{
    QString extension = VaultFolderExtension(FormatKindOfClass(formatClass));
    // A format without an extension gets the pattern "*.*", since the star is put in front below.
    if (extension.isEmpty())
        extension = QStringLiteral(".*");
    return QStringLiteral("%1 (*%2)").arg(NewVaultNoun(), extension);
}

// The outermost folder of `path` that does not exist yet; empty when the path exists.
QString FirstMissingVaultFolder(const QString& path)
{
    QString missing;
    QString walk = QDir::cleanPath(path);
    // Climbs from the full path towards the root, remembering the last folder found missing. If
    // /home/u exists, /home/u/a/b passes b and then a, and the result is /home/u/a.
    while (!walk.isEmpty() && !QFileInfo::exists(walk)) {
        missing = walk;
        const QString parent = QFileInfo(walk).path();
        // The root is its own parent, so without this test the climb could go on forever.
        if (parent == walk)
            break;
        walk = parent;
    }
    return missing;
}

QString& VaultTemplateRootSetting()
{
    static QString root;
    return root;
}

} // namespace

TKeychainFormatClass FormatClassOfKind(int kind)
{
    // The addresses of these two template instances serve as the identity of a format. The
    // template is private to this source file, so other code has to get them here.
    return kind == LmVaultFormatKind ? &MakeNewVaultFormat<TKeychainFormat4>
                                     : &MakeNewVaultFormat<TKeychainFormat3>;
}

int FormatKindOfClass(TKeychainFormatClass formatClass)
{
    // Compares function pointers. Any factory other than the one for LmVaultFormatKind, a null
    // pointer included, counts as kind 0.
    return formatClass == FormatClassOfKind(LmVaultFormatKind) ? LmVaultFormatKind : 0;
}

void SetVaultTemplateRoot(const QString& root)
{
    VaultTemplateRootSetting() = root;
}

QString VaultTemplateFolder(int kind)
{
    QString root = VaultTemplateRootSetting();
    // A root that was set is used without checking that the format's folder is in it;
    // CreateVaultFolder makes that check. Only the search below falls back to the folder of the
    // executable, when the program folder is "/" or lacks the template.
    if (root.isEmpty()) {
        root = FindProgramFolder();
        if (root == u"/" || !QFileInfo(root + VaultFormatId(kind)).isDir())
            root = QCoreApplication::applicationDirPath() + u'/';
    }
    if (!root.endsWith(u'/'))
        root += u'/';
    return root + VaultFormatId(kind);
}

QString DefaultVaultName(const QString& folder, const QString& extension)
{
    const QDir dir(folder);
    QString name = QStringLiteral("Lockmere") + extension;
    // Numbering starts at 2 because the plain name counts as the first. With "Lockmere" and
    // "Lockmere 2" taken, the result is "Lockmere 3", each with the extension.
    for (int number = 2; QFileInfo::exists(dir.filePath(name)); ++number)
        name = QStringLiteral("Lockmere %1%2").arg(number).arg(extension);
    return name;
}

TNameCheck CheckNewVaultName(const QString& path)
{
    // exists() follows links and is false for one whose target is gone, so links are tested
    // separately. Coming first, this test reports an existing path inside a vault as Exists, not
    // InsideVault.
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
        return TNameCheck::Exists;
    if (!IsValidFilePath(path))
        return TNameCheck::Invalid;
    if (IsWithinVault(path))
        return TNameCheck::InsideVault;
    return TNameCheck::Accepted;
}

QString NameCheckMessage(TNameCheck check)
{
    switch (check) {
    case TNameCheck::Exists:
        return TranslateFormat("A %s with this name already exists.", {NewVaultNoun()});
    case TNameCheck::Invalid:
        return TranslateFormat("A %s name cannot contain the following characters: / * ? \" < > |",
                               {NewVaultNoun()});
    case TNameCheck::InsideVault:
        return TranslateFormat("Cannot create a %s inside another %s.", {NewVaultNoun(), NewVaultNoun()});
    case TNameCheck::Accepted:
        // An accepted name has no message and falls through to the empty string.
        break;
    }
    return {};
}

int CopyFolderTree(const QString& source, const QString& target)
{
    std::error_code error;
    const fs::path from = source.toStdString();
    // symlink_status does not follow links, so a source that is itself a link counts as no folder.
    // Links inside the tree are neither folder nor regular file here and are left out.
    if (!fs::is_directory(fs::symlink_status(from, error)))
        return 0;
    int copied = 0;
    const fs::path to = target.toStdString();
    for (const fs::directory_entry& entry : fs::directory_iterator(from, error)) {
        const fs::path name = entry.path().filename();
        const fs::file_status status = entry.symlink_status(error);
        if (fs::is_directory(status)) {
            // No folder is made here, so an empty subfolder adds nothing to the count and gets no
            // copy.
            copied += CopyFolderTree(QString::fromStdString(entry.path().string()),
                                     QString::fromStdString((to / name).string()));
        } else if (fs::is_regular_file(status)) {
            const QString copy = QString::fromStdString((to / name).string());
            // A file that fails to copy is not counted, and the walk goes on with the next one.
            if (!CopyFileReplacing(QString::fromStdString(entry.path().string()), copy))
                continue;
            // Adds the owner's write bit and keeps the others, so a copy with mode 0444 ends as
            // 0644. Template files may be read-only, while a vault has to be written to.
            fs::permissions(copy.toStdString(), fs::perms::owner_write, fs::perm_options::add, error);
            ++copied;
        }
    }
    return copied;
}

QString CreateVaultFolder(TKeychain& vault, TKeychainFormatClass formatClass, const QString& path,
                          const ISecureStringW& password)
{
    const std::unique_ptr<TCloudKeychainFormat> format = formatClass(&vault);
    // cleanPath removes a trailing slash, which would otherwise end up between the name and the
    // added extension.
    QString folder = QDir::cleanPath(path);
    const QString extension = format->FolderExtension();
    if (!extension.isEmpty() && !folder.endsWith(extension, Qt::CaseInsensitive))
        folder += extension;
    // Needed even after CheckNewVaultName, which saw the path before the extension was added:
    // "Bank" can be free while "Bank" with the extension is taken.
    if (QFileInfo::exists(folder) || QFileInfo(folder).isSymLink())
        throw ELockmere(
            TranslateFormat("%s exists. Please select a non-existing %s.", {folder, NewVaultNoun()}));
    const QString templateFolder = VaultTemplateFolder(FormatKindOfClass(formatClass));
    if (!QFileInfo(templateFolder).isDir())
        throw ELockmere(TranslateFormat("%s does not exist.", {templateFolder}));
    // Must be found before the tree is created, because afterwards nothing is missing. It may lie
    // above the vault folder when parents are created too.
    const QString begun = FirstMissingVaultFolder(folder);
    if (!CreateFolderTree(folder))
        throw ELockmere(TranslateFormat("Cannot create %s.", {folder}));
    try {
        if (CopyFolderTree(templateFolder, folder) == 0)
            throw ELockmere(TranslateFormat("Cannot copy %s to %s.", {NewVaultNoun(), folder}));
        format->CreateVault(folder, password);
    } catch (...) {
        // A retry with the same name must not meet "exists".
        std::error_code error;
        // Removes from the outermost new folder down, so parents made by this call go as well. The
        // error_code form keeps a failed removal from replacing the exception that is passed on.
        fs::remove_all(begun.toStdString(), error);
        throw;
    }
    return folder;
}

void SetNewVaultDialogs(TNewVaultDialog dialog, TNewVaultPassword password, TNewVaultError error)
{
    // All three hooks are replaced on each call, so leaving out the error function restores the
    // real error window.
    NewVaultDialogHook() = std::move(dialog);
    NewVaultPasswordHook() = std::move(password);
    NewVaultErrorHook() = std::move(error);
}

bool CreateVaultWithPassword(QWidget* owner, TKeychain& vault, TKeychainFormatClass formatClass,
                             ISecureStringW& password, const QString& path)
{
    const bool cloud = FormatKindOfClass(formatClass) == LmVaultFormatKind;
    // The caller's password is overwritten even on a cancel, when it comes back null or empty.
    password = NewVaultPasswordHook() ? NewVaultPasswordHook()(owner, cloud)
                                      : RunNewVaultPasswordDialog(owner, cloud);
    if (IsSecureStringEmpty(password))
        return false;
    QString folder;
    {
        // The block ends the progress window's life before the setting is written, and also when
        // CreateVaultFolder throws. In that case the setting keeps its old value.
        const auto progress = ShowProgressDlg(
            owner, TranslateFormat("Please wait while we create your %s...", {NewVaultNoun()}), false);
        folder = CreateVaultFolder(vault, formatClass, path, password);
    }
    // Setting 0 moves the previous location to the front of the recent list.
    WriteSettingString(siLocation, folder);
    return true;
}

bool PromptNewVault(QWidget* owner, const QString& title, TKeychain& vault, ISecureStringW& password)
{
    const TKeychainFormatClass first = TKeychain::DefaultFormatClass();
    // The first filter is the default format and the second is the other of the two kinds.
    const TKeychainFormatClass second =
        FormatClassOfKind(FormatKindOfClass(first) == LmVaultFormatKind ? 0 : LmVaultFormatKind);
    const QStringList filters{NewVaultDialogFilter(first), NewVaultDialogFilter(second)};
    const QString folder = NewVaultInitialFolder();
    const QString defaultName = DefaultVaultName(folder, VaultFolderExtension(FormatKindOfClass(first)));
    QString name = defaultName;
    QString start = folder;
    for (;;) {
        const TNewVaultChoice choice = NewVaultDialogHook()
                                           ? NewVaultDialogHook()(owner, title, start, name, filters)
                                           : RunNewVaultSaveDialog(owner, title, start, name, filters);
        if (choice.Path.isEmpty())
            return false;
        const QString chosen = choice.Path.trimmed();
        const TNameCheck check = CheckNewVaultName(chosen);
        if (check != TNameCheck::Accepted) {
            if (NewVaultErrorHook())
                NewVaultErrorHook()(owner, NameCheckMessage(check));
            else
                ShowErrorDialog(owner, NameCheckMessage(check));
            start = QFileInfo(chosen).path();
            name = QFileInfo(chosen).fileName();
            // Reopening at the refused place would start inside the vault again, so this case
            // returns to the initial folder and name. The other refusals keep what the user typed
            // for correction.
            if (check == TNameCheck::InsideVault) {
                start = folder;
                name = defaultName;
            }
            continue;
        }
        // Any index other than 2, including 0 for an unknown filter, selects the default format.
        const TKeychainFormatClass formatClass = choice.FilterIndex == 2 ? second : first;
        // Cancelling the password ends the whole creation with false and does not return to the
        // save dialog.
        return CreateVaultWithPassword(owner, vault, formatClass, password, chosen);
    }
}

bool CreateNewVault(QWidget* owner, const QString& title, TKeychain& vault)
{
    // For callers with no use for the password, which stays local to this call.
    ISecureStringW password;
    return PromptNewVault(owner, title, vault, password);
}

} // namespace lm
