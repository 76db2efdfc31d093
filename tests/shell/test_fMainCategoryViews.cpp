// The View menu's category switches through the main window: each selects the row it should,
// and the list shows that row's items, with the rows' counts shown and hidden.
#include "foundation/uSettings.h"
#include "foundation/uTranslate.h"
#include "shell/fLogin.h"
#include "shell/fMain.h"
#include "shell/uMainPanes.h"
#include "tests/shell/MainWindowDriver.h"
#include "tests/shell/PaneTestVault.h"
#include "vault/uCategories.h"
#include "vault/uItemFactory.h"

#include <QAction>
#include <QListView>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

namespace lm {
namespace {

const QString kPassword = QStringLiteral("views password");

// The format, and whether the rows show their counts.
class MainCategoryViews : public ::testing::TestWithParam<std::tuple<int, bool>>
{
  protected:
    // gtest runs TearDown even when an ASSERT here fails, but then skips the test body. The vault
    // and the settings are complete before the window is built, so the window meets them at its
    // start and not as later changes.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Read before the writes below, as TearDown puts these four back. The other settings
        // written here keep their test values.
        m_favorites = ReadSettingBool(siFavorites);
        m_wallet = ReadSettingBool(siWallet);
        m_counts = ReadSettingBool(siViewItemCounts);
        m_weak = ReadSettingBool(siWeakPasswords);
        const QString folder =
            m_dir.filePath(QStringLiteral("Views") + VaultFolderExtension(std::get<0>(GetParam())));
        ASSERT_TRUE(test::MakePaneVault(folder, kPassword));
        // Runs while no window has the folder open: the helper opens, changes and locks it through
        // a keychain of its own. An ASSERT that fails in it leaves only the helper, but the
        // failure still keeps the test body from running.
        AddCardAndFavourite(folder);
        WriteSettingBool(siSounds, false);
        WriteSettingBool(siTrayIcon, false);
        WriteSettingBool(siGlobalUnlock, false);
        WriteSettingBool(siViewItemCounts, std::get<1>(GetParam()));
        WriteSettingBool(siSelectFirstItem, false);
        // The three views start off because Switch asserts that the action is not yet in the state
        // it is asked for.
        WriteSettingBool(siFavorites, false);
        WriteSettingBool(siWallet, false);
        WriteSettingBool(siWeakPasswords, false);
        WriteSettingString(siDefaultCategory, QString());
        WriteSettingString(siLocation, folder, true);
        m_main = std::make_unique<TFrmLmMain>();
        m_main->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_main.get())) << "the main window on the screen";
        // The password goes straight to the vault, not through the login frame. The window reacts
        // by itself, so the two waits below let the frame go and the counts arrive before a test
        // reads rows.
        ASSERT_TRUE(m_main->Vault().Unlock(NewSecureStringW(kPassword)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !m_main->Login()->isVisible(); }, 30000))
            << "the unlock frame gone";
        ASSERT_TRUE(QTest::qWaitFor([&] { return !m_main->Panes()->UnlockCountsPending(); }, 30000))
            << "the counts after the unlock";
        m_list = m_main->findChild<QTreeView*>(QStringLiteral("lvItems"));
        m_categories = m_main->findChild<QListView*>(QStringLiteral("lbCategories"));
        ASSERT_TRUE(m_list && m_categories);
    }
    void TearDown() override
    {
        // The window goes first, so it neither sees the settings change back nor holds the vault
        // when the temporary folder is removed.
        m_main.reset();
        // The suites after this one find the views as they were.
        WriteSettingBool(siFavorites, m_favorites);
        WriteSettingBool(siWallet, m_wallet);
        WriteSettingBool(siViewItemCounts, m_counts);
        WriteSettingBool(siWeakPasswords, m_weak);
    }

    // Adds what the tests count on: one card titled "Visa" as the sole wallet item, and "mail" as
    // the sole favourite. Any further card or favourite would break the exact lists they compare.
    static void AddCardAndFavourite(const QString& folder)
    {
        TKeychain vault;
        vault.SetLockSound(nullptr);
        vault.SetAgentLink(nullptr);
        vault.Open(folder);
        ASSERT_TRUE(vault.Unlock(NewSecureStringW(kPassword)));
        TLmItemFactory card(&vault, {}, {}, u"Visa", 2);
        ASSERT_NE(card.Item(), nullptr);
        ASSERT_TRUE(card.Commit());
        TLmOverview mail;
        // The login comes from MakePaneVault and is found by its title; the overview then supplies
        // the identifier for the change.
        ASSERT_TRUE(vault.FindOverviewByTitle(QStringLiteral("mail"), mail));
        TLmLogin(&vault, mail.Uuid).SetFaveIndex(1);
        vault.Lock(lcVault);
    }

    // Triggers the action as the menu would and checks that its mark flipped. Asking for the state
    // it already has is a failure, so the calls of a test must alternate for each action. An
    // ASSERT here ends only this helper.
    void Switch(const char* action, bool on)
    {
        QAction* a = m_main->Action(QLatin1String(action));
        ASSERT_NE(a, nullptr) << action;
        ASSERT_TRUE(a->isCheckable()) << action;
        ASSERT_NE(a->isChecked(), on) << action;
        a->trigger();
        ASSERT_EQ(a->isChecked(), on) << action;
    }
    // RowCaption is used instead of the row's text so that the same comparison holds with counts
    // shown and hidden.
    QString Selected() const { return TLmMainPanes::RowCaption(m_categories->currentIndex()); }
    // Sorted, so the comparisons do not depend on the order in which the list shows its rows.
    QStringList Titles() const
    {
        QStringList titles;
        for (int row = 0; row < m_list->model()->rowCount(); ++row)
            titles << m_list->model()->index(row, 0).data().toString();
        titles.sort();
        return titles;
    }
    // Gives -1 when no row has the caption, which is how the tests see that a view is gone.
    int RowOf(const QString& caption) const
    {
        for (int row = 0; row < m_categories->model()->rowCount(); ++row)
            if (TLmMainPanes::RowCaption(m_categories->model()->index(row, 0)) == caption)
                return row;
        return -1;
    }

    QTemporaryDir m_dir;
    // These initial values are what TearDown writes if SetUp stops before it has read the
    // settings.
    bool m_favorites = true, m_wallet = false, m_counts = false, m_weak = false;
    std::unique_ptr<TFrmLmMain> m_main;
    QTreeView* m_list = nullptr;
    QListView* m_categories = nullptr;
};

// The steps build on each other: each one starts from the selection and the views the last one
// left, so they can't be reordered or run alone.
TEST_P(MainCategoryViews, EachSwitchSelectsItsRowAndShowsItsItems)
{
    const QString favorites = m_main->Categories().GetFavorites()->Caption();
    const QString wallet = m_main->Categories().GetWallet()->Caption();
    const QString card = Translate("Credit Card");
    const QString logins = m_main->Categories().GetLogins()->Caption();

    Switch("actFavorites", true);
    EXPECT_EQ(Selected(), favorites);
    EXPECT_EQ(Titles(), QStringList{"mail"});

    Switch("actWallet", true);
    EXPECT_EQ(Selected(), wallet);
    EXPECT_EQ(Titles(), QStringList{"Visa"});
    // The name carries both parameters so that the runs do not overwrite each other's picture:
    // format 0 with counts gives views-wallet-on-0-counts1.
    test::SaveShot(*m_main, QStringLiteral("views-wallet-on-%1-counts%2")
                                .arg(std::get<0>(GetParam()))
                                .arg(int(std::get<1>(GetParam()))));

    // The combined row is gone: its first kind takes over.
    Switch("actWallet", false);
    EXPECT_EQ(Selected(), card);
    EXPECT_EQ(Titles(), QStringList{"Visa"});

    // Favorites off: the row above the one selected, as the favourites row above it went.
    const int before = m_categories->currentIndex().row();
    // The row number was read before the switch because removing the row above shifts the
    // selection: a card row at 3 is at 2 afterwards and is still the same card.
    Switch("actFavorites", false);
    EXPECT_EQ(RowOf(favorites), -1);
    EXPECT_EQ(m_categories->currentIndex().row(), before - 1);
    EXPECT_EQ(Selected(), card);
    EXPECT_EQ(Titles(), QStringList{"Visa"});

    // An audit on selects its own row and lists its hits ("mail" has a weak password); off, the
    // row of the same place.
    const QString weak = m_main->Categories().GetWeakPasswords()->Caption();
    Switch("actWeakPasswords", true);
    EXPECT_EQ(Selected(), weak);
    EXPECT_TRUE(Titles().contains(QStringLiteral("mail"))) << Titles().join(u',').toStdString();
    // Read while the audit row exists, for the comparison after it is gone.
    const int audit = m_categories->currentIndex().row();
    Switch("actWeakPasswords", false);
    EXPECT_EQ(RowOf(weak), -1);
    // The minimum covers an audit row that was the last one. With ten rows and the audit at 9,
    // nine rows remain and the selection must be at 8; an audit at 5 leaves it at 5, now on the
    // row that followed.
    EXPECT_EQ(m_categories->currentIndex().row(), std::min(audit, m_categories->model()->rowCount() - 1));
}

// Combine runs the test for each pair: two formats, each with the counts hidden and shown, so four
// runs.
INSTANTIATE_TEST_SUITE_P(FormatsAndCounts, MainCategoryViews,
                         ::testing::Combine(::testing::Values(LmVaultFormatKind, 0), ::testing::Bool()));

} // namespace
} // namespace lm
