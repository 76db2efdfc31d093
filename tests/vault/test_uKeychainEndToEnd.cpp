// A vault from creation to reopening on the real formats: create, unlock, add a thousand items,
// search, lock, reopen, unlock and find them all; a move into the vault itself is refused.
#include "FolderFormat.h"
#include "Format3Vault.h"
#include "foundation/uRandom.h"
#include "foundation/uSettings.h"
#include "vault/uItemFactory.h"
#include "vault/uItems.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat.h"
#include "vault/uKeychainFormat3.h"
#include "vault/uKeychainFormat4.h"
#include "vault/uVaultFolder.h"

#include <QDirIterator>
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
    return QStringLiteral(
               R"({"fields":[{"designation":"password","value":"secret-%1"}],"notesPlain":"note %1"})")
        .arg(i)
        .toUtf8();
}

// Each of the thousand writes is flushed to disk; a folder in memory, where there is one,
// keeps the test fast.
QString FastTempTemplate()
{
    const QFileInfo shm(QStringLiteral("/dev/shm"));
    return (shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath()) +
           QStringLiteral("/lm_e2e-XXXXXX");
}

bool CopyTree(const QString& from, const QString& to)
{
    QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    int copied = 0;
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = to + file.mid(from.size());
        QDir().mkpath(QFileInfo(target).path());
        copied += QFile::copy(file, target) ? 1 : 0;
    }
    return copied > 0;
}

class KeychainEndToEnd : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        WriteSettingBool(siSounds, false);
    }
    // A new vault of the folder's kind (by its extension), opened and unlocked.
    void Create(TKeychain& vault, const QString& folder)
    {
        ASSERT_TRUE(QDir().mkpath(folder));
        if (folder.endsWith(VaultFolderExtension(LmVaultFormatKind))) {
            // The template profile's folder is LM4CKF/default.
            const QString templ = QFileInfo(TKeychainFormat4::TemplateProfilePath()).dir().path();
            ASSERT_TRUE(CopyTree(QFileInfo(templ).path(), folder));
            TKeychainFormat4(&vault).CreateVault(folder, Password());
        } else {
            ASSERT_TRUE(CopyTemplateInto(folder));
            TKeychainFormat3(&vault).CreateVault(folder, Password());
        }
        vault.Open(folder);
        ASSERT_TRUE(vault.IsLocked());
        ASSERT_TRUE(vault.Unlock(Password()));
    }
    static ISecureStringW Password() { return NewSecureStringW(u"correct horse"); }
    static QSet<QByteArray> Uuids(TKeychain& vault)
    {
        TLmOverviews overviews;
        vault.GetOverviews(lmLive, overviews);
        QSet<QByteArray> uuids;
        for (const TLmOverview& o : overviews)
            uuids.insert(o.Uuid);
        return uuids;
    }

    // Create, unlock, add the items, search, lock; reopen, unlock, find them all; refuse a move
    // into the vault.
    void Run(const QString& folder, const QString& nested)
    {
        QSet<QByteArray> added;
        {
            TKeychain vault;
            vault.SetLockSound(nullptr);
            vault.SetAgentLink(nullptr);
            Create(vault, folder);
            ASSERT_EQ(vault.GetFormat()->IsCloudKeychain(), IsCloudKeychainFolder(folder));
            for (int i = 0; i < kItems; ++i)
                added.insert(AddItem(vault, i));
            ASSERT_EQ(added.size(), kItems);
            EXPECT_EQ(Uuids(vault), added);
            TLmOverviews overviews;
            vault.GetOverviews(lmLive, overviews);
            int titles = 0, deep = 0;
            for (const TLmOverview& o : overviews) {
                titles += vault.ItemMatches(o, u"item 07", false);
                deep += vault.ItemMatches(o, u"SECRET-123", true);
            }
            EXPECT_EQ(titles, 100);
            EXPECT_EQ(deep, 1);
            EXPECT_EQ(vault.CountItems(false), kItems);
            EXPECT_EQ(vault.CountCategoryItems(1, false), kItems);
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
        EXPECT_TRUE(reopened.GetItemContents(found.Uuid)->Text().view().contains("secret-500"));

        EXPECT_FALSE(reopened.MoveTo(nested));
        EXPECT_EQ(reopened.Path(), folder);
        EXPECT_FALSE(QFileInfo::exists(nested));
        EXPECT_EQ(Uuids(reopened), added);
    }
    // Through a login factory, as the editor makes a new login, with the details filled in
    // before the commit.
    static QByteArray AddItem(TKeychain& vault, int i)
    {
        TLmLoginFactory factory(&vault, {}, QStringLiteral("https://site%1.example/").arg(i), Title(i));
        EXPECT_NE(factory.Item(), nullptr);
        if (!factory.Item())
            return {};
        factory.Item()->SetDetailsJSON(NewSecureStringA(Details(i)));
        factory.Item()->Save();
        EXPECT_TRUE(factory.Commit());
        return factory.Uuid();
    }

    QTemporaryDir m_dir{FastTempTemplate()};
};

TEST_F(KeychainEndToEnd, TervaKeychain)
{
    const QString folder = m_dir.filePath("E2E.tervakeychain");
    Run(folder, folder + "/data/nested.tervakeychain");
}

TEST_F(KeychainEndToEnd, LmVault)
{
    const QString folder = m_dir.filePath("E2E.lmvault");
    Run(folder, folder + "/default/nested.lmvault");
}

} // namespace
} // namespace lm::test
