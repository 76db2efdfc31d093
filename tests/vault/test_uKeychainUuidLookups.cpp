// An item looked up by its uuid over the listing a vault keeps while its folder stands still: the
// answer follows every item another writer adds, trashes or changes, and every relisting.
#include "Format3Vault.h"
#include "LmVaultFixture.h"

#include "foundation/uRandom.h"
#include "foundation/uSettings.h"
#include "vault/uKeychain.h"

#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <memory>

namespace lm::test {
namespace {

constexpr char16_t kPassword[] = u"uuid lookups password";

// The uuid with the case of each letter turned.
QByteArray OtherCase(const QByteArray& uuid)
{
    QByteArray turned = uuid;
    for (char& c : turned)
        c = c >= 'a' && c <= 'z' ? char(c - 32) : c >= 'A' && c <= 'Z' ? char(c + 32) : c;
    return turned;
}

// The parameter: an lmvault vault, else a tervakeychain one.
class UuidLookups : public ::testing::TestWithParam<bool>
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        WriteSettingBool(siSounds, false);
        if (GetParam()) {
            m_folder = NewLmVaultFolder(m_dir.path(), QStringLiteral("Lookups.lmvault"));
        } else {
            m_folder = m_dir.filePath(QStringLiteral("Lookups.tervakeychain"));
            ASSERT_TRUE(QDir().mkpath(m_folder));
            ASSERT_TRUE(CopyTemplateInto(m_folder));
        }
        m_writer = OpenUnlockedVault(m_folder, kPassword, true);
        for (const char* title : {"One", "Two", "Three"})
            Add(title);
        Settle();
    }

    void Add(const char* title)
    {
        const QByteArray uuid = NewUUID().toLatin1();
        TCloudKeychainFormat& format = *m_writer->GetFormat();
        ASSERT_TRUE(format.CreateItem(TLmNewItem{.Kind = 1,
                                                 .Uuid = uuid,
                                                 .Created = 1000,
                                                 .Updated = 2000,
                                                 .Title = QString::fromLatin1(title),
                                                 .Urls = QStringLiteral("https://site.example/"),
                                                 .Details = NewSecureStringA(QByteArrayView("{}"))}));
        ASSERT_TRUE(format.CommitItem(uuid));
        m_uuids[title] = uuid;
    }

    void Save(const char* title, const QString& newTitle, bool trashed)
    {
        TCloudKeychainFormat& format = *m_writer->GetFormat();
        const QByteArray& uuid = m_uuids[title];
        format.BeginSave(uuid);
        format.SetItemTitle(uuid, newTitle);
        format.SetItemTrashed(uuid, trashed);
        const bool saved = format.SaveItem(1, uuid, 0, trashed, u"https://site.example/", newTitle, {});
        format.EndSave(uuid);
        ASSERT_TRUE(saved);
    }

    // Every file and folder of the vault made older than any settling time, each time by another
    // second, so that a file written since never keeps the stamp it had.
    void Settle()
    {
        ++m_settles;
        const timespec old[2] = {{::time(nullptr) - 3600 + m_settles, 0},
                                 {::time(nullptr) - 3600 + m_settles, 0}};
        QStringList paths;
        QDirIterator it(m_folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            paths << it.next();
        // The deepest first: a change inside a folder would make the folder new again.
        std::sort(paths.begin(), paths.end(),
                  [](const QString& a, const QString& b) { return a.size() > b.size(); });
        for (const QString& path : paths)
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), old, 0), 0);
    }

    // The title found for the item, "<none>" when the look-up finds none.
    QString Found(TKeychain& vault, const char* title, TLmListMode mode = lmLive, bool* trashed = nullptr)
    {
        TLmOverview overview;
        if (!vault.FindOverviewByUuid(OtherCase(m_uuids[title]), overview, mode))
            return QStringLiteral("<none>");
        if (trashed)
            *trashed = overview.Trashed;
        return overview.Title;
    }

    QTemporaryDir m_dir;
    QString m_folder;
    std::unique_ptr<TKeychain> m_writer;
    std::map<QByteArray, QByteArray> m_uuids;
    int m_settles = 0;
};

TEST_P(UuidLookups, FollowEveryChangeOfTheFolder)
{
    const std::unique_ptr<TKeychain> reader = OpenUnlockedVault(m_folder, kPassword);
    for (const char* title : {"One", "Two", "Three"})
        EXPECT_EQ(Found(*reader, title), QString::fromLatin1(title));
    TLmOverview overview;
    EXPECT_FALSE(reader->FindOverviewByUuid(NewUUID().toLatin1(), overview, lmLive));

    Add("Four");
    Settle();
    EXPECT_EQ(Found(*reader, "Four"), QStringLiteral("Four"));
    EXPECT_EQ(Found(*reader, "One"), QStringLiteral("One"));

    Save("Two", QStringLiteral("Two"), true);
    Settle();
    EXPECT_EQ(Found(*reader, "Two"), QStringLiteral("<none>"));
    bool trashed = false;
    EXPECT_EQ(Found(*reader, "Two", lmAll, &trashed), QStringLiteral("Two"));
    EXPECT_TRUE(trashed);
    EXPECT_EQ(Found(*reader, "Four"), QStringLiteral("Four"));

    Save("Three", QStringLiteral("Three renamed"), false);
    Settle();
    EXPECT_EQ(Found(*reader, "Three"), QStringLiteral("Three renamed"));

    // A lock forgets every answer; the one given after it is of the folder as it is then.
    reader->Lock(lcVault);
    Save("One", QStringLiteral("One renamed"), false);
    Settle();
    ASSERT_TRUE(reader->Unlock(WidePassword(kPassword)));
    EXPECT_EQ(Found(*reader, "One"), QStringLiteral("One renamed"));
    EXPECT_EQ(Found(*reader, "Four"), QStringLiteral("Four"));
    EXPECT_EQ(Found(*reader, "Two"), QStringLiteral("<none>"));
}

INSTANTIATE_TEST_SUITE_P(Formats, UuidLookups, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "LmVault" : "TervaKeychain"; });

} // namespace
} // namespace lm::test
