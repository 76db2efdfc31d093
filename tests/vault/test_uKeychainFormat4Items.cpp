/*
 * Runs the format 4 vault object against real band files, which hold the sealed items, and against
 * the folders file. The tests write through m_format and judge the result from the bytes on disk,
 * from a second object given by Reopened(), or from Dump(), which reports for each item whether
 * its HMAC holds. Where a write must be refused, the file is compared before and after. One test
 * starts this same executable as two child processes that write to one band at once, with folder
 * and item passed in environment variables. The tests at the end need no vault and call the record
 * functions directly on JSON text.
 */
#include "vault/uKeychainFormat4.h"

#include "LmVaultUnlocked.h"
#include "vault/uBandFile4.h"
#include "vault/uItemRecord4.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace lm {
namespace {

using test::LmVaultUnlocked;

const TJSONObject* Member(const TJSONObject* object, QByteArrayView name)
{
    return ReadJSONObject(object, name);
}

// The parsed details live only until the return, so the member is handed back as a byte array of
// its own. Parsing goes through the given format, which lets a test compare what two objects see.
QByteArray DetailsMember(TKeychainFormat4& format, const QByteArray& uuid, QByteArrayView member)
{
    const auto details = format.ParseDetails(uuid);
    return ReadJSONString(details.get(), member);
}

TEST_F(LmVaultUnlocked, NewItemsLandSortedInTheirBandAndPythonReadsThem)
{
    const QByteArray first = NewItem(3, R"({"notesPlain":"first \u00e9"})", 'A', u"Note \"one\"");
    const QByteArray second = NewItem(1, R"({"fields":[{"designation":"username","value":"ann"}]})", 'A',
                                      u"Login", u"https://a.example\nhttps://b.example", u"work\n\nhome");
    // A lower-case uuid must still find its band and be found again under the same spelling in the
    // dump.
    const QByteArray lower = test::UuidInBand('b').toLower();
    ASSERT_TRUE(m_format->CreateItem(
        TLmNewItem{.Kind = 2,
                   .Uuid = lower,
                   .Created = 1,
                   .Updated = 2,
                   .FaveIndex = 3,
                   .Trashed = true,
                   .Title = QStringLiteral("Card"),
                   .Details = NewSecureStringA(QByteArrayView(R"({"ccnum":"4111111111111111"})"))}));

    const QByteArray band = test::ReadAll(Band('A'));
    // A band file is a script call, ld({...});, and ParseScriptFile extracts the object from
    // between the parentheses.
    ASSERT_TRUE(band.startsWith("ld({") && band.endsWith("});")) << band.left(20).constData();
    const auto object = ParseScriptFile(band).Object;
    ASSERT_TRUE(object);
    // Only the first two items belong to band A. Their names are compared in upper case because
    // the sort order must not depend on the case of a uuid.
    ASSERT_EQ(object->Count(), 2);
    EXPECT_LT(JSONValueToUTF8(object->PairAt(0)->NameNode()).toUpper(),
              JSONValueToUTF8(object->PairAt(1)->NameNode()).toUpper());
    EXPECT_TRUE(QFileInfo::exists(Band('b')));

    const auto dump = Dump();
    const TJSONObject* items = Member(dump.get(), "items");
    ASSERT_TRUE(items);
    // Three counts the items of both bands, the trashed card included.
    EXPECT_EQ(items->Count(), 3);
    for (const QByteArray& uuid : {first, second, lower}) {
        const TJSONObject* item = Member(items, uuid);
        ASSERT_TRUE(item) << uuid.constData();
        bool ok = false;
        EXPECT_TRUE(GetJSONBoolean(item, "hmac_ok", ok));
        EXPECT_TRUE(ok) << uuid.constData();
        EXPECT_TRUE(Member(item, "details")) << uuid.constData();
    }
    const TJSONObject* note = Member(items, first);
    EXPECT_EQ(ReadJSONWideString(Member(note, "overview"), "title"), QStringLiteral("Note \"one\""));
    EXPECT_EQ(ReadJSONWideString(Member(note, "details"), "notesPlain"), QString::fromUtf8("first é"));
    // The kind is stored as a three-digit code, so kind 3 becomes "003".
    EXPECT_EQ(ReadJSONString(Member(note, "record"), "category"), "003");
    const TJSONObject* login = Member(items, second);
    EXPECT_EQ(ReadJSONString(Member(login, "overview"), "ainfo"), "ann");
    // The item was given two addresses, and the first one becomes url.
    EXPECT_EQ(ReadJSONString(Member(login, "overview"), "url"), "https://a.example");
    const TJSONObject* card = Member(items, lower);
    // The overview shows only the first and last four digits of the card number, with a fixed run
    // of stars between them.
    EXPECT_EQ(ReadJSONString(Member(card, "overview"), "ainfo"), "4111 ***** 1111");
    EXPECT_EQ(ReadJSONInteger(Member(card, "record"), "fave", 0), 3);
}

TEST_F(LmVaultUnlocked, AnotherObjectReadsTheSameItem)
{
    const QByteArray uuid =
        NewItem(1, R"({"password":"pw"})", '7', u"Bank", u"https://bank.example", u"money");
    // The second object has nothing in memory from the first, so whatever it returns was read from
    // the files.
    const auto other = Reopened();
    EXPECT_EQ(DetailsMember(*other, uuid, "password"), "pw");
    const TJSONObject* overview = other->OverviewJson(uuid);
    ASSERT_TRUE(overview);
    EXPECT_EQ(ReadJSONWideString(overview, "title"), QStringLiteral("Bank"));
    EXPECT_EQ(ReadJSONString(overview, "url"), "https://bank.example");
    // Committing succeeds for an object that didn't create the item, since the item is in the
    // band.
    EXPECT_TRUE(other->CommitItem(uuid));
}

TEST_F(LmVaultUnlocked, PythonWrittenItemsOpenHere)
{
    // The fixture's own vault is removed first, so the script builds a new one in the same folder.
    // The password passed to it has to be the one Reopened() unlocks with, and trimmed() takes the
    // line end off the printed uuid.
    QDir(m_folder).removeRecursively();
    const QByteArray uuid =
        test::RunLmVaultScript({QStringLiteral("make"), m_folder, QStringLiteral("1000")}, "correct horse")
            .trimmed();
    const auto format = Reopened();
    EXPECT_EQ(QString::fromUtf8(DetailsMember(*format, uuid, "notesPlain")),
              QString::fromUtf8("written by python é"));
    EXPECT_EQ(ReadJSONWideString(format->OverviewJson(uuid), "title"), QStringLiteral("Python note"));
    EXPECT_FALSE(format->IsItemDamaged(uuid));
}

TEST_F(LmVaultUnlocked, SavingChangesOnlyItsOwnMember)
{
    const QByteArray a = NewItem(3, R"({"notesPlain":"a"})");
    const QByteArray b = NewItem(3, R"({"notesPlain":"b"})");
    const auto before = ParseScriptFile(test::ReadAll(Band('A'))).Object;
    // Keeps the text of the neighbouring item in the same band. Saving rewrites a file that both
    // items share, so this member must come out unchanged.
    const QByteArray otherBefore = JSONToText(ReadJSONObject(before.get(), b));

    m_format->SetDetailsJson(a, NewSecureStringA(QByteArrayView(R"({"notesPlain":"changed"})")));
    // The details set just before are sealed and written by this call. The time 300 is expected in
    // both updated and tx.
    ASSERT_TRUE(m_format->SaveItem(3, a, 300, false, {}, {}, {})) << m_format->LastError().toStdString();
    m_format->EndSave(a);

    const auto after = ParseScriptFile(test::ReadAll(Band('A'))).Object;
    EXPECT_EQ(JSONToText(ReadJSONObject(after.get(), b)), otherBefore);
    EXPECT_EQ(ReadJSONInt64(ReadJSONObject(after.get(), a), "updated", 0), 300);
    EXPECT_EQ(ReadJSONInt64(ReadJSONObject(after.get(), a), "tx", 0), 300);
    EXPECT_EQ(DetailsMember(*Reopened(), a, "notesPlain"), "changed");
    // The summary follows the details.
    EXPECT_EQ(ReadJSONString(Reopened()->OverviewJson(a), "ainfo"), "changed");
}

TEST_F(LmVaultUnlocked, AChangedBandIsReadAgain)
{
    const QByteArray uuid = NewItem(3, R"({"notesPlain":"old"})");
    // This read makes m_format load the old details. Without it, the last check would be a first
    // read and would say nothing about picking up a changed file.
    EXPECT_EQ(DetailsMember(*m_format, uuid, "notesPlain"), "old");
    const auto other = Reopened();
    other->SetDetailsJson(uuid, NewSecureStringA(QByteArrayView(R"({"notesPlain":"new"})")));
    ASSERT_TRUE(other->SaveItem(3, uuid, 0, false, {}, {}, {}));
    // Drops what m_format holds for the item, so that the next parse has to go back to the band
    // the other object has rewritten.
    m_format->ForgetItem(uuid);
    EXPECT_EQ(DetailsMember(*m_format, uuid, "notesPlain"), "new");
}

TEST_F(LmVaultUnlocked, CancelledItemsAreGoneAndNeverSavedBack)
{
    const QByteArray kept = NewItem(3, "{}");
    const QByteArray uuid = NewItem(3, R"({"notesPlain":"x"})");
    // Once cancelled, the item can't be committed, parsed, saved or cancelled again. The refused
    // save also has to leave the band's bytes alone, or the item would come back.
    ASSERT_TRUE(m_format->CancelItem(uuid));
    EXPECT_FALSE(m_format->CommitItem(uuid));
    EXPECT_EQ(m_format->ParseDetails(uuid), nullptr);
    const QByteArray band = test::ReadAll(Band('A'));
    EXPECT_FALSE(m_format->SaveItem(3, uuid, 0, false, {}, {}, {}));
    EXPECT_EQ(test::ReadAll(Band('A')), band);
    EXPECT_FALSE(m_format->CancelItem(uuid));
    EXPECT_TRUE(m_format->CommitItem(kept));
    // The first uuid falls in a band that has a file but isn't in it; the second falls in a band
    // where this test has put nothing. Both must simply be refused.
    EXPECT_FALSE(m_format->CommitItem(test::UuidInBand('A')));
    EXPECT_FALSE(m_format->CancelItem(test::UuidInBand('C')));
}

TEST_F(LmVaultUnlocked, LockedSavesLeaveTheStoredDetails)
{
    const QByteArray uuid = NewItem(3, R"({"notesPlain":"keep me"})");
    // Loads the details while the vault is unlocked, so the later refusal comes from the missing
    // keys and not from missing details.
    ASSERT_TRUE(m_format->DetailsJson(uuid));
    const QByteArray band = test::ReadAll(Band('A'));
    // Without keys nothing can be sealed, so both saving and creating must fail, and the band must
    // keep the details it already has.
    m_format->ForgetKeys();
    EXPECT_FALSE(m_format->SaveItem(3, uuid, 0, false, {}, {}, {}));
    EXPECT_EQ(m_format->LastError(), QStringLiteral("The vault is locked."));
    EXPECT_EQ(test::ReadAll(Band('A')), band);
    EXPECT_FALSE(m_format->CreateItem(TLmNewItem{
        .Kind = 3, .Uuid = test::UuidInBand('A'), .Created = 1, .Updated = 1, .Title = QStringLiteral("x")}));
}

TEST_F(LmVaultUnlocked, DamagedBandsAreLeftAsTheyAre)
{
    const QByteArray uuid = NewItem(3, R"({"notesPlain":"x"})");
    ASSERT_TRUE(m_format->DetailsJson(uuid));
    // The cases are an empty file, a call cut short, content that isn't JSON, a name without a
    // value, and valid JSON that is an array instead of an object.
    const QByteArray damaged[] = {"", "ld({", "ld(garbage);", "ld({\"x\":});", "ld([1,2]);"};
    for (const QByteArray& text : damaged) {
        test::WriteAll(Band('A'), text);
        // Saving, creating and cancelling all have to refuse a band that can't be parsed. Treating
        // it as empty and writing it anew would destroy whatever could still be recovered from it.
        EXPECT_FALSE(m_format->SaveItem(3, uuid, 0, false, {}, {}, {})) << text.constData();
        EXPECT_TRUE(m_format->LastError().contains(QStringLiteral("is damaged")))
            << m_format->LastError().toStdString();
        EXPECT_FALSE(m_format->CreateItem(TLmNewItem{.Kind = 3,
                                                     .Uuid = test::UuidInBand('A'),
                                                     .Created = 1,
                                                     .Updated = 1,
                                                     .Title = QStringLiteral("x")}));
        EXPECT_FALSE(m_format->CancelItem(uuid));
        EXPECT_EQ(test::ReadAll(Band('A')), text);
    }
}

TEST_F(LmVaultUnlocked, RecordsWhosePlainMembersWereChangedAreDamaged)
{
    const QByteArray uuid = NewItem(3, R"({"notesPlain":"x"})");
    QByteArray band = test::ReadAll(Band('A'));
    // The category is stored in plain text, and the change leaves valid JSON behind, so only the
    // record's HMAC can reveal it.
    band.replace("\"category\":\"003\"", "\"category\":\"001\"");
    test::WriteAll(Band('A'), band);
    const auto other = Reopened();
    // A damaged record gives no item JSON, but GetDetails still returns the text of an empty
    // object instead of null. Saving is refused too, since it would seal the altered record as if
    // it were sound.
    EXPECT_EQ(other->ItemJson(uuid), nullptr);
    EXPECT_TRUE(other->IsItemDamaged(uuid));
    EXPECT_EQ(other->GetDetails(uuid)->Text().view(), "{}");
    EXPECT_FALSE(other->SaveItem(3, uuid, 0, false, {}, {}, {}));
}

TEST_F(LmVaultUnlocked, KindsWithoutACodeAreWrittenAsLogins)
{
    // Kinds 9 and 12 fall back to the login code "001". Kind 10 below has a code of its own,
    // "111", so the fallback isn't simply applied to large numbers.
    for (int kind : {9, 12}) {
        const QByteArray uuid = NewItem(kind, "{}");
        EXPECT_EQ(ReadJSONString(m_format->ItemJson(uuid), "category"), "001") << kind;
    }
    EXPECT_EQ(ReadJSONString(m_format->ItemJson(NewItem(10, "{}")), "category"), "111");
}

TEST_F(LmVaultUnlocked, BadIdentifiersNameNoFile)
{
    // The uuid selects the band file, so it must be checked before it becomes part of a path. The
    // inputs are a relative path, a single character that would name a band by itself, and 32
    // slashes.
    for (const QByteArray& uuid : {QByteArray("../../etc/passwd"), QByteArray("A"), QByteArray(32, '/')}) {
        EXPECT_TRUE(m_format->BandFilePath(uuid).isEmpty());
        EXPECT_FALSE(m_format->CreateItem(
            TLmNewItem{.Kind = 3, .Uuid = uuid, .Created = 1, .Updated = 1, .Title = QStringLiteral("x")}));
    }
    // Here the item's own uuid is fine and only the folder reference is malformed, which is enough
    // to refuse the item.
    EXPECT_FALSE(m_format->CreateItem(TLmNewItem{.Kind = 3,
                                                 .Uuid = test::UuidInBand('A'),
                                                 .Created = 1,
                                                 .Updated = 1,
                                                 .FolderUuid = "../x",
                                                 .Title = QStringLiteral("x")}));
}

// ---- folders ----

TEST_F(LmVaultUnlocked, FoldersFileHoldsSealedTitles)
{
    const QByteArray parent = test::UuidInBand('1');
    const QByteArray child = test::UuidInBand('2');
    // The quote, backslash and line feed all need escaping in JSON, so this title shows whether it
    // survives sealing and reading back.
    const QString title = QStringLiteral("Quote \" back\\slash\nline");
    ASSERT_TRUE(m_format->CreateFolder(parent, {}, false, 10, 5, u"Top"));
    ASSERT_TRUE(m_format->CreateFolder(child, parent, true, 10, 5, title));
    const QString path = m_folder + QStringLiteral("/default/folders.js");
    const QByteArray text = test::ReadAll(path);
    EXPECT_TRUE(text.startsWith("loadFolders({") && text.endsWith("});"));
    // Titles are sealed, so a folder's name must not be readable in the file.
    EXPECT_FALSE(text.contains("Top"));

    auto dump = Dump();
    const TJSONObject* folder = ReadJSONObject(ReadJSONObject(dump.get(), "folders"), child);
    EXPECT_EQ(ReadJSONWideString(folder, "title"), title);
    EXPECT_EQ(ReadJSONString(folder, "parent"), parent);

    // An empty parent moves the folder to the top level. The parent member stays in the record as
    // null instead of being removed, and trashed goes from true to false.
    ASSERT_TRUE(m_format->SaveFolder(child, {}, 20, false, u"Renamed"));
    dump = Dump();
    folder = ReadJSONObject(ReadJSONObject(dump.get(), "folders"), child);
    EXPECT_EQ(ReadJSONWideString(folder, "title"), QStringLiteral("Renamed"));
    EXPECT_EQ(folder->FindPair("parent")->ValueNode()->IsNull(), true);
    bool trashed = true;
    EXPECT_TRUE(GetJSONBoolean(folder, "trashed", trashed));
    EXPECT_FALSE(trashed);

    // Folder lookup ignores the case of the uuid.
    EXPECT_TRUE(m_format->CommitFolder(child.toLower()));
    const QByteArray before = test::ReadAll(path);
    // Saving changes existing folders only. An unknown uuid is refused and isn't added, so the
    // file stays byte for byte the same.
    EXPECT_FALSE(m_format->SaveFolder(test::UuidInBand('3'), {}, 1, false, u"x"));
    EXPECT_EQ(test::ReadAll(path), before);
    ASSERT_TRUE(m_format->CancelFolder(child));
    EXPECT_FALSE(m_format->CommitFolder(child));
    // With the folders file gone, both cancelling and saving report failure.
    QFile::remove(path);
    EXPECT_FALSE(m_format->CancelFolder(parent));
    EXPECT_FALSE(m_format->SaveFolder(parent, {}, 1, false, u"x"));
}

// ---- two writers ----

constexpr int kSavesPerWriter = 500;

// Run as a child of WritersOfOneBandLoseNothing: saves its own item and adds new ones.
TEST(LmVaultWriter, Child)
{
    // The parent test sets this variable. In an ordinary run it is empty and the test skips
    // itself.
    const QByteArray folder = qgetenv("LM_TEST_WRITER_FOLDER");
    if (folder.isEmpty())
        GTEST_SKIP() << "only as a child of another test";
    const QByteArray uuid = qgetenv("LM_TEST_WRITER_ITEM");
    // The child is a separate process without the fixture, so it builds its own vault object,
    // loads the keys file and only then unlocks.
    test::TTestKeychain vault(QString::fromUtf8(folder));
    TKeychainFormat4 format(&vault);
    format.LoadKeysFile(QString::fromUtf8(folder) + format.KeysFilePath());
    ASSERT_TRUE(format.Unlock(test::VaultPassword()));
    // Even rounds add a new item to band A and odd rounds save the writer's own item with the
    // round number as n. With 500 rounds that makes 250 of each, and the last save is round 499.
    for (int i = 0; i < kSavesPerWriter; ++i) {
        if (i % 2 == 0) {
            ASSERT_TRUE(format.CreateItem(TLmNewItem{.Kind = 3,
                                                     .Uuid = test::UuidInBand('A'),
                                                     .Created = 1,
                                                     .Updated = 1,
                                                     .Title = QStringLiteral("n"),
                                                     .Details = NewSecureStringA(QByteArrayView("{}"))}))
                << format.LastError().toStdString();
            continue;
        }
        format.SetDetailsJson(uuid,
                              NewSecureStringA(QByteArray(R"({"n":")" + QByteArray::number(i) + "\"}")));
        ASSERT_TRUE(format.SaveItem(3, uuid, 0, false, {}, {}, {})) << format.LastError().toStdString();
        format.EndSave(uuid);
    }
}

TEST_F(LmVaultUnlocked, WritersOfOneBandLoseNothing)
{
    // Both items lie in band A, so the two writers rewrite the same file and would overwrite each
    // other's changes if they weren't coordinated.
    const QByteArray items[] = {NewItem(3, "{}"), NewItem(3, "{}")};
    std::vector<std::unique_ptr<QProcess>> writers;
    for (const QByteArray& item : items) {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LM_TEST_WRITER_FOLDER"), m_folder);
        env.insert(QStringLiteral("LM_TEST_WRITER_ITEM"), QString::fromLatin1(item));
        process->setProcessEnvironment(env);
        // Starts this same test program, with the filter limiting it to the child test. Both
        // processes are started before either is waited for, so that their writes overlap.
        process->start(QCoreApplication::applicationFilePath(),
                       {QStringLiteral("--gtest_filter=LmVaultWriter.Child")});
        writers.push_back(std::move(process));
    }
    for (auto& writer : writers) {
        // Allows five minutes for each writer. A failed assertion in the child gives a nonzero
        // exit code, and the end of its output is shown here.
        ASSERT_TRUE(writer->waitForFinished(300000));
        EXPECT_EQ(writer->exitCode(), 0) << writer->readAllStandardOutput().right(2000).constData();
    }
    const auto band = ParseScriptFile(test::ReadAll(Band('A'))).Object;
    ASSERT_TRUE(band);
    // Two writers add 250 items each, which together equals kSavesPerWriter, and the two starting
    // items bring the total to 502.
    EXPECT_EQ(band->Count(), 2 + kSavesPerWriter);
    const auto format = Reopened();
    for (const QByteArray& item : items)
        EXPECT_EQ(DetailsMember(*format, item, "n"), QByteArray::number(kSavesPerWriter - 1));
    const auto dump = Dump();
    const TJSONObject* dumped = ReadJSONObject(dump.get(), "items");
    ASSERT_TRUE(dumped);
    EXPECT_EQ(dumped->Count(), 2 + kSavesPerWriter);
    // The right count alone doesn't show that the records are intact, so each one must also pass
    // its HMAC and yield details.
    for (qsizetype i = 0; i < dumped->Count(); ++i) {
        const auto* item = dynamic_cast<const TJSONObject*>(dumped->PairAt(i)->ValueNode());
        bool ok = false;
        EXPECT_TRUE(GetJSONBoolean(item, "hmac_ok", ok));
        EXPECT_TRUE(ok && ReadJSONObject(item, "details"));
    }
}

// ---- record texts ----

TEST(LmVaultRecords, SummaryLineByKind)
{
    struct Case
    {
        int kind;
        const char* details;
        const char* summary;
    };
    // A note of 150 letters, expected to be cut to 100. The array below keeps only a pointer into
    // this buffer, so it has to outlive the loop.
    const QByteArray note150 = R"({"notesPlain":")" + QByteArray(150, 'n') + "\"}";
    // The cases cover top-level members as well as fields nested in sections, with CCNUM matched
    // regardless of case. A nine-digit card still shows both ends, while "12" gives only stars. A
    // trailing blank in a first name doesn't double the space, and the pop name is preferred over
    // the smtp one. A password never becomes the summary: kind 5 yields an empty string.
    const Case cases[] = {
        {1, R"({"fields":[{"designation":"username","value":"ann"}]})", "ann"},
        {2, R"({"sections":[{"fields":[{"n":"CCNUM","v":"1234567890123456"}]}]})", "1234 ***** 3456"},
        {2, R"({"ccnum":"12"})", "*****"},
        {2, R"({"ccnum":"123456789"})", "1234 ***** 6789"},
        {3, note150.constData(), nullptr},
        {4, R"({"sections":[{"fields":[{"n":"firstname","v":"Ann"},{"n":"lastname","v":"Lee"}]}]})",
         "Ann Lee"},
        {4, R"({"sections":[{"fields":[{"n":"firstname","v":"Ann "},{"n":"lastname","v":"Lee"}]}]})",
         "Ann Lee"},
        {4, R"({"sections":[{"fields":[{"n":"lastname","v":"Lee"}]}]})", "Lee"},
        {11, R"({"pop_username":"pop","smtp_username":"smtp"})", "pop"},
        {11, R"({"sections":[{"fields":[{"n":"smtp_username","v":"smtp"}]}]})", "smtp"},
        {23, R"({"number":"P1"})", "P1"},
        {5, R"({"password":"x"})", ""},
    };
    for (const Case& c : cases) {
        const auto details = ParseJSONObject(c.details);
        // A null summary marks the long note, whose expected text is 100 letters.
        const QString expected = c.summary ? QString::fromUtf8(c.summary) : QString(100, u'n');
        EXPECT_EQ(ItemSummaryText(c.kind, details.get()), expected) << c.details;
    }
}

TEST(LmVaultRecords, OverviewOfANewItem)
{
    // With empty details there is nothing to summarise, so no ainfo member is expected in the
    // texts below.
    const auto none = std::make_unique<TJSONObject>();
    // "default" is left out of the text while "always" is written, and kind 2 gets no autosubmit
    // even when one is given.
    EXPECT_EQ(BuildOverviewText(1, u"T", {}, {}, {}, "default", none.get()), R"({"title":"T"})");
    EXPECT_EQ(BuildOverviewText(1, u"T", {}, {}, {}, "always", none.get()),
              R"({"title":"T","autosubmit":"always"})");
    EXPECT_EQ(BuildOverviewText(2, u"T", {}, {}, {}, "always", none.get()), R"({"title":"T"})");
    // Empty lines are treated differently in the two lists: "a\n" keeps its empty second address,
    // while "x\n\ny" loses the blank and gives two tags.
    EXPECT_EQ(BuildOverviewText(3, u"T", u"a\n", u"x\n\ny", "ic", {}, none.get()),
              R"({"title":"T","URLs":[{"u":"a"},{"u":""}],"url":"a","tags":["x","y"],"icon":"ic"})");
    // U+2028 is a line separator that older JavaScript doesn't allow inside a string literal, and
    // bands are script files. The title is parsed back here, so the check doesn't depend on how it
    // was escaped.
    const QString title = QStringLiteral(u"q\"b\\s\u2028e");
    const auto parsed = ParseJSONObject(BuildOverviewText(3, title, {}, {}, {}, {}, none.get()));
    EXPECT_EQ(ReadJSONWideString(parsed.get(), "title"), title);
}

TEST(LmVaultRecords, SystemAndTrashedRecords)
{
    // An empty, "NULL" or null category marks a system record just as "099" does, but a record
    // with no category member at all isn't one.
    for (const char* text :
         {R"({"category":"099"})", R"({"category":""})", R"({"category":"NULL"})", R"({"category":null})"})
        EXPECT_TRUE(IsSystemRecord(ParseJSONObject(text).get())) << text;
    EXPECT_FALSE(IsSystemRecord(ParseJSONObject(R"({"uuid":"x"})").get()));
    EXPECT_TRUE(IsTrashedRecord(ParseJSONObject(R"({"trashed":true})").get()));
    // Only the JSON boolean counts as trashed; the string "true" doesn't.
    EXPECT_FALSE(IsTrashedRecord(ParseJSONObject(R"({"trashed":"true"})").get()));
}

} // namespace
} // namespace lm
