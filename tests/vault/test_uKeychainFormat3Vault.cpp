// A whole tervakeychain vault written by an independent tool is read here, and the items this
// format writes are read by that tool and by the openssl command line.
#include "Format3Vault.h"

#include "foundation/uBase64.h"
#include "foundation/uFileProcs.h"
#include "foundation/uJSONParser.h"
#include "foundation/uRandom.h"
#include "foundation/uSettings.h"
#include "tests/support/TestSupport.h"
#include "vault/uKeychainContents.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <map>

namespace lm {
namespace {

using test::TFormat3Folder;
using test::WidePassword;

// The non-ASCII letter makes the encoding matter: the tool gets this password as UTF-8 bytes in
// hex, the format gets it as wide text, and both must arrive at the same keys.
const char16_t kPassword[] = u"fixture p\u00e4ssword";

QString Hex(QByteArrayView bytes)
{
    return QString::fromLatin1(bytes.toByteArray().toHex());
}

// Runs tervakeychain.py with the given arguments and parses what it prints as one JSON object. A
// failing exit code is reported without stopping the test, because the fatal gtest assertions
// can't be used in a function that returns a value. Output that isn't a JSON object comes back as
// an empty object.
QJsonObject Tool(const QStringList& args)
{
    QByteArray out, err;
    const int code = test::RunPython(QStringList{test::ScriptPath(QStringLiteral("tervakeychain.py"))} + args,
                                     {}, &out, &err);
    EXPECT_EQ(code, 0) << err.constData();
    return QJsonDocument::fromJson(out).object();
}

// A file that can't be opened reads as empty, just like an empty file, so the failure shows up in
// the caller's parse or comparison.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The vault the independent tool wrote, opened with its password.
class Format3Fixture : public ::testing::Test
{
  protected:
    // The order matters: the tool first writes the vault and prints the ids of what it made, then
    // the keys file is loaded, and only then can the password unlock it. A fatal failure here
    // makes gtest skip the test body, so the tests can rely on an unlocked format.
    void SetUp() override
    {
        m_ids = Tool({"make-fixture", m_vault.Folder(), Hex(QString::fromUtf16(kPassword).toUtf8())});
        m_format = m_vault.NewFormat();
        m_format->LoadKeysFile(m_vault.KeysFile());
        ASSERT_TRUE(m_format->Unlock(WidePassword(kPassword)));
    }

    // Looks up the id the tool gave to a named item. A name the tool didn't print gives an empty
    // id instead of an error, so the names must match those in the script.
    QByteArray Id(const char* name) const
    {
        return m_ids.value("items").toObject().value(name).toString().toLatin1();
    }
    QByteArray Attachment(const char* name) const
    {
        return m_ids.value("attachments").toObject().value(name).toString().toLatin1();
    }
    QByteArray Text(const char* name) const { return ReadFileText(m_format->ItemFilePath(Id(name))); }

    // Every item file's text by its name, as the vault object walks the data folder.
    std::map<QString, QByteArray> Files() const
    {
        // The keys are full paths, not bare file names, and the map yields them in sorted order,
        // so repeated walks visit the files in the same order.
        std::map<QString, QByteArray> files;
        const QString folder = m_vault.Folder() + QStringLiteral("/data/default/");
        for (const QString& name : QDir(folder).entryList({"*.lockmere"}, QDir::Files))
            files[folder + name] = ReadFileText(folder + name);
        return files;
    }

    // Feeds each file to CollectOverviews, which adds to one shared list, and reduces that list to
    // a set of uuids. Order and duplicates are lost, so the tests compare membership only.
    QSet<QByteArray> Listed(TLmListMode mode) const
    {
        TLmOverviews overviews;
        for (const auto& [name, text] : Files())
            m_format->CollectOverviews(name, text, overviews, mode);
        QSet<QByteArray> uuids;
        for (const TLmOverview& o : overviews)
            uuids.insert(o.Uuid);
        return uuids;
    }

    // Members are destroyed in reverse order, so the format goes away before the vault folder it
    // was made from. Keep m_vault declared first.
    TFormat3Folder m_vault;
    QJsonObject m_ids;
    std::unique_ptr<test::TOwnedFormat3> m_format;
};

TEST_F(Format3Fixture, ListsEveryItemByItsState)
{
    // The setting is process-wide, so it is set explicitly before each group of checks and left
    // false at the end. With it off, the item named foreign is still listed.
    WriteSettingBool(siVerifyKeyID, false);
    EXPECT_EQ(Listed(lmLive),
              (QSet<QByteArray>{Id("login"), Id("note"), Id("finance"), Id("top"), Id("foreign")}));
    EXPECT_EQ(Listed(lmTrashed), QSet<QByteArray>{Id("card")});
    // Seven is the five live items, the trashed card and the tombstone, which appears in neither
    // of the two narrower lists.
    EXPECT_EQ(Listed(lmAll).size(), 7);
    EXPECT_TRUE(Listed(lmAll).contains(Id("tombstone")));
    // With the check on, the same unchanged file drops out of both the live list and the count,
    // and it returns once the setting is off again. The setting is therefore consulted on each
    // call.
    WriteSettingBool(siVerifyKeyID, true);
    EXPECT_FALSE(Listed(lmLive).contains(Id("foreign")));
    EXPECT_EQ(m_format->CountItemsInText(Text("foreign"), false), 0);
    WriteSettingBool(siVerifyKeyID, false);
    EXPECT_EQ(m_format->CountItemsInText(Text("foreign"), false), 1);

    TLmOverviews overviews;
    m_format->CollectOverviews({}, Text("login"), overviews, lmLive);
    ASSERT_EQ(overviews.size(), 1u);
    const TLmOverview& login = overviews.front();
    EXPECT_EQ(login.Kind, 1);
    EXPECT_EQ(login.Title, QStringLiteral(u"Bank l\u00f6gin"));
    EXPECT_EQ(login.LocationKey, QStringLiteral("example.com"));
    EXPECT_EQ(login.FolderUuid, Id("finance"));
    EXPECT_EQ(login.Tags, QStringLiteral("money\nwork"));
    EXPECT_EQ(login.Updated, 1700000000);
    EXPECT_EQ(m_format->CountFavouritesInText(Text("login")), 1);
    // The card is trashed, so passing false leaves it out here, while the next call with true
    // counts it.
    EXPECT_EQ(m_format->CountKindInText(2, false, Text("card")), 0);
    EXPECT_EQ(m_format->CountItemsInText(Text("card"), true), 1);
    // The login names finance as its folder. Folders do show up in the live overviews, but they
    // don't count as items.
    EXPECT_EQ(m_format->CountItemsInText(Text("finance"), false), 0);
}

TEST_F(Format3Fixture, ReadsEveryItemsDetails)
{
    EXPECT_EQ(m_format->ItemUsername(Id("login")), QStringLiteral("alice"));
    EXPECT_EQ(m_format->GetItemString(Id("login"), "notesPlain"), QByteArray("line one\nline two"));
    EXPECT_EQ(m_format->ItemUrls(Id("login"), false),
              QStringLiteral("https://bank.example.com/login\nhttps://m.bank.example.com"));
    EXPECT_EQ(m_format->ItemFaveIndex(Id("login")), 3);
    EXPECT_EQ(m_format->ItemAutosubmit(Id("login")), QByteArray("never"));
    EXPECT_EQ(m_format->ItemCreatedAt(Id("login")), 1600000000);
    EXPECT_EQ(m_format->GetItemString(Id("note"), "notesPlain"), QByteArray("only SL3 opens this"));
    EXPECT_EQ(m_format->GetFieldText(Id("card"), "", "ccnum"), QByteArray("4111111111111111"));
    // An item whose details can't be had yields the text of an empty object, not a null pointer,
    // so callers may dereference the result and parse it as usual.
    EXPECT_EQ(m_format->GetDetails(Id("foreign"))->Text().view(), QByteArrayView("{}"));
    EXPECT_EQ(m_format->GetDetails(Id("tombstone"))->Text().view(), QByteArrayView("{}"));

    // The path runs from the item outwards: the login's own folder, Finance, comes first and the
    // enclosing Top last. The folder texts are handed in by the caller.
    QList<QByteArray> folders{Text("finance"), Text("top")};
    EXPECT_EQ(m_format->TextFolderPath(folders, Text("login")), (QStringList{"Finance", "Top"}));
    // One list is carried through the whole walk, and each tag is expected in it once.
    QStringList tags;
    for (const auto& [name, text] : Files())
        m_format->CollectTags(text, tags);
    EXPECT_EQ(tags, (QStringList{"money", "work"}));
}

TEST_F(Format3Fixture, ReadsTheAttachmentsOfBothDefinitionForms)
{
    TLmAttachments live;
    // The three are text, plist and missing. An attachment can be in the live list and still be
    // reported as deleted, as missing is below.
    ASSERT_EQ(m_format->GetAttachments(Id("login"), lmLive, live), 3);
    // Indexing by uuid keeps the checks independent of the order in which attachments are found. A
    // missing id makes at() throw, which fails the test.
    std::map<QByteArray, TLmAttachment> byId;
    for (const TLmAttachment& a : live)
        byId[a.Uuid] = a;
    const TLmAttachment& text = byId.at(Attachment("text"));
    EXPECT_EQ(text.FileName, QStringLiteral("doc \"one\".txt"));
    EXPECT_FALSE(m_format->IsAttachmentDeleted(text));
    EXPECT_EQ(m_format->AttachmentContents(text)->Text().view(), QByteArrayView("hello attachment"));
    const TLmAttachment& plist = byId.at(Attachment("plist"));
    EXPECT_EQ(plist.FileName, QStringLiteral("scan.pdf"));
    // The attachment carries the id of the key it is sealed with, here the one the tool printed as
    // SL3, and its contents must open through that key.
    EXPECT_EQ(plist.KeyId, m_ids.value("SL3").toString().toLatin1());
    EXPECT_EQ(m_format->AttachmentContents(plist)->Text().view(), QByteArrayView("%PDF-1.4 fixture"));
    EXPECT_TRUE(m_format->IsAttachmentDeleted(byId.at(Attachment("missing"))));

    TLmAttachments tombstones;
    ASSERT_EQ(m_format->GetAttachments(Id("login"), lmTrashed, tombstones), 1);
    EXPECT_TRUE(tombstones.front().Path.endsWith(u".tombstone"));
    EXPECT_TRUE(m_format->IsAttachmentDeleted(tombstones.front()));
    TLmAttachments all;
    // Four is the three live entries plus the one tombstone.
    EXPECT_EQ(m_format->GetAttachments(Id("login"), lmAll, all), 4);

    TLmAttachment found;
    ASSERT_TRUE(m_format->FindAttachment(Attachment("plist"), found));
    EXPECT_EQ(found.ItemUuid, Id("login"));
    // A freshly made uuid belongs to no attachment, so the search has to report failure.
    EXPECT_FALSE(m_format->FindAttachment(NewUUID().toLatin1(), found));
}

// An item file as python's json.dump writes it, blanks after every colon, is listed and read
// as the JSON reader reads it.
TEST_F(Format3Fixture, ReadsItemsOfAWriterThatPutsBlanksAfterColons)
{
    const QByteArray uuid = NewUUID().toLatin1();
    // The tool adds the file after m_format was unlocked, so the format has to pick it up from
    // disk.
    Tool({"write-item", m_vault.Folder(), Hex(QString::fromUtf16(kPassword).toUtf8()),
          QString::fromLatin1(uuid), QStringLiteral("Spaced n\u00f6te"),
          QStringLiteral("{\"notesPlain\": \"written by python\"}")});
    const QByteArray text = ReadFileText(m_format->ItemFilePath(uuid));
    // Confirms that the file really has a blank after the colon. Without one the rest of the test
    // would pass without exercising that case.
    ASSERT_TRUE(text.contains("\"uuid\": \""));
    EXPECT_EQ(m_format->TextUuid(text), uuid);
    EXPECT_TRUE(
        m_format->IsItemFileText(text, QString::fromLatin1(uuid) + QStringLiteral(".lockmere"), false));
    EXPECT_EQ(m_format->TextKind(text, -1), TypeNameToCategory(QStringLiteral("securenotes.SecureNote"), -1));
    // The fallback "none", like the 0 in the next check, differs from the expected value, so a
    // member that isn't found can't pass unnoticed.
    EXPECT_EQ(m_format->TextTitle(text, u"none"), QStringLiteral("Spaced n\u00f6te"));
    EXPECT_EQ(m_format->TextUpdatedAt(text, 0), 1700000000);
    EXPECT_TRUE(Listed(lmAll).contains(uuid));
    EXPECT_EQ(ReadJSONWideString(m_format->ParseDetails(uuid).get(), "notesPlain"),
              QStringLiteral("written by python"));
}

// Takes an item through create, commit, edit and save, then checks it twice: through the
// independent tool and in the contents.js index.
TEST_F(Format3Fixture, ItemsWrittenHereAreReadByTheIndependentReader)
{
    const QByteArray uuid = NewUUID().toLatin1();
    ASSERT_TRUE(m_format->CreateItem(TLmNewItem{
        .Kind = 1,
        .Uuid = uuid,
        .Created = 100,
        .Updated = 200,
        .Title = QStringLiteral("Mail \u00e9"),
        .Urls = QStringLiteral("https://mail.example.org/in"),
        .Tags = QStringLiteral("a\nb"),
        .Autosubmit = "always",
        .Details =
            NewSecureStringA(QByteArrayView(R"({"fields":[{"designation":"username","value":"bob"}]})"))}));
    ASSERT_TRUE(m_format->CommitItem(uuid));
    // The edits sit between BeginSave and EndSave, and SaveItem in the middle writes them out. Its
    // time of 300 replaces the 200 given at creation and is expected in both updatedAt and
    // txTimestamp.
    m_format->BeginSave(uuid);
    m_format->SetItemTitle(uuid, u"Mail renamed");
    m_format->SetFieldText(1, uuid, false, u"PIN", 2, "1234", "pin", {"more", "More"});
    ASSERT_TRUE(m_format->SaveItem(1, uuid, 300, false, u"https://mail.example.org/in", u"Mail renamed", {}));
    m_format->EndSave(uuid);

    const QJsonObject read = Tool({"read-item", m_vault.Folder(), Hex(QString::fromUtf16(kPassword).toUtf8()),
                                   QString::fromLatin1(uuid)});
    const QJsonObject item = read.value("item").toObject();
    const QJsonObject details = read.value("details").toObject();
    EXPECT_EQ(item.value("title").toString(), QStringLiteral("Mail renamed"));
    EXPECT_EQ(item.value("updatedAt").toInt(), 300);
    EXPECT_EQ(item.value("txTimestamp").toInt(), 300);
    // Autosubmit and tags were given only at creation, so finding them here shows that a later
    // save keeps them. The tag text "a\nb" is stored as an array of two strings.
    EXPECT_EQ(item.value("openContents").toObject().value("autosubmit").toString(), QStringLiteral("always"));
    EXPECT_EQ(item.value("openContents").toObject().value("tags").toArray(), (QJsonArray{"a", "b"}));
    EXPECT_EQ(details.value("pin").toString(), QStringLiteral("1234"));
    EXPECT_EQ(details.value("URLs").toArray().at(0).toObject().value("url").toString(),
              QStringLiteral("https://mail.example.org/in"));

    // The index row follows the item.
    QByteArray out;
    // The index is an array of rows, each an array itself. Column 0 holds the uuid, column 2 the
    // title and column 4 the update time.
    const std::unique_ptr<TJSONArray> rows = ParseJSONArray(ReadAll(m_vault.DataFile("contents.js")));
    bool seen = false;
    for (qsizetype i = 0; i < rows->Count(); ++i) {
        const TJSONArray* row = nullptr;
        if (GetJSONArrayArray(rows.get(), i, row) && JSONArrayStringAt(row, 0) == uuid) {
            seen = true;
            EXPECT_EQ(JSONArrayWideStringAt(row, 2), QStringLiteral("Mail renamed"));
            EXPECT_EQ(JSONArrayStringAt(row, 4), QByteArray("300"));
            EXPECT_EQ(JSONArrayStringAt(row, 7), QByteArray("N"));
        }
    }
    // Without this check a missing row would let the loop finish with nothing compared.
    EXPECT_TRUE(seen);
}

TEST_F(Format3Fixture, OpensslDecryptsTheItemsAndAttachmentsWrittenHere)
{
    const QByteArray uuid = NewUUID().toLatin1();
    const QByteArray details = R"({"notesPlain":"for openssl"})";
    ASSERT_TRUE(m_format->CreateItem(TLmNewItem{.Kind = 3,
                                                .Uuid = uuid,
                                                .Created = 1,
                                                .Updated = 1,
                                                .Title = QStringLiteral("Note"),
                                                .Details = NewSecureStringA(QByteArrayView(details))}));
    // The length of 11 is given because the data starts with a zero byte; taken as a C string it
    // would be empty.
    ASSERT_TRUE(m_format->AddAttachment(uuid, {}, QStringLiteral("a.bin"), 0, 0,
                                        QByteArray("\x00\x01 binary \xff", 11)));
    TLmAttachments attachments;
    ASSERT_EQ(m_format->GetAttachments(uuid, lmLive, attachments), 1);

    // The key is held as base64 text, so it is decoded and written to a file as raw bytes. The
    // block closes the file, which flushes it before openssl reads it.
    const QString keyFile = m_vault.Base() + QStringLiteral("/sl5.key");
    {
        QFile key(keyFile);
        ASSERT_TRUE(key.open(QIODevice::WriteOnly));
        key.write(Base64Decode(m_format->Sl5Key().Key->Text().view()));
    }
    // The digest is named because openssl's default has changed over time, and another digest
    // would derive a different key and IV from the same password. The extra arguments choose
    // between base64 and binary input.
    const auto decrypt = [&](const QStringList& args) {
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      QStringList{"enc", "-d", "-aes-128-cbc", "-md", "md5", "-pass", "file:" + keyFile} +
                          args);
        EXPECT_TRUE(openssl.waitForFinished(30000));
        EXPECT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().constData();
        return openssl.readAllStandardOutput();
    };
    const std::unique_ptr<TJSONObject> item = ParseJSONObject(ReadAll(m_format->ItemFilePath(uuid)));
    QByteArray encrypted = ReadJSONString(item.get(), "encrypted");
    // The stored text ends in a zero byte that isn't base64, so it is cut off before the file is
    // written for openssl. The -A option then expects the base64 on a single line.
    ASSERT_TRUE(encrypted.endsWith('\0'));
    encrypted.chop(1);
    const QString encryptedFile = m_vault.Base() + QStringLiteral("/item.b64");
    {
        QFile file(encryptedFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(encrypted + '\n');
    }
    EXPECT_EQ(decrypt({"-a", "-A", "-in", encryptedFile}), details);
    // The attachment file is binary, not base64, so it goes to openssl without -a.
    EXPECT_EQ(decrypt({"-in", attachments.front().Path}), QByteArray("\x00\x01 binary \xff", 11));
    const std::unique_ptr<TJSONObject> def = ParseJSONObject(ReadAll(attachments.front().Path + ".def"));
    QByteArray crc;
    // The backslashes are doubled so that Python, not the C++ compiler, turns them into bytes; an
    // argument can't contain a zero byte. contentsHash is the CRC-32 of the plain contents in
    // lower-case hex without padding, and trimmed() drops the newline that print adds.
    ASSERT_EQ(test::RunPython({"-c", "import zlib;print(format(zlib.crc32(b'\\x00\\x01 binary \\xff'),'x'))"},
                              {}, &crc),
              0);
    EXPECT_EQ(ReadJSONString(def.get(), "contentsHash"), crc.trimmed());
}

} // namespace
} // namespace lm
