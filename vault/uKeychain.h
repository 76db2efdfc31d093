// The facts in which the two vault folder kinds differ, and the tests that pick item files and
// item texts out of a data folder. Format kind 1 is lmvault, any other value tervakeychain.
// Paths inside a vault folder use "/" and begin and end with it.
#pragma once

#include <QByteArrayView>
#include <QString>

#include <filesystem>
#include <memory>
#include <utility>

namespace lm {

class TCloudKeychainFormat;
class TLmEngine;

// One open vault: its folder, the format object that knows the folder's layout and the script
// engine the older format needs. Its owner (a window or the agent) creates and frees it.
class TKeychain
{
  public:
    TKeychain();
    virtual ~TKeychain();
    TKeychain(const TKeychain&) = delete;
    TKeychain& operator=(const TKeychain&) = delete;

    // The vault folder, without a trailing separator.
    const QString& Path() const { return m_path; }
    // Created on first use with the built-in scripts the older format calls on.
    TLmEngine* GetEngine();
    // The format object; nullptr while the vault has none.
    TCloudKeychainFormat* GetFormat() const { return m_format.get(); }

  protected:
    // Gives the vault its format object, as choosing the format of a folder does.
    void SetFormat(std::unique_ptr<TCloudKeychainFormat> format);

    QString m_path;

  private:
    std::unique_ptr<TLmEngine> m_engine;
    std::unique_ptr<TCloudKeychainFormat> m_format;
};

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
bool IsItemFileCandidate(int formatKind, const TLmSearchRec& file, bool acceptAnySize, bool includeFoldersFile);
// As IsItemFileCandidate; lmvault folders live only in the folders file.
bool IsItemFileOfKind(int formatKind, int itemKind, const TLmSearchRec& file, bool acceptAnySize);
bool IsItemJsonText(int formatKind, QByteArrayView text, bool allowEmpty);
// IsItemJsonText, and a tervakeychain file must be named after the item it holds.
bool IsItemFileOf(int formatKind, QByteArrayView text, const QString& fileName, bool allowEmpty);

} // namespace lm
