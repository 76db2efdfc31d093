// Tervakeychain item files, the contents index, the per-text listing queries and the setters.
#include "Format3Vault.h"

#include "foundation/uFileProcs.h"
#include "foundation/uJSONParser.h"
#include "foundation/uJSONText.h"
#include "foundation/uRandom.h"
#include "foundation/uSettings.h"
#include "tests/support/ReadOnlyFolder.h"
#include "tests/support/TestSupport.h"
#include "vault/uKeychainContents.h"
#include "vault/uVaultFolder.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <sys/file.h>
#include <unistd.h>

#include <limits>

#include <gtest/gtest.h>

namespace lm {
namespace {

using namespace Qt::StringLiterals;

using test::TFormat3Folder;
using test::WidePassword;

using test::ReadAll;
using test::WriteAll;

// Runs a vault format object against real vault folders and checks what lands on disk. The fixture
// makes and opens a fresh vault, and its helpers create, commit and save items, then read the item
// files and the contents.js index back as JSON. Most checks compare three views of one item: its
// file, its index row and what the format object returns. A create must be followed by a commit or
// a cancel, and a save runs between BeginSave and EndSave. Caches are cleared where a result has
// to come from the file. The tests of the content hash and of the text queries work on texts given
// in place.
std::unique_ptr<TJSONObject> Object(const QByteArray& text)
{
    return ParseJSONObject(text);
}

// Shares one fresh vault per test and the short helpers that change or read it. The helpers that
// read go to the disk themselves, past the format object's caches, so a value seen through File,
// Index or Row has really been written.
class Format3Items : public ::testing::Test
{
  protected:
    // Key verification is a program-wide setting, not part of the vault, and some tests below turn
    // it off. Setting it here makes the outcome of a test independent of which one ran before it.
    void SetUp() override
    {
        m_format = m_vault.NewFormat();
        m_format->CreateVault(m_vault.Folder(), WidePassword(u"items"));
        WriteSettingBool(siVerifyKeyID, true);
    }

    // Creates and commits an item in one go, since its index row is due at the commit. Created and
    // Updated differ on purpose, 100 and 200, so a check can tell which of the two a member or a
    // row took. Urls and tags are line-separated lists. The checks are EXPECT because a fatal
    // ASSERT cannot be used in a function that returns a value; a failed create therefore still
    // hands back its uuid.
    QByteArray NewItem(int kind, QByteArrayView details, QStringView urls = {}, QStringView tags = {},
                       qint64 fave = 0, const QByteArray& folder = {})
    {
        const QByteArray uuid = NewUUID().toLatin1();
        EXPECT_TRUE(m_format->CreateItem(TLmNewItem{.Kind = kind,
                                                    .Uuid = uuid,
                                                    .Created = 100,
                                                    .Updated = 200,
                                                    .FaveIndex = fave,
                                                    .FolderUuid = folder,
                                                    .Title = QStringLiteral("Title"),
                                                    .Urls = urls.toString(),
                                                    .Tags = tags.toString(),
                                                    .Details = NewSecureStringA(details)}));
        EXPECT_TRUE(m_format->CommitItem(uuid));
        return uuid;
    }
    std::unique_ptr<TJSONObject> File(const QByteArray& uuid)
    {
        return Object(ReadAll(m_format->ItemFilePath(uuid)));
    }
    QByteArray Index() { return ReadAll(m_vault.DataFile("contents.js")); }
    // The item's row in the index file as compact JSON; empty without one.
    QByteArray Row(const QByteArray& uuid)
    {
        const std::unique_ptr<TJSONArray> rows = ParseJSONArray(Index());
        // Compares the first column exactly, case included, and gives the first match. Elements
        // that are not arrays are passed over, which lets tests put stray values between the rows.
        for (qsizetype i = 0; i < JSONArrayCount(rows.get()); ++i) {
            const TJSONArray* row = nullptr;
            if (GetJSONArrayArray(rows.get(), i, row) && JSONArrayStringAt(row, 0) == uuid)
                return JSONToText(row);
        }
        return {};
    }
    // Runs the changes inside an open save, so the setters and SaveItem work on the same pending
    // item. The 500 is the new update time and differs from the 100 and 200 of NewItem, so a saved
    // row or file is easy to tell from a new one. The title given to SaveItem does not override
    // one set within changes: an item renamed there keeps its new name.
    void Save(int kind, const QByteArray& uuid, const std::function<void()>& changes)
    {
        m_format->BeginSave(uuid);
        changes();
        EXPECT_TRUE(m_format->SaveItem(kind, uuid, 500, false, {}, u"Title", {}));
        m_format->EndSave(uuid);
    }

    // Declared before the format object, so it is destroyed after it: members go in reverse order,
    // and the format object must not outlive the folder it works in.
    TFormat3Folder m_vault;
    std::unique_ptr<test::TOwnedFormat3> m_format;
};

TEST_F(Format3Items, NewItemFilesCarryTheirMembersInOrder)
{
    const QByteArray login = NewItem(1, R"({"fields":[{"designation":"username","value":"alice"}]})",
                                     u"https://www.example.com/a\nhttps://b.example", u"t1\nt2", 4);
    const QByteArray file = ReadAll(m_format->ItemFilePath(login));
    QList<QByteArray> order;
    const std::unique_ptr<TJSONObject> item = Object(file);
    for (qsizetype i = 0; i < item->Count(); ++i)
        order << JSONValueToUTF8(item->PairAt(i)->NameNode());
    // The order is part of what is checked, not just the set of names: PairAt walks the members as
    // they stand in the file. A login without a folder that is not trashed has neither folderUuid
    // nor trashed.
    EXPECT_EQ(order, (QList<QByteArray>{"keyID", "locationKey", "encrypted", "typeName", "location", "uuid",
                                        "updatedAt", "createdAt", "title", "contentsHash", "securityLevel",
                                        "openContents"}));
    // The encrypted text of a new item ends in a null character, written as an escape, and
    // typeName follows it at once. A later save writes the encrypted text without that null, as
    // the saving test below checks.
    EXPECT_TRUE(file.contains("\\u0000\",\"typeName\""));
    EXPECT_EQ(ReadJSONString(item.get(), "keyID"), m_format->ItemKeyId());
    EXPECT_EQ(ReadJSONString(item.get(), "locationKey"), QByteArray("example.com"));
    const TJSONObject* open = ReadJSONObject(static_cast<const TJSONObject*>(item.get()), "openContents");
    // The user name hash is the SHA-256, in hex, of the location key with the user name set
    // directly behind it and no separator, so a change to how the location key is derived changes
    // this hash too. The two tag lines become a two-element array.
    EXPECT_EQ(JSONToText(open),
              R"({"autosubmit":"default","usernameHash":")" +
                  QCryptographicHash::hash("example.comalice", QCryptographicHash::Sha256).toHex() +
                  R"(","faveIndex":4,"tags":["t1","t2"]})");
    // Columns are uuid, type, title, location key, time, folder, a zero here and a Y or N for
    // trashed. The time of a new row is the creation time, 100, and not the update time, 200; a
    // save puts the update time there.
    EXPECT_EQ(Row(login), "[\"" + login + R"(","webforms.WebForm","Title","example.com",100,"",0,"N"])");

    const QByteArray note = NewItem(3, R"({"notesPlain":"n"})");
    // A note without tags or a favourite index has nothing to put into openContents, so the member
    // is left out rather than written empty. A login has one even then, because of its autosubmit
    // value.
    EXPECT_FALSE(File(note)->FindPair("openContents"));
    const QByteArray folder = NewUUID().toLatin1();
    ASSERT_TRUE(m_format->CreateFolder(folder, {}, false, 1, 1, u"F"));
    ASSERT_TRUE(m_format->CommitFolder(folder));
    const QByteArray filed = NewItem(3, "{}", {}, {}, 0, folder);
    EXPECT_EQ(ReadJSONString(File(filed).get(), "folderUuid"), folder);
    EXPECT_EQ(ReadJSONString(File(folder).get(), "typeName"), QByteArray("system.folder.Regular"));
}

// A new item's file is exactly what the JSON writer writes of its members, whatever the texts
// hold, with the members of each kind of item in their order.
TEST_F(Format3Items, NewItemFilesAreTheWritersTextOfTheirMembers)
{
    // Mixes what a JSON writer must escape with what it must carry over: a quote, a backslash, a
    // tab, a control character, letters beyond ASCII, a surrogate pair and a slash. The last
    // character is a lone high surrogate, which has no valid UTF-8 form.
    const QString awkward = QStringLiteral(u"Q\"uote\\ back\ttab\u0001 \u00e9 \U0001F600 /") + QChar(0xd800);
    // One item to create and the member names expected in its file. The open list stays empty for
    // an item that should have no openContents, and the members list then has to lack that name as
    // well.
    struct TCase
    {
        const char* what;
        int kind;
        QString title;
        QString urls;
        QString tags;
        qint64 fave;
        bool trashed;
        QByteArray folder;
        QByteArray details;
        QByteArray autosubmit;
        QList<QByteArray> members;
        QList<QByteArray> open;
    };
    // These eleven members open the file of each case below, in this order. What depends on the
    // item, such as openContents, folderUuid and trashed, comes after them.
    const QList<QByteArray> head = {"keyID",    "locationKey",  "encrypted",    "typeName",
                                    "location", "uuid",         "updatedAt",    "createdAt",
                                    "title",    "contentsHash", "securityLevel"};
    const TCase cases[] = {
        {"a login with awkward texts, tags and a place among the favourites",
         1,
         awkward,
         QStringLiteral(u"https://\u00e9.example/\"q\"?a=\\\nhttps://b.example"),
         u"t\"1\n\u00e9"_s,
         3,
         false,
         {},
         R"({"fields":[{"designation":"username","value":"\u00e9\"x"}],"notesPlain":"a\nb"})",
         "always",
         head + QList<QByteArray>{"openContents"},
         {"autosubmit", "usernameHash", "faveIndex", "tags"}},
        {"a login without a user name",
         1,
         u"T"_s,
         {},
         {},
         0,
         false,
         {},
         R"({"notesPlain":"n"})",
         {},
         head + QList<QByteArray>{"openContents"},
         {"autosubmit"}},
        {"a trashed note in a folder",
         3,
         u"N"_s,
         {},
         {},
         0,
         true,
         "F\x01\xe9",
         "{}",
         {},
         head + QList<QByteArray>{"folderUuid", "trashed"},
         {}},
        {"a note in a folder of an odd name",
         3,
         u"N"_s,
         {},
         {},
         0,
         false,
         "F\"q",
         "{}",
         {},
         head + QList<QByteArray>{"folderUuid"},
         {}},
        {"a note with tags only",
         3,
         {},
         {},
         u"a"_s,
         0,
         false,
         {},
         R"({"notesPlain":"\u0000"})",
         {},
         head + QList<QByteArray>{"openContents"},
         {"tags"}},
    };
    for (const TCase& c : cases) {
        const QByteArray uuid = NewUUID().toLatin1();
        // The times sit at awkward ends of the range: a negative creation time and the largest
        // 64-bit integer. The latter, 9223372036854775807, shows a detour through a double, which
        // would round it up to 9223372036854775808.
        ASSERT_TRUE(m_format->CreateItem(TLmNewItem{.Kind = c.kind,
                                                    .Uuid = uuid,
                                                    .Created = -5,
                                                    .Updated = std::numeric_limits<qint64>::max(),
                                                    .FaveIndex = c.fave,
                                                    .Trashed = c.trashed,
                                                    .FolderUuid = c.folder,
                                                    .Title = c.title,
                                                    .Urls = c.urls,
                                                    .Tags = c.tags,
                                                    .Autosubmit = c.autosubmit,
                                                    .Details = NewSecureStringA(c.details)}))
            << c.what;
        ASSERT_TRUE(m_format->CommitItem(uuid)) << c.what;
        const QByteArray file = ReadAll(m_format->ItemFilePath(uuid));
        // Asks whether the text is in the form the JSON writer itself gives. A file that parses
        // well but has other spacing or other escapes would fail here though the member checks
        // below pass.
        EXPECT_TRUE(IsWrittenJSONText(file)) << c.what << ": " << file.constData();
        const std::unique_ptr<TJSONObject> item = Object(file);
        ASSERT_TRUE(item) << c.what;
        // Accepts a null object and gives an empty list for it, since a file without openContents
        // is a valid case. An absent and an empty object look alike here; the check of the
        // top-level names tells them apart.
        const auto names = [](const TJSONObject* object) {
            QList<QByteArray> order;
            for (qsizetype i = 0; object && i < object->Count(); ++i)
                order << JSONValueToUTF8(object->PairAt(i)->NameNode());
            return order;
        };
        EXPECT_EQ(names(item.get()), c.members) << c.what;
        EXPECT_EQ(names(ReadJSONObject(static_cast<const TJSONObject*>(item.get()), "openContents")), c.open)
            << c.what;
        EXPECT_EQ(ReadJSONString(item.get(), "title"), ToUtf8(c.title)) << c.what;
        EXPECT_EQ(ReadJSONInt64(item.get(), "createdAt", 0), -5) << c.what;
        EXPECT_EQ(ReadJSONInt64(item.get(), "updatedAt", 0), std::numeric_limits<qint64>::max()) << c.what;
        EXPECT_TRUE(file.contains("\\u0000\",\"typeName\"")) << c.what;
        // Without this the details could be served from memory, and the comparison would say
        // nothing about what was encrypted into the file.
        m_format->ClearCaches();
        const ISecureStringA details = m_format->GetDetails(uuid);
        ASSERT_TRUE(details) << c.what;
        // Recomputes the hash from what can be read back: the decrypted details, the location
        // found in the file and the facts given at the create. A difference in any of them between
        // hashing and writing shows here.
        EXPECT_EQ(ReadJSONString(item.get(), "contentsHash"),
                  TKeychainFormat3::ContentsHash(details->Text().view(), c.kind, c.trashed, c.folder, "SL5",
                                                 ReadJSONWideString(item.get(), "location"), c.title))
            << c.what;
    }
}

TEST_F(Format3Items, CancelledErasedAndUnindexedItems)
{
    const QByteArray kept = NewItem(3, "{}");
    const QByteArray cancelled = NewUUID().toLatin1();
    ASSERT_TRUE(m_format->CreateItem(
        TLmNewItem{.Kind = 3, .Uuid = cancelled, .Created = 1, .Updated = 1, .Title = QStringLiteral("C")}));
    // Cancelling before the commit takes the item's file away. The row is checked after another
    // item has been committed, because that commit is what writes the index again and could carry
    // a leftover row along.
    ASSERT_TRUE(m_format->CancelItem(cancelled));
    EXPECT_FALSE(QFileInfo::exists(m_format->ItemFilePath(cancelled)));
    NewItem(3, "{}");
    EXPECT_TRUE(Row(cancelled).isEmpty());
    // The uuid of an existing item is refused, so a create cannot replace an item that is already
    // in the vault.
    EXPECT_FALSE(m_format->CreateItem(
        TLmNewItem{.Kind = 3, .Uuid = kept, .Created = 1, .Updated = 1, .Title = QStringLiteral("again")}));

    // Erasing leaves the file in place with an empty object as its text and removes the index row.
    // Code that lists files must therefore expect item files without a uuid or a type inside.
    ASSERT_TRUE(m_format->EraseItem(kept));
    EXPECT_EQ(ReadAll(m_format->ItemFilePath(kept)), QByteArray("{}"));
    EXPECT_TRUE(Row(kept).isEmpty());

    // An item without a row is saved without touching the index.
    const QByteArray unindexed = NewItem(3, "{}");
    // Takes the row away while the item's file stays, giving an item the index does not know. The
    // index is read after this, so the later comparison is about the save alone.
    ASSERT_TRUE(m_format->Contents().RemoveRow(unindexed));
    const QByteArray index = Index();
    Save(3, unindexed, [&] { m_format->SetItemTitle(unindexed, u"New"); });
    EXPECT_EQ(Index(), index);
    EXPECT_EQ(ReadJSONWideString(File(unindexed).get(), "title"), QStringLiteral("New"));
}

// A new item's row waits for its commit, through any saves made before it, and goes with a cancel.
TEST_F(Format3Items, NewRowsOutliveSavesBeforeTheirCommit)
{
    // One path through the life of a new item: whether it is saved before its end, and whether
    // that end is a commit or a cancel. The four cases are the four combinations.
    struct TCase
    {
        const char* Name;
        bool SavedFirst;
        bool Committed;
    };
    const TCase cases[] = {
        {"committed", false, true},
        {"saved, committed", true, true},
        {"cancelled", false, false},
        {"saved, cancelled", true, false},
    };
    // Keyed by the uuid in upper case because the rows read back below are keyed the same way. The
    // values point into the array of cases, which must live as long as this map.
    QMap<QByteArray, const TCase*> made;
    for (const TCase& c : cases) {
        const QByteArray uuid = NewUUID().toLatin1();
        ASSERT_TRUE(m_format->CreateItem(TLmNewItem{
            .Kind = 3, .Uuid = uuid, .Created = 100, .Updated = 100, .Title = QString::fromLatin1(c.Name)}));
        if (c.SavedFirst)
            Save(3, uuid, [&] { m_format->SetItemTitle(uuid, u"Saved"); });
        // Both ends come after the optional save, so a pending row has to survive that save: the
        // commit still needs it, and the cancel still has to find and drop it.
        if (c.Committed)
            EXPECT_TRUE(m_format->CommitItem(uuid)) << c.Name;
        else
            EXPECT_TRUE(m_format->CancelItem(uuid)) << c.Name;
        made.insert(uuid.toUpper(), &c);
    }
    // A later write must not bring back what a cancel dropped.
    NewItem(3, "{}");

    QByteArray out, err;
    // A separate Python reader opens the vault, so the rows are checked by code other than the one
    // that wrote them. The password is passed as hex: "items" becomes 6974656d73.
    ASSERT_EQ(
        test::RunPython({test::ScriptPath(QStringLiteral("tervakeychain.py")), QStringLiteral("read-all"),
                         m_vault.Folder(), QString::fromLatin1(QByteArray("items").toHex())},
                        {}, &out, &err),
        0)
        << err.constData();
    QMap<QByteArray, QJsonArray> rows;
    const QJsonArray index = QJsonDocument::fromJson(out).object().value("index").toArray();
    for (const auto& row : index)
        rows.insert(row.toArray().at(0).toString().toUpper().toLatin1(), row.toArray());
    for (auto it = made.cbegin(); it != made.cend(); ++it) {
        const TCase& c = **it;
        EXPECT_EQ(rows.contains(it.key()), c.Committed) << c.Name;
        // File and row have to agree: a committed item has both and a cancelled one has neither,
        // whether or not it was saved in between.
        EXPECT_EQ(QFileInfo::exists(m_format->ItemFilePath(it.key())), c.Committed) << c.Name;
        if (!c.Committed)
            continue;
        const QJsonArray row = rows.value(it.key());
        EXPECT_EQ(row.at(2).toString(), c.SavedFirst ? QStringLiteral("Saved") : QString::fromLatin1(c.Name))
            << c.Name;
        // A save before the commit updates the pending row, so the commit writes title "Saved" and
        // time 500. Without one the row holds the title and the 100 from the create.
        EXPECT_EQ(row.at(4).toInteger(), c.SavedFirst ? 500 : 100) << c.Name;
    }
}

// A commit concerns two files, the item's and the index. When the index cannot be written the item
// file must go too, or the vault would keep an item that no row names.
TEST_F(Format3Items, ACommitWhoseIndexCannotBeWrittenLeavesTheVaultAsItWas)
{
    const QByteArray kept = NewItem(3, "{}");
    const QByteArray index = Index();
    // Hidden files are listed as well, so a temporary or half-written file left behind by the
    // failed commit would show up in the later comparison.
    const QStringList filesBefore = QDir(m_vault.DataFile({})).entryList(QDir::Files | QDir::Hidden);
    // Another writer holds the index: its write fails as on a full disk.
    QFile holder(m_vault.DataFile("contents.js"));
    ASSERT_TRUE(holder.open(QIODevice::ReadOnly));
    // A flock lock belongs to the open file, not to the process, so this handle shuts out another
    // one opened by the format object even though both are in the same process.
    ASSERT_EQ(::flock(holder.handle(), LOCK_EX), 0);
    const QByteArray uuid = NewUUID().toLatin1();
    // The create succeeds while the index is locked, because the index is first needed at the
    // commit. That is why the failure is expected there and not here.
    ASSERT_TRUE(m_format->CreateItem(
        TLmNewItem{.Kind = 3,
                   .Uuid = uuid,
                   .Created = 1,
                   .Updated = 1,
                   .Title = QStringLiteral("New"),
                   .Details = NewSecureStringA(QByteArrayView(R"({"notesPlain":"n"})"))}));
    EXPECT_FALSE(m_format->CommitItem(uuid));
    EXPECT_EQ(m_format->LastError(), m_vault.DataFile("contents.js") + " is in use by another program.");
    ::flock(holder.handle(), LOCK_UN);
    // The lock has to be given up before the next item is made, since its commit writes the same
    // index.
    holder.close();

    EXPECT_FALSE(QFileInfo::exists(m_format->ItemFilePath(uuid)));
    EXPECT_EQ(QDir(m_vault.DataFile({})).entryList(QDir::Files | QDir::Hidden), filesBefore);
    EXPECT_EQ(Index(), index);
    // The next commit writes its own row only.
    const QByteArray next = NewItem(3, "{}");
    EXPECT_TRUE(Row(uuid).isEmpty());
    EXPECT_FALSE(Row(next).isEmpty());
    EXPECT_FALSE(Row(kept).isEmpty());
}

// A data folder that refuses writes: each write tells the file and the system's reason, leaves
// the files and the index as they were, and the same write works once the folder takes it.
TEST_F(Format3Items, AWriteTheDataFolderRefusesIsToldAndChangesNothing)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    const QByteArray kept = NewItem(3, R"({"notesPlain":"old"})");
    const QByteArray fresh = NewUUID().toLatin1();
    // Each case holds a write that can be run twice, first refused and then accepted, and the path
    // its error message must name. The lambdas refer to the uuids above and return the outcome,
    // not check it, as both outcomes are wanted.
    const struct
    {
        const char* name;
        QString path;
        std::function<bool()> write;
    } cases[] = {
        {"save", m_format->ItemFilePath(kept),
         [&] {
             m_format->BeginSave(kept);
             m_format->SetItemString(kept, "notesPlain", TJSONTextKind::String, "new");
             // The result is kept until after EndSave, so the save is closed whether it succeeded
             // or not. Returning at once on a failure would leave it open for the second run.
             const bool saved = m_format->SaveItem(3, kept, 500, false, {}, u"Title", {});
             m_format->EndSave(kept);
             return saved;
         }},
        {"create", m_format->ItemFilePath(fresh),
         [&] {
             // The second run creates the same uuid again. It can work only if the refused create
             // left neither a file nor a claim on that uuid, because a create for an existing item
             // is refused.
             return m_format->CreateItem(TLmNewItem{.Kind = 3,
                                                    .Uuid = fresh,
                                                    .Created = 1,
                                                    .Updated = 1,
                                                    .Title = QStringLiteral("New")}) &&
                    m_format->CommitItem(fresh);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray index = Index();
        const QByteArray before = ReadAll(m_format->ItemFilePath(kept));
        {
            // The inner block limits how long the folder is read-only: the guard's end makes it
            // writable again, which the second write below depends on.
            const test::TReadOnlyFolder readOnly(m_vault.DataFile({}));
            EXPECT_FALSE(c.write());
        }
        // The message is made of the full path and the system's own text for the error. The first
        // half comes from the case, so a message naming the index or a temporary file would fail.
        EXPECT_EQ(m_format->LastError(), c.path + " could not be written: Permission denied.");
        EXPECT_EQ(Index(), index);
        EXPECT_EQ(ReadAll(m_format->ItemFilePath(kept)), before);
        EXPECT_FALSE(QFileInfo::exists(m_format->ItemFilePath(fresh)));

        EXPECT_TRUE(c.write());
        // A write that succeeds leaves the error text empty, so a caller who reads it afterwards
        // does not see the reason of the earlier refusal.
        EXPECT_TRUE(m_format->LastError().isEmpty()) << m_format->LastError().toStdString();
    }
    m_format->ClearCaches();
    // The caches were just cleared, so "new" is what the accepted save wrote, and not the value
    // that the refused save had set in memory.
    EXPECT_EQ(m_format->GetItemString(kept, "notesPlain"), QByteArray("new"));
    EXPECT_FALSE(Row(fresh).isEmpty());

    // No row of a refused create is left for the next commit to write.
    const QByteArray refused = NewUUID().toLatin1();
    {
        const test::TReadOnlyFolder readOnly(m_vault.DataFile({}));
        // No cancel follows this refused create. The format object has to drop the pending row
        // itself, which the next commit then proves by writing the index without it.
        EXPECT_FALSE(
            m_format->CreateItem(TLmNewItem{.Kind = 3, .Uuid = refused, .Created = 1, .Updated = 1}));
    }
    const QByteArray next = NewItem(3, "{}");
    EXPECT_FALSE(Row(next).isEmpty());
    EXPECT_TRUE(Row(refused).isEmpty()) << Index().constData();
}

TEST_F(Format3Items, ASaveChangesItsOwnRowOfAnIndexAnotherWriterWrote)
{
    const QByteArray a = NewItem(3, "{}");
    const QByteArray b = NewItem(3, "{}");
    const QByteArray rowA = Row(a);
    const QByteArray rowB = Row(b);
    // Pairs of an index text and the text expected after saving b. Since the comparison is byte
    // for byte, the cases tell an index in which one row is exchanged from one that is written
    // anew as a whole.
    const struct
    {
        const char* Name;
        QByteArray Before; // the index, "%B" standing for b's row
        QByteArray After;  // what the save leaves, "%B" standing for b's new row
    } cases[] = {
        // Written compact: every other element is kept byte for byte, rows of no item too.
        {"compact", "[" + rowA + R"(,"odd",[1,2.5],["a\"b","t"],%B,[]])",
         "[" + rowA + R"(,"odd",[1,2.5],["a\"b","t"],%B,[]])"},
        {"b first", "[%B," + rowA + "]", "[%B," + rowA + "]"},
        {"b alone", "[%B]", "[%B]"},
        // Formatted otherwise: written anew as a whole write gives it.
        {"formatted", "[\n  " + rowA + ",\n  %B\n]\n", "[" + rowA + ",%B]"},
        {"escaped uuid", "[" + rowA + ",%E]", "[" + rowA + ",%B]"},
    };
    for (const auto& c : cases) {
        const QByteArray escaped = "[\"\\u00" + QByteArray::number(uchar(b.front()), 16) + rowB.mid(3);
        // The case is copied first because replace changes the array it is called on. The file is
        // written behind the format object's back, as another program would do, so the save must
        // start from what is on disk.
        WriteAll(m_vault.DataFile("contents.js"),
                 QByteArray(c.Before).replace("%B", rowB).replace("%E", escaped));
        Save(3, b, [] {});
        const QByteArray saved = Row(b);
        // Even a save without changes moves the row's time from 100 to 500. This makes sure that
        // the comparison below looks at a row that was really replaced.
        EXPECT_NE(saved, rowB) << c.Name;
        EXPECT_EQ(Index(), QByteArray(c.After).replace("%B", saved)) << c.Name;
    }
}

TEST_F(Format3Items, SavingStampsAndEncryptsUnderTheItemsKey)
{
    const QByteArray uuid = NewItem(3, R"({"notesPlain":"a"})");
    Save(3, uuid, [&] { m_format->SetItemString(uuid, "notesPlain", TJSONTextKind::String, "b"); });
    const std::unique_ptr<TJSONObject> file = File(uuid);
    EXPECT_EQ(ReadJSONInt64(file.get(), "updatedAt", 0), 500);
    // The save time goes to two members, updatedAt and txTimestamp. NewItem writes no txTimestamp,
    // so its presence also marks a file that has been saved since it was made.
    EXPECT_EQ(ReadJSONInt64(file.get(), "txTimestamp", 0), 500);
    EXPECT_FALSE(ReadJSONString(file.get(), "encrypted").contains('\0'));
    m_format->ClearCaches();
    EXPECT_EQ(m_format->GetItemString(uuid, "notesPlain"), QByteArray("b"));
    m_format->BeginSave(uuid);
    // A time of 0 asks for the current time instead of being stored. The check below allows five
    // seconds for the save itself, so it does not depend on both clock readings falling into the
    // same second.
    ASSERT_TRUE(m_format->SaveItem(3, uuid, 0, false, {}, u"Title", {}));
    m_format->EndSave(uuid);
    EXPECT_GE(ReadJSONInt64(File(uuid).get(), "updatedAt", 0), QDateTime::currentSecsSinceEpoch() - 5);
}

TEST_F(Format3Items, DetailsThatDoNotOpenAreNeverOverwritten)
{
    const QByteArray uuid = NewItem(3, R"({"notesPlain":"mine"})");
    QByteArray text = ReadAll(m_format->ItemFilePath(uuid));
    // A key this vault does not hold, and no level that would name one of its own.
    text.replace(m_format->ItemKeyId(), "0123456789ABCDEF0123456789ABCDEF");
    // The level has to go as well: with it the format could still pick one of the vault's own
    // keys, and the test needs an item for which no key is found.
    text.replace(",\"securityLevel\":\"SL5\"", "");
    WriteAll(m_format->ItemFilePath(uuid), text);
    m_format->ClearCaches();
    // Details that cannot be decrypted are served as an empty object. A save based on that would
    // encrypt the empty object over the real contents, which is why SaveItem has to refuse such an
    // item.
    EXPECT_EQ(m_format->GetDetails(uuid)->Text().view(), QByteArrayView("{}"));
    m_format->BeginSave(uuid);
    EXPECT_FALSE(m_format->SaveItem(3, uuid, 900, false, {}, u"Title", {}));
    EXPECT_TRUE(m_format->LastError().contains(QString::fromLatin1(uuid)))
        << m_format->LastError().toStdString();
    m_format->EndSave(uuid);
    // The comparison covers the whole text, so not even the update time or the title may have
    // changed.
    EXPECT_EQ(ReadAll(m_format->ItemFilePath(uuid)), text);
    // Locked, nothing is written either.
    const QByteArray other = NewItem(3, R"({"notesPlain":"x"})");
    const QByteArray before = ReadAll(m_format->ItemFilePath(other));
    // From here the vault has no keys and the fixture's object stays locked to the end of the
    // test. The file is read beforehand, and the error differs from the one above because the
    // cause is the lock and not this item.
    m_format->ForgetKeys();
    m_format->BeginSave(other);
    EXPECT_FALSE(m_format->SaveItem(3, other, 900, false, {}, u"Title", {}));
    EXPECT_EQ(m_format->LastError(), "The vault is locked.");
    m_format->EndSave(other);
    EXPECT_EQ(ReadAll(m_format->ItemFilePath(other)), before);
}

TEST_F(Format3Items, DecryptedDetailsLoseTheirLineBreaks)
{
    // The text holds two kinds of line break. The raw ones between the tokens are dropped when the
    // details are read, while the backslash and n inside the value are two ordinary characters and
    // stay.
    const QByteArray uuid = NewItem(3, "{\r\n\"notesPlain\":\"a\\nb\"\n}");
    m_format->ClearCaches();
    EXPECT_EQ(m_format->GetDetails(uuid)->Text().view(), QByteArrayView(R"({"notesPlain":"a\nb"})"));
}

// A new item's hash is taken from the details it parsed once, not from their written text: it
// must be the hash of the text it wrote, whatever that text holds, in a batch or alone.
TEST_F(Format3Items, ANewItemsHashIsTheHashOfTheDetailsItWrote)
{
    // The URLs of the create are worked into the details before they are written, so the hash has
    // to cover the new list and not the one given. The cases vary what is there before: no list,
    // an old one, a name given twice, and text that does not parse.
    const struct
    {
        const char* what;
        QByteArrayView details;
        const char16_t* urls;
    } cases[] = {
        {"plain fields and a URL list", R"({"fields":[{"designation":"username","value":"ann"}]})",
         u"https://a.example/\nhttps://b.example/"},
        {"escapes and other scripts", R"({"notesPlain":"a\"b\\c\n\u00e9\u4e2d\ud83d\ude00","x":["\t",""]})",
         u"https://a.example/"},
        {"an old URL list replaced", R"({"URLs":[{"url":"old"}],"customIcon":"i","sections":[{"a":1}]})",
         u"https://new.example/"},
        {"an old URL list dropped", R"({"URLs":[{"url":"old"}],"Aa":"1","aA":"2"})", u""},
        {"a name given twice", R"({"n":"first","n":"second","fields":[]})", u"https://a.example/"},
        {"details that do not parse", R"({"notesPlain":)", u"https://a.example/"},
        {"no details", "", u""},
    };
    for (const bool batched : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (batched ? " (batch)" : ""));
            if (batched) {
                ASSERT_TRUE(m_format->BeginBatch());
            }
            const QByteArray uuid = NewItem(1, c.details, c.urls);
            if (batched) {
                // The file is read after the batch is committed, because the item is pending until
                // then. Both rounds use the same cases, so a hash that differs between the two
                // ways of writing shows under the same name.
                ASSERT_TRUE(m_format->CommitBatch());
            }
            const std::unique_ptr<TJSONObject> file = File(uuid);
            ASSERT_TRUE(file);
            m_format->ClearCaches();
            const ISecureStringA details = m_format->GetDetails(uuid);
            ASSERT_TRUE(details);
            QString location;
            // A login without URLs may have no location member. The hash then takes an empty text,
            // so the variable is cleared when the read reports nothing.
            if (!GetJSONWideString(file.get(), "location", location))
                location.clear();
            // The details come from the decrypted file and the location from the plain one, so the
            // expected hash owes nothing to the object that was parsed at the create.
            EXPECT_EQ(ReadJSONString(file.get(), "contentsHash"),
                      TKeychainFormat3::ContentsHash(details->Text().view(), 1, false, {}, "SL5", location,
                                                     u"Title"));
        }
    }
}

TEST_F(Format3Items, ContentsHashIsTheCrcOfTheSortedWalk)
{
    // The same members as b in another order, inside the nested object too. The array keeps its
    // order in both, since elements are hashed as they come and moving them would give another
    // hash.
    const QByteArray a = R"({"b":"x","A":{"c":"y","n":5},"arr":["p",{"q":"r"},true]})";
    const QByteArray b = R"({"arr":["p",{"q":"r"},true],"A":{"n":5,"c":"y"},"b":"x"})";
    const QByteArray hash = TKeychainFormat3::ContentsHash(a, 3, false, "F1", "SL5", u"", u"T");
    EXPECT_EQ(TKeychainFormat3::ContentsHash(b, 3, false, "F1", "SL5", u"", u"T"), hash);
    // The trashed flag enters the hash, so moving an item to the trash changes it even when its
    // details stay the same.
    EXPECT_NE(TKeychainFormat3::ContentsHash(a, 3, true, "F1", "SL5", u"", u"T"), hash);
    QByteArray out, err;
    // A second, simple version of the hash to compare with. Names are taken in order of their
    // lower case, each followed by its value. For a the walk feeds folderUuid F1, secureContents,
    // A c y n, arr p q r, b x, securityLevel SL5, title T and typeName with its type. The 5 and
    // the true add nothing, though the name n counts. The result is hex without leading zeros.
    const QString script = QStringLiteral(
        "import json,sys,zlib\n"
        "def walk(v,c):\n"
        "  if isinstance(v,dict):\n"
        "    for k in sorted(v,key=lambda k:k.lower()):\n"
        "      c=zlib.crc32(k.encode(),c); c=walk(v[k],c)\n"
        "  elif isinstance(v,list):\n"
        "    for e in v: c=walk(e,c)\n"
        "  elif isinstance(v,str) and v: c=zlib.crc32(v.encode(),c)\n"
        "  return c\n"
        "w={'secureContents':json.loads(sys.argv[1]),'typeName':'securenotes.SecureNote','title':'T',"
        "'securityLevel':'SL5','folderUuid':'F1'}\n"
        "print(format(walk(w,0),'x'))\n");
    ASSERT_EQ(test::RunPython({"-c", script, QString::fromLatin1(a)}, {}, &out, &err), 0) << err.constData();
    EXPECT_EQ(hash, out.trimmed());
}

// Other programs and older vaults read the stored hash: these figures are what the hash gave
// before its walk was made faster, for details and facts that take its rarer turns.
TEST(ContentsHash, AwkwardDetailsAndFactsKeepTheirHash)
{
    // Puts UTF-8 sequences of one, two, four and three bytes into one value. It is 1003 UTF-16
    // units long but 1606 bytes in UTF-8, so a hash that mistakes one length for the other goes
    // wrong.
    const QString longMixed =
        QString(700, u'a') + QStringLiteral(u"\u00e9\U0001F600") + QString(300, u'\u65e5');
    // Holds all the inputs of the hash beside the details: kind, trashed flag, folder, level,
    // location and title. The hash is the expected figure as text; it must not be taken anew from
    // the current code, as the test would then compare the code with itself.
    struct TCase
    {
        const char* what;
        QByteArray details;
        int kind;
        bool trashed;
        QByteArray folder;
        QByteArray level;
        QString location;
        QString title;
        const char* hash;
    };
    QByteArray many = "{";
    // Builds forty members whose names repeat. The number is i modulo 17 and the letter is K for
    // multiples of three: i = 0 gives K0 with v0, i = 17 gives k0 with v17 and i = 34 gives k0
    // again with v34. So names meet both exactly and in two cases, and the order among equals
    // matters.
    for (int i = 0; i < 40; ++i)
        many += QByteArray(i ? "," : "") + '"' + (i % 3 ? "k" : "K") + QByteArray::number(i % 17) + "\":\"v" +
                QByteArray::number(i) + '"';
    many += '}';
    const TCase cases[] = {
        {"names twice and in two cases", R"({"a":"1","a":"2","A":"3","b":{"B":"x","b":"y","B":"z"}})", 1,
         false, "", "SL5", u"https://x.example/"_s, u"T"_s, "193002f3"},
        {"punctuation beside letters",
         R"({"_":"1","[":"2","`":"3","A":"4","a":"5","Z":"6","{":"7","0":"8"})",
         3,
         false,
         "F1",
         "SL5",
         {},
         u"T"_s,
         "4ae91a5a"},
        {"names beyond ASCII",
         R"({"\u00e9":"1","\u00c9":"2","E":"3","\uff5e":"4","\ud83d\ude00":"5"})",
         1,
         false,
         "",
         "SL5",
         {},
         u"T"_s,
         "1a4a7d67"},
        {"lone surrogates",
         R"({"\ud800":"a\udc00b","\udbff":"second","x":"\ud83d","y":"\ude00\ud83d"})",
         1,
         false,
         "",
         "SL5",
         {},
         u"T"_s,
         "c1020d98"},
        {"values that are no strings",
         R"({"":"empty name","n":12,"m":-1.5e3,"t":true,"f":false,"z":null,"s":"","arr":[[["deep"]],"",{},[],7,null]})",
         1,
         false,
         "",
         "SL5",
         {},
         u"T"_s,
         "2f42ee57"},
        {"a long value",
         "{\"notesPlain\":\"" + longMixed.toUtf8() + "\",\"b\":\"" + longMixed.toUtf8() + "x\"}",
         3,
         false,
         "",
         "SL5",
         {},
         u"T"_s,
         "cd2a2129"},
        {"no details, trashed, in a folder", "", 3, true, "F1", "SL5", {}, u"T"_s, "98b256fe"},
        {"details that do not parse", "{\"a\":", 1, false, "", "SL5", {}, u"T"_s, "5a0d157d"},
        {"facts beyond ASCII", R"({"a":"b"})", 1, false, "F\xe9\xff", "SL\xc3\xa9\xff",
         QStringLiteral(u"https://\u00e9.example/\U0001F600"), QStringLiteral(u"Caf\u00e9 ") + QChar(0xd800),
         "5a7abbcb"},
        {"many members, names again and in two cases", many, 1, false, "", "SL5", {}, u"T"_s, "9c9594f0"},
        {"no facts at all", R"({"a":"b"})", 99, false, "", "", {}, {}, "eda3af50"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(TKeychainFormat3::ContentsHash(c.details, c.kind, c.trashed, c.folder, c.level, c.location,
                                                 c.title)
                      .toStdString(),
                  c.hash)
            << c.what;

    // Trees no parser makes: a member without a name or a value, a number as a name, a null string.
    TJSONObject odd;
    odd.AddPair(std::make_unique<TJSONPair>(nullptr, std::make_unique<TJSONString>(u"no name"_s, false)));
    odd.AddPair(std::make_unique<TJSONPair>(std::make_unique<TJSONString>(u"v"_s, false), nullptr));
    odd.AddPair(std::make_unique<TJSONPair>(std::make_unique<TJSONNumber>(u"1.50"_s),
                                            std::make_unique<TJSONString>(u"number name"_s, false)));
    odd.AddPair(std::make_unique<TJSONPair>(std::make_unique<TJSONString>(u"1.5"_s, false),
                                            std::make_unique<TJSONString>(u"text name"_s, false)));
    odd.AddPair(std::make_unique<TJSONPair>(std::make_unique<TJSONString>(u""_s, false),
                                            std::make_unique<TJSONString>(u"empty name"_s, false)));
    odd.AddPair(std::make_unique<TJSONPair>(std::make_unique<TJSONString>(u"w"_s, false),
                                            std::make_unique<TJSONString>()));
    // This figure has seven digits: the hash is written without leading zeros, so a reader must
    // not expect a fixed length of eight.
    EXPECT_EQ(TKeychainFormat3::ContentsHash(&odd, 1, false, {}, "SL5", {}, u"T"), "80ab8d3");
    // A null tree gives the same hash as the case above whose details do not parse, with the same
    // kind, level and title. The cast picks the overload that takes a tree and not a text.
    EXPECT_EQ(TKeychainFormat3::ContentsHash(static_cast<const TJSONValue*>(nullptr), 1, false, {}, "SL5", {},
                                             u"T"),
              "5a0d157d");
}

TEST_F(Format3Items, SettersChangeTheFileAndTheIndexAtTheSave)
{
    const QByteArray folder = NewUUID().toLatin1();
    ASSERT_TRUE(m_format->CreateFolder(folder, {}, false, 1, 1, u"F"));
    ASSERT_TRUE(m_format->CommitFolder(folder));
    const QByteArray uuid = NewItem(3, R"({"notesPlain":"n"})", u"https://x.example", {}, 0);
    // Another writer's item keeps its favourite index and tags at the top.
    {
        // Edits the file directly to give it members that a create by this format puts inside
        // openContents. The next read has to find the favourite index at the top level, which
        // shows that both places are looked at.
        const std::unique_ptr<TJSONObject> item = File(uuid);
        SetJSONInt64(item.get(), "faveIndex", 9);
        SetJSONString(item.get(), "tags", R"(["old"])", false, TJSONTextKind::Array);
        WriteAll(m_format->ItemFilePath(uuid), JSONToText(item.get()));
    }
    EXPECT_EQ(m_format->ItemFaveIndex(uuid), 9);
    // Uses the setters together in one save, so the file and the row are written once with all
    // changes. Kind 99 names no known type; it leaves typeName as it was instead of writing
    // something unusable.
    Save(3, uuid, [&] {
        m_format->SetItemFaveIndex(uuid, 5);
        m_format->SetItemTags(uuid, u"a\nb");
        m_format->SetItemTrashed(uuid, true);
        m_format->SetItemCtrlA(uuid, true);
        m_format->SetItemTitle(uuid, u"Renamed");
        m_format->SetItemFolder(uuid, folder, false);
        m_format->SetItemKind(uuid, 99);
        m_format->SetItemLocation(uuid, {});
    });
    std::unique_ptr<TJSONObject> file = File(uuid);
    // Once set, the favourite index and the tags live in openContents, and the copies at the top
    // are removed. If they stayed, a file would hold two values for one fact. An empty location
    // removes its member.
    EXPECT_FALSE(file->FindPair("faveIndex"));
    EXPECT_FALSE(file->FindPair("tags"));
    EXPECT_FALSE(file->FindPair("location"));
    EXPECT_EQ(JSONToText(ReadJSONObject(static_cast<const TJSONObject*>(file.get()), "openContents")),
              QByteArray(R"({"faveIndex":5,"tags":["a","b"]})"));
    EXPECT_EQ(ReadJSONString(file.get(), "typeName"), QByteArray("securenotes.SecureNote"));
    EXPECT_EQ(m_format->ItemFaveIndex(uuid), 5);
    EXPECT_TRUE(m_format->ItemCtrlA(uuid));
    // The row follows the setters and not the arguments of SaveItem: it shows the new title, the
    // folder and Y although Save passes false. The location key column still holds the host after
    // the location member is gone.
    EXPECT_EQ(Row(uuid), "[\"" + uuid + R"(","securenotes.SecureNote","Renamed","x.example",500,")" + folder +
                             R"(",0,"Y"])");

    Save(3, uuid, [&] {
        m_format->SetItemFaveIndex(uuid, 0);
        m_format->SetItemTags(uuid, {});
        m_format->SetItemTrashed(uuid, false);
        m_format->SetItemCtrlA(uuid, false);
        m_format->SetItemKind(uuid, 2);
    });
    file = File(uuid);
    // Setting zero and an empty tag list removes the members, but openContents itself stays as an
    // empty object.
    EXPECT_EQ(JSONToText(ReadJSONObject(static_cast<const TJSONObject*>(file.get()), "openContents")),
              QByteArray("{}"));
    EXPECT_TRUE(file->FindPair("trashed"));
    // Starts as true so that the read has to store false for the last check to hold. The flag is
    // kept in the file as false after it was once set, whereas ctrlA is removed when it is turned
    // off.
    bool trashed = true;
    EXPECT_TRUE(GetJSONBoolean(file.get(), "trashed", trashed));
    EXPECT_FALSE(trashed);
    EXPECT_FALSE(file->FindPair("ctrlA"));
    EXPECT_TRUE(Row(uuid).contains("\"wallet.financial.CreditCard\""));
    EXPECT_TRUE(Row(uuid).endsWith(",0,\"N\"]"));
}

TEST_F(Format3Items, FlatMembersMirrorSectionFields)
{
    // Spreads the fields over both places, with ccnum and expiry as flat members and cvv inside a
    // section. The getters take the same section and name for either, so callers need not know
    // where a field is kept.
    const QByteArray uuid = NewItem(
        2,
        R"({"ccnum":"4111","expiry":202001,"sections":[{"name":"main","fields":[{"n":"cvv","v":"123"}]}]})");
    EXPECT_EQ(m_format->GetFieldText(uuid, "main", "ccnum"), QByteArray("4111"));
    EXPECT_EQ(m_format->GetFieldText(uuid, "main", "cvv"), QByteArray("123"));
    EXPECT_EQ(m_format->GetFieldInt64(uuid, "main", "expiry"), 202001);
    // Above 2147483647, the largest signed 32-bit number. Cut to 32 bits it would come back as
    // -2085935296, so this value shows whether the whole path from setter to file and back keeps
    // 64 bits.
    const qint64 after2038 = 2209032000; // 2040
    Save(2, uuid, [&] {
        m_format->SetFieldText(2, uuid, false, u"PIN", 2, "9999", "pin", {"main", "Main"});
        // An empty text removes the flat member instead of storing an empty string, as the check
        // for ccnum below shows. The field set to "9999" has to appear as a flat member and
        // through the section getter alike.
        m_format->SetFieldText(2, uuid, false, u"Number", 1, "", "ccnum", {"main", "Main"});
        m_format->SetFieldInt64(2, uuid, u"Valid", 4, after2038, "valid", {"main", "Main"});
        m_format->RemoveField(2, uuid, "cvv", "main");
    });
    // Makes the checks below read the saved file again. The details pointer taken next belongs to
    // the format object, so it is used here without another change in between.
    m_format->ClearCaches();
    const TJSONObject* details = m_format->DetailsJson(uuid);
    EXPECT_EQ(ReadJSONString(details, "pin"), QByteArray("9999"));
    EXPECT_FALSE(details->FindPair("ccnum"));
    EXPECT_EQ(ReadJSONInt64(details, "valid", 0), after2038);
    EXPECT_EQ(m_format->GetFieldText(uuid, "main", "pin"), QByteArray("9999"));
    EXPECT_EQ(m_format->GetFieldText(uuid, "main", "cvv"), QByteArray());
    EXPECT_EQ(m_format->GetFieldInt64(uuid, "main", "valid"), after2038);
}

TEST_F(Format3Items, UrlsBecomeOneObjectALine)
{
    // Three lines give three objects. The empty line in the middle is kept with an empty url, so
    // positions in the list match the lines, and the quote and backslash of the third have to be
    // escaped.
    const QByteArray json = m_format->UrlsToJson(u"a\n\nb\"\\c");
    EXPECT_EQ(json, QByteArray(R"([{"url":"a"},{"url":""},{"url":"b\"\\c"}])"));
    QByteArray out;
    // Lets another JSON parser read the text. It prints the count and the third URL, which must
    // come back with its quote and single backslash.
    ASSERT_EQ(
        test::RunPython(
            {"-c", "import json,sys;print(len(json.loads(sys.argv[1])), json.loads(sys.argv[1])[2]['url'])",
             QString::fromLatin1(json)},
            {}, &out),
        0);
    EXPECT_EQ(out.trimmed(), QByteArray("3 b\"\\c"));
    const QByteArray uuid = NewItem(1, "{}", u"https://a.example");
    Save(1, uuid, [&] { m_format->SetItemUrls(uuid, u"https://a.example\nhttps://c.example"); });
    // With true the location comes first and the list after it. The location equals the first
    // entry here and is given once. After the list is emptied below, the location alone is what
    // remains.
    EXPECT_EQ(m_format->ItemUrls(uuid, true), QStringLiteral("https://a.example\nhttps://c.example"));
    Save(1, uuid, [&] { m_format->SetItemUrls(uuid, {}); });
    EXPECT_EQ(m_format->ItemUrls(uuid, true), QStringLiteral("https://a.example"));
}

// The URL lists are kept per file: a rewrite of the file is seen, and a batch's pending text
// is neither served from nor kept under the file's stamp.
TEST_F(Format3Items, KeptUrlListsFollowTheFile)
{
    const QByteArray uuid = NewItem(1, R"({"notesPlain":"n"})", u"https://a.example\nhttps://b.example");
    EXPECT_EQ(m_format->ItemUrls(uuid, true), QStringLiteral("https://a.example\nhttps://b.example"));

    // Changes the location in the file without the format object knowing. A list kept from the
    // read above would hide it, so the new location must appear in front, followed by the two URLs
    // from the untouched details.
    const std::unique_ptr<TJSONObject> file = File(uuid);
    SetJSONWideString(file.get(), "location", u"https://moved.example", false);
    WriteAll(m_format->ItemFilePath(uuid), JSONToText(file.get()));
    EXPECT_EQ(m_format->ItemUrls(uuid, true),
              QStringLiteral("https://moved.example\nhttps://a.example\nhttps://b.example"));

    ASSERT_TRUE(m_format->BeginBatch());
    Save(1, uuid, [&] { m_format->SetItemUrls(uuid, u"https://c.example"); });
    // Inside the batch the pending list is what counts, though the file on disk still holds the
    // old one. With false the location is left out, which keeps this check to the list itself.
    EXPECT_EQ(m_format->ItemUrls(uuid, false), QStringLiteral("https://c.example"));
    m_format->CancelBatch();
    // The file never changed, so its stamp is the same as before the batch. Had the pending list
    // been kept under that stamp, it would be served here in place of the two original URLs.
    EXPECT_EQ(m_format->ItemUrls(uuid, false), QStringLiteral("https://a.example\nhttps://b.example"));
}

TEST_F(Format3Items, TextQueriesFollowTheRawRules)
{
    auto& f = *m_format;
    struct Case
    {
        const char* text;
        bool trashed, system;
    };
    // These queries look at the raw text and do not parse it. Letter case and a space after the
    // colon do not matter, but a space before the colon prevents a match, and the words
    // trashed':true inside a title count as a match. An empty object and an empty text count as
    // system items.
    const Case cases[] = {
        {R"({"uuid":"A","trashed":true})", true, false},
        {R"({"uuid":"A","trashed": TRUE})", true, false},
        {R"({"uuid":"A","trashed" : true})", false, false},
        {R"({"uuid":"A","title":"trashed':true"})", true, false},
        {R"({"uuid":"A","trashed":false})", false, false},
        {"{}", false, true},
        {"", false, true},
        {R"({"typeName":"SYSTEM.tombstone"})", false, true},
        {R"({"typeName":"system.sync.Point"})", false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(f.IsItemTrashedInText(c.text, {}), c.trashed) << c.text;
        EXPECT_EQ(f.IsItemSystemInText(c.text, {}), c.system) << c.text;
    }
    TLmOverviews overviews;
    // The text has no uuid, so the one in the overview has to come from the file name. Such a file
    // belongs to neither the live nor the trashed items and is listed only when all are asked for.
    const QString empty = m_vault.DataFile("0123456789ABCDEF0123456789ABCDEF.lockmere");
    for (TLmListMode mode : {lmLive, lmTrashed})
        f.CollectOverviews(empty, "{}", overviews, mode);
    EXPECT_TRUE(overviews.empty());
    f.CollectOverviews(empty, "{}", overviews, lmAll);
    ASSERT_EQ(overviews.size(), 1u);
    EXPECT_EQ(overviews.front().Uuid, QByteArray("0123456789ABCDEF0123456789ABCDEF"));

    struct KindCase
    {
        int kind;
        bool exact;
        const char* type;
        int count;
    };
    // Without exact, a kind stands for its group: 2 counts a passport as well as a credit card,
    // but not a licence, which belongs to 6. With exact, the passport counts under its own number,
    // 23, and no longer under 2.
    const KindCase kinds[] = {
        {2, false, "wallet.financial.CreditCard", 1}, {2, false, "wallet.government.Passport", 1},
        {2, false, "wallet.computer.License", 0},     {6, false, "wallet.computer.License", 1},
        {8, false, "wallet.onlineservices.FTP", 1},   {8, false, "wallet.financial.CreditCard", 0},
        {9, false, "system.folder.Regular", 1},       {9, false, "system.folder.Smart", 0},
        {2, true, "wallet.government.Passport", 0},   {23, true, "wallet.government.Passport", 1},
    };
    for (const KindCase& k : kinds) {
        const QByteArray text = QByteArray(R"({"uuid":"A","typeName":")") + k.type + "\"}";
        EXPECT_EQ(f.CountKindInText(k.kind, k.exact, text), k.count) << k.kind << " " << k.type;
    }
}

TEST_F(Format3Items, FillableOverviewsAndItemSummaries)
{
    // The texts below have no keyID, so with verification on they could be left out for that
    // reason and not for their type.
    WriteSettingBool(siVerifyKeyID, false);
    struct Case
    {
        const char* type;
        bool fillable, any;
    };
    // Says for each type whether it is listed when fillable items are wanted and when they are not
    // required. A secure note is listed in neither way, a password only in the second.
    const Case cases[] = {
        {"webforms.WebForm", true, true},         {"wallet.financial.CreditCard", true, true},
        {"identities.Identity", true, true},      {"passwords.Password", false, true},
        {"securenotes.SecureNote", false, false}, {"system.Tombstone", false, true},
    };
    for (const Case& c : cases)
        for (bool fillableOnly : {true, false}) {
            TLmOverviews overviews;
            const QByteArray text = R"({"uuid":"0123456789ABCDEF0123456789ABCDEF","title":"T","typeName":")" +
                                    QByteArray(c.type) + "\"}";
            m_format->AddOverviewFromText({}, text, overviews, fillableOnly);
            EXPECT_EQ(overviews.size(), (fillableOnly ? c.fillable : c.any) ? 1u : 0u)
                << c.type << fillableOnly;
        }

    const QByteArray uuid = NewItem(1, R"({"password":"pw","notesPlain":"n","sections":[],"fields":[]})",
                                    u"https://a.example/\"q\"");
    EXPECT_EQ(m_format->OverviewJsonText(uuid, {}, 0),
              QByteArray(R"({"title":"Title","url":"https://a.example/\"q\""})"));
    // A URL given by the caller takes the place of the item's own location. A uuid without an item
    // gives an empty object and not an empty text, so the result still parses.
    EXPECT_EQ(m_format->OverviewJsonText(uuid, "https://b.example", 0),
              QByteArray(R"({"title":"Title","url":"https://b.example"})"));
    EXPECT_EQ(m_format->OverviewJsonText(NewUUID().toLatin1(), {}, 0), QByteArray("{}"));
    // The stripped details keep what is needed to fill in a login, such as the password, and leave
    // out the notes and sections.
    const QByteArray stripped = m_format->StrippedDetailsText(uuid)->Text().view().toByteArray();
    EXPECT_TRUE(stripped.contains("\"password\":\"pw\""));
    EXPECT_FALSE(stripped.contains("notesPlain"));
    EXPECT_FALSE(stripped.contains("sections"));
}

TEST_F(Format3Items, TextReadersOfAnItemFile)
{
    auto& f = *m_format;
    // One text with a value for most readers, chosen so that the rule of each is visible: an empty
    // tag, an upper-case autosubmit, a favourite index at the top beside an openContents without
    // one, and a location that repeats the first URL.
    const QByteArray text =
        R"({"uuid":"AB","typeName":"wallet.financial.CreditCard","title":"Caf\u00e9","location":"https://a.example",)"
        R"("createdAt":12,"updatedAt":34,"openContents":{"tags":["x","","y"],"autosubmit":"NEVER"},"faveIndex":7,)"
        R"("customIcon":"aWNvbg==","secureContents":{"URLs":[{"url":"https://a.example"},{"url":"https://b.example"}]}})";
    EXPECT_EQ(f.TextUuid(text), QByteArray("AB"));
    EXPECT_EQ(f.TextKind(text, 3), 2);
    // The second argument is what a reader gives back when the member is missing. The same goes
    // for the title, where a string that is never closed counts as missing too.
    EXPECT_EQ(f.TextKind(R"({"uuid":"AB"})", 3), 3);
    EXPECT_EQ(f.TextTitle(text, u"d"), QStringLiteral(u"Caf\u00e9"));
    EXPECT_EQ(f.TextTitle(R"({"title":"raw)", u"d"), QStringLiteral("d"));
    EXPECT_EQ(f.TextUrls(text, {}), QStringLiteral("https://a.example\nhttps://b.example"));
    EXPECT_EQ(f.TextDetails(text),
              QByteArray(R"({"URLs":[{"url":"https://a.example"},{"url":"https://b.example"}]})"));
    EXPECT_EQ(f.TextDetails(R"({"uuid":"AB"})"), QByteArray("{}"));
    EXPECT_EQ(f.TextCreatedAt(text, -1), 12);
    EXPECT_EQ(f.TextUpdatedAt(R"({"uuid":"AB"})", -1), -1);
    EXPECT_EQ(f.TextFaveIndex(text), 7);
    // Empty tags are dropped, so x, an empty one and y give two lines. This differs from the URL
    // list, where an empty line keeps its place.
    EXPECT_EQ(f.TextTags(text), QStringLiteral("x\ny"));
    EXPECT_EQ(f.TextAutosubmit(text, "default"), QByteArray("never"));
    EXPECT_EQ(f.TextAutosubmit(R"({"uuid":"AB"})", "always"), QByteArray("always"));
    EXPECT_EQ(f.TextCustomIcon(text), QByteArray("aWNvbg=="));
    TLmSearchRec file;
    file.Name = QStringLiteral("ab.lockmere");
    // The name ab matches the uuid AB regardless of case. The last check shows that the name is
    // enough when the text holds no uuid at all.
    EXPECT_TRUE(f.IsFileOfItem(file, text, "AB"));
    EXPECT_FALSE(f.IsFileOfItem(file, text, "CD"));
    file.Name = QStringLiteral("CD.lockmere");
    EXPECT_TRUE(f.IsFileOfItem(file, "{}", "cd"));
}

TEST_F(Format3Items, ContentsHashesAndFolders)
{
    const QByteArray uuid = NewItem(3, R"({"notesPlain":"n"})");
    QByteArray hash;
    ASSERT_TRUE(m_format->ItemContentsHash(uuid, hash, nullptr));
    EXPECT_EQ(hash,
              TKeychainFormat3::ContentsHash(R"({"notesPlain":"n"})", 3, false, {}, "SL5", u"", u"Title"));
    // Without a stored hash the callback supplies it.
    const std::unique_ptr<TJSONObject> file = File(uuid);
    // Removes the stored hash in the file itself, so that the value cannot come from the item any
    // more and the callback has to be asked.
    RemoveJSONMember(file.get(), "contentsHash");
    WriteAll(m_format->ItemFilePath(uuid), JSONToText(file.get()));
    const TContentsHashCallback supply = [](TKeychainFormat&, const QByteArray&, QByteArray& h) {
        h = "abc";
        return true;
    };
    ASSERT_TRUE(m_format->ItemContentsHash(uuid, hash, supply));
    EXPECT_EQ(hash, QByteArray("abc"));
    // Without a callback the earlier answer must come back, so a supplied hash is remembered after
    // the first request.
    ASSERT_TRUE(m_format->ItemContentsHash(uuid, hash, nullptr));
    EXPECT_EQ(hash, QByteArray("abc"));

    const QByteArray parent = NewUUID().toLatin1(), folder = NewUUID().toLatin1();
    ASSERT_TRUE(m_format->CreateFolder(parent, {}, false, 1, 1, u"Parent"));
    // The parent is created but not committed, since the checks need its uuid alone. The child is
    // committed before SaveFolder, which then moves, renames and trashes it in one call, without
    // BeginSave and EndSave around it.
    ASSERT_TRUE(m_format->CreateFolder(folder, {}, false, 1, 1, u"Child"));
    ASSERT_TRUE(m_format->CommitFolder(folder));
    ASSERT_TRUE(m_format->SaveFolder(folder, parent, 700, true, u"Moved"));
    const std::unique_ptr<TJSONObject> saved = File(folder);
    EXPECT_EQ(ReadJSONWideString(saved.get(), "title"), QStringLiteral("Moved"));
    EXPECT_EQ(ReadJSONString(saved.get(), "folderUuid"), parent);
    EXPECT_TRUE(m_format->IsItemTrashedInText(ReadAll(m_format->ItemFilePath(folder)), folder));
    EXPECT_EQ(Row(folder),
              "[\"" + folder + R"(","system.folder.Regular","Moved","",700,")" + parent + R"(",0,"Y"])");
}

TEST_F(Format3Items, FolderPathsAndFolderListings)
{
    auto& f = *m_format;
    // The two folders name each other as parents. The walk from aa finds Inner, then Outer, and
    // has to stop when Outer leads back to Inner, or it would never end. The lower-case aa also
    // shows that folder uuids are matched regardless of case.
    const QList<QByteArray> folders{R"({"uuid":"AA","title":"Inner","folderUuid":"BB"})",
                                    R"({"uuid":"BB","title":"Outer","folderUuid":"AA"})"};
    EXPECT_EQ(f.TextFolderPath(folders, R"({"uuid":"X","folderUuid":"aa"})"),
              (QStringList{"Inner", "Outer"}));
    EXPECT_TRUE(f.TextFolderPath(folders, R"({"uuid":"X"})").isEmpty());

    WriteSettingBool(siVerifyKeyID, false);
    TLmOverviews overviews;
    QList<QByteArray> parents;
    const QByteArray inFolder = R"({"uuid":"I","typeName":"securenotes.SecureNote","folderUuid":"AA"})";
    const QByteArray loose = R"({"uuid":"L","typeName":"securenotes.SecureNote"})";
    // Collects what lies outside the folders: the note that names a folder is left out, and the
    // loose one stays. The next query asks for the contents of AA and gets the opposite, with AA
    // itself noted in parents.
    for (const QByteArray& text : {inFolder, loose})
        f.CollectFolderItems(text, {}, overviews);
    ASSERT_EQ(overviews.size(), 1u);
    EXPECT_EQ(overviews.front().Uuid, QByteArray("L"));
    overviews.clear();
    for (const QByteArray& text : {inFolder, loose})
        f.CollectFolderOverviews(3, false, overviews, parents, lmLive, "AA", text);
    ASSERT_EQ(overviews.size(), 1u);
    EXPECT_EQ(overviews.front().Uuid, QByteArray("I"));
    EXPECT_EQ(parents, QList<QByteArray>{"AA"});
    // With key verification on, an item of an unknown key is left out.
    WriteSettingBool(siVerifyKeyID, true);
    EXPECT_EQ(f.CountKindInText(3, false, R"({"keyID":"FFFF","typeName":"securenotes.SecureNote"})"), 0);
    WriteSettingBool(siVerifyKeyID, false);
    EXPECT_EQ(f.CountKindInText(3, false, R"({"keyID":"FFFF","typeName":"securenotes.SecureNote"})"), 1);
}

TEST_F(Format3Items, CachedStrengthFollowsTheFile)
{
    const QByteArray uuid = NewItem(1, "{}");
    int calls = 0;
    // Returns 10, 20, 30 and so on, so the value tells how often the strength was really computed.
    // The second request must give 10 again, which means that the callback was not called.
    const TStrengthCallback strength = [&](TKeychainFormat&, const QByteArray&) { return ++calls * 10; };
    EXPECT_EQ(m_format->ItemStrength(uuid, strength), 10);
    EXPECT_EQ(m_format->ItemStrength(uuid, strength), 10);
    // Two rewrites within one second each count.
    for (int expected : {20, 30}) {
        Save(1, uuid, [] {});
        EXPECT_EQ(m_format->ItemStrength(uuid, strength), expected);
    }
    m_format->SetItemStrength(uuid, 77);
    // Without a callback the value can only be the one just set, so it must have replaced the 30
    // from the last computation.
    EXPECT_EQ(m_format->ItemStrength(uuid, nullptr), 77);
}

TEST_F(Format3Items, TheIndexIsRepairedFromTheItemFiles)
{
    const QByteArray a = NewItem(3, "{}");
    const QByteArray b = NewItem(3, "{}");
    const QByteArray gone = NewUUID().toLatin1();
    const QByteArray missingFolder = NewUUID().toLatin1();
    // A seven-column row, a row naming a folder that is gone, a row of an item that is gone.
    WriteAll(m_vault.DataFile("contents.js"),
             "[[\"" + a + R"(","securenotes.SecureNote","Title","",100,"",0],[")" + b +
                 R"(","securenotes.SecureNote","Title","",100,")" + missingFolder + R"(",0,"N"],[")" + gone +
                 R"(","securenotes.SecureNote","Gone","",1,"",0,"N"]])");
    // Rebuild reports whether it changed the index. The second call below finds nothing left to
    // repair and returns false, so callers can run it repeatedly without rewriting the file.
    ASSERT_TRUE(m_format->Contents().Rebuild());
    // The short row gets its missing last column, N, while its other columns stay. Row b loses the
    // folder that does not exist and keeps its time, and the row without an item file disappears.
    EXPECT_EQ(Row(a), "[\"" + a + R"(","securenotes.SecureNote","Title","",100,"",0,"N"])");
    EXPECT_TRUE(Row(b).contains(",100,\"\",0,\"N\"]"));
    EXPECT_TRUE(Row(gone).isEmpty());
    EXPECT_FALSE(m_format->Contents().Rebuild());

    // An index that is no array is made anew, without items of unknown keys.
    const QByteArray foreign = NewItem(3, "{}");
    QByteArray text = ReadAll(m_format->ItemFilePath(foreign));
    // Gives the item a key that the vault does not hold. With verification on, as the fixture sets
    // it, the rebuild leaves this item out although its file is in the folder.
    text.replace(m_format->ItemKeyId(), "0123456789ABCDEF0123456789ABCDEF");
    WriteAll(m_format->ItemFilePath(foreign), text);
    WriteAll(m_vault.DataFile("contents.js"), "{not an array");
    ASSERT_TRUE(m_format->Contents().Rebuild());
    EXPECT_FALSE(Row(a).isEmpty());
    EXPECT_FALSE(Row(b).isEmpty());
    EXPECT_TRUE(Row(foreign).isEmpty());

    // A new item in a vault whose index is damaged is not written over the index alone.
    WriteAll(m_vault.DataFile("contents.js"), "[[\"damaged\"");
    // The commit of c cannot add its row to a text that does not parse. Row a is checked as well,
    // since an index holding c alone would make the older items vanish from the listing.
    const QByteArray c = NewItem(3, "{}");
    EXPECT_FALSE(Row(a).isEmpty());
    EXPECT_FALSE(Row(c).isEmpty());
}

} // namespace
} // namespace lm
