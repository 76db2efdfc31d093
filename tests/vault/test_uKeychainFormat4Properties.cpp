/*
 * Exercises an unlocked vault through its item setters, exports, attachments and icons. The
 * pattern is to change something through m_format, save it, and then look at it from outside:
 * through a reopened format, the Python dump or the files on disk. Setters alone change only the
 * record in hand; SaveItem followed by EndSave is what a reopened vault gets to see. The tests
 * also fix what happens with unknown ids, empty contents and ids that look like paths.
 */
#include "vault/uKeychainFormat4.h"

#include "LmVaultUnlocked.h"
#include "foundation/uFileProcs.h"
#include "vault/uBandFile4.h"
#include "vault/uItemRecord4.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

namespace lm {
namespace {

using test::LmVaultUnlocked;

TEST_F(LmVaultUnlocked, SettersLastThroughASave)
{
    const QByteArray uuid = NewItem(1, "{}");
    // Only an id: no folder record with it is made here, and the item keeps the reference all the
    // same.
    const QByteArray folder = test::UuidInBand('F');
    auto& f = *m_format;
    f.SetItemScope(uuid, "Always");
    f.SetItemTrashed(uuid, true);
    f.SetItemFaveIndex(uuid, 9);
    f.SetItemKind(uuid, 3);
    f.SetItemFolder(uuid, folder, false);
    // The blank line between the tags is dropped, so the array read back is ["a","b"].
    f.SetItemTags(uuid, u"a\n\nb");
    f.SetItemUrls(uuid, u"https://x.example\nhttps://y.example");
    f.SetItemTitle(uuid, u"T\u00eftle");
    f.SetItemLocation(uuid, u"https://z.example");
    f.SetItemStrength(uuid, 77);
    f.SetItemCtrlA(uuid, true);
    f.SetItemAutoType(uuid, true);
    f.SetItemAutosubmit(uuid, "never");
    // The kind given here decides the category, and 500 becomes the time that ItemFileAge reports
    // below.
    ASSERT_TRUE(f.SaveItem(3, uuid, 500, false, {}, {}, {}));
    f.EndSave(uuid);

    // A second format reads the files, so values that stayed only in the memory of the first would
    // be missed.
    const auto other = Reopened();
    const TJSONObject* record = other->ItemJson(uuid);
    ASSERT_TRUE(record);
    EXPECT_EQ(ReadJSONString(record, "scope"), "Always");
    EXPECT_TRUE(IsTrashedRecord(record));
    EXPECT_EQ(other->ItemFaveIndex(uuid), 9);
    EXPECT_EQ(ReadJSONString(record, "category"), "003");
    EXPECT_EQ(ReadJSONString(record, "folder"), folder);
    EXPECT_EQ(other->ItemUrls(uuid, false), QStringLiteral("https://x.example\nhttps://y.example"));
    // With true the location is put in front of the other addresses; with false, above, it is left
    // out.
    EXPECT_EQ(other->ItemUrls(uuid, true),
              QStringLiteral("https://z.example\nhttps://x.example\nhttps://y.example"));
    const TJSONObject* overview = other->OverviewJson(uuid);
    const TJSONArray* tags = nullptr;
    ASSERT_TRUE(GetJSONArray(overview, "tags", tags));
    EXPECT_EQ(JSONToText(tags), R"(["a","b"])");
    EXPECT_EQ(ReadJSONWideString(overview, "title"), QStringLiteral(u"T\u00eftle"));
    EXPECT_EQ(other->ItemStrength(uuid, nullptr), 77);
    EXPECT_TRUE(other->ItemCtrlA(uuid));
    EXPECT_TRUE(other->ItemAutoType(uuid));
    EXPECT_EQ(other->ItemAutosubmit(uuid), "never");
    // The creation time from NewItem must survive a save that carries a later time.
    EXPECT_EQ(other->ItemCreatedAt(uuid), 100);
    EXPECT_EQ(other->ItemFileAge(uuid), UnixTimeToFileAge(500));

    // Clearing removes what was set.
    other->SetItemFolder(uuid, {}, false);
    other->SetItemFaveIndex(uuid, 0);
    other->SetItemTags(uuid, {});
    other->SetItemLocation(uuid, {});
    other->SetItemCtrlA(uuid, false);
    // Set to 12 but saved as 3 below: the category read back is "003", so the kind passed to
    // SaveItem wins over the setter.
    other->SetItemKind(uuid, 12);
    ASSERT_TRUE(other->SaveItem(3, uuid, 0, false, {}, {}, {}));
    other->EndSave(uuid);
    const auto third = Reopened();
    record = third->ItemJson(uuid);
    // Empty values remove the member altogether instead of storing an empty string or a zero.
    EXPECT_FALSE(record->FindPair("folder"));
    EXPECT_FALSE(record->FindPair("fave"));
    EXPECT_EQ(ReadJSONString(record, "category"), "003");
    EXPECT_FALSE(third->OverviewJson(uuid)->FindPair("tags"));
    EXPECT_FALSE(third->ItemCtrlA(uuid));
    EXPECT_EQ(third->ItemUrls(uuid, true), QStringLiteral("https://x.example\nhttps://y.example"));
}

TEST_F(LmVaultUnlocked, CardAndIdentityFieldsAreMirrored)
{
    struct Case
    {
        int kind;
        QByteArray field;
        bool mirrored;
    };
    // A field is mirrored only if both the kind and the name fit: ccnum counts for kind 2 but not
    // for kind 7, and a field of kind 2 named by a UUID is not copied either.
    for (const Case& c : {Case{2, "ccnum", true}, Case{4, "firstname", true}, Case{7, "ccnum", false},
                          Case{2, QByteArray(NewUUID().toLatin1()), false}}) {
        const QByteArray uuid = NewItem(c.kind, "{}");
        m_format->SetFieldText(c.kind, uuid, false, u"T", 1, "4111", c.field, {"main", "Main"});
        // The mirror is a member directly in the details, under the field's own name, beside
        // whatever the section holds.
        EXPECT_EQ(ReadJSONString(m_format->DetailsJson(uuid), c.field), c.mirrored ? "4111" : "")
            << c.field.constData();
        // Clearing the field must take the mirrored member away too, or the details would keep the
        // old number.
        m_format->SetFieldText(c.kind, uuid, true, u"T", 1, "", c.field, {"main", "Main"});
        EXPECT_FALSE(m_format->DetailsJson(uuid)->FindPair(c.field));
    }
}

TEST_F(LmVaultUnlocked, ExportTextsOpenTheirParts)
{
    const QByteArray a = NewItem(3, R"({"notesPlain":"one"})", 'A', u"First");
    NewItem(3, R"({"notesPlain":"two"})", 'A', u"Second");
    QList<QByteArray> uuids;
    int count = 0;
    // A null filter exports every item in the band. The list and the count are filled by the call.
    const ISecureStringA text = m_format->ExportText(test::ReadAll(Band('A')), nullptr, uuids, count);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(uuids.size(), 2);
    const QByteArray joined = text->Text().view().toByteArray();
    ASSERT_TRUE(joined.contains("\r\n***5642bee8-a5ff-11dc-8314-0800200c9a66***\r\n"));
    // The separator stands between records, so the text before it is one complete JSON object.
    const auto first = ParseJSONObject(joined.left(joined.indexOf("\r\n***")));
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->FindPair("o"));
    EXPECT_FALSE(first->FindPair("d"));
    // Either item may come first, so the checks ask only for some title and some note, not for a
    // certain one.
    EXPECT_FALSE(ReadJSONWideString(ReadJSONObject(first.get(), "overview"), "title").isEmpty());
    EXPECT_FALSE(ReadJSONString(ReadJSONObject(first.get(), "details"), "notesPlain").isEmpty());

    const QList<QByteArray> filter{a};
    m_format->ExportText(test::ReadAll(Band('A')), &filter, uuids, count);
    // The list still held two ids from the call above; equality shows that it is replaced, not
    // appended to.
    EXPECT_EQ(uuids, filter);

    ASSERT_TRUE(m_format->CreateFolder(test::UuidInBand('1'), {}, false, 1, 1, u"Box"));
    // The same call handles the folders file, whose records carry a type name and an overview.
    const ISecureStringA folders = m_format->ExportText(
        test::ReadAll(m_folder + QStringLiteral("/default/folders.js")), nullptr, uuids, count);
    const auto folder = ParseJSONObject(folders->Text().view());
    EXPECT_EQ(ReadJSONString(folder.get(), "typeName"), "system.folder.Regular");
    EXPECT_EQ(ReadJSONWideString(ReadJSONObject(folder.get(), "overview"), "title"), QStringLiteral("Box"));

    const auto exported = m_format->ItemExportJson(a);
    EXPECT_EQ(ReadJSONString(ReadJSONObject(exported.get(), "details"), "notesPlain"), "one");
    // No item was made with this id, and the answer is null rather than an empty object.
    EXPECT_EQ(m_format->ItemExportJson(test::UuidInBand('A')), nullptr);
}

TEST_F(LmVaultUnlocked, UrlLinesAndTemplates)
{
    // Unlike tags, URL lines keep blanks: the trailing line break makes a second, empty entry.
    EXPECT_EQ(m_format->UrlsToJson(u"a\n"), R"([{"u":"a"},{"u":""}])");
    EXPECT_EQ(m_format->UrlsToJson({}), "[]");
    // Kinds 5 and 9 have no template and give null, which callers have to expect.
    EXPECT_EQ(m_format->CreateTemplate(5), nullptr);
    EXPECT_EQ(m_format->CreateTemplate(9), nullptr);
    EXPECT_TRUE(m_format->CreateTemplate(2));
    EXPECT_FALSE(m_format->RepairVault());
}

// ---- attachments ----

QByteArray Sha256Hex(QByteArrayView bytes)
{
    // Hex, to match the text form in the Python dump; comparing digests also keeps a failure from
    // printing 50 MB.
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

TEST_F(LmVaultUnlocked, AttachmentsRoundTripAndPythonOpensThem)
{
    const QByteArray item = NewItem(3, "{}");
    QByteArray large(50 * 1024 * 1024, '\0');
    // The product passes 6.8 thousand million at the end, beyond 32 bits, so the index has to stay
    // a 64-bit type.
    for (qsizetype i = 0; i < large.size(); ++i)
        large[i] = char((i * 131) >> 3);
    const QByteArray attachment = NewUUID().toLatin1();
    // 300 accented letters take 600 bytes in UTF-8, more than common file systems allow for one
    // name, so the name has to be kept inside the attachment and not used for its file.
    const QString name = QString(300, QChar(u'\u00e9')) + QStringLiteral(".bin");
    // The update time comes before the creation time: 20 and 10 are read back that way below.
    ASSERT_TRUE(m_format->AddAttachment(item, attachment, name, 20, 10, large));
    // Empty contents are refused.
    EXPECT_FALSE(m_format->AddAttachment(item, NewUUID().toLatin1(), QStringLiteral("empty"), 1, 1, {}));
    // Without an item whose key opens, nothing is written.
    EXPECT_FALSE(
        m_format->AddAttachment(test::UuidInBand('A'), NewUUID().toLatin1(), QStringLiteral("x"), 1, 1, "x"));
    // An id shaped like a path is refused before it can become part of a file name.
    EXPECT_FALSE(m_format->AddAttachment("../../x", NewUUID().toLatin1(), QStringLiteral("x"), 1, 1, "x"));

    TLmAttachments attachments;
    // The id is given in lower case but the attachment reports it as the item has it, so the
    // lookup ignores case.
    ASSERT_EQ(m_format->GetAttachments(item.toLower(), lmLive, attachments), 1);
    // A copy, since the list is refilled by the later calls.
    const TLmAttachment found = attachments.front();
    EXPECT_EQ(found.FileName, name);
    EXPECT_EQ(found.ItemUuid, item);
    EXPECT_EQ(m_format->AttachmentCreatedAt(found), 10);
    EXPECT_EQ(m_format->AttachmentUpdatedAt(found), 20);
    const ISecureStringA contents = m_format->AttachmentContents(found);
    ASSERT_TRUE(contents);
    EXPECT_EQ(Sha256Hex(contents->Text().view()), Sha256Hex(large));

    const auto dump = Dump();
    const TJSONObject* files = ReadJSONObject(dump.get(), "attachments");
    // Exactly one entry: the refused calls above left no attachment behind.
    ASSERT_TRUE(files && files->Count() == 1);
    const auto* entry = dynamic_cast<const TJSONObject*>(files->PairAt(0)->ValueNode());
    bool zeros = false;
    EXPECT_TRUE(GetJSONBoolean(entry, "zeros", zeros));
    EXPECT_TRUE(zeros);
    EXPECT_EQ(ReadJSONWideString(entry, "filename"), name);
    EXPECT_EQ(ReadJSONString(entry, "sha256"), Sha256Hex(large));

    TLmAttachment byUuid;
    ASSERT_TRUE(m_format->FindAttachment(attachment.toLower(), byUuid));
    EXPECT_EQ(byUuid.Path, found.Path);
    EXPECT_EQ(m_format->DeleteAttachment(found) > 0, true);
    EXPECT_TRUE(m_format->IsAttachmentDeleted(found));
    // A deleted attachment leaves the live list but is still counted as trashed and among all.
    EXPECT_EQ(m_format->GetAttachments(item, lmLive, attachments), 0);
    EXPECT_EQ(m_format->GetAttachments(item, lmTrashed, attachments), 1);
    EXPECT_EQ(m_format->GetAttachments(item, lmAll, attachments), 1);
    EXPECT_FALSE(m_format->AttachmentContents(found));
    // The file stays as a small marker; the 50 MB of contents are gone from it.
    EXPECT_LT(QFileInfo(found.Path).size(), 200);
}

TEST_F(LmVaultUnlocked, GarbageAttachmentFilesCountAsDeleted)
{
    const QByteArray item = NewItem(3, "{}");
    TLmAttachment garbage;
    garbage.ItemUuid = item;
    garbage.Uuid = NewUUID().toLatin1();
    // Follows the naming of real attachments, item id, underscore, own id, so that the listing
    // comes across the file and has to reject it by its contents.
    garbage.Path = m_folder + QStringLiteral("/default/") + QString::fromLatin1(item + '_' + garbage.Uuid) +
                   QStringLiteral(".attachment");
    test::WriteAll(garbage.Path, "not an attachment at all");
    TLmAttachments attachments;
    EXPECT_EQ(m_format->GetAttachments(item, lmAll, attachments), 0);
    // Not listed even under lmAll, yet reported as deleted, so a caller holding such an entry does
    // not treat it as live.
    EXPECT_TRUE(m_format->IsAttachmentDeleted(garbage));
    EXPECT_FALSE(m_format->AttachmentContents(garbage));
}

TEST_F(LmVaultUnlocked, IconFilesFollowTheItem)
{
    const QByteArray uuid = NewItem(1, "{}");
    const QString png = m_dir.filePath(QStringLiteral("icon.png"));
    test::WriteAll(png, "\x89PNG fake image bytes");
    m_format->SetItemIcon(uuid, png);
    ASSERT_TRUE(m_format->SaveItem(1, uuid, 1700000000, false, {}, {}, {}));
    m_format->EndSave(uuid);
    const QString path = m_format->ItemIconFile(uuid, true);
    EXPECT_EQ(test::ReadAll(path), "\x89PNG fake image bytes");
    // The icon file carries the item's time, which lets a later call tell whether it is still
    // current.
    EXPECT_EQ(FileAgeOfStamp(GetFileStamp(path)), m_format->ItemFileAge(uuid));
    // Writing gives the file the present time instead of the item's, so the next call must notice
    // and restore the image from the vault.
    test::WriteAll(path, "stale");
    m_format->ItemIconFile(uuid, true);
    EXPECT_EQ(test::ReadAll(path), "\x89PNG fake image bytes");
    m_format->DeleteItemIcon(uuid);
    EXPECT_FALSE(QFileInfo::exists(path));
    // An id that would lead out of the icon folder gets an empty path.
    EXPECT_TRUE(m_format->ItemIconFile("../x", true).isEmpty());
}

} // namespace
} // namespace lm
