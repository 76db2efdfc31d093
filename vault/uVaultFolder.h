// The facts in which the two vault folder kinds differ, the tests that pick item files and item
// texts out of a data folder, and the check that tells a usable vault folder from others.
// Format kind 1 is lmvault, any other value tervakeychain. Paths inside a vault folder use "/"
// and begin and end with it.
#pragma once

#include <QByteArrayView>
#include <QString>

#include <filesystem>
#include <functional>
#include <utility>

namespace lm {

inline constexpr int LmVaultFormatKind = 1;

// One entry of a folder search.
struct TLmSearchRec
{
    QString Name; // without its folder
    bool IsDirectory = false;
    qint64 Size = 0;

    static TLmSearchRec FromEntry(const std::filesystem::directory_entry& entry);
};

QString VaultDataFolder(int formatKind);
QString VaultFolderExtension(int formatKind);
QString VaultFormatId(int formatKind);
// The two files of a vault folder that hold no data.
std::pair<QString, QString> VaultExtraFiles(int formatKind);
QString VaultItemFileExtension(int formatKind);
// The keys file relative to the vault folder.
QString VaultKeysFilePath(int formatKind);

// The folder holds an lmvault vault.
bool IsCloudKeychainFolder(const QString& folder);
// The text carries no "secureContents" member.
bool LacksSecureContents(QByteArrayView text);

// Whether a found entry can be an item file. Copies that synchronisation tools and users make
// (names with brackets or " - ") never are.
bool IsItemFileCandidate(int formatKind, const TLmSearchRec& file, bool acceptAnySize,
                         bool includeFoldersFile);
// As IsItemFileCandidate; lmvault folders live only in the folders file.
bool IsItemFileOfKind(int formatKind, int itemKind, const TLmSearchRec& file, bool acceptAnySize);
bool IsItemJsonText(int formatKind, QByteArrayView text, bool allowEmpty);
// IsItemJsonText, and a tervakeychain file must be named after the item it holds.
bool IsItemFileOf(int formatKind, QByteArrayView text, const QString& fileName, bool allowEmpty);
// The same, the text's "uuid" told by `uuidOf`, asked only when the test needs it.
bool IsItemFileOf(int formatKind, QByteArrayView text, const QString& fileName, bool allowEmpty,
                  const std::function<QByteArray()>& uuidOf);

// What CheckVaultFolder finds in a folder.
enum TVaultStatus : int {
    vcsUsable = 0,      // a vault (and writable, when the write test was asked)
    vcsMissing = 1,     // no path, or no such folder
    vcsNotAVault = 2,   // the folder's extension is neither vault extension
    vcsBadKeys = 3,     // the keys file is missing or does not look valid
    vcsReadOnly = 4,    // the write test failed
    vcsOldDatabase = 5, // the old database vault, without a keys file
};

// The write test's marker file in a vault's data folder.
inline constexpr char kVaultWriteMarker[] = ".ws.terva.Lockmere.write";

// Whether a keys file's text looks like the keys of the kind.
bool IsKeysText(int formatKind, QByteArrayView text);
// Writes a missing tervakeychain keys file from its property-list form; true when written.
bool TryConvertKeys(int formatKind, const QString& folder);
// Tells a usable vault folder from the ways a folder can fail to be one. The write test
// leaves an empty marker file in the data folder. Never raises.
TVaultStatus CheckVaultFolder(const QString& folder, bool writeTest);
// The path, or a folder above it, passes CheckVaultFolder without the write test.
bool IsWithinVault(const QString& path);
// The user's message for a status of CheckVaultFolder; `text` is left alone for status 0.
void VaultStatusMessage(int status, const QString& folder, QString& text);
// The live items in an item file's text: neither trashed nor system records.
int CountLiveItems(int formatKind, QByteArrayView text);

} // namespace lm
