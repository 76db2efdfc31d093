/*
 * Checks how single values are taken out of an item's JSON text and how cached properties expire.
 * The first tests call free functions on literal texts; most of these take a default that comes
 * back when the member is missing or unusable. The later tests run on an unlocked vault fixture,
 * where the same kind of reading goes through the format object on a record it produced itself.
 * There the overview is encrypted, so title and details cannot be read from the text.
 */
#include "vault/uFileCache4.h"

#include "LmVaultUnlocked.h"
#include "foundation/uJSONParser.h"

#include <gtest/gtest.h>

namespace lm {
namespace {

TEST(ItemTextReaders, ReadTheMembersOfBothFormats)
{
    EXPECT_EQ(CachedItemUuid(R"({"uuid":"ABC","x":1})"), "ABC");
    EXPECT_EQ(CachedItemCreated(R"({"createdAt":1234,"updatedAt":5})", 7), 1234);
    // "created" wins over "createdAt" when both are present; the line above shows the fallback.
    EXPECT_EQ(CachedItemCreated(R"({"created":11,"createdAt":1234})", 7), 11);
    // A value that is not a number counts as missing and gives the default.
    EXPECT_EQ(CachedItemCreated(R"({"created":"x"})", 7), 7);
    EXPECT_EQ(CachedItemUpdated(R"({"updatedAt":5})", 7), 5);
    EXPECT_TRUE(CachedItemTrashed(R"({"trashed":TRUE})"));
    EXPECT_TRUE(CachedItemTrashed(R"({"trashed":true})"));
    // Only the literal true counts, in either case; the number 1 does not.
    EXPECT_FALSE(CachedItemTrashed(R"({"trashed":1})"));
    EXPECT_FALSE(CachedItemTrashed(R"({"uuid":"x"})"));
    EXPECT_EQ(CachedItemIcon(R"({"icon":"iVBOR"})"), "iVBOR");
    // The file name is compared without case, and a band file has kind 0.
    EXPECT_EQ(FileKindOfName(QStringLiteral("/v/default/FOLDERS.JS")), 9);
    EXPECT_EQ(FileKindOfName(QStringLiteral("/v/default/band_A.js")), 0);
}

TEST(ItemTextReaders, KindFromCodeOrTypeName)
{
    struct Case
    {
        const char* text;
        int kind;
    };
    // Codes outside the table, such as 099 and 777, give the caller's 42 just as a missing member
    // does.
    const Case cases[] = {
        {R"({"category":"001"})", 1},           {R"({"category":"111"})", 11},
        {R"({"category":"099"})", 42},          {R"({"category":"777"})", 42},
        {R"({"categoryUUID":"103"})", 24},      {R"({"typeName":"wallet.financial.CreditCard"})", 2},
        {R"({"typeName":"no.such.Type"})", 42}, {R"({"x":1})", 42},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CachedItemCategory(c.text, 42), c.kind) << c.text;
    // Not a round trip: kind 10 is written as "111", which reads back as 11 above.
    EXPECT_EQ(KindToCategoryCode(10), "111");
    EXPECT_EQ(KindToCategoryCode(9), "");
    // The 128 bit is ignored: 152 gives the same code as 24.
    EXPECT_EQ(KindToCategoryCode(24 | 128), "103");
}

TEST(ItemTextReaders, OverviewMembersOfExportedTexts)
{
    const QByteArray text = R"({"fave":0,"overview":{"title":"T","url":"https://www.example.com/login",
        "URLs":[{"u":"www.example.com"},{"u":"https://other.example"}],"tags":["a","","b"],"faveIndex":3},
        "details":{"notesPlain":"n"}})";
    EXPECT_EQ(CachedItemTitle(text, u"def"), QStringLiteral("T"));
    EXPECT_EQ(CachedItemTitle("{}", u"def"), QStringLiteral("def"));
    // An entry that occurs inside the text gathered so far is left out.
    EXPECT_EQ(CachedItemUrls(text, {}),
              QStringLiteral("https://www.example.com/login\nhttps://other.example"));
    EXPECT_EQ(CachedItemUrls("{}", u"d"), QStringLiteral("d"));
    // The top-level "fave" of 0 does not count, so the overview's 3 is used; a nonzero one, 5 in
    // the next line, takes precedence.
    EXPECT_EQ(CachedItemFaveIndex(text), 3);
    EXPECT_EQ(CachedItemFaveIndex(R"({"fave":5,"overview":{"faveIndex":3}})"), 5);
    // The empty tag is dropped and leaves no blank line.
    EXPECT_EQ(CachedItemTags(text), QStringLiteral("a\nb"));
    EXPECT_EQ(CachedItemDetails(text), R"({"notesPlain":"n"})");
    EXPECT_EQ(CachedItemDetails(R"({"uuid":"x"})"), "{}");
    // With no autosubmit member the default "never" is handed back, but the unknown default "x"
    // further down becomes "default".
    EXPECT_EQ(CachedItemAutosubmit(text, "never"), "never");
    EXPECT_EQ(CachedItemAutosubmit(R"({"overview":{"autosubmit":"ALWAYS"}})", "never"), "always");
    EXPECT_EQ(CachedItemAutosubmit(R"({"overview":{}})", "x"), "default");
}

using test::LmVaultUnlocked;

// The item saved is b, yet the entry of a has to go: entries are dropped by band file, not by
// item. The look-up of b beforehand shows that a value is still kept per item within the band.
TEST_F(LmVaultUnlocked, PropertyCacheEntriesGoWhenTheirBandIsWritten)
{
    const QByteArray a = NewItem(3, "{}");
    const QByteArray b = NewItem(3, "{}");
    const QString band = m_format->BandFilePath(a);
    TLmFileCache4& cache = PropertyCache4(TLmProperty4::Strength);
    cache.SetCachedValue(band, a, 42);
    ASSERT_EQ(cache.Lookup(band, a).value_or(0).toInt(), 42);
    EXPECT_FALSE(cache.Lookup(band, b));
    m_format->SetDetailsJson(b, NewSecureStringA(QByteArrayView(R"({"notesPlain":"x"})")));
    ASSERT_TRUE(m_format->SaveItem(3, b, 0, false, {}, {}, {}));
    EXPECT_FALSE(cache.Lookup(band, a));
}

TEST_F(LmVaultUnlocked, ItemTextOperationsReadBandRecords)
{
    const QByteArray uuid = NewItem(3, "{}");
    const QByteArray record = JSONToText(m_format->ItemJson(uuid));
    // The defaults of 0 differ from the expected numbers, so a failed read cannot pass unnoticed.
    EXPECT_EQ(m_format->TextUuid(record), uuid);
    EXPECT_EQ(m_format->TextKind(record, 0), 3);
    EXPECT_EQ(m_format->TextCreatedAt(record, 0), 100);
    EXPECT_EQ(m_format->TextUpdatedAt(record, 0), 200);
    EXPECT_FALSE(m_format->TextIsTrashed(record));
    // The overview is sealed in a band record, so its readers give their defaults.
    EXPECT_EQ(m_format->TextTitle(record, u"d"), QStringLiteral("d"));
    EXPECT_EQ(m_format->TextDetails(record), "{}");
}

} // namespace
} // namespace lm
