// A vault big enough that listing it fills the locked pool of secrets: a save, a new item and
// new random keys still work, on either format, with the pool's real size.
#include "FolderFormat.h"
#include "Format3Vault.h"
#include "LmVaultFixture.h"
#include "foundation/uExceptions.h"
#include "foundation/uRandom.h"
#include "foundation/uSettings.h"
#include "platform/components/CryptBuffer.h"
#include "platform/components/SecretMemory.h"
#include "vault/uItemFactory.h"
#include "vault/uItems.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat.h"
#include "vault/uKeychainFormat3.h"
#include "vault/uKeychainFormat4.h"
#include "vault/uVaultFolder.h"

#include <QTemporaryDir>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace lm::test {
namespace {

constexpr int kItems = 2000;
// What the listing finds free in a pool filled to the brim: less than its secrets take.
constexpr int kRoomBlocks = 32;

// Secrets held until the pool hands out heap for every size: the biggest first, then ever
// smaller into what is left.
std::vector<TCryptBytes> FillPool()
{
    std::vector<TCryptBytes> filling;
    for (size_t size = kMaxPooledSecret; size >= 16; size /= 2) {
        do
            filling.emplace_back(size);
        while (IsPooledSecretMemory(filling.back().data()));
        filling.pop_back();
    }
    return filling;
}

bool PoolIsFull()
{
    const TCryptBytes probe(64);
    return !IsPooledSecretMemory(probe.data());
}

class FullSecretPool : public ::testing::TestWithParam<bool>
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        WriteSettingBool(siSounds, false);
    }
    bool IsLmVault() const { return GetParam(); }

    // kItems logins written in one batch, as an import writes them.
    QString MakeVault()
    {
        const QString folder =
            m_dir.filePath(QStringLiteral("Big") + VaultFolderExtension(IsLmVault() ? LmVaultFormatKind : 0));
        if (IsLmVault())
            NewLmVaultFolder(m_dir.path(), QFileInfo(folder).fileName());
        else
            EXPECT_TRUE(CopyTemplateInto(folder));
        const auto vault = OpenUnlockedVault(folder, u"correct horse", true);
        TCloudKeychainFormat& format = *vault->GetFormat();
        TKeychainBatch batch(format);
        for (int i = 0; i < kItems; ++i) {
            const QByteArray details =
                R"({"fields":[{"designation":"password","value":"pw)" + QByteArray::number(i) + R"("}]})";
            const TLmNewItem item{.Kind = 1,
                                  .Uuid = NewUUID().toLatin1(),
                                  .Created = 100,
                                  .Updated = 200 + i,
                                  .Title = QStringLiteral("Login %1").arg(i),
                                  .Urls = QStringLiteral("https://site%1.example/").arg(i),
                                  .Details = NewSecureStringA(QByteArrayView(details))};
            EXPECT_TRUE(format.CreateItem(item) && format.CommitItem(item.Uuid));
        }
        EXPECT_TRUE(batch.Commit());
        return folder;
    }

    QTemporaryDir m_dir;
};

TEST_P(FullSecretPool, ASaveAndNewKeysWorkAfterAListingFilledThePool)
{
    const QString folder = MakeVault();
    auto vault = OpenUnlockedVault(folder, u"correct horse");

    std::vector<TCryptBytes> filling = FillPool();
    ASSERT_GT(filling.size(), size_t(kRoomBlocks)) << "no locked pool here";
    filling.erase(filling.begin(), filling.begin() + kRoomBlocks);
    ASSERT_FALSE(PoolIsFull());
    const size_t room = kRoomBlocks * kMaxPooledSecret;
    const size_t inUse = ProcessSecretPool().InUse();

    // The list and each row's overview, as the main window and the agent read them.
    TLmOverviews overviews;
    vault->GetOverviews(lmLive, overviews);
    ASSERT_EQ(int(overviews.size()), kItems);
    for (const TLmOverview& overview : overviews)
        ASSERT_NE(vault->GetFormat()->OverviewJsonText(overview.Uuid, {}, -1), "{}");
    if (IsLmVault()) {
        EXPECT_GE(ProcessSecretPool().InUse(), inUse + room / 2) << "the listing's overviews took the room";
    }
    std::vector<TCryptBytes> topUp = FillPool();
    ASSERT_TRUE(PoolIsFull());

    // New random keys, on this thread and on a new one, which makes new generators. A failing
    // generator throws.
    ASSERT_NO_THROW(EXPECT_EQ(GetCryptoRandomBytes(32).size(), 32));
    ASSERT_NO_THROW(EXPECT_EQ(MakePseudoRandomKey(64).size(), 64));
    qsizetype fresh = -1;
    std::thread([&fresh] {
        try {
            fresh = GetCryptoRandomBytes(32).size();
        } catch (const ELockmere&) {
        }
    }).join();
    EXPECT_EQ(fresh, 32);

    // A save of a listed item, and a new item with its own new key.
    const TLmOverview& listed = overviews[kItems / 2];
    ASSERT_NO_THROW({
        const std::unique_ptr<TLmItem> item = CreateItemFromOverview(vault.get(), listed, false);
        ASSERT_NE(item, nullptr);
        item->BeginModify();
        item->SetTitle(QStringLiteral("Saved"));
        item->SetDetailsJSON(NewSecureStringA(QByteArrayView(R"({"notesPlain":"changed"})")));
        item->EndModify();
    });
    QByteArray added;
    ASSERT_NO_THROW({
        TLmLoginFactory factory(vault.get(), {}, QStringLiteral("https://new.example/"),
                                QStringLiteral("New"));
        ASSERT_NE(factory.Item(), nullptr);
        factory.Item()->SetDetailsJSON(NewSecureStringA(QByteArrayView(R"({"notesPlain":"new"})")));
        factory.Item()->Save();
        ASSERT_TRUE(factory.Commit());
        added = factory.Uuid();
    });

    // Another unlock derives the key again; both writes read back.
    vault->Lock(lcVault);
    vault.reset();
    auto reopened = OpenUnlockedVault(folder, u"correct horse");
    TLmOverview found;
    ASSERT_TRUE(reopened->FindOverviewByTitle(u"Saved", found));
    EXPECT_EQ(found.Uuid, listed.Uuid);
    EXPECT_TRUE(reopened->GetItemContents(listed.Uuid)->Text().view().contains("changed"));
    ASSERT_TRUE(reopened->GetItemContents(added));
    EXPECT_TRUE(reopened->GetItemContents(added)->Text().view().contains("new"));
}

INSTANTIATE_TEST_SUITE_P(Formats, FullSecretPool, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "LmVault" : "TervaKeychain"; });

} // namespace
} // namespace lm::test
