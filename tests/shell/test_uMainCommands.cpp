// The main window's command rules: numbering of duplicated titles, Duplicate on a real vault,
// the new-item steps with a stand-in form, the row after a deletion, the edit commands'
// enabling by focus and vault state, the view switches' re-selection and Exit.
#include "shell/uMainCommands.h"
#include "tests/shell/MainTestVault.h"
#include "vault/uItemFactory.h"
#include "vault/uItems.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace lm {
namespace {

const QString kPassword = QStringLiteral("correct horse");

// A number in brackets at the end is raised by one, and a title without one starts at 2. Taken
// titles are stepped over: "Mail (9)" tries 10, finds it and gives 11. Empty brackets are
// replaced, a lone closing bracket counts as no number, and "(5)" leaves an empty base, hence the
// leading space in " (6)".
TEST(MainCommands, NumberingRule)
{
    // clang-format off
    const struct { const char* title; QStringList existing; const char* expected; } rows[] = {
        {"", {}, "New Item"},
        {"Bank", {}, "Bank (2)"},
        {"Bank (2)", {}, "Bank (3)"},
        {"Bank (7)", {}, "Bank (8)"},
        {"Bank ()", {}, "Bank (2)"},
        {"Mail (9)", {"Mail (10)"}, "Mail (11)"},
        {"Bank", {"Bank (2)", "Bank (3)"}, "Bank (4)"},
        {"(5)", {}, " (6)"},
        {"A)", {}, "A (2)"},
    };
    // clang-format on
    for (const auto& row : rows) {
        const QString title = QString::fromUtf8(row.title);
        // The lambda answers whether a title is taken, so the rule runs here without a vault.
        EXPECT_EQ(DuplicateTitle(title, [&](const QString& t) { return row.existing.contains(t); }),
                  QString::fromUtf8(row.expected))
            << row.title;
    }
    // NumberTitle puts in the number it is given and looks for no free one; empty brackets are
    // filled, not followed by a second pair.
    EXPECT_EQ(NumberTitle(QStringLiteral("Bank ()"), 5), QStringLiteral("Bank (5)"));
}

// Gives each test a new vault, already unlocked, in its own temporary folder. A fatal failure in
// SetUp keeps the test body from running.
class VaultCommandsTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        const QString folder = m_dir.filePath(QStringLiteral("Commands.lmvault"));
        ASSERT_TRUE(test::MakeTestVault(folder, kPassword));
        m_vault.SetLockSound(nullptr);
        m_vault.SetAgentLink(nullptr);
        m_vault.Open(folder);
        ASSERT_TRUE(m_vault.Unlock(NewSecureStringW(kPassword)));
    }
    QTemporaryDir m_dir;
    TKeychain m_vault;
};

// Stores a Login with two addresses, a password, tags, a favourite place, an autosubmit choice and
// an attachment, duplicates it and compares the copy field by field. The title, the times, the
// identifiers and the favourite place are the parts that must differ.
TEST_F(VaultCommandsTest, DuplicateCopiesEveryFieldWithNewTimesAndAttachments)
{
    TCloudKeychainFormat& format = *m_vault.GetFormat();
    TLmLoginFactory factory(&m_vault, {}, QStringLiteral("https://bank.example/\nhttps://alt.example/"),
                            QStringLiteral("Bank"));
    TLmItem& source = *factory.Item();
    source.SetDetailsJSON(
        NewSecureStringA(QByteArrayView(R"({"fields":[{"designation":"password","value":"pw1"}]})")));
    source.Save();
    ASSERT_TRUE(factory.Commit());
    const QByteArray from = factory.Uuid();
    format.SetItemTags(from, u"one\ntwo");
    // The copy is expected at 1500, which is 1000 past this place.
    format.SetItemFaveIndex(from, 500);
    format.SetItemAutosubmit(from, "never");
    format.BeginSave(from);
    // Stores the item with the small time 1000, so that a copy made with the present time is easy
    // to tell from one that took over the old time.
    ASSERT_TRUE(format.SaveItem(1, from, 1000, false, u"https://bank.example/", u"Bank", {}));
    format.EndSave(from);
    ASSERT_TRUE(format.AddAttachment(from, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", QStringLiteral("note.txt"),
                                     1000, 1000, "attached bytes"));
    // The item to duplicate is built again from what the vault holds, because the tags, the
    // favourite place and the attachment were set through the format after the factory made its
    // item.
    TLmOverview overview;
    ASSERT_TRUE(m_vault.FindOverviewByUuid(from, overview, lmAll));
    const std::unique_ptr<TLmItem> item = CreateItemFromOverview(&m_vault, overview, false);
    ASSERT_NE(item, nullptr);
    TLmItem& reread = *item;

    const QByteArray copy = DuplicateItem(m_vault, reread);
    // An identifier has 32 characters, and an empty one means that no copy was made, as in the
    // locked case at the end.
    ASSERT_EQ(copy.size(), 32);
    ASSERT_NE(copy, from);
    TLmOverview dup;
    ASSERT_TRUE(m_vault.FindOverviewByUuid(copy, dup, lmAll));
    EXPECT_EQ(dup.Title, QStringLiteral("Bank (2)"));
    EXPECT_EQ(dup.Kind, 1);
    EXPECT_EQ(dup.Tags, overview.Tags);
    // Compared with the source's own list, so both addresses must be carried over and not just the
    // first.
    EXPECT_EQ(format.ItemUrls(copy, true), format.ItemUrls(from, true));
    EXPECT_EQ(format.ItemAutosubmit(copy), QByteArray("never"));
    EXPECT_EQ(format.GetDetails(copy)->Text().view(), format.GetDetails(from)->Text().view());
    EXPECT_GT(format.ItemCreatedAt(copy), 1000);
    // A favourite's copy takes its own place after every other favourite.
    EXPECT_EQ(format.ItemFaveIndex(copy), 1500);
    TLmAttachments attachments;
    format.GetAttachments(copy, lmLive, attachments);
    ASSERT_EQ(attachments.size(), 1u);
    // The attachment is copied under an identifier of its own, while its name and contents stay
    // the same.
    EXPECT_NE(attachments[0].Uuid, QByteArray("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"));
    EXPECT_EQ(attachments[0].FileName, QStringLiteral("note.txt"));
    EXPECT_EQ(format.AttachmentContents(attachments[0])->Text().view(), QByteArrayView("attached bytes"));
    // A second copy steps past the first.
    const QByteArray again = DuplicateItem(m_vault, reread);
    // The source is still titled "Bank", and "Bank (2)" now belongs to the first copy, so the next
    // free number is 3.
    ASSERT_TRUE(m_vault.FindOverviewByUuid(again, dup, lmAll));
    EXPECT_EQ(dup.Title, QStringLiteral("Bank (3)"));
    // Locked: nothing.
    m_vault.Lock(5);
    EXPECT_TRUE(DuplicateItem(m_vault, reread).isEmpty());
}

// The form of a new item, answering as told.
class TStandInForm : public ILmNewItemForm
{
  public:
    // The argument is the answer Execute gives: true stands for OK and false for Cancel.
    explicit TStandInForm(bool ok) : m_ok(ok) {}
    // Records which item the form was given, so a test can check that it was the pending one. The
    // form does not own it.
    TLmItem* Loaded = nullptr;
    // Tells whether SaveItem was called, which must happen only after an OK and a successful
    // commit.
    bool Saved = false;
    void LoadItem(TLmItem* item) override { Loaded = item; }
    bool Execute() override { return m_ok; }
    void SaveItem() override { Saved = true; }

  private:
    bool m_ok;
};

// A factory whose commit fails.
class TFailingCommit : public TLmItemFactory
{
  public:
    using TLmItemFactory::TLmItemFactory;
    // Keeps everything else of the real factory, so a test reaches the failure after the form has
    // been accepted.
    bool Commit() override { return false; }
};

// Runs the same steps three times: the form is cancelled, the commit fails, and all goes well.
// Each factory lives in its own block, so the vault is checked for the cancelled and the kept item
// after their factories are gone.
TEST_F(VaultCommandsTest, NewItemStepsLeaveNothingWhenCancelledAndSkipSaveWhenCommitFails)
{
    // Taken before any factory exists, so an item left behind by the cancelled run would raise the
    // later count.
    const int before = m_vault.CountItems(false);
    {
        TLmItemFactory factory(&m_vault, {}, {}, QStringLiteral("Cancelled"), 3);
        TStandInForm form(false);
        TLmItem* pending = factory.Item();
        ASSERT_NE(pending, nullptr);
        EXPECT_FALSE(RunNewItemForm(factory, pending, form));
        // The form must have been loaded even though it was then cancelled: loading comes before
        // Execute.
        EXPECT_EQ(form.Loaded, pending);
        EXPECT_FALSE(form.Saved);
    }
    EXPECT_EQ(m_vault.CountItems(false), before);
    EXPECT_FALSE(m_vault.TitleExists(u"Cancelled"));
    {
        TFailingCommit factory(&m_vault, {}, {}, QStringLiteral("Failing"), 3);
        TStandInForm form(true);
        // The form says OK, yet the result is false and nothing is saved. The commit therefore
        // comes before SaveItem, and its failure stops the steps there.
        EXPECT_FALSE(RunNewItemForm(factory, factory.Item(), form));
        EXPECT_FALSE(form.Saved);
        factory.Cancel();
    }
    {
        TLmItemFactory factory(&m_vault, {}, {}, QStringLiteral("Kept"), 3);
        TStandInForm form(true);
        EXPECT_TRUE(RunNewItemForm(factory, factory.Item(), form));
        EXPECT_TRUE(form.Saved);
    }
    EXPECT_TRUE(m_vault.TitleExists(u"Kept"));
}

// The new row is the nearest unselected one below the focused row, or else the nearest one above
// it. With B and C selected and B focused that is D; with D and E selected nothing is left below,
// so it is C. The result is empty when every row is selected or the focused one is not in the
// list.
TEST(MainCommands, RowAfterDelete)
{
    // Runs parallel to the selection flags: the flag at each position belongs to the row at the
    // same position.
    const std::vector<QByteArray> rows{"A", "B", "C", "D", "E"};
    // clang-format off
    const struct { std::vector<bool> selected; const char* focused; const char* expected; } cases[] = {
        {{false, true, true, false, false}, "B", "D"},   // rows 2 and 3 of 5: row 4
        {{false, false, false, true, true}, "D", "C"},   // rows 4 and 5: row 3
        {{true, true, true, true, true}, "C", ""},       // all
        {{false, false, true, true, true}, "C", "B"},    // the unselected row above
        {{false, true, false, false, false}, "Z", ""},   // not in the list
        {{false, true, false, false, false}, "", ""},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(GetIdentifierAfterDelete(rows, c.selected, c.focused), QByteArray(c.expected)) << c.focused;
}

// Each row pairs a focus and a lock state with the six expected flags. A text edit keeps its
// commands while the vault is locked, whereas the item lists and the folder tree lose theirs.
TEST(MainCommands, EditEnablingByFocusAndVault)
{
    // Ties the item selection and the row count to the lock state, since a locked vault shows no
    // items. The clipboard always holds text here, so a false Paste comes from the focus and not
    // from an empty clipboard.
    auto snap = [](TLmEditFocus focus, bool unlocked) {
        TLmEditSnapshot s;
        s.Focus = focus;
        s.Unlocked = unlocked;
        s.ItemSelected = unlocked;
        s.ItemRows = unlocked ? 3 : 0;
        s.ClipboardHasText = true;
        return s;
    };
    using E = TLmEditEnabling;
    // clang-format off
    const struct { TLmEditSnapshot s; E e; } rows[] = {
        //                                         cut    copy   paste  delete select dup
        {snap(efTextEdit, false),                 {true,  true,  true,  true,  true,  false}},
        {snap(efTextEdit, true),                  {true,  true,  true,  true,  true,  false}},
        {snap(efItemList, true),                  {false, true,  false, true,  true,  true}},
        {snap(efCategoryList, true),              {false, true,  false, true,  true,  true}},
        {snap(efItemList, false),                 {false, false, false, false, false, false}},
        {snap(efFolderTree, true),                {false, true,  false, false, true,  false}},
        {snap(efNone, true),                      {false, true,  false, false, false, false}},
        {snap(efAttachmentList, false),           {false, false, false, false, false, false}},
    };
    // clang-format on
    for (const auto& row : rows)
        EXPECT_EQ(EditEnabling(row.s), row.e) << int(row.s.Focus) << row.s.Unlocked;
    TLmEditSnapshot s = snap(efFolderTree, true);
    // With the tree focused, Delete needs a folder of the user's own to be selected and the vault
    // to be unlocked; taking away the second turns it off again.
    s.UserFolderSelected = true;
    EXPECT_TRUE(EditEnabling(s).Delete);
    s.Unlocked = false;
    EXPECT_FALSE(EditEnabling(s).Delete);
    s = snap(efAttachmentList, false);
    // A selected attachment can be deleted even in the locked snapshot, unlike a folder.
    s.AttachmentSelected = true;
    EXPECT_TRUE(EditEnabling(s).Delete);
    // Renaming a folder counts only while unlocked.
    s = snap(efFolderTree, true);
    // While a folder is being renamed the tree acts as a text edit, which is why Cut comes on
    // although the table has it off for the tree.
    s.TreeRenaming = true;
    EXPECT_TRUE(EditEnabling(s).Cut);
    s.Unlocked = false;
    EXPECT_FALSE(EditEnabling(s).Cut);
    // A share link on the clipboard pastes from anywhere; other text only into an edit.
    s = snap(efItemList, true);
    // The link flag only counts together with the text flag: Paste goes off below when the text
    // flag is cleared, though the link flag is still set.
    s.ClipboardHasShareLink = true;
    EXPECT_TRUE(EditEnabling(s).Paste);
    s.ClipboardHasText = false;
    EXPECT_FALSE(EditEnabling(s).Paste);
}

// Turning a view on selects its target row. Turning Favorites off moves the remembered row up by
// one, as the top row is gone: 3 becomes 2, 0 stays 0, and 9 is still past the end and falls back
// to 0. Turning Audit off keeps the remembered row but stops at the last one, so 7 becomes 3 among
// four rows. Turning Wallet off goes by the previous title.
TEST(MainCommands, CategoryViewReselection)
{
    const QStringList withFavorites{"Favorites", "All", "Logins", "Credit Card"};
    const QStringList without{"All", "Logins", "Credit Card", "Bank Account"};
    // Wallet takes the place of the separate rows here. When it is switched off and "Wallet" is
    // not among the rows, the fallback title "Credit Card" is selected instead, at row 2.
    const QStringList wallet{"All", "Logins", "Wallet"};
    // clang-format off
    const struct { TLmCategoryView view; bool on; QStringList rows; int remembered; QString previous; QString target; int row; } rows[] = {
        {cvFavorites, false, without, 3, {}, {}, 2},
        {cvFavorites, false, without, 0, {}, {}, 0},
        {cvFavorites, false, without, 9, {}, {}, 0},
        {cvFavorites, true, withFavorites, 2, {}, "Favorites", 0},
        {cvAudit, false, without, 2, {}, {}, 2},
        {cvAudit, false, without, 7, {}, {}, 3},
        {cvWallet, false, without, 2, "Wallet", {}, 2},         // the combined row is gone
        {cvWallet, false, without, 1, "Logins", {}, 1},
        {cvWallet, true, wallet, 2, {}, "Wallet", 2},
    };
    // clang-format on
    for (const auto& r : rows)
        EXPECT_EQ(CategoryViewRow(r.view, r.on, r.rows, r.remembered, r.previous, r.target,
                                  QStringLiteral("Credit Card")),
                  r.row)
            << int(r.view) << r.on << r.remembered;
}

// Fixes the two answers of ExitAction and the sizes of the command and kind tables, so adding or
// removing an entry means changing the count here too.
TEST(MainCommands, ExitAndTables)
{
    EXPECT_EQ(ExitAction(true), exTerminate);
    EXPECT_EQ(ExitAction(false), exCloseWindow);
    EXPECT_EQ(MainActionTable().size(), 61u);
    const TLmActionSpec* del = FindActionSpec(u"actDelete");
    // A fatal check, because the pointer is used on the next lines and a missing entry gives null.
    ASSERT_NE(del, nullptr);
    // Compares the characters; a plain comparison would only compare the two pointers.
    EXPECT_STREQ(del->Shortcut, "Del");
    EXPECT_STREQ(del->SecondShortcut, "Shift+Del");
    const TLmActionSpec* password = FindActionSpec(u"actNewPassword");
    ASSERT_NE(password, nullptr);
    // This command must start both disabled and hidden; either one alone fails the check.
    EXPECT_TRUE(password->StartsOff && password->StartsHidden);
    EXPECT_EQ(WalletKinds().size(), 8u);
    EXPECT_EQ(AccountKinds().size(), 11u);
    EXPECT_EQ(AccountKinds()[8], 8);
}

} // namespace
} // namespace lm
