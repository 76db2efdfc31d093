// The main window's unlock over a real vault of each format: the default category's list is
// shown and input is served before the category rows get their counts; an audit has none until
// it is opened, and a lock before the counts come leaves nothing of them behind.
#include "foundation/uSettings.h"
#include "shell/fMain.h"
#include "shell/uItemListModel.h"
#include "shell/uMainPanes.h"
#include "shell/uPaneRules.h"
#include "tests/shell/MainTestVault.h"
#include "tests/shell/MainWindowDriver.h"
#include "ui/fProgressDlg.h"
#include "vault/uCategories.h"
#include "vault/uItemFactory.h"
#include "vault/uKeychain.h"
#include "vault/uPasswordStrength.h"

#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QHeaderView>
#include <QStandardItemModel>
#include <QTemporaryDir>

#include <sys/time.h>

#include <gtest/gtest.h>

namespace lm {
namespace {

using test::ListedTitles;
using test::SelectedTitle;
using test::WaitUntil;

const QString kPassword = QStringLiteral("correct horse");
// Two logins share a weak password; the third is strong and of its own.
const char* const kWeak = "abc";
const char* const kStrong = "Zq9!long-Unique-Pass-of-its-own-2031";

bool AddLogin(TKeychain& vault, const QString& title, const char* password, qint64 fave = 0)
{
    TLmLoginFactory factory(&vault, {}, u"https://site.example/", title);
    if (!factory.Item())
        return false;
    factory.Item()->SetDetailsJSON(NewSecureStringA(
        QByteArray(R"({"fields":[{"designation":"password","value":")") + password + R"("}]})"));
    factory.Item()->Save();
    if (!factory.Commit())
        return false;
    if (fave > 0)
        TLmLogin(&vault, factory.Item()->GetUUID()).SetFaveIndex(fave);
    return true;
}

// Every folder and file of the tree last changed a minute ago, so that a listing of it can be
// trusted to see the next change.
void AgeFolders(const QString& root)
{
    const qint64 then = QDateTime::currentSecsSinceEpoch() - 60;
    const timeval times[2] = {{then, 0}, {then, 0}};
    QStringList folders{root};
    for (QDirIterator it(root, QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden,
                         QDirIterator::Subdirectories);
         it.hasNext();)
        folders << it.next();
    for (const QString& folder : folders)
        ::utimes(QFile::encodeName(folder).constData(), times);
}

class MainWindowUnlockSteps : public ::testing::TestWithParam<const char*>
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        for (const TSettingIndex off : {siSounds, siTrayIcon, siGlobalUnlock, siWatchDataDir})
            WriteSettingBool(off, false);
        for (const TSettingIndex on :
             {siViewItemCounts, siWeakPasswords, siDuplicatedPasswords, siHeartbleed, siBeaconry})
            WriteSettingBool(on, true);
        WriteSettingString(siDefaultCategory, {});
        ASSERT_LE(GetPasswordStrength(kWeak), ReadSettingInteger(siWeakPasswordStrength));
        ASSERT_GT(GetPasswordStrength(kStrong), ReadSettingInteger(siWeakPasswordStrength));
        m_folder = m_dir.filePath(QStringLiteral("Steps") + QLatin1String(GetParam()));
        ASSERT_TRUE(test::MakeTestVault(m_folder, kPassword));
        {
            TKeychain vault;
            vault.SetLockSound(nullptr);
            vault.SetAgentLink(nullptr);
            vault.Open(m_folder);
            ASSERT_TRUE(vault.Unlock(NewSecureStringW(kPassword)));
            ASSERT_TRUE(AddLogin(vault, QStringLiteral("Alpha"), kWeak));
            ASSERT_TRUE(AddLogin(vault, QStringLiteral("Beta"), kWeak));
            ASSERT_TRUE(AddLogin(vault, QStringLiteral("Gamma"), kStrong));
            vault.Lock(lcVault);
        }
        WriteSettingString(siLocation, m_folder, true);
        m_main = std::make_unique<TFrmLmMain>();
        m_main->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_main.get()));
        // The counts after an unlock wait until the test lets them go.
        m_main->Panes()->UnlockStepGate = [this] { return m_go; };
    }

    void TearDown() override { m_main.reset(); }

    void TypePasswordAndEnter()
    {
        auto* password = m_main->findChild<TTntEdit*>(QStringLiteral("edtPassword"));
        ASSERT_NE(password, nullptr);
        password->setFocus();
        QTest::keyClicks(password, kPassword);
        QTest::keyClick(password, Qt::Key_Return);
        ASSERT_FALSE(m_main->Vault().IsLocked());
    }

    // The category list's row texts.
    QStringList CategoryRows()
    {
        QStringList rows;
        const QAbstractItemModel* model = m_main->lbCategories->model();
        for (int i = 0; i < model->rowCount(); ++i)
            rows << model->index(i, 0).data().toString();
        return rows;
    }

    QString Row(TLmCustomCategory* category, int count)
    {
        return CategoryRowText(category->Caption(), true, count);
    }

    TLmCategories& Categories() { return m_main->Categories(); }

    // Lets through as many steps as `allowed` says, counting them in `taken`.
    void CountSteps(int& allowed, int& taken)
    {
        m_main->Panes()->UnlockStepGate = [&allowed, &taken] {
            if (allowed == 0)
                return false;
            --allowed;
            ++taken;
            return true;
        };
    }

    QTemporaryDir m_dir;
    QString m_folder;
    std::unique_ptr<TFrmLmMain> m_main;
    bool m_go = false;
};

TEST_P(MainWindowUnlockSteps, TheListIsServedFirstAndTheCountsFollow)
{
    TypePasswordAndEnter();
    // The Logins list is there and takes keys while no count has been worked out.
    EXPECT_EQ(ListedTitles(*m_main), (QStringList{"Alpha", "Beta", "Gamma"}));
    ASSERT_TRUE(m_main->Panes()->UnlockCountsPending());
    const QStringList before = CategoryRows();
    for (TLmCustomCategory* category : std::initializer_list<TLmCustomCategory*>{
             Categories().GetLogins(), Categories().GetWeakPasswords(), Categories().GetDuplicatePasswords()})
        EXPECT_TRUE(before.contains(category->Caption())) << qPrintable(before.join(u'|'));
    m_main->lvItems->setFocus();
    m_main->lvItems->setCurrentIndex(m_main->lvItems->model()->index(0, 0));
    QTest::keyClick(m_main->lvItems, Qt::Key_Down);
    EXPECT_EQ(SelectedTitle(*m_main), QStringLiteral("Beta"));
    QTest::qWait(100);
    EXPECT_TRUE(m_main->Panes()->UnlockCountsPending());

    m_go = true;
    ASSERT_TRUE(WaitUntil([&] { return !m_main->Panes()->UnlockCountsPending(); }));
    const QStringList after = CategoryRows();
    EXPECT_TRUE(after.contains(Row(Categories().GetLogins(), 3))) << qPrintable(after.join(u'|'));
    // The audits are not worked out until they are opened, so they show no count yet.
    for (TLmSecurityAudit* audit : std::initializer_list<TLmSecurityAudit*>{
             Categories().GetWeakPasswords(), Categories().GetDuplicatePasswords()}) {
        EXPECT_TRUE(after.contains(audit->Caption())) << qPrintable(after.join(u'|'));
        EXPECT_LT(audit->ItemsCount(), 0);
    }
    ASSERT_TRUE(WaitUntil([&] { return !m_main->Login()->isVisible(); }));
    test::SaveShot(*m_main, QStringLiteral("unlock-steps-") + QLatin1String(GetParam() + 1));
    // The list the user was in is untouched.
    EXPECT_EQ(ListedTitles(*m_main), (QStringList{"Alpha", "Beta", "Gamma"}));
    EXPECT_EQ(SelectedTitle(*m_main), QStringLiteral("Beta"));
    // Opening the audit lists its hits, and then its row counts them.
    ASSERT_TRUE(test::ClickRow(m_main->lbCategories, Categories().GetWeakPasswords()->Caption()));
    EXPECT_EQ(ListedTitles(*m_main), (QStringList{"Alpha", "Beta"}));
    EXPECT_TRUE(CategoryRows().contains(Row(Categories().GetWeakPasswords(), 2)))
        << qPrintable(CategoryRows().join(u'|'));
    EXPECT_TRUE(CategoryRows().contains(Categories().GetDuplicatePasswords()->Caption()))
        << qPrintable(CategoryRows().join(u'|'));
}

// A step that shows its progress window and then unlocks (the demo vault's) does not leave the
// window standing over the panes.
TEST_P(MainWindowUnlockSteps, AProgressWindowOpenAtTheUnlockIsHidden)
{
    const std::unique_ptr<TFrmProgressDlg> progress = ShowProgressDlg(
        m_main.get(), QStringLiteral("Please wait while we unlock your demo vault..."), false);
    ASSERT_TRUE(progress->isVisible());
    ASSERT_EQ(FindProgressDlg(), progress.get());
    // As the demo vault's command unlocks: straight through the vault, under its own window.
    ASSERT_TRUE(m_main->Vault().Unlock(NewSecureStringW(kPassword)));
    EXPECT_FALSE(progress->isVisible());
    EXPECT_TRUE(m_main->lvItems->isVisible());
    EXPECT_EQ(ListedTitles(*m_main), (QStringList{"Alpha", "Beta", "Gamma"}));
    m_go = true;
    ASSERT_TRUE(WaitUntil([&] { return !m_main->Panes()->UnlockCountsPending(); }));
}

// A click on the strength column's header orders the logins by their strengths, learnt in the
// pass the Weak Passwords audit shares: opening the audit then lists the weak logins.
TEST_P(MainWindowUnlockSteps, TheStrengthSortAndTheWeakListShowWhatThePasswordsSay)
{
    TypePasswordAndEnter();
    m_go = true;
    ASSERT_EQ(ListedTitles(*m_main), (QStringList{"Alpha", "Beta", "Gamma"}));
    const TLmColumns& columns = Categories().GetLogins()->Columns();
    int strength = -1;
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (columns[i].DataType == TLmDataType::dtPassword)
            strength = int(i);
    ASSERT_GT(strength, 0);
    QHeaderView* header = m_main->lvItems->header();
    const auto clickStrength = [&] {
        QTest::mouseClick(
            header->viewport(), Qt::LeftButton, {},
            QPoint(header->sectionViewportPosition(strength) + header->sectionSize(strength) / 2,
                   header->height() / 2));
    };
    const auto strengths = [&] {
        QList<int> shown;
        const QAbstractItemModel* rows = m_main->lvItems->model();
        for (int i = 0; i < rows->rowCount(); ++i)
            shown << rows->index(i, 0).data(StrengthRole).toInt();
        return shown;
    };
    const int weak = GetPasswordStrength(kWeak);
    const int strong = GetPasswordStrength(kStrong);
    // The direction a click gives follows the one the settings kept: each click turns it.
    for (int click = 0; click < 2; ++click) {
        clickStrength();
        ASSERT_EQ(Categories().GetLogins()->SortColumn(), strength);
        if (Categories().GetLogins()->Columns()[std::size_t(strength)].Descending) {
            EXPECT_EQ(ListedTitles(*m_main), (QStringList{"Gamma", "Beta", "Alpha"}));
            EXPECT_EQ(strengths(), (QList<int>{strong, weak, weak}));
        } else {
            EXPECT_EQ(ListedTitles(*m_main), (QStringList{"Alpha", "Beta", "Gamma"}));
            EXPECT_EQ(strengths(), (QList<int>{weak, weak, strong}));
        }
    }

    ASSERT_TRUE(test::ClickRow(m_main->lbCategories, Categories().GetWeakPasswords()->Caption()));
    EXPECT_EQ(ListedTitles(*m_main), (QStringList{"Alpha", "Beta"}));
    EXPECT_EQ(Categories().GetWeakPasswords()->Count(true), 2);
}

TEST_P(MainWindowUnlockSteps, ALockBeforeTheCountsComeLeavesNoResult)
{
    TypePasswordAndEnter();
    ASSERT_TRUE(m_main->Panes()->UnlockCountsPending());
    m_main->Vault().Lock(lcVault);
    ASSERT_TRUE(m_main->Vault().IsLocked());
    m_go = true;
    QTest::qWait(200);
    EXPECT_FALSE(m_main->Panes()->UnlockCountsPending());
    EXPECT_EQ(m_main->lbCategories->model()->rowCount(), 0);
    EXPECT_EQ(Categories().GetWeakPasswords()->ItemsCount(), -1);
    EXPECT_EQ(Categories().GetDuplicatePasswords()->ItemCount(), 0);

    // The next unlock brings them afresh.
    m_main->Login()->show();
    TypePasswordAndEnter();
    ASSERT_TRUE(WaitUntil([&] { return !m_main->Panes()->UnlockCountsPending(); }));
    EXPECT_TRUE(CategoryRows().contains(Row(Categories().GetLogins(), 3)))
        << qPrintable(CategoryRows().join(u'|'));
}

// Each counting row is a step of its own, so that the window serves input between them.
TEST_P(MainWindowUnlockSteps, TheCountsComeARowAStep)
{
    int allowed = 0, taken = 0;
    CountSteps(allowed, taken);
    TypePasswordAndEnter();
    int counting = 0;
    for (const QString& row : CategoryRows())
        counting +=
            row == Categories().GetLogins()->Caption() || row == Categories().GetFavorites()->Caption();
    ASSERT_EQ(counting, 2);
    while (m_main->Panes()->UnlockCountsPending() && taken < 100) {
        const int before = taken;
        allowed = 1;
        ASSERT_TRUE(WaitUntil([&] { return taken > before; }));
    }
    EXPECT_FALSE(m_main->Panes()->UnlockCountsPending());
    // At least the Favorites and Logins rows came in steps of their own.
    EXPECT_GE(taken, counting);
    EXPECT_TRUE(CategoryRows().contains(Row(Categories().GetLogins(), 3)))
        << qPrintable(CategoryRows().join(u'|'));
}

// A count is worked out a few item files a step, the overviews a listing left unopened among
// them: the Favorites row takes several steps, the list takes keys between them, and every count
// comes out right.
TEST_P(MainWindowUnlockSteps, ARowsCountComesInStepsOfAFewFiles)
{
    {
        TKeychain vault;
        vault.SetLockSound(nullptr);
        vault.SetAgentLink(nullptr);
        vault.Open(m_folder);
        ASSERT_TRUE(vault.Unlock(NewSecureStringW(kPassword)));
        for (int i = 1; i <= 5; ++i)
            ASSERT_TRUE(AddLogin(vault, QStringLiteral("Login %1").arg(i), kStrong, i % 2 ? i : 0));
        vault.Lock(lcVault);
    }
    int allowed = 0, taken = 0;
    CountSteps(allowed, taken);
    m_main->Panes()->UnlockStepMs = 0;
    TypePasswordAndEnter();
    // What the unlock wrote, too.
    AgeFolders(m_folder);
    const QStringList titles = ListedTitles(*m_main);
    ASSERT_EQ(titles.size(), 8);
    m_main->lvItems->setFocus();
    m_main->lvItems->setCurrentIndex(m_main->lvItems->model()->index(0, 0));
    const QString favorites = Categories().GetFavorites()->Caption();
    int favoriteSteps = 0, selected = 0;
    while (m_main->Panes()->UnlockCountsPending() && taken < 200) {
        const int before = taken;
        allowed = 1;
        ASSERT_TRUE(WaitUntil([&] { return taken > before; }));
        // Its row shows no count until the last of its steps.
        favoriteSteps += CategoryRows().contains(favorites);
        if (selected + 1 < titles.size()) {
            QTest::keyClick(m_main->lvItems, Qt::Key_Down);
            EXPECT_EQ(SelectedTitle(*m_main), titles.at(++selected));
        }
    }
    EXPECT_FALSE(m_main->Panes()->UnlockCountsPending());
    EXPECT_GE(favoriteSteps, 2);
    EXPECT_GE(selected, 3);
    const QStringList rows = CategoryRows();
    EXPECT_TRUE(rows.contains(Row(Categories().GetFavorites(), 3))) << qPrintable(rows.join(u'|'));
    EXPECT_TRUE(rows.contains(Row(Categories().GetLogins(), 8))) << qPrintable(rows.join(u'|'));
    test::SaveShot(*m_main, QStringLiteral("unlock-count-steps-") + QLatin1String(GetParam() + 1));
}

TEST_P(MainWindowUnlockSteps, TheListsTablesAreLoadedWhileTheFrameWaits)
{
    // A window made afresh with the common passwords not yet read.
    m_main.reset();
    SetCommonPasswordList({});
    ASSERT_FALSE(CommonPasswordListLoaded());
    m_main = std::make_unique<TFrmLmMain>();
    m_main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_main.get()));
    EXPECT_TRUE(m_main->Vault().IsLocked());
    ASSERT_TRUE(WaitUntil([] { return CommonPasswordListLoaded(); }));
    // The strength bars then read the list as before: the weak logins show as weak.
    m_main->Panes()->UnlockStepGate = [this] { return m_go; };
    TypePasswordAndEnter();
    EXPECT_EQ(ListedTitles(*m_main), (QStringList{"Alpha", "Beta", "Gamma"}));
    const QAbstractItemModel* list = m_main->lvItems->model();
    const int weak = ReadSettingInteger(siWeakPasswordStrength);
    for (int row = 0; row < list->rowCount(); ++row) {
        const int strength = list->index(row, 0).data(StrengthRole).toInt();
        EXPECT_EQ(strength <= weak, row < 2) << row << " " << strength;
    }
}

INSTANTIATE_TEST_SUITE_P(BothFormats, MainWindowUnlockSteps, ::testing::Values(".lmvault", ".tervakeychain"),
                         [](const auto& info) { return std::string(info.param + 1); });

} // namespace
} // namespace lm
