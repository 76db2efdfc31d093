// Making a new vault: the save dialog with the two formats, the checks of the chosen name, the
// master password, the vault folder built from the format's template folder with fresh keys,
// and the folder recorded as the vault location.
#pragma once

#include "foundation/uSecureString.h"

#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace lm {

class TKeychain;
class TCloudKeychainFormat;
using TKeychainFormatClass = std::unique_ptr<TCloudKeychainFormat> (*)(TKeychain* vault);

// The class of format kind 1 (lmvault) or any other kind (tervakeychain).
TKeychainFormatClass FormatClassOfKind(int kind);
// The kind of a format class.
int FormatKindOfClass(TKeychainFormatClass formatClass);
// The program's template folder of a format kind, named after its format id.
QString VaultTemplateFolder(int kind);
// Tests put the template folders elsewhere; empty finds the program's again.
void SetVaultTemplateRoot(const QString& root);

// "Lockmere<extension>", else "Lockmere 2<extension>", "Lockmere 3<extension>", ..., the first
// that names nothing in `folder`.
QString DefaultVaultName(const QString& folder, const QString& extension);

enum class TNameCheck { Accepted, Exists, Invalid, InsideVault };
// The name check of the save dialog's choice, and the user's message for a refusal.
TNameCheck CheckNewVaultName(const QString& path);
QString NameCheckMessage(TNameCheck check);

// Copies the tree of `source` into `target`, hidden files included; copies are writable by the
// user. The number of files copied; 0 when the source is no folder.
int CopyFolderTree(const QString& source, const QString& target);

// Builds the vault folder (the format's extension added when the path lacks it) from the
// template folder and writes fresh keys under the password; the folder made. Raises ELockmere;
// a folder that this call began is removed again after a failure.
QString CreateVaultFolder(TKeychain& vault, TKeychainFormatClass formatClass, const QString& path,
                          const ISecureStringW& password);

// The save dialog: the chosen path and filter index (1-based); empty when cancelled.
struct TNewVaultChoice
{
    QString Path;
    int FilterIndex = 1;
};
using TNewVaultDialog =
    std::function<TNewVaultChoice(QWidget* owner, const QString& title, const QString& folder,
                                  const QString& name, const QStringList& filters)>;
// The master password of the new vault; nullptr when cancelled.
using TNewVaultPassword = std::function<ISecureStringW(QWidget* owner, bool cloudKeychain)>;
// The refusal of a chosen name.
using TNewVaultError = std::function<void(QWidget* owner, const QString& text)>;
// Empty puts the real windows back.
void SetNewVaultDialogs(TNewVaultDialog dialog, TNewVaultPassword password, TNewVaultError error = {});

// Asks the password, then makes the folder and writes it to setting 0; false when cancelled.
// Raises ELockmere as CreateVaultFolder does.
bool CreateVaultWithPassword(QWidget* owner, TKeychain& vault, TKeychainFormatClass formatClass,
                             ISecureStringW& password, const QString& path);
// The whole creation from the save dialog on, handing back the password.
bool PromptNewVault(QWidget* owner, const QString& title, TKeychain& vault, ISecureStringW& password);
bool CreateNewVault(QWidget* owner, const QString& title, TKeychain& vault);

} // namespace lm
