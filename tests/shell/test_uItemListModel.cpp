// The item list's order through its model and sort proxy, over the Logins of a real vault of
// each format: titles, dates and strengths in both directions, and after an item changes.
#include "foundation/uRandom.h"
#include "foundation/uSecureString.h"
#include "foundation/uSettings.h"
#include "shell/uItemListModel.h"
#include "tests/shell/MainTestVault.h"
#include "vault/uCategories.h"
#include "vault/uKeychainFormat.h"

#include <QItemSelectionModel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

namespace lm {
namespace {

const QString kPassword = QStringLiteral("list password");

// In ascending order as the case-insensitive title rule gives it: no natural numbers, no
// locale, accents after the plain letters, a pair's folded character after every other one.
const QStringList kTitlesInOrder = {
    QString(),
    QStringLiteral("eve"),
    QStringLiteral("Item 10"),
    QStringLiteral("item 2"),
    QStringLiteral("Item 9"),
    QStringLiteral("SS"),
    QStringLiteral("strasse"),
    QStringLiteral("Stra\u00dfe"),
    QStringLiteral("zebra"),
    QStringLiteral("Zeta"),
    QStringLiteral("\u00df"),
    QStringLiteral("\u00c9mile"),
    QString::fromUcs4(U"\U00010400x"), // folds to U+10428
    QString::fromUcs4(U"\U00010429"),
};

class ItemListOrder : public ::testing::TestWithParam<const char*>
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        const QString folder = m_dir.filePath(QStringLiteral("List") + QString::fromLatin1(GetParam()));
        ASSERT_TRUE(test::MakeTestVault(folder, kPassword));
        WriteSettingBool(siShowPasswordStrength, true);
        m_vault.SetLockSound(nullptr);
        m_vault.SetAgentLink(nullptr);
        m_vault.Open(folder);
        ASSERT_TRUE(m_vault.Unlock(NewSecureStringW(kPassword)));
        // Stored out of title order, with dates and strengths that tie.
        static const char* const passwords[] = {"a", "password1", "c7#Lq!9vT2@xWm4$Rz"};
        TCloudKeychainFormat& format = *m_vault.GetFormat();
        for (int i = 0; i < int(kTitlesInOrder.size()); ++i) {
            const int at = (i * 5) % int(kTitlesInOrder.size());
            const QByteArray details = QByteArray(R"({"fields":[{"designation":"password","value":")") +
                                       passwords[at % 3] + R"("}]})";
            const TLmNewItem item{.Kind = 1,
                                  .Uuid = NewUUID().toLatin1(),
                                  .Created = 1000,
                                  .Updated = 1000 + (at % 4) * 10,
                                  .Title = kTitlesInOrder[at],
                                  .Urls = QStringLiteral("https://site%1.example/").arg(at),
                                  .Autosubmit = "default",
                                  .Details = NewSecureStringA(QByteArrayView(details))};
            ASSERT_TRUE(format.CreateItem(item) && format.CommitItem(item.Uuid)) << at;
        }
        m_categories = std::make_unique<TLmCategories>(&m_vault);
        m_logins = m_categories->GetLogins();
        m_logins->RefreshAll();
        ASSERT_EQ(m_logins->ItemCount(), kTitlesInOrder.size());
        m_proxy.setSourceModel(&m_model);
    }

    void SortBy(int column, bool descending)
    {
        m_logins->Columns()[std::size_t(column)].Descending = descending;
        m_logins->SetSortColumn(column);
        m_proxy.invalidate();
        m_proxy.sort(0);
    }

    int ColumnOf(TLmDataType type) const
    {
        const TLmColumns& columns = m_logins->Columns();
        for (std::size_t i = 1; i < columns.size(); ++i)
            if (columns[i].DataType == type)
                return int(i);
        return -1;
    }

    QStringList Titles() const
    {
        QStringList titles;
        for (int row = 0; row < m_proxy.rowCount(); ++row)
            titles << m_proxy.index(row, 0).data().toString();
        return titles;
    }

    // The rows as the comparison itself orders them, equal rows in the category's order.
    QStringList ComparedTitles(int column) const
    {
        const TLmColumn& entry = m_logins->Columns()[std::size_t(column)];
        std::vector<TItemSortRow> rows;
        for (int i = 0; i < m_logins->ItemCount(); ++i) {
            auto* login = dynamic_cast<TLmLogin*>(m_logins->GetItem(i));
            rows.push_back({login->GetTitle(),
                            {},
                            login->GetUpdated(),
                            login->GetPasswordStrength(),
                            int(m_logins->Columns().size()) - 1});
        }
        std::vector<int> order(rows.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            return CompareItemRows(&rows[std::size_t(a)], &rows[std::size_t(b)], column, entry.Descending,
                                   entry.DataType) < 0;
        });
        QStringList titles;
        for (const int i : order)
            titles << rows[std::size_t(i)].Title;
        return titles;
    }

    QTemporaryDir m_dir;
    TKeychain m_vault;
    std::unique_ptr<TLmCategories> m_categories;
    TLmCustomCategory* m_logins = nullptr;
    TLmItemListModel m_model;
    TLmItemSortProxy m_proxy;
};

TEST_P(ItemListOrder, TitlesFollowTheCaseInsensitiveRuleBothWays)
{
    SortBy(0, false);
    m_model.Fill(m_logins, nullptr);
    EXPECT_EQ(Titles(), kTitlesInOrder);
    SortBy(0, true);
    QStringList reversed = kTitlesInOrder;
    std::reverse(reversed.begin(), reversed.end());
    EXPECT_EQ(Titles(), reversed);
}

TEST_P(ItemListOrder, DatesAndStrengthsOrderByValueThenTitle)
{
    m_model.Fill(m_logins, nullptr);
    for (const TLmDataType type : {TLmDataType::dtDate, TLmDataType::dtPassword}) {
        const int column = ColumnOf(type);
        ASSERT_GT(column, 0) << int(type);
        for (const bool descending : {false, true}) {
            SortBy(column, descending);
            EXPECT_EQ(Titles(), ComparedTitles(column)) << int(type) << " " << descending;
        }
    }
    // The values really decide: the weakest password leads the strength order.
    SortBy(ColumnOf(TLmDataType::dtPassword), false);
    EXPECT_EQ(m_proxy.index(0, 0).data(StrengthRole).toInt(),
              dynamic_cast<TLmLogin*>(m_model.ItemAt(m_proxy.mapToSource(m_proxy.index(0, 0)).row()))
                  ->GetPasswordStrength());
    EXPECT_LT(m_proxy.index(0, 0).data(StrengthRole).toInt(),
              m_proxy.index(m_proxy.rowCount() - 1, 0).data(StrengthRole).toInt());
}

TEST_P(ItemListOrder, AnEditedItemTakesItsNewPlace)
{
    const int date = ColumnOf(TLmDataType::dtDate);
    ASSERT_GT(date, 0);
    SortBy(date, false);
    m_model.Fill(m_logins, nullptr);
    const int oldest = m_proxy.mapToSource(m_proxy.index(0, 0)).row();
    TLmItem* item = m_model.ItemAt(oldest);
    ASSERT_EQ(item->GetTitle(), QString()); // the oldest dates tie; the empty title leads them
    // The edit gives it a new title and makes it the newest item.
    item->SetTitle(QStringLiteral("Aardvark"));
    ASSERT_GT(item->GetUpdated(), 1030);
    // The window fills the row again; the proxy follows the change by itself.
    m_model.RefillRow(oldest);
    EXPECT_EQ(Titles().last(), "Aardvark");
    EXPECT_EQ(Titles(), ComparedTitles(date));
    SortBy(0, false);
    EXPECT_EQ(Titles().mid(0, 2), (QStringList{"Aardvark", "eve"}));
    // And once more under a sort already in place, as the edit form's road leaves it.
    item->SetTitle(QStringLiteral("zz top"));
    m_model.RefillRow(oldest);
    m_proxy.invalidate();
    EXPECT_EQ(Titles(), ComparedTitles(0));
    EXPECT_EQ(Titles().indexOf("zz top"), Titles().indexOf("Zeta") + 1);
}

// The strength the listing opened with an item's overview orders the list until a strength is set
// since, which then decides the row's place and bar.
TEST_P(ItemListOrder, AStrengthSetSinceTheListingTakesTheListedOnesPlace)
{
    const int strength = ColumnOf(TLmDataType::dtPassword);
    ASSERT_GT(strength, 0);
    SortBy(strength, false);
    m_model.Fill(m_logins, nullptr);
    const int weakest = m_proxy.mapToSource(m_proxy.index(0, 0)).row();
    auto* login = dynamic_cast<TLmLogin*>(m_model.ItemAt(weakest));
    ASSERT_NE(login, nullptr);
    ASSERT_LT(login->GetPasswordStrength(), 100);
    login->BeginModify();
    login->SetPasswordStrength(100);
    login->EndModify();
    EXPECT_EQ(login->GetPasswordStrength(), 100);
    m_model.RefillRow(weakest);
    const QModelIndex shown = m_proxy.mapFromSource(m_model.index(weakest, 0));
    EXPECT_GT(shown.row(), 0);
    EXPECT_EQ(shown.data(StrengthRole).toInt(), 100);
    EXPECT_EQ(Titles(), ComparedTitles(strength));
}

// A new order keeps the view's current row and selection on their items, and a sort of -1 shows
// the category's own order.
TEST_P(ItemListOrder, ASortKeepsTheSelectionOnItsItems)
{
    SortBy(0, false);
    m_model.Fill(m_logins, nullptr);
    QItemSelectionModel selection(&m_proxy);
    const QModelIndex first = m_proxy.index(0, 0);
    TLmItem* current = m_model.ItemAt(m_proxy.mapToSource(first).row());
    TLmItem* selected = m_model.ItemAt(m_proxy.mapToSource(m_proxy.index(2, 0)).row());
    selection.setCurrentIndex(first, QItemSelectionModel::NoUpdate);
    selection.select(m_proxy.index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    for (const bool descending : {true, false}) {
        SortBy(0, descending);
        EXPECT_EQ(m_model.ItemAt(m_proxy.mapToSource(selection.currentIndex()).row()), current) << descending;
        ASSERT_EQ(selection.selectedRows().size(), 1) << descending;
        EXPECT_EQ(m_model.ItemAt(m_proxy.mapToSource(selection.selectedRows().front()).row()), selected);
    }
    EXPECT_EQ(selection.currentIndex().row(), 0);
    m_proxy.sort(-1);
    for (int row = 0; row < m_proxy.rowCount(); ++row)
        EXPECT_EQ(m_model.ItemAt(m_proxy.mapToSource(m_proxy.index(row, 0)).row()), m_logins->GetItem(row));
}

INSTANTIATE_TEST_SUITE_P(BothFormats, ItemListOrder, ::testing::Values(".lmvault", ".tervakeychain"),
                         [](const auto& info) { return std::string(info.param + 1); });

} // namespace
} // namespace lm
