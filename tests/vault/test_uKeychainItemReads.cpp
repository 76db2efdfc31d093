// The batch read of item details over the vault's item files gives, item by item, what the read
// of one item gives, for odd and damaged items too, notes the same damage, and opens no item it
// was not asked for.
#include "Format3Vault.h"
#include "LmVaultFixture.h"

#include "foundation/uJSON.h"
#include "foundation/uRandom.h"
#include "foundation/uSettings.h"
#include "vault/uKeychain.h"

#include <QFile>
#include <QHash>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>

namespace lm::test {
namespace {

constexpr char16_t kPassword[] = u"item reads password";

struct TItem
{
    const char* Title;
    int Kind;
    const char* Details;
    bool Trashed = false;
};

const TItem kItems[] = {
    {"Plain", 1, R"({"fields":[{"designation":"password","name":"p","value":"Plain-Pass-1!"}]})"},
    {"No password", 1, R"({"fields":[{"designation":"username","name":"u","value":"user"}]})"},
    {"Empty details", 1, "{}"},
    {"History only", 1, R"({"passwordHistory":[{"value":"old","time":5}],"fields":[]})"},
    {"Odd texts", 1,
     R"({"fields":[{"designation":"password","value":"p\u00e4\u00df \"q\" \u2713"}],"notesPlain":"",)"
     R"("sections":[{"name":"s","fields":[{"n":"x","v":{"nested":[1,2.5,null,true]},"k":"string"}]}]})"},
    {"Note", 3, R"({"notesPlain":"hello"})"},
    {"Trashed", 1, R"({"fields":[{"designation":"password","value":"gone"}]})", true},
    {"Bad details", 1, R"({"fields":[{"designation":"password","value":"lost"}]})"},
    {"Bad record", 1, R"({"fields":[{"designation":"password","value":"lost too"}]})"},
};

// One character of the value of the first `member` after the text `after` changed.
bool SpoilValue(const QString& path, const QByteArray& after, QByteArrayView member)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray text = file.readAll();
    file.close();
    const qsizetype at = text.indexOf(after);
    const qsizetype value = at < 0 ? -1 : text.indexOf(member, at);
    if (value < 0)
        return false;
    const qsizetype spot = value + member.size() + 10;
    text[spot] = text[spot] == 'A' ? 'B' : 'A';
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// The parameter: an lmvault vault, else a tervakeychain one.
class ItemReads : public ::testing::TestWithParam<bool>
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        WriteSettingBool(siSounds, false);
        if (GetParam()) {
            m_folder = NewLmVaultFolder(m_dir.path(), QStringLiteral("Reads.lmvault"));
        } else {
            m_folder = m_dir.filePath(QStringLiteral("Reads.tervakeychain"));
            ASSERT_TRUE(QDir().mkpath(m_folder));
            ASSERT_TRUE(CopyTemplateInto(m_folder));
        }
        const std::unique_ptr<TKeychain> maker = OpenVault(true);
        TCloudKeychainFormat& format = *maker->GetFormat();
        qint64 created = 1600000000;
        for (const TItem& item : kItems) {
            const QByteArray uuid = NewUUID().toLatin1();
            created += 1000;
            ASSERT_TRUE(
                format.CreateItem(TLmNewItem{.Kind = item.Kind,
                                             .Uuid = uuid,
                                             .Created = created,
                                             .Updated = created + 60,
                                             .Trashed = item.Trashed,
                                             .Title = QString::fromUtf8(item.Title),
                                             .Urls = QStringLiteral("https://site.example/"),
                                             .Autosubmit = "default",
                                             .Details = NewSecureStringA(QByteArrayView(item.Details))}));
            ASSERT_TRUE(format.CommitItem(uuid));
            m_uuids[item.Title] = uuid;
        }
        const QString data = m_folder + format.DataFolder();
        const QByteArray bad = m_uuids["Bad details"];
        const QByteArray record = m_uuids["Bad record"];
        if (GetParam()) {
            // The sealed details, and the record's MAC alone (its details would still open): either
            // fails the record's MAC.
            ASSERT_TRUE(SpoilValue(data + "band_" + QChar::fromLatin1(bad.front()) + ".js", bad, "\"d\":\""));
            ASSERT_TRUE(SpoilValue(data + "band_" + QChar::fromLatin1(record.front()) + ".js", record,
                                   "\"hmac\":\""));
        } else {
            // Details that do not decrypt, and a file that does not parse but passes for an item.
            ASSERT_TRUE(SpoilValue(data + bad + format.ItemFileExtension(), {}, "\"encrypted\":\""));
            QFile file(data + record + format.ItemFileExtension());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("{\"uuid\":\"" + record + "\",\"title\":\"Bad record\",\"encrypted\":}");
        }
    }

    // A vault object of its own on the folder, unlocked: nothing read yet.
    std::unique_ptr<TKeychain> OpenVault(bool create = false)
    {
        return OpenUnlockedVault(m_folder, kPassword, create);
    }

    static QByteArray TextOf(const TJSONObject* details)
    {
        return details ? JSONToText(details) : QByteArray("<none>");
    }

    // Which items the vault's listing of every item shows as damaged.
    static QSet<QByteArray> Damaged(TKeychain& vault)
    {
        TLmOverviews overviews;
        vault.GetOverviews(lmAll, overviews);
        QSet<QByteArray> damaged;
        for (const TLmOverview& overview : overviews)
            if (overview.Damaged)
                damaged.insert(overview.Uuid);
        return damaged;
    }

    QTemporaryDir m_dir;
    QString m_folder;
    std::map<QByteArray, QByteArray> m_uuids;
};

TEST_P(ItemReads, TheBatchGivesWhatEachItemReadGives)
{
    const QByteArray unknown = NewUUID().toLatin1();
    QSet<QByteArray> wanted{unknown};
    for (const auto& [title, uuid] : m_uuids)
        wanted.insert(uuid);

    const std::unique_ptr<TKeychain> batch = OpenVault();
    QHash<QByteArray, QByteArray> read;
    QHash<QByteArray, std::optional<int>> held;
    QHash<QByteArray, std::optional<qint64>> created;
    batch->ReadItems(wanted, [&](const QByteArray& uuid, TItemRead item) {
        EXPECT_FALSE(read.contains(uuid)) << uuid.constData();
        read.insert(uuid, TextOf(item.Details.get()));
        held.insert(uuid, item.HeldStrength);
        created.insert(uuid, item.Created);
    });
    EXPECT_EQ(read.size(), wanted.size());

    const std::unique_ptr<TKeychain> single = OpenVault();
    TCloudKeychainFormat& format = *single->GetFormat();
    for (const QByteArray& uuid : wanted) {
        const auto title =
            std::find_if(m_uuids.begin(), m_uuids.end(), [&](const auto& e) { return e.second == uuid; });
        SCOPED_TRACE(title == m_uuids.end() ? "unknown" : title->first.constData());
        EXPECT_EQ(read.value(uuid), TextOf(format.ParseDetails(uuid).get()));
        if (const std::optional<qint64> time = created.value(uuid)) {
            EXPECT_EQ(*time, format.ItemCreatedAt(uuid));
        }
        // A strength held is the one ItemStrength gives without asking; none held, it asks.
        if (const std::optional<int> strength = held.value(uuid)) {
            EXPECT_EQ(format.ItemStrength(uuid, [](TKeychainFormat&, const QByteArray&) { return -7; }),
                      *strength != 0 ? *strength : -7);
        }
    }
    EXPECT_NE(read.value(m_uuids["Plain"]), "<none>");
    EXPECT_NE(read.value(m_uuids["Odd texts"]), "<none>");
    for (const QByteArray& uuid : {m_uuids["Bad record"], unknown})
        EXPECT_EQ(read.value(uuid), "<none>") << uuid.constData();
    // tervakeychain reads details that do not decrypt as empty ones, noting the damage.
    EXPECT_EQ(read.value(m_uuids["Bad details"]), GetParam() ? "<none>" : "{}");
    // The damage each read noted shows in the listing alike.
    const QSet<QByteArray> damaged = Damaged(*batch);
    EXPECT_EQ(damaged, Damaged(*single));
    EXPECT_TRUE(damaged.contains(m_uuids["Bad details"]));
    EXPECT_TRUE(damaged.contains(m_uuids["Bad record"]));
}

TEST_P(ItemReads, TheBatchOpensOnlyTheItemsAskedFor)
{
    const std::unique_ptr<TKeychain> vault = OpenVault();
    int visits = 0;
    vault->ReadItems({m_uuids["Plain"]}, [&](const QByteArray& uuid, TItemRead item) {
        ++visits;
        EXPECT_EQ(uuid, m_uuids["Plain"]);
        EXPECT_NE(item.Details, nullptr);
    });
    EXPECT_EQ(visits, 1);
    // Details that do not open are found only by reading them; the lmvault record fails its
    // MAC, which the listing checks of every record.
    EXPECT_EQ(Damaged(*vault).contains(m_uuids["Bad details"]), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Formats, ItemReads, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "LmVault" : "TervaKeychain"; });

} // namespace
} // namespace lm::test
