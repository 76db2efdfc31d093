// The item and folder factories: what they write at once, what Commit and Cancel ask of the
// format, and the folder watch paused while any factory lives, whatever order they go in.
#include "FolderFormat.h"
#include "InMemoryFormat.h"
#include "foundation/uDirectoryWatch.h"
#include "foundation/uRandom.h"
#include "vault/uCategories.h"
#include "vault/uCategoryLists.h"
#include "vault/uItemFactory.h"
#include "vault/uItems.h"
#include "vault/uKeychain.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace lm::test {
namespace {

class ItemFactory : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        auto format = std::make_unique<TInMemoryFormat>(true, &m_vault);
        m_format = format.get();
        m_format->CreateVault(m_dir.path(), NewSecureStringW(u"pw"));
        ASSERT_TRUE(m_format->Unlock(NewSecureStringW(u"pw")));
        m_vault.SetFormat(std::move(format));
        DirectoryWatch().SetFolder(m_dir.path());
    }
    void TearDown() override
    {
        DirectoryWatch().SetActive(false);
        DirectoryWatch().SetFolder({});
    }
    bool Stored(const QByteArray& uuid) { return m_format->ItemFileAge(uuid) != 0; }

    QTemporaryDir m_dir;
    TFolderKeychain m_vault;
    TInMemoryFormat* m_format = nullptr;
};

TEST_F(ItemFactory, ALoginTakesItsFirstUrlLineAsLocation)
{
    TLmLoginFactory factory(&m_vault, "F1", u"https://one.example/\nhttps://two.example/", u"Mail");
    ASSERT_NE(factory.Item(), nullptr);
    const TLmOverview& overview = factory.Item()->Overview();
    EXPECT_EQ(overview.Kind, 1);
    EXPECT_EQ(overview.Uuid, factory.Uuid());
    EXPECT_EQ(overview.Location, QStringLiteral("https://one.example/"));
    EXPECT_EQ(overview.Url, QStringLiteral("https://one.example/\nhttps://two.example/"));
    EXPECT_EQ(overview.Title, QStringLiteral("Mail"));
    EXPECT_EQ(overview.FolderUuid, QByteArray("F1"));
    EXPECT_EQ(overview.Updated, factory.Created());
    EXPECT_TRUE(factory.Item()->IsNew());
    EXPECT_TRUE(IsUUID(QString::fromLatin1(factory.Uuid())));
    EXPECT_TRUE(Stored(factory.Uuid()));
    EXPECT_EQ(m_format->StoredDetails(factory.Uuid()), QByteArray("{}"));
    EXPECT_TRUE(factory.Commit());
}

TEST_F(ItemFactory, KindsWithoutAnItemClassWriteNothing)
{
    for (int kind : {0, 9, 27}) {
        TLmItemFactory factory(&m_vault, {}, u"", u"Folder", kind);
        EXPECT_EQ(factory.Item(), nullptr);
        EXPECT_FALSE(Stored(factory.Uuid()));
        EXPECT_FALSE(factory.Commit()) << kind;
        EXPECT_FALSE(factory.Cancel()) << kind;
    }
}

TEST_F(ItemFactory, CancelRemovesTheRecordAndTheItem)
{
    TLmItemFactory factory(&m_vault, {}, u"", u"Note", 3);
    ASSERT_NE(factory.Item(), nullptr);
    EXPECT_TRUE(factory.Cancel());
    EXPECT_EQ(factory.Item(), nullptr);
    EXPECT_FALSE(Stored(factory.Uuid()));
    EXPECT_FALSE(factory.Commit());
}

TEST_F(ItemFactory, AGivenIdentifierAndTime)
{
    const QByteArray uuid = "0123456789ABCDEF0123456789ABCDEF";
    TLmItemFactory factory(&m_vault, {}, u"", u"Card", 1234, uuid, 2);
    EXPECT_EQ(factory.Uuid(), uuid);
    EXPECT_EQ(factory.Created(), 1234);
    EXPECT_EQ(m_format->ItemCreatedAt(uuid), 1234);
}

TEST_F(ItemFactory, FoldersAreWrittenCommittedAndCancelled)
{
    TLmFolderFactory kept(&m_vault, {}, u"Work");
    EXPECT_TRUE(kept.IsCreated());
    EXPECT_TRUE(kept.Commit());
    TLmFolderFactory dropped(&m_vault, kept.Uuid(), u"Old");
    EXPECT_TRUE(dropped.Cancel());
    EXPECT_FALSE(dropped.IsCreated());
    EXPECT_FALSE(Stored(dropped.Uuid()));
    EXPECT_TRUE(Stored(kept.Uuid()));
}

TEST_F(ItemFactory, WithCategoryListsAFolderFactoryHoldsTheFolderUntilCancelled)
{
    TLmCategories categories(&m_vault);
    TLmFolderFactory factory(&m_vault, "F1", u"Bills", &categories);
    ASSERT_NE(factory.Folder(), nullptr);
    EXPECT_EQ(factory.Folder()->Uuid(), factory.Uuid());
    EXPECT_EQ(factory.Folder()->Title(), QStringLiteral("Bills"));
    EXPECT_EQ(factory.Folder()->ParentUuid(), "F1");
    EXPECT_TRUE(factory.Cancel());
    EXPECT_EQ(factory.Folder(), nullptr);
    EXPECT_EQ(TLmFolderFactory(&m_vault, {}, u"Plain").Folder(), nullptr);
}

TEST_F(ItemFactory, TheWatchIsPausedUntilTheLastFactoryGoesInAnyOrder)
{
    DirectoryWatch().SetActive(true);
    ASSERT_TRUE(DirectoryWatch().IsWatching());
    auto first = std::make_unique<TLmLoginFactory>(&m_vault, QByteArray(), u"", u"A");
    auto second = std::make_unique<TLmFolderFactory>(&m_vault, QByteArray(), u"B");
    EXPECT_TRUE(DirectoryWatch().IsPaused());
    first.reset(); // in creation order, not the reverse
    EXPECT_TRUE(DirectoryWatch().IsPaused());
    second.reset();
    EXPECT_FALSE(DirectoryWatch().IsPaused());
    EXPECT_TRUE(DirectoryWatch().Active());
    EXPECT_TRUE(DirectoryWatch().IsWatching());
}

TEST_F(ItemFactory, AWatchThatWasOffStaysOff)
{
    DirectoryWatch().SetActive(false);
    {
        TLmLoginFactory factory(&m_vault, {}, u"", u"A");
    }
    EXPECT_FALSE(DirectoryWatch().Active());
    EXPECT_FALSE(DirectoryWatch().IsWatching());
}

} // namespace
} // namespace lm::test
