// The listing of a tervakeychain vault reads its texts and works out their facts on a few threads
// once there are enough files: what it answers must be what the format answers of each file in
// turn, damaged, misnamed, empty and repeated texts among them.
#include "Format3Vault.h"

#include "foundation/uConstants.h"
#include "foundation/uFileProcs.h"
#include "foundation/uRandom.h"
#include "foundation/uSettings.h"
#include "vault/uKeychain.h"
#include "vault/uVaultFolder.h"
#include "vault/uVaultListing.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

namespace lm::test {
namespace {

constexpr char16_t kPassword[] = u"listing password";

QString Described(const TLmOverview& o)
{
    return QStringLiteral("%1 kind %2 %3 %4 folder %5 tags %6 at %7%8%9")
        .arg(QString::fromLatin1(o.Uuid))
        .arg(o.Kind)
        .arg(o.Title, o.Trashed ? QStringLiteral("trashed") : QStringLiteral("live"),
             QString::fromLatin1(o.FolderUuid), o.Tags)
        .arg(o.Updated)
        .arg(o.Damaged ? QStringLiteral(" damaged") : QString(),
             o.HasChildren ? QStringLiteral(" parent") : QString());
}

QStringList Described(const TLmOverviews& overviews)
{
    QStringList lines;
    for (const TLmOverview& o : overviews)
        lines << Described(o);
    lines.sort();
    return lines;
}

// The text of the i-th item file, by a cycle of the kinds of file a vault can hold.
QByteArray ItemText(int i, const QByteArray& uuid, const QByteArray& folder)
{
    const QByteArray common = "\"uuid\":\"" + uuid + "\",\"title\":\"Item " + QByteArray::number(i) +
                              "\",\"createdAt\":" + QByteArray::number(1000 + i) +
                              ",\"updatedAt\":" + QByteArray::number(2000 + i);
    const auto typed = [&](int kind) {
        return "{\"typeName\":\"" + CategoryToTypeName(kind).toLatin1() + "\"," + common;
    };
    switch (i % 9) {
    case 0:
        return typed(1) + ",\"folderUuid\":\"" + folder + "\",\"faveIndex\":" + QByteArray::number(i + 1) +
               "}";
    case 1:
        return typed(3) + ",\"trashed\":true}";
    case 2: // one tag in four of two lines, which joined lines would not give back
        return typed(2) + ",\"openContents\":{\"tags\":[\"t" + QByteArray::number(i % 4) +
               (i % 4 == 3 ? "\\nline\"" : "\"") + ",\"shared\"]}}";
    case 3: // passes for an item text but does not parse
        return typed(1) + ",\"location\":}";
    case 4:
        return "{\"typeName\":\"system.Tombstone\"," + common + "}";
    case 5: // a favourite in a file named after it in the other case: the position read is the file's of that
            // name
        return typed(1) + ",\"faveIndex\":5}";
    case 6:
        return "{}";
    case 7:
        return typed(9) + (i % 2 ? ",\"folderUuid\":\"" + folder + "\"}" : QByteArray("}"));
    default: // an identity among the favourites, with a scope
        return typed(4) + ",\"faveIndex\":3,\"scope\":\"s" + QByteArray::number(i % 2) + "\"}";
    }
}

// The parameter: how many item files the vault holds.
class VaultListing : public ::testing::TestWithParam<int>
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        WriteSettingBool(siSounds, false);
        m_folder = m_dir.filePath(QStringLiteral("Listing.tervakeychain"));
        ASSERT_TRUE(QDir().mkpath(m_folder));
        ASSERT_TRUE(CopyTemplateInto(m_folder));
        const std::unique_ptr<TKeychain> maker = OpenVault(true);
        m_data = m_folder + maker->GetFormat()->DataFolder();
        m_extension = maker->GetFormat()->ItemFileExtension();
        m_parent = NewUUID().toLatin1().toLower();
        for (int i = 0; i < GetParam(); ++i) {
            const QByteArray uuid = i == 0 ? m_parent : NewUUID().toLatin1().toLower();
            QFile file(m_data + QString::fromLatin1(i % 9 == 5 ? uuid.toUpper() : uuid) + m_extension);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(ItemText(i, uuid, m_parent));
            if (i % 9 == 5) {
                // The file of that name, which the position is read from: it has none.
                QFile named(m_data + QString::fromLatin1(uuid) + m_extension);
                ASSERT_TRUE(named.open(QIODevice::WriteOnly));
                named.write("{\"typeName\":\"" + CategoryToTypeName(1).toLatin1() + "\",\"uuid\":\"" + uuid +
                            "\",\"title\":\"Twin\"}");
            }
        }
        // A folder settled long ago: the listing, and what it worked out, serves every question.
        std::error_code error;
        std::filesystem::last_write_time(
            QFile::encodeName(m_data).toStdString(),
            std::filesystem::file_time_type::clock::now() - std::chrono::hours(1), error);
        ASSERT_FALSE(error);
    }

    std::unique_ptr<TKeychain> OpenVault(bool create = false)
    {
        return OpenUnlockedVault(m_folder, kPassword, create);
    }

    // Hands `visit` every item file the listing takes, with its text, read here one by one.
    void ForEachFileInTurn(TCloudKeychainFormat& format, bool all,
                           const std::function<void(const QString&, const QByteArray&)>& visit) const
    {
        const QStringList names = QDir(m_data).entryList({u'*' + m_extension}, QDir::Files, QDir::Name);
        for (const QString& name : names) {
            QFile file(m_data + name);
            EXPECT_TRUE(file.open(QIODevice::ReadOnly));
            const QByteArray text = file.readAll();
            TLmSearchRec rec;
            rec.Name = name;
            rec.Size = text.size();
            if (format.IsItemFile(rec, all, true) && format.IsItemFileText(text, name, all))
                visit(m_data + name, text);
        }
    }

    QTemporaryDir m_dir;
    QString m_folder;
    QString m_data;
    QString m_extension;
    QByteArray m_parent;
};

TEST_P(VaultListing, AnswersAsEachFileReadInTurn)
{
    const std::unique_ptr<TKeychain> listed = OpenVault();
    // A vault object of its own, whose format has worked out nothing yet.
    const std::unique_ptr<TKeychain> alone = OpenVault();
    TCloudKeychainFormat& format = *alone->GetFormat();

    // The live files first: the listing then works out the facts of the others alone.
    for (const TLmListMode mode : {lmLive, lmTrashed, lmAll}) {
        SCOPED_TRACE(int(mode));
        TLmOverviews got, expected;
        listed->GetOverviews(mode, got);
        ForEachFileInTurn(format, mode == lmAll, [&](const QString& path, const QByteArray& text) {
            format.CollectOverviews(path, text, expected, mode);
        });
        EXPECT_EQ(Described(got), Described(expected));
        EXPECT_FALSE(expected.empty());
    }
    for (const std::pair<TLmKindSet, bool>& question : {std::pair{KindBit(1) | KindBit(4), false},
                                                        {KindBit(2), true},
                                                        {KindBit(9), true},
                                                        {KindBit(3), false}}) {
        const TLmKindSet kinds = question.first;
        const bool exact = question.second;
        SCOPED_TRACE(kinds);
        TLmOverviews got, expected;
        listed->GetOverviewsByTypes(kinds, exact, got);
        ForEachFileInTurn(format, false, [&](const QString&, const QByteArray& text) {
            format.CollectOverviewsOfKinds(kinds, exact, expected, text);
        });
        EXPECT_EQ(Described(got), Described(expected));
    }
    TLmOverviews inFolder, unassigned, expectedIn, expectedUnassigned;
    listed->GetFolderItems(m_parent, inFolder);
    listed->GetFolderItems({}, unassigned);
    int favourites = 0;
    int items = 0;
    QHash<QByteArray, qint64> positions, expectedPositions;
    EXPECT_TRUE(listed->GetFavePositions(positions));
    ForEachFileInTurn(format, false, [&](const QString& path, const QByteArray& text) {
        format.CollectFolderItems(text, m_parent, expectedIn);
        format.CollectFolderItems(text, {}, expectedUnassigned);
        format.CollectFavePositions(path, text, expectedPositions);
        favourites += format.CountFavouritesInText(text);
        items += format.CountItemsInText(text, false);
    });
    EXPECT_EQ(Described(inFolder), Described(expectedIn));
    EXPECT_EQ(Described(unassigned), Described(expectedUnassigned));
    EXPECT_EQ(positions, expectedPositions);
    EXPECT_EQ(listed->CountFavourites(), favourites);
    EXPECT_EQ(listed->CountItems(false), items);
    EXPECT_FALSE(inFolder.empty());
    EXPECT_GT(favourites, 0);

    // The tags, which the listing answers from the facts where their lines give them back.
    QStringList tags, tagsOfKind;
    TLmOverviews tagged;
    ForEachFileInTurn(format, false, [&](const QString&, const QByteArray& text) {
        format.CollectTags(text, tags);
        format.CollectTagsOfKinds(KindBit(2), text, tagsOfKind);
        format.CollectMatchingOverviews(KindBit(2), text, tagged, u"shared");
    });
    TLmOverviews listedTagged;
    listed->GetOverviewsByTag(KindBit(2), u"shared", listedTagged);
    QStringList listedTags = listed->GetAllTags();
    QStringList listedTagsOfKind = listed->GetTagsOfKinds(KindBit(2));
    for (QStringList* list : {&tags, &tagsOfKind, &listedTags, &listedTagsOfKind})
        list->sort();
    EXPECT_EQ(listedTags, tags);
    EXPECT_EQ(listedTagsOfKind, tagsOfKind);
    EXPECT_EQ(Described(listedTagged), Described(tagged));
    EXPECT_TRUE(tags.contains(u"t3\nline"));
    EXPECT_FALSE(tags.contains(u"line"));
    EXPECT_FALSE(tagged.empty());
}

TEST_P(VaultListing, ADamagedFileAmongManyIsTheOnlyOneShownDamaged)
{
    const std::unique_ptr<TKeychain> vault = OpenVault();
    TLmOverviews overviews;
    vault->GetOverviews(lmAll, overviews);
    const qsizetype damaged =
        std::count_if(overviews.begin(), overviews.end(), [](const TLmOverview& o) { return o.Damaged; });
    // One file in nine of the cycle does not parse.
    EXPECT_EQ(damaged, (GetParam() + 5) / 9);
    // A file replaced as the writers replace it is listed as it is now, not as its old facts said.
    const QString path = m_data + QString::fromLatin1(m_parent) + m_extension;
    QFile file(path + QStringLiteral(".new"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(ItemText(3, m_parent, m_parent));
    file.close();
    ASSERT_EQ(::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()),
              0);
    vault->GetOverviews(lmAll, overviews);
    const auto parent = std::find_if(overviews.begin(), overviews.end(),
                                     [&](const TLmOverview& o) { return o.Uuid == m_parent; });
    ASSERT_NE(parent, overviews.end());
    EXPECT_TRUE(parent->Damaged);
}

// A listing keeps the text of a file only where the facts worked out of it cannot answer for
// it: a text that does not parse, or one with a tag of two lines. The others' questions are
// asked of their facts alone, and answer as their texts do.
TEST_P(VaultListing, KeepsOnlyTheTextsItsFactsCannotAnswerFor)
{
    const std::unique_ptr<TKeychain> vault = OpenVault();
    TCloudKeychainFormat& format = *vault->GetFormat();
    TLmVaultListing listing(m_data, m_extension);
    std::vector<TLmVaultListing::TEntry*> entries;
    for (TLmVaultListing::TEntry& entry : listing.Entries())
        entries.push_back(&entry);
    listing.Prepare(format, entries);
    int damaged = 0, twoLines = 0, letGo = 0;
    for (TLmVaultListing::TEntry* entry : entries) {
        const QByteArray text = ReadFileText(listing.PathOf(*entry));
        SCOPED_TRACE(text.toStdString());
        const bool parses = !text.contains(",\"location\":}");
        const bool twoLineTag = text.contains("\\nline");
        EXPECT_EQ(entry->Text.has_value(), !parses || twoLineTag);
        damaged += entry->Text && !parses ? 1 : 0;
        twoLines += entry->Text && twoLineTag ? 1 : 0;
        letGo += entry->Text ? 0 : 1;
        // What the walks ask of the entry, as they ask it: with its memo set.
        const QByteArrayView visited = TLmVaultListing::VisitedText(*entry);
        const auto ask = [&](QByteArrayView asked, const QString& name) {
            format.SetTextMemo(asked, asked.data() == visited.data() ? entry->Memo.get() : nullptr);
            QStringList tags;
            format.CollectTags(asked, tags);
            const QString answers = QStringLiteral("%1 %2 %3 %4 %5")
                                        .arg(format.IsItemFileText(asked, name, false))
                                        .arg(format.IsItemText(asked, true))
                                        .arg(format.CountItemsInText(asked, false))
                                        .arg(format.CountKindInText(2, false, asked))
                                        .arg(tags.join(u'|'));
            format.SetTextMemo({}, nullptr);
            return answers;
        };
        EXPECT_EQ(ask(visited, entry->Rec.Name), ask(text, entry->Rec.Name));
    }
    EXPECT_GT(damaged, 0);
    EXPECT_GT(twoLines, 0);
    EXPECT_GT(letGo, GetParam() / 2);
}

// Another writer that rewrites a file in place leaves the folder's stamp as it was: the file's
// own stamp tells, at the first look after a lock and at a later look without one.
TEST_P(VaultListing, AFileRewrittenInPlaceIsReadAgain)
{
    const QString path = m_data + QString::fromLatin1(m_parent) + m_extension;
    const auto age = [&](std::chrono::seconds ago) {
        std::error_code error;
        std::filesystem::last_write_time(QFile::encodeName(path).toStdString(),
                                         std::filesystem::file_time_type::clock::now() - ago, error);
        ASSERT_FALSE(error);
        std::filesystem::last_write_time(
            QFile::encodeName(m_data).toStdString(),
            std::filesystem::file_time_type::clock::now() - std::chrono::hours(1), error);
        ASSERT_FALSE(error);
    };
    const auto rewrite = [&](const QByteArray& title, std::chrono::seconds ago) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        QByteArray text = file.readAll();
        text.replace(QByteArray("\"title\":\"Item 0\""), "\"title\":\"" + title + '"');
        text.replace(QByteArray("\"title\":\"Rewritten\""), "\"title\":\"" + title + '"');
        text.replace(QByteArray(",\"faveIndex\":1"), QByteArray());
        ASSERT_TRUE(file.seek(0) && file.resize(0));
        ASSERT_EQ(file.write(text), text.size());
        file.close();
        age(ago);
    };
    const auto titleOf = [&](TKeychain& vault) {
        TLmOverviews overviews;
        vault.GetOverviews(lmAll, overviews);
        for (const TLmOverview& o : overviews)
            if (o.Uuid == m_parent)
                return o.Title;
        return QString();
    };
    age(std::chrono::hours(2));
    const std::unique_ptr<TKeychain> vault = OpenVault();
    ASSERT_EQ(titleOf(*vault), u"Item 0");
    const int favourites = vault->CountFavourites();
    rewrite("Rewritten", std::chrono::hours(1));
    vault->Lock(lcVault);
    ASSERT_TRUE(vault->Unlock(NewSecureStringW(kPassword)));
    EXPECT_EQ(titleOf(*vault), u"Rewritten");
    EXPECT_EQ(vault->CountFavourites(), favourites - 1);
    rewrite("Again", std::chrono::minutes(30));
    QElapsedTimer clock;
    clock.start();
    while (titleOf(*vault) != u"Again" && clock.elapsed() < 10000)
        QThread::msleep(50);
    EXPECT_EQ(titleOf(*vault), u"Again");
}

// Below and above the count from which the listing spreads its work over threads.
INSTANTIATE_TEST_SUITE_P(Counts, VaultListing, ::testing::Values(60, 700));

// Items alike in their type, key, folder and scope share what they have alike; no two sets are
// taken for one, however their texts run together.
TEST(VaultListingAlike, EachItemKeepsItsOwnTypeFolderAndScope)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    WriteSettingBool(siSounds, false);
    const QString folder = dir.filePath(QStringLiteral("Alike.tervakeychain"));
    ASSERT_TRUE(QDir().mkpath(folder) && CopyTemplateInto(folder));
    const QString data = folder + OpenUnlockedVault(folder, kPassword, true)->GetFormat()->DataFolder();
    const struct
    {
        int Kind;
        QByteArray Folder, Scope;
    } cases[] = {
        {1, "ab", "c"}, {1, "a", "bc"}, {1, "", "abc"}, {1, "abc", ""}, {4, "ab", "c"},
        {1, "ab", "c"}, {2, "", ""},    {1, "", ""},    {1, "b", "ac"}, {4, "", "abc"},
    };
    QHash<QByteArray, qsizetype> caseOf;
    // Enough of each for the texts to be read on several threads at once.
    for (int copy = 0; copy < 40; ++copy)
        for (qsizetype i = 0; i < qsizetype(std::size(cases)); ++i) {
            const QByteArray uuid = NewUUID().toLatin1();
            caseOf.insert(uuid, i);
            QByteArray text = "{\"typeName\":\"" + CategoryToTypeName(cases[i].Kind).toLatin1() +
                              "\",\"uuid\":\"" + uuid + "\",\"title\":\"T\"";
            if (!cases[i].Folder.isEmpty())
                text += ",\"folderUuid\":\"" + cases[i].Folder + '"';
            if (!cases[i].Scope.isEmpty())
                text += ",\"scope\":\"" + cases[i].Scope + '"';
            QFile file(data + QString::fromLatin1(uuid) + QStringLiteral(".lockmere"));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(text + '}');
        }
    const std::unique_ptr<TKeychain> vault = OpenUnlockedVault(folder, kPassword);
    TLmOverviews overviews;
    vault->GetOverviews(lmLive, overviews);
    ASSERT_EQ(overviews.size(), size_t(caseOf.size()));
    for (const TLmOverview& o : overviews) {
        const auto& c = cases[caseOf.value(o.Uuid)];
        EXPECT_EQ(o.Kind, c.Kind) << o.Uuid.constData();
        EXPECT_EQ(o.FolderUuid, c.Folder) << o.Uuid.constData();
        EXPECT_EQ(o.Scope, c.Scope) << o.Uuid.constData();
    }
}

TLmOverview Listed(const char* uuid, const char* title)
{
    TLmOverview overview;
    overview.Uuid = uuid;
    overview.Title = QString::fromUtf8(title);
    return overview;
}

// The title FindListed gives, "<none>" for none.
QString FoundTitle(TLmVaultListing& listing, const QByteArray& question, const QByteArray& uuid)
{
    const TLmOverview* found = listing.FindListed(question, uuid);
    return found ? found->Title : QStringLiteral("<none>");
}

TEST(VaultListingLookups, FindTheFirstOfTheirUuidInTheAnswerAsItIsNow)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TLmVaultListing listing(dir.path() + u'/', QStringLiteral(".js"));
    listing.SetListed("mode 1", {Listed("A1", "first"), Listed("b2", "second"), Listed("B2", "twice"),
                                 Listed("\xC4\x31", "not ascii"), Listed("", "no uuid")});
    listing.SetListed("mode 3", {Listed("C3", "other question")});
    const struct
    {
        QByteArray Question, Uuid;
        const char* Title;
    } cases[] = {
        {"mode 1", "A1", "first"},          {"mode 1", "a1", "first"},           {"mode 1", "B2", "second"},
        {"mode 1", "b2", "second"},         {"mode 1", "\xC4\x31", "not ascii"}, {"mode 1", "C3", "<none>"},
        {"mode 1", "A", "<none>"},          {"mode 1", "A1 ", "<none>"},         {"mode 1", "", "<none>"},
        {"mode 3", "c3", "other question"}, {"mode 2", "A1", "<none>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FoundTitle(listing, c.Question, c.Uuid), QString::fromUtf8(c.Title))
            << c.Question.constData() << " " << c.Uuid.toHex().constData();

    // A new answer to a question that was looked up: the places of the old one hold no more.
    listing.SetListed("mode 1", {Listed("D4", "new"), Listed("A1", "moved"), Listed("b2", "moved too")});
    EXPECT_EQ(FoundTitle(listing, "mode 1", "a1"), u"moved");
    EXPECT_EQ(FoundTitle(listing, "mode 1", "B2"), u"moved too");
    EXPECT_EQ(FoundTitle(listing, "mode 1", "d4"), u"new");
    EXPECT_EQ(FoundTitle(listing, "mode 1", "\xC4\x31"), u"<none>");
    EXPECT_EQ(FoundTitle(listing, "mode 3", "C3"), u"other question");

    listing.ForgetAnswers();
    EXPECT_EQ(FoundTitle(listing, "mode 1", "A1"), u"<none>");
    EXPECT_EQ(listing.Listed("mode 1"), nullptr);
}

// An entry keeps its file's name alone: it is the entry of exactly the path of that name in the
// listed folder.
TEST(VaultListingLookups, AnEntryIsOfThePathOfItsNameInTheFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const char* name : {"ab.js", "b.js"}) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{}");
    }
    const QString folder = dir.path() + u'/';
    TLmVaultListing listing(folder, QStringLiteral(".js"));
    ASSERT_EQ(listing.Entries().size(), 2u);
    for (const TLmVaultListing::TEntry& entry : listing.Entries()) {
        const QString path = listing.PathOf(entry);
        EXPECT_EQ(path, folder + entry.Rec.Name);
        EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
        const QString other = entry.Rec.Name == u"b.js" ? QStringLiteral("ab.js") : QStringLiteral("b.js");
        const struct
        {
            QString Path;
            bool Of;
        } cases[] = {
            {path, true},
            {folder + other, false},
            {folder + u'a' + entry.Rec.Name, false},
            {folder + entry.Rec.Name.mid(1), false},
            {path + u'x', false},
            {dir.path() + QStringLiteral("/sub/") + entry.Rec.Name, false},
            {QStringLiteral("/elsewhere/") + entry.Rec.Name, false},
            {folder, false},
        };
        for (const auto& c : cases)
            EXPECT_EQ(listing.IsEntryOf(entry, c.Path), c.Of) << c.Path.toStdString();
    }
}

} // namespace
} // namespace lm::test
