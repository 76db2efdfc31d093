/*
 * Exercises the listing side of TKeychainFormat4: counting, filtering and opening the records of
 * band texts, and reading single records again from the band files. The first tests pass band
 * texts straight to the format, taken from a constant or from the files NewItem writes; the later
 * ones go through whole TKeychain objects over vaults made by a script. A recurring pattern lists
 * a text, changes it in memory or on disk, and asks again, to show which answers may be reused and
 * which must be worked out afresh. File times matter in the disk tests, so those set or restore
 * them with utimensat before the next question.
 */
#include "vault/uKeychainFormat4.h"

#include "LmVaultUnlocked.h"
#include "foundation/uFileProcs.h"
#include "vault/uBandFile4.h"
#include "vault/uItems.h"
#include "vault/uKeychain.h"
#include "vault/uVaultFolder.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>

namespace lm {
namespace {

using test::LmVaultUnlocked;

// Plain records only: the queries below need no sealed parts.
const QByteArray kBand = R"(ld({
    "A1":{"category":"001","created":100,"uuid":"A1"},
    "A2":{"category":"002","created":20,"trashed":true,"fave":5,"uuid":"A2"},
    "A3":{"category":"099","created":10,"uuid":"A3"},
    "A4":{"category":"001","created":0,"uuid":"A4"},
    "A5":{"category":"777","created":300,"fave":2,"uuid":"A5"},
    "A6":{"category":"111","uuid":"A6","folder":"F1"},
    "A7":5});)";

// Gives each row as "uuid:kind", for example "A6:11", in the order of the listing. Comparisons
// with this result therefore check the order of the rows as well as their content.
QStringList Uuids(const TLmOverviews& overviews)
{
    QStringList uuids;
    for (const TLmOverview& overview : overviews)
        uuids << QString::fromLatin1(overview.Uuid) + u':' + QString::number(overview.Kind);
    return uuids;
}

// Each query gets the same small text, whose records differ in the one member that should admit or
// exclude them. A change to kBand shifts nearly all the expected numbers below, so recount them
// together.
TEST_F(LmVaultUnlocked, QueriesOverOneBandText)
{
    auto& f = *m_format;
    // The four are A1, A4, A5 and A6. A2 is in the trash, A3 has category 099 and is a system
    // item, and A7 is a number instead of a record. The trash count finds just A2, and a text cut
    // off after its opening brace counts as empty.
    EXPECT_EQ(f.CountItemsInText(kBand, false), 4);
    EXPECT_EQ(f.CountItemsInText(kBand, true), 1);
    EXPECT_EQ(f.CountItemsInText("ld({", false), 0);
    // A2 and A5 both have a fave value, but A2 is in the trash, so one favourite is counted. The
    // highest index below still takes A2's 5 over A5's 2, because trashed records keep their place
    // in that order.
    EXPECT_EQ(f.CountFavouritesInText(kBand), 1);
    EXPECT_EQ(f.MaxFaveIndexInText(kBand), 5);
    // The smaller times do not count: A2's 20 is in the trash, A3's 10 belongs to a system item,
    // A4's 0 means no time and A6 has none. That leaves A1's 100 against A5's 300.
    EXPECT_EQ(f.OldestCreatedAtInText(kBand), 100);
    // With true the kind must match exactly, which gives A1 and A4. With false the record of
    // unknown category 777, A5, is added.
    EXPECT_EQ(f.CountKindInText(1, true, kBand), 2);
    // The unknown code counts for every class.
    EXPECT_EQ(f.CountKindInText(1, false, kBand), 3);
    // No record has category 003, so the single hit is A5 by its unknown code, and it goes away
    // when the match is exact.
    EXPECT_EQ(f.CountKindInText(3, false, kBand), 1);
    EXPECT_EQ(f.CountKindInText(3, true, kBand), 0);
    EXPECT_EQ(f.CountKindInText(13, false, kBand), 2);

    struct Case
    {
        TLmListMode mode;
        QStringList listed;
    };
    // The system item A3 appears in neither the live nor the trashed list, only under lmAll. Both
    // A3 and A5 get kind 0, and A7 is skipped in every mode since it is no object.
    for (const Case& c : {Case{lmLive, {"A1:1", "A4:1", "A5:0", "A6:11"}}, Case{lmTrashed, {"A2:2"}},
                          Case{lmAll, {"A1:1", "A2:2", "A3:0", "A4:1", "A5:0", "A6:11"}}}) {
        TLmOverviews overviews;
        f.CollectOverviews(QStringLiteral("band_A.js"), kBand, overviews, c.mode);
        EXPECT_EQ(Uuids(overviews), c.listed) << c.mode;
    }
    // A folder record carries no category here and is listed with kind 9.
    TLmOverviews folders;
    f.CollectOverviews(QStringLiteral("folders.js"), R"(loadFolders({"F1":{"uuid":"F1"}});)", folders,
                       lmLive);
    EXPECT_EQ(Uuids(folders), QStringList{"F1:9"});

    // Two kind bits are asked for at once and one of them has a record. The true argument keeps
    // out A5, whose kind is 0, as it does in the counts above.
    TLmOverviews email;
    f.CollectOverviewsOfKinds(KindBit(10) | KindBit(11), true, email, kBand);
    EXPECT_EQ(Uuids(email), QStringList{"A6:11"});
    // The folder is asked for as "f1" and found as "F1": the match ignores letter case, while the
    // overview keeps the spelling of the record.
    TLmOverviews inFolder;
    f.CollectFolderItems(kBand, "f1", inFolder);
    EXPECT_EQ(Uuids(inFolder), QStringList{"A6:11"});
    EXPECT_EQ(inFolder.front().FolderUuid, "F1");
    // Besides the matching overviews, this call reports the folder uuids it met on them, here F1
    // from A6.
    QList<QByteArray> parents;
    TLmOverviews ofKind;
    f.CollectFolderOverviews(11, true, ofKind, parents, lmLive, "F1", kBand);
    EXPECT_EQ(parents, QList<QByteArray>{"F1"});
    EXPECT_EQ(Uuids(ofKind), QStringList{"A6:11"});

    // With true the rows of kind 0 are dropped, so A3 and A5 come back when the flag is false. The
    // trashed A2 is in both results and A6 in neither, so this query follows neither the live
    // filter nor the list of all items.
    TLmOverviews fillable;
    f.AddOverviewFromText({}, kBand, fillable, true);
    EXPECT_EQ(Uuids(fillable), (QStringList{"A1:1", "A2:2", "A4:1"}));
    fillable.clear();
    f.AddOverviewFromText({}, kBand, fillable, false);
    EXPECT_EQ(Uuids(fillable), (QStringList{"A1:1", "A2:2", "A3:0", "A4:1", "A5:0"}));

    // Uuids are matched without regard to letter case, and so is the band's file name below. The
    // file test also needs the record to be in the text: A9 would belong to band A by its first
    // letter, but no such record exists.
    EXPECT_TRUE(f.IsItemTrashedInText(kBand, "a2"));
    EXPECT_FALSE(f.IsItemTrashedInText(kBand, "A1"));
    EXPECT_TRUE(f.IsItemSystemInText(kBand, "A3"));
    TLmSearchRec file;
    file.Name = QStringLiteral("BAND_a.js");
    EXPECT_TRUE(f.IsFileOfItem(file, kBand, "a4"));
    EXPECT_FALSE(f.IsFileOfItem(file, kBand, "A9"));
}

// Paths are built by matching the folder uuid, taking its title and moving on to the parent, so
// the innermost folder comes first.
TEST_F(LmVaultUnlocked, FolderPathsFollowParentsAndEndOnCycles)
{
    // F1 and F2 name each other as parent. From F1 the walk takes "One", then "Two", and stops
    // when F1 comes round again; without that check it would not end. F10 begins with the letters
    // of F1 and so shows that the uuid is compared whole.
    const QList<QByteArray> folders = {R"({"uuid":"F1","overview":{"title":"One"},"parent":"F2"})",
                                       R"({"uuid":"F2","overview":{"title":"Two"},"parent":"F1"})",
                                       R"({"uuid":"F10","overview":{"title":"Ten"}})"};
    EXPECT_EQ(m_format->TextFolderPath(folders, R"({"folder":"F1"})"), (QStringList{"One", "Two"}));
    EXPECT_EQ(m_format->TextFolderPath(folders, R"({"folder":"F10"})"), QStringList{"Ten"});
    EXPECT_TRUE(m_format->TextFolderPath(folders, R"({"uuid":"x"})").isEmpty());
    // A sealed folder record as the folders file keeps it.
    const QByteArray uuid = test::UuidInBand('F');
    ASSERT_TRUE(m_format->CreateFolder(uuid, {}, false, 1, 1, u"Sealed"));
    const auto file = ParseScriptFile(test::ReadAll(m_folder + QStringLiteral("/default/folders.js")));
    // The record is taken out of the file and turned back into text, so its title is still sealed
    // when TextFolderPath gets it. The path can show "Sealed" only if the format opens the
    // overview with its keys.
    const QByteArray sealed = JSONToText(ReadJSONObject(file.Object.get(), uuid));
    EXPECT_EQ(m_format->TextFolderPath({sealed}, "{\"folder\":\"" + uuid + "\"}"), QStringList{"Sealed"});
}

TEST_F(LmVaultUnlocked, OverviewsOfCreatedItems)
{
    const QByteArray login = NewItem(1, R"({"fields":[{"designation":"username","value":"u"}]})", 'A',
                                     u"Mail", u"https://mail.example\nhttps://alt.example", u"Work\nhome");
    const QByteArray note = NewItem(3, "{}", 'A', u"Note", {}, u"work");
    const QByteArray band = test::ReadAll(Band('A'));
    TLmOverviews overviews;
    m_format->CollectOverviews(QStringLiteral("band_A.js"), band, overviews, lmLive);
    ASSERT_EQ(overviews.size(), 2u);
    // The uuids are made anew in each run, so which of the two items comes first is not fixed. The
    // login is picked by its uuid.
    const TLmOverview& first = overviews[0].Uuid == login ? overviews[0] : overviews[1];
    EXPECT_EQ(first.Title, QStringLiteral("Mail"));
    // Several addresses are stored in one string with a line break between them. Location holds
    // the first, Url holds them all.
    EXPECT_EQ(first.Location, QStringLiteral("https://mail.example"));
    EXPECT_EQ(first.Url, QStringLiteral("https://mail.example\nhttps://alt.example"));
    EXPECT_EQ(first.Tags, QStringLiteral("Work\nhome"));
    EXPECT_EQ(first.Updated, 200);

    QStringList tags;
    // The login brings "Work" and "home", the note "work", which makes two tags. Which spelling of
    // the shared tag is kept is left open, so the checks lower the case or compare without it.
    m_format->CollectTags(band, tags);
    // One entry per tag, whatever its letter case.
    EXPECT_EQ(tags.join(u',').toLower().split(u',').size(), 2);
    EXPECT_TRUE(tags.contains(QStringLiteral("home")));
    EXPECT_TRUE(tags.contains(QStringLiteral("work"), Qt::CaseInsensitive));
    TLmOverviews tagged;
    // The login has the tag too, but the kind bits admit kind 3 alone, so only the note is
    // returned. The tag is found although it is asked for in capitals.
    m_format->CollectMatchingOverviews(KindBit(3), band, tagged, u"WORK");
    EXPECT_EQ(Uuids(tagged), QStringList{QString::fromLatin1(note) + QStringLiteral(":3")});

    // With -1 the whole overview comes back, with both addresses. With index 0 the text is cut
    // down to that one address and the title. The strings are compared exactly, so the order of
    // the members counts as well.
    EXPECT_EQ(
        m_format->OverviewJsonText(login, {}, -1),
        R"({"title":"Mail","URLs":[{"u":"https://mail.example"},{"u":"https://alt.example"}],"url":"https://mail.example","tags":["Work","home"]})");
    EXPECT_EQ(m_format->OverviewJsonText(login, {}, 0), R"({"url":"https://mail.example","title":"Mail"})");
    EXPECT_EQ(m_format->StrippedDetailsText(login)->Text().view(),
              R"({"fields":[{"designation":"username","value":"u"}]})");
}

// The listing reuses what it opened of a record only while the record stays whole: a text whose
// plain members or sealed overview were changed is checked again, and its item shows as damaged.
TEST_F(LmVaultUnlocked, AChangedRecordIsListedDamagedAfterAWholeOne)
{
    const QByteArray first = NewItem(1, "{}", 'A', u"First", u"https://first.example");
    const QByteArray band = test::ReadAll(Band('A'));
    // The parsed file is a temporary that lives until the end of this statement. That is enough,
    // because the sealed text is copied out of it into a QByteArray.
    const QByteArray sealed = ReadJSONString(ReadJSONObject(ParseScriptFile(band).Object.get(), first), "o");
    struct Case
    {
        const char* name;
        QByteArray from, to;
    };
    // The first two cases change members that can be read without a key, while the sealed overview
    // stays intact. They are noticed only if the check covers the plain members too. The third
    // leaves the plain members alone and shortens the sealed part by four characters.
    const Case cases[] = {
        {"plain member", "\"category\":\"001\"", "\"category\":\"003\""},
        {"update time", "\"updated\":200", "\"updated\":201"},
        {"sealed overview cut short", sealed, sealed.left(sealed.size() - 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A newly opened format has no records opened and no damage noted, so one case cannot lend
        // its result to the next.
        const auto format = Reopened();
        TLmOverviews whole;
        format->CollectOverviews(QStringLiteral("band_A.js"), band, whole, lmLive);
        ASSERT_EQ(whole.size(), 1u);
        EXPECT_EQ(whole[0].Title, QStringLiteral("First"));
        EXPECT_FALSE(whole[0].Damaged);

        QByteArray changed = band;
        // Without this check a pattern that no longer occurs in the band would leave the text
        // unchanged, and the case would test nothing.
        ASSERT_TRUE(changed.contains(c.from));
        changed.replace(c.from, c.to);
        TLmOverviews listed;
        format->CollectOverviews(QStringLiteral("band_A.js"), changed, listed, lmAll);
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_TRUE(listed[0].Damaged);
        EXPECT_TRUE(listed[0].Title.isEmpty());
        EXPECT_FALSE(format->ItemDamage(first).isEmpty());
        // The whole text still lists as it did.
        TLmOverviews again;
        // The damage found a moment ago belongs to the changed text. Listing the first text again
        // must give the title back, so neither result may replace the other for good.
        format->CollectOverviews(QStringLiteral("band_A.js"), band, again, lmLive);
        ASSERT_EQ(again.size(), 1u);
        EXPECT_EQ(again[0].Title, QStringLiteral("First"));
    }
}

// A band opened a few records a step lists as one opened at once: its own writer's text, another
// writer's formatting, a record changed behind its MAC, and a name given twice.
TEST_F(LmVaultUnlocked, ABandOpenedInPartsListsAsOneOpenedWhole)
{
    for (int i = 0; i < 5; ++i)
        NewItem(1, "{}", 'A', QStringLiteral("Login %1").arg(i));
    const QByteArray band = test::ReadAll(Band('A'));
    // The first record is never the last: it ends with the comma before the next one.
    const qsizetype open = band.indexOf('{');
    // The search finds the end of the first record, a closing brace followed by a comma and the
    // next name. Adding 2 puts firstEnd just behind that comma, so the piece from open + 1 up to
    // firstEnd is one whole entry with its separator.
    const qsizetype firstEnd = band.indexOf("},\"", open) + 2;
    ASSERT_GT(firstEnd, open + 2);
    QByteArray formatted = band;
    formatted.replace("\",\"", "\",\n  \"").replace("\":", "\": ");
    QByteArray changed = band;
    changed.replace("\"updated\":200", "\"updated\":201");
    ASSERT_NE(changed, band);
    QByteArray twice = band;
    // The first entry is inserted again in front of itself, comma included, so the text stays well
    // formed and has the same name twice.
    twice.insert(open + 1, band.mid(open + 1, firstEnd - open - 1));
    struct Case
    {
        const char* name;
        QByteArray text;
    };
    const Case cases[] = {
        {"as written", band}, {"formatted", formatted}, {"changed", changed}, {"a name twice", twice}};
    // Rows are sorted and carry a mark for damage, so two listings are equal when they show the
    // same items in the same state, whatever their order.
    const auto rows = [](const TLmOverviews& overviews) {
        QStringList out;
        for (const TLmOverview& overview : overviews)
            out << QString::fromLatin1(overview.Uuid) + u' ' + overview.Title +
                       (overview.Damaged ? u'!' : u' ');
        out.sort();
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected rows come from listing the same text at once in a format of its own. No
        // case has to state what a repeated name or a changed record should look like, only that
        // both ways agree.
        const auto whole = Reopened();
        TLmOverviews expected;
        whole->CollectOverviews(QStringLiteral("band_A.js"), c.text, expected, lmAll);
        ASSERT_FALSE(expected.empty());

        const auto parts = Reopened();
        // OpenOverviewsInText takes up to two records a call and returns true once nothing is
        // left. Five records need three calls, 2 + 2 + 1, and steps starts at 1 to include the
        // call that ends the loop. The limit of 100 ends the test if the text is never finished.
        int steps = 1;
        while (!parts->OpenOverviewsInText(c.text, 2) && steps < 100)
            ++steps;
        EXPECT_GE(steps, 3);
        TLmOverviews listed;
        parts->CollectOverviews(QStringLiteral("band_A.js"), c.text, listed, lmAll);
        EXPECT_EQ(rows(listed), rows(expected));
    }
}

// The memo a listing keeps beside a band answers only for the text it was made of: a question of
// another band, or of the same text in another buffer, is answered from that text, and a lock
// between questions leaves no parse of the old keys behind the memo.
TEST_F(LmVaultUnlocked, ABandsMemoAnswersOnlyForItsOwnText)
{
    for (int i = 0; i < 3; ++i)
        NewItem(1, "{}", 'A', QStringLiteral("Login %1").arg(i));
    NewItem(3, "{}", 'B', u"Note");
    const QByteArray a = test::ReadAll(Band('A'));
    const QByteArray b = test::ReadAll(Band('B'));
    // Building the array from a pointer and a size copies the bytes. A plain copy of a would share
    // its buffer, and the case of equal text at another address would be lost.
    const QByteArray copyOfA(a.constData(), a.size());
    const auto format = Reopened();
    // These are views, so a and b must stay alive and unchanged as long as the memos made from
    // them are used.
    const QByteArrayView texts[] = {a, b};
    TKeychainFormat::TTextMemos memos;
    format->MemoTexts(
        2, [&](std::size_t i) { return texts[i]; }, memos);
    ASSERT_EQ(memos.size(), 2U);
    const auto titles = [&](QByteArrayView text) {
        TLmOverviews overviews;
        format->CollectOverviews(QStringLiteral("band.js"), text, overviews, lmAll);
        QStringList out;
        for (const TLmOverview& overview : overviews)
            out << overview.Title + (overview.Damaged ? QStringLiteral("!") : QString());
        out.sort();
        return out;
    };
    struct Case
    {
        const char* name;
        QByteArrayView asked;
        int logins;
        QStringList shown;
    };
    const QStringList ofA = {QStringLiteral("Login 0"), QStringLiteral("Login 1"), QStringLiteral("Login 2")};
    const Case cases[] = {{"its own text", a, 3, ofA},
                          {"another band", b, 0, {QStringLiteral("Note")}},
                          {"its text in another buffer", copyOfA, 3, ofA}};
    for (const bool relock : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (relock ? ", locked and unlocked between" : ""));
            // The format gets a bare pointer while memos keeps the object, so the memo must
            // outlive its use here. It is always the memo of band A, whichever text is asked
            // about, and it is taken away again at the end of each round.
            format->SetTextMemo(a, memos[0].get());
            // This count needs only plain members and runs before the lock, so the memo has
            // already been consulted when the keys go. The titles asked for afterwards need the
            // new keys.
            EXPECT_EQ(format->CountKindInText(1, true, c.asked), c.logins);
            if (relock) {
                format->ForgetKeys();
                ASSERT_TRUE(format->Unlock(test::VaultPassword()));
            }
            EXPECT_EQ(titles(c.asked), c.shown);
            format->SetTextMemo({}, nullptr);
        }
    }
}

// A listing of some kinds opens only their records: another kind's overview is opened, and its
// damage found, when a listing asks for it, and then shows what it holds.
TEST_F(LmVaultUnlocked, AListingOfKindsOpensTheOthersWhenAsked)
{
    const QByteArray login = NewItem(1, "{}", 'A', u"Mail", u"https://mail.example");
    const QByteArray note = NewItem(3, "{}", 'A', u"Note", {}, u"work");
    const QByteArray band = test::ReadAll(Band('A'));
    const QByteArray sealed = ReadJSONString(ReadJSONObject(ParseScriptFile(band).Object.get(), note), "o");
    QByteArray broken = band;
    // Only the note's sealed overview is shortened, so the login in the same band must stay whole
    // in every check below.
    broken.replace(sealed, sealed.left(sealed.size() - 4));
    const auto titles = [](const TLmOverviews& overviews) {
        QStringList shown;
        for (const TLmOverview& overview : overviews)
            shown << overview.Title + (overview.Damaged ? QStringLiteral(" (damaged)") : QString());
        shown.sort();
        return shown;
    };
    for (const QByteArray& text : {band, broken}) {
        const bool whole = text == band;
        SCOPED_TRACE(whole ? "whole" : "broken note");
        const auto format = Reopened();
        TLmOverviews logins;
        format->CollectOverviewsOfKinds(KindBit(1), false, logins, text);
        EXPECT_EQ(titles(logins), QStringList{"Mail"});
        // The note was not opened: its damage is not known yet.
        EXPECT_TRUE(format->ItemDamage(note).isEmpty());
        TLmOverviews notes;
        format->CollectOverviewsOfKinds(KindBit(3), false, notes, text);
        // A record that cannot be opened is still listed, with an empty title. The helper then
        // gives just " (damaged)", which sorts before "Mail" because it starts with a space.
        EXPECT_EQ(titles(notes), QStringList{whole ? "Note" : " (damaged)"});
        QStringList tags;
        format->CollectTags(text, tags);
        // Tags are kept in the sealed overview, so a note that cannot be opened adds none.
        EXPECT_EQ(tags, whole ? QStringList{"work"} : QStringList());
        TLmOverviews live;
        format->CollectOverviews(QStringLiteral("band_A.js"), text, live, lmLive);
        EXPECT_EQ(titles(live), (whole ? QStringList{"Mail", "Note"} : QStringList{" (damaged)", "Mail"}));
        EXPECT_EQ(format->ItemDamage(note).isEmpty(), whole);
        EXPECT_TRUE(format->ItemDamage(login).isEmpty());
    }
}

// A band of many records is opened on a few threads: every title lands on its own record, and
// a record whose MAC or overview fails is listed damaged, whichever step met it.
TEST_F(LmVaultUnlocked, ABandOfManyRecordsOpensEachOnItsOwn)
{
    constexpr int kCount = 200;
    // Maps each uuid to the title it was created with, so that a title put on the wrong record
    // shows up even when the number of rows is right.
    QHash<QByteArray, QString> titles;
    for (int i = 0; i < kCount; ++i) {
        const QString title = QStringLiteral("Login %1").arg(i);
        titles.insert(NewItem(1, "{}", 'A', title), title);
    }
    const QByteArray band = test::ReadAll(Band('A'));
    const TScriptFile parsed = ParseScriptFile(band);
    // The order of a QHash is arbitrary, but it does not change while the hash is left alone, so
    // places 150 and 7 name two different records. They lie far apart in the key list, not
    // necessarily in the band.
    const QByteArray macBroken = titles.keys().at(150);
    const QByteArray sealBroken = titles.keys().at(7);
    QByteArray broken = band;
    const QByteArray hmac = ReadJSONString(ReadJSONObject(parsed.Object.get(), macBroken), "hmac");
    // The replacement depends on how the value starts, so the result differs even if it already
    // begins with AAAA. The change is made on a copy because hmac itself is still needed as the
    // text to search for.
    broken.replace(hmac, QByteArray(hmac).replace(0, 4, hmac.startsWith("AAAA") ? "BBBB" : "AAAA"));
    const QByteArray sealed = ReadJSONString(ReadJSONObject(parsed.Object.get(), sealBroken), "o");
    broken.replace(sealed, sealed.left(sealed.size() - 4));
    const auto format = Reopened();
    TLmOverviews listed;
    format->CollectOverviewsOfKinds(KindBit(1), false, listed, broken);
    ASSERT_EQ(int(listed.size()), kCount);
    for (const TLmOverview& overview : listed) {
        const bool damaged = overview.Uuid == macBroken || overview.Uuid == sealBroken;
        EXPECT_EQ(overview.Damaged, damaged) << overview.Uuid.constData();
        EXPECT_EQ(overview.Title, damaged ? QString() : titles.value(overview.Uuid))
            << overview.Uuid.constData();
    }
    EXPECT_FALSE(format->ItemDamage(macBroken).isEmpty());
    EXPECT_FALSE(format->ItemDamage(sealBroken).isEmpty());
}

// A count in steps walks a band or a part of one a call and comes to the count made at once,
// the overviews a listing of logins left unopened opened on the way; a lock between steps
// leaves nothing of the walk behind.
TEST(LmVaultCountSteps, ACountInStepsIsTheCountAtOnce)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Steps.lmvault"));
    test::RunLmVaultScript({QStringLiteral("make"), folder, QStringLiteral("1000"), QStringLiteral("300")},
                           "correct horse");
    const auto open = [&](TKeychain& vault) {
        vault.SetLockSound(nullptr);
        vault.SetAgentLink(nullptr);
        vault.ChooseFormat(folder);
        vault.Open(folder);
        ASSERT_TRUE(vault.Unlock(test::VaultPassword()));
    };
    // A second vault object supplies the counts made at once, so nothing it has kept can help the
    // object that counts in steps.
    TKeychain whole;
    open(whole);
    const int favourites = whole.CountFavourites();
    const int notes = whole.CountCategoryItems(3, false);
    ASSERT_GT(favourites, 0);
    ASSERT_GT(notes, 0);
    TKeychain vault;
    open(vault);
    const QString data = folder + vault.GetFormat()->DataFolder();
    // The first entry leaves the access time alone through UTIME_OMIT, the second moves the
    // modification time 100 seconds into the past. Files written only a moment ago would not yet
    // count as settled.
    const timespec settled[2] = {{0, UTIME_OMIT}, {time_t(QDateTime::currentSecsSinceEpoch() - 100), 0}};
    for (const QString& name : QDir(data).entryList(QDir::Files))
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(data + u'/' + name).constData(), settled, 0), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(data).constData(), settled, 0), 0);
    TLmOverviews logins;
    vault.GetOverviewsByTypes(KindBit(1), false, logins);
    ASSERT_FALSE(logins.empty());
    // This deadline has already passed, so each step does its smallest portion of work and
    // returns. That is what forces the count to take several calls.
    const QDeadlineTimer now(0);
    for (const bool lockBetween : {true, false}) {
        SCOPED_TRACE(lockBetween ? "locked between steps" : "in one run");
        if (lockBetween) {
            // The first step must come back without a number, otherwise there would be no
            // unfinished walk for the lock to interrupt.
            ASSERT_FALSE(vault.CountFavouritesStep(now));
            vault.Lock(lcVault);
            ASSERT_TRUE(vault.Unlock(test::VaultPassword()));
            // The lock threw away the opened overviews, so the logins are listed again. The other
            // kinds stay unopened, which gives the steps below something to open.
            vault.GetOverviewsByTypes(KindBit(1), false, logins);
        }
        int calls = 1;
        std::optional<int> counted;
        // The loop tests whether the optional holds a value, not whether the value is zero, so a
        // count of 0 would end it too. If the limit of 1000 calls is reached, counted is still
        // empty and the comparison below fails.
        while (!(counted = vault.CountFavouritesStep(now)) && calls < 1000)
            ++calls;
        EXPECT_EQ(counted, favourites);
        EXPECT_GT(calls, 2);
        calls = 1;
        while (!(counted = vault.CountCategoryItemsStep(3, false, now)) && calls < 1000)
            ++calls;
        EXPECT_EQ(counted, notes);
        EXPECT_GT(calls, 2);
        // Then kept: the count and the next step answer at once.
        EXPECT_EQ(vault.CountCategoryItemsStep(3, false, now), notes);
        EXPECT_EQ(vault.CountFavourites(), favourites);
        // Locking drops the kept counts, so the second round starts from the same state as the
        // first and must walk the bands again.
        vault.Lock(lcVault);
        ASSERT_TRUE(vault.Unlock(test::VaultPassword()));
        vault.GetOverviewsByTypes(KindBit(1), false, logins);
    }
}

// A record read again is read from where the band's last whole read found it, while the band
// keeps that stamp: a band another writer changed since, even behind its stamp, never gives
// another record's bytes for it.
TEST_F(LmVaultUnlocked, ARecordsPlaceServesOnlyItsOwnRecord)
{
    // Uuids have one length and the mark is a single character, so any two of these records are
    // equally long and can trade places without moving anything else. The mark in "x" tells whose
    // bytes were read.
    const auto record = [](const QByteArray& uuid, char mark) {
        return '"' + uuid + R"(":{"category":"001","uuid":")" + uuid + R"(","x":")" + mark + "\"}";
    };
    for (const bool behindStamp : {false, true}) {
        SCOPED_TRACE(behindStamp ? "records swapped behind the band's stamp"
                                 : "band rewritten by another writer");
        const QByteArray a = test::UuidInBand('A');
        const QByteArray b = test::UuidInBand('A');
        const QString band = m_format->BandFilePath(a);
        QFile::remove(band);
        ASSERT_TRUE(WriteTextFileSafely(band, "ld({" + record(a, '1') + ',' + record(b, '2') + "});", false));
        for (int read = 0; read < 2; ++read) {
            // The first read takes the whole band, the second only the record's place.
            m_format->ClearCaches();
            EXPECT_EQ(ReadJSONString(m_format->ReadItemJson(a).get(), "x"), "1") << read;
        }
        struct stat before
        {
        };
        ASSERT_EQ(::stat(QFile::encodeName(band).constData(), &before), 0);
        if (behindStamp) {
            // The same size, file and times: a's place now holds b's record of the same length.
            QFile file(band);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            // At first a's record starts right behind "ld({", at offset 4. After the swap b's
            // record starts there with the same length, so a read that trusted the old place would
            // return "2" for a. Opening with ReadWrite does not truncate, and the new text covers
            // the old one exactly.
            ASSERT_EQ(file.write("ld({" + record(b, '2') + ',' + record(a, '1') + "});"), before.st_size);
            file.close();
            const timespec times[2] = {before.st_atim, before.st_mtim};
            // The times are put back only after the file is closed. Bytes still in the buffer
            // would be written on closing and would set a new modification time.
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(band).constData(), times, 0), 0);
        } else {
            // Another writer's blanks and order move every record.
            ASSERT_TRUE(WriteTextFileSafely(
                band, "ld({\n  " + record(b, '2') + ",\n  " + record(a, '1') + "\n});", false));
        }
        m_format->ClearCaches();
        // Both records are read, since after the change each of them lies where the other was or
        // at a shifted offset. Uuid and mark must belong together.
        for (const QByteArray& uuid : {a, b}) {
            const std::unique_ptr<TJSONObject> found = m_format->ReadItemJson(uuid);
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(ReadJSONString(found.get(), "uuid"), uuid);
            EXPECT_EQ(ReadJSONString(found.get(), "x"), uuid == a ? "1" : "2");
        }
    }
}

// A vault of a dozen items made by the python writer, opened, its folder and files settled so
// that the listing is trusted, and its logins listed.
class LmVaultListedBands : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        const QString folder = m_dir.filePath(QStringLiteral("Listed.lmvault"));
        test::RunLmVaultScript({QStringLiteral("make"), folder, QStringLiteral("1000"), QStringLiteral("12")},
                               "correct horse");
        m_vault.SetLockSound(nullptr);
        m_vault.SetAgentLink(nullptr);
        m_vault.ChooseFormat(folder);
        m_vault.Open(folder);
        ASSERT_TRUE(m_vault.Unlock(test::VaultPassword()));
        // The vault owns the format, and m_format is only a typed view of it for calls such as
        // BandFilePath. It stays valid while m_vault keeps this format.
        m_format = dynamic_cast<TKeychainFormat4*>(m_vault.GetFormat());
        ASSERT_NE(m_format, nullptr);
        const QString data = folder + m_format->DataFolder();
        const timespec settled[2] = {{0, UTIME_OMIT}, {time_t(QDateTime::currentSecsSinceEpoch() - 100), 0}};
        for (const QString& name : QDir(data).entryList(QDir::Files))
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(data + u'/' + name).constData(), settled, 0),
                      0);
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(data).constData(), settled, 0), 0);
        m_vault.GetOverviewsByTypes(KindBit(1), false, m_logins);
        // One login is to be saved while another must stay untouched, so a single row would not be
        // enough for the tests below.
        ASSERT_GE(m_logins.size(), 2U);
    }

    // Changes the item's sealed overview in its band file in place, behind the file's stamp: the
    // same size and times, the folder untouched.
    static void ChangeBehindStamp(const QString& band, const QByteArray& uuid)
    {
        struct stat before
        {
        };
        ASSERT_EQ(::stat(QFile::encodeName(band).constData(), &before), 0);
        QByteArray text = test::ReadAll(band);
        // Only the last 40 characters are taken and then reversed. Reversing keeps their number
        // and the set of characters, so the file keeps its size and stays readable as JSON while
        // the sealed overview no longer opens.
        const QByteArray sealed =
            ReadJSONString(ReadJSONObject(ParseScriptFile(text).Object.get(), uuid), "o").right(40);
        ASSERT_EQ(sealed.size(), 40);
        QByteArray other = sealed;
        std::reverse(other.begin(), other.end());
        // A piece that reads the same backwards would leave the file as it was, so that chance is
        // ruled out here.
        ASSERT_NE(other, sealed);
        text.replace(sealed, other);
        QFile file(band);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_EQ(file.write(text), before.st_size);
        file.close();
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(band).constData(), times, 0), 0);
    }

    // Members are destroyed in reverse order, so the vault goes before the temporary folder it has
    // open.
    QTemporaryDir m_dir;
    TKeychain m_vault;
    TKeychainFormat4* m_format = nullptr;
    TLmOverviews m_logins;
};

// After a listing, a row's record is read from the band text the vault's listing holds, not from
// the file again: a file changed behind its stamp still gives the record the list was made from.
TEST_F(LmVaultListedBands, ARecordIsReadFromTheListedText)
{
    const TLmOverview& login = m_logins.front();
    ChangeBehindStamp(m_format->BandFilePath(login.Uuid), login.Uuid);
    // The file on disk now holds an overview that does not open. A result without damage and with
    // the listed title can come only from the text kept by the listing.
    EXPECT_TRUE(m_format->ItemDamage(login.Uuid).isEmpty());
    EXPECT_EQ(ReadJSONWideString(m_format->OverviewJson(login.Uuid), "title"), login.Title);
}

// A save rewrites one band and touches the folder: the other bands' listed texts still serve,
// as their own stamps vouch for them, and the saved band is listed anew with the save in it.
TEST_F(LmVaultListedBands, ASaveLeavesTheOtherBandsListed)
{
    const TLmOverview& saved = m_logins.front();
    // The second login must lie in another band file, because the save below rewrites the whole
    // band of the first. Both saved and other point into m_logins, so that list must not be filled
    // again before the end of the test.
    const auto other = std::find_if(m_logins.begin(), m_logins.end(), [&](const TLmOverview& login) {
        return m_format->BandFilePath(login.Uuid) != m_format->BandFilePath(saved.Uuid);
    });
    ASSERT_NE(other, m_logins.end());
    const QString edited = saved.Title + QStringLiteral(" (edited)");
    {
        // The new title is written between BeginModify and EndModify, and the block releases the
        // item before the band files are looked at again.
        std::unique_ptr<TLmItem> item = CreateItemFromOverview(&m_vault, saved, false);
        item->BeginModify();
        item->SetTitle(edited);
        item->EndModify();
    }
    ChangeBehindStamp(m_format->BandFilePath(other->Uuid), other->Uuid);
    EXPECT_TRUE(m_format->ItemDamage(other->Uuid).isEmpty());
    EXPECT_EQ(ReadJSONWideString(m_format->OverviewJson(other->Uuid), "title"), other->Title);

    // A vault object opened after the save has nothing in memory, so it finds the new title only
    // if the save reached the disk. Only the saved login is compared, since the other login's file
    // was changed above.
    TKeychain fresh;
    fresh.SetLockSound(nullptr);
    fresh.SetAgentLink(nullptr);
    fresh.ChooseFormat(m_vault.Path());
    fresh.Open(m_vault.Path());
    ASSERT_TRUE(fresh.Unlock(test::VaultPassword()));
    for (TKeychain* vault : {&m_vault, &fresh}) {
        SCOPED_TRACE(vault == &fresh ? "another vault object" : "the saving vault object");
        TLmOverviews listed;
        vault->GetOverviewsByTypes(KindBit(1), false, listed);
        const auto found = std::find_if(listed.begin(), listed.end(),
                                        [&](const TLmOverview& login) { return login.Uuid == saved.Uuid; });
        ASSERT_NE(found, listed.end());
        EXPECT_EQ(found->Title, edited);
    }
}

// A vault of 10,000 items written by the python writer.
TEST(LmVaultLargeListing, TenThousandItems)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Big.lmvault"));
    constexpr int kCount = 10000;
    test::RunLmVaultScript({QStringLiteral("make"), folder, QStringLiteral("1000"), QString::number(kCount)},
                           "correct horse");
    test::TTestKeychain vault(folder);
    TKeychainFormat4 format(&vault);
    format.LoadKeysFile(folder + format.KeysFilePath());
    ASSERT_TRUE(format.Unlock(test::VaultPassword()));

    int live = 0, trashed = 0, logins = 0, favourites = 0;
    qint64 maxFave = 0, oldest = 0;
    TLmOverviews overviews;
    QStringList tags;
    // A uuid without a favourite position is simply missing, and value() then returns 0, which the
    // checks below read as no favourite.
    QHash<QByteArray, qint64> positions;
    const QString data = folder + format.DataFolder();
    for (const QString& name : QDir(data).entryList({QStringLiteral("band_*.js")}, QDir::Files)) {
        const QByteArray text = ReadFileText(data + name);
        live += format.CountItemsInText(text, false);
        trashed += format.CountItemsInText(text, true);
        logins += format.CountKindInText(1, true, text);
        favourites += format.CountFavouritesInText(text);
        maxFave = std::max(maxFave, format.MaxFaveIndexInText(text));
        const qint64 old = format.OldestCreatedAtInText(text);
        // A result of 0 means that the band has no usable time. It must not win as the smallest,
        // and the first real time has to replace the starting 0.
        if (old > 0 && (oldest == 0 || old < oldest))
            oldest = old;
        // Overviews and tags grow from band to band, as neither list is cleared in the loop. A tag
        // found in several bands must still appear once, which the final count of 10 relies on.
        format.CollectOverviews(name, text, overviews, lmLive);
        format.CollectTags(text, tags);
        ASSERT_TRUE(format.CollectFavePositions(data + name, text, positions));
    }
    // The positions read in one pass are those ItemFaveIndex gives item by item.
    int liveFavourites = 0;
    for (std::size_t i = 0; i < overviews.size(); ++i) {
        const QByteArray& uuid = overviews[i].Uuid;
        liveFavourites += positions.value(uuid) > 0;
        // Asking for items one by one is slow, so every tenth row is checked, plus each row that
        // has a position.
        if (i % 10 == 0 || positions.contains(uuid)) {
            EXPECT_EQ(positions.value(uuid), format.ItemFaveIndex(uuid)) << uuid.constData();
        }
    }
    int expectLive = 0, expectLogins = 0, expectFavourites = 0;
    for (int i = 0; i < kCount; ++i) {
        // The same rules as in the written vault: every seventh item is in the trash, a remainder
        // of 1 by 3 makes a login, and multiples of 100 except 0 are favourites. Of the 99
        // multiples from 100 to 9900, 14 are also multiples of 7, which leaves 85 live favourites.
        const bool isTrashed = i % 7 == 0;
        expectLive += !isTrashed;
        expectLogins += !isTrashed && i % 3 == 1;
        expectFavourites += !isTrashed && i % 100 == 0 && i > 0;
    }
    EXPECT_EQ(live, expectLive);
    EXPECT_EQ(trashed, kCount - expectLive);
    EXPECT_EQ(logins, expectLogins);
    EXPECT_EQ(favourites, expectFavourites);
    EXPECT_EQ(liveFavourites, expectFavourites);
    // 9900 is the last multiple of 100 below 10,000, and 9900 % 7 is 2, so that item is not in the
    // trash.
    EXPECT_EQ(maxFave, 9900);
    EXPECT_EQ(oldest, 1700000001);
    ASSERT_EQ(int(overviews.size()), expectLive);
    QSet<QString> titles;
    for (const TLmOverview& overview : overviews)
        titles.insert(overview.Title);
    // Titles are unique, so a set as large as the list shows that no record was listed twice or
    // got another one's title.
    EXPECT_EQ(titles.size(), expectLive);
    // 9999 % 7 is 3, so this item is live, while item 7 is in the trash and must not appear.
    EXPECT_TRUE(titles.contains(QStringLiteral("Item 9999")));
    EXPECT_FALSE(titles.contains(QStringLiteral("Item 7")));
    EXPECT_EQ(tags.size(), 10);
}

} // namespace
} // namespace lm
