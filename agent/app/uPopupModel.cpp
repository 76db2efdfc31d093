/*
 * Turns a vault and a browser page into a tree of entries for a menu to draw, and answers lookups
 * about which login fits a page. Build and BuildSearchResults start a fresh root and store the
 * vault and page; Load and BuildDetails then grow single entries of that tree from the stored
 * vault. Lists start as submenus holding one disabled placeholder, which the first loaded entry
 * replaces and which stays as the explanation when nothing is found. Replacing the root destroys
 * the earlier entries, so pointers into the old tree must be dropped before either build runs
 * again.
 */
#include "agent/app/uPopupModel.h"

#include "agent/app/uAgentLookups.h"
#include "foundation/uDomain.h"
#include "foundation/uHTTP.h"
#include "foundation/uJSON.h"
#include "foundation/uJSONParser.h"
#include "foundation/uSettings.h"
#include "foundation/uTranslate.h"
#include "ui/uTOTP.h"
#include "vault/uItemFieldValues.h"
#include "vault/uKeychain.h"

#include <algorithm>
#include <optional>

namespace lm {
namespace {

constexpr TLmKindSet LoginKinds = KindBit(1);
// Logins, credit cards and identities: the kinds that the favorites, tags and search lists draw
// from. Passwords (kind 5) are not among them.
constexpr TLmKindSet ListKinds = KindBit(1) | KindBit(2) | KindBit(4);
// Asks GetFolderOverviews for folders; the same call with kind 1 gives the logins of a folder.
constexpr int FolderKind = 9;
constexpr QChar Bullet = QChar(0x2022);
// Marks the detail line that stands for the password, whatever its caption shows.
constexpr int PasswordLineTag = 1;

// Compares by character code without regard to case, not by locale, so a title starting with an
// accented letter sorts after "z". The sorts and the position search in InsertLazyEntry share this
// order, so inserting into a sorted list keeps it sorted.
int CompareCaptions(QStringView a, QStringView b)
{
    return a.compare(b, Qt::CaseInsensitive);
}

bool ByCaption(const TLmOverview& a, const TLmOverview& b)
{
    return CompareCaptions(a.Title, b.Title) < 0;
}

TPopupEntry Placeholder(const QString& caption)
{
    TPopupEntry entry;
    entry.Caption = caption;
    entry.Enabled = false;
    return entry;
}

// A submenu to be filled later: Loaded is left unset so that Load accepts it. The placeholder is
// its only child until then, and reads for example "There are no Logins in this Folder." The
// container name alone decides about the text, so both names may be null, which gives an empty
// placeholder.
TPopupEntry LazyMenu(const QString& caption, const QString& image, TPopupLazy lazy, const char* listName,
                     const char* containerName)
{
    TPopupEntry entry;
    entry.Caption = caption;
    entry.Image = image;
    entry.Lazy = lazy;
    entry.Submenu = true;
    entry.Add(Placeholder(containerName ? TranslateFormat("There are no %s in this %s.",
                                                          {Translate(listName), Translate(containerName)})
                                        : QString()));
    return entry;
}

TPopupEntry Command(const QString& caption, const QString& image, TPopupAction action)
{
    TPopupEntry entry;
    entry.Caption = caption;
    entry.Image = image;
    entry.Action = action;
    return entry;
}

// The check mark is read when the entry is built; a setting changed later shows only after the
// tree is built again.
TPopupEntry Toggle(const QString& caption, TPopupAction action, TSettingIndex setting)
{
    TPopupEntry entry = Command(caption, {}, action);
    entry.Checkable = true;
    entry.Checked = ReadSettingBoolEx(setting, false);
    return entry;
}

TPopupEntry FolderEntry(const TLmOverview& folder)
{
    TPopupEntry entry =
        LazyMenu(MenuCaption(folder.Title), PopupImage::FolderItem, plFolder, LM_TR_NOOP("Logins"), "Folder");
    // The folder's id travels as text; LoadFolder turns it back with toLatin1 to ask for the
    // folder's contents.
    entry.Argument = QString::fromLatin1(folder.Uuid);
    return entry;
}

QString StripSchemeAndQuery(QStringView url)
{
    QStringView rest = url;
    const qsizetype query = rest.indexOf(u'?');
    if (query >= 0)
        rest = rest.left(query);
    const qsizetype scheme = rest.indexOf(u"://");
    if (scheme >= 0)
        rest = rest.mid(scheme + 3);
    return rest.toString();
}

QString BareHost(QStringView url)
{
    QStringView rest = url;
    const qsizetype scheme = rest.indexOf(u"://");
    if (scheme >= 0)
        rest = rest.mid(scheme + 3);
    qsizetype end = rest.size();
    // The nearest of the three stops ends the host. The scheme must be gone by now, or its colon
    // would be the first stop.
    for (const QChar stop : {u'/', u':', u'?'}) {
        const qsizetype at = rest.indexOf(stop);
        if (at >= 0)
            end = std::min(end, at);
    }
    return rest.left(end).toString().toLower();
}

// The page's domains; empty for a blank page or one without a domain.
QStringList PageDomains(TKeychain& vault, const QString& pageUrl)
{
    if (IsBlankPageURL(pageUrl))
        return {};
    const QString domain = GetDomainOfURL(pageUrl, false);
    return domain.isEmpty() ? QStringList() : GetEquivalentDomains(vault, domain);
}

// The current one-time code, or an empty string when the item has no secret or the secret cannot
// be used; BuildDetails then adds no line.
QString OtpCode(TKeychainFormat& format, const ISecureStringA& contents)
{
    const QString value = GetItemOTPField(format, contents, 1);
    if (value.isEmpty())
        return {};
    try {
        return QString::fromLatin1(TOTP::GenerateFromURI(value.toUtf8()));
    } catch (...) {
        // A secret that is no base32 shows no code rather than breaking the menu.
        return {};
    }
}

} // namespace

// Children are held by pointer, so the returned reference stays valid when later additions make
// the vector grow. AddCommands relies on this when it completes entries after adding them.
TPopupEntry& TPopupEntry::Add(TPopupEntry entry)
{
    Children.push_back(std::make_unique<TPopupEntry>(std::move(entry)));
    return *Children.back();
}

TPopupEntry& TPopupEntry::AddSeparator()
{
    TPopupEntry separator;
    separator.Separator = true;
    separator.Enabled = false;
    return Add(std::move(separator));
}

// Makes outside text fit for a menu: cuts it, turns control characters into spaces and escapes
// ampersands. A tab left in place would make Qt show the rest as a shortcut. The result can exceed
// kMaxCaptionLength by the ellipsis and the doubled ampersands.
QString MenuCaption(QStringView text)
{
    QString line = text.left(kMaxCaptionLength).toString();
    for (QChar& c : line)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c.category() == QChar::Other_Control)
            c = u' ';
    if (text.size() > kMaxCaptionLength)
        line += QChar(0x2026);
    // Qt takes a single ampersand as a mnemonic mark, so "A & B" becomes "A && B". Doubling comes
    // after the cut, which could otherwise split a pair.
    return line.replace(u'&', QStringLiteral("&&"));
}

// Reads a caption as the user sees it: "A && B" gives "A & B", "&File" gives "File", and a lone
// ampersand at the end is dropped. Text lost to the cut in MenuCaption does not come back.
QString CaptionText(QStringView caption)
{
    QString text;
    text.reserve(caption.size());
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption[i] == u'&' && i + 1 < caption.size())
            ++i;
        else if (caption[i] == u'&')
            continue;
        text += caption[i];
    }
    return text;
}

// Tag lookups made by reading the overviews of the given kinds on each call, with no state kept
// between calls. Whether an item may be offered is not checked here; LoadTag does that.
TPopupTagLookups DefaultPopupTagLookups()
{
    TPopupTagLookups lookups;
    lookups.TagsOfKinds = [](TKeychain& vault, TLmKindSet kinds) {
        TLmOverviews items;
        vault.GetOverviewsByTypes(kinds, false, items);
        QStringList tags;
        // Tags are stored one per line. Spellings that differ only in case count as one tag, shown
        // as first met: "Work" followed by "work" gives just "Work".
        for (const TLmOverview& item : items)
            for (const QString& tag : item.Tags.split(u'\n', Qt::SkipEmptyParts))
                if (!tags.contains(tag, Qt::CaseInsensitive))
                    tags.append(tag);
        return tags;
    };
    lookups.OverviewsByTag = [](TKeychain& vault, TLmKindSet kinds, const QString& tag, TLmOverviews& out) {
        TLmOverviews items;
        vault.GetOverviewsByTypes(kinds, false, items);
        for (TLmOverview& item : items)
            if (item.HasTag(tag))
                out.push_back(std::move(item));
    };
    return lookups;
}

// Adds one loaded entry to a lazy submenu. The first one overwrites the placeholder in place;
// later ones are appended or, when sorted, put before the first child with a greater caption.
// Equal captions keep their order of arrival.
void InsertLazyEntry(TPopupEntry& submenu, TPopupEntry entry, bool sorted)
{
    auto& children = submenu.Children;
    if (!children.empty() && children.back()->IsPlaceholder()) {
        *children.back() = std::move(entry);
        return;
    }
    auto at = children.end();
    if (sorted)
        at = std::find_if(children.begin(), children.end(), [&](const auto& child) {
            // The Unassigned folder is passed over so that it keeps its first place: with
            // Unassigned and Home present, Bank goes between the two instead of to the front.
            return child->Lazy != plUnassigned && CompareCaptions(child->Caption, entry.Caption) > 0;
        });
    children.insert(at, std::make_unique<TPopupEntry>(std::move(entry)));
}

// Collects the logins that fit the page's domains, sorted by label with the preferred ones in
// front. An empty filter takes every fitting login. The result is empty without a vault, without a
// format or for a page that has no domain.
std::vector<TPopupModel::TPageLogin> TPopupModel::PageLogins(const QString& filter)
{
    std::vector<TPageLogin> found;
    if (!m_vault)
        return found;
    TKeychain& vault = *m_vault;
    const QStringList domains = PageDomains(vault, m_page.PageUrl);
    TCloudKeychainFormat* format = vault.GetFormat();
    if (domains.isEmpty() || !format)
        return found;
    const bool loadUrls = ReadSettingBoolEx(siMultipleURLs, false);
    const int protocolMatching = ReadSettingIntegerEx(siProtocolMatching, false);
    const bool showUserName = ReadSettingBoolEx(siShowUserName, false);
    const bool httpsPage = IsHttpsURL(m_page.PageUrl);
    const QString host = ExtractHost(m_page.PageUrl);
    const qsizetype dots = host.count(u'.');
    const bool byHost = dots >= 2 && !(host.startsWith(u"www.", Qt::CaseInsensitive) && dots == 2);

    TLmOverviews logins;
    vault.GetOverviewsByTypes(LoginKinds, false, logins);
    for (TLmOverview& login : logins) {
        if (!IsOfferable(login) || login.GetLocationKey().isEmpty() ||
            !LoginMatchesDomains(vault, login, &domains, loadUrls))
            continue;
        // A login meant for https on a page that is not https. With protocol matching at 0 it is
        // left out; with other values it is kept and marked, and AddPageLogins gives it the
        // VulnLogin image.
        const bool vulnerable = !httpsPage && IsHttpsOnlyItem(vault, login, loadUrls);
        if (vulnerable && protocolMatching == 0)
            continue;
        if (!filter.isEmpty() && !vault.ItemMatches(login, filter, false))
            continue;
        TPageLogin entry;
        entry.Uuid = login.Uuid;
        entry.Vulnerable = vulnerable;
        if (showUserName)
            entry.Label = format->ItemUsername(login.Uuid);
        // Also the way out when user names are wanted but this login has none, so that no entry is
        // left without the text it has to offer.
        if (entry.Label.isEmpty())
            entry.Label = login.Title;
        // On a subdomain the logins saved for that very host are preferred; on the plain site the
        // favorites are, which are those with an index above 0.
        entry.Preferred = byHost ? MatchesHost(login, host) : format->ItemFaveIndex(login.Uuid) > 0;
        found.push_back(std::move(entry));
    }
    std::stable_sort(found.begin(), found.end(), [](const TPageLogin& a, const TPageLogin& b) {
        return CompareCaptions(a.Label, b.Label) < 0;
    });
    const bool anyPreferred =
        std::any_of(found.begin(), found.end(), [](const auto& e) { return e.Preferred; });
    const bool anyOther = std::any_of(found.begin(), found.end(), [](const auto& e) { return !e.Preferred; });
    // The partition is stable, so both groups keep their label order. AddPageLogins depends on the
    // result: it looks at the first login alone to learn whether there are preferred ones.
    if (anyPreferred && anyOther)
        std::stable_partition(found.begin(), found.end(), [](const TPageLogin& e) { return e.Preferred; });
    return found;
}

// Adds the page's logins and, when some are held back, a command to show the rest. Preferred
// logins are shown in full whatever the limit, and the others are then hidden unless the limit is
// kUnlimitedMatches. With limit 5 and 8 logins, 2 preferred ones give 2 entries and "Show 6 more
// items..."; no preferred ones give 5 entries and 3 more.
void TPopupModel::AddPageLogins(TPopupEntry& into, int limit)
{
    const std::vector<TPageLogin> logins = PageLogins({});
    const int count = int(logins.size());
    m_found = count;
    if (count == 0)
        return;
    int shown = 0;
    // Preferred logins stand in front, so counting up to the first other one finds them all.
    if (logins.front().Preferred) {
        while (shown < count && logins[shown].Preferred)
            ++shown;
        if (limit == kUnlimitedMatches)
            shown = count;
    } else {
        shown = std::min(std::max(limit, 0), count);
    }
    // Hiding one entry behind "Show 1 more items..." saves nothing.
    if (shown == count - 1)
        shown = count;
    for (int i = 0; i < shown; ++i) {
        TPopupEntry entry;
        entry.Caption = MenuCaption(logins[i].Label);
        entry.Uuid = logins[i].Uuid;
        entry.Kind = 1;
        entry.Action = paPageLogin;
        entry.Image = logins[i].Vulnerable ? PopupImage::VulnLogin : PopupImage::Login;
        // A marked login keeps the VulnLogin image instead of asking for its own icon.
        entry.ItemIcon = !logins[i].Vulnerable;
        into.Add(std::move(entry));
    }
    m_hidden = count - shown;
    if (m_hidden > 0)
        into.Add(Command(
            Translate("Show %d more items...").replace(QStringLiteral("%d"), QString::number(m_hidden)), {},
            paShowMore));
}

// Starts the tree anew for the page. The root is marked as loaded because it is filled here and
// Load must leave it alone.
void TPopupModel::Build(TKeychain* vault, const TPopupPage& page, int maxMatches)
{
    m_root = TPopupEntry();
    m_root.Submenu = true;
    m_root.Loaded = true;
    m_vault = vault;
    m_page = page;
    m_pageLoginsOnly = false;
    m_found = m_hidden = 0;
    AddPageLogins(m_root, maxMatches);
    // Source 2 gets the bare list of page logins. When there are none it falls through to the
    // commands, so the menu is not empty.
    if (page.Source == 2 && !m_root.Children.empty()) {
        m_pageLoginsOnly = true;
        return;
    }
    if (!m_root.Children.empty())
        m_root.AddSeparator();
    AddCommands(m_root);
}

// The fixed part of the menu. Favorites, tags and item lists are added as lazy submenus, so their
// items are not read until Load is called for them.
void TPopupModel::AddCommands(TPopupEntry& into)
{
    into.Add(Command(Translate("Search..."), PopupImage::Search, paSearch));
    into.Add(LazyMenu(Translate("Favorites"), PopupImage::FavoriteItem, plFavorites, LM_TR_NOOP("Favorites"),
                      LM_TR_NOOP("Vault")));
    into.Add(LazyMenu(Translate("Tags"), PopupImage::Tag, plTags, LM_TR_NOOP("Tags"), "Vault"));
    into.AddSeparator();
    TPopupEntry& generate =
        into.Add(Command(Translate("Password Generator..."), PopupImage::Password, paGenerate));
    generate.Argument = m_page.PageUrl;
    TPopupEntry& last =
        into.Add(Command(Translate("Last Generated Password"), PopupImage::Password, paLastGenerated));
    // The command needs a stored password (kind 5) to work on, so it is disabled when the vault
    // holds none or there is no vault.
    TLmOverviews passwords;
    if (m_vault)
        m_vault->GetOverviewsByTypes(KindBit(5), false, passwords);
    last.Enabled = !passwords.empty();
    into.AddSeparator();
    into.Add(LazyMenu(Translate("Logins"), PopupImage::Login, plLogins, "Logins", "Vault"));
    into.Add(LazyMenu(Translate("Credit Cards"), PopupImage::CreditCard, plCreditCards,
                      LM_TR_NOOP("Credit Cards"), "Vault"));
    into.Add(LazyMenu(Translate("Identities"), PopupImage::Identity, plIdentities, LM_TR_NOOP("Identities"),
                      "Vault"));
    into.AddSeparator();
    into.Add(Command(Translate("Lock"), PopupImage::Unlocked, paLock));
    into.Add(Command(Translate("Open Lockmere"), PopupImage::AppIcon, paOpenLockmere));
    if (m_vault && HasOtherRecentVaults(m_vault->Path()))
        into.Add(LazyMenu(Translate("Open Lockmere Vault"), {}, plRecentVaults, nullptr, nullptr));
    into.AddSeparator();
    into.Add(SettingsMenu());
}

// Built at once rather than lazily; marking it as loaded keeps Load away. Page and browser decide
// which entries appear.
TPopupEntry TPopupModel::SettingsMenu()
{
    TPopupEntry settings = Command(Translate("Settings"), PopupImage::Settings, paNone);
    settings.Submenu = true;
    settings.Loaded = true;
    settings.Add(Command(Translate("Save New Login..."), {}, paSaveLogin));
    if (m_page.CanReport)
        settings.Add(Command(
            TranslateFormat("Report issue with %s", {MenuCaption(GetDomainOfURL(m_page.PageUrl, false))}), {},
            paReport));
    settings.AddSeparator();
    settings.Add(Toggle(Translate("Auto-Save Logins"), paAutoSave, siAutoSave));
    settings.Add(Toggle(Translate("Auto-Submit Logins"), paAutoSubmit, siAutoSubmit));
    settings.AddSeparator();
    TPopupEntry openIn = Command(Translate("Open Login In"), {}, paNone);
    openIn.Submenu = true;
    openIn.Loaded = true;
    // The tags are the setting's values negated: 0 new tab, -1 new window, -2 current tab.
    const int current = ReadSettingIntegerEx(siOpenLoginIn, false);
    const struct
    {
        const char* caption;
        int tag;
    } choices[] = {
        {LM_TR_NOOP("New Tab"), 0}, {LM_TR_NOOP("New Window"), -1}, {LM_TR_NOOP("Current Tab"), -2}};
    for (const auto& choice : choices) {
        if (m_page.IsIE && choice.tag == -1)
            continue;
        TPopupEntry entry = Command(Translate(choice.caption), {}, paOpenIn);
        entry.Tag = choice.tag;
        entry.Checkable = true;
        // IE gets no New Window entry, so a stored 1 has to show as New Tab there: 1 < 2 checks
        // it. Elsewhere 1 equals the negated tag -1 and checks New Window.
        entry.Checked = m_page.IsIE && choice.tag == 0 ? current < 2 : current == -choice.tag;
        openIn.Add(std::move(entry));
    }
    settings.Add(std::move(openIn));
    if (!m_page.IsIE)
        settings.Add(Toggle(Translate("Animate Logins"), paAnimate, siAnimate));
    settings.AddSeparator();
    settings.Add(Command(Translate("About Lockmere..."), {}, paAbout));
    return settings;
}

// The entry of one item in the lists and search results. The given action applies to logins;
// credit cards and identities have their own, whatever the caller passes.
TPopupEntry TPopupModel::ListItem(const TLmOverview& item, TPopupAction loginAction)
{
    TPopupEntry entry;
    entry.Caption = MenuCaption(item.Title);
    entry.Uuid = item.Uuid.toUpper();
    entry.Kind = item.Kind;
    switch (item.Kind) {
    case 2:
        entry.Action = paCreditCard;
        entry.Image = PopupImage::CreditCard;
        break;
    case 4:
        entry.Action = paIdentity;
        entry.Image = PopupImage::Identity;
        break;
    default:
        entry.Action = loginAction;
        entry.Image = PopupImage::Login;
        entry.ItemIcon = true;
        break;
    }
    return entry;
}

// Fills a lazy submenu on its first call and returns true even when nothing was found. Returns
// false when there is nothing to do: already loaded, not lazy, or no vault.
bool TPopupModel::Load(TPopupEntry& submenu)
{
    if (submenu.Loaded || submenu.Lazy == plNone || !m_vault)
        return false;
    // Filled once: only while the placeholder is still the last child.
    if (submenu.Children.empty() || !submenu.Children.back()->IsPlaceholder())
        return false;
    // Set before reading, so a list that stays empty is not read again by later calls.
    submenu.Loaded = true;
    switch (submenu.Lazy) {
    case plFavorites:
        LoadFavorites(submenu);
        break;
    case plTags:
        LoadTags(submenu);
        break;
    case plTag:
        LoadTag(submenu);
        break;
    case plLogins:
        LoadLogins(submenu);
        break;
    case plFolder:
    case plUnassigned:
        LoadFolder(submenu);
        break;
    case plCreditCards:
        LoadKind(submenu, 2);
        break;
    case plIdentities:
        LoadKind(submenu, 4);
        break;
    case plRecentVaults:
        LoadRecentVaults(submenu);
        break;
    case plNone:
        break;
    }
    return true;
}

// Favorites come in the order of their index, lowest first, not by caption. SetFavourite gives a
// new one the highest index, so it lands at the end.
void TPopupModel::LoadFavorites(TPopupEntry& submenu)
{
    TCloudKeychainFormat* format = m_vault->GetFormat();
    if (!format)
        return;
    TLmOverviews items;
    m_vault->GetOverviewsByTypes(ListKinds, false, items);
    std::vector<std::pair<qint64, const TLmOverview*>> favourites;
    for (const TLmOverview& item : items) {
        if (!IsOfferable(item))
            continue;
        const qint64 index = format->ItemFaveIndex(item.Uuid);
        // The pointers lead into the local list, which must not change until the entries are made.
        if (index > 0)
            favourites.emplace_back(index, &item);
    }
    std::stable_sort(favourites.begin(), favourites.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& favourite : favourites)
        InsertLazyEntry(submenu, ListItem(*favourite.second, paGoAndFill), false);
}

void TPopupModel::LoadTags(TPopupEntry& submenu)
{
    if (!m_tags.TagsOfKinds)
        return;
    QStringList tags = m_tags.TagsOfKinds(*m_vault, ListKinds);
    std::stable_sort(tags.begin(), tags.end(),
                     [](const QString& a, const QString& b) { return CompareCaptions(a, b) < 0; });
    for (const QString& tag : tags) {
        TPopupEntry entry =
            LazyMenu(MenuCaption(tag), PopupImage::Tag, plTag, LM_TR_NOOP("Logins"), LM_TR_NOOP("Tag"));
        // The uncut tag is kept for the lookup in LoadTag, since the caption may be shortened and
        // has its ampersands doubled.
        entry.Argument = tag;
        InsertLazyEntry(submenu, std::move(entry), false);
    }
}

void TPopupModel::LoadTag(TPopupEntry& submenu)
{
    if (!m_tags.OverviewsByTag)
        return;
    TLmOverviews items;
    m_tags.OverviewsByTag(*m_vault, ListKinds, submenu.Argument, items);
    std::stable_sort(items.begin(), items.end(), ByCaption);
    for (const TLmOverview& item : items)
        if (IsOfferable(item))
            InsertLazyEntry(submenu, ListItem(item, paGoAndFill), true);
}

// Without folders this is a flat list of logins; with folders it shows Unassigned followed by the
// top-level folders, and LoadFolder fills each of them. Logins without a location are left out, as
// there is no page to go to.
void TPopupModel::LoadLogins(TPopupEntry& submenu)
{
    TLmOverviews folders;
    m_vault->GetFolderOverviews(FolderKind, true, folders, lmLive, {});
    if (folders.empty()) {
        TLmOverviews logins;
        m_vault->GetOverviewsByTypes(LoginKinds, false, logins);
        std::stable_sort(logins.begin(), logins.end(), ByCaption);
        for (const TLmOverview& login : logins)
            if (IsOfferable(login) && !login.Location.isEmpty())
                InsertLazyEntry(submenu, ListItem(login, paGoAndFill), true);
        return;
    }
    TPopupEntry unassigned =
        LazyMenu(Translate("Unassigned"), PopupImage::Unassigned, plUnassigned, "Logins", "Folder");
    // Must go in first: it takes the placeholder's place, and the sorted insertion of the folders
    // then leaves it at the top.
    InsertLazyEntry(submenu, std::move(unassigned), false);
    std::stable_sort(folders.begin(), folders.end(), ByCaption);
    for (const TLmOverview& folder : folders)
        InsertLazyEntry(submenu, FolderEntry(folder), true);
}

void TPopupModel::LoadFolder(TPopupEntry& submenu)
{
    // An empty id stands for the logins that are in no folder.
    const QByteArray folderUuid = submenu.Lazy == plUnassigned ? QByteArray() : submenu.Argument.toLatin1();
    // Unassigned lists no folders: asked with its empty id, the vault would give the top-level
    // folders that already stand beside it.
    if (submenu.Lazy == plFolder) {
        TLmOverviews folders;
        m_vault->GetFolderOverviews(FolderKind, true, folders, lmLive, folderUuid);
        std::stable_sort(folders.begin(), folders.end(), ByCaption);
        for (const TLmOverview& folder : folders)
            InsertLazyEntry(submenu, FolderEntry(folder), false);
    }
    TLmOverviews logins;
    m_vault->GetFolderOverviews(1, true, logins, lmLive, folderUuid);
    std::stable_sort(logins.begin(), logins.end(), ByCaption);
    // Folders stay before the logins: the logins come after them in caption order.
    for (const TLmOverview& login : logins)
        if (IsOfferable(login) && !login.Location.isEmpty())
            InsertLazyEntry(submenu, ListItem(login, paGoAndFill), false);
}

void TPopupModel::LoadKind(TPopupEntry& submenu, int kind)
{
    TLmOverviews items;
    m_vault->GetOverviewsByTypes(KindBit(kind), false, items);
    std::stable_sort(items.begin(), items.end(), ByCaption);
    for (const TLmOverview& item : items)
        if (IsOfferable(item))
            InsertLazyEntry(submenu, ListItem(item, paGoAndFill), true);
}

// Lists the open vault first, checked, then the other recent ones in their stored order.
void TPopupModel::LoadRecentVaults(TPopupEntry& submenu)
{
    const QString open = m_vault->Path();
    // The qualified name is needed, as the plain one would find this method instead of the
    // function.
    QStringList vaults = ::lm::LoadRecentVaults();
    // Taken out before it is put in front, so the open vault does not appear twice.
    vaults.removeAll(open);
    if (!open.isEmpty())
        vaults.prepend(open);
    for (const QString& path : vaults) {
        if (path.isEmpty())
            continue;
        TPopupEntry entry = Command(MenuCaption(path), {}, paRecentVault);
        entry.Argument = path;
        entry.Checkable = true;
        entry.Checked = path.compare(open, Qt::CaseInsensitive) == 0;
        InsertLazyEntry(submenu, std::move(entry), false);
    }
}

// Turns an item entry into a submenu with its field lines, addresses and commands. Returns false,
// leaving the entry as it was, for entries that stand for no item, for a locked vault and for an
// item that is not found. An entry already built is a submenu and is refused too.
bool TPopupModel::BuildDetails(TPopupEntry& item)
{
    // The address lines made below also carry an item id and paGoAndFill; their filled Argument
    // tells them apart, so they get no details of their own.
    const bool itemEntry = item.Action == paPageLogin || item.Action == paCreditCard ||
                           item.Action == paIdentity ||
                           (item.Action == paGoAndFill && item.Argument.isEmpty());
    if (!m_vault || item.Submenu || item.Uuid.isEmpty() || !itemEntry || m_vault->IsLocked())
        return false;
    TCloudKeychainFormat* format = m_vault->GetFormat();
    TLmOverview overview;
    if (!format || !m_vault->FindOverviewByUuid(item.Uuid, overview, lmLive))
        return false;
    const ISecureStringA contents = m_vault->GetItemContents(overview.Uuid);
    const std::unique_ptr<TJSONObject> details = contents ? ParseJSONObjectSecure(contents) : nullptr;

    const auto addLine = [&](const QString& line, int tag) {
        TPopupEntry entry;
        // The copy reads the uncut line; the menu shows a safe one.
        entry.Argument = QString(line).replace(u'&', QStringLiteral("&&"));
        entry.Caption = MenuCaption(line);
        entry.Uuid = item.Uuid;
        entry.Kind = overview.Kind;
        entry.Action = paDetailLine;
        entry.Detail = true;
        entry.Tag = tag;
        item.Add(std::move(entry));
    };
    const QString lineFormat = QStringLiteral("%s: %s");
    bool lines = false;
    if (overview.Kind == 1) {
        const QString user = ItemUsername(details.get());
        if (!user.isEmpty()) {
            addLine(FormatText(lineFormat, {Translate("Username"), user}), 0);
            lines = true;
        }
        const ISecureStringW password = ItemPassword(details.get());
        if (password && password->Length() > 0) {
            // Concealing puts one bullet for each character, so a password of eight shows eight
            // bullets. The tag marks the line in both cases, while the caption alone tells only
            // the concealed one.
            const bool conceal = ReadSettingBoolEx(siConcealPasswords, false);
            // Shown in clear when the user turned concealing off.
            addLine(
                FormatText(lineFormat, {Translate("Password"),
                                        conceal ? QString(password->Length(), Bullet) : password->Text()}),
                PasswordLineTag);
            lines = true;
        }
        const QString code = OtpCode(*format, contents);
        if (!code.isEmpty()) {
            addLine(FormatText(lineFormat, {Translate("One-time Password"), code}), 0);
            lines = true;
        }
        if (lines)
            item.AddSeparator();
        const QStringList urls = format->ItemUrls(overview.Uuid, true).split(u'\n', Qt::SkipEmptyParts);
        // A single address is what picking the item already uses, so the choice is offered from
        // two upwards.
        if (urls.size() > 1) {
            for (const QString& url : urls) {
                if (!TLmHTTP::IsWebURL(url))
                    continue;
                TPopupEntry entry;
                entry.Caption = MenuCaption(url);
                // Picking this line goes to this address instead of the item's main one, which is
                // the line marked as default.
                entry.Argument = url;
                entry.Uuid = item.Uuid;
                entry.Kind = 1;
                entry.Action = paGoAndFill;
                entry.Default = url == overview.Location;
                item.Add(std::move(entry));
            }
            item.AddSeparator();
        }
    } else {
        const QStringList values = GetItemFieldValues(*format, details.get(), overview.Kind, true);
        for (const QString& line : PaddedFieldLines(values))
            addLine(line, 0);
        if (!values.isEmpty())
            item.AddSeparator();
    }
    // Just one of the two commands is added: the one that changes the present state.
    const bool favourite = format->ItemFaveIndex(overview.Uuid) > 0;
    TPopupEntry mark =
        favourite ? Command(Translate("Unmark as Favorite"), PopupImage::FavoriteItem, paUnmarkFavourite)
                  : Command(Translate("Mark as Favorite"), PopupImage::Favorite, paMarkFavourite);
    mark.Uuid = item.Uuid;
    item.Add(std::move(mark));
    TPopupEntry open = Command(Translate("Open in Lockmere"), PopupImage::AppIcon, paOpenInMain);
    open.Uuid = item.Uuid;
    item.Add(std::move(open));
    // As a submenu the item is refused by the check at the top, so a second call does not add the
    // lines twice.
    item.Submenu = true;
    item.Loaded = true;
    return true;
}

// Replaces the tree with the results for a typed text: a heading, the matching logins of the page,
// then matching items from the whole vault by title. A login of this page can appear in both
// parts, filling the page from the first and going to its own address from the second. Returns
// whether anything matched; the heading stands either way.
bool TPopupModel::BuildSearchResults(TKeychain* vault, const TPopupPage& page, const QString& text)
{
    m_root = TPopupEntry();
    m_root.Submenu = true;
    m_root.Loaded = true;
    m_vault = vault;
    m_page = page;
    m_pageLoginsOnly = false;
    m_found = m_hidden = 0;
    TPopupEntry heading = Placeholder(TranslateFormat("Searching for %s...", {MenuCaption(text)}));
    m_root.Add(std::move(heading));
    m_root.AddSeparator();
    if (!vault)
        return false;
    bool matched = false;
    if (!IsBlankPageURL(page.PageUrl)) {
        const std::vector<TPageLogin> logins = PageLogins(text);
        for (const TPageLogin& login : logins) {
            TPopupEntry entry;
            entry.Caption = MenuCaption(login.Label);
            entry.Uuid = login.Uuid;
            entry.Kind = 1;
            entry.Action = paPageLogin;
            entry.Image = login.Vulnerable ? PopupImage::VulnLogin : PopupImage::Login;
            entry.ItemIcon = !login.Vulnerable;
            m_root.Add(std::move(entry));
        }
        if (!logins.empty()) {
            m_root.AddSeparator();
            matched = true;
        }
    }
    TLmOverviews items;
    vault->GetOverviewsByTypes(ListKinds, false, items);
    std::stable_sort(items.begin(), items.end(), ByCaption);
    for (const TLmOverview& item : items) {
        if (IsOfferable(item) && vault->ItemMatches(item, text, false)) {
            m_root.Add(ListItem(item, paGoAndFill));
            matched = true;
        }
    }
    return matched;
}

// The one item at the top level that can be picked without a choice: a single page login is
// returned, two give nullptr, and so does none. Commands carry no item id and are passed over.
TPopupEntry* TPopupModel::DefaultItem()
{
    TPopupEntry* found = nullptr;
    for (const auto& child : m_root.Children) {
        if (child->Uuid.isEmpty() || child->Image == PopupImage::FolderItem ||
            child->Image == PopupImage::Password || child->Image == PopupImage::FavoriteItem ||
            child->Image == PopupImage::Favorite)
            continue;
        if (found)
            return nullptr;
        found = child.get();
    }
    return found;
}

// Maps the stored setting to the codes of a fill: 0 gives 1 (new tab), 1 gives 2 (new window), 2
// gives 3 (current tab). Unknown values open a new tab.
int OpenInOfSetting(int setting)
{
    switch (setting) {
    case 1:
        return 2;
    case 2:
        return 3;
    default:
        return 1;
    }
}

// The value behind the first colon, trimmed and with ampersands single again: "Username: a&&b"
// gives "a&b". Later colons belong to the value, so "Code: x:y" gives "x:y"; text without a colon
// is returned whole.
QString DetailLineValue(QStringView caption)
{
    const qsizetype colon = caption.indexOf(u':');
    const QStringView value = colon >= 0 ? caption.mid(colon + 1) : caption;
    return value.trimmed().toString().replace(QStringLiteral("&&"), QStringLiteral("&"));
}

// Recognizes a concealed password by its bullets. An empty value passes as well, since the test
// holds for no characters; a password shown in clear does not, and is known by PasswordLineTag
// instead.
bool DetailLineIsPassword(QStringView caption)
{
    const QString value = DetailLineValue(caption);
    return std::all_of(value.begin(), value.end(), [](QChar c) { return c == Bullet; });
}

// Pads the names to the longest one so that the colons line up: "Name" and "Number" give a width
// of 6, hence "Name  : Ann" and "Number: 4". An entry without a separator gets a blank name and is
// kept whole as the value.
QStringList PaddedFieldLines(const QStringList& namedValues)
{
    qsizetype width = 0;
    for (const QString& pair : namedValues)
        width = std::max(width, std::max<qsizetype>(pair.indexOf(kFieldValueSeparator), 0));
    QStringList lines;
    for (const QString& pair : namedValues) {
        const qsizetype at = pair.indexOf(kFieldValueSeparator);
        const QString name = at >= 0 ? pair.left(at) : QString();
        // Skipping one position relies on the separator being a single character.
        const QString value = at >= 0 ? pair.mid(at + 1) : pair;
        lines.append(name.leftJustified(width, u' ') + QStringLiteral(": ") + value);
    }
    return lines;
}

// The id of the most recently updated password, or an empty one when there is none. On equal times
// the first in the vault's order wins.
QByteArray LastGeneratedPassword(TKeychain& vault)
{
    TLmOverviews passwords;
    vault.GetOverviewsByTypes(KindBit(5), false, passwords);
    const TLmOverview* newest = nullptr;
    for (const TLmOverview& password : passwords)
        if (!newest || password.Updated > newest->Updated)
            newest = &password;
    return newest ? newest->Uuid : QByteArray();
}

bool SetFavourite(TKeychain& vault, const QByteArray& uuid, bool mark)
{
    TCloudKeychainFormat* format = vault.GetFormat();
    TLmOverview overview;
    if (!format || !vault.FindOverviewByUuid(uuid, overview, lmLive))
        return false;
    // A new favorite goes 1000 past the highest index, so a maximum of 3000 gives 4000 and the
    // last place in the list. An index of 0 means no favorite, as the readers test for values
    // above 0.
    const qint64 index = mark ? vault.MaxFaveIndex() + 1000 : 0;
    bool saved = false;
    try {
        format->BeginSave(overview.Uuid);
        format->SetItemFaveIndex(overview.Uuid, index);
        // Everything but the index is saved with the values just read, so title, folder, location
        // and trashed state stay as they were.
        saved = format->SaveItem(overview.Kind, overview.Uuid, 0, overview.Trashed, overview.Location,
                                 overview.Title, overview.FolderUuid);
        format->EndSave(overview.Uuid);
    } catch (...) {
        // The item is forgotten on both ways out, after a save and after a failure, before the
        // exception goes on to the caller.
        format->ForgetItem(overview.Uuid);
        throw;
    }
    format->ForgetItem(overview.Uuid);
    return saved;
}

bool IsBlankPageURL(QStringView url)
{
    // Prefixes are compared, so a blank page with something appended to its address still counts
    // as blank.
    return url.isEmpty() || url.startsWith(u"about:home", Qt::CaseInsensitive) ||
           url.startsWith(u"about:blank", Qt::CaseInsensitive) ||
           url.startsWith(u"chrome://newtab", Qt::CaseInsensitive);
}

// Finds the one login that clearly belongs to the page, or returns an empty id when there is none
// or the choice is open. A sole candidate is taken at once; several are compared by address, first
// by host and path, then by host alone.
QByteArray FindLoginForPage(TKeychain& vault, const QString& pageUrl)
{
    const QStringList domains = PageDomains(vault, pageUrl);
    if (domains.isEmpty())
        return {};
    const bool loadUrls = ReadSettingBoolEx(siMultipleURLs, false);
    const bool httpsPage = IsHttpsURL(pageUrl);
    TLmOverviews logins;
    vault.GetOverviewsByTypes(LoginKinds, false, logins);
    std::vector<TLmOverview*> candidates;
    for (TLmOverview& login : logins) {
        if (!IsOfferable(login) || login.GetLocationKey().isEmpty() ||
            !LoginMatchesDomains(vault, login, &domains, loadUrls))
            continue;
        // Stricter than PageLogins: an https-only login is dropped on other pages whatever the
        // protocol matching setting says, because here nobody sees a marked entry and decides.
        if (!httpsPage && IsHttpsOnlyItem(vault, login, loadUrls))
            continue;
        candidates.push_back(&login);
    }
    if (candidates.size() <= 1)
        return candidates.empty() ? QByteArray() : candidates.front()->Uuid;
    TCloudKeychainFormat* format = vault.GetFormat();
    const bool loadLists = loadUrls && format && !format->IsCloudKeychain();
    std::vector<std::pair<TLmOverview*, QStringList>> lists;
    for (TLmOverview* login : candidates) {
        QString urls = login->GetUrl();
        // The overview may hold just the main address; the full list is then fetched from the
        // format so that a match on a further address is not missed.
        if (loadLists && (urls.isEmpty() || urls == login->Location))
            urls = format->ItemUrls(login->Uuid, true);
        lists.emplace_back(login, urls.split(u'\n', Qt::SkipEmptyParts));
    }
    // Three outcomes: no value when nothing matches, so a looser comparison may be tried; an empty
    // id when a second address matches; otherwise the id of the match.
    const auto single = [&](const std::function<QString(QStringView)>& key) -> std::optional<QByteArray> {
        const QString page = key(pageUrl);
        QByteArray match;
        for (const auto& [login, urls] : lists)
            for (const QString& url : urls)
                if (key(url).compare(page, Qt::CaseInsensitive) == 0) {
                    if (!match.isEmpty())
                        return QByteArray();
                    match = login->Uuid;
                }
        if (match.isEmpty())
            return std::nullopt;
        return match;
    };
    // An ambiguous result ends the search as well, since comparing hosts alone would match at
    // least as much. For a page "host/login" with logins saved for "host/login" and "host/admin"
    // the first is found here; for "host/other" both match by host below, and the result is empty.
    if (const auto exact = single(StripSchemeAndQuery))
        return *exact;
    return single(BareHost).value_or(QByteArray());
}

// Checks one given item against the page with the tests used for finding logins, but takes its
// further addresses into account whatever the siMultipleURLs setting says. A page without a domain
// and an item that is not found give false.
bool ItemMatchesPage(TKeychain& vault, const QByteArray& uuid, const QString& pageUrl)
{
    const QStringList domains = PageDomains(vault, pageUrl);
    TLmOverview overview;
    if (domains.isEmpty() || !vault.FindOverviewByUuid(uuid, overview, lmLive))
        return false;
    if (!IsOfferable(overview) || overview.GetLocationKey().isEmpty() ||
        !LoginMatchesDomains(vault, overview, &domains, true))
        return false;
    // An https page accepts any login that got this far; other pages accept those not limited to
    // https.
    return IsHttpsURL(pageUrl) || !IsHttpsOnlyItem(vault, overview, true);
}

} // namespace lm
