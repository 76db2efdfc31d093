// The popup's contents without a window: which page logins show and in which order, the lazy
// lists, the detail lines and what they copy, and the lookups the agents fill with.
#include "agent/app/uPopupModel.h"

#include "foundation/uSettings.h"
#include "tests/agent/PopupTestVault.h"

#include <gtest/gtest.h>

namespace lm::test {
namespace {

// Separators become "-" so that one list comparison checks both the order of the entries and their
// grouping.
QStringList Captions(const TPopupEntry& menu)
{
    QStringList captions;
    for (const auto& child : menu.Children)
        captions.append(child->Separator ? QStringLiteral("-") : child->Caption);
    return captions;
}

// The captions of the page logins above the commands.
QStringList PageCaptions(const TPopupEntry& menu)
{
    QStringList captions;
    for (const auto& child : menu.Children) {
        // The first separator ends the page logins. On a blank page there are none, and this would
        // return the first group of commands instead.
        if (child->Separator)
            break;
        captions.append(child->Caption);
    }
    return captions;
}

// Looks among the direct children only and returns the first exact caption, or null. The entry
// belongs to the menu, so the pointer must not be used once that menu is built again.
TPopupEntry* Find(TPopupEntry& menu, const QString& caption)
{
    for (const auto& child : menu.Children)
        if (child->Caption == caption)
            return child.get();
    return nullptr;
}

// Tests the menu as a tree of entries, with no window. Build makes the root, Load fills a lazy
// list and BuildDetails adds a submenu to one entry; the checks read the captions that result.
class PopupModel : public PopupVault
{
  protected:
    void SetUp() override
    {
        PopupVault::SetUp();
        WriteSettingBool(siShowUserName, false);
        WriteSettingBool(siMultipleURLs, false);
        WriteSettingInteger(siProtocolMatching, 0);
        WriteSettingBool(siConcealPasswords, true);
    }
    // Each call works on the same m_model and returns its root, so entries found after an earlier
    // call have to be looked up again.
    TPopupEntry& Build(const QString& url, quint8 source = 0, int limit = kMaxPageMatches)
    {
        m_model.Build(&Vault(), TPopupPage{url, source, false, 3, false}, limit);
        return m_model.Root();
    }
    TPopupModel m_model;
};

TEST_P(PopupModel, PageLoginsShowUpToTheLimitUnlessOneMoreIsLeft)
{
    // Five logins all show, because a line for one hidden login would take as much room as the
    // login itself. With six, four show and the line stands for two. When all six are preferred,
    // none is hidden.
    const struct
    {
        int logins;
        int preferred;
        QStringList shown;
        int hidden;
    } cases[] = {
        {5, 0, {"L1", "L2", "L3", "L4", "L5"}, 0},
        {6, 0, {"L1", "L2", "L3", "L4"}, 2},
        {6, 6, {"L1", "L2", "L3", "L4", "L5", "L6"}, 0},
    };
    int site = 0;
    for (const auto& c : cases) {
        // A "www." host with two dots: favourites are the preferred ones.
        const QString host = QStringLiteral("www.x%1.com").arg(++site);
        // Added from last to first, so the expected order L1, L2 and so on cannot come from the
        // order of adding. The favourite index equals i, which puts L1 first among the preferred
        // ones too.
        for (int i = c.logins; i >= 1; --i)
            Add(1, QStringLiteral("L%1").arg(i), QStringLiteral("https://%1/%2").arg(host).arg(i),
                i <= c.preferred ? i : 0);
        TPopupEntry& root = Build(QStringLiteral("https://%1/login").arg(host));
        QStringList expected = c.shown;
        if (c.hidden > 0)
            expected.append(QStringLiteral("Show %1 more items...").arg(c.hidden));
        EXPECT_EQ(PageCaptions(root), expected) << c.logins << " logins, " << c.preferred << " preferred";
        EXPECT_EQ(m_model.PageLoginsHidden(), c.hidden);
    }
}

TEST_P(PopupModel, ShowMoreListsEveryLogin)
{
    for (int i = 1; i <= 7; ++i)
        Add(1, QStringLiteral("L%1").arg(i), QStringLiteral("https://x.com/"));
    // PageCaptions would also count a "Show more" line, so a shortened list could not reach 7:
    // four logins and that line make 5.
    EXPECT_EQ(PageCaptions(Build(QStringLiteral("https://x.com/"), 0, kUnlimitedMatches)).size(), 7);
}

TEST_P(PopupModel, PreferredByHostOnlyForDeepHosts)
{
    // The five logins share the domain b.com and so all match the page. On a host like a.b.com the
    // preferred ones are those with the same host, a2 and a4; c3 is a favourite and still waits
    // with c1 and c5.
    Add(1, QStringLiteral("c1"), QStringLiteral("https://c.b.com/"));
    Add(1, QStringLiteral("a2"), QStringLiteral("https://a.b.com/"));
    Add(1, QStringLiteral("c3"), QStringLiteral("https://c.b.com/"), 5);
    Add(1, QStringLiteral("a4"), QStringLiteral("https://a.b.com/x"));
    Add(1, QStringLiteral("c5"), QStringLiteral("https://c.b.com/"));
    // The page's own host wins, favourites count for nothing; the other logins wait behind
    // "Show %d more items...".
    EXPECT_EQ(PageCaptions(Build(QStringLiteral("https://a.b.com/login"))),
              QStringList({"a2", "a4", "Show 3 more items..."}));
    // A "www." host with two dots: the favourite comes first, alone.
    Add(1, QStringLiteral("w1"), QStringLiteral("https://www.x.com/"));
    Add(1, QStringLiteral("w2"), QStringLiteral("https://x.com/"), 7);
    Add(1, QStringLiteral("w3"), QStringLiteral("https://www.x.com/"));
    EXPECT_EQ(PageCaptions(Build(QStringLiteral("https://www.x.com/"))),
              QStringList({"w2", "Show 2 more items..."}));
}

TEST_P(PopupModel, HttpsOnlyLoginOnAnHttpPageFollowsProtocolMatching)
{
    Add(1, QStringLiteral("Secure"), QStringLiteral("https://shop.com/login"));
    Add(1, QStringLiteral("Plain"), QStringLiteral("http://shop.com/login"));
    const struct
    {
        int matching;
        QStringList shown;
    } cases[] = {{0, {"Plain"}}, {1, {"Plain", "Secure"}}, {2, {"Plain", "Secure"}}};
    // Setting 0 leaves the https login out of an http page. Settings 1 and 2 both list it with the
    // VulnLogin mark, which Pick later uses to decide between asking and filling at once.
    for (const auto& c : cases) {
        WriteSettingInteger(siProtocolMatching, c.matching);
        TPopupEntry& root = Build(QStringLiteral("http://shop.com/"));
        EXPECT_EQ(PageCaptions(root), c.shown) << c.matching;
        // The entry is missing under setting 0, so its mark is checked only when it was found.
        // This has to come before the next Build, which makes the menu anew.
        if (TPopupEntry* secure = Find(root, QStringLiteral("Secure"))) {
            EXPECT_EQ(secure->Image, PopupImage::VulnLogin);
        }
        EXPECT_EQ(Find(root, QStringLiteral("Plain"))->Image, PopupImage::Login);
        // On an https page nothing is marked.
        EXPECT_EQ(Find(Build(QStringLiteral("https://shop.com/")), QStringLiteral("Secure"))->Image,
                  PopupImage::Login);
    }
}

TEST_P(PopupModel, BlankPagesListNoLoginsAndSourceTwoShowsOnlyThePageLogins)
{
    Add(1, QStringLiteral("Blank"), QStringLiteral("about:blank"));
    Add(1, QStringLiteral("Site"), QStringLiteral("https://site.org/"));
    // Source 2 asks for the page logins alone, but a blank page has none to show, so the commands
    // appear as usual. The login stored with about:blank as its location is not listed either.
    for (const char* blank : {"about:blank", "chrome://newtab/", "about:home", ""}) {
        TPopupEntry& root = Build(QString::fromLatin1(blank), 2);
        EXPECT_EQ(root.Children.front()->Caption, "Search...") << blank;
        EXPECT_FALSE(m_model.PageLoginsOnly());
    }
    TPopupEntry& page = Build(QStringLiteral("https://site.org/a"), 2);
    EXPECT_TRUE(m_model.PageLoginsOnly());
    EXPECT_EQ(Captions(page), QStringList{"Site"});
    // The same page with source 0 has the login, a separator and then the commands.
    EXPECT_EQ(Captions(Build(QStringLiteral("https://site.org/a"), 0)).mid(0, 3),
              QStringList({"Site", "-", "Search..."}));
}

TEST_P(PopupModel, UserNamesLabelThePageLoginsBySetting)
{
    Add(1, QStringLiteral("Mail"), QStringLiteral("https://mail.org/"), 0, LoginJson("zed", "p"));
    Add(1, QStringLiteral("Nameless"), QStringLiteral("https://mail.org/"), 0, LoginJson("", "p"));
    WriteSettingBool(siShowUserName, true);
    // The label decides the order as well: by title "Mail" would come first, but as "zed" it goes
    // last. A login without a user name keeps its title.
    EXPECT_EQ(PageCaptions(Build(QStringLiteral("https://mail.org/"))), QStringList({"Nameless", "zed"}));
}

TEST_P(PopupModel, CommandsStandInTheirOrder)
{
    TPopupEntry& root = Build(QStringLiteral("about:blank"));
    EXPECT_EQ(Captions(root), QStringList({"Search...", "Favorites", "Tags", "-", "Password Generator...",
                                           "Last Generated Password", "-", "Logins", "Credit Cards",
                                           "Identities", "-", "Lock", "Open Lockmere", "-", "Settings"}));
    // The vault has no generated password yet, so the command stands in its place but cannot be
    // chosen.
    EXPECT_FALSE(Find(root, QStringLiteral("Last Generated Password"))->Enabled);
    TPopupEntry* favourites = Find(root, QStringLiteral("Favorites"));
    EXPECT_EQ(Captions(*favourites), QStringList{"There are no Favorites in this Vault."});
    // The placeholder is there before the list is loaded and is disabled, so it cannot be picked
    // as if it were an item.
    EXPECT_FALSE(favourites->Children.front()->Enabled);
}

TEST_P(PopupModel, SettingsMenuChecksTheOpenInChoiceAndLeavesOutWhatInternetExplorerLacks)
{
    WriteSettingInteger(siOpenLoginIn, 1);
    m_model.Build(&Vault(), TPopupPage{QStringLiteral("https://a.com/"), 0, true, 3, false}, 4);
    TPopupEntry* settings = Find(m_model.Root(), QStringLiteral("Settings"));
    ASSERT_TRUE(settings);
    EXPECT_EQ(Captions(*settings),
              QStringList({"Save New Login...", "Report issue with a.com", "-", "Auto-Save Logins",
                           "Auto-Submit Logins", "-", "Open Login In", "Animate Logins", "-",
                           "About Lockmere..."}));
    TPopupEntry* openIn = Find(*settings, QStringLiteral("Open Login In"));
    EXPECT_EQ(Captions(*openIn), QStringList({"New Tab", "New Window", "Current Tab"}));
    EXPECT_TRUE(Find(*openIn, QStringLiteral("New Window"))->Checked);
    // The tag is negative here; picking this entry stores the setting 2.
    EXPECT_EQ(Find(*openIn, QStringLiteral("Current Tab"))->Tag, -2);

    m_model.Build(&Vault(), TPopupPage{QStringLiteral("https://a.com/"), 0, false, 0, true}, 4);
    // Looked up again because the Build above has replaced the menu. This page loses the report
    // line, "Animate Logins" and the choice of a new window.
    settings = Find(m_model.Root(), QStringLiteral("Settings"));
    EXPECT_EQ(Captions(*settings),
              QStringList({"Save New Login...", "-", "Auto-Save Logins", "Auto-Submit Logins", "-",
                           "Open Login In", "-", "About Lockmere..."}));
    openIn = Find(*settings, QStringLiteral("Open Login In"));
    EXPECT_EQ(Captions(*openIn), QStringList({"New Tab", "Current Tab"}));
    // Values below 2 are the new tab where there are no windows to choose.
    EXPECT_TRUE(Find(*openIn, QStringLiteral("New Tab"))->Checked);
}

TEST_P(PopupModel, LazyListsFillInTheirOrders)
{
    // The favourite indexes 10, 1000 and 3000 run against the order of adding and are spread over
    // three kinds of item, so the expected list can only come from sorting by index. An index of 0
    // means not a favourite.
    Add(1, QStringLiteral("Fave late"), QStringLiteral("https://a.com/"), 3000);
    Add(2, QStringLiteral("card b"), {}, 1000);
    Add(1, QStringLiteral("Not a fave"), QStringLiteral("https://a.com/"));
    Add(4, QStringLiteral("Fave first"), {}, 10);
    Add(2, QStringLiteral("Card A"));
    Add(2, QStringLiteral("card c"));
    TPopupEntry& root = Build(QStringLiteral("about:blank"));
    TPopupEntry& favourites = *Find(root, QStringLiteral("Favorites"));
    EXPECT_TRUE(m_model.Load(favourites));
    EXPECT_EQ(Captions(favourites), QStringList({"Fave first", "card b", "Fave late"}));
    // Load returns true when it fills a list and false when the list is already filled, so opening
    // a submenu twice does not double its entries.
    EXPECT_FALSE(m_model.Load(favourites)) << "filled once";
    TPopupEntry& cards = *Find(root, QStringLiteral("Credit Cards"));
    m_model.Load(cards);
    // Sorted without regard to case. "card b" is listed here as well as under the favourites, as
    // being a favourite does not take it out of its own list.
    EXPECT_EQ(Captions(cards), QStringList({"Card A", "card b", "card c"}));
    EXPECT_EQ(cards.Children.front()->Action, paCreditCard);
    // Without folders the logins list every offered login with a location.
    TPopupEntry& logins = *Find(root, QStringLiteral("Logins"));
    m_model.Load(logins);
    EXPECT_EQ(Captions(logins), QStringList({"Fave late", "Not a fave"}));
    // Identities: one, taking the placeholder's place.
    TPopupEntry& identities = *Find(root, QStringLiteral("Identities"));
    m_model.Load(identities);
    EXPECT_EQ(Captions(identities), QStringList{"Fave first"});
}

TEST_P(PopupModel, FoldersListUnassignedFirstAndSubfoldersBeforeLogins)
{
    // The parameter chooses the vault format, and false is the one without a folder tree.
    if (!GetParam())
        GTEST_SKIP() << "the tervakeychain format keeps no folder tree of logins here";
    const QByteArray work = AddFolder(QStringLiteral("work"));
    AddFolder(QStringLiteral("Archive"));
    const QByteArray sub = AddFolder(QStringLiteral("zz sub"), work);
    Add(1, QStringLiteral("b login"), QStringLiteral("https://b.com/"), 0, "{}", 200, work);
    Add(1, QStringLiteral("A login"), QStringLiteral("https://a.com/"), 0, "{}", 200, work);
    Add(1, QStringLiteral("loose"), QStringLiteral("https://c.com/"));
    Add(1, QStringLiteral("deep"), QStringLiteral("https://d.com/"), 0, "{}", 200, sub);
    TPopupEntry& logins = *Find(Build(QStringLiteral("about:blank")), QStringLiteral("Logins"));
    m_model.Load(logins);
    // Folders are sorted without regard to case, so "Archive" comes before "work", with
    // "Unassigned" ahead of both. "zz sub" is missing because it lies inside "work".
    EXPECT_EQ(Captions(logins), QStringList({"Unassigned", "Archive", "work"}));
    TPopupEntry& folder = *Find(logins, QStringLiteral("work"));
    m_model.Load(folder);
    // The subfolder leads although its name sorts last. The login "deep" does not appear, since a
    // folder lists only what lies directly in it.
    EXPECT_EQ(Captions(folder), QStringList({"zz sub", "A login", "b login"}));
    TPopupEntry& unassigned = *Find(logins, QStringLiteral("Unassigned"));
    m_model.Load(unassigned);
    EXPECT_EQ(Captions(unassigned), QStringList{"loose"});
    TPopupEntry& archive = *Find(logins, QStringLiteral("Archive"));
    m_model.Load(archive);
    // Loading an empty folder leaves a placeholder, so the submenu is not blank.
    EXPECT_EQ(Captions(archive), QStringList{"There are no Logins in this Folder."});
}

TEST_P(PopupModel, FolderLoopsAndHostileNamesStaySafe)
{
    if (!GetParam())
        GTEST_SKIP() << "the tervakeychain format keeps no folder tree of logins here";
    const QByteArray a = NewUUID().toLatin1().toUpper();
    const QByteArray b = NewUUID().toLatin1().toUpper();
    // Folders a and b name each other as parent, and the third names itself. A walk up or down
    // these links without a stop would not end, so the test also fails if Load hangs.
    ASSERT_TRUE(m_format->CreateFolder(a, b, false, 200, 100, u"loop a"));
    ASSERT_TRUE(m_format->CreateFolder(b, a, false, 200, 100, u"loop b"));
    const QByteArray self = NewUUID().toLatin1().toUpper();
    ASSERT_TRUE(m_format->CreateFolder(self, self, false, 200, 100, u"self"));
    const QByteArray top = AddFolder(QString(5000, u'&') + QStringLiteral("\n\x01"));
    Add(1, QStringLiteral("inside"), QStringLiteral("https://a.com/"), 0, "{}", 200, top,
        QString(20000, u't'));
    TPopupEntry& root = Build(QStringLiteral("about:blank"));
    TPopupEntry& logins = *Find(root, QStringLiteral("Logins"));
    m_model.Load(logins);
    // Folders without a way up from the top are not reached; the long name is cut.
    ASSERT_EQ(logins.Children.size(), 2u);
    // The name is 5000 ampersands, and each is doubled in a caption. The bound is therefore twice
    // the limit, plus one for the ellipsis that marks the cut.
    EXPECT_LE(logins.Children[1]->Caption.size(), 2 * kMaxCaptionLength + 1);
    m_model.Load(*logins.Children[1]);
    EXPECT_EQ(Captions(*logins.Children[1]), QStringList{"inside"});
    TPopupEntry& tags = *Find(root, QStringLiteral("Tags"));
    m_model.Load(tags);
    ASSERT_EQ(tags.Children.size(), 1u);
    // The tag has no ampersands to double, so the plain limit and one ellipsis are enough.
    EXPECT_LE(tags.Children[0]->Caption.size(), kMaxCaptionLength + 1);
}

TEST_P(PopupModel, TagsListTheirItemsByCaption)
{
    Add(1, QStringLiteral("zeta"), QStringLiteral("https://a.com/"), 0, "{}", 200, {},
        QStringLiteral("work"));
    // An item's tags are separated by line breaks, so this card carries both "work" and "home" and
    // is counted under each.
    Add(2, QStringLiteral("Alpha"), {}, 0, "{}", 200, {}, QStringLiteral("work\nhome"));
    TPopupEntry& tags = *Find(Build(QStringLiteral("about:blank")), QStringLiteral("Tags"));
    m_model.Load(tags);
    EXPECT_EQ(Captions(tags), QStringList({"home", "work"}));
    TPopupEntry& work = *Find(tags, QStringLiteral("work"));
    EXPECT_EQ(Captions(work), QStringList{"There are no Logins in this Tag."});
    m_model.Load(work);
    // A tag lists items of different kinds together: "Alpha" is a card and "zeta" a login, sorted
    // by caption.
    EXPECT_EQ(Captions(work), QStringList({"Alpha", "zeta"}));
}

TEST_P(PopupModel, FindLoginForPage)
{
    Add(1, QStringLiteral("one"), QStringLiteral("https://solo.com/login"));
    // The paths differ, yet the login is found, because it is the one candidate for this site and
    // needs no closer match.
    EXPECT_EQ(FindLoginForPage(Vault(), QStringLiteral("https://solo.com/other")).isEmpty(), false)
        << "one candidate";
    const QByteArray exact = Add(1, QStringLiteral("shop a"), QStringLiteral("https://shop.com/a"));
    Add(1, QStringLiteral("shop b"), QStringLiteral("http://shop.com/b"));
    // Without the query the two addresses are the same, so the page matches both and the function
    // returns nothing rather than choosing one of them.
    Add(1, QStringLiteral("two 1"), QStringLiteral("https://two.com/x"));
    Add(1, QStringLiteral("two 2"), QStringLiteral("https://two.com/x?next=1"));
    const QByteArray host = Add(1, QStringLiteral("host"), QStringLiteral("https://www.host.com/a"));
    Add(1, QStringLiteral("host other"), QStringLiteral("https://login.host.com/a"));
    const struct
    {
        const char* page;
        QByteArray expected;
    } cases[] = {
        {"https://SHOP.com/A?user=1", exact}, // query, scheme and case ignored
        {"https://two.com/x", {}},            // two matches
        {"https://www.host.com/other", host}, // no URL matches: the host decides
        {"https://none.com/", {}},
        {"about:blank", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindLoginForPage(Vault(), QString::fromLatin1(c.page)), c.expected) << c.page;
}

TEST_P(PopupModel, FindLoginForPageNeverPicksAnHttpsOnlyLoginOnAnHttpPage)
{
    // Setting 2 is the most permissive for the menu, which would list this login on an http page.
    // The lookups still refuse it, because they choose without the user picking an entry.
    WriteSettingInteger(siProtocolMatching, 2);
    const QByteArray secure = Add(1, QStringLiteral("secure"), QStringLiteral("https://bank.com/"));
    EXPECT_TRUE(FindLoginForPage(Vault(), QStringLiteral("http://bank.com/")).isEmpty());
    EXPECT_EQ(FindLoginForPage(Vault(), QStringLiteral("https://bank.com/")), secure);
    EXPECT_FALSE(ItemMatchesPage(Vault(), secure, QStringLiteral("http://bank.com/")));
    EXPECT_TRUE(ItemMatchesPage(Vault(), secure, QStringLiteral("https://www.bank.com/")));
    EXPECT_FALSE(ItemMatchesPage(Vault(), secure, QStringLiteral("https://other.com/")));
}

TEST_P(PopupModel, LastGeneratedPasswordTakesTheGreatestTime)
{
    EXPECT_TRUE(LastGeneratedPassword(Vault()).isEmpty());
    Add(5, QStringLiteral("old"), {}, 0, R"({"password":"a"})", 100);
    Add(5, QStringLiteral("new 1"), {}, 0, R"({"password":"b"})", 300);
    // Two passwords share the greatest time, 300, so the test can also check how a tie is settled.
    Add(5, QStringLiteral("new 2"), {}, 0, R"({"password":"c"})", 300);
    TKeychain other;
    other.Open(m_folder);
    ASSERT_TRUE(other.Unlock(VaultPassword()));
    TLmOverviews passwords;
    other.GetOverviewsByTypes(KindBit(5), false, passwords);
    // Ties keep the earlier of the listing.
    const auto first =
        std::find_if(passwords.begin(), passwords.end(), [](const auto& o) { return o.Updated == 300; });
    ASSERT_NE(first, passwords.end());
    EXPECT_EQ(LastGeneratedPassword(other), first->Uuid);
    m_model.Build(&other, TPopupPage{}, 4);
    EXPECT_TRUE(Find(m_model.Root(), QStringLiteral("Last Generated Password"))->Enabled);
}

TEST_P(PopupModel, FavouriteToggleGoesAboveTheHighestByAThousand)
{
    Add(1, QStringLiteral("a"), QStringLiteral("https://a.com/"), 2500);
    const QByteArray item = Add(1, QStringLiteral("b"), QStringLiteral("https://b.com/"));
    EXPECT_TRUE(SetFavourite(Vault(), item, true));
    TKeychain reread;
    reread.Open(m_folder);
    ASSERT_TRUE(reread.Unlock(VaultPassword()));
    // The highest index in the vault is 2500, so the new favourite gets 2500 + 1000 = 3500 and
    // goes last in the list. It is read through a fresh keychain to show that it was written to
    // the folder.
    EXPECT_EQ(reread.GetFormat()->ItemFaveIndex(item), 3500);
    EXPECT_TRUE(SetFavourite(reread, item, false));
    TKeychain again;
    again.Open(m_folder);
    ASSERT_TRUE(again.Unlock(VaultPassword()));
    // Taking the mark away writes 0. It was done through the second keychain, so a third one reads
    // the result.
    EXPECT_EQ(again.GetFormat()->ItemFaveIndex(item), 0);
}

TEST_P(PopupModel, DetailSubmenuOfALogin)
{
    // The location holds two addresses separated by a line break, and each becomes a line of its
    // own in the submenu. The ampersand in the user name is doubled in the caption.
    const QByteArray item =
        Add(1, QStringLiteral("Mail"), QStringLiteral("https://mail.org/\nhttps://m.mail.org/in"), 0,
            LoginJson("ann&co", "s3cret"));
    TPopupEntry& root = Build(QStringLiteral("https://mail.org/"));
    TPopupEntry& login = *Find(root, QStringLiteral("Mail"));
    // BuildDetails changes the entry in place and returns true when it has added the lines. The
    // second call below returns false and so cannot add them again.
    ASSERT_TRUE(m_model.BuildDetails(login));
    QStringList expected{"Username: ann&&co", QString("Password: ") + QString(6, QChar(0x2022)), "-"};
    expected << "https://mail.org/"
             << "https://m.mail.org/in"
             << "-";
    expected << "Mark as Favorite"
             << "Open in Lockmere";
    EXPECT_EQ(Captions(login), expected);
    EXPECT_TRUE(login.Submenu);
    EXPECT_FALSE(m_model.BuildDetails(login)) << "once";
    // The detail lines carry the item's Uuid. Picking the password line needs it, since the
    // concealed caption does not contain the password.
    EXPECT_EQ(login.Children.front()->Uuid, item);
    // Entries of the detail submenu get no details of their own.
    EXPECT_FALSE(m_model.BuildDetails(*login.Children.back()));

    WriteSettingBool(siConcealPasswords, false);
    // Details are built once per entry, so the changed setting shows only in a menu built anew.
    TPopupEntry& again = *Find(Build(QStringLiteral("https://mail.org/")), QStringLiteral("Mail"));
    m_model.BuildDetails(again);
    // The user's choice: the password in clear.
    EXPECT_EQ(again.Children[1]->Caption, "Password: s3cret");
}

TEST_P(PopupModel, DetailSubmenuOfACardPadsTheNames)
{
    // The favourite index 7 makes the last but one command read "Unmark" instead of "Mark".
    Add(2, QStringLiteral("Visa"), {}, 7,
        R"({"sections":[{"name":"","fields":[{"n":"ccnum","k":"string","v":"4111"},)"
        R"({"n":"cardholder","k":"string","v":"Ann Lee"}]}]})");
    TPopupEntry& root = Build(QStringLiteral("about:blank"));
    TPopupEntry& cards = *Find(root, QStringLiteral("Credit Cards"));
    m_model.Load(cards);
    TPopupEntry& card = *cards.Children.front();
    ASSERT_TRUE(m_model.BuildDetails(card));
    const QStringList captions = Captions(card);
    ASSERT_GE(captions.size(), 3);
    EXPECT_EQ(captions.back(), "Open in Lockmere");
    EXPECT_EQ(captions[captions.size() - 2], "Unmark as Favorite");
    // The names before the colons line up.
    const QStringList lines = captions.mid(0, captions.indexOf("-"));
    ASSERT_EQ(lines.size(), 2);
    for (const QString& line : lines)
        EXPECT_EQ(line.indexOf(u':'), lines.front().indexOf(u':')) << line.toStdString();
}

// Runs each test with both vault formats; those that need folders skip the one without them.
INSTANTIATE_TEST_SUITE_P(Formats, PopupModel, ::testing::Bool(), FormatName);

TEST(PopupRules, DetailLinesCopyTheTextAfterTheFirstColon)
{
    const struct
    {
        const char* caption;
        const char* value;
        bool password;
    } cases[] = {
        {"Username: ann", "ann", false},
        {"Number     :  4111 1111 ", "4111 1111", false},
        {"Site: http://a.com:8080/", "http://a.com:8080/", false},
        {"Company: Smith && Sons", "Smith & Sons", false},
        {"Password: \u2022\u2022\u2022\u2022", "\u2022\u2022\u2022\u2022", true},
        {"Password: ", "", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DetailLineValue(QString::fromUtf8(c.caption)), QString::fromUtf8(c.value)) << c.caption;
        EXPECT_EQ(DetailLineIsPassword(QString::fromUtf8(c.caption)), c.password) << c.caption;
    }
}

TEST(PopupRules, OpenLoginInSetting)
{
    // The settings 0, 1 and 2 become 1, 2 and 3. A value outside that range, such as 3 or -1, is
    // treated like 0.
    const int cases[][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 1}, {-1, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(OpenInOfSetting(c[0]), c[1]) << c[0];
}

TEST(PopupRules, BlankPages)
{
    // Letter case and a trailing fragment make no difference, so "ABOUT:BLANK#x" is blank too.
    // Other about: and chrome: pages are not, nor is a web host that happens to be called
    // about.blank.
    for (const char* url : {"", "about:blank", "about:home", "chrome://newtab/", "ABOUT:BLANK#x"})
        EXPECT_TRUE(IsBlankPageURL(QString::fromLatin1(url))) << url;
    for (const char* url : {"about:config", "https://about.blank/", "chrome://settings"})
        EXPECT_FALSE(IsBlankPageURL(QString::fromLatin1(url))) << url;
}

TEST(PopupRules, HostileCaptionsAreMadeSafe)
{
    EXPECT_EQ(MenuCaption(u"Tom & Jerry"), "Tom && Jerry");
    EXPECT_EQ(CaptionText(u"Tom && Jerry"), "Tom & Jerry");
    // Each control character becomes one space and none is dropped, so the pair "\r\n" gives two
    // spaces and the escape at the end leaves one.
    EXPECT_EQ(MenuCaption(u"two\r\nlines\tand\x1b"), "two  lines and ");
    const QString huge = MenuCaption(QString(100000, u'&'));
    // Doubling may take the cut text to twice the limit, and the ellipsis adds one more character.
    EXPECT_LE(huge.size(), 2 * kMaxCaptionLength + 1);
    EXPECT_TRUE(huge.endsWith(QChar(0x2026)));
}

TEST(PopupRules, PaddedFieldLines)
{
    EXPECT_EQ(
        PaddedFieldLines({"number=4111", "verification number=123", "x"}),
        QStringList({"number             : 4111", "verification number: 123", "                   : x"}));
}

} // namespace
} // namespace lm::test
