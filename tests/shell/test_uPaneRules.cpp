// The panes' rules without a window.
#include "shell/uPaneRules.h"

#include <gtest/gtest.h>

#include <QSet>

#include <functional>

namespace lm {
namespace {

using R = TCategoryRow;

// Checks which rows the category list holds and in what order. A group that is switched on gives
// one row; the wallet or accounts group switched off gives a row for each of its kinds that the
// format stores and that has items.
TEST(CategoryListOrder, FollowsTheSettingsAndTheFormat)
{
    // The format stores the wallet kinds 2, 21 and 24 and the account kinds 11 and 19; kinds 21
    // and 19 have no items.
    const QSet<int> stored{2, 21, 24, 11, 19};
    auto supports = [&](int kind) { return stored.contains(kind); };
    // Kinds 21 and 19 are stored but empty, so they separate the test for support from the test
    // for items: both must hold before a kind gets a row.
    auto count = [](int kind) { return kind == 21 || kind == 19 ? 0 : 3; };
    struct Case
    {
        TCategoryListSettings settings;
        std::vector<TCategoryRowEntry> rows;
    };
    // Default settings have everything on, as the first case shows, so each switch is cleared by
    // hand. Logins, software, secure notes and identities have no switch here and stay in all
    // cases.
    TCategoryListSettings none;
    none.Favorites = none.Wallet = none.Accounts = none.GeneratedPasswords = none.WeakPasswords =
        none.DuplicatedPasswords = none.Heartbleed = none.Beaconry = false;
    // Mixes the two styles: the wallet is one row while the accounts are still split into kinds,
    // which shows that the two switches work apart.
    TCategoryListSettings weakOnly = none;
    weakOnly.WeakPasswords = true;
    weakOnly.Wallet = true;
    const Case cases[] = {
        {TCategoryListSettings{},
         {{R::crFavorites},
          {R::crLogins},
          {R::crWallet},
          {R::crAccounts},
          {R::crSoftware},
          {R::crSecureNotes},
          {R::crIdentities},
          {R::crGeneratedPasswords},
          {R::crWeakPasswords},
          {R::crDuplicatedPasswords},
          {R::crHeartbleed},
          {R::crBeaconry}}},
        {none,
         {{R::crLogins},
          {R::crWalletKind, 2},
          {R::crWalletKind, 24},
          {R::crAccountsKind, 11},
          {R::crSoftware},
          {R::crSecureNotes},
          {R::crIdentities}}},
        {weakOnly,
         {{R::crLogins},
          {R::crWallet},
          {R::crAccountsKind, 11},
          {R::crSoftware},
          {R::crSecureNotes},
          {R::crIdentities},
          {R::crWeakPasswords}}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(CategoryListOrder(cases[i].settings, supports, count), cases[i].rows) << i;
}

TEST(CategoryListOrder, PerKindRowsKeepTheFixedKindOrder)
{
    TCategoryListSettings s;
    s.Accounts = false;
    // All kinds are supported and have one item, so nothing is filtered out and the order of the
    // rows is the order of the fixed table.
    const auto rows = CategoryListOrder(
        s, [](int) { return true; }, [](int) { return 1; });
    std::vector<int> kinds;
    for (const auto& r : rows)
        if (r.Row == R::crAccountsKind)
            kinds.push_back(r.Kind);
    EXPECT_EQ(kinds, AccountsRowKinds());
    // The list's height is 28 per row, with nothing added for a border.
    EXPECT_EQ(CategoryListHeight(int(rows.size())), int(rows.size()) * 28);
}

// The count needs both the switch and at least one item. The ampersand is left single, unlike in
// the recent vault captions, so the text is not prepared for a menu.
TEST(CategoryRowText, CountsOnlyFromOne)
{
    EXPECT_EQ(CategoryRowText("Logins", true, 4), "Logins (4)");
    EXPECT_EQ(CategoryRowText("Logins", true, 0), "Logins");
    EXPECT_EQ(CategoryRowText("Logins", false, 4), "Logins");
    EXPECT_EQ(CategoryRowText("A & B", true, 1), "A & B (1)");
}

// AcceptsItemDrop decides whether a target takes the dragged item, and ApplyItemDrop gives the
// item's state after it. The state holds, in order, whether the item is trashed, its folder, and
// whether its class fits the target row.
TEST(ItemDrop, AcceptanceAndEffectPerTargetAndState)
{
    // Folder ids that differ only in letter case name the same folder, which f1Lower is there to
    // prove.
    const QByteArray f1 = "AAAA-1", f1Lower = "aaaa-1", f2 = "BBBB-2";
    struct Case
    {
        TDropTarget target;
        TDropItemState focused;
        QByteArray targetFolder;
        bool accepted;
        // Trashing keeps the folder, and restoring through a category row brings the item back
        // into it. Dropping on Unassigned clears both the folder and the trashed mark.
        TDropItemState after;
    } cases[] = {
        // A live login onto Logins is refused; a trashed one is restored.
        {TDropTarget::dtCategoryRow, {false, {}, true}, {}, false, {false, {}, true}},
        {TDropTarget::dtCategoryRow, {true, f1, true}, {}, true, {false, f1, true}},
        // A trashed item of another class is refused and left trashed.
        {TDropTarget::dtCategoryRow, {true, {}, false}, {}, false, {true, {}, false}},
        {TDropTarget::dtFavoritesOrAudit, {true, {}, true}, {}, false, {true, {}, true}},
        {TDropTarget::dtUnassigned, {false, {}, false}, {}, false, {false, {}, false}},
        {TDropTarget::dtUnassigned, {false, f1, false}, {}, true, {false, {}, false}},
        {TDropTarget::dtUnassigned, {true, f1, false}, {}, true, {false, {}, false}},
        {TDropTarget::dtTrash, {false, f1, false}, {}, true, {true, f1, false}},
        {TDropTarget::dtTrash, {true, {}, false}, {}, false, {true, {}, false}},
        // The same folder in another letter case is refused, unless the item is trashed.
        {TDropTarget::dtUserFolder, {false, f1Lower, false}, f1, false, {false, f1, false}},
        {TDropTarget::dtUserFolder, {true, f1, false}, f1, true, {false, f1, false}},
        {TDropTarget::dtUserFolder, {false, f2, false}, f1, true, {false, f1, false}},
        {TDropTarget::dtUserFolder, {false, {}, false}, f1, true, {false, f1, false}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(AcceptsItemDrop(c.target, c.focused, c.targetFolder), c.accepted) << i;
        // A refused drop is normally not applied, so its result is not compared. The category rows
        // are the exception: a refused item must come back from ApplyItemDrop unchanged.
        if (c.accepted || c.target == TDropTarget::dtCategoryRow) {
            EXPECT_EQ(ApplyItemDrop(c.target, c.focused, c.targetFolder), c.after) << i;
        }
    }
}

TEST(ItemDrop, RefreshesTheListsTheDropChanges)
{
    // A drop on the trash refreshes whatever list is shown, since the item leaves it.
    EXPECT_TRUE(RefreshAfterDrop(TDropTarget::dtTrash, TCurrentList::clOther));
    EXPECT_FALSE(RefreshAfterDrop(TDropTarget::dtUnassigned, TCurrentList::clOther));
    // The items in this list have no folder already, so such a drop cannot change what it shows.
    EXPECT_FALSE(RefreshAfterDrop(TDropTarget::dtUnassigned, TCurrentList::clUnassigned));
    EXPECT_TRUE(RefreshAfterDrop(TDropTarget::dtUnassigned, TCurrentList::clTrash));
    // An item given a folder no longer belongs among the unassigned ones, so that list has to be
    // read again.
    EXPECT_TRUE(RefreshAfterDrop(TDropTarget::dtUserFolder, TCurrentList::clUnassigned));
    EXPECT_FALSE(RefreshAfterDrop(TDropTarget::dtUserFolder, TCurrentList::clOther));
    // The next row is the one after the last selected row, 4 + 1 = 5. Row 9 of 10 has no successor
    // and gives -1. With no selection the first row is taken, if there is one.
    EXPECT_EQ(RowAfterSelection({2, 4}, 10), 5);
    EXPECT_EQ(RowAfterSelection({9}, 10), -1);
    EXPECT_EQ(RowAfterSelection({}, 10), 0);
    EXPECT_EQ(RowAfterSelection({}, 0), -1);
}

// A target is refused if it is the folder itself, the parent it already has, or lies below it. The
// last is found by climbing from the target: leaf leads to mid and then to top, so top cannot go
// under leaf, which would make a loop.
TEST(CanMoveFolder, RefusesItselfItsParentAndItsDescendants)
{
    // top -> mid -> leaf, and other at the top level.
    const QHash<QByteArray, QByteArray> parents{{"mid", "top"}, {"leaf", "mid"}};
    // Lower-casing the key makes the lookup ignore case. A folder with no entry, such as top,
    // yields an empty id, which ends the climb.
    auto parentOf = [&](const QByteArray& f) { return parents.value(f.toLower()); };
    struct Case
    {
        const char* folder;
        // No value stands for a drop on free space, which means the top level. That is a real move
        // for mid, but refused for top, which is there already.
        std::optional<QByteArray> target;
        bool allowed;
    } cases[] = {
        {"mid", QByteArray("mid"), false},  {"mid", QByteArray("MID"), false},
        {"mid", QByteArray("top"), false},  {"top", QByteArray("leaf"), false},
        {"top", QByteArray("mid"), false},  {"leaf", QByteArray("top"), true},
        {"top", QByteArray("other"), true}, {"mid", std::nullopt, true},
        {"top", std::nullopt, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CanMoveFolder(c.folder, c.target, parentOf), c.allowed)
            << c.folder << " -> " << (c.target ? c.target->constData() : "(space)");
}

TEST(CompareItemRows, TitlesStrengthsDatesAndMissingSubItems)
{
    // A row holds its title, the texts of its further columns, its date and its password strength.
    // Column 0 is the title, so column n reads text n - 1.
    const TItemSortRow apple{"apple", {"x", "3"}, 200, 50};
    const TItemSortRow banana{"Banana", {"y", "3"}, 100, 50};
    const TItemSortRow cherry{"cherry", {"A"}, 100, 10};
    const TItemSortRow bare{"zeta", {}, 0, 0};
    // A row not filled yet: its texts are unknown, its date and the number of its columns known.
    const TItemSortRow unfilled{"delta", {}, 300, 0, 2};
    using T = TLmDataType;
    // A tie, or a column that one of the rows lacks, falls back to the title. Comparing cherry
    // with banana by column 2 shows it: strengths 10 and 50 would give -1, the titles give 1.
    // Descending order turns the title fallback round as well. A null row or a negative column
    // compares as equal.
    struct Case
    {
        const TItemSortRow* a;
        const TItemSortRow* b;
        int column;
        bool descending;
        T type;
        int sign;
    } cases[] = {
        {&apple, &banana, 0, false, T::dtString, -1}, // case ignored: a < B
        {&apple, &banana, 0, true, T::dtString, 1},
        {&apple, &banana, 2, false, T::dtPassword, -1}, // equal strengths keep title order
        {&apple, &banana, 2, true, T::dtPassword, 1},
        {&cherry, &banana, 2, false, T::dtPassword, 1}, // cherry has no column 2: title
        {&apple, &banana, 1, false, T::dtString, -1},
        {&cherry, &apple, 1, false, T::dtString, -1}, // "A" < "x"
        {&apple, &banana, 1, false, T::dtDate, 1},    // 200 after 100
        {&apple, &banana, 1, true, T::dtDate, -1},
        {&bare, &apple, 1, false, T::dtString, 1},
        {&unfilled, &apple, 2, false, T::dtDate, 1},      // 300 after 200 though no text is held
        {&unfilled, &cherry, 2, false, T::dtPassword, 1}, // cherry has no column 2: by title
        {&apple, nullptr, 0, false, T::dtString, 0},
        {&apple, &banana, -1, false, T::dtString, 0},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const int r = CompareItemRows(c.a, c.b, c.column, c.descending, c.type);
        // Only the sign is specified, so the result is reduced to -1, 0 or 1 before it is
        // compared.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << i;
    }
}

// The key is folded once per text, so that a sort can compare keys directly. It is only usable if
// it orders each pair just as Qt's case-insensitive comparison does, so that comparison is the
// reference here.
TEST(CaseInsensitiveKey, OrdersAsTheCaseInsensitiveComparison)
{
    // The list favours hard cases: letters whose full folding would be longer, such as the sharp s
    // and the ff ligature, the three forms of sigma, cased letters beyond U+FFFF that take two
    // UTF-16 units, and halves of such pairs that stand alone.
    const QStringList texts = {
        QString(),
        "a",
        "A",
        "ab",
        "Ab",
        "b",
        "Item 10",
        "item 9",
        "\u00e9",
        "\u00c9",
        "e",
        "f",
        "\u00df",
        "SS",
        "ss",
        "\u0130",
        "i",
        "\u03a3",
        "\u03c3",
        "\u03c2",
        "\uffff",
        "\ufb00",
        "ff",
        QString::fromUcs4(U"\U00010400"),
        QString::fromUcs4(U"\U00010428"),
        QString::fromUcs4(U"\U00010429"),
        QString::fromUcs4(U"\U0001e900"),
        QString::fromUcs4(U"\U0001e922"),
        QString(QChar(0xd801)),       // a lone high half
        QString(QChar(0xdc00)) + "x", // a lone low half
        QString(QChar(0xd801)) + "a",
    };
    // Each text is paired with all the others in both directions and with itself, so equal keys
    // and reversed signs are checked too.
    for (const QString& a : texts)
        for (const QString& b : texts) {
            const int expected = a.compare(b, Qt::CaseInsensitive);
            const std::u32string ka = CaseInsensitiveKey(a);
            const std::u32string kb = CaseInsensitiveKey(b);
            const int got = ka.compare(kb);
            // The two comparisons may return different magnitudes, so only their signs are
            // matched.
            EXPECT_EQ((got > 0) - (got < 0), (expected > 0) - (expected < 0))
                << a.toStdString() << " / " << b.toStdString();
        }
}

// The parameter is joined with a question mark, or with an ampersand if the address already has a
// question mark. Addresses starting with www count as web links. The Ctrl flag or an empty item id
// leaves the address as it is.
TEST(BuildOpenURL, AddsTheFillParameterToWebLinksOnly)
{
    struct Case
    {
        const char* url;
        const char* uuid;
        bool ctrl;
        const char* result;
    } cases[] = {
        {"https://a.example/login", "U1", false, "https://a.example/login?lockmrfill=U1"},
        {"https://a.example/?x=1", "U1", false, "https://a.example/?x=1&lockmrfill=U1"},
        {"www.a.example", "U1", false, "www.a.example?lockmrfill=U1"},
        {"https://a.example/login", "U1", true, "https://a.example/login"},
        {"https://a.example/login", "", false, "https://a.example/login"},
        {"ftp://files.example", "U1", false, "ftp://files.example"},
        // The placeholders stay: the values go to the program apart from its command line.
        {"cmd://ssh {USERNAME}@host", "U1", false, "cmd://ssh {USERNAME}@host"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BuildOpenURL(c.url, c.uuid, c.ctrl), QString::fromUtf8(c.result)) << c.url;
    // Dragging a link out follows the same joining rule but takes no Ctrl flag.
    EXPECT_EQ(DragOutURL("https://a.example/?q", "U2"), "https://a.example/?q&lockmrfill=U2");
}

// Zero marks an item with no index yet. New values go on from the highest one in steps of 1000:
// 5000 gives 6000, 7000 and 8000. An existing 3000 is kept and uses up no step, so the item after
// it gets 7000.
TEST(NextFavoriteIndexes, ThousandApartInRowOrderKeepingExisting)
{
    EXPECT_EQ(NextFavoriteIndexes(5000, {0, 0, 0}), (std::vector<qint64>{6000, 7000, 8000}));
    EXPECT_EQ(NextFavoriteIndexes(5000, {0, 3000, 0}), (std::vector<qint64>{6000, 3000, 7000}));
    EXPECT_EQ(NextFavoriteIndexes(0, {0}), (std::vector<qint64>{1000}));
}

// One item is named by its title, several are given as a number. Either of the two flags alone is
// enough for the permanent wording. The title's ampersand is not doubled.
TEST(DeleteQuestion, OneSeveralAndTrashed)
{
    EXPECT_EQ(DeleteQuestion({"Bank & Co"}, false, false), "Bank & Co will be moved to Trash. Proceed?");
    EXPECT_EQ(DeleteQuestion({"a", "b", "c"}, false, false), "3 items will be moved to Trash. Proceed?");
    const QString permanent = "3 items will be permanently deleted. You cannot undo this action. Proceed?";
    EXPECT_EQ(DeleteQuestion({"a", "b", "c"}, false, true), permanent);
    EXPECT_EQ(DeleteQuestion({"a", "b", "c"}, true, false), permanent);
}

TEST(AlertBar, CongratulationNoMatchOrHidden)
{
    const QString congrats = "Congratulations! You do not have any vulnerable items.";
    // Search text takes precedence: an audit list with no findings and the search "zz" reports no
    // match instead of congratulating. An empty list that is neither audited nor searched shows no
    // bar.
    struct Case
    {
        bool audit;
        int auditCount;
        const char* search;
        int rows;
        bool visible;
        const char* text;
    } cases[] = {
        {true, 0, "", 0, true, "Congratulations! You do not have any vulnerable items."},
        {true, 2, "", 2, false, ""},
        {false, 0, "", 0, false, ""},
        {true, 0, "zz", 0, true, "No items match your search."},
        {false, 0, "zz", 0, true, "No items match your search."},
        {false, 0, "zz", 3, false, ""},
    };
    for (const Case& c : cases) {
        const TAlertBarText t = AlertBarFor(c.audit, c.auditCount, c.search, c.rows);
        EXPECT_EQ(t.Visible, c.visible) << c.search << c.rows;
        EXPECT_EQ(t.Text, QString::fromUtf8(c.text));
    }
    EXPECT_FALSE(AlertBarForItem({}).Visible);
    // An item's own alert is cut to 256 characters, here from 300; an empty one hides the bar.
    EXPECT_EQ(AlertBarForItem(QString(300, 'x')).Text.size(), 256);
}

TEST(ShareCategoryCode, EveryKind)
{
    // The position in the table is the kind, so the order must not change. Several kinds share a
    // code: 9 and 12 to 18 use 001 like kind 1, and both 10 and 11 use 111. A code therefore
    // cannot be turned back into one kind.
    const char* codes[] = {"099", "001", "002", "003", "004", "005", "100", "101", "102",
                           "001", "111", "111", "001", "001", "001", "001", "001", "001",
                           "001", "109", "110", "107", "105", "106", "103", "108", "104"};
    // The bound has to match the table's 27 entries; a new kind needs both changed.
    for (int kind = 0; kind <= 26; ++kind)
        EXPECT_EQ(ShareCategoryCode(kind), QString::fromLatin1(codes[kind])) << kind;
}

// Scrolling alone brings the row into view and leaves the selection empty, while the select flag
// does both. Focus moves only with its own flag. Without a row to show, or with an empty list,
// both results are -1, even when the first row is wanted.
TEST(ShowCategorySelection, Flags)
{
    struct Case
    {
        int row, flags, rows;
        bool first;
        int selected, scroll;
        bool focus;
    } cases[] = {
        {3, scScroll, 5, false, -1, 3, false},
        {3, scSelect, 5, false, 3, 3, false},
        {3, scSelect | scFocus, 5, false, 3, 3, true},
        {3, scScroll, 5, true, 0, 0, false}, // nothing selected: the first row with setting 13
        {-1, scSelect, 5, false, -1, -1, false},
        {-1, scSelect, 0, true, -1, -1, false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const TShowCategoryResult r = ShowCategorySelection(c.row, c.flags, c.rows, c.first);
        EXPECT_EQ(r.SelectedRow, c.selected) << i;
        EXPECT_EQ(r.ScrollRow, c.scroll) << i;
        EXPECT_EQ(r.Focus, c.focus) << i;
    }
}

TEST(ColumnRoles, OneRolePerColumnAndOkRule)
{
    // Each slot belongs to one role and holds the letter of the column that fills it.
    QStringList s{"A", "", "", "", "", "", ""};
    EXPECT_FALSE(ColumnsComplete(s)); // a title alone
    s[1] = "a";
    // Slot 1 now names the column that slot 0 already had, in another letter case. The slot just
    // edited wins and the other is emptied, so one column cannot fill two roles.
    ApplyColumnRole(s, 1);
    EXPECT_EQ(s[0], "");
    EXPECT_FALSE(ColumnsComplete(s));
    s[0] = "T";
    s[2] = "P";
    ApplyColumnRole(s, 2);
    // Slot 1 is cleared so that the title and the password alone must satisfy the rule; the title
    // by itself did not at the start.
    s[1].clear();
    EXPECT_TRUE(ColumnsComplete(s)); // title and password
}

TEST(ItemPopup, EnablingFollowsTheSelectedItem)
{
    // The base input is a selected, live item that can be opened, in the first of three rows. Each
    // case below alters only what its name says, so a failure points to one rule.
    TItemPopupInput live;
    live.Selected = true;
    live.Openable = true;
    live.DoubleClick = 1;
    live.Row = 0;
    live.RowCount = 3;
    struct Case
    {
        const char* name;
        // A case pairs a change to the input with a condition on the result, which lets it check
        // just the entries its rule concerns.
        std::function<void(TItemPopupInput&)> change;
        std::function<bool(const TItemPopupState&)> holds;
    };
    const Case cases[] = {
        {"nothing selected: all off", [](TItemPopupInput& i) { i.Selected = false; },
         [](const TItemPopupState& s) { return !s.Open && !s.Edit && !s.Delete && !s.Share && !s.Favorite; }},
        {"live item: open is the default", [](TItemPopupInput&) {},
         [](const TItemPopupState& s) {
             // Opening is the default entry only while the double-click setting is 1. One URL is
             // opened by the entry itself; from two on, each gets a sub-entry.
             return s.Open && s.OpenIn && s.Edit && s.OpenDefault && !s.OpenPerUrl;
         }},
        {"setting 3 off: edit is the default", [](TItemPopupInput& i) { i.DoubleClick = 0; },
         [](const TItemPopupState& s) { return s.Open && !s.OpenDefault; }},
        {"trashed: no edit", [](TItemPopupInput& i) { i.Trashed = true; },
         [](const TItemPopupState& s) { return !s.Edit && s.Delete; }},
        {"no site: no open", [](TItemPopupInput& i) { i.Openable = false; },
         [](const TItemPopupState& s) { return !s.Open && !s.OpenIn; }},
        {"two URLs: a sub-entry each", [](TItemPopupInput& i) { i.LoginUrlCount = 2; },
         [](const TItemPopupState& s) { return s.OpenPerUrl; }},
        {"one URL: its own click", [](TItemPopupInput& i) { i.LoginUrlCount = 1; },
         [](const TItemPopupState& s) { return !s.OpenPerUrl; }},
        {"favourite: unmark", [](TItemPopupInput& i) { i.Favorite = true; },
         [](const TItemPopupState& s) { return s.Unmark; }},
        {"attachments and icons", [](TItemPopupInput& i) { i.HasAttachmentList = i.HasCustomIcon = true; },
         [](const TItemPopupState& s) { return s.AddAttachment && s.DeleteIcon && s.SelectIcon; }},
        {"no attachment list, no icon", [](TItemPopupInput&) {},
         [](const TItemPopupState& s) { return !s.AddAttachment && !s.DeleteIcon; }},
        {"sorted list: no moves", [](TItemPopupInput&) {},
         [](const TItemPopupState& s) { return !s.MoveVisible && !s.MoveUp && !s.MoveDown; }},
        {"unsorted favourites, first row", [](TItemPopupInput& i) { i.FavoritesUnsorted = true; },
         [](const TItemPopupState& s) { return s.MoveVisible && !s.MoveUp && s.MoveDown; }},
        {"unsorted favourites, last row",
         [](TItemPopupInput& i) {
             // Moving is offered only in the unsorted favourites, and rows count from 0, so row 2
             // of 3 is the last and can only move up.
             i.FavoritesUnsorted = true;
             i.Row = 2;
         },
         [](const TItemPopupState& s) { return s.MoveUp && !s.MoveDown; }},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case keeps one case's change from reaching the next.
        TItemPopupInput in = live;
        c.change(in);
        EXPECT_TRUE(c.holds(ItemPopupState(in))) << c.name;
    }
}

// A locked vault switches everything off, whatever folder is selected. Once unlocked, adding is
// always possible, deleting and renaming need a user folder, and emptying needs the trash.
TEST(FolderPopup, EnablingRules)
{
    struct Case
    {
        bool unlocked, user, trash;
        // The values stand for Add, Delete, Rename and EmptyTrash in that order.
        TFolderPopupState expected;
    };
    const Case cases[] = {
        {false, true, false, {false, false, false, false}},
        {false, false, true, {false, false, false, false}},
        {true, false, false, {true, false, false, false}},
        {true, true, false, {true, true, true, false}},
        {true, false, true, {true, false, false, true}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const TFolderPopupState s = FolderPopupState(cases[i].unlocked, cases[i].user, cases[i].trash);
        // Comparing field by field makes a failure show which entry is wrong, and the index shows
        // the case.
        EXPECT_EQ(s.Add, cases[i].expected.Add) << i;
        EXPECT_EQ(s.Delete, cases[i].expected.Delete) << i;
        EXPECT_EQ(s.Rename, cases[i].expected.Rename) << i;
        EXPECT_EQ(s.EmptyTrash, cases[i].expected.EmptyTrash) << i;
    }
}

} // namespace
} // namespace lm
