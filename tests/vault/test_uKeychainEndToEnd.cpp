// A vault from creation to reopening on the real formats: create, unlock, add a thousand items,
// search, lock, reopen, unlock and find them all; a move into the vault itself is refused.
#include "Format3Vault.h"
#include "FolderFormat.h"
#include "foundation/uRandom.h"
#include "foundation/uSettings.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat.h"

#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace lm::test {
namespace {

constexpr int kItems = 1000;

QString Title(int i)
{
    return QStringLiteral("Item %1").arg(i, 4, 10, QChar(u'0'));
}

QByteArray Details(int i)
{
    return QStringLiteral(R"({"fields":[{"designation":"password","value":"secret-%1"}],"notesPlain":"note %1"})")
        .arg(i)
        .toUtf8();
}

// Each of the thousand writes is flushed to disk; a folder in memory, where there is one,
// keeps the test fast.
QString FastTempTemplate()
{
    const QFileInfo shm(QStringLiteral("/dev/shm"));
    return (shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath()) + QStringLiteral("/lm_e2e-XXXXXX");
}

class KeychainEndToEnd : public ::testing::Test
{
  protected:

    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        WriteSettingBool(siSounds, false);
    }
    // A new vault of the kind in a new folder, opened and unlocked.
    void Create(TKeychain& vault, const QString& folder)
    {
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(CopyTemplateInto(folder));
        vault.GetFormat()->CreateVault(folder, Password());
        vault.Open(folder);
        ASSERT_TRUE(vault.IsLocked());
        ASSERT_TRUE(vault.Unlock(Password()));
    }
    static ISecureStringW Password() { return NewSecureStringW(u"correct horse"); }
    static QSet<QByteArray> Uuids(TKeychain& vault)
    {
        TLmOverviews overviews;
        vault.GetOverviews(0, overviews);
        QSet<QByteArray> uuids;
        for (const TLmOverview& o : overviews)
            uuids.insert(o.Uuid);
        return uuids;
    }

    QTemporaryDir m_dir{FastTempTemplate()};
};

TEST_F(KeychainEndToEnd, TervaKeychainVaultFromCreationToReopening)
{
    const QString folder = m_dir.filePath("E2E.tervakeychain");
    QSet<QByteArray> added;
    {
        TKeychain vault;
        vault.SetLockSound(nullptr);
        vault.SetAgentLink(nullptr);
        Create(vault, folder);
        ASSERT_FALSE(vault.GetFormat()->IsCloudKeychain());
        TCloudKeychainFormat& format = *vault.GetFormat();
        for (int i = 0; i < kItems; ++i) {
            const QByteArray uuid = NewUUID().toLatin1();
            ASSERT_TRUE(format.CreateItem(1, uuid, 1000 + i, 1000 + i, 0, false, {}, Title(i),
                                          QStringLiteral("https://site%1.example/").arg(i), {}, {}, "default",
                                          NewSecureStringA(Details(i))))
                << i;
            ASSERT_TRUE(format.CommitItem(uuid));
            added.insert(uuid);
        }
        EXPECT_EQ(Uuids(vault), added);
        TLmOverviews overviews;
        vault.GetOverviews(0, overviews);
        int titles = 0, deep = 0;
        for (const TLmOverview& o : overviews) {
            titles += vault.ItemMatches(o, u"item 07", false);
            deep += vault.ItemMatches(o, u"SECRET-123", true);
        }
        EXPECT_EQ(titles, 100);
        EXPECT_EQ(deep, 1);
        EXPECT_EQ(vault.CountItems(false), kItems);
        EXPECT_EQ(vault.OldestCreatedAt(), 1000);
        vault.Lock(lcVault);
        EXPECT_TRUE(vault.IsLocked());
    }
    TKeychain reopened;
    reopened.SetLockSound(nullptr);
    reopened.SetAgentLink(nullptr);
    reopened.Open(folder);
    ASSERT_TRUE(reopened.IsLocked());
    EXPECT_FALSE(reopened.Unlock(NewSecureStringW(u"wrong")));
    ASSERT_TRUE(reopened.Unlock(Password()));
    EXPECT_EQ(Uuids(reopened), added);
    TLmOverview found;
    ASSERT_TRUE(reopened.FindOverviewByTitle(u"ITEM 0500", found));
    EXPECT_EQ(reopened.GetItemContents(found.Uuid)->Text().view().contains("secret-500"), true);

    EXPECT_FALSE(reopened.MoveTo(folder + "/data/nested.tervakeychain"));
    EXPECT_EQ(reopened.Path(), folder);
    EXPECT_FALSE(QFileInfo::exists(folder + "/data/nested.tervakeychain"));
    EXPECT_EQ(Uuids(reopened), added);
}

} // namespace
} // namespace lm::test
