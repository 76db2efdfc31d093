// The search popup's contents without a window: the tree of entries the menu shows (page logins,
// the commands, the lazy lists, the detail lines) and the lookups the agents fill with when no
// menu is wanted. The menu of uPopup4 draws this tree and hands picks back to the popup.
#pragma once

#include "vault/uKeychainFormat.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace lm {

class TKeychain;

// The menu images, by the names of the popup's image list.
namespace PopupImage {
inline const QString Unassigned = QStringLiteral("Unassigned");
inline const QString FolderItem = QStringLiteral("FolderItem");
inline const QString FavoriteItem = QStringLiteral("FavoriteItem");
inline const QString Favorite = QStringLiteral("Favorite");
inline const QString Password = QStringLiteral("type-password-16px");
inline const QString Login = QStringLiteral("type-login-16px");
inline const QString CreditCard = QStringLiteral("type-credit-card-16px");
inline const QString Identity = QStringLiteral("type-identity-16px");
inline const QString Search = QStringLiteral("SearchSmall");
inline const QString Settings = QStringLiteral("SettingsSmall");
inline const QString Tag = QStringLiteral("Tag16");
inline const QString VulnLogin = QStringLiteral("VulnLoginItem");
inline const QString Unlocked = QStringLiteral("Unlocked");
inline const QString AppIcon = QStringLiteral("AAA_APP_ICON");
} // namespace PopupImage

inline constexpr int kMaxPageMatches = 4;
inline constexpr int kUnlimitedMatches = std::numeric_limits<int>::max();
// Longer captions are cut: vault data is outside input and a menu line is no place for a book.
inline constexpr int kMaxCaptionLength = 120;

// What choosing an entry does.
enum TPopupAction : quint8 {
    paNone,
    paPageLogin,
    paGoAndFill,
    paCreditCard,
    paIdentity,
    paOpenInMain,
    paLastGenerated,
    paSearchResult,
    paSearch,
    paGenerate,
    paLock,
    paOpenLockmere,
    paShowMore,
    paSaveLogin,
    paReport,
    paAutoSave,
    paAutoSubmit,
    paOpenIn,
    paAnimate,
    paAbout,
    paRecentVault,
    paDetailLine,
    paMarkFavourite,
    paUnmarkFavourite,
};

// The lists filled when their submenu opens.
enum TPopupLazy : quint8 {
    plNone,
    plFavorites,
    plTags,
    plTag,
    plLogins,
    plFolder,
    plUnassigned,
    plCreditCards,
    plIdentities,
    plRecentVaults,
};

struct TPopupEntry
{
    // As shown: ampersands doubled, no control characters, cut to kMaxCaptionLength.
    QString Caption;
    QString Image;
    // 32 upper-case hexadecimal characters, or empty for entries without an item.
    QByteArray Uuid;
    // The "Open Login In" choices are 0, -1 and -2; everything else 0.
    int Tag = 0;
    int Kind = 0;
    TPopupAction Action = paNone;
    TPopupLazy Lazy = plNone;
    // The tag, folder identifier, page URL or vault path the entry stands for.
    QString Argument;
    bool Separator = false;
    bool Enabled = true;
    bool Checkable = false;
    bool Checked = false;
    bool Default = false;
    // A detail line, drawn in a fixed-width font.
    bool Detail = false;
    // Shown with the item's own icon when the icon source has one, else with Image.
    bool ItemIcon = false;
    // Lazy lists and detail submenus are filled once, until the menu is rebuilt.
    bool Loaded = false;
    bool Submenu = false;
    std::vector<std::unique_ptr<TPopupEntry>> Children;

    TPopupEntry& Add(TPopupEntry entry);
    TPopupEntry& AddSeparator();
    bool IsPlaceholder() const { return !Submenu && Action == paNone && !Separator && Uuid.isEmpty(); }
};

// A caption of vault data made safe for a menu line: control characters become blanks, the text
// is cut, ampersands are doubled.
QString MenuCaption(QStringView text);
// The text back from a caption: doubled ampersands made single, mnemonic ampersands dropped.
QString CaptionText(QStringView caption);

// What the popup is opened for.
struct TPopupPage
{
    QString PageUrl;
    // 0 extension button, 1 context menu, 2 shortcut, 3 shortcut with Alt, 4 tray, 5 bookmark.
    quint8 Source = 0;
    bool CanReport = false;
    quint8 BrowserKind = 0;
    bool IsIE = false;
};

// The tag lookups of the vault, behind a seam so that the vault's own scans can stand in when they
// land; the defaults read the overviews.
struct TPopupTagLookups
{
    std::function<QStringList(TKeychain& vault, TLmKindSet kinds)> TagsOfKinds;
    std::function<void(TKeychain& vault, TLmKindSet kinds, const QString& tag, TLmOverviews& out)>
        OverviewsByTag;
};
TPopupTagLookups DefaultPopupTagLookups();

class TPopupModel
{
  public:
    TPopupModel() : m_tags(DefaultPopupTagLookups()) {}

    // Builds the menu's tree as TLmPopup4.Popup does; nullptr vault builds the commands only.
    void Build(TKeychain* vault, const TPopupPage& page, int maxMatches);
    // The menu of the in-menu search: "Searching for %s...", the fitting page logins, the
    // matching items. False when nothing matched (the tree then holds the heading alone).
    bool BuildSearchResults(TKeychain* vault, const TPopupPage& page, const QString& text);
    // Fills a lazy submenu when it has not been filled; whether it changed.
    bool Load(TPopupEntry& submenu);
    // Gives an item entry its detail submenu; false for entries that get none.
    bool BuildDetails(TPopupEntry& item);

    TPopupEntry& Root() { return m_root; }
    const TPopupEntry& Root() const { return m_root; }
    // Page logins were listed and the full menu was left out (source 2).
    bool PageLoginsOnly() const { return m_pageLoginsOnly; }
    // The number of page logins found, and how many "Show %d more items..." hides.
    int PageLoginsFound() const { return m_found; }
    int PageLoginsHidden() const { return m_hidden; }
    const TPopupPage& Page() const { return m_page; }
    TKeychain* Vault() const { return m_vault; }
    void SetTagLookups(TPopupTagLookups lookups) { m_tags = std::move(lookups); }

    // The only top-level item with an identifier that is no folder, password, or favourite
    // entry; nullptr when there are none or several.
    TPopupEntry* DefaultItem();

  private:
    struct TPageLogin
    {
        QString Label;
        QByteArray Uuid;
        bool Preferred = false;
        bool Vulnerable = false;
    };
    std::vector<TPageLogin> PageLogins(const QString& filter);
    void AddPageLogins(TPopupEntry& into, int limit);
    void AddCommands(TPopupEntry& into);
    TPopupEntry SettingsMenu();
    TPopupEntry ListItem(const TLmOverview& item, TPopupAction loginAction);
    void LoadFavorites(TPopupEntry& submenu);
    void LoadTags(TPopupEntry& submenu);
    void LoadTag(TPopupEntry& submenu);
    void LoadLogins(TPopupEntry& submenu);
    void LoadFolder(TPopupEntry& submenu);
    void LoadKind(TPopupEntry& submenu, int kind);
    void LoadRecentVaults(TPopupEntry& submenu);

    TPopupEntry m_root;
    TKeychain* m_vault = nullptr;
    TPopupPage m_page;
    TPopupTagLookups m_tags;
    bool m_pageLoginsOnly = false;
    int m_found = 0;
    int m_hidden = 0;
};

// Inserts into a filled lazy submenu: the first takes the placeholder's place, later ones go
// before the first caption that compares greater (wide, case ignored), or at the end without
// `sorted`.
void InsertLazyEntry(TPopupEntry& submenu, TPopupEntry entry, bool sorted);

// Setting OpenLoginIn as the fill's openIn: 0 new tab (1), 1 new window (2), 2 current tab (3).
int OpenInOfSetting(int setting);
// The text a detail line copies: after the first colon, trimmed, doubled ampersands made
// single. Empty, or bullets only, stands for the item's real password.
QString DetailLineValue(QStringView caption);
bool DetailLineIsPassword(QStringView caption);
// "name: value" lines with the names padded to the longest; the pairs are name=value.
QStringList PaddedFieldLines(const QStringList& namedValues);

// The generated password item with the greatest time (ties keep the earlier); empty without any.
QByteArray LastGeneratedPassword(TKeychain& vault);
// Marks (the vault's largest favourite index plus 1000) or unmarks (0) the item.
bool SetFavourite(TKeychain& vault, const QByteArray& uuid, bool mark);

// Empty, or beginning with "about:home", "about:blank" or "chrome://newtab".
bool IsBlankPageURL(QStringView url);
// The single login that fits the page, or empty.
QByteArray FindLoginForPage(TKeychain& vault, const QString& pageUrl);
bool ItemMatchesPage(TKeychain& vault, const QByteArray& uuid, const QString& pageUrl);

} // namespace lm
