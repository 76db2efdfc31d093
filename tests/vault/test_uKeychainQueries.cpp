// The vault-wide questions: which files of the data folder they read and how they combine what
// each file gives.
#include "FolderFormat.h"
#include "vault/uKeychain.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace lm::test {
namespace {

// Joins the JSON texts into the content of a band or folders file: {a} and {b} give
// ld({"items":[{a},{b}]}); and an empty list gives ld({"items":[]});. The texts go in as they are,
// so each must be a complete object.
QByteArray Band(std::initializer_list<const char*> items)
{
    QByteArray text = "ld({\"items\":[";
    bool first = true;
    for (const char* item : items) {
        if (!first)
            text += ',';
        text += item;
        first = false;
    }
    return text + "]});";
}

// Opens a vault with four entries not in the trash, A1, A2, B1 and B2, the trashed A3 and two
// folders. Changing one of them shifts the expected numbers in several tests.
class KeychainQueries : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        const QString folder = m_dir.filePath("q.lmvault");
        MakeTestVault(folder, true, "pw");
        const QString data = folder + "/default/";
        WriteTestFile(
            data + "band_A.js",
            Band({R"({"uuid":"A1","kind":1,"title":"Bank","tags":"Home\nWork","created":300,"fave":1000})",
                  R"({"uuid":"A2","kind":3,"title":"ärger","created":100,"folder":"F1"})",
                  R"({"uuid":"A3","kind":1,"title":"Old","trashed":1,"created":50,"tags":"Gone"})"}));
        WriteTestFile(
            data + "band_B.js",
            Band({R"({"uuid":"B1","kind":0,"title":"ÄRGER"})",
                  R"({"uuid":"B2","kind":129,"title":"Mail","created":0,"fave":3000,"tags":"work"})"}));
        // Copies made by synchronisation tools, empty files and other files are never read.
        WriteTestFile(data + "band_A (copy).js",
                      Band({R"({"uuid":"C1","kind":1,"title":"Copy","created":1})"}));
        WriteTestFile(data + "band_0.js", "");
        WriteTestFile(data + "profile.js", "pw");
        WriteTestFile(data + "folders.js", Band({R"({"uuid":"F1","kind":9,"title":"ärger"})",
                                                 R"({"uuid":"F2","kind":9,"title":"Sub","folder":"F1"})"}));
        // Opened only after all files are written, so no query can meet a half-made data folder.
        m_vault.Open(folder);
    }
    static QStringList Uuids(const TLmOverviews& overviews)
    {
        QStringList uuids;
        for (const TLmOverview& o : overviews)
            uuids.append(QString::fromLatin1(o.Uuid));
        // Sorted so that the tests do not depend on the order in which the files are read.
        uuids.sort();
        return uuids;
    }

    QTemporaryDir m_dir;
    TFolderKeychain m_vault;
};

TEST_F(KeychainQueries, CountsAndTags)
{
    // A1, A2 and B2. B1 has kind 0, a tombstone, and is not counted; the trashed A3 is the 1 of
    // the next line.
    EXPECT_EQ(m_vault.CountItems(false), 3);
    EXPECT_EQ(m_vault.CountItems(true), 1);
    // A1 and B2: kind 129, which is 128 + 1, counts as kind 1 here.
    EXPECT_EQ(m_vault.CountCategoryItems(1, false), 2);
    EXPECT_EQ(m_vault.CountCategoryItems(1, true), 1);
    EXPECT_EQ(m_vault.CountFavourites(), 2);
    EXPECT_EQ(m_vault.MaxFaveIndex(), 3000);
    QStringList tags = m_vault.GetAllTags();
    tags.sort();
    // Tags are split at the line break, "Work" and "work" stay apart, and the tag of the trashed
    // A3 is included, unlike in GetTagsOfKinds.
    EXPECT_EQ(tags, QStringList({"Gone", "Home", "Work", "work"}));
}

TEST_F(KeychainQueries, TagsAndTaggedItemsOfKinds)
{
    // Live items of the kinds only, over every item file; copies and the folders file unread.
    QStringList tags = m_vault.GetTagsOfKinds(KindBit(1));
    tags.sort();
    EXPECT_EQ(tags, QStringList({"Home", "Work", "work"}));
    // The entries of these kinds, B1, A2 and the folders, carry no tags.
    EXPECT_TRUE(m_vault.GetTagsOfKinds(KindBit(0) | KindBit(3) | KindBit(9)).isEmpty());

    // Starts with a blank entry, which must be gone from the result: the query replaces what the
    // list held.
    TLmOverviews overviews{TLmOverview()};
    // Tags compare as the user's text, case ignored.
    m_vault.GetOverviewsByTag(KindBit(1), u"Work", overviews);
    EXPECT_EQ(Uuids(overviews), QStringList({"A1", "B2"}));
    m_vault.GetOverviewsByTag(KindBit(1), u"Gone", overviews);
    EXPECT_TRUE(overviews.empty());
    m_vault.GetOverviewsByTag(KindBit(3), u"Home", overviews);
    EXPECT_TRUE(overviews.empty());
}

TEST_F(KeychainQueries, OldestCreationSkipsFilesWithoutALiveItem)
{
    // A2's 100 is the answer. The trashed A3 with 50 and the copy with 1 are older but do not
    // count, and band_B has no creation time but B2's 0, which must not win as the smallest.
    EXPECT_EQ(m_vault.OldestCreatedAt(), 100);
    TFolderKeychain empty;
    // A vault that has opened no folder answers 0.
    EXPECT_EQ(empty.OldestCreatedAt(), 0);
}

TEST_F(KeychainQueries, OverviewsByMode)
{
    TLmOverviews overviews;
    m_vault.GetOverviews(lmLive, overviews);
    // lmLive also reads the folders file.
    EXPECT_EQ(Uuids(overviews), QStringList({"A1", "A2", "B1", "B2", "F1", "F2"}));
    m_vault.GetOverviews(lmTrashed, overviews);
    EXPECT_EQ(Uuids(overviews), QStringList({"A3"}));
    m_vault.GetOverviews(lmAll, overviews);
    // Four live entries, one trashed and two folders.
    EXPECT_EQ(overviews.size(), 7u);
    m_vault.GetOverviewsByTypes(KindBit(1) | KindBit(3), false, overviews);
    EXPECT_EQ(Uuids(overviews), QStringList({"A1", "A2", "B2"}));
    m_vault.GetFolderItems("F1", overviews);
    // F2 also names F1 as its folder, but it is a folder itself and not among the items.
    EXPECT_EQ(Uuids(overviews), QStringList({"A2"}));
}

TEST_F(KeychainQueries, FolderOverviewsKnowWhichHaveChildren)
{
    TLmOverviews folders;
    // F2 lies in F1, so F1 alone has a child folder.
    m_vault.GetFolderOverviews(9, false, folders, lmLive, {});
    ASSERT_EQ(Uuids(folders), QStringList({"F1", "F2"}));
    for (const TLmOverview& folder : folders)
        EXPECT_EQ(folder.HasChildren, folder.Uuid == "F1") << folder.Uuid.constData();
}

TEST_F(KeychainQueries, FindByUuidAndTitle)
{
    TLmOverview found;
    // Identifiers match in either case: "a1" finds A1, and "b2" below finds B2.
    EXPECT_TRUE(m_vault.FindOverviewByUuid("a1", found, lmLive));
    EXPECT_EQ(found.Title, QStringLiteral("Bank"));
    EXPECT_FALSE(m_vault.FindOverviewByUuid("", found, lmAll));
    // A3 is in the trash, which counts as not existing here; C1 stands only in the copied band
    // file, which is not read.
    EXPECT_FALSE(m_vault.ItemExists("A3"));
    EXPECT_TRUE(m_vault.ItemExists("b2"));
    EXPECT_FALSE(m_vault.ItemExists("C1"));

    // The tombstone and the folder of the same title are passed over.
    ASSERT_TRUE(m_vault.FindOverviewByTitle(u"ÄRGER", found));
    // A2's title is "ärger", so the match ignores case for letters beyond ASCII too. B1 has the
    // exact spelling but is the tombstone.
    EXPECT_EQ(found.Uuid, QByteArray("A2"));
    EXPECT_TRUE(m_vault.TitleExists(u"bank"));
    // Only a folder has this title, and folders do not count as items.
    EXPECT_FALSE(m_vault.TitleExists(u"Sub"));
    EXPECT_FALSE(m_vault.TitleExists(u""));
}

TEST(KeychainQueriesTerva, OneFilePerItemNamedAfterIt)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("t.tervakeychain");
    MakeTestVault(folder, false, "pw");
    const QString data = folder + "/data/default/";
    WriteTestFile(data + "AAA.lockmere", R"({"uuid":"AAA","kind":1,"title":"One","created":5})");
    // The identifier inside differs from the file's name, so this file is passed over, as is the
    // next one, which has no identifier at all.
    WriteTestFile(data + "BBB.lockmere", R"({"uuid":"XXX","kind":1,"title":"Misnamed","created":1})");
    WriteTestFile(data + "CCC.lockmere", "{}");
    TFolderKeychain vault;
    vault.Open(folder);
    EXPECT_EQ(vault.CountItems(false), 1);
    TLmOverviews overviews;
    vault.GetOverviews(lmAll, overviews);
    // lmAll would show trashed entries too, so the other two files are left out altogether and not
    // merely filtered by state.
    EXPECT_EQ(overviews.size(), 1u);
}

} // namespace
} // namespace lm::test
