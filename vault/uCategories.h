// The category set of one open vault: every category the main window lists, created on first
// request with its caption, columns and row filler; the folder-title cache of the All list; the
// category of an item kind and the image of a category.
#pragma once

#include "vault/uCategoryFacts.h"
#include "vault/uCategoryLists.h"
#include "vault/uSecurityAudits.h"

#include <QHash>
#include <QStringList>

#include <memory>

namespace lm {

class TKeychain;

class TLmCategories
{
  public:
    explicit TLmCategories(TKeychain* keychain) : m_keychain(keychain) {}
    ~TLmCategories();
    TLmCategories(const TLmCategories&) = delete;
    TLmCategories& operator=(const TLmCategories&) = delete;

    TKeychain* Keychain() const { return m_keychain; }

    TLmSystemCategory* GetLogins();
    TLmSystemCategory* GetWallet();
    TLmWallet4* GetWalletGroup();
    TLmSystemCategory* GetAccounts();
    TLmAccounts4* GetAccountsGroup();
    TLmSystemCategory* GetSoftware();
    TLmSystemCategory* GetSecureNotes();
    TLmSystemCategory* GetIdentities();
    TLmSystemCategory* GetGeneratedPasswords();
    TLmFavorites* GetFavorites();
    TLmWeakPasswords* GetWeakPasswords();
    TLmDuplicatePasswords* GetDuplicatePasswords();
    TLmHeartbleed* GetHeartbleed();
    TLmBeaconry* GetBeaconry();
    TLmAll* GetAll();
    TLmUnassigned* GetUnassigned();
    TLmTrash* GetTrash();
    TLmUserFolders* GetUserFolders();

    // Empties every category made so far, the user folders, the folder titles and the facts; the
    // category objects stay. The owner calls it when the vault locks.
    void Clear();
    // What the lists learnt about the vault as it is now (see TLmCategoryFacts): the vault's
    // own, shared with every other category set over it.
    TLmCategoryFacts& Facts();
    // The category that lists the kind, after the Wallet and Accounts settings; nullptr for a
    // kind without one.
    TLmCustomSystemCategory* CategoryOfKind(int kind);
    // The image the main window gave the category; -1 without one.
    static int ImageIndexOf(const TLmCustomCategory* category);
    // Makes the Logins columns anew after the column settings changed.
    void RebuildLoginColumns();

    // "uuid=title", one a folder.
    const QStringList& GetFolderNames() const { return m_folderNames; }
    // Adds, replaces or (for an empty title) removes the folder's title; its index, -1 when removed.
    int SetFolderName(const QByteArray& uuid, const QString& title);
    // The cached title; a null text when the folder is not cached.
    QString FolderName(const QByteArray& uuid) const;

    // The row fillers of the category lists.
    static void FillKindRow(TLmCustomSystemCategory& category, int index, bool skipBar, ILmListRow& row);
    static void FillDateRow(TLmCustomSystemCategory& category, int index, bool skipBar, ILmListRow& row);
    static void FillLocationRow(TLmCustomSystemCategory& category, int index, bool skipBar, ILmListRow& row);
    static void FillLoginsRow(TLmCustomSystemCategory& category, int index, bool skipBar, ILmListRow& row);

  private:
    static TLmColumns LoginColumns();
    TLmSystemCategory* MakeSimple(std::unique_ptr<TLmSystemCategory>& slot, int kind, const char* caption,
                                  TLmColumns columns, TLmCustomSystemCategory::TFillRowEvent fillRow);

    TKeychain* m_keychain;
    QStringList m_folderNames;
    QHash<QByteArray, qsizetype> m_folderIndex; // upper-case uuid -> entry
    TLmCategoryFacts m_facts;                   // stands in while there is no vault
    std::unique_ptr<TLmSystemCategory> m_logins;
    std::unique_ptr<TLmSystemCategory> m_wallet;
    std::unique_ptr<TLmWallet4> m_walletGroup;
    std::unique_ptr<TLmSystemCategory> m_accounts;
    std::unique_ptr<TLmAccounts4> m_accountsGroup;
    std::unique_ptr<TLmSystemCategory> m_software;
    std::unique_ptr<TLmSystemCategory> m_secureNotes;
    std::unique_ptr<TLmSystemCategory> m_identities;
    std::unique_ptr<TLmSystemCategory> m_generatedPasswords;
    std::unique_ptr<TLmFavorites> m_favorites;
    std::unique_ptr<TLmWeakPasswords> m_weakPasswords;
    std::unique_ptr<TLmDuplicatePasswords> m_duplicatePasswords;
    std::unique_ptr<TLmHeartbleed> m_heartbleed;
    std::unique_ptr<TLmBeaconry> m_beaconry;
    std::unique_ptr<TLmAll> m_all;
    std::unique_ptr<TLmUnassigned> m_unassigned;
    std::unique_ptr<TLmTrash> m_trash;
    std::unique_ptr<TLmUserFolders> m_userFolders;
};

} // namespace lm
